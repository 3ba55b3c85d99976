/*
 * Raises snack bars from screens on a live navigation stack and checks where they appear, how long
 * they stay and what takes them away. A test asks for a shown stack, pushes a screen, calls
 * showSnackBar and then looks at the returned bar or at currentSnackBar. Besides running out of
 * time or being replaced, a bar goes with the screen that raised it, or for a dialog with the
 * route beneath. Where a bar may be deleted while the test still looks at it, a QPointer holds it.
 */
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"
#include "widget_driving.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;
using ui::NavigationStack;

namespace {

// A fresh screen pushed above a plain page; when nested, inside a stack of its own that is
// pushed on the outer one.
QWidget* pushScreen(NavigationStack& stack, bool nested)
{
    // The plain page stays behind when the screen is closed, so the stack does not run empty.
    stack.push(new QWidget);
    auto* screen = new QWidget;
    if (nested) {
        // Removing the routes of the outer stack then takes the screen away along with its inner
        // stack, without the screen itself being named.
        auto* inner = new NavigationStack;
        stack.push(inner);
        inner->push(screen);
    } else {
        stack.push(screen);
    }
    return screen;
}

} // namespace

class TestSnackBar : public QObject
{
    Q_OBJECT

private slots:
    void showsAtTheBottomOfTheWindow();
    void newerMessageReplacesShownOne();
    void hiddenWhenItsTimeIsUp();
    void neverShownForClosedScreen_data();
    void neverShownForClosedScreen();
    void goesWhenItsScreenCloses_data();
    void goesWhenItsScreenCloses();
    void dialogMessageOutlivesTheDialog();
    void announcedToScreenReaders();
    void staysAboveRoutesPushedLater();
};

void TestSnackBar::showsAtTheBottomOfTheWindow()
{
    auto stack = testsupport::shownStack(QSize(1000, 700));
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    ui::SnackBar* bar =
        ui::showSnackBar(screen, QStringLiteral("Credential deleted"), ui::theme::successGreen);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->parentWidget(), stack->window());
    QCOMPARE(bar->text(), QStringLiteral("Credential deleted"));
    QCOMPARE(bar->background(), ui::theme::successGreen);
    const QRect r = bar->geometry();
    // QRect::bottom() is the last row inside the rectangle, so the lower edge is one more.
    QCOMPARE(r.bottom() + 1, 700 - ui::theme::snackBarMargin);
    QVERIFY(qAbs(r.center().x() - 500) <= 1);
    QVERIFY(r.width() >= 320 && r.width() <= ui::theme::snackBarMaxWidth);
    auto* label = bar->findChild<QLabel*>();
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));

    // A narrow window still holds the whole message.
    stack->resize(300, 500);
    // 300 is less than the 320 checked above, so the bar has to give up that width. The new
    // position may come only after some events are handled, hence the retry.
    QTRY_COMPARE(bar->geometry().bottom() + 1, 500 - ui::theme::snackBarMargin);
    QVERIFY(bar->geometry().left() >= 0 && bar->geometry().right() < 300);
}

void TestSnackBar::newerMessageReplacesShownOne()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    QPointer<ui::SnackBar> first =
        ui::showSnackBar(screen, QStringLiteral("first"), ui::theme::errorRed);
    QPointer<ui::SnackBar> second =
        ui::showSnackBar(screen, QStringLiteral("second"), ui::theme::infoBlue);
    // The first bar is hidden at once but still exists here; its deletion comes later, and the
    // last check runs the event loop until then.
    QVERIFY(first && second);
    QVERIFY(!first->isVisible());
    QVERIFY(second->isVisible());
    QCOMPARE(ui::currentSnackBar(stack.get()), second.data());
    QTRY_VERIFY(first.isNull());
}

void TestSnackBar::hiddenWhenItsTimeIsUp()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    QPointer<ui::SnackBar> bar =
        ui::showSnackBar(screen, QStringLiteral("short"), ui::theme::infoBlue, 60ms);
    QVERIFY(bar && bar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!ui::currentSnackBar(stack.get()), 2000);
    QTRY_VERIFY(bar.isNull());

    // The default lasts seconds, not milliseconds.
    QPointer<ui::SnackBar> lasting =
        ui::showSnackBar(screen, QStringLiteral("default"), ui::theme::infoBlue);
    // Longer than the 60 ms above, so a default of that order would have run out by now.
    QTest::qWait(150);
    QVERIFY(lasting && lasting->isVisible());
}

void TestSnackBar::neverShownForClosedScreen_data()
{
    QTest::addColumn<QString>("how");
    // This row has no closing step of its own: the screen stays open and a null pointer is passed
    // in its place.
    QTest::newRow("null screen") << "null";
    QTest::newRow("closed, not yet deleted") << "closed";
    QTest::newRow("removed by a replace") << "replaced";
    QTest::newRow("inside a nested stack that was replaced") << "nested";
}

