#pragma once
// Writing the vault out: a KDBX 4 database with a password, or CSV in KeePassXC's layout.

#include "core/contact_entry.h"
#include "core/credential_record.h"
#include "transfer/transfer_crypto.h"
#include "transfer/vault_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace transfer {

struct KdbxWriteOptions
{
    enum class Cipher : quint8 { aes256, chacha20 };
    Cipher cipher = Cipher::aes256;
    // Argon2 with KeePassXC's memory for a new database (64 MiB); two lanes and ten passes
    // take well under two seconds on a two-core machine.
    crypto::Argon2Type argon2 = crypto::Argon2Type::id;
    quint64 memoryKiB = 64 * 1024;
    quint64 iterations = 10;
    quint32 parallelism = 2;
};

// One group per record kind; in it one entry per credential (title: its name; user name:
// its e-mail or else its phone; password: its password, or for a PC pin record the pin;
// URL: the record's website; expiry: the next change date) and one entry for a record
// without credentials. Passwords are protected by the ChaCha20 inner stream.
QByteArray writeKdbx(const QList<VaultRecord>& records, const QString& password,
                     const KdbxWriteOptions& options = {});

// The same entries as KeePassXC's CSV export lays them out.
QByteArray writeKeePassCsv(const QList<VaultRecord>& records);

// Writes `bytes` to `path`, readable and writable by the owner alone; false on failure.
bool savePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace transfer
