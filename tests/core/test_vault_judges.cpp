// Each endpoint's own success test, fallback and error texts, judged on replies made
// here (the wire itself is tested against the loopback server).

#include "base/diagnostics.h"
#include "core/contact_entry.h"
#include "core/credential_record.h"
#include "core/profile.h"
#include "core/reminder_item.h"
#include "core/vault_service.h"

#include <QDateTime>
#include <QTest>

#include <functional>
#include <map>

using vault::Outcome;
using vault::Reply;
using vault::Verdict;

namespace {

// Gives every judge the same signature, so one table can drive them by name. The two save judges
// take a second argument: no value means an add, an id means an edit of that record.
// transportFailure_data() and hostileReplies_data() walk this map, so a new entry gets their rows
// at once and needs its expected texts there and in unreadable().
const std::map<QString, std::function<Verdict(const Reply&)>>& judges()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Lookups use at(), which throws for a name that is not in the map.
    static const std::map<QString, std::function<Verdict(const Reply&)>> all = {
        {"version", vault::judgeVersionCheck},
        {"signIn", vault::judgeSignIn},
        {"profile", vault::judgeProfile},
        {"vaultList", vault::judgeVaultList},
        {"addRecord", [](const Reply& r) { return vault::judgeSaveRecord(r, std::nullopt); }},
        {"editRecord",
         [](const Reply& r) { return vault::judgeSaveRecord(r, QStringLiteral("5")); }},
        {"deleteRecord", vault::judgeDeleteRecord},
        {"credentialList", vault::judgeCredentialList},
        {"addCredential",
         [](const Reply& r) { return vault::judgeSaveCredential(r, std::nullopt); }},
        {"editCredential",
         [](const Reply& r) { return vault::judgeSaveCredential(r, QStringLiteral("9")); }},
        {"deleteCredential", vault::judgeDeleteCredential},
        {"deleteReminder", vault::judgeDeleteReminder},
        {"expiring", vault::judgeExpiringCredentials},
        {"logout", vault::judgeLogout},
    };
    return all;
}

// Markers for the id column of judge_data(). This one demands that the verdict has no id, which an
// empty cell could not say because it mostly means "not checked". The next one demands an id made
// from the current time.
const QString none = QStringLiteral("<none>");
const QString timestamp = QStringLiteral("<time>");

// What a user meets for a reply: the verdict, and for a list the records that the screens
// map from it (a record-list item that cannot be a record fails the whole list).
struct Met
{
    Outcome outcome;
    QString message;
};

// Judges the reply and, on success, maps the payload as the screens would, so that a wrong type
// deep inside a list item shows up here. Endpoints without a branch of their own return the
// verdict as it is.
Met meet(const QString& endpoint, const Reply& reply)
{
    const Verdict verdict = judges().at(endpoint)(reply);
    // Without success the verdict's own message is what the user meets, and there is no payload to
    // map.
    if (verdict.outcome != Outcome::Success) return {verdict.outcome, verdict.message};
    // A fixed time keeps results that depend on the current date the same on every run.
    const QDateTime now(QDate(2026, 1, 1), QTime(8, 0));
    if (endpoint == QLatin1String("vaultList")) {
        for (const vault::Json& item : verdict.payload) {
            // fromListItem() returns either an entry or a QString with the reason. The first bad
            // item ends the whole list, and the prefix makes it read like the judge's own
            // failures.
            const auto mapped = ContactEntry::fromListItem(item, now);
            if (const auto* why = std::get_if<QString>(&mapped))
                return {Outcome::Failure, QStringLiteral("Network error: ") + *why};
        }
    } else if (endpoint == QLatin1String("credentialList")) {
        // The result is dropped on purpose: credential fields of a wrong type are tolerated, and
        // the call only has to get through them without throwing.
        for (const vault::Json& item : verdict.payload)
            (void)credentials::_mapApiCredential(item, QStringLiteral("7"), now);
    } else if (endpoint == QLatin1String("expiring")) {
        for (const vault::Json& element : verdict.payload) {
            // An item must keep all seven keys and a whole number of days, even when the reply's
            // own fields have the wrong type.
            const vault::Json item = reminders::reminderItem(element);
            if (item.size() != 7 || !item.at("days_remaining").is_number_integer())
                return {Outcome::Failure, QStringLiteral("a reminder item lost its shape")};
        }
    } else if (endpoint == QLatin1String("profile")) {
        // The card must show something for both values, so readProfile() has to fill in a text of
        // its own when the name or the expiry in the reply cannot be used.
        const ProfileView view = readProfile(ProfileResult{true, verdict.payload, QString()});
        if (view.name.isEmpty() || view.expiry.isEmpty())
            return {Outcome::Failure, QStringLiteral("the profile card lost a value")};
    }
    return {verdict.outcome, verdict.message};
}

// How each endpoint ends when its reply cannot be read at all.
Met unreadable(const QString& endpoint)
{
    // Texts that end in a blank are prefixes: the rest, such as "is not valid JSON", depends on
    // what broke the reply. hostileReplies() compares them with startsWith().
    if (endpoint == QLatin1String("version")) return {Outcome::Failure, "the reply "};
    if (endpoint == QLatin1String("signIn")) return {Outcome::Failure, "Error: the reply "};
    // Meets addRecord and editRecord but not deleteRecord, which falls through to the last line.
    // The 200 in the text is the status that hostileReplies() gives to all its replies.
    if (endpoint.endsWith(QLatin1String("Record")) && !endpoint.startsWith(QLatin1String("delete")))
        return {Outcome::Refused, "Server Error: 200"}; // counted as an empty reply
    if (endpoint == QLatin1String("deleteCredential"))
        return {Outcome::Success, "Credential deleted"}; // lenient on purpose
    return {Outcome::Failure, "Network error: the reply "};
}

} // namespace

