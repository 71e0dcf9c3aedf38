// The PowerPC against an independent implementation, the user-mode emulator.
// The divide and shift helpers: it runs ppc_oracle.ppc.s, which prints each
// operand pair with the results, XER and CR of divwo., divwuo. and sraw.; the
// helpers must agree on every one of them. The interpreter: see the
// instruction streams below.

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "core/cpu/ppc/ppc_helpers.h"
#include "core/cpu/predecode.h"
#include "ppc_fixture.h"

namespace {

using ppctest::insn;
using ppctest::PpcTest;

// Two operands, then a result, XER and CR for each of the three instructions: 2 + 3 * 3 = 11
// words, or 44 bytes a record.
constexpr size_t RECORD_WORDS = 11;

// Calls the helper functions directly with a built instruction word; no instruction is fetched
// from memory. The operands go in r4 and r5, and the result is read from r3.
TEST_F(PpcTest, DividesAndShiftsAgreeWithAnIndependentImplementation)
{
    if (!ppctest::oracle_available())
        GTEST_SKIP() << "needs qemu-ppc (qemu-user) and powerpc-linux-gnu-ld";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ppctest::run_oracle({"ppc_oracle.o"}, {}, &bytes));
    ASSERT_EQ(bytes.size() % (4 * RECORD_WORDS), 0u);
    size_t records = bytes.size() / (4 * RECORD_WORDS);
    // An empty output would pass the whole-record check above and then loop zero times, so a
    // minimum number of records is required too.
    ASSERT_GE(records, 10u);

    make(604);
    struct Op {
        const char *name;
        int which;
        void (*run)(ppc_t *, uint32_t);
    };
    // The order matters: entry k is compared with the k-th group of three words in a record.
    const Op ops[] = {
        {"divwo.", ppctest::DIVWO_DOT, ppc_divw},
        {"divwuo.", ppctest::DIVWUO_DOT, ppc_divwu},
        {"sraw.", ppctest::SRAW_DOT, ppc_sraw},
    };
    for (size_t r = 0; r < records; r++) {
        uint32_t w[RECORD_WORDS];
        for (size_t i = 0; i < RECORD_WORDS; i++)
            w[i] = memory_load_be<uint32_t>(&bytes[4 * (r * RECORD_WORDS + i)]);
        for (int k = 0; k < 3; k++) {
            // XER and CR are cleared before each run because SO is sticky and is copied into CR0
            // by the dot forms. Without this, an overflow from divwo. would show up in the flags
            // of the next operation.
            cpu->xer = 0;
            cpu->cr = 0;
            cpu->gpr[4] = w[0];
            cpu->gpr[5] = w[1];
            ops[k].run(cpu, insn(ops[k].which));
            // Skips the two operands and k groups of three: divwo. uses words 2 to 4, divwuo. 5 to
            // 7 and sraw. 8 to 10.
            const uint32_t *want = &w[2 + 3 * k];
            std::string what =
                std::string(ops[k].name) + " " + std::to_string(w[0]) + ", " + std::to_string(w[1]);
            EXPECT_EQ(cpu->gpr[3], want[0]) << what;
            EXPECT_EQ(cpu->xer, want[1]) << what;
            EXPECT_EQ(cpu->cr, want[2]) << what;
        }
    }
}

}  // namespace

// ---- Instruction streams -----------------------------------------------------
//
// Each stream is a Linux program written as assembly text: it loads every
// register from a table, runs every integer, compare, rotate, CR, load/store,
// multiple, string and branch form once and then a random sequence of them
// on random registers, stores the registers beside its data buffer and writes
// the buffer out. The interpreter runs the same linked image from RAM until
// the write system call; the buffer (data, GPRs, CR, XER, LR, CTR) must be
// byte for byte what the independent implementation wrote.

namespace {

// Used as the link address, the place in RAM and the first pc, so absolute addresses in the
// program agree on both sides. It must stay above 0x1000, where interpret() takes a lower pc to
// mean an exception.
constexpr uint32_t LOAD_ADDRESS = 0x10000;
// Size of the area the loads and stores work on. The offset ranges in emit() are chosen so that
// ordinary accesses stay inside it; changing it means checking the fixed limits there as well.
constexpr int DATA_BYTES = 256;

// Builds the text of one program. The order in which operands of + draw from rng is up to the
// compiler, so a seed may give different text on another build; this does no harm, since both
// sides run the image made from the same text.
class Stream {
public:
    explicit Stream(uint32_t seed) : rng(seed) {}

