// The packed R-tree: an empty one, points, searches against a plain scan and
// searches in slices.

#include "host/map/RectIndex.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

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
    EXPECT_EQ(sorted(index.search(QRectF(2, 2, 3, 3))), (std::vector<std::int32_t> {1, 2}));
    EXPECT_TRUE(index.search(QRectF(2.5, 2.5, 1, 1)).empty());
}

// Against a plain scan, on enough rectangles to make several levels.
TEST(RectIndexTest, SearchFindsExactlyWhatAScanFinds)
{
    QRandomGenerator random(42);
    std::vector<RectIndex::Entry> entries;
    for (std::int32_t i = 0; i < 5000; ++i) {
        const double x = random.bounded(1000.0);
        const double y = random.bounded(1000.0);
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
        EXPECT_EQ(sorted(index.search(area)), expected);
    }
}

// A search in slices finds what one search finds, whatever the slice, and
// an empty index is done at once; the bounds hold every rectangle.
TEST(RectIndexTest, ASearchInSlicesFindsWhatOneSearchFinds)
{
    QRandomGenerator random(7);
    std::vector<RectIndex::Entry> entries;
    QRectF all;
    for (std::int32_t i = 0; i < 3000; ++i) {
        const QRectF r(random.bounded(500.0), random.bounded(500.0), random.bounded(8.0), random.bounded(8.0));
        all = all.isNull() ? r : all.united(r);
        entries.push_back({r, i});
    }
    const RectIndex index(entries);
    EXPECT_EQ(index.bounds(), all);
    EXPECT_TRUE(RectIndex().bounds().isNull());
    const QRectF areas[] = {QRectF(-10, -10, 600, 600), QRectF(100, 120, 80, 40), QRectF(600, 600, 5, 5)};
    for (const QRectF& area : areas) {
        const std::vector<std::int32_t> expected = sorted(index.search(area));
        for (const int budget : {1, 7, 16, 100000}) {
            RectIndex::Search search(area);
            std::vector<std::int32_t> found;
            int calls = 1;
            while (!index.searchSome(search, found, budget)) {
                ++calls;
            }
            EXPECT_TRUE(search.isDone());
            EXPECT_EQ(sorted(found), expected) << budget;
            // The root alone is a node's visit: one call only when it misses the area.
            if (budget == 1 && !expected.empty()) {
                EXPECT_GT(calls, 1);
            }
        }
    }
    RectIndex::Search nothing(QRectF(0, 0, 1, 1));
    std::vector<std::int32_t> found;
    EXPECT_TRUE(RectIndex().searchSome(nothing, found, 1));
    EXPECT_TRUE(found.empty());
}
