// A booted Power Macintosh 7200 and 8500 running the tests' TNT ROM (its
// main loop counts passes while Platinum's or Control's vertical blank
// interrupts it through Grand Central and the external interrupt): emulated
// seconds per host second over many frames. No disk is attached, so the ROM's SCSI read ends at the
// selection time-out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "../machine_bench.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds
constexpr size_t kRomSize = 4 * 1024 * 1024;
constexpr size_t kCodeAt = 0x300000;  // where the 601's reset vector lies

void run_model(benchmark::State &state, const char *model, uint32_t ram_kb)
{
    std::vector<uint8_t> code = read_guest_rom_code("tnt_rom");
    std::vector<uint8_t> rom;
    if (!code.empty() && code.size() < kRomSize - kCodeAt) {
        rom.assign(kRomSize, 0);
        std::copy(code.begin(), code.end(), rom.begin() + kCodeAt);
    }
    if (config_t *m = bench_boot_machine(state, model, ram_kb, rom))
        bench_run_frames(state, m, kFrames);
}

void BM_Tnt7200(benchmark::State &state)
{
    run_model(state, "pm7200", 48 * 1024);
}
BENCHMARK(BM_Tnt7200)->Unit(benchmark::kMillisecond);

void BM_Tnt8500(benchmark::State &state)
{
    run_model(state, "pm8500", 32 * 1024);
}
BENCHMARK(BM_Tnt8500)->Unit(benchmark::kMillisecond);

}  // namespace
