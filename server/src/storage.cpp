#include "storage.h"

#include "crypto.h"

#include <QAtomicInt>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <tuple>
#include <unistd.h>

namespace vaultd {

namespace {

QAtomicInt g_connectionCounter;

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

// Every table that holds vault data, parents before children (the order of a copy).
const char* const kDataTables[] = {"accounts",      "settings",      "sessions",    "known_devices",
                                   "signin_guards", "vault_records", "credentials", "loose_guards"};

const QString kKeyCheckSetting = QStringLiteral("data_key_check");
const QByteArray kKeyCheckText = "vaultd data key";
// A session's last use is written when it is older than this, not on every request.
constexpr qint64 kTouchGranularitySeconds = 60;
// Loose guards untouched this long are forgotten (permanent locks are kept).
constexpr qint64 kLooseGuardRetentionSeconds = 2 * 24 * 60 * 60;
// Arbitrary key of the advisory lock that lets one instance at a time migrate.
constexpr qint64 kMigrationLockKey = 0x7661756c7464;
constexpr int kTransactionAttempts = 8;

QString isoUtc(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODate);
}

// Empty texts are stored as '' rather than NULL, which a null QString would bind as.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QVariant optionalText(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant(QMetaType::fromType<QString>());
}

QVariant optionalSeconds(const std::optional<QDateTime>& when)
{
    return when ? QVariant(when->toSecsSinceEpoch()) : QVariant(QMetaType::fromType<qlonglong>());
}

