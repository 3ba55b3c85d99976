// The judges: each endpoint's own reading of a reply (which statuses it reads, which flag
// of the envelope says yes, where the payload lies and what the screen shows otherwise).

#include "core/vault_judges.h"

#include "base/diagnostics.h"

#include <QDateTime>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

namespace vault {

namespace {

constexpr auto networkErrorPrefix = "Network error: ";
constexpr auto signInErrorPrefix = "Error: ";

// The body as a JSON object, or null with the reason in `why`.
const Json* objectBody(const Reply& reply, QString* why)
{
    if (!reply.json) {
        *why = reply.parseError;
        return nullptr;
    }
    if (!reply.json->is_object()) {
        *why = QStringLiteral("the reply is not a JSON object");
        return nullptr;
    }
    return &*reply.json;
}

enum Form { Text1 = 1, Number1 = 2, True = 4 };

// A flag by value and type: the text "1", the number 1 and true are different values.
bool flagIs(const Json& body, const char* key, int forms)
{
    const Json* value = member(body, key);
    if (!value) return false;
    if ((forms & Text1) && value->is_string() && value->get_ref<const std::string&>() == "1")
        return true;
    if ((forms & Number1) && value->is_number_integer() && *value == 1) return true;
    if ((forms & True) && value->is_boolean() && value->get<bool>()) return true;
    return false;
}

// "message" as the screens read it: absent or null gives the fallback; a value that is
// not text makes the reply unreadable (false).
bool readMessage(const Json& body, const QString& fallback, QString* message)
{
    const Json* value = member(body, "message");
    if (!value) {
        *message = fallback;
        return true;
    }
    if (!value->is_string()) return false;
    *message = QString::fromStdString(value->get<std::string>());
    return true;
}

const QString messageNotText = QStringLiteral("the reply's \"message\" is not text");

Verdict verdict(Outcome outcome, const QString& message)
{
    Verdict v;
    v.outcome = outcome;
    v.message = message;
    return v;
}

Verdict networkFailure(const QString& description)
{
    return verdict(Outcome::Failure, QString::fromLatin1(networkErrorPrefix) + description);
}

Verdict statusVerdict(const char* prefix, int status)
{
    return verdict(Outcome::ServerStatus, QString::fromLatin1(prefix) + QString::number(status));
}

// The member that member() finds, of a reply that a judge owns and may hand on.
Json* ownMember(Json& object, const char* key)
{
    return const_cast<Json*>(member(std::as_const(object), key));
}

// Moves the array under `key` into `out` (an absent one gives an empty array), or says why
// it is not one. `elementsAreObjects` also tests each item.
bool takeArray(Json* value, const char* key, bool elementsAreObjects, Json* out, QString* why)
{
    if (!value) {
        *out = Json::array();
        return true;
    }
    if (!value->is_array()) {
        *why = QStringLiteral("the reply's \"%1\" is not an array").arg(QLatin1String(key));
        return false;
    }
    if (elementsAreObjects) {
        for (const Json& item : *value) {
            if (!item.is_object()) {
                *why = QStringLiteral("an item of the reply's \"%1\" is not an object")
                           .arg(QLatin1String(key));
                return false;
            }
        }
    }
    *out = std::move(*value);
    return true;
}

// What the judges that read an object body test first: the reply arrived, its status is
// one the endpoint reads (any other gives `statusPrefix` and the code), and its body is a
// JSON object. Nothing when all hold; otherwise the verdict.
std::optional<Verdict> unreadable(const Reply& reply, const char* statusPrefix,
                                  std::initializer_list<int> statuses = {200})
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (std::find(statuses.begin(), statuses.end(), reply.status) == statuses.end())
        return statusVerdict(statusPrefix, reply.status);
    QString why;
    if (!objectBody(reply, &why)) return networkFailure(why);
    return std::nullopt;
}

// How the credential endpoints say yes: "success" as "1" or 1, or "status" true.
bool saysSuccess(const Json& body)
{
    return flagIs(body, "success", Text1 | Number1) || flagIs(body, "status", True);
}

// Accepted with a message (or the success text), refused with a message (or the refusal
// text); a "message" that is not text makes the reply unreadable.
Verdict flaggedVerdict(const Json& body, bool accepted, const QString& successText,
                       const QString& refusalText)
{
    QString message;
    if (!readMessage(body, accepted ? successText : refusalText, &message))
        return networkFailure(messageNotText);
    return verdict(accepted ? Outcome::Success : Outcome::Refused, message);
}

} // namespace

