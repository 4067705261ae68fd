/*
 * Pins down the observable rules of the shape figures: type codes, containment and distance
 * queries, conversion between kinds, and edits that can be undone. Query tests build shapes
 * without an owner and compare the answers with hand-worked geometry, one group driven by a table
 * of factory functions. Conversion tests register the test multipart class first, because their
 * polyline and polygon results are read back through it. Tests of undo attach the figure to a test
 * owner, whose journal and notification list show what each setter recorded.
 */
#include "ShapeFixture.h"

#include "sx/geometry/Affines.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// In the known codes the last digit is the base kind, the teens carry both measures and z, and the
// twenties carry measures alone: 13 and 23 both have base 3, but 23 has no z. The last digit is no
// rule for other codes, since 40 still gives base 1.
TEST(ShapeTypes, CodesTellTheirKindMeasuresZAndCaption)
{
    struct Row
    {
        int code;
        int base;
        bool measures;
        bool z;
        const char* caption;
    };
    const Row rows[] = {
        {1, 1, false, false, "Точка"},
        {3, 3, false, false, "Полилиния"},
        {5, 5, false, false, "Полигон"},
        {8, 8, false, false, "Мультиточка"},
        {11, 1, true, true, "Точка трёхмерная"},
        {13, 3, true, true, "Полилиния трёхмерная"},
        {15, 5, true, true, "Полигон трёхмерный"},
        {18, 8, true, true, "Мультиточка трёхмерная"},
        {21, 1, true, false, "Точка с мерой"},
        {23, 3, true, false, "Полилиния с мерой"},
        {25, 5, true, false, "Полигон с мерой"},
        {28, 8, true, false, "Мультиточка с мерой"},
        // Unknown codes: base 1, nothing carried, the caption of 18.
        {0, 1, false, false, "Мультиточка трёхмерная"},
        {31, 1, false, false, "Мультиточка трёхмерная"},
        {40, 1, false, false, "Мультиточка трёхмерная"},
    };
    for (const Row& row : rows) {
        // The checks share the same lines for every row, so the code is added to the failure
        // message to tell which row broke.
        SCOPED_TRACE(row.code);
        EXPECT_EQ(BaseShapeType(row.code), row.base);
        EXPECT_EQ(ShapeTypeHasMeasures(row.code), row.measures);
        EXPECT_EQ(ShapeTypeHasZ(row.code), row.z);
        EXPECT_EQ(ShapeTypeCaption(row.code), QString::fromUtf8(row.caption));
    }
}

// A default-constructed object must already answer its code, since conversion chooses by code
// rather than by class.
TEST(ShapeTypes, EveryClassAnswersItsCode)
{
    EXPECT_EQ(TShapePoint().GetShapeType(), 1);
    EXPECT_EQ(TShapePointM().GetShapeType(), 21);
    EXPECT_EQ(TShapePointZ().GetShapeType(), 11);
    EXPECT_EQ(TShapeMultipoint().GetShapeType(), 8);
    EXPECT_EQ(TShapeMultipointM().GetShapeType(), 28);
    EXPECT_EQ(TShapeMultipointZ().GetShapeType(), 18);
    EXPECT_EQ(TShapeMultipointZ().GetCaption(), QStringLiteral("Мультиточка трёхмерная"));
}

// ---------------------------------------------------------------------------
// Lies within and intersects

using ShapeMaker = std::function<std::unique_ptr<TShapeFigure>()>;

// One case of the table, asked as "self against other". The shapes are held as factories because a
// unique_ptr cannot be copied, while the parameter generator copies its rows; each test also gets
// fresh shapes this way.
struct WithinRow
{
    const char* name;
    ShapeMaker self;
    ShapeMaker other;
    // The limit is inclusive where it applies: a point at distance 1 from a polyline passes with 1
    // and fails with 0.5.
    double tolerance;
    // Not symmetric: a point lies within the square around it, but the square does not lie within
    // the point.
    bool within;
    // Independent of within. A polygon inside another is within it yet does not intersect it,
    // because no edges cross, whereas a polygon around a point does intersect that point.
    bool intersects;
};

