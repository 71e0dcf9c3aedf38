// Shared pieces of the memory map tests: a fixture that owns one map and
// resets the process-wide state, a recording device with a choosable handler
// set, a fake MMU context and a capture of the "memory" log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_dcache.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_direct.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/memory_state.h"

namespace memtest {

// Which handler slots a FakeDevice offers.
enum Slots : unsigned {
    // The bits combine freely, and a handler whose bit is missing stays null in the table. That
    // lets a test see how the memory code falls back when a device lacks a size, the peek handlers
    // or write_line.
    R8 = 1 << 0,
    R16 = 1 << 1,
    R32 = 1 << 2,
    W8 = 1 << 3,
    W16 = 1 << 4,
    W32 = 1 << 5,
    P8 = 1 << 6,
    P16 = 1 << 7,
    P32 = 1 << 8,
    LINE = 1 << 9,
    ALL_RW = R8 | R16 | R32 | W8 | W16 | W32,
};

// A device window backed by bytes, recording every handler call as text
// ("r8@3", "w32@8=DEADBEEF", "line@20").
struct FakeDevice {
    // get and put wrap their offsets at this size, 64 KB, which is larger than the windows that
    // the tests map.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<std::string> calls;
    // The map is given the address of this table and of the device, so a FakeDevice must stay in
    // place while it is mapped.
    memory_ops_t ops{};

    explicit FakeDevice(unsigned slots = ALL_RW) { set_slots(slots); }

    void set_slots(unsigned slots)
    {
        // Starting from an empty table drops the handlers of an earlier set.
        ops = memory_ops_t{};
        if (slots & R8)
            ops.read8 = [](void *d, uint32_t o) -> uint8_t { return self(d)->get(o, 1, "r8"); };
        if (slots & R16)
            ops.read16 = [](void *d, uint32_t o) -> uint16_t { return self(d)->get(o, 2, "r16"); };
        if (slots & R32)
            ops.read32 = [](void *d, uint32_t o) -> uint32_t { return self(d)->get(o, 4, "r32"); };
        if (slots & P8)
            ops.peek8 = [](void *d, uint32_t o) -> uint8_t { return self(d)->get(o, 1, "p8"); };
        if (slots & P16)
            ops.peek16 = [](void *d, uint32_t o) -> uint16_t { return self(d)->get(o, 2, "p16"); };
        if (slots & P32)
            ops.peek32 = [](void *d, uint32_t o) -> uint32_t { return self(d)->get(o, 4, "p32"); };
        if (slots & W8)
            ops.write8 = [](void *d, uint32_t o, uint8_t v) { self(d)->put(o, 1, v, "w8"); };
        if (slots & W16)
            ops.write16 = [](void *d, uint32_t o, uint16_t v) { self(d)->put(o, 2, v, "w16"); };
        if (slots & W32)
            ops.write32 = [](void *d, uint32_t o, uint32_t v) { self(d)->put(o, 4, v, "w32"); };
        if (slots & LINE)
            ops.write_line = [](void *d, uint32_t o, const uint8_t *line) {
                FakeDevice *dev = self(d);
                std::memcpy(&dev->bytes[o], line, 32);
                dev->calls.push_back("line@" + hex(o));
            };
    }

    uint32_t get(uint32_t offset, int size, const char *what)
    {
        // Peeks come through here too and are logged, with a name that starts with p, so a test
        // can tell them from normal reads.
        calls.push_back(std::string(what) + "@" + hex(offset));
        uint32_t v = 0;
        // The byte at the lowest address ends up highest: 12 then 34 gives 1234.
        for (int i = 0; i < size; i++)
            v = v << 8 | bytes[(offset + i) % bytes.size()];
        return v;
    }

    void put(uint32_t offset, int size, uint32_t v, const char *what)
    {
        // The value is logged without leading zeros: a byte write of 5 ends in "=5", not "=05".
        calls.push_back(std::string(what) + "@" + hex(offset) + "=" + hex(v));
        // The most significant byte goes first: for two bytes the shifts are 8 and then 0.
        for (int i = 0; i < size; i++)
            bytes[(offset + i) % bytes.size()] = (uint8_t)(v >> (8 * (size - 1 - i)));
    }

    // The context pointer passed to memory_map_add has to be the FakeDevice itself, as this cast
    // relies on it.
    static FakeDevice *self(void *d) { return static_cast<FakeDevice *>(d); }

    static std::string hex(uint32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%X", v);
        return b;
    }
};

// A fake MMU context: a page-granular table from logical to physical pages,
// host memory found through the map's buffer, and counters. The map holds a
// real (zeroed) context record as its handle, as it would with the CPU's
// MMU; the fake's services find their fake by that record.
struct FakeMmu {
    // The address of this record identifies the fake; its contents play no part in the search.
    mmu_t record{};
    bool enabled = true;
    bool transparent = false;
    std::vector<int64_t> map;  // logical page -> physical page, -1 faults
    uint8_t *ram = nullptr;    // physical 0.. in host memory
    uint32_t ram_size = 0;
    int translations = 0;
    std::vector<std::string> regions;

    // There is one entry for each 4 KB page of the 32-bit space, so lookup can index with any
    // address without a range check. All pages fault until a test maps them.
    FakeMmu() : map(0x100000, -1) { live().push_back(this); }
    ~FakeMmu() { std::erase(live(), this); }
    // The live list holds the address of the object, and a copy would not be in it.
    FakeMmu(const FakeMmu &) = delete;
    FakeMmu &operator=(const FakeMmu &) = delete;

