// The start screen as the user meets it: routing, the version block, the device, the
// connectivity dialog and the set-up form.

#include "core/service_url.h"
#include "screens/dashboard_screen.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/start_screen.h"
#include "screens/widgets/digit_box.h"
#include "test_world.h"
#include "ui/accessibility.h"
#include "ui/internet_con.h"
#include "version.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <optional>

using namespace Qt::StringLiterals;
using World = testsupport::TestWorld;
using testsupport::ScriptedReply;

// Runs a real StartScreen against fake preferences, device, network and server, and follows it to
// the sign-in screen, the dashboard, a blocking dialog or the set-up form. init() stores an
// account key and an e-mail, so the screen normally routes on by itself; tests of the first run
// replace the preferences before open(). The version check and the connectivity check run beside
// the routing, so their answers are set before the screen opens, and delays decide which comes
// first. The outcome is read from the route stack, the open dialogs, the preferences and the
// requests the server recorded.
class TestStartScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<World> world;

    // The pointer is raw and may dangle once the stack has been replaced. After that, only compare
    // it, or hold it in a QPointer as some tests do.
    StartScreen* open()
    {
        auto* screen = new StartScreen();
        if (!world->show(screen)) return nullptr;
        return screen;
    }
    // The dialog's panel, whose size is what the user sees.
    static QWidget* panelOf(QWidget* content)
    {
        QWidget* w = content;
        // Starts with the content itself and climbs through its parents. Without a panel among
        // them the result is null.
        while (w && w->objectName() != u"uiDialogPanel"_s)
            w = w->parentWidget();
        return w;
    }
    static QPushButton* buttonNamed(QWidget* root, const QString& text)
    {
        // Compares the raw button text, so a label with "&" in it has to be passed with its marks.
        // Gives the first match, or null.
        for (auto* button : root->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    // The sign-in screen must be on top already, and the sixth digit sends the request. A failed
    // QVERIFY in here returns only from this helper, so the calling test continues with the
    // failure recorded.
    void typeSixDigits(const QString& digits)
    {
        auto* screen = world->top<OtpVerificationScreenQr>();
        QVERIFY(screen);
        auto* first = screen->findChild<DigitBox*>(u"digit0"_s);
        QTest::mouseClick(first, Qt::LeftButton);
        for (const QChar c : digits)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }

private slots:
    void init()
    {
        world = std::make_unique<World>();
        // With a key stored the screen goes on to the sign-in; without one it stops at the set-up
        // form.
        world->prefs->put(settings::accountKey.name(), u"acct 1"_s);
        world->prefs->put(settings::email.name(), u"user@example.com"_s);
    }
    void cleanup() { world.reset(); }

    void routes_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("dashboard");
        QTest::newRow("no token") << std::optional<QString>() << false;
        // An empty stored token must count as no session and lead to the sign-in, not to the
        // dashboard.
        QTest::newRow("empty token") << std::optional<QString>(u""_s) << false;
        QTest::newRow("stored token") << std::optional<QString>(u"tok-9"_s) << true;
    }
    void routes()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, dashboard);
        if (token) world->prefs->put(settings::token.name(), *token);
        StartScreen* start = open();
        QVERIFY(start);

        // Without any user action the screen routes on, staying beneath what it opened.
        QTRY_COMPARE(world->stack->routes().size(), 2);
        QCOMPARE(world->stack->routes().first(), start);
        QCOMPARE(bool(world->top<DashboardApp>()), dashboard);
        QCOMPARE(bool(world->top<OtpVerificationScreenQr>()), !dashboard);
        QCOMPARE(start->deviceData(), (QMap<QString, QString>{{u"deviceId"_s, u"GUID-1"_s}}));
        // The first line is logged while the device data is still empty; the identifier shows up
        // in a later one. value(0) gives an empty text when nothing was logged, so that case fails
        // the comparison instead of reading past the end.
        QCOMPARE(world->lines.value(0), u"DeviceId: {}"_s);
        QVERIFY(world->lines.contains(u"Device ID: GUID-1"_s));
        QVERIFY(!world->logMentions(u"tok-9"_s));
    }

    void signInScreenGetsAccountKeyDeviceAndEmail()
    {
        QVERIFY(open());
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        auto* email = world->top<OtpVerificationScreenQr>()->findChild<QLabel*>(u"emailLine"_s);
        QVERIFY(email);
        QCOMPARE(email->text(), u"Email: user@example.com"_s);

        // May be scripted after open(), because the sign-in request goes out only with the sixth
        // digit.
        world->server.on("/api/validate-otp-code", ScriptedReply::json(401, R"({"message":"no"})"));
        typeSixDigits(u"246810"_s);
        QTRY_COMPARE(world->requestsTo("/api/validate-otp-code").size(), 1);
        // Key and device reach the request from the preferences and the device reading, through
        // the start screen and then the sign-in screen. The blank in "acct 1" is sent as "+".
        QCOMPARE(world->requestsTo("/api/validate-otp-code").first().body,
                 "account_key=acct+1&device_id=GUID-1&otp_code=246810");
    }

    void versionCheckSendsTheVersion()
    {
        QVERIFY(open());
        // Has to wait, since the check goes out only after the first frame is painted.
        QTRY_COMPARE(world->requestsTo("/api/check-version").size(), 1);
        const auto request = world->requestsTo("/api/check-version").first();
        QCOMPARE(request.method, "POST");
        // The project's version, as the build writes it into version.h.
        QCOMPARE(request.body, QByteArray("version=") + app::version);
        QCOMPARE(request.header("content-type").value_or(""), "application/x-www-form-urlencoded");
    }

    void versionBlockStaysAboveTheSignInScreen_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("message") << QByteArray(
                                        R"({"success":"0","message":"Please update to 2.0"})")
                                 << u"Please update to 2.0"_s;
        QTest::newRow("no message")
            << QByteArray(R"({"success":"0"})")
            << u"This version of the application can no longer be used. Please install the latest version."_s;
        // An empty message is treated like a missing one; otherwise the person would face a block
        // without any words.
        QTest::newRow("empty message")
            << QByteArray(R"({"success":"0","message":""})")
            << u"This version of the application can no longer be used. Please install the latest version."_s;
    }
    void versionBlockStaysAboveTheSignInScreen()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        // The block arrives after the routing has already opened the sign-in screen.
        ScriptedReply late = ScriptedReply::json(200, body);
        late.delayMs = 300;
        world->server.on("/api/check-version", late);
        QVERIFY(open());
        // Waits for the finished routing first, so the block is certain to arrive above an open
        // sign-in screen and not before it.
        QTRY_VERIFY(world->stack->routes().size() == 2 && world->top<OtpVerificationScreenQr>());
        auto* signIn = world->top<OtpVerificationScreenQr>();

        QTRY_COMPARE(world->dialogs().size(), 1);
        QWidget* block = world->dialogs().first();
        QCOMPARE(world->stack->topRoute(), block);
        QCOMPARE(testsupport::blockingMessage(block), shown);
        auto* label = block->findChild<QLabel*>(u"blockingMessage"_s);
        QCOMPARE(label->font().pixelSize(), 25);
        QCOMPARE(label->font().weight(), QFont::Medium);
        // With no button in it, the dialog offers the person nothing to close it with.
        QVERIFY(block->findChildren<QPushButton*>().isEmpty());
        QWidget* panel = panelOf(block);
        QVERIFY(panel);
        // 1354 * 0.3 is 406.2 and rounds to 406; 740 * 0.3 gives 222.
        QCOMPARE(panel->size(), QSize(qRound(1354 * 0.3), qRound(740 * 0.3)));

        // Neither a click outside nor Escape takes it away, and a later page goes beneath.
        QTest::mouseClick(world->stack.get(), Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Pushed while the block is open, this page must be slotted in below it. The checks after
        // it need both the block on top and the sign-in screen still in the stack.
        world->stack->push(new QWidget());
        world->settle();
        QCOMPARE(world->stack->topRoute(), block);
        QVERIFY(world->stack->contains(signIn));
    }

    void versionBlockStaysAboveTheDashboard()
    {
        world->prefs->put(settings::token.name(), u"tok-5"_s);
        ScriptedReply late = ScriptedReply::json(200, R"({"success":"0","message":"Update"})");
        late.delayMs = 300;
        world->server.on("/api/check-version", late);
        QVERIFY(open());
        QTRY_VERIFY(world->top<DashboardApp>());
        auto* dashboard = world->top<DashboardApp>();
        QTRY_COMPARE(world->dialogs().size(), 1);
        QCOMPARE(world->stack->topRoute(), world->dialogs().first());
        // A page that the dashboard opens on its own stack stays beneath it too.
        dashboard->navigator()->push(new QWidget());
        world->settle();
        QCOMPARE(world->stack->topRoute(), world->dialogs().first());
        QCOMPARE(testsupport::blockingMessage(world->dialogs().first()), u"Update"_s);
    }

    // A refusal of this version that comes within the check's limit blocks whichever way the
    // person went meanwhile, and a session opened before or after it is ended as at logout. A
    // late answer, a "success" that is the number 0 or another status blocks and ends nothing.
    void versionRefusalHoldsOnEveryRoute_data()
    {
        // `route` names how far the person has got when the answer comes, `answerAfterMs` is the
        // delay of the version reply, and `blocks` says whether the dialog must appear.
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<bool>("blocks");
        const QByteArray refused(R"({"success":"0","message":"Update now"})");
        const QByteArray zero(R"({"success":0,"message":"Update now"})");
        QTest::newRow("set-up form") << u"setup"_s << 200 << refused << 300 << true;
        QTest::newRow("sign-in screen") << u"sign-in"_s << 200 << refused << 300 << true;
        QTest::newRow("during a sign-in") << u"during"_s << 200 << refused << 600 << true;
        // 1500 ms leave time to type the passcode and reach the dashboard before the refusal
        // arrives. The test checks further down that this really happened.
        QTest::newRow("after a sign-in") << u"after"_s << 200 << refused << 1500 << true;
        QTest::newRow("stored session") << u"stored"_s << 200 << refused << 300 << true;
        // The same refusal as in the rows above; only its delay of 5600 ms, beyond the limit,
        // keeps it from blocking.
        QTest::newRow("after the limit") << u"after"_s << 200 << refused << 5600 << false;
        // Only the type differs from a refusal: the number 0 instead of the text "0".
        QTest::newRow("success the number 0") << u"after"_s << 200 << zero << 1500 << false;
        QTest::newRow("status 500") << u"after"_s << 500 << refused << 1500 << false;
    }
    void versionRefusalHoldsOnEveryRoute()
    {
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, answerAfterMs);
        QFETCH(bool, blocks);
        const QString tokenKey = settings::token.name();
        // waitFor() runs the coroutine to its end, so the key is gone before the start screen
        // looks for it.
        if (route == u"setup") QCoro::waitFor(world->prefs->clear(settings::accountKey));
        if (route == u"stored") world->prefs->put(tokenKey, u"tok-5"_s);
        ScriptedReply version = ScriptedReply::json(status, body);
        version.delayMs = answerAfterMs;
        world->server.on("/api/check-version", version);
        // During a sign-in, the refusal comes while the passcode is still being checked.
        ScriptedReply signedIn =
            ScriptedReply::json(200, R"({"success":"1","data":{"token":"tok-9"}})");
        // In the "during" route the refusal comes after 600 ms and the sign-in answer 1500 ms
        // after its request. The block is therefore open when the sign-in succeeds, and that new
        // session has to be ended too.
        signedIn.delayMs = route == u"during" ? 1500 : 0;
        world->server.on("/api/validate-otp-code", signedIn);

        // Started before the screen opens, so it reads at least as much time as has passed since
        // the version request went out.
        QElapsedTimer clock;
        clock.start();
        StartScreen* start = open();
        QVERIFY(start);
        if (route == u"setup") {
            QTRY_VERIFY(start->showsSetupForm());
        } else if (route == u"stored") {
            QTRY_VERIFY(world->top<DashboardApp>());
        } else {
            QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        }
        if (route == u"during" || route == u"after") {
            typeSixDigits(u"123456"_s);
            QTRY_COMPARE(world->requestsTo("/api/validate-otp-code").size(), 1);
        }
        if (route == u"after") {
            // The dashboard has replaced the start screen before the answer comes.
            QTRY_VERIFY(world->top<DashboardApp>());
            // Guards the row itself: on a slow machine the answer might already be there, and the
            // row would no longer test a refusal after sign-in.
            QVERIFY(clock.elapsed() < answerAfterMs);
            QVERIFY(!world->stack->contains(start));
        }

        if (blocks) {
            QTRY_COMPARE_WITH_TIMEOUT(world->dialogs().size(), 1, 5000);
            QWidget* block = world->dialogs().first();
            QCOMPARE(testsupport::blockingMessage(block), u"Update now"_s);
            QVERIFY(block->findChildren<QPushButton*>().isEmpty());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // Waits until 1800 ms after the start, past the delayed sign-in answer. With 650 ms
            // gone it settles for another 1150, and qMax keeps the value from going below zero.
            World::settle(qMax(0, 1800 - int(clock.elapsed()))); // a sign-in under way ends
            QCOMPARE(world->stack->topRoute(), block);
        } else {
            QTRY_COMPARE(world->requestsTo("/api/check-version").size(), 1);
            // Goes 400 ms beyond the answer's delay, so a dialog caused by it would be open by
            // now. With 900 ms gone, the 5600 ms row waits another 5100.
            World::settle(qMax(0, answerAfterMs + 400 - int(clock.elapsed())));
            QVERIFY(world->dialogs().isEmpty());
        }

        // What became of a session opened before or after the answer.
        if (route == u"during" || route == u"after" || route == u"stored") {
            if (blocks) {
                // Ending the session takes both steps: the stored token is removed and the service
                // is told once through the logout request.
                QTRY_VERIFY(!world->prefs->contains(tokenKey));
                QTRY_COMPARE(world->requestsTo("/api/logout").size(), 1);
            } else {
                // The rows that do not block all use the "after" route, so the token here is the
                // one that sign-in stored, and it must be untouched.
                QCOMPARE(world->prefs->stored(tokenKey), QVariant(u"tok-9"_s));
                QVERIFY(world->requestsTo("/api/logout").isEmpty());
            }
        }
        QVERIFY(!world->logMentions(u"tok-9"_s) && !world->logMentions(u"tok-5"_s));
    }

    void versionReplyThatBlocksNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Each row lacks one part of a refusal: the text "0" is a number, the status is not 200,
        // the text is "1", or the body is not JSON.
        QTest::newRow("number 0") << 200 << QByteArray(R"({"success":0,"message":"old"})");
        QTest::newRow("status 500") << 500 << QByteArray(R"({"success":"0","message":"old"})");
        QTest::newRow("text 1") << 200 << QByteArray(R"({"success":"1","message":"fine"})");
        QTest::newRow("not json") << 200 << QByteArray("<html>");
    }
    void versionReplyThatBlocksNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        world->server.on("/api/check-version", ScriptedReply::json(status, body));
        QVERIFY(open());
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        QTRY_COMPARE(world->requestsTo("/api/check-version").size(), 1);
        world->settle(400); // the reply is out at once; nothing may follow it
        QVERIFY(world->dialogs().isEmpty());
        QVERIFY(world->top<OtpVerificationScreenQr>());
    }

    void platformFailureOfTheDeviceLeavesSignInWithoutDevice()
    {
        // This failure gives no identifier but lets the routing go on. The sign-in screen opens as
        // usual and the error appears only when a passcode is entered.
        world->device->reading = {platform::DeviceReading::Status::PlatformFailure, {}, u"no"_s};
        StartScreen* start = open();
        QVERIFY(start);
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        // The error is kept in the same map as the device data, under a key that includes the
        // colon.
        QCOMPARE(start->deviceData(),
                 (QMap<QString, QString>{{u"Error:"_s, u"Failed to get platform version."_s}}));
        QVERIFY(world->lines.contains(u"Device ID: null"_s));

        typeSixDigits(u"123456"_s);
        QTRY_VERIFY(world->snackText().startsWith(u"Error: "_s));
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        world->settle();
        // Without a device the sign-in stops before anything is sent. The settle() before this
        // would let a stray request arrive and be seen.
        QVERIFY(world->requestsTo("/api/validate-otp-code").isEmpty());
    }

    void otherDeviceFailureStopsTheRouting()
    {
        // Unlike a platform failure, this one ends the routing: the progress text stays and the
        // start screen remains the only route.
        world->device->reading = {platform::DeviceReading::Status::OtherFailure, {}, u"broken"_s};
        StartScreen* start = open();
        QVERIFY(start);
        auto* text = start->findChild<QLabel*>(u"startProgressText"_s);
        QTRY_VERIFY(text->isVisible());
        world->settle();
        // Read after settle(), so a sign-in screen opened late would show up here as a second
        // route.
        QCOMPARE(world->stack->routes(), QList<QWidget*>{start});
        QVERIFY(start->deviceData().isEmpty());
    }

    void connectivityDialog()
    {
        // One answer for each check: the one on opening fails, the first Retry fails, the second
        // Retry succeeds.
        world->network->answers = {false, false, true};
        StartScreen* start = open();
        QVERIFY(start);
        QTRY_COMPARE(world->dialogs().size(), 1);
        QPointer<QWidget> first = world->dialogs().first();
        QCOMPARE(testsupport::blockingMessage(first), u"Internet not Connected"_s);
        auto* label = first->findChild<QLabel*>(u"blockingMessage"_s);
        QCOMPARE(label->font().pixelSize(), 25);
        QCOMPARE(label->font().weight(), QFont::Medium);
        QCOMPARE(panelOf(first)->size(), QSize(qRound(1354 * 0.3), qRound(740 * 0.3)));
        QCOMPARE(world->network->asked, 1);
        QVERIFY(buttonNamed(first, u"Change set-up"_s));

        // A click outside does nothing.
        QTest::mouseClick(world->stack.get(), Qt::LeftButton, {}, QPoint(10, 10));
        world->settle();
        QVERIFY(first);
        // The list must hold the very same dialog; one closed and opened again by the click would
        // be a different widget.
        QCOMPARE(world->dialogs(), QList<QWidget*>{first});

        // Still no connection: the dialog closes and comes back.
        QTest::mouseClick(buttonNamed(first, u"Retry"_s), Qt::LeftButton);
        QTRY_VERIFY(!first);
        QCOMPARE(world->network->asked, 2);
        // Read without waiting: by the time the old dialog is destroyed, its successor must be
        // open already, because the check has failed again.
        QCOMPARE(world->dialogs().size(), 1);
        QPointer<QWidget> second = world->dialogs().first();

        // Connection back: gone for good.
        QTest::mouseClick(buttonNamed(second, u"Retry"_s), Qt::LeftButton);
        QTRY_VERIFY(!second);
        world->settle();
        QCOMPARE(world->network->asked, 3);
        QVERIFY(world->dialogs().isEmpty());
    }

    // The way out of a set-up that points nowhere: the form, filled with what is stored.
    void setupFormReachedFromTheDialogAndTheSignInScreen_data()
    {
        QTest::addColumn<bool>("fromDialog");
        QTest::newRow("Change set-up in the dialog") << true;
        QTest::newRow("Use another account") << false;
    }
    void setupFormReachedFromTheDialogAndTheSignInScreen()
    {
        QFETCH(bool, fromDialog);
        // The dialog route needs a failed check, {false}, to get its dialog. The other gets
        // {true}, so that no dialog covers the button on the sign-in screen.
        world->network->answers = {!fromDialog};
        // The old start screen is replaced during the test. A QPointer becomes null then, so
        // comparing the new form with it cannot be misled by an address used again.
        QPointer<StartScreen> start = open();
        QVERIFY(start);
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        if (fromDialog) {
            QTRY_COMPARE(world->dialogs().size(), 1);
            QTest::mouseClick(buttonNamed(world->dialogs().first(), u"Change set-up"_s),
                              Qt::LeftButton);
        } else {
            auto* other = world->top<OtpVerificationScreenQr>()->findChild<QPushButton*>(
                u"otherAccountButton"_s);
            QCOMPARE(other->text(), u"Use another account"_s);
            QTest::mouseClick(other, Qt::LeftButton);
        }
        QTRY_COMPARE(world->stack->routes().size(), 1);
        auto* form = world->top<StartScreen>();
        QVERIFY(form && form != start);
        // The account key is still stored, yet this start screen shows the form and must not route
        // on to the sign-in as it would on a normal start.
        QTRY_VERIFY(form->showsSetupForm());
        world->settle();
        QCOMPARE(world->stack->routes().size(), 1); // no sign-in pushed over the form
        auto* keyField = form->findChild<QLineEdit*>(u"accountKeyField"_s);
        QCOMPARE(keyField->text(), u"acct 1"_s);
        QCOMPARE(form->findChild<QLineEdit*>(u"emailField"_s)->text(), u"user@example.com"_s);
        QCOMPARE(form->findChild<QLineEdit*>(u"serviceUrlField"_s)->text(),
                 vault::currentServiceUrl().url);
        QCOMPARE(QApplication::focusWidget(), keyField);

        // A corrected key is stored and signed in with.
        world->network->answers = {true};
        keyField->selectAll();
        // The text is selected first, so typing replaces "acct 1" and does not add to it.
        QTest::keyClicks(keyField, u"acct 2"_s);
        QTest::keyClick(keyField, Qt::Key_Return);
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        QCOMPARE(world->prefs->stored(settings::accountKey.name()).toString(), u"acct 2"_s);
    }

    // First run: nothing stored and nothing answering at the default address. The form is
    // usable; the address the user saves is the one checked, and nothing typed is lost.
    void firstRunWithoutAServiceReachesSignIn()
    {
        world->prefs = std::make_shared<platform::MemoryPreferences>();
        // Both steps are needed, and before open(): the screen gets its store from the services,
        // while the checks in this test read the world's pointer.
        platform::services().provide<platform::PreferencesStore>(world->prefs);
        vault::setCurrentServiceUrl(u"http://127.0.0.2:1"_s);
        world->network->answers = {false};
        StartScreen* start = open();
        QVERIFY(start);
        QTRY_VERIFY(start->showsSetupForm());
        world->settle();
        QVERIFY(world->dialogs().isEmpty());
        // While the form waits for an address no check is made, so the failing answer is still
        // unused and serves the first attempt to save.
        QCOMPARE(world->network->asked, 0);

        auto* keyField = start->findChild<QLineEdit*>(u"accountKeyField"_s);
        auto* urlField = start->findChild<QLineEdit*>(u"serviceUrlField"_s);
        QTest::keyClicks(keyField, u"key-7"_s);
        urlField->selectAll();
        QTest::keyClicks(urlField, u"http://127.0.0.3:1"_s);
        QTest::keyClick(urlField, Qt::Key_Return);
        auto* urlError = start->findChild<QLabel*>(u"serviceUrlFieldError"_s);
        QTRY_VERIFY(urlError->isVisible());
        QVERIFY(urlError->text().startsWith(u"The service does not answer"_s));
        // Exactly one check was made, for the address just entered.
        QCOMPARE(world->network->asked, 1);
        QCOMPARE(keyField->text(), u"key-7"_s);
        QCOMPARE(urlField->text(), u"http://127.0.0.3:1"_s);
        QCOMPARE(QApplication::focusWidget(), urlField);
        // The address is checked before anything is written, so a failed attempt stores no account
        // key either.
        QVERIFY(!world->prefs->contains(settings::accountKey.name()));
        QVERIFY(world->dialogs().isEmpty());

        // The right address: stored, and the version check goes there in this run.
        world->network->answers = {true};
        // Taken before the save, because only the increase counts: the corrected address has to
        // bring exactly one further version check to this server.
        const int versionChecks = world->requestsTo("/api/check-version").size();
        urlField->selectAll();
        QTest::keyClicks(urlField, world->server.baseUrl());
        QTest::mouseClick(start->findChild<QPushButton*>(u"setupSave"_s), Qt::LeftButton);
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        QVERIFY(!urlError->isVisible());
        QCOMPARE(world->prefs->stored(settings::serviceUrl.name()).toString(),
                 world->server.baseUrl());
        QTRY_COMPARE(world->requestsTo("/api/check-version").size(), versionChecks + 1);
    }

    // The check asks the network only once the window has painted its first frame, so its
    // dialog comes over the sign-in screen that the routing opened meanwhile.
    void connectivityDialogComesOverTheSignInScreen()
    {
        world->network->answers = {false};
        StartScreen* start = open();
        QVERIFY(start);
        // Start screen, sign-in screen and dialog, from the bottom up.
        QTRY_COMPARE(world->stack->routes().size(), 3);
        const auto routes = world->stack->routes();
        QCOMPARE(routes[0], start);
        QVERIFY(qobject_cast<OtpVerificationScreenQr*>(routes[1]));
        QCOMPARE(testsupport::blockingMessage(routes[2]), u"Internet not Connected"_s);
        QCOMPARE(world->network->asked, 1);

        // Replacing the stack, as a sign-in does, takes the dialog away with everything else.
        QPointer<QWidget> dialog = routes[2];
        // Has to change before the new start screen opens, or its own check would bring up another
        // dialog.
        world->network->answers = {true};
        world->stack->pushAndRemoveAll(new StartScreen());
        QTRY_VERIFY(!dialog);
        // The new start screen routes on again, so the stack settles at two routes, this time
        // without a dialog.
        QTRY_COMPARE(world->stack->routes().size(), 2);
        QVERIFY(world->dialogs().isEmpty());
    }

    // Nothing is asked of the network before the window's first frame is painted.
    void noCheckBeforeTheFirstFrame()
    {
        world->network->answers = {true};
        // What had been asked when the first paint arrived.
        class FirstPaint : public QObject
        {
        public:
            explicit FirstPaint(World& world) : m_world(world) {}
            // Empty until the first paint. That also lets the filter tell that paint from later
            // ones, which must not overwrite the counts.
            std::optional<int> probesAsked;
            // -1 means nothing was recorded; zero would look like a real count.
            qsizetype versionChecks = -1;

        protected:
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && !probesAsked) {
                    probesAsked = m_world.network->asked;
                    versionChecks = m_world.requestsTo("/api/check-version").size();
                }
                // Returning false passes the event on. True would swallow the paint, and the
                // checks that wait for it might not start.
                return false;
            }

        private:
            World& m_world;
        } firstPaint(*world);
        // Has to be in place before open(), or the first frame could be painted unseen.
        qApp->installEventFilter(&firstPaint);
        QVERIFY(open());
        QTRY_VERIFY(firstPaint.probesAsked);
        qApp->removeEventFilter(&firstPaint);
        QCOMPARE(*firstPaint.probesAsked, 0);
        QCOMPARE(firstPaint.versionChecks, 0);
        // And everything is asked right after it.
        QTRY_COMPARE(world->network->asked, 1);
        QTRY_COMPARE(world->requestsTo("/api/check-version").size(), 1);
        QVERIFY(world->dialogs().isEmpty());
    }

    void setupFormRefuses_data()
    {
        QTest::addColumn<QString>("accountKey");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("errorField");
        QTest::addColumn<QString>("error");
        QTest::newRow("no account key")
            << u"   "_s << u""_s << u"https://vault.example.com"_s << u"accountKeyFieldError"_s
            << u"Please enter the account key."_s;
        QTest::newRow("bad e-mail")
            << u"k1"_s << u"not-an-address"_s << u"https://vault.example.com"_s
            << u"emailFieldError"_s << u"Please enter a valid e-mail address."_s;
        // The expected text comes from the address check itself, so the row stays right when the
        // wording changes. Plain http is refused for this host, though the tests use it with
        // loopback addresses.
        QTest::newRow("plain http elsewhere")
            << u"k1"_s << u""_s << u"http://vault.example.com"_s << u"serviceUrlFieldError"_s
            << vault::checkServiceUrl(u"http://vault.example.com"_s).error;
        QTest::newRow("not a url")
            << u"k1"_s << u"a@b.io"_s << u"vault"_s << u"serviceUrlFieldError"_s
            << vault::checkServiceUrl(u"vault"_s).error;
    }
    void setupFormRefuses()
    {
        QFETCH(QString, accountKey);
        QFETCH(QString, email);
        QFETCH(QString, url);
        QFETCH(QString, errorField);
        QFETCH(QString, error);
        // If the address check accepted one of these addresses, its error would be empty. The row
        // would then compare with nothing, so it fails here instead.
        QVERIFY(!error.isEmpty());
        world->prefs = std::make_shared<platform::MemoryPreferences>();
        platform::services().provide<platform::PreferencesStore>(world->prefs);
        StartScreen* start = open();
        QVERIFY(start);
        QTRY_VERIFY(start->showsSetupForm());

        auto* url_ = start->findChild<QLineEdit*>(u"serviceUrlField"_s);
        QCOMPARE(url_->text(), vault::currentServiceUrl().url);
        QCOMPARE(QApplication::focusWidget(), start->findChild<QLineEdit*>(u"accountKeyField"_s));
        QTest::keyClicks(QApplication::focusWidget(), accountKey);
        // Tab is used on purpose between the fields, so the test also fixes their order: account
        // key, e-mail, address.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), email);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), url_);
        url_->selectAll();
        QTest::keyClicks(url_, url);
        QTest::mouseClick(start->findChild<QPushButton*>(u"setupSave"_s), Qt::LeftButton);
        // Gives a form that wrongly accepted the input time to route on or store something, which
        // the last checks would then find.
        world->settle(50);

        auto* shownError = start->findChild<QLabel*>(errorField);
        QVERIFY(shownError->isVisible());
        QCOMPARE(shownError->text(), error);
        QCOMPARE(world->stack->routes(), QList<QWidget*>{start});
        QVERIFY(!world->prefs->contains(settings::accountKey.name()));
        QVERIFY(!world->prefs->contains(settings::serviceUrl.name()));
    }

    void setupFormStoresAndSignsIn()
    {
        world->prefs = std::make_shared<platform::MemoryPreferences>();
        platform::services().provide<platform::PreferencesStore>(world->prefs);
        // Kept before the current address is replaced, since this is what the form has to bring
        // back.
        const QString url = world->server.baseUrl();
        // Another loopback address that nothing answers on, until the form changes it.
        vault::setCurrentServiceUrl(u"http://127.0.0.2:1"_s);
        StartScreen* start = open();
        QVERIFY(start);
        QTRY_VERIFY(start->showsSetupForm());
        QCOMPARE(testsupport::unnamed(start).join(u", "_s), QString());

        // The blanks around the key must be trimmed: "  key-7 " is stored and later sent as
        // "key-7".
        QTest::keyClicks(start->findChild<QLineEdit*>(u"accountKeyField"_s), u"  key-7 "_s);
        QTest::keyClicks(start->findChild<QLineEdit*>(u"emailField"_s), u"me@example.org"_s);
        auto* urlField = start->findChild<QLineEdit*>(u"serviceUrlField"_s);
        urlField->selectAll();
        // Typed with a slash at the end, but stored and used without it, so that paths can follow
        // the address directly.
        QTest::keyClicks(urlField, url + u"/"_s);
        QTest::keyClick(urlField, Qt::Key_Return);

        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        QCOMPARE(world->prefs->stored(settings::accountKey.name()).toString(), u"key-7"_s);
        QCOMPARE(world->prefs->stored(settings::email.name()).toString(), u"me@example.org"_s);
        QCOMPARE(world->prefs->stored(settings::serviceUrl.name()).toString(), url);
        // Saving has to change the address in use as well as the stored one, or this run would
        // still talk to the old address.
        QCOMPARE(vault::currentServiceUrl().url, url);
        auto* email = world->top<OtpVerificationScreenQr>()->findChild<QLabel*>(u"emailLine"_s);
        QVERIFY(email);
        QCOMPARE(email->text(), u"Email: me@example.org"_s);

        // The sign-in goes to the service just set up, with the key as stored.
        world->server.on("/api/validate-otp-code", ScriptedReply::json(401, "{}"));
        typeSixDigits(u"111222"_s);
        QTRY_COMPARE(world->requestsTo("/api/validate-otp-code").size(), 1);
        QCOMPARE(world->requestsTo("/api/validate-otp-code").first().body,
                 "account_key=key-7&device_id=GUID-1&otp_code=111222");
    }

    void setupFormReportsAFailedSave()
    {
        world->prefs = std::make_shared<platform::MemoryPreferences>();
        // Applies to the store created just above; set on the previous one, it would have no
        // effect on this test.
        world->prefs->failWrites(settings::accountKey.name());
        platform::services().provide<platform::PreferencesStore>(world->prefs);
        StartScreen* start = open();
        QVERIFY(start);
        QTRY_VERIFY(start->showsSetupForm());
        QTest::keyClicks(start->findChild<QLineEdit*>(u"accountKeyField"_s), u"k"_s);
        QTest::mouseClick(start->findChild<QPushButton*>(u"setupSave"_s), Qt::LeftButton);
        auto* error = start->findChild<QLabel*>(u"setupSaveError"_s);
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), u"The settings could not be saved. Please try again."_s);
        // A failed save keeps the person on the form. Routing on would open a sign-in for a key
        // that was never stored.
        QCOMPARE(world->stack->routes(), QList<QWidget*>{start});
    }
};

// Makes this file a test program of its own, with its own main() and QApplication.
QTEST_MAIN(TestStartScreen)
#include "test_start_screen.moc"
