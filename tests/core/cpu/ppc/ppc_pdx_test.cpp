// The PowerPC predecoded executor against the plain interpreter: seeded
// random streams of assembled units (branches inside and across pages,
// loops, self-modifying code with dcbst/sync/icbi/isync, translation
// switched on and off, exceptions in the middle of blocks, decrementer and
// external interrupts arriving between slices) run on both tiers from the
// same state, compared after every slice; and the executor's own accounting
// and block handling.

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "core/cpu/ppc/ppc_fpu.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_predecode.h"
#include "core/cpu/predecode.h"
#include "ppc_fixture.h"

namespace {

using ppctest::PpcTest;
using Unit = std::vector<uint32_t>;

constexpr uint32_t MARK_END = 0x0000CAFE;
constexpr uint32_t MARK_ALU = 0x0000BEEF;

// Where the fixed pieces of the catalogue go, in its order.
const std::vector<uint32_t> STUB_AT[] = {
    {0x200, 0x400}, {0x300, 0x600, 0x700, 0x800}, {0x500}, {0x900}, {0xC00}, {0x3000}};
constexpr uint32_t CODE = 0x10000;         // streams start in the first page of this
constexpr uint32_t DATA = 0x100800;        // r1: the middle of two data pages
constexpr uint32_t UNMAPPED = 0x280000;    // r29: RAM the BATs leave out
constexpr uint32_t PAGE_TABLE = 0x200000;  // empty: every miss is a storage exception

struct Catalogue {
    std::vector<Unit> stubs;
    std::vector<Unit> units;
    std::vector<bool> alu;  // the unit's register fields may be varied
};

const Catalogue &catalogue()
{
    static const Catalogue cat = [] {
        Catalogue c;
        std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_pdx_units.bin"));
        Unit unit;
        bool alu = false;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t w = memory_load_be<uint32_t>(&bytes[i]);
            if (w != MARK_END) {
                unit.push_back(w);
                continue;
            }
            if (unit.size() == 1 && unit[0] == MARK_ALU)
                alu = true;
            else if (c.stubs.size() < std::size(STUB_AT))
                c.stubs.push_back(unit);
            else {
                c.units.push_back(unit);
                c.alu.push_back(alu);
            }
            unit.clear();
        }
        return c;
    }();
    return cat;
}

