#include "plugin/PNPartPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <new>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TV_THREAD_SANITIZER 1
#endif
#endif

namespace {

// The thread sanitizer reports two accesses unordered by a lock whenever
// they run, and a mapping costs it milliseconds: a few rounds show it the
// race, where a plain build needs thousands to meet it.
#ifdef TV_THREAD_SANITIZER
constexpr bool ThreadSanitizer = true;
#else
constexpr bool ThreadSanitizer = false;
#endif

struct Part
{
    std::int64_t words[9];
};

// Two pools filled in turn over many blocks: every slot tells its own pool's
// owner, lies apart from every other, and keeps what was written in it.
TEST(PNPartPool, EverySlotTellsItsOwnerAcrossBlocksAndPools)
{
    int ownerA = 0;
    int ownerB = 0;
    TPartPool a(&ownerA, sizeof(Part), alignof(Part));
    TPartPool b(&ownerB, sizeof(Part), alignof(Part));
    const std::size_t count = 3 * TPartPool::BlockBytes / sizeof(Part) + 7;
    std::vector<Part*> fromA;
    std::vector<Part*> fromB;
    for (std::size_t i = 0; i < count; ++i) {
        fromA.push_back(new (a.allocate(sizeof(Part))) Part {{std::int64_t(i)}});
        fromB.push_back(new (b.allocate(sizeof(Part))) Part {{-std::int64_t(i)}});
    }
    EXPECT_GE(a.blockCount(), 4u);
    std::set<const void*> seen;
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(TPartPool::ownerOf(fromA[i]), &ownerA) << i;
        ASSERT_EQ(TPartPool::ownerOf(fromB[i]), &ownerB) << i;
        ASSERT_EQ(&TPartPool::poolOf(fromA[i]), &a);
        ASSERT_EQ(fromA[i]->words[0], std::int64_t(i));
        ASSERT_EQ(fromB[i]->words[0], -std::int64_t(i));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(fromA[i]) % alignof(Part), 0u);
        ASSERT_TRUE(seen.insert(fromA[i]).second);
        ASSERT_TRUE(seen.insert(fromB[i]).second);
    }
    // The last slot of a block ends inside it.
    for (const Part* part : fromA) {
        ASSERT_EQ(TPartPool::ownerOf(reinterpret_cast<const char*>(part) + sizeof(Part) - 1), &ownerA);
    }
    for (std::size_t i = 0; i < count; ++i) {
        a.release(fromA[i]);
        b.release(fromB[i]);
    }
}

TEST(PNPartPool, AFreedSlotIsUsedAgainAndTheLastPartTakesTheBlocks)
{
    int owner = 0;
    TPartPool pool(&owner, 56, 8);
    void* first = pool.allocate(56);
    void* second = pool.allocate(56);
    pool.release(first);
    EXPECT_EQ(pool.allocate(56), first);
    EXPECT_EQ(pool.live(), 2u);
    pool.release(first);
    pool.release(second);
    EXPECT_EQ(pool.live(), 0u);
    EXPECT_EQ(pool.blockCount(), 0u);
    void* again = pool.allocate(56);
    EXPECT_EQ(TPartPool::ownerOf(again), &owner);
    pool.release(again);
}

// A slot's place names it among every pool's blocks: distinct, never 0,
// under the top bit, and good again after a pool gave its blocks back and
// another took their numbers.
TEST(PNPartPool, APlaceNamesItsSlotAcrossPoolsAndReusedBlocks)
{
    int owner = 0;
    for (int round = 0; round < 2; ++round) {
        TPartPool a(&owner, sizeof(Part), alignof(Part));
        TPartPool b(&owner, 48, 8);
        const std::size_t count = 2 * TPartPool::BlockBytes / sizeof(Part) + 3;
        std::vector<void*> slots;
        for (std::size_t i = 0; i < count; ++i) {
            slots.push_back(a.allocate(sizeof(Part)));
            slots.push_back(b.allocate(48));
        }
        std::set<std::uint32_t> places;
        for (void* slot : slots) {
            const std::uint32_t place = TPartPool::placeOf(slot);
            ASSERT_NE(place, 0u);
            ASSERT_LT(place, 1u << 31);
            ASSERT_EQ(TPartPool::atPlace(place), slot);
            ASSERT_TRUE(places.insert(place).second);
        }
        for (std::size_t i = 0; i < slots.size(); i += 2) {
            a.release(slots[i]);
            b.release(slots[i + 1]);
        }
        EXPECT_EQ(a.blockCount(), 0u);
    }
}

