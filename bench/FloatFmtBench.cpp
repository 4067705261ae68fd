// The general number format before and after it wrote into a stack buffer:
// numbers as the labels and the tables have them (four and six significant
// digits, values from 10^-6 to 10^7 of both signs, a zero in ten).
//
//     Former            the former formatter, a QString built from pieces (sx/base/tests/FloatFmtReference.h)
//     QString           FloatToStrGeneral into a QString
//     Utf16Buffer       FloatToStrGeneral into a caller's char16_t buffer
//     Utf8Buffer        FloatToStrGeneral into a caller's char buffer
//     Utf8Column        a column's GeneralFormatUtf8 into a char buffer, as the printed tables take it
//
// allocs_per_number counts the heap allocations (malloc, calloc, realloc) of
// one number. The goal: none for the buffers, one for a QString.

#include "AllocationCounter.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/tests/FloatFmtReference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace {

struct Sample
{
    double value;
    int precision;
};

const std::vector<Sample>& samples()
{
    static const std::vector<Sample> values = [] {
        std::mt19937_64 random(12);
        std::uniform_real_distribution<double> exponent(-6, 7);
        std::vector<Sample> result;
        for (int i = 0; i < 4096; ++i) {
            const double magnitude = i % 10 == 0 ? 0.0 : std::pow(10.0, exponent(random));
            result.push_back({i % 3 == 0 ? -magnitude : magnitude, i % 5 == 0 ? 6 : 4});
        }
        return result;
    }();
    return values;
}

template<class Format> void run(benchmark::State& state, Format&& format)
{
    const std::vector<Sample>& values = samples();
    std::size_t i = 0;
    std::size_t numbers = 0;
    const std::size_t allocationsBefore = s_allocations;
    for (auto _ : state) {
        const Sample& s = values[i++ % values.size()];
        format(s.value, s.precision);
        ++numbers;
    }
    state.SetItemsProcessed(std::int64_t(numbers));
    state.counters["allocs_per_number"] = double(s_allocations - allocationsBefore) / double(numbers);
}

void BM_Former(benchmark::State& state)
{
    run(state, [](double value, int precision) {
        QString text = FloatFmtReference::general(value, precision, 0, QChar(u','));
        benchmark::DoNotOptimize(text);
    });
}

void BM_QString(benchmark::State& state)
{
    run(state, [](double value, int precision) {
        QString text = FloatToStrGeneral(value, precision, 0, QChar(u','));
        benchmark::DoNotOptimize(text);
    });
}

void BM_Utf16Buffer(benchmark::State& state)
{
    run(state, [](double value, int precision) {
        char16_t text[FloatGeneralCapacity];
        benchmark::DoNotOptimize(FloatToStrGeneral(text, value, precision, 0, u','));
        benchmark::DoNotOptimize(text);
    });
}

void BM_Utf8Buffer(benchmark::State& state)
{
    run(state, [](double value, int precision) {
        char text[FloatGeneralCapacity];
        benchmark::DoNotOptimize(FloatToStrGeneral(text, value, precision, 0, u','));
        benchmark::DoNotOptimize(text);
    });
}

void BM_Utf8Column(benchmark::State& state)
{
    const GeneralFormatUtf8 four(4, 0, u',');
    const GeneralFormatUtf8 six(6, 0, u',');
    run(state, [&](double value, int precision) {
        char text[FloatGeneralCapacity];
        benchmark::DoNotOptimize((precision == 4 ? four : six)(text, value));
        benchmark::DoNotOptimize(text);
    });
}

} // namespace

BENCHMARK(BM_Former);
BENCHMARK(BM_QString);
BENCHMARK(BM_Utf16Buffer);
BENCHMARK(BM_Utf8Buffer);
BENCHMARK(BM_Utf8Column);

BENCHMARK_MAIN();
