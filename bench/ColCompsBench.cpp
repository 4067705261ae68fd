// Redrawing a colour picker's field while the user drags: a side of 128 to 512
// pixels for the hue wheel, the fading hue field, the saturation square and the
// cube. One frame at 60 Hz is 16.7 ms; the 512 by 512 fields must stay below it.

#include "sx/controls/ColComps.h"

#include "bench/BenchWidgets.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

namespace {

template<class Part> void renderFrames(benchmark::State& state, Part& part, QPoint probe, TColor expected)
{
    const int side = int(state.range(0));
    part.resize(side, side);
    for (auto _ : state) {
        part.RenderAgain();
        benchmark::DoNotOptimize(part.Bitmap().constBits());
    }
    const QRgb pixel = part.Bitmap().pixel(probe);
    if (RGBColor(qRed(pixel), qGreen(pixel), qBlue(pixel)) != expected) {
        state.SkipWithError("the field has the wrong colour");
    }
    state.SetComplexityN(state.range(0) * state.range(0));
}

void BM_Wheel(benchmark::State& state)
{
    TColorCircle wheel;
    wheel.SetColorCircleType(ccCircle);
    wheel.SetWithControl(true);
    const int side = int(state.range(0));
    // The centre of the disc: no saturation at full value.
    const int centre = 5 + (side - 10) / 2;
    renderFrames(state, wheel, QPoint(centre, centre), clWhite);
}

void BM_HueField(benchmark::State& state)
{
    TColorCircle field;
    field.SetColorCircleType(ccHorizontalBar);
    field.SetDecLightness(true);
    field.SetWithControl(true);
    renderFrames(state, field, QPoint(5, 5), RGBColor(255, 0, 0));
}

void BM_SaturationSquare(benchmark::State& state)
{
    TColorBar square;
    square.SetHue(RGBColor(0, 255, 0));
    renderFrames(state, square, QPoint(5, 5), clWhite);
}

void BM_Cube(benchmark::State& state)
{
    TColorCube cube;
    const int side = int(state.range(0));
    renderFrames(state, cube, QPoint(side / 2, side / 2), clBlack);
}

} // namespace

BENCHMARK(BM_Wheel)->RangeMultiplier(2)->Range(128, 512)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_HueField)->RangeMultiplier(2)->Range(128, 512)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_SaturationSquare)
    ->RangeMultiplier(2)
    ->Range(128, 512)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Cube)->RangeMultiplier(2)->Range(128, 512)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
