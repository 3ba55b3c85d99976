/*
 * Takes the place of the process-wide Qt message handler, copies the lines whose category matches,
 * and hands every line to the handler it replaced, which the destructor puts back.
 */
#pragma once
// Collects the log lines of one category while it exists, still passing them on.

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

class LogCapture
{
public:
    explicit LogCapture(const char* category) : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const { return m_lines; }
    int count(const QString& containing) const { return int(m_lines.filter(containing).size()); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        LogCapture* self = s_current;
        // Compares the characters, not the pointers, and skips messages without a category.
        if (self && context.category && std::strcmp(context.category, self->m_category) == 0) {
            self->m_lines.append(text);
        }
        if (self && self->m_previous) self->m_previous(type, context, text);
    }

    // Qt's handler is a plain function without an object argument, so it finds the capture here;
    // there is room for one at a time.
    inline static LogCapture* s_current = nullptr;
    // Only the pointer is kept, so the text must outlive the capture, as a string literal does.
    const char* m_category;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
