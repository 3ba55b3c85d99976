#include "core/record_validation.h"

#include <QRegularExpression>

namespace records {

namespace {

// White space as the validation rules mean it: ASCII and the Unicode space characters.
const QString space = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}");

// The expressions keep to explicit ASCII classes, so that they mean the same as their
// ECMAScript originals (\w: letters, digits, underscore; \d: digits) and match the whole
// input (\z, not $, which would also accept a final line break).
const QRegularExpression& emailPattern()
{
    static const QRegularExpression re(
        QStringLiteral("\\A[A-Za-z0-9_\\-.]+@([A-Za-z0-9_\\-]+\\.)+[A-Za-z0-9_\\-]{2,4}\\z"));
    return re;
}

const QRegularExpression& websitePattern()
{
    static const QRegularExpression re(
        QStringLiteral("\\A(https?://)?((([a-zA-Z0-9\\-]+\\.)+[a-zA-Z]{2,})|localhost)"
                       "(:[0-9]{1,5})?(/[^%1]*)?\\z")
            .arg(space),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& spaceRuns()
{
    static const QRegularExpression re(QStringLiteral("[%1]+").arg(space));
    return re;
}

} // namespace

std::optional<QString> validateValue(ContactType type, const QString& text)
{
    const QString input = text.trimmed();
    if (input.isEmpty()) return QStringLiteral("This field cannot be empty");
    switch (type) {
    case ContactType::email:
        if (!emailPattern().match(input).hasMatch())
            return QStringLiteral("Enter a valid email address");
        break;
    case ContactType::phone: {
        QString digits = input;
        digits.remove(spaceRuns());
        for (QChar c : std::as_const(digits))
            if (c < u'0' || c > u'9')
                return QStringLiteral("Phone number me sirf digits hone chahiye");
        if (digits.isEmpty()) return QStringLiteral("Phone number me sirf digits hone chahiye");
        if (digits.size() < 10)
            return QStringLiteral("Phone number minimum 10 digit ka hona chahiye");
        if (digits.size() > 13)
            return QStringLiteral("Phone number maximum 13 digit ka ho sakta hai");
        break;
    }
    case ContactType::website:
        if (!websitePattern().match(input).hasMatch())
            return QStringLiteral("Enter a valid website URL");
        break;
    case ContactType::pcPin:
        break;
    }
    return std::nullopt;
}

} // namespace records
