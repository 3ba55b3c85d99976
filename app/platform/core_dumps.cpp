/*
 * Asks the operating system to write no core dumps; where neither call exists it reports success.
 */
#include "platform/core_dumps.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace platform {

bool keepOutOfCoreDumps()
{
    bool kept = true;
#ifdef Q_OS_UNIX
    const rlimit none = {0, 0};
    kept = ::setrlimit(RLIMIT_CORE, &none) == 0;
#endif
#ifdef Q_OS_LINUX
    // Called before `&& kept`, so it runs even after setrlimit failed.
    kept = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && kept;
#endif
    return kept;
}

} // namespace platform