// judge() checks ordinary replies against exact verdicts, transportFailure() the case that no
// reply came, and hostileReplies() broken or wrongly typed content, carried on into the mapping
// that follows a judge. The remaining slots cover the log and the request builders. Where a judge
// may log, the test puts its own sink into diag first and takes it out again before it checks
// anything.
class TestVaultJudges : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void transportFailure_data();
    void transportFailure();
    void hostileReplies_data();
    void hostileReplies();
    void versionCheckFailureIsLogged();
    void recordSaveLogsDecodeErrorWithoutBody();
    void buildersCarryHeadersAndDeadline();
    void idsCannotLeaveTheirPathSegment_data();
    void idsCannotLeaveTheirPathSegment();
    void tokenThatWouldBreakTheHeaderIsNotSent();
};

void TestVaultJudges::judge_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("message");    // exact, or "Network error: " / "Error: " prefix
    QTest::addColumn<QByteArray>("payload"); // expected payload as JSON; empty: not checked
    QTest::addColumn<QString>("id");         // expected id or token; empty: not checked

    // Takes plain C strings to keep the rows short. The defaults leave payload and id empty, so a
    // row names them only when they matter.
    auto row = [](const char* name, const char* endpoint, int status, const char* body,
                  Outcome outcome, const QString& message, const char* payload = "",
                  const QString& id = QString()) {
        QTest::newRow(name) << QString::fromLatin1(endpoint) << status << QByteArray(body)
                            << outcome << message << QByteArray(payload) << id;
    };
    // As an expected message this is only a prefix, because judge() uses startsWith() for texts
    // that end in a colon and a blank.
    const QString netErr = QStringLiteral("Network error: ");

    // Version check: only a 200 with the text "0" blocks.
    row("version blocked", "version", 200, R"({"success":"0","message":"Update required"})",
        Outcome::Refused, "Update required");
    // The type counts: the number 0 is not the text "0", so the program carries on.
    row("version number 0 carries on", "version", 200, R"({"success":0,"message":"x"})",
        Outcome::Success, "");
    // With another status than 200 the flag is not obeyed, although the body says "0".
    row("version 500 carries on", "version", 500, R"({"success":"0","message":"x"})",
        Outcome::Success, "");
    row("version not json", "version", 200, "<html>", Outcome::Failure,
        "the reply is not valid JSON");
    row("version array", "version", 200, "[]", Outcome::Failure, "the reply is not a JSON object");
    // The flag does say "blocked", but a message that is not text spoils the reply, so it ends as
    // a failure and not as a refusal.
    row("version message not text", "version", 200, R"({"success":"0","message":5})",
        Outcome::Failure, "the reply's \"message\" is not text");

    // Sign-in: the body is read before the status.
    row("sign-in text 1", "signIn", 200, R"({"success":"1","data":{"token":"abc "}})",
        Outcome::Success, "", "", "abc ");
    // A numeric token is taken over in its text form, 42 as "42". The row above shows that a text
    // token keeps its trailing blank.
    row("sign-in number 1, number token", "signIn", 200, R"({"success":1,"data":{"token":42}})",
        Outcome::Success, "", "", "42");
    // Success does not promise a token. Without "data", or with a null token as in the next row,
    // the verdict still succeeds and the token is empty.
    row("sign-in no data", "signIn", 200, R"({"success":"1"})", Outcome::Success, "", "", "");
    row("sign-in null token", "signIn", 200, R"({"success":"1","data":{"token":null}})",
        Outcome::Success, "", "", "");
    row("sign-in data not object", "signIn", 200, R"({"success":"1","data":[]})", Outcome::Failure,
        "Error: the reply's \"data\" is not an object");
    // Unlike a record save, sign-in does not take true for the flag. With no message in the reply,
    // the fixed text appears.
    row("sign-in true is refused", "signIn", 200, R"({"success":true,"data":{"token":"t"}})",
        Outcome::Refused, "Invalid OTP code. Please try again.");
    // The status still counts once the body has been read: a 401 refuses even with the flag "1",
    // and the service's own message is shown.
    row("sign-in 401 with message", "signIn", 401, R"({"success":"1","message":"Wrong code"})",
        Outcome::Refused, "Wrong code");
    row("sign-in null message", "signIn", 200, R"({"success":"0","message":null})",
        Outcome::Refused, "Invalid OTP code. Please try again.");
    row("sign-in message object", "signIn", 200, R"({"success":"0","message":{"a":1}})",
        Outcome::Failure, "Error: the reply's \"message\" is not text");
    // Because the body comes first, an unreadable one is a failure here, where most other judges
    // would answer a 401 with ServerStatus.
    row("sign-in 401 not json", "signIn", 401, "denied", Outcome::Failure, "Error: ");

    // Profile: no flag; the whole object is handed over.
    row("profile", "profile", 200, R"({"data":{"customer_name":"abc"},"success":"0"})",
        Outcome::Success, "", R"({"data":{"customer_name":"abc"},"success":"0"})");
    row("profile 401", "profile", 401, "{}", Outcome::ServerStatus, "Failed to load profile data");
    row("profile not object", "profile", 200, "[1]", Outcome::Failure, netErr);

    // Vault list: only the text "1", and "data" not null.
    row("list", "vaultList", 200, R"({"success":"1","data":[{"id":1}]})", Outcome::Success, "",
        R"([{"id":1}])");
    row("list empty", "vaultList", 200, R"({"success":"1","data":[]})", Outcome::Success, "", "[]");
    // The number 1 is refused here, although a record save takes it.
    row("list number 1", "vaultList", 200, R"({"success":1,"data":[]})", Outcome::Refused,
        "Failed to fetch vault items");
    row("list true with message", "vaultList", 200,
        R"({"success":true,"data":[],"message":"Nope"})", Outcome::Refused, "Nope");
    // A null "data" ends as a refusal even with the flag "1", while a "data" of the wrong kind,
    // two rows down, is a failure.
    row("list null data", "vaultList", 200, R"({"success":"1","data":null})", Outcome::Refused,
        "Failed to fetch vault items");
    row("list data object", "vaultList", 200, R"({"success":"1","data":{}})", Outcome::Failure,
        "Network error: the reply's \"data\" is not an array");
    // The status is looked at before the body, so this well-formed success does not count.
    row("list 500", "vaultList", 500, R"({"success":"1","data":[]})", Outcome::ServerStatus,
        "Server error: 500");
    row("list message number", "vaultList", 200, R"({"success":"0","message":3})", Outcome::Failure,
        netErr);
    row("list not json", "vaultList", 200, "oops", Outcome::Failure, netErr);

    // Record save: any status; the message in text form.
    row("add with id", "addRecord", 200, R"({"success":"1","data":{"id":17}})", Outcome::Success,
        "", "", "17");
    // A saved record needs an id, so when the reply brings none, the judge makes one from the
    // current time in milliseconds. A null id in the next row does the same.
    row("add status true, no data", "addRecord", 201, R"({"status":true})", Outcome::Success, "",
        "", timestamp);
    row("add data id null", "addRecord", 200, R"({"success":1,"data":{"id":null}})",
        Outcome::Success, "", "", timestamp);
    // A 500 with the flag "1" is a success. The status serves only to build the text when no
    // message can be shown.
    row("add 500 counts", "addRecord", 500, R"({"success":"1","data":{"id":"a7"}})",
        Outcome::Success, "", "", "a7");
    // An unreadable body and one that is not an object are treated like an empty object: no flag,
    // so a refusal, and no message, so the status is shown.
    row("add not json", "addRecord", 200, "oops", Outcome::Refused, "Server Error: 200");
    row("add array", "addRecord", 200, "[1]", Outcome::Refused, "Server Error: 200");
    row("add refused", "addRecord", 400, R"({"success":"0","message":"Bad"})", Outcome::Refused,
        "Bad");
    // Empty text counts as no message. Otherwise the user would get a refusal without a word.
    row("add empty message", "addRecord", 400, R"({"success":"0","message":""})", Outcome::Refused,
        "Server Error: 400");
    // The number is shown as "12". Other judges, such as the vault list, fail on a message that is
    // not text.
    row("add number message", "addRecord", 422, R"({"success":false,"message":12})",
        Outcome::Refused, "12");
    row("add text true", "addRecord", 200, R"({"success":"true"})", Outcome::Refused,
        "Server Error: 200");
    // An edit keeps the id it was asked to change, here "5" from judges(), and ignores the 99 in
    // the reply.
    row("edit keeps id", "editRecord", 200, R"({"success":true,"data":{"id":99}})",
        Outcome::Success, "", "", "5");

    // Record delete: the text "1" or "status" true.
    row("delete record", "deleteRecord", 200, R"({"success":"1"})", Outcome::Success,
        "Record deleted successfully");
    row("delete record status", "deleteRecord", 200, R"({"status":true,"message":"Gone"})",
        Outcome::Success, "Gone");
    // Deleting is stricter than adding: the number 1 passes there and is refused here.
    row("delete record number 1", "deleteRecord", 200, R"({"success":1})", Outcome::Refused,
        "Failed to delete record");
    row("delete record refused", "deleteRecord", 200, R"({"success":"0","message":"Not allowed"})",
        Outcome::Refused, "Not allowed");
    row("delete record 404", "deleteRecord", 404, "{}", Outcome::ServerStatus, "Server error: 404");
    row("delete record empty body", "deleteRecord", 200, "", Outcome::Failure, netErr);

    // Credential list: no flag; the first of data, credentials, results.
    row("credentials under data", "credentialList", 200,
        R"({"success":"0","data":[{"id":1}],"credentials":[{"id":2}]})", Outcome::Success, "",
        R"([{"id":1}])");
    // A null key is passed over and the next one is tried. A key that holds something else than an
    // array, as in "credentials data object", is a failure.
    row("credentials when data null", "credentialList", 200,
        R"({"data":null,"credentials":[{"id":2}]})", Outcome::Success, "", R"([{"id":2}])");
    row("credentials under results", "credentialList", 200, R"({"results":[{"id":3}]})",
        Outcome::Success, "", R"([{"id":3}])");
    // A reply with none of the three keys is an empty list and not an error.
    row("credentials none", "credentialList", 200, "{}", Outcome::Success, "", "[]");
    row("credentials data object", "credentialList", 200, R"({"data":{"id":1}})", Outcome::Failure,
        "Network error: the reply's \"data\" is not an array");
    // The message names the key the list was found under, so a failure can be traced to the part
    // of the reply that caused it.
    row("credentials item not object", "credentialList", 200, R"({"credentials":[1]})",
        Outcome::Failure, "Network error: an item of the reply's \"credentials\" is not an object");
    row("credentials 500", "credentialList", 500, "{}", Outcome::ServerStatus, "Server Error: 500");

    // Credential save: 200 or 201; "1", 1 or status true.
    row("add credential 201", "addCredential", 201, R"({"success":1,"credential_id":42})",
        Outcome::Success, "Credential added", "", "42");
    // Here a missing id stays missing. No time-based id takes its place, as one does for a record.
    row("add credential message", "addCredential", 200, R"({"success":"1","message":"Saved!"})",
        Outcome::Success, "Saved!", "", none);
    // The id is the one given to the judge, "9", and not the 1 in the reply.
    row("edit credential", "editCredential", 200, R"({"status":true,"credential_id":1})",
        Outcome::Success, "Credential updated", "", "9");
    // true is accepted under "status" but not under "success".
    row("credential true refused", "addCredential", 200, R"({"success":true})", Outcome::Refused,
        "Failed to save credential");
    row("credential refused message", "addCredential", 200, R"({"success":"0","message":"Dup"})",
        Outcome::Refused, "Dup");
    // 204 is a success code in HTTP, yet only 200 and 201 pass here.
    row("credential 204", "addCredential", 204, "", Outcome::ServerStatus, "Server Error: 204");
    row("credential not json", "addCredential", 200, "oops", Outcome::Failure, netErr);
    // A success shows the reply's message, so one that is not text fails the verdict although the
    // flag is good.
    row("credential message list", "addCredential", 200, R"({"success":1,"message":[]})",
        Outcome::Failure, netErr);

    // Credential delete from the record detail: lenient.
    row("detail delete 204 empty", "deleteCredential", 204, "", Outcome::Success,
        "Credential deleted");
    row("detail delete empty object", "deleteCredential", 200, "{}", Outcome::Success,
        "Credential deleted");
    row("detail delete not json", "deleteCredential", 200, "ok", Outcome::Success,
        "Credential deleted");
    row("detail delete array", "deleteCredential", 200, "[1]", Outcome::Success,
        "Credential deleted");
    row("detail delete status", "deleteCredential", 200, R"({"status":true})", Outcome::Success,
        "Credential deleted");
    // The service's message is not used here; the refusal has one fixed text.
    row("detail delete text 0", "deleteCredential", 200, R"({"success":"0","message":"x"})",
        Outcome::Refused, "Failed to delete credential");
    row("detail delete 500", "deleteCredential", 500, "", Outcome::ServerStatus,
        "Server Error: 500");

    // Credential delete from the reminders: strict.
    row("reminder delete", "deleteReminder", 200, R"({"success":1})", Outcome::Success,
        "Reminder deleted successfully");
    row("reminder delete message", "deleteReminder", 200, R"({"status":true,"message":"Done"})",
        Outcome::Success, "Done");
    // The detail page takes a 204 as deleted; here it is a server error.
    row("reminder delete 204", "deleteReminder", 204, "", Outcome::ServerStatus,
        "Server Error: 204");
    row("reminder delete empty", "deleteReminder", 200, "", Outcome::Failure, netErr);
    row("reminder delete refused", "deleteReminder", 200, R"({"success":"0"})", Outcome::Refused,
        "Failed to delete reminder");

    // Expiring credentials.
    row("expiring no data", "expiring", 200, R"({"success":"1"})", Outcome::Success, "", "[]");
    // true counts only under "status", as the next row shows, where the same "success" value does
    // no harm.
    row("expiring true alone", "expiring", 200, R"({"success":true,"data":[]})", Outcome::Refused,
        "Failed to load reminders");
    row("expiring status true", "expiring", 200,
        R"({"success":true,"status":true,"data":[{"a":1}]})", Outcome::Success, "", R"([{"a":1}])");
    row("expiring refused", "expiring", 200, R"({"success":"0","message":"Later"})",
        Outcome::Refused, "Later");
    row("expiring data object", "expiring", 200, R"({"success":"1","data":{}})", Outcome::Failure,
        netErr);
    row("expiring item text", "expiring", 200, R"({"success":1,"data":["x"]})", Outcome::Failure,
        netErr);
    row("expiring 500", "expiring", 500, "{}", Outcome::ServerStatus, "Server Error: 500");

    // Logout: only the status counts; a token the service no longer knows is as good as gone.
    row("logout 200", "logout", 200, R"({"success":"1","status":true})", Outcome::Success, "");
    row("logout 200 without a body", "logout", 200, "", Outcome::Success, "");
    // A refusal with its own text, so the caller can tell a session that had already ended from a
    // server error.
    row("logout 401", "logout", 401, R"({"success":"0"})", Outcome::Refused,
        "The session had already ended");
    row("logout 405", "logout", 405, "{}", Outcome::ServerStatus, "Server Error: 405");
    row("logout 500", "logout", 500, "{}", Outcome::ServerStatus, "Server Error: 500");
}

