// The contract on the wire, against the scriptable loopback server: what arrives for
// every endpoint, how each kind of reply ends, connections, diagnostics, the deadline.

#include "base/diagnostics.h"
#include "core/contact_entry.h"
#include "core/service_url.h"
#include "core/vault_service.h"
#include "reference_list.h"
#include "test_server.h"
#include "version.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <map>

using testsupport::ScriptedReply;
using testsupport::TestServer;
using vault::Outcome;
using vault::Reply;
using vault::Request;

namespace {

// builders() and the tests that build requests directly share this value. The wire test expects it
// spelled out as "Token tok-123", and diagnosticLines requires that no logged line contains it, so
// a new value must be changed there too.
const QString token = QStringLiteral("tok-123");

// The values are picked for their edge cases: the password has outer spaces and non-ASCII letters
// that must survive encoding, and the date has a one-digit month and day, so 2025-03-05 shows the
// zero padding.
vault::CredentialFields credential()
{
    return {QStringLiteral("7"),           QStringLiteral("Ann Lee"),
            QStringLiteral("+44 20 7946"), QStringLiteral("ann@example.org"),
            QStringLiteral(" pässwörd "),  QDate(2025, 3, 5)};
}

// Maps the endpoint names used in the data rows to functions that build the request. The
// data-driven tests look names up with at(), so a row whose name is missing here throws instead of
// sending something else. Storing functions gives each row a newly built request.
const std::map<QString, std::function<Request()>>& builders()
{
    static const std::map<QString, std::function<Request()>> all = {
        {"checkVersion", [] { return vault::checkVersion(); }},
        {"validateOtpCode",
         [] {
             // The space, slash and é each need a different form encoding, and the leading zero of
             // the code would be lost if it were ever handled as a number.
             return vault::validateOtpCode(QStringLiteral("acc key/é"), QStringLiteral("dev-1"),
                                           QStringLiteral("012345"));
         }},
        {"getProfile", [] { return vault::getProfile(token); }},
        {"listVault", [] { return vault::listVault(token); }},
        {"listVaultPhone", [] { return vault::listVault(token, QStringLiteral("phone")); }},
        {"addRecord",
         [] {
             return vault::addRecord(token, {QStringLiteral("phone_number"),
                                             QStringLiteral("98765 43210"), QStringLiteral("+91")});
         }},
        {"editRecord",
         [] {
             // With no dialling code given, the JSON must leave phone_pincode out altogether; the
             // "record edit" row checks this.
             return vault::editRecord(
                 token, QStringLiteral("12"),
                 {QStringLiteral("email"), QStringLiteral("zoë@ex.org"), std::nullopt});
         }},
        {"deleteRecord", [] { return vault::deleteRecord(token, QStringLiteral("12")); }},
        {"listCredentials", [] { return vault::listCredentials(token, QStringLiteral("7")); }},
        {"addCredential", [] { return vault::addCredential(token, credential()); }},
        {"editCredential",
         [] {
             // An empty password and a missing date are treated differently on the wire: the
             // password part is still sent with an empty body, while the expiration_date part is
             // dropped.
             vault::CredentialFields fields = credential();
             fields.password.clear();
             fields.expirationDate.reset();
             return vault::editCredential(token, QStringLiteral("31"), fields);
         }},
        {"deleteCredential", [] { return vault::deleteCredential(token, QStringLiteral("31")); }},
        {"deleteReminderCredential",
         [] { return vault::deleteReminderCredential(token, QStringLiteral("31")); }},
        {"expiringCredentials", [] { return vault::expiringCredentials(token); }},
        {"logout", [] { return vault::logout(token); }},
    };
    return all;
}

} // namespace

// Qt Test runs the private slots as tests, takes the rows for X from X_data, and calls init and
// cleanup around every single row, so no row sees another row's requests or connections.
class TestVaultWire : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void replyOutcomes_data();
    void replyOutcomes();
    void connectionRefused();
    void eachRequestHasItsOwnConnection();
    void boundaryDiffersBetweenRequests();
    void diagnosticLines();
    void onlyTheVersionCheckGivesUp();
    void hundredThousandRecordsLoad();

