// vaultd's keys and what they seal: PC pin records sealed at rest, the pepper and data key
// checked against the database (also when two instances start together), keys made only by
// "vaultd init" or for a new SQLite vault, the data key rotated while the service serves,
// and a migration that copies only the columns it knows.
#include "api_client.h"
#include "crypto.h"
#include "pg_server.h"
#include "storage.h"
#include "vaultd_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using vaultd_test::runVaultd;
using Run = vaultd_test::VaultdRun;

namespace {

const QString kAccount = QStringLiteral("keys-account");
const QString kPasscode = QStringLiteral("135790");
const QString kPin = QStringLiteral("pin-4711-unique-secret");
const QString kOtherPin = QStringLiteral("pin-0815-other-secret");
const QString kPassword = QStringLiteral("UGFzc3dvcmRPZlRoZVRlc3Q=");
const QFile::Permissions kOwnerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

QJsonArray dataArray(const ApiClient::Reply& reply)
{
    return reply.json.value(QStringLiteral("data")).toArray();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(kOwnerOnly);
    return file.write(vaultd::crypto::randomBytes(vaultd::crypto::kKeyFileBytes)) ==
           vaultd::crypto::kKeyFileBytes;
}

} // namespace

class KeysTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pcPinRecordIsSealedAtRest();
    void unsealedPcPinIsSealedAtStart();
    void sealedValueDoesNotOpenInAnotherRow();
    void initMakesTheKeys_data();
    void initMakesTheKeys();
    void wrongOrMissingKeyFilesAreRefused_data();
    void wrongOrMissingKeyFilesAreRefused();
    void databaseServerNeedsInit();
    void vaultFromBeforeSealingGetsItsDataKeyByInit();
    void racingStartsWithDifferentKeys_data();
    void racingStartsWithDifferentKeys();
    void rotationKeepsEveryValueReadable_data();
    void rotationKeepsEveryValueReadable();
    void migrateCopiesOnlyKnownColumns();
    void processIsNotDumpable();

private:
    QString file() const { return m_dir->filePath(QStringLiteral("vault.db")); }
    QString path(const char* name) const { return m_dir->filePath(QLatin1String(name)); }
    QString database(bool postgres) const { return postgres ? m_pg.tcpUrl() : file(); }
    // Adds the test account; empty on success, else what vaultd said.
    QString addAccount(const QString& db, const QStringList& extra = {});
    QString startServe(QProcess& process, const QString& db, const QStringList& extra = {});
    void stop(QProcess& process);
    // A connection of the test's own to `db` (a SQLite file or the test's server).
    QSqlDatabase direct(const QString& db);
    QString scalar(const QString& db, const QString& statement);

    PgServer m_pg;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void KeysTest::initTestCase()
{
    QVERIFY2(QFile::exists(vaultd_test::vaultdBinary()),
             "VAULTD_BINARY must name the vaultd program");
    QString error;
    QVERIFY2(m_pg.start(&error), qPrintable(error));
}

void KeysTest::init()
{
    QString error;
    QVERIFY2(m_pg.reset(&error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void KeysTest::cleanup()
{
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("keys-test"))) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
    m_dir.reset();
}

void KeysTest::cleanupTestCase()
{
    m_pg.stop();
}

QString KeysTest::addAccount(const QString& db, const QStringList& extra)
{
    const Run run = runVaultd(QStringList{"account", "add", "--db", db, "--account-key", kAccount,
                                          "--email", "keys@example.org", "--name", "Keys",
                                          "--expiry", "2030-01-01", "--passcode-stdin"} +
                                  extra,
                              kPasscode.toLatin1() + '\n');
    return run.exitCode == 0 ? QString() : QString::fromLocal8Bit(run.err);
}

QString KeysTest::startServe(QProcess& process, const QString& db, const QStringList& extra)
{
    return vaultd_test::startServe(
        process, QStringList{"serve", "--db", db, "--listen", "127.0.0.1:0"} + extra);
}

void KeysTest::stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(vaultd_test::kStopMs)) process.kill();
}