void TestSnackBar::neverShownForClosedScreen()
{
    QFETCH(QString, how);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = pushScreen(*stack, how == "nested");
    // The screen pointer is used again below, so nothing in between may run the event loop: a
    // closed screen waiting for deletion could be gone by then.
    if (how == "closed")
        stack->closeRoute(screen);
    else if (how == "replaced" || how == "nested")
        stack->pushAndRemoveAll(new QWidget);
    QWidget* raiser = how == "null" ? nullptr : screen;
    QCOMPARE(ui::showSnackBar(raiser, QStringLiteral("late"), ui::theme::errorRed), nullptr);
    QCOMPARE(ui::currentSnackBar(stack.get()), nullptr);
}

void TestSnackBar::goesWhenItsScreenCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("popped") << "pop";
    QTest::newRow("replaced") << "replace";
    QTest::newRow("deleted") << "delete";
    QTest::newRow("its nested stack replaced") << "nested";
}

void TestSnackBar::goesWhenItsScreenCloses()
{
    QFETCH(QString, how);
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = pushScreen(*stack, how == "nested");
    QPointer<ui::SnackBar> bar =
        ui::showSnackBar(screen, QStringLiteral("Failed to delete record"), ui::theme::errorRed);
    QVERIFY(bar && bar->isVisible());
    // Another screen above it does not take it away.
    NavigationStack* screenStack = NavigationStack::stackOf(screen);
    auto* above = new QWidget;
    // In the nested row this is the inner stack, so the new screen lies right above the one that
    // raised the bar.
    screenStack->push(above);
    QVERIFY(bar->isVisible());
    screenStack->closeRoute(above);
    QVERIFY(bar->isVisible());

    // The replace and nested rows make the same call on the outer stack; they differ in where
    // pushScreen put the screen. The delete row makes no call on the stack at all.
    if (how == "pop")
        stack->closeRoute(screen);
    else if (how == "replace" || how == "nested")
        stack->pushAndRemoveAll(new QWidget);
    else
        delete screen;
    // The bar may be deleted already or only hidden; the null test comes first so that isVisible()
    // is not called on a deleted one.
    QVERIFY(!bar || !bar->isVisible());
    QCOMPARE(ui::currentSnackBar(stack.get()), nullptr);
}

void TestSnackBar::dialogMessageOutlivesTheDialog()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(new QWidget);
    QWidget* detail = new QWidget;
    stack->push(detail);
    QWidget* form = new QWidget;
    auto out = testsupport::track(stack->showDialog(form));
    QPointer<ui::SnackBar> bar =
        ui::showSnackBar(form, QStringLiteral("Credential added"), ui::theme::successGreen);
    QVERIFY(bar);
    // The form is about to close, so the bar is tied to the route under the dialog and goes when
    // that route is closed below.
    QCOMPARE(bar->anchor(), detail);
    stack->closeRoute(form, QVariant(true)); // a save closes the dialog at once
    QVERIFY(out->done);
    QVERIFY(bar && bar->isVisible());

    stack->closeRoute(detail);
    QVERIFY(!bar || !bar->isVisible());
}

void TestSnackBar::announcedToScreenReaders()
{
    // What a screen reader reads is the accessible interface's name. (The alert event that
    // makes it speak at once reaches only an active platform bridge, which the offscreen
    // platform does not have; scripts/a11y_check.sh covers that under Xvfb.)
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    ui::SnackBar* bar =
        ui::showSnackBar(screen, QStringLiteral("Network error: timeout"), ui::theme::errorRed);
    QVERIFY(bar);
    auto* label = bar->findChild<QLabel*>();
    // Both are asked, as a reader may land on the bar or on its label. The casts give the braced
    // list a single element type.
    for (QObject* o : {static_cast<QObject*>(bar), static_cast<QObject*>(label)}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Network error: timeout"));
    }
    // A newer message is read with its own text.
    ui::SnackBar* next = ui::showSnackBar(screen, QStringLiteral("Saved"), ui::theme::successGreen);
    QCOMPARE(QAccessible::queryAccessibleInterface(next)->text(QAccessible::Name),
             QStringLiteral("Saved"));
}

void TestSnackBar::staysAboveRoutesPushedLater()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    QWidget* screen = new QWidget;
    stack->push(screen);
    ui::SnackBar* bar = ui::showSnackBar(screen, QStringLiteral("Saved"), ui::theme::successGreen);
    QVERIFY(bar);
    auto out = testsupport::track(stack->showDialog(new QWidget));
    // childAt gives the topmost visible child at a point, so a dialog lying over the bar would be
    // found instead of its label.
    QCOMPARE(stack->childAt(bar->geometry().center()), bar->findChild<QLabel*>());
}

QTEST_MAIN(TestSnackBar)
#include "test_snack_bar.moc"
