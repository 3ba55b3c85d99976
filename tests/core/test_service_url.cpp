// The service base URL: which candidate wins, what is accepted, and what requests do
// while it is invalid.

#include "core/service_url.h"
#include "core/vault_service.h"

#include <QCoroTask>
#include <QTest>

class TestServiceUrl : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void pick_data();
    void pick();
    void configureReadsEnvironmentAndSetting();
    void invalidBaseUrlFailsBeforeSending();
    void cleanup() { vault::setCurrentServiceUrl(QString::fromLatin1(vault::defaultServiceUrl)); }
};

void TestServiceUrl::check_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("url");       // expected normalised URL; empty: refused
    QTest::addColumn<QString>("errorPart"); // part of the refusal's text

    QTest::newRow("default") << "http://127.0.0.1:8787"
                             << "http://127.0.0.1:8787"
                             << "";
    QTest::newRow("https host") << "https://vault.example.org"
                                << "https://vault.example.org"
                                << "";
    QTest::newRow("https port and slash") << "https://vault.example.org:8443/"
                                          << "https://vault.example.org:8443"
                                          << "";
    QTest::newRow("blanks around") << "  https://vault.example.org  "
                                   << "https://vault.example.org"
                                   << "";
    QTest::newRow("upper-case scheme and host") << "HTTPS://Vault.Example.ORG"
                                                << "https://vault.example.org"
                                                << "";
    QTest::newRow("http localhost") << "http://localhost:9000/"
                                    << "http://localhost:9000"
                                    << "";
    QTest::newRow("http loopback range") << "http://127.45.6.7"
                                         << "http://127.45.6.7"
                                         << "";
    QTest::newRow("http ipv6 loopback") << "http://[::1]:8787"
                                        << "http://[::1]:8787"
                                        << "";
    QTest::newRow("http public host") << "http://vault.example.org"
                                      << ""
                                      << "plain http";
    QTest::newRow("http private address") << "http://192.168.1.10:8787"
                                          << ""
                                          << "plain http";
    QTest::newRow("http look-alike host") << "http://127.0.0.1.example.org"
                                          << ""
                                          << "plain http";
    QTest::newRow("http localhost lookalike") << "http://localhost.example.org"
                                              << ""
                                              << "plain http";
    QTest::newRow("ftp") << "ftp://vault.example.org"
                         << ""
                         << "scheme";
    QTest::newRow("no scheme") << "vault.example.org"
                               << ""
                               << "scheme";
    QTest::newRow("host:port without scheme") << "localhost:8787"
                                              << ""
                                              << "scheme";
    QTest::newRow("no host") << "https://"
                             << ""
                             << "host";
    QTest::newRow("file path") << "https:///api"
                               << ""
                               << "host";
    QTest::newRow("user and password") << "https://me:secret@vault.example.org"
                                       << ""
                                       << "user";
    QTest::newRow("empty user info") << "https://@vault.example.org"
                                     << ""
                                     << "user";
    QTest::newRow("query") << "https://vault.example.org/?a=1"
                           << ""
                           << "query";
    QTest::newRow("empty query") << "https://vault.example.org?"
                                 << ""
                                 << "query";
    QTest::newRow("fragment") << "https://vault.example.org/#x"
                              << ""
                              << "fragment";
    QTest::newRow("path") << "https://vault.example.org/api"
                          << ""
                          << "path";
    QTest::newRow("path with slash") << "https://vault.example.org/api/"
                                     << ""
                                     << "path";
    QTest::newRow("empty") << ""
                           << ""
                           << "empty";
    QTest::newRow("blank") << "   "
                           << ""
                           << "empty";
    QTest::newRow("port zero") << "https://vault.example.org:0"
                               << ""
                               << "port";
    QTest::newRow("port too large") << "https://vault.example.org:70000"
                                    << ""
                                    << "valid URL";
    QTest::newRow("space in host") << "https://vault example.org"
                                   << ""
                                   << "valid URL";
    QTest::newRow("ipv6 zone") << "https://[fe80::1%25eth0]:8443"
                               << "https://[fe80::1%25eth0]:8443"
                               << "";
    QTest::newRow("ipv6 zone not a name")
        << QString::fromUtf8("https://[fe80::1%25\u00e9th0]") << ""
        << "valid URL";
}