// Four vertices without a repeated first one; the edge from (10, 0) back to (0, 0) is implied by
// the polygon kind.
std::unique_ptr<TShapeFigure> square10()
{
    return polygon({{{0, 0}, {0, 10}, {10, 10}, {10, 0}}});
}

std::unique_ptr<TShapeFigure> point(double x, double y)
{
    return std::make_unique<TShapePoint>(TModelPoint {x, y});
}

std::unique_ptr<TShapeFigure> multipoint(TModelPointDynArray points)
{
    return std::make_unique<TShapeMultipoint>(points);
}

class ShapeWithin : public testing::TestWithParam<WithinRow>
{
};

TEST_P(ShapeWithin, AnswersTheTable)
{
    const WithinRow& row = GetParam();
    // The queries take raw pointers, so both shapes are kept in locals until the two checks are
    // done.
    const auto self = row.self();
    const auto other = row.other();
    EXPECT_EQ(self->LiesWithin(other.get(), row.tolerance), row.within);
    EXPECT_EQ(self->Intersects(other.get(), row.tolerance), row.intersects);
}

const WithinRow withinRows[] = {
    {"PointInsidePolygonAtToleranceZero", [] { return point(5, 5); }, square10, 0, true, true},
    {"PointInsidePolygonAtToleranceHundred", [] { return point(5, 5); }, square10, 100, true, true},
    {"PointOneOutsidePolygonAtToleranceZero", [] { return point(11, 5); }, square10, 0, false, false},
    // Polygons use containment only, whatever the tolerance.
    {"PointOneOutsidePolygonAtToleranceHundred", [] { return point(11, 5); }, square10, 100, false, false},
    {"PointOneFromPolylineAtToleranceHalf", [] { return point(5, 1); },
        [] {
            return polyline({{{0, 0}, {10, 0}}});
        },
        0.5, false, false},
    {"PointOneFromPolylineAtToleranceOne", [] { return point(5, 1); },
        [] {
            return polyline({{{0, 0}, {10, 0}}});
        },
        1, true, true},
    {"PointOnPoint", [] { return point(1, 1); }, [] { return point(1, 1); }, 0, true, true},
    {"EmptyMultipointLiesWithinNothing", [] { return multipoint({}); }, square10, 100, false, false},
    {"MultipointAllInside",
        [] {
            return multipoint({{1, 1}, {9, 9}});
        },
        square10, 0, true, true},
    {"MultipointOneOutside",
        [] {
            // The point (1, 1) is inside, but (19, 9) is not, and that one point makes both
            // answers false: for a multipoint, Intersects is not satisfied by a single hit.
            return multipoint({{1, 1}, {19, 9}});
        },
        square10, 0, false, false},
    {"PolylineNearAPoint",
        [] {
            // Both vertices count: they are 0 and 0.5 away from the point, each under the
            // tolerance of 1.
            return polyline({{{0, 0}, {0.5, 0}}});
        },
        [] { return point(0, 0); }, 1, true, true},
    // The other polyline's last vertex runs on beyond this one: it is not checked.
    {"PolylineFollowedByALongerPolyline",
        [] {
            return polyline({{{0, 0}, {10, 0}}});
        },
        [] {
            // The lines run parallel 0.5 apart, which is near enough for within at tolerance 1.
            // Intersects stays false because the tolerance does not turn nearness into a crossing.
            return polyline({{{0, 0.5}, {10, 0.5}, {20, 0.5}}});
        },
        1, true, false},
    {"PolylineAlongAShorterPolyline",
        [] {
            // The end (20, 0) is about 10.01 from the nearest place on the other line, (10, 0.5),
            // so the near start does not help.
            return polyline({{{0, 0}, {20, 0}}});
        },
        [] {
            return polyline({{{0, 0.5}, {10, 0.5}}});
        },
        1, false, false},
    {"PolylineInsidePolygon",
        [] {
            // Both ends are inside and no edge of the square is met, hence within without
            // intersecting.
            return polyline({{{2, 2}, {8, 8}}});
        },
        square10, 0, true, false},
    {"PolylineCrossingPolygon",
        [] {
            // Leaves the square through its right edge at (10, 5), so the answers are the reverse
            // of the row above.
            return polyline({{{2, 2}, {18, 8}}});
        },
        square10, 0, false, true},
    {"PolygonInsidePolygonDoesNotIntersect",
        [] {
            return polygon({{{2, 2}, {2, 8}, {8, 8}, {8, 2}}});
        },
        square10, 0, true, false},
    {"PolygonsWhoseEdgesCross",
        [] {
            // The outlines cross at (5, 10) and (10, 5).
            return polygon({{{5, 5}, {5, 15}, {15, 15}, {15, 5}}});
        },
        square10, 0, false, true},
    {"PolygonPartlyOutside",
        [] {
            // Four of the five vertices are inside; (12, 15) alone lies outside and is enough to
            // refuse within. The two edges that meet there cross the top side y = 10.
            return polygon({{{1, 5}, {5, 5}, {5, 9}, {12, 15}, {2, 9}}});
        },
        square10, 0, false, true},
    {"PolygonAroundAPoint", square10, [] { return point(5, 5); }, 0, false, true},
};

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Shapes, ShapeWithin, testing::ValuesIn(withinRows),
    [](const testing::TestParamInfo<WithinRow>& info) { return std::string(info.param.name); });

