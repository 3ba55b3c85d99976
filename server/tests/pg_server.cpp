/*
 * Runs a throwaway PostgreSQL cluster and keeps one administrative connection to it. start finds
 * the programs, makes the folder, runs initdb, launches the server, retries until it accepts
 * connections, creates the test database and moves the connection over to it. reset, exec and
 * emptyTables look that connection up by the name in m_admin, so they need a successful start
 * first. stop closes the connection before it signals the server, and the destructor calls it
 * while the temporary folder with data, socket and log still exists.
 */
#include "pg_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kDatabase = QStringLiteral("vaultd");
const QString kUser = QStringLiteral("vaultd");

// The newest installed server, or the folder VAULTD_PG_BINDIR names.
QString serverBinDir()
{
    const QString given = qEnvironmentVariable("VAULTD_PG_BINDIR");
    // The folder is taken as given; a wrong one shows up when initdb cannot be run.
    if (!given.isEmpty()) return given;
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric order, newest first. As text "9.6" would come before "16".
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toDouble() > b.toDouble(); });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        // A version folder may hold client programs alone, so both server programs must be there.
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    return {};
}

int freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The probe closes on return, which gives the port
    // back for the server to bind.
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

} // namespace

PgServer::~PgServer()
{
    stop();
}

void PgServer::dropPrivileges(QProcess& process) const
{
    const bool asOther = m_asOther;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    // The modifier runs in the child between fork and exec, so it makes plain system calls, leaves
    // by _exit and works on copies of the members.
    process.setChildProcessModifier([asOther, uid, gid]() {
        if (asOther) {
            // Groups first, user last: after setuid the process may no longer change its groups.
            // Exit code 126 makes run() report a failure instead of going on as root.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        }
        // After the change of user, which clears it: the server ends with the test program.
        ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    });
}

bool PgServer::run(const QString& program, const QStringList& args, QString* error)
{
    QProcess process;
    dropPrivileges(process);
    // After the change of user the child may have no access to the folder the tests were started
    // from, but it owns this one.
    process.setWorkingDirectory(m_dir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_bin + QLatin1Char('/') + program, args);
    // waitForFinished is also false when the program could not be started, so a missing program
    // ends here like a timeout or a non-zero exit code.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2")
                     .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool PgServer::start(QString* error)
{
    m_bin = serverBinDir();
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql "
                                "(install the postgresql package: scripts/deps.sh)");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vaultd-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            *error = QStringLiteral("running as root, but there is no user nobody to run the "
                                    "server as");
            return false;
        }
        // Set before the first run(): dropPrivileges reads these members for initdb as well as for
        // the server.
        m_asOther = true;
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        // QTemporaryDir opens the folder to its owner only, and initdb has to create the cluster
        // inside it as the other user.
        if (::chown(QFile::encodeName(m_dir->path()).constData(), m_uid, m_gid) != 0) {
            *error = QStringLiteral("cannot hand the temporary folder to nobody");
            return false;
        }
    }
    const QString data = dataDir();
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), kUser, QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             error))
        return false;
    m_port = freePort();
    dropPrivileges(m_server);
    m_server.setWorkingDirectory(m_dir->path());
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // A file, not a pipe: the output needs no reader, and its end can be quoted when the server
    // does not answer.
    m_server.setStandardOutputFile(m_dir->filePath(QStringLiteral("server.log")));
    m_server.start(m_bin + QStringLiteral("/postgres"),
                   {QStringLiteral("-D"), data, QStringLiteral("-k"), m_dir->path(),
                    QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(m_port), QStringLiteral("-c"), QStringLiteral("fsync=off"),
                    QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
                    QStringLiteral("-c"), QStringLiteral("full_page_writes=off"),
                    QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
                    QStringLiteral("-c"), QStringLiteral("max_connections=60")});
    if (!m_server.waitForStarted(10000)) {
        *error = QStringLiteral("the PostgreSQL server did not start");
        return false;
    }
    // The object's address keeps the connection names of several PgServer objects apart.
    m_admin = QStringLiteral("pg-admin-%1").arg(quintptr(this));
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_admin);
    if (!admin.isValid()) {
        *error = QStringLiteral("Qt's PostgreSQL driver is missing (libqt6sql6-psql)");
        return false;
    }
    // A host that begins with a slash makes libpq use the Unix socket in that folder. The port is
    // still needed, because it is part of the socket's file name.
    admin.setHostName(m_dir->path());
    admin.setPort(m_port);
    admin.setUserName(kUser);
    admin.setDatabaseName(QStringLiteral("postgres"));
    QElapsedTimer timer;
    timer.start();
    // The server needs a moment before it accepts connections. Opening is tried every 100 ms until
    // it works, the process ends or 30 s have passed.
    while (!admin.open()) {
        if (m_server.state() != QProcess::Running || timer.elapsed() > 30000) {
            QFile log(m_dir->filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            *error = QStringLiteral("the PostgreSQL server does not answer: %1")
                         .arg(QString::fromLocal8Bit(log.readAll().right(2000)));
            return false;
        }
        QThread::msleep(100);
    }
    QSqlQuery create(admin);
    if (!create.exec(QStringLiteral("CREATE DATABASE %1").arg(kDatabase))) {
        *error = create.lastError().text();
        return false;
    }
    // A PostgreSQL connection belongs to one database, so changing to the new one means closing
    // and opening again.
    admin.close();
    admin.setDatabaseName(kDatabase);
    if (!admin.open()) {
        *error = admin.lastError().text();
        return false;
    }
    return true;
}

