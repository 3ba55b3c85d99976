#include "screens/start_screen.h"

#include "base/diagnostics.h"
#include "core/service_url.h"
#include "core/vault_service.h"
#include "platform/device_info.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/session_token.h"
#include "platform/settings_notices.h"
#include "screens/screen_factory.h"
#include "screens/session.h"
#include "ui/accessibility.h"
#include "ui/after_first_paint.h"
#include "ui/busy_spinner.h"
#include "ui/dialogs.h"
#include "ui/internet_con.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QString key(const char* text)
{
    return QString::fromLatin1(text);
}

// "{deviceId: ...}": the device data as one line.
QString describe(const QMap<QString, QString>& data)
{
    QStringList entries;
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        entries.append(it.key() + QStringLiteral(": ") + it.value());
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The stack that holds every screen of the application: it outlives the start screen.
ui::NavigationStack* outermostStack(const QWidget* screen)
{
    ui::NavigationStack* outer = nullptr;
    for (auto* stack = ui::stackOf(screen); stack; stack = ui::stackOf(stack))
        outer = stack;
    return outer;
}

QCoro::Task<> endStoredSession()
{
    const platform::SessionToken token = co_await platform::readSessionToken();
    if (token.found()) co_await session::endSession();
}

// Once the service has refused this version, no session of this application may be used:
// one that is stored now, or later by a sign-in that was already under way, is ended as at
// logout. The watch lives as long as the application's stack.
void endSessionsFromNowOn(ui::NavigationStack* root)
{
    static const QString name = QStringLiteral("versionRefusedWatch");
    if (!root || root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* watch = new QObject(root);
    watch->setObjectName(name);
    QObject::connect(&platform::settingsNotices(), &platform::SettingsNotices::changed, watch,
                     [](const QString& key) {
                         if (key == settings::token.name()) endStoredSession();
                     });
    endStoredSession();
}

// Something that looks like an address: one "@", no blanks, a dot in the domain.
bool looksLikeEmail(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
    return pattern.match(text).hasMatch();
}

} // namespace

StartScreen::StartScreen(bool setUp, QWidget* parent)
    : QWidget(parent), _cover(QStringLiteral(":/assets/images/login-logo.jpeg")),
      _setUpRequested(setUp)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::theme::surface);
    setPalette(pal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1); // the left half is painted with the picture

    _right = new QStackedWidget(this);
    _right->addWidget(_buildProgress());
    // The set-up form is built only on a machine that needs it: most starts never show it.
    row->addWidget(_right, 1);
    ui::setScreenTitle(this, tr("Starting"));
}

bool StartScreen::showsSetupForm() const
{
    return _setupPage && _right->currentWidget() == _setupPage;
}

