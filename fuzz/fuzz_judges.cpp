// Every endpoint's reply judge, fed through the same decoding as real replies, and what the
// screens build from a success: records from the vault list, credentials from the
// credential list, reminder items from the expiring list, the profile card's two values.
//
// What must hold, for each endpoint:
//   - a status the endpoint does not read ends in its own status text;
//   - a failure carries the endpoint's failure prefix; a refusal shows the reply's
//     "message" when it is text, else the endpoint's fallback;
//   - a success carries the payload the endpoint promises (an array of objects, the
//     profile object, an id for a save);
//   - every record, credential and reminder item can be built, with its fixed shape;
//   - no diagnostic line holds the reply body;
//   - the record list's fast reader, whenever it takes a reply, gives exactly what the
//     general path (judge, then mapping) gives.
// Input: a byte choosing the endpoint, one the status, one the content type; then the body.

#include "fuzz_check.h"

#include "base/diagnostics.h"
#include "core/contact_entry.h"
#include "core/credential_record.h"
#include "core/profile.h"
#include "core/reminder_item.h"
#include "core/vault_list.h"
#include "core/vault_service.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

using vault::Json;
using vault::Outcome;
using vault::Reply;
using vault::Verdict;

namespace {

enum class Endpoint {
    Version,
    SignIn,
    Profile,
    VaultList,
    AddRecord,
    EditRecord,
    DeleteRecord,
    CredentialList,
    AddCredential,
    EditCredential,
    DeleteCredential,
    DeleteReminder,
    Expiring,
    Count
};

const QString editedId = QStringLiteral("5");

Verdict judge(Endpoint endpoint, const Reply& reply)
{
    switch (endpoint) {
    case Endpoint::Version:
        return vault::judgeVersionCheck(reply);
    case Endpoint::SignIn:
        return vault::judgeSignIn(reply);
    case Endpoint::Profile:
        return vault::judgeProfile(reply);
    case Endpoint::VaultList:
        return vault::judgeVaultList(reply);
    case Endpoint::AddRecord:
        return vault::judgeSaveRecord(reply, std::nullopt);
    case Endpoint::EditRecord:
        return vault::judgeSaveRecord(reply, editedId);
    case Endpoint::DeleteRecord:
        return vault::judgeDeleteRecord(reply);
    case Endpoint::CredentialList:
        return vault::judgeCredentialList(reply);
    case Endpoint::AddCredential:
        return vault::judgeSaveCredential(reply, std::nullopt);
    case Endpoint::EditCredential:
        return vault::judgeSaveCredential(reply, editedId);
    case Endpoint::DeleteCredential:
        return vault::judgeDeleteCredential(reply);
    case Endpoint::DeleteReminder:
        return vault::judgeDeleteReminder(reply);
    case Endpoint::Expiring:
    case Endpoint::Count:
        break;
    }
    return vault::judgeExpiringCredentials(reply);
}

// The statuses an endpoint reads (empty: any), and the prefix of its status text.
struct Statuses
{
    QList<int> read;
    QString text; // followed by the code, unless it is the profile's fixed text
};

Statuses statusesOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Version:
    case Endpoint::SignIn:
    case Endpoint::AddRecord:
    case Endpoint::EditRecord:
        return {};
    case Endpoint::Profile:
        return {{200}, "Failed to load profile data"};
    case Endpoint::VaultList:
    case Endpoint::DeleteRecord:
        return {{200}, "Server error: "};
    case Endpoint::AddCredential:
    case Endpoint::EditCredential:
        return {{200, 201}, "Server Error: "};
    case Endpoint::DeleteCredential:
        return {{200, 204}, "Server Error: "};
    default:
        return {{200}, "Server Error: "};
    }
}

// The refusal text when the reply has no usable "message".
QString refusalFallback(Endpoint endpoint, int status)
{
    switch (endpoint) {
    case Endpoint::Version:
        return "This version of the application can no longer be used. Please install the "
               "latest version.";
    case Endpoint::SignIn:
        return "Invalid OTP code. Please try again.";
    case Endpoint::VaultList:
        return "Failed to fetch vault items";
    case Endpoint::AddRecord:
    case Endpoint::EditRecord:
        return "Server Error: " + QString::number(status);
    case Endpoint::DeleteRecord:
        return "Failed to delete record";
    case Endpoint::AddCredential:
    case Endpoint::EditCredential:
        return "Failed to save credential";
    case Endpoint::DeleteCredential:
        return "Failed to delete credential";
    case Endpoint::DeleteReminder:
        return "Failed to delete reminder";
    default:
        return "Failed to load reminders";
    }
}

