#pragma once
// Fields that take digits: what they keep of anything typed or pasted. Nothing is
// refused; characters that do not belong are dropped and the rest is kept in order.

#include <QString>
#include <QValidator>

namespace ui {

struct DigitRule
{
    QString alsoKeep{}; // characters kept besides the ASCII digits, e.g. "+"
    int maxLength = -1; // the first this many kept characters; -1: no limit
};

// What a field under rule keeps of text. When cursor is given, it is moved to stay after
// the same kept characters.
QString keepDigits(const QString& text, const DigitRule& rule, int* cursor = nullptr);

// Applies keepDigits to a line edit while the user types or pastes.
class DigitFilter final : public QValidator
{
public:
    explicit DigitFilter(DigitRule rule, QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;

private:
    const DigitRule _rule;
};

} // namespace ui
