// A booted Power Macintosh 7200 and 8500 running the tests' TNT ROM (its
// main loop counts passes while Platinum's or Control's vertical blank
// interrupts it through Grand Central and the external interrupt), on both
// CPU tiers: emulated seconds and guest instructions per host second. No
// disk is attached, so the ROM's SCSI read ends at the selection time-out.
#include <benchmark/benchmark.h>

#include "../machine_bench.h"

namespace {

void BM_Tnt7200(benchmark::State &state)
{
    bench_ppc_test_rom_tier(state, "pm7200", 48 * 1024, "tnt_rom");
}
TQ_BENCH_PPC_TEST_ROM(BM_Tnt7200);

void BM_Tnt8500(benchmark::State &state)
{
    bench_ppc_test_rom_tier(state, "pm8500", 32 * 1024, "tnt_rom");
}
TQ_BENCH_PPC_TEST_ROM(BM_Tnt8500);

}  // namespace
