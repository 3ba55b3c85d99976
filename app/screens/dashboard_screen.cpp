/*
 * Builds the dashboard page and the root widget that hosts it in a navigation stack of its own.
 * The page's constructor creates the widgets and fills them from the members; the first show then
 * starts the settings read, the profile fetch and a one-second countdown, none of which waits for
 * another. Results and user actions change a member first, and a matching show method then copies
 * it to the labels and the switch. Coroutines that touch the page after a wait check that it is
 * still open. Logging out asks first, ends the session, clears the account key and then replaces
 * the routes of the stack above this root.
 */
#include "screens/dashboard_screen.h"

#include "base/diagnostics.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "screens/screen_factory.h"
#include "screens/session.h"
#include "screens/widgets/dashboard_action_button.h"
#include "screens/widgets/dashboard_glass.h"
#include "screens/widgets/dashboard_switch.h"
#include "ui/accessibility.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/internet_con.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <deque>

namespace {

using namespace ui::theme;

// Pixel sizes of the content row, left to right: 170 panel, 80 gap, 380 logo, 80 gap, 420 card and
// 60 free make a row 1190 wide, which starts at x = 50 and so ends at 1240.
constexpr int rowLeft = 50;
constexpr int panelTopGap = 215;
constexpr int columnGap = 80;
constexpr int panelWidth = 170;
constexpr int tileWidth = 145;
constexpr int logoWidth = 380;
constexpr int cardWidth = 420;
constexpr int cardRightSpace = 60;
constexpr int cardMargin = 28;
constexpr int cardInnerWidth = cardWidth - 2 * cardMargin;
// Both footer distances run from the window's bottom edge to the bottom edge of a label. The
// tagline ends 16 pixels above the support line's end, so a support line taller than that would
// reach into it.
constexpr int taglineBottom = 40;
constexpr int supportBottom = 24;
constexpr int infoIcon = 18;
constexpr int settingsButtonSize = 44;
constexpr int settingsButtonMargin = 20;
constexpr int infoLabelWidth = 130;
constexpr int infoGap = 50;
// What is left of the card's inner width for a value: 364 - 18 - 10 - 130 - 50 = 156. The bare 10
// is the spacing after the icon in _buildInfoRow; change both together.
constexpr int infoValueWidth = cardInnerWidth - infoIcon - 10 - infoLabelWidth - infoGap;

// Shown until the first call of _generateNewOtp replaces them.
const QStringList initialDigits{QStringLiteral("7"), QStringLiteral("3"), QStringLiteral("6"),
                                QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("2")};

QLabel* themedLabel(const QString& text, int px, QFont::Weight weight, const QColor& colour,
                    QWidget* parent)
{
    auto* label = ui::makeLabel(text, DashboardApp::themeFont(px, weight), colour, parent);
    // With Qt's default, a text that looks like markup would be rendered as rich text. Profile
    // values reach these labels, so they must be shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* iconLabel(const QString& name, const QColor& colour, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(icons::pixmap(name, colour, size));
    label->setFixedSize(size, size);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A frame without a style draws nothing; the filled background in the Window colour is the
    // line itself.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, dashboardDivider);
    line->setPalette(palette);
    return line;
}

// Sets a label's text only when it differs: an unchanged text costs no repaint.
void showText(QLabel* label, const QString& text)
{
    if (label && label->text() != text) label->setText(text);
}

// The label's text and the measurement of its width both come from here, so the reserved box fits
// what is shown. For 9 the untranslated text ends in "in 9s " with a trailing space.
QString countdownText(int seconds)
{
    return Dashboardscreen::tr("Code refreshes automatically in ") + QString::number(seconds) +
           QStringLiteral("s ");
}

int drawDigit()
{
    // Tests and the host register a random source; a bare embedding falls back to Qt's.
    if (auto* random = platform::services().find<platform::RandomSource>())
        return random->bounded(10);
    // The bound is exclusive: results run from 0 to 9, so each is a single character and fits one
    // digit label.
    return QRandomGenerator::global()->bounded(10);
}

// Writes reach the store one after another, in the order of the flips, even when the store
// is slow; the queue lives on if the dashboard closes first, so no flip is lost.
QCoro::Task<> drainWrites(std::shared_ptr<std::deque<bool>> queue, std::shared_ptr<bool> running)
{
    *running = true;
    // A flip made while a write is waiting is appended to the same queue, and this loop picks it
    // up on its next round. The flag falls only once the queue is empty, so the next flip then
    // starts a new drain.
    while (!queue->empty()) {
        const bool value = queue->front();
        // The entry leaves the queue before the wait, so the queue holds only flips whose write
        // has not begun.
        queue->pop_front();
        co_await platform::preferences().write(settings::protectionEnabled, value);
    }
    *running = false;
}

} // namespace

