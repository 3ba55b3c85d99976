// The settings page as the user meets it: opened from the dashboard's gear, reminder times
// added with the time picker and removed, written in the form the reminder loaders read and
// armed by them at once, the two delays validated and stored, the test notification, and
// the keyboard and screen-reader way through it.

#include "dashboard_world.h"
#include "memory_secret_store.h"
#include "platform/settings_preferences.h"
#include "recording_notifier.h"
#include "reminders.h"
#include "screens/settings_screen.h"
#include "ui/navigation_stack.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using dashboardtest::World;

namespace {

// Indexed by reminder kind, the same number that ends addTime0 to addTime3 and goes into
// SettingsScreen::times(). The order must match titles: a test stores under keys[kind] and then
// expects a notification called titles[kind].
const QStringList keys{u"api_data"_s, u"waterapi_data"_s, u"exerciseapi_data"_s, u"walkapi_data"_s};
const QStringList titles{u"Medicine Reminder"_s, u"Water Reminder"_s, u"Exercise Reminder"_s,
                         u"Walk Reminder"_s};

// Puts a clock time on one fixed day, so the results do not depend on the day the tests run. The
// hour needs two digits: "7:30" does not fit HH:mm and would give an invalid time.
QDateTime at(const QString& hhmm)
{
    return QDateTime(QDate(2026, 3, 2), QTime::fromString(hhmm, u"HH:mm"));
}

} // namespace

// Each test seeds world->prefs first, then calls startReminders() if it looks at timers, then
// openSettings(). It works the page through clicks and keys and checks three results: the stored
// text, the armed timers and the posted notifications. The clock belongs to the world, so a
// reminder falls due when the test advances it.
class TestSettingsScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<World> world;
    // Shared with the service registry, so a test can still count what was posted after the
    // registry has let go of it.
    std::shared_ptr<platform::RecordingNotifier> notifier;
    // Null until startReminders() runs; tests that do not look at armed reminders leave it so.
    std::unique_ptr<app::wellness::ReminderTimers> timers;

    // The reminders as start-up arms them, and as they follow the settings page.
    void startReminders()
    {
        // The loaders fill this one object and the later reloads refill it, which is why the tests
        // can follow changes through timers->size(). It has to stay alive while the page can still
        // save a list.
        timers = std::make_unique<app::wellness::ReminderTimers>();
        for (const auto& kind : app::wellness::reminderKinds)
            QCoro::waitFor(app::wellness::loadReminders(kind, *timers));
        // Without this the timers would stay as they were loaded above, and a time added on the
        // page would not be armed.
        app::wellness::reloadOnChange(*timers);
    }

    // Goes the user's way in, through the dashboard and its gear. Stored values have to be in
    // place before the call, as the page reads them while it opens. Returns null if a step fails,
    // so callers check the result before using it.
    SettingsScreen* openSettings()
    {
        if (!world->show()) return nullptr;
        auto* gear = world->find<QToolButton>(u"settingsButton"_s);
        if (!gear) return nullptr;
        QTest::mouseClick(gear, Qt::LeftButton);
        auto* page = qobject_cast<SettingsScreen*>(world->app->navigator()->topRoute());
        // The page is on the stack before its stored values have arrived. Waiting here keeps tests
        // from reading fields and lists that are not filled yet.
        if (!page || !QTest::qWaitFor([page] { return page->loaded(); })) return nullptr;
        return page;
    }

    // The navigator inside the dashboard app, which carries the settings page and its dialogs;
    // world->stack is the one around the app.
    ui::NavigationStack* inner() const { return world->app->navigator(); }
    // Null when the top route is an ordinary page, so the tests also use it to check that the
    // picker has closed.
    QWidget* dialog() const
    {
        QWidget* top = inner()->topRoute();
        return inner()->isDialog(top) ? top : nullptr;
    }

    // Types a time into the open picker, as a keyboard user does, and presses Enter.
    void typeTime(const QString& hhmm)
    {
        // A failed check in a helper returns from the helper alone: the test is marked as failed,
        // but its function carries on after typeTime().
        QVERIFY(dialog());
        auto* field = dialog()->findChild<QTimeEdit*>(u"timeField"_s);
        QVERIFY(field);
        QCOMPARE(QApplication::focusWidget(), field);
        // The hour is selected when the field takes the focus: digits fill it, then the minutes.
        QTest::keyClicks(field, QString(hhmm).remove(u':'));
        // "07:30" is typed as 0730: 07 completes the hour, the field moves on by itself, and 30
        // lands in the minutes. Comparing before Enter tells a typing problem from a saving one.
        QCOMPARE(field->time().toString(u"HH:mm"), hhmm);
        QTest::keyClick(field, Qt::Key_Return);
    }

    QString stored(int kind) const
    {
        const QVariant value = world->prefs->stored(keys[kind]);
        return value.isValid() ? value.toString() : u"<none>"_s;
    }

    QStringList posted() const
    {
        QStringList seen;
        for (const auto& n : notifier->posted)
            seen.append(n.title);
        return seen;
    }