private:
    // Sends one request against one scripted reply and blocks until the reply is in. Tests that
    // need several requests in flight call vault::send themselves.
    Reply exchange(const Request& request, const ScriptedReply& script)
    {
        // Queued, so that a second attempt would meet the 404 fallback: there must be none.
        m_server->enqueue(script);
        // waitFor runs an event loop until the coroutine finishes, so network events are still
        // handled while the test stands here.
        return QCoro::waitFor(vault::send(request));
    }

    // Replaced before every test and row, so requests() and connectionCount() count from zero and
    // tests can compare them with exact numbers.
    std::unique_ptr<TestServer> m_server;
};

void TestVaultWire::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    // The added slash checks that a base address ending in one is accepted and does not double up:
    // the expected targets still start with a single "/api/".
    QVERIFY(vault::setCurrentServiceUrl(m_server->baseUrl() + QLatin1Char('/')).valid());
}

void TestVaultWire::cleanup()
{
    // The sinks in diagnosticLines and onlyTheVersionCheckGivesUp hold references to local lists.
    // Cleanup also runs after a failed check has left the test early, so the sink is dropped here
    // before anything can write to a list that is gone.
    diag::setSink({});
    m_server.reset();
}

void TestVaultWire::requestOnTheWire_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType"); // exact name and value, "name: value"; empty: none
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<QByteArray>("body"); // exact; for multipart "name=value" lines in order

    // The case of the header name is part of what is compared: lower case for form and multipart
    // bodies, capitals for JSON.
    const QByteArray form = "content-type: application/x-www-form-urlencoded";
    const QByteArray json = "Content-Type: application/json";
    // The value stops at "boundary=" because the rest changes from request to request.
    // requestOnTheWire recognises multipart rows by this ending, so it must stay as it is.
    const QByteArray multipart = "content-type: multipart/form-data; boundary=";
    // The build's own version, so that a version bump changes nothing here.
    QTest::newRow("version") << "checkVersion" << QByteArray("POST")
                             << QByteArray("/api/check-version") << form << false
                             << QByteArray("version=") + app::version;
    // No token exists before sign-in, hence no Authorization header. In "acc key/é" the space
    // becomes +, the slash %2F and the two UTF-8 bytes of é %C3%A9; the order of the pairs is
    // compared as well.
    QTest::newRow("sign-in") << "validateOtpCode" << QByteArray("POST")
                             << QByteArray("/api/validate-otp-code") << form << false
                             << QByteArray(
                                    "account_key=acc+key%2F%C3%A9&device_id=dev-1&otp_code=012345");
    QTest::newRow("profile") << "getProfile" << QByteArray("GET") << QByteArray("/api/get-profile")
                             << QByteArray() << true << QByteArray();
    // The list calls declare a JSON content type although they are GET requests with an empty
    // body.
    QTest::newRow("vault list") << "listVault" << QByteArray("GET")
                                << QByteArray("/api/vault/list/") << json << true << QByteArray();
    QTest::newRow("vault list, phone")
        << "listVaultPhone" << QByteArray("GET") << QByteArray("/api/vault/list/?category=phone")
        << json << true << QByteArray();
    // The body is compared byte for byte, so the key order and the absence of spaces count, not
    // just the JSON meaning.
    QTest::newRow("record add") << "addRecord" << QByteArray("POST")
                                << QByteArray("/api/vault/add/") << json << true
                                << QByteArray(R"({"category":"phone_number","title":"98765 43210",)"
                                              R"("phone_pincode":"+91"})");
    QTest::newRow("record edit")
        << "editRecord" << QByteArray("POST") << QByteArray("/api/vault/edit/12") << json << true
        << QStringLiteral(R"({"category":"email","title":"zoë@ex.org"})").toUtf8();
    QTest::newRow("record delete")
        << "deleteRecord" << QByteArray("GET") << QByteArray("/api/vault/delete/12") << json << true
        << QByteArray();
    QTest::newRow("credential list")
        << "listCredentials" << QByteArray("POST") << QByteArray("/api/credential/list/")
        << multipart << true << QByteArray("vault_id=7");
    // The password travels as Base64 of its UTF-8 bytes with the outer spaces kept: " pässwörd "
    // is 12 bytes and gives 16 characters. The line breaks only separate the parts for the
    // comparison; they are not sent.
    QTest::newRow("credential add")
        << "addCredential" << QByteArray("POST") << QByteArray("/api/credential/add/") << multipart
        << true
        << (QByteArray("vault_id=7\nname=Ann Lee\nphone_number=+44 20 7946\n"
                       "email=ann@example.org\npassword=") +
            QStringLiteral(" pässwörd ").toUtf8().toBase64() + "\nexpiration_date=2025-03-05");
    QTest::newRow("credential edit, no date, empty password")
        << "editCredential" << QByteArray("POST") << QByteArray("/api/credential/edit/31")
        << multipart << true
        << QByteArray("vault_id=7\nname=Ann Lee\nphone_number=+44 20 7946\n"
                      "email=ann@example.org\npassword=");
    QTest::newRow("credential delete")
        << "deleteCredential" << QByteArray("GET") << QByteArray("/api/credential/delete/31")
        << QByteArray() << true << QByteArray();
    // The request equals the one for "credential delete". The two endpoints differ in what they
    // log and in how they judge a reply, as the two 204 rows in replyOutcomes_data show.
    QTest::newRow("reminder delete")
        << "deleteReminderCredential" << QByteArray("GET")
        << QByteArray("/api/credential/delete/31") << QByteArray() << true << QByteArray();
    QTest::newRow("expiring") << "expiringCredentials" << QByteArray("GET")
                              << QByteArray("/api/expiring-credentials") << QByteArray() << true
                              << QByteArray();
    // A POST with neither body nor content type; the test requires that no content-type header
    // turns up on its own.
    QTest::newRow("logout") << "logout" << QByteArray("POST") << QByteArray("/api/logout")
                            << QByteArray() << true << QByteArray();
}

