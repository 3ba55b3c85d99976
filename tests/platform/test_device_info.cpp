#include "platform/system_device_info.h"

#include <QCoroTask>
#include <QSysInfo>
#include <QTest>

using namespace platform;

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void readsTheMachineId()
    {
        SystemDeviceInfo info;
        const DeviceReading reading = QCoro::waitFor(info.read());
        const QByteArray expected = QSysInfo::machineUniqueId();
        if (expected.isEmpty()) {
            QCOMPARE(reading.status, DeviceReading::Status::PlatformFailure);
        } else {
            QCOMPARE(reading.status, DeviceReading::Status::Ok);
            QCOMPARE(reading.systemGuid, QString::fromLatin1(expected));
        }
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("reported");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("guid");
        QTest::newRow("id") << QByteArray("4c4c4544004a") << true << "4c4c4544004a";
        QTest::newRow("empty") << QByteArray() << false << QString();
        QTest::newRow("blank") << QByteArray(" \n") << false << QString();
    }
    void answers()
    {
        QFETCH(QByteArray, reported);
        QFETCH(bool, ok);
        QFETCH(QString, guid);
        SystemDeviceInfo info([reported] { return reported; });
        const DeviceReading reading = QCoro::waitFor(info.read());
        if (ok) {
            QCOMPARE(reading.status, DeviceReading::Status::Ok);
            QCOMPARE(reading.systemGuid, guid);
        } else {
            QCOMPARE(reading.status, DeviceReading::Status::PlatformFailure);
            QVERIFY(reading.systemGuid.isEmpty());
            QVERIFY(!reading.error.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "test_device_info.moc"
