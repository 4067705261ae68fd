// Ordered packs against std::map, std::multimap and the order-statistics tree of the GNU policy-based data
// structures: insertion, search, deletion and access by position for a million integer and string keys, the
// bytes an item costs, and the memory a pack holds after ten million insert/delete pairs on ten thousand items.

#include "sx/base/Packs.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <QString>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// Each key list has this many distinct keys, so a container filled from one holds exactly this
// many items. BM_Position relies on it when it draws positions in 0..ItemCount-1, and BM_Bytes
// when it divides by it.
constexpr int ItemCount = 1'000'000;
constexpr int PositionLookups = 1'000'000;
// Reaching a random position from the first of a million items takes about 500,000 steps, so
// twenty lookups already cost some ten million steps per iteration.
constexpr int LinearPositionLookups = 20;
constexpr int ChurnItems = 10'000;
// The keys given out during the churn run from ChurnItems up to 10,009,999, well inside qint32.
constexpr int ChurnPairs = 10'000'000;

// --- Memory accounting for the standard containers -------------------------------------------------------------

struct AllocationCounter
{
    // The bytes the containers asked for and have not yet given back: n * sizeof(T), added in
    // allocate and subtracted in deallocate.
    qint64 requested = 0;
    // What the general heap really spends: the usable size of every chunk plus its header.
    qint64 held = 0;
};

// One balance shared by the allocators of every element type. A reading means something only as a
// difference between two moments, which is how BM_Bytes and BM_ChurnMemory use it. The counters
// have no locking, so containers with this allocator must stay on one thread.
AllocationCounter g_allocations;

// A stateless allocator over malloc and free that keeps the balance in g_allocations. It sees only
// what a container allocates for its own nodes: the characters of a QString key are allocated by
// Qt and are not counted.
template<class T> struct CountingAllocator
{
    // The policy-based containers still ask for the allocator members of C++03.
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using const_pointer = const T*;
    using reference = T&;
    using const_reference = const T&;
    // A tree allocates nodes, not bare values, and gets the allocator for its node type through
    // this member. That is also why PbdsContainer can name CountingAllocator<char>.
    template<class U> struct rebind
    {
        using other = CountingAllocator<U>;
    };

    CountingAllocator() = default;
    // Containers convert between the allocators of their value and node types. There is nothing to
    // copy, as the state is global.
    template<class U> CountingAllocator(const CountingAllocator<U>&) { }

    T* allocate(std::size_t n)
    {
        void* p = std::malloc(n * sizeof(T));
        if (!p) {
            throw std::bad_alloc();
        }
        g_allocations.requested += qint64(n * sizeof(T));
        // On 64-bit glibc a request of 48 bytes gets a chunk with 56 usable bytes; with the 8 of
        // the header, held grows by 64 while requested grows by 48.
        g_allocations.held += qint64(malloc_usable_size(p) + sizeof(std::size_t));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n)
    {
        g_allocations.requested -= qint64(n * sizeof(T));
        // The usable size must be read before the free, while the chunk still belongs to the
        // caller. It is the same sum that allocate added, so the balance returns to where it was.
        g_allocations.held -= qint64(malloc_usable_size(p) + sizeof(std::size_t));
        std::free(p);
    }
    // Memory taken through one instance may be freed through any other, since all of them use the
    // same heap.
    template<class U> bool operator==(const CountingAllocator<U>&) const { return true; }
};

// --- Keys ------------------------------------------------------------------------------------------------------

// Distinct keys in random order: a bijection of 0..n-1 scattered over the 32-bit range.
const std::vector<qint32>& integerKeys()
{
    // Built on the first call and kept for the whole process, so that every container is given the
    // same keys in the same order.
    static const std::vector<qint32> keys = [] {
        std::vector<qint32> result(ItemCount);
        for (int i = 0; i < ItemCount; ++i) {
            // The multiplier is odd, so multiplication modulo 2^32 maps different i to different
            // keys. The arithmetic is unsigned to make the wrap well defined: i = 1 gives
            // 2654435761, stored as -1640531535, and i = 2 wraps to 1013904226.
            result[size_t(i)] = qint32(quint32(i) * 2654435761u);
        }
        // The products follow a regular pattern in i; the shuffle breaks it. The fixed seed
        // repeats the same order in each run.
        std::shuffle(result.begin(), result.end(), std::mt19937(1));
        return result;
    }();
    return keys;
}

