#include "main.h"

#include "base/diagnostics.h"
#include "core/service_url.h"
#include "core/vault_service.h"
#include "platform/notifications.h"
#include "platform/preferences.h"
#include "platform/window_limits.h"
#include "reminders.h"
#include "screens/screen_factory.h"
#include "screens/session.h"
#include "session_lock.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"
#include "version.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <memory>

namespace app {

namespace {

constexpr auto notificationAppName = "orvane";

} // namespace

CommandLine::CommandLine()
    : m_help(m_parser.addHelpOption()), m_version(m_parser.addVersionOption()),
      m_serviceUrl(QStringLiteral("service-url"),
                   QStringLiteral("The vault service's base URL, for this run only unless given "
                                  "together with --account-key. Plain http only for a loopback "
                                  "host; anything else https. Default: the environment variable "
                                  "VAULT_SERVICE_URL, else the stored setting, else "
                                  "http://127.0.0.1:8787."),
                   QStringLiteral("url")),
      m_accountKey(QStringLiteral("account-key"),
                   QStringLiteral("Stores the account key as if entered in the set-up form (with "
                                  "--service-url, that URL is stored too)."),
                   QStringLiteral("key")),
      m_email(QStringLiteral("email"),
              QStringLiteral("Stores the e-mail address as if entered in the set-up form."),
              QStringLiteral("address")),
      m_import(QStringLiteral("import"),
               QStringLiteral("Opens the import of this vault file (a KeePass database, KeePass "
                              "XML, or a CSV or Bitwarden export) once you are signed in."),
               QStringLiteral("file"))
{
    m_parser.setApplicationDescription(QStringLiteral(
        "Tarvik 2FA: a desktop vault for sign-in information, protected by a second factor.\n"
        "\n"
        "Settings are kept in ~/.config/tarvik/tarvik-2fa.ini; the session token only in the\n"
        "desktop's secret store (TARVIK_SECRET_STORE_TIMEOUT_MS: how long to wait for it,\n"
        "default 3000), never on disk."));
    // "-platform" and the like are Qt's, taken out before we read; a single dash never
    // strings short options together here.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_serviceUrl, m_accountKey, m_email, m_import});
}

void CommandLine::allowQtOptions()
{
    // The options QGuiApplication, QApplication and the xcb platform read from the command
    // line (see --help-all), with a value or without.
    static const char* const withValue[] = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "geometry",
                                            "qwindowicon",
                                            "icon",
                                            "qwindowtitle",
                                            "title",
                                            "session",
                                            "style",
                                            "stylesheet",
                                            "display",
                                            "name",
                                            "qmljsdebugger",
                                            "visual",
                                            "ncols",
                                            "im",
                                            "inputstyle"};
    static const char* const flags[] = {"reverse", "widgetcount", "sync",       "nograb",
                                        "dograb",  "cmap",        "testability"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
}

bool CommandLine::parse(const QStringList& arguments)
{
    m_error.clear();
    if (!m_parser.parse(arguments)) {
        m_error = m_parser.errorText();
        return false;
    }
    if (const QStringList extra = m_parser.positionalArguments(); !extra.isEmpty()) {
        m_error = QStringLiteral("Unexpected argument '%1'.").arg(extra.first());
        return false;
    }
    return true;
}

bool CommandLine::helpRequested() const
{
    return m_parser.isSet(m_help);
}

bool CommandLine::helpAllRequested() const
{
    return m_parser.isSet(QStringLiteral("help-all"));
}

bool CommandLine::versionRequested() const
{
    return m_parser.isSet(m_version);
}

QString CommandLine::helpText() const
{
    return m_parser.helpText();
}

QString CommandLine::versionText()
{
    return QStringLiteral("TARVIK_2FA %1").arg(QString::fromLatin1(app::version));
}

LaunchOptions CommandLine::options() const
{
    const auto value = [this](const QCommandLineOption& option) -> std::optional<QString> {
        if (!m_parser.isSet(option)) return std::nullopt;
        return m_parser.value(option);
    };
    return {value(m_serviceUrl), value(m_accountKey), value(m_email), value(m_import)};
}

int CommandLine::answerRequest()
{
    if (helpAllRequested()) {
        // Only Qt's own parser can list Qt's options; it prints them and ends the process.
        m_parser.process(*QCoreApplication::instance());
    }
    if (helpRequested()) {
        std::fputs(qPrintable(helpText()), stdout);
    } else {
        std::printf("%s\n", qPrintable(versionText()));
    }
    std::fflush(stdout);
    return 0;
}

LaunchOptions parseLaunchOptions(const QStringList& arguments, QString* error)
{
    CommandLine commandLine;
    const bool understood = commandLine.parse(arguments);
    if (error) *error = understood ? QString() : commandLine.error();
    return understood ? commandLine.options() : LaunchOptions{};
}

MyApp::MyApp(QWidget* parent)
    : QWidget(parent), _lifecycleListener(std::make_unique<AppLifecycleListener>())
{
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    ui::theme::useTypeface(); // one typeface from the first screen on
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new ui::NavigationStack(this);
    layout->addWidget(m_navigator);
    m_navigator->push(screens::makeStartScreen());
    // Away from the keyboard, or with the desktop locked, the session locks.
    new SessionLock(m_navigator, this);

    connect(_lifecycleListener.get(), &AppLifecycleListener::exitRequested, this,
            [this] { exitApplication(); });
    connect(_lifecycleListener.get(), &AppLifecycleListener::detached, this,
            [this] { _clearTokenOnClose(); });
}

MyApp::~MyApp() = default;

QCoro::Task<> MyApp::_clearTokenOnClose()
{
    co_await platform::preferences().clear(settings::token);
}

QCoro::Task<> MyApp::exitApplication()
{
    // A second request while the first is still clearing the session changes nothing.
    if (m_exiting) co_return;
    m_exiting = true;
    // Quitting ends the session on the service too (briefly: never a wait for a silent one).
    co_await session::endSession();
    QCoreApplication::exit(0);
}

QCoro::Task<MyApp*> main(LaunchOptions options)
{
    // The user-interface binding is the QApplication, which the host made; nothing
    // here plays media, so there is no media service to start.
    auto& preferences = platform::preferences();
    // Relative to where the program was started, which the dashboard no longer knows.
    if (options.importFile)
        screens::importAfterSignIn(QFileInfo(*options.importFile).absoluteFilePath());

    // The service base URL: command line, then environment, then the stored setting. A
    // bad one is reported here and again by every request, which then fails before sending.
    const platform::Read<QString> storedUrl = co_await preferences.read(settings::serviceUrl);
    const vault::ServiceUrl serviceUrl =
        vault::configureServiceUrl(options.serviceUrl, storedUrl.value);
    if (!serviceUrl.valid())
        diag::line(QStringLiteral("Service URL refused: %1").arg(serviceUrl.error));

    // The overall deadline of every request.
    const platform::Read<int> storedTimeout = co_await preferences.read(settings::requestTimeoutMs);
    vault::setRequestDeadline(
        std::chrono::milliseconds(settings::requestTimeoutMs.valueOr(storedTimeout.value)));

    // No session survives from an earlier run, even one that crashed. The secret store
    // answers over D-Bus: the window's content is built meanwhile (it does nothing until it
    // is shown), and nothing else happens before the answer.
    QCoro::Task<bool> clearing = preferences.clear(settings::token);

    auto root = std::make_unique<MyApp>();
    const bool cleared = co_await clearing;
    if (!cleared) {
        diag::line(QStringLiteral("Start-up failed: the stored session could not be removed"));
        co_return nullptr;
    }

    // Scripted set-up: values given on the command line are stored as if entered (and
    // not written again when they are already stored, as on every later start). A service
    // URL alone is for this run only: it is stored only with an account key.
    const std::pair<settings::Key<QString>, std::optional<QString>> setUp[] = {
        {settings::accountKey,
         options.accountKey ? std::optional(options.accountKey->trimmed()) : std::nullopt},
        {settings::email, options.email ? std::optional(options.email->trimmed()) : std::nullopt},
        {settings::serviceUrl, options.serviceUrl && options.accountKey && serviceUrl.valid()
                                   ? std::optional(serviceUrl.url)
                                   : std::nullopt},
    };
    for (const auto& [key, value] : setUp) {
        if (!value) continue;
        const platform::Read<QString> stored = co_await preferences.read(key);
        if (stored.value != value) co_await preferences.write(key, *value);
    }

    auto& limits = platform::services().get<platform::WindowLimits>();
    limits.setMinimumSize(platform::minimumWindowSize);
    limits.setMaximumSize(platform::maximumWindowSize);

    const bool notifying = co_await platform::services().get<platform::Notifier>().initialize(
        QString::fromLatin1(notificationAppName));
    if (!notifying) {
        diag::line(QStringLiteral("Start-up failed: desktop notifications could not be set up"));
        co_return nullptr;
    }

    // The loaders run on their own; their timers live as long as the process.
    auto* timers = new wellness::ReminderTimers(QCoreApplication::instance());
    for (const auto& kind : wellness::reminderKinds)
        wellness::loadReminders(kind, *timers);
    // Times changed on the settings page are armed at once.
    wellness::reloadOnChange(*timers);

    co_return root.release();
}

} // namespace app
