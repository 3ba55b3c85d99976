// The reminders screen as a user meets it: what it asks the vault service, which of its
// four views it shows, and how deleting a reminder goes, against the scripted service.

#include "reminders_world.h"

#include "ui/labels.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QToolButton>
#include <QWheelEvent>

using namespace remindertest;
using testsupport::ScriptedReply;

namespace {

// The snack bar's two colours: blue after a deletion that worked, red after one that was refused
// or failed. Red is also the bell's colour on the badge of an urgent reminder.
const QColor blue = ui::theme::infoBlue;
const QColor red = ui::theme::errorRed;

// Finds a button at any depth below the screen by its object name. The result is null when no
// button has that name, and callers use it unchecked, so renaming refreshButton or backButton in
// the screen crashes the tests that press them.
QToolButton* barButton(QWidget* screen, const QString& name)
{
    return screen->findChild<QToolButton*>(name);
}

// The button sits in the error view but is found whichever view is current; a test that cares
// whether it can be seen has to ask isVisible().
QPushButton* retryButton(QWidget* screen)
{
    return screen->findChild<QPushButton*>(u"retryButton"_s);
}

// Presses the delete button of the tile at index.
void pressDelete(RemindersListScreen* screen, int index)
{
    // This only opens the confirmation. Nothing is sent until the test also clicks the dialog's
    // confirmButton. The index must be that of an existing tile, as at() does not accept another.
    QTest::mouseClick(screen->tiles().at(index)->deleteButton(), Qt::LeftButton);
}

// The path has to match the screen's request exactly, as it serves both to script the answer and
// to count requests. For id "7" it is "/api/credential/delete/7".
QByteArray deletePath(const QByteArray& id)
{
    return "/api/credential/delete/" + id;
}

// The tile at index shows the deletion spinner in place of its delete button.
bool isDeleting(RemindersListScreen* screen, int index)
{
    // isHidden() is true for a button that was itself hidden, not for one that is merely out of
    // sight because another view covers the list. An index outside the list gives false, so a test
    // that expects false should also check which tiles there are.
    const QList<ReminderTile*> tiles = screen->tiles();
    return index >= 0 && index < tiles.size() && tiles[index]->deleteButton()->isHidden();
}

// Whether the picture has a pixel of exactly that colour.
bool shows(const QImage& picture, const QColor& colour)
{
    // The match is exact, so the blended pixels along a smoothed edge do not count: at least one
    // pixel must be fully covered by the colour.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == colour) return true;
    return false;
}

// Confirms the deletion of the tile at index and checks that it stopped before the wire:
// the reason in red and the tile not deleting.
void deletionRefused(World& world, RemindersListScreen* screen, int index, const QString& reason)
{
    // A failing check in here returns from this helper only, not from the test that called it.
    // Callers that go on therefore ask QTest::currentTestFailed() afterwards and stop if it is
    // set.
    pressDelete(screen, index);
    QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
    // Waits for the text, as the refusal may reach the snack bar after the click has returned. The
    // colour and the tile are then read at once, so they must already be settled when the text
    // appears.
    QTRY_COMPARE(world.snackText(), reason);
    QCOMPARE(world.snackColour(), red);
    QVERIFY(!isDeleting(screen, index));
}

} // namespace

