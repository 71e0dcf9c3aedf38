// Guest instructions per second of the 68020, 68030 and 68040 switch cores beside
// the 68000 switch core, under the scheduler, on the same compute-heavy program in
// the instructions both run (word mixing, block copy and check, a byte
// table sum and a call chain with frames; tests/core/cpu/m68020), and the
// predecoded tiers of the 68020 and the 68030 beside their switch cores on
// that program.

#include <benchmark/benchmark.h>

#include <vector>

#include "m68k_bench_guest.h"

namespace {

using m68kbench::Guest;

// The four switch cores on the program, in turn: guest instructions per
// second of CPU time of each, the 68020's speed relative to the 68000, and
// the 68030's and the 68040's relative to the 68020 (whose lines they share).
void BM_M68020Compute(benchmark::State &state)
{
    static const std::vector<uint8_t> image =
        m68kbench::assemble("core/cpu/m68020/m68020_compute.68000.s", "68000");
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    const uint64_t per_iteration = (uint64_t)state.range(0);
    constexpr int MODELS = 4;
    const uint32_t models[MODELS] = {CPU_68000, CPU_68020, CPU_68030, CPU_68040};
    double seconds[MODELS] = {}, executed[MODELS] = {};
    bool stopped = false;
    for (auto _ : state) {
        for (int k = 0; k < MODELS; k++) {
            Guest guest(image, false, models[k]);
            double start = m68kbench::thread_seconds();
            executed[k] += (double)guest.run(per_iteration);
            seconds[k] += m68kbench::thread_seconds() - start;
            stopped = stopped || cpu_is_stopped(guest.cpu);
        }
    }
    state.counters["m68000_ips"] = executed[0] / seconds[0];
    state.counters["m68020_ips"] = executed[1] / seconds[1];
    state.counters["m68030_ips"] = executed[2] / seconds[2];
    state.counters["m68040_ips"] = executed[3] / seconds[3];
    state.counters["ratio"] = (executed[1] / seconds[1]) / (executed[0] / seconds[0]);
    state.counters["m68030_ratio"] = (executed[2] / seconds[2]) / (executed[1] / seconds[1]);
    state.counters["m68040_ratio"] = (executed[3] / seconds[3]) / (executed[1] / seconds[1]);
    if (stopped)
        state.SkipWithError("the guest program stopped");
}

BENCHMARK(BM_M68020Compute)->Arg(20000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two tiers of the 68020, and of the 68030 which shares them, on the
// same program: guest instructions per second of CPU time of each and the
// predecoded tier's speed-up.
void BM_M68020TierRatio(benchmark::State &state)
{
    static const std::vector<uint8_t> image =
        m68kbench::assemble("core/cpu/m68020/m68020_compute.68000.s", "68020");
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    double ips_switch, ips_predecoded;
    m68kbench::tier_ips(state, image, (uint32_t)state.range(1), (uint64_t)state.range(0),
                        &ips_switch, &ips_predecoded);
    state.counters["switch_ips"] = ips_switch;
    state.counters["predecoded_ips"] = ips_predecoded;
    state.counters["ratio"] = ips_predecoded / ips_switch;
}

BENCHMARK(BM_M68020TierRatio)
    ->Args({20000000, CPU_68020})
    ->Args({20000000, CPU_68030})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