// The queue of unsaved flips and the flag that a drain is at work. Both are held by shared
// pointers because drainWrites takes its own copies, which keep them alive after the screen and
// this struct are gone.
struct Dashboardscreen::ProtectionWrites
{
    std::shared_ptr<std::deque<bool>> queue = std::make_shared<std::deque<bool>>();
    std::shared_ptr<bool> running = std::make_shared<bool>(false);
};

// ---- DashboardApp ------------------------------------------------------------------

DashboardApp::DashboardApp(QWidget* parent) : QWidget(parent)
{
    // The theme's typeface is the application's: what the dashboard opens (its dialogs,
    // snack bars and the screens pushed here) is built in it too.
    ui::theme::useTypeface();

    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The theme's body size reaches this root's widgets: what is pushed here inherits it.
    setFont(themeFont(ui::theme::bodySize));
    // Without this the widget would not paint the Window colour set below. Child widgets inherit
    // the palette unless they set roles of their own.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, backgroundColour);
    pal.setColor(QPalette::Base, backgroundColour);
    pal.setColor(QPalette::WindowText, primaryColour);
    pal.setColor(QPalette::Text, primaryColour);
    pal.setColor(QPalette::ButtonText, primaryColour);
    pal.setColor(QPalette::Highlight, primaryColour);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _navigator = new ui::NavigationStack(this);
    layout->addWidget(_navigator);
    // The dashboard goes in first as the bottom page. A pending import, if there is one, is pushed
    // after it, so closing the import leads back to the dashboard.
    _navigator->push(new Dashboardscreen());
    if (const std::optional<QString> file = screens::takeImportAfterSignIn())
        _navigator->push(screens::makeImportScreen(*file));
}

QFont DashboardApp::themeFont(int pixelSize, QFont::Weight weight)
{
    return ui::theme::dashboardFont(pixelSize, weight);
}

// ---- Dashboardscreen ---------------------------------------------------------------

Dashboardscreen::Dashboardscreen(QWidget* parent)
    : QWidget(parent), _codeDigits(initialDigits), _writes(std::make_shared<ProtectionWrites>())
{
    ui::setScreenTitle(this, tr("Dashboard"));
    _backdrop = new DashboardBackdrop(QStringLiteral(":/assets/images/sky_bg.jpeg"),
                                      DashboardApp::canvasColour, this);
    _backdrop->setObjectName(QStringLiteral("skyBackdrop"));
    // The backdrop has no layout of its own, so Qt sends it a LayoutRequest when the row's size
    // hint changes. eventFilter catches that and places the row by hand.
    _backdrop->installEventFilter(this);

    // The gear at the top right leads to the settings; made first, it comes first in the tab
    // order, as it is the first thing at the top of the page.
    _settingsButton = ui::iconButton(icons::icon(QStringLiteral("settings"), dashboardInk, 24),
                                     tr("Settings"), _backdrop);
    _settingsButton->setObjectName(QStringLiteral("settingsButton"));
    _settingsButton->setIconSize(QSize(24, 24));
    _settingsButton->setFixedSize(settingsButtonSize, settingsButtonSize);
    connect(_settingsButton, &QToolButton::clicked, this, [this] {
        if (auto* stack = ui::stackOf(this)) stack->push(screens::makeSettingsScreen());
    });

    _row = new QWidget(_backdrop);
    _row->setObjectName(QStringLiteral("dashboardRow"));
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, cardRightSpace, 0);
    row->setSpacing(0);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(panelTopGap);
    // The panel keeps its natural height below the top gap; the stretch after it takes up the rest
    // of the column.
    column->addWidget(_buildFeaturePanel(_row));
    column->addStretch(1);
    row->addLayout(column);
    row->addSpacing(columnGap);

    auto* logo = new QLabel(_row);
    logo->setObjectName(QStringLiteral("productLogo"));
    QPixmap picture(QStringLiteral(":/assets/images/lumbra-logo.png"));
    if (!picture.isNull()) {
        const qreal ratio = 2.0; // sharp on high-density screens, exact on ordinary ones
        // Scaled to 760 real pixels and marked with a ratio of 2, the picture takes up 380 logical
        // pixels, just the width of its label.
        picture = picture.scaledToWidth(int(logoWidth * ratio), Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
        logo->setPixmap(picture);
    }
    // Set outside the check, so the card keeps its place even when the picture cannot be loaded.
    logo->setFixedWidth(logoWidth);
    logo->setAlignment(Qt::AlignCenter);
    row->addWidget(logo, 0, Qt::AlignVCenter);
    row->addSpacing(columnGap);
    row->addWidget(_buildRightGlassCard(_row), 0, Qt::AlignTop);

    _tagline = themedLabel(tr("YOUR DIGITAL KNOWLEDGE, SAFELY LOCKED"), 12, QFont::Bold,
                           dashboardInk, _backdrop);
    _tagline->setObjectName(QStringLiteral("tagline"));
    QFont spaced = _tagline->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    _tagline->setFont(spaced);
    _tagline->setAlignment(Qt::AlignCenter);

    _supportLine =
        themedLabel(tr("Toll Free 24/7 Customer support - ") + QString::fromLatin1(supportNumber),
                    11, QFont::Medium, dashboardInk, _backdrop);
    _supportLine->setObjectName(QStringLiteral("supportLine"));
    _supportLine->setAlignment(Qt::AlignCenter);

    // These three write to the digit labels, the switch and the value labels, so they must come
    // after _buildRightGlassCard has created them.
    _showCode();
    _showProtection();
    _showProfile();
}