    static std::vector<FakeMmu *> &live()
    {
        static std::vector<FakeMmu *> fakes;
        return fakes;
    }

    static FakeMmu *self(const mmu_t *c)
    {
        // Compares addresses, as several fakes may hold records with the same contents.
        for (FakeMmu *f : live())
            if (&f->record == c)
                return f;
        ADD_FAILURE() << "a context the fake did not hand out";
        // ADD_FAILURE only records the failure and execution goes on, so without the abort there
        // would be no fake to return.
        std::abort();
    }
    mmu_t *ctx() { return &record; }

    bool lookup(uint32_t logical, uint32_t *phys) const
    {
        // With map[1] = 5, logical 1234 becomes physical 5234. On a fault the function returns
        // before it writes *phys.
        int64_t p = map[logical >> 12];
        if (p < 0)
            return false;
        *phys = (uint32_t)p << 12 | (logical & 0xFFF);
        return true;
    }

    static const memory_mmu_ops_t *ops()
    {
        // The entries are matched by position, so their order must follow the members of
        // memory_mmu_ops_t.
        static const memory_mmu_ops_t table = {
            [](const mmu_t *c) { return self(c)->enabled; },
            [](mmu_t *c, uint32_t a, bool, bool) {
                uint32_t p;
                // Of the entries that look an address up, this one alone counts translations and
                // sets memory_fault_mmu. A test can thus tell a real translation from a mere
                // query.
                self(c)->translations++;
                bool ok = self(c)->lookup(a, &p);
                memory_fault_mmu = ok ? 0 : 1;
                return ok;
            },
            [](mmu_t *c, uint32_t, bool, bool) { return self(c)->transparent; },
            [](mmu_t *c, uint32_t a, bool) {
                // Preset to the input, because lookup leaves it alone on a fault: an unmapped
                // address comes back unchanged.
                uint32_t p = a;
                self(c)->lookup(a, &p);
                return p;
            },
            [](mmu_t *c, uint32_t a, bool, uint32_t *p) { return self(c)->lookup(a, p); },
            [](mmu_t *c, uint32_t p) -> uint8_t * {
                FakeMmu *m = self(c);
                return p < m->ram_size ? m->ram + p : nullptr;
            },
            [](mmu_t *c, uint32_t p) { return p < self(c)->ram_size; },
            [](mmu_t *c, uint8_t *, uint32_t base, uint32_t size, uint8_t w) {
                // Regions are logged rather than mapped, for example "1000+2000 rw".
                self(c)->regions.push_back(FakeDevice::hex(base) + "+" + FakeDevice::hex(size) +
                                           (w ? " rw" : " ro"));
            },
            [](mmu_t *c, uint32_t n, uint32_t e) {
                self(c)->regions.push_back("alias " + FakeDevice::hex(n) + "<-" +
                                           FakeDevice::hex(e));
                // This one address makes the alias fail, which gives a test a way to reach the
                // refusal path.
                return e != 0xDEAD0000;
            },
        };
        return &table;
    }
};

// The log sink is a lambda without captures and finds the running test's lines through this
// pointer. It is set from SetUp to TearDown and null otherwise.
inline std::vector<std::string> *captured_lines;

// A derived fixture calls this SetUp first and this TearDown last, so that its own parts are set
// up on top of the clean state and taken down before the map goes.
class MemoryTest : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    std::vector<std::string> lines;
    log_hooks_t hooks{};
    const log_hooks_t *outer_hooks = nullptr;  // put back afterwards

    void SetUp() override
    {
        captured_lines = &lines;
        hooks.line_sink = [](const char *line) { captured_lines->push_back(line); };
        // Saved before the test's own hooks go in, so that TearDown can put them back.
        outer_hooks = log_get_hooks();
        log_set_hooks(&hooks);
        // Raises the level so that the lines reach the sink, and keeps them off the console.
        log_set_level("memory", 2);
        log_set_console("memory", 0);
    }

    void TearDown() override
    {
        memory_free(map);
        // The hooks, tables and counters are process-wide, so whatever a test leaves behind would
        // carry over into the next one.
        tqtest::reset_memory_state();
        memory_set_lisa_ops(nullptr);
        memory_set_watch_hook(nullptr);
        memory_set_code_write_hook(nullptr);
        memory_set_extra_write_table(nullptr);
        scheduler_slice = scheduler_slice_t{};
        // The sink goes before captured_lines is cleared, as a line logged in between would be
        // written through a null pointer.
        log_set_hooks(outer_hooks);
        log_set_level("memory", 0);
        captured_lines = nullptr;
    }

    memory_t *make(int bits, uint32_t ram, uint32_t rom = 0,
                   uint64_t window = MEMORY_NO_BUS_ERROR_WINDOW,
                   const memory_rom_image_t *image = nullptr)
    {
        // The fixture keeps a single map. A test that needs a second one calls memory_new and
        // frees that map itself, since TearDown frees just this one.
        map = memory_new(bits, ram, rom, window, image, nullptr);
        return map;
    }

    // RAM pages 0..n-1 mapped writable for both privilege levels.
    void map_ram(uint32_t pages)
    {
        // Guest page i maps to buffer offset i * MEMORY_PAGE_SIZE, so the map needs at least that
        // many pages of RAM.
        for (uint32_t i = 0; i < pages; i++)
            memory_map_ram_page(i, memory_buffer_ptr(map, i * MEMORY_PAGE_SIZE), true);
    }

    bool logged(const std::string &text) const
    {
        // Any part of a line matches, in whatever was logged since SetUp.
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

}  // namespace memtest
