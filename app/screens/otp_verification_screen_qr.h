#pragma once
// The passcode sign-in: six one-digit boxes, a live digit clock and "VERIFY & LOGIN".
// A successful sign-in stores the session token and replaces the whole navigation stack
// with the dashboard root.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class BusySpinner;
class DigitBox;
class QLabel;
class QPushButton;

namespace platform {
class RepeatingTimer;
}

class OtpVerificationScreenQr : public QWidget
{
    Q_OBJECT
public:
    static constexpr int digitCount = 6;
    static constexpr int clockStart = 30;

    OtpVerificationScreenQr(QString accountKey, std::optional<QString> deviceId,
                            std::optional<QString> email, QWidget* parent = nullptr);
    ~OtpVerificationScreenQr() override;

    QString _formattedTime() const;
    QString _getEnteredOtp() const;

    // Checks that all six digits are there, then signs in.
    QCoro::Task<> _handleVerification();

    // A line on the card that says why the user is here again (e.g. the session locked);
    // an empty text hides it.
    void showNotice(const QString& text);
    QString notice() const;

private:
    QWidget* _buildCard();
    void _focusBox(int index);
    void _onDigitEdited(int index, const QString& digit);
    void _onPasted(int index, const QString& text);
    QCoro::Task<> _verifyOtp();
    // Returns false when nothing was stored (an empty token or a failed write).
    QCoro::Task<bool> _saveTokenAndNavigate(QString token);
    void _goBackToStart();
    void _showMessage(const QString& text);
    void _startLiveDigitClock();
    void _setBusy(bool busy);

    const QString _accountKey;
    const std::optional<QString> _deviceId;
    const std::optional<QString> _email;

    QList<DigitBox*> _digits;
    QPushButton* _verifyButton = nullptr;
    BusySpinner* _spinner = nullptr;
    QLabel* _clockLabel = nullptr;
    QLabel* _notice = nullptr;
    bool _busy = false;
    int _clockValue = clockStart;
    std::unique_ptr<platform::RepeatingTimer> _clockTimer;
};
