#include "core/vault_service.h"

#include "core/diagnostics.h"
#include "core/http_client.h"
#include "core/service_url.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>

#include <string_view>
#include <utility>

namespace vault {

namespace {

constexpr auto networkErrorPrefix = "Network error: ";
constexpr auto signInErrorPrefix = "Error: ";

// ---- Building ----------------------------------------------------------------------

using Header = QPair<QByteArray, QByteArray>;

Header formContentType()
{
    return {"content-type", "application/x-www-form-urlencoded"};
}

Header jsonContentType()
{
    return {"Content-Type", "application/json"};
}

// Adds "Authorization: Token <token>". A token that would break the header line is not
// sent at all.
void authorize(Request& request, const QString& token)
{
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            request.buildError = QStringLiteral("the session token cannot be sent in a header");
            return;
        }
    }
    request.headers.append({"Authorization", "Token " + token.toUtf8()});
}

// An id from the service goes into the path as one segment: "/", "?", "#" and the like
// are escaped so that an id can never reach another path.
QString withId(const char* path, const QString& id, Request& request)
{
    if (id.isEmpty()) request.buildError = QStringLiteral("the id is missing");
    QByteArray segment = QUrl::toPercentEncoding(id);
    if (segment == "." || segment == "..") segment.replace('.', "%2E");
    return QString::fromLatin1(path) + QString::fromLatin1(segment);
}

Request getRequest(const QString& path)
{
    Request request;
    request.method = Method::Get;
    request.path = path;
    return request;
}

Request formRequest(const QString& path,
                    const QList<QPair<QString, std::optional<QString>>>& fields)
{
    Request request;
    request.method = Method::Post;
    request.path = path;
    request.headers.append(formContentType());
    request.body = formBody(fields, &request.buildError);
    return request;
}

Request jsonRecordRequest(const QString& token, const QString& path, const RecordFields& fields)
{
    Request request;
    request.method = Method::Post;
    request.path = path;
    request.headers.append(jsonContentType());
    authorize(request, token);
    Json body = Json::object();
    body["category"] = fields.category.toStdString();
    body["title"] = fields.title.toStdString();
    if (fields.phonePincode) body["phone_pincode"] = fields.phonePincode->toStdString();
    request.body = QByteArray::fromStdString(body.dump());
    request.diagnostics.urlPrefix = QStringLiteral("REQUEST URL: ");
    request.diagnostics.statusPrefix = QStringLiteral("RESPONSE STATUS: ");
    return request;
}

Request multipartRequest(const QString& token, const QString& path,
                         const QList<QPair<QString, QString>>& fields)
{
    Request request;
    request.method = Method::Post;
    request.path = path;
    QByteArray boundary = newBoundary();
    request.body = multipartBody(fields, boundary);
    // A value that happens to hold the boundary would end its part early.
    while (request.body.count("--" + boundary) != fields.size() + 1) {
        boundary = newBoundary();
        request.body = multipartBody(fields, boundary);
    }
    request.headers.append({"content-type", "multipart/form-data; boundary=" + boundary});
    authorize(request, token);
    return request;
}

Request credentialRequest(const QString& token, const QString& path, const CredentialFields& f)
{
    QList<QPair<QString, QString>> fields = {
        {QStringLiteral("vault_id"), f.vaultId},
        {QStringLiteral("name"), f.name},
        {QStringLiteral("phone_number"), f.phoneNumber},
        {QStringLiteral("email"), f.email},
        {QStringLiteral("password"), toBase64(f.password)},
    };
    if (f.expirationDate)
        fields.append({QStringLiteral("expiration_date"), apiDate(*f.expirationDate)});
    Request request = multipartRequest(token, path, fields);

    QStringList shown;
    for (const auto& [name, value] : fields)
        if (name != QLatin1String("password")) shown.append(name + QStringLiteral(": ") + value);
    request.diagnostics.urlPrefix = QStringLiteral("CREDENTIAL REQUEST URL: ");
    request.diagnostics.linesBefore.append(QStringLiteral("CREDENTIAL FIELDS: {") +
                                           shown.join(QStringLiteral(", ")) + QLatin1Char('}'));
    request.diagnostics.statusPrefix = QStringLiteral("CREDENTIAL STATUS: ");
    return request;
}