// The registers a varied ALU unit may name: none of the reserved ones.
uint32_t free_register(std::mt19937 &rng)
{
    static constexpr uint8_t REGS[] = {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    return REGS[rng() % std::size(REGS)];
}

// The state both tiers must agree on after a slice.
struct Snapshot {
    std::array<uint32_t, 32> gpr;
    std::array<uint64_t, 32> fpr;
    uint32_t pc, cia, cr, xer, lr, ctr, mq, fpscr, msr, srr0, srr1, dsisr, dar, dec;
    uint32_t sprg[4];
    uint32_t reserve, reserve_addr, dec_pending;
    uint32_t data_sum;
};

uint32_t checksum(const uint8_t *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

Snapshot snapshot(const ppc_t *c, const uint8_t *ram)
{
    Snapshot s{};
    std::copy(std::begin(c->gpr), std::end(c->gpr), s.gpr.begin());
    std::copy(std::begin(c->fpr), std::end(c->fpr), s.fpr.begin());
    s.pc = c->pc, s.cia = c->cia, s.cr = c->cr, s.xer = c->xer, s.lr = c->lr, s.ctr = c->ctr;
    s.mq = c->mq, s.fpscr = c->fpscr, s.msr = c->msr, s.srr0 = c->srr0, s.srr1 = c->srr1;
    s.dsisr = c->dsisr, s.dar = c->dar, s.dec = c->dec;
    std::copy(std::begin(c->sprg), std::end(c->sprg), s.sprg);
    s.reserve = c->reserve, s.reserve_addr = c->reserve_addr, s.dec_pending = c->dec_pending;
    s.data_sum = checksum(ram + (DATA & ~0xFFFu) - 0x1000, 0x3000);
    return s;
}

std::string describe(const Snapshot &a, const Snapshot &b)
{
    std::string out;
    char line[96];
    auto field = [&](const char *name, uint64_t x, uint64_t y) {
        if (x == y)
            return;
        std::snprintf(line, sizeof line, " %s %llX/%llX", name, (unsigned long long)x,
                      (unsigned long long)y);
        out += line;
    };
    char name[8];
    for (int i = 0; i < 32; i++) {
        std::snprintf(name, sizeof name, "r%d", i);
        field(name, a.gpr[i], b.gpr[i]);
        std::snprintf(name, sizeof name, "f%d", i);
        field(name, a.fpr[i], b.fpr[i]);
    }
    field("pc", a.pc, b.pc);
    field("cia", a.cia, b.cia);
    field("cr", a.cr, b.cr);
    field("xer", a.xer, b.xer);
    field("lr", a.lr, b.lr);
    field("ctr", a.ctr, b.ctr);
    field("mq", a.mq, b.mq);
    field("fpscr", a.fpscr, b.fpscr);
    field("msr", a.msr, b.msr);
    field("srr0", a.srr0, b.srr0);
    field("srr1", a.srr1, b.srr1);
    field("dsisr", a.dsisr, b.dsisr);
    field("dar", a.dar, b.dar);
    field("dec", a.dec, b.dec);
    field("reserve", a.reserve, b.reserve);
    field("reserve_addr", a.reserve_addr, b.reserve_addr);
    field("dec_pending", a.dec_pending, b.dec_pending);
    field("data", a.data_sum, b.data_sum);
    for (int i = 0; i < 4; i++)
        field("sprg", a.sprg[i], b.sprg[i]);
    return out.empty() ? "equal" : out;
}

// One seeded stream: the memory image, the starting registers and the
// slices with what arrives between them.
struct Stream {
    std::vector<std::pair<uint32_t, uint32_t>> words;  // address, word
    std::array<uint32_t, 32> gpr;
    std::array<uint64_t, 32> fpr;
    uint32_t pc, cr, xer, lr, ctr, msr;
    std::vector<uint8_t> data;
    struct Slice {
        int budget;
        bool dec;     // the decrementer fires before it
        int ext_irq;  // the external line before it: 0 low, 1 high, -1 as it was
    };
    std::vector<Slice> slices;
};

Stream make_stream(uint32_t seed)
{
    const Catalogue &cat = catalogue();
    std::mt19937 rng(seed);
    Stream s;
    for (size_t i = 0; i < cat.stubs.size(); i++)
        for (uint32_t at : STUB_AT[i])
            for (size_t k = 0; k < cat.stubs[i].size(); k++)
                s.words.push_back({at + 4 * (uint32_t)k, cat.stubs[i][k]});
    // Anywhere in the first page, or close to its end so that streams run
    // into the next.
    uint32_t at = rng() % 2 ? CODE + 4 * (rng() % 0x400) : CODE + 0x1000 - 4 * (rng() % 0x40);
    s.pc = at;
    int count = 60 + (int)(rng() % 200);
    for (int i = 0; i < count; i++) {
        size_t u = rng() % cat.units.size();
        for (uint32_t w : cat.units[u]) {
            if (cat.alu[u]) {
                w &= ~0x03FFF800u;
                w |= free_register(rng) << 21 | free_register(rng) << 16 | free_register(rng) << 11;
                if ((w >> 26) != 31 && (w >> 26) != 20 && (w >> 26) != 21 && (w >> 26) != 23)
                    w = (w & ~0xFFFFu) | (rng() & 0xFFFF);  // D-forms: any immediate
            }
            s.words.push_back({at, w});
            at += 4;
        }
    }
    s.words.push_back({at, cat.stubs[0][0]});  // b .
    for (uint32_t &r : s.gpr)
        r = rng() % 4 ? rng() : rng() % 64;
    s.gpr[1] = DATA;
    s.gpr[2] = 0x13;
    s.gpr[29] = UNMAPPED;
    for (uint64_t &f : s.fpr)
        f = (uint64_t)rng() << 32 | rng();
    s.cr = rng();
    s.xer = rng() & 0xE000007F;
    s.lr = rng();
    s.ctr = rng() % 8;
    static constexpr uint32_t MSRS[] = {0, PPC_MSR_FP, PPC_MSR_FP | PPC_MSR_EE,
                                        PPC_MSR_IR | PPC_MSR_DR,
                                        PPC_MSR_IR | PPC_MSR_DR | PPC_MSR_FP | PPC_MSR_EE};
    s.msr = MSRS[rng() % std::size(MSRS)];
    s.data.resize(0x3000);
    for (uint8_t &b : s.data)
        b = (uint8_t)rng();
    int slices = 20 + (int)(rng() % 40);
    for (int i = 0; i < slices; i++) {
        int budget = rng() % 4 == 0 ? 1 + (int)(rng() % 3) : 1 + (int)(rng() % 200);
        bool dec = rng() % 10 == 0;
        int line = rng() % 10 == 0 ? (int)(rng() % 2) : -1;
        s.slices.push_back({budget, dec, line});
    }
    return s;
}

// The first 2 MB one to one through BAT 0, for instructions and data.
void map_first_2mb(ppc_t *cpu, uint32_t model)
{
    if (model == PPC_601) {
        cpu->ibatu[0] = 0x00000002;  // key 0, read/write
        cpu->ibatl[0] = 0x0000004F;  // valid, 2 MB
    } else {
        cpu->ibatu[0] = cpu->dbatu[0] = 0x0000003F;  // 2 MB, supervisor and user
        cpu->ibatl[0] = cpu->dbatl[0] = 0x00000002;  // read/write
    }
    ppc_ibat_sync(cpu);
    ppc_mmu_flush();
}

class PpcPdxTest : public PpcTest {
protected:
    void TearDown() override
    {
        predecode_set_enabled(1);
        PpcTest::TearDown();
    }

    // A fresh machine holding the stream, the RAM one to one through BAT 0
    // for its first 2 MB.
    void load(uint32_t model, const Stream &s)
    {
        if (cpu) {
            ppc_free(cpu);
            memory_free(map);
            tqtest::reset_memory_state();
            cpu = nullptr;
        }
        make(model);
        predecode_drop_all();
        std::memset(ram, 0, ppctest::RAM_SIZE);
        for (const auto &[address, word] : s.words)
            put32(address, word);
        std::memcpy(ram + (DATA & ~0xFFFu) - 0x1000, s.data.data(), s.data.size());
        std::copy(s.gpr.begin(), s.gpr.end(), cpu->gpr);
        std::copy(s.fpr.begin(), s.fpr.end(), cpu->fpr);
        cpu->pc = s.pc, cpu->cr = s.cr, cpu->xer = s.xer, cpu->lr = s.lr, cpu->ctr = s.ctr;
        cpu->sdr1 = PAGE_TABLE;
        map_first_2mb(cpu, model);
        set_msr(s.msr);
    }

    // Runs the slices on the tier, a snapshot after each.
    std::vector<Snapshot> run(uint32_t model, const Stream &s, bool predecoded)
    {
        predecode_set_enabled(predecoded);
        load(model, s);
        std::vector<Snapshot> out;
        for (const Stream::Slice &slice : s.slices) {
            if (slice.dec)
                cpu->dec_pending = 1;
            if (slice.ext_irq >= 0)
                cpu->ext_irq = (uint32_t)slice.ext_irq;
            int budget = slice.budget;
            ppc_interpret(cpu, &budget);
            EXPECT_EQ(budget, 0);
            out.push_back(snapshot(cpu, ram));
        }
        code_sum = checksum(ram + CODE, 0x10000);
        return out;
    }

    uint32_t code_sum = 0;
};

TEST_F(PpcPdxTest, RandomStreamsMatchTheInterpreterAfterEverySlice)
{
    ASSERT_GT(catalogue().units.size(), 100u);
    for (uint32_t model : {PPC_601, PPC_604, PPC_750}) {
        uint64_t blocks_entered = 0, decodes = 0, invalidations = 0;
        for (uint32_t seed = 1; seed <= 40; seed++) {
            Stream s = make_stream(seed * 7919 + model);
            std::vector<Snapshot> want = run(model, s, false);
            uint32_t want_code = code_sum;
            std::vector<Snapshot> got = run(model, s, true);
            blocks_entered += predecode_counters.lookups;
            decodes += predecode_counters.decodes;
            invalidations += predecode_counters.invalidations;
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(Snapshot)), 0)
                    << "model " << model << " seed " << seed << " slice " << i << ":"
                    << describe(want[i], got[i]);
            ASSERT_EQ(code_sum, want_code) << "model " << model << " seed " << seed;
        }
        // The executor ran from blocks, and stores changed code it had decoded.
        EXPECT_GT(blocks_entered, 60u) << model;
        EXPECT_GT(decodes, 1000u) << model;
        EXPECT_GT(invalidations, 0u) << model;
    }
}

