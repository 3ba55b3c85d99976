// vaultd's command line as an administrator meets it: --help and --version, each command's
// own --help, and the exit status and message of what it does not understand.
#include "http_server.h"
#include "vault_api.h"
#include "vaultd_process.h"

#include <QDir>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The line of `text` that starts with `start` (after blanks), or nothing.
QString lineStartingWith(const QString& text, const QString& start)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(start)) return line;
    }
    return {};
}

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(vaultd_test::vaultdBinary()),
                 "VAULTD_BINARY must name the vaultd program");
        QVERIFY(!qEnvironmentVariable("TARVIK_VERSION").isEmpty());
    }

    void answers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStdout");
        QTest::addColumn<QStringList>("lines"); // each must start a line of the output

        const QString version = qEnvironmentVariable("TARVIK_VERSION");
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << true << QStringList{"vaultd " + version};
        const QStringList overview{"usage: vaultd COMMAND [OPTIONS]",
                                   "serve ",
                                   "init ",
                                   "keys rotate ",
                                   "account add ",
                                   "account exists ",
                                   "account unlock ",
                                   "account sessions ",
                                   "version set ",
                                   "migrate ",
                                   "vaultd COMMAND --help"};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << true << overview;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << true << overview;
        QTest::newRow("help") << QStringList{"help"} << 0 << true << overview;

        QTest::newRow("serve --help") << QStringList{"serve", "--help"} << 0 << true
                                      << QStringList{"usage: vaultd serve --db PATH",
                                                     "--db PATH",
                                                     "--listen HOST:PORT",
                                                     "--tls-cert FILE --tls-key FILE",
                                                     "--pepper-file FILE",
                                                     "--key-file FILE",
                                                     "--max-connections N",
                                                     "--max-connections-per-address N",
                                                     "--handshake-timeout MS",
                                                     "--request-timeout MS",
                                                     "--write-timeout MS",
                                                     "--session-idle-minutes N",
                                                     "--kdf-threads N",
                                                     "--kdf-queue N",
                                                     "--signin-per-minute N",
                                                     "--source-failure-limit N"};
        QTest::newRow("account add --help") << QStringList{"account", "add", "--help"} << 0 << true
                                            << QStringList{"usage: vaultd account add --db PATH",
                                                           "--account-key KEY",
                                                           "--email EMAIL",
                                                           "--name NAME",
                                                           "--expiry YYYY-MM-DD",
                                                           "--passcode-stdin",
                                                           "--pepper-file FILE"};
        QTest::newRow("init --help")
            << QStringList{"init", "--help"} << 0 << true
            << QStringList{
                   "usage: vaultd init --db PATH|URL [--pepper-file FILE] [--key-file FILE]",
                   "--pepper-file FILE", "--key-file FILE"};
        QTest::newRow("keys rotate --help")
            << QStringList{"keys", "rotate", "--help"} << 0 << true
            << QStringList{"usage: vaultd keys rotate --db PATH|URL [--key-file OLD]...",
                           "--key-file OLD", "--new-key-file NEW", "--record-only"};
        QTest::newRow("keys without subcommand")
            << QStringList{"keys"} << 2 << false
            << QStringList{"vaultd: keys needs a subcommand", "vaultd keys rotate"};
        QTest::newRow("init without db")
            << QStringList{"init"} << 2 << false
            << QStringList{"vaultd: init needs --db", "usage: vaultd init"};
        QTest::newRow("rotate without new key")
            << QStringList{"keys", "rotate", "--db", "DB"} << 2 << false
            << QStringList{"vaultd: keys rotate needs --db and --new-key-file"};
        QTest::newRow("account exists --help")
            << QStringList{"account", "exists", "--help"} << 0 << true
            << QStringList{"usage: vaultd account exists --db PATH --account-key KEY"};
        QTest::newRow("account unlock -h")
            << QStringList{"account", "unlock", "-h"} << 0 << true
            << QStringList{"usage: vaultd account unlock --db PATH --account-key KEY"};
        QTest::newRow("migrate --help")
            << QStringList{"migrate", "--help"} << 0 << true
            << QStringList{"usage: vaultd migrate --from PATH --to URL"};
        QTest::newRow("account sessions --help")
            << QStringList{"account", "sessions", "--help"} << 0 << true
            << QStringList{"usage: vaultd account sessions --db PATH --account-key KEY "
                           "[--revoke-all]"};
        QTest::newRow("version set --help")
            << QStringList{"version", "set", "--help"} << 0 << true
            << QStringList{"usage: vaultd version set --db PATH --minimum X.Y"};
        QTest::newRow("help version set") << QStringList{"help", "version", "set"} << 0 << true
                                          << QStringList{"usage: vaultd version set"};
        QTest::newRow("--help after options") << QStringList{"serve", "--db", "DB", "--help"} << 0
                                              << true << QStringList{"usage: vaultd serve"};
        QTest::newRow("account --help")
            << QStringList{"account", "--help"} << 0 << true
            << QStringList{"vaultd account add", "vaultd account exists", "vaultd account unlock",
                           "vaultd account sessions"};

        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 2 << false
            << QStringList{"vaultd: unknown option --bogus", "usage: vaultd COMMAND [OPTIONS]"};
        QTest::newRow("unknown option of a command")
            << QStringList{"serve", "--db", "DB", "--bogus"} << 2 << false
            << QStringList{"vaultd: unknown option --bogus", "usage: vaultd serve",
                           "Run \"vaultd serve --help\""};
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << false
                                         << QStringList{"vaultd: unknown command \"frobnicate\""};
        QTest::newRow("no command")
            << QStringList{} << 2 << false << QStringList{"vaultd: no command given"};
        QTest::newRow("group without subcommand")
            << QStringList{"account"} << 2 << false
            << QStringList{"vaultd: account needs a subcommand", "vaultd account add"};
        QTest::newRow("unknown subcommand")
            << QStringList{"version", "get"} << 2 << false
            << QStringList{"vaultd: unknown version subcommand \"get\"", "vaultd version set"};
        QTest::newRow("--version with more") << QStringList{"--version", "serve"} << 2 << false
                                             << QStringList{"vaultd: unknown option --version"};
    }
    void answers()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(bool, onStdout);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("vault.db"));
        args.replaceInStrings(QRegularExpression(QStringLiteral("^DB$")), db);

        const auto run = vaultd_test::runVaultd(args);
        QCOMPARE(run.exitCode, exitCode);
        const QString out = QString::fromUtf8(run.out);
        const QString err = QString::fromUtf8(run.err);
        const QString& shown = onStdout ? out : err;
        QVERIFY2((onStdout ? err : out).isEmpty(), qPrintable(out + err));
        for (const QString& line : lines)
            QVERIFY2(!lineStartingWith(shown, line).isNull(), qPrintable(line + "\n--\n" + shown));
        // Asking or being refused never opens a database.
        QVERIFY(!QFile::exists(db));
    }

    // The defaults that serve --help names are the ones serve uses.
    void serveHelpNamesTheDefaults()
    {
        const auto run = vaultd_test::runVaultd({"serve", "--help"});
        QCOMPARE(run.exitCode, 0);
        const QString out = QString::fromUtf8(run.out);
        const vaultd::ServerLimits limits;
        const vaultd::ApiSettings settings;
        const std::pair<const char*, qint64> defaults[] = {
            {"--max-connections N", limits.maxConnections},
            {"--max-connections-per-address N", limits.maxConnectionsPerAddress},
            {"--handshake-timeout MS", limits.handshakeTimeoutMs},
            {"--request-timeout MS", limits.requestTimeoutMs},
            {"--write-timeout MS", limits.writeTimeoutMs},
            {"--session-idle-minutes N", settings.sessionIdleSeconds / 60},
            {"--kdf-threads N", settings.kdfThreads},
            {"--signin-per-minute N", settings.signInPerMinute},
        };
        for (const auto& [option, value] : defaults) {
            const QString line = lineStartingWith(out, QString::fromLatin1(option) + " ");
            QVERIFY2(line.endsWith(QStringLiteral("(default %1)").arg(value)),
                     qPrintable(QString::fromLatin1(option) + ": " + line));
        }
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_vaultd_command_line.moc"
