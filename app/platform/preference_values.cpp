/*
 * Turns a stored QVariant into a Read of the asked type by looking at its runtime type. Both
 * functions start from an empty Read and return it untouched for an invalid variant, so a missing
 * value carries neither value nor error. Otherwise they fill in exactly one of the two.
 */
#include "platform/preference_values.h"

#include <QStringList>

namespace platform::detail {

Read<QString> textFromVariant(const QString& key, const QVariant& stored)
{
    Read<QString> read;
    if (!stored.isValid()) return read;
    switch (stored.typeId()) {
    case QMetaType::QString:
        read.value = stored.toString();
        break;
    case QMetaType::QByteArray:
        read.value = QString::fromUtf8(stored.toByteArray());
        break;
    case QMetaType::Bool:
        read.value = stored.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    // Kept apart from the default branch, since canConvert also accepts a QStringList and the list
    // would pass as text.
    case QMetaType::QStringList:
        // An unquoted comma in the settings file splits the value into a list.
        read.error = QStringLiteral("The stored value of \"%1\" is a list, not a text").arg(key);
        break;
    default:
        // Numbers pass here: a stored 42 reads as "42".
        if (stored.canConvert<QString>()) {
            read.value = stored.toString();
        } else {
            read.error = QStringLiteral("The stored value of \"%1\" (of type %2) is not a text")
                             .arg(key, QString::fromLatin1(stored.typeName()));
        }
    }
    return read;
}

Read<bool> booleanFromVariant(const QString& key, const QVariant& stored)
{
    Read<bool> read;
    if (!stored.isValid()) return read;
    if (stored.typeId() == QMetaType::Bool) {
        read.value = stored.toBool();
        return read;
    }
    // Text is compared trimmed and without case, so " True " reads as true; "1", "yes" and a
    // stored number 1 end in the error below.
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray) {
        const QString text = stored.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            read.value = true;
            return read;
        }
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            read.value = false;
            return read;
        }
    }
    // The value itself is left out: the same path serves keys that identify the account.
    read.error =
        QStringLiteral("The stored value of \"%1\" is not a boolean (true or false)").arg(key);
    return read;
}

} // namespace platform::detail