QSqlDatabase KeysTest::direct(const QString& db)
{
    const QString name = QStringLiteral("keys-test-%1").arg(db);
    if (QSqlDatabase::contains(name)) return QSqlDatabase::database(name);
    QSqlDatabase out;
    if (db.startsWith(QLatin1String("postgresql:"))) {
        out = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        const QUrl url(db);
        out.setHostName(url.host());
        out.setPort(url.port());
        out.setUserName(url.userName());
        out.setDatabaseName(url.path().mid(1));
    } else {
        out = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        out.setDatabaseName(db);
        out.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    out.open();
    return out;
}

QString KeysTest::scalar(const QString& db, const QString& statement)
{
    QSqlQuery query(direct(db));
    if (!query.exec(statement) || !query.next()) return QStringLiteral("<none>");
    return query.value(0).toString();
}

void KeysTest::pcPinRecordIsSealedAtRest()
{
    QCOMPARE(addAccount(file()), QString());
    QProcess server;
    const QString base = startServe(server, file());
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());

    const auto pin = client.postJson(QStringLiteral("/api/vault/add/"),
                                     {{"category", "pc_pin"}, {"title", kPin}});
    QCOMPARE(pin.status, 200);
    const qint64 pinId = pin.json.value(QStringLiteral("data"))["id"].toInteger();
    const auto mail = client.postJson(QStringLiteral("/api/vault/add/"),
                                      {{"category", "email"}, {"title", "plain@example.org"}});
    QCOMPARE(mail.status, 200);
    const qint64 mailId = mail.json.value(QStringLiteral("data"))["id"].toInteger();

    // The replies carry the value as before: listed, filtered by category, and edited.
    const auto all = dataArray(client.get(QStringLiteral("/api/vault/list/")));
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0)["title"].toString(), kPin);
    QCOMPARE(all.at(1)["title"].toString(), QStringLiteral("plain@example.org"));
    const auto pins = dataArray(client.get(QStringLiteral("/api/vault/list/?category=pc_pin")));
    QCOMPARE(pins.size(), 1);
    QCOMPARE(pins.at(0)["title"].toString(), kPin);
    const auto credential = client.postMultipart(
        QStringLiteral("/api/credential/add/"),
        {{"vault_id", QString::number(pinId)}, {"name", "n"}, {"expiration_date", "2020-01-01"}});
    QCOMPARE(credential.status, 200);
    const auto expiring = dataArray(client.get(QStringLiteral("/api/expiring-credentials")));
    QCOMPARE(expiring.size(), 1);
    QCOMPARE(expiring.at(0)["vault_title"].toString(), kPin);

    // What the file holds while the service runs, WAL included: never the value.
    QByteArray stored = fileBytes(file()) + fileBytes(file() + "-wal");
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(kPin.toUtf8()));
    QVERIFY(stored.contains("plain@example.org")); // other kinds stay plain

    QCOMPARE(client
                 .postJson(QStringLiteral("/api/vault/edit/%1").arg(pinId),
                           {{"category", "pc_pin"}, {"title", kOtherPin}})
                 .status,
             200);
    // A record that becomes a PC pin is sealed; one that stops being one is plain again.
    QCOMPARE(client
                 .postJson(QStringLiteral("/api/vault/edit/%1").arg(mailId),
                           {{"category", "pc_pin"}, {"title", "mail-turned-pin-9"}})
                 .status,
             200);
    const auto edited = dataArray(client.get(QStringLiteral("/api/vault/list/?category=pc_pin")));
    QCOMPARE(edited.size(), 2);
    QCOMPARE(edited.at(0)["title"].toString(), kOtherPin);
    QCOMPARE(edited.at(1)["title"].toString(), QStringLiteral("mail-turned-pin-9"));
    stored = fileBytes(file()) + fileBytes(file() + "-wal");
    QVERIFY(!stored.contains(kOtherPin.toUtf8()));
    QVERIFY(!stored.contains("mail-turned-pin-9"));
    QCOMPARE(client
                 .postJson(QStringLiteral("/api/vault/edit/%1").arg(mailId),
                           {{"category", "website"}, {"title", "back.example.org"}})
                 .status,
             200);
    QCOMPARE(scalar(file(), QStringLiteral("SELECT title || '/' || sealed FROM vault_records "
                                           "WHERE id = %1")
                                .arg(mailId)),
             QStringLiteral("back.example.org/0"));
    QCOMPARE(
        scalar(file(), QStringLiteral("SELECT sealed FROM vault_records WHERE id = %1").arg(pinId)),
        QStringLiteral("1"));

    stop(server);
    const QByteArray log = server.readAllStandardError();
    QVERIFY(!log.contains(kPin.toUtf8()));
    QVERIFY(!log.contains(kOtherPin.toUtf8()));
    stored = fileBytes(file()) + fileBytes(file() + "-wal");
    QVERIFY(!stored.contains(kPin.toUtf8()));
    QVERIFY(!stored.contains(kOtherPin.toUtf8()));
}

