// Writing map files, on the maps that scripts/bench-calc.sh generates
// (bench/gen_network.py): each map is read once, then its text is written
// again and again. BM_WriteMapFile saves it as `geldarro calculate --out`
// does (a temporary file in TMPDIR, else /tmp, synced and renamed; removed
// afterwards), BM_WriteMapText hands the same text to a stream that keeps nothing, which
// leaves the disk out and measures the writer alone (a stream that only
// counts the bytes).
//
//   MapFileWriteBench [--benchmark_...]     maps from BENCH_CALC_MAPS, else
//                                           the folder bench-calc beside bin/
//
// Counters: features written and the bytes of text written a second.

#include "host/core/Map.h"
#include "host/core/MapDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "BenchCalcMaps.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include <malloc.h>
#include <sys/stat.h>

namespace {

// The map read once for all the benchmarks of one file.
struct ReadMap
{
    QString fileName;
    std::shared_ptr<MapDocument> document;

    const MapDocument* get()
    {
        if (!document) {
            document = std::make_shared<MapDocument>(readMapFile(fileName));
        }
        return document.get();
    }
};

QString outputFolder()
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    return folder.isEmpty() ? QStringLiteral("/tmp") : folder;
}

// The map to write, or null with the benchmark skipped when it cannot be read.
const MapDocument* readOrSkip(benchmark::State& state, ReadMap& read)
{
    try {
        return read.get();
    } catch (const EMapFileError& e) {
        state.SkipWithError(e.message().toUtf8().constData());
        return nullptr;
    }
}

void BM_WriteMapFile(benchmark::State& state, ReadMap& read)
{
    const MapDocument* document = readOrSkip(state, read);
    if (!document) {
        return;
    }
    const QString target = QDir(outputFolder()).filePath(QStringLiteral("MapFileWriteBench.geojson"));
    qint64 bytes = 0;
    for (auto _ : state) {
        try {
            writeMapFile(target, document->caption, *document->map, nullptr);
        } catch (const EMapFileError& e) {
            state.SkipWithError(e.message().toUtf8().constData());
            break;
        }
        state.PauseTiming();
        bytes = QFile(target).size();
        QFile::remove(target);
        state.ResumeTiming();
    }
    state.counters["features"] = static_cast<double>(document->map->store().size());
    state.SetBytesProcessed(bytes * state.iterations());
    // The last benchmark of its map: the next map is read without this one beside it.
    read.document.reset();
}

void BM_WriteMapText(benchmark::State& state, ReadMap& read)
{
    const MapDocument* document = readOrSkip(state, read);
    if (!document) {
        return;
    }
    // A stream that counts what it is given and keeps nothing.
    std::int64_t bytes = 0;
    cookie_io_functions_t counting {};
    counting.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
        *static_cast<std::int64_t*>(cookie) += static_cast<std::int64_t>(size);
        return static_cast<ssize_t>(size);
    };
    std::FILE* null = fopencookie(&bytes, "w", counting);
    if (!null) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state) {
        writeMapDocument(null, document->caption, *document->map, nullptr);
    }
    std::fclose(null);
    state.counters["features"] = static_cast<double>(document->map->store().size());
    state.SetBytesProcessed(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    // Large blocks mapped apart as geldarro has them (host/app/GeldarroApp.cpp).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication application(argc, argv);
    const QList<BenchCalcMap> found = benchCalcMaps();
    // Registered benchmarks keep a reference: the list never moves.
    static std::vector<std::unique_ptr<ReadMap>> maps;
    for (const auto& [shape, size, file] : std::as_const(found)) {
        const int iterations = size >= 500000 ? 2 : size > 50000 ? 5 : 20;
        ReadMap& read = *maps.emplace_back(std::make_unique<ReadMap>(ReadMap {file, nullptr}));
        benchmark::RegisterBenchmark(QStringLiteral("BM_WriteMapText/%1/%2").arg(shape).arg(size).toUtf8().constData(),
            [&read](benchmark::State& state) { BM_WriteMapText(state, read); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->UseRealTime();
        benchmark::RegisterBenchmark(QStringLiteral("BM_WriteMapFile/%1/%2").arg(shape).arg(size).toUtf8().constData(),
            [&read](benchmark::State& state) { BM_WriteMapFile(state, read); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->UseRealTime();
    }
    if (found.isEmpty()) {
        std::fprintf(stderr, "MapFileWriteBench: no generated maps in %s (scripts/bench-calc.sh writes them)\n",
            qPrintable(QDir::toNativeSeparators(benchCalcMapsFolder())));
    }
    return runBenchmarks(argc, argv);
}
