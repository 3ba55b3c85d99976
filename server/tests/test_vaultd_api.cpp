// The service's endpoints over real HTTP on loopback, served in-process with a manual clock.
#include "api_client.h"
#include "clock.h"
#include "crypto.h"
#include "http_server.h"
#include "pg_server.h"
#include "storage.h"
#include "vault_api.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vaultd;

namespace {

// Both accounts exist in each test: init stores them with these passcodes, and client() recognises
// them by their keys.
const QString kAlice = QStringLiteral("alice-key");
const QString kBob = QStringLiteral("bob-key");
const QString kAlicePasscode = QStringLiteral("111111");
const QString kBobPasscode = QStringLiteral("222222");

QJsonArray dataArray(const ApiClient::Reply& reply)
{
    // A missing, null or mistyped "data" gives an empty array, so a test that expects an empty
    // list learns nothing here about the status of the reply.
    return reply.json.value(QStringLiteral("data")).toArray();
}

QStringList titlesOf(const ApiClient::Reply& reply, const QString& key = QStringLiteral("title"))
{
    QStringList out;
    // The order of the reply is kept, so comparing the result with a list of titles checks the
    // order too. An item without the key adds an empty string instead of being skipped, which
    // keeps the count honest. The credential lists are read with the key "name".
    for (const QJsonValue& item : dataArray(reply))
        out.append(item.toObject().value(key).toString());
    return out;
}

// Opens `count` connections to the service that never send a byte; stops at the first that
// does not connect.
std::vector<std::unique_ptr<QTcpSocket>> idleConnections(quint16 port, int count)
{
    // The sockets close with the vector, so the caller has to hold it for as long as the
    // connections should last, and compares its size with `count` to notice an early stop.
    // waitForConnected reports only the handshake, which the kernel completes by itself; the
    // service takes the connection on a later turn of the event loop. That is why the tests then
    // wait for connectionCount() instead of reading it once.
    std::vector<std::unique_ptr<QTcpSocket>> out;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForConnected(2000)) break;
        out.push_back(std::move(socket));
    }
    return out;
}

// The binary PROXY header (version 2) of a proxy that forwards a TCP connection from
// `source` to the service.
QByteArray proxyHeader(const QHostAddress& source)
{
    // The length is passed because the signature holds a zero byte, at which a constructor that
    // reads a C string would stop.
    QByteArray out("\r\n\r\n\0\r\nQUIT\n", 12);
    out += char(0x21); // version 2, PROXY
    // Each value is cut to its low eight bits, so callers can pass a shifted address or port as it
    // is: for port 40000 the two values 40000 >> 8 and 40000 become 156 and 64, and 156 * 256 + 64
    // is 40000 again.
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray b;
        for (int v : values)
            b += char(v & 0xff);
        return b;
    };
    bool isV4 = false;
    const quint32 v4 = source.toIPv4Address(&isV4);
    if (isV4) {
        // The two bytes after the type are the length of what follows, high byte first: two
        // addresses of 4 bytes and two ports of 2 make 12. In the IPv6 branch two addresses of 16
        // bytes and the same ports make 36.
        out += bytes({0x11, 0, 12}); // IPv4 over TCP, 12 address bytes
        out += bytes({int(v4 >> 24), int(v4 >> 16), int(v4 >> 8), int(v4)});
        out += bytes({127, 0, 0, 1});
    } else {
        out += bytes({0x21, 0, 36}); // IPv6 over TCP, 36 address bytes
        const Q_IPV6ADDR v6 = source.toIPv6Address();
        out += QByteArray(reinterpret_cast<const char*>(v6.c), 16);
        out += QByteArray(15, '\0') + '\1';
    }
    // Source port 40000, then destination port 8787, high byte first. An IPv4 header is 28 bytes
    // in all: 12 of signature, 4 of version, type and length, and 12 of addresses and ports. Cut
    // after 20 bytes it therefore ends just behind the source address.
    return out + bytes({40000 >> 8, 40000, 8787 >> 8, 8787});
}

// A sign-in request as a proxy forwards it, with `headers` (whole lines) added.
QByteArray signInRequest(const QString& accountKey, const QString& code,
                         const QByteArray& headers = {})
{
    // The key may hold any character and is percent-encoded; the passcode goes in as it is. The
    // length below is taken from the finished body, so it stays right for any key. Lines in
    // `headers` must each end in CR LF, because the blank line that closes the head is added
    // straight after them.
    const QByteArray body = "account_key=" + QUrl::toPercentEncoding(accountKey) +
                            "&device_id=d&otp_code=" + code.toLatin1();
    return "POST /api/validate-otp-code HTTP/1.1\r\nHost: vault\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// Sends `preface` in the clear, then `request` over TLS, and returns the reply.
QByteArray tlsExchange(quint16 port, const QByteArray& preface, const QByteArray& request)
{
    QSslSocket socket;
    // The test certificate is self-signed. These exchanges are about the order of the bytes, so
    // the certificate is not checked.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // qWaitFor keeps the event loop turning, which the server on this same thread needs in order
    // to take the connection and answer the handshake. A blocking wait for encryption would hold
    // up both ends.
    if (!QTest::qWaitFor([&]() { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return {};
    // This has to be written before encryption starts: afterwards the socket would encrypt it, and
    // the server would not find it ahead of the handshake.
    if (!preface.isEmpty()) socket.write(preface);
    socket.startClientEncryption();
    if (!QTest::qWaitFor(
            [&]() {
                // The unconnected state ends the wait as well, so a server that turns the preface
                // down costs no five seconds. The check after the wait then tells a finished
                // handshake from a closed connection.
                return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000) ||
        !socket.isEncrypted())
        return {};
    socket.write(request);
    QByteArray reply;
    const bool closed = QTest::qWaitFor(
        [&]() {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    // A reply counts only if the server closed the connection in time. A connection left hanging
    // gives an empty result, like a failed handshake, and so cannot pass for an answer.
    return closed ? reply + socket.readAll() : QByteArray();
}

} // namespace

// One fixture, two engines: the whole table runs on SQLite, and again on a PostgreSQL server
// of the test's own when VAULTD_TEST_ENGINE=postgresql.
class ApiTest : public QObject
{
    Q_OBJECT
public:
    explicit ApiTest(bool postgres) : m_postgres(postgres) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void signIn_data();
    void signIn();
    void tokensAreFreshAndOnlyTheirHashesStored();
    void lockoutAfterFiveWrongPasscodes();
    void unauthorised_data();
    void unauthorised();
    void sessionExpires();
    void profile();
    void recordRoundTrip();
    void listFilters_data();
    void listFilters();
    void crossAccount_data();
    void crossAccount();
    void credentialRoundTrip();
    void cascadeDelete();
    void deleteIsAllOrNothing();
    void expiring_data();
    void expiring();
    void versionCheck_data();
    void versionCheck();
    void badInput_data();
    void badInput();
    void rawProtocolErrors_data();
    void rawProtocolErrors();
    void lockoutsGrowUntilAnAdministratorUnlocks();
    void unknownKeysAnswerLikeRealOnes();
    void knownDevicesKeepTheirOwnLock();
    void failuresCountPerSource();
    void signInRateIsLimitedPerSource();
    void hashingLeavesTheEventLoopFree();
    void passcodeHashesArePeppered();
    void logoutEndsTheSession();
    void idleSessionsEnd();
    void secretsAreSealedAtRest();
    void storedRowsAreSealedOnStart();
    void sealedValuesAreBoundToTheirRow();
    void databaseIsPrivate();
    void hostilePeers_data();
    void hostilePeers();
    void forwardedClients_data();
    void forwardedClients();
    void proxyHeaderBeforeTls();
    void proxiedConnectionsCountPerClient();
    void webPagesAreRefused();
    void attemptsAreCountedBeforeTheirComparison();
    void madeUpKeysDecayLikeRealOnes_data();
    void madeUpKeysDecayLikeRealOnes();
    void usedSessionsLiveAtEveryIdleLimit_data();
    void usedSessionsLiveAtEveryIdleLimit();

private:
    // The data table carries these as int, and the switch in hostilePeers compares that int with
    // the enumerators.
    enum Attack {
        IdleFlood,
        OneAddressFlood,
        ConnectStorm,
        SilentHandshake,
        SlowBody,
        OversizedBody,
        NonReader
    };
    // Status 0 means that no answer came within the wait. An empty retryAfter means that the reply
    // had no such header.
    struct SignInResult
    {
        int status = 0;
        QString message;
        QByteArray retryAfter;
    };
    // Signs in through the service directly, as from `peer`: head check, then the request.
    SignInResult signInFrom(const QString& accountKey, const QString& code,
                            const QString& device = QStringLiteral("d1"),
                            const QString& peer = QStringLiteral("127.0.0.1"));
    // The database file and its WAL, as someone who copies them would read them.
    QByteArray databaseBytes() const;
    void addAccount(const QString& key, const QString& name, const QString& passcode);
    std::unique_ptr<ApiClient> client(const QString& accountKey = {});
    qint64 addRecord(ApiClient& c, const QString& category, const QString& title,
                     const QString& pincode = {});
    qint64 addCredential(ApiClient& c, qint64 vaultId, const QString& name,
                         const QString& expiration = {});

    // Rebuilds the service and its server over the same database and clock.
    void restart(ApiSettings settings, ServerLimits limits = {});
    // The --db of this run: a file in the temporary folder, or the test server's database.
    QString location() const;

    // Set by main for the whole run. location(), databaseBytes() and the tests whose SQL or files
    // differ between the engines branch on it.
    const bool m_postgres;
    std::unique_ptr<PgServer> m_pg;

    // One pepper and one data key serve the whole fixture. addAccount hashes with the same pepper
    // that restart hands to the service, so accounts stored by init can still sign in after a
    // restart in the middle of a test.
    const QByteArray m_pepper = crypto::randomBytes(crypto::kKeyFileBytes);
    const QByteArray m_dataKey = crypto::randomBytes(crypto::kKeyFileBytes);
    // The order follows the dependencies: the service is built over storage and clock, and the
    // server over the service. Members are destroyed from the last to the first, so a user goes
    // before what it uses; cleanup() keeps to the same rule.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<VaultApi> m_api;
    std::unique_ptr<HttpServer> m_server;
    QString m_base;
    // Kept for the whole run, unlike m_dir, since the certificate in it is made only once.
    QTemporaryDir m_tlsDir;
    QString m_certFile;
    QString m_keyFile;
};

void ApiTest::initTestCase()
{
    QVERIFY(m_tlsDir.isValid());
    m_certFile = m_tlsDir.filePath(QStringLiteral("cert.pem"));
    m_keyFile = m_tlsDir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // The address stands in subjectAltName because that is where a client looks for the host it
    // connects to, here 127.0.0.1. -nodes leaves the key without a passphrase, so the server can
    // load it with nobody there to type one. A day of validity is enough for a certificate made
    // anew in each run.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", m_keyFile, "-out", m_certFile, "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // Also false when there is no openssl program to start, and then the whole run fails here
    // instead of in the TLS tests later.
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    if (m_postgres) {
        // No silent skip: without the server programs this run fails.
        m_pg = std::make_unique<PgServer>();
        QString error;
        QVERIFY2(m_pg->start(&error), qPrintable(error));
    }
}

void ApiTest::cleanupTestCase()
{
    // Stops the server while the application object still exists. In an SQLite run the pointer is
    // empty and nothing happens.
    m_pg.reset();
}

QString ApiTest::location() const
{
    // Needs m_pg or m_dir to be set, so init calls it after both. Tests that open a second Storage
    // use it to reach the same database.
    return m_postgres ? m_pg->socketUrl() : m_dir->filePath(QStringLiteral("vault.db"));
}

// Builds the layers from the bottom up before each test and each data row: folder, database, data
// key, sealing, clock, service, accounts. Each layer uses the ones before it. An SQLite run gets a
// new file each time; a PostgreSQL run shares one database, which has to be emptied instead.
void ApiTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QString error;
    // refuse() is left behind by deleteIsAllOrNothing. CASCADE removes the trigger along with it;
    // if that stayed, later tests could not delete a record. Before the first test there are no
    // tables yet, and emptyTables then simply finds nothing to delete.
    if (m_postgres) {
        // The schema is made once; later tests start from its empty tables.
        QVERIFY2(m_pg->exec(QStringLiteral("DROP FUNCTION IF EXISTS refuse() CASCADE"), &error),
                 qPrintable(error));
        QVERIFY2(m_pg->emptyTables(QStringLiteral("schema_migrations"), &error), qPrintable(error));
    }
    m_storage = std::make_unique<Storage>(location());
    QVERIFY2(m_storage->open(&error), qPrintable(error));
    // The key must be set before prepareSealing, which checks it against the database and seals
    // rows that are still in the clear.
    m_storage->setDataKey(m_dataKey);
    QVERIFY2(m_storage->prepareSealing(&error), qPrintable(error));
    // Midday UTC keeps the local calendar day equal to the UTC one in any usual time zone.
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC));
    // Generous sign-in limits: the tests of those limits set their own.
    ApiSettings settings;
    // Far above what the loops in these tests use up, so in a test that keeps these settings a 429
    // comes from the lock of an account or a made-up key.
    settings.signInBurst = 100000;
    settings.signInPerMinute = 100000;
    settings.sourceFailureLimit = 100000;
    restart(settings);
    addAccount(kAlice, QStringLiteral("Alice Example"), kAlicePasscode);
    addAccount(kBob, QStringLiteral("Bob Example"), kBobPasscode);
}

// Replaces the service and the server while storage and clock live on, so accounts, sessions and
// locks in the database survive. The limits come from the argument alone: a caller that passes a
// fresh ApiSettings gets the defaults, not the generous values of init. The new server listens on
// a port of its own and m_base follows it, so a client made before the call still points at the
// old port.
void ApiTest::restart(ApiSettings settings, ServerLimits limits)
{
    // The server goes first because it is built over the service that the next line destroys.
    m_server.reset();
    m_api.reset();
    // Overwrites whatever the caller set, since the stored passcode hashes fit this pepper only.
    settings.pepper = m_pepper;
    m_api = std::make_unique<VaultApi>(*m_storage, *m_clock, settings);
    m_server = std::make_unique<HttpServer>(*m_api);
    m_server->setLimits(limits);
    QString error;
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
}

// Runs after a failed test too, so each pointer may be empty or set. The server goes before the
// service, and the service before the storage and the clock it uses.
void ApiTest::cleanup()
{
    m_server.reset();
    m_api.reset();
    m_storage.reset();
    m_clock.reset();
    m_dir.reset();
}

void ApiTest::addAccount(const QString& key, const QString& name, const QString& passcode)
{
    NewAccount account;
    account.accountKey = key;
    account.email = key + QStringLiteral("@example.org");
    account.customerName = name;
    // profile() expects this very date in the reply.
    account.expiryDate = QDate(2028, 4, 29);
    account.passcodeSalt = crypto::randomBytes(crypto::kSaltBytes);
    account.iterations = 1000; // the hashing scheme is the same; tests need not be slow
    // First the slow derivation, then the pepper over its result. This order is what allows a
    // stored hash to be peppered later without knowing the passcode, as passcodeHashesArePeppered
    // shows.
    account.passcodeHash = crypto::pepperHash(
        crypto::derivePasscodeHash(passcode, account.passcodeSalt, 1000), m_pepper);
    // In a helper a failed QCOMPARE marks the test as failed but returns only from the helper, so
    // the calling test goes on.
    QCOMPARE(m_storage->addAccount(account), Storage::AddAccountResult::Added);
}

std::unique_ptr<ApiClient> ApiTest::client(const QString& accountKey)
{
    // Signs in over HTTP when the key is one of the two known ones; any other key, the empty
    // default included, gives a client without a session. A failed sign-in is not reported here:
    // the client just has no token, and its first request shows a 401. Each call makes a session
    // of its own and counts against the sign-in limits of the loopback address.
    auto c = std::make_unique<ApiClient>(m_base);
    if (accountKey == kAlice)
        c->signIn(kAlice, kAlicePasscode);
    else if (accountKey == kBob)
        c->signIn(kBob, kBobPasscode);
    return c;
}

qint64 ApiTest::addRecord(ApiClient& c, const QString& category, const QString& title,
                          const QString& pincode)
{
    QJsonObject body{{QStringLiteral("category"), category}, {QStringLiteral("title"), title}};
    // Left out instead of sent empty: recordRoundTrip expects a record stored without a pincode to
    // come back with null.
    if (!pincode.isEmpty()) body.insert(QStringLiteral("phone_pincode"), pincode);
    const auto reply = c.postJson(QStringLiteral("/api/vault/add/"), body);
    // `success` is the text "1", not a number or a boolean. Any other outcome gives 0, which is no
    // valid id, so callers test for a result above 0.
    if (reply.status != 200 || reply.json.value(QStringLiteral("success")) != QStringLiteral("1"))
        return 0;
    return reply.json.value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("id"))
        .toInteger();
}

qint64 ApiTest::addCredential(ApiClient& c, qint64 vaultId, const QString& name,
                              const QString& expiration)
{
    ApiClient::Fields fields{{QStringLiteral("vault_id"), QString::number(vaultId)},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("phone_number"), QStringLiteral("+1 555 0100")},
                             {QStringLiteral("email"), QStringLiteral("me@example.org")},
                             {QStringLiteral("password"), QStringLiteral("c2VjcmV0")}};
    // Without a date the field is missing from the form, and the credential must then stay out of
    // the expiring list.
    if (!expiration.isEmpty()) fields.append({QStringLiteral("expiration_date"), expiration});
    const auto reply = c.postMultipart(QStringLiteral("/api/credential/add/"), fields);
    if (reply.status != 200) return 0;
    // The id stands at the top level as credential_id here, not inside `data` as for a record.
    return reply.json.value(QStringLiteral("credential_id")).toInteger();
}

// The statuses follow the cause: 415 for a content type other than a form, 400 for a form that
// lacks a field or holds a malformed passcode, 401 for a proper form that does not match. An
// unknown account gets the same 401 as a wrong passcode, so the status does not tell whether a key
// exists.
void ApiTest::signIn_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("success");

    const QByteArray form = "application/x-www-form-urlencoded";
    QTest::newRow("right passcode")
        << form << QByteArray("account_key=alice-key&device_id=d1&otp_code=111111") << 200 << "1";
    QTest::newRow("wrong passcode")
        << form << QByteArray("account_key=alice-key&device_id=d1&otp_code=111112") << 401 << "0";
    QTest::newRow("other account's passcode")
        << form << QByteArray("account_key=alice-key&device_id=d1&otp_code=222222") << 401 << "0";
    QTest::newRow("unknown account")
        << form << QByteArray("account_key=nobody&device_id=d1&otp_code=111111") << 401 << "0";
    QTest::newRow("no passcode") << form << QByteArray("account_key=alice-key&device_id=d1") << 400
                                 << "0";
    QTest::newRow("no device") << form << QByteArray("account_key=alice-key&otp_code=111111") << 400
                               << "0";
    QTest::newRow("passcode not six digits")
        << form << QByteArray("account_key=alice-key&device_id=d1&otp_code=11111a") << 400 << "0";
    QTest::newRow("json instead of a form")
        << QByteArray("application/json")
        << QByteArray(R"({"account_key":"alice-key","device_id":"d1","otp_code":"111111"})") << 415
        << "0";
}

