// The geometric network against GEOS on generated line work: the nodes and ribs of the planar graph against
// GEOSNode's noded lines, and the even-odd area of the contours against the symmetric difference of the rings.

#include "sx/geometry/GeomNets.h"

#include <geos_c.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr double Extent = 1000;
// Points closer than this are one point: far above the network's snap grid (1e-7) and GEOS's rounding, far below
// the distance of two distinct points of generic random line work.
constexpr double KeyGrid = 1e-5;

// The symmetric difference snaps to this grid; the areas then agree to about 1e-9 of the area.
constexpr double OverlayGrid = 1e-8;

using Key = std::pair<long long, long long>;

Key keyOf(double x, double y)
{
    return {std::llround(x / KeyGrid), std::llround(y / KeyGrid)};
}

struct LineWork
{
    TModelPointDynMatrix rings; // simple, closed implicitly
    TModelPointDynMatrix lines; // open, may cross themselves
};

// Axis-parallel rectangles, or star-shaped rings (simple, so that GEOS accepts them as polygons) scattered so that they
// overlap, and open zigzags across them.
LineWork generate(unsigned seed, int ringCount, int lineCount, bool rectangles)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    LineWork work;
    for (int r = 0; rectangles && r < ringCount; ++r) {
        // Vertical and horizontal edges crossing each other: the crossings' parameters on vertical edges.
        const double left = unit(random) * 800;
        const double bottom = unit(random) * 800;
        const double width = 10 + unit(random) * 190;
        const double height = 10 + unit(random) * 190;
        work.rings.append(
            {{left, bottom}, {left + width, bottom}, {left + width, bottom + height}, {left, bottom + height}});
    }
    for (int r = 0; !rectangles && r < ringCount; ++r) {
        const double cx = 150 + unit(random) * 700;
        const double cy = 150 + unit(random) * 700;
        const int count = 4 + static_cast<int>(unit(random) * 9);
        // One vertex in each of count equal sectors: no gap between neighbours reaches half a turn, so the ring
        // winds once around its centre without crossing itself.
        const double sector = 2 * std::numbers::pi / count;
        TModelPointDynArray ring;
        for (int i = 0; i < count; ++i) {
            const double angle = (i + unit(random) * 0.9) * sector;
            const double radius = 20 + unit(random) * 130;
            ring.append({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
        }
        work.rings.append(ring);
    }
    for (int l = 0; l < lineCount; ++l) {
        TModelPointDynArray line;
        const int count = 2 + static_cast<int>(unit(random) * 5);
        for (int i = 0; i < count; ++i) {
            line.append({unit(random) * Extent, unit(random) * Extent});
        }
        work.lines.append(line);
    }
    return work;
}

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

    GEOSContextHandle_t context() const { return m_context; }

    GEOSCoordSequence* sequence(const TModelPointDynArray& points, bool close) const
    {
        const auto size = static_cast<unsigned>(points.size() + (close ? 1 : 0));
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_context, size, 2);
        for (unsigned i = 0; i < size; ++i) {
            const TModelPoint& p = points.at(i % points.size());
            GEOSCoordSeq_setXY_r(m_context, seq, i, p.X, p.Y);
        }
        return seq;
    }
    GEOSGeometry* line(const TModelPointDynArray& points, bool close) const
    {
        return GEOSGeom_createLineString_r(m_context, sequence(points, close));
    }
    GEOSGeometry* polygon(const TModelPointDynArray& ring) const
    {
        return GEOSGeom_createPolygon_r(
            m_context, GEOSGeom_createLinearRing_r(m_context, sequence(ring, true)), nullptr, 0);
    }

private:
    GEOSContextHandle_t m_context;
};

struct Graph
{
    std::size_t nodes = 0;
    std::size_t ribs = 0;
};

// Joins the points within Reach of each other on both axes, as the network merges a vertex with a node.
class PointClusters
{
public:
    explicit PointClusters(double reach)
        : m_reach(reach)
    {
    }