    // Use a Stream for one program only: the text is appended to out, which is never cleared, so a
    // second call would define _start again.
    std::string program(int random_count)
    {
        out << "    .text\n    .globl _start\n_start:\n";
        // addi sign-extends its immediate, and @ha makes up for that. For an address of 0x18000,
        // @l counts as -0x8000, so @ha is 2 rather than 1.
        out << "    lis r31, regs@ha\n    addi r31, r31, regs@l\n";
        // The special registers come first because they pass through r0, which gets its own value
        // in the next loop. Their words follow the 32 register words, at offsets 128 to 140.
        for (int i = 0; i < 4; i++)
            out << "    lwz r0, " << 4 * (32 + i) << "(r31)\n"
                << "    "
                << (const char *[]){"mtcrf 0xFF, r0", "mtxer r0", "mtlr r0", "mtctr r0"}[i] << "\n";
        // r31 is left out since it is the base of these loads. Its word in the table still keeps
        // CR's word at offset 128.
        for (int r = 0; r < 31; r++)
            out << "    lwz r" << r << ", " << 4 * r << "(r31)\n";
        base();
        // Running every form once in order makes coverage of the forms independent of the random
        // draws that follow.
        for (int form = 0; form < FORMS; form++)
            emit(form);
        for (int i = 0; i < random_count; i++)
            emit(pick(FORMS));
        // The general registers must be saved before anything else, because r3 then carries the
        // special registers and r0 to r5 the system call arguments. r31 must point at data here,
        // which is why forms that may load it call base() afterwards. The calls are write (4) to
        // descriptor 1 and then exit (1); the interpreter stops at the first.
        out << "    stmw r0, " << DATA_BYTES << "(r31)\n"
            << "    mfcr r3\n    stw r3, " << DATA_BYTES + 128 << "(r31)\n"
            << "    mfxer r3\n    stw r3, " << DATA_BYTES + 132 << "(r31)\n"
            << "    mflr r3\n    stw r3, " << DATA_BYTES + 136 << "(r31)\n"
            << "    mfctr r3\n    stw r3, " << DATA_BYTES + 140 << "(r31)\n"
            << "    li r0, 4\n    li r3, 1\n    mr r4, r31\n    li r5, " << DATA_BYTES + 144
            << "\n    sc\n    li r0, 1\n    li r3, 0\n    sc\n";
        // The 8-byte alignment also holds for data, which follows 36 words or 144 bytes later.
        // lmw, stmw, lwarx and stwcx. rely on it for word-aligned addresses.
        out << "    .data\n    .balign 8\nregs:\n";
        for (int r = 0; r < 32; r++)
            out << "    .long " << value() << "\n";
        // CR, then XER: SO, OV, CA and a byte count; then LR and CTR. XER's
        // other bits are left out on purpose: the 604 and 750 keep what
        // mtxer writes there and mcrxr clears bit 28 along with SO, OV and
        // CA, where the other implementation masks them.
        out << "    .long " << word() << "\n";
        out << "    .long " << ((word() & 0xE0000000) | (word() & 0x7F)) << "\n";
        out << "    .long " << word() << "\n    .long " << word() << "\n";
        out << "data:\n";
        for (int i = 0; i < DATA_BYTES / 4; i++)
            out << "    .long " << word() << "\n";
        // Room for the final state: 32 general registers take 128 bytes, and CR, XER, LR and CTR
        // another 16.
        out << "    .space 144\n";
        return out.str();
    }

private:
    std::mt19937 rng;
    std::ostringstream out;
    // Numbers the branch targets; it grows across the whole program so that no label is defined
    // twice.
    int label = 0;