TEST(ShapeQueries, DistanceByKind)
{
    EXPECT_DOUBLE_EQ(TShapePoint({3, 4}).Distance({0, 0}, -1), 5);
    // A point inside a polygon answers -1, which is a marker and not a length.
    EXPECT_DOUBLE_EQ(square10()->Distance({5, 5}, -1), -1);
    // The nearest place is the corner (10, 10), with offsets 3 and 4, giving 5.
    EXPECT_DOUBLE_EQ(square10()->Distance({13, 14}, -1), 5);
    EXPECT_DOUBLE_EQ(polyline({{{0, 0}, {10, 0}}})->Distance({5, 2}, -1), 2);
    // The points are not joined by a segment: (9, 0) is 1 from the second point, where a line
    // between them would give 0.
    EXPECT_DOUBLE_EQ(TShapeMultipoint(TModelPointDynArray {{0, 0}, {10, 0}}).Distance({9, 0}, 0), 1);
    // With no points there is nothing to measure, so a marker value comes back and must be checked
    // before the result is used as a length.
    EXPECT_EQ(TShapeMultipoint(TModelPointDynArray {}).Distance({0, 0}, 0), UndefinedValue);
}

TEST(ShapeQueries, ShapeDistanceAndCentre)
{
    const auto square = square10();
    const TShapeMultipoint points(TModelPointDynArray {{20, 5}, {13, 14}});
    const TShapePoint single({5, 12});
    // The point is 2 above the top side y = 10. The swapped call must agree, whichever argument is
    // the polygon.
    EXPECT_DOUBLE_EQ(ShapeDistance(&single, square.get()), 2);
    EXPECT_DOUBLE_EQ(ShapeDistance(square.get(), &single), 2);
    // The smallest distance wins: (20, 5) is 10 from the right side and (13, 14) is 5 from the
    // corner.
    EXPECT_DOUBLE_EQ(ShapeDistance(&points, square.get()), 5);
    EXPECT_DOUBLE_EQ(ShapeDistance(square.get(), &points), 5);
    const auto line = polyline({{{20, 0}, {20, 10}}});
    EXPECT_DOUBLE_EQ(ShapeDistance(square.get(), line.get()), 10);
    const TShapeMultipoint empty(TModelPointDynArray {});
    EXPECT_EQ(ShapeDistance(&empty, square.get()), UndefinedValue);

    EXPECT_TRUE(SameModelPoint(ShapeCenter(&single), {5, 12}));
    // The middle of the bounds: x is (20 + 13) / 2 and y is (5 + 14) / 2.
    EXPECT_TRUE(SameModelPoint(ShapeCenter(&points), {16.5, 9.5}));
    EXPECT_TRUE(SameModelPoint(ShapeCenter(square.get()), {5, 5}));
    // An empty shape has its centre at the origin, which looks like a real centre; the empty
    // bounds checked next are what tells the two apart.
    EXPECT_TRUE(SameModelPoint(ShapeCenter(polygon({}).get()), {0, 0}));
    EXPECT_TRUE(IsDoubleRectEmpty(polygon({}).get()->GetBounds()));
    EXPECT_TRUE(IsDoubleRectEmpty(empty.GetBounds()));
}

