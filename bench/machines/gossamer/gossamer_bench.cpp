// A booted Power Macintosh G3 Desktop running the tests' Gossamer ROM (it
// sizes RAM over Cuda's I2C bus, draws on the Rage Pro, then counts passes
// in its main loop while VIA1's tick interrupts it through Heathrow), on
// both CPU tiers: emulated seconds and guest instructions per host second.
// No disk is attached, so the ROM's ATA read gives up on its bounded wait.
#include <benchmark/benchmark.h>

#include "../machine_bench.h"

namespace {

void BM_GossamerG3(benchmark::State &state)
{
    bench_ppc_test_rom_tier(state, "pmg3dt", 64 * 1024, "gossamer_rom");
}
TQ_BENCH_PPC_TEST_ROM(BM_GossamerG3);

}  // namespace
