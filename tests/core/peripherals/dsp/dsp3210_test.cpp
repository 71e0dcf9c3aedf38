// The DSP3210 core on programs assembled by hand from the instruction
// encodings, with the floating-point results checked against an exact Python
// model of the DSP's number format (dsp_model.py), and each program printed
// back by the disassembler as it was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/peripherals/dsp/dsp3210.h"
#include "core/peripherals/dsp/dsp3210_disasm.h"
#include "support/test_support.h"

namespace {

const char kPython[] = "/usr/bin/python3";
const std::string kModel = TQ_SOURCE_DIR "/tests/core/peripherals/dsp/dsp_model.py";

// ---- hand assembly -----------------------------------------------------------

// Register code of rN.
constexpr uint32_t R(uint32_t n)
{
    // r0 to r14 keep their numbers, r15 to r19 become 17 to 21, and r20 onwards start at 24. The
    // gaps hold codes such as pc (15) and the modifiers kMinus and kPlus (22 and 23).
    return n <= 14 ? n : n <= 19 ? n + 2 : n + 4;
}
constexpr uint32_t kPc = 15, kPcsh = 30, kPlus = 23, kMinus = 22;

// The upper 8 of the 24 bits sit at bits 21 to 28 and so reach into the six-bit opcode position.
// For v = 0x200000 the word starts 0xC4, not 0xC0. Bits of v above 24 are dropped.
constexpr uint32_t set24(uint32_t r, uint32_t v)
{
    return 0xC0000000u | ((v >> 16) & 0xFF) << 21 | r << 16 | (v & 0xFFFF);
}
constexpr uint32_t add32(uint32_t d, uint32_t r, int16_t imm)
{
    // The cast to 16 bits keeps the sign bits of a negative immediate out of the register fields
    // above it.
    return 37u << 26 | d << 21 | r << 16 | (uint16_t)imm;
}
constexpr uint32_t goto24(uint32_t r, uint32_t v)
{
    // Register code 0 makes the target absolute, kPc makes it relative to the instruction's
    // address plus 8, and another register is a base, as in the return through r4.
    return 40u << 26 | ((v >> 16) & 0xFF) << 21 | r << 16 | (v & 0xFFFF);
}
// Here r is not a base: it is the register that receives the return address, which lies after the
// delay slot.
constexpr uint32_t call24(uint32_t r, uint32_t v)
{
    return 56u << 26 | ((v >> 16) & 0xFF) << 21 | r << 16 | (v & 0xFFFF);
}
constexpr uint32_t dbra(uint32_t d, uint32_t r, int16_t disp)
{
    // The register is tested before it is decremented, so a start value of n takes the branch n +
    // 1 times.
    return 3u << 26 | d << 21 | r << 16 | (uint16_t)disp;
}
constexpr uint32_t branch(uint32_t cond, uint32_t r, int16_t disp)
{
    // Condition 1 is unconditional; the programs below also use 5 for eq and 21 for aeq.
    return 32u << 26 | cond << 21 | r << 16 | (uint16_t)disp;
}
constexpr uint32_t doloop(uint32_t k, uint32_t n)
{
    // Both fields are one less than what they mean: doloop(0, 7) repeats one instruction eight
    // times.
    return 35u << 26 | k << 11 | n;
}
// 7-bit DAU operand: pointer register p with modifier m, or accumulator n.
constexpr uint32_t ptr(uint32_t p, uint32_t m)
{
    return p << 3 | m;
}
constexpr uint32_t acc(uint32_t n)
{
    return n;
}
constexpr uint32_t kInc = 7;
// The product is y times x, and m chooses what is added to it: an accumulator number or, in form
// 2, 4 for nothing. A z of 0 stores no result in memory.
constexpr uint32_t mac(uint32_t form, uint32_t m, uint32_t n, uint32_t x, uint32_t y, uint32_t z,
                       bool neg_adder = false, bool neg_product = false)
{
    return form << 29 | m << 26 | (neg_adder ? 1u : 0u) << 24 | (neg_product ? 1u : 0u) << 23 |
           n << 21 | x << 14 | y << 7 | z;
}
constexpr uint32_t special(uint32_t fn, uint32_t n, uint32_t y, uint32_t z)
{
    // fn fills bits 23 to 26, right below the fixed 6 at bits 27 and 28, so it must stay within 0
    // to 15.
    return 3u << 29 | 6u << 26 | fn << 23 | n << 21 | y << 7 | z;
}
// 32-bit load or store through a pointer register with post-modification.
constexpr uint32_t load(uint32_t r, uint32_t p, uint32_t mod, uint32_t size = 7)
{
    return 39u << 26 | size << 21 | r << 16 | p << 11 | mod;
}
constexpr uint32_t store(uint32_t r, uint32_t p, uint32_t mod, uint32_t size = 7)
{
    // A store is the load encoding with bit 24 set; size 7 is the 32-bit word.
    return load(r, p, mod, size) | 1u << 24;
}
constexpr uint32_t cau_imm32(uint32_t op, uint32_t r, int16_t imm)
{
    return 38u << 26 | 1u << 25 | op << 21 | r << 16 | (uint16_t)imm;
}
constexpr uint32_t cau_reg32(uint32_t op, uint32_t cond, uint32_t d, uint32_t s1, uint32_t s2)
{
    return 38u << 26 | op << 21 | d << 16 | s1 << 11 | cond << 5 | s2;
}
// Ends each test program: the core marks itself crashed when it reaches this, and run_to_bkpt
// checks for that.
constexpr uint32_t kBkpt = 39u << 26 | 1u << 24 | 3u << 21 | 1u << 10 | 10;
constexpr uint32_t kNop = 0x80000000u;
// A return from an interrupt is an unconditional branch through pcsh, the code that holds the
// address to resume at.
constexpr uint32_t kIreturn = branch(1, kPcsh, 0);

// Pairs an instruction with the text the disassembler must give for it. Programs that are just run
// leave the text empty.
struct Insn {
    uint32_t word;
    const char *text;
};
using Program = std::vector<Insn>;

// ---- the model ---------------------------------------------------------------

std::string hex_list(const std::vector<uint32_t> &v)
{
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); i++)
        s << (i ? "," : "") << std::hex << v[i];
    return s.str();
}

