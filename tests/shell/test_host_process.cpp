// The real program on a private session bus with a real keyring: a token left by an
// earlier run is gone once the first screen is up, and every way the system asks the
// program to quit removes the token and exits with status 0.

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
};

QTEST_GUILESS_MAIN(TestHostProcess)
#include "test_host_process.moc"
