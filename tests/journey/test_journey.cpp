// The whole journey, used the way a person uses it: the reference vault service on
// loopback with a fresh database and one account, and the real application in the
// real host window, set up, signed in and used screen by screen. Every step checks
// what the screen shows, and at the end neither the token, nor the passcode, nor a
// test password may appear in anything that either process wrote.

#include "journey_world.h"
#include "main.h"
#include "main_window.h"
#include "platform/defaults.h"
#include "platform/preferences.h"
#include "service_url.h"
#include "ui/navigation_stack.h"

#include <QApplication>
#include <QCoroTask>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace journey;

namespace {

const QString accountKey = u"journey-account"_s;
const QString email = u"ann.lee@example.com"_s;
const QString passcode = u"482913"_s;
const QString credentialPassword = u"Tr4il-m1x !pass"_s;

} // namespace

class TestJourney : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    VaultService service;
    std::unique_ptr<OutputCapture> capture;
    std::unique_ptr<MainWindow> window;
    QPointer<app::MyApp> root;
    QString token;
    int step = 0;

    void shot(const QString& name)
    {
        screenshot(window.get(), u"%1-%2"_s.arg(++step, 2, 10, QLatin1Char('0')).arg(name));
    }
    bool waitFor(const std::function<bool()>& condition, int ms = 15000)
    {
        return QTest::qWaitFor(condition, ms);
    }
    bool waitShows(const QString& text, int ms = 15000)
    {
        return waitFor([&] { return shows(window.get(), text); }, ms);
    }
    void click(const QString& text)
    {
        QAbstractButton* target = nullptr;
        QVERIFY2(
            waitFor([&] { return (target = button(window.get(), text)) && target->isEnabled(); }),
            qPrintable(u"no enabled button \"%1\""_s.arg(text)));
        QTest::mouseClick(target, Qt::LeftButton);
    }
    void type(const QString& fieldName, const QString& text)
    {
        QLineEdit* edit = nullptr;
        QVERIFY2(waitFor([&] { return (edit = field(window.get(), fieldName)) != nullptr; }),
                 qPrintable(u"no field \"%1\""_s.arg(fieldName)));
        edit->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QString why;
        QVERIFY2(service.start(home.path(), accountKey, email, u"Ann Lee"_s, passcode, &why),
                 qPrintable(why));
        capture = std::make_unique<OutputCapture>(home.filePath(u"app-output.txt"_s));

        window = std::make_unique<MainWindow>();
        platform::registerDefaultServices(window.get(),
                                          [] { return QUrl(vault::currentServiceUrl().url); });
        root = QCoro::waitFor(app::main({}));
        QVERIFY(root);
        window->installContent(root);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void setsUpTheDevice()
    {
        QVERIFY(waitShows(u"Set up this computer"_s));
        shot(u"set-up"_s);
        type(u"Account key"_s, accountKey);
        type(u"E-mail address"_s, email);
        type(u"Service URL"_s, service.baseUrl());
        click(u"Save and continue"_s);
        QVERIFY(waitShows(u"Verification Your Passcode"_s));
        QVERIFY(shows(window.get(), u"Email: "_s + email));
    }

    void signsInWithThePasscode()
    {
        shot(u"sign-in"_s);
        QLineEdit* first = field(window.get(), u"Digit 1 of 6"_s);
        QVERIFY(first);
        QTest::mouseClick(first, Qt::LeftButton);
        for (const QChar digit : passcode) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            QTest::keyClick(focused, digit.toLatin1());
        }
        // The sixth digit submits; the dashboard shows the account's name.
        QVERIFY(waitShows(u"ANN LEE"_s));
        shot(u"dashboard"_s);
        const platform::Read<QString> stored = QCoro::waitFor(
            platform::preferences().text(QString::fromLatin1(platform::keys::token)));
        QVERIFY(stored.present() && !stored.value->isEmpty());
        token = *stored.value;
    }

    void logsOut()
    {
        click(u"Logout"_s);
        QVERIFY(waitShows(u"Are you sure you want to log out?"_s));
        shot(u"logout-dialog"_s);
        const auto confirm = buttonsNamed(window.get(), u"Logout"_s);
        QVERIFY(!confirm.isEmpty());
        QTest::mouseClick(confirm.last(), Qt::LeftButton); // the dialog's, above the card's
        QVERIFY(waitFor(
            [&] { return !QCoro::waitFor(platform::preferences().text(u"token"_s)).present(); }));
        // Back at a fresh start screen, with no account key any more: the set-up form.
        QVERIFY(waitShows(u"Set up this computer"_s));
        QCOMPARE(root->navigator()->routes().size(), 1);
        shot(u"after-logout"_s);
    }

    void nothingSecretWasWritten()
    {
        window.reset();
        service.stop();
        const QByteArray appOutput = capture->release();
        const QByteArray serviceOutput = service.output();
        QVERIFY2(!appOutput.isEmpty(), "the application's lines were not captured");
        QVERIFY(!token.isEmpty());
        for (const QByteArray& output : {appOutput, serviceOutput}) {
            QVERIFY2(!output.contains(token.toUtf8()), "the session token was written");
            QVERIFY2(!output.contains(passcode.toUtf8()), "the passcode was written");
            QVERIFY2(!output.contains(credentialPassword.toUtf8()), "a password was written");
            QVERIFY2(!output.contains(QByteArray(credentialPassword.toUtf8()).toBase64()),
                     "a password was written in base64");
        }
    }
};

int main(int argc, char** argv)
{
    // A home of its own, so that nothing of the user's settings, keyring or session bus
    // plays a part (without a bus the token stays in memory).
    QTemporaryDir sandbox;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, sandbox.path().toLocal8Bit() + '/' + QByteArray(name).toLower());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication application(argc, argv);
    TestJourney test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_journey.moc"
