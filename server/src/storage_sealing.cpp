// Sealing: credential passwords and pins and the values of PC pin records are stored
// encrypted under a data key, each bound to its row and field. The database keeps a check
// value of every data key in use and of the pepper, so that a wrong key file is refused
// before it is used; rows stored before sealing existed are sealed when the service starts;
// a rotation seals every value anew under a new key, in short transactions.
#include "storage.h"

#include "crypto.h"
#include "storage_internal.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>

namespace vaultd {

namespace {

// A data key's check is this text sealed under it, kept as a setting: a key that cannot
// open it is not that key. Key 1 keeps the name it had before keys had ids.
const QString kKeyCheckSetting = QStringLiteral("data_key_check");
// The 15 characters here, dot included, are what the substr() in kKeyCheckFilter compares, so a
// change to this text needs the same change there.
const QString kKeyCheckPrefix = QStringLiteral("data_key_check.");
// Serves both as the sealed text and as its associated data. If it changed, no stored check would
// open any more and confirmKeys() would refuse every key file.
const QByteArray kKeyCheckText = "vaultd data key";
// Lies outside kKeyCheckFilter, so retiring data keys leaves the pepper's check in place.
const QString kPepperCheckSetting = QStringLiteral("pepper_check");
// Every setting that holds a data key's check (the dot is no LIKE wildcard, unlike "_").
const QString kKeyCheckFilter = QStringLiteral("(key = 'data_key_check' OR"
                                               " substr(key, 1, 15) = 'data_key_check.')");

// Inverse of keyIdOfSetting(): key 1 gives "data_key_check", key 3 gives "data_key_check.3".
QString checkSettingOf(int keyId)
{
    return keyId == 1 ? kKeyCheckSetting : kKeyCheckPrefix + QString::number(keyId);
}

// The key id a check setting names; 0 for another setting.
int keyIdOfSetting(const QString& name)
{
    if (name == kKeyCheckSetting) return 1;
    if (!name.startsWith(kKeyCheckPrefix)) return 0;
    bool ok = false;
    const int id = name.mid(kKeyCheckPrefix.size()).toInt(&ok);
    // An id of 1 after the dot is not accepted, because key 1 goes by the undotted name alone;
    // text that is no number gives 0 as well.
    return ok && id > 1 ? id : 0;
}

// Values sealed under key N > 1 start with "kN:"; base64 has no colon, so a value without
// one was sealed under key 1, as every value was before keys had ids.
QString prefixOf(int keyId)
{
    // The colon ends the id, so "k2:" is not mistaken for the start of a value under key 20.
    return keyId == 1 ? QString() : QStringLiteral("k%1:").arg(keyId);
}

// Returns the id of the key that sealed a value and puts the text without its prefix in *body.
// "k12:abc" has its colon at 3, so two characters from position 1 give 12 and the body is "abc". A
// malformed prefix gives 0 and leaves *body unwritten.
int keyIdOfValue(const QString& sealed, QString* body)
{
    const qsizetype colon = sealed.indexOf(QLatin1Char(':'));
    // An empty string lands here too and is taken as key 1 with an empty body.
    if (colon < 0) {
        *body = sealed;
        return 1;
    }
    bool ok = false;
    const int id = sealed.mid(1, colon - 1).toInt(&ok);
    // A value that starts with its colon makes the length above -1, which takes the whole rest of
    // the text; the test for 'k' refuses it whatever that rest says. Ids below 2 are refused
    // because key 1 writes no prefix.
    if (!sealed.startsWith(QLatin1Char('k')) || !ok || id < 2) return 0;
    *body = sealed.mid(colon + 1);
    return id;
}

// Builds the associated data of one field, such as "credential/42/password". Values already stored
// open only with the same bytes, so neither the layout nor the field names passed in may change
// without sealing those values again.
QByteArray credentialField(qint64 credentialId, const char* field)
{
    return "credential/" + QByteArray::number(credentialId) + '/' + field;
}

} // namespace

using namespace storage_internal;

// Replaces the keys in memory without reading the database. With several keys, or one of the wrong
// length, no key has an id afterwards and m_sealingKeyId stays 0, so nothing can be sealed or
// opened until confirmKeys() has matched the keys to their ids.
void Storage::setDataKeys(const QList<DataKey>& keys)
{
    m_dataKeys = keys;
    m_keysById.clear();
    m_sealingKeyId = 0;
    // One key is taken as key 1 until confirmKeys() learns its id from the database.
    if (keys.size() == 1 && keys.first().key.size() == crypto::kKeyFileBytes) {
        m_keysById.insert(1, keys.first().key);
        m_sealingKeyId = 1;
    }
}

// Only keeps the pepper; confirmKeys() compares it with the database and names the source in its
// message when they differ.
void Storage::setPepper(const QByteArray& pepper, const QString& source)
{
    m_pepper = pepper;
    m_pepperSource = source;
}

// Seals under key keyId, or under the current sealing key when keyId is 0 or less, and puts that
// key's prefix in front so that openValue() can find the key again.
QString Storage::sealValue(const QByteArray& associated, const QString& value, int keyId) const
{
    const int id = keyId > 0 ? keyId : m_sealingKeyId;
    const QString sealed = crypto::seal(m_keysById.value(id), value.toUtf8(), associated);
    // An empty result is passed on bare rather than as "k2:", so that isEmpty() still tells it
    // from a sealed value.
    return sealed.isEmpty() ? sealed : prefixOf(id) + sealed;
}

// Opens a value with the key its own prefix names, so values under old and new keys can be read
// side by side during a rotation. The associated data must be the same as at sealing. Gives
// nothing when the prefix is malformed, the key is not loaded or the text does not open.
std::optional<QString> Storage::openValue(const QByteArray& associated, const QString& sealed) const
{
    QString body;
    const int id = keyIdOfValue(sealed, &body);
    const auto key = m_keysById.find(id);
    // A malformed prefix ends here too: its id is 0, which is never put in m_keysById, so the
    // unwritten body is not used.
    if (key == m_keysById.end()) return std::nullopt;
    const auto plain = crypto::open(*key, body, associated);
    if (!plain) return std::nullopt;
    return QString::fromUtf8(*plain);
}

// Uses the current sealing key. A rotation must not go through here, since its target key may not
// be the sealing key yet; resealBatch() calls sealValue() with the id instead.
QString Storage::sealField(qint64 credentialId, const char* field, const QString& value) const
{
    return sealValue(credentialField(credentialId, field), value);
}

std::optional<QString> Storage::openField(qint64 credentialId, const char* field,
                                          const QString& sealed) const
{
    return openValue(credentialField(credentialId, field), sealed);
}

// Tells whether the sealing key's check is still recorded. retireDataKeysExcept(), run by another
// process, deletes it, and a value sealed here afterwards would be under a key that the database
// no longer knows. It takes the caller's connection, so the test can share a transaction with the
// write it guards. A failed query counts as not live.
bool Storage::sealingKeyLive(QSqlDatabase& db) const
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM settings WHERE key = ?"));
    query.addBindValue(checkSettingOf(m_sealingKeyId));
    if (!exec(query)) return false;
    if (query.next()) return true;
    std::fprintf(stderr, "vaultd: the data key that seals new values was retired by a key "
                         "rotation; restart vaultd with the new key file\n");
    return false;
}