// The checksum a pass of ppc_fp_compute leaves in r23, from the host's own
// arithmetic (round to nearest, one rounding per operation).
uint32_t fp_program_checksum()
{
    const double ca = 0.0009765625, cb = -0.375, cc = 2.5, cd = 0.1;
    double sum = 0;
    for (int i = 1; i <= 512; i++) {
        double x = i;
        double y = std::fma(std::fma(std::fma(ca, x, cb), x, cc), x, cd) / (x + 1.0);
        if (!((double)(float)y < 40.0))
            y = 1.0 - y;
        y = std::fabs(y);
        double square = y * y;
        y = -std::fma(square, 1.0, -y);
        sum += y;
    }
    uint64_t bits = std::bit_cast<uint64_t>(sum);
    return (uint32_t)(bits >> 32) ^ (uint32_t)bits;
}

// The benchmark's floating-point program (fused multiply-adds, division,
// rounding to single, compares, doubleword loads and stores) from its start
// on both tiers, in slices of one instruction up to a few hundred, compared
// after every slice (its array included) on each model, and on the 750 under
// each rounding mode, with the exceptions enabled (no trap: MSR[FE0/FE1]
// stay clear) and with XX already set; in round to nearest both must also
// reach the host's checksum.
TEST_F(PpcPdxTest, TheFloatingPointProgramMatchesTheInterpreterAfterEverySlice)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("ppc_fp_compute.bin"));
    ASSERT_FALSE(image.empty());
    Stream s{};
    for (uint32_t at = 0; at + 4 <= image.size(); at += 4)
        s.words.push_back({at, memory_load_be<uint32_t>(&image[at])});
    s.data.resize(0x3000);
    const uint32_t expected = fp_program_checksum();
    constexpr uint32_t ARRAY = 0x10000, ARRAY_BYTES = 0x1008;
    // Round to nearest, the three directed modes, exceptions enabled, the
    // enables that keep a suppressed result's FPRF, XX already set.
    static constexpr uint32_t MODES[] = {
        0, 1, 2, 3, PPC_FPSCR_XE, PPC_FPSCR_VE | PPC_FPSCR_ZE, PPC_FPSCR_XX | PPC_FPSCR_UE,
    };
    for (uint32_t model : {PPC_601, PPC_604, PPC_750})
        for (uint32_t mode : MODES) {
            if (model != PPC_750 && mode != 0)
                continue;  // the modes are no model's business
            std::vector<Snapshot> tiers[2];
            std::vector<uint32_t> arrays[2];
            for (int tier = 0; tier < 2; tier++) {
                predecode_set_enabled(tier);
                load(model, s);
                cpu->fpscr = mode;
                std::mt19937 rng(model * 64 + mode);
                for (int done = 0; done < 14000;) {  // a pass and a quarter
                    int budget = rng() % 4 == 0 ? 1 + (int)(rng() % 3) : 1 + (int)(rng() % 500);
                    done += budget;
                    ppc_interpret(cpu, &budget);
                    tiers[tier].push_back(snapshot(cpu, ram));
                    arrays[tier].push_back(checksum(ram + ARRAY, ARRAY_BYTES));
                }
                if ((mode & PPC_FPSCR_RN) == 0) {
                    EXPECT_EQ(cpu->gpr[22], 1u) << "model " << model << " mode " << mode;
                    EXPECT_EQ(cpu->gpr[23], expected) << "model " << model << " mode " << mode;
                }
            }
            ASSERT_EQ(tiers[0].size(), tiers[1].size());
            for (size_t i = 0; i < tiers[0].size(); i++) {
                ASSERT_EQ(std::memcmp(&tiers[1][i], &tiers[0][i], sizeof(Snapshot)), 0)
                    << "model " << model << " mode " << mode << " slice " << i << ":"
                    << describe(tiers[0][i], tiers[1][i]);
                ASSERT_EQ(arrays[1][i], arrays[0][i])
                    << "model " << model << " mode " << mode << " slice " << i;
            }
        }
}

