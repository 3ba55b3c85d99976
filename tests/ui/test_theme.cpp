// The one stylesheet: filled in from the theme, carried by the outermost navigation stack,
// and choosing a control's look by its properties.

#include "ui/accessibility.h"
#include "ui/navigation_stack.h"
#include "ui/picture_background.h"
#include "ui/theme.h"
#include "widget_driving.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The colour a widget draws now at a point: left of its middle, clear of any text.
QColor fillOf(QWidget* widget)
{
    const QImage drawn = widget->grab().toImage();
    return drawn.pixelColor(
        (QPointF(8, widget->height() / 2) * drawn.devicePixelRatio()).toPoint());
}

// A picture of three bands across its longer side: red, green, blue.
QImage banded(QSize size, bool across)
{
    QImage picture(size, QImage::Format_ARGB32);
    QPainter painter(&picture);
    const QColor bands[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const QRect band =
            across ? QRect(size.width() * i / 3, 0, size.width() / 3 + 1, size.height())
                   : QRect(0, size.height() * i / 3, size.width(), size.height() / 3 + 1);
        painter.fillRect(band, bands[i]);
    }
    return picture;
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void everyTokenIsFilledInFromTheTheme();
    void theOutermostStackCarriesTheSheet();
    void backgroundCoversWithTheMiddleOfThePicture_data();
    void backgroundCoversWithTheMiddleOfThePicture();
    void buttonKindsTakeTheirColours_data();
    void buttonKindsTakeTheirColours();
    void aChangedPropertyChangesTheLook();
    void aFrameFollowsItsBorder();
    void backgroundMadeAheadIsTheSamePicture();
    void backgroundIsMadeAtTheDevicePixelRatio_data();
    void backgroundIsMadeAtTheDevicePixelRatio();
};

void TestTheme::everyTokenIsFilledInFromTheTheme()
{
    QFile file(u":/assets/style.qss"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    QVERIFY(written.contains(u"@primary;"_s));

    const QString& sheet = ui::theme::styleSheet();
    QVERIFY(!sheet.isEmpty());
    const QRegularExpression token(u"@[A-Za-z]"_s);
    const QRegularExpressionMatch left = token.match(sheet);
    QVERIFY2(!left.hasMatch(), qPrintable(sheet.mid(left.capturedStart(), 40)));
    // No colour is written in the sheet itself: each one is a theme value in its place.
    QVERIFY(!written.contains(QRegularExpression(u"#[0-9A-Fa-f]{3,8}\\b"_s)));
    QVERIFY(!written.contains(QRegularExpression(u"rgba?\\("_s)));
    QVERIFY(sheet.contains(u"background: "_s + ui::theme::css(ui::theme::primary) + u';'));
    QVERIFY(
        sheet.contains(u"border-radius: "_s + QString::number(ui::theme::buttonRadius) + u"px;"_s));
}

void TestTheme::theOutermostStackCarriesTheSheet()
{
    ui::NavigationStack stack;
    auto* page = new QWidget;
    auto* nested = new ui::NavigationStack(page); // as a root pushed on the stack has one
    stack.push(page);
    QVERIFY(stack.styleSheet().isEmpty()); // put on when first styled, not before
    stack.ensurePolished();
    QCOMPARE(stack.styleSheet(), ui::theme::styleSheet());
    // The nested stack is styled through it and takes no sheet of its own; nor does the
    // application.
    QVERIFY(nested->testAttribute(Qt::WA_WState_Polished));
    QVERIFY(nested->styleSheet().isEmpty());
    QVERIFY(qApp->styleSheet().isEmpty());
}

void TestTheme::buttonKindsTakeTheirColours_data()
{
    QTest::addColumn<ui::ButtonKind>("kind");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("primary") << ui::ButtonKind::Primary << ui::theme::primary;
    QTest::newRow("destructive") << ui::ButtonKind::Destructive << ui::theme::errorRed;
}

void TestTheme::buttonKindsTakeTheirColours()
{
    QFETCH(ui::ButtonKind, kind);
    QFETCH(QColor, fill);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    auto* page = new QWidget;
    auto* button = ui::textButton(u"Go"_s, kind, page);
    button->resize(120, 44);
    stack->push(page);
    QTRY_VERIFY(button->isVisible());
    QCOMPARE(fillOf(button).rgb(), fill.rgb());
}

void TestTheme::aChangedPropertyChangesTheLook()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    auto* page = new QWidget;
    auto* chip = new QPushButton(page);
    chip->setProperty("chip", true);
    chip->resize(90, 38);
    stack->push(page);
    QTRY_VERIFY(chip->isVisible());
    QCOMPARE(fillOf(chip).rgb(), ui::theme::chipFill.rgb());

    ui::theme::setStyleProperty(chip, "selected", true);
    QCOMPARE(fillOf(chip).rgb(), ui::theme::primary.rgb());
    ui::theme::setStyleProperty(chip, "selected", false);
    QCOMPARE(fillOf(chip).rgb(), ui::theme::chipFill.rgb());
}

