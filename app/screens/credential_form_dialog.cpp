/*
 * Builds the form that adds or edits a credential, checks what was typed, sends it to the vault
 * service and hands the saved record back to the caller. show() puts the form on the navigation
 * stack and waits; the constructor fills the fields, and _onSubmit() runs the checks, reads the
 * session token, sends the request and closes the dialog with the result. The saving and
 * date-picking steps are coroutines that can outlive the dialog, so after a wait they check that
 * it is still open before touching its members. The _submitting flag keeps a second save or a date
 * change out while a save is running.
 */
#include "screens/credential_form_dialog.h"

#include "core/vault_service.h"
#include "platform/clock.h"
#include "platform/session_token.h"
#include "screens/widgets/credential_date_picker.h"
#include "ui/accessibility.h"
#include "ui/busy_cover.h"
#include "ui/busy_spinner.h"
#include "ui/digit_filter.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/secret_field.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/typing_limit.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int formWidth = 420;
// Room for the longest number _validatePhone() accepts: a plus sign and 15 digits make 16
// characters.
constexpr int phoneMaxLength = 16;
// The latest day handed to the date picker; the earliest is the current day, worked out in
// _pickReminderDate().
const QDate lastReminderDate(2035, 1, 1);

// A scroll area as tall as its form when there is room: the dialog then needs no scrolling.
class FormScroll final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // Starts from the form's own hint and raises its height to what the form needs at the
    // viewport's present width. If the hint is 300 high but wrapped error texts need 340 at that
    // width, 340 is used. The height is only ever raised, never lowered.
    QSize sizeHint() const override
    {
        QWidget* form = widget();
        // Until setWidget() has been called there is no form to measure.
        if (!form) return QScrollArea::sizeHint();
        QSize inner = form->sizeHint();
        // Wrapped texts make the form taller at the width it really gets.
        const int width = viewport()->width() > 0 ? viewport()->width() : inner.width();
        if (form->hasHeightForWidth())
            inner.setHeight(std::max(inner.height(), form->heightForWidth(width)));
        return inner + QSize(2 * frameWidth(), 2 * frameWidth());
    }

protected:
    // Chooses the scroll bar policy before the base class handles the resize, so that its own
    // scroll bar update already works with the new policy.
    void resizeEvent(QResizeEvent* event) override
    {
        // No scroll bar while the form fits: a stale one would only narrow and clip the fields.
        if (QWidget* form = widget()) {
            const bool fits =
                form->sizeHint().height() <= event->size().height() - 2 * frameWidth();
            setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        }
        QScrollArea::resizeEvent(event);
    }
};

// For name, phone and e-mail only; the password is read straight from its field because blanks in
// it count.
QString trimmedText(const QLineEdit* edit)
{
    return edit->text().trimmed();
}

} // namespace

