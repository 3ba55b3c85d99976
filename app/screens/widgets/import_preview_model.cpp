/*
 * Presents the entries as a tree of two levels, groups and their entries, where an entry is known
 * by its position in the source list. The constructor files each entry under a group and notes its
 * group and row, so that a later change can be announced without a search. setKind and setIncluded
 * work alike: take the entries out of the running counts, change the choices, count them in again,
 * then notify the views. Cell texts are not stored; data() works them out from the entry and its
 * current choice.
 */
#include "screens/widgets/import_preview_model.h"

#include "core/credential_record.h"
#include "ui/theme.h"

#include <QColor>
#include <QHash>

using transfer::LeftOut;

namespace {

// Group rows carry this internal id; an entry's row carries its group's index plus one.
constexpr quintptr groupRowId = 0;

} // namespace

// Groups keep the order in which their first entry turns up. Entries with the paths Mail, Work,
// Mail make groups 0 and 1, with _groupOf 0, 1, 0 and _rowOf 0, 0, 1.
ImportPreviewModel::ImportPreviewModel(QList<transfer::SourceEntry> entries, QObject* parent)
    : QAbstractItemModel(parent), _entries(std::move(entries))
{
    const qsizetype n = _entries.size();
    _choices.resize(n);
    _groupOf.resize(n);
    _rowOf.resize(n);
    _placed.resize(n);
    QHash<QString, int> groupAt;
    for (qsizetype i = 0; i < n; ++i) {
        const QString name = _entries.at(i).groupPath.join(QStringLiteral(" / "));
        auto it = groupAt.find(name);
        // The hash is keyed by the joined path, not the label shown, so entries with an empty path
        // meet under the empty key whatever the translation says.
        if (it == groupAt.end()) {
            it = groupAt.insert(name, int(_groups.size()));
            _groups.append(Group{name.isEmpty() ? tr("Entries without a group") : name, {}});
        }
        Group& g = _groups[*it];
        _groupOf[i] = *it;
        _rowOf[i] = int(g.entries.size());
        g.entries.append(int(i));
        _placed[i] = _kindOf(int(i)).has_value();
    }
    // Both totals start as if every entry were included, so they agree with _choices only while a
    // default-made choice is an included one.
    _included = int(n);
    _unplaced = int(std::count(_placed.cbegin(), _placed.cend(), false));
}

// A kind chosen by the user wins over the suggested one, but either counts only if the entry
// yields a value for it. An entry set to e-mail that yields no e-mail value gets no kind here, and
// so is unplaced.
std::optional<ContactType> ImportPreviewModel::_kindOf(int entry) const
{
    const transfer::SourceEntry& e = _entries.at(entry);
    const std::optional<ContactType> kind =
        _choices.at(entry).kind ? _choices.at(entry).kind : transfer::suggestedKind(e);
    if (!kind || !transfer::recordValueAs(e, *kind)) return std::nullopt;
    return kind;
}

QString ImportPreviewModel::leftOutText(const QList<LeftOut>& leftOut)
{
    QStringList names;
    for (LeftOut what : leftOut) {
        switch (what) {
        case LeftOut::notes:
            names << tr("notes");
            break;
        case LeftOut::oneTimePassword:
            names << tr("one-time password");
            break;
        case LeftOut::customFields:
            names << tr("custom fields");
            break;
        case LeftOut::attachments:
            names << tr("attachments");
            break;
        case LeftOut::history:
            names << tr("history");
            break;
        case LeftOut::tags:
            names << tr("tags");
            break;
        }
    }
    return names.join(QStringLiteral(", "));
}

QList<int> ImportPreviewModel::entriesOf(const QModelIndex& index) const
{
    if (!index.isValid()) return {};
    if (index.internalId() == groupRowId) return _groups.at(index.row()).entries;
    // An entry's row holds its group's index plus one as id: row 2 with id 4 is the third entry of
    // group 3.
    return {_groups.at(int(index.internalId() - 1)).entries.at(index.row())};
}

// Takes the entries out of both counts (-1) or puts them back (+1). The first call must come
// before _choices and _placed change and the second after, with the same list and no entry twice.
// Excluding one unplaced entry takes 1 off each count in the first call and adds nothing in the
// second, which skips it.
void ImportPreviewModel::_recount(const QList<int>& entries, int sign)
{
    for (int e : entries) {
        if (!_choices.at(e).included) continue;
        _included += sign;
        if (!_placed.at(e)) _unplaced += sign;
    }
}

void ImportPreviewModel::_entriesChanged(const QList<int>& entries)
{
    QList<int> groups;
    for (int e : entries) {
        const int g = _groupOf.at(e);
        const QModelIndex parent = index(g, 0);
        // The whole row is reported, since a choice affects the check box, the colours and the
        // texts of several columns.
        emit dataChanged(index(_rowOf.at(e), 0, parent),
                         index(_rowOf.at(e), ColumnCount - 1, parent));
        if (!groups.contains(g)) groups.append(g);
    }
    // A group's check state is derived from its entries, so its row is reported too, once however
    // many of them changed.
    for (int g : groups)
        emit dataChanged(index(g, 0), index(g, ColumnCount - 1));
    emit choicesChanged();
}

