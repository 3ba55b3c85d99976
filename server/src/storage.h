#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class QSqlDatabase;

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
    QDateTime windowStart; // guards that count within a window: when it began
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

// Where the vault lives: a SQLite file, or a PostgreSQL database named by a URL
// (postgresql://user@host:port/dbname, or postgresql:///dbname?host=/socket/dir). A URL never
// carries the password: the PostgreSQL client library reads it from PGPASSWORD or the
// password file (PGPASSFILE, by default ~/.pgpass).
struct DatabaseLocation
{
    enum class Engine { Sqlite, Postgres };
    Engine engine = Engine::Sqlite;
    QString path; // SQLite
    QString host; // PostgreSQL: a name, an address or a socket directory; empty: the default
    int port = -1;
    QString user;
    QString database;
    QString connectOptions; // extra client options from the URL (sslmode, connect_timeout)

    bool isPostgres() const { return engine == Engine::Postgres; }
    // The location as shown in diagnostics.
    QString display() const;
    static bool looksLikeUrl(const QString& text);
    static std::optional<DatabaseLocation> parse(const QString& text, QString* error);
};

// The newest schema this build knows; open() applies the migrations up to it.
inline constexpr int kSchemaVersion = 3;

// A data key and where it came from (a file name, named in messages).
struct DataKey
{
    QByteArray key;
    QString source;
};

// All persistence of the service. Every statement is prepared with bound values, and every
// query that touches records or credentials is scoped by the owning account's id. The
// implementation is split by concern over storage.cpp and storage_*.cpp.
class Storage
{
public:
    // A SQLite path or a PostgreSQL URL, see DatabaseLocation.
    explicit Storage(const QString& location);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Connects, and brings the schema up to kSchemaVersion (each migration in a transaction
    // of its own). Refuses a schema newer than this build knows.
    bool open(QString* error);
    bool isPostgres() const { return m_location.isPostgres(); }
    std::optional<int> schemaVersion();

    enum class AddAccountResult { Added, AlreadyExists, Failed };
    AddAccountResult addAccount(const NewAccount& account);
    std::optional<bool> accountExists(const QString& accountKey);
    std::optional<Account> accountByKey(const QString& accountKey);
    std::optional<Account> accountById(qint64 id);

    // Sign-in buckets: an empty device digest names the bucket shared by unknown devices.
    bool isKnownDevice(qint64 accountId, const QByteArray& deviceDigest);
    // Every guard, of an account's bucket, a made-up account key or a source address, lives
    // by one rule: one untouched for two days is forgotten unless locked for good. So the
    // lock-out history of a real key cannot be told from that of a made-up one.
    std::optional<SignInGuard> signInGuard(qint64 accountId, const QByteArray& deviceDigest,
                                           const QDateTime& now);
    // Reads, changes and writes a bucket in one transaction, so that attempts through several
    // service instances at once all count. Returns the bucket as written.
    std::optional<SignInGuard> changeSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                                                 const QDateTime& now,
                                                 const std::function<void(SignInGuard&)>& change);
    // Guards that belong to no account: made-up account keys and source addresses, named by
    // `subject`.
    std::optional<SignInGuard> looseGuard(const QByteArray& subject, const QDateTime& now);
    std::optional<SignInGuard> changeLooseGuard(const QByteArray& subject, const QDateTime& now,
                                                const std::function<void(SignInGuard&)>& change);
    // Clears every bucket of the account (the administrator's unlock).
    bool clearSignInGuards(qint64 accountId);
    // A successful sign-in: the bucket is cleared, the device becomes known and the session
    // is stored, in one transaction.
    bool recordSignIn(qint64 accountId, const QByteArray& bucketDigest,
                      const QByteArray& deviceDigest, const QByteArray& tokenDigest,
                      const QString& deviceId, const QDateTime& now, const QDateTime& expiresAt);
    // The account of a live session (under its absolute cap and used within `idleSeconds`),
    // or nothing. Marks the session used, at most once a minute (a quarter of a shorter idle
    // limit) to spare writes.
    std::optional<qint64> accountForSession(const QByteArray& tokenDigest, const QDateTime& now,
                                            qint64 idleSeconds);
    // Ends one session; false when no session has this digest.
    std::optional<bool> deleteSession(const QByteArray& tokenDigest);
    std::optional<QList<SessionInfo>> sessionsOf(qint64 accountId);
    // Ends every session of the account and returns how many there were.
    std::optional<int> deleteSessionsOf(qint64 accountId);

