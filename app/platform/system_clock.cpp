/*
 * Supplies local time, repeating ticks and random numbers from Qt. A timer made by every() ticks
 * for as long as its owner keeps the returned object; destroying that object stops it, even from
 * inside its own tick.
 */
#include "platform/system_clock.h"

#include <QRandomGenerator>
#include <QTimer>

namespace platform {

namespace {

class QtRepeatingTimer : public RepeatingTimer
{
public:
    QtRepeatingTimer(std::chrono::milliseconds period, std::function<void()> tick)
        : m_timer(new QTimer), m_state(std::make_shared<State>())
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(period);
        QObject::connect(m_timer, &QTimer::timeout, m_timer,
                         [state = m_state, tick = std::move(tick)] {
                             state->ticking = true;
                             tick();
                             state->ticking = false;
                         });
        m_timer->start();
    }

    ~QtRepeatingTimer() override
    {
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        if (m_state->ticking) {
            // Destroyed from inside its own tick: the timer is still emitting.
            m_timer->deleteLater();
        } else {
            delete m_timer;
        }
    }

private:
    // Shared with the tick's lambda, which clears the flag after tick() returns: when the tick
    // destroys this object, the flag must still exist for that write.
    struct State
    {
        bool ticking = false;
    };
    QTimer* m_timer;
    std::shared_ptr<State> m_state;
};

} // namespace

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<RepeatingTimer> SystemClock::every(std::chrono::milliseconds period,
                                                   std::function<void()> tick)
{
    return std::make_unique<QtRepeatingTimer>(period, std::move(tick));
}

int SystemRandom::bounded(int bound)
{
    // A positive bound gives 0 to bound - 1, so 4 yields 0, 1, 2 or 3.
    if (bound <= 0) return 0;
    return QRandomGenerator::global()->bounded(bound);
}

} // namespace platform
