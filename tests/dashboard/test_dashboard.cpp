// The dashboard as the user meets it: the rotating display code and its countdown, the
// profile rows and their fallbacks, the protection switch, logout, the ways on to the
// record list and the reminders, keyboard and screen-reader access, and the layout at the
// smallest and largest window.

#include "core/service_url.h"
#include "dashboard_world.h"
#include "screens/start_screen.h"
#include "screens/widgets/dashboard_action_button.h"
#include "screens/widgets/dashboard_switch.h"
#include "ui/accessibility.h"
#include "ui/dialogs.h"
#include "ui/secret_clipboard.h"
#include "ui/snack_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using dashboardtest::World;
using testsupport::ScriptedReply;

namespace {

// The space after "s" belongs to the text: the label is compared as a whole, so dropping it here
// would fail the countdown checks.
QString countdown(int n)
{
    return u"Code refreshes automatically in %1s "_s.arg(n);
}

// The code a fresh dashboard shows before a single digit has been drawn. Later codes come from the
// world's nine scripted values 0 9 1 8 2 7 4 4 3, six at a time and starting over at the end:
// first 0 9 1 8 2 7, then 4 4 3 followed by 0 9 1.
const QStringList initial{u"7"_s, u"3"_s, u"6"_s, u"0"_s, u"5"_s, u"2"_s};

// Counts layout requests and new children among the widgets under one root.
class LayoutWatcher : public QObject
{
public:
    // The filter sits on the application, so it sees events for widgets at any depth, including
    // ones created after the watcher. The root is not owned and has to outlive the watcher; the
    // test holds both within one dashboard's life.
    explicit LayoutWatcher(QWidget* root) : _root(root) { qApp->installEventFilter(this); }
    ~LayoutWatcher() override { qApp->removeEventFilter(this); }
    int layoutRequests = 0;
    int childrenAdded = 0;

protected:
    // Counts and lets the event through. For ChildAdded the watched object is the parent, so the
    // new child, which may still be under construction, is not touched here.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Layouts, timers and other objects that are not widgets give null here and are skipped.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == _root || _root->isAncestorOf(w))) {
            if (event->type() == QEvent::LayoutRequest) ++layoutRequests;
            if (event->type() == QEvent::ChildAdded) ++childrenAdded;
        }
        // False passes the event on. Returning true would swallow it, and the widgets under test
        // would no longer be laid out.
        return false;
    }

private:
    QWidget* _root;
};

