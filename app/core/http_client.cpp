#include "core/http_client.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace http {

namespace {

QList<QSslCertificate>& extraCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

const QString closedEarlyText =
    QStringLiteral("the connection was closed before the reply was complete");

bool isToken(QByteArrayView name)
{
    if (name.isEmpty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

// A header value may not break its line: CR, LF and NUL would let it inject headers.
bool isSafeValue(QByteArrayView value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

bool allDigits(QByteArrayView text)
{
    if (text.isEmpty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// ---- One exchange ------------------------------------------------------------------

// Drives one request on one socket through Qt's signals and settles exactly once. The
// waiting coroutine is resumed from a queued call, never from inside a socket signal, so
// it can never run while the socket is still on the stack; and after settling, no socket
// signal reaches this object any more.
class Exchange : public QObject
{
public:
    explicit Exchange(Request request) : m_request(std::move(request)) {}

    ~Exchange() override
    {
        // The socket is a child: stop its signals before it dies with us.
        if (m_socket) {
            QObject::disconnect(m_socket, nullptr, this, nullptr);
            m_socket->abort();
        }
    }

    // Starts the exchange; `waiter` is resumed once it has settled. Called once.
    void start(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        if (m_request.deadline) {
            m_deadline = new QTimer(this);
            m_deadline->setSingleShot(true);
            // A coarse timer may fire a few per cent early.
            m_deadline->setTimerType(Qt::PreciseTimer);
            connect(m_deadline, &QTimer::timeout, this, [this] {
                fail(QStringLiteral("no complete reply within %1 ms")
                         .arg(m_request.deadline->count()));
            });
            m_deadline->start(*m_request.deadline);
        }
        open();
    }

    // The coroutine is gone (its frame destroyed unfinished): never resume it.
    void forget() { m_waiter = {}; }

    Response take() { return std::move(m_result); }

private:
    void open()
    {
        const QUrl& url = m_request.url;
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            fail(QStringLiteral("the address cannot be requested"));
            return;
        }
        QByteArray message;
        if (!buildMessage(&message)) return;
        m_message = message;

        const bool tls = scheme == QLatin1String("https");
        const quint16 port = quint16(url.port(tls ? 443 : 80));
        if (tls) {
            if (!QSslSocket::supportsSsl()) {
                fail(QStringLiteral("TLS is not available on this system"));
                return;
            }
            auto* socket = new QSslSocket(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            if (!extraCaCertificates().isEmpty())
                configuration.addCaCertificates(extraCaCertificates());
            socket->setSslConfiguration(configuration);
            m_socket = socket;
            connect(socket, &QSslSocket::encrypted, this, &Exchange::sendMessage);
            // Never ignored: an unverified peer could be anyone.
            connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
                QStringList texts;
                for (const QSslError& error : errors)
                    texts.append(error.errorString());
                fail(QStringLiteral("the secure connection was refused: ") +
                     texts.join(QStringLiteral("; ")));
            });
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QAbstractSocket::connected, this, &Exchange::sendMessage);
        }
        m_socket->setProxy(QNetworkProxy::NoProxy);
        connect(m_socket, &QAbstractSocket::readyRead, this, &Exchange::read);
        connect(m_socket, &QAbstractSocket::disconnected, this, &Exchange::serverClosed);
        connect(m_socket, &QAbstractSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    if (error == QAbstractSocket::RemoteHostClosedError)
                        serverClosed();
                    else
                        fail(m_socket->errorString());
                });

        // The ACE form of the host; it is also the name the certificate must carry.
        const QString host = url.host(QUrl::FullyEncoded);
        if (tls)
            static_cast<QSslSocket*>(m_socket.data())->connectToHostEncrypted(host, port);
        else
            m_socket->connectToHost(host, port);
    }

    bool buildMessage(QByteArray* message)
    {
        const QUrl& url = m_request.url;
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        if (!isToken(m_request.method) || !isSafeValue(target) || target.contains(' ')) {
            fail(QStringLiteral("the request line cannot be sent"));
            return false;
        }
        QByteArray text = m_request.method + ' ' + target + " HTTP/1.1\r\n";
        text += "Host: " + hostHeader(url) + "\r\n";
        for (const auto& [name, value] : std::as_const(m_request.headers)) {
            if (!isToken(name) || !isSafeValue(value)) {
                fail(QStringLiteral("the header \"%1\" cannot be sent")
                         .arg(QString::fromLatin1(isToken(name) ? name : QByteArray("?"))));
                return false;
            }
            text += name + ": " + value + "\r\n";
        }
        if (m_request.method != "GET" || !m_request.body.isEmpty())
            text += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
        // One exchange per connection, and the service is told so.
        text += "Connection: close\r\n\r\n";
        *message = text + m_request.body;
        return true;
    }

    void sendMessage()
    {
        m_socket->write(m_message);
        m_message.clear();
    }

    void read()
    {
        m_parser.feed(m_socket->readAll());
        judge();
    }

    void serverClosed()
    {
        // Bytes that arrived with the close are still waiting in the socket.
        if (m_socket->bytesAvailable() > 0) m_parser.feed(m_socket->readAll());
        m_parser.endOfStream();
        judge();
    }

    void judge()
    {
        if (m_parser.state() == ReplyParser::State::Failed) {
            fail(m_parser.error());
        } else if (m_parser.state() == ReplyParser::State::Done) {
            Response response;
            response.status = m_parser.status();
            response.headers = m_parser.headers();
            response.body = m_parser.takeBody();
            settle(std::move(response));
        }
    }

    void fail(const QString& error)
    {
        Response response;
        response.error = error;
        settle(std::move(response));
    }

    // The first outcome wins; everything after it is ignored.
    void settle(Response response)
    {
        if (m_settled) return;
        m_settled = true;
        m_result = std::move(response);
        if (m_deadline) m_deadline->stop();
        if (m_socket) QObject::disconnect(m_socket, nullptr, this, nullptr);
        // Closing is left to the queued call: a socket is not torn down from inside one of
        // its own signals (sslErrors, errorOccurred).
        QMetaObject::invokeMethod(this, &Exchange::finish, Qt::QueuedConnection);
    }

    void finish()
    {
        if (m_socket) {
            if (m_result.ok())
                m_socket->disconnectFromHost();
            else
                m_socket->abort();
        }
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) waiter.resume();
    }

    Request m_request;
    QByteArray m_message;
    QPointer<QAbstractSocket> m_socket;
    QTimer* m_deadline = nullptr;
    ReplyParser m_parser;
    bool m_settled = false;
    Response m_result;
    std::coroutine_handle<> m_waiter;
};

// Suspends the coroutine until the exchange settles. Kept trivially destructible and
// always a named local (g++ 12 may destroy a temporary awaiter twice).
struct Settled
{
    Exchange* exchange;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { exchange->start(waiter); }
    Response await_resume() { return exchange->take(); }
};

// The exchange is deleted later, from the event loop: the coroutine is resumed from
// inside one of its queued calls.
struct DeleteLater
{
    void operator()(Exchange* exchange) const
    {
        exchange->forget();
        exchange->deleteLater();
    }
};

} // namespace