TEST(ShapeQueries, SegmentTouchesByKind)
{
    const TShapePoint single({5, 1});
    EXPECT_TRUE(SegmentTouches(&single, {0, 0}, {10, 0}, 1));
    EXPECT_FALSE(SegmentTouches(&single, {0, 0}, {10, 0}, 0.5));
    // One near point is enough here: (50, 50) is far off, but (5, 0.25) is within 0.5 of the
    // segment.
    const TShapeMultipoint points(TModelPointDynArray {{50, 50}, {5, 0.25}});
    EXPECT_TRUE(SegmentTouches(&points, {0, 0}, {10, 0}, 0.5));
    const auto square = square10();
    EXPECT_TRUE(SegmentTouches(square.get(), {5, 5}, {15, 5}, 0));
    // The segment lies wholly inside, 2 from the nearest sides, and even a tolerance of 100 does
    // not make it touch: for a polygon neither its interior nor nearness to an edge counts.
    EXPECT_FALSE(SegmentTouches(square.get(), {2, 5}, {8, 5}, 100));
    // The closing edge (10, 0)-(0, 0) counts for polygons only.
    const auto open = polyline({{{0, 0}, {0, 10}, {10, 10}, {10, 0}}});
    EXPECT_TRUE(SegmentTouches(square.get(), {5, -5}, {5, 5}, 0));
    EXPECT_FALSE(SegmentTouches(open.get(), {5, -5}, {5, 5}, 0));
}

TEST(ShapeQueries, BoundsAreCachedUntilTheCoordinatesChange)
{
    TShapeMultipoint points(TModelPointDynArray {{0, 0}, {2, 3}});
    const TModelRect bounds = points.GetBounds();
    // The rectangle lists left, top, right, bottom, with top as the larger y: the points (0, 0)
    // and (2, 3) give 0, 3, 2, 0.
    EXPECT_TRUE(SameDoubleRect(bounds, {0, 3, 2, 0}));
    EXPECT_TRUE(points.IsCacheValid(0));
    // The change must drop the cached bounds; otherwise the next GetBounds would still return the
    // rectangle of (2, 3).
    points.SetPoint(1, {4, -1});
    EXPECT_FALSE(points.IsCacheValid(0));
    EXPECT_TRUE(SameDoubleRect(points.GetBounds(), {0, 0, 4, -1}));
}

// ---------------------------------------------------------------------------
// Conversion

class ShapeConversion : public testing::Test
{
protected:
    // Must run before any conversion to a polyline or polygon, as the tests expect those results
    // to be TTestMultipart objects.
    void SetUp() override { registerTestMultiparts(); }

    static const TTestMultipart& multipart(const std::unique_ptr<TShapeFigure>& shape)
    {
        // The cast to a reference throws on a wrong class, so an unexpected result fails the test
        // instead of being misread.
        return dynamic_cast<const TTestMultipart&>(*shape);
    }
};

