#pragma once
// A device whose reading the test sets: by default it reads fine, as "GUID-1".

#include "platform/device_info.h"

namespace platform {

class FixedDeviceInfo : public DeviceInfo
{
public:
    DeviceReading reading{DeviceReading::Status::Ok, QStringLiteral("GUID-1"), {}};
    QCoro::Task<DeviceReading> read() override { co_return reading; }
};

} // namespace platform
