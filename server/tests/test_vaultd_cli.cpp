// The vaultd program itself: its commands, and serving over HTTP and HTTPS as a child process.
#include "api_client.h"
#include "vaultd_process.h"

#include <QFile>
#include <QJsonArray>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using vaultd_test::runVaultd;
using Run = vaultd_test::VaultdRun;

// Runs the vaultd program as a child process against a fresh database and judges it by exit codes,
// output, files left on disk and HTTP replies. One-shot commands go through runVaultd and return
// when finished, while serving tests keep a QProcess running and talk to the base URL parsed from
// its listening line. The database in m_dir is what the two share: accounts added by a command are
// then used by the server. Qt Test calls initTestCase once, then init before each test function
// and each data row, so no test sees another's accounts. Serving tests stop the child and wait for
// it before they end.
class CliTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void accountAddAndExists();
    void passcodeFromStdin();
    void usageErrors_data();
    void usageErrors();
    void serveHttp_data();
    void serveHttp();
    void serveTls();
    void keysAndDatabaseArePrivate();
    void sessionsAndUnlock();
    void instanceNonce();

private:
    // Usable only once init has run, because m_dir is null before that. The file itself does not
    // exist until a command creates it.
    QString db() const { return m_dir->filePath(QStringLiteral("vault.db")); }
    // Returns the passcode the program printed, or an empty string if the command failed.
    QString addAccount(const QString& key);
    // Starts `vaultd serve`, waits for its listening line and returns the base URL.
    QString startServe(QProcess& process, const QStringList& extra);

    // Replaced before every test. Destroying the old QTemporaryDir also removes its directory with
    // the database and the files beside it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void CliTest::initTestCase()
{
    // Failing here skips the test functions, so a missing binary gives one clear message instead
    // of a failure in each of them.
    QVERIFY2(QFile::exists(vaultd_test::vaultdBinary()),
             "VAULTD_BINARY must name the vaultd program");
}

void CliTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString CliTest::addAccount(const QString& key)
{
    const Run run =
        runVaultd({"account", "add", "--db", db(), "--account-key", key, "--email",
                   key + "@example.org", "--name", "Test Person", "--expiry", "2028-04-29"});
    // QVERIFY cannot be used here since it returns without a value, so failure is passed on as an
    // empty string for the caller to check.
    if (run.exitCode != 0) return {};
    return QString::fromLatin1(run.out).trimmed();
}

QString CliTest::startServe(QProcess& process, const QStringList& extra)
{
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port is
    // known only from the listening line.
    return vaultd_test::startServe(
        process, QStringList{"serve", "--db", db(), "--listen", "127.0.0.1:0"} + extra);
}

void CliTest::accountAddAndExists()
{
    const QString passcode = addAccount(QStringLiteral("k1"));
    // An empty result from a failed add does not match either, so this also checks that the
    // command succeeded.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(passcode).hasMatch());

    QCOMPARE(runVaultd({"account", "exists", "--db", db(), "--account-key", "k1"}).exitCode, 0);
    // Exit code 1 is a plain "no", distinct from the 2 that usageErrors expects for a malformed
    // command line.
    QCOMPARE(runVaultd({"account", "exists", "--db", db(), "--account-key", "k3"}).exitCode, 1);

    // The key alone decides that this is a duplicate: email, name and expiry all differ from the
    // first account. Standard output must stay empty so that a script cannot take anything there
    // for a new passcode.
    const Run again = runVaultd({"account", "add", "--db", db(), "--account-key", "k1", "--email",
                                 "x@example.org", "--name", "Other", "--expiry", "2030-01-01"});
    QVERIFY(again.exitCode != 0);
    QVERIFY(again.out.isEmpty());
    QVERIFY(again.err.contains("already exists"));

    // Only a hash is kept: the six digits appear nowhere in the database file.
    QFile file(db());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(passcode.toLatin1()));

    // Asking about a database that does not exist answers "no" and creates nothing.
    const QString absent = m_dir->filePath(QStringLiteral("absent.db"));
    QCOMPARE(runVaultd({"account", "exists", "--db", absent, "--account-key", "k1"}).exitCode, 1);
    QVERIFY(!QFile::exists(absent));
}

