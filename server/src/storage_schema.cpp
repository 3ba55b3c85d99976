// The schema of a vault on SQLite and on PostgreSQL, and the numbered migrations that
// bring an older database up to kSchemaVersion.
#include "storage.h"

#include "storage_internal.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <iterator>
#include <span>

namespace vaultd {

namespace {

// Migration 1 on SQLite is the schema as it grew before versions were recorded: tables made if
// missing, then the columns added over time. A database made before versions existed passes
// through it unchanged and is recorded as version 1.
const char* const kSqliteBase[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY,"
    " account_key TEXT NOT NULL UNIQUE,"
    " email TEXT NOT NULL,"
    " customer_name TEXT NOT NULL,"
    " expiry_date TEXT NOT NULL,"
    " passcode_salt BLOB NOT NULL,"
    " passcode_hash BLOB NOT NULL,"
    " passcode_iterations INTEGER NOT NULL,"
    " failed_attempts INTEGER NOT NULL DEFAULT 0,"
    " locked_until INTEGER)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " token_digest BLOB NOT NULL UNIQUE,"
    " device_id TEXT NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS vault_records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " category TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " phone_pincode TEXT,"
    " entity_id TEXT NOT NULL,"
    " created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS vault_records_account ON vault_records(account_id, category)",
    "CREATE TABLE IF NOT EXISTS credentials ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " vault_id INTEGER NOT NULL REFERENCES vault_records(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " phone_number TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " password TEXT NOT NULL,"
    " pc_pin TEXT NOT NULL,"
    " created_date TEXT NOT NULL,"
    " expiration_date TEXT)",
    "CREATE INDEX IF NOT EXISTS credentials_vault ON credentials(account_id, vault_id)",
    "CREATE INDEX IF NOT EXISTS credentials_expiry ON credentials(account_id, expiration_date)",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS known_devices ("
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " device_digest BLOB NOT NULL,"
    " PRIMARY KEY (account_id, device_digest))",
    "CREATE TABLE IF NOT EXISTS signin_guards ("
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " device_digest BLOB NOT NULL,"
    " failed_attempts INTEGER NOT NULL DEFAULT 0,"
    " lockout_level INTEGER NOT NULL DEFAULT 0,"
    " locked_until INTEGER,"
    " PRIMARY KEY (account_id, device_digest))",
    "CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id)",
};

// Columns added before versions were recorded; an older SQLite database gains them.
const struct
{
    const char* table;
    const char* column;
    // SQLite adds a NOT NULL column to an existing table only with a non-NULL default. Rows
    // already there then read as 0, so credentials from before the sealed column count as
    // unsealed.
    const char* definition;
} kAddedColumns[] = {
    {"accounts", "passcode_scheme", "INTEGER NOT NULL DEFAULT 0"},
    {"sessions", "last_used", "INTEGER NOT NULL DEFAULT 0"},
    {"credentials", "sealed", "INTEGER NOT NULL DEFAULT 0"},
};

// The same tables on PostgreSQL. Dates kept as ISO text compare byte by byte ("C"), as they
// do in SQLite, whatever the database's collation.
const char* const kPostgresBase[] = {
    "CREATE TABLE accounts ("
    " id BIGSERIAL PRIMARY KEY,"
    " account_key TEXT NOT NULL UNIQUE,"
    " email TEXT NOT NULL,"
    " customer_name TEXT NOT NULL,"
    " expiry_date TEXT NOT NULL,"
    " passcode_salt BYTEA NOT NULL,"
    " passcode_hash BYTEA NOT NULL,"
    " passcode_iterations INTEGER NOT NULL,"
    " failed_attempts INTEGER NOT NULL DEFAULT 0,"
    " locked_until BIGINT,"
    " passcode_scheme INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE sessions ("
    " id BIGSERIAL PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " token_digest BYTEA NOT NULL UNIQUE,"
    " device_id TEXT NOT NULL,"
    " created_at BIGINT NOT NULL,"
    " expires_at BIGINT NOT NULL,"
    " last_used BIGINT NOT NULL DEFAULT 0)",
    "CREATE TABLE vault_records ("
    " id BIGSERIAL PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " category TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " phone_pincode TEXT,"
    " entity_id TEXT NOT NULL,"
    " created_at TEXT COLLATE \"C\" NOT NULL)",
    "CREATE INDEX vault_records_account ON vault_records(account_id, category)",
    "CREATE TABLE credentials ("
    " id BIGSERIAL PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " vault_id BIGINT NOT NULL REFERENCES vault_records(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " phone_number TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " password TEXT NOT NULL,"
    " pc_pin TEXT NOT NULL,"
    " created_date TEXT COLLATE \"C\" NOT NULL,"
    " expiration_date TEXT COLLATE \"C\","
    " sealed INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX credentials_vault ON credentials(account_id, vault_id)",
    "CREATE INDEX credentials_expiry ON credentials(account_id, expiration_date)",
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE known_devices ("
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " device_digest BYTEA NOT NULL,"
    " PRIMARY KEY (account_id, device_digest))",
    "CREATE TABLE signin_guards ("
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " device_digest BYTEA NOT NULL,"
    " failed_attempts INTEGER NOT NULL DEFAULT 0,"
    " lockout_level INTEGER NOT NULL DEFAULT 0,"
    " locked_until BIGINT,"
    " PRIMARY KEY (account_id, device_digest))",
    "CREATE INDEX sessions_account ON sessions(account_id)",
};

// Migration 2: guards of made-up account keys and of source addresses move from each
// instance's memory into the database, so that every instance counts them alike.
const char* const kSqliteLooseGuards[] = {
    "CREATE TABLE loose_guards ("
    " subject BLOB PRIMARY KEY,"
    " failed_attempts INTEGER NOT NULL DEFAULT 0,"
    " lockout_level INTEGER NOT NULL DEFAULT 0,"
    " locked_until INTEGER,"
    " window_start INTEGER,"
    " touched_at INTEGER NOT NULL)",
    "CREATE INDEX loose_guards_touched ON loose_guards(touched_at)",
};
// BYTEA stands in for BLOB, and the time columns are BIGINT because INTEGER is 32 bits wide on
// PostgreSQL, while SQLite's holds up to 64.
const char* const kPostgresLooseGuards[] = {
    "CREATE TABLE loose_guards ("
    " subject BYTEA PRIMARY KEY,"
    " failed_attempts INTEGER NOT NULL DEFAULT 0,"
    " lockout_level INTEGER NOT NULL DEFAULT 0,"
    " locked_until BIGINT,"
    " window_start BIGINT,"
    " touched_at BIGINT NOT NULL)",
    "CREATE INDEX loose_guards_touched ON loose_guards(touched_at)",
};

// Migration 3: the values of PC pin records are sealed like credential passwords; the
// service seals the rows stored before at its next start.
const char* const kSealedRecords[] = {
    "ALTER TABLE vault_records ADD COLUMN sealed INTEGER NOT NULL DEFAULT 0",
};

// Migration N is kMigrations[N - 1], in the dialect of each engine.
struct Migration
{
    // The spans only point at the constant arrays above, which live as long as the program, so
    // nothing is copied or owned here.
    std::span<const char* const> sqlite;
    std::span<const char* const> postgres;
};
// Position is meaning: a database stores only the numbers it has applied. Reordering or inserting
// entries would make existing databases skip or repeat steps, so new migrations go at the end. The
// last entry uses one array twice because its statement is valid on both engines.
const Migration kMigrations[] = {
    {kSqliteBase, kPostgresBase},
    {kSqliteLooseGuards, kPostgresLooseGuards},
    {kSealedRecords, kSealedRecords},
};
// With three entries this compiles only while kSchemaVersion is 3. It also keeps the index in
// migrate() within the array, since that function never applies a number above kSchemaVersion.
static_assert(std::size(kMigrations) == kSchemaVersion, "every schema version has a migration");

// Arbitrary key of the advisory lock that lets one instance at a time migrate.
constexpr qint64 kMigrationLockKey = 0x7661756c7464;

} // namespace

using namespace storage_internal;

// Returns the highest recorded version. MAX yields one row even on an empty table, with NULL in
// it, which is read as 0. Before migrate() has created schema_migrations the query fails and the
// result is nullopt.
std::optional<int> Storage::schemaVersion()
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).isNull() ? 0 : query.value(0).toInt();
}

// Applies the migrations this database lacks, one transaction each. Instances that start
// together take turns: PostgreSQL through an advisory lock, SQLite through its write lock.
bool Storage::migrate(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    const bool pg = m_location.isPostgres();
    // Both variables outlive the loop's passes and serve only the upgrade message at the end. The
    // -1 marks that no version has been read yet, since 0 is a valid reading for a database
    // without migrations.
    int first = -1; // the version found before any migration ran
    bool existing = false;
    // Each pass opens a transaction, reads the version afresh and applies at most one migration. A
    // database at version 1 takes three passes: one applies 2, one applies 3, and the last finds
    // nothing to do and returns true. Reading again each time matters because another instance may
    // have migrated between two passes.
    for (;;) {
        QSqlQuery query(db);
        // The SQLite transaction is begun by statement because it needs IMMEDIATE, which takes the
        // write lock at once. A plain BEGIN would take it only at the first write, and two
        // instances could then read the same version.
        if (pg) {
            if (!db.transaction()) {
                *error = firstLine(db.lastError());
                return false;
            }
        } else if (!execText(query, QStringLiteral("BEGIN IMMEDIATE"), error)) {
            return false;
        }
        // Common exit for errors once the transaction is open: it stores the message, undoes the
        // current pass and gives false to return. Migrations committed in earlier passes stay, so
        // a later start resumes after them.
        auto fail = [&](const QString& why) {
            *error = why;
            // Each engine ends the transaction the way it was begun: through the driver on
            // PostgreSQL, by statement on SQLite.
            if (pg)
                db.rollback();
            else
                query.exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        QString why;
        // Waits until no other instance holds the lock, and must come before the version is read,
        // or two instances could choose the same migration. The lock belongs to the transaction,
        // so commit and rollback both release it without an unlock call.
        if (pg &&
            !execText(query,
                      QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLockKey),
                      &why))
            return fail(why);
        // The version table is created under the lock, so instances starting on an empty database
        // do not race to make it. The SELECT that follows can then rely on the table being there.
        if (!execText(query,
                      QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations ("
                                     " version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)"),
                      &why) ||
            !execText(query, QStringLiteral("SELECT MAX(version) FROM schema_migrations"), &why) ||
            !query.next())
            return fail(why);
        // An empty table gives NULL, which counts as version 0, so that migration 1 is next.
        const int current = query.value(0).isNull() ? 0 : query.value(0).toInt();
        // Closes the SELECT before the same transaction goes on to change tables, because an open
        // read can block schema changes on SQLite.
        query.finish();
        // Runs in the first pass only. Later passes would find the accounts table that migration 1
        // has just created and take a new database for an old one.
        if (first < 0) {
            first = current;
            // A SQLite vault from before versions were recorded has tables but no version.
            if (first == 0 && !pg &&
                execText(
                    query,
                    QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'accounts'"),
                    &why) &&
                query.next() && query.value(0).toInt() > 0)
                existing = true;
            query.finish();
        }
        // Refuses before any migration runs. An older program cannot know what later versions
        // changed, and the rollback also undoes anything this pass created.
        if (current > kSchemaVersion)
            return fail(QStringLiteral("the database has schema version %1, newer than this "
                                       "vaultd knows (%2); run a newer vaultd")
                            .arg(current)
                            .arg(kSchemaVersion));
        // Nothing is left to apply. The transaction still has to be ended here, since that is what
        // releases the lock other instances may be waiting for.
        if (current == kSchemaVersion) {
            if (pg) {
                db.commit();
            } else {
                query.exec(QStringLiteral("COMMIT"));
            }
            return true;
        }
        // Versions count from 1 and the array from 0: a database at version 2 gets migration 3,
        // which is kMigrations[2].
        const int next = current + 1;
        const Migration& migration = kMigrations[next - 1];
        // The statements run in array order, which matters because tables come before the indexes
        // and foreign keys that refer to them. The first failure abandons the whole migration, as
        // both engines roll back schema changes.
        for (const char* statement : pg ? migration.postgres : migration.sqlite) {
            if (!execText(query, QString::fromLatin1(statement), &why))
                return fail(QStringLiteral("migration %1 failed: %2").arg(next).arg(why));
        }
        // Only SQLite needs this step, because the PostgreSQL base tables already contain these
        // columns. It runs after the base statements, so each table it inspects exists, whether
        // old or just created.
        if (next == 1 && !pg) {
            // SQLite has no ADD COLUMN IF NOT EXISTS, so the columns are looked up first. Names
            // cannot be bound as values in these statements and are inserted as text, which is why
            // they come only from the constant table above.
            for (const auto& added : kAddedColumns) {
                if (!execText(
                        query,
                        QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(added.table)),
                        &why))
                    return fail(why);
                bool present = false;
                while (query.next())
                    present = present || query.value(1).toString() == QLatin1String(added.column);
                query.finish();
                if (!present &&
                    !execText(query,
                              QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                  .arg(QLatin1String(added.table), QLatin1String(added.column),
                                       QLatin1String(added.definition)),
                              &why))
                    return fail(QStringLiteral("migration 1 failed: %1").arg(why));
            }
        }
        // The version row is written in the same transaction as the changes it records, so both
        // are kept or neither is. Without that, a crash in between could make the next start
        // repeat a migration that had already been applied.
        QSqlQuery mark(db);
        mark.prepare(
            QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"));
        mark.addBindValue(next);
        mark.addBindValue(isoUtc(QDateTime::currentDateTimeUtc()));
        if (!mark.exec()) return fail(firstLine(mark.lastError()));
        const bool committed = pg ? db.commit() : query.exec(QStringLiteral("COMMIT"));
        if (!committed) {
            *error = QStringLiteral("migration %1 could not be committed").arg(next);
            return false;
        }
        // Only upgrades are logged, not the creation of a new vault. A database found at version 1
        // reports 2 and 3, an SQLite one from before versions reports 1, 2 and 3, and an empty one
        // reports nothing.
        if (first > 0 || existing)
            std::fprintf(stderr, "vaultd: database schema upgraded to version %d\n", next);
    }
}

} // namespace vaultd
