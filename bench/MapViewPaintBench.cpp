// The map window's view (the library's map view over the map's composition
// layers, host/app/GeoJsonLayers.h), 800x600, labels placed, on grid
// networks of growing size: a node at every crossing, pipes between
// neighbours, captions on both, the way a calculation leaves a map. Each
// measures the time to a Complete content image. Close up the view shows a
// fixed patch of about a hundred nodes, so the time should not grow with the
// map: only what is in view may cost (BM_DrawCloseUp, BM_PanCloseUp,
// complexity O(1) or O(log N)). BM_DrawWhole shows the whole map, where
// every caption competes for room; BM_WheelStepWhole a wheel step there,
// with nothing or the whole network selected. BM_FirstCloseUp draws a close-up of a
// map just opened (its layer without an index yet) and BM_CloseUpAfterEdit
// one right after a node in view moved: the longest renderer step of each
// is how long input waits.
//
//   MapViewPaintBench [--benchmark_...]
//
// With TORREVANE_BENCH_PICTURES naming a folder, the last picture of each
// drawing is kept there.

#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include <QApplication>
#include <QImage>

#include "bench/BenchWidgets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

// Metres between neighbouring nodes.
constexpr double spacing = 50;

struct GridMap
{
    ComPtr<Application> application;
    ComPtr<ProjectMap> item;
    ComPtr<MapWindow> window;
    std::unique_ptr<MapView> view;
};

std::unique_ptr<GridMap> makeGrid(int side)
{
    auto grid = std::make_unique<GridMap>();
    grid->application = makeComObject<Application>();
    const ComPtr<Project> project = grid->application->newProject(QStringLiteral("Проба"));
    grid->item = project->addMap(QStringLiteral("Сетка"));
    Map* map = grid->item->map();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    FeatureStore& store = map->store();
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const QPointF at(column * spacing, row * spacing);
            const FeatureStore::Row node = layer->addRow(map->nextFeatureId(), 153, &at, 1);
            store.setCaptionText(map->ensureLabelRow(node, 0), u"dH=12.34 м\rZ=150.2 м");
            if (column + 1 < side) {
                const QPointF line[] = {at, at + QPointF(spacing, 0)};
                const FeatureStore::Row pipe = layer->addRow(map->nextFeatureId(), 36, line, 2);
                store.setCaptionText(map->ensureLabelRow(pipe, 0), u"Gп=123.4 т/ч\rdHп=0.1234 м\r");
            }
        }
    }
    grid->window = project->openMap(grid->item.get());
    grid->view = std::make_unique<MapView>(grid->window.get());
    grid->view->resize(800, 600);
    return grid;
}

// The view's content drawn to Complete from nothing, or, panning, after a
// shift of a tenth of the view (only the uncovered strip is drawn anew).
void draw(benchmark::State& state, bool whole, bool pan = false)
{
    const int side = static_cast<int>(state.range(0));
    const std::unique_ptr<GridMap> grid = makeGrid(side);
    MapView& view = *grid->view;
    view.show();
    if (whole) {
        view.fit();
    } else {
        // Ten by ten nodes in the middle of the map.
        const double middle = spacing * (side / 2);
        view.showArea(QRectF(middle, middle, 10 * spacing, 7.5 * spacing));
    }
    view.DrawContentNow();
    // The layer's index, built in the background once a map, is there.
    grid->item->map()->layer(1)->rowsIn(QRectF(0, 0, 1, 1));
    int step = 0;
    for (auto _ : state) {
        if (pan) {
            // Right and back, so the view stays over the same part of the map.
            const double shift = (step++ % 2 == 0 ? 80 : -80) * view.scale();
            view.setCenter(view.center() + QPointF(shift, 0));
        } else {
            view.InvalidateContent(true, false);
        }
        view.DrawContentNow();
        benchmark::DoNotOptimize(view.ContentImage().bits());
    }
    if (!view.ContentComplete()) {
        state.SkipWithError("content not complete");
    } else if (view.placedLabels().empty()) {
        state.SkipWithError("no label placed");
    }
    state.counters["labels"] = static_cast<double>(view.placedLabels().size());
    // The picture to look at, when a folder is named.
    if (const QString folder = qEnvironmentVariable("TORREVANE_BENCH_PICTURES"); !folder.isEmpty()) {
        const QString kind = whole ? QStringLiteral("whole") : pan ? QStringLiteral("pan") : QStringLiteral("close");
        view.ContentImage().save(QStringLiteral("%1/%2-%3.png").arg(folder, kind).arg(side));
    }
    state.SetComplexityN(static_cast<benchmark::IterationCount>(side) * side);
    grid->view.reset();
    grid->application->closeAllProjects();
}

