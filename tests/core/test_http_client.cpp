// The HTTP/1.1 client under the vault contract: one attempt per request on a connection of
// its own, reply framing, limits, the deadline, and TLS peer verification.

#include "core/http_client.h"
#include "test_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using testsupport::ScriptedReply;
using testsupport::TestServer;

namespace {

using namespace std::chrono_literals;

// waitFor runs an event loop until the exchange finishes. The test servers live in the same thread
// and are served by that loop, so no second thread is needed.
http::Response run(http::Request request)
{
    return QCoro::waitFor(http::exchange(std::move(request)));
}

http::Request get(const QString& url, std::optional<std::chrono::milliseconds> deadline = {})
{
    http::Request request;
    // Strict mode makes a malformed address invalid where the tolerant mode would quietly repair
    // it, so the tests send exactly what they spell out.
    request.url = QUrl(url, QUrl::StrictMode);
    request.deadline = deadline;
    return request;
}

// Answers every request (head and Content-Length body read) with raw bytes written in
// pieces a few milliseconds apart, so that the client meets every split; then closes
// when told to. The bytes can be anything, which the scriptable server does not allow.
class RawServer : public QObject
{
public:
    // Set the pieces before the request is made, as they are read when its head is complete. The
    // same list answers each request.
    QList<QByteArray> pieces;
    // When false the connection stays open after the last piece, so the client has to find the end
    // of the reply by its framing.
    bool closeAfter = false;
    // Counts complete request heads over all connections, which makes a repeated attempt visible.
    int requests = 0;

    RawServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A pending socket starts as a child of the QTcpServer. Handing it to this object
                // ties its life to the RawServer instead.
                socket->setParent(this);
                // Each connection has its own buffer, kept alive by the lambda that holds it. A
                // head that arrives in several reads is collected here.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    if (!buffer->contains("\r\n\r\n")) return;
                    // Emptied before answering, so that further bytes on the connection do not
                    // find the old blank line and count as another request.
                    buffer->clear();
                    ++requests;
                    answer(socket);
                });
            }
        });
    }

    // Port 0 lets the system pick a free port. Call this before url(), which reads the port that
    // was chosen.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
    }

private:
    void answer(QTcpSocket* socket)
    {
        int at = 0;
        for (const QByteArray& piece : std::as_const(pieces)) {
            // The pieces go out at 0, 3, 6 ms and so on. With the socket as context, a timer still
            // pending is dropped when the socket is destroyed, and the piece is captured by value.
            QTimer::singleShot(at, socket, [socket, piece] { socket->write(piece); });
            at += 3;
        }
        // Comes one step after the last piece: two pieces at 0 and 3 ms give a close at 6 ms.
        // disconnectFromHost still sends what is waiting to be written.
        if (closeAfter) QTimer::singleShot(at, socket, [socket] { socket->disconnectFromHost(); });
    }

    QTcpServer m_server;
};

// Splits `bytes` into pieces of `size` bytes.
QList<QByteArray> split(const QByteArray& bytes, qsizetype size)
{
    // The last piece may be shorter: 10 bytes by 3 give 3, 3, 3 and 1. The size must be above
    // zero, or the loop would not advance.
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

// Placed in faulty replies so that replyFraming can check that no error message repeats bytes the
// server sent.
const QByteArray secret = "s3cr3t-body";

} // namespace

// Whole exchanges run against local servers, scripted, raw, silent or TLS, while limits and header
// folding are also tried on the parser alone. The servers' own counts of connections and requests
// are checked beside the response, because a hidden retry would not show in the response.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void requestOnTheWire_data();
    void requestOnTheWire();
    void unsafeHeaderIsNeverSent();
    void hostHeader_data();
    void hostHeader();
    void eachExchangeOpensAndClosesItsOwnConnection();
    void closedWithoutAnswerIsNotRetried_data();
    void closedWithoutAnswerIsNotRetried();
    void replyFraming_data();
    void replyFraming();
    void bodyCapInEveryFraming_data();
    void bodyCapInEveryFraming();
    void foldedHeaderValues_data();
    void foldedHeaderValues();
    void deadline_data();
    void deadline();
    void connectionRefused();
    void tls_data();
    void tls();