void TestVaultWire::requestOnTheWire()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, authorized);
    QFETCH(QByteArray, body);

    // Swallows the diagnostic lines, which diagnosticLines checks separately.
    diag::setSink([](const QString&) {});
    const Reply reply = exchange(builders().at(endpoint)(), ScriptedReply::json(200, "{}"));
    QVERIFY2(reply.arrived(), qPrintable(reply.error));
    QCOMPARE(reply.status, 200);
    QCOMPARE(m_server->requests().size(), size_t(1));
    const auto& request = m_server->requests().front();

    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    // Comparing optionals tells a missing header from an empty one: the version check and sign-in
    // must send no Authorization header at all.
    QCOMPARE(request.header("Authorization"),
             authorized ? std::optional<QByteArray>("Token tok-123") : std::nullopt);
    QCOMPARE(request.header("Connection"), std::optional<QByteArray>("close"));

    // The content type arrives exactly as written: name, value, no charset added.
    int contentTypes = 0;
    QByteArray sentContentType;
    // Walks the raw header list instead of calling header(), so that a duplicate is counted and
    // the name keeps the case in which it was sent.
    for (const auto& [name, value] : request.headers) {
        // The name is matched in any case so that a wrongly spelled one is still found, and then
        // fails the exact comparison below.
        if (name.compare("content-type", Qt::CaseInsensitive) != 0) continue;
        ++contentTypes;
        sentContentType = name + ": " + value;
    }
    QCOMPARE(contentTypes, contentType.isEmpty() ? 0 : 1);
    if (contentType.endsWith("boundary=")) {
        QVERIFY2(sentContentType.startsWith(contentType), sentContentType);
        // At least 17 bytes must follow "boundary=".
        QVERIFY(sentContentType.size() > contentType.size() + 16);
        // The body is split with the boundary from the request's own header, so this also proves
        // that header and body agree.
        const auto parts =
            testsupport::parseMultipart(*request.header("content-type"), request.body);
        QVERIFY2(parts, request.body);
        QList<QByteArray> fields;
        for (const auto& part : *parts) {
            // Rebuilds the "name=value" lines of the data row in the order of arrival, so a part
            // that is missing, extra or out of order fails the comparison after the loop.
            fields.append(part.name + '=' + part.body);
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and pass as ASCII.
            const bool ascii = std::all_of(part.body.begin(), part.body.end(),
                                           [](char c) { return uchar(c) < 0x80; });
            // A plain ASCII value comes with its content-disposition header alone; a value with
            // other bytes must bring two more headers. The password counts as ASCII because it is
            // already Base64.
            QCOMPARE(part.headers.size(), ascii ? 1 : 3);
            QCOMPARE(part.headers.first().first, QByteArray("content-disposition"));
            QCOMPARE(part.headers.first().second, "form-data; name=\"" + part.name + '"');
        }
        QCOMPARE(fields.join('\n'), body);
    } else {
        // For rows without a content type both sides are empty, since the loop found no header to
        // copy.
        QCOMPARE(sentContentType, contentType);
        QCOMPARE(request.body, body);
    }
    // A GET may carry a content-length header only if its body is empty.
    if (method == "GET") QVERIFY(!request.header("content-length") || request.body.isEmpty());
}

