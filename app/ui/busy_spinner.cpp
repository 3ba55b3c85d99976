/*
 * Draws a faint ring with a solid arc turning over it. Each animation step stores an angle and
 * asks for a repaint, and painting only reads that angle. The animation starts on show and stops
 * on hide.
 */
#include "ui/busy_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

BusySpinner::BusySpinner(int diameter, QColor colour, QWidget* parent)
    : QWidget(parent), _diameter(diameter), _colour(colour), _turn(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn->setStartValue(0);
    _turn->setEndValue(360);
    _turn->setDuration(900);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toInt();
        update();
    });
}

QSize BusySpinner::sizeHint() const
{
    return QSize(_diameter, _diameter);
}

void BusySpinner::showEvent(QShowEvent*)
{
    _turn->start();
}

void BusySpinner::hideEvent(QHideEvent*)
{
    // Nothing turns while nobody sees it.
    _turn->stop();
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A ninth of the diameter, but at least 2: 36 gives 4, while 12 gives 2.
    const qreal pen = std::max(2.0, _diameter / 9.0);
    const QRectF ring = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QColor track = _colour;
    track.setAlphaF(0.25);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(_colour, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock, so the minus
    // turns the arc clockwise: angle 90 starts it at six o'clock.
    painter.drawArc(ring, -_angle * 16, 100 * 16);
}
