#pragma once

#include "platform/services.h"

#include <QCoroTask>

namespace platform {

class ReachabilityProbe
{
public:
    static constexpr const char* serviceName = "reachability";
    virtual ~ReachabilityProbe() = default;
    // Whether a usable connection exists; answers within 10 seconds and never fails.
    virtual QCoro::Task<bool> isConnected() = 0;
};

} // namespace platform