QByteArray formComponent(const QString& text)
{
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

// ---- Sending -----------------------------------------------------------------------

QString bodySummary(const Reply& reply)
{
    if (reply.body.isEmpty()) return QStringLiteral("empty");
    const bool object = reply.json && reply.json->is_object();
    return QStringLiteral("%1 bytes, %2")
        .arg(reply.body.size())
        .arg(object ? QStringLiteral("a JSON object") : QStringLiteral("not a JSON object"));
}

// ---- Reading -----------------------------------------------------------------------

struct ContentType
{
    QByteArray mediaType;
    std::optional<QByteArray> charset;
};

ContentType parseContentType(const QByteArray& header)
{
    ContentType result;
    const QList<QByteArray> parts = header.split(';');
    result.mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype eq = parameter.indexOf('=');
        if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = parameter.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        result.charset = value;
    }
    return result;
}

bool isUtf8Name(const QByteArray& charset)
{
    const QByteArray name = charset.toLower();
    return name == "utf-8" || name == "utf8";
}

// Whether `bytes` are well-formed UTF-8 (only asked once a parse has failed, for its reason).
bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // decoded only when taken as a QString
    return !decoder.hasError();
}

// The body as UTF-8 JSON text, or why it cannot be read as such. UTF-8 bodies are handed
// on as they are: the JSON parser checks their encoding itself, and a large list is not
// copied twice more on the way.
// `asReceived` tells which.
std::optional<QByteArray> jsonText(const QByteArray& contentType, const QByteArray& body,
                                   bool* asReceived, QString* error)
{
    *asReceived = false;
    const ContentType type = parseContentType(contentType);
    if (!type.charset && type.mediaType != "application/json")
        return QString::fromLatin1(body).toUtf8();
    const QByteArray charset = type.charset.value_or("utf-8");
    if (isUtf8Name(charset)) {
        *asReceived = true;
        return body;
    }
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        *error = QStringLiteral("the reply uses the unknown charset \"%1\"")
                     .arg(QString::fromLatin1(charset));
        return std::nullopt;
    }
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        *error = QStringLiteral("the reply is not valid %1 text").arg(QString::fromLatin1(charset));
        return std::nullopt;
    }
    return text.toUtf8();
}

// Whether brackets open deeper than `limit` anywhere in `text`. Strings are skipped the way
// the JSON parser reads them, so for any text it accepts this is its exact nesting depth.
bool nestedDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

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

// ---- Builders ----------------------------------------------------------------------

Request checkVersion(const QString& version)
{
    Request request =
        formRequest(QStringLiteral("/api/check-version"), {{QStringLiteral("version"), version}});
    request.deadline = versionCheckDeadline;
    return request;
}

Request validateOtpCode(const QString& accountKey, const std::optional<QString>& deviceId,
                        const QString& otpCode)
{
    return formRequest(QStringLiteral("/api/validate-otp-code"),
                       {{QStringLiteral("account_key"), accountKey},
                        {QStringLiteral("device_id"), deviceId},
                        {QStringLiteral("otp_code"), otpCode}});
}

Request getProfile(const QString& token)
{
    Request request = getRequest(QStringLiteral("/api/get-profile"));
    authorize(request, token);
    return request;
}

Request listVault(const QString& token, const std::optional<QString>& category)
{
    Request request = getRequest(QStringLiteral("/api/vault/list/"));
    if (category && !category->isEmpty())
        request.query.append({QStringLiteral("category"), *category});
    request.headers.append(jsonContentType());
    authorize(request, token);
    return request;
}

Request addRecord(const QString& token, const RecordFields& fields)
{
    return jsonRecordRequest(token, QStringLiteral("/api/vault/add/"), fields);
}

Request editRecord(const QString& token, const QString& id, const RecordFields& fields)
{
    Request request = jsonRecordRequest(token, QString(), fields);
    request.path = withId("/api/vault/edit/", id, request);
    return request;
}

