// A booted Macintosh II running the tests' GLUE boot ROM (its main loop polls
// ADB through VIA1 while VIA1's tick and timer interrupt it and the ASC
// plays): emulated seconds per host second over many frames, on each CPU
// tier.
#include <benchmark/benchmark.h>

#include <vector>

#include "../machine_bench.h"
#include "demo_rom/compact_rom_image.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds

void glue_frames(benchmark::State &state, const char *model_id, uint32_t ram_kb)
{
    std::vector<uint8_t> rom = test_rom_image(read_guest_rom_code("glue_rom"), model_id, 0);
    bench_test_rom_tier(state, model_id, ram_kb, rom, kFrames);
}

void BM_GlueMacII(benchmark::State &state)
{
    glue_frames(state, "macii", 8192);
}
BENCHMARK(BM_GlueMacII)->ArgName("predecoded")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
