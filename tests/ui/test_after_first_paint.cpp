#include "ui/after_first_paint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Notes, in order, each paint of a widget in the window and each run of the work.
class Journal : public QObject
{
public:
    QStringList entries;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) entries << u"paint "_s + watched->objectName();
        return false;
    }
};

} // namespace

class TestAfterFirstPaint : public QObject
{
    Q_OBJECT

private slots:
    // Whichever widget of the window asks: the work waits for the window's first frame.
    void runsOnceTheWindowHasPainted_data()
    {
        QTest::addColumn<bool>("askedByAChild");
        QTest::newRow("the window") << false;
        QTest::newRow("a widget inside it") << true;
    }
    void runsOnceTheWindowHasPainted()
    {
        QFETCH(bool, askedByAChild);
        QWidget window;
        window.setObjectName(u"window"_s);
        window.resize(200, 100);
        auto* label = new QLabel(u"text"_s, &window);
        label->setObjectName(u"label"_s);
        (new QVBoxLayout(&window))->addWidget(label);
        Journal journal;
        window.installEventFilter(&journal);
        label->installEventFilter(&journal);

        int runs = 0;
        ui::afterFirstPaint(askedByAChild ? static_cast<QWidget*>(label) : &window, [&] {
            ++runs;
            journal.entries << u"work"_s;
        });
        // Not before the window is on screen, however long the loop runs meanwhile.
        QTest::qWait(100);
        QCOMPARE(runs, 0);

        window.show();
        QTRY_COMPARE(runs, 1);
        const qsizetype work = journal.entries.indexOf(u"work"_s);
        QVERIFY(journal.entries.indexOf(u"paint window"_s) >= 0);
        QVERIFY(journal.entries.indexOf(u"paint window"_s) < work);
        QVERIFY(journal.entries.indexOf(u"paint label"_s) < work);

        // Once only: later frames run nothing more.
        label->setText(u"other text"_s);
        window.repaint();
        QTest::qWait(50);
        QCOMPARE(runs, 1);
    }

    // A paint in another window is not this window's frame.
    void anotherWindowsPaintDoesNotCount()
    {
        QWidget mine;
        QWidget other;
        other.resize(100, 100);
        int runs = 0;
        ui::afterFirstPaint(
            &mine, [&] { ++runs; }, 10s);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.repaint();
        QTest::qWait(50);
        QCOMPARE(runs, 0);
    }

    // A window the desktop never shows still gets its work done, at the latest moment.
    void runsAtTheLatestWithoutAPaint()
    {
        QWidget window;
        int runs = 0;
        QElapsedTimer clock;
        clock.start();
        ui::afterFirstPaint(
            &window, [&] { ++runs; }, 150ms);
        QTest::qWait(50);
        QCOMPARE(runs, 0);
        QTRY_COMPARE(runs, 1);
        QVERIFY(clock.elapsed() >= 150);
        QTest::qWait(200);
        QCOMPARE(runs, 1);
    }

    // Work for a widget that has gone runs no more.
    void nothingRunsForAWidgetThatIsGone()
    {
        auto window = std::make_unique<QWidget>();
        int runs = 0;
        ui::afterFirstPaint(
            window.get(), [&] { ++runs; }, 50ms);
        window.reset();
        QTest::qWait(150);
        QCOMPARE(runs, 0);
    }

    // The work may close the window that asked for it.
    void workMayDeleteTheWidget()
    {
        QPointer<QWidget> window = new QWidget;
        int runs = 0;
        ui::afterFirstPaint(window, [&] {
            ++runs;
            delete window.data();
        });
        window->show();
        QTRY_VERIFY(!window);
        QCOMPARE(runs, 1);
    }
};

QTEST_MAIN(TestAfterFirstPaint)
#include "test_after_first_paint.moc"
