// Pictures of the way in at the smallest window size: the first run with no service
// answering, the set-up form reached from the sign-in screen, and the sign-in screen after
// a refused passcode (focus back in the first box), and the version block that comes after a
// quick sign-in, over the dashboard. Run under a display (e.g. Xvfb):
// signin_screenshots <dir>.

#include "core/service_url.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/start_screen.h"
#include "screens/widgets/digit_box.h"
#include "screenshot.h"
#include "test_world.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using World = testsupport::TestWorld;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s;
    const testsupport::ScreenshotFolder shots{dir, u"signin-"_s};
    {
        // Nothing stored, nothing answering: the form, and the answer to an address that
        // does not answer.
        World w;
        w.network->answers = {false};
        vault::setCurrentServiceUrl(u"http://127.0.0.2:1"_s);
        auto* start = new StartScreen();
        if (!w.show(start)) return 1;
        if (!QTest::qWaitFor([&] { return start->showsSetupForm(); })) return 1;
        shots.save(u"first-run"_s);
        QTest::keyClicks(start->findChild<QLineEdit*>(u"accountKeyField"_s), u"key-7"_s);
        QTest::keyClick(start->findChild<QLineEdit*>(u"accountKeyField"_s), Qt::Key_Return);
        QTest::qWait(300);
        shots.save(u"first-run-unreachable"_s);
    }
    {
        // A stored account: the sign-in screen, then "Use another account".
        World w;
        w.prefs->put(settings::accountKey.name(), u"acct 1"_s);
        w.prefs->put(settings::email.name(), u"user@example.com"_s);
        w.server.on("/api/validate-otp-code",
                    testsupport::ScriptedReply::json(401, R"({"message":"Wrong passcode"})"));
        if (!w.show(new StartScreen())) return 1;
        if (!QTest::qWaitFor([&] { return w.top<OtpVerificationScreenQr>(); })) return 1;
        auto* signIn = w.top<OtpVerificationScreenQr>();
        for (const char c : {'1', '2', '3', '4', '5', '6'})
            QTest::keyClick(QApplication::focusWidget(), c);
        if (!QTest::qWaitFor([&] {
                return signIn->findChild<QWidget*>(u"verifySpinner"_s)->isHidden() &&
                       !w.snackText().isEmpty();
            }))
            return 1;
        shots.save(u"refused"_s);
        QTest::mouseClick(signIn->findChild<QPushButton*>(u"otherAccountButton"_s), Qt::LeftButton);
        if (!QTest::qWaitFor([&] {
                auto* form = w.top<StartScreen>();
                return form && form->showsSetupForm();
            }))
            return 1;
        shots.save(u"use-another-account"_s);
    }
    {
        // The service refuses this version, but its answer comes after the sign-in.
        World w;
        w.prefs->put(settings::accountKey.name(), u"acct 1"_s);
        testsupport::ScriptedReply refused = testsupport::ScriptedReply::json(
            200, R"({"success":"0","message":"Please update to the latest version."})");
        refused.delayMs = 1500;
        w.server.on("/api/check-version", refused);
        w.server.on("/api/validate-otp-code", testsupport::ScriptedReply::json(
                                                  200, R"({"success":"1","data":{"token":"t"}})"));
        if (!w.show(new StartScreen())) return 1;
        if (!QTest::qWaitFor([&] { return w.top<OtpVerificationScreenQr>(); })) return 1;
        for (const char c : {'1', '2', '3', '4', '5', '6'})
            QTest::keyClick(QApplication::focusWidget(), c);
        if (!QTest::qWaitFor([&] { return !w.dialogs().isEmpty(); }, 5000)) return 1;
        shots.save(u"version-block-after-sign-in"_s);
    }
    return 0;
}
