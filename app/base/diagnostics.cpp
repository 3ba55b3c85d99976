/*
 * Sends diagnostic lines to a replaceable sink or, while none is set, to standard output, and
 * passes the other messages to Qt's logging.
 */
#include "base/diagnostics.h"

#include <QLoggingCategory>

#include <cstdio>

namespace diag {

namespace {
Q_LOGGING_CATEGORY(lcTarvik, "tarvik")

std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> current;
    return current;
}
} // namespace

void line(const QString& text)
{
    if (sink()) {
        sink()(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed for each line, so that a reader on a pipe sees it before the buffer fills.
    std::fflush(stdout);
}

void warning(const QString& text)
{
    qCWarning(lcTarvik).noquote() << text;
}

void info(const QString& text)
{
    qCInfo(lcTarvik).noquote() << text;
}

void fatal(const QString& text)
{
    qFatal("%s", qPrintable(text));
}

void setSink(std::function<void(const QString&)> sink_)
{
    sink() = std::move(sink_);
}

} // namespace diag
