/*
 * Paints a tinted layer with a centred spinner and accepts the mouse presses, releases and double
 * clicks that land on it. The constructor gives the spinner its accessible name, and each show
 * event finds that child again to announce the name. The tone picks both the fill and the
 * spinner's colour.
 */
#include "ui/busy_cover.h"

#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ui {

BusyCover::BusyCover(Tone tone, int spinnerDiameter, const QString& accessibleName, QWidget* parent,
                     int radius)
    : QWidget(parent), _tone(tone), _radius(radius)
{
    auto* layout = new QVBoxLayout(this);
    // The spinner is transparent for mouse events, so a click on it still reaches the handlers
    // below.
    auto* spinner = new BusySpinner(spinnerDiameter,
                                    tone == Tone::Dim ? theme::onPrimary : theme::primary, this);
    spinner->setAccessibleName(accessibleName);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
}

void BusyCover::paintEvent(QPaintEvent*)
{
    const QColor fill = _tone == Tone::Dim ? theme::busyCoverDim : theme::busyCoverLight;
    QPainter painter(this);
    // Square corners need neither a path nor smoothing.
    if (_radius <= 0) {
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.fillPath(shape, fill);
}

// Said when it appears, so that a screen reader knows what is being waited for.
void BusyCover::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* spinner = findChild<BusySpinner*>()) announce(this, spinner->accessibleName());
}

// Taken here, so that they reach nothing beneath.
void BusyCover::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyCover::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyCover::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace ui
