#pragma once
// An awaitable result that several racing events may try to deliver: the first
// one wins, the rest are ignored, and the waiting coroutine is resumed exactly
// once, from the event loop rather than from inside whichever signal won. That
// keeps a deadline and a late answer from resuming the same coroutine twice,
// and lets the resumed code freely destroy the object that emitted the signal.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace platform::detail {

template <class T> class OneShot
{
public:
    OneShot() : m_state(std::make_shared<State>()) {}

    // Delivers the result unless one was delivered already; true when this call won.
    bool settle(T value) const
    {
        if (m_state->value) return false;
        m_state->value.emplace(std::move(value));
        if (const auto waiter = std::exchange(m_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{m_state};
    }

private:
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

} // namespace platform::detail
