#include "main.h"

#include "core/diagnostics.h"
#include "core/service_url.h"
#include "core/vault_service.h"
#include "platform/notifications.h"
#include "platform/preferences.h"
#include "platform/window_limits.h"
#include "reminders.h"
#include "screens/session.h"
#include "session_lock.h"
#include "start_screen.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <chrono>

namespace app {

namespace {

constexpr auto notificationAppName = "orvane";

std::optional<QString> optionValue(const QStringList& args, int& i, const QString& name,
                                   QString* error)
{
    const QString arg = args.at(i);
    const QString withEquals = name + QLatin1Char('=');
    if (arg.startsWith(withEquals)) return arg.mid(withEquals.size());
    if (arg != name) return std::nullopt;
    if (i + 1 >= args.size()) {
        if (error) *error = QStringLiteral("%1 needs a value").arg(name);
        return std::nullopt;
    }
    return args.at(++i);
}

} // namespace

LaunchOptions parseLaunchOptions(const QStringList& arguments, QString* error)
{
    LaunchOptions options;
    const std::pair<QString, std::optional<QString>*> known[] = {
        {QStringLiteral("--service-url"), &options.serviceUrl},
        {QStringLiteral("--account-key"), &options.accountKey},
        {QStringLiteral("--email"), &options.email},
    };
    for (int i = 1; i < arguments.size(); ++i) {
        for (const auto& [name, target] : known) {
            if (auto value = optionValue(arguments, i, name, error)) {
                *target = std::move(value);
                break;
            }
        }
        if (error && !error->isEmpty()) return options;
    }
    return options;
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
    m_navigator->push(new StartScreen());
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
    co_await platform::preferences().clear(platform::settings::token);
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

    // The service base URL: command line, then environment, then the stored setting. A
    // bad one is reported here and again by every request, which then fails before sending.
    const platform::Read<QString> storedUrl =
        co_await preferences.read(platform::settings::serviceUrl);
    const vault::ServiceUrl serviceUrl =
        vault::configureServiceUrl(options.serviceUrl, storedUrl.value);
    if (!serviceUrl.valid())
        diag::line(QStringLiteral("Service URL refused: %1").arg(serviceUrl.error));

    // The overall deadline of every request, in milliseconds; anything but a positive
    // number keeps the default.
    const platform::Read<QString> storedTimeout =
        co_await preferences.read(platform::settings::requestTimeoutMs);
    if (storedTimeout.value) {
        bool number = false;
        const qlonglong ms = storedTimeout.value->trimmed().toLongLong(&number);
        if (number && ms > 0)
            vault::setRequestDeadline(std::chrono::milliseconds(ms));
        else
            diag::line(QStringLiteral("Request timeout setting ignored: not a positive number"));
    }

    // No session survives from an earlier run, even one that crashed.
    const bool cleared = co_await preferences.clear(platform::settings::token);
    if (!cleared) {
        diag::line(QStringLiteral("Start-up failed: the stored session could not be removed"));
        co_return nullptr;
    }

    // Scripted set-up: values given on the command line are stored as if entered (and
    // not written again when they are already stored, as on every later start). A service
    // URL alone is for this run only: it is stored only with an account key.
    const std::pair<platform::SettingKey<QString>, std::optional<QString>> setUp[] = {
        {platform::settings::accountKey,
         options.accountKey ? std::optional(options.accountKey->trimmed()) : std::nullopt},
        {platform::settings::email,
         options.email ? std::optional(options.email->trimmed()) : std::nullopt},
        {platform::settings::serviceUrl,
         options.serviceUrl && options.accountKey && serviceUrl.valid()
             ? std::optional(serviceUrl.url)
             : std::nullopt},
    };
    for (const auto& [key, value] : setUp) {
        if (!value) continue;
        const platform::Read<QString> stored = co_await preferences.read(key);
        if (stored.value != value) co_await preferences.write(key, *value);
    }

    auto& limits = platform::services().get<platform::WindowLimits>();
    limits.setMinimumSize(QSize(minimumWidth, minimumHeight));
    limits.setMaximumSize(QSize(maximumWidth, maximumHeight));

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

    co_return new MyApp();
}

} // namespace app
