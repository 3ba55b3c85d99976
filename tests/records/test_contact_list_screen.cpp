// The vault record list as a user meets it: fetching, kind chips, search, empty texts,
// failures, deletion with its confirmation and rollback, the add/edit dialog, the detail
// page, the keyboard, and a vault of 100,000 records.

#include "records_world.h"
#include "screens/add_edit_contact_sheet.h"
#include "screens/contact_list_model.h"
#include "screens/contact_list_screen.h"
#include "sheet_controls.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <ctime>
#include <variant>

using namespace Qt::StringLiterals;
using namespace recordstest;
using testsupport::ScriptedReply;

namespace {

// Requests are looked up by this path alone: a fetch for one kind carries its category in the
// query string, so it still counts among the requests to listPath, and the tests check its query
// separately.
const QByteArray listPath = "/api/vault/list/";

// One record of each kind, with ids 1 to 4 in rows 0 to 3, so a card's id is its row plus one: the
// tests that delete row 2 script an answer for /api/vault/delete/3. Only the first record has an
// entity id and a creation time; the others leave those keys out, and must load all the same.
const QByteArray fourRecords =
    R"({"success":"1","data":[)"
    R"({"id":1,"category":"email","title":"ann@mail.io","entity_id":"e1","created_at":"2024-01-01T10:00:00Z"},)"
    R"({"id":2,"category":"phone","title":"9876543210","phone_pincode":"+91"},)"
    R"({"id":3,"category":"website","title":"myshop.net"},)"
    R"({"id":4,"category":"pc_pin","title":"4455"}]})";

// A list answer exactly as the vault service writes it: its envelope, keys in its order,
// and every record with its entity id and creation time.
QByteArray referenceList(int count)
{
    QByteArray body = R"({"data":[)";
    // Room for 200 bytes a record, a little more than the longest one written below, so the body
    // grows without being copied again and again. For 100,000 records that is 20 MB reserved.
    body.reserve(qsizetype(count) * 200);
    static const char* const kinds[] = {"email", "phone_number", "website", "pc_pin"};
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        const QByteArray n = QByteArray::number(i);
        // The remainder of i by 4 picks the kind, and the title and the pincode below follow the
        // same remainder, so the three stay in step. Record 1 is a phone number titled 9000000001
        // with +91; record 3 is a PC pin titled 100003, six digits long.
        const char* kind = kinds[i % 4];
        const QByteArray title = i % 4 == 0   ? "first.last" + n + "@mailbox.example.com"
                                 : i % 4 == 1 ? QByteArray::number(9000000000LL + i)
                                 : i % 4 == 2 ? "https://site" + n + ".example.com"
                                              : QByteArray::number(100000 + i);
        const QByteArray pincode = i % 4 == 1 ? R"("+91")" : "null";
        // Each varying digit stays within a range that keeps the date valid: month 1 to 9, day 10
        // to 19, hour 0 to 9, minute 20 to 25. For i = 12 this writes 2025-04-12T02:20:00Z. The
        // two hexadecimal numbers start at bases of 8 and 12 digits, so the entity id keeps the
        // 8-4-4-4-12 shape at the counts used here. The id is i + 1, so the last of 100,000
        // records has id 100000.
        body += R"({"category":")" + QByteArray(kind) + R"(","created_at":"2025-0)" +
                QByteArray::number(1 + i % 9) + "-1" + QByteArray::number(i % 10) + "T0" +
                QByteArray::number(i % 10) + R"(:2)" + QByteArray::number(i % 6) +
                R"(:00Z","entity_id":")" + QByteArray::number(0x10000000u + uint(i), 16) +
                "-7c1e-4b2a-9f3d-" + QByteArray::number(0x100000000000ULL + quint64(i) * 7919, 16) +
                R"(","id":)" + QByteArray::number(i + 1) + R"(,"phone_pincode":)" + pincode +
                R"(,"title":")" + title + R"("})";
    }
    return body + R"(],"message":"Vault records loaded.","status":true,"success":"1"})";
}

// A short list of websites for the tests of layout, where only the number of cards matters. Ids
// start at 0 here, unlike in the other lists, and the entity id and creation time are present but
// null.
QByteArray listOf(int count)
{
    QByteArray body = R"({"success":"1","data":[)";
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        body += R"({"id":)" + QByteArray::number(i) + R"(,"category":"website","title":"site)" +
                QByteArray::number(i) + R"(.example.com","entity_id":null,"created_at":null})";
    }
    return body + "]}";
}

// CPU time of the whole process (the service's side included), in milliseconds: unlike
// wall time it does not grow when other work shares the machine.
qint64 processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Whole seconds and nanoseconds are brought to milliseconds, the rest cut off: 2 s and
    // 345,678,901 ns give 2345. Callers use the difference of two readings, not a reading by
    // itself.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What a card shows of a PC pin of `digits` digits: marks, never the PIN.
QString pinMarks(int digits)
{
    // One bullet for each digit, so the length of a PIN does show on its card: 4455 gives four
    // bullets.
    return QString(digits, QChar(0x2022));
}

// Reads the display text of each row from the model the view is attached to, so a search narrows
// the result and a PIN comes back as bullets. Rows scrolled out of sight are included, and it
// works as well while the list is hidden behind the empty text.
QStringList shownValues(ContactListScreen* screen)
{
    QStringList values;
    const QAbstractItemModel* model = screen->listView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        values.append(model->index(row, 0).data().toString());
    return values;
}

// Clicks the topmost widget at a point of the window, as a mouse would.
void clickAt(QWidget* window, QPoint point)
{
    // childAt() gives the innermost visible child at the point, or null where no child lies; the
    // window itself then takes the click. The point has to be mapped into the target's own
    // coordinates, because mouseClick() expects a position relative to the widget it is given.
    QWidget* target = window->childAt(point);
    if (!target) target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, point));
}

