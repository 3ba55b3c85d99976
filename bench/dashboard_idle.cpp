// Idle cost of the dashboard: shows a DashboardApp in a window of the smallest allowed size,
// lets it settle, then measures the process's CPU time (user + system) over an idle period
// in which only the once-a-second countdown runs.
//
// Usage: dashboard_idle [--seconds N] [--width W --height H] [--screenshot FILE]
// Prints "idle_seconds cpu_ms percent_of_one_core" on the last line.

#include "core/service_url.h"
#include "memory_preferences.h"
#include "platform/reachability.h"
#include "platform/system_clock.h"
#include "screens/dashboard_screen.h"
#include "ui/navigation_stack.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class AlwaysConnected : public platform::ReachabilityProbe
{
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"seconds"_s, u"idle period"_s, u"n"_s, u"60"_s});
    parser.addOption({u"width"_s, u"window width"_s, u"px"_s, u"1354"_s});
    parser.addOption({u"height"_s, u"window height"_s, u"px"_s, u"740"_s});
    parser.addOption({u"screenshot"_s, u"save the window after settling"_s, u"file"_s});
    parser.process(app);

    auto prefs = std::make_shared<platform::MemoryPreferences>();
    prefs->put(u"token"_s, u"bench-token"_s);
    platform::services().provide<platform::PreferencesStore>(prefs);
    platform::services().provide<platform::Clock>(std::make_shared<platform::SystemClock>());
    platform::services().provide<platform::RandomSource>(
        std::make_shared<platform::SystemRandom>());
    platform::services().provide<platform::ReachabilityProbe>(std::make_shared<AlwaysConnected>());
    // Nothing listens there: the profile fails at once and the card keeps its fallbacks.
    vault::setCurrentServiceUrl(u"http://127.0.0.1:9"_s);

    ui::NavigationStack root;
    root.resize(parser.value(u"width"_s).toInt(), parser.value(u"height"_s).toInt());
    root.push(new DashboardApp());
    root.show();
    root.activateWindow();

    const int idleSeconds = parser.value(u"seconds"_s).toInt();
    const QString screenshot = parser.value(u"screenshot"_s);
    double start = 0;
    QTimer::singleShot(3000, [&] {
        if (!screenshot.isEmpty()) root.grab().save(screenshot);
        start = cpuMs();
        QTimer::singleShot(idleSeconds * 1000, [&] {
            const double used = cpuMs() - start;
            std::printf("%d %.1f %.3f\n", idleSeconds, used, used / (idleSeconds * 10.0));
            std::fflush(stdout);
            app.quit();
        });
    });
    return app.exec();
}
