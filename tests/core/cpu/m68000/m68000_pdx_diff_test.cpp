// The predecoded executor against the switch core: seeded random streams of
// instruction units from an assembled catalogue (every specialised family
// in every addressing mode, branches and loops, calls, stack frames,
// self-modifying code and the shapes left to the interpreter), over random
// registers and memory, cut into slices of random length. Both tiers run
// the same stream from the same state; every register and flag must agree
// after each slice and every memory byte after each stream.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu/disasm.h"
#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "m68000_fixture.h"
#include "support/m68k_diff_streams.h"

namespace {

// The guest layout: vectors and stubs, data, code, more data, stacks.
// The stubs the vectors lead to: stop; return; return past an address
// error's frame; return past the one-word instruction that trapped.
constexpr uint32_t STUBS = 0x600;
enum Stub { STOP, RETURN, PAST_FAULT, PAST_OPCODE, STUB_COUNT };
constexpr uint32_t CODE = 0x8000;
constexpr uint32_t DATA = 0x20000, DATA_SIZE = 0x10000;
constexpr uint32_t SSP = 0x40000, USP = 0x38000;
constexpr uint32_t IMAGE = 0x50000;  // every write of a stream lands below

using m68kdiff::State;

class PredecodedDifferential : public m68ktest::M68000Test {
protected:
    predecode_settings_t saved = predecode_settings;
    std::vector<m68kdiff::Unit> units, stubs;

    void SetUp() override
    {
        build(0x1000000, false);
        predecode_install_store_hook();
    }

    // Cuts an assembled catalogue into its stubs and units.
    void load_catalogue(const char *name)
    {
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path(name));
        ASSERT_FALSE(image.empty());
        m68kdiff::split(image, CPU_68000, STUB_COUNT, &stubs, &units);
        ASSERT_EQ(stubs.size(), (size_t)STUB_COUNT);
        ASSERT_GT(units.size(), 1000u);
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68000Test::TearDown();
    }

    // One stream's starting memory: random data, the vectors, the stubs and
    // the code at base.
    std::vector<uint8_t> make_image(std::mt19937 &rng, uint32_t *base)
    {
        std::vector<uint8_t> mem(IMAGE);
        for (uint8_t &b : mem)
            b = (uint8_t)rng();
        // Every exception returns and the stream goes on, except those of
        // the vectors nothing raises here.
        for (uint32_t v = 0; v < 256; v++) {
            Stub stub = v == 2 || v == 3                             ? PAST_FAULT
                        : v == 4 || v == 8 || v == 10 || v == 11     ? PAST_OPCODE
                        : (v >= 5 && v <= 7) || (v >= 24 && v <= 47) ? RETURN
                                                                     : STOP;
            memory_store_be<uint32_t>(&mem[4 * v], STUBS + 16 * stub);
        }
        memory_store_be<uint32_t>(&mem[0], SSP);
        for (int i = 0; i < STUB_COUNT; i++)
            std::copy(stubs[i].begin(), stubs[i].end(), mem.begin() + STUBS + 16 * i);
        *base = m68kdiff::stream_base(rng, CODE);
        uint32_t at = m68kdiff::place_units(rng, units, mem, *base);
        std::copy(stubs[STOP].begin(), stubs[STOP].end(), mem.begin() + at);
        return mem;
    }

    // Single steps on both tiers up to the first instruction whose
    // results differ, printed with its disassembly.
    void locate(const std::vector<uint8_t> &mem, const std::array<uint32_t, 17> &regs,
                uint32_t base)
    {
        std::vector<int> ones(4000, 1);
        std::vector<uint8_t> m1, m2;
        std::vector<State> a = run_tier(false, mem, regs, base, ones, &m1);
        std::vector<State> b = run_tier(true, mem, regs, base, ones, &m2);
        for (size_t i = 0; i < a.size() && i < b.size(); i++) {
            if (a[i] == b[i])
                continue;
            uint32_t pc = a[i].w[21];
            uint16_t words[8];
            for (int k = 0; k < 8; k++)
                words[k] = (uint16_t)(mem[pc + 2 * k] << 8 | mem[pc + 2 * k + 1]);
            char text[96];
            m68k_disassemble_model(CPU_68000, words, 8, text, sizeof text);
            std::printf("first difference at step %zu, %06x: %s\n", i, pc, text);
            for (size_t w = 0; w < a[i].w.size(); w++)
                if (a[i].w[w] != b[i].w[w])
                    std::printf("  word %zu: switch %x predecoded %x\n", w, a[i].w[w], b[i].w[w]);
            if (i > 0)
                std::printf("  before: D %x %x %x %x %x %x %x %x  SR %x\n", a[i - 1].w[1],
                            a[i - 1].w[2], a[i - 1].w[3], a[i - 1].w[4], a[i - 1].w[5],
                            a[i - 1].w[6], a[i - 1].w[7], a[i - 1].w[8], a[i - 1].w[19]);
            return;
        }
        std::printf("single steps agree\n");
    }

