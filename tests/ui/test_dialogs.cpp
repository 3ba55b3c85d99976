/*
 * Drives confirmation dialogs and blocking messages with real clicks and keys and checks what the
 * awaiting caller gets back. A test shows a navigation stack, pushes a screen onto it, opens a
 * dialog for that screen and finds the dialog again as the stack's top route. The pending call is
 * wrapped by testsupport::track, whose outcome has a done flag and an optional value. Finished
 * without a value means that the dialog went away unanswered, which the tests keep apart from the
 * answer false.
 */
#include "ui/dialogs.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"
#include "widget_driving.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <algorithm>

using ui::NavigationStack;

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests and calls a slot ending in _data first, to fill the
    // table for the slot of the same name without the suffix.
    void confirmAnswers_data();
    void confirmAnswers();
    void confirmShowsItsTexts();
    void confirmCancelLooksAsAsked_data();
    void confirmCancelLooksAsAsked();
    void confirmForClosedScreenShowsNothing();
    void blockingMessageCannotBeDismissed();
    void blockingMessageGoesWithAReplace();
    void pinnedBlockingMessageStaysUntilQuit();
    void dialogIsAnnouncedAndHoldsTheScreen_data();
    void dialogIsAnnouncedAndHoldsTheScreen();
};

// answered says whether a value comes back at all, answer what it is. Cancel gives true and false,
// a definite no, while Escape and the barrier give no answer; for these rows the answer column is
// not compared.
void TestDialogs::confirmAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Cancel clicked") << "cancel" << true << false;
    QTest::newRow("confirm clicked") << "confirm" << true << true;
    QTest::newRow("Escape") << "escape" << false << false;
    QTest::newRow("barrier click") << "barrier" << false << false;
    QTest::newRow("Enter on the first focused button") << "enter" << true << false;
    QTest::newRow("Tab then Enter") << "tabEnter" << true << true;
}

// Closes the dialog in the row's way, then checks the result and that only the screen is left on
// the stack. The outcome is read without waiting, so the awaiting call must resume before the
// click or key call returns.
void TestDialogs::confirmAnswers()
{
    QFETCH(QString, action);
    QFETCH(bool, answered);
    QFETCH(bool, answer);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = testsupport::pageWithButton(QStringLiteral("dashboard"));
    stack->push(screen);
    auto out = testsupport::track(ui::confirm(screen, {.title = QStringLiteral("Logout"),
                                                       .text = QStringLiteral("Are you sure?"),
                                                       .confirmText = QStringLiteral("Logout"),
                                                       .destructive = true}));
    QWidget* dialog = stack->topRoute();
    QVERIFY(stack->isDialog(dialog));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    QVERIFY(cancel && accept);
    QCOMPARE(QApplication::focusWidget(), cancel); // the harmless choice has focus first

    if (action == "cancel")
        QTest::mouseClick(cancel, Qt::LeftButton);
    else if (action == "confirm")
        QTest::mouseClick(accept, Qt::LeftButton);
    else if (action == "escape")
        QTest::keyClick(cancel, Qt::Key_Escape);
    else if (action == "barrier")
        testsupport::clickAt(stack.get(), QPoint(3, 3));
    else if (action == "enter")
        QTest::keyClick(cancel, Qt::Key_Return);
    else {
        // Tab moves from Cancel to the confirm button. Key_Enter is the keypad key, while the
        // enter branch sends Key_Return, so both are covered.
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), accept);
        QTest::keyClick(accept, Qt::Key_Enter);
    }

    QVERIFY(out->done);
    QCOMPARE(out->value.has_value(), answered);
    if (answered) QCOMPARE(*out->value, answer);
    QCOMPARE(stack->routes(), (QList<QWidget*>{screen}));
}

void TestDialogs::confirmShowsItsTexts()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    // The tags belong to the text. With automatic format detection a label could take them for
    // bold markup while text() still returned them, so the format is compared as well as the
    // string.
    const QString text = QStringLiteral("Are you sure you want to delete \"<b>a@b.c</b>\"?");
    auto out = testsupport::track(ui::confirm(
        screen, {.title = QStringLiteral("Delete Contact?"),
                 .text = text,
                 .confirmText = QStringLiteral("Delete"),
                 .destructive = true,
                 .titleIcon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning)}));
    QWidget* dialog = stack->topRoute();
    QStringList texts;
    for (auto* label : dialog->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue; // the icon
        texts << label->text();
        // Texts from the service are shown as they are, never as markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Delete Contact?"), text}));
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    const bool hasIcon = std::any_of(labels.cbegin(), labels.cend(),
                                     [](QLabel* l) { return !l->pixmap().isNull(); });
    QVERIFY(hasIcon);
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
             QStringLiteral("Delete"));
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(),
             QStringLiteral("Cancel"));
    QVERIFY(!out->done);
}

