// Sessions: a successful sign-in stores one, requests find their account through it, and
// sign-out or the administrator ends it.
#include "storage.h"

#include "storage_internal.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace vaultd {

namespace {

// A session's last use is written when it is older than this, not on every request: a
// minute, or a quarter of the idle limit when that is short, so that a session used well
// within its idle limit never ends for want of a written use.
constexpr qint64 kTouchGranularitySeconds = 60;

// Bounds the quarter to 1 to 60 seconds: an idle limit of 1200 gives 300, cut to 60; a limit of 40
// gives 10; a limit of 3 gives 0, raised to 1.
qint64 touchGranularity(qint64 idleSeconds)
{
    return std::clamp<qint64>(idleSeconds / 4, 1, kTouchGranularitySeconds);
}

} // namespace

using namespace storage_internal;

// Does everything a right passcode entails in one transaction: clears the guard, remembers the
// device, drops expired sessions and stores the new one. Clearing the guard takes back the failure
// that VaultApi::validateOtpCode() counted before comparing. The session token comes in as a
// digest, so its text is not stored.
bool Storage::recordSignIn(qint64 accountId, const QByteArray& bucketDigest,
                           const QByteArray& deviceDigest, const QByteArray& tokenDigest,
                           const QString& deviceId, const QDateTime& now,
                           const QDateTime& expiresAt)
{
    return transact([&](QSqlDatabase& db) {
        QSqlQuery reset(db);
        reset.prepare(QStringLiteral("DELETE FROM loose_guards WHERE subject = ?"));
        // Clears only the bucket this attempt was counted in, either the shared one or the
        // device's own.
        reset.addBindValue(accountGuardSubject(accountId, bucketDigest));
        // Where older versions kept the bucket.
        QSqlQuery resetLegacy(db);
        resetLegacy.prepare(
            QStringLiteral("DELETE FROM signin_guards WHERE account_id = ? AND device_digest = ?"));
        resetLegacy.addBindValue(accountId);
        resetLegacy.addBindValue(bucketDigest);
        QSqlQuery known(db);
        // A device that signed in before is already there, which is no error. Being known gives it
        // a bucket of its own at the next sign-in.
        known.prepare(QStringLiteral("INSERT INTO known_devices (account_id, device_digest)"
                                     " VALUES (?, ?) ON CONFLICT DO NOTHING"));
        known.addBindValue(accountId);
        known.addBindValue(deviceDigest);
        // Expired sessions of this account are dropped while we are here.
        QSqlQuery prune(db);
        // Goes by the expiry time alone; a session that merely sat idle too long keeps its row
        // until then.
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
        // Starting at the sign-in time lets the first request pass the idle test.
        insert.addBindValue(now.toSecsSinceEpoch());
        return exec(reset) && exec(resetLegacy) && exec(known) && exec(prune) && exec(insert)
                   ? Step::Commit
                   : Step::Fail;
    });
}

// Finds the account of a live session, and gives nothing for an unknown, expired or idle one as
// well as for a failed query.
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
    // Both limits are strict: at time 1000 with 600 idle seconds a last use of 400 has ended and
    // 401 is still live.
    query.addBindValue(nowSecs - idleSeconds);
    if (!exec(query) || !query.next()) return std::nullopt;
    const qint64 accountId = query.value(0).toLongLong();
    if (nowSecs - query.value(1).toLongLong() >= touchGranularity(idleSeconds)) {
        // The SELECT is finished before the same row is updated on this connection.
        query.finish();
        QSqlQuery touch(db);
        touch.prepare(QStringLiteral("UPDATE sessions SET last_used = ? WHERE token_digest = ?"));
        touch.addBindValue(nowSecs);
        touch.addBindValue(tokenDigest);
        exec(touch); // a missed touch only shortens the idle window once
    }
    return accountId;
}

// False means that no session had this digest; no value means that the deletion failed.
std::optional<bool> Storage::deleteSession(const QByteArray& tokenDigest)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE token_digest = ?"));
    query.addBindValue(tokenDigest);
    if (!exec(query)) return std::nullopt;
    return query.numRowsAffected() > 0;
}

// Lists by age, with the id deciding between sessions of the same second. Rows are not filtered by
// time, so expired sessions show up until they are pruned.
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
        // The database keeps seconds since the epoch; they are read back as UTC.
        s.createdAt = QDateTime::fromSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
        s.lastUsed = QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
        s.expiresAt = QDateTime::fromSecsSinceEpoch(query.value(3).toLongLong(), Qt::UTC);
        out.append(s);
    }
    return out;
}

// Ends every session of the account and returns how many there were; 0 is a normal answer.
std::optional<int> Storage::deleteSessionsOf(qint64 accountId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM sessions WHERE account_id = ?"));
    query.addBindValue(accountId);
    if (!exec(query)) return std::nullopt;
    return query.numRowsAffected();
}

} // namespace vaultd