    // Runs the stream on one tier from the image and the registers; the
    // states after each slice and the memory at the end.
    std::vector<State> run_tier(bool predecoded, const std::vector<uint8_t> &mem,
                                const std::array<uint32_t, 17> &regs, uint32_t base,
                                const std::vector<int> &slices, std::vector<uint8_t> *after)
    {
        std::memset(ram(0), 0, 0x100000);
        std::copy(mem.begin(), mem.end(), ram(0));
        if (predecoded)
            predecode_drop_all();
        set_mode(true, SSP, USP);
        m68kdiff::set_registers(cpu, regs, base);
        std::vector<State> states = m68kdiff::run_slices(
            cpu, slices, predecoded ? m68000_predecoded_run : m68000_switch_core);
        after->assign(ram(0), ram(0) + IMAGE);
        return states;
    }

    // Runs seeded random streams of the catalogue's units on both tiers and
    // compares them; the slices the predecoded tier ran.
    size_t run_streams(uint32_t seed, int streams)
    {
        std::mt19937 rng(seed);
        size_t slices_run = 0;
        for (int stream = 0; stream < streams; stream++) {
            uint32_t base;
            std::vector<uint8_t> mem = make_image(rng, &base);
            std::array<uint32_t, 17> regs = m68kdiff::registers(rng, DATA, DATA_SIZE, SSP);
            std::vector<int> slices = m68kdiff::slices(rng, 120);
            // Flag elision on every other stream.
            predecode_set_elide(stream % 2 ? 2 : 0);

            std::vector<uint8_t> mem_switch, mem_pd;
            std::vector<State> a = run_tier(false, mem, regs, base, slices, &mem_switch);
            std::vector<State> b = run_tier(true, mem, regs, base, slices, &mem_pd);

            if (!m68kdiff::agree(stream, a, b, mem_switch, mem_pd)) {
                locate(mem, regs, base);
                ADD_FAILURE() << "stream " << stream << " at base " << std::hex << base;
                return slices_run;
            }
            slices_run += b.size();
        }
        return slices_run;
    }
};

TEST_F(PredecodedDifferential, RandomStreamsMatchTheSwitchCore)
{
    load_catalogue("m68000_pdx_catalog.bin");
    size_t slices_run = run_streams(0x68000, 300);
    // The streams ran decoded blocks, not only the interpreter.
    EXPECT_GT(predecode_counters.lookups + predecode_counters.allocs, 0u);
    EXPECT_GT(slices_run, 5000u);
}

// The shapes the block predecoder leaves to the opcode-class handlers:
// run-time addressing in every mode of each class's set, modes outside it,
// byte steps through A7 and address errors inside the classes.
TEST_F(PredecodedDifferential, OpcodeClassStreamsMatchTheSwitchCore)
{
    load_catalogue("m68000_oc_catalog.bin");
    size_t slices_run = run_streams(0x68001, 300);
    EXPECT_GT(slices_run, 5000u);
}