// The order of the steps matters. _addField() creates the password and calendar buttons along with
// their fields, so _setPasswordHidden() and the tab order can only come after all fields exist.
// Start values go in last, once the widgets they fill are ready.
CredentialFormDialog::CredentialFormDialog(QString vaultId,
                                           std::optional<CredentialRecord> initialData,
                                           QWidget* parent)
    : QWidget(parent), _vaultId(std::move(vaultId)), _initialData(std::move(initialData))
{
    using namespace ui::theme;
    setObjectName(QStringLiteral("credentialFormDialog"));
    setFixedWidth(formWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* title = ui::makeLabel(isEdit() ? tr("Edit Credential") : tr("Add Credential"),
                                ui::theme::font(titleSize, QFont::Bold), textPrimary, this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    column->addWidget(title);

    auto* scroll = new FormScroll(this);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setFocusPolicy(Qt::NoFocus); // the fields take the focus, not their frame
    // Lets the form follow the width of the scroll area; with the horizontal bar switched off,
    // wider content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    form->setObjectName(QStringLiteral("form"));
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 4, 6, 4);
    fields->setSpacing(14);

    Field name =
        _addField(form, tr("Name *"), tr("Enter name"), QStringLiteral("person"), tr("Name"));
    name.edit->setObjectName(QStringLiteral("nameField"));
    ui::setInitialFocus(name.edit);
    name.error->setObjectName(QStringLiteral("nameError"));
    name.edit->setAccessibleDescription(tr("Required"));
    _nameController = name.edit;
    _nameError = name.error;
    fields->addWidget(name.box);

    Field phone = _addField(form, tr("Phone Number"), tr("e.g. +19876543210"),
                            QStringLiteral("phone_mobile"), tr("Phone Number"));
    phone.edit->setObjectName(QStringLiteral("phoneField"));
    phone.error->setObjectName(QStringLiteral("phoneError"));
    _phoneController = phone.edit;
    _phoneError = phone.error;
    fields->addWidget(phone.box);

    Field email = _addField(form, tr("Email Address"), tr("e.g. jane.doe@example.com"),
                            QStringLiteral("mail"), tr("Email Address"));
    email.edit->setObjectName(QStringLiteral("emailField"));
    email.error->setObjectName(QStringLiteral("emailError"));
    _emailController = email.edit;
    _emailError = email.error;
    fields->addWidget(email.box);

    Field password = _addField(form, tr("Password"), tr("Enter password"), QStringLiteral("lock"),
                               tr("Password"));
    password.edit->setObjectName(QStringLiteral("passwordField"));
    password.error->setObjectName(QStringLiteral("passwordError"));
    _passwordController = password.edit;
    // Shown or not, the password leaves the field only through the secret clipboard.
    ui::guardSecretEdit(_passwordController, tr("Password"));
    fields->addWidget(password.box);

    Field reminder =
        _addField(form, tr("Next Reminder of Change Password"), tr("Tap to select date"),
                  QStringLiteral("alarm"), tr("Next Reminder of Change Password"));
    reminder.edit->setObjectName(QStringLiteral("reminderDateField"));
    reminder.error->setObjectName(QStringLiteral("reminderDateError"));
    _reminderDateController = reminder.edit;
    _reminderDateController->setReadOnly(true);
    _reminderDateController->setCursor(Qt::PointingHandCursor);
    _reminderDateController->setAccessibleDescription(tr("Press Enter or Space to choose a date"));
    // A read-only line edit has no clicked signal, so eventFilter() turns clicks and keys on it
    // into opening the picker.
    _reminderDateController->installEventFilter(this);
    fields->addWidget(reminder.box);
    // Takes up spare height, so the fields stay together at the top instead of spreading out.
    fields->addStretch(1);

    scroll->setWidget(form);
    _scroll = scroll;
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch(1);
    _cancelButton = ui::textButton(tr("Cancel"), ui::ButtonKind::Text, this);
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Unlike the end of _onSubmit(), this closes the route without passing a record.
    connect(_cancelButton, &QPushButton::clicked, this, [this] { ui::closeRouteOf(this); });
    _confirmButton =
        ui::textButton(isEdit() ? tr("Update") : tr("Save"), ui::ButtonKind::Primary, this);
    _confirmButton->setObjectName(QStringLiteral("confirmButton"));
    // _setSubmitting() empties the button's text while saving; the minimum width keeps the button
    // from shrinking around the spinner.
    _confirmButton->setMinimumWidth(110);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(_confirmButton, &QPushButton::clicked, this, [this] { _onSubmit(); });
    // A child of the button but in no layout, so _setSubmitting() positions it by hand each time
    // it is shown.
    _confirmSpinner = new BusySpinner(18, onPrimary, _confirmButton);
    _confirmSpinner->hide();
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_confirmButton);
    column->addLayout(buttons);

    // The white veil with a progress mark that covers the form while it is being saved.
    _veil = new ui::BusyCover(ui::BusyCover::Tone::Light, 36, tr("Saving"), this);
    _veil->setObjectName(QStringLiteral("submittingVeil"));
    _veil->hide();

    // The fields start from the credential being edited, or empty.
    const CredentialRecord start = _initialData.value_or(CredentialRecord{});
    _nameController->setText(start.name);
    _phoneController->setText(start.phone);
    // After the text: a phone from the service keeps its blanks until the user edits it.
    // Only digits and plus signs, typed or pasted; a full field refuses the keystroke
    // instead of dropping a character already there.
    new ui::TypingLimit(_phoneController, phoneMaxLength,
                        new ui::DigitFilter({.alsoKeep = QStringLiteral("+")}, _phoneController));
    _emailController->setText(start.email);
    _passwordController->setText(start.password);
    // An edited credential keeps its creation date if that is valid; a new one, or one with an
    // invalid date, gets the present time. The form doesn't show this value, it only goes into the
    // record returned by _onSubmit().
    _createdDate = _initialData && _initialData->createdDate.isValid() ? _initialData->createdDate
                                                                       : platform::clock().now();
    _reminderDate = _initialData ? _initialData->nextReminderDate : std::nullopt;
    if (_reminderDate) _reminderDateController->setText(credentials::_formatDate(*_reminderDate));
    // Also gives the toggle its first icon, as _addField() creates it with an empty one.
    _setPasswordHidden(true);

    // Each call links one pair, so the chain must be kept unbroken when a field is added. The
    // password toggle and the calendar button come right after the fields they belong to.
    setTabOrder(_nameController, _phoneController);
    setTabOrder(_phoneController, _emailController);
    setTabOrder(_emailController, _passwordController);
    setTabOrder(_passwordController, _passwordToggle);
    setTabOrder(_passwordToggle, _reminderDateController);
    setTabOrder(_reminderDateController, _calendarButton);
    setTabOrder(_calendarButton, _cancelButton);
    setTabOrder(_cancelButton, _confirmButton);
    // Focus given to the dialog itself lands in the name field.
    setFocusProxy(_nameController);
}

