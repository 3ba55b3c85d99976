#pragma once
// What the tour and the listened journey share: the records they show, and the pause at each
// step until the program driving them from outside (the walker, the listener) says "go on"
// with a line on standard input. The event loop runs while they wait, so that questions
// over the accessibility bus are answered at once.

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <unistd.h>

namespace stepped {

inline QByteArray recordList(const QList<QByteArray>& records)
{
    return R"({"success":"1","data":[)" + records.join(',') + "]}";
}
inline const QByteArray listPath = "/api/vault/list/";
inline const QByteArray emailRecord =
    R"({"id":1,"category":"email","title":"ann@mail.io","entity_id":"e1","created_at":"2024-01-01T10:00:00Z"})";
inline const QByteArray phoneRecord =
    R"({"id":2,"category":"phone","title":"9876543210","phone_pincode":"+91"})";
inline const QByteArray siteRecord = R"({"id":3,"category":"website","title":"myshop.net"})";
inline const QByteArray pinRecord = R"({"id":4,"category":"pc_pin","title":"4455"})";

// The lines that arrive on standard input, read as they come.
class InputLines
{
public:
    InputLines() : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                m_closed = true;
                m_input.setEnabled(false);
                return;
            }
            m_pending.append(buffer, n);
        });
    }

    // Takes the next line, waiting for it up to `timeout`; false when none came in time or
    // the input closed first.
    bool next(std::chrono::milliseconds timeout)
    {
        // A plain event loop, not a polling wait.
        QEventLoop waiting;
        QTimer::singleShot(timeout, &waiting, &QEventLoop::quit);
        // Connected after the reader, so it sees what the reader has just appended.
        const auto line = QObject::connect(&m_input, &QSocketNotifier::activated, &waiting, [&] {
            if (m_pending.contains('\n') || m_closed) waiting.quit();
        });
        if (!m_pending.contains('\n') && !m_closed) waiting.exec();
        QObject::disconnect(line);
        if (!m_pending.contains('\n')) return false;
        m_pending.remove(0, m_pending.indexOf('\n') + 1);
        return true;
    }

private:
    QSocketNotifier m_input;
    QByteArray m_pending;
    bool m_closed = false;
};

} // namespace stepped
