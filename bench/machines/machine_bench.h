// What the benchmarks that boot a machine share: the tests' own boot ROMs as
// the build assembled them, the boot itself and the frame loop that reports
// emulated seconds per host second.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

// ---- The PowerPC test machines ---------------------------------------------

// What every PowerPC test ROM counts in low memory (tests/machines/*/
// *_rom.ppc.s): its tick interrupts and its main loop's passes, read from
// the RAM buffer (no bus cycle: before the ROM has set up its memory
// controller, nothing answers at those addresses).
struct bench_ppc_counts_t {
    uint32_t ticks, passes;
};

inline bench_ppc_counts_t bench_ppc_rom_counts(config_t *m)
{
    return {memory_load_be<uint32_t>(memory_buffer_ptr(m->memory, 0x204)),
            memory_load_be<uint32_t>(memory_buffer_ptr(m->memory, 0x208))};
}

// A 4 MB ROM holding the tests' PowerPC ROM code name at 0x300000, where the
// CPU's reset vector lies; empty when the code was not assembled.
inline std::vector<uint8_t> bench_ppc_rom(const char *name)
{
    constexpr size_t kRomSize = 4 * 1024 * 1024;
    constexpr size_t kCodeAt = 0x300000;
    std::vector<uint8_t> code = read_guest_rom_code(name);
    std::vector<uint8_t> rom;
    if (!code.empty() && code.size() < kRomSize - kCodeAt) {
        rom.assign(kRomSize, 0);
        std::copy(code.begin(), code.end(), rom.begin() + kCodeAt);
    }
    return rom;
}

// The measured frames, kept out of line so that a profiler can collect them
// alone (callgrind: --toggle-collect='bench_ppc_frames*'). Besides
// emulated_s_per_s it reports the guest instructions the scheduler charged
// over them (guest_insns, for host instructions per guest instruction; a
// branch paid from the slice's branch allowance is not among them) and
// their rate (guest_ips).
[[gnu::noinline]] inline void bench_ppc_frames(benchmark::State &state, config_t *m, int frames)
{
    const uint64_t before = scheduler_instr_count(m->scheduler);
    bench_frame_loop(state, m, frames);
    const double insns = (double)(scheduler_instr_count(m->scheduler) - before);
    state.counters["guest_insns"] = insns;
    state.counters["guest_ips"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
}

// A PowerPC test machine on the CPU tier state.range(0) picks (0 the
// interpreter, 1 the predecoded executor), over state.range(1) frames an
// iteration. The ROM boots until its main loop counts (at most 10 emulated
// seconds); configure, when given, then sets the machine up as a full ROM
// would, and the frames run; the benchmark fails unless the ROM kept
// ticking and counting throughout. Shuts the machine down.
inline void bench_ppc_test_rom_tier(benchmark::State &state, const char *model_id, uint32_t ram_kb,
                                    const char *rom_name, void (*configure)(config_t *) = nullptr)
{
    const bool predecode_before = predecode_enabled();
    predecode_set_enabled(state.range(0) != 0);
    const std::vector<uint8_t> rom = bench_ppc_rom(rom_name);
    if (config_t *m = bench_boot_machine(state, model_id, ram_kb, rom)) {
        constexpr int kBootFrames = 600;
        for (int i = 0; i < kBootFrames && bench_ppc_rom_counts(m).passes == 0; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
        if (configure)
            configure(m);
        const bench_ppc_counts_t start = bench_ppc_rom_counts(m);
        bench_ppc_frames(state, m, (int)state.range(1));
        const bench_ppc_counts_t end = bench_ppc_rom_counts(m);
        if (end.ticks == start.ticks || end.passes == start.passes)
            state.SkipWithError("the test ROM stopped ticking or counting");
        system_shutdown();
    }
    predecode_set_enabled(predecode_before);
}

// The tiers over ten emulated seconds, and over a fifth of a second for a
// profiler.
#define TQ_BENCH_PPC_TEST_ROM(fn)                                                                  \
    BENCHMARK(fn)                                                                                  \
        ->ArgsProduct({{0, 1}, {600, 12}})                                                         \
        ->ArgNames({"predecoded", "frames"})                                                       \
        ->Unit(benchmark::kMillisecond)