void ApiTest::signIn()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, success);
    auto c = client();
    const auto reply = c->send("POST", QStringLiteral("/api/validate-otp-code"), contentType, body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.contentType, QByteArray("application/json"));
    QVERIFY(reply.isJsonObject);
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), success);
    // The boolean `status` in the body must agree with the text `success`: both are present in
    // each reply and may not contradict each other.
    QCOMPARE(reply.json.value(QStringLiteral("status")).toBool(), success == QLatin1String("1"));
    QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
    const QString token = reply.json.value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("token"))
                              .toString();
    // Compares two booleans, so it fails both for a sign-in without a token and for a refusal that
    // carries one.
    QCOMPARE(!token.isEmpty(), status == 200);
    if (status == 200) {
        // A token can look right and still belong to no session, so it is used once.
        c->setToken(token);
        QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    }
}

void ApiTest::tokensAreFreshAndOnlyTheirHashesStored()
{
    // Neither client is signed in yet. Two sign-ins to one account must give two tokens and, as
    // the count of rows below shows, two sessions side by side: the second does not replace the
    // first.
    auto a = client();
    auto b = client();
    const QString first = a->signIn(kAlice, kAlicePasscode);
    const QString second = b->signIn(kAlice, kAlicePasscode);
    QVERIFY(!first.isEmpty());
    QVERIFY(first != second);
    // 32 random bytes, base64url without padding: well over 128 bits.
    QCOMPARE(QByteArray::fromBase64(first.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);

    // Borrows the connection of the storage by its name, so the query reads the same database the
    // service writes to.
    QSqlQuery query(QSqlDatabase::database(m_storage->connectionName()));
    QVERIFY(query.exec(QStringLiteral("SELECT token_digest FROM sessions")));
    QList<QByteArray> digests;
    while (query.next())
        digests.append(query.value(0).toByteArray());
    QCOMPARE(digests.size(), 2);
    QVERIFY(digests.contains(crypto::tokenDigest(first)));
    QVERIFY(!digests.contains(first.toUtf8()));

    QVERIFY(query.exec(QStringLiteral("SELECT passcode_hash, passcode_salt FROM accounts")));
    while (query.next()) {
        // The stored value has exactly the length of a hash, which leaves no room for the passcode
        // beside it.
        QCOMPARE(query.value(0).toByteArray().size(), crypto::kHashBytes);
        QVERIFY(!query.value(0).toByteArray().contains(kAlicePasscode.toLatin1()));
    }
    const QByteArray bytes = databaseBytes();
    // Finding the digest shows that the search covers the place where sessions are stored. Without
    // that, the next line could pass simply because the wrong files were read.
    QVERIFY(bytes.contains(crypto::tokenDigest(first)));
    QVERIFY(!bytes.contains(first.toLatin1()));
}

void ApiTest::lockoutAfterFiveWrongPasscodes()
{
    // Four wrong ones and then the right one: the count starts again.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(signInFrom(kAlice, QStringLiteral("000000")).status, 401);
    // The successful sign-in clears the count. If it did not, the first wrong passcode of the next
    // loop would already be the fifth and would be answered with 429.
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 200);

    for (int i = 0; i < 4; ++i)
        QCOMPARE(signInFrom(kAlice, QStringLiteral("000000")).status, 401);
    const SignInResult fifth = signInFrom(kAlice, QStringLiteral("000000"));
    // The fifth wrong passcode is itself answered with 429, since it is the one that sets the
    // lock. Retry-After gives the length in seconds: 15 * 60 = 900.
    QCOMPARE(fifth.status, 429);
    QVERIFY(fifth.message.contains(QLatin1String("15 minutes")));
    QCOMPARE(fifth.retryAfter, QByteArray("900"));
    // Locked: even the right passcode is refused, with a message that says so.
    const SignInResult locked = signInFrom(kAlice, kAlicePasscode);
    QCOMPARE(locked.status, 429);
    QVERIFY(locked.message.contains(QLatin1String("locked")));
    // Another account is not affected.
    QCOMPARE(signInFrom(kBob, kBobPasscode).status, 200);

    // The lock ends to the second: after 899 s the right passcode is refused, after 900 s it is
    // accepted. The refused sign-ins in between have not made it longer.
    m_clock->advanceSeconds(15 * 60 - 1);
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 429);
    m_clock->advanceSeconds(1);
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 200);
}

void ApiTest::lockoutsGrowUntilAnAdministratorUnlocks()
{
    const QList<QPair<qint64, QString>> rounds = {
        {15 * 60, "15 minutes"}, {3600, "1 hour"}, {4 * 3600, "4 hours"}};
    // Each round adds five wrong passcodes, waits out the lock and moves on without a successful
    // sign-in, because a success would start the ladder again. Only the time advances, so the
    // level reached stays and the locks last 900, 3600 and 14400 s in turn. One second before the
    // end of each the right passcode is still refused.
    for (const auto& [seconds, words] : rounds) {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(signInFrom(kAlice, QStringLiteral("000000")).status, 401);
        const SignInResult locking = signInFrom(kAlice, QStringLiteral("000000"));
        QCOMPARE(locking.status, 429);
        QVERIFY2(locking.message.contains(words), qPrintable(locking.message));
        m_clock->advanceSeconds(seconds - 1);
        QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 429);
        m_clock->advanceSeconds(1);
    }
    for (int i = 0; i < 5; ++i)
        signInFrom(kAlice, QStringLiteral("000000"));
    // The fourth lock does not end by itself: thirty days later it still holds, and the message
    // sends the user to an administrator instead of naming a time.
    m_clock->advanceSeconds(30 * 24 * 3600);
    const SignInResult stuck = signInFrom(kAlice, kAlicePasscode);
    QCOMPARE(stuck.status, 429);
    QVERIFY(stuck.message.contains(QLatin1String("administrator")));

    // Changes the database directly while the service is running. The very next sign-in succeeds,
    // so a lock can be lifted without a restart of the service.
    QVERIFY(m_storage->clearSignInGuards(m_storage->accountByKey(kAlice)->id));
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 200);
    // A successful sign-in starts the ladder again from its first step.
    for (int i = 0; i < 5; ++i)
        signInFrom(kAlice, QStringLiteral("000000"), QStringLiteral("another-device"));
    QVERIFY(signInFrom(kAlice, kAlicePasscode, QStringLiteral("another-device"))
                .message.contains(QLatin1String("minute")));
}

void ApiTest::unknownKeysAnswerLikeRealOnes()
{
    // Real and made-up keys give the same statuses and texts, wrong after wrong, locked alike.
    QList<QPair<int, QString>> real;
    QList<QPair<int, QString>> madeUp;
    // Seven attempts cover the three stages: four plain refusals, the fifth that locks, and two
    // that meet the lock. Both keys are tried at the same clock time, so a time left that is named
    // in a message is the same for both.
    for (int i = 0; i < 7; ++i) {
        const SignInResult a = signInFrom(kAlice, QStringLiteral("000000"));
        const SignInResult b = signInFrom(QStringLiteral("no-such-key"), QStringLiteral("000000"));
        real.append({a.status, a.message});
        madeUp.append({b.status, b.message});
    }
    QCOMPARE(madeUp, real);
    // Shows that the comparison went as far as the lock. Two lists of nothing but 401 would be
    // equal as well.
    QCOMPARE(real.last().first, 429);
}

void ApiTest::knownDevicesKeepTheirOwnLock()
{
    // This success is what makes "home" a known device with a bucket of its own. Without it the
    // five failures below would shut it out along with the rest.
    QCOMPARE(signInFrom(kAlice, kAlicePasscode, QStringLiteral("home")).status, 200);
    // Someone who knows only the account key locks the bucket of unknown devices...
    for (int i = 0; i < 5; ++i)
        signInFrom(kAlice, QStringLiteral("000000"), QStringLiteral("intruder"));
    QCOMPARE(signInFrom(kAlice, kAlicePasscode, QStringLiteral("new-laptop")).status, 429);
    // ...but not the device the user has signed in from before.
    QCOMPARE(signInFrom(kAlice, kAlicePasscode, QStringLiteral("home")).status, 200);
    // Whose own wrong passcodes count in its own bucket.
    for (int i = 0; i < 5; ++i)
        signInFrom(kAlice, QStringLiteral("000000"), QStringLiteral("home"));
    QCOMPARE(signInFrom(kAlice, kAlicePasscode, QStringLiteral("home")).status, 429);
}

