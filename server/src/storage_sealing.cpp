// Sealing: passwords and pins are stored encrypted under the data key, each bound to its
// credential and field; the key is checked against the database, and rows stored before
// sealing existed are sealed when the service starts.
#include "storage.h"

#include "crypto.h"
#include "storage_internal.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>
#include <tuple>

namespace vaultd {

namespace {

// This text sealed under the data key and kept as a setting: a key that cannot open it is
// not the one the database was sealed with.
const QString kKeyCheckSetting = QStringLiteral("data_key_check");
const QByteArray kKeyCheckText = "vaultd data key";

} // namespace

using namespace storage_internal;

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

} // namespace vaultd
