// The main journey, step by step, as a keyboard user takes it, for listening to what a screen
// reader says on each step (scripts/orca_listen.sh --check): the real screens against the
// scriptable loopback service, driven with key presses and focus moves. Each step prints
// "step NAME", acts, prints "ready" and waits for a line on standard input, so that the
// listener can file what was said under the step.

#include "core/service_url.h"
#include "screens/dashboard_screen.h"
#include "screens/screen_factory.h"
#include "screens/start_screen.h"
#include "screens/widgets/reminder_tile.h"
#include "stepped_program.h"
#include "test_world.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;
using testsupport::TestWorld;
using namespace stepped;

namespace {

// Counts the key presses that reach the window: straight from the test when no screen reader
// listens, else once the accessibility bridge hands them on (no longer spontaneous).
class KeyWatch final : public QObject
{
public:
    static inline int delivered = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            (!event->spontaneous() || !QAccessible::isActive()))
            ++delivered;
        return false;
    }
};

class Journey
{
public:
    // Starts a step: everything said from here on belongs to it.
    static void step(const QString& name)
    {
        std::printf("step %s\n", qPrintable(name));
        std::fflush(stdout);
        TestWorld::settle(100);
    }

    // Ends a step and waits until the listener has heard it out.
    bool ready()
    {
        TestWorld::settle(300);
        // Where the focus is, and the roles around it, for reading a failed run.
        QString where;
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            where += QString::fromLatin1(w->metaObject()->className()) + u'(' + w->objectName() +
                     u' ' + QString::number(iface ? int(iface->role()) : -1, 16) + u") "_s;
        }
        if (QWidget* window = QApplication::activeWindow())
            where += u"in \""_s + window->windowTitle() + u'"';
        std::printf("focus %s\n", qPrintable(where));
        std::printf("ready\n");
        std::fflush(stdout);
        return m_lines.next(std::chrono::minutes(1)) || fail(u"no answer from the listener"_s);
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

