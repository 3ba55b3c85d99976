/*
 * Declares the logging category that sources including this header share.
 */
#pragma once

#include <QLoggingCategory>

namespace platform {
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
} // namespace platform
