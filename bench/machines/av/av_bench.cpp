// A booted Quadra 840AV running the tests' AV boot ROM (it draws through
// CIVIC and plays a tone through Singer, then its main loop reads ADB from
// Cuda's auto-poll while VIA1's tick and timer and the PSC's frame tick
// interrupt it): emulated seconds per host second over many frames, on each
// CPU tier. No disk or floppy is attached, so the ROM's reads of them fail
// early.
#include <benchmark/benchmark.h>

#include <vector>

#include "../machine_bench.h"
#include "demo_rom/compact_rom_image.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds

void BM_AvQuadra840(benchmark::State &state)
{
    std::vector<uint8_t> rom = test_rom_image(read_guest_rom_code("av_rom"), "q840av", 0);
    bench_test_rom_tier(state, "q840av", 16384, rom, kFrames);
}
BENCHMARK(BM_AvQuadra840)->ArgName("predecoded")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