void CliTest::passcodeFromStdin()
{
    // A passcode supplied by the caller is not echoed, unlike the generated one that addAccount
    // reads from standard output.
    const Run run =
        runVaultd({"account", "add", "--db", db(), "--account-key", "k1", "--email",
                   "a@example.org", "--name", "A", "--expiry", "2028-04-29", "--passcode-stdin"},
                  "654321\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.contains("654321"));
    // Five digits instead of six are refused as a usage error, and the exists check that follows
    // proves no half-made k2 was left behind.
    const Run bad =
        runVaultd({"account", "add", "--db", db(), "--account-key", "k2", "--email",
                   "a@example.org", "--name", "A", "--expiry", "2028-04-29", "--passcode-stdin"},
                  "12345\n");
    QCOMPARE(bad.exitCode, 2);
    QCOMPARE(runVaultd({"account", "exists", "--db", db(), "--account-key", "k2"}).exitCode, 1);

    // If a check below fails and the function returns early, the QProcess destructor kills the
    // child, so no server is left running.
    QProcess server;
    const QString base = startServe(server, {});
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    // Signing in proves that the digits from standard input were stored without the trailing
    // newline.
    QVERIFY(!client.signIn(QStringLiteral("k1"), QStringLiteral("654321")).isEmpty());
    server.terminate();
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
}

// Qt Test calls this before init, when the directory for the row does not exist yet. Rows
// therefore write "x.db" as a placeholder, which usageErrors replaces with the real path.
void CliTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("serve without db") << QStringList{"serve"};
    // The address lacks a port.
    QTest::newRow("serve with bad listen")
        << QStringList{"serve", "--db", "x.db", "--listen", "127.0.0.1"};
    QTest::newRow("serve with cert but no key")
        << QStringList{"serve", "--db", "x.db", "--tls-cert", "c.pem"};
    QTest::newRow("unknown option") << QStringList{"serve", "--db", "x.db", "--verbose"};
    QTest::newRow("add without name")
        << QStringList{"account", "add",     "--db", "x.db",     "--account-key",
                       "k",       "--email", "e",    "--expiry", "2028-01-01"};
    // The date is well formed but not in the calendar, as February 2028 has 29 days. A check of
    // the pattern alone would let it through.
    QTest::newRow("add with bad expiry")
        << QStringList{"account", "add", "--db",   "x.db", "--account-key", "k",
                       "--email", "e",   "--name", "n",    "--expiry",      "2028-02-30"};
    QTest::newRow("version without minimum") << QStringList{"version", "set", "--db", "x.db"};
    QTest::newRow("version not a version")
        << QStringList{"version", "set", "--db", "x.db", "--minimum", "one"};
    QTest::newRow("option given twice")
        << QStringList{"version", "set", "--db", "x.db", "--minimum", "1.1", "--minimum", "1.2"};
}

void CliTest::usageErrors()
{
    QFETCH(QStringList, args);
    // Only arguments exactly equal to the placeholder are replaced. Without this the final check
    // would look at a path the command was never given.
    for (QString& arg : args) {
        if (arg == QLatin1String("x.db")) arg = db();
    }
    const Run run = runVaultd(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("usage:"));
    QVERIFY(!QFile::exists(db())); // a refused command touches nothing
}