// Every class the predecoder can give an opcode-class id appears in the
// opcode-class catalogue under that id.
TEST_F(PredecodedDifferential, OpcodeClassCatalogueCoversTheClasses)
{
    load_catalogue("m68000_oc_catalog.bin");
    std::set<std::string> seen;
    std::vector<uint8_t> page(4096, 0);
    for (const std::vector<uint8_t> &u : units) {
        ASSERT_LT(u.size(), page.size() - 16);
        std::fill(page.begin(), page.end(), 0);
        std::copy(u.begin(), u.end(), page.begin());
        for (uint32_t at = 0; at < u.size();) {
            predecode_entry_t e{};
            uint32_t len;
            uint32_t index = at / 2;
            uint16_t id = m68000_predecode_insn(page.data(), index, 2048 - index, 0x8000, &e, &len);
            seen.insert(m68k_handler_name(id));
            uint16_t words[8];
            for (int k = 0; k < 8; k++)
                words[k] = memory_load_be<uint16_t>(&page[at + 2 * k]);
            char text[96];
            at += 2 * (uint32_t)m68k_disassemble_model(CPU_68000, words, 8, text, sizeof text);
        }
    }
    std::istringstream classes(
        "ADD_B_EA_DN ADD_W_EA_DN ADD_L_EA_DN SUB_B_EA_DN SUB_W_EA_DN SUB_L_EA_DN "
        "AND_B_EA_DN AND_W_EA_DN AND_L_EA_DN OR_B_EA_DN OR_W_EA_DN OR_L_EA_DN "
        "ADD_B_DN_EA ADD_W_DN_EA ADD_L_DN_EA SUB_B_DN_EA SUB_W_DN_EA SUB_L_DN_EA "
        "AND_B_DN_EA AND_W_DN_EA AND_L_DN_EA OR_B_DN_EA OR_W_DN_EA OR_L_DN_EA "
        "EOR_B_DN_EA EOR_W_DN_EA EOR_L_DN_EA "
        "ADDI_B_DATA_EA ADDI_W_DATA_EA ADDI_L_DATA_EA SUBI_B_DATA_EA SUBI_W_DATA_EA "
        "SUBI_L_DATA_EA ANDI_B_DATA_EA ANDI_W_DATA_EA ANDI_L_DATA_EA ORI_B_DATA_EA "
        "ORI_W_DATA_EA ORI_L_DATA_EA EORI_B_DATA_EA EORI_W_DATA_EA EORI_L_DATA_EA "
        "CMPI_B_DATA_EA CMPI_W_DATA_EA CMPI_L_DATA_EA CMP_B_EA_DN CMP_W_EA_DN CMP_L_EA_DN "
        "CMPA_W_EA_AN CMPA_L_EA_AN CMPM_B_AY_AX ADDA_W_EA_AN ADDA_L_EA_AN SUBA_W_EA_AN "
        "SUBA_L_EA_AN MOVEA_W_EA_AN MOVEA_L_EA_AN "
        "ADDQ_B_DATA_EA ADDQ_W_DATA_EA ADDQ_L_DATA_EA SUBQ_B_DATA_EA SUBQ_W_DATA_EA "
        "SUBQ_L_DATA_EA ADDX_B_DY_DX ADDX_W_DY_DX ADDX_L_DY_DX SUBX_B_DX_DY SUBX_W_DX_DY "
        "SUBX_L_DX_DY ADDX_B_AY_AX ADDX_W_AY_AX ADDX_L_AY_AX SUBX_B_AX_AY SUBX_W_AX_AY "
        "SUBX_L_AX_AY ABCD_AY_AX SBCD_AX_AY NBCD_B_EA NEG_B_EA NEG_W_EA NEG_L_EA "
        "NEGX_B_EA NEGX_W_EA NEGX_L_EA NOT_B_EA NOT_W_EA NOT_L_EA CLR_B_EA CLR_W_EA "
        "CLR_L_EA TST_B_EA TST_W_EA TST_L_EA TAS_B_EA MULU_W_EA_DN MULS_W_EA_DN "
        "DIVU_W_EA_DN DIVS_W_EA_DN MOVE_B_EA_EA MOVE_W_EA_EA MOVE_L_EA_EA "
        "BTST_B_DATA_EA BTST_B_DN_EA BCHG_B_DATA_EA BCHG_B_DN_EA BCLR_B_DATA_EA "
        "BCLR_B_DN_EA BSET_B_DATA_EA BSET_B_DN_EA");
    std::string name;
    while (classes >> name)
        EXPECT_TRUE(seen.count(name)) << name;
}

}  // namespace
