// Locking when away, as the user meets it: a signed-in dashboard on the root stack, the
// idle delay counted on the manual clock, the desktop's lock fired by hand, and the sign-in
// screen that takes the dashboard's place, against the scripted vault service.

#include "dashboard_world.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/settings_screen.h"
#include "scripted_desktop_lock.h"
#include "session_lock.h"
#include "ui/navigation_stack.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using dashboardtest::World;
using testsupport::ScriptedReply;

class TestSessionLock : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<World> world;
    std::shared_ptr<platform::ScriptedDesktopLock> desktop;
    std::unique_ptr<app::SessionLock> lock;

    void openDashboard()
    {
        QVERIFY(world->show());
        QVERIFY(world->dashboard());
        QVERIFY(world->server.waitForRequests(1)); // the profile
        World::settle(50);
        lock = std::make_unique<app::SessionLock>(world->stack.get());
        World::settle(20);
    }

    OtpVerificationScreenQr* signIn() const { return world->top<OtpVerificationScreenQr>(); }
    bool onDashboard() const { return world->top<DashboardApp>() != nullptr; }

    // Everything that a lock must leave behind, with the reason on the sign-in screen.
    void verifyLocked(const QString& message, const QString& token)
    {
        QTRY_VERIFY(signIn());
        // The sign-in screen alone: nothing of the session is left to go back to.
        QCOMPARE(world->stack->routes().size(), 1);
        QVERIFY(world->dialogs().isEmpty());
        QCOMPARE(signIn()->notice(), message);
        auto* notice = signIn()->findChild<QLabel*>(u"signInNotice"_s);
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->text(), message);
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        auto* email = signIn()->findChild<QLabel*>(u"emailLine"_s);
        QVERIFY(email);
        QVERIFY(email->text().contains(u"ann@example.com"_s));
        // The session ends as at logout: the token goes here and on the service.
        QTRY_VERIFY(!world->prefs->contains(u"token"_s));
        QTRY_COMPARE(world->requestsTo("/api/logout").size(), 1);
        QCOMPARE(world->requestsTo("/api/logout").first().header("Authorization"),
                 std::optional<QByteArray>("Token " + token.toUtf8()));
        // What identifies the account and the settings stay.
        QCOMPARE(world->prefs->stored(u"account_key"_s), QVariant(u"acct-1"_s));
        QCOMPARE(world->prefs->stored(u"email"_s), QVariant(u"ann@example.com"_s));
        QVERIFY(!world->logMentions(token));
        QVERIFY(world->logMentions(u"Session locked: "_s + message));
    }

    void typeCode(const QString& digits)
    {
        for (const QChar c : digits)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }

