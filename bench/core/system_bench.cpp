/*
 * Times the build date lookup, keeping each result from being optimised away.
 */
#include <benchmark/benchmark.h>

#include "core/system.h"

static void BM_BuildDate(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(system_build_date());
}
BENCHMARK(BM_BuildDate);
