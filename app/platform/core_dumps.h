#pragma once

namespace platform {

// Keeps this process out of core dumps: it holds the session token, revealed passwords and
// PINs in memory, and a dump would write them to disk (or hand them to a crash reporter).
// On Linux the process also stops being dumpable, which keeps other processes of the same
// user from attaching a debugger to read it. Returns false when the system refused.
bool keepOutOfCoreDumps();

} // namespace platform
