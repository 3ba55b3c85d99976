/*
 * Builds small windows of real widgets and checks that they can be used by keyboard and screen
 * reader, mostly by asking Qt's accessibility interfaces for the name and role a reader would get.
 * The cases that vary are rows of data, each holding an input and the expected result. Tests that
 * press keys or move the focus first show the window and wait until it is active, since focus only
 * arrives in an active window. Tests of special roles call ui::installAccessibleRoles() before
 * they ask for an interface, because Qt keeps the one it first makes for an object.
 */
#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStringListModel>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void checkFindsUnnamedControls_data();
    void checkFindsUnnamedControls();
    void checkIgnoresPlainLabelsAndContainers();
    void buttonsAreNamedAndReachable_data();
    void buttonsAreNamedAndReachable();
    void announceSaysTextWithoutTakingFocus_data();
    void announceSaysTextWithoutTakingFocus();
    void stackedWidgetIsAPlainContainer();
    void listKeepsACurrentItemWhenFocused_data();
    void listKeepsACurrentItemWhenFocused();
};

namespace {

// The icon comes from the application's style, so this can be called only while a QApplication
// exists, as it does inside a test function.
QIcon someIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_TrashIcon);
}

} // namespace

// The rows draw the line between what names a control and what doesn't. Visible text, a tooltip, a
// buddy label or an accessible name is enough. A placeholder is not, and neither is the text "&",
// which is only a mnemonic mark and leaves nothing to read.
void TestAccessibility::checkFindsUnnamedControls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("icon-only tool button") << "bareIcon" << true;
    QTest::newRow("ui::iconButton") << "iconButton" << false;
    QTest::newRow("icon button with a tooltip") << "tooltipIcon" << false;
    QTest::newRow("text button") << "textButton" << false;
    QTest::newRow("button whose text is only a mnemonic") << "ampersand" << true;
    QTest::newRow("text field with a placeholder only") << "placeholderEdit" << true;
    QTest::newRow("text field with a buddy label") << "buddyEdit" << false;
    QTest::newRow("text field with an accessible name") << "namedEdit" << false;
}

void TestAccessibility::checkFindsUnnamedControls()
{
    QFETCH(QString, control);
    QFETCH(bool, flagged);
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    // This label has no buddy and stands beside the control in every row. It shows that text
    // nearby doesn't name a field, and that the label itself is not reported.
    layout->addWidget(new QLabel(QStringLiteral("Heading"), &root));
    QWidget* w = nullptr;
    if (control == "bareIcon") {
        auto* b = new QToolButton(&root);
        b->setIcon(someIcon());
        w = b;
    } else if (control == "iconButton") {
        w = ui::iconButton(someIcon(), QStringLiteral("Delete"), &root);
    } else if (control == "tooltipIcon") {
        auto* b = new QToolButton(&root);
        b->setIcon(someIcon());
        b->setToolTip(QStringLiteral("Refresh"));
        w = b;
    } else if (control == "textButton") {
        w = ui::textButton(QStringLiteral("Save"), ui::ButtonKind::Primary, &root);
    } else if (control == "ampersand") {
        w = new QPushButton(QStringLiteral("&"), &root);
    } else if (control.endsWith("Edit")) {
        // The three rows ending in "Edit" share this field and its placeholder, so the buddy or
        // the accessible name is the only thing that changes the result.
        auto* edit = new QLineEdit(&root);
        edit->setPlaceholderText(QStringLiteral("Email"));
        if (control == "buddyEdit") {
            auto* label = new QLabel(QStringLiteral("E-mail address"), &root);
            label->setBuddy(edit);
        }
        if (control == "namedEdit") edit->setAccessibleName(QStringLiteral("Email"));
        w = edit;
    }
    // Stops a data row whose control name matches no branch above.
    QVERIFY(w);
    layout->addWidget(w);
    const QList<QWidget*> unnamed = ui::checkAccessibleNames(&root);
    // The whole list is compared, so a report of any other widget in the window fails too.
    QCOMPARE(unnamed, flagged ? QList<QWidget*>{w} : QList<QWidget*>{});
}

void TestAccessibility::checkIgnoresPlainLabelsAndContainers()
{
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    layout->addWidget(new QLabel(QStringLiteral("Welcome Back"), &root));
    auto* inner = new QWidget(&root);
    layout->addWidget(inner);
    auto* nested = new QVBoxLayout(inner);
    // The button is made without a parent; addWidget() gives it to inner, the widget that owns
    // this layout. That places it one level below the root, where the check has to descend to
    // reach it.
    nested->addWidget(ui::textButton(QStringLiteral("View Reminders"), ui::ButtonKind::Primary));
    QVERIFY(ui::checkAccessibleNames(&root).isEmpty());

    // A bare icon deep inside is still found.
    auto* bare = new QToolButton(inner);
    bare->setIcon(someIcon());
    nested->addWidget(bare);
    QCOMPARE(ui::checkAccessibleNames(&root), QList<QWidget*>{bare});
}

// Key_Return is the main Enter key and Key_Enter the one on the keypad, so the rows cover both as
// well as Space.
void TestAccessibility::buttonsAreNamedAndReachable_data()
{
    QTest::addColumn<bool>("icon");
    QTest::addColumn<int>("key");
    QTest::newRow("text button, Enter") << false << int(Qt::Key_Return);
    QTest::newRow("text button, Space") << false << int(Qt::Key_Space);
    QTest::newRow("icon button, Enter") << true << int(Qt::Key_Enter);
    QTest::newRow("icon button, Space") << true << int(Qt::Key_Space);
}

