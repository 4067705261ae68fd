/*
 * Checks the planar network on line work small enough to work out by hand. In each test the extent
 * is set first, because the tolerance follows from it; parts are then added, ProcessSegments turns
 * them into nodes and ribs, and BuildNodeRibs runs before any contour is traced. The closed-ring
 * tests mostly go through one fixture that performs these steps in its constructor, while tests of
 * flags, values or single nodes drive the network directly. Traced rings are compared point by
 * point or by signed area, where outer rings come out negative and holes positive.
 */
#include "sx/geometry/GeomNets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Ring = TModelPointDynArray;

// A net over the extent [0, 10]^2 (tolerance 1e-8) after the given closed rings were processed.
struct Net
{
    explicit Net(const TModelPointDynMatrix& rings, double extent = 10, int counters = 1)
        : net(counters)
    {
        net.SetExtent(DoubleRect(0, 0, extent, extent));
        net.AddParts(rings, nullptr, true, 0);
        net.ProcessSegments();
        net.BuildNodeRibs();
    }
    TModelPointDynMatrix contours()
    {
        // Tracing leaves its own marks in the rib counters, so a test that wants the plain edge
        // counts must read them before calling this.
        TModelPointDynMatrix result;
        net.GetContours(0, result);
        return result;
    }
    TGeometricNet net;
};

// Corners run counter-clockwise and the first is not repeated: the network closes the ring itself.
// Traced outer contours run the other way, so expected rings list the corners in reverse.
Ring square(double left, double bottom, double side)
{
    return {{left, bottom}, {left + side, bottom}, {left + side, bottom + side}, {left, bottom + side}};
}

// Positive for counter-clockwise rings.
double signedArea(const Ring& ring)
{
    double sum = 0;
    // The sum takes only the edges present in the array, so the ring must repeat its first point
    // at the end, as traced contours do. The unit square (0,0), (0,1), (1,1), (1,0), (0,0) sums to
    // -2 and gives -1. An empty ring gives 0.
    for (qsizetype i = 0; i + 1 < ring.size(); ++i) {
        sum += ring[i].X * ring[i + 1].Y - ring[i + 1].X * ring[i].Y;
    }
    return sum / 2;
}

void expectRing(const Ring& actual, const Ring& expected)
{
    // The size check guards the indexing below. It leaves only this helper, so the calling test
    // goes on after a mismatch. Start point and direction count too: a rotated or reversed ring
    // fails.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].X, expected[i].X, 1e-9);
        EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-9);
    }
}

TEST(GeomNets, TwoIdenticalSquaresCancel)
{
    Net n({square(0, 0, 2), square(0, 0, 2)});
    EXPECT_EQ(n.net.NodeCount(), 4);
    ASSERT_EQ(n.net.RibCount(), 4);
    for (int i = 0; i < 4; ++i) {
        // Both squares lie on the same four ribs, so each rib counts 2. An even count separates
        // nothing under the even-odd rule, hence no contours below.
        EXPECT_EQ(n.net.GetRib(i)->Counters.at(0), 2);
    }
    // Segments run along twice: the caller must rebuild its geometry.
    EXPECT_TRUE(n.net.Modified());
    EXPECT_TRUE(n.contours().isEmpty());
}

TEST(GeomNets, OverlappingSquaresGiveTwoClockwiseLShapes)
{
    Net n({square(0, 0, 2), square(1, 1, 2)});
    EXPECT_TRUE(n.net.Modified());
    // Eight corners and the crossings (2, 1) and (1, 2) make 10 nodes. Each crossing splits two of
    // the eight edges, which adds four ribs and gives 12.
    EXPECT_EQ(n.net.NodeCount(), 10);
    EXPECT_EQ(n.net.RibCount(), 12);
    const TModelPointDynMatrix contours = n.contours();
    ASSERT_EQ(contours.size(), 2);
    // The shared unit square is covered twice and drops out, leaving 4 - 1 = 3 of area on each
    // side.
    expectRing(contours[0], {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}, {0, 0}});
    expectRing(contours[1], {{1, 2}, {1, 3}, {3, 3}, {3, 1}, {2, 1}, {2, 2}, {1, 2}});
    EXPECT_DOUBLE_EQ(signedArea(contours[0]), -3);
    EXPECT_DOUBLE_EQ(signedArea(contours[1]), -3);
}

