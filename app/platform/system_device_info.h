#pragma once

#include "platform/device_info.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

// The identifier this application derives its device identifier under (README, "Device
// identifier"). Fixed for good: another value makes every device a new one to the service.
inline constexpr char deviceIdApplication[] = "c883ff59009449e0a1a8b8531f9bce09";

// The device identifier of a machine whose own identifier is `machineId`: systemd's
// application-specific identifier (HMAC-SHA256 keyed with the 128-bit machine id over the
// 128-bit application id, cut to 128 bits and marked as a version 4 UUID), as 32 lower-case
// hex digits. The machine id itself never leaves the machine, and another application
// derives another value from it. `machineId` is hex, with or without the dashes of the UUID
// form; an identifier of another shape is first hashed to 128 bits. Empty for an empty one.
QString appSpecificDeviceId(const QByteArray& machineId,
                            const QByteArray& applicationId = deviceIdApplication);

// The device identifier derived from the machine's own (machine-id on Linux,
// IOPlatformUUID on macOS).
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
