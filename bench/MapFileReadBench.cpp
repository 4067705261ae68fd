// Reading map files, on the maps that scripts/bench-calc.sh generates
// (bench/gen_network.py): readMapFile streams the file from the disk (its
// pages in the cache after the first run), parseMapDocument reads the same
// text from memory, which leaves the file's reading out.
//
//   MapFileReadBench [--benchmark_...]      maps from BENCH_CALC_MAPS, else
//                                           the folder bench-calc beside bin/
//
// Counters: features read and the bytes of text read a second. The map's
// model is freed outside the timing. It runs on glibc's huge pages as
// geldarro calculate does, unless GLIBC_TUNABLES says glibc.malloc.hugetlb.
//
// BM_ParseShortText/<features> needs no generated maps: texts of a layer of
// points from a few hundred bytes to a few megabytes, around the length below
// which the reader parses on the calling thread (a short text costs less than
// starting a thread would).

#include "host/core/Map.h"
#include "host/core/MapFile.h"
#include "platform/core/HugePages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "BenchCalcMaps.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include <malloc.h>

namespace {

// Times one read a run; the document read is dropped outside the timing.
template<class Read> void timeReads(benchmark::State& state, qint64 bytes, Read read)
{
    double features = 0;
    for (auto _ : state) {
        MapDocument document;
        try {
            document = read();
        } catch (const EMapFileError& e) {
            state.SkipWithError(e.message().toUtf8().constData());
            return;
        }
        state.PauseTiming();
        features = static_cast<double>(document.map->store().size());
        document = MapDocument();
        state.ResumeTiming();
    }
    state.counters["features"] = features;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_ReadMapFile(benchmark::State& state, const QString& fileName)
{
    timeReads(state, QFile(fileName).size(), [&] { return readMapFile(fileName); });
}

void BM_ParseMapText(benchmark::State& state, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the map cannot be opened");
        return;
    }
    const QByteArray text = file.readAll();
    timeReads(state, text.size(), [&] { return parseMapDocument(text, fileName); });
}

// A map of one layer with count points, about 110 bytes each.
QByteArray pointsText(int count)
{
    QByteArray text
        = R"({"type": "FeatureCollection", "layers": [{"id": 1, "name": "Узлы", "kind": 5}], "features": [)";
    for (int i = 0; i < count; ++i) {
        text += (i ? ",\n" : "\n")
            + QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 153, "Z": 105.5}, )"
                             R"("geometry": {"type": "Point", "coordinates": [%1, 0]}})")
                  .arg(i + 1)
                  .toUtf8();
    }
    return text + "\n]}\n";
}

void BM_ParseShortText(benchmark::State& state)
{
    const QByteArray text = pointsText(int(state.range(0)));
    timeReads(state, text.size(), [&] { return parseMapDocument(text, QStringLiteral("points")); });
}
BENCHMARK(BM_ParseShortText)->RangeMultiplier(4)->Range(1, 1 << 14)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The reading of geldarro calculate is measured: on glibc's huge pages
    // for its large blocks, as host/app/main.cpp has it.
    RestartWithHugePages(argv);
    // Large blocks mapped apart as geldarro has them (host/app/main.cpp):
    // left to itself glibc raises the bound once the first model is freed,
    // and the columns of the next read then grow by copying in the heap
    // instead of by remapping, which the command never does.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication application(argc, argv);
    const QList<BenchCalcMap> found = benchCalcMaps();
    for (const auto& [shape, size, file] : std::as_const(found)) {
        const int iterations = size >= 500000 ? 1 : size > 50000 ? 5 : 20;
        benchmark::RegisterBenchmark(QStringLiteral("BM_ReadMapFile/%1/%2").arg(shape).arg(size).toUtf8().constData(),
            [fileName = file](benchmark::State& state) { BM_ReadMapFile(state, fileName); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->UseRealTime();
        benchmark::RegisterBenchmark(QStringLiteral("BM_ParseMapText/%1/%2").arg(shape).arg(size).toUtf8().constData(),
            [fileName = file](benchmark::State& state) { BM_ParseMapText(state, fileName); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->UseRealTime();
    }
    if (found.isEmpty()) {
        std::fprintf(stderr, "MapFileReadBench: no generated maps in %s (scripts/bench-calc.sh writes them)\n",
            qPrintable(QDir::toNativeSeparators(benchCalcMapsFolder())));
    }
    return runBenchmarks(argc, argv);
}