void TestDialogs::confirmCancelLooksAsAsked_data()
{
    QTest::addColumn<ui::ButtonKind>("kind");
    QTest::addColumn<QColor>("ink");
    QTest::newRow("plain text") << ui::ButtonKind::Text << ui::theme::textPrimary;
    QTest::newRow("quiet text") << ui::ButtonKind::QuietText << ui::theme::textSecondary;
}

void TestDialogs::confirmCancelLooksAsAsked()
{
    QFETCH(ui::ButtonKind, kind);
    QFETCH(QColor, ink);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    auto out = testsupport::track(ui::confirm(screen, {.title = QStringLiteral("Delete Reminder?"),
                                                       .cancelKind = kind,
                                                       .confirmText = QStringLiteral("Delete"),
                                                       .destructive = true,
                                                       .filledConfirm = false}));
    auto* cancel = stack->topRoute()->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    QVERIFY(cancel);
    // Polishing a widget can change its palette, so it is forced before the colour is read;
    // otherwise the value from before styling might be compared.
    cancel->ensurePolished();
    QCOMPARE(cancel->palette().color(QPalette::ButtonText), ink);
    QVERIFY(!out->done);
}

// A caller may ask on behalf of a screen that is closed or null. The call must then finish at once
// without a value and add no route.
void TestDialogs::confirmForClosedScreenShowsNothing()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(new QWidget);
    QWidget* screen = new QWidget;
    stack->push(screen);
    // The screen is closed here but handed to confirm right after, which relies on its deletion
    // being deferred. Running the event loop between the two steps could leave a dangling pointer.
    stack->closeRoute(screen);
    auto out = testsupport::track(ui::confirm(screen, {.title = QStringLiteral("Logout")}));
    QVERIFY(out->done && !out->value);
    QCOMPARE(stack->routes().size(), 1);

    auto none = testsupport::track(ui::confirm(nullptr, {.title = QStringLiteral("Logout")}));
    QVERIFY(none->done && !none->value);
}

// Tries the two ways that dismiss a confirmation, the barrier click and Escape, and expects
// neither to work. Only then is the button pressed, which closes the dialog.
void TestDialogs::blockingMessageCannotBeDismissed()
{
    auto stack = testsupport::shownStack(QSize(1000, 800));
    QVERIFY(stack);
    QWidget* screen = testsupport::pageWithButton(QStringLiteral("start"));
    stack->push(screen);
    auto out = testsupport::track(ui::showBlockingMessage(
        screen, {.text = QStringLiteral("Internet not Connected"), .buttons = {"Retry"}}));
    QWidget* dialog = stack->topRoute();
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("blockingMessage"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("Internet not Connected"));
    QCOMPARE(message->font().pixelSize(), 25);
    QCOMPARE(message->font().weight(), QFont::Medium);
    QVERIFY(message->alignment() & Qt::AlignHCenter);
    // The panel takes 30 % of the stack each way: 1000 × 0.3 = 300 and 800 × 0.3 = 240. A
    // different stack size above needs a different size here.
    QCOMPARE(dialog->parentWidget()->size(), QSize(300, 240));

    testsupport::clickAt(stack.get(), QPoint(3, 3));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!out->done);
    QVERIFY(stack->contains(dialog));

    auto* retry = dialog->findChild<QPushButton*>();
    QCOMPARE(retry->text(), QStringLiteral("Retry"));
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(out->done);
    // The only button answers 0, so callers must test whether a value is present, not whether it
    // is non-zero.
    QCOMPARE(*out->value, 0);
    QVERIFY(!stack->contains(dialog));
}

// Replacing the whole stack removes an unpinned message too, although the user cannot dismiss it.
// Its caller resumes without a value instead of waiting for ever.
void TestDialogs::blockingMessageGoesWithAReplace()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    auto out = testsupport::track(ui::showBlockingMessage(
        screen, {.text = QStringLiteral("Internet not Connected"), .buttons = {"Retry"}}));
    stack->pushAndRemoveAll(new QWidget);
    QVERIFY(out->done && !out->value);
    QCOMPARE(stack->routes().size(), 1);
}