    uint32_t word() { return (uint32_t)rng(); }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t pick(uint32_t n) { return (uint32_t)(rng() % n); }
    // Register values with the edges that matter for carries and overflow.
    uint32_t value()
    {
        static constexpr uint32_t edges[] = {0,          1,          0x7FFFFFFF, 0x80000000,
                                             0xFFFFFFFF, 0x0000FFFF, 0xFFFF8000, 0x80000001};
        // About a quarter of the values are edges; random words alone would hardly ever hit them.
        return pick(4) == 0 ? edges[pick(8)] : word();
    }
    // r3..r29: r30 and r2 are scratch bases, r31 the data pointer.
    std::string reg() { return "r" + std::to_string(3 + pick(27)); }
    // Adds r0 to the registers of reg(). Use reg() where r0 would not be read as a register, as
    // for the source of addi, where it means the constant zero.
    std::string any_reg()
    {
        static const int regs[] = {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
        return "r" + std::to_string(regs[pick(28)]);
    }
    std::string rc() { return pick(2) ? "." : ""; }
    // Gives one of four suffixes: none, "o", "." or "o.".
    std::string oe_rc() { return (pick(2) ? "o" : "") + rc(); }
    std::string simm() { return std::to_string((int)pick(65536) - 32768); }
    std::string uimm() { return std::to_string(pick(65536)); }
    std::string crf() { return "cr" + std::to_string(pick(8)); }
    std::string n(uint32_t limit) { return std::to_string(pick(limit)); }
    // Points r31 back at data after a form that may have loaded over it. lis and addi leave CR and
    // XER alone, so the flags under test survive.
    void base() { out << "    lis r31, data@ha\n    addi r31, r31, data@l\n"; }
    void line(const std::string &s) { out << "    " << s << "\n"; }

    // Must match the switch in emit(): 0 to 38 have cases and 39 falls to the default.
    static constexpr int FORMS = 40;

    // Writes one form, which may take several instructions. Each form leaves r31 pointing at data,
    // and its branches go forward only, so the program always reaches its end.
    void emit(int form)
    {
        std::string d = any_reg(), a = any_reg(), b = any_reg();
        static const char *xo_arith[] = {"add", "addc", "adde", "subf", "subfc", "subfe", "mullw"};
        static const char *unary[] = {"addme", "addze", "subfme", "subfze", "neg"};
        static const char *logical[] = {"and", "andc", "or",  "orc", "nor", "nand",
                                        "xor", "eqv",  "slw", "srw", "sraw"};
        static const char *single[] = {"extsb", "extsh", "cntlzw"};
        static const char *imm_arith[] = {"addi", "addis", "addic", "addic.", "subfic", "mulli"};
        static const char *imm_logic[] = {"ori", "oris", "xori", "xoris", "andi.", "andis."};
        static const char *crops[] = {"crand", "crandc", "creqv", "crnand",
                                      "crnor", "cror",   "crorc", "crxor"};
        static const char *dloads[] = {"lwz", "lbz", "lhz", "lha"};
        static const char *dstores[] = {"stw", "stb", "sth"};
        static const char *xloads[] = {"lwzx", "lbzx", "lhzx", "lhax", "lhbrx", "lwbrx"};
        static const char *xstores[] = {"stwx", "stbx", "sthx", "sthbrx", "stwbrx"};
        // BO values without the hint bit. 16 ignores the condition, 8 asks for a true one, 4
        // leaves CTR alone and 2 asks for CTR to reach zero; 20 therefore always branches.
        static const uint32_t bos[] = {0, 2, 4, 8, 10, 12, 16, 18, 20};
        switch (form % FORMS) {
        case 0:
        case 1:
            line(std::string(xo_arith[pick(7)]) + oe_rc() + " " + d + ", " + a + ", " + b);
            break;
        case 2:
            line(std::string(unary[pick(5)]) + oe_rc() + " " + d + ", " + a);
            break;
        case 3:
            line(std::string(pick(2) ? "mulhw" : "mulhwu") + rc() + " " + d + ", " + a + ", " + b);
            break;
        case 4: {
            // Divisors that are neither 0 nor -1, whose results are defined.
            std::string v = reg();
            // Clearing the two low bits and setting the next gives a divisor that is never 0 or
            // -1: 0 becomes 4, and 0xFFFFFFFF becomes 0xFFFFFFFC, which is -4.
            line("rlwinm " + v + ", " + v + ", 0, 0, 29");
            line("ori " + v + ", " + v + ", 4");
            line(std::string(pick(2) ? "divw" : "divwu") + oe_rc() + " " + d + ", " + a + ", " + v);
            break;
        }
        case 5:
        case 6:
            line(std::string(imm_arith[pick(6)]) + " " + d + ", " + reg() + ", " + simm());
            break;
        case 7:
            line(std::string(imm_logic[pick(6)]) + " " + d + ", " + a + ", " + uimm());
            break;
        case 8:
            line((pick(2) ? "cmpw " : "cmplw ") + crf() + ", " + a + ", " + b);
            break;
        case 9:
            if (pick(2))
                line("cmpwi " + crf() + ", " + a + ", " + simm());
            else
                line("cmplwi " + crf() + ", " + a + ", " + uimm());
            break;
        case 10:
        case 11:
            line(std::string(logical[pick(11)]) + rc() + " " + d + ", " + a + ", " + b);
            break;
        case 12:
            line(std::string(single[pick(3)]) + rc() + " " + d + ", " + a);
            break;
        case 13:
            line("srawi" + rc() + " " + d + ", " + a + ", " + n(32));
            break;
        case 14:
            // The mask may start after it ends, and then wraps: 30 to 1 selects 0xC0000003.
            line("rlwinm" + rc() + " " + d + ", " + a + ", " + n(32) + ", " + n(32) + ", " + n(32));
            break;
        case 15:
            line("rlwimi" + rc() + " " + d + ", " + a + ", " + n(32) + ", " + n(32) + ", " + n(32));
            break;
        case 16:
            line("rlwnm" + rc() + " " + d + ", " + a + ", " + b + ", " + n(32) + ", " + n(32));
            break;
        case 17:
            line(std::string(crops[pick(8)]) + " " + n(32) + ", " + n(32) + ", " + n(32));
            break;
        case 18:
            line("mcrf " + crf() + ", " + crf());
            break;
        case 19:
            if (pick(2))
                line("mfcr " + d);
            else
                line("mtcrf " + n(256) + ", " + a);
            break;
        case 20:
            line("mcrxr " + crf());
            break;
        case 21: {
            // mtxer is missing here: a random value would set the XER bits that the two sides
            // treat differently. The string forms write XER, but only its own value with a new
            // byte count.
            static const char *moves[] = {"mflr", "mtlr", "mfctr", "mtctr", "mfxer"};
            uint32_t k = pick(5);
            line(std::string(moves[k]) + " " + (k == 1 || k == 3 ? a : d));
            break;
        }
        case 22:
            // The largest offset is 252, so a word ends on the last byte of data. Offsets need not
            // be aligned.
            line(std::string(dloads[pick(4)]) + " " + d + ", " + n(DATA_BYTES - 3) + "(r31)");
            break;
        case 23:
            line(std::string(dstores[pick(3)]) + " " + a + ", " + n(DATA_BYTES - 3) + "(r31)");
            break;
        case 24: {
            // Update forms through r30.
            static const char *u[] = {"lwzu", "lbzu", "lhzu", "lhau", "stwu", "stbu", "sthu"};
            uint32_t k = pick(7);
            line("addi r30, r31, " + n(128));
            // The furthest access starts at 127 + 119 = 246, inside data even for a word. A load
            // with update must not target its own base, and reg() never gives r30.
            line(std::string(u[k]) + " " + (k < 4 ? reg() : a) + ", " + n(120) + "(r30)");
            break;
        }
        case 25:
            line("li r30, " + n(DATA_BYTES - 3));
            if (pick(2))
                line(std::string(xloads[pick(6)]) + " " + d + ", r31, r30");
            else
                line(std::string(xstores[pick(5)]) + " " + a + ", r31, r30");
            break;
        case 26: {
            static const char *u[] = {"lwzux", "lbzux", "lhzux", "lhaux",
                                      "stwux", "stbux", "sthux"};
            uint32_t k = pick(7);
            line("addi r30, r31, " + n(128));
            line("li r29, " + n(120));
            // Load targets stop at r28, clear of the index in r29 and the base in r30. Stores may
            // use r29, since they only read it.
            line(std::string(u[k]) + " " + (k < 4 ? "r" + std::to_string(3 + pick(26)) : a) +
                 ", r30, r29");
            break;
        }
        case 27: {
            uint32_t first = 3 + pick(29);
            // r2 lies below the first loaded register, so the base is never overwritten. The
            // offset is at most 124 and a load from r3 takes 116 bytes, ending at 240.
            line("addi r2, r31, " + std::to_string(4 * pick(DATA_BYTES / 4 - 32)));
            line("lmw r" + std::to_string(first) + ", 0(r2)");
            base();
            break;
        }
        case 28:
            // Storing from r0 takes 128 bytes, ending at 252 at most. Stored addresses such as r31
            // match because both sides run at the same address.
            line("stmw r" + std::to_string(pick(32)) + ", " +
                 std::to_string(4 * pick(DATA_BYTES / 4 - 32)) + "(r31)");
            break;
        case 29: {
            uint32_t first = 3 + pick(27);
            // The count is limited to the registers from first to r31, so the load cannot wrap
            // round to r0 and reach its base r2. In the instruction 0 means 32 bytes: first 24
            // with count 32 is written as 0 and fills r24 to r31.
            uint32_t count = 1 + pick(4 * (32 - first));
            line("addi r2, r31, " + n(DATA_BYTES - 128));
            line("lswi r" + std::to_string(first) + ", r2, " + std::to_string(count & 31));
            base();
            break;
        }
        case 30: {
            uint32_t first = 3 + pick(26);
            // The load ends at r28 at the latest, so it stays clear of the index in r30. With
            // first 3 it takes up to 104 bytes, and 63 + 63 + 104 = 230 stays within data.
            uint32_t count = pick(4 * (29 - first) + 1);
            line("mfxer r0");
            // Clears the low seven bits, the byte count, and keeps SO, OV and CA for later
            // instructions.
            line("rlwinm r0, r0, 0, 0, 24");
            line("ori r0, r0, " + std::to_string(count));
            line("mtxer r0");
            line("addi r2, r31, " + n(64));
            line("li r30, " + n(64));
            line("lswx r" + std::to_string(first) + ", r2, r30");
            base();
            break;
        }
        case 31:
            line("addi r2, r31, " + n(DATA_BYTES - 128));
            if (pick(2)) {
                // A store may wrap from r31 to r0, as it only reads the registers. The longest
                // case is the stswx below: 127 + 23 + 99 = 249 bytes.
                line("stswi " + any_reg() + ", r2, " + n(32));
            } else {
                line("mfxer r0");
                line("rlwinm r0, r0, 0, 0, 24");
                line("ori r0, r0, " + n(100));
                line("mtxer r0");
                line("li r30, " + n(24));
                line("stswx " + any_reg() + ", r2, r30");
            }
            break;
        case 32:
            line("addi r2, r31, " + std::to_string(4 * pick(DATA_BYTES / 4)));
            // The address is a multiple of 4, as the reservation pair requires. The first stwcx.
            // uses up the reservation, so a second must leave memory alone and report failure in
            // CR0.
            line("lwarx " + d + ", 0, r2");
            line("stwcx. " + a + ", 0, r2");
            if (pick(2))
                line("stwcx. " + b + ", 0, r2");  // the reservation is gone
            break;
        case 33:
        case 34: {
            int l = label++;
            uint32_t bo = bos[pick(9)];
            if (bo != 20)
                bo |= pick(2);  // the prediction hint
            line("bc " + std::to_string(bo) + ", " + n(32) + ", .Lb" + std::to_string(l));
            // Only forms 0 to 21 may be skipped: they hold no branch, so emit() goes just one
            // level deep, and no memory access. Whether the branch is taken shows in whether this
            // form ran.
            emit(pick(22));
            out << ".Lb" << l << ":\n";
            break;
        }
        case 35: {
            int l = label++;
            // bcl sets LR even when the branch is not taken; the LR saved at the end can show a
            // mistake here.
            line("bcl " + std::to_string(bos[pick(9)]) + ", " + n(32) + ", .Lb" +
                 std::to_string(l));
            emit(pick(22));
            out << ".Lb" << l << ":\n";
            break;
        }
        case 36: {
            int l = label++;
            line(std::string(pick(2) ? "b" : "bl") + " .Lb" + std::to_string(l));
            // This form is always jumped over, so landing short of the label would run it and may
            // change the result.
            emit(pick(22));
            out << ".Lb" << l << ":\n";
            break;
        }
        case 37:
        case 38: {
            // bclr and bcctr: bcctr only with the forms that leave CTR alone.
            int l = label++;
            bool lr = form % FORMS == 37;
            // The other BO values decrement CTR, which is not a valid form for bcctr since CTR
            // holds the target.
            uint32_t bo = lr ? bos[pick(9)] : (const uint32_t[]){4, 12, 20}[pick(3)];
            // ori does not sign-extend, so the plain high half @h is right here, unlike the @ha
            // used with addi.
            line("lis r0, .Lb" + std::to_string(l) + "@h");
            line("ori r0, r0, .Lb" + std::to_string(l) + "@l");
            line(lr ? "mtlr r0" : "mtctr r0");
            // With the "l" suffix bclr must take its target from the old LR before the return
            // address replaces it.
            line(std::string(lr ? "bclr" : "bcctr") + (pick(2) ? "l " : " ") + std::to_string(bo) +
                 ", " + n(32));
            emit(pick(22));
            out << ".Lb" << l << ":\n";
            break;
        }
        default:
            // dcbz clears the whole 32-byte block around the address. From offset 223 it reaches
            // 254 at most; near offset 0 it may clear the end of the register table, which has
            // been read by then.
            line("addi r30, r31, " + n(DATA_BYTES - 32));
            line("dcbz 0, r30");
            break;
        }
    }
};

}  // namespace

namespace {

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

class PpcStreamTest : public PpcTest {
protected:
    std::string as = "/usr/bin/powerpc-linux-gnu-as";
    std::string objcopy = "/usr/bin/powerpc-linux-gnu-objcopy";