void TestVaultJudges::judge()
{
    // The status goes through makeReply() with a JSON content type, so in these rows the charset
    // is UTF-8 throughout.
    QFETCH(QString, endpoint);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    QFETCH(QString, message);
    QFETCH(QByteArray, payload);
    QFETCH(QString, id);

    QStringList lines;
    // The sink keeps a reference to the local list. It has to be taken out right after the call,
    // before the first check, because a failing check returns at once and would leave the sink
    // pointing at a dead list.
    diag::setSink([&](const QString& line) { lines.append(line); });
    // Taken on both sides of the call to bracket an id made from the clock.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Verdict verdict =
        judges().at(endpoint)(vault::makeReply(status, "application/json", body));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    diag::setSink({});

    QCOMPARE(verdict.outcome, outcome);
    // Failures are compared by prefix, since a parse error may add details after the expected
    // text. Other outcomes must match in full, so an empty expected message means the verdict's
    // must be empty too.
    if (message.endsWith(QLatin1String(": ")) || outcome == Outcome::Failure)
        QVERIFY2(verdict.message.startsWith(message), qPrintable(verdict.message));
    else
        QCOMPARE(verdict.message, message);
    // Both sides are compared as parsed JSON, so the spacing in the table does not matter.
    if (!payload.isEmpty())
        QVERIFY2(verdict.payload == vault::Json::parse(payload.toStdString()),
                 verdict.payload.dump().c_str());
    // For sign-in the id column holds the token. An empty cell there is checked as well when the
    // outcome is success: the token must then be empty. For the other endpoints an empty cell
    // checks nothing.
    if (endpoint == QLatin1String("signIn") && !id.isEmpty())
        QCOMPARE(verdict.token, id);
    else if (endpoint == QLatin1String("signIn") && outcome == Outcome::Success)
        QVERIFY(verdict.token.isEmpty());
    else if (id == none)
        QVERIFY(!verdict.id);
    else if (id == timestamp) {
        QVERIFY(verdict.id);
        // toLongLong() gives 0 for text that is not a number, which lies before the bracket and so
        // fails the next line.
        const qint64 ms = verdict.id->toLongLong();
        QVERIFY2(ms >= before && ms <= after, qPrintable(*verdict.id));
    } else if (!id.isEmpty())
        QCOMPARE(verdict.id, std::optional<QString>(id));

    // No judgement writes a reply body.
    for (const QString& line : lines)
        QVERIFY2(body.isEmpty() || !line.contains(QString::fromUtf8(body)), qPrintable(line));
}

