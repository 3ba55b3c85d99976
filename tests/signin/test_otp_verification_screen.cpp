// The passcode sign-in as the user meets it: the six boxes, the button, the clock, every
// outcome of the sign-in request, and the way back.

#include "core/service_url.h"
#include "screens/dashboard_screen.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/widgets/digit_box.h"
#include "start_screen.h"
#include "test_world.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/labels.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using World = testsupport::TestWorld;
using testsupport::ScriptedReply;

using OptionalText = std::optional<QString>;

class TestOtpVerificationScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<World> world;
    QPointer<OtpVerificationScreenQr> screen;

    // The sign-in screen above a start screen, as the routing leaves it.
    bool open(OptionalText email = u"user@example.com"_s, OptionalText deviceId = u"GUID-1"_s)
    {
        world->prefs->put(u"account_key"_s, u"acct 1"_s);
        if (!world->show(new QWidget())) return false;
        screen = new OtpVerificationScreenQr(u"acct 1"_s, deviceId, email);
        world->stack->push(screen);
        return QTest::qWaitFor([&] { return screen->isVisible(); });
    }
    DigitBox* box(int i) const { return screen->findChild<DigitBox*>(u"digit%1"_s.arg(i)); }
    QPushButton* verifyButton() const { return screen->findChild<QPushButton*>(u"verifyButton"_s); }
    QStringList digits() const
    {
        QStringList texts;
        for (int i = 0; i < 6; ++i)
            texts.append(box(i)->text());
        return texts;
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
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
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'&' && i + 1 < text.size())
                ++i;
            else if (text[i] == u'&')
                continue;
            shown += text[i];
        }
        return shown;
    }
    static QByteArray signInPath() { return "/api/validate-otp-code"; }

