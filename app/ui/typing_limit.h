#pragma once

#include <QPointer>
#include <QValidator>

class QLineEdit;

namespace ui {

// Limits what is typed or pasted into a field to a number of characters (Unicode code points,
// so a surrogate pair is never cut), after an optional filter of its own (such as digits only).
// A change that would go past the limit is refused whole, so nothing already in the field is
// dropped. The filter sees only what a change brings in, so the characters of a value being
// edited stay as they are. A longer value put in with putStored stays whole: it may get
// shorter, never longer, until it is back within the limit.
class TypingLimit final : public QValidator
{
public:
    // limit < 0: no limit. The validator is installed on the field.
    TypingLimit(QLineEdit* field, int limit, QValidator* filter = nullptr);

    void setLimit(int limit);
    void setFilter(QValidator* filter);
    // Puts a stored value into the field whole, past the limit and the filter.
    void putStored(const QString& value);

    State validate(QString& input, int& pos) const override;

    static qsizetype codePoints(const QString& text);

private:
    void _textChanged();

    QLineEdit* _field;
    int _limit;
    qsizetype _allowance;
    QString _before; // the field's text before the change being validated
    QPointer<QValidator> _filter;
};

} // namespace ui
