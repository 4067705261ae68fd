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
// BM_SimdjsonDom and BM_SimdjsonOnDemand are the reference: simdjson, the
// fastest JSON parser Debian has, on the same text whole in memory (its
// padded copy made outside the timing), walking every member of every
// feature as the least a reader must do, and building nothing. "first" is a
// parser made for the read, as a command that opens one map has it; "warm"
// is a parser that read the same text once before, its buffers in memory.
// Run on one core (taskset -c 0) to compare per core: the reader scans and
// builds on threads of its own.
//
// BM_ParseShortText/<features> needs no generated maps: texts of a layer of
// points from a few hundred bytes to a few megabytes, around the length below
// which the reader parses on the calling thread (a short text costs less than
// starting a thread would).

#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "platform/core/HugePages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "BenchCalcMaps.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#ifdef TORREVANE_BENCH_SIMDJSON
#include <simdjson.h>
#endif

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

#ifdef TORREVANE_BENCH_SIMDJSON

// What a walk of the features saw, so that none of it is left out.
struct WalkSums
{
    std::size_t features = 0;
    std::size_t textBytes = 0;
    double numbers = 0;
};

// The members of a feature collection's features, with the DOM's views.
simdjson::error_code walkDom(simdjson::dom::element root, WalkSums& sums)
{
    using namespace simdjson;
    dom::array features;
    if (auto error = root["features"].get(features)) {
        return error;
    }
    const auto scalar = [&sums](dom::element value) {
        if (value.is_number()) {
            sums.numbers += double(value.get_double());
        } else if (value.is_string()) {
            sums.textBytes += std::string_view(value.get_string()).size();
        }
    };
    for (dom::element feature : features) {
        ++sums.features;
        for (auto [key, value] : dom::object(feature)) {
            if (key == "properties") {
                for (auto [name, property] : dom::object(value)) {
                    sums.textBytes += name.size();
                    scalar(property);
                }
            } else if (key == "geometry" && value.is_object()) {
                for (auto [name, member] : dom::object(value)) {
                    if (name != "coordinates") {
                        scalar(member);
                        continue;
                    }
                    for (dom::element coordinate : dom::array(member)) {
                        if (coordinate.is_array()) {
                            for (dom::element x : dom::array(coordinate)) {
                                scalar(x);
                            }
                        } else {
                            scalar(coordinate);
                        }
                    }
                }
            } else {
                scalar(value);
            }
        }
    }
    return SUCCESS;
}

// A member's name, then its value, as On-Demand reads them; the error of
// either. In line, as simdjson's own calls are: a call here keeps the
// parser's place in memory and takes a third of its speed.
template<class Member>
[[gnu::always_inline]] inline simdjson::error_code nameAndValue(
    Member& member, std::string_view& name, simdjson::ondemand::value& value)
{
    if (auto error = member.unescaped_key().get(name)) {
        return error;
    }
    return member.value().get(value);
}

// The same walk through the On-Demand front end, which parses as it goes.
simdjson::error_code walkOnDemand(simdjson::ondemand::document& document, WalkSums& sums)
{
    using namespace simdjson;
    const auto scalar = [&sums](ondemand::value value) -> error_code {
        ondemand::json_type type;
        if (auto error = value.type().get(type)) {
            return error;
        }
        if (type == ondemand::json_type::number) {
            double number = 0;
            if (auto error = value.get_double().get(number)) {
                return error;
            }
            sums.numbers += number;
        } else if (type == ondemand::json_type::string) {
            std::string_view text;
            if (auto error = value.get_string().get(text)) {
                return error;
            }
            sums.textBytes += text.size();
        }
        return SUCCESS;
    };
    ondemand::object root;
    if (auto error = document.get_object().get(root)) {
        return error;
    }
    for (auto field : root) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) {
            return error;
        }
        if (key != "features") {
            continue;
        }
        ondemand::array features;
        if (auto error = field.value().get_array().get(features)) {
            return error;
        }
        for (auto feature : features) {
            ++sums.features;
            ondemand::object members;
            if (auto error = feature.get_object().get(members)) {
                return error;
            }
            for (auto member : members) {
                std::string_view name;
                ondemand::value value;
                if (auto error = nameAndValue(member, name, value)) {
                    return error;
                }
                if (name == "properties") {
                    for (auto property : value.get_object()) {
                        std::string_view propertyName;
                        ondemand::value propertyValue;
                        if (auto error = nameAndValue(property, propertyName, propertyValue)) {
                            return error;
                        }
                        sums.textBytes += propertyName.size();
                        if (auto error = scalar(propertyValue)) {
                            return error;
                        }
                    }
                } else if (name == "geometry") {
                    if (value.is_null()) {
                        continue;
                    }
                    for (auto geometryMember : value.get_object()) {
                        std::string_view geometryName;
                        ondemand::value geometryValue;
                        if (auto error = nameAndValue(geometryMember, geometryName, geometryValue)) {
                            return error;
                        }
                        if (geometryName != "coordinates") {
                            if (auto error = scalar(geometryValue)) {
                                return error;
                            }
                            continue;
                        }
                        for (auto coordinate : geometryValue.get_array()) {
                            ondemand::value item;
                            if (auto error = coordinate.get(item)) {
                                return error;
                            }
                            if (item.type() == ondemand::json_type::array) {
                                for (auto x : item.get_array()) {
                                    ondemand::value number;
                                    if (auto error = x.get(number)) {
                                        return error;
                                    }
                                    if (auto error = scalar(number)) {
                                        return error;
                                    }
                                }
                            } else if (auto error = scalar(item)) {
                                return error;
                            }
                        }
                    }
                } else if (auto error = scalar(value)) {
                    return error;
                }
            }
        }
    }
    return SUCCESS;
}