void TestVaultJudges::transportFailure_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("message");
    // No endpoint is left out, logout and the lenient deleteCredential included.
    for (const auto& [name, judge] : judges()) {
        // Most endpoints put "Network error: " before the reason. Sign-in uses "Error: ", and the
        // version check gives the bare reason.
        QString expected = QStringLiteral("Network error: Connection refused");
        if (name == QLatin1String("signIn")) expected = QStringLiteral("Error: Connection refused");
        if (name == QLatin1String("version")) expected = QStringLiteral("Connection refused");
        QTest::newRow(qPrintable(name)) << name << expected;
    }
}

void TestVaultJudges::transportFailure()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, message);
    // Swallows the log lines; what the judges write about a failed transport is checked in
    // versionCheckFailureIsLogged().
    diag::setSink([](const QString&) {});
    const Verdict verdict =
        judges().at(endpoint)(vault::failedReply(QStringLiteral("Connection refused")));
    diag::setSink({});
    // Even the judges that forgive a bad body must fail when no reply came, or a delete that never
    // reached the service would look done.
    QCOMPARE(verdict.outcome, Outcome::Failure);
    QCOMPARE(verdict.message, message);
    // A record save must not make up an id here, since nothing was saved.
    QVERIFY(!verdict.id);
}

// Replies that a broken or hostile service could send: each ends in the endpoint's own
// failure path (or, where the endpoint reads nothing of it, its ordinary outcome), never in
// a crash, a stack overflow or an exception.
void TestVaultJudges::hostileReplies_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("message"); // exact; a prefix when it ends in a blank

    const QByteArray json = "application/json";
    // Deep enough that a parser or a destructor that calls itself once per level could run out of
    // stack.
    const int deep = 20000;
    const QByteArray deepArray = QByteArray(deep, '[') + QByteArray(deep, ']');
    // Flags that most endpoints would accept stand around the nesting. For addRecord, which takes
    // this "success" and forgives a "data" of the wrong kind, the expected refusal can therefore
    // only come from the depth.
    QByteArray deepObject = R"({"success":"1","status":true,"data":)";
    for (int i = 0; i < deep; ++i)
        deepObject += R"({"a":)";
    // The outer object and the 20,000 inner ones leave 20,001 braces open, hence deep + 1.
    deepObject += "1" + QByteArray(deep + 1, '}');
    // 3 << 20 is 3,145,728 bytes, or 3 MiB.
    const QByteArray bigMessage(3 << 20, 'm');

    for (const auto& [endpoint, judge] : judges()) {
        // Logout reads no body: its status alone counts (see its own rows).
        if (endpoint == QLatin1String("logout")) continue;
        // The result is the same for all rows up to "nothing", because each of them makes the
        // reply unreadable.
        const Met failed = unreadable(endpoint);
        const auto row = [&](const char* what, const QByteArray& type, const QByteArray& body,
                             Outcome outcome, const QString& message) {
            QTest::addRow("%s: %s", qPrintable(endpoint), what)
                << endpoint << type << body << outcome << message;
        };
        row("20,000 nested arrays", json, deepArray, failed.outcome, failed.message);
        row("20,000 nested objects in data", json, deepObject, failed.outcome, failed.message);
        row("65 levels", json, QByteArray(65, '[') + QByteArray(65, ']'), failed.outcome,
            failed.message);
        // The grammar allows 1e400, but a double ends near 1.8e308, so the parser gives up on the
        // whole reply and not just on this number.
        row("number out of range", json, R"({"success":"1","status":true,"data":[1e400]})",
            failed.outcome, failed.message);
        row("negative number out of range", json, R"({"success":-1e400})", failed.outcome,
            failed.message);
        // FF cannot occur in UTF-8 at all. Both hex escapes end in time, as no hex digit follows
        // them directly.
        row("invalid utf-8", json, "{\"success\":\"1\",\"status\":true,\"message\":\"\xff\xc0\"}",
            failed.outcome, failed.message);
        row("utf-8 surrogate", json, "{\"success\":\"1\",\"message\":\"\xed\xa0\x80\"}",
            failed.outcome, failed.message);
        // The body itself is a good success, so only the charset can spoil it.
        row("unknown charset", "application/json; charset=x-klingon",
            R"({"success":"1","status":true,"data":[]})", failed.outcome, failed.message);
        row("cut short", json, R"({"success":"1","data":[{"id":)", failed.outcome, failed.message);
        row("nothing", json, "", failed.outcome, failed.message);

        // A refusal whose "message" is megabytes long is shown as sent.
        const QByteArray refusal =
            R"({"success":"0","status":false,"message":")" + bigMessage + "\"}";
        // The usual case: a refusal that shows the whole message, without cutting it. The branches
        // below cover the endpoints that read no flag and the one with a fixed text.
        Met refused{Outcome::Refused, QString::fromLatin1(bigMessage)};
        if (endpoint == QLatin1String("profile") || endpoint == QLatin1String("credentialList"))
            refused = {Outcome::Success, QString()}; // no flag is read
        else if (endpoint == QLatin1String("deleteCredential"))
            refused = {Outcome::Refused, QStringLiteral("Failed to delete credential")};
        row("refusal with a 3 MiB message", json, refusal, refused.outcome, refused.message);
    }

    // Wrong types in every field that an endpoint reads. Each line: endpoint, base reply,
    // JSON pointer of the field, values of the wrong type, and how the reply then ends
    // ("=" as message: the value's text form).
    struct Field
    {
        const char* endpoint;
        QByteArray base;
        // A pointer that starts with a slash is used as it stands. A bare key such as "email"
        // means that field of the first list item and becomes "/data/0/email" further down.
        const char* pointer;
        std::vector<const char*> values;
        Outcome outcome;
        QString message;
    };
    // 1.0 is in this list because the JSON library finds 1.0 equal to 1. A judge that compares
    // values without asking for an integer would let it pass.
    const std::vector<const char*> notFlags = {"2", "1.0", "\"true\"", "[1]", R"({"a":1})"};
    // null is left out of these lists because it counts as an absent field, which judge_data()
    // covers.
    const std::vector<const char*> notText = {"5", "true", "[1]", R"({"a":1})"};
    const std::vector<const char*> notObject = {"1", "\"x\"", "true", "[1]"};
    const std::vector<const char*> notArray = {"1", "\"x\"", "true", R"({"a":1})"};
    // For fields where a wrong type must not spoil the reply. 1.5 stands in for a number that is
    // not whole, since some of these fields normally hold an integer.
    const std::vector<const char*> anyOther = {"1.5", "true", "[1]", R"({"a":1})"};
    const QString netErr = QStringLiteral("Network error: ");
    const QString messageNotText = QStringLiteral("the reply's \"message\" is not text");
    // A good reply in which one field at a time is replaced. Its "message" shows up only where the
    // changed field turns the reply into a refusal. The line break inside the raw string is plain
    // JSON white space.
    const char* record =
        R"({"success":"1","message":"No","data":[{"id":1,"category":"phone_number","title":"5",
        "phone_pincode":"+44","entity_id":"e-1","created_at":"2024-01-01T00:00:00Z"}]})";
    const char* credential =
        R"({"data":[{"id":1,"vault_id":7,"name":"n","phone_number":"p","email":"e",
        "password":"cGFzcw==","pc_pin":"MTIz","created_date":"2024-01-01",
        "expiration_date":"2030-01-01"}]})";
    const char* reminder =
        R"({"success":"1","message":"Later","data":[{"credential_id":3,"name":"n",
        "expiration_date":"2030-01-01","days_remaining":3,"vault_title":"v"}]})";
    // Each entry yields one row per value. For a vault item, "category" and "title" must be text
    // or the whole list fails, while "id", "phone_pincode", "entity_id" and "created_at" may be of
    // another type. The texts here are compared in full, so changing an error message in the
    // judges or the mapping means changing it here as well.
    std::vector<Field> fields = {
        {"version",
         R"({"success":"0","message":"Blocked"})",
         "/success",
         {"0", "0.0", "false", R"(["0"])", R"({"a":"0"})"},
         Outcome::Success,
         ""},
        {"version", R"({"success":"0","message":"Blocked"})", "/message", notText, Outcome::Failure,
         messageNotText},
        {"signIn",
         R"({"success":"1","data":{"token":"t"},"message":"No"})",
         "/success",
         {"true", "1.0", "\"true\"", "[1]", R"({"a":1})"},
         Outcome::Refused,
         "No"},
        {"signIn", R"({"success":"1","data":{"token":"t"}})", "/data", notObject, Outcome::Failure,
         "Error: the reply's \"data\" is not an object"},
        {"signIn", R"({"success":"1","data":{"token":"t"}})", "/data/token", anyOther,
         Outcome::Success, ""},
        {"signIn", R"({"success":"0","message":"No"})", "/message", notText, Outcome::Failure,
         "Error: " + messageNotText},
        {"profile", R"({"data":{"customer_name":"ann","expiry_date":"2030-01-01"}})", "/data",
         notObject, Outcome::Success, ""},
        {"profile", R"({"data":{"customer_name":"ann","expiry_date":"2030-01-01"}})",
         "/data/customer_name", anyOther, Outcome::Success, ""},
        {"profile", R"({"data":{"customer_name":"ann","expiry_date":"2030-01-01"}})",
         "/data/expiry_date", anyOther, Outcome::Success, ""},
        {"vaultList",
         record,
         "/success",
         {"1", "true", "1.0", "[1]", R"({"a":1})"},
         Outcome::Refused,
         "No"},
        {"vaultList", record, "/data", notArray, Outcome::Failure,
         netErr + "the reply's \"data\" is not an array"},
        {"vaultList", record, "/data/0", notObject, Outcome::Failure,
         netErr + "a vault item is not a JSON object"},
        {"vaultList", record, "/data/0/category", notText, Outcome::Failure,
         netErr + "a vault item's \"category\" is not text"},
        {"vaultList", record, "/data/0/title", notText, Outcome::Failure,
         netErr + "a vault item's \"title\" is not text"},
        {"vaultList", record, "/data/0/id", anyOther, Outcome::Success, ""},
        {"vaultList", record, "/data/0/phone_pincode", anyOther, Outcome::Success, ""},
        {"vaultList", record, "/data/0/entity_id", anyOther, Outcome::Success, ""},
        {"vaultList", record, "/data/0/created_at", anyOther, Outcome::Success, ""},
        {"vaultList", R"({"success":"0","message":"No"})", "/message", notText, Outcome::Failure,
         netErr + messageNotText},
        {"credentialList", credential, "/data", notArray, Outcome::Failure,
         netErr + "the reply's \"data\" is not an array"},
        {"credentialList", credential, "/data/0", notObject, Outcome::Failure,
         netErr + "an item of the reply's \"data\" is not an object"},
        {"credentialList", R"({"results":[1]})", "/results/0", notObject, Outcome::Failure,
         netErr + "an item of the reply's \"results\" is not an object"},
        {"deleteCredential", R"({"success":"1"})", "/success", notFlags, Outcome::Refused,
         "Failed to delete credential"},
        {"deleteCredential", R"({"status":true})", "/status", notFlags, Outcome::Refused,
         "Failed to delete credential"},
        {"expiring", reminder, "/data", notArray, Outcome::Failure,
         netErr + "the reply's \"data\" is not an array"},
        {"expiring", reminder, "/data/0", notObject, Outcome::Failure,
         netErr + "an item of the reply's \"data\" is not an object"},
        // A success reads no "message", so one that is not text does not spoil it.
        {"expiring", reminder, "/message", notText, Outcome::Success, ""},
        {"expiring", R"({"success":"0","message":"Later"})", "/message", notText, Outcome::Failure,
         netErr + messageNotText},
    };
    // Nine keys with four values each give 36 rows, and none of them may fail the list.
    for (const char* key : {"id", "vault_id", "name", "phone_number", "email", "password", "pc_pin",
                            "created_date", "expiration_date"})
        fields.push_back({"credentialList", credential, key, anyOther, Outcome::Success, ""});
    for (const char* key :
         {"credential_id", "name", "expiration_date", "days_remaining", "vault_title"})
        fields.push_back({"expiring", reminder, key, anyOther, Outcome::Success, ""});
    // A save that has succeeded stays a success whatever is under "data": the service has stored
    // the record already, and the id can be replaced. "Bad" appears only when a changed flag turns
    // the reply into a refusal.
    for (const char* endpoint : {"addRecord", "editRecord"}) {
        const char* saved = R"({"success":"1","data":{"id":17},"message":"Bad"})";
        fields.push_back({endpoint, saved, "/success", notFlags, Outcome::Refused, "Bad"});
        fields.push_back({endpoint, R"({"status":true,"message":"Bad"})", "/status", notFlags,
                          Outcome::Refused, "Bad"});
        fields.push_back({endpoint, saved, "/data", notObject, Outcome::Success, ""});
        fields.push_back({endpoint, saved, "/data/id", anyOther, Outcome::Success, ""});
        // A record save shows a message of another type in its text form, so the expected text
        // depends on the value and is filled in later.
        fields.push_back({endpoint, R"({"success":"0","message":"Bad"})", "/message", notText,
                          Outcome::Refused, "="});
    }
    for (const char* endpoint : {"addCredential", "editCredential"}) {
        const char* saved = R"({"success":"1","credential_id":42,"message":"Saved"})";
        // The same message serves both outcomes: "Saved" is shown on success and, with a spoiled
        // flag, on refusal, because either way the reply's own text wins.
        fields.push_back({endpoint,
                          saved,
                          "/success",
                          {"true", "1.0", "\"true\"", "[1]", R"({"a":1})"},
                          Outcome::Refused,
                          "Saved"});
        fields.push_back({endpoint, R"({"status":true,"message":"Saved"})", "/status", notFlags,
                          Outcome::Refused, "Saved"});
        fields.push_back({endpoint, saved, "/credential_id", anyOther, Outcome::Success, "Saved"});
        fields.push_back(
            {endpoint, saved, "/message", notText, Outcome::Failure, netErr + messageNotText});
    }
    // These three share a pattern: a flag under "success" or "status", and a refusal that shows
    // the reply's message.
    for (const auto& [endpoint, refusal] :
         {std::pair{"deleteRecord", "Gone"}, std::pair{"deleteReminder", "Done"},
          std::pair{"expiring", "Later"}}) {
        const QByteArray withText = QByteArray(R"({"success":"1","message":")") + refusal + "\"}";
        const QByteArray withStatus = QByteArray(R"({"status":true,"message":")") + refusal + "\"}";
        // The number 1 is a wrong flag for deleteRecord but a good one for the other two, so it
        // appears only in the first list. The comparison goes through QByteArray because comparing
        // two char pointers would compare addresses.
        const std::vector<const char*> wrong =
            QByteArray(endpoint) == "deleteRecord"
                ? std::vector<const char*>{"1", "true", "1.0", "[1]", R"({"a":1})"}
                : std::vector<const char*>{"true", "1.0", "\"true\"", "[1]", R"({"a":1})"};
        fields.push_back({endpoint, withText, "/success", wrong, Outcome::Refused, refusal});
        fields.push_back({endpoint, withStatus, "/status", notFlags, Outcome::Refused, refusal});
        // The list of expiring credentials ignores the message on success, so these rows would not
        // fail there. The table above holds its own case for that.
        if (QByteArray(endpoint) != "expiring")
            fields.push_back({endpoint, withText, "/message", notText, Outcome::Failure,
                              netErr + messageNotText});
    }

    for (const Field& field : fields) {
        for (const char* value : field.values) {
            // Parsed anew for each value, so one replacement does not carry over into the next
            // row.
            vault::Json body = vault::Json::parse(field.base.toStdString());
            QByteArray pointer = field.pointer;
            if (!pointer.startsWith('/')) pointer = "/data/0/" + pointer;
            // The pointer picks the place and the assignment replaces whatever stood there, a
            // whole array or object included. "/data/0" with the value 1 turns the first item into
            // the number 1.
            body[vault::Json::json_pointer(pointer.toStdString())] = vault::Json::parse(value);
            // The value as written is also its text form, since these values are already compact
            // JSON: 5 gives "5" and [1] gives "[1]".
            const QString message = field.message == QLatin1String("=")
                                        ? QString::fromLatin1(value).remove(QLatin1Char(' '))
                                        : field.message;
            QTest::addRow("%s: %s = %s", field.endpoint, pointer.constData(), value)
                << QString::fromLatin1(field.endpoint) << json
                << QByteArray::fromStdString(body.dump()) << field.outcome << message;
        }
    }
}

