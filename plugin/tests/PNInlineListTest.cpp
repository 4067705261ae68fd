#include "plugin/PNInlineList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A list of positions keeps four in itself and goes to the heap at the
// fifth: each case fills a list to a size around that edge, then takes items
// out and puts them back, the list compared with a vector at every step.
TEST(RowList, KeepsItsPositionsInTheObjectAndOnTheHeap)
{
    for (const int count : {0, 1, 3, 4, 5, 8, 9, 40}) {
        SCOPED_TRACE(count);
        TRowList list;
        std::vector<std::int32_t> expected;
        for (int i = 0; i < count; ++i) {
            list.push_back(i % 3 == 0 ? 7 : i);
            expected.push_back(i % 3 == 0 ? 7 : i);
        }
        ASSERT_EQ(std::vector<std::int32_t>(list.begin(), list.end()), expected);
        ASSERT_EQ(list.size(), expected.size());
        ASSERT_EQ(list.empty(), expected.empty());
        if (!expected.empty()) {
            EXPECT_EQ(list.back(), expected.back());
            list[0] = 0;
            expected[0] = 0;
        }
        list.removeAll(7);
        std::erase(expected, 7);
        ASSERT_EQ(std::vector<std::int32_t>(list.begin(), list.end()), expected);
        for (std::int32_t value : {11, 12, 13, 14, 15}) {
            list.push_back(value);
            expected.push_back(value);
        }
        ASSERT_EQ(std::vector<std::int32_t>(list.begin(), list.end()), expected);
        // Emptied item by item, as a node's ribs are removed last first.
        while (!list.empty()) {
            const std::int32_t last = expected.back();
            list.removeAll(last);
            std::erase(expected, last);
            ASSERT_EQ(list.size(), expected.size());
        }
        EXPECT_TRUE(expected.empty());
        list.push_back(3);
        list.clear();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.begin(), list.end());
    }
}

} // namespace
