#pragma once
// Colours, sizes and fonts that every screen shares, so that dialogs, snack bars and
// buttons look alike wherever they are built.

#include <QColor>
#include <QFont>
#include <QString>

namespace ui::theme {

// Brand and status colours.
inline constexpr QColor primary{0x1E, 0x63, 0xD6};
inline constexpr QColor primaryPressed{0x17, 0x4E, 0xAB};
inline constexpr QColor errorRed{0xD3, 0x2F, 0x2F};
inline constexpr QColor errorRedPressed{0xB0, 0x25, 0x25};
inline constexpr QColor successGreen{0x2E, 0x7D, 0x32};
inline constexpr QColor infoBlue{0x19, 0x76, 0xD2};

// Surfaces and text.
inline constexpr QColor surface{0xFF, 0xFF, 0xFF};
inline constexpr QColor textPrimary{0x1C, 0x20, 0x26};
inline constexpr QColor textSecondary{0x5F, 0x66, 0x70};
inline constexpr QColor outline{0xD0, 0xD5, 0xDD};
inline constexpr QColor hover{0xEE, 0xF2, 0xF8};
inline constexpr QColor snackBarText{0xFF, 0xFF, 0xFF};

// The dim layer behind a modal dialog: black at 45 %.
inline constexpr QColor barrier{0x00, 0x00, 0x00, 115};

// Geometry, in logical pixels.
inline constexpr int dialogRadius = 20;
inline constexpr int dialogPadding = 24;
inline constexpr int dialogMargin =
    24; // the least space left between a dialog and the stack's edge
inline constexpr int buttonRadius = 10;
inline constexpr int buttonHeight = 40;
inline constexpr int snackBarRadius = 8;
inline constexpr int snackBarMargin = 24;
inline constexpr int snackBarMaxWidth = 640;

// Type sizes, in pixels.
inline constexpr int bodySize = 15;
inline constexpr int titleSize = 20;
inline constexpr int blockingMessageSize = 25;

// The application's one typeface: the theme's family, with Inter standing in where that is
// not installed. useTypeface() makes it the application's font; start-up calls it, and so
// does the dashboard, whose theme it is. A font set on a root alone does not reach what is
// built before the root holds it, nor what lies outside it (dialogs hosted further out,
// snack bars over the window), and widgets under a style sheet do not take a parent's
// font later: only the application's font reaches them all.
inline constexpr auto typefaceFamily = "PublicaSans";
inline constexpr auto typefaceFallback = "Inter";
void useTypeface();

// The application's font family at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// A colour as text for style sheets: "rgba(r, g, b, a)".
QString css(const QColor& colour);

} // namespace ui::theme