private slots:
    // Runs before each data row too, so no row sees preferences or notifications left by another.
    // The notifier is registered before a test opens the app.
    void init()
    {
        world = std::make_unique<World>();
        notifier = std::make_shared<platform::RecordingNotifier>();
        QCoro::waitFor(notifier->initialize(u"orvane"_s));
        platform::services().provide<platform::Notifier>(notifier);
    }
    // Also runs after a failed row. The timers go first, while the world they were armed in still
    // exists.
    void cleanup()
    {
        timers.reset();
        world.reset();
        notifier.reset();
    }

    void gearOpensTheSettingsPage_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("click") << false;
        QTest::newRow("keyboard") << true;
    }
    void gearOpensTheSettingsPage()
    {
        QFETCH(bool, keyboard);
        QVERIFY(world->show());
        auto* gear = world->find<QToolButton>(u"settingsButton"_s);
        QVERIFY(gear);
        QCOMPARE(gear->accessibleName(), u"Settings"_s);
        // At the top right of the window.
        const QPoint corner = gear->mapTo(world->stack.get(), QPoint(gear->width(), 0));
        // The point is the button's top right corner in window coordinates. In a window 1000
        // pixels wide it must lie right of 960 and less than 40 from the top.
        QVERIFY2(corner.x() > world->stack->width() - 40 && corner.y() < 40,
                 qPrintable(u"%1,%2"_s.arg(corner.x()).arg(corner.y())));
        if (keyboard) {
            gear->setFocus(Qt::TabFocusReason);
            QTest::keyClick(gear, Qt::Key_Return);
        } else {
            QTest::mouseClick(gear, Qt::LeftButton);
        }
        auto* page = qobject_cast<SettingsScreen*>(inner()->topRoute());
        QVERIFY(page);
        // Focus is compared after loading has finished, since the page may still be filling its
        // lists before that.
        QTRY_VERIFY(page->loaded());
        // The first thing to change has the focus.
        QCOMPARE(QApplication::focusWidget(), page->findChild<QPushButton*>(u"addTime0"_s));
        QTest::mouseClick(page->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<Dashboardscreen*>(inner()->topRoute()));
        // Settings was opened inside the app's own navigator, so leaving it must not have
        // disturbed the outer route.
        QCOMPARE(world->top<DashboardApp>(), world->app.data());
    }

    // The list is written exactly as the loaders read it, and they arm it without a restart.
    void addingATimeWritesTheStoredForm_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("before"); // empty: nothing stored
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("after");
        // Counts the timers of all four kinds together. It equals the length of the new list
        // because a row stores nothing for the other three.
        QTest::addColumn<int>("armed");
        QTest::newRow("first medicine time") << 0 << ""
                                             << "07:30"
                                             << R"([{"scheduled_time":"07:30"}])" << 1;
        // 12:05 goes between the two stored times, so adding sorts by time instead of appending.
        QTest::newRow("water, in time order")
            << 1 << R"([{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}])"
            << "12:05"
            << R"([{"scheduled_time":"07:30"},{"scheduled_time":"12:05"},{"scheduled_time":"21:00"}])"
            << 3;
        // The id belongs to the older entry and must survive the rewrite. 00:00 is the earliest
        // time there is, so the new entry goes in front.
        QTest::newRow("exercise, other fields kept")
            << 2 << R"([{"scheduled_time":"09:00","id":3}])"
            << "00:00"
            << R"([{"scheduled_time":"00:00"},{"scheduled_time":"09:00","id":3}])" << 2;
        // A stored empty list is a different start from no key at all, and both must end in a list
        // of one. 23:59 is the latest time.
        QTest::newRow("walk, an empty list") << 3 << "[]"
                                             << "23:59"
                                             << R"([{"scheduled_time":"23:59"}])" << 1;
        // The text breaks off in the middle of an entry, so there is nothing to keep and the new
        // list holds the added time alone.
        QTest::newRow("walk, an unreadable list is replaced")
            << 3 << R"([{"scheduled_time":)"
            << "06:15"
            << R"([{"scheduled_time":"06:15"}])" << 1;
    }
    void addingATimeWritesTheStoredForm()
    {
        QFETCH(int, kind);
        QFETCH(QString, before);
        QFETCH(QString, time);
        QFETCH(QString, after);
        QFETCH(int, armed);
        // For the first row the key stays absent; storing an empty text would be another case.
        if (!before.isEmpty()) world->prefs->put(keys[kind], before);
        startReminders();
        world->lines.clear(); // an unreadable list has had its error line at start-up
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        auto* error = page->findChild<QLabel*>(u"kindError%1"_s.arg(kind));
        // True for the broken-off list alone: it begins like an entry but has no closing bracket.
        // The other rows are empty, "[]" or complete, and show no error.
        QCOMPARE(error->isVisible(),
                 before.startsWith(u"[{\"scheduled_time\":"_s) && !before.endsWith(u"]"_s));
        // The clock stands a minute before the new time: its first check is due then.
        world->clock->setNow(at(time).addSecs(-60));
        auto* add = page->findChild<QPushButton*>(u"addTime%1"_s.arg(kind));
        add->setFocus(Qt::TabFocusReason);
        QTest::keyClick(add, Qt::Key_Space);
        QTRY_VERIFY(dialog());
        typeTime(time);
        // Saving finishes after the key press has returned, so the test waits for the text. The
        // checks below rely on that wait and look just once.
        QTRY_COMPARE(stored(kind), after);
        QVERIFY(!dialog());
        QVERIFY(!error->isVisible());
        QVERIFY(page->times(kind).contains(time));
        QCOMPARE(world->snackText(),
                 u"%1 reminder at %2 added"_s.arg(
                     SettingsScreen::tr(SettingsScreen::reminderKinds[size_t(kind)].name), time));
        // The loaders read it as they read a list written by hand, with no error line.
        QCOMPARE(int(timers->size()), armed);
        // The lines were cleared after start-up, so a mention here could only come from what
        // followed, such as reloading the rewritten list.
        QVERIFY(!world->logMentions(u"schedule error"_s));
        // Moves the clock exactly onto the new time. For 00:00 it goes from 23:59 on 1 March to
        // midnight on 2 March. One title is expected, as the other times in the list are not due
        // in that minute.
        world->clock->advance(60s);
        QCOMPARE(posted(), QStringList{titles[kind]});
    }

    void removingATime_data()
    {
        QTest::addColumn<QString>("before");
        // Index into page->times(0), and so also into the remove buttons of the box.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("focused"); // object name of the control that gets the focus
        // The remaining entry keeps its note, and the focus passes to its remove button.
        QTest::newRow("first of two")
            << R"([{"scheduled_time":"07:30"},{"scheduled_time":"21:00","note":"x"}])" << 0
            << R"([{"scheduled_time":"21:00","note":"x"}])"
            << "removeTime";
        // An emptied list is stored as "[]" and the key stays. With no remove button left, the
        // focus goes to the add button.
        QTest::newRow("the last one") << R"([{"scheduled_time":"07:30"}])" << 0 << "[]"
                                      << "addTime0";
        // Both entries mean the same time, yet one press may remove just one of them. The one left
        // is in the two-digit form.
        QTest::newRow("one written by hand without the leading zero")
            << R"([{"scheduled_time":"7:30"},{"scheduled_time":"07:30"}])" << 0
            << R"([{"scheduled_time":"07:30"}])"
            << "removeTime";
    }
    void removingATime()
    {
        QFETCH(QString, before);
        QFETCH(int, row);
        QFETCH(QString, after);
        QFETCH(QString, focused);
        world->prefs->put(keys[0], before);
        // Set before the timers are armed, so that 07:30 is still one minute ahead of them.
        world->clock->setNow(at(u"07:29"_s));
        startReminders();
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        auto* box = page->findChild<QWidget*>(u"kindBox0"_s);
        // Remove buttons share one object name, so the search stays inside the box of this kind.
        // The size check makes it sound to use a row number as an index into the buttons.
        const QList<QToolButton*> removes = box->findChildren<QToolButton*>(u"removeTime"_s);
        QCOMPARE(removes.size(), page->times(0).size());
        // Read before the key press: the row is gone by the time the message naming it is checked.
        const QString time = page->times(0)[row];
        QCOMPARE(removes[row]->accessibleName(), u"Remove %1 from medicine reminders"_s.arg(time));
        removes[row]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(removes[row], Qt::Key_Space);
        QTRY_COMPARE(stored(0), after);
        // The button that had the focus goes away with its row. Unless the page moves the focus
        // on, a keyboard user loses their place.
        QCOMPARE(QApplication::focusWidget()->objectName(), focused);
        QCOMPARE(world->snackText(), u"Medicine reminder at %1 removed"_s.arg(time));
        // Re-armed at once: the timer of the removed time is gone with the old list.
        const int left = int(page->times(0).size());
        QCOMPARE(int(timers->size()), left);
        world->clock->advance(60s); // 07:30
        // The quotes make this match a whole time in the stored list. "First of two" leaves 21:00,
        // so nothing is posted; the hand-written pair leaves one 07:30, so one notification comes
        // and not two.
        QCOMPARE(int(notifier->posted.size()), after.contains(u"\"07:30\""_s) ? 1 : 0);
    }

    void pickerWritesNothingUnlessAdded_data()
    {
        QTest::addColumn<QString>("how");
        // Filled for the duplicate alone; the other ways close the picker without a message.
        QTest::addColumn<QString>("error");
        QTest::newRow("the same time again")
            << "duplicate"
            << "07:30 is already in the Medicine list. Pick another time.";
        QTest::newRow("Cancel") << "cancel"
                                << "";
        QTest::newRow("Escape") << "escape"
                                << "";
        QTest::newRow("click outside") << "outside"
                                       << "";
    }
    void pickerWritesNothingUnlessAdded()
    {
        QFETCH(QString, how);
        QFETCH(QString, error);
        const QString before = uR"([{"scheduled_time":"07:30"}])"_s;
        world->prefs->put(keys[0], before);
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        QTest::mouseClick(page->findChild<QPushButton*>(u"addTime0"_s), Qt::LeftButton);
        QTRY_VERIFY(dialog());
        // typeTime() also presses Enter, so this is a real attempt to add the time. The picker
        // must refuse it, stay open and keep the focus in the field for another try.
        if (how == u"duplicate") {
            typeTime(u"07:30"_s);
            QVERIFY(dialog()); // still open, with the reason
            auto* shown = dialog()->findChild<QLabel*>(u"timeError"_s);
            QVERIFY(shown->isVisible());
            QCOMPARE(shown->text(), error);
            QCOMPARE(QApplication::focusWidget(), dialog()->findChild<QTimeEdit*>(u"timeField"_s));
        } else if (how == u"cancel") {
            QTest::mouseClick(dialog()->findChild<QPushButton*>(u"cancelButton"_s), Qt::LeftButton);
        } else if (how == u"escape") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            world->clickOutside();
        }
        // Nothing signals that a write did not happen. Some time has to pass first, or the checks
        // could succeed just before a late write.
        World::settle(50);
        QCOMPARE(stored(0), before);
        QCOMPARE(page->times(0), QStringList{u"07:30"_s});
        // A closed picker hands the focus back to the button that opened it.
        if (how != u"duplicate") {
            QVERIFY(!dialog());
            QCOMPARE(QApplication::focusWidget(), page->findChild<QPushButton*>(u"addTime0"_s));
        }
    }

    // A list typed into the settings file by hand is shown, and written back in the form
    // that the loaders read at the next start too.
    void handWrittenListIsShownAndRewritten()
    {
        // Works on a real settings file in place of the world's store, because the way the text is
        // written and read back is what is being tested.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"tarvik-2fa.ini"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The list stands in the file as a person would type it, with plain quotes and a comma
        // between the entries, not escaped as a program might write it.
        file.write("[General]\n"
                   R"(api_data=[{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}])"
                   "\n");
        // Closing flushes the buffered text to disk; the store below opens the same path and must
        // find it there.
        file.close();
        auto store = std::make_shared<platform::SettingsPreferences>(
            path, std::make_shared<platform::MemorySecretStore>());
        platform::services().provide<platform::PreferencesStore>(store);
        // The file holds nothing but api_data, so the token has to be added to this store before
        // the dashboard is opened on it.
        QVERIFY(QCoro::waitFor(store->setText(u"token"_s, dashboardtest::token)));
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        // The extra parentheses are needed: the preprocessor would take the commas inside the
        // braces as separators between macro arguments.
        QCOMPARE(page->times(0), (QStringList{u"07:30"_s, u"21:00"_s}));
        QTest::mouseClick(page->findChild<QPushButton*>(u"addTime0"_s), Qt::LeftButton);
        QTRY_VERIFY(dialog());
        typeTime(u"12:00"_s);
        QTRY_COMPARE(page->times(0), (QStringList{u"07:30"_s, u"12:00"_s, u"21:00"_s}));
        // Read back through a fresh store, as the next start does.
        platform::SettingsPreferences again(path, std::make_shared<platform::MemorySecretStore>());
        const platform::Read<QString> read = QCoro::waitFor(again.text(u"api_data"_s));
        // The value is optional, so a key that had vanished would compare unequal instead of
        // passing for an empty text.
        QCOMPARE(
            read.value,
            std::optional<QString>(
                uR"([{"scheduled_time":"07:30"},{"scheduled_time":"12:00"},{"scheduled_time":"21:00"}])"_s));
    }

    void delays_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("secondsError"); // empty: accepted
        QTest::addColumn<QString>("minutesError");
        // Both texts name inclusive limits, and the rows below try values on and just past them:
        // 3600 is accepted and 3601 refused, 1440 accepted and 1441 refused.
        const QString badSeconds = u"Enter a whole number of seconds from 1 to 3600."_s;
        const QString badMinutes =
            u"Enter a whole number of minutes from 0 to 1440 (0: never lock)."_s;
        QTest::newRow("both valid") << "45"
                                    << "5"
                                    << ""
                                    << "";
        QTest::newRow("never lock") << "30"
                                    << "0"
                                    << ""
                                    << "";
        // Blanks are forgiven and not stored: " 20 " is saved as "20" and " 15" as "15".
        QTest::newRow("blanks around") << " 20 "
                                       << " 15"
                                       << ""
                                       << "";
        QTest::newRow("the largest") << "3600"
                                     << "1440"
                                     << ""
                                     << "";
        // Zero is refused for seconds, although the same digit is valid for minutes, where it
        // means never.
        QTest::newRow("seconds zero") << "0"
                                      << "10" << badSeconds << "";
        QTest::newRow("seconds too many") << "3601"
                                          << "10" << badSeconds << "";
        QTest::newRow("minutes negative") << "30"
                                          << "-1"
                                          << "" << badMinutes;
        QTest::newRow("minutes too many") << "30"
                                          << "1441"
                                          << "" << badMinutes;
        // Both fields are wrong, so both messages must show at once, with the focus on the seconds
        // as the first of them.
        QTest::newRow("letters") << "abc"
                                 << "1.5" << badSeconds << badMinutes;
        QTest::newRow("empty") << ""
                               << "" << badSeconds << badMinutes;
    }
    void delays()
    {
        QFETCH(QString, seconds);
        QFETCH(QString, minutes);
        QFETCH(QString, secondsError);
        QFETCH(QString, minutesError);
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        auto* secondsField = page->findChild<QLineEdit*>(u"clipboardSecondsField"_s);
        auto* minutesField = page->findChild<QLineEdit*>(u"idleMinutesField"_s);
        // What is in force when nothing is stored.
        QCOMPARE(secondsField->text(), u"30"_s);
        QCOMPARE(minutesField->text(), u"10"_s);
        // Cleared first, or the typed digits would join the 30 already there. The text then goes
        // in key by key, so that any limit the field puts on typing takes part in the test.
        secondsField->clear();
        QTest::keyClicks(secondsField, seconds);
        minutesField->clear();
        QTest::keyClicks(minutesField, minutes);
        QTest::mouseClick(page->findChild<QPushButton*>(u"saveDelaysButton"_s), Qt::LeftButton);
        // Rows that are refused give no signal to wait for, so accepted and refused rows alike get
        // a short fixed time.
        World::settle(30);
        auto* shownSeconds = page->findChild<QLabel*>(u"clipboardSecondsFieldError"_s);
        auto* shownMinutes = page->findChild<QLabel*>(u"idleMinutesFieldError"_s);
        // A hidden label counts as no error whatever text it still holds, which lets an empty
        // column stand for "accepted".
        QCOMPARE(shownSeconds->isVisible() ? shownSeconds->text() : QString(), secondsError);
        QCOMPARE(shownMinutes->isVisible() ? shownMinutes->text() : QString(), minutesError);
        QCOMPARE(secondsField->property("error").toBool(), !secondsError.isEmpty());
        // The values are stored as text, not as numbers, and without the blanks around them.
        if (secondsError.isEmpty() && minutesError.isEmpty()) {
            QCOMPARE(world->prefs->stored(u"clipboard_clear_seconds"_s),
                     QVariant(seconds.trimmed()));
            QCOMPARE(world->prefs->stored(u"idle_lock_minutes"_s), QVariant(minutes.trimmed()));
            QCOMPARE(world->snackText(), u"Settings saved"_s);
        } else {
            // Nothing is stored until both are right; the first wrong field has the focus.
            QVERIFY(!world->prefs->contains(u"clipboard_clear_seconds"_s));
            QVERIFY(!world->prefs->contains(u"idle_lock_minutes"_s));
            // With 0 seconds and 10 minutes the focus goes to the seconds, and the valid 10 is not
            // stored either.
            QCOMPARE(QApplication::focusWidget(),
                     secondsError.isEmpty() ? minutesField : secondsField);
        }
    }

    // What the page shows is the value in force, as every reader of the setting takes it, and
    // it can be saved again as it stands: a hand-typed value outside the range is not shown
    // as if it held.
    void storedDelaysShownAsInForce_data()
    {
        QTest::addColumn<QString>("storedSeconds"); // null: nothing stored
        QTest::addColumn<QString>("storedMinutes");
        QTest::addColumn<QString>("shownSeconds");
        QTest::addColumn<QString>("shownMinutes");
        QTest::newRow("in range") << u" 45 "_s << u"0"_s << u"45"_s << u"0"_s;
        // A number that is too large is brought down to the limit: 7200 shows as 3600 and 5000 as
        // 1440.
        QTest::newRow("above the range") << u"7200"_s << u"5000"_s << u"3600"_s << u"1440"_s;
        // A negative number is not raised to the lower limit: -3 shows the default 30, not 1. A
        // word gives the default as well.
        QTest::newRow("not usable") << u"-3"_s << u"soon"_s << u"30"_s << u"10"_s;
    }
    void storedDelaysShownAsInForce()
    {
        QFETCH(QString, storedSeconds);
        QFETCH(QString, storedMinutes);
        QFETCH(QString, shownSeconds);
        QFETCH(QString, shownMinutes);
        world->prefs->put(settings::clipboardClearSeconds.name(), storedSeconds);
        world->prefs->put(settings::idleLockMinutes.name(), storedMinutes);
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        QCOMPARE(page->findChild<QLineEdit*>(u"clipboardSecondsField"_s)->text(), shownSeconds);
        QCOMPARE(page->findChild<QLineEdit*>(u"idleMinutesField"_s)->text(), shownMinutes);
        // Saved without touching a field, so the values shown must pass the page's own checks.
        QTest::mouseClick(page->findChild<QPushButton*>(u"saveDelaysButton"_s), Qt::LeftButton);
        QTRY_COMPARE(world->snackText(), u"Settings saved"_s);
        // Saving replaces the hand-typed text with the value shown; a stored 7200 becomes 3600.
        QCOMPARE(world->prefs->stored(settings::clipboardClearSeconds.name()),
                 QVariant(shownSeconds));
        QCOMPARE(world->prefs->stored(settings::idleLockMinutes.name()), QVariant(shownMinutes));
    }

    void testNotification_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("message");
        QTest::newRow("sent") << true << "Test notification sent";
        QTest::newRow("no notification service")
            << false
            << "The desktop did not take the notification. Is a notification service "
               "running?";
    }
    void testNotification()
    {
        QFETCH(bool, service);
        QFETCH(QString, message);
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        // Taken away after the page has opened, so the button has to look for the service when it
        // is pressed. The test's own pointer keeps the notifier alive for the count below.
        if (!service) platform::services().provide<platform::Notifier>(nullptr);
        auto* button = page->findChild<QPushButton*>(u"testNotificationButton"_s);
        QCOMPARE(button->text(), u"Send a test notification"_s);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_COMPARE(world->snackText(), message);
        QCOMPARE(notifier->posted.size(), service ? 1 : 0);
        if (service) {
            const platform::Notification& sent = notifier->posted.first();
            QCOMPARE(sent.title, u"Test Notification"_s);
            QVERIFY(!sent.body.isEmpty());
            QVERIFY(!sent.silent);
            // QUuid turns text it cannot parse into a null id, so this checks both that an id is
            // there and that it is well formed.
            QVERIFY(!QUuid(sent.id).isNull());
        }
    }

    // "Your vault" opens the import and the export pages over the settings, and the way
    // back from them leads here again.
    void vaultButtonsOpenTheirPages_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("import, click")
            << u"importButton"_s << u"Import…"_s << u"ImportScreen"_s << false;
        QTest::newRow("export, click")
            << u"exportButton"_s << u"Export…"_s << u"ExportScreen"_s << false;
        QTest::newRow("export, keyboard")
            << u"exportButton"_s << u"Export…"_s << u"ExportScreen"_s << true;
    }
    void vaultButtonsOpenTheirPages()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, page);
        QFETCH(bool, keyboard);
        SettingsScreen* settings = openSettings();
        QVERIFY(settings);
        auto* opener = settings->findChild<QPushButton*>(button);
        QVERIFY(opener);
        QCOMPARE(opener->text(), text);
        QVERIFY(settings->findChild<QWidget*>(u"vaultCard"_s)->isAncestorOf(opener));
        QVERIFY(opener->isEnabled());
        if (keyboard) {
            opener->setFocus(Qt::TabFocusReason);
            QTest::keyClick(opener, Qt::Key_Space);
        } else {
            // The button may lie below the visible part of the page. A click needs it in view,
            // while a key goes straight to the widget.
            settings->findChild<QScrollArea*>(u"settingsScroll"_s)->ensureWidgetVisible(opener);
            QTest::mouseClick(opener, Qt::LeftButton);
        }
        QWidget* opened = inner()->topRoute();
        QVERIFY(opened);
        // Compared by class name, which spares the test the headers of the two pages.
        QCOMPARE(QString::fromLatin1(opened->metaObject()->className()), page);
        QVERIFY(!inner()->isDialog(opened));
        // The settings page must still be there under the new one; a route that replaced it would
        // leave no way back.
        QCOMPARE(inner()->pageBeneath(opened), settings);
        QVERIFY(inner()->closeRoute(opened));
        QTRY_COMPARE(inner()->topRoute(), settings);
    }

    void keyboardAndScreenReader()
    {
        // Two water times put two remove buttons into the tab order, between the add buttons of
        // water and exercise.
        world->prefs->put(keys[1], uR"([{"scheduled_time":"08:00"},{"scheduled_time":"14:00"}])"_s);
        SettingsScreen* page = openSettings();
        QVERIFY(page);
        QCOMPARE(ui::checkAccessibleNames(page), QList<QWidget*>{});
        auto* note = page->findChild<QLabel*>(u"reminderNote"_s);
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(u"at once"_s));
        // Tab goes down the page in reading order and comes round to the way back.
        QStringList reached;
        QWidget* start = page->findChild<QToolButton*>(u"backButton"_s);
        start->setFocus(Qt::TabFocusReason);
        // The page has 13 stops. Two more steps show that Tab wraps round to the back button and
        // then repeats the same order.
        for (int i = 0; i < 15; ++i) {
            QWidget* focus = QApplication::focusWidget();
            // A control without an object name is listed by its accessible name, so an unexpected
            // stop can be recognised in the failure output.
            reached << (focus->objectName().isEmpty() ? focus->accessibleName()
                                                      : focus->objectName());
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(reached,
                 (QStringList{u"backButton"_s, u"addTime0"_s, u"addTime1"_s, u"removeTime"_s,
                              u"removeTime"_s, u"addTime2"_s, u"addTime3"_s,
                              u"clipboardSecondsField"_s, u"idleMinutesField"_s,
                              u"saveDelaysButton"_s, u"importButton"_s, u"exportButton"_s,
                              u"testNotificationButton"_s, u"backButton"_s, u"addTime0"_s}));
        // The picker is a dialog to a screen reader, named by its title, and traps the focus.
        QTest::mouseClick(page->findChild<QPushButton*>(u"addTime1"_s), Qt::LeftButton);
        QTRY_VERIFY(dialog());
        // The route is the content of the picker; the role and the title are carried by the panel
        // around it.
        QWidget* panel = dialog()->parentWidget();
        QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(panel);
        QVERIFY(announced);
        QCOMPARE(announced->role(), QAccessible::Dialog);
        QCOMPARE(announced->text(QAccessible::Name), u"New time for Water"_s);
        QCOMPARE(ui::checkAccessibleNames(dialog()), QList<QWidget*>{});
        // Tab goes from the hour to the minutes first, as in any time field.
        QStringList inDialog;
        // The time field appears twice because the first Tab moves from its hour to its minutes.
        // Two buttons follow, and the fifth stop is the field again, so the focus has not left the
        // dialog.
        for (int i = 0; i < 5; ++i) {
            QWidget* focus = QApplication::focusWidget();
            inDialog << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(inDialog, (QStringList{u"timeField"_s, u"timeField"_s, u"cancelButton"_s,
                                        u"addTimeConfirm"_s, u"timeField"_s}));
    }
};

// Builds the QApplication the widgets need and runs the private slots as tests. The .moc include
// has to follow, because a class with Q_OBJECT is declared in a .cpp.
QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