TEST_F(ShapeConversion, PointBecomesEveryKind)
{
    const TShapePoint source({5, 7});
    const auto asPolygon = ConvertShapeType(&source, 5);
    ASSERT_TRUE(asPolygon);
    EXPECT_EQ(asPolygon->GetShapeType(), 5);
    ASSERT_EQ(multipart(asPolygon).geometry().Parts.size(), 1);
    // The single point is repeated up to the size the kind needs, three times for a polygon and
    // twice for a polyline.
    EXPECT_TRUE(samePoints(multipart(asPolygon).geometry().Parts[0], {{5, 7}, {5, 7}, {5, 7}}));
    const auto asPolyline = ConvertShapeType(&source, 3);
    EXPECT_TRUE(samePoints(multipart(asPolyline).geometry().Parts[0], {{5, 7}, {5, 7}}));
    const auto asMultipoint = ConvertShapeType(&source, 8);
    EXPECT_TRUE(samePoints(dynamic_cast<TShapeMultipoint&>(*asMultipoint).Points(), {{5, 7}}));
}

TEST_F(ShapeConversion, PointWithZCarriesItsValuesWhereTheTargetHasThem)
{
    // After the point come z and then the measure: z is 9 and the measure is 2.
    const TShapePointZ source({1, 2}, 9, 2);
    const auto asPolylineZ = ConvertShapeType(&source, 13);
    const TMultipartRecord& line = multipart(asPolylineZ).geometry();
    // Values are repeated together with the point, so each list keeps one entry per vertex.
    EXPECT_EQ(line.Measures, TDoubleDynMatrix({{2, 2}}));
    EXPECT_EQ(line.Zs, TDoubleDynMatrix({{9, 9}}));
    const auto asPointM = ConvertShapeType(&source, 21);
    EXPECT_EQ(dynamic_cast<TShapePoint&>(*asPointM).GetM(), 2);
    EXPECT_EQ(dynamic_cast<TShapePoint&>(*asPointM).GetZ(), 0);
    const auto asPointZ = ConvertShapeType(&source, 11);
    EXPECT_EQ(dynamic_cast<TShapePoint&>(*asPointZ).GetM(), 2);
    EXPECT_EQ(dynamic_cast<TShapePoint&>(*asPointZ).GetZ(), 9);
    // A measure never turns into a z value.
    const TShapePointM measured({1, 2}, 4);
    const auto measuredToZ = ConvertShapeType(&measured, 11);
    EXPECT_EQ(dynamic_cast<TShapePoint&>(*measuredToZ).GetM(), 4);
    EXPECT_EQ(dynamic_cast<TShapePoint&>(*measuredToZ).GetZ(), 0);
}

TEST_F(ShapeConversion, RingsCloseForPolylinesAndStayForPolygons)
{
    const TModelPoint a {0, 0}, b {0, 1}, c {1, 1}, d {1, 0};
    // The lists are points, measures and z values by part; the last is empty because code 25 has
    // no z.
    TTestMultipart ring(25, {{{a, b, c, d}}, {{1, 2, 3, 4}}, {}});
    const auto line = ConvertShapeType(&ring, 23);
    EXPECT_TRUE(samePoints(multipart(line).geometry().Parts[0], {a, b, c, d, a}));
    // The closing vertex brings the measure of the first one, 1, so measures stay parallel to
    // points.
    EXPECT_EQ(multipart(line).geometry().Measures, TDoubleDynMatrix({{1, 2, 3, 4, 1}}));
    // Going back does not remove the closing vertex, so a round trip turns four points into five.
    const auto back = ConvertShapeType(line.get(), 5);
    EXPECT_TRUE(samePoints(multipart(back).geometry().Parts[0], {a, b, c, d, a}));
    // An empty ring has no first point to repeat and must stay empty.
    const auto empty = ConvertShapeType(polygon({{}}).get(), 3);
    EXPECT_TRUE(multipart(empty).geometry().Parts[0].isEmpty());
}

