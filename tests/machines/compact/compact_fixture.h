// Booting a compact Macintosh through machine.boot with the tests' own ROM
// (compact_rom.68000.s, padded and check-summed by tqtest::compact_test_rom).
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
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace compacttest {

class CompactBoot : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    // Boots the model with the test ROM through machine.boot; the ROM has not
    // run yet.
    bool boot(const char *model, uint32_t ram_kb)
    {
        std::vector<uint8_t> rom = tqtest::compact_test_rom(model);
        if (rom.empty())
            return false;
        std::string path = dir.file(std::string(model) + ".rom");
        if (!tqtest::write_file(path, rom))
            return false;
        rom_info_t info;
        if (!rom_lookup_known(rom.data(), rom.size(), &info) || !info.intact)
            return false;
        machine_boot_request_t request = {};
        request.model = model;
        request.rom = path.c_str();
        request.ram_kb = ram_kb;
        request.video_sense = -1;
        value_t error = machine_boot_resolve(&request);
        bool ok = error.kind == VK_NONE;
        if (!ok)
            ADD_FAILURE() << value_text(&error);
        value_free(&error);
        return ok;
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
