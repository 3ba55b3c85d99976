#include "session_lock.h"

#include "base/diagnostics.h"
#include "platform/clock.h"
#include "platform/desktop_lock.h"
#include "platform/device_info.h"
#include "platform/preferences.h"
#include "platform/settings_notices.h"
#include "screens/dashboard_screen.h"
#include "screens/screen_factory.h"
#include "screens/session.h"
#include "ui/navigation_stack.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <optional>

namespace app {

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

QDateTime now()
{
    return platform::now().toUTC();
}

// Menus and drop-down lists are windows of their own: they would outlive the page below.
void closePopups()
{
    for (int i = 0; i < 16; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) return;
        popup->close();
    }
}

} // namespace

SessionLock::SessionLock(ui::NavigationStack* root, QObject* parent)
    : QObject(parent), m_root(root), m_minutes(settings::idleLockMinutes.fallback()),
      m_lastInput(now())
{
    qApp->installEventFilter(this);
    if (root) connect(root, &ui::NavigationStack::routesChanged, this, &SessionLock::routesChanged);
    connect(&platform::settingsNotices(), &platform::SettingsNotices::changed, this,
            [this](const QString& key) {
                if (key == settings::idleLockMinutes.name()) readDelay();
            });
    if (auto* desktop = platform::services().find<platform::DesktopLock>())
        connect(desktop, &platform::DesktopLock::locked, this, [this] { lock(desktopMessage()); });
    readDelay();
    routesChanged();
}

SessionLock::~SessionLock()
{
    if (qApp) qApp->removeEventFilter(this);
}

QString SessionLock::idleMessage(int minutes)
{
    return minutes == 1 ? tr("Locked after 1 minute without use")
                        : tr("Locked after %1 minutes without use").arg(minutes);
}

QString SessionLock::desktopMessage()
{
    return tr("Locked with the desktop");
}

bool SessionLock::sessionOpen() const
{
    if (!m_root) return false;
    for (QWidget* route : m_root->routes())
        if (qobject_cast<DashboardApp*>(route)) return true;
    return false;
}

bool SessionLock::eventFilter(QObject* watched, QEvent* event)
{
    // Only a time is noted here: input must stay cheap, the timer does the rest.
    if (m_open && isInput(event->type())) m_lastInput = now();
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> SessionLock::readDelay()
{
    QPointer<SessionLock> self(this);
    auto* preferences = platform::services().find<platform::PreferencesStore>();
    if (!preferences) co_return; // a bare embedding: the default stays
    const platform::Read<int> stored = co_await preferences->read(settings::idleLockMinutes);
    if (!self) co_return;
    m_minutes = settings::idleLockMinutes.valueOr(stored.value);
    arm();
}

void SessionLock::routesChanged()
{
    const bool open = sessionOpen();
    if (open == m_open) return;
    m_open = open;
    // A session that has just begun has been in use until now.
    m_lastInput = now();
    arm();
}

void SessionLock::arm()
{
    m_timer.reset();
    if (!m_open || m_minutes == 0 || m_locking) return;
    const qint64 idle = m_lastInput.msecsTo(now());
    const qint64 left = qint64(m_minutes) * 60'000 - idle;
    if (left <= 0) {
        lock(idleMessage(m_minutes));
        return;
    }
    // One wake-up when the time would be up; input meanwhile only moves the goal, and the
    // timer is armed again for what is left then.
    m_timer = platform::clock().every(std::chrono::milliseconds(left), [this] { arm(); });
}

QCoro::Task<> SessionLock::lock(QString reason)
{
    if (m_locking || !sessionOpen()) co_return;
    m_locking = true;
    m_timer.reset();
    QPointer<SessionLock> self(this);

    // What the sign-in screen needs, as the start screen hands it over.
    auto& preferences = platform::preferences();
    const platform::Read<QString> accountKey = co_await preferences.read(settings::accountKey);
    const platform::Read<QString> email = co_await preferences.read(settings::email);
    std::optional<QString> deviceId;
    if (auto* device = platform::services().find<platform::DeviceInfo>()) {
        const platform::DeviceReading reading = co_await device->read();
        if (reading.status == platform::DeviceReading::Status::Ok) deviceId = reading.systemGuid;
    }
    if (!self) co_return;
    // Logged out meanwhile: nothing is left to lock.
    if (!m_root || !sessionOpen()) {
        m_locking = false;
        co_return;
    }

    diag::line(QStringLiteral("Session locked: ") + reason);
    closePopups();
    const QString key = accountKey.value.value_or(QString()).trimmed();
    if (key.isEmpty()) {
        // No account to sign in to (removed by hand meanwhile): the set-up begins again.
        m_root->pushAndRemoveAll(screens::makeStartScreen());
    } else {
        const std::optional<QString> shownEmail =
            email.value && !email.value->isEmpty() ? email.value : std::nullopt;
        // Everything of the session goes with the dashboard's root, its sheets and dialogs
        // too; a pinned message about the application itself stays.
        m_root->pushAndRemoveAll(screens::makeSignInScreen(key, deviceId, shownEmail, reason));
    }

    // The screen is gone first, then the session, as at logout.
    const bool removed = co_await session::endSession();
    if (!removed) diag::line(QStringLiteral("Lock: the session token could not be removed"));
    if (!self) co_return;
    m_locking = false;
    arm(); // signed in again meanwhile: the new session is watched from now on
}

} // namespace app
