/*
 * Checks how a machine's identifier is turned into the id that this application reports, which
 * must not be the machine id itself and must equal what systemd derives for the same application.
 * One test reads the real machine, one compares appSpecificDeviceId() with systemd's tool run over
 * a substituted id, and one feeds SystemDeviceInfo made-up reports to check clean-up and failure.
 * Comparisons with the tool are made only where it can run.
 */
#include "platform/system_device_info.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

// What systemd itself derives for `machineId`: systemd-id128 run in a mount namespace of its
// own where /etc/machine-id holds that id. Empty when this system cannot do that.
QString systemdDerivation(const QByteArray& machineId, const QString& scratch)
{
    // A missing tool is not an error: the empty answer makes the caller skip the comparison.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-id128"));
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (tool.isEmpty() || unshare.isEmpty()) return {};
    const QString fake = scratch + QStringLiteral("/machine-id");
    QFile file(fake);
    if (!file.open(QIODevice::WriteOnly) || file.write(machineId + '\n') < 0) return {};
    // Written data may still sit in a buffer; closing brings it to the file before another process
    // reads it.
    file.close();
    QProcess run;
    // Being root inside a new user namespace is what allows the bind mount, and the mount
    // namespace keeps it out of the rest of the system. The arguments after the script become $0,
    // $1 and $2: the file, the tool and the application id.
    run.start(unshare, {QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                        QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind \"$0\" /etc/machine-id && exec \"$1\" "
                                       "machine-id --app-specific=\"$2\""),
                        fake, tool, QString::fromLatin1(deviceIdApplication)});
    // The script joins its two commands with &&, so a refused mount ends it with an error before
    // the tool runs, and the real machine's id is not taken for the substituted one.
    if (!run.waitForFinished(10000) || run.exitCode() != 0) return {};
    return QString::fromLatin1(run.readAllStandardOutput().trimmed());
}

} // namespace

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    // This machine: the identifier systemd gives this application, never the machine id.
    void readsTheApplicationsIdentifier()
    {
        SystemDeviceInfo info;
        const DeviceReading reading = QCoro::waitFor(info.read());
        const QByteArray machine = QSysInfo::machineUniqueId();
        // A machine without an id has to give a failure instead of an invented id, and the checks
        // below would have nothing to work on.
        if (machine.isEmpty()) {
            QCOMPARE(reading.status, DeviceReading::Status::PlatformFailure);
            return;
        }
        QCOMPARE(reading.status, DeviceReading::Status::Ok);
        // An id of 128 bits at four bits a digit gives 32 characters, so there is no room for
        // dashes.
        QCOMPARE(reading.systemGuid.size(), 32);
        QVERIFY(reading.systemGuid != QString::fromLatin1(machine));
        // A second object must come to the same id, since it depends on the machine and the
        // application and not on the instance.
        QCOMPARE(QCoro::waitFor(SystemDeviceInfo().read()).systemGuid, reading.systemGuid);
        QProcess tool;
        tool.start(QStringLiteral("systemd-id128"),
                   {QStringLiteral("machine-id"),
                    QStringLiteral("--app-specific=") + QLatin1String(deviceIdApplication)});
        // The tool is a second opinion: where it is missing or fails, the checks above stand
        // alone.
        if (tool.waitForFinished(10000) && tool.exitCode() == 0)
            QCOMPARE(reading.systemGuid,
                     QString::fromLatin1(tool.readAllStandardOutput().trimmed()));
    }

    void equalsSystemdsDerivation_data()
    {
        QTest::addColumn<QByteArray>("machineId");
        QTest::newRow("digits") << QByteArray("0123456789abcdef0123456789abcdef");
        QTest::newRow("all ones") << QByteArray("ffffffffffffffffffffffffffffffff");
        QTest::newRow("zero but one") << QByteArray("00000000000000000000000000000001");
        QTest::newRow("random") << QByteArray("5a1f0c33e9d84b7e8c2d4f6a1b3c5d7e");
    }
    void equalsSystemdsDerivation()
    {
        QFETCH(QByteArray, machineId);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString expected = systemdDerivation(machineId, scratch.path());
        // Without an expected value there is nothing to compare, so the row is reported as skipped
        // and not as passed.
        if (expected.isEmpty()) QSKIP("systemd-id128 cannot be run with another machine id here");
        QCOMPARE(appSpecificDeviceId(machineId), expected);
        QVERIFY(expected != QString::fromLatin1(machineId));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("reported");
        QTest::addColumn<QString>("sameAs"); // another report that must give the same id
        QTest::newRow("machine id") << QByteArray("0123456789abcdef0123456789abcdef\n")
                                    << "0123456789ABCDEF0123456789ABCDEF";
        // The dashes do not count: both forms hold the same 32 digits.
        QTest::newRow("UUID form") << QByteArray("01234567-89ab-cdef-0123-456789abcdef")
                                   << "0123456789abcdef0123456789abcdef";
        // Twelve digits instead of 32 still give an id, and blanks around them must not change it.
        QTest::newRow("host id") << QByteArray("4c4c4544004a") << " 4c4c4544004a ";
        // The null QString marks a report from which no id can be made; answers() then expects a
        // failure.
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("blank") << QByteArray(" \n") << QString();
    }
    void answers()
    {
        QFETCH(QByteArray, reported);
        QFETCH(QString, sameAs);
        // The constructor takes the function that supplies the raw id, which lets a row take the
        // place of the real machine.
        SystemDeviceInfo info([reported] { return reported; });
        const DeviceReading reading = QCoro::waitFor(info.read());
        if (sameAs.isNull()) {
            QCOMPARE(reading.status, DeviceReading::Status::PlatformFailure);
            QVERIFY(reading.systemGuid.isEmpty());
            QVERIFY(!reading.error.isEmpty());
            return;
        }
        QCOMPARE(reading.status, DeviceReading::Status::Ok);
        // Both sides use the same derivation, so this proves that the report was tidied up first;
        // equalsSystemdsDerivation() checks the derivation itself.
        QCOMPARE(reading.systemGuid, appSpecificDeviceId(sameAs.toLatin1()));
        QVERIFY(!reading.systemGuid.contains(QString::fromLatin1(reported.trimmed()),
                                             Qt::CaseInsensitive));
        // A version 4 UUID in hex: the 13th digit is 4, the 17th one of 8, 9, a, b.
        QCOMPARE(reading.systemGuid.at(12), QLatin1Char('4'));
        // Index 16 is the 17th digit. Its two upper bits are fixed to 10, which leaves 1000 to
        // 1011, that is 8, 9, a and b.
        QVERIFY(QStringLiteral("89ab").contains(reading.systemGuid.at(16)));
        // Another application derives another identifier from the same machine.
        QVERIFY(appSpecificDeviceId(reported, "00000000000000000000000000000002") !=
                reading.systemGuid);
    }
};

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "test_device_info.moc"
