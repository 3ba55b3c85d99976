// The whole journey, used the way a person uses it: the reference vault service on
// loopback with a fresh database and one account, and the real application in the
// real host window, set up, signed in and used screen by screen. Every step checks
// what the screen shows, and at the end neither the token, nor the passcode, nor a
// test password may appear in anything that either process wrote.

#include "core/service_url.h"
#include "journey_world.h"
#include "main.h"
#include "main_window.h"
#include "platform/defaults.h"
#include "platform/preferences.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"
#include "ui/widget_window_limits.h"
#include "widget_driving.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCoroTask>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace journey;

namespace {

// These name the one account that initTestCase provisions; later slots type the same values into
// the forms and look for them on the screen.
const QString accountKey = u"journey-account"_s;
const QString email = u"ann.lee@example.com"_s;
// One digit goes into each of the six digit fields, so a passcode of another length would not fit
// signsInWithThePasscode.
const QString passcode = u"482913"_s;
// Together with passcode, pcPin and the token this is looked for as raw bytes at the end, so it
// has to be a text that nothing else would print by chance.
const QString credentialPassword = u"Tr4il-m1x !pass"_s;
const QString pcPin = u"pin-7Q3Z"_s;

} // namespace

// Qt Test runs the slots in the order they are declared, and each one starts from the screen the
// previous one left open. A new step must therefore end on the page that the next slot expects,
// and the record counts (4, then 3) depend on the steps before them.
class TestJourney : public QObject
{
    Q_OBJECT

private:
    // Holds the service's files and the captured output. It is declared first so that it is
    // destroyed last, after the service and the capture that use files in it.
    QTemporaryDir home;
    VaultService service;
    // Created only once the service runs, and released in the last slot, when the window is
    // already gone.
    std::unique_ptr<OutputCapture> capture;
    std::unique_ptr<MainWindow> window;
    // The window holds this widget as its content; the QPointer turns null if the widget is
    // destroyed.
    QPointer<app::MyApp> root;
    // Read from the preferences after sign-in and kept here, because logging out removes the
    // stored copy while the last slot still has to search for it.
    QString token;
    int step = 0;

