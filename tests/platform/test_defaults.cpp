/*
 * Checks what registerDefaultServices() puts into the shared services() registry: which interfaces
 * are filled, in what order, by which concrete classes and with which settings. Each test fills
 * the registry itself and reads it back through find(), get() or order(), and cleanup() empties it
 * afterwards, so no test sees another's services. The window given to WidgetWindowLimits is a
 * local of the test, so the window limits are used only while that test function runs.
 */
#include "platform/clock.h"
#include "platform/dbus_notifier.h"
#include "platform/defaults.h"
#include "platform/desktop_lock.h"
#include "platform/service_reachability.h"
#include "platform/settings_preferences.h"
#include "platform/system_clock.h"
#include "platform/system_device_info.h"
#include "ui/widget_window_limits.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QWidget>

using namespace platform;

class TestDefaults : public QObject
{
    Q_OBJECT

private slots:
    // Test mode moves the writable standard paths to separate folders, so a path that a service
    // takes from there is not the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { services().clear(); }

    void registersEveryServiceInOrder()
    {
        QWidget window;
        registerDefaultServices(std::make_shared<ui::WidgetWindowLimits>(&window),
                                [] { return QUrl(QStringLiteral("https://x.test")); });
        const std::vector<std::type_index> expected{
            typeid(PreferencesStore),  typeid(DeviceInfo),   typeid(Notifier),
            typeid(ReachabilityProbe), typeid(WindowLimits), typeid(Clock),
            typeid(RandomSource),      typeid(DesktopLock)};
        // Order counts as well as content: the same eight types registered in another sequence
        // fail here.
        QVERIFY(services().order() == expected);
        // The cast gives null both for a missing service and for one of another class, so each of
        // these lines checks the two at once.
        QVERIFY(dynamic_cast<SettingsPreferences*>(services().find<PreferencesStore>()));
        QVERIFY(dynamic_cast<SystemDeviceInfo*>(services().find<DeviceInfo>()));
        QVERIFY(dynamic_cast<DBusNotifier*>(services().find<Notifier>()));
        QVERIFY(dynamic_cast<ServiceReachability*>(services().find<ReachabilityProbe>()));
        QVERIFY(dynamic_cast<ui::WidgetWindowLimits*>(services().find<WindowLimits>()));
        QVERIFY(dynamic_cast<SystemClock*>(services().find<Clock>()));
        QVERIFY(dynamic_cast<SystemRandom*>(services().find<RandomSource>()));
        QVERIFY(dynamic_cast<DBusDesktopLock*>(services().find<DesktopLock>()));
    }

    void registryIsKeyedByInterface()
    {
        const auto first = std::make_shared<SystemClock>();
        services().provide<Clock>(first);
        services().provide<RandomSource>(std::make_shared<SystemRandom>());
        QCOMPARE(services().find<Clock>(), first.get());
        // An interface that was never provided yields null, even though other services are
        // registered.
        QCOMPARE(services().find<DeviceInfo>(), nullptr);
        // A replacement takes the interface's first place in the order.
        const auto second = std::make_shared<SystemClock>();
        services().provide<Clock>(second);
        QCOMPARE(services().find<Clock>(), second.get());
        QCOMPARE(&services().get<Clock>(), second.get());
        QVERIFY(services().order() ==
                (std::vector<std::type_index>{typeid(Clock), typeid(RandomSource)}));
    }

    void secretStoreDeadlineFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<int>("expectedMs");
        const int fallback = int(KeychainSecretStore::defaultDeadline.count());
        // A default QByteArray is null, which the test takes as the order to unset the variable;
        // the other rows set it.
        QTest::newRow("unset") << QByteArray() << fallback;
        QTest::newRow("set") << QByteArray("1234") << 1234;
        QTest::newRow("zero") << QByteArray("0") << fallback;
        QTest::newRow("negative") << QByteArray("-5") << fallback;
        QTest::newRow("not a number") << QByteArray("soon") << fallback;
    }
    void secretStoreDeadlineFromEnvironment()
    {
        QFETCH(QByteArray, setting);
        QFETCH(int, expectedMs);
        if (setting.isNull()) {
            qunsetenv("TARVIK_SECRET_STORE_TIMEOUT_MS");
        } else {
            qputenv("TARVIK_SECRET_STORE_TIMEOUT_MS", setting);
        }
        QWidget window;
        registerDefaultServices(std::make_shared<ui::WidgetWindowLimits>(&window),
                                [] { return QUrl(); });
        // The deadline has been taken by now. Removing the variable before the first check keeps a
        // failing row, which returns at once, from leaving its value to later tests.
        qunsetenv("TARVIK_SECRET_STORE_TIMEOUT_MS");
        auto* preferences = dynamic_cast<SettingsPreferences*>(services().find<PreferencesStore>());
        QVERIFY(preferences);
        auto* keychain = dynamic_cast<KeychainSecretStore*>(preferences->secretStore().get());
        QVERIFY(keychain);
        QCOMPARE(int(keychain->deadline().count()), expectedMs);
    }

    void servicesActOnWhatTheyWereGiven()
    {
        QWidget window;
        window.show();
        QTcpServer server;
        // No port is given, so the system picks a free one, and serverPort() reports it for the
        // URL.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        registerDefaultServices(std::make_shared<ui::WidgetWindowLimits>(&window),
                                [url] { return url; });

        services().get<WindowLimits>().setMinimumSize(QSize(1354, 740));
        QCOMPARE(window.minimumSize(), QSize(1354, 740));
        // Nothing here answers an HTTP request: a listening socket has to be enough for the probe
        // to report a connection.
        QVERIFY(QCoro::waitFor(services().get<ReachabilityProbe>().isConnected()));
    }
};

// The tests create widgets, which need the QApplication that this macro sets up.
QTEST_MAIN(TestDefaults)
#include "test_defaults.moc"