Dashboardscreen::~Dashboardscreen() = default;

// Builds the left panel from a heading and one tile per word. The tiles are narrower than the
// panel, 145 against 170, and are centred in it.
QWidget* Dashboardscreen::_buildFeaturePanel(QWidget* parent)
{
    auto* panel = new DashboardFrostedPanel(18, 120, parent);
    panel->setObjectName(QStringLiteral("featurePanel"));
    panel->setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(8);
    auto* heading = themedLabel(tr("All Features"), 16, QFont::Bold, primaryDeep, panel);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(4);
    for (const QString& label :
         {tr("STORE"), tr("ORGANIZE"), tr("ACCESS"), tr("ANYTIME"), tr("ANYWHERE")})
        column->addWidget(_buildMenuItem(label, panel), 0, Qt::AlignHCenter);
    return panel;
}

QWidget* Dashboardscreen::_buildMenuItem(const QString& label, QWidget* parent)
{
    // A label only: it takes no focus and answers no click.
    auto* tile = new DashboardFrostedPanel(10, 110, parent);
    tile->setObjectName(QStringLiteral("featureItem"));
    tile->setFixedSize(tileWidth, 38);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 0, 10, 0);
    row->setSpacing(10);
    row->addWidget(iconLabel(QStringLiteral("check_circle"), primary, 18, tile));
    auto* text = themedLabel(label, 12, QFont::Bold, dashboardInk, tile);
    QFont spaced = text->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    text->setFont(spaced);
    row->addWidget(text, 1);
    return tile;
}

// Builds one line of icon, caption and value. The value label is not returned; the caller finds it
// again through valueName, which therefore has to be unique within the card.
QWidget* Dashboardscreen::_buildInfoRow(const QString& icon, const QString& label,
                                        const QString& value, const QString& valueName,
                                        QWidget* parent)
{
    auto* rowWidget = new QWidget(parent);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(iconLabel(icon, primary, infoIcon, rowWidget));
    row->addSpacing(10);
    auto* name = themedLabel(label, 14, QFont::Medium, dashboardMuted, rowWidget);
    name->setFixedWidth(infoLabelWidth);
    row->addWidget(name);
    row->addSpacing(infoGap);
    // A fixed box: a new value never moves anything else.
    auto* shown = themedLabel(value, 15, QFont::Bold, dashboardInk, rowWidget);
    shown->setObjectName(valueName);
    // The fixed width also takes effect before the first layout, so _showProfile can shorten a
    // text to label->width() while the constructor is still running.
    shown->setFixedSize(infoValueWidth, QFontMetrics(shown->font()).height() + 4);
    shown->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(shown);
    row->addStretch(1);
    return rowWidget;
}

