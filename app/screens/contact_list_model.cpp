/*
 * Shows the records that match a query as painted cards in a list and turns mouse and keys into
 * signals that carry a row. The model holds no records, only positions in a vector owned
 * elsewhere, which show() and showQuery() recompute. The delegate takes both its drawing and its
 * hit tests from the same rectangle functions, so a click lands on the button that is seen. The
 * view adds the keys, the spoken focus and free room below the last card.
 */
#include "screens/contact_list_model.h"

#include "core/credential_record.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace {

using namespace ui::theme;

constexpr int padding = 16;
constexpr int iconBox = 48;
constexpr int buttonSize = 38;
constexpr int buttonGap = 6;

// Icons are drawn from SVG; painting thousands of cards must not redraw them each time.
const QPixmap& cachedIcon(const QString& name, const QColor& colour, int size)
{
    // The key joins name, colour with alpha and size, so the same icon in two colours is kept
    // twice. The result refers to a value inside the hash, and an insertion may move the values,
    // so callers must use it before they ask for the next icon.
    static QHash<QString, QPixmap> cache;
    const QString key = name + QLatin1Char('|') + colour.name(QColor::HexArgb) + QLatin1Char('|') +
                        QString::number(size);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, icons::pixmap(name, colour, size));
    return *it;
}

// Shared by measuring, shortening and drawing; if one of them used another font, the title would
// be cut in the wrong place.
QFont titleFont()
{
    return ui::theme::font(16, QFont::DemiBold);
}

// What the card shows, says and offers as its tip: a PIN only as marks.
QString shownValue(const ContactEntry& entry)
{
    return isSecretKind(entry.type) ? credentials::passwordMarks(entry.value) : entry.value;
}

// Builds what a screen reader says for the card. A PIN is replaced by fixed words here, and not by
// its marks, which would be read out one by one or not at all.
QString accessibleText(const ContactEntry& entry)
{
    const QString said =
        isSecretKind(entry.type) ? ContactListModel::tr("PIN hidden") : entry.value;
    return said + QStringLiteral(", ") + contactTypeLabel(entry.type) + QStringLiteral(", ") +
           (entry.isValid ? QStringLiteral("Protected") : QStringLiteral("Invalid"));
}

} // namespace

// ---- Model -------------------------------------------------------------------------

ContactListModel::ContactListModel(QObject* parent) : QAbstractListModel(parent) {}

void ContactListModel::show(const std::vector<ContactEntry>* entries, const RecordSearch* search,
                            const QString& query)
{
    // Both pointers are kept or neither, so later code needs to test only one of them. Nothing is
    // copied or owned: the records and the search must stay alive until the next show().
    _entries = entries && search ? entries : nullptr;
    _search = _entries ? search : nullptr;
    _query = query;
    _reset(_search ? _search->find(query) : std::vector<int>());
}

void ContactListModel::showQuery(const QString& query)
{
    if (!_search) return show(nullptr, nullptr, query);
    // Every value that contains the longer query contains this one. A query that ends
    // inside a character (half a surrogate pair) says nothing about the whole character.
    const bool narrows =
        !_query.isEmpty() && query.startsWith(_query) && !_query.back().isSurrogate();
    // Stored only after the comparison above, which needs the earlier query. Going from "ab" to
    // "abc" searches just the rows shown now; going back to "ab", or to "b", searches all records
    // again.
    _query = query;
    std::vector<int> rows = narrows ? _search->find(query, &_rows) : _search->find(query);
    // The same records (a letter that every shown value has): nothing to lay out again.
    if (rows == _rows) return;
    _reset(std::move(rows));
}

void ContactListModel::_reset(std::vector<int> rows)
{
    // A reset makes attached views drop their selection and current card, which is why showQuery()
    // avoids it when the rows are the same.
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

const ContactEntry* ContactListModel::entryAt(int row) const
{
    // Two steps lead to the record: with _rows {2, 5}, row 1 means the record at position 5. The
    // pointer is good only until the vector of records changes.
    if (!_entries || row < 0 || row >= int(_rows.size())) return nullptr;
    const auto position = size_t(_rows[size_t(row)]);
    // Between a change of the records and the next show(), a stale row is no record.
    return position < _entries->size() ? &(*_entries)[position] : nullptr;
}

int ContactListModel::rowCount(const QModelIndex& parent) const
{
    // In a flat list only the invisible root has children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, for which entryAt() returns null, so it ends in the empty
    // answer below.
    const ContactEntry* entry = entryAt(index.row());
    if (!entry || index.column() != 0) return {};
    switch (role) {
    case Qt::DisplayRole:
        return shownValue(*entry);
    case Qt::AccessibleTextRole:
        // Adds the place counted from one among the rows shown, so row 2 of 12 matches is read as
        // "3 of 12".
        return accessibleText(*entry) +
               tr(", %1 of %2").arg(index.row() + 1).arg(int(_rows.size()));
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral(
            "Enter opens the record, Ctrl+C copies its value, F2 edits it, Delete deletes it");
    case Qt::ToolTipRole:
        // An empty value means no tip, so hovering over a card does not show a PIN.
        return isSecretKind(entry->type) ? QVariant() : QVariant(entry->value);
    case TypeRole:
        return int(entry->type);
    case IsValidRole:
        return entry->isValid;
    case IdRole:
        return entry->id;
    default:
        return {};
    }
}

// ---- Delegate ----------------------------------------------------------------------

ContactCardDelegate::ContactCardDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize ContactCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The item is taller than its card by the gap, which forms the space between cards. The 400
    // applies only when the view has not given the item a width yet.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 400, cardHeight + gap);
}

