// The listener as `vaultd serve` sets it up: which TLS key exchanges and ciphers it agrees
// to, asked by OpenSSL's own client; the private key files it refuses; the proxies it trusts.
#include "api_client.h"
#include "http_server.h"
#include "vaultd_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vaultd;

namespace {

// Answers every request with an empty 200: only the handshake is under test.
class NullService final : public HttpService
{
public:
    HeadVerdict checkHead(const HttpRequest&) override { return {std::nullopt, {}, 0}; }
    // Calls respond before returning, with the path "/" whatever was asked; the request is never
    // looked at.
    void handle(const HttpRequest&, Respond respond) override
    {
        respond({HttpResponse::json(200, {}), QStringLiteral("/")});
    }
};

} // namespace

// Qt Test runs initTestCase first and then the slots in the order declared, each test once per row
// of the _data slot of the same name. The certificate and key made at the start are shared, so a
// test that needs another file mode works on a copy.
class ListenerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ciphers_data();
    void ciphers();
    void exposedKeyIsRefused();
    void trustedProxyOption_data();
    void trustedProxyOption();
    void proxyHeaderParsing_data();
    void proxyHeaderParsing();

private:
    // Holds the certificate, the keys and the databases of the child processes; the directory goes
    // away with the test object.
    QTemporaryDir m_dir;
    QString m_cert;
    QString m_key;
};

void ListenerTest::initTestCase()
{
    // A failed check in initTestCase makes Qt Test skip the test functions, so none of them runs
    // without a certificate.
    QVERIFY(m_dir.isValid());
    // An RSA certificate: with it, the RSA key exchange suites below would be possible at all.
    m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
    m_key = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Needs the openssl program on the PATH. -nodes leaves the key unencrypted: a passphrase
    // prompt would hang the test. The generous wait below allows for slow RSA key generation.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_key, "-out",
                   m_cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    // useTls refuses a key that the group can read, as exposedKeyIsRefused shows. Setting the mode
    // here keeps the outcome independent of the umask and of what openssl chose.
    QVERIFY(QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner));
}

