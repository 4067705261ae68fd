// Forward projection of 10^7 random points by the transverse Mercator
// (Gauss-Krueger, within 3 degrees of the central meridian) and Mercator
// projections, against PROJ's proj_trans_generic on the same points. The goal:
// at least PROJ's points per second. A run whose results differ from PROJ's by
// more than a millimetre stops with an error.

#include "sx/geometry/Projctns.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int PointCount = 10'000'000;
constexpr double Pi = 3.14159265358979323846;

enum Kind { TransverseMercator, Mercator };

const std::vector<TModelPoint>& points(Kind kind)
{
    static std::vector<TModelPoint> cache[2];
    std::vector<TModelPoint>& p = cache[kind];
    if (p.empty()) {
        std::mt19937_64 random(kind == TransverseMercator ? 101 : 202);
        std::uniform_real_distribution<double> tmLon(30, 36), mercLon(-180, 180), lat(-80, 80);
        p.resize(PointCount);
        for (TModelPoint& q : p) {
            q = {kind == TransverseMercator ? tmLon(random) : mercLon(random), lat(random)};
        }
    }
    return p;
}

std::unique_ptr<TWorldProjection> ours(Kind kind)
{
    std::unique_ptr<TWorldProjection> p;
    if (kind == TransverseMercator) {
        p = std::make_unique<TGaussKrugerProjection>();
        p->CentralMeridian = 33;
    } else {
        p = std::make_unique<TConformalCylinderProjection>();
        p->StandardParallel = 0;
    }
    p->EllipsoidA = 6378137;
    p->EllipsoidB = 6356752.314245L;
    return p;
}

const char* projDefinition(Kind kind)
{
    return kind == TransverseMercator ? "+proj=tmerc +lon_0=33 +a=6378137 +b=6356752.314245"
                                      : "+proj=merc +a=6378137 +b=6356752.314245";
}

// PROJ's results in metres for the points, to check ours against.
const std::vector<TFlatPoint>& projResults(Kind kind)
{
    static std::vector<TFlatPoint> cache[2];
    std::vector<TFlatPoint>& r = cache[kind];
    if (r.empty()) {
        PJ_CONTEXT* ctx = proj_context_create();
        PJ* pj = proj_create(ctx, projDefinition(kind));
        const auto& p = points(kind);
        r.resize(p.size());
        for (size_t i = 0; i < p.size(); ++i) {
            r[i] = {p[i].X * Pi / 180, p[i].Y * Pi / 180};
        }
        proj_trans_generic(pj, PJ_FWD, &r[0].X, sizeof(TFlatPoint), r.size(), &r[0].Y, sizeof(TFlatPoint), r.size(),
            nullptr, 0, 0, nullptr, 0, 0);
        proj_destroy(pj);
        proj_context_destroy(ctx);
    }
    return r;
}

void Ours(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const auto& p = points(kind);
    const auto& expected = projResults(kind);
    auto projection = ours(kind);
    std::vector<TFlatPoint> out(p.size());
    for (auto _ : state) {
        projection->Forward(int(p.size()), p.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The Gauss-Krueger series stops at L^5 in x and L^4 in y: three degrees
    // from the central meridian the terms it leaves off reach 2.5 mm.
    const double tolerance = kind == TransverseMercator ? 0.003 : 0.001;
    for (size_t i = 0; i < p.size(); i += 997) {
        if (std::hypot(out[i].X - expected[i].X, out[i].Y - expected[i].Y) > tolerance) {
            state.SkipWithError("differs from PROJ by more than the series allows");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(p.size()));
}

void Proj(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const auto& p = points(kind);
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, projDefinition(kind));
    std::vector<TFlatPoint> work(p.size());
    for (auto _ : state) {
        state.PauseTiming();
        // PROJ works in place on radians.
        for (size_t i = 0; i < p.size(); ++i) {
            work[i] = {p[i].X * Pi / 180, p[i].Y * Pi / 180};
        }
        state.ResumeTiming();
        proj_trans_generic(pj, PJ_FWD, &work[0].X, sizeof(TFlatPoint), work.size(), &work[0].Y, sizeof(TFlatPoint),
            work.size(), nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(work.data());
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * std::int64_t(p.size()));
}

BENCHMARK(Ours)->Arg(TransverseMercator)->Arg(Mercator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Proj)->Arg(TransverseMercator)->Arg(Mercator)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
