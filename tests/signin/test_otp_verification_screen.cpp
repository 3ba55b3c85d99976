// The passcode sign-in as the user meets it: the six boxes, the button, the clock, every
// outcome of the sign-in request, and the way back.

#include "core/service_url.h"
#include "core/vault_service.h"
#include "screens/dashboard_screen.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/start_screen.h"
#include "screens/widgets/digit_box.h"
#include "test_world.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/labels.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using World = testsupport::TestWorld;
using testsupport::ScriptedReply;

using OptionalText = std::optional<QString>;

// Drives the passcode sign-in screen with real key and mouse events against a scripted server,
// then checks the boxes, the snack text, the stored token, the route stack and the log. A test
// scripts its reply, calls open(), and types with fill() or type(), which send keys to whatever
// widget has focus. The reply has to be in place before the sixth digit, because a full set of
// boxes submits by itself. Slots ending in _data() supply the rows for the slot of the same name.
// The world is built anew for every row, and cleanup() searches its log for secrets before it
// goes.
class TestOtpVerificationScreen : public QObject
{
    Q_OBJECT

private:
    // Qt Test calls init() before each test function and each data row, so the preferences, routes
    // and recorded requests a test reads are its own.
    std::unique_ptr<World> world;
    // Turns null when the widget is destroyed. Tests wait for "!screen" to learn that the route is
    // really gone, which a raw pointer could not tell them.
    QPointer<OtpVerificationScreenQr> screen;

    // The sign-in screen above a start screen, as the routing leaves it.
    bool open(OptionalText email = u"user@example.com"_s, OptionalText deviceId = u"GUID-1"_s)
    {
        // The start screen shows its set-up form when no key is stored, so backArrowStartsAfresh()
        // needs this entry to get back to a sign-in screen.
        world->prefs->put(settings::accountKey.name(), u"acct 1"_s);
        // The lowest route is a bare widget, so no routing or version check runs beneath the
        // screen, and a StartScreen found later must have been created by the back arrow.
        if (!world->show(new QWidget())) return false;
        screen = new OtpVerificationScreenQr(u"acct 1"_s, deviceId, email);
        world->stack->push(screen);
        // Clicks and focus need a visible widget. If the wait runs out this returns false, which
        // is why callers wrap open() in QVERIFY.
        return QTest::qWaitFor([&] { return screen->isVisible(); });
    }
    // The index counts from 0 to 5, while the accessible name counts from 1: box(2) is "Digit 3 of
    // 6". Another index gives null.
    DigitBox* box(int i) const { return screen->findChild<DigitBox*>(u"digit%1"_s.arg(i)); }
    QPushButton* verifyButton() const { return screen->findChild<QPushButton*>(u"verifyButton"_s); }
    // A sign-in is under way while the spinner stands in the button.
    bool busy() const { return !screen->findChild<QWidget*>(u"verifySpinner"_s)->isHidden(); }
    // Always six entries from left to right. An empty box gives an empty string, so a gap keeps
    // its place in the comparison.
    QStringList digits() const
    {
        QStringList texts;
        for (int i = 0; i < 6; ++i)
            texts.append(box(i)->text());
        return texts;
    }
    // Asks for the focus widget again for each character, because the screen moves focus after a
    // digit. A pointer kept from the start would send them all to the same box.
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    // The click makes typing begin in the first box whatever had focus before. Six digits also
    // start a request; fewer leave focus in the next empty box.
    void fill(const QString& text)
    {
        QTest::mouseClick(box(0), Qt::LeftButton);
        type(text);
    }
    // A button's text as drawn: "&&" is a plain "&", a single "&" marks a shortcut letter.
    static QString shownLabel(const QPushButton* button)
    {
        QString shown;
        const QString text = button->text();
        // Skips one "&" and takes the character after it: "A && B" gives "A & B" and "&Save" gives
        // "Save". A single "&" at the very end has nothing after it and is dropped.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'&' && i + 1 < text.size())
                ++i;
            else if (text[i] == u'&')
                continue;
            shown += text[i];
        }
        return shown;
    }
    // Used both to script replies and to count requests. With two different spellings, the checks
    // that nothing was sent would pass without proving anything.
    static QByteArray signInPath() { return "/api/validate-otp-code"; }