void KeysTest::unsealedPcPinIsSealedAtStart()
{
    // A PC pin stored before such records were sealed.
    QCOMPARE(addAccount(file()), QString());
    {
        QSqlQuery insert(direct(file()));
        QVERIFY(insert.exec(QStringLiteral(
            "INSERT INTO vault_records (account_id, category, title, entity_id, created_at)"
            " SELECT id, 'pc_pin', 'legacy-pin-24680', 'e', '2025-01-01T00:00:00Z' FROM "
            "accounts")));
        QVERIFY(insert.exec(QStringLiteral(
            "INSERT INTO vault_records (account_id, category, title, entity_id, created_at)"
            " SELECT id, 'website', 'legacy.example.org', 'f', '2025-01-01T00:00:00Z'"
            " FROM accounts")));
        direct(file()).close();
    }
    QVERIFY(fileBytes(file()).contains("legacy-pin-24680") ||
            fileBytes(file() + "-wal").contains("legacy-pin-24680"));

    QProcess server;
    const QString base = startServe(server, file());
    QVERIFY(!base.isEmpty());
    QVERIFY(!(fileBytes(file()) + fileBytes(file() + "-wal")).contains("legacy-pin-24680"));
    ApiClient client(base);
    QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());
    const auto listed = dataArray(client.get(QStringLiteral("/api/vault/list/")));
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0)["title"].toString(), QStringLiteral("legacy-pin-24680"));
    QCOMPARE(listed.at(1)["title"].toString(), QStringLiteral("legacy.example.org"));
    stop(server);
    const QByteArray log = server.readAllStandardError();
    QVERIFY2(log.contains("vaultd: sealed 1 stored PC pin records"), log.constData());
    QVERIFY(!log.contains("legacy-pin-24680"));

    // Sealed once: the next start has nothing to do.
    QProcess again;
    QVERIFY(!startServe(again, file()).isEmpty());
    stop(again);
    QVERIFY(!again.readAllStandardError().contains("sealed"));
}

