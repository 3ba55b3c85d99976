/*
 * Builds credential records from the vault service's list items and holds the helpers for base64
 * text, dates and password marks. _mapApiCredential() looks each field up by one or two names,
 * sends the secrets through _decodeBase64() and the dates through _tryParseDate(). A missing field
 * does not reject the item: it becomes an empty text, no value, or the id or time that the caller
 * passed in.
 */
#include "core/credential_record.h"

#include <QRegularExpression>

#include <atomic>

namespace credentials {

namespace {

// The first of `keys` that the item holds with a value; later keys are not consulted.
const vault::Json* firstPresent(const vault::Json& item, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (const vault::Json* value = vault::member(item, key)) return value;
    return nullptr;
}

QString textOr(const vault::Json* value, const QString& fallback = QString())
{
    return vault::textForm(value).value_or(fallback);
}

} // namespace

quint64 nextLocalKey()
{
    static std::atomic<quint64> last{0};
    // The increment comes before the value is returned, so the first key is 1 and 0 stays free for
    // "not assigned". Being atomic, it gives callers on different threads different keys.
    return ++last;
}

CredentialRecord _mapApiCredential(const vault::Json& item, const QString& recordId,
                                   const QDateTime& now)
{
    CredentialRecord record;
    record.localKey = nextLocalKey();
    record.id = vault::textForm(firstPresent(item, {"id", "credential_id"}));
    record.vaultId = textOr(vault::member(item, "vault_id"), recordId);
    record.name = textOr(vault::member(item, "name"));
    record.phone = textOr(firstPresent(item, {"phone_number", "phone"}));
    record.email = textOr(vault::member(item, "email"));
    record.password = _decodeBase64(vault::member(item, "password"));
    record.pcPin = _decodeBase64(vault::member(item, "pc_pin"));
    // A creation date that is missing or unreadable becomes "now": the card always shows one.
    record.createdDate =
        _tryParseDate(firstPresent(item, {"created_date", "createdDate"})).value_or(now);
    record.nextReminderDate =
        _tryParseDate(firstPresent(item, {"expiration_date", "nextReminderDate"}));
    return record;
}

QString _decodeBase64(const vault::Json* value)
{
    const QString text = vault::textForm(value).value_or(QString());
    return vault::decodeBase64Text(text);
}

std::optional<QDateTime> _tryParseDate(const vault::Json* value)
{
    const std::optional<QString> text = vault::textForm(value);
    if (!text) return std::nullopt;
    return _tryParseDate(*text);
}

std::optional<QDateTime> _tryParseDate(const QString& text)
{
    // date [(T|blank) hh:mm[:ss[.fraction]] [Z | ±hh[[:]mm]]]
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                       "(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?"
                       "(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;

    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // The pattern checks only the digits' layout; a day such as 2023-02-30 matches it and is
    // refused here.
    if (!date.isValid()) return std::nullopt;
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        int ms = 0;
        // The fraction is cut or filled to three digits, not rounded: ".5" gives 500 ms and
        // ".1239" gives 123 ms.
        if (m.hasCaptured(7)) ms = m.captured(7).left(3).leftJustified(3, u'0').toInt();
        time = QTime(number(4), number(5), m.hasCaptured(6) ? number(6) : 0, ms);
        if (!time.isValid()) return std::nullopt;
    }

    if (m.hasCaptured(8)) return QDateTime(date, time, Qt::UTC);
    if (m.hasCaptured(9)) {
        const int hours = number(10);
        const int minutes = m.hasCaptured(11) ? number(11) : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        // An offset ahead of UTC is subtracted: 10:00+05:30 has sign 1, so 19800 seconds are taken
        // off and 04:30 UTC remains.
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        // The clock reading at that offset, moved to UTC.
        return QDateTime(date, time, Qt::UTC).addSecs(-sign * (hours * 3600 + minutes * 60));
    }
    // No zone was given. A date alone also ends here, as local midnight.
    return QDateTime(date, time, Qt::LocalTime);
}

QString _formatDate(const QDate& date)
{
    // 5 March 2024 gives "05/03/2024".
    return QStringLiteral("%1/%2/%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

QString _formatDate(const QDateTime& value)
{
    return _formatDate(value.date());
}

QString passwordMarks(const QString& password)
{
    return QString(password.size(), QChar(0x2022));
}

} // namespace credentials
