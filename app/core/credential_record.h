#pragma once
// One credential of a vault record in memory, and the conversions between it and the
// vault service's list items.

#include "core/vault_service.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

struct CredentialRecord
{
    std::optional<QString> id; // absent when the service gave none
    QString vaultId;
    QString name;
    QString phone;
    QString email;
    QString password; // plain text
    QString pcPin;    // plain text; never shown or sent here
    QDateTime createdDate;
    std::optional<QDateTime> nextReminderDate;

    // Not part of the credential: which in-memory record this is, so that an action that
    // waited can find its own record again even when it has no id. 0: not assigned.
    quint64 localKey = 0;

    // The id as text, empty when absent.
    QString idText() const { return id.value_or(QString()); }
};

Q_DECLARE_METATYPE(CredentialRecord)

namespace credentials {

// A fresh local key (see CredentialRecord::localKey); never 0.
quint64 nextLocalKey();

// One element of the credential list answer (a JSON object) as a record. `recordId` is the
// vault record's id, used when the element names no vault; `now` stands in for a missing
// or unreadable creation date.
CredentialRecord _mapApiCredential(const vault::Json& item, const QString& recordId,
                                   const QDateTime& now);

// A received password or pin: base64 of UTF-8 text becomes that text; anything that does
// not decode is kept exactly as received. Absent or null gives the empty text.
QString _decodeBase64(const vault::Json* value);

// An ISO 8601 date, or date and time (after "T" or a blank, optional fraction, optional
// "Z" or numeric offset). With a zone the value is held in UTC, without one in local time.
// Absent, null, empty or unreadable text gives nothing.
std::optional<QDateTime> _tryParseDate(const vault::Json* value);
std::optional<QDateTime> _tryParseDate(const QString& text);

// DD/MM/YYYY from the value's own calendar fields; the year is not filled.
QString _formatDate(const QDateTime& value);
QString _formatDate(const QDate& date);

// One mark per UTF-16 code unit of a hidden password.
QString passwordMarks(const QString& password);

} // namespace credentials