TEST_F(ShapeConversion, MultipointToPointIsTheCentreOfItsBoundsWithTheAverageMeasure)
{
    const TShapeMultipointM source(TModelPointDynArray {{0, 0}, {4, 2}, {1, 10}}, {1, 2, 3});
    const auto asPoint = ConvertShapeType(&source, 21);
    const auto& p = dynamic_cast<TShapePoint&>(*asPoint);
    // The bounds run from 0 to 4 and from 0 to 10, giving (2, 5); averaging the points themselves
    // would give (5/3, 4). The measure is averaged: (1 + 2 + 3) / 3 = 2.
    EXPECT_TRUE(SameModelPoint(p.GetPoint(), {2, 5}));
    EXPECT_EQ(p.GetM(), 2);
    const TShapeMultipoint empty(TModelPointDynArray {});
    const auto emptyPoint = ConvertShapeType(&empty, 1);
    EXPECT_TRUE(SameModelPoint(dynamic_cast<TShapePoint&>(*emptyPoint).GetPoint(), {0, 0}));
}

TEST_F(ShapeConversion, PartsBecomeOneMultipointInPartOrder)
{
    // Two parts of two points and one point; measures and z values are split the same way, so all
    // three lists flatten in step.
    TTestMultipart lines(13, {{{{0, 0}, {1, 1}}, {{2, 2}}}, {{1, 2}, {3}}, {{7, 8}, {9}}});
    const auto asMultipoint = ConvertShapeType(&lines, 18);
    const auto& points = dynamic_cast<TShapeMultipointZ&>(*asMultipoint);
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(points.Measures(), TDoubleDynArray({1, 2, 3}));
    EXPECT_EQ(points.Zs(), TDoubleDynArray({7, 8, 9}));
    // Into a kind without z the values are lost, into one with z from a plain source they are 0.
    const TShapeMultipoint plain(TModelPointDynArray {{1, 1}, {2, 2}});
    const auto withZ = ConvertShapeType(&plain, 13);
    EXPECT_EQ(multipart(withZ).geometry().Zs, TDoubleDynMatrix({{0, 0}}));
    EXPECT_EQ(multipart(withZ).geometry().Measures, TDoubleDynMatrix({{0, 0}}));
}

TEST_F(ShapeConversion, UnknownTargetIsNullAndUnknownSourceRaises)
{
    const TShapePoint source({1, 1});
    // Callers have two failures to handle: a null result for an unknown target code or a null
    // source, and an exception for a source whose own code is unknown.
    EXPECT_EQ(ConvertShapeType(&source, 2), nullptr);
    EXPECT_EQ(ConvertShapeType(nullptr, 1), nullptr);
    TTestMultipart odd(31);
    EXPECT_THROW(ConvertShapeType(&odd, 1), EShapeError);
}

TEST_F(ShapeConversion, AssignConvertsAndOnlyTheConvertedFlagsTravel)
{
    TShapePoint hidden({3, 4});
    hidden.SetVisible(false);
    TShapeMultipoint target;
    // The kinds differ, so the source is converted first. Its coordinates arrive but its hidden
    // state does not, and the target stays visible.
    target.Assign(&hidden);
    EXPECT_TRUE(samePoints(target.Points(), {{3, 4}}));
    EXPECT_TRUE(target.GetVisible());

    TShapePoint same;
    // With the same kind on both sides the visible flag is copied too.
    same.Assign(&hidden);
    EXPECT_TRUE(SameModelPoint(same.GetPoint(), {3, 4}));
    EXPECT_FALSE(same.GetVisible());

    // A polygon assigned to a polyline figure gives closed parts.
    const auto ring = polygon({{{0, 0}, {0, 1}, {1, 1}}});
    TTestMultipart line(3);
    line.Assign(ring.get());
    EXPECT_TRUE(samePoints(line.geometry().Parts[0], {{0, 0}, {0, 1}, {1, 1}, {0, 0}}));

    // Anything that is no shape is ignored.
    TTestPoint notAShape;
    same.Assign(&notAShape);
    EXPECT_TRUE(SameModelPoint(same.GetPoint(), {3, 4}));
}

