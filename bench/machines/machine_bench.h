// What the benchmarks that boot a machine share: the tests' own boot ROMs as
// the build assembled them, the boot itself and the frame loop that reports
// emulated seconds per host second.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

// The assembled code of TQ_GUEST_DIR/<name>.bin; empty when it was not
// assembled.
inline std::vector<uint8_t> read_guest_rom_code(const char *name)
{
    std::vector<uint8_t> code;
    std::FILE *f = std::fopen((std::string(TQ_GUEST_DIR) + "/" + name + ".bin").c_str(), "rb");
    if (!f)
        return code;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        code.insert(code.end(), buffer, buffer + n);
    std::fclose(f);
    return code;
}

// A booted machine of the model running rom (which must outlive it); NULL,
// with the benchmark skipped, when rom is empty or the machine cannot be
// built.
inline config_t *bench_boot_machine(benchmark::State &state, const char *model_id, uint32_t ram_kb,
                                    const std::vector<uint8_t> &rom)
{
    root_init_class();
    const machine_model_t *model = machine_model_find(model_id);
    if (!model || rom.empty()) {
        state.SkipWithError("the test ROM was not assembled");
        return nullptr;
    }
    machine_config_t config;
    machine_config_empty(&config);
    config.ram_kb = ram_kb;
    config.rom.data = rom.data();
    config.rom.size = rom.size();
    config_t *m = system_create(model, &config, nullptr);
    if (!m) {
        state.SkipWithError("the machine could not be built");
        return nullptr;
    }
    system_boot(m, false, nullptr);
    return m;
}

// Runs frames frames per iteration and reports emulated_s_per_s; the
// frames run.
inline uint64_t bench_frame_loop(benchmark::State &state, config_t *m, int frames)
{
    uint64_t run = 0;
    for (auto _ : state) {
        for (int i = 0; i < frames; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
        run += (uint64_t)frames;
    }
    state.counters["emulated_s_per_s"] =
        benchmark::Counter((double)run * SCHEDULER_FRAME_SECONDS, benchmark::Counter::kIsRate);
    return run;
}

// The frame loop; shuts the machine down.
inline void bench_run_frames(benchmark::State &state, config_t *m, int frames)
{
    bench_frame_loop(state, m, frames);
    system_shutdown();
}

// What every 68K test ROM counts in low memory (tests/support/guest/
// via1_ticks.inc): VIA1 timer-1 interrupts, vertical blanks and its main
// loop's passes.
struct bench_rom_counts_t {
    uint32_t ticks, vbls, passes;
};

inline bench_rom_counts_t bench_rom_counts()
{
    return {memory_read_32(0x200), memory_read_32(0x204), memory_read_32(0x208)};
}

// The frame loop over a 68K test ROM that has had a second to start, failing
// the benchmark unless the ROM kept running throughout: one vertical blank a
// frame, its timer ticking and its main loop passing. A boot that goes astray
// (a hung or crashed guest, interrupts never taken) must not report a fast
// time. Shuts the machine down.
inline void bench_run_test_rom(benchmark::State &state, config_t *m, int frames)
{
    constexpr int kStartFrames = 60;
    for (int i = 0; i < kStartFrames; i++)
        scheduler_run_frame(m->scheduler, m, nullptr);
    const bench_rom_counts_t start = bench_rom_counts();
    const uint64_t run = bench_frame_loop(state, m, frames);
    const bench_rom_counts_t end = bench_rom_counts();
    const uint64_t vbls = end.vbls - start.vbls;
    const uint64_t slack = 2 + run / 100;
    if (vbls + slack < run || vbls > run + slack || end.ticks == start.ticks ||
        end.passes == start.passes) {
        char why[160];
        std::snprintf(why, sizeof why,
                      "the test ROM stopped: %llu vertical blanks in %llu frames, %u ticks, %u "
                      "passes",
                      (unsigned long long)vbls, (unsigned long long)run, end.ticks - start.ticks,
                      end.passes - start.passes);
        state.SkipWithError(why);
    }
    system_shutdown();
}

// A 68K test machine benchmark on the CPU tier state.range(0) picks: 0 the
// switch core, 1 the predecoded executor.
inline void bench_test_rom_tier(benchmark::State &state, const char *model_id, uint32_t ram_kb,
                                const std::vector<uint8_t> &rom, int frames)
{
    const bool predecode_before = predecode_enabled();
    predecode_set_enabled(state.range(0) != 0);
    if (config_t *m = bench_boot_machine(state, model_id, ram_kb, rom))
        bench_run_test_rom(state, m, frames);
    predecode_set_enabled(predecode_before);
}