CredentialFormDialog::~CredentialFormDialog() = default;

// Builds caption, framed input and hidden error label in one box. The caller places the box in the
// form and keeps the pointers to the input and the label. The icon name does more than pick a
// picture: "lock" also creates _passwordToggle and "alarm" creates _calendarButton, so changing
// either name at the call means changing it here too, or the constructor would use a button that
// was never made.
CredentialFormDialog::Field CredentialFormDialog::_addField(QWidget* form, const QString& label,
                                                            const QString& hint,
                                                            const QString& icon,
                                                            const QString& accessibleName)
{
    using namespace ui::theme;
    Field field;
    field.box = new QWidget(form);
    auto* column = new QVBoxLayout(field.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* caption =
        ui::makeLabel(label, ui::theme::font(13, QFont::DemiBold), textSecondary, field.box);
    column->addWidget(caption);

    field.edit = new QLineEdit(field.box);
    field.edit->setPlaceholderText(hint);
    field.edit->setAccessibleName(accessibleName);
    field.edit->setFrame(false);
    field.edit->setFont(ui::theme::font(bodySize));
    field.edit->setMinimumHeight(28);
    caption->setBuddy(field.edit);

    QWidget* trailing = nullptr;
    if (icon == QLatin1String("lock")) {
        _passwordToggle = ui::iconButton(QIcon(), tr("Show password"), field.box);
        _passwordToggle->setObjectName(QStringLiteral("passwordToggle"));
        // Reads _obscurePassword at the moment of the click, so each press flips the current
        // state.
        connect(_passwordToggle, &QToolButton::clicked, this,
                [this] { _setPasswordHidden(!_obscurePassword); });
        trailing = _passwordToggle;
    } else if (icon == QLatin1String("alarm")) {
        _calendarButton = ui::iconButton(icons::icon(QStringLiteral("calendar"), textSecondary),
                                         tr("Choose date"), field.box);
        _calendarButton->setObjectName(QStringLiteral("calendarButton"));
        connect(_calendarButton, &QToolButton::clicked, this, [this] { _pickReminderDate(); });
        trailing = _calendarButton;
    }
    column->addWidget(_fieldDecoration(field.edit, icon, trailing, field.box));

    field.error = ui::makeLabel(QString(), ui::theme::font(12), errorRed, field.box);
    field.error->setWordWrap(true);
    // A hidden widget takes no room in a layout, so the form grows only when _validateForm() shows
    // a message.
    field.error->hide();
    column->addWidget(field.error);
    return field;
}

// Puts icon, input and optional button in one frame, so that they look like a single field. The
// input and the button move from the field's box into the frame, which then owns them; pointers
// held elsewhere stay valid.
QWidget* CredentialFormDialog::_fieldDecoration(QLineEdit* edit, const QString& icon,
                                                QWidget* trailing, QWidget* parent)
{
    using namespace ui::theme;
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("fieldFrame"));
    auto* row = new QHBoxLayout(frame);
    // The right margin drops from 12 to 4 when a button ends the row.
    row->setContentsMargins(12, 6, trailing ? 4 : 12, 6);
    row->setSpacing(10);
    auto* leading = new QLabel(frame);
    leading->setPixmap(icons::pixmap(icon, textSecondary, 20));
    row->addWidget(leading);
    edit->setParent(frame);
    row->addWidget(edit, 1);
    if (trailing) {
        trailing->setParent(frame);
        row->addWidget(trailing);
    }
    return frame;
}

