/*
 * Exercises a widget that keeps pages and dialogs in one ordered list of routes and shows the top
 * of it. Helpers build a dialog content, a nested stack and a screen that awaits a confirmation;
 * the tests push, close and replace routes and look at visibility, focus, size and window title.
 * Calls that wait for a route are tracked, so a test can see whether they resumed and with what
 * value. Pages taken off a living stack are deleted later by the event loop, so tests watch them
 * through QPointer and retry until they are gone.
 */
#include "ui/dialogs.h"
#include "ui/navigation_stack.h"
#include "widget_driving.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using testsupport::Outcome;
using ui::NavigationStack;

namespace {

// Dialog content with two buttons: "Yes" answers 1, "No" answers 0.
QWidget* twoButtonContent()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* yes = new QPushButton(QStringLiteral("Yes"), content);
    auto* no = new QPushButton(QStringLiteral("No"), content);
    yes->setObjectName(QStringLiteral("yes"));
    no->setObjectName(QStringLiteral("no"));
    for (auto* b : {yes, no}) {
        // Strong focus makes both buttons reachable by Tab and by click, whatever the platform's
        // default for buttons; the focus tests count on that.
        b->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(b);
    }
    // closeRouteOf finds the route from the content, so no pointer to the stack is needed here.
    // "No" sends QVariant(0), a real value, unlike a dismissal, which returns none. With the
    // content as context, the connection ends when it is deleted.
    QObject::connect(yes, &QPushButton::clicked, content,
                     [content] { ui::closeRouteOf(content, QVariant(1)); });
    QObject::connect(no, &QPushButton::clicked, content,
                     [content] { ui::closeRouteOf(content, QVariant(0)); });
    return content;
}

// A screen that asks for confirmation and then acts, guarded as screens must be.
class GuardedScreen : public QWidget
{
public:
    explicit GuardedScreen(std::shared_ptr<int> acted) : _acted(std::move(acted)) {}

    // Counts one action if the answer is yes and the screen is still open. After co_await the code
    // must go through self, because this may have been deleted while the coroutine was suspended.
    QCoro::Task<> askThenAct()
    {
        QPointer<GuardedScreen> self(this);
        const std::optional<bool> yes =
            co_await ui::confirm(this, {.title = QStringLiteral("Act?"),
                                        .text = QStringLiteral("Really?"),
                                        .confirmText = QStringLiteral("Act")});
        // Must come before any member is touched. It covers a deleted screen, where self is null,
        // and a closed one, whose object may still exist.
        if (!ui::stillOpen(self)) co_return;
        // A dismissed dialog has no value and counts as a no.
        if (yes.value_or(false)) ++*self->_acted;
    }

private:
    // Shared with the test, which reads the count after the screen has been deleted.
    std::shared_ptr<int> _acted;
};

// Climbs from the route's widget until the parent is a navigation stack and returns that direct
// child, or null if the widget is in no stack. For a dialog the steps are content, panel, barrier,
// and the barrier is returned.
QWidget* routeSurface(QWidget* key)
{
    // A page is its own surface; a dialog content sits in a panel on a barrier.
    QWidget* w = key;
    while (w && !qobject_cast<NavigationStack*>(w->parentWidget()))
        w = w->parentWidget();
    return w;
}

// A stack of its own pushed on root, holding one page with a button ("inner"): a screen
// that keeps its own pages, seen from inside.
NavigationStack* pushNestedStack(NavigationStack& root)
{
    auto* nested = new NavigationStack;
    root.push(nested);
    nested->push(testsupport::pageWithButton(QStringLiteral("inner")));
    return nested;
}

} // namespace

class TestNavigationStack : public QObject
{
    Q_OBJECT

private slots:
    void pushShowsOnlyTheTopPage();
    void pushForResultCompletes_data();
    void pushForResultCompletes();
    void pushAndRemoveAllRemovesEverythingBeneath();
    void pageOpenedAfterDialogGoesAboveIt();
    void pinnedDialogStaysAboveLaterPages();
    void pinnedDialogFromNestedStackIsHostedByOutermost();
    void barrierClick_data();
    void barrierClick();
    void escape_data();
    void escape();
    void focusIsTrappedInDialog();
    void focusReturnsToPageAfterDialog();
    void pageBeneathDialogTakesNoInput();
    void dialogSize_data();
    void dialogSize();
    void panelFollowsContentSize();
    void guardedScreenChangesNothingOnceClosed_data();
    void guardedScreenChangesNothingOnceClosed();
    void isOpenFollowsNestedStacks();
    void destroyingStackResumesAwaiters();
    void windowTitleNamesTheScreenOnTop();
};

