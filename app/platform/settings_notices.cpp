/*
 * Creates the shared notifier on the first call and returns it afterwards.
 */
#include "platform/settings_notices.h"

namespace platform {

SettingsNotices& settingsNotices()
{
    static SettingsNotices notices;
    return notices;
}

} // namespace platform
