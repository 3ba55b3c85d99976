#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vaultd {

struct NewAccount
{
    QString accountKey;
    QString email;
    QString customerName;
    QDate expiryDate;
    QByteArray passcodeSalt;
    QByteArray passcodeHash;
    int iterations = 0;
};

struct Account
{
    qint64 id = 0;
    QString accountKey;
    QString email;
    QString customerName;
    QString expiryDate; // YYYY-MM-DD
    QByteArray passcodeSalt;
    QByteArray passcodeHash;
    int iterations = 0;
    int failedAttempts = 0;
    std::optional<QDateTime> lockedUntil;
};

struct VaultRecord
{
    qint64 id = 0;
    QString category; // "email", "phone_number", "website" or "pc_pin"
    QString title;
    std::optional<QString> phonePincode;
    QString entityId;
    QDateTime createdAt;
};

// A credential's texts are stored exactly as the client sent them; password and pin arrive
// base64-encoded and stay so.
struct Credential
{
    qint64 id = 0;
    qint64 vaultId = 0;
    QString name;
    QString phoneNumber;
    QString email;
    QString password;
    QString pcPin;
    QDateTime createdDate;
    std::optional<QDate> expirationDate;
};

struct ExpiringCredential
{
    qint64 credentialId = 0;
    QString name;
    QDate expirationDate;
    QString vaultTitle;
};

enum class Outcome { Done, NotFound, Failed };

// All persistence of the service. Every statement is prepared with bound values, and every
// query that touches records or credentials is scoped by the owning account's id.
class Storage
{
public:
    explicit Storage(const QString& path);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    bool open(QString* error);

    enum class AddAccountResult { Added, AlreadyExists, Failed };
    AddAccountResult addAccount(const NewAccount& account);
    std::optional<bool> accountExists(const QString& accountKey);
    std::optional<Account> accountByKey(const QString& accountKey);
    std::optional<Account> accountById(qint64 id);

    // Outcome of a sign-in attempt, written in one transaction together with the session.
    bool recordFailedSignIn(qint64 accountId, int failedAttempts,
                            const std::optional<QDateTime>& lockedUntil);
    bool recordSignIn(qint64 accountId, const QByteArray& tokenDigest, const QString& deviceId,
                      const QDateTime& now, const QDateTime& expiresAt);
    // The account of a live session, or nothing.
    std::optional<qint64> accountForSession(const QByteArray& tokenDigest, const QDateTime& now);

    std::optional<QString> setting(const QString& key);
    bool setSetting(const QString& key, const QString& value);

    std::optional<QList<VaultRecord>> listRecords(qint64 accountId,
                                                  const std::optional<QString>& category);
    std::optional<qint64> addRecord(qint64 accountId, const VaultRecord& record);
    Outcome updateRecord(qint64 accountId, const VaultRecord& record);
    // Removes the record and its credentials, all or nothing.
    Outcome deleteRecord(qint64 accountId, qint64 recordId);
    std::optional<QString> recordTitle(qint64 accountId, qint64 recordId);

    std::optional<QList<Credential>> listCredentials(qint64 accountId, qint64 vaultId);
    // The new id; 0 when the record named by credential.vaultId is not this account's.
    std::optional<qint64> addCredential(qint64 accountId, const Credential& credential);
    // keepPcPin: leave the stored pin as it is (the client did not send one).
    Outcome updateCredential(qint64 accountId, const Credential& credential, bool keepPcPin);
    Outcome deleteCredential(qint64 accountId, qint64 credentialId);
    // Credentials with an expiration date on or before `lastDay`, soonest first.
    std::optional<QList<ExpiringCredential>> expiringCredentials(qint64 accountId,
                                                                 const QDate& lastDay);

    // For tests that need to reach below the service's own API.
    QString connectionName() const { return m_connection; }

private:
    QString m_path;
    QString m_connection;
};

} // namespace vaultd
