#pragma once
// Every setting that the application keeps, in one table: its stored name, its type, its
// value when nothing usable is stored and, for numbers, the range it may take. Call sites
// name a key from here and never spell a stored name, a default or a limit themselves. The
// stored names are fixed: settings files and secret stores written by earlier runs hold them.
// It sits in the floor layer so that every layer reads the same table.

#include <QString>

#include <optional>
#include <type_traits>

namespace settings {

// A key of type T (QString or bool). The default of a text key is written as a literal,
// since QString has no constant form.
template <class T> class Key
{
    static_assert(std::is_same_v<T, QString> || std::is_same_v<T, bool>,
                  "the preferences store keeps texts and booleans");
    using Default = std::conditional_t<std::is_same_v<T, QString>, const char*, T>;

public:
    using Value = T;

    constexpr Key(const char* name, Default fallback) : m_name(name), m_fallback(fallback) {}

    // The name under which the value is stored.
    QString name() const { return QString::fromLatin1(m_name); }
    // The value when nothing is stored.
    T fallback() const
    {
        if constexpr (std::is_same_v<T, QString>) {
            return QString::fromUtf8(m_fallback);
        } else {
            return m_fallback;
        }
    }
    // What a read found, or the default when it found nothing (or failed).
    T valueOr(const std::optional<T>& found) const { return found ? *found : fallback(); }

private:
    const char* m_name;
    Default m_fallback;
};

// A whole number, stored as text (so that a person can type it into the settings file) and
// read only through parse(), the one place that decides what a stored text means.
template <> class Key<int>
{
public:
    using Value = int;

    constexpr Key(const char* name, int fallback, int minimum, int maximum)
        : m_name(name), m_fallback(fallback), m_minimum(minimum), m_maximum(maximum)
    {
    }

    QString name() const { return QString::fromLatin1(m_name); }
    constexpr int fallback() const { return m_fallback; }
    constexpr int minimum() const { return m_minimum; }
    constexpr int maximum() const { return m_maximum; }

    // A stored text as a value: a whole number (blanks around it allowed) taken down to the
    // maximum. Anything else, or a number below the minimum, is unusable: nothing, so that
    // the default applies (a negative delay must not turn into "never", nor 0 into "at once").
    std::optional<int> fromStored(const QString& text) const
    {
        const std::optional<qlonglong> value = wholeNumber(text);
        if (!value || *value < m_minimum) return std::nullopt;
        return *value > m_maximum ? m_maximum : int(*value);
    }
    // What a person typed: a whole number within the range, or nothing (the form says why).
    std::optional<int> fromTyped(const QString& text) const
    {
        const std::optional<qlonglong> value = wholeNumber(text);
        if (!value || *value < m_minimum || *value > m_maximum) return std::nullopt;
        return int(*value);
    }
    int valueOr(const std::optional<int>& found) const { return found ? *found : m_fallback; }

private:
    static std::optional<qlonglong> wholeNumber(const QString& text)
    {
        bool number = false;
        const qlonglong value = text.trimmed().toLongLong(&number, 10);
        return number ? std::optional<qlonglong>(value) : std::nullopt;
    }

    const char* m_name;
    int m_fallback;
    int m_minimum;
    int m_maximum;
};

// The session token of the signed-in user. It lives in the platform secret store, never
// in the settings file; none: not signed in.
inline constexpr Key<QString> token{"token", ""};
// The account's e-mail address, shown on the sign-in page; none: not provisioned.
inline constexpr Key<QString> email{"email", ""};
// The key of the account that signs in on this computer; none: not provisioned.
inline constexpr Key<QString> accountKey{"account_key", ""};
// The vault service's base URL as configured; none: the URL rules' default applies.
inline constexpr Key<QString> serviceUrl{"service_url", ""};
// The dashboard's protection switch: on until the user turns it off.
inline constexpr Key<bool> protectionEnabled{"isProtectionEnabled", true};
// The overall deadline of every request but the version check, in milliseconds.
inline constexpr Key<int> requestTimeoutMs{"request_timeout_ms", 30000, 1, 600000};
// How long a copied value stays on the clipboard, in seconds.
inline constexpr Key<int> clipboardClearSeconds{"clipboard_clear_seconds", 30, 1, 3600};
// Minutes without keyboard or mouse input before the application locks; 0 never locks.
inline constexpr Key<int> idleLockMinutes{"idle_lock_minutes", 10, 0, 1440};

// The wellness reminders' times of day, each a JSON array of {"scheduled_time": "HH:mm"};
// none: no reminders of that kind.
inline constexpr Key<QString> medicineReminders{"api_data", ""};
inline constexpr Key<QString> waterReminders{"waterapi_data", ""};
inline constexpr Key<QString> exerciseReminders{"exerciseapi_data", ""};
inline constexpr Key<QString> walkReminders{"walkapi_data", ""};

} // namespace settings
