#pragma once
// Checkable buttons whose accessible actions act like a click. Qt's own accessible button
// flips a checkable button without a click, so a screen reader's "Toggle" changed the box
// but not what the click does (a setting, a fetch, a switch of form). A button marked here
// answers "Press" and "Toggle" with click(), exactly as a mouse or Space would.

#include <QAccessible>

class QAbstractButton;

namespace ui {

// Call before the button is first seen by assistive technology (in its constructor).
void makeAccessibleTogglesClick(QAbstractButton* button,
                                QAccessible::Role role = QAccessible::Button);

} // namespace ui
