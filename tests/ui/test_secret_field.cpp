// What another program can paste with the middle button after a value was selected in a real
// X server, read with xclip as that program would: a revealed secret selected with the mouse
// or the keyboard is not there, while an ordinary value is (which shows the check can see).
// And copying from a password field goes through the secret clipboard.

#include "test_world.h"
#include "ui/labels.h"
#include "ui/secret_field.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The primary selection as another client of the X server gets it; empty when none is
// offered. The event loop runs meanwhile, so that this process can answer the request.
QString primaryAsOthersSee()
{
    QProcess xclip;
    xclip.start(QStandardPaths::findExecutable(u"xclip"_s),
                {u"-o"_s, u"-selection"_s, u"primary"_s});
    if (!xclip.waitForStarted(5000)) return u"<xclip did not start>"_s;
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000))
        return u"<xclip did not finish>"_s;
    return xclip.exitCode() == 0 ? QString::fromUtf8(xclip.readAllStandardOutput()) : QString();
}

} // namespace

class TestSecretField : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestWorld> world;
    std::unique_ptr<QWidget> window;
    ui::DataLabel* secretLabel = nullptr;
    ui::DataLabel* plainLabel = nullptr;
    QLineEdit* secretEdit = nullptr;
    QLineEdit* plainEdit = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_s, "needs a real X server");
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_s).isEmpty(), "needs xclip");
    }

    void init()
    {
        world = std::make_unique<testsupport::TestWorld>();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        secretLabel = new ui::DataLabel(u"Tr0ub4dor&3-label"_s, ui::Fit::WrapAnywhere);
        secretLabel->setSecret(true);
        plainLabel = new ui::DataLabel(u"ann@mail.io"_s, ui::Fit::Elide);
        secretEdit = new QLineEdit(u"Tr0ub4dor&3-field"_s);
        ui::guardSecretEdit(secretEdit, u"Password"_s);
        plainEdit = new QLineEdit(u"plain-field-text"_s);
        for (QWidget* w : {static_cast<QWidget*>(secretLabel), static_cast<QWidget*>(plainLabel),
                           static_cast<QWidget*>(secretEdit), static_cast<QWidget*>(plainEdit)})
            column->addWidget(w);
        window->resize(500, 240);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
    }
    void cleanup()
    {
        window.reset();
        world.reset();
    }

    void primarySelection_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<QString>("offered"); // what another program may paste
        QTest::newRow("revealed secret label, mouse") << u"secretLabel"_s << true << QString();
        QTest::newRow("revealed secret label, keyboard") << u"secretLabel"_s << false << QString();
        QTest::newRow("revealed password field, mouse") << u"secretEdit"_s << true << QString();
        QTest::newRow("revealed password field, keyboard") << u"secretEdit"_s << false << QString();
        QTest::newRow("ordinary label, mouse") << u"plainLabel"_s << true << u"ann@mail.io"_s;
        QTest::newRow("ordinary field, keyboard")
            << u"plainEdit"_s << false << u"plain-field-text"_s;
    }
    void primarySelection()
    {
        QFETCH(QString, widget);
        QFETCH(bool, byMouse);
        QFETCH(QString, offered);
        QWidget* target = widget == u"secretLabel"_s  ? static_cast<QWidget*>(secretLabel)
                          : widget == u"plainLabel"_s ? static_cast<QWidget*>(plainLabel)
                          : widget == u"secretEdit"_s ? static_cast<QWidget*>(secretEdit)
                                                      : static_cast<QWidget*>(plainEdit);
        target->setFocus(Qt::MouseFocusReason);
        if (byMouse) {
            // A drag from the first character to past the last one.
            const int y = target->height() / 2;
            QTest::mousePress(target, Qt::LeftButton, {}, QPoint(2, y));
            for (int x = 10; x < target->width(); x += 20)
                QTest::mouseMove(target, QPoint(x, y));
            QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(target->width() - 2, y));
        } else {
            QTest::keyClick(target, Qt::Key_Home);
            QTest::keyClick(target, Qt::Key_End, Qt::ShiftModifier);
        }
        // The widget did select it: a secret can still be copied from there.
        const auto* label = qobject_cast<QLabel*>(target);
        const auto* edit = qobject_cast<QLineEdit*>(target);
        QVERIFY(label ? label->hasSelectedText() : edit->hasSelectedText());
        QCOMPARE(primaryAsOthersSee(), offered);
    }

    // Ctrl+C, Ctrl+X and the context menu's Copy of a revealed password go through the secret
    // clipboard; a masked one gives nothing.
    void copyingAPasswordField()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        secretEdit->setFocus();
        secretEdit->selectAll();
        QTest::keyClick(secretEdit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), u"Tr0ub4dor&3-field"_s);
        QCOMPARE(clipboard->mimeData()->data(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));

        clipboard->setText(u"other"_s);
        secretEdit->setEchoMode(QLineEdit::Password);
        secretEdit->selectAll();
        QTest::keyClick(secretEdit, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(secretEdit, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), u"other"_s);
        QCOMPARE(secretEdit->text(), u"Tr0ub4dor&3-field"_s);

        // The context menu: its Copy entry, chosen with the keyboard.
        secretEdit->setEchoMode(QLineEdit::Normal);
        secretEdit->selectAll();
        QTimer::singleShot(300, this, [] {
            QWidget* menu = QApplication::activePopupWidget();
            QVERIFY(menu);
            const QList<QAction*> actions = menu->actions();
            for (QAction* action : actions)
                if (action->text().startsWith(u"&Copy"_s)) action->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                secretEdit->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(secretEdit, &event);
        QCOMPARE(clipboard->text(), u"Tr0ub4dor&3-field"_s);
        QCOMPARE(clipboard->mimeData()->data(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));
    }
};

QTEST_MAIN(TestSecretField)
#include "test_secret_field.moc"