// Follows two pages through push and pop. The lower page is hidden, not removed, and shows again
// after the pop. The last page cannot be popped: with one route left, both canPop and pop return
// false.
void TestNavigationStack::pushShowsOnlyTheTopPage()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QPointer<QWidget> a = testsupport::pageWithButton(QStringLiteral("a"));
    QPointer<QWidget> b = testsupport::pageWithButton(QStringLiteral("b"));
    stack->push(a);
    QVERIFY(!stack->canPop());
    stack->push(b);

    QCOMPARE(stack->routes(), (QList<QWidget*>{a, b}));
    QVERIFY(b->isVisible());
    QVERIFY(!a->isVisible());
    QCOMPARE(b->geometry(), stack->rect());
    QCOMPARE(QApplication::focusWidget(), b->findChild<QPushButton*>());
    QVERIFY(stack->canPop());

    QVERIFY(stack->pop());
    QCOMPARE(stack->routes(), (QList<QWidget*>{a}));
    QVERIFY(a->isVisible());
    QVERIFY(!stack->canPop());
    QVERIFY(!stack->pop());
    // The popped page leaves the route list at once, but its deletion waits for the event loop, so
    // this check retries.
    QTRY_VERIFY(b.isNull());
    QVERIFY(!a.isNull());
}

// hasResult is true only for the two rows that hand over a QVariant. The other three end the route
// without one, and the caller must see an empty optional.
void TestNavigationStack::pushForResultCompletes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("hasResult");
    QTest::newRow("closed with result") << "closeRoute" << true;
    QTest::newRow("closed from inside") << "closeRouteOf" << true;
    QTest::newRow("popped") << "pop" << false;
    QTest::newRow("removed by a replace") << "replace" << false;
    QTest::newRow("deleted") << "delete" << false;
}

// Awaits a page's result and ends the route in the row's way. The outcome is read straight
// afterwards, so the waiting call must resume inside the closing call, or inside the page's
// destructor in the delete row.
void TestNavigationStack::pushForResultCompletes()
{
    QFETCH(QString, how);
    QFETCH(bool, hasResult);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(new QWidget);
    QWidget* page = testsupport::pageWithButton(QStringLiteral("result"));
    auto out = testsupport::track(stack->pushForResult(page));
    QVERIFY(!out->done);

    if (how == "closeRoute")
        QVERIFY(stack->closeRoute(page, QVariant(QStringLiteral("saved"))));
    else if (how == "closeRouteOf")
        QVERIFY(
            ui::closeRouteOf(page->findChild<QPushButton*>(), QVariant(QStringLiteral("saved"))));
    else if (how == "pop")
        QVERIFY(stack->pop());
    else if (how == "replace")
        stack->pushAndRemoveAll(new QWidget);
    else
        delete page;

    // Resumed at once, exactly once, and never again by later events.
    QVERIFY(out->done);
    QCOMPARE(out->resumed, 1);
    QCOMPARE(out->value.has_value(), hasResult);
    if (hasResult) QCOMPARE(out->value->toString(), QStringLiteral("saved"));
    // After the delete row, page no longer points to a live object, so contains and closeRoute may
    // only compare the address and must not look into the widget.
    QVERIFY(!stack->contains(page));
    QVERIFY(!stack->closeRoute(page)); // a second close finds nothing
    QCoreApplication::processEvents();
    QCOMPARE(out->resumed, 1);
}

// Replaces a stack that holds a page, a dialog above it and another page above that. Both pending
// calls must finish without a value, and the new page must be enabled although a dialog was open
// before it came.
void TestNavigationStack::pushAndRemoveAllRemovesEverythingBeneath()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QPointer<QWidget> a = new QWidget;
    QPointer<QWidget> b = new QWidget;
    QPointer<QWidget> dialog = twoButtonContent();
    stack->push(a);
    auto dialogOut = testsupport::track(stack->showDialog(dialog));
    auto bOut = testsupport::track(stack->pushForResult(b));
    QCOMPARE(stack->routes(), (QList<QWidget*>{a, dialog, b}));

    QPointer<QWidget> fresh = testsupport::pageWithButton(QStringLiteral("fresh"));
    stack->pushAndRemoveAll(fresh);

    QCOMPARE(stack->routes(), (QList<QWidget*>{fresh}));
    QVERIFY(dialogOut->done && !dialogOut->value);
    QVERIFY(bOut->done && !bOut->value);
    QVERIFY(!stack->canPop());
    QVERIFY(fresh->isVisible() && fresh->isEnabled());
    QTRY_VERIFY(a.isNull() && b.isNull() && dialog.isNull());
}

