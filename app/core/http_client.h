#pragma once
// A deliberately small HTTP/1.1 client for the vault service.
//
// Why not QNetworkAccessManager: it may reuse a connection between back-to-back requests
// and it silently sends a request again (POSTs included) when the server closes the
// connection before answering. A credential could then be saved twice. Here:
//   - every exchange opens a socket of its own, sends "Connection: close" and closes the
//     socket itself once the reply is complete (or on any failure);
//   - nothing is ever sent twice: a connection that ends early is a failure;
//   - no proxy, no cookies, no cache, no redirects;
//   - https verifies the peer against the system CA store and the host name; any TLS
//     error fails the exchange.
// Every failure lands in Response::error; exchange() never throws.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

class QSslCertificate;

namespace http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Replies beyond these sizes are refused rather than buffered without bound. The body cap
// holds the largest record list the service can send with room to spare: 100,000 records,
// each with a title and a dialling code of up to 4 KiB and its short fixed fields, come to
// about 840 MB.
inline constexpr qsizetype maxHeaderBytes = 64 * 1024;
inline constexpr qsizetype maxBodyBytes = qsizetype(1) << 30;

struct Request
{
    QByteArray method = "GET";
    QUrl url;        // http or https; path and query are sent fully encoded, as they are
    Headers headers; // sent in order after "Host"; the client adds Host, Content-Length
                     // (for any method but GET, or any body) and "Connection: close"
    QByteArray body;
    // Covers connecting, the TLS handshake, sending and the whole reply. None: no time-out.
    std::optional<std::chrono::milliseconds> deadline;
};

struct Response
{
    QString error; // why no complete reply arrived; empty when one did
    int status = 0;
    Headers headers; // as received, in order
    QByteArray body; // as received, transfer coding removed

    bool ok() const { return error.isEmpty(); }
    // The value of a header, found case-insensitively; repeated headers are joined by
    // ", ". Empty when absent.
    QByteArray header(QByteArrayView name) const;
};

// Reads one reply from the bytes of a connection as they arrive: fed with whatever the
// socket has, it says when the reply is complete or why it cannot be read. Failure texts
// never quote what arrived.
class ReplyParser
{
public:
    enum class State {
        Head,
        FixedBody,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        UntilClose,
        Done,
        Failed
    };

    explicit ReplyParser(qsizetype bodyLimit = maxBodyBytes) : m_bodyLimit(bodyLimit) {}

    void feed(QByteArrayView data);
    // The server closed the connection: that ends a body sent without a length; any
    // other unfinished reply is incomplete.
    void endOfStream();

    State state() const { return m_state; }
    const QString& error() const { return m_error; }
    int status() const { return m_status; }
    const Headers& headers() const { return m_headers; }
    const QByteArray& body() const { return m_body; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    void fail(const QString& error);
    std::optional<QByteArray> takeLine(qsizetype limit, const QString& tooLong);
    bool appendBody(QByteArrayView bytes);
    QString tooLargeText() const;
    void parse();
    bool headLine(const QByteArray& line);
    bool statusLine(const QByteArray& line);
    bool endOfHead();
    QByteArray joined(QByteArrayView name) const;

    qsizetype m_bodyLimit;
    State m_state = State::Head;
    QString m_error;
    QByteArray m_buffer;
    int m_status = 0; // 0 while the status line is still to come
    Headers m_headers;
    qsizetype m_headBytes = 0; // of the current header block or trailer section
    qsizetype m_remaining = 0; // of the fixed body or the current chunk
    QByteArray m_body;
};

// One request on one fresh connection, exactly one attempt.
QCoro::Task<Response> exchange(Request request);

// The "Host" header for `url`: the host (IPv6 literals in brackets, IDN in ACE form),
// with the port unless it is the scheme's default.
QByteArray hostHeader(const QUrl& url);

// Tests only: CA certificates trusted in addition to the system's, for exchanges started
// afterwards. Production code never calls this.
void setExtraCaCertificates(const QList<QSslCertificate>& certificates);

} // namespace http
