// Forward projection of 10^6 random points by Lambert's conformal cone, the
// secant equal-area cone and the oblique stereographic projection, against
// PROJ's proj_trans_generic (lcc, aea, stere) on the same points. A run whose
// results differ from PROJ's by more than a millimetre stops with an error.

#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsConics.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <QString>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int PointCount = 1'000'000;
constexpr double Rad = std::numbers::pi / 180;
constexpr double A = 6378137, B = 6356752.314245;
constexpr double Apex = 7000000;

enum Kind { Lambert, EqualArea, Stereographic };

const std::vector<TModelPoint>& points(Kind kind)
{
    static std::vector<TModelPoint> cache[3];
    std::vector<TModelPoint>& p = cache[kind];
    if (p.empty()) {
        std::mt19937_64 random(301 + kind);
        // About the pole (30, 50) for the stereographic projection, a band
        // about the central meridian 20 for the cones.
        std::uniform_real_distribution<double> lon(-20, 80), lat(-10, 85);
        p.resize(PointCount);
        for (TModelPoint& q : p) {
            q = {lon(random), lat(random)};
        }
    }
    return p;
}

std::unique_ptr<TWorldProjection> ours(Kind kind)
{
    if (kind == Lambert) {
        auto p = std::make_unique<TLambertConformalConicProjection>();
        p->CentralMeridian = 20;
        p->StandardParallel = 50;
        p->EllipsoidA = A;
        p->EllipsoidB = B;
        return p;
    }
    if (kind == EqualArea) {
        auto p = std::make_unique<TAuthalic2ConicProjection>();
        p->CentralMeridian = 20;
        p->StandardParallel1 = 20;
        p->StandardParallel2 = 60;
        p->PolarRadius = Apex;
        p->EllipsoidA = A;
        p->EllipsoidB = B;
        return p;
    }
    auto p = std::make_unique<TStereographicAzimuthalProjection>();
    p->PoleLongitude = 30;
    p->PoleLatitude = 50;
    p->SphereRadius = 6371000;
    return p;
}

QString projDefinition(Kind kind)
{
    if (kind == Lambert) {
        const double k0 = std::pow(IsometricFactor(50, B, A), -std::sin(50 * Rad));
        return QStringLiteral("+proj=lcc +lat_1=50 +lat_2=50 +lat_0=0 +lon_0=20 +k_0=%1 +a=6378137 +b=6356752.314245")
            .arg(k0, 0, 'g', 17);
    }
    if (kind == EqualArea) {
        const double r1 = ParallelRadius(20, B, A), r2 = ParallelRadius(60, B, A);
        const double n = (r1 * r1 - r2 * r2) / (2 * (ZoneArea(60, B, A) - ZoneArea(20, B, A)));
        return QStringLiteral("+proj=aea +lat_1=20 +lat_2=60 +lat_0=20 +lon_0=20 +y_0=%1 +a=6378137 +b=6356752.314245")
            .arg(Apex - r1 / n, 0, 'g', 17);
    }
    return QStringLiteral("+proj=stere +lat_0=50 +lon_0=30 +k_0=1 +R=6371000");
}

void projForward(Kind kind, std::vector<TFlatPoint>& work)
{
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, projDefinition(kind).toUtf8().constData());
    proj_trans_generic(pj, PJ_FWD, &work[0].X, sizeof(TFlatPoint), work.size(), &work[0].Y, sizeof(TFlatPoint),
        work.size(), nullptr, 0, 0, nullptr, 0, 0);
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

std::vector<TFlatPoint> inRadians(const std::vector<TModelPoint>& p)
{
    std::vector<TFlatPoint> r(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        r[i] = {p[i].X * Rad, p[i].Y * Rad};
    }
    return r;
}

void Ours(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const auto& p = points(kind);
    std::vector<TFlatPoint> expected = inRadians(p);
    projForward(kind, expected);
    auto projection = ours(kind);
    std::vector<TFlatPoint> out(p.size());
    for (auto _ : state) {
        projection->Forward(int(p.size()), p.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    for (size_t i = 0; i < p.size(); i += 997) {
        if (std::hypot(out[i].X - expected[i].X, out[i].Y - expected[i].Y) > 0.001) {
            state.SkipWithError("differs from PROJ by more than a millimetre");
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
    PJ* pj = proj_create(ctx, projDefinition(kind).toUtf8().constData());
    std::vector<TFlatPoint> work(p.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = inRadians(p);
        state.ResumeTiming();
        proj_trans_generic(pj, PJ_FWD, &work[0].X, sizeof(TFlatPoint), work.size(), &work[0].Y, sizeof(TFlatPoint),
            work.size(), nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(work.data());
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * std::int64_t(p.size()));
}

BENCHMARK(Ours)->Arg(Lambert)->Arg(EqualArea)->Arg(Stereographic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Proj)->Arg(Lambert)->Arg(EqualArea)->Arg(Stereographic)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
