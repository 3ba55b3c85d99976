/*
 * Resolves the base URL to a host and port, then lets a TCP connection attempt race against a
 * timer. Connected, error and deadline all settle the same one-shot answer, on which the coroutine
 * waits. No data is sent, and the socket is dropped once the answer is known.
 */
#include "platform/service_reachability.h"

#include "platform/one_shot.h"

#include <QTcpSocket>
#include <QTimer>

#include <exception>

namespace platform {

ServiceReachability::ServiceReachability(std::function<QUrl()> baseUrl,
                                         std::chrono::milliseconds deadline)
    : m_baseUrl(std::move(baseUrl)), m_deadline(deadline)
{
}

std::optional<ServiceReachability::Endpoint> ServiceReachability::endpointOf(const QUrl& baseUrl)
{
    if (!baseUrl.isValid() || baseUrl.host().isEmpty()) return std::nullopt;
    const QString scheme = baseUrl.scheme().toLower();
    // Without an explicit port, http leads to 80 and any other scheme to 443; an explicit 8080 is
    // kept.
    int defaultPort = 443;
    if (scheme == QLatin1String("http")) defaultPort = 80;
    const int port = baseUrl.port(defaultPort);
    if (port <= 0 || port > 65535) return std::nullopt;
    return Endpoint{baseUrl.host(), static_cast<quint16>(port)};
}

QCoro::Task<bool> ServiceReachability::isConnected()
{
    std::optional<Endpoint> endpoint;
    try {
        // An empty function leaves endpoint unset, which answers false just as an unusable URL
        // does.
        if (m_baseUrl) endpoint = endpointOf(m_baseUrl());
    } catch (const std::exception&) {
        // The probe answers, it does not fail.
    }
    if (!endpoint) co_return false;

    detail::OneShot<bool> answer;
    QTcpSocket socket;
    // Handlers are attached before connectToHost so that an early failure is not missed; with
    // socket as context, they go away with it.
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [answer] { answer.settle(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket,
                     [answer] { answer.settle(false); });
    // The deadline covers the name lookup as well as the connection.
    QTimer::singleShot(m_deadline, Qt::PreciseTimer, &socket, [answer] { answer.settle(false); });
    socket.connectToHost(endpoint->host, endpoint->port);
    const bool connected = co_await answer;
    socket.abort();
    co_return connected;
}

} // namespace platform
