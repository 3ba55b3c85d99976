#pragma once

#include "platform/services.h"

#include <QCoroTask>
#include <QString>

namespace platform {

struct DeviceReading
{
    enum class Status { Ok, PlatformFailure, OtherFailure };
    Status status = Status::Ok;
    QString systemGuid; // set when status is Ok
    QString error;      // a description otherwise
};

class DeviceInfo
{
public:
    virtual ~DeviceInfo() = default;
    virtual QCoro::Task<DeviceReading> read() = 0;
};

} // namespace platform