QWidget* StartScreen::_buildProgress()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* spinner = new BusySpinner(44, ui::theme::primary, page);
    spinner->setObjectName(QStringLiteral("startProgress"));
    spinner->setAccessibleName(tr("Starting"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    _progressText = ui::makeLabel(QString(), ui::theme::font(ui::theme::bodySize),
                                  ui::theme::textSecondary, page);
    _progressText->setObjectName(QStringLiteral("startProgressText"));
    _progressText->setAlignment(Qt::AlignCenter);
    _progressText->setWordWrap(true);
    _progressText->hide();
    column->addSpacing(16);
    column->addWidget(_progressText);
    column->addStretch(1);
    return page;
}

QWidget* StartScreen::_buildSetupForm()
{
    using namespace ui::theme;
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);

    auto* card = new QFrame(page);
    card->setObjectName(QStringLiteral("setupCard"));
    card->setFixedWidth(440);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(6);

    auto* title = ui::makeLabel(tr("Set up this computer"),
                                ui::theme::font(titleSize + 2, QFont::Bold), textPrimary, card);
    column->addWidget(title);
    auto* intro = ui::makeLabel(tr("Enter the account details that your admin gave you."),
                                ui::theme::font(bodySize - 1), textSecondary, card);
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addSpacing(12);

    const auto addField = [&](const QString& caption, const QString& hint, QLineEdit** field,
                              QLabel** error, const QString& name) {
        auto* label = ui::makeLabel(caption, ui::theme::font(bodySize - 1, QFont::DemiBold),
                                    textPrimary, card);
        *field = new QLineEdit(card);
        (*field)->setObjectName(name);
        (*field)->setPlaceholderText(hint);
        (*field)->setAccessibleName(caption);
        (*field)->setFont(ui::theme::font(bodySize));
        label->setBuddy(*field);
        *error = ui::makeLabel(QString(), ui::theme::font(bodySize - 2), errorRed, card);
        (*error)->setObjectName(name + QStringLiteral("Error"));
        (*error)->setWordWrap(true);
        (*error)->hide();
        column->addWidget(label);
        column->addWidget(*field);
        column->addWidget(*error);
        column->addSpacing(8);
        connect(*field, &QLineEdit::returnPressed, this, [this] { _saveSetup(); });
    };
    addField(tr("Account key"), tr("Required"), &_accountKeyField, &_accountKeyError,
             QStringLiteral("accountKeyField"));
    addField(tr("E-mail address"), tr("Optional, e.g. name@example.com"), &_emailField,
             &_emailError, QStringLiteral("emailField"));
    addField(tr("Service URL"), tr("https://vault.example.com"), &_serviceUrlField,
             &_serviceUrlError, QStringLiteral("serviceUrlField"));
    _serviceUrlField->setText(vault::currentServiceUrl().url);

    _saveError = ui::makeLabel(QString(), ui::theme::font(bodySize - 1), errorRed, card);
    _saveError->setObjectName(QStringLiteral("setupSaveError"));
    _saveError->setWordWrap(true);
    _saveError->hide();
    column->addWidget(_saveError);

    _saveButton = ui::textButton(tr("Save and continue"), ui::ButtonKind::Primary, card);
    _saveButton->setObjectName(QStringLiteral("setupSave"));
    _saveButton->setMinimumHeight(44);
    connect(_saveButton, &QPushButton::clicked, this, [this] { _saveSetup(); });
    column->addSpacing(4);
    column->addWidget(_saveButton);

    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return page;
}

void StartScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Opening happens once, when the screen is first shown; showing it again later (when
    // the page above it closes) starts nothing.
    if (!std::exchange(_opened, true)) _open();
    // Still showing after the routing (no page went over it): the picture is made on a
    // worker while the rest of the window is laid out, ready for the first paint.
    if (isVisible()) _cover.prepare(QSize(width() / 2, height()), devicePixelRatioF());
}

void StartScreen::_open()
{
    diag::line(QStringLiteral("DeviceId: ") + describe(_deviceData));
    // Neither waits for the other. The connection is checked once the routing knows that
    // there is an account to sign in with: before that the set-up form must stay usable,
    // and the service that counts is the one the user is about to enter. Both talk to the
    // service only after the window's first frame: their answers come later anyway, and
    // setting up the network (the TLS library first of all) would hold that frame back.
    ui::afterFirstPaint(this, [this] { checkversionvalidation(); });
    _initAndCheckSession();
}

QCoro::Task<> StartScreen::checkversionvalidation()
{
    QPointer<StartScreen> self(this);
    // A quick sign-in may replace this screen before the answer comes: the refusal holds
    // all the same, over whatever is in front by then.
    QPointer<ui::NavigationStack> root(outermostStack(this));
    const vault::Reply reply = co_await vault::send(vault::checkVersion());
    const vault::Verdict verdict = vault::judgeVersionCheck(reply); // logs a failure itself
    if (verdict.outcome != vault::Outcome::Refused) co_return;
    QWidget* front = ui::stillOpen(self) ? self.data() : root ? root->topRoute() : nullptr;
    if (!front) co_return;
    endSessionsFromNowOn(root);

    ui::BlockingMessageOptions options;
    options.text = verdict.message.trimmed().isEmpty()
                       ? tr("This version of the application can no longer be used. Please "
                            "install the latest version.")
                       : verdict.message;
    options.pinned = true; // above every screen, for as long as the application runs
    ui::showBlockingMessage(front, options);
}

