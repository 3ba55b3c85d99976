#pragma once

#include "platform/clock.h"

namespace platform {

// Local wall-clock time and Qt timers.
class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    std::unique_ptr<RepeatingTimer> every(std::chrono::milliseconds period,
                                          std::function<void()> tick) override;
};

// Qt's system-seeded generator.
class SystemRandom : public RandomSource
{
public:
    int bounded(int bound) override; // 0 when bound is not positive
};

} // namespace platform
