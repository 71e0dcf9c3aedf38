// A 68020 (or a later model) over a 24-bit memory map with RAM from address 0 and a bus-error
// window at the top, for the 68020 core tests, with the snippet image of
// m68020_snippets.68020.s loaded and every vector pointing at its own
// handler address; the process-wide state they touch is put back after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68000/m68000_devices.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace m68020test {

// Snippet indices of m68020_snippets.68020.s's table.
enum Snippet {
    MOVE_L_A0INC_D1,
    MOVE_W_A1INC_A2INC,
    MOVE_L_A0_D0,
    MOVEQ_M1_D3,
    BEQ_L,
    BSR_W,
    MOVE_B_D0_A7INC,
    MOVE_B_D0_A7DEC,
    MOVE_B_D0_A6INC,
    NEG_B_A3DEC,
    CLR_W_A0,
    MOVEM_L_D0A0_A0DEC,
    MOVEM_W_A1INC_D0A1,
    MOVEM_L_A2_D0D3,
    MULS_L_D1_D2D2,
    DIVS_L_M1_D0,
    DIVU_L_D1_D0,
    MOVEC_D0_CACR,
    STOP_2000,
    RESET,
    BKPT_2,
    TRAP_3,
    CHK_W_10_D0,
    RTE,
    RTS,
    NOPS,
    MOVE_L_FULL_EXT,
    MOVE_L_PC_FULL_BS,
    MOVE_W_D0_SR,
    LINK_L_A6,
    RTD_8,
    NEGX_B_A0,
    MOVE_B_A0_D0,
    BRA_S,
    PACK_A7,
    UNPK_D0_D1,
    DBF_D0,
    TRAPT_W,
    TRAPCC_L,
    ADDX_W_PREDEC,
    DIVS_W_2_D0,
    SUBQ_B_A7INC,
    CMP2_B_A0_D1,
    CHK2_L_A0_D1,
    ASR_W_A0,
    ROXL_W_A0,
    MOVES_L_A0_A0INC,
    MOVES_W_A1_D2,
    RTM_D0,
    CALLM_A0,
    BFEXTU_A0_D1_8,
    BFINS_A0_7_32,
    BSET_33_D0,
    ANDI_SR,
    BFCHG_A0_4_8,
    TRAPF_W,
    TRAPEQ_L,
    ST_A0,
    DIVU_W_0_D0,
    DIVU_W_1_D0,
    DIVS_W_M1_D0,
    SBCD_D0_D1,
    ABCD_D0_D1,
    SBCD_A7DEC_A7DEC,
    PACK_D0_D1_0,
    ADD_B_D0_A7INC,
    ADD_B_D0_A6INC,
    SUB_B_A7DEC_D1,
    SUB_B_A6DEC_D1,
    ADDX_B_A7DEC_A7DEC,
    ABCD_A0DEC_A0DEC,
    CMPM_W_A3INC_A3INC,
    EOR_L_D1_D2,
    CMPM_L_A2INC_A1INC,
    SUB_W_D0_A1INC,
    ASL_W_A0INC,
    BFCHG_A0_7_32,
    ILLEGAL_WORDS,
    ILLEGAL_WORDS_END,
    PACK_A1DEC_A2DEC,
    UNPK_A1DEC_A2DEC,
};

// Word offsets of the instructions in the illegal list.
enum IllegalWord {
    MOVEQ_BIT8 = 0,
    MOVEC_003 = 1,
    LINE_A = 3,
    MOVE_B_A0_ALONE = 4,
    TAS_PCREL = 5,
    ADDQ_B_A0 = 6,
    BFEXTU_A0INC = 7,
    BFCHG_PCREL = 8
};

class M68020Test : public ::testing::Test {
protected:
    static constexpr uint32_t BUS_ERROR_BASE = 0xE00000;
    static constexpr uint32_t RAM_SIZE = 0x100000;
    static constexpr uint32_t CODE = 0x10000;
    static constexpr uint32_t HANDLERS = 0x7000;   // vector n points at HANDLERS + 4n
    static constexpr uint32_t NOWHERE = 0x900000;  // unmapped, outside the bus-error window
    static constexpr uint32_t DEVICE = 0xD00000;   // every access bus-errors
    static constexpr uint32_t SSP = 0x8000, USP = 0x6000, MSP = 0xA000;
    static constexpr uint32_t RESET_PC = 0x400;

    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    m68ktest::TestDevice *device = nullptr;

    // The later models run the same snippets through their own cores.
    virtual uint32_t model() const { return CPU_68020; }

    void SetUp() override
    {
        map = memory_new(24, RAM_SIZE, 0, memory_bus_error_window(BUS_ERROR_BASE, 0xFFFFFF),
                         nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        memory_map_ram_default(map, 0, 0);
        device = new m68ktest::TestDevice(map, DEVICE);
        device->fault_all = true;
        cpu = cpu_create(model(), nullptr);
        ASSERT_NE(cpu, nullptr);
        saved_predecode = predecode_settings;
        predecode_settings.enabled = 0;
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68020_snippets.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(CODE));
        put32(0, SSP);
        put32(4, RESET_PC);
        for (uint32_t n = 2; n < 256; n++)
            put32(4 * n, handler(n));
        set_mode(true);
    }