void ListenerTest::ciphers_data()
{
    QTest::addColumn<QStringList>("clientOptions");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("cipher"); // agreed on, when accepted

    // Refused offers are allowed by the client at security level 0, so that the refusal is
    // the server's.
    const auto tls12 = [](const char* cipher) {
        // One version and one suite per offer, so the server can agree to that suite or to
        // nothing. -cipher governs TLS 1.2 and below; TLS 1.3 suites have their own option,
        // -ciphersuites.
        return QStringList{"-tls1_2", "-cipher",
                           QString::fromLatin1(cipher) + QStringLiteral(":@SECLEVEL=0")};
    };
    QTest::newRow("TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256")
        << tls12("ECDHE-RSA-AES128-GCM-SHA256") << true << "ECDHE-RSA-AES128-GCM-SHA256";
    QTest::newRow("TLS 1.2 ECDHE-RSA-AES256-GCM-SHA384")
        << tls12("ECDHE-RSA-AES256-GCM-SHA384") << true << "ECDHE-RSA-AES256-GCM-SHA384";
    QTest::newRow("TLS 1.2 ECDHE-RSA-CHACHA20-POLY1305")
        << tls12("ECDHE-RSA-CHACHA20-POLY1305") << true << "ECDHE-RSA-CHACHA20-POLY1305";
    // No suite is named, so the client offers its default list and the row also pins which of them
    // gets chosen.
    QTest::newRow("TLS 1.3") << QStringList{"-tls1_3"} << true << "TLS_AES_256_GCM_SHA384";
    QTest::newRow("TLS 1.3 TLS_CHACHA20_POLY1305_SHA256")
        << QStringList{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"} << true
        << "TLS_CHACHA20_POLY1305_SHA256";
    // This suite has two marks against it, CBC and RSA key exchange. The GCM row after it leaves
    // the key exchange as the one difference from an accepted suite.
    QTest::newRow("RSA key exchange AES128-SHA256") << tls12("AES128-SHA256") << false << "";
    QTest::newRow("RSA key exchange AES128-GCM-SHA256")
        << tls12("AES128-GCM-SHA256") << false << "";
    // Here the key exchange is the accepted ECDHE, which leaves CBC as the ground for refusal.
    QTest::newRow("CBC ECDHE-RSA-AES128-SHA") << tls12("ECDHE-RSA-AES128-SHA") << false << "";
    QTest::newRow("CBC ECDHE-RSA-AES256-SHA384") << tls12("ECDHE-RSA-AES256-SHA384") << false << "";
    // Ephemeral and authenticated like the accepted suites; what differs is the finite-field
    // Diffie-Hellman, which is refused with either cipher.
    QTest::newRow("DHE-RSA-AES128-GCM-SHA256") << tls12("DHE-RSA-AES128-GCM-SHA256") << false << "";
    QTest::newRow("DHE-RSA-CHACHA20-POLY1305") << tls12("DHE-RSA-CHACHA20-POLY1305") << false << "";
    // DEFAULT keeps the client's cipher list wide, so that the protocol version is what fails and
    // not a lack of common suites.
    QTest::newRow("TLS 1.1") << QStringList{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"} << false
                             << "";
}

void ListenerTest::ciphers()
{
    QFETCH(QStringList, clientOptions);
    QFETCH(bool, accepted);
    QFETCH(QString, cipher);
    // Declared before the server, so it is destroyed after it.
    NullService service;
    HttpServer server(service);
    QString error;
    QVERIFY2(server.useTls(m_cert, m_key, &error), qPrintable(error));
    // Port 0 lets the system pick a free port, which server.port() gives to the client below.
    // Fixed ports would clash when tests run side by side.
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));

    QProcess client;
    // s_client carries on after a certificate it cannot verify unless told otherwise, so the
    // self-signed one does not spoil the accepted rows.
    client.start(
        QStringLiteral("openssl"),
        QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server.port())} +
            clientOptions);
    QVERIFY(client.waitForStarted(5000));
    client.closeWriteChannel(); // the handshake, then end of input: it closes
    // The server lives on this thread's event loop: wait while it turns.
    QVERIFY(QTest::qWaitFor([&]() { return client.state() == QProcess::NotRunning; }, 20000));
    // Read after the process has ended, so the output is whole. s_client reports the suite as
    // "Cipher is NAME", or "(NONE)" when no handshake was completed.
    const QByteArray out = client.readAllStandardOutput();
    if (accepted) {
        QCOMPARE(client.exitCode(), 0);
        QVERIFY2(out.contains("Cipher is " + cipher.toLatin1()), out.constData());
    } else {
        // Either sign counts as a refusal: a failing exit code or a report that no cipher was
        // agreed.
        QVERIFY2(client.exitCode() != 0 || out.contains("Cipher is (NONE)"), out.constData());
    }
}

