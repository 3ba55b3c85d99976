#pragma once
// Diagnostic lines: a fixed prefix and a value on the standard output. Never pass
// a session token, a password, a PC pin or a reply body that can carry them.

#include <QString>

#include <functional>

namespace diag {

void line(const QString& text);

// Tests capture the lines; passing nothing restores the standard output.
void setSink(std::function<void(const QString&)> sink);

} // namespace diag