std::optional<QDateTime> secondsOrNothing(const QVariant& value)
{
    if (value.isNull()) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// The SQLSTATE of the last failure (PostgreSQL), for the retry decision.
QString g_lastState;

// Only the first line of a driver message: PostgreSQL's detail lines may quote row values.
QString firstLine(const QSqlError& error)
{
    const QString text = error.text();
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Storage failures are reported by the service as a generic 500; the cause goes to the log
// here, without bound values.
bool exec(QSqlQuery& query)
{
    if (query.exec()) return true;
    g_lastState = query.lastError().nativeErrorCode();
    // Serialization failures are retried; they are not worth a line each.
    if (g_lastState != QLatin1String("40001") && g_lastState != QLatin1String("40P01"))
        std::fprintf(stderr, "vaultd: database error: %s\n",
                     qPrintable(firstLine(query.lastError())));
    return false;
}

bool execText(QSqlQuery& query, const QString& statement, QString* error)
{
    if (query.exec(statement)) return true;
    *error = firstLine(query.lastError());
    return false;
}

// Begins a transaction and rolls it back unless committed.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db) : m_db(db), m_open(m_db.transaction()) {}
    ~Transaction()
    {
        if (m_open) m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        if (!m_open) return false;
        m_open = false;
        if (m_db.commit()) return true;
        g_lastState = m_db.lastError().nativeErrorCode();
        m_db.rollback();
        return false;
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

} // namespace

bool DatabaseLocation::looksLikeUrl(const QString& text)
{
    return text.startsWith(QLatin1String("postgresql://")) ||
           text.startsWith(QLatin1String("postgres://"));
}

QString DatabaseLocation::display() const
{
    if (!isPostgres()) return path;
    // Never a password: the URL cannot carry one.
    QString out = QStringLiteral("postgresql://");
    if (!user.isEmpty()) out += user + QLatin1Char('@');
    if (!host.startsWith(QLatin1Char('/'))) out += host;
    if (port > 0) out += QStringLiteral(":%1").arg(port);
    out += QLatin1Char('/') + database;
    if (host.startsWith(QLatin1Char('/'))) out += QStringLiteral("?host=") + host;
    return out;
}

std::optional<DatabaseLocation> DatabaseLocation::parse(const QString& text, QString* error)
{
    DatabaseLocation out;
    if (!looksLikeUrl(text)) {
        if (text.isEmpty()) {
            *error = QStringLiteral("no database given");
            return std::nullopt;
        }
        out.path = text;
        return out;
    }
    out.engine = Engine::Postgres;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        *error = QStringLiteral("the database URL is malformed; use "
                                "postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("the database URL must not carry a password; put it in "
                                "PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
        return std::nullopt;
    }
    out.user = url.userName();
    out.host = url.host();
    out.port = url.port(-1);
    out.database = url.path().mid(1);
    if (out.database.isEmpty() || out.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the database URL names no database; use "
                                "postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    QStringList options;
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("host")) {
            out.host = value;
        } else if (name == QLatin1String("port")) {
            bool ok = false;
            out.port = value.toInt(&ok);
            if (!ok) {
                *error = QStringLiteral("the database URL's port is not a number");
                return std::nullopt;
            }
        } else if (name == QLatin1String("user")) {
            out.user = value;
        } else if (name == QLatin1String("sslmode") || name == QLatin1String("sslrootcert") ||
                   name == QLatin1String("connect_timeout") ||
                   name == QLatin1String("application_name")) {
            options.append(name + QLatin1Char('=') + value);
        } else if (name == QLatin1String("password")) {
            *error = QStringLiteral("the database URL must not carry a password; put it in "
                                    "PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
            return std::nullopt;
        } else {
            *error = QStringLiteral("the database URL has an unknown option \"%1\"").arg(name);
            return std::nullopt;
        }
    }
    out.connectOptions = options.join(QLatin1Char(';'));
    return out;
}

Storage::Storage(const QString& location)
    : m_text(location),
      m_connection(QStringLiteral("vaultd-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

Storage::~Storage()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Creates the database file private to its owner before SQLite does (SQLite gives its
// journal and WAL files the mode of the database file), and refuses one that group or
// others may read.
static bool ensurePrivateFile(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = path + QLatin1String(suffix);
        if (crypto::isExposedToOthers(file)) {
            *error =
                QStringLiteral("%1 may be read by group or others; make it mode 0600").arg(file);
            return false;
        }
    }
    return true;
}

bool Storage::open(QString* error)
{
    const auto location = DatabaseLocation::parse(m_text, error);
    if (!location) return false;
    m_location = *location;
    if (m_location.isPostgres()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        if (!db.isValid()) {
            *error = QStringLiteral("the PostgreSQL driver of Qt is missing (libqt6sql6-psql)");
            return false;
        }
        db.setDatabaseName(m_location.database);
        if (!m_location.host.isEmpty()) db.setHostName(m_location.host);
        if (m_location.port > 0) db.setPort(m_location.port);
        if (!m_location.user.isEmpty()) db.setUserName(m_location.user);
        if (!m_location.connectOptions.isEmpty()) db.setConnectOptions(m_location.connectOptions);
        if (!db.open()) {
            *error = firstLine(db.lastError());
            return false;
        }
        QSqlQuery query(db);
        // Quiet the server's notices about objects that already exist, and keep times and
        // texts independent of the server's settings.
        if (!execText(query, QStringLiteral("SET client_min_messages = warning"), error) ||
            !execText(query, QStringLiteral("SET client_encoding = 'UTF8'"), error))
            return false;
        return migrate(error);
    }

    const QString& path = m_location.path;
    if (path != QLatin1String(":memory:") && !ensurePrivateFile(path, error)) return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Several processes share the file (the service and the account tool): wait for locks.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // WAL: readers do not wait for the writer. secure_delete: a rewritten or deleted value
    // (a password sealed on upgrade, say) leaves no copy in free pages. These hold per
    // connection and cannot change inside a transaction, so they come before the migrations.
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL",
                               "PRAGMA synchronous = NORMAL", "PRAGMA secure_delete = ON"}) {
        if (!execText(query, QString::fromLatin1(pragma), error)) return false;
    }
    return migrate(error);
}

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
    int first = -1; // the version found before any migration ran
    bool existing = false;
    for (;;) {
        QSqlQuery query(db);
        if (pg) {
            if (!db.transaction()) {
                *error = firstLine(db.lastError());
                return false;
            }
        } else if (!execText(query, QStringLiteral("BEGIN IMMEDIATE"), error)) {
            return false;
        }
        auto fail = [&](const QString& why) {
            *error = why;
            if (pg)
                db.rollback();
            else
                query.exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        QString why;
        if (pg &&
            !execText(query,
                      QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLockKey),
                      &why))
            return fail(why);
        if (!execText(query,
                      QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations ("
                                     " version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)"),
                      &why) ||
            !execText(query, QStringLiteral("SELECT MAX(version) FROM schema_migrations"), &why) ||
            !query.next())
            return fail(why);
        const int current = query.value(0).isNull() ? 0 : query.value(0).toInt();
        query.finish();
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
        if (current > kSchemaVersion)
            return fail(QStringLiteral("the database has schema version %1, newer than this "
                                       "vaultd knows (%2); run a newer vaultd")
                            .arg(current)
                            .arg(kSchemaVersion));
        if (current == kSchemaVersion) {
            if (pg) {
                db.commit();
            } else {
                query.exec(QStringLiteral("COMMIT"));
            }
            return true;
        }
        const int next = current + 1;
        QList<const char*> statements;
        if (next == 1) {
            if (pg)
                for (const char* s : kPostgresBase)
                    statements.append(s);
            else
                for (const char* s : kSqliteBase)
                    statements.append(s);
        } else if (next == 2) {
            if (pg)
                for (const char* s : kPostgresLooseGuards)
                    statements.append(s);
            else
                for (const char* s : kSqliteLooseGuards)
                    statements.append(s);
        }
        for (const char* statement : statements) {
            if (!execText(query, QString::fromLatin1(statement), &why))
                return fail(QStringLiteral("migration %1 failed: %2").arg(next).arg(why));
        }
        if (next == 1 && !pg) {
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
        if (first > 0 || existing)
            std::fprintf(stderr, "vaultd: database schema upgraded to version %d\n", next);
    }
}

bool Storage::transact(const std::function<Step(QSqlDatabase&)>& body)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    for (int attempt = 1;; ++attempt) {
        g_lastState.clear();
        Step step = Step::Fail;
        {
            Transaction tx(db);
            if (!tx.isOpen()) {
                std::fprintf(stderr, "vaultd: database error: %s\n",
                             qPrintable(firstLine(db.lastError())));
                return false;
            }
            QSqlQuery isolation(db);
            // Serializable: concurrent instances behave as if one ran after the other; the
            // server says so when they cannot, and the whole transaction runs again.
            if (m_location.isPostgres() &&
                !isolation.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"))) {
                std::fprintf(stderr, "vaultd: database error: %s\n",
                             qPrintable(firstLine(isolation.lastError())));
                return false;
            }
            step = body(db);
            if (step == Step::Commit) {
                if (tx.commit()) return true;
            } else if (step == Step::Rollback) {
                return false;
            }
        }
        const bool retryable =
            g_lastState == QLatin1String("40001") || g_lastState == QLatin1String("40P01");
        if (!retryable || attempt >= kTransactionAttempts) {
            if (retryable)
                std::fprintf(stderr,
                             "vaultd: database error: gave up after %d serialization "
                             "failures\n",
                             attempt);
            return false;
        }
        // A short, growing, jittered pause lets the other transaction finish first.
        QThread::usleep(static_cast<unsigned long>((1000 << std::min(attempt, 6)) *
                                                   (1 + QRandomGenerator::global()->bounded(1.0))));
    }
}

Storage::AddAccountResult Storage::addAccount(const NewAccount& account)
{
    AddAccountResult result = AddAccountResult::Failed;
    const bool added = transact([&](QSqlDatabase& db) {
        result = AddAccountResult::Failed;
        QSqlQuery check(db);
        check.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE account_key = ?"));
        check.addBindValue(account.accountKey);
        if (!exec(check)) return Step::Fail;
        if (check.next()) {
            result = AddAccountResult::AlreadyExists;
            return Step::Rollback;
        }
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO accounts (account_key, email, customer_name, expiry_date, passcode_salt,"
            " passcode_hash, passcode_iterations, passcode_scheme)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.addBindValue(account.accountKey);
        insert.addBindValue(account.email);
        insert.addBindValue(account.customerName);
        insert.addBindValue(account.expiryDate.toString(Qt::ISODate));
        insert.addBindValue(account.passcodeSalt);
        insert.addBindValue(account.passcodeHash);
        insert.addBindValue(account.iterations);
        insert.addBindValue(account.passcodeScheme);
        return exec(insert) ? Step::Commit : Step::Fail;
    });
    if (result == AddAccountResult::AlreadyExists) return result;
    return added ? AddAccountResult::Added : AddAccountResult::Failed;
}

std::optional<bool> Storage::accountExists(const QString& accountKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE account_key = ?"));
    query.addBindValue(accountKey);
    if (!exec(query)) return std::nullopt;
    return query.next();
}

static Account accountFrom(const QSqlQuery& query)
{
    Account a;
    a.id = query.value(0).toLongLong();
    a.accountKey = query.value(1).toString();
    a.email = query.value(2).toString();
    a.customerName = query.value(3).toString();
    a.expiryDate = query.value(4).toString();
    a.passcodeSalt = query.value(5).toByteArray();
    a.passcodeHash = query.value(6).toByteArray();
    a.iterations = query.value(7).toInt();
    a.passcodeScheme = query.value(8).toInt();
    return a;
}

static const char* const kAccountColumns =
    "SELECT id, account_key, email, customer_name, expiry_date, passcode_salt, passcode_hash,"
    " passcode_iterations, passcode_scheme FROM accounts ";

std::optional<Account> Storage::accountByKey(const QString& accountKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QString::fromLatin1(kAccountColumns) + QStringLiteral("WHERE account_key = ?"));
    query.addBindValue(accountKey);
    if (!exec(query) || !query.next()) return std::nullopt;
    return accountFrom(query);
}

std::optional<Account> Storage::accountById(qint64 id)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QString::fromLatin1(kAccountColumns) + QStringLiteral("WHERE id = ?"));
    query.addBindValue(id);
    if (!exec(query) || !query.next()) return std::nullopt;
    return accountFrom(query);
}

