#pragma once
// The preferences store: text and boolean values by key. Plain keys live in the
// user's settings file; "token" lives in the platform secret store. The keys, their
// types, defaults and ranges are the table in base/settings_keys.h.

#include "base/settings_keys.h"
#include "platform/services.h"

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

    QCoro::Task<Read<QString>> text(QString key) { return readText(std::move(key)); }
    QCoro::Task<Read<bool>> boolean(QString key) { return readBoolean(std::move(key)); }
    // Each completes once the value is written (or removed); false when that failed. A
    // change that was written is announced by settingsNotices(), whoever wrote it, so that
    // what acts on a setting follows it at once.
    QCoro::Task<bool> setText(QString key, QString value);
    QCoro::Task<bool> setBoolean(QString key, bool value);
    QCoro::Task<bool> remove(QString key);

    // The typed forms that the application uses: a key of the table, its value's type.
    template <class T> QCoro::Task<Read<T>> read(const settings::Key<T>& key)
    {
        if constexpr (std::is_same_v<T, QString>) {
            return text(key.name());
        } else {
            return boolean(key.name());
        }
    }
    // A number as the table reads it: parsed and limited once, here. A stored text that is
    // not usable reads as nothing stored (so the default applies) and says so in the log.
    QCoro::Task<Read<int>> read(const settings::Key<int>& key);

    template <class T>
    QCoro::Task<bool> write(const settings::Key<T>& key, std::type_identity_t<T> value)
    {
        if constexpr (std::is_same_v<T, QString>) {
            return setText(key.name(), std::move(value));
        } else if constexpr (std::is_same_v<T, int>) {
            return setText(key.name(), QString::number(value));
        } else {
            return setBoolean(key.name(), value);
        }
    }
    template <class T> QCoro::Task<bool> clear(const settings::Key<T>& key)
    {
        return remove(key.name());
    }

protected:
    // What a store implements: plain reads, writes and removals, nothing announced.
    virtual QCoro::Task<Read<QString>> readText(QString key) = 0;
    virtual QCoro::Task<Read<bool>> readBoolean(QString key) = 0;
    virtual QCoro::Task<bool> writeText(QString key, QString value) = 0;
    virtual QCoro::Task<bool> writeBoolean(QString key, bool value) = 0;
    virtual QCoro::Task<bool> removeValue(QString key) = 0;
};

inline PreferencesStore& preferences()
{
    return services().get<PreferencesStore>();
}

} // namespace platform
