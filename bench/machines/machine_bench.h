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

// Runs frames frames per iteration and reports emulated_s_per_s; shuts the
// machine down.
inline void bench_run_frames(benchmark::State &state, config_t *m, int frames)
{
    double emulated = 0;
    for (auto _ : state) {
        for (int i = 0; i < frames; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
        emulated += frames * SCHEDULER_FRAME_SECONDS;
    }
    state.counters["emulated_s_per_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    system_shutdown();
}
