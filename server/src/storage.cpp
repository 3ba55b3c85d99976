#include "storage.h"

#include "crypto.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <tuple>
#include <unistd.h>

namespace vaultd {

namespace {

QAtomicInt g_connectionCounter;

const char* const kSchema[] = {
    "PRAGMA foreign_keys = ON",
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

// Columns added after the first release; an older database gains them on open.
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

const QString kKeyCheckSetting = QStringLiteral("data_key_check");
const QByteArray kKeyCheckText = "vaultd data key";
// A session's last use is written when it is older than this, not on every request.
constexpr qint64 kTouchGranularitySeconds = 60;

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
        m_db.rollback();
        return false;
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

// Storage failures are reported by the service as a generic 500; the cause goes to the log
// here. Driver messages name tables and constraints, never bound values.
bool exec(QSqlQuery& query)
{
    if (query.exec()) return true;
    std::fprintf(stderr, "vaultd: database error: %s\n", qPrintable(query.lastError().text()));
    return false;
}

} // namespace

Storage::Storage(const QString& path)
    : m_path(path),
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
    if (m_path != QLatin1String(":memory:") && !ensurePrivateFile(m_path, error)) return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // Several processes share the file (the service and the account tool): wait for locks.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // WAL: readers do not wait for the writer. secure_delete: a rewritten or deleted value
    // (a password sealed on upgrade, say) leaves no copy in free pages.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                               "PRAGMA secure_delete = ON"}) {
        if (!query.exec(QString::fromLatin1(pragma))) {
            *error = query.lastError().text();
            return false;
        }
    }
    for (const char* statement : kSchema) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = query.lastError().text();
            return false;
        }
    }
    for (const auto& added : kAddedColumns) {
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(added.table)))) {
            *error = query.lastError().text();
            return false;
        }
        bool present = false;
        while (query.next())
            present = present || query.value(1).toString() == QLatin1String(added.column);
        if (!present &&
            !query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(QLatin1String(added.table), QLatin1String(added.column),
                                 QLatin1String(added.definition)))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

Storage::AddAccountResult Storage::addAccount(const NewAccount& account)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return AddAccountResult::Failed;
    QSqlQuery check(db);
    check.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE account_key = ?"));
    check.addBindValue(account.accountKey);
    if (!exec(check)) return AddAccountResult::Failed;
    if (check.next()) return AddAccountResult::AlreadyExists;

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO accounts (account_key, email, customer_name, expiry_date, passcode_salt,"
        " passcode_hash, passcode_iterations, passcode_scheme) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(account.accountKey);
    insert.addBindValue(account.email);
    insert.addBindValue(account.customerName);
    insert.addBindValue(account.expiryDate.toString(Qt::ISODate));
    insert.addBindValue(account.passcodeSalt);
    insert.addBindValue(account.passcodeHash);
    insert.addBindValue(account.iterations);
    insert.addBindValue(account.passcodeScheme);
    if (!exec(insert) || !tx.commit()) return AddAccountResult::Failed;
    return AddAccountResult::Added;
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

std::optional<SignInGuard> Storage::signInGuard(qint64 accountId, const QByteArray& deviceDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT failed_attempts, lockout_level, locked_until FROM"
                                 " signin_guards WHERE account_id = ? AND device_digest = ?"));
    query.addBindValue(accountId);
    query.addBindValue(deviceDigest);
    if (!exec(query)) return std::nullopt;
    SignInGuard guard;
    if (query.next()) {
        guard.failedAttempts = query.value(0).toInt();
        guard.lockoutLevel = query.value(1).toInt();
        if (!query.value(2).isNull())
            guard.lockedUntil = QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
    }
    return guard;
}