void KeysTest::sealedValueDoesNotOpenInAnotherRow()
{
    using namespace vaultd;
    Storage storage(file());
    QString error;
    QVERIFY2(storage.open(&error), qPrintable(error));
    storage.setDataKey(crypto::randomBytes(crypto::kKeyFileBytes));
    QVERIFY2(storage.prepareSealing(&error), qPrintable(error));
    NewAccount account;
    account.accountKey = kAccount;
    account.email = QStringLiteral("a@example.org");
    account.customerName = QStringLiteral("A");
    account.expiryDate = QDate(2030, 1, 1);
    account.passcodeSalt = "salt";
    account.passcodeHash = "hash";
    account.iterations = 1;
    QCOMPARE(storage.addAccount(account), Storage::AddAccountResult::Added);
    const qint64 accountId = storage.accountByKey(kAccount)->id;
    VaultRecord record;
    record.category = QStringLiteral("pc_pin");
    record.title = kPin;
    record.createdAt = QDateTime::currentDateTimeUtc();
    const auto first = storage.addRecord(accountId, record);
    record.title = kOtherPin;
    const auto second = storage.addRecord(accountId, record);
    QVERIFY(first && second);
    QCOMPARE(storage.recordTitle(accountId, *second), kOtherPin);

    // Someone with write access to the file moves one row's sealed value to the other.
    QSqlQuery move(QSqlDatabase::database(storage.connectionName()));
    QVERIFY(move.exec(QStringLiteral("UPDATE vault_records SET title = (SELECT title FROM "
                                     "vault_records WHERE id = %1) WHERE id = %2")
                          .arg(*first)
                          .arg(*second)));
    QCOMPARE(storage.recordTitle(accountId, *first), kPin);
    QCOMPARE(storage.recordTitle(accountId, *second), std::nullopt);
    QVERIFY(!storage.listRecords(accountId, std::nullopt));
}

void KeysTest::initMakesTheKeys_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void KeysTest::initMakesTheKeys()
{
    QFETCH(bool, postgres);
    const QString db = database(postgres);
    const QStringList keys{"--pepper-file", path("pepper"), "--key-file", path("key")};
    const Run init = runVaultd(QStringList{"init", "--db", db} + keys);
    QVERIFY2(init.exitCode == 0, init.err.constData());
    for (const char* name : {"pepper", "key"}) {
        QCOMPARE(QFile::permissions(path(name)) & ~kOwnerOnly, QFile::Permissions());
        QCOMPARE(fileBytes(path(name)).size(), vaultd::crypto::kKeyFileBytes);
    }
    const QByteArray pepper = fileBytes(path("pepper"));
    const QByteArray key = fileBytes(path("key"));
    // The checks are recorded, and neither is the key it checks.
    const QString pepperCheck =
        scalar(db, QStringLiteral("SELECT value FROM settings WHERE key = 'pepper_check'"));
    QCOMPARE(pepperCheck, vaultd::crypto::pepperCheck(pepper));
    QVERIFY(!pepperCheck.contains(QString::fromLatin1(pepper.toBase64())));
    QVERIFY(scalar(db, QStringLiteral("SELECT value FROM settings WHERE key = 'data_key_check'")) !=
            QStringLiteral("<none>"));

    // Never twice, and never over a key file.
    const Run again = runVaultd(QStringList{"init", "--db", db} + keys);
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains("already holds"));
    QCOMPARE(fileBytes(path("pepper")), pepper);
    QCOMPARE(fileBytes(path("key")), key);

    QCOMPARE(addAccount(db, {"--pepper-file", path("pepper")}), QString());
    QProcess server;
    const QString base = startServe(server, db, keys);
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());
    stop(server);
    QCOMPARE(fileBytes(path("pepper")), pepper);
    QCOMPARE(fileBytes(path("key")), key);
}

void KeysTest::wrongOrMissingKeyFilesAreRefused_data()
{
    QTest::addColumn<QString>("pepperFile");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("message"); // FILE: the file named
    QTest::newRow("another pepper") << "other-pepper"
                                    << "key"
                                    << "the pepper file FILE does not match this database";
    QTest::newRow("another data key") << "pepper"
                                      << "other-key"
                                      << "the key file FILE does not match this database";
    QTest::newRow("no pepper") << "absent-pepper"
                               << "key"
                               << "no key file at FILE, and this database already holds";
    QTest::newRow("no data key") << "pepper"
                                 << "absent-key"
                                 << "no key file at FILE, and this database already holds";
}