const QByteArray contentTypes[] = {
    "application/json",
    "application/json; charset=utf-8",
    "application/json; charset=iso-8859-1",
    "text/plain",
    "",
    "application/json; charset=utf-16le",
    "text/html; charset=\"UTF-8\"",
    "application/json; charset=x-unknown",
};

const int statuses[] = {200, 200, 200, 200, 201, 204, 400, 401, 404, 422, 500, 503, 302, 0};

void checkRecords(const Json& payload)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(8, 0));
    static const QStringList errors = {"a vault item is not a JSON object",
                                       "a vault item's \"category\" is not text",
                                       "a vault item's \"title\" is not text"};
    for (const Json& item : payload) {
        const auto mapped = ContactEntry::fromListItem(item, now);
        if (const auto* why = std::get_if<QString>(&mapped)) {
            FUZZ_CHECK(errors.contains(*why));
            continue;
        }
        const ContactEntry& entry = std::get<ContactEntry>(mapped);
        FUZZ_CHECK(entry.extraDetails.toJson().is_object() && entry.extraDetails.size() == 2);
        const Json json = entry.toJson();
        FUZZ_CHECK(json.size() == 7);
    }
}

// The records and verdict of a list, as one comparable text.
QString described(const vault::RecordList& list)
{
    QString text = QString::number(int(list.verdict.outcome)) + '|' + list.verdict.message;
    for (const ContactEntry& e : list.entries)
        text += '\n' + e.id + '|' + QString::number(int(e.type)) + '|' + e.value + '|' +
                QString::fromStdString(e.extraDetails.dump()) + '|' + e.updatedAt.toString();
    return text;
}

void checkListReaders(int status, const QByteArray& contentType, const QByteArray& body,
                      const Verdict& judged)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(8, 0));
    const vault::RecordList general =
        vault::readRecordListGenerally(vault::unparsedReply(status, contentType, body), now);
    // The general path is the judge followed by the mapping.
    if (judged.outcome != Outcome::Success || general.verdict.outcome == Outcome::Success)
        FUZZ_CHECK(general.verdict.outcome == judged.outcome &&
                   general.verdict.message == judged.message);
    vault::Reply reply = vault::unparsedReply(status, contentType, body);
    if (const auto fast = vault::readRecordListQuickly(reply, now))
        FUZZ_CHECK(described(*fast) == described(general));
}

void checkCredentials(const Json& payload)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(8, 0));
    for (const Json& item : payload) {
        const CredentialRecord record = credentials::_mapApiCredential(item, "7", now);
        FUZZ_CHECK(record.createdDate.isValid());
        FUZZ_CHECK(!record.nextReminderDate || record.nextReminderDate->isValid());
        // Two-digit day and month; the year as it is, without filling (year 616 is "616").
        static const QRegularExpression shownDate("^[0-9]{2}/[0-9]{2}/-?[0-9]+$");
        FUZZ_CHECK(shownDate.match(credentials::_formatDate(record.createdDate)).hasMatch());
        // A decoded password is the text whose base64 has the received length.
        const QString received =
            vault::textForm(vault::member(item, "password")).value_or(QString());
        if (record.password != received) {
            FUZZ_CHECK(vault::toBase64(record.password).size() == received.size());
            FUZZ_CHECK(vault::decodeBase64Text(vault::toBase64(record.password)) ==
                       record.password);
        }
    }
}