Request deleteRecord(const QString& token, const QString& id)
{
    Request request;
    request.path = withId("/api/vault/delete/", id, request);
    request.headers.append(jsonContentType());
    authorize(request, token);
    return request;
}

Request listCredentials(const QString& token, const QString& vaultId)
{
    return multipartRequest(token, QStringLiteral("/api/credential/list/"),
                            {{QStringLiteral("vault_id"), vaultId}});
}

Request addCredential(const QString& token, const CredentialFields& fields)
{
    return credentialRequest(token, QStringLiteral("/api/credential/add/"), fields);
}

Request editCredential(const QString& token, const QString& id, const CredentialFields& fields)
{
    Request request = credentialRequest(token, QString(), fields);
    request.path = withId("/api/credential/edit/", id, request);
    return request;
}

Request deleteCredential(const QString& token, const QString& id)
{
    Request request;
    request.path = withId("/api/credential/delete/", id, request);
    authorize(request, token);
    return request;
}

Request deleteReminderCredential(const QString& token, const QString& id)
{
    Request request = deleteCredential(token, id);
    request.diagnostics.urlPrefix = QStringLiteral("DELETE CREDENTIAL URL: ");
    request.diagnostics.statusPrefix = QStringLiteral("DELETE CREDENTIAL STATUS: ");
    // The body itself can carry secrets; only its size and kind are written.
    request.diagnostics.bodySummaryPrefix = QStringLiteral("DELETE CREDENTIAL BODY: ");
    return request;
}

Request expiringCredentials(const QString& token)
{
    Request request = getRequest(QStringLiteral("/api/expiring-credentials"));
    authorize(request, token);
    request.diagnostics.urlPrefix = QStringLiteral("EXPIRING CREDENTIALS URL: ");
    request.diagnostics.statusPrefix = QStringLiteral("EXPIRING CREDENTIALS STATUS: ");
    return request;
}

Request logout(const QString& token)
{
    Request request;
    request.method = Method::Post;
    request.path = QStringLiteral("/api/logout");
    authorize(request, token);
    request.deadline = logoutDeadline;
    return request;
}

QString fullUrl(const Request& request)
{
    const ServiceUrl base = currentServiceUrl();
    if (!base.valid()) return QString();
    QString url = base.url + request.path;
    QStringList query;
    for (const auto& [name, value] : request.query)
        query.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                         QUrl::toPercentEncoding(value)));
    if (!query.isEmpty()) url += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return url;
}

// ---- Encodings ---------------------------------------------------------------------

QByteArray formBody(const QList<QPair<QString, std::optional<QString>>>& fields, QString* error)
{
    QList<QByteArray> pairs;
    for (const auto& [name, value] : fields) {
        if (!value) {
            if (error) *error = QStringLiteral("the form field \"%1\" has no value").arg(name);
            return QByteArray();
        }
        pairs.append(formComponent(name) + '=' + formComponent(*value));
    }
    return pairs.join('&');
}

QByteArray multipartBody(const QList<QPair<QString, QString>>& fields, const QByteArray& boundary)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        const QByteArray bytes = value.toUtf8();
        // Field names are ours; escaping keeps a quote or line break from breaking the header.
        const QByteArray quotedName =
            name.toUtf8().replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        body += "--" + boundary + "\r\n";
        body += "content-disposition: form-data; name=\"" + quotedName + "\"\r\n";
        const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii)
            body += "content-type: text/plain; charset=utf-8\r\n"
                    "content-transfer-encoding: binary\r\n";
        body += "\r\n" + bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

QByteArray newBoundary()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return "vault-boundary-" +
           QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

