// Moving a vault between database engines: `vaultd migrate` copies every row of a SQLite
// vault into an empty PostgreSQL database.
#include "storage.h"

#include "storage_internal.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace vaultd {

namespace {

// Every table that holds vault data, parents before children (the order of a copy).
const char* const kDataTables[] = {"accounts",      "settings",      "sessions",    "known_devices",
                                   "signin_guards", "vault_records", "credentials", "loose_guards"};

} // namespace

using namespace storage_internal;

bool Storage::copyFrom(Storage& source, QStringList* report, QString* error)
{
    QSqlDatabase from = QSqlDatabase::database(source.m_connection);
    QSqlDatabase to = QSqlDatabase::database(m_connection);
    // Refuse a target that holds anything: a copy never merges two vaults.
    for (const char* table : kDataTables) {
        QSqlQuery count(to);
        if (!execText(count, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)),
                      error) ||
            !count.next())
            return false;
        if (count.value(0).toLongLong() > 0) {
            *error = QStringLiteral("the target database is not empty (table %1 has rows); "
                                    "migrate copies only into an empty one")
                         .arg(QLatin1String(table));
            return false;
        }
    }
    QStringList lines;
    QString why;
    const bool done = transact([&](QSqlDatabase& db) {
        lines.clear();
        for (const char* table : kDataTables) {
            const QString name = QLatin1String(table);
            QSqlQuery read(from);
            read.setForwardOnly(true);
            if (!execText(read, QStringLiteral("SELECT * FROM %1").arg(name), &why))
                return Step::Fail;
            const QSqlRecord columns = read.record();
            QStringList names;
            QStringList marks;
            for (int i = 0; i < columns.count(); ++i) {
                names.append(columns.fieldName(i));
                marks.append(QStringLiteral("?"));
            }
            QSqlQuery write(db);
            write.prepare(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(name, names.join(QLatin1String(", ")), marks.join(QLatin1String(", "))));
            qint64 copied = 0;
            while (read.next()) {
                for (int i = 0; i < columns.count(); ++i)
                    write.addBindValue(read.value(i));
                if (!exec(write)) {
                    why = QStringLiteral("a row of %1 could not be copied").arg(name);
                    return Step::Fail;
                }
                ++copied;
            }
            read.finish();
            QSqlQuery count(db);
            if (!execText(count, QStringLiteral("SELECT COUNT(*) FROM %1").arg(name), &why) ||
                !count.next())
                return Step::Fail;
            QSqlQuery sourceCount(from);
            if (!execText(sourceCount, QStringLiteral("SELECT COUNT(*) FROM %1").arg(name), &why) ||
                !sourceCount.next())
                return Step::Fail;
            const qint64 expected = sourceCount.value(0).toLongLong();
            if (count.value(0).toLongLong() != expected || copied != expected) {
                why = QStringLiteral("table %1: %2 rows in the source, %3 in the target")
                          .arg(name)
                          .arg(expected)
                          .arg(count.value(0).toLongLong());
                return Step::Rollback;
            }
            lines.append(QStringLiteral("%1: %2 rows").arg(name).arg(expected));
            // Ids were copied as they were; new rows continue after the largest.
            if (names.contains(QLatin1String("id")) && isPostgres()) {
                QSqlQuery sequence(db);
                if (!execText(sequence,
                              QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'),"
                                             " COALESCE((SELECT MAX(id) FROM %1), 0) + 1, false)")
                                  .arg(name),
                              &why))
                    return Step::Fail;
            }
        }
        return Step::Commit;
    });
    if (!done) {
        *error = why.isEmpty() ? QStringLiteral("the copy could not be committed") : why;
        return false;
    }
    *report = lines;
    return true;
}

} // namespace vaultd