    void TearDown() override
    {
        predecode_settings = saved_predecode;
        cpu_free(cpu);
        memory_free(map);
        delete device;
        tqtest::reset_memory_state();
    }

    uint8_t *ram(uint32_t address) { return memory_buffer_ptr(map, address); }
    void put16(uint32_t a, uint16_t v) { memory_store_be<uint16_t>(ram(a), v); }
    void put32(uint32_t a, uint32_t v) { memory_store_be<uint32_t>(ram(a), v); }
    uint8_t get8(uint32_t a) { return *ram(a); }
    uint16_t get16(uint32_t a) { return memory_load_be<uint16_t>(ram(a)); }
    uint32_t get32(uint32_t a) { return memory_load_be<uint32_t>(ram(a)); }

    uint32_t at(int snippet) { return CODE + get32(CODE + 4 * (uint32_t)snippet); }
    uint32_t illegal_word(int n) { return at(ILLEGAL_WORDS) + 2 * (uint32_t)n; }
    static uint32_t handler(uint32_t vector) { return HANDLERS + 4 * vector; }

    // Copies the instruction of a snippet (up to the next one) to address.
    void copy_snippet(int snippet, uint32_t address)
    {
        uint32_t from = at(snippet), to = at(snippet + 1);
        std::copy(ram(from), ram(to), ram(address));
    }

    // Runs one slice of budget instructions through the run entry; returns
    // the budget left.
    int run(int budget)
    {
        cpu_slice_skipped = 0;
        cpu_run(cpu, &budget);
        return budget;
    }

    int exec(uint32_t pc, int budget = 1)
    {
        cpu->pc = pc;
        return run(budget);
    }

    // Supervisor (interrupt stack) or user mode, the flags clear and
    // interrupts masked.
    void set_mode(bool supervisor)
    {
        cpu->s = supervisor;
        cpu->m = 0;
        cpu->a[7] = supervisor ? SSP : USP;
        cpu->isp = SSP;
        cpu->usp = USP;
        cpu->msp = MSP;
        cpu->mask = 7;
        cpu->trace = 0;
        cpu->x = cpu->n = cpu->z = cpu->v = cpu->c = 0;
        cpu_select_page_tables(cpu);
    }

    // The frame at A7: SR, PC, format/vector word, and the long after it.
    struct Frame {
        uint16_t sr;
        uint32_t pc;
        uint16_t format_vector;
        uint32_t address;  // the instruction address of a format-2 frame
    };
    Frame frame()
    {
        uint32_t sp = cpu->a[7];
        return {get16(sp), get32(sp + 2), get16(sp + 6), get32(sp + 8)};
    }

    // Runs each snippet in supervisor mode with A6 at $3000 and checks how
    // far it stepped its address register.
    struct Step {
        int snippet, reg;
        int32_t step;
    };
    void expect_register_steps(std::initializer_list<Step> steps)
    {
        for (const Step &c : steps) {
            set_mode(true);
            cpu->a[6] = 0x3000;
            uint32_t before = cpu->a[c.reg];
            exec(at(c.snippet));
            EXPECT_EQ(cpu->a[c.reg], before + (uint32_t)c.step) << c.snippet;
        }
    }

    // Loads an assembled image at address 0 and resets into it.
    void boot(const char *name)
    {
        std::vector<uint8_t> image =
            tqtest::read_file(tqtest::guest_path(std::string(name) + ".bin"));
        ASSERT_FALSE(image.empty());
        std::fill(ram(0), ram(0x10000), 0);
        std::copy(image.begin(), image.end(), ram(0));
        cpu->reset_pending = 1;
    }

    // Runs slices until the CPU stops; false when it does not within limit
    // instructions.
    bool run_until_stopped(int limit)
    {
        for (int i = 0; i < limit && !cpu->stopped; i += 10)
            run(10);
        return cpu->stopped != 0;
    }

    // Runs m68020_exception_walk.68020.s, which takes one exception of each
    // kind on purpose and returns through RTE, and checks the frames it
    // logged against the ones it expects.
    void expect_exception_walk()
    {
        boot("m68020_exception_walk");
        ASSERT_TRUE(run_until_stopped(2000));
        EXPECT_TRUE(cpu->s);
        constexpr uint32_t LOG = 0x2000, EXPECT = 0x800;
        int entries = 0;
        for (uint32_t e = EXPECT; get16(e) != 0; e += 6, entries++) {
            uint32_t log = LOG + 16 * (uint32_t)entries;
            uint16_t format_vector = get16(log);
            EXPECT_EQ(format_vector, get16(e)) << "entry " << entries;
            EXPECT_EQ(get32(log + 4), get32(e + 2)) << "entry " << entries;
            // Format 2 carries the instruction's address: here the instruction
            // just before the stacked PC, or the traced NOP.
            if ((format_vector >> 12) == 2) {
                EXPECT_LT(get32(log + 8), get32(log + 4)) << "entry " << entries;
            }
            if (format_vector == 0xB008) {
                EXPECT_EQ(get32(log + 12), BUS_ERROR_BASE);  // the fault address
            }
        }
        EXPECT_EQ(entries, 10);
        EXPECT_EQ(get32(0x1FFC), LOG + 16 * (uint32_t)entries);  // no extra entry
    }

private:
    predecode_settings_t saved_predecode{};
};

}  // namespace m68020test