QString toBase64(const QString& text)
{
    if (text.isEmpty()) return QString();
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString decodeBase64Text(const QString& received)
{
    if (received.isEmpty() || received.size() % 4 != 0) return received;
    QByteArray bytes;
    quint32 bits = 0;
    int bitCount = 0;
    int fill = 0;
    for (const QChar qc : received) {
        const char16_t c = qc.unicode();
        int value = -1;
        if (c >= u'A' && c <= u'Z')
            value = c - u'A';
        else if (c >= u'a' && c <= u'z')
            value = c - u'a' + 26;
        else if (c >= u'0' && c <= u'9')
            value = c - u'0' + 52;
        else if (c == u'+' || c == u'-')
            value = 62;
        else if (c == u'/' || c == u'_')
            value = 63;
        else if (c == u'=') {
            ++fill;
            continue;
        }
        if (value < 0 || fill > 0) return received; // a foreign character, or data after fill
        bits = (bits << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((bits >> bitCount) & 0xff));
        }
    }
    if (fill > 2) return received;
    // A leading U+FEFF is part of the text (a password may start with it), not a mark to drop.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? received : text;
}

QString apiDate(const QDate& date)
{
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

// ---- Replies -----------------------------------------------------------------------

Reply makeReply(int status, const QByteArray& contentType, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    bool asReceived = false;
    const std::optional<QByteArray> text =
        jsonText(contentType, body, &asReceived, &reply.parseError);
    if (!text) return reply;
    const std::string_view view(text->constData(), std::size_t(text->size()));
    if (nestedDeeperThan(view, maxReplyDepth)) {
        reply.parseError =
            QStringLiteral("the reply is nested deeper than %1 levels").arg(maxReplyDepth);
        return reply;
    }
    // Every failure of the parser ends here; its own messages quote the body, so only the
    // position is kept.
    try {
        reply.json = Json::parse(view.begin(), view.end());
    } catch (const Json::parse_error& e) {
        reply.parseError =
            asReceived && !isValidUtf8(body)
                ? QStringLiteral("the reply is not valid utf-8 text")
                : QStringLiteral("the reply is not valid JSON (at byte %1)").arg(e.byte);
    } catch (const Json::out_of_range&) {
        reply.parseError = QStringLiteral("the reply is not valid JSON (a number is out of range)");
    } catch (const std::exception&) {
        reply.parseError = QStringLiteral("the reply is not valid JSON");
    }
    return reply;
}

Reply unparsedReply(int status, const QByteArray& contentType, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    reply.parsed = false;
    return reply;
}

bool readsAsUtf8(const QByteArray& contentType)
{
    const ContentType type = parseContentType(contentType);
    if (!type.charset) return type.mediaType == "application/json";
    return isUtf8Name(*type.charset);
}

Reply failedReply(const QString& error)
{
    Reply reply;
    reply.error = error;
    return reply;
}

namespace {
std::chrono::milliseconds currentRequestDeadline = defaultRequestDeadline;
} // namespace

void setRequestDeadline(std::chrono::milliseconds deadline)
{
    currentRequestDeadline = deadline.count() > 0 ? deadline : defaultRequestDeadline;
}

std::chrono::milliseconds requestDeadline()
{
    return currentRequestDeadline;
}

QCoro::Task<Reply> send(Request request)
{
    if (!request.buildError.isEmpty()) co_return failedReply(request.buildError);
    const ServiceUrl base = currentServiceUrl();
    if (!base.valid()) co_return failedReply(base.error);

    const QString url = fullUrl(request);
    // The transport makes exactly one attempt on a connection of its own and closes it
    // once the reply is read; it follows no redirect (that would carry the token past the
    // base URL's checks) and keeps no cookies or cache.
    http::Request httpRequest;
    httpRequest.method = request.method == Method::Get ? "GET" : "POST";
    httpRequest.url = QUrl(url, QUrl::StrictMode);
    httpRequest.headers = request.headers;
    httpRequest.headers.append(http::Headers::value_type("Accept", "application/json"));
    httpRequest.headers.append(
        http::Headers::value_type("User-Agent", QByteArray("vault-client/") + appVersion));
    httpRequest.body = request.body;
    httpRequest.deadline = request.deadline.value_or(currentRequestDeadline);

    const Diagnostics& diagnostics = request.diagnostics;
    if (!diagnostics.urlPrefix.isEmpty()) diag::line(diagnostics.urlPrefix + url);
    for (const QString& line : diagnostics.linesBefore)
        diag::line(line);

    // A named task: g++ 12 can mishandle temporaries inside a co_await expression.
    QCoro::Task<http::Response> exchange = http::exchange(std::move(httpRequest));
    http::Response response = co_await exchange;
    // Moved, not copied, all the way to the caller: a large list exists once.
    Reply reply = !response.ok() ? failedReply(response.error)
                  : request.parseReply
                      ? makeReply(response.status, response.header("Content-Type"),
                                  std::exchange(response.body, {}))
                      : unparsedReply(response.status, response.header("Content-Type"),
                                      std::exchange(response.body, {}));

    if (reply.arrived()) {
        if (!diagnostics.statusPrefix.isEmpty())
            diag::line(diagnostics.statusPrefix + QString::number(reply.status));
        if (!diagnostics.bodySummaryPrefix.isEmpty())
            diag::line(diagnostics.bodySummaryPrefix + bodySummary(reply));
    }
    co_return reply;
}

// ---- Reading JSON ------------------------------------------------------------------

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<QString> textForm(const Json* value)
{
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ---- Judges ------------------------------------------------------------------------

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
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200) return statusVerdict("Server error: ", reply.status);
    QString why;
    if (!objectBody(reply, &why)) return networkFailure(why);
    Json& body = *reply.json;
    Json* data = ownMember(body, "data");
    if (flagIs(body, "success", Text1) && data) {
        Verdict v = verdict(Outcome::Success, QString());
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
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200) return statusVerdict("Server error: ", reply.status);
    QString why;
    const Json* body = objectBody(reply, &why);
    if (!body) return networkFailure(why);
    const bool accepted = flagIs(*body, "success", Text1) || flagIs(*body, "status", True);
    return flaggedVerdict(*body, accepted, QStringLiteral("Record deleted successfully"),
                          QStringLiteral("Failed to delete record"));
}

