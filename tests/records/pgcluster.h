#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QTcpServer>

#include <string>

namespace halvik::records::test {

/// A PostgreSQL 15 cluster of a test's own: initdb in a temporary folder owned by the `postgres`
/// user (the server refuses to run as root), listening on a free loopback port and on a socket in
/// that folder, password authentication over TCP. Stopped and removed at destruction.
class PostgresCluster
{
public:
    static constexpr const char* password = "station-test-secret";

    PostgresCluster()
    {
        const QString bin = QStringLiteral("/usr/lib/postgresql/15/bin/");
        if (!QFile::exists(bin + QStringLiteral("initdb"))) {
            problem_ = "PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin/initdb)";
            return;
        }
        QProcess mktemp;
        mktemp.start(QStringLiteral("mktemp"),
                     {QStringLiteral("-d"), QStringLiteral("/tmp/halvik-pg.XXXXXX")});
        mktemp.waitForFinished();
        folder_ = QString::fromLocal8Bit(mktemp.readAllStandardOutput()).trimmed();
        if (folder_.isEmpty() ||
            !run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), folder_})) {
            problem_ = "cannot make a folder for the postgres user";
            return;
        }
        QFile pw(folder_ + QStringLiteral("/pw"));
        pw.open(QIODevice::WriteOnly);
        pw.write(password);
        pw.close();
        run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), pw.fileName()});
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port_ = probe.serverPort();
        }
        const QString data = folder_ + QStringLiteral("/data");
        if (!asPostgres(bin + QStringLiteral("initdb"),
                        {QStringLiteral("-D"), data, QStringLiteral("-U"),
                         QStringLiteral("postgres"), QStringLiteral("--auth-local=trust"),
                         QStringLiteral("--auth-host=scram-sha-256"),
                         QStringLiteral("--pwfile=") + pw.fileName()})) {
            problem_ = "initdb failed: " + output_;
            return;
        }
        if (!asPostgres(bin + QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-l"),
                         folder_ + QStringLiteral("/log"), QStringLiteral("-o"),
                         QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1")
                             .arg(folder_)
                             .arg(port_),
                         QStringLiteral("start")})) {
            problem_ = "the server did not start: " + output_;
            return;
        }
        started_ = true;
    }

    ~PostgresCluster()
    {
        if (started_) {
            asPostgres(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"),
                       {QStringLiteral("-D"), folder_ + QStringLiteral("/data"),
                        QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                        QStringLiteral("stop")});
        }
        if (!folder_.isEmpty()) {
            QDir(folder_).removeRecursively();
        }
    }

    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    /// Empty when the cluster runs.
    const std::string& problem() const { return problem_; }

    /// A new, empty database; its address for Record::open (the password from PGPASSWORD).
    std::string newDatabase(const std::string& name)
    {
        asPostgres(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                   {QStringLiteral("-h"), folder_, QStringLiteral("-p"), QString::number(port_),
                    QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-q"),
                    QStringLiteral("-c"),
                    QStringLiteral("CREATE DATABASE %1").arg(QString::fromStdString(name))});
        return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    quint16 port() const { return port_; }

    /// Runs a file of SQL (a pg_dump) into the database, as psql -f does.
    bool loadFile(const std::string& database, const QString& file)
    {
        const QString copy = folder_ + QStringLiteral("/load.sql");
        QFile::remove(copy);
        if (!QFile::copy(file, copy) ||
            !run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), copy})) {
            return false;
        }
        return asPostgres(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                          {QStringLiteral("-h"), folder_, QStringLiteral("-p"),
                           QString::number(port_), QStringLiteral("-U"), QStringLiteral("postgres"),
                           QStringLiteral("-q"), QStringLiteral("-v"),
                           QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                           QString::fromStdString(database), QStringLiteral("-f"), copy});
    }

    /// Stops the server (fast shutdown: its connections are cut) and starts it again, as a lab's
    /// server goes away for an update.
    bool stop()
    {
        return asPostgres(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"),
                          {QStringLiteral("-D"), folder_ + QStringLiteral("/data"),
                           QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                           QStringLiteral("stop")});
    }
    bool start()
    {
        return asPostgres(
            QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"),
            {QStringLiteral("-D"), folder_ + QStringLiteral("/data"), QStringLiteral("-w"),
             QStringLiteral("-l"), folder_ + QStringLiteral("/log"), QStringLiteral("-o"),
             QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1").arg(folder_).arg(port_),
             QStringLiteral("start")});
    }

    const std::string& output() const { return output_; }

private:
    bool run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
                        p.exitCode() == 0;
        output_ = QString::fromLocal8Bit(p.readAll()).toStdString();
        return ok;
    }
    bool asPostgres(const QString& program, const QStringList& args)
    {
        // runuser from inside the folder the postgres user owns, so that it can read the cwd.
        return run(QStringLiteral("runuser"),
                   QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                               QStringLiteral("--"), QStringLiteral("env"), QStringLiteral("-C"),
                               folder_, program} +
                       args);
    }

    QString folder_;
    quint16 port_ = 0;
    bool started_ = false;
    std::string problem_;
    std::string output_;
};

} // namespace halvik::records::test
