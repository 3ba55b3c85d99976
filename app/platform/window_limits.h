#pragma once

#include "platform/services.h"

#include <QSize>

namespace platform {

// The application window's size limits; the start-up applies them through WindowLimits.
inline constexpr QSize minimumWindowSize{1354, 740};
inline constexpr QSize maximumWindowSize{1524, 908};

class WindowLimits
{
public:
    virtual ~WindowLimits() = default;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setMaximumSize(QSize size) = 0;
};

} // namespace platform