// A dialog that is not pinned does not stay in front: a page pushed later covers it, hides it and
// takes the focus, while the dialog's call stays pending.
void TestNavigationStack::pageOpenedAfterDialogGoesAboveIt()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* home = testsupport::pageWithButton(QStringLiteral("home"));
    stack->push(home);
    QWidget* dialog = twoButtonContent();
    auto out = testsupport::track(stack->showDialog(dialog));
    QWidget* signIn = testsupport::pageWithButton(QStringLiteral("signIn"));
    stack->push(signIn);

    QCOMPARE(stack->topRoute(), signIn);
    QVERIFY(signIn->isVisible() && signIn->isEnabled());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QApplication::focusWidget(), signIn->findChild<QPushButton*>());
    QVERIFY(!out->done);

    // Closing the page uncovers the dialog, which takes focus again.
    stack->closeRoute(signIn);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(!out->done);
}

// A pinned dialog keeps the last place in the route list, and whatever opens later, page or
// dialog, goes in just beneath it. Start, block becomes start, plain, block and then start, plain,
// next, block.
void TestNavigationStack::pinnedDialogStaysAboveLaterPages()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(testsupport::pageWithButton(QStringLiteral("start")));
    QWidget* block = new QLabel(QStringLiteral("Update required"));
    auto blockOut =
        testsupport::track(stack->showDialog(block, {.dismissible = false, .pinned = true}));
    QWidget* plain = twoButtonContent();
    auto plainOut = testsupport::track(stack->showDialog(plain));

    QWidget* next = testsupport::pageWithButton(QStringLiteral("next"));
    stack->push(next);
    QCOMPARE(stack->topRoute(), block);
    QVERIFY(block->isVisible());
    QVERIFY(next->isVisible());
    QVERIFY(!next->isEnabled()); // beneath a modal dialog
    QCOMPARE(stack->routes(), (QList<QWidget*>{stack->routes().first(), plain, next, block}));

    QWidget* replaced = testsupport::pageWithButton(QStringLiteral("replaced"));
    stack->pushAndRemoveAll(replaced);
    QCOMPARE(stack->routes(), (QList<QWidget*>{replaced, block}));
    QVERIFY(plainOut->done && !plainOut->value); // ordinary dialogs go with a replace
    QVERIFY(!blockOut->done);
    QVERIFY(block->isVisible());
    QVERIFY(!replaced->isEnabled());
    QVERIFY(!stack->canPop()); // a back control cannot remove the pinned dialog

    // The window stays raised in the same order: the barrier is the top child.
    QCOMPARE(stack->childAt(QPoint(5, 5)), routeSurface(block));
}

// A pinned dialog asked for through an inner stack becomes a route of the outer one. Held by the
// inner stack, it would go away with it when the root is replaced.
void TestNavigationStack::pinnedDialogFromNestedStackIsHostedByOutermost()
{
    auto root = testsupport::shownStack();
    QVERIFY(root);
    NavigationStack* nested = pushNestedStack(*root);
    QWidget* block = new QLabel(QStringLiteral("Blocked"));
    auto out =
        testsupport::track(nested->showDialog(block, {.dismissible = false, .pinned = true}));
    QVERIFY(root->contains(block));
    QVERIFY(!nested->contains(block));

    // Replacing the whole root keeps it in front.
    root->pushAndRemoveAll(testsupport::pageWithButton(QStringLiteral("fresh")));
    QCOMPARE(root->topRoute(), block);
    QVERIFY(!out->done);
}

void TestNavigationStack::barrierClick_data()
{
    QTest::addColumn<bool>("dismissible");
    QTest::newRow("dismissible") << true;
    QTest::newRow("not dismissible") << false;
}

