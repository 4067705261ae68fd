// Depots on compound files against plain files holding the same bytes.
//
//     WriteRead/Depot    1,000 streams of 64 KiB written into a new depot file (temporary file, fsync, rename),
//                        then the file opened and every stream read
//     WriteRead/Files    the same bytes as 1,000 files of a folder, each written and fsynced, then read back
//     List/<n>           a depot of n streams of 16 bytes, in directories of 1,000, opened from memory and the
//                        whole tree listed (every item's name and kind); items_per_second. Complexity over n:
//                        opening and listing must stay linear. (The directories hold 1,000 each because libgsf's
//                        writer, which makes the depot, takes time that grows with the square of a directory's
//                        size: 10^5 streams in one directory take minutes to write.)
//
// The goal: a depot write and read within a small factor of the plain files (the depot writes its file once, the
// plain files each need their own sync), and listing 10^5 streams well under a second.
//
// Run with --benchmark_repetitions=5 on a busy machine and compare the "_min" lines.

#include "sx/base/Depots.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kStreams = 1000;
constexpr qsizetype kStreamSize = 64 * 1024;

QByteArray payload(int seed)
{
    QByteArray bytes(kStreamSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 13 + seed) & 0xFF);
    }
    return bytes;
}

void WriteReadDepot(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.map"));
    const QByteArray bytes = payload(1);
    for (auto _ : state) {
        {
            TStorageDepot depot;
            depot.CreateNew(file, false);
            for (int i = 0; i < kStreams; ++i) {
                depot.GetRoot()->CreateStream(QStringLiteral("S%1").arg(i))->write(bytes);
            }
            depot.Close();
        }
        TStorageDepot depot;
        depot.Open(file, true, false);
        qint64 read = 0;
        for (int i = 0; i < kStreams; ++i) {
            std::unique_ptr<QIODevice> stream;
            depot.GetRoot()->OpenStream(QStringLiteral("S%1").arg(i), stream, false, true);
            read += stream->readAll().size();
        }
        if (read != kStreams * kStreamSize) {
            state.SkipWithError("streams read back short");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kStreams * kStreamSize * 2);
}

void WriteReadFiles(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray bytes = payload(1);
    for (auto _ : state) {
        for (int i = 0; i < kStreams; ++i) {
            QFile file(dir.filePath(QStringLiteral("S%1").arg(i)));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(bytes);
            file.flush();
            ::fsync(file.handle());
        }
        qint64 read = 0;
        for (int i = 0; i < kStreams; ++i) {
            QFile file(dir.filePath(QStringLiteral("S%1").arg(i)));
            file.open(QIODevice::ReadOnly);
            read += file.readAll().size();
        }
        if (read != kStreams * kStreamSize) {
            state.SkipWithError("files read back short");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kStreams * kStreamSize * 2);
}

constexpr int kPerDirectory = 1000;

int countStreams(TDepotDir& dir)
{
    int streams = 0;
    const int items = dir.GetItemCount();
    for (int i = 0; i < items; ++i) {
        QString name;
        int kind = 0;
        dir.GetItem(i, name, kind);
        if (kind == dikDir) {
            std::unique_ptr<TDepotDir> sub;
            dir.OpenDir(name, sub, false, true);
            streams += countStreams(*sub);
        }
        streams += kind == dikStream;
    }
    return streams;
}

void List(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QByteArray file;
    {
        auto depot = CreateMemoryDepot();
        std::unique_ptr<TDepotDir> dir;
        for (int i = 0; i < count; ++i) {
            if (i % kPerDirectory == 0) {
                dir = depot->GetRoot()->CreateDir(QStringLiteral("D%1").arg(i / kPerDirectory));
            }
            dir->CreateStream(QStringLiteral("S%1").arg(i))->write("0123456789abcdef");
        }
        file = depot->SaveToBytes();
    }
    for (auto _ : state) {
        TStorageDepot depot;
        depot.OpenMemory(file, true);
        const int streams = countStreams(*depot.GetRoot());
        if (streams != count) {
            state.SkipWithError("items missing from the listing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}

} // namespace

BENCHMARK(WriteReadDepot)->Name("WriteRead/Depot")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteReadFiles)->Name("WriteRead/Files")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(List)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