void TestTheme::aFrameFollowsItsBorder()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    auto* page = new QWidget;
    auto* box = new QFrame(page);
    box->setObjectName(u"inputBox"_s);
    box->resize(200, 52);
    stack->push(page);
    QTRY_VERIFY(box->isVisible());
    const QRect inside = box->contentsRect();
    // An error doubles the border: what the box holds moves in by the difference.
    ui::theme::setStyleProperty(box, "error", true);
    QCOMPARE(box->contentsRect(), inside.adjusted(1, 1, -1, -1));
    ui::theme::setStyleProperty(box, "error", false);
    QCOMPARE(box->contentsRect(), inside);
}

void TestTheme::backgroundIsMadeAtTheDevicePixelRatio_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("ordinary") << 1.0;
    QTest::newRow("HiDPI") << 2.0;
    QTest::newRow("fractional") << 1.5;
}

void TestTheme::backgroundIsMadeAtTheDevicePixelRatio()
{
    QFETCH(qreal, ratio);
    ui::PictureBackground background(u":/assets/images/sky_bg.jpeg"_s);
    const QPixmap& made = background.pixmap(QSize(400, 300), ratio);
    QCOMPARE(made.size(), (QSizeF(400, 300) * ratio).toSize());
    QCOMPARE(made.devicePixelRatio(), ratio);
    QCOMPARE(made.deviceIndependentSize(), QSizeF(400, 300));
    // Asked again for the same size, it is the same picture, not a new one.
    const qint64 key = made.cacheKey();
    QCOMPARE(background.pixmap(QSize(400, 300), ratio).cacheKey(), key);
    QVERIFY(background.pixmap(QSize(401, 300), ratio).cacheKey() != key);
}

// Whatever the proportions of picture and page, the page shows the picture's middle at the
// page's size, in every format, with the veil over it and the fallback under what is clear.
void TestTheme::backgroundCoversWithTheMiddleOfThePicture_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("wide picture, narrower page")
        << QSize(900, 300) << QByteArray("jpg") << QSize(100, 160) << 1.0;
    QTest::newRow("wide picture, wider page")
        << QSize(900, 300) << QByteArray("jpg") << QSize(600, 100) << 1.0;
    QTest::newRow("tall picture, wide page")
        << QSize(200, 600) << QByteArray("png") << QSize(300, 90) << 1.0;
    QTest::newRow("small picture, large HiDPI page")
        << QSize(90, 30) << QByteArray("png") << QSize(100, 200) << 2.0;
    QTest::newRow("picture that is one band wide")
        << QSize(300, 300) << QByteArray("jpg") << QSize(40, 400) << 1.5;
}