    int add(double x, double y)
    {
        const Key cell {
            static_cast<long long>(std::floor(x / m_reach)), static_cast<long long>(std::floor(y / m_reach))};
        const int index = static_cast<int>(m_points.size());
        m_points.push_back({x, y});
        m_parent.push_back(index);
        for (long long dx = -1; dx <= 1; ++dx) {
            for (long long dy = -1; dy <= 1; ++dy) {
                const auto found = m_cells.find({cell.first + dx, cell.second + dy});
                if (found == m_cells.end()) {
                    continue;
                }
                for (int other : found->second) {
                    if (std::abs(m_points[other].X - x) <= m_reach && std::abs(m_points[other].Y - y) <= m_reach) {
                        m_parent[root(other)] = root(index);
                    }
                }
            }
        }
        m_cells[cell].push_back(index);
        return index;
    }

    int root(int i)
    {
        while (m_parent[i] != i) {
            m_parent[i] = m_parent[m_parent[i]];
            i = m_parent[i];
        }
        return i;
    }

    std::size_t count()
    {
        std::set<int> roots;
        for (int i = 0; i < static_cast<int>(m_points.size()); ++i) {
            roots.insert(root(i));
        }
        return roots.size();
    }

private:
    double m_reach;
    std::vector<TModelPoint> m_points;
    std::vector<int> m_parent;
    std::map<Key, std::vector<int>> m_cells;
};

// The distinct points and segments of GEOSNode's output over all rings and lines, with points within Reach of
// each other taken as one: the network joins them (generic line work still brings three lines so close to one
// point now and then).
Graph geosGraph(const Geos& geos, const LineWork& work, double reach)
{
    std::vector<GEOSGeometry*> parts;
    for (const auto& ring : work.rings) {
        parts.push_back(geos.line(ring, true));
    }
    for (const auto& line : work.lines) {
        parts.push_back(geos.line(line, false));
    }
    GEOSContextHandle_t c = geos.context();
    GEOSGeometry* all
        = GEOSGeom_createCollection_r(c, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
    GEOSGeometry* noded = GEOSNode_r(c, all);
    std::map<Key, int> pointIndex;
    PointClusters clusters(reach);
    std::vector<std::pair<int, int>> pieces;
    for (int g = 0; g < GEOSGetNumGeometries_r(c, noded); ++g) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(c, GEOSGetGeometryN_r(c, noded, g));
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(c, seq, &size);
        int previous = -1;
        for (unsigned i = 0; i < size; ++i) {
            double x = 0;
            double y = 0;
            GEOSCoordSeq_getXY_r(c, seq, i, &x, &y);
            const auto [entry, added] = pointIndex.try_emplace(keyOf(x, y), 0);
            if (added) {
                entry->second = clusters.add(x, y);
            }
            if (previous >= 0) {
                pieces.push_back({previous, entry->second});
            }
            previous = entry->second;
        }
    }
    GEOSGeom_destroy_r(c, noded);
    GEOSGeom_destroy_r(c, all);
    std::set<std::pair<int, int>> segments;
    for (const auto& [a, b] : pieces) {
        const int ra = clusters.root(a);
        const int rb = clusters.root(b);
        if (ra != rb) {
            segments.insert(std::minmax(ra, rb));
        }
    }
    return {clusters.count(), segments.size()};
}