    // Credential passwords and pins and the values of PC pin records are sealed under the
    // data keys (32 bytes each). A value names the key it was sealed with and opens with
    // that one; new values are sealed with the newest. Without a key they can be neither
    // read nor written.
    void setDataKeys(const QList<DataKey>& keys);
    void setDataKey(const QByteArray& key)
    {
        setDataKeys({DataKey{key, QStringLiteral("the data key")}});
    }
    // The pepper, only so that confirmKeys() can check it against the database.
    void setPepper(const QByteArray& pepper, const QString& source);
    // In one transaction: records the check values of the pepper and of the data key where
    // the database has none yet, then compares them with the keys given. False with `error`
    // set when a key is not this database's, or when a data key still in use is not given.
    // `everyKeyInUse` false: data keys in use that are not given are no fault (a rotation
    // checks the keys it has, then finds any value it cannot open).
    bool confirmKeys(QString* error, bool everyKeyInUse = true);
    // confirmKeys(), then seals the values stored before sealing existed.
    bool prepareSealing(QString* error);
    // Whether anything here depends on keys: an account, a sealed value or a check value.
    std::optional<bool> holdsKeyedData();
    // Whether anything here depends on a data key: a sealed value or a data key's check. A
    // vault whose accounts came before sealing and that was never served has neither.
    std::optional<bool> holdsSealedData();
    // Key rotation. addDataKey records `key` as the newest data key (or finds it recorded)
    // and returns its id; resealBatch seals up to `batch` values anew under data key `id`
    // in one short transaction and says how many; retireDataKeysExcept forgets every other
    // data key once no value under one remains (false while some do).
    std::optional<int> addDataKey(const DataKey& key, QString* error);
    std::optional<int> resealBatch(int id, int batch);
    std::optional<bool> retireDataKeysExcept(int id);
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

    // Copies every row of `source` (a SQLite vault) into this database, which must hold no
    // data, in one transaction; checks the row counts before committing. `report` gets one
    // line per table.
    bool copyFrom(Storage& source, QStringList* report, QString* error);

    // For tests that need to reach below the service's own API.
    QString connectionName() const { return m_connection; }

private:
    enum class Step { Commit, Rollback, Fail };
    // Runs `body` in a transaction (serializable on PostgreSQL), again when the server
    // reports a serialization failure or a deadlock. False when it failed or rolled back.
    bool transact(const std::function<Step(QSqlDatabase&)>& body);
    bool migrate(QString* error);
    // The transaction of changeSignInGuard and changeLooseGuard; `legacy`, when given,
    // reads (and then drops) an account bucket kept where older versions kept them.
    std::optional<SignInGuard> changeGuard(const QByteArray& subject, const QDateTime& now,
                                           const std::function<void(SignInGuard&)>& change,
                                           const QVariantList& legacy);

    QString sealField(qint64 credentialId, const char* field, const QString& value) const;
    std::optional<QString> openField(qint64 credentialId, const char* field,
                                     const QString& sealed) const;
    // A value sealed under data key `keyId` (0: the newest given), bound to `associated`,
    // and the way back with whichever key the value names.
    QString sealValue(const QByteArray& associated, const QString& value, int keyId = 0) const;
    std::optional<QString> openValue(const QByteArray& associated, const QString& sealed) const;
    // Inside a write transaction: false (and a line in the log) when the key that new values
    // are sealed with has been retired by a rotation since this instance started.
    bool sealingKeyLive(QSqlDatabase& db) const;

    QString m_text;
    DatabaseLocation m_location;
    QString m_connection;
    QDateTime m_lastPrune;
    QList<DataKey> m_dataKeys;
    QHash<int, QByteArray> m_keysById; // the given data keys by the id the database knows
    int m_sealingKeyId = 0;            // 0: no data key
    QByteArray m_pepper;
    QString m_pepperSource;
};

} // namespace vaultd
