// "token" in a real GNOME Keyring secret service, run by dbus_session.sh --keyring.

#include "log_capture.h"

#include "platform/secret_store.h"
#include "platform/settings_preferences.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The store and secret-tool both look under this name, which is how they meet at the same entry.
const QString service = QStringLiteral("tarvik-2fa-test");
const QString tokenKey = settings::token.name();

// What the keyring holds for our entry, asked through libsecret's own tool.
QString keyringEntry()
{
    // The lookup goes by the attributes user and server. They have to be the ones the store
    // writes, or the tool prints nothing and the entry looks absent.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"),
                                               tokenKey, QStringLiteral("server"), service});
    // A hang gets a text of its own, because an empty answer is read as "no entry".
    if (!tool.waitForFinished(10000)) return QStringLiteral("<secret-tool hung>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

private:
    QString m_ini;

private slots:
    void initTestCase()
    {
        const QString scratch = qEnvironmentVariable("TARVIK_TEST_SCRATCH");
        QVERIFY2(!scratch.isEmpty() && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run through dbus_session.sh --keyring");
        m_ini = QDir(scratch).filePath(QStringLiteral("prefs.ini"));
    }

    void tokenRoundTripsThroughTheKeyring()
    {
        LogCapture log("tarvik");
        const QString token = QStringLiteral("kr-5e1f0a-token");
        SettingsPreferences store(m_ini, std::make_shared<KeychainSecretStore>(service, 10s));
        // Gives the settings file some content, so that the search for the token further down has
        // something to search.
        QVERIFY(QCoro::waitFor(store.setText(settings::email.name(), QStringLiteral("a@b.c"))));

        // Nothing stored yet: removing succeeds and reading finds nothing, without an error.
        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        const Read<QString> empty = QCoro::waitFor(store.text(tokenKey));
        QVERIFY2(!empty.failed(), qPrintable(empty.error));
        QVERIFY(!empty.present());

        // The second write must replace the first, or the read would give the old text and a
        // removal could leave an entry behind.
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, QStringLiteral("first"))));
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, token)));
        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional<QString>(token));
        // A quiet fallback to memory would pass the read above just as well; this tells the two
        // apart.
        QVERIFY(!store.tokenInMemoryOnly());

        // It is in the keyring itself, readable by another client, and not in the file.
        QCOMPARE(keyringEntry(), token);
        // Asks the keyring directly, past SettingsPreferences and whatever that object remembers
        // of the token.
        KeychainSecretStore other(service, 10s);
        const SecretResult direct = QCoro::waitFor(other.read(tokenKey));
        QCOMPARE(direct.status, SecretResult::Status::Ok);
        QCOMPARE(direct.value, token);
        QFile ini(m_ini);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray onDisk = ini.readAll();
        QVERIFY(onDisk.contains("a@b.c"));
        QVERIFY(!onDisk.contains(token.toUtf8()));

        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        QVERIFY(!QCoro::waitFor(store.text(tokenKey)).present());
        QCOMPARE(keyringEntry(), QString());
        // The service did answer and has no such entry, which is a status of its own, different
        // from a store that cannot be reached.
        QCOMPARE(QCoro::waitFor(other.read(tokenKey)).status, SecretResult::Status::NotFound);

        // No fallback happened on the way, and no request was left open at the end.
        QCOMPARE(log.count(QStringLiteral("Secret store unavailable")), 0);
        QCOMPARE(KeychainSecretStore::unfinishedRequests(), 0);
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "test_keychain.moc"