void CliTest::serveHttp_data()
{
    QTest::addColumn<int>("signal");
    // Each row runs the whole of serveHttp with its own database and server. The signal is sent
    // with kill because QProcess::terminate can send only SIGTERM.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void CliTest::serveHttp()
{
    QFETCH(int, signal);
    const QString passcode = addAccount(QStringLiteral("k1"));
    QVERIFY(!passcode.isEmpty());
    QCOMPARE(runVaultd({"version", "set", "--db", db(), "--minimum", "1.2"}).exitCode, 0);

    QProcess server;
    const QString base = startServe(server, {});
    QVERIFY2(base.startsWith(QLatin1String("http://")), qPrintable(server.readAllStandardError()));

    ApiClient client(base);
    // With the minimum at 1.2, version 1.1 still gets status 200. The refusal is in the body, as
    // success "0" (a string, not a number) and a message naming 1.2. Version 1.2 itself is
    // accepted, so the minimum is inclusive.
    const auto version =
        client.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}});
    QCOMPARE(version.status, 200);
    QCOMPARE(version.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    QVERIFY(
        version.json.value(QStringLiteral("message")).toString().contains(QLatin1String("1.2")));
    QCOMPARE(client.postForm(QStringLiteral("/api/check-version"), {{"version", "1.2"}})
                 .json.value(QStringLiteral("success"))
                 .toString(),
             QStringLiteral("1"));

    // The generated passcode may happen to be 000000, in which case this sign-in rightly succeeds.
    // Otherwise the rejected attempt also produces the 401 line looked for in the log below.
    QVERIFY(client.signIn(QStringLiteral("k1"), QStringLiteral("000000")).isEmpty() ||
            passcode == QLatin1String("000000"));
    const QString token = client.signIn(QStringLiteral("k1"), passcode);
    QVERIFY(!token.isEmpty());
    const auto added = client.postJson(QStringLiteral("/api/vault/add/"),
                                       {{"category", "email"}, {"title", "me@example.org"}});
    // A missing field anywhere along this chain yields 0, so the check for a positive id also
    // catches a failed add.
    const qint64 record =
        added.json.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger();
    QVERIFY(record > 0);
    const QString password = QStringLiteral("U3VwZXJTZWNyZXRQYXNzd29yZA==");
    const auto credential = client.postMultipart(
        QStringLiteral("/api/credential/add/"),
        {{"vault_id", QString::number(record)}, {"name", "n"}, {"password", password}});
    QCOMPARE(credential.status, 200);
    QCOMPARE(client.get(QStringLiteral("/api/vault/delete/%1").arg(record)).status, 200);

    ::kill(static_cast<pid_t>(server.processId()), signal);
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
    // A process killed by the signal's default action would report CrashExit. NormalExit with code
    // 0 shows that vaultd caught the signal and shut down by itself.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);

    // One line per request with method, path pattern and status; never a secret or an id.
    const QString log = QString::fromUtf8(server.readAllStandardError());
    QVERIFY(!log.contains(passcode));
    QVERIFY(!log.contains(token));
    QVERIFY(!log.contains(password));
    QVERIFY(!log.contains(QLatin1String("me@example.org")));
    // The record was deleted by its number, yet the log must show the route pattern with ":id" in
    // its place.
    QVERIFY(log.contains(QLatin1String("GET /api/vault/delete/:id 200")));
    QVERIFY(log.contains(QLatin1String("POST /api/validate-otp-code 401")));
    static const QRegularExpression line(
        QStringLiteral("^([A-Z]+ \\S+ [0-9]{3}|vaultd: [a-z ]+)$"));
    // Every non-empty line must have one of two shapes: method, path and three-digit status, or
    // "vaultd: " followed by lower-case letters and spaces. A new log message with a digit,
    // capital or punctuation fails here.
    for (const QString& entry : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.match(entry).hasMatch(), qPrintable(entry));
}

void CliTest::serveTls()
{
    const QString cert = m_dir->filePath(QStringLiteral("cert.pem"));
    const QString key = m_dir->filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);

    QProcess server;
    const QString base = startServe(server, {"--tls-cert", cert, "--tls-key", key});
    QVERIFY2(base.startsWith(QLatin1String("https://")), qPrintable(server.readAllStandardError()));

    ApiClient trusting(base);
    trusting.trust(QSslCertificate::fromPath(cert).value(0));
    const auto reply =
        trusting.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}});
    QCOMPARE(reply.status, 200);
    // No minimum version was set in this database, so the 1.1 that serveHttp sees refused is
    // accepted here.
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));

    // A client that does not trust the certificate gets no answer at all.
    ApiClient sceptical(base);
    const auto refused =
        sceptical.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}});
    // Status 0 means no HTTP response arrived, so the failure happened in the TLS handshake and
    // not in a request handler.
    QCOMPARE(refused.status, 0);
    QVERIFY(!refused.networkError.isEmpty());
    // Plain HTTP is not served on the TLS port.
    ApiClient plain(QString(base).replace(QLatin1String("https://"), QLatin1String("http://")));
    QCOMPARE(plain.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}}).status, 0);
    // And the service still answers afterwards.
    QCOMPARE(trusting.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}}).status,
             200);

    server.terminate();
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
    QCOMPARE(server.exitCode(), 0);
}

void CliTest::keysAndDatabaseArePrivate()
{
    QVERIFY(!addAccount(QStringLiteral("k1")).isEmpty());
    // Qt reports the owner's rights under both the Owner and the User flags when the caller owns
    // the file, so both are allowed. Masking them out leaves only execute, group and other bits,
    // which must be empty.
    const QFile::Permissions ownerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    QCOMPARE(QFile::permissions(db()) & ~ownerOnly, QFile::Permissions());
    QCOMPARE(QFile::permissions(db() + ".pepper") & ~ownerOnly, QFile::Permissions());
    QProcess server;
    QVERIFY(!startServe(server, {}).isEmpty());
    QCOMPARE(QFile::permissions(db() + ".key") & ~ownerOnly, QFile::Permissions());
    // SQLite normally deletes its write-ahead log when the last connection closes, so this must be
    // checked while the server is still running.
    QCOMPARE(QFile::permissions(db() + "-wal") & ~ownerOnly, QFile::Permissions());
    server.terminate();
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));

    // A database that others may read is refused, and so is a key file.
    QVERIFY(QFile::setPermissions(db(), ownerOnly | QFile::ReadOther));
    Run refused = runVaultd({"serve", "--db", db(), "--listen", "127.0.0.1:0"});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.err.contains("group or others"));
    // The database is made private again first, so that the second refusal can come only from the
    // key file.
    QVERIFY(QFile::setPermissions(db(), ownerOnly));
    QVERIFY(QFile::setPermissions(db() + ".key", ownerOnly | QFile::ReadGroup));
    refused = runVaultd({"serve", "--db", db(), "--listen", "127.0.0.1:0"});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.err.contains("group or others"));
}

