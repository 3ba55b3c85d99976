// Without any session bus the secret store is not asked at all: the token goes to
// memory at once, and no platform request is started (none could answer, and trying
// would make the platform library try to start a bus of its own).

#include "log_capture.h"

#include "platform/secret_store.h"
#include "platform/settings_preferences.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;
using namespace std::chrono_literals;

namespace {
const QString tokenKey = settings::token.name();
}

class TestNoSessionBus : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit()); // holds no "bus"
    }

    void everyRequestIsUnavailableAtOnce()
    {
        KeychainSecretStore store(QStringLiteral("tarvik-2fa-test"), 10s);
        QElapsedTimer clock;
        clock.start();
        const auto check = [](const SecretResult& result) {
            QCOMPARE(result.status, SecretResult::Status::Unavailable);
            QCOMPARE(result.error, QStringLiteral("no session bus"));
        };
        check(QCoro::waitFor(store.read(tokenKey)));
        check(QCoro::waitFor(store.write(tokenKey, QStringLiteral("s3cret"))));
        check(QCoro::waitFor(store.remove(tokenKey)));
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(KeychainSecretStore::unfinishedRequests(), 0);
    }

    void tokenLivesInMemoryOnly()
    {
        LogCapture log("tarvik");
        QTemporaryDir config;
        const QString ini = config.filePath(QStringLiteral("settings.ini"));
        SettingsPreferences prefs(ini, std::make_shared<KeychainSecretStore>());
        QVERIFY(QCoro::waitFor(prefs.setText(tokenKey, QStringLiteral("s3cret"))));
        QCOMPARE(QCoro::waitFor(prefs.text(tokenKey)).value, QStringLiteral("s3cret"));
        QVERIFY(prefs.tokenInMemoryOnly());
        QVERIFY(QCoro::waitFor(prefs.remove(tokenKey)));
        QVERIFY(!QCoro::waitFor(prefs.text(tokenKey)).present());
        QFile file(ini);
        QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("s3cret"));
        QCOMPARE(log.count(QStringLiteral("Secret store unavailable (no session bus)")), 1);
        QCOMPARE(log.count(QStringLiteral("s3cret")), 0);
    }
};

QTEST_GUILESS_MAIN(TestNoSessionBus)
#include "test_no_session_bus.moc"
