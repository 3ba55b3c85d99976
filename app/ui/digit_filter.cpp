/*
 * Strips unwanted characters in one pass, so that the validator can rewrite a line edit's input
 * and cursor in place and accept every result.
 */
#include "ui/digit_filter.h"

#include <algorithm>

namespace ui {

QString keepDigits(const QString& text, const DigitRule& rule, int* cursor)
{
    QString kept;
    int keptBeforeCursor = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c >= u'0' && c <= u'9') || rule.alsoKeep.contains(c)) {
            kept.append(c);
            if (cursor && i < *cursor) ++keptBeforeCursor;
        }
    }
    if (rule.maxLength >= 0 && kept.size() > rule.maxLength) kept.truncate(rule.maxLength);
    // With maxLength 3, "1a2345" and the cursor at 5 count four kept characters before it; the
    // text is cut to "123", so the cursor stops at 3.
    if (cursor) *cursor = std::min(keptBeforeCursor, int(kept.size()));
    return kept;
}

DigitFilter::DigitFilter(DigitRule rule, QObject* parent)
    : QValidator(parent), _rule(std::move(rule))
{
}

QValidator::State DigitFilter::validate(QString& input, int& pos) const
{
    input = keepDigits(input, _rule, &pos);
    return Acceptable;
}

} // namespace ui
