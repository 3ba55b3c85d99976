#include "http_server.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace vaultd {

namespace {

// Bounds what one connection may hold unread: beyond it the kernel's window pushes back.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// Completed handshakes the kernel keeps for us between two turns of the event loop. Qt's
// default of 50 fills within milliseconds while refused peers reconnect in a storm, and an
// honest client whose connection finds it full waits a whole SYN retransmission (1 s).
// The kernel lowers it to net.core.somaxconn where that is smaller.
constexpr int kListenBacklog = 4096;

// IPv4 peers reached over a dual-stack socket count as the IPv4 address they are.
QByteArray addressKey(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString().toLatin1() : address.toString().toLatin1();
}

} // namespace

class HttpServer::Listener : public QTcpServer
{
public:
    explicit Listener(HttpServer* owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    // Taken over from QTcpServer so that no connection ever waits in its pending queue:
    // each is counted, capped and given its own deadline at once.
    void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

private:
    HttpServer* m_owner;
};

class Connection : public QObject
{
public:
    enum class Stage { Handshake, Reading, Busy, Writing };

    Connection(HttpServer* server, QTcpSocket* socket, QByteArray addressKey)
        : QObject(server), m_server(server), m_socket(socket), m_address(std::move(addressKey)),
          m_timer(new QTimer(this))
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kSocketReadBuffer);
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_parser.setPauseAtHead(true);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Connection::onDeadline);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadable);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](auto) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState) deleteLater();
        });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this]() {
            if (m_stage == Stage::Writing && m_socket->bytesToWrite() == 0)
                m_socket->disconnectFromHost();
        });
    }
    ~Connection() override { m_server->forget(this); }

    Stage stage() const { return m_stage; }
    const QByteArray& address() const { return m_address; }
    void abort() { m_socket->abort(); }

    void startPlain()
    {
        m_stage = Stage::Reading;
        m_timer->start(m_server->m_limits.requestTimeoutMs);
        if (m_socket->bytesAvailable() > 0) onReadable();
    }

    void startTls(const QSslConfiguration& config)
    {
        auto* ssl = static_cast<QSslSocket*>(m_socket);
        ssl->setSslConfiguration(config);
        connect(ssl, &QSslSocket::encrypted, this, [this]() {
            m_stage = Stage::Reading;
            m_timer->start(m_server->m_limits.requestTimeoutMs);
        });
        m_stage = Stage::Handshake;
        m_timer->start(m_server->m_limits.handshakeTimeoutMs);
        ssl->startServerEncryption();
    }

private:
    void onDeadline()
    {
        switch (m_stage) {
        case Stage::Reading:
            finish(jsonError(408, QStringLiteral("The request took too long to arrive.")),
                   QStringLiteral("(timeout)"));
            return;
        case Stage::Handshake: // no HTTP has been spoken: nothing to answer
        case Stage::Writing:   // the client does not take its reply
            m_socket->abort();
            return;
        case Stage::Busy:
            return;
        }
    }

    void onReadable()
    {
        if (m_stage != Stage::Reading) {
            // Anything sent after the request is dropped, so that closing does not reset
            // the connection over unread bytes before the client has read its reply.
            m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        auto state = m_parser.feed(m_socket->readAll());
        if (state == HttpRequestParser::State::HeadReady) {
            HttpRequest head = m_parser.request();
            head.peer = m_socket->peerAddress();
            HttpService::HeadVerdict verdict = m_server->m_service.checkHead(head);
            if (verdict.refusal) {
                finish(*verdict.refusal, verdict.routeLabel);
                return;
            }
            m_label = verdict.routeLabel;
            state = m_parser.resume(verdict.bodyLimit);
        }
        switch (state) {
        case HttpRequestParser::State::NeedMore:
        case HttpRequestParser::State::HeadReady:
            return;
        case HttpRequestParser::State::HeadDone:
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            return;
        case HttpRequestParser::State::Error:
            finish(jsonError(m_parser.errorStatus(), m_parser.errorMessage()),
                   m_label.isEmpty() ? QStringLiteral("(rejected)") : m_label);
            return;
        case HttpRequestParser::State::Complete: {
            m_stage = Stage::Busy;
            m_timer->stop();
            HttpRequest request = m_parser.request();
            request.peer = m_socket->peerAddress();
            QPointer<Connection> self(this);
            m_server->m_service.handle(request, [self](HttpService::Answer answer) {
                if (self) self->finish(answer.response, answer.routeLabel);
            });
            return;
        }
        }
    }

    void finish(const HttpResponse& response, const QString& label)
    {
        if (m_stage == Stage::Writing) return;
        m_stage = Stage::Writing;
        m_server->logRequest(m_parser.request().method, label, response.status);
        if (m_server->m_instanceTag.isEmpty()) {
            m_socket->write(response.serialize());
        } else {
            HttpResponse tagged = response;
            tagged.extraHeaders.append({"X-Vaultd-Instance", m_server->m_instanceTag});
            m_socket->write(tagged.serialize());
        }
        m_timer->start(m_server->m_limits.writeTimeoutMs);
        if (m_socket->bytesAvailable() > 0) m_socket->skip(m_socket->bytesAvailable());
        // Closes once the reply has left; the write deadline covers a peer that never reads.
        m_socket->disconnectFromHost();
    }

    HttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_address;
    QTimer* m_timer;
    HttpRequestParser m_parser;
    Stage m_stage = Stage::Reading;
    QString m_label;
};

