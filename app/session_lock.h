#pragma once
// Locking when the user is away: after a while without keyboard or mouse input to the
// application, and when the desktop session locks. Locking ends the session as logout does
// (the token goes; the account key, the e-mail and the settings stay), closes whatever
// sheet or dialog was open without saving it, and puts the sign-in screen, with the reason
// on it, in place of everything on the root stack. It acts only while a session is open,
// that is while the root stack holds the dashboard.

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace platform {
class RepeatingTimer;
}
namespace ui {
class NavigationStack;
}

namespace app {

class SessionLock : public QObject
{
    Q_OBJECT
public:
    // Watches the input of the whole application, the idle setting and the desktop's lock
    // (when that service is registered) for the given root stack.
    explicit SessionLock(ui::NavigationStack* root, QObject* parent = nullptr);
    ~SessionLock() override;

    static QString idleMessage(int minutes);
    static QString desktopMessage();

    bool sessionOpen() const;

    // Locks now with the reason shown on the sign-in screen; nothing when no session is
    // open or a lock is already under way.
    QCoro::Task<> lock(QString reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> readDelay();
    void routesChanged();
    // Arms the idle timer for the time left, or locks when none is left.
    void arm();

    QPointer<ui::NavigationStack> m_root;
    int m_minutes;
    bool m_open = false;
    bool m_locking = false;
    QDateTime m_lastInput;
    std::unique_ptr<platform::RepeatingTimer> m_timer;
};

} // namespace app
