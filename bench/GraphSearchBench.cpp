// The host's graph search on the maps that scripts/bench-calc.sh generates
// (bench/gen_network.py): from the generator's click point over the visible
// heat-network layers, with the entries the plug-in's build gives. The map is
// read once, outside the timing; each iteration finds the whole network and
// lets the graph go.
//
//   GraphSearchBench [--benchmark_...]      maps from BENCH_CALC_MAPS, else
//                                           the folder bench-calc beside bin/
//
// BM_MapExtent: the map's extent, as the command opens the map with it and
// (Former) as it was taken point by point before.
//
// Counters: the graph's items, the search's page faults (minor faults of the
// process in the iteration: fresh pages its lists took), the time per item,
// and the longest time between two of its progress reports (still_ms), which
// a progress window would stand still for.
// Blocks from 128 KiB are mapped apart, as geldarro sets it; run it with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 for the pages geldarro calculate takes.

#include "host/api/HostCalls.h"
#include "host/core/GraphService.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapDocument.h"
#include "host/core/tests/ExtentReference.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "BenchCalcMaps.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

// "click X,Y" beside the map, as the generator printed it.
std::optional<QPointF> clickOf(const QString& mapFileName)
{
    QString noteName = mapFileName;
    noteName.replace(QRegularExpression(QStringLiteral("\\.geojson$")), QStringLiteral(".gen"));
    QFile note(noteName);
    if (!note.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QString& line : QString::fromUtf8(note.readAll()).split(u'\n')) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 2 && words.at(0) == QLatin1String("click")) {
            const QStringList xy = words.at(1).split(u',');
            if (xy.size() == 2) {
                return QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
            }
        }
    }
    return std::nullopt;
}

long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The plug-in's entries on each visible heat-network layer: pipes and pumps
// as edges, nodes, consumers and sources as nodes, valves that cut when
// closed, and the captions.
ComPtr<GraphService> serviceFor(Map* map)
{
    const ComPtr<IGraphService> service = hostCall(map->view(), &IMapContainer::get_GraphService);
    auto kinds = [](std::initializer_list<std::int32_t> list) {
        QList<OleVariant> items;
        for (const std::int32_t kind : list) {
            items.append(OleVariant(kind));
        }
        return OleVariant(items);
    };
    auto entry = [&](IMapLayer* layer, std::int32_t role, const OleVariant& given, QStringList numbers) {
        const ComPtr<IGraphEntry> made = hostCall(service, &IGraphService::AddEntry, layer, role);
        hostCall(made, &IGraphEntry::AddAttribute, QStringLiteral("Name"), OleVariant(QString()));
        for (const QString& name : numbers) {
            hostCall(made, &IGraphEntry::AddAttribute, name, OleVariant(0.0));
        }
        hostCall(made, &IGraphEntry::put_Kinds, given);
        hostCall(made, &IGraphEntry::ClearCondition);
    };
    for (MapLayer* layer : map->layers()) {
        if (layer->isGroup() || !layer->isVisible() || layer->kind() != 5 || !layer->theme()
            || layer->theme()->name() != QStringLiteral("Тепловые сети")) {
            continue;
        }
        IMapLayer* own = static_cast<IGraphicLayer*>(layer);
        entry(own, 1, kinds({36}), {"D", "D2", "K", "L", "R", "H1", "H2"});
        entry(own, 1, kinds({98}), {"Pnom", "H"});
        entry(own, 0, kinds({153}), {"Z"});
        entry(own, 0, kinds({127, 151}), {"Q", "Qhw", "H", "DH"});
        entry(own, 0, kinds({152}), {"P1", "P2", "H"});
        QList<OleVariant> valves;
        for (std::int32_t kind = 55; kind <= 78; ++kind) {
            if (kind != 63 && kind != 70) {
                valves.append(OleVariant(kind));
            }
        }
        valves << OleVariant(139) << OleVariant(140) << OleVariant(149);
        entry(own, 2, OleVariant(valves), {});
        const ComPtr<IGraphEntry> labels = hostCall(service, &IGraphService::AddLabelEntry, own);
        hostCall(labels, &IGraphEntry::put_Kinds, kinds({20, 21, 22}));
    }
    hostCall(service, &IGraphService::put_UseEntries, true);
    return ComPtr<GraphService>(static_cast<GraphService*>(service.get()));
}

// The longest time between two reports of a search, from its start to its end.
class StillTimes final : public TComObject<IProgressSink>
{
public:
    using Clock = std::chrono::steady_clock;
    void start() { m_last = Clock::now(); }
    HRESULT Progress(std::int32_t, std::int32_t) override
    {
        lap();
        return S_OK;
    }
    void lap()
    {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
    double longest = 0;

private:
    Clock::time_point m_last;
};

void BM_GraphSearch(benchmark::State& state, const QString& fileName, QPointF click)
{
    const MapDocument document = readMapFile(fileName);
    const ComPtr<GraphService> service = serviceFor(document.map.get());
    const ComPtr<StillTimes> still = makeComObject<StillTimes>();
    service->put_ProgressSink(still.get());
    double items = 0;
    double faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        still->start();
        ComPtr<Graph> graph = service->search(click, 1, GraphService::Search::NodeThenEdge);
        still->lap();
        faults += static_cast<double>(minorFaults() - before);
        if (!graph) {
            state.SkipWithError("no network at the click point");
            break;
        }
        items = graph->itemCount();
        benchmark::DoNotOptimize(graph);
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["items"] = items;
    state.counters["minor_faults"] = faults / iterations;
    state.counters["still_ms"] = still->longest;
    state.counters["us_per_item"]
        = benchmark::Counter(items * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The map's extent as the command opens the map with it (Map::extent), and
// as it was taken before, decoding and comparing every point ("Former").
void BM_MapExtent(benchmark::State& state, const QString& fileName, bool former)
{
    const MapDocument document = readMapFile(fileName);
    const Map& map = *document.map;
    for (auto _ : state) {
        benchmark::DoNotOptimize(former ? extentPointByPoint(map) : map.extent());
    }
    state.counters["rows"] = static_cast<double>(map.store().size());
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(map.store().size()) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication application(argc, argv);
    const QList<BenchCalcMap> found = benchCalcMaps();
    for (const auto& [shape, size, file] : std::as_const(found)) {
        const std::optional<QPointF> click = clickOf(file);
        if (!click) {
            continue;
        }
        benchmark::RegisterBenchmark(QStringLiteral("BM_GraphSearch/%1/%2").arg(shape).arg(size).toUtf8().constData(),
            [file, click = *click](benchmark::State& state) { BM_GraphSearch(state, file, click); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size >= 500000 ? 3 : 10)
            ->UseRealTime();
        for (const bool former : {true, false}) {
            benchmark::RegisterBenchmark(QStringLiteral("BM_MapExtent%1/%2/%3")
                                             .arg(former ? QStringLiteral("/Former") : QString(), shape)
                                             .arg(size)
                                             .toUtf8()
                                             .constData(),
                [file, former](benchmark::State& state) { BM_MapExtent(state, file, former); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10);
        }
    }
    if (found.isEmpty()) {
        std::fprintf(stderr, "GraphSearchBench: no generated maps in %s (scripts/bench-calc.sh writes them)\n",
            qPrintable(QDir::toNativeSeparators(benchCalcMapsFolder())));
    }
    return runBenchmarks(argc, argv);
}
