// The application's screens and dialogs, one stop at a time, for the accessibility walk
// (scripts/a11y_check.sh): the real screens against the scriptable loopback service. At each
// stop it prints "stop NAME", "dialog TITLE" when an in-window dialog must be announced, and
// "ready", then waits for a line on standard input while the walker looks, acting on the
// window over the accessibility bus.
//
// a11y_tour --fault unnamed|toggle|dialog shows instead one page that holds that fault, so
// that the walk can be shown to catch it.

#include "core/service_url.h"
#include "screens/dashboard_screen.h"
#include "screens/screen_factory.h"
#include "screens/start_screen.h"
#include "screens/widgets/reminder_tile.h"
#include "stepped_program.h"
#include "test_world.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;
using testsupport::TestWorld;
using namespace stepped;

namespace {

class Tour
{
public:
    // Shows the stop to the walker and waits until it has looked.
    bool stop(const QString& name, const QString& dialogTitle = {})
    {
        TestWorld::settle(400);
        std::printf("stop %s\n", qPrintable(name));
        if (!dialogTitle.isEmpty()) std::printf("dialog %s\n", qPrintable(dialogTitle));
        std::printf("ready\n");
        std::fflush(stdout);
        // The walker's every question over the bus is answered while this waits, which keeps
        // a walk of the whole tree quick.
        return m_lines.next(std::chrono::minutes(10)) || fail(u"no answer at "_s + name);
    }

    static bool fail(const QString& why)
    {
        std::printf("failed: %s\n", qPrintable(why));
        std::fflush(stdout);
        return false;
    }

    static bool waitFor(const std::function<bool()>& condition, const QString& what)
    {
        return QTest::qWaitFor(condition, 10000) || fail(u"waited in vain for "_s + what);
    }

    static QWidget* topOf(const TestWorld& world)
    {
        return world.stack ? world.stack->topRoute() : nullptr;
    }

    static void key(Qt::Key key)
    {
        if (QWidget* focus = QApplication::focusWidget()) QTest::keyClick(focus, key);
    }

    bool signIn()
    {
        {
            // First run: nothing stored, nothing answering.
            TestWorld world;
            world.network->answers = {false};
            vault::setCurrentServiceUrl(u"http://127.0.0.2:1"_s);
            auto* start = new StartScreen();
            if (!world.show(start)) return fail(u"no window"_s);
            if (!waitFor([&] { return start->showsSetupForm(); }, u"the set-up form"_s))
                return false;
            if (!stop(u"set-up form"_s)) return false;
        }
        {
            TestWorld world;
            world.prefs->put(settings::accountKey.name(), u"acct 1"_s);
            world.prefs->put(settings::email.name(), u"user@example.com"_s);
            if (!world.show(new StartScreen())) return fail(u"no window"_s);
            if (!waitFor([&] { return world.stack->routes().size() == 2; }, u"the sign-in"_s))
                return false;
            if (!stop(u"sign-in"_s)) return false;
        }
        {
            TestWorld world;
            world.prefs->put(settings::accountKey.name(), u"acct 1"_s);
            world.server.on(
                "/api/check-version",
                ScriptedReply::json(
                    200, R"({"success":"0","message":"Please update the application"})"));
            if (!world.show(new StartScreen())) return fail(u"no window"_s);
            if (!waitFor([&] { return !world.dialogs().isEmpty(); }, u"the version block"_s))
                return false;
            if (!stop(u"version block"_s, u"Please update the application"_s)) return false;
        }
        return true;
    }

