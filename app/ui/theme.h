#pragma once
// Colours, sizes and fonts that every screen shares, so that dialogs, snack bars and
// buttons look alike wherever they are built. This is the one place where a colour is
// written: painted widgets use these constants, and the stylesheet (assets/style.qss)
// names them as @tokens that styleSheet() replaces with these values.

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

class QWidget;

namespace ui::theme {

// Brand and status colours.
inline constexpr QColor primary{0x1E, 0x63, 0xD6};
inline constexpr QColor primaryPressed{0x17, 0x4E, 0xAB};
inline constexpr QColor primaryLight{0x3B, 0x9C, 0xF5}; // the light end of a blue gradient
inline constexpr QColor primaryDeep{0x0B, 0x2E, 0x6F};  // headings and digits on glass
inline constexpr QColor errorRed{0xD3, 0x2F, 0x2F};
inline constexpr QColor errorRedPressed{0xB0, 0x25, 0x25};
inline constexpr QColor successGreen{0x2E, 0x7D, 0x32};
inline constexpr QColor infoBlue{0x19, 0x76, 0xD2};
inline constexpr QColor warningAmber{0xB2, 0x6A, 0x00}; // unverified, or a change that is due
inline constexpr QColor enabledGreen{0x1B, 0x8A, 0x3A}; // the protection's "Enabled"
inline constexpr QColor alertDot{0xE5, 0x39, 0x35};     // the dot that says "look here"

// Surfaces and text.
inline constexpr QColor surface{0xFF, 0xFF, 0xFF};
inline constexpr QColor onPrimary{0xFF, 0xFF, 0xFF}; // text and icons on a blue or dark fill
inline constexpr QColor textPrimary{0x1C, 0x20, 0x26};
inline constexpr QColor textSecondary{0x5F, 0x66, 0x70};
inline constexpr QColor textMuted{0x60, 0x7D, 0x8B};     // unselected choices and quiet icons
inline constexpr QColor textFaint{0x80, 0x86, 0x8F};     // dates beside a title
inline constexpr QColor textUnset{0x8A, 0x90, 0x99};     // a value that is not set
inline constexpr QColor textSeparator{0xB0, 0xB7, 0xC0}; // the bar between parts of a line
inline constexpr QColor outline{0xD0, 0xD5, 0xDD};
inline constexpr QColor hover{0xEE, 0xF2, 0xF8};
inline constexpr QColor snackBarText{0xFF, 0xFF, 0xFF};

// Tinted fills.
inline constexpr QColor pageTint{0xF3, 0xF6, 0xFB}; // the sign-in page
inline constexpr QColor fieldFill{0xF6, 0xF8, 0xFB};
inline constexpr QColor bandFill{0xEE, 0xF2, 0xF8}; // the track behind segmented choices
inline constexpr QColor chipFill{0xF1, 0xF4, 0xF9};
inline constexpr QColor kindBadgeFill{0xE3, 0xEC, 0xFA};
inline constexpr QColor securedFill{0xE8, 0xF5, 0xE9};
inline constexpr QColor unverifiedFill{0xFF, 0xF3, 0xE0};
inline constexpr QColor urgentTint{0xFD, 0xE4, 0xE4}; // behind what is urgent
inline constexpr QColor infoTint{0xE2, 0xEC, 0xFB};   // behind what is not

// Cards and tiles drawn by hand.
inline constexpr QColor cardHover{0xFA, 0xFB, 0xFD};
inline constexpr QColor cardEdge{0xE3, 0xE7, 0xEE};
inline constexpr QColor softShadow{0x00, 0x00, 0x00, 14}; // under a card or a dialog
inline constexpr QColor tileGlass{0xFF, 0xFF, 0xFF, 214};
inline constexpr QColor tileEdge{0xC8, 0xD0, 0xDC, 190};
inline constexpr QColor tileShadow{0x1C, 0x20, 0x26, 30};
inline constexpr QColor scrollHandle{0x1C, 0x20, 0x26, 70};
inline constexpr QColor scrollHandleHover{0x1C, 0x20, 0x26, 120};

// Shadows under raised controls.
inline constexpr QColor floatingShadow{0x00, 0x00, 0x00, 70}; // a floating action button
inline constexpr QColor chipLift{0x1E, 0x63, 0xD6, 90};       // the selected filter chip
inline constexpr QColor segmentLift{0x1E, 0x63, 0xD6, 80};    // the selected segment

// Translucent layers.
inline constexpr QColor barrier{0x00, 0x00, 0x00, 115};  // behind a modal dialog: black at 45 %
inline constexpr QColor pageVeil{0xFF, 0xFF, 0xFF, 217}; // over a page's picture: 85 %
inline constexpr QColor lightPageVeil{0xFF, 0xFF, 0xFF, 179}; // the same at 70 %
inline constexpr QColor busyCoverDim{0x00, 0x00, 0x00, 90};
inline constexpr QColor busyCoverLight{0xFF, 0xFF, 0xFF, 180};
inline constexpr QColor onPrimaryHover{0xFF, 0xFF, 0xFF, 40}; // a flat button on a blue bar
inline constexpr QColor onPrimaryFocusFill{0xFF, 0xFF, 0xFF, 60};
inline constexpr QColor segmentHover{0xFF, 0xFF, 0xFF, 160};

// The dashboard: ink, glass and its own controls.
inline constexpr QColor dashboardText{0x00, 0x00, 0x00}; // its palette's text
inline constexpr QColor dashboardInk{0x0F, 0x17, 0x2A};
inline constexpr QColor dashboardMuted{0x5B, 0x67, 0x78};
inline constexpr QColor dashboardDivider{0x0F, 0x17, 0x2A, 28};
inline constexpr QColor codeDigitFill{0xD2, 0xE5, 0xFF};
inline constexpr QColor codeDigitBorder{0xB3, 0xD0, 0xFA};
inline constexpr QColor glassVeil{0xFF, 0xFF, 0xFF}; // each panel sets its own opacity
inline constexpr QColor glassEdge{0xFF, 0xFF, 0xFF, 200};
inline constexpr QColor glassButton{0xFF, 0xFF, 0xFF, 150};
inline constexpr QColor glassButtonHover{0xFF, 0xFF, 0xFF, 235};
inline constexpr QColor glassButtonBorder{0x0F, 0x17, 0x2A, 70};
inline constexpr QColor actionFocusRing{0xFF, 0xFF, 0xFF, 230};
inline constexpr QColor switchOn{0x2E, 0xB8, 0x4F};
inline constexpr QColor switchOff{0xB8, 0xBF, 0xC9};
inline constexpr QColor switchKnob{0xFF, 0xFF, 0xFF};

// Geometry, in logical pixels.
inline constexpr int dialogRadius = 20;
inline constexpr int dialogPadding = 24;
inline constexpr int dialogMargin =
    24;                                // the least space left between a dialog and the stack's edge
inline constexpr int sheetRadius = 24; // a dialog that is a whole sheet
inline constexpr int panelRadius = 20; // a card that holds a form
inline constexpr int cardRadius = 14;
inline constexpr int fieldRadius = 12;
inline constexpr int buttonRadius = 10;
inline constexpr int buttonHeight = 40;
inline constexpr int snackBarRadius = 8;
inline constexpr int snackBarMargin = 24;
inline constexpr int snackBarMaxWidth = 640;

// Type sizes, in pixels.
inline constexpr int bodySize = 15;
inline constexpr int titleSize = 20;
inline constexpr int blockingMessageSize = 25;

// The application's font family at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// The dashboard's family; when no such font is installed, Inter stands in for it.
inline constexpr auto dashboardFamily = "PublicaSans";
inline constexpr auto dashboardFallbackFamily = "Inter";
QFont dashboardFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The application's one typeface is the dashboard's family: useTypeface() makes it the
// application's font; start-up calls it, and so does the dashboard, whose theme it is. A
// font set on a root alone does not reach what is built before the root holds it, nor what
// lies outside it (dialogs hosted further out, snack bars over the window), and widgets
// under a style sheet do not take a parent's font later: only the application's font
// reaches them all.
void useTypeface();

// A colour as text for style sheets: "rgba(r, g, b, a)".
QString css(const QColor& colour);

// The application's stylesheet: assets/style.qss with every @token replaced by the value
// of the same name above. Read and filled in once per process.
const QString& styleSheet();

// Puts styleSheet() on root, whose descendants it styles; a root that has it already keeps
// it as it is. The outermost navigation stack does this for everything shown on it.
void applyStyleSheet(QWidget* root);

// Sets a dynamic property that the stylesheet selects on (e.g. "selected") and, when its
// value changed, has the widget's style read again; nothing else is rebuilt.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);

} // namespace ui::theme
