// The R-tree against Boost.Geometry's rtree (linear<15,7>, the same split and node sizes) and libspatialindex's
// R-tree (linear, in memory, capacity 15): inserting n boxes and window queries of about a hundred hits each,
// for n from 10^4 to 10^6. The goal: queries at least as fast as Boost's and ten times as fast as
// libspatialindex's.

#include "sx/geometry/RTrees.h"

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <spatialindex/SpatialIndex.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using BoostPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;
using BoostValue = std::pair<BoostBox, std::size_t>;
using BoostTree = bgi::rtree<BoostValue, bgi::linear<15, 7>>;

// Each timed pass of a query benchmark runs this many windows, so checkHits divides the hit total
// by it and the item counts multiply by it.
constexpr int WindowCount = 256;
// Boxes up to this size scattered over a square whose side grows with n, so that a window of fixed size meets
// about a hundred boxes at every n.
constexpr double BoxSize = 1;
// The square has side sqrt(n), so there is about one box per unit of area. With box sides
// averaging 0.5, an inner window touches about 10.5 * 10.5 = 110 boxes. Windows that reach past
// the upper or right edge find fewer.
constexpr double WindowSize = 10;

// The input shared by the benchmarks of one n, so that all three trees get the same boxes in the
// same order and the same windows.
struct Data
{
    // BoxTree keeps pointers to these elements, so the vector must not grow or move while such a
    // tree is in use.
    std::vector<TDoubleRect> boxes;
    std::vector<TDoubleRect> windows;
    // Total over all the windows, not per window; a box met by two windows counts twice.
    std::int64_t expectedHits = 0;
};

BoostBox boostBox(const TDoubleRect& r)
{
    return BoostBox(BoostPoint(r.Left, r.Bottom), BoostPoint(r.Right, r.Top));
}

// Builds the data on the first call for an n and returns the cached entry afterwards. The returned
// reference stays valid when other sizes are added, because std::map does not move its elements.
// Call it before the timed loop: the scan for n = 1000000 alone makes 256 million tests.
const Data& data(int n)
{
    static std::map<int, Data> cache;
    Data& d = cache[n];
    if (d.boxes.empty()) {
        // Seeding with n gives the same sequence whichever benchmark asks for this size first.
        std::mt19937 random(n);
        const double side = std::sqrt(double(n));
        std::uniform_real_distribution<double> coordinate(0, side);
        std::uniform_real_distribution<double> extent(0, BoxSize);
        d.boxes.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            const double x = coordinate(random);
            const double y = coordinate(random);
            d.boxes.push_back(DoubleRect(x, y, x + extent(random), y + extent(random)));
        }
        for (int i = 0; i < WindowCount; ++i) {
            const double x = coordinate(random);
            const double y = coordinate(random);
            d.windows.push_back(DoubleRect(x, y, x + WindowSize, y + WindowSize));
        }
        // The reference count of hits, from a scan.
        for (const TDoubleRect& w : d.windows) {
            for (const TDoubleRect& b : d.boxes) {
                // Uses the relation that BM_RectTreeQuery passes to ForEach, so boxes that merely
                // share an edge with the window are judged alike in both counts.
                d.expectedHits += RectRelation(b, w, TRectTree::TouchRelation) ? 1 : 0;
            }
        }
    }
    return d;
}

// The items are plain pointers to TDoubleRect, and the tree gets an item's bounds through this
// override.
class BoxTree : public TRectTree
{
public:
    void GetItemRect(void* Item, TDoubleRect& Rect) const override { Rect = *static_cast<const TDoubleRect*>(Item); }
};

// The data must outlive the tree, and must hold at least one box because front() is read. The
// closing search puts the insertion work inside this function: BM_RectTreeInsert therefore times
// it, and the first query does not pay for it.
std::unique_ptr<BoxTree> buildTree(const Data& d)
{
    auto tree = std::make_unique<BoxTree>();
    for (const TDoubleRect& b : d.boxes) {
        // The cast only satisfies Add's parameter type; GetItemRect reads the box and never writes
        // to it.
        tree->Add(const_cast<TDoubleRect*>(&b));
    }
    // The first search inserts the queue.
    tree->Exists(d.boxes.front(), TRectTree::TouchRelation);
    return tree;
}

// Inserts one value at a time on purpose: constructing the rtree from a range would use Boost's
// bulk packing, which is not comparable with the other trees' single insertions.
BoostTree buildBoost(const Data& d)
{
    BoostTree tree;
    for (std::size_t i = 0; i < d.boxes.size(); ++i) {
        tree.insert({boostBox(d.boxes[i]), i});
    }
    return tree;
}

// The tree works on the storage manager, so the storage is declared first: members are destroyed
// in reverse order and the tree goes before it.
struct SpatialIndexTree
{
    std::unique_ptr<SpatialIndex::IStorageManager> storage;
    std::unique_ptr<SpatialIndex::ISpatialIndex> tree;
};