void TestVaultWire::replyOutcomes_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<ScriptedReply>("script");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("message"); // exact, or a prefix when it ends in ": "

    QTest::newRow("list success") << "listVault"
                                  << ScriptedReply::json(200,
                                                         R"({"success":"1","data":[{"id":1}]})")
                                  << Outcome::Success << "";
    // The number 1 with an empty list is refused, while "1" with a record succeeds above. Since
    // the reply has no message, the judge supplies its own text.
    QTest::newRow("list refused, no message")
        << "listVault" << ScriptedReply::json(200, R"({"success":1,"data":[]})") << Outcome::Refused
        << "Failed to fetch vault items";
    QTest::newRow("list 500") << "listVault" << ScriptedReply::json(500, "{}")
                              << Outcome::ServerStatus << "Server error: 500";
    QTest::newRow("list unreadable") << "listVault" << ScriptedReply::json(200, "<html>")
                                     << Outcome::Failure << "Network error: ";
    QTest::newRow("list message not text")
        << "listVault" << ScriptedReply::json(200, R"({"success":"0","message":false})")
        << Outcome::Failure << "Network error: ";
    // For sign-in the body counts even with status 401: the service's own message reaches the
    // user. The profile row below ends on the status with a fixed text.
    QTest::newRow("sign-in 401 with message")
        << "validateOtpCode"
        << ScriptedReply::json(401, R"({"success":"0","message":"Wrong code"})") << Outcome::Refused
        << "Wrong code";
    // Sign-in prefixes a transport failure with "Error: ", where the profile uses "Network error:
    // ".
    QTest::newRow("sign-in closed without answer")
        << "validateOtpCode" << ScriptedReply::close() << Outcome::Failure << "Error: ";
    QTest::newRow("profile closed without answer")
        << "getProfile" << ScriptedReply::close() << Outcome::Failure << "Network error: ";
    QTest::newRow("profile 401") << "getProfile" << ScriptedReply::json(401, R"({"detail":"no"})")
                                 << Outcome::ServerStatus << "Failed to load profile data";
    // Deleting a credential accepts 204 with nothing to parse, but the reminder's delete in the
    // next row reports the same reply as a server error.
    QTest::newRow("credential delete 204 empty")
        << "deleteCredential" << ScriptedReply::withContentType(204, "", "") << Outcome::Success
        << "Credential deleted";
    QTest::newRow("reminder delete 204")
        << "deleteReminderCredential" << ScriptedReply::withContentType(204, "", "")
        << Outcome::ServerStatus << "Server Error: 204";
    // The byte 0xfc is ü in Latin-1 and is not valid UTF-8 on its own, so this passes only if the
    // charset in the content type is obeyed.
    QTest::newRow("credential add 201, latin-1 message")
        << "addCredential"
        << ScriptedReply::withContentType(201, "application/json; charset=iso-8859-1",
                                          "{\"success\":1,\"message\":\"Gespeichert \xfc\"}")
        << Outcome::Success << QStringLiteral("Gespeichert ü");
    // Without a charset a text reply is read as Latin-1, so the two UTF-8 bytes of ü come out as
    // two characters, "Ã¼".
    QTest::newRow("credential add, text reply read as latin-1")
        << "addCredential"
        << ScriptedReply::withContentType(
               200, "text/plain", QStringLiteral("{\"success\":\"1\",\"message\":\"ü\"}").toUtf8())
        << Outcome::Success << QString::fromLatin1(QStringLiteral("ü").toUtf8());
    // Far past the limit of 64 levels: the reply must end as an ordinary failure and not exhaust
    // the stack.
    QTest::newRow("version check, 20,000 levels deep")
        << "checkVersion"
        << ScriptedReply::json(200, QByteArray(20000, '[') + QByteArray(20000, ']'))
        << Outcome::Failure << "the reply is nested deeper than 64 levels";
    // 1e400 is well-formed JSON but exceeds the largest double, about 1.8e308. The whole reply
    // fails, although the number stands in the message field.
    QTest::newRow("version check, number out of range")
        << "checkVersion" << ScriptedReply::json(200, R"({"success":"0","message":1e400})")
        << Outcome::Failure << "the reply is not valid JSON (a number is out of range)";
    // Status 500 does not matter for this endpoint; the success field alone decides, here as the
    // boolean true.
    QTest::newRow("record add, status not read")
        << "addRecord" << ScriptedReply::json(500, R"({"success":true,"data":{"id":8}})")
        << Outcome::Success << "";
}