    // A key press goes by way of the screen reader, which may hold it back a moment: each
    // press waits until the window has had it.
    static bool key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return fail(u"no focus for a key press"_s);
        const int before = KeyWatch::delivered;
        QTest::keyClick(focus, key, modifiers);
        return QTest::qWaitFor([before] { return KeyWatch::delivered > before; }, 30000) ||
               fail(u"a key press never arrived"_s);
    }

    static bool type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            if (!focus) return fail(u"no focus for typing"_s);
            const int before = KeyWatch::delivered;
            QTest::keyClicks(focus, QString(c));
            if (!QTest::qWaitFor([before] { return KeyWatch::delivered > before; }, 30000))
                return fail(u"a key press never arrived"_s);
            // As a person types: the screen reader keeps up with each key.
            TestWorld::settle(250);
        }
        return true;
    }

    // Tab until the focus is on target (as a person would), at most limit presses.
    static bool tabTo(QWidget* target, int limit = 30)
    {
        for (int i = 0; i < limit && QApplication::focusWidget() != target; ++i)
            if (!key(Qt::Key_Tab)) return false;
        if (QApplication::focusWidget() == target) return true;
        QWidget* focus = QApplication::focusWidget();
        return fail(u"Tab never reached "_s + target->objectName() + u", the focus is on "_s +
                    (focus ? QString::fromLatin1(focus->metaObject()->className()) + u' ' +
                                 focus->objectName()
                           : u"nothing"_s));
    }

    // A window with an empty page, which the screen reader has met before the journey's
    // screens open in it, as they do in the application's one window.
    static bool openWindow(TestWorld& world)
    {
        if (!world.show(new QWidget())) return fail(u"no window"_s);
        TestWorld::settle(800);
        return true;
    }

    bool start()
    {
        {
            // First run: nothing stored, nothing answering.
            TestWorld world;
            world.network->answers = {false};
            vault::setCurrentServiceUrl(u"http://127.0.0.2:1"_s);
            if (!openWindow(world)) return false;
            step(u"set-up form"_s);
            auto* start = new StartScreen();
            world.stack->pushAndRemoveAll(start);
            if (!waitFor([&] { return start->showsSetupForm(); }, u"the set-up form"_s))
                return false;
            if (!ready()) return false;

            step(u"set-up error"_s);
            auto* save = start->findChild<QPushButton*>(u"setupSave"_s);
            if (!save || !tabTo(save)) return false;
            key(Qt::Key_Space);
            if (!ready()) return false;
        }
        {
            TestWorld world;
            world.prefs->put(settings::accountKey.name(), u"acct 1"_s);
            world.prefs->put(settings::email.name(), u"user@example.com"_s);
            world.server.on("/api/validate-otp-code",
                            ScriptedReply::json(401, R"({"message":"Wrong passcode"})"));
            if (!openWindow(world)) return false;
            step(u"sign-in"_s);
            world.stack->pushAndRemoveAll(new StartScreen());
            if (!waitFor([&] { return world.stack->routes().size() == 2; }, u"the sign-in"_s))
                return false;
            if (!ready()) return false;

            // Five digits first, the sixth (which sends the passcode) in a step of its own,
            // once the screen reader has caught up.
            step(u"passcode typed"_s);
            if (!type(u"12345"_s) || !ready()) return false;
            step(u"sign-in refused"_s);
            if (!type(u"6"_s)) return false;
            if (!waitFor([&] { return !world.snackText().isEmpty(); }, u"the refusal"_s))
                return false;
            if (!ready()) return false;
        }
        return true;
    }

    bool signedIn()
    {
        TestWorld world({.token = u"tok-orca"_s});
        world.prefs->put(settings::accountKey.name(), u"acct 1"_s);
        world.prefs->put(settings::email.name(), u"ann@example.com"_s);
        world.server.on(
            "/api/get-profile",
            ScriptedReply::json(
                200, R"({"data":{"customer_name":"Ann Lee","expiry_date":"2027-01-01"}})"));
        world.server.on(listPath,
                        ScriptedReply::json(200, recordList({emailRecord, siteRecord, pinRecord})));
        world.server.on("/api/credential/list/", ScriptedReply::json(200, R"({"data":[]})"));
        world.server.on(
            "/api/expiring-credentials",
            ScriptedReply::json(
                200,
                R"({"success":"1","data":[{"credential_id":7,"name":"Mail login","expiration_date":"2026-02-01","days_remaining":3,"vault_title":"Mail"}]})"));
        world.network->answers = {true};

        // The dashboard comes after a sign-in, into a window already there.
        if (!openWindow(world)) return false;
        step(u"dashboard"_s);
        auto* app = new DashboardApp();
        world.stack->pushAndRemoveAll(app);
        auto* dashboard = app->findChild<Dashboardscreen*>();
        ui::NavigationStack* inner = app->navigator();
        const auto innerTop = [inner] { return inner->topRoute(); };
        if (!waitFor([&] { return innerTop() == dashboard; }, u"the dashboard"_s)) return false;
        if (!ready()) return false;

        step(u"logout question"_s);
        auto* logout = dashboard->findChild<QPushButton*>(u"logoutButton"_s);
        if (!logout || !tabTo(logout)) return false;
        key(Qt::Key_Space);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the logout question"_s))
            return false;
        if (!ready()) return false;

        step(u"logout cancelled"_s);
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == dashboard; }, u"the dashboard again"_s))
            return false;
        if (!ready()) return false;

        step(u"record list"_s);
        auto* records = dashboard->findChild<QWidget*>(u"viewRecordsButton"_s);
        if (!records || !tabTo(records)) return false;
        key(Qt::Key_Space);
        QListView* list = nullptr;
        if (!waitFor(
                [&] {
                    list = innerTop() != dashboard
                               ? innerTop()->findChild<QListView*>(u"recordList"_s)
                               : nullptr;
                    return list && list->model()->rowCount() == 3 && list->isVisible();
                },
                u"the records"_s))
            return false;
        QWidget* listScreen = innerTop();
        if (!ready()) return false;

        step(u"into the list"_s);
        if (!tabTo(list)) return false;
        if (!ready()) return false;

        step(u"next record"_s);
        key(Qt::Key_Down);
        if (!ready()) return false;

        step(u"search"_s);
        auto* search = listScreen->findChild<QLineEdit*>(u"searchField"_s);
        if (!search || !tabTo(search)) return false;
        type(u"shop"_s);
        if (!waitFor([&] { return list->model()->rowCount() == 1; }, u"the search"_s)) return false;
        if (!ready()) return false;

        step(u"search cleared"_s);
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Backspace);
        if (!waitFor([&] { return list->model()->rowCount() == 3; }, u"every record"_s))
            return false;
        if (!ready()) return false;

        step(u"record detail"_s);
        if (!tabTo(list)) return false;
        list->setCurrentIndex(list->model()->index(2, 0)); // the PC pin
        key(Qt::Key_Return);
        if (!waitFor([&] { return innerTop() != listScreen && !inner->isDialog(innerTop()); },
                     u"the record's detail"_s))
            return false;
        QWidget* detail = innerTop();
        if (!ready()) return false;

        step(u"pin revealed"_s);
        auto* reveal = detail->findChild<QAbstractButton*>(u"revealPinButton"_s);
        if (!reveal || !tabTo(reveal)) return false;
        key(Qt::Key_Space);
        if (!ready()) return false;

        step(u"value copied"_s);
        auto* copy = detail->findChild<QAbstractButton*>(u"copyValueButton"_s);
        if (!copy || !tabTo(copy)) return false;
        key(Qt::Key_Space);
        if (!ready()) return false;

        step(u"back to the list"_s);
        key(Qt::Key_Escape);
        if (innerTop() == detail) inner->pop();
        if (!waitFor([&] { return innerTop() == listScreen; }, u"the list again"_s)) return false;
        if (!ready()) return false;

        step(u"add sheet"_s);
        auto* add = listScreen->findChild<QPushButton*>(u"addRecordsButton"_s);
        if (!add || !tabTo(add)) return false;
        key(Qt::Key_Space);
        if (!waitFor([&] { return inner->isDialog(innerTop()); }, u"the add sheet"_s)) return false;
        QWidget* sheet = innerTop();
        if (!ready()) return false;

        step(u"add sheet error"_s);
        auto* saveRecord = sheet->findChild<QPushButton*>(u"saveRecord"_s);
        if (!saveRecord || !tabTo(saveRecord)) return false;
        key(Qt::Key_Space);
        if (!ready()) return false;
        key(Qt::Key_Escape);
        if (!waitFor([&] { return innerTop() == listScreen; }, u"the list again"_s)) return false;

        step(u"reminders"_s);
        inner->push(screens::makeRemindersScreen());
        if (!waitFor([&] { return innerTop()->findChild<ReminderTile*>(); }, u"the reminders"_s))
            return false;
        if (!ready()) return false;

        step(u"settings"_s);
        world.prefs->put(settings::medicineReminders.name(), uR"([{"scheduled_time":"07:30"}])"_s);
        inner->push(screens::makeSettingsScreen());
        QWidget* settingsPage = innerTop();
        if (!waitFor([&] { return settingsPage->findChild<QWidget*>(u"timeRow"_s); },
                     u"the settings"_s))
            return false;
        if (!ready()) return false;
        return true;
    }

private:
    stepped::InputLines m_lines;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"orca_journey"_s);
    KeyWatch keys;
    app.installEventFilter(&keys);
    Journey journey;
    const bool walked = journey.start() && journey.signedIn();
    // The workers that screens start are joined before the application goes.
    QThreadPool::globalInstance()->waitForDone();
    return walked ? 0 : 1;
}
