#pragma once
// Daily wellness reminders: for each kind, a list of times of day in the
// preferences store, one repeating 60-second timer per time, and a desktop
// notification when the wall clock shows that time.

#include "base/settings_keys.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace app::wellness {

struct ReminderKind
{
    settings::Key<QString> key; // the list of times of day
    const char* title;
    const char* body;
    const char* notDueLine;
};

// In the order in which start-up runs their loaders.
extern const std::array<ReminderKind, 4> reminderKinds;

// Keeps the armed timers, by kind, for as long as the process runs, or until the kind's
// list is loaded again.
class ReminderTimers : public QObject
{
public:
    using QObject::QObject;
    void keep(const ReminderKind& kind, std::unique_ptr<platform::RepeatingTimer> timer);
    // Cancels the kind's timers and returns the number of its load that may arm anew; a
    // load that began before a later one arms nothing.
    quint64 restart(const ReminderKind& kind);
    bool current(const ReminderKind& kind, quint64 load) const;
    std::size_t size() const;

private:
    struct Group
    {
        quint64 load = 0;
        std::vector<std::unique_ptr<platform::RepeatingTimer>> timers;
    };
    std::map<QString, Group> m_groups; // by the kind's stored name
};

// One loader: reads the kind's list and arms a timer per scheduled time, in place of the
// kind's earlier timers. Ends with one error line on the first bad value; timers armed
// before it stay armed.
QCoro::Task<> loadReminders(const ReminderKind& kind, ReminderTimers& timers);

// Loads a kind again whenever its list is changed in this run (the settings page), so
// that new times are armed at once; for as long as timers exists.
void reloadOnChange(ReminderTimers& timers);

// The check that a timer runs on each tick.
QCoro::Task<> checkReminder(const ReminderKind& kind, QString scheduledTime);

} // namespace app::wellness
