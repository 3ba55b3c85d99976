#pragma once
// The preferences store: text and boolean values by key. Plain keys live in the
// user's settings file; "token" lives in the platform secret store. The keys, their
// types and their defaults are the table in settings_keys.h.

#include "platform/services.h"
#include "platform/settings_keys.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <type_traits>

namespace platform {

// What a read found: a value, nothing stored (no value, no error), or a failure.
template <class T> struct Read
{
    std::optional<T> value;
    QString error;

    bool failed() const { return !error.isEmpty(); }
    bool present() const { return value.has_value(); }
};

class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    virtual QCoro::Task<Read<QString>> text(QString key) = 0;
    virtual QCoro::Task<Read<bool>> boolean(QString key) = 0;
    // Each completes once the value is written (or removed); false when that failed.
    virtual QCoro::Task<bool> setText(QString key, QString value) = 0;
    virtual QCoro::Task<bool> setBoolean(QString key, bool value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;

    // The typed forms that the application uses: a key of the table, its value's type.
    template <class T> QCoro::Task<Read<T>> read(const SettingKey<T>& key)
    {
        if constexpr (std::is_same_v<T, QString>) {
            return text(key.name());
        } else {
            return boolean(key.name());
        }
    }
    template <class T>
    QCoro::Task<bool> write(const SettingKey<T>& key, std::type_identity_t<T> value)
    {
        if constexpr (std::is_same_v<T, QString>) {
            return setText(key.name(), std::move(value));
        } else {
            return setBoolean(key.name(), value);
        }
    }
    template <class T> QCoro::Task<bool> clear(const SettingKey<T>& key)
    {
        return remove(key.name());
    }
};

inline PreferencesStore& preferences()
{
    return services().get<PreferencesStore>();
}

} // namespace platform