void TestAccessibility::buttonsAreNamedAndReachable()
{
    QFETCH(bool, icon);
    QFETCH(int, key);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Tab order follows the order in which the widgets are made, so this button has to come first
    // for a single Tab to lead from it to the button under test.
    auto* first = ui::textButton(QStringLiteral("Cancel"), ui::ButtonKind::Text, &window);
    QAbstractButton* button =
        icon ? static_cast<QAbstractButton*>(
                   ui::iconButton(someIcon(), QStringLiteral("Show password"), &window))
             : ui::textButton(QStringLiteral("&Logout"), ui::ButtonKind::Destructive, &window);
    layout->addWidget(first);
    layout->addWidget(button);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    QVERIFY(iface);
    // The mnemonic mark is not part of the name: "&Logout" has to be read as "Logout".
    QCOMPARE(iface->text(QAccessible::Name),
             icon ? QStringLiteral("Show password") : QStringLiteral("Logout"));
    // The name given to an icon button also serves as its tooltip, so that people who see only the
    // picture can learn what it does.
    if (icon) QCOMPARE(button->toolTip(), QStringLiteral("Show password"));
    // Strong focus means by Tab and by click. A plain QToolButton takes the focus by Tab only.
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key(key));
    // keyClick() sends a press and a release. Exactly one click must result, so a key handled at
    // both moments would fail here.
    QCOMPARE(clicked.count(), 1);
}

void TestAccessibility::announceSaysTextWithoutTakingFocus_data()
{
    QTest::addColumn<QStringList>("messages");
    // This is the text of the last announcement after trimming. The row holding a single space
    // trims to nothing and so expects no announcer at all.
    QTest::addColumn<QString>("said"); // empty: nothing is said

    QTest::newRow("one message") << QStringList{u"Wrong passcode"_s} << u"Wrong passcode"_s;
    QTest::newRow("two in a row, each with its own text")
        << QStringList{u"Saving"_s, u"Saved"_s} << u"Saved"_s;
    QTest::newRow("trimmed") << QStringList{u"  3 records shown \n"_s} << u"3 records shown"_s;
    QTest::newRow("empty says nothing") << QStringList{u" "_s} << QString();
}

void TestAccessibility::announceSaysTextWithoutTakingFocus()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, said);
    ui::installAccessibleRoles();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(u"Name"_s);
    column->addWidget(field);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // The messages follow each other without a return to the event loop. "Saving" must not be
    // overwritten by "Saved", so each one needs an announcer of its own.
    for (const QString& message : messages)
        ui::announce(field, message);

    // The search starts at the window and goes through all levels, so it doesn't matter which
    // widget inside it holds the announcers.
    const auto announcers = window.findChildren<QWidget*>(u"uiAnnouncer"_s);
    if (said.isEmpty()) {
        QVERIFY(announcers.isEmpty());
        return;
    }
    QCOMPARE(announcers.size(), messages.size());
    // Children are found in the order they were added, so announcer i belongs to message i.
    for (qsizetype i = 0; i < announcers.size(); ++i) {
        QWidget* announcer = announcers[i];
        QVERIFY(announcer->isVisible());
        QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(announcer);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->text(QAccessible::Name), messages[i].trimmed());
    }
    QCOMPARE(announcers.last()->accessibleName(), said);
    QCOMPARE(QApplication::focusWidget(), field); // the focus stays where it was
    // They leave the tree a little later, so that none is read as a stale message.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QWidget*>(u"uiAnnouncer"_s).isEmpty(), 5000);
}

void TestAccessibility::stackedWidgetIsAPlainContainer()
{
    // The role can be read without showing the widget, so this test needs no active window.
    ui::installAccessibleRoles();
    QStackedWidget unnamed;
    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(&unnamed);
    QVERIFY(plain);
    // Not a "layered pane" that a screen reader speaks on every focus move into it.
    QCOMPARE(plain->role(), QAccessible::Client);
}

void TestAccessibility::listKeepsACurrentItemWhenFocused_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("current"); // after the focus arrives; -1: none

    QTest::newRow("three rows") << QStringList{u"a"_s, u"b"_s, u"c"_s} << 0;
    QTest::newRow("one row") << QStringList{u"a"_s} << 0;
    QTest::newRow("no rows") << QStringList{} << -1;
}

void TestAccessibility::listKeepsACurrentItemWhenFocused()
{
    QFETCH(QStringList, rows);
    QFETCH(int, current);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    before->setAccessibleName(u"Search"_s);
    column->addWidget(before);
    // setModel() takes no ownership, so the model stays a local that lives through all the checks
    // below.
    QStringListModel model(rows);
    auto* list = new QListView(&window);
    list->setModel(&model);
    ui::keepCurrentItem(list);
    column->addWidget(list);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The focus is put elsewhere first, so that the list is seen without it and then receives it
    // as a real change.
    before->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), before);
    // Unfocused, the list leaves its current item alone.
    QCOMPARE(list->currentIndex().row(), -1);

    list->setFocus(Qt::MouseFocusReason); // a click's focus gives no current item of its own
    QTRY_COMPARE(QApplication::focusWidget(), list);
    QCOMPARE(list->currentIndex().row(), current);

    // A reset list (a new search) gets a current item again.
    model.setStringList(rows);
    // setStringList() resets the model, which drops the current index while the list still has the
    // focus. The check doesn't wait, so the new current item must be set during the reset itself.
    // With no rows the result stays -1.
    QCOMPARE(list->currentIndex().row(), current);
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
