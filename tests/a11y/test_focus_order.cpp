// Where focus lands as each screen and dialog opens, and that Tab then walks the controls in
// the order a person reads them: top to bottom, and left to right along a row.

#include "screens/dashboard_screen.h"
#include "screens/screen_factory.h"
#include "screens/start_screen.h"
#include "test_world.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;
using testsupport::TestWorld;

namespace {

const QByteArray listPath = "/api/vault/list/";
// Row 0 is the e-mail record and becomes the one opened for the record detail and credential form
// rows, so reordering these items changes which record those rows show.
const QByteArray records =
    R"({"success":"1","data":[{"id":1,"category":"email","title":"ann@mail.io"},)"
    R"({"id":2,"category":"phone","title":"9876543210","phone_pincode":"+91"}]})";
const QByteArray credentials =
    R"({"data":[{"id":1,"name":"Ann","phone_number":"+4912345678","email":"a@b.io",)"
    R"("password":"cMOkc3N3w7ZyZA==","created_date":"2024-02-03T10:00:00","expiration_date":"2025-03-05"}]})";
const QByteArray reminders =
    R"({"success":"1","data":[{"credential_id":7,"name":"Mail login",)"
    R"("expiration_date":"2026-02-01","days_remaining":3,"vault_title":"Mail"},)"
    R"({"credential_id":8,"name":"Bank","expiration_date":"2026-02-03","days_remaining":5,"vault_title":"Bank"}]})";

// Prefers the accessible name and falls back to the object name. Null is accepted because the
// failure messages describe the focus widget even when nothing has focus.
QString describe(const QWidget* w)
{
    if (!w) return u"(nothing)"_s;
    const QString name = w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName();
    return QString::fromLatin1(w->metaObject()->className()) + u" \""_s + name + u'"';
}

// The controls Tab visits from the focus on, once round.
QList<QWidget*> tabRound()
{
    QList<QWidget*> seen;
    QWidget* first = QApplication::focusWidget();
    if (!first) return seen;
    seen.append(first);
    // Each key goes to whichever widget holds the focus now, so the walk follows the real tab
    // chain. The count of 60 only bounds the loop, and a longer round would be cut off there
    // without an error.
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // Coming back to the first control ends a full round. The test for any control already
        // seen also ends a loop that never returns to the start, such as A, B, C, B.
        if (!now || now == first || seen.contains(now)) break;
        seen.append(now);
    }
    return seen;
}

// Where a control lies on its page, in the window's coordinates as if nothing were scrolled:
// tabbing down a long page scrolls it, which must not move controls up in the reading.
QPoint placeOnPage(const QWidget* w)
{
    // mapTo gives the place as currently scrolled, so the offsets are added back. A control 900
    // pixels down a page scrolled by 300 maps to 600, and 600 + 300 gives 900 again. Nested scroll
    // areas each add their own offset.
    QPoint p = w->mapTo(w->window(), QPoint(0, 0));
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(a))
            p += QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    return p;
}

// Each control in the window's coordinates, as a person reads it: by row, then along it.
// Controls share a row when one's middle lies within the other's height.
QStringList outOfReadingOrder(const QList<QWidget*>& order)
{
    QStringList wrong;
    // Only neighbours in the list are compared. The step from the last control back to the first
    // is not, since it rightly runs upwards.
    for (qsizetype i = 1; i < order.size(); ++i) {
        const QRect a(placeOnPage(order[i - 1]), order[i - 1]->size());
        const QRect b(placeOnPage(order[i]), order[i]->size());
        // One row when either's middle lies within the other's height (a tall button beside
        // a line of text shares its row, not the next line's).
        const bool sameRow = (b.center().y() >= a.top() && b.center().y() <= a.bottom()) ||
                             (a.center().y() >= b.top() && a.center().y() <= b.bottom());
        // Along a row the left edges may not go backwards. Between rows the next control must
        // start below the previous one, with two pixels of overlap allowed: a control at top 100
        // and height 40 has its bottom at 139, so the next may start at 137.
        const bool inOrder = sameRow ? b.left() >= a.left() : b.top() >= a.bottom() - 2;
        if (!inOrder) wrong.append(describe(order[i - 1]) + u" before "_s + describe(order[i]));
    }
    return wrong;
}

} // namespace