TEST(GeomNets, HoleRunsCounterClockwise)
{
    Net n({square(0, 0, 9), square(3, 3, 2)});
    EXPECT_FALSE(n.net.Modified());
    const TModelPointDynMatrix contours = n.contours();
    ASSERT_EQ(contours.size(), 2);
    // The outer ring keeps its full 81 and the hole counts separately with the opposite sign, so
    // the negated sum is 81 - 4 = 77.
    EXPECT_DOUBLE_EQ(signedArea(contours[0]), -81);
    EXPECT_DOUBLE_EQ(signedArea(contours[1]), 4);
    expectRing(contours[1], {{3, 3}, {5, 3}, {5, 5}, {3, 5}, {3, 3}});
}

TEST(GeomNets, TracedCountersTellTheDirection)
{
    Net n({square(0, 0, 1)});
    const TModelPointDynMatrix contours = n.contours();
    ASSERT_EQ(contours.size(), 1);
    const Ring& ring = contours[0];
    // Looks for each rib as a step of the contour from Node1 to Node2. A rib walked that way ends
    // with -3, one walked from Node2 to Node1 with 1.
    for (int i = 0; i < n.net.RibCount(); ++i) {
        const TGeomNetRib* rib = n.net.GetRib(i);
        bool forward = false;
        for (qsizetype k = 0; k + 1 < ring.size(); ++k) {
            forward = forward
                || (SameDoublePoint(ring[k], rib->Node1->Point) && SameDoublePoint(ring[k + 1], rib->Node2->Point));
        }
        EXPECT_EQ(rib->Counters.at(0), forward ? -3 : 1);
    }
}

TEST(GeomNets, VertexNearOneNodeBecomesThatNode)
{
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 1000, 1000)); // tolerance 1e-6, nodes merge within 1e-4
    TGeomNetNode* a = net.AddNode({10, 10}, 1, 2);
    // The reach holds per axis: both offsets are 0.00009, though the straight distance is about
    // 0.000127. The node found keeps its first values, and 5 and 6 are dropped.
    EXPECT_EQ(net.AddNode({10.00009, 9.99991}, 5, 6), a);
    EXPECT_EQ(a->Value1, 1);
    EXPECT_NE(net.AddNode({10.00011, 10}), a);
    EXPECT_EQ(net.NodeCount(), 2);
    EXPECT_EQ(net.FindNode({20, 20}), nullptr);
}

TEST(GeomNets, NearestOfSeveralNodesIsFoundAtLargeExtents)
{
    // Tolerance 0.01 (an extent of 10,000 km in metres): two nodes 1.5 apart both lie within the 1.0 reach of
    // (0.7, 0.1). A squared distance compared with twice the tolerance refused both and made a duplicate.
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 1e7, 1e7));
    TGeomNetNode* left = net.AddNode({0, 0});
    TGeomNetNode* right = net.AddNode({1.5, 0});
    ASSERT_NE(left, right);
    EXPECT_EQ(net.FindNode({0.7, 0.1}), left);
    EXPECT_EQ(net.FindNode({0.8, -0.1}), right);
    EXPECT_EQ(net.AddNode({0.7, 0.1}), left);
    EXPECT_EQ(net.NodeCount(), 2);
}

TEST(GeomNets, SnapGridIsATenthOfTheTolerance)
{
    TGeometricNet net(1);
    const TModelPoint raw {0.123456789, -7.00000004};
    // Without an extent there is no grid yet, and the point comes back unchanged.
    EXPECT_EQ(net.SnapPoint(raw).X, raw.X);
    net.SetExtent(DoubleRect(0, 0, 1000, 100)); // tolerance 1e-6
    const TModelPoint p = net.SnapPoint(raw);
    // On the 1e-7 grid 0.123456789 is 1234567.89 steps, rounded to 1234568. The longer side of the
    // extent, 1000, sets the tolerance.
    EXPECT_NEAR(p.X, 0.1234568, 1e-15);
    EXPECT_NEAR(p.Y, -7.0, 1e-14);
    EXPECT_DOUBLE_EQ(net.Tolerance(), 1e-6);
}

