// The service's endpoints over real HTTP on loopback, served in-process with a manual clock.
#include "api_client.h"
#include "clock.h"
#include "crypto.h"
#include "http_server.h"
#include "storage.h"
#include "vault_api.h"

#include <QJsonArray>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vaultd;

namespace {

const QString kAlice = QStringLiteral("alice-key");
const QString kBob = QStringLiteral("bob-key");
const QString kAlicePasscode = QStringLiteral("111111");
const QString kBobPasscode = QStringLiteral("222222");

QJsonArray dataArray(const ApiClient::Reply& reply)
{
    return reply.json.value(QStringLiteral("data")).toArray();
}

QStringList titlesOf(const ApiClient::Reply& reply, const QString& key = QStringLiteral("title"))
{
    QStringList out;
    for (const QJsonValue& item : dataArray(reply))
        out.append(item.toObject().value(key).toString());
    return out;
}

} // namespace

class ApiTest : public QObject
{
    Q_OBJECT
private slots:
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
    void slowClientTimesOut();

private:
    void addAccount(const QString& key, const QString& name, const QString& passcode);
    std::unique_ptr<ApiClient> client(const QString& accountKey = {});
    qint64 addRecord(ApiClient& c, const QString& category, const QString& title,
                     const QString& pincode = {});
    qint64 addCredential(ApiClient& c, qint64 vaultId, const QString& name,
                         const QString& expiration = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<VaultApi> m_api;
    std::unique_ptr<HttpServer> m_server;
    QString m_base;
};

void ApiTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_storage = std::make_unique<Storage>(m_dir->filePath(QStringLiteral("vault.db")));
    QString error;
    QVERIFY2(m_storage->open(&error), qPrintable(error));
    // Midday UTC keeps the local calendar day equal to the UTC one in any usual time zone.
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC));
    m_api = std::make_unique<VaultApi>(*m_storage, *m_clock);
    m_server = std::make_unique<HttpServer>([this](const HttpRequest& request) {
        Router::Result result = m_api->handle(request);
        return HttpServer::Answer{result.response, result.routeLabel};
    });
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
    addAccount(kAlice, QStringLiteral("Alice Example"), kAlicePasscode);
    addAccount(kBob, QStringLiteral("Bob Example"), kBobPasscode);
}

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
    account.expiryDate = QDate(2028, 4, 29);
    account.passcodeSalt = crypto::randomBytes(crypto::kSaltBytes);
    account.iterations = 1000; // the hashing scheme is the same; tests need not be slow
    account.passcodeHash = crypto::derivePasscodeHash(passcode, account.passcodeSalt, 1000);
    QCOMPARE(m_storage->addAccount(account), Storage::AddAccountResult::Added);
}

std::unique_ptr<ApiClient> ApiTest::client(const QString& accountKey)
{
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
    if (!pincode.isEmpty()) body.insert(QStringLiteral("phone_pincode"), pincode);
    const auto reply = c.postJson(QStringLiteral("/api/vault/add/"), body);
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
    if (!expiration.isEmpty()) fields.append({QStringLiteral("expiration_date"), expiration});
    const auto reply = c.postMultipart(QStringLiteral("/api/credential/add/"), fields);
    if (reply.status != 200) return 0;
    return reply.json.value(QStringLiteral("credential_id")).toInteger();
}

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
    QCOMPARE(reply.json.value(QStringLiteral("status")).toBool(), success == QLatin1String("1"));
    QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
    const QString token = reply.json.value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("token"))
                              .toString();
    QCOMPARE(!token.isEmpty(), status == 200);
    if (status == 200) {
        c->setToken(token);
        QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    }
}