// Opens a pinned message for a screen that another page already covers, then replaces and adds
// pages beneath it. The message must stay on top and its call pending, even once the screen it was
// opened for has been removed.
void TestDialogs::pinnedBlockingMessageStaysUntilQuit()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* start = new QWidget;
    stack->push(start);
    QWidget* signIn = testsupport::pageWithButton(QStringLiteral("signIn"));
    stack->push(signIn); // the routing got there first
    auto out = testsupport::track(ui::showBlockingMessage(
        start, {.text = QStringLiteral("Please update the application"), .pinned = true}));
    QWidget* block = stack->topRoute();
    QVERIFY(block->findChildren<QPushButton*>().isEmpty());
    // The message was asked for by start, yet the page above it is disabled too, as a dialog
    // blocks whatever lies beneath it.
    QVERIFY(!signIn->isEnabled());

    stack->pushAndRemoveAll(testsupport::pageWithButton(QStringLiteral("dashboard")));
    stack->push(new QWidget);
    QCOMPARE(stack->topRoute(), block);
    QVERIFY(block->isVisible());
    QVERIFY(stack->pop()); // the back control closes the page beneath, not the message
    QCOMPARE(stack->topRoute(), block);
    QVERIFY(!out->done);
}

// For the blocking message the title column holds its text, since that text is what must be
// announced as the dialog's name.
void TestDialogs::dialogIsAnnouncedAndHoldsTheScreen_data()
{
    QTest::addColumn<bool>("confirmation");
    QTest::addColumn<QString>("title");
    QTest::newRow("confirmation") << true << QStringLiteral("Delete Record");
    QTest::newRow("blocking message") << false << QStringLiteral("Internet not Connected");
}

// A screen reader meets the dialog as a modal dialog named by its title, and neither it,
// the keyboard nor the mouse reaches the screen behind while it is open.
void TestDialogs::dialogIsAnnouncedAndHoldsTheScreen()
{
    QFETCH(bool, confirmation);
    QFETCH(QString, title);
    auto stack = testsupport::shownStack(QSize(1000, 800));
    QVERIFY(stack);
    QWidget* screen = testsupport::pageWithButton(QStringLiteral("screen"));
    stack->push(screen);
    auto* behind = screen->findChild<QPushButton*>(QStringLiteral("screenButton"));
    int pressedBehind = 0;
    connect(behind, &QPushButton::clicked, this, [&] { ++pressedBehind; });
    // A confirmation yields a bool and a blocking message an int, so there are two outcome types;
    // only the one for the current row is set.
    std::shared_ptr<testsupport::Outcome<bool>> confirmed;
    std::shared_ptr<testsupport::Outcome<int>> blocked;
    if (confirmation)
        confirmed = testsupport::track(
            ui::confirm(screen, {.title = title, .text = QStringLiteral("Are you sure?")}));
    else
        blocked = testsupport::track(
            ui::showBlockingMessage(screen, {.text = title, .buttons = {QStringLiteral("Retry")}}));
    QWidget* dialog = stack->topRoute();
    QVERIFY(stack->isDialog(dialog));

    // The route is the dialog's content; the panel around it carries the accessible role and name,
    // so the checks go to its parent.
    QWidget* panel = dialog->parentWidget();
    QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(panel);
    QVERIFY(announced);
    QCOMPARE(announced->role(), QAccessible::Dialog);
    QCOMPARE(announced->text(QAccessible::Name), title);
    QVERIFY(announced->state().modal);
    QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));

    // The screen behind: announced as unavailable, its action refused, clicks and Tab kept out.
    QAccessibleInterface* back = QAccessible::queryAccessibleInterface(behind);
    QVERIFY(back->state().disabled);
    QVERIFY(back->actionInterface());
    back->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The confirmation has two buttons and the message one, so four Tabs go past the last button
    // and show that the focus wraps.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::qWait(150); // a pressed action clicks after a short animation
    QCOMPARE(pressedBehind, 0);
    QVERIFY(stack->contains(dialog));
    // A click on it lands on the barrier, which closes only a dismissible dialog.
    testsupport::clickAt(stack.get(), behind->mapTo(stack.get(), behind->rect().center()));
    QTest::qWait(150);
    QCOMPARE(pressedBehind, 0);
    // For the confirmation !true is expected, so the click has closed it; the blocking message is
    // still there. The counter is 0 either way: the click that closes a dialog is not passed on to
    // the button behind.
    QCOMPARE(stack->contains(dialog), !confirmation);
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