    bool signedIn()
    {
        TestWorld world({.token = u"tok-a11y"_s});
        world.prefs->put(settings::accountKey.name(), u"acct 1"_s);
        world.prefs->put(settings::email.name(), u"ann@example.com"_s);
        world.server.on(
            "/api/get-profile",
            ScriptedReply::json(
                200, R"({"data":{"customer_name":"Ann Lee","expiry_date":"2027-01-01"}})"));
        world.server.on(listPath, ScriptedReply::json(200, recordList({emailRecord, phoneRecord,
                                                                       siteRecord, pinRecord})));
        world.server.on(
            "/api/credential/list/",
            ScriptedReply::json(
                200,
                R"({"data":[{"id":1,"name":"Ann","phone_number":"+4912345678","email":"a@b.io","password":"cMOkc3N3w7ZyZA==","created_date":"2024-02-03T10:00:00","expiration_date":"2025-03-05"}]})"));
        const ScriptedReply reminderReply = ScriptedReply::json(
            200,
            R"({"success":"1","data":[{"credential_id":7,"name":"Mail login","expiration_date":"2026-02-01","days_remaining":3,"vault_title":"Mail"}]})");
        world.server.on("/api/expiring-credentials", reminderReply);
        world.network->answers = {false, true};

        auto* app = new DashboardApp();
        if (!world.show(app)) return fail(u"no window"_s);
        auto* dashboard = app->findChild<Dashboardscreen*>();
        ui::NavigationStack* inner = app->navigator();
        const auto innerTop = [inner] { return inner->topRoute(); };
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"Internet not Connected"_s))
            return false;
        if (!stop(u"Internet not Connected"_s, u"Internet not Connected"_s)) return false;
        key(Qt::Key_Return); // "Retry", which has the focus; the connection is back
        if (!waitFor([&] { return innerTop() == dashboard; }, u"the dialog to go"_s)) return false;

