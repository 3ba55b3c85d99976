#pragma once
// Copying a stored value to the system clipboard so that it does not stay there: the copy
// is cleared after a delay (the setting clipboard_clear_seconds), at the end of a session
// and when the application quits, but only while the clipboard still holds that copy, so
// that whatever the user copied since is left alone. A secret value is marked for
// clipboard managers, which then keep it out of their history.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QWidget;

namespace platform {
class RepeatingTimer;
}

namespace ui {

// The MIME entry that tells clipboard managers not to keep an entry, and its value.
inline constexpr auto passwordManagerHintType = "x-kde-passwordManagerHint";
inline constexpr auto passwordManagerHintSecret = "secret";

class SecretClipboard final : public QObject
{
    Q_OBJECT
public:
    // The one of this process, made on first use and kept by the application object; it
    // clears its copy when the application is about to quit.
    static SecretClipboard& instance();

    // Puts text on the clipboard at once (marked secret when secret), then reads the delay
    // setting and arms the clearing timer on the registered clock; completes with that delay.
    QCoro::Task<std::chrono::seconds> copy(QString text, bool secret);

    // Clears the clipboard if it still holds the last copy; true when it did. A later copy
    // of someone else's is never touched.
    bool clearNow();

    // Whether the clipboard still holds the last copy made here.
    bool holdsCopy() const;
    // Whether a clearing is armed.
    bool clearingArmed() const { return m_timer != nullptr; }

signals:
    // The clipboard was cleared of the last copy (by the delay, a session's end or quitting).
    void cleared();

private:
    explicit SecretClipboard(QObject* parent);
    ~SecretClipboard() override;
    void forget();

    // A digest of the copied text and a mark of this copy alone: the value itself is not
    // kept here, and the same text copied elsewhere is not taken for ours.
    QByteArray m_digest;
    QByteArray m_mark;
    quint64 m_generation = 0;
    std::unique_ptr<platform::RepeatingTimer> m_timer;
};

// What a copy button or key does: copies text through the process's SecretClipboard and says
// over screen what was copied and when it goes ("Password copied · clears in 30 s"). The
// value itself is never shown or written to the log.
QCoro::Task<> copyWithNotice(QWidget* screen, QString text, QString what, bool secret);

} // namespace ui
