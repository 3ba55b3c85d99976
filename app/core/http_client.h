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

class QSslCertificate;

namespace http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Replies beyond these sizes are refused rather than buffered without bound.
inline constexpr qsizetype maxHeaderBytes = 64 * 1024;
inline constexpr qsizetype maxBodyBytes = 16 * 1024 * 1024;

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

// One request on one fresh connection, exactly one attempt.
QCoro::Task<Response> exchange(Request request);

// The "Host" header for `url`: the host (IPv6 literals in brackets, IDN in ACE form),
// with the port unless it is the scheme's default.
QByteArray hostHeader(const QUrl& url);

// Tests only: CA certificates trusted in addition to the system's, for exchanges started
// afterwards. Production code never calls this.
void setExtraCaCertificates(const QList<QSslCertificate>& certificates);

} // namespace http