void ApiTest::failuresCountPerSource()
{
    ApiSettings settings;
    // Three wrong passcodes on each of two accounts add up to six failures of the source, while
    // each account stays below the five that would lock it. The 429 that follows can therefore
    // come only from the count of the source.
    settings.sourceFailureLimit = 6;
    restart(settings);
    const QString guesser = QStringLiteral("10.0.0.1");
    // Three wrong passcodes on each of two accounts: neither account locks, the source does.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(signInFrom(kAlice, QStringLiteral("000000"), QStringLiteral("d"), guesser).status,
                 401);
        QCOMPARE(signInFrom(kBob, QStringLiteral("000000"), QStringLiteral("d"), guesser).status,
                 401);
    }
    const SignInResult blocked = signInFrom(kBob, kBobPasscode, QStringLiteral("d"), guesser);
    QCOMPARE(blocked.status, 429);
    QVERIFY(blocked.message.contains(QLatin1String("address")));
    QCOMPARE(signInFrom(kBob, kBobPasscode, QStringLiteral("d"), QStringLiteral("10.0.0.2")).status,
             200);
    // The block of the source ends after 15 minutes, like the first lock of an account.
    m_clock->advanceSeconds(15 * 60);
    QCOMPARE(signInFrom(kAlice, kAlicePasscode, QStringLiteral("d"), guesser).status, 200);
}

void ApiTest::signInRateIsLimitedPerSource()
{
    ApiSettings settings;
    // A burst of three is used up by the three attempts below, whatever their outcome. Three a
    // minute is one every 60 / 3 = 20 s, which is the Retry-After expected of the fourth.
    settings.signInBurst = 3;
    settings.signInPerMinute = 3;
    restart(settings);
    const QString busy = QStringLiteral("10.0.0.1");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(signInFrom(kAlice, QStringLiteral("000000"), QStringLiteral("d"), busy).status,
                 401);
    const SignInResult throttled = signInFrom(kAlice, kAlicePasscode, QStringLiteral("d"), busy);
    QCOMPARE(throttled.status, 429);
    QCOMPARE(throttled.retryAfter, QByteArray("20"));
    QCOMPARE(m_api->kdfInFlight(), 0); // refused before any hashing
    QCOMPARE(
        signInFrom(kAlice, kAlicePasscode, QStringLiteral("d"), QStringLiteral("10.0.0.2")).status,
        200);
    // After exactly those 20 s one attempt is available again and the right passcode gets through.
    // Three wrong ones are too few to have locked the account.
    m_clock->advanceSeconds(20);
    QCOMPARE(signInFrom(kAlice, kAlicePasscode, QStringLiteral("d"), busy).status, 200);
}

void ApiTest::hashingLeavesTheEventLoopFree()
{
    ApiSettings settings;
    settings.signInBurst = 100;
    // One thread and one waiting place make room for two hashings, so the outcome for three
    // requests is fixed: two are compared and give 401, one is turned away with 503.
    settings.kdfThreads = 1;
    settings.kdfQueue = 1;
    restart(settings);
    // Three made-up keys at once, each costing the full default hashing: one runs, one
    // waits, the third is told at once that the service is busy.
    QNetworkAccessManager manager;
    // Filled from the finished signals in the order in which the replies arrive, which is why the
    // list is sorted before it is compared.
    QList<int> statuses;
    QList<QNetworkReply*> replies;
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest request(QUrl(m_base + QStringLiteral("/api/validate-otp-code")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply* reply = manager.post(request, "account_key=ghost-" + QByteArray::number(i) +
                                                         "&device_id=d&otp_code=123456");
        connect(reply, &QNetworkReply::finished, this, [reply, &statuses]() {
            statuses.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        });
        replies.append(reply);
    }
    // Waits until both hashings are really under way. Checked any earlier, the quick answer below
    // could come from a service that had nothing to do yet.
    QTRY_COMPARE_WITH_TIMEOUT(m_api->kdfInFlight(), 2, 5000);
    QElapsedTimer timer;
    timer.start();
    ApiClient other(m_base);
    // This call blocks in an event loop of its own, on the thread that also runs the server. It
    // can return only if the hashing does not take place on that thread.
    QCOMPARE(other.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}}).status,
             200);
    // Answered while both hashings are still under way.
    QVERIFY(!statuses.contains(401));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 3, 30000);
    std::sort(statuses.begin(), statuses.end());
    QCOMPARE(statuses, (QList<int>{401, 401, 503}));
    qDeleteAll(replies);
}

void ApiTest::passcodeHashesArePeppered()
{
    const Account alice = *m_storage->accountByKey(kAlice);
    QCOMPARE(alice.passcodeScheme, 1);
    // Derives the hash again without the pepper from the stored salt and iteration count. A match
    // would mean that the pepper was left out.
    QVERIFY(alice.passcodeHash !=
            crypto::derivePasscodeHash(kAlicePasscode, alice.passcodeSalt, alice.iterations));

    // An account stored before the pepper is upgraded without its passcode.
    NewAccount legacy;
    legacy.accountKey = QStringLiteral("legacy-key");
    legacy.email = QStringLiteral("l@example.org");
    legacy.customerName = QStringLiteral("Legacy");
    legacy.expiryDate = QDate(2028, 1, 1);
    legacy.passcodeSalt = crypto::randomBytes(crypto::kSaltBytes);
    legacy.iterations = 1000;
    legacy.passcodeHash =
        crypto::derivePasscodeHash(QStringLiteral("333333"), legacy.passcodeSalt, 1000);
    // Scheme 0 marks a hash that has no pepper yet. addAccount leaves this field at its default,
    // which the check above has shown to be 1.
    legacy.passcodeScheme = 0;
    QCOMPARE(m_storage->addAccount(legacy), Storage::AddAccountResult::Added);
    // The result is the number of hashes changed. The second call finds none left, so running it
    // again does not pepper a hash twice, and the sign-in below shows that the changed hash still
    // fits its passcode.
    QCOMPARE(m_storage->pepperLegacyHashes(m_pepper), std::optional<int>(1));
    QCOMPARE(m_storage->pepperLegacyHashes(m_pepper), std::optional<int>(0));
    QCOMPARE(signInFrom(QStringLiteral("legacy-key"), QStringLiteral("333333")).status, 200);

    // Without the right pepper the stored hashes are worth nothing.
    m_server.reset();
    ApiSettings settings;
    settings.pepper = crypto::randomBytes(crypto::kKeyFileBytes);
    m_api = std::make_unique<VaultApi>(*m_storage, *m_clock, settings);
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 401);
}

void ApiTest::logoutEndsTheSession()
{
    auto c = client(kAlice);
    auto other = client(kAlice);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    // Neither a content type nor a body is needed: the token in the header says which session to
    // end.
    const auto out = c->send("POST", QStringLiteral("/api/logout"), QByteArray(), QByteArray());
    QCOMPARE(out.status, 200);
    QCOMPARE(out.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    QCOMPARE(out.json.value(QStringLiteral("status")).toBool(), true);
    QVERIFY(!out.json.value(QStringLiteral("message")).toString().isEmpty());
    // A missing key would read as undefined, which is not null, so this also checks that `data` is
    // present.
    QVERIFY(out.json.value(QStringLiteral("data")).isNull());
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 401);
    // Once only; other sessions of the account live on.
    QCOMPARE(c->send("POST", QStringLiteral("/api/logout"), QByteArray(), QByteArray()).status,
             401);
    // The same account signed in twice; only the session whose token was sent has ended.
    QCOMPARE(other->get(QStringLiteral("/api/get-profile")).status, 200);
    ApiClient anonymous(m_base);
    const auto refused =
        anonymous.send("POST", QStringLiteral("/api/logout"), QByteArray(), QByteArray());
    QCOMPARE(refused.status, 401);
    QCOMPARE(refused.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    // The token of this client is dead by now, yet the answer is 405 and not 401: the method is
    // judged before the session.
    QCOMPARE(c->get(QStringLiteral("/api/logout")).status, 405);
}

void ApiTest::idleSessionsEnd()
{
    auto c = client(kAlice);
    m_clock->advanceSeconds(6 * 3600);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    // Each use restarts the idle window: 17 h 59 min after sign-in, 11 h 59 min after use.
    m_clock->advanceSeconds(12 * 3600 - 60);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    // This session starts at the moment `c` was last used, so twelve hours later both have been
    // idle for equally long. By then `c` is 29 h 59 min old and past the 24 hours of any session;
    // the newer one, twelve hours old, shows that the idle limit alone is enough.
    auto idle = client(kAlice);
    m_clock->advanceSeconds(12 * 3600);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 401);
    QCOMPARE(idle->get(QStringLiteral("/api/get-profile")).status, 401);
}

void ApiTest::unauthorised_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("authorization");

    // Ten endpoints with five headers each make fifty rows. The ids in the paths need not exist,
    // since the refusal has to come before any record is looked up.
    const QList<QPair<QByteArray, QString>> endpoints = {
        {"GET", "/api/get-profile"},         {"GET", "/api/vault/list/"},
        {"POST", "/api/vault/add/"},         {"POST", "/api/vault/edit/1"},
        {"GET", "/api/vault/delete/1"},      {"POST", "/api/credential/list/"},
        {"POST", "/api/credential/add/"},    {"POST", "/api/credential/edit/1"},
        {"GET", "/api/credential/delete/1"}, {"GET", "/api/expiring-credentials"}};
    // In two of these %1 is replaced by a live token, so those rows fail only for the form of the
    // header: the right token under the word Bearer, or with no word before it, must not be
    // accepted.
    const QList<QPair<QString, QString>> headers = {{"none", ""},
                                                    {"unknown token", "Token AAAA"},
                                                    {"empty token", "Token "},
                                                    {"other scheme", "Bearer %1"},
                                                    {"raw token", "%1"}};
    for (const auto& [method, path] : endpoints) {
        for (const auto& [label, header] : headers) {
            QTest::addRow("%s %s, %s", method.constData(), qPrintable(path), qPrintable(label))
                << method << path << header;
        }
    }
}

void ApiTest::unauthorised()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, authorization);
    auto owner = client(kAlice);
    const qint64 record = addRecord(*owner, "email", "a@example.org");
    QVERIFY(record > 0);
    QString token;
    {
        ApiClient probe(m_base);
        // The session stays valid after this client is gone, since it lives in the database. The
        // token is therefore good when it is put into the header below.
        token = probe.signIn(kAlice, kAlicePasscode);
    }
    ApiClient c(m_base);
    // For the row without a header the template is empty. The client has no token either, so no
    // Authorization header is sent.
    c.setAuthorization(QString(authorization).replace(QLatin1String("%1"), token).toUtf8());
    // The POST requests carry a body of the kind their endpoint takes, so a refusal cannot be put
    // down to the content type or to a malformed body.
    const QByteArray contentType = path.contains(QLatin1String("credential"))
                                       ? "multipart/form-data; boundary=B"
                                       : "application/json";
    const QByteArray body = contentType.startsWith("multipart")
                                ? QByteArray("--B\r\ncontent-disposition: form-data; "
                                             "name=\"vault_id\"\r\n\r\n1\r\n--B--\r\n")
                                : QByteArray(R"({"category":"email","title":"x"})");
    const auto reply = c.send(method, path, method == "POST" ? contentType : QByteArray(),
                              method == "POST" ? body : QByteArray());
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
    // Nothing was changed by the refused request.
    QCOMPARE(titlesOf(owner->get(QStringLiteral("/api/vault/list/"))),
             QStringList{QStringLiteral("a@example.org")});
}

void ApiTest::sessionExpires()
{
    auto c = client(kAlice);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    // Used every six hours, the session still ends 24 hours after sign-in.
    for (int i = 0; i < 3; ++i) {
        // Three uses at 6, 12 and 18 hours. The gaps stay well inside the twelve idle hours, so
        // only the total age can end this session.
        m_clock->advanceSeconds(6 * 3600);
        QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    }
    // 18 h and 5 h 59 min 59 s make 23:59:59, still valid. One second more is exactly 24 hours,
    // and the token is refused although it was used a second ago.
    m_clock->advanceSeconds(6 * 3600 - 1);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    m_clock->advanceSeconds(1);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 401);
}

void ApiTest::profile()
{
    // Both sessions are open at once, so the two replies also show that each token leads to its
    // own account.
    auto alice = client(kAlice);
    auto bob = client(kBob);
    const auto a = alice->get(QStringLiteral("/api/get-profile"));
    const auto b = bob->get(QStringLiteral("/api/get-profile"));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    const QJsonObject data = a.json.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("customer_name")).toString(),
             QStringLiteral("Alice Example"));
    QCOMPARE(data.value(QStringLiteral("expiry_date")).toString(), QStringLiteral("2028-04-29"));
    QCOMPARE(b.json.value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("customer_name"))
                 .toString(),
             QStringLiteral("Bob Example"));
}

