// The texts of the calculation's labels before and after they were assembled
// on the stack: a pipe's supply and return labels and its end node's label,
// with numbers as a calculation gives them.
//
//     Former    the texts joined from QStrings, numbers by the former formatter
//     Current   SupplyLabelText, ReturnLabelText and NodeLabelText
//
// allocs_per_label counts the heap allocations of one label. The goal: one,
// the label's QString.

#include "AllocationCounter.h"
#include "plugin/PNCalc.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/tests/FloatFmtReference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

QString number(double value)
{
    return FloatFmtReference::general(value, 4, 0, decimalSeparator());
}

QString formerSupply(double flow, double headLoss)
{
    return QStringLiteral("Gп=") + number(flow) + QStringLiteral(" т/ч\rdHп=") + number(headLoss)
        + QStringLiteral(" м\r");
}

QString formerReturn(double flow, double headLoss, double totalHeadLoss)
{
    return QStringLiteral("Gо=") + number(flow) + QStringLiteral(" т/ч\rdHo=") + number(headLoss)
        + QStringLiteral(" м\rdH=") + number(totalHeadLoss) + QStringLiteral(" м");
}

QString formerNode(double availableHead, double height)
{
    return QStringLiteral("dH=") + number(availableHead) + QStringLiteral(" м\rZ=") + number(height)
        + QStringLiteral(" м");
}

// Flows of 0.01 to 100 t/h, losses of 10^-4 to 10 m, heads and heights of 1 to 300 m.
const std::vector<double>& values()
{
    static const std::vector<double> numbers = [] {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> exponent(-4, 2.5);
        std::vector<double> result;
        for (int i = 0; i < 4096; ++i) {
            result.push_back(std::pow(10.0, exponent(random)));
        }
        return result;
    }();
    return numbers;
}

template<class Supply, class Return, class Node>
void run(benchmark::State& state, Supply&& supply, Return&& ret, Node&& node)
{
    const std::vector<double>& v = values();
    const std::size_t allocationsBefore = s_allocations;
    std::size_t i = 0;
    std::size_t labels = 0;
    for (auto _ : state) {
        const double a = v[i % v.size()];
        const double b = v[(i + 1) % v.size()];
        const double c = v[(i + 2) % v.size()];
        ++i;
        QString s = supply(a, b);
        QString r = ret(a, c, b + c);
        QString n = node(a * 100, c * 10);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(n);
        labels += 3;
    }
    state.SetItemsProcessed(std::int64_t(labels));
    state.counters["allocs_per_label"] = double(s_allocations - allocationsBefore) / double(labels);
}

void BM_Former(benchmark::State& state)
{
    run(state, formerSupply, formerReturn, formerNode);
}

void BM_Current(benchmark::State& state)
{
    run(state, SupplyLabelText, ReturnLabelText, NodeLabelText);
}

} // namespace

BENCHMARK(BM_Former);
BENCHMARK(BM_Current);

BENCHMARK_MAIN();