// Opens the form as a dialog and waits until it closes. The result is empty when the context has
// no navigation stack, when the dialog gives no answer and when the answer is not a
// CredentialRecord, so callers need to handle just one "nothing saved" case.
QCoro::Task<std::optional<CredentialRecord>>
CredentialFormDialog::show(QWidget* context, QString vaultId,
                           std::optional<CredentialRecord> initialData)
{
    ui::NavigationStack* stack = ui::stackOf(context);
    if (!stack) co_return std::nullopt;
    // Created only once a stack is known to exist: the dialog has no parent, so returning after
    // this point without handing it over would leak it.
    auto* dialog = new CredentialFormDialog(std::move(vaultId), std::move(initialData));
    ui::DialogOptions options;
    options.accessibleName = dialog->isEdit() ? tr("Edit Credential") : tr("Add Credential");
    // The context widget may be gone when this wait ends, and it is not used afterwards.
    const std::optional<QVariant> answer = co_await stack->showDialog(dialog, options);
    if (!answer || !answer->canConvert<CredentialRecord>()) co_return std::nullopt;
    co_return answer->value<CredentialRecord>();
}

// ---- Checks ------------------------------------------------------------------------

std::optional<QString> CredentialFormDialog::_validateName(const QString& text)
{
    if (text.trimmed().isEmpty()) return tr("Name is required");
    return std::nullopt;
}

// Blanks inside the number are removed for the check only: "+1 987 654 3210" is tested as
// "+19876543210", whose 11 digits pass, while 7 digits fail. The text in the field is left as it
// is, so _onSubmit() sends inner blanks along. Other separators, such as dashes, are refused.
std::optional<QString> CredentialFormDialog::_validatePhone(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.isEmpty()) return std::nullopt; // the phone is optional
    digits.removeIf([](QChar c) { return c.isSpace(); });
    static const QRegularExpression form(QStringLiteral("^\\+?[0-9]{8,15}$"));
    if (!form.match(digits).hasMatch()) return tr("Enter a valid 8 to 15 digit phone number");
    return std::nullopt;
}

std::optional<QString> CredentialFormDialog::_validateEmail(const QString& text)
{
    const QString address = text.trimmed();
    if (address.isEmpty()) return std::nullopt; // the e-mail is optional
    // ASCII classes on purpose: \w would also take letters of other scripts.
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z0-9_.-]+@([A-Za-z0-9_-]+\\.)+[A-Za-z0-9_-]{2,4}$"));
    if (!form.match(address).hasMatch()) return tr("Enter a valid email address");
    return std::nullopt;
}

// Checks name, phone and e-mail and shows the message for each failing one; password and reminder
// date are not checked. Returns true only if all three pass.
bool CredentialFormDialog::_validateForm()
{
    const auto show = [](QLabel* label, const std::optional<QString>& error) {
        label->setText(error.value_or(QString()));
        // Runs for passing fields too, which removes a message left from an earlier attempt.
        label->setVisible(error.has_value());
        return !error.has_value();
    };
    bool ok = show(_nameError, _validateName(_nameController->text()));
    // show() stands before "&& ok" so that it runs even after an earlier failure. The other way
    // round, the first error would stop the later fields from updating their messages.
    ok = show(_phoneError, _validatePhone(_phoneController->text())) && ok;
    ok = show(_emailError, _validateEmail(_emailController->text())) && ok;
    // The check texts make the form taller: let the dialog grow while the window has room.
    _scroll->updateGeometry();
    updateGeometry();
    return ok;
}

