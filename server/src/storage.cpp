// Opening a vault: where it lives (DatabaseLocation), connecting to SQLite or PostgreSQL,
// running statements and transactions, and the settings table. The other parts of Storage
// live in storage_*.cpp.
#include "storage.h"

#include "crypto.h"
#include "storage_internal.h"

#include <QAtomicInt>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vaultd {

namespace {

QAtomicInt g_connectionCounter;

constexpr int kTransactionAttempts = 8;

// The SQLSTATE of the last failure (PostgreSQL), for the retry decision.
QString g_lastState;

// Begins a transaction and rolls it back unless committed.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db) : m_db(db), m_open(m_db.transaction()) {}
    ~Transaction()
    {
        if (m_open) m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        if (!m_open) return false;
        m_open = false;
        if (m_db.commit()) return true;
        g_lastState = m_db.lastError().nativeErrorCode();
        m_db.rollback();
        return false;
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

} // namespace

namespace storage_internal {

QString firstLine(const QSqlError& error)
{
    const QString text = error.text();
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool exec(QSqlQuery& query)
{
    if (query.exec()) return true;
    g_lastState = query.lastError().nativeErrorCode();
    // Serialization failures are retried; they are not worth a line each.
    if (g_lastState != QLatin1String("40001") && g_lastState != QLatin1String("40P01"))
        std::fprintf(stderr, "vaultd: database error: %s\n",
                     qPrintable(firstLine(query.lastError())));
    return false;
}

bool execText(QSqlQuery& query, const QString& statement, QString* error)
{
    if (query.exec(statement)) return true;
    *error = firstLine(query.lastError());
    return false;
}

} // namespace storage_internal

using namespace storage_internal;

bool DatabaseLocation::looksLikeUrl(const QString& text)
{
    return text.startsWith(QLatin1String("postgresql://")) ||
           text.startsWith(QLatin1String("postgres://"));
}

QString DatabaseLocation::display() const
{
    if (!isPostgres()) return path;
    // Never a password: the URL cannot carry one.
    QString out = QStringLiteral("postgresql://");
    if (!user.isEmpty()) out += user + QLatin1Char('@');
    if (!host.startsWith(QLatin1Char('/'))) out += host;
    if (port > 0) out += QStringLiteral(":%1").arg(port);
    out += QLatin1Char('/') + database;
    if (host.startsWith(QLatin1Char('/'))) out += QStringLiteral("?host=") + host;
    return out;
}

std::optional<DatabaseLocation> DatabaseLocation::parse(const QString& text, QString* error)
{
    DatabaseLocation out;
    if (!looksLikeUrl(text)) {
        if (text.isEmpty()) {
            *error = QStringLiteral("no database given");
            return std::nullopt;
        }
        out.path = text;
        return out;
    }
    out.engine = Engine::Postgres;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        *error = QStringLiteral("the database URL is malformed; use "
                                "postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("the database URL must not carry a password; put it in "
                                "PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
        return std::nullopt;
    }
    out.user = url.userName();
    out.host = url.host();
    out.port = url.port(-1);
    out.database = url.path().mid(1);
    if (out.database.isEmpty() || out.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the database URL names no database; use "
                                "postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    QStringList options;
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("host")) {
            out.host = value;
        } else if (name == QLatin1String("port")) {
            bool ok = false;
            out.port = value.toInt(&ok);
            if (!ok) {
                *error = QStringLiteral("the database URL's port is not a number");
                return std::nullopt;
            }
        } else if (name == QLatin1String("user")) {
            out.user = value;
        } else if (name == QLatin1String("sslmode") || name == QLatin1String("sslrootcert") ||
                   name == QLatin1String("connect_timeout") ||
                   name == QLatin1String("application_name")) {
            options.append(name + QLatin1Char('=') + value);
        } else if (name == QLatin1String("password")) {
            *error = QStringLiteral("the database URL must not carry a password; put it in "
                                    "PGPASSWORD or a password file (PGPASSFILE, ~/.pgpass)");
            return std::nullopt;
        } else {
            *error = QStringLiteral("the database URL has an unknown option \"%1\"").arg(name);
            return std::nullopt;
        }
    }
    out.connectOptions = options.join(QLatin1Char(';'));
    return out;
}

Storage::Storage(const QString& location)
    : m_text(location),
      m_connection(QStringLiteral("vaultd-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

Storage::~Storage()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Creates the database file private to its owner before SQLite does (SQLite gives its
// journal and WAL files the mode of the database file), and refuses one that group or
// others may read.
static bool ensurePrivateFile(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = path + QLatin1String(suffix);
        if (crypto::isExposedToOthers(file)) {
            *error =
                QStringLiteral("%1 may be read by group or others; make it mode 0600").arg(file);
            return false;
        }
    }
    return true;
}

bool Storage::open(QString* error)
{
    const auto location = DatabaseLocation::parse(m_text, error);
    if (!location) return false;
    m_location = *location;
    if (m_location.isPostgres()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        if (!db.isValid()) {
            *error = QStringLiteral("the PostgreSQL driver of Qt is missing (libqt6sql6-psql)");
            return false;
        }
        db.setDatabaseName(m_location.database);
        if (!m_location.host.isEmpty()) db.setHostName(m_location.host);
        if (m_location.port > 0) db.setPort(m_location.port);
        if (!m_location.user.isEmpty()) db.setUserName(m_location.user);
        if (!m_location.connectOptions.isEmpty()) db.setConnectOptions(m_location.connectOptions);
        if (!db.open()) {
            *error = firstLine(db.lastError());
            return false;
        }
        QSqlQuery query(db);
        // Quiet the server's notices about objects that already exist, and keep times and
        // texts independent of the server's settings.
        if (!execText(query, QStringLiteral("SET client_min_messages = warning"), error) ||
            !execText(query, QStringLiteral("SET client_encoding = 'UTF8'"), error))
            return false;
        return migrate(error);
    }

    const QString& path = m_location.path;
    if (path != QLatin1String(":memory:") && !ensurePrivateFile(path, error)) return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Several processes share the file (the service and the account tool): wait for locks.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // WAL: readers do not wait for the writer. secure_delete: a rewritten or deleted value
    // (a password sealed on upgrade, say) leaves no copy in free pages. These hold per
    // connection and cannot change inside a transaction, so they come before the migrations.
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL",
                               "PRAGMA synchronous = NORMAL", "PRAGMA secure_delete = ON"}) {
        if (!execText(query, QString::fromLatin1(pragma), error)) return false;
    }
    return migrate(error);
}

bool Storage::transact(const std::function<Step(QSqlDatabase&)>& body)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    for (int attempt = 1;; ++attempt) {
        g_lastState.clear();
        Step step = Step::Fail;
        {
            Transaction tx(db);
            if (!tx.isOpen()) {
                std::fprintf(stderr, "vaultd: database error: %s\n",
                             qPrintable(firstLine(db.lastError())));
                return false;
            }
            QSqlQuery isolation(db);
            // Serializable: concurrent instances behave as if one ran after the other; the
            // server says so when they cannot, and the whole transaction runs again.
            if (m_location.isPostgres() &&
                !isolation.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"))) {
                std::fprintf(stderr, "vaultd: database error: %s\n",
                             qPrintable(firstLine(isolation.lastError())));
                return false;
            }
            step = body(db);
            if (step == Step::Commit) {
                if (tx.commit()) return true;
            } else if (step == Step::Rollback) {
                return false;
            }
        }
        const bool retryable =
            g_lastState == QLatin1String("40001") || g_lastState == QLatin1String("40P01");
        if (!retryable || attempt >= kTransactionAttempts) {
            if (retryable)
                std::fprintf(stderr,
                             "vaultd: database error: gave up after %d serialization "
                             "failures\n",
                             attempt);
            return false;
        }
        // A short, growing, jittered pause lets the other transaction finish first.
        QThread::usleep(static_cast<unsigned long>((1000 << std::min(attempt, 6)) *
                                                   (1 + QRandomGenerator::global()->bounded(1.0))));
    }
}

std::optional<QString> Storage::setting(const QString& key)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
    query.addBindValue(key);
    if (!exec(query) || !query.next()) return std::nullopt;
    return query.value(0).toString();
}

bool Storage::setSetting(const QString& key, const QString& value)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"
                                 " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    query.addBindValue(key);
    query.addBindValue(value);
    return exec(query);
}

} // namespace vaultd
