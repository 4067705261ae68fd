// The placer's answers against a plain comparison with every box reserved:
// its rasters only make the answer quicker, never different.

#include "host/app/LabelPlacer.h"

#include <QLineF>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct PlacerCase
{
    const char* name;
    QRectF bounds;
    int boxes;
    // Boxes from this one on are reserved later (LabelPlacer::reserveLater)
    // and settled together; -1 for none. Where they are many for the view's
    // pixels they are marked all at once, else one by one.
    int laterFrom = -1;
    // The largest side of a box.
    double largest = 30;
};

class LabelPlacerAnswers : public ::testing::TestWithParam<PlacerCase>
{
};

TEST_P(LabelPlacerAnswers, AsAComparisonWithEveryBoxWould)
{
    const PlacerCase& row = GetParam();
    std::mt19937 random(7);
    // Fractional positions and sizes, boxes reaching past the view, boxes
    // meeting edge to edge: where the pixels alone could answer wrongly.
    std::uniform_real_distribution<double> x(row.bounds.left() - 20, row.bounds.right() + 20);
    std::uniform_real_distribution<double> y(row.bounds.top() - 20, row.bounds.bottom() + 20);
    std::uniform_real_distribution<double> size(0.25, row.largest);
    std::uniform_int_distribution<int> snap(0, 3);
    LabelPlacer placer(row.bounds);
    std::vector<QRectF> reserved;
    auto nextBox = [&] {
        QRectF box(x(random), y(random), size(random), size(random));
        if (snap(random) == 0) {
            // On whole pixels, as symbols at integer centres are.
            box = QRectF(std::round(box.left()), std::round(box.top()), std::round(box.width()) + 1,
                std::round(box.height()) + 1);
        }
        if (snap(random) == 1 && !reserved.empty()) {
            // Touching the last box's right edge.
            const QRectF& last = reserved.back();
            box.moveLeft(last.right());
        }
        return box;
    };
    for (int i = 0; i < row.boxes; ++i) {
        const QRectF box = nextBox();
        reserved.push_back(box);
        if (row.laterFrom >= 0 && i >= row.laterFrom) {
            placer.reserveLater(box);
        } else {
            placer.reserve(box);
        }
    }
    placer.settle();
    int free = 0;
    for (int i = 0; i < 4000; ++i) {
        const QRectF candidate = nextBox();
        bool expected = row.bounds.contains(candidate);
        for (const QRectF& box : reserved) {
            expected = expected && !box.intersects(candidate);
        }
        ASSERT_EQ(placer.isFree(candidate), expected) << "candidate " << i;
        free += expected ? 1 : 0;
    }
    // Both answers were met.
    EXPECT_GT(free, 0);
    EXPECT_LT(free, 4000 - 100);
}

INSTANTIATE_TEST_SUITE_P(LabelPlacer, LabelPlacerAnswers,
    testing::Values(PlacerCase {"Sparse", QRectF(0, 0, 400, 300), 40},
        PlacerCase {"Crowded", QRectF(0, 0, 400, 300), 600},
        PlacerCase {"OffsetBounds", QRectF(10.5, -20.25, 130.5, 97.75), 60},
        PlacerCase {"SparseLater", QRectF(0, 0, 400, 300), 40, 0},
        PlacerCase {"CrowdedLater", QRectF(0, 0, 400, 300), 600, 0},
        PlacerCase {"CrowdedHalfLater", QRectF(0, 0, 400, 300), 600, 300},
        PlacerCase {"OffsetBoundsLater", QRectF(10.5, -20.25, 130.5, 97.75), 60, 10},
        PlacerCase {"ManySmallLater", QRectF(0, 0, 160, 120), 1500, 0, 2},
        PlacerCase {"ManyHalfLater", QRectF(0, 0, 100, 80), 1200, 400, 6},
        PlacerCase {"ManyOffsetLater", QRectF(10.5, -20.25, 60.5, 37.75), 400, 10, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Symbols of a grid denser than the pixels, as a whole map of a million
// nodes puts them, reserved box by box and reserved later: the same
// labels take the same places.
TEST(LabelPlacerLater, PlacesAsBoxByBoxWhereSymbolsCrowdThePixels)
{
    const QRectF bounds(0, 0, 300, 200);
    LabelPlacer now(bounds);
    LabelPlacer later(bounds);
    // A patch of the view left empty, where labels find room.
    const QRectF empty(180, 60, 70, 50);
    for (double y = -10; y < 220; y += 0.61) {
        for (double x = -10; x < 320; x += 0.67) {
            if (!empty.contains(QPointF(x, y))) {
                const QRectF box(x - 8, y - 8, 16, 16);
                now.reserve(box);
                later.reserveLater(box);
            }
        }
    }
    later.settle();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(bounds.left() - 10, bounds.right() + 10);
    std::uniform_real_distribution<double> y(bounds.top() - 10, bounds.bottom() + 10);
    std::uniform_real_distribution<double> size(1, 25);
    int placed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<QRectF> candidates;
        for (int k = 0; k < 4; ++k) {
            candidates.emplace_back(x(random), y(random), size(random), size(random));
        }
        ASSERT_EQ(later.isFree(candidates[0]), now.isFree(candidates[0])) << "candidate " << i;
        const int chosen = now.place(candidates);
        ASSERT_EQ(later.place(candidates), chosen) << "label " << i;
        placed += chosen >= 0 ? 1 : 0;
    }
    EXPECT_GT(placed, 5);
    EXPECT_LT(placed, 2900);
}

// A pipe's one segment reserved by its two ends marks the pixels its line
// would: inside the view, across its edges, beyond it, of no length.
TEST(LabelPlacerLines, ASegmentByItsEndsAnswersAsItsLine)
{
    const QRectF bounds(5.5, -3.25, 120, 90);
    const QLineF segments[] = {{QPointF(20.3, 10.7), QPointF(21.1, 10.2)}, {QPointF(-40, 30.5), QPointF(200, 44.25)},
        {QPointF(60.5, -100), QPointF(61.5, 300)}, {QPointF(300, 300), QPointF(400, 310)},
        {QPointF(90.25, 50.75), QPointF(90.25, 50.75)}, {QPointF(125.5, 86.75), QPointF(5.5, -3.25)}};
    LabelPlacer byEnds(bounds);
    LabelPlacer byLine(bounds);
    for (const QLineF& segment : segments) {
        byEnds.reserveLine(segment.p1(), segment.p2());
        byLine.reserveLine(QPolygonF({segment.p1(), segment.p2()}));
    }
    int free = 0;
    for (double y = bounds.top(); y < bounds.bottom(); y += 1.7) {
        for (double x = bounds.left(); x < bounds.right(); x += 1.3) {
            const QRectF candidate(x, y, 3.5, 2.25);
            ASSERT_EQ(byEnds.isFree(candidate), byLine.isFree(candidate)) << x << " " << y;
            free += byLine.isFree(candidate) ? 1 : 0;
        }
    }
    EXPECT_GT(free, 100);
    EXPECT_LT(free, 4500);
}

} // namespace