void KeysTest::wrongOrMissingKeyFilesAreRefused()
{
    QFETCH(QString, pepperFile);
    QFETCH(QString, keyFile);
    QFETCH(QString, message);
    // The first account of a new SQLite vault makes both keys beside it.
    QCOMPARE(addAccount(file(), {"--pepper-file", path("pepper"), "--key-file", path("key")}),
             QString());
    QVERIFY(QFile::exists(path("pepper")) && QFile::exists(path("key")));
    QVERIFY(writeKey(path("other-pepper")));
    QVERIFY(writeKey(path("other-key")));

    const QString pepper = m_dir->filePath(pepperFile);
    const QString key = m_dir->filePath(keyFile);
    const QString named = pepperFile == QLatin1String("pepper") ? key : pepper;
    const Run serve = runVaultd({"serve", "--db", file(), "--listen", "127.0.0.1:0",
                                 "--pepper-file", pepper, "--key-file", key});
    QCOMPARE(serve.exitCode, 1);
    QVERIFY2(QString::fromLocal8Bit(serve.err).contains(message.replace("FILE", named)),
             serve.err.constData());
    QVERIFY(!serve.out.contains("listening"));
    // Nothing was made in place of a missing key.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("absent-pepper"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("absent-key"))));
    // The account tool checks the pepper too.
    if (pepperFile != QLatin1String("pepper")) {
        const Run add = runVaultd({"account", "add", "--db", file(), "--account-key", "second",
                                   "--email", "s@example.org", "--name", "S", "--expiry",
                                   "2030-01-01", "--pepper-file", pepper});
        QCOMPARE(add.exitCode, 1);
        QCOMPARE(
            runVaultd({"account", "exists", "--db", file(), "--account-key", "second"}).exitCode,
            1);
    }
}

// Accounts made by a vaultd that sealed nothing yet, never served: a pepper, no data key.
// Serving refuses to make the key on its own; init makes it, once, and the account signs in.
void KeysTest::vaultFromBeforeSealingGetsItsDataKeyByInit()
{
    const QStringList keys{"--pepper-file", path("pepper"), "--key-file", path("key")};
    QCOMPARE(addAccount(file(), keys), QString());
    QVERIFY(QFile::remove(path("key")));
    {
        QSqlQuery forget(direct(file()));
        QVERIFY(forget.exec(QStringLiteral("DELETE FROM settings WHERE key = 'data_key_check'")));
    }
    const Run refused =
        runVaultd(QStringList{"serve", "--db", file(), "--listen", "127.0.0.1:0"} + keys);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(!QFile::exists(path("key")));

    const Run init = runVaultd(QStringList{"init", "--db", file()} + keys);
    QVERIFY2(init.exitCode == 0, init.err.constData());
    QVERIFY(QFile::exists(path("key")));
    QCOMPARE(QFile::permissions(path("key")) & ~kOwnerOnly, QFile::Permissions());
    // Once it has one, init makes no other.
    QCOMPARE(runVaultd(QStringList{"init", "--db", file()} + keys).exitCode, 1);

    QProcess serve;
    const QString base = startServe(serve, file(), keys);
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());
    stop(serve);
}

void KeysTest::databaseServerNeedsInit()
{
    const QString db = m_pg.tcpUrl();
    const Run add = runVaultd({"account", "add", "--db", db, "--account-key", kAccount, "--email",
                               "k@example.org", "--name", "K", "--expiry", "2030-01-01",
                               "--pepper-file", path("pepper")});
    QCOMPARE(add.exitCode, 1);
    QVERIFY2(add.err.contains("vaultd init"), add.err.constData());
    const Run serve = runVaultd({"serve", "--db", db, "--listen", "127.0.0.1:0", "--pepper-file",
                                 path("pepper"), "--key-file", path("key")});
    QCOMPARE(serve.exitCode, 1);
    QVERIFY2(serve.err.contains("vaultd init"), serve.err.constData());
    QVERIFY(!QFile::exists(path("pepper")));
    QVERIFY(!QFile::exists(path("key")));
    QCOMPARE(runVaultd({"account", "exists", "--db", db, "--account-key", kAccount}).exitCode, 1);
}