// ---- Reading the reply -------------------------------------------------------------

void ReplyParser::feed(QByteArrayView data)
{
    if (m_state == State::Done || m_state == State::Failed) return;
    m_buffer.append(data);
    parse();
}

void ReplyParser::endOfStream()
{
    if (m_state == State::UntilClose)
        m_state = State::Done;
    else if (m_state != State::Done && m_state != State::Failed)
        fail(closedEarlyText);
}

void ReplyParser::fail(const QString& error)
{
    m_state = State::Failed;
    m_error = error;
    m_buffer.clear();
}

// One line without its line end, or nothing while it is incomplete. `limit` bounds what
// may be buffered for it.
std::optional<QByteArray> ReplyParser::takeLine(qsizetype limit, const QString& tooLong)
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0) {
        if (m_buffer.size() > limit) fail(tooLong);
        return std::nullopt;
    }
    if (end > limit) {
        fail(tooLong);
        return std::nullopt;
    }
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

QString ReplyParser::tooLargeText() const
{
    return QStringLiteral("the reply is larger than %1 MiB").arg(m_bodyLimit >> 20);
}

bool ReplyParser::appendBody(QByteArrayView bytes)
{
    if (m_body.size() + bytes.size() > m_bodyLimit) {
        fail(tooLargeText());
        return false;
    }
    m_body.append(bytes);
    return true;
}

