#pragma once
// Daily wellness reminders: for each kind, a list of times of day in the
// preferences store, one repeating 60-second timer per time, and a desktop
// notification when the wall clock shows that time.

#include "platform/clock.h"
#include "platform/settings_keys.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <vector>

namespace app::wellness {

struct ReminderKind
{
    platform::SettingKey<QString> key; // the list of times of day
    const char* title;
    const char* body;
    const char* notDueLine;
};

// In the order in which start-up runs their loaders.
extern const std::array<ReminderKind, 4> reminderKinds;

// Keeps the armed timers for as long as the process runs.
class ReminderTimers : public QObject
{
public:
    using QObject::QObject;
    void keep(std::unique_ptr<platform::RepeatingTimer> timer);
    std::size_t size() const { return m_timers.size(); }

private:
    std::vector<std::unique_ptr<platform::RepeatingTimer>> m_timers;
};

// One loader: reads the kind's list and arms a timer per scheduled time. Ends with
// one error line on the first bad value; timers armed before it stay armed.
QCoro::Task<> loadReminders(const ReminderKind& kind, ReminderTimers& timers);

// The check that a timer runs on each tick.
QCoro::Task<> checkReminder(const ReminderKind& kind, QString scheduledTime);

} // namespace app::wellness
