// The tree calculation from the click to the written captions, on the maps
// that scripts/bench-calc.sh generates (bench/gen_network.py): the map is
// loaded and opened once, outside the timing; each iteration clicks the heat
// source in the calculation mode (network search, build, calculation,
// captions) and writes the map's text, captions included, as saving does.
// The time per node should stay flat as the networks grow.
//
//   PNCalcClickBench [--benchmark_...]      maps from BENCH_CALC_MAPS, else
//                                           the folder bench-calc beside bin/
//
// Counters: nodes of the network, the click alone and the map's text alone in
// milliseconds and the time per node in microseconds. Peak memory is the whole command's, which
// scripts/bench-calc.sh records.

#include "host/api/HostDialogs.h"
#include "host/core/Actions.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapDocument.h"
#include "host/core/MapModes.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/registry/Registry.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "BenchCalcMaps.h"
#include "bench/BenchWidgets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace {

void BM_ClickToCaptions(benchmark::State& state, const BenchCalcNote& bench)
{
    QTemporaryDir logDir;
    Registry::useMemoryStore();
    CreateExecutionLog();
    ChooseLogFile(logDir.path());
    // Message boxes are answered with their default button and the results
    // window is skipped, as in a run without a user; what they say is kept.
    QStringList boxes;
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes.append(box.text);
        return box.defaultAnswer();
    });
    {
        MapDocument document = readMapFile(bench.fileName);
        // What the map model holds once read, before any click adds captions.
        const double modelBytes = static_cast<double>(document.map->store().memoryUse());
        const ComPtr<Application> application = makeComObject<Application>();
        auto adapter = std::make_unique<TFlowGisAdapter>();
        adapter->Init(OleVariant(std::int32_t(0)), OleVariant(static_cast<IDispatch*>(application.get())));
        const ComPtr<Project> project = application->newProject(document.caption);
        const ComPtr<ProjectMap> item = project->addMap(document.caption, document.map);
        for (const auto& [name, value] : document.values) {
            item->namedValues()->setValue(name, value);
        }
        item->namedValues()->setValue(QStringLiteral("TorrevaneSetupMapModes"), OleVariant(true));
        Map* map = item->map();
        map->view()->setScale(MapContainer::fitScale(map->extent(), QSizeF(1024, 768)));
        const ComPtr<MapWindow> window = project->openMap(item.get());
        CustomMapMode* mode = map->modes()->find(QStringLiteral("Tvane_Calculate"));
        if (!mode || FAILED(window->chooseMode(mode).status)) {
            state.SkipWithError("the plug-in set up no calculation mode on the map");
        } else {
            // The first click creates the captions the map lacks; the timed ones find them all.
            ModeClickResult result = window->clickMode(bench.click);
            double clickSeconds = 0;
            double totalSeconds = 0;
            double textSeconds = 0;
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                result = window->clickMode(bench.click);
                const auto clicked = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(mapDocumentText(item->caption(), *map, item->namedValues()));
                const auto written = std::chrono::steady_clock::now();
                clickSeconds += std::chrono::duration<double>(clicked - start).count();
                textSeconds += std::chrono::duration<double>(written - clicked).count();
                totalSeconds += std::chrono::duration<double>(written - start).count();
            }
            // A calculation that succeeds shows no message box.
            if (FAILED(result.status) || !boxes.isEmpty()) {
                state.SkipWithError(
                    ("the calculation failed: " + boxes.join(QStringLiteral("; ")).left(300)).toUtf8().constData());
            }
            const double iterations = static_cast<double>(state.iterations());
            state.counters["nodes"] = bench.nodes;
            state.counters["click_ms"] = 1000 * clickSeconds / iterations;
            state.counters["text_ms"] = 1000 * textSeconds / iterations;
            state.counters["us_per_node"] = 1e6 * totalSeconds / iterations / bench.nodes;
            state.counters["model_bytes_per_node"] = modelBytes / bench.nodes;
        }
        adapter->Done();
        adapter.reset();
        application->closeAllProjects();
    }
    FreeExecutionLog();
}

} // namespace

int main(int argc, char** argv)
{
    useOffscreenPlatformUnlessNamed();
    QApplication application(argc, argv);
    const QList<BenchCalcMap> found = benchCalcMaps();
    for (const auto& [shape, size, file] : std::as_const(found)) {
        const std::optional<BenchCalcNote> bench = readGeneratorNote(file);
        if (!bench) {
            continue;
        }
        benchmark::RegisterBenchmark(
            QStringLiteral("BM_ClickToCaptions/%1/%2").arg(shape).arg(size).toUtf8().constData(),
            [bench = *bench](benchmark::State& state) { BM_ClickToCaptions(state, bench); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size >= 500000 ? 1
                    : size > 50000      ? 3
                                        : 10)
            ->UseRealTime();
    }
    if (found.isEmpty()) {
        std::fprintf(stderr, "PNCalcClickBench: no generated maps in %s (scripts/bench-calc.sh writes them)\n",
            qPrintable(QDir::toNativeSeparators(benchCalcMapsFolder())));
    }
    return runBenchmarks(argc, argv);
}
