#include "screens/widgets/digit_box.h"

#include "ui/digit_filter.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>

DigitBox::DigitBox(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignCenter);
    setFont(ui::theme::font(26, QFont::Bold));
    setInputMethodHints(Qt::ImhDigitsOnly);
    setFixedSize(56, 64);
    // Input that does not come through keys (an input method, the context menu's paste).
    connect(this, &QLineEdit::textEdited, this, &DigitBox::_onEdited);
}

QString DigitBox::firstDigit(const QString& text)
{
    return ui::keepDigits(text, {.maxLength = 1});
}

void DigitBox::clearDigit()
{
    setDigit(QString());
}

void DigitBox::setDigit(const QString& digit)
{
    _digit = firstDigit(digit);
    setText(_digit);
}

void DigitBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        emit textPasted(QApplication::clipboard()->text());
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (_digit.isEmpty()) {
            if (event->key() == Qt::Key_Backspace) emit backspaceWhenEmpty();
        } else {
            clearDigit();
            emit digitEdited(QString());
        }
        return;
    case Qt::Key_Left:
        emit stepRequested(-1);
        return;
    case Qt::Key_Right:
        emit stepRequested(1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit submitRequested();
        return;
    default:
        break;
    }
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
    if (!printable || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Shortcuts and keys the box has no use for go on to the screen.
        event->ignore();
        return;
    }
    // A typed digit replaces the box's digit; anything else leaves it as it is.
    const QString digit = firstDigit(typed);
    if (digit.isEmpty()) return;
    setDigit(digit);
    emit digitEdited(digit);
}

void DigitBox::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (hasFocus()) selectAll();
    });
}

void DigitBox::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    deselect();
}

void DigitBox::_onEdited(const QString& typed)
{
    // More than one character at once is a paste: the screen spreads it over the boxes.
    if (typed.size() > 1) {
        setText(_digit);
        emit textPasted(typed);
        return;
    }
    if (typed.isEmpty()) {
        _digit.clear();
        emit digitEdited(QString());
        return;
    }
    const QString digit = firstDigit(typed);
    if (digit.isEmpty()) {
        setText(_digit); // a non-digit never deletes a digit
        return;
    }
    _digit = digit;
    emit digitEdited(digit);
}