QRect ContactCardDelegate::cardRect(const QRect& itemRect)
{
    return QRect(itemRect.left(), itemRect.top(), itemRect.width(), cardHeight);
}

QRect ContactCardDelegate::removeRect(const QRect& itemRect)
{
    const QRect card = cardRect(itemRect);
    // QRect::right() is the last pixel inside, hence the + 1. For an item 400 wide from x = 0 it
    // is 399, so the button starts at 399 - 16 - 38 + 1 = 346 and ends 16 pixels before the edge.
    return QRect(card.right() - padding - buttonSize + 1,
                 card.top() + (card.height() - buttonSize) / 2, buttonSize, buttonSize);
}

QRect ContactCardDelegate::editRect(const QRect& itemRect)
{
    // One button and one gap to the left, 44 pixels: in the same example edit starts at 302 and
    // copy at 258.
    return removeRect(itemRect).translated(-(buttonSize + buttonGap), 0);
}

QRect ContactCardDelegate::copyRect(const QRect& itemRect)
{
    return editRect(itemRect).translated(-(buttonSize + buttonGap), 0);
}

QRect ContactCardDelegate::titleRect(const QRect& itemRect)
{
    // The title takes what is left between icon and buttons: 16 + 48 + 16 = 80 up to 258 - 16 =
    // 242, so 162 pixels at a width of 400. In a very narrow view the difference turns negative
    // and the width becomes 0.
    const QRect card = cardRect(itemRect);
    const int left = card.left() + padding + iconBox + padding;
    const int right = copyRect(itemRect).left() - padding;
    return QRect(left, card.top() + 14, std::max(0, right - left),
                 QFontMetrics(titleFont()).height());
}

QString ContactCardDelegate::shownTitle(const QString& value, const QRect& itemRect)
{
    return QFontMetrics(titleFont()).elidedText(value, Qt::ElideRight, titleRect(itemRect).width());
}

ContactCardPart ContactCardDelegate::partAt(const QRect& itemRect, const QPoint& point)
{
    // The buttons lie within the card, so they must be tested before it. The gap beneath the card
    // belongs to no part.
    if (copyRect(itemRect).contains(point)) return ContactCardPart::copy;
    if (editRect(itemRect).contains(point)) return ContactCardPart::edit;
    if (removeRect(itemRect).contains(point)) return ContactCardPart::remove;
    if (cardRect(itemRect).contains(point)) return ContactCardPart::card;
    return ContactCardPart::none;
}

void ContactCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const auto type = ContactType(index.data(ContactListModel::TypeRole).toInt());
    const bool valid = index.data(ContactListModel::IsValidRole).toBool();
    const QString value = index.data(Qt::DisplayRole).toString();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool current =
        (option.state & QStyle::State_HasFocus) ||
        ((option.state & QStyle::State_Selected) && (option.state & QStyle::State_Active) &&
         option.widget && option.widget->hasFocus());

    // A card under the mouse is painted directly, because its look depends on where the pointer
    // is; the others come from the small set of stored faces, and only their title is drawn each
    // time.
    if (hovered) {
        // The one card under the mouse lights the button beneath it: drawn afresh.
        QPoint mouse(-1, -1);
        if (option.widget) mouse = option.widget->mapFromGlobal(QCursor::pos());
        // _paintFace() changes pen, brush, font and render hints and does not put them back.
        painter->save();
        _paintFace(painter, option.rect, type, valid, true, current, mouse);
        painter->restore();
    } else {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(option.rect.topLeft(),
                            _face(option.rect.size(), ratio, type, valid, current));
    }

    const QRect title = titleRect(option.rect);
    painter->save();
    painter->setFont(titleFont());
    painter->setPen(textPrimary);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, shownTitle(value, option.rect));
    painter->restore();
}

