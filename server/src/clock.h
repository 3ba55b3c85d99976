#pragma once

#include <QDateTime>

namespace vaultd {

// Time source of the service; tests substitute a ManualClock to walk through lockouts and
// expiry windows without waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The calendar day that "days remaining" counts from: the service's local date.
    QDate today() const { return now().toLocalTime().date(); }
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start) : m_now(start.toUTC()) {}
    QDateTime now() const override { return m_now; }
    void advanceSeconds(qint64 seconds) { m_now = m_now.addSecs(seconds); }
    void set(const QDateTime& when) { m_now = when.toUTC(); }

private:
    QDateTime m_now;
};

} // namespace vaultd