bool Storage::isKnownDevice(qint64 accountId, const QByteArray& deviceDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(
        QStringLiteral("SELECT 1 FROM known_devices WHERE account_id = ? AND device_digest = ?"));
    query.addBindValue(accountId);
    query.addBindValue(deviceDigest);
    return exec(query) && query.next();
}

static SignInGuard guardFrom(const QSqlQuery& query)
{
    SignInGuard guard;
    guard.failedAttempts = query.value(0).toInt();
    guard.lockoutLevel = query.value(1).toInt();
    guard.lockedUntil = secondsOrNothing(query.value(2));
    if (const auto start = secondsOrNothing(query.value(3))) guard.windowStart = *start;
    return guard;
}

static const char* const kAccountGuardSelect =
    "SELECT failed_attempts, lockout_level, locked_until, NULL FROM signin_guards"
    " WHERE account_id = ? AND device_digest = ?";
static const char* const kAccountGuardUpsert =
    "INSERT INTO signin_guards (account_id, device_digest, failed_attempts, lockout_level,"
    " locked_until) VALUES (?, ?, ?, ?, ?) ON CONFLICT(account_id, device_digest) DO UPDATE"
    " SET failed_attempts = excluded.failed_attempts, lockout_level = excluded.lockout_level,"
    " locked_until = excluded.locked_until";
