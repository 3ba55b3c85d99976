/*
 * Keeps a shown secret from leaving a widget by an unmarked copy, in two ways. A process-wide
 * keeper listens for changes of the primary selection and clears it when a registered widget that
 * holds a secret is behind the change. An event filter on a guarded line edit takes over its copy
 * and cut keys and its context menu, and passes the selected text to copyWithNotice.
 * guardSecretEdit sets up both, while a label is registered with the keeper alone. Both ask the
 * caller's predicate at the time of the event, so a widget that starts or stops holding a secret
 * needs no new registration.
 */
#include "ui/secret_field.h"

#include "ui/icons.h"
#include "ui/secret_clipboard.h"
#include "ui/theme.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QToolButton>

#include <vector>

namespace ui {

namespace {

constexpr QChar breakMark{0x200B}; // what wrapped labels put between characters

// Other kinds of widget give an empty string, which leaves check() with keyboard focus alone to go
// by.
QString selectedTextOf(const QWidget* widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->selectedText();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->selectedText();
    return {};
}

// Watches the primary selection for the whole process. Qt announces a change of it from
// inside the call that made it, so taking it off there leaves no moment in which another
// program could have read it.
class SelectionKeeper final : public QObject
{
public:
    static SelectionKeeper& instance()
    {
        // The application object owns the keeper; the pointer turns null with it, so a later
        // application object gets a fresh keeper.
        static QPointer<SelectionKeeper> one;
        if (!one) one = new SelectionKeeper(QCoreApplication::instance());
        return *one;
    }

    void add(QWidget* widget, std::function<bool()> holdsSecret)
    {
        m_watched.push_back({widget, std::move(holdsSecret)});
    }

private:
    struct Watched
    {
        // Not owned: it turns null when the widget dies, which is how check() finds entries to
        // drop.
        QPointer<QWidget> widget;
        std::function<bool()> holdsSecret;
    };

    explicit SelectionKeeper(QObject* parent) : QObject(parent)
    {
        connect(QGuiApplication::clipboard(), &QClipboard::selectionChanged, this,
                &SelectionKeeper::check);
    }

    void check()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A selection made in another program is left alone.
        if (!clipboard->ownsSelection()) return;
        const QMimeData* offered = clipboard->mimeData(QClipboard::Selection);
        QString text = offered ? offered->text() : QString();
        text.remove(breakMark);
        // Must come before the loop: a predicate may hold its widget as a bare pointer, as
        // guardSecretEdit's does, and must not be asked once that widget is gone.
        std::erase_if(m_watched, [](const Watched& w) { return w.widget.isNull(); });
        for (const Watched& w : m_watched) {
            if (w.holdsSecret && !w.holdsSecret()) continue;
            QString selected = selectedTextOf(w.widget);
            selected.remove(breakMark);
            // Focus is enough by itself; comparing the text also catches a widget whose text was
            // selected without its taking the keyboard.
            if (w.widget->hasFocus() || (!selected.isEmpty() && selected == text)) {
                clipboard->clear(QClipboard::Selection);
                // Leave at once: clearing changes the selection too, so check() can be entered
                // again from inside clear() and prune the list this loop walks.
                return;
            }
        }
    }

    std::vector<Watched> m_watched;
};

class SecretEditGuard final : public QObject
{
public:
    // The edit is the parent, so the filter goes with it and a plain pointer to it is enough.
    SecretEditGuard(QLineEdit* edit, QString what, std::function<bool()> holdsSecret)
        : QObject(edit), m_edit(edit), m_what(std::move(what)),
          m_holdsSecret(std::move(holdsSecret))
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the events it acts on are looked at further: others (focus news among them)
        // still come while the edit's owner is being destroyed, when asking it is not safe.
        const QEvent::Type type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::ContextMenu) || watched != m_edit ||
            (m_holdsSecret && !m_holdsSecret()))
            return false;
        switch (type) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy)) {
                // The key is swallowed even when copy() declines; passed on, it would reach the
                // edit's own copy, which sets neither mark nor timer.
                copy();
                return true;
            }
            if (key->matches(QKeySequence::Cut)) {
                cut();
                return true;
            }
            return false;
        }
        case QEvent::ContextMenu:
            showMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        default:
            return false;
        }
    }

