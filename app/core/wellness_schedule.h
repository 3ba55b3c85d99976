#pragma once
// A wellness reminder list as it is stored: a JSON array of objects whose "scheduled_time"
// is a 24-hour "HH:mm" text, e.g. [{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}].
// Read here for a person to edit, and written back in the same form, so that the reminder
// loaders take what the settings page writes exactly as they take a hand-written list.

#include <QString>
#include <QTime>

#include <string>
#include <vector>

namespace wellness {

struct ScheduleEntry
{
    QString time;        // the "scheduled_time" as stored
    std::string element; // the whole element as JSON text: its other fields are kept
};

struct Schedule
{
    std::vector<ScheduleEntry> entries;
    // Why the loaders would not take the stored value (then entries holds what they would
    // arm before stopping); empty when they take all of it.
    QString error;
};

// An absent or empty value is an empty list.
Schedule readSchedule(const QString& stored);
// The compact JSON array of the entries, in their order.
QString writeSchedule(const std::vector<ScheduleEntry>& entries);
// A new entry for a time of day, as "HH:mm".
ScheduleEntry scheduleEntry(QTime time);
// Whether a stored time is in the form the reminders compare with the clock ("HH:mm", 24 h).
bool isClockTime(const QString& time);

} // namespace wellness
