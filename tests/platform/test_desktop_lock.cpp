// The desktop's lock heard over D-Bus: a stand-in login manager and a stand-in screen saver
// on a private session bus (dbus_session.sh), which also stands in for the system bus.

#include "platform/desktop_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace platform;

namespace {

const QString loginName = QStringLiteral("org.freedesktop.login1");
const QString ourSession = QStringLiteral("/org/freedesktop/login1/session/_7");
const QString saverName = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

// Answers which session a process belongs to: ours, for our own process only.
class LoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Holds each pid that was asked about, so that loginManager() can check that one question
    // came, for this very process.
    QList<uint> asked;

public slots:
    // The slot is called by its name and argument type over the bus; renaming it or changing uint
    // would leave the watcher's call without an answer.
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        // The answer does not depend on the pid; whether the right one was asked shows in this
        // list.
        asked.append(pid);
        return QDBusObjectPath(ourSession);
    }
};

class TestDesktopLock : public QObject
{
    Q_OBJECT

private:
    // Begins unconnected; initTestCase() puts the real connection here once the script's
    // environment has been checked.
    QDBusConnection m_services{QString()};
    LoginManager m_login;

    // Sends a signal from the services' side. True means only that the connection took the
    // message, not that a watcher heard it, so the tests go on to wait for the effect.
    bool send(const QString& path, const QString& interface, const QString& name,
              const QVariantList& arguments = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        return m_services.send(signal);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TARVIK_TEST_SCRATCH"), "run through dbus_session.sh");
        // The services speak on a connection of their own, so that every signal crosses the bus.
        m_services =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("services"));
        QVERIFY(m_services.isConnected());
        // The object is there before the name is claimed, so whoever sees the name appear also
        // finds something that answers.
        QVERIFY(m_services.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_login,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(m_services.registerService(loginName));
        QVERIFY(m_services.registerService(saverName));
    }

    void screenSaver_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("locks");
        QTest::newRow("started") << "/org/freedesktop/ScreenSaver" << true << 1;
        QTest::newRow("started, on the short path") << "/ScreenSaver" << true << 1;
        QTest::newRow("stopped") << "/org/freedesktop/ScreenSaver" << false << 0;
    }
    void screenSaver()
    {
        QFETCH(QString, path);
        QFETCH(bool, active);
        QFETCH(int, locks);
        // The unconnected first argument takes the login manager's side out of play, which leaves
        // the screen saver as the one source of locks.
        DBusDesktopLock watch(QDBusConnection(QString()), QDBusConnection::sessionBus());
        QSignalSpy locked(&watch, &DesktopLock::locked);
        QTest::qWait(100); // the match rule reaches the bus
        QVERIFY(send(path, saverName, QStringLiteral("ActiveChanged"), {active}));
        // A lock can be waited for, but its absence cannot: rows that expect none let 300 ms pass
        // and then check that the count is still 0.
        if (locks > 0)
            QTRY_COMPARE(locked.size(), locks);
        else
            QTest::qWait(300);
        QCOMPARE(locked.size(), locks);
    }

    void loginManager_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("locks");
        QTest::newRow("our session locks") << ourSession << "Lock" << 1;
        QTest::newRow("another session locks") << "/org/freedesktop/login1/session/_8"
                                               << "Lock" << 0;
        QTest::newRow("our session unlocks") << ourSession << "Unlock" << 0;
    }
    void loginManager()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(int, locks);
        m_login.asked.clear();
        // The private bus stands in for the system bus, on a connection of the watcher's own.
        const QDBusConnection system =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("system"));
        DBusDesktopLock watch(system, QDBusConnection(QString()));
        QSignalSpy resolved(&watch, &DBusDesktopLock::loginSessionResolved);
        QSignalSpy locked(&watch, &DesktopLock::locked);
        // Whether a Lock signal is ours can be judged only once the session path is known, so
        // nothing is sent before that answer.
        QTRY_COMPARE(resolved.size(), 1);
        QCOMPARE(resolved.first().first().toString(), ourSession);
        QCOMPARE(m_login.asked, QList<uint>{uint(::getpid())});
        QTest::qWait(100);
        QVERIFY(send(path, QStringLiteral("org.freedesktop.login1.Session"), name));
        if (locks > 0)
            QTRY_COMPARE(locked.size(), locks);
        else
            QTest::qWait(300);
        QCOMPARE(locked.size(), locks);
        // Gives up the connection's name, so that the next row opens a new connection under it
        // instead of being handed this one.
        QDBusConnection::disconnectFromBus(QStringLiteral("system"));
    }

    // Without a login manager, the screen saver is still heard.
    void noLoginManager()
    {
        QVERIFY(m_services.unregisterService(loginName));
        const QDBusConnection system =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("system2"));
        DBusDesktopLock watch(system, QDBusConnection::sessionBus());
        QSignalSpy resolved(&watch, &DBusDesktopLock::loginSessionResolved);
        QSignalSpy locked(&watch, &DesktopLock::locked);
        QTRY_COMPARE(resolved.size(), 1);
        // The signal comes even when no login manager answers, with an empty path, so a listener
        // is not left waiting.
        QCOMPARE(resolved.first().first().toString(), QString());
        QVERIFY(send(QStringLiteral("/org/freedesktop/ScreenSaver"), saverName,
                     QStringLiteral("ActiveChanged"), {true}));
        QTRY_COMPARE(locked.size(), 1);
        QVERIFY(m_services.registerService(loginName));
        QDBusConnection::disconnectFromBus(QStringLiteral("system2"));
    }
};

// No widget is involved, so a QCoreApplication is enough; its event loop delivers the D-Bus
// messages while the tests wait.
QTEST_GUILESS_MAIN(TestDesktopLock)
#include "test_desktop_lock.moc"