void ApiTest::tokensAreFreshAndOnlyTheirHashesStored()
{
    auto a = client();
    auto b = client();
    const QString first = a->signIn(kAlice, kAlicePasscode);
    const QString second = b->signIn(kAlice, kAlicePasscode);
    QVERIFY(!first.isEmpty());
    QVERIFY(first != second);
    // 32 random bytes, base64url without padding: well over 128 bits.
    QCOMPARE(QByteArray::fromBase64(first.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);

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
        QCOMPARE(query.value(0).toByteArray().size(), crypto::kHashBytes);
        QVERIFY(!query.value(0).toByteArray().contains(kAlicePasscode.toLatin1()));
    }
    QFile file(m_dir->filePath(QStringLiteral("vault.db")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains(first.toLatin1()));
}

void ApiTest::lockoutAfterFiveWrongPasscodes()
{
    auto c = client();
    // Four wrong ones and then the right one: the count starts again.
    for (int i = 0; i < 4; ++i)
        QVERIFY(c->signIn(kAlice, QStringLiteral("000000")).isEmpty());
    QVERIFY(!c->signIn(kAlice, kAlicePasscode).isEmpty());

    for (int i = 0; i < 4; ++i) {
        const auto reply =
            c->postForm(QStringLiteral("/api/validate-otp-code"),
                        {{"account_key", kAlice}, {"device_id", "d"}, {"otp_code", "000000"}});
        QCOMPARE(reply.status, 401);
    }
    const auto fifth =
        c->postForm(QStringLiteral("/api/validate-otp-code"),
                    {{"account_key", kAlice}, {"device_id", "d"}, {"otp_code", "000000"}});
    QCOMPARE(fifth.status, 429);
    QCOMPARE(fifth.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    QVERIFY(fifth.json.value(QStringLiteral("message"))
                .toString()
                .contains(QLatin1String("15 minutes")));

    // Locked: even the right passcode is refused, with a message that says so.
    const auto locked =
        c->postForm(QStringLiteral("/api/validate-otp-code"),
                    {{"account_key", kAlice}, {"device_id", "d"}, {"otp_code", kAlicePasscode}});
    QCOMPARE(locked.status, 429);
    QVERIFY(
        locked.json.value(QStringLiteral("message")).toString().contains(QLatin1String("locked")));
    QVERIFY(locked.json.value(QStringLiteral("data")).isNull());
    // Another account is not affected.
    QVERIFY(!client()->signIn(kBob, kBobPasscode).isEmpty());

    m_clock->advanceSeconds(15 * 60 - 1);
    QVERIFY(c->signIn(kAlice, kAlicePasscode).isEmpty());
    m_clock->advanceSeconds(1);
    QVERIFY(!c->signIn(kAlice, kAlicePasscode).isEmpty());
}

void ApiTest::unauthorised_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("authorization");

    const QList<QPair<QByteArray, QString>> endpoints = {
        {"GET", "/api/get-profile"},         {"GET", "/api/vault/list/"},
        {"POST", "/api/vault/add/"},         {"POST", "/api/vault/edit/1"},
        {"GET", "/api/vault/delete/1"},      {"POST", "/api/credential/list/"},
        {"POST", "/api/credential/add/"},    {"POST", "/api/credential/edit/1"},
        {"GET", "/api/credential/delete/1"}, {"GET", "/api/expiring-credentials"}};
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
        token = probe.signIn(kAlice, kAlicePasscode);
    }
    ApiClient c(m_base);
    c.setAuthorization(QString(authorization).replace(QLatin1String("%1"), token).toUtf8());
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
    m_clock->advanceSeconds(kSessionSeconds - 1);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 200);
    m_clock->advanceSeconds(1);
    QCOMPARE(c->get(QStringLiteral("/api/get-profile")).status, 401);
}

void ApiTest::profile()
{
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
    QVERIFY(phone > 0 && mail > phone);

    const auto list = c->get(QStringLiteral("/api/vault/list/"));
    QCOMPARE(list.status, 200);
    QCOMPARE(list.json.value(QStringLiteral("success")), QJsonValue(QStringLiteral("1")));
    const QJsonArray items = dataArray(list);
    QCOMPARE(items.size(), 2);
    const QJsonObject first = items[0].toObject();
    QVERIFY(first.value(QStringLiteral("id")).isDouble());
    QCOMPARE(first.value(QStringLiteral("id")).toInteger(), phone);
    QCOMPARE(first.value(QStringLiteral("category")).toString(), QStringLiteral("phone_number"));
    QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("9876543210"));
    QCOMPARE(first.value(QStringLiteral("phone_pincode")).toString(), QStringLiteral("+91"));
    QVERIFY(!first.value(QStringLiteral("entity_id")).toString().isEmpty());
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
    const QJsonObject edited = dataArray(c->get(QStringLiteral("/api/vault/list/")))[0].toObject();
    QCOMPARE(edited.value(QStringLiteral("title")).toString(), QStringLiteral("123"));
    QCOMPARE(edited.value(QStringLiteral("phone_pincode")).toString(), QStringLiteral("+44"));
    QCOMPARE(edited.value(QStringLiteral("entity_id")), first.value(QStringLiteral("entity_id")));

    const auto removed = c->get(QStringLiteral("/api/vault/delete/%1").arg(mail));
    QCOMPARE(removed.status, 200);
    QCOMPARE(removed.json.value(QStringLiteral("success")).toString(), QStringLiteral("1"));
    QCOMPARE(titlesOf(c->get(QStringLiteral("/api/vault/list/"))), QStringList{"123"});
    QCOMPARE(c->get(QStringLiteral("/api/vault/delete/%1").arg(mail)).status, 404);
}