void ApiTest::recordRoundTrip()
{
    auto c = client(kAlice);
    const qint64 phone = addRecord(*c, "phone_number", "9876543210", "+91");
    const qint64 mail = addRecord(*c, "email", QString::fromUtf8("zoë@example.org"));
    // Ids grow in the order of insertion, and the list below comes in that order too.
    QVERIFY(phone > 0 && mail > phone);

    const auto list = c->get(QStringLiteral("/api/vault/list/"));
    QCOMPARE(list.status, 200);
    QCOMPARE(list.json.value(QStringLiteral("success")), QJsonValue(QStringLiteral("1")));
    const QJsonArray items = dataArray(list);
    QCOMPARE(items.size(), 2);
    const QJsonObject first = items[0].toObject();
    // The id has to be a JSON number. Read with toInteger, a text would give 0, and this line
    // names the cause more plainly than the comparison after it.
    QVERIFY(first.value(QStringLiteral("id")).isDouble());
    QCOMPARE(first.value(QStringLiteral("id")).toInteger(), phone);
    QCOMPARE(first.value(QStringLiteral("category")).toString(), QStringLiteral("phone_number"));
    QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("9876543210"));
    QCOMPARE(first.value(QStringLiteral("phone_pincode")).toString(), QStringLiteral("+91"));
    QVERIFY(!first.value(QStringLiteral("entity_id")).toString().isEmpty());
    // The text is parsed back and compared as a point in time, so its time zone form does not
    // matter. Equality can be asked for because the manual clock has not moved since init.
    QCOMPARE(
        QDateTime::fromString(first.value(QStringLiteral("created_at")).toString(), Qt::ISODate),
        m_clock->now());
    const QJsonObject second = items[1].toObject();
    QVERIFY(second.value(QStringLiteral("phone_pincode")).isNull());
    QCOMPARE(second.value(QStringLiteral("title")).toString(),
             QString::fromUtf8("zoë@example.org"));

    const auto edit =
        c->postJson(QStringLiteral("/api/vault/edit/%1").arg(phone),
                    {{"category", "phone_number"}, {"title", "123"}, {"phone_pincode", "+44"}});
    QCOMPARE(edit.status, 200);
    QCOMPARE(
        edit.json.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger(),
        phone);
    // The edited record is still the first of the list: an edit does not move it to the end.
    const QJsonObject edited = dataArray(c->get(QStringLiteral("/api/vault/list/")))[0].toObject();
    QCOMPARE(edited.value(QStringLiteral("title")).toString(), QStringLiteral("123"));
    QCOMPARE(edited.value(QStringLiteral("phone_pincode")).toString(), QStringLiteral("+44"));
    // The entity_id is given once and survives the edit of every other field.
    QCOMPARE(edited.value(QStringLiteral("entity_id")), first.value(QStringLiteral("entity_id")));

    const auto removed = c->get(QStringLiteral("/api/vault/delete/%1").arg(mail));
    QCOMPARE(removed.status, 200);
    QCOMPARE(removed.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    QCOMPARE(titlesOf(c->get(QStringLiteral("/api/vault/list/"))), QStringList{"123"});
    // A record that is gone answers like one that never existed.
    QCOMPARE(c->get(QStringLiteral("/api/vault/delete/%1").arg(mail)).status, 404);
}

void ApiTest::listFilters_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("titles");

    // The titles stand in the order in which listFilters adds them, so these rows check the order
    // as well as the choice.
    QTest::newRow("all") << "" << 200 << QStringList{"m1", "p1", "w1", "pin1", "m2"};
    QTest::newRow("email") << "?category=email" << 200 << QStringList{"m1", "m2"};
    QTest::newRow("phone finds phone_number records")
        << "?category=phone" << 200 << QStringList{"p1"};
    QTest::newRow("website") << "?category=website" << 200 << QStringList{"w1"};
    QTest::newRow("pc_pin") << "?category=pc_pin" << 200 << QStringList{"pin1"};
    QTest::newRow("unknown word") << "?category=fax" << 400 << QStringList{};
    // Records are saved under the category phone_number but listed with the word phone. The two
    // sets of words are kept apart: the saving word is refused as a filter here, and badInput
    // refuses phone as a category to save.
    QTest::newRow("saving word is not a filter")
        << "?category=phone_number" << 400 << QStringList{};
    QTest::newRow("malformed query") << "?category=%zz" << 400 << QStringList{};
    QTest::newRow("other parameters ignored")
        << "?page=2" << 200 << QStringList{"m1", "p1", "w1", "pin1", "m2"};
}

void ApiTest::listFilters()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QStringList, titles);
    auto alice = client(kAlice);
    auto bob = client(kBob);
    QVERIFY(addRecord(*alice, "email", "m1") > 0);
    QVERIFY(addRecord(*alice, "phone_number", "p1", "+1") > 0);
    QVERIFY(addRecord(*alice, "website", "w1") > 0);
    QVERIFY(addRecord(*alice, "pc_pin", "pin1") > 0);
    QVERIFY(addRecord(*alice, "email", "m2") > 0);
    QVERIFY(addRecord(*bob, "email", "bob-mail") > 0); // never in Alice's lists

    // The query is part of the path given to the client, so each row controls the whole text after
    // the question mark.
    const auto reply = alice->get(QStringLiteral("/api/vault/list/") + query);
    QCOMPARE(reply.status, status);
    if (status == 200)
        QCOMPARE(titlesOf(reply), titles);
    else
        QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
}

void ApiTest::crossAccount_data()
{
    QTest::addColumn<QString>("operation");
    for (const char* op : {"vault edit", "vault delete", "credential list", "credential add",
                           "credential edit", "credential edit into own record",
                           "credential edit of own into other record", "credential delete"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

void ApiTest::crossAccount()
{
    QFETCH(QString, operation);
    auto alice = client(kAlice);
    auto bob = client(kBob);
    const qint64 aliceRecord = addRecord(*alice, "email", "alice@example.org");
    // Five days ahead of the fixture's 15 June 2025, so well inside the expiring window. Bob's
    // credential has no date; his expiring list must therefore be empty at the end, and anything
    // in it would be Alice's.
    const qint64 aliceCredential = addCredential(*alice, aliceRecord, "alice-cred", "2025-06-20");
    const qint64 bobRecord = addRecord(*bob, "email", "bob@example.org");
    const qint64 bobCredential = addCredential(*bob, bobRecord, "bob-cred");
    QVERIFY(aliceRecord > 0 && aliceCredential > 0 && bobRecord > 0 && bobCredential > 0);
    const qint64 missing = 999999;

    // Bob aims at Alice's ids, and at ids that exist nowhere: the answers must be identical.
    auto attempt = [&](qint64 record, qint64 credential) {
        // The operations take the ids apart so that each check of ownership is reached alone:
        // another account's credential aimed at Bob's own record, and Bob's own credential aimed
        // at another account's record. Checking only one of the two ids would let one of these
        // through.
        const QString r = QString::number(record);
        const QString c = QString::number(credential);
        if (operation == QLatin1String("vault edit"))
            return bob->postJson("/api/vault/edit/" + r, {{"category", "email"}, {"title", "x"}});
        if (operation == QLatin1String("vault delete")) return bob->get("/api/vault/delete/" + r);
        if (operation == QLatin1String("credential list"))
            return bob->postMultipart("/api/credential/list/", {{"vault_id", r}});
        if (operation == QLatin1String("credential add"))
            return bob->postMultipart("/api/credential/add/", {{"vault_id", r}, {"name", "x"}});
        if (operation == QLatin1String("credential edit"))
            return bob->postMultipart("/api/credential/edit/" + c,
                                      {{"vault_id", r}, {"name", "x"}});
        if (operation == QLatin1String("credential edit into own record"))
            return bob->postMultipart("/api/credential/edit/" + c,
                                      {{"vault_id", QString::number(bobRecord)}, {"name", "x"}});
        if (operation == QLatin1String("credential edit of own into other record"))
            return bob->postMultipart("/api/credential/edit/" + QString::number(bobCredential),
                                      {{"vault_id", r}, {"name", "x"}});
        // The one operation left is "credential delete". A new row in the data table needs a
        // branch of its own above, or it would be run as this one.
        return bob->get("/api/credential/delete/" + c);
    };
    const auto foreign = attempt(aliceRecord, aliceCredential);
    const auto unknown = attempt(missing, missing);
    // 404 and not 403, as a 403 would confirm that the id exists. Comparing the bodies byte by
    // byte rules out a difference in the wording too.
    QCOMPARE(foreign.status, 404);
    QCOMPARE(foreign.body, unknown.body);
    QCOMPARE(foreign.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));

    // Alice's data is untouched, and Bob's lists never show it.
    QCOMPARE(titlesOf(alice->get(QStringLiteral("/api/vault/list/"))),
             QStringList{"alice@example.org"});
    const auto creds = alice->postMultipart(QStringLiteral("/api/credential/list/"),
                                            {{"vault_id", QString::number(aliceRecord)}});
    QCOMPARE(titlesOf(creds, QStringLiteral("name")), QStringList{"alice-cred"});
    QCOMPARE(titlesOf(bob->get(QStringLiteral("/api/vault/list/"))),
             QStringList{"bob@example.org"});
    QCOMPARE(titlesOf(bob->postMultipart(QStringLiteral("/api/credential/list/"),
                                         {{"vault_id", QString::number(bobRecord)}}),
                      QStringLiteral("name")),
             QStringList{"bob-cred"});
    QVERIFY(dataArray(bob->get(QStringLiteral("/api/expiring-credentials"))).isEmpty());
}

void ApiTest::credentialRoundTrip()
{
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "website", "example.org");
    // The API carries passwords as base64 text and hands back the same text, so the test compares
    // the encoded form throughout.
    const QString password = QString::fromLatin1(QStringLiteral("pä ss").toUtf8().toBase64());
    const auto added = c->postMultipart(QStringLiteral("/api/credential/add/"),
                                        {{"vault_id", QString::number(record)},
                                         {"name", QString::fromUtf8("Zoë")},
                                         {"phone_number", "+44 20 7946 0000"},
                                         {"email", "zoe@example.org"},
                                         {"password", password},
                                         {"pc_pin", "MTIzNA=="},
                                         {"expiration_date", "2025-07-01"}});
    QCOMPARE(added.status, 200);
    QCOMPARE(added.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    QCOMPARE(added.json.value(QStringLiteral("message")).toString(),
             QStringLiteral("Credential added"));
    const qint64 id = added.json.value(QStringLiteral("credential_id")).toInteger();
    QVERIFY(id > 0);
    QVERIFY(!added.body.contains(password.toLatin1())); // replies never echo secrets

    auto listed = [&]() {
        const auto reply = c->postMultipart(QStringLiteral("/api/credential/list/"),
                                            {{"vault_id", QString::number(record)}});
        return dataArray(reply).at(0).toObject();
    };
    QJsonObject item = listed();
    QCOMPARE(item.value(QStringLiteral("id")).toInteger(), id);
    // The id appears under two names in a list entry, and both must agree with the one returned
    // when it was added.
    QCOMPARE(item.value(QStringLiteral("credential_id")).toInteger(), id);
    QCOMPARE(item.value(QStringLiteral("vault_id")).toInteger(), record);
    QCOMPARE(item.value(QStringLiteral("name")).toString(), QString::fromUtf8("Zoë"));
    QCOMPARE(item.value(QStringLiteral("phone_number")).toString(),
             QStringLiteral("+44 20 7946 0000"));
    QCOMPARE(item.value(QStringLiteral("email")).toString(), QStringLiteral("zoe@example.org"));
    QCOMPARE(item.value(QStringLiteral("password")).toString(), password);
    QCOMPARE(item.value(QStringLiteral("pc_pin")).toString(), QStringLiteral("MTIzNA=="));
    QCOMPARE(item.value(QStringLiteral("expiration_date")).toString(),
             QStringLiteral("2025-07-01"));
    QCOMPARE(
        QDateTime::fromString(item.value(QStringLiteral("created_date")).toString(), Qt::ISODate),
        m_clock->now());

    // An edit without a pin keeps it; one without a date clears the date.
    m_clock->advanceSeconds(3600);
    // Empty and missing are different things here. Phone number and password are sent empty, and
    // the password becomes empty; pc_pin is not sent and keeps its value; expiration_date is not
    // sent either and is cleared.
    const auto edited = c->postMultipart(QStringLiteral("/api/credential/edit/%1").arg(id),
                                         {{"vault_id", QString::number(record)},
                                          {"name", "Renamed"},
                                          {"phone_number", ""},
                                          {"email", "z@example.org"},
                                          {"password", ""}});
    QCOMPARE(edited.status, 200);
    QCOMPARE(edited.json.value(QStringLiteral("message")).toString(),
             QStringLiteral("Credential updated"));
    item = listed();
    QCOMPARE(item.value(QStringLiteral("name")).toString(), QStringLiteral("Renamed"));
    QCOMPARE(item.value(QStringLiteral("password")).toString(), QString());
    QCOMPARE(item.value(QStringLiteral("pc_pin")).toString(), QStringLiteral("MTIzNA=="));
    QVERIFY(item.value(QStringLiteral("expiration_date")).isNull());
    QCOMPARE(
        QDateTime::fromString(item.value(QStringLiteral("created_date")).toString(), Qt::ISODate),
        m_clock->now().addSecs(-3600));

    const auto deleted = c->get(QStringLiteral("/api/credential/delete/%1").arg(id));
    QCOMPARE(deleted.status, 200);
    QCOMPARE(deleted.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    QVERIFY(dataArray(c->postMultipart(QStringLiteral("/api/credential/list/"),
                                       {{"vault_id", QString::number(record)}}))
                .isEmpty());
    QCOMPARE(c->get(QStringLiteral("/api/credential/delete/%1").arg(id)).status, 404);
}

void ApiTest::cascadeDelete()
{
    auto c = client(kAlice);
    // The credentials expire 1, 2 and 3 days after the fixture's date, so all of them are inside
    // the window and listed with the soonest first.
    const qint64 doomed = addRecord(*c, "email", "doomed@example.org");
    const qint64 kept = addRecord(*c, "email", "kept@example.org");
    QVERIFY(addCredential(*c, doomed, "d1", "2025-06-16") > 0);
    QVERIFY(addCredential(*c, doomed, "d2", "2025-06-17") > 0);
    QVERIFY(addCredential(*c, kept, "k1", "2025-06-18") > 0);
    QCOMPARE(titlesOf(c->get(QStringLiteral("/api/expiring-credentials")), QStringLiteral("name")),
             (QStringList{"d1", "d2", "k1"}));

    QCOMPARE(c->get(QStringLiteral("/api/vault/delete/%1").arg(doomed)).status, 200);
    QCOMPARE(titlesOf(c->get(QStringLiteral("/api/expiring-credentials")), QStringLiteral("name")),
             QStringList{"k1"});
    QCOMPARE(c->postMultipart(QStringLiteral("/api/credential/list/"),
                              {{"vault_id", QString::number(doomed)}})
                 .status,
             404);
    // Counts the rows directly, because the API could not show one that was left behind: the list
    // of its record answers 404 once the record is gone.
    QSqlQuery query(QSqlDatabase::database(m_storage->connectionName()));
    QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM credentials")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
}

void ApiTest::deleteIsAllOrNothing()
{
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "email", "a@example.org");
    QVERIFY(addCredential(*c, record, "c1") > 0);
    // Make the second half of the delete fail after the credentials are already gone.
    QSqlQuery query(QSqlDatabase::database(m_storage->connectionName()));
    // The engines need different SQL for a trigger that refuses to delete a record. In SQLite it
    // goes away with the file of this test; in PostgreSQL the function outlives the test, and init
    // drops it.
    if (m_postgres) {
        QVERIFY(query.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE"
                                          " plpgsql AS $$ BEGIN RAISE EXCEPTION 'no'; END $$")));
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON vault_records"
                                          " FOR EACH ROW EXECUTE FUNCTION refuse()")));
    } else {
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON vault_records"
                                          " BEGIN SELECT RAISE(ABORT, 'no'); END")));
    }
    const auto reply = c->get(QStringLiteral("/api/vault/delete/%1").arg(record));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    // The credential must still be there. Had its deletion been committed apart from that of the
    // record, this list would now be empty.
    QCOMPARE(titlesOf(c->postMultipart(QStringLiteral("/api/credential/list/"),
                                       {{"vault_id", QString::number(record)}}),
                      QStringLiteral("name")),
             QStringList{"c1"});
}

