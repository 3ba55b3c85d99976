#include "ui/theme.h"

#include <QApplication>

namespace ui::theme {

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont typefaceOf(const QWidget* widget)
{
    QFont f;
    if (widget) f.setFamilies(widget->font().families());
    return f;
}

QString css(const QColor& colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace ui::theme
