#pragma once
// A clock and a random source that tests drive by hand.

#include "platform/clock.h"

#include <QList>

#include <vector>

namespace platform {

class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0)));
    ~ManualClock() override;

    QDateTime now() const override;
    std::unique_ptr<RepeatingTimer> every(std::chrono::milliseconds period,
                                          std::function<void()> tick) override;

    // Sets the wall clock; timers count elapsed time, so none fires.
    void setNow(QDateTime now);
    // Moves time forward, firing every tick that falls due on the way in time
    // order (timers due at the same moment in the order they were armed); a
    // timer fires as many times as its period fits. Each tick sees now() at its
    // own due time. Ticks may cancel or arm timers.
    void advance(std::chrono::milliseconds by);

    int activeTimers() const;

    struct State; // shared with the timer handles, which may outlive the clock

private:
    std::shared_ptr<State> m_state;
};

// Returns the given values in order, starting again after the last.
class SequenceRandom : public RandomSource
{
public:
    explicit SequenceRandom(std::vector<int> values);

    // A value outside [0, bound) is brought into it (modulo bound), keeping the
    // contract; 0 for an empty sequence or a bound that is not positive.
    int bounded(int bound) override;

    // The bounds asked for so far, in order.
    QList<int> bounds() const { return m_bounds; }

private:
    std::vector<int> m_values;
    std::size_t m_next = 0;
    QList<int> m_bounds;
};

} // namespace platform