void TestVaultWire::replyOutcomes()
{
    QFETCH(QString, endpoint);
    QFETCH(ScriptedReply, script);
    QFETCH(Outcome, outcome);
    QFETCH(QString, message);

    // Keyed by the same names as builders(). A new row needs its endpoint in both maps, or at()
    // throws. The two lambdas fill in the second argument that the save judges take.
    const std::map<QString, std::function<vault::Verdict(const Reply&)>> judges = {
        {"checkVersion", vault::judgeVersionCheck},
        {"listVault", vault::judgeVaultList},
        {"validateOtpCode", vault::judgeSignIn},
        {"getProfile", vault::judgeProfile},
        {"deleteCredential", vault::judgeDeleteCredential},
        {"deleteReminderCredential", vault::judgeDeleteReminder},
        {"addCredential",
         [](const Reply& r) { return vault::judgeSaveCredential(r, std::nullopt); }},
        {"addRecord", [](const Reply& r) { return vault::judgeSaveRecord(r, std::nullopt); }},
    };
    diag::setSink([](const QString&) {});
    const vault::Verdict verdict = judges.at(endpoint)(exchange(builders().at(endpoint)(), script));
    QCOMPARE(verdict.outcome, outcome);
    // Exactly one attempt, even when the server closed without answering.
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), size_t(1));
    // Counted apart from the requests, because a second attempt could connect without getting as
    // far as sending one.
    QCOMPARE(m_server->connectionCount(), 1);
    // Text after the prefix comes from lower layers, so it only has to be present; a bare "Network
    // error: " fails.
    if (message.endsWith(QLatin1String(": ")))
        QVERIFY2(verdict.message.startsWith(message) && verdict.message.size() > message.size(),
                 qPrintable(verdict.message));
    else
        QCOMPARE(verdict.message, message);
}

