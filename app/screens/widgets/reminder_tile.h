#pragma once
// One reminder drawn as a frosted card: the urgency badge, the title and description, the
// date and the delete button (or a small spinner while its deletion runs).
//
// The card itself takes focus so that a keyboard user can walk the list: Up and Down ask
// for the neighbouring card, Delete asks to delete this one. A screen reader reads the
// title as its name and the description with the status as its description.

#include "core/vault_service.h"

#include <QColor>
#include <QFrame>
#include <QString>

class BusySpinner;
class QLabel;
class QStackedLayout;
class QToolButton;

class ReminderTile : public QFrame
{
    Q_OBJECT
public:
    ReminderTile(quint64 key, const vault::Json& item, QWidget* parent = nullptr);

    quint64 key() const { return _key; }
    QString title() const { return _title; }

    // While set, the spinner stands in place of the delete button.
    void setDeleting(bool deleting);
    QToolButton* deleteButton() const { return _deleteButton; }

signals:
    void deleteRequested(quint64 key);
    // -1: the card above, +1: the card below.
    void moveRequested(quint64 key, int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    const quint64 _key;
    QString _title;
    QString _description;
    QString _date;
    QString _status;
    bool _deleting = false;
    QToolButton* _deleteButton = nullptr;
    BusySpinner* _spinner = nullptr;
    QStackedLayout* _action = nullptr;
};