TEST(GeomNets, ShortPartsAddNothing)
{
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 10, 10));
    const TModelPoint two[2] = {{0, 0}, {1, 1}};
    // A closed part needs three points and an open one two; a null array is skipped whatever its
    // count.
    net.AddPolyline(2, two, true, 0);
    net.AddPolyline(1, two, false, 0);
    net.AddPolyline(5, nullptr, false, 0);
    EXPECT_EQ(net.NodeCount(), 0);
    const TModelPoint three[3] = {{0, 0}, {1, 0}, {0, 1}};
    net.AddPolyline(3, three, true, 0);
    net.ProcessSegments();
    EXPECT_EQ(net.NodeCount(), 3);
    EXPECT_EQ(net.RibCount(), 3);
    const TModelPoint apart[2] = {{5, 5}, {6, 6}};
    net.AddPolyline(2, apart, false, 0);
    // A second pass adds to the ribs already there: three from the triangle and one new.
    net.ProcessSegments();
    EXPECT_EQ(net.RibCount(), 4);
    EXPECT_FALSE(net.Modified());
}

TEST(GeomNets, ForbiddenCrossingAndDuplicates)
{
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 10, 10));
    net.ForbidSegmentCross = true;
    const TModelPoint first[2] = {{0, 0}, {2, 2}};
    const TModelPoint second[2] = {{0, 2}, {2, 0}};
    net.AddPolyline(2, first, false, 0);
    net.AddPolyline(2, second, false, 0);
    try {
        // Crossings are found only here, whereas the duplicate node below is already refused by
        // AddPolyline.
        net.ProcessSegments();
        FAIL() << "crossing accepted";
    } catch (const EForbidSegmentCross& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Пересечение отрезков запрещено"));
    }

    TGeometricNet strict(1);
    strict.SetExtent(DoubleRect(0, 0, 10, 10));
    strict.ForbidNodeDuplicates = true;
    const TModelPoint back[3] = {{0, 0}, {1, 0}, {0, 0}};
    try {
        strict.AddPolyline(3, back, false, 0);
        FAIL() << "duplicate accepted";
    } catch (const EForbidNodeDuplicates& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Дублирующиеся узлы запрещены"));
    }
}

TEST(GeomNets, CollinearMiddleNodeIsRemoved)
{
    Net n({{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}});
    EXPECT_FALSE(n.net.Modified());
    EXPECT_EQ(n.net.NodeCount(), 5);
    n.net.RemoveCollinearNodes();
    EXPECT_TRUE(n.net.Modified());
    EXPECT_EQ(n.net.NodeCount(), 4);
    EXPECT_EQ(n.net.RibCount(), 4);
    // Traced without another BuildNodeRibs, so the removal must leave the links between nodes and
    // ribs usable.
    const TModelPointDynMatrix contours = n.contours();
    ASSERT_EQ(contours.size(), 1);
    expectRing(contours[0], {{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}});
}

TEST(GeomNets, CornerIsNotCollinear)
{
    Net n({square(0, 0, 2)});
    n.net.RemoveCollinearNodes();
    EXPECT_FALSE(n.net.Modified());
    EXPECT_EQ(n.net.NodeCount(), 4);
}

TEST(GeomNets, VertexOnAnEdgeSplitsIt)
{
    // The second triangle's corner (1, 0) sits on the first square's bottom edge.
    Net n({square(0, 0, 2), {{1, 0}, {1.5, -1}, {0.5, -1}}});
    EXPECT_TRUE(n.net.Modified());
    // The touching corner becomes a node of the square's bottom edge and splits it: 4 + 3 nodes, 7
    // + 1 ribs.
    EXPECT_EQ(n.net.NodeCount(), 7);
    EXPECT_EQ(n.net.RibCount(), 8);
    const TModelPointDynMatrix contours = n.contours();
    double area = 0;
    for (const Ring& ring : contours) {
        area -= signedArea(ring);
    }
    // The square gives 4 and the triangle 0.5, however the contours are divided at the shared
    // node.
    EXPECT_DOUBLE_EQ(area, 4.5);
}

struct CrossingCase
{
    const char* name;
    Ring rib; // added first
    Ring segment;
    double ribValues[2];
    double segmentValues[2];
    TModelPoint crossing;
    double value;
};

class CrossingValues : public testing::TestWithParam<CrossingCase>
{
};