// Each test builds its own World, scripts the answers, shows the screen and then acts on it with
// mouse and keys as a user would. Scripting comes first because the first load starts when the
// screen is shown. Answers set with on() belong to a path, while those given to enqueue() are used
// up in the order in which requests arrive. Results that depend on an answer are awaited with the
// QTRY macros; where nothing should happen, the test lets the world settle and then counts the
// requests. Methods ending in _data supply the rows for the test of the same name.
class TestReminderListScreen : public QObject
{
    Q_OBJECT

private slots:
    void firstShowLoadsWithTheToken()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("1", "Mail", 2)})));
        auto* screen = world.open();
        QVERIFY(screen);

        // Exactly one request: showing the screen must not start a second load.
        QCOMPARE(world.requestCount(), 1);
        const auto request = world.server.requests().front();
        QCOMPARE(request.method, "GET"_ba);
        QCOMPARE(request.path, listPath);
        QVERIFY(!request.hasQuery);
        QVERIFY(request.body.isEmpty());
        // World stores the token "t" unless told otherwise, and the header puts the word Token and
        // a space before it.
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Token t"));

        QCOMPARE(currentView(screen), u"reminderList"_s);
        QCOMPARE(tileTitles(screen), QStringList{u"Mail"_s});
        // The log must name the full address, the server's base followed by the path, and then the
        // status of the answer.
        QVERIFY(world.logMentions(u"EXPIRING CREDENTIALS URL: "_s + world.server.baseUrl() +
                                  QString::fromLatin1(listPath)));
        QVERIFY(world.logMentions(u"EXPIRING CREDENTIALS STATUS: 200"_s));
        QCOMPARE(testsupport::unnamed(world.stack.get()), QStringList());
    }

    // While the first answer is awaited only the spinner shows; the bar stays usable.
    void loadingViewAndBarDuringALoad()
    {
        World world;
        // The first load gets no answer at all, so whatever ends the loading view below must come
        // from the second one.
        world.server.enqueue(ScriptedReply::never());
        world.server.enqueue(ScriptedReply::json(200, listBody({element("2", "Bank", 20)})));
        // Built by hand, because World::open() waits for the first load to end and would give up
        // with null after 5 seconds here.
        auto* screen = new RemindersListScreen;
        QVERIFY(world.show(screen));
        QVERIFY(world.server.waitForRequests(1));
        QVERIFY(screen->isLoading());
        QCOMPARE(currentView(screen), u"loadingView"_s);

        auto* refresh = barButton(screen, u"refreshButton"_s);
        QCOMPARE(refresh->toolTip(), u"Refresh"_s);
        // Refreshing during a load has to send a second request at once, not be ignored or held
        // back until the first is answered.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QVERIFY(world.server.waitForRequests(2));
        QTRY_COMPARE(currentView(screen), u"reminderList"_s);
        // The list appears although the first request is still open, so an unanswered older load
        // must not hold the screen in its loading view.
        QCOMPARE(tileTitles(screen), QStringList{u"Bank"_s});

        auto* back = barButton(screen, u"backButton"_s);
        QCOMPARE(back->accessibleName(), u"Back"_s);
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(world.stack->topRoute()->objectName(), u"home"_s);
    }

    // Leaving the screen must work at once while its request is still open; home, the plain page
    // that World::show puts beneath it, is then on top.
    void backDuringALoad()
    {
        World world;
        world.server.on(listPath, ScriptedReply::never());
        auto* screen = new RemindersListScreen;
        QVERIFY(world.show(screen));
        QVERIFY(world.server.waitForRequests(1));
        QTest::mouseClick(barButton(screen, u"backButton"_s), Qt::LeftButton);
        QCOMPARE(world.stack->topRoute()->objectName(), u"home"_s);
    }

    // An older answer that arrives after a newer load has ended changes nothing.
    void theNewestLoadWins()
    {
        World world;
        auto slow = ScriptedReply::json(200, listBody({element("1", "Old", 2)}));
        // The delay lets the second answer, sent without one, overtake the first. The queue serves
        // by arrival, so the load started by showing the screen gets "Old" and the one started by
        // F5 gets "New".
        slow.delayMs = 500;
        world.server.enqueue(slow);
        world.server.enqueue(ScriptedReply::json(200, listBody({element("2", "New", 20)})));
        auto* screen = new RemindersListScreen;
        QVERIFY(world.show(screen));
        // The first request has to reach the server before F5 is pressed, or the two loads could
        // take each other's answers from the queue.
        QVERIFY(world.server.waitForRequests(1));
        QTest::keyClick(screen, Qt::Key_F5);
        QTRY_COMPARE(tileTitles(screen), QStringList{u"New"_s});
        // 700 outlasts the 500 ms delay, so the old answer has arrived by the time the titles are
        // compared again. Without this wait the test would pass even if "Old" replaced "New"
        // later.
        World::settle(700);
        QCOMPARE(tileTitles(screen), QStringList{u"New"_s});
        QVERIFY(!screen->isLoading());
    }

    // The rows lie on both sides of each limit: up to 3 days is Urgent, which includes 0 and days
    // already past, 4 to 10 is Important, and from 11 on it is Normal. The rest cover values that
    // are not plain whole numbers.
    void statusTable_data()
    {
        QTest::addColumn<QByteArray>("days"); // JSON text; empty: absent
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("urgentBadge");
        QTest::addColumn<QString>("ending");

        QTest::newRow("3") << "3"_ba << u"Urgent"_s << true << u" \u2022 3 day(s) left"_s;
        QTest::newRow("0") << "0"_ba << u"Urgent"_s << true << u" \u2022 0 day(s) left"_s;
        QTest::newRow("-2") << "-2"_ba << u"Urgent"_s << true << u" \u2022 -2 day(s) left"_s;
        QTest::newRow("4") << "4"_ba << u"Important"_s << false << u" \u2022 4 day(s) left"_s;
        QTest::newRow("10") << "10"_ba << u"Important"_s << false << u" \u2022 10 day(s) left"_s;
        QTest::newRow("11") << "11"_ba << u"Normal"_s << false << u" \u2022 11 day(s) left"_s;
        // A whole number sent as text counts like the number itself: "5" falls between 4 and 10
        // and gives Important.
        QTest::newRow("text 5") << "\"5\""_ba << u"Important"_s << false
                                << u" \u2022 5 day(s) left"_s;
        // With no usable count the reminder is taken to have 999 days left, which makes it Normal
        // and shows that number to the user.
        QTest::newRow("missing") << ""_ba << u"Normal"_s << false << u" \u2022 999 day(s) left"_s;
        QTest::newRow("7.5") << "7.5"_ba << u"Normal"_s << false << u" \u2022 999 day(s) left"_s;
        // The written form decides, not the value: 7.0 equals 7, which would be Important, but is
        // treated like 7.5 and falls back to 999 days.
        QTest::newRow("7.0") << "7.0"_ba << u"Normal"_s << false << u" \u2022 999 day(s) left"_s;
    }

    void statusTable()
    {
        QFETCH(QByteArray, days);
        QFETCH(QString, status);
        QFETCH(bool, urgentBadge);
        QFETCH(QString, ending);

        // Put together by hand because element() takes the days as an int and could not write
        // text, a fraction or a missing field. For the row "3" the item ends in "days_remaining":3
        // and a closing brace; for "missing" the field is left out. The id is a bare number here,
        // a form the screen has to accept as well.
        QByteArray item = R"({"credential_id":5,"name":"Mail","expiration_date":"2026-02-01")";
        if (!days.isEmpty()) item += R"(,"days_remaining":)" + days;
        item += "}";
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({item})));
        auto* screen = world.open();
        QVERIFY(screen);
        QCOMPARE(screen->tiles().size(), 1);
        const ReminderTile* tile = screen->tiles().front();
        // A screen reader hears the status after the description.
        QVERIFY2(tile->accessibleDescription().endsWith(u". "_s + status),
                 qPrintable(tile->accessibleDescription()));
        // The disc behind the bell, and the bell on it.
        const QImage badge = tile->findChild<QWidget*>(u"reminderBadge"_s)->grab().toImage();
        // A point 5 pixels from the left edge at half height shows the disc and not the bell drawn
        // on it. It is pale red for Urgent and pale blue for both other statuses.
        QCOMPARE(badge.pixelColor(5, badge.height() / 2),
                 urgentBadge ? QColor(0xFD, 0xE4, 0xE4) : QColor(0xE2, 0xEC, 0xFB));
        // The bell has the strong colour that goes with its disc. Looking for the other colour too
        // catches a badge that mixes the two.
        QVERIFY(shows(badge, urgentBadge ? red : ui::theme::primary));
        QVERIFY(!shows(badge, urgentBadge ? ui::theme::primary : red));
        const auto* description = tile->findChild<QLabel*>(u"reminderDescription"_s);
        // Beginning and end are checked separately. For the row "3" the text starts with "Expires
        // on 2026-02-01" and ends with a bullet and "3 day(s) left".
        QVERIFY(description->text().startsWith(u"Expires on 2026-02-01"_s));
        QVERIFY2(description->text().endsWith(ending), qPrintable(description->text()));
        QCOMPARE(tile->findChild<QLabel*>(u"reminderDate"_s)->text(), u"2026-02-01"_s);
        QCOMPARE(tile->accessibleName(), u"Mail"_s);
        QVERIFY(tile->accessibleDescription().contains(description->text()));
        // Important and Normal share one badge, so the spoken description is where this test tells
        // them apart.
        QVERIFY(tile->accessibleDescription().contains(status));
    }

    // An answer counts as good only with status 200 and either "success" equal to 1, as text or
    // number, or "status" equal to true. A good answer without reminders leads to the empty view;
    // everything else leads to the error view with the service's message, a fixed text or the
    // reason.
    void loadOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("message"); // exact, or a prefix ending in ": "

        QTest::newRow("success 1 without data")
            << 200 << R"({"success":"1"})"_ba << u"emptyView"_s << QString();
        QTest::newRow("success number 1, null data")
            << 200 << R"({"success":1,"data":null})"_ba << u"emptyView"_s << QString();
        QTest::newRow("status true, empty data")
            << 200 << R"({"status":true,"data":[]})"_ba << u"emptyView"_s << QString();
        QTest::newRow("success 0 without message")
            << 200 << R"({"success":"0"})"_ba << u"errorView"_s << u"Failed to load reminders"_s;
        QTest::newRow("refused with message")
            << 200 << R"({"success":"0","message":"Come back later"})"_ba << u"errorView"_s
            << u"Come back later"_s;
        // The boolean true in "success" is not the 1 the screen looks for, so the load fails even
        // though the answer carries a usable reminder.
        QTest::newRow("success true without status")
            << 200 << R"({"success":true,"data":[{"credential_id":1,"name":"A"}]})"_ba
            << u"errorView"_s << u"Failed to load reminders"_s;
        // The HTTP status is judged before the body: this body alone would count as success, yet
        // the user sees the server error.
        QTest::newRow("status 500")
            << 500 << R"({"success":"1"})"_ba << u"errorView"_s << u"Server Error: 500"_s;
        // 204 is a success in HTTP terms, but the screen accepts 200 alone.
        QTest::newRow("status 204") << 204 << ""_ba << u"errorView"_s << u"Server Error: 204"_s;
        QTest::newRow("not JSON") << 200 << "<html>oops</html>"_ba << u"errorView"_s
                                  << u"Network error: "_s;
        // Data of the wrong shape is reported like a body that cannot be parsed, not shown as an
        // empty list. The next row asks the same of a single wrong element.
        QTest::newRow("data not a list") << 200 << R"({"success":"1","data":{"a":1}})"_ba
                                         << u"errorView"_s << u"Network error: "_s;
        QTest::newRow("element not an object")
            << 200 << R"({"success":"1","data":[1]})"_ba << u"errorView"_s << u"Network error: "_s;
    }

    void loadOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, view);
        QFETCH(QString, message);

        World world;
        world.server.on(listPath, ScriptedReply::json(status, body));
        auto* screen = world.open();
        QVERIFY(screen);
        QCOMPARE(currentView(screen), view);
        // The rows for the empty view have no message, so the test ends here, before the checks
        // that apply to the error view only.
        if (view == u"emptyView"_s) {
            QCOMPARE(screen->findChild<QLabel*>(u"emptyText"_s)->text(),
                     u"No Reminders Available"_s);
            QVERIFY(screen->findChild<QLabel*>(u"emptyText"_s)->isVisible());
            return;
        }
        // The detail after the colon is left open, but there has to be some: for "Network error: "
        // the label must be longer than that prefix.
        if (message.endsWith(u": "_s)) {
            QVERIFY2(errorText(screen).startsWith(message), qPrintable(errorText(screen)));
            QVERIFY(errorText(screen).size() > message.size());
        } else {
            QCOMPARE(errorText(screen), message);
        }
        QVERIFY(retryButton(screen)->isVisible());
        QCOMPARE(retryButton(screen)->text(), u"Retry"_s);
        QVERIFY(screen->findChild<QLabel*>(u"errorIcon"_s)->isVisible());
        QCOMPARE(testsupport::unnamed(world.stack.get()), QStringList());
        QVERIFY(!world.logMentions(u"Come back later"_s)); // the body is not logged
    }

    void retryReloads()
    {
        World world;
        // The queue gives the failure to the first load and the good list to the one started by
        // Retry, so the order of these two lines matters.
        world.server.enqueue(ScriptedReply::json(500, "{}"));
        world.server.enqueue(ScriptedReply::json(200, listBody({element("1", "Mail", 2)})));
        auto* screen = world.open();
        QVERIFY(screen);
        QCOMPARE(errorText(screen), u"Server Error: 500"_s);
        QTest::mouseClick(retryButton(screen), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"reminderList"_s);
        // One request for the first load and one for the retry. The retry must carry the token
        // just as the first load did.
        QCOMPARE(world.requestsTo(listPath).size(), 2);
        QCOMPARE(world.requestsTo(listPath).last().header("Authorization"),
                 std::optional<QByteArray>("Token t"));
    }

    void noTokenSendsNothing_data()
    {
        // World turns a null QString into no stored token at all. Both rows must end in the same
        // message.
        QTest::addColumn<QString>("stored");
        QTest::newRow("none") << QString();
        QTest::newRow("empty") << u""_s;
    }

    void noTokenSendsNothing()
    {
        QFETCH(QString, stored);
        World world(stored);
        // A good answer is scripted although none should be asked for: if a request did go out,
        // the screen would leave the error view.
        world.server.on(listPath, ScriptedReply::json(200, listBody({})));
        auto* screen = world.open();
        QVERIFY(screen);
        QCOMPARE(currentView(screen), u"errorView"_s);
        QCOMPARE(errorText(screen), u"Authentication token not found!"_s);
        // Gives a request that was sent late the time to reach the server before the count is
        // taken.
        World::settle();
        QCOMPARE(world.requestCount(), 0);
    }

    // A secret store that cannot be read is not reported as a missing token, on the load
    // (the error view) and on a deletion (the snack bar); nothing is sent either time.
    void unreadableSecretStoreSendsNothing()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        const QString storeError = u"The secret store could not be read: keyring locked"_s;
        // Set before the screen opens, because the first load already reads the token.
        world.prefs->failReads(settings::token.name(), u"keyring locked"_s);
        auto* screen = world.open();
        QVERIFY(screen);
        QCOMPARE(currentView(screen), u"errorView"_s);
        QCOMPARE(errorText(screen), storeError);
        QCOMPARE(world.requestCount(), 0);

        // A null message ends the failure, so that Retry can load the list that the deletion below
        // needs.
        world.prefs->failReads(settings::token.name(), QString());
        QTest::mouseClick(retryButton(screen), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"reminderList"_s);
        QCOMPARE(world.requestCount(), 1);

        // Reading fails again only after the list is there. The deletion must therefore read the
        // token anew and not rely on the one used for the load.
        world.prefs->failReads(settings::token.name(), u"keyring locked"_s);
        deletionRefused(world, screen, 0, storeError);
        if (QTest::currentTestFailed()) return;
        World::settle();
        // The one request is the load after Retry; neither the first load nor the deletion reached
        // the server.
        QCOMPARE(world.requestCount(), 1);
    }

    // A failed reload hides the list but keeps it; the next good load replaces it.
    void failedLoadKeepsThePreviousReminders()
    {
        World world;
        // Used in this order: "Mail" for the first load, 503 for the refresh, "Bank" for the
        // retry.
        world.server.enqueue(ScriptedReply::json(200, listBody({element("1", "Mail", 2)})));
        world.server.enqueue(ScriptedReply::json(503, "{}"));
        world.server.enqueue(ScriptedReply::json(200, listBody({element("2", "Bank", 9)})));
        auto* screen = world.open();
        QVERIFY(screen);
        QTest::mouseClick(barButton(screen, u"refreshButton"_s), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"errorView"_s);
        QCOMPARE(errorText(screen), u"Server Error: 503"_s);
        QCOMPARE(tileTitles(screen), QStringList{u"Mail"_s}); // kept behind the error
        QTest::mouseClick(retryButton(screen), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"reminderList"_s);
        // The new list takes the place of the old one; "Mail" must not remain beside "Bank".
        QCOMPARE(tileTitles(screen), QStringList{u"Bank"_s});
    }

    // Pulling the list past its top, F5 and the context menu's "Refresh" all reload.
    void otherWaysToReload_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("wheel past the top") << u"wheel"_s;
        QTest::newRow("drag down") << u"drag"_s;
        QTest::newRow("F5") << u"f5"_s;
        QTest::newRow("context menu") << u"menu"_s;
    }

    void otherWaysToReload()
    {
        QFETCH(QString, way);
        World world;
        world.server.enqueue(ScriptedReply::json(200, listBody({element("1", "Mail", 2)})));
        auto slow = ScriptedReply::json(200, listBody({element("2", "Bank", 9)}));
        // The delay leaves time to see the loading view after the second request has arrived. With
        // an immediate answer the check for that view could come too late.
        slow.delayMs = 300;
        world.server.enqueue(slow);
        auto* screen = world.open();
        QVERIFY(screen);
        auto* list = screen->findChild<QScrollArea*>(u"reminderList"_s);
        ReminderTile* tile = screen->tiles().front();

        if (way == u"wheel"_s) {
            const QPointF at(40, 40);
            // Two notches of 120 are needed; smallPullsDoNotReload shows that one is not enough.
            // They go to the viewport, since that is where a scroll area receives its wheel
            // events.
            for (int notch = 0; notch < 2; ++notch) {
                QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(list->viewport(), &wheel);
            }
        } else if (way == u"drag"_s) {
            // The drag starts on a tile, not on free space, so the tile must not keep the mouse
            // movement from the list. It goes down in two moves to 120 pixels below the start.
            const QPoint start(tile->width() / 2, tile->height() / 2);
            QTest::mousePress(tile, Qt::LeftButton, {}, start);
            QTest::mouseMove(tile, start + QPoint(0, 40));
            QTest::mouseMove(tile, start + QPoint(0, 120));
            QTest::mouseRelease(tile, Qt::LeftButton, {}, start + QPoint(0, 120));
        } else if (way == u"f5"_s) {
            // The key goes to a focused tile within the list, which shows that F5 works there as
            // well as on the screen itself.
            tile->setFocus();
            QTest::keyClick(tile, Qt::Key_F5);
        } else {
            // With the policy ActionsContextMenu Qt builds the menu from the widget's own actions.
            // Checking the policy and triggering the action therefore stands for choosing the
            // entry, without opening a menu that would block the test.
            const QList<QAction*> actions =
                screen->findChild<QWidget*>(u"remindersBody"_s)->actions();
            QCOMPARE(actions.size(), 1);
            QCOMPARE(actions.front()->text(), u"Refresh"_s);
            QCOMPARE(screen->findChild<QWidget*>(u"remindersBody"_s)->contextMenuPolicy(),
                     Qt::ActionsContextMenu);
            actions.front()->trigger();
        }

        QVERIFY(world.server.waitForRequests(2));
        QCOMPARE(currentView(screen), u"loadingView"_s); // every load starts in the loading view
        // Only the second answer holds "Bank", so its title proves that the reload was carried
        // through and not merely started.
        QTRY_COMPARE(tileTitles(screen), QStringList{u"Bank"_s});
    }

    // A single wheel notch at the top, or a drag that starts below the top, does not reload.
    void smallPullsDoNotReload()
    {
        // The wheel turns one notch where two would reload, and the drag covers 30 pixels, from 20
        // to 50, against 120 in otherWaysToReload. As one follows the other without a reload in
        // between, the two must not add up to a full pull either.
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("1", "Mail", 2)})));
        auto* screen = world.open();
        QVERIFY(screen);
        auto* list = screen->findChild<QScrollArea*>(u"reminderList"_s);
        const QPointF at(40, 40);
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        ReminderTile* tile = screen->tiles().front();
        QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(30, 20));
        QTest::mouseMove(tile, QPoint(30, 50));
        QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(30, 50));
        // A reload would be sent soon after the release, so the count is taken only once the world
        // has settled. The one request is the first load.
        World::settle();
        QCOMPARE(world.requestCount(), 1);
    }

    // The rows cover the three forms in which the service reports success: "1" as text, 1 as a
    // number, and "status" true. The service's own message is shown if there is one, otherwise the
    // default text.
    void confirmationAndSuccessfulDeletion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("default message")
            << R"({"success":"1"})"_ba << u"Reminder deleted successfully"_s;
        QTest::newRow("number 1") << R"({"success":1})"_ba << u"Reminder deleted successfully"_s;
        QTest::newRow("service message")
            << R"({"status":true,"message":"Credential removed"})"_ba << u"Credential removed"_s;
    }

    void confirmationAndSuccessfulDeletion()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2),
                                                                     element("8", "Bank", 5)})));
        auto answer = ScriptedReply::json(200, body);
        // Without the delay the tile could be gone before its spinner is checked.
        answer.delayMs = 300;
        world.server.on(deletePath("7"), answer);
        auto* screen = world.open();
        QVERIFY(screen);

        QCOMPARE(screen->tiles().front()->deleteButton()->toolTip(), u"Delete Reminder"_s);
        // Both tiles are present, so the question must name "Mail", the title of the tile that was
        // pressed.
        pressDelete(screen, 0);
        QVERIFY(world.dialog());
        QVERIFY(world.dialogTexts().contains(u"Delete Reminder?"_s));
        QVERIFY(world.dialogTexts().contains(
            u"Do you want to delete \"Mail\"? This action cannot be undone."_s));
        QCOMPARE(world.dialogButton(u"cancelButton"_s)->text(), u"Cancel"_s);
        QCOMPARE(world.dialogButton(u"confirmButton"_s)->text(), u"Delete"_s);
        QCOMPARE(testsupport::unnamed(world.dialog()), QStringList());
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);

        // The first request was the list and the second is the deletion.
        QVERIFY(world.server.waitForRequests(2));
        QTRY_VERIFY(isDeleting(screen, 0));
        // Button and spinner trade places on the tile being deleted; the other tile must keep its
        // button.
        QVERIFY(!screen->tiles().front()->deleteButton()->isVisible());
        QVERIFY(screen->tiles().front()->findChild<QWidget*>(u"deleteSpinner"_s)->isVisible());
        QVERIFY(!isDeleting(screen, 1));

        const auto request = world.server.requests().back();
        // The service deletes on a GET with the id in the path, so the request has neither a query
        // nor another method to tell it apart from a load.
        QCOMPARE(request.method, "GET"_ba);
        QCOMPARE(request.path, deletePath("7"));
        QVERIFY(!request.hasQuery);
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Token t"));

        QTRY_COMPARE(tileTitles(screen), QStringList{u"Bank"_s});
        // Read without waiting: the snack bar has to be up by the time the tile is gone.
        QCOMPARE(world.snackText(), message);
        QCOMPARE(world.snackColour(), blue);
        QCOMPARE(tileTitles(screen).size(), 1);
        QVERIFY(world.logMentions(u"DELETE CREDENTIAL URL: "_s + world.server.baseUrl() +
                                  u"/api/credential/delete/7"_s));
        QVERIFY(world.logMentions(u"DELETE CREDENTIAL STATUS: 200"_s));
        QVERIFY(world.logMentions(u"DELETE CREDENTIAL BODY: "_s));
        QCOMPARE(world.requestsTo(listPath).size(), 1); // removed here, not reloaded
    }

    // The same rules as for a load decide what counts as success, so "success" true alone and
    // status 204 are failures here too. In each case the reminder has to stay.
    void failedDeletionKeepsTheReminder_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // exact, or a prefix ending in ": "

        QTest::newRow("refused") << 200 << R"({"success":"0"})"_ba
                                 << u"Failed to delete reminder"_s;
        QTest::newRow("refused with message")
            << 200 << R"({"success":false,"message":"Locked"})"_ba << u"Locked"_s;
        QTest::newRow("success true alone")
            << 200 << R"({"success":true})"_ba << u"Failed to delete reminder"_s;
        QTest::newRow("204") << 204 << ""_ba << u"Server Error: 204"_s;
        // The body claims success, but the status is looked at first.
        QTest::newRow("500") << 500 << R"({"success":"1"})"_ba << u"Server Error: 500"_s;
        QTest::newRow("200 not JSON") << 200 << "deleted"_ba << u"Network error: "_s;
        // An empty body with status 200 cannot be read as JSON and so does not count as a
        // confirmed deletion.
        QTest::newRow("200 empty") << 200 << ""_ba << u"Network error: "_s;
    }

    void failedDeletionKeepsTheReminder()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        world.server.on(deletePath("7"), ScriptedReply::json(status, body));
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 0);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QVERIFY(world.server.waitForRequests(2));
        // Any text ends the wait, so that a wrong message fails at the comparison below and is
        // shown there, not as a mere timeout.
        QTRY_VERIFY(!world.snackText().isEmpty());
        if (message.endsWith(u": "_s))
            QVERIFY2(world.snackText().startsWith(message), qPrintable(world.snackText()));
        else
            QCOMPARE(world.snackText(), message);
        QCOMPARE(world.snackColour(), red);
        // The failure must leave the tile usable: still in the list, no longer marked as being
        // deleted, and with its button back for another try.
        QCOMPARE(tileTitles(screen), QStringList{u"Mail"_s});
        QVERIFY(!isDeleting(screen, 0));
        QVERIFY(screen->tiles().front()->deleteButton()->isVisible());
    }

    void noAnswerSendsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << u"cancel"_s;
        QTest::newRow("click outside") << u"outside"_s;
        QTest::newRow("Escape") << u"escape"_s;
    }

    void noAnswerSendsNothing()
    {
        QFETCH(QString, how);
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        // The deletion would succeed if it were sent. A way of closing the dialog that wrongly
        // confirms would thus show up in the request count, the list and the snack bar.
        world.server.on(deletePath("7"), ScriptedReply::json(200, R"({"success":"1"})"));
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 0);
        QVERIFY(world.dialog());
        if (how == u"cancel"_s)
            QTest::mouseClick(world.dialogButton(u"cancelButton"_s), Qt::LeftButton);
        else if (how == u"outside"_s)
            world.clickOutside();
        else
            QTest::keyClick(world.dialogButton(u"cancelButton"_s), Qt::Key_Escape);
        QTRY_VERIFY(!world.dialog());
        World::settle();
        // Only the first load has been sent. Waiting before the count matters, as a wrongly sent
        // deletion would reach the server a moment after the dialog closes.
        QCOMPARE(world.requestCount(), 1);
        QCOMPARE(tileTitles(screen), QStringList{u"Mail"_s});
        QVERIFY(!isDeleting(screen, 0));
        QVERIFY(world.snackText().isEmpty());
    }

    // A title is shown as stored: markup and entities are text, a long one is cut with an
    // ellipsis and whole in its tooltip and accessible name.
    void titleShowsAsStored_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("markup") << "a<b>c</b>d"_ba << u"a<b>c</b>d"_s;
        QTest::newRow("entity") << "&lt;x&gt;"_ba << u"&lt;x&gt;"_s;
        // 400 wide letters are too long for one line of the card at the window size used here.
        QTest::newRow("long") << QByteArray(400, 'w') << QString(400, u'w');
    }
    void titleShowsAsStored()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, title);
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", name, 2)})));
        auto* screen = world.open();
        QVERIFY(screen);
        QTRY_COMPARE(screen->tiles().size(), 1);
        auto* label = screen->tiles().front()->findChild<ui::DataLabel*>(u"reminderTitle"_s);
        QVERIFY(label);
        // A label left on Qt's automatic format would take the first row for rich text and draw
        // its c in bold, without the tags.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // value() is the whole title even when the label shows a shortened one.
        QCOMPARE(label->value(), title);
        QCOMPARE(label->toolTip(), title);
        QCOMPARE(label->accessibleName(), title);
        // The length stands for which row is running: the first two titles have 10 and 9
        // characters and must fit, the third has 400 and must be cut.
        QCOMPARE(label->elided(), title.size() > 100);
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // A reminder without a name gets a substitute title, which the confirmation uses as well. It
    // can still be deleted, because the deletion goes by its id: the number 3 becomes the last
    // part of the path.
    void unnamedReminder()
    {
        World world;
        world.server.on(
            listPath,
            ScriptedReply::json(200, listBody({R"({"credential_id":3,"days_remaining":1})"})));
        world.server.on(deletePath("3"), ScriptedReply::json(200, R"({"success":"1"})"));
        auto* screen = world.open();
        QVERIFY(screen);
        QCOMPARE(tileTitles(screen), QStringList{u"Unnamed Credential"_s});
        pressDelete(screen, 0);
        QVERIFY(world.dialogTexts().contains(
            u"Do you want to delete \"Unnamed Credential\"? This action cannot be undone."_s));
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"emptyView"_s);
        QCOMPARE(world.requestsTo(deletePath("3")).size(), 1);
    }

    // An id that is absent and one that is null are treated alike. Both reminders are shown, but
    // deleting them is refused after the confirmation, before anything is sent.
    void reminderWithoutCredentialId()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(
                                      200, listBody({R"({"name":"Orphan","days_remaining":1})",
                                                     R"({"credential_id":null,"name":"Ghost"})"})));
        auto* screen = world.open();
        QVERIFY(screen);
        for (int i = 0; i < 2; ++i) {
            deletionRefused(world, screen, i, u"Credential id missing, cannot delete"_s);
            if (QTest::currentTestFailed()) return;
            // Both refusals have the same text. If the first snack bar stayed up, the second round
            // would find its text at once and pass without a refusal of its own.
            ui::currentSnackBar(world.stack.get())->dismiss();
        }
        World::settle();
        QCOMPARE(world.requestCount(), 1);
        // Both reminders remain, in the order in which the service gave them.
        QCOMPARE(tileTitles(screen), (QStringList{u"Orphan"_s, u"Ghost"_s}));
    }

    // Removing the last tile must switch the view as well, not leave an empty list on display.
    void deletingTheOnlyReminderLeavesTheEmptyView()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        world.server.on(deletePath("7"), ScriptedReply::json(200, R"({"success":"1"})"));
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 0);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"emptyView"_s);
        QCOMPARE(world.snackText(), u"Reminder deleted successfully"_s);
        World::settle();
        // The empty view comes from the removal itself; the list was not asked for again.
        QCOMPARE(world.requestsTo(listPath).size(), 1);
        QVERIFY(tileTitles(screen).isEmpty());
    }

    void deletionWithoutToken()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        auto* screen = world.open();
        QVERIFY(screen);
        // The token is emptied after the list has loaded, so the deletion has to look it up at the
        // moment it is confirmed.
        world.prefs->put(settings::token.name(), QString());
        deletionRefused(world, screen, 0, u"Authentication token not found!"_s);
        if (QTest::currentTestFailed()) return;
        World::settle();
        // The one request is the load; without a token the deletion must not reach the server.
        QCOMPARE(world.requestCount(), 1);
    }

    // Two deletions in flight, answered in reverse order: each removes its own reminder,
    // although the first answer moves the other reminder up the list.
    void deletionsAnsweredInReverseOrder()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("1", "First", 2),
                                                                     element("2", "Second", 5),
                                                                     element("3", "Third", 12)})));
        auto slow = ScriptedReply::json(200, R"({"success":"1","message":"Third gone"})");
        // Third is deleted first but answered after 700 ms, First is deleted second but answered
        // after 150 ms. First therefore goes while Third still waits, and Third moves from index 2
        // to index 1.
        slow.delayMs = 700;
        world.server.on(deletePath("3"), slow);
        auto quick = ScriptedReply::json(200, R"({"success":"1","message":"First gone"})");
        quick.delayMs = 150;
        world.server.on(deletePath("1"), quick);
        auto* screen = world.open();
        QVERIFY(screen);

        pressDelete(screen, 2);
        QVERIFY(world.dialogTexts().contains(
            u"Do you want to delete \"Third\"? This action cannot be undone."_s));
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        // Both deletions must have arrived before the marks are checked. The count includes the
        // load: 2 after the first deletion, 3 after the second.
        QVERIFY(world.server.waitForRequests(2));
        pressDelete(screen, 0);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QVERIFY(world.server.waitForRequests(3));
        QVERIFY(isDeleting(screen, 0));
        // Second lies between the two and must stay unmarked, and with that it keeps its delete
        // button.
        QVERIFY(!isDeleting(screen, 1));
        QVERIFY(isDeleting(screen, 2));

        QTRY_COMPARE(tileTitles(screen), (QStringList{u"Second"_s, u"Third"_s}));
        QCOMPARE(world.snackText(), u"First gone"_s);
        // Index 0 was marked while First stood there. Now it holds Second, and a mark kept by
        // place would wrongly show on it.
        QVERIFY(!isDeleting(screen, 0));
        QVERIFY(isDeleting(screen, 1)); // the mark moved up with its reminder
        QVERIFY(isDeleting(screen, 1));
        // Had the second answer removed the tile at index 2, where Third stood when it was
        // pressed, nothing would go; had it removed another place, Second could be lost.
        QTRY_COMPARE(tileTitles(screen), QStringList{u"Second"_s});
        QCOMPARE(world.snackText(), u"Third gone"_s);
        QVERIFY(!isDeleting(screen, 0));
        QCOMPARE(world.requestsTo(listPath).size(), 1);
    }

    // A reload while a deletion waits gives the reminders new places: the mark and the
    // removal follow the credential, not the place.
    void reloadWhileDeletingFollowsTheReminder_data()
    {
        // In the first row the waiting deletion succeeds and Second goes from the new list; in the
        // second it is refused and all three stay. The mark must be gone in both.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("deleted") << R"({"success":"1","message":"Gone"})"_ba
                                 << QStringList{u"Zero"_s, u"First"_s};
        QTest::newRow("refused") << R"({"success":"0","message":"Locked"})"_ba
                                 << QStringList{u"Zero"_s, u"First"_s, u"Second"_s};
    }
    void reloadWhileDeletingFollowsTheReminder()
    {
        QFETCH(QByteArray, answer);
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("1", "First", 2),
                                                                     element("2", "Second", 5)})));
        auto slow = ScriptedReply::json(200, answer);
        // Long enough for the reload to finish and for its marks to be checked before the deletion
        // is answered.
        slow.delayMs = 600;
        world.server.on(deletePath("2"), slow);
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 1);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QVERIFY(world.server.waitForRequests(2));

        // Replaces the answer for the list after the first load has used the old one. Zero is now
        // in front, which moves Second from index 1 to index 2.
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("0", "Zero", 1),
                                                                     element("1", "First", 2),
                                                                     element("2", "Second", 5)})));
        QTest::mouseClick(barButton(screen, u"refreshButton"_s), Qt::LeftButton);
        // The three titles show that the new list is in place. Index 1, where Second was pressed,
        // now holds First and must not be marked.
        QTRY_COMPARE(tileTitles(screen), (QStringList{u"Zero"_s, u"First"_s, u"Second"_s}));
        QVERIFY(!isDeleting(screen, 0));
        QVERIFY(!isDeleting(screen, 1));
        QVERIFY(isDeleting(screen, 2));
        QVERIFY(isDeleting(screen, 2));

        // The snack bar signals that the deletion was answered, whether it worked or not. Waiting
        // for the titles would not do, since a refusal leaves them as they are.
        QTRY_VERIFY(!world.snackText().isEmpty());
        QTEST(tileTitles(screen), "left");
        for (int i = 0; i < int(screen->tiles().size()); ++i)
            QVERIFY(!isDeleting(screen, i));
    }

    // A reminder that moved while its confirmation was open is still the one deleted.
    void confirmationFollowsItsReminder()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("1", "First", 2),
                                                                     element("2", "Second", 5)})));
        auto slow = ScriptedReply::json(200, R"({"success":"1"})");
        // Leaves time to open the second confirmation while First is still in the list.
        slow.delayMs = 200;
        world.server.on(deletePath("1"), slow);
        world.server.on(deletePath("2"), ScriptedReply::json(200, R"({"success":"1"})"));
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 0);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        pressDelete(screen, 1); // asks about "Second" while "First" is being deleted
        // With First gone, Second has moved from index 1 to index 0 while its question is still
        // open. Confirming by the old index would find no tile there.
        QTRY_COMPARE(tileTitles(screen), QStringList{u"Second"_s});
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(currentView(screen), u"emptyView"_s);
        // One request for each id: the second confirmation neither missed Second nor sent the
        // deletion of First again.
        QCOMPARE(world.requestsTo(deletePath("2")).size(), 1);
        QCOMPARE(world.requestsTo(deletePath("1")).size(), 1);
    }

    void answersAfterClosingChangeNothing()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        auto slow = ScriptedReply::json(200, R"({"success":"1"})");
        // The answer must come after the screen has been left, or the test would not reach the
        // case it is for.
        slow.delayMs = 300;
        world.server.on(deletePath("7"), slow);
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 0);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        // Going back only once the server has the deletion makes sure that an answer is really on
        // its way.
        QVERIFY(world.server.waitForRequests(2));
        QTest::mouseClick(barButton(screen, u"backButton"_s), Qt::LeftButton);
        // 600 outlasts the 300 ms delay, so the answer has come in by now. It must not bring up a
        // snack bar over the home page or change which page is on top.
        World::settle(600);
        QCOMPARE(world.stack->topRoute()->objectName(), u"home"_s);
        QVERIFY(world.snackText().isEmpty());
    }

    // Up and Down walk the tiles, Delete asks about the current one; Tab reaches every button.
    void keyboard()
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("1", "First", 2),
                                                                     element("2", "Second", 5),
                                                                     element("3", "Third", 12)})));
        auto* screen = world.open();
        QVERIFY(screen);
        // The tiles are taken once and used throughout, which works because nothing in this test
        // reloads the list or removes a reminder.
        const QList<ReminderTile*> tiles = screen->tiles();

        auto* back = barButton(screen, u"backButton"_s);
        // Back is the starting point of the walk and not part of the order; the first Tab has to
        // lead on to the refresh button.
        back->setFocus(Qt::TabFocusReason);
        // In reading order: each tile, its title (to select and copy it), its delete button.
        const QList<QWidget*> order{barButton(screen, u"refreshButton"_s), tiles[0],
                                    tiles[0]->findChild<QWidget*>(u"reminderTitle"_s),
                                    tiles[0]->deleteButton(), tiles[1]};
        for (QWidget* expected : order) {
            // The key is sent to whatever has the focus now, since every Tab moves it. After the
            // loop the focus is on the second tile, where the arrow keys below take over.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }

        QTest::keyClick(tiles[1], Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), tiles[2]);
        QTest::keyClick(tiles[2], Qt::Key_Down); // the last stays current
        QCOMPARE(QApplication::focusWidget(), tiles[2]);
        QTest::keyClick(tiles[2], Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), tiles[1]);
        // The question must name Second, the tile the arrow keys led back to, and not the first
        // tile or the last one.
        QTest::keyClick(tiles[1], Qt::Key_Delete);
        QVERIFY(world.dialogTexts().contains(
            u"Do you want to delete \"Second\"? This action cannot be undone."_s));
        // Sent to the widget with the focus and not to a chosen button, so it closes the dialog
        // only if the dialog took the focus when it opened.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!world.dialog());
        // The Delete key merely asked; after Escape there is still just the first load.
        QCOMPARE(world.requestCount(), 1);
    }

    void noSecretsInTheLog()
    {
        // Long and unusual on purpose: the default token "t" occurs in ordinary words, so
        // searching the log for it would prove nothing.
        const QString secret = u"tok-Zq81-secret"_s;
        World world(secret);
        world.server.on(listPath, ScriptedReply::json(200, listBody({element("7", "Mail", 2)})));
        world.server.on(deletePath("7"),
                        ScriptedReply::json(200, R"({"success":"1","message":"body-text"})"));
        auto* screen = world.open();
        QVERIFY(screen);
        pressDelete(screen, 0);
        QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
        QTRY_VERIFY(tileTitles(screen).isEmpty());
        // Makes sure that the token was really in use for the last request, so that its absence
        // from the log means something.
        QCOMPARE(world.server.requests().back().header("Authorization"),
                 std::optional<QByteArray>(("Token " + secret).toUtf8()));
        // An empty log would pass the two checks below without having shown anything.
        QVERIFY(!world.lines.isEmpty());
        QVERIFY(!world.logMentions(secret));
        // The deletion does write a log line for the body, so this checks that the line leaves out
        // what the service sent.
        QVERIFY(!world.logMentions(u"body-text"_s));
    }
};

// Supplies a main() that creates the QApplication the widgets need and runs the private slots. The
// include after it is required because a class with Q_OBJECT is defined in a source file: its
// generated code has to be compiled together with it.
QTEST_MAIN(TestReminderListScreen)
#include "test_reminder_list_screen.moc"
