// The requests: one builder per endpoint, the body encodings they use, and send(), which
// makes the exchange and hands the reply to vault_reply.cpp to decode.

#include "core/vault_service.h"

#include "base/diagnostics.h"
#include "core/http_client.h"
#include "core/service_url.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace vault {

namespace {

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
    // Control characters, CR and LF among them, fall in this range, and a line break would begin a
    // header of its own. The early return leaves the request without an Authorization header;
    // buildError then makes send() fail before it contacts the service.
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            request.buildError = QStringLiteral("the session token cannot be sent in a header");
            return;
        }
    }
    request.headers.append({"Authorization", "Token " + token.toUtf8()});
}

// `request` sent to `path` followed by the id of the record it changes or deletes. An id
// from the service goes into the path as one segment: "/", "?", "#" and the like are
// escaped so that an id can never reach another path.
Request atId(Request request, const char* path, const QString& id)
{
    // The path is still built for an empty id; it is buildError that stops the request, because
    // send() tests it first. It replaces an error authorize() may already have set.
    if (id.isEmpty()) request.buildError = QStringLiteral("the id is missing");
    QByteArray segment = QUrl::toPercentEncoding(id);
    // toPercentEncoding leaves dots as they are, so an id of "." or ".." would stand in the path
    // as a dot segment. Here ".." becomes "%2E%2E", while a dot inside a longer id such as "a.b"
    // stays.
    if (segment == "." || segment == "..") segment.replace('.', "%2E");
    request.path = QString::fromLatin1(path) + QString::fromLatin1(segment);
    return request;
}

// `request` with the session token, after `contentType` when given (some endpoints ask for
// one even when nothing is sent).
Request withToken(Request request, const QString& token,
                  const std::optional<Header>& contentType = std::nullopt)
{
    if (contentType) request.headers.append(*contentType);
    authorize(request, token);
    return request;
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
    // formBody() writes its error straight into buildError, so a field without a value yields a
    // request with an empty body that send() refuses.
    request.body = formBody(fields, &request.buildError);
    return request;
}

// The path is only stored, nothing is derived from it, so editRecord() can pass an empty one and
// let atId() fill it in afterwards.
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
    // Without a value the key is left out, not sent as null; a value that is present but empty
    // still goes out as "".
    if (fields.phonePincode) body["phone_pincode"] = fields.phonePincode->toStdString();
    request.body = QByteArray::fromStdString(body.dump());
    request.diagnostics.urlPrefix = QStringLiteral("REQUEST URL: ");
    request.diagnostics.statusPrefix = QStringLiteral("RESPONSE STATUS: ");
    return request;
}

// The content-type header names the boundary, so it is added only once the loop has settled on
// one. A usable body holds "--boundary" once per field and once in the closing line: one field
// gives 2, five give 6. Any other count means a field contains it, and the boundary and body are
// both made again.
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
    // A credential without an expiration date sends no such field at all, so the body has five
    // parts or six.
    if (f.expirationDate)
        fields.append({QStringLiteral("expiration_date"), apiDate(*f.expirationDate)});
    Request request = multipartRequest(token, path, fields);

    QStringList shown;
    // The password is kept out by its field name alone. Any other field added to the list above is
    // written to the diagnostic line unless it is excluded here too.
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
    // A real "+" is already "%2B" and a real "%" is "%25" by the time spaces are replaced, so the
    // swap cannot confuse them: "a b+c" becomes "a+b%2Bc".
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

// ---- Sending -----------------------------------------------------------------------

QString bodySummary(const Reply& reply)
{
    if (reply.body.isEmpty()) return QStringLiteral("empty");
    // json is empty for a reply that was not parsed, so with parseReply off even a JSON object is
    // summed up as "not a JSON object".
    const bool object = reply.json && reply.json->is_object();
    return QStringLiteral("%1 bytes, %2")
        .arg(reply.body.size())
        .arg(object ? QStringLiteral("a JSON object") : QStringLiteral("not a JSON object"));
}

} // namespace

// ---- Builders ----------------------------------------------------------------------

Request checkVersion(const QString& version)
{
    Request request =
        formRequest(QStringLiteral("/api/check-version"), {{QStringLiteral("version"), version}});
    // Set on the request itself, this wins over the shared deadline in send(), so
    // setRequestDeadline() does not affect the version check.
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
    return withToken(getRequest(QStringLiteral("/api/get-profile")), token);
}

Request listVault(const QString& token, const std::optional<QString>& category)
{
    Request request = getRequest(QStringLiteral("/api/vault/list/"));
    // An empty category counts as none: the query stays empty and fullUrl() adds no "?".
    if (category && !category->isEmpty())
        request.query.append({QStringLiteral("category"), *category});
    return withToken(std::move(request), token, jsonContentType());
}

Request addRecord(const QString& token, const RecordFields& fields)
{
    return jsonRecordRequest(token, QStringLiteral("/api/vault/add/"), fields);
}

