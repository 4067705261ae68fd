#include "plugin/PNInlineList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using List = TInlineList<int, 2>;

// Each step runs on a list that stays inside the object and on one that
// has gone to the heap, so both storages are checked alike.
struct InlineListCase
{
    const char* name;
    std::vector<int> start;
};

class InlineListTest : public ::testing::TestWithParam<InlineListCase>
{
protected:
    List filled() const
    {
        List list;
        for (const int value : GetParam().start) {
            list.push_back(value);
        }
        return list;
    }
};

TEST_P(InlineListTest, KeepsItsItemsThroughAppendRemoveAndCopy)
{
    std::vector<int> expected = GetParam().start;
    List list = filled();
    EXPECT_EQ(list.toVector(), expected);

    list.push_back(7);
    expected.push_back(7);
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_TRUE(list.contains(7));

    const List copy = list;
    list.removeAt(0);
    expected.erase(expected.begin());
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_EQ(copy.size(), expected.size() + 1) << "a copy keeps its own items";

    list.push_back(7);
    list.removeAll(7);
    std::erase(expected, 7);
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_FALSE(list.contains(7));

    List assigned;
    assigned = copy;
    EXPECT_EQ(assigned, copy);
    assigned.clear();
    EXPECT_TRUE(assigned.isEmpty());
    assigned.push_back(1);
    EXPECT_EQ(assigned.toVector(), std::vector<int> {1});
}

INSTANTIATE_TEST_SUITE_P(Storages, InlineListTest,
    ::testing::Values(InlineListCase {"Empty", {}}, InlineListCase {"Inline", {4}},
        InlineListCase {"Spilled", {4, 5, 6, 8, 9}},
        InlineListCase {"GrownOften", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}}),
    [](const auto& info) { return std::string(info.param.name); });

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

// The compact list holds one item in its word and moves to the heap at the
// second: each step runs on a list in either state and across the move.
class CompactListTest : public ::testing::TestWithParam<InlineListCase>
{
protected:
    TCompactList<std::int32_t> filled() const
    {
        TCompactList<std::int32_t> list;
        for (const int value : GetParam().start) {
            list.push_back(value);
        }
        return list;
    }
};

TEST_P(CompactListTest, KeepsItsItemsThroughAppendSetRemoveAndCopy)
{
    std::vector<std::int32_t> expected(GetParam().start.begin(), GetParam().start.end());
    TCompactList<std::int32_t> list = filled();
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.isEmpty(), expected.empty());

    // A negative item must not be taken for the word's flags.
    list.push_back(-7);
    expected.push_back(-7);
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_TRUE(list.contains(-7));
    EXPECT_FALSE(list.contains(7));
    EXPECT_EQ(list[expected.size() - 1], -7);

    const TCompactList<std::int32_t> copy = list;
    list.set(0, 11);
    expected[0] = 11;
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_EQ(copy[0], GetParam().start.empty() ? -7 : GetParam().start.front()) << "a copy keeps its own items";

    list.removeAt(0);
    expected.erase(expected.begin());
    EXPECT_EQ(list.toVector(), expected);
    for (int i = 0; i < 9; ++i) {
        list.push_back(100 + i);
        expected.push_back(100 + i);
    }
    EXPECT_EQ(list.toVector(), expected);

    TCompactList<std::int32_t> assigned;
    assigned.push_back(1);
    assigned = copy;
    EXPECT_EQ(assigned, copy);
    assigned.clear();
    EXPECT_TRUE(assigned.isEmpty());
    assigned.push_back(1);
    EXPECT_EQ(assigned.toVector(), std::vector<std::int32_t> {1});
}

INSTANTIATE_TEST_SUITE_P(Storages, CompactListTest,
    ::testing::Values(InlineListCase {"Empty", {}}, InlineListCase {"Inline", {4}},
        InlineListCase {"SpilledAtTheSecond", {4, 5}}, InlineListCase {"Spilled", {4, 5, 6, 8, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
