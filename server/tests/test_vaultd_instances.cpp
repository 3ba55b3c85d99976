// Several vaultd processes on one PostgreSQL database behave as one service; every command
// works on PostgreSQL; a SQLite vault moves over with `vaultd migrate`; schemas are versioned.
#include "api_client.h"
#include "pg_server.h"
#include "vaultd_process.h"

#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>

using vaultd_test::runVaultd;
using Run = vaultd_test::VaultdRun;

namespace {

QJsonArray dataArray(const ApiClient::Reply& reply)
{
    return reply.json.value(QStringLiteral("data")).toArray();
}

const QString kKey = QStringLiteral("team-key");
const QString kPasscode = QStringLiteral("246810");

} // namespace

class InstancesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void commandsWorkOnPostgres();
    void passwordInTheUrlIsRefused_data();
    void passwordInTheUrlIsRefused();
    void tokenOfOneIsAcceptedByTheOther();
    void wrongPasscodesOverBothLockTheAccount();
    void recordsAndVersionAreShared();
    void concurrentAddsAndDeletesLoseNothing();
    void migrateCopiesASqliteVault();
    void newerSchemaIsRefused_data();
    void newerSchemaIsRefused();
    void sqliteVaultOfTheFirstSchemaUpgrades();

private:
    QStringList keyOptions() const
    {
        return {"--pepper-file", m_dir->filePath("pepper"), "--key-file", m_dir->filePath("key")};
    }
    QString addAccount(const QString& db);
    // Starts `vaultd serve` on `db` and returns its base URL (empty on failure).
    QString startServe(QProcess& process, const QString& db, const QStringList& extra = {});
    // Starts instance A on the socket URL and instance B on `dbOfB`; cleanup() stops both.
    // Their base URLs, empty for one that did not start.
    std::pair<QString, QString> startTwo(const QString& dbOfB);
    QSqlDatabase sql();

    PgServer m_pg;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<std::unique_ptr<QProcess>> m_servers;
};

void InstancesTest::initTestCase()
{
    QVERIFY2(QFile::exists(vaultd_test::vaultdBinary()),
             "VAULTD_BINARY must name the vaultd program");
    QString error;
    // No silent skip: without the server programs this run fails.
    QVERIFY2(m_pg.start(&error), qPrintable(error));
}