// Floating-point forms whose inline cases give way to the general handler
// (ppc_pdx_fp_forms.ppc.s) on both tiers, slice by slice: on the 601 (no
// stfiwx there), and on the 750 with MSR[FP] clear (the unavailable
// exception's handler skips the instruction) and set, under FPSCR modes that
// switch the inline cases off.
TEST_F(PpcPdxTest, FloatingPointFormsBesideTheInlineCasesMatchTheInterpreter)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("ppc_pdx_fp_forms.bin"));
    ASSERT_FALSE(image.empty());
    const Catalogue &cat = catalogue();
    Stream s{};
    for (size_t i = 0; i < cat.stubs.size(); i++)
        for (uint32_t at : STUB_AT[i])
            for (size_t k = 0; k < cat.stubs[i].size(); k++)
                s.words.push_back({at + 4 * (uint32_t)k, cat.stubs[i][k]});
    for (uint32_t at = 0; at + 4 <= image.size(); at += 4)
        s.words.push_back({CODE + at, memory_load_be<uint32_t>(&image[at])});
    s.pc = CODE;
    s.gpr[1] = DATA;
    s.gpr[2] = 0x10;
    s.fpr[1] = std::bit_cast<uint64_t>(1.5);
    s.fpr[2] = std::bit_cast<uint64_t>(0.1);
    s.fpr[5] = std::bit_cast<uint64_t>(3.0);
    s.fpr[7] = PPC_FP_DEFAULT_NAN;
    s.data.resize(0x3000);
    static constexpr uint32_t MODES[] = {0, PPC_FPSCR_XX, PPC_FPSCR_XX | PPC_FPSCR_VE,
                                         PPC_FPSCR_XX | PPC_FPSCR_ZE, PPC_FPSCR_XX | 1};
    for (uint32_t model : {PPC_601, PPC_750})
        for (uint32_t msr : {PPC_MSR_FP, 0u})
            for (uint32_t mode : MODES) {
                if ((mode || !msr) && model != PPC_750)
                    continue;  // the 601 for its own gate on stfiwx
                if (mode && !msr)
                    continue;  // the modes matter to the floating-point forms alone
                s.msr = msr;
                std::vector<Snapshot> tiers[2];
                for (int tier = 0; tier < 2; tier++) {
                    predecode_set_enabled(tier);
                    load(model, s);
                    cpu->fpscr = mode;
                    std::mt19937 rng(model + msr + mode);
                    for (int slice = 0; slice < 64; slice++) {
                        int budget = 1 + (int)(rng() % 5);
                        ppc_interpret(cpu, &budget);
                        tiers[tier].push_back(snapshot(cpu, ram));
                    }
                }
                for (size_t i = 0; i < tiers[0].size(); i++)
                    ASSERT_EQ(std::memcmp(&tiers[1][i], &tiers[0][i], sizeof(Snapshot)), 0)
                        << "model " << model << " msr " << msr << " mode " << mode << " slice " << i
                        << ":" << describe(tiers[0][i], tiers[1][i]);
                // Both ran to the end.
                EXPECT_EQ(cpu->pc, CODE + (uint32_t)image.size() - 4);
            }
}

// ---- Directed cases -----------------------------------------------------------

// The order of ppc_pdx_cases.ppc.s.
enum Snippet : int {
    ADD_SELF,
    SUBF,
    SLW,
    SRW,
    SRAWI_0,
    SRAWI_4,
    SUBFIC,
    ADDIC,
    NEG_RC,
    CNTLZW_RC,
    RLWINM_WRAP,
    CMPW,
    CMPLW,
    MTXER,
    LWZU_SAME,
    LBZ,
    LWZ,
    BDNZ_SELF,
    BDNZ_NEXT,
    SPIN,
    LOOP,
    B_FAR,
    STRAIGHT,
    BO21,
    ZERO,
    LE_PAIR,
    STWU,
    BLR,
    ABS_LOOP,
    ABS_CODE,
    ABS_LOAD_FAR,
    ABS_STORE_FAR,
    ABS_DEVICE_STORE,
    ABS_DEVICE_LOAD,
    ABS_DEVICE_BYTE,
    ABS_DEVICE_MASK,
    SNIPPET_COUNT,
};

const std::vector<Unit> &snippets()
{
    static const std::vector<Unit> all = [] {
        std::vector<Unit> out;
        std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_pdx_cases.bin"));
        Unit unit;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t w = memory_load_be<uint32_t>(&bytes[i]);
            if (w == MARK_END) {
                out.push_back(unit);
                unit.clear();
            } else {
                unit.push_back(w);
            }
        }
        return out;
    }();
    return all;
}

constexpr uint32_t AT = 0x10000;

class PpcPdxCaseTest : public PpcTest {
protected:
    void start(uint32_t model, Snippet which, uint32_t at = AT)
    {
        make(model);
        predecode_drop_all();
        ASSERT_EQ(snippets().size(), (size_t)SNIPPET_COUNT);
        place(which, at);
        cpu->pc = at;
        set_msr(0);
    }

    void place(Snippet which, uint32_t at)
    {
        const Unit &u = snippets()[which];
        for (size_t i = 0; i < u.size(); i++)
            put32(at + 4 * (uint32_t)i, u[i]);
    }

    // Runs a slice on the predecoded executor; the budget must come back 0.
    void run(int budget)
    {
        ppc_interpret(cpu, &budget);
        EXPECT_EQ(budget, 0);
    }

    // The block of the page at guest address (RAM one to one), if any.
    predecode_block_t *block_at(uint32_t address)
    {
        predecode_block_t *b = predecode_page_hash[predecode_hash_index(ram + address)];
        return b && b->host_page == ram + (address & ~0xFFFu) ? b : nullptr;
    }

    uint16_t id_at(uint32_t address)
    {
        predecode_block_t *b = block_at(address);
        return b ? b->entries[(address & 0xFFF) >> 2].id : 0xFFFF;
    }

    void TearDown() override
    {
        predecode_set_enabled(1);
        PpcTest::TearDown();
    }

    // Ends one case of a test that runs several, each on a fresh machine.
    void end_case()
    {
        TearDown();
        cpu = nullptr;
        map = nullptr;
    }
};

struct FastCase {
    Snippet snippet;
    uint32_t model;
    uint16_t id;
    uint32_t r3, r4, r5, xer;
    uint32_t want;  // r3, or XER for mtxer
    int cr0;        // CR field 0 afterwards, -1 unchecked
    int ca;         // XER[CA] afterwards, -1 unchecked
};

constexpr uint32_t SO = 0x80000000, CA = 0x20000000;

