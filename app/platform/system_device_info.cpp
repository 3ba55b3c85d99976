#include "platform/system_device_info.h"

#include <QSysInfo>

namespace platform {

SystemDeviceInfo::SystemDeviceInfo(Source source) : m_source(std::move(source))
{
    if (!m_source) m_source = [] { return QSysInfo::machineUniqueId(); };
}

QCoro::Task<DeviceReading> SystemDeviceInfo::read()
{
    DeviceReading reading;
    const QString id = QString::fromLatin1(m_source()).trimmed();
    if (id.isEmpty()) {
        reading.status = DeviceReading::Status::PlatformFailure;
        reading.error = QStringLiteral("The system did not report a machine identifier");
    } else {
        reading.systemGuid = id;
    }
    co_return reading;
}

} // namespace platform
