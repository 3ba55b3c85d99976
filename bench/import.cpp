// A large database imported as a person does it, on the real import page against the
// reference service: the file chosen, the password typed, the preview, then Import until
// the report is painted. Figures: the time of each stage and in all, the whole process's
// CPU time, its peak memory, and the longest stall of the user-interface thread.
//
//   import BASE_URL ACCOUNT_KEY PASSCODE FILE PASSWORD
//   (the passcode comes from the environment variable named by PASSCODE_ENV when set)

#include "core/service_url.h"
#include "core/vault_service.h"
#include "screens/import_screen.h"
#include "screens/widgets/import_preview_model.h"
#include "stall_watch.h"
#include "test_world.h"

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Runs the event loop as the application does until `done`: QTest::qWaitFor sleeps between
// its rounds, which would both slow the import and count as stalls.
bool waitUntil(const std::function<bool()>& done, int seconds)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    poll.start();
    if (!done()) loop.exec();
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: import BASE_URL ACCOUNT_KEY PASSCODE FILE PASSWORD\n");
        return 2;
    }
    const QString baseUrl = QString::fromLocal8Bit(argv[1]);
    const QString accountKey = QString::fromLocal8Bit(argv[2]);
    const QString passcode = QString::fromLocal8Bit(argv[3]);
    const QString file = QString::fromLocal8Bit(argv[4]);
    const QString password = QString::fromLocal8Bit(argv[5]);

    vault::setCurrentServiceUrl(baseUrl);
    const vault::Verdict signIn = vault::judgeSignIn(QCoro::waitFor(
        vault::send(vault::validateOtpCode(accountKey, QStringLiteral("bench"), passcode))));
    if (signIn.outcome != vault::Outcome::Success) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(signIn.message));
        return 1;
    }
    testsupport::TestWorld world({.token = signIn.token});
    vault::setCurrentServiceUrl(baseUrl);
    auto* page = new ImportScreen();
    if (!world.show(page, QSize(1200, 800))) return 1;
    const auto find = [page](const char* name) {
        return page->findChild<QWidget*>(QString::fromLatin1(name));
    };

    StallWatch stalls;
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = cpuSeconds();

    auto* fileField = static_cast<QLineEdit*>(find("importFileField"));
    fileField->setFocus();
    QTest::keyClicks(fileField, file);
    QTest::mouseClick(find("openButton"), Qt::LeftButton);
    auto* passwordField = static_cast<QLineEdit*>(find("databasePasswordField"));
    if (!waitUntil([&] { return passwordField->isVisible(); }, 60)) {
        std::fprintf(stderr, "the password was never asked for\n");
        return 1;
    }
    QTest::keyClicks(passwordField, password);
    const qint64 typed = clock.elapsed();
    // From here on the user-interface thread is the application's alone: typing by QTest
    // holds the event loop itself.
    stalls.start();
    QTest::keyClick(passwordField, Qt::Key_Return);
    if (!waitUntil([&] { return page->step() == ImportScreen::Step::preview; }, 120)) {
        std::fprintf(stderr, "no preview\n");
        return 1;
    }
    const qint64 previewShown = clock.elapsed();
    const double openingStall = stalls.stop();
    stalls.start();
    const int entries = int(page->previewModel()->entries().size());
    QTest::mouseClick(find("startImportButton"), Qt::LeftButton);
    if (!waitUntil([&] { return page->step() == ImportScreen::Step::report; }, 600)) {
        std::fprintf(stderr, "the import did not finish\n");
        return 1;
    }
    QCoreApplication::processEvents(); // the report painted
    const qint64 reported = clock.elapsed();
    const double sendingStall = stalls.stop();
    const double stall = std::max(openingStall, sendingStall);
    const double cpu = cpuSeconds() - cpuAtStart;
    const transfer::ImportOutcome& o = page->outcome();

    const double sendSeconds = double(reported - previewShown) / 1000.0;
    std::printf("entries: %d; added %d records and %d credentials; refused %lld; not sent %lld\n",
                entries, o.recordsAdded, o.credentialsAdded, qlonglong(o.refused.size()),
                qlonglong(o.notSent.size()));
    std::printf("open and preview (key derivation included): %.2f s\n",
                double(previewShown - typed) / 1000.0);
    std::printf("send until the report: %.2f s (%.0f requests/s)\n", sendSeconds,
                double(o.recordsAdded + o.credentialsAdded + 1) / std::max(sendSeconds, 0.001));
    std::printf("total from the password to the report: %.2f s (bound 120 s)\n",
                double(reported - typed) / 1000.0);
    std::printf("process CPU time: %.2f s\n", cpu);
    std::printf("peak memory: %.0f MB (bound 200 MB)\n", peakMegabytes());
    std::printf(
        "longest event-loop stall: %.1f ms (bound 16 ms; opening %.1f ms, sending %.1f ms)\n",
        stall, openingStall, sendingStall);
    const bool within = double(reported - typed) <= 120000.0 && peakMegabytes() <= 200.0 &&
                        stall <= 16.0 && o.end == transfer::RunEnd::finished;
    std::printf("%s\n", within ? "within bounds" : "OUT OF BOUNDS");
    return within ? 0 : 1;
}
