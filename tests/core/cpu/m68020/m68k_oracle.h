// The 68K cores against an independent model: random single instructions
// over every addressing mode of the 68020 and later, with random registers
// and flags, are assembled into one Linux program that qemu-m68k runs as the
// model under test; the same image runs on this engine's core, and both
// report every case's registers and flags and the data area at the end. The
// cases come from a fixed seed, so a failure reproduces.
//
// Data layout: the data area at DATA starts with $100 bytes of $01, so that
// any long read there is the pointer $01010101 back into the area; the
// memory-indirect forms read their pointers there through A6 (or a
// suppressed base with an absolute displacement). A0-A5 point into the
// random bytes after it, and D4-D7 hold small index values. No operand
// reaches the pointers, so no case can write over them.

#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/cpu/cpu.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/scheduler/scheduler_slice.h"
#include "support/memory_state.h"

namespace m68koracle {

namespace fs = std::filesystem;

constexpr uint32_t TEXT = 0x10000;
constexpr uint32_t LOW = 0x4000;  // reached by abs.W
constexpr uint32_t LOW_SIZE = 0x1000;
constexpr uint32_t DATA = 0x01010000;
constexpr uint32_t AREA_SIZE = 0x8000;  // pointers, then random bytes
constexpr uint32_t STACK_TOP = DATA + 0xA000;
constexpr uint32_t INIT = DATA + 0xA000;  // 16 longs per case
constexpr uint32_t RESULTS = DATA + 0x1A000;
constexpr uint32_t RESULT_BYTES = 17 * 4;  // D0-A7, then the CCR word
constexpr uint32_t TRAP_STOP = 0x8000;     // where TRAP #0 lands on this core
constexpr int CASES = 900;

inline bool have(const char *tool)
{
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// ---- Case generator ---------------------------------------------------------------

class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    // Mixes in MOVE16 (the 68040's line copy); off, the cases are the same
    // as without it.
    bool move16 = false;

    // The registers of the case being generated, which an instruction may
    // adjust to its operand's needs.
    std::vector<uint32_t> *regs = nullptr;

    uint32_t next() { return (uint32_t)rng(); }
    uint32_t below(uint32_t n) { return next() % n; }
    int32_t between(int32_t lo, int32_t hi) { return lo + (int32_t)below((uint32_t)(hi - lo + 1)); }
    std::string num(int32_t v) { return v < 0 ? "-" + hex((uint32_t)-v) : hex((uint32_t)v); }

    // The registers of a case: D0-D7, A0-A6, then the CCR.
    std::vector<uint32_t> registers()
    {
        std::vector<uint32_t> r(16);
        for (int i = 0; i < 4; i++)
            r[i] = next() | 1;  // nonzero: they serve as divisors
        for (int i = 4; i < 8; i++)
            r[i] = (uint32_t)between(-8, 8);
        for (int i = 8; i < 14; i++)
            r[i] = DATA + 0x500 + below(0x2B00);
        r[14] = DATA + 0x70 + below(0x20);
        r[15] = below(32);
        return r;
    }

    std::string dreg() { return "%d" + std::to_string(below(8)); }
    std::string areg() { return "%a" + std::to_string(below(6)); }
    std::string index()
    {
        static const char *const scales[] = {"", "*2", "*4", "*8"};
        return "%d" + std::to_string(4 + below(4)) + (below(2) ? ".l" : ".w") + scales[below(4)];
    }
    // Outer displacements keep every operand clear of the pointers, even
    // with a negative post-index (null only where there is none).
    std::string outer(bool post_indexed = false)
    {
        switch (below(3)) {
        case 0:
            if (!post_indexed)
                return "";
            [[fallthrough]];
        case 1:
            return "," + num(between(0x40, 0x80));
        default:
            return "," + hex(0x4000 + below(0x100));  // a long outer displacement
        }
    }

    // Memory operands: every 68020 form. Control-only forms leave out the
    // register-stepping ones.
    std::string memory(bool control, bool pc_relative)
    {
        for (;;) {
            switch (below(16)) {
            case 0:
                return "(" + areg() + ")";
            case 1:
                if (control)
                    continue;
                return "(" + areg() + ")+";
            case 2:
                if (control)
                    continue;
                return "-(" + areg() + ")";
            case 3:
                return "(" + num(between(-0x400, 0x400)) + "," + areg() + ")";
            case 4:
                return "(" + num(between(-0x80, 0x7F)) + "," + areg() + "," + index() + ")";
            case 5:  // full format, word displacement, no indirection
                return "(" + num(between(0x100, 0x400)) + "," + areg() + "," + index() + ")";
            case 6:  // base suppressed, long displacement
                return "(" + hex(DATA + 0x400 + below(0x1000)) + ",%za0," + index() + ")";
            case 7:  // memory indirect, pre-indexed
                return "([" + num(between(-0x10, 0x10)) + ",%a6," + index() + "]" + outer() + ")";
            case 8:  // memory indirect, post-indexed
                return "([" + num(between(-0x10, 0x10)) + ",%a6]," + index() + outer(true) + ")";
            case 9:  // memory indirect without index
                return "([" + num(between(-0x10, 0x10)) + ",%a6]" + outer() + ")";
            case 10:  // memory indirect through an absolute pointer address
                return "([" + hex(DATA + 0x40 + below(0x40)) + ",%za0]" + outer() + ")";
            case 11:
                return hex(LOW + below(LOW_SIZE - 8)) + ":w";
            case 12:
                return hex(DATA + 0x100 + below(0x7000));
            case 13:
                if (!pc_relative)
                    continue;
                return "(c_here,%pc)";
            case 14:
                if (!pc_relative)
                    continue;
                return "(c_here,%pc," + index() + ")";
            default:
                if (!pc_relative)
                    continue;
                return "([area+" + hex(0x40 + below(0x40)) + ",%pc]" + outer() + ")";
            }
        }
    }

    // A source of any mode for a size ('b', 'w', 'l').
    std::string source(char size)
    {
        switch (below(6)) {
        case 0:
            return dreg();
        case 1:
            if (size != 'b')
                return areg();
            return dreg();
        case 2:
            return "#" + hex(next() & (size == 'b' ? 0xFF : size == 'w' ? 0xFFFF : 0xFFFFFFFF));
        default:
            return memory(false, true);
        }
    }

    std::string alterable() { return below(4) ? memory(false, false) : dreg(); }

    std::string sized(const char *mnemonic, char size)
    {
        return std::string(mnemonic) + "." + size;
    }

    char size() { return "bwl"[below(3)]; }

    std::string register_list()
    {
        std::string list;
        for (int i = 0; i < 15; i++) {
            if (below(3))
                continue;
            if (!list.empty())
                list += "/";
            list += (i < 8 ? "%d" : "%a") + std::to_string(i & 7);
        }
        return list.empty() ? "%d0" : list;
    }

    // One instruction (or a short group ending where the next case starts).
    // MOVE16 in its five forms, over lines of the random bytes.
    std::string line_copy()
    {
        std::string absolute = hex(DATA + 0x500 + below(0x2B00));
        std::string x = "(" + areg() + ")";
        switch (below(5)) {
        case 0: {
            // Two registers: with one, this engine steps it by 32 where
            // qemu-m68k steps it by 16.
            std::string y = "(" + areg() + ")";
            if (y == x)
                y = x == "(%a0)" ? "(%a1)" : "(%a0)";
            return "move16 " + x + "+," + y + "+";
        }
        case 1:
            return "move16 " + x + "+," + absolute;
        case 2:
            return "move16 " + absolute + "," + x + "+";
        case 3:
            return "move16 " + x + "," + absolute;
        default:
            return "move16 " + absolute + "," + x;
        }
    }

    std::string instruction()
    {
        static const char *const conditions[] = {"ra", "hi", "ls", "cc", "cs", "ne", "eq", "vc",
                                                 "vs", "pl", "mi", "ge", "lt", "gt", "le"};
        static const char *const all16[] = {"t",  "f",  "hi", "ls", "cc", "cs", "ne", "eq",
                                            "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"};
        if (move16 && below(8) == 0)
            return line_copy();
        char s = size();
        switch (below(44)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return sized("move", s) + " " + source(s) + "," + alterable();
        case 4:
            return sized("movea", s == 'b' ? 'w' : s) + " " + source('w') + "," + areg();
        case 5:
            return "moveq #" + num(between(-128, 127)) + "," + dreg();
        case 6:
            return (below(2) ? "lea " + memory(true, true) + "," + areg()
                             : "pea " + memory(true, true));
        case 7: {
            static const char *const unary[] = {"clr", "neg", "negx", "not"};
            return sized(unary[below(4)], s) + " " + alterable();
        }
        case 8:
            return sized("tst", s) + " " + (s == 'b' ? source('b') : source(s));
        case 9: {
            static const char *const forms[] = {"ext.w", "ext.l", "extb.l", "swap"};
            return std::string(forms[below(4)]) + " " + dreg();
        }
        case 10: {
            if (below(2))
                return "tas " + alterable();
            // A data register holding two valid BCD digits: the result and
            // flags of other bytes are not defined by the architecture.
            uint32_t n = below(4);
            (*regs)[n] = ((*regs)[n] & ~0xFFu) | below(10) << 4 | below(10);
            return "nbcd %d" + std::to_string(n);
        }
        case 11: {
            const char *op = below(2) ? "mulu.l " : "muls.l ";
            std::string src = below(2) ? dreg() : "#" + hex(next());
            uint32_t dl = below(8), dh = (dl + 1 + below(7)) % 8;
            if (below(2))
                return op + src + ",%d" + std::to_string(dl);
            return op + src + ",%d" + std::to_string(dh) + ":%d" + std::to_string(dl);
        }
        case 12: {
            static const char *const ops[] = {"divu.l ", "divs.l ", "divul.l ", "divsl.l "};
            int k = (int)below(4);
            std::string src = "%d" + std::to_string(below(4));
            uint32_t dq = below(8), dr = (dq + 1 + below(7)) % 8;
            if (k < 2 && below(2))
                return ops[k] + src + ",%d" + std::to_string(dq);
            return ops[k] + src + ",%d" + std::to_string(dr) + ":%d" + std::to_string(dq);
        }
        case 13:
            if (below(2))
                return sized("movem", s == 'b' ? 'w' : 'l') + " " + register_list() + "," +
                       (below(3) ? memory(true, false) : "-(" + areg() + ")");
            return sized("movem", s == 'b' ? 'w' : 'l') + " " +
                   (below(3) ? memory(true, true) : "(" + areg() + ")+") + "," + register_list();
        case 14:
            return below(2) ? "move.w " + source('b') + ",%ccr" : "move.w %ccr," + alterable();
        case 15:
            return "link.w %a5,#" + num(between(-0x40, 0)) + "\n\tunlk %a5";
        case 16: {
            static const char *const widths[] = {".s", ".w", ".l"};
            return std::string("b") + conditions[below(15)] + widths[below(3)] +
                   " 1f\n\tmoveq #1,%d0\n1:";
        }
        case 17:
            return std::string("bsr") + (below(2) ? ".w" : ".l") +
                   " 2f\n\tbra.s 3f\n2:\tmoveq #2,%d1\n\trts\n3:";
        case 18:
            return "link.l %a4,#" + num(between(-0x40, 0)) + "\n\tmove.l %a4,%d3\n\tunlk %a4";
        case 19:
            return "jsr 2f\n\tbra.s 3f\n2:\trts\n3:";
        case 20:
        case 21: {
            static const char *const ops[] = {"add", "sub", "and", "or", "cmp"};
            int k = (int)below(5);
            std::string src = below(2) ? memory(false, true) : below(2) ? dreg() : source(s);
            // AND and OR take no address register as source.
            if ((k == 2 || k == 3) && src.compare(0, 2, "%a") == 0)
                src = dreg();
            if (k == 4 || below(2))
                return sized(ops[k], s) + " " + src + "," + dreg();
            return sized(ops[k], s) + " " + dreg() + "," + memory(false, false);
        }
        case 22:
            return sized("eor", s) + " " + dreg() + "," + alterable();
        case 23: {
            static const char *const ops[] = {"adda", "suba", "cmpa"};
            return sized(ops[below(3)], s == 'b' ? 'w' : s) + " " + source('w') + "," + areg();
        }
        case 24: {
            const char *op = below(2) ? "addx" : "subx";
            if (below(2))
                return sized(op, s) + " " + dreg() + "," + dreg();
            return sized(op, s) + " -(" + areg() + "),-(" + areg() + ")";
        }
        case 25:
            return sized("cmpm", s) + " (" + areg() + ")+,(" + areg() + ")+";
        case 26:
            return sized(below(2) ? "addq" : "subq", s) + " #" + std::to_string(1 + below(8)) +
                   "," + (s != 'b' && below(4) == 0 ? areg() : alterable());
        case 27:
            return std::string("s") + all16[below(16)] + " " + alterable();
        case 28:
            return std::string("db") + all16[below(16)] + " %d" + std::to_string(below(8)) +
                   ",1f\n\tmoveq #1,%d0\n1:";
        case 29: {
            static const char *const forms[] = {"trapf", "trapf.w #0x1234", "trapf.l #0x12345678"};
            return forms[below(3)];
        }
        case 30: {
            static const char *const ops[] = {"mulu.w ", "muls.w ", "divu.w ", "divs.w "};
            int k = (int)below(4);
            std::string src =
                k < 2 && below(2) ? memory(false, true) : "%d" + std::to_string(below(4));
            return ops[k] + src + "," + dreg();
        }
        case 31: {
            // Two valid BCD digits in each data register operand.
            uint32_t x = below(4), y = below(4);
            for (uint32_t n : {x, y})
                (*regs)[n] = ((*regs)[n] & ~0xFFu) | below(10) << 4 | below(10);
            return std::string(below(2) ? "abcd" : "sbcd") + " %d" + std::to_string(y) + ",%d" +
                   std::to_string(x);
        }
        case 32: {
            static const char *const regs_[] = {"%d", "%a"};
            const char *a = regs_[below(2)], *b = regs_[below(2)];
            return std::string("exg ") + a + std::to_string(below(6)) + "," + b +
                   std::to_string(below(6));
        }
        case 34:
        case 35: {
            static const char *const kinds[] = {"as", "ls", "rox", "ro"};
            std::string op = std::string(kinds[below(4)]) + (below(2) ? "l" : "r");
            // Memory forms but ASR, which qemu-m68k shifts as LSR.
            if (below(4) == 0 && op != "asr")
                return op + ".w " + memory(false, false);
            std::string count = below(2) ? "#" + std::to_string(1 + below(8)) : dreg();
            return sized(op.c_str(), s) + " " + count + "," + dreg();
        }
        case 36:
        case 37: {
            static const char *const kinds[] = {"bftst", "bfextu", "bfchg", "bfexts",
                                                "bfclr", "bfffo",  "bfset", "bfins"};
            uint32_t k = below(8);
            bool changes = k == 2 || k == 4 || k == 6 || k == 7;
            std::string offset =
                below(2) ? std::to_string(below(32)) : "%d" + std::to_string(4 + below(4));
            std::string width =
                below(2) ? std::to_string(1 + below(32) % 32) : "%d" + std::to_string(below(8));
            std::string where = below(3) ? "%d" + std::to_string(below(8)) : memory(true, !changes);
            std::string field = where + "{" + offset + ":" + width + "}";
            if (k == 7)
                return std::string("bfins ") + dreg() + "," + field;
            if (k == 1 || k == 3 || k == 5)
                return std::string(kinds[k]) + " " + field + "," + dreg();
            return std::string(kinds[k]) + " " + field;
        }
        case 38:
        case 39: {
            static const char *const ops[] = {"ori", "andi", "subi", "addi", "eori", "cmpi"};
            uint32_t k = below(6);
            std::string imm = "#" + hex(next() & (s == 'b'   ? 0xFF
                                                  : s == 'w' ? 0xFFFF
                                                             : 0xFFFFFFFF));
            if (k == 5)
                return sized(ops[k], s) + " " + imm + "," +
                       (below(3) ? memory(false, true) : dreg());
            if ((k == 0 || k == 1 || k == 4) && below(6) == 0)
                return std::string(ops[k]) + ".b #" + hex(below(0x100)) + ",%ccr";
            return sized(ops[k], s) + " " + imm + "," + alterable();
        }
        case 40: {
            static const char *const ops[] = {"btst", "bchg", "bclr", "bset"};
            uint32_t k = below(4);
            std::string number = below(2) ? "#" + std::to_string(below(40)) : dreg();
            std::string where = below(2) ? dreg() : k == 0 ? memory(false, true) : alterable();
            return std::string(ops[k]) + " " + number + "," + where;
        }
        case 41:
            if (below(2))
                return sized("movep", s == 'l' ? 'l' : 'w') + " " + dreg() + ",(" +
                       num(between(-0x40, 0x40)) + "," + areg() + ")";
            return sized("movep", s == 'l' ? 'l' : 'w') + " (" + num(between(-0x40, 0x40)) + "," +
                   areg() + ")," + dreg();
        case 42:  // no CMP2 or CHK2: qemu-m68k refuses them
        case 43: {
            if (s != 'b' && below(3) == 0)
                return sized("cas2", s) + " " + dreg() + ":" + dreg() + "," + dreg() + ":" +
                       dreg() + ",(" + areg() + "):(" + areg() + ")";
            return sized("cas", s) + " " + dreg() + "," + dreg() + "," + memory(false, false);
        }
        default:
            // No PACK or UNPK: qemu-m68k does not step over their
            // adjustment word. The unit tests cover them.
            return sized("move", s) + " " + source(s) + "," + alterable();
        }
    }

private:
    std::mt19937 rng;
};

struct Program {
    std::string text;
    std::vector<std::string> cases;
};

// Case i's instruction; it may set the registers of the case through
// g.regs.
using Pick = std::function<std::string(Generator &g, int i)>;

// A program of count cases (1024 at most) whose instructions come from
// pick, the registers, flags and data from seed.
inline Program generate(uint32_t seed, int count, const Pick &pick)
{
    Generator g(seed);
    Program p;
    std::ostringstream code, init;
    code << "\t.text\n\t.globl _start\n_start:\n\tlea " << hex(STACK_TOP) << ",%sp\n";
    for (int i = 0; i < count; i++) {
        std::vector<uint32_t> r = g.registers();
        g.regs = &r;
        std::string insn = pick(g, i);
        init << "\t.long ";
        for (int k = 0; k < 16; k++)
            init << hex(r[k]) << (k < 15 ? "," : "\n");
        size_t at;
        while ((at = insn.find("c_here")) != std::string::npos)
            insn.replace(at, 6, "c" + std::to_string(i));
        p.cases.push_back(insn);
        uint32_t in = INIT + 64 * (uint32_t)i, out = RESULTS + RESULT_BYTES * (uint32_t)i;
        code << "c" << i << ":\n\tmovem.l " << hex(in) << ",%d0-%d7/%a0-%a6\n\tmove.w "
             << hex(in + 62) << ",%ccr\n\t" << insn << "\n\tmove.w %ccr," << hex(out + 64)
             << "\n\tmovem.l %d0-%d7/%a0-%a7," << hex(out) << "\n";
    }
    // write(1, RESULTS, ...), write(1, DATA, AREA_SIZE), exit(0)
    code << "\tmoveq #4,%d0\n\tmoveq #1,%d1\n\tmove.l #" << hex(RESULTS) << ",%d2\n\tmove.l #"
         << hex(RESULT_BYTES * (uint32_t)count) << ",%d3\n\ttrap #0\n";
    code << "\tmoveq #4,%d0\n\tmoveq #1,%d1\n\tmove.l #" << hex(DATA) << ",%d2\n\tmove.l #"
         << hex(AREA_SIZE) << ",%d3\n\ttrap #0\n";
    code << "\tmoveq #1,%d0\n\tmoveq #0,%d1\n\ttrap #0\n";
    std::ostringstream data;
    data << "\t.section .low,\"aw\"\n";
    for (uint32_t i = 0; i < LOW_SIZE; i += 16)
        data << "\t.long " << hex(g.next()) << "," << hex(g.next()) << "," << hex(g.next()) << ","
             << hex(g.next()) << "\n";
    data << "\t.data\narea:\t.fill 0x100,1,1\n";
    for (uint32_t i = 0x100; i < AREA_SIZE; i += 16)
        data << "\t.long " << hex(g.next()) << "," << hex(g.next()) << "," << hex(g.next()) << ","
             << hex(g.next()) << "\n";
    data << "\t.space " << hex(INIT - DATA - AREA_SIZE) << "\n" << init.str();
    data << "\t.space " << hex(RESULTS - INIT - 64 * (uint32_t)count) << "\n\t.space "
         << hex(RESULT_BYTES * (uint32_t)count) << "\n";
    p.text = code.str() + data.str();
    return p;
}

// CASES random instructions, MOVE16 among them when move16 is set.
inline Program generate(uint32_t seed, bool move16 = false)
{
    return generate(seed, CASES, [move16](Generator &g, int) {
        g.move16 = move16;
        return g.instruction();
    });
}

inline uint32_t long_at(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// ---- Running both --------------------------------------------------------------------

inline std::vector<uint8_t> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> command_output(const std::string &command)
{
    std::vector<uint8_t> out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.insert(out.end(), buf, buf + n);
    pclose(pipe);
    return out;
}

class M68kOracle : public ::testing::Test {
protected:
    fs::path dir;
    bool predecoded = false;  // this engine's side through the predecoded tier

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("m68k-oracle-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    bool build(const Program &p, const std::string &mcpu)
    {
        std::ofstream(dir / "cases.s") << p.text;
        std::string d = "'" + dir.string() + "/";
        std::string command =
            "m68k-linux-gnu-as -mcpu=" + mcpu + " -o " + d + "cases.o' " + d + "cases.s' && " +
            "m68k-linux-gnu-ld -Ttext=" + hex(TEXT) + " --section-start=.low=" + hex(LOW) +
            " --section-start=.data=" + hex(DATA) + " -o " + d + "cases' " + d + "cases.o' && " +
            "m68k-linux-gnu-objcopy -O binary -j .text " + d + "cases' " + d + "text.bin' && " +
            "m68k-linux-gnu-objcopy -O binary -j .low " + d + "cases' " + d + "low.bin' && " +
            "m68k-linux-gnu-objcopy -O binary -j .data " + d + "cases' " + d + "data.bin'";
        return std::system(command.c_str()) == 0;
    }

    // The same image on this core in user mode; TRAP #0 is the Linux system
    // call: write appends the bytes it names, exit ends the run.
    std::vector<uint8_t> run_here(uint32_t model)
    {
        std::vector<uint8_t> out;
        memory_t *map =
            memory_new(32, DATA + 0x30000, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        if (!map)
            return out;
        memory_map_ram_default(map, 0, 0);
        predecode_settings_t saved = predecode_settings;
        predecode_settings.enabled = predecoded;
        if (predecoded) {
            predecode_install_store_hook();
            predecode_drop_all();
        }
        cpu_t *cpu = cpu_create(model, nullptr);
        uint8_t *ram = memory_buffer_ptr(map, 0);
        struct {
            const char *file;
            uint32_t at;
        } sections[] = {{"text.bin", TEXT}, {"low.bin", LOW}, {"data.bin", DATA}};
        for (const auto &s : sections) {
            std::vector<uint8_t> bytes = read_file(dir / s.file);
            std::copy(bytes.begin(), bytes.end(), ram + s.at);
        }
        memory_store_be<uint32_t>(ram + 32 * 4, TRAP_STOP);
        cpu->s = 0;
        cpu->isp = 0x3000;
        cpu->a[7] = 0x2000;
        cpu->mask = 0;
        cpu->pc = TEXT;
        cpu_select_page_tables(cpu);
        // One instruction per slice, so the run stops at the trap's vector.
        for (int slices = 0; slices < 100000; slices++) {
            int budget = 1;
            cpu_slice_skipped = 0;
            cpu_run(cpu, &budget);
            if (cpu->pc != TRAP_STOP)
                continue;
            if (cpu->d[0] == 1)
                break;
            if (cpu->d[0] == 4)
                out.insert(out.end(), ram + cpu->d[2], ram + cpu->d[2] + cpu->d[3]);
            uint32_t sp = cpu->a[7];
            cpu->pc = memory_load_be<uint32_t>(ram + sp + 2);
            uint16_t sr = memory_load_be<uint16_t>(ram + sp);
            cpu->a[7] = sp + 8;
            cpu_set_sr(cpu, sr);
        }
        cpu_free(cpu);
        if (predecoded) {
            predecode_drop_all();
            memory_set_code_write_hook(nullptr);
        }
        memory_free(map);
        predecode_settings = saved;
        tqtest::reset_memory_state();
        return out;
    }

    // Runs the cases of seed on qemu-m68k as qemu_cpu (assembled for mcpu)
    // and on this engine's model, and reports where they differ.
    void compare(uint32_t model, const std::string &qemu_cpu, const std::string &mcpu,
                 uint32_t seed)
    {
        compare(model, qemu_cpu, mcpu, generate(seed, model == CPU_68040));
    }

    // The same for a program's own cases.
    void compare(uint32_t model, const std::string &qemu_cpu, const std::string &mcpu,
                 const Program &program)
    {
        for (const char *tool : {"qemu-m68k", "m68k-linux-gnu-as", "m68k-linux-gnu-ld"})
            if (!have(tool))
                GTEST_SKIP() << tool << " is not installed (packages qemu-user, "
                             << "binutils-m68k-linux-gnu)";
        const int cases = (int)program.cases.size();
        ASSERT_TRUE(build(program, mcpu)) << "the case program did not assemble";
        std::vector<uint8_t> theirs =
            command_output("qemu-m68k -cpu " + qemu_cpu + " '" + (dir / "cases").string() + "'");
        std::vector<uint8_t> ours = run_here(model);
        size_t expected = (size_t)RESULT_BYTES * (size_t)cases + AREA_SIZE;
        ASSERT_EQ(theirs.size(), expected) << "qemu did not run the program through";
        ASSERT_EQ(ours.size(), expected) << "this core did not run the program through";

        static const char *const names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "a0",
                                            "a1", "a2", "a3", "a4", "a5", "a6", "a7", "ccr"};
        int reported = 0;
        for (int i = 0; i < cases && reported < 10; i++) {
            size_t base = (size_t)RESULT_BYTES * (size_t)i;
            for (int k = 0; k < 17; k++) {
                uint32_t a = long_at(ours, base + 4 * (size_t)k);
                uint32_t b = long_at(theirs, base + 4 * (size_t)k);
                if (k == 16) {  // the CCR word, then padding
                    a >>= 16;
                    b >>= 16;
                    // A divide overflow leaves N and Z undefined in the
                    // architecture; this core sets N and clears Z.
                    const std::string &insn = program.cases[(size_t)i];
                    if ((b & 2) && insn.compare(0, 3, "div") == 0) {
                        a &= ~0xCu;
                        b &= ~0xCu;
                    }
                    // BCD leaves N and V undefined in the architecture; this
                    // core gives N as bit 7 of the result and clears V.
                    if (insn.compare(0, 4, "nbcd") == 0 || insn.compare(0, 4, "abcd") == 0 ||
                        insn.compare(0, 4, "sbcd") == 0) {
                        a &= ~0xAu;
                        b &= ~0xAu;
                    }
                    // qemu-m68k clears V in the memory form of ASL, where the
                    // sign change sets it as in the register form.
                    if (insn.compare(0, 6, "asl.w ") == 0 && insn[6] != '#' &&
                        insn.compare(6, 2, "%d") != 0) {
                        a &= ~0x2u;
                        b &= ~0x2u;
                    }
                }
                if (a != b) {
                    ADD_FAILURE() << "case " << i << " (" << program.cases[(size_t)i]
                                  << "): " << names[k] << " is " << hex(a) << ", qemu " << hex(b);
                    reported++;
                    break;
                }
            }
        }
        size_t area = (size_t)RESULT_BYTES * (size_t)cases;
        for (size_t i = 0; i < AREA_SIZE && reported < 10; i++) {
            if (ours[area + i] != theirs[area + i]) {
                ADD_FAILURE() << "data byte at " << hex(DATA + (uint32_t)i) << " is "
                              << hex(ours[area + i]) << ", qemu " << hex(theirs[area + i]);
                reported++;
            }
        }
    }
};

}  // namespace m68koracle
