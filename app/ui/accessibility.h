#pragma once
// Controls that a screen reader can name and a keyboard can reach.
//
// Convention: a control's accessible name is its visible text; an icon-only control is
// named by its tooltip, which says what it does. A text field is named by its hint or its
// label (setAccessibleName or QLabel::setBuddy); a placeholder alone is only a description.

#include <QIcon>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QAbstractItemView;

namespace ui {

enum class ButtonKind {
    Primary,     // filled blue, white text
    Destructive, // filled red, white text
    Text,        // plain text button, dark text
    QuietText,   // plain text button, grey text: the quiet choice beside a loud one
    DangerText,  // bold red text button
    Outlined,    // bordered, dark text
    Glass,       // translucent white and bordered, sized by its own font (on frosted glass)
};

// A push button whose accessible name is its visible text (Qt derives it from the text,
// so it follows later setText calls). Takes Tab and click focus; Enter and Space press it.
QPushButton* textButton(const QString& text, ButtonKind kind, QWidget* parent = nullptr);

// An icon-only button named by tooltipAndName for both the tooltip and screen readers.
// Takes Tab and click focus; Enter and Space press it.
QToolButton* iconButton(const QIcon& icon, const QString& tooltipAndName,
                        QWidget* parent = nullptr);

// Styles an existing push button like textButton does.
void styleButton(QPushButton* button, ButtonKind kind);

// Every focusable or clickable control under root (root included) that has neither an
// accessible name nor a visible text, a buddy label or a tooltip. Qt's own inner parts of
// composite controls (a spin box's editor, a scroll area's viewport) are left out.
// Screen tests assert that this is empty.
QList<QWidget*> checkAccessibleNames(QWidget* root);

// The roles that the toolkit's widgets take for screen readers (stacked widgets as plain
// containers, the announcer as a notification). Installed by the first navigation stack.
void installAccessibleRoles();

// Has a screen reader say text once, now, without moving the focus: a message line, a snack
// bar, a reason. A notification in context's window that shows for the message and hides
// again. Nothing happens for an empty text or a
// context outside any window.
void announce(QWidget* context, const QString& text);

// A list that a screen reader reads by its items: whenever it has rows it has a current
// one (the first, unless one was chosen), and taking the focus speaks that item rather
// than only "list".
void keepCurrentItem(QAbstractItemView* view);

} // namespace ui
