#pragma once
// How stored values are read as the asked type, shared by the preference stores
// so that they agree on what counts as a boolean or as text.

#include "platform/preferences.h"

#include <QVariant>

namespace platform::detail {

// A missing value (invalid variant) reads as nothing stored.
Read<QString> textFromVariant(const QString& key, const QVariant& stored);
Read<bool> booleanFromVariant(const QString& key, const QVariant& stored);

} // namespace platform::detail