void CliTest::sessionsAndUnlock()
{
    const QString passcode = addAccount(QStringLiteral("k1"));
    QProcess server;
    const QString base = startServe(server, {});
    QVERIFY(!base.isEmpty());
    ApiClient first(base);
    ApiClient second(base);
    QVERIFY(!first.signIn(QStringLiteral("k1"), passcode).isEmpty());
    QVERIFY(!second.signIn(QStringLiteral("k1"), passcode).isEmpty());
    const Run listed = runVaultd({"account", "sessions", "--db", db(), "--account-key", "k1"});
    QCOMPARE(listed.exitCode, 0);
    // The listing has one line per session, so two sign-ins give two newlines.
    QCOMPARE(listed.out.count('\n'), 2);
    QVERIFY(listed.out.contains("test-device"));

    const Run revoked =
        runVaultd({"account", "sessions", "--db", db(), "--account-key", "k1", "--revoke-all"});
    QCOMPARE(revoked.exitCode, 0);
    QVERIFY(revoked.out.contains("2 session(s) ended"));
    // The sessions were ended by a separate process while the server was running. Both clients
    // must be refused on their next request, without a restart.
    QCOMPARE(first.get(QStringLiteral("/api/get-profile")).status, 401);
    QCOMPARE(second.get(QStringLiteral("/api/get-profile")).status, 401);

    // Locked by wrong passcodes from a new device, opened by the administrator.
    const QString wrong = passcode == QLatin1String("000000") ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
        first.postForm(QStringLiteral("/api/validate-otp-code"),
                       {{"account_key", "k1"}, {"device_id", "new"}, {"otp_code", wrong}});
    }
    // After five wrong attempts even the right passcode gets 429. The same request succeeds after
    // the unlock, so the lock was the only obstacle.
    const auto locked =
        first.postForm(QStringLiteral("/api/validate-otp-code"),
                       {{"account_key", "k1"}, {"device_id", "new"}, {"otp_code", passcode}});
    QCOMPARE(locked.status, 429);
    QCOMPARE(runVaultd({"account", "unlock", "--db", db(), "--account-key", "k1"}).exitCode, 0);
    const auto open =
        first.postForm(QStringLiteral("/api/validate-otp-code"),
                       {{"account_key", "k1"}, {"device_id", "new"}, {"otp_code", passcode}});
    QCOMPARE(open.status, 200);
    QCOMPARE(runVaultd({"account", "unlock", "--db", db(), "--account-key", "nobody"}).exitCode, 1);
    server.terminate();
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
}

void CliTest::instanceNonce()
{
    QProcess server;
    // Starts from the current environment because setProcessEnvironment replaces the child's whole
    // environment, including variables such as the library path.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VAULTD_INSTANCE_NONCE"), QStringLiteral("c0ffee42"));
    server.setProcessEnvironment(env);
    const QByteArray line =
        vaultd_test::startListening(server, {"serve", "--db", db(), "--listen", "127.0.0.1:0"});
    // The pattern is anchored at both ends and includes the newline, so extra text on the
    // listening line fails. The captured group is the port the system chose.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^vaultd listening on http://127\\.0\\.0\\.1:([0-9]+) "
                                          "instance c0ffee42\n$"))
            .match(QString::fromLatin1(line));
    QVERIFY2(match.hasMatch(), line.constData());
    // The request is written by hand so that the reply's header bytes can be examined.
    // Content-Length must match the body: "version=1.1" is 11 bytes.
    const QByteArray reply =
        rawExchange(quint16(match.captured(1).toUInt()),
                    "POST /api/check-version HTTP/1.1\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nversion=1.1");
    QCOMPARE(rawStatus(reply), 200);
    QVERIFY(reply.contains("\r\nX-Vaultd-Instance: c0ffee42\r\n"));
    server.terminate();
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
}

// Provides a main with a QCoreApplication, which networking and child processes need, without
// requiring a display.
QTEST_GUILESS_MAIN(CliTest)
#include "test_vaultd_cli.moc"
