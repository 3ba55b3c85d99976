#pragma once
// Widgets that can show a secret (a revealed password or PIN) hand it out only through the
// secret clipboard: marked for clipboard managers and cleared after the delay. Where the
// window system pastes the primary selection with the middle button, selecting such a value
// must not offer it there either: that copy is neither marked nor ever cleared.

#include <QString>

#include <functional>

class QLineEdit;
class QToolButton;
class QWidget;

namespace ui {

// While `widget` has the keyboard, whatever it puts on the primary selection is taken off
// again at once, before any other program can ask for it. For labels and line edits that
// may show a secret; the widget keeps its own selection, so the value can still be copied.
// `holdsSecret` says whether it shows a secret now; without one, always.
void keepOffPrimarySelection(QWidget* widget, std::function<bool()> holdsSecret = {});

// A line edit that may hold a password or PIN: Copy and Cut (keys and context menu) go
// through the secret clipboard, with its notice naming `what` ("Password", "PIN"), and
// selecting the text offers nothing to the primary selection.
// `holdsSecret` says whether the edit holds a secret now (a record sheet's input is one only
// for a PIN); while it says no, the edit behaves as any other.
void guardSecretEdit(QLineEdit* edit, QString what, std::function<bool()> holdsSecret = {});

// Shows on the button that reveals a secret what pressing it does: while the secret is hidden
// an eye offers to show it, while shown a crossed-out eye offers to hide it; its tooltip and
// accessible name say the same ("Show PIN" / "Hide PIN").
void showRevealAction(QToolButton* button, bool hidden, const QString& show, const QString& hide);

} // namespace ui