// Each data row gets a fresh world, in which open() brings up one screen or dialog and returns its
// widget. The test then checks the opening focus, walks one round of Tab from there, and compares
// the places of neighbouring controls. The focus check has to come first, because the walk moves
// the focus.
class TestFocusOrder : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestWorld> world;

    // Opens the named screen or dialog; the widget whose tab chain is checked.
    QWidget* open(const QString& what)
    {
        // This branch runs before any preference is stored, since the form is expected when no
        // account key is known. Moving the puts below above it would change what the start screen
        // finds.
        if (what == u"set-up form"_s) {
            auto* start = new StartScreen();
            if (!world->show(start)) return nullptr;
            if (!QTest::qWaitFor([&] { return start->showsSetupForm(); })) return nullptr;
            return start;
        }
        world->prefs->put(settings::accountKey.name(), u"acct 1"_s);
        world->prefs->put(settings::email.name(), u"ann@example.com"_s);
        if (what == u"sign-in"_s) {
            if (!world->show(new StartScreen())) return nullptr;
            // The sign-in page is a second route above the start screen, so the wait is for two
            // routes and the top one is returned for checking.
            if (!QTest::qWaitFor([&] { return world->stack->routes().size() == 2; }))
                return nullptr;
            return world->stack->topRoute();
        }
        world->prefs->put(settings::token.name(), u"tok-f"_s);
        // The replies are registered before the dashboard is created, so that requests it makes
        // while opening already find them.
        world->server.on("/api/get-profile",
                         ScriptedReply::json(200, R"({"data":{"customer_name":"Ann Lee"}})"));
        world->server.on(listPath, ScriptedReply::json(200, records));
        world->server.on("/api/credential/list/", ScriptedReply::json(200, credentials));
        world->server.on("/api/expiring-credentials", ScriptedReply::json(200, reminders));
        auto* app = new DashboardApp();
        if (!world->show(app)) return nullptr;
        ui::NavigationStack* inner = app->navigator();
        TestWorld::settle(300);
        QWidget* dashboard = inner->topRoute();
        // Waits until the top route differs from the one passed in, then lets the new one settle
        // before its focus is read. If nothing opens it returns null, which the caller's QVERIFY
        // turns into a failure.
        const auto opened = [&](QWidget* before) -> QWidget* {
            if (!QTest::qWaitFor([&] { return inner->topRoute() != before; })) return nullptr;
            TestWorld::settle(300);
            return inner->topRoute();
        };
        if (what == u"dashboard"_s) return dashboard;
        if (what == u"logout question"_s) {
            QTest::mouseClick(dashboard->findChild<QPushButton*>(u"logoutButton"_s),
                              Qt::LeftButton);
            return opened(dashboard);
        }
        if (what == u"reminders"_s) {
            inner->push(screens::makeRemindersScreen());
            return opened(dashboard);
        }
        if (what == u"import"_s) {
            inner->push(screens::makeImportScreen());
            return opened(dashboard);
        }
        if (what == u"export"_s) {
            inner->push(screens::makeExportScreen());
            return opened(dashboard);
        }
        if (what == u"settings"_s) {
            // The reminder time is stored before the click that opens the settings, so that the
            // screen opens with it present.
            world->prefs->put(settings::waterReminders.name(),
                              uR"([{"scheduled_time":"08:00"}])"_s);
            QTest::mouseClick(dashboard->findChild<QToolButton*>(u"settingsButton"_s),
                              Qt::LeftButton);
            return opened(dashboard);
        }
        // From here the steps build on each other: record list, then the add sheet, or the record
        // detail and from there the credential form. The form has no test of its name, so an
        // unknown name also ends up there.
        inner->push(screens::makeRecordListScreen());
        QWidget* list = opened(dashboard);
        if (!list || what == u"record list"_s) return list;
        if (what == u"add sheet"_s) {
            QTest::mouseClick(list->findChild<QPushButton*>(u"addRecordsButton"_s), Qt::LeftButton);
            return opened(list);
        }
        auto* view = list->findChild<QListView*>(u"recordList"_s);
        // The list needs the focus and a current row before Return is sent, as the key acts on the
        // current item, here row 0.
        view->setFocus(Qt::OtherFocusReason);
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QWidget* detail = opened(list);
        if (!detail || what == u"record detail"_s) return detail;
        QTest::mouseClick(detail->findChild<QPushButton*>(u"addCredentialButton"_s),
                          Qt::LeftButton);
        return opened(detail);
    }