// Whether anything stored depends on the pepper or on a data key: accounts, sealed rows or a
// recorded check. No value means that the database could not be asked, which a caller must not
// take for "no".
std::optional<bool> Storage::holdsKeyedData()
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM accounts)"
                                 " + (SELECT COUNT(*) FROM credentials WHERE sealed <> 0)"
                                 " + (SELECT COUNT(*) FROM vault_records WHERE sealed <> 0)"
                                 " + (SELECT COUNT(*) FROM settings WHERE key = 'pepper_check'"
                                 " OR %1)")
                      .arg(kKeyCheckFilter));
    // The sum of counts always comes back as one row, so a missing row is treated as a failure,
    // not as an empty database.
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toLongLong() > 0;
}

// Narrower than holdsKeyedData(): accounts and the pepper's check are left out, so only what needs
// a data key counts. A recorded key check is enough for true, even with no sealed row.
std::optional<bool> Storage::holdsSealedData()
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM credentials WHERE sealed <> 0)"
                                 " + (SELECT COUNT(*) FROM vault_records WHERE sealed <> 0)"
                                 " + (SELECT COUNT(*) FROM settings WHERE %1)")
                      .arg(kKeyCheckFilter));
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toLongLong() > 0;
}

// Checks the pepper, then finds the id of each given key by trying it on every recorded check. Ids
// are gathered in byId and reach m_keysById only after the commit, so a refusal leaves the keys in
// memory as they were. With everyKeyInUse, each recorded check must also have its key among those
// given.
bool Storage::confirmKeys(QString* error, bool everyKeyInUse)
{
    QString why;
    QHash<int, QByteArray> byId;
    const bool done = transact([&](QSqlDatabase& db) {
        // Both results start afresh here, so a second run of this body would not carry over ids or
        // a message from the first.
        why.clear();
        byId.clear();
        if (!m_pepper.isEmpty()) {
            // Recorded if absent and read back in the same transaction: of two instances
            // started together with different peppers, the second sees the first's.
            const QString check = crypto::pepperCheck(m_pepper);
            QSqlQuery record(db);
            record.prepare(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"
                                          " ON CONFLICT (key) DO NOTHING"));
            record.addBindValue(kPepperCheckSetting);
            record.addBindValue(check);
            QSqlQuery read(db);
            read.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
            read.addBindValue(kPepperCheckSetting);
            // The insert has to run before the read: by then a row exists in any case, and finding
            // none is a failure.
            if (!exec(record) || !exec(read) || !read.next()) return Step::Fail;
            if (!crypto::constantTimeEquals(read.value(0).toString().toLatin1(),
                                            check.toLatin1())) {
                why = QStringLiteral("the pepper file %1 does not match this database")
                          .arg(m_pepperSource);
                return Step::Rollback;
            }
        }
        // Without data keys only the pepper is checked; the commit keeps its check if it was new.
        if (m_dataKeys.isEmpty()) return Step::Commit;
        // Several keys teach the database nothing, since nothing would say which of them is key 1;
        // without a recorded check they are refused further down.
        if (m_dataKeys.size() == 1) {
            // A database without any data key check learns this one as key 1.
            QSqlQuery record(db);
            // The NOT EXISTS matters after a rotation: when only "data_key_check.2" is left, ON
            // CONFLICT alone would let any key file in as a new key 1. The casts give the
            // placeholders a type, which PostgreSQL cannot take from a column in such a SELECT.
            record.prepare(QStringLiteral("INSERT INTO settings (key, value)"
                                          " SELECT CAST(? AS TEXT), CAST(? AS TEXT)"
                                          " WHERE NOT EXISTS (SELECT 1 FROM settings WHERE %1)"
                                          " ON CONFLICT (key) DO NOTHING")
                               .arg(kKeyCheckFilter));
            record.addBindValue(kKeyCheckSetting);
            record.addBindValue(crypto::seal(m_dataKeys.first().key, kKeyCheckText, kKeyCheckText));
            if (!exec(record)) return Step::Fail;
        }
        QSqlQuery read(db);
        read.prepare(
            QStringLiteral("SELECT key, value FROM settings WHERE %1").arg(kKeyCheckFilter));
        if (!exec(read)) return Step::Fail;
        QList<std::pair<int, QString>> checks;
        while (read.next()) {
            // The SQL filter also lets through names such as "data_key_check.x"; they have no id
            // and are skipped.
            if (const int id = keyIdOfSetting(read.value(0).toString()); id > 0)
                checks.append({id, read.value(1).toString()});
        }
        if (checks.isEmpty()) {
            why = QStringLiteral("this database has no data key recorded; give one key file");
            return Step::Rollback;
        }
        for (const DataKey& given : m_dataKeys) {
            int found = 0;
            for (const auto& [id, check] : checks) {
                // A check that does not open gives an empty optional, which is unequal to the
                // text, so failure and a wrong text are handled alike.
                if (crypto::open(given.key, check, kKeyCheckText) == kKeyCheckText) found = id;
            }
            if (found == 0) {
                why = QStringLiteral("the key file %1 does not match this database")
                          .arg(given.source);
                return Step::Rollback;
            }
            // The same key given twice finds the same id and only writes its entry again.
            byId.insert(found, given.key);
        }
        for (const auto& [id, check] : checks) {
            // Two checks are recorded from addDataKey() until retireDataKeysExcept(). With checks
            // 1 and 2 and only the file of key 2, byId lacks 1 and the start is refused, because
            // values under key 1 could not be opened.
            if (everyKeyInUse && !byId.contains(id)) {
                why = QStringLiteral("values sealed under data key %1 may remain (a key "
                                     "rotation has not finished); name its key file too")
                          .arg(id);
                return Step::Rollback;
            }
        }
        return Step::Commit;
    });
    if (!done) {
        *error = why.isEmpty() ? QStringLiteral("the key checks could not be stored") : why;
        return false;
    }
    // Without data keys byId is empty and must not replace what setDataKeys() left.
    if (!m_dataKeys.isEmpty()) {
        m_keysById = byId;
        // The highest id seals. A rotation gives its new key the next id, so when keys 1 and 2 are
        // both loaded, new values go under key 2 and do not add to the work left.
        m_sealingKeyId = 0;
        for (auto it = byId.cbegin(); it != byId.cend(); ++it)
            m_sealingKeyId = std::max(m_sealingKeyId, it.key());
    }
    return true;
}

