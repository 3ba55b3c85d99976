#pragma once
// The parts of the pages that are laid out as cards on a tinted page under a blue bar (the
// settings page, import, export), so that they look and read the same everywhere.

#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace ui {

// The bar at the top with a back arrow ("Back", object name "backButton"), which closes
// `page`'s route, and the page's title ("screenTitle").
QWidget* pageTopBar(QWidget* page, const QString& title, const QString& objectName);
// A white card with a rounded edge.
QFrame* pageCard(const QString& objectName, QWidget* parent);
// The column a card's content stands in, with the cards' margins.
QVBoxLayout* cardColumn(QFrame* card, int spacing = 10);
// A card's heading; `sizeDelta` makes it smaller (negative) or larger than the usual.
QLabel* cardHeading(const QString& text, QWidget* parent, int sizeDelta = 0);
// A line that explains, in the secondary colour, wrapped.
QLabel* cardExplanation(const QString& text, QWidget* parent);
// The red line under a field that says what is wrong with it; hidden until it has a text.
QLabel* fieldErrorLine(const QString& objectName, QWidget* parent);
// A text field in the pages' style, named for screen readers.
QLineEdit* pageField(const QString& objectName, const QString& accessibleName, QWidget* parent);

} // namespace ui