const std::vector<QString>& stringKeys()
{
    static const std::vector<QString> keys = [] {
        std::vector<QString> result;
        result.reserve(ItemCount);
        for (qint32 key : integerKeys()) {
            // The cast to unsigned avoids a minus sign, and padding to eight hexadecimal digits
            // keeps the keys distinct and all 13 characters long: the key made from i = 1 is
            // "Узел.9e3779b1". The common prefix means that a comparison is decided only in the
            // digits.
            result.push_back(QStringLiteral("Узел.%1").arg(quint32(key), 8, 16, QLatin1Char('0')));
        }
        return result;
    }();
    return keys;
}

// Lets the templates below pick a key list by type. Only the two specializations have a body, so
// another key type needs its own.
template<class Key> const std::vector<Key>& keys();
template<> const std::vector<qint32>& keys<qint32>()
{
    return integerKeys();
}
template<> const std::vector<QString>& keys<QString>()
{
    return stringKeys();
}

// The same keys in another order. Callers pass a seed other than the 1 of integerKeys, so that
// searches and deletions do not follow the order in which the items were inserted.
template<class Key> std::vector<Key> shuffledKeys(unsigned seed)
{
    std::vector<Key> result = keys<Key>();
    std::shuffle(result.begin(), result.end(), std::mt19937(seed));
    return result;
}

// Positions in 0..bound-1, repeats allowed; bound must be positive, as it is the divisor. The seed
// is fixed, so with equal bounds a short list is the beginning of a long one: the linear
// containers look up the first twenty positions that the others do.
std::vector<int> randomPositions(int count, int bound)
{
    std::mt19937 random(3);
    std::vector<int> result(static_cast<size_t>(count));
    for (int& position : result) {
        position = int(random() % unsigned(bound));
    }
    return result;
}

// --- Containers behind one face --------------------------------------------------------------------------------

template<class Key> struct PackOf;
// Gives the two pack classes the same static calls, hiding that their Add takes different
// arguments and that their items are read by GetItem or GetString.
template<> struct PackOf<qint32>
{
    using Type = TIntegerPack;
    static std::unique_ptr<Type> make() { return std::make_unique<TIntegerPack>(); }
    static bool insert(Type& pack, qint32 key, bool duplicates) { return pack.Add(key, duplicates); }
    static bool contains(const Type& pack, qint32 key) { return pack.Contains(key); }
    static bool remove(Type& pack, qint32 key) { return pack.Remove(key, false); }
    static qint32 at(const Type& pack, int index) { return pack.GetItem(index); }
};
template<> struct PackOf<QString>
{
    using Type = TStringPack;
    static std::unique_ptr<Type> make() { return std::make_unique<TStringPack>(true); }
    static bool insert(Type& pack, const QString& key, bool duplicates) { return pack.Add(key, nullptr, duplicates); }
    static bool contains(const Type& pack, const QString& key) { return pack.Contains(key); }
    static bool remove(Type& pack, const QString& key) { return pack.Remove(key, false); }
    static QString at(const Type& pack, int index) { return pack.GetString(index); }
};

// The face the benchmarks expect: insert, contains, remove, at and Positional. Packs are not given
// CountingAllocator, so their memory does not show in g_allocations; bytes() supplies it, and its
// mere presence makes BM_Bytes and BM_ChurnMemory use it.
template<class Key> struct PackContainer
{
    static constexpr bool Positional = true;
    using Pack = PackOf<Key>;
    std::unique_ptr<typename Pack::Type> pack = Pack::make();
    bool insert(const Key& key) { return Pack::insert(*pack, key, false); }
    bool contains(const Key& key) const { return Pack::contains(*pack, key); }
    bool remove(const Key& key) { return Pack::remove(*pack, key); }
    Key at(int index) const { return Pack::at(*pack, index); }
    qint64 bytes() const { return pack->heapCapacity(); }
};

