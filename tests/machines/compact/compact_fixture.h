// Booting a compact Macintosh through machine.boot with the tests' own ROM
// (compact_rom.68000.s). The ROM is padded to the model's ROM size, told
// whether the board has ADB, and its checksum made to match the model's
// known ROM by filler words after the code, so that ROM identification
// accepts it as that ROM.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/machine_boot.h"
#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "core/memory/memory.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/compact/compact.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/test_support.h"

namespace compacttest {

// What the ROM keeps in low memory (see compact_rom.68000.s).
constexpr uint32_t kMemTop = 0x108;
constexpr uint32_t kScrnBase = 0x824;
constexpr uint32_t kTicks = 0x200;
constexpr uint32_t kVbls = 0x204;
constexpr uint32_t kKeyCount = 0x20C;
constexpr uint32_t kMouseX = 0x210;
constexpr uint32_t kMouseY = 0x212;
constexpr uint32_t kMouseButton = 0x214;
constexpr uint32_t kKeyLog = 0x220;

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The identity (first long) of a known ROM each model boots.
inline uint32_t known_checksum(const char *model)
{
    struct Row {
        const char *model;
        uint32_t id;
    };
    static const Row rows[] = {
        {"mac128k", 0x28ba61ce}, {"mac512k", 0x28ba4e50}, {"mac512ke", 0x4d1eeae1},
        {"plus", 0x4d1eeae1},    {"se", 0xb2e362a8},      {"sefdhd", 0xb306e171},
        {"classic", 0xa49f9914},
    };
    for (const Row &r : rows)
        if (std::strcmp(r.model, model) == 0)
            return r.id;
    return 0;
}

// The test ROM for a model: the assembled code, then filler words that bring
// the sum of the words from offset 4 over the checksummed span to the known
// ROM's checksum.
inline std::vector<uint8_t> make_rom(const char *model)
{
    const machine_model_t *row = machine_model_find(model);
    std::vector<uint8_t> rom = tqtest::read_file(tqtest::guest_path("compact_rom.bin"));
    if (!row || rom.empty() || rom.size() > 0x1000)
        return {};
    rom.resize(row->rom_size, 0);
    // The board flags the ROM reads: bit 0 for the ADB boards.
    const auto *desc = static_cast<const compact_desc_t *>(row->board);
    rom[11] = desc && desc->has_adb ? 1 : 0;
    uint32_t target = known_checksum(model);
    rom[0] = (uint8_t)(target >> 24);
    rom[1] = (uint8_t)(target >> 16);
    rom[2] = (uint8_t)(target >> 8);
    rom[3] = (uint8_t)target;
    uint32_t sum = 0;
    for (size_t i = 4; i < rom.size(); i += 2)
        sum += (uint32_t)(rom[i] << 8 | rom[i + 1]);
    uint32_t need = target - sum;
    // The Classic's checksum covers its first 256 KB only; the fillers stay
    // inside every model's span.
    for (size_t off = 0x1000; need && off + 2 <= 0x40000 && off < rom.size(); off += 2) {
        uint32_t w = need > 0xFFFF ? 0xFFFF : need;
        rom[off] = (uint8_t)(w >> 8);
        rom[off + 1] = (uint8_t)w;
        need -= w;
    }
    return need ? std::vector<uint8_t>{} : rom;
}

// A model booted with this much RAM.
struct ModelCase {
    const char *model;
    uint32_t ram_kb;
};

class CompactBoot : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    // Boots the model with the test ROM through machine.boot; the ROM has not
    // run yet.
    bool boot(const char *model, uint32_t ram_kb)
    {
        std::string error = boot_error(model, ram_kb, nullptr);
        if (!error.empty())
            ADD_FAILURE() << error;
        return error.empty();
    }

    // The same with a monitor on the built-in port; "" on success, else
    // what machine.boot refused.
    std::string boot_error(const char *model, uint32_t ram_kb, const char *monitor)
    {
        std::vector<uint8_t> rom = make_rom(model);
        if (rom.empty())
            return "no test ROM for the model";
        std::string path = dir.file(std::string(model) + ".rom");
        if (!tqtest::write_file(path, rom))
            return "cannot write the ROM";
        rom_info_t info;
        if (!rom_lookup_known(rom.data(), rom.size(), &info) || !info.intact)
            return "the ROM is not identified";
        machine_boot_request_t request = {};
        request.model = model;
        request.rom = path.c_str();
        request.ram_kb = ram_kb;
        request.video_sense = -1;
        request.monitor = monitor;
        value_t error = machine_boot_resolve(&request);
        std::string text;
        if (error.kind != VK_NONE) {
            const char *why = value_text(&error);
            text = why && *why ? why : "refused";
        }
        value_free(&error);
        return text;
    }

    void run_frames(int frames)
    {
        config_t *m = system_config();
        for (int i = 0; i < frames; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
    }

    std::vector<uint8_t> ram_copy()
    {
        config_t *m = system_config();
        const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
        return std::vector<uint8_t>(ram, ram + m->ram_size);
    }

    std::vector<uint8_t> screen_copy()
    {
        display_t *d = system_display();
        if (!d || !d->pixels)
            return {};
        return std::vector<uint8_t>(d->pixels, d->pixels + COMPACT_SCREEN_BYTES);
    }
};

}  // namespace compacttest