void TestNavigationStack::barrierClick()
{
    QFETCH(bool, dismissible);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(testsupport::pageWithButton(QStringLiteral("page")));
    QWidget* content = twoButtonContent();
    auto out = testsupport::track(stack->showDialog(content, {.dismissible = dismissible}));

    // A click on the panel itself, away from its buttons, never closes it.
    const QWidget* panel = content->parentWidget();
    testsupport::clickAt(stack.get(),
                         QPoint(panel->geometry().center().x(), panel->geometry().top() + 6));
    QVERIFY(!out->done);

    // This point is 5 pixels in from the bottom left corner, on the barrier. The value is empty in
    // both rows: the dialog was dismissed without an answer, or is still waiting.
    testsupport::clickAt(stack.get(), QPoint(5, stack->height() - 5));
    QCOMPARE(out->done, dismissible);
    QVERIFY(!out->value);
    QCOMPARE(stack->contains(content), !dismissible);

    if (!dismissible) {
        // Its own buttons still answer.
        QTest::mouseClick(content->findChild<QPushButton*>(QStringLiteral("yes")), Qt::LeftButton);
        QVERIFY(out->done);
        QCOMPARE(out->value->toInt(), 1);
    }
}

// Shares the rows of barrierClick_data, so a change to that table changes this test as well.
void TestNavigationStack::escape_data()
{
    barrierClick_data();
}

// Sends Escape to the focused widget inside the dialog. The key may close the dialog but must not
// go on to close the page beneath, which stays in both rows.
void TestNavigationStack::escape()
{
    QFETCH(bool, dismissible);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* page = testsupport::pageWithButton(QStringLiteral("page"));
    stack->push(page);
    QWidget* content = twoButtonContent();
    auto out = testsupport::track(stack->showDialog(content, {.dismissible = dismissible}));
    QVERIFY(content->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(out->done, dismissible);
    QVERIFY(!out->value);
    QCOMPARE(stack->contains(content), !dismissible);
    QCOMPARE(stack->contains(page), true);
}

// Tab goes from Yes to No and back to Yes, and Backtab from Yes to No, although the page beneath
// has buttons of its own. Space then presses the focused No, so the answer is 0.
void TestNavigationStack::focusIsTrappedInDialog()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* page = testsupport::pageWithButton(QStringLiteral("page"));
    auto* second = new QPushButton(QStringLiteral("second"), page);
    second->move(20, 80);
    stack->push(page);
    QWidget* content = twoButtonContent();
    auto out = testsupport::track(stack->showDialog(content));
    auto* yes = content->findChild<QPushButton*>(QStringLiteral("yes"));
    auto* no = content->findChild<QPushButton*>(QStringLiteral("no"));

    QCOMPARE(QApplication::focusWidget(), yes);
    QTest::keyClick(yes, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), no);
    QTest::keyClick(no, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), yes); // wraps instead of leaving the dialog
    QTest::keyClick(yes, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), no);

    // The keyboard answers through the focused button.
    QTest::keyClick(no, Qt::Key_Space);
    QVERIFY(out->done);
    QCOMPARE(out->value->toInt(), 0);
}

void TestNavigationStack::focusReturnsToPageAfterDialog()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* page = testsupport::pageWithButton(QStringLiteral("page"));
    auto* second = new QPushButton(QStringLiteral("second"), page);
    second->setFocusPolicy(Qt::StrongFocus);
    second->move(20, 80);
    stack->push(page);
    // The focus goes to the second button, not the one that a push focuses, so the last comparison
    // tells restoring the earlier focus from merely focusing the page's first button.
    second->setFocus();
    QCOMPARE(QApplication::focusWidget(), second);

    QWidget* content = twoButtonContent();
    auto out = testsupport::track(stack->showDialog(content));
    QVERIFY(content->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(out->done);
    QCOMPARE(QApplication::focusWidget(), second);
}

