#include "window_icon.h"

#include <QImage>
#include <QPixmap>
#include <QResource>

#include <cstring>

QIcon windowIcon()
{
    QIcon icon;
    // The sizes the build drew (host/CMakeLists.txt).
    for (const int size : {TARVIK_WINDOW_ICON_SIZES}) {
        const QResource pixels(QStringLiteral(":/window-icon/%1.rgba").arg(size));
        const qsizetype bytes = qsizetype(size) * size * 4;
        if (!pixels.isValid() || pixels.size() != bytes) continue;
        // Copied, not wrapped: resource data carries no promise of the alignment QImage needs.
        QImage image(size, size, QImage::Format_RGBA8888_Premultiplied);
        std::memcpy(image.bits(), pixels.data(), size_t(bytes));
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}
