/*
 * Draws SVG resources in a given colour into pixmaps, held in a static cache that is never
 * trimmed; icon wraps one such pixmap at the default ratio.
 */
#include "ui/icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace icons {

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    const QString cacheKey = QStringLiteral("%1|%2|%3|%4")
                                 .arg(name, color.name(QColor::HexArgb))
                                 .arg(size)
                                 .arg(devicePixelRatio);
    if (const auto it = cache.constFind(cacheKey); it != cache.constEnd()) return *it;

    QFile file(QStringLiteral(":/assets/icons/%1.svg").arg(name));
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // HexRgb drops the colour's alpha, so the painter's opacity brings it back below.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.fill(Qt::transparent);
    // An unreadable file gives no valid SVG: the pixmap stays transparent and is cached like any
    // other, so later calls do not retry.
    if (renderer.isValid()) {
        QPainter painter(&result);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(cacheKey, result);
    return result;
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    QIcon result;
    result.addPixmap(pixmap(name, color, size));
    return result;
}

} // namespace icons
