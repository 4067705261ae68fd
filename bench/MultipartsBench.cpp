// Polygon shapes of 10^3 to 10^5 vertices whose ring crosses itself at about
// 1% of its vertices: the simplification through the geometric network
// (overlay, crossings split, even-odd tracing) and the area, against GEOS's
// GEOSMakeValid (linework method) and the area of its result; the second area
// call, which the shape answers from its cache. A run whose area differs from
// GEOS's by more than 1e-9 of it stops with an error.

#include "BenchMain.h"

#include "sx/figures/ShapeMultiparts.h"

#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>

namespace {

// A star-shaped ring of n vertices; every 100th vertex swapped with the next,
// which makes its two neighbouring edges cross.
TModelPointDynArray crossingRing(int n)
{
    std::mt19937 random {unsigned(n)};
    std::uniform_real_distribution<double> unit(0, 1);
    TModelPointDynArray ring(n);
    for (int i = 0; i < n; ++i) {
        const double angle = -(i + 0.2 + 0.6 * unit(random)) * 2 * std::numbers::pi / n;
        const double radius = 500 + 100 * unit(random);
        ring[i] = {1000 + radius * std::cos(angle), 1000 + radius * std::sin(angle)};
    }
    for (int i = 50; i + 1 < n; i += 100) {
        std::swap(ring[i], ring[i + 1]);
    }
    return ring;
}

class Geos
{
public:
    Geos()
        : m_context(GEOS_init_r())
    {
    }
    ~Geos() { GEOS_finish_r(m_context); }
    GEOSGeometry* polygon(const TModelPointDynArray& ring) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_context, unsigned(ring.size() + 1), 2);
        for (int i = 0; i <= ring.size(); ++i) {
            const TModelPoint& p = ring[i % ring.size()];
            GEOSCoordSeq_setXY_r(m_context, seq, unsigned(i), p.X, p.Y);
        }
        return GEOSGeom_createPolygon_r(m_context, GEOSGeom_createLinearRing_r(m_context, seq), nullptr, 0);
    }
    double validArea(const GEOSGeometry* polygon) const
    {
        GEOSGeometry* valid = GEOSMakeValid_r(m_context, polygon);
        double area = 0;
        GEOSArea_r(m_context, valid, &area);
        GEOSGeom_destroy_r(m_context, valid);
        return area;
    }
    GEOSContextHandle_t context() const { return m_context; }

private:
    GEOSContextHandle_t m_context;
};

void checkAgainstGeos(int n)
{
    const TModelPointDynArray ring = crossingRing(n);
    const TShapePolygon shape(TModelPointDynMatrix {ring});
    Geos geos;
    GEOSGeometry* polygon = geos.polygon(ring);
    const double expected = geos.validArea(polygon);
    GEOSGeom_destroy_r(geos.context(), polygon);
    const double ours = shape.GetArea();
    if (std::abs(ours - expected) > 1e-9 * expected) {
        std::fprintf(stderr, "n = %d: area %.17g, GEOS %.17g\n", n, ours, expected);
        std::exit(2);
    }
}

void BM_Simplify(benchmark::State& state)
{
    const int n = int(state.range(0));
    checkAgainstGeos(n);
    const TModelPointDynMatrix parts {crossingRing(n)};
    for (auto _ : state) {
        state.PauseTiming();
        TShapePolygon shape(parts);
        state.ResumeTiming();
        benchmark::DoNotOptimize(shape.Simplify(false, false));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Area(benchmark::State& state)
{
    const int n = int(state.range(0));
    TShapePolygon shape(TModelPointDynMatrix {crossingRing(n)});
    const TModelPoint first = shape.GetPartPoint(0, 0);
    bool moved = false;
    for (auto _ : state) {
        // A coordinate change clears the cached area: every call computes it.
        shape.SetPartPoint(0, 0, moved ? first : TModelPoint {first.X + 1e-3, first.Y});
        moved = !moved;
        benchmark::DoNotOptimize(shape.GetArea());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AreaCached(benchmark::State& state)
{
    const TShapePolygon shape(TModelPointDynMatrix {crossingRing(int(state.range(0)))});
    shape.GetArea();
    for (auto _ : state) {
        benchmark::DoNotOptimize(shape.GetArea());
    }
}

void BM_GeosMakeValidArea(benchmark::State& state)
{
    const int n = int(state.range(0));
    Geos geos;
    GEOSGeometry* polygon = geos.polygon(crossingRing(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(geos.validArea(polygon));
    }
    GEOSGeom_destroy_r(geos.context(), polygon);
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_Simplify)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Area)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaCached)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GeosMakeValidArea)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
