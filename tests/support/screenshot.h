#pragma once
// Pictures of the screens for a person to look at, taken the one way every screenshot
// program takes them: after a pause for what still moves or loads, the size of the smallest
// window that the application allows.

#include "platform/window_limits.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QTest>

namespace testsupport {

// The application's own lower window limit, so that the pictures follow it when it moves.
inline constexpr QSize screenshotSize = platform::minimumWindowSize;

// Saves the screen's top-left corner, where the program's window stands, at screenshotSize:
// the screen rather than the window, so that popups (a list opened, a tooltip) are in the
// picture too. False when the picture could not be written.
inline bool saveScreenshot(const QString& file, int settleMs = 400)
{
    QTest::qWait(settleMs);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, 0, 0, screenshotSize.width(), screenshotSize.height())
        .save(file);
}

// Where a program's pictures go: each is <folder>/<prefix><name>.png.
struct ScreenshotFolder
{
    QString folder;
    QString prefix;

    bool save(const QString& name) const
    {
        return saveScreenshot(folder + u'/' + prefix + name + QStringLiteral(".png"));
    }
};

} // namespace testsupport
