#pragma once

#include <QStringList>

namespace vaultd {

// Runs the command line of vaultd (serve, account add/exists, version set) and returns the
// process exit code. `arguments` includes the program name, as QCoreApplication gives it.
int runCli(const QStringList& arguments);

} // namespace vaultd
