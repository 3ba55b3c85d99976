#include "ui/picture_background.h"

#include "ui/theme.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QWidget>

namespace ui {

namespace {

// The picture decoded straight at the size that covers `pixels` without stretching, centred
// and cut to it; null when it cannot be read. Neither the whole picture at its own size nor
// a scaled copy of it is made on the way: a photo decoded whole is megabytes, and the
// decoder can scale as it reads.
QImage coverOf(const QString& resource, const QSize& pixels)
{
    QImageReader reader(resource);
    QSize whole = reader.size();
    if (!whole.isValid()) {
        // A format that cannot tell its size before reading: read it, then cut it.
        const QImage picture = reader.read();
        if (picture.isNull()) return {};
        const QSize scaled = picture.size().scaled(pixels, Qt::KeepAspectRatioByExpanding);
        return picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .copy(QRect(QPoint((scaled.width() - pixels.width()) / 2,
                               (scaled.height() - pixels.height()) / 2),
                        pixels));
    }
    const QSize scaled = whole.scaled(pixels, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(scaled);
    reader.setScaledClipRect(QRect(
        QPoint((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2),
        pixels));
    reader.setQuality(100); // smooth scaling, as a drawn picture would have
    return reader.read();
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
    _made = QPixmap(); // let the old one go before the new one is made
    QImage image = coverOf(_resource, pixels);
    if (image.size() != pixels || image.hasAlphaChannel()) {
        // The fallback beneath, so that a picture with transparent parts (or none at all)
        // still covers the page.
        QImage under(pixels, QImage::Format_ARGB32_Premultiplied);
        under.fill(_fallback);
        if (!image.isNull()) QPainter(&under).drawImage(QRect(QPoint(), pixels), image);
        image = std::move(under);
    } else if (image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_RGB32);
    }
    if (_veil.isValid() && _veil.alpha() > 0) QPainter(&image).fillRect(image.rect(), _veil);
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
