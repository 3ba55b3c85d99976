#pragma once
// The preferences store: text and boolean values by key. Plain keys live in the
// user's settings file; "token" lives in the platform secret store.

#include "platform/services.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace platform {

namespace keys {
inline constexpr auto token = "token";
inline constexpr auto email = "email";
inline constexpr auto accountKey = "account_key";
inline constexpr auto protection = "isProtectionEnabled";
inline constexpr auto serviceUrl = "service_url";
inline constexpr auto requestTimeout = "request_timeout_ms";
} // namespace keys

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
    static constexpr const char* serviceName = "preferences";
    virtual ~PreferencesStore() = default;

    virtual QCoro::Task<Read<QString>> text(QString key) = 0;
    virtual QCoro::Task<Read<bool>> boolean(QString key) = 0;
    // Each completes once the value is written (or removed); false when that failed.
    virtual QCoro::Task<bool> setText(QString key, QString value) = 0;
    virtual QCoro::Task<bool> setBoolean(QString key, bool value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

inline PreferencesStore& preferences()
{
    return services().get<PreferencesStore>();
}

} // namespace platform