    // Streams are assembled while the test runs, so they need an assembler and objcopy besides
    // what the first test needs.
    bool tools()
    {
        return ppctest::oracle_available() && tqtest::have(as) && tqtest::have(objcopy);
    }

    // Assembles and links the source; the independent run's output and the
    // flat image.
    void build_and_run(const std::string &source, const char *cpu_name,
                       std::vector<uint8_t> *expected, std::vector<uint8_t> *image)
    {
        // The ASSERT macros return from this function only, not from the test. If a step fails
        // before the emulator runs, expected stays empty and the caller's size check ends the
        // test.
        tqtest::TempDir dir;
        std::string src = dir.file("s.s"), obj = dir.file("s.o"), exe = dir.file("s");
        std::string bin = dir.file("s.bin");
        ASSERT_TRUE(tqtest::write_file(src, std::vector<uint8_t>(source.begin(), source.end())));
        std::string log;
        ASSERT_EQ(tqtest::run(as + " -mregnames -many -o " + obj + " " + src, &log), 0) << log;
        ASSERT_EQ(tqtest::run(std::string(ppctest::ORACLE_LINKER) + " -Ttext=0x" +
                                  hex(LOAD_ADDRESS) + " -o " + exe + " " + obj,
                              &log),
                  0)
            << log;
        // The flat image starts at the lowest address, the first instruction of .text, and keeps
        // .data at its linked distance, so one copy to LOAD_ADDRESS puts both in place.
        ASSERT_EQ(tqtest::run(objcopy + " -O binary " + exe + " " + bin, &log), 0) << log;
        ASSERT_TRUE(ppctest::run_oracle_program(exe, cpu_name, {}, expected));
        *image = tqtest::read_file(bin);
    }

