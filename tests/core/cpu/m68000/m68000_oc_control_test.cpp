// The opcode-class handlers of program flow, the system instructions and the
// shifts, each run on its own: the case's entry is forced to the class under
// test (whatever id the block predecoder would give the instruction), and
// the outcome over random registers, flags, privilege and memory must be
// the switch core's for the same instruction. A few behaviours are checked
// by their own rule: the classes the 68000 lacks, STOP's slice end and the
// peripheral moves' byte lanes.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_oc.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_codepage.h"
#include "m68000_devices.h"
#include "m68000_fixture.h"

namespace {

constexpr uint32_t RAM = 0x40000;
constexpr uint32_t IMAGE = 0x1000, IMAGE_END = 0x7000;
constexpr uint32_t HANDLERS = 0x8000;  // vector n leads to HANDLERS + 4n
constexpr uint32_t DATA = 0x10000;
constexpr uint32_t SSP = 0x3C000, USP = 0x38000;
constexpr uint32_t DEVICE = 0xD00000;

constexpr uint32_t VEC_ILLEGAL = 4, VEC_LINE_F = 11;

struct Case {
    std::string name;
    uint32_t address;
};

// Everything an instruction may change but memory.
struct State {
    std::array<uint32_t, 24> w;
    bool operator==(const State &o) const { return w == o.w; }
};

class OpcodeClassControl : public m68ktest::PredecodedTest {
protected:
    void SetUp() override
    {
        build(RAM, false);
        start_predecode();
    }

    // The cases of an assembled image placed at IMAGE.
    std::vector<Case> cases(const std::string &image_name, std::vector<uint8_t> *image)
    {
        *image = tqtest::read_file(tqtest::guest_path(image_name + ".bin"));
        std::vector<Case> list;
        EXPECT_FALSE(image->empty());
        EXPECT_LE(image->size(), IMAGE_END - IMAGE);
        for (size_t at = 0; at + 8 <= image->size(); at += 8) {
            uint32_t name = memory_load_be<uint32_t>(&(*image)[at]);
            if (!name)
                break;
            uint32_t insn = memory_load_be<uint32_t>(&(*image)[at + 4]);
            list.push_back({reinterpret_cast<const char *>(&(*image)[name]), IMAGE + insn});
        }
        return list;
    }

    // Runs one slice of one instruction at pc on a tier; with forced_id the
    // predecoded tier runs the instruction's entry as that id. An odd PC
    // left behind is fetched in a second slice, which takes the address
    // error.
    void run_one(bool predecoded, uint32_t pc, uint16_t forced_id)
    {
        cpu->pc = pc;
        for (int slice = 0; slice < 2; slice++) {
            int budget = 1;
            cpu_slice_skipped = 0;
            if (!predecoded) {
                m68000_switch_core(cpu, &budget);
            } else {
                if (slice == 0) {
                    predecode_drop_all();
                    force(pc, forced_id);
                }
                m68000_predecoded_run(cpu, &budget);
            }
            if (!(cpu->pc & 1) || cpu->stopped)
                break;
        }
    }

    // Decodes nothing: the entry of the instruction at pc gets id, the
    // opcode as its immediate, and the page copy the opcode.
    void force(uint32_t pc, uint16_t id)
    {
        uint32_t page = pc & ~0xFFFu;
        predecode_block_t *block = predecode_find_block(ram(page), page, PREDECODE_FAMILY_68K);
        ASSERT_NE(block, nullptr);
        uint32_t index = (pc - page) / 2;
        uint16_t op = get16(pc);
        block->entries[index] = predecode_entry_t{id, 0, 0, op};
        reinterpret_cast<uint16_t *>(block->page_copy)[index] = op;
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
        s.w[22] = cpu->core[0] & 0xFFFF;
        s.w[23] = cpu->core[1];
        return s;
    }

