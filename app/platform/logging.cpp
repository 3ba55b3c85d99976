/*
 * Defines the logging category that logging.h declares, in one place only.
 */
#include "platform/logging.h"

namespace platform {
Q_LOGGING_CATEGORY(lcPlatform, "tarvik.platform")
} // namespace platform