private:
    QTemporaryDir m_dir;
    // Serves both as the TLS server's certificate and, in the rows that trust it, as the extra CA
    // given to the client. Being self-signed, it is its own issuer.
    QSslCertificate m_certificate;
    QSslKey m_key;
};

void TestHttpClient::initTestCase()
{
    // A self-signed certificate for 127.0.0.1 only, made fresh for this run.
    QVERIFY(m_dir.isValid());
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1"});
    QVERIFY(openssl.waitForFinished(20000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile certFile(cert);
    QFile keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    m_certificate = QSslCertificate(&certFile, QSsl::Pem);
    m_key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    QVERIFY(!m_certificate.isNull() && !m_key.isNull());
}

// The extra certificates are a setting outside any one request. They are cleared after each row,
// so that trust given in one TLS row does not let a later one succeed.
void TestHttpClient::cleanup()
{
    http::setExtraCaCertificates({});
}

void TestHttpClient::requestOnTheWire_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("pathAndQuery"); // as the builders encode it
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("contentLength");

    QTest::newRow("GET without body") << QByteArray("GET") << "/api/get-profile" << QByteArray()
                                      << QByteArray("/api/get-profile") << false;
    // The escapes must reach the server as written. If %2F were decoded, the slash would split one
    // path segment into two, and a decoded %3F would start the query early.
    QTest::newRow("GET, encoded path and query")
        << QByteArray("GET") << "/api/vault/delete/a%2Fb%3F?category=x%20y&z=%C3%A9" << QByteArray()
        << QByteArray("/api/vault/delete/a%2Fb%3F?category=x%20y&z=%C3%A9") << false;
    QTest::newRow("POST with body")
        << QByteArray("POST") << "/api/check-version" << QByteArray("version=1.1")
        << QByteArray("/api/check-version") << true;
    // A POST with an empty body still sends Content-Length: 0, while a GET without a body sends no
    // such header.
    QTest::newRow("POST, empty body")
        << QByteArray("POST") << "/api/x" << QByteArray() << QByteArray("/api/x") << true;
}

void TestHttpClient::requestOnTheWire()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, pathAndQuery);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, target);
    QFETCH(bool, contentLength);

    TestServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::json(200, "{}"));
    http::Request request = get(server.baseUrl() + pathAndQuery);
    request.method = method;
    request.body = body;
    // The lower-case name is deliberate test data: the comparison below is exact, so the client
    // has to keep the caller's spelling.
    request.headers = {{"content-type", "text/plain"}, {"Authorization", "Token t"}};
    const http::Response response = run(request);
    QVERIFY2(response.ok(), qPrintable(response.error));
    QCOMPARE(response.status, 200);

    QCOMPARE(server.requests().size(), size_t(1));
    const auto& received = server.requests().front();
    QCOMPARE(received.method, method);
    QCOMPARE(received.target, target);
    QCOMPARE(received.body, body);
    // Host first, the caller's headers in order, then the client's own.
    testsupport::HeaderList expected = {{"Host", "127.0.0.1:" + QByteArray::number(server.port())},
                                        {"content-type", "text/plain"},
                                        {"Authorization", "Token t"}};
    // Only the rows that expect it add this header, and it stands between the caller's headers and
    // Connection.
    if (contentLength)
        expected.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(body.size())));
    expected.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    QCOMPARE(received.headers, expected);
}

// A line break in a value would end the header and start another one, here X-Injected. The client
// must refuse the request before it connects, and its error names the header but not the value,
// which can hold a token.
void TestHttpClient::unsafeHeaderIsNeverSent()
{
    TestServer server;
    QVERIFY(server.listen());
    http::Request request = get(server.baseUrl() + "/x");
    request.headers = {{"Authorization", "Token a\r\nX-Injected: 1"}};
    const http::Response response = run(request);
    QVERIFY(!response.ok());
    QVERIFY2(response.error.contains(QLatin1String("Authorization")), qPrintable(response.error));
    QVERIFY(!response.error.contains(QLatin1String("Token")));
    // Runs the event loop for a moment, so that a connection wrongly opened would have time to be
    // counted.
    QTest::qWait(30);
    QCOMPARE(server.connectionCount(), 0);
}

