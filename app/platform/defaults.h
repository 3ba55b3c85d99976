#pragma once

#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

// Registers the real platform services for the host program, in this order:
// preferences, device_info, notifications, reachability, window_limits, clock,
// random, desktop_lock. windowLimits acts on the top-level window (the host makes it, since this
// layer knows no widgets); serviceBaseUrl gives the vault service's current base URL to the
// reachability probe. The environment variable TARVIK_SECRET_STORE_TIMEOUT_MS, when set to a
// positive number, replaces the secret store's deadline per request.
class WindowLimits;
void registerDefaultServices(std::shared_ptr<WindowLimits> windowLimits,
                             std::function<QUrl()> serviceBaseUrl);

} // namespace platform
