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

// Guards untouched this long are forgotten; a permanent lock is kept.
constexpr qint64 kGuardRetentionSeconds = 2 * 24 * 60 * 60;
// The lock-out level from which only an administrator unlocks.
constexpr int kPermanentGuardLevel = 4;

} // namespace

using namespace storage_internal;

// Checks for the key and inserts the row in one transaction. The body reports through the captured
// `result`, because transact() itself only says whether a commit happened, which cannot tell a
// duplicate key from a failed statement.
Storage::AddAccountResult Storage::addAccount(const NewAccount& account)
{
    AddAccountResult result = AddAccountResult::Failed;
    const bool added = transact([&](QSqlDatabase& db) {
        // transact() may run this body again after a serialization failure or deadlock, so an
        // outcome left by an earlier attempt is reset first.
        result = AddAccountResult::Failed;
        QSqlQuery check(db);
        check.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE account_key = ?"));
        check.addBindValue(account.accountKey);
        if (!exec(check)) return Step::Fail;
        if (check.next()) {
            result = AddAccountResult::AlreadyExists;
            // Nothing has been written yet. The rollback makes transact() return false, so the
            // duplicate is recognised afterwards by `result` alone.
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
        // Stored as text in the form YYYY-MM-DD, the form in which Account::expiryDate hands it
        // back; an invalid date becomes an empty string.
        insert.addBindValue(account.expiryDate.toString(Qt::ISODate));
        insert.addBindValue(account.passcodeSalt);
        insert.addBindValue(account.passcodeHash);
        insert.addBindValue(account.iterations);
        insert.addBindValue(account.passcodeScheme);
        return exec(insert) ? Step::Commit : Step::Fail;
    });
    // Must come before the look at `added`, which is false for a duplicate too and would turn it
    // into Failed.
    if (result == AddAccountResult::AlreadyExists) return result;
    return added ? AddAccountResult::Added : AddAccountResult::Failed;
}

// Three answers: true or false when the query ran, nothing when it failed. Callers must not take
// nothing for "no such account".
std::optional<bool> Storage::accountExists(const QString& accountKey)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE account_key = ?"));
    query.addBindValue(accountKey);
    if (!exec(query)) return std::nullopt;
    return query.next();
}

// Reads columns by position, so the order here and in kAccountColumns must change together. The
// query must already stand on a row.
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

// Shared by both account lookups. The trailing space matters, as each lookup appends its WHERE
// clause directly.
static const char* const kAccountColumns =
    "SELECT id, account_key, email, customer_name, expiry_date, passcode_salt, passcode_hash,"
    " passcode_iterations, passcode_scheme FROM accounts ";

// Nothing means either that no account has this key or that the statement failed; accountExists()
// keeps the two apart.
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

// A failed statement gives the same false as a device that was never recorded for the account.
bool Storage::isKnownDevice(qint64 accountId, const QByteArray& deviceDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(
        QStringLiteral("SELECT 1 FROM known_devices WHERE account_id = ? AND device_digest = ?"));
    query.addBindValue(accountId);
    query.addBindValue(deviceDigest);
    return exec(query) && query.next();
}

// Serves both guard selects, which therefore list the same first four columns in the same order.
// When column 3 yields no time, windowStart stays an invalid QDateTime.
static SignInGuard guardFrom(const QSqlQuery& query)
{
    SignInGuard guard;
    guard.failedAttempts = query.value(0).toInt();
    guard.lockoutLevel = query.value(1).toInt();
    guard.lockedUntil = secondsOrNothing(query.value(2));
    if (const auto start = secondsOrNothing(query.value(3))) guard.windowStart = *start;
    return guard;
}

// The one rule of forgetting, applied as a guard is read, so that it does not wait for the
// next pruning of the table.
static bool isForgotten(const QSqlQuery& query, const QDateTime& now)
{
    // Columns 1 and 4 are lockout_level and touched_at of kGuardSelect. Two days are 172800
    // seconds: with now at 1000000, a guard touched at 827199 is forgotten and one touched at
    // 827200 still counts. From level 4 on, age no longer matters.
    return query.value(1).toInt() < kPermanentGuardLevel &&
           query.value(4).toLongLong() < now.toSecsSinceEpoch() - kGuardRetentionSeconds;
}

