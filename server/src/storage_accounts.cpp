// Accounts, their passcode hashes, the devices they have signed in from, and the guards
// that count wrong passcodes per account bucket and per made-up key or source address.
#include "storage.h"

#include "crypto.h"
#include "storage_internal.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace vaultd {

namespace {

// Loose guards untouched this long are forgotten (permanent locks are kept).
constexpr qint64 kLooseGuardRetentionSeconds = 2 * 24 * 60 * 60;

} // namespace

using namespace storage_internal;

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

} // namespace vaultd
