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
    // 1: passcodeHash is peppered (crypto::pepperHash over the PBKDF2 output); 0: plain.
    int passcodeScheme = 1;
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
    int passcodeScheme = 0;
};

// Wrong-passcode state of one sign-in bucket of an account: its known devices have a
// bucket each, every other device shares one. Someone who only knows the account key can
// lock that shared bucket, never a device the user has signed in from before.
struct SignInGuard
{
    int failedAttempts = 0;
    int lockoutLevel = 0; // lock-outs since the last successful sign-in
    std::optional<QDateTime> lockedUntil;
};

struct SessionInfo
{
    QString deviceId;
    QDateTime createdAt;
    QDateTime lastUsed;
    QDateTime expiresAt;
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

    // Sign-in buckets: an empty device digest names the bucket shared by unknown devices.
    bool isKnownDevice(qint64 accountId, const QByteArray& deviceDigest);
    std::optional<SignInGuard> signInGuard(qint64 accountId, const QByteArray& deviceDigest);
    bool saveSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                         const SignInGuard& guard);
    // Clears every bucket of the account (the administrator's unlock).
    bool clearSignInGuards(qint64 accountId);
    // A successful sign-in: the bucket is cleared, the device becomes known and the session
    // is stored, in one transaction.
    bool recordSignIn(qint64 accountId, const QByteArray& bucketDigest,
                      const QByteArray& deviceDigest, const QByteArray& tokenDigest,
                      const QString& deviceId, const QDateTime& now, const QDateTime& expiresAt);
    // The account of a live session (under its absolute cap and used within `idleSeconds`),
    // or nothing. Marks the session used, at most once a minute to spare writes.
    std::optional<qint64> accountForSession(const QByteArray& tokenDigest, const QDateTime& now,
                                            qint64 idleSeconds);
    // Ends one session; false when no session has this digest.
    std::optional<bool> deleteSession(const QByteArray& tokenDigest);
    std::optional<QList<SessionInfo>> sessionsOf(qint64 accountId);
    // Ends every session of the account and returns how many there were.
    std::optional<int> deleteSessionsOf(qint64 accountId);

    // Passwords and pins are sealed under this key (32 bytes). Without it credentials can
    // be neither read nor written.
    void setDataKey(const QByteArray& key) { m_dataKey = key; }
    // Confirms that the key is the one the database was sealed with (recording it on first
    // use), then seals rows stored before sealing existed. False with `error` set otherwise.
    bool prepareSealing(QString* error);
    // Wraps hashes stored before the pepper existed; returns how many were upgraded.
    std::optional<int> pepperLegacyHashes(const QByteArray& pepper);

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
    QString sealField(qint64 credentialId, const char* field, const QString& value) const;
    std::optional<QString> openField(qint64 credentialId, const char* field,
                                     const QString& sealed) const;

    QString m_path;
    QString m_connection;
    QByteArray m_dataKey;
};

} // namespace vaultd