// Builds the account card from top to bottom and fills the members the show methods write to: the
// two value labels, the switch with its state text, the digit labels and the countdown.
QWidget* Dashboardscreen::_buildRightGlassCard(QWidget* parent)
{
    auto* card = new DashboardFrostedPanel(24, 175, parent);
    card->setObjectName(QStringLiteral("accountCard"));
    card->setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
    column->setSpacing(12);

    // Header: greeting on the left, logout on the right.
    auto* header = new QHBoxLayout();
    auto* greeting = new QVBoxLayout();
    greeting->setSpacing(2);
    greeting->addWidget(themedLabel(tr("Welcome Back"), 26, QFont::Bold, dashboardInk, card));
    greeting->addWidget(themedLabel(tr("Your Digital Workspace, Safely Locked"), 12, QFont::Normal,
                                    dashboardMuted, card));
    header->addLayout(greeting, 1);
    auto* logout = ui::textButton(tr("Logout"), ui::ButtonKind::Glass, card);
    logout->setObjectName(QStringLiteral("logoutButton"));
    logout->setIcon(icons::icon(QStringLiteral("logout"), dashboardInk, 16));
    logout->setIconSize(QSize(14, 14));
    logout->setFont(DashboardApp::themeFont(13, QFont::DemiBold));
    connect(logout, &QPushButton::clicked, this, [this] { _logout(); });
    header->addWidget(logout, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(4);

    // The account block.
    column->addWidget(_buildInfoRow(QStringLiteral("person"), tr("Name"),
                                    QString::fromLatin1(ProfileView::nameFallback),
                                    QStringLiteral("nameValue"), card));
    column->addWidget(divider(card));
    column->addWidget(_buildInfoRow(QStringLiteral("calendar"), tr("Expiration Date"),
                                    QString::fromLatin1(ProfileView::expiryFallback),
                                    QStringLiteral("expiryValue"), card));
    // Both rows must exist by now, and the names must match those passed above; _showProfile uses
    // the two pointers without a null check.
    _nameValue = card->findChild<QLabel*>(QStringLiteral("nameValue"));
    _expiryValue = card->findChild<QLabel*>(QStringLiteral("expiryValue"));
    column->addWidget(divider(card));

    auto* protection = new QHBoxLayout();
    protection->setSpacing(10);
    protection->addWidget(iconLabel(QStringLiteral("shield_check"), primary, infoIcon, card));
    protection->addWidget(themedLabel(tr("2FA - Enabled"), 14, QFont::Medium, dashboardInk, card));
    protection->addStretch(1);
    _switch = new DashboardSwitch(0.6, card);
    _switch->setObjectName(QStringLiteral("protectionSwitch"));
    _switch->setAccessibleName(tr("2FA protection"));
    _switch->setToolTip(tr("2FA protection"));
    // On toggled, not clicked: a screen reader's "Toggle" flips the switch without a click,
    // and must change the setting all the same. Showing the stored value sets the switch to
    // what is already known, which changes nothing here.
    connect(_switch, &QAbstractButton::toggled, this, [this](bool on) {
        // _showProtection moves the switch from code, which fires this signal too. By then the
        // member already holds the new value, so the handler stops here and a value just loaded is
        // not written back.
        if (on == _protectionEnabled) return;
        // Tells a settings read still under way that its answer is out of date; see
        // _loadProtectionStatus.
        _flippedBeforeLoad = true;
        // Must come before _showProtection, which sets the switch to match this member and would
        // otherwise turn it straight back.
        _protectionEnabled = on;
        _showProtection();
        _saveProtectionStatus(on);
    });
    protection->addWidget(_switch);
    _protectionState = themedLabel(QString(), 13, QFont::DemiBold, enabledGreen, card);
    _protectionState->setObjectName(QStringLiteral("protectionState"));
    const QFontMetrics stateMetrics(_protectionState->font());
    // Wide enough for the longer of the two words in the current language, so a flip does not
    // shift the switch beside it.
    _protectionState->setFixedSize(std::max(stateMetrics.horizontalAdvance(tr("Enabled")),
                                            stateMetrics.horizontalAdvance(tr("Disabled"))) +
                                       4,
                                   stateMetrics.height() + 2);
    protection->addWidget(_protectionState);
    column->addLayout(protection);
    column->addWidget(divider(card));
    column->addSpacing(2);

    auto* digits = new QHBoxLayout();
    digits->setContentsMargins(0, 0, 0, 0);
    digits->setSpacing(0);
    for (int i = 0; i < codeLength; ++i) {
        // Stretches go only between digits, so the first and last sit flush with the card's inner
        // edges and the free width is shared evenly among the gaps.
        if (i > 0) digits->addStretch(1);
        auto* digit = themedLabel(QString(), 26, QFont::Bold, primaryDeep, card);
        digit->setObjectName(QStringLiteral("codeDigit%1").arg(i));
        digit->setFixedSize(48, 50);
        digit->setAlignment(Qt::AlignCenter);
        digit->setProperty("codeDigit", true);
        digits->addWidget(digit);
        // The position in this list is the position in _codeDigits; _showCode pairs the two by
        // index.
        _digitLabels.append(digit);
    }
    column->addLayout(digits);

    auto* countdownRow = new QHBoxLayout();
    countdownRow->setSpacing(2);
    countdownRow->addStretch(1);
    _countdown = themedLabel(QString(), 13, QFont::Normal, dashboardMuted, card);
    _countdown->setObjectName(QStringLiteral("countdownText"));
    // Sized for every count it can show, so a tick never changes the layout.
    const QFontMetrics countMetrics(_countdown->font());
    // Every count is measured because digits may differ in width, so the highest number need not
    // give the widest text. Zero is left out, as _tick draws a new code instead of counting down
    // to it.
    int widest = 0;
    for (int n = 1; n <= codeSeconds; ++n)
        widest = std::max(widest, countMetrics.horizontalAdvance(countdownText(n)));
    _countdown->setFixedSize(widest + 2, countMetrics.height() + 2);
    _countdown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countdownRow->addWidget(_countdown);
    auto* refresh = ui::iconButton(icons::icon(QStringLiteral("refresh"), primary, 18),
                                   tr("Refresh code"), card);
    refresh->setObjectName(QStringLiteral("refreshCode"));
    refresh->setIconSize(QSize(16, 16));
    refresh->setFixedSize(26, 26);
    // Draws a new code and puts the count back to its full length. The running timer is not
    // restarted, so the first second after a click can be shorter than the others.
    connect(refresh, &QToolButton::clicked, this, [this] { _generateNewOtp(); });
    countdownRow->addWidget(refresh);
    countdownRow->addStretch(1);
    column->addLayout(countdownRow);
    column->addSpacing(6);

    // The ways on: both are pushed onto this root's own stack.
    auto* records = new DashboardActionButton(tr("View 2FA Records"), QStringLiteral("shield"),
                                              primary, primaryLight, false, card);
    records->setObjectName(QStringLiteral("viewRecordsButton"));
    // The dashboard opens on the main way on, never on "Logout" at the top.
    ui::setInitialFocus(records);
    connect(records, &QAbstractButton::clicked, this, [this] {
        if (auto* stack = ui::stackOf(this)) stack->push(screens::makeRecordListScreen());
    });
    column->addWidget(records);
    auto* reminders = new DashboardActionButton(tr("View Reminders"), QStringLiteral("bell"),
                                                primary, primary, true, card);
    reminders->setObjectName(QStringLiteral("viewRemindersButton"));
    connect(reminders, &QAbstractButton::clicked, this, [this] {
        if (auto* stack = ui::stackOf(this)) stack->push(screens::makeRemindersScreen());
    });
    column->addWidget(reminders);
    return card;
}

// ---- Placement ---------------------------------------------------------------------

void Dashboardscreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The backdrop fills the page, so the page's width and height used in _placeContent are valid
    // coordinates for the backdrop's children.
    _backdrop->setGeometry(rect());
    _placeContent();
}