Verdict judgeCredentialList(Reply reply)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200) return statusVerdict("Server Error: ", reply.status);
    QString why;
    if (!objectBody(reply, &why)) return networkFailure(why);
    // No flag is read: the list lies under the first of these keys that holds a value.
    for (const char* key : {"data", "credentials", "results"}) {
        if (Json* list = ownMember(*reply.json, key)) {
            Verdict v = verdict(Outcome::Success, QString());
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
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200 && reply.status != 201)
        return statusVerdict("Server Error: ", reply.status);
    QString why;
    const Json* body = objectBody(reply, &why);
    if (!body) return networkFailure(why);
    const bool accepted =
        flagIs(*body, "success", Text1 | Number1) || flagIs(*body, "status", True);
    Verdict v = flaggedVerdict(*body, accepted,
                               editedId ? QStringLiteral("Credential updated")
                                        : QStringLiteral("Credential added"),
                               QStringLiteral("Failed to save credential"));
    if (v.outcome == Outcome::Success)
        v.id = editedId ? editedId : textForm(member(*body, "credential_id"));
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
    if (flagIs(*reply.json, "success", Text1 | Number1) || flagIs(*reply.json, "status", True))
        return deleted;
    return verdict(Outcome::Refused, QStringLiteral("Failed to delete credential"));
}

Verdict judgeDeleteReminder(const Reply& reply)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200) return statusVerdict("Server Error: ", reply.status);
    QString why;
    const Json* body = objectBody(reply, &why);
    if (!body) return networkFailure(why);
    const bool accepted =
        flagIs(*body, "success", Text1 | Number1) || flagIs(*body, "status", True);
    return flaggedVerdict(*body, accepted, QStringLiteral("Reminder deleted successfully"),
                          QStringLiteral("Failed to delete reminder"));
}

Verdict judgeExpiringCredentials(Reply reply)
{
    if (!reply.arrived()) return networkFailure(reply.error);
    if (reply.status != 200) return statusVerdict("Server Error: ", reply.status);
    QString why;
    if (!objectBody(reply, &why)) return networkFailure(why);
    Json& body = *reply.json;
    const bool accepted = flagIs(body, "success", Text1 | Number1) || flagIs(body, "status", True);
    // "message" is read only on refusal: a success shows none, whatever it holds.
    if (!accepted)
        return flaggedVerdict(body, false, QString(), QStringLiteral("Failed to load reminders"));
    Verdict v = verdict(Outcome::Success, QString());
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
