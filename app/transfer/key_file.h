#pragma once
// The key that a KeePass key file adds to a password.

#include <QByteArray>
#include <QString>

#include <optional>

namespace transfer {

// The 32-byte key of a key file's content: an XML key file (version 1.0, base64; version
// 2.0, hex with a hash to check), 32 raw bytes, 64 hexadecimal digits, or else the SHA-256
// of the whole content. Nothing when an XML key file is damaged (its hash does not match).
std::optional<QByteArray> keyFileKey(const QByteArray& content);

// What a database is opened with: a password, a key file, or both.
struct DatabaseKey
{
    std::optional<QString> password;
    std::optional<QByteArray> keyFile; // the file's content

    bool empty() const { return !password && !keyFile; }
};

// SHA-256 over SHA-256(password) followed by the key file's key; nothing when the key file
// is damaged.
std::optional<QByteArray> compositeKey(const DatabaseKey& key);

} // namespace transfer
