// A booted compact Macintosh running the tests' boot ROM (its main loop keeps
// the 68000 busy, with timer and vertical-blank interrupts): emulated
// seconds per host second over many frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/compact/compact.h"

namespace {

constexpr int kFrames = 600;  // ten emulated seconds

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

void compact_frames(benchmark::State &state, const char *model_id, uint32_t ram_kb)
{
    root_init_class();
    const machine_model_t *model = machine_model_find(model_id);
    std::vector<uint8_t> rom = model ? read_rom(model->rom_size) : std::vector<uint8_t>{};
    if (rom.size() < 12) {
        state.SkipWithError("the compact test ROM was not assembled");
        return;
    }
    // The board flags the ROM reads: bit 0 for the ADB boards.
    const auto *desc = static_cast<const compact_desc_t *>(model->board);
    rom[11] = desc && desc->has_adb ? 1 : 0;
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

void BM_CompactPlus(benchmark::State &state)
{
    compact_frames(state, "plus", 4096);
}
void BM_CompactSE(benchmark::State &state)
{
    compact_frames(state, "se", 4096);
}
BENCHMARK(BM_CompactPlus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactSE)->Unit(benchmark::kMillisecond);

}  // namespace