// The NULL stands in for window_start, which these rows do not have, so that guardFrom() can read
// them by the same positions. There is no touched_at here, so isForgotten() must not be given such
// a row.
static const char* const kLegacyGuardSelect =
    "SELECT failed_attempts, lockout_level, locked_until, NULL FROM signin_guards"
    " WHERE account_id = ? AND device_digest = ?";
static const char* const kLegacyGuardDelete =
    "DELETE FROM signin_guards WHERE account_id = ? AND device_digest = ?";
static const char* const kGuardSelect =
    "SELECT failed_attempts, lockout_level, locked_until, window_start, touched_at"
    " FROM loose_guards WHERE subject = ?";
// Inserts the subject's first row or overwrites its existing one, so changeGuard() need not know
// which case it has. The conflict clause relies on `subject` being unique.
static const char* const kGuardUpsert =
    "INSERT INTO loose_guards (subject, failed_attempts, lockout_level, locked_until,"
    " window_start, touched_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(subject) DO UPDATE"
    " SET failed_attempts = excluded.failed_attempts, lockout_level = excluded.lockout_level,"
    " locked_until = excluded.locked_until, window_start = excluded.window_start,"
    " touched_at = excluded.touched_at";

// Reads a guard through `db`: its row, else (for an account bucket) the row an older
// version kept, else a fresh guard. Nothing when a statement failed.
static std::optional<SignInGuard> readGuard(QSqlDatabase& db, const QByteArray& subject,
                                            const QDateTime& now, const QVariantList& legacy,
                                            bool* fromLegacy)
{
    *fromLegacy = false;
    QSqlQuery read(db);
    read.prepare(QString::fromLatin1(kGuardSelect));
    read.addBindValue(subject);
    if (!exec(read)) return std::nullopt;
    // A forgotten row counts as a fresh guard and ends the search; the legacy row is looked for
    // only when the subject has no row at all.
    if (read.next()) return isForgotten(read, now) ? SignInGuard() : guardFrom(read);
    // Guards that belong to no account pass an empty list, as they have no legacy row to look for.
    if (legacy.isEmpty()) return SignInGuard();
    QSqlQuery old(db);
    old.prepare(QString::fromLatin1(kLegacyGuardSelect));
    for (const QVariant& value : legacy)
        old.addBindValue(value);
    if (!exec(old)) return std::nullopt;
    if (!old.next()) return SignInGuard();
    *fromLegacy = true;
    return guardFrom(old);
}

// Only reads: a bucket found in its legacy place is returned but left there, and `fromLegacy` goes
// unused. The move happens at the next changeGuard().
std::optional<SignInGuard> Storage::signInGuard(qint64 accountId, const QByteArray& deviceDigest,
                                                const QDateTime& now)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    bool fromLegacy = false;
    return readGuard(db, accountGuardSubject(accountId, deviceDigest), now,
                     {accountId, deviceDigest}, &fromLegacy);
}

std::optional<SignInGuard> Storage::changeGuard(const QByteArray& subject, const QDateTime& now,
                                                const std::function<void(SignInGuard&)>& change,
                                                const QVariantList& legacy)
{
    // The first call prunes, as m_lastPrune starts out invalid; after that, more than 600 seconds
    // must have passed. The time is noted before the delete runs, so a failed prune is not tried
    // again until the next interval.
    if (!m_lastPrune.isValid() || m_lastPrune.secsTo(now) > 10 * 60) {
        // Drop forgotten guards now and then; reads already ignore them.
        m_lastPrune = now;
        QSqlQuery prune(QSqlDatabase::database(m_connection));
        prune.prepare(QStringLiteral("DELETE FROM loose_guards WHERE touched_at < ?"
                                     " AND lockout_level < ?"));
        prune.addBindValue(now.toSecsSinceEpoch() - kGuardRetentionSeconds);
        prune.addBindValue(kPermanentGuardLevel);
        // Runs outside the transaction below with its result ignored: a failed prune does not stop
        // the guard from being changed.
        exec(prune);
    }
    SignInGuard result;
    const bool done = transact([&](QSqlDatabase& db) {
        bool fromLegacy = false;
        const auto stored = readGuard(db, subject, now, legacy, &fromLegacy);
        if (!stored) return Step::Fail;
        // Each attempt starts from the row as just read, so a repeated transaction does not apply
        // the change twice.
        result = *stored;
        // May be called more than once for a single changeGuard(), so `change` should do nothing
        // beyond altering the guard it is given.
        change(result);
        QSqlQuery write(db);
        write.prepare(QString::fromLatin1(kGuardUpsert));
        write.addBindValue(subject);
        write.addBindValue(result.failedAttempts);
        write.addBindValue(result.lockoutLevel);
        write.addBindValue(optionalSeconds(result.lockedUntil));
        // An invalid windowStart is stored as an absent value, which guardFrom() turns back into
        // an invalid one.
        write.addBindValue(optionalSeconds(
            result.windowStart.isValid() ? std::optional(result.windowStart) : std::nullopt));
        // Every write restarts the two days of retention, whatever `change` did; merely reading a
        // guard does not.
        write.addBindValue(now.toSecsSinceEpoch());
        if (!exec(write)) return Step::Fail;
        // The old row goes in the same transaction that writes the new one. If it stayed,
        // readGuard() would find it again once the new row was pruned, and the old count would
        // come back.
        if (fromLegacy) {
            QSqlQuery drop(db);
            drop.prepare(QString::fromLatin1(kLegacyGuardDelete));
            for (const QVariant& value : legacy)
                drop.addBindValue(value);
            if (!exec(drop)) return Step::Fail;
        }
        return Step::Commit;
    });
    // `result` may hold a change that was never committed, so it is returned only after a commit.
    if (!done) return std::nullopt;
    return result;
}

