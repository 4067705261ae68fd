// Pages made ahead of a column's rows on a thread of their own, while the
// column grows and moves under a watch.

#include "host/map/ColumnPagesAhead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A column that grows past its room again and again while its room's pages
// are being made keeps every value, and the thread has made what it was
// asked for while the column stood still.
TEST(ColumnPagesAheadTest, AColumnGrowingUnderAWatchKeepsItsValues)
{
    ColumnPagesAhead pages;
    ASSERT_TRUE(pages.running());
    TColumn<std::uint64_t> column;
    {
        const ColumnPagesAhead::Watch watch(pages);
        std::vector<ColumnPagesAhead::Range> ranges;
        for (std::uint64_t v = 0; v < 300000; ++v) {
            if (v % 1000 == 0) {
                // The room for the next rows, as the writer of captions asks it.
                column.reserve(column.size() + 4096);
                ranges.push_back(column.nextBytes(4096));
                pages.ask(ranges);
                EXPECT_TRUE(ranges.empty());
            }
            column.push_back(v);
        }
    }
    ASSERT_EQ(column.size(), 300000u);
    for (std::uint64_t v = 0; v < column.size(); ++v) {
        ASSERT_EQ(column[v], v);
    }
    // Asked for with the column still: made in the end, whatever the timing.
    std::size_t made = pages.madeBytes();
    {
        const ColumnPagesAhead::Watch watch(pages);
        column.reserve(column.size() + 100000);
        std::vector<ColumnPagesAhead::Range> ranges {column.nextBytes(100000)};
        pages.ask(ranges);
        while (pages.madeBytes() < made + 100000 * sizeof(std::uint64_t)) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(pages.madeBytes(), made + 100000 * sizeof(std::uint64_t));
}

// What was asked and not yet made when the watch goes is dropped: nothing is
// made between watches, so that a column may let its block go then.
TEST(ColumnPagesAheadTest, NothingIsMadeOnceTheWatchHasGone)
{
    ColumnPagesAhead pages;
    ASSERT_TRUE(pages.running());
    TColumn<char> column;
    column.reserve(std::size_t(256) << 20);
    {
        const ColumnPagesAhead::Watch watch(pages);
        std::vector<ColumnPagesAhead::Range> ranges {column.nextBytes(std::size_t(256) << 20)};
        pages.ask(ranges);
    }
    const std::size_t made = pages.madeBytes();
    // The block goes outside any watch: the thread must not be at it.
    column = TColumn<char>();
    std::this_thread::yield();
    EXPECT_EQ(pages.madeBytes(), made);
    EXPECT_EQ(TColumnBlockWatch::current(), nullptr);
}

} // namespace
