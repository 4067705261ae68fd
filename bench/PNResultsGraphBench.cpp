// The results window's graph tab opened over a path of n points: a chain of
// n nodes (the path runs through all of them), the window built, filled and
// shown on its node table outside the timing; timed is the click on the
// graph tab until its picture is drawn and painted, the graph's first
// drawing. BM_GraphRedraw times a drawing of the graph already shown (what a
// resize of the window costs).
//
//   PNResultsGraphBench [--benchmark_...]
//   taskset -c 0,1 PNResultsGraphBench --benchmark_filter='BM_GraphFirstDraw/1000000'
//
// Counters: points, curve labels drawn, the values along the axes.

#include "bench/BenchWidgets.h"
#include "platform/registry/Registry.h"
#include "plugin/HResults.h"
#include "plugin/PipeNets.h"
#include "plugin/PntCnvs.h"
#include "plugin/tests/ChainNetwork.h"
#include "sx/base/FloatFmt.h"

#include <QApplication>
#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

// The window over a chain, filled and shown on its first tab.
struct GraphFixture
{
    explicit GraphFixture(int nodes)
        : net(makeChainNetwork(nodes))
        , form(std::make_unique<TFormHeatResults>(*net, nullptr))
    {
        form->Prepare();
        form->resize(1280, 720);
        form->show();
        QApplication::processEvents();
    }
    ComPtr<TPipeNet> net;
    std::unique_ptr<TFormHeatResults> form;
};

void prepareProcess()
{
    static const bool prepared = [] {
        Registry::useMemoryStore();
        return true;
    }();
    Q_UNUSED(prepared);
}

void setCounters(benchmark::State& state, const TFormHeatResults& form)
{
    state.counters["points"] = form.PointCount();
    state.counters["curve_labels"] = double(form.LabelRects().size());
    state.counters["axis_values"] = double(form.XAxisLabels().size() + form.YAxisLabels().size());
}

void BM_GraphFirstDraw(benchmark::State& state)
{
    prepareProcess();
    std::unique_ptr<GraphFixture> fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset();
        fixture = std::make_unique<GraphFixture>(int(state.range(0)));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        fixture->form->PageControl->setCurrentWidget(fixture->form->TabSheetGraphic);
        // Until the graph is on the screen: its first size, the path's extent, the picture painted.
        for (int turn = 0; turn < 100 && fixture->form->XAxisLabels().empty(); ++turn) {
            QApplication::processEvents();
        }
        fixture->form->PaintScroll1->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (fixture->form->XAxisLabels().empty() || fixture->form->PaintScroll1->layerBuffer().isNull()) {
            state.SkipWithError("the graph was not drawn");
            return;
        }
    }
    setCounters(state, *fixture->form);
}

void BM_GraphRedraw(benchmark::State& state)
{
    prepareProcess();
    GraphFixture fixture(int(state.range(0)));
    fixture.form->PageControl->setCurrentWidget(fixture.form->TabSheetGraphic);
    QApplication::processEvents();
    for (auto _ : state) {
        fixture.form->PaintScroll1->RedrawLayers(0, 0);
        fixture.form->PaintScroll1->repaint();
    }
    setCounters(state, *fixture.form);
}

} // namespace

BENCHMARK(BM_GraphFirstDraw)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GraphRedraw)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
