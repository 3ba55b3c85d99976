#include "cli.h"

#include <QCoreApplication>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Everything vaultd creates (database, journal, key files) is its owner's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vaultd"));
    return vaultd::runCli(QCoreApplication::arguments());
}
