// What keeping stale labels in map files costs, on a chain of pipes each
// with its two labels beside it (ids interleaved, the longest list of runs a
// map can need): settling the labels' state after a read (a pass over the
// rows), reading the list of every label stale (ids looked up, texts
// hashed), and making that list for a save. Beside them, for scale, the
// reading of the whole text.
//
//   MapFileStaleLabelsBench [--benchmark_...]
//
// Counters: labels a second.

#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "host/map/StaleCaptions.h"

#include <QCoreApplication>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

namespace {

// count pipes eastward, each followed by its supply and return labels.
QByteArray labelledChain(int count)
{
    QByteArray text
        = R"({"type": "FeatureCollection", "layers": [{"id": 1, "name": "Сеть", "kind": 5}], "features": [)";
    for (int i = 0; i < count; ++i) {
        const QByteArray pipe = QByteArray::number(3 * i + 1);
        const QByteArray x = QByteArray::number(10 * i);
        const QByteArray next = QByteArray::number(10 * i + 10);
        text += QByteArray(i ? ",\n" : "\n") + R"({"type": "Feature", "id": )" + pipe
            + R"(, "properties": {"layer": 1, "kind": 36, "L": 10, "D": 100}, "geometry": {"type": "LineString", "coordinates": [[)"
            + x + ", 0], [" + next + R"(, 0]]}},
{"type": "Feature", "id": )"
            + QByteArray::number(3 * i + 2) + R"(, "properties": {"layer": 1, "kind": 21, "owner": )" + pipe
            + R"(, "index": 0, "text": "Gп=12.5 т/ч\rdHп=0.0312 м\r"}, "geometry": {"type": "Point", "coordinates": [)"
            + x + R"(, 5]}},
{"type": "Feature", "id": )"
            + QByteArray::number(3 * i + 3) + R"(, "properties": {"layer": 1, "kind": 22, "owner": )" + pipe
            + R"(, "index": 1, "text": "Gо=12.5 т/ч\rdHo=0.0312 м\rdH=0.0624 м"}, "geometry": {"type": "Point", "coordinates": [)"
            + x + ", -5]}}";
    }
    return text + "\n]}\n";
}

// The chain read, and every label stale: an input changed after it was read.
struct StaleChain
{
    explicit StaleChain(int count)
        : text(labelledChain(count))
        , document(parseMapDocument(text, QStringLiteral("chain")))
    {
        document.map->store().setAttribute(document.map->rowOf(1), QStringLiteral("L"), OleVariant(11.0));
        layers.append(document.map->layer(1));
    }
    QByteArray text;
    MapDocument document;
    QList<const LayerModel*> layers;
};

void setCounters(benchmark::State& state)
{
    state.SetComplexityN(state.range(0));
    state.counters["labels"]
        = benchmark::Counter(double(2 * state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ParseWholeText(benchmark::State& state)
{
    const QByteArray text = labelledChain(int(state.range(0)));
    for (auto _ : state) {
        MapDocument document = parseMapDocument(text, QStringLiteral("chain"));
        benchmark::DoNotOptimize(document.map.get());
        state.PauseTiming();
        document = {};
        state.ResumeTiming();
    }
    setCounters(state);
}

void BM_SettleCurrentLabels(benchmark::State& state)
{
    StaleChain chain(int(state.range(0)));
    for (auto _ : state) {
        chain.document.map->store().settleReadCaptions({});
    }
    setCounters(state);
}

void BM_ReadEveryLabelStale(benchmark::State& state)
{
    StaleChain chain(int(state.range(0)));
    const QString value = staleCaptionsValue(chain.document.map->store(), chain.layers);
    if (value.isEmpty()) {
        state.SkipWithError("no label is stale");
        return;
    }
    for (auto _ : state) {
        MapValueList values {{StaleCaptionsValueName, OleVariant(value)}};
        settleReadCaptions(*chain.document.map, values);
    }
    if (!chain.document.map->store().isCaptionStale(chain.document.map->rowOf(2))) {
        state.SkipWithError("the list was let go");
    }
    state.counters["value bytes"] = double(value.size());
    setCounters(state);
}

void BM_WriteEveryLabelStale(benchmark::State& state)
{
    StaleChain chain(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(staleCaptionsValue(chain.document.map->store(), chain.layers));
    }
    setCounters(state);
}

constexpr int Least = 1 << 12;
constexpr int Most = 1 << 18;
BENCHMARK(BM_ParseWholeText)->RangeMultiplier(8)->Range(Least, Most)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SettleCurrentLabels)->RangeMultiplier(8)->Range(Least, Most)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadEveryLabelStale)->RangeMultiplier(8)->Range(Least, Most)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_WriteEveryLabelStale)->RangeMultiplier(8)->Range(Least, Most)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char** argv)
{
    setUpAsGeldarro(argv);
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