private slots:
    void init() { world = std::make_unique<World>(); }
    void cleanup()
    {
        // Whatever happened, neither the passcode nor a token reached the log.
        QVERIFY(!world->logMentions(u"123456"_s));
        QVERIFY(!world->logMentions(u"tok-"_s));
        world.reset();
    }

    void opensCalmAndNamed()
    {
        QVERIFY(open());
        QCOMPARE(digits(), QStringList(6, QString()));
        QVERIFY(!qobject_cast<DigitBox*>(QApplication::focusWidget()));
        QVERIFY(verifyButton()->isEnabled());
        QCOMPARE(shownLabel(verifyButton()), u"VERIFY & LOGIN"_s);
        QCOMPARE(screen->findChild<QLabel*>(u"clockText"_s)->text(), u"00:30"_s);
        QCOMPARE(testsupport::unnamed(screen).join(u", "_s), QString());
        QCOMPARE(box(2)->accessibleName(), u"Digit 3 of 6"_s);

        // Tab reaches the back arrow, the six boxes and the button, in that order.
        auto* back = screen->findChild<QToolButton*>(u"backButton"_s);
        QCOMPARE(back->accessibleName(), u"Back"_s);
        back->setFocus(Qt::OtherFocusReason);
        QList<QWidget*> order;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget());
        }
        QList<QWidget*> expected;
        for (int i = 0; i < 6; ++i)
            expected.append(box(i));
        expected.append(verifyButton());
        QCOMPARE(order, expected);
    }

    void typingMovesFromBoxToBoxAndSubmits()
    {
        world->server.on(signInPath(), ScriptedReply::json(401, R"({"message":"no"})"));
        QVERIFY(open());
        QTest::mouseClick(box(0), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), box(0));
        const QString passcode = u"123456"_s;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), passcode.at(i).toLatin1());
            QCOMPARE(QApplication::focusWidget(), box(i + 1));
        }
        world->settle(50);
        QVERIFY(world->requestsTo(signInPath()).isEmpty());
        QTest::keyClick(QApplication::focusWidget(), '6');
        QTRY_COMPARE(world->requestsTo(signInPath()).size(), 1);
        const auto request = world->requestsTo(signInPath()).first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.body, "account_key=acct+1&device_id=GUID-1&otp_code=123456");
        QCOMPARE(request.header("content-type").value_or(""), "application/x-www-form-urlencoded");
    }

    void deletingMovesBack_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("box 3") << 3 << 2;
        QTest::newRow("box 0") << 0 << 0;
    }
    void deletingMovesBack()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QVERIFY(open());
        fill(u"1234"_s);
        QTest::mouseClick(box(from), Qt::LeftButton);
        QTRY_VERIFY(box(from)->hasSelectedText());
        QTest::keyClick(box(from), Qt::Key_Backspace);
        QCOMPARE(box(from)->text(), QString());
        QCOMPARE(QApplication::focusWidget(), box(to));
    }

    void inputKeepsOneDigit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("movedOn");
        QTest::newRow("letter") << u"a"_s << u""_s << false;
        QTest::newRow("letter then digit") << u"x7"_s << u"7"_s << true;
        QTest::newRow("sign") << u"-"_s << u""_s << false;
    }
    void inputKeepsOneDigit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, movedOn);
        QVERIFY(open());
        QTest::mouseClick(box(0), Qt::LeftButton);
        QTest::keyClicks(box(0), typed);
        QCOMPARE(box(0)->text(), kept);
        QCOMPARE(QApplication::focusWidget(), movedOn ? box(1) : box(0));
    }

    void pasteKeepsItsFirstDigitOnly()
    {
        QVERIFY(open());
        QApplication::clipboard()->setText(u"ab123456"_s);
        QTest::mouseClick(box(0), Qt::LeftButton);
        QTest::keyClick(box(0), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(digits(), (QStringList{u"1"_s, {}, {}, {}, {}, {}}));
        QCOMPARE(QApplication::focusWidget(), box(1));
        world->settle(50);
        QVERIFY(world->requestsTo(signInPath()).isEmpty());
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
        QTest::newRow("success true is not accepted")
            << 200 << QByteArray(R"({"success":true,"data":{"token":"tok-x"}})")
            << u"Invalid OTP code. Please try again."_s;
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
        reply.delayMs = 200;
        world->server.on(signInPath(), reply);
        QVERIFY(open());
        fill(u"123456"_s);

        // Busy while the request is out: disabled, a spinner instead of the label.
        QVERIFY(screen->busy());
        QVERIFY(!verifyButton()->isEnabled());
        QVERIFY(shownLabel(verifyButton()).isEmpty());
        QVERIFY(screen->findChild<BusySpinner*>()->isVisible());
        QCOMPARE(verifyButton()->accessibleName(), u"VERIFY & LOGIN"_s);

        QTRY_COMPARE(world->snackText(), shown);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(digits(), QStringList(6, QString()));
        QCOMPARE(QApplication::focusWidget(), box(0));
        QVERIFY(verifyButton()->isEnabled());
        QCOMPARE(shownLabel(verifyButton()), u"VERIFY & LOGIN"_s);
        QVERIFY(!screen->findChild<BusySpinner*>()->isVisible());
        QVERIFY(!world->prefs->contains(u"token"_s));
        QCOMPARE(world->stack->topRoute(), screen.data());

        // The user may try again at once.
        type(u"654321"_s);
        QTRY_COMPARE(world->requestsTo(signInPath()).size(), 2);
    }

    void successWithoutUsableToken_data()
    {
        QTest::addColumn<QByteArray>("body");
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
        QVERIFY(!world->prefs->contains(u"token"_s));
        QCOMPARE(world->stack->topRoute(), screen.data());
        QTRY_VERIFY(verifyButton()->isEnabled());
    }

    void successStoresTheTokenAndReplacesTheStack_data()
    {
        QTest::addColumn<QByteArray>("body");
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
        QCOMPARE(world->stack->routes().size(), 1);
        QCOMPARE(world->prefs->stored(u"token"_s).toString(), u"tok-abc"_s);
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
        late.delayMs = 300;
        world->server.on(signInPath(), late);
        QVERIFY(open());
        fill(u"123456"_s);
        QTRY_COMPARE(world->requestsTo(signInPath()).size(), 1);
        QTest::mouseClick(screen->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!screen);
        world->settle(600);
        QVERIFY(!world->prefs->contains(u"token"_s));
        QVERIFY(!world->top<DashboardApp>());
        QVERIFY(world->snackText().isEmpty());
    }

    void tokenThatCannotBeStoredKeepsTheScreen()
    {
        world->prefs->failWrites(u"token"_s);
        world->server.on(signInPath(),
                         ScriptedReply::json(200, R"({"success":"1","data":{"token":"tok-1"}})"));
        QVERIFY(open());
        fill(u"123456"_s);
        QTRY_VERIFY(world->snackText().startsWith(u"Error: "_s));
        QCOMPARE(world->stack->topRoute(), screen.data());
        QVERIFY(!world->prefs->contains(u"token"_s));
    }

    void errorsKeepTheDigits_data()
    {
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
        QVERIFY(world->snackText().size() > 7);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(digits(), (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s}));
        QTRY_VERIFY(verifyButton()->isEnabled());
        QVERIFY(!world->prefs->contains(u"token"_s));
        if (!deviceId) QVERIFY(world->requestsTo(signInPath()).isEmpty());
    }

    void clockWraps()
    {
        QVERIFY(open());
        auto* clock = screen->findChild<QLabel*>(u"clockText"_s);
        world->clock->advance(1s);
        QCOMPARE(clock->text(), u"00:29"_s);
        world->clock->advance(28s);
        QCOMPARE(clock->text(), u"00:01"_s);
        world->clock->advance(1s);
        QCOMPARE(clock->text(), u"00:30"_s);
        world->clock->advance(1s);
        QCOMPARE(clock->text(), u"00:29"_s);
    }

    void clockStopsWithTheScreen()
    {
        QVERIFY(open());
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
        QCOMPARE(line ? line->value() : QString(), shown);
        if (line) {
            QCOMPARE(line->textFormat(), Qt::PlainText);
            QCOMPARE(line->accessibleName(), shown);
            QCOMPARE(line->toolTip(), shown);
            QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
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
        QCOMPARE(world->stack->routes().size(), 2);
    }
};

QTEST_MAIN(TestOtpVerificationScreen)
#include "test_otp_verification_screen.moc"