// Searches the whole subtree for an exact text and returns the first match, or null. Tests check
// the caption itself this way, so a reworded button makes them fail.
QPushButton* buttonIn(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Matches the whole text of a label, not a part of it, and does not ask whether the label is
// visible.
bool hasLabel(QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

// Gives the middle of a card's button, or a spot on the card's body, in the coordinates of the
// list's viewport. The rectangles come from the delegate's own functions, so the tests follow any
// change in its layout. visualRect() depends on the scroll position, so the row has to be in view
// for the point to be clickable.
QPoint cardPoint(ContactListScreen* screen, int row, ContactCardPart part)
{
    const QRect item = screen->listView()->visualRect(screen->listView()->model()->index(row, 0));
    switch (part) {
    case ContactCardPart::copy:
        return ContactCardDelegate::copyRect(item).center();
    case ContactCardPart::edit:
        return ContactCardDelegate::editRect(item).center();
    case ContactCardPart::remove:
        return ContactCardDelegate::removeRect(item).center();
    default:
        // Half of cardHeight is used instead of the middle of the item, since a row of the list
        // also takes in the gap between cards.
        return QPoint(item.left() + 120, item.top() + ContactCardDelegate::cardHeight / 2);
    }
}

// The click goes to the viewport and not to the list view, because an item view receives its mouse
// events there and the point is in the viewport's coordinates. The card's buttons are areas within
// an item, not widgets that could be clicked directly.
void clickCard(ContactListScreen* screen, int row, ContactCardPart part)
{
    QTest::mouseClick(screen->listView()->viewport(), Qt::LeftButton, {},
                      cardPoint(screen, row, part));
}

} // namespace

// Each test, and each row of a test with a _data function, runs in a new World that holds the
// scripted service, the preferences, the clock and the page stack. A test scripts its answers
// first, since the screen fetches as it opens, then drives the screen with mouse and keys and
// checks both what is shown and what was requested. Request counts include the opening fetch, so
// after open() they stand at 1, and waitForRequests(2) waits for the first request made by the
// test itself.
class TestContactListScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<World> w;

    // Scripts the list answer, shows a new screen and waits for its first fetch to end. It returns
    // null when the screen does not show or stays loading, because QVERIFY cannot be used in a
    // function that returns a value; callers therefore check the pointer at once.
    ContactListScreen* open(const QByteArray& body = fourRecords)
    {
        w->server.on(listPath, ScriptedReply::json(200, body));
        auto* screen = new ContactListScreen();
        if (!w->show(screen)) return nullptr;
        if (!QTest::qWaitFor([&] { return !screen->isLoading(); })) return nullptr;
        return screen;
    }

    // Presses the refresh button and waits for the fetch to end.
    bool refresh(ContactListScreen* screen)
    {
        // The count is taken before the click, so the wait is for a request made by this click.
        // Waiting for the request first matters: isLoading() alone could be false before the fetch
        // has begun. A fetch that ends in an error also ends the loading, so the result is true
        // for it too; the tests of failed fetches rely on this.
        const int before = w->requestCount();
        QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
        return w->server.waitForRequests(before + 1) &&
               QTest::qWaitFor([&] { return !screen->isLoading(); });
    }

    // The screen's controls, found by their names as a user's tools would find them.
    static QPushButton* addButtonOf(ContactListScreen* screen)
    {
        return screen->findChild<QPushButton*>(u"addRecordsButton"_s);
    }
    static QToolButton* clearButtonOf(ContactListScreen* screen)
    {
        return screen->findChild<QToolButton*>(u"clearSearch"_s);
    }
    static QToolButton* backButtonOf(ContactListScreen* screen)
    {
        return screen->findChild<QToolButton*>(u"backButton"_s);
    }
    // The text shown instead of the list, or empty while the list is shown.
    static QString emptyTextOf(ContactListScreen* screen)
    {
        // The label is expected to exist even while the list is shown; its visibility tells the
        // two states apart. isVisibleTo() asks about the label relative to the screen, so the
        // answer does not depend on whether the window itself is showing.
        const auto* label = screen->findChild<QLabel*>(u"emptyText"_s);
        return label->isVisibleTo(screen) ? label->text() : QString();
    }
    static QList<QPushButton*> chipsOf(ContactListScreen* screen)
    {
        // Finds the chips by the common start of their object names, in the order in which the
        // screen holds them as children. The opening test compares that order with All, Email,
        // Phone, Website, PC Pin.
        return screen->findChildren<QPushButton*>(QRegularExpression(u"^chip:"_s));
    }

    // Finds a chip by the exact label a user reads, or returns null when there is none.
    QPushButton* chip(ContactListScreen* screen, const QString& label)
    {
        for (QPushButton* c : chipsOf(screen))
            if (c->text() == label) return c;
        return nullptr;
    }

private slots:
    // Qt Test calls init() before every test function and every data row, and cleanup() after
    // each, so no requests, preferences or clipboard timers of one World carry over to the next.
    void init() { w = std::make_unique<World>(); }
    void cleanup()
    {
        // Whatever a test did, the user's token must not have reached the log. The check comes
        // before the reset because the log is asked through the World. When it fails, QVERIFY
        // leaves the function early and the next init() replaces the World.
        QVERIFY(!w->logMentions(token));
        w.reset();
    }

    void fetchesOnOpenAndShowsCards()
    {
        // The answer is held back for 200 ms so that the checks made while loading run before it
        // arrives. The lambda is called on the spot, only to set the delay on the reply before it
        // is handed over.
        w->server.on(listPath, [] {
            auto r = ScriptedReply::json(200, fourRecords);
            r.delayMs = 200;
            return r;
        }());
        auto* screen = new ContactListScreen();
        QVERIFY(screen->isLoading()); // the progress indicator comes first
        QVERIFY(w->show(screen));
        QVERIFY(screen->isLoading());
        QVERIFY(!screen->listView()->isVisible());
        QVERIFY(!screen->searchField()->isVisible());
        // Adding a record does not depend on the list, so its button is there during the fetch
        // while the list and the search field are hidden.
        QVERIFY(addButtonOf(screen)->isVisible());
        QTRY_VERIFY(!screen->isLoading());

        const auto requests = w->requestsTo(listPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        // For the chip All there is no query string whatever, not an empty category.
        QVERIFY(!requests[0].hasQuery);
        QCOMPARE(requests[0].header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(requests[0].header("Authorization"),
                 std::optional<QByteArray>("Token " + token.toUtf8()));

        // The phone's code and number are joined with a space, and the PIN 4455 appears as four
        // bullets. The order is that of the answer; nothing is sorted.
        QCOMPARE(shownValues(screen), QStringList({u"ann@mail.io"_s, u"+91 9876543210"_s,
                                                   u"myshop.net"_s, pinMarks(4)}));
        QVERIFY(screen->listView()->isVisible());
        QVERIFY(hasLabel(screen, u"Lumbra Locker - Enabled by Tarvik 2FA"_s));
        QCOMPARE(screen->refreshButton()->toolTip(), u"Refresh Vault"_s);
        QCOMPARE(addButtonOf(screen)->text(), u"Add Records"_s);
        QCOMPARE(screen->searchField()->placeholderText(), u"Search..."_s);
        QCOMPARE(screen->searchField()->parentWidget()->size(), QSize(400, 40));
        QStringList chips;
        for (QPushButton* c : chipsOf(screen))
            chips.append(c->text());
        QCOMPARE(chips, QStringList({u"All"_s, u"Email"_s, u"Phone"_s, u"Website"_s, u"PC Pin"_s}));
        QVERIFY(chip(screen, u"All"_s)->isChecked());

        // What a screen reader reads for a card, with its place in the list.
        const QModelIndex second = screen->listView()->model()->index(1, 0);
        QCOMPARE(second.data(Qt::AccessibleTextRole).toString(),
                 u"+91 9876543210, Phone, Protected, 2 of 4"_s);
        // Focused, the list has a current card before anyone moved in it: the first.
        screen->listView()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(screen->listView()->currentIndex().row(), 0);
        QVERIFY(!second.data(Qt::AccessibleDescriptionRole).toString().isEmpty());
        // The list as assistive technology sees it.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(screen->listView());
        // The interface has to exist before it is asked for anything below.
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), u"Vault records"_s);
        QCOMPARE(list->childCount(), 4);
        // A screen reader hears the words PIN hidden in place of the value, since a row of bullets
        // would say nothing useful.
        QCOMPARE(list->child(3)->text(QAccessible::Name),
                 u"PIN hidden, PC Pin, Protected, 4 of 4"_s);
        QCOMPARE(testsupport::unnamed(w->stack.get()), QStringList());
        // The floating button stays clear of the cards' end: the list scrolls 90 px further.
        QVERIFY(addButtonOf(screen)->geometry().right() < screen->width());
        QVERIFY(addButtonOf(screen)->geometry().bottom() < screen->height());
    }

    // A value shows as stored: markup and entities are text; a long one is cut on its card and
    // whole in the tooltip, the accessible name and a copy (Ctrl+C or the context menu).
    void valuesShowAsStored_data()
    {
        // Each row would change if the value were taken as markup or handled carelessly: the tags
        // would turn into bold text, the entities would be decoded to <x> &, and each emoji takes
        // two UTF-16 units that must stay together. The long row has 20 + 300 = 320 characters.
        QTest::addColumn<QString>("value");
        QTest::newRow("markup") << u"a<b>c</b>d"_s;
        QTest::newRow("entity") << u"&lt;x&gt; &amp;"_s;
        QTest::newRow("emoji") << u"pin \U0001F600\U0001F511"_s;
        QTest::newRow("long") << u"https://example.com/"_s + u"w"_s.repeated(300);
    }
    void valuesShowAsStored()
    {
        QFETCH(QString, value);
        // The answer is built with the JSON library so that any character in the value is escaped
        // properly. The inner braces around item below make a list of one record, which is why its
        // accessible name ends in 1 of 1.
        const nlohmann::json item = {
            {"id", 7}, {"category", "website"}, {"title", value.toStdString()}};
        auto* screen = open(
            QByteArray::fromStdString(nlohmann::json{{"success", "1"}, {"data", {item}}}.dump()));
        QVERIFY(screen);
        ContactListView* list = screen->listView();
        const QModelIndex card = list->model()->index(0, 0);
        // The model hands out the whole value for display and tooltip alike; cutting it happens
        // only when a card's text is fitted to its rectangle, which shownTitle() does.
        QCOMPARE(card.data().toString(), value);
        QCOMPARE(card.data(Qt::ToolTipRole).toString(), value);
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
        QVERIFY(view && view->child(0));
        QCOMPARE(view->child(0)->text(QAccessible::Name),
                 value + u", Website, Protected, 1 of 1"_s);
        const QString shown = ContactCardDelegate::shownTitle(value, list->visualRect(card));
        // The bound of 100 only separates the 320-character row from the others, the longest of
        // which has 15. It is not the length at which a card starts to cut.
        const bool cut = value.size() > 100;
        QCOMPARE(shown != value, cut);
        // A cut title ends in the single ellipsis character, not in three dots.
        if (cut) QVERIFY(shown.endsWith(QChar(0x2026)));

        // Emptied first, so that the value found afterwards can only come from this copy. The same
        // is done again before the context menu is tried.
        QGuiApplication::clipboard()->clear();
        list->setFocus();
        list->setCurrentIndex(card);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), value);

        // The context menu's Copy, chosen with the mouse.
        QGuiApplication::clipboard()->clear();
        // The timer is set before the event is sent, because a menu run with its own event loop
        // would hold sendEvent() until it closes; the callback then runs inside that loop. If no
        // menu opened, the callback does nothing, the clipboard stays empty and the comparison at
        // the end fails.
        QTimer::singleShot(0, this, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions())
                if (action->text() == u"Copy"_s)
                    QTest::mouseClick(menu, Qt::LeftButton, {},
                                      menu->actionGeometry(action).center());
            // Closes a menu that the click did not close, so a missing Copy action ends in a
            // failed comparison and not in a test that hangs.
            if (menu->isVisible()) menu->close();
        });
        const QPoint at = cardPoint(screen, 0, ContactCardPart::card);
        // The event carries the point twice, in the viewport's coordinates and on the screen, and
        // is sent to the viewport, where the list receives its context menu events.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &menuEvent);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), value);
    }

    // A card's value copied by its copy button or by Ctrl+C on the current card: the whole
    // value (a PC pin as a secret), a snack bar that says what and when, nothing opened, and
    // an empty clipboard once the delay has passed.
    void copyFromTheCard_data()
    {
        // The value column holds what must arrive on the clipboard, which for a PC pin differs
        // from what the card shows: 4455, not four bullets. A phone is copied with its code, as
        // displayed. Rows are those of fourRecords.
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<QString>("what");
        QTest::newRow("website, button") << 2 << false << u"myshop.net"_s << false << u"Website"_s;
        QTest::newRow("pc pin, button") << 3 << false << u"4455"_s << true << u"PC Pin"_s;
        QTest::newRow("phone, Ctrl+C") << 1 << true << u"+91 9876543210"_s << false << u"Phone"_s;
        QTest::newRow("pc pin, Ctrl+C") << 3 << true << u"4455"_s << true << u"PC Pin"_s;
    }
    void copyFromTheCard()
    {
        QFETCH(int, row);
        QFETCH(bool, byKey);
        QFETCH(QString, value);
        QFETCH(bool, secret);
        QFETCH(QString, what);
        // Set before the screen opens. The snack bar must name this delay, and the clock is moved
        // on by the same 20 seconds at the end of the test.
        w->prefs->put(settings::clipboardClearSeconds.name(), u"20"_s);
        auto* screen = open();
        QVERIFY(screen);
        ContactListView* list = screen->listView();
        const QModelIndex card = list->model()->index(row, 0);
        QVERIFY(card.data(Qt::AccessibleDescriptionRole).toString().contains(u"Ctrl+C copies"_s));
        if (byKey) {
            list->setFocus();
            list->setCurrentIndex(card);
            QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        } else {
            clickCard(screen, row, ContactCardPart::copy);
        }
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), value);
        // KDE's clipboard tools take this format as a sign that the content is a password, to be
        // kept out of their history. A PC pin has to carry it, and an ordinary value must not.
        QCOMPARE(data->hasFormat(u"x-kde-passwordManagerHint"_s), secret);
        QCOMPARE(w->snackText(), what + u" copied \u00b7 clears in 20 s"_s);
        // Leaves time for a page or a dialog to open, so that the two checks below would notice
        // one that came late.
        World::settle(50);
        QCOMPARE(w->stack->topRoute(), screen);
        QVERIFY(w->dialogs().isEmpty());
        // Pressing the copy button also makes its card the current one, just as when the card was
        // chosen by key.
        QCOMPARE(list->currentIndex().row(), row);

        // The test's own clock is moved, so the 20 seconds pass without waiting.
        w->clock->advance(std::chrono::seconds(20));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY(!w->logMentions(value));
    }

    // Every chip is tied to the category it must put in the query. Two rows press the chip through
    // its accessibility interface, since that path does not pass through the mouse handling and
    // has to fetch just the same.
    void chipsFetchByKind_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("action"); // a screen reader's action; empty: a click
        QTest::newRow("Email") << u"Email"_s << QByteArray("category=email") << QString();
        QTest::newRow("Phone") << u"Phone"_s << QByteArray("category=phone") << QString();
        QTest::newRow("Website, screen reader's toggle")
            << u"Website"_s << QByteArray("category=website")
            << QAccessibleActionInterface::toggleAction();
        QTest::newRow("PC Pin, screen reader's toggle")
            << u"PC Pin"_s << QByteArray("category=pc_pin")
            << QAccessibleActionInterface::toggleAction();
    }
    void chipsFetchByKind()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, query);
        QFETCH(QString, action);
        auto* screen = open();
        QVERIFY(screen);
        // Typed before a chip is chosen, to show that a search outlives the change of kind.
        screen->searchField()->setFocus();
        QTest::keyClicks(screen->searchField(), u"a"_s);

        const auto choose = [&](QPushButton* chosen) {
            if (action.isEmpty())
                QTest::mouseClick(chosen, Qt::LeftButton);
            else
                QAccessible::queryAccessibleInterface(chosen)->actionInterface()->doAction(action);
        };
        choose(chip(screen, label));
        // Loading starts within the click itself, before any event is processed, so the check
        // needs no waiting.
        QVERIFY(screen->isLoading());
        QTRY_VERIFY(!screen->isLoading());
        auto requests = w->requestsTo(listPath);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].query, query);
        QCOMPARE(requests[1].header("Authorization"),
                 std::optional<QByteArray>("Token " + token.toUtf8()));
        QVERIFY(chip(screen, label)->isChecked());
        QVERIFY(!chip(screen, u"All"_s)->isChecked());
        // The search survives: the field keeps it and narrows the new list.
        QCOMPARE(screen->searchField()->text(), u"a"_s);
        QCOMPARE(shownValues(screen), QStringList{u"ann@mail.io"_s});

        // The selected chip again: nothing happens.
        choose(chip(screen, label));
        // Gives an unwanted request time to arrive, since a count taken at once would prove
        // nothing. The chip must also stay checked, although pressing a checkable button normally
        // flips it.
        w->settle();
        QCOMPARE(w->requestsTo(listPath).size(), 2);
        QVERIFY(chip(screen, label)->isChecked());

        // Back to "All": no query at all.
        QTest::mouseClick(chip(screen, u"All"_s), Qt::LeftButton);
        QTRY_COMPARE(w->requestsTo(listPath).size(), 3);
        QVERIFY(!w->requestsTo(listPath)[2].hasQuery);
    }

    // A PC pin is a secret: its card shows marks, and neither the card's tooltip nor what a
    // screen reader reads of it, nor the question before deleting it, spells it out.
    void pinNeverSpelledOut()
    {
        auto* screen = open();
        QVERIFY(screen);
        const QModelIndex pin = screen->listView()->model()->index(3, 0);
        QCOMPARE(pin.data(Qt::DisplayRole).toString(), pinMarks(4));
        // The tooltip of other cards repeats the value, so for a PIN it has to be empty.
        QCOMPARE(pin.data(Qt::ToolTipRole).toString(), QString());
        QCOMPARE(testsupport::placesShowing(w->stack.get(), u"4455"_s), QStringList());
        // The email's value is found the same way, so the search above can find a value.
        QVERIFY(!testsupport::placesShowing(w->stack.get(), u"ann@mail.io"_s).isEmpty());

        clickCard(screen, 3, ContactCardPart::remove);
        QTRY_COMPARE(w->dialogs().size(), 1);
        QCOMPARE(testsupport::placesShowing(w->dialogs().first(), u"4455"_s), QStringList());
        QTest::mouseClick(buttonIn(w->dialogs().first(), u"Cancel"_s), Qt::LeftButton);
        QTRY_VERIFY(w->dialogs().isEmpty());
    }

    // The rows show what the search runs over: the displayed text with its code, plus the real
    // digits of a PIN. The space in the query " 98" matches the one between +91 and the number.
    // The 3 is the id of myshop.net, yet only the phone number is found, as it contains that
    // digit. The query 445 finds the PIN 4455, though its card shows bullets. SHOP finds
    // myshop.net, so case does not matter.
    void searchesValuesOnly_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("empty");
        QTest::newRow("SHOP") << u"SHOP"_s << QStringList{u"myshop.net"_s} << QString();
        QTest::newRow("kind label")
            << u"Phone"_s << QStringList() << u"No matching records found."_s;
        QTest::newRow("code") << u"+91"_s << QStringList{u"+91 9876543210"_s} << QString();
        QTest::newRow("not trimmed") << u" 98"_s << QStringList{u"+91 9876543210"_s} << QString();
        QTest::newRow("id is not searched")
            << u"3"_s << QStringList{u"+91 9876543210"_s} << QString();
        QTest::newRow("a PIN by its value") << u"445"_s << QStringList{pinMarks(4)} << QString();
    }
    void searchesValuesOnly()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        QFETCH(QString, empty);
        auto* screen = open();
        QVERIFY(screen);
        // The clear button is there only while the field holds text; it is checked before typing,
        // after it and once more after clearing.
        QVERIFY(!clearButtonOf(screen)->isVisible());
        screen->searchField()->setFocus();
        QTest::keyClicks(screen->searchField(), query);
        QCOMPARE(shownValues(screen), shown);
        // When a search finds nothing, the text differs from that of an empty vault, which would
        // wrongly tell the user to add a first record.
        QCOMPARE(emptyTextOf(screen), empty);
        QVERIFY(clearButtonOf(screen)->isVisible());
        QCOMPARE(w->requestsTo(listPath).size(), 1); // searching asks nothing

        QTest::mouseClick(clearButtonOf(screen), Qt::LeftButton);
        QCOMPARE(screen->searchField()->text(), QString());
        QCOMPARE(shownValues(screen).size(), 4);
        QVERIFY(!clearButtonOf(screen)->isVisible());
    }

    // A keystroke that leaves the shown records as they were lays the list out only once
    // the records change: with a large vault that relayout is the keystroke's main cost.
    void keystrokesRelayOutOnlyWhatChanged()
    {
        auto* screen = open();
        QVERIFY(screen);
        // Attached after the screen has loaded, so the resets of the first fetch are not counted.
        QSignalSpy resets(screen->listModel(), &QAbstractItemModel::modelReset);
        screen->searchField()->setFocus();
        // The resets column is a running total, not a count per step. Typing m leaves two records
        // (1) and my leaves one (2); mys and mysh change nothing, nor do the first two Backspaces,
        // back to mys and my. Returning to m brings a record back (3), and the empty field brings
        // back all four (4).
        const struct
        {
            // A typed letter and a special key go to different overloads of keyClick(), so the
            // variant keeps which of the two a step is.
            std::variant<char, Qt::Key> key;
            QStringList shown;
            int resets;
        } steps[] = {
            {'m', {u"ann@mail.io"_s, u"myshop.net"_s}, 1},
            {'y', {u"myshop.net"_s}, 2},
            {'s', {u"myshop.net"_s}, 2},
            {'h', {u"myshop.net"_s}, 2},
            {Qt::Key_Backspace, {u"myshop.net"_s}, 2},
            {Qt::Key_Backspace, {u"myshop.net"_s}, 2},
            {Qt::Key_Backspace, {u"ann@mail.io"_s, u"myshop.net"_s}, 3},
            {Qt::Key_Backspace,
             {u"ann@mail.io"_s, u"+91 9876543210"_s, u"myshop.net"_s, pinMarks(4)},
             4},
        };
        for (const auto& step : steps) {
            if (const char* c = std::get_if<char>(&step.key))
                QTest::keyClick(screen->searchField(), *c);
            else
                QTest::keyClick(screen->searchField(), std::get<Qt::Key>(step.key));
            QCOMPARE(shownValues(screen), step.shown);
            QCOMPARE(resets.size(), step.resets);
        }
    }

    // A vault without records is a valid answer, not a failure: the list gives way to a text that
    // names the button to press.
    void emptyVault()
    {
        auto* screen = open(R"({"success":"1","data":[]})");
        QVERIFY(screen);
        QCOMPARE(emptyTextOf(screen),
                 u"No contact entries added yet.\nTap \"Add Records\" to start."_s);
        QVERIFY(!screen->listView()->isVisible());
        QCOMPARE(testsupport::unnamed(w->stack.get()), QStringList());
    }

    // An answer counts as good only with an HTTP status of success, the text "1" as its success
    // value, and a list as its data. The number 1 is refused, and so is null data. A status of 500
    // wins over a body that looks fine. One title of the wrong type fails the whole answer, so no
    // part of such a list is shown.
    void failedFetchKeepsRecords_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("success as a number")
            << 200 << QByteArray(R"({"success":1,"data":[]})") << u"Failed to fetch vault items"_s;
        QTest::newRow("refusal with message")
            << 200 << QByteArray(R"({"success":"0","message":"Vault locked"})")
            << u"Vault locked"_s;
        QTest::newRow("null data") << 200 << QByteArray(R"({"success":"1","data":null})")
                                   << u"Failed to fetch vault items"_s;
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"success":"1","data":[]})") << u"Server error: 500"_s;
        QTest::newRow("numeric title")
            << 200
            << QByteArray(R"({"success":"1","data":[{"id":1,"category":"phone","title":5}]})")
            << u"Network error: "_s;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << u"Network error: "_s;
    }
    void failedFetchKeepsRecords()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        auto* screen = open();
        QVERIFY(screen);
        // Replaces the answer that open() had scripted for the same path, so the first fetch
        // succeeds and the next one fails.
        w->server.on(listPath, ScriptedReply::json(status, body));
        QVERIFY(refresh(screen));
        QVERIFY2(w->snackText().startsWith(message), qPrintable(w->snackText()));
        // An expected message that ends in a space is only the beginning of the text, as the
        // detail after it comes from elsewhere; the others must match in full.
        if (!message.endsWith(u' ')) QCOMPARE(w->snackText(), message);
        QCOMPARE(w->snackColour(), ui::theme::errorRed);
        QCOMPARE(shownValues(screen).size(), 4);
    }

    // The counterpart of the failed fetches: a good answer with no records replaces the four that
    // were shown, and the empty text appears.
    void emptyDataEmptiesTheList()
    {
        auto* screen = open();
        QVERIFY(screen);
        w->server.on(listPath, ScriptedReply::json(200, R"({"success":"1","data":[]})"));
        QVERIFY(refresh(screen));
        QCOMPARE(shownValues(screen), QStringList());
        QCOMPARE(emptyTextOf(screen),
                 u"No contact entries added yet.\nTap \"Add Records\" to start."_s);
    }

    // Two ways to be without a token: none is stored, or the store cannot be read. They need
    // different messages, and the second has to pass on the store's own reason.
    void missingTokenSendsNothing_data()
    {
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<QString>("message");
        QTest::newRow("none stored") << false << u"Authentication token not found!"_s;
        QTest::newRow("secret store fails")
            << true << u"The secret store could not be read: keyring locked"_s;
    }
    void missingTokenSendsNothing()
    {
        QFETCH(bool, storeFails);
        QFETCH(QString, message);
        if (storeFails)
            w->prefs->failReads(settings::token.name(), u"keyring locked"_s);
        else
            w->prefs->remove(settings::token.name());
        // open() is not used because there is no answer to script: no request may be sent. Loading
        // still has to end, or the progress indicator would stay for good.
        auto* screen = new ContactListScreen();
        QVERIFY(w->show(screen));
        QTRY_VERIFY(!screen->isLoading());
        QTRY_COMPARE(w->snackText(), message);
        QCOMPARE(w->requestCount(), 0);
    }

    void deleteNotConfirmedSendsNothing_data()
    {
        QTest::addColumn<bool>("outside");
        QTest::newRow("Cancel") << false;
        QTest::newRow("click outside") << true;
    }
    void deleteNotConfirmedSendsNothing()
    {
        QFETCH(bool, outside);
        auto* screen = open();
        QVERIFY(screen);
        clickCard(screen, 2, ContactCardPart::remove);
        QTRY_COMPARE(w->dialogs().size(), 1);
        QWidget* dialog = w->dialogs().first();
        QVERIFY(hasLabel(dialog, u"Delete Contact?"_s));
        QVERIFY(hasLabel(dialog, u"Are you sure you want to delete \"myshop.net\"?"_s));
        QVERIFY(buttonIn(dialog, u"Cancel"_s));
        QVERIFY(buttonIn(dialog, u"Delete"_s));
        if (outside)
            clickAt(w->stack.get(), QPoint(5, 5));
        else
            QTest::mouseClick(buttonIn(dialog, u"Cancel"_s), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 0);
        // Waits a little before counting, so that a deletion sent by mistake would be seen. The
        // one request is the opening fetch.
        w->settle();
        QCOMPARE(w->requestCount(), 1);
        QCOMPARE(shownValues(screen).size(), 4);
    }

    // A deletion counts as done when the answer has status true or the text "1" as success; the
    // number 1 does not suffice. The service's message is shown when there is one, otherwise a
    // fixed text for success or failure. With a 503 the body plays no part.
    void confirmedDelete_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << QByteArray(R"({"success":"0","message":"Not allowed"})") << 200
                                 << false << u"Not allowed"_s;
        QTest::newRow("refused, no message")
            << QByteArray(R"({"success":1})") << 200 << false << u"Failed to delete record"_s;
        QTest::newRow("server error") << QByteArray("{}") << 503 << false << u"Server error: 503"_s;
        QTest::newRow("status true")
            << QByteArray(R"({"status":true})") << 200 << true << u"Record deleted successfully"_s;
        QTest::newRow("success with message")
            << QByteArray(R"({"success":"1","message":"Gone"})") << 200 << true << u"Gone"_s;
    }
    void confirmedDelete()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, removed);
        QFETCH(QString, message);
        auto* screen = open();
        QVERIFY(screen);
        auto reply = ScriptedReply::json(status, body);
        // The delay leaves 300 ms in which the card must already be gone although the service has
        // not answered.
        reply.delayMs = 300;
        w->server.on("/api/vault/delete/2", reply);
        clickCard(screen, 1, ContactCardPart::remove);
        QTRY_COMPARE(w->dialogs().size(), 1);
        QTest::mouseClick(buttonIn(w->dialogs().first(), u"Delete"_s), Qt::LeftButton);
        // The card goes before the service answers.
        QTRY_COMPARE(shownValues(screen),
                     QStringList({u"ann@mail.io"_s, u"myshop.net"_s, pinMarks(4)}));
        QVERIFY(w->server.waitForRequests(2));
        const auto requests = w->requestsTo("/api/vault/delete/2");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(requests[0].header("Authorization"),
                 std::optional<QByteArray>("Token " + token.toUtf8()));
        QTRY_COMPARE(w->snackText(), message);
        QCOMPARE(w->snackColour(), removed ? ui::theme::successGreen : ui::theme::errorRed);
        // After a refusal the record is back in its old row, between the email and the website,
        // and not at the end of the list.
        if (removed)
            QCOMPARE(shownValues(screen).size(), 3);
        else
            QCOMPARE(shownValues(screen), QStringList({u"ann@mail.io"_s, u"+91 9876543210"_s,
                                                       u"myshop.net"_s, pinMarks(4)}));
        w->settle();
        QCOMPARE(w->requestsTo(listPath).size(), 1); // no fetch after a deletion
    }

    // A refused deletion puts the record back at the row it had, here row 2. The fetch in between
    // leaves a single record, so row 2 no longer exists, and the record goes to the end of the
    // list, at row 1.
    void rollbackIsClampedWhenTheListShrank()
    {
        auto* screen = open();
        QVERIFY(screen);
        auto refusal = ScriptedReply::json(200, R"({"success":"0","message":"Not allowed"})");
        // Long enough for the refresh below to finish before the refusal arrives.
        refusal.delayMs = 600;
        w->server.on("/api/vault/delete/3", refusal);
        clickCard(screen, 2, ContactCardPart::remove);
        QTRY_COMPARE(w->dialogs().size(), 1);
        QTest::mouseClick(buttonIn(w->dialogs().first(), u"Delete"_s), Qt::LeftButton);
        QVERIFY(w->server.waitForRequests(2));
        // Meanwhile a fetch brings a shorter list.
        w->server.on(
            listPath,
            ScriptedReply::json(
                200,
                R"({"success":"1","data":[{"id":1,"category":"email","title":"ann@mail.io"}]})"));
        QVERIFY(refresh(screen));
        QCOMPARE(shownValues(screen), QStringList({u"ann@mail.io"_s}));
        QTRY_COMPARE(w->snackText(), u"Not allowed"_s);
        QCOMPARE(shownValues(screen), QStringList({u"ann@mail.io"_s, u"myshop.net"_s}));
    }

    // A fetch and a deletion that overlap: the record shows at most once, and goes for good
    // when the deletion succeeds, whichever of the two answers first.
    void fetchDuringADeletion_data()
    {
        // The row names tell which of the two ends first, the column which one starts first, and
        // these are opposites. The list answer contains the record even when the deletion
        // succeeds, so the screen itself has to leave it out: a deletion that worked gives three
        // cards, a refused one four, with the record in its old place and not shown twice.
        QTest::addColumn<bool>("fetchFirst"); // the fetch starts before the deletion
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{u"ann@mail.io"_s, u"+91 9876543210"_s, u"myshop.net"_s, pinMarks(4)};
        const QStringList left{u"ann@mail.io"_s, u"+91 9876543210"_s, pinMarks(4)};
        const QByteArray refused = R"({"success":"0","message":"Not allowed"})";
        const QByteArray deleted = R"({"success":"1","message":"Gone"})";
        QTest::newRow("refused, fetch ends first") << false << refused << all;
        QTest::newRow("deleted, fetch ends first") << false << deleted << left;
        QTest::newRow("refused, deletion ends first") << true << refused << all;
        QTest::newRow("deleted, deletion ends first") << true << deleted << left;
    }
    void fetchDuringADeletion()
    {
        QFETCH(bool, fetchFirst);
        QFETCH(QByteArray, answer);
        auto* screen = open();
        QVERIFY(screen);
        // The one that starts first answers last.
        auto list = ScriptedReply::json(200, fourRecords);
        // The delay of 1.5 s goes to the one that starts first. It has to outlast the opening of
        // the dialog and the click on Delete, or the two would not overlap.
        auto removal = ScriptedReply::json(200, answer);
        (fetchFirst ? list : removal).delayMs = 1500;
        w->server.on(listPath, list);
        w->server.on("/api/vault/delete/3", removal);
        const auto pressRefresh = [&] {
            QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
        };
        if (fetchFirst) pressRefresh();
        clickCard(screen, 2, ContactCardPart::remove);
        QTRY_COMPARE(w->dialogs().size(), 1);
        QTest::mouseClick(buttonIn(w->dialogs().first(), u"Delete"_s), Qt::LeftButton);
        // The total includes the opening fetch: with the refresh already pressed the deletion is
        // the third request, otherwise the second.
        QVERIFY(w->server.waitForRequests(fetchFirst ? 3 : 2));
        if (!fetchFirst) pressRefresh();
        QVERIFY(w->server.waitForRequests(3));
        // The snack bar appears once the deletion is answered, and the loading ends with the
        // fetch. Both must be over before the list is compared, whichever comes first.
        QTRY_VERIFY(!w->snackText().isEmpty());
        QTRY_VERIFY(!screen->isLoading());
        w->settle(100);
        // QTEST compares with the data column named here, so the column needs no QFETCH of its
        // own.
        QTEST(shownValues(screen), "shown");
    }

    // Chips pressed in a row: only the answer of the last one's fetch is shown, whichever
    // answer comes last.
    void onlyTheNewestFetchApplies_data()
    {
        QTest::addColumn<int>("olderDelay");
        QTest::addColumn<int>("newerDelay");
        QTest::newRow("older answers last") << 600 << 0;
        QTest::newRow("older answers first") << 0 << 300;
    }
    void onlyTheNewestFetchApplies()
    {
        QFETCH(int, olderDelay);
        QFETCH(int, newerDelay);
        auto* screen = open();
        QVERIFY(screen);
        auto emails = ScriptedReply::json(
            200, R"({"success":"1","data":[{"id":1,"category":"email","title":"ann@mail.io"}]})");
        emails.delayMs = olderDelay;
        auto phones = ScriptedReply::json(
            200, R"({"success":"1","data":[{"id":2,"category":"phone","title":"9876543210",)"
                 R"("phone_pincode":"+91"}]})");
        phones.delayMs = newerDelay;
        // Both fetches go to the same path, so their answers are queued and handed out in the
        // order of the requests. That is why the test waits for the email request to arrive before
        // it presses the second chip.
        w->server.enqueue(emails);
        w->server.enqueue(phones);
        QTest::mouseClick(chip(screen, u"Email"_s), Qt::LeftButton);
        QVERIFY(w->server.waitForRequests(2));
        QTest::mouseClick(chip(screen, u"Phone"_s), Qt::LeftButton);
        QVERIFY(w->server.waitForRequests(3));
        QTRY_COMPARE(shownValues(screen), QStringList{u"+91 9876543210"_s});
        w->settle(800); // every answer is in
        // Compared a second time because the first comparison can pass while the older answer, 600
        // ms late, is still on its way; it must not replace the list when it comes.
        QCOMPARE(shownValues(screen), QStringList{u"+91 9876543210"_s});
        QVERIFY(chip(screen, u"Phone"_s)->isChecked());
        QVERIFY(!screen->isLoading());
    }

    void addDialogFetchesOnlyAfterASave()
    {
        auto* screen = open();
        QVERIFY(screen);
        QTest::mouseClick(addButtonOf(screen), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 1);
        auto* sheet = qobject_cast<AddEditContactSheet*>(w->dialogs().first());
        QVERIFY(sheet);
        QVERIFY(hasLabel(sheet, u"Add Records"_s));
        QVERIFY(sheet->width() <= AddEditContactSheet::dialogWidth);
        QCOMPARE(testsupport::unnamed(w->stack.get()), QStringList());
        // Closing the dialog, by its button or by a click outside, saves nothing and so must not
        // cause a fetch; the count of 1 further down covers both ways.
        QTest::mouseClick(closeButtonOf(sheet), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 0);
        // A click outside closes it too, without a fetch.
        QTest::mouseClick(addButtonOf(screen), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 1);
        clickAt(w->stack.get(), QPoint(5, 5));
        QTRY_COMPARE(w->dialogs().size(), 0);
        w->settle();
        QCOMPARE(w->requestsTo(listPath).size(), 1);

        w->server.on("/api/vault/add/",
                     ScriptedReply::json(200, R"({"success":"1","data":{"id":9}})"));
        QTest::mouseClick(addButtonOf(screen), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 1);
        // Each opening makes a new sheet, so the pointer is taken afresh; the earlier one belonged
        // to a dialog that has closed.
        sheet = qobject_cast<AddEditContactSheet*>(w->dialogs().first());
        inputOf(sheet)->setFocus();
        QTest::keyClicks(inputOf(sheet), u"new@mail.io"_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 0);
        // The saved record is not simply added on the screen: the list is fetched again, which
        // brings the count from 1 to 2.
        QTRY_COMPARE(w->requestsTo(listPath).size(), 2);
        QCOMPARE(w->requestsTo("/api/vault/add/").size(), 1);
    }

    // The stored phone record is taken apart again for editing: +91 selects the country IN, and
    // the field holds the number without its code.
    void editButtonOpensTheSheetWithTheRecord()
    {
        auto* screen = open();
        QVERIFY(screen);
        clickCard(screen, 1, ContactCardPart::edit);
        QTRY_COMPARE(w->dialogs().size(), 1);
        auto* sheet = qobject_cast<AddEditContactSheet*>(w->dialogs().first());
        QVERIFY(sheet);
        QVERIFY(hasLabel(sheet, u"Edit Records"_s));
        QCOMPARE(selectedTypeOf(sheet), ContactType::phone);
        QCOMPARE(selectedCountryOf(sheet), u"IN"_s);
        QCOMPARE(inputOf(sheet)->text(), u"9876543210"_s);
    }

    void comingBackFromTheDetailPageFetches()
    {
        auto* screen = open();
        QVERIFY(screen);
        clickCard(screen, 0, ContactCardPart::card);
        QTRY_VERIFY(w->stack->topRoute() != screen);
        // The detail view has to be a page of its own, not a dialog over the list.
        QVERIFY(!w->stack->isDialog(w->stack->topRoute()));
        // Scripted only once the detail page is open, and slow, so that the loading state on
        // return lasts long enough to be seen.
        auto slow = ScriptedReply::json(200, fourRecords);
        slow.delayMs = 300;
        w->server.on(listPath, slow);
        const int before = int(w->requestsTo(listPath).size());
        QVERIFY(w->stack->pop());
        QTRY_COMPARE(w->stack->topRoute(), screen);
        QTRY_VERIFY(screen->isLoading()); // the progress indicator while it fetches
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(w->requestsTo(listPath).size(), before + 1);
        QCOMPARE(shownValues(screen).size(), 4);
    }

    // The stack needs a page below, or there would be nothing to go back to. For that reason the
    // screen is pushed on top of a plain widget and open() is not used.
    void backControlPops()
    {
        w->server.on(listPath, ScriptedReply::json(200, fourRecords));
        auto* below = new QWidget();
        QVERIFY(w->show(below));
        auto* screen = new ContactListScreen();
        w->stack->push(screen);
        QTRY_VERIFY(!screen->isLoading());
        QTest::mouseClick(backButtonOf(screen), Qt::LeftButton);
        QTRY_COMPARE(w->stack->topRoute(), below);
    }

    void keyboard()
    {
        auto* screen = open();
        QVERIFY(screen);
        ContactListView* list = screen->listView();
        list->setFocus();
        QVERIFY(list->hasFocus());
        // Gives the key presses a known start at row 0; the rows expected below follow from it.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(list->currentIndex().row(), 3);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 2);
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(list->currentIndex().row(), 0);

        // F2 edits the current card.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_F2);
        QTRY_COMPARE(w->dialogs().size(), 1);
        auto* sheet = qobject_cast<AddEditContactSheet*>(w->dialogs().first());
        QVERIFY(sheet);
        QCOMPARE(selectedTypeOf(sheet), ContactType::phone);
        // The key goes to the widget that has the focus, which by now is inside the dialog, as a
        // real key press would.
        QTest::keyClick(w->stack->focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(w->dialogs().size(), 0);

        // Delete asks about the current card.
        list->setFocus();
        // The current card is still row 1 after the dialog has closed, which the question confirms
        // by naming the phone number.
        QTest::keyClick(list, Qt::Key_Delete);
        QTRY_COMPARE(w->dialogs().size(), 1);
        QVERIFY(hasLabel(w->dialogs().first(),
                         u"Are you sure you want to delete \"+91 9876543210\"?"_s));
        QTest::mouseClick(buttonIn(w->dialogs().first(), u"Cancel"_s), Qt::LeftButton);
        QTRY_COMPARE(w->dialogs().size(), 0);

        // Enter opens the detail page.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(w->stack->topRoute() != screen);

        // Tab reaches the search field, the chips and the buttons.
        QVERIFY(screen->searchField()->focusPolicy() & Qt::TabFocus);
        QVERIFY(clearButtonOf(screen)->focusPolicy() & Qt::TabFocus);
        for (QPushButton* c : chipsOf(screen))
            QVERIFY(c->focusPolicy() & Qt::TabFocus);
        QVERIFY(addButtonOf(screen)->focusPolicy() & Qt::TabFocus);
        QVERIFY(screen->refreshButton()->focusPolicy() & Qt::TabFocus);
    }

    void cardsThatNearlyFillTheViewSettle()
    {
        // Six cards fit, but not with the room below the last one: the scroll bar appears
        // once and the view settles instead of relaying out for ever.
        auto* screen = open(listOf(6));
        QVERIFY(screen);
        struct ResizeCounter : QObject
        {
            // Only counts the resizes and returns false, so each event still reaches the viewport.
            // It defines no signals or slots and therefore needs no Q_OBJECT.
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Resize) ++count;
                return false;
            }
        } counter;
        QWidget* viewport = screen->listView()->viewport();
        const int contents = 6 * (ContactCardDelegate::cardHeight + ContactCardDelegate::gap);
        // The test means something only while the viewport is taller than the six cards but not by
        // 90 px. If the window or the cards change size, this check fails and prints the height,
        // and the number of cards has to be chosen anew.
        QVERIFY2(viewport->height() > contents && viewport->height() < contents + 90,
                 qPrintable(QString::number(viewport->height())));
        viewport->installEventFilter(&counter);
        w->settle(300);
        // Showing the scroll bar may resize the viewport once or twice. A view that keeps
        // switching the bar on and off would pass that many times over within the 300 ms.
        QVERIFY2(counter.count < 3, qPrintable(QString::number(counter.count)));
        QScrollBar* bar = screen->listView()->verticalScrollBar();
        QVERIFY(bar->isVisible());
        // The scroll range is the full height less what is visible. With contents of 600 px and a
        // viewport of 640 px it would be 600 + 90 - 640 = 50.
        QCOMPARE(bar->maximum(), contents + 90 - viewport->height());
        // The counter is a local object, so it is detached before the function ends.
        viewport->removeEventFilter(&counter);
    }

    // Walking down by keyboard, the current card never ends under the floating button.
    void currentCardClearsTheAddButton()
    {
        auto* screen = open(listOf(30));
        QVERIFY(screen);
        ContactListView* list = screen->listView();
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        // The card's rectangle is in the viewport's coordinates and the button's in the screen's,
        // so the corner is mapped before the two are compared. Only the height matters: the card
        // has to end above the button's top edge even where it lies beside it.
        const auto clear = [&] {
            const QRect card = list->visualRect(list->currentIndex());
            const QPoint bottom = list->viewport()->mapTo(screen, card.bottomRight());
            return bottom.y() < addButtonOf(screen)->geometry().top();
        };
        for (int row = 1; row < 30; ++row) {
            QTest::keyClick(list, Qt::Key_Down);
            QCOMPARE(list->currentIndex().row(), row);
            QVERIFY2(clear(), qPrintable(QString::number(row)));
        }
        // Jumping straight to the last card is checked too, as it scrolls the list in one go and
        // not row by row.
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_End);
        QVERIFY(clear());
    }

    void hundredThousandRecords()
    {
        // Opened with an empty vault, so that the large answer is fetched only by the refresh that
        // is measured.
        auto* screen = open(R"({"success":"1","data":[]})");
        QVERIFY(screen);
        const int count = 100000;
        const QByteArray body = referenceList(count);
        w->server.on(listPath, ScriptedReply::json(200, body));

        QElapsedTimer timer;
        timer.start();
        qint64 cpu = processCpuMs();
        QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
        // Processes events until the fetch ends, for at most 60 s. If it runs out of time, the
        // check on the number of entries below fails.
        while (screen->isLoading() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // repaint() paints at once, whereas update() would leave the work for later and outside
        // the measurement.
        screen->listView()->viewport()->repaint();
        const qint64 load = processCpuMs() - cpu;
        QCOMPARE(screen->entries().size(), size_t(count));
        // Mapped as the service meant them, in its order.
        QCOMPARE(shownValues(screen).mid(0, 4),
                 QStringList({u"first.last0@mailbox.example.com"_s, u"+91 9000000001"_s,
                              u"https://site2.example.com"_s, pinMarks(6)}));
        QCOMPARE(screen->entries().back().id, u"100000"_s);

        cpu = processCpuMs();
        // Set in one go, so one search is measured and not eight keystrokes. The capitals also
        // check that case is ignored at this size.
        screen->searchField()->setText(u"SITE9999"_s);
        screen->listView()->viewport()->repaint();
        const qint64 search = processCpuMs() - cpu;
        // Only numbers with a remainder of 2 by 4 are websites. 9999 leaves 3 and is a PC pin;
        // among 99990 to 99999 only 99990, 99994 and 99998 qualify.
        QCOMPARE(screen->listView()->model()->rowCount(), 3); // sites 99990, 99994, 99998

        // Brings back all records before the measurement of scrolling begins.
        screen->searchField()->clear();
        QScrollBar* bar = screen->listView()->verticalScrollBar();
        cpu = processCpuMs();
        for (int step = 0; step < 40; ++step) {
            // Dividing by 39 makes the 40 steps run from 0 exactly to the maximum. Multiplying
            // first keeps the steps even, but the product has to fit an int, so the maximum may be
            // at most 55,063,683, or about 550 px for each of the 100,000 records.
            bar->setValue(bar->maximum() * step / 39);
            screen->listView()->viewport()->repaint();
        }
        const qint64 scroll = processCpuMs() - cpu;
        QCOMPARE(bar->value(), bar->maximum());
        // The last card ends 90 px above the bottom of the list.
        const QModelIndex last = screen->listView()->model()->index(count - 1, 0);
        const QRect lastRect = screen->listView()->visualRect(last);
        // QRect::bottom() is the last row of pixels inside the rectangle, so an exact distance of
        // 90 px gives 91 here: in a viewport of 600 px the card would end at 509. The bound of 89
        // leaves a little room.
        QVERIFY(screen->listView()->viewport()->height() - lastRect.bottom() >= 89);

        rusage usage{};
        // The peak covers the whole process since it started, including the tests that ran before
        // this one and the body built here. Linux gives it in KiB, hence the division by 1024 for
        // MiB below.
        getrusage(RUSAGE_SELF, &usage);
        qInfo("100000 records (%.1f MiB), CPU time: load %lld ms (HTTP both ends, JSON, "
              "mapping), search %lld ms, 40 scroll steps %lld ms, peak memory of the whole test "
              "%.0f MiB",
              double(body.size()) / (1 << 20), load, search, scroll,
              double(usage.ru_maxrss) / 1024);
        // Generous bounds on CPU time: they catch a list that builds a widget per record or
        // relayouts everything, not a busy machine; instrumented builds run several times
        // slower.
#ifdef TARVIK_SANITIZED_BUILD
        constexpr qint64 slack = 6;
#else
        // An ordinary build keeps the plain limits. With the factor of 6 the load may take 30,000
        // ms, and the search and the scrolling 18,000 ms each.
        constexpr qint64 slack = 1;
#endif
        QVERIFY(load < 5000 * slack); // the whole exchange of about 17 MB
        QVERIFY(search < 3000 * slack);
        QVERIFY(scroll < 3000 * slack);
    }
};

// Creates the QApplication that widgets need and runs the private slots as tests. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestContactListScreen)
#include "test_contact_list_screen.moc"
