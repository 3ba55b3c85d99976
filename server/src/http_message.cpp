/*
 * Turns connection bytes into an HttpRequest and an HttpResponse back into bytes, and works out
 * which address a connection is counted under. The parser keeps its place between calls: feed()
 * gathers bytes until the head is whole, parseHead() fills in the request, and takeBody() finishes
 * once the declared body length is in. With pausing on, feed() stops at HeadReady and the caller
 * must call resume() to go on. Errors pass through fail() and are final, so one parser serves one
 * request. parseProxyHeader() keeps no state and is called again with a longer prefix.
 */
#include "http_message.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <utility>

namespace vaultd {

// An absent header and one with an empty value both come back empty; hasHeader() tells them apart.
// With repeated names the first one wins.
QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// A status missing from this table still goes out, but with the phrase "Unknown", so a newly used
// status needs its case here.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

QHostAddress plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QByteArray sourceKey(const QHostAddress& address)
{
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() != QAbstractSocket::IPv6Protocol) return plain.toString().toLatin1();
    Q_IPV6ADDR bytes = plain.toIPv6Address();
    // Clearing the low eight bytes gives all hosts of one /64 the same key: 2001:db8:1:2:3:4:5:6
    // becomes "2001:db8:1:2::/64".
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString().toLatin1() + "/64";
}

ProxyHeader parseProxyHeader(QByteArrayView bytes)
{
    static constexpr char kSignature[] = "\r\n\r\n\0\r\nQUIT\n";
    // The signature holds a NUL in its middle, so its length must come from sizeof, less the
    // terminating NUL: 12 bytes.
    static constexpr qsizetype kSignatureBytes = sizeof kSignature - 1;
    ProxyHeader out;
    // Compares just the bytes at hand, so a mismatch is known from the first wrong byte, while a
    // matching prefix, even an empty one, falls through to NeedMore.
    const qsizetype compared = std::min(bytes.size(), kSignatureBytes);
    if (QByteArrayView(kSignature, compared) != bytes.first(compared)) {
        out.state = ProxyHeader::State::Absent;
        return out;
    }
    if (bytes.size() < kProxyHeaderFixedBytes) return out;
    // Plain char may be signed; without this cast a byte of 0x80 or more would turn negative and
    // spoil the shifts below.
    const auto byte = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const int version = byte(12) >> 4;
    const int command = byte(12) & 0x0f;
    const int family = byte(13) >> 4;
    const int transport = byte(13) & 0x0f;
    // The length field is big-endian and counts what follows the fixed part: bytes 0x00 0x0c give
    // 16 + 12 = 28. It is set before the NeedMore return below, since the caller uses it to read
    // up to the header's end and no further.
    out.length = kProxyHeaderFixedBytes + ((qsizetype(byte(14)) << 8) | byte(15));
    if (version != 2 || command > 1 || family > 3 || transport > 2) {
        out.state = ProxyHeader::State::Invalid;
        return out;
    }
    if (bytes.size() < out.length) return out;
    out.state = ProxyHeader::State::Complete;
    // LOCAL: the proxy's own connection (a health check); the peer is the client.
    if (command == 0) return out;
    // Two addresses and two 2-byte ports: 4 + 4 + 2 + 2 = 12 for IPv4, 16 + 16 + 2 + 2 = 36 for
    // IPv6; two 108-byte Unix socket paths make 216. A longer block is accepted, as extra fields
    // may follow the addresses.
    const qsizetype addressBytes = family == 1 ? 12 : family == 2 ? 36 : family == 3 ? 216 : 0;
    if (out.length - kProxyHeaderFixedBytes < addressBytes) {
        out.state = ProxyHeader::State::Invalid;
        return out;
    }
    // The source address comes first in the block, in network order. Other families leave source
    // empty, and the caller then keeps the address it had.
    if (family == 1) {
        const quint32 v4 = (quint32(byte(16)) << 24) | (quint32(byte(17)) << 16) |
                           (quint32(byte(18)) << 8) | quint32(byte(19));
        out.source = QHostAddress(v4);
    } else if (family == 2) {
        Q_IPV6ADDR v6;
        for (int i = 0; i < 16; ++i)
            v6[i] = byte(16 + i);
        out.source = plainAddress(QHostAddress(v6));
    }
    return out;
}