void ApiTest::listFilters_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("all") << "" << 200 << QStringList{"m1", "p1", "w1", "pin1", "m2"};
    QTest::newRow("email") << "?category=email" << 200 << QStringList{"m1", "m2"};
    QTest::newRow("phone finds phone_number records")
        << "?category=phone" << 200 << QStringList{"p1"};
    QTest::newRow("website") << "?category=website" << 200 << QStringList{"w1"};
    QTest::newRow("pc_pin") << "?category=pc_pin" << 200 << QStringList{"pin1"};
    QTest::newRow("unknown word") << "?category=fax" << 400 << QStringList{};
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
    const qint64 aliceCredential = addCredential(*alice, aliceRecord, "alice-cred", "2025-06-20");
    const qint64 bobRecord = addRecord(*bob, "email", "bob@example.org");
    const qint64 bobCredential = addCredential(*bob, bobRecord, "bob-cred");
    QVERIFY(aliceRecord > 0 && aliceCredential > 0 && bobRecord > 0 && bobCredential > 0);
    const qint64 missing = 999999;

    // Bob aims at Alice's ids, and at ids that exist nowhere: the answers must be identical.
    auto attempt = [&](qint64 record, qint64 credential) {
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
        return bob->get("/api/credential/delete/" + c);
    };
    const auto foreign = attempt(aliceRecord, aliceCredential);
    const auto unknown = attempt(missing, missing);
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
    QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON vault_records BEGIN "
                                      "SELECT RAISE(ABORT, 'no'); END")));
    const auto reply = c->get(QStringLiteral("/api/vault/delete/%1").arg(record));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    QCOMPARE(titlesOf(c->postMultipart(QStringLiteral("/api/credential/list/"),
                                       {{"vault_id", QString::number(record)}}),
                      QStringLiteral("name")),
             QStringList{"c1"});
}

void ApiTest::expiring_data()
{
    QTest::addColumn<QList<int>>("offsets");  // days from today, one credential each
    QTest::addColumn<QList<int>>("expected"); // days_remaining of the listed ones, in order

    QTest::newRow("window edges") << QList<int>{31, 30, 29, 0} << QList<int>{0, 29, 30};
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
    QVERIFY(addCredential(*c, record, "no-date") > 0);
    QMap<qint64, int> offsetOf;
    for (int offset : offsets) {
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
    QTest::newRow("below") << "1.2" << v11 << 200 << "0";
    QTest::newRow("numeric, not textual, order")
        << "1.10" << QByteArray("version=1.9") << 200 << "0";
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
    if (!minimum.isEmpty())
        QVERIFY(m_storage->setSetting(QStringLiteral("minimum_version"), minimum));
    ApiClient c(m_base);
    const auto reply = c.send("POST", QStringLiteral("/api/check-version"),
                              "application/x-www-form-urlencoded", body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json.value(QStringLiteral("success")), QJsonValue(success));
    QVERIFY(!reply.json.value(QStringLiteral("message")).toString().isEmpty());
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
    QTest::newRow("multipart: vault_id not a number")
        << QByteArray("POST") << "/api/credential/add/" << mp
        << mpBody({{"vault_id", "1 OR 1=1"}, {"name", "x"}}) << 404;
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
    QTest::newRow("wrong method: GET add")
        << QByteArray("GET") << "/api/vault/add/" << QByteArray() << QByteArray() << 405;
    QTest::newRow("wrong method: POST delete")
        << QByteArray("POST") << "/api/vault/delete/%1" << json << QByteArray("{}") << 405;
    QTest::newRow("wrong method: DELETE credential")
        << QByteArray("DELETE") << "/api/credential/delete/1" << QByteArray() << QByteArray()
        << 405;
    QTest::newRow("wrong method: GET sign-in")
        << QByteArray("GET") << "/api/validate-otp-code" << QByteArray() << QByteArray() << 405;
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
    QTest::newRow("1 MiB body is read")
        << QByteArray("POST /api/check-version HTTP/1.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 1048576\r\n\r\n" +
                      QByteArray("version=") + QByteArray(1048576 - 8, '1'))
        << 400;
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
    if (reply.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) reply.remove(0, 25);
    QCOMPARE(rawStatus(reply), status);
    QVERIFY(reply.contains("Content-Type: application/json"));
    QVERIFY(reply.contains("Connection: close"));
    QVERIFY(reply.contains("\"message\""));
    // The service is still up afterwards.
    ApiClient c(m_base);
    QVERIFY(!c.signIn(kAlice, kAlicePasscode).isEmpty());
}

void ApiTest::slowClientTimesOut()
{
    m_server->setRequestTimeout(300);
    QElapsedTimer timer;
    timer.start();
    const QByteArray reply = rawExchange(
        m_server->port(), "POST /api/check-version HTTP/1.1\r\nContent-Length: 50\r\n\r\nv");
    QCOMPARE(rawStatus(reply), 408);
    QVERIFY(timer.elapsed() < 4000);
}

QTEST_GUILESS_MAIN(ApiTest)
#include "test_vaultd_api.moc"
