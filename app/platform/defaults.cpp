/*
 * Fills the shared service registry with the implementations the running program uses, each under
 * its interface type, so that callers such as clock() find them.
 */
#include "platform/defaults.h"

#include "platform/dbus_notifier.h"
#include "platform/desktop_lock.h"
#include "platform/secret_store.h"
#include "platform/service_reachability.h"
#include "platform/services.h"
#include "platform/settings_preferences.h"
#include "platform/system_clock.h"
#include "platform/system_device_info.h"
#include "platform/window_limits.h"

#include <QtGlobal>

namespace platform {

namespace {

std::chrono::milliseconds secretStoreDeadline()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TARVIK_SECRET_STORE_TIMEOUT_MS", &ok);
    // Unset, non-numeric, zero or negative values fall back to the default: "250" gives 250 ms,
    // "0" and "2s" do not count.
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : KeychainSecretStore::defaultDeadline;
}

} // namespace

void registerDefaultServices(std::shared_ptr<WindowLimits> windowLimits,
                             std::function<QUrl()> serviceBaseUrl)
{
    ServiceRegistry& registry = services();
    registry.provide<PreferencesStore>(
        std::make_shared<SettingsPreferences>(std::make_shared<KeychainSecretStore>(
            QStringLiteral("tarvik-2fa"), secretStoreDeadline())));
    registry.provide<DeviceInfo>(std::make_shared<SystemDeviceInfo>());
    // Still without an application name, so post() refuses until initialize() has run.
    registry.provide<Notifier>(std::make_shared<DBusNotifier>());
    registry.provide<ReachabilityProbe>(
        std::make_shared<ServiceReachability>(std::move(serviceBaseUrl)));
    registry.provide<WindowLimits>(std::move(windowLimits));
    registry.provide<Clock>(std::make_shared<SystemClock>());
    registry.provide<RandomSource>(std::make_shared<SystemRandom>());
    // The constructor already subscribes and sends a D-Bus call; its answer arrives later through
    // the event loop.
    registry.provide<DesktopLock>(std::make_shared<DBusDesktopLock>());
}

} // namespace platform
