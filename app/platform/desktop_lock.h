#pragma once
// When the desktop session locks: the application locks with it. The real watcher hears the
// login manager and the screen saver on D-Bus; tests fire the signal themselves.

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace platform {

class DesktopLock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The desktop session was locked (or its screen saver started).
    void locked();
};

// Listens, where they are present, to the login manager's Lock signal for this process's
// own session (org.freedesktop.login1.Session on the system bus) and to the screen saver's
// ActiveChanged(true) (org.freedesktop.ScreenSaver on the session bus). Nothing is awaited
// at construction: a desktop without either simply never reports a lock.
class DBusDesktopLock : public DesktopLock
{
    Q_OBJECT
public:
    DBusDesktopLock(QDBusConnection systemBus = QDBusConnection::systemBus(),
                    QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                    QObject* parent = nullptr);

signals:
    // The login manager's session was found (or it will not be): for tests and diagnostics.
    void loginSessionResolved(const QString& path);

private slots:
    void onLoginLock();
    void onScreenSaverActive(bool active);

private:
    void askForSession(const QString& method, const QVariant& argument, bool lastTry);
    void listenToSession(const QString& path);

    QDBusConnection m_system;
    QDBusConnection m_session;
};

} // namespace platform