// Insertion with duplicates allowed. The keys are distinct all the same, so the final number of
// items matches PackContainer and only the way of inserting differs.
template<class Key> struct PackMultiContainer : PackContainer<Key>
{
    // Hides the base's insert without being virtual; it is reached because the benchmarks are
    // instantiated with the concrete container type. The this-> is required, since pack is a
    // member of a dependent base.
    bool insert(const Key& key) { return PackOf<Key>::insert(*this->pack, key, true); }
};

// Maps each key to a null pointer, so that a node has room for a pointer beside its key. The
// allocator's value type must be exactly the map's pair, with its const key.
template<class Key> struct MapContainer
{
    static constexpr bool Positional = false;
    std::map<Key, void*, std::less<Key>, CountingAllocator<std::pair<const Key, void*>>> map;
    bool insert(const Key& key) { return map.emplace(key, nullptr).second; }
    bool contains(const Key& key) const { return map.find(key) != map.end(); }
    bool remove(const Key& key) { return map.erase(key) > 0; }
    // Walks index steps from the first item, so the cost grows with the position; index must be
    // below the size. The key is returned by value, which for a QString adds a reference count
    // change to the lookup.
    Key at(int index) const { return std::next(map.begin(), index)->first; }
};

template<class Key> struct MultimapContainer
{
    static constexpr bool Positional = false;
    std::multimap<Key, void*, std::less<Key>, CountingAllocator<std::pair<const Key, void*>>> map;
    bool insert(const Key& key)
    {
        map.emplace(key, nullptr);
        return true;
    }
    bool contains(const Key& key) const { return map.find(key) != map.end(); }
    bool remove(const Key& key)
    {
        // Erasing by key would drop all equal items. Finding one and erasing by iterator removes a
        // single item: of three equal keys two remain.
        auto it = map.find(key);
        if (it == map.end()) {
            return false;
        }
        map.erase(it);
        return true;
    }
    Key at(int index) const { return std::next(map.begin(), index)->first; }
};

// A red-black tree whose node update policy keeps subtree sizes, which lets find_by_order descend
// from the root to a position instead of walking the items.
template<class Key> struct PbdsContainer
{
    static constexpr bool Positional = true;
    __gnu_pbds::tree<Key, void*, std::less<Key>, __gnu_pbds::rb_tree_tag, __gnu_pbds::tree_order_statistics_node_update,
        CountingAllocator<char>>
        tree;
    bool insert(const Key& key) { return tree.insert({key, nullptr}).second; }
    bool contains(const Key& key) const { return tree.find(key) != tree.end(); }
    bool remove(const Key& key) { return tree.erase(key); }
    Key at(int index) const { return tree.find_by_order(size_t(index))->first; }
};

// Inserts the items in the order given and ignores the results, so the container reaches
// items.size() only if the keys are distinct or duplicates are kept.
template<class Container, class Key> std::unique_ptr<Container> filled(const std::vector<Key>& items)
{
    auto container = std::make_unique<Container>();
    for (const Key& key : items) {
        container->insert(key);
    }
    return container;
}

// --- Benchmarks ------------------------------------------------------------------------------------------------

template<class Container, class Key> void BM_Insert(benchmark::State& state)
{
    // Bound before the loop, so that building the key list on first use is not timed.
    const std::vector<Key>& items = keys<Key>();
    for (auto _ : state) {
        auto container = std::make_unique<Container>();
        for (const Key& key : items) {
            benchmark::DoNotOptimize(container->insert(key));
        }
        // Freeing a million items is kept out of the insertion time.
        state.PauseTiming();
        container.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * qint64(items.size()));
}

