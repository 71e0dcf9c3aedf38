// A booted Macintosh II running the tests' GLUE boot ROM (its main loop polls
// ADB through VIA1 while VIA1's tick and timer interrupt it and the ASC
// plays): emulated seconds per host second over many frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "../guest_rom_code.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "demo_rom/compact_rom_image.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds

void glue_frames(benchmark::State &state, const char *model_id, uint32_t ram_kb)
{
    root_init_class();
    const machine_model_t *model = machine_model_find(model_id);
    std::vector<uint8_t> rom = model ? test_rom_image(read_guest_rom_code("glue_rom"), model_id, 0)
                                     : std::vector<uint8_t>{};
    if (rom.empty()) {
        state.SkipWithError("the GLUE test ROM was not assembled");
        return;
    }
    machine_config_t config;
    machine_config_empty(&config);
    config.ram_kb = ram_kb;
    config.rom.data = rom.data();
    config.rom.size = rom.size();
    config_t *m = system_create(model, &config, nullptr);
    if (!m) {
        state.SkipWithError("the machine could not be built");
        return;
    }
    system_boot(m, false, nullptr);
    double emulated = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
        emulated += kFrames * SCHEDULER_FRAME_SECONDS;
    }
    state.counters["emulated_s_per_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    system_shutdown();
}

void BM_GlueMacII(benchmark::State &state)
{
    glue_frames(state, "macii", 8192);
}
BENCHMARK(BM_GlueMacII)->Unit(benchmark::kMillisecond);

}  // namespace
