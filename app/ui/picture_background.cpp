#include "ui/picture_background.h"

#include "ui/theme.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace ui {

namespace {

// The decoded picture is kept for the process: pages come and go.
const QImage& decoded(const QString& resource)
{
    static QHash<QString, QImage> pictures;
    auto it = pictures.find(resource);
    if (it == pictures.end()) it = pictures.insert(resource, QImage(resource));
    return *it;
}

// Draws the picture scaled to cover `target` without stretching, centred and cut at its
// edges; nothing when it cannot be read.
void drawCover(QPainter& painter, const QString& resource, const QRect& target)
{
    const QImage& picture = decoded(resource);
    if (picture.isNull() || target.isEmpty()) return;
    // The largest centred part of the picture with the target's proportions, drawn straight
    // into it: no scaled copy of the whole picture is made on the way.
    const QSizeF part = QSizeF(target.size()).scaled(QSizeF(picture.size()), Qt::KeepAspectRatio);
    const QRectF source(
        QPointF((picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2),
        part);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(target), picture, source);
    painter.restore();
}

} // namespace

PictureBackground::PictureBackground(QString resource, QColor veil, QColor fallback)
    : _resource(std::move(resource)), _veil(veil),
      _fallback(fallback.isValid() ? fallback : theme::surface)
{
}

const QPixmap& PictureBackground::pixmap(const QSize& size, qreal ratio)
{
    if (_madeFor == size && !_made.isNull() && qFuzzyCompare(_made.devicePixelRatio(), ratio))
        return _made;
    _madeFor = size;
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (pixels.isEmpty()) {
        _made = QPixmap();
        return _made;
    }
    // The fallback beneath, so that a picture with transparent parts still covers the page.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(_fallback);
    {
        QPainter composer(&image);
        drawCover(composer, _resource, image.rect());
        if (_veil.isValid() && _veil.alpha() > 0) composer.fillRect(image.rect(), _veil);
    }
    _made = QPixmap::fromImage(std::move(image));
    _made.setDevicePixelRatio(ratio);
    return _made;
}

void PictureBackground::paint(QPainter& painter, const QWidget* widget, const QRect& area,
                              const QRect& exposed)
{
    if (area.isEmpty()) return;
    const QPixmap& picture = pixmap(area.size(), widget->devicePixelRatioF());
    if (picture.isNull()) return;
    const QRect target = exposed.isNull() ? area : exposed.intersected(area);
    if (target.isEmpty()) return;
    const qreal ratio = picture.devicePixelRatio();
    const QRectF source(QPointF(target.topLeft() - area.topLeft()) * ratio,
                        QSizeF(target.size()) * ratio);
    painter.drawPixmap(QRectF(target), picture, source);
}

} // namespace ui
