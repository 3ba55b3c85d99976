/*
 * Elapsed time moves only inside advance(), which steps from one due timer to the next and carries
 * the wall time along; setting the wall time leaves the elapsed count alone. The timers sit in a
 * state block that the clock owns, while a handle from every() refers to it weakly and removes its
 * timer when destroyed. The random source replays a fixed list and records the bounds it was asked
 * for.
 */
#include "manual_clock.h"

#include <algorithm>

namespace platform {

struct ManualClock::State
{
    struct Timer
    {
        quint64 id;
        qint64 period;
        qint64 due; // in elapsed milliseconds
        std::function<void()> tick;
    };

    QDateTime wall;
    qint64 elapsed = 0;
    // Ids rise in arming order and are not reused, so one number serves both to cancel a timer and
    // to break ties.
    quint64 nextId = 1;
    std::vector<Timer> timers;

    void cancel(quint64 id)
    {
        std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
    }
};

namespace {

class ManualTimer : public RepeatingTimer
{
public:
    ManualTimer(std::weak_ptr<ManualClock::State> clock, quint64 id)
        : m_clock(std::move(clock)), m_id(id)
    {
    }
    ~ManualTimer() override
    {
        // The lock fails once the state is gone, so a handle that outlives the clock does nothing
        // here.
        if (const auto clock = m_clock.lock()) clock->cancel(m_id);
    }

private:
    std::weak_ptr<ManualClock::State> m_clock;
    quint64 m_id;
};

} // namespace

ManualClock::ManualClock(QDateTime start) : m_state(std::make_shared<State>())
{
    m_state->wall = std::move(start);
}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const
{
    return m_state->wall;
}

void ManualClock::setNow(QDateTime now)
{
    m_state->wall = std::move(now);
}

std::unique_ptr<RepeatingTimer> ManualClock::every(std::chrono::milliseconds period,
                                                   std::function<void()> tick)
{
    // A period below 1 ms would fire for ever within one advance.
    const qint64 ms = std::max<qint64>(1, period.count());
    const quint64 id = m_state->nextId++;
    // The first tick comes one full period after arming: armed at elapsed 250 with period 100, it
    // is due at 350.
    m_state->timers.push_back(State::Timer{id, ms, m_state->elapsed + ms, std::move(tick)});
    return std::make_unique<ManualTimer>(m_state, id);
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    // Keep the state alive even if a tick destroys this clock.
    const std::shared_ptr<State> state = m_state;
    const qint64 target = state->elapsed + std::max<qint64>(0, by.count());
    // The search starts afresh after each tick because a tick may change the vector and invalidate
    // iterators. With periods 100 and 250, advancing 300 from zero fires at 100, 200, 250 and 300.
    for (;;) {
        // Earliest due timer; ties go to the one armed first (lowest id).
        auto next = state->timers.end();
        for (auto it = state->timers.begin(); it != state->timers.end(); ++it) {
            if (it->due > target) continue;
            if (next == state->timers.end() || it->due < next->due ||
                (it->due == next->due && it->id < next->id)) {
                next = it;
            }
        }
        if (next == state->timers.end()) break;
        if (next->due > state->elapsed) {
            state->wall = state->wall.addMSecs(next->due - state->elapsed);
            state->elapsed = next->due;
        }
        // Must precede the tick, which may invalidate next or call advance() itself and would then
        // find this timer still due.
        next->due += next->period;
        // Copied: the tick may cancel its own timer (or others) and so erase it.
        const auto tick = next->tick;
        tick();
    }
    // A nested advance() in a tick may already have passed target, and time must not run back.
    if (target > state->elapsed) {
        state->wall = state->wall.addMSecs(target - state->elapsed);
        state->elapsed = target;
    }
}

int ManualClock::activeTimers() const
{
    return static_cast<int>(m_state->timers.size());
}

SequenceRandom::SequenceRandom(std::vector<int> values) : m_values(std::move(values)) {}

int SequenceRandom::bounded(int bound)
{
    m_bounds.append(bound);
    if (m_values.empty() || bound <= 0) return 0;
    const int value = m_values[m_next];
    m_next = (m_next + 1) % m_values.size();
    // The remainder keeps the sign of value: -1 with bound 5 gives -1, which becomes 4.
    const int reduced = value % bound;
    return reduced < 0 ? reduced + bound : reduced;
}

} // namespace platform