static const char* const kLooseGuardSelect =
    "SELECT failed_attempts, lockout_level, locked_until, window_start FROM loose_guards"
    " WHERE subject = ?";
static const char* const kLooseGuardUpsert =
    "INSERT INTO loose_guards (subject, failed_attempts, lockout_level, locked_until,"
    " window_start, touched_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(subject) DO UPDATE"
    " SET failed_attempts = excluded.failed_attempts, lockout_level = excluded.lockout_level,"
    " locked_until = excluded.locked_until, window_start = excluded.window_start,"
    " touched_at = excluded.touched_at";

std::optional<SignInGuard> Storage::signInGuard(qint64 accountId, const QByteArray& deviceDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QString::fromLatin1(kAccountGuardSelect));
    query.addBindValue(accountId);
    query.addBindValue(deviceDigest);
    if (!exec(query)) return std::nullopt;
    return query.next() ? guardFrom(query) : SignInGuard();
}

bool Storage::saveSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                              const SignInGuard& guard)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QString::fromLatin1(kAccountGuardUpsert));
    query.addBindValue(accountId);
    query.addBindValue(deviceDigest);
    query.addBindValue(guard.failedAttempts);
    query.addBindValue(guard.lockoutLevel);
    query.addBindValue(optionalSeconds(guard.lockedUntil));
    return exec(query);
}

std::optional<SignInGuard> Storage::changeGuard(const QString& select, const QString& upsert,
                                                const QVariantList& key,
                                                const std::function<void(SignInGuard&)>& change,
                                                const QDateTime& touched)
{
    SignInGuard result;
    const bool done = transact([&](QSqlDatabase& db) {
        QSqlQuery read(db);
        read.prepare(select);
        for (const QVariant& value : key)
            read.addBindValue(value);
        if (!exec(read)) return Step::Fail;
        result = read.next() ? guardFrom(read) : SignInGuard();
        read.finish();
        change(result);
        QSqlQuery write(db);
        write.prepare(upsert);
        for (const QVariant& value : key)
            write.addBindValue(value);
        write.addBindValue(result.failedAttempts);
        write.addBindValue(result.lockoutLevel);
        write.addBindValue(optionalSeconds(result.lockedUntil));
        if (touched.isValid()) {
            write.addBindValue(optionalSeconds(
                result.windowStart.isValid() ? std::optional(result.windowStart) : std::nullopt));
            write.addBindValue(touched.toSecsSinceEpoch());
        }
        return exec(write) ? Step::Commit : Step::Fail;
    });
    if (!done) return std::nullopt;
    return result;
}

std::optional<SignInGuard>
Storage::changeSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                           const std::function<void(SignInGuard&)>& change)
{
    return changeGuard(QString::fromLatin1(kAccountGuardSelect),
                       QString::fromLatin1(kAccountGuardUpsert), {accountId, deviceDigest}, change,
                       {});
}

std::optional<SignInGuard> Storage::looseGuard(const QByteArray& subject)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QString::fromLatin1(kLooseGuardSelect));
    query.addBindValue(subject);
    if (!exec(query)) return std::nullopt;
    return query.next() ? guardFrom(query) : SignInGuard();
}

