#include "screens/widgets/credential_card.h"

#include "ui/accessibility.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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
    column->addWidget(valueLine(tr("Phone: ") + record.phone, QStringLiteral("phoneText"), this));
    column->addWidget(valueLine(tr("Email: ") + record.email, QStringLiteral("emailText"), this));

    auto* passwordRow = new QHBoxLayout();
    passwordRow->setSpacing(6);
    passwordRow->addWidget(line(tr("Password: "), QStringLiteral("passwordCaption"), this), 0,
                           Qt::AlignTop);
    // A revealed password wraps (anywhere: it has no blanks to break at) instead of being cut.
    _passwordText =
        ui::makeDataLabel(QString(), ui::theme::font(14), textPrimary, this, ui::Fit::WrapAnywhere);
    _passwordText->setObjectName(QStringLiteral("passwordText"));
    passwordRow->addWidget(_passwordText, 1);
    _reveal = ui::iconButton(QIcon(), tr("Show password"), this);
    _reveal->setObjectName(QStringLiteral("revealButton"));
    _reveal->setIconSize(QSize(18, 18));
    connect(_reveal, &QToolButton::clicked, this, [this] {
        setPasswordHidden(!_hidden);
        emit revealToggled(_hidden);
    });
    passwordRow->addWidget(_reveal, 0, Qt::AlignTop);
    column->addLayout(passwordRow);

    column->addWidget(line(tr("Date Created: ") + credentials::_formatDate(record.createdDate),
                           QStringLiteral("createdText"), this));

    auto* dueRow = new QHBoxLayout();
    dueRow->setSpacing(6);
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
    row->addLayout(column, 1);

    _edit =
        ui::iconButton(icons::icon(QStringLiteral("pencil"), primary), tr("Edit credential"), this);
    _edit->setObjectName(QStringLiteral("editButton"));
    connect(_edit, &QToolButton::clicked, this, &CredentialCard::editRequested);
    _delete = ui::iconButton(icons::icon(QStringLiteral("trash"), errorRed),
                             tr("Delete credential"), this);
    _delete->setObjectName(QStringLiteral("deleteButton"));
    connect(_delete, &QToolButton::clicked, this, &CredentialCard::deleteRequested);
    row->addWidget(_edit, 0, Qt::AlignTop);
    row->addWidget(_delete, 0, Qt::AlignTop);

    // In reading order: the card's top row (edit, delete), then the password line.
    setTabOrder(_edit, _delete);
    setTabOrder(_delete, _reveal);
    setPasswordHidden(passwordHidden);
}

void CredentialCard::setPasswordHidden(bool hidden)
{
    using namespace ui::theme;
    _hidden = hidden;
    QFont f = ui::theme::font(14, hidden ? QFont::Bold : QFont::Normal);
    if (hidden) f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    _passwordText->setFont(f);
    _passwordText->setValue(hidden ? credentials::passwordMarks(_password) : _password);
    if (hidden) {
        _passwordText->setAccessibleName(tr("Password hidden"));
        _passwordText->setToolTip(QString());
    }
    // Hidden: an open eye offers to show it; shown: a crossed-out eye offers to hide it.
    _reveal->setIcon(
        icons::icon(hidden ? QStringLiteral("eye") : QStringLiteral("eye_off"), textSecondary));
    const QString action = hidden ? tr("Show password") : tr("Hide password");
    _reveal->setToolTip(action);
    _reveal->setAccessibleName(action);
}
