#pragma once

// The SQLite file the dataset and browser benchmarks read: one for the run,
// with items (id, name, code, qty, price) of `rows` rows, then whatever
// `more` adds (indexes, other tables). The first call makes it.

#include "sx/databases/SqlDataSets.h"

#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

inline TSqlConnection& BenchItemsConnection(int rows, const QStringList& more = {})
{
    static QTemporaryDir dir;
    static std::unique_ptr<TSqlConnection> made = [&] {
        auto c = std::make_unique<TSqlConnection>();
        c->DatabaseName = dir.filePath(QStringLiteral("bench.db"));
        c->CreateIfMissing = true;
        c->Open();
        QSqlQuery q(c->Database());
        q.exec(QStringLiteral(
            "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, code INTEGER, qty INTEGER, price REAL)"));
        q.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO items SELECT i, 'Item ' || i, (i * 7919) % %1, i % 10, i * 0.5 FROM n")
                   .arg(rows));
        for (const QString& sql : more) {
            q.exec(sql);
        }
        return c;
    }();
    return *made;
}
