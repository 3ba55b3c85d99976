#pragma once
// Every setting that the application keeps, in one table: its stored name, its type and
// its value when nothing is stored. Call sites name a key from here and never spell a
// stored name or a default themselves. The stored names are fixed: settings files and
// secret stores written by earlier runs hold them.

#include <QString>

#include <optional>
#include <type_traits>

namespace platform {

// A key of type T (QString or bool). The default of a text key is written as a literal,
// since QString has no constant form.
template <class T> class SettingKey
{
    static_assert(std::is_same_v<T, QString> || std::is_same_v<T, bool>,
                  "the preferences store keeps texts and booleans");
    using Default = std::conditional_t<std::is_same_v<T, QString>, const char*, T>;

public:
    using Value = T;

    constexpr SettingKey(const char* name, Default fallback) : m_name(name), m_fallback(fallback) {}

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

namespace settings {

// The session token of the signed-in user. It lives in the platform secret store, never
// in the settings file; none: not signed in.
inline constexpr SettingKey<QString> token{"token", ""};
// The account's e-mail address, shown on the sign-in page; none: not provisioned.
inline constexpr SettingKey<QString> email{"email", ""};
// The key of the account that signs in on this computer; none: not provisioned.
inline constexpr SettingKey<QString> accountKey{"account_key", ""};
// The vault service's base URL as configured; none: the URL rules' default applies.
inline constexpr SettingKey<QString> serviceUrl{"service_url", ""};
// The dashboard's protection switch: on until the user turns it off.
inline constexpr SettingKey<bool> protectionEnabled{"isProtectionEnabled", true};
// The overall deadline of every request but the version check, in milliseconds; anything
// but a positive whole number keeps the default.
inline constexpr SettingKey<QString> requestTimeoutMs{"request_timeout_ms", "30000"};
// How long a copied value stays on the clipboard, in seconds; anything but a positive whole
// number keeps the default.
inline constexpr SettingKey<QString> clipboardClearSeconds{"clipboard_clear_seconds", "30"};
// Minutes without keyboard or mouse input before the application locks; 0 never locks,
// anything but a whole number of zero or more keeps the default.
inline constexpr SettingKey<QString> idleLockMinutes{"idle_lock_minutes", "10"};

// The wellness reminders' times of day, each a JSON array of {"scheduled_time": "HH:mm"};
// none: no reminders of that kind.
inline constexpr SettingKey<QString> medicineReminders{"api_data", ""};
inline constexpr SettingKey<QString> waterReminders{"waterapi_data", ""};
inline constexpr SettingKey<QString> exerciseReminders{"exerciseapi_data", ""};
inline constexpr SettingKey<QString> walkReminders{"walkapi_data", ""};

} // namespace settings

} // namespace platform
