// The 68040 with its MMU over a 32-bit map of 2 MB RAM and a test device,
// predecoding on, and the pieces of the predecoded tier's tests: running
// either tier, the MMU's one-to-one tables, the catalogues and seeded
// streams of the differential test, and the predecoder on a scratch page.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/m68000/m68000_devices.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/m68040/m68040_predecode.h"
#include "core/cpu/mmu_fixture.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/m68k_diff_streams.h"
#include "support/test_support.h"

namespace m68040pdx {

using m68kdiff::State;

constexpr uint32_t CODE = 0x10000;
constexpr uint32_t STUBS = 0x600;
constexpr uint32_t SSP = 0x8000, USP = 0x6000;
constexpr uint32_t DATA = 0x20000, DATA_SIZE = 0x10000;
constexpr uint32_t IMAGE = 0x50000;
constexpr uint32_t DEVICE = 0x300000;  // a test device, above the RAM
constexpr uint32_t ROOT = 0x1C0000, POINTERS = 0x1C0200, PAGES = 0x1C0400;
enum Stub { STOP, RETURN, PAST_OPCODE, SUPERVISOR, STUB_COUNT };

class Predecoded040 : public mmutest::PagedMmuTest {
protected:
    cpu_t *cpu = nullptr;
    m68ktest::TestDevice *device = nullptr;
    predecode_settings_t saved = predecode_settings;
    std::vector<m68kdiff::Unit> units, stubs;
    cpu_t cpu_at_start{};
    fpu_state_t fpu_at_start{};
    mmu040_state_t mmu_at_start{};

    virtual bool with_fpu() const { return true; }

    void SetUp() override
    {
        PagedMmuTest::SetUp();
        memory_map_ram_default(map, 0, 0);
        device = new m68ktest::TestDevice(map, DEVICE);
        cpu = cpu_create_with_fpu(CPU_68040, with_fpu(), nullptr);
        ASSERT_NE(cpu, nullptr);
        mmu_attach_mmu040(ctx, cpu->mmu040);
        predecode_settings.enabled = 1;
        predecode_install_store_hook();
        predecode_drop_all();
        for (uint32_t v = 2; v < 256; v++)
            put32(4 * v, handler(v));
        supervisor_mode();
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        cpu_free(cpu);
        delete device;
        PagedMmuTest::TearDown();
    }

    static uint32_t handler(uint32_t vector) { return 0x7000 + 4 * vector; }
    void put16(uint32_t a, uint16_t v) { memory_store_be<uint16_t>(ram + a, v); }
    uint16_t get16(uint32_t a) { return memory_load_be<uint16_t>(ram + a); }

    uint32_t code(std::initializer_list<uint16_t> words, uint32_t at = CODE)
    {
        for (uint16_t w : words) {
            put16(at, w);
            at += 2;
        }
        return at;
    }

    void supervisor_mode()
    {
        cpu->s = 1;
        cpu->m = 0;
        cpu->a[7] = SSP;
        cpu->isp = SSP;
        cpu->usp = USP;
        cpu->mask = 7;
        cpu->trace = 0;
        cpu->x = cpu->n = cpu->z = cpu->v = cpu->c = 0;
        cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
        cpu_select_page_tables(cpu);
    }

    // The CPU through one tier for a slice of budget instructions from pc;
    // the budget left.
    int run(bool predecoded, uint32_t pc, int budget)
    {
        cpu->pc = pc;
        cpu_slice_skipped = 0;
        if (predecoded)
            m68040_predecoded_run(cpu, &budget);
        else
            m68040_switch_core(cpu, &budget);
        return budget;
    }

    // The frame at A7: SR, PC, format/vector word.
    uint16_t stacked_sr() { return get16(cpu->a[7]); }
    uint32_t stacked_pc() { return get32(cpu->a[7] + 2); }
    uint16_t stacked_format() { return get16(cpu->a[7] + 6); }

    // Translation on, the low 2 MB one to one through 4 KB pages; the page
    // missing_page (when not 0) left out, so that it faults.
    void mmu_on(uint32_t missing_page = 0)
    {
        put32(ROOT, POINTERS | 2);
        for (uint32_t t = 0; t < 8; t++)
            put32(POINTERS + 4 * t, (PAGES + 0x100 * t) | 2);
        for (uint32_t page = 0; page < 0x200; page++)
            put32(PAGES + 4 * page, page == missing_page && page ? 0 : page << 12 | 1);
        mmu040_set_root_pointer(cpu->mmu040, MMU040_SRP, ROOT);
        mmu040_set_root_pointer(cpu->mmu040, MMU040_URP, ROOT);
        mmu040_set_tc(cpu->mmu040, MMU040_TC_ENABLE);
        cpu_select_page_tables(cpu);
    }

    void mmu_off()
    {
        mmu040_set_tc(cpu->mmu040, 0);
        cpu_select_page_tables(cpu);
    }

    // ---- The differential streams -------------------------------------------

