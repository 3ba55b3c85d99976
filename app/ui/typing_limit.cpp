#include "ui/typing_limit.h"

#include <QLineEdit>

#include <algorithm>

namespace ui {

TypingLimit::TypingLimit(QLineEdit* field, int limit, QValidator* filter)
    : QValidator(field), _field(field), _limit(limit), _allowance(limit), _filter(filter)
{
    _field->setMaxLength(32767); // the limit is ours, in characters; no cut on setText
    _field->setValidator(this);
    _before = _field->text();
    connect(_field, &QLineEdit::textChanged, this, [this] { _textChanged(); });
    // What the field already holds was put there, not typed: it stays whole.
    if (_limit >= 0) _allowance = std::max<qsizetype>(_limit, codePoints(_field->text()));
}

qsizetype TypingLimit::codePoints(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

void TypingLimit::setLimit(int limit)
{
    _limit = limit;
    _allowance = limit;
    _textChanged();
}

void TypingLimit::setFilter(QValidator* filter)
{
    _filter = filter;
}

void TypingLimit::putStored(const QString& value)
{
    // The filter is for typing; a stored value keeps every character it has.
    _field->setValidator(nullptr);
    if (_limit >= 0) _allowance = std::max<qsizetype>(_limit, codePoints(value));
    _field->setText(value);
    _field->setValidator(this);
}

void TypingLimit::_textChanged()
{
    _before = _field->text();
    if (_limit < 0) return;
    _allowance = std::max<qsizetype>(_limit, std::min(_allowance, codePoints(_before)));
}

QValidator::State TypingLimit::validate(QString& input, int& pos) const
{
    State state = Acceptable;
    if (_filter) {
        // The part that differs from the text before: what was typed or pasted, never
        // starting or ending inside a surrogate pair.
        const qsizetype shorter = std::min(input.size(), _before.size());
        qsizetype head = 0;
        while (head < shorter && input.at(head) == _before.at(head))
            ++head;
        if (head > 0 && input.at(head - 1).isHighSurrogate()) --head;
        qsizetype tail = 0;
        while (tail < shorter - head &&
               input.at(input.size() - 1 - tail) == _before.at(_before.size() - 1 - tail))
            ++tail;
        if (tail > 0 && input.at(input.size() - tail).isLowSurrogate()) --tail;
        QString brought = input.mid(head, input.size() - head - tail);
        int inside = int(std::clamp<qsizetype>(pos - head, 0, brought.size()));
        const bool cursorAfter = pos > head + brought.size();
        state = _filter->validate(brought, inside);
        if (state == Invalid) return Invalid;
        const qsizetype dropped = input.size() - head - tail - brought.size();
        input = input.left(head) + brought + input.right(tail);
        pos = cursorAfter ? int(pos - dropped) : int(head + inside);
    }
    if (_limit >= 0 && codePoints(input) > _allowance) return Invalid;
    return state;
}

} // namespace ui
