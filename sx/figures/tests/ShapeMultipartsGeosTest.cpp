// Polygon shapes against GEOS on generated rings: the even-odd area of
// overlapping rings (a ring listed twice among them) against the symmetric
// difference of the rings, and the point clean-ups against GEOS's removal of
// repeated points and its areas.

#include "sx/figures/ShapeMultiparts.h"

#include <geos_c.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

// Owns one GEOS context that every call goes through. Copying is barred because two owners would
// finish the same handle twice. Geometries are made and destroyed inside the methods, except for
// the one polygon returns, which its caller must destroy.
class Geos
{
public:
    Geos()
        : m_context(GEOS_init_r())
    {
    }
    ~Geos() { GEOS_finish_r(m_context); }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    GEOSGeometry* polygon(const TModelPointDynArray& ring) const
    {
        // GEOS wants a closed ring, while the shapes leave the closing point out. One extra place
        // is reserved and the index wraps round, so four points are written as 0, 1, 2, 3, 0.
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_context, unsigned(ring.size() + 1), 2);
        for (int i = 0; i <= ring.size(); ++i) {
            const TModelPoint& p = ring[i % ring.size()];
            GEOSCoordSeq_setXY_r(m_context, seq, unsigned(i), p.X, p.Y);
        }
        // The ring takes ownership of the sequence and the polygon that of the ring, so destroying
        // the polygon frees all three.
        return GEOSGeom_createPolygon_r(m_context, GEOSGeom_createLinearRing_r(m_context, seq), nullptr, 0);
    }
    // The area covered an odd number of times.
    double evenOddArea(const TModelPointDynMatrix& rings) const
    {
        // The empty polygon is the neutral start: its symmetric difference with the first ring is
        // that ring. A region covered twice then drops out and one covered three times comes back.
        // The old sum may be destroyed only once the next has been computed from it.
        GEOSGeometry* sum = GEOSGeom_createEmptyPolygon_r(m_context);
        for (const TModelPointDynArray& ring : rings) {
            GEOSGeometry* part = polygon(ring);
            GEOSGeometry* next = GEOSSymDifference_r(m_context, sum, part);
            GEOSGeom_destroy_r(m_context, part);
            GEOSGeom_destroy_r(m_context, sum);
            sum = next;
        }
        double area = 0;
        GEOSArea_r(m_context, sum, &area);
        GEOSGeom_destroy_r(m_context, sum);
        return area;
    }
    double area(const TModelPointDynArray& ring) const
    {
        GEOSGeometry* geometry = polygon(ring);
        double value = 0;
        GEOSArea_r(m_context, geometry, &value);
        GEOSGeom_destroy_r(m_context, geometry);
        return value;
    }
    // The ring's vertices without repeated ones, the closing one left out.
    int distinctVertexCount(const TModelPointDynArray& ring) const
    {
        GEOSGeometry* geometry = polygon(ring);
        // Tolerance 0 drops only exact repeats that follow one another. The points a, a, b, c are
        // closed to a, a, b, c, a and cleaned to a, b, c, a, which counts as 4 - 1 = 3.
        GEOSGeometry* cleaned = GEOSRemoveRepeatedPoints_r(m_context, geometry, 0);
        const int count = GEOSGetNumCoordinates_r(m_context, cleaned) - 1;
        GEOSGeom_destroy_r(m_context, cleaned);
        GEOSGeom_destroy_r(m_context, geometry);
        return count;
    }

private:
    GEOSContextHandle_t m_context;
};