// Clicks the same point before, during and after a dialog and expects counts of 1, 1 and 2. The
// first click proves that the point hits the button; without it, an unchanged count under the
// dialog would prove nothing.
void TestNavigationStack::pageBeneathDialogTakesNoInput()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* page = testsupport::pageWithButton(QStringLiteral("page"));
    stack->push(page);
    auto* button = page->findChild<QPushButton*>();
    int pressed = 0;
    connect(button, &QPushButton::clicked, this, [&pressed] { ++pressed; });
    testsupport::clickAt(stack.get(), button->geometry().center());
    QCOMPARE(pressed, 1); // the click reaches it while no dialog is shown

    QWidget* content = twoButtonContent();
    // Not dismissible, since the next click lands on the barrier and would otherwise close the
    // dialog and enable the button again.
    auto out = testsupport::track(stack->showDialog(content, {.dismissible = false}));
    testsupport::clickAt(stack.get(), button->geometry().center());
    QCOMPARE(pressed, 1);
    QVERIFY(!button->isEnabled());
    button->setFocus(); // even a direct request cannot put focus beneath the dialog
    QVERIFY(QApplication::focusWidget() != button);
    QVERIFY(!out->done);

    stack->closeRoute(content);
    QVERIFY(button->isEnabled());
    testsupport::clickAt(stack.get(), button->geometry().center());
    QCOMPARE(pressed, 2);
}

// A row gives either a fraction of the stack's size or a width in pixels and leaves the other at 0
// or an invalid size. A fraction of 0.3 turns 1000 × 800 into 300 × 240. A width of 450 does not
// fit a stack 400 wide, so there the panel gets 400 less the margin on both sides.
void TestNavigationStack::dialogSize_data()
{
    QTest::addColumn<QSize>("stackSize");
    QTest::addColumn<QSizeF>("fraction");
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("expected"); // -1 height: taken from the content
    QTest::newRow("30 % of the window")
        << QSize(1000, 800) << QSizeF(0.3, 0.3) << 0 << QSize(300, 240);
    QTest::newRow("450 wide") << QSize(1000, 800) << QSizeF() << 450 << QSize(450, -1);
    QTest::newRow("450 wide in a narrow window")
        << QSize(400, 800) << QSizeF() << 450 << QSize(400 - 2 * ui::theme::dialogMargin, -1);
}

void TestNavigationStack::dialogSize()
{
    QFETCH(QSize, stackSize);
    QFETCH(QSizeF, fraction);
    QFETCH(int, width);
    QFETCH(QSize, expected);
    auto stack = testsupport::shownStack(stackSize);
    QVERIFY(stack);
    stack->push(new QWidget);
    QWidget* content = twoButtonContent();
    auto out =
        testsupport::track(stack->showDialog(content, {.fraction = fraction, .width = width}));
    const QRect panel = content->parentWidget()->geometry();
    QCOMPARE(panel.width(), expected.width());
    if (expected.height() >= 0)
        QCOMPARE(panel.height(), expected.height());
    else
        QVERIFY(panel.height() >= content->sizeHint().height());
    QCOMPARE(panel.center(), stack->rect().center());
}

void TestNavigationStack::panelFollowsContentSize()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(new QWidget);
    QWidget* content = twoButtonContent();
    auto* error = new QLabel(QStringLiteral("Server Error: 500"), content);
    error->setMinimumHeight(120);
    // Hidden before the dialog opens, so showing the dialog does not show the label and the layout
    // leaves it out of the first height. Its minimum of 120 is the least growth expected later.
    error->hide();
    content->layout()->addWidget(error);
    auto out = testsupport::track(stack->showDialog(content, {.width = 420}));
    const QWidget* panel = content->parentWidget();
    const int before = panel->height();

    // A form that shows an error line grows, and stays centred.
    error->show();
    // Layout changes arrive through posted events, so the height is polled instead of read once.
    QTRY_VERIFY(panel->height() >= before + 120);
    QCOMPARE(panel->geometry().center(), stack->rect().center());
}

void TestNavigationStack::guardedScreenChangesNothingOnceClosed_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("acted");
    QTest::newRow("screen stays") << "stays" << 1;
    QTest::newRow("screen deleted while awaiting") << "deleted" << 0;
    QTest::newRow("screen closed while awaiting") << "closed" << 0;
}

