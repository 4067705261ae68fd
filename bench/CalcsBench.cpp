// The calculators: how fast one expression is evaluated on a record, and how
// fast an aggregate walks a large table.
//
//   BM_Evaluate            a 30-token expression over three fields of the
//                          current record of a SQLite query (both separator
//                          passes are not needed: it succeeds in the first)
//   BM_SumField/N          #SUM of a field over N SQLite rows (the field is
//                          read as a number, nothing is parsed per row)
//   BM_SumExpression/N     #SUM of an expression over N rows (evaluated per row)

#include "bench/BenchMain.h"
#include "sx/databases/DbCalcDatasets.h"
#include "sx/editors/Calcs.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <memory>

namespace {

// A table of N rows (ID, PRICE, QTY, TAX) in an SQLite database in memory,
// made once per size.
TSqlConnection& table(int rows)
{
    static std::unique_ptr<TSqlConnection> connection;
    static int made = -1;
    if (made != rows) {
        connection = std::make_unique<TSqlConnection>();
        connection->DriverName = QStringLiteral("QSQLITE");
        connection->DatabaseName = QStringLiteral(":memory:");
        connection->Open();
        QSqlDatabase db = connection->Database();
        QSqlQuery query(db);
        query.exec(QStringLiteral("CREATE TABLE T (ID INTEGER, PRICE REAL, QTY INTEGER, TAX REAL)"));
        db.transaction();
        query.prepare(QStringLiteral("INSERT INTO T VALUES (?, ?, ?, ?)"));
        for (int i = 0; i < rows; ++i) {
            query.addBindValue(i);
            query.addBindValue((i % 1000) * 0.25);
            query.addBindValue(i % 7 + 1);
            query.addBindValue(20.0);
            query.exec();
        }
        db.commit();
        made = rows;
    }
    return *connection;
}

// PRICE * QTY * ( 1 + TAX / 100 ) - MAX ( PRICE , 10 ) ^ 2 / 3 + SQRT ( QTY ) * 2.5 - 1: 30 tokens.
const QString Expression
    = QStringLiteral("PRICE * QTY * (1 + TAX / 100) - MAX(PRICE, 10) ^ 2 / 3 + SQRT(QTY) * 2.5 - 1");

void BM_Evaluate(benchmark::State& state)
{
    TSqlCalcDataset dataset(table(10), QStringLiteral("SELECT * FROM T WHERE ID = 3"));
    dataset.open();
    TDatasetCalculator calculator;
    calculator.SetDataset(&dataset);
    calculator.SetExpression(Expression);
    // PRICE 0.75, QTY 4, TAX 20.
    const double expected = 0.75 * 4 * 1.2 - 100.0 / 3 + 2 * 2.5 - 1;
    for (auto _ : state) {
        calculator.Calculate();
        benchmark::DoNotOptimize(calculator.Result().RealValue);
    }
    if (calculator.Result().Kind != ekReal || std::abs(calculator.Result().RealValue - expected) > 1e-9) {
        state.SkipWithError("wrong value");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Evaluate);

void sum(benchmark::State& state, const QString& expression, double expected)
{
    const int rows = int(state.range(0));
    TSqlCalcDataset dataset(table(rows), QStringLiteral("SELECT * FROM T"));
    dataset.open();
    TDatasetCalculator calculator;
    calculator.SetDataset(&dataset);
    calculator.SetExpression(expression);
    for (auto _ : state) {
        calculator.Calculate();
    }
    QString report = calculator.Result().StrValue;
    report.replace(u',', u'.');
    if (calculator.Result().Kind != ekReport || std::abs(report.toDouble() - expected) > 1e-6 * expected) {
        state.SkipWithError("wrong sum");
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.SetComplexityN(rows);
}

// Sum of (i mod 1000) / 4 over i < rows, rows a multiple of 1000.
double priceSum(int rows)
{
    return rows / 1000 * (999.0 * 1000 / 2) * 0.25;
}

void BM_SumField(benchmark::State& state)
{
    sum(state, QStringLiteral("#SUM(PRICE)%.0f"), priceSum(int(state.range(0))));
}
BENCHMARK(BM_SumField)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_SumExpression(benchmark::State& state)
{
    sum(state, QStringLiteral("#SUM(PRICE * 2)%.0f"), 2 * priceSum(int(state.range(0))));
}
BENCHMARK(BM_SumExpression)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
