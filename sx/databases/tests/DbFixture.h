#pragma once

// The databases the tests run against: an SQLite file in a temporary folder
// and the throw-away PostgreSQL cluster of tests/main (PgCluster.h). Where no
// server binaries exist the PostgreSQL rows are skipped with the reason.

#include "sx/databases/SqlConns.h"
#include "tests/main/PgCluster.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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

// The cluster the tests share with every other test executable.
using PgCluster = ::PgCluster;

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