void TestHttpClient::hostHeader_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("host");

    // The port is left out when it is the default for the scheme, whether or not the address
    // spells it out.
    QTest::newRow("http, default port") << "http://example.org/a" << QByteArray("example.org");
    QTest::newRow("http, port 80 given") << "http://example.org:80" << QByteArray("example.org");
    QTest::newRow("https, port 443 given")
        << "https://example.org:443" << QByteArray("example.org");
    // Port 80 is the default for http only, so with https it has to stay.
    QTest::newRow("https, port 80") << "https://example.org:80" << QByteArray("example.org:80");
    QTest::newRow("http, other port") << "http://127.0.0.1:8787" << QByteArray("127.0.0.1:8787");
    // The brackets around an IPv6 address are kept. Without them its colons could not be told from
    // the one before the port.
    QTest::newRow("IPv6 with port") << "http://[::1]:8080/" << QByteArray("[::1]:8080");
    QTest::newRow("IPv6, default port") << "https://[2001:db8::1]" << QByteArray("[2001:db8::1]");
    // The name goes out in its ASCII form, as a Host header cannot carry the umlaut.
    QTest::newRow("international name")
        << QStringLiteral("https://bücher.example") << QByteArray("xn--bcher-kva.example");
    QTest::newRow("upper case") << "https://Example.ORG:8443" << QByteArray("example.org:8443");
}

void TestHttpClient::hostHeader()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, host);
    QCOMPARE(http::hostHeader(QUrl(url, QUrl::StrictMode)), host);
}

void TestHttpClient::eachExchangeOpensAndClosesItsOwnConnection()
{
    // The server never closes by itself: each close it sees is the client's.
    TestServer server;
    QVERIFY(server.listen());
    server.on("/x", ScriptedReply::json(200, "{}"));
    for (int i = 0; i < 3; ++i) {
        const http::Response response = run(get(server.baseUrl() + "/x"));
        QVERIFY2(response.ok(), qPrintable(response.error));
        // Connections are numbered from 0, so in the second round, i = 1, two have been opened and
        // the request is recorded on number 1.
        QCOMPARE(server.connectionCount(), i + 1);
        QCOMPARE(server.requests()[size_t(i)].connection, i);
        // With the server leaving the connection open, this wait succeeds only if the client hangs
        // up after its reply.
        QVERIFY2(server.waitForClientClosed(i, 1000), qPrintable(QString::number(i)));
    }
}

void TestHttpClient::closedWithoutAnswerIsNotRetried_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("GET") << QByteArray("GET");
    QTest::newRow("POST") << QByteArray("POST");
}

void TestHttpClient::closedWithoutAnswerIsNotRetried()
{
    QFETCH(QByteArray, method);
    TestServer server;
    QVERIFY(server.listen());
    // By path, so that a second attempt would be closed on as well and go unnoticed by
    // the caller: only the server's record can tell.
    server.on("/api/credential/add/", ScriptedReply::close());
    http::Request request = get(server.baseUrl() + "/api/credential/add/");
    request.method = method;
    request.body = method == "POST" ? QByteArray("a=1") : QByteArray();
    const http::Response response = run(request);
    QVERIFY(!response.ok());
    QCOMPARE(response.error,
             QStringLiteral("the connection was closed before the reply was complete"));
    // Leaves 100 ms for a late second attempt to arrive. Repeating a POST could add the same
    // credential twice, so both counts must stay at 1.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), size_t(1));
    QCOMPARE(server.connectionCount(), 1);
}