// The model's answer as words.
std::vector<uint32_t> model(const std::string &args)
{
    std::string out;
    // A failing script is recorded with its output but does not end the test, so callers that
    // index the result assert its size first.
    int rc = tqtest::run(std::string(kPython) + " " + kModel + " " + args, &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<uint32_t> words;
    std::istringstream in(out);
    std::string w;
    // The script prints hexadecimal words separated by white space, in the order of its inputs.
    while (in >> w)
        words.push_back((uint32_t)std::stoul(w, nullptr, 16));
    return words;
}

std::vector<uint32_t> encode(const std::vector<double> &values)
{
    std::ostringstream s;
    // 17 significant digits bring a double back exactly, so the model encodes the value the test
    // holds and not a rounded one.
    s.precision(17);
    for (size_t i = 0; i < values.size(); i++)
        s << (i ? "," : "") << values[i];
    return model("encode " + s.str());
}

// ---- the fixture -------------------------------------------------------------

class Dsp3210 : public ::testing::Test {
protected:
    // Tests with several cases call this again to get a fresh core. make_unique zeroes the struct,
    // so memory, registers and accumulators start at 0.
    void SetUp() override
    {
        core = std::make_unique<dsp3210_t>();
        // No host region and no bus callbacks: an access outside the core's own memory ends in a
        // bus fault.
        dsp3210_init(core.get(), nullptr, 0);
        dsp3210_reset(core.get(), 1);  // internal memory at address 0
    }

    // Writes the bytes big-endian straight into the internal memory, past the core's address
    // decoding. The address is therefore an offset into mem and must lie inside it.
    void poke(uint32_t a, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            core->mem[a + i] = (uint8_t)(v >> (24 - 8 * i));
    }
    // Goes through the core's own decoding, and an address it cannot reach fails the test instead
    // of returning a plain 0.
    uint32_t peek(uint32_t a)
    {
        uint32_t v = 0;
        EXPECT_TRUE(dsp3210_peek(core.get(), a, 4, &v));
        return v;
    }
    void poke_all(uint32_t a, const std::vector<uint32_t> &v)
    {
        for (size_t i = 0; i < v.size(); i++)
            poke(a + 4 * (uint32_t)i, v[i]);
    }
    std::vector<uint32_t> peek_all(uint32_t a, size_t n)
    {
        std::vector<uint32_t> v;
        for (size_t i = 0; i < n; i++)
            v.push_back(peek(a + 4 * (uint32_t)i));
        return v;
    }
    // Instructions go to consecutive words, so the index times 4 is the address that the branch
    // targets in the programs are written for.
    void load_program(const Program &p, uint32_t at = 0)
    {
        for (size_t i = 0; i < p.size(); i++)
            poke(at + 4 * (uint32_t)i, p[i].word);
    }
    // Runs to the breakpoint.
    void run_to_bkpt(uint64_t budget = 100000)
    {
        dsp3210_run(core.get(), budget);
        // The budget ran out, or the core halted, if it has not crashed by now. The assertion
        // leaves just this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(core->crashed) << "pc " << std::hex << core->pc;
    }
    uint32_t reg(uint32_t n) { return core->r[n]; }
    uint32_t acc_word(int n) { return dsp3210_acc_to_word(core->a[n]); }

    std::unique_ptr<dsp3210_t> core;
};

// ---- programs ----------------------------------------------------------------

const Program kMacLoop = {
    {set24(R(1), 0x1000), "r1 = (ushort24) 0x1000"},
    {set24(R(2), 0x1100), "r2 = (ushort24) 0x1100"},
    {doloop(0, 7), "do 0, 7"},
    {mac(2, 0, 0, ptr(1, kInc), ptr(2, kInc), 0), "a0 = a0 + *r2++ * *r1++"},
    {kBkpt, "bkpt"},
};

// y[j] = sum of h[k] x[j + k], four taps, nine outputs; the pointer step of
// the outer loop sits in the branch's delay slot.
const Program kFir = {
    {set24(R(1), 0x1000), "r1 = (ushort24) 0x1000"},
    {set24(R(3), 0x1400), "r3 = (ushort24) 0x1400"},
    {set24(R(5), 7), "r5 = (ushort24) 0x7"},
    {add32(R(2), R(1), 0), "r2 = r1"},
    {set24(R(4), 0x1200), "r4 = (ushort24) 0x1200"},
    {mac(2, 4, 0, ptr(4, kInc), ptr(2, kInc), 0), "a0 = *r2++ * *r4++"},
    {doloop(0, 1), "do 0, 1"},
    {mac(2, 0, 0, ptr(4, kInc), ptr(2, kInc), 0), "a0 = a0 + *r2++ * *r4++"},
    {mac(3, 0, 0, ptr(4, kInc), ptr(2, kInc), ptr(3, kInc)), "*r3++ = a0 = a0 + *r2++ * *r4++"},
    {dbra(R(5), 0, 0x0c), "if (r5-- >= 0) goto 0xc"},
    {add32(R(1), R(1), 4), "r1 = r1 + 0x4"},
    {kBkpt, "bkpt"},
};

// Four values through each conversion, memory to memory.
const Program kConversions = {
    {set24(R(1), 0x1000), "r1 = (ushort24) 0x1000"},
    {set24(R(2), 0x1100), "r2 = (ushort24) 0x1100"},
    {doloop(0, 3), "do 0, 3"},
    {special(8, 0, ptr(1, kInc), ptr(2, kInc)), "*r2++ = a0 = float32(*r1++)"},
    {set24(R(1), 0x1200), "r1 = (ushort24) 0x1200"},
    {set24(R(2), 0x1300), "r2 = (ushort24) 0x1300"},
    {doloop(0, 3), "do 0, 3"},
    {special(9, 1, ptr(1, kInc), ptr(2, kInc)), "*r2++ = a1 = int32(*r1++)"},
    {set24(R(1), 0x1400), "r1 = (ushort24) 0x1400"},
    {set24(R(2), 0x1500), "r2 = (ushort24) 0x1500"},
    {doloop(0, 3), "do 0, 3"},
    {special(12, 2, ptr(1, kInc), ptr(2, kInc)), "*r2++ = a2 = ieee(*r1++)"},
    {set24(R(1), 0x1600), "r1 = (ushort24) 0x1600"},
    {set24(R(2), 0x1700), "r2 = (ushort24) 0x1700"},
    {doloop(0, 3), "do 0, 3"},
    {special(13, 3, ptr(1, kInc), ptr(2, kInc)), "*r2++ = a3 = dsp(*r1++)"},
    {kBkpt, "bkpt"},
};

// Delay slots of a goto, a call and a conditional branch; a return through
// the register the call wrote.
const Program kBranches = {
    {set24(R(1), 0), "r1 = (ushort24) 0x0"},      // 00
    {goto24(0, 0x14), "goto 0x14"},               // 04
    {set24(R(1), 5), "r1 = (ushort24) 0x5"},      // 08 delay slot
    {set24(R(2), 0x99), "r2 = (ushort24) 0x99"},  // 0c skipped
    {kBkpt, "bkpt"},                              // 10
    {add32(R(3), R(1), 1), "r3 = r1 + 0x1"},      // 14
    {call24(R(4), 0x30), "call 0x30 (r4)"},       // 18
    {set24(R(6), 7), "r6 = (ushort24) 0x7"},      // 1c delay slot
    {cau_imm32(7, R(3), 6), "r3 - 0x6"},          // 20
    {branch(5, 0, 0x3c), "if (eq) goto 0x3c"},    // 24
    {kNop, "nop"},                                // 28
    {kBkpt, "bkpt"},                              // 2c
    {set24(R(5), 1), "r5 = (ushort24) 0x1"},      // 30
    {goto24(R(4), 0), "goto r4+0x0"},             // 34
    {kNop, "nop"},                                // 38
    {set24(R(8), 0x2a), "r8 = (ushort24) 0x2a"},  // 3c
    {kBkpt, "bkpt"},                              // 40
};

// Form 1: a product with an accumulator as its factor, which it takes as it
// was three instructions back (3, not the 7 written since), then the sum with
// the factor 1.0 and the add form without a multiplication.
const Program kForm1 = {
    {set24(R(1), 0x1000), "r1 = (ushort24) 0x1000"},
    {set24(R(3), 0x1100), "r3 = (ushort24) 0x1100"},
    {set24(R(4), 0x1200), "r4 = (ushort24) 0x1200"},
    {set24(R(2), 0x1300), "r2 = (ushort24) 0x1300"},
    {special(8, 1, ptr(1, kInc), 0), "a1 = float32(*r1++)"},
    {special(8, 1, ptr(1, kInc), 0), "a1 = float32(*r1++)"},
    {kNop, "nop"},
    {mac(1, 1, 0, ptr(3, kInc), ptr(4, kInc), ptr(2, kInc)), "*r2++ = a0 = *r4++ + a1 * *r3++"},
    {mac(1, 5, 2, ptr(3, kInc), ptr(4, kInc), ptr(2, kInc)), "*r2++ = a2 = *r4++ + *r3++"},
    {mac(1, 6, 3, ptr(3, kInc), ptr(4, kInc), 0), "a3 = *r4++ + *r3++"},
    {kBkpt, "bkpt"},
};

TEST_F(Dsp3210, MultiplyAccumulateLoopMatchesTheModel)
{
    ASSERT_TRUE(tqtest::have(kPython)) << kPython << " is missing: install python3";
    std::vector<uint32_t> x = encode({0.5, -1.25, 3.0, 0.1, -7.5, 2.0, 1e-3, 100.0});
    std::vector<uint32_t> y = encode({1.5, 0.75, -0.3, 4.0, 0.2, -2.0, 12.5, 0.01});
    poke_all(0x1000, x);
    poke_all(0x1100, y);
    load_program(kMacLoop);
    run_to_bkpt();
    // The model accumulates in the same order in the DSP's own format, so the result is compared
    // bit for bit and not within a tolerance.
    std::vector<uint32_t> expect = model("dot " + hex_list(x) + " " + hex_list(y));
    ASSERT_EQ(expect.size(), 1u);
    EXPECT_EQ(acc_word(0), expect[0]) << std::hex << acc_word(0) << " vs " << expect[0];
    // Eight passes of 4 bytes each: 0x1000 + 0x20. A wrong loop count would show here even if the
    // extra products were zero.
    EXPECT_EQ(reg(1), 0x1020u);
    EXPECT_EQ(reg(2), 0x1120u);
}

TEST_F(Dsp3210, Form1MultipliesByAnAccumulatorAndAddsMatchTheModel)
{
    ASSERT_TRUE(tqtest::have(kPython)) << kPython << " is missing: install python3";
    // a1 gets 3 and then 7. The product reads a1 as it was before the second write, so it uses 3.
    poke_all(0x1000, {3, 7});
    poke_all(0x1100, encode({2.5, -1.5, 0.75}));
    poke_all(0x1200, encode({0.25, 4.0, -3.0}));
    load_program(kForm1);
    run_to_bkpt();
    // 0.25 + 3 * 2.5 = 7.75, while the later a1 would give 17.75. These sums are exact in binary,
    // so encoding them needs no DSP arithmetic from the model.
    std::vector<uint32_t> expect = encode({0.25 + 3 * 2.5, 4.0 - 1.5, -3.0 + 0.75});
    ASSERT_EQ(expect.size(), 3u);
    EXPECT_EQ(acc_word(0), expect[0]) << "a1 as it was three instructions back, times x, plus y";
    EXPECT_EQ(acc_word(2), expect[1]) << "x plus y";
    EXPECT_EQ(acc_word(3), expect[2]) << "the add form";
    // Two words, because the third addition has no memory destination.
    EXPECT_EQ(peek_all(0x1300, 2), std::vector<uint32_t>(expect.begin(), expect.begin() + 2));
}

TEST_F(Dsp3210, FirFilterOverAKnownSignalMatchesTheModel)
{
    ASSERT_TRUE(tqtest::have(kPython)) << kPython << " is missing: install python3";
    std::vector<double> xs, hs = {0.25, 0.5, -0.125, 0.0625};
    // Twelve samples and four taps give 12 - 4 + 1 = 9 outputs. The program gets them with r5 = 7:
    // the first pass plus eight taken branches.
    for (int n = 0; n < 12; n++)
        xs.push_back(std::sin(n * 0.7) + (n == 3 ? 1.0 : 0.0));  // a sine and an impulse
    std::vector<uint32_t> x = encode(xs), h = encode(hs);
    poke_all(0x1000, x);
    poke_all(0x1200, h);
    load_program(kFir);
    run_to_bkpt();
    std::vector<uint32_t> expect = model("fir " + hex_list(h) + " " + hex_list(x));
    ASSERT_EQ(expect.size(), 9u);
    EXPECT_EQ(peek_all(0x1400, 9), expect);
    // The word after the last output must still be the zero that SetUp left.
    EXPECT_EQ(peek(0x1400 + 4 * 9), 0u) << "one output too many";
    // Near the double-precision convolution of the same inputs.
    for (int j = 0; j < 9; j++) {
        double ref = 0;
        for (int k = 0; k < 4; k++)
            ref += hs[k] * xs[j + k];
        dsp3210_acc_t a = dsp3210_word_to_acc(peek(0x1400 + 4 * j));
        // The value of an accumulator is m * 2^(e - 159). For 3.0, m is 0xC0000000 = 3 * 2^30 and
        // e is 129, which gives 3 * 2^30 * 2^-30.
        EXPECT_NEAR(std::ldexp((double)a.m, a.e - 159), ref, 1e-6) << j;
    }
}

TEST_F(Dsp3210, ConversionsMatchTheModelAndIeee)
{
    ASSERT_TRUE(tqtest::have(kPython)) << kPython << " is missing: install python3";
    // 1, -1 and the two ends of the signed 32-bit range, whose 31 bits do not fit a stored 24-bit
    // mantissa exactly.
    std::vector<uint32_t> ints = {1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
    // Halves of both signs and a value just under one half show how the integer conversion rounds.
    std::vector<uint32_t> floats = encode({2.5, -2.5, 1e9, -0.49});
    std::vector<uint32_t> dsp_words = encode({3.0, -2.0, 0.1, -1e-20});
    std::vector<uint32_t> ieee = {0x40400000u, 0xC0000000u, 0x3DCCCCCDu, 0x00000000u};
    poke_all(0x1000, ints);
    poke_all(0x1200, floats);
    poke_all(0x1400, dsp_words);
    poke_all(0x1600, ieee);
    load_program(kConversions);
    run_to_bkpt();
    EXPECT_EQ(peek_all(0x1100, 4), model("float32 " + hex_list(ints)));
    EXPECT_EQ(peek_all(0x1300, 4), model("int32 " + hex_list(floats)));
    EXPECT_EQ(peek_all(0x1500, 4), model("ieee " + hex_list(dsp_words)));
    EXPECT_EQ(peek_all(0x1700, 4), model("dsp " + hex_list(ieee)));
}

// Every 8-bit code through ic, then back through oc.
const Program kG711 = {
    {set24(R(1), 0x1000), "r1 = (ushort24) 0x1000"},
    {set24(R(2), 0x1400), "r2 = (ushort24) 0x1400"},
    {doloop(0, 255), "do 0, 255"},
    {special(0, 0, ptr(1, kInc), ptr(2, kInc)), "*r2++ = a0 = ic(*r1++)"},
    {set24(R(1), 0x1400), "r1 = (ushort24) 0x1400"},
    {set24(R(3), 0x1800), "r3 = (ushort24) 0x1800"},
    {doloop(0, 255), "do 0, 255"},
    {special(1, 1, ptr(1, kInc), ptr(3, kInc)), "*r3++ = a1 = oc(*r1++)"},
    {kBkpt, "bkpt"},
};

TEST_F(Dsp3210, G711CodesDecodeAsPythonsAudioopAndEncodeBack)
{
    ASSERT_TRUE(tqtest::have(kPython)) << kPython << " is missing: install python3";
    struct Case {
        const char *law;
        uint8_t dauc;
    };
    for (Case c : {Case{"ulaw", 0}, Case{"alaw", 3}}) {
        // A new core for each law. It has to come before dauc is set, which it would otherwise
        // clear, and it also removes the previous law's results.
        SetUp();
        core->dauc = c.dauc;
        // 256 words fill 0x400 bytes, so the codes, the decoded values and the re-encoded codes
        // lie end to end from 0x1000, 0x1400 and 0x1800.
        for (uint32_t b = 0; b < 256; b++)
            poke(0x1000 + 4 * b, 0xABCDEF00u | b);  // only the low byte counts
        load_program(kG711);
        run_to_bkpt();
        EXPECT_EQ(peek_all(0x1400, 256), model(std::string("g711 ") + c.law)) << c.law;
        for (uint32_t b = 0; b < 256; b++) {
            // Both codes decode to zero, so encoding can bring back just one of them.
            if (c.dauc == 0 && (b == 0x7F || b == 0xFF))
                continue;  // the two zeros of mu-law
            // oc leaves its code in the first byte of each word, the most significant one, while
            // ic took it from the last.
            EXPECT_EQ(core->mem[0x1800 + 4 * b], b) << c.law << " code " << b;
        }
    }
}

// The path is 00, 04, 08, 14, 18, 1c, 30, 34, 38, 20, 24, 28, 3c, 40. The call at 18 stores 0x20
// in r4, and the return through r4 leads to the comparison 6 - 6 that takes the branch to 3c.
TEST_F(Dsp3210, BranchesRunTheirDelaySlots)
{
    load_program(kBranches);
    run_to_bkpt();
    // The program has three breakpoints, and the address shows that it stopped at the last and not
    // on a wrong path.
    EXPECT_EQ(core->insn_addr, 0x40u);
    EXPECT_EQ(reg(1), 5u) << "delay slot of goto";
    EXPECT_EQ(reg(2), 0u) << "skipped";
    EXPECT_EQ(reg(3), 6u) << "delay slot written before the target ran";
    EXPECT_EQ(reg(4), 0x20u) << "return address after the delay slot";
    EXPECT_EQ(reg(5), 1u);
    EXPECT_EQ(reg(6), 7u);
    EXPECT_EQ(reg(8), 0x2au);
}

TEST(Dsp3210Disasm, ProgramsPrintBackAsWritten)
{
    for (const Program *p : {&kMacLoop, &kForm1, &kFir, &kConversions, &kG711, &kBranches}) {
        for (const Insn &i : *p) {
            dsp3210_disasm_t d;
            EXPECT_EQ(dsp3210_disassemble(i.word, 0, &d), 0u) << i.text;
            EXPECT_STREQ(d.text, i.text) << std::hex << i.word;
        }
    }
}

TEST(Dsp3210Disasm, EdgeWords)
{
    struct Case {
        uint32_t word, address;
        const char *text;
        // status is 0 for a known form, 1 for an illegal opcode and 2 for a reserved form of a
        // known one. An unknown condition still counts as known and is marked in the text.
        uint32_t status, branch, ret, has_target, target;
    };
    const Case cases[] = {
        {0x00000000, 0, ".word 0x00000000 ; illegal opcode 0x00", 1, 0, 0, 0, 0},
        {kNop, 0, "nop", 0, 0, 0, 0, 0},
        {kIreturn, 0, "ireturn", 0, 0, 1, 0, 0},
        {goto24(kPc, 0x10), 0x1000, "goto pc+0x10", 0, 1, 0, 1, 0x1018},
        {cau_reg32(0, 1, R(21), R(21), kPlus), 0, "sp = sp++", 0, 0, 0, 0, 0},
        {cau_reg32(0, 1, R(21), R(21), kMinus), 0, "sp = sp--", 0, 0, 0, 0, 0},
        {mac(2, 0, 0, ptr(1, 0), ptr(15, 0), 0), 0, "a0 = a0 + ? * *r1", 2, 0, 0, 0, 0},
        {branch(30, kPc, -8), 0x100, "if (?cond1e) goto pc-0x8", 0, 1, 0, 1, 0x100},
        {cau_imm32(5, R(1), 1), 0, ".word 0x9aa10001 ; reserved ALU function", 2, 0, 0, 0, 0},
        {35u << 26 | 3u << 23 | 5, 0, "?do 5", 2, 0, 0, 0, 0},
        {special(10, 0, acc(1), 0), 0, "a0 = ?gfunca(a1)", 2, 0, 0, 0, 0},
        {dbra(R(1), kPc, -4), 0x20, "if (r1-- >= 0) goto pc-0x4", 0, 1, 0, 1, 0x24},
    };
    for (const Case &c : cases) {
        dsp3210_disasm_t d;
        EXPECT_EQ(dsp3210_disassemble(c.word, c.address, &d), c.status) << c.text;
        EXPECT_STREQ(d.text, c.text);
        EXPECT_EQ(d.branch, c.branch) << c.text;
        EXPECT_EQ(d.ret, c.ret) << c.text;
        EXPECT_EQ(d.has_target, c.has_target) << c.text;
        // target is compared just where the branch has a fixed one. It is relative to the address
        // plus 8: pc+0x10 at 0x1000 gives 0x1018, and pc-0x4 at 0x20 gives 0x24.
        if (c.has_target) {
            EXPECT_EQ(d.target, c.target) << c.text;
        }
    }
}

TEST(Dsp3210Format, WordAndAccumulatorConversions)
{
    dsp3210_acc_t three = dsp3210_word_to_acc(0x40000081);
    // The word stores the fraction 0x400000 without its leading one; the accumulator carries it at
    // bit 31, which turns 1.5 into 0xC0000000.
    EXPECT_EQ(three.m, 0xC0000000ll);
    EXPECT_EQ(three.e, 0x81);
    EXPECT_EQ(dsp3210_acc_to_word(three), 0x40000081u);
    dsp3210_acc_t minus_two = dsp3210_word_to_acc(0x80000080);
    // A negative word has an implied -2 where a positive one has +1. With a zero fraction that is
    // -2 * 2^31, and the exponent 0x80 scales it to -2.0.
    EXPECT_EQ(minus_two.m, -(1ll << 32));
    EXPECT_EQ(dsp3210_acc_to_word(minus_two), 0x80000080u);
    // The low 8 bits of the mantissa are cut off. Rounding up would carry into the exponent and
    // give 0x00000002 instead.
    EXPECT_EQ(dsp3210_acc_to_word({0xFFFFFFFFll, 1, 0, 0}), 0x7FFFFF01u);
    // The mantissa bits are set here, yet the exponent alone decides that the value is zero.
    EXPECT_EQ(dsp3210_word_to_acc(0x12345600).e, 0) << "exponent 0 is zero";
}

// The store is instruction 2. The loads at 3, 4 and 5 still read the old word, and the load at 6
// is the first to see the new one, because DAU results wait in the core before they reach memory.
TEST_F(Dsp3210, DauStoreIsSeenByLoadsFromTheFourthInstruction)
{
    poke(0x1100, 5);  // float32 of 5 lands at 0x1000
    // A recognisable old value, so that a load that came too early can be told from one that read
    // nothing.
    poke(0x1000, 0xAAAAAAAA);
    load_program({
        {set24(R(1), 0x1000), ""},
        {set24(R(2), 0x1100), ""},
        {special(8, 0, ptr(2, 0), ptr(1, 0)), ""},
        {load(R(3), R(1), 0), ""},
        {load(R(4), R(1), 0), ""},
        {load(R(5), R(1), 0), ""},
        {load(R(6), R(1), 0), ""},
        {kBkpt, ""},
    });
    run_to_bkpt();
    uint32_t stored = peek(0x1000);
    EXPECT_NE(stored, 0xAAAAAAAAu);
    EXPECT_EQ(reg(3), 0xAAAAAAAAu);
    EXPECT_EQ(reg(4), 0xAAAAAAAAu);
    EXPECT_EQ(reg(5), 0xAAAAAAAAu);
    EXPECT_EQ(reg(6), stored);
}

// a1 is zero, so the product at 00 sets the zero flag. The branch at 04 still sees the older flags
// and falls through; the one at 10, four instructions later, is taken.
TEST_F(Dsp3210, DauConditionSeesFlagsFourInstructionsLate)
{
    load_program({
        {mac(2, 4, 0, acc(1), acc(1), 0), ""},  // 00: a0 = a1 * a1, zero
        {branch(21, 0, 0x50), ""},              // 04: if (aeq): too early
        {kNop, ""},                             // 08
        {kNop, ""},                             // 0c
        {branch(21, 0, 0x40), ""},              // 10: if (aeq): sees it
        {kNop, ""},                             // 14
        {kBkpt, ""},                            // 18
    });
    // Each target sets a register of its own, so the checks below tell which of the two branches
    // was taken.
    load_program({{set24(R(2), 1), ""}, {kBkpt, ""}}, 0x40);
    load_program({{set24(R(3), 1), ""}, {kBkpt, ""}}, 0x50);
    run_to_bkpt();
    EXPECT_EQ(reg(3), 0u);
    EXPECT_EQ(reg(2), 1u);
}

TEST_F(Dsp3210, BusFaultInsideTheBusFaultHandlerHalts)
{
    load_program({
        {set24(R(2), 0x200000), ""},  // 00: outside the internal window, no bus
        {load(R(3), R(2), 0), ""},    // 04: bus fault -> vector 1 at 8
        {load(R(4), R(2), 0), ""},    // 08: faults again inside the handler
    });
    // Run directly and not through run_to_bkpt, since the core must halt here and not reach a
    // breakpoint.
    dsp3210_run(core.get(), 100);
    EXPECT_EQ(core->state, (uint32_t)DSP3210_STATE_HALTED);
    EXPECT_EQ(core->cause, DSP3210_EXC_BUS);
    // The saved address is that of the faulting instruction plus 8. 0x0c belongs to the first
    // fault at 04; the second, at 08, would have stored 0x10.
    EXPECT_EQ(reg(20), 0x0cu);
    // A halted core answers a step with 3, where a normal step returns 0, and it does not run on.
    EXPECT_EQ(dsp3210_step(core.get()), 3);
    EXPECT_TRUE(dsp3210_is_idle(core.get()));
}

// With r22 at 0 the vectors start at address 0 and are 8 bytes apart, so vector 2 is at 0x10. The
// breakpoints before it catch an entry into a wrong vector, which would leave r1 at 0.
TEST_F(Dsp3210, IllegalOpcodeEntersItsVectorAndSftrstLeaves)
{
    load_program({
        {0x00000000, ""},                                  // 00: illegal -> vector 2 at 0x10
        {kBkpt, ""},                                       // 04
        {kBkpt, ""},                                       // 08
        {kBkpt, ""},                                       // 0c
        {39u << 26 | 1u << 24 | 1u << 10 | 10, "sftrst"},  // 10
        {set24(R(1), 1), ""},                              // 14
        {kBkpt, ""},                                       // 18
    });
    run_to_bkpt();
    EXPECT_EQ(core->cause, DSP3210_EXC_ILLEGAL);
    // sftrst left the exception state without a return, and execution simply went on behind it at
    // 14.
    EXPECT_EQ(core->state, (uint32_t)DSP3210_STATE_NORMAL);
    EXPECT_EQ(reg(20), 8u);
    EXPECT_EQ(reg(1), 1u);
}

TEST_F(Dsp3210, TimerCountsPerInstructionByItsControl)
{
    struct Case {
        uint32_t tcon, per_instruction;
    };
    // The control value decides the rate: 1 counts two per instruction, 0x21 one, and 0x41 and 0
    // stop the timer. The expected end for the first is 0xFFFFFFFF - 12.
    for (Case c : {Case{1, 2}, Case{0x21, 1}, Case{0x41, 0}, Case{0, 0}}) {
        SetUp();
        load_program({{set24(R(1), 0x410), ""},
                      {set24(R(2), c.tcon), ""},
                      {store(R(2), R(1), 0), ""},  // tcon through its I/O register
                      {kNop, ""},
                      {kNop, ""},
                      {kNop, ""},
                      {kNop, ""},
                      {kBkpt, ""}});
        run_to_bkpt();
        // The store's own step ticks too, and so does the breakpoint's.
        EXPECT_EQ(core->timer, 0xFFFFFFFFu - 6 * c.per_instruction) << c.tcon;
    }
}

TEST_F(Dsp3210, TimerReachingZeroRaisesItsInterrupt)
{
    core->tcon = 0x21;
    // At one count per instruction the timer reaches zero within the five nops, so the interrupt
    // comes before the main program's breakpoint.
    core->timer = 3;
    core->emr = 1u << 9;
    core->r[22] = 0x100;  // vectors
    load_program({{kNop, ""}, {kNop, ""}, {kNop, ""}, {kNop, ""}, {kNop, ""}, {kBkpt, ""}});
    // Vector 9 lies at 0x100 + 72. A vector has room for two instructions, which is just what the
    // handler uses.
    load_program({{set24(R(1), 0x77), ""}, {kBkpt, ""}}, 0x100 + 8 * 9);
    run_to_bkpt();
    EXPECT_EQ(core->cause, 9);
    EXPECT_EQ(reg(1), 0x77u);
    // The handler stops at its breakpoint without an ireturn, so the core is still in the
    // interrupt state.
    EXPECT_EQ(core->state, (uint32_t)DSP3210_STATE_INTERRUPT);
}

TEST_F(Dsp3210, InterruptWaitsForTheDelaySlotAndReturnsToTheTakenInstruction)
{
    core->emr = 1u << 8;
    core->r[22] = 0x200;
    load_program({
        {goto24(0, 0x10), ""},  // 00
        {set24(R(1), 1), ""},   // 04 delay slot
        {kBkpt, ""},            // 08
        {kBkpt, ""},            // 0c
        {set24(R(2), 2), ""},   // 10
        {set24(R(3), 3), ""},   // 14
        {kBkpt, ""},            // 18
    });
    load_program({{set24(R(4), 4), ""}, {kIreturn, ""}}, 0x200 + 8 * 8);
    // One step leaves the goto executed and its delay slot pending, the point at which an
    // interrupt has to be held back.
    ASSERT_EQ(dsp3210_step(core.get()), 0);  // the goto
    dsp3210_raise(core.get(), 8, 3);
    EXPECT_EQ(core->ps & 0x1000, 0) << "line 0 low during its pulse";
    ASSERT_EQ(dsp3210_step(core.get()), 0);  // delay slot: not taken here
    EXPECT_EQ(reg(1), 1u);
    EXPECT_EQ(core->state, (uint32_t)DSP3210_STATE_NORMAL);
    run_to_bkpt();
    EXPECT_EQ(reg(4), 4u);
    EXPECT_EQ(reg(2), 2u) << "the instruction taken out of the pipeline ran after ireturn";
    EXPECT_EQ(reg(3), 3u);
    EXPECT_EQ(core->state, (uint32_t)DSP3210_STATE_NORMAL);
    // The pulse of 3 has run out during the following instructions, so the line is high again.
    EXPECT_EQ(core->ps & 0x1000, 0x1000);
}

TEST_F(Dsp3210, IeeeSpecialValuesConvertWithTheirFlags)
{
    struct Case {
        uint32_t in, out;
        uint16_t flags;
        bool trapped;
    };
    // The infinities become the largest values of their sign. NaNs convert likewise but set the
    // overflow flag and trap, and a denormal becomes zero with the underflow flag.
    const Case cases[] = {
        {0xFF800000u, 0x800000FFu, DSP3210_PS_AN, false},
        {0x7F800000u, 0x7FFFFFFFu, DSP3210_PS_AV, false},
        {0x7FC00000u, 0x7FFFFFFFu, DSP3210_PS_AV, true},
        {0xFFC00000u, 0x800000FFu, DSP3210_PS_AV | DSP3210_PS_AN, true},
        {0x00000001u, 0x00000000u, DSP3210_PS_AZ | DSP3210_PS_AU, false},
    };
    for (const Case &c : cases) {
        SetUp();
        // The exception is enabled in all cases, so an untrapped row shows that the value itself
        // raised nothing.
        core->emr = 1u << DSP3210_EXC_IEEE;
        core->r[22] = 0x400;
        poke(0x1000, c.in);
        load_program({{set24(R(1), 0x1000), ""},
                      {set24(R(2), 0x1100), ""},
                      {special(13, 0, ptr(1, 0), ptr(2, 0)), ""},
                      {kBkpt, ""}});
        // The handler is a lone breakpoint. A trapped case stops there, still in the exception
        // state, and the others stop at the end of the main program.
        load_program({{kBkpt, ""}}, 0x400 + 8 * DSP3210_EXC_IEEE);
        run_to_bkpt();
        EXPECT_EQ(peek(0x1100), c.out) << std::hex << c.in;
        EXPECT_EQ(core->ps & 0xF0, c.flags) << std::hex << c.in;
        EXPECT_EQ(core->state == DSP3210_STATE_EXCEPTION, c.trapped) << std::hex << c.in;
        if (c.trapped) {
            EXPECT_EQ(core->cause, DSP3210_EXC_IEEE);
        }
    }
}

TEST_F(Dsp3210, MisalignedAccessRoundsDownOrFaultsWhenEnabled)
{
    for (bool enabled : {false, true}) {
        SetUp();
        core->emr = enabled ? 1u << DSP3210_EXC_MISALIGNED : 0;
        core->r[22] = 0x400;
        poke(0x1000, 0x12345678);
        load_program({{set24(R(1), 0x1002), ""}, {load(R(2), R(1), 0), ""}, {kBkpt, ""}});
        load_program({{kBkpt, ""}}, 0x400 + 8 * DSP3210_EXC_MISALIGNED);
        run_to_bkpt();
        // Without the exception, 0x1002 is read as 0x1000 and gives the whole word. With it the
        // load is abandoned and r2 keeps its 0.
        EXPECT_EQ(reg(2), enabled ? 0u : 0x12345678u);
        EXPECT_EQ(core->cause, enabled ? DSP3210_EXC_MISALIGNED : -1);
    }
}

}  // namespace

namespace {

constexpr uint32_t cau_reg(int width, uint32_t op, uint32_t d, uint32_t s1, uint32_t s2)
{
    // The opcodes for the two widths differ by 32: 38 for 32 bits and 6 for 16. The 1 at bit 5 is
    // the condition that always holds.
    return (width == 32 ? 38u : 6u) << 26 | op << 21 | d << 16 | s1 << 11 | 1u << 5 | s2;
}

TEST_F(Dsp3210, CauOperationsByWidth)
{
    // Preloaded into the destination, so an operation that must not write can be told from one
    // that writes 0.
    constexpr uint32_t kKeep = 0x5A5A5A5A;
    struct Case {
        int width;
        uint32_t op, a, b, result;
        uint16_t nzvc;
    };
    const Case cases[] = {
        {32, 0, 0x7FFFFFFF, 1, 0x80000000, DSP3210_PS_N | DSP3210_PS_V},
        {32, 0, 0xFFFFFFFF, 1, 0, DSP3210_PS_Z | DSP3210_PS_C},
        {16, 0, 0x7FFF, 1, 0xFFFF8000, DSP3210_PS_N | DSP3210_PS_V},  // sign-extended
        {16, 1, 0x4000, 1, 0x00008000, DSP3210_PS_N},                 // shift: zero-extended
        {32, 2, 5, 3, 0xFFFFFFFE, DSP3210_PS_N | DSP3210_PS_C},       // b - a
        {16, 3, 0x8000, 0x8000, 0x4000, 0},                           // bit-reversed add
        {32, 4, 5, 3, 2, 0},
        {32, 5, 5, 3, kKeep, 0},  // no operation, no write
        {32, 6, 0xFF, 0x0F, 0xF0, 0},
        {32, 7, 3, 3, kKeep, DSP3210_PS_Z},  // compare: flags only
        {32, 8, 0xFF, 0x0F, 0xF0, 0},
        {32, 9, 1, 0, 0, DSP3210_PS_Z | DSP3210_PS_C},  // rotate right through carry
        {32, 10, 0xF0, 0x0F, 0xFF, 0},
        {32, 11, 0x80000000, 0, 0, DSP3210_PS_Z | DSP3210_PS_C},
        {16, 12, 0x8000, 1, 0x4000, 0},                 // logical shift right
        {16, 13, 0x8000, 1, 0xFFFFC000, DSP3210_PS_N},  // arithmetic shift right
        {32, 14, 0xF0, 0x3C, 0x30, 0},
        {32, 15, 0xF0, 0x0F, kKeep, DSP3210_PS_Z},  // test: flags only
    };
    for (const Case &c : cases) {
        SetUp();
        core->r[1] = c.a;
        core->r[2] = c.b;
        core->r[3] = kKeep;
        // a is the first source and b the second. The subtraction takes them the other way round:
        // for 5 and 3 it gives 3 - 5 = 0xFFFFFFFE with a borrow in the carry.
        load_program({{cau_reg(c.width, c.op, R(3), R(1), R(2)), ""}, {kBkpt, ""}});
        run_to_bkpt();
        EXPECT_EQ(reg(3), c.result) << c.width << " op " << c.op;
        EXPECT_EQ(core->ps & 0xF, c.nzvc) << c.width << " op " << c.op;
    }
}

// Memory is big-endian, so a byte load at 0x1000 gets 0x80 and a halfword 0x80F1. Sizes 1 and 3
// extend the sign, and 0 and 2 fill with zeros.
TEST_F(Dsp3210, LoadAndStoreSizes)
{
    struct Case {
        uint32_t size, loaded;
        uint16_t nz;
        uint32_t stored;  // memory after storing 0x11223344 over 0xAAAAAAAA
    };
    const Case cases[] = {
        {0, 0x80, 0, 0x44AAAAAA},
        {1, 0xFFFFFF80, DSP3210_PS_N, 0x44AAAAAA},
        {2, 0x80F1, 0, 0x3344AAAA},
        {3, 0xFFFF80F1, DSP3210_PS_N, 0x3344AAAA},
        {4, 0x8000, 0, 0x33AAAAAA},  // hbyte: bits 8 to 15
        {7, 0x80F1F2F3, DSP3210_PS_N, 0x11223344},
    };
    for (const Case &c : cases) {
        SetUp();
        poke(0x1000, 0x80F1F2F3);
        poke(0x1100, 0xAAAAAAAA);
        core->r[1] = 0x1000;
        core->r[2] = 0x1100;
        core->r[4] = 0x11223344;
        load_program({{load(R(3), R(1), kPlus, c.size), ""},
                      {store(R(4), R(2), kMinus, c.size), ""},
                      {kBkpt, ""}});
        run_to_bkpt();
        EXPECT_EQ(reg(3), c.loaded) << c.size;
        // Checked after the store as well, so the flags still being those of the load shows that a
        // store does not change them.
        EXPECT_EQ(core->ps & 0xF, c.nz) << c.size;
        EXPECT_EQ(peek(0x1100), c.stored) << c.size;
        // The pointers move by the size of the access: 1 for the byte sizes 0, 1 and 4, 2 for the
        // halfwords 2 and 3, and 4 for the word.
        uint32_t n = c.size <= 1 || c.size == 4 ? 1 : c.size <= 3 ? 2 : 4;
        EXPECT_EQ(reg(1), 0x1000 + n) << "post-increment by the size";
        EXPECT_EQ(reg(2), 0x1100 - n) << "post-decrement by the size";
    }
}

TEST_F(Dsp3210, DoLoopCountFromARegisterAndTheLockHoldsInterrupts)
{
    core->emr = 1u << 8;
    core->r[22] = 0x200;
    core->r[5] = 0x803;  // low 11 bits: 3, so four passes
    load_program({
        {35u << 26 | 1u << 25 | 1u << 24 | 1u << 11 | R(5), "dolock 1, r5"},
        {add32(R(1), R(1), 1), "r1 = r1 + 0x1"},
        {add32(R(2), R(2), 2), "r2 = r2 + 0x2"},
        {kBkpt, "bkpt"},
    });
    // The handler copies r2 at the moment it is entered, so r6 tells how far the loop had got when
    // the interrupt was taken.
    load_program({{add32(R(6), R(2), 0), ""}, {kBkpt, ""}}, 0x200 + 8 * 8);
    for (const Insn &i :
         std::vector<Insn>{{35u << 26 | 1u << 25 | 1u << 24 | 1u << 11 | R(5), "dolock 1, r5"}}) {
        dsp3210_disasm_t d;
        dsp3210_disassemble(i.word, 0, &d);
        EXPECT_STREQ(d.text, i.text);
    }
    // Runs just the dolock, so that the interrupt is raised with the lock already in force. Its
    // pulse of 1 ends long before the loop does, and the request has to stay latched.
    ASSERT_EQ(dsp3210_step(core.get()), 0);
    dsp3210_raise(core.get(), 8, 1);
    run_to_bkpt();
    EXPECT_EQ(reg(1), 4u);
    EXPECT_EQ(reg(2), 8u);
    EXPECT_EQ(reg(6), 8u) << "held off for the whole loop, taken right after it";
    EXPECT_EQ(core->cause, 8);
}

TEST_F(Dsp3210, SpecialRegisterMoves)
{
    constexpr uint32_t kToSpecial = 39u << 26 | 1u << 24 | 7u << 21 | 1u << 10;
    constexpr uint32_t kFromSpecial = 39u << 26 | 7u << 21 | 1u << 10;
    core->pending = 0x8000;
    // All ones, to show which bits of each register take a write: the low four of ps and seven of
    // dauc.
    core->r[1] = 0xFFFF;
    // The program itself runs from the internal memory at 0, so this value must leave the mapping
    // as it is or the next fetch would go elsewhere.
    core->r[2] = 0x278F;  // pcw with the lock bit, the internal memory kept at 0
    core->r[3] = 0x0001;  // emr bit 0: clears pending 15
    load_program({
        {kToSpecial | R(1) << 16 | 0, "ps = r1"},
        {kToSpecial | R(3) << 16 | 8, "emr = r3"},
        {kToSpecial | R(2) << 16 | 12, "pcw = r2"},
        {kToSpecial | R(1) << 16 | 12, "pcw = r1"},  // ignored: locked
        {kToSpecial | R(1) << 16 | 14, "dauc = r1"},
        {kFromSpecial | R(4) << 16 | 0, "r4 = ps"},
        {kBkpt, "bkpt"},
    });
    run_to_bkpt();
    EXPECT_EQ(core->pending & 0x8000, 0);
    EXPECT_EQ(core->pcw, 0x278F);
    EXPECT_EQ(core->pcw_locked, 1u);
    EXPECT_EQ(core->dauc, 0x7F);
    EXPECT_EQ(reg(4), 0x300Fu) << "a write of ps changes only bits 0 to 3";
    for (const Insn &i : std::vector<Insn>{{kToSpecial | R(1) << 16 | 0, "ps = r1"},
                                           {kFromSpecial | R(4) << 16 | 0, "r4 = ps"}}) {
        dsp3210_disasm_t d;
        dsp3210_disassemble(i.word, 0, &d);
        EXPECT_STREQ(d.text, i.text);
    }
}

TEST_F(Dsp3210, BioPinsReportTheirChanges)
{
    struct Seen {
        int calls = 0;
        uint8_t old_pins = 0, new_pins = 0;
    } seen;
    // The lambda captures nothing, as it has to become a plain function pointer; the record
    // reaches it through bus_user.
    core->bio_changed = [](void *user, uint8_t o, uint8_t n) {
        auto *s = static_cast<Seen *>(user);
        s->calls++;
        s->old_pins = o;
        s->new_pins = n;
    };
    core->bus_user = &seen;
    core->r[1] = 0x41C;
    // Each pin has a two-bit command: 1 clears, 2 sets and 3 toggles. From 0, this write turns
    // both pins on, and the later 0x1 clears pin 0 and leaves pin 1 alone.
    core->r[2] = 0x2 | 0x3 << 2;  // pin 0 set, pin 1 toggled
    core->r[3] = 0x1;             // pin 0 cleared
    core->r[4] = 0x418;
    core->r[5] = 0x1;  // configuration bit 0
    load_program({
        {store(R(5), R(4), 0), ""},
        {store(R(2), R(1), 0), ""},
        {load(R(6), R(1), 0), ""},
        {store(R(3), R(1), 0), ""},
        {kBkpt, ""},
    });
    run_to_bkpt();
    // The read gives two bits per pin, the level above the configuration bit: 11 for pin 0 and 10
    // for pin 1, together 1011.
    EXPECT_EQ(reg(6), 0x0Bu) << "pin 0 with its configuration bit, pin 1";
    // Just the two pin writes are reported; the configuration write and the load are not. The last
    // report is from 3 to 2.
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.old_pins, 3);
    EXPECT_EQ(seen.new_pins, 2);
}

}  // namespace

