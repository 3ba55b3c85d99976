#pragma once
// The entries of a file about to be imported, grouped as the file groups them: whether each
// is included and under which kind of record it goes, both chosen per entry or per group.
// Rows are made on demand from the entries, so that a file of many thousand entries is
// shown at once.

#include "core/contact_entry.h"
#include "transfer/import_plan.h"
#include "transfer/source_entry.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include <optional>

class ImportPreviewModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { EntryColumn, UserColumn, KindColumn, RecordColumn, LeftOutColumn, ColumnCount };

    explicit ImportPreviewModel(QList<transfer::SourceEntry> entries, QObject* parent = nullptr);

    const QList<transfer::SourceEntry>& entries() const { return _entries; }
    const QList<transfer::EntryChoice>& choices() const { return _choices; }

    // The entries a row stands for: one for an entry's row, all of its group's for a
    // group's row.
    QList<int> entriesOf(const QModelIndex& index) const;
    // Files the entries under `kind`, or under the kind they would go under by themselves.
    void setKind(const QList<int>& entries, std::optional<ContactType> kind);
    void setIncluded(const QList<int>& entries, bool included);

    // How many entries are included, and how many of those have no record to go under.
    int includedCount() const { return _included; }
    int unplacedCount() const { return _unplaced; }

    // The text that names what an entry cannot carry over ("notes, custom fields").
    static QString leftOutText(const QList<transfer::LeftOut>& leftOut);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void choicesChanged();

private:
    struct Group
    {
        QString name;
        QList<int> entries;
    };

    // The record kind and value an entry goes under now; no kind when it has none.
    std::optional<ContactType> _kindOf(int entry) const;
    void _recount(const QList<int>& entries, int sign);
    void _entriesChanged(const QList<int>& entries);
    Qt::CheckState _groupState(int group) const;

    QList<transfer::SourceEntry> _entries;
    QList<transfer::EntryChoice> _choices;
    QList<Group> _groups;
    QList<int> _groupOf; // per entry
    QList<int> _rowOf;   // per entry: its row within its group
    QList<bool> _placed; // per entry: has a record to go under as chosen now
    int _included = 0;
    int _unplaced = 0;
};