std::optional<SignInGuard>
Storage::changeSignInGuard(qint64 accountId, const QByteArray& deviceDigest, const QDateTime& now,
                           const std::function<void(SignInGuard&)>& change)
{
    // The list fills the placeholders of both legacy statements, so its order must stay account
    // id, then device digest.
    return changeGuard(accountGuardSubject(accountId, deviceDigest), now, change,
                       {accountId, deviceDigest});
}

std::optional<SignInGuard> Storage::looseGuard(const QByteArray& subject, const QDateTime& now)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    bool fromLegacy = false;
    return readGuard(db, subject, now, {}, &fromLegacy);
}

std::optional<SignInGuard>
Storage::changeLooseGuard(const QByteArray& subject, const QDateTime& now,
                          const std::function<void(SignInGuard&)>& change)
{
    return changeGuard(subject, now, change, {});
}

bool Storage::clearSignInGuards(qint64 accountId)
{
    // The account's buckets are the subjects from "account:ID:" up to, not including,
    // "account:ID;" (';' follows ':'), compared byte by byte on both engines.
    const QByteArray first = accountGuardSubject(accountId, {});
    // For account 12 the range runs from "account:12:" to "account:12;". "account:123:" sorts
    // before it, since '3' is less than ':', so accounts whose ids share leading digits are not
    // touched.
    QByteArray past = first;
    past.back() = ';';
    return transact([&](QSqlDatabase& db) {
        // Both tables are cleared together: with only loose_guards emptied, readGuard() would fall
        // back to the legacy row and the lock would return.
        QSqlQuery legacy(db);
        legacy.prepare(QStringLiteral("DELETE FROM signin_guards WHERE account_id = ?"));
        legacy.addBindValue(accountId);
        QSqlQuery buckets(db);
        buckets.prepare(
            QStringLiteral("DELETE FROM loose_guards WHERE subject >= ? AND subject < ?"));
        buckets.addBindValue(first);
        buckets.addBindValue(past);
        return exec(legacy) && exec(buckets) ? Step::Commit : Step::Fail;
    });
}

// Wraps the stored hash itself, so no passcode is needed. Hash and scheme change in one UPDATE,
// which keeps a later run from peppering a hash twice; such a run finds no scheme 0 rows and
// returns 0.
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
        // The rows are gathered in memory and the select is closed before the updates, so accounts
        // is not modified under an open read of the same table.
        select.finish();
        for (const auto& [id, hash] : rows) {
            QSqlQuery update(db);
            update.prepare(QStringLiteral(
                "UPDATE accounts SET passcode_hash = ?, passcode_scheme = 1 WHERE id = ?"));
            update.addBindValue(crypto::pepperHash(hash, pepper));
            update.addBindValue(id);
            // One failed update fails the whole transaction, so either all the hashes selected are
            // upgraded or none.
            if (!exec(update)) return Step::Fail;
        }
        // Assigned rather than added to, so a repeated transaction does not count its rows twice.
        upgraded = int(rows.size());
        return Step::Commit;
    });
    if (!done) return std::nullopt;
    return upgraded;
}

} // namespace vaultd
