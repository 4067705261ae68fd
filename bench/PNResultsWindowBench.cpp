// The results window made and shown over a calculated network, as the
// calculation opens it: the window built, its tables filled and their
// columns fitted (Prepare), then shown and painted once.
//
//   taskset -c 0,1 PNResultsWindowBench [--benchmark_...]
//
// The network is a chain of n nodes from the source (n - 1 sections, the
// path through all of them), its numbers of every kind of digits the tables
// show: whole and fractional, negative, 6-digit Reynolds numbers, zeros.
// BM_ResultsWindow times the window made and shown, with its steps as
// counters (seconds): "prepare" and "shown" (the first picture after it),
// and "idle", the columns of the large tables measured afterwards in idle
// time (not part of the time). BM_FitColumns fits one table's columns to all
// its rows at once; BM_ReadRows reads what any measure must read of each row
// (the floor of BM_FitColumns); BM_CalcMass builds the path's table and
// graph data again.

#include "bench/BenchMain.h"
#include "bench/BenchWidgets.h"
#include "platform/registry/Registry.h"
#include "plugin/HResults.h"
#include "plugin/PipeNets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// Numbers that look measured: a fraction of 1 drawn from a fixed sequence.
class Draws
{
public:
    double next()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t m_state = 0x2545F4914F6CDD1Dull;
};

ComPtr<TPipeNet> makeChain(int nodes)
{
    Draws draw;
    ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    for (int i = 0; i < nodes; ++i) {
        TPipeNetNode* node = net->NewNode();
        node->SetName(i == 0 ? QStringLiteral("Котельная") : QStringLiteral("ТК-%1").arg(i));
        node->Height() = 120 + 15 * std::sin(i * 0.37) - 130 * (i % 97 == 0);
        node->SupplyHead() = 190 - 60.0 * i / nodes + draw.next();
        node->ReturnHead() = 150 + 20.0 * i / nodes + draw.next();
        node->AvailableHead() = node->SupplyHead() - node->ReturnHead();
        if (i > 0 && i % 3 == 0) {
            node->MutableConsumer().RequiredHead = 10 + i % 7;
            node->MutableConsumer().HeatingFlow = 0.05 + draw.next();
            node->MutableConsumer().HotWaterFlow = (i % 2) * 0.01 * draw.next();
            node->MutableConsumer().OrificeDiameter = 3 + 9 * draw.next();
        }
    }
    const double diameters[] = {0.05, 0.07, 0.082, 0.1, 0.125, 0.15, 0.2, 0.25, 0.3};
    for (int i = 1; i < nodes; ++i) {
        TPipeNetRib* rib = net->NewRib(net->Node(i - 1), net->Node(i), false);
        rib->SetName(QStringLiteral("Уч %1").arg(i));
        rib->SetLength(5 + 150 * draw.next());
        const double diameter = diameters[i % std::size(diameters)];
        rib->SetD(diameter);
        rib->D2() = diameter;
        rib->K() = 0.0005;
        rib->R() = 1 + (i % 4) * 0.5;
        rib->SupplyFlow() = (0.5 + 30 * draw.next()) * diameter * 10;
        rib->ReturnFlow() = rib->SupplyFlow() * (0.8 + 0.2 * draw.next());
        rib->SupplyHeadLoss() = 0.01 + draw.next();
        rib->ReturnHeadLoss() = 0.01 + draw.next();
    }
    return net;
}

void prepareProcess()
{
    static const bool prepared = [] {
        Registry::useMemoryStore();
        return true;
    }();
    Q_UNUSED(prepared);
}

// The network of the size last asked for, made once for its runs.
std::optional<std::pair<int, ComPtr<TPipeNet>>> made;

TPipeNet& chainOf(int nodes)
{
    if (!made || made->first != nodes) {
        made.reset();
        made.emplace(nodes, makeChain(nodes));
    }
    return *made->second;
}

void BM_ResultsWindow(benchmark::State& state)
{
    prepareProcess();
    TPipeNet& net = chainOf(int(state.range(0)));
    double prepare = 0;
    double shown = 0;
    double idle = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        TFormHeatResults form(net, nullptr);
        form.Prepare();
        prepare = clock.nsecsElapsed() * 1e-9;
        form.show();
        // Until the node table has painted its rows.
        QApplication::processEvents();
        form.ListViewNodes->viewport()->repaint();
        const double seconds = clock.nsecsElapsed() * 1e-9;
        shown = seconds - prepare;
        state.SetIterationTime(seconds);
        while (!form.ColumnsFitted()) {
            QApplication::processEvents();
        }
        idle = clock.nsecsElapsed() * 1e-9 - seconds;
        if (form.Table(form.ListViewNodes)->rowCount() != int(state.range(0))) {
            state.SkipWithError("the node table lost rows");
            return;
        }
    }
    state.counters["prepare"] = prepare;
    state.counters["shown"] = shown;
    state.counters["idle"] = idle;
}
BENCHMARK(BM_ResultsWindow)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);

// The columns of one table fitted: 0 the nodes, 1 the sections, 2 the path.
void BM_FitColumns(benchmark::State& state)
{
    prepareProcess();
    TPipeNet& net = chainOf(int(state.range(0)));
    TFormHeatResults form(net, nullptr);
    form.Prepare();
    QTableView* const views[] = {form.ListViewNodes, form.ListViewRibs, form.ListViewGraphic};
    QTableView* view = views[state.range(1)];
    for (auto _ : state) {
        FitReportColumns(view);
    }
    if (view->columnWidth(1) < 100) {
        state.SkipWithError("the name column lost its width");
    }
}
BENCHMARK(BM_FitColumns)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1, 2}})
    ->ArgNames({"nodes", "table"})
    ->Unit(benchmark::kMillisecond);

// The path's table and graph data built again (the path flagged once).
void BM_CalcMass(benchmark::State& state)
{
    prepareProcess();
    TPipeNet& net = chainOf(int(state.range(0)));
    TFormHeatResults form(net, nullptr);
    form.Prepare();
    for (auto _ : state) {
        form.CalcMass();
    }
    if (form.PointCount() != net.NodeCount()) {
        state.SkipWithError("the path lost points");
    }
}
BENCHMARK(BM_CalcMass)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// What any measure of a table reads: each row's name (1) or numbers (2).
void BM_ReadRows(benchmark::State& state)
{
    prepareProcess();
    TPipeNet& net = chainOf(int(state.range(0)));
    TFormHeatResults form(net, nullptr);
    form.Prepare();
    QTableView* const views[] = {form.ListViewNodes, form.ListViewRibs, form.ListViewGraphic};
    const TReportTable& table = *form.Table(views[state.range(1)]);
    double sum = 0;
    for (auto _ : state) {
        for (int r = 0; r < table.rowCount(); ++r) {
            if (state.range(2) == 1) {
                sum += double(table.RowName(r).size());
            } else {
                sum += table.Values(r)[0];
            }
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadRows)
    ->ArgsProduct({{1'000'000}, {0, 1, 2}, {1, 2}})
    ->ArgNames({"nodes", "table", "what"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setUpAsGeldarro(argv);
    useOffscreenPlatformUnlessNamed();
    QApplication application(argc, argv);
    const int result = runBenchmarks(argc, argv);
    // The network's parts go before the application.
    made.reset();
    return result;
}
