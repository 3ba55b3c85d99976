#pragma once
// Time and chance, behind seams so that tests can drive them.

#include "platform/services.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A running repeating timer; destroying the handle cancels it.
class RepeatingTimer
{
public:
    virtual ~RepeatingTimer() = default;
};

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Calls tick every period, the first time one period from now.
    virtual std::unique_ptr<RepeatingTimer> every(std::chrono::milliseconds period,
                                                  std::function<void()> tick) = 0;
};

class RandomSource
{
public:
    virtual ~RandomSource() = default;
    // A value drawn uniformly from [0, bound).
    virtual int bounded(int bound) = 0;
};

inline Clock& clock()
{
    return services().get<Clock>();
}

// The registered clock's time where there is one (tests fix it), else the system's.
inline QDateTime now()
{
    if (auto* registered = services().find<Clock>()) return registered->now();
    return QDateTime::currentDateTime();
}

} // namespace platform
