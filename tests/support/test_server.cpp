/*
 * Runs a small HTTP server on the test's own event loop, together with the parsers that tests use
 * on recorded bodies. Bytes from a socket gather in its connection's buffer until a whole request
 * is there; the request is then recorded, matched with a scripted reply and answered from a timer.
 * A connection's busy flag holds back its later requests until the answer is out. Connections are
 * addressed by index and never removed, so an index stays valid for the server's lifetime. Nothing
 * moves unless the event loop runs, which the wait methods see to.
 */
#include "test_server.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

namespace testsupport {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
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
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Plus signs are replaced before the percent escapes are decoded, so an escaped plus survives:
// "a%2Bb+c" becomes "a+b c". The escapes are checked by hand first, so that a cut-off one such as
// "%4" gives nothing instead of odd text.
std::optional<QString> decodeFormComponent(QByteArray text)
{
    text.replace('+', ' ');
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '%') continue;
        if (i + 2 >= text.size() || !isHex(text.at(i + 1)) || !isHex(text.at(i + 2)))
            return std::nullopt;
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// Stops at the first line whose colon is missing or comes first, sets ok to false and returns the
// headers read so far. Trimming the value also drops the carriage return that splitting at line
// feeds leaves behind.
HeaderList parseHeaderLines(const QList<QByteArray>& lines, bool* ok)
{
    HeaderList headers;
    *ok = true;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            *ok = false;
            return headers;
        }
        headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return headers;
}

} // namespace

std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

ScriptedReply ScriptedReply::json(int status, const QByteArray& body)
{
    return withContentType(status, "application/json", body);
}

// An empty content type leaves the header out altogether, so a test can send a reply without one.
ScriptedReply ScriptedReply::withContentType(int status, const QByteArray& contentType,
                                             const QByteArray& body)
{
    ScriptedReply reply;
    reply.status = status;
    if (!contentType.isEmpty()) reply.headers.append({"Content-Type", contentType});
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::never()
{
    ScriptedReply reply;
    reply.action = Action::NeverAnswer;
    return reply;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply reply;
    reply.action = Action::Close;
    return reply;
}

std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    // The back-reference makes the quotes match: a boundary is quoted on both sides or on neither.
    static const QRegularExpression boundaryPattern(
        QStringLiteral("^multipart/form-data;\\s*boundary=(\"?)([^\";]+)\\1\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = boundaryPattern.match(QString::fromLatin1(contentType));
    if (!match.hasMatch()) return std::nullopt;
    const QByteArray delimiter = "--" + match.captured(2).toLatin1();

    QList<FormPart> parts;
    // A body of just the closing delimiter is well formed and has no parts, so the result is an
    // empty list, not nothing.
    if (body == delimiter + "--\r\n" || body == delimiter + "--") return parts;
    if (!body.startsWith(delimiter + "\r\n")) return std::nullopt;
    qsizetype pos = delimiter.size() + 2;
    for (;;) {
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the part's body. With boundary "B" the delimiter is
        // "--B", and the first part starts at 3 + 2 = 5.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0) return std::nullopt;
        const QByteArray part = body.mid(pos, next - pos);
        const qsizetype headerEnd = part.startsWith("\r\n") ? 0 : part.indexOf("\r\n\r\n");
        if (headerEnd < 0) return std::nullopt;
        FormPart parsed;
        bool ok = true;
        if (headerEnd > 0) parsed.headers = parseHeaderLines(part.left(headerEnd).split('\n'), &ok);
        if (!ok) return std::nullopt;
        for (auto& [name, value] : parsed.headers)
            name = name.trimmed();
        parsed.body = part.mid(headerEnd + (headerEnd > 0 ? 4 : 2));
        // The name must follow a semicolon and optional spaces directly, which keeps the end of
        // "filename=" from being taken for it.
        static const QRegularExpression namePattern(QStringLiteral(";\\s*name=\"([^\"]*)\""));
        const auto disposition = findHeader(parsed.headers, "content-disposition");
        if (!disposition) return std::nullopt;
        const auto nameMatch = namePattern.match(QString::fromUtf8(*disposition));
        if (!nameMatch.hasMatch()) return std::nullopt;
        parsed.name = nameMatch.captured(1).toUtf8();
        parts.append(parsed);

        // Steps over the line break and the delimiter. What follows decides: two dashes end the
        // body, a line break starts another part, and anything else makes the whole body
        // malformed.
        const qsizetype after = next + 2 + delimiter.size();
        const QByteArray rest = body.mid(after);
        if (rest == "--\r\n" || rest == "--") return parts;
        if (!rest.startsWith("\r\n")) return std::nullopt;
        pos = after + 2;
    }
}

std::optional<QList<QPair<QString, QString>>> parseForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    if (body.isEmpty()) return fields;
    for (const QByteArray& pair : body.split('&')) {
        // Only the first equals sign separates, so "a=b=c" gives the value "b=c". A trailing "&"
        // leaves an empty pair, which has no equals sign and so rejects the whole body.
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) return std::nullopt;
        const auto name = decodeFormComponent(pair.left(eq));
        const auto value = decodeFormComponent(pair.mid(eq + 1));
        if (!name || !value) return std::nullopt;
        fields.append({*name, *value});
    }
    return fields;
}

