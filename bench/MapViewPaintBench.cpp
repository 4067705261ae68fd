// The map view's paint, labels placed, on grid networks of growing size: a
// node at every crossing, pipes between neighbours, captions on both, the
// way a calculation leaves a map. The view shows a fixed patch of about a
// hundred nodes, so the time of a paint should not grow with the map: only
// what is in view may cost (BM_PaintCloseUp, complexity O(1) or O(log N)).
// BM_PaintWhole shows the whole map, where every caption competes for room.
//
//   MapViewPaintBench [--benchmark_...]

#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include <QApplication>
#include <QImage>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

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

void paint(benchmark::State& state, bool whole)
{
    const int side = static_cast<int>(state.range(0));
    const std::unique_ptr<GridMap> grid = makeGrid(side);
    if (whole) {
        grid->view->fit();
    } else {
        // Ten by ten nodes in the middle of the map.
        const double middle = spacing * (side / 2);
        grid->view->showArea(QRectF(middle, middle, 10 * spacing, 7.5 * spacing));
    }
    QImage image(grid->view->size(), QImage::Format_ARGB32_Premultiplied);
    // The layer's index is built at the first paint, once a map.
    grid->view->render(&image);
    for (auto _ : state) {
        grid->view->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    if (grid->view->placedLabels().empty()) {
        state.SkipWithError("no label placed");
    }
    state.counters["labels"] = static_cast<double>(grid->view->placedLabels().size());
    state.SetComplexityN(static_cast<benchmark::IterationCount>(side) * side);
    grid->view.reset();
    grid->application->closeAllProjects();
}

void BM_PaintCloseUp(benchmark::State& state)
{
    paint(state, false);
}

void BM_PaintWhole(benchmark::State& state)
{
    paint(state, true);
}

} // namespace

// 10^4 to 4*10^5 nodes (a side of 100 to 640).
BENCHMARK(BM_PaintCloseUp)->Arg(100)->Arg(200)->Arg(400)->Arg(640)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PaintWhole)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Complexity();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}