QCoro::Task<> StartScreen::_initAndCheckSession()
{
    QPointer<StartScreen> self(this);
    const bool read = co_await initPlatformState();
    if (!read) co_return;
    if (!ui::stillOpen(self)) co_return;
    co_await _route();
}

QCoro::Task<std::optional<QMap<QString, QString>>> StartScreen::_readMacDeviceInfo()
{
    const platform::DeviceReading reading =
        co_await platform::services().get<platform::DeviceInfo>().read();
    QMap<QString, QString> device;
    switch (reading.status) {
    case platform::DeviceReading::Status::Ok:
        device.insert(key(deviceIdKey), reading.systemGuid);
        break;
    case platform::DeviceReading::Status::PlatformFailure:
        device.insert(key(deviceErrorKey), key(platformFailureText));
        break;
    case platform::DeviceReading::Status::OtherFailure:
        diag::line(QStringLiteral("Device information failed: ") + reading.error);
        co_return std::nullopt;
    }
    co_return device;
}

QCoro::Task<bool> StartScreen::initPlatformState()
{
    QPointer<StartScreen> self(this);
    const std::optional<QMap<QString, QString>> device = co_await _readMacDeviceInfo();
    if (!ui::stillOpen(self)) co_return false;
    if (!device) {
        // Without the device the routing cannot go on; say so instead of turning for ever.
        _progressText->setText(tr("This computer could not be identified. Please restart the "
                                  "application or contact your admin."));
        _progressText->show();
        co_return false;
    }
    _deviceData = *device;
    diag::line(QStringLiteral("Device ID: ") +
               _deviceData.value(key(deviceIdKey), QStringLiteral("null")));
    co_return true;
}

QCoro::Task<> StartScreen::_route()
{
    QPointer<StartScreen> self(this);
    auto& preferences = platform::preferences();
    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    const platform::Read<QString> email = co_await preferences.read(settings::email);
    if (!ui::stillOpen(self)) co_return;
    const platform::Read<QString> accountKey = co_await preferences.read(settings::accountKey);
    if (!ui::stillOpen(self)) co_return;
    if (token.status == platform::SessionToken::Status::StoreFailed)
        diag::line(QStringLiteral("Preferences read failed: ") + token.error);
    for (const auto* read : {&email, &accountKey})
        if (read->failed()) diag::line(QStringLiteral("Preferences read failed: ") + read->error);

    auto* stack = ui::stackOf(this);
    if (!stack) co_return;
    const QString storedKey = settings::accountKey.valueOr(accountKey.value);
    if (_setUpRequested || (!token.found() && storedKey.isEmpty())) {
        // Nothing to sign in with yet, or the user asked to change it: ask for it here.
        _showSetupForm(accountKey.value, email.value);
        co_return;
    }
    ui::afterFirstPaint(this, [this] { _checkConnection(); });
    if (token.found()) {
        stack->push(screens::makeDashboard());
        co_return;
    }
    _openSignIn(*accountKey.value, email.value);
}

void StartScreen::_showSetupForm(const std::optional<QString>& accountKey,
                                 const std::optional<QString>& email)
{
    if (!_setupPage) _right->addWidget(_setupPage = _buildSetupForm());
    if (accountKey) _accountKeyField->setText(*accountKey);
    if (email) _emailField->setText(*email);
    _right->setCurrentWidget(_setupPage);
    ui::setScreenTitle(this, tr("Set up this computer"));
    _accountKeyField->setFocus(Qt::OtherFocusReason);
}