// Reserved blocks are taken in their order before any other is made; those
// left over go back, and so does every block when the last part goes.
TEST(PNPartPool, ReservedBlocksAreTakenFirstAndThoseLeftOverGoBack)
{
    int owner = 0;
    TPartPool pool(&owner, sizeof(Part), alignof(Part));
    const std::size_t perBlock = (TPartPool::BlockBytes - 32) / sizeof(Part);
    pool.reserve(3 * perBlock);
    std::vector<const void*> spare;
    pool.forEachSpareBlock([&](const void* start, std::size_t bytes) {
        EXPECT_EQ(bytes, TPartPool::BlockBytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % TPartPool::BlockBytes, 0u);
        spare.push_back(start);
    });
    ASSERT_GE(spare.size(), 3u);
    EXPECT_EQ(pool.blockCount(), 0u);
    // Room the pool has already is not reserved again.
    pool.reserve(perBlock);
    std::size_t again = 0;
    pool.forEachSpareBlock([&](const void*, std::size_t) { ++again; });
    EXPECT_EQ(again, spare.size());

    std::vector<Part*> parts;
    for (std::size_t i = 0; i < perBlock + 5; ++i) {
        parts.push_back(new (pool.allocate(sizeof(Part))) Part {{std::int64_t(i)}});
    }
    EXPECT_EQ(pool.blockCount(), 2u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto block = reinterpret_cast<std::uintptr_t>(parts[i]) & ~std::uintptr_t(TPartPool::BlockBytes - 1);
        ASSERT_EQ(reinterpret_cast<const void*>(block), spare[i < perBlock ? 0 : 1]) << i;
        ASSERT_EQ(TPartPool::ownerOf(parts[i]), &owner);
        ASSERT_EQ(TPartPool::atPlace(TPartPool::placeOf(parts[i])), parts[i]);
    }
    pool.releaseSpare();
    std::size_t left = 0;
    pool.forEachSpareBlock([&](const void*, std::size_t) { ++left; });
    EXPECT_EQ(left, 0u);
    // Past the reserved room, blocks are made one by one as before.
    for (std::size_t i = 0; i < perBlock; ++i) {
        parts.push_back(new (pool.allocate(sizeof(Part))) Part {{-std::int64_t(i)}});
    }
    EXPECT_EQ(pool.blockCount(), 3u);
    EXPECT_EQ(parts[3]->words[0], 3);
    for (Part* part : parts) {
        pool.release(part);
    }
    EXPECT_EQ(pool.blockCount(), 0u);
    // A pool that goes with its blocks reserved and untaken lets them go too.
    TPartPool other(&owner, 48, 8);
    other.reserve(10);
    other.allocate(48);
}

// Networks are built on more than one thread (a script's, the calculation's
// workers), and the table of numbered blocks is one for the process. Two
// threads number blocks and let them go as fast as they can (reserved and
// untaken, so that no page is touched); then every number must still be a
// block's own: blocks numbered next have places each their own, each naming
// its slot. Without the lock the race leaves a number in the list of free
// ones twice in most runs; the thread sanitizer reports it in every run.
TEST(PNPartPool, BlocksNumberedOnTwoThreadsAtOnceKeepNumbersOfTheirOwn)
{
    // One slot a block, so that every slot stands for a block's number.
    constexpr std::size_t SlotBytes = TPartPool::BlockBytes / 2;
    constexpr std::size_t Reserved = 8;
    constexpr int Rounds = ThreadSanitizer ? 20 : 4000;
    std::latch start(2);
    const auto churn = [&](int owner) {
        TPartPool pool(&owner, SlotBytes, 8);
        start.arrive_and_wait();
        for (int round = 0; round < Rounds; ++round) {
            pool.reserve(Reserved);
            pool.releaseSpare();
        }
    };
    std::thread first(churn, 1);
    std::thread second(churn, 2);
    first.join();
    second.join();

    // Every number the two let go is taken again, and some more.
    int owner = 0;
    TPartPool pool(&owner, SlotBytes, 8);
    std::vector<void*> slots;
    std::set<std::uint32_t> places;
    for (std::size_t i = 0; i < 2 * Reserved + 2; ++i) {
        slots.push_back(pool.allocate(SlotBytes));
        places.insert(TPartPool::placeOf(slots.back()));
    }
    EXPECT_EQ(places.size(), slots.size());
    for (void* slot : slots) {
        EXPECT_EQ(TPartPool::atPlace(TPartPool::placeOf(slot)), slot);
    }
    for (void* slot : slots) {
        pool.release(slot);
    }
}

} // namespace