void TestVaultJudges::hostileReplies()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    QFETCH(QString, message);

    QStringList lines;
    diag::setSink([&](const QString& line) { lines.append(line); });
    // The status is 200 for all rows, so the content alone decides. An exception thrown by the
    // judge or the mapping would leave this function and fail the test.
    const Met met = meet(endpoint, vault::makeReply(200, contentType, body));
    diag::setSink({});

    QCOMPARE(met.outcome, outcome);
    const auto shown = [&] { return qPrintable(met.message.left(200)); };
    // Only the texts from unreadable() end in a blank; the others have to match in full.
    if (message.endsWith(QLatin1Char(' ')))
        QVERIFY2(met.message.startsWith(message), shown());
    else
        QVERIFY2(met.message == message, shown());
    for (const QString& line : lines)
        QVERIFY2(line.size() < 200, qPrintable(line.left(200))); // no body in the log
}

void TestVaultJudges::versionCheckFailureIsLogged()
{
    QStringList lines;
    diag::setSink([&](const QString& line) { lines.append(line); });
    // Three checks and one expected line: only the transport failure is logged. The refusal, which
    // the user gets to see, and the 503, after which the program carries on, leave no trace.
    vault::judgeVersionCheck(
        vault::failedReply(QStringLiteral("no complete reply within 5 seconds")));
    vault::judgeVersionCheck(vault::makeReply(200, "application/json", R"({"success":"0"})"));
    vault::judgeVersionCheck(vault::makeReply(503, "text/html", "down"));
    diag::setSink({});
    QCOMPARE(lines, QStringList{"Version Check Network Error: no complete reply within 5 seconds"});
}