const QPixmap& ContactCardDelegate::_face(QSize size, qreal ratio, ContactType type, bool valid,
                                          bool current) const
{
    // Faces are kept for one size and one pixel ratio at a time, so a resize or a move to a screen
    // with another scale starts the set afresh.
    if (size != _facesSize || !qFuzzyCompare(ratio, _facesRatio)) {
        _faces.clear();
        _facesSize = size;
        _facesRatio = ratio;
    }
    // Gives each combination its own number: type 2, valid and not current is 2 * 4 + 2 + 0 = 10,
    // and the four values of one type never reach the next.
    const int key = int(type) * 4 + (valid ? 2 : 0) + (current ? 1 : 0);
    auto it = _faces.find(key);
    if (it == _faces.end()) {
        // Made in device pixels and then marked with the ratio, so that drawing can go on in the
        // logical sizes used elsewhere and stays sharp at 200 %.
        QPixmap face(size * ratio);
        face.setDevicePixelRatio(ratio);
        face.fill(Qt::transparent);
        QPainter painter(&face);
        _paintFace(&painter, QRect(QPoint(0, 0), size), type, valid, false, current,
                   QPoint(-1, -1));
        // Painting must end before the pixmap is copied into the hash.
        painter.end();
        it = _faces.insert(key, face);
    }
    return *it;
}

void ContactCardDelegate::_paintFace(QPainter* painter, const QRect& itemRect, ContactType type,
                                     bool valid, bool hovered, bool current, QPoint mouse)
{
    const QRect card = cardRect(itemRect);
    painter->setRenderHint(QPainter::Antialiasing);

    // The card: white, a soft edge, blue when it is the keyboard's current card.
    QPainterPath shape;
    // Moving the outline in by half a pixel puts the line of width 1 onto whole pixels instead of
    // blurring it over two.
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // Drawn before the card, so only the part that sticks out below it remains visible.
    painter->fillPath(shape.translated(0, 2), softShadow);
    painter->fillPath(shape, hovered ? cardHover : surface);
    painter->setPen(current ? QPen(primary, 2) : QPen(cardEdge, 1));
    painter->drawPath(shape);

    // The kind's icon on a lightly tinted rounded square.
    const QRect iconSquare(card.left() + padding, card.top() + (card.height() - iconBox) / 2,
                           iconBox, iconBox);
    QColor tint = primary;
    tint.setAlpha(26);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(iconSquare, 12, 12);
    const QPixmap& kindIcon = cachedIcon(contactTypeIcon(type), primary, 24);
    // QRect::center() rounds down: for a square 48 wide it is 23 from the left, and 23 - 11 = 12
    // leaves 12 pixels on both sides of the 24 wide icon.
    painter->drawPixmap(QRect(iconSquare.center() - QPoint(11, 11), QSize(24, 24)), kindIcon);

    // The line beneath the title, up to the buttons.
    const QRect title = titleRect(itemRect);
    const int textLeft = title.left();
    const int textRight = title.right() + 1;
    const QFont badgeFont = ui::theme::font(11, QFont::Bold);
    const QFontMetrics badgeMetrics(badgeFont);
    const QString badgeText = valid ? QStringLiteral("Protected") : QStringLiteral("Invalid");
    const QColor badgeColour = valid ? successGreen : errorRed;
    // The second line is placed from the font's measured height, each piece starting 10 pixels
    // after the one before it, so other fonts or longer badge texts shift the rest along.
    const int lineTop = title.bottom() + 8;
    const int badgeHeight = badgeMetrics.height() + 4;
    const QRect badge(textLeft, lineTop, badgeMetrics.horizontalAdvance(badgeText) + 14,
                      badgeHeight);
    QColor badgeFill = badgeColour;
    badgeFill.setAlpha(30);
    painter->setBrush(badgeFill);
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(badge, badgeHeight / 2.0, badgeHeight / 2.0);
    painter->setFont(badgeFont);
    painter->setPen(badgeColour);
    painter->drawText(badge, Qt::AlignCenter, badgeText);

    const QFont noteFont = ui::theme::font(12, QFont::DemiBold);
    const QFontMetrics noteMetrics(noteFont);
    painter->setFont(noteFont);
    painter->setPen(textSeparator);
    const int barLeft = badge.right() + 1 + 10;
    const QRect bar(barLeft, lineTop, noteMetrics.horizontalAdvance(u'|'), badgeHeight);
    painter->drawText(bar, Qt::AlignCenter, QStringLiteral("|"));
    const int noteLeft = bar.right() + 1 + 10;
    const int noteWidth = std::max(0, textRight - noteLeft);
    painter->setPen(textMuted);
    painter->drawText(QRect(noteLeft, lineTop, noteWidth, badgeHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      noteMetrics.elidedText(QStringLiteral("2FA AUTHENTICATION SECURED"),
                                             Qt::ElideRight, noteWidth));

    // The three buttons, with a round backdrop; stronger under the mouse.
    const auto drawButton = [&](const QRect& area, const QString& icon, const QColor& colour) {
        QColor fill = colour;
        // A stored face is painted with the mouse at (-1, -1), which lies in none of the buttons,
        // so it holds the fainter backdrops.
        fill.setAlpha(area.contains(mouse) ? 40 : 18);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawEllipse(area);
        painter->drawPixmap(QRect(area.center() - QPoint(9, 9), QSize(20, 20)),
                            cachedIcon(icon, colour, 20));
    };
    drawButton(copyRect(itemRect), QStringLiteral("copy"), textSecondary);
    drawButton(editRect(itemRect), QStringLiteral("pencil"), primary);
    drawButton(removeRect(itemRect), QStringLiteral("trash"), errorRed);
}

bool ContactCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const ContactCardPart part = partAt(option.rect, mouse->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress) {
            // The press is remembered so that the release can be compared with it: pressing on the
            // trash and letting go on the pencil, or on another card, does nothing.
            _pressedRow = index.row();
            _pressedPart = part;
            // Presses on a button are ours; a press on the card also selects it.
            return part == ContactCardPart::copy || part == ContactCardPart::edit ||
                   part == ContactCardPart::remove;
        }
        const bool same = _pressedRow == index.row() && _pressedPart == part;
        // Cleared before the signal goes out, as its receiver may change the model or open a
        // dialog. A release without a recorded press finds -1 here, which no row equals.
        _pressedRow = -1;
        _pressedPart = ContactCardPart::none;
        if (same && part != ContactCardPart::none) {
            emit partClicked(index.row(), part);
            return true;
        }
        return false;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- View --------------------------------------------------------------------------

ContactListView::ContactListView(QWidget* parent) : QListView(parent)
{
    setUniformItemSizes(true); // every card has the same height: no per-row measuring
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    // Without a frame the viewport is not shifted by a border against the view, from which the
    // delegate maps the mouse position.
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setResizeMode(QListView::Adjust);
    verticalScrollBar()->setSingleStep(24);
}

void ContactListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // QListView's own version speaks the card even while the focus is elsewhere.
    QAbstractItemView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        // In a list without headers the row itself serves as the number of the accessible child.
        focus.setChild(current.row());
        QAccessible::updateAccessibility(&focus);
    }
}

