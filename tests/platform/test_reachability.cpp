// The reachability probe, against loopback only.

#include "platform/service_reachability.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

QUrl loopback(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// A loopback listener whose accept queue is full and never drained: the kernel
// drops further connection attempts, so a connect waits instead of failing.
class SaturatedListener
{
public:
    // The port is stored only after bind, listen and getsockname have all succeeded, so port()
    // returning 0 tells the caller that the setup failed. In that case the fillers stay null and
    // no connection is attempted.
    SaturatedListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port field stays zero, which lets the kernel pick a free port. getsockname() then
        // overwrites this structure with the port that was chosen.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Four attempts against a backlog of zero: the first ones fill the queue, and since
        // nothing here calls accept() it stays full.
        for (auto& filler : m_fillers) {
            filler = new QTcpSocket;
            filler->connectToHost(QHostAddress::LocalHost, m_port);
        }
        // Give the fillers time to take up the queue.
        for (auto* filler : m_fillers)
            filler->waitForConnected(300);
    }
    // Also correct after a failed setup: deleting a null filler does nothing, and the descriptor
    // is closed only if socket() returned one.
    ~SaturatedListener()
    {
        for (auto* filler : m_fillers)
            delete filler;
        if (m_listener >= 0) ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QTcpSocket* m_fillers[4] = {};
};

} // namespace

// Each case builds its own probe around a callable that yields the base URL, then blocks on the
// answer with QCoro::waitFor, which runs an event loop until the coroutine has finished.
class TestReachability : public QObject
{
    Q_OBJECT

private slots:
    void listeningServiceIsReachable()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ServiceReachability probe([&] { return loopback(server.serverPort()); });
        QVERIFY(QCoro::waitFor(probe.isConnected()));
    }

    void closedPortIsNotReachable()
    {
        // The inner block destroys the server and so closes its port. What remains is a port
        // number that was valid a moment ago and has no listener, which makes the kernel refuse
        // the connection.
        quint16 port = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        ServiceReachability probe([&] { return loopback(port); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!QCoro::waitFor(probe.isConnected()));
        QVERIFY2(clock.elapsed() < 2000, "a refused connection is an answer at once");
    }

    void baseUrlIsAskedEveryTime()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QUrl current;
        // The lambda captures by reference, so the first question sees an empty URL and the second
        // the listening address. A probe that remembered the first URL would answer false twice.
        ServiceReachability probe([&] { return current; });
        QVERIFY(!QCoro::waitFor(probe.isConnected()));
        current = loopback(server.serverPort());
        QVERIFY(QCoro::waitFor(probe.isConnected()));
    }

    void unusableBaseUrlIsNotReachable_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("no host") << QUrl(QStringLiteral("file:///tmp/x"));
        // The bracket around the IPv6 address is never closed, so QUrl cannot parse a host from
        // it.
        QTest::newRow("garbage") << QUrl(QStringLiteral("http://[::1"));
    }
    void unusableBaseUrlIsNotReachable()
    {
        QFETCH(QUrl, url);
        ServiceReachability probe([url] { return url; });
        QVERIFY(!QCoro::waitFor(probe.isConnected()));
    }

    void failingBaseUrlSourceIsNotReachable()
    {
        // An exception from the source has to end as a plain false. If it left the coroutine,
        // waitFor would throw it into the test.
        ServiceReachability probe([]() -> QUrl { throw std::runtime_error("no setting"); });
        QVERIFY(!QCoro::waitFor(probe.isConnected()));
        // Calling an empty std::function throws std::bad_function_call, and this too must come out
        // as false. The braces matter: with parentheses the line would declare a function.
        ServiceReachability none{std::function<QUrl()>()};
        QVERIFY(!QCoro::waitFor(none.isConnected()));
    }

    void answersFalseAtTheDeadline()
    {
        SaturatedListener listener;
        // Without a working listener the probe would also answer false, but for the wrong reason.
        QVERIFY(listener.port() != 0);
        ServiceReachability probe([&] { return loopback(listener.port()); }, 300ms);
        QElapsedTimer clock;
        clock.start();
        const bool connected = QCoro::waitFor(probe.isConnected());
        const qint64 waited = clock.elapsed();
        QVERIFY(!connected);
        // The lower bound sits 10 ms under the 300 ms deadline to allow for timer rounding. It
        // proves that the probe really waited and was not refused at once.
        QVERIFY2(waited >= 290 && waited < 2000, qPrintable(QString::number(waited)));
    }

    void endpointOfBaseUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: no endpoint
        QTest::newRow("https default")
            << QUrl("https://vault.example.org") << "vault.example.org" << 443;
        QTest::newRow("https path")
            << QUrl("https://vault.example.org/base/") << "vault.example.org" << 443;
        QTest::newRow("http default") << QUrl("http://localhost") << "localhost" << 80;
        QTest::newRow("explicit port") << QUrl("http://127.0.0.1:8123") << "127.0.0.1" << 8123;
        // The brackets belong to the URL syntax only: the endpoint's host is ::1 without them.
        QTest::newRow("ipv6") << QUrl("http://[::1]:9000") << "::1" << 9000;
        QTest::newRow("no host") << QUrl("https://") << QString() << 0;
    }
    void endpointOfBaseUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto endpoint = ServiceReachability::endpointOf(url);
        // Zero is the table's mark for a URL that must give an empty optional, so host and port
        // are compared only in the other rows.
        if (port == 0) {
            QVERIFY(!endpoint);
        } else {
            QVERIFY(endpoint);
            QCOMPARE(endpoint->host, host);
            QCOMPARE(int(endpoint->port), port);
        }
    }
};

// No widgets are involved, so a core application with its event loop is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestReachability)
#include "test_reachability.moc"
