/*
 * Shows a sign-in card where a passcode is typed or pasted into a row of one-digit boxes, sends it
 * to the vault service, and opens the dashboard once the session token is stored. Box signals and
 * the button lead to _handleVerification(), which checks the length and passes a complete code to
 * _verifyOtp(); that one judges the reply and hands a token to _saveTokenAndNavigate(). The _busy
 * flag spans the whole request, so that a late keystroke or paste cannot start a second one. The
 * countdown runs beside this on its own timer and has no part in the verification.
 */
#include "screens/otp_verification_screen_qr.h"

#include "base/diagnostics.h"
#include "core/vault_service.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "screens/screen_factory.h"
#include "screens/widgets/digit_box.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

// Shared by _buildCard() and _setBusy(), so the text put back after a request is the one the
// button began with. A free function has no tr() of its own, hence the class's, which keeps the
// string in that translation context.
QString verifyLabel()
{
    return OtpVerificationScreenQr::tr("VERIFY && LOGIN");
}

} // namespace

// The account key and the optional device id are kept unchanged for the request; the email is only
// displayed. The card must be built before the clock starts, because each tick writes to the label
// that _buildCard() creates.
OtpVerificationScreenQr::OtpVerificationScreenQr(QString accountKey,
                                                 std::optional<QString> deviceId,
                                                 std::optional<QString> email, QWidget* parent)
    : QWidget(parent), _accountKey(std::move(accountKey)), _deviceId(std::move(deviceId)),
      _email(std::move(email))
{
    ui::setScreenTitle(this, tr("Sign in"));
    // A plain child widget does not paint its own background; without this the Window colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::theme::pageTint);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 24);

    // The top bar holds only the way back; it comes first in the tab order.
    auto* topBar = new QHBoxLayout();
    auto* back = ui::iconButton(icons::icon(QStringLiteral("arrow_back"), ui::theme::textPrimary),
                                tr("Back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIconSize(QSize(24, 24));
    connect(back, &QToolButton::clicked, this, [this] { _goBackToStart(); });
    topBar->addWidget(back);
    topBar->addStretch(1);
    column->addLayout(topBar);

    column->addStretch(1);
    column->addWidget(_buildCard(), 0, Qt::AlignHCenter);
    column->addStretch(1);

    _startLiveDigitClock();
}

OtpVerificationScreenQr::~OtpVerificationScreenQr() = default;

// Builds the card from top to bottom and fills the members the other methods rely on: _notice,
// _clockLabel, _digits, _verifyButton and _spinner. _digits is filled in visual order, so an index
// in it is also the position of the digit in the code.
QWidget* OtpVerificationScreenQr::_buildCard()
{
    using namespace ui::theme;
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("signInCard"));
    card->setFixedWidth(500);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(36, 32, 36, 32);
    column->setSpacing(14);

    auto* mail = new QLabel(card);
    mail->setPixmap(icons::pixmap(QStringLiteral("mail"), primary, 40));
    mail->setAlignment(Qt::AlignCenter);
    column->addWidget(mail);

    auto* title = ui::makeLabel(tr("Verification Your Passcode"),
                                ui::theme::font(titleSize + 4, QFont::Bold), textPrimary, card);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    // Why the user is asked again, when there is a reason to tell: shown by showNotice().
    _notice =
        ui::makeLabel(QString(), ui::theme::font(bodySize, QFont::DemiBold), primaryDeep, card);
    _notice->setObjectName(QStringLiteral("signInNotice"));
    _notice->setAlignment(Qt::AlignCenter);
    _notice->setWordWrap(true);
    _notice->hide();
    column->addWidget(_notice);

    // An absent and an empty email are treated alike: no line is added, so no bare "Email: "
    // appears.
    if (_email && !_email->isEmpty()) {
        auto* email = ui::makeDataLabel(tr("Email: ") + *_email, ui::theme::font(bodySize),
                                        textSecondary, card);
        email->setObjectName(QStringLiteral("emailLine"));
        // Tab goes from the back arrow straight to the code boxes; a click still selects.
        email->setFocusPolicy(Qt::ClickFocus);
        email->setAlignment(Qt::AlignCenter);
        column->addWidget(email);
    }

    // The brand and the live digit clock side by side.
    auto* panel = new QFrame(card);
    panel->setObjectName(QStringLiteral("clockPanel"));
    auto* panelRow = new QHBoxLayout(panel);
    panelRow->setContentsMargins(20, 12, 20, 12);
    panelRow->setSpacing(18);
    auto* brand = ui::makeLabel(QStringLiteral("Tarvik-2Fa"), ui::theme::font(22, QFont::ExtraBold),
                                primary, panel);
    panelRow->addWidget(brand, 1, Qt::AlignCenter);
    auto* divider = new QFrame(panel);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedWidth(1);
    panelRow->addWidget(divider);
    auto* clockColumn = new QVBoxLayout();
    clockColumn->setSpacing(4);
    auto* caption = ui::makeLabel(tr("DIGIT CLOCK"), ui::theme::font(11, QFont::DemiBold),
                                  textSecondary, panel);
    caption->setAlignment(Qt::AlignCenter);
    clockColumn->addWidget(caption);
    auto* clockRow = new QHBoxLayout();
    clockRow->setSpacing(6);
    auto* timer = new QLabel(panel);
    timer->setPixmap(icons::pixmap(QStringLiteral("timer"), textPrimary, 20));
    clockRow->addStretch(1);
    clockRow->addWidget(timer);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(22);
    mono.setBold(true);
    _clockLabel = ui::makeLabel(_formattedTime(), mono, textPrimary, panel);
    _clockLabel->setObjectName(QStringLiteral("clockText"));
    _clockLabel->setAccessibleName(tr("Digit clock"));
    clockRow->addWidget(_clockLabel);
    clockRow->addStretch(1);
    clockColumn->addLayout(clockRow);
    panelRow->addLayout(clockColumn, 1);
    column->addWidget(panel);

    auto* hint = ui::makeLabel(
        tr("Please enter your passcode. If you have forgotten it, please contact your admin"),
        ui::theme::font(bodySize - 1), textSecondary, card);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);

    auto* boxes = new QHBoxLayout();
    boxes->setSpacing(0);
    for (int i = 0; i < digitCount; ++i) {
        auto* box = new DigitBox(card);
        box->setObjectName(QStringLiteral("digit%1").arg(i));
        box->setAccessibleName(tr("Digit %1 of %2").arg(i + 1).arg(digitCount));
        // The handlers capture i by value, since they run long after the loop has ended. They also
        // index _digits, which is complete by the time a user can reach a box.
        connect(box, &DigitBox::digitEdited, this,
                [this, i](const QString& digit) { _onDigitEdited(i, digit); });
        // Backspace in an empty box deletes the digit before it and moves there, so repeated
        // presses walk back through the code. The first box has nothing before it; without the
        // check the index would be -1.
        connect(box, &DigitBox::backspaceWhenEmpty, this, [this, i] {
            if (i == 0) return;
            _digits[i - 1]->clearDigit();
            _focusBox(i - 1);
        });
        // Clamping keeps the focus inside the row: a step of -1 from box 0 gives -1, which becomes
        // 0, so the focus stays where it is.
        connect(box, &DigitBox::stepRequested, this,
                [this, i](int step) { _focusBox(std::clamp(i + step, 0, digitCount - 1)); });
        // The boxes stay enabled during a request, so this path needs the _busy check; the
        // button's own handler does without it because _setBusy() disables the button.
        connect(box, &DigitBox::submitRequested, this, [this] {
            if (!_busy) _handleVerification();
        });
        connect(box, &DigitBox::textPasted, this,
                [this, i](const QString& text) { _onPasted(i, text); });
        if (i == 0) ui::setInitialFocus(box);
        // Stretches go only between boxes, never before the first or after the last, so the row
        // spans the full width of the card.
        if (i > 0) boxes->addStretch(1);
        boxes->addWidget(box);
        _digits.append(box);
    }
    column->addSpacing(4);
    column->addLayout(boxes);
    column->addSpacing(8);

    // "&&" shows a plain "&" (a single one would mark a shortcut letter).
    _verifyButton = ui::textButton(verifyLabel(), ui::ButtonKind::Primary, card);
    _verifyButton->setObjectName(QStringLiteral("verifyButton"));
    // The label gives way to a spinner while busy; the name stays.
    _verifyButton->setAccessibleName(tr("VERIFY & LOGIN"));
    _verifyButton->setMinimumHeight(48);
    connect(_verifyButton, &QPushButton::clicked, this, [this] { _handleVerification(); });
    // A layout on the button itself centres the spinner over the place of the label, which
    // _setBusy() blanks while the spinner is visible.
    auto* spinnerLayout = new QHBoxLayout(_verifyButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    // The busy button is drawn disabled (grey), so the spinner takes the brand colour.
    _spinner = new BusySpinner(20, ui::theme::primary, _verifyButton);
    _spinner->setObjectName(QStringLiteral("verifySpinner"));
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _spinner->hide();
    column->addWidget(_verifyButton);

    // A mistyped account key or service URL is corrected here, not in a settings file.
    auto* otherAccount = ui::textButton(tr("Use another account"), ui::ButtonKind::Text, card);
    otherAccount->setObjectName(QStringLiteral("otherAccountButton"));
    connect(otherAccount, &QPushButton::clicked, this, [this] {
        if (auto* stack = ui::stackOf(this)) stack->pushAndRemoveAll(screens::makeSetupScreen());
    });
    column->addWidget(otherAccount, 0, Qt::AlignHCenter);
    return card;
}

// An empty text hides the line again and also clears the description on the first box, so no old
// reason is read out there.
void OtpVerificationScreenQr::showNotice(const QString& text)
{
    _notice->setText(text);
    _notice->setVisible(!text.isEmpty());
    ui::announce(this, text);
    // Read out with the first box, which has the focus when the screen opens.
    if (!_digits.isEmpty()) _digits.first()->setAccessibleDescription(text);
}

QString OtpVerificationScreenQr::notice() const
{
    // isHidden() reports only the label's own state. isVisible() would also be false while the
    // screen itself is not yet shown, and a notice set before then would be lost to the caller.
    return _notice->isHidden() ? QString() : _notice->text();
}

// Pads the seconds to two digits: a value of 7 gives "00:07".
QString OtpVerificationScreenQr::_formattedTime() const
{
    return QStringLiteral("00:%1").arg(_clockValue, 2, 10, QLatin1Char('0'));
}

// Empty boxes add nothing and leave no gap: "1", "2", empty, "4" gives "124". The length therefore
// tells whether digits are missing, but not where.
QString OtpVerificationScreenQr::_getEnteredOtp() const
{
    QString joined;
    for (const DigitBox* box : _digits)
        joined += box->text();
    return joined;
}

void OtpVerificationScreenQr::_startLiveDigitClock()
{
    _clockTimer.reset();
    // The handle is a member: the timer cannot outlive the screen.
    _clockTimer = platform::clock().every(std::chrono::seconds(1), [this] {
        // Counts down to 1 and then starts over: 2 becomes 1, and the next tick brings clockStart,
        // so the countdown never steps to 0.
        _clockValue = _clockValue < 2 ? clockStart : _clockValue - 1;
        _clockLabel->setText(_formattedTime());
    });
}

// The index is used unchecked; callers must keep it between 0 and digitCount - 1.
void OtpVerificationScreenQr::_focusBox(int index)
{
    _digits[index]->setFocus(Qt::OtherFocusReason);
}

// Moves on after a typed digit; one entered in the last box submits at once. If earlier boxes are
// still empty, _handleVerification() finds the code too short and sends the user back to the gap.
void OtpVerificationScreenQr::_onDigitEdited(int index, const QString& digit)
{
    // Deleting a digit keeps the box, so that the user can type its replacement.
    if (digit.isEmpty()) return;
    if (index < digitCount - 1)
        _focusBox(index + 1);
    else if (!_busy)
        _handleVerification();
}

void OtpVerificationScreenQr::_onPasted(int index, const QString& text)
{
    // A whole code, as mails and messages write it ("123 456", "123-456"), fills every box.
    QString code = text.trimmed();
    code.remove(QLatin1Char('-'));
    code.remove(QLatin1Char(' '));
    // Compares against ASCII digits because QChar::isDigit() would also accept the digits of other
    // scripts.
    const bool wholeCode =
        code.size() == digitCount && std::all_of(code.cbegin(), code.cend(), [](QChar c) {
            return c.unicode() >= u'0' && c.unicode() <= u'9';
        });
    if (wholeCode) {
        for (int i = 0; i < digitCount; ++i)
            _digits[i]->setDigit(QString(code.at(i)));
        _focusBox(digitCount - 1);
        if (!_busy) _handleVerification();
        return;
    }
    // Anything else gives this box its first digit, as if typed.
    const QString digit = DigitBox::firstDigit(text);
    if (digit.isEmpty()) return;
    _digits[index]->setDigit(digit);
    _onDigitEdited(index, digit);
}

// The signal handlers drop the returned task. A QCoro task starts at once and runs on without its
// handle, so the work still finishes, and the code after each wait has to check that the screen
// exists.
QCoro::Task<> OtpVerificationScreenQr::_handleVerification()
{
    if (_getEnteredOtp().size() > 5) {
        co_await _verifyOtp();
        co_return;
    }
    _showMessage(tr("Please enter complete 6-digit OTP code"));
    // Looks at the boxes themselves, as the joined text cannot show where the gap is. With the
    // third box empty the focus goes to index 2.
    for (int i = 0; i < digitCount; ++i) {
        if (_digits[i]->text().isEmpty()) {
            _focusBox(i);
            break;
        }
    }
}

// Expects a complete code and no request under way. Every path on which the screen stays open must
// end in _setBusy(false), or the button would remain disabled and further submissions from the
// boxes would be ignored.
QCoro::Task<> OtpVerificationScreenQr::_verifyOtp()
{
    // Lives in the coroutine and turns null when the screen is destroyed during a wait. Once
    // stillOpen() says no, neither a member nor a method of this object may be used.
    QPointer<OtpVerificationScreenQr> self(this);
    // Copied before the wait, so edits made in the boxes meanwhile do not change the code being
    // sent.
    const QString otp = _getEnteredOtp();
    _setBusy(true);
    const vault::Reply reply =
        co_await vault::send(vault::validateOtpCode(_accountKey, _deviceId, otp));
    if (!ui::stillOpen(self)) co_return;

    const vault::Verdict verdict = vault::judgeSignIn(reply);
    switch (verdict.outcome) {
    case vault::Outcome::Success:
        co_await _saveTokenAndNavigate(verdict.token);
        if (!ui::stillOpen(self)) co_return; // gone on to the dashboard
        // Reached when the token was missing or could not be stored, with the message already
        // shown. The digits are kept and the last line of the method makes the screen usable
        // again.
        break;
    case vault::Outcome::Refused:
    case vault::Outcome::ServerStatus:
        _showMessage(verdict.message);
        // A rejected code is of no further use, so the boxes are emptied and entry starts again at
        // the first one.
        for (DigitBox* box : _digits)
            box->clearDigit();
        _setBusy(false);
        // Also read out with the box the focus goes back to: a screen reader may drop the
        // message itself among the many changes of the cleared boxes.
        _digits.first()->setAccessibleDescription(verdict.message);
        _focusBox(0);
        co_return;
    case vault::Outcome::Failure:
        // The digits stay so that the user can simply try again.
        _showMessage(verdict.message);
        _setBusy(false);
        _digits.last()->setAccessibleDescription(verdict.message);
        _focusBox(digitCount - 1);
        co_return;
    }
    _setBusy(false);
}

// Returns whether the token was stored. On success the dashboard replaces all screens, this one
// included, so the caller must check that the screen is still open before going on.
QCoro::Task<bool> OtpVerificationScreenQr::_saveTokenAndNavigate(QString token)
{
    QPointer<OtpVerificationScreenQr> self(this);
    diag::line(QStringLiteral("VERIFY_OTP: saving the session token"));
    // A token of nothing but white space becomes empty here and is treated as missing, so it is
    // never written to the preferences.
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty()) {
        _showMessage(tr("Session token missing from server response. Please try again or "
                        "contact support."));
        co_return false;
    }
    const bool written = co_await platform::preferences().write(settings::token, trimmed);
    // Uses nothing of the screen, so it can come before the check and records the result even if
    // the user has left meanwhile.
    diag::line(written ? QStringLiteral("VERIFY_OTP: session token saved")
                       : QStringLiteral("VERIFY_OTP: the session token could not be saved"));
    if (!ui::stillOpen(self)) co_return written;
    if (!written) {
        // Going on without a stored token would fail every later request.
        _showMessage(tr("Error: the session could not be stored on this computer."));
        co_return false;
    }
    if (auto* stack = ui::stackOf(this)) stack->pushAndRemoveAll(screens::makeDashboard());
    co_return true;
}

void OtpVerificationScreenQr::_goBackToStart()
{
    if (auto* stack = ui::stackOf(this)) stack->pushAndRemoveAll(screens::makeStartScreen());
}

void OtpVerificationScreenQr::_showMessage(const QString& text)
{
    ui::showSnackBar(this, text, ui::theme::errorRed);
}

// Sets the flag and the button's look together, so that the two cannot disagree. The focus has to
// move before setEnabled(false), because disabling is what makes Qt pass it on.
void OtpVerificationScreenQr::_setBusy(bool busy)
{
    _busy = busy;
    // A disabled button hands focus on to the next control, which wraps round to the
    // back arrow; the boxes keep it instead.
    if (busy && _verifyButton->hasFocus()) _focusBox(digitCount - 1);
    _verifyButton->setEnabled(!busy);
    _verifyButton->setText(busy ? QString() : verifyLabel());
    _spinner->setVisible(busy);
}
