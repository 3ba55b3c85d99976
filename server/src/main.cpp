#include "cli.h"

#include <QCoreApplication>

#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

int main(int argc, char** argv)
{
    // Everything vaultd creates (database, journal, key files) is its owner's alone.
    ::umask(077);
#ifdef __linux__
    // The pepper and the data keys live in this process's memory: no core dump of it, and
    // no other process of the same user may attach to it.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vaultd"));
    return vaultd::runCli(QCoreApplication::arguments());
}