void TestHttpClient::replyFraming_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("status");      // 0: the exchange fails
    QTest::addColumn<QByteArray>("body"); // or, on failure, the start of the error

    // Ends after a header line and without the blank line, so that the rows using it can append
    // their own Content-Length.
    const QByteArray json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // The body has exactly 11 bytes. The server does not close, so the client must finish on the
    // count alone.
    QTest::newRow("Content-Length, connection kept open")
        << QList<QByteArray>{json + "Content-Length: 11\r\n\r\n{\"a\":\"b c\"}"} << false << 200
        << QByteArray("{\"a\":\"b c\"}");
    // Single bytes put a split inside the status line, the header names and every line end.
    QTest::newRow("Content-Length, a byte at a time")
        << split(json + "Content-Length: 4\r\n\r\nabcd", 1) << false << 200 << QByteArray("abcd");
    // A list and a repeated header are fine as long as all values agree, here 2 three times. The
    // row with 2 and 3 below fails.
    QTest::newRow("Content-Length repeated with one value")
        << QList<
               QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok"}
        << false << 200 << QByteArray("ok");
    // The sizes are hexadecimal: 4 for "Wiki", 5 for "pedia" and E, which is 14, for the rest. The
    // line breaks inside the last chunk are data, while the chunk extension and the trailer do not
    // appear in the body.
    const QByteArray chunked = "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "4;name=value\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
                               "0\r\nX-Trailer: t\r\n\r\n";
    QTest::newRow("chunked, connection kept open")
        << QList<QByteArray>{chunked} << false << 201 << QByteArray("Wikipedia in\r\n\r\nchunks.");
    QTest::newRow("chunked, split everywhere")
        << split(chunked, 3) << false << 201 << QByteArray("Wikipedia in\r\n\r\nchunks.");
    // Without Content-Length or chunks the close marks the end, so here it is a success and not a
    // broken reply.
    QTest::newRow("until close") << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\nfirst ", "second"}
                                 << true << 200 << QByteArray("first second");
    QTest::newRow("until close, other transfer coding")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nraw"} << true
        << 200 << QByteArray("raw");
    QTest::newRow("HTTP/1.0, bare line ends, no reason")
        << QList<QByteArray>{"HTTP/1.0 200\nContent-Length: 2\n\nok"} << false << 200
        << QByteArray("ok");
    // A 204 ends with its head whatever Content-Length says. Waiting for the five bytes would
    // hang, as none come and the connection stays open.
    QTest::newRow("204 has no body")
        << QList<QByteArray>{"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"} << false << 204
        << QByteArray();
    QTest::newRow("304 has no body")
        << QList<QByteArray>{"HTTP/1.1 304 Not Modified\r\n\r\n"} << false << 304 << QByteArray();
    // Interim replies are passed over until the final one. The second arrives in one piece with
    // the final head, so the bytes after it must be kept and parsed.
    QTest::newRow("100 Continue skipped")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n\r\n",
                             "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\n"
                             "Content-Length: 2\r\n\r\nok"}
        << false << 200 << QByteArray("ok");

    // Failures.
    const QByteArray closedEarly = "the connection was closed before the reply was complete";
    QTest::newRow("closed before the head ended")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Le"} << true << 0 << closedEarly;
    // 11 of the 20 announced bytes arrive before the close. A partial body counts as a failure and
    // is not handed to the caller.
    QTest::newRow("closed inside the body")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + secret} << true << 0
        << closedEarly;
    QTest::newRow("closed inside chunks")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"} << true
        << 0 << closedEarly;
    QTest::newRow("not HTTP") << QList<QByteArray>{secret + "\r\n\r\n"} << false << 0
                              << QByteArray("the reply's status line is malformed");
    QTest::newRow("status not three digits")
        << QList<QByteArray>{"HTTP/1.1 2x0 OK\r\n\r\n"} << false << 0
        << QByteArray("the reply's status line is malformed");
    QTest::newRow("HTTP/2 status line") << QList<QByteArray>{"HTTP/2 200\r\n\r\n"} << false << 0
                                        << QByteArray("the reply's status line is malformed");
    QTest::newRow("header without colon")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\n" + secret + "\r\n\r\n"} << false << 0
        << QByteArray("the reply's headers are malformed");
    QTest::newRow("Content-Length not a number")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n"} << false << 0
        << QByteArray("the reply's Content-Length is malformed");
    QTest::newRow("Content-Length values differ")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"}
        << false << 0 << QByteArray("the reply's Content-Length is malformed");
    QTest::newRow("chunk size not hex")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + secret}
        << false << 0 << QByteArray("the reply's chunk size is malformed");
    // Size 2 takes "ab", and then "c" stands where the line end has to be.
    QTest::newRow("chunk without its line end")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n"}
        << false << 0 << QByteArray("the reply's chunked body is malformed");
    QTest::newRow("101 unasked") << QList<QByteArray>{"HTTP/1.1 101 Switching Protocols\r\n\r\n"}
                                 << false << 0 << QByteArray("the service switched protocols");

    // Limits.
    QTest::newRow("header block over 64 KiB")
        << split("HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(70000, 'h') + "\r\n\r\n", 16384) << false
        << 0 << QByteArray("the reply's header block is larger than 64 KiB");
    // The announced length is enough to refuse the reply. Only 11 bytes of body follow, so the
    // client must not wait to receive the rest.
    QTest::newRow("Content-Length over the cap")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: " +
                             QByteArray::number(http::maxBodyBytes + 1) + "\r\n\r\n" + secret}
        << false << 0 << QByteArray("the reply is larger than 1024 MiB");
    // The number does not fit in 64 bits. It still consists of digits, so the error is about size
    // and not a malformed header.
    QTest::newRow("Content-Length beyond any size")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"}
        << false << 0 << QByteArray("the reply is larger than 1024 MiB");
    // Hexadecimal 40000001 is 1,073,741,825, one byte more than 1024 MiB. The size line is refused
    // before any data of the chunk arrives.
    QTest::newRow("chunk over the cap")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40000001\r\n"}
        << false << 0 << QByteArray("the reply is larger than 1024 MiB");
}

