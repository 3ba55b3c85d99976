// Start-up sequence and the application root's exit handling.

#include "base/diagnostics.h"
#include "core/service_url.h"
#include "core/vault_service.h"
#include "main.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "platform/window_limits.h"
#include "recording_notifier.h"
#include "screens/dashboard_screen.h"
#include "screens/import_screen.h"
#include "screens/screen_factory.h"
#include "screens/start_screen.h"
#include "ui/navigation_stack.h"
#include "ui/secret_clipboard.h"

#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the window limits and applies nothing: each request is appended with its kind and
// size, in call order, so a test can check the values, the order and that no others were made.
class RecordingLimits : public platform::WindowLimits
{
public:
    void setMinimumSize(QSize size) override { requests.append({u"min"_s, size}); }
    void setMaximumSize(QSize size) override { requests.append({u"max"_s, size}); }
    QList<std::pair<QString, QSize>> requests;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<platform::MemoryPreferences> prefs;
    std::shared_ptr<platform::RecordingNotifier> notifier;
    std::shared_ptr<RecordingLimits> limits;
    // Diagnostics caught by the sink that init() sets; emptied before each test, so a count of
    // matching lines concerns one start-up only.
    QStringList lines;

    // Runs the start-up coroutine to its end while events keep being handled, then hands the root
    // to the caller. A start-up that failed gives null, so tests check the result before using it.
    std::unique_ptr<app::MyApp> start(app::LaunchOptions options = {})
    {
        return std::unique_ptr<app::MyApp>(QCoro::waitFor(app::main(std::move(options))));
    }
    bool tokenStored() { return QCoro::waitFor(prefs->text(u"token"_s)).present(); }

private slots:
    // Runs before each test. The fakes have to be in place before start(), because start-up
    // already uses the stored token, the notifier and the window limits.
    void init()
    {
        prefs = std::make_shared<platform::MemoryPreferences>();
        notifier = std::make_shared<platform::RecordingNotifier>();
        limits = std::make_shared<RecordingLimits>();
        platform::services().provide<platform::PreferencesStore>(prefs);
        platform::services().provide<platform::Notifier>(notifier);
        platform::services().provide<platform::WindowLimits>(limits);
        lines.clear();
        diag::setSink([this](const QString& l) { lines.append(l); });
    }
    void cleanup()
    {
        // The sink's lambda captures this object, so it is taken out here and not left behind for
        // code that logs later.
        diag::setSink({});
        platform::services().clear();
    }

    void tokenOfAnEarlierRunIsGoneBeforeTheFirstScreen()
    {
        // Stored before start(), so that start-up finds a token it did not write itself.
        prefs->put(u"token"_s, u"left-by-a-crash"_s);
        auto root = start();
        QVERIFY(root);
        QVERIFY(!tokenStored());
        auto* stack = root->navigator();
        QVERIFY(stack);
        QVERIFY(qobject_cast<StartScreen*>(stack->topRoute()));
    }

    void limitsWindowAndSetsUpNotifications()
    {
        auto root = start();
        QVERIFY(root);
        QCOMPARE(limits->requests.size(), 2);
        // The index matters: the minimum has to be requested before the maximum.
        QCOMPARE(limits->requests[0], std::make_pair(u"min"_s, QSize(1354, 740)));
        QCOMPARE(limits->requests[1], std::make_pair(u"max"_s, QSize(1524, 908)));
        // Comparing with a list of one name also fails if a second name was recorded.
        QCOMPARE(notifier->appNames, QStringList{u"orvane"_s});
    }

    void failureToRemoveTheTokenEndsStartUp()
    {
        prefs->put(u"token"_s, u"stale"_s);
        // Makes the removal of the token fail; the test relies on the store treating a removal as
        // a write. The empty list of limits below then shows that start-up stopped at this step.
        prefs->failWrites(u"token"_s);
        auto root = start();
        QVERIFY(!root);
        QVERIFY(limits->requests.isEmpty()); // nothing after the failed step ran
        QCOMPARE(lines.filter(u"Start-up failed"_s).size(), 1);
    }

