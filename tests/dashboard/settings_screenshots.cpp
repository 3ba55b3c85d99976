// Pictures of the settings page and of locking, at the smallest window size: the dashboard
// with its gear, the settings page with reminder times (one written by hand in another
// form), the time picker, the delays refused, and the sign-in screen after an idle lock.
// Run under a display (e.g. Xvfb): settings_screenshots <dir>.

#include "dashboard_world.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/settings_screen.h"
#include "screenshot.h"
#include "session_lock.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using dashboardtest::World;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp"_s;
    const testsupport::ScreenshotFolder shots{dir, QString()};
    World w;
    w.prefs->put(settings::medicineReminders.name(),
                 uR"([{"scheduled_time":"08:00"},{"scheduled_time":"20:30"}])"_s);
    w.prefs->put(
        settings::waterReminders.name(),
        uR"([{"scheduled_time":"7:05"},{"scheduled_time":"10:00"},{"scheduled_time":"13:00"},{"scheduled_time":"16:00"}])"_s);
    w.prefs->put(settings::walkReminders.name(), uR"([{"scheduled_time":)"_s);
    if (!w.show()) return 1;
    w.stack->move(0, 0);
    app::SessionLock lock(w.stack.get());
    QTest::qWait(300);
    shots.save(u"settings-dashboard-gear"_s);

    QTest::mouseClick(w.find<QToolButton>(u"settingsButton"_s), Qt::LeftButton);
    auto* page = qobject_cast<SettingsScreen*>(w.app->navigator()->topRoute());
    if (!page || !QTest::qWaitFor([page] { return page->loaded(); })) return 1;
    shots.save(u"settings-page"_s);

    QTest::mouseClick(page->findChild<QPushButton*>(u"addTime0"_s), Qt::LeftButton);
    QTest::qWait(200);
    QTest::keyClicks(QApplication::focusWidget(), u"0800"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // already there: refused
    shots.save(u"settings-time-picker"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::qWait(200);

    auto* seconds = page->findChild<QLineEdit*>(u"clipboardSecondsField"_s);
    seconds->setText(u"0"_s);
    auto* minutes = page->findChild<QLineEdit*>(u"idleMinutesField"_s);
    minutes->setText(u"soon"_s);
    QTest::mouseClick(page->findChild<QPushButton*>(u"saveDelaysButton"_s), Qt::LeftButton);
    auto* scroll = page->findChild<QScrollArea*>(u"settingsScroll"_s);
    scroll->ensureWidgetVisible(page->findChild<QWidget*>(u"notificationsCard"_s));
    shots.save(u"settings-delays-refused"_s);

    minutes->setText(u"10"_s);
    seconds->setText(u"45"_s);
    QTest::mouseClick(page->findChild<QPushButton*>(u"saveDelaysButton"_s), Qt::LeftButton);
    // Ten minutes without input.
    w.clock->advance(std::chrono::minutes(10));
    if (!QTest::qWaitFor([&] { return w.top<OtpVerificationScreenQr>(); })) return 1;
    QTest::qWait(300);
    shots.save(u"lock-idle-sign-in"_s);
    return 0;
}
