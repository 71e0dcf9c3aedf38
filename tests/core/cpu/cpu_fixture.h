// A memory map with RAM from address 0 for the CPU and MMU context tests,
// and the process-wide state they touch put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/cpu/cpu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/memory_state.h"

namespace cputest {

// Frees through cpu_free, so a test that leaves early on a failed ASSERT still releases its CPU.
struct CpuDeleter {
    void operator()(cpu_t *cpu) const { cpu_free(cpu); }
};
using CpuPtr = std::unique_ptr<cpu_t, CpuDeleter>;

class MachineTest : public ::testing::Test {
protected:
    static constexpr uint32_t RAM = 0x20000;
    memory_t *map = nullptr;

    void SetUp() override
    {
        map = memory_new(32, RAM, 0x1000, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        // Pages are mapped at their own offset, so a CPU address is also an offset into the
        // buffer: put32(0x6C, v) sets the vector the CPU reads at $6C.
        for (uint32_t page = 0; page < RAM / MEMORY_PAGE_SIZE; page++)
            memory_map_ram_page(page, ram(page * MEMORY_PAGE_SIZE), true);
    }

    void TearDown() override
    {
        // A CpuPtr local to the test body is gone by now. A derived fixture that keeps a CPU as a
        // member must release it before calling this.
        memory_free(map);
        tqtest::reset_memory_state();
    }

    uint8_t *ram(uint32_t offset) { return memory_buffer_ptr(map, offset); }

    void put32(uint32_t address, uint32_t value) { memory_store_be<uint32_t>(ram(address), value); }
    uint32_t get32(uint32_t address) { return memory_load_be<uint32_t>(ram(address)); }
    uint16_t get16(uint32_t address) { return memory_load_be<uint16_t>(ram(address)); }

    static CpuPtr make_cpu(uint32_t model) { return CpuPtr(cpu_create(model, nullptr)); }
};

}  // namespace cputest