Verdict judgeVersionCheck(const Reply& reply)
{
    const auto failed = [](const QString& description) {
        diag::line(QStringLiteral("Version Check Network Error: ") + description);
        return verdict(Outcome::Failure, description);
    };
    if (!reply.arrived()) return failed(reply.error);
    if (reply.status != 200) return verdict(Outcome::Success, QString());
    QString why;
    const Json* body = objectBody(reply, &why);
    if (!body) return failed(why);
    const Json* success = member(*body, "success");
    if (!success || !success->is_string() || success->get_ref<const std::string&>() != "0")
        return verdict(Outcome::Success, QString());
    QString message;
    if (!readMessage(*body,
                     QStringLiteral("This version of the application can no longer be used. "
                                    "Please install the latest version."),
                     &message))
        return failed(messageNotText);
    return verdict(Outcome::Refused, message);
}

Verdict judgeSignIn(const Reply& reply)
{
    const auto failed = [](const QString& description) {
        return verdict(Outcome::Failure, QString::fromLatin1(signInErrorPrefix) + description);
    };
    if (!reply.arrived()) return failed(reply.error);
    // The body is read before the status: a body that is not JSON is a failure.
    QString why;
    const Json* body = objectBody(reply, &why);
    if (!body) return failed(why);
    if (reply.status == 200 && flagIs(*body, "success", Text1 | Number1)) {
        const Json* data = member(*body, "data");
        if (data && !data->is_object())
            return failed(QStringLiteral("the reply's \"data\" is not an object"));
        Verdict v = verdict(Outcome::Success, QString());
        v.token = data ? textForm(member(*data, "token")).value_or(QString()) : QString();
        return v;
    }
    QString message;
    if (!readMessage(*body, QStringLiteral("Invalid OTP code. Please try again."), &message))
        return failed(messageNotText);
    return verdict(Outcome::Refused, message);
}

Verdict judgeProfile(Reply reply)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200)
        return verdict(Outcome::ServerStatus, QStringLiteral("Failed to load profile data"));
    QString why;
    if (!objectBody(reply, &why)) return networkFailure(why);
    Verdict v = verdict(Outcome::Success, QString());
    v.payload = std::move(*reply.json);
    return v;
}

Verdict judgeVaultList(Reply reply)
{
    if (auto failed = unreadable(reply, "Server error: ")) return std::move(*failed);
    Json& body = *reply.json;
    Json* data = ownMember(body, "data");
    if (flagIs(body, "success", Text1) && data) {
        Verdict v = verdict(Outcome::Success, QString());
        QString why;
        if (!takeArray(data, "data", false, &v.payload, &why)) return networkFailure(why);
        return v;
    }
    return flaggedVerdict(body, false, QString(), QStringLiteral("Failed to fetch vault items"));
}

Verdict judgeSaveRecord(const Reply& reply, const std::optional<QString>& editedId)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    // The status is not read; a body that is not an object counts as an empty one.
    Json body = Json::object();
    if (!reply.json)
        diag::line(QStringLiteral("JSON Decode Error: ") + reply.parseError);
    else if (reply.json->is_object())
        body = *reply.json;

    if (flagIs(body, "success", Text1 | Number1 | True) || flagIs(body, "status", True)) {
        Verdict v = verdict(Outcome::Success, QString());
        if (editedId)
            v.id = editedId;
        else if (const Json* data = member(body, "data"); data && member(*data, "id"))
            v.id = textForm(member(*data, "id"));
        else
            v.id = QString::number(QDateTime::currentMSecsSinceEpoch());
        return v;
    }
    const QString message = textForm(member(body, "message")).value_or(QString());
    if (!message.isEmpty()) return verdict(Outcome::Refused, message);
    return verdict(Outcome::Refused,
                   QStringLiteral("Server Error: ") + QString::number(reply.status));
}

