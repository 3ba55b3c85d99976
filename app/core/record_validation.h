#pragma once
// The rules that a vault record's value must meet before it is saved.

#include "core/contact_entry.h"

#include <QString>

#include <optional>

namespace records {

// Why `text` (trimmed first) cannot be saved as a record of `type`, or nothing when it can:
// e-mail and website by their patterns, a phone as 10 to 13 digits once blanks are gone,
// any non-empty PC pin.
std::optional<QString> validateValue(ContactType type, const QString& text);

} // namespace records
