// The data sets over SQLite against Qt's own query on the same file:
//
//   BM_RawWalk             QSqlQuery, forward only, SELECT ... ORDER BY id,
//                          every value of every row read (the baseline)
//   BM_TableWalk           TSqlTable opened and walked to the end, every
//                          field's value read: at most 1.3x the baseline
//   BM_TableOpen           TSqlTable opened on a table of 10^6 rows (one
//                          page read): under 100 ms
//   BM_LocateIndexed       Locate on a field with an index, then back to the first
//   BM_LocateNotIndexed    the same on a field without one
//   BM_RawJoin             QSqlQuery joining 10^5 orders to 10^5 customers
//   BM_LookupWalk          the orders walked with a lookup field into the
//                          customers, every value read
//
// Every benchmark checks what it read and stops with an error on a wrong result.

#include "bench/BenchMain.h"
#include "bench/BenchItemsDb.h"
#include "sx/databases/SqlDataSets.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int Rows = 1000000;
constexpr int Customers = 100000;

// One file for the run: items (id, name, code indexed, qty, price) of 10^6
// rows; customers (cid, title) and orders (oid, cid, qty) of 10^5.
TSqlConnection& connection()
{
    return BenchItemsConnection(Rows,
        {
            QStringLiteral("CREATE INDEX items_code ON items (code)"),
            QStringLiteral("CREATE TABLE customers (cid INTEGER PRIMARY KEY, title TEXT)"),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO customers SELECT i, 'Customer ' || i FROM n")
                .arg(Customers),
            QStringLiteral("CREATE TABLE orders (oid INTEGER PRIMARY KEY, cid INTEGER, qty INTEGER)"),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO orders SELECT i, (i * 31) % %1 + 1, i % 5 FROM n")
                .arg(Customers),
        });
}

void BM_RawWalk(benchmark::State& state)
{
    TSqlConnection& c = connection();
    for (auto _ : state) {
        QSqlQuery q(c.Database());
        q.setForwardOnly(true);
        q.exec(QStringLiteral("SELECT id, name, code, qty, price FROM items ORDER BY id"));
        std::int64_t rows = 0;
        while (q.next()) {
            for (int i = 0; i < 5; ++i) {
                benchmark::DoNotOptimize(q.value(i));
            }
            ++rows;
        }
        if (rows != Rows) {
            state.SkipWithError("wrong row count");
        }
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

void BM_TableWalk(benchmark::State& state)
{
    TSqlConnection& c = connection();
    for (auto _ : state) {
        TSqlTable t;
        t.SetConnection(&c);
        t.SetTableName(QStringLiteral("items"));
        t.Open();
        std::int64_t rows = 0;
        const int fields = t.FieldCount();
        for (; !t.Eof(); t.Next()) {
            for (int i = 0; i < fields; ++i) {
                benchmark::DoNotOptimize(t.Fields(i)->Value());
            }
            ++rows;
        }
        if (rows != Rows) {
            state.SkipWithError("wrong row count");
        }
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

void BM_TableOpen(benchmark::State& state)
{
    TSqlConnection& c = connection();
    for (auto _ : state) {
        TSqlTable t;
        t.SetConnection(&c);
        t.SetTableName(QStringLiteral("items"));
        t.Open();
        if (t.Fields(0)->AsInteger() != 1) {
            state.SkipWithError("wrong first row");
        }
    }
}

void locate(benchmark::State& state, const QString& field)
{
    TSqlConnection& c = connection();
    TSqlTable t;
    t.SetConnection(&c);
    t.SetTableName(QStringLiteral("items"));
    t.Open();
    int n = 0;
    for (auto _ : state) {
        const int id = Rows / 2 + (n++ % 1000);
        const QVariant value = field == QLatin1String("code") ? QVariant(qint64(id) * 7919 % Rows)
                                                              : QVariant(QStringLiteral("Item %1").arg(id));
        if (!t.Locate(field, {value}) || t.Fields(0)->AsInteger() != id) {
            state.SkipWithError("wrong record");
            break;
        }
    }
}

void BM_LocateIndexed(benchmark::State& state)
{
    locate(state, QStringLiteral("code"));
}

void BM_LocateNotIndexed(benchmark::State& state)
{
    locate(state, QStringLiteral("name"));
}

void BM_RawJoin(benchmark::State& state)
{
    TSqlConnection& c = connection();
    for (auto _ : state) {
        QSqlQuery q(c.Database());
        q.setForwardOnly(true);
        q.exec(QStringLiteral(
            "SELECT o.oid, o.cid, o.qty, c.title FROM orders o LEFT JOIN customers c ON c.cid = o.cid ORDER BY o.oid"));
        std::int64_t rows = 0;
        while (q.next()) {
            for (int i = 0; i < 4; ++i) {
                benchmark::DoNotOptimize(q.value(i));
            }
            ++rows;
        }
        if (rows != Customers) {
            state.SkipWithError("wrong row count");
        }
    }
    state.SetItemsProcessed(state.iterations() * Customers);
}

void BM_LookupWalk(benchmark::State& state)
{
    TSqlConnection& c = connection();
    TSqlTable customers;
    customers.SetConnection(&c);
    customers.SetTableName(QStringLiteral("customers"));
    customers.Open();
    for (auto _ : state) {
        TSqlTable orders;
        orders.SetConnection(&c);
        orders.SetTableName(QStringLiteral("orders"));
        TField* title = orders.AddField(QStringLiteral("title"), ftString, fkLookup);
        title->LookupDataSet = &customers;
        title->LookupKeyFields = QStringLiteral("cid");
        title->LookupResultField = QStringLiteral("title");
        title->KeyFields = QStringLiteral("cid");
        orders.Open();
        std::int64_t rows = 0;
        for (; !orders.Eof(); orders.Next()) {
            for (int i = 0; i < orders.FieldCount(); ++i) {
                benchmark::DoNotOptimize(orders.Fields(i)->Value());
            }
            ++rows;
        }
        orders.First();
        if (rows != Customers || title->AsString() != QStringLiteral("Customer 32")) {
            state.SkipWithError("wrong rows");
        }
    }
    state.SetItemsProcessed(state.iterations() * Customers);
}

} // namespace

BENCHMARK(BM_RawWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateNotIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