// The widget's rectangle in the window's coordinates, so that widgets with different parents can
// be compared. mapTo needs the window to be an ancestor of the widget.
QRect inWindow(QWidget* w, QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot of the same name ending in _data first
// to fill its table; init and cleanup run around each table row. Helpers such as openDashboard
// therefore stand outside the slots section, or they would be run as tests themselves.
class TestDashboard : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for each test or table row, so stored settings, scripted replies and the random
    // sequence start afresh. Tests change it before opening the dashboard when the start itself is
    // what they check.
    std::unique_ptr<World> world;

    // Shows the dashboard and waits until the server has had its first request, then lets pending
    // work finish, so that callers can read the profile rows straight away. A failed QVERIFY
    // leaves this helper alone; the calling test is marked as failed but still goes on to its next
    // line. Tests in which no request can reach the server call show() directly.
    void openDashboard(QSize size = World::windowSize)
    {
        QVERIFY(world->show(size));
        QVERIFY(world->dashboard());
        QVERIFY(world->server.waitForRequests(1));
        World::settle();
    }

private slots:
    void init() { world = std::make_unique<World>(); }
    // Runs after a failed test too, so a dashboard left half way through a test does not reach
    // into the next one.
    void cleanup() { world.reset(); }

    // ---- The rotating code ---------------------------------------------------------------

    void countdownRunsAndDigitsChangeOnTheFifthTick()
    {
        openDashboard();
        QCOMPARE(world->digits(), initial);
        QCOMPARE(world->text(u"countdownText"_s), countdown(5));
        for (int n : {4, 3, 2, 1}) {
            world->tick();
            QCOMPARE(world->text(u"countdownText"_s), countdown(n));
            QCOMPARE(world->digits(), initial); // the first code stays for five seconds
        }
        // No draw has been asked for yet, which proves that the first code is a fixed one and that
        // the four ticks did not use up random values.
        QVERIFY(world->random->bounds().isEmpty());
        world->tick();
        QCOMPARE(world->text(u"countdownText"_s), countdown(5));
        // A leading zero is kept; every digit is drawn from 0..9.
        QCOMPARE(world->digits(), (QStringList{u"0"_s, u"9"_s, u"1"_s, u"8"_s, u"2"_s, u"7"_s}));
        // Six draws, each with the upper bound 10, for one new code: no digit is drawn twice and
        // none is left over.
        QCOMPARE(world->random->bounds(), QList<int>(6, 10));
        for (int n : {4, 3, 2, 1}) {
            world->tick();
            QCOMPARE(world->text(u"countdownText"_s), countdown(n));
        }
        world->tick();
        // The second code takes the last three scripted values, 4 4 3, and goes on from the start
        // of the sequence with 0 9 1.
        QCOMPARE(world->digits(), (QStringList{u"4"_s, u"4"_s, u"3"_s, u"0"_s, u"9"_s, u"1"_s}));
        QCOMPARE(world->text(u"countdownText"_s), countdown(5));
    }

    void refreshReplacesTheCodeButKeepsTheBeat()
    {
        openDashboard();
        // Three and a half seconds hold three ticks, so 5 has become 2 and the timer stands half
        // way to its next tick. Stopping between two ticks is what lets the test tell a running
        // timer from a restarted one.
        world->clock->advance(std::chrono::milliseconds(3500));
        QCOMPARE(world->text(u"countdownText"_s), countdown(2));
        auto* refresh = world->find<QToolButton>(u"refreshCode"_s);
        QVERIFY(refresh);
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(world->digits(), (QStringList{u"0"_s, u"9"_s, u"1"_s, u"8"_s, u"2"_s, u"7"_s}));
        QCOMPARE(world->text(u"countdownText"_s), countdown(5));
        // The timer was not restarted: its next tick comes half a second later and shows 4.
        world->clock->advance(std::chrono::milliseconds(500));
        // With a restarted timer the next tick would still be half a second away and the label
        // would read 5.
        QCOMPARE(world->text(u"countdownText"_s), countdown(4));
        QCOMPARE(world->digits(), (QStringList{u"0"_s, u"9"_s, u"1"_s, u"8"_s, u"2"_s, u"7"_s}));
    }

    // Guards the cost of a tick: the labels take new texts in place, with no new layout, no widget
    // created and no request sent.
    void ticksOnlyChangeTexts()
    {
        openDashboard();
        QWidget* d = world->dashboard();
        // Kept as a list of pointers, so a widget replaced by another one is noticed even when the
        // number of widgets stays the same.
        const QList<QWidget*> before = d->findChildren<QWidget*>();
        const auto requests = world->server.requests().size();
        LayoutWatcher watcher(d);
        // Twelve ticks cover two code changes, at the fifth and the tenth tick, as well as plain
        // countdown steps. The code then showing is the second one drawn.
        for (int i = 0; i < 12; ++i) {
            world->tick();
            // Layout requests are posted, not sent at once, so without this the watcher could
            // count none although some were waiting.
            QCoreApplication::processEvents();
        }
        QCOMPARE(world->digits(), (QStringList{u"4"_s, u"4"_s, u"3"_s, u"0"_s, u"9"_s, u"1"_s}));
        QCOMPARE(watcher.layoutRequests, 0);
        QCOMPARE(watcher.childrenAdded, 0);
        QCOMPARE(d->findChildren<QWidget*>(), before);
        World::settle(50);
        QCOMPARE(world->server.requests().size(), requests); // a redraw never asks again
    }

    // ---- Profile ------------------------------------------------------------------------

    void profileRows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expiry");
        // What the rows show when the service gives no usable value: the same texts stand there
        // while the profile is still pending.
        const QString kovut = u"KOVUT"_s, fallback = u"2028-04-29"_s;
        QTest::newRow("name upper-cased") << "reply" << 200
                                          << QByteArray(R"({"data":{"customer_name":"abc",)"
                                                        R"("expiry_date":"2026-12-31"}})")
                                          << u"ABC"_s << u"2026-12-31"_s;
        QTest::newRow("no data") << "reply" << 200 << QByteArray(R"({"success":true})") << kovut
                                 << fallback;
        QTest::newRow("data null")
            << "reply" << 200 << QByteArray(R"({"data":null})") << kovut << fallback;
        QTest::newRow("values missing")
            << "reply" << 200 << QByteArray(R"({"data":{"email":"a@b.c"}})") << kovut << fallback;
        QTest::newRow("values null")
            << "reply" << 200 << QByteArray(R"({"data":{"customer_name":null,"expiry_date":null}})")
            << kovut << fallback;
        // Numbers are shown as their text, not replaced by the fallbacks: 42 becomes "42" and
        // 20270101 becomes "20270101".
        QTest::newRow("values not text")
            << "reply" << 200
            << QByteArray(R"({"data":{"customer_name":42,"expiry_date":20270101}})") << u"42"_s
            << u"20270101"_s;
        // The body holds a name, yet the fallback is expected: with an error status the content is
        // not used.
        QTest::newRow("status 500")
            << "reply" << 500 << QByteArray(R"({"data":{"customer_name":"abc"}})") << kovut
            << fallback;
        QTest::newRow("not an object")
            << "reply" << 200 << QByteArray("[1,2]") << kovut << fallback;
        QTest::newRow("not JSON") << "reply" << 200 << QByteArray("<html>") << kovut << fallback;
        QTest::newRow("connection closed") << "close" << 0 << QByteArray() << kovut << fallback;
        QTest::newRow("connection refused") << "refused" << 0 << QByteArray() << kovut << fallback;
    }
    void profileRows()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QString, expiry);
        if (kind == u"reply")
            world->server.on("/api/get-profile", ScriptedReply::json(status, body));
        else if (kind == u"close")
            world->server.on("/api/get-profile", ScriptedReply::close());
        else
            vault::setCurrentServiceUrl(u"http://127.0.0.1:1"_s);
        // Not openDashboard(): on the "refused" row no request arrives at the test server, and the
        // helper would wait for one. The reply or the service address has to be set before this,
        // as the dashboard asks for the profile when it opens.
        QVERIFY(world->show());
        // The profile gets a value on failure too, with ok set to false. Waiting for it tells a
        // finished request from a pending one, since both may show the same fallback texts.
        QTRY_VERIFY(world->dashboard()->profile().has_value());
        QCOMPARE(world->text(u"nameValue"_s), name);
        QCOMPARE(world->text(u"expiryValue"_s), expiry);
        // Success needs a reply with status 200 whose body is a JSON object. The row "no data"
        // therefore counts as ok although both texts are fallbacks, while "[1,2]" and "<html>" do
        // not.
        QCOMPARE(world->dashboard()->profile()->ok,
                 kind == u"reply" && status == 200 && body.startsWith('{'));
        QVERIFY(!world->logMentions(dashboardtest::token));
    }

    void profileRequestCarriesTheTokenAndSaysOnlyThatOneWasFound_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("token stored") << true;
        QTest::newRow("no token") << false;
    }
    void profileRequestCarriesTheTokenAndSaysOnlyThatOneWasFound()
    {
        QFETCH(bool, stored);
        // The world starts with a token in its store, so the row without one has to take it out
        // before the dashboard reads it.
        if (!stored) world->prefs->remove(settings::token.name());
        World::settle(20);
        openDashboard();
        const auto requests = world->requestsTo("/api/get-profile");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        // The token belongs in the header; a query would mean that something is being sent in the
        // address.
        QVERIFY(!requests[0].hasQuery);
        // (The server reads header values without their outer blanks.)
        QCOMPARE(requests[0].header("Authorization").value_or("<none>"),
                 stored ? QByteArray("Token ") + dashboardtest::token.toUtf8()
                        : QByteArray("Token"));
        QVERIFY(
            world->lines.contains(stored ? u"testing token found"_s : u"testing token missing"_s));
        QVERIFY(!world->logMentions(dashboardtest::token));
        // The scripted server answers whatever the header says, so the name shows in both rows: a
        // missing token does not keep the dashboard from asking or from using the reply.
        QCOMPARE(world->text(u"nameValue"_s), u"ANN LEE"_s);
    }

    void fallbacksShowWhileTheProfileIsPending()
    {
        // The request is received but not answered, so openDashboard() gets past its wait while
        // the profile stays without a value.
        world->server.on("/api/get-profile", ScriptedReply::never());
        openDashboard();
        QVERIFY(!world->dashboard()->profile().has_value());
        QCOMPARE(world->text(u"nameValue"_s), u"KOVUT"_s);
        QCOMPARE(world->text(u"expiryValue"_s), u"2028-04-29"_s);
    }

    // The label shows a text cut to its width and ending in an ellipsis (0x2026), while the
    // tooltip and the accessible name keep the full upper-cased name for pointer and screen-reader
    // users.
    void aLongNameIsShortenedButKeptWhole()
    {
        const QString longName = u"Maximiliana Alexandrina Montgomery-Fitzgerald"_s;
        world->server.on("/api/get-profile",
                         ScriptedReply::json(200, R"({"data":{"customer_name":")" +
                                                      longName.toUtf8() + R"("}})"));
        openDashboard();
        auto* label = world->find<QLabel>(u"nameValue"_s);
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        // Shortened far enough: the text that is left asks for no more width than the label has.
        QVERIFY(label->sizeHint().width() <= label->width());
        QCOMPARE(label->toolTip(), longName.toUpper());
        QCOMPARE(label->accessibleName(), longName.toUpper());
    }

    // ---- Protection switch --------------------------------------------------------------

    void protectionStartsFromTheStore_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("nothing stored") << QVariant() << true;
        QTest::newRow("stored on") << QVariant(true) << true;
        QTest::newRow("stored off") << QVariant(false) << false;
    }
    void protectionStartsFromTheStore()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, on);
        // An invalid QVariant stands for "nothing stored", which must differ from a stored false:
        // the first starts the switch on, the second off.
        if (stored.isValid())
            world->prefs->putBoolean(settings::protectionEnabled.name(), stored.toBool());
        // The delay keeps the first read open long enough to look at the switch before the stored
        // flag arrives. It has to be set before the dashboard is shown.
        world->slowStore(std::chrono::milliseconds(200));
        QVERIFY(world->show());
        // Until the flag has been read, the switch shows on.
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        QVERIFY(toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Enabled"_s);
        // On the row "stored off" the switch turns from on to off here, once the read is done.
        QTRY_COMPARE(toggle->isChecked(), on);
        QCOMPARE(world->text(u"protectionState"_s), on ? u"Enabled"_s : u"Disabled"_s);
        QVERIFY(world->find<QLabel>(u"protectionState"_s)->isVisible());
        // The fixed text does not follow the switch.
        bool fixedText = false;
        // Searched by its text among the dashboard's labels. On the row "stored off" this label
        // still says "Enabled" while protectionState says "Disabled".
        for (auto* label : world->dashboard()->findChildren<QLabel*>())
            fixedText |= label->text() == u"2FA - Enabled"_s;
        QVERIFY(fixedText);
    }

    void switchOffSurvivesARestart()
    {
        openDashboard();
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Disabled"_s);
        // The label changes at once but the store is written later, hence the retry. Resetting the
        // stack before the write has landed could lose what the second start is meant to read.
        QTRY_COMPARE(world->prefs->stored(settings::protectionEnabled.name()), QVariant(false));

        // A new dashboard root, as after starting the application again.
        world->stack.reset();
        QVERIFY(world->show());
        // Looked up again through the new dashboard: the old pointer belongs to the stack that was
        // just destroyed. The settings live in the world, outside the stack, and so survive.
        toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        QTRY_VERIFY(!toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Disabled"_s);
    }

    // Writes have to queue. If both ran at once, the second would store true after 5 ms and the
    // first would overwrite it with false after 300 ms, leaving the store at odds with the switch.
    void quickFlipsAreStoredInFlipOrder()
    {
        openDashboard();
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        // The first write is slow and the second fast: only writes made one after another
        // leave the last position stored.
        world->slowStore(std::chrono::milliseconds(300));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        world->slowStore(std::chrono::milliseconds(5));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Enabled"_s);
        // At 150 ms a second write that had not waited would already be in the store. An empty
        // store shows that it is still held back by the first.
        QTest::qWait(150);
        QVERIFY(
            !world->prefs->contains(settings::protectionEnabled.name())); // still the first write
        // Now about 450 ms after the first flip: the slow write and the fast one behind it, some
        // 305 ms together, have both ended, and the later position is the one stored.
        QTest::qWait(300);
        QCOMPARE(world->prefs->stored(settings::protectionEnabled.name()), QVariant(true));
    }

    // The stored value is true and the user turns the switch off before it has been read. The late
    // result of the read must not put the switch back to on.
    void aFlipBeforeTheReadWins()
    {
        world->prefs->putBoolean(settings::protectionEnabled.name(), true);
        world->slowStore(std::chrono::milliseconds(200));
        QVERIFY(world->show());
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        QTest::mouseClick(toggle, Qt::LeftButton); // off, while the read is under way
        // Long enough for the slow read and the slow write after it, 200 ms each, so that a late
        // change by either would show.
        QTest::qWait(600);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Disabled"_s);
        QCOMPARE(world->prefs->stored(settings::protectionEnabled.name()), QVariant(false));
    }

    // The switch does not jump back when its write fails. The store then holds nothing, and by the
    // rule of the "nothing stored" row the next start would show the switch on again.
    void aFailedWriteKeepsTheChosenPosition()
    {
        openDashboard();
        world->prefs->failWrites(settings::protectionEnabled.name());
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        QTest::mouseClick(toggle, Qt::LeftButton);
        World::settle();
        QVERIFY(!toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Disabled"_s);
        QVERIFY(!world->prefs->contains(settings::protectionEnabled.name()));
    }

    // A screen reader's actions on the switch do exactly what a click does.
    void switchAccessibleActionsActLikeAClick_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("toggle") << QAccessibleActionInterface::toggleAction();
        QTest::newRow("press") << QAccessibleActionInterface::pressAction();
    }
    void switchAccessibleActionsActLikeAClick()
    {
        QFETCH(QString, action);
        openDashboard();
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        QVERIFY(toggle->isChecked());
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(toggle)->actionInterface();
        QVERIFY(actions);
        // Announced as a toggle; "Press" (which Qt still takes) clicks after a short animation.
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(action);
        // Retried because "press" takes effect only after its animation, while "toggle" may act at
        // once.
        QTRY_VERIFY(!toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Disabled"_s);
        QTRY_COMPARE(world->prefs->stored(settings::protectionEnabled.name()), QVariant(false));
        // The same action a second time turns the switch back on, so both directions are checked,
        // each with its label and its stored value.
        actions->doAction(action);
        QTRY_VERIFY(toggle->isChecked());
        QCOMPARE(world->text(u"protectionState"_s), u"Enabled"_s);
        QTRY_COMPARE(world->prefs->stored(settings::protectionEnabled.name()), QVariant(true));
    }

    void switchIsAnnouncedWithItsState()
    {
        openDashboard();
        auto* toggle = world->find<DashboardSwitch>(u"protectionSwitch"_s);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(toggle);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), u"2FA protection"_s);
        QVERIFY(iface->state().checkable);
        QVERIFY(iface->state().checked);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The same interface is asked again: its state follows the widget and is not a copy from
        // the time of the query.
        QVERIFY(!iface->state().checked);
        // Drawn at 60 % of the usual 52 x 32 track, green when on.
        QVERIFY(toggle->width() <= 52 * 0.6 + 8 && toggle->height() <= 32 * 0.6 + 8);
        // Back to on, since the colour checked below is that of the on position. The size limits
        // just above come to 39.2 by 27.2, that is 31.2 by 19.2 for the track and 8 to spare each
        // way.
        QTest::mouseClick(toggle, Qt::LeftButton);
        const QImage drawn = toggle->grab().toImage();
        // A quarter of the way across at half height, taken from the image's own size so that it
        // holds on scaled displays as well.
        const QColor middleLeft = drawn.pixelColor(drawn.width() / 4, drawn.height() / 2);
        QCOMPARE(middleLeft.rgb(), DashboardSwitch::onColour.rgb());
    }

    // ---- Logout -------------------------------------------------------------------------

    void logoutAnswered_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("click outside") << "outside";
        QTest::newRow("Logout") << "confirm";
    }
    // Runs the question up to one of three answers. Cancel and a click outside must leave the
    // session as it was; "Logout" must take away the session's data, its screens and its timer.
    void logoutAnswered()
    {
        QFETCH(QString, action);
        // Stored as off, which is not the default, so that the check at the end can tell a setting
        // that was kept from one that was cleared.
        world->prefs->putBoolean(settings::protectionEnabled.name(), false);
        openDashboard();
        // A QPointer turns null when the widget is deleted, which is how the end of the test knows
        // that the dashboard is really gone.
        QPointer<Dashboardscreen> dashboard = world->dashboard();
        // Two stacks are in play: this one, inside the DashboardApp, holds the dashboard and the
        // question; world->stack is the window's own and holds the DashboardApp.
        ui::NavigationStack* inner = world->app->navigator();
        // A password copied during the session goes with it, not before.
        QCoro::waitFor(ui::SecretClipboard::instance().copy(u"copied-pw"_s, true));
        QTest::mouseClick(world->find<QPushButton>(u"logoutButton"_s), Qt::LeftButton);
        QWidget* dialog = inner->topRoute();
        QVERIFY(inner->isDialog(dialog));
        QStringList texts;
        for (auto* label : dialog->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        QCOMPARE(texts, (QStringList{u"Logout"_s, u"Are you sure you want to log out?"_s}));
        auto* cancel = dialog->findChild<QPushButton*>(u"cancelButton"_s);
        auto* confirm = dialog->findChild<QPushButton*>(u"confirmButton"_s);
        QCOMPARE(cancel->text(), u"Cancel"_s);
        QCOMPARE(confirm->text(), u"Logout"_s);
        // The countdown goes on behind the dialog.
        world->tick();
        QCOMPARE(world->text(u"countdownText"_s), countdown(4));

        // The click outside goes to the window and not to a chosen widget, so Qt itself finds what
        // lies at the corner, as with a real mouse.
        if (action == u"cancel")
            QTest::mouseClick(cancel, Qt::LeftButton);
        else if (action == u"outside")
            QTest::mouseClick(world->stack->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
        else
            QTest::mouseClick(confirm, Qt::LeftButton);
        World::settle();

        // The question was declined: token, account, both stacks and the copied password are as
        // before, no logout request was sent, and the next tick takes the countdown from 4 to 3.
        if (action != u"confirm") {
            QCOMPARE(world->prefs->stored(settings::token.name()), QVariant(dashboardtest::token));
            QCOMPARE(world->prefs->stored(settings::accountKey.name()), QVariant(u"acct-1"_s));
            QCOMPARE(world->stack->routes(), (QList<QWidget*>{world->app.data()}));
            QCOMPARE(inner->routes(), (QList<QWidget*>{dashboard.data()}));
            world->tick();
            QCOMPARE(world->text(u"countdownText"_s), countdown(3));
            QVERIFY(world->requestsTo("/api/logout").isEmpty());
            QCOMPARE(QGuiApplication::clipboard()->text(), u"copied-pw"_s);
            return;
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY(!world->prefs->contains(settings::token.name()));
        QVERIFY(!world->prefs->contains(settings::accountKey.name()));
        // Logout takes the session's entries, token and account key, and leaves the user's own
        // settings: the protection switch and the e-mail stay stored.
        QCOMPARE(world->prefs->stored(settings::protectionEnabled.name()), QVariant(false));
        QCOMPARE(world->prefs->stored(settings::email.name()), QVariant(u"ann@example.com"_s));
        // The start screen alone: nothing of the session to go back to.
        QCOMPARE(world->stack->routes().size(), 1);
        QVERIFY(qobject_cast<StartScreen*>(world->stack->topRoute()));
        QVERIFY(!world->stack->canPop());
        QVERIFY(!world->stack->pop());
        // No timer of the closed dashboard is left running on the test clock.
        QCOMPARE(world->clock->activeTimers(), 0);
        // Retried because the widget may be deleted some time after it has left the stack. The
        // dashboard is a child of the app, so it must be gone by the time this is null.
        QTRY_VERIFY(world->app.isNull());
        QVERIFY(dashboard.isNull());
        QVERIFY(!world->logMentions(dashboardtest::token));
    }

    // Logout ends the session on the service first, and never waits long for it: whatever
    // the service answers, or if it stays silent, the token goes here too.
    void logoutEndsTheSessionOnTheService_data()
    {
        QTest::addColumn<testsupport::ScriptedReply>("reply");
        QTest::newRow("ended") << testsupport::ScriptedReply::json(200, R"({"success":"1"})");
        QTest::newRow("already unknown") << testsupport::ScriptedReply::json(401, "{}");
        QTest::newRow("server error") << testsupport::ScriptedReply::json(500, "{}");
        QTest::newRow("silent service") << testsupport::ScriptedReply::never();
    }
    // All four rows expect the same outcome: one request carrying the token, then the start screen
    // and a store without token or account key. The reply makes no difference to what happens on
    // this side.
    void logoutEndsTheSessionOnTheService()
    {
        QFETCH(testsupport::ScriptedReply, reply);
        world->server.on("/api/logout", reply);
        openDashboard();
        QTest::mouseClick(world->find<QPushButton>(u"logoutButton"_s), Qt::LeftButton);
        auto* confirm =
            world->app->navigator()->topRoute()->findChild<QPushButton*>(u"confirmButton"_s);
        QVERIFY(confirm);
        // Started just before the confirming click, so opening the dashboard and the question is
        // not counted.
        QElapsedTimer waited;
        waited.start();
        QTest::mouseClick(confirm, Qt::LeftButton);
        // Waits up to 5 seconds although 4 is the limit, so that a logout which is somewhat too
        // slow fails on the next line with its measured time.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<StartScreen*>(world->stack->topRoute()), 5000);
        QVERIFY2(waited.elapsed() < 4000, qPrintable(QString::number(waited.elapsed())));

        const auto sent = world->requestsTo("/api/logout");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("POST"));
        // The token has to be at hand when the request is built, so it may be removed from the
        // store only after it has been read for this header.
        QCOMPARE(sent.first().header("Authorization"),
                 std::optional<QByteArray>("Token " + dashboardtest::token.toUtf8()));
        QVERIFY(sent.first().body.isEmpty());
        QVERIFY(!world->prefs->contains(settings::token.name()));
        QVERIFY(!world->prefs->contains(settings::accountKey.name()));
        QVERIFY(!world->logMentions(dashboardtest::token));
    }

    // Calls the redirect directly, without the question, and checks the timers with no events
    // processed in between: the countdown has to stop on leaving the stack, not when the widget is
    // deleted.
    void logoutStopsTheCountdownAtOnce()
    {
        openDashboard();
        // The one timer is the countdown; without this line the zero at the end would prove
        // nothing.
        QCOMPARE(world->clock->activeTimers(), 1);
        // Without a session the start screen stays (with one it would open a new dashboard).
        world->prefs->put(settings::token.name(), QString());
        world->prefs->put(settings::accountKey.name(), QString());
        world->dashboard()->redirectToStart();
        QVERIFY(qobject_cast<StartScreen*>(world->stack->topRoute()));
        // Removed from the root stack; the widget itself goes only later.
        QCOMPARE(world->clock->activeTimers(), 0);
    }

    // ---- Feature panel and the ways on ----------------------------------------------------

    void featureEntriesAreInert()
    {
        openDashboard();
        // The entries share one object name, so this finds the whole group; the labels below are
        // compared in the order in which they were created.
        const auto items = world->dashboard()->findChildren<QWidget*>(u"featureItem"_s);
        QStringList labels;
        for (QWidget* item : items)
            for (auto* label : item->findChildren<QLabel*>())
                if (!label->text().isEmpty()) labels << label->text();
        QCOMPARE(labels, (QStringList{u"STORE"_s, u"ORGANIZE"_s, u"ACCESS"_s, u"ANYTIME"_s,
                                      u"ANYWHERE"_s}));
        const auto inner = world->app->navigator()->routes();
        const auto requests = world->server.requests().size();
        for (QWidget* item : items) {
            QCOMPARE(item->width(), 145);
            QCOMPARE(item->focusPolicy(), Qt::NoFocus);
            QTest::mouseClick(item, Qt::LeftButton);
            QTest::mouseDClick(item, Qt::LeftButton);
        }
        // Gives a screen or a request started by one of the clicks time to appear before the
        // stacks and the request count are compared.
        World::settle(50);
        QCOMPARE(world->app->navigator()->routes(), inner);
        QCOMPARE(world->stack->routes(), (QList<QWidget*>{world->app.data()}));
        QCOMPARE(world->server.requests().size(), requests);
    }

    void buttonsOpenScreensOnTheDashboardsOwnStack_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("screen");
        QTest::newRow("View 2FA Records") << "viewRecordsButton"
                                          << "ContactListScreen";
        QTest::newRow("View Reminders") << "viewRemindersButton"
                                        << "RemindersListScreen";
    }
    // Opens each screen from the keyboard, checks that it lands on the inner stack, and goes back
    // to a dashboard that kept running and did not load its profile again.
    void buttonsOpenScreensOnTheDashboardsOwnStack()
    {
        QFETCH(QString, button);
        QFETCH(QString, screen);
        openDashboard();
        Dashboardscreen* dashboard = world->dashboard();
        ui::NavigationStack* inner = world->app->navigator();
        auto* pressed = world->find<DashboardActionButton>(button);
        QVERIFY(pressed);
        QCOMPARE(pressed->height(), 48);
        // The card has an inner margin of 28 on either side, 56 together, and the button fills
        // what is left: 364 of the card's 420.
        QCOMPARE(pressed->width(), world->find<QWidget>(u"accountCard"_s)->width() - 56);
        // The red "!" dot is painted on the reminders button only.
        const QImage shot = pressed->grab().toImage();
        // Looks for a pixel of exactly the alert colour and stops at the first one. Blended pixels
        // at the edge of the dot do not count, but its inside does.
        bool badge = false;
        for (int y = 0; y < shot.height() && !badge; ++y)
            for (int x = 0; x < shot.width() && !badge; ++x)
                badge = shot.pixelColor(x, y) == ui::theme::alertDot;
        QCOMPARE(badge, button == u"viewRemindersButton"_s);
        pressed->setFocus();
        QTest::keyClick(pressed, Qt::Key_Space);

        QCOMPARE(inner->routes().size(), 2);
        QWidget* opened = inner->topRoute();
        QVERIFY(opened != dashboard);
        // Compared by class name, as the table can hold only text. This needs Q_OBJECT in the
        // opened class; without it the name of its base class would come back.
        QCOMPARE(QString::fromLatin1(opened->metaObject()->className()), screen);
        QCOMPARE(world->stack->routes(), (QList<QWidget*>{world->app.data()}));
        // It carries the dashboard's theme.
        QCOMPARE(opened->font().family(), u"PublicaSans"_s);

        // Two seconds pass while the other screen covers the dashboard, so the countdown should
        // read 3 on return.
        world->tick(2);
        // Back by the opened screen's own back control.
        QToolButton* back = nullptr;
        // Found by accessible name and visibility, because the two screens need not share an
        // object name for their back control.
        for (auto* b : opened->findChildren<QToolButton*>())
            if (b->accessibleName() == u"Back"_s && b->isVisible()) back = b;
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        World::settle(50);
        QCOMPARE(inner->routes(), (QList<QWidget*>{dashboard}));
        QVERIFY(dashboard->isVisible());
        QCOMPARE(world->text(u"countdownText"_s), countdown(3)); // it went on meanwhile
        World::settle(50);
        // Still the one request from the start: coming back shows the rows as they were.
        QCOMPARE(world->requestsTo("/api/get-profile").size(), 1);
        QCOMPARE(world->text(u"nameValue"_s), u"ANN LEE"_s);
    }

    void noConnectionShowsItsDialogOverTheDashboard()
    {
        // The connectivity check is scripted to say "no connection" while the test server still
        // answers, so openDashboard() can get its request as usual.
        world->network->answers = {false};
        openDashboard();
        QCOMPARE(world->network->asked, 1);
        ui::NavigationStack* inner = world->app->navigator();
        QVERIFY(inner->isDialog(inner->topRoute()));
        auto* message = inner->topRoute()->findChild<QLabel*>(u"blockingMessage"_s);
        QVERIFY(message);
        QCOMPARE(message->text(), u"Internet not Connected"_s);
        // The dashboard goes on with its own work.
        QCOMPARE(world->requestsTo("/api/get-profile").size(), 1);
    }

    // ---- Access ---------------------------------------------------------------------------

    void everyControlIsNamedAndReachedByTab()
    {
        openDashboard();
        // Focus opens on the main way on, not on "Logout".
        QCOMPARE(QApplication::focusWidget(), world->find(u"viewRecordsButton"_s));
        // An empty list means that the check found no control without an accessible name.
        QCOMPARE(ui::checkAccessibleNames(world->app.data()), QList<QWidget*>{});
        auto* logout = world->find<QPushButton>(u"logoutButton"_s);
        logout->setFocus();
        QStringList reached;
        // Six controls and one step more: the seventh entry is "logoutButton" again, which shows
        // that Tab goes round in a closed circle. The name is noted before each Tab, so the
        // starting point is on the list too.
        for (int i = 0; i < 7; ++i) {
            QWidget* focus = QApplication::focusWidget();
            reached << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // The gear at the top of the page comes round before the card's first control.
        QCOMPARE(reached, (QStringList{u"logoutButton"_s, u"protectionSwitch"_s, u"refreshCode"_s,
                                       u"viewRecordsButton"_s, u"viewRemindersButton"_s,
                                       u"settingsButton"_s, u"logoutButton"_s}));
        QCOMPARE(world->find<QToolButton>(u"refreshCode"_s)->accessibleName(), u"Refresh code"_s);
        QCOMPARE(logout->text(), u"Logout"_s);
    }

    void refreshByKeyboard()
    {
        openDashboard();
        // Two ticks first, bringing the count to 3; otherwise the 5 expected after the key press
        // would be there already.
        world->tick(2);
        auto* refresh = world->find<QToolButton>(u"refreshCode"_s);
        refresh->setFocus();
        QTest::keyClick(refresh, Qt::Key_Space);
        QCOMPARE(world->text(u"countdownText"_s), countdown(5));
        QCOMPARE(world->digits(), (QStringList{u"0"_s, u"9"_s, u"1"_s, u"8"_s, u"2"_s, u"7"_s}));
    }

    // ---- Theme and layout -----------------------------------------------------------------

    void themeReachesTheDashboard()
    {
        openDashboard();
        auto* name = world->find<QLabel>(u"nameValue"_s);
        QCOMPARE(name->font().family(), u"PublicaSans"_s);
        // QFont::family() gives the name that was asked for, QFontInfo the font really used. Where
        // the named family is not installed, the text has to be drawn in Inter.
        if (!QFontDatabase::hasFamily(u"PublicaSans"_s))
            QCOMPARE(QFontInfo(name->font()).family(), u"Inter"_s);
        // Its typeface is the application's one; the locale stays the dashboard's own.
        QCOMPARE(QApplication::font().family(), u"PublicaSans"_s);
        QCOMPARE(world->app->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The dashboard's typeface reaches what it opens: its dialogs (also one hosted further
    // out), its snack bars and the screens pushed from it.
    void oneTypeface_data()
    {
        QTest::addColumn<QString>("what");
        for (const char* what :
             {"logout question", "pinned message", "snack bar", "records", "reminders"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }
    // Opens one of five things, then compares the font of each label, button and input field
    // inside it with the theme's.
    void oneTypeface()
    {
        QFETCH(QString, what);
        openDashboard();
        Dashboardscreen* dashboard = world->dashboard();
        ui::NavigationStack* inner = world->app->navigator();
        QWidget* shown = nullptr;
        if (what == u"logout question"_s) {
            QTest::mouseClick(world->find<QPushButton>(u"logoutButton"_s), Qt::LeftButton);
            shown = inner->topRoute();
            QVERIFY(inner->isDialog(shown));
        } else if (what == u"pinned message"_s) {
            // The call does not finish until the message is answered, so it is tracked and not
            // waited for; waiting here would block the test.
            auto answer = testsupport::track(
                ui::showBlockingMessage(dashboard, {.text = u"Please update"_s, .pinned = true}));
            // A pinned message goes to the window's stack, outside the DashboardApp, so it cannot
            // inherit the font from its parents there. That makes this the hardest of the five
            // cases.
            shown = world->stack->topRoute();
            QVERIFY(world->stack->isDialog(shown)); // on the window's own stack
            QVERIFY(!answer->done);
        } else if (what == u"snack bar"_s) {
            shown = ui::showSnackBar(dashboard, u"Saved"_s, ui::theme::errorRed);
        } else {
            auto* button = world->find<QWidget>(what == u"records"_s ? u"viewRecordsButton"_s
                                                                     : u"viewRemindersButton"_s);
            QTest::mouseClick(button, Qt::LeftButton);
            shown = inner->topRoute();
            QVERIFY(shown != dashboard);
        }
        QVERIFY(shown);
        World::settle(50);
        // The font really used, not the one asked for, on both sides: the comparison holds whether
        // or not the theme's family is installed.
        const QString expected = QFontInfo(DashboardApp::themeFont(15)).family();
        QStringList texts;
        QStringList astray;
        for (QWidget* w : shown->findChildren<QWidget*>()) {
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) &&
                !qobject_cast<QLineEdit*>(w))
                continue;
            // Notes each widget examined, so that a search which found no text at all fails below
            // and does not pass for want of anything to compare.
            texts.append(w->objectName());
            const QString family = QFontInfo(w->font()).family();
            // Collected and not checked one by one, so that a failure names each widget with a
            // wrong font in a single run.
            if (family != expected)
                astray.append(QString::fromLatin1(w->metaObject()->className()) + u' ' +
                              w->objectName() + u": "_s + family);
        }
        QVERIFY(!texts.isEmpty());
        QVERIFY2(astray.isEmpty(), qPrintable(astray.join(u"; "_s)));
    }

    void layoutFitsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << World::windowSize;
        QTest::newRow("largest") << QSize(1524, 908);
    }
    // The columns have fixed widths and gaps at both sizes; a larger window adds room around them.
    // Positions are compared in window coordinates.
    void layoutFitsTheWindow()
    {
        QFETCH(QSize, size);
        openDashboard(size);
        QWidget* window = world->stack.get();
        QCOMPARE(window->size(), size);
        QWidget* d = world->dashboard();
        const QRect panel = inWindow(world->find<QWidget>(u"featurePanel"_s), window);
        const QRect logo = inWindow(world->find<QWidget>(u"productLogo"_s), window);
        const QRect card = inWindow(world->find<QWidget>(u"accountCard"_s), window);
        const QRect row = inWindow(world->find<QWidget>(u"dashboardRow"_s), window);
        const QRect tagline = inWindow(world->find<QWidget>(u"tagline"_s), window);
        const QRect support = inWindow(world->find<QWidget>(u"supportLine"_s), window);

        QCOMPARE(row.left(), 50);
        QCOMPARE(panel.left(), 50);
        QCOMPARE(panel.width(), 170);
        QCOMPARE(panel.top(), row.top() + 215);
        // QRect::right() is the last pixel inside, left + width - 1, hence the + 1 before each
        // gap. The panel covers 50 to 219, so the logo starts at 219 + 1 + 80 = 300.
        QCOMPARE(logo.left(), panel.right() + 1 + 80);
        QCOMPARE(logo.width(), 380);
        QCOMPARE(card.left(), logo.right() + 1 + 80);
        QCOMPARE(card.width(), 420);
        // The logo ends at 679, so the card runs from 760 to 1179. With 60 to spare on the right
        // the window must be at least 1240 wide; a wider column or gap would raise that limit.
        QVERIFY(card.right() + 1 + 60 <= size.width());
        // The row is in the middle, clear of the footer.
        QVERIFY(qAbs((row.top() + row.bottom()) / 2 - size.height() / 2) <= 1);
        QVERIFY(card.bottom() < tagline.top());
        QVERIFY(panel.bottom() < tagline.top());
        // The footer is measured from the bottom edge: in a window 908 high the tagline ends at
        // 868 and the support line at 884.
        QCOMPARE(tagline.bottom() + 1, size.height() - 40);
        QCOMPARE(support.bottom() + 1, size.height() - 24);
        QVERIFY(tagline.bottom() < support.top() + 1);
        QCOMPARE(world->text(u"supportLine"_s),
                 u"Toll Free 24/7 Customer support - 1-800-555-0199"_s);
        QCOMPARE(world->text(u"tagline"_s), u"YOUR DIGITAL KNOWLEDGE, SAFELY LOCKED"_s);

        // No text is cut: every label gets at least the room it asks for, inside the window.
        const QRect whole(QPoint(0, 0), size);
        for (auto* label : d->findChildren<QLabel*>()) {
            // Hidden labels may have no valid position yet, so they are left out.
            if (!label->isVisible()) continue;
            const QRect at = inWindow(label, window);
            QVERIFY2(whole.contains(at), qPrintable(label->text()));
            // A label without text, such as one that holds a picture, has to lie inside the window
            // but has no text that could be cut.
            if (label->text().isEmpty()) continue;
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
            QVERIFY2(label->minimumSizeHint().height() <= label->height(),
                     qPrintable(label->text()));
        }
        // Controls inside the card do not overlap one another.
        QList<QWidget*> controls;
        // Whatever can take the focus counts as a control: Logout, the switch, Refresh and the two
        // action buttons. The gear lies outside the card and is not among the five.
        for (auto* w : world->find<QWidget>(u"accountCard"_s)->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus) controls << w;
        QCOMPARE(controls.size(), 5);
        for (int i = 0; i < controls.size(); ++i) {
            QVERIFY(card.contains(inWindow(controls[i], window)));
            // Starting at i + 1 compares each pair once, ten pairs for five controls, and avoids
            // comparing a control with itself.
            for (int j = i + 1; j < controls.size(); ++j)
                QVERIFY(!inWindow(controls[i], window).intersects(inWindow(controls[j], window)));
        }
        // The six digit boxes are 48 x 50 and spread over the card's inner width.
        const QRect first = inWindow(world->find<QWidget>(u"codeDigit0"_s), window);
        // The outer two boxes are enough to check the spread. Between the margins of 28 there are
        // 364 pixels; six boxes of 48 take 288 and leave 76 for the five gaps.
        const QRect last = inWindow(world->find<QWidget>(u"codeDigit5"_s), window);
        QCOMPARE(first.size(), QSize(48, 50));
        QCOMPARE(first.left(), card.left() + 28);
        QCOMPARE(last.right() + 1, card.right() + 1 - 28);
    }
};

// Supplies main() with a QApplication, which the widgets need. As the class with Q_OBJECT stands
// in a .cpp file, its moc output has to be included below it or the test will not link.
QTEST_MAIN(TestDashboard)
#include "test_dashboard.moc"
