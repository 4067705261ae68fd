// Ordering the caption list of a calculation: about two million captions at a
// million nodes. sortCaptions (counting, a byte at a time) against the
// comparison sort it replaced, on lists of three shapes: owners in two
// interleaved runs (as pipes' and nodes' captions are written), owners at
// random, a list already in order, and one as a calculation leaves it.
//
//   CaptionOrderBench [--benchmark_...]

#include "host/map/CaptionOrder.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

std::vector<WrittenCaption> captionList(std::int64_t shape, std::int64_t count)
{
    std::mt19937 random(39);
    std::vector<WrittenCaption> list;
    list.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) {
        std::int32_t owner = 0;
        std::int32_t index = 0;
        switch (shape) {
        case 0:
            owner = std::int32_t(i < count / 2 ? count / 2 + i : i - count / 2);
            index = std::int32_t(i % 2);
            break;
        case 1:
            owner = std::int32_t(random() % std::uint32_t(count));
            index = std::int32_t(random() % 2);
            break;
        case 2:
            owner = std::int32_t(i / 2);
            index = std::int32_t(i % 2);
            break;
        default: {
            // As a calculation leaves them: the captions read with the map
            // first, in order (two thirds), then blocks of 150 alternating
            // between the pipes' new captions and the nodes' second ones.
            const std::int64_t prefix = count * 2 / 3;
            if (i < prefix) {
                owner = std::int32_t(2 * i);
            } else {
                const std::int64_t j = i - prefix;
                const std::int64_t block = j / 150;
                const std::int64_t at = j % 150 + block / 2 * 150;
                owner = std::int32_t(block % 2 == 0 ? 2 * at + 1 : 2 * prefix + at);
                index = std::int32_t(block % 2);
            }
        }
        }
        list.push_back({captionOrderKey(owner, index), FeatureStore::Row(i)});
    }
    return list;
}

template<class Sort> void timeSorts(benchmark::State& state, Sort sort)
{
    const std::vector<WrittenCaption> given = captionList(state.range(0), state.range(1));
    std::vector<WrittenCaption> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = given;
        state.ResumeTiming();
        sort(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_SortCaptions(benchmark::State& state)
{
    timeSorts(state, [](std::vector<WrittenCaption>& list) { sortCaptions(list); });
}

void BM_CompareSort(benchmark::State& state)
{
    timeSorts(state, [](std::vector<WrittenCaption>& list) {
        std::sort(list.begin(), list.end(), [](const WrittenCaption& a, const WrittenCaption& b) {
            return a.key != b.key ? a.key < b.key : a.row < b.row;
        });
    });
}

// Shapes 0 (two runs), 1 (random), 2 (in order), 3 (as a calculation leaves them) of 10^5 and 2*10^6 captions.
void shapes(benchmark::internal::Benchmark* benchmark)
{
    for (std::int64_t shape : {0, 1, 2, 3}) {
        for (std::int64_t count : {100000, 2000000}) {
            benchmark->Args({shape, count});
        }
    }
    benchmark->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SortCaptions)->Apply(shapes);
BENCHMARK(BM_CompareSort)->Apply(shapes);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
