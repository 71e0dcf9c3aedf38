// A PDM machine for the chip tests: the model's row booted from a 4 MB ROM
// whose every word is "b ." so that the 601 spins while the tests drive the
// chips through the physical map, the scheduler and the board's callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/pdm/pdm_board.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_boot.h"
#include "support/test_support.h"

namespace pdmtest {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kIo = 0x50F00000;

inline const std::vector<uint8_t> &spin_rom()
{
    return tqtest::ppc_spin_rom();
}

inline pdm_board_t *board(config_t *m)
{
    return static_cast<pdm_board_t *>(m->board);
}

class Pdm : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    config_t *m = nullptr;

    void SetUp() override { root_init_class(); }
    void TearDown() override
    {
        system_shutdown();
        memory_fault_pending = 0;  // a bus error a test raised outside any instruction
    }

    // Boots the model with ram_mb of RAM and the monitor sense code.
    config_t *boot(const char *id, uint32_t ram_mb, uint8_t sense = 6)
    {
        machine_config_t c;
        machine_config_empty(&c);
        c.ram_kb = ram_mb * 1024;
        c.rom.data = spin_rom().data();
        c.rom.size = spin_rom().size();
        c.builtin_sense = sense;
        m = tqtest::boot_model(id, &c);
        return m;
    }

    // A checkpoint of the current machine, restored and booted.
    config_t *round_trip()
    {
        config_t *back = tqtest::checkpoint_round_trip(dir.file("pdm.tqcp"));
        if (back)
            m = back;
        return back;
    }

    uint8_t *ram(uint32_t offset = 0) { return memory_buffer_ptr(m->memory, offset); }
    // The host page behind a guest address (NULL for a device or no page).
    const uint8_t *host(uint32_t address)
    {
        const memory_page_t *e = memory_page_entry(address >> MEMORY_PAGE_SHIFT);
        return e && e->host ? e->host + (address & MEMORY_PAGE_MASK) : nullptr;
    }
    uint8_t io(uint32_t offset) { return (uint8_t)memory_read_8(kIo + offset); }
    void io(uint32_t offset, uint8_t value) { memory_write_8(kIo + offset, value); }
    void run_ns(double ns)
    {
        scheduler_run_cycles(m->scheduler, (uint64_t)(ns * m->model->clock / 1e9) + 1);
    }
};

}  // namespace pdmtest