private slots:
    void init() { world = std::make_unique<World>(); }
    void cleanup()
    {
        // The deadline is not part of the world, so a new world does not reset it. A failed check
        // leaves silentServiceMeetsTheDeadline() early, and this line then keeps its 300 ms from
        // reaching the next test.
        vault::setRequestDeadline(0ms);
        // Whatever happened, neither the passcode nor a token reached the log.
        QVERIFY(!world->logMentions(u"123456"_s));
        // Every token in this file that is not blank begins with "tok-", so one prefix covers them
        // all. A new test has to keep to it, or its token is not looked for.
        QVERIFY(!world->logMentions(u"tok-"_s));
        world.reset();
    }

    void opensCalmAndNamed()
    {
        QVERIFY(open());
        QCOMPARE(digits(), QStringList(6, QString()));
        // Focus is where the work is: the first box.
        QCOMPARE(QApplication::focusWidget(), box(0));
        QVERIFY(verifyButton()->isEnabled());
        QCOMPARE(shownLabel(verifyButton()), u"VERIFY & LOGIN"_s);
        QCOMPARE(screen->findChild<QLabel*>(u"clockText"_s)->text(), u"00:30"_s);
        // Joined into one text, so that a failed comparison prints all the entries at once.
        QCOMPARE(testsupport::unnamed(screen).join(u", "_s), QString());
        QCOMPARE(box(2)->accessibleName(), u"Digit 3 of 6"_s);

        // Tab reaches the back arrow, the six boxes and the buttons, in that order.
        auto* back = screen->findChild<QToolButton*>(u"backButton"_s);
        QCOMPARE(back->accessibleName(), u"Back"_s);
        back->setFocus(Qt::OtherFocusReason);
        QList<QWidget*> order;
        // Eight presses: six boxes and two buttons. The focus widget is read anew before each Tab,
        // since the previous one has just moved it.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget());
        }
        QList<QWidget*> expected;
        for (int i = 0; i < 6; ++i)
            expected.append(box(i));
        expected.append(verifyButton());
        expected.append(screen->findChild<QPushButton*>(u"otherAccountButton"_s));
        QCOMPARE(order, expected);
    }

    void typingMovesFromBoxToBoxAndSubmits()
    {
        world->server.on(signInPath(), ScriptedReply::json(401, R"({"message":"no"})"));
        QVERIFY(open());
        QTest::mouseClick(box(0), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), box(0));
        const QString passcode = u"123456"_s;
        // Only five digits go in here. The sixth is held back to show that a code one digit short
        // is not sent.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), passcode.at(i).toLatin1());
            QCOMPARE(QApplication::focusWidget(), box(i + 1));
        }
        // Gives a request sent too early the time to reach the server. Checked at once, the list
        // could be empty merely because the request was still on its way.
        world->settle(50);
        QVERIFY(world->requestsTo(signInPath()).isEmpty());
        QTest::keyClick(QApplication::focusWidget(), '6');
        QTRY_COMPARE(world->requestsTo(signInPath()).size(), 1);
        const auto request = world->requestsTo(signInPath()).first();
        QCOMPARE(request.method, "POST");
        // The whole body is compared, so the order of the fields counts too. Form encoding turns
        // the blank in "acct 1" into "+".
        QCOMPARE(request.body, "account_key=acct+1&device_id=GUID-1&otp_code=123456");
        QCOMPARE(request.header("content-type").value_or(""), "application/x-www-form-urlencoded");
    }

    // Keys in the boxes, as a person presses them. `start` is typed from the first box
    // ("_" is an empty box), then box `at` is clicked and `keys` pressed: a single
    // character is typed, other entries name a key.
    void keysInTheBoxes_data()
    {
        // `at` and `focus` are box indexes from 0. `after` needs exactly six characters, one for
        // each box, or the list comparison fails on its length.
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("at");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("focus");
        QTest::addColumn<QString>("snack");
        const QString incomplete = u"Please enter complete 6-digit OTP code"_s;
        // The text of the box does not change here, yet focus must go from box 1 to box 2. A
        // screen that moved on only when the text changed would fail this row.
        QTest::newRow("same digit moves on")
            << u"123"_s << 1 << QStringList{u"2"_s} << u"123___"_s << 2 << QString();
        QTest::newRow("new digit replaces and moves on")
            << u"123"_s << 1 << QStringList{u"9"_s} << u"193___"_s << 2 << QString();
        QTest::newRow("letter over a digit")
            << u"123"_s << 1 << QStringList{u"a"_s} << u"123___"_s << 1 << QString();
        QTest::newRow("sign over a digit")
            << u"123"_s << 2 << QStringList{u"-"_s} << u"123___"_s << 2 << QString();
        QTest::newRow("letter then digit")
            << QString() << 0 << QStringList{u"x"_s, u"7"_s} << u"7_____"_s << 1 << QString();
        QTest::newRow("backspace clears its own digit")
            << u"123"_s << 2 << QStringList{u"Backspace"_s} << u"12____"_s << 2 << QString();
        // Box 3 is empty, so the digit in box 2 goes and focus follows it there. In the row
        // before, the box still had its own digit and focus stayed.
        QTest::newRow("backspace in empty box clears the previous")
            << u"123"_s << 3 << QStringList{u"Backspace"_s} << u"12____"_s << 2 << QString();
        // Starts in the empty box 3. Each press finds its box empty, clears the one before it and
        // steps there: focus goes 2, 1, 0.
        QTest::newRow("backspace walks back")
            << u"123"_s << 3 << QStringList{u"Backspace"_s, u"Backspace"_s, u"Backspace"_s}
            << u"______"_s << 0 << QString();
        QTest::newRow("backspace in the first empty box")
            << QString() << 0 << QStringList{u"Backspace"_s} << u"______"_s << 0 << QString();
        // Clears in place: the 3 stays in the third box and does not move up into the gap.
        QTest::newRow("delete clears")
            << u"123"_s << 1 << QStringList{u"Delete"_s} << u"1_3___"_s << 1 << QString();
        QTest::newRow("left") << u"123"_s << 2 << QStringList{u"Left"_s} << u"123___"_s << 1
                              << QString();
        QTest::newRow("left stops at the first box")
            << u"1"_s << 0 << QStringList{u"Left"_s} << u"1_____"_s << 0 << QString();
        QTest::newRow("right") << u"123"_s << 2 << QStringList{u"Right"_s} << u"123___"_s << 3
                               << QString();
        QTest::newRow("right stops at the last box")
            << u"12345"_s << 5 << QStringList{u"Right"_s} << u"12345_"_s << 5 << QString();
        // Left goes from the empty box 3 to box 2, the 8 replaces the 3 there, and focus returns
        // to box 3.
        QTest::newRow("left then type corrects a digit")
            << u"123"_s << 3 << QStringList{u"Left"_s, u"8"_s} << u"128___"_s << 3 << QString();
        QTest::newRow("enter when incomplete")
            << u"12"_s << 1 << QStringList{u"Enter"_s} << u"12____"_s << 2 << incomplete;
        // Delete empties box 4 and Right moves on to box 5. Enter must then lead back to box 4,
        // the first gap, although it was pressed in another empty box.
        QTest::newRow("enter with a gap goes to the gap")
            << u"12345"_s << 4 << QStringList{u"Delete"_s, u"Right"_s, u"Enter"_s} << u"1234__"_s
            << 4 << incomplete;
    }
    void keysInTheBoxes()
    {
        QFETCH(QString, start);
        QFETCH(int, at);
        QFETCH(QStringList, keys);
        QFETCH(QString, after);
        QFETCH(int, focus);
        QFETCH(QString, snack);
        QVERIFY(open());
        if (!start.isEmpty()) fill(start);
        QTest::mouseClick(box(at), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), box(at));
        const std::map<QString, Qt::Key> named{{u"Backspace"_s, Qt::Key_Backspace},
                                               {u"Delete"_s, Qt::Key_Delete},
                                               {u"Left"_s, Qt::Key_Left},
                                               {u"Right"_s, Qt::Key_Right},
                                               {u"Enter"_s, Qt::Key_Return}};
        // Each key goes to the box the previous one left in focus, so "Left" followed by "8"
        // reaches two different boxes.
        for (const QString& key : keys) {
            if (named.contains(key))
                QTest::keyClick(QApplication::focusWidget(), named.at(key));
            else
                QTest::keyClick(QApplication::focusWidget(), key.at(0).toLatin1());
        }
        QStringList expected;
        for (const QChar c : after)
            expected.append(c == u'_' ? QString() : QString(c));
        QCOMPARE(digits(), expected);
        QCOMPARE(QApplication::focusWidget(), box(focus));
        // Rows that expect no message compare with an empty text, so an unwanted message fails
        // them as well.
        QCOMPARE(world->snackText(), snack);
        world->settle(50);
        QVERIFY(world->requestsTo(signInPath()).isEmpty());
    }

    // A pasted code as mails and messages write it fills every box and is sent at once;
    // anything else gives the box its first digit, as if typed.
    void paste_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("sent");
        QTest::newRow("code") << u"123456"_s << 0 << u"123456"_s << true;
        QTest::newRow("code with a blank") << u"123 456"_s << 0 << u"123456"_s << true;
        QTest::newRow("code with a dash") << u"123-456"_s << 0 << u"123456"_s << true;
        QTest::newRow("code in blanks and a line end")
            << u"  123456\n"_s << 0 << u"123456"_s << true;
        // A complete code fills from the first box even when it is pasted into box 3.
        QTest::newRow("code into a later box") << u"654321"_s << 3 << u"654321"_s << true;
        QTest::newRow("too short") << u"12345"_s << 0 << u"1_____"_s << false;
        // Seven digits are not taken as a code and are not cut to six either. Box 2 gets the 1 and
        // the rest is dropped.
        QTest::newRow("too long") << u"1234567"_s << 2 << u"__1___"_s << false;
        // Six digits are in there, but the letters rule it out as a code, so only the first digit
        // is used.
        QTest::newRow("letters in it") << u"ab123456"_s << 0 << u"1_____"_s << false;
        QTest::newRow("no digit") << u"abc"_s << 0 << u"______"_s << false;
    }
    void paste()
    {
        QFETCH(QString, clipboard);
        QFETCH(int, at);
        QFETCH(QString, after);
        QFETCH(bool, sent);
        // With no answer coming, a refusal cannot empty the boxes before digits() reads them.
        world->server.on(signInPath(), ScriptedReply::never());
        QVERIFY(open());
        QApplication::clipboard()->setText(clipboard);
        QTest::mouseClick(box(at), Qt::LeftButton);
        QTest::keyClick(box(at), Qt::Key_V, Qt::ControlModifier);
        QStringList expected;
        for (const QChar c : after)
            expected.append(c == u'_' ? QString() : QString(c));
        QCOMPARE(digits(), expected);
        if (sent) {
            QTRY_COMPARE(world->requestsTo(signInPath()).size(), 1);
            QVERIFY(world->requestsTo(signInPath())
                        .first()
                        .body.endsWith("otp_code=" + after.toLatin1()));
        } else {
            world->settle(50);
            QVERIFY(world->requestsTo(signInPath()).isEmpty());
            // Six "_" mean that no digit was found, so focus stays at `at`. Otherwise one digit
            // went in and focus moves on: "too long" starts in box 2 and ends in box 3.
            const int next = after.count(u'_') == 6 ? at : at + 1;
            QCOMPARE(QApplication::focusWidget(), box(next));
        }
    }

    // "VERIFY & LOGIN" pressed with the mouse or Enter: while the request is out and after
    // its answer, focus stays in the boxes, never on the back arrow.
    void focusAfterFailure_data()
    {
        // `status` and `body` describe the second reply. A refusal empties the boxes and leads to
        // box 0; a reply that cannot be read keeps the digits and leaves focus in box 5.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("focus");
        const QByteArray refusal = R"({"success":"0","message":"Wrong passcode"})";
        const QByteArray broken = "<html>oops</html>";
        QTest::newRow("refusal, button") << 401 << refusal << false << u"______"_s << 0;
        QTest::newRow("refusal, enter") << 401 << refusal << true << u"______"_s << 0;
        QTest::newRow("error, button") << 200 << broken << false << u"123456"_s << 5;
        QTest::newRow("error, enter") << 200 << broken << true << u"123456"_s << 5;
    }
    void focusAfterFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, byEnter);
        QFETCH(QString, after);
        QFETCH(int, focus);
        // The first answer is an error, so that the digits stay for the second try.
        world->server.enqueue(ScriptedReply::json(200, "<html>oops</html>"));
        ScriptedReply second = ScriptedReply::json(status, body);
        // Keeps the second request out long enough to see the spinner and to check focus while it
        // turns.
        second.delayMs = 200;
        world->server.enqueue(second);
        QVERIFY(open());
        fill(u"123456"_s);
        // Waits for the message and the enabled button together. A click while the first request
        // is still out would meet a disabled button and start nothing.
        QTRY_VERIFY(verifyButton()->isEnabled() && !world->snackText().isEmpty());

        if (byEnter) {
            // Enter comes from the middle of the row, so the box expected at the end cannot simply
            // be the one it was pressed in.
            QTest::mouseClick(box(2), Qt::LeftButton);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            QTest::mouseClick(verifyButton(), Qt::LeftButton);
        }
        QTRY_VERIFY(busy());
        // Qt takes focus away from a widget that is disabled and passes it along the tab order.
        // The button is disabled while busy, so focus has to be in a box already or be put there.
        QVERIFY(qobject_cast<DigitBox*>(QApplication::focusWidget()));
        QTRY_VERIFY(!busy());
        // One request came from typing the sixth digit, the other from the button or Enter.
        QCOMPARE(world->requestsTo(signInPath()).size(), 2);
        QStringList expected;
        for (const QChar c : after)
            expected.append(c == u'_' ? QString() : QString(c));
        QCOMPARE(digits(), expected);
        QCOMPARE(QApplication::focusWidget(), box(focus));
    }

    void incompletePasscodeSendsNothing()
    {
        QVERIFY(open());
        fill(u"12345"_s);
        QTest::mouseClick(verifyButton(), Qt::LeftButton);
        QCOMPARE(world->snackText(), u"Please enter complete 6-digit OTP code"_s);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        world->settle();
        QVERIFY(world->server.requests().empty() || world->requestsTo(signInPath()).isEmpty());
        QCOMPARE(digits(), (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, {}}));
    }

    void refusalEmptiesTheBoxes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("401 with message")
            << 401 << QByteArray(R"({"success":"0","message":"Wrong passcode"})")
            << u"Wrong passcode"_s;
        QTest::newRow("200 without message")
            << 200 << QByteArray(R"({"success":"0"})") << u"Invalid OTP code. Please try again."_s;
        // The JSON value true does not count as 1, so the token beside it must not be used.
        QTest::newRow("success true is not accepted")
            << 200 << QByteArray(R"({"success":true,"data":{"token":"tok-x"}})")
            << u"Invalid OTP code. Please try again."_s;
        // The body alone would be a valid sign-in; the status 500 is what makes it a refusal.
        QTest::newRow("500 with success 1")
            << 500 << QByteArray(R"({"success":"1","data":{"token":"tok-x"}})")
            << u"Invalid OTP code. Please try again."_s;
    }
    void refusalEmptiesTheBoxes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        ScriptedReply reply = ScriptedReply::json(status, body);
        // The busy checks after fill() read the state once without waiting, so the reply must not
        // be there yet.
        reply.delayMs = 200;
        world->server.on(signInPath(), reply);
        QVERIFY(open());
        fill(u"123456"_s);

        // Busy while the request is out: disabled, a spinner instead of the label.
        QVERIFY(busy());
        QVERIFY(!verifyButton()->isEnabled());
        QVERIFY(shownLabel(verifyButton()).isEmpty());
        QVERIFY(screen->findChild<BusySpinner*>()->isVisible());
        // The label is empty while the spinner turns, so a screen reader depends on this name.
        QCOMPARE(verifyButton()->accessibleName(), u"VERIFY & LOGIN"_s);

        // Only the message is waited for. The checks after it are immediate, so boxes, focus and
        // button must be in their final state by the time it shows.
        QTRY_COMPARE(world->snackText(), shown);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(digits(), QStringList(6, QString()));
        QCOMPARE(QApplication::focusWidget(), box(0));
        QVERIFY(verifyButton()->isEnabled());
        QCOMPARE(shownLabel(verifyButton()), u"VERIFY & LOGIN"_s);
        QVERIFY(!screen->findChild<BusySpinner*>()->isVisible());
        QVERIFY(!world->prefs->contains(settings::token.name()));
        QCOMPARE(world->stack->topRoute(), screen.data());

        // The user may try again at once.
        type(u"654321"_s);
        // The digits were typed without a click, so this also depends on focus being back in box
        // 0.
        QTRY_COMPARE(world->requestsTo(signInPath()).size(), 2);
    }

    void successWithoutUsableToken_data()
    {
        QTest::addColumn<QByteArray>("body");
        // A token made of blanks counts as missing, in line with the trimming that the success
        // test shows.
        QTest::newRow("spaces") << QByteArray(R"({"success":"1","data":{"token":"   "}})");
        QTest::newRow("no token") << QByteArray(R"({"success":1,"data":{}})");
        QTest::newRow("no data") << QByteArray(R"({"success":"1"})");
    }
    void successWithoutUsableToken()
    {
        QFETCH(QByteArray, body);
        world->server.on(signInPath(), ScriptedReply::json(200, body));
        QVERIFY(open());
        fill(u"123456"_s);
        QTRY_COMPARE(
            world->snackText(),
            u"Session token missing from server response. Please try again or contact support."_s);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QVERIFY(!world->prefs->contains(settings::token.name()));
        QCOMPARE(world->stack->topRoute(), screen.data());
        QTRY_VERIFY(verifyButton()->isEnabled());
    }

    void successStoresTheTokenAndReplacesTheStack_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Blanks and the line end around the token are cut before it is stored, so both rows
        // expect "tok-abc".
        QTest::newRow("text 1") << QByteArray(R"({"success":"1","data":{"token":"  tok-abc \n"}})");
        QTest::newRow("number 1") << QByteArray(R"({"success":1,"data":{"token":"tok-abc"}})");
    }
    void successStoresTheTokenAndReplacesTheStack()
    {
        QFETCH(QByteArray, body);
        world->server.on(signInPath(), ScriptedReply::json(200, body));
        QVERIFY(open());
        fill(u"123456"_s);
        QTRY_VERIFY(world->top<DashboardApp>());
        // The dashboard is the only route left, so there is no sign-in screen beneath it to go
        // back to.
        QCOMPARE(world->stack->routes().size(), 1);
        QCOMPARE(world->prefs->stored(settings::token.name()).toString(), u"tok-abc"_s);
        QTRY_VERIFY(!screen);
        QStringList tagged;
        for (const QString& line : world->lines)
            if (line.startsWith(u"VERIFY_OTP"_s)) tagged.append(line);
        QCOMPARE(tagged.size(), 2);
    }

    void replyAfterLeavingChangesNothing()
    {
        ScriptedReply late =
            ScriptedReply::json(200, R"({"success":"1","data":{"token":"tok-late"}})");
        // Leaves 300 ms in which to see the request arrive and press the back arrow before the
        // answer comes.
        late.delayMs = 300;
        world->server.on(signInPath(), late);
        QVERIFY(open());
        fill(u"123456"_s);
        QTRY_COMPARE(world->requestsTo(signInPath()).size(), 1);
        QTest::mouseClick(screen->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!screen);
        // Twice the reply's delay, so a token or a dashboard caused by the late answer would be
        // visible by now.
        world->settle(600);
        QVERIFY(!world->prefs->contains(settings::token.name()));
        QVERIFY(!world->top<DashboardApp>());
        QVERIFY(world->snackText().isEmpty());
    }

    void tokenThatCannotBeStoredKeepsTheScreen()
    {
        // The server accepts the passcode and only the write fails. The screen must then report an
        // error and must not open the dashboard without a stored token.
        world->prefs->failWrites(settings::token.name());
        world->server.on(signInPath(),
                         ScriptedReply::json(200, R"({"success":"1","data":{"token":"tok-1"}})"));
        QVERIFY(open());
        fill(u"123456"_s);
        QTRY_VERIFY(world->snackText().startsWith(u"Error: "_s));
        QCOMPARE(world->stack->topRoute(), screen.data());
        QVERIFY(!world->prefs->contains(settings::token.name()));
    }

    void errorsKeepTheDigits_data()
    {
        // An empty `serviceUrl` keeps the current address and an empty `body` scripts no reply.
        // The row without a device needs neither, because its request must not go out.
        QTest::addColumn<QString>("serviceUrl");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<OptionalText>("deviceId");
        QTest::newRow("connection refused")
            << u"http://127.0.0.1:1"_s << QByteArray() << OptionalText(u"GUID-1"_s);
        QTest::newRow("not json") << QString() << QByteArray("<html>oops</html>")
                                  << OptionalText(u"GUID-1"_s);
        QTest::newRow("message not text")
            << QString() << QByteArray(R"({"success":"0","message":5})")
            << OptionalText(u"GUID-1"_s);
        QTest::newRow("no device") << QString() << QByteArray() << OptionalText();
    }
    void errorsKeepTheDigits()
    {
        QFETCH(QString, serviceUrl);
        QFETCH(QByteArray, body);
        QFETCH(OptionalText, deviceId);
        if (!serviceUrl.isEmpty()) vault::setCurrentServiceUrl(serviceUrl);
        if (!body.isEmpty()) world->server.on(signInPath(), ScriptedReply::json(200, body));
        QVERIFY(open(u"user@example.com"_s, deviceId));
        fill(u"123456"_s);
        QTRY_VERIFY(world->snackText().startsWith(u"Error: "_s));
        // "Error: " is seven characters long, so a size above 7 means that some text follows it.
        QVERIFY(world->snackText().size() > 7);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(digits(), (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s}));
        QTRY_VERIFY(verifyButton()->isEnabled());
        QVERIFY(!world->prefs->contains(settings::token.name()));
        if (!deviceId) QVERIFY(world->requestsTo(signInPath()).isEmpty());
    }

    // A service that takes the connection and never answers: past the request deadline
    // the screen takes its usual error path instead of spinning.
    void silentServiceMeetsTheDeadline()
    {
        // Set before the sixth digit is typed, so that it is in force when the request starts.
        vault::setRequestDeadline(300ms);
        world->server.on(signInPath(), ScriptedReply::never());
        QVERIFY(open());
        QElapsedTimer waited;
        waited.start();
        fill(u"123456"_s);
        QVERIFY(busy());
        QTRY_VERIFY_WITH_TIMEOUT(!busy(), 3000);
        const qint64 ms = waited.elapsed();
        vault::setRequestDeadline(0ms);
        // The bound is 280 rather than 300 to allow for a timer that fires slightly early. A
        // request that failed at once would stay far below it.
        QVERIFY2(ms >= 280, qPrintable(QString::number(ms)));
        QVERIFY(world->snackText().startsWith(u"Error: "_s));
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(digits(), (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s}));
        QCOMPARE(QApplication::focusWidget(), box(5));
        QCOMPARE(world->requestsTo(signInPath()).size(), 1);
    }

    void clockWraps()
    {
        QVERIFY(open());
        auto* clock = screen->findChild<QLabel*>(u"clockText"_s);
        world->clock->advance(1s);
        QCOMPARE(clock->text(), u"00:29"_s);
        world->clock->advance(28s);
        QCOMPARE(clock->text(), u"00:01"_s);
        // One second after "00:01" the clock shows "00:30" and not "00:00", so a round has thirty
        // values.
        world->clock->advance(1s);
        QCOMPARE(clock->text(), u"00:30"_s);
        world->clock->advance(1s);
        QCOMPARE(clock->text(), u"00:29"_s);
    }

    void clockStopsWithTheScreen()
    {
        QVERIFY(open());
        // Without this check the zero at the end would prove nothing, as it would also hold if the
        // screen had never started a timer.
        QCOMPARE(world->clock->activeTimers(), 1);
        world->stack->pushAndRemoveAll(new QWidget());
        QTRY_VERIFY(!screen);
        QCOMPARE(world->clock->activeTimers(), 0);
    }

    void emailLine_data()
    {
        QTest::addColumn<OptionalText>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("present") << OptionalText(u"a@b.io"_s) << u"Email: a@b.io"_s;
        QTest::newRow("absent") << OptionalText() << QString();
        QTest::newRow("empty") << OptionalText(u""_s) << QString();
        // Shown as stored: markup and entities are text, also for a screen reader.
        QTest::newRow("markup") << OptionalText(u"a<b>c</b>d@b.io"_s)
                                << u"Email: a<b>c</b>d@b.io"_s;
        QTest::newRow("entity") << OptionalText(u"&lt;a&gt;@b.io"_s) << u"Email: &lt;a&gt;@b.io"_s;
        // Longer than the card: cut with an ellipsis, whole for tooltip, screen reader and copy.
        const QString longMail = u"a.very.long.address"_s.repeated(6) + u"@example.com"_s;
        QTest::newRow("long") << OptionalText(longMail) << u"Email: "_s + longMail;
    }
    void emailLine()
    {
        QFETCH(OptionalText, email);
        QFETCH(QString, shown);
        QVERIFY(open(email));
        auto* line = screen->findChild<ui::DataLabel*>(u"emailLine"_s);
        // A missing label and one with an empty value both pass for an empty `shown`. The loop at
        // the end then makes sure that no other label shows a bare "Email: ".
        QCOMPARE(line ? line->value() : QString(), shown);
        if (line) {
            QCOMPARE(line->textFormat(), Qt::PlainText);
            QCOMPARE(line->accessibleName(), shown);
            QCOMPARE(line->toolTip(), shown);
            QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
            // The long row has 6 × 19 + 12 = 126 characters, 133 with "Email: ", and is the only
            // one above 100. So it alone must be cut, and the others must not be.
            const bool cut = shown.size() > 100;
            QCOMPARE(line->elided(), cut);
            QCOMPARE(line->text() == shown, !cut);
            QVERIFY(line->geometry().right() < line->parentWidget()->width());
        }
        for (auto* label : screen->findChildren<QLabel*>())
            if (shown.isEmpty()) QVERIFY(!label->text().startsWith(u"Email: "_s));
    }

    void backArrowStartsAfresh()
    {
        QVERIFY(open());
        QTest::mouseClick(screen->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!screen);
        const auto routes = world->stack->routes();
        QVERIFY(!routes.isEmpty());
        QVERIFY(qobject_cast<StartScreen*>(routes.first()));
        // The fresh start screen routes straight back to a new sign-in screen.
        QTRY_VERIFY(world->top<OtpVerificationScreenQr>());
        // The start screen and the sign-in screen it opened; neither the bare widget from open()
        // nor the old screen is left.
        QCOMPARE(world->stack->routes().size(), 2);
    }
};

// Defines main() with a QApplication and runs the private slots as tests. The .moc has to be
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestOtpVerificationScreen)
#include "test_otp_verification_screen.moc"