void StartScreen::_checkConnection()
{
    // "Retry" asks again; the other way out corrects the set-up that points nowhere.
    Internet::create()->checkinternetCon(this, [](QWidget* screen) {
        if (auto* stack = ui::stackOf(screen)) stack->pushAndRemoveAll(screens::makeSetupScreen());
    });
}

void StartScreen::_openSignIn(const QString& accountKey, const std::optional<QString>& email)
{
    auto* stack = ui::stackOf(this);
    if (!stack) return;
    const auto deviceId = _deviceData.contains(key(deviceIdKey))
                              ? std::optional<QString>(_deviceData.value(key(deviceIdKey)))
                              : std::nullopt;
    stack->push(screens::makeSignInScreen(accountKey, deviceId, email));
}

void StartScreen::_showFieldError(QLabel* label, const QString& text)
{
    const bool news = label->isHidden() || label->text() != text;
    label->setText(text);
    label->setVisible(!text.isEmpty());
    if (news) ui::announce(this, text);
}

QCoro::Task<> StartScreen::_saveSetup()
{
    if (!_saveButton->isEnabled()) co_return; // a save is already under way
    QPointer<StartScreen> self(this);
    const QString accountKey = _accountKeyField->text().trimmed();
    const QString email = _emailField->text().trimmed();
    const vault::ServiceUrl url = vault::checkServiceUrl(_serviceUrlField->text());

    _showFieldError(_accountKeyError,
                    accountKey.isEmpty() ? tr("Please enter the account key.") : QString());
    _showFieldError(_emailError, !email.isEmpty() && !looksLikeEmail(email)
                                     ? tr("Please enter a valid e-mail address.")
                                     : QString());
    _showFieldError(_serviceUrlError, url.error);
    _showFieldError(_saveError, QString());
    for (auto [error, field] :
         {std::pair{_accountKeyError, _accountKeyField}, std::pair{_emailError, _emailField},
          std::pair{_serviceUrlError, _serviceUrlField}}) {
        if (!error->isHidden()) {
            field->setFocus(Qt::OtherFocusReason);
            co_return;
        }
    }

    _saveButton->setEnabled(false);
    // The service must answer at the address entered before anything is stored; an address
    // that does not answer keeps the form as typed, with the reason under the field.
    const vault::ServiceUrl previous = vault::currentServiceUrl();
    vault::setCurrentServiceUrl(url.url);
    const bool reachable =
        co_await platform::services().get<platform::ReachabilityProbe>().isConnected();
    if (!self) co_return;
    if (!reachable) {
        vault::setCurrentServiceUrl(previous.url);
        _saveButton->setEnabled(true);
        _showFieldError(_serviceUrlError,
                        tr("The service does not answer at this address. Check the URL and "
                           "the network connection."));
        _serviceUrlField->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    auto& preferences = platform::preferences();
    bool saved = co_await preferences.write(settings::accountKey, accountKey);
    if (saved)
        saved = email.isEmpty() ? co_await preferences.clear(settings::email)
                                : co_await preferences.write(settings::email, email);
    if (saved) saved = co_await preferences.write(settings::serviceUrl, url.url);
    // What was stored is in force, whether or not this screen is still there to go on.
    if (saved) vault::setCurrentServiceUrl(url.url);
    if (!ui::stillOpen(self)) co_return;
    _saveButton->setEnabled(true);
    if (!saved) {
        vault::setCurrentServiceUrl(previous.url);
        _showFieldError(_saveError, tr("The settings could not be saved. Please try again."));
        co_return;
    }
    // The service now in use may block this version; ask it in this run.
    checkversionvalidation();
    _right->setCurrentIndex(0);
    ui::setScreenTitle(this, tr("Starting"));
    _openSignIn(accountKey, email.isEmpty() ? std::nullopt : std::optional<QString>(email));
}

void StartScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::theme::surface);
    // The left half shows the picture, scaled to cover it.
    _cover.paint(painter, this, QRect(0, 0, width() / 2, height()));
}
