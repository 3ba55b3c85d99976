/*
 * Keeps a sharp and a blurred rendering of one picture and lets panels above it look like frosted
 * glass. A resize of the backdrop remakes the blur; a panel finds its backdrop among its
 * ancestors, maps its own area into it and draws that part of the blur inside a rounded shape.
 * With no backdrop, or while the blur is null, the panel still paints its veil and edge.
 */
#include "screens/widgets/dashboard_glass.h"

#include "ui/theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace {

// Shrinking and growing again with smooth filtering is a cheap, soft blur; twice removes
// the blockiness that one pass leaves.
QImage softBlur(const QImage& image)
{
    if (image.isNull()) return image;
    QImage out = image;
    for (int pass = 0; pass < 2; ++pass) {
        // A 1400 x 700 image shrinks to 100 x 50 before it grows back. The lower bound of 1 keeps
        // a side under 14 pixels from becoming 0, which would scale to a null image.
        const QSize small(std::max(1, out.width() / 14), std::max(1, out.height() / 14));
        out = out.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return out;
}

} // namespace

DashboardBackdrop::DashboardBackdrop(const QString& picture, QColor canvas, QWidget* parent)
    : QWidget(parent), _picture(picture, QColor(), canvas)
{
    // The picture covers every pixel: nothing beneath needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DashboardBackdrop::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QPixmap& sharp = _picture.pixmap(size(), devicePixelRatioF());
    if (sharp.isNull()) {
        _blurred = QPixmap();
        return;
    }
    QImage blurred = softBlur(sharp.toImage());
    // Panels multiply their coordinates by this ratio, so it has to equal that of the sharp
    // pixmap.
    blurred.setDevicePixelRatio(sharp.devicePixelRatio());
    _blurred = QPixmap::fromImage(std::move(blurred));
}

void DashboardBackdrop::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    _picture.paint(painter, this, rect(), event->rect());
}

DashboardFrostedPanel::DashboardFrostedPanel(int radius, int veil, QWidget* parent)
    : QWidget(parent), _radius(radius), _veil(veil)
{
}

DashboardBackdrop* DashboardFrostedPanel::backdrop()
{
    if (!_backdrop) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* found = qobject_cast<DashboardBackdrop*>(w)) {
                _backdrop = found;
                break;
            }
        }
    }
    return _backdrop;
}

void DashboardFrostedPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(event->rect());
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, _radius, _radius);

    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    if (DashboardBackdrop* sky = backdrop(); sky && !sky->blurred().isNull()) {
        // Only the slice behind the area being repainted.
        const QRect area = event->rect();
        const qreal ratio = sky->blurred().devicePixelRatio();
        const QPoint inSky = mapTo(sky, area.topLeft());
        // The target is in widget units, the source in pixels of the blur: at ratio 2, a 100 x 40
        // area at (30, 10) in the backdrop reads 200 x 80 pixels from (60, 20).
        painter.drawPixmap(area, sky->blurred(),
                           QRectF(QPointF(inSky) * ratio, QSizeF(area.size()) * ratio));
    }
    QColor veil = ui::theme::glassVeil;
    veil.setAlpha(_veil);
    painter.fillPath(shape, veil);
    // Drops the rounded clip first, or it would cut off the outer half of the edge line.
    painter.restore();

    painter.setPen(QPen(ui::theme::glassEdge, 1));
    painter.drawPath(shape);
}
