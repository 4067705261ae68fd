// Feature columns: values kept through growing, shrinking and moving as a
// std::vector keeps them, a refused reserve, and the watch told of each
// block a column lets go of.

#include "host/map/Column.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <memory>
#include <numeric>
#include <thread>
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

// A watch that records each block a column was about to let go of, with the
// column's values still readable there.
class RecordingWatch final : public TColumnBlockWatch
{
public:
    explicit RecordingWatch(const TColumn<std::int32_t>& column)
        : m_column(column)
    {
        current() = this;
    }
    ~RecordingWatch() { current() = nullptr; }
    void beforeRelease() override
    {
        told.push_back(m_column.data());
        firstValues.push_back(m_column.empty() ? -1 : m_column[0]);
    }

    std::vector<const std::int32_t*> told;
    std::vector<std::int32_t> firstValues;

private:
    const TColumn<std::int32_t>& m_column;
};

// The thread that makes a column's pages ahead of it must hear of every block
// the column lets go of, before it goes: a grow, a shrink, a move onto it and
// its end; and nothing of columns of other threads.
TEST(Column, EveryBlockLetGoIsToldToTheWatchFirst)
{
    auto column = std::make_unique<TColumn<std::int32_t>>();
    RecordingWatch watch(*column);
    for (std::int32_t v = 0; v < 16; ++v) {
        column->push_back(v + 5);
    }
    EXPECT_TRUE(watch.told.empty()) << "the first block replaces none";
    const std::int32_t* first = column->data();
    column->push_back(99);
    ASSERT_EQ(watch.told.size(), 1u);
    EXPECT_EQ(watch.told[0], first);
    EXPECT_EQ(watch.firstValues[0], 5);

    column->shrink_to_fit();
    EXPECT_EQ(watch.told.size(), 2u);
    TColumn<std::int32_t> other;
    other.push_back(1);
    *column = std::move(other);
    EXPECT_EQ(watch.told.size(), 3u) << "a move onto the column lets its block go";
    column->clear();
    column->shrink_to_fit();
    EXPECT_EQ(watch.told.size(), 4u);
    EXPECT_EQ(column->data(), nullptr);
    column->push_back(3);
    column.reset();
    EXPECT_EQ(watch.told.size(), 5u) << "a column that goes lets its block go";

    std::thread([] {
        TColumn<std::int32_t> elsewhere;
        for (std::int32_t v = 0; v < 1000; ++v) {
            elsewhere.push_back(v);
        }
    }).join();
    EXPECT_EQ(watch.told.size(), 5u) << "a column of another thread is not the watch's";
}

// Offsets near their block's first, far beyond it, below it and moved back
// and forth all read back as set, against a std::vector doing the same.
TEST(OffsetColumn, EveryOffsetReadsBackAsSet)
{
    TOffsetColumn column;
    std::vector<std::uint32_t> model;
    std::uint32_t next = 0;
    for (std::uint32_t row = 0; row < 1000; ++row) {
        // Runs of a few units, now and then one too long for two bytes.
        next += row % 97 == 5 ? 70000 : row % 7;
        column.push_back(next);
        model.push_back(next);
    }
    const std::pair<std::size_t, std::uint32_t> changes[]
        = {{3, 0xFFFFFFFFu}, {64, 0}, {65, 0}, {130, 5}, {3, model[3]}, {999, model[999] + 65534}, {998, 0xFFFF}};
    for (const auto& [row, offset] : changes) {
        column.set(row, offset);
        model[row] = offset;
    }
    ASSERT_EQ(column.size(), model.size());
    for (std::size_t row = 0; row < model.size(); ++row) {
        ASSERT_EQ(column[row], model[row]) << "row " << row;
    }
    EXPECT_EQ(column.back(), model.back());
    column.shrink_to_fit();
    EXPECT_EQ(column.capacity(), column.size());
    EXPECT_EQ(column[500], model[500]);
}