void TestVaultWire::connectionRefused()
{
    // Listening on port 0 lets the system choose a free port. Closing the server again leaves a
    // port number on which nobody answers.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // Points the client away from m_server; init() sets the address again for the next test.
    QVERIFY(vault::setCurrentServiceUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)).valid());

    const Reply reply = QCoro::waitFor(vault::send(vault::getProfile(token)));
    QVERIFY(!reply.arrived());
    QCOMPARE(vault::judgeExpiringCredentials(reply).message,
             QStringLiteral("Network error: ") + reply.error);
    // The wording comes from below the client, so only the word "refused" is looked for, in any
    // case.
    QVERIFY2(reply.error.contains(QLatin1String("refused"), Qt::CaseInsensitive),
             qPrintable(reply.error));
}

void TestVaultWire::eachRequestHasItsOwnConnection()
{
    // The server keeps connections open: the client itself closes each one once its reply
    // is read, so the next request needs a new one.
    for (int i = 0; i < 3; ++i) {
        const Reply reply = exchange(vault::getProfile(token), ScriptedReply::json(200, "{}"));
        QVERIFY(reply.arrived());
        QCOMPARE(m_server->connectionCount(), i + 1);
        QCOMPARE(m_server->requests()[size_t(i)].connection, i);
        // Waits up to 3 s for the client's side to close, because that can happen shortly after
        // the reply has been handed over.
        QVERIFY2(m_server->waitForClientClosed(i, 3000), qPrintable(QString::number(i)));
    }

    // Requests in flight together never share one either.
    ScriptedReply slow = ScriptedReply::json(200, "{}");
    // The delay keeps the first request unanswered while the second is sent, so the two really
    // overlap.
    slow.delayMs = 200;
    // The three exchanges above have used up the queue, so both requests fall to this reply set
    // for the path.
    m_server->on("/api/get-profile", slow);
    auto first = vault::send(vault::getProfile(token));
    auto second = vault::send(vault::getProfile(token));
    QVERIFY(QCoro::waitFor(first).arrived());
    QVERIFY(QCoro::waitFor(second).arrived());
    // Three connections from the loop and one for each of the two overlapping requests.
    QCOMPARE(m_server->connectionCount(), 5);
    QVERIFY(m_server->requests()[3].connection != m_server->requests()[4].connection);
}

void TestVaultWire::boundaryDiffersBetweenRequests()
{
    // Both requests have identical arguments, so only the boundary can make the two content types
    // differ.
    exchange(vault::listCredentials(token, QStringLiteral("7")), ScriptedReply::json(200, "{}"));
    exchange(vault::listCredentials(token, QStringLiteral("7")), ScriptedReply::json(200, "{}"));
    QCOMPARE(m_server->requests().size(), size_t(2));
    const auto first = m_server->requests()[0].header("content-type");
    const auto second = m_server->requests()[1].header("content-type");
    QVERIFY(first && second);
    QVERIFY(*first != *second);
    QVERIFY(testsupport::parseMultipart(*second, m_server->requests()[1].body));
}

