/*
 * Turns one element of the expiring-credentials answer into the flat item that the screen reads.
 * reminderItem takes the members as text, while daysRemaining reduces the days to one integer that
 * feeds the description, the stored number and the status alike. Missing or odd input ends in a
 * fallback value, so an item has its whole set of keys whatever the element held. itemText is the
 * reading side and works on a finished item.
 */
#include "core/reminder_item.h"

#include <QRegularExpression>

#include <limits>

namespace reminders {

namespace {

// A named object rather than a temporary, so that the conditional in reminderItem binds a
// reference either way and copies no element.
const vault::Json emptyObject = vault::Json::object();

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// A text form, or the empty text when the value is absent or null.
QString textOrEmpty(const vault::Json& element, const char* key)
{
    return vault::textForm(vault::member(element, key)).value_or(QString());
}

} // namespace

qint64 daysRemaining(const vault::Json* value)
{
    if (value && value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const auto n = value->get<std::uint64_t>();
            // Beyond the signed range the cast below could give a negative number, which statusFor
            // would call urgent.
            if (n > std::uint64_t(std::numeric_limits<qint64>::max())) return unknownDays;
            return qint64(n);
        }
        return value->get<std::int64_t>();
    }
    const std::optional<QString> text = vault::textForm(value);
    if (!text) return unknownDays;
    // Only a whole decimal number counts: digits with an optional sign, nothing else.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text->trimmed();
    if (!whole.match(trimmed).hasMatch()) return unknownDays;
    bool ok = false;
    const qint64 days = trimmed.toLongLong(&ok, 10);
    // Text that passes the pattern can still overflow 64 bits; ok is false then.
    return ok ? days : unknownDays;
}

// The bounds are inclusive, and unknownDays (999) lands in "Normal".
QString statusFor(qint64 days)
{
    if (days <= 3) return QStringLiteral("Urgent");
    if (days <= 10) return QStringLiteral("Important");
    return QStringLiteral("Normal");
}

vault::Json reminderItem(const vault::Json& element)
{
    const vault::Json& source = element.is_object() ? element : emptyObject;
    const qint64 days = daysRemaining(vault::member(source, "days_remaining"));
    const QString date = textOrEmpty(source, "expiration_date");
    const QString title = vault::textForm(vault::member(source, "name"))
                              .value_or(QStringLiteral("Unnamed Credential"));
    // Without a date the sentence would read "Expires on  • ...", so it says so instead.
    const QString when = date.isEmpty() ? QStringLiteral("Expiry date unknown")
                                        : QStringLiteral("Expires on ") + date;
    const QString description =
        when + QStringLiteral(" \u2022 ") + QString::number(days) + QStringLiteral(" day(s) left");

    vault::Json item = vault::Json::object();
    item["credential_id"] = utf8(textOrEmpty(source, "credential_id"));
    item["title"] = utf8(title);
    item["description"] = utf8(description);
    item["date"] = utf8(date);
    item["days_remaining"] = std::int64_t(days);
    item["status"] = utf8(statusFor(days));
    item["vault_title"] = utf8(textOrEmpty(source, "vault_title"));
    return item;
}

// Numbers are not converted: asking for "days_remaining", which is stored as an integer, gives the
// empty text.
QString itemText(const vault::Json& item, const char* key)
{
    const vault::Json* value = vault::member(item, key);
    return value && value->is_string()
               ? QString::fromStdString(value->get_ref<const std::string&>())
               : QString();
}

} // namespace reminders
