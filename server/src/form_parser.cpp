/*
 * Turns request bodies into checked text: URL-encoded and multipart forms become FormFields, and a
 * JSON object becomes a RecordBody. Each parser returns either a value or a message, and stops at
 * the first problem, so a partly read form is never returned. For multipart, multipartBoundary()
 * first takes the boundary from the content type, and parseMultipartForm() then needs it to cut
 * the body. Both form parsers apply the same limits on field size and count, require UTF-8 and
 * refuse repeated names through FormFields::add().
 */
#include "form_parser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>
#include <QStringList>

namespace vaultd {

// On a repeated name the first value stays and false is returned, which the parsers turn into an
// error instead of choosing between the two.
bool FormFields::add(const QString& name, const QString& value)
{
    if (contains(name)) return false;
    m_fields.append({name, value});
    return true;
}

// An empty value and an absent field differ: the first gives an empty string, the second nullopt.
std::optional<QString> FormFields::value(const QString& name) const
{
    for (const auto& [key, value] : m_fields) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // A leading U+FEFF belongs to the value, as sent; dropping it would store another text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy object, and converting it to QString does the work. With `auto`
    // here, hasError() would be asked before anything was decoded. Being stateless, the decoder
    // counts a sequence cut off at the end as an error instead of waiting for more bytes.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

static FormParseResult failure(const QString& message)
{
    return {std::nullopt, message};
}

// Returns -1 for a character that is not a hex digit, so callers must test the sign before
// combining digits.
static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works on bytes, since one UTF-8 character may span several escapes; the text is decoded only
// afterwards. "%41" gives 4 * 16 + 1 = 65, the letter A, and '+' gives a space.
static std::optional<QByteArray> percentDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: in "%4" at index 0, 0 + 2 reaches the size 2,
            // so it is refused before text[i + 2] is read.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

static std::optional<QString> checkedField(const QByteArray& bytes)
{
    if (bytes.size() > kMaxFieldBytes) return std::nullopt;
    return decodeUtf8(bytes);
}

FormParseResult parseUrlEncodedForm(const QByteArray& body)
{
    FormFields fields;
    // An empty body is a valid form without fields. It needs its own case because split() would
    // return one empty piece, which the loop rejects.
    if (body.isEmpty()) return {fields, {}};
    const QList<QByteArray> pairs = body.split('&');
    if (pairs.size() > kMaxFieldCount)
        return failure(QStringLiteral("The form has too many fields."));
    for (const QByteArray& pair : pairs) {
        // The first '=' separates, so "a=b=c" has the value "b=c". A missing '=' or an empty name
        // is refused, which also covers the empty piece after a trailing '&'.
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            return failure(QStringLiteral("The form is malformed: every field needs a name and "
                                          "a value."));
        // Splitting comes before decoding, so an escaped separator stays data: "a%3Db=1" is a
        // field named "a=b".
        const auto rawName = percentDecode(QByteArrayView(pair).first(eq));
        const auto rawValue = percentDecode(QByteArrayView(pair).sliced(eq + 1));
        if (!rawName || !rawValue)
            return failure(QStringLiteral("The form is malformed: invalid percent escape."));
        // Sizes count after decoding, so "%41" is one byte. Testing them here leaves invalid UTF-8
        // as the only reason for checkedField() to fail below, which keeps the messages apart.
        if (rawName->size() > kMaxFieldBytes || rawValue->size() > kMaxFieldBytes)
            return failure(QStringLiteral("A form field is longer than 4 KiB."));
        const auto name = checkedField(*rawName);
        const auto value = checkedField(*rawValue);
        if (!name || !value)
            return failure(QStringLiteral("The form is malformed: fields must be UTF-8 text."));
        if (!fields.add(*name, *value))
            return failure(QStringLiteral("The form field \"%1\" is given twice.").arg(*name));
    }
    return {fields, {}};
}

// Splits "a; b=c; d=\"e;f\"" into its parameters, honouring quoted strings.
static QList<QPair<QByteArray, QByteArray>> headerParameters(QByteArrayView value, bool* ok)
{
    QList<QPair<QByteArray, QByteArray>> out;
    *ok = true;
    // The text before the first ';' is the main value, left to mediaType(). Without a ';' there
    // are no parameters, and that is not an error.
    qsizetype i = value.indexOf(';');
    if (i < 0) return out;
    ++i;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        const qsizetype eq = value.indexOf('=', i);
        if (eq < 0) {
            *ok = false;
            return out;
        }
        const QByteArray name = value.sliced(i, eq - i).trimmed().toByteArray().toLower();
        i = eq + 1;
        QByteArray param;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                const char c = value[i++];
                // A backslash makes the next character literal, so \" does not end the string. A
                // backslash as the very last character is kept as it is, and the missing closing
                // quote then fails the header.
                if (c == '\\' && i < value.size()) {
                    param += value[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    param += c;
                }
            }
            if (!closed) {
                *ok = false;
                return out;
            }
            // Only blanks may stand between a closing quote and the next ';', so name="a"b is
            // malformed and not read as "a".
            while (i < value.size() && value[i] != ';') {
                if (value[i] != ' ' && value[i] != '\t') {
                    *ok = false;
                    return out;
                }
                ++i;
            }
        } else {
            const qsizetype semi = value.indexOf(';', i);
            const qsizetype stop = semi < 0 ? value.size() : semi;
            param = value.sliced(i, stop - i).trimmed().toByteArray();
            i = stop;
        }
        if (name.isEmpty()) {
            *ok = false;
            return out;
        }
        out.append({name, param});
        // Steps over the separator, so a single trailing ';' ends the loop without error. Blanks
        // after it would start another round, which fails for want of an '='.
        if (i < value.size() && value[i] == ';') ++i;
    }
    return out;
}

