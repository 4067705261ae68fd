#pragma once

// The databases the tests run against: an SQLite file in a temporary folder
// and a throw-away PostgreSQL cluster that the first test needing it starts
// (initdb into a temporary folder, the server listening only on a Unix socket
// in that folder, password authentication), stopped and removed when the
// test program ends. Run as root, the server runs as the "postgres" user (or
// "nobody"), which the server requires. Where no server binaries exist the
// PostgreSQL rows are skipped with the reason.

#include "sx/databases/SqlConns.h"

#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <pwd.h>
#include <unistd.h>

// Texts in failure messages as texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace dbtest {

enum class Backend { SQLite, PostgreSQL };

inline const char* backendName(Backend backend)
{
    return backend == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

class PgCluster
{
public:
    static constexpr const char* User = "tv";
    static constexpr const char* Password = "secret";
    static constexpr int Port = 5432;

    // The one cluster of the process, started on first use; none when it cannot be.
    static PgCluster* instance()
    {
        static std::unique_ptr<PgCluster> cluster = [] {
            auto made = std::unique_ptr<PgCluster>(new PgCluster);
            return made->m_running ? std::move(made) : nullptr;
        }();
        if (!cluster) {
            failure() = failure().isEmpty() ? QStringLiteral("PostgreSQL could not be started") : failure();
        }
        return cluster.get();
    }
    static QString& failure()
    {
        static QString text;
        return text;
    }

    ~PgCluster() { stop(); }

    QString socketDir() const { return m_dir.path(); }

    // Stops the server at once, as a crash would.
    void kill()
    {
        runAs({pgCtl(), QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
            QStringLiteral("stop")});
    }
    bool start()
    {
        m_running = runAs(
            {pgCtl(), QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                QStringLiteral("-o"), QStringLiteral("-k %1 -c listen_addresses= -p %2 -F").arg(m_dir.path()).arg(Port),
                QStringLiteral("-w"), QStringLiteral("start")});
        return m_running;
    }
    void stop()
    {
        if (m_running) {
            kill();
            m_running = false;
        }
    }

private:
    PgCluster()
    {
        m_bin = findBin();
        if (m_bin.isEmpty()) {
            failure() = QStringLiteral("no PostgreSQL server binaries (initdb) found");
            return;
        }
        if (!m_dir.isValid()) {
            failure() = QStringLiteral("no temporary folder");
            return;
        }
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) {
                pw = getpwnam("nobody");
            }
            if (!pw) {
                failure() = QStringLiteral("running as root and no unprivileged user to run the server");
                return;
            }
            m_user = QString::fromLocal8Bit(pw->pw_name);
            if (chown(m_dir.path().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
                failure() = QStringLiteral("cannot give the temporary folder to the server's user");
                return;
            }
        }
        QFile pwfile(m_dir.filePath(QStringLiteral("pw")));
        if (!pwfile.open(QIODevice::WriteOnly) || pwfile.write(Password) < 0) {
            failure() = QStringLiteral("cannot write the password file");
            return;
        }
        pwfile.close();
        pwfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        if (!runAs({QDir(m_bin).filePath(QStringLiteral("initdb")), QStringLiteral("-D"), dataDir(),
                QStringLiteral("-U"), QString::fromLatin1(User), QStringLiteral("--pwfile=%1").arg(pwfile.fileName()),
                QStringLiteral("-A"), QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                QStringLiteral("--locale=C"), QStringLiteral("--no-sync")})) {
            failure() = QStringLiteral("initdb failed: ") + m_lastOutput;
            return;
        }
        if (!start()) {
            failure() = QStringLiteral("pg_ctl start failed: ") + m_lastOutput;
        }
    }

    static QString findBin()
    {
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        std::sort(
            entries.begin(), entries.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& version : entries) {
            const QString bin = versions.filePath(version + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb"))) {
                return bin;
            }
        }
        const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        return initdb.isEmpty() ? QString() : QFileInfo(initdb).path();
    }

    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString pgCtl() const { return QDir(m_bin).filePath(QStringLiteral("pg_ctl")); }

    bool runAs(QStringList command)
    {
        QProcess process;
        QString program = command.takeFirst();
        if (!m_user.isEmpty()) {
            command.prepend(program);
            command = QStringList {QStringLiteral("-u"), m_user, QStringLiteral("--")} + command;
            program = QStringLiteral("runuser");
        }
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_dir.path());
        process.start(program, command);
        process.waitForFinished(120000);
        m_lastOutput = QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_dir {QDir::tempPath() + QStringLiteral("/tvpg-XXXXXX")};
    QString m_bin;
    QString m_user;
    QString m_lastOutput;
    bool m_running = false;
};