void TestVaultWire::diagnosticLines()
{
    QStringList lines;
    diag::setSink([&](const QString& line) { lines.append(line); });
    const QString base = m_server->baseUrl();
    // Carries a password so that any line quoting a reply body would show it; the loop at the end
    // searches for that value.
    const QByteArray secretBody =
        R"({"success":"1","message":"ok","data":{"password":"c2VjcmV0"}})";

    exchange(
        vault::addRecord(token, {QStringLiteral("pc_pin"), QStringLiteral("4321"), std::nullopt}),
        ScriptedReply::json(201, R"({"success":"1"})"));
    exchange(vault::addCredential(token, credential()), ScriptedReply::json(201, secretBody));
    exchange(vault::deleteReminderCredential(token, QStringLiteral("31")),
             ScriptedReply::json(200, secretBody));
    exchange(vault::expiringCredentials(token), ScriptedReply::json(200, secretBody));
    // This request and the profile request after it must log nothing: the expected list ends with
    // the lines for the expiring credentials.
    exchange(vault::deleteCredential(token, QStringLiteral("31")),
             ScriptedReply::json(200, secretBody));
    exchange(vault::getProfile(token), ScriptedReply::json(200, secretBody));

    // The credential fields are listed without the password, not even masked. The reminder's reply
    // is described only by its size and JSON kind, never by its content.
    const QStringList expected = {
        "REQUEST URL: " + base + "/api/vault/add/",
        "RESPONSE STATUS: 201",
        "CREDENTIAL REQUEST URL: " + base + "/api/credential/add/",
        "CREDENTIAL FIELDS: {vault_id: 7, name: Ann Lee, phone_number: +44 20 7946, "
        "email: ann@example.org, expiration_date: 2025-03-05}",
        "CREDENTIAL STATUS: 201",
        "DELETE CREDENTIAL URL: " + base + "/api/credential/delete/31",
        "DELETE CREDENTIAL STATUS: 200",
        QStringLiteral("DELETE CREDENTIAL BODY: %1 bytes, a JSON object").arg(secretBody.size()),
        "EXPIRING CREDENTIALS URL: " + base + "/api/expiring-credentials",
        "EXPIRING CREDENTIALS STATUS: 200",
    };
    QCOMPARE(lines, expected);
    // Independent of the expected list, so a secret still fails the test if someone adds it to
    // that list. The password is searched for both as typed and in the Base64 form that is sent.
    for (const QString& line : lines) {
        QVERIFY(!line.contains(token));
        QVERIFY(!line.contains(QLatin1String("c2VjcmV0")));
        QVERIFY(!line.contains(QLatin1String("pässwörd")));
        QVERIFY(!line.contains(vault::toBase64(QStringLiteral(" pässwörd "))));
    }
}

void TestVaultWire::onlyTheVersionCheckGivesUp()
{
    // Both version checks must give up at 5 s: one gets no answer at all, the other a
    // reply that starts at once but whose body trickles in for 7 s. A profile request
    // answered after 5.5 s still completes.
    ScriptedReply trickle = ScriptedReply::json(200, R"({"success":"0"})");
    // The body has 15 bytes, so its 14 gaps of 500 ms make up the 7 s. A limit that covered only
    // the wait for the first byte would let this reply through.
    trickle.bodyByteIntervalMs = 500;
    m_server->enqueue(ScriptedReply::never());
    m_server->enqueue(trickle);
    ScriptedReply late = ScriptedReply::json(200, R"({"data":{}})");
    // Just beyond the 5 s limit of the version check, so a limit applied to other requests by
    // mistake would cut this one off.
    late.delayMs = 5500;
    m_server->on("/api/get-profile", late);

    QStringList lines;
    diag::setSink([&](const QString& line) { lines.append(line); });
    QElapsedTimer clock;
    clock.start();
    auto first = vault::send(vault::checkVersion());
    auto second = vault::send(vault::checkVersion());
    // The profile request must not go out earlier, or it could take one of the two queued scripts
    // itself.
    QVERIFY(m_server->waitForRequests(2)); // both take their scripts from the queue
    auto profile = vault::send(vault::getProfile(token));

    const Reply firstReply = QCoro::waitFor(first);
    const Reply secondReply = QCoro::waitFor(second);
    // Read once both are done. The limits run side by side, so the total stays near 5 s; one after
    // the other they would take about 10 s.
    const qint64 versionsDone = clock.elapsed();
    const Reply profileReply = QCoro::waitFor(profile);
    const qint64 profileDone = clock.elapsed();

    for (const Reply* reply : {&firstReply, &secondReply}) {
        QVERIFY(!reply->arrived());
        QCOMPARE(reply->error, QStringLiteral("no complete reply within 5000 ms"));
        QCOMPARE(vault::judgeVersionCheck(*reply).outcome, Outcome::Failure);
    }
    // The lower bound leaves 100 ms for a timer that fires a little early. The upper bound lies
    // well below the 7 s of the trickling body, so waiting for its end would fail.
    QVERIFY2(versionsDone >= 4900 && versionsDone < 5900,
             qPrintable(QString::number(versionsDone)));
    // One line for each version check; the profile request adds none.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().startsWith(QLatin1String("Version Check Network Error: ")));

    QVERIFY2(profileReply.arrived(), qPrintable(profileReply.error));
    QCOMPARE(vault::judgeProfile(profileReply).outcome, Outcome::Success);
    QVERIFY2(profileDone >= 5500, qPrintable(QString::number(profileDone)));
}