private:
    // A hidden value is not handed out at all, as the edit itself would not.
    bool copy()
    {
        if (m_edit->echoMode() != QLineEdit::Normal || !m_edit->hasSelectedText()) return false;
        // The task is not awaited: it runs at once up to the reading of the delay setting, and the
        // text is on the clipboard by then, so cut() can delete the selection straight afterwards.
        copyWithNotice(m_edit, m_edit->selectedText(), m_what, true);
        return true;
    }

    void cut()
    {
        // Deletes after a successful copy, so a hidden value stays in place. Success also implies
        // a selection, without which del() would remove the character after the cursor.
        if (!m_edit->isReadOnly() && copy()) m_edit->del();
    }

    // The edit's own menu, but with Cut and Copy of ours. Made here rather than taken from
    // the edit, whose entries cannot be told apart reliably.
    void showMenu(const QPoint& where)
    {
        // Looks texts up in Qt's own "QLineEdit" context to reuse its translations. The menu shows
        // what follows the tab as the shortcut, e.g. "Copy" and "Ctrl+C"; no shortcut is
        // registered by it.
        const auto entry = [](const char* text, QKeySequence::StandardKey key) {
            QString label = QCoreApplication::translate("QLineEdit", text);
            const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
            if (!keys.isEmpty()) label += QLatin1Char('\t') + keys;
            return label;
        };
        const bool writable = !m_edit->isReadOnly();
        const bool shown = m_edit->echoMode() == QLineEdit::Normal;
        const bool selected = m_edit->hasSelectedText();
        QMenu menu(m_edit);
        menu.addAction(entry("&Undo", QKeySequence::Undo), m_edit, &QLineEdit::undo)
            ->setEnabled(writable && m_edit->isUndoAvailable());
        menu.addAction(entry("&Redo", QKeySequence::Redo), m_edit, &QLineEdit::redo)
            ->setEnabled(writable && m_edit->isRedoAvailable());
        menu.addSeparator();
        menu.addAction(entry("Cu&t", QKeySequence::Cut), this, [this] { cut(); })
            ->setEnabled(writable && shown && selected);
        menu.addAction(entry("&Copy", QKeySequence::Copy), this, [this] { copy(); })
            ->setEnabled(shown && selected);
        menu.addAction(entry("&Paste", QKeySequence::Paste), m_edit, &QLineEdit::paste)
            ->setEnabled(writable && !QGuiApplication::clipboard()->text().isEmpty());
        // Needs no visible text, unlike Cut: deleting from a hidden edit hands nothing out.
        menu.addAction(QCoreApplication::translate("QLineEdit", "Delete"), m_edit, &QLineEdit::del)
            ->setEnabled(writable && selected);
        menu.addSeparator();
        menu.addAction(entry("Select All", QKeySequence::SelectAll), m_edit, &QLineEdit::selectAll)
            ->setEnabled(!m_edit->text().isEmpty());
        // The enabled states date from before the menu opened; copy() and cut() test their
        // conditions again when chosen.
        menu.exec(where);
    }

    QLineEdit* m_edit;
    QString m_what;
    std::function<bool()> m_holdsSecret;
};

} // namespace

void keepOffPrimarySelection(QWidget* widget, std::function<bool()> holdsSecret)
{
    SelectionKeeper::instance().add(widget, std::move(holdsSecret));
}

void guardSecretEdit(QLineEdit* edit, QString what, std::function<bool()> holdsSecret)
{
    // The predicate is copied here because the guard below takes the original by move. A hidden
    // edit is passed over, and revealing it brings it under the keeper with no further call.
    keepOffPrimarySelection(edit, [edit, holdsSecret] {
        return edit->echoMode() == QLineEdit::Normal && (!holdsSecret || holdsSecret());
    });
    new SecretEditGuard(edit, std::move(what), std::move(holdsSecret));
}

void showRevealAction(QToolButton* button, bool hidden, const QString& show, const QString& hide)
{
    button->setIcon(icons::icon(hidden ? QStringLiteral("eye") : QStringLiteral("eye_off"),
                                theme::textSecondary));
    const QString action = hidden ? show : hide;
    // The button carries an icon, so the action's wording goes to both tooltip and screen reader.
    // Nothing is remembered here: call this again at each change of hidden.
    button->setToolTip(action);
    button->setAccessibleName(action);
}

} // namespace ui