// ---- Actions -----------------------------------------------------------------------

QCoro::Task<> CredentialFormDialog::_pickReminderDate()
{
    // The form may not change while it is being saved.
    if (_submitting) co_return;
    // The dialog can be destroyed while the picker is open, and this pointer then becomes null.
    QPointer<CredentialFormDialog> self(this);
    // Read once, so that the comparison and the first selectable day agree even around midnight.
    // Reminders chosen here are stored as midnight: at 14:00 a reminder for today counts as
    // passed, yet the picker still opens on today.
    const QDateTime now = platform::clock().now();
    const QDate first = now.date();
    // A date already passed opens the picker on today.
    const QDate initial = _reminderDate && *_reminderDate >= now ? _reminderDate->date() : first;
    const std::optional<QDate> picked =
        co_await CredentialDatePicker::pick(this, initial, first, lastReminderDate);
    // The open check must come first: it keeps _submitting from being read on a destroyed dialog.
    // A cancelled picker leaves the earlier date in place.
    if (!ui::stillOpen(self) || !picked || _submitting) co_return;
    _reminderDate = QDateTime(*picked, QTime(0, 0), Qt::LocalTime);
    _reminderDateController->setText(credentials::_formatDate(*_reminderDate));
}

// Saves in two waits, one for the session token and one for the service. Each failure after the
// form is locked shows a message and unlocks it with the input kept, so the user can try again.
// Success leaves it locked, because the dialog closes.
QCoro::Task<> CredentialFormDialog::_onSubmit()
{
    if (_submitting) co_return;
    if (!_validateForm()) co_return;
    QPointer<CredentialFormDialog> self(this);
    // Copied before the first wait, so the request and the returned record carry the same date.
    const std::optional<QDateTime> reminder = _reminderDate;
    _setSubmitting(true);

    const platform::SessionToken token = co_await platform::readSessionToken();
    // If the dialog closed during the wait, its members may no longer exist, so nothing is
    // unlocked or shown.
    if (!ui::stillOpen(self)) co_return;
    if (!token.found()) {
        _showSnackBar(token.problem(), true);
        _setSubmitting(false);
        co_return;
    }

    std::optional<QString> editedId;
    if (isEdit()) {
        // Without an id the service could not be told which credential to change, so the edit
        // stops before any request is built.
        editedId = _initialData->idText();
        if (editedId->isEmpty()) {
            _showSnackBar(tr("Credential id missing, cannot edit"), true);
            _setSubmitting(false);
            co_return;
        }
    }

    // Filled once and used for both the request and the record returned at the end, so the caller
    // sees the same values that were sent.
    vault::CredentialFields fields;
    fields.vaultId = _vaultId;
    fields.name = trimmedText(_nameController);
    fields.phoneNumber = trimmedText(_phoneController);
    fields.email = trimmedText(_emailController);
    fields.password = _passwordController->text(); // exactly as typed
    // Only the day is sent; the time part stays in the local record. Without a reminder the field
    // is left unset.
    if (reminder) fields.expirationDate = reminder->date();

    // An id selects editing, its absence adding. The same editedId goes to judgeSaveCredential()
    // below, so the reply is judged for the same kind of request.
    vault::Request request = editedId ? vault::editCredential(token.value, *editedId, fields)
                                      : vault::addCredential(token.value, fields);
    const vault::Reply reply = co_await vault::send(std::move(request));
    if (!ui::stillOpen(self)) co_return; // closed meanwhile: nothing shown, nothing returned
    const vault::Verdict verdict = vault::judgeSaveCredential(reply, editedId);
    if (verdict.outcome != vault::Outcome::Success) {
        _showSnackBar(verdict.message, true);
        _setSubmitting(false);
        co_return;
    }

    CredentialRecord saved;
    // Taken from the verdict, so a newly added credential gets an id here as well.
    saved.id = verdict.id;
    saved.vaultId = _vaultId;
    saved.name = fields.name;
    saved.phone = fields.phoneNumber;
    saved.email = fields.email;
    saved.password = fields.password;
    saved.createdDate = _createdDate;
    saved.nextReminderDate = reminder;
    // The form has no field for this value, so it is carried over; otherwise an edit would return
    // a record without it.
    if (_initialData) saved.pcPin = _initialData->pcPin;
    // Shown before the route closes, while this widget can still serve as the message's anchor.
    _showSnackBar(verdict.message);
    ui::closeRouteOf(this, QVariant::fromValue(saved));
}