bool Dashboardscreen::eventFilter(QObject* watched, QEvent* event)
{
    // The row's wanted size changed (e.g. fonts): place it again.
    if (watched == _backdrop && event->type() == QEvent::LayoutRequest) _placeContent();
    // The event is only observed; the backdrop still receives it.
    return QWidget::eventFilter(watched, event);
}

// Places the backdrop's children by hand: footer lines from the bottom up, the gear at the top
// right and the row in between. Runs on each resize and on each layout request that reaches the
// backdrop.
void Dashboardscreen::_placeContent()
{
    const int h = height();
    const int taglineHeight = _tagline->sizeHint().height();
    const int supportHeight = _supportLine->sizeHint().height();
    _tagline->setGeometry(0, h - taglineBottom - taglineHeight, width(), taglineHeight);
    _supportLine->setGeometry(0, h - supportBottom - supportHeight, width(), supportHeight);
    _settingsButton->move(width() - settingsButtonMargin - settingsButtonSize,
                          settingsButtonMargin);
    // The gear was created before the row, and later siblings are stacked above earlier ones.
    // Without this the row would cover it in a window narrow enough for the two to overlap.
    _settingsButton->raise();

    // The row sits in the middle, but never reaches down into the footer.
    const QSize wanted = _row->sizeHint();
    const int footerTop = h - taglineBottom - taglineHeight;
    int top = (h - wanted.height()) / 2;
    // Centred, then pushed up to stay 12 pixels clear of the tagline, but never above the window's
    // top. With h = 900 and a tagline 16 high, footerTop is 844: a row 700 high stays at 100, one
    // 820 high moves from 40 to 12, and one 900 high starts at 0 and runs into the footer.
    top = std::max(0, std::min(top, footerTop - 12 - wanted.height()));
    _row->setGeometry(rowLeft, top, wanted.width(), wanted.height());
}

