// Booting a compact Macintosh through machine.boot with the tests' own ROM
// (compact_rom.68000.s, padded, told whether the board has ADB and
// check-summed by tqtest::compact_test_rom).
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
        return tqtest::boot_test_rom(tqtest::compact_test_rom(model), model, ram_kb, nullptr,
                                     monitor, dir.path());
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
