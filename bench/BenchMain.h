#pragma once

// What every benchmark's main does once its Qt application object exists.

#include "platform/core/HugePages.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

// The process set up as geldarro's main sets it, first thing in main: large
// blocks on huge pages, and mapped apart so that they go back to the system
// when freed.
inline void setUpAsGeldarro(char** argv)
{
    RestartWithHugePages(argv);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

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
