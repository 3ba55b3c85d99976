#pragma once
// One reminder as the reminders screen keeps it: the expiring-credentials answer's element
// turned into a map of seven keys, in a fixed order. Everything the screen shows or deletes
// is read from this map, never from the element itself.

#include "core/vault_service.h"

#include <QString>

namespace reminders {

// The days remaining when the element gives no whole number.
inline constexpr qint64 unknownDays = 999;

// The element's "days_remaining": a JSON integer as it is, or text holding a whole decimal
// number ("12", "-2"); anything else (absent, null, 7.0, 7.5, "7.5", "abc") is unknownDays.
qint64 daysRemaining(const vault::Json* value);

// "Urgent" for 3 days or fewer (zero and past dates included), "Important" for 4 to 10,
// "Normal" beyond.
QString statusFor(qint64 days);

// The seven keys, in order: "credential_id", "title", "description", "date",
// "days_remaining" (an integer), "status", "vault_title". `element` is one JSON object of
// the answer's "data"; anything else gives the map of an empty object.
vault::Json reminderItem(const vault::Json& element);

// A text member of an item (empty when absent or not text).
QString itemText(const vault::Json& item, const char* key);

} // namespace reminders