    // Numbers the pictures in the order they are taken: the counter goes up first and is padded to
    // two digits, so the first is "01-set-up" and the second "02-sign-in".
    void shot(const QString& name)
    {
        screenshot(window.get(), u"%1-%2"_s.arg(++step, 2, 10, QLatin1Char('0')).arg(name));
    }
    // Keeps the event loop running between polls, so that network replies and repaints can arrive.
    // It returns as soon as the condition holds, and false once the time is up.
    bool waitFor(const std::function<bool()>& condition, int ms = 15000)
    {
        return QTest::qWaitFor(condition, ms);
    }
    bool waitShows(const QString& text, int ms = 15000)
    {
        return waitFor([&] { return shows(window.get(), text); }, ms);
    }
    // A failed check in here marks the test as failed but returns only from this helper; the slot
    // that called it carries on with its next line.
    void click(const QString& text)
    {
        QAbstractButton* target = nullptr;
        // The lambda stores what it finds in target, so the button that ended the wait is the one
        // that gets clicked. A button that is still disabled keeps the wait going.
        QVERIFY2(waitFor([&] { return (target = enabledButton(text)) != nullptr; }),
                 qPrintable(u"no enabled button \"%1\""_s.arg(text)));
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // The topmost enabled control of that name: a dialog's, not the page's beneath it.
    QAbstractButton* enabledButton(const QString& text)
    {
        const auto found = buttonsNamed(window.get(), text);
        // Goes from the last match to the first, which is how a dialog's button is preferred over
        // one of the same name on the page below.
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            if ((*it)->isEnabled()) return *it;
        return nullptr;
    }
    // No bar and a dismissed bar both read as an empty string, so an old message that has been
    // dismissed cannot satisfy waitSnackBar.
    QString snackBarText()
    {
        ui::SnackBar* bar = ui::currentSnackBar(window.get());
        return bar && !bar->isDismissed() ? bar->text() : QString();
    }
    // Compares the whole text, whereas waitShows accepts a text that merely contains the words.
    bool waitSnackBar(const QString& text)
    {
        return waitFor([&] { return snackBarText() == text; });
    }
    // Finds a list by its exact accessible name and skips hidden ones. It returns null while no
    // such list is visible, so callers poll it or check the result.
    QAbstractItemView* list(const QString& name)
    {
        for (auto* view : window->findChildren<QAbstractItemView*>())
            if (view->isVisible() && view->accessibleName() == name) return view;
        return nullptr;
    }
    // The row of a list whose item reads text, or -1.
    static int rowReading(QAbstractItemView* view, const QString& text)
    {
        // Checks the accessible text as well as the display text, and a part of either is enough.
        // The first matching row wins, so callers pass a text that only one row contains.
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (view->model()->data(index, Qt::AccessibleTextRole).toString().contains(text) ||
                view->model()->data(index, Qt::DisplayRole).toString().contains(text))
                return row;
        }
        return -1;
    }
    // Replaces the content of a field. With an empty text no key is sent, so the old content would
    // stay.
    void type(const QString& fieldName, const QString& text)
    {
        QLineEdit* edit = nullptr;
        QVERIFY2(waitFor([&] { return (edit = field(window.get(), fieldName)) != nullptr; }),
                 qPrintable(u"no field \"%1\""_s.arg(fieldName)));
        edit->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(edit, Qt::LeftButton);
        // Selecting comes after the click, because a mouse press in a line edit drops the
        // selection; the first typed key then overwrites whatever was there.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

private slots:
    // If any check here fails, Qt Test runs none of the journey's slots.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QString why;
        QVERIFY2(service.start(home.path(), accountKey, email, u"Ann Lee"_s, passcode, &why),
                 qPrintable(why));
        // Redirected before the window exists, so that the application's first lines are caught
        // too. From here on Qt Test's own results also go to this file, until the last slot prints
        // them.
        capture = std::make_unique<OutputCapture>(home.filePath(u"app-output.txt"_s));

        window = std::make_unique<MainWindow>();
        // The services are registered before app::main runs. The address is passed as a function
        // that looks it up on each call, since the set-up form has not been filled in yet.
        platform::registerDefaultServices(std::make_shared<ui::WidgetWindowLimits>(window.get()),
                                          [] { return QUrl(vault::currentServiceUrl().url); });
        // Runs an event loop until the coroutine has finished, then keeps its result as the
        // content to install.
        root = QCoro::waitFor(app::main({}));
        QVERIFY(root);
        window->installContent(root);
        window->show();
        window->activateWindow();
        // The simulated mouse and keyboard input of the later slots needs a window that is really
        // on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The home folder is fresh and holds no account key, so the application has to open on the
    // set-up form. The service's port is known only at run time, hence the typed URL.
    void setsUpTheDevice()
    {
        QVERIFY(waitShows(u"Set up this computer"_s));
        shot(u"set-up"_s);
        type(u"Account key"_s, accountKey);
        type(u"E-mail address"_s, email);
        type(u"Service URL"_s, service.baseUrl());
        click(u"Save and continue"_s);
        QVERIFY(waitShows(u"Verification Your Passcode"_s));
        QVERIFY(shows(window.get(), u"Email: "_s + email));
    }

    // Clicks only the first digit field. Every digit goes to whichever widget has the focus at
    // that moment, so this also tests that the form moves the focus on by itself.
    void signsInWithThePasscode()
    {
        shot(u"sign-in"_s);
        QLineEdit* first = field(window.get(), u"Digit 1 of 6"_s);
        QVERIFY(first);
        QTest::mouseClick(first, Qt::LeftButton);
        for (const QChar digit : passcode) {
            // Asked again for each digit: after the "4" the focus should be in the second field,
            // ready for the "8".
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            QTest::keyClick(focused, digit.toLatin1());
        }
        // The sixth digit submits; the dashboard shows the account's name.
        QVERIFY(waitShows(u"ANN LEE"_s));
        shot(u"dashboard"_s);
        // Reads the token under the application's own setting name; a stored but empty value does
        // not count as signed in.
        const platform::Read<QString> stored =
            QCoro::waitFor(platform::preferences().text(settings::token.name()));
        QVERIFY(stored.present() && !stored.value->isEmpty());
        token = *stored.value;
    }

    void addsARecordOfEachKind()
    {
        click(u"View 2FA Records"_s);
        QVERIFY(waitShows(u"No contact entries added yet."_s));
        shot(u"records-empty"_s);
        const struct
        {
            // The fields are the segment to click, the accessible name of the input, the text to
            // type, the save button, and what the new row must read. For the phone the last
            // differs from the input: 2025550143 is listed as "+1 2025550143".
            QString kind, hint, value, save, shown;
        } records[] = {
            {u"Email"_s, u"Enter Email Address"_s, u"ann.work@example.com"_s, u"Save Email"_s,
             u"ann.work@example.com"_s},
            {u"Phone"_s, u"Enter Phone Number"_s, u"2025550143"_s, u"Save Phone Number"_s,
             u"+1 2025550143"_s},
            {u"Website"_s, u"Enter Website URL"_s, u"https://myshop.net"_s, u"Save Website"_s,
             u"https://myshop.net"_s},
            // A PC pin is never spelled out on the list.
            {u"PC Pin"_s, u"Enter PC Pin"_s, pcPin, u"Save PC Pin"_s, u"PIN hidden"_s},
        };
        for (const auto& record : records) {
            click(u"Add Records"_s);
            QVERIFY(waitShows(u"Add Records"_s));
            click(record.kind); // the sheet's kind segment
            type(record.hint, record.value);
            if (record.kind == u"PC Pin"_s) shot(u"add-record-sheet"_s);
            click(record.save);
            // Saving is asynchronous, so the row is polled for, and the list is looked up afresh
            // each time because it may not be visible yet.
            QVERIFY2(waitFor([&] {
                         auto* view = list(u"Vault records"_s);
                         return view && rowReading(view, record.shown) >= 0;
                     }),
                     qPrintable(record.kind));
        }
        QCOMPARE(list(u"Vault records"_s)->model()->rowCount(), 4);
        // Looks through the whole window, not just the row, for the pin that was typed a moment
        // ago.
        QCOMPARE(testsupport::placesShowing(window.get(), pcPin), QStringList());
        shot(u"records"_s);
    }

    void addsACredentialToThePhoneRecord()
    {
        QAbstractItemView* view = list(u"Vault records"_s);
        QVERIFY(view);
        const int row = rowReading(view, u"+1 2025550143"_s);
        QVERIFY(row >= 0);
        // The rectangle is in viewport coordinates, which is why the click goes to the viewport
        // and not to the view. The point lies 120 pixels right of and 24 below the card's top left
        // corner.
        const QRect card = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, card.topLeft() + QPoint(120, 24));
        QVERIFY(waitShows(u"View Details"_s));
        QVERIFY(waitShows(u"No credentials added yet."_s));
        QVERIFY(shows(window.get(), u"Phone Number"_s));
        shot(u"record-detail"_s);

        click(u"Add Credential"_s);
        QVERIFY(waitShows(u"Next Reminder of Change Password"_s));
        type(u"Name"_s, u"Journey Mail"_s);
        type(u"Phone Number"_s, u"+12025550143"_s);
        type(u"Email Address"_s, u"ann.login@example.com"_s);
        type(u"Password"_s, credentialPassword);
        // Ten days ahead, picked on the calendar as a person does: the next month's page if
        // needed, a click on the day, "OK".
        const QDate due = QDate::currentDate().addDays(10);
        click(u"Choose date"_s);
        // Closing the dialog may delete the calendar, so the wait after "OK" accepts either a null
        // pointer or a hidden widget.
        QPointer<QCalendarWidget> calendar;
        QVERIFY(waitFor([&] {
            calendar = window->findChild<QCalendarWidget*>();
            return calendar && calendar->isVisible();
        }));
        // Ten days cross at most one month boundary, so one click is enough: from 25 January the
        // due date is 4 February, one page on.
        if (due.month() != calendar->monthShown()) {
            // This is the object name that Qt itself gives to the calendar's next-month button.
            auto* next = calendar->findChild<QToolButton*>(u"qt_calendar_nextmonth"_s);
            QVERIFY(next);
            QTest::mouseClick(next, Qt::LeftButton);
        }
        auto* days = calendar->findChild<QAbstractItemView*>();
        QVERIFY(days);
        QModelIndex cell;
        // The page also shows the ends of the months around it: a late day is the last
        // match on the page, an early one the first.
        for (int line = 0; line < days->model()->rowCount(); ++line)
            for (int column = 0; column < days->model()->columnCount(); ++column) {
                const QModelIndex index = days->model()->index(line, column);
                if (days->model()->data(index).toString() != QString::number(due.day())) continue;
                // On a page for May that begins with the last days of April, 30 appears first for
                // April and then for May, so the later one is kept. For the 4th the first match is
                // kept, since June's 4th may follow it.
                if (!cell.isValid() || due.day() >= 15) cell = index;
            }
        QVERIFY(cell.isValid());
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(cell).center());
        // Compares the full date, so a click on the same day number of a neighbouring month would
        // fail here.
        QCOMPARE(calendar->selectedDate(), due);
        click(u"OK"_s);
        QVERIFY(waitFor([&] { return !calendar || !calendar->isVisible(); }));
        QVERIFY(waitShows(due.toString(u"dd/MM/yyyy"_s)));
        shot(u"credential-dialog"_s);
        click(u"Save"_s);
        QVERIFY(waitSnackBar(u"Credential added"_s));
        QVERIFY(waitShows(u"Journey Mail"_s));
        QVERIFY(
            shows(window.get(), u"Next Password Change Due: "_s + due.toString(u"dd/MM/yyyy"_s)));
        QVERIFY(!shows(window.get(), credentialPassword)); // hidden until asked
        shot(u"credential"_s);
    }

    // Needs the detail page with the credential that the previous slot saved. The same button is
    // found as "Show password" first and as "Hide password" after the click.
    void revealsAndHidesThePassword()
    {
        click(u"Show password"_s);
        QVERIFY(waitShows(credentialPassword));
        shot(u"password-shown"_s);
        click(u"Hide password"_s);
        QVERIFY(waitFor([&] { return !shows(window.get(), credentialPassword); }));
        click(u"Back"_s); // to the record list, which fetches again
        QVERIFY(waitFor([&] {
            auto* view = list(u"Vault records"_s);
            return view && view->model()->rowCount() == 4;
        }));
        click(u"Back"_s); // to the dashboard
        QVERIFY(waitShows(u"Welcome Back"_s));
    }

    // The reminder comes from the change date chosen for the credential, ten days ahead; that
    // distance must give both the word "Important" and "10 day(s) left".
    void seesTheReminderAsImportantAndDeletesIt()
    {
        click(u"View Reminders"_s);
        QVERIFY(waitShows(u"Reminders & Alerts"_s));
        QWidget* tile = nullptr;
        QVERIFY(waitFor([&] {
            for (auto* widget : window->findChildren<QWidget*>())
                if (widget->isVisible() && widget->accessibleName() == u"Journey Mail"_s)
                    return (tile = widget) != nullptr;
            return false;
        }));
        QVERIFY2(tile->accessibleDescription().contains(u"Important"_s),
                 qPrintable(tile->accessibleDescription()));
        QVERIFY(shows(window.get(), u"10 day(s) left"_s));
        shot(u"reminders"_s);
        click(u"Delete Reminder"_s);
        QVERIFY(waitShows(u"Delete Reminder?"_s));
        click(u"Delete"_s);
        // The second wait starts only if the snack bar was not seen in time. Whichever of the two
        // held, the next line still insists on the empty page.
        QVERIFY(waitSnackBar(u"Reminder deleted successfully"_s) ||
                waitShows(u"No Reminders Available"_s));
        QVERIFY(waitShows(u"No Reminders Available"_s));
        shot(u"reminders-empty"_s);
        click(u"Back"_s);
        QVERIFY(waitShows(u"Welcome Back"_s));
    }

    void deletesARecord()
    {
        click(u"View 2FA Records"_s);
        QAbstractItemView* view = nullptr;
        QVERIFY(waitFor([&] {
            view = list(u"Vault records"_s);
            return view && view->model()->rowCount() == 4;
        }));
        const int row = rowReading(view, u"https://myshop.net"_s);
        QVERIFY(row >= 0);
        // The Delete key acts on the current row of the focused list, so both are set before the
        // key is sent.
        view->setFocus(Qt::OtherFocusReason);
        view->setCurrentIndex(view->model()->index(row, 0));
        QTest::keyClick(view, Qt::Key_Delete);
        QVERIFY(waitShows(u"Delete Contact?"_s));
        QVERIFY(shows(window.get(), u"Are you sure you want to delete \"https://myshop.net\"?"_s));
        click(u"Delete"_s);
        QVERIFY(waitSnackBar(u"Record deleted successfully"_s));
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(rowReading(view, u"https://myshop.net"_s), -1);
        shot(u"record-deleted"_s);
        click(u"Back"_s);
        QVERIFY(waitShows(u"Welcome Back"_s));
    }

    void logsOut()
    {
        click(u"Logout"_s);
        QVERIFY(waitShows(u"Are you sure you want to log out?"_s));
        shot(u"logout-dialog"_s);
        // By now two buttons read "Logout", the card's and the dialog's, and the last in the list
        // is taken.
        const auto confirm = buttonsNamed(window.get(), u"Logout"_s);
        QVERIFY(!confirm.isEmpty());
        QTest::mouseClick(confirm.last(), Qt::LeftButton); // the dialog's, above the card's
        // Reading a preference is a coroutine, so each poll runs it to its end. The wait is over
        // when no token is stored any more.
        QVERIFY(waitFor([&] {
            return !QCoro::waitFor(platform::preferences().text(settings::token.name())).present();
        }));
        // Back at a fresh start screen, with no account key any more: the set-up form.
        QVERIFY(waitShows(u"Set up this computer"_s));
        // A single route means that no signed-in screen is left beneath the set-up form.
        QCOMPARE(root->navigator()->routes().size(), 1);
        shot(u"after-logout"_s);
    }

    void nothingSecretWasWritten()
    {
        // The window goes first, then the service, then the capture, so that lines written while
        // shutting down are searched as well.
        window.reset();
        service.stop();
        const QByteArray appOutput = capture->release();
        const QByteArray serviceOutput = service.output();
        // Show what was captured (test results included), with any secret blacked out.
        QByteArray shown = appOutput;
        for (const QString& secret : {token, passcode, credentialPassword, pcPin})
            if (!secret.isEmpty()) shown.replace(secret.toUtf8(), "[redacted]");
        // Happens after the release, when standard output is the real one again, and before the
        // checks, so that the lines are also there to read when a check fails.
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stdout);
        // With nothing captured, the searches below would all succeed without having tested
        // anything.
        QVERIFY2(!appOutput.isEmpty(), "the application's lines were not captured");
        QVERIFY(!token.isEmpty());
        for (const QByteArray& output : {appOutput, serviceOutput}) {
            QVERIFY2(!output.contains(token.toUtf8()), "the session token was written");
            QVERIFY2(!output.contains(passcode.toUtf8()), "the passcode was written");
            QVERIFY2(!output.contains(credentialPassword.toUtf8()), "a password was written");
            QVERIFY2(!output.contains(pcPin.toUtf8()), "a PC pin was written");
            // A plain search would not recognise the password in its encoded form, so that form is
            // looked for separately.
            QVERIFY2(!output.contains(QByteArray(credentialPassword.toUtf8()).toBase64()),
                     "a password was written in base64");
        }
        // The service keeps them sealed: neither its database nor its log holds them.
        for (const QString& file : {service.databasePath(), service.databasePath() + u"-wal"_s}) {
            QFile stored(file);
            // The write-ahead log need not exist: SQLite normally removes it when the last
            // connection closes.
            if (!stored.open(QIODevice::ReadOnly)) continue;
            const QByteArray bytes = stored.readAll();
            QVERIFY2(!bytes.contains(pcPin.toUtf8()), qPrintable(file + u" holds the PC pin"_s));
            QVERIFY2(!bytes.contains(credentialPassword.toUtf8()),
                     qPrintable(file + u" holds a password"_s));
        }
    }
};

// The environment is changed before QApplication is built, so that Qt and the application see only
// the new paths. The sandbox is declared first and so outlives both the application object and the
// test.
int main(int argc, char** argv)
{
    // A home of its own, so that nothing of the user's settings, keyring or session bus
    // plays a part (without a bus the token stays in memory).
    QTemporaryDir sandbox;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, sandbox.path().toLocal8Bit() + '/' + QByteArray(name).toLower());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication application(argc, argv);
    // Declared after the application object, so that any widget the test still holds is destroyed
    // while QApplication exists.
    TestJourney test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_journey.moc"