// Confirms the keys, then seals every row still stored plain, all in one transaction. The order
// matters: sealing before the check could put rows under a key that is not this database's. A
// second run finds no row with sealed = 0 and changes nothing.
bool Storage::prepareSealing(QString* error)
{
    if (m_dataKeys.isEmpty()) {
        *error = QStringLiteral("no data key");
        return false;
    }
    // Lengths are tested for all keys before the database is touched, so a short key file cannot
    // be recorded as key 1.
    for (const DataKey& given : m_dataKeys) {
        if (given.key.size() != crypto::kKeyFileBytes) {
            *error = QStringLiteral("no data key");
            return false;
        }
    }
    if (!confirmKeys(error)) return false;

    qsizetype credentials = 0;
    qsizetype records = 0;
    QString why;
    const bool done = transact([&](QSqlDatabase& db) {
        QSqlQuery select(db);
        select.prepare(
            QStringLiteral("SELECT id, password, pc_pin FROM credentials WHERE sealed = 0"));
        if (!exec(select)) {
            why = QStringLiteral("the credentials could not be read");
            return Step::Fail;
        }
        // The rows are collected and the SELECT finished before the first UPDATE, so the table is
        // not changed under a statement that is still reading it.
        QList<std::tuple<qint64, QString, QString>> rows;
        while (select.next())
            rows.append({select.value(0).toLongLong(), select.value(1).toString(),
                         select.value(2).toString()});
        select.finish();
        for (const auto& [id, password, pin] : rows) {
            QSqlQuery update(db);
            // Both fields and the flag change in one statement, so a row is never half sealed and
            // never sealed twice.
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
        credentials = rows.size();

        QSqlQuery pins(db);
        // Only records of this category have a title that is secret; the titles of the others stay
        // plain with sealed = 0.
        pins.prepare(QStringLiteral(
            "SELECT id, title FROM vault_records WHERE category = 'pc_pin' AND sealed = 0"));
        if (!exec(pins)) {
            why = QStringLiteral("the records could not be read");
            return Step::Fail;
        }
        QList<std::pair<qint64, QString>> plain;
        while (pins.next())
            plain.append({pins.value(0).toLongLong(), pins.value(1).toString()});
        pins.finish();
        for (const auto& [id, title] : plain) {
            QSqlQuery update(db);
            update.prepare(
                QStringLiteral("UPDATE vault_records SET title = ?, sealed = 1 WHERE id = ?"));
            // The associated data comes from the row's id, as in resealBatch(); both must build it
            // with recordField() or the title will not open.
            update.addBindValue(sealValue(recordField(id), title));
            update.addBindValue(id);
            if (!exec(update)) {
                why = QStringLiteral("a record could not be sealed");
                return Step::Fail;
            }
        }
        records = plain.size();
        return Step::Commit;
    });
    if (!done) {
        *error = why.isEmpty() ? QStringLiteral("the sealed values could not be stored") : why;
        return false;
    }
    if (credentials + records > 0) {
        if (!m_location.isPostgres()) {
            // The plain values lived in pages that the WAL still holds: write them back now.
            QSqlQuery checkpoint(QSqlDatabase::database(m_connection));
            // Has to come after the commit, as SQLite cannot checkpoint inside an open write
            // transaction. TRUNCATE also cuts the WAL file to zero length instead of leaving old
            // pages in it for reuse.
            checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        if (credentials > 0)
            std::fprintf(stderr, "vaultd: sealed %lld stored credentials\n",
                         static_cast<long long>(credentials));
        if (records > 0)
            std::fprintf(stderr, "vaultd: sealed %lld stored PC pin records\n",
                         static_cast<long long>(records));
    }
    return true;
}

// First step of a rotation: records the new key's check and returns its id for resealBatch(),
// which is repeated until it returns 0, and then for retireDataKeysExcept(). The check is stored
// before any value is sealed under the key, so after an interruption confirmKeys() can recognise
// both keys. The sealing key does not change here.
std::optional<int> Storage::addDataKey(const DataKey& key, QString* error)
{
    if (key.key.size() != crypto::kKeyFileBytes) {
        *error = QStringLiteral("no data key");
        return std::nullopt;
    }
    int id = 0;
    QString why;
    const bool done = transact([&](QSqlDatabase& db) {
        id = 0;
        why.clear();
        QSqlQuery read(db);
        read.prepare(
            QStringLiteral("SELECT key, value FROM settings WHERE %1").arg(kKeyCheckFilter));
        if (!exec(read)) return Step::Fail;
        int newest = 0;
        // Runs through all checks even after a match, because newest needs the highest id of them
        // all.
        while (read.next()) {
            const int known = keyIdOfSetting(read.value(0).toString());
            if (known == 0) continue;
            newest = std::max(newest, known);
            if (crypto::open(key.key, read.value(1).toString(), kKeyCheckText) == kKeyCheckText)
                id = known;
        }
        read.finish();
        if (id > 0) return Step::Commit; // recorded before: a rotation taken up again
        // The first key is recorded by confirmKeys() as key 1, not here; there is nothing to
        // rotate from yet.
        if (newest == 0) {
            why = QStringLiteral("this database has no data key recorded yet");
            return Step::Rollback;
        }
        // With checks 1 and 3 recorded the new key becomes 4; gaps are not filled.
        id = newest + 1;
        // Plain INSERT: a rotation started elsewhere at the same time takes the id first,
        // and this one fails rather than sharing it.
        QSqlQuery record(db);
        record.prepare(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"));
        record.addBindValue(checkSettingOf(id));
        record.addBindValue(crypto::seal(key.key, kKeyCheckText, kKeyCheckText));
        return exec(record) ? Step::Commit : Step::Fail;
    });
    if (!done) {
        *error = why.isEmpty() ? QStringLiteral("the new key's check could not be stored") : why;
        return std::nullopt;
    }
    // Memory follows only after the commit, so a failed insert leaves no key here that the
    // database does not know.
    m_keysById.insert(id, key.key);
    m_dataKeys.append(key);
    return id;
}

// Moves up to `batch` credentials and up to `batch` records to key id in one transaction and
// returns how many rows it changed, so a batch of 100 can return 200. Rewritten rows no longer
// match the filters, so no position needs to be kept between calls and an interrupted rotation
// simply goes on. 0 means that nothing was left to move.
std::optional<int> Storage::resealBatch(int id, int batch)
{
    if (!m_keysById.contains(id)) return std::nullopt;
    const QString prefix = prefixOf(id);
    int count = 0;
    bool unopened = false;
    const bool done = transact([&](QSqlDatabase& db) {
        count = 0;
        QSqlQuery credentials(db);
        credentials.prepare(
            QStringLiteral(
                "SELECT id, password, pc_pin FROM credentials WHERE sealed = 1 AND"
                " (substr(password, 1, CAST(? AS INTEGER)) <> CAST(? AS TEXT) OR"
                " substr(pc_pin, 1, CAST(? AS INTEGER)) <> CAST(? AS TEXT)) ORDER BY id LIMIT %1")
                .arg(batch));
        // Binds length and prefix twice, once for the password and once for the pin. For key 2
        // that is 3 and "k2:", and a row is picked when either field starts differently.
        for (int i = 0; i < 2; ++i) {
            credentials.addBindValue(int(prefix.size()));
            credentials.addBindValue(prefix);
        }
        if (!exec(credentials)) return Step::Fail;
        QList<std::tuple<qint64, QString, QString>> rows;
        while (credentials.next())
            rows.append({credentials.value(0).toLongLong(), credentials.value(1).toString(),
                         credentials.value(2).toString()});
        credentials.finish();
        for (const auto& [row, password, pin] : rows) {
            const auto openPassword = openField(row, "password", password);
            const auto openPin = openField(row, "pc_pin", pin);
            // One value that does not open undoes the whole batch, so no row is written from a
            // partial read.
            if (!openPassword || !openPin) {
                unopened = true;
                return Step::Rollback;
            }
            QSqlQuery update(db);
            update.prepare(
                QStringLiteral("UPDATE credentials SET password = ?, pc_pin = ? WHERE id = ?"));
            // The id is given because the sealing key may still be the old one until
            // retireDataKeysExcept() has run.
            update.addBindValue(sealValue(credentialField(row, "password"), *openPassword, id));
            update.addBindValue(sealValue(credentialField(row, "pc_pin"), *openPin, id));
            update.addBindValue(row);
            if (!exec(update)) return Step::Fail;
        }
        count = int(rows.size());

        QSqlQuery records(db);
        records.prepare(QStringLiteral("SELECT id, title FROM vault_records WHERE sealed = 1 AND"
                                       " substr(title, 1, CAST(? AS INTEGER)) <> CAST(? AS TEXT)"
                                       " ORDER BY id LIMIT %1")
                            .arg(batch));
        records.addBindValue(int(prefix.size()));
        records.addBindValue(prefix);
        if (!exec(records)) return Step::Fail;
        QList<std::pair<qint64, QString>> titles;
        while (records.next())
            titles.append({records.value(0).toLongLong(), records.value(1).toString()});
        records.finish();
        for (const auto& [row, title] : titles) {
            const auto plain = openValue(recordField(row), title);
            if (!plain) {
                unopened = true;
                return Step::Rollback;
            }
            QSqlQuery update(db);
            update.prepare(QStringLiteral("UPDATE vault_records SET title = ? WHERE id = ?"));
            update.addBindValue(sealValue(recordField(row), *plain, id));
            update.addBindValue(row);
            if (!exec(update)) return Step::Fail;
        }
        count += int(titles.size());
        return Step::Commit;
    });
    if (unopened)
        std::fprintf(stderr, "vaultd: a stored value does not open with the data keys given\n");
    // The batch counts only when committed; after a rollback the rows stay as they were and are
    // picked again next time.
    if (!done) return std::nullopt;
    return count;
}

// Last step of a rotation: deletes the checks of all other keys, but only if no sealed value lacks
// this key's prefix. The count and the deletion share a transaction. False means that values
// remain and resealBatch() has more to do; no value means that the storage failed.
std::optional<bool> Storage::retireDataKeysExcept(int id)
{
    const QString prefix = prefixOf(id);
    bool remain = false;
    const bool done = transact([&](QSqlDatabase& db) {
        remain = false;
        QSqlQuery count(db);
        count.prepare(
            QStringLiteral("SELECT (SELECT COUNT(*) FROM credentials WHERE sealed = 1 AND"
                           " (substr(password, 1, CAST(? AS INTEGER)) <> CAST(? AS TEXT) OR"
                           " substr(pc_pin, 1, CAST(? AS INTEGER)) <> CAST(? AS TEXT)))"
                           " + (SELECT COUNT(*) FROM vault_records WHERE sealed = 1 AND"
                           " substr(title, 1, CAST(? AS INTEGER)) <> CAST(? AS TEXT))"));
        // Three pairs, for password, pin and record title, in the order of the placeholders.
        for (int i = 0; i < 3; ++i) {
            count.addBindValue(int(prefix.size()));
            count.addBindValue(prefix);
        }
        if (!exec(count) || !count.next()) return Step::Fail;
        if (count.value(0).toLongLong() > 0) {
            remain = true;
            return Step::Rollback;
        }
        count.finish();
        QSqlQuery forget(db);
        forget.prepare(
            QStringLiteral("DELETE FROM settings WHERE %1 AND key <> ?").arg(kKeyCheckFilter));
        // Leaves this key's own check. The missing others are what sealingKeyLive() notices in a
        // process that still holds an old key.
        forget.addBindValue(checkSettingOf(id));
        return exec(forget) ? Step::Commit : Step::Fail;
    });
    // Tested before `done`, since the rollback for remaining values makes that false too and would
    // look like a failure.
    if (remain) return false;
    if (!done) return std::nullopt;
    // erase() returns the next entry, so the loop goes on without touching the erased one.
    for (auto it = m_keysById.begin(); it != m_keysById.end();)
        it = it.key() == id ? std::next(it) : m_keysById.erase(it);
    m_sealingKeyId = id;
    if (!m_location.isPostgres()) {
        // Values under the old key lived in pages that the WAL may still hold.
        QSqlQuery checkpoint(QSqlDatabase::database(m_connection));
        checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    return true;
}

} // namespace vaultd
