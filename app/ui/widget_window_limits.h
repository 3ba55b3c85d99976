#pragma once

#include "platform/window_limits.h"

#include <QPointer>
#include <QWidget>

namespace ui {

// Size limits applied to a top-level window; does nothing once the window is gone.
class WidgetWindowLimits : public platform::WindowLimits
{
public:
    explicit WidgetWindowLimits(QWidget* window);

    void setMinimumSize(QSize size) override;
    void setMaximumSize(QSize size) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace ui
