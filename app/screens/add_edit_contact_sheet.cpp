/*
 * A sheet that adds or edits one record: an email address, phone number, website or PIN. The
 * chosen kind drives the form: _selectType empties the input and _applyType brings the dependent
 * widgets in line. A submit validates the text, then _saveApiRequest reads the session token,
 * sends an add or edit request and closes the route with the saved record, which savedEntry
 * unpacks. Errors appear under the input and leave the sheet open. _isLoading refuses a second
 * submit while a save is under way.
 */
#include "screens/add_edit_contact_sheet.h"

#include "core/dialling_codes.h"
#include "core/record_validation.h"
#include "core/vault_service.h"
#include "platform/clock.h"
#include "platform/session_token.h"
#include "ui/accessibility.h"
#include "ui/busy_cover.h"
#include "ui/digit_filter.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/secret_field.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/typing_limit.h"

#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace ui::theme;

constexpr int margin = 24;

using SavedRecord = std::shared_ptr<const ContactEntry>;

// Maps two letters to regional indicator symbols, a pair of which is drawn as a flag where the
// font has one. "US" gives U+1F1FA (U is 20 after A) and U+1F1F8 (S is 18 after A). The id must
// begin with two capitals from A to Z.
QString flagOf(const QString& id)
{
    char32_t pair[2];
    for (int i = 0; i < 2; ++i)
        pair[i] = 0x1F1E6 + char32_t(id.at(i).unicode() - u'A');
    return QString::fromUcs4(pair, 2);
}

} // namespace

const std::vector<AddEditContactSheet::Country>& AddEditContactSheet::countries()
{
    // Built on the first call and then kept, so references to the table and its rows stay valid
    // while the process runs.
    static const std::vector<Country> table = [] {
        std::vector<Country> list;
        for (const records::DiallingCountry& row : records::diallingCountries())
            list.push_back({row.id, row.code, flagOf(row.id)});
        return list;
    }();
    return table;
}

AddEditContactSheet::AddEditContactSheet(std::optional<ContactEntry> existing, QWidget* parent)
    : QWidget(parent), _existing(std::move(existing))
{
    setObjectName(QStringLiteral("addEditContactSheet"));
    // "+1" always means the first row that has it.
    const auto& rows = countries();
    for (const Country& row : rows) {
        if (row.code == QLatin1String("+1")) {
            _selectedCountryId = row.id;
            break;
        }
    }
    QString initialText;
    if (_existing) {
        _selectedType = _existing->type;
        initialText = _existing->value;
        if (_selectedType == ContactType::phone) {
            // "+44 207946" splits into "+44", which picks the row, and "207946", which goes into
            // the input. "555 0100" has no leading plus and stays whole, with the default country
            // selected.
            const QStringList parts = initialText.split(u' ');
            // Only a leading "+code" is a dialling code; a number that merely holds blanks
            // keeps all of its digits.
            if (parts.size() >= 2 && parts.first().startsWith(u'+')) {
                // A code outside the table is kept as it is (an extra row of the selector),
                // so that saving never turns it into another country's.
                _selectedCountryId = parts.first();
                // A record stores the code but not the country, so where several countries share a
                // code the first row is shown.
                for (const Country& row : rows) {
                    if (row.code == parts.first()) {
                        _selectedCountryId = row.id;
                        break;
                    }
                }
                initialText = parts.mid(1).join(u' ');
            }
        }
    }
    // The kind and country must be settled by now, since the selector is filled from them.
    // _applyType comes second because it works on the widgets built here, and it sets the limit
    // and filter before the stored value goes in.
    _buildContactFormView();
    _applyType();
    // The stored value goes in whole; the limit and the digits filter act on what is typed.
    _typingLimit->putStored(initialText);

    // Takes every click while a save is under way.
    _cover = new ui::BusyCover(ui::BusyCover::Tone::Dim, 40, QStringLiteral("Saving"), this,
                               sheetRadius);
    _cover->setObjectName(QStringLiteral("savingCover"));
    _cover->hide();
}

AddEditContactSheet::~AddEditContactSheet() = default;

