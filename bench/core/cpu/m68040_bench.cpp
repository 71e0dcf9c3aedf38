// The 68040's two tiers on the compute-heavy program of the 68020 tier
// benchmark (tests/core/cpu/m68020): guest instructions per second of CPU
// time of the switch core and of the predecoded tier, and the predecoded
// tier's speed-up.

#include <benchmark/benchmark.h>

#include <vector>

#include "m68k_bench_guest.h"

namespace {

void BM_M68040TierRatio(benchmark::State &state)
{
    static const std::vector<uint8_t> image =
        m68kbench::assemble("core/cpu/m68020/m68020_compute.68000.s", "68040");
    if (image.empty()) {
        state.SkipWithError("m68k-linux-gnu-as could not assemble the guest program");
        return;
    }
    double ips_switch, ips_predecoded;
    m68kbench::tier_ips(state, image, CPU_68040, (uint64_t)state.range(0), &ips_switch,
                        &ips_predecoded);
    state.counters["switch_ips"] = ips_switch;
    state.counters["predecoded_ips"] = ips_predecoded;
    state.counters["ratio"] = ips_predecoded / ips_switch;
}

BENCHMARK(BM_M68040TierRatio)->Arg(20000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
