#include "ui/picture_background.h"

#include "ui/theme.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace ui {

namespace {

// The part of an area of `outer` that is `inner` in size, centred in it.
QRect centred(const QSize& outer, const QSize& inner)
{
    return QRect(QPoint((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2),
                 inner);
}

// The picture decoded straight at the size that covers `pixels` without stretching, centred
// and cut to it; null when it cannot be read. Neither the whole picture at its own size nor
// a scaled copy of it is made on the way: a photo decoded whole is megabytes, and the
// decoder can scale as it reads.
QImage coverOf(const QString& resource, const QSize& pixels)
{
    QImageReader reader(resource);
    const QSize whole = reader.size();
    if (!whole.isValid()) {
        // A format that cannot tell its size before reading: read it, then cut it.
        const QImage picture = reader.read();
        if (picture.isNull()) return {};
        const QSize scaled = picture.size().scaled(pixels, Qt::KeepAspectRatioByExpanding);
        return picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .copy(centred(scaled, pixels));
    }
    const QSize scaled = whole.scaled(pixels, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(scaled);
    reader.setScaledClipRect(centred(scaled, pixels));
    reader.setQuality(100); // smooth scaling, as a drawn picture would have
    return reader.read();
}

// The page's picture at `pixels`: the cover, the fallback under what it leaves clear, the veil
// over it all. Only images and a painter on them: it may run on any thread.
QImage composed(const QString& resource, const QSize& pixels, const QColor& veil,
                const QColor& fallback)
{
    QImage image = coverOf(resource, pixels);
    if (image.size() != pixels || image.hasAlphaChannel()) {
        // The fallback beneath, so that a picture with transparent parts (or none at all)
        // still covers the page.
        QImage under(pixels, QImage::Format_ARGB32_Premultiplied);
        under.fill(fallback);
        if (!image.isNull()) QPainter(&under).drawImage(QRect(QPoint(), pixels), image);
        image = std::move(under);
    } else if (image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_RGB32);
    }
    if (veil.isValid() && veil.alpha() > 0) QPainter(&image).fillRect(image.rect(), veil);
    return image;
}

} // namespace

PictureBackground::PictureBackground(QString resource, QColor veil, QColor fallback)
    : _resource(std::move(resource)), _veil(veil),
      _fallback(fallback.isValid() ? fallback : theme::surface)
{
}

PictureBackground::~PictureBackground() = default;

bool PictureBackground::_isMade(const QSize& size, qreal ratio) const
{
    return _madeFor == size && !_made.isNull() && qFuzzyCompare(_made.devicePixelRatio(), ratio);
}

void PictureBackground::prepare(const QSize& size, qreal ratio)
{
    if (_isMade(size, ratio)) return;
    if (_pending && _pending->isFor(size, ratio)) return;
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (pixels.isEmpty()) return;
    _pending =
        Pending{size, ratio, QtConcurrent::run(composed, _resource, pixels, _veil, _fallback)};
}

const QPixmap& PictureBackground::pixmap(const QSize& size, qreal ratio)
{
    if (_isMade(size, ratio)) return _made;
    _madeFor = size;
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    std::optional<Pending> pending = std::exchange(_pending, std::nullopt);
    if (pixels.isEmpty()) {
        _made = QPixmap();
        return _made;
    }
    _made = QPixmap(); // let the old one go before the new one is made
    // The one prepared for this size, waited for if it is not done yet; another is let go.
    QImage image = pending && pending->isFor(size, ratio)
                       ? pending->image.result()
                       : composed(_resource, pixels, _veil, _fallback);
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
