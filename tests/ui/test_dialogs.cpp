#include "ui/dialogs.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"
#include "widget_driving.h"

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
    void confirmAnswers_data();
    void confirmAnswers();
    void confirmShowsItsTexts();
    void confirmCancelLooksAsAsked_data();
    void confirmCancelLooksAsAsked();
    void confirmForClosedScreenShowsNothing();
    void blockingMessageCannotBeDismissed();
    void blockingMessageGoesWithAReplace();
    void pinnedBlockingMessageStaysUntilQuit();
};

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
    cancel->ensurePolished();
    QCOMPARE(cancel->palette().color(QPalette::ButtonText), ink);
    QVERIFY(!out->done);
}

void TestDialogs::confirmForClosedScreenShowsNothing()
{
    auto stack = testsupport::shownStack();
    QVERIFY(stack);
    stack->push(new QWidget);
    QWidget* screen = new QWidget;
    stack->push(screen);
    stack->closeRoute(screen);
    auto out = testsupport::track(ui::confirm(screen, {.title = QStringLiteral("Logout")}));
    QVERIFY(out->done && !out->value);
    QCOMPARE(stack->routes().size(), 1);

    auto none = testsupport::track(ui::confirm(nullptr, {.title = QStringLiteral("Logout")}));
    QVERIFY(none->done && !none->value);
}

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
    QCOMPARE(dialog->parentWidget()->size(), QSize(300, 240));

    testsupport::clickAt(stack.get(), QPoint(3, 3));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!out->done);
    QVERIFY(stack->contains(dialog));

    auto* retry = dialog->findChild<QPushButton*>();
    QCOMPARE(retry->text(), QStringLiteral("Retry"));
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(out->done);
    QCOMPARE(*out->value, 0);
    QVERIFY(!stack->contains(dialog));
}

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
    QVERIFY(!signIn->isEnabled());

    stack->pushAndRemoveAll(testsupport::pageWithButton(QStringLiteral("dashboard")));
    stack->push(new QWidget);
    QCOMPARE(stack->topRoute(), block);
    QVERIFY(block->isVisible());
    QVERIFY(stack->pop()); // the back control closes the page beneath, not the message
    QCOMPARE(stack->topRoute(), block);
    QVERIFY(!out->done);
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
