// The secret store's fallback to memory, on a private bus (dbus_session.sh) that
// has no secret service: first with none at all, then with one that never answers.

#include "log_capture.h"

#include "platform/secret_store.h"
#include "platform/settings_preferences.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTest>

#include <memory>

using namespace platform;
using namespace std::chrono_literals;

namespace {

const QString tokenKey = settings::token.name();
const QString secretToken = QStringLiteral("fb-8d21-token-value");
const QString fallbackLine = QStringLiteral("Secret store unavailable");

// A secret service that takes every call and never answers, like a keyring that
// waits on an unlock prompt nobody sees; until told to refuse.
class SilentSecretService : public QDBusVirtualObject
{
public:
    QList<QDBusMessage> held;
    int received = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++received;
        if (m_refusing) {
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("gone")));
        } else {
            message.setDelayedReply(true);
            held.append(message);
        }
        return true;
    }

    void refuseAll(const QDBusConnection& connection)
    {
        m_refusing = true;
        for (const QDBusMessage& message : std::as_const(held)) {
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("gone")));
        }
        held.clear();
    }

private:
    bool m_refusing = false;
};

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSecretFallback : public QObject
{
    Q_OBJECT

private:
    QString m_scratch;
    // Both cases run in one process: the fallback line is written once per process.
    std::unique_ptr<LogCapture> m_log;

private slots:
    void initTestCase()
    {
        m_scratch = qEnvironmentVariable("TARVIK_TEST_SCRATCH");
        QVERIFY2(!m_scratch.isEmpty() && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run through dbus_session.sh");
        m_log = std::make_unique<LogCapture>("tarvik");
    }

    void noSecretServiceFallsBackToMemory()
    {
        const QString ini = QDir(m_scratch).filePath(QStringLiteral("none.ini"));
        SettingsPreferences store(
            ini, std::make_shared<KeychainSecretStore>(QStringLiteral("tarvik-2fa-test"), 2000ms));
        QVERIFY(QCoro::waitFor(store.setText(settings::email.name(), QStringLiteral("a@b.c"))));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        QVERIFY2(clock.elapsed() < 2000, "a missing service is an answer, not a wait");
        QVERIFY(store.tokenInMemoryOnly());
        QCOMPARE(m_log->count(fallbackLine), 1);

        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional<QString>(secretToken));
        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        QVERIFY(!QCoro::waitFor(store.text(tokenKey)).present());
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));

        QCOMPARE(m_log->count(fallbackLine), 1);
        QVERIFY(!m_log->lines().join('\n').contains(secretToken));
        const QByteArray onDisk = fileText(ini);
        QVERIFY(onDisk.contains("a@b.c"));
        QVERIFY(!onDisk.contains(secretToken.toUtf8()));
        QVERIFY(!onDisk.contains(tokenKey.toUtf8()));
        QTRY_COMPARE(KeychainSecretStore::unfinishedRequests(), 0);
    }

    void silentSecretServiceFallsBackAtTheDeadline()
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
        QVERIFY(bus.isConnected());
        SilentSecretService silent;
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

        const QString ini = QDir(m_scratch).filePath(QStringLiteral("silent.ini"));
        // An earlier run stored a token: the store must be asked.
        QFile mark(SettingsPreferences::storeMarkPath(ini));
        QVERIFY(mark.open(QIODevice::WriteOnly) && mark.write("1\n") == 2);
        mark.close();
        SettingsPreferences store(
            ini, std::make_shared<KeychainSecretStore>(QStringLiteral("tarvik-2fa-test"), 400ms));
        QElapsedTimer clock;
        clock.start();
        const Read<QString> read = QCoro::waitFor(store.text(tokenKey));
        const qint64 waited = clock.elapsed();
        QVERIFY2(waited >= 390 && waited < 3000, qPrintable(QString::number(waited)));
        QVERIFY(!read.failed());
        QVERIFY(!read.present());
        QVERIFY(store.tokenInMemoryOnly());
        QVERIFY2(silent.received > 0, "the request reached the silent service");
        QVERIFY(KeychainSecretStore::unfinishedRequests() >= 1);

        // From now on the dead store is not waited for again.
        const int received = silent.received;
        clock.restart();
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional<QString>(secretToken));
        QVERIFY(clock.elapsed() < 390); // less than one deadline: nothing waited for it
        QCOMPARE(silent.received, received);
        QVERIFY(!fileText(ini).contains(secretToken.toUtf8()));

        // Still one line for the whole process.
        QCOMPARE(m_log->count(fallbackLine), 1);

        // The abandoned request finishes late: it cleans up and resumes nothing.
        silent.refuseAll(bus);
        QTRY_COMPARE_WITH_TIMEOUT(KeychainSecretStore::unfinishedRequests(), 0, 15000);
        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional<QString>(secretToken));

        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    }

    void cleanupTestCase() { m_log.reset(); }
};

QTEST_GUILESS_MAIN(TestSecretFallback)
#include "test_secret_fallback.moc"
