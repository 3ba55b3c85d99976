// Moving a vault between database engines: `vaultd migrate` copies every row of a SQLite
// vault into an empty PostgreSQL database.
#include "storage.h"

#include "storage_internal.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <initializer_list>

namespace vaultd {

namespace {

// Every table that holds vault data with the columns of the current schema, parents before
// children (the order of a copy). The statements of a copy are built from this list alone:
// no table or column name read from the source file reaches SQL, and whatever else the
// source holds stays behind.
struct CopiedTable
{
    const char* name;
    std::initializer_list<const char*> columns;
    bool hasId; // an "id" whose sequence continues after the copied rows (PostgreSQL)
};
const CopiedTable kDataTables[] = {
    {"accounts",
     {"id", "account_key", "email", "customer_name", "expiry_date", "passcode_salt",
      "passcode_hash", "passcode_iterations", "failed_attempts", "locked_until", "passcode_scheme"},
     true},
    {"settings", {"key", "value"}, false},
    {"sessions",
     {"id", "account_id", "token_digest", "device_id", "created_at", "expires_at", "last_used"},
     true},
    {"known_devices", {"account_id", "device_digest"}, false},
    {"signin_guards",
     {"account_id", "device_digest", "failed_attempts", "lockout_level", "locked_until"},
     false},
    {"vault_records",
     {"id", "account_id", "category", "title", "phone_pincode", "entity_id", "created_at",
      "sealed"},
     true},
    {"credentials",
     {"id", "account_id", "vault_id", "name", "phone_number", "email", "password", "pc_pin",
      "created_date", "expiration_date", "sealed"},
     true},
    {"loose_guards",
     {"subject", "failed_attempts", "lockout_level", "locked_until", "window_start", "touched_at"},
     false},
};

} // namespace

using namespace storage_internal;

bool Storage::copyFrom(Storage& source, QStringList* report, QString* error)
{
    QSqlDatabase from = QSqlDatabase::database(source.m_connection);
    QSqlDatabase to = QSqlDatabase::database(m_connection);
    // Refuse a target that holds anything: a copy never merges two vaults.
    for (const CopiedTable& table : kDataTables) {
        QSqlQuery count(to);
        if (!execText(count,
                      QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table.name)),
                      error) ||
            !count.next())
            return false;
        if (count.value(0).toLongLong() > 0) {
            *error = QStringLiteral("the target database is not empty (table %1 has rows); "
                                    "migrate copies only into an empty one")
                         .arg(QLatin1String(table.name));
            return false;
        }
    }
    // The list above must name every column of the schema: one it missed would be lost in
    // the copy without a word. The target's own catalog says what the schema holds.
    if (isPostgres()) {
        QSqlQuery columns(to);
        if (!execText(columns,
                      QStringLiteral("SELECT table_name, column_name FROM "
                                     "information_schema.columns WHERE table_schema = "
                                     "current_schema()"),
                      error))
            return false;
        while (columns.next()) {
            const QString table = columns.value(0).toString();
            const QString column = columns.value(1).toString();
            for (const CopiedTable& known : kDataTables) {
                if (table != QLatin1String(known.name)) continue;
                bool listed = false;
                for (const char* name : known.columns)
                    listed = listed || column == QLatin1String(name);
                if (!listed) {
                    *error = QStringLiteral("this vaultd does not know how to copy %1.%2")
                                 .arg(table, column);
                    return false;
                }
            }
        }
    }
    QStringList lines;
    QString why;
    const bool done = transact([&](QSqlDatabase& db) {
        lines.clear();
        for (const CopiedTable& table : kDataTables) {
            const QString name = QLatin1String(table.name);
            QStringList names;
            QStringList marks;
            for (const char* column : table.columns) {
                names.append(QLatin1String(column));
                marks.append(QStringLiteral("?"));
            }
            const int columns = int(names.size());
            QSqlQuery read(from);
            read.setForwardOnly(true);
            if (!execText(
                    read,
                    QStringLiteral("SELECT %1 FROM %2").arg(names.join(QLatin1String(", ")), name),
                    &why))
                return Step::Fail;
            QSqlQuery write(db);
            write.prepare(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(name, names.join(QLatin1String(", ")), marks.join(QLatin1String(", "))));
            qint64 copied = 0;
            while (read.next()) {
                for (int i = 0; i < columns; ++i)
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
            if (table.hasId && isPostgres()) {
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
