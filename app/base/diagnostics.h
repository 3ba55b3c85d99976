#pragma once
// Everything the application reports about itself goes through here: diagnostic lines
// (a fixed prefix and a value on the standard output) and warnings (Qt's log, category
// "tarvik", so that QT_LOGGING_RULES and message handlers see them). Never pass a session
// token, a password, a PC pin or a reply body that can carry them.

#include <QString>

#include <functional>

namespace diag {

void line(const QString& text);

// Something went wrong that the user may need to know about when reading the log.
void warning(const QString& text);
// Something worth a line in the log that is not a fault.
void info(const QString& text);
// A mistake in the program itself that it cannot go on from: logged, then the process aborts.
[[noreturn]] void fatal(const QString& text);

// Tests capture the lines; passing nothing restores the standard output.
void setSink(std::function<void(const QString&)> sink);

} // namespace diag
