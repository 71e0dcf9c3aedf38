// A small board of the tests' own for assembled 68000 programs: RAM from
// 0, the VIA claiming its compact-Macintosh window with its IRQ on level
// 1, run by the scheduler as a machine runs them. A test adds what hangs
// on port B through port_b and what clocks the shift register through
// shift_out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68k_run.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/chips/via.h"
#include "core/scheduler/scheduler.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace guesttest {

constexpr uint32_t kRam = 0x100000;
constexpr uint32_t kHz = 7833600;  // ten cycles per VIA tick

class GuestBoard : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    scheduler_t *sched = nullptr;
    via_t *via = nullptr;
    std::vector<int> irq_levels;
    std::vector<uint64_t> irq_cycles;
    std::function<void(uint8_t)> port_b;  // VIA port B output (ORB & DDRB)
    // A device that clocks the shift register's output itself; set it in the
    // test's constructor (without one a mode-7 shift waits for via_input_sr).
    std::function<void(uint8_t)> shift_out;

    static void on_port(void *user, int port, uint8_t value)
    {
        auto *t = static_cast<GuestBoard *>(user);
        if (port == 1 && t->port_b)
            t->port_b(value);
    }
    static void on_shift(void *user, uint8_t byte)
    {
        auto *t = static_cast<GuestBoard *>(user);
        if (t->shift_out)
            t->shift_out(byte);
    }
    static void on_irq(void *user, int level)
    {
        auto *t = static_cast<GuestBoard *>(user);
        t->irq_levels.push_back(level);
        t->irq_cycles.push_back(scheduler_now(t->sched));
        cpu_set_ipl(t->cpu, level ? 1 : 0);
        scheduler_end_slice(t->sched);
    }

    void SetUp() override
    {
        map = memory_new(24, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        memory_map_ram_default(map, 0, 0);
        cpu = cpu_create(CPU_68000, nullptr);
        ASSERT_NE(cpu, nullptr);
        cpu_select_page_tables(cpu);
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched = scheduler_new(&ops, nullptr);
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched, kHz);
        scheduler_set_cpi(sched, 4);
        via = via_init(map, sched, 10, "via1", on_port, shift_out ? on_shift : nullptr, on_irq,
                       this, nullptr);
        ASSERT_NE(via, nullptr);
        via_set_cpu_clock(via, kHz);
    }

    void TearDown() override
    {
        via_delete(via);
        scheduler_free(sched);
        cpu_free(cpu);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    void boot(const std::string &program)
    {
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path(program + ".bin"));
        ASSERT_FALSE(image.empty());
        ASSERT_LE(image.size(), kRam);
        std::copy(image.begin(), image.end(), memory_buffer_ptr(map, 0));
        cpu->reset_pending = 1;
    }

    uint8_t ram8(uint32_t a) { return *memory_buffer_ptr(map, a); }
};

}  // namespace guesttest
