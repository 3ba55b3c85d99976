// The clocks and random sources: the hand-driven ones that other tests rely on,
// and the real ones.

#include "manual_clock.h"
#include "platform/system_clock.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void manualClockStartsWhereToldAndAdvances()
    {
        const QDateTime start(QDate(2026, 3, 1), QTime(7, 4, 30));
        ManualClock clock(start);
        QCOMPARE(clock.now(), start);
        clock.advance(90s);
        QCOMPARE(clock.now(), start.addSecs(90));
        clock.setNow(start.addDays(1));
        QCOMPARE(clock.now(), start.addDays(1));
    }

    // Within a tick, now() reads the moment the tick was due and not the end of the advance, as
    // the recorded times show.
    void ticksFireInTimeOrderAsOftenAsTheyFit()
    {
        const QDateTime start(QDate(2026, 3, 1), QTime(7, 0));
        ManualClock clock(start);
        QStringList fired;
        auto a = clock.every(60s, [&] { fired << "a@" + clock.now().toString("HH:mm:ss"); });
        auto b = clock.every(25s, [&] { fired << "b@" + clock.now().toString("HH:mm:ss"); });
        clock.advance(59s);
        QCOMPARE(fired, QStringList({"b@07:00:25", "b@07:00:50"}));
        fired.clear();
        // From 59 s to 120 s, a is due at 60 and 120 and b at 75 and 100. The next b, at 125, lies
        // beyond the end, while a tick due exactly at the end still fires.
        clock.advance(61s); // to 07:02:00
        QCOMPARE(fired, QStringList({"a@07:01:00", "b@07:01:15", "b@07:01:40", "a@07:02:00"}));
        QCOMPARE(clock.now(), start.addSecs(120));
    }

    // At 30 s only third is due. At 60 s all three are, and third comes last although it ticked in
    // between: the order in which the timers were created decides.
    void timersDueTogetherFireInArmingOrder()
    {
        ManualClock clock;
        QStringList fired;
        auto first = clock.every(60s, [&] { fired << "first"; });
        auto second = clock.every(60s, [&] { fired << "second"; });
        auto third = clock.every(30s, [&] { fired << "third"; });
        clock.advance(60s);
        QCOMPARE(fired, QStringList({"third", "first", "second", "third"}));
    }

    void nothingFiresOnArmingOrOnSetNow()
    {
        ManualClock clock;
        int ticks = 0;
        auto timer = clock.every(60s, [&] { ++ticks; });
        // Jumping an hour ahead neither fires the timer nor uses up its period. The full 60 s must
        // still pass by advance, so 59999 ms is one short.
        clock.setNow(clock.now().addSecs(3600));
        clock.advance(59999ms);
        QCOMPARE(ticks, 0);
        clock.advance(1ms);
        QCOMPARE(ticks, 1);
    }

    void destroyingTheHandleCancels()
    {
        ManualClock clock;
        int ticks = 0;
        auto timer = clock.every(10s, [&] { ++ticks; });
        QCOMPARE(clock.activeTimers(), 1);
        // 25 s holds two full periods, at 10 and 20 s.
        clock.advance(25s);
        QCOMPARE(ticks, 2);
        timer.reset();
        QCOMPARE(clock.activeTimers(), 0);
        clock.advance(60s);
        QCOMPARE(ticks, 2);
    }

    void ticksMayCancelAndArmTimers()
    {
        ManualClock clock;
        QStringList fired;
        // The handles are declared before the timers are made, because the callbacks reset or fill
        // them while the clock is in the middle of advancing.
        std::unique_ptr<RepeatingTimer> self;
        std::unique_ptr<RepeatingTimer> victim;
        std::unique_ptr<RepeatingTimer> child;
        self = clock.every(10s, [&] {
            fired << "self";
            self.reset(); // cancels itself from inside its own tick
        });
        victim = clock.every(10s, [&] { fired << "victim"; });
        auto killer = clock.every(5s, [&] {
            fired << "killer";
            victim.reset();
            // The guard arms the child only on the first tick at 5 s; without it, the tick at 10 s
            // would replace the timer and the child's tick at 11 s would be lost.
            if (!child) child = clock.every(3s, [&] { fired << "child"; });
        });
        clock.advance(12s);
        // 5s killer (cancels victim, arms child due at 8s), 8s child, 10s self, 10s killer,
        // 11s child.
        QCOMPARE(fired, QStringList({"killer", "child", "self", "killer", "child"}));
        // The killer and the child are left; self and victim have been cancelled.
        QCOMPARE(clock.activeTimers(), 2);
    }

    void handlesMayOutliveTheClock()
    {
        auto clock = std::make_unique<ManualClock>();
        auto timer = clock->every(1s, [] {});
        clock.reset();
        timer.reset(); // must not reach into the destroyed clock
        QVERIFY(!timer);
    }

    // The seventh draw starts the third round of the three values. bounds() keeps the bound of
    // each call, here seven times 10.
    void sequenceRandomCycles()
    {
        SequenceRandom random({3, 1, 4});
        QList<int> drawn;
        for (int i = 0; i < 7; ++i)
            drawn << random.bounded(10);
        QCOMPARE(drawn, QList<int>({3, 1, 4, 3, 1, 4, 3}));
        QCOMPARE(random.bounds(), QList<int>(7, 10));
    }

    // Values outside the range wrap into it: 23 gives 3, and -1 gives 9, where the plain C++
    // remainder would be -1. A bound of 0 gives 0 instead of a division by zero.
    void sequenceRandomKeepsTheBound_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("expected");
        QTest::newRow("inside") << 7 << 10 << 7;
        QTest::newRow("at bound") << 10 << 10 << 0;
        QTest::newRow("above") << 23 << 10 << 3;
        QTest::newRow("negative") << -1 << 10 << 9;
        QTest::newRow("no bound") << 5 << 0 << 0;
    }
    void sequenceRandomKeepsTheBound()
    {
        QFETCH(int, value);
        QFETCH(int, bound);
        QFETCH(int, expected);
        SequenceRandom random({value});
        QCOMPARE(random.bounded(bound), expected);
        // With no values to cycle through, the draw is 0.
        SequenceRandom empty({});
        QCOMPARE(empty.bounded(10), 0);
    }

    void nowFollowsTheRegisteredClockElseTheSystem()
    {
        const QDateTime fixed(QDate(2024, 5, 6), QTime(7, 8, 9, 123));
        services().provide<Clock>(std::make_shared<ManualClock>(fixed));
        QCOMPARE(platform::now(), fixed);
        services().clear();
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime read = platform::now();
        // The time cannot be known exactly, so it is held between a reading taken before and one
        // taken after, with a millisecond of tolerance at the lower end.
        QVERIFY(read >= before.addMSecs(-1));
        QVERIFY(read <= QDateTime::currentDateTime());
        QCOMPARE(read.timeSpec(), Qt::LocalTime);
    }

    void systemClockTicksUntilCancelled()
    {
        SystemClock clock;
        QVERIFY(qAbs(clock.now().msecsTo(QDateTime::currentDateTime())) < 1000);
        int ticks = 0;
        auto timer = clock.every(20ms, [&] { ++ticks; });
        QElapsedTimer elapsed;
        elapsed.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        // Three periods of 20 ms make 60 ms; 5 ms are allowed for timer rounding.
        QVERIFY(elapsed.elapsed() >= 55); // no tick before its period
        timer.reset();
        const int atCancel = ticks;
        // Five periods go by with the event loop running, so a timer that was still alive would
        // have raised the count.
        QTest::qWait(100);
        QCOMPARE(ticks, atCancel);
    }

    // The callback destroys the handle of the timer that is calling it. The wait afterwards covers
    // six periods, enough for a second tick to show.
    void systemClockTimerMayCancelItselfInItsTick()
    {
        SystemClock clock;
        int ticks = 0;
        std::unique_ptr<RepeatingTimer> timer;
        timer = clock.every(10ms, [&] {
            ++ticks;
            timer.reset();
        });
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 5000);
        QTest::qWait(60);
        QCOMPARE(ticks, 1);
    }

    void systemRandomStaysInBounds()
    {
        SystemRandom random;
        QSet<int> seen;
        for (int i = 0; i < 500; ++i) {
            const int value = random.bounded(10);
            QVERIFY(value >= 0 && value < 10);
            seen.insert(value);
        }
        // 500 draws from ten values practically always meet more than five of them; a source stuck
        // on a few values fails here.
        QVERIFY(seen.size() > 5);
        QCOMPARE(random.bounded(1), 0);
        // A bound of 0 leaves no valid value, and the answer is 0, the same as SequenceRandom
        // gives.
        QCOMPARE(random.bounded(0), 0);
    }
};

// The real clock's ticks need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestClock)
#include "test_clock.moc"