// A fresh database of the back end: a new SQLite file, or the cluster's
// database with the tables the test makes dropped first.
class TestDatabase
{
public:
    explicit TestDatabase(Backend backend)
        : m_backend(backend)
    {
    }

    // The connection, open; skips the test when the back end is missing.
    std::unique_ptr<TSqlConnection> connect()
    {
        auto connection = std::make_unique<TSqlConnection>();
        configure(*connection);
        connection->Open();
        return connection;
    }

    // Settings of a connection to this database (not opened).
    void configure(TSqlConnection& connection) const
    {
        if (m_backend == Backend::SQLite) {
            connection.DriverName = QStringLiteral("QSQLITE");
            connection.DatabaseName = m_dir.filePath(QStringLiteral("test.db"));
            connection.CreateIfMissing = true;
        } else {
            PgCluster* cluster = PgCluster::instance();
            connection.DriverName = QStringLiteral("QPSQL");
            connection.HostName = cluster ? cluster->socketDir() : QString();
            connection.Port = PgCluster::Port;
            connection.DatabaseName = QStringLiteral("postgres");
            connection.UserName = QString::fromLatin1(PgCluster::User);
            connection.Password = QString::fromLatin1(PgCluster::Password);
        }
    }

    bool available() const { return m_backend == Backend::SQLite || PgCluster::instance(); }
    Backend backend() const { return m_backend; }
    QString fileName() const { return m_dir.filePath(QStringLiteral("test.db")); }

private:
    Backend m_backend;
    QTemporaryDir m_dir;
};

// Runs statements, failing the test on an error.
inline void execAll(TSqlConnection& connection, const QStringList& statements)
{
    QSqlQuery query(connection.Database());
    for (const QString& sql : statements) {
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }
}

// Makes a table anew: drops it, creates it with Columns ("id INTEGER PRIMARY KEY, name TEXT").
inline void makeTable(TSqlConnection& connection, const QString& name, const QString& columns)
{
    execAll(connection,
        {QStringLiteral("DROP TABLE IF EXISTS %1").arg(name),
            QStringLiteral("CREATE TABLE %1 (%2)").arg(name, columns)});
}

// Fills a table of (id, name, qty) with Count rows id = 1..Count in one
// statement each back end runs fast.
inline void fillNumbers(TSqlConnection& connection, const QString& table, int count)
{
    const QString sql = connection.IsSQLite()
        ? QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                         "INSERT INTO %1 (id, name, qty) SELECT i, 'N' || i, i % 10 FROM n")
              .arg(table)
              .arg(count)
        : QStringLiteral("INSERT INTO %1 (id, name, qty) SELECT i, 'N' || i, i % 10 FROM generate_series(1, %2) AS i")
              .arg(table)
              .arg(count);
    execAll(connection, {sql});
}

} // namespace dbtest

#define SKIP_WITHOUT_BACKEND(db)                                                                                       \
    do {                                                                                                               \
        if (!(db).available()) {                                                                                       \
            GTEST_SKIP() << "PostgreSQL: " << dbtest::PgCluster::failure().toStdString();                              \
        }                                                                                                              \
    } while (false)