TEST_F(ShapeConversion, AssignToAProtectedShapeRaisesAndChangesNothing)
{
    TShapeMultipoint target(TModelPointDynArray {{1, 1}, {2, 2}});
    target.SetProtected(true);
    TShapePoint source({5, 5});
    // The exception must come before any coordinate is replaced, so that a refused assignment
    // leaves both old points in place.
    EXPECT_THROW(target.Assign(&source), EFigureError);
    EXPECT_TRUE(samePoints(target.Points(), {{1, 1}, {2, 2}}));
}

// ---------------------------------------------------------------------------
// Points

TEST(ShapePoints, SettersRecordUndoAndSkipTheSameValue)
{
    // Declared before the figure so that it is destroyed after it, since the figure is given its
    // address.
    TTestOwner owner;
    TShapePointZ point(&owner);
    point.SetPoint({1, 2});
    point.SetZ(9);
    point.SetM(2);
    EXPECT_EQ(owner.journal.UndoBlocks().size(), 3u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение меры фигуры"));
    // Drops the notifications of the three real edits, so an empty list below proves that the
    // repeated values sent none.
    owner.notifications.clear();
    // A difference of 1e-12 falls under the tolerance of the point comparison and counts as no
    // change.
    point.SetPoint({1, 2 + 1e-12});
    point.SetM(2);
    EXPECT_EQ(owner.journal.UndoBlocks().size(), 3u);
    EXPECT_TRUE(owner.notifications.empty());

    // Undo runs backwards through the edits: measure, then z, then the point. The redo afterwards
    // therefore restores the point first.
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(point.GetM(), 0);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(point.GetZ(), 0);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {0, 0}));
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {1, 2}));
}

TEST(ShapePoints, ProtectionRaisesOnlyForARealChangeOfTheMeasure)
{
    TShapePointM point({1, 1}, 5);
    point.SetProtected(true);
    // The test for an equal value comes before the one for protection, so setting 5 again passes
    // while 6 raises.
    EXPECT_NO_THROW(point.SetM(5));
    EXPECT_THROW(point.SetM(6), EFigureError);
    EXPECT_THROW(point.SetPoint({2, 2}), EFigureError);
    // A protected point offers no handles to drag.
    EXPECT_EQ(point.GetAdjustPointCount(), 0);
}

TEST(ShapePoints, PlainPointIgnoresMeasureAndZ)
{
    TShapePoint point({1, 1});
    // Setting a value the kind does not carry is silently ignored, so code working through the
    // base class need not check the kind first.
    point.SetM(3);
    point.SetZ(4);
    EXPECT_EQ(point.GetM(), 0);
    EXPECT_EQ(point.GetZ(), 0);
}

TEST(ShapePoints, MoveAdjustPointIsOneUndoBlockOfItsName)
{
    TTestOwner owner;
    TShapePoint point(&owner);
    point.MoveAdjustPointTo(0, {4, 5});
    // Stops the test here when the count is wrong, because back() on an empty list is undefined.
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Перемещение точки настройки"));
    EXPECT_EQ(point.GetAdjustPointCaption(0, 0), QStringLiteral("Перемещение точки"));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {0, 0}));
}

TEST(ShapePoints, TransformMovesWithOneUndoBlock)
{
    TTestOwner owner;
    TShapePoint point(&owner);
    // The move is one step for the user: a single undo returns the point from (10, 0) to the
    // origin.
    point.MoveBy(10, 0);
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {10, 0}));
    EXPECT_EQ(owner.journal.UndoBlocks().size(), 1u);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {0, 0}));
}

TEST(ShapePoints, SetPointZMIsOneEdit)
{
    TTestOwner owner;
    TShapePointZ point(&owner);
    // Changes all three values in one block, where separate setters would record three, so one
    // undo must reset the point, z and measure together.
    point.SetPointZM({1, 1}, 2, 3);
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение координат фигуры"));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(point.GetZ(), 0);
    EXPECT_EQ(point.GetM(), 0);
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {0, 0}));
}

} // namespace
