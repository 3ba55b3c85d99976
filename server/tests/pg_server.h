#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the tests' own: `initdb` in a temporary folder, the server on a Unix
// socket there and on a free loopback port, trusted local connections, no durability (the
// data is thrown away). The server refuses to run as root, so under root it runs as `nobody`.
// It stops when this object goes, and the kernel stops it if the test program dies first.
class PgServer
{
public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Finds the server programs, makes the cluster, starts it and creates `database`.
    bool start(QString* error);
    void stop();

    // The database over the Unix socket, and over TCP on loopback.
    QString socketUrl() const;
    QString tcpUrl() const;
    QString dataDir() const;
    // Empties the database: every table, sequence and function goes.
    bool reset(QString* error);
    // Faster, for tests that share one schema: every table but `keep` loses its rows and its
    // ids start again.
    bool emptyTables(const QString& keep, QString* error);
    // Runs one statement as the server's superuser.
    bool exec(const QString& statement, QString* error);

private:
    bool run(const QString& program, const QStringList& args, QString* error);
    void dropPrivileges(QProcess& process) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    QProcess m_server;
    int m_port = 0;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    bool m_asOther = false;
    QString m_admin;
};
