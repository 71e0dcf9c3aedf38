// The bit instructions on absolute bytes of m68000_pdx_cases.68000.s
// (its list c_bits, and c_bit_page_last and c_bit_cross at page ends), run
// on a model's switch core and its predecoded tier, which must agree: the
// 68000's and the later models' predecoded tests share them. The image
// sits at BIT_IMAGE; the CPU's map has RAM under BIT_RAM_BYTE and the
// stack, a TestDevice at BIT_DEVICE, and at $FF8000 ((-$8000).W) the
// bus-error window or nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/memory/memory_debug.h"
#include "m68000_devices.h"
#include "support/m68k_diff_streams.h"
#include "support/test_support.h"

namespace m68ktest {

constexpr uint32_t BIT_IMAGE = 0x10000;
constexpr uint32_t BIT_RAM_BYTE = 0x5011, BIT_DEVICE = 0xD00000, BIT_DEVICE_BYTE = 0x21;
constexpr uint32_t BIT_STACK = 0x8000;

// Copies the image to BIT_IMAGE.
inline void load_bit_cases(memory_t *map)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68000_pdx_cases.bin"));
    ASSERT_FALSE(image.empty());
    std::copy(image.begin(), image.end(), memory_buffer_ptr(map, BIT_IMAGE));
}

// The address entry n of the image's table gives.
inline uint32_t bit_case_entry(memory_t *map, uint32_t n)
{
    return BIT_IMAGE + memory_load_be<uint32_t>(memory_buffer_ptr(map, BIT_IMAGE + 4 * n));
}

// The BSET that rewrites a MOVEQ of its page (c_bit_patch).
inline uint32_t bit_patch_case(memory_t *map)
{
    return bit_case_entry(map, 20);
}

typedef void (*tier_run_t)(cpu_t *cpu, int *budget);

class BitCaseRunner {
public:
    enum Setup { PLAIN, READ_FAULT, WRITE_FAULT, WATCHED, SETUPS };

    // What a case left: the registers, the device calls and watch hits with
    // the PCs they saw, the stack, the RAM byte and the device byte.
    struct Outcome {
        m68kdiff::State state;
        std::vector<std::string> calls, hits;
        std::vector<uint8_t> bytes;
        bool operator==(const Outcome &) const = default;
    };

    // prepare puts the CPU in supervisor state with A7 at BIT_STACK.
    BitCaseRunner(memory_t *map, cpu_t *cpu, TestDevice *device, std::function<void()> prepare)
        : map(map), cpu(cpu), device(device), prepare(std::move(prepare))
    {
        device->cpu = cpu;
        device->fault_all = false;
        current = this;
        memory_set_watch_hook([](uint32_t a, int size, uint32_t v, bool write) {
            char text[64];
            std::snprintf(text, sizeof text, "%c%d@%X=%X %X/%X", write ? 'w' : 'r', 8 * size, a, v,
                          current->cpu->insn_pc, current->cpu->pc);
            current->hits.push_back(text);
        });
    }

    ~BitCaseRunner() { memory_set_watch_hook(nullptr); }

    // Each case (one instruction and a NOP, a budget of 2; watched, a
    // budget of 1, as the debugger runs the machine while a watchpoint is
    // set) under each setup, on the switch core, then twice on the
    // predecoded tier (the second pass runs the decoded entries);
    // device_cases of them reach the device.
    void expect_tiers_agree(tier_run_t switch_core, tier_run_t predecoded, int device_cases = 8)
    {
        std::vector<uint32_t> cases = {bit_case_entry(map, 21), bit_case_entry(map, 22)};
        for (uint32_t pc = bit_case_entry(map, 18); pc < bit_case_entry(map, 19); pc += 16)
            cases.push_back(pc);
        int reached = 0;
        for (uint32_t pc : cases) {
            for (int setup = PLAIN; setup < SETUPS; setup++) {
                Outcome want = run(pc, (Setup)setup, switch_core);
                reached += setup == PLAIN && !want.calls.empty();
                for (int pass = 0; pass < 2; pass++)
                    EXPECT_EQ(run(pc, (Setup)setup, predecoded), want)
                        << std::hex << "case at " << pc << ", setup " << setup << ", pass " << pass;
            }
        }
        EXPECT_EQ(reached, device_cases);
    }

private:
    memory_t *map;
    cpu_t *cpu;
    TestDevice *device;
    std::function<void()> prepare;
    std::vector<std::string> hits;
    static inline BitCaseRunner *current;

    uint8_t *ram(uint32_t a) { return memory_buffer_ptr(map, a); }

    void watch(bool on)
    {
        for (uint32_t page : {BIT_RAM_BYTE >> 12, BIT_DEVICE >> 12}) {
            if (on)
                memory_watch_read_add(page, page);
            else
                memory_watch_read_remove(page, page);
        }
    }

    Outcome run(uint32_t pc, Setup setup, tier_run_t tier)
    {
        device->bytes[BIT_DEVICE_BYTE] = 0x5A;
        device->calls.clear();
        device->faulting.clear();
        device->faulting_writes.clear();
        if (setup == READ_FAULT)
            device->faulting.insert(BIT_DEVICE_BYTE);
        if (setup == WRITE_FAULT)
            device->faulting_writes.insert(BIT_DEVICE_BYTE);
        memory_store_be<uint16_t>(ram(BIT_RAM_BYTE - 1), 0x3CA5);
        std::fill(ram(BIT_STACK - 64), ram(BIT_STACK), 0);
        hits.clear();
        if (setup == WATCHED)
            watch(true);
        prepare();
        cpu->d[1] = 13;  // bit 5 of a byte
        cpu->z = 1;
        cpu->pc = pc;
        cpu->stopped = 0;
        memory_fault_pending = 0;
        int budget = setup == WATCHED ? 1 : 2;
        cpu_slice_skipped = 0;
        tier(cpu, &budget);
        if (setup == WATCHED)
            watch(false);
        Outcome o{m68kdiff::state(cpu), device->calls, hits, {ram(BIT_STACK - 64), ram(BIT_STACK)}};
        o.bytes.push_back(*ram(BIT_RAM_BYTE));
        o.bytes.push_back(device->bytes[BIT_DEVICE_BYTE]);
        return o;
    }
};

}  // namespace m68ktest
