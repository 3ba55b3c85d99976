#include "screens/widgets/digit_box.h"

#include "ui/digit_filter.h"
#include "ui/theme.h"

#include <QFocusEvent>
#include <QTimer>

DigitBox::DigitBox(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignCenter);
    setFont(ui::theme::font(26, QFont::Bold));
    setInputMethodHints(Qt::ImhDigitsOnly);
    setFixedSize(56, 64);
    connect(this, &QLineEdit::textEdited, this, &DigitBox::_onEdited);
}

QString DigitBox::firstDigit(const QString& text)
{
    return ui::keepDigits(text, {.maxLength = 1});
}

void DigitBox::clearDigit()
{
    _digit.clear();
    clear();
}

void DigitBox::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A digit typed into a filled box replaces it instead of being cut off.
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
    // Digits only, and only the first of them: a paste is never spread over other boxes.
    const QString digit = firstDigit(typed);
    if (digit != typed) setText(digit); // setText does not report an edit
    if (digit == _digit) return;
    _digit = digit;
    emit digitEdited(digit);
}
