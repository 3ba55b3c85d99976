#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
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
inline constexpr int kSchemaVersion = 2;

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
    std::optional<SignInGuard> signInGuard(qint64 accountId, const QByteArray& deviceDigest);
    bool saveSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                         const SignInGuard& guard);
    // Reads, changes and writes a bucket in one transaction, so that attempts through several
    // service instances at once all count. Returns the bucket as written.
    std::optional<SignInGuard> changeSignInGuard(qint64 accountId, const QByteArray& deviceDigest,
                                                 const std::function<void(SignInGuard&)>& change);
    // Guards that belong to no account: made-up account keys and source addresses, named by
    // `subject`. Quiet ones are forgotten after two days.
    std::optional<SignInGuard> looseGuard(const QByteArray& subject);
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
    std::optional<SignInGuard> changeGuard(const QString& select, const QString& upsert,
                                           const QVariantList& key,
                                           const std::function<void(SignInGuard&)>& change,
                                           const QDateTime& touched);

    QString sealField(qint64 credentialId, const char* field, const QString& value) const;
    std::optional<QString> openField(qint64 credentialId, const char* field,
                                     const QString& sealed) const;

    QString m_text;
    DatabaseLocation m_location;
    QString m_connection;
    QDateTime m_lastPrune;
    QByteArray m_dataKey;
};

} // namespace vaultd
