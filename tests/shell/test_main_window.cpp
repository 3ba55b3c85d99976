// The host window and the system's quit signals: every way of closing leads to
// one request to quit, and installing the content keeps the window's frame.

#include "main_window.h"
#include "quit_signals.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// Checks that MainWindow and QuitSignals only announce a wish to quit through quitRequested and do
// not end anything themselves. Each quit test attaches a QSignalSpy before it triggers the close,
// the shortcut or the process signal, then counts what arrived. The tests share no state.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void closingTheWindowAsksToQuitAndKeepsItOpen()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy quit(&window, &MainWindow::quitRequested);
        QVERIFY(!window.close()); // refused: the application decides when to go
        QCOMPARE(quit.size(), 1);
        QVERIFY(window.isVisible());
    }

    void ctrlQAsksToQuit()
    {
        MainWindow window;
        window.show();
        // Key shortcuts work only in the active window, so the key press has to wait for
        // activation.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy quit(&window, &MainWindow::quitRequested);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 1);
    }

    void installingContentKeepsTheFrame()
    {
        MainWindow window;
        window.setGeometry(40, 50, 1400, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect before = window.geometry();
        // Created without a parent and never deleted here: installContent() makes the window its
        // parent, and the window then deletes it.
        auto* content = new QLabel(QStringLiteral("content"));
        content->setMinimumSize(200, 100);
        window.installContent(content);
        QCOMPARE(window.geometry(), before);
        QCOMPARE(content->parentWidget(), &window);
    }

    void terminationSignalsAskToQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void terminationSignalsAskToQuit()
    {
        QFETCH(int, signal);
        QuitSignals signals_;
        QSignalSpy quit(&signals_, &QuitSignals::quitRequested);
        // QuitSignals must already exist here, because the default action of either signal would
        // end the test process.
        std::raise(signal);
        QTRY_COMPARE(quit.size(), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