namespace {

TEST(Dsp3210Host, ResetFetchesFromAddressZeroOfTheHostRegion)
{
    // Serves as the memory at address 0. The program is written in big-endian order, as the core
    // fetches it.
    uint8_t host[64] = {};
    auto put = [&](uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; i++)
            host[a + i] = (uint8_t)(v >> (24 - 8 * i));
    };
    put(0, set24(R(1), 0x5003));                           // r1 = $5003 (upper half below)
    put(4, 36u << 26 | R(1) << 21 | R(1) << 16 | 0x5003);  // r1 = r1 | $5003 << 16
    put(8, set24(R(2), 0x42));
    put(12, store(R(2), R(1), 0));  // into the internal memory at $50030000 + $5003 & ~3
    put(16, kBkpt);
    auto core = std::make_unique<dsp3210_t>();
    dsp3210_init(core.get(), host, sizeof host);
    // The value after init places the host region at 0 and the internal memory at 0x50030000,
    // unlike the fixture, which resets with the internal memory at 0.
    EXPECT_EQ(core->pcw, 0x038F);
    dsp3210_run(core.get(), 100);
    ASSERT_TRUE(core->crashed);
    EXPECT_EQ(core->r[1], 0x50035003u);
    uint32_t v = 0;
    // 0x50035003 rounded down to a word is 0x50035000, offset 0x5000 of the internal memory.
    ASSERT_TRUE(dsp3210_peek(core.get(), 0x50035000, 4, &v));
    EXPECT_EQ(v, 0x42u) << "misaligned store rounded down";
    ASSERT_TRUE(dsp3210_peek(core.get(), 16, 4, &v));
    EXPECT_EQ(v, kBkpt);
    // Four bytes from 62 would end at 66, beyond the 64 of the region, so a partly covered read is
    // refused as a whole.
    EXPECT_FALSE(dsp3210_peek(core.get(), 62, 4, &v)) << "past the host region";
    EXPECT_FALSE(dsp3210_peek(core.get(), 0x40000000, 4, &v));
}

}  // namespace

