// What a breakpoint costs a running machine: a booted Macintosh Plus running
// the tests' boot ROM, with no breakpoint and with one breakpoint far from
// the code it runs, on the switch core and on the predecoded tier. Without
// any point the run loop hands the CPU full slices; with one, every
// instruction is a slice of its own followed by the breakpoint check.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/predecode.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/compact/compact.h"

namespace {

constexpr uint64_t kInstructions = 2000000;
constexpr uint32_t kFarAway = 0x3FF000;  // RAM the ROM's loop never executes

std::vector<uint8_t> read_rom(size_t size)
{
    std::vector<uint8_t> rom;
    std::FILE *f = std::fopen((std::string(TQ_GUEST_DIR) + "/compact_rom.bin").c_str(), "rb");
    if (!f)
        return rom;
    rom.resize(size);
    size_t n = std::fread(rom.data(), 1, size, f);
    std::fclose(f);
    if (n == 0)
        rom.clear();
    return rom;
}

// state.range(0): 1 for the predecoded tier; state.range(1): breakpoints set.
void BM_RunWithBreakpoints(benchmark::State &state)
{
    root_init_class();
    const machine_model_t *model = machine_model_find("plus");
    std::vector<uint8_t> rom = model ? read_rom(model->rom_size) : std::vector<uint8_t>{};
    if (rom.size() < 12) {
        state.SkipWithError("the compact test ROM was not assembled");
        return;
    }
    rom[11] = 0;  // no ADB
    bool predecode_before = predecode_enabled();
    predecode_set_enabled(state.range(0) != 0);
    machine_config_t config;
    machine_config_empty(&config);
    config.ram_kb = 4096;
    config.rom.data = rom.data();
    config.rom.size = rom.size();
    config_t *m = system_create(model, &config, nullptr);
    if (!m) {
        state.SkipWithError("the machine could not be built");
        return;
    }
    system_boot(m, false, nullptr);
    // Past the ROM's start-up, into its main loop.
    scheduler_run_cycles(m->scheduler, kInstructions);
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
    predecode_set_enabled(predecode_before);
}
BENCHMARK(BM_RunWithBreakpoints)
    ->ArgNames({"predecoded", "breakpoints"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