void InstancesTest::init()
{
    QString error;
    QVERIFY2(m_pg.reset(&error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void InstancesTest::cleanup()
{
    for (auto& process : m_servers) {
        process->terminate();
        if (!process->waitForFinished(vaultd_test::kStopMs)) process->kill();
    }
    m_servers.clear();
    QSqlDatabase::removeDatabase(QStringLiteral("instances-test"));
    m_dir.reset();
}

void InstancesTest::cleanupTestCase()
{
    m_pg.stop();
}

QSqlDatabase InstancesTest::sql()
{
    if (QSqlDatabase::contains(QStringLiteral("instances-test")))
        return QSqlDatabase::database(QStringLiteral("instances-test"));
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("instances-test"));
    const QUrl url(m_pg.tcpUrl());
    db.setHostName(url.host());
    db.setPort(url.port());
    db.setUserName(url.userName());
    db.setDatabaseName(url.path().mid(1));
    db.open();
    return db;
}

QString InstancesTest::addAccount(const QString& db)
{
    // A database server gets its keys only from "vaultd init".
    if (db.startsWith(QLatin1String("postgresql:")) && !QFile::exists(m_dir->filePath("pepper"))) {
        const Run init = runVaultd(QStringList{"init", "--db", db} + keyOptions());
        if (init.exitCode != 0) return QString::fromLocal8Bit(init.err);
    }
    const Run run =
        runVaultd(QStringList{"account", "add", "--db", db, "--account-key", kKey, "--email",
                              "team@example.org", "--name", "Team", "--expiry", "2030-01-01",
                              "--passcode-stdin", "--pepper-file", m_dir->filePath("pepper")},
                  kPasscode.toLatin1() + '\n');
    return run.exitCode == 0 ? QString() : QString::fromLocal8Bit(run.err);
}

QString InstancesTest::startServe(QProcess& process, const QString& db, const QStringList& extra)
{
    return vaultd_test::startServe(
        process,
        QStringList{"serve", "--db", db, "--listen", "127.0.0.1:0", "--signin-per-minute", "1000"} +
            keyOptions() + extra);
}

std::pair<QString, QString> InstancesTest::startTwo(const QString& dbOfB)
{
    QProcess* a = m_servers.emplace_back(std::make_unique<QProcess>()).get();
    QProcess* b = m_servers.emplace_back(std::make_unique<QProcess>()).get();
    return {startServe(*a, m_pg.socketUrl()), startServe(*b, dbOfB)};
}

void InstancesTest::commandsWorkOnPostgres()
{
    const QString db = m_pg.tcpUrl();
    QCOMPARE(runVaultd({"account", "exists", "--db", db, "--account-key", kKey}).exitCode, 1);
    QCOMPARE(addAccount(db), QString());
    QCOMPARE(runVaultd({"account", "exists", "--db", db, "--account-key", kKey}).exitCode, 0);
    const Run again = runVaultd(QStringList{
        "account", "add", "--db", db, "--account-key", kKey, "--email", "x@example.org", "--name",
        "X", "--expiry", "2030-01-01", "--pepper-file", m_dir->filePath("pepper")});
    QCOMPARE(again.exitCode, 3);
    QVERIFY(again.out.isEmpty());
    // Without key files named, a database server is refused before anything is stored.
    const Run noPepper =
        runVaultd({"account", "add", "--db", db, "--account-key", "other", "--email",
                   "o@example.org", "--name", "O", "--expiry", "2030-01-01"});
    QCOMPARE(noPepper.exitCode, 2);
    QVERIFY(noPepper.err.contains("--pepper-file"));
    QCOMPARE(runVaultd({"account", "exists", "--db", db, "--account-key", "other"}).exitCode, 1);

    QCOMPARE(runVaultd({"version", "set", "--db", db, "--minimum", "1.4"}).exitCode, 0);
    QCOMPARE(runVaultd({"account", "unlock", "--db", db, "--account-key", kKey}).exitCode, 0);
    QCOMPARE(runVaultd({"account", "unlock", "--db", db, "--account-key", "nobody"}).exitCode, 1);

    QProcess server;
    const QString base = startServe(server, m_pg.socketUrl());
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    QVERIFY(!client.signIn(kKey, kPasscode).isEmpty());
    const auto version =
        client.postForm(QStringLiteral("/api/check-version"), {{"version", "1.3"}});
    QCOMPARE(version.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    const Run sessions = runVaultd({"account", "sessions", "--db", db, "--account-key", kKey});
    QCOMPARE(sessions.exitCode, 0);
    QCOMPARE(sessions.out.count('\n'), 1);
    const Run revoked =
        runVaultd({"account", "sessions", "--db", db, "--account-key", kKey, "--revoke-all"});
    QCOMPARE(revoked.exitCode, 0);
    QVERIFY(revoked.out.contains("1 session(s) ended"));
    QCOMPARE(client.get(QStringLiteral("/api/get-profile")).status, 401);
    server.terminate();
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
}

void InstancesTest::passwordInTheUrlIsRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("user:password@") << "postgresql://team:S3cretPw@127.0.0.1:5432/vault";
    QTest::newRow("password option") << "postgresql:///vault?host=/tmp&password=S3cretPw";
}

void InstancesTest::passwordInTheUrlIsRefused()
{
    QFETCH(QString, url);
    for (const QStringList& args :
         {QStringList{"serve", "--db", url} + keyOptions(),
          QStringList{"account", "exists", "--db", url, "--account-key", "k"},
          QStringList{"version", "set", "--db", url, "--minimum", "1.0"}}) {
        const Run run = runVaultd(args);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("PGPASSWORD"), run.err.constData());
        // The password is never echoed back.
        QVERIFY(!run.err.contains("S3cretPw"));
        QVERIFY(!run.out.contains("S3cretPw"));
    }
}

void InstancesTest::tokenOfOneIsAcceptedByTheOther()
{
    QCOMPARE(addAccount(m_pg.socketUrl()), QString());
    const auto [baseA, baseB] = startTwo(m_pg.tcpUrl());
    QVERIFY(!baseA.isEmpty() && !baseB.isEmpty());
    ApiClient atA(baseA);
    const QString token = atA.signIn(kKey, kPasscode);
    QVERIFY(!token.isEmpty());
    ApiClient atB(baseB);
    atB.setToken(token);
    QCOMPARE(atB.get(QStringLiteral("/api/get-profile")).status, 200);
    // Signed out through B: A no longer knows the token either.
    QCOMPARE(atB.send("POST", QStringLiteral("/api/logout"), {}, {}).status, 200);
    QCOMPARE(atA.get(QStringLiteral("/api/get-profile")).status, 401);
}

void InstancesTest::wrongPasscodesOverBothLockTheAccount()
{
    QCOMPARE(addAccount(m_pg.socketUrl()), QString());
    const auto [baseA, baseB] = startTwo(m_pg.socketUrl());
    QVERIFY(!baseA.isEmpty() && !baseB.isEmpty());
    ApiClient atA(baseA);
    ApiClient atB(baseB);
    const ApiClient::Fields wrong{
        {"account_key", kKey}, {"device_id", "d"}, {"otp_code", "000000"}};
    const auto attempt = [](ApiClient& at, const ApiClient::Fields& fields) {
        return at.postForm(QStringLiteral("/api/validate-otp-code"), fields).status;
    };
    // Five wrong passcodes, alternating: A, B, A, B, A. The fifth locks, wherever it lands.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(attempt(i % 2 ? atB : atA, wrong), 401);
    QCOMPARE(attempt(atA, wrong), 429);
    QCOMPARE(atB.signIn(kKey, kPasscode), QString());
    QCOMPARE(atA.signIn(kKey, kPasscode), QString());
    // A made-up key is counted across both alike, so a 429 tells nothing about which exist.
    const ApiClient::Fields madeUp{
        {"account_key", "no-such-key"}, {"device_id", "d"}, {"otp_code", "000000"}};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(attempt(i % 2 ? atB : atA, madeUp), 401);
    QCOMPARE(attempt(atB, madeUp), 429);
}

void InstancesTest::recordsAndVersionAreShared()
{
    QCOMPARE(addAccount(m_pg.socketUrl()), QString());
    const auto [baseA, baseB] = startTwo(m_pg.socketUrl());
    QVERIFY(!baseA.isEmpty() && !baseB.isEmpty());
    ApiClient atA(baseA);
    ApiClient atB(baseB);
    QVERIFY(!atA.signIn(kKey, kPasscode).isEmpty());
    QVERIFY(!atB.signIn(kKey, kPasscode).isEmpty());
    const auto added = atA.postJson(QStringLiteral("/api/vault/add/"),
                                    {{"category", "email"}, {"title", "shared@example.org"}});
    QCOMPARE(added.status, 200);
    const qint64 id = added.json.value(QStringLiteral("data"))["id"].toInteger();
    const auto credential = atB.postMultipart(
        QStringLiteral("/api/credential/add/"),
        {{"vault_id", QString::number(id)}, {"name", "n"}, {"password", "c2VjcmV0"}});
    QCOMPARE(credential.status, 200);
    const auto listed = atB.get(QStringLiteral("/api/vault/list/"));
    QCOMPARE(dataArray(listed).size(), 1);
    QCOMPARE(dataArray(listed).at(0)["title"].toString(), QStringLiteral("shared@example.org"));
    const auto credentials = atA.postMultipart(QStringLiteral("/api/credential/list/"),
                                               {{"vault_id", QString::number(id)}});
    QCOMPARE(dataArray(credentials).at(0)["password"].toString(), QStringLiteral("c2VjcmV0"));
    // A minimum version set while both run is what both answer.
    QCOMPARE(runVaultd({"version", "set", "--db", m_pg.tcpUrl(), "--minimum", "2.0"}).exitCode, 0);
    for (ApiClient* c : {&atA, &atB})
        QCOMPARE(c->postForm(QStringLiteral("/api/check-version"), {{"version", "1.9"}})
                     .json.value(QStringLiteral("success"))
                     .toString(),
                 QStringLiteral("0"));
}

void InstancesTest::concurrentAddsAndDeletesLoseNothing()
{
    QCOMPARE(addAccount(m_pg.socketUrl()), QString());
    const auto [baseA, baseB] = startTwo(m_pg.socketUrl());
    QVERIFY(!baseA.isEmpty() && !baseB.isEmpty());
    ApiClient setupA(baseA);
    const QString token = setupA.signIn(kKey, kPasscode);
    QVERIFY(!token.isEmpty());
    constexpr int kRecords = 16;
    QList<qint64> records;
    for (int i = 0; i < kRecords; ++i) {
        const auto added =
            setupA.postJson(QStringLiteral("/api/vault/add/"),
                            {{"category", "website"}, {"title", QString::number(i)}});
        QCOMPARE(added.status, 200);
        records.append(added.json.value(QStringLiteral("data"))["id"].toInteger());
    }

    // All at once, through both: credentials added to every record (through A and B), the
    // first half of the records deleted (through B), new records added (through both).
    QNetworkAccessManager managerA;
    QNetworkAccessManager managerB;
    int pending = 0;
    QList<QPair<QString, int>> answers; // what, status
    QSet<qint64> newRecords;
    QEventLoop loop;
    auto send = [&](QNetworkAccessManager& manager, const QString& base, const QString& what,
                    const QString& path, const QByteArray& type, const QByteArray& body,
                    bool post) {
        QNetworkRequest request(QUrl(base + path));
        request.setRawHeader("Authorization", "Token " + token.toLatin1());
        if (!type.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        QNetworkReply* reply = post ? manager.post(request, body) : manager.get(request);
        ++pending;
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, what]() {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answers.append({what, status});
            if (what == QLatin1String("add record") && status == 200)
                newRecords.insert(
                    QJsonDocument::fromJson(reply->readAll())["data"]["id"].toInteger());
            reply->deleteLater();
            if (--pending == 0) loop.quit();
        });
    };
    auto credentialBody = [](qint64 record, const QString& name) {
        return "--B\r\ncontent-disposition: form-data; name=\"vault_id\"\r\n\r\n" +
               QByteArray::number(record) +
               "\r\n--B\r\ncontent-disposition: form-data; name=\"name\"\r\n\r\n" + name.toUtf8() +
               "\r\n--B\r\ncontent-disposition: form-data; name=\"password\"\r\n\r\nc2VjcmV0\r\n"
               "--B--\r\n";
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kRecords; ++i) {
            const bool viaA = (i + round) % 2 == 0;
            send(viaA ? managerA : managerB, viaA ? baseA : baseB, QStringLiteral("add credential"),
                 QStringLiteral("/api/credential/add/"), "multipart/form-data; boundary=B",
                 credentialBody(records[i], QStringLiteral("c%1-%2").arg(i).arg(round)), true);
            if (round == 0 && i < kRecords / 2)
                send(managerB, baseB, QStringLiteral("delete record"),
                     QStringLiteral("/api/vault/delete/%1").arg(records[i]), {}, {}, false);
            send(viaA ? managerB : managerA, viaA ? baseB : baseA, QStringLiteral("add record"),
                 QStringLiteral("/api/vault/add/"), "application/json",
                 QByteArray("{\"category\":\"email\",\"title\":\"new\"}"), true);
        }
    }
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(pending, 0);
    for (const auto& [what, status] : answers) {
        // Never a failure: an add to a record deleted meanwhile is a 404, nothing else.
        if (what == QLatin1String("add credential"))
            QVERIFY2(status == 200 || status == 404, qPrintable(QString::number(status)));
        else
            QVERIFY2(status == 200, qPrintable(what + QString::number(status)));
    }
    QCOMPARE(newRecords.size(), 2 * kRecords);

    // Through B: every surviving and every new record is there, nothing deleted is.
    ApiClient checkB(baseB);
    checkB.setToken(token);
    QSet<qint64> listed;
    for (const QJsonValue& item : dataArray(checkB.get(QStringLiteral("/api/vault/list/"))))
        listed.insert(item["id"].toInteger());
    QSet<qint64> expected = newRecords;
    for (int i = kRecords / 2; i < kRecords; ++i)
        expected.insert(records[i]);
    QCOMPARE(listed, expected);
    for (int i = kRecords / 2; i < kRecords; ++i) {
        const auto credentials = checkB.postMultipart(QStringLiteral("/api/credential/list/"),
                                                      {{"vault_id", QString::number(records[i])}});
        QCOMPARE(dataArray(credentials).size(), 2);
    }
    // No credential outlives its record.
    QSqlQuery orphans(sql());
    QVERIFY(orphans.exec(QStringLiteral("SELECT COUNT(*) FROM credentials c WHERE NOT EXISTS"
                                        " (SELECT 1 FROM vault_records v WHERE v.id = c.vault_id "
                                        "AND v.account_id = c.account_id)")));
    QVERIFY(orphans.next());
    QCOMPARE(orphans.value(0).toInt(), 0);
    QVERIFY(orphans.exec(QStringLiteral("SELECT COUNT(*) FROM credentials")));
    QVERIFY(orphans.next());
    QCOMPARE(orphans.value(0).toInt(), kRecords); // two on each of the eight survivors
}