// Content-Length is taken from the body itself, so the two cannot disagree. "Connection: close"
// matches the server, which disconnects after each reply.
QByteArray HttpResponse::serialize() const
{
    QByteArray out;
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : extraHeaders)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

HttpResponse HttpResponse::json(int status, const QJsonObject& object)
{
    HttpResponse response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse jsonError(int status, const QString& message)
{
    return HttpResponse::json(status, {{QStringLiteral("success"), QStringLiteral("0")},
                                       {QStringLiteral("status"), false},
                                       {QStringLiteral("message"), message},
                                       {QStringLiteral("data"), QJsonValue::Null}});
}

// Drops the buffered bytes but leaves m_request as far as it was filled, so the method can still
// be logged. Returning the new state lets callers fail in one statement.
HttpRequestParser::State HttpRequestParser::fail(int status, const QString& message)
{
    m_errorStatus = status;
    m_errorMessage = message;
    m_buffer.clear();
    return m_state = State::Error;
}

// May be called with pieces of any size. Once the head is done, later calls go straight to
// takeBody(); after Complete or Error, further bytes are ignored.
HttpRequestParser::State HttpRequestParser::feed(const QByteArray& bytes)
{
    if (m_state == State::Error || m_state == State::Complete) return m_state;
    if (m_paused) {
        // Bytes that arrive while the head is being judged wait, within the body cap.
        if (m_buffer.size() + bytes.size() > kMaxBodyBytes)
            return fail(413, QStringLiteral("The request body is too large."));
        m_buffer += bytes;
        return m_state = State::HeadReady;
    }
    m_buffer += bytes;

    if (!m_headDone) {
        // The request line's cap holds however the bytes were split: it is measured up to its
        // CRLF, or over what has arrived while that is still to come (a CR at the very end
        // may be its first half).
        const qsizetype firstLine = m_buffer.indexOf("\r\n");
        // "GET / HTTP/1.1" plus a lone CR is 15 bytes but counts as 14, so a line exactly at the
        // cap is not refused just because its CRLF was split.
        const qsizetype lineSoFar =
            firstLine >= 0 ? firstLine : m_buffer.size() - (m_buffer.endsWith('\r') ? 1 : 0);
        if (lineSoFar > kMaxRequestLineBytes)
            return fail(414, QStringLiteral("The request line is too long."));
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeadBytes)
                return fail(431, QStringLiteral("The request headers are too large."));
            return m_state = State::NeedMore;
        }
        // A single call can bring an oversized head together with its blank line, which the check
        // above never sees. The four closing bytes count towards the cap.
        if (end + 4 > kMaxHeadBytes)
            return fail(431, QStringLiteral("The request headers are too large."));
        const QByteArray head = m_buffer.left(end);
        // What stays in the buffer is the start of the body, so its size can be compared with
        // m_contentLength from here on.
        m_buffer.remove(0, end + 4);
        if (parseHead(head) == State::Error) return m_state;
        m_headDone = true;
        if (m_pauseAtHead) {
            m_paused = true;
            return m_state = State::HeadReady;
        }
        // The interim reply is asked for only while body bytes are missing. HeadDone is not an end
        // state: the next feed() carries on with the body.
        if (m_buffer.size() < m_contentLength && m_expectContinue) {
            return m_state = State::HeadDone;
        }
    }
    return takeBody();
}

// Does nothing unless the parser is paused. The limit is checked against the declared length,
// before HeadDone can be returned, so a client waiting for "100 Continue" is refused without
// sending its body.
HttpRequestParser::State HttpRequestParser::resume(qsizetype bodyLimit)
{
    if (!m_paused) return m_state;
    m_paused = false;
    if (m_contentLength > bodyLimit)
        return fail(413, QStringLiteral("The request body is larger than this endpoint takes."));
    if (m_buffer.size() < m_contentLength && m_expectContinue) return m_state = State::HeadDone;
    return takeBody();
}

HttpRequestParser::State HttpRequestParser::takeBody()
{
    // Without a Content-Length the expected size is 0: the request completes at once with an empty
    // body, and any extra byte is an error. A second request sent right behind the first is
    // refused the same way.
    if (m_buffer.size() > m_contentLength)
        return fail(400, QStringLiteral("The request carries more bytes than its Content-Length."));
    if (m_buffer.size() < m_contentLength) return m_state = State::NeedMore;
    m_request.body = std::exchange(m_buffer, {});
    return m_state = State::Complete;
}

static bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Fills m_request, m_contentLength and m_expectContinue. A failure can leave them partly set, so
// callers must check for Error first.
HttpRequestParser::State HttpRequestParser::parseHead(const QByteArray& head)
{
    // Splitting at LF and then demanding the CR exposes a bare LF; splitting at CRLF would leave
    // it hidden inside a line.
    const QList<QByteArray> lines = head.split('\n');
    QList<QByteArray> clean;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // Every line but the last (whose CRLF was consumed) must have ended in CRLF.
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return fail(400, QStringLiteral("Malformed request: lines must end in CRLF."));
            line.chop(1);
        }
        if (line.contains('\r'))
            return fail(400, QStringLiteral("Malformed request: stray carriage return."));
        clean.append(line);
    }

    const QList<QByteArray> parts = clean.value(0).split(' ');
    // Every single space splits, so "GET  / HTTP/1.1" with two spaces yields four parts and is
    // refused, as is an empty head.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return fail(400, QStringLiteral("Malformed request line."));
    for (char c : parts[0]) {
        if (!isTokenChar(c)) return fail(400, QStringLiteral("Malformed request method."));
    }
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return fail(505, QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are spoken here."));
    if (!parts[1].startsWith('/'))
        return fail(400, QStringLiteral("The request target must be a path."));
    for (char c : parts[1]) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return fail(400, QStringLiteral("The request target holds invalid characters."));
    }
    m_request.method = parts[0];
    // The first '?' divides the target: "/a?b?c" has path "/a" and query "b?c". The check above
    // left only ASCII, so the Latin-1 conversion loses nothing.
    const qsizetype q = parts[1].indexOf('?');
    m_request.path = QString::fromLatin1(q < 0 ? parts[1] : parts[1].left(q));
    m_request.query = q < 0 ? QByteArray() : parts[1].mid(q + 1);

    if (clean.size() - 1 > kMaxHeaderCount)
        return fail(431, QStringLiteral("Too many request headers."));
    bool haveLength = false;
    for (qsizetype i = 1; i < clean.size(); ++i) {
        const QByteArray& line = clean[i];
        const qsizetype colon = line.indexOf(':');
        // Catches both a missing colon (-1) and an empty name (0).
        if (colon <= 0) return fail(400, QStringLiteral("Malformed request header."));
        const QByteArray name = line.left(colon);
        for (char c : name) {
            // A space is no token character, so "Content-Length : 5" and continuation lines that
            // start with a space are refused.
            if (!isTokenChar(c)) return fail(400, QStringLiteral("Malformed request header name."));
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_request.headers.append({name, value});

        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Digits are checked by hand because toLongLong() would also take a sign, as in "+5".
            // Twelve digits at most cannot overflow a qint64.
            bool ok = !value.isEmpty() && value.size() <= 12;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? value.toLongLong(&ok) : -1;
            if (!ok) return fail(400, QStringLiteral("Malformed Content-Length."));
            // Repeating the same length is allowed; differing ones would leave the body's end in
            // doubt. haveLength is needed because 0 is also a valid declared length.
            if (haveLength && length != m_contentLength)
                return fail(400, QStringLiteral("Conflicting Content-Length headers."));
            if (length > kMaxBodyBytes)
                return fail(413, QStringLiteral("The request body is larger than 1 MiB."));
            m_contentLength = length;
            haveLength = true;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // takeBody() finds the end of the body by its declared length alone, so a body framed
            // in any other way cannot be read.
            return fail(501, QStringLiteral("Transfer encodings are not supported; send a "
                                            "Content-Length."));
        } else if (name.compare("Expect", Qt::CaseInsensitive) == 0) {
            if (value.compare("100-continue", Qt::CaseInsensitive) != 0)
                return fail(400, QStringLiteral("Unsupported Expect header."));
            m_expectContinue = true;
        }
    }
    // Means just that the head was accepted; feed() tests for Error and sets the real state
    // itself.
    return State::NeedMore;
}

} // namespace vaultd
