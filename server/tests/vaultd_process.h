// Runs the vaultd program under test (named by VAULTD_BINARY) for the service's tests: one
// command to its end, or `vaultd serve` until it says where it listens. One set of time-outs
// for all of them, generous enough for a loaded build machine.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vaultd_test {

// How long vaultd may take to start, to finish a command, to print its listening line, and
// to stop after SIGTERM.
inline constexpr int kStartMs = 5000;
inline constexpr int kFinishMs = 60000;
inline constexpr int kListenMs = 20000;
inline constexpr int kStopMs = 10000;

QString vaultdBinary();

struct VaultdRun
{
    int exitCode = -1; // -1: it did not start, crashed or did not finish in time
    QByteArray out;
    QByteArray err;
};

// Runs `vaultd ARGS` to its end, with `input` on its standard input.
VaultdRun runVaultd(const QStringList& args, const QByteArray& input = {});

// Starts `vaultd ARGS` in `process` (set up beforehand, its environment say) and waits for
// the first line it prints. Returns what it printed on standard output by then: the line
// with its newline, or less when it failed or said nothing in time.
QByteArray startListening(QProcess& process, const QStringList& args);

// The base URL in a plain listening line ("vaultd listening on http://127.0.0.1:PORT"), or
// empty when `line` is not one.
QString listeningUrl(const QByteArray& line);

// startListening() and listeningUrl() together: the served base URL, or empty.
QString startServe(QProcess& process, const QStringList& args);

} // namespace vaultd_test
