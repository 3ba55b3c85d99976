// Running the vaultd program for the tests; see vaultd_process.h.
#include "vaultd_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace vaultd_test {

QString vaultdBinary()
{
    return qEnvironmentVariable("VAULTD_BINARY");
}

VaultdRun runVaultd(const QStringList& args, const QByteArray& input)
{
    QProcess process;
    process.start(vaultdBinary(), args);
    if (!process.waitForStarted(kStartMs)) return {};
    if (!input.isEmpty()) process.write(input);
    // Closed even when there is no input, so that a command reading to end of file doesn't wait
    // until kFinishMs runs out.
    process.closeWriteChannel();
    if (!process.waitForFinished(kFinishMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash becomes -1 but keeps what was printed, whereas a time-out returns both outputs
    // empty.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray startListening(QProcess& process, const QStringList& args)
{
    process.start(vaultdBinary(), args);
    if (!process.waitForStarted(kStartMs)) return {};
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The line may come in pieces, so they are joined until a newline shows up; each wait is short
    // so that kListenMs is checked again.
    while (!line.contains('\n') && timer.elapsed() < kListenMs) {
        process.waitForReadyRead(200);
        line += process.readAllStandardOutput();
    }
    return line;
}

QString listeningUrl(const QByteArray& line)
{
    // The newline is required, so a line cut short at ":80" of ":8080" gives no URL instead of a
    // wrong port.
    static const QRegularExpression form(
        QStringLiteral("^vaultd listening on (https?://127\\.0\\.0\\.1:[0-9]+)\n$"));
    const auto match = form.match(QString::fromLatin1(line));
    return match.hasMatch() ? match.captured(1) : QString();
}

QString startServe(QProcess& process, const QStringList& args)
{
    return listeningUrl(startListening(process, args));
}

} // namespace vaultd_test
