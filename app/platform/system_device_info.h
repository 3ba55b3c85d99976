#pragma once

#include "platform/device_info.h"

#include <QByteArray>

#include <functional>

namespace platform {

// The machine's system GUID (machine-id on Linux, IOPlatformUUID on macOS).
class SystemDeviceInfo : public DeviceInfo
{
public:
    using Source = std::function<QByteArray()>;
    // source stands in for QSysInfo::machineUniqueId in tests.
    explicit SystemDeviceInfo(Source source = {});

    QCoro::Task<DeviceReading> read() override;

private:
    Source m_source;
};

} // namespace platform
