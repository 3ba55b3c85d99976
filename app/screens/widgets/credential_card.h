#pragma once
// The card of one credential on the record detail screen: name, phone, e-mail, password
// behind a reveal toggle, dates, the edit and delete buttons, and a copy button beside each
// of the phone, the e-mail and the password (which is copied without being shown).

#include "core/credential_record.h"

#include <QFrame>
#include <QList>

class QToolButton;
namespace ui {
class DataLabel;
}

class CredentialCard : public QFrame
{
    Q_OBJECT
public:
    CredentialCard(const CredentialRecord& record, bool passwordHidden, QWidget* parent = nullptr);

    void setPasswordHidden(bool hidden);

    // What Tab reaches on the card, in reading order: the name with the edit and delete
    // buttons at the end of its row, then each value followed by its buttons.
    QList<QWidget*> tabStops() const;

signals:
    void revealToggled(bool hidden);
    void editRequested();
    void deleteRequested();
    // A copy button was pressed: what it copies, what to call it, and whether it is secret.
    void copyRequested(const QString& value, const QString& what, bool secret);

private:
    QString _password;
    bool _hidden = true;
    ui::DataLabel* _passwordText = nullptr;
    QToolButton* _reveal = nullptr;
    QToolButton* _edit = nullptr;
    QToolButton* _delete = nullptr;
    QToolButton* _copyPhone = nullptr;
    QToolButton* _copyEmail = nullptr;
    QToolButton* _copyPassword = nullptr;
    QList<QWidget*> _valueRows; // name, phone, e-mail and password labels
};
