// The planar routines checked against Boost.Geometry on random figures where
// both follow the same rule.

#include "sx/base/GeomDefs.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace bg = boost::geometry;

namespace {

using BoostPoint = bg::model::d2::point_xy<double>;
// Counter-clockwise and open, as the rings of the library are listed.
using BoostPolygon = bg::model::polygon<BoostPoint, /*ClockWise=*/false, /*Closed=*/false>;
using BoostLine = bg::model::linestring<BoostPoint>;

constexpr double CrossCheckPi = 3.14159265358979323846;

// A simple star-shaped ring about the origin: radii in [0.6, 1] at increasing angles.
TModelPointDynArray starRing(std::mt19937& random, int vertices)
{
    // The lower limit keeps the hole of the point test inside every ring: a triangle of radii 0.6
    // passes 0.6 * cos 60° = 0.3 from the origin at its nearest, while the hole's corners lie at
    // 0.2 * sqrt 2, about 0.283.
    std::uniform_real_distribution<double> radius(0.6, 1.0);
    TModelPointDynArray ring;
    for (int i = 0; i < vertices; ++i) {
        // The last angle stops one step short of a full turn, so the first vertex is not repeated
        // and the ring stays open.
        const double angle = 2 * CrossCheckPi * i / vertices;
        const double r = radius(random);
        ring.append({r * std::cos(angle), r * std::sin(angle)});
    }
    return ring;
}

template<class Geometry> void appendPoints(Geometry& geometry, const TModelPointDynArray& points)
{
    for (const TDoublePoint& p : points) {
        bg::append(geometry, BoostPoint(p.X, p.Y));
    }
}

BoostPolygon boostPolygon(const TModelPointDynArray& outer, const TModelPointDynArray& hole = {})
{
    BoostPolygon polygon;
    appendPoints(polygon.outer(), outer);
    if (!hole.isEmpty()) {
        polygon.inners().resize(1);
        // Boost wants an inner ring to run opposite to the outer one. The hole arrives
        // counter-clockwise like the outer ring, so it is appended from its end.
        for (auto it = hole.crbegin(); it != hole.crend(); ++it) {
            bg::append(polygon.inners()[0], BoostPoint(it->X, it->Y));
        }
    }
    return polygon;
}

} // namespace

TEST(GeomDefsCrossCheck, PointInPolygonAgreesWithBoost)
{
    std::mt19937 random(15);
    std::uniform_real_distribution<double> coordinate(-1.1, 1.1);
    for (const int vertices : {3, 7, 50, 400}) {
        SCOPED_TRACE(vertices);
        const TModelPointDynArray ring = starRing(random, vertices);
        const TModelPointDynArray hole {{-0.2, -0.2}, {0.2, -0.2}, {0.2, 0.2}, {-0.2, 0.2}};
        const BoostPolygon plain = boostPolygon(ring);
        const BoostPolygon holed = boostPolygon(ring, hole);
        int inside = 0;
        for (int i = 0; i < 2000; ++i) {
            const TDoublePoint p {coordinate(random), coordinate(random)};
            // A random point practically never falls on an edge. There the rules differ: within()
            // excludes the whole boundary, while PointInPolygons takes in the right and top edges
            // of a square.
            const bool expected = bg::within(BoostPoint(p.X, p.Y), plain);
            ASSERT_EQ(PointInPolygons(p, {ring}), expected) << p.X << ", " << p.Y;
            ASSERT_EQ(PointInPolygons(p, {ring, hole}), bool(bg::within(BoostPoint(p.X, p.Y), holed)))
                << p.X << ", " << p.Y;
            inside += expected;
        }
        // Both outcomes were tried.
        EXPECT_GT(inside, 200);
        EXPECT_LT(inside, 1800);
    }
}

TEST(GeomDefsCrossCheck, AreasPerimetersAndLengthsAgreeWithBoost)
{
    std::mt19937 random(16);
    for (const int vertices : {3, 10, 1000}) {
        SCOPED_TRACE(vertices);
        const TModelPointDynArray ring = starRing(random, vertices);
        const BoostPolygon polygon = boostPolygon(ring);
        // The polygon type is declared counter-clockwise, so Boost gives a ring listed that way a
        // positive area.
        const double boostArea = bg::area(polygon);
        EXPECT_GT(boostArea, 0);
        // Counter-clockwise rings have a negative signed area here.
        EXPECT_NEAR(RingsArea({ring}, false), -boostArea, 1e-12);
        EXPECT_NEAR(RingsArea({ring}, true), boostArea, 1e-12);
        EXPECT_NEAR(RingsPerimeter({ring}), bg::perimeter(polygon), 1e-12);

        // A linestring has no closing edge, so this length lacks the stretch from the last vertex
        // to the first that the perimeter above includes.
        BoostLine line;
        appendPoints(line, ring);
        EXPECT_NEAR(PolylinesLength({ring}), bg::length(line), 1e-12);
    }
}

TEST(GeomDefsCrossCheck, DistanceToPolylinesAgreesWithBoost)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    for (const int vertices : {2, 5, 300}) {
        SCOPED_TRACE(vertices);
        TModelPointDynArray polyline;
        BoostLine line;
        for (int i = 0; i < vertices; ++i) {
            polyline.append({coordinate(random), coordinate(random)});
        }
        appendPoints(line, polyline);
        for (int i = 0; i < 500; ++i) {
            // The factor spreads the points over -15 to 15, beyond the vertices' range of -10 to
            // 10, so distances from outside the figure are tried too.
            const TDoublePoint p {coordinate(random) * 1.5, coordinate(random) * 1.5};
            const double expected = bg::distance(BoostPoint(p.X, p.Y), line);
            ASSERT_NEAR(PointToPolylinesDistance(p, {polyline}), expected, 1e-9 * (1 + expected));
            // The final false asks for a signed distance. Taking its absolute value shows that the
            // side changes only the sign, not the size.
            ASSERT_NEAR(std::fabs(PointToPolylinesDistance(p, {polyline}, nullptr, nullptr, nullptr, false)), expected,
                1e-9 * (1 + expected));
        }
    }
}

TEST(GeomDefsCrossCheck, ProperCrossingsAgreeWithBoostInGeneralPosition)
{
    std::mt19937 random(18);
    std::uniform_real_distribution<double> coordinate(0, 1);
    int crossings = 0;
    for (int i = 0; i < 5000; ++i) {
        const TDoublePoint a {coordinate(random), coordinate(random)};
        const TDoublePoint b {coordinate(random), coordinate(random)};
        const TDoublePoint c {coordinate(random), coordinate(random)};
        const TDoublePoint d {coordinate(random), coordinate(random)};
        BoostLine first;
        BoostLine second;
        appendPoints(first, {a, b});
        appendPoints(second, {c, d});
        const bool expected = bg::intersects(first, second);
        // The two functions agree only because random segments practically never touch or overlap:
        // intersects() accepts a shared point, SegmentsCross does not.
        ASSERT_EQ(SegmentsCross(a, b, c, d), expected);
        crossings += expected;
    }
    // Two random segments in a square cross with probability 25/108, so about 1157 of the 5000
    // pairs are expected. The floor guards against a run that compares little but misses.
    EXPECT_GT(crossings, 500);
}
