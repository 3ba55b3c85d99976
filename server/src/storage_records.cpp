// Vault records and their credentials, always scoped by the owning account's id; the
// credentials' secrets and the values of PC pin records pass through the sealing of
// storage_sealing.cpp.
#include "storage.h"

#include "storage_internal.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <cstdio>

namespace vaultd {

namespace {

// The one kind of record whose value is a secret.
bool isSealedCategory(const QString& category)
{
    // The comparison is exact and case-sensitive. It decides only how addRecord and updateRecord
    // write a value; readers go by the row's own sealed column, so a row stays readable whatever
    // its category says.
    return category == QLatin1String("pc_pin");
}

} // namespace

using namespace storage_internal;

// Lists the account's records in id order, or only those of one category when one is given. An
// empty list means that nothing matched, while nullopt means that the query failed or a sealed
// value did not open.
std::optional<QList<VaultRecord>> Storage::listRecords(qint64 accountId,
                                                       const std::optional<QString>& category)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT id, category, title, phone_pincode, entity_id, created_at, sealed FROM"
        " vault_records WHERE account_id = ? AND (CAST(? AS TEXT) IS NULL OR category = ?) ORDER "
        "BY id"));
    query.addBindValue(accountId);
    // Placeholders are positional, so the category is bound twice: once for the NULL test and once
    // for the comparison. Without a category both are NULL, the first test holds and every
    // category passes; with "pc_pin" only rows of that category do.
    query.addBindValue(optionalText(category));
    query.addBindValue(optionalText(category));
    if (!exec(query)) return std::nullopt;
    QList<VaultRecord> out;
    while (query.next()) {
        VaultRecord r;
        r.id = query.value(0).toLongLong();
        r.category = query.value(1).toString();
        r.title = query.value(2).toString();
        // The title column holds sealed text when the flag is set. It has to be opened with the
        // same recordField(id) it was sealed under, which is why the id is read first.
        if (query.value(6).toInt() != 0) {
            const auto plain = openValue(recordField(r.id), r.title);
            // One record that does not open fails the whole call, so a caller never gets a
            // shortened list that looks complete.
            if (!plain) {
                std::fprintf(stderr, "vaultd: a stored record does not open with the data key\n");
                return std::nullopt;
            }
            r.title = *plain;
        }
        // The field is set only for a non-NULL column, which keeps "no pincode" apart from an
        // empty one.
        if (!query.value(3).isNull()) r.phonePincode = query.value(3).toString();
        r.entityId = query.value(4).toString();
        // Reverses isoUtc(), which writes whole seconds with a trailing Z, such as
        // 2024-05-01T10:00:00Z. Fractions of a second given to addRecord therefore do not come
        // back.
        r.createdAt = QDateTime::fromString(query.value(5).toString(), Qt::ISODate);
        out.append(r);
    }
    return out;
}

// Returns the id of the new row, or nullopt when nothing was stored. A PC pin needs two statements
// in one transaction, while other categories take the single insert at the end. The entity id is
// generated here and the one in `record` is ignored.
std::optional<qint64> Storage::addRecord(qint64 accountId, const VaultRecord& record)
{
    if (isSealedCategory(record.category)) {
        if (m_sealingKeyId == 0) return std::nullopt;
        qint64 id = 0;
        // The value is sealed with the new row's id, so it is written once that id is known.
        const bool done = transact([&](QSqlDatabase& db) {
            // The key is checked inside the transaction that writes the value, before the first
            // statement, so a refusal leaves no row behind.
            if (!sealingKeyLive(db)) return Step::Rollback;
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT INTO vault_records (account_id, category, title, phone_pincode,"
                " entity_id, created_at, sealed) VALUES (?, ?, '', ?, ?, ?, 1) RETURNING id"));
            insert.addBindValue(accountId);
            insert.addBindValue(record.category);
            insert.addBindValue(optionalText(record.phonePincode));
            insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
            insert.addBindValue(isoUtc(record.createdAt));
            // RETURNING delivers the id as a result row, so the insert counts as successful only
            // once next() has reached that row.
            if (!exec(insert) || !insert.next()) return Step::Fail;
            id = insert.value(0).toLongLong();
            // The insert's result set is still open at this point; finish() closes it before the
            // next statement and the commit.
            insert.finish();
            QSqlQuery value(db);
            value.prepare(QStringLiteral("UPDATE vault_records SET title = ? WHERE id = ?"));
            // For a new id of 42 the value is bound to "record/42/title", the same name that
            // listRecords and recordTitle rebuild to open it. The empty title from the insert is
            // replaced before the commit, so other connections do not see it.
            value.addBindValue(sealValue(recordField(id), record.title));
            value.addBindValue(id);
            return exec(value) ? Step::Commit : Step::Fail;
        });
        if (!done) return std::nullopt;
        return id;
    }
    // The plain path does not name the sealed column, which then takes its default of 0 and tells
    // readers to use the title as it stands.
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

