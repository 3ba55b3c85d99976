#pragma once
// Small pieces of vault data that the import and export tests and pictures build from.

#include "core/credential_record.h"
#include "transfer/export_writer.h"
#include "transfer/source_entry.h"

#include <QDateTime>
#include <QTimeZone>

namespace transfertest {

// One login as a file holds it.
inline transfer::SourceEntry entry(const QString& title, const QString& user,
                                   const QString& password, const QString& url = {})
{
    transfer::SourceEntry e;
    e.title = title;
    e.userName = user;
    e.password = password;
    e.url = url;
    e.created = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    return e;
}

// One credential as the vault holds it.
inline CredentialRecord login(const QString& name, const QString& email, const QString& password)
{
    CredentialRecord c;
    c.name = name;
    c.email = email;
    c.password = password;
    c.createdDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8), QTimeZone::utc());
    return c;
}

// A database of these records with a key derivation cheap enough for tests.
inline QByteArray cheapDatabase(const QList<transfer::VaultRecord>& records,
                                const QString& password)
{
    transfer::KdbxWriteOptions small;
    small.memoryKiB = 1024;
    small.iterations = 1;
    return transfer::writeKdbx(records, password, small);
}

} // namespace transfertest
