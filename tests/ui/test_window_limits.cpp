/*
 * Checks that a widget window is held between a minimum and a maximum size. Both tests show a
 * window through showLimited and keep the limits object it returns while they check: one resizes
 * the window afterwards, the other starts it too small. The window is declared before the limits,
 * so it outlives them.
 */
#include "ui/widget_window_limits.h"

#include <QTest>
#include <QWidget>

#include <memory>

using namespace platform;
using ui::WidgetWindowLimits;

namespace {

// Shows the window at size and then holds it within the limits that the application sets.
std::unique_ptr<WidgetWindowLimits> showLimited(QWidget& window, QSize size)
{
    // Sized before the limits exist, so a window can start outside them.
    window.resize(size);
    window.show();
    auto limits = std::make_unique<WidgetWindowLimits>(&window);
    limits->setMinimumSize(QSize(1354, 740));
    limits->setMaximumSize(QSize(1524, 908));
    return limits;
}

} // namespace

class TestWindowLimits : public QObject
{
    Q_OBJECT

private slots:
    void resizeStaysWithinLimits_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("too small") << QSize(800, 600) << QSize(1354, 740);
        // Width and height are clamped separately: one pixel too narrow, 1353 becomes 1354 and the
        // height stays 800.
        QTest::newRow("too narrow") << QSize(1353, 800) << QSize(1354, 800);
        QTest::newRow("too low") << QSize(1400, 739) << QSize(1400, 740);
        QTest::newRow("within") << QSize(1400, 800) << QSize(1400, 800);
        QTest::newRow("minimum") << QSize(1354, 740) << QSize(1354, 740);
        QTest::newRow("maximum") << QSize(1524, 908) << QSize(1524, 908);
        QTest::newRow("too wide") << QSize(1525, 800) << QSize(1524, 800);
        QTest::newRow("too large") << QSize(2000, 1200) << QSize(1524, 908);
    }
    void resizeStaysWithinLimits()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        QWidget window;
        const auto limits = showLimited(window, QSize(1400, 800));

        window.resize(requested);
        QCOMPARE(window.size(), expected);
        QCOMPARE(window.minimumSize(), QSize(1354, 740));
        QCOMPARE(window.maximumSize(), QSize(1524, 908));
    }

    void limitsPullAnOutsizedWindowIn()
    {
        QWidget window;
        // Below both minimums, so setting the limits must itself enlarge the window, with no
        // further resize.
        const auto limits = showLimited(window, QSize(1000, 600));
        QCOMPARE(window.size(), QSize(1354, 740));
    }
};

QTEST_MAIN(TestWindowLimits)
#include "test_window_limits.moc"