    void failureToSetUpNotificationsEndsStartUp()
    {
        // Has to be set before start(), since the notifier is initialized during start-up.
        notifier->initializeSucceeds = false;
        QVERIFY(!start());
    }

    void quitRequestRemovesTheTokenAndTheCopy()
    {
        // This clock moves only by hand and the test never advances it, so an emptied clipboard
        // can only come from the exit request, not from time running out.
        platform::services().provide<platform::Clock>(std::make_shared<platform::ManualClock>());
        auto root = start();
        // Put in after start(), which removes a stored token: an earlier one would be gone already
        // and the check below would prove nothing.
        prefs->put(u"token"_s, u"signed-in"_s); // as a sign-in would
        QCoro::waitFor(ui::SecretClipboard::instance().copy(u"copied-pw"_s, true));
        emit root->lifecycle()->exitRequested();
        // The removal may finish after the signal returns, so it is polled. The clipboard is
        // compared just once afterwards and so has to be empty by the time the token is gone.
        QTRY_VERIFY(!tokenStored());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void detachRemovesTheToken()
    {
        auto root = start();
        prefs->put(u"token"_s, u"signed-in"_s);
        emit root->lifecycle()->detached();
        QTRY_VERIFY(!tokenStored());
    }

    void scriptedSetUpStoresAccountKeyAndEmail()
    {
        app::LaunchOptions options;
        // The blanks are deliberate: " acct-7 " has to be stored as "acct-7".
        options.accountKey = u" acct-7 "_s;
        options.email = u"me@example.com"_s;
        auto root = start(options);
        QVERIFY(root);
        QCOMPARE(QCoro::waitFor(prefs->text(u"account_key"_s)).value, u"acct-7"_s);
        QCOMPARE(QCoro::waitFor(prefs->text(u"email"_s)).value, u"me@example.com"_s);
    }

    // A service URL given for one run is stored only as part of a scripted set-up.
    void oneOffServiceUrlIsNotStored_data()
    {
        QTest::addColumn<bool>("withAccountKey");
        QTest::addColumn<bool>("stored");
        QTest::newRow("url alone") << false << false;
        QTest::newRow("url with account key") << true << true;
    }
    void oneOffServiceUrlIsNotStored()
    {
        QFETCH(bool, withAccountKey);
        QFETCH(bool, stored);
        // An address that differs from the given one, so that the last check can tell a kept value
        // from an overwritten one.
        prefs->put(u"service_url"_s, u"http://stored.example:8080"_s);
        app::LaunchOptions options;
        options.serviceUrl = u"http://127.0.0.1:9"_s;
        if (withAccountKey) options.accountKey = u"acct-7"_s;
        auto root = start(options);
        QVERIFY(root);
        // The expected address goes through the same check as the application's, so the comparison
        // does not depend on how that check writes it.
        const QString given = vault::checkServiceUrl(u"http://127.0.0.1:9"_s).url;
        // Holds for both rows: the given address is in force for this run whether or not it is
        // stored.
        QCOMPARE(vault::currentServiceUrl().url, given);
        QCOMPARE(QCoro::waitFor(prefs->text(u"service_url"_s)).value,
                 stored ? given : u"http://stored.example:8080"_s);
    }

    // The setting "request_timeout_ms" sets every request's deadline.
    void requestDeadlineSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("deadlineMs");
        QTest::newRow("unset") << QString() << 30000;
        QTest::newRow("five seconds") << u"5000"_s << 5000;
        QTest::newRow("blanks around") << u" 1500 "_s << 1500;
        QTest::newRow("zero") << u"0"_s << 30000;
        QTest::newRow("negative") << u"-5"_s << 30000;
        QTest::newRow("not a number") << u"soon"_s << 30000;
        // Too long a value is cut to 600000 ms, whereas zero, negative and unreadable ones fall
        // back to 30000 ms.
        QTest::newRow("above the longest") << u"86400000"_s << 600000;
    }
    void requestDeadlineSetting()
    {
        QFETCH(QString, setting);
        QFETCH(int, deadlineMs);
        // The deadline lives outside the objects that init() renews, so it is reset here to keep
        // an earlier row's value from counting as this one's.
        vault::setRequestDeadline(std::chrono::milliseconds(0));
        // Only a null string means nothing is stored.
        if (!setting.isNull()) prefs->put(u"request_timeout_ms"_s, setting);
        auto root = start();
        QVERIFY(root);
        QCOMPARE(vault::requestDeadline().count(), deadlineMs);
        vault::setRequestDeadline(std::chrono::milliseconds(0));
    }