// ---- Opening -------------------------------------------------------------------------

void Dashboardscreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown again when a page above it closes: that starts nothing new.
    if (!std::exchange(_opened, true)) _open();
}

void Dashboardscreen::_open()
{
    // None of these waits for another.
    Internet::create()->checkinternetCon(this);
    // This and the next call run up to their first wait and then return here; the rest of each
    // continues later from the event loop.
    _loadProtectionStatus();
    _receiveProfile();
    _startOtpCounter();

    // The countdown stops as soon as this screen leaves its stacks, not only when the
    // widget is finally deleted.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* stack = qobject_cast<ui::NavigationStack*>(w))
            connect(stack, &ui::NavigationStack::routeRemoved, this,
                    [this] { _cancelCountdownIfRemoved(); });
}

// Runs for a route removed from any navigation stack above this page. The page can go with its own
// route or with that of the whole dashboard root, hence the connection to each stack. The removed
// route may also be another page, so the timer stops only if this one is no longer open.
void Dashboardscreen::_cancelCountdownIfRemoved()
{
    if (_otpTimer && !ui::NavigationStack::isOpen(this)) _otpTimer.reset();
}

// ---- Profile -------------------------------------------------------------------------

QCoro::Task<> Dashboardscreen::_receiveProfile()
{
    QPointer<Dashboardscreen> self(this);
    ProfileResult result = co_await fetchProfileData();
    if (!ui::stillOpen(self)) co_return;
    // Kept in a member so that _showProfile reads the same source here as in the constructor.
    _profileFuture = std::move(result);
    _showProfile();
}

// Turns the stored profile result into display texts. A text wider than its label is cut with an
// ellipsis, while the tooltip and the accessible name carry it whole.
void Dashboardscreen::_showProfile()
{
    const ProfileView view = readProfile(_profileFuture);
    auto show = [](QLabel* label, const QString& text) {
        const QString fitted =
            QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width());
        showText(label, fitted);
        // The whole value stays readable when it had to be shortened.
        label->setToolTip(fitted == text ? QString() : text);
        // Set to the full text, since a screen reader would otherwise read the shortened one.
        label->setAccessibleName(text);
    };
    show(_nameValue, view.name);
    show(_expiryValue, view.expiry);
}

// ---- Protection ----------------------------------------------------------------------

QCoro::Task<> Dashboardscreen::_loadProtectionStatus()
{
    QPointer<Dashboardscreen> self(this);
    const platform::Read<bool> stored =
        co_await platform::preferences().read(settings::protectionEnabled);
    // The screen may have been closed or deleted during the wait, so no member may be touched
    // before this check.
    if (!ui::stillOpen(self)) co_return;
    // A flip made while the read was under way is newer than what the read found.
    if (_flippedBeforeLoad) co_return;
    if (stored.failed()) co_return; // keep showing on, as before the read
    // The member is set before the switch moves; in the other order the toggled handler would take
    // the loaded value for a user's flip and save it.
    _protectionEnabled = settings::protectionEnabled.valueOr(stored.value);
    _showProtection();
}

// Queues the value and starts a drain only if none is running; two at once could finish their
// writes out of order. Flip off, on, off during a slow store: the first write is waiting, the
// other two queue up, and the same drain stores them in turn, ending with off.
void Dashboardscreen::_saveProtectionStatus(bool value)
{
    _writes->queue->push_back(value);
    // The drain runs at once up to its first wait, so the flag is already set when a second flip
    // arrives. Dropping the returned task does not stop it.
    if (!*_writes->running) drainWrites(_writes->queue, _writes->running);
}

