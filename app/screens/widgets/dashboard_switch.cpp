/*
 * Draws a checkable button whose track and knob follow one scale factor. The constructor fixes the
 * widget at sizeHint(), and paintEvent builds the track from the same constants, so a change to
 * one must suit the other.
 */
#include "screens/widgets/dashboard_switch.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr qreal trackWidth = 52;
constexpr qreal trackHeight = 32;
constexpr qreal focusMargin = 3; // room for the focus ring around the track
} // namespace

DashboardSwitch::DashboardSwitch(qreal scale, QWidget* parent)
    : QAbstractButton(parent), _scale(scale)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize DashboardSwitch::sizeHint() const
{
    // The margin is not scaled because the focus ring is not either: at 0.6 the width is 31.2 + 6
    // = 37.2, rounded up to 38.
    return QSize(int(std::ceil(trackWidth * _scale + 2 * focusMargin)),
                 int(std::ceil(trackHeight * _scale + 2 * focusMargin)));
}

void DashboardSwitch::keyPressEvent(QKeyEvent* event)
{
    // Space is the button's own key; Enter flips it too, like the other controls here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DashboardSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(focusMargin, focusMargin, trackWidth * _scale, trackHeight * _scale);
    const qreal radius = track.height() / 2;

    QColor fill = isChecked() ? onColour : offColour;
    if (!isEnabled()) fill.setAlpha(110);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);

    const qreal inset = 3 * _scale;
    const qreal knob = track.height() - 2 * inset;
    // At scale 1 the track spans 3 to 55 and the knob is 26 wide, so its left edge is at 6 when
    // off and 26 when on.
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    painter.setBrush(ui::theme::switchKnob);
    painter.drawEllipse(QRectF(x, track.top() + inset, knob, knob));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::theme::primary, 1.5));
        // Two units out plus half the pen makes 2.75, just inside the margin of 3.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
}