private slots:
    void init() { world = std::make_unique<TestWorld>(); }
    void cleanup() { world.reset(); }

    void opensOnItsWorkAndTabsInReadingOrder_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("first"); // the control focused on opening
        QTest::newRow("set-up form") << u"set-up form"_s << u"accountKeyField"_s;
        QTest::newRow("sign-in") << u"sign-in"_s << u"digit0"_s;
        QTest::newRow("dashboard") << u"dashboard"_s << u"viewRecordsButton"_s;
        QTest::newRow("logout question") << u"logout question"_s << u"cancelButton"_s;
        QTest::newRow("record list") << u"record list"_s << u"searchField"_s;
        QTest::newRow("add sheet") << u"add sheet"_s << u"recordInput"_s;
        QTest::newRow("record detail") << u"record detail"_s << u"addCredentialButton"_s;
        QTest::newRow("credential form") << u"credential form"_s << u"nameField"_s;
        QTest::newRow("reminders") << u"reminders"_s << u"reminderTile"_s;
        QTest::newRow("settings") << u"settings"_s << u"addTime0"_s;
        QTest::newRow("import") << u"import"_s << u"importFileField"_s;
        QTest::newRow("export") << u"export"_s << u"kdbxChoice"_s;
    }
    void opensOnItsWorkAndTabsInReadingOrder()
    {
        QFETCH(QString, what);
        QFETCH(QString, first);
        QWidget* shown = open(what);
        QVERIFY(shown);
        QWidget* focus = QApplication::focusWidget();
        // isAncestorOf is false for the widget itself, so the focus must be on a control inside
        // the screen and not on the screen as a whole.
        QVERIFY2(focus && shown->isAncestorOf(focus), qPrintable(describe(focus)));
        QVERIFY2(focus->objectName() == first, qPrintable(describe(focus)));
        QCOMPARE(focus->objectName(), first);

        const QList<QWidget*> order = tabRound();
        QStringList names;
        for (QWidget* w : order)
            names.append(describe(w));
        qDebug().noquote() << what << ":" << names.join(u", "_s);
        // Tab must stay within the opened screen or dialog. A control of the route beneath it
        // turning up in the round fails here, while the screen's own widget is accepted.
        for (QWidget* w : order)
            QVERIFY2(shown->isAncestorOf(w) || w == shown, qPrintable(describe(w)));
        // Tab starts from the opening focus, which need not be the top; read from the top.
        QList<QWidget*> fromTop = order;
        if (!order.isEmpty()) {
            // Rotates the round to begin at the highest control. If focus opens on C and Tab gives
            // C, D, A, B with A at the top, top becomes 2 and the list becomes A, B, C, D. On
            // equal heights the strict comparison keeps the one met first in the round.
            qsizetype top = 0;
            for (qsizetype i = 0; i < order.size(); ++i)
                if (placeOnPage(order[i]).y() < placeOnPage(order[top]).y()) top = i;
            fromTop = order.mid(top) + order.mid(0, top);
        }
        const QStringList wrong = outOfReadingOrder(fromTop);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"; "_s)));
    }
};

QTEST_MAIN(TestFocusOrder)
#include "test_focus_order.moc"