TEST_P(CrossingValues, InterpolateAlongBothSegments)
{
    const CrossingCase& c = GetParam();
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 10, 10));
    net.AddPolyline(2, c.rib.constData(), false, 0, c.ribValues, c.ribValues);
    // Processing the first line alone makes it an existing rib when the second arrives, so the
    // vertical cases cover both roles.
    net.ProcessSegments();
    net.AddPolyline(2, c.segment.constData(), false, 0, c.segmentValues, c.segmentValues);
    net.ProcessSegments();
    ASSERT_EQ(net.NodeCount(), 5);
    const TGeomNetNode* x = net.FindNode(c.crossing);
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(x->Point.X, c.crossing.X, 1e-9);
    EXPECT_NEAR(x->Point.Y, c.crossing.Y, 1e-9);
    // The crossing takes the mean of the two interpolated values: in Diagonals, halfway from 0 to
    // 8 is 4, the other line gives 2, and the node gets 3.
    EXPECT_DOUBLE_EQ(x->Value1, c.value);
    EXPECT_DOUBLE_EQ(x->Value2, c.value);
    EXPECT_EQ(net.RibCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(GeomNets, CrossingValues,
    testing::Values(
        // By X these divided by zero on the vertical one.
        CrossingCase {"VerticalRib", {{1, 0}, {1, 2}}, {{0, 1}, {4, 1}}, {0, 2}, {10, 10}, {1, 1}, (1.0 + 10.0) / 2},
        CrossingCase {
            "VerticalSegment", {{0, 1}, {4, 1}}, {{1, 0}, {1, 2}}, {10, 10}, {0, 2}, {1, 1}, (10.0 + 1.0) / 2},
        CrossingCase {"Diagonals", {{0, 0}, {4, 4}}, {{0, 4}, {4, 0}}, {0, 8}, {2, 2}, {2, 2}, (4.0 + 2.0) / 2},
        CrossingCase {"EqualValuesKept", {{0, 0}, {4, 4}}, {{0, 4}, {4, 0}}, {3, 3}, {3, 3}, {2, 2}, 3.0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GeomNets, ContourValuesFollowTheNodes)
{
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 10, 10));
    const TModelPointDynMatrix rings {square(0, 0, 1)};
    const TDoubleDynMatrix measures {{1, 2, 3, 4}};
    const TDoubleDynMatrix heights {{10, 20, 30, 40}};
    net.AddParts(rings, &measures, true, 0, &heights);
    net.ProcessSegments();
    net.BuildNodeRibs();
    TModelPointDynMatrix contours;
    TDoubleDynMatrix v1;
    TDoubleDynMatrix v2;
    net.GetContours(0, contours, &v1, &v2);
    ASSERT_EQ(contours.size(), 1);
    // Clockwise from (0, 0): up to (0, 1), which carried the fourth values.
    EXPECT_EQ(v1[0], (TDoubleDynArray {1, 4, 3, 2, 1}));
    EXPECT_EQ(v2[0], (TDoubleDynArray {10, 40, 30, 20, 10}));
}

TEST(GeomNets, AllCountersTogether)
{
    // Counter 0 holds one square, counter 1 the same square: each alone is odd, together their absolute sum is
    // even.
    TGeometricNet net(2);
    net.SetExtent(DoubleRect(0, 0, 10, 10));
    const TModelPointDynMatrix rings {square(0, 0, 1)};
    net.AddParts(rings, nullptr, true, 0);
    net.AddParts(rings, nullptr, true, 1);
    net.ProcessSegments();
    net.BuildNodeRibs();
    TModelPointDynMatrix contours;
    // Passing -1 in place of a class number traces over all counters at once.
    net.GetContours(-1, contours);
    EXPECT_TRUE(contours.isEmpty());
}

TEST(GeomNets, OpenPolylineGivesAnOpenChain)
{
    TGeometricNet net(1);
    net.SetExtent(DoubleRect(0, 0, 10, 10));
    const TModelPoint line[3] = {{0, 0}, {1, 1}, {2, 0}};
    net.AddPolyline(3, line, false, 0);
    net.ProcessSegments();
    net.BuildNodeRibs();
    TModelPointDynMatrix contours;
    net.GetContours(0, contours);
    ASSERT_EQ(contours.size(), 1);
    // An open chain does not repeat its first point, so three nodes give three points.
    expectRing(contours[0], {{0, 0}, {1, 1}, {2, 0}});
}

} // namespace
