/*
 * Shows one reminder as a card that takes the keyboard focus, with a badge, its texts and a delete
 * button. The texts are read from the JSON item once, in the constructor, and kept. The card
 * changes no reminder itself: clicks and keys become signals that carry its key, and setDeleting
 * switches the button to a spinner and back.
 */
#include "screens/widgets/reminder_tile.h"

#include "core/reminder_item.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int tileRadius = 16;
constexpr int badgeRadius = 20;

// The bell and the disc behind it: red for what is urgent, blue otherwise.
QColor statusBellColour(const QString& status)
{
    // The match is exact and case-sensitive; any other status, an empty one included, gets the
    // ordinary colour. statusBadgeColour tests the same word, so that bell and disc agree.
    return status == QLatin1String("Urgent") ? ui::theme::errorRed : ui::theme::primary;
}

QColor statusBadgeColour(const QString& status)
{
    return status == QLatin1String("Urgent") ? ui::theme::urgentTint : ui::theme::infoTint;
}

// The round urgency badge: a disc with the ringing bell on it.
class Badge final : public QWidget
{
public:
    Badge(QColor fill, QColor bell, QWidget* parent)
        : QWidget(parent), _fill(fill), _bell(icons::pixmap(QStringLiteral("bell_ring"), bell, 22))
    {
        setFixedSize(2 * badgeRadius, 2 * badgeRadius);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawEllipse(rect());
        // The size in logical units, not pixels, keeps the bell centred on high-density screens:
        // an icon 22 wide in the 40 wide disc starts at 9.
        const QSizeF icon = _bell.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - icon.width()) / 2, (height() - icon.height()) / 2),
                           _bell);
    }

private:
    QColor _fill;
    QPixmap _bell;
};

} // namespace

ReminderTile::ReminderTile(quint64 key, const vault::Json& item, QWidget* parent)
    : QFrame(parent), _key(key), _title(reminders::itemText(item, "title")),
      _description(reminders::itemText(item, "description")),
      _date(reminders::itemText(item, "date")), _status(reminders::itemText(item, "status"))
{
    using namespace ui::theme;
    setObjectName(QStringLiteral("reminderTile"));
    setFocusPolicy(Qt::StrongFocus);
    // Leaves the corners outside the rounded card unfilled, so what lies behind shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(_title);
    setAccessibleDescription(_description + QStringLiteral(". ") + _status);
    setMinimumHeight(76);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 12, 14);
    row->setSpacing(14);

    auto* badge = new Badge(statusBadgeColour(_status), statusBellColour(_status), this);
    badge->setObjectName(QStringLiteral("reminderBadge"));
    row->addWidget(badge, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* title = ui::makeDataLabel(_title, ui::theme::font(16, QFont::Bold), textPrimary, this);
    title->setObjectName(QStringLiteral("reminderTitle"));
    texts->addWidget(title);
    auto* description = ui::makeLabel(_description, ui::theme::font(13), textSecondary, this);
    description->setObjectName(QStringLiteral("reminderDescription"));
    texts->addWidget(description);
    row->addLayout(texts, 1);

    auto* date = ui::makeLabel(_date, ui::theme::font(13, QFont::Medium), textFaint, this);
    date->setObjectName(QStringLiteral("reminderDate"));
    row->addWidget(date, 0, Qt::AlignVCenter);

    auto* action = new QWidget(this);
    // The box is as large as the button and keeps that size, so the row does not shift when the
    // spinner takes its place.
    action->setFixedSize(40, 40);
    _action = new QStackedLayout(action);
    _deleteButton = ui::iconButton(icons::icon(QStringLiteral("trash"), errorRed, 22),
                                   tr("Delete Reminder"), action);
    _deleteButton->setObjectName(QStringLiteral("deleteReminderButton"));
    _deleteButton->setIconSize(QSize(22, 22));
    _deleteButton->setFixedSize(40, 40);
    connect(_deleteButton, &QToolButton::clicked, this, [this] { emit deleteRequested(_key); });
    auto* spinnerBox = new QWidget(action);
    auto* spinnerRow = new QHBoxLayout(spinnerBox);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    _spinner = new BusySpinner(20, errorRed, spinnerBox);
    _spinner->setObjectName(QStringLiteral("deleteSpinner"));
    _spinner->setAccessibleName(tr("Deleting"));
    spinnerRow->addWidget(_spinner, 0, Qt::AlignCenter);
    // The order sets the page numbers that setDeleting uses: the button is page 0, the spinner
    // page 1.
    _action->addWidget(_deleteButton);
    _action->addWidget(spinnerBox);
    row->addWidget(action, 0, Qt::AlignVCenter);
}

void ReminderTile::setDeleting(bool deleting)
{
    // A repeated call with the same state changes neither the focus nor the accessible text.
    if (_deleting == deleting) return;
    _deleting = deleting;
    // The button is about to hide: keep the keyboard on this card rather than lose it.
    if (deleting && _deleteButton->hasFocus()) setFocus(Qt::OtherFocusReason);
    _action->setCurrentIndex(deleting ? 1 : 0);
    // Built anew from the stored texts rather than appended to, so the suffix goes away when
    // deleting ends.
    setAccessibleDescription(_description + QStringLiteral(". ") + _status +
                             (deleting ? tr(". Deleting") : QString()));
}

void ReminderTile::paintEvent(QPaintEvent*)
{
    using namespace ui::theme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the border and the shadow. In a tile 76 high the card spans 1.5 to
    // 72.5; the shadow, 2 lower, ends at 74.5, and the focus border, 2 wide, reaches 1 beyond the
    // card on each side.
    const QRectF card = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -3.5);
    // A soft shadow under the card, then frosted glass: white, mostly opaque.
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(0, 2), tileRadius, tileRadius);
    painter.fillPath(shadow, tileShadow);
    QPainterPath path;
    path.addRoundedRect(card, tileRadius, tileRadius);
    painter.fillPath(path, tileGlass);
    painter.setPen(hasFocus() ? QPen(primary, 2) : QPen(tileEdge, 1));
    painter.drawPath(path);
}

void ReminderTile::keyPressEvent(QKeyEvent* event)
{
    // Arrow and Delete keys on the numeric keypad carry KeypadModifier, so they count as plain
    // keys; with Shift, Ctrl or Alt held they go on to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Up:
            emit moveRequested(_key, -1);
            return;
        case Qt::Key_Down:
            emit moveRequested(_key, 1);
            return;
        case Qt::Key_Delete:
            // While a deletion is under way the key is swallowed, so no second request is sent for
            // the same reminder.
            if (!_deleting) emit deleteRequested(_key);
            return;
        default:
            break;
        }
    }
    QFrame::keyPressEvent(event);
}

void ReminderTile::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    // paintEvent picks the border by hasFocus(), so the card is repainted when the focus comes,
    // and likewise when it goes.
    update();
}

void ReminderTile::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    update();
}
