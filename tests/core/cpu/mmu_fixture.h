// Shared pieces of the paged-MMU tests: a 32-bit memory map whose RAM is the
// MMU context's physical memory, page tables built by the test in that RAM,
// and switching between the supervisor and user fast tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"
#include "core/cpu/mmu040.h"
#include "core/cpu/mmu_methods.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "support/memory_state.h"

namespace mmutest {

constexpr uint32_t RAM_SIZE = 0x200000;  // 2 MB of physical RAM from 0
constexpr uint32_t ROM_START = 0x40000000;
constexpr uint32_t ROM_END = 0x50000000;
// Nothing answers here: a bus error without translation.
constexpr uint32_t HOLE = 0x60000000;

class PagedMmuTest : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    mmu_t *ctx = nullptr;
    uint8_t *ram = nullptr;
    uint32_t next_table = 0x1C0000;  // tables are built from here up

    void SetUp() override
    {
        map = memory_new(32, RAM_SIZE, 0, memory_bus_error_window(HOLE, HOLE + 0xFFFFFFF), nullptr,
                         nullptr);
        ASSERT_NE(map, nullptr);
        ram = memory_buffer_ptr(map, 0);
        ctx = mmu_create(ram, RAM_SIZE, RAM_SIZE, nullptr, 0, ROM_START, ROM_END);
        ASSERT_NE(ctx, nullptr);
        memory_set_mmu(map, ctx);
        supervisor(true);
    }

    void TearDown() override
    {
        mmu_free(ctx);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    // Selects the fast tables of a privilege level, as the CPU does.
    void supervisor(bool on)
    {
        memory_read_table = on ? memory_fast_read_super : memory_fast_read_user;
        memory_write_table = on ? memory_fast_write_super : memory_fast_write_user;
    }

    void put32(uint32_t p, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            ram[p + i] = (uint8_t)(v >> (24 - 8 * i));
    }

    uint32_t get32(uint32_t p) const
    {
        return (uint32_t)ram[p] << 24 | ram[p + 1] << 16 | ram[p + 2] << 8 | ram[p + 3];
    }

    // A zeroed table of size bytes aligned to align, from the test's pool.
    uint32_t alloc(uint32_t size, uint32_t align)
    {
        next_table = (next_table + align - 1) & ~(align - 1);
        uint32_t t = next_table;
        next_table += size;
        for (uint32_t i = 0; i < size; i++)
            ram[t + i] = 0;
        return t;
    }

    // A CPU read as the cores make it: fast path, else the slow path.
    uint32_t read32(uint32_t a) { return memory_cpu_read_32(a); }
    void write32(uint32_t a, uint32_t v) { memory_cpu_write_32(a, v); }

    // Reads and reports whether the access faulted (clearing the latch).
    bool faults_read(uint32_t a)
    {
        memory_fault_pending = 0;
        read32(a);
        bool f = memory_fault_pending;
        memory_fault_pending = 0;
        return f;
    }

    bool faults_write(uint32_t a, uint32_t v)
    {
        memory_fault_pending = 0;
        write32(a, v);
        bool f = memory_fault_pending;
        memory_fault_pending = 0;
        return f;
    }

    // Not written as (super ? a : b)[a >> 12]: g++ 12 with -fsanitize=shift
    // (part of -fsanitize=undefined) miscompiles a conditional array base
    // indexed by a shift or a division in C++, reading the index
    // uninitialised in one arm (it warns "used uninitialized" there). The
    // tables themselves are fine.
    static uint64_t read_entry(bool super, uint32_t a)
    {
        const uint64_t *table = memory_fast_read_user;
        if (super)
            table = memory_fast_read_super;
        return table[a >> 12];
    }

    static uint64_t write_entry(bool super, uint32_t a)
    {
        const uint64_t *table = memory_fast_write_user;
        if (super)
            table = memory_fast_write_super;
        return table[a >> 12];
    }

    // The field of a trace step, or NULL.
    static const mmu_trace_field_t *field(const mmu_trace_step_t &s, const char *name)
    {
        for (int i = 0; i < s.field_count; i++)
            if (std::string(s.fields[i].name) == name)
                return &s.fields[i];
        return nullptr;
    }
};

}  // namespace mmutest
