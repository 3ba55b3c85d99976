#include "http_server.h"

#include "crypto.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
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
// Connections of a trusted proxy are counted apart from the clients they carry, and not
// capped per address: the proxy speaks for everyone behind it.
const QByteArray kProxyKeyPrefix = "proxy ";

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
    enum class Stage { Preface, Handshake, Reading, Busy, Writing };

    Connection(HttpServer* server, qintptr descriptor, const QHostAddress& peer, QByteArray key)
        : QObject(server), m_server(server), m_descriptor(descriptor), m_peer(peer),
          m_immediate(peer), m_client(peer), m_address(std::move(key)), m_timer(new QTimer(this))
    {
        m_parser.setPauseAtHead(true);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Connection::onDeadline);
    }
    ~Connection() override
    {
        closeDescriptor();
        m_server->forget(this);
    }

    Stage stage() const { return m_stage; }
    const QByteArray& address() const { return m_address; }
    void setAddress(QByteArray key) { m_address = std::move(key); }
    void abort()
    {
        if (m_socket) {
            m_socket->abort();
            return;
        }
        closeDescriptor();
        deleteLater();
    }

    // A trusted proxy may open with a PROXY header; it is read straight from the descriptor,
    // byte-exact, so that whatever follows (a TLS handshake too) stays for the socket.
    void start()
    {
        if (!m_server->isTrustedProxy(m_peer)) {
            openSocket();
            return;
        }
        m_stage = Stage::Preface;
        m_timer->start(m_server->m_tls ? m_server->m_limits.handshakeTimeoutMs
                                       : m_server->m_limits.requestTimeoutMs);
        m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Connection::onPreface);
    }

