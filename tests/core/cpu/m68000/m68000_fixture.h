// A 68000 over a 24-bit memory map with RAM from address 0, for the 68000
// core tests, and the process-wide state they touch put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace m68ktest {

class M68000Test : public ::testing::Test {
protected:
    // Addresses from here to the top of the 24-bit space are a bus-error
    // window; between the RAM and the window nothing is mapped.
    static constexpr uint32_t BUS_ERROR_BASE = 0xE00000;

    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    uint32_t ram_size = 0;

    // RAM of ram bytes from 0; with a bus-error window from BUS_ERROR_BASE up.
    void build(uint32_t ram, bool window = true)
    {
        ram_size = ram;
        uint64_t w =
            window ? memory_bus_error_window(BUS_ERROR_BASE, 0xFFFFFF) : MEMORY_NO_BUS_ERROR_WINDOW;
        map = memory_new(24, ram, 0, w, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        memory_map_ram_default(map, 0, 0);
        cpu = cpu_create(CPU_68000, nullptr);
        ASSERT_NE(cpu, nullptr);
        cpu_select_page_tables(cpu);
    }

    void SetUp() override { build(0x100000); }

    void TearDown() override
    {
        cpu_free(cpu);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    uint8_t *ram(uint32_t address) { return memory_buffer_ptr(map, address); }
    void put8(uint32_t a, uint8_t v) { *ram(a) = v; }
    void put16(uint32_t a, uint16_t v) { memory_store_be<uint16_t>(ram(a), v); }
    void put32(uint32_t a, uint32_t v) { memory_store_be<uint32_t>(ram(a), v); }
    uint8_t get8(uint32_t a) { return *ram(a); }
    uint16_t get16(uint32_t a) { return memory_load_be<uint16_t>(ram(a)); }
    uint32_t get32(uint32_t a) { return memory_load_be<uint32_t>(ram(a)); }

    // Copies an assembled guest image into RAM at address 0; false when it
    // cannot be read.
    bool load(const std::string &name)
    {
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path(name + ".bin"));
        if (image.empty() || image.size() > ram_size)
            return false;
        std::copy(image.begin(), image.end(), ram(0));
        return true;
    }

    // Runs one slice of budget instructions through the run entry; returns
    // the budget left (0 unless the core returned early).
    int run(int budget)
    {
        cpu_slice_skipped = 0;
        cpu_run(cpu, &budget);
        return budget;
    }

    // Supervisor or user mode with both stack pointers set, the flags clear
    // and interrupts masked.
    void set_mode(bool supervisor, uint32_t ssp = 0x8000, uint32_t usp = 0x6000)
    {
        cpu->s = supervisor;
        cpu->a[7] = supervisor ? ssp : usp;
        cpu->isp = ssp;
        cpu->usp = usp;
        cpu->mask = 7;
        cpu->x = cpu->n = cpu->z = cpu->v = cpu->c = 0;
        cpu_select_page_tables(cpu);
    }
};

// The predecoded tier switched on, with its settings and the code-write hook
// put back after the test.
class PredecodedTest : public M68000Test {
protected:
    predecode_settings_t saved = predecode_settings;

    void start_predecode()
    {
        predecode_settings.enabled = 1;
        predecode_install_store_hook();
        predecode_drop_all();
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68000Test::TearDown();
    }
};

}  // namespace m68ktest
