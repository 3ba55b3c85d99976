#include "platform/system_device_info.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace platform {

namespace {

constexpr qsizetype idBytes = 16;

// The 16 bytes of a 128-bit identifier written in hex; an identifier of another shape (some
// systems report a host id) is hashed to 16 bytes, so that it still keys the derivation.
QByteArray id128(const QByteArray& text)
{
    QByteArray hex = text.trimmed();
    hex.replace('-', QByteArray());
    bool allHex = hex.size() == 2 * idBytes;
    for (const char c : hex)
        allHex = allHex && QByteArrayView("0123456789abcdefABCDEF").contains(c);
    if (allHex) return QByteArray::fromHex(hex);
    return QCryptographicHash::hash(text.trimmed(), QCryptographicHash::Sha256).left(idBytes);
}

} // namespace

QString appSpecificDeviceId(const QByteArray& machineId, const QByteArray& applicationId)
{
    if (machineId.trimmed().isEmpty()) return {};
    QByteArray id = QMessageAuthenticationCode::hash(id128(applicationId), id128(machineId),
                                                     QCryptographicHash::Sha256)
                        .left(idBytes);
    id[6] = char((id[6] & 0x0F) | 0x40); // version 4
    id[8] = char((id[8] & 0x3F) | 0x80); // variant 1
    return QString::fromLatin1(id.toHex());
}

SystemDeviceInfo::SystemDeviceInfo(Source source) : m_source(std::move(source))
{
    if (!m_source) m_source = [] { return QSysInfo::machineUniqueId(); };
}

QCoro::Task<DeviceReading> SystemDeviceInfo::read()
{
    DeviceReading reading;
    const QString id = appSpecificDeviceId(m_source());
    if (id.isEmpty()) {
        reading.status = DeviceReading::Status::PlatformFailure;
        reading.error = QStringLiteral("The system did not report a machine identifier");
    } else {
        reading.systemGuid = id;
    }
    co_return reading;
}

} // namespace platform
