// A booted Power Macintosh 6100 running the tests' PDM ROM (its main loop
// counts passes while AMIC's video tick interrupts it through the external
// interrupt and the sound DMA plays), on both CPU tiers: emulated seconds
// and guest instructions per host second. No disk is attached, so the ROM's
// SCSI read ends at the selection time-out.
#include <benchmark/benchmark.h>

#include "../machine_bench.h"

namespace {

void BM_Pdm6100(benchmark::State &state)
{
    bench_ppc_test_rom_tier(state, "pm6100", 16 * 1024, "pdm_rom");
}
TQ_BENCH_PPC_TEST_ROM(BM_Pdm6100);

}  // namespace
