// Making and reading replies: the body decoded by the charset its content type names, parsed
// as JSON under the nesting limit, and every failure worded without quoting the body.

#include "core/vault_reply.h"

#include <QList>
#include <QStringDecoder>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace vault {

namespace {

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

} // namespace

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

} // namespace vault
