// Pipe networks of a thousand to a million nodes: ordering them breadth-first
// from their source and walking every node's upstream neighbour by position,
// as the tree calculation does, grow linearly with the network (the fitted
// complexity reads N). Building one is measured too; at a million nodes it is
// bound by the fresh memory its parts take (the kernel clearing pages), not by
// its steps, which are constant per node and rib. Naming the parts, and
// renaming one part without end, grow linearly as well.

#include "platform/registry/Registry.h"
#include "plugin/PipeNets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

// A square grid of about nodeCount nodes whose nodes are added in shuffled
// order, so that ordering has real work to do; ribs join right and lower neighbours.
struct Grid
{
    ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    TPipeNetNode* source = nullptr;

    explicit Grid(int nodeCount)
    {
        const int side = std::max(2, int(std::lround(std::sqrt(double(nodeCount)))));
        std::vector<int> cells(std::size_t(side) * std::size_t(side));
        std::iota(cells.begin(), cells.end(), 0);
        std::shuffle(cells.begin(), cells.end(), std::mt19937(7));
        std::vector<TPipeNetNode*> at(cells.size());
        for (int cell : cells) {
            at[std::size_t(cell)] = net->NewNode();
        }
        for (int row = 0; row < side; ++row) {
            for (int column = 0; column < side; ++column) {
                TPipeNetNode* node = at[std::size_t(row * side + column)];
                if (column + 1 < side) {
                    net->NewRib(node, at[std::size_t(row * side + column + 1)], false);
                }
                if (row + 1 < side) {
                    net->NewRib(node, at[std::size_t((row + 1) * side + column)], false);
                }
            }
        }
        source = at.front();
    }
    ~Grid() { net->Clear(); }
};

void setUp()
{
    Registry::useMemoryStore();
}

void BM_BuildNetwork(benchmark::State& state)
{
    setUp();
    for (auto _ : state) {
        Grid grid(int(state.range(0)));
        benchmark::DoNotOptimize(grid.net->RibCount());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildNetwork)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMillisecond);

void BM_OrderFromSource(benchmark::State& state)
{
    setUp();
    Grid grid(int(state.range(0)));
    for (auto _ : state) {
        grid.net->OrderFromSource(grid.source);
        benchmark::DoNotOptimize(grid.net->Node(0));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderFromSource)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// For every node, its neighbour nearest the source: the one listed first.
void BM_UpstreamByPosition(benchmark::State& state)
{
    setUp();
    Grid grid(int(state.range(0)));
    grid.net->OrderFromSource(grid.source);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& node : grid.net->Nodes()) {
            int upstream = grid.net->IndexOfNode(node.get());
            for (int i = 0; i < node->RibCount(); ++i) {
                upstream = std::min(upstream, grid.net->IndexOfNode(node->NearNode(i)));
            }
            sum += upstream;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UpstreamByPosition)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Names every node and rib as the build does, each iteration anew: the old
// names become garbage that the network compacts as it goes. The counter
// gives the store's bytes a part, garbage included.
void BM_NameParts(benchmark::State& state)
{
    setUp();
    Grid grid(int(state.range(0)));
    std::size_t parts = 0;
    for (auto _ : state) {
        int number = 0;
        for (const auto& node : grid.net->Nodes()) {
            node->SetName(QStringLiteral("Узел %1").arg(++number));
        }
        for (const auto& rib : grid.net->Ribs()) {
            rib->SetName(QStringLiteral("Уч. %1").arg(++number));
        }
        parts = grid.net->Nodes().size() + grid.net->Ribs().size();
    }
    state.counters["storeBytesPerPart"] = double(grid.net->TextBytes()) / double(parts);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NameParts)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

// One part of a network of 10^5 nodes renamed over and over, as a script in a
// loop does: the garbage is compacted away once it outweighs the live names
// and the visit of the parts, so the time grows with the renames alone.
void BM_RenameOnePart(benchmark::State& state)
{
    setUp();
    Grid grid(100'000);
    for (const auto& node : grid.net->Nodes()) {
        node->SetName(QStringLiteral("Узел %1").arg(node->Index()));
    }
    TPipeNetNode* renamed = grid.net->Node(0);
    const QString names[] = {QStringLiteral("Котельная «Северная»"), QStringLiteral("Котельная «Южная»")};
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            renamed->SetName(names[i % 2]);
        }
    }
    state.counters["storeBytes"] = double(grid.net->TextBytes());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenameOnePart)
    ->RangeMultiplier(10)
    ->Range(10'000, 10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
