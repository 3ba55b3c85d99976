/*
 * Preferences kept in memory, with an optional delay and failures that can be switched on per key.
 * Each operation waits out the delay, then checks whether its key is set to fail, and only then
 * touches the stored values.
 */
#include "memory_preferences.h"

#include "platform/preference_values.h"

#include <QCoroTimer>

namespace platform {

QCoro::Task<> MemoryPreferences::wait() const
{
    // Without a delay no timer is awaited, so the operation carries on without returning to the
    // event loop.
    if (m_delay.count() > 0) co_await QCoro::sleepFor(m_delay);
}

void MemoryPreferences::failReads(const QString& key, const QString& error)
{
    // An empty error clears the failure, matching the reads, which take an empty lookup as no
    // failure.
    if (error.isEmpty()) {
        m_readErrors.remove(key);
    } else {
        m_readErrors.insert(key, error);
    }
}

void MemoryPreferences::failWrites(const QString& key, bool fail)
{
    if (fail) {
        m_failingWrites.insert(key);
    } else {
        m_failingWrites.remove(key);
    }
}

QCoro::Task<Read<QString>> MemoryPreferences::readText(QString key)
{
    co_await wait();
    // Looked up after the wait, so a failure set while the read is suspended still applies.
    if (const auto error = m_readErrors.value(key); !error.isEmpty()) {
        co_return Read<QString>{{}, error};
    }
    co_return detail::textFromVariant(key, m_values.value(key));
}

QCoro::Task<Read<bool>> MemoryPreferences::readBoolean(QString key)
{
    co_await wait();
    if (const auto error = m_readErrors.value(key); !error.isEmpty()) {
        co_return Read<bool>{{}, error};
    }
    co_return detail::booleanFromVariant(key, m_values.value(key));
}

QCoro::Task<bool> MemoryPreferences::writeText(QString key, QString value)
{
    co_await wait();
    // A failed write leaves the earlier value in place.
    if (m_failingWrites.contains(key)) co_return false;
    m_values.insert(key, value);
    co_return true;
}

QCoro::Task<bool> MemoryPreferences::writeBoolean(QString key, bool value)
{
    co_await wait();
    if (m_failingWrites.contains(key)) co_return false;
    m_values.insert(key, value);
    co_return true;
}

QCoro::Task<bool> MemoryPreferences::removeValue(QString key)
{
    co_await wait();
    // Removal obeys failWrites() too; removing an absent key still reports true.
    if (m_failingWrites.contains(key)) co_return false;
    m_values.remove(key);
    co_return true;
}

} // namespace platform