void ApiTest::expiring_data()
{
    QTest::addColumn<QList<int>>("offsets");  // days from today, one credential each
    QTest::addColumn<QList<int>>("expected"); // days_remaining of the listed ones, in order

    // The window runs from today to day 30 with both ends included: of 31, 30, 29 and 0 only the
    // 31 is left out. The offsets are given out of order so that the sorting is tested too.
    QTest::newRow("window edges") << QList<int>{31, 30, 29, 0} << QList<int>{0, 29, 30};
    // There is no lower limit: a date 400 days back is still listed, with a negative count, and
    // comes before the one of yesterday.
    QTest::newRow("past dates come first, negative")
        << QList<int>{5, -400, -1, 2} << QList<int>{-400, -1, 2, 5};
    QTest::newRow("nothing near") << QList<int>{31, 365} << QList<int>{};
    QTest::newRow("same day keeps insertion order") << QList<int>{1, 1} << QList<int>{1, 1};
}

void ApiTest::expiring()
{
    QFETCH(QList<int>, offsets);
    QFETCH(QList<int>, expected);
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "website", "shop.example");
    const QDate today = m_clock->today();
    // This one must not be listed. Its id is not in offsetOf, which gives 0 for an unknown id, so
    // in the loop below its name would be compared with "in 0" and fail.
    QVERIFY(addCredential(*c, record, "no-date") > 0);
    QMap<qint64, int> offsetOf;
    for (int offset : offsets) {
        // The offset is written into the name as well, so each listed entry can be checked against
        // the id, the name and the date that belong together.
        const qint64 id = addCredential(*c, record, QStringLiteral("in %1").arg(offset),
                                        today.addDays(offset).toString(Qt::ISODate));
        QVERIFY(id > 0);
        offsetOf.insert(id, offset);
    }
    const auto reply = c->get(QStringLiteral("/api/expiring-credentials"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    QList<int> days;
    qint64 previousId = 0;
    // No real day count equals this value, so the check of equal neighbours below is skipped for
    // the first entry.
    int previousDays = INT_MIN;
    for (const QJsonValue& value : dataArray(reply)) {
        const QJsonObject item = value.toObject();
        const qint64 id = item.value(QStringLiteral("credential_id")).toInteger();
        const QJsonValue remaining = item.value(QStringLiteral("days_remaining"));
        QVERIFY(remaining.isDouble());
        QCOMPARE(remaining.toInt(), offsetOf.value(id));
        QCOMPARE(item.value(QStringLiteral("name")).toString(),
                 QStringLiteral("in %1").arg(offsetOf.value(id)));
        QCOMPARE(item.value(QStringLiteral("expiration_date")).toString(),
                 today.addDays(remaining.toInt()).toString(Qt::ISODate));
        QCOMPARE(item.value(QStringLiteral("vault_title")).toString(),
                 QStringLiteral("shop.example"));
        // For two credentials of the same day the one added first has the smaller id and must come
        // first.
        if (remaining.toInt() == previousDays) QVERIFY(id > previousId);
        previousId = id;
        previousDays = remaining.toInt();
        days.append(remaining.toInt());
    }
    QCOMPARE(days, expected);
}

void ApiTest::versionCheck_data()
{
    QTest::addColumn<QString>("minimum"); // empty: none set
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("success");

    const QByteArray v11 = "version=1.1";
    QTest::newRow("no minimum") << "" << v11 << 200 << "1";
    QTest::newRow("equal") << "1.1" << v11 << 200 << "1";
    QTest::newRow("above") << "1.0" << v11 << 200 << "1";
    // An outdated version is a proper answer and no HTTP error: the status is 200 and only
    // `success` says no.
    QTest::newRow("below") << "1.2" << v11 << 200 << "0";
    // The parts are compared as numbers: 9 is less than 10, so 1.9 is below 1.10, while as text it
    // would come after it.
    QTest::newRow("numeric, not textual, order")
        << "1.10" << QByteArray("version=1.9") << 200 << "0";
    // The first part decides, and a missing second part is no error: 2 is above 1.10.
    QTest::newRow("major ahead") << "1.10" << QByteArray("version=2") << 200 << "1";
    QTest::newRow("not a version") << "1.0" << QByteArray("version=abc") << 400 << "0";
    QTest::newRow("trailing text") << "1.0" << QByteArray("version=1.1beta") << 400 << "0";
    QTest::newRow("missing") << "1.0" << QByteArray("v=1.1") << 400 << "0";
}

void ApiTest::versionCheck()
{
    QFETCH(QString, minimum);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, success);
    // Written while the service is running, and the request below already goes by it. Without a
    // minimum the setting stays unset, since init starts each row with empty tables.
    if (!minimum.isEmpty())
        QVERIFY(m_storage->setSetting(QStringLiteral("minimum_version"), minimum));
    ApiClient c(m_base);
    const auto reply = c.send("POST", QStringLiteral("/api/check-version"),
                              "application/x-www-form-urlencoded", body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json.value(QStringLiteral("success")), QJsonValue(success));
    QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
    // The refusal has to name the version that is needed.
    if (success == QLatin1String("0") && status == 200)
        QVERIFY(reply.json.value(QStringLiteral("message")).toString().contains(minimum));
}

void ApiTest::badInput_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // %1: an existing record of the signed-in account
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray json = "application/json";
    const QByteArray mp = "multipart/form-data; boundary=B";
    // Builds a body for the boundary B with one part for each field. An empty list gives the
    // closing line alone, which is a form without fields.
    auto mpBody = [](const QList<QPair<QByteArray, QByteArray>>& fields) {
        QByteArray out;
        for (const auto& [name, value] : fields)
            out += "--B\r\ncontent-disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                   "\r\n";
        return out + "--B--\r\n";
    };
    QTest::newRow("json: not json")
        << QByteArray("POST") << "/api/vault/add/" << json << QByteArray("{category:") << 400;
    QTest::newRow("json: array") << QByteArray("POST") << "/api/vault/add/" << json
                                 << QByteArray("[]") << 400;
    QTest::newRow("json: empty body")
        << QByteArray("POST") << "/api/vault/add/" << json << QByteArray() << 400;
    QTest::newRow("json: category not text") << QByteArray("POST") << "/api/vault/add/" << json
                                             << QByteArray(R"({"category":1,"title":"x"})") << 400;
    QTest::newRow("json: unknown category")
        << QByteArray("POST") << "/api/vault/add/" << json
        << QByteArray(R"({"category":"phone","title":"x"})") << 400;
    QTest::newRow("json: blank title") << QByteArray("POST") << "/api/vault/add/" << json
                                       << QByteArray(R"({"category":"email","title":"  "})") << 400;
    QTest::newRow("json: pincode not text")
        << QByteArray("POST") << "/api/vault/add/" << json
        << QByteArray(R"({"category":"phone_number","title":"1","phone_pincode":91})") << 400;
    // The cap is 4096 bytes, so 4097 is the shortest title that goes over it.
    QTest::newRow("json: title over 4 KiB")
        << QByteArray("POST") << "/api/vault/add/" << json
        << QByteArray(R"({"category":"email","title":")" + QByteArray(4097, 't') + "\"}") << 400;
    QTest::newRow("json: form content type") << QByteArray("POST") << "/api/vault/add/"
                                             << QByteArray("application/x-www-form-urlencoded")
                                             << QByteArray("category=email&title=x") << 415;
    QTest::newRow("edit: unknown id") << QByteArray("POST") << "/api/vault/edit/424242" << json
                                      << QByteArray(R"({"category":"email","title":"x"})") << 404;
    QTest::newRow("edit: id not a number")
        << QByteArray("POST") << "/api/vault/edit/abc" << json
        << QByteArray(R"({"category":"email","title":"x"})") << 404;
    QTest::newRow("edit: no id") << QByteArray("POST") << "/api/vault/edit/" << json
                                 << QByteArray(R"({"category":"email","title":"x"})") << 404;
    // %1 becomes the id of a real record. The slash after it alone makes the path an unknown one,
    // and the record must still be there afterwards.
    QTest::newRow("edit: extra segment")
        << QByteArray("GET") << "/api/vault/delete/%1/" << QByteArray() << QByteArray() << 404;
    QTest::newRow("multipart: no boundary")
        << QByteArray("POST") << "/api/credential/add/" << QByteArray("multipart/form-data")
        << mpBody({{"vault_id", "%1"}}) << 400;
    QTest::newRow("multipart: truncated")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << QByteArray("--B\r\ncontent-disposition: form-data; name=\"vault_id\"\r\n\r\n1") << 400;
    QTest::newRow("multipart: file part")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << QByteArray("--B\r\ncontent-disposition: form-data; name=\"vault_id\"; "
                      "filename=\"a\"\r\n\r\n1\r\n--B--\r\n")
        << 400;
    QTest::newRow("multipart: no vault_id")
        << QByteArray("POST") << "/api/credential/add/" << mp << mpBody({{"name", "x"}}) << 400;
    // A vault_id that is present but no number is treated like an id that does not exist and gives
    // 404; in the row above, where it is missing altogether, the form itself is at fault and gives
    // 400.
    QTest::newRow("multipart: vault_id not a number")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << mpBody({{"vault_id", "1 OR 1=1"}, {"name", "x"}}) << 404;
    // The form of the date is right but February has no 30th, so checking the pattern alone would
    // not be enough.
    QTest::newRow("multipart: bad date")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << mpBody({{"vault_id", "%1"}, {"expiration_date", "2025-02-30"}}) << 400;
    QTest::newRow("multipart: date in another form")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << mpBody({{"vault_id", "%1"}, {"expiration_date", "01/07/2025"}}) << 400;
    QTest::newRow("multipart: password over 4 KiB")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << mpBody({{"vault_id", "%1"}, {"password", QByteArray(4097, 'A')}}) << 400;
    QTest::newRow("multipart: json instead") << QByteArray("POST") << "/api/credential/add/" << json
                                             << QByteArray(R"({"vault_id":"%1"})") << 415;
    QTest::newRow("multipart: list without vault_id")
        << QByteArray("POST") << "/api/credential/list/" << mp << mpBody({}) << 400;
    // A known path with the wrong method gives 405, while an unknown path gives 404. The method
    // rows here all name paths that exist.
    QTest::newRow("wrong method: GET add")
        << QByteArray("GET") << "/api/vault/add/" << QByteArray() << QByteArray() << 405;
    QTest::newRow("wrong method: POST delete")
        << QByteArray("POST") << "/api/vault/delete/%1" << json << QByteArray("{}") << 405;
    QTest::newRow("wrong method: DELETE credential")
        << QByteArray("DELETE") << "/api/credential/delete/1" << QByteArray() << QByteArray()
        << 405;
    QTest::newRow("wrong method: GET sign-in")
        << QByteArray("GET") << "/api/validate-otp-code" << QByteArray() << QByteArray() << 405;
    // The known path ends in a slash, and without it the path is unknown. The service neither
    // redirects nor guesses.
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/vault/list" << QByteArray()
                                  << QByteArray() << 404;
    QTest::newRow("path with injected quote")
        << QByteArray("GET") << "/api/vault/delete/1%27%20OR%201=1" << QByteArray() << QByteArray()
        << 404;
}

void ApiTest::badInput()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "email", "kept@example.org");
    QVERIFY(record > 0);
    const QString id = QString::number(record);
    // The id goes into both the path and the body; rows without %1 stay as they are. The client is
    // signed in, so the refusals come from the input and not from a missing session.
    const auto reply = c->send(method, QString(path).replace(QLatin1String("%1"), id), contentType,
                               QByteArray(body).replace("%1", id.toLatin1()));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.contentType, QByteArray("application/json"));
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());

    // Nothing half-stored: the one record is as it was and has no credentials.
    QCOMPARE(titlesOf(c->get(QStringLiteral("/api/vault/list/"))), QStringList{"kept@example.org"});
    QVERIFY(dataArray(c->postMultipart(QStringLiteral("/api/credential/list/"), {{"vault_id", id}}))
                .isEmpty());
}

