#pragma once
// The desktop's lock as a test decides it: fire() is the login manager's Lock or the screen
// saver starting.

#include "platform/desktop_lock.h"

namespace platform {

class ScriptedDesktopLock : public DesktopLock
{
public:
    void fire() { emit locked(); }
};

} // namespace platform