std::optional<SignInGuard>
Storage::changeLooseGuard(const QByteArray& subject, const QDateTime& now,
                          const std::function<void(SignInGuard&)>& change)
{
    if (!m_lastPrune.isValid() || m_lastPrune.secsTo(now) > 10 * 60) {
        // Forget quiet guards now and then; a permanent lock stays.
        m_lastPrune = now;
        QSqlQuery prune(QSqlDatabase::database(m_connection));
        prune.prepare(QStringLiteral("DELETE FROM loose_guards WHERE touched_at < ?"
                                     " AND lockout_level < 4"));
        prune.addBindValue(now.toSecsSinceEpoch() - kLooseGuardRetentionSeconds);
        exec(prune);
    }
    return changeGuard(QString::fromLatin1(kLooseGuardSelect),
                       QString::fromLatin1(kLooseGuardUpsert), {subject}, change, now);
}

bool Storage::clearSignInGuards(qint64 accountId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM signin_guards WHERE account_id = ?"));
    query.addBindValue(accountId);
    return exec(query);
}

bool Storage::recordSignIn(qint64 accountId, const QByteArray& bucketDigest,
                           const QByteArray& deviceDigest, const QByteArray& tokenDigest,
                           const QString& deviceId, const QDateTime& now,
                           const QDateTime& expiresAt)
{
    return transact([&](QSqlDatabase& db) {
        QSqlQuery reset(db);
        reset.prepare(
            QStringLiteral("DELETE FROM signin_guards WHERE account_id = ? AND device_digest = ?"));
        reset.addBindValue(accountId);
        reset.addBindValue(bucketDigest);
        QSqlQuery known(db);
        known.prepare(QStringLiteral("INSERT INTO known_devices (account_id, device_digest)"
                                     " VALUES (?, ?) ON CONFLICT DO NOTHING"));
        known.addBindValue(accountId);
        known.addBindValue(deviceDigest);
        // Expired sessions of this account are dropped while we are here.
        QSqlQuery prune(db);
        prune.prepare(
            QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND expires_at <= ?"));
        prune.addBindValue(accountId);
        prune.addBindValue(now.toSecsSinceEpoch());
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO sessions (account_id, token_digest, device_id,"
                           " created_at, expires_at, last_used) VALUES (?, ?, ?, ?, ?, ?)"));
        insert.addBindValue(accountId);
        insert.addBindValue(tokenDigest);
        insert.addBindValue(deviceId);
        insert.addBindValue(now.toSecsSinceEpoch());
        insert.addBindValue(expiresAt.toSecsSinceEpoch());
        insert.addBindValue(now.toSecsSinceEpoch());
        return exec(reset) && exec(known) && exec(prune) && exec(insert) ? Step::Commit
                                                                         : Step::Fail;
    });
}

std::optional<qint64> Storage::accountForSession(const QByteArray& tokenDigest,
                                                 const QDateTime& now, qint64 idleSeconds)
{
    const qint64 nowSecs = now.toSecsSinceEpoch();
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT account_id, last_used FROM sessions"
                                 " WHERE token_digest = ? AND expires_at > ? AND last_used > ?"));
    query.addBindValue(tokenDigest);
    query.addBindValue(nowSecs);
    query.addBindValue(nowSecs - idleSeconds);
    if (!exec(query) || !query.next()) return std::nullopt;
    const qint64 accountId = query.value(0).toLongLong();
    if (nowSecs - query.value(1).toLongLong() >= kTouchGranularitySeconds) {
        query.finish();
        QSqlQuery touch(db);
        touch.prepare(QStringLiteral("UPDATE sessions SET last_used = ? WHERE token_digest = ?"));
        touch.addBindValue(nowSecs);
        touch.addBindValue(tokenDigest);
        exec(touch); // a missed touch only shortens the idle window once
    }
    return accountId;
}

std::optional<bool> Storage::deleteSession(const QByteArray& tokenDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE token_digest = ?"));
    query.addBindValue(tokenDigest);
    if (!exec(query)) return std::nullopt;
    return query.numRowsAffected() > 0;
}

std::optional<QList<SessionInfo>> Storage::sessionsOf(qint64 accountId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT device_id, created_at, last_used, expires_at FROM"
                                 " sessions WHERE account_id = ? ORDER BY created_at, id"));
    query.addBindValue(accountId);
    if (!exec(query)) return std::nullopt;
    QList<SessionInfo> out;
    while (query.next()) {
        SessionInfo s;
        s.deviceId = query.value(0).toString();
        s.createdAt = QDateTime::fromSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
        s.lastUsed = QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
        s.expiresAt = QDateTime::fromSecsSinceEpoch(query.value(3).toLongLong(), Qt::UTC);
        out.append(s);
    }
    return out;
}

std::optional<int> Storage::deleteSessionsOf(qint64 accountId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE account_id = ?"));
    query.addBindValue(accountId);
    if (!exec(query)) return std::nullopt;
    return query.numRowsAffected();
}

