/*
 * Feeds made-up wheel turns and mouse drags to a pull-to-refresh gesture on a scroll area and
 * counts how often it asks for a refresh. Each row of a test builds its own Area, so no
 * half-finished turn or drag carries over. Wheel events go to the viewport and mouse events to the
 * page, and a signal spy collects the requests. Drags are counted before and after the release,
 * which tells the two firing modes apart.
 */
#include "ui/pull_to_refresh.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <chrono>
#include <memory>

using Fires = ui::PullToRefresh::DragFires;
using namespace std::chrono_literals;

namespace {

// A shown scroll area with a tall page, and the gesture on it.
struct Area
{
    std::unique_ptr<QScrollArea> area = std::make_unique<QScrollArea>();
    ui::PullToRefresh* pull = nullptr;
    std::unique_ptr<QSignalSpy> asked;

    explicit Area(ui::PullToRefresh::Options options)
    {
        auto* page = new QWidget;
        page->setMinimumHeight(2000);
        area->setWidget(page);
        // Without its minimum height the page would be fitted to the viewport here; 2000 pixels in
        // an area of 300 leave room to scroll to 200.
        area->setWidgetResizable(true);
        area->resize(300, 300);
        area->show();
        pull = new ui::PullToRefresh(area.get(), options);
        asked = std::make_unique<QSignalSpy>(pull, &ui::PullToRefresh::refreshRequested);
    }

    QWidget* viewport() const { return area->viewport(); }
    QWidget* page() const { return area->widget(); }

    // Angles are in eighths of a degree: 120 is one notch of a common mouse, and a positive value
    // turns up, towards the top.
    void wheel(int angle, QPoint pixels = {})
    {
        const QPointF at(40, 40);
        QWheelEvent event(at, viewport()->mapToGlobal(at), pixels, QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &event);
    }

    // A left-button drag over the page from y to each of the later positions, released at
    // the last; returns how often a refresh was asked before the release.
    int drag(int fromY, const QList<int>& through)
    {
        QTest::mousePress(page(), Qt::LeftButton, {}, QPoint(50, fromY));
        int last = fromY;
        for (int y : through) {
            const QPoint to(50, y);
            QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(page()->mapToGlobal(to)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(page(), &move);
            last = y;
        }
        // The spy is never emptied, so this is the drag's own count only for the first drag on an
        // Area.
        const int beforeRelease = int(asked->size());
        QTest::mouseRelease(page(), Qt::LeftButton, {}, QPoint(50, last));
        return beforeRelease;
    }
};

} // namespace

class TestPullToRefresh : public QObject
{
    Q_OBJECT

private slots:
    void wheelPastTheTop_data()
    {
        QTest::addColumn<QList<int>>("turns");
        QTest::addColumn<int>("asked");
        // A request takes 240: two turns of 120 or four of 60. Four turns of 120 ask twice, so
        // counting begins again after a request.
        QTest::newRow("two notches up") << QList<int>{120, 120} << 1;
        QTest::newRow("one notch up") << QList<int>{120} << 0;
        QTest::newRow("four notches: twice") << QList<int>{120, 120, 120, 120} << 2;
        QTest::newRow("a turn down starts over") << QList<int>{120, -120, 120} << 0;
        QTest::newRow("fine steps add up") << QList<int>{60, 60, 60, 60} << 1;
    }
    void wheelPastTheTop()
    {
        QFETCH(QList<int>, turns);
        Area area({});
        for (int angle : turns)
            area.wheel(angle);
        QTEST(int(area.asked->size()), "asked");
    }

    void wheelBelowTheTopDoesNothing()
    {
        Area area({});
        area.area->verticalScrollBar()->setValue(200);
        area.wheel(120);
        area.wheel(120);
        QCOMPARE(area.asked->size(), 0);
    }

    void pixelOnlyWheelCountsTwice()
    {
        Area area({});
        // With no angle, 60 pixels weigh as much as 120 of angle, so two such turns reach 240.
        area.wheel(0, QPoint(0, 60));
        area.wheel(0, QPoint(0, 60));
        QCOMPARE(area.asked->size(), 1);
    }

    void aPauseStartsOver()
    {
        Area area({.wheelWindow = 50ms});
        area.wheel(120);
        QTest::qWait(120);
        area.wheel(120);
        QCOMPARE(area.asked->size(), 0);
        // The late turn was not lost but began a new count: this one follows it within the 50 ms
        // and completes the pair.
        area.wheel(120);
        QCOMPARE(area.asked->size(), 1);
    }

    void dragDown_data()
    {
        QTest::addColumn<Fires>("fires");
        QTest::addColumn<int>("startScroll");
        QTest::addColumn<QList<int>>("through");
        QTest::addColumn<int>("beforeRelease");
        QTest::addColumn<int>("asked");
        const Fires now = Fires::WhenFarEnough;
        const Fires onRelease = Fires::OnRelease;
        // The positions are heights in the viewport, with the press at 20 and 90 pixels needed, so
        // the line is at 110: 100 falls short and 120 is enough. Going on to 200, twice the
        // distance, still asks once.
        QTest::newRow("at once: far enough") << now << 0 << QList<int>{40, 120, 200} << 1 << 1;
        QTest::newRow("at once: short") << now << 0 << QList<int>{40, 100} << 0 << 0;
        QTest::newRow("at once: even when brought back")
            << now << 0 << QList<int>{140, 20} << 1 << 1;
        QTest::newRow("on release: far enough") << onRelease << 0 << QList<int>{40, 120} << 0 << 1;
        QTest::newRow("on release: brought back")
            << onRelease << 0 << QList<int>{140, 60} << 0 << 0;
        QTest::newRow("on release: short") << onRelease << 0 << QList<int>{40, 100} << 0 << 0;
        QTest::newRow("below the top") << now << 200 << QList<int>{260, 400} << 0 << 0;
    }
    void dragDown()
    {
        QFETCH(Fires, fires);
        QFETCH(int, startScroll);
        QFETCH(QList<int>, through);
        Area area({.dragDistance = 90, .dragFires = fires});
        area.area->verticalScrollBar()->setValue(startScroll);
        // Page coordinates: the press is 20 pixels below the viewport's top.
        const int from = startScroll + 20;
        QList<int> moved;
        // The 20 cancels out, giving startScroll + y: with a scroll of 200, 260 becomes 460 on the
        // page, 240 below the press at 220.
        for (int y : through)
            moved << from + y - 20;
        QTEST(area.drag(from, moved), "beforeRelease");
        QTEST(int(area.asked->size()), "asked");
    }

    void otherButtonsDoNotPull()
    {
        Area area({.dragFires = Fires::WhenFarEnough});
        // Area::drag holds the left button, so this drag is spelled out. The count is read after
        // the release, so a request at either step would show.
        QTest::mousePress(area.page(), Qt::RightButton, {}, QPoint(50, 20));
        const QPoint to(50, 200);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(area.page()->mapToGlobal(to)),
                         Qt::NoButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(area.page(), &move);
        QTest::mouseRelease(area.page(), Qt::RightButton, {}, to);
        QCOMPARE(area.asked->size(), 0);
    }
};

QTEST_MAIN(TestPullToRefresh)
#include "test_pull_to_refresh.moc"
