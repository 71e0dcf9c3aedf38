// A device window for the 68000 tests: bytes behind a handler set that
// records every call as text ("r16@2", "w8@0=12"; with a CPU to watch, the
// instruction PC and PC it sees too: "r8@21 1230/1234") and can answer
// chosen offsets with a bus error, as a board's decoder does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"

namespace m68ktest {

struct TestDevice {
    uint32_t base;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
    std::vector<std::string> calls;
    std::set<uint32_t> faulting;         // offsets whose accesses raise a bus error
    std::set<uint32_t> faulting_writes;  // offsets whose writes alone raise one
    bool fault_all = false;
    const cpu_t *cpu = nullptr;  // whose PCs each call records, when set
    memory_ops_t ops{};

    TestDevice(memory_t *map, uint32_t at) : base(at)
    {
        ops.read8 = [](void *d, uint32_t o) -> uint8_t { return (uint8_t)self(d)->read(o, 1); };
        ops.read16 = [](void *d, uint32_t o) -> uint16_t { return (uint16_t)self(d)->read(o, 2); };
        ops.read32 = [](void *d, uint32_t o) -> uint32_t { return self(d)->read(o, 4); };
        ops.write8 = [](void *d, uint32_t o, uint8_t v) { self(d)->write(o, 1, v); };
        ops.write16 = [](void *d, uint32_t o, uint16_t v) { self(d)->write(o, 2, v); };
        ops.write32 = [](void *d, uint32_t o, uint32_t v) { self(d)->write(o, 4, v); };
        memory_map_add(map, base, (uint32_t)bytes.size(), "test device", &ops, this);
    }

    void put16(uint32_t offset, uint16_t v)
    {
        bytes[offset] = (uint8_t)(v >> 8);
        bytes[offset + 1] = (uint8_t)v;
    }

    uint32_t read(uint32_t offset, int size)
    {
        calls.push_back(std::string("r") + std::to_string(8 * size) + "@" + hex(offset) + pcs());
        uint32_t v = 0;
        for (int i = 0; i < size; i++)
            v = v << 8 | bytes[(offset + i) % bytes.size()];
        check(offset, false);
        return v;
    }

    void write(uint32_t offset, int size, uint32_t v)
    {
        calls.push_back(std::string("w") + std::to_string(8 * size) + "@" + hex(offset) + "=" +
                        hex(v) + pcs());
        for (int i = 0; i < size; i++)
            bytes[(offset + i) % bytes.size()] = (uint8_t)(v >> (8 * (size - 1 - i)));
        check(offset, true);
    }

    void check(uint32_t offset, bool is_write)
    {
        if (fault_all || faulting.count(offset) || (is_write && faulting_writes.count(offset)))
            memory_bus_error(base + offset, is_write);
    }

    std::string pcs() const
    {
        return cpu ? " " + hex(cpu->insn_pc) + "/" + hex(cpu->pc) : std::string();
    }

    static std::string hex(uint32_t v)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", v);
        return buf;
    }

    static TestDevice *self(void *d) { return static_cast<TestDevice *>(d); }
};

}  // namespace m68ktest