void TestTheme::backgroundCoversWithTheMiddleOfThePicture()
{
    QFETCH(QSize, picture);
    QFETCH(QByteArray, format);
    QFETCH(QSize, area);
    QFETCH(qreal, ratio);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"picture."_s + QString::fromLatin1(format));
    const bool across = picture.width() >= picture.height();
    QVERIFY(banded(picture, across).save(file, format.constData(), 95));

    ui::PictureBackground plain(file);
    const QImage made = plain.pixmap(area, ratio).toImage();
    const QSize pixels = (QSizeF(area) * ratio).toSize();
    QCOMPARE(made.size(), pixels);
    // The middle band fills the middle; the outer bands show only where the page's
    // proportions leave room for them, never as far as its middle.
    QVERIFY(near(made.pixelColor(pixels.width() / 2, pixels.height() / 2), Qt::green));
    const double pictureRatio = double(picture.width()) / picture.height();
    const double areaRatio = double(area.width()) / area.height();
    const bool cutAcross = across ? areaRatio < pictureRatio : areaRatio > pictureRatio;
    // Cut across the bands, the page shows less than the middle third: green throughout.
    // Cut along them, it shows all three, the first and last at its edges.
    const QPoint corners[] = {{1, 1}, {pixels.width() - 2, pixels.height() - 2}};
    const QColor edges[] = {cutAcross ? QColor(Qt::green) : QColor(Qt::red),
                            cutAcross ? QColor(Qt::green) : QColor(Qt::blue)};
    for (int i = 0; i < 2; ++i)
        QVERIFY2(near(made.pixelColor(corners[i]), edges[i]),
                 qPrintable(made.pixelColor(corners[i]).name()));

    // A veil lies over it all.
    ui::PictureBackground veiled(file, QColor(0, 0, 0, 128));
    const QColor dimmed =
        veiled.pixmap(area, ratio).toImage().pixelColor(pixels.width() / 2, pixels.height() / 2);
    QVERIFY2(near(dimmed, QColor(0, 128, 0)), qPrintable(dimmed.name()));

    // A picture with clear parts shows the fallback through them; one that cannot be read
    // leaves the fallback alone.
    QImage clear(picture, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const QString clearFile = dir.filePath(u"clear.png"_s);
    QVERIFY(clear.save(clearFile));
    for (const QString& source : {clearFile, dir.filePath(u"missing.png"_s)}) {
        ui::PictureBackground under(source, QColor(), QColor(Qt::magenta));
        const QImage shown = under.pixmap(area, ratio).toImage();
        QCOMPARE(shown.size(), pixels);
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::magenta));
        QCOMPARE(shown.pixelColor(pixels.width() - 1, pixels.height() - 1), QColor(Qt::magenta));
    }
}

// A picture made ahead on a worker is the one a paint would have made; made ahead for another
// size, it is let go and the paint makes the right one.
void TestTheme::backgroundMadeAheadIsTheSamePicture()
{
    const QString resource = u":/assets/images/login-logo.jpeg"_s;
    const QColor veil(10, 20, 30, 90);
    ui::PictureBackground direct(resource, veil);
    const QImage expected = direct.pixmap(QSize(333, 410), 1.5).toImage();

    ui::PictureBackground ahead(resource, veil);
    ahead.prepare(QSize(333, 410), 1.5);
    ahead.prepare(QSize(333, 410), 1.5); // asked twice: still one picture
    QCOMPARE(ahead.pixmap(QSize(333, 410), 1.5).toImage(), expected);

    ui::PictureBackground moved(resource, veil);
    moved.prepare(QSize(200, 200), 1.0);
    const QPixmap made = moved.pixmap(QSize(333, 410), 1.5);
    QCOMPARE(made.devicePixelRatio(), 1.5);
    QCOMPARE(made.toImage(), expected);
    // Already made: preparing the same size again starts nothing and changes nothing.
    moved.prepare(QSize(333, 410), 1.5);
    QCOMPARE(moved.pixmap(QSize(333, 410), 1.5).cacheKey(), made.cacheKey());
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
