#pragma once

#include "platform/services.h"

#include <QCoroTask>

namespace platform {

class ReachabilityProbe
{
public:
    virtual ~ReachabilityProbe() = default;
    // Whether a usable connection exists; answers within 10 seconds and never fails.
    virtual QCoro::Task<bool> isConnected() = 0;
};

} // namespace platform