SpatialIndexTree buildSpatialIndex(const Data& d)
{
    SpatialIndexTree result;
    result.storage.reset(SpatialIndex::StorageManager::createNewMemoryStorageManager());
    SpatialIndex::id_type indexId = 0;
    // A fill factor of 0.47 with capacity 15 gives 0.47 * 15 = 7.05, matching the minimum of 7 in
    // BoostTree. The 2 is the dimension, and indexId is an output.
    result.tree.reset(
        SpatialIndex::RTree::createNewRTree(*result.storage, 0.47, 15, 15, 2, SpatialIndex::RTree::RV_LINEAR, indexId));
    for (std::size_t i = 0; i < d.boxes.size(); ++i) {
        const TDoubleRect& b = d.boxes[i];
        const double low[2] = {b.Left, b.Bottom};
        const double high[2] = {b.Right, b.Top};
        result.tree->insertData(0, nullptr, SpatialIndex::Region(low, high, 2), SpatialIndex::id_type(i));
    }
    return result;
}

// Counts results without reading them. The count keeps adding up across queries, so one visitor
// can serve all the windows of a pass.
class CountingVisitor : public SpatialIndex::IVisitor
{
public:
    std::int64_t count = 0;
    void visitNode(const SpatialIndex::INode&) override { }
    void visitData(const SpatialIndex::IData&) override { ++count; }
    void visitData(std::vector<const SpatialIndex::IData*>& v) override { count += std::int64_t(v.size()); }
};

// Expects the hits of a single pass over the windows. A mismatch marks the run as failed, so a
// tree that misses boxes cannot show a good time.
void checkHits(benchmark::State& state, std::int64_t hits, const Data& d)
{
    if (hits != d.expectedHits) {
        state.SkipWithError("the queries found another number of boxes than the scan");
    }
    state.counters["hits/window"] = double(d.expectedHits) / WindowCount;
}

// ---------------------------------------------------------------------------

void BM_RectTreeInsert(benchmark::State& state)
{
    const Data& d = data(int(state.range(0)));
    for (auto _ : state) {
        // The temporary tree dies within the statement, so its destruction is timed too, as it is
        // in the other two insert benchmarks.
        benchmark::DoNotOptimize(buildTree(d));
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BoostInsert(benchmark::State& state)
{
    const Data& d = data(int(state.range(0)));
    for (auto _ : state) {
        BoostTree tree = buildBoost(d);
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SpatialIndexInsert(benchmark::State& state)
{
    const Data& d = data(int(state.range(0)));
    for (auto _ : state) {
        SpatialIndexTree tree = buildSpatialIndex(d);
        benchmark::DoNotOptimize(tree.tree.get());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RectTreeQuery(benchmark::State& state)
{
    const Data& d = data(int(state.range(0)));
    const auto tree = buildTree(d);
    std::int64_t hits = 0;
    for (auto _ : state) {
        // Restarting in each pass leaves one pass's total after the loop, however many iterations
        // ran.
        hits = 0;
        for (const TDoubleRect& w : d.windows) {
            tree->ForEach(
                w, [](void*, void* count) { ++*static_cast<std::int64_t*>(count); }, &hits, TRectTree::TouchRelation);
        }
        benchmark::DoNotOptimize(hits);
    }
    checkHits(state, hits, d);
    state.SetComplexityN(state.range(0));
    // Items here are windows, while the insert benchmarks count boxes.
    state.SetItemsProcessed(state.iterations() * WindowCount);
}

void BM_BoostQuery(benchmark::State& state)
{
    const Data& d = data(int(state.range(0)));
    const BoostTree tree = buildBoost(d);
    std::int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const TDoubleRect& w : d.windows) {
            // Walks the results with a query iterator, so hits are counted without being collected
            // in a container.
            for (auto it = tree.qbegin(bgi::intersects(boostBox(w))); it != tree.qend(); ++it) {
                ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    checkHits(state, hits, d);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * WindowCount);
}

void BM_SpatialIndexQuery(benchmark::State& state)
{
    const Data& d = data(int(state.range(0)));
    const SpatialIndexTree tree = buildSpatialIndex(d);
    std::int64_t hits = 0;
    for (auto _ : state) {
        // A fresh visitor in each pass starts from zero, as checkHits needs.
        CountingVisitor visitor;
        for (const TDoubleRect& w : d.windows) {
            const double low[2] = {w.Left, w.Bottom};
            const double high[2] = {w.Right, w.Top};
            tree.tree->intersectsWithQuery(SpatialIndex::Region(low, high, 2), visitor);
        }
        hits = visitor.count;
        benchmark::DoNotOptimize(hits);
    }
    checkHits(state, hits, d);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * WindowCount);
}

} // namespace

// Runs n = 10000, 100000 and 1000000; Complexity() without an argument picks the best fitting
// curve.
BENCHMARK(BM_RectTreeInsert)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_BoostInsert)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SpatialIndexInsert)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
// The reported time covers all 256 windows: 2560 microseconds would mean 10 per window.
BENCHMARK(BM_RectTreeQuery)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_BoostQuery)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_SpatialIndexQuery)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

BENCHMARK_MAIN();
