#pragma once
// For the start-up benchmark: the wall-clock moment of the first painted frame, written to the
// file that TARVIK_FIRST_FRAME_FILE names, in nanoseconds since the epoch (as `date +%s%N`
// prints them). The benchmark then measures to the frame itself, not to the end of a process
// whose shutdown has nothing to do with how soon its window appears. The reference windows
// call it themselves; the application has it called by the start-up probe
// (startup_probe.cpp), so that the shipped program carries none of it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ctime>

namespace startup {

inline void noteFirstFrame()
{
    const QString path = qEnvironmentVariable("TARVIK_FIRST_FRAME_FILE");
    if (path.isEmpty()) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec));
}

} // namespace startup
