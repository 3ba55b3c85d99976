#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace ui {

// A label in the given type and colour; its text is what a screen reader reads.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

} // namespace ui
