#pragma once
// The root of everything after sign-in: a second root with its own navigation stack and
// theme, whose first page is the dashboard. The dashboard shows the feature panel, the
// product logo and the account card (profile, protection switch, rotating display code,
// the ways to the vault records and the reminders, and logout).

#include "base/settings_keys.h"
#include "screens/profile_screen.h"
#include "ui/theme.h"

#include <QColor>
#include <QCoroTask>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class DashboardBackdrop;
class DashboardSwitch;
class QLabel;
class QToolButton;

namespace platform {
class RepeatingTimer;
}
namespace ui {
class NavigationStack;
}

class DashboardApp : public QWidget
{
    Q_OBJECT
public:
    static constexpr QColor primaryColour = ui::theme::dashboardText;
    static constexpr QColor canvasColour = ui::theme::primary;
    static constexpr QColor backgroundColour = ui::theme::surface;

    explicit DashboardApp(QWidget* parent = nullptr);

    ui::NavigationStack* navigator() const { return _navigator; }

    // The theme's family at a pixel size and weight.
    static QFont themeFont(int pixelSize, QFont::Weight weight = QFont::Normal);

private:
    ui::NavigationStack* _navigator = nullptr;
};

class Dashboardscreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto supportNumber = "1-800-555-0199";
    static constexpr int codeLength = 6;
    static constexpr int codeSeconds = 5;

    explicit Dashboardscreen(QWidget* parent = nullptr);
    ~Dashboardscreen() override;

    // Empty while the profile request is under way.
    const std::optional<ProfileResult>& profile() const { return _profileFuture; }

    // Asks for confirmation; on yes clears the session and returns to the start screen.
    QCoro::Task<> _logout();
    // Ends the session (on the service, then the token here), then removes the account
    // key; completes when both removals have.
    static QCoro::Task<> cleardata();
    // Replaces the root stack's routes (this dashboard's root among them) by a start screen.
    void redirectToStart();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ProtectionWrites;

    void _open();
    QCoro::Task<> _loadProtectionStatus();
    void _saveProtectionStatus(bool value);
    QCoro::Task<> _receiveProfile();
    void _startOtpCounter();
    void _tick();
    void _generateNewOtp();

    void _showCode();
    void _showProfile();
    void _showProtection();
    void _cancelCountdownIfRemoved();
    void _placeContent();

    QWidget* _buildFeaturePanel(QWidget* parent);
    QWidget* _buildMenuItem(const QString& label, QWidget* parent);
    QWidget* _buildRightGlassCard(QWidget* parent);
    // A labelled row; its value label is named `valueName`.
    QWidget* _buildInfoRow(const QString& icon, const QString& label, const QString& value,
                           const QString& valueName, QWidget* parent);

    // State.
    bool _protectionEnabled = settings::protectionEnabled.fallback();
    bool _flippedBeforeLoad = false; // the user's choice wins over a late read
    QStringList _codeDigits;
    int _secondsLeft = codeSeconds;
    std::unique_ptr<platform::RepeatingTimer> _otpTimer;
    std::optional<ProfileResult> _profileFuture;
    std::shared_ptr<ProtectionWrites> _writes;
    bool _opened = false;

    // Widgets that change after they are built.
    DashboardBackdrop* _backdrop = nullptr;
    QWidget* _row = nullptr;
    QToolButton* _settingsButton = nullptr;
    QLabel* _tagline = nullptr;
    QLabel* _supportLine = nullptr;
    QLabel* _nameValue = nullptr;
    QLabel* _expiryValue = nullptr;
    DashboardSwitch* _switch = nullptr;
    QLabel* _protectionState = nullptr;
    QList<QLabel*> _digitLabels;
    QLabel* _countdown = nullptr;
};