void TestHttpClient::replyFraming()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, closeAfter);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    RawServer server;
    QVERIFY(server.listen());
    server.pieces = pieces;
    server.closeAfter = closeAfter;
    const http::Response response = run(get(server.url()));
    // One request is expected in the failing rows too: a malformed or cut-off reply does not lead
    // to another attempt.
    QCOMPARE(server.requests, 1);
    // A failed exchange leaves status 0 and an empty body, so a caller cannot take part of a reply
    // for a result. The start of the error is compared, which allows detail after it.
    if (status == 0) {
        QVERIFY(!response.ok());
        QVERIFY2(response.error.startsWith(QString::fromLatin1(body)), qPrintable(response.error));
        QVERIFY(!response.error.contains(QString::fromLatin1(secret)));
        QCOMPARE(response.status, 0);
        QVERIFY(response.body.isEmpty());
        return;
    }
    QVERIFY2(response.ok(), qPrintable(response.error));
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
}

// The cap is the parser's: a small one here stands for the real one, which no test can
// afford to fill.
void TestHttpClient::bodyCapInEveryFraming_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qsizetype>("bodySize");
    QTest::addColumn<bool>("chunked");
    // 1 << 20 is 1,048,576 bytes, or 256 pieces of 4096. The test function sets the same number
    // again, so the two must be changed together.
    const qsizetype cap = 1 << 20;
    QTest::newRow("until close, at the cap")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << cap << false;
    QTest::newRow("until close, a byte over")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << cap + 1 << false;
    QTest::newRow("chunks, at the cap")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << cap << true;
    // Each chunk is far below the cap and only their sum exceeds it, so the check has to cover the
    // whole body.
    QTest::newRow("chunks adding up to a byte over")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << cap + 1 << true;
    QTest::newRow("Content-Length, a byte over")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(cap + 1) + "\r\n\r\n"
        << cap + 1 << false;
}