    void load_catalogues()
    {
        std::vector<m68kdiff::Unit> ignored;
        std::vector<uint8_t> own = tqtest::read_file(tqtest::guest_path("m68040_pdx_catalog.bin"));
        std::vector<uint8_t> m68020 =
            tqtest::read_file(tqtest::guest_path("m68020_pdx_catalog.bin"));
        std::vector<uint8_t> m68000 =
            tqtest::read_file(tqtest::guest_path("m68000_pdx_catalog.bin"));
        ASSERT_FALSE(own.empty());
        ASSERT_FALSE(m68020.empty());
        ASSERT_FALSE(m68000.empty());
        m68kdiff::split(own, CPU_68040, STUB_COUNT, &stubs, &units);
        ASSERT_EQ(stubs.size(), (size_t)STUB_COUNT);
        m68kdiff::split(m68020, CPU_68020, 3, &ignored, &units);
        m68kdiff::split(m68000, CPU_68020, 4, &ignored, &units);
        ASSERT_GT(units.size(), 1000u);
        cpu_at_start = *cpu;
        fpu_at_start = *cpu->fpu;
        mmu_at_start = *cpu->mmu040;
    }

    std::vector<uint8_t> make_image(std::mt19937 &rng, uint32_t *base)
    {
        std::vector<uint8_t> mem(IMAGE);
        for (uint8_t &b : mem)
            b = (uint8_t)rng();
        // Exceptions that stack the instruction's own address skip its
        // opcode word; traps return, TRAP #15 in supervisor mode; the rest
        // stop the stream.
        for (uint32_t v = 0; v < 256; v++) {
            Stub stub = v == 4 || v == 8 || v == 10 || v == 11       ? PAST_OPCODE
                        : v == 47                                    ? SUPERVISOR
                        : (v >= 5 && v <= 7) || (v >= 32 && v <= 47) ? RETURN
                                                                     : STOP;
            memory_store_be<uint32_t>(&mem[4 * v], STUBS + 16 * stub);
        }
        memory_store_be<uint32_t>(&mem[0], SSP);
        for (int i = 0; i < STUB_COUNT; i++)
            std::copy(stubs[i].begin(), stubs[i].end(), mem.begin() + STUBS + 16 * i);
        *base = m68kdiff::stream_base(rng, CODE);
        uint32_t end = m68kdiff::place_units(rng, units, mem, *base);
        std::copy(stubs[STOP].begin(), stubs[STOP].end(), mem.begin() + end);
        return mem;
    }

    std::vector<State> run_tier(bool predecoded, bool mmu, uint32_t missing_page,
                                const std::vector<uint8_t> &mem,
                                const std::array<uint32_t, 17> &regs, uint32_t base,
                                const std::vector<int> &slices, std::vector<uint8_t> *after)
    {
        std::memset(ram, 0, mmutest::RAM_SIZE);
        std::copy(mem.begin(), mem.end(), ram);
        // Control registers, the FPU and the MMU as the first run found them.
        *cpu = cpu_at_start;
        *cpu->fpu = fpu_at_start;
        *cpu->mmu040 = mmu_at_start;
        // A frame the last slice end wrote may have left a fault latched.
        memory_fault_pending = 0;
        mmu_off();
        mmu040_pflusha(cpu->mmu040);
        if (mmu)
            mmu_on(missing_page);
        predecode_drop_all();
        supervisor_mode();
        m68kdiff::set_registers(cpu, regs, base);
        std::vector<State> states = m68kdiff::run_slices(
            cpu, slices, predecoded ? m68040_predecoded_run : m68040_switch_core);
        after->assign(ram, ram + IMAGE);
        return states;
    }

    size_t run_streams(uint32_t seed, int streams, bool mmu)
    {
        std::mt19937 rng(seed);
        size_t slices_run = 0;
        for (int stream = 0; stream < streams; stream++) {
            uint32_t base;
            std::vector<uint8_t> mem = make_image(rng, &base);
            std::array<uint32_t, 17> regs = m68kdiff::registers(rng, DATA, DATA_SIZE, SSP);
            std::vector<int> slices = m68kdiff::slices(rng, 120);
            // With the MMU on, every other stream has a data page missing.
            uint32_t missing = mmu && stream % 2 ? (DATA >> 12) + rng() % 16 : 0;
            predecode_set_elide(stream % 3);

            std::vector<uint8_t> mem_switch, mem_pd;
            std::vector<State> a =
                run_tier(false, mmu, missing, mem, regs, base, slices, &mem_switch);
            std::vector<State> b = run_tier(true, mmu, missing, mem, regs, base, slices, &mem_pd);
            if (!m68kdiff::agree(stream, a, b, mem_switch, mem_pd)) {
                ADD_FAILURE() << "stream " << stream << " at base " << std::hex << base;
                return slices_run;
            }
            slices_run += b.size();
        }
        return slices_run;
    }

    // Places words at address and decodes the instruction at its halfword.
    uint16_t decode(uint32_t address, std::initializer_list<uint16_t> words, predecode_entry_t *e,
                    uint32_t *len)
    {
        return m68kdiff::decode_words(m68040_predecode_insn, address, words, e, len);
    }

    predecode_block_t *block_of(uint32_t address)
    {
        return predecode_page_hash[predecode_hash_index(ram + (address & ~0xFFFu))];
    }
};

}  // namespace m68040pdx