    // Registers, flags and privilege for one trial: address registers at
    // data addresses (one in eight odd), a small even index in A6.
    void randomize(std::mt19937 &rng)
    {
        for (int i = 0; i < 8; i++)
            cpu->d[i] = (rng() & 1) ? rng() : rng() % 70;
        for (int i = 0; i < 6; i++)
            cpu->a[i] = DATA + (rng() % 0x10000) - (rng() % 8 == 0 ? 1 : 0);
        cpu->a[6] = 2 * (rng() % 64);
        bool supervisor = rng() % 4 != 0;
        set_mode(supervisor, SSP, USP);
        cpu->mask = 7;
        uint32_t ccr = rng();
        cpu->x = (ccr >> 4) & 1;
        cpu->n = (ccr >> 3) & 1;
        cpu->z = (ccr >> 2) & 1;
        cpu->v = (ccr >> 1) & 1;
        cpu->c = ccr & 1;
        cpu->trace = 0;
        cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
        cpu->ipl = cpu->nmi = 0;
        cpu->insn_pc = 0;
        cpu->core[0] = cpu->core[1] = 0;
    }

    // Random memory around the image, the vectors leading to HANDLERS.
    std::vector<uint8_t> memory(std::mt19937 &rng, const std::vector<uint8_t> &image)
    {
        std::vector<uint8_t> mem(RAM);
        for (uint8_t &b : mem)
            b = (uint8_t)rng();
        for (uint32_t v = 0; v < 256; v++)
            memory_store_be<uint32_t>(&mem[4 * v], HANDLERS + 4 * v);
        std::copy(image.begin(), image.end(), mem.begin() + IMAGE);
        return mem;
    }

    // Loads the image of the ordinary cases with zeroed memory around it
    // and gives the address of the nth case named name.
    uint32_t place(const std::string &name, int nth = 0)
    {
        std::vector<uint8_t> image;
        std::vector<Case> list = cases("m68000_oc_control_cases", &image);
        std::memset(ram(0), 0, RAM);
        for (uint32_t v = 0; v < 256; v++)
            put32(4 * v, HANDLERS + 4 * v);
        std::copy(image.begin(), image.end(), ram(IMAGE));
        for (const Case &c : list)
            if (c.name == name && nth-- == 0)
                return c.address;
        ADD_FAILURE() << "no case " << name;
        return IMAGE;
    }

    // The 6-byte frame at the supervisor stack: stacked PC.
    uint32_t stacked_pc() { return get32(cpu->a[7] + 2); }