void TestHttpClient::bodyCapInEveryFraming()
{
    QFETCH(QByteArray, head);
    QFETCH(qsizetype, bodySize);
    QFETCH(bool, chunked);
    const qsizetype cap = 1 << 20;
    http::ReplyParser parser(cap);
    parser.feed(head);
    const QByteArray piece(4096, 'b');
    // Stops feeding once the parser has failed. With Content-Length over the cap this happens at
    // the head, and no body is fed.
    for (qsizetype sent = 0; sent < bodySize && parser.state() != http::ReplyParser::State::Failed;
         sent += piece.size()) {
        // The last piece is cut to fit: for cap + 1 it is a single byte, the one that crosses the
        // limit.
        const QByteArray part = piece.left(std::min(piece.size(), bodySize - sent));
        if (chunked)
            parser.feed(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        else
            parser.feed(part);
    }
    if (chunked) parser.feed("0\r\n\r\n");
    // A body that runs until close is complete only at this call. For chunks the state was reached
    // before, and the call must not change it.
    parser.endOfStream();
    if (bodySize <= cap) {
        QCOMPARE(parser.state(), http::ReplyParser::State::Done);
        QCOMPARE(parser.body().size(), bodySize);
    } else {
        QCOMPARE(parser.state(), http::ReplyParser::State::Failed);
        QCOMPARE(parser.error(), QStringLiteral("the reply is larger than 1 MiB"));
        // The parser must not store more than the cap even when it fails, which keeps the memory
        // for an oversized reply bounded.
        QVERIFY(parser.body().size() <= cap);
    }
}

void TestHttpClient::foldedHeaderValues_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("value");
    // The line break and the blank that starts the next line become a single space in the value.
    QTest::newRow("continued") << QByteArray("X: a\r\n b\r\n") << QByteArray("a b");
    // A continuation of blanks alone adds nothing, not even a space at the end.
    QTest::newRow("blank continuation") << QByteArray("X: a\r\n \t\r\n") << QByteArray("a");
    QTest::newRow("empty value continued") << QByteArray("X:\r\n\tb\r\n") << QByteArray("b");
}

void TestHttpClient::foldedHeaderValues()
{
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, value);
    http::ReplyParser parser;
    // A 204 has no body, so the parser is done at the blank line and no body or end of stream is
    // needed.
    parser.feed("HTTP/1.1 204 No Content\r\n" + lines + "\r\n");
    QCOMPARE(parser.state(), http::ReplyParser::State::Done);
    http::Response response;
    response.headers = parser.headers();
    // The header arrived as X and is asked for as x, so the lookup has to ignore case.
    QCOMPARE(response.header("x"), value);
}

void TestHttpClient::deadline_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("completes");

    QTest::newRow("never answers") << "never" << false;
    QTest::newRow("body trickles past the deadline") << "trickle" << false;
    QTest::newRow("TLS handshake never completes") << "handshake" << false;
    QTest::newRow("answered in time") << "late but in time" << true;
}

