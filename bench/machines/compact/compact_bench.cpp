// A booted compact Macintosh running the tests' boot ROM (its main loop keeps
// the 68000 busy, with timer and vertical-blank interrupts): emulated
// seconds per host second over many frames on each CPU tier, and the
// instruction rate with and without a breakpoint set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../machine_bench.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/predecode.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "demo_rom/compact_rom_image.h"
#include "machines/compact/compact.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds

// A booted machine of the model with the test ROM; NULL (the benchmark
// skipped) when it cannot be built. rom keeps the image the machine uses.
config_t *boot_compact(benchmark::State &state, const char *model_id, uint32_t ram_kb,
                       std::vector<uint8_t> &rom)
{
    rom = compact_rom_image(read_guest_rom_code("compact_rom"), model_id);
    return bench_boot_machine(state, model_id, ram_kb, rom);
}

void compact_frames(benchmark::State &state, const char *model_id, uint32_t ram_kb)
{
    std::vector<uint8_t> rom = compact_rom_image(read_guest_rom_code("compact_rom"), model_id);
    bench_test_rom_tier(state, model_id, ram_kb, rom, kFrames);
}

void BM_CompactPlus(benchmark::State &state)
{
    compact_frames(state, "plus", 4096);
}
void BM_CompactSE(benchmark::State &state)
{
    compact_frames(state, "se", 4096);
}
BENCHMARK(BM_CompactPlus)->ArgName("predecoded")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactSE)->ArgName("predecoded")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// What a breakpoint costs the running Plus: none, and one far from the code
// the ROM runs, on the switch core (range(0) 0) and the predecoded tier (1).
// Without any point the run loop hands the CPU full slices; with one, every
// instruction is a slice of its own followed by the breakpoint check.
void BM_CompactPlusBreakpoints(benchmark::State &state)
{
    constexpr uint64_t kInstructions = 2000000;
    constexpr uint32_t kFarAway = 0x3FF000;  // RAM the ROM's loop never executes
    bool predecode_before = predecode_enabled();
    predecode_set_enabled(state.range(0) != 0);
    std::vector<uint8_t> rom;
    config_t *m = boot_compact(state, "plus", 4096, rom);
    if (m) {
        scheduler_run_cycles(m->scheduler, kInstructions);  // past the start-up
        for (int64_t i = 0; i < state.range(1); i++) {
            value_t address = val_uint(4, kFarAway + 2 * (uint32_t)i);
            value_t entry = obj_call(obj_resolve_path(emu(), "debug.breakpoints.add"), 1, &address);
            if (entry.kind != VK_OBJECT)
                state.SkipWithError("debug.breakpoints.add failed");
            value_free(&entry);
        }
        uint64_t executed = 0;
        for (auto _ : state) {
            uint64_t before = scheduler_instr_count(m->scheduler);
            scheduler_run_cycles(m->scheduler, kInstructions);
            executed += scheduler_instr_count(m->scheduler) - before;
        }
        state.counters["instructions_per_s"] =
            benchmark::Counter((double)executed, benchmark::Counter::kIsRate);
        system_shutdown();
    }
    predecode_set_enabled(predecode_before);
}
BENCHMARK(BM_CompactPlusBreakpoints)
    ->ArgNames({"predecoded", "breakpoints"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
