// A layer's rows: every row given back in its place, by position, in order
// and by runs, whether it lies in a run or in the list; runs that take no
// room a row; a layer without runs no larger than a plain list.

#include "host/map/LayerRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<FeatureStore::Row> counting(FeatureStore::Row from, int count)
{
    std::vector<FeatureStore::Row> rows(static_cast<std::size_t>(count));
    std::iota(rows.begin(), rows.end(), from);
    return rows;
}

std::vector<FeatureStore::Row> joined(std::initializer_list<std::vector<FeatureStore::Row>> parts)
{
    std::vector<FeatureStore::Row> rows;
    for (const auto& part : parts) {
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

struct RowsCase
{
    const char* name;
    std::vector<FeatureStore::Row> rows;
};

class LayerRowsKept : public testing::TestWithParam<RowsCase>
{
};

TEST_P(LayerRowsKept, EachRowComesBackInItsPlace)
{
    const std::vector<FeatureStore::Row>& expected = GetParam().rows;
    LayerRows rows;
    for (const FeatureStore::Row row : expected) {
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows.empty(), expected.empty());
    EXPECT_TRUE(std::ranges::equal(rows, expected));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i], expected[i]);
        // An iterator from any place walks on to the end.
        auto at = rows.iteratorAt(i);
        EXPECT_TRUE(std::equal(expected.begin() + std::ptrdiff_t(i), expected.end(), at, rows.end()));
        EXPECT_EQ(at - rows.begin(), std::ptrdiff_t(i));
        // So do a walk by runs and a copy, from any place to any length.
        const std::size_t count = (expected.size() - i + 1) / 2;
        std::vector<FeatureStore::Row> walked;
        rows.forEachIn(i, count, [&](FeatureStore::Row row) { walked.push_back(row); });
        std::vector<FeatureStore::Row> copied(count);
        rows.copyTo(i, count, copied.data());
        const std::vector<FeatureStore::Row> part(
            expected.begin() + std::ptrdiff_t(i), expected.begin() + std::ptrdiff_t(i + count));
        EXPECT_EQ(walked, part);
        EXPECT_EQ(copied, part);
    }
    std::vector<FeatureStore::Row> all;
    rows.forEach([&](FeatureStore::Row row) { all.push_back(row); });
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(rows.iteratorAt(expected.size()) == rows.end());
    if (!expected.empty()) {
        EXPECT_EQ(rows.front(), expected.front());
        EXPECT_EQ(rows.back(), expected.back());
    }
    // Moved whole, the rows leave none behind.
    LayerRows moved(std::move(rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(std::ranges::equal(moved, expected));
}

INSTANTIATE_TEST_SUITE_P(LayerRows, LayerRowsKept,
    testing::Values(RowsCase {"Empty", {}}, RowsCase {"One", {7}}, RowsCase {"OneRun", counting(0, 100)},
        RowsCase {"ListedOnly", {5, 9, 3, 3, 12, 11}},
        // 16 rows that follow one another become a run, 15 stay listed.
        RowsCase {"RunsAndListsInTurn",
            joined({{5, 9}, counting(10, 31), {7}, counting(100, LayerRows::RunRows), counting(200, 15), {300},
                counting(301, 40), {2}})},
        // A run that starts a listed segment takes its place.
        RowsCase {"ListBecomingARun", joined({counting(0, 10), counting(20, 16), {50}, counting(60, 17)})},
        // A row after a run that goes on from a row before it starts a new run.
        RowsCase {"RowAfterARunThatRepeatsIt", joined({counting(0, 20), {19}, counting(20, 16), {0, 1}})},
        RowsCase {"Descending",
            [] {
                std::vector<FeatureStore::Row> rows = counting(0, 40);
                std::reverse(rows.begin(), rows.end());
                return rows;
            }()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LayerRows, ARunTakesNoRoomARow)
{
    LayerRows rows;
    for (FeatureStore::Row row = 0; row < 1000000; ++row) {
        rows.push_back(row);
    }
    for (FeatureStore::Row row = 2000000; row < 3000000; ++row) {
        rows.push_back(row);
    }
    EXPECT_EQ(rows.size(), 2000000U);
    EXPECT_EQ(rows[999999], 999999);
    EXPECT_EQ(rows[1000000], 2000000);
    EXPECT_LT(rows.memoryUse(), std::size_t(1024));
}

// Rows that never follow one another are a list, as large as a column of them.
TEST(LayerRows, RowsWithoutRunsTakeNoMoreThanAList)
{
    LayerRows rows;
    TColumn<FeatureStore::Row> list;
    for (FeatureStore::Row row = 0; row < 200000; row += 2) {
        rows.push_back(row);
        list.push_back(row);
    }
    EXPECT_LE(rows.memoryUse(), list.capacity() * sizeof(FeatureStore::Row) + 256);
}

} // namespace
