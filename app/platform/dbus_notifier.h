/*
 * Sends desktop notifications without blocking: initialize() only stores the application name, and
 * post() waits for the bus's reply or its timeout.
 */
#pragma once

#include "platform/notifications.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace platform {

// Desktop notifications through org.freedesktop.Notifications on a D-Bus connection.
class DBusNotifier : public Notifier
{
public:
    static constexpr std::chrono::milliseconds defaultReplyTimeout{5000};

    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                          std::chrono::milliseconds replyTimeout = defaultReplyTimeout);

    QCoro::Task<bool> initialize(QString appName) override;
    QCoro::Task<bool> post(Notification notification) override;

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_replyTimeout;
    // Empty until initialize(); while it is, post() drops the notification and returns false.
    QString m_appName;
};

} // namespace platform