        if (!stop(u"dashboard"_s)) return false;
        QTest::mouseClick(dashboard->findChild<QPushButton*>(u"logoutButton"_s), Qt::LeftButton);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the logout question"_s))
            return false;
        if (!stop(u"logout question"_s, u"Logout"_s)) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == dashboard; }, u"the dashboard again"_s))
            return false;

        // The record list; each filter chip then gets a list of its own.
        QTest::mouseClick(dashboard->findChild<QWidget*>(u"viewRecordsButton"_s), Qt::LeftButton);
        auto* list = [&]() -> QListView* {
            if (!QTest::qWaitFor([&] { return innerTop() != dashboard; }, 5000)) return nullptr;
            return innerTop()->findChild<QListView*>(u"recordList"_s);
        }();
        if (!list || !waitFor([&] { return list->model()->rowCount() == 4; }, u"the records"_s))
            return false;
        for (const QByteArray& record : {emailRecord, phoneRecord, siteRecord, pinRecord})
            world.server.enqueue(ScriptedReply::json(200, recordList({record})));
        if (!stop(u"record list"_s)) return false;
        world.server.clearScript();
        world.server.on(listPath, ScriptedReply::json(200, recordList({emailRecord})));
        world.server.on("/api/credential/list/", ScriptedReply::json(200, R"({"data":[]})"));
        world.server.on("/api/expiring-credentials", reminderReply);
        QWidget* listScreen = innerTop();
        TestWorld::settle(400);

        list->setFocus(Qt::OtherFocusReason);
        list->setCurrentIndex(list->model()->index(0, 0));
        key(Qt::Key_Delete);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the delete question"_s))
            return false;
        if (!stop(u"delete question"_s, u"Delete Contact?"_s)) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == listScreen; }, u"the list again"_s)) return false;

        list->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_F2);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the edit sheet"_s))
            return false;
        if (!stop(u"edit sheet"_s, u"Edit Records"_s)) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == listScreen; }, u"the list again"_s)) return false;

        QTest::mouseClick(listScreen->findChild<QPushButton*>(u"addRecordsButton"_s),
                          Qt::LeftButton);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the add sheet"_s)) return false;
        if (!stop(u"add sheet"_s, u"Add Records"_s)) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == listScreen; }, u"the list again"_s)) return false;

        TestWorld::settle(300);
        list->setFocus(Qt::OtherFocusReason);
        list->setCurrentIndex(list->model()->index(0, 0));
        key(Qt::Key_Return);
        if (!waitFor([&] { return innerTop() != listScreen && !inner->isDialog(innerTop()); },
                     u"the record's detail"_s))
            return false;
        QWidget* detail = innerTop();
        if (!stop(u"record detail"_s)) return false;
        QTest::mouseClick(detail->findChild<QPushButton*>(u"addCredentialButton"_s),
                          Qt::LeftButton);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the credential form"_s))
            return false;
        if (!stop(u"credential form"_s, u"Add Credential"_s)) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == detail; }, u"the detail again"_s)) return false;

        inner->push(screens::makeRemindersScreen());
        if (!waitFor([&] { return innerTop()->findChild<ReminderTile*>(); }, u"the reminders"_s))
            return false;
        QWidget* reminders = innerTop();
        if (!stop(u"reminders"_s)) return false;
        reminders->findChild<ReminderTile*>()->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Delete);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the reminder question"_s))
            return false;
        if (!stop(u"reminder delete question"_s, u"Delete Reminder?"_s)) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == reminders; }, u"the reminders again"_s))
            return false;

        world.prefs->put(settings::medicineReminders.name(), uR"([{"scheduled_time":"07:30"}])"_s);
        inner->push(screens::makeSettingsScreen());
        QWidget* settings = innerTop();
        if (!waitFor([&] { return settings->findChild<QWidget*>(u"timeRow"_s); },
                     u"the settings"_s))
            return false;
        if (!stop(u"settings"_s)) return false;
        QTest::mouseClick(settings->findChild<QPushButton*>(u"addTime0"_s), Qt::LeftButton);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the time picker"_s))
            return false;
        if (!stop(u"time picker"_s, u"New time for Medicine"_s)) return false;
        key(Qt::Key_Escape);
        return true;
    }

    // One page holding one fault that the walk must catch.
    bool fault(const QString& which)
    {
        TestWorld world;
        auto* page = new QWidget();
        auto* column = new QVBoxLayout(page);
        auto* fine = new QPushButton(u"A named button"_s, page);
        column->addWidget(fine);
        QString dialogTitle;
        if (which == u"unnamed"_s) {
            column->addWidget(new QPushButton(page)); // no text, no tooltip, no name
        } else if (which == u"toggle"_s) {
            auto* inert = new QPushButton(u"Inert toggle"_s, page);
            inert->setCheckable(true);
            // Reacts to a click only: a screen reader's "Toggle" flips it and nothing more.
            QObject::connect(inert, &QPushButton::clicked, fine,
                             [fine] { fine->setText(u"Clicked"_s); });
            column->addWidget(inert);
        } else if (which == u"dialog"_s) {
            // A panel that looks like a dialog but is announced as a plain one.
            auto* panel = new QWidget(page);
            panel->setAccessibleName(u"Plain panel"_s);
            auto* inside = new QVBoxLayout(panel);
            inside->addWidget(new QPushButton(u"Close"_s, panel));
            column->addWidget(panel);
            dialogTitle = u"Plain panel"_s;
        } else {
            return fail(u"no such fault: "_s + which);
        }
        if (!world.show(page)) return fail(u"no window"_s);
        return stop(u"fault: "_s + which, dialogTitle);
    }

private:
    stepped::InputLines m_lines;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"a11y_tour"_s);
    const QStringList args = QApplication::arguments();
    Tour tour;
    const qsizetype at = args.indexOf(u"--fault"_s);
    const bool walked = at >= 0 ? tour.fault(args.value(at + 1)) : tour.signIn() && tour.signedIn();
    // The workers that screens start (the cover picture, the record list) are joined here.
    // Left to time out on their own, one may be ending just as an instrumented build's leak
    // checker stops every thread at exit, which crashes the checker: the tour lasts about as
    // long as a worker's idle time-out.
    QThreadPool::globalInstance()->waitForDone();
    return walked ? 0 : 1;
}
