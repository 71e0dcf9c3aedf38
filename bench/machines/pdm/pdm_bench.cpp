// A booted Power Macintosh 6100 running the tests' PDM ROM (its main loop
// counts passes while AMIC's video tick interrupts it through the external
// interrupt and the sound DMA plays), on both CPU tiers: emulated seconds
// and guest instructions per host second. No disk is attached, so the ROM's
// SCSI read ends at the selection time-out.
//
// The test ROM never loads the HMC's configuration register, so guest page
// 0, where its main loop counts, stays in the wait state: every access
// there goes through the wait-state handlers and charges the wait cycles.
// The second benchmark first loads the register with a non-zero timing
// field, as a full ROM configures the machine, and measures the same loop
// on plain RAM.
#include <benchmark/benchmark.h>

#include "../machine_bench.h"

namespace {

void BM_Pdm6100(benchmark::State &state)
{
    bench_ppc_test_rom_tier(state, "pm6100", 16 * 1024, "pdm_rom");
}
TQ_BENCH_PPC_TEST_ROM(BM_Pdm6100);

// The 35 bits of the HMC's register at $50F40000, bit 0 first, after the
// bit pointer's reset: only bit 2, the timing field's lowest, set.
void load_hmc_timing(config_t *)
{
    memory_write_8(0x50F40008, 0);
    for (int bit = 0; bit < 35; bit++)
        memory_write_8(0x50F40000, bit == 2);
}

void BM_Pdm6100Configured(benchmark::State &state)
{
    bench_ppc_test_rom_tier(state, "pm6100", 16 * 1024, "pdm_rom", load_hmc_timing);
}
TQ_BENCH_PPC_TEST_ROM(BM_Pdm6100Configured);

}  // namespace
