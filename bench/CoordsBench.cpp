// Model-to-device transformation of 10^6 points through three steps (system axes, a layer's affine frame, a
// non-linear step standing for a projection), against the same arithmetic written out in one loop. The
// transformator's scratch arrays are grown by the first call; every later call must allocate nothing.

#include "AllocationCounter.h"
#include "BenchMain.h"

#include "sx/geometry/Affines.h"
#include "sx/geometry/Coords.h"

#include <cmath>
#include <vector>

namespace {

class AxesStep : public TTransformationStep
{
public:
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        PointsFromSystemAxes(saXup_Yright, Count, Src, Dst);
    }
};

class AffineStep : public TTransformationStep
{
public:
    // These four values are repeated in BM_HandWrittenLoop. Change them in both places, or the two
    // benchmarks no longer do the same arithmetic.
    AffineStep()
    {
        m_affine.SetScale(0.5);
        m_affine.SetRotation(0.3);
        m_affine.SetOffsetX(1000);
        m_affine.SetOffsetY(-200);
    }
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        m_affine.Transform(Count, Src, Dst);
    }

private:
    TAffineTransformation m_affine;
};

// A cheap non-linear step: a sheared Y growing with the square of X.
class CurvedStep : public TTransformationStep
{
public:
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        for (int i = 0; i < Count; ++i) {
            // The point is copied before Dst is written, so the loop also works when Src and Dst
            // are the same array. With X = 1000 the term adds 1 to Y.
            const TModelPoint p = Src[i];
            Dst[i] = {p.X, p.Y + p.X * p.X * 1e-6};
        }
    }
    // The square bends straight lines: (0, 0) and (2000, 0) go to (0, 0) and (2000, 4), yet their
    // midpoint goes to (1000, 1), not (1000, 2).
    bool IsLinear() const override { return false; }
};

class ViewTransformator : public TCustomPaintTransformator
{
public:
    // The origin and the scale of 0.1 appear again as constants in BM_HandWrittenLoop and must
    // stay equal to those.
    ViewTransformator()
        : TCustomPaintTransformator(TRect {0, 0, 1920, 1080}, {-5000, 5000}, 0.1, 1)
    {
    }
    // The order is part of the result, since the curve is computed from the X that the affine step
    // leaves. The list receives the addresses of members, so it must not outlive this object.
    void GetSteps(TTransformationStepList& List) const override
    {
        List.append(&m_axes);
        List.append(&m_affine);
        List.append(&m_curved);
    }

private:
    AxesStep m_axes;
    AffineStep m_affine;
    CurvedStep m_curved;
};

// The points depend only on the index, so both benchmarks transform the same input. X lies in
// [-4500, 4500) and Y in [0, 7000): index 1000 gives about (2810, 3770).
std::vector<TModelPoint> modelPoints(int count)
{
    std::vector<TModelPoint> points(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        points[static_cast<std::size_t>(i)] = {std::fmod(i * 7.31, 9000.0) - 4500, std::fmod(i * 3.77, 7000.0)};
    }
    return points;
}

void BM_ModelToDevice(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<TModelPoint> model = modelPoints(count);
    std::vector<TPoint> device(model.size());
    ViewTransformator view;
    view.ModelToDevice(count, model.data(), device.data()); // warm-up: grows the scratch arrays
    // Read after the vectors and the warm-up call, so the difference taken below covers the timed
    // loop alone.
    const std::size_t before = s_allocations;
    for (auto _ : state) {
        view.ModelToDevice(count, model.data(), device.data());
        benchmark::DoNotOptimize(device.data());
    }
    const std::size_t allocations = s_allocations - before;
    if (allocations != 0) {
        state.SkipWithError("the transformation allocated after warm-up");
    }
    state.counters["allocs"] = double(allocations);
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
BENCHMARK(BM_ModelToDevice)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

// The same arithmetic in one hand-written loop per point: the floor of what the chain costs.
void BM_HandWrittenLoop(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<TModelPoint> model = modelPoints(count);
    std::vector<TPoint> device(model.size());
    TAffineTransformation affine;
    affine.SetScale(0.5);
    affine.SetRotation(0.3);
    affine.SetOffsetX(1000);
    affine.SetOffsetY(-200);
    TAffineMatrix m;
    affine.GetMatrix(m);
    const TFlatPoint origin {-5000, 5000};
    const double scale = 0.1;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const TModelPoint a = PointFromSystemAxes(saXup_Yright, model[static_cast<std::size_t>(i)]);
            // M11 and M21 feed x, M12 and M22 feed y. The curve on the next line needs this
            // finished x, not a.X.
            const double x = a.X * m.M11 + a.Y * m.M21 + m.Dx;
            const double y = a.X * m.M12 + a.Y * m.M22 + m.Dy + x * x * 1e-6;
            // Device Y grows downwards, hence the minus sign: y = 4000 gives (4000 - 5000) * 0.1 =
            // -100 and so row 100. Rounding comes before the negation.
            device[static_cast<std::size_t>(i)] = {static_cast<std::int32_t>(std::nearbyint((x - origin.X) * scale)),
                -static_cast<std::int32_t>(std::nearbyint((y - origin.Y) * scale))};
        }
        benchmark::DoNotOptimize(device.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// Runs only at the largest size of BM_ModelToDevice, which is the one to compare it with.
BENCHMARK(BM_HandWrittenLoop)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