QString Storage::sealField(qint64 credentialId, const char* field, const QString& value) const
{
    return crypto::seal(m_dataKey, value.toUtf8(),
                        "credential/" + QByteArray::number(credentialId) + '/' + field);
}

std::optional<QString> Storage::openField(qint64 credentialId, const char* field,
                                          const QString& sealed) const
{
    const auto plain = crypto::open(m_dataKey, sealed,
                                    "credential/" + QByteArray::number(credentialId) + '/' + field);
    if (!plain) return std::nullopt;
    return QString::fromUtf8(*plain);
}

bool Storage::prepareSealing(QString* error)
{
    if (m_dataKey.size() != crypto::kKeyFileBytes) {
        *error = QStringLiteral("no data key");
        return false;
    }
    const auto check = setting(kKeyCheckSetting);
    if (check) {
        if (crypto::open(m_dataKey, *check, kKeyCheckText) != kKeyCheckText) {
            *error = QStringLiteral("the key file does not match this database");
            return false;
        }
    } else if (!setSetting(kKeyCheckSetting,
                           crypto::seal(m_dataKey, kKeyCheckText, kKeyCheckText))) {
        *error = QStringLiteral("the key check could not be stored");
        return false;
    }

    qsizetype sealed = 0;
    QString why;
    const bool done = transact([&](QSqlDatabase& db) {
        QSqlQuery select(db);
        select.prepare(
            QStringLiteral("SELECT id, password, pc_pin FROM credentials WHERE sealed = 0"));
        if (!exec(select)) {
            why = QStringLiteral("the credentials could not be read");
            return Step::Fail;
        }
        QList<std::tuple<qint64, QString, QString>> rows;
        while (select.next())
            rows.append({select.value(0).toLongLong(), select.value(1).toString(),
                         select.value(2).toString()});
        select.finish();
        for (const auto& [id, password, pin] : rows) {
            QSqlQuery update(db);
            update.prepare(QStringLiteral(
                "UPDATE credentials SET password = ?, pc_pin = ?, sealed = 1 WHERE id = ?"));
            update.addBindValue(sealField(id, "password", password));
            update.addBindValue(sealField(id, "pc_pin", pin));
            update.addBindValue(id);
            if (!exec(update)) {
                why = QStringLiteral("a credential could not be sealed");
                return Step::Fail;
            }
        }
        sealed = rows.size();
        return Step::Commit;
    });
    if (!done) {
        *error = why.isEmpty() ? QStringLiteral("the sealed credentials could not be stored") : why;
        return false;
    }
    if (sealed > 0) {
        if (!m_location.isPostgres()) {
            // The plain values lived in pages that the WAL still holds: write them back now.
            QSqlQuery checkpoint(QSqlDatabase::database(m_connection));
            checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        std::fprintf(stderr, "vaultd: sealed %lld stored credentials\n",
                     static_cast<long long>(sealed));
    }
    return true;
}

std::optional<int> Storage::pepperLegacyHashes(const QByteArray& pepper)
{
    int upgraded = 0;
    const bool done = transact([&](QSqlDatabase& db) {
        QSqlQuery select(db);
        select.prepare(QStringLiteral("SELECT id, passcode_hash FROM accounts"
                                      " WHERE passcode_scheme = 0"));
        if (!exec(select)) return Step::Fail;
        QList<QPair<qint64, QByteArray>> rows;
        while (select.next())
            rows.append({select.value(0).toLongLong(), select.value(1).toByteArray()});
        select.finish();
        for (const auto& [id, hash] : rows) {
            QSqlQuery update(db);
            update.prepare(QStringLiteral(
                "UPDATE accounts SET passcode_hash = ?, passcode_scheme = 1 WHERE id = ?"));
            update.addBindValue(crypto::pepperHash(hash, pepper));
            update.addBindValue(id);
            if (!exec(update)) return Step::Fail;
        }
        upgraded = int(rows.size());
        return Step::Commit;
    });
    if (!done) return std::nullopt;
    return upgraded;
}

std::optional<QString> Storage::setting(const QString& key)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
    query.addBindValue(key);
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toString();
}

bool Storage::setSetting(const QString& key, const QString& value)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"
                                 " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    query.addBindValue(key);
    query.addBindValue(value);
    return exec(query);
}

std::optional<QList<VaultRecord>> Storage::listRecords(qint64 accountId,
                                                       const std::optional<QString>& category)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT id, category, title, phone_pincode, entity_id, created_at FROM vault_records"
        " WHERE account_id = ? AND (CAST(? AS TEXT) IS NULL OR category = ?) ORDER BY id"));
    query.addBindValue(accountId);
    query.addBindValue(optionalText(category));
    query.addBindValue(optionalText(category));
    if (!exec(query)) return std::nullopt;
    QList<VaultRecord> out;
    while (query.next()) {
        VaultRecord r;
        r.id = query.value(0).toLongLong();
        r.category = query.value(1).toString();
        r.title = query.value(2).toString();
        if (!query.value(3).isNull()) r.phonePincode = query.value(3).toString();
        r.entityId = query.value(4).toString();
        r.createdAt = QDateTime::fromString(query.value(5).toString(), Qt::ISODate);
        out.append(r);
    }
    return out;
}

