// A data set walked by a script's calls: the wrappers of the data set and of
// its fields, reached through IDispatch by name as a script reaches them,
// against the same walk on the data set itself.
//
//   BM_DirectWalk     TSqlTable walked to the end, the five fields' values
//                     read (the baseline)
//   BM_WrapperWalk    the same through the wrappers: Next, Eof and AsString
//                     of five field wrappers by name, each a dispatch call;
//                     the cost per row stays flat (Complexity) however many
//                     rows there are, and the registry keeps one wrapper a field
//
// Every benchmark checks what it read and stops with an error on a wrong result.

#include "bench/BenchMain.h"
#include "sx/databases/AutoComp.h"
#include "bench/BenchItemsDb.h"
#include "sx/databases/SqlDataSets.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int MaxRows = 1 << 17;

TSqlConnection& connection()
{
    return BenchItemsConnection(MaxRows);
}

std::unique_ptr<TSqlTable> openTable(int rows)
{
    auto table = std::make_unique<TSqlTable>();
    table->SetConnection(&connection());
    table->SetTableName(QStringLiteral("items"));
    table->SetFilter(QStringLiteral("id <= %1").arg(rows));
    table->SetFiltered(true);
    table->Open();
    return table;
}

void BM_DirectWalk(benchmark::State& state)
{
    const int rows = int(state.range(0));
    std::unique_ptr<TSqlTable> table = openTable(rows);
    for (auto _ : state) {
        std::int64_t read = 0;
        for (table->First(); !table->Eof(); table->Next()) {
            for (int i = 0; i < table->FieldCount(); ++i) {
                benchmark::DoNotOptimize(table->Fields(i)->AsString());
            }
            ++read;
        }
        if (read != rows) {
            state.SkipWithError("wrong row count");
        }
    }
    state.SetComplexityN(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_WrapperWalk(benchmark::State& state)
{
    const int rows = int(state.range(0));
    std::unique_ptr<TSqlTable> table = openTable(rows);
    const ComPtr<IDispatch> dataSet = DataSetWrapper(table.get());
    std::vector<ComPtr<IDispatch>> fields;
    for (const char* name : {"id", "name", "code", "qty", "price"}) {
        fields.push_back(oleCall(dataSet.get(), QStringLiteral("FindField"), {name}).toDispatch());
    }
    const QString asString = QStringLiteral("AsString");
    const QString eof = QStringLiteral("Eof");
    const QString next = QStringLiteral("Next");
    for (auto _ : state) {
        std::int64_t read = 0;
        oleCall(dataSet.get(), QStringLiteral("First"));
        while (!oleGet(dataSet.get(), eof).toBool()) {
            for (const ComPtr<IDispatch>& field : fields) {
                benchmark::DoNotOptimize(oleGet(field.get(), asString));
            }
            oleCall(dataSet.get(), next);
            ++read;
        }
        if (read != rows || ComponentOwner()->Count() != 1 + int(fields.size())) {
            state.SkipWithError("wrong row count or wrappers");
        }
    }
    state.SetComplexityN(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}

} // namespace

BENCHMARK(BM_DirectWalk)->RangeMultiplier(8)->Range(1 << 11, MaxRows)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperWalk)->RangeMultiplier(8)->Range(1 << 11, MaxRows)->Complexity()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