// Star-shaped rings (simple, so that GEOS takes them as polygons) scattered so that they overlap.
TModelPointDynMatrix generateRings(unsigned seed, int count)
{
    // A fixed seed repeats the same rings on every run, provided the order of the draws below is
    // kept.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    TModelPointDynMatrix rings;
    for (int r = 0; r < count; ++r) {
        // Centres lie between 150 and 850 and radii stay below 150, so the coordinates fall
        // between 0 and 1000.
        const double cx = 150 + unit(random) * 700;
        const double cy = 150 + unit(random) * 700;
        const int n = 4 + int(unit(random) * 20);
        const double sector = 2 * std::numbers::pi / n;
        TModelPointDynArray ring;
        for (int i = 0; i < n; ++i) {
            // Vertex i stays within the first nine tenths of its own sector, so the angles run
            // strictly one way and the ring cannot cross itself. Neighbours are less than 1.9
            // sectors apart, which is 171 degrees even with four vertices, so the centre stays
            // inside.
            const double angle = -(i + unit(random) * 0.9) * sector;
            const double radius = 20 + unit(random) * 130;
            ring.append({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
        }
        rings.append(ring);
    }
    return rings;
}

} // namespace

TEST(MultipartsAgainstGeos, EvenOddAreaOfOverlappingRings)
{
    const Geos geos;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        TModelPointDynMatrix rings = generateRings(seed, 12);
        // A ring listed twice cancels itself.
        rings.append(rings[3]);
        const TShapePolygon shape(rings);
        const double expected = geos.evenOddArea(rings);
        // The tolerance is relative, as the areas differ from seed to seed.
        EXPECT_NEAR(shape.GetArea(), expected, 1e-9 * expected);

        TShapePolygon simplified(rings);
        // The overlaps give Simplify something to change, hence true. The area must survive it,
        // whether measured by RingsArea or by GEOS.
        EXPECT_TRUE(simplified.Simplify(false, false));
        EXPECT_NEAR(RingsArea(simplified.Parts(), true), expected, 1e-9 * expected);
        EXPECT_NEAR(geos.evenOddArea(simplified.Parts()), expected, 1e-9 * expected);
    }
}

TEST(MultipartsAgainstGeos, CleanUpsKeepTheOutline)
{
    const Geos geos;
    // This generator is seeded once, outside the loop, so the places of the added points vary
    // between rounds.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const TModelPointDynMatrix rings = generateRings(seed, 6);
        TModelPointDynMatrix repeated;
        TModelPointDynMatrix densified;
        for (const TModelPointDynArray& ring : rings) {
            TModelPointDynArray withRepeats;
            TModelPointDynArray withMidpoints;
            for (int i = 0; i < ring.size(); ++i) {
                const TModelPoint& a = ring[i];
                // The wrap takes in the side from the last vertex back to the first.
                const TModelPoint& b = ring[(i + 1) % ring.size()];
                withRepeats.append(a);
                withMidpoints.append(a);
                if (unit(random) < 0.3) {
                    // The copy directly follows its original, which is what GEOS treats as a
                    // repeat.
                    withRepeats.append(a);
                }
                if (unit(random) < 0.5) {
                    // The factor lies between 0.2 and 0.8, which keeps the added point well away
                    // from both ends of the side.
                    const double f = 0.2 + 0.6 * unit(random);
                    withMidpoints.append({a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f});
                }
            }
            repeated.append(withRepeats);
            densified.append(withMidpoints);
        }

        TShapePolygon close(repeated);
        // Distance 0 limits the removal to coincident points, matching the tolerance used in
        // distinctVertexCount.
        close.DeleteClosePoints(false, 0);
        TShapePolygon extra(densified);
        // Interpolated points are rounded and may lie a hair off their side, so this tolerance is
        // small but not zero.
        extra.DeleteExtraPoints(false, 1e-9);
        for (int part = 0; part < rings.size(); ++part) {
            SCOPED_TRACE(part);
            EXPECT_EQ(close.GetPartPointCount(part), geos.distinctVertexCount(repeated[part]));
            // Just the added points may go, so the count returns to that of the generated ring.
            EXPECT_EQ(extra.GetPartPointCount(part), rings[part].size());
            const double expected = geos.area(rings[part]);
            EXPECT_NEAR(geos.area(extra.GetPartPoints(part)), expected, 1e-9 * expected);
            EXPECT_NEAR(geos.area(close.GetPartPoints(part)), expected, 1e-9 * expected);
        }
    }
}