// Gives nothing for a result of another type, an empty variant included, or for a null pointer;
// otherwise a copy of the record.
std::optional<ContactEntry> AddEditContactSheet::savedEntry(const QVariant& result)
{
    if (!result.canConvert<SavedRecord>()) return std::nullopt;
    const SavedRecord record = result.value<SavedRecord>();
    if (!record) return std::nullopt;
    return *record;
}

// _selectedCountryId holds either the id of a table row or, for a record whose code no row has,
// the code itself with its plus. Anything else falls back to the first row, so the table must not
// be empty.
QString AddEditContactSheet::_selectedCountryCode() const
{
    const auto& rows = countries();
    for (const Country& row : rows)
        if (row.id == _selectedCountryId) return row.code;
    if (_selectedCountryId.startsWith(u'+')) return _selectedCountryId; // kept from the record
    return rows.front().code;
}

QString AddEditContactSheet::_hintText() const
{
    switch (_selectedType) {
    case ContactType::email:
        return tr("Enter Email Address");
    case ContactType::phone:
        return tr("Enter Phone Number");
    case ContactType::website:
        return tr("Enter Website URL");
    case ContactType::pcPin:
        return tr("Enter PC Pin");
    }
    // Reached only by a value outside the enum. With no default label, a compiler can warn when a
    // new kind lacks a text.
    return {};
}

QString AddEditContactSheet::_buttonText() const
{
    switch (_selectedType) {
    case ContactType::email:
        return tr("Save Email");
    case ContactType::phone:
        return tr("Save Phone Number");
    case ContactType::website:
        return tr("Save Website");
    case ContactType::pcPin:
        return tr("Save PC Pin");
    }
    return {};
}

