#pragma once
// One box of a passcode: holds at most one digit, shown in clear and centred.

#include <QLineEdit>
#include <QString>

class DigitBox : public QLineEdit
{
    Q_OBJECT
public:
    explicit DigitBox(QWidget* parent = nullptr);

    // The first digit of text, or nothing: what a box keeps of anything typed or pasted.
    static QString firstDigit(const QString& text);

    // Empties the box without reporting an edit.
    void clearDigit();

signals:
    // The user changed the box's digit (typing, pasting, deleting); not sent for
    // input that changes nothing, such as a letter or a second digit.
    void digitEdited(const QString& digit);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _onEdited(const QString& typed);

    QString _digit;
};
