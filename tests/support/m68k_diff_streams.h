// The pieces of the 68K differential tests that do not depend on the model:
// an assembled catalogue cut into its exception stubs and instruction units
// (every unit ends with ILLEGAL, which is never run), seeded random streams
// of units, and the register state compared after each slice.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/disasm.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_access.h"
#include "core/scheduler/scheduler_slice.h"

namespace m68kdiff {

using Unit = std::vector<uint8_t>;

// Cuts image at each ILLEGAL by the disassembler's instruction lengths for
// the model; the first stub_count pieces go to stubs, the rest to units.
inline void split(const std::vector<uint8_t> &image, uint32_t model, size_t stub_count,
                  std::vector<Unit> *stubs, std::vector<Unit> *units)
{
    Unit unit;
    size_t at = 0;
    while (at + 2 <= image.size()) {
        uint16_t words[8] = {};
        for (size_t i = 0; i < 8 && at + 2 * i + 1 < image.size(); i++)
            words[i] = memory_load_be<uint16_t>(&image[at + 2 * i]);
        if (words[0] == 0x4AFC) {  // ILLEGAL ends the unit
            if (stubs->size() < stub_count)
                stubs->push_back(unit);
            else
                units->push_back(unit);
            unit.clear();
            at += 2;
            continue;
        }
        char text[96];
        size_t len = 2 * (size_t)m68k_disassemble_model(model, words, 8, text, sizeof text);
        ASSERT_GT(len, 0u) << "at " << at;
        unit.insert(unit.end(), image.begin() + (long)at, image.begin() + (long)(at + len));
        at += len;
    }
}

// Writes 100 to 299 random units into mem from at on; returns the address
// after the last.
inline uint32_t place_units(std::mt19937 &rng, const std::vector<Unit> &units,
                            std::vector<uint8_t> &mem, uint32_t at)
{
    int count = 100 + (int)(rng() % 200);
    for (int i = 0; i < count; i++) {
        const Unit &u = units[rng() % units.size()];
        std::copy(u.begin(), u.end(), mem.begin() + at);
        at += (uint32_t)u.size();
    }
    return at;
}

// Where a stream starts: anywhere in the first code page, or just before
// its end so that many run across into the next.
inline uint32_t stream_base(std::mt19937 &rng, uint32_t code)
{
    return rng() % 2 ? code + 2 * (uint32_t)(rng() % 0x800)
                     : code + 0x1000 - 2 * (uint32_t)(rng() % 0x100);
}

// Slice lengths: one in four is a single instruction.
inline std::vector<int> slices(std::mt19937 &rng, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; i++)
        out.push_back(rng() % 4 == 0 ? 1 : 1 + (int)(rng() % 64));
    return out;
}

// D0-A7 and the CCR of a stream's start: data registers small or wild,
// address registers at even addresses in the data area, A7 at ssp.
inline std::array<uint32_t, 17> registers(std::mt19937 &rng, uint32_t data, uint32_t data_size,
                                          uint32_t ssp)
{
    std::array<uint32_t, 17> regs;
    for (int i = 0; i < 8; i++)
        regs[i] = (rng() & 1) ? rng() : rng() % 64;
    for (int i = 8; i < 15; i++)
        regs[i] = data + 2 * (rng() % (data_size / 2));
    regs[15] = ssp;
    regs[16] = rng() & 0x1F;
    return regs;
}

// Puts the registers and the CCR in place and the CPU at pc, running.
inline void set_registers(cpu_t *cpu, const std::array<uint32_t, 17> &regs, uint32_t pc)
{
    for (int i = 0; i < 16; i++)
        cpu->r[i] = regs[i];
    uint32_t ccr = regs[16];
    cpu->x = (ccr >> 4) & 1;
    cpu->n = (ccr >> 3) & 1;
    cpu->z = (ccr >> 2) & 1;
    cpu->v = (ccr >> 1) & 1;
    cpu->c = ccr & 1;
    cpu->pc = pc;
    cpu->insn_pc = 0;
    cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
    cpu->ipl = cpu->nmi = 0;
}

// PC, D0-A7, ISP, USP, SR, stopped, instruction PC, reset request.
struct State {
    std::array<uint32_t, 23> w;
    bool operator==(const State &o) const { return w == o.w; }
};

inline State state(const cpu_t *cpu)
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

// Runs the slices through run (cpu, budget pointer) until the CPU stops or
// asks for a reset; the state after each slice.
template <typename RUN>
inline std::vector<State> run_slices(cpu_t *cpu, const std::vector<int> &slices, RUN run)
{
    std::vector<State> states;
    for (int budget : slices) {
        cpu_slice_skipped = 0;
        run(cpu, &budget);
        states.push_back(state(cpu));
        if (cpu->stopped || cpu->reset_pending)
            break;
    }
    return states;
}

// Whether two runs of one stream agree: every state after each slice, then
// every byte of memory. Reports the first difference.
inline bool agree(int stream, const std::vector<State> &a, const std::vector<State> &b,
                  const std::vector<uint8_t> &mem_a, const std::vector<uint8_t> &mem_b)
{
    EXPECT_EQ(a.size(), b.size()) << "stream " << stream;
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == b[i])
            continue;
        for (size_t w = 0; w < a[i].w.size(); w++)
            EXPECT_EQ(a[i].w[w], b[i].w[w])
                << "stream " << stream << " slice " << i << " word " << w;
        return false;
    }
    for (size_t addr = 0; addr < mem_a.size(); addr++) {
        if (mem_a[addr] == mem_b[addr])
            continue;
        ADD_FAILURE() << "stream " << stream << " byte " << std::hex << addr;
        return false;
    }
    return true;
}

// Places words at address's offset in a zeroed scratch page and decodes
// the instruction there with a tier's block predecoder.
template <typename DECODE>
inline uint16_t decode_words(DECODE decode, uint32_t address, std::initializer_list<uint16_t> words,
                             predecode_entry_t *e, uint32_t *len)
{
    std::vector<uint8_t> page(4096, 0);
    uint32_t at = address & 0xFFF;
    for (uint16_t w : words) {
        memory_store_be<uint16_t>(&page[at], w);
        at += 2;
    }
    uint32_t index = (address & 0xFFF) / 2;
    *e = {};
    return decode(page.data(), index, 2048 - index, address & ~0xFFFu, e, len);
}

}  // namespace m68kdiff
