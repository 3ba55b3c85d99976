#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace vaultd {

// Longest accepted field value and field name, in bytes of UTF-8.
inline constexpr qsizetype kMaxFieldBytes = 4096;
inline constexpr int kMaxFieldCount = 64;

// The fields of a form or multipart body. A field may appear once only; a repeated name
// makes the body malformed, so there is never a question of which copy counts.
class FormFields
{
public:
    bool add(const QString& name, const QString& value);
    std::optional<QString> value(const QString& name) const;
    bool contains(const QString& name) const { return value(name).has_value(); }
    qsizetype size() const { return m_fields.size(); }
    // In the order they came.
    const QList<QPair<QString, QString>>& entries() const { return m_fields; }

private:
    QList<QPair<QString, QString>> m_fields;
};

struct FormParseResult
{
    std::optional<FormFields> fields; // empty when the body is malformed
    QString error;                    // why, in words for the user
};

// application/x-www-form-urlencoded: name=value pairs joined by '&', '+' for a space,
// strict percent escapes and strict UTF-8.
FormParseResult parseUrlEncodedForm(const QByteArray& body);

// The boundary parameter of a multipart/form-data content type, or nothing when the
// content type is not multipart/form-data or names no usable boundary.
std::optional<QByteArray> multipartBoundary(const QByteArray& contentType);

// multipart/form-data (RFC 7578) of text fields only: file parts and encodings other than
// binary/8bit/7bit are refused.
FormParseResult parseMultipartForm(const QByteArray& body, const QByteArray& boundary);

// The JSON body of a record save.
struct RecordBody
{
    QString category; // "email", "phone_number", "website" or "pc_pin"
    QString title;    // not blank
    std::optional<QString> phonePincode;
};

struct RecordBodyResult
{
    std::optional<RecordBody> record; // empty when the body is refused
    QString error;                    // why, in words for the user
};

// One JSON object with "category" and "title" as text and "phone_pincode" as text or null
// (or absent), each at most 4 KiB of UTF-8; other members are ignored.
RecordBodyResult parseRecordBody(const QByteArray& body);

// Strict UTF-8; nothing when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace vaultd