QList<QPair<QString, QString>> formFields(const RecordedRequest& request)
{
    QList<QPair<QString, QString>> fields;
    const auto parts =
        parseMultipart(request.header("content-type").value_or(QByteArray()), request.body);
    if (!parts) return fields;
    for (const auto& part : *parts)
        fields.append({QString::fromUtf8(part.name), QString::fromUtf8(part.body)});
    return fields;
}

TestServer::TestServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestServer::accept);
}

TestServer::~TestServer() = default;

bool TestServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestServer::port() const
{
    return m_server->serverPort();
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void TestServer::enqueue(const ScriptedReply& reply)
{
    m_queue.append(reply);
}

void TestServer::on(const QByteArray& path, const ScriptedReply& reply)
{
    m_byPath[path] = reply;
}

// Recorded requests and connections stay, and a reply already handed to a request still goes out,
// because its timer holds a copy.
void TestServer::clearScript()
{
    m_queue.clear();
    m_byPath.clear();
}

// Counts all requests since the server was made, not those since this call, so a test that waits
// for one more must add to the present count.
bool TestServer::waitForRequests(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return int(m_requests.size()) >= count; }, timeoutMs);
}

bool TestServer::clientClosed(int index) const
{
    // An index with no connection yet answers false, so waiting may begin before the client has
    // connected.
    return index >= 0 && index < connectionCount() && m_connections[size_t(index)].closedByClient;
}

bool TestServer::waitForClientClosed(int index, int timeoutMs)
{
    return QTest::qWaitFor([&] { return clientClosed(index); }, timeoutMs);
}

void TestServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const int index = int(m_connections.size());
        Connection connection;
        connection.socket = socket;
        m_connections.push_back(connection);
        // The handlers capture the index, not a reference, because the vector may move its
        // elements when another connection is added.
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { readFrom(index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] {
            Connection& c = m_connections[size_t(index)];
            if (!c.closedByServer) c.closedByClient = true;
        });
    }
}