void ApiTest::rawProtocolErrors_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // The length is 1048576 + 1, one byte over. No body follows, so the refusal has to come from
    // the announced length alone.
    QTest::newRow("body over 1 MiB")
        << QByteArray("POST /api/check-version HTTP/1.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 1048577\r\n\r\n")
        << 413;
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01 not http\r\n\r\n") << 400;
    QTest::newRow("chunked") << QByteArray("POST /api/check-version HTTP/1.1\r\nTransfer-Encoding: "
                                           "chunked\r\n\r\n0\r\n\r\n")
                             << 501;
    QTest::newRow("huge header") << QByteArray("GET /api/get-profile HTTP/1.1\r\nX: " +
                                               QByteArray(20000, 'x') + "\r\n\r\n")
                                 << 431;
    QTest::newRow("a form over its route's cap")
        << QByteArray("POST /api/check-version HTTP/1.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 9000\r\n\r\n")
        << 413;
    // "version=" is 8 bytes and 8192 - 8 digits follow, so the body has exactly the size of the
    // cap. The expected 400 shows that it was read and then refused as a version; a body that was
    // too long would give 413, as in the row above.
    QTest::newRow("a form at its route's cap is read")
        << QByteArray("POST /api/check-version HTTP/1.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 8192\r\n\r\n" +
                      QByteArray("version=") + QByteArray(8192 - 8, '1'))
        << 400;
    // Only the head is sent although a million bytes are announced. If the service waited for them
    // first, the exchange would run into a timeout instead of giving this status.
    QTest::newRow("unknown route: refused before its body")
        << QByteArray("POST /api/nothing HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n") << 404;
    // The announced body is too large as well, but the missing session is found first. With a
    // session the answer to such a request is 413, which is the OversizedBody case of
    // hostilePeers.
    QTest::newRow("no session: refused before its body")
        << QByteArray("POST /api/vault/add/ HTTP/1.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 1000000\r\n\r\n")
        << 401;
    QTest::newRow("expect continue")
        << QByteArray("POST /api/check-version HTTP/1.1\r\nExpect: 100-continue\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nversion=1.1")
        << 200;
}

void ApiTest::rawProtocolErrors()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QByteArray reply = rawExchange(m_server->port(), request);
    // The interim reply is 25 bytes long with its blank line. Left in place, it would be taken for
    // the answer and give the status 100.
    if (reply.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) reply.remove(0, 25);
    QCOMPARE(rawStatus(reply), status);
    QVERIFY(reply.contains("Content-Type: application/json"));
    QVERIFY(reply.contains("Connection: close"));
    QVERIFY(reply.contains("\"message\""));
    // The service is still up afterwards.
    ApiClient c(m_base);
    QVERIFY(!c.signIn(kAlice, kAlicePasscode).isEmpty());
}

void ApiTest::secretsAreSealedAtRest()
{
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "website", "example.org");
    const QByteArray plainPassword = "Correct horse battery staple";
    const QByteArray plainPin = "918273";
    const QString password = QString::fromLatin1(plainPassword.toBase64());
    const QString pin = QString::fromLatin1(plainPin.toBase64());
    const auto added = c->postMultipart(QStringLiteral("/api/credential/add/"),
                                        {{"vault_id", QString::number(record)},
                                         {"name", "n"},
                                         {"password", password},
                                         {"pc_pin", pin}});
    QCOMPARE(added.status, 200);
    const auto listed = c->postMultipart(QStringLiteral("/api/credential/list/"),
                                         {{"vault_id", QString::number(record)}});
    // Reading the values back through the API first shows that what is stored can be opened again,
    // so the search below does not pass because they were lost.
    QCOMPARE(dataArray(listed).at(0).toObject().value(QStringLiteral("password")).toString(),
             password);
    QCOMPARE(dataArray(listed).at(0).toObject().value(QStringLiteral("pc_pin")).toString(), pin);

    const QByteArray files = databaseBytes();
    // An empty or nearly empty result would contain no secret either, so the files must hold a
    // fair amount of data before their silence means something.
    QVERIFY(files.size() > 4096);
    // Each secret is looked for both as the base64 text the API received and as the bytes that
    // text stands for, since either form on disk would give it away.
    for (const QByteArray& secret : {password.toLatin1(), plainPassword, pin.toLatin1(), plainPin})
        QVERIFY2(!files.contains(secret), secret.constData());
}

void ApiTest::storedRowsAreSealedOnStart()
{
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "website", "example.org");
    const QString password = QStringLiteral("TGJvKVP6NTVga5xhkgI="); // "LegacyPassword"
    {
        // A row as an earlier version stored it: in the clear.
        QSqlQuery query(QSqlDatabase::database(m_storage->connectionName()));
        // Written past the service, which would seal the password. The account id is taken from
        // the record, so the row belongs to Alice and shows up in her list.
        query.prepare(QStringLiteral(
            "INSERT INTO credentials (account_id, vault_id, name, phone_number, email, password,"
            " pc_pin, created_date) SELECT account_id, id, 'old', '', '', ?, '', ? FROM"
            " vault_records WHERE id = ?"));
        query.addBindValue(password);
        query.addBindValue(QStringLiteral("2025-01-01T00:00:00Z"));
        query.addBindValue(record);
        QVERIFY(query.exec());
    }
    QString error;
    // init has already called this for the empty database. Called again it finds the row in the
    // clear and seals it.
    QVERIFY2(m_storage->prepareSealing(&error), qPrintable(error));
    if (m_postgres) {
        // The server keeps the row's old version until it is vacuumed, and its log of
        // changes longer: look at what the table holds.
        QSqlQuery query(QSqlDatabase::database(m_storage->connectionName()));
        QVERIFY(query.exec(QStringLiteral("SELECT password, sealed FROM credentials")));
        QVERIFY(query.next());
        QVERIFY(query.value(0).toString() != password);
        QCOMPARE(query.value(1).toInt(), 1);
    } else {
        // On SQLite it is not enough that the row holds a new value: the old text must be gone
        // from the database file and from its WAL.
        QVERIFY(!databaseBytes().contains(password.toLatin1()));
        QVERIFY(!databaseBytes().contains("LegacyPassword"));
    }
    // The password still reads the same through the API, so it was converted and not dropped.
    const auto listed = c->postMultipart(QStringLiteral("/api/credential/list/"),
                                         {{"vault_id", QString::number(record)}});
    QCOMPARE(dataArray(listed).at(0).toObject().value(QStringLiteral("password")).toString(),
             password);

    // Another key does not open this database.
    Storage other(location());
    // Opening succeeds whatever the key will be, as no key has been given yet. The mismatch is
    // found by prepareSealing, which must then fail and say why.
    QVERIFY(other.open(&error));
    other.setDataKey(crypto::randomBytes(crypto::kKeyFileBytes));
    QVERIFY(!other.prepareSealing(&error));
    QVERIFY(error.contains(QLatin1String("does not match")));
}

void ApiTest::sealedValuesAreBoundToTheirRow()
{
    auto c = client(kAlice);
    const qint64 record = addRecord(*c, "website", "example.org");
    QVERIFY(addCredential(*c, record, "first") > 0);
    QVERIFY(addCredential(*c, record, "second") > 0);
    QSqlQuery query(QSqlDatabase::database(m_storage->connectionName()));
    // Someone with write access to the file moves one row's sealed password to the other.
    QVERIFY(query.exec(QStringLiteral(
        "UPDATE credentials SET password = (SELECT password FROM credentials WHERE name ="
        " 'first') WHERE name = 'second'")));
    const auto listed = c->postMultipart(QStringLiteral("/api/credential/list/"),
                                         {{"vault_id", QString::number(record)}});
    // Both rows are sealed with the same key and belong to the same record, yet the moved value
    // does not open in its new place: sealing depends on the row as well. The whole list is
    // refused instead of showing the wrong password.
    QCOMPARE(listed.status, 500);
}

void ApiTest::databaseIsPrivate()
{
    if (m_postgres) QSKIP("the database server keeps its own files private");
    const QString path = m_dir->filePath(QStringLiteral("vault.db"));
    auto c = client(kAlice);
    QVERIFY(addRecord(*c, "email", "a@example.org") > 0);
    // After a write on an open database both files exist. The WAL holds the latest changes, so it
    // needs the same protection as the main file.
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        QVERIFY2(QFile::exists(file), qPrintable(file));
        // Qt reports the rights of the owner and those of the current user separately, so both
        // pairs are masked out. What is left must be empty: one bit for the group or for others
        // fails the test.
        QCOMPARE(QFile::permissions(file) &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
    }
    // One additional read bit for the group is enough for open() to refuse the file.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadGroup));
    Storage exposed(path);
    QString error;
    QVERIFY(!exposed.open(&error));
    QVERIFY(error.contains(QLatin1String("group or others")));
}

void ApiTest::hostilePeers_data()
{
    QTest::addColumn<int>("attack");
    QTest::newRow("idle sockets beyond the connection cap") << int(IdleFlood);
    QTest::newRow("a full address gives way to a new connection") << int(OneAddressFlood);
    QTest::newRow("connect storm while the service is busy") << int(ConnectStorm);
    QTest::newRow("silent TLS handshake") << int(SilentHandshake);
    QTest::newRow("slow body") << int(SlowBody);
    QTest::newRow("body over its route's cap, with a session") << int(OversizedBody);
    QTest::newRow("client that never reads its reply") << int(NonReader);
}

void ApiTest::hostilePeers()
{
    QFETCH(int, attack);
    ServerLimits limits;
    // A long deadline for requests, so that a connection that ends early in one of the cases was
    // ended by the rule under test. Each case then sets the one limit it is about and restarts the
    // service with it.
    limits.requestTimeoutMs = 20000;
    ApiSettings settings;
    settings.signInBurst = 100;
    switch (attack) {
    case IdleFlood: {
        limits.maxConnections = 8;
        restart(settings, limits);
        const auto idle = idleConnections(m_server->port(), 20);
        // All twenty connect in spite of the cap of eight, because the kernel completes the
        // handshakes before the service sees them. Only then does the service cut down to eight.
        QCOMPARE(idle.size(), std::size_t(20));
        QTRY_COMPARE(m_server->connectionCount(), 8);
        QElapsedTimer timer;
        timer.start();
        ApiClient c(m_base);
        QCOMPARE(c.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}}).status,
                 200);
        // Well below the 20 s after which silent connections would time out: room for the new
        // client was made by closing one, not by waiting.
        QVERIFY(timer.elapsed() < 3000);
        QVERIFY(m_server->connectionCount() <= 8);
        break;
    }
    case OneAddressFlood: {
        limits.maxConnectionsPerAddress = 4;
        restart(settings, limits);
        const auto idle = idleConnections(m_server->port(), 4);
        QCOMPARE(idle.size(), std::size_t(4));
        QTRY_COMPARE(m_server->connectionCount(), 4);
        // A real request from the full address is answered at once: the oldest silent
        // connection gives way to it, unanswered, and the others are kept.
        QElapsedTimer timer;
        timer.start();
        ApiClient c(m_base);
        QCOMPARE(c.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}}).status,
                 200);
        QVERIFY(timer.elapsed() < 3000);
        QTRY_COMPARE(idle.front()->state(), QAbstractSocket::UnconnectedState);
        // Closed without a byte, so a silent connection that gives way is not sent an error reply.
        QCOMPARE(idle.front()->readAll(), QByteArray());
        for (std::size_t i = 1; i < idle.size(); ++i)
            QCOMPARE(idle[i]->state(), QAbstractSocket::ConnectedState);
        // Silent newcomers likewise: the one that fills the address is kept, the next takes
        // the place of the oldest still open.
        QTRY_COMPARE(m_server->connectionCount(), 3);
        const auto more = idleConnections(m_server->port(), 2);
        QCOMPARE(more.size(), std::size_t(2));
        QTRY_COMPARE(idle[1]->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(more.back()->state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(m_server->connectionCount(), 4);
        break;
    }
    case ConnectStorm: {
        // Peers over the per-address cap reconnect faster than one turn of a busy event
        // loop: the kernel must hold their handshakes until the service takes and refuses
        // them, or an honest client's SYN is dropped and waits a second for its retry.
        limits.maxConnectionsPerAddress = 4;
        restart(settings, limits);
        constexpr int kStorm = 300;
        std::vector<int> storm;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_server->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kStorm; ++i) {
            // Raw non-blocking sockets start their handshakes without the event loop. It must
            // stand still here, since a loop that is not turning is the busy service this case is
            // about.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            storm.push_back(fd);
        }
        // No event-loop turn yet: every handshake must complete in the kernel's queue. A full
        // queue drops SYNs for good here, so a generous wait only spares a loaded machine.
        std::vector<pollfd> polls;
        for (int fd : storm)
            polls.push_back({fd, POLLOUT, 0});
        QElapsedTimer waited;
        waited.start();
        int connected = 0;
        // Each poll waits up to 50 ms and writes the state of all sockets anew, so the count
        // starts from zero on every round.
        while (waited.elapsed() < 3000) {
            connected = 0;
            ::poll(polls.data(), polls.size(), 50);
            for (const pollfd& p : polls)
                connected += (p.revents & POLLOUT) ? 1 : 0;
            if (connected == kStorm) break;
        }
        QCOMPARE(connected, kStorm);
        // Now the event loop runs again. The service takes all 300 connections, which come from
        // one address, and keeps the four its cap allows.
        QTRY_COMPARE(m_server->connectionCount(), 4);
        for (int fd : storm)
            ::close(fd);
        break;
    }
    case SilentHandshake: {
        limits.handshakeTimeoutMs = 300;
        restart(settings, limits);
        QString error;
        // restart() builds a server without TLS. It is replaced by one that gets its certificate
        // before it listens, over the same service. m_base still names the old server, which is
        // why the last check of this function makes its own address.
        m_server.reset();
        m_server = std::make_unique<HttpServer>(*m_api);
        m_server->setLimits(limits);
        QVERIFY2(m_server->useTls(m_certFile, m_keyFile, &error), qPrintable(error));
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0, &error));
        QTcpSocket silent;
        silent.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
        QVERIFY(silent.waitForConnected(2000));
        QElapsedTimer timer;
        timer.start();
        // The client connects and then sends nothing at all. Only the handshake limit of 300 ms
        // can close this connection so soon.
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(timer.elapsed() < 4000); // well before the 20 s request deadline
        QCOMPARE(m_server->connectionCount(), 0);
        break;
    }
    case SlowBody: {
        limits.requestTimeoutMs = 300;
        restart(settings, limits);
        QElapsedTimer timer;
        timer.start();
        // Announces 50 bytes and sends one. The 300 ms for the whole request run out while the
        // service waits for the rest, and it answers with 408 before it closes.
        const QByteArray reply =
            rawExchange(m_server->port(), "POST /api/check-version HTTP/1.1\r\nContent-Length: "
                                          "50\r\n\r\nv");
        QCOMPARE(rawStatus(reply), 408);
        QVERIFY(timer.elapsed() < 4000);
        break;
    }
    case OversizedBody: {
        restart(settings, limits);
        ApiClient c(m_base);
        const QString token = c.signIn(kAlice, kAlicePasscode);
        QVERIFY(!token.isEmpty());
        // Only the head is sent: the answer must not wait for a body.
        const QByteArray reply = rawExchange(
            m_server->port(),
            "POST /api/vault/add/ HTTP/1.1\r\nAuthorization: Token " + token.toLatin1() +
                "\r\nContent-Type: application/json\r\nContent-Length: "
                "100000\r\n\r\n",
            3000);
        // The session is valid, so the length is what gets the request refused.
        QCOMPARE(rawStatus(reply), 413);
        break;
    }
    case NonReader: {
        limits.writeTimeoutMs = 500;
        restart(settings, limits);
        const qint64 alice = m_storage->accountByKey(kAlice)->id;
        VaultRecord big;
        big.category = QStringLiteral("email");
        big.title = QString(4000, QLatin1Char('x'));
        big.createdAt = m_clock->now();
        // 1500 titles of 4000 characters make a reply of more than 6 million bytes, too much for
        // the socket buffers to swallow while nobody reads. The records go straight into the
        // storage, which saves 1500 requests.
        for (int i = 0; i < 1500; ++i)
            QVERIFY(m_storage->addRecord(alice, big));
        ApiClient c(m_base);
        const QString token = c.signIn(kAlice, kAlicePasscode);
        // A raw socket with a tiny receive window that never reads a byte.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        // Set before connecting, so that the small buffer already applies to the window offered in
        // the handshake.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_server->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const QByteArray request = "GET /api/vault/list/ HTTP/1.1\r\nAuthorization: Token " +
                                   token.toLatin1() + "\r\n\r\n";
        QCOMPARE(::write(fd, request.constData(), size_t(request.size())), request.size());
        QTest::qWait(200);
        // After 200 ms the reply is still stuck and the write limit of 500 ms has not passed, so
        // the connection must be there. Then it must go away by itself, although the client keeps
        // its end open.
        QCOMPARE(m_server->connectionCount(), 1); // stuck on its reply
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 5000);
        ::close(fd);
        break;
    }
    }
    // Whatever was attempted, the service answers afterwards.
    const bool tls = attack == SilentHandshake;
    // After the handshake case the server speaks TLS on a port of its own. This client does check
    // certificates, so the self-signed one has to be named as its CA.
    ApiClient after(tls ? QStringLiteral("https://127.0.0.1:%1").arg(m_server->port()) : m_base);
    if (tls) after.trust(QSslCertificate::fromPath(m_certFile).value(0));
    QCOMPARE(after.postForm(QStringLiteral("/api/check-version"), {{"version", "1.1"}}).status,
             200);
}