void ReplyParser::parse()
{
    const QString headTooLong =
        QStringLiteral("the reply's header block is larger than %1 KiB").arg(maxHeaderBytes >> 10);
    for (;;) {
        switch (m_state) {
        case State::Head: {
            const auto line = takeLine(maxHeaderBytes - m_headBytes, headTooLong);
            if (!line) return;
            m_headBytes += line->size() + 2;
            if (!headLine(*line)) return;
            break;
        }
        case State::FixedBody: {
            const qsizetype take = std::min(m_remaining, m_buffer.size());
            if (!appendBody(QByteArrayView(m_buffer).first(take))) return;
            m_buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0) return;
            m_state = State::Done;
            break;
        }
        case State::ChunkSize: {
            const auto line = takeLine(1024, QStringLiteral("the reply's chunk size is malformed"));
            if (!line) return;
            const qsizetype extension = line->indexOf(';');
            const QByteArray size = (extension < 0 ? *line : line->left(extension)).trimmed();
            bool ok = !size.isEmpty() && size.size() <= 8;
            const qsizetype value = ok ? size.toLongLong(&ok, 16) : 0;
            if (!ok || value < 0) {
                fail(QStringLiteral("the reply's chunk size is malformed"));
                return;
            }
            if (m_body.size() + value > m_bodyLimit) {
                fail(tooLargeText());
                return;
            }
            m_remaining = value;
            m_state = value == 0 ? State::Trailers : State::ChunkData;
            m_headBytes = 0;
            break;
        }
        case State::ChunkData: {
            const qsizetype take = std::min(m_remaining, m_buffer.size());
            if (!appendBody(QByteArrayView(m_buffer).first(take))) return;
            m_buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0) return;
            m_state = State::ChunkDataEnd;
            break;
        }
        case State::ChunkDataEnd: {
            const auto line = takeLine(2, QStringLiteral("the reply's chunked body is malformed"));
            if (!line) return;
            if (!line->isEmpty()) {
                fail(QStringLiteral("the reply's chunked body is malformed"));
                return;
            }
            m_state = State::ChunkSize;
            break;
        }
        case State::Trailers: {
            // Trailer fields are not used; they only count against the header limit.
            const auto line = takeLine(maxHeaderBytes - m_headBytes, headTooLong);
            if (!line) return;
            m_headBytes += line->size() + 2;
            if (line->isEmpty()) m_state = State::Done;
            break;
        }
        case State::UntilClose:
            if (!appendBody(m_buffer)) return;
            m_buffer.clear();
            return;
        case State::Done:
        case State::Failed:
            return;
        }
    }
}

// One line of the status line and header block; false when parsing stops.
bool ReplyParser::headLine(const QByteArray& line)
{
    if (m_status == 0) return statusLine(line);
    if (line.isEmpty()) return endOfHead();
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // An obsolete folded continuation: part of the previous value.
        if (m_headers.isEmpty()) {
            fail(QStringLiteral("the reply's headers are malformed"));
            return false;
        }
        // Joined by one blank, so that the value reads the same however it was folded.
        const QByteArray more = line.trimmed();
        QByteArray& value = m_headers.last().second;
        if (!more.isEmpty()) value += (value.isEmpty() ? QByteArray() : QByteArray(" ")) + more;
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(QStringLiteral("the reply's headers are malformed"));
        return false;
    }
    m_headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    return true;
}