void TestHttpClient::deadline()
{
    QFETCH(QString, kind);
    QFETCH(bool, completes);

    TestServer server;
    QVERIFY(server.listen());
    // Its connections stay in the pending queue until the end of the test, as nothing takes them
    // out earlier. The system still accepts them, so connecting succeeds and only the TLS
    // handshake hangs.
    QTcpServer silent; // accepts and says nothing, not even its half of a handshake
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    ScriptedReply reply = ScriptedReply::json(200, "0123456789");
    if (kind == QLatin1String("never")) reply = ScriptedReply::never();
    // A byte arrives every 60 ms, so a timer restarted by each read would not run out. The row
    // passes only if the 300 ms cover the whole exchange.
    if (kind == QLatin1String("trickle")) reply.bodyByteIntervalMs = 60; // 600 ms in all
    if (kind == QLatin1String("late but in time")) reply.delayMs = 100;
    server.enqueue(reply);

    // The handshake row goes to the silent server over https and leaves the queued reply unused.
    const QString url = kind == QLatin1String("handshake")
                            ? QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort())
                            : server.baseUrl() + "/";
    QElapsedTimer clock;
    clock.start();
    const http::Response response = run(get(url, 300ms));
    const qint64 elapsed = clock.elapsed();

    if (completes) {
        QVERIFY2(response.ok(), qPrintable(response.error));
        QCOMPARE(response.body, QByteArray("0123456789"));
        // The lower bound shows that the reply really was delayed, and the upper one that it came
        // within the deadline.
        QVERIFY2(elapsed >= 100 && elapsed < 300, qPrintable(QString::number(elapsed)));
        return;
    }
    QVERIFY(!response.ok());
    QCOMPARE(response.error, QStringLiteral("no complete reply within 300 ms"));
    // Allows the timer to fire slightly early and a busy machine to be late. The trickling reply
    // would take about 600 ms, so the exact error above, not this range, is what tells it apart.
    QVERIFY2(elapsed >= 295 && elapsed < 700, qPrintable(QString::number(elapsed)));
    if (kind == QLatin1String("handshake")) {
        QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 1000));
        // The socket is a child of the silent server. Declared after it, the pointer deletes the
        // socket first, and the server does not delete it again.
        std::unique_ptr<QTcpSocket> accepted(silent.nextPendingConnection());
        // The state is tested first because waitForDisconnected returns false on a socket that is
        // already closed.
        QVERIFY(accepted->state() == QAbstractSocket::UnconnectedState ||
                accepted->waitForDisconnected(1000));
    } else {
        QVERIFY(server.waitForClientClosed(0, 1000)); // given up means hung up
    }
}

void TestHttpClient::connectionRefused()
{
    QTcpServer closed;
    // Listening and closing again yields a port that was free a moment ago, so a connection to it
    // is refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // For https the failure comes before any TLS, so the error is the plain one and lacks the
    // "secure connection" prefix seen in the TLS test.
    for (const char* scheme : {"http", "https"}) {
        const http::Response response =
            run(get(QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(port)));
        QVERIFY(!response.ok());
        QCOMPARE(response.error, QStringLiteral("Connection refused"));
    }
}

void TestHttpClient::tls_data()
{
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason"); // a part of the error; empty: the exchange succeeds

    QTest::newRow("self-signed, not trusted") << false << "127.0.0.1"
                                              << "self-signed";
    QTest::newRow("test CA trusted") << true << "127.0.0.1"
                                     << "";
    // The chain is trusted here, but the certificate names only the IP address. This shows that
    // trusting a CA does not switch off the check of the name.
    QTest::newRow("trusted, but not issued for that name") << true << "localhost"
                                                           << "host name";
}

void TestHttpClient::tls()
{
    QFETCH(bool, trustTestCa);
    QFETCH(QString, host);
    QFETCH(QString, reason);

    QSslServer server;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate);
    configuration.setPrivateKey(m_key);
    // This concerns the server's side only: it does not ask the client for a certificate. The
    // client's check of the server is what is under test.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int requests = 0;
    // QSslServer queues a socket after its handshake, and this signal reports the queued socket.
    // newConnection can come earlier, when there is nothing to take yet.
    connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, &requests] {
                *buffer += socket->readAll();
                if (!buffer->contains("\r\n\r\n")) return;
                ++requests;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure");
            });
        }
    });

    // Has to be set before the exchange starts, as the peer is verified during its handshake.
    if (trustTestCa) http::setExtraCaCertificates({m_certificate});
    const http::Response response =
        run(get(QStringLiteral("https://%1:%2/").arg(host).arg(server.serverPort())));
    if (reason.isEmpty()) {
        QVERIFY2(response.ok(), qPrintable(response.error));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("secure"));
        QCOMPARE(requests, 1);
        return;
    }
    QVERIFY(!response.ok());
    // The prefix is the client's own text and compared exactly. The reason comes from the TLS
    // layer, so only a part of it is sought, in either case.
    QVERIFY2(response.error.startsWith(QLatin1String("the secure connection was refused: ")) &&
                 response.error.contains(reason, Qt::CaseInsensitive),
             qPrintable(response.error));
    QTest::qWait(30);
    QCOMPARE(requests, 0); // nothing was sent to an unverified peer
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
