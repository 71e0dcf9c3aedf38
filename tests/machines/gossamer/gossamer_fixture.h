// A Gossamer machine for the chip tests: the model's row booted from a 4 MB
// ROM whose every word is "b ." so that the 750 spins while the tests drive
// Grackle, Heathrow and the I2C bus through the physical map and the board's
// entry points.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/gossamer/gossamer_board.h"
#include "support/board_boot.h"
#include "support/test_support.h"

namespace gostest {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kConfigAddr = 0xFEC00000;
constexpr uint32_t kConfigData = 0xFEE00000;
constexpr uint32_t kHeathrow = 0x80800000;  // where the tests place Heathrow's BAR
constexpr int kHeathrowDevice = 16;

inline const std::vector<uint8_t> &spin_rom()
{
    return tqtest::ppc_spin_rom();
}

class Gossamer : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    config_t *m = nullptr;

    void SetUp() override { root_init_class(); }
    void TearDown() override
    {
        system_shutdown();
        memory_fault_pending = 0;
    }

    // Boots the model with ram_mb of RAM, the spinning ROM (or rom), the
    // configuration adjusted by tweak when given.
    config_t *boot(const char *id = "pmg3dt", uint32_t ram_mb = 64,
                   const std::vector<uint8_t> *rom = nullptr,
                   void (*tweak)(machine_config_t *) = nullptr)
    {
        machine_config_t c;
        machine_config_empty(&c);
        c.ram_kb = ram_mb * 1024;
        if (!rom)
            rom = &spin_rom();
        c.rom.data = rom->data();
        c.rom.size = rom->size();
        if (tweak)
            tweak(&c);
        m = tqtest::boot_model(id, &c);
        return m;
    }

    gossamer_t &board() { return *gossamer_board(m); }
    heathrow_state_t &hr() { return board().heathrow; }

    // A configuration cycle as the guest makes it: the address stored
    // byte-reversed into CONFIG_ADDR, the register through CONFIG_DATA in
    // the device's little-endian order.
    void config_write(int device, int reg, uint32_t value)
    {
        memory_write_32(kConfigAddr, __builtin_bswap32(0x80000000u | device << 11 | reg));
        memory_write_32(kConfigData, __builtin_bswap32(value));
    }
    uint32_t config_read(int device, int reg)
    {
        memory_write_32(kConfigAddr, __builtin_bswap32(0x80000000u | device << 11 | reg));
        return __builtin_bswap32(memory_read_32(kConfigData));
    }
    // Heathrow's BAR at kHeathrow with memory decoding on.
    void map_heathrow()
    {
        config_write(kHeathrowDevice, 0x10, kHeathrow);
        config_write(kHeathrowDevice, 0x04, 0x02);
    }
    // Little-endian Heathrow registers as the guest sees them (lwbrx/stwbrx).
    uint32_t hr_read(uint32_t offset)
    {
        return __builtin_bswap32(memory_read_32(kHeathrow + offset));
    }
    void hr_write(uint32_t offset, uint32_t value)
    {
        memory_write_32(kHeathrow + offset, __builtin_bswap32(value));
    }
    // The host page behind a guest address (NULL for a device or no page).
    const uint8_t *host(uint32_t address)
    {
        const memory_page_t *e = memory_page_entry(address >> MEMORY_PAGE_SHIFT);
        return e && e->host ? e->host + (address & MEMORY_PAGE_MASK) : nullptr;
    }
    uint8_t *ram(uint32_t offset = 0) { return memory_buffer_ptr(m->memory, offset); }
    void run_ns(double ns)
    {
        scheduler_run_cycles(m->scheduler, (uint64_t)(ns * m->model->clock / 1e9) + 1);
    }
};

}  // namespace gostest