void Dashboardscreen::_showProtection()
{
    if (_switch->isChecked() != _protectionEnabled) _switch->setChecked(_protectionEnabled);
    QPalette palette = _protectionState->palette();
    palette.setColor(QPalette::WindowText, _protectionEnabled ? enabledGreen : dashboardMuted);
    _protectionState->setPalette(palette);
    showText(_protectionState, _protectionEnabled ? tr("Enabled") : tr("Disabled"));
    // Read back from the label, so it has to follow the text change above.
    _switch->setAccessibleDescription(_protectionState->text());
}

// ---- Rotating code -------------------------------------------------------------------

void Dashboardscreen::_startOtpCounter()
{
    // Drops an earlier timer first, so that a second call could not leave two of them counting.
    _otpTimer.reset();
    // The handle is a member: the timer cannot outlive the screen.
    _otpTimer = platform::clock().every(std::chrono::seconds(1), [this] { _tick(); });
}

// Runs once a second: stops the timer if the page is no longer open, otherwise counts down or
// draws a new code.
void Dashboardscreen::_tick()
{
    if (!ui::NavigationStack::isOpen(this)) {
        _otpTimer.reset();
        return;
    }
    // The count goes from 2 to 1, and the next tick starts over at codeSeconds, so 0 is never
    // shown.
    if (_secondsLeft < 2) {
        _generateNewOtp();
        return;
    }
    --_secondsLeft;
    _showCode();
}

// Shared by the countdown and the refresh button. Digits and count change together before
// _showCode runs, so the page never shows a new code with the old remaining time.
void Dashboardscreen::_generateNewOtp()
{
    QStringList digits;
    for (int i = 0; i < codeLength; ++i)
        digits.append(QString::number(drawDigit()));
    _codeDigits = digits;
    _secondsLeft = codeSeconds;
    _showCode();
}

void Dashboardscreen::_showCode()
{
    // Bounded by both lists, so a difference in length leaves labels unchanged instead of reading
    // past an end.
    for (int i = 0; i < _digitLabels.size() && i < _codeDigits.size(); ++i)
        showText(_digitLabels[i], _codeDigits[i]);
    showText(_countdown, countdownText(_secondsLeft));
}

// ---- Logout --------------------------------------------------------------------------

QCoro::Task<> Dashboardscreen::_logout()
{
    QPointer<Dashboardscreen> self(this);
    ui::ConfirmOptions options;
    options.title = tr("Logout");
    options.text = tr("Are you sure you want to log out?");
    options.cancelText = tr("Cancel");
    options.confirmText = tr("Logout");
    options.destructive = true;
    options.filledConfirm = true;
    const std::optional<bool> answer = co_await ui::confirm(this, options);
    if (!ui::stillOpen(self)) co_return;
    // A dialog closed without an answer returns nothing, which counts as no.
    if (!answer.value_or(false)) co_return;
    // Awaited to the end, so the start screen appears only after both removals have been tried.
    co_await cleardata();
    if (!ui::stillOpen(self)) co_return;
    redirectToStart();
}

// Ends the session first and then removes the account key. A failure is only logged: the second
// step runs whatever the first returned, and the caller goes on either way.
QCoro::Task<> Dashboardscreen::cleardata()
{
    // Each awaited result is a named local: g++ 12 mishandles a task awaited inside a
    // condition once the task really suspends (here, on the network).
    const bool tokenRemoved = co_await session::endSession();
    if (!tokenRemoved) diag::line(QStringLiteral("Logout: the session token could not be removed"));
    const bool keyRemoved = co_await platform::preferences().clear(settings::accountKey);
    if (!keyRemoved) diag::line(QStringLiteral("Logout: the account key could not be removed"));
}

void Dashboardscreen::redirectToStart()
{
    // The dashboard's root is a page of the root stack: replacing that stack's routes takes
    // the root, its stack and everything opened from it away at once.
    QWidget* holder = this;
    // Climbs to the dashboard's root, because the stack found from this page is the root's inner
    // one. Starting the search at the root finds the stack that holds it. With no such root above,
    // holder stays this page and its own stack is used.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<DashboardApp*>(w)) {
            holder = w;
            break;
        }
    }
    // Stopped before the routes change, so no further tick is due while the page is being taken
    // down.
    _otpTimer.reset();
    if (auto* stack = ui::stackOf(holder)) stack->pushAndRemoveAll(screens::makeStartScreen());
}
