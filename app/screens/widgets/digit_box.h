#pragma once
// One box of a passcode: holds at most one digit, shown in clear and centred. The box
// handles its keys itself and reports what the user meant; the screen moves focus.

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
    // Shows digit (one digit or nothing) without reporting an edit.
    void setDigit(const QString& digit);

signals:
    // A digit was typed (also the one the box already held), or the digit was deleted.
    void digitEdited(const QString& digit);
    // Backspace in an empty box.
    void backspaceWhenEmpty();
    // Left (-1) or Right (+1).
    void stepRequested(int step);
    // Enter or Return.
    void submitRequested();
    // Text pasted into the box, as it came.
    void textPasted(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _onEdited(const QString& typed);

    QString _digit;
};