double geosEvenOddArea(const Geos& geos, const LineWork& work)
{
    GEOSContextHandle_t c = geos.context();
    std::vector<GEOSGeometry*> layer;
    for (const auto& ring : work.rings) {
        GEOSGeometry* polygon = geos.polygon(ring);
        EXPECT_EQ(GEOSisValid_r(c, polygon), 1);
        layer.push_back(polygon);
    }
    // Pairwise, so that each overlay meets operands of similar size.
    while (layer.size() > 1) {
        std::vector<GEOSGeometry*> next;
        for (std::size_t i = 0; i + 1 < layer.size(); i += 2) {
            // The overlay on a fine precision grid: the floating overlay gives up on such dense line work.
            GEOSGeometry* joined = GEOSSymDifferencePrec_r(c, layer[i], layer[i + 1], OverlayGrid);
            EXPECT_NE(joined, nullptr);
            GEOSGeom_destroy_r(c, layer[i]);
            GEOSGeom_destroy_r(c, layer[i + 1]);
            next.push_back(joined);
        }
        if (layer.size() % 2 == 1) {
            next.push_back(layer.back());
        }
        layer = std::move(next);
    }
    double area = 0;
    if (!layer.empty() && layer.front()) {
        GEOSArea_r(c, layer.front(), &area);
        GEOSGeom_destroy_r(c, layer.front());
    }
    return area;
}

double contoursArea(const TModelPointDynMatrix& contours)
{
    // Outer rings clockwise, holes counter-clockwise: the negated signed sum is the even-odd area.
    double sum = 0;
    for (const auto& ring : contours) {
        for (qsizetype i = 0; i + 1 < ring.size(); ++i) {
            sum += ring[i].X * ring[i + 1].Y - ring[i + 1].X * ring[i].Y;
        }
    }
    return -sum / 2;
}

struct GeosCase
{
    const char* name;
    unsigned seed;
    int rings;
    int lines;
    bool rectangles = false;
};

class GeomNetsAgainstGeos : public testing::TestWithParam<GeosCase>
{
};

TEST_P(GeomNetsAgainstGeos, SameGraphAndEvenOddArea)
{
    const GeosCase& row = GetParam();
    const LineWork work = generate(row.seed, row.rings, row.lines, row.rectangles);
    Geos geos;

    // Polygons count in class 0, lines in class 1, so that the lines split ribs but leave the area alone.
    TGeometricNet net(2);
    net.SetExtent(DoubleRect(0, 0, Extent, Extent));
    // Values that differ along every edge, vertical ones included: every crossing must get a number.
    TDoubleDynMatrix values;
    for (const auto& ring : work.rings) {
        TDoubleDynArray row;
        for (qsizetype i = 0; i < ring.size(); ++i) {
            row.append(double(i));
        }
        values.append(row);
    }
    net.AddParts(work.rings, &values, true, 0, &values);
    net.AddParts(work.lines, nullptr, false, 1);
    net.ProcessSegments();
    for (int i = 0; i < net.NodeCount(); ++i) {
        ASSERT_TRUE(std::isfinite(net.GetNode(i)->Value1) && std::isfinite(net.GetNode(i)->Value2)) << i;
    }

    const Graph expected = geosGraph(geos, work, net.Tolerance() * 100);
    EXPECT_EQ(static_cast<std::size_t>(net.NodeCount()), expected.nodes);
    EXPECT_EQ(static_cast<std::size_t>(net.RibCount()), expected.ribs);

    net.BuildNodeRibs();
    TModelPointDynMatrix contours;
    net.GetContours(0, contours);
    for (const auto& contour : contours) {
        ASSERT_GE(contour.size(), 4);
        EXPECT_EQ(contour.first().X, contour.last().X) << "a polygon's contour is closed";
        EXPECT_EQ(contour.first().Y, contour.last().Y);
    }
    const double area = geosEvenOddArea(geos, work);
    EXPECT_GT(area, 0);
    EXPECT_NEAR(contoursArea(contours), area, area * 1e-8);
}

INSTANTIATE_TEST_SUITE_P(GeomNets, GeomNetsAgainstGeos,
    testing::Values(GeosCase {"FewRings", 1, 5, 0}, GeosCase {"RingsAndLines", 2, 20, 10},
        GeosCase {"ManyRings", 3, 80, 0}, GeosCase {"Dense", 4, 150, 60}, GeosCase {"LinesOnly", 5, 1, 40},
        GeosCase {"Rectangles", 6, 60, 0, true}, GeosCase {"RectanglesAndLines", 7, 40, 20, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