private:
    // The notifier may be the one whose signal is being handled: it goes later.
    void dropNotifier()
    {
        if (!m_notifier) return;
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }

    void closeDescriptor()
    {
        dropNotifier();
        if (m_descriptor >= 0) ::close(int(m_descriptor));
        m_descriptor = -1;
    }

    // EWOULDBLOCK is EAGAIN on Linux.
    static bool wouldBlock() { return errno == EAGAIN || errno == EINTR; }

    void onPreface()
    {
        const int fd = int(m_descriptor);
        if (m_preface.isEmpty()) {
            char first = 0;
            const ssize_t peeked = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked < 0 && wouldBlock()) return;
            if (peeked <= 0) return abort();
            if (first != '\r') return openSocket(); // no PROXY header: the request follows
        }
        for (;;) {
            const ProxyHeader header = parseProxyHeader(m_preface);
            switch (header.state) {
            case ProxyHeader::State::Absent:
            case ProxyHeader::State::Invalid:
                return abort();
            case ProxyHeader::State::Complete:
                if (header.source) m_immediate = plainAddress(*header.source);
                m_client = m_immediate;
                if (!m_server->rekey(this, m_server->countingKey(m_client))) return abort();
                return openSocket();
            case ProxyHeader::State::NeedMore:
                break;
            }
            const qsizetype want =
                (m_preface.size() < kProxyHeaderFixedBytes ? kProxyHeaderFixedBytes
                                                           : header.length) -
                m_preface.size();
            char buffer[4096];
            const ssize_t got =
                ::recv(fd, buffer, size_t(std::min<qsizetype>(want, sizeof buffer)), MSG_DONTWAIT);
            if (got < 0 && wouldBlock()) return;
            if (got <= 0) return abort();
            m_preface.append(buffer, qsizetype(got));
        }
    }

    void openSocket()
    {
        dropNotifier();
        QTcpSocket* socket = m_server->m_tls ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(m_descriptor)) {
            delete socket;
            closeDescriptor();
            deleteLater();
            return;
        }
        m_descriptor = -1; // the socket's now
        m_socket = socket;
        m_socket->setReadBufferSize(kSocketReadBuffer);
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadable);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](auto) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState) deleteLater();
        });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this]() {
            if (m_stage == Stage::Writing && m_socket->bytesToWrite() == 0)
                m_socket->disconnectFromHost();
        });
        if (m_server->m_tls)
            startTls();
        else
            startPlain();
    }

    // A deadline already running (the PROXY header's) covers what follows it too.
    void startPlain()
    {
        m_stage = Stage::Reading;
        if (!m_timer->isActive()) m_timer->start(m_server->m_limits.requestTimeoutMs);
        if (m_socket->bytesAvailable() > 0) onReadable();
    }

    void startTls()
    {
        auto* ssl = static_cast<QSslSocket*>(m_socket);
        ssl->setSslConfiguration(m_server->m_ssl);
        connect(ssl, &QSslSocket::encrypted, this, [this]() {
            m_stage = Stage::Reading;
            m_timer->start(m_server->m_limits.requestTimeoutMs);
        });
        m_stage = Stage::Handshake;
        if (!m_timer->isActive()) m_timer->start(m_server->m_limits.handshakeTimeoutMs);
        ssl->startServerEncryption();
    }

    // The client behind a trusted peer: the right-most X-Forwarded-For entry that is not a
    // trusted proxy itself (entries left of it are the client's to invent). False when an
    // entry that had to be read is not an address.
    bool resolveClient(const HttpRequest& head)
    {
        m_client = m_immediate;
        if (!m_server->isTrustedProxy(m_immediate)) return true;
        QList<QByteArray> entries;
        for (const auto& [name, value] : head.headers) {
            if (name.compare("X-Forwarded-For", Qt::CaseInsensitive) == 0)
                entries += value.split(',');
        }
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            QByteArray text = entries[i].trimmed();
            if (text.startsWith('[') && text.endsWith(']')) text = text.mid(1, text.size() - 2);
            QHostAddress address;
            if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text))) return false;
            m_client = plainAddress(address);
            if (!m_server->isTrustedProxy(m_client)) return true;
        }
        return true;
    }

    void onDeadline()
    {
        switch (m_stage) {
        case Stage::Reading:
            finish(jsonError(408, QStringLiteral("The request took too long to arrive.")),
                   QStringLiteral("(timeout)"));
            return;
        case Stage::Preface:   // no HTTP has been spoken: nothing to answer
        case Stage::Handshake: // likewise
        case Stage::Writing:   // the client does not take its reply
            abort();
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
            if (!resolveClient(head)) {
                finish(jsonError(400, QStringLiteral("Malformed X-Forwarded-For header.")),
                       QStringLiteral("(rejected)"));
                return;
            }
            if (!m_server->rekey(this, m_server->countingKey(m_client))) {
                m_socket->abort();
                deleteLater();
                return;
            }
            head.peer = m_client;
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
            request.peer = m_client;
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
    qintptr m_descriptor;
    QTcpSocket* m_socket = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_preface;
    const QHostAddress m_peer; // the TCP peer
    QHostAddress m_immediate;  // the peer, or the source its PROXY header names
    QHostAddress m_client;     // the immediate peer, or the client its X-Forwarded-For names
    QByteArray m_address;      // what the per-address cap counts this connection under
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
    // The key proves the service's identity; a copy others can read can impersonate it.
    if (crypto::isExposedToOthers(keyFile)) {
        *error = QStringLiteral("the TLS key file %1 may be read by group or others; make it "
                                "private (chmod 600)")
                     .arg(keyFile);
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
    // Forward secrecy and authenticated encryption only: every TLS 1.3 suite, and the ECDHE
    // suites with GCM or ChaCha20-Poly1305 for TLS 1.2. No RSA key exchange, no CBC, no
    // finite-field DHE.
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        const bool tls13 = name.startsWith(QLatin1String("TLS_"));
        const bool ecdheAead = name.startsWith(QLatin1String("ECDHE-")) &&
                               (name.contains(QLatin1String("-GCM-")) ||
                                name.contains(QLatin1String("CHACHA20-POLY1305")));
        if (tls13 || ecdheAead) ciphers.append(cipher);
    }
    if (ciphers.isEmpty()) {
        *error = QStringLiteral("the TLS library offers no ECDHE cipher with authenticated "
                                "encryption");
        return false;
    }
    m_ssl.setCiphers(ciphers);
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

std::optional<QPair<QHostAddress, int>> HttpServer::parseNetwork(const QString& text)
{
    const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(text.trimmed());
    if (range.first.isNull() || range.second < 0) return std::nullopt;
    const QHostAddress plain = plainAddress(range.first);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol &&
        range.first.protocol() == QAbstractSocket::IPv6Protocol) {
        if (range.second < 96) return std::nullopt;
        return QPair<QHostAddress, int>{plain, range.second - 96};
    }
    return range;
}

bool HttpServer::addTrustedProxy(const QString& text)
{
    const auto range = parseNetwork(text);
    if (!range) return false;
    m_trustedProxies.append(*range);
    return true;
}

bool HttpServer::isTrustedProxy(const QHostAddress& address) const
{
    const QHostAddress plain = plainAddress(address);
    for (const auto& range : m_trustedProxies) {
        if (plain.isInSubnet(range)) return true;
    }
    return false;
}

QByteArray HttpServer::countingKey(const QHostAddress& address) const
{
    return isTrustedProxy(address) ? kProxyKeyPrefix + sourceKey(address) : sourceKey(address);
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
    const QHostAddress address =
        plainAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
    const QByteArray key = countingKey(address);
    // A full address gives up its oldest silent connection: the newcomer may be the one
    // that will speak.
    const bool capped = !key.startsWith(kProxyKeyPrefix);
    if ((capped && m_perAddress.value(key) >= m_limits.maxConnectionsPerAddress &&
         !evictOldestIdle(&key)) ||
        (int(m_connections.size()) >= m_limits.maxConnections && !evictOldestIdle())) {
        ::close(int(descriptor));
        return;
    }
    ++m_perAddress[key];
    auto* connection = new Connection(this, descriptor, address, key);
    m_connections.push_back(connection);
    connection->start();
}

bool HttpServer::evictOldestIdle(const QByteArray* key, const Connection* spare)
{
    // Only a connection that has not delivered its request yet gives way: requests being
    // answered and replies being written are bounded by their own deadlines.
    for (Connection* connection : m_connections) {
        if (connection == spare || (key && connection->address() != *key)) continue;
        if (connection->stage() == Connection::Stage::Preface ||
            connection->stage() == Connection::Stage::Handshake ||
            connection->stage() == Connection::Stage::Reading) {
            connection->abort();
            delete connection; // abort() may already have scheduled it; forget() is idempotent
            return true;
        }
    }
    return false;
}

bool HttpServer::rekey(Connection* connection, const QByteArray& key)
{
    if (connection->address() == key) return true;
    if (!key.startsWith(kProxyKeyPrefix) &&
        m_perAddress.value(key) >= m_limits.maxConnectionsPerAddress &&
        !evictOldestIdle(&key, connection))
        return false;
    auto count = m_perAddress.find(connection->address());
    if (count != m_perAddress.end() && --count.value() <= 0) m_perAddress.erase(count);
    connection->setAddress(key);
    ++m_perAddress[key];
    return true;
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