// Replaces the category, title and pincode of one record; entity_id and created_at keep their
// stored values. The new category alone decides whether the value is sealed, so the caller has to
// pass the title in plain form.
Outcome Storage::updateRecord(qint64 accountId, const VaultRecord& record)
{
    const bool sealed = isSealedCategory(record.category);
    if (sealed && m_sealingKeyId == 0) return Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    // A record that becomes a PC pin is sealed; one that stops being one is stored plain.
    const bool done = transact([&](QSqlDatabase& db) {
        // Reset on entry, so that a result from an earlier run of this body cannot survive if it
        // is run again.
        outcome = Outcome::Failed;
        if (sealed && !sealingKeyLive(db)) return Step::Rollback;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE vault_records SET category = ?, title = ?,"
                                     " phone_pincode = ?, sealed = ? WHERE id = ? AND"
                                     " account_id = ?"));
        query.addBindValue(record.category);
        query.addBindValue(sealed ? sealValue(recordField(record.id), record.title)
                                  : text(record.title));
        query.addBindValue(optionalText(record.phonePincode));
        // The flag is written in the same statement as the title, so the two cannot disagree about
        // whether the text is sealed.
        query.addBindValue(sealed ? 1 : 0);
        query.addBindValue(record.id);
        query.addBindValue(accountId);
        if (!exec(query)) return Step::Fail;
        // Both engines count matched rows even when the new values equal the old ones. Zero
        // therefore means that the id does not exist or belongs to another account, and the caller
        // cannot tell which.
        if (query.numRowsAffected() == 0) {
            outcome = Outcome::NotFound;
            return Step::Rollback;
        }
        return Step::Commit;
    });
    return done ? Outcome::Done : outcome;
}

// Deletes a record together with its credentials, in one transaction. If the record turns out not
// to be this account's, the rollback also restores any credentials deleted just before.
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
        // Credentials go first because they reference the record. This order holds even on an
        // SQLite connection that does not enforce foreign keys, where ON DELETE CASCADE would do
        // nothing.
        if (!exec(credentials) || !exec(record)) return Step::Fail;
        if (record.numRowsAffected() == 0) {
            outcome = Outcome::NotFound; // rolls back; nothing was this account's
            return Step::Rollback;
        }
        return Step::Commit;
    });
    return done ? Outcome::Done : outcome;
}

// Returns one record's title in plain form. A failed query, an id that is not this account's and a
// sealed value that does not open all give nullopt.
std::optional<QString> Storage::recordTitle(qint64 accountId, qint64 recordId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(
        QStringLiteral("SELECT title, sealed FROM vault_records WHERE id = ? AND account_id = ?"));
    query.addBindValue(recordId);
    query.addBindValue(accountId);
    if (!exec(query) || !query.next()) return std::nullopt;
    if (query.value(1).toInt() == 0) return query.value(0).toString();
    return openValue(recordField(recordId), query.value(0).toString());
}