void ApiTest::forwardedClients_data()
{
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QByteArray>("firstPreface");
    QTest::addColumn<QByteArray>("firstHeaders");
    QTest::addColumn<QByteArray>("secondPreface");
    QTest::addColumn<QByteArray>("secondHeaders");
    QTest::addColumn<int>("wrongStatus");   // of each of the first client's wrong passcodes
    QTest::addColumn<bool>("secondLocked"); // the second client shares the first one's lock

    const QStringList loopback{QStringLiteral("127.0.0.1")};
    // No request in these tests comes from this address, so with this list the loopback peer is an
    // untrusted one.
    const QStringList elsewhere{QStringLiteral("192.0.2.99")};
    const auto xff = [](const char* value) {
        return QByteArray("X-Forwarded-For: ") + value + "\r\n";
    };
    const auto proxied = [](const char* address) { return proxyHeader(QHostAddress(address)); };
    const QByteArray none;

    QTest::newRow("trusted peer, X-Forwarded-For")
        << loopback << none << xff("203.0.113.5") << none << xff("203.0.113.6") << 401 << false;
    QTest::newRow("untrusted peer, X-Forwarded-For ignored")
        << elsewhere << none << xff("203.0.113.5") << none << xff("203.0.113.6") << 401 << true;
    QTest::newRow("chain a, b, trusted: b is the client")
        << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("198.51.100.0/24")} << none
        << xff("192.0.2.1, 203.0.113.5, 198.51.100.7") << none
        << xff("192.0.2.1, 203.0.113.6, 198.51.100.8") << 401 << false;
    QTest::newRow("chain: an entry the client wrote itself names nobody")
        << loopback << none << xff("203.0.113.6, 203.0.113.5") << none << xff("203.0.113.6") << 401
        << false;
    // Two header lines are read as one list in the order they were sent, so the last line names
    // the client, as in the row above.
    QTest::newRow("chain over two headers")
        << loopback << none << xff("203.0.113.6") + xff("203.0.113.5") << none << xff("203.0.113.6")
        << 401 << false;
    // Both addresses share the first four groups, 2001:db8:1:2, which are the /64. In the next row
    // the fourth group differs and the clients are counted apart.
    QTest::newRow("IPv6 in one /64 counted together")
        << loopback << none << xff("2001:db8:1:2::1") << none << xff("2001:db8:1:2:ffff::9") << 401
        << true;
    QTest::newRow("IPv6 in different /64s apart") << loopback << none << xff("2001:db8:1:2::1")
                                                  << none << xff("2001:db8:1:3::1") << 401 << false;
    QTest::newRow("PROXY v2 from a trusted peer, IPv4")
        << loopback << proxied("203.0.113.5") << none << proxied("203.0.113.6") << none << 401
        << false;
    QTest::newRow("PROXY v2 from a trusted peer, same IPv4")
        << loopback << proxied("203.0.113.5") << none << proxied("203.0.113.5") << none << 401
        << true;
    QTest::newRow("PROXY v2 from a trusted peer, IPv6")
        << loopback << proxied("2001:db8:1:2::1") << none << proxied("2001:db8:1:3::1") << none
        << 401 << false;
    QTest::newRow("PROXY v2 from a trusted peer, IPv6 in one /64")
        << loopback << proxied("2001:db8:1:2::1") << none << proxied("2001:db8:1:2::2") << none
        << 401 << true;
    QTest::newRow("PROXY v2 names the client, whose own X-Forwarded-For is ignored")
        << loopback << proxied("203.0.113.5") << xff("203.0.113.6") << proxied("203.0.113.6")
        << none << 401 << false;
    // The request is refused as malformed before any sign-in, so nothing is counted. The second
    // request comes without a header and signs in as the loopback peer.
    QTest::newRow("PROXY v2 from an untrusted peer refused")
        << elsewhere << proxied("203.0.113.5") << none << none << none << 400 << false;
    QTest::newRow("malformed X-Forwarded-For from a trusted peer refused")
        << loopback << none << xff("203.0.113.5, somewhere") << none << none << 400 << false;
}

void ApiTest::forwardedClients()
{
    QFETCH(QStringList, trusted);
    QFETCH(QByteArray, firstPreface);
    QFETCH(QByteArray, firstHeaders);
    QFETCH(QByteArray, secondPreface);
    QFETCH(QByteArray, secondHeaders);
    QFETCH(int, wrongStatus);
    QFETCH(bool, secondLocked);
    ApiSettings settings;
    settings.signInBurst = 100;
    // Three failures block a source. The loop below gives two of them to Alice and one to Bob, far
    // from the five that lock an account, so any 429 here is about the address.
    settings.sourceFailureLimit = 3;
    restart(settings);
    // The list of proxies belongs to the server, so it is filled after restart() has made a new
    // one.
    for (const QString& proxy : trusted)
        QVERIFY(m_server->addTrustedProxy(proxy));
    const quint16 port = m_server->port();
    // Wrong passcodes on two accounts: no account locks, the address the service sees does.
    for (int i = 0; i < 3; ++i) {
        const QString key = i % 2 ? kBob : kAlice;
        QCOMPARE(
            rawStatus(rawExchange(
                port, firstPreface + signInRequest(key, QStringLiteral("000000"), firstHeaders))),
            wrongStatus);
    }
    // Rows that expect 400 do not get as far as a passcode, so there is no lock to look for.
    if (wrongStatus == 401) {
        const QByteArray locked =
            rawExchange(port, firstPreface + signInRequest(kBob, kBobPasscode, firstHeaders));
        QCOMPARE(rawStatus(locked), 429);
        QVERIFY(locked.contains("from this address"));
    }
    // The second client has the right passcode. It gets 429 only if the service takes it for the
    // same source as the first, which is what secondLocked says.
    const int second = rawStatus(
        rawExchange(port, secondPreface + signInRequest(kBob, kBobPasscode, secondHeaders)));
    QCOMPARE(second, secondLocked ? 429 : 200);
}

void ApiTest::proxyHeaderBeforeTls()
{
    ApiSettings settings;
    settings.signInBurst = 100;
    settings.sourceFailureLimit = 3;
    ServerLimits limits;
    limits.handshakeTimeoutMs = 500; // a header cut short waits for no more than this
    restart(settings, limits);
    // The server made by restart() has no TLS, so one with the certificate takes its place;
    // certificate and proxies are set before it listens.
    m_server.reset();
    m_server = std::make_unique<HttpServer>(*m_api);
    m_server->setLimits(limits);
    QString error;
    QVERIFY2(m_server->useTls(m_certFile, m_keyFile, &error), qPrintable(error));
    QVERIFY(m_server->addTrustedProxy(QStringLiteral("127.0.0.0/8")));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0, &error));
    const quint16 port = m_server->port();
    // A layer-4 proxy passes TLS through: its header comes first, in the clear.
    const QByteArray first = proxyHeader(QHostAddress(QStringLiteral("203.0.113.5")));
    const QByteArray second = proxyHeader(QHostAddress(QStringLiteral("2001:db8:1:2::1")));
    // The three failures are all Alice's, too few to lock her account. Bob's right passcode is
    // then refused from the same address and accepted from the other one.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(
            rawStatus(tlsExchange(port, first, signInRequest(kAlice, QStringLiteral("000000")))),
            401);
    }
    QCOMPARE(rawStatus(tlsExchange(port, first, signInRequest(kBob, kBobPasscode))), 429);
    QCOMPARE(rawStatus(tlsExchange(port, second, signInRequest(kBob, kBobPasscode))), 200);
    // The trusted peer may also speak TLS at once, as itself.
    QCOMPARE(rawStatus(tlsExchange(port, {}, signInRequest(kBob, kBobPasscode))), 200);
    // A header cut short, or of another version, is no request at all.
    QCOMPARE(tlsExchange(port, first.left(20), signInRequest(kBob, kBobPasscode)), QByteArray());
    QByteArray otherVersion = first;
    // Byte 12 comes right after the signature and holds the version in its upper half: 2 in
    // proxyHeader, 1 here.
    otherVersion[12] = char(0x11);
    QCOMPARE(tlsExchange(port, otherVersion, signInRequest(kBob, kBobPasscode)), QByteArray());
    // Neither of the two broken exchanges has started a hashing, and the last line waits until
    // their connections are closed as well.
    QCOMPARE(m_api->kdfInFlight(), 0);
    QTRY_COMPARE(m_server->connectionCount(), 0);
}