void PgServer::stop()
{
    if (!m_admin.isEmpty()) {
        {
            // false looks the connection up without opening it. The inner block ends this handle
            // first, since removeDatabase expects no copy of it to be in use.
            QSqlDatabase admin = QSqlDatabase::database(m_admin, false);
            if (admin.isValid()) admin.close();
        }
        QSqlDatabase::removeDatabase(m_admin);
        m_admin.clear();
    }
    if (m_server.state() != QProcess::NotRunning) {
        // Fast shutdown: open sessions are ended, not waited for.
        ::kill(pid_t(m_server.processId()), SIGINT);
        // A server that has not ended after 15 s is killed, so stop waits 20 s at the most.
        if (!m_server.waitForFinished(15000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

QString PgServer::socketUrl() const
{
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
        .arg(kDatabase, m_dir->path())
        .arg(m_port)
        .arg(kUser);
}

QString PgServer::tcpUrl() const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(kUser).arg(m_port).arg(kDatabase);
}

QString PgServer::dataDir() const
{
    return m_dir->filePath(QStringLiteral("data"));
}

bool PgServer::reset(QString* error)
{
    QSqlQuery query(QSqlDatabase::database(m_admin));
    // Dropping the schema takes everything in it along. The first statement silences the notices
    // that CASCADE prints for each object.
    for (const char* statement : {"SET client_min_messages = warning", "DROP SCHEMA public CASCADE",
                                  "CREATE SCHEMA public"}) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

bool PgServer::exec(const QString& statement, QString* error)
{
    QSqlQuery query(QSqlDatabase::database(m_admin));
    if (query.exec(statement)) return true;
    *error = query.lastError().text();
    return false;
}

bool PgServer::emptyTables(const QString& keep, QString* error)
{
    QSqlQuery query(QSqlDatabase::database(m_admin));
    // quote_ident makes the names fit to be pasted into the DELETE statements below. With no table
    // to empty string_agg gives NULL, which becomes an empty list, so a database without a schema
    // passes.
    query.prepare(QStringLiteral("SELECT string_agg(quote_ident(tablename), ', ') FROM pg_tables"
                                 " WHERE schemaname = 'public' AND tablename <> ?"));
    query.addBindValue(keep);
    if (!query.exec() || !query.next()) {
        *error = query.lastError().text();
        return false;
    }
    const QStringList tables =
        query.value(0).toString().split(QStringLiteral(", "), Qt::SkipEmptyParts);
    // Plain deletes with the foreign-key triggers off: on tables this small, far cheaper than
    // TRUNCATE, which makes new files for every table.
    if (!exec(QStringLiteral("SET session_replication_role = replica"), error)) return false;
    for (const QString& table : tables) {
        if (!exec(QStringLiteral("DELETE FROM %1").arg(table), error)) return false;
    }
    // DEFAULT turns the triggers back on for this connection. In setval the false means that 1 has
    // not been used yet, so the next id is 1 and not 2.
    return exec(QStringLiteral("SET session_replication_role = DEFAULT"), error) &&
           exec(QStringLiteral("SELECT setval(oid, 1, false) FROM pg_class WHERE relkind = 'S'"),
                error);
}
