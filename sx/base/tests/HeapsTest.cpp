/*
 * Checks how TLocalHeap cuts pieces one after another from its newest block and adds a block when
 * a piece does not fit there. Each test builds its own heap, so Total and blockCount start from
 * zero. Pieces are given up together through Clear; only a piece got through LocalHeapAlloc
 * without a heap is freed by itself.
 */
#include "sx/base/Heaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

bool allZero(const void* piece, int size)
{
    const auto* bytes = static_cast<const unsigned char*>(piece);
    for (int i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(LocalHeap, NonPositiveSizeGivesNothingAndCountsNothing)
{
    TLocalHeap heap;
    EXPECT_EQ(heap.Alloc(0), nullptr);
    EXPECT_EQ(heap.Alloc(-5), nullptr);
    EXPECT_EQ(heap.Total(), 0);
    EXPECT_EQ(heap.blockCount(), 0);
}

TEST(LocalHeap, TwoPiecesShareABlockAndTheThirdStartsANewOne)
{
    // Two pieces of 4000 fill 8000 bytes. A block of 8192 then has 192 left, too few for the
    // third.
    TLocalHeap heap;
    auto* a = static_cast<char*>(heap.Alloc(4000));
    auto* b = static_cast<char*>(heap.Alloc(4000));
    EXPECT_EQ(heap.blockCount(), 1);
    EXPECT_EQ(b, a + 4000);
    heap.Alloc(4000);
    ASSERT_EQ(heap.blockCount(), 2);
    EXPECT_EQ(heap.block(1).Capacity(), 8192);
    EXPECT_EQ(heap.Total(), 12000);
}

TEST(LocalHeap, LargePieceGetsABlockRoundedToPageSizeThatLaterPiecesShare)
{
    TLocalHeap heap;
    auto* big = static_cast<char*>(heap.Alloc(10000));
    ASSERT_EQ(heap.blockCount(), 1);
    // 10000 is rounded up to three pages of 4096, which leaves 2288 bytes for the next piece.
    EXPECT_EQ(heap.block(0).Capacity(), 12288);
    auto* small = static_cast<char*>(heap.Alloc(100));
    EXPECT_EQ(heap.blockCount(), 1);
    EXPECT_EQ(small, big + 10000);
}

TEST(LocalHeap, OnlyTheLastBlockIsTried)
{
    TLocalHeap heap;
    heap.Alloc(8000);
    auto* second = static_cast<char*>(heap.Alloc(500));
    ASSERT_EQ(heap.blockCount(), 2);
    auto* third = static_cast<char*>(heap.Alloc(100));
    EXPECT_EQ(heap.blockCount(), 2);
    EXPECT_EQ(heap.block(0).Used(), 8000);
    // 500 is padded to 504. The first block still had 192 bytes free, yet its use stays at 8000.
    EXPECT_EQ(third, second + 504);
}

TEST(LocalHeap, PiecesStartOnEightByteBoundaries)
{
    TLocalHeap heap;
    for (int size : {1, 3, 7, 12, 5, 9000, 2, 8}) {
        void* piece = heap.Alloc(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % 8, 0u) << "size " << size;
    }
    // Total adds the sizes as requested, without the padding between pieces.
    EXPECT_EQ(heap.Total(), 1 + 3 + 7 + 12 + 5 + 9000 + 2 + 8);
}

TEST(LocalHeap, EveryPieceReadsZeroAlsoAfterClear)
{
    TLocalHeap heap;
    for (int round = 0; round < 2; ++round) {
        for (int size : {16, 3000, 5000, 9000, 40}) {
            void* piece = heap.Alloc(size);
            ASSERT_TRUE(allZero(piece, size)) << "round " << round << " size " << size;
            // Dirties the piece, so that memory reused in the second round must be zeroed again to
            // pass.
            std::memset(piece, 0xAB, size_t(size));
        }
        heap.Clear();
        EXPECT_EQ(heap.Total(), 0);
        EXPECT_EQ(heap.blockCount(), 0);
    }
}

TEST(LocalHeap, WithoutAHeapPiecesComeFromTheGeneralHeap)
{
    EXPECT_EQ(LocalHeapAlloc(nullptr, 0), nullptr);
    void* piece = LocalHeapAlloc(nullptr, 64);
    ASSERT_NE(piece, nullptr);
    EXPECT_TRUE(allZero(piece, 64));
    std::free(piece);

    TLocalHeap heap;
    EXPECT_NE(LocalHeapAlloc(&heap, 10), nullptr);
    EXPECT_EQ(heap.Total(), 10);
}

TEST(LocalHeap, PieceTooLargeForAnyBlockRaisesAndCountsNothing)
{
    TLocalHeap heap;
    heap.Alloc(16);
    // The refused request must leave neither bytes in the total nor an extra block.
    EXPECT_THROW(heap.Alloc(std::numeric_limits<int>::max()), std::bad_alloc);
    EXPECT_EQ(heap.Total(), 16);
    EXPECT_EQ(heap.blockCount(), 1);
}