std::optional<qint64> Storage::addRecord(qint64 accountId, const VaultRecord& record)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("INSERT INTO vault_records (account_id, category, title,"
                                 " phone_pincode, entity_id, created_at) VALUES (?, ?, ?, ?, ?, ?)"
                                 " RETURNING id"));
    query.addBindValue(accountId);
    query.addBindValue(record.category);
    query.addBindValue(record.title);
    query.addBindValue(optionalText(record.phonePincode));
    query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    query.addBindValue(isoUtc(record.createdAt));
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toLongLong();
}

Outcome Storage::updateRecord(qint64 accountId, const VaultRecord& record)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("UPDATE vault_records SET category = ?, title = ?,"
                                 " phone_pincode = ? WHERE id = ? AND account_id = ?"));
    query.addBindValue(record.category);
    query.addBindValue(record.title);
    query.addBindValue(optionalText(record.phonePincode));
    query.addBindValue(record.id);
    query.addBindValue(accountId);
    if (!exec(query)) return Outcome::Failed;
    return query.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
}

Outcome Storage::deleteRecord(qint64 accountId, qint64 recordId)
{
    Outcome outcome = Outcome::Failed;
    const bool done = transact([&](QSqlDatabase& db) {
        outcome = Outcome::Failed;
        QSqlQuery credentials(db);
        credentials.prepare(
            QStringLiteral("DELETE FROM credentials WHERE vault_id = ? AND account_id = ?"));
        credentials.addBindValue(recordId);
        credentials.addBindValue(accountId);
        QSqlQuery record(db);
        record.prepare(QStringLiteral("DELETE FROM vault_records WHERE id = ? AND account_id = ?"));
        record.addBindValue(recordId);
        record.addBindValue(accountId);
        if (!exec(credentials) || !exec(record)) return Step::Fail;
        if (record.numRowsAffected() == 0) {
            outcome = Outcome::NotFound; // rolls back; nothing was this account's
            return Step::Rollback;
        }
        return Step::Commit;
    });
    return done ? Outcome::Done : outcome;
}

std::optional<QString> Storage::recordTitle(qint64 accountId, qint64 recordId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(
        QStringLiteral("SELECT title FROM vault_records WHERE id = ? AND account_id = ?"));
    query.addBindValue(recordId);
    query.addBindValue(accountId);
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toString();
}

std::optional<QList<Credential>> Storage::listCredentials(qint64 accountId, qint64 vaultId)
{
    if (m_dataKey.isEmpty()) return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT id, vault_id, name, phone_number, email, password, pc_pin, created_date,"
        " expiration_date FROM credentials WHERE account_id = ? AND vault_id = ? AND sealed = 1"
        " ORDER BY id"));
    query.addBindValue(accountId);
    query.addBindValue(vaultId);
    if (!exec(query)) return std::nullopt;
    QList<Credential> out;
    while (query.next()) {
        Credential c;
        c.id = query.value(0).toLongLong();
        c.vaultId = query.value(1).toLongLong();
        c.name = query.value(2).toString();
        c.phoneNumber = query.value(3).toString();
        c.email = query.value(4).toString();
        const auto password = openField(c.id, "password", query.value(5).toString());
        const auto pin = openField(c.id, "pc_pin", query.value(6).toString());
        if (!password || !pin) {
            std::fprintf(stderr, "vaultd: a stored credential does not open with the data key\n");
            return std::nullopt;
        }
        c.password = *password;
        c.pcPin = *pin;
        c.createdDate = QDateTime::fromString(query.value(7).toString(), Qt::ISODate);
        if (!query.value(8).isNull())
            c.expirationDate = QDate::fromString(query.value(8).toString(), Qt::ISODate);
        out.append(c);
    }
    return out;
}

static QVariant optionalDate(const std::optional<QDate>& date)
{
    return date ? QVariant(date->toString(Qt::ISODate)) : QVariant(QMetaType::fromType<QString>());
}