// Runs when data arrives and again after an answer when bytes are left over. Until a request is
// complete nothing is taken from the buffer, so its head is parsed afresh each time; while the
// connection is busy, new bytes are only stored.
void TestServer::readFrom(int index)
{
    Connection& c = m_connections[size_t(index)];
    c.buffer += c.socket->readAll();
    while (!c.busy) {
        const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        QList<QByteArray> lines = c.buffer.left(headEnd).split('\n');
        for (QByteArray& line : lines)
            line = line.trimmed();
        const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
        RecordedRequest request;
        request.connection = index;
        bool headersOk = true;
        request.headers = parseHeaderLines(lines, &headersOk);
        bool lengthOk = true;
        qsizetype length = 0;
        if (const auto value = request.header("content-length"))
            length = value->toLongLong(&lengthOk);
        // Chunked bodies are not needed by our client.
        const bool ok = requestLine.size() == 3 && headersOk && lengthOk && length >= 0 &&
                        !request.header("transfer-encoding");
        // A refused request is neither recorded nor given a scripted reply, so it cannot use up an
        // answer meant for another. The connection stays busy until it closes, so nothing more is
        // parsed from it.
        if (!ok) {
            // Not a request this server understands: say so and stop reading.
            c.busy = true;
            ScriptedReply bad = ScriptedReply::json(400, R"({"message":"bad request"})");
            bad.closeAfter = true;
            answer(index, bad);
            return;
        }
        // The 4 is the blank line that ends the head: with headEnd at 40 and a length of 5, the
        // request is complete at 49 bytes.
        if (c.buffer.size() < headEnd + 4 + length) return; // the body is still coming
        request.method = requestLine.at(0);
        request.target = requestLine.at(1);
        const qsizetype question = request.target.indexOf('?');
        // Kept apart from the query text because "/a?" and "/a" both have an empty query.
        request.hasQuery = question >= 0;
        request.path = request.hasQuery ? request.target.left(question) : request.target;
        request.query = request.hasQuery ? request.target.mid(question + 1) : QByteArray();
        request.body = c.buffer.mid(headEnd + 4, length);
        c.buffer.remove(0, headEnd + 4 + length);
        m_requests.push_back(request);
        c.busy = true;
        answer(index, scriptFor(request));
    }
}

ScriptedReply TestServer::scriptFor(const RecordedRequest& request)
{
    // The queue ignores the path and serves all connections in the order their requests complete.
    // Each queued reply is used once, whereas a reply set for a path repeats.
    if (!m_queue.isEmpty()) return m_queue.takeFirst();
    const auto it = m_byPath.find(request.path);
    if (it != m_byPath.end()) return it->second;
    return ScriptedReply::json(404, R"({"message":"no scripted reply"})");
}

void TestServer::answer(int index, const ScriptedReply& reply)
{
    QTcpSocket* socket = m_connections[size_t(index)].socket;
    // The connection stays busy for good, so later requests on it remain in the buffer and are
    // never recorded.
    if (reply.action == ScriptedReply::Action::NeverAnswer) return;
    // Precise: a coarse timer may fire 5 % early, which a test of deadlines would notice.
    QTimer::singleShot(reply.delayMs, Qt::PreciseTimer, socket, [this, index, reply, socket] {
        if (reply.action == ScriptedReply::Action::Close) {
            // Must be set before disconnecting, since the disconnected handler reads it to tell
            // who closed and may run during that call.
            m_connections[size_t(index)].closedByServer = true;
            socket->disconnectFromHost();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                          reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // The length comes from the actual body; HTTP allows no such header on a 204.
        if (reply.status != 204)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "\r\n";
        if (reply.bodyByteIntervalMs <= 0 || reply.body.isEmpty()) {
            socket->write(head + reply.body);
            finishAnswer(index, reply.closeAfter);
            return;
        }
        // The head goes out at once and the first body byte one interval later. Three bytes at 10
        // ms leave at about 10, 20 and 30 ms, and the answer finishes with the third.
        socket->write(head);
        auto* timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, index, reply, socket, timer, sent] {
            socket->write(reply.body.mid(*sent, 1));
            if (++*sent < reply.body.size()) return;
            timer->deleteLater();
            finishAnswer(index, reply.closeAfter);
        });
        timer->start(reply.bodyByteIntervalMs);
    });
}

void TestServer::finishAnswer(int index, bool close)
{
    Connection& c = m_connections[size_t(index)];
    if (close) {
        c.closedByServer = true;
        c.socket->disconnectFromHost();
        return;
    }
    c.busy = false;
    // These bytes have already been read from the socket, so no further readyRead would announce
    // them; without this call a waiting request could stay unanswered. Going through the event
    // loop lets the current handler return first.
    if (!c.buffer.isEmpty()) QTimer::singleShot(0, c.socket, [this, index] { readFrom(index); });
}

} // namespace testsupport
