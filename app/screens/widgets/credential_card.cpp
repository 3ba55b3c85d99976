/*
 * Lays out one credential as a card and turns its buttons into signals; copying, editing and
 * deleting are left to whoever is connected. The constructor reads the record once and keeps only
 * the password and the hidden flag from it, so a changed record needs a new card.
 * setPasswordHidden() is the one place that switches the password line: the constructor calls it
 * for the first state and the reveal button for later ones. tabStops() then works out the keyboard
 * order from the finished widgets.
 */
#include "screens/widgets/credential_card.h"

#include "ui/accessibility.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/secret_field.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Wraps, so a long caption or date makes the card taller instead of wider.
QLabel* line(const QString& text, const QString& name, QWidget* parent,
             const QColor& colour = ui::theme::textSecondary)
{
    auto* label = ui::makeLabel(text, ui::theme::font(14), colour, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// A line that shows one of the credential's values, after its caption.
ui::DataLabel* valueLine(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = ui::makeDataLabel(text, ui::theme::font(14), ui::theme::textSecondary, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

CredentialCard::CredentialCard(const CredentialRecord& record, bool passwordHidden, QWidget* parent)
    : QFrame(parent), _password(record.password), _hidden(passwordHidden)
{
    using namespace ui::theme;
    setObjectName(QStringLiteral("credentialCard"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 10, 14);
    row->setSpacing(14);

    auto* shield = new QLabel(this);
    shield->setPixmap(icons::pixmap(QStringLiteral("shield"), primary, 28));
    row->addWidget(shield, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(5);
    auto* name =
        ui::makeDataLabel(record.name, ui::theme::font(16, QFont::Bold), textPrimary, this);
    name->setObjectName(QStringLiteral("credentialName"));
    column->addWidget(name);
    // Each copy button sits at the end of its value's line, so that the three line up.
    const auto copyButton = [this](const QString& value, const QString& buttonName,
                                   const QString& action, const QString& what, bool secret) {
        // The button is a child of the card from the start, so making it visible below cannot open
        // it as a window of its own.
        auto* button = ui::iconButton(icons::icon(QStringLiteral("copy"), ui::theme::textSecondary),
                                      action, this);
        button->setObjectName(buttonName);
        button->setIconSize(QSize(18, 18));
        button->setVisible(!value.isEmpty()); // nothing to copy
        // The lambda holds its own copies of the strings, because the references passed to
        // copyButton are gone by the time of a click.
        connect(button, &QToolButton::clicked, this,
                [this, value, what, secret] { emit copyRequested(value, what, secret); });
        return button;
    };
    auto* phoneRow = new QHBoxLayout();
    // The caption is part of the label's text, while the copy button gets the bare value: "Phone:
    // 555" is shown, but "555" is copied. The e-mail line works the same way.
    auto* phone = valueLine(tr("Phone: ") + record.phone, QStringLiteral("phoneText"), this);
    phoneRow->addWidget(phone, 1);
    _copyPhone = copyButton(record.phone, QStringLiteral("copyPhoneButton"), tr("Copy phone"),
                            tr("Phone"), false);
    phoneRow->addWidget(_copyPhone, 0, Qt::AlignVCenter);
    column->addLayout(phoneRow);
    auto* emailRow = new QHBoxLayout();
    auto* email = valueLine(tr("Email: ") + record.email, QStringLiteral("emailText"), this);
    emailRow->addWidget(email, 1);
    _copyEmail = copyButton(record.email, QStringLiteral("copyEmailButton"), tr("Copy e-mail"),
                            tr("E-mail"), false);
    emailRow->addWidget(_copyEmail, 0, Qt::AlignVCenter);
    column->addLayout(emailRow);

    auto* passwordRow = new QHBoxLayout();
    passwordRow->setSpacing(6);
    // This caption is a label of its own, so the bold, widely spaced font of the hidden password
    // does not affect it.
    passwordRow->addWidget(line(tr("Password: "), QStringLiteral("passwordCaption"), this), 0,
                           Qt::AlignTop);
    // A revealed password wraps (anywhere: it has no blanks to break at) instead of being cut.
    _passwordText =
        ui::makeDataLabel(QString(), ui::theme::font(14), textPrimary, this, ui::Fit::WrapAnywhere);
    _passwordText->setObjectName(QStringLiteral("passwordText"));
    _passwordText->setSecret(true);
    // Its lines start level with the caption, however tall the row gets.
    _passwordText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    passwordRow->addWidget(_passwordText, 1);
    // The icon is left empty here; the setPasswordHidden() call at the end of the constructor
    // passes the button to ui::showRevealAction() with the real state.
    _reveal = ui::iconButton(QIcon(), tr("Show password"), this);
    _reveal->setObjectName(QStringLiteral("revealButton"));
    _reveal->setIconSize(QSize(18, 18));
    // _hidden is already flipped when the signal goes out, so a click on a hidden password emits
    // false. setPasswordHidden() emits nothing itself, which lets a receiver call it without
    // starting a loop.
    connect(_reveal, &QToolButton::clicked, this, [this] {
        setPasswordHidden(!_hidden);
        emit revealToggled(_hidden);
    });
    passwordRow->addWidget(_reveal, 0, Qt::AlignTop);
    // The password is copied as it is stored, whether it is shown or not, and as a secret.
    _copyPassword = copyButton(record.password, QStringLiteral("copyPasswordButton"),
                               tr("Copy password"), tr("Password"), true);
    passwordRow->addWidget(_copyPassword, 0, Qt::AlignTop);
    column->addLayout(passwordRow);
    // tabStops() picks these by index: 0 name, 1 phone, 2 e-mail, 3 password. A new row must keep
    // these positions or change the lookup there.
    _valueRows = {name, phone, email, _passwordText};

    column->addWidget(line(tr("Date Created: ") + credentials::_formatDate(record.createdDate),
                           QStringLiteral("createdText"), this));

    auto* dueRow = new QHBoxLayout();
    dueRow->setSpacing(6);
    // The reminder date is optional and is dereferenced only when this is true. Otherwise the line
    // reads "Not set" in the unset colour and keeps the normal weight.
    const bool set = record.nextReminderDate.has_value();
    const QColor dueColour = set ? warningAmber : textUnset;
    auto* calendar = new QLabel(this);
    calendar->setPixmap(icons::pixmap(QStringLiteral("calendar"), dueColour, 16));
    dueRow->addWidget(calendar);
    auto* due = line(tr("Next Password Change Due: ") +
                         (set ? credentials::_formatDate(*record.nextReminderDate) : tr("Not set")),
                     QStringLiteral("nextChangeText"), this, dueColour);
    if (set) due->setFont(ui::theme::font(14, QFont::DemiBold));
    dueRow->addWidget(due, 1);
    column->addLayout(dueRow);
    // The column takes all the spare width, which holds the edit and delete buttons at the right
    // edge.
    row->addLayout(column, 1);

    _edit =
        ui::iconButton(icons::icon(QStringLiteral("pencil"), primary), tr("Edit credential"), this);
    _edit->setObjectName(QStringLiteral("editButton"));
    // The signal carries no record, so the receiver must know which card it connected to.
    connect(_edit, &QToolButton::clicked, this, &CredentialCard::editRequested);
    _delete = ui::iconButton(icons::icon(QStringLiteral("trash"), errorRed),
                             tr("Delete credential"), this);
    _delete->setObjectName(QStringLiteral("deleteButton"));
    connect(_delete, &QToolButton::clicked, this, &CredentialCard::deleteRequested);
    row->addWidget(_edit, 0, Qt::AlignTop);
    row->addWidget(_delete, 0, Qt::AlignTop);

    // Has to come after all the widgets are built: it writes to the password label and the reveal
    // button, and tabStops() reads the rows and buttons.
    setPasswordHidden(passwordHidden);
    const QList<QWidget*> stops = tabStops();
    // Links neighbours from first to last, so stops A, B, C become A to B, then B to C. With fewer
    // than two stops the loop does nothing.
    for (qsizetype i = 1; i < stops.size(); ++i)
        setTabOrder(stops[i - 1], stops[i]);
}

// Worked out afresh on each call from the current focus policies and visibility, so the list can
// differ from the one the constructor chained.
QList<QWidget*> CredentialCard::tabStops() const
{
    // A value without text takes no focus (nothing to select), and a copy button without a
    // value is hidden: both are left out.
    const auto wanted = [this](QWidget* w) {
        // isVisibleTo() asks whether the widget would show if the card did. isVisible() would be
        // false for everything while the constructor runs, as the card is not on screen yet.
        return (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this);
    };
    // value() gives a null pointer for a missing index, and the loop below skips nulls.
    const QList<QList<QWidget*>> lines = {
        {_valueRows.value(0), _edit, _delete},
        {_valueRows.value(1), _copyPhone},
        {_valueRows.value(2), _copyEmail},
        {_valueRows.value(3), _reveal, _copyPassword},
    };
    QList<QWidget*> stops;
    for (const QList<QWidget*>& line : lines)
        for (QWidget* w : line)
            if (w && wanted(w)) stops.append(w);
    return stops;
}

void CredentialCard::setPasswordHidden(bool hidden)
{
    using namespace ui::theme;
    _hidden = hidden;
    // The font is built anew each time, so the extra letter spacing of the marks never carries
    // over to a revealed password.
    QFont f = ui::theme::font(14, hidden ? QFont::Bold : QFont::Normal);
    if (hidden) f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    _passwordText->setFont(f);
    // While hidden, the label is given only the marks; the password itself stays in _password for
    // the next reveal.
    _passwordText->setValue(hidden ? credentials::passwordMarks(_password) : _password);
    // Runs after setValue() so that these two settings have the last word: the accessible name
    // describes the state instead of the marks, and no tooltip is left to show the password on
    // hover.
    if (hidden) {
        _passwordText->setAccessibleName(tr("Password hidden"));
        _passwordText->setToolTip(QString());
    }
    ui::showRevealAction(_reveal, hidden, tr("Show password"), tr("Hide password"));
}