void KeysTest::racingStartsWithDifferentKeys_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void KeysTest::racingStartsWithDifferentKeys()
{
    QFETCH(bool, postgres);
    const QString db = database(postgres);
    // Two sets of key files, neither recorded yet: whichever instance records first wins.
    for (const char* name : {"pepper-a", "key-a", "pepper-b", "key-b"})
        QVERIFY(writeKey(path(name)));
    QProcess a;
    QProcess b;
    a.setProgram(vaultd_test::vaultdBinary());
    b.setProgram(vaultd_test::vaultdBinary());
    a.setArguments({"serve", "--db", db, "--listen", "127.0.0.1:0", "--pepper-file",
                    path("pepper-a"), "--key-file", path("key-a")});
    b.setArguments({"serve", "--db", db, "--listen", "127.0.0.1:0", "--pepper-file",
                    path("pepper-b"), "--key-file", path("key-b")});
    a.start();
    b.start();
    QVERIFY(a.waitForStarted(vaultd_test::kStartMs) && b.waitForStarted(vaultd_test::kStartMs));
    QByteArray outA;
    QByteArray outB;
    const QDeadlineTimer deadline(vaultd_test::kListenMs);
    auto decided = [](QProcess& p, QByteArray& out) {
        out += p.readAllStandardOutput();
        return out.contains("listening") || p.state() == QProcess::NotRunning;
    };
    while (!(decided(a, outA) && decided(b, outB)) && !deadline.hasExpired())
        QTest::qWait(20);
    const bool aServes = outA.contains("vaultd listening on");
    const bool bServes = outB.contains("vaultd listening on");
    QProcess& loser = aServes ? b : a;
    loser.waitForFinished(vaultd_test::kStopMs);
    const QByteArray loserErr = loser.readAllStandardError();
    stop(a);
    stop(b);
    QVERIFY2(aServes != bServes, (outA + outB + loserErr).constData());
    QCOMPARE(loser.exitCode(), 1);
    QVERIFY2(loserErr.contains("does not match this database"), loserErr.constData());
}

