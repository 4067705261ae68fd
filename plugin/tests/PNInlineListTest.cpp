#include "plugin/PNInlineList.h"

#include <gtest/gtest.h>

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
    ::testing::Values(
        InlineListCase {"Empty", {}}, InlineListCase {"Inline", {4}}, InlineListCase {"Spilled", {4, 5, 6, 8, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
