#pragma once

// What every benchmark's main does once its Qt application object exists.

#include <benchmark/benchmark.h>

// Runs the benchmarks the command line names; 1 for an option Google Benchmark does not know.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