    // Every case of the image against the switch core, forced to its class.
    void compare_with_switch_core(const std::string &image_name, int trials)
    {
        std::vector<uint8_t> image;
        std::vector<Case> list = cases(image_name, &image);
        ASSERT_GT(list.size(), 10u);
        std::mt19937 rng(0x0C1A55);
        std::vector<std::vector<uint8_t>> memories;
        for (int i = 0; i < 3; i++)
            memories.push_back(memory(rng, image));
        std::vector<uint8_t> after(RAM);
        for (const Case &c : list) {
            uint16_t id = m68000_oc_id(c.name.c_str());
            for (int trial = 0; trial < trials; trial++) {
                const std::vector<uint8_t> &mem = memories[rng() % memories.size()];
                uint32_t seed = rng();
                std::mt19937 regs(seed);
                std::copy(mem.begin(), mem.end(), ram(0));
                randomize(regs);
                run_one(false, c.address, id);
                State want = state();
                std::memcpy(after.data(), ram(0), RAM);

                regs.seed(seed);
                std::copy(mem.begin(), mem.end(), ram(0));
                randomize(regs);
                run_one(true, c.address, id);
                State got = state();
                for (size_t w = 0; w < want.w.size(); w++)
                    ASSERT_EQ(want.w[w], got.w[w])
                        << c.name << " at " << std::hex << c.address << " trial " << std::dec
                        << trial << " word " << w;
                if (std::memcmp(after.data(), ram(0), RAM) != 0) {
                    uint32_t a = 0;
                    while (after[a] == *ram(a))
                        a++;
                    FAIL() << c.name << " trial " << trial << " byte " << std::hex << a;
                }
            }
        }
    }
};

TEST_F(OpcodeClassControl, EveryClassMatchesTheSwitchCore)
{
    compare_with_switch_core("m68000_oc_control_cases", 24);
}

// The handler of these ids takes no notice of the opcode: given a NOP, each
// raises its exception with the instruction's address stacked.
TEST_F(OpcodeClassControl, ClassesThe68000LacksTakeTheirExceptions)
{
    static const char *const illegal[] = {
        "BFCHG_DN",        "BFEXTU_EA",        "BFTST_DN",      "BKPT_DATA",     "CALLM_DATA_EA",
        "CAS2_L_DC_DU_RN", "CAS_W_DC_DU_EA",   "CHK2_W_EA_DN",  "CHK_L_EA_DN",   "DIVS_L_EA_DR_DQ",
        "LINK_L_AN_DISP",  "MOVEC_RN_RC",      "MOVES_W_RN_EA", "MOVE_B_CCR_EA", "MULS_L_EA_DH_DL",
        "PACK_AY_AX",      "RTD_DISPLACEMENT", "RTM_RN",        "TRAPCC_W_DATA", "UNPK_DY_DX",
        "ILLEGAL",         "UNDEFINED"};
    static const char *const line_f[] = {"FBCC_L_DISPLACEMENT", "FPU_SCCDBCC",       "FRESTORE_EA",
                                         "MOVE16_AN_P_AN_P",    "MOVE16_XXX_L_AN_P", "PBCC_L",
                                         "PFLUSHN_AN",          "PMMU_SCCDBCC",      "PTESTW_AN",
                                         "CINVA_CACHES",        "CPUSHP_CACHES_AN"};
    struct Expect {
        const char *name;
        uint32_t vector;
    };
    std::vector<Expect> expect;
    for (const char *name : illegal)
        expect.push_back({name, VEC_ILLEGAL});
    for (const char *name : line_f)
        expect.push_back({name, VEC_LINE_F});
    expect.push_back({"ATRAP", 10});
    for (const Expect &x : expect) {
        uint32_t pc = place("NOP");
        set_mode(false, SSP, USP);
        run_one(true, pc, m68000_oc_id(x.name));
        EXPECT_EQ(cpu->pc, HANDLERS + 4 * x.vector) << x.name;
        EXPECT_EQ(stacked_pc(), pc) << x.name;
        EXPECT_EQ(cpu->a[7], SSP - 6) << x.name;
    }
}

// STOP ends the slice and gives its rest back; it stops the processor
// unless tracing; in user mode it is a privilege violation that reads no
// immediate.
TEST_F(OpcodeClassControl, StopEndsTheSlice)
{
    uint16_t id = m68000_oc_id("STOP_DATA");
    for (bool trace : {false, true}) {
        uint32_t pc = place("STOP_DATA");
        set_mode(true, SSP, USP);
        cpu->trace = trace ? 2 : 0;
        cpu->stopped = 0;
        cpu->pc = pc;
        predecode_drop_all();
        force(pc, id);
        int budget = 10;
        cpu_slice_skipped = 0;
        m68000_predecoded_run(cpu, &budget);
        EXPECT_EQ(budget, 0);
        EXPECT_EQ(cpu_slice_skipped, 9u);
        EXPECT_EQ(cpu->stopped, trace ? 0u : 1u);
        EXPECT_EQ(cpu->pc, pc + 4);
        EXPECT_EQ(cpu_get_sr(cpu), 0x2700);
    }
    uint32_t pc = place("STOP_DATA");
    set_mode(false, SSP, USP);
    cpu->stopped = 0;
    run_one(true, pc, id);
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->pc, HANDLERS + 4 * 8);
    EXPECT_EQ(stacked_pc(), pc);
}

// MOVE <ea>,SR tests the mode before the privilege: An is illegal even in
// user mode; a valid mode in user mode reads nothing.
TEST_F(OpcodeClassControl, MoveToSrTestsTheModeFirst)
{
    uint16_t id = m68000_oc_id("MOVE_EA_SR");
    uint32_t pc = place("MOVE_EA_SR", 0);     // move %d1,%sr
    put16(pc, (uint16_t)(get16(pc) | 0x08));  // mode 1, which no assembler emits
    set_mode(false, SSP, USP);
    run_one(true, pc, id);
    EXPECT_EQ(cpu->pc, HANDLERS + 4 * VEC_ILLEGAL);

    pc = place("MOVE_EA_SR", 4);  // move (%a2)+,%sr
    set_mode(false, SSP, USP);
    cpu->a[2] = DATA;
    run_one(true, pc, id);
    EXPECT_EQ(cpu->pc, HANDLERS + 4 * 8);
    EXPECT_EQ(cpu->a[2], DATA);
    EXPECT_EQ(stacked_pc(), pc);
}