static QByteArray mediaType(QByteArrayView value)
{
    const qsizetype semi = value.indexOf(';');
    return (semi < 0 ? value : value.first(semi)).trimmed().toByteArray().toLower();
}

// Gives nullopt for another media type, malformed parameters, or a missing or unusable boundary
// alike. The first boundary parameter decides, and its letter case is kept because the body is
// matched byte for byte.
std::optional<QByteArray> multipartBoundary(const QByteArray& contentType)
{
    if (mediaType(contentType) != "multipart/form-data") return std::nullopt;
    bool ok = false;
    const auto params = headerParameters(contentType, &ok);
    if (!ok) return std::nullopt;
    for (const auto& [name, value] : params) {
        if (name == "boundary") {
            // RFC 2046: 1 to 70 characters.
            if (value.isEmpty() || value.size() > 70 || value.contains('\r') ||
                value.contains('\n'))
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

FormParseResult parseMultipartForm(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray dashBoundary = "--" + boundary;
    // The CRLF before a boundary belongs to the delimiter, not to the field, so a value ends
    // exactly where the delimiter starts. Only a boundary at the very start of the body lacks that
    // CRLF.
    const QByteArray delimiter = "\r\n" + dashBoundary;
    FormFields fields;

    // The first boundary may follow a preamble, which is ignored.
    qsizetype pos;
    if (body.startsWith(dashBoundary)) {
        pos = dashBoundary.size();
    } else {
        const qsizetype first = body.indexOf(delimiter);
        if (first < 0) return failure(QStringLiteral("The multipart body has no boundary."));
        pos = first + delimiter.size();
    }

    // At the top of each round `pos` is just past a boundary. What follows is either "--", which
    // ends the form, or optional blanks and a CRLF, which open another part.
    for (;;) {
        if (body.mid(pos, 2) == "--") break; // closing boundary; any epilogue is ignored
        // Transport padding after a boundary is allowed before its CRLF.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.mid(pos, 2) != "\r\n")
            return failure(QStringLiteral("The multipart body is malformed after a boundary."));
        pos += 2;

        // Both searches start at the same place, so headEnd may lie in a later part; the
        // comparison with partEnd catches that. An empty value is allowed: its delimiter starts
        // right at headEnd + 4.
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype partEnd = body.indexOf(delimiter, pos);
        if (partEnd < 0) return failure(QStringLiteral("The multipart body is not closed."));
        // The blank line that ends the headers must come before the delimiter, whole.
        if (headEnd < 0 || headEnd + 4 > partEnd)
            return failure(QStringLiteral("A multipart part has no header block."));

        std::optional<QString> name;
        const QList<QByteArray> headerLines = body.mid(pos, headEnd - pos).split('\n');
        // Splitting at '\n' and then dropping '\r' accepts header lines that end in a bare LF as
        // well. Headers other than the three handled below are ignored, but they still need a name
        // and a colon.
        for (QByteArray line : headerLines) {
            if (line.endsWith('\r')) line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return failure(QStringLiteral("A multipart part has a malformed header."));
            const QByteArray headerName = line.left(colon).trimmed().toLower();
            const QByteArray headerValue = line.mid(colon + 1).trimmed();
            if (headerName == "content-disposition") {
                if (mediaType(headerValue) != "form-data")
                    return failure(QStringLiteral("A multipart part is not form data."));
                bool ok = false;
                // headerParameters() has set `ok` before the first round, and on an error it
                // returns what it had read so far. A filename found there is therefore reported
                // ahead of the malformed header.
                for (const auto& [param, value] : headerParameters(headerValue, &ok)) {
                    if (param == "name")
                        name = decodeUtf8(value);
                    else if (param == "filename" || param == "filename*")
                        return failure(QStringLiteral("File uploads are not accepted."));
                }
                if (!ok) return failure(QStringLiteral("A multipart part has a malformed header."));
            } else if (headerName == "content-type") {
                const QByteArray type = mediaType(headerValue);
                if (type != "text/plain")
                    return failure(QStringLiteral("Multipart fields must be plain text."));
                bool ok = false;
                for (const auto& [param, value] : headerParameters(headerValue, &ok)) {
                    if (param == "charset" && value.toLower() != "utf-8" &&
                        value.toLower() != "us-ascii")
                        return failure(QStringLiteral("Multipart fields must be UTF-8 text."));
                }
                if (!ok) return failure(QStringLiteral("A multipart part has a malformed header."));
            } else if (headerName == "content-transfer-encoding") {
                // These three encodings leave the bytes as they are, so the value can be cut
                // straight from the body. Base64 or quoted-printable would need a decoding step
                // that is not done here.
                const QByteArray enc = headerValue.toLower();
                if (enc != "binary" && enc != "8bit" && enc != "7bit")
                    return failure(QStringLiteral("Unsupported multipart transfer encoding."));
            }
        }
        // Also reached when the name was present but not UTF-8, since decodeUtf8() then left
        // `name` without a value.
        if (!name || name->isEmpty())
            return failure(QStringLiteral("A multipart part has no field name."));
        if (name->toUtf8().size() > kMaxFieldBytes)
            return failure(QStringLiteral("A multipart field name is longer than 4 KiB."));

        // With headEnd at 50 and partEnd at 57, the value starts at 54 and is 57 - 50 - 4 = 3
        // bytes long.
        const QByteArray raw = body.mid(headEnd + 4, partEnd - headEnd - 4);
        if (raw.size() > kMaxFieldBytes)
            return failure(QStringLiteral("The field \"%1\" is longer than 4 KiB.").arg(*name));
        const auto value = decodeUtf8(raw);
        if (!value)
            return failure(QStringLiteral("The field \"%1\" is not UTF-8 text.").arg(*name));
        if (fields.size() >= kMaxFieldCount)
            return failure(QStringLiteral("The form has too many fields."));
        if (!fields.add(*name, *value))
            return failure(QStringLiteral("The form field \"%1\" is given twice.").arg(*name));
        // Moves past the delimiter that closed this part, so it also serves as the opening
        // boundary of the next one.
        pos = partEnd + delimiter.size();
    }
    return {fields, {}};
}

// A JSON text member: absent gives nothing, anything else than text (or null when allowed)
// is an error.
struct JsonText
{
    bool ok = true;
    std::optional<QString> value;
};

// An absent member leaves `ok` true with no value, so a caller that requires the member must check
// `value` itself. The limit is applied to the UTF-8 size, not to the count of UTF-16 units.
static JsonText jsonText(const QJsonObject& object, const QString& key, bool nullAllowed,
                         QString* error)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || (nullAllowed && v.isNull())) return {};
    if (!v.isString()) {
        *error = QStringLiteral("\"%1\" must be text.").arg(key);
        return {false, {}};
    }
    if (v.toString().toUtf8().size() > kMaxFieldBytes) {
        *error = QStringLiteral("\"%1\" is longer than 4 KiB.").arg(key);
        return {false, {}};
    }
    return {true, v.toString()};
}

RecordBodyResult parseRecordBody(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return {std::nullopt, QStringLiteral("The body must be one JSON object.")};
    const QJsonObject object = doc.object();

    QString error;
    const JsonText category = jsonText(object, QStringLiteral("category"), false, &error);
    // Once a member fails, the later ones are marked failed without being read, so `error` keeps
    // the message of the first.
    const JsonText title = category.ok ? jsonText(object, QStringLiteral("title"), false, &error)
                                       : JsonText{false, {}};
    const JsonText pincode = title.ok
                                 ? jsonText(object, QStringLiteral("phone_pincode"), true, &error)
                                 : JsonText{false, {}};
    if (!category.ok || !title.ok || !pincode.ok) return {std::nullopt, error};
    static const QStringList categories = {QStringLiteral("email"), QStringLiteral("phone_number"),
                                           QStringLiteral("website"), QStringLiteral("pc_pin")};
    // The match is exact and case-sensitive: "Email" is refused, as is an absent category.
    if (!category.value || !categories.contains(*category.value))
        return {std::nullopt, QStringLiteral("\"category\" must be email, phone_number, website "
                                             "or pc_pin.")};
    if (!title.value || title.value->trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("\"title\" is required.")};
    // Trimming served only to refuse a blank title; the title is passed on with its spaces. A null
    // or absent phone_pincode both arrive as nullopt.
    return {RecordBody{*category.value, *title.value, pincode.value}, {}};
}

} // namespace vaultd
