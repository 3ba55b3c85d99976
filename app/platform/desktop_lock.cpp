#include "platform/desktop_lock.h"

#include "base/diagnostics.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtGlobal>

#include <unistd.h>

namespace platform {

namespace {

const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString loginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString loginSession = QStringLiteral("org.freedesktop.login1.Session");
const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

DBusDesktopLock::DBusDesktopLock(QDBusConnection systemBus, QDBusConnection sessionBus,
                                 QObject* parent)
    : DesktopLock(parent), m_system(std::move(systemBus)), m_session(std::move(sessionBus))
{
    // The screen saver answers under a well-known name, which the bus follows to whoever
    // owns it now or later. Some desktops send the signal on the short path too; a second
    // report of the same lock changes nothing.
    if (m_session.isConnected()) {
        for (const QString& path :
             {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")})
            m_session.connect(screenSaver, path, screenSaver, QStringLiteral("ActiveChanged"), this,
                              SLOT(onScreenSaverActive(bool)));
    }
    // The login manager sends Lock on the object of each session: ours is asked for first.
    if (m_system.isConnected())
        askForSession(QStringLiteral("GetSessionByPID"),
                      QVariant::fromValue(static_cast<uint>(::getpid())), false);
}

void DBusDesktopLock::askForSession(const QString& method, const QVariant& argument, bool lastTry)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(loginService, loginManagerPath, loginManager, method);
    call << argument;
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, lastTry](QDBusPendingCallWatcher*) {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (!reply.isError()) {
                    listenToSession(reply.value().path());
                    return;
                }
                // A process started outside a login session (a service, a terminal of
                // another kind) may still know its session from the environment.
                const QString id = qEnvironmentVariable("XDG_SESSION_ID");
                if (!lastTry && !id.isEmpty()) {
                    askForSession(QStringLiteral("GetSession"), id, true);
                    return;
                }
                diag::info(QStringLiteral("Desktop lock: no login session to follow: ") +
                           reply.error().name());
                emit loginSessionResolved(QString());
            });
}

void DBusDesktopLock::listenToSession(const QString& path)
{
    if (!m_system.connect(loginService, path, loginSession, QStringLiteral("Lock"), this,
                          SLOT(onLoginLock()))) {
        diag::info(QStringLiteral("Desktop lock: cannot follow the login session ") + path);
        emit loginSessionResolved(QString());
        return;
    }
    emit loginSessionResolved(path);
}

void DBusDesktopLock::onLoginLock()
{
    emit locked();
}

void DBusDesktopLock::onScreenSaverActive(bool active)
{
    if (active) emit locked();
}

} // namespace platform
