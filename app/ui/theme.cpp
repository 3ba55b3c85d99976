#include "ui/theme.h"

#include "base/diagnostics.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QStyle>
#include <QWidget>

namespace ui::theme {

namespace {

// Every value that the stylesheet may name, under the name it has in the header.
QHash<QString, QString> tokens()
{
    const auto px = [](int value) { return QString::number(value) + QStringLiteral("px"); };
    QHash<QString, QString> table;
#define THEME_COLOUR(name) table.insert(QStringLiteral(#name), css(name))
#define THEME_PIXELS(name) table.insert(QStringLiteral(#name), px(name))
    THEME_COLOUR(primary);
    THEME_COLOUR(primaryPressed);
    THEME_COLOUR(primaryLight);
    THEME_COLOUR(primaryDeep);
    THEME_COLOUR(errorRed);
    THEME_COLOUR(errorRedPressed);
    THEME_COLOUR(successGreen);
    THEME_COLOUR(infoBlue);
    THEME_COLOUR(warningAmber);
    THEME_COLOUR(enabledGreen);
    THEME_COLOUR(surface);
    THEME_COLOUR(onPrimary);
    THEME_COLOUR(textPrimary);
    THEME_COLOUR(textSecondary);
    THEME_COLOUR(textMuted);
    THEME_COLOUR(textFaint);
    THEME_COLOUR(textUnset);
    THEME_COLOUR(outline);
    THEME_COLOUR(hover);
    THEME_COLOUR(pageTint);
    THEME_COLOUR(fieldFill);
    THEME_COLOUR(bandFill);
    THEME_COLOUR(chipFill);
    THEME_COLOUR(kindBadgeFill);
    THEME_COLOUR(securedFill);
    THEME_COLOUR(unverifiedFill);
    THEME_COLOUR(urgentTint);
    THEME_COLOUR(infoTint);
    THEME_COLOUR(scrollHandle);
    THEME_COLOUR(scrollHandleHover);
    THEME_COLOUR(onPrimaryHover);
    THEME_COLOUR(onPrimaryFocusFill);
    THEME_COLOUR(segmentHover);
    THEME_COLOUR(dashboardInk);
    THEME_COLOUR(codeDigitFill);
    THEME_COLOUR(codeDigitBorder);
    THEME_COLOUR(glassButton);
    THEME_COLOUR(glassButtonHover);
    THEME_COLOUR(glassButtonBorder);
    THEME_PIXELS(sheetRadius);
    THEME_PIXELS(panelRadius);
    THEME_PIXELS(cardRadius);
    THEME_PIXELS(fieldRadius);
    THEME_PIXELS(buttonRadius);
    THEME_PIXELS(buttonHeight);
    THEME_PIXELS(bodySize);
    THEME_PIXELS(titleSize);
    table.insert(QStringLiteral("dashboardFamily"), QString::fromLatin1(dashboardFamily));
#undef THEME_COLOUR
#undef THEME_PIXELS
    return table;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The sheet without its comments, each @token (a letter, then letters and digits) replaced by
// its value. Scanned by hand: it runs at every start, before the first frame, and a regular
// expression engine would be loaded and compiled for it alone.
QString filledIn(const QString& text)
{
    const QHash<QString, QString> values = tokens();
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = text.at(i);
        if (c == u'/' && i + 1 < size && text.at(i + 1) == u'*') {
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0) {
                out += QStringView(text).mid(i); // an unclosed comment stays, as it was
                break;
            }
            i = close + 2;
            continue;
        }
        if (c == u'@' && i + 1 < size && isAsciiLetter(text.at(i + 1))) {
            qsizetype end = i + 2;
            while (end < size &&
                   (isAsciiLetter(text.at(end)) || (text.at(end) >= u'0' && text.at(end) <= u'9')))
                ++end;
            const QString name = text.mid(i + 1, end - i - 1);
            const auto value = values.constFind(name);
            if (value == values.cend()) {
                diag::warning(QStringLiteral("Stylesheet: no theme value is called @") + name);
                out += QStringView(text).mid(i, end - i);
            } else {
                out += *value;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

void useTypeface()
{
    const QString family = QString::fromLatin1(dashboardFamily);
    if (QApplication::font().family() == family) return;
    if (!QFontDatabase::hasFamily(family))
        QFont::insertSubstitution(family, QString::fromLatin1(dashboardFallbackFamily));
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

QFont dashboardFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QString::fromLatin1(dashboardFamily));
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

const QString& styleSheet()
{
    static const QString sheet = [] {
        QFile file(QStringLiteral(":/assets/style.qss"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            diag::warning(
                QStringLiteral("Stylesheet: the compiled-in stylesheet could not be read"));
            return QString();
        }
        return filledIn(QString::fromUtf8(file.readAll()));
    }();
    return sheet;
}

void applyStyleSheet(QWidget* root)
{
    const QString& sheet = styleSheet();
    // Setting it again would make every widget beneath read its style anew.
    if (root->styleSheet() != sheet) root->setStyleSheet(sheet);
}

void setStyleProperty(QWidget* widget, const char* name, const QVariant& value)
{
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    // A dynamic property is read when the style polishes the widget, not when it changes;
    // a widget not yet polished reads it when it first is.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    // What follows from the style (a frame's width, the size hint) is worked out again.
    QEvent changed(QEvent::StyleChange);
    QCoreApplication::sendEvent(widget, &changed);
}

} // namespace ui::theme