// ---- Look --------------------------------------------------------------------------

void CredentialFormDialog::_setSubmitting(bool submitting)
{
    // The flag guards _onSubmit(), _pickReminderDate() and eventFilter(), on top of the disabled
    // widgets. The veil covers only the scroll area, which is why the two buttons below it are
    // disabled separately.
    _submitting = submitting;
    for (QWidget* w :
         {static_cast<QWidget*>(_nameController), static_cast<QWidget*>(_phoneController),
          static_cast<QWidget*>(_emailController), static_cast<QWidget*>(_passwordController),
          static_cast<QWidget*>(_reminderDateController), static_cast<QWidget*>(_passwordToggle),
          static_cast<QWidget*>(_calendarButton)})
        w->setEnabled(!submitting);
    _cancelButton->setEnabled(!submitting);
    _confirmButton->setEnabled(!submitting);
    _confirmButton->setText(submitting ? QString() : (isEdit() ? tr("Update") : tr("Save")));
    // The button keeps its name for screen readers while its word gives way to the spinner.
    _confirmButton->setAccessibleName(submitting ? tr("Saving") : QString());
    _confirmSpinner->setVisible(submitting);
    if (submitting) {
        // Centres the spinner by halving the space left over: in a button 110 wide, a spinner 18
        // wide starts at (110 - 18) / 2 = 46.
        _confirmSpinner->move((_confirmButton->width() - _confirmSpinner->sizeHint().width()) / 2,
                              (_confirmButton->height() - _confirmSpinner->sizeHint().height()) /
                                  2);
        _confirmSpinner->resize(_confirmSpinner->sizeHint());
    }
    // Error texts may have changed the layout since the last resize of the dialog, so the veil is
    // fitted again before it appears.
    _placeVeil();
    _veil->setVisible(submitting);
    if (submitting) _veil->raise();
}

// Keeps the flag, the echo mode, the icon and the spoken name in step; changing one of them
// elsewhere would let them drift apart.
void CredentialFormDialog::_setPasswordHidden(bool hidden)
{
    _obscurePassword = hidden;
    _passwordController->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // Hidden: a crossed-out eye; shown: an open eye. The name says what a press does.
    _passwordToggle->setIcon(icons::icon(hidden ? QStringLiteral("eye_off") : QStringLiteral("eye"),
                                         ui::theme::textSecondary));
    const QString action = hidden ? tr("Show password") : tr("Hide password");
    _passwordToggle->setToolTip(action);
    _passwordToggle->setAccessibleName(action);
}

void CredentialFormDialog::_showSnackBar(const QString& message, bool isError)
{
    ui::showSnackBar(this, message, isError ? ui::theme::errorRed : ui::theme::successGreen);
}

// Scroll area and veil are both direct children of the dialog, so the geometry can be copied
// without converting coordinates.
void CredentialFormDialog::_placeVeil()
{
    if (_veil && _scroll) _veil->setGeometry(_scroll->geometry());
}

void CredentialFormDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The veil is in no layout, so it has to follow the scroll area by hand, after the base class
    // has handled the resize.
    _placeVeil();
}

// Lets the read-only date field act like a button. Returning true keeps the handled event from
// reaching the field; everything else, such as Tab, passes through, so keyboard navigation still
// works. While a save is running nothing is intercepted.
bool CredentialFormDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _reminderDateController && !_submitting) {
        if (event->type() == QEvent::MouseButtonRelease) {
            _pickReminderDate();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Qt reports the main Enter key as Key_Return and the one on the number pad as
            // Key_Enter, so both are needed.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                _pickReminderDate();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