void ContactListView::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    // Handled before the base class, whose own copy puts the displayed text on the clipboard; for
    // a PIN that would be the marks. The key is accepted even without a current card, so it does
    // not travel on to a parent.
    if (event == QKeySequence::Copy) {
        if (row >= 0) emit copyRequested(row);
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (row >= 0) emit openRequested(row);
        event->accept();
        return;
    case Qt::Key_F2:
        if (row >= 0) emit editRequested(row);
        event->accept();
        return;
    case Qt::Key_Delete:
        if (row >= 0) emit deleteRequested(row);
        event->accept();
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void ContactListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) return;
    // Makes the card current first, so that the user sees which one the menu is about. The row is
    // then stored in the action, and a click outside the cards opens no menu.
    setCurrentIndex(index);
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, [this, row = index.row()] { emit copyRequested(row); });
    menu.exec(event->globalPos());
}

void ContactListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    QListView::scrollTo(index, hint);
    // A card made current by the keyboard would otherwise sit under the floating button;
    // the room below the last card lets even that one clear it.
    const int covered = visualRect(index).bottom() - (viewport()->height() - bottomRoom);
    if (index.isValid() && covered > 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + covered);
}

void ContactListView::updateGeometries()
{
    // Free room below the last card, so that the floating button never covers it. Qt
    // would show the scroll bar by its own, smaller range and hide it again while laying
    // out, which relays out the view for ever once the cards fit only without the room.
    // So the bar follows the full range, which depends on the height alone.
    const bool any = model() && model()->rowCount() > 0;
    // With cards 550 high, a room of 80 and a viewport of 600, this gives 30: the bar is shown
    // although the cards alone would fit. An empty list needs no room.
    const int needed = any ? contentsSize().height() + bottomRoom - viewport()->height() : 0;
    const Qt::ScrollBarPolicy policy = needed > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    // Changing the policy can lay out the view again and lead back here, so it is set only when it
    // differs.
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    QListView::updateGeometries();
    // The base class has just set its own range, which ends at the last card, so the larger one
    // must be set after it.
    if (needed > verticalScrollBar()->maximum()) verticalScrollBar()->setRange(0, needed);
}
