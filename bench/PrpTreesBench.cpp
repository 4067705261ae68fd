// The property tree rebuilding a page: the owner's usual protocol (BeginUpdate,
// Clear, the builders, EndUpdate(true)) on a tree that already shows the same
// page, so that every row comes back to its node, and the first build of a
// page into an empty tree. Pages have groups of 100 rows of mixed kinds (text,
// integer, float, check, list, point). Sizes 2500 to 20000 rows: the time per
// row must stay flat (re-adding a row finds it by its ids, not by a walk).

#include "sx/editors/PrpTrees.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

constexpr int Branch = 100;

void fillPage(TTreeProperties* root, int rows)
{
    root->BeginUpdate();
    root->Clear();
    TProperties* group = nullptr;
    for (int i = 0; i < rows; ++i) {
        if (i % Branch == 0) {
            group = root->AddGroup(QStringLiteral("Группа %1").arg(i / Branch), {1, i})->GetSubProperties();
            continue;
        }
        const QString name = QStringLiteral("Строка %1").arg(i);
        switch (i % 6) {
        case 0:
            group->AddText(name, QStringLiteral("текст"), {2, i});
            break;
        case 1:
            group->AddInteger(name, i, {3, i});
            break;
        case 2:
            group->AddDouble(name, i * 0.5, {4, i});
            break;
        case 3:
            group->AddBoolean(name, i % 2 == 0, {5, i});
            break;
        case 4:
            group->AddIntCombo(name, 1, {QStringLiteral("а"), QStringLiteral("б")}, {6, i});
            break;
        default:
            group->AddPoint(name, {double(i), double(-i)}, 1, {7, i});
            break;
        }
    }
    root->EndUpdate(true);
}

void BM_PropertyPageRebuild(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TPropertyTree tree;
    tree.resize(500, 400);
    fillPage(tree.Properties(), rows);
    tree.Select(tree.TopItem(0)->Item(5));
    for (auto _ : state) {
        fillPage(tree.Properties(), rows);
    }
    if (tree.AllNodes().size() != rows) {
        state.SkipWithError("the rebuilt page lost nodes");
    }
    state.SetComplexityN(rows);
    state.counters["per_row"]
        = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PropertyPageFirstBuild(benchmark::State& state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<TPropertyTree>();
        tree->resize(500, 400);
        state.ResumeTiming();
        fillPage(tree->Properties(), rows);
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(rows);
}

// What re-adding a page cost while each row was looked up by walking the
// list (IndexOfIds), for comparison: quadratic in the rows.
void BM_PageLookupByWalk(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TRootProperties root;
    for (int i = 1; i <= rows; ++i) {
        root.AddLabel(QStringLiteral("r"), {i});
    }
    for (auto _ : state) {
        int found = 0;
        for (int i = 1; i <= rows; ++i) {
            found += root.IndexOfIds(i, 0, 0, 0, PropertyClassOf<TPropertyLabel>(), false) >= 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(rows);
}

void BM_PageLookupByIds(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TRootProperties root;
    for (int i = 1; i <= rows; ++i) {
        root.AddLabel(QStringLiteral("r"), {i});
    }
    for (auto _ : state) {
        int found = 0;
        for (int i = 1; i <= rows; ++i) {
            found += root.FindExact(TPropertyIds {i, 0, 0, 0}, PropertyClassOf<TPropertyLabel>()) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(rows);
}

BENCHMARK(BM_PageLookupByWalk)->Arg(2'500)->Arg(5'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PageLookupByIds)->Arg(2'500)->Arg(5'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PropertyPageRebuild)
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PropertyPageFirstBuild)
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
