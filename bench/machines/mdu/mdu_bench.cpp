// A booted Macintosh IIci running the tests' GLUE boot ROM on the MDU board
// (its main loop polls ADB through VIA1 while VIA1's tick and timer
// interrupt it, the ASC plays and the RBV's built-in video shows its
// picture): emulated seconds per host second over many frames, on each CPU
// tier.
#include <benchmark/benchmark.h>

#include <vector>

#include "../machine_bench.h"
#include "demo_rom/compact_rom_image.h"

namespace {

constexpr int kFrames = 600;                // ten emulated seconds
constexpr uint8_t kRbvVideoInSlotB = 0x08;  // the ROM's board flags for the IIci

void BM_MduIIci(benchmark::State &state)
{
    std::vector<uint8_t> rom =
        test_rom_image(read_guest_rom_code("glue_rom"), "iici", kRbvVideoInSlotB);
    bench_test_rom_tier(state, "iici", 8192, rom, kFrames);
}
BENCHMARK(BM_MduIIci)->ArgName("predecoded")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