void checkReminders(const Json& payload)
{
    static const QRegularExpression description(
        "^(Expires on .+|Expiry date unknown) \u2022 -?[0-9]+ day\\(s\\) left$",
        QRegularExpression::DotMatchesEverythingOption);
    for (const Json& element : payload) {
        const Json item = reminders::reminderItem(element);
        FUZZ_CHECK(item.size() == 7);
        FUZZ_CHECK(item.at("days_remaining").is_number_integer());
        const qint64 days = item.at("days_remaining").get<qint64>();
        FUZZ_CHECK(reminders::itemText(item, "status") == reminders::statusFor(days));
        FUZZ_CHECK(description.match(reminders::itemText(item, "description")).hasMatch());
        for (const char* key : {"credential_id", "title", "date", "vault_title"})
            FUZZ_CHECK(item.at(key).is_string());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const auto endpoint = Endpoint(data[0] % int(Endpoint::Count));
    int status = statuses[data[1] % std::size(statuses)];
    if (status == 0) status = 100 + data[1] * 3;
    const QByteArray contentType = contentTypes[data[2] % std::size(contentTypes)];
    const QByteArray body = fuzz::bytes(data + 3, size - 3);

    QStringList lines;
    diag::setSink([&lines](const QString& line) { lines.append(line); });
    const Reply reply = vault::makeReply(status, contentType, body);
    const Verdict verdict = judge(endpoint, reply);
    if (endpoint == Endpoint::VaultList) checkListReaders(status, contentType, body, verdict);
    diag::setSink({});

    // Status.
    const Statuses read = statusesOf(endpoint);
    if (!read.read.isEmpty() && !read.read.contains(status)) {
        FUZZ_CHECK(verdict.outcome == Outcome::ServerStatus);
        FUZZ_CHECK(
            verdict.message ==
            (endpoint == Endpoint::Profile ? read.text : read.text + QString::number(status)));
        return 0;
    }
    if (endpoint == Endpoint::Version && status != 200) {
        FUZZ_CHECK(verdict.outcome == Outcome::Success && verdict.message.isEmpty());
        return 0;
    }
    FUZZ_CHECK(verdict.outcome != Outcome::ServerStatus);

    // Failure: the endpoint's prefix, and a reason.
    if (verdict.outcome == Outcome::Failure) {
        if (endpoint == Endpoint::SignIn)
            FUZZ_CHECK(verdict.message.startsWith("Error: "));
        else if (endpoint != Endpoint::Version)
            FUZZ_CHECK(verdict.message.startsWith("Network error: "));
        FUZZ_CHECK(verdict.message.size() > 15);
        FUZZ_CHECK(endpoint != Endpoint::AddRecord && endpoint != Endpoint::EditRecord &&
                   endpoint != Endpoint::DeleteCredential);
    }

    // Refusal: the reply's own message, or the fallback.
    const Json* message = reply.json ? vault::member(*reply.json, "message") : nullptr;
    if (verdict.outcome == Outcome::Refused) {
        FUZZ_CHECK(endpoint != Endpoint::Profile && endpoint != Endpoint::CredentialList);
        const QString fallback = refusalFallback(endpoint, status);
        if (endpoint == Endpoint::DeleteCredential)
            FUZZ_CHECK(verdict.message == fallback);
        else if (endpoint == Endpoint::AddRecord || endpoint == Endpoint::EditRecord) {
            const QString text = vault::textForm(message).value_or(QString());
            FUZZ_CHECK(verdict.message == (text.isEmpty() ? fallback : text));
        } else if (message) {
            FUZZ_CHECK(message->is_string());
            FUZZ_CHECK(verdict.message == QString::fromStdString(message->get<std::string>()));
        } else {
            FUZZ_CHECK(verdict.message == fallback);
        }
    }

    // Success: the promised payload, and what the screens build from it.
    if (verdict.outcome == Outcome::Success) {
        switch (endpoint) {
        case Endpoint::Profile: {
            FUZZ_CHECK(verdict.payload.is_object());
            const ProfileView view = readProfile(ProfileResult{true, verdict.payload, {}});
            FUZZ_CHECK(!view.name.isNull() && !view.expiry.isNull());
            break;
        }
        case Endpoint::VaultList:
            FUZZ_CHECK(verdict.payload.is_array());
            checkRecords(verdict.payload);
            break;
        case Endpoint::CredentialList:
            FUZZ_CHECK(verdict.payload.is_array());
            for (const Json& item : verdict.payload)
                FUZZ_CHECK(item.is_object());
            checkCredentials(verdict.payload);
            break;
        case Endpoint::Expiring:
            FUZZ_CHECK(verdict.payload.is_array());
            for (const Json& item : verdict.payload)
                FUZZ_CHECK(item.is_object());
            checkReminders(verdict.payload);
            break;
        case Endpoint::AddRecord:
            FUZZ_CHECK(verdict.id.has_value());
            break;
        case Endpoint::EditRecord:
        case Endpoint::EditCredential:
            FUZZ_CHECK(verdict.id == editedId);
            break;
        default:
            FUZZ_CHECK(verdict.payload.is_null());
        }
    }

    // The log holds only the judges' own lines, and the reason never quotes the body.
    const QStringList reasons = {reply.parseError, "the reply is not a JSON object",
                                 "the reply's \"message\" is not text"};
    for (const QString& line : lines) {
        const bool known = std::any_of(reasons.begin(), reasons.end(), [&](const QString& r) {
            return line == "JSON Decode Error: " + r || line == "Version Check Network Error: " + r;
        });
        FUZZ_CHECK(known);
    }
    if (body.size() >= 12) FUZZ_CHECK(!reply.parseError.contains(QString::fromLatin1(body)));
    return 0;
}
