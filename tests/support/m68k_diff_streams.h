// The pieces of the 68K differential tests that do not depend on the model:
// an assembled catalogue cut into its exception stubs and instruction units
// (every unit ends with ILLEGAL, which is never run), seeded random streams
// of units, and the register state compared after each slice.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/disasm.h"
#include "core/memory/memory_access.h"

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

}  // namespace m68kdiff
