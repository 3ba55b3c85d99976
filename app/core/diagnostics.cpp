/*
 * Writes each line to the installed sink or, while there is none, to standard output as UTF-8.
 */
#include "core/diagnostics.h"

#include <cstdio>

namespace diag {

namespace {
std::function<void(const QString&)>& sink()
{
    // Built on first use, so the order of static initialisation does not matter.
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
    std::fflush(stdout);
}

void setSink(std::function<void(const QString&)> sink_)
{
    sink() = std::move(sink_);
}

} // namespace diag