void TestVaultJudges::recordSaveLogsDecodeErrorWithoutBody()
{
    QStringList lines;
    diag::setSink([&](const QString& line) { lines.append(line); });
    // Both replies end in the same refusal for the user, so the log is the one place where they
    // differ. The first is not JSON and is logged. The second is valid JSON that is just not an
    // object, and adds no line.
    vault::judgeSaveRecord(vault::makeReply(200, "text/html", "<b>pin 1234</b>"), std::nullopt);
    vault::judgeSaveRecord(vault::makeReply(200, "application/json", "[1]"), std::nullopt);
    diag::setSink({});
    // Has to stand before first(), which must not be called on an empty list; a mismatch ends the
    // test here.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().startsWith(QLatin1String("JSON Decode Error: the reply is not valid JSON")),
        qPrintable(lines.first()));
    QVERIFY(!lines.first().contains(QLatin1String("1234")));
}

void TestVaultJudges::buildersCarryHeadersAndDeadline()
{
    const QString t = QStringLiteral("tok");
    const vault::RecordFields record{QStringLiteral("email"), QStringLiteral("a@b.co"),
                                     std::nullopt};
    // The fields left as {} and the last one without a value must not stop the request from being
    // built.
    const vault::CredentialFields credential{QStringLiteral("1"), {}, {}, {}, {}, std::nullopt};
    // Holds every builder used with good arguments. The name in front decides below which rules
    // apply, so a new builder belongs in this list.
    const QList<QPair<const char*, vault::Request>> requests = {
        {"checkVersion", vault::checkVersion()},
        {"validateOtpCode", vault::validateOtpCode(t, t, t)},
        {"getProfile", vault::getProfile(t)},
        {"listVault", vault::listVault(t)},
        {"addRecord", vault::addRecord(t, record)},
        {"editRecord", vault::editRecord(t, QStringLiteral("1"), record)},
        {"deleteRecord", vault::deleteRecord(t, QStringLiteral("1"))},
        {"listCredentials", vault::listCredentials(t, QStringLiteral("1"))},
        {"addCredential", vault::addCredential(t, credential)},
        {"editCredential", vault::editCredential(t, QStringLiteral("1"), credential)},
        {"deleteCredential", vault::deleteCredential(t, QStringLiteral("1"))},
        {"deleteReminderCredential", vault::deleteReminderCredential(t, QStringLiteral("1"))},
        {"expiringCredentials", vault::expiringCredentials(t)},
        {"logout", vault::logout(t)},
    };
    for (const auto& [name, request] : requests) {
        QVERIFY2(request.buildError.isEmpty(), name);
        const bool isVersion = QByteArray(name) == "checkVersion";
        const bool isLogout = QByteArray(name) == "logout";
        // Only the version check and logout carry a deadline of their own, 5000 and 1500. The
        // comparison comes first, so the deadlines below are not read when they are absent.
        QCOMPARE(request.deadline.has_value(), isVersion || isLogout);
        if (isVersion) QCOMPARE(request.deadline->count(), 5000);
        if (isLogout) QCOMPARE(request.deadline->count(), 1500);
        const bool authorized =
            std::any_of(request.headers.begin(), request.headers.end(),
                        [](const auto& h) { return h.first == "Authorization"; });
        // The version check and the OTP check come before there is a token, so these two must not
        // send the header.
        QCOMPARE(authorized, !isVersion && QByteArray(name) != "validateOtpCode");
    }
    // The profile is asked for even without a token.
    const vault::Request profile = vault::getProfile(QString());
    QVERIFY(profile.buildError.isEmpty());
    // An empty token leaves "Token " with nothing after it. The check also relies on this header
    // being the last one.
    QCOMPARE(profile.headers.last().second, QByteArray("Token "));
}

