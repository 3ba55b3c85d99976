/*
 * A push button that paints itself in full: gradient, focus ring, icon with optional badge, label
 * and chevron. The base class keeps the text and the pressed state, while the enter and leave
 * handlers keep the hover flag; paintEvent() reads them all. The height is fixed and the icon and
 * chevron are placed from opposite ends, so only the label's room changes with the width.
 */
#include "screens/widgets/dashboard_action_button.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int buttonHeight = 48;
constexpr int radius = 12;
constexpr int glyphSize = 20;
constexpr int sidePadding = 18;
} // namespace

DashboardActionButton::DashboardActionButton(const QString& text, const QString& iconName,
                                             QColor from, QColor to, bool badge, QWidget* parent)
    : QAbstractButton(parent), _icon(icons::pixmap(iconName, ui::theme::onPrimary, glyphSize)),
      _chevron(icons::pixmap(QStringLiteral("chevron_right"), ui::theme::onPrimary, glyphSize)),
      _from(from), _to(to), _badge(badge)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(buttonHeight);
}

QSize DashboardActionButton::sizeHint() const
{
    return QSize(240, buttonHeight);
}

// The base class clicks on Space; this adds Return and Enter. animateClick() shows the pressed
// look before the click, and returning early keeps the base class from handling the key too.
void DashboardActionButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DashboardActionButton::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    // The shade depends on the flag, so a change needs a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void DashboardActionButton::leaveEvent(QEvent* event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DashboardActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the smoothed edge inside the widget: at width 240 the box runs
    // from 0.5 to 239.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // Pressed is tested first because the pointer is usually over the button then, and hover would
    // otherwise win.
    auto shade = [this](QColor c) {
        if (isDown()) return c.darker(115);
        return _hovered ? c.lighter(108) : c;
    };
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, shade(_from));
    fill.setColorAt(1, shade(_to));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);

    if (hasFocus()) {
        // Without clearing the brush, the ring would be filled with the gradient again. Its radius
        // shrinks with the 3-pixel inset, from 12 to 9, so the corners stay parallel.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::theme::actionFocusRing, 2));
        painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }

    const int top = (buttonHeight - glyphSize) / 2;
    const QRect iconBox(sidePadding, top, glyphSize, glyphSize);
    painter.drawPixmap(iconBox, _icon);
    // QRect::right() is the last pixel inside, here 18 + 20 - 1 = 37, so the dot spans x 32 to 44
    // and y 9 to 21.
    if (_badge) {
        // A red dot with "!" riding on the icon's top-right corner.
        const QRectF dot(iconBox.right() - 5, iconBox.top() - 5, 12, 12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::theme::alertDot);
        painter.drawEllipse(dot);
        QFont bang = font();
        bang.setPixelSize(9);
        bang.setWeight(QFont::Black);
        painter.setFont(bang);
        painter.setPen(ui::theme::onPrimary);
        painter.drawText(dot, Qt::AlignCenter, QStringLiteral("!"));
    }

    QFont label = font();
    label.setPixelSize(15);
    label.setWeight(QFont::DemiBold);
    painter.setFont(label);
    painter.setPen(ui::theme::onPrimary);
    // The label starts at 37 + 14 = 51. At width 240 it gets 240 - 51 - 18 - 20 - 8 = 143 pixels
    // and ends at 194, 8 short of the chevron at 202.
    const int textLeft = iconBox.right() + 14;
    const QRect textBox(textLeft, 0, width() - textLeft - sidePadding - glyphSize - 8,
                        buttonHeight);
    // The text is shortened with the painter's metrics, so the label font must be set before this.
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));

    painter.drawPixmap(QRect(width() - sidePadding - glyphSize, top, glyphSize, glyphSize),
                       _chevron);
}
