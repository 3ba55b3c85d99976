#pragma once

#include "http_message.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <list>
#include <optional>

namespace vaultd {

// What the server asks of the application behind it: a verdict on each request's head
// before its body is read, and then an answer to the whole request, now or later.
class HttpService
{
public:
    struct Answer
    {
        HttpResponse response;
        QString routeLabel;
    };
    struct HeadVerdict
    {
        std::optional<HttpResponse> refusal; // answered at once; the body is never read
        QString routeLabel;
        qsizetype bodyLimit = 0;
    };
    using Respond = std::function<void(Answer)>;

    virtual ~HttpService() = default;
    virtual HeadVerdict checkHead(const HttpRequest& head) = 0;
    // `respond` may be called later from the event loop; it does nothing once the
    // connection has gone.
    virtual void handle(const HttpRequest& request, Respond respond) = 0;
};

struct ServerLimits
{
    int maxConnections = 512;
    int maxConnectionsPerAddress = 32;
    int handshakeTimeoutMs = 5000;
    int requestTimeoutMs = 15000; // from the end of the handshake to the last body byte
    int writeTimeoutMs = 10000;   // for the client to take the whole reply
};

class Connection;

// A small HTTP/1.1 server: one request per connection, answered and then closed. It owns
// the connection caps and time limits; what to answer is left to the service.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Answer = HttpService::Answer;

    explicit HttpServer(HttpService& service, QObject* parent = nullptr);
    ~HttpServer() override;

    // Serve HTTPS with this certificate chain and private key (PEM files).
    bool useTls(const QString& certFile, const QString& keyFile, QString* error);
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    bool isTls() const { return m_tls; }
    void setLimits(const ServerLimits& limits) { m_limits = limits; }
    const ServerLimits& limits() const { return m_limits; }
    // Milliseconds a client may take to send its whole request.
    void setRequestTimeout(int ms) { m_limits.requestTimeoutMs = ms; }
    int connectionCount() const { return int(m_connections.size()); }
    // Sent as "X-Vaultd-Instance" on every reply when set.
    void setInstanceTag(const QByteArray& tag) { m_instanceTag = tag; }
    // Peers whose PROXY header or X-Forwarded-For names the client; from any other peer
    // both are ignored. Each is an address or a network (ADDRESS/BITS).
    bool addTrustedProxy(const QString& text);
    // An address or ADDRESS/BITS as a network; an IPv4-mapped one as the IPv4 network.
    static std::optional<QPair<QHostAddress, int>> parseNetwork(const QString& text);
    bool isTrustedProxy(const QHostAddress& address) const;
    // What the per-address cap counts a source under.
    QByteArray countingKey(const QHostAddress& address) const;

private:
    friend class Connection;
    class Listener;

    void accept(qintptr descriptor);
    void forget(Connection* connection);
    // Closes the oldest connection that has not delivered its request yet, of one source
    // when `key` is given, never `spare`; false when there is none.
    bool evictOldestIdle(const QByteArray* key = nullptr, const Connection* spare = nullptr);
    // Counts `connection` under the source it turned out to speak for. False when that
    // source is at its cap with nothing to give way.
    bool rekey(Connection* connection, const QByteArray& key);
    void logRequest(const QByteArray& method, const QString& label, int status) const;

    HttpService& m_service;
    Listener* m_listener = nullptr;
    QSslConfiguration m_ssl;
    bool m_tls = false;
    ServerLimits m_limits;
    QByteArray m_instanceTag;
    // Oldest first, so that a full server sheds the connection that has waited longest.
    std::list<Connection*> m_connections;
    QHash<QByteArray, int> m_perAddress;
    QList<QPair<QHostAddress, int>> m_trustedProxies;
};

} // namespace vaultd