void ApiTest::proxiedConnectionsCountPerClient()
{
    ServerLimits limits;
    limits.maxConnectionsPerAddress = 2;
    // Default settings will do, as nobody signs in here; the cap on connections is what matters.
    restart({}, limits);
    QVERIFY(m_server->addTrustedProxy(QStringLiteral("127.0.0.1")));
    // A proxy carries any number of clients; each client, an IPv6 /64 as one, has the cap.
    const auto silentFrom = [this](const char* address) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
        if (socket->waitForConnected(2000)) {
            // The header alone tells the service which client this is, and no request follows.
            // flush() hands it to the kernel at once instead of on the next turn of the event
            // loop.
            socket->write(proxyHeader(QHostAddress(QString::fromLatin1(address))));
            socket->flush();
        }
        return socket;
    };
    std::vector<std::unique_ptr<QTcpSocket>> network;
    network.push_back(silentFrom("2001:db8:1:2::1"));
    network.push_back(silentFrom("2001:db8:1:2::2"));
    QTRY_COMPARE(m_server->connectionCount(), 2);
    auto other = silentFrom("2001:db8:1:3::1");
    // Three connections from the one proxy although the cap is two: they are counted for the
    // clients named in the headers, two for the first /64 and one for the second.
    QTRY_COMPARE(m_server->connectionCount(), 3);
    auto third = silentFrom("2001:db8:1:2::3");
    // The third of one /64 takes the place of that network's oldest.
    QTRY_COMPARE(network.front()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(network.back()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(other->state(), QAbstractSocket::ConnectedState);
    // The total stays at three: the new connection came in and the oldest of its /64 went out,
    // while the other network kept its own.
    QTRY_COMPARE(m_server->connectionCount(), 3);
}

void ApiTest::webPagesAreRefused()
{
    ApiSettings settings;
    // With a burst of one, a refusal that used up an attempt would make the sign-in after the loop
    // fail.
    settings.signInBurst = 1;
    restart(settings);
    // Only the head is sent: the refusal does not wait for the body.
    const QByteArray head =
        "POST /api/validate-otp-code HTTP/1.1\r\nOrigin: https://example.org\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 100\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray reply = rawExchange(m_server->port(), head, 3000);
        QCOMPARE(rawStatus(reply), 403);
        // Shorter than the 3000 ms that rawExchange would wait, so the service answered and closed
        // the connection by itself.
        QVERIFY(timer.elapsed() < 2500);
    }
    // The refusals took no sign-in token: the one there is still serves.
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 200);
    ApiClient c(m_base);
    // signIn gives an empty token for any status but 200. The account is another one, but the
    // address is the same, and the attempts are counted by address.
    const QString token = c.signIn(kBob, kBobPasscode);
    QVERIFY(token.isEmpty()); // the burst of one is spent now
    // Judged before any storage: a service whose database never opened still refuses it.
    Storage closed(m_dir->filePath(QStringLiteral("never-opened.db")));
    VaultApi api(closed, *m_clock);
    HttpRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/api/get-profile");
    // The name is in lower case and the value is the text "null", which browsers send for pages
    // without an origin of their own. Both must be recognised as an Origin header.
    request.headers = {{"Authorization", "Token abc"}, {"origin", "null"}};
    const auto refused = api.checkHead(request).refusal;
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
    // Without the Origin header the same request gets as far as the check of the session and fails
    // there with 401, so the 403 came from the header alone.
    request.headers.removeLast();
    QCOMPARE(api.checkHead(request).refusal->status, 401);
}

void ApiTest::attemptsAreCountedBeforeTheirComparison()
{
    ApiSettings settings;
    settings.signInBurst = 100;
    // One thread makes the comparisons run one after another, and twenty waiting places are enough
    // for all eight attempts, so no 503 mixes into the statuses.
    settings.kdfThreads = 1;
    settings.kdfQueue = 20;
    restart(settings);
    // A second instance over the same database, as behind a load balancer.
    Storage otherStorage(location());
    QString error;
    QVERIFY2(otherStorage.open(&error), qPrintable(error));
    // This instance is not made by restart(), so the pepper has to be set here. With another one
    // its comparisons would be worthless.
    settings.pepper = m_pepper;
    VaultApi other(otherStorage, *m_clock, settings);

    // Eight wrong passcodes at once, four through each instance.
    QList<int> statuses;
    QStringList messages;
    for (int i = 0; i < 8; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/api/validate-otp-code");
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        // The passcodes run from 000000 to 000007, and none of them is Alice's.
        request.body = "account_key=alice-key&device_id=d&otp_code=00000" + QByteArray::number(i);
        request.peer = QHostAddress(QStringLiteral("127.0.0.1"));
        // Odd attempts go to the second instance. The two share only the database, so a count kept
        // in the memory of one would miss the attempts made through the other.
        VaultApi& api = i % 2 ? other : *m_api;
        QVERIFY(!api.checkHead(request).refusal);
        // The answer may be given before handle returns or later from the event loop. The checks
        // right after this loop rely on that: at this point only the immediate refusals are in the
        // lists.
        api.handle(request, [&](HttpService::Answer answer) {
            statuses.append(answer.response.status);
            messages.append(QJsonDocument::fromJson(answer.response.body)
                                .object()
                                .value(QStringLiteral("message"))
                                .toString());
        });
    }
    // Five were counted and went on to be compared; the bucket was locked by the fifth
    // count, before any comparison, and the other three were refused at once.
    QCOMPARE(m_api->kdfInFlight() + other.kdfInFlight(), 5);
    QCOMPARE(statuses, (QList<int>{429, 429, 429}));
    // "shared" is the bucket for devices the account has not signed in from, and d is such a
    // device. Level 1 is the first step of the ladder, reached although no comparison has been
    // reported yet.
    const auto guard =
        m_storage->signInGuard(m_storage->accountByKey(kAlice)->id, "shared", m_clock->now());
    QVERIFY(guard);
    QCOMPARE(guard->lockoutLevel, 1);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 8, 30000);
    std::sort(statuses.begin(), statuses.end());
    // Of the five that were compared, four give 401 and the one that completed the count gives
    // 429, which together with the three immediate refusals makes four of each. Only that one says
    // "locked for 15 minutes", so its text is found once.
    QCOMPARE(statuses, (QList<int>{401, 401, 401, 401, 429, 429, 429, 429}));
    QCOMPARE(messages.filter(QStringLiteral("locked for 15 minutes")).size(), 1);
    // The right passcode after the lock is refused too; once it ends, it signs in and clears
    // the count.
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 429);
    m_clock->advanceSeconds(15 * 60);
    QCOMPARE(signInFrom(kAlice, kAlicePasscode).status, 200);
    // The success has set the count of the bucket back to zero. The guard is read from the
    // database, where the other instance would see it too.
    QCOMPARE(m_storage->signInGuard(m_storage->accountByKey(kAlice)->id, "shared", m_clock->now())
                 ->failedAttempts,
             0);
}

void ApiTest::madeUpKeysDecayLikeRealOnes_data()
{
    // Steps: "w" a wrong passcode, "+N" N seconds pass, "!" a lock for good.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("lastStatus");
    QTest::addColumn<QString>("lastWords"); // in the last reply's message

    const auto repeat = [](const QString& step, int times) {
        QStringList out;
        for (int i = 0; i < times; ++i)
            out.append(step);
        return out;
    };
    // Two days are 172800 s, so this is one second more. The rows below use both values to fix the
    // edge.
    const QString twoDays = QStringLiteral("+172801"); // over two days
    // The first five lock for 15 minutes. After 900 s and one more day the next five climb a step
    // and lock for an hour. Then more than two days pass, and the last five start at the bottom
    // again: the final message says 15 minutes and not 4 hours.
    QTest::newRow("locks within two days grow; two quiet days start the ladder again")
        << repeat("w", 5) + QStringList{"+900", "+86400"} + repeat("w", 5) +
               QStringList{"+3600", twoDays} + repeat("w", 5)
        << 429 << "15 minutes";
    // After exactly 172800 s the four failures still count, so the next one is the fifth and
    // locks. With one second more, in the row below, it counts as the first.
    QTest::newRow("wrong passcodes are kept within two days")
        << repeat("w", 4) + QStringList{"+172800", "w"} << 429 << "15 minutes";
    QTest::newRow("and forgotten after two quiet days")
        << repeat("w", 4) + QStringList{twoDays, "w"} << 401 << "Wrong passcode";
    QTest::newRow("a lock for good is never forgotten")
        << QStringList{"!", "+2592000", "w"} << 429 << "administrator";
}

void ApiTest::madeUpKeysDecayLikeRealOnes()
{
    QFETCH(QStringList, steps);
    QFETCH(int, lastStatus);
    QFETCH(QString, lastWords);
    using Outcome = std::tuple<int, QString, QByteArray>;
    QList<Outcome> real;
    QList<Outcome> madeUp;
    for (const QString& step : steps) {
        // "+900" moves the clock for both keys at once and adds no outcome, so the lists hold the
        // attempts only.
        if (step.startsWith(QLatin1Char('+'))) {
            m_clock->advanceSeconds(step.mid(1).toLongLong());
            continue;
        }
        if (step == QLatin1String("!")) {
            // Locked for good, as twenty wrong passcodes would leave both (without their
            // hashing time).
            const auto forGood = [](SignInGuard& guard) {
                guard.lockoutLevel = kPermanentLockoutLevel;
            };
            // The two guards are kept in different places: that of a real account under its id and
            // bucket, that of a made-up key under a digest of the key. Both get the same change,
            // so any later difference comes from how the service treats them.
            QVERIFY(m_storage->changeSignInGuard(m_storage->accountByKey(kAlice)->id, "shared",
                                                 m_clock->now(), forGood));
            QVERIFY(m_storage->changeLooseGuard(
                "key:" + crypto::tokenDigest(QStringLiteral("no-such-key")), m_clock->now(),
                forGood));
            continue;
        }
        // Both attempts are made at the same clock time, and Retry-After is compared along with
        // status and message, so even the seconds left must agree.
        const SignInResult a = signInFrom(kAlice, QStringLiteral("000000"));
        const SignInResult b = signInFrom(QStringLiteral("no-such-key"), QStringLiteral("000000"));
        real.append({a.status, a.message, a.retryAfter});
        madeUp.append({b.status, b.message, b.retryAfter});
    }
    QCOMPARE(madeUp, real);
    // Equality alone would also hold if both were wrong in the same way, so the last outcome is
    // checked against the expected one too.
    QCOMPARE(std::get<0>(real.last()), lastStatus);
    QVERIFY2(std::get<1>(real.last()).contains(lastWords), qPrintable(std::get<1>(real.last())));
}

void ApiTest::usedSessionsLiveAtEveryIdleLimit_data()
{
    QTest::addColumn<int>("idleMinutes");
    QTest::addColumn<int>("everySeconds");
    // Each interval is shorter than the idle limit, so regular use must keep the session alive. If
    // a single use went unrecorded, the gap would double: 59 s would become 118 s, far over the
    // one minute allowed.
    QTest::newRow("1 minute, used every 50 s") << 1 << 50;
    QTest::newRow("1 minute, used every 59 s") << 1 << 59;
    QTest::newRow("2 minutes, used every 100 s") << 2 << 100;
    QTest::newRow("5 minutes, used every 250 s") << 5 << 250;
    QTest::newRow("12 hours, used every 10 h") << 720 << 36000;
}

void ApiTest::usedSessionsLiveAtEveryIdleLimit()
{
    QFETCH(int, idleMinutes);
    QFETCH(int, everySeconds);
    ApiSettings settings;
    settings.sessionIdleSeconds = qint64(idleMinutes) * 60;
    // The last row is used for six times ten hours, sixty hours in all, which the usual 24 hours
    // of a session would cut short.
    settings.sessionSeconds = 1000LL * 24 * 3600; // only the idle limit is under test
    restart(settings);
    auto c = client(kAlice);
    for (int i = 0; i < 6; ++i) {
        m_clock->advanceSeconds(everySeconds);
        QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    }
    // A new session beside the used one: after the full idle time both must be refused, the one
    // counted from its last use and the other from its sign-in.
    auto idle = client(kAlice);
    m_clock->advanceSeconds(qint64(idleMinutes) * 60);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 401);
    QCOMPARE(idle->get(QStringLiteral("/api/get-profile")).status, 401);
}

QByteArray ApiTest::databaseBytes() const
{
    QByteArray out;
    // The checkpoint makes the server write its changed pages to the files; before it, the latest
    // rows could be in memory and in the log only, and the search of the table files would miss
    // them.
    if (m_postgres) {
        // Everything the server has written for its databases, its log of changes included.
        QSqlQuery(QSqlDatabase::database(m_storage->connectionName()))
            .exec(QStringLiteral("CHECKPOINT"));
        for (const char* folder : {"base", "pg_wal"}) {
            QDirIterator files(m_pg->dataDir() + QLatin1Char('/') + QLatin1String(folder),
                               QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                if (file.open(QIODevice::ReadOnly)) out += file.readAll();
            }
        }
        return out;
    }
    // SQLite keeps recent changes in the WAL until they are moved to the main file, so reading
    // only one of the two could miss what a test looks for. A file that cannot be opened adds
    // nothing, which is why callers check that something was found.
    for (const char* suffix : {"", "-wal"}) {
        QFile file(m_dir->filePath(QStringLiteral("vault.db") + QLatin1String(suffix)));
        if (file.open(QIODevice::ReadOnly)) out += file.readAll();
    }
    return out;
}

ApiTest::SignInResult ApiTest::signInFrom(const QString& accountKey, const QString& code,
                                          const QString& device, const QString& peer)
{
    HttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/api/validate-otp-code");
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "account_key=" + QUrl::toPercentEncoding(accountKey) +
                   "&device_id=" + QUrl::toPercentEncoding(device) + "&otp_code=" + code.toLatin1();
    // The address is simply set, which lets a test come from several sources without a network.
    // Over HTTP all of them would be the loopback address.
    request.peer = QHostAddress(peer);
    // The same two steps as for a request over HTTP: a refusal at the head is the final answer,
    // and handle is called only when there is none.
    std::optional<HttpResponse> response = m_api->checkHead(request).refusal;
    if (!response) {
        m_api->handle(request, [&response](HttpService::Answer answer) {
            response = std::move(answer.response);
        });
        // An answer that needs a hashing comes later through the event loop, which qWaitFor keeps
        // turning. If it was given during handle, the condition holds at once.
        if (!QTest::qWaitFor([&response]() { return response.has_value(); }, 30000)) return {};
    }
    if (!response) return {};
    SignInResult out;
    out.status = response->status;
    out.message = QJsonDocument::fromJson(response->body)
                      .object()
                      .value(QStringLiteral("message"))
                      .toString();
    for (const auto& [name, value] : response->extraHeaders) {
        if (name == "Retry-After") out.retryAfter = value;
    }
    return out;
}

int main(int argc, char** argv)
{
    // Needed before the fixture is built: the event loops, sockets and database drivers used by
    // the tests rely on an application object.
    QCoreApplication app(argc, argv);
    // Any other value, or none, selects SQLite, so the PostgreSQL run has to be asked for by name.
    ApiTest test(qEnvironmentVariable("VAULTD_TEST_ENGINE") == QLatin1String("postgresql"));
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_vaultd_api.moc"