void TestServiceUrl::check()
{
    QFETCH(QString, candidate);
    QFETCH(QString, url);
    QFETCH(QString, errorPart);

    const vault::ServiceUrl result = vault::checkServiceUrl(candidate);
    if (url.isEmpty()) {
        QVERIFY2(!result.valid(), qPrintable(result.url));
        QVERIFY(result.url.isEmpty());
        QVERIFY2(result.error.contains(errorPart), qPrintable(result.error));
        QVERIFY(!result.error.contains(QLatin1String("secret"))); // never echoes a password
    } else {
        QVERIFY2(result.valid(), qPrintable(result.error));
        QCOMPARE(result.url, url);
    }
}

void TestServiceUrl::pick_data()
{
    using Opt = std::optional<QString>;
    QTest::addColumn<Opt>("commandLine");
    QTest::addColumn<Opt>("environment");
    QTest::addColumn<Opt>("setting");
    QTest::addColumn<QString>("picked");

    const Opt none;
    const Opt cli = QStringLiteral("https://cli.example.org");
    const Opt env = QStringLiteral("https://env.example.org");
    const Opt set = QStringLiteral("https://setting.example.org");
    QTest::newRow("all three") << cli << env << set << *cli;
    QTest::newRow("environment over setting") << none << env << set << *env;
    QTest::newRow("setting alone") << none << none << set << *set;
    QTest::newRow("none") << none << none << none << QString::fromLatin1(vault::defaultServiceUrl);
    QTest::newRow("empty environment is unset") << none << Opt(QString()) << set << *set;
    QTest::newRow("empty setting is unset")
        << none << none << Opt(QString()) << QString::fromLatin1(vault::defaultServiceUrl);
    QTest::newRow("empty command line is kept") << Opt(QString()) << env << set << QString();
}

void TestServiceUrl::pick()
{
    using Opt = std::optional<QString>;
    QFETCH(Opt, commandLine);
    QFETCH(Opt, environment);
    QFETCH(Opt, setting);
    QFETCH(QString, picked);
    QCOMPARE(vault::pickServiceUrl(commandLine, environment, setting), picked);
}

void TestServiceUrl::configureReadsEnvironmentAndSetting()
{
    const std::optional<QString> setting = QStringLiteral("https://setting.example.org/");

    qunsetenv(vault::serviceUrlEnvironmentVariable);
    QCOMPARE(vault::configureServiceUrl(std::nullopt, setting).url,
             QStringLiteral("https://setting.example.org"));
    QCOMPARE(vault::currentServiceUrl().url, QStringLiteral("https://setting.example.org"));

    qputenv(vault::serviceUrlEnvironmentVariable, "https://env.example.org");
    QCOMPARE(vault::configureServiceUrl(std::nullopt, setting).url,
             QStringLiteral("https://env.example.org"));
    QCOMPARE(vault::configureServiceUrl(QStringLiteral("http://localhost:1"), setting).url,
             QStringLiteral("http://localhost:1"));

    const vault::ServiceUrl refused =
        vault::configureServiceUrl(QStringLiteral("http://vault.example.org"), setting);
    QVERIFY(!refused.valid());
    QVERIFY(!vault::currentServiceUrl().valid());
    qunsetenv(vault::serviceUrlEnvironmentVariable);
}

void TestServiceUrl::invalidBaseUrlFailsBeforeSending()
{
    const vault::ServiceUrl refused = vault::setCurrentServiceUrl(QStringLiteral("ftp://x.org"));
    QVERIFY(!refused.valid());
    QVERIFY(vault::fullUrl(vault::getProfile(QStringLiteral("t"))).isEmpty());

    const vault::Reply reply =
        QCoro::waitFor(vault::send(vault::deleteRecord(QStringLiteral("t"), QStringLiteral("1"))));
    QVERIFY(!reply.arrived());
    QCOMPARE(reply.error, refused.error);
    QCOMPARE(vault::judgeDeleteRecord(reply).message,
             QStringLiteral("Network error: ") + refused.error);
    QCOMPARE(vault::judgeSignIn(reply).message, QStringLiteral("Error: ") + refused.error);
}

QTEST_GUILESS_MAIN(TestServiceUrl)
#include "test_service_url.moc"
