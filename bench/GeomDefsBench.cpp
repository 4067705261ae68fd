// The planar routines against Boost.Geometry on the same data (point in
// polygon, ring area, distance to a polyline, 10^3 to 10^6 vertices), and the
// flattening of Bezier segments against QPainterPath at equal tolerance.

#include "sx/base/GeomDefs.h"

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace bg = boost::geometry;

namespace {

using BoostPoint = bg::model::d2::point_xy<double>;
using BoostPolygon = bg::model::polygon<BoostPoint, /*ClockWise=*/false, /*Closed=*/false>;
using BoostLine = bg::model::linestring<BoostPoint>;

constexpr double Pi = 3.14159265358979323846;
constexpr int QueryCount = 64;

// One ring in the forms the two sides need, filled from the same coordinates: rings for the
// project's routines, polygon and line for Boost. The polygon type is declared counterclockwise
// and open, which is how figure() lays out its vertices. The line has no edge from the last vertex
// back to the first.
struct Figure
{
    TModelPointDynMatrix rings;
    BoostPolygon polygon;
    BoostLine line;
    std::vector<TDoublePoint> queries;
};

// A star-shaped ring of n vertices with radii in [0.6, 1], and query points around it.
const Figure& figure(int n)
{
    // Figures are built on first use and kept for the whole run, so the benchmarks of one size
    // share the same data. The returned reference stays valid when other sizes are added, since a
    // std::map does not move its elements.
    static std::map<int, Figure> figures;
    Figure& f = figures[n];
    // operator[] has just inserted an empty Figure for an unknown n; empty rings tell it from one
    // already built.
    if (f.rings.isEmpty()) {
        // The seed is the vertex count, so a given size has the same ring and queries in repeated
        // runs.
        std::mt19937 random(n);
        std::uniform_real_distribution<double> radius(0.6, 1.0);
        // The square reaches past the outer radius of 1, so queries can fall outside the ring as
        // well as inside it.
        std::uniform_real_distribution<double> coordinate(-1.1, 1.1);
        TModelPointDynArray ring;
        ring.reserve(n);
        for (int i = 0; i < n; ++i) {
            // The angle stops one step short of the full turn: for n = 1000 the last is 2 * Pi *
            // 0.999. The first vertex is therefore not repeated, as the open polygon type
            // requires, and the growing angle gives the counterclockwise order.
            const double angle = 2 * Pi * i / n;
            const double r = radius(random);
            ring.append({r * std::cos(angle), r * std::sin(angle)});
            bg::append(f.polygon.outer(), BoostPoint(ring.back().X, ring.back().Y));
            bg::append(f.line, BoostPoint(ring.back().X, ring.back().Y));
        }
        f.rings.append(ring);
        for (int i = 0; i < QueryCount; ++i) {
            f.queries.push_back({coordinate(random), coordinate(random)});
        }
    }
    return f;
}

// Called after the timing loop, when the iteration count is final. The items are vertices, so the
// reported rate is vertices per second; the complexity fit takes its N from here.
void setVertices(benchmark::State& state)
{
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PointInPolygon(benchmark::State& state)
{
    const Figure& f = figure(int(state.range(0)));
    // Both libraries must agree on all the queries before anything is timed. The check stands
    // ahead of the state loop, so its cost stays out of the result.
    for (const TDoublePoint& p : f.queries) {
        if (PointInPolygons(p, f.rings) != bg::within(BoostPoint(p.X, p.Y), f.polygon)) {
            state.SkipWithError("differs from Boost.Geometry");
            return;
        }
    }
    // Queries are taken in turn from the first, here and in the Boost counterpart. A run of fewer
    // than 64 iterations times only the first ones.
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PointInPolygons(f.queries[i++ % QueryCount], f.rings));
    }
    setVertices(state);
}

void PointInPolygonBoost(benchmark::State& state)
{
    const Figure& f = figure(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        const TDoublePoint& p = f.queries[i++ % QueryCount];
        benchmark::DoNotOptimize(bg::within(BoostPoint(p.X, p.Y), f.polygon));
    }
    setVertices(state);
}

void PolygonArea(benchmark::State& state)
{
    const Figure& f = figure(int(state.range(0)));
    // Boost's area is positive for a ring in the declared order, so the sign is compared too. The
    // ring's area lies roughly between 1.1 and 3.14, which makes the absolute bound of 1e-9 close
    // to a relative one.
    if (std::fabs(RingsArea(f.rings, true) - bg::area(f.polygon)) > 1e-9) {
        state.SkipWithError("differs from Boost.Geometry");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(RingsArea(f.rings, true));
    }
    setVertices(state);
}

