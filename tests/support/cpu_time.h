#pragma once
// CPU time for the budget checks: unlike wall time it does not grow when other work shares
// the machine, so a budget holds on a busy build host as on an idle one.

#include <ctime>

namespace testsupport {

// CPU time of the calling thread, in milliseconds: what the code measured costs itself.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How many times a CPU budget stretches: a sanitized build checks every access and runs the
// same code several times slower.
#ifdef TARVIK_SANITIZED_BUILD
inline constexpr double cpuSlack = 8;
#else
inline constexpr double cpuSlack = 1;
#endif

} // namespace testsupport
