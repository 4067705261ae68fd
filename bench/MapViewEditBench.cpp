// Editing the host's map through its view: moving a selection of 10^3 to
// 10^5 features of the map layer (the edit that ends a drag of the
// selection) and undoing it. The map is a comb: chambers on a trunk, a
// house below each, joined by pipes. Selected are either every feature, so
// that every pipe moves whole, or the points only, so that each pipe's ends
// follow the points they lie on. The cost per feature must stay flat.
//
// BM_EditThenDrawCloseUp moves one chamber of maps up to 10^6 features and
// draws the close-up round it again: an edit must not cost the whole map.

#include "bench/BenchWidgets.h"
#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

enum TSelected { sdEverything = 0, sdPoints = 1, sdOneChamber = 2 };

struct TEditedMap
{
    ComPtr<Application> application;
    ComPtr<Project> project;
    ComPtr<ProjectMap> item;
    ComPtr<MapWindow> window;
    std::unique_ptr<MapView> view;
    int selected = 0;
    QPointF chamberAt;

    // count features: count / 4 chambers with their house and two pipes.
    TEditedMap(int count, TSelected what)
    {
        application = makeComObject<Application>();
        project = application->newProject(QStringLiteral("Проба"));
        item = project->addMap(QStringLiteral("Карта"));
        Map* map = item->map();
        MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        std::int32_t id = 0;
        // The one chamber selected alone: half way up, away from the trunk's ends.
        const int picked = count / 8 + std::min(250, count / 16);
        FeatureStore::Row pickedRow = FeatureStore::NoRow;
        for (int i = 1; i <= count / 4; ++i) {
            const double x = 50.0 * (i % 500);
            const double y = 100.0 * (i / 500);
            const QPointF chamber(x, y);
            const QPointF house(x, y - 30);
            const FeatureStore::Row chamberRow = layer->addRow(++id, 153, &chamber, 1);
            if (i == picked) {
                pickedRow = chamberRow;
                chamberAt = chamber;
            }
            const QPointF trunk[2] {QPointF(x - 50, y), chamber};
            layer->addRow(++id, 36, trunk, 2);
            layer->addRow(++id, 127, &house, 1);
            const QPointF branch[2] {chamber, house};
            layer->addRow(++id, 36, branch, 2);
        }
        map->setActiveLayer(layer);
        window = project->openMap(item.get());
        view = std::make_unique<MapView>(window.get());
        view->resize(400, 300);
        view->setEditedLayer(layer);
        auto* geo = dynamic_cast<TGeoJsonLayer*>(view->GetVectorLayer());
        const FeatureStore& store = map->store();
        for (const FeatureStore::Row row : layer->rows()) {
            if (what == sdOneChamber ? row == pickedRow
                                     : what == sdEverything || store.shape(row) == FeatureShape::Point) {
                view->SelectedFigures.Add(geo->figureOf(row), false);
                ++selected;
            }
        }
        // One round first: the journal's item heap grows once and keeps its pages.
        view->MoveSelectionBy({1.5, -2}, false);
        journal().Undo();
        journal().Clear();
    }
    ~TEditedMap()
    {
        view.reset();
        application->closeAllProjects();
    }
    TUndoJournal& journal() { return view->mapComposition()->journal(); }
};

void BM_MoveMapSelectionAndUndo(benchmark::State& state)
{
    TEditedMap edited(int(state.range(0)), TSelected(state.range(1)));
    for (auto _ : state) {
        edited.view->MoveSelectionBy({1.5, -2}, false);
        if (!edited.journal().Undo()) {
            state.SkipWithError("nothing to undo");
            return;
        }
        edited.journal().Clear();
    }
    state.counters["selected"] = edited.selected;
    state.counters["per_feature"] = benchmark::Counter(
        double(edited.selected), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EditThenDrawCloseUp(benchmark::State& state)
{
    TEditedMap edited(int(state.range(0)), sdOneChamber);
    MapView& view = *edited.view;
    view.show();
    view.showArea(QRectF(edited.chamberAt - QPointF(200, 150), QSizeF(400, 300)));
    // The index built, as it is a while after opening.
    edited.item->map()->layer(1)->rowsIn(QRectF(0, 0, 1, 1));
    view.DrawContentNow();
    int step = 0;
    for (auto _ : state) {
        view.MoveSelectionBy({step++ % 2 == 0 ? 1.5 : -1.5, 0}, false);
        view.DrawContentNow();
        edited.journal().Clear();
    }
    if (!view.ContentComplete()) {
        state.SkipWithError("content not complete");
    }
}

BENCHMARK(BM_EditThenDrawCloseUp)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MoveMapSelectionAndUndo)
    ->ArgsProduct({{1000, 10000, 100000}, {sdEverything, sdPoints}})
    ->ArgNames({"n", "points"})
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
