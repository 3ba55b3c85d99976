#include "storage.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cstdio>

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
};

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

bool Storage::open(QString* error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // Several processes share the file (the service and the account tool): wait for locks.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    for (const char* statement : kSchema) {
        if (!query.exec(QString::fromLatin1(statement))) {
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
        " passcode_hash, passcode_iterations) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(account.accountKey);
    insert.addBindValue(account.email);
    insert.addBindValue(account.customerName);
    insert.addBindValue(account.expiryDate.toString(Qt::ISODate));
    insert.addBindValue(account.passcodeSalt);
    insert.addBindValue(account.passcodeHash);
    insert.addBindValue(account.iterations);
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
    a.failedAttempts = query.value(8).toInt();
    if (!query.value(9).isNull())
        a.lockedUntil = QDateTime::fromSecsSinceEpoch(query.value(9).toLongLong(), Qt::UTC);
    return a;
}

static const char* const kAccountColumns =
    "SELECT id, account_key, email, customer_name, expiry_date, passcode_salt, passcode_hash,"
    " passcode_iterations, failed_attempts, locked_until FROM accounts ";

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

bool Storage::recordFailedSignIn(qint64 accountId, int failedAttempts,
                                 const std::optional<QDateTime>& lockedUntil)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(
        QStringLiteral("UPDATE accounts SET failed_attempts = ?, locked_until = ? WHERE id = ?"));
    query.addBindValue(failedAttempts);
    query.addBindValue(lockedUntil ? QVariant(lockedUntil->toSecsSinceEpoch())
                                   : QVariant(QMetaType::fromType<qlonglong>()));
    query.addBindValue(accountId);
    return exec(query);
}

bool Storage::recordSignIn(qint64 accountId, const QByteArray& tokenDigest, const QString& deviceId,
                           const QDateTime& now, const QDateTime& expiresAt)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return false;
    QSqlQuery reset(db);
    reset.prepare(QStringLiteral(
        "UPDATE accounts SET failed_attempts = 0, locked_until = NULL WHERE id = ?"));
    reset.addBindValue(accountId);
    // Expired sessions of this account are dropped while we are here.
    QSqlQuery prune(db);
    prune.prepare(QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND expires_at <= ?"));
    prune.addBindValue(accountId);
    prune.addBindValue(now.toSecsSinceEpoch());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO sessions (account_id, token_digest, device_id,"
                                  " created_at, expires_at) VALUES (?, ?, ?, ?, ?)"));
    insert.addBindValue(accountId);
    insert.addBindValue(tokenDigest);
    insert.addBindValue(deviceId);
    insert.addBindValue(now.toSecsSinceEpoch());
    insert.addBindValue(expiresAt.toSecsSinceEpoch());
    return exec(reset) && exec(prune) && exec(insert) && tx.commit();
}

std::optional<qint64> Storage::accountForSession(const QByteArray& tokenDigest,
                                                 const QDateTime& now)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT account_id FROM sessions WHERE token_digest = ? AND expires_at > ?"));
    query.addBindValue(tokenDigest);
    query.addBindValue(now.toSecsSinceEpoch());
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toLongLong();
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
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT id, vault_id, name, phone_number, email, password, pc_pin, created_date,"
        " expiration_date FROM credentials WHERE account_id = ? AND vault_id = ? ORDER BY id"));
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
        c.password = query.value(5).toString();
        c.pcPin = query.value(6).toString();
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
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction tx(db);
    if (!tx.isOpen()) return std::nullopt;
    // The insert only happens when the record is this account's own.
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO credentials (account_id, vault_id, name, phone_number, email, password,"
        " pc_pin, created_date, expiration_date)"
        " SELECT ?, id, ?, ?, ?, ?, ?, ?, ? FROM vault_records WHERE id = ? AND account_id = ?"));
    query.addBindValue(accountId);
    query.addBindValue(text(c.name));
    query.addBindValue(text(c.phoneNumber));
    query.addBindValue(text(c.email));
    query.addBindValue(text(c.password));
    query.addBindValue(text(c.pcPin));
    query.addBindValue(isoUtc(c.createdDate));
    query.addBindValue(optionalDate(c.expirationDate));
    query.addBindValue(c.vaultId);
    query.addBindValue(accountId);
    if (!exec(query)) return std::nullopt;
    if (query.numRowsAffected() == 0) return qint64(0);
    const qint64 id = query.lastInsertId().toLongLong();
    if (!tx.commit()) return std::nullopt;
    return id;
}

Outcome Storage::updateCredential(qint64 accountId, const Credential& c, bool keepPcPin)
{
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
    query.addBindValue(text(c.password));
    query.addBindValue(keepPcPin ? 1 : 0);
    query.addBindValue(text(c.pcPin));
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