Request editRecord(const QString& token, const QString& id, const RecordFields& fields)
{
    return atId(jsonRecordRequest(token, QString(), fields), "/api/vault/edit/", id);
}

Request deleteRecord(const QString& token, const QString& id)
{
    // A default Request has Method::Get, so this goes out as a GET with an empty body, and the id
    // in the path names the record.
    return withToken(atId(Request(), "/api/vault/delete/", id), token, jsonContentType());
}

Request listCredentials(const QString& token, const QString& vaultId)
{
    // The id travels as a form field, not in the path, so atId() and its check for an empty id
    // play no part here.
    return multipartRequest(token, QStringLiteral("/api/credential/list/"),
                            {{QStringLiteral("vault_id"), vaultId}});
}

Request addCredential(const QString& token, const CredentialFields& fields)
{
    return credentialRequest(token, QStringLiteral("/api/credential/add/"), fields);
}

Request editCredential(const QString& token, const QString& id, const CredentialFields& fields)
{
    return atId(credentialRequest(token, QString(), fields), "/api/credential/edit/", id);
}

Request deleteCredential(const QString& token, const QString& id)
{
    return withToken(atId(Request(), "/api/credential/delete/", id), token);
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
    Request request = withToken(getRequest(QStringLiteral("/api/expiring-credentials")), token);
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

// The path is appended as it stands, so builders must hand it over encoded; only query names and
// values are escaped here. Spaces become "%20", unlike the "+" of formComponent(). A category of
// "email" gives "/api/vault/list/?category=email" after the base URL.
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
        // Missing and empty differ: an empty text is sent as "name=", while a missing value drops
        // the pairs already built. The error is left untouched on success, so the caller must
        // start with an empty one.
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
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // pass for ASCII. An empty value counts as ASCII and gets no extra headers.
        const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii)
            body += "content-type: text/plain; charset=utf-8\r\n"
                    "content-transfer-encoding: binary\r\n";
        // The first CRLF makes the blank line that ends the part's headers. The last one belongs
        // to the next delimiter, not to the value, so values keep their own trailing line breaks.
        body += "\r\n" + bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

QByteArray newBoundary()
{
    // Four 32-bit words from the system generator make 16 bytes, or 32 hex digits. With the
    // 15-character prefix the boundary has 47 characters, within the 70 that multipart allows, and
    // none of them needs quoting in the header.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return "vault-boundary-" +
           QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

QString toBase64(const QString& text)
{
    if (text.isEmpty()) return QString();
    // Encoding works on UTF-8 bytes, not characters: "é" is the two bytes C3 A9 and becomes
    // "w6k=".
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
        // Each character adds six bits and a byte is taken as soon as eight are waiting. For
        // "TWE=" the values 19, 22 and 4 give 0x4D after the second character and 0x61 after the
        // third, so "Ma"; the two bits left over are dropped. Older bits shifted out of the top
        // have already been used.
        bits = (bits << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((bits >> bitCount) & 0xff));
        }
    }
    // With the length a multiple of four, at most two fill characters means the last group has at
    // least two data characters, enough for a byte. "A===" and "====" are handed back here.
    if (fill > 2) return received;
    // A leading U+FEFF is part of the text (a password may start with it), not a mark to drop.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() does its work only when its result is turned into a QString, so the text must be
    // built before hasError() is asked.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? received : text;
}

QString apiDate(const QDate& date)
{
    // 7 March 2025 gives "2025-03-07" whatever the locale. An invalid QDate has zero for all three
    // parts and would give "0000-00-00".
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

namespace {
// Shared by all requests without a deadline of their own. send() copies it into each exchange, so
// a change leaves those under way alone.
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

// The request is taken by value so that it lives in the coroutine frame: `diagnostics` below
// refers into it and is used again after the co_await.
QCoro::Task<Reply> send(Request request)
{
    if (!request.buildError.isEmpty()) co_return failedReply(request.buildError);
    // fullUrl() reports an invalid base only as an empty string, so the base is checked here first
    // to pass on its error text.
    const ServiceUrl base = currentServiceUrl();
    if (!base.valid()) co_return failedReply(base.error);

    const QString url = fullUrl(request);
    // The transport makes exactly one attempt on a connection of its own and closes it
    // once the reply is read; it follows no redirect (that would carry the token past the
    // base URL's checks) and keeps no cookies or cache.
    http::Request httpRequest;
    httpRequest.method = request.method == Method::Get ? "GET" : "POST";
    // Strict mode makes a malformed address invalid instead of quietly correcting it, so the
    // escapes put in by atId() and fullUrl() must already be right.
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

    // A failed exchange therefore leaves its URL line in the output with no status line after it.
    if (reply.arrived()) {
        if (!diagnostics.statusPrefix.isEmpty())
            diag::line(diagnostics.statusPrefix + QString::number(reply.status));
        if (!diagnostics.bodySummaryPrefix.isEmpty())
            diag::line(diagnostics.bodySummaryPrefix + bodySummary(reply));
    }
    co_return reply;
}

} // namespace vault