// The idle-time renderer's steps of 10 ms until the whole map, or the
// middle of it (a quarter of its area: the index is searched), is Complete:
// the longest step is how long input waits while the view draws.
void stepLatency(benchmark::State& state, bool whole)
{
    const int side = static_cast<int>(state.range(0));
    const std::unique_ptr<GridMap> grid = makeGrid(side);
    MapView& view = *grid->view;
    view.show();
    if (whole) {
        view.fit();
    } else {
        view.showArea(QRectF(spacing * side / 4, spacing * side / 4, spacing * side / 2, spacing * side / 2));
    }
    view.DrawContentNow();
    grid->item->map()->layer(1)->rowsIn(QRectF(0, 0, 1, 1));
    double longest = 0;
    int steps = 0;
    for (auto _ : state) {
        view.InvalidateContent(true, false);
        bool finished = false;
        while (!finished) {
            const auto start = std::chrono::steady_clock::now();
            view.RenderStep(ContainerTickCount() + 10, finished);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
            ++steps;
        }
    }
    state.counters["longest_step_ms"] = longest;
    state.counters["steps"] = steps / static_cast<double>(state.iterations());
    grid->view.reset();
    grid->application->closeAllProjects();
}

// The renderer's steps of 10 ms until a close-up is Complete, timed: the
// longest step (how long input waits) and the time to the picture.
struct Steps
{
    double longest = 0;
    double total = 0;
};
Steps renderSteps(MapView& view)
{
    Steps steps;
    bool finished = false;
    while (!finished) {
        const auto start = std::chrono::steady_clock::now();
        view.RenderStep(ContainerTickCount() + 10, finished);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        steps.longest = std::max(steps.longest, took.count());
        steps.total += took.count();
    }
    return steps;
}

void showMiddle(MapView& view, int side)
{
    const double middle = spacing * (side / 2);
    view.showArea(QRectF(middle, middle, 10 * spacing, 7.5 * spacing));
}

// The first close-up right after a map is opened, before its layer has an
// index: then the event loop idles until the index is built in the
// background; the longest turn of the event loop meanwhile is kept too
// (the first takes whatever the view had posted).
void BM_FirstCloseUp(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    Steps steps;
    double longestIdle = 0;
    double idle = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<GridMap> grid = makeGrid(side);
        MapView& view = *grid->view;
        view.show();
        showMiddle(view, side);
        view.InvalidateContent(true, false);
        state.ResumeTiming();
        steps = renderSteps(view);
        state.PauseTiming();
        MapLayer* layer = grid->item->map()->layer(1);
        const auto start = std::chrono::steady_clock::now();
        while (!layer->spatialIndex().isReady()) {
            const auto call = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - call;
            longestIdle = std::max(longestIdle, took.count());
        }
        idle = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        grid->view.reset();
        grid->application->closeAllProjects();
        state.ResumeTiming();
    }
    state.counters["longest_step_ms"] = steps.longest;
    state.counters["picture_ms"] = steps.total;
    state.counters["index_ms"] = idle;
    state.counters["longest_idle_call_ms"] = longestIdle;
}