    // "Open with" from a file manager: the file is opened by the import once a dashboard
    // opens, that is after sign-in, and only once.
    void importFileOpensAfterSignIn()
    {
        app::LaunchOptions options;
        options.importFile = u"exports/vault.kdbx"_s;
        // The parser keeps the relative path as typed; the import field is expected to show it
        // resolved against the current directory.
        QCOMPARE(
            app::parseLaunchOptions({u"app"_s, u"--import"_s, u"exports/vault.kdbx"_s}, nullptr)
                .importFile,
            options.importFile);
        auto root = start(options);
        QVERIFY(root);
        const QString absolute = QDir::current().absoluteFilePath(u"exports/vault.kdbx"_s);
        std::unique_ptr<QWidget> first(screens::makeDashboard());
        auto* dashboard = qobject_cast<DashboardApp*>(first.get());
        QVERIFY(dashboard);
        auto* import = qobject_cast<ImportScreen*>(dashboard->navigator()->topRoute());
        QVERIFY(import);
        QCOMPARE(import->findChild<QLineEdit*>(u"importFileField"_s)->text(), absolute);
        // Made while the first dashboard still exists: the file was handed over once, so no import
        // opens here.
        std::unique_ptr<QWidget> second(screens::makeDashboard());
        QVERIFY(!qobject_cast<ImportScreen*>(
            static_cast<DashboardApp*>(second.get())->navigator()->topRoute()));
    }

    void parsesLaunchOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{u"app"_s} << QString() << QString() << QString();
        QTest::newRow("separate") << QStringList{u"app"_s, u"--service-url"_s,
                                                 u"http://127.0.0.1:1"_s, u"--account-key"_s,
                                                 u"k"_s}
                                  << u"http://127.0.0.1:1"_s << u"k"_s << QString();
        // Only the first "=" separates name and value, which leaves "a=b" as the key.
        QTest::newRow("equals") << QStringList{u"app"_s, u"--account-key=a=b"_s} << QString()
                                << u"a=b"_s << QString();
        // Qt's own options never get here: QApplication takes them out of its arguments.
        QTest::newRow("unknown refused")
            << QStringList{u"app"_s, u"-platform"_s, u"offscreen"_s} << QString() << QString()
            << u"Unknown option 'platform'."_s;
        QTest::newRow("missing value") << QStringList{u"app"_s, u"--email"_s} << QString()
                                       << QString() << u"Missing value after '--email'."_s;
        // The key "k" was read before the stray "x", yet an empty key is expected: an error leaves
        // no partly filled options.
        QTest::newRow("not an option") << QStringList{u"app"_s, u"--account-key"_s, u"k"_s, u"x"_s}
                                       << QString() << QString() << u"Unexpected argument 'x'."_s;
    }
    void parsesLaunchOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, error);
        QString got;
        const app::LaunchOptions options = app::parseLaunchOptions(args, &got);
        QCOMPARE(got, error);
        // An absent option and an empty one look the same here, so rows write both as an empty
        // string.
        QCOMPARE(options.serviceUrl.value_or(QString()), url);
        QCOMPARE(options.accountKey.value_or(QString()), key);
    }
};

// Supplies a main() that creates the application object before any test runs, which the widgets
// and the clipboard need.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
