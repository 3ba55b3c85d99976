/*
 * Turns stored lists of times into timers and desktop notifications. loadReminders cancels a
 * kind's timers, reads its list and arms a 60-second timer per element; a tick runs checkReminder,
 * which posts a notification when the local time matches. ReminderTimers owns the timers and
 * numbers the loads, so that a load overtaken while it waits for the preferences arms nothing.
 * reloadOnChange starts a load again when a kind's setting changes.
 */
#include "reminders.h"

#include "base/diagnostics.h"
#include "platform/notifications.h"
#include "platform/preferences.h"
#include "platform/settings_notices.h"

#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace app::wellness {

using namespace std::chrono_literals;

const std::array<ReminderKind, 4> reminderKinds{{
    {settings::medicineReminders, "Medicine Reminder",
     "Medicine time! Prioritize health, take care of yourself consistently",
     "Not yet take medicine"},
    {settings::waterReminders, "Water Reminder",
     "Hello! It's time to drink water and keep your body refreshed", "Not yet drink water"},
    {settings::exerciseReminders, "Exercise Reminder",
     "Get active now! Boost energy, mood. Quick exercise for well-being.",
     "Not yet drink Exercise"},
    {settings::walkReminders, "Walk Reminder",
     "Walk break! Refresh with a brisk stroll for well-being.", "Not yet drink walk"},
}};

void ReminderTimers::keep(const ReminderKind& kind, std::unique_ptr<platform::RepeatingTimer> timer)
{
    m_groups[kind.key.name()].timers.push_back(std::move(timer));
}

quint64 ReminderTimers::restart(const ReminderKind& kind)
{
    Group& group = m_groups[kind.key.name()];
    group.timers.clear();
    // Counts from 1, so the 0 of a fresh group matches no load handed out here.
    return ++group.load;
}

bool ReminderTimers::current(const ReminderKind& kind, quint64 load) const
{
    // find, unlike the map's operator[], adds no empty group for a kind that was never loaded.
    const auto it = m_groups.find(kind.key.name());
    return it != m_groups.end() && it->second.load == load;
}

std::size_t ReminderTimers::size() const
{
    std::size_t n = 0;
    for (const auto& [name, group] : m_groups)
        n += group.timers.size();
    return n;
}

namespace {

void loaderFailed(const ReminderKind& kind, const QString& why)
{
    diag::line(QStringLiteral("%1 schedule error: %2").arg(QLatin1String(kind.title), why));
}

} // namespace

QCoro::Task<> checkReminder(const ReminderKind& kind, QString scheduledTime)
{
    // Compared as text, so a scheduled time must be 24-hour with a leading zero: "08:05" matches,
    // "8:05" does not. A timer armed at 07:50:30 ticks near the half minute and meets 08:05 once,
    // at about 08:05:30.
    const QString now = platform::clock().now().toLocalTime().toString(QStringLiteral("HH:mm"));
    if (now != scheduledTime) {
        diag::line(QLatin1String(kind.notDueLine));
        co_return;
    }
    diag::line(QStringLiteral("Hello, World!"));
    platform::Notification notification{QUuid::createUuid().toString(QUuid::WithoutBraces),
                                        QLatin1String(kind.title), QLatin1String(kind.body), false};
    // A notification that the desktop refuses is not the user's problem to hear about.
    co_await platform::services().get<platform::Notifier>().post(std::move(notification));
}

QCoro::Task<> loadReminders(const ReminderKind& kind, ReminderTimers& timers)
{
    // The kind's earlier timers go at once: a list changed in this run replaces them.
    const quint64 load = timers.restart(kind);
    // The timers object can be destroyed while the read below is pending; the reference would then
    // dangle, so alive is tested before timers is used again.
    QPointer<ReminderTimers> alive(&timers);
    const platform::Read<QString> stored = co_await platform::preferences().read(kind.key);
    // Gone, or overtaken by a newer load of the same kind, which arms what is stored now.
    if (!alive || !timers.current(kind, load)) co_return;
    if (stored.failed()) co_return loaderFailed(kind, stored.error);
    // Nothing stored is a normal state: no timers and no error line.
    if (!stored.present()) co_return;

    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // catches.
    const nlohmann::ordered_json list =
        nlohmann::ordered_json::parse(stored.value->toStdString(), nullptr, false);
    if (list.is_discarded())
        co_return loaderFailed(
            kind, QStringLiteral("the stored value under \"%1\" is not JSON").arg(kind.key.name()));
    if (!list.is_array())
        co_return loaderFailed(kind,
                               QStringLiteral("the stored value under \"%1\" is not a JSON array")
                                   .arg(kind.key.name()));

    int index = 0;
    for (const auto& element : list) {
        const auto time = element.is_object() ? element.find("scheduled_time") : element.end();
        // The type is tested before the iterator is used. Elements count from 0, so a bad second
        // entry is reported as element 1.
        if (!element.is_object() || time == element.end() || !time->is_string())
            co_return loaderFailed(
                kind, QStringLiteral("element %1 has no text \"scheduled_time\"").arg(index));
        const QString scheduled = QString::fromStdString(time->get<std::string>());
        // The timer's lambda keeps this pointer, so the kind must outlive the timers, as the
        // entries of reminderKinds do.
        const ReminderKind* k = &kind;
        timers.keep(kind,
                    platform::clock().every(60s, [k, scheduled] { checkReminder(*k, scheduled); }));
        ++index;
    }
}

void reloadOnChange(ReminderTimers& timers)
{
    QObject::connect(&platform::settingsNotices(), &platform::SettingsNotices::changed, &timers,
                     [&timers](const QString& key) {
                         for (const auto& kind : reminderKinds)
                             if (kind.key.name() == key) loadReminders(kind, timers);
                     });
}

} // namespace app::wellness