// "HTTP/1.x SP 3DIGIT [SP reason]"
bool ReplyParser::statusLine(const QByteArray& line)
{
    const bool ok = line.size() >= 12 && line.startsWith("HTTP/1.") && line.at(7) >= '0' &&
                    line.at(7) <= '9' && line.at(8) == ' ' &&
                    allDigits(QByteArrayView(line).sliced(9, 3)) &&
                    (line.size() == 12 || line.at(12) == ' ');
    if (!ok) {
        fail(QStringLiteral("the reply's status line is malformed"));
        return false;
    }
    m_status = line.mid(9, 3).toInt();
    if (m_status < 100) {
        fail(QStringLiteral("the reply's status line is malformed"));
        return false;
    }
    return true;
}

bool ReplyParser::endOfHead()
{
    if (m_status >= 100 && m_status < 200) {
        // An interim reply (100 Continue and the like): the real one follows. 101 would
        // switch protocols, which was never asked for.
        if (m_status == 101) {
            fail(QStringLiteral("the service switched protocols unasked"));
            return false;
        }
        m_status = 0;
        m_headers.clear();
        m_headBytes = 0;
        return true;
    }
    if (m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return true;
    }
    const QByteArray transferEncoding = joined("transfer-encoding");
    if (!transferEncoding.isEmpty()) {
        // Only a final "chunked" frames the body; other codings run until close.
        const QByteArray last = transferEncoding.split(',').last().trimmed().toLower();
        m_state = last == "chunked" ? State::ChunkSize : State::UntilClose;
        return true;
    }
    const QByteArray contentLength = joined("content-length");
    if (contentLength.isEmpty()) {
        m_state = State::UntilClose;
        return true;
    }
    // Repeated identical values are tolerated; differing ones are not.
    QByteArray value;
    for (const QByteArray& part : contentLength.split(',')) {
        const QByteArray trimmed = part.trimmed();
        if (!allDigits(trimmed) || (!value.isEmpty() && trimmed != value)) {
            fail(QStringLiteral("the reply's Content-Length is malformed"));
            return false;
        }
        value = trimmed;
    }
    bool ok = false;
    const qlonglong length = value.size() <= 18 ? value.toLongLong(&ok) : -1;
    if (!ok || length > m_bodyLimit) {
        fail(ok || value.size() > 18 ? tooLargeText()
                                     : QStringLiteral("the reply's Content-Length is malformed"));
        return false;
    }
    m_remaining = qsizetype(length);
    // Announced, so taken in one allocation rather than grown by copying.
    m_body.reserve(m_remaining);
    m_state = State::FixedBody;
    return true;
}

QByteArray ReplyParser::joined(QByteArrayView name) const
{
    Response r;
    r.headers = m_headers;
    return r.header(name);
}

QByteArray Response::header(QByteArrayView name) const
{
    QByteArray value;
    bool found = false;
    for (const auto& [key, text] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) != 0) continue;
        if (found) value += ", ";
        value += text;
        found = true;
    }
    return value;
}

QCoro::Task<Response> exchange(Request request)
{
    const std::unique_ptr<Exchange, DeleteLater> running(new Exchange(std::move(request)));
    Settled settled{running.get()};
    Response response = co_await settled;
    co_return response;
}

QByteArray hostHeader(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl hands IPv6 literals back without brackets.
    if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
    const int defaultPort =
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int port = url.port(defaultPort);
    if (port != defaultPort) host += ':' + QByteArray::number(port);
    return host;
}

void setExtraCaCertificates(const QList<QSslCertificate>& certificates)
{
    extraCaCertificates() = certificates;
}

} // namespace http