void KeysTest::rotationKeepsEveryValueReadable_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void KeysTest::rotationKeepsEveryValueReadable()
{
    QFETCH(bool, postgres);
    const QString db = database(postgres);
    const QStringList pepper{"--pepper-file", path("pepper")};
    const QStringList oldKey{"--key-file", path("old")};
    const QStringList newKey{"--key-file", path("new")};
    const Run init = runVaultd(QStringList{"init", "--db", db} + pepper + oldKey);
    QVERIFY2(init.exitCode == 0, init.err.constData());
    QCOMPARE(addAccount(db, pepper), QString());

    qint64 pinRecord = 0;
    qint64 mailRecord = 0;
    // An instance that knows only the old key and is never restarted.
    QProcess oldOnly;
    const QString oldBase = startServe(oldOnly, db, pepper + oldKey);
    QVERIFY(!oldBase.isEmpty());
    ApiClient early(oldBase);
    QVERIFY(!early.signIn(kAccount, kPasscode).isEmpty());
    {
        ApiClient& client = early;
        pinRecord = client
                        .postJson(QStringLiteral("/api/vault/add/"),
                                  {{"category", "pc_pin"}, {"title", kPin}})
                        .json.value(QStringLiteral("data"))["id"]
                        .toInteger();
        mailRecord = client
                         .postJson(QStringLiteral("/api/vault/add/"),
                                   {{"category", "email"}, {"title", "rotate@example.org"}})
                         .json.value(QStringLiteral("data"))["id"]
                         .toInteger();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(client
                         .postMultipart(QStringLiteral("/api/credential/add/"),
                                        {{"vault_id", QString::number(mailRecord)},
                                         {"name", QStringLiteral("old-%1").arg(i)},
                                         {"password", kPassword},
                                         {"pc_pin", "1234"}})
                         .status,
                     200);
        }
    }

    // First only recorded, so that every instance can take both keys before values move.
    const Run record = runVaultd(QStringList{"keys", "rotate", "--db", db} + oldKey +
                                 QStringList{"--new-key-file", path("new"), "--record-only"});
    QVERIFY2(record.exitCode == 0, record.err.constData());
    QCOMPARE(QFile::permissions(path("new")) & ~kOwnerOnly, QFile::Permissions());
    // From now on the old key alone is not enough: values may be under the new one.
    Run refused =
        runVaultd(QStringList{"serve", "--db", db, "--listen", "127.0.0.1:0"} + pepper + oldKey);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("name its key file too"), refused.err.constData());

    QProcess both;
    const QString base = startServe(both, db, pepper + oldKey + newKey);
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());
    auto check = [&](ApiClient& c, int credentials) {
        const auto records = dataArray(c.get(QStringLiteral("/api/vault/list/")));
        if (records.size() != 2 || records.at(0)["title"].toString() != kPin) return false;
        const auto listed = dataArray(c.postMultipart(QStringLiteral("/api/credential/list/"),
                                                      {{"vault_id", QString::number(mailRecord)}}));
        if (listed.size() != credentials) return false;
        for (const QJsonValue& item : listed) {
            if (item["password"].toString() != kPassword || item["pc_pin"].toString() != "1234")
                return false;
        }
        return true;
    };
    QVERIFY(check(client, 3));

    const Run rotate = runVaultd(QStringList{"keys", "rotate", "--db", db} + oldKey +
                                 QStringList{"--new-key-file", path("new")});
    QVERIFY2(rotate.exitCode == 0, rotate.err.constData());
    QVERIFY2(rotate.err.contains("no value under an older key remains"), rotate.err.constData());
    // The serving instance read both before and reads the moved values now, and seals new
    // values with the new key.
    QVERIFY(check(client, 3));
    QCOMPARE(client
                 .postMultipart(QStringLiteral("/api/credential/add/"),
                                {{"vault_id", QString::number(mailRecord)},
                                 {"name", "new"},
                                 {"password", kPassword},
                                 {"pc_pin", "1234"}})
                 .status,
             200);
    QVERIFY(check(client, 4));
    stop(both);
    // The instance left with the old key seals nothing more under it once it is retired.
    QCOMPARE(early
                 .postMultipart(QStringLiteral("/api/credential/add/"),
                                {{"vault_id", QString::number(mailRecord)},
                                 {"name", "late"},
                                 {"password", kPassword}})
                 .status,
             500);
    stop(oldOnly);
    QVERIFY(oldOnly.readAllStandardError().contains("retired by a key rotation"));

    // Every sealed value names the new key, and the old key's check is gone.
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM credentials WHERE"
                                       " substr(password, 1, 3) <> 'k2:' OR"
                                       " substr(pc_pin, 1, 3) <> 'k2:'")),
             QStringLiteral("0"));
    QCOMPARE(
        scalar(db, QStringLiteral("SELECT substr(title, 1, 3) FROM vault_records WHERE id = %1")
                       .arg(pinRecord)),
        QStringLiteral("k2:"));
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = "
                                       "'data_key_check'")),
             QStringLiteral("0"));

    // The new key alone serves everything; the old one alone is refused.
    QProcess fresh;
    const QString freshBase = startServe(fresh, db, pepper + newKey);
    QVERIFY(!freshBase.isEmpty());
    ApiClient after(freshBase);
    QVERIFY(!after.signIn(kAccount, kPasscode).isEmpty());
    QVERIFY(check(after, 4));
    stop(fresh);
    refused =
        runVaultd(QStringList{"serve", "--db", db, "--listen", "127.0.0.1:0"} + pepper + oldKey);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("does not match this database"), refused.err.constData());
}

