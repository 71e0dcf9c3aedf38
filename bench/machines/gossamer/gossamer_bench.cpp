// A booted Power Macintosh G3 Desktop running the tests' Gossamer ROM (it
// sizes RAM over Cuda's I2C bus, draws on the Rage Pro, then counts passes
// in its main loop while VIA1's tick interrupts it through Heathrow):
// emulated seconds per host second over many frames. No disk is attached,
// so the ROM's ATA read gives up on its bounded wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "../machine_bench.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds
constexpr size_t kRomSize = 4 * 1024 * 1024;
constexpr size_t kCodeAt = 0x300000;  // where the 750's reset vector lies

void BM_GossamerG3(benchmark::State &state)
{
    std::vector<uint8_t> code = read_guest_rom_code("gossamer_rom");
    std::vector<uint8_t> rom;
    if (!code.empty() && code.size() < kRomSize - kCodeAt) {
        rom.assign(kRomSize, 0);
        std::copy(code.begin(), code.end(), rom.begin() + kCodeAt);
    }
    if (config_t *m = bench_boot_machine(state, "pmg3dt", 64 * 1024, rom))
        bench_run_frames(state, m, kFrames);
}
BENCHMARK(BM_GossamerG3)->Unit(benchmark::kMillisecond);

}  // namespace
