#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace platform {

// Registers the real platform services for the host program, in this order:
// preferences, device_info, notifications, reachability, window_limits, clock,
// random. window is the top-level window that the size limits apply to;
// serviceBaseUrl gives the vault service's current base URL to the reachability
// probe. The environment variable TARVIK_SECRET_STORE_TIMEOUT_MS, when set to a
// positive number, replaces the secret store's deadline per request.
void registerDefaultServices(QWidget* window, std::function<QUrl()> serviceBaseUrl);

} // namespace platform