// Ends the screen while its coroutine waits, then answers yes. The dialog belongs to the stack and
// not to the screen, so it can still be clicked after the screen was deleted; the guard in
// askThenAct alone keeps the count at 0.
void TestNavigationStack::guardedScreenChangesNothingOnceClosed()
{
    QFETCH(QString, what);
    QFETCH(int, acted);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(new QWidget);
    auto count = std::make_shared<int>(0);
    auto* screen = new GuardedScreen(count);
    stack->push(screen);
    // The coroutine runs at once up to its co_await, so the dialog is already on top when the next
    // line looks for it. The returned task is dropped, and QCoro lets the coroutine go on without
    // it.
    screen->askThenAct();
    auto* dialog = stack->topRoute();
    QVERIFY(stack->isDialog(dialog));

    if (what == "deleted")
        delete screen;
    else if (what == "closed")
        stack->closeRoute(screen);
    // The dialog stays open either way; its answer comes after the screen has gone.
    QVERIFY(stack->contains(dialog));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    QVERIFY(!stack->contains(dialog));
    QCOMPARE(*count, acted);
}

// stackOf and routeOf answer for the nearest stack, here the nested one, while isOpen also depends
// on the stacks around it.
void TestNavigationStack::isOpenFollowsNestedStacks()
{
    auto root = testsupport::shownStack();
    QVERIFY(root);
    NavigationStack* nested = pushNestedStack(*root);
    QWidget* inner = nested->topRoute();
    QWidget* button = inner->findChild<QPushButton*>();

    QCOMPARE(NavigationStack::stackOf(button), nested);
    QCOMPARE(NavigationStack::routeOf(button), inner);
    QVERIFY(NavigationStack::isOpen(button));
    QCOMPARE(QApplication::focusWidget(), button);

    // Replacing the outer stack closes everything inside the nested one.
    root->pushAndRemoveAll(new QWidget);
    // Nothing was closed on the nested stack itself, so isOpen has to look outward too. The button
    // is still used after the replace, which needs its deletion to be deferred; events must not be
    // processed before this line.
    QVERIFY(!NavigationStack::isOpen(button));
}

// Destroying the stack must not leave callers suspended: both calls resume without a value. The
// outcomes are shared objects and outlive the stack. The page is gone without any waiting, as a
// parent widget deletes its children in its destructor.
void TestNavigationStack::destroyingStackResumesAwaiters()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QPointer<QWidget> page = new QWidget;
    auto pageOut = testsupport::track(stack->pushForResult(page));
    auto dialogOut = testsupport::track(stack->showDialog(twoButtonContent()));
    stack.reset();
    QVERIFY(page.isNull());
    QVERIFY(pageOut->done && !pageOut->value);
    QVERIFY(dialogOut->done && !dialogOut->value);
}

void TestNavigationStack::windowTitleNamesTheScreenOnTop()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* window = stack->window();
    // Set before the first titled push, since the later titles are built from it as page name,
    // dash, App.
    window->setWindowTitle(QStringLiteral("App"));
    const auto titled = [](const QString& name) {
        QWidget* page = testsupport::pageWithButton(name);
        ui::setScreenTitle(page, name);
        return page;
    };

    QWidget* first = titled(QStringLiteral("First"));
    stack->push(first);
    QCOMPARE(window->windowTitle(), QStringLiteral("First – App"));
    stack->push(titled(QStringLiteral("Second")));
    QCOMPARE(window->windowTitle(), QStringLiteral("Second – App"));

    // A dialog leaves the title to the page it was opened over.
    auto dialog = stack->showDialog(testsupport::pageWithButton(QStringLiteral("d")));
    QVERIFY(stack->isDialog(stack->topRoute()));
    QCOMPARE(window->windowTitle(), QStringLiteral("Second – App"));
    // This pop closes the dialog, so the title stays; the next one removes the second page and
    // brings back the first page's name.
    QVERIFY(stack->pop());
    QCOMPARE(window->windowTitle(), QStringLiteral("Second – App"));

    QVERIFY(stack->pop());
    QCOMPARE(window->windowTitle(), QStringLiteral("First – App"));
    // A page that changes what it shows renames the window.
    ui::setScreenTitle(first, QStringLiteral("First again"));
    QCOMPARE(window->windowTitle(), QStringLiteral("First again – App"));

    // A page that holds a stack of its own is named by that stack's top page.
    NavigationStack* nested = pushNestedStack(*stack);
    // The page inside the nested stack has no title set, so the window shows App alone and does
    // not keep the name of the page beneath.
    QCOMPARE(window->windowTitle(), QStringLiteral("App"));
    nested->push(titled(QStringLiteral("Inner")));
    QCOMPARE(window->windowTitle(), QStringLiteral("Inner – App"));
}

QTEST_MAIN(TestNavigationStack)
#include "test_navigation_stack.moc"