bool Storage::saveSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                              const SignInGuard& guard)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "INSERT INTO signin_guards (account_id, device_digest, failed_attempts, lockout_level,"
        " locked_until) VALUES (?, ?, ?, ?, ?) ON CONFLICT(account_id, device_digest) DO UPDATE"
        " SET failed_attempts = excluded.failed_attempts, lockout_level = excluded.lockout_level,"
        " locked_until = excluded.locked_until"));
    query.addBindValue(accountId);
    query.addBindValue(deviceDigest);
    query.addBindValue(guard.failedAttempts);
    query.addBindValue(guard.lockoutLevel);
    query.addBindValue(guard.lockedUntil ? QVariant(guard.lockedUntil->toSecsSinceEpoch())
                                         : QVariant(QMetaType::fromType<qlonglong>()));
    return exec(query);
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
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return false;
    QSqlQuery reset(db);
    reset.prepare(
        QStringLiteral("DELETE FROM signin_guards WHERE account_id = ? AND device_digest = ?"));
    reset.addBindValue(accountId);
    reset.addBindValue(bucketDigest);
    QSqlQuery known(db);
    known.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO known_devices (account_id, device_digest) VALUES (?, ?)"));
    known.addBindValue(accountId);
    known.addBindValue(deviceDigest);
    // Expired sessions of this account are dropped while we are here.
    QSqlQuery prune(db);
    prune.prepare(QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND expires_at <= ?"));
    prune.addBindValue(accountId);
    prune.addBindValue(now.toSecsSinceEpoch());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO sessions (account_id, token_digest, device_id,"
                                  " created_at, expires_at, last_used) VALUES (?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(accountId);
    insert.addBindValue(tokenDigest);
    insert.addBindValue(deviceId);
    insert.addBindValue(now.toSecsSinceEpoch());
    insert.addBindValue(expiresAt.toSecsSinceEpoch());
    insert.addBindValue(now.toSecsSinceEpoch());
    return exec(reset) && exec(known) && exec(prune) && exec(insert) && tx.commit();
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

    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery select(db);
    select.prepare(QStringLiteral("SELECT id, password, pc_pin FROM credentials WHERE sealed = 0"));
    if (!exec(select)) {
        *error = QStringLiteral("the credentials could not be read");
        return false;
    }
    QList<std::tuple<qint64, QString, QString>> rows;
    while (select.next())
        rows.append(
            {select.value(0).toLongLong(), select.value(1).toString(), select.value(2).toString()});
    select.finish();
    for (const auto& [id, password, pin] : rows) {
        QSqlQuery update(db);
        update.prepare(QStringLiteral(
            "UPDATE credentials SET password = ?, pc_pin = ?, sealed = 1 WHERE id = ?"));
        update.addBindValue(sealField(id, "password", password));
        update.addBindValue(sealField(id, "pc_pin", pin));
        update.addBindValue(id);
        if (!exec(update)) {
            *error = QStringLiteral("a credential could not be sealed");
            return false;
        }
    }
    if (!tx.commit()) {
        *error = QStringLiteral("the sealed credentials could not be stored");
        return false;
    }
    if (!rows.isEmpty()) {
        // The plain values lived in pages that the WAL still holds: write them back now.
        QSqlQuery checkpoint(db);
        checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        std::fprintf(stderr, "vaultd: sealed %lld stored credentials\n",
                     static_cast<long long>(rows.size()));
    }
    return true;
}

std::optional<int> Storage::pepperLegacyHashes(const QByteArray& pepper)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return std::nullopt;
    QSqlQuery select(db);
    select.prepare(QStringLiteral("SELECT id, passcode_hash FROM accounts"
                                  " WHERE passcode_scheme = 0"));
    if (!exec(select)) return std::nullopt;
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
        if (!exec(update)) return std::nullopt;
    }
    if (!tx.commit()) return std::nullopt;
    return int(rows.size());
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
        " WHERE account_id = ? AND (? IS NULL OR category = ?) ORDER BY id"));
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
    query.prepare(
        QStringLiteral("INSERT INTO vault_records (account_id, category, title,"
                       " phone_pincode, entity_id, created_at) VALUES (?, ?, ?, ?, ?, ?)"));
    query.addBindValue(accountId);
    query.addBindValue(record.category);
    query.addBindValue(record.title);
    query.addBindValue(optionalText(record.phonePincode));
    query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    query.addBindValue(isoUtc(record.createdAt));
    if (!exec(query)) return std::nullopt;
    return query.lastInsertId().toLongLong();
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
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return Outcome::Failed;
    QSqlQuery credentials(db);
    credentials.prepare(
        QStringLiteral("DELETE FROM credentials WHERE vault_id = ? AND account_id = ?"));
    credentials.addBindValue(recordId);
    credentials.addBindValue(accountId);
    QSqlQuery record(db);
    record.prepare(QStringLiteral("DELETE FROM vault_records WHERE id = ? AND account_id = ?"));
    record.addBindValue(recordId);
    record.addBindValue(accountId);
    if (!exec(credentials) || !exec(record)) return Outcome::Failed;
    if (record.numRowsAffected() == 0)
        return Outcome::NotFound; // rolls back; nothing was this account's
    return tx.commit() ? Outcome::Done : Outcome::Failed;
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
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return std::nullopt;
    // The insert only happens when the record is this account's own. The secrets are sealed
    // with the new row's id, so they are written once that id is known.
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO credentials (account_id, vault_id, name, phone_number, email, password,"
        " pc_pin, created_date, expiration_date, sealed)"
        " SELECT ?, id, ?, ?, ?, '', '', ?, ?, 1 FROM vault_records WHERE id = ? AND"
        " account_id = ?"));
    query.addBindValue(accountId);
    query.addBindValue(text(c.name));
    query.addBindValue(text(c.phoneNumber));
    query.addBindValue(text(c.email));
    query.addBindValue(isoUtc(c.createdDate));
    query.addBindValue(optionalDate(c.expirationDate));
    query.addBindValue(c.vaultId);
    query.addBindValue(accountId);
    if (!exec(query)) return std::nullopt;
    if (query.numRowsAffected() == 0) return qint64(0);
    const qint64 id = query.lastInsertId().toLongLong();
    QSqlQuery secrets(db);
    secrets.prepare(QStringLiteral("UPDATE credentials SET password = ?, pc_pin = ? WHERE id = ?"));
    secrets.addBindValue(sealField(id, "password", c.password));
    secrets.addBindValue(sealField(id, "pc_pin", c.pcPin));
    secrets.addBindValue(id);
    if (!exec(secrets) || !tx.commit()) return std::nullopt;
    return id;
}

Outcome Storage::updateCredential(qint64 accountId, const Credential& c, bool keepPcPin)
{
    if (m_dataKey.isEmpty()) return Outcome::Failed;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return Outcome::Failed;
    QSqlQuery owner(db);
    owner.prepare(QStringLiteral("SELECT 1 FROM vault_records WHERE id = ? AND account_id = ?"));
    owner.addBindValue(c.vaultId);
    owner.addBindValue(accountId);
    if (!exec(owner)) return Outcome::Failed;
    if (!owner.next()) return Outcome::NotFound;

    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "UPDATE credentials SET vault_id = ?, name = ?, phone_number = ?, email = ?,"
        " password = ?, pc_pin = CASE WHEN ? THEN pc_pin ELSE ? END, expiration_date = ?"
        " WHERE id = ? AND account_id = ?"));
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
    if (!exec(query)) return Outcome::Failed;
    if (query.numRowsAffected() == 0) return Outcome::NotFound;
    return tx.commit() ? Outcome::Done : Outcome::Failed;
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

} // namespace vaultd