Verdict judgeDeleteRecord(const Reply& reply)
{
    if (auto failed = unreadable(reply, "Server error: ")) return std::move(*failed);
    const Json& body = *reply.json;
    const bool accepted = flagIs(body, "success", Text1) || flagIs(body, "status", True);
    return flaggedVerdict(body, accepted, QStringLiteral("Record deleted successfully"),
                          QStringLiteral("Failed to delete record"));
}

Verdict judgeCredentialList(Reply reply)
{
    if (auto failed = unreadable(reply, "Server Error: ")) return std::move(*failed);
    // No flag is read: the list lies under the first of these keys that holds a value.
    for (const char* key : {"data", "credentials", "results"}) {
        if (Json* list = ownMember(*reply.json, key)) {
            Verdict v = verdict(Outcome::Success, QString());
            QString why;
            if (!takeArray(list, key, true, &v.payload, &why)) return networkFailure(why);
            return v;
        }
    }
    Verdict v = verdict(Outcome::Success, QString());
    v.payload = Json::array();
    return v;
}

Verdict judgeSaveCredential(const Reply& reply, const std::optional<QString>& editedId)
{
    if (auto failed = unreadable(reply, "Server Error: ", {200, 201})) return std::move(*failed);
    const Json& body = *reply.json;
    Verdict v = flaggedVerdict(body, saysSuccess(body),
                               editedId ? QStringLiteral("Credential updated")
                                        : QStringLiteral("Credential added"),
                               QStringLiteral("Failed to save credential"));
    if (v.outcome == Outcome::Success)
        v.id = editedId ? editedId : textForm(member(body, "credential_id"));
    return v;
}

Verdict judgeDeleteCredential(const Reply& reply)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200 && reply.status != 204)
        return statusVerdict("Server Error: ", reply.status);
    const Verdict deleted = verdict(Outcome::Success, QStringLiteral("Credential deleted"));
    // Lenient on purpose: only an object that says nothing of success is a refusal.
    if (reply.body.isEmpty() || !reply.json || !reply.json->is_object() || reply.json->empty())
        return deleted;
    if (saysSuccess(*reply.json)) return deleted;
    return verdict(Outcome::Refused, QStringLiteral("Failed to delete credential"));
}

Verdict judgeDeleteReminder(const Reply& reply)
{
    if (auto failed = unreadable(reply, "Server Error: ")) return std::move(*failed);
    const Json& body = *reply.json;
    return flaggedVerdict(body, saysSuccess(body), QStringLiteral("Reminder deleted successfully"),
                          QStringLiteral("Failed to delete reminder"));
}

Verdict judgeExpiringCredentials(Reply reply)
{
    if (auto failed = unreadable(reply, "Server Error: ")) return std::move(*failed);
    Json& body = *reply.json;
    // "message" is read only on refusal: a success shows none, whatever it holds.
    if (!saysSuccess(body))
        return flaggedVerdict(body, false, QString(), QStringLiteral("Failed to load reminders"));
    Verdict v = verdict(Outcome::Success, QString());
    QString why;
    if (!takeArray(ownMember(body, "data"), "data", true, &v.payload, &why))
        return networkFailure(why);
    return v;
}

Verdict judgeLogout(const Reply& reply)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status == 200) return verdict(Outcome::Success, QString());
    if (reply.status == 401)
        return verdict(Outcome::Refused, QStringLiteral("The session had already ended"));
    return statusVerdict("Server Error: ", reply.status);
}

} // namespace vault
