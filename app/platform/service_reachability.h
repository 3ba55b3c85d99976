#pragma once

#include "platform/reachability.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// Answers whether a TCP connection to the vault service's host and port can be
// opened now. Glib's network status says "online" even without a route to the
// service, so the probe asks the service's own address.
class ServiceReachability : public ReachabilityProbe
{
public:
    static constexpr std::chrono::milliseconds defaultDeadline{10000};

    struct Endpoint
    {
        QString host;
        quint16 port = 0;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };

    // baseUrl is asked at every check, so a changed setting takes effect at once.
    explicit ServiceReachability(std::function<QUrl()> baseUrl,
                                 std::chrono::milliseconds deadline = defaultDeadline);

    QCoro::Task<bool> isConnected() override;

    // The host and port a base URL leads to; nothing for a URL without a host.
    static std::optional<Endpoint> endpointOf(const QUrl& baseUrl);

private:
    std::function<QUrl()> m_baseUrl;
    std::chrono::milliseconds m_deadline;
};

} // namespace platform
