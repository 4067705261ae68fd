/*
 * Holds TLiveRows to the answers of LiveModel, which finds them by walking a vector of flags. Rank
 * is the number of live rows before a row, and select is the row at a given place among the live
 * ones. The build test and the append-and-remove test make the same changes to both sides, then
 * answersAsTheModel compares the two.
 */
#include "plugin/PNLiveRows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// What the counts must answer, by walking the rows.
struct LiveModel
{
    std::vector<bool> live;

    // Counts strictly before the row, so the row may equal the size. With live, dead, live:
    // rank(2) is 1 and rank(3) is 2, the total.
    std::size_t rank(std::size_t row) const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < row; ++i) {
            count += live[i] ? 1 : 0;
        }
        return count;
    }
    std::size_t liveCount() const { return rank(live.size()); }
    std::size_t select(std::size_t position) const
    {
        for (std::size_t i = 0; i < live.size(); ++i) {
            // The position goes down on live rows only, since && skips the decrement for a dead
            // one. With live, dead, live, select(1) passes row 0, skips row 1 and returns 2. A
            // position past the last live row gives the size.
            if (live[i] && position-- == 0) {
                return i;
            }
        }
        return live.size();
    }
};

::testing::AssertionResult answersAsTheModel(const TLiveRows& rows, const LiveModel& model)
{
    if (rows.rowCount() != model.live.size()) {
        return ::testing::AssertionFailure() << "rows " << rows.rowCount() << ", model " << model.live.size();
    }
    // Runs one past the last row, where rank is the total of live rows.
    for (std::size_t row = 0; row <= model.live.size(); ++row) {
        if (rows.rank(row) != model.rank(row)) {
            return ::testing::AssertionFailure()
                << "rank of " << row << ": " << rows.rank(row) << ", model " << model.rank(row);
        }
    }
    // Stops at the last live row; what select gives beyond it is not compared.
    for (std::size_t position = 0; position < model.liveCount(); ++position) {
        if (rows.select(position) != model.select(position)) {
            return ::testing::AssertionFailure()
                << "select of " << position << ": " << rows.select(position) << ", model " << model.select(position);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PNLiveRowsTest, NothingIsCountedBeforeItIsBuilt)
{
    TLiveRows rows;
    EXPECT_FALSE(rows.built());
    rows.build(0, [](std::size_t) { return true; });
    EXPECT_TRUE(rows.built());
    EXPECT_EQ(rows.rowCount(), 0u);
    // A row appended to counts built for no rows is live and becomes row 0.
    rows.append();
    EXPECT_EQ(rows.select(0), 0u);
    rows.clear();
    EXPECT_FALSE(rows.built());
}

// Patterns of dead rows at the ends, in runs and alone, across the sizes
// whose powers of two the counts' tree turns on.
TEST(PNLiveRowsTest, BuiltCountsFindEveryLiveRow)
{
    struct Pattern
    {
        const char* name;
        bool (*live)(std::size_t row, std::size_t count);
    };
    // With one row, the patterns that kill row 0 or the last row leave nothing live, so only the
    // ranks are compared there.
    const Pattern patterns[] = {
        {"all live", [](std::size_t, std::size_t) { return true; }},
        {"first dead", [](std::size_t row, std::size_t) { return row != 0; }},
        {"last dead", [](std::size_t row, std::size_t count) { return row + 1 != count; }},
        {"every third dead", [](std::size_t row, std::size_t) { return row % 3 != 0; }},
        {"first half dead", [](std::size_t row, std::size_t count) { return row >= count / 2; }},
        {"one live in the middle", [](std::size_t row, std::size_t count) { return row == count / 2; }},
    };
    for (const Pattern& pattern : patterns) {
        for (const std::size_t count : {1u, 2u, 7u, 8u, 9u, 64u, 100u}) {
            SCOPED_TRACE(::testing::Message() << pattern.name << ", " << count << " rows");
            LiveModel model;
            for (std::size_t row = 0; row < count; ++row) {
                model.live.push_back(pattern.live(row, count));
            }
            TLiveRows rows;
            // The cast turns the proxy that vector<bool> hands out into a plain bool.
            rows.build(count, [&](std::size_t row) { return bool(model.live[row]); });
            EXPECT_TRUE(answersAsTheModel(rows, model));
        }
    }
}

// Rows appended and taken out in a random order, as a script makes and
// removes parts, answer as counting them afresh would.
TEST(PNLiveRowsTest, AppendingAndRemovingKeepTheCounts)
{
    // A fixed seed, so a failing step comes back on the next run.
    std::mt19937 random(5);
    LiveModel model;
    TLiveRows rows;
    rows.build(0, [](std::size_t) { return true; });
    for (int step = 0; step < 600; ++step) {
        const std::size_t live = model.liveCount();
        // Appends about two times in three, and without fail when nothing is live, as the other
        // branch takes a remainder by the live count.
        if (live == 0 || random() % 3 != 0) {
            rows.append();
            model.live.push_back(true);
        } else {
            // Picked among the live rows, so a row is not removed twice.
            const std::size_t row = model.select(random() % live);
            rows.remove(row);
            // The row stays in place as a dead one: later rows keep their numbers and the row
            // count does not shrink.
            model.live[row] = false;
        }
        // The comparison walks the model again for every row, so it is made now and then and once
        // more at the end.
        if (step % 37 == 0) {
            ASSERT_TRUE(answersAsTheModel(rows, model)) << "step " << step;
        }
    }
    EXPECT_TRUE(answersAsTheModel(rows, model));
}

} // namespace