HttpServer::HttpServer(HttpService& service, QObject* parent) : QObject(parent), m_service(service)
{
}

HttpServer::~HttpServer()
{
    const std::list<Connection*> open = m_connections;
    for (Connection* connection : open)
        delete connection;
}

bool HttpServer::useTls(const QString& certFile, const QString& keyFile, QString* error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("cannot read a PEM certificate from %1").arg(certFile);
        return false;
    }
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the key file %1").arg(keyFile);
        return false;
    }
    const QByteArray pem = keyIn.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("cannot read an RSA or EC private key from %1").arg(keyFile);
        return false;
    }
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setLocalCertificate(chain.first());
    if (chain.size() > 1) m_ssl.setLocalCertificateChain(chain);
    m_ssl.setPrivateKey(key);
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    m_ssl.setProtocol(QSsl::TlsV1_2OrLater);
    m_tls = true;
    return true;
}

bool HttpServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_listener = new Listener(this);
    m_listener->setListenBacklogSize(kListenBacklog);
    if (!m_listener->listen(address, port)) {
        *error = m_listener->errorString();
        return false;
    }
    return true;
}

quint16 HttpServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void HttpServer::accept(qintptr descriptor)
{
    // Judged on the bare descriptor, so that a refused peer costs no socket object.
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        ::close(int(descriptor));
        return;
    }
    const QByteArray key = addressKey(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
    if (m_perAddress.value(key) >= m_limits.maxConnectionsPerAddress ||
        (int(m_connections.size()) >= m_limits.maxConnections && !evictOldestIdle())) {
        ::close(int(descriptor));
        return;
    }
    QTcpSocket* socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    ++m_perAddress[key];
    auto* connection = new Connection(this, socket, key);
    m_connections.push_back(connection);
    if (m_tls)
        connection->startTls(m_ssl);
    else
        connection->startPlain();
}

bool HttpServer::evictOldestIdle()
{
    // Only a connection that has not delivered its request yet gives way: requests being
    // answered and replies being written are bounded by their own deadlines.
    for (Connection* connection : m_connections) {
        if (connection->stage() == Connection::Stage::Handshake ||
            connection->stage() == Connection::Stage::Reading) {
            connection->abort();
            delete connection; // abort() may already have scheduled it; forget() is idempotent
            return true;
        }
    }
    return false;
}

void HttpServer::forget(Connection* connection)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (*it != connection) continue;
        m_connections.erase(it);
        auto count = m_perAddress.find(connection->address());
        if (count != m_perAddress.end() && --count.value() <= 0) m_perAddress.erase(count);
        return;
    }
}

void HttpServer::logRequest(const QByteArray& method, const QString& label, int status) const
{
    // Method, route pattern and status only: never ids, queries, headers or bodies.
    std::fprintf(stderr, "%s %s %d\n", method.isEmpty() ? "-" : method.constData(),
                 qPrintable(label), status);
    std::fflush(stderr);
}

} // namespace vaultd