// The map's text in simdjson's padded copy, or a skip said.
bool loadPadded(benchmark::State& state, const QString& fileName, simdjson::padded_string& text)
{
    if (simdjson::padded_string::load(fileName.toStdString()).get(text)) {
        state.SkipWithError("the map cannot be read");
        return false;
    }
    return true;
}

void reportWalk(benchmark::State& state, const WalkSums& sums, std::size_t bytes)
{
    benchmark::DoNotOptimize(sums.numbers);
    benchmark::DoNotOptimize(sums.textBytes);
    state.counters["features"] = double(sums.features);
    // The same in both walks when both saw everything.
    state.counters["text_bytes"] = double(sums.textBytes);
    state.counters["numbers_sum"] = sums.numbers;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_SimdjsonDom(benchmark::State& state, const QString& fileName, bool warm)
{
    simdjson::padded_string text;
    if (!loadPadded(state, fileName, text)) {
        return;
    }
    auto parser = std::make_unique<simdjson::dom::parser>();
    WalkSums sums;
    if (warm) {
        simdjson::dom::element root;
        if (parser->parse(text).get(root) != simdjson::SUCCESS || walkDom(root, sums) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson did not read the map");
            return;
        }
    }
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            parser = std::make_unique<simdjson::dom::parser>();
            state.ResumeTiming();
        }
        sums = WalkSums();
        simdjson::dom::element root;
        if (parser->parse(text).get(root) != simdjson::SUCCESS || walkDom(root, sums) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson did not read the map");
            return;
        }
    }
    reportWalk(state, sums, text.size());
}

void BM_SimdjsonOnDemand(benchmark::State& state, const QString& fileName, bool warm)
{
    simdjson::padded_string text;
    if (!loadPadded(state, fileName, text)) {
        return;
    }
    auto parser = std::make_unique<simdjson::ondemand::parser>(text.size());
    WalkSums sums;
    const auto read = [&] {
        sums = WalkSums();
        simdjson::ondemand::document document;
        return parser->iterate(text).get(document) != simdjson::SUCCESS || walkOnDemand(document, sums) != simdjson::SUCCESS;
    };
    if (warm && read()) {
        state.SkipWithError("simdjson did not read the map");
        return;
    }
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            parser = std::make_unique<simdjson::ondemand::parser>(text.size());
            state.ResumeTiming();
        }
        if (read()) {
            state.SkipWithError("simdjson did not read the map");
            return;
        }
    }
    reportWalk(state, sums, text.size());
}

#endif

} // namespace

int main(int argc, char** argv)
{
    // The reading of geldarro calculate is measured: on glibc's huge pages
    // for its large blocks, as host/app/main.cpp has it.
    RestartWithHugePages(argv);
    // Large blocks mapped apart as geldarro has them (host/app/GeldarroApp.cpp):
    // left to itself glibc raises the bound once the first model is freed,
    // and the columns of the next read then grow by copying in the heap
    // instead of by remapping, which the command never does.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication application(argc, argv);
    const QList<BenchCalcMap> found = benchCalcMaps();
    for (const auto& [shape, size, file] : std::as_const(found)) {
        const int iterations = size >= 500000 ? 1 : size > 50000 ? 5 : 20;
        const auto add = [iterations](const QString& name, auto run) {
            benchmark::RegisterBenchmark(name.toUtf8().constData(), run)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseRealTime();
        };
        const QString map = QStringLiteral("%1/%2").arg(shape).arg(size);
        add(QStringLiteral("BM_ReadMapFile/") + map,
            [fileName = file](benchmark::State& state) { BM_ReadMapFile(state, fileName); });
        add(QStringLiteral("BM_ParseMapText/") + map,
            [fileName = file](benchmark::State& state) { BM_ParseMapText(state, fileName); });
#ifdef TORREVANE_BENCH_SIMDJSON
        for (const bool warm : {false, true}) {
            const QString pass = warm ? QStringLiteral("/warm") : QStringLiteral("/first");
            add(QStringLiteral("BM_SimdjsonDom/") + map + pass,
                [fileName = file, warm](benchmark::State& state) { BM_SimdjsonDom(state, fileName, warm); });
            add(QStringLiteral("BM_SimdjsonOnDemand/") + map + pass,
                [fileName = file, warm](benchmark::State& state) { BM_SimdjsonOnDemand(state, fileName, warm); });
        }
#endif
    }
    if (found.isEmpty()) {
        std::fprintf(stderr, "MapFileReadBench: no generated maps in %s (scripts/bench-calc.sh writes them)\n",
            qPrintable(QDir::toNativeSeparators(benchCalcMapsFolder())));
    }
    return runBenchmarks(argc, argv);
}