// Searches for each key once, all of them present; the cost of a miss is not measured.
template<class Container, class Key> void BM_Find(benchmark::State& state)
{
    auto container = filled<Container>(keys<Key>());
    const std::vector<Key> probes = shuffledKeys<Key>(2);
    for (auto _ : state) {
        for (const Key& key : probes) {
            benchmark::DoNotOptimize(container->contains(key));
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(probes.size()));
}

// Each iteration empties the container completely, so a fresh one is filled with the clock
// stopped. The time covers sizes from a million down to zero.
template<class Container, class Key> void BM_Delete(benchmark::State& state)
{
    const std::vector<Key> order = shuffledKeys<Key>(4);
    for (auto _ : state) {
        state.PauseTiming();
        auto container = filled<Container>(keys<Key>());
        state.ResumeTiming();
        for (const Key& key : order) {
            benchmark::DoNotOptimize(container->remove(key));
        }
        state.PauseTiming();
        container.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * qint64(order.size()));
}

template<class Container, class Key> void BM_Position(benchmark::State& state)
{
    auto container = filled<Container>(keys<Key>());
    // A container without subtree sizes walks from the first item; a few lookups show its cost per lookup.
    const int lookups = Container::Positional ? PositionLookups : LinearPositionLookups;
    const std::vector<int> positions = randomPositions(lookups, ItemCount);
    for (auto _ : state) {
        for (int position : positions) {
            benchmark::DoNotOptimize(container->at(position));
        }
    }
    // Counting lookups rather than iterations keeps the rates comparable between containers that
    // do a million lookups and those that do twenty.
    state.SetItemsProcessed(state.iterations() * lookups);
}

template<class Container, class Key> void BM_Bytes(benchmark::State& state)
{
    for (auto _ : state) {
        // Whatever is already allocated at this point cancels out in the differences below.
        const AllocationCounter before = g_allocations;
        auto container = filled<Container>(keys<Key>());
        qint64 requested = g_allocations.requested - before.requested;
        qint64 held = g_allocations.held - before.held;
        // Decided at compile time. A pack reports its own figure, which then serves for both
        // counters; the others keep the two differences. For integer keys in std::map on 64-bit
        // libstdc++ these are a node of 48 bytes requested and 64 held.
        if constexpr (requires { container->bytes(); }) {
            requested = held = container->bytes();
        }
        state.counters["bytes_per_item"] = double(requested) / ItemCount;
        state.counters["heap_bytes_per_item"] = double(held) / ItemCount;
    }
}

// Ten thousand items, then ten million pairs of deleting a present key and inserting an absent one.
template<class Container> void BM_ChurnMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const AllocationCounter before = g_allocations;
        Container container;
        // Holds exactly the keys now in the container, one per slot, so each removal finds its
        // key. It uses the standard allocator and does not enter the count.
        std::vector<qint32> present(ChurnItems);
        for (int i = 0; i < ChurnItems; ++i) {
            present[size_t(i)] = i;
            container.insert(i);
        }
        std::mt19937 random(5);
        qint32 next = ChurnItems;
        for (int pair = 0; pair < ChurnPairs; ++pair) {
            const size_t slot = random() % ChurnItems;
            container.remove(present[slot]);
            // next only grows, so the new key cannot be in the container. If the first pair draws
            // slot 7, key 7 goes and 10000 takes its place; the size is back at ChurnItems after
            // every pair.
            present[slot] = next++;
            container.insert(present[slot]);
        }
        // Read while the container is alive; its destructor at the end of the iteration would give
        // the bytes back.
        qint64 held = g_allocations.held - before.held;
        if constexpr (requires { container.bytes(); }) {
            held = container.bytes();
        }
        state.counters["bytes_after_churn"] = double(held);
        state.counters["bytes_per_item"] = double(held) / ChurnItems;
    }
    // A pair counts as two operations, giving 20 million per iteration; the initial filling is
    // left out.
    state.SetItemsProcessed(state.iterations() * qint64(ChurnPairs) * 2);
}

