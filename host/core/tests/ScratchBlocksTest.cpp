/*
 * Checks how large memory blocks are lent to lists, kept when the lists let go and lent again, and
 * how a thread makes blocks before they are needed. Each ScratchBlocks is declared before the
 * lists that draw on it, so that it outlives them. The two counters, lent and kept bytes, show
 * where a block is; comparing data pointers shows which block was reused.
 */
#include "host/core/ScratchBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace {

// KeptBytes as a count of 32-bit values, so that block sizes read as multiples: 4 * Big values
// take 4 * KeptBytes bytes.
constexpr std::size_t Big = ScratchBlocks::KeptBytes / sizeof(std::int32_t);

TEST(ScratchBlocksTest, ADroppedListsMemoryServesTheNextListThatFits)
{
    ScratchBlocks blocks;
    const ScratchAllocator<std::int32_t> scratch(blocks);
    ScratchList<std::int32_t> first(4 * Big, 7, scratch);
    const std::int32_t* memory = first.data();
    EXPECT_EQ(blocks.lentBytes(), 4 * Big * sizeof(std::int32_t));
    // Swapping with an empty temporary makes first give up its block at the end of this statement;
    // clear() would keep the capacity and with it the block.
    ScratchList<std::int32_t>(scratch).swap(first);
    EXPECT_EQ(blocks.lentBytes(), 0u);
    EXPECT_EQ(blocks.keptBytes(), 4 * Big * sizeof(std::int32_t));

    // Another type, a smaller count: the same block, and its values are the list's own.
    ScratchList<std::uint64_t> second(scratch);
    // Big 64-bit values need 2 * KeptBytes, half of the kept block, which is lent whole all the
    // same.
    second.assign(Big, 3);
    EXPECT_EQ(static_cast<const void*>(second.data()), static_cast<const void*>(memory));
    EXPECT_EQ(std::accumulate(second.begin(), second.end(), std::uint64_t(0)), 3 * Big);
    EXPECT_EQ(blocks.keptBytes(), 0u);
}

TEST(ScratchBlocksTest, TheSmallestBlockThatHoldsAListIsTaken)
{
    ScratchBlocks blocks;
    const ScratchAllocator<std::int32_t> scratch(blocks);
    std::vector<const std::int32_t*> memory;
    {
        // Blocks of 8, 3 and 2 units; leaving the scope returns all three, 13 units together.
        ScratchList<std::int32_t> large(8 * Big, scratch);
        ScratchList<std::int32_t> middle(3 * Big, scratch);
        ScratchList<std::int32_t> small(2 * Big, scratch);
        memory = {large.data(), middle.data(), small.data()};
    }
    EXPECT_EQ(blocks.keptBytes(), 13 * Big * sizeof(std::int32_t));
    // An exact fit: the block of 3 is taken although the one of 8 is free as well.
    ScratchList<std::int32_t> list(3 * Big, scratch);
    EXPECT_EQ(list.data(), memory[1]);
    // One unit is asked for and the block of 2 is lent, so the lent total below counts 2 for this
    // list: 3 + 2 + 9.
    ScratchList<std::int32_t> another(Big, scratch);
    EXPECT_EQ(another.data(), memory[2]);
    // Larger than any kept: a new block.
    ScratchList<std::int32_t> larger(9 * Big, scratch);
    EXPECT_EQ(blocks.lentBytes(), (3 + 2 + 9) * Big * sizeof(std::int32_t));
    EXPECT_EQ(blocks.keptBytes(), 8 * Big * sizeof(std::int32_t));
}

TEST(ScratchBlocksTest, SmallListsAndGrowthPassThrough)
{
    ScratchBlocks blocks;
    const ScratchAllocator<std::int32_t> scratch(blocks);
    ScratchList<std::int32_t> list(scratch);
    for (std::int32_t i = 0; i < std::int32_t(3 * Big); ++i) {
        list.push_back(i);
    }
    // Only the blocks of a megabyte and more are counted; each growth gave the last one back.
    EXPECT_GE(blocks.lentBytes(), list.size() * sizeof(std::int32_t));
    // push_back grows ahead of need, so the exact figure is the capacity, not the size. An
    // outgrown block still counted as lent would make this fail.
    EXPECT_EQ(blocks.lentBytes(), list.capacity() * sizeof(std::int32_t));
    for (std::int32_t i = 0; i < std::int32_t(list.size()); ++i) {
        ASSERT_EQ(list[std::size_t(i)], i);
    }
    // 100 values take 400 bytes, too few to be counted, so the lent total stays as it was.
    ScratchList<std::int32_t> small(100, 5, scratch);
    EXPECT_EQ(blocks.lentBytes(), list.capacity() * sizeof(std::int32_t));
    EXPECT_EQ(small.back(), 5);
}

} // namespace

