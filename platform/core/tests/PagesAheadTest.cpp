#include "platform/core/PagesAhead.h"

#include "platform/core/MakePages.h"
#include "tests/main/PinnedToOneCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// Making pages writes nothing: what is in them stays, whether they were
// written before, while or after they are made, and however a range lies.
TEST(PagesAhead, MakingPagesChangesNoByte)
{
    const std::size_t count = 3 << 20;
    auto first = std::make_unique<std::uint32_t[]>(count);
    std::iota(first.get(), first.get() + count, 7u);
    auto second = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    {
        PagesAhead pages({{first.get(), count * sizeof(std::uint32_t)}, {second.get(), count * sizeof(std::uint32_t)},
            {first.get() + 3, 5}, {nullptr, 0}});
        for (std::size_t i = 0; i < count; ++i) {
            second[i] = std::uint32_t(3 * i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(first[i], i + 7) << i;
        ASSERT_EQ(second[i], 3 * i) << i;
    }
    EXPECT_TRUE(MakePages(first.get() + 1, 1));
    EXPECT_EQ(first[1], 8u);
}

// Stopped before it is through, the thread goes at once; no range is no thread.
TEST(PagesAhead, StoppingEarlyLeavesTheRestToTheirFirstWrite)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<PagesAhead::Range> ranges;
    for (int k = 0; k < 64; ++k) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(1 << 20));
        ranges.emplace_back(blocks.back().get(), 1 << 20);
    }
    {
        const PagesAhead pages(ranges);
    }
    const PagesAhead none({});
    blocks.front()[0] = 'x';
    EXPECT_EQ(blocks.front()[0], 'x');
}

// A thread of its own only where there is a core to spare: on one it would
// take turns with the build that writes the pages. Either way the bytes stay.
TEST(PagesAhead, AThreadOnlyBesideAnotherCore)
{
    const std::size_t count = 1 << 20;
    auto block = std::make_unique<std::uint32_t[]>(count);
    std::iota(block.get(), block.get() + count, 1u);
    const std::vector<PagesAhead::Range> ranges {{block.get(), count * sizeof(std::uint32_t)}};
    const struct
    {
        int cores;
        bool ahead;
    } cases[] = {{0, false}, {1, false}, {2, true}, {8, true}};
    for (const auto& c : cases) {
        const PagesAhead pages(ranges, c.cores);
        EXPECT_EQ(pages.ahead(), c.ahead) << c.cores;
    }
    EXPECT_FALSE(PagesAhead({}, 8).ahead());
    {
        // Counted by the process's affinity, not the machine's cores.
        const TPinnedToOneCore pinned;
        ASSERT_TRUE(pinned.pinned());
        EXPECT_FALSE(PagesAhead(ranges).ahead());
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(block[i], i + 1) << i;
    }
}

} // namespace