const FastCase FAST_CASES[] = {
    {ADD_SELF, PPC_604, PPC_F_ADD, 5, 7, 0, 0, 12, -1, -1},
    {SUBF, PPC_604, PPC_F_SUBF, 0, 10, 3, 0, 0xFFFFFFF9, -1, -1},
    {SLW, PPC_604, PPC_F_SLW, 9, 1, 31, 0, 0x80000000, -1, -1},
    {SLW, PPC_604, PPC_F_SLW, 9, 1, 32, 0, 0, -1, -1},
    {SLW, PPC_604, PPC_F_SLW, 9, 1, 63, 0, 0, -1, -1},
    {SLW, PPC_604, PPC_F_SLW, 9, 1, 64, 0, 1, -1, -1},
    {SRW, PPC_604, PPC_F_SRW, 9, 0x80000000, 40, 0, 0, -1, -1},
    {SRW, PPC_604, PPC_F_SRW, 9, 0x80000000, 64, 0, 0x80000000, -1, -1},
    {SRAWI_0, PPC_604, PPC_F_SRAWI, 9, 0x80000000, 0, CA, 0x80000000, -1, 0},
    {SRAWI_4, PPC_604, PPC_F_SRAWI, 9, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, -1, 1},
    {SUBFIC, PPC_604, PPC_F_SUBFIC, 9, 0, 0, 0, 0, -1, 1},
    {ADDIC, PPC_604, PPC_F_ADDIC, 9, 0xFFFFFFFF, 0, 0, 0, -1, 1},
    {NEG_RC, PPC_604, PPC_F_NEG_RC, 9, 0x80000000, 0, 0, 0x80000000, 8, -1},
    {CNTLZW_RC, PPC_604, PPC_F_CNTLZW_RC, 9, 0, 0, 0, 32, 4, -1},
    {CNTLZW_RC, PPC_604, PPC_F_CNTLZW_RC, 9, 0x80000000, 0, SO, 0, 3, -1},
    {RLWINM_WRAP, PPC_604, PPC_F_RLWINM, 9, 0xFFFFFFFF, 0, 0, 0x80000001, -1, -1},
    {CMPW, PPC_604, PPC_F_CMPW, 9, 0xFFFFFFFF, 1, 0, 9, 8, -1},
    {CMPW, PPC_604, PPC_F_CMPW, 9, 0xFFFFFFFF, 1, SO, 9, 9, -1},
    {CMPLW, PPC_604, PPC_F_CMPLW, 9, 0xFFFFFFFF, 1, 0, 9, 4, -1},
    {MTXER, PPC_601, PPC_F_MTXER, 9, 0xFFFFFFFF, 0, 0, 0xE000FF7F, -1, -1},
    {MTXER, PPC_604, PPC_F_MTXER, 9, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, -1, -1},
};

TEST_F(PpcPdxCaseTest, FastFormsGiveTheArchitectedResults)
{
    for (const FastCase &c : FAST_CASES) {
        SCOPED_TRACE(testing::Message()
                     << "snippet " << c.snippet << " r4 " << c.r4 << " r5 " << c.r5);
        start(c.model, c.snippet);
        cpu->gpr[3] = c.r3, cpu->gpr[4] = c.r4, cpu->gpr[5] = c.r5, cpu->xer = c.xer;
        cpu->cr = 0x0F0F0F0F;
        run(1);
        EXPECT_EQ(id_at(AT), c.id);
        EXPECT_EQ(c.snippet == MTXER ? cpu->xer : cpu->gpr[3], c.want);
        EXPECT_EQ(cpu->pc, AT + 4);
        EXPECT_EQ(cpu->cia, AT);
        uint32_t cr = c.cr0 >= 0 ? (uint32_t)c.cr0 << 28 | 0x0F0F0F0F : 0x0F0F0F0F;
        EXPECT_EQ(cpu->cr, cr);
        if (c.ca >= 0) {
            EXPECT_EQ((cpu->xer & CA) != 0, c.ca == 1);
        }
        end_case();
    }
}