// MOVEP moves bytes at every other address, an odd base included, with no
// address error; the word form keeps the register's upper word.
TEST_F(OpcodeClassControl, MovepUsesEveryOtherByte)
{
    uint32_t pc = place("MOVEP_L_DX_D16AY");  // movep.l %d4,7(%a4)
    set_mode(true, SSP, USP);
    cpu->a[4] = DATA;
    cpu->d[4] = 0x11223344;
    run_one(true, pc, m68000_oc_id("MOVEP_L_DX_D16AY"));
    EXPECT_EQ(cpu->pc, pc + 4);
    const uint8_t want[8] = {0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(get8(DATA + 7 + i), want[i]) << i;

    pc = place("MOVEP_W_D16AY_DX");  // movep.w 2(%a1),%d1
    set_mode(true, SSP, USP);
    cpu->a[1] = DATA + 1;
    cpu->d[1] = 0xAAAA5555;
    put8(DATA + 3, 0x12);
    put8(DATA + 4, 0xEE);
    put8(DATA + 5, 0x34);
    run_one(true, pc, m68000_oc_id("MOVEP_W_D16AY_DX"));
    EXPECT_EQ(cpu->d[1], 0xAAAA1234u);
    EXPECT_EQ(cpu->pc, pc + 4);
}

// A bus error inside an instruction: the memory shift keeps the flags of
// the value it read and skips its write; the write-only destinations and
// the stack frames give their address registers back; the returns keep
// their stack steps; MOVEP writes all its bytes. The frame carries the
// instruction's address + 2.
TEST_F(OpcodeClassControl, BusErrorsInsideTheClasses)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    const uint32_t D = DEVICE + 0x20;
    struct Row {
        const char *name;
        int nth;
        bool user;
        uint32_t a2, a7;  // A7 is the user stack pointer in user mode
        uint32_t want_a2, want_a7;
        uint16_t ccr;       // in the frame's SR
        const char *calls;  // the device's calls
    };
    const Row rows[] = {
        {"LSL_W_EA", 1, false, D, SSP, D, SSP, 0x11, "r16@20 "},                   // lsl.w (%a2)+
        {"SCC_EA", 2, false, D, SSP, D, SSP, 0x00, "w8@20=0 "},                    // sls (%a2)+
        {"MOVE_W_SR_EA", 2, false, D + 2, SSP, D + 2, SSP, 0x00, "w16@20=2700 "},  // -(%a2)
        {"LINK", 0, true, 0x1234, D + 4, 0x1234, D + 4, 0x00, "w32@20=1234 "},
        {"UNLK", 0, true, D, USP, D, USP, 0x00, "r32@20 "},
        {"RTS", 0, true, 0, D, 0, D + 4, 0x00, "r32@20 "},
        {"MOVEP_W_DX_D16AY", 0, false, 0, SSP, 0, SSP, 0x00, "w8@20=12 w8@22=34 "},
    };
    for (const Row &r : rows) {
        uint32_t pc = place(r.name, r.nth);
        set_mode(!r.user, r.user ? SSP : r.a7, r.user ? r.a7 : USP);
        cpu->a[2] = r.a2;
        cpu->a[3] = D;  // movep.w %d3,0(%a3)
        cpu->d[3] = 0x1234;
        device.bytes[0x20] = 0x80;
        device.bytes[0x21] = 0x01;
        device.calls.clear();
        run_one(true, pc, m68000_oc_id(r.name));
        std::string calls;
        for (const std::string &c : device.calls)
            calls += c + " ";
        EXPECT_EQ(calls, r.calls) << r.name;
        EXPECT_EQ(cpu->a[2], r.want_a2) << r.name;
        EXPECT_EQ(r.user ? cpu->usp : cpu->a[7] + 14, r.want_a7) << r.name;
        EXPECT_EQ(cpu->pc, HANDLERS + 4 * 2) << r.name;
        EXPECT_EQ(cpu->a[7], SSP - 14) << r.name;
        EXPECT_EQ(get32(SSP - 14 + 10), pc + 2) << r.name;
        EXPECT_EQ(get16(SSP - 14 + 8) & 0x1F, r.ccr) << r.name;
    }
}

}  // namespace
