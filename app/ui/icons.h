#pragma once
// Line icons drawn from our own SVG files, in any colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace icons {

// `name` is the file name under assets/icons without ".svg".
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon icon(const QString& name, const QColor& color, int size = 24);

} // namespace icons