TEST_F(PpcPdxCaseTest, FastLoadsAndStores)
{
    start(PPC_604, LWZ);
    static constexpr uint8_t BYTES[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(ram + 0x20FF8, BYTES, 8);
    // A word inside the page and one crossing into the next.
    for (uint32_t ea : {0x20FFAu, 0x20FFEu}) {
        cpu->pc = AT;
        cpu->gpr[4] = ea;
        run(1);
        EXPECT_EQ(cpu->gpr[3], memory_load_be<uint32_t>(ram + ea)) << std::hex << ea;
        EXPECT_EQ(cpu->pc, AT + 4);
    }
    EXPECT_EQ(id_at(AT), PPC_F_LWZ);

    // lwzu with rA = rD: the loaded value wins.
    place(LWZU_SAME, AT);
    predecode_drop_all();
    cpu->pc = AT;
    cpu->gpr[4] = 0x20FF8;
    run(1);
    EXPECT_EQ(id_at(AT), PPC_F_LWZU);
    EXPECT_EQ(cpu->gpr[4], 0x55667788u);

    // stwu whose store takes a data storage exception leaves rA alone.
    place(STWU, AT);
    predecode_drop_all();
    cpu->dbatu[0] = 0x3F;  // the first 2 MB one to one; nothing else maps
    cpu->dbatl[0] = 0x2;
    cpu->sdr1 = 0x200000;
    ppc_mmu_flush();
    set_msr(PPC_MSR_DR);
    cpu->pc = AT;
    cpu->gpr[4] = 0x280000;
    run(1);
    EXPECT_EQ(id_at(AT), PPC_F_STWU);
    EXPECT_EQ(cpu->gpr[4], 0x280000u);
    EXPECT_EQ(cpu->pc, PPC_VEC_DSI);
    EXPECT_EQ(cpu->srr0, AT);
    EXPECT_EQ(cpu->dar, 0x280008u);
}

// Loads and stores with rA = 0 keep their general ids and reach host memory
// in the block: the test ROMs' main loop on both tiers, untranslated and
// through a data BAT (the first access of the page translates, the rest
// use the table slot it installed), on each model. On the 601 in real mode
// a direct-store segment still redirects them: segment 0 forced to memory
// at 0x10000000, where nothing answers, so the loop neither reads nor
// writes the RAM word.
TEST_F(PpcPdxCaseTest, AbsoluteLowMemoryLoopsMatchOnBothTiers)
{
    static const struct {
        uint32_t model, msr;
        bool direct_store;
    } CASES[] = {
        {PPC_601, 0, false},          {PPC_601, PPC_MSR_DR, false}, {PPC_604, 0, false},
        {PPC_604, PPC_MSR_DR, false}, {PPC_750, 0, false},          {PPC_750, PPC_MSR_DR, false},
        {PPC_601, 0, true},
    };
    for (const auto &k : CASES)
        for (int tier = 0; tier < 2; tier++) {
            SCOPED_TRACE(testing::Message()
                         << "model " << k.model << " msr " << k.msr << " direct store "
                         << k.direct_store << " tier " << tier);
            start(k.model, ABS_LOOP);
            predecode_set_enabled(tier);
            map_first_2mb(cpu, k.model);
            set_msr(k.msr);
            if (k.direct_store)
                ppc_set_sr(cpu, 0, 0x80000000 | 0x7F << 20 | 0x1);
            put32(0x208, 5);
            uint64_t generic = predecode_counters.generic_steps;
            run(30);  // ten passes: the branch back draws on the allowance
            EXPECT_EQ(ram32(0x208), k.direct_store ? 5u : 15u);
            EXPECT_EQ(cpu->gpr[3], k.direct_store ? 0u : 15u);  // all ones read, plus one
            EXPECT_EQ(cpu->pc, AT + 12);
            EXPECT_EQ(cpu->cia, AT + 8);
            EXPECT_EQ(predecode_counters.generic_steps, generic);
            if (tier) {
                EXPECT_EQ(id_at(AT), PPC_H_LWZ);
                EXPECT_EQ(id_at(AT + 8), PPC_H_STW);
            }
            end_case();
        }
}

// An entry holding a D-form's general id for a word with a base register
// (the predecoder gives those the fast form) still runs the instruction.
TEST_F(PpcPdxCaseTest, GeneralIdsOfTheDFormsHonourABaseRegister)
{
    start(PPC_604, LWZ);  // lwz r3, 0(r4)
    put32(0x20000, 0xCAFEF00D);
    cpu->gpr[4] = 0x20000;
    run(1);
    predecode_entry_t &e = block_at(AT)->entries[0];
    ASSERT_EQ(e.id, PPC_F_LWZ);
    e = {PPC_H_LWZ, 0, 0, ram32(AT)};
    cpu->pc = AT;
    cpu->gpr[3] = 0;
    run(1);
    EXPECT_EQ(cpu->gpr[3], 0xCAFEF00Du);
    EXPECT_EQ(cpu->pc, AT + 4);
}

// An absolute store over an instruction the block has already run: the
// branch back runs the new word (the page's stores take the slow path and
// reset the entry), untranslated and translated.
TEST_F(PpcPdxCaseTest, AnAbsoluteStoreOverDecodedCodeRunsTheNewWord)
{
    constexpr uint32_t CODE_AT = 0x7000;  // where ABS_CODE addresses itself
    for (uint32_t msr : {0u, PPC_MSR_DR}) {
        SCOPED_TRACE(testing::Message() << "msr " << msr);
        start(PPC_750, ABS_CODE, CODE_AT);
        map_first_2mb(cpu, PPC_750);
        set_msr(msr);
        cpu->gpr[3] = 0;
        uint64_t invalidations = predecode_counters.invalidations;
        run(5);  // addi, lwz, stw, b (allowance), the new word and lwz
        EXPECT_EQ(cpu->gpr[3], 0x101u);
        EXPECT_EQ(cpu->pc, CODE_AT + 8);
        EXPECT_EQ(ram32(CODE_AT), ram32(CODE_AT + 16));
        EXPECT_GT(predecode_counters.invalidations, invalidations);
        EXPECT_EQ(id_at(CODE_AT), PPC_F_ADDI);
        EXPECT_EQ(id_at(CODE_AT + 8), PPC_H_STW);
        end_case();
    }
}

// Absolute accesses that the page table refuses raise the data storage
// exception with nothing written, on both tiers.
TEST_F(PpcPdxCaseTest, AbsoluteAccessesThatFaultLeaveTheStateExact)
{
    static const struct {
        Snippet snippet;
        uint32_t dar;
        uint32_t dsisr;
    } CASES[] = {
        {ABS_LOAD_FAR, 0xFFFFFFF8, 0x40000000},
        {ABS_STORE_FAR, 0xFFFFFFFC, 0x42000000},
    };
    for (const auto &k : CASES)
        for (int tier = 0; tier < 2; tier++) {
            SCOPED_TRACE(testing::Message() << "snippet " << k.snippet << " tier " << tier);
            start(PPC_604, k.snippet);
            predecode_set_enabled(tier);
            cpu->sdr1 = 0x200000;  // an empty page table
            map_first_2mb(cpu, PPC_604);
            set_msr(PPC_MSR_DR);
            cpu->gpr[3] = 0x1234;
            run(1);
            EXPECT_EQ(cpu->gpr[3], 0x1234u);
            EXPECT_EQ(cpu->pc, PPC_VEC_DSI);
            EXPECT_EQ(cpu->srr0, AT);
            EXPECT_EQ(cpu->dar, k.dar);
            EXPECT_EQ(cpu->dsisr, k.dsisr);
            end_case();
        }
}

// A device page in absolute low memory whose word write asserts the
// external interrupt, whose read ends the slice and whose byte write closes
// the fetch window, as a write that changes the memory map does.
struct IrqDevice {
    ppc_t *cpu;
    uint32_t written;
};

void irq_device_write8(void *data, uint32_t, uint8_t value)
{
    ((IrqDevice *)data)->written = value;
    ppc_fetch_window_close();
}

uint32_t irq_device_read32(void *, uint32_t)
{
    scheduler_slice_cut(cpu_slice_budget);
    return 0x12345678;
}

void irq_device_write32(void *data, uint32_t, uint32_t value)
{
    auto *d = (IrqDevice *)data;
    d->written = value;
    d->cpu->ext_irq = 1;
}

// On both tiers: the interrupt a device store raises is taken before the
// next instruction, a device load that ends the slice ends the run after
// it, and a device store that closes the fetch window lets the run go on
// with the next instruction.
TEST_F(PpcPdxCaseTest, AbsoluteDeviceAccessesRaiseInterruptsAndEndTheSlice)
{
    memory_ops_t ops = {};
    ops.read32 = irq_device_read32;
    ops.write8 = irq_device_write8;
    ops.write32 = irq_device_write32;
    for (int tier = 0; tier < 2; tier++) {
        SCOPED_TRACE(testing::Message() << "tier " << tier);
        start(PPC_604, ABS_DEVICE_STORE);
        predecode_set_enabled(tier);
        IrqDevice device{cpu, 0};
        memory_map_device_page(6, &ops, &device, 0x6000);
        place(STRAIGHT, PPC_VEC_EXTERNAL);
        set_msr(PPC_MSR_EE);
        cpu->gpr[3] = 0xABCD;
        cpu->gpr[4] = 0;
        run(2);
        EXPECT_EQ(device.written, 0xABCDu);
        EXPECT_EQ(cpu->srr0, AT + 4);
        EXPECT_EQ(cpu->gpr[4], 0u);       // the add after the store waits
        EXPECT_EQ(cpu->gpr[3], 0xABCEu);  // for the handler's first instruction
        EXPECT_EQ(cpu->pc, PPC_VEC_EXTERNAL + 4);

        place(ABS_DEVICE_LOAD, AT);
        predecode_drop_all();
        set_msr(0);
        cpu->pc = AT;
        run(5);
        EXPECT_EQ(cpu->gpr[3], 0x12345678u);
        EXPECT_EQ(cpu->gpr[4], 0u);
        EXPECT_EQ(cpu->pc, AT + 4);
        EXPECT_EQ(cpu->cia, AT);

        place(ABS_DEVICE_BYTE, AT);
        predecode_drop_all();
        cpu->pc = AT;
        cpu->gpr[3] = 0x5A;
        run(3);
        EXPECT_EQ(device.written, 0x5Au);
        EXPECT_EQ(cpu->gpr[4], 2u);
        EXPECT_EQ(cpu->pc, AT + 12);
        end_case();
    }
}

void mask_device_write32(void *map, uint32_t, uint32_t)
{
    memory_set_address_mask((memory_t *)map, 0x00FFFFFF, MEMORY_NO_BUS_ERROR_WINDOW);
}

// A device store that narrows the memory map's address mask without closing
// the fetch window: the next access in the block already goes by the new
// mask, on both tiers (the page at 16 MB up holds other bytes).
TEST_F(PpcPdxCaseTest, ADeviceAccessThatNarrowsTheAddressMaskRedirectsTheNextAccess)
{
    memory_ops_t ops = {};
    ops.write32 = mask_device_write32;
    for (int tier = 0; tier < 2; tier++) {
        SCOPED_TRACE(testing::Message() << "tier " << tier);
        start(PPC_604, ABS_DEVICE_MASK);
        predecode_set_enabled(tier);
        memory_map_device_page(6, &ops, map, 0x6000);
        memory_map_host_page(0x1020, ram + 0x30000, true);
        put32(0x20000, 0xCAFEF00D);
        put32(0x30000, 0xBAD0BAD0);
        cpu->gpr[5] = 0x01020000;
        run(2);
        EXPECT_EQ(cpu->gpr[4], 0xCAFEF00Du);
        EXPECT_EQ(cpu->pc, AT + 8);
        end_case();
    }
}

TEST_F(PpcPdxCaseTest, BranchesAndTheBudget)
{
    // A branch to itself costs one unit per turn.
    start(PPC_604, SPIN);
    run(5);
    EXPECT_EQ(cpu->pc, AT);
    EXPECT_EQ(block_at(AT)->retired, 5u);

    // A loop closed by a branch back costs only its add while the budget
    // is at least 2: the last unit goes to the branch.
    place(LOOP, AT);
    predecode_drop_all();
    cpu->pc = AT;
    cpu->gpr[3] = 0;
    run(10);
    EXPECT_EQ(cpu->gpr[3], 9u);
    EXPECT_EQ(cpu->pc, AT);
    EXPECT_EQ(cpu->cia, AT + 4);

    // With a budget of 1 a branch out costs the last unit.
    place(B_FAR, AT);
    predecode_drop_all();
    cpu->pc = AT;
    run(1);
    EXPECT_EQ(id_at(AT), PPC_F_B_OUT);
    EXPECT_EQ(cpu->pc, AT + 0x2000);

    // blr to itself spins on the budget and leaves branch_done clear.
    place(BLR, AT);
    predecode_drop_all();
    cpu->pc = cpu->lr = AT;
    run(3);
    EXPECT_EQ(cpu->pc, AT);
    EXPECT_EQ(cpu->branch_done, 0u);
    EXPECT_EQ(block_at(AT)->retired, 3u);
}

TEST_F(PpcPdxCaseTest, BdnzAtTheEdgesOfCtr)
{
    start(PPC_604, BDNZ_SELF);
    cpu->ctr = 1;  // not taken, CTR 0
    run(1);
    EXPECT_EQ(id_at(AT), PPC_F_BDNZ_IN);
    EXPECT_EQ(cpu->ctr, 0u);
    EXPECT_EQ(cpu->pc, AT + 4);
    cpu->pc = AT;  // CTR 0 wraps and the branch is taken
    run(1);
    EXPECT_EQ(cpu->ctr, 0xFFFFFFFFu);
    EXPECT_EQ(cpu->pc, AT);
}

TEST_F(PpcPdxCaseTest, FallingThroughTheLastWordOfAPage)
{
    start(PPC_750, STRAIGHT, AT + 0xFF8);
    cpu->gpr[3] = 0;
    run(3);
    EXPECT_EQ(cpu->gpr[3], 3u);
    EXPECT_EQ(cpu->pc, AT + 0x1004);
    EXPECT_EQ(cpu->cia, AT + 0x1000);
    EXPECT_NE(block_at(AT), nullptr);
    EXPECT_NE(block_at(AT + 0x1000), nullptr);
}

TEST_F(PpcPdxCaseTest, ABudgetOfZeroOnlyTakesAPendingInterrupt)
{
    start(PPC_604, STRAIGHT);
    set_msr(PPC_MSR_EE);
    cpu->dec_pending = 1;
    cpu->gpr[3] = 0;
    run(0);
    EXPECT_EQ(cpu->pc, PPC_VEC_DECREMENTER);
    EXPECT_EQ(cpu->srr0, AT);
    EXPECT_EQ(cpu->gpr[3], 0u);
    EXPECT_EQ(cpu->dec_pending, 0u);
}

TEST_F(PpcPdxCaseTest, RejectedWordsRaiseTheIllegalInstructionExceptionEveryTime)
{
    start(PPC_604, BO21);
    for (int i = 0; i < 2; i++) {
        cpu->pc = AT;
        run(1);
        EXPECT_EQ(cpu->pc, PPC_VEC_PROGRAM);
        EXPECT_EQ(cpu->srr0, AT);
        EXPECT_TRUE(cpu->srr1 & PPC_PROGRAM_ILLEGAL);
        EXPECT_EQ(id_at(AT), PPC_H_ILLEGAL);
    }
}

TEST_F(PpcPdxCaseTest, IdsWithoutHandlersTakeTheGenericPathAndStayInTheBlock)
{
    for (uint16_t id : {(uint16_t)7, (uint16_t)400}) {
        start(PPC_604, STRAIGHT);
        cpu->gpr[3] = 0;
        run(1);  // decodes and runs the first
        block_at(AT)->entries[1].id = id;
        uint64_t generic = predecode_counters.generic_steps;
        uint64_t lookups = predecode_counters.lookups;
        run(3);
        EXPECT_EQ(cpu->gpr[3], 4u) << id;
        EXPECT_EQ(cpu->pc, AT + 16) << id;
        EXPECT_EQ(predecode_counters.generic_steps, generic + 1) << id;
        EXPECT_EQ(predecode_counters.lookups, lookups + 1) << id;  // the first transition only
        end_case();
    }
}

TEST_F(PpcPdxCaseTest, APageWithoutABlockRunsOnTheGenericPath)
{
    start(PPC_604, STRAIGHT);
    place(ZERO, AT + 16);
    predecode_settings.enabled = 0;  // the pool declines every page
    uint64_t generic = predecode_counters.generic_steps;
    uint64_t nopool = predecode_counters.relookup_nopool;
    cpu->gpr[3] = 0;
    int budget = 5;
    ppc_predecoded_run(cpu, &budget);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(cpu->gpr[3], 4u);
    EXPECT_EQ(predecode_counters.generic_steps, generic + 5);
    EXPECT_EQ(predecode_counters.relookup_nopool, nopool + 1);
    // The word of primary opcode 0 is an illegal instruction.
    EXPECT_EQ(cpu->pc, PPC_VEC_PROGRAM);
    EXPECT_EQ(cpu->srr0, AT + 16);
    EXPECT_TRUE(cpu->srr1 & PPC_PROGRAM_ILLEGAL);
}

TEST_F(PpcPdxCaseTest, LittleEndianCodeRunsOnTheGenericPath)
{
    start(PPC_604, LE_PAIR);
    set_msr(PPC_MSR_LE);
    cpu->gpr[3] = 0;
    uint64_t generic = predecode_counters.generic_steps;
    run(1);
    EXPECT_EQ(cpu->gpr[3], 1u);  // the word at pc XOR 4
    EXPECT_EQ(predecode_counters.generic_steps, generic + 1);
    EXPECT_EQ(block_at(AT), nullptr);
}

TEST_F(PpcPdxCaseTest, AFailedFetchChargesNothing)
{
    start(PPC_604, STRAIGHT, PPC_VEC_ISI);
    cpu->ibatu[0] = 0x3F;  // the first 2 MB one to one
    cpu->ibatl[0] = 0x2;
    ppc_ibat_sync(cpu);
    cpu->sdr1 = 0x200000;
    ppc_mmu_flush();
    set_msr(PPC_MSR_IR);
    cpu->pc = 0x280000;  // mapped by nothing
    cpu->gpr[3] = 0;
    run(1);
    EXPECT_EQ(cpu->srr0, 0x280000u);
    EXPECT_EQ(cpu->gpr[3], 1u);  // the handler's first instruction ran
    EXPECT_EQ(cpu->pc, PPC_VEC_ISI + 4);
}

TEST_F(PpcPdxCaseTest, ABusFaultEndsTheRunWithAMachineCheck)
{
    start(PPC_604, LWZ);
    place(STRAIGHT, AT + 4);
    set_msr(PPC_MSR_ME);
    memory_set_address_mask(map, 0xFFFFFFFF, memory_bus_error_window(0x80000000, 0x8FFFFFFF));
    cpu->gpr[4] = 0x80000000;
    run(5);
    EXPECT_EQ(cpu->gpr[3], 0xFFFFFFFFu);  // the load completes, the adds after it never run
    EXPECT_EQ(cpu->pc, PPC_VEC_MACHINE_CHECK);
    EXPECT_EQ(cpu->srr0, AT);
    EXPECT_EQ(cpu->dar, 0x80000000u);
    EXPECT_EQ(cpu->msr & PPC_MSR_ME, 0u);
}

}  // namespace
