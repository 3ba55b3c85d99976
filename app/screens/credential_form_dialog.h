#pragma once
// The modal form that adds a credential to a vault record or edits one. It sends the save
// itself, reports the outcome and hands the saved credential back to whoever opened it.

#include "core/credential_record.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>

class BusySpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class CredentialFormDialog : public QWidget
{
    Q_OBJECT
public:
    CredentialFormDialog(QString vaultId, std::optional<CredentialRecord> initialData,
                         QWidget* parent = nullptr);
    ~CredentialFormDialog() override;

    // Opens the dialog over the page that holds context and completes when it closes: with
    // the saved credential, or with nothing (cancelled, dismissed).
    static QCoro::Task<std::optional<CredentialRecord>>
    show(QWidget* context, QString vaultId,
         std::optional<CredentialRecord> initialData = std::nullopt);

    // Field checks: an error text, or nothing when the text passes.
    static std::optional<QString> _validatePhone(const QString& text);
    static std::optional<QString> _validateEmail(const QString& text);
    static std::optional<QString> _validateName(const QString& text);

    bool isEdit() const { return _initialData.has_value(); }

    QCoro::Task<> _onSubmit();
    QCoro::Task<> _pickReminderDate();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Field
    {
        QLineEdit* edit = nullptr;
        QLabel* error = nullptr;
        QWidget* box = nullptr;
    };

    Field _addField(QWidget* form, const QString& label, const QString& hint, const QString& icon,
                    const QString& accessibleName);
    QWidget* _fieldDecoration(QLineEdit* edit, const QString& icon, QWidget* trailing,
                              QWidget* parent);
    bool _validateForm();
    void _setSubmitting(bool submitting);
    void _setPasswordHidden(bool hidden);
    void _showSnackBar(const QString& message, bool isError = false);
    void _placeVeil();

    const QString _vaultId;
    const std::optional<CredentialRecord> _initialData;

    QLineEdit* _nameController = nullptr;
    QLineEdit* _phoneController = nullptr;
    QLineEdit* _emailController = nullptr;
    QLineEdit* _passwordController = nullptr;
    QLineEdit* _reminderDateController = nullptr;
    QLabel* _nameError = nullptr;
    QLabel* _phoneError = nullptr;
    QLabel* _emailError = nullptr;
    QToolButton* _passwordToggle = nullptr;
    QToolButton* _calendarButton = nullptr;
    QWidget* _scroll = nullptr;
    QWidget* _veil = nullptr;
    QPushButton* _cancelButton = nullptr;
    QPushButton* _confirmButton = nullptr;
    BusySpinner* _confirmSpinner = nullptr;

    std::optional<QDateTime> _reminderDate;
    QDateTime _createdDate;
    bool _obscurePassword = true;
    bool _submitting = false;
};
