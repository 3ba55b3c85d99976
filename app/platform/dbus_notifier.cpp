#include "platform/dbus_notifier.h"

#include "base/diagnostics.h"
#include "platform/one_shot.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace platform {

DBusNotifier::DBusNotifier(QDBusConnection bus, std::chrono::milliseconds replyTimeout)
    : m_bus(std::move(bus)), m_replyTimeout(replyTimeout)
{
}

QCoro::Task<bool> DBusNotifier::initialize(QString appName)
{
    // Nothing is asked of the bus here: a session without a notification service
    // must not stop the application from starting, it only loses its notifications.
    m_appName = std::move(appName);
    co_return !m_appName.isEmpty();
}

QCoro::Task<bool> DBusNotifier::post(Notification notification)
{
    if (m_appName.isEmpty()) {
        diag::warning(QStringLiteral("Desktop notification posted before initialize(); dropped"));
        co_return false;
    }

    // createMethodCall + asyncCall: a QDBusInterface would block in its constructor.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)); // normal
    hints.insert(QStringLiteral("suppress-sound"), notification.silent);
    hints.insert(QStringLiteral("x-tarvik-id"), notification.id);
    call << m_appName << 0u << QString() << notification.title << notification.body << QStringList()
         << hints << -1;

    const QDBusPendingCall pending =
        m_bus.asyncCall(call, static_cast<int>(m_replyTimeout.count()));
    // A call on a connection that is not connected is finished (and failed) at once,
    // and its watcher would never report it.
    if (!pending.isFinished()) {
        detail::OneShot<bool> finished;
        QDBusPendingCallWatcher watcher(pending);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &watcher,
                         [finished] { finished.settle(true); });
        co_await finished;
    }

    if (pending.isError()) {
        const QString reason = pending.error().isValid() ? pending.error().name()
                                                         : QStringLiteral("not connected to D-Bus");
        diag::warning(QStringLiteral("Desktop notification not delivered: ") + reason);
        co_return false;
    }
    co_return true;
}

} // namespace platform
