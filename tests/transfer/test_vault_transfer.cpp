// Sending an import and reading the vault through the service contract, against a scripted
// service: the exact requests, what the vault has already, refusals, load, a session that
// ends, a cut and a cancel.

#include "core/service_url.h"
#include "test_server.h"
#include "transfer/vault_transfer.h"
#include "transfer_fixture.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace transfer;
using testsupport::ScriptedReply;
using testsupport::TestServer;
using transfertest::entry;

// QTest::addColumn() and QFETCH carry values in a QVariant, so the type has to be known to the
// meta-type system before stopsWhenTheRunCannotGoOn_data() makes a column of it. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(testsupport::ScriptedReply)

namespace {

const QString token = QStringLiteral("tok");

// The items go between the brackets as they are, so the caller supplies the commas between
// objects. An empty argument gives "data":[], the answer of a vault with no records.
QByteArray listReply(const QByteArray& items)
{
    return "{\"success\":\"1\",\"data\":[" + items + "]}";
}

ScriptedReply ok(const QByteArray& body)
{
    return ScriptedReply::json(200, body);
}

const QByteArray recordAdded = "{\"success\":\"1\",\"data\":{\"id\":\"42\"}}";
const QByteArray credentialAdded = "{\"success\":\"1\",\"credential_id\":\"9\"}";

// Each call makes a new control, so a cancel flag or progress callback set in one test can't reach
// another. The limits keep runs against a busy service short: waitsOutLoad() gets past two busy
// replies within them, and loadThatNeverPassesStops() cuts the patience to 200 ms to see it run
// out.
std::shared_ptr<RunControl> quickControl()
{
    auto control = std::make_shared<RunControl>();
    control->longestWait = std::chrono::milliseconds(20);
    control->patience = std::chrono::milliseconds(2000);
    return control;
}

// What the requests were, as "METHOD path" lines.
QStringList trail(const TestServer& server)
{
    QStringList lines;
    for (const auto& r : server.requests())
        lines << QString::fromLatin1(r.method + ' ' + r.path);
    return lines;
}

// Gives the first value under that name. A missing field gives a null QString, which compares
// equal to an empty one, so a check for empty passes both when the field was left out and when it
// was sent blank.
QString field(const testsupport::RecordedRequest& request, const QString& name)
{
    for (const auto& [key, value] : testsupport::formFields(request))
        if (key == name) return value;
    return {};
}

// A body that is not a JSON object gives an empty object here. Its values then read as empty
// strings, so the comparison in the test fails instead of the parsing.
QJsonObject jsonBody(const testsupport::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Replies come from two places: enqueue() scripts one reply for the next request to arrive,
// whatever its path, and on() sets a standing reply for one path. Queued replies are used up
// first, which is why tests mix the two to make the opening requests of a run behave differently
// from the rest.
class TestVaultTransfer : public QObject
{
    Q_OBJECT

    TestServer* server = nullptr;

    // Plans the entries, then runs the coroutine to its end while waitFor() keeps an event loop
    // turning. Because it blocks, callbacks in the control may capture the test's locals by
    // reference.
    ImportOutcome importNow(const QList<SourceEntry>& entries,
                            std::shared_ptr<RunControl> control = quickControl())
    {
        return QCoro::waitFor(runImport(token, planImport(entries), std::move(control)));
    }

private slots:
    void init()
    {
        // Runs before each test function and each data row, so every run starts with no recorded
        // requests and no script. The service URL is shared by the whole process and has to be
        // pointed at the new server each time.
        server = new TestServer(this);
        QVERIFY(server->listen());
        vault::setCurrentServiceUrl(server->baseUrl());
    }
    void cleanup()
    {
        // The test object is the server's parent and outlives all tests, so without this delete
        // the servers would pile up until the end of the program.
        delete server;
        server = nullptr;
    }

    void sendsOnlyWhatIsMissing()
    {
        // The vault has the shop's record with one of the two credentials.
        server->on(
            "/api/vault/list/",
            ok(listReply("{\"id\":7,\"category\":\"website\",\"title\":\"shop.example.com\"}")));
        server->on("/api/credential/list/",
                   ok("{\"data\":[{\"id\":1,\"name\":\"Shop\",\"email\":\"jane@example.com\","
                      "\"password\":\"cHc=\"}]}"));
        server->on("/api/vault/add/", ok(recordAdded));
        server->on("/api/credential/add/", ok(credentialAdded));
        const ImportOutcome o = importNow({
            entry("Shop", "jane@example.com", "pw", "https://www.shop.example.com/login"),
            entry("Shop 2", "john@example.com", "other", "https://shop.example.com/"),
            entry("Mail", "jane@example.com", "secret"),
        });
        QCOMPARE(o.end, RunEnd::finished);
        QCOMPARE(o.recordsPresent, 1);
        QCOMPARE(o.credentialsPresent, 1);
        QCOMPARE(o.recordsAdded, 1);
        QCOMPARE(o.credentialsAdded, 2);
        QVERIFY(o.refused.isEmpty());
        QVERIFY(o.notSent.isEmpty());

        const auto& r = server->requests();
        // The order is part of the contract. Credentials are listed only for the record that
        // matched, and the missing record is made before any credential is sent, because a
        // credential names its record by the id in the reply.
        QCOMPARE(trail(*server), (QStringList{"GET /api/vault/list/", "POST /api/credential/list/",
                                              "POST /api/vault/add/", "POST /api/credential/add/",
                                              "POST /api/credential/add/"}));
        QCOMPARE(r.at(0).header("Authorization"), std::optional<QByteArray>("Token tok"));
        QCOMPARE(field(r.at(1), "vault_id"), QStringLiteral("7"));
        QCOMPARE(jsonBody(r.at(2)).value("category").toString(), QStringLiteral("email"));
        QCOMPARE(jsonBody(r.at(2)).value("title").toString(), QStringLiteral("jane@example.com"));
        // The shop's second credential goes under the record that was there; the mail's
        // under the one just made.
        QStringList targets{field(r.at(3), "vault_id"), field(r.at(4), "vault_id")};
        // The two credential requests may arrive in either order, so the targets are sorted before
        // comparing. They sort as text, which puts "42" ahead of "7".
        targets.sort();
        QCOMPARE(targets, (QStringList{"42", "7"}));
        // Name and password are checked as a pair, so a password sent under the other entry's name
        // fails. The form carries the password as base64 of its UTF-8 bytes.
        for (int i : {3, 4}) {
            const QString name = field(r.at(i), "name");
            const QString password =
                QString::fromUtf8(QByteArray::fromBase64(field(r.at(i), "password").toLatin1()));
            QVERIFY2((name == "Shop 2" && password == "other") ||
                         (name == "Mail" && password == "secret"),
                     qPrintable(name));
            QVERIFY(field(r.at(i), "expiration_date").isEmpty());
        }
    }

    // The user name "+91 98765 43210" is recognised as a phone number and split: the title is
    // 9876543210, the prefix +91 goes into phone_pincode, and the credential carries both joined
    // without spaces. The vault is empty, so no credentials are listed and three requests are
    // enough.
    void phoneRecordsAsTheSheetSavesThem()
    {
        server->on("/api/vault/list/", ok(listReply("")));
        server->on("/api/vault/add/", ok(recordAdded));
        server->on("/api/credential/add/", ok(credentialAdded));
        SourceEntry sim = entry("SIM", "+91 98765 43210", "pw");
        // Only the date part is sent, as 2027-03-04.
        sim.expires = QDateTime(QDate(2027, 3, 4), QTime(0, 0), Qt::UTC);
        const ImportOutcome o = importNow({sim});
        QCOMPARE(o.end, RunEnd::finished);
        const auto& r = server->requests();
        QCOMPARE(r.size(), size_t(3));
        const QJsonObject record = jsonBody(r.at(1));
        QCOMPARE(record.value("category").toString(), QStringLiteral("phone_number"));
        QCOMPARE(record.value("title").toString(), QStringLiteral("9876543210"));
        QCOMPARE(record.value("phone_pincode").toString(), QStringLiteral("+91"));
        QCOMPARE(field(r.at(2), "phone_number"), QStringLiteral("+919876543210"));
        QCOMPARE(field(r.at(2), "email"), QString());
        QCOMPARE(field(r.at(2), "expiration_date"), QStringLiteral("2027-03-04"));
    }

    void waitsOutLoad_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("429") << 429;
        QTest::newRow("503") << 503;
    }
    void waitsOutLoad()
    {
        QFETCH(int, status);
        // Both queued replies meet the vault list, the first request of the run. That request is
        // repeated until the standing reply answers it, hence three GET lines, and nothing is
        // added before the list has been read.
        server->enqueue(ScriptedReply::json(status, "{}"));
        server->enqueue(ScriptedReply::json(status, "{}"));
        server->on("/api/vault/list/", ok(listReply("")));
        server->on("/api/vault/add/", ok(recordAdded));
        server->on("/api/credential/add/", ok(credentialAdded));
        const ImportOutcome o = importNow({entry("Mail", "jane@example.com", "pw")});
        QCOMPARE(o.end, RunEnd::finished);
        QCOMPARE(o.credentialsAdded, 1);
        QCOMPARE(trail(*server), (QStringList{"GET /api/vault/list/", "GET /api/vault/list/",
                                              "GET /api/vault/list/", "POST /api/vault/add/",
                                              "POST /api/credential/add/"}));
    }

    void loadThatNeverPassesStops()
    {
        // This reply stands for every attempt, so only the patience can end the run. With waits of
        // at most 20 ms and 200 ms of patience there is time for more than one try.
        server->on("/api/vault/list/", ScriptedReply::json(429, "{}"));
        auto control = quickControl();
        control->patience = std::chrono::milliseconds(200);
        const ImportOutcome o = importNow({entry("Mail", "jane@example.com", "pw")}, control);
        QCOMPARE(o.end, RunEnd::failed);
        QVERIFY(o.problem.contains("too busy"));
        // Entries are reported by their index in the list that was imported, so the only entry is
        // 0.
        QCOMPARE(o.notSent, QList<int>{0});
        QVERIFY(server->requests().size() >= 2);
    }

    void refusalsAreReportedAndTheRestGoesOn()
    {
        server->on("/api/vault/list/", ok(listReply("")));
        // The first record is refused; the second is made.
        server->enqueue(ok(listReply("")));
        server->enqueue(ok("{\"success\":\"0\",\"message\":\"Title too long\"}"));
        server->on("/api/vault/add/", ok(recordAdded));
        server->on("/api/credential/add/", ok(credentialAdded));
        auto control = quickControl();
        const ImportOutcome o = QCoro::waitFor(runImport(
            token,
            planImport({entry("A", "a@example.com", "1"), entry("A2", "a@example.com", "2"),
                        entry("B", "b@example.com", "3")}),
            control));
        QCOMPARE(o.end, RunEnd::finished);
        QCOMPARE(o.recordsAdded, 1);
        QCOMPARE(o.credentialsAdded, 1);
        // Entries 0 and 1 share the refused record, so both are reported with the service's own
        // message although neither credential was sent. Entry 2 has a record of its own and goes
        // through.
        QCOMPARE(o.refused.size(), 2);
        QCOMPARE(o.refused.at(0), (std::pair<int, QString>{0, "Title too long"}));
        QCOMPARE(o.refused.at(1), (std::pair<int, QString>{1, "Title too long"}));
    }

    void recordWithoutIdIsFoundAgain()
    {
        server->enqueue(ok(listReply("")));
        server->enqueue(ok("{\"success\":\"1\"}"));
        server->enqueue(
            ok(listReply("{\"id\":\"55\",\"category\":\"email\",\"title\":\"A@example.com\"}")));
        server->enqueue(ok(credentialAdded));
        const ImportOutcome o = importNow({entry("A", "a@example.com", "1")});
        QCOMPARE(o.end, RunEnd::finished);
        QCOMPARE(trail(*server),
                 (QStringList{"GET /api/vault/list/", "POST /api/vault/add/",
                              "GET /api/vault/list/", "POST /api/credential/add/"}));
        QCOMPARE(field(server->requests().at(3), "vault_id"), QStringLiteral("55"));
    }

    void stopsWhenTheRunCannotGoOn_data()
    {
        QTest::addColumn<ScriptedReply>("credentialReply");
        QTest::addColumn<QString>("problem");
        QTest::newRow("session ended")
            << ScriptedReply::json(401, "{\"message\":\"Unauthorized\"}") << "Sign in again";
        QTest::newRow("connection cut") << ScriptedReply::close() << "Network error";
    }
    void stopsWhenTheRunCannotGoOn()
    {
        QFETCH(ScriptedReply, credentialReply);
        QFETCH(QString, problem);
        server->on("/api/vault/list/", ok(listReply("")));
        server->on("/api/vault/add/", ok(recordAdded));
        server->on("/api/credential/add/", credentialReply);
        QList<SourceEntry> entries;
        // All twelve entries share one address and so one record. Their names and passwords
        // differ, which makes them twelve separate credentials, more than one of which may be on
        // its way when the first fails.
        for (int i = 0; i < 12; ++i)
            entries << entry(QStringLiteral("E%1").arg(i), "a@example.com", QString::number(i));
        const ImportOutcome o = importNow(entries);
        QCOMPARE(o.end, RunEnd::failed);
        QVERIFY2(o.problem.contains(problem), qPrintable(o.problem));
        QCOMPARE(o.credentialsAdded, 0);
        // Only the requests already on their way went out after the first failure.
        int credentialRequests = 0;
        for (const auto& r : server->requests())
            if (r.path == "/api/credential/add/") ++credentialRequests;
        // This is an upper limit, not an exact count, as it depends on how many requests had
        // started when the first failure came back.
        QVERIFY(credentialRequests <= requestsInFlight);
        // Every entry must turn up in one of the two lists, so that the user can be told about all
        // twelve.
        QCOMPARE(o.notSent.size() + o.refused.size(), 12);
    }

    void cancelStopsAfterTheRequestsInFlight()
    {
        server->on("/api/vault/list/", ok(listReply("")));
        server->on("/api/vault/add/", ok(recordAdded));
        ScriptedReply slow = ok(credentialAdded);
        // The delay leaves requests still open when the cancel comes, which is the case this test
        // is about.
        slow.delayMs = 20;
        server->on("/api/credential/add/", slow);
        QList<SourceEntry> entries;
        for (int i = 0; i < 40; ++i)
            entries << entry(QStringLiteral("E%1").arg(i), "a@example.com", QString::number(i));
        auto control = quickControl();
        int lastTotal = 0;
        control->progress = [&](int done, int total) {
            lastTotal = total;
            // The list and the record are steps 1 and 2, so step 5 is the third credential. That
            // gives the lower limit of 3 below; the requests still open at that moment may add up
            // to requestsInFlight more.
            if (done >= 5) control->cancelRequested = true;
        };
        const ImportOutcome o = importNow(entries, control);
        QCOMPARE(o.end, RunEnd::cancelled);
        // One vault list, one shared record and 40 credentials make 42 steps.
        QCOMPARE(lastTotal, 1 + 1 + 40);
        QVERIFY(o.credentialsAdded >= 3);
        QVERIFY(o.credentialsAdded <= 3 + requestsInFlight);
        // Requests that were open at the cancel are waited for and counted as added. An entry
        // reported as not sent can therefore be imported again without making a duplicate.
        QCOMPARE(o.notSent.size(), 40 - o.credentialsAdded);
    }

    void fetchesTheWholeVault()
    {
        server->on("/api/vault/list/",
                   ok(listReply("{\"id\":1,\"category\":\"website\",\"title\":\"a.example\"},"
                                "{\"id\":2,\"category\":\"pc_pin\",\"title\":\"4711\"}")));
        // The standing reply answers the credential request of each record, so both records get
        // the same single login.
        server->on("/api/credential/list/",
                   ok("{\"data\":[{\"id\":5,\"name\":\"A\",\"email\":\"a@example.com\","
                      "\"password\":\"eA==\"}]}"));
        auto control = quickControl();
        QList<std::pair<int, int>> seen;
        control->progress = [&](int done, int total) { seen.append({done, total}); };
        const FetchedVault v = QCoro::waitFor(fetchVault(token, control));
        QCOMPARE(v.end, RunEnd::finished);
        QCOMPARE(v.records.size(), 2);
        QCOMPARE(v.records.at(1).type, ContactType::pcPin);
        QCOMPARE(v.records.at(0).credentials.size(), 1);
        QCOMPARE(v.records.at(0).credentials.at(0).password, QStringLiteral("x"));
        // One vault list and one credential list for each of the two records make three steps, and
        // progress has to end on the full count.
        QCOMPARE(seen.last(), (std::pair<int, int>{3, 3}));
        QCOMPARE(server->requests().size(), size_t(3));

        // A failure part-way gives no records at all: half a vault would be exported as if
        // it were the whole.
        server->clearScript();
        server->on("/api/vault/list/",
                   ok(listReply("{\"id\":1,\"category\":\"website\",\"title\":\"a.example\"}")));
        // The vault list still succeeds, so the failure comes when a record is already known. The
        // status code has to appear in the problem text.
        server->on("/api/credential/list/", ScriptedReply::json(500, "{}"));
        const FetchedVault failed = QCoro::waitFor(fetchVault(token, quickControl()));
        QCOMPARE(failed.end, RunEnd::failed);
        QVERIFY(failed.records.isEmpty());
        QVERIFY2(failed.problem.contains("500"), qPrintable(failed.problem));
    }
};

QTEST_GUILESS_MAIN(TestVaultTransfer)
#include "test_vault_transfer.moc"