namespace {

// xorshift: a fixed sequence of words covering every opcode class.
struct Words {
    // The seed must not be 0, since shifts and XORs of 0 would give 0 for ever.
    uint32_t s = 0x9E3779B9u;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

TEST(Dsp3210Disasm, AnyWordGivesBoundedTextAndItsClassStatus)
{
    Words rng;
    for (int i = 0; i < 200000; i++) {
        uint32_t w = rng.next();
        uint32_t o = w >> 26;
        dsp3210_disasm_t d;
        uint32_t status = dsp3210_disassemble(w, 0x1000, &d);
        // These opcode classes are illegal whatever the remaining bits are. Words of the other
        // classes may be reserved forms but must not be reported as illegal.
        bool illegal = o <= 2 || o == 15 || o == 22 || o == 23 || o == 34;
        ASSERT_EQ(status == DSP3210_DIS_ILLEGAL, illegal) << std::hex << w;
        ASSERT_GT(strlen(d.text), 0u) << std::hex << w;
        // Strictly less, so the terminating zero fits in the buffer as well.
        ASSERT_LT(strlen(d.text), sizeof d.text);
        // The DAU classes are opcodes 8 to 31 without 15, 22 and 23, which are illegal.
        ASSERT_EQ(d.dau, (uint32_t)(o >= 8 && o < 32 && !illegal)) << std::hex << w;
    }
}

// Runs random words as code and data with random masks and timer settings. The programs mean
// nothing; the test is that the core's internal indexes and state stay in range whatever it
// executes.
TEST_F(Dsp3210, RandomProgramsStayInsideTheModel)
{
    Words rng;
    for (int round = 0; round < 40; round++) {
        SetUp();
        for (uint32_t a = 0; a < DSP3210_MEM_SIZE; a += 4)
            poke(a, rng.next());
        // The mask keeps the pointers word-aligned and below 0x10000, so the first accesses hit
        // the internal memory instead of faulting at once.
        for (int i = 1; i < 23; i++)
            core->r[i] = rng.next() & 0xFFFC;  // pointers inside the internal window
        core->emr = (uint16_t)rng.next();
        core->dauc = (uint8_t)(rng.next() & 0x7F);
        core->tcon = rng.next() & 0x3F;
        dsp3210_raise(core.get(), 8, 2);
        for (int burst = 0; burst < 50; burst++) {
            dsp3210_run(core.get(), 400);
            // A crashed or halted core does not continue by itself, so the remaining bursts would
            // add nothing.
            if (core->crashed || core->state == DSP3210_STATE_HALTED)
                break;
            // A new interrupt between bursts lets it arrive in the middle of loops, delay slots
            // and handlers.
            dsp3210_raise(core.get(), 15, 3);
        }
        // These are the limits a checkpoint restore enforces, so a state reached by running must
        // satisfy them or it could not be loaded again.
        EXPECT_LT(core->store_ring_next, 4);
        EXPECT_LE(core->state, (uint32_t)DSP3210_STATE_HALTED);
    }
}

}  // namespace
