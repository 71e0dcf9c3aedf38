// Guest instructions per second of the 68000's two tiers, the switch core
// and the predecoded executor, under the scheduler, on the compute-heavy
// test program (prime sieve, block copies and compares, a bitwise CRC,
// multiply and divide loops, BCD arithmetic). The program is assembled from
// its test source when the benchmark starts.

#include <benchmark/benchmark.h>

#include <vector>

#include "m68k_bench_guest.h"

namespace {

using m68kbench::Guest;
using m68kbench::thread_seconds;

std::vector<uint8_t> assemble_compute_program()
{
    return m68kbench::assemble("core/cpu/m68000/m68000_compute.68000.s", "68000");
}

// Argument 0: the switch core; 1: the predecoded tier.
void BM_M68000Compute(benchmark::State &state)
{
    static const std::vector<uint8_t> image = assemble_compute_program();
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    Guest guest(image, state.range(1) != 0);
    const uint64_t per_iteration = (uint64_t)state.range(0);
    uint64_t executed = 0;
    for (auto _ : state)
        executed += guest.run(per_iteration);
    state.counters["guest_instructions"] = (double)executed;
    state.counters["guest_ips"] = benchmark::Counter((double)executed, benchmark::Counter::kIsRate);
    if (cpu_is_stopped(guest.cpu))
        state.SkipWithError("the guest program stopped");
}

BENCHMARK(BM_M68000Compute)
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->ArgNames({"cycles", "predecoded"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Both tiers on the same program in one run, alternating: guest
// instructions per second of CPU time of each and the predecoded tier's
// speed-up.
void BM_M68000TierRatio(benchmark::State &state)
{
    static const std::vector<uint8_t> image = assemble_compute_program();
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    double ips_switch, ips_predecoded;
    m68kbench::tier_ips(state, image, CPU_68000, (uint64_t)state.range(0), &ips_switch,
                        &ips_predecoded);
    state.counters["switch_ips"] = ips_switch;
    state.counters["predecoded_ips"] = ips_predecoded;
    state.counters["ratio"] = ips_predecoded / ips_switch;
}

BENCHMARK(BM_M68000TierRatio)->Arg(20000000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
