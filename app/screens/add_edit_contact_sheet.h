#pragma once
// The form that adds a vault record or changes one, shown in a modal dialog. It checks the
// input here, saves through the vault service and closes with the saved record; errors
// stay in red under the input so that the user can correct them and save again.

#include "core/contact_entry.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QValidator;
namespace ui {
class TypingLimit;
}

class AddEditContactSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int dialogWidth = 450;

    // One choice of the country selector: two-letter code, "+<digits>", flag.
    struct Country
    {
        QString id;
        QString code;
        QString flag; // the two regional-indicator symbols of `id`
    };
    static const std::vector<Country>& countries();

    explicit AddEditContactSheet(std::optional<ContactEntry> existing = std::nullopt,
                                 QWidget* parent = nullptr);
    ~AddEditContactSheet() override;

    // The record a closed dialog handed back, or nothing.
    static std::optional<ContactEntry> savedEntry(const QVariant& result);

    QString _selectedCountryCode() const;
    QString _hintText() const;
    QString _buttonText() const;

    // An error text, or nothing when the input is acceptable for the selected kind.
    std::optional<QString> _validateInput(const QString& text) const;
    void _handleFormSubmit();
    QCoro::Task<> _saveApiRequest(bool isValid);
    // Whether the input masks a PIN now (always false for the other kinds).
    bool isPinHidden() const { return _pinHidden; }
    void _showSnackBar(const QString& message, bool isError = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _buildContactFormView();
    void _selectType(ContactType type);
    void _applyType();
    void _setLoading(bool loading);
    void _showError();
    void _setPinHidden(bool hidden);

    const std::optional<ContactEntry> _existing;
    ContactType _selectedType = ContactType::email;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    QString _selectedCountryId;
    bool _pinHidden = true;

    QWidget* _form = nullptr;
    QToolButton* _closeButton = nullptr;
    QList<QPushButton*> _segments;
    QFrame* _inputBox = nullptr;
    QComboBox* _countrySelector = nullptr;
    QFrame* _countryDivider = nullptr;
    QLineEdit* _input = nullptr;
    QToolButton* _revealPin = nullptr;
    QValidator* _digitsFilter = nullptr;
    ui::TypingLimit* _typingLimit = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _saveButton = nullptr;
    QWidget* _cover = nullptr;
};