private slots:
    void init()
    {
        world = std::make_unique<World>();
        desktop = std::make_shared<platform::ScriptedDesktopLock>();
        platform::services().provide<platform::DesktopLock>(desktop);
        world->server.on("/api/logout", ScriptedReply::json(200, R"({"success":true})"));
    }
    void cleanup()
    {
        lock.reset();
        world.reset();
        desktop.reset();
    }

    // Idle for the whole delay, or the desktop locking, locks; also over an open dialog,
    // which goes without giving its answer.
    void locks_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("setting"); // empty: nothing stored
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("dialogOpen");
        QTest::addColumn<QString>("message");
        const QString ten = u"Locked after 10 minutes without use"_s;
        const QString desktopText = u"Locked with the desktop"_s;
        QTest::newRow("idle, the default 10 minutes") << "idle"
                                                      << "" << 600 << false << ten;
        QTest::newRow("idle, 3 minutes")
            << "idle"
            << "3" << 180 << false << u"Locked after 3 minutes without use"_s;
        QTest::newRow("idle, 1 minute")
            << "idle"
            << " 1 " << 60 << false << u"Locked after 1 minute without use"_s;
        QTest::newRow("idle, a setting that is no number keeps 10") << "idle"
                                                                    << "ten" << 600 << false << ten;
        QTest::newRow("idle, a negative setting keeps 10") << "idle"
                                                           << "-5" << 600 << false << ten;
        QTest::newRow("idle, over the time picker") << "idle"
                                                    << "" << 600 << true << ten;
        QTest::newRow("desktop") << "desktop"
                                 << "" << 0 << false << desktopText;
        QTest::newRow("desktop, idle lock off, over the time picker")
            << "desktop"
            << "0" << 0 << true << desktopText;
    }
    void locks()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, setting);
        QFETCH(int, idleSeconds);
        QFETCH(bool, dialogOpen);
        QFETCH(QString, message);
        if (!setting.isEmpty()) world->prefs->put(u"idle_lock_minutes"_s, setting);
        openDashboard();

        if (dialogOpen) {
            // A sheet in the middle of an edit: the settings page with its time picker open.
            auto* gear = world->find<QToolButton>(u"settingsButton"_s);
            QVERIFY(gear);
            QTest::mouseClick(gear, Qt::LeftButton);
            auto* settings = qobject_cast<SettingsScreen*>(world->app->navigator()->topRoute());
            QVERIFY(settings);
            QTRY_VERIFY(settings->loaded());
            QTest::mouseClick(settings->findChild<QPushButton*>(u"addTime0"_s), Qt::LeftButton);
            QTRY_VERIFY(world->app->navigator()->isDialog(world->app->navigator()->topRoute()));
        }

        if (trigger == u"idle") {
            world->clock->advance(std::chrono::seconds(idleSeconds - 1));
            QVERIFY(onDashboard());
            QVERIFY(world->prefs->contains(u"token"_s));
            world->clock->advance(1s);
        } else {
            desktop->fire();
        }
        verifyLocked(message, dashboardtest::token);
        // The picker closed without an answer: nothing was written for it.
        QVERIFY(!world->prefs->contains(u"api_data"_s));
        World::settle(50);
        QVERIFY(!world->app); // the dashboard's root is gone, not only hidden
    }

    void staysOpen_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("inputAfter"); // seconds; -1: no input
        QTest::addColumn<int>("idleSeconds");
        QTest::newRow("turned off (0)") << "0" << -1 << 3 * 3600;
        QTest::newRow("one second before the delay") << "" << -1 << 599;
        QTest::newRow("input restarts the wait") << "" << 540 << 1080;
        QTest::newRow("input restarts a short wait") << "2" << 100 << 200;
    }
    void staysOpen()
    {
        QFETCH(QString, setting);
        QFETCH(int, inputAfter);
        QFETCH(int, idleSeconds);
        if (!setting.isEmpty()) world->prefs->put(u"idle_lock_minutes"_s, setting);
        openDashboard();
        if (inputAfter >= 0) {
            world->clock->advance(std::chrono::seconds(inputAfter));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift);
            world->clock->advance(std::chrono::seconds(idleSeconds - inputAfter));
        } else {
            world->clock->advance(std::chrono::seconds(idleSeconds));
        }
        World::settle(50);
        QVERIFY(onDashboard());
        QCOMPARE(world->prefs->stored(u"token"_s), QVariant(dashboardtest::token));
        QVERIFY(world->requestsTo("/api/logout").isEmpty());
        if (inputAfter >= 0) {
            // The wait after the input runs out in its turn.
            world->clock->advance(std::chrono::seconds(inputAfter));
            QTRY_VERIFY(signIn());
        }
    }

    // Without a session there is nothing to lock: the sign-in screen stays as it is.
    void noSessionNoLock()
    {
        world->prefs->put(u"idle_lock_minutes"_s, u"1"_s);
        auto* screen = new OtpVerificationScreenQr(u"acct-1"_s, u"GUID-1"_s, u"ann@example.com"_s);
        QVERIFY(world->TestWorld::show(screen));
        lock = std::make_unique<app::SessionLock>(world->stack.get());
        desktop->fire();
        world->clock->advance(10min);
        World::settle(50);
        QCOMPARE(world->top<OtpVerificationScreenQr>(), screen);
        QCOMPARE(screen->notice(), QString());
        QVERIFY(world->requestsTo("/api/logout").isEmpty());
    }

    // Signing in again opens a fresh dashboard, which is watched like the first.
    void signingInAgainReturnsToTheDashboard()
    {
        openDashboard();
        world->clock->advance(10min);
        verifyLocked(u"Locked after 10 minutes without use"_s, dashboardtest::token);
        world->server.on(
            "/api/validate-otp-code",
            ScriptedReply::json(200, R"({"success":"1","data":{"token":"tok-NEW-2"}})"));
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->objectName() == u"digit0"_s);
        typeCode(u"123456"_s);
        QTRY_VERIFY(onDashboard());
        const auto sent = world->requestsTo("/api/validate-otp-code");
        QCOMPARE(sent.size(), 1);
        // The same account and device as the first sign-in: the start screen's hand-over.
        QCOMPARE(sent.first().body, "account_key=acct-1&device_id=GUID-1&otp_code=123456");
        QCOMPARE(world->prefs->stored(u"token"_s), QVariant(u"tok-NEW-2"_s));
        QCOMPARE(world->stack->routes().size(), 1);

        world->clock->advance(10min);
        QTRY_VERIFY(signIn());
        QTRY_COMPARE(world->requestsTo("/api/logout").size(), 2);
        QCOMPARE(world->requestsTo("/api/logout").last().header("Authorization"),
                 std::optional<QByteArray>("Token tok-NEW-2"));
        QTRY_VERIFY(!world->prefs->contains(u"token"_s));
    }

    // A delay saved on the settings page is in force at once, without a restart.
    void delaySavedOnTheSettingsPageAppliesAtOnce()
    {
        openDashboard();
        QTest::mouseClick(world->find<QToolButton>(u"settingsButton"_s), Qt::LeftButton);
        auto* settings = qobject_cast<SettingsScreen*>(world->app->navigator()->topRoute());
        QVERIFY(settings);
        QTRY_VERIFY(settings->loaded());
        auto* field = settings->findChild<QLineEdit*>(u"idleMinutesField"_s);
        QCOMPARE(field->text(), u"10"_s);
        field->selectAll();
        QTest::keyClicks(field, u"2"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(world->prefs->stored(u"idle_lock_minutes"_s), QVariant(u"2"_s));
        World::settle(50); // the lock reads the announced change
        world->clock->advance(119s);
        QVERIFY(onDashboard());
        world->clock->advance(1s);
        verifyLocked(u"Locked after 2 minutes without use"_s, dashboardtest::token);
    }
};

QTEST_MAIN(TestSessionLock)
#include "test_session_lock.moc"
