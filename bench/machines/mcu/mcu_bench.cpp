// A booted Quadra 700 running the tests' Quadra boot ROM (it sizes RAM and
// draws on the DAFB, then its main loop polls ADB through VIA1 while VIA1's
// tick and timer and the DAFB's frame interrupt it): emulated seconds per
// host second over many frames, on each CPU tier. No disk is attached, so
// the ROM's SCSI copy ends at the selection time-out.
#include <benchmark/benchmark.h>

#include <vector>

#include "../machine_bench.h"
#include "demo_rom/compact_rom_image.h"

namespace {

constexpr int kFrames = 600;          // ten emulated seconds
constexpr uint8_t kAdbOnVia1 = 0x01;  // the ROM's board flags for the Quadra 700

void BM_McuQuadra700(benchmark::State &state)
{
    std::vector<uint8_t> rom =
        test_rom_image(read_guest_rom_code("quadra_rom"), "q700", kAdbOnVia1);
    bench_test_rom_tier(state, "q700", 8192, rom, kFrames);
}
BENCHMARK(BM_McuQuadra700)->ArgName("predecoded")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