void TestVaultJudges::idsCannotLeaveTheirPathSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "42"
                           << "/api/vault/delete/42";
    // Each slash becomes %2F, so the id stays one segment. The dots can stay, because the segment
    // as a whole is no longer "..".
    QTest::newRow("slashes") << "../../admin"
                             << "/api/vault/delete/..%2F..%2Fadmin";
    QTest::newRow("query and fragment") << "1?x=2#y"
                                        << "/api/vault/delete/1%3Fx%3D2%23y";
    // An id of just two dots has nothing that is usually escaped, yet as a segment it means the
    // parent folder. So here the dots themselves are written as %2E.
    QTest::newRow("dot dot") << ".."
                             << "/api/vault/delete/%2E%2E";
    // In a path a blank is %20, not the + of a form body.
    QTest::newRow("blank and non-ascii") << "a b€"
                                         << "/api/vault/delete/a%20b%E2%82%AC";
}

void TestVaultJudges::idsCannotLeaveTheirPathSegment()
{
    QFETCH(QString, id);
    QFETCH(QString, path);
    QCOMPARE(vault::deleteRecord(QStringLiteral("t"), id).path, path);
    // An empty id would leave the path without its last segment and so name something else than
    // one credential. The request gets a build error instead.
    QVERIFY(!vault::deleteCredential(QStringLiteral("t"), QString()).buildError.isEmpty());
}

void TestVaultJudges::tokenThatWouldBreakTheHeaderIsNotSent()
{
    // The line break would end the Authorization header, and the rest of the token would go out as
    // a header of its own.
    const vault::Request request =
        vault::expiringCredentials(QStringLiteral("abc\r\nX-Injected: 1"));
    QVERIFY(!request.buildError.isEmpty());
    // The error text may end up in front of the user or in a log, so it must not repeat any of the
    // token.
    QVERIFY(!request.buildError.contains(QLatin1String("abc")));
    // As with a form that could not be built, the request goes through send() and comes back as an
    // ordinary failure.
    const Reply reply = QCoro::waitFor(vault::send(request));
    QCOMPARE(vault::judgeExpiringCredentials(reply).outcome, Outcome::Failure);
}

// Gives the test a QCoreApplication without a GUI. waitFor() in the last test depends on it when a
// coroutine does not finish at once.
QTEST_GUILESS_MAIN(TestVaultJudges)
#include "test_vault_judges.moc"