void InstancesTest::migrateCopiesASqliteVault()
{
    const QString file = m_dir->filePath(QStringLiteral("vault.db"));
    const QStringList sqliteKeys{"--pepper-file", file + ".pepper", "--key-file", file + ".key"};
    QCOMPARE(runVaultd({"account", "add", "--db", file, "--account-key", kKey, "--email",
                        "team@example.org", "--name", "Team", "--expiry", "2030-01-01",
                        "--passcode-stdin"},
                       kPasscode.toLatin1() + '\n')
                 .exitCode,
             0);
    qint64 record = 0;
    {
        QProcess server;
        const QString base =
            vaultd_test::startServe(server, {"serve", "--db", file, "--listen", "127.0.0.1:0"});
        QVERIFY(!base.isEmpty());
        ApiClient c(base);
        QVERIFY(!c.signIn(kKey, kPasscode).isEmpty());
        record = c.postJson(QStringLiteral("/api/vault/add/"),
                            {{"category", "website"}, {"title", "old.example.org"}})
                     .json.value(QStringLiteral("data"))["id"]
                     .toInteger();
        QCOMPARE(c.postMultipart(QStringLiteral("/api/credential/add/"),
                                 {{"vault_id", QString::number(record)},
                                  {"name", "n"},
                                  {"password", "b2xkLXNlY3JldA=="}})
                     .status,
                 200);
        server.terminate();
        QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
    }
    const Run copied = runVaultd({"migrate", "--from", file, "--to", m_pg.tcpUrl()});
    QVERIFY2(copied.exitCode == 0, copied.err.constData());
    QVERIFY(copied.out.contains("vault_records: 1 rows"));
    QVERIFY(copied.out.contains("credentials: 1 rows"));
    QVERIFY(copied.out.contains("accounts: 1 rows"));

    // Served from PostgreSQL with the vault's own key files: same sign-in, same data.
    QProcess* server = m_servers.emplace_back(std::make_unique<QProcess>()).get();
    const QString base = vaultd_test::startServe(
        *server,
        QStringList{"serve", "--db", m_pg.socketUrl(), "--listen", "127.0.0.1:0"} + sqliteKeys);
    QVERIFY(!base.isEmpty());
    ApiClient c(base);
    QVERIFY(!c.signIn(kKey, kPasscode).isEmpty());
    const auto list = c.get(QStringLiteral("/api/vault/list/"));
    QCOMPARE(dataArray(list).size(), 1);
    QCOMPARE(dataArray(list).at(0)["id"].toInteger(), record);
    const auto credentials = c.postMultipart(QStringLiteral("/api/credential/list/"),
                                             {{"vault_id", QString::number(record)}});
    QCOMPARE(dataArray(credentials).at(0)["password"].toString(),
             QStringLiteral("b2xkLXNlY3JldA=="));
    // New rows continue after the copied ids.
    const auto added = c.postJson(QStringLiteral("/api/vault/add/"),
                                  {{"category", "email"}, {"title", "new@example.org"}});
    QCOMPARE(added.status, 200);
    QVERIFY(added.json.value(QStringLiteral("data"))["id"].toInteger() > record);

    // Into a database that holds data: refused, nothing changes.
    const Run twice = runVaultd({"migrate", "--from", file, "--to", m_pg.tcpUrl()});
    QCOMPARE(twice.exitCode, 1);
    QVERIFY(twice.err.contains("not empty"));
    QCOMPARE(dataArray(c.get(QStringLiteral("/api/vault/list/"))).size(), 2);
}

