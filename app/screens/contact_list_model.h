#pragma once
// The record list as model/view: a model over the records that pass the search, a
// delegate that paints one card per record, and a view that offers by keyboard what the
// painted buttons offer by mouse. Nothing here builds a widget per record, so a vault of
// 100,000 records opens, searches and scrolls quickly.

#include "core/contact_entry.h"
#include "core/record_search.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QModelIndex>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

#include <vector>

class ContactListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        TypeRole = Qt::UserRole + 1, // ContactType as int
        IsValidRole,
        IdRole,
    };

    explicit ContactListModel(QObject* parent = nullptr);

    // Shows those of `entries` whose value contains `query` (case-insensitive; an empty
    // query shows all), in their order, as `search` (made from `entries`) finds them. Both
    // must outlive the model or the next call.
    void show(const std::vector<ContactEntry>* entries, const RecordSearch* search,
              const QString& query);
    // The same records for another query; a query that extends the last one only looks
    // among the records that the last one showed.
    void showQuery(const QString& query);

    // The record behind a row, or null.
    const ContactEntry* entryAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void _reset(std::vector<int> rows);

    const std::vector<ContactEntry>* _entries = nullptr;
    const RecordSearch* _search = nullptr;
    QString _query;
    std::vector<int> _rows; // positions in *_entries
};

// The parts of a card that a click can hit.
enum class ContactCardPart { none, card, copy, edit, remove };

class ContactCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int cardHeight = 78;
    static constexpr int gap = 8; // between cards

    explicit ContactCardDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where a point of the view falls within the card whose item rectangle is itemRect.
    static ContactCardPart partAt(const QRect& itemRect, const QPoint& point);
    static QRect cardRect(const QRect& itemRect);
    static QRect copyRect(const QRect& itemRect);
    static QRect editRect(const QRect& itemRect);
    static QRect removeRect(const QRect& itemRect);
    // The title as the card shows it: the value, cut with an ellipsis when it does not fit.
    static QString shownTitle(const QString& value, const QRect& itemRect);

signals:
    void partClicked(int row, ContactCardPart part);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    static QRect titleRect(const QRect& itemRect);
    // Everything of a card but its title; `mouse` lights the button under it.
    static void _paintFace(QPainter* painter, const QRect& itemRect, ContactType type, bool valid,
                           bool hovered, bool current, QPoint mouse);
    // A card without its title, drawn once per look and size: scrolling and searching then
    // paint a picture and one line of text per card.
    const QPixmap& _face(QSize size, qreal ratio, ContactType type, bool valid, bool current) const;

    mutable QHash<int, QPixmap> _faces;
    mutable QSize _facesSize;
    mutable qreal _facesRatio = 0;
    int _pressedRow = -1;
    ContactCardPart _pressedPart = ContactCardPart::none;
};

// The list itself: Enter opens the current card, F2 edits it, Delete asks to delete it,
// Ctrl+C (or Copy in its context menu) asks to copy its whole value, however the card cuts
// it; the scroll range leaves room below the last card for the floating button.
class ContactListView final : public QListView
{
    Q_OBJECT
public:
    static constexpr int bottomRoom = 90;

    explicit ContactListView(QWidget* parent = nullptr);

    // Also keeps the card clear of the floating button over the view's bottom edge.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void openRequested(int row);
    void editRequested(int row);
    void deleteRequested(int row);
    void copyRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void updateGeometries() override;
    // Tells screen readers of the new current card only while the list has the focus, so
    // that a search narrowing the list does not pull them away from the search field.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};
