// Helpers shared by the storage implementation files (storage*.cpp) and by nothing else:
// how values are bound and read back, and how statements run and report their failures.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

class QSqlError;
class QSqlQuery;

namespace vaultd::storage_internal {

inline QString isoUtc(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODate);
}

// Empty texts are stored as '' rather than NULL, which a null QString would bind as.
inline QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

inline QVariant optionalText(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant(QMetaType::fromType<QString>());
}

inline QVariant optionalSeconds(const std::optional<QDateTime>& when)
{
    return when ? QVariant(when->toSecsSinceEpoch()) : QVariant(QMetaType::fromType<qlonglong>());
}

inline std::optional<QDateTime> secondsOrNothing(const QVariant& value)
{
    if (value.isNull()) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// The name under which an account's sign-in bucket is kept among the guards
// (loose_guards): the account id and the bucket's device digest.
inline QByteArray accountGuardSubject(qint64 accountId, const QByteArray& deviceDigest)
{
    return "account:" + QByteArray::number(accountId) + ':' + deviceDigest;
}

// What a PC pin record's sealed value is bound to: its row and field, so that it does not
// open in another row.
inline QByteArray recordField(qint64 recordId)
{
    return "record/" + QByteArray::number(recordId) + "/title";
}

// Only the first line of a driver message: PostgreSQL's detail lines may quote row values.
QString firstLine(const QSqlError& error);
// Runs a prepared statement. Storage failures are reported by the service as a generic 500;
// the cause goes to the log here, without bound values.
bool exec(QSqlQuery& query);
// Runs a statement without bound values; on failure `error` gets the driver's first line.
bool execText(QSqlQuery& query, const QString& statement, QString* error);

} // namespace vaultd::storage_internal
