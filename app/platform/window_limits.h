#pragma once

#include "platform/services.h"

#include <QSize>

namespace platform {

class WindowLimits
{
public:
    virtual ~WindowLimits() = default;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setMaximumSize(QSize size) = 0;
};

} // namespace platform
