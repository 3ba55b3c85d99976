// Desktop notifications, received by a stand-in notification service on a
// private session bus (dbus_session.sh).

#include "log_capture.h"

#include "platform/dbus_notifier.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

using namespace platform;

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// One received call, with the fields in the order of the D-Bus arguments. Notify() fills it by
// position, so swapping two fields of the same type would mix up their values without a compile
// error.
struct NotifyCall
{
    QString appName;
    // The expected value is 0, so a start at 99 keeps a field that was not filled from passing the
    // check.
    uint replacesId = 99;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

} // namespace

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<NotifyCall> calls;

public slots:
    // The parameter types make up the D-Bus signature susssasa{sv}i; a call is matched against it,
    // so none of them can be exchanged for a similar type.
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
        // The call is already in the list, so the ids run 1, 2 and so on; the protocol does not
        // allow 0 as an id.
        return uint(calls.size());
    }
};

class TestNotifications : public QObject
{
    Q_OBJECT

private:
    NotificationServer m_server;
    QDBusConnection m_serverBus{QString()};

    // Called by the tests that need the service and undone by stopServing(), so that
    // postWithoutServiceFails() finds the name without an owner.
    bool serve()
    {
        return m_serverBus.registerObject(objectPath, &m_server, QDBusConnection::ExportAllSlots) &&
               m_serverBus.registerService(serviceName);
    }
    void stopServing()
    {
        // The name goes first, so that no call is directed to an object that has already gone.
        m_serverBus.unregisterService(serviceName);
        m_serverBus.unregisterObject(objectPath);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TARVIK_TEST_SCRATCH"), "run through dbus_session.sh");
        // A connection of its own, so that every call crosses the bus and is marshalled.
        m_serverBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        QVERIFY(m_serverBus.isConnected());
    }
    // Runs before each test and each data row; the server object outlives them, and older calls
    // would upset the counts.
    void init() { m_server.calls.clear(); }

    void postReachesTheService_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("with sound") << false;
        QTest::newRow("silent") << true;
    }
    void postReachesTheService()
    {
        QFETCH(bool, silent);
        QVERIFY(serve());
        DBusNotifier notifier;
        QVERIFY(QCoro::waitFor(notifier.initialize(QStringLiteral("orvane"))));

        Notification note;
        note.id = QStringLiteral("0b6c8f2e-3d4a-4f7b-9a1e-5c2d8e7f6a10");
        note.title = QStringLiteral("Water Reminder");
        note.body = QStringLiteral("Hello! It's time to drink water and keep your body refreshed");
        note.silent = silent;
        QVERIFY(QCoro::waitFor(notifier.post(note)));
        // Stopped ahead of the comparisons: a failing one returns at once and would leave the name
        // taken for the next test.
        stopServing();

        QCOMPARE(m_server.calls.size(), 1);
        const NotifyCall call = m_server.calls.first();
        QCOMPARE(call.appName, QStringLiteral("orvane"));
        // Zero asks for a new notification instead of a change to an earlier one.
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.icon, QString());
        QCOMPARE(call.summary, note.title);
        QCOMPARE(call.body, note.body);
        QVERIFY(call.actions.isEmpty());
        // With -1 the server chooses how long to show it; 0 would mean that it does not expire.
        QCOMPARE(call.timeout, -1);
        // The type is checked besides the value because the protocol wants a byte here. An int of
        // 1 would convert to the same value but travel as another type.
        QCOMPARE(call.hints.value(QStringLiteral("urgency")).typeId(), int(QMetaType::UChar));
        QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
        // The hint is sent in both rows: a missing one would give an invalid QVariant, which does
        // not equal false.
        QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")), QVariant(silent));
        QCOMPARE(call.hints.value(QStringLiteral("x-tarvik-id")), QVariant(note.id));
    }

    void eachPostIsItsOwnNotification()
    {
        QVERIFY(serve());
        DBusNotifier notifier;
        QVERIFY(QCoro::waitFor(notifier.initialize(QStringLiteral("orvane"))));
        // Both posts are started before either is awaited, so they are under way together; equal
        // titles and bodies must not merge them.
        auto first = notifier.post(
            {QStringLiteral("id-1"), QStringLiteral("Walk Reminder"), QStringLiteral("b"), false});
        auto second = notifier.post(
            {QStringLiteral("id-2"), QStringLiteral("Walk Reminder"), QStringLiteral("b"), false});
        QVERIFY(QCoro::waitFor(std::move(first)));
        QVERIFY(QCoro::waitFor(std::move(second)));
        stopServing();
        QCOMPARE(m_server.calls.size(), 2);
        QCOMPARE(m_server.calls.at(0).hints.value(QStringLiteral("x-tarvik-id")).toString(),
                 QStringLiteral("id-1"));
        QCOMPARE(m_server.calls.at(1).hints.value(QStringLiteral("x-tarvik-id")).toString(),
                 QStringLiteral("id-2"));
    }

    void postWithoutServiceFails()
    {
        LogCapture log("tarvik");
        DBusNotifier notifier;
        QVERIFY(QCoro::waitFor(notifier.initialize(QStringLiteral("orvane"))));
        const QString body = QStringLiteral("private body text");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!QCoro::waitFor(notifier.post(
            {QStringLiteral("id"), QStringLiteral("Medicine Reminder"), body, false})));
        // The failure has to come well before the 25 seconds that a D-Bus call waits by default.
        QVERIFY(clock.elapsed() < 4000);
        // One line tells of the failure, and the user's text must not be in it.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(!log.lines().join('\n').contains(body));
        QVERIFY(m_server.calls.isEmpty());
    }

    void postWithoutBusFails()
    {
        // A name under which no connection was opened gives an unconnected object. initialize()
        // still succeeds with it, and the failure shows in post().
        DBusNotifier notifier(QDBusConnection(QStringLiteral("never-connected")));
        QVERIFY(QCoro::waitFor(notifier.initialize(QStringLiteral("orvane"))));
        QVERIFY(!QCoro::waitFor(notifier.post(
            {QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("b"), false})));
    }

    void postBeforeInitializeFails()
    {
        QVERIFY(serve());
        DBusNotifier notifier;
        // The service is up, so the missing initialize() is the one reason for this post to fail.
        QVERIFY(!QCoro::waitFor(notifier.post(
            {QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("b"), false})));
        QVERIFY(!QCoro::waitFor(notifier.initialize(QString())));
        stopServing();
        QVERIFY(m_server.calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
