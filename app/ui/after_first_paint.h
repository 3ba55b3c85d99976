#pragma once

#include <QWidget>

#include <chrono>
#include <functional>

namespace ui {

// Runs `work` on the event loop once something in `widget`'s window has been painted, or
// once `latest` has passed without a paint (a window the desktop never exposes). Work whose
// result a frame does not show, such as a request whose answer comes later, then does not
// delay that frame. Nothing runs when `widget` is gone by then.
void afterFirstPaint(QWidget* widget, std::function<void()> work,
                     std::chrono::milliseconds latest = std::chrono::milliseconds(500));

} // namespace ui
