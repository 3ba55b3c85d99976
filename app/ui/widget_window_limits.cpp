/*
 * Forwards size limits to a window it does not own.
 */
#include "ui/widget_window_limits.h"

namespace ui {

WidgetWindowLimits::WidgetWindowLimits(QWidget* window) : m_window(window) {}

void WidgetWindowLimits::setMinimumSize(QSize size)
{
    // The QPointer turns null when the window is destroyed.
    if (m_window) m_window->setMinimumSize(size);
}

void WidgetWindowLimits::setMaximumSize(QSize size)
{
    if (m_window) m_window->setMaximumSize(size);
}

} // namespace ui