void PolygonAreaBoost(benchmark::State& state)
{
    const Figure& f = figure(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bg::area(f.polygon));
    }
    setVertices(state);
}

void PolylineDistance(benchmark::State& state)
{
    const Figure& f = figure(int(state.range(0)));
    for (const TDoublePoint& p : f.queries) {
        if (std::fabs(PointToPolylinesDistance(p, f.rings) - bg::distance(BoostPoint(p.X, p.Y), f.line)) > 1e-9) {
            state.SkipWithError("differs from Boost.Geometry");
            return;
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PointToPolylinesDistance(f.queries[i++ % QueryCount], f.rings));
    }
    setVertices(state);
}

void PolylineDistanceBoost(benchmark::State& state)
{
    const Figure& f = figure(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        const TDoublePoint& p = f.queries[i++ % QueryCount];
        benchmark::DoNotOptimize(bg::distance(BoostPoint(p.X, p.Y), f.line));
    }
    setVertices(state);
}

// Sizes 1000, 10000, 100000 and 1000000, with the times fitted to a linear cost.
#define VERTEX_RANGE RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN)
BENCHMARK(PointInPolygon)->VERTEX_RANGE;
BENCHMARK(PointInPolygonBoost)->VERTEX_RANGE;
BENCHMARK(PolygonArea)->VERTEX_RANGE;
BENCHMARK(PolygonAreaBoost)->VERTEX_RANGE;
BENCHMARK(PolylineDistance)->VERTEX_RANGE;
BENCHMARK(PolylineDistanceBoost)->VERTEX_RANGE;

// --- Flattening ------------------------------------------------------------------------------------------------

constexpr int SegmentCount = 100'000;
// A curve of about unit size per segment flattened to a thousandth of it.
constexpr double Tolerance = 0.001;

// An open chain of SegmentCount cubic segments meandering along X.
const TModelPointDynArray& bezierChain()
{
    static TModelPointDynArray chain;
    if (chain.isEmpty()) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> offset(-1, 1);
        // One start point, then three points a segment: two controls and an end that also starts
        // the next segment. That makes 3 * 100000 + 1 = 300001 points, with the joints on the X
        // axis.
        chain.append({0, 0});
        for (int i = 0; i < SegmentCount; ++i) {
            const double x = i;
            chain.append({x + 0.3, offset(random)});
            chain.append({x + 0.7, offset(random)});
            chain.append({x + 1, 0});
        }
    }
    return chain;
}

void FlattenBezier(benchmark::State& state)
{
    const TModelPointDynArray& chain = bezierChain();
    // The whole chain goes in as a single part, so one count is enough.
    const std::int32_t count = std::int32_t(chain.size());
    TModelPointDynArray flat;
    TIntegerDynArray counts;
    for (auto _ : state) {
        FlattenBezierPoints(chain.constData(), &count, 1, /*Closed=*/false, 0, Tolerance, flat, counts);
        benchmark::DoNotOptimize(flat.data());
    }
    // Points in the last flattened result, reported by both flattening benchmarks so that their
    // output sizes can be compared beside their times.
    state.counters["points"] = double(flat.size());
    state.SetItemsProcessed(state.iterations() * SegmentCount);
}

void FlattenBezierQPainterPath(benchmark::State& state)
{
    const TModelPointDynArray& chain = bezierChain();
    QPainterPath path;
    path.moveTo(chain[0].X, chain[0].Y);
    // Index i is a segment's first control point and i + 2 its end. The last round has i = 299998
    // and reads point 300000, the last one.
    for (int i = 1; i + 2 < chain.size(); i += 3) {
        path.cubicTo(chain[i].X, chain[i].Y, chain[i + 1].X, chain[i + 1].Y, chain[i + 2].X, chain[i + 2].Y);
    }
    // QPainterPath flattens to a fixed threshold of half a unit of its output:
    // scaled so that the threshold is the same tolerance.
    const QTransform scale = QTransform::fromScale(0.5 / Tolerance, 0.5 / Tolerance);
    // The polygons come out in scaled coordinates, 0.5 / 0.001 = 500 times the chain's; only their
    // point count is used.
    QList<QPolygonF> polygons;
    for (auto _ : state) {
        polygons = path.toSubpathPolygons(scale);
        benchmark::DoNotOptimize(polygons.data());
    }
    // The path has a single moveTo, so its one subpath is the first polygon.
    state.counters["points"] = polygons.isEmpty() ? 0.0 : double(polygons[0].size());
    state.SetItemsProcessed(state.iterations() * SegmentCount);
}

BENCHMARK(FlattenBezier)->Unit(benchmark::kMillisecond);
BENCHMARK(FlattenBezierQPainterPath)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
