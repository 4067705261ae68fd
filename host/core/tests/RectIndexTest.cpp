/*
 * Checks the rectangle index: an empty one, the rule for touching edges, and a larger one whose
 * answers are compared with a plain scan of the same entries.
 */
#include "host/core/RectIndex.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Lets results be compared without regard to the order in which the index returns them.
std::vector<std::int32_t> sorted(std::vector<std::int32_t> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

TEST(RectIndexTest, EmptyIndexFindsNothing)
{
    const RectIndex index;
    EXPECT_TRUE(index.isEmpty());
    EXPECT_TRUE(index.search(QRectF(-1e9, -1e9, 2e9, 2e9)).empty());
}

TEST(RectIndexTest, PointsWithEmptyBoundsAreFoundAndEdgesCount)
{
    const RectIndex index({{QRectF(QPointF(5, 5), QPointF(5, 5)), 1}, {QRectF(0, 0, 2, 2), 2}});
    EXPECT_EQ(sorted(index.searchAround(QPointF(5, 5), 0)), (std::vector<std::int32_t> {1}));
    // The area runs from (2, 2) to (5, 5), so it meets entry 2 and entry 1 in one corner point
    // each; touching counts as a hit.
    EXPECT_EQ(sorted(index.search(QRectF(2, 2, 3, 3))), (std::vector<std::int32_t> {1, 2}));
    EXPECT_TRUE(index.search(QRectF(2.5, 2.5, 1, 1)).empty());
}

// Against a plain scan, on enough rectangles to make several levels.
TEST(RectIndexTest, SearchFindsExactlyWhatAScanFinds)
{
    // A fixed seed gives the same rectangles on each run, so a failure can be repeated.
    QRandomGenerator random(42);
    std::vector<RectIndex::Entry> entries;
    for (std::int32_t i = 0; i < 5000; ++i) {
        const double x = random.bounded(1000.0);
        const double y = random.bounded(1000.0);
        // Every third rectangle has no height, to cover flat bounds too.
        entries.push_back({QRectF(x, y, random.bounded(20.0), i % 3 == 0 ? 0.0 : random.bounded(20.0)), i});
    }
    const RectIndex index(entries);
    EXPECT_EQ(index.size(), 5000);
    for (int q = 0; q < 200; ++q) {
        const QRectF area(random.bounded(1000.0), random.bounded(1000.0), random.bounded(60.0), random.bounded(60.0));
        std::vector<std::int32_t> expected;
        for (const RectIndex::Entry& entry : entries) {
            const QRectF& r = entry.bounds;
            if (!(r.right() < area.left() || r.left() > area.right() || r.bottom() < area.top()
                    || r.top() > area.bottom())) {
                expected.push_back(entry.value);
            }
        }
        // The expected values need no sorting: they were added in rising order.
        EXPECT_EQ(sorted(index.search(area)), expected);
    }
}