    // Runs the image from LOAD_ADDRESS one instruction a slice until the
    // first exception (the write system call, when all goes well); the bytes
    // it asked to write.
    std::vector<uint8_t> interpret(const std::vector<uint8_t> &image)
    {
        std::memcpy(ram + LOAD_ADDRESS, image.data(), image.size());
        // With MSR zero, address translation is off, external interrupts are masked and exceptions
        // go to the low vectors, which the loop below depends on.
        set_msr(0);
        cpu->hid0 |= 0x00004000;  // the data cache on, as Linux runs it: dcbz needs it
        cpu->pc = LOAD_ADDRESS;
        // The step limit ends a run that has gone astray. The budget is renewed each time, so pc
        // is checked after every slice and the loop stops at the vector before running what lies
        // there.
        for (int steps = 0; steps < 200000 && cpu->pc >= 0x1000; steps++) {
            int budget = 1;
            ppc_interpret(cpu, &budget);
        }
        // An exception other than the system call ends the loop too; SRR0 and the word found there
        // then help to find the instruction behind it.
        EXPECT_EQ(cpu->pc, PPC_VEC_SYSCALL)
            << "SRR0 " << hex(cpu->srr0) << " SRR1 " << hex(cpu->srr1) << " word "
            << hex(cpu->srr0 < ppctest::RAM_SIZE ? ram32(cpu->srr0) : 0);
        // Tells the write call from the exit call, whose number is 1.
        EXPECT_EQ(cpu->gpr[0], 4u);
        uint32_t at = cpu->gpr[4];
        uint32_t length = cpu->gpr[5];
        if (at + length > ppctest::RAM_SIZE)
            return {};
        return std::vector<uint8_t>(ram + at, ram + at + length);
    }
};

TEST_F(PpcStreamTest, InstructionStreamsAgreeWithAnIndependentImplementation)
{
    if (!tools())
        GTEST_SKIP() << "needs qemu-ppc (qemu-user) and binutils-powerpc-linux-gnu";
    struct Case {
        uint32_t model;
        const char *cpu_name;
        uint32_t seed;
    };
    // Each model gets two seeds, so a difference on one seed alone can be told from one tied to a
    // model.
    for (Case c :
         {Case{604, "604", 1}, Case{750, "750", 2}, Case{604, "604", 3}, Case{750, "750", 4}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " on the " + c.cpu_name);
        std::string source = Stream(c.seed).program(1500);
        std::vector<uint8_t> expected, image;
        build_and_run(source, c.cpu_name, &expected, &image);
        // 256 bytes of data and 144 of registers, 400 in all. This also catches a failed build or
        // emulator run.
        ASSERT_EQ(expected.size(), (size_t)DATA_BYTES + 144);
        // Both execution tiers: the plain interpreter and the predecoded
        // executor.
        for (bool predecoded : {false, true}) {
            SCOPED_TRACE(predecoded ? "predecoded" : "interpreter");
            predecode_set_enabled(predecoded);
            // Every program sits at the same address, so nothing decoded from an earlier one may
            // be left for this run.
            predecode_drop_all();
            make(c.model);
            std::vector<uint8_t> got = interpret(image);
            ASSERT_EQ(got.size(), expected.size());
            static const char *tail[] = {"CR", "XER", "LR", "CTR"};
            for (size_t i = 0; i < got.size(); i += 4) {
                uint32_t g = memory_load_be<uint32_t>(&got[i]);
                uint32_t e = memory_load_be<uint32_t>(&expected[i]);
                // Turns the offset into a name: 20 is "data +20", 276 is r5 because (276 - 256) /
                // 4 = 5, and 396 is CTR.
                std::string what = i < DATA_BYTES ? "data +" + std::to_string(i)
                                   : i < DATA_BYTES + 128
                                       ? "r" + std::to_string((i - DATA_BYTES) / 4)
                                       : tail[(i - DATA_BYTES - 128) / 4];
                EXPECT_EQ(g, e) << what << " got " << hex(g) << " expected " << hex(e);
            }
            // make() runs again on the next pass, so this machine is taken down here, the
            // processor before its memory map. Clearing the pointers keeps the fixture from
            // holding freed objects.
            ppc_free(cpu);
            cpu = nullptr;
            memory_free(map);
            map = nullptr;
            tqtest::reset_memory_state();
        }
        // The switch outlives this test's machine, so it is left on for whatever runs next.
        predecode_set_enabled(1);
    }
}

}  // namespace