void KeysTest::migrateCopiesOnlyKnownColumns()
{
    QCOMPARE(addAccount(file()), QString());
    {
        QProcess server;
        const QString base = startServe(server, file());
        QVERIFY(!base.isEmpty());
        ApiClient client(base);
        QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());
        QCOMPARE(client
                     .postJson(QStringLiteral("/api/vault/add/"),
                               {{"category", "pc_pin"}, {"title", kPin}})
                     .status,
                 200);
        stop(server);
    }
    // A source file with a hostile column and a hostile table of its own.
    {
        QSqlQuery query(direct(file()));
        QVERIFY(query.exec(QStringLiteral("ALTER TABLE accounts ADD COLUMN "
                                          "\"x\"\"; DROP TABLE accounts; --\" TEXT"
                                          " DEFAULT 'hostile-column-value'")));
        QVERIFY(query.exec(
            QStringLiteral("CREATE TABLE \"evil\"\"; DROP TABLE settings; --\" (v TEXT)")));
        QVERIFY(query.exec(QStringLiteral(
            "INSERT INTO \"evil\"\"; DROP TABLE settings; --\" VALUES ('hostile-table-value')")));
        direct(file()).close();
    }
    const Run copied = runVaultd({"migrate", "--from", file(), "--to", m_pg.tcpUrl()});
    QVERIFY2(copied.exitCode == 0, copied.err.constData());
    QVERIFY(copied.out.contains("accounts: 1 rows"));
    QVERIFY(copied.out.contains("vault_records: 1 rows"));

    const QString pg = m_pg.tcpUrl();
    QCOMPARE(scalar(pg, QStringLiteral("SELECT COUNT(*) FROM accounts")), QStringLiteral("1"));
    QCOMPARE(scalar(pg, QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE"
                                       " table_name = 'accounts' AND column_name LIKE 'x%'")),
             QStringLiteral("0"));
    QCOMPARE(scalar(pg, QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE"
                                       " table_name LIKE 'evil%'")),
             QStringLiteral("0"));
    QVERIFY(scalar(pg, QStringLiteral("SELECT COUNT(*) FROM settings")) != QStringLiteral("0"));

    // Served from PostgreSQL with the vault's own keys: the sealed PC pin still opens.
    QProcess server;
    const QString base =
        startServe(server, m_pg.socketUrl(),
                   {"--pepper-file", file() + ".pepper", "--key-file", file() + ".key"});
    QVERIFY(!base.isEmpty());
    ApiClient client(base);
    QVERIFY(!client.signIn(kAccount, kPasscode).isEmpty());
    const auto listed = dataArray(client.get(QStringLiteral("/api/vault/list/")));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0)["title"].toString(), kPin);
    stop(server);
}

void KeysTest::processIsNotDumpable()
{
    // A process that is not dumpable has its /proc files owned by root, which only shows
    // when it runs as another user: under root, vaultd runs as nobody, from a copy of its
    // own that nobody may run.
    const bool root = ::geteuid() == 0;
    const QString dir = path("nobody");
    QVERIFY(QDir().mkdir(dir));
    const QString binary = dir + QStringLiteral("/vaultd");
    QVERIFY(QFile::copy(vaultd_test::vaultdBinary(), binary));
    if (root) {
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0711), 0);
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(binary).constData(), 65534, 65534), 0);
    }
    const QStringList serve{"serve", "--db", dir + QStringLiteral("/vault.db"), "--listen",
                            "127.0.0.1:0"};
    QProcess server;
    if (root)
        server.start(QStringLiteral("setpriv"),
                     QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", binary} +
                         serve);
    else
        server.start(binary, serve);
    QVERIFY(server.waitForStarted(vaultd_test::kStartMs));
    QByteArray line;
    const QDeadlineTimer deadline(vaultd_test::kListenMs);
    while (!line.contains('\n') && server.state() == QProcess::Running && !deadline.hasExpired()) {
        server.waitForReadyRead(100);
        line += server.readAllStandardOutput();
    }
    QVERIFY2(line.startsWith("vaultd listening on"), server.readAllStandardError().constData());
    struct stat info = {};
    const QByteArray procFile =
        "/proc/" + QByteArray::number(qint64(server.processId())) + "/environ";
    QCOMPARE(::stat(procFile.constData(), &info), 0);
    stop(server);
    QCOMPARE(info.st_uid, uid_t(0));
}

QTEST_GUILESS_MAIN(KeysTest)
#include "test_vaultd_keys.moc"
