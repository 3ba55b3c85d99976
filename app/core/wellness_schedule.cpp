/*
 * Turns the stored reminder list into entries a person can edit, and back into JSON text. Reading
 * stops at the first element without a text time and keeps the entries before it along with the
 * error. Each entry carries its whole element as JSON, so writing changes only the time and keeps
 * the other fields in their order.
 */
#include "core/wellness_schedule.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace wellness {

namespace {

using Json = nlohmann::ordered_json;

const char* const timeField = "scheduled_time";

} // namespace

Schedule readSchedule(const QString& stored)
{
    Schedule schedule;
    if (stored.trimmed().isEmpty()) return schedule;
    // The final false turns exceptions off: bad JSON comes back as a discarded value.
    const Json list = Json::parse(stored.toStdString(), nullptr, false);
    if (list.is_discarded()) {
        schedule.error = QStringLiteral("the stored value is not JSON");
        return schedule;
    }
    if (!list.is_array()) {
        schedule.error = QStringLiteral("the stored value is not a JSON array");
        return schedule;
    }
    int index = 0;
    for (const Json& element : list) {
        // For a non-object, end() is only a filler; the test below rejects the element before
        // using it.
        const auto time = element.is_object() ? element.find(timeField) : element.end();
        if (!element.is_object() || time == element.end() || !time->is_string()) {
            schedule.error =
                QStringLiteral("element %1 has no text \"%2\"").arg(index).arg(timeField);
            return schedule;
        }
        schedule.entries.push_back(
            {QString::fromStdString(time->get<std::string>()), element.dump()});
        ++index;
    }
    return schedule;
}

QString writeSchedule(const std::vector<ScheduleEntry>& entries)
{
    Json list = Json::array();
    for (const ScheduleEntry& entry : entries) {
        Json element = Json::parse(entry.element, nullptr, false);
        // Unreadable element text loses its other fields, but the time is still written.
        if (!element.is_object()) element = Json::object();
        element[timeField] = entry.time.toStdString();
        list.push_back(std::move(element));
    }
    return QString::fromStdString(list.dump());
}

ScheduleEntry scheduleEntry(QTime time)
{
    const QString text = time.toString(QStringLiteral("HH:mm"));
    Json element = Json::object();
    element[timeField] = text.toStdString();
    return {text, element.dump()};
}

bool isClockTime(const QString& time)
{
    // Both hour digits are required: "07:30" fits, "7:30" and "24:00" do not.
    static const QRegularExpression form(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    return form.match(time).hasMatch();
}

} // namespace wellness