// A vault of 100,000 records, in the list reply exactly as the reference service builds it
// (the same fields, types and key order), comes through the client, the judge and the
// mapping whole.
void TestVaultWire::hundredThousandRecordsLoad()
{
    const int count = 100000;
    const QByteArray body = testsupport::referenceVaultList(count);
    // About 16.6 MiB: more than the client once took at all.
    QVERIFY2(body.size() > (16 << 20), qPrintable(QString::number(body.size())));

    QElapsedTimer clock;
    clock.start();
    Reply reply = exchange(vault::listVault(token), ScriptedReply::json(200, body));
    QVERIFY2(reply.arrived(), qPrintable(reply.error));
    // Must be compared before the reply is moved into the judge below, after which its body can no
    // longer be relied on.
    QCOMPARE(reply.body.size(), body.size());
    const vault::Verdict verdict = vault::judgeVaultList(std::move(reply));
    QCOMPARE(verdict.outcome, Outcome::Success);
    QCOMPARE(verdict.payload.size(), std::size_t(count));

    // Taken once, so that all entries are mapped against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<ContactEntry> entries;
    entries.reserve(count);
    for (const vault::Json& item : verdict.payload) {
        auto mapped = ContactEntry::fromListItem(item, now);
        // fromListItem returns a variant, and anything but an entry means the record was not
        // mapped. The first such record ends the test.
        QVERIFY(std::holds_alternative<ContactEntry>(mapped));
        entries.push_back(std::get<ContactEntry>(std::move(mapped)));
    }
    // The time is only reported. No limit is checked, so a slow machine does not fail the test.
    qInfo("100000 records, %lld bytes: sent, read, judged and mapped in %lld ms",
          qlonglong(body.size()), clock.elapsed());
    QCOMPARE(entries.size(), std::size_t(count));
    QCOMPARE(entries.front().id, QStringLiteral("1"));
    QCOMPARE(entries.front().type, ContactType::phone);
    // For a phone record the dialling code and the title are joined with a space. The title is a
    // mail address here because the type does not depend on what the value looks like.
    QCOMPARE(entries.front().value, QStringLiteral("+44 user000001@example.org"));
    // Index 3 is the record with id 4, since ids start at 1. Its value has no dialling code in
    // front.
    QCOMPARE(entries[3].type, ContactType::email);
    QCOMPARE(entries[3].value, QStringLiteral("user000004@example.org"));
    QCOMPARE(entries.back().id, QString::number(count));
    // Fields without a member of their own stay reachable by their JSON key. Checking them on the
    // last record shows that they survive to the end of the list.
    QCOMPARE(entries.back().extraDetails.at("created_at").get<std::string>(),
             std::string("2025-03-01T10:15:00Z"));
    QCOMPARE(entries.back().extraDetails.at("entity_id").get<std::string>().size(),
             std::size_t(36));
}

// Creates a QCoreApplication without any GUI, which is enough for the sockets and timers used
// here. The .moc include below is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestVaultWire)
#include "test_vault_wire.moc"