void ListenerTest::exposedKeyIsRefused()
{
    // A copy, so that m_key keeps its owner-only mode for the other tests.
    const QString key = m_dir.filePath(QStringLiteral("exposed-key.pem"));
    QVERIFY(QFile::copy(m_key, key));
    // Group read is the one bit added to the accepted mode: 0640 where 0600 passes.
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    NullService service;
    HttpServer server(service);
    QString error;
    QVERIFY(!server.useTls(m_cert, key, &error));
    QVERIFY2(error.contains(QLatin1String("group or others")), qPrintable(error));

    // The program says so and does not start.
    const QString db = m_dir.filePath(QStringLiteral("vault.db"));
    // The same key through the whole program. Exit code 1 sets this apart from a bad command line,
    // which trustedProxyOption expects to give 2.
    const auto run = vaultd_test::runVaultd(
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--tls-cert", m_cert, "--tls-key", key});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("may be read by group or others"), run.err.constData());
    QVERIFY(!run.out.contains("listening"));
    // Private again, it serves.
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    // This is the server object that refused the key above: a failed useTls leaves it able to take
    // the key later, and the mode is looked at again on each call.
    QVERIFY2(server.useTls(m_cert, key, &error), qPrintable(error));
}

void ListenerTest::trustedProxyOption_data()
{
    QTest::addColumn<QStringList>("proxies");
    QTest::addColumn<int>("exitCode"); // -1: it serves
    QTest::addColumn<int>("status");   // of a request behind a PROXY header, when it serves
    // The test connects from loopback. When that peer is trusted, the PROXY header is taken off
    // and the request behind it gets its 200; from a peer that is not, the same bytes get a 400.
    QTest::newRow("loopback trusted") << QStringList{"127.0.0.1"} << -1 << 200;
    QTest::newRow("loopback's network trusted, among others")
        << QStringList{"::1", "127.0.0.0/8", "2001:db8::/32"} << -1 << 200;
    QTest::newRow("another address trusted") << QStringList{"192.0.2.7"} << -1 << 400;
    // A host name is a usage error, not something to look up. So is the next row's /33, as an IPv4
    // prefix ends at 32.
    QTest::newRow("not an address") << QStringList{"proxy.example.org"} << 2 << 0;
    QTest::newRow("prefix too long") << QStringList{"127.0.0.1/33"} << 2 << 0;
}

void ListenerTest::trustedProxyOption()
{
    QFETCH(QStringList, proxies);
    QFETCH(int, exitCode);
    QFETCH(int, status);
    QStringList args{"serve", "--db", m_dir.filePath(QStringLiteral("proxied.db")), "--listen",
                     "127.0.0.1:0"};
    // The option is repeated, once per address, rather than given a list.
    for (const QString& proxy : proxies)
        args << QStringLiteral("--trusted-proxy") << proxy;
    if (exitCode >= 0) {
        const QString db = m_dir.filePath(QStringLiteral("refused.db"));
        // Index 2 is the value after "--db". The refused rows need a path of their own: proxied.db
        // exists once a serving row has run, and the check that no file was made would then fail.
        args[2] = db;
        const auto run = vaultd_test::runVaultd(args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains("--trusted-proxy"), run.err.constData());
        QVERIFY(!QFile::exists(db)); // refused before anything was made
        return;
    }
    QProcess server;
    const QString base = vaultd_test::startServe(server, args);
    QVERIFY(!base.isEmpty());
    // The port is whatever follows the last colon of the address: one ending in ":40123" gives
    // 40123.
    const quint16 port = quint16(base.section(QLatin1Char(':'), -1).toUInt());
    // A layer-4 proxy's header for a client at 203.0.113.5, then the client's request.
    QByteArray header("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    header += QByteArray("\xcb\x00\x71\x05\x7f\x00\x00\x01\x9c\x40\x22\x53", 12);
    const QByteArray request = "POST /api/check-version HTTP/1.1\r\nContent-Type: "
                               "application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n"
                               "version=1.1";
    // Header and request go out as one run of bytes, so the server must find the start of the
    // request right after byte 28.
    QCOMPARE(rawStatus(rawExchange(port, header + request)), status);
    server.terminate();
    // The serving rows share proxied.db, so each server has to be gone before the next one opens
    // it.
    QVERIFY(server.waitForFinished(vaultd_test::kStopMs));
}

// "length" is the size of the whole header, not of the bytes at hand. It is known once the 16
// fixed bytes are in, and stays 0 before that or when there is no header. Source is the client's
// address without its port.
void ListenerTest::proxyHeaderParsing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("source"); // empty: none

    using State = ProxyHeader::State;
    const QByteArray signature("\r\n\r\n\0\r\nQUIT\n", 12);
    const QByteArray v4 = signature + QByteArray("\x21\x11\x00\x0c", 4) +
                          QByteArray("\xcb\x00\x71\x05\x0a\x00\x00\x01\x9c\x40\x22\x53", 12);
    QByteArray mapped = signature + QByteArray("\x21\x21\x00\x24", 4);
    mapped +=
        QByteArray(10, '\0') + QByteArray("\xff\xff\xc6\x33\x64\x07", 6) + QByteArray(20, '\0');
    // The request's bytes are not counted: 28 is where "GET" begins.
    QTest::newRow("IPv4, then the request") << v4 + "GET / HTTP/1.1\r\n"
                                            << int(State::Complete) << 28 << "203.0.113.5";
    QTest::newRow("IPv4-mapped IPv6 is IPv4")
        << mapped << int(State::Complete) << 52 << "198.51.100.7";
    QTest::newRow("LOCAL names nobody")
        << signature + QByteArray("\x20\x00\x00\x00", 4) << int(State::Complete) << 16 << "";
    // 0xd8 is 216, so 16 + 216 = 232. The addresses mean nothing here, but their length still has
    // to be right for the request to be found behind them.
    QTest::newRow("UNIX socket names nobody")
        << signature + QByteArray("\x21\x31\x00\xd8", 4) + QByteArray(216, 'x')
        << int(State::Complete) << 232 << "";
    // 0x13 is 19: the 12 address bytes, which v4.mid(16) takes from the row above, and a 7-byte
    // extra field. The literal is split before "abcd" because those letters are hex digits and
    // would be drawn into the \x04 escape.
    QTest::newRow("TLVs after the addresses")
        << signature + QByteArray("\x21\x11\x00\x13", 4) + v4.mid(16) +
               QByteArray("\x04\x00\x04"
                          "abcd",
                          7)
        << int(State::Complete) << 35 << "203.0.113.5";
    // Seven bytes that agree with the signature so far: it may still become a header, so the
    // answer is to wait, not Absent.
    QTest::newRow("signature cut short") << signature.left(7) << int(State::NeedMore) << 0 << "";
    // 20 bytes include the 16 fixed ones, so the full 28 is already known while 8 are missing.
    QTest::newRow("addresses cut short") << v4.left(20) << int(State::NeedMore) << 28 << "";
    // Differs from the signature at the first byte, so Absent comes at once, without waiting for
    // twelve. The TLS and version 1 rows differ there too.
    QTest::newRow("HTTP") << QByteArray("GET / HTTP/1.1\r\n") << int(State::Absent) << 0 << "";
    QTest::newRow("TLS") << QByteArray("\x16\x03\x01\x02\x00", 5) << int(State::Absent) << 0 << "";
    QTest::newRow("version 1 text")
        << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\n") << int(State::Absent) << 0 << "";
    // From here on the signature matches, so the bytes are a header, but a bad one: Invalid, not
    // Absent. Byte 12 holds the version in its upper half and the command in its lower; byte 13
    // holds the address family.
    QByteArray versionOne = v4;
    versionOne[12] = char(0x11);
    QTest::newRow("binary version 1") << versionOne << int(State::Invalid) << 28 << "";
    QByteArray unknownCommand = v4;
    unknownCommand[12] = char(0x22);
    QTest::newRow("unknown command") << unknownCommand << int(State::Invalid) << 28 << "";
    QByteArray unknownFamily = v4;
    unknownFamily[13] = char(0x41);
    QTest::newRow("unknown family") << unknownFamily << int(State::Invalid) << 28 << "";
    // The family calls for 36 bytes of addresses and 12 are announced. Going by the family alone
    // would read into the request, or past the end of the buffer.
    QTest::newRow("IPv6 with room for IPv4 only")
        << signature + QByteArray("\x21\x21\x00\x0c", 4) + QByteArray(12, '\0')
        << int(State::Invalid) << 28 << "";
}

void ListenerTest::proxyHeaderParsing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, length);
    QFETCH(QString, source);
    const ProxyHeader header = parseProxyHeader(bytes);
    QCOMPARE(int(header.state), state);
    QCOMPARE(header.length, qsizetype(length));
    // A null QString equals an empty one, so a header without a source matches the rows' "".
    QCOMPARE(header.source ? header.source->toString() : QString(), source);
}

QTEST_GUILESS_MAIN(ListenerTest)
#include "test_vaultd_listener.moc"