std::optional<qint64> Storage::addCredential(qint64 accountId, const Credential& c)
{
    if (m_dataKey.isEmpty()) return std::nullopt;
    qint64 id = 0;
    bool notOwned = false;
    const bool done = transact([&](QSqlDatabase& db) {
        id = 0;
        notOwned = false;
        // The insert only happens when the record is this account's own (typed casts: the
        // values sit in a SELECT list, where PostgreSQL would not infer their types). The
        // secrets are sealed with the new row's id, so they are written once that id is known.
        QSqlQuery query(db);
        query.prepare(QStringLiteral(
            "INSERT INTO credentials (account_id, vault_id, name, phone_number, email, password,"
            " pc_pin, created_date, expiration_date, sealed)"
            " SELECT CAST(? AS BIGINT), id, CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT),"
            " '', '', CAST(? AS TEXT), CAST(? AS TEXT), 1 FROM vault_records WHERE id = ? AND"
            " account_id = ? RETURNING id"));
        query.addBindValue(accountId);
        query.addBindValue(text(c.name));
        query.addBindValue(text(c.phoneNumber));
        query.addBindValue(text(c.email));
        query.addBindValue(isoUtc(c.createdDate));
        query.addBindValue(optionalDate(c.expirationDate));
        query.addBindValue(c.vaultId);
        query.addBindValue(accountId);
        if (!exec(query)) return Step::Fail;
        if (!query.next()) {
            notOwned = true; // not this account's record
            return Step::Rollback;
        }
        id = query.value(0).toLongLong();
        query.finish();
        QSqlQuery secrets(db);
        secrets.prepare(
            QStringLiteral("UPDATE credentials SET password = ?, pc_pin = ? WHERE id = ?"));
        secrets.addBindValue(sealField(id, "password", c.password));
        secrets.addBindValue(sealField(id, "pc_pin", c.pcPin));
        secrets.addBindValue(id);
        return exec(secrets) ? Step::Commit : Step::Fail;
    });
    if (done) return id;
    if (notOwned) return qint64(0);
    return std::nullopt;
}

Outcome Storage::updateCredential(qint64 accountId, const Credential& c, bool keepPcPin)
{
    if (m_dataKey.isEmpty()) return Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    const bool done = transact([&](QSqlDatabase& db) {
        outcome = Outcome::Failed;
        QSqlQuery owner(db);
        owner.prepare(
            QStringLiteral("SELECT 1 FROM vault_records WHERE id = ? AND account_id = ?"));
        owner.addBindValue(c.vaultId);
        owner.addBindValue(accountId);
        if (!exec(owner)) return Step::Fail;
        if (!owner.next()) {
            outcome = Outcome::NotFound;
            return Step::Rollback;
        }
        owner.finish();
        QSqlQuery query(db);
        query.prepare(QStringLiteral(
            "UPDATE credentials SET vault_id = ?, name = ?, phone_number = ?, email = ?,"
            " password = ?, pc_pin = CASE WHEN ? = 1 THEN pc_pin ELSE ? END,"
            " expiration_date = ? WHERE id = ? AND account_id = ?"));
        query.addBindValue(c.vaultId);
        query.addBindValue(text(c.name));
        query.addBindValue(text(c.phoneNumber));
        query.addBindValue(text(c.email));
        query.addBindValue(sealField(c.id, "password", c.password));
        query.addBindValue(keepPcPin ? 1 : 0);
        query.addBindValue(sealField(c.id, "pc_pin", c.pcPin));
        query.addBindValue(optionalDate(c.expirationDate));
        query.addBindValue(c.id);
        query.addBindValue(accountId);
        if (!exec(query)) return Step::Fail;
        if (query.numRowsAffected() == 0) {
            outcome = Outcome::NotFound;
            return Step::Rollback;
        }
        return Step::Commit;
    });
    return done ? Outcome::Done : outcome;
}

Outcome Storage::deleteCredential(qint64 accountId, qint64 credentialId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM credentials WHERE id = ? AND account_id = ?"));
    query.addBindValue(credentialId);
    query.addBindValue(accountId);
    if (!exec(query)) return Outcome::Failed;
    return query.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
}

std::optional<QList<ExpiringCredential>> Storage::expiringCredentials(qint64 accountId,
                                                                      const QDate& lastDay)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT c.id, c.name, c.expiration_date, v.title FROM credentials c"
        " JOIN vault_records v ON v.id = c.vault_id AND v.account_id = c.account_id"
        " WHERE c.account_id = ? AND c.expiration_date IS NOT NULL AND c.expiration_date <= ?"
        " ORDER BY c.expiration_date, c.id"));
    query.addBindValue(accountId);
    query.addBindValue(lastDay.toString(Qt::ISODate));
    if (!exec(query)) return std::nullopt;
    QList<ExpiringCredential> out;
    while (query.next()) {
        ExpiringCredential e;
        e.credentialId = query.value(0).toLongLong();
        e.name = query.value(1).toString();
        e.expirationDate = QDate::fromString(query.value(2).toString(), Qt::ISODate);
        e.vaultTitle = query.value(3).toString();
        out.append(e);
    }
    return out;
}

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