void InstancesTest::newerSchemaIsRefused_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void InstancesTest::newerSchemaIsRefused()
{
    QFETCH(bool, postgres);
    const QString db = postgres ? m_pg.tcpUrl() : m_dir->filePath(QStringLiteral("vault.db"));
    QCOMPARE(runVaultd({"account", "exists", "--db", db, "--account-key", "k"}).exitCode, 1);
    QCOMPARE(addAccount(db), QString());
    {
        QSqlDatabase direct = postgres ? sql()
                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                                   QStringLiteral("newer"));
        if (!postgres) {
            direct.setDatabaseName(db);
            QVERIFY(direct.open());
        }
        QSqlQuery query(direct);
        QVERIFY(query.exec(QStringLiteral(
            "INSERT INTO schema_migrations (version, applied_at) VALUES (99, 'later')")));
        if (!postgres) direct.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    const Run serve =
        runVaultd(QStringList{"serve", "--db", db, "--listen", "127.0.0.1:0"} + keyOptions());
    QCOMPARE(serve.exitCode, 1);
    QVERIFY2(serve.err.contains("schema version 99, newer than this vaultd knows"),
             serve.err.constData());
    QCOMPARE(runVaultd({"version", "set", "--db", db, "--minimum", "1.0"}).exitCode, 1);
}