// Lists the credentials of one vault record with their secrets opened. Rows whose sealed flag is
// not 1 are left out by the query. A vault id of another account gives an empty list, not an
// error.
std::optional<QList<Credential>> Storage::listCredentials(qint64 accountId, qint64 vaultId)
{
    if (m_sealingKeyId == 0) return std::nullopt;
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
        // The field name is part of what the secret is opened with, so "password" and "pc_pin"
        // must match the names addCredential and updateCredential pass to sealField.
        const auto password = openField(c.id, "password", query.value(5).toString());
        const auto pin = openField(c.id, "pc_pin", query.value(6).toString());
        // As in listRecords, a single value that does not open fails the whole list.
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

// Writes a date as yyyy-MM-dd, for example 2025-03-09, so that text order is calendar order;
// expiringCredentials compares and sorts on that. No date becomes a NULL of text type.
static QVariant optionalDate(const std::optional<QDate>& date)
{
    return date ? QVariant(date->toString(Qt::ISODate)) : QVariant(QMetaType::fromType<QString>());
}

// Returns the new credential's id, 0 when the vault record is not this account's, or nullopt on
// failure. Zero cannot be mistaken for an id, since generated ids start at 1 on both engines.
std::optional<qint64> Storage::addCredential(qint64 accountId, const Credential& c)
{
    if (m_sealingKeyId == 0) return std::nullopt;
    qint64 id = 0;
    bool notOwned = false;
    const bool done = transact([&](QSqlDatabase& db) {
        id = 0;
        notOwned = false;
        if (!sealingKeyLive(db)) return Step::Fail;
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
        // The last two values feed the WHERE clause, not columns. The stored vault_id is the id
        // that the SELECT finds, so ownership check and insert are one statement.
        query.addBindValue(c.vaultId);
        query.addBindValue(accountId);
        if (!exec(query)) return Step::Fail;
        // No returned row means that the SELECT matched no record and nothing was inserted.
        if (!query.next()) {
            notOwned = true; // not this account's record
            return Step::Rollback;
        }
        id = query.value(0).toLongLong();
        query.finish();
        QSqlQuery secrets(db);
        secrets.prepare(
            QStringLiteral("UPDATE credentials SET password = ?, pc_pin = ? WHERE id = ?"));
        // Replaces the empty placeholders from the insert. Both statements share the transaction,
        // so a failure here also removes the new row.
        secrets.addBindValue(sealField(id, "password", c.password));
        secrets.addBindValue(sealField(id, "pc_pin", c.pcPin));
        secrets.addBindValue(id);
        return exec(secrets) ? Step::Commit : Step::Fail;
    });
    if (done) return id;
    if (notOwned) return qint64(0);
    return std::nullopt;
}

// Overwrites a credential and can move it to another record of the same account. With keepPcPin
// the stored pin stays and c.pcPin is ignored. The creation date is not changed.
Outcome Storage::updateCredential(qint64 accountId, const Credential& c, bool keepPcPin)
{
    if (m_sealingKeyId == 0) return Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    const bool done = transact([&](QSqlDatabase& db) {
        outcome = Outcome::Failed;
        if (!sealingKeyLive(db)) return Step::Fail;
        // Checks the target record, which the UPDATE below does not: its WHERE clause covers only
        // the credential. Without this step a credential could be moved into another account's
        // record.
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
        // The placeholder must be filled even when keepPcPin is set; the CASE then picks the
        // stored column and this value is discarded.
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

// A single statement is atomic by itself, so no explicit transaction is needed. An id of another
// account gives NotFound, just like one that does not exist.
Outcome Storage::deleteCredential(qint64 accountId, qint64 credentialId)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("DELETE FROM credentials WHERE id = ? AND account_id = ?"));
    query.addBindValue(credentialId);
    query.addBindValue(accountId);
    if (!exec(query)) return Outcome::Failed;
    return query.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
}

// Lists credentials that expire on or before lastDay, earliest first, including those already
// expired. With lastDay 2025-03-31, a date of 2025-03-31 is listed and 2025-04-01 is not;
// credentials without a date are left out.
std::optional<QList<ExpiringCredential>> Storage::expiringCredentials(qint64 accountId,
                                                                      const QDate& lastDay)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral(
        "SELECT c.id, c.name, c.expiration_date, v.title, v.id, v.sealed FROM credentials c"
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
        if (query.value(5).toInt() != 0) {
            // The title belongs to the joined record, so it is opened under the record's id from
            // column 4, not the credential's id.
            const auto plain = openValue(recordField(query.value(4).toLongLong()), e.vaultTitle);
            if (!plain) return std::nullopt;
            e.vaultTitle = *plain;
        }
        out.append(e);
    }
    return out;
}

} // namespace vaultd
