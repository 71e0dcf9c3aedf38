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
#include <vector>

#include "core/cpu/disasm.h"
#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_codepage.h"
#include "m68000_fixture.h"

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

struct State {
    std::array<uint32_t, 23> w;
    bool operator==(const State &o) const { return w == o.w; }
};

class PredecodedDifferential : public m68ktest::M68000Test {
protected:
    predecode_settings_t saved = predecode_settings;
    std::vector<std::vector<uint8_t>> units;
    std::vector<std::vector<uint8_t>> stubs;

    void SetUp() override
    {
        build(0x1000000, false);
        std::vector<uint8_t> image =
            tqtest::read_file(tqtest::guest_path("m68000_pdx_catalog.bin"));
        ASSERT_FALSE(image.empty());
        split(image);
        ASSERT_GT(units.size(), 1000u);
        predecode_install_store_hook();
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68000Test::TearDown();
    }

    // The catalogue's units, cut at each ILLEGAL by the disassembler's
    // instruction lengths; the first ones are the stubs.
    void split(const std::vector<uint8_t> &image)
    {
        std::vector<uint8_t> unit;
        size_t at = 0;
        while (at + 2 <= image.size()) {
            uint16_t words[8] = {};
            for (size_t i = 0; i < 8 && at + 2 * i + 1 < image.size(); i++)
                words[i] = memory_load_be<uint16_t>(&image[at + 2 * i]);
            if (words[0] == 0x4AFC) {  // ILLEGAL ends the unit
                if (stubs.size() < STUB_COUNT)
                    stubs.push_back(unit);
                else
                    units.push_back(unit);
                unit.clear();
                at += 2;
                continue;
            }
            char text[96];
            size_t len = 2 * (size_t)m68k_disassemble_model(CPU_68000, words, 8, text, sizeof text);
            ASSERT_GT(len, 0u) << "at " << at;
            unit.insert(unit.end(), image.begin() + (long)at, image.begin() + (long)(at + len));
            at += len;
        }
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
        // Streams start anywhere in the first code page or just before its
        // end, so that many run across into the next.
        uint32_t at = rng() % 2 ? CODE + 2 * (uint32_t)(rng() % 0x800)
                                : CODE + 0x1000 - 2 * (uint32_t)(rng() % 0x100);
        *base = at;
        int count = 100 + (int)(rng() % 200);
        for (int i = 0; i < count; i++) {
            const std::vector<uint8_t> &u = units[rng() % units.size()];
            std::copy(u.begin(), u.end(), mem.begin() + at);
            at += (uint32_t)u.size();
        }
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

    State state()
    {
        State s{};
        s.w[0] = cpu->pc;
        for (int i = 0; i < 16; i++)
            s.w[1 + i] = cpu->r[i];
        s.w[17] = cpu->isp;
        s.w[18] = cpu->usp;
        s.w[19] = cpu_get_sr(cpu);
        s.w[20] = cpu->stopped;
        s.w[21] = cpu->insn_pc;
        s.w[22] = cpu->reset_pending;
        return s;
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
        for (int i = 0; i < 16; i++)
            cpu->r[i] = regs[i];
        set_mode(true, SSP, USP);
        uint32_t ccr = regs[16];
        cpu->x = (ccr >> 4) & 1;
        cpu->n = (ccr >> 3) & 1;
        cpu->z = (ccr >> 2) & 1;
        cpu->v = (ccr >> 1) & 1;
        cpu->c = ccr & 1;
        cpu->pc = base;
        cpu->insn_pc = 0;
        cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
        cpu->ipl = cpu->nmi = 0;
        std::vector<State> states;
        for (int budget : slices) {
            cpu_slice_skipped = 0;
            if (predecoded)
                m68000_predecoded_run(cpu, &budget);
            else
                m68000_switch_core(cpu, &budget);
            states.push_back(state());
            if (cpu->stopped || cpu->reset_pending)
                break;
        }
        after->assign(ram(0), ram(0) + IMAGE);
        return states;
    }
};

TEST_F(PredecodedDifferential, RandomStreamsMatchTheSwitchCore)
{
    std::mt19937 rng(0x68000);
    size_t slices_run = 0;
    constexpr int STREAMS = 300;
    for (int stream = 0; stream < STREAMS; stream++) {
        uint32_t base;
        std::vector<uint8_t> mem = make_image(rng, &base);
        std::array<uint32_t, 17> regs;
        for (int i = 0; i < 8; i++)
            regs[i] = (rng() & 1) ? rng() : rng() % 64;
        for (int i = 8; i < 15; i++)
            regs[i] = DATA + 2 * (rng() % (DATA_SIZE / 2));
        regs[15] = SSP;
        regs[16] = rng() & 0x1F;
        std::vector<int> slices;
        for (int i = 0; i < 120; i++)
            slices.push_back(rng() % 4 == 0 ? 1 : 1 + (int)(rng() % 64));
        // Flag elision on every other stream.
        predecode_set_elide(stream % 2 ? 2 : 0);

        std::vector<uint8_t> mem_switch, mem_pd;
        std::vector<State> a = run_tier(false, mem, regs, base, slices, &mem_switch);
        std::vector<State> b = run_tier(true, mem, regs, base, slices, &mem_pd);

        ASSERT_EQ(a.size(), b.size()) << "stream " << stream;
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] == b[i])
                continue;
            for (size_t w = 0; w < a[i].w.size(); w++)
                EXPECT_EQ(a[i].w[w], b[i].w[w])
                    << "stream " << stream << " slice " << i << " word " << w;
            locate(mem, regs, base);
            FAIL() << "stream " << stream << " at base " << std::hex << base;
        }
        for (uint32_t addr = 0; addr < IMAGE; addr++)
            ASSERT_EQ(mem_switch[addr], mem_pd[addr])
                << "stream " << stream << " byte " << std::hex << addr;
        slices_run += b.size();
    }
    // The streams ran decoded blocks, not only the interpreter.
    EXPECT_GT(predecode_counters.lookups + predecode_counters.allocs, 0u);
    EXPECT_GT(slices_run, 5000u);
}

}  // namespace
