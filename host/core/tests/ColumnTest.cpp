#include "host/core/Column.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <numeric>
#include <vector>

// The column against a std::vector doing the same things: a grown, shrunk or
// moved column keeps every value where it was.
TEST(Column, GrowingShrinkingAndMovingKeepTheValues)
{
    TColumn<std::int64_t> column;
    std::vector<std::int64_t> model;
    std::vector<std::int64_t> source(5000);
    std::iota(source.begin(), source.end(), 1000);
    for (int round = 0; round < 4; ++round) {
        for (std::int64_t v = 0; v < 3000; ++v) {
            column.push_back(v * 7 + round);
            model.push_back(v * 7 + round);
        }
        column.append(source.data(), source.data() + source.size());
        model.insert(model.end(), source.begin(), source.end());
        // A reserve far beyond the size is a block realloc has to move.
        column.reserve(column.size() * 3 + 100000);
        column.shrink_to_fit();
        EXPECT_EQ(column.capacity(), column.size());
        column.resize(column.size() + 17);
        model.resize(model.size() + 17);
    }
    TColumn<std::int64_t> moved(std::move(column));
    EXPECT_TRUE(column.empty());
    ASSERT_EQ(moved.size(), model.size());
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), model.begin()));

    column = std::move(moved);
    column.resize(10);
    column.shrink_to_fit();
    column.resize(20);
    for (std::size_t i = 10; i < 20; ++i) {
        EXPECT_EQ(column[i], 0) << "values a resize adds start at zero";
    }
    column.clear();
    column.shrink_to_fit();
    EXPECT_EQ(column.data(), nullptr);
}

TEST(Column, ARefusedReserveLeavesTheColumnAsItWas)
{
    TColumn<QPointF> column;
    column.push_back(QPointF(1, 2));
    EXPECT_THROW(column.reserve(std::size_t(-1) / 4), std::bad_alloc);
    ASSERT_EQ(column.size(), 1u);
    EXPECT_EQ(column[0], QPointF(1, 2));
}
