#pragma once
// The card of one credential on the record detail screen: name, phone, e-mail, password
// behind a reveal toggle, dates, and the edit and delete buttons.

#include "core/credential_record.h"

#include <QFrame>

class QToolButton;
namespace ui {
class DataLabel;
}

class CredentialCard : public QFrame
{
    Q_OBJECT
public:
    CredentialCard(const CredentialRecord& record, bool passwordHidden, QWidget* parent = nullptr);

    bool passwordHidden() const { return _hidden; }
    void setPasswordHidden(bool hidden);

    QToolButton* revealButton() const { return _reveal; }
    QToolButton* editButton() const { return _edit; }
    QToolButton* deleteButton() const { return _delete; }

signals:
    void revealToggled(bool hidden);
    void editRequested();
    void deleteRequested();

private:
    QString _password;
    bool _hidden = true;
    ui::DataLabel* _passwordText = nullptr;
    QToolButton* _reveal = nullptr;
    QToolButton* _edit = nullptr;
    QToolButton* _delete = nullptr;
};