// NAME must be a string literal, because the names are joined by literal concatenation: "Insert/"
// "Integer" "/Pack" becomes "Insert/Integer/Pack". The containers that keep duplicates take part
// in insertion only. The Bytes entries run once, as their result is a size and not a time. The
// last entry has no semicolon; the line using the macro supplies it.
#define PACK_BENCHMARKS(KEY, NAME)                                                                                     \
    BENCHMARK(BM_Insert<PackContainer<KEY>, KEY>)->Name("Insert/" NAME "/Pack")->Unit(benchmark::kMillisecond);        \
    BENCHMARK(BM_Insert<PackMultiContainer<KEY>, KEY>)                                                                 \
        ->Name("Insert/" NAME "/PackDuplicates")                                                                       \
        ->Unit(benchmark::kMillisecond);                                                                               \
    BENCHMARK(BM_Insert<MapContainer<KEY>, KEY>)->Name("Insert/" NAME "/StdMap")->Unit(benchmark::kMillisecond);       \
    BENCHMARK(BM_Insert<MultimapContainer<KEY>, KEY>)                                                                  \
        ->Name("Insert/" NAME "/StdMultimap")                                                                          \
        ->Unit(benchmark::kMillisecond);                                                                               \
    BENCHMARK(BM_Insert<PbdsContainer<KEY>, KEY>)->Name("Insert/" NAME "/PbdsTree")->Unit(benchmark::kMillisecond);    \
    BENCHMARK(BM_Find<PackContainer<KEY>, KEY>)->Name("Find/" NAME "/Pack")->Unit(benchmark::kMillisecond);            \
    BENCHMARK(BM_Find<MapContainer<KEY>, KEY>)->Name("Find/" NAME "/StdMap")->Unit(benchmark::kMillisecond);           \
    BENCHMARK(BM_Find<PbdsContainer<KEY>, KEY>)->Name("Find/" NAME "/PbdsTree")->Unit(benchmark::kMillisecond);        \
    BENCHMARK(BM_Delete<PackContainer<KEY>, KEY>)->Name("Delete/" NAME "/Pack")->Unit(benchmark::kMillisecond);        \
    BENCHMARK(BM_Delete<MapContainer<KEY>, KEY>)->Name("Delete/" NAME "/StdMap")->Unit(benchmark::kMillisecond);       \
    BENCHMARK(BM_Delete<PbdsContainer<KEY>, KEY>)->Name("Delete/" NAME "/PbdsTree")->Unit(benchmark::kMillisecond);    \
    BENCHMARK(BM_Position<PackContainer<KEY>, KEY>)->Name("Position/" NAME "/Pack")->Unit(benchmark::kMillisecond);    \
    BENCHMARK(BM_Position<MapContainer<KEY>, KEY>)->Name("Position/" NAME "/StdMap")->Unit(benchmark::kMillisecond);   \
    BENCHMARK(BM_Position<PbdsContainer<KEY>, KEY>)                                                                    \
        ->Name("Position/" NAME "/PbdsTree")                                                                           \
        ->Unit(benchmark::kMillisecond);                                                                               \
    BENCHMARK(BM_Bytes<PackContainer<KEY>, KEY>)->Name("Bytes/" NAME "/Pack")->Iterations(1);                          \
    BENCHMARK(BM_Bytes<MapContainer<KEY>, KEY>)->Name("Bytes/" NAME "/StdMap")->Iterations(1);                         \
    BENCHMARK(BM_Bytes<PbdsContainer<KEY>, KEY>)->Name("Bytes/" NAME "/PbdsTree")->Iterations(1)

PACK_BENCHMARKS(qint32, "Integer");
PACK_BENCHMARKS(QString, "String");

// Integer keys only, as BM_ChurnMemory makes up new keys by counting. One iteration is enough with
// ten million pairs in it.
BENCHMARK(BM_ChurnMemory<PackContainer<qint32>>)
    ->Name("Churn/Integer/Pack")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChurnMemory<MapContainer<qint32>>)
    ->Name("Churn/Integer/StdMap")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChurnMemory<PbdsContainer<qint32>>)
    ->Name("Churn/Integer/PbdsTree")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The heap settings come before runBenchmarks so that they govern the allocations of all
// benchmarks, including the key lists, which are built on first use.
int main(int argc, char** argv)
{
    // Freed memory stays with the process, so that every container meets a warm heap and no repetition pays for
    // page faults that another one was spared: node-by-node containers keep their chunks in malloc's bins anyway,
    // while the arena's blocks would otherwise go back to the system.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return runBenchmarks(argc, argv);
}