namespace {

TEST(ScratchBlocksTest, BlocksMadeAheadServeTheListsOfTheirSizes)
{
    ScratchBlocks blocks;
    const ScratchAllocator<std::int32_t> scratch(blocks);
    // The first number of an entry sets the size of its block: 3 and 2 units add up to the 5 kept
    // below, though the second entry's other number is 1.
    const ScratchBlocks::Ahead ahead[] = {
        {3 * Big * sizeof(std::int32_t), 3 * Big * sizeof(std::int32_t)},
        {2 * Big * sizeof(std::int32_t), Big * sizeof(std::int32_t)}, {100, 100}, // too small to keep: not made
    };
    blocks.makeAhead(ahead, 2);
    EXPECT_TRUE(blocks.makesAhead());
    EXPECT_EQ(blocks.keptBytes(), 5 * Big * sizeof(std::int32_t));
    // Written while the pages may still be being made.
    ScratchList<std::int32_t> first(3 * Big, 1, scratch);
    ScratchList<std::int32_t> second(scratch);
    // Asks for the 2 units at once, so the block made ahead fits; assign then stays within that
    // capacity.
    second.reserve(2 * Big);
    second.assign(Big, 2);
    EXPECT_EQ(blocks.keptBytes(), 0u);
    EXPECT_EQ(blocks.lentBytes(), 5 * Big * sizeof(std::int32_t));
    EXPECT_EQ(std::accumulate(first.begin(), first.end(), std::int64_t(0)), std::int64_t(3 * Big));
    EXPECT_EQ(std::accumulate(second.begin(), second.end(), std::int64_t(0)), std::int64_t(2 * Big));
}

TEST(ScratchBlocksTest, OnOneCoreNothingIsMadeAhead)
{
    ScratchBlocks blocks;
    const ScratchBlocks::Ahead ahead[] = {{4 * Big * sizeof(std::int32_t), 4 * Big * sizeof(std::int32_t)}};
    blocks.makeAhead(ahead, 1);
    EXPECT_FALSE(blocks.makesAhead());
    EXPECT_EQ(blocks.keptBytes(), 0u);
}

TEST(ScratchBlocksTest, ASmallStepStartsNoThread)
{
    ScratchBlocks blocks;
    // The second size is one byte below the bound.
    const ScratchBlocks::Ahead ahead[] = {{1000, 1000}, {ScratchBlocks::KeptBytes - 1, ScratchBlocks::KeptBytes - 1}};
    blocks.makeAhead(ahead, 2);
    EXPECT_FALSE(blocks.makesAhead());
    EXPECT_EQ(blocks.keptBytes(), 0u);
}

TEST(ScratchBlocksTest, GoingWhilePagesAreMadeStopsTheThread)
{
    // A gigabyte asked for: the blocks go long before its pages could be made.
    std::vector<ScratchBlocks::Ahead> ahead(16, {16 * Big * sizeof(std::int32_t), 16 * Big * sizeof(std::int32_t)});
    // In each round the list goes first and the blocks after it, possibly with the thread still at
    // work, so their destructor has to end it.
    for (int round = 0; round < 3; ++round) {
        ScratchBlocks blocks;
        blocks.makeAhead(ahead, 2);
        EXPECT_TRUE(blocks.makesAhead());
        const ScratchAllocator<std::int32_t> scratch(blocks);
        ScratchList<std::int32_t> list(16 * Big, 7, scratch);
        EXPECT_EQ(list.back(), 7);
    }
}

TEST(ScratchBlocksTest, ALaterCallStopsTheEarlierThreadAndMakesItsOwnBlocks)
{
    ScratchBlocks blocks;
    const ScratchAllocator<std::int32_t> scratch(blocks);
    // A first list whose pages are far from made when the next lists are known.
    const ScratchBlocks::Ahead first[] = {{64 * Big * sizeof(std::int32_t), 64 * Big * sizeof(std::int32_t)}};
    blocks.makeAhead(first, 2);
    EXPECT_TRUE(blocks.makesAhead());
    ScratchList<std::int32_t> participants(scratch);
    participants.reserve(64 * Big);
    // Fills one unit of the 64. The block stays lent while the next makeAhead stops the thread
    // that was making its pages.
    participants.assign(Big, 1);

    const ScratchBlocks::Ahead next[] = {
        {2 * Big * sizeof(std::int32_t), 2 * Big * sizeof(std::int32_t)},
        {3 * Big * sizeof(std::int32_t), 3 * Big * sizeof(std::int32_t)},
    };
    blocks.makeAhead(next, 2);
    EXPECT_TRUE(blocks.makesAhead());
    // Counts the new blocks alone, as the block of 64 is still lent to participants.
    EXPECT_EQ(blocks.keptBytes(), 5 * Big * sizeof(std::int32_t));
    ScratchList<std::int32_t> second(2 * Big, 2, scratch);
    ScratchList<std::int32_t> third(3 * Big, 3, scratch);
    EXPECT_EQ(blocks.keptBytes(), 0u);
    EXPECT_EQ(blocks.lentBytes(), (64 + 2 + 3) * Big * sizeof(std::int32_t));
    EXPECT_EQ(std::accumulate(participants.begin(), participants.end(), std::int64_t(0)), std::int64_t(Big));
    EXPECT_EQ(std::accumulate(second.begin(), second.end(), std::int64_t(0)), std::int64_t(4 * Big));
    EXPECT_EQ(std::accumulate(third.begin(), third.end(), std::int64_t(0)), std::int64_t(9 * Big));

    // A later step too small to keep: no thread, and nothing kept.
    const ScratchBlocks::Ahead small[] = {{1000, 1000}};
    blocks.makeAhead(small, 2);
    EXPECT_FALSE(blocks.makesAhead());
}

} // namespace
