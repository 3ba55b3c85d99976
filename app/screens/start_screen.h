#pragma once
// The first screen of the root. As soon as it opens it checks the network, reports the
// application version to the vault service, reads the device identifier and routes on:
// to the dashboard when a session exists, else to the passcode sign-in. It shows the
// product picture on the left half; the right half shows progress while it routes, or a
// short set-up form when this computer has no account key yet.

#include "ui/picture_background.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

class StartScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto deviceIdKey = "deviceId";
    static constexpr auto deviceErrorKey = "Error:";
    static constexpr auto platformFailureText = "Failed to get platform version.";

    // With setUp, the screen opens on the set-up form even when an account key is stored.
    explicit StartScreen(bool setUp = false, QWidget* parent = nullptr);

    // "deviceId" once the device has answered, or the single "Error:" entry.
    const QMap<QString, QString>& deviceData() const { return _deviceData; }
    // Whether the right half shows the set-up form.
    bool showsSetupForm() const;

    QCoro::Task<> checkversionvalidation();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _open();
    QCoro::Task<> _initAndCheckSession();
    // False when the routing must stop.
    QCoro::Task<bool> initPlatformState();
    QCoro::Task<std::optional<QMap<QString, QString>>> _readMacDeviceInfo();
    QCoro::Task<> _route();
    void _openSignIn(const QString& accountKey, const std::optional<QString>& email);
    void _showSetupForm(const std::optional<QString>& accountKey,
                        const std::optional<QString>& email);
    void _checkConnection();

    QWidget* _buildProgress();
    QWidget* _buildSetupForm();
    QCoro::Task<> _saveSetup();
    void _showFieldError(QLabel* label, const QString& text);

    ui::PictureBackground _cover;
    QMap<QString, QString> _deviceData;
    bool _opened = false;
    const bool _setUpRequested = false;

    QStackedWidget* _right = nullptr;
    QLabel* _progressText = nullptr;
    QWidget* _setupPage = nullptr;
    QLineEdit* _accountKeyField = nullptr;
    QLineEdit* _emailField = nullptr;
    QLineEdit* _serviceUrlField = nullptr;
    QLabel* _accountKeyError = nullptr;
    QLabel* _emailError = nullptr;
    QLabel* _serviceUrlError = nullptr;
    QLabel* _saveError = nullptr;
    QPushButton* _saveButton = nullptr;
};