void AddEditContactSheet::_buildContactFormView()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _form = new QWidget(this);
    outer->addWidget(_form);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(margin, 20, margin, margin);
    column->setSpacing(0);

    // Header: title and close button.
    auto* header = new QHBoxLayout;
    auto* title = ui::makeLabel(_existing ? tr("Edit Records") : tr("Add Records"),
                                ui::theme::font(22, QFont::Bold), textPrimary, _form);
    title->setObjectName(QStringLiteral("sheetTitle"));
    header->addWidget(title, 1);
    _closeButton =
        ui::iconButton(icons::icon(QStringLiteral("close"), textSecondary, 22), tr("Close"), _form);
    _closeButton->setObjectName(QStringLiteral("closeSheet"));
    _closeButton->setFixedSize(38, 38);
    _closeButton->setIconSize(QSize(22, 22));
    connect(_closeButton, &QToolButton::clicked, this, [this] { ui::closeRouteOf(this); });
    header->addWidget(_closeButton);
    column->addLayout(header);
    column->addSpacing(18);

    // The kind selector: four equal segments.
    auto* band = new QFrame(_form);
    band->setObjectName(QStringLiteral("kindBand"));
    auto* segments = new QHBoxLayout(band);
    segments->setContentsMargins(4, 4, 4, 4);
    segments->setSpacing(4);
    // The segments are appended in the order of allContactTypes; _applyType relies on that to find
    // a segment's kind by its index.
    for (ContactType type : allContactTypes) {
        auto* segment = new QPushButton(contactTypeLabel(type), band);
        segment->setObjectName(QStringLiteral("kind:") + contactTypeName(type));
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setCheckable(true); // announced with its state: the chosen kind is checked
        segment->setCursor(Qt::PointingHandCursor);
        segment->setFixedHeight(42);
        segment->setIconSize(QSize(16, 16));
        segment->setFont(ui::theme::font(13, QFont::Medium)); // the stylesheet sets the weight
        // Ignored leaves the width of the label out of the layout, so that equal stretch gives
        // equal segments however long the words are.
        segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The selected segment is lifted; the shadow is made once and only switched.
        auto* lift = new QGraphicsDropShadowEffect(segment);
        lift->setBlurRadius(12);
        lift->setOffset(0, 2);
        lift->setColor(segmentLift);
        lift->setEnabled(false);
        segment->setGraphicsEffect(lift);
        // On toggled, not clicked, so that a screen reader's "Toggle" switches the form as a
        // click does. The chosen segment stays checked, and choosing it again starts afresh.
        connect(segment, &QPushButton::toggled, this, [this, type](bool on) {
            // A click on another segment arrives with on true. A click on the chosen one unchecks
            // it and arrives with on false while type still equals _selectedType; _applyType then
            // checks it again. It sets the marks with signals blocked, so this handler is not
            // entered a second time.
            if (on || type == _selectedType) _selectType(type);
        });
        segments->addWidget(segment, 1);
        _segments.append(segment);
    }
    column->addWidget(band);
    column->addSpacing(20);

    // The input, with the country selector in front for phone numbers.
    _inputBox = new QFrame(_form);
    _inputBox->setObjectName(QStringLiteral("inputBox"));
    _inputBox->setFixedHeight(52);
    auto* inputRow = new QHBoxLayout(_inputBox);
    inputRow->setContentsMargins(8, 0, 12, 0);
    inputRow->setSpacing(8);
    _countrySelector = new QComboBox(_inputBox);
    _countrySelector->setObjectName(QStringLiteral("countrySelector"));
    _countrySelector->setAccessibleName(tr("Country code"));
    _countrySelector->setToolTip(tr("Country code"));
    _countrySelector->setFocusPolicy(Qt::StrongFocus);
    _countrySelector->setFont(ui::theme::font(15));
    _countrySelector->setMaxVisibleItems(10);
    _countrySelector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _countrySelector->setView(new QListView(_countrySelector)); // styled rows, not a menu
    _countrySelector->view()->setFont(ui::theme::font(15));
    _countrySelector->view()->setAccessibleName(tr("Country code"));
    // The item data carries the row's id, because the visible code may be shared by several rows.
    for (const Country& row : countries())
        _countrySelector->addItem(row.flag + QLatin1Char(' ') + row.code, row.id);
    if (_selectedCountryId.startsWith(u'+')) // a record's own code, not in the table
        _countrySelector->addItem(_selectedCountryId, _selectedCountryId);
    // For a record's own code the extra row's data is that code, so the same lookup finds it.
    _countrySelector->setCurrentIndex(_countrySelector->findData(_selectedCountryId));
    // activated reports a choice made by the user, not setCurrentIndex, so filling the selector
    // does not overwrite the id.
    connect(_countrySelector, &QComboBox::activated, this, [this](int index) {
        _selectedCountryId = _countrySelector->itemData(index).toString();
    });
    inputRow->addWidget(_countrySelector);
    _countryDivider = new QFrame(_inputBox);
    _countryDivider->setObjectName(QStringLiteral("divider"));
    _countryDivider->setFixedSize(1, 26);
    inputRow->addWidget(_countryDivider);
    _input = new QLineEdit(_inputBox);
    ui::setInitialFocus(_input); // the sheet opens ready to type, not on its close button
    _input->setObjectName(QStringLiteral("recordInput"));
    _input->setFrame(false);
    _input->setFont(ui::theme::font(16));
    // The filter and the limit are only created here; _applyType decides which of them acts for
    // the chosen kind.
    _digitsFilter = new ui::DigitFilter({}, _input); // the ASCII digits, as many as typed
    _typingLimit = new ui::TypingLimit(_input, -1);
    connect(_input, &QLineEdit::returnPressed, this, &AddEditContactSheet::_handleFormSubmit);
    // A PIN is typed and kept masked until revealed, and leaves the field only as a secret.
    ui::guardSecretEdit(_input, tr("PIN"), [this] { return isSecretKind(_selectedType); });
    inputRow->addWidget(_input, 1);
    // Created without an icon; _setPinHidden, which _applyType runs, settles how the button looks
    // and what it offers.
    _revealPin = ui::iconButton(QIcon(), tr("Show PIN"), _inputBox);
    _revealPin->setObjectName(QStringLiteral("revealPinButton"));
    _revealPin->setIconSize(QSize(20, 20));
    connect(_revealPin, &QToolButton::clicked, this, [this] { _setPinHidden(!_pinHidden); });
    inputRow->addWidget(_revealPin);
    column->addWidget(_inputBox);

    _errorLabel = ui::makeLabel(QString(), ui::theme::font(13, QFont::Medium), errorRed, _form);
    _errorLabel->setObjectName(QStringLiteral("errorText"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setWordWrap(true);
    _errorLabel->hide();
    column->addSpacing(8);
    column->addWidget(_errorLabel);
    column->addSpacing(16);

    // The text is empty here because it depends on the kind; _applyType fills it in.
    _saveButton = ui::textButton(QString(), ui::ButtonKind::Primary, _form);
    _saveButton->setObjectName(QStringLiteral("saveRecord"));
    _saveButton->setFixedHeight(50);
    _saveButton->setFont(ui::theme::font(16, QFont::DemiBold));
    connect(_saveButton, &QPushButton::clicked, this, &AddEditContactSheet::_handleFormSubmit);
    column->addWidget(_saveButton);
}

void AddEditContactSheet::_selectType(ContactType type)
{
    // Also the selected kind: the input and every message start afresh.
    _selectedType = type;
    _errorMessage.reset();
    // Emptied before _applyType changes the echo mode and the limit, so the field does not hold a
    // PIN when it switches to plain display, and text of one kind is not carried into another.
    _input->clear();
    _pinHidden = true; // a PIN starts masked, whatever the last one was
    _applyType();
    _showError();
}

// Derives the look and behaviour of the form from _selectedType. The constructor runs it once for
// the first kind and _selectType after each choice; a new setting that depends on the kind belongs
// here so that both paths get it.
void AddEditContactSheet::_applyType()
{
    for (int i = 0; i < _segments.size(); ++i) {
        QPushButton* segment = _segments[i];
        const ContactType type = allContactTypes[size_t(i)];
        const bool selected = type == _selectedType;
        {
            const QSignalBlocker quiet(segment); // showing the choice is not a new choice
            segment->setChecked(selected);
        }
        segment->setIcon(icons::icon(contactTypeIcon(type), selected ? onPrimary : textMuted, 16));
        ui::theme::setStyleProperty(segment, "selected", selected);
        segment->graphicsEffect()->setEnabled(selected);
    }

    const bool phone = _selectedType == ContactType::phone;
    _countrySelector->setVisible(phone);
    _countryDivider->setVisible(phone);
    _input->setPlaceholderText(_hintText());
    _input->setAccessibleName(_hintText());
    // Other kinds pass null, which takes the digits filter off the shared input again.
    _typingLimit->setFilter(phone ? _digitsFilter : nullptr);
    // The 20 covers the number alone, since the dialling code sits in the selector.
    _typingLimit->setLimit(_selectedType == ContactType::phone   ? 20
                           : _selectedType == ContactType::pcPin ? 15
                                                                 : -1);
    // Hints shape an on-screen keyboard and check nothing; the text is validated on submit.
    _input->setInputMethodHints(_selectedType == ContactType::email ? Qt::ImhEmailCharactersOnly
                                : _selectedType == ContactType::phone
                                    ? Qt::ImhDialableCharactersOnly
                                : _selectedType == ContactType::website ? Qt::ImhUrlCharactersOnly
                                                                        : Qt::ImhNone);
    _saveButton->setText(_buttonText());
    _revealPin->setVisible(isSecretKind(_selectedType));
    // Run again with the flag unchanged, because the echo mode depends on the kind as well.
    _setPinHidden(_pinHidden);
}

void AddEditContactSheet::_setPinHidden(bool hidden)
{
    _pinHidden = hidden;
    // The flag alone does not mask: with _pinHidden true a PIN is shown as dots, while an email
    // address stays readable.
    const bool masked = hidden && isSecretKind(_selectedType);
    _input->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    ui::showRevealAction(_revealPin, hidden, tr("Show PIN"), tr("Hide PIN"));
}

// An empty result means that the text is acceptable; otherwise it holds the message to show.
std::optional<QString> AddEditContactSheet::_validateInput(const QString& text) const
{
    return records::validateValue(_selectedType, text);
}

void AddEditContactSheet::_handleFormSubmit()
{
    // Enter in the input and the save button both lead here, so the guard has to cover both.
    if (_isLoading) return;
    if (const auto error = _validateInput(_input->text())) {
        _errorMessage = *error;
        _showError();
        return;
    }
    // Told by kind, not by the outcome of the check: all text that gets this far has passed
    // validation, yet a website or PIN is recorded with false.
    const bool isValid = _selectedType == ContactType::email || _selectedType == ContactType::phone;
    _saveApiRequest(isValid);
}

QCoro::Task<> AddEditContactSheet::_saveApiRequest(bool isValid)
{
    // The sheet can be closed while a co_await is pending. After each one stillOpen is asked
    // before any member is touched, since this may no longer exist.
    QPointer<AddEditContactSheet> self(this);
    // Set before the first suspension, so that a second submit is already refused while the token
    // is being read.
    _setLoading(true);
    _errorMessage.reset();
    _showError();

    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    if (!token.found()) {
        // The message is set before the form is unlocked. Each failure path must call
        // _setLoading(false), or the sheet would stay covered.
        _showSnackBar(token.problem(), true);
        _setLoading(false);
        co_return;
    }

    // What is saved is taken now: the sheet cannot change while the request runs.
    const ContactType type = _selectedType;
    const QString title = _input->text().trimmed();
    vault::RecordFields fields{contactTypeSavingWord(type), title, std::nullopt};
    const QString code = _selectedCountryCode();
    // Other kinds leave the field unset rather than sending the selector's code, which exists for
    // them too.
    if (type == ContactType::phone) fields.phonePincode = code;
    // Copied out of the member, because it is used after the request, when the sheet may be gone.
    const std::optional<QString> editedId =
        _existing ? std::optional<QString>(_existing->id) : std::nullopt;
    const vault::Request request = _existing ? vault::editRecord(token.value, _existing->id, fields)
                                             : vault::addRecord(token.value, fields);

    const vault::Reply reply = co_await vault::send(request);
    // Uses only locals of the coroutine, so it can run before the check that the sheet is still
    // open.
    const vault::Verdict verdict = vault::judgeSaveRecord(reply, editedId);
    if (!ui::stillOpen(self)) co_return;
    if (verdict.outcome != vault::Outcome::Success) {
        _showSnackBar(verdict.message, true);
        _setLoading(false);
        co_return;
    }

    // The same form that the constructor splits: "+44" and "207946" become "+44 207946", so a
    // later edit finds its code again.
    const QString value = type == ContactType::phone ? code + QLatin1Char(' ') + title : title;
    // Built from what was sent, not read back. An edited record keeps its extra details and a new
    // one starts with an empty object; a verdict without an id gives an empty id.
    auto saved = std::make_shared<const ContactEntry>(
        verdict.id.value_or(QString()), type, value, isValid,
        _existing ? _existing->extraDetails : ContactEntry::Json::object(), platform::now());
    // Unlocked while the sheet is still open; after the route is closed nothing here touches the
    // sheet again.
    _setLoading(false);
    ui::closeRouteOf(this, QVariant::fromValue(SavedRecord(std::move(saved))));
}

// Errors go to the label under the input, where they stay until cleared; only other messages use
// the snack bar. Nothing is shown once the sheet has been closed.
void AddEditContactSheet::_showSnackBar(const QString& message, bool isError)
{
    if (!ui::NavigationStack::isOpen(this)) return;
    if (isError) {
        _errorMessage = message;
        _showError();
        return;
    }
    ui::showSnackBar(this, message, successGreen);
}

void AddEditContactSheet::_showError()
{
    // Announced when the text is new or the label was hidden, so submitting the same bad text
    // twice speaks once. _saveApiRequest clears the label first, so a save that fails again with
    // the same message is announced again.
    if (_errorMessage && (_errorLabel->isHidden() || _errorLabel->text() != *_errorMessage))
        ui::announce(this, *_errorMessage);
    _errorLabel->setText(_errorMessage.value_or(QString()));
    _errorLabel->setVisible(_errorMessage.has_value());
    ui::theme::setStyleProperty(_inputBox, "error", _errorMessage.has_value());
}

void AddEditContactSheet::_setLoading(bool loading)
{
    _isLoading = loading;
    // The layer takes the clicks; the disabled form keeps the keyboard out as well.
    _form->setEnabled(!loading);
    // No layout manages the cover, so it is sized by hand here and in resizeEvent.
    _cover->setGeometry(rect());
    _cover->setVisible(loading);
    // The form has been enabled above by the time focus is given, as a disabled widget cannot take
    // it.
    if (loading)
        _cover->raise();
    else if (ui::NavigationStack::isOpen(this))
        _input->setFocus(); // back to the input, to correct it after an error
}

void AddEditContactSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The cover is made after the form, at the end of the constructor, hence the test.
    if (_cover) _cover->setGeometry(rect());
}