void InstancesTest::sqliteVaultOfTheFirstSchemaUpgrades()
{
    // A vault as the release before schema versions made it: tables, no version table.
    const QString file = m_dir->filePath(QStringLiteral("old.db"));
    {
        QFile touch(file);
        QVERIFY(touch.open(QIODevice::WriteOnly));
        touch.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    {
        QSqlDatabase old =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(file);
        QVERIFY(old.open());
        QSqlQuery query(old);
        for (const char* statement :
             {"CREATE TABLE accounts (id INTEGER PRIMARY KEY, account_key TEXT NOT NULL UNIQUE,"
              " email TEXT NOT NULL, customer_name TEXT NOT NULL, expiry_date TEXT NOT NULL,"
              " passcode_salt BLOB NOT NULL, passcode_hash BLOB NOT NULL,"
              " passcode_iterations INTEGER NOT NULL, failed_attempts INTEGER NOT NULL"
              " DEFAULT 0, locked_until INTEGER, passcode_scheme INTEGER NOT NULL DEFAULT 0)",
              "CREATE TABLE sessions (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL"
              " REFERENCES accounts(id) ON DELETE CASCADE, token_digest BLOB NOT NULL UNIQUE,"
              " device_id TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT"
              " NULL, last_used INTEGER NOT NULL DEFAULT 0)",
              "CREATE TABLE vault_records (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id"
              " INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, category TEXT NOT"
              " NULL, title TEXT NOT NULL, phone_pincode TEXT, entity_id TEXT NOT NULL,"
              " created_at TEXT NOT NULL)",
              "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
              "INSERT INTO accounts (account_key, email, customer_name, expiry_date,"
              " passcode_salt, passcode_hash, passcode_iterations) VALUES ('old-key',"
              " 'o@example.org', 'Old', '2030-01-01', x'00', x'00', 1)",
              "INSERT INTO settings (key, value) VALUES ('minimum_version', '1.2')"}) {
            QVERIFY2(query.exec(QString::fromLatin1(statement)), statement);
        }
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    const Run exists = runVaultd({"account", "exists", "--db", file, "--account-key", "old-key"});
    QCOMPARE(exists.exitCode, 0);
    QVERIFY(exists.err.contains("upgraded to version 3"));
    {
        QSqlDatabase upgraded =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("upgraded"));
        upgraded.setDatabaseName(file);
        QVERIFY(upgraded.open());
        QSqlQuery query(upgraded);
        QVERIFY(query.exec(QStringLiteral("SELECT MAX(version), COUNT(*) FROM schema_migrations")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 3);
        QCOMPARE(query.value(1).toInt(), 3);
        // Tables the old vault lacked are there, its rows kept.
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM credentials")));
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM loose_guards")));
        QVERIFY(query.exec(QStringLiteral("SELECT value FROM settings")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("1.2"));
        upgraded.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("upgraded"));
    // Opened again, nothing more to do.
    const Run again = runVaultd({"account", "exists", "--db", file, "--account-key", "old-key"});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(!again.err.contains("upgraded"));
}

QTEST_GUILESS_MAIN(InstancesTest)
#include "test_vaultd_instances.moc"
