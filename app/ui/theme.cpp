#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>

namespace ui::theme {

void useTypeface()
{
    const QString family = QString::fromLatin1(typefaceFamily);
    if (QApplication::font().family() == family) return;
    if (!QFontDatabase::hasFamily(family))
        QFont::insertSubstitution(family, QString::fromLatin1(typefaceFallback));
    QFont typeface = QApplication::font();
    typeface.setFamily(family);
    QApplication::setFont(typeface);
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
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
