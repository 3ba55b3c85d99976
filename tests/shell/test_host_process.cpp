// The real program on a private session bus with a real keyring: a token left by an
// earlier run is gone once the first screen is up, and every way the system asks the
// program to quit removes the token and exits with status 0; it never dumps core.

#include "platform/core_dumps.h"
#include "platform/secret_store.h"
#include "platform/settings_preferences.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestHostProcess : public QObject
{
    Q_OBJECT

private:
    platform::KeychainSecretStore keyring{u"tarvik-2fa"_s, std::chrono::seconds(10)};

    platform::SecretResult::Status tokenStatus()
    {
        return QCoro::waitFor(keyring.read(settings::token.name())).status;
    }
    // What a sign-in leaves: the token in the keyring and, beside the program's settings, the
    // mark that says so.
    void plantToken(const QString& value)
    {
        const QString settings =
            QSettings(QSettings::IniFormat, QSettings::UserScope, u"tarvik"_s, u"tarvik-2fa"_s)
                .fileName();
        QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
        QFile mark(platform::SettingsPreferences::storeMarkPath(settings));
        QVERIFY(mark.open(QIODevice::WriteOnly) && mark.write("1\n") == 2);
        mark.close();
        const auto written = QCoro::waitFor(keyring.write(settings::token.name(), value));
        QCOMPARE(written.status, platform::SecretResult::Status::Ok);
        QCOMPARE(tokenStatus(), platform::SecretResult::Status::Ok);
    }

    // Starts the program and waits until its start screen has opened.
    void startProgram(QProcess& program)
    {
        program.setProgram(QString::fromLocal8Bit(qgetenv("TARVIK_2FA_BINARY")));
        program.setArguments(
            {u"--service-url"_s, u"http://127.0.0.1:9"_s, u"--account-key"_s, u"acct-1"_s});
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start();
        QVERIFY(program.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains("DeviceId: ") ||
                                     program.state() != QProcess::Running,
                                 20000);
        QVERIFY2(program.state() == QProcess::Running, output.constData());
    }

private slots:
    void initTestCase() { QVERIFY(!qgetenv("TARVIK_2FA_BINARY").isEmpty()); }

    void tokenOfAnEarlierRunIsGoneAtStart()
    {
        plantToken(u"left-by-a-crash"_s);
        QProcess program;
        startProgram(program);
        QCOMPARE(tokenStatus(), platform::SecretResult::Status::NotFound);
        program.kill();
        program.waitForFinished();
    }

    void quitRequestRemovesTheTokenAndExitsCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void quitRequestRemovesTheTokenAndExitsCleanly()
    {
        QFETCH(int, signal);
        QProcess program;
        startProgram(program);
        plantToken(u"signed-in-session"_s); // as a sign-in during this run would
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(tokenStatus(), platform::SecretResult::Status::NotFound);
    }

    // Its memory holds the token and revealed secrets: the program never dumps core, and on
    // Linux is not dumpable (nor open to a debugger of the same user).
    void programKeepsOutOfCoreDumps()
    {
        QProcess program;
        startProgram(program);
        QFile limits(u"/proc/%1/limits"_s.arg(program.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QByteArray core;
        for (const QByteArray& line : limits.readAll().split('\n'))
            if (line.startsWith("Max core file size")) core = line.simplified();
        QCOMPARE(core, QByteArray("Max core file size 0 0 bytes"));
        // A process that is not dumpable has its /proc files owned by root; as root itself
        // the test cannot tell, and the call's own effect is checked below.
        struct stat info = {};
        QCOMPARE(::stat(qPrintable(u"/proc/%1/environ"_s.arg(program.processId())), &info), 0);
        if (::getuid() != 0) QCOMPARE(info.st_uid, uid_t(0));
        program.kill();
        program.waitForFinished();

        QCOMPARE(::prctl(PR_GET_DUMPABLE), 1);
        QVERIFY(platform::keepOutOfCoreDumps());
        QCOMPARE(::prctl(PR_GET_DUMPABLE), 0);
        rlimit now = {};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &now), 0);
        QCOMPARE(now.rlim_cur, rlim_t(0));
    }
};

QTEST_GUILESS_MAIN(TestHostProcess)
#include "test_host_process.moc"
