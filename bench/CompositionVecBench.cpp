// The vector editing view: moving a selection of 10^3 to 10^5 figures (the
// edit that ends a drag of the selection) and undoing it, on the test
// fixture's vector layer of the figure library's shapes, whose edits go into
// the composition's journal. The cost per figure must stay flat as the
// selection grows.

#include "bench/BenchWidgets.h"
#include "sx/compositions/tests/VecFixture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

enum TFigureKind { fkPoints = 0, fkLines = 1 };

// A shown view over a layer of N figures, all selected.
struct TSelection
{
    TVectorViewFixture Fixture;

    TSelection(int count, TFigureKind kind)
    {
        Fixture.SetUpView();
        TTestVectorLayer* layer = Fixture.Layer;
        layer->Figures.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const double x = i % 1000;
            const double y = double(i / 1000);
            TFigure* figure = kind == fkPoints
                ? static_cast<TFigure*>(layer->AddPoint({x, y}))
                : static_cast<TFigure*>(layer->AddLine({{x, y}, {x + 0.3, y}, {x + 0.3, y + 0.3}, {x, y + 0.6}}));
            Fixture.View->SelectedFigures.Add(figure, false);
        }
        // The figures' own set-up edits are not what is measured.
        Fixture.Journal().Clear();
        // One round first: the journal's item heap grows once and keeps its pages.
        Fixture.View->MoveSelectionBy({1.5, -2}, false);
        Fixture.Journal().Undo();
        Fixture.Journal().Clear();
    }
    ~TSelection() { Fixture.TearDownView(); }
};

void BM_MoveSelectionAndUndo(benchmark::State& state)
{
    const int count = int(state.range(0));
    const auto kind = TFigureKind(state.range(1));
    TSelection selection(count, kind);
    TVectorContainer& view = *selection.Fixture.View;
    TUndoJournal& journal = selection.Fixture.Journal();
    for (auto _ : state) {
        view.MoveSelectionBy({1.5, -2}, false);
        if (!journal.Undo()) {
            state.SkipWithError("nothing to undo");
            return;
        }
        journal.Clear();
    }
    state.counters["figures"] = count;
    state.counters["per_figure"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MoveSelectionAndUndo)
    ->ArgsProduct({{1000, 10000, 100000}, {fkPoints, fkLines}})
    ->ArgNames({"n", "lines"})
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