void ImportPreviewModel::setKind(const QList<int>& entries, std::optional<ContactType> kind)
{
    _recount(entries, -1);
    for (int e : entries) {
        _choices[e].kind = kind;
        // Has to follow the new choice, because _kindOf reads it; the second _recount then relies
        // on the fresh value.
        _placed[e] = _kindOf(e).has_value();
    }
    _recount(entries, +1);
    _entriesChanged(entries);
}

void ImportPreviewModel::setIncluded(const QList<int>& entries, bool included)
{
    _recount(entries, -1);
    // _placed stays as it is: whether an entry has a record to go under does not depend on its
    // being included.
    for (int e : entries)
        _choices[e].included = included;
    _recount(entries, +1);
    _entriesChanged(entries);
}

Qt::CheckState ImportPreviewModel::_groupState(int group) const
{
    bool any = false;
    bool all = true;
    for (int e : _groups.at(group).entries) {
        any = any || _choices.at(e).included;
        all = all && _choices.at(e).included;
    }
    // An empty group would come out as checked, but the constructor makes a group only when it has
    // an entry to put in it.
    return all ? Qt::Checked : any ? Qt::PartiallyChecked : Qt::Unchecked;
}

QModelIndex ImportPreviewModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    if (!parent.isValid())
        return row < _groups.size() ? createIndex(row, column, groupRowId) : QModelIndex();
    // Only group rows have children, so an entry's row as parent gives an invalid index.
    if (parent.internalId() != groupRowId || row >= _groups.at(parent.row()).entries.size())
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex ImportPreviewModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == groupRowId) return {};
    // The parent is always given in column 0, the only column for which rowCount reports children.
    return createIndex(int(child.internalId() - 1), 0, groupRowId);
}

int ImportPreviewModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return int(_groups.size());
    if (parent.internalId() != groupRowId || parent.column() != 0) return 0;
    return int(_groups.at(parent.row()).entries.size());
}

int ImportPreviewModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant ImportPreviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int column = index.column();
    if (index.internalId() == groupRowId) {
        const Group& g = _groups.at(index.row());
        if (column == EntryColumn && role == Qt::DisplayRole)
            return g.entries.size() == 1 ? tr("%1 (1 entry)").arg(g.name)
                                         : tr("%1 (%2 entries)").arg(g.name).arg(g.entries.size());
        if (column == EntryColumn && role == Qt::CheckStateRole) return _groupState(index.row());
        return {};
    }
    const int e = _groups.at(int(index.internalId() - 1)).entries.at(index.row());
    const transfer::SourceEntry& entry = _entries.at(e);
    const bool included = _choices.at(e).included;
    if (role == Qt::CheckStateRole && column == EntryColumn)
        return included ? Qt::Checked : Qt::Unchecked;
    // Greys the whole row of an excluded entry, but for an included one without a record only the
    // cell that says why.
    if (role == Qt::ForegroundRole && (!included || (column == RecordColumn && !_placed.at(e))))
        return ui::theme::textUnset;
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (column) {
    case EntryColumn:
        return entry.title.isEmpty() ? tr("(no title)") : entry.title;
    case UserColumn:
        return entry.userName;
    case KindColumn: {
        if (!included) return tr("Not imported");
        // Shows the chosen kind even when the entry has no value for it, which is why _kindOf is
        // not used: the user sees the choice here and the reason it fails in the next column.
        const std::optional<ContactType> kind =
            _choices.at(e).kind ? _choices.at(e).kind : transfer::suggestedKind(entry);
        return kind ? contactTypeLabel(*kind) : tr("None fits");
    }
    case RecordColumn: {
        if (!included) return QString();
        const std::optional<ContactType> kind = _kindOf(e);
        if (!kind) {
            const std::optional<ContactType> chosen = _choices.at(e).kind;
            if (!chosen) return tr("No web address, e-mail, phone or PIN");
            switch (*chosen) {
            case ContactType::website:
                return tr("No web address");
            case ContactType::email:
                return tr("The user name is no e-mail address");
            case ContactType::phone:
                return tr("The user name is no phone number");
            case ContactType::pcPin:
                return tr("No PIN of digits");
            }
            return QString();
        }
        const QString value = transfer::recordValueAs(entry, *kind).value_or(QString());
        // A PIN is a secret: the preview shows that there is one, never its digits.
        if (isSecretKind(*kind))
            return role == Qt::AccessibleTextRole ? tr("PIN hidden")
                                                  : credentials::passwordMarks(value);
        return value;
    }
    case LeftOutColumn:
        return leftOutText(entry.leftOut);
    }
    return {};
}

bool ImportPreviewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != EntryColumn)
        return false;
    const auto state = Qt::CheckState(value.toInt());
    // On a group's row this sets all its entries at once. setIncluded emits the change signals, so
    // none are sent here.
    setIncluded(entriesOf(index), state != Qt::Unchecked);
    return true;
}

Qt::ItemFlags ImportPreviewModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The same column that setData accepts a check state for.
    if (index.column() == EntryColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ImportPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case EntryColumn:
        return tr("Entry");
    case UserColumn:
        return tr("User name");
    case KindColumn:
        return tr("Record kind");
    case RecordColumn:
        return tr("Goes under");
    case LeftOutColumn:
        return tr("Not carried over");
    }
    return {};
}