// A close-up drawn again right after a node in view moved: the edit and
// the redraw, the longest step of it.
void BM_CloseUpAfterEdit(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const std::unique_ptr<GridMap> grid = makeGrid(side);
    MapView& view = *grid->view;
    view.show();
    showMiddle(view, side);
    Map* map = grid->item->map();
    MapLayer* layer = map->layer(1);
    // The index built, as it is a while after opening.
    layer->rowsIn(QRectF(0, 0, 1, 1));
    view.DrawContentNow();
    const double middle = spacing * (side / 2);
    const std::vector<FeatureStore::Row> near = layer->rowsIn(QRectF(middle + 2 * spacing, middle + 2 * spacing, 1, 1));
    FeatureStore::Row node = FeatureStore::NoRow;
    for (const FeatureStore::Row row : near) {
        if (map->store().kind(row) == 153) {
            node = row;
        }
    }
    if (node == FeatureStore::NoRow) {
        state.SkipWithError("no node in view");
        return;
    }
    const ComPtr<Feature> feature(map->featureAtRow(node));
    double longest = 0;
    int step = 0;
    for (auto _ : state) {
        const QPointF at(middle + 2 * spacing + (step++ % 2 == 0 ? 7 : 0), middle + 2 * spacing);
        feature->setGeometry(FeatureShape::Point, {at});
        view.InvalidateContent(true, false);
        longest = std::max(longest, renderSteps(view).longest);
    }
    state.counters["longest_step_ms"] = longest;
    grid->view.reset();
    grid->application->closeAllProjects();
}

// A wheel step at the whole extent, in and out again in turn, each timed to
// the Complete picture (the view settled); with range(1) set, the whole
// network selected, as a calculation leaves it.
void BM_WheelStepWhole(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const std::unique_ptr<GridMap> grid = makeGrid(side);
    Map* map = grid->item->map();
    if (state.range(1) != 0) {
        FeatureStore& store = map->store();
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            store.setSelectedWithin(row, !store.isCaption(row));
        }
        store.selectionChanged();
    }
    MapView& view = *grid->view;
    view.show();
    view.fit();
    view.DrawContentNow();
    map->layer(1)->rowsIn(QRectF(0, 0, 1, 1));
    const QPointF middle(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    int step = 0;
    for (auto _ : state) {
        view.zoom(step++ % 2 == 0 ? 1.25 : 1 / 1.25, middle);
        view.DrawContentNow();
        benchmark::DoNotOptimize(view.ContentImage().bits());
    }
    if (!view.ContentComplete()) {
        state.SkipWithError("content not complete");
    }
    state.counters["labels"] = static_cast<double>(view.placedLabels().size());
    if (const QString folder = qEnvironmentVariable("TORREVANE_BENCH_PICTURES"); !folder.isEmpty()) {
        view.ContentImage().save(QStringLiteral("%1/wheel-%2-%3.png").arg(folder).arg(side).arg(state.range(1)));
    }
    grid->view.reset();
    grid->application->closeAllProjects();
}

void BM_StepLatencyWhole(benchmark::State& state)
{
    stepLatency(state, true);
}

void BM_StepLatencyMiddle(benchmark::State& state)
{
    stepLatency(state, false);
}

void BM_DrawCloseUp(benchmark::State& state)
{
    draw(state, false);
}

void BM_DrawWhole(benchmark::State& state)
{
    draw(state, true);
}

void BM_PanCloseUp(benchmark::State& state)
{
    draw(state, false, true);
}

} // namespace

// 10^4, 10^5 and 10^6 nodes (a side of 100, 316 and 1000).
BENCHMARK(BM_DrawCloseUp)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PanCloseUp)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_StepLatencyWhole)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StepLatencyMiddle)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DrawWhole)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_WheelStepWhole)
    ->ArgsProduct({{100, 316, 1000}, {0, 1}})
    ->ArgNames({"side", "selected"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK(BM_FirstCloseUp)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CloseUpAfterEdit)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
