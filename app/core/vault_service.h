#pragma once
// The contract with the vault service. Data in, data out:
//   - one builder per endpoint makes a Request (method, path, headers, body);
//   - send() makes any Request and hands back a Reply, never throwing;
//   - makeReply() decodes and parses what arrived (vault_reply.h);
//   - one judge per endpoint turns a Reply into a Verdict: the outcome, the text the
//     screen shows for it, and the payload (vault_judges.h).
// A screen never assembles a header or compares a flag itself. This header includes the
// other two, so that a caller needs only this one.
//
// Diagnostic lines (standard output, through diag::line):
//   - send() writes the lines a Request carries in `diagnostics`: the URL line before
//     sending, the field line, and after the reply the status line and a summary of the
//     body (its size and whether it is a JSON object, never its text). The builders fill
//     them for the record save ("REQUEST URL: ", "RESPONSE STATUS: "), the credential
//     save ("CREDENTIAL REQUEST URL: ", "CREDENTIAL FIELDS: " without the password,
//     "CREDENTIAL STATUS: "), the reminders' delete ("DELETE CREDENTIAL URL: ",
//     "DELETE CREDENTIAL STATUS: ", "DELETE CREDENTIAL BODY: " with the summary) and the
//     expiring list ("EXPIRING CREDENTIALS URL: ", "EXPIRING CREDENTIALS STATUS: ").
//   - two judges write lines of their own (vault_judges.h).
// Nothing here writes the token, a password, a pin or a reply body.
//
// Requests go to the current base URL (service_url.h), each on a connection of its own
// that is closed once the reply is read. Every exchange has an overall deadline: the
// version check its own short one, every other request requestDeadline().

#include "base/settings_keys.h"
#include "core/vault_judges.h"
#include "core/vault_reply.h"
#include "version.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vault {

inline constexpr auto appVersion = app::version;
inline constexpr std::chrono::milliseconds versionCheckDeadline{5000};
// A service that accepts the connection and never answers must not leave a screen
// spinning: past this, the request fails like any network error. The setting's own default.
inline constexpr std::chrono::milliseconds defaultRequestDeadline{
    settings::requestTimeoutMs.fallback()};

// The deadline of requests that set none of their own; a value that is not positive
// restores the default. Start-up sets it from the setting "request_timeout_ms".
void setRequestDeadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds requestDeadline();
// Ending the session on the service is a courtesy that must never hold up logout or quit.
inline constexpr std::chrono::milliseconds logoutDeadline{1500};

// ---- Requests ----------------------------------------------------------------------

enum class Method { Get, Post };

// The lines that send() writes for a request; an empty prefix writes no line.
struct Diagnostics
{
    QString urlPrefix;         // before sending: prefix + full URL
    QStringList linesBefore;   // before sending, after the URL line
    QString statusPrefix;      // after the reply: prefix + status code
    QString bodySummaryPrefix; // after the reply: prefix + size and kind of the body
};

struct Request
{
    Method method = Method::Get;
    QString path;                                 // appended to the base URL; already encoded
    QList<QPair<QString, QString>> query;         // in order; empty: no query at all
    QList<QPair<QByteArray, QByteArray>> headers; // besides the transport's own, in order
    QByteArray body;
    QString buildError; // set when the request cannot be made; send() then fails with it
    std::optional<std::chrono::milliseconds> deadline; // the whole exchange; none: the default
    Diagnostics diagnostics;
    // Off: send() hands the body back unparsed (Reply::json stays empty, `parsed` false), for
    // a caller that reads a large reply away from the user-interface thread.
    bool parseReply = true;
};

// The vault record body: "category" is the saving word ("email", "phone_number",
// "website", "pc_pin"); values are sent as given (the caller trims).
struct RecordFields
{
    QString category;
    QString title;
    std::optional<QString> phonePincode; // phone records only
};

// The credential body. The password is given in plain text and sent as base64; the
// other values are sent as given (the caller trims them).
struct CredentialFields
{
    QString vaultId;
    QString name;
    QString phoneNumber;
    QString email;
    QString password;
    std::optional<QDate> expirationDate;
};

Request checkVersion(const QString& version = QString::fromLatin1(appVersion));
// Fails before sending when the device identifier is missing.
Request validateOtpCode(const QString& accountKey, const std::optional<QString>& deviceId,
                        const QString& otpCode);
Request getProfile(const QString& token);
// `category` is the listing word ("email", "phone", "website", "pc_pin"); none: unfiltered.
Request listVault(const QString& token, const std::optional<QString>& category = std::nullopt);
Request addRecord(const QString& token, const RecordFields& fields);
Request editRecord(const QString& token, const QString& id, const RecordFields& fields);
Request deleteRecord(const QString& token, const QString& id);
Request listCredentials(const QString& token, const QString& vaultId);
Request addCredential(const QString& token, const CredentialFields& fields);
Request editCredential(const QString& token, const QString& id, const CredentialFields& fields);
// The record detail screen's delete; the reminders screen's is the same request with
// its own diagnostic lines.
Request deleteCredential(const QString& token, const QString& id);
Request deleteReminderCredential(const QString& token, const QString& id);
Request expiringCredentials(const QString& token);
// Ends this session on the service, so that the token is worthless even if it was copied.
Request logout(const QString& token);

// The full address of a request under the current base URL (empty while it is invalid).
QString fullUrl(const Request& request);

// ---- Encodings ---------------------------------------------------------------------

// name=value&..., URL query components over UTF-8, space as "+". A field without a value
// makes the whole body fail: `error` names it.
QByteArray formBody(const QList<QPair<QString, std::optional<QString>>>& fields,
                    QString* error = nullptr);
// One part per field, in order; non-ASCII values carry a UTF-8 text content type.
QByteArray multipartBody(const QList<QPair<QString, QString>>& fields, const QByteArray& boundary);
// A fresh random boundary for each request.
QByteArray newBoundary();

// Base64 (standard alphabet, with fill) of the UTF-8 bytes; the empty text stays empty.
QString toBase64(const QString& text);
// The reverse: standard or URL-safe alphabet, length a multiple of four, strict UTF-8.
// Text that does not decode is handed back exactly as received.
QString decodeBase64Text(const QString& received);
// YYYY-MM-DD with the year padded to four digits.
QString apiDate(const QDate& date);

// ---- Sending -----------------------------------------------------------------------

// Never throws; every failure lands in the Reply.
QCoro::Task<Reply> send(Request request);

} // namespace vault
