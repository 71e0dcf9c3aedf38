// The 68040's block predecoder (its encodings at the page's edges, the
// shapes it declines, line F), the decoding on first use with the
// flag-liveness elision, and the memory helpers of the fast handlers.

#include <gtest/gtest.h>

#include "core/cpu/m68020/m68020_predecode.h"
#include "m68040_pdx_fixture.h"

namespace {

using namespace m68040pdx;

constexpr uint8_t D(int n)
{
    return (uint8_t)(4 + 4 * n);
}
constexpr uint8_t A(int n)
{
    return (uint8_t)(36 + 4 * n);
}

TEST_F(Predecoded040, PredecoderEncodings)
{
    constexpr int ANY = -1;  // an operand byte the form leaves open
    struct Case {
        const char *name;
        uint32_t address;
        std::initializer_list<uint16_t> words;
        uint16_t id;
        int a, b;
        uint32_t imm, len;
    };
    const Case cases[] = {
        {"NOP on the last halfword", 0x8FFE, {0x4E71}, 1, 0, 0, 0, 0},
        {"MOVE.L #imm32,D0, 3 left", 0x8FFA, {0x203C, 0x1234, 0x5678}, 507, D(0), 3, 0x12345678, 3},
        {"MOVE.L #imm32,D0, 2 left", 0x8FFC, {0x203C, 0x1234}, 209, 0x12, 0x34, 0x203C, 0},
        {"MOVE.W (2,A0),(4,A6)", 0x8000, {0x3D68, 0x0002, 0x0004}, 475, A(6), A(0), 0x00040002, 3},
        {"MOVE.L #imm32,(2,A1)", 0x8000, {0x237C, 0, 1, 2}, 209, 0, 0, 0x237C, 0},
        {"MOVE.L (2,A0),(xxx).L", 0x8000, {0x23E8, 0x0002, 0, 0x100}, 209, 0, 2, 0x23E8, 0},
        {"MOVE.B (A7)+,D0", 0x8000, {0x101F}, 207, 0, 0, 0x101F, 0},
        {"CLR.B -(A7)", 0x8000, {0x4227}, 119, 0, 0, 0x4227, 0},
        {"MOVE.B (A6)+,D0", 0x8000, {0x101E}, 331, D(0), A(6), 0, 1},
        {"CLR.B -(A6)", 0x8000, {0x4226}, 1377, A(6), 0, 0, 1},
        {"MOVEA.W #$FFFF,A0", 0x8000, {0x307C, 0xFFFF}, 585, A(0), 2, 0xFFFF, 2},
        {"MOVE.B #$12FF,D0", 0x8000, {0x103C, 0x12FF}, 339, D(0), 2, 0xFF, 2},
        {"LEA (-2,PC),A0", 0x400000, {0x41FA, 0xFFFE}, 1659, A(0), ANY, 0x400000, 2},
        {"BEQ.S +$10", 0x8000, {0x6710}, 1577, 1, 0, 9, 1},
        {"BEQ.S +$11", 0x8000, {0x6711}, 1593, 1, 0, 0x8013, 1},
        {"BRA.S -2", 0x8000, {0x60FE}, 1570, 1, 0, 0, 1},
        {"DBRA D0,-$1000", 0x8000, {0x51C8, 0xF000}, 1639, 1, D(0), 0x7002, 2},
        {"BTST #3,(xxx).L", 0x8000, {0x0839, 0x0003, 0, 0x100}, 101, 0, 3, 0x0839, 0},
        {"BTST #35,D1", 0x8000, {0x0801, 0x0023}, 1543, D(1), 3, 0, 2},
        {"CMPM.B (A7)+,(A0)+", 0x8000, {0xB10F}, 127, 0, 0, 0xB10F, 0},
        {"CMPM.W (A7)+,(A0)+", 0x8000, {0xB14F}, 1561, A(0), A(7), 0, 1},
        {"ADDQ.L #8,A0", 0x8000, {0x5088}, 1271, A(0), 8, 0, 1},
        {"ADDQ.B #1,A0", 0x8000, {0x5208}, 23, 0, 0, 0x5208, 0},
        {"FMOVE.L D0,FP0", 0x8000, {0xF200, 0x4000}, 2, 0x40, 0, 0xF200, 0},
        {"FMOVE (A7)+ form", 0x8000, {0xF23F}, 2, 0, 0, 0xF23F, 0},
        {"MOVE16 (A0)+,(A1)+", 0x8000, {0xF620, 0x9000}, 180, 0x90, 0, 0xF620, 0},
        {"CINVA BC", 0x8000, {0xF4D8}, 116, 0, 0, 0xF4D8, 0},
        {"CPUSHA BC", 0x8000, {0xF4F8}, 133, 0, 0, 0xF4F8, 0},
        {"F420", 0x8000, {0xF420}, 159, 0, 0, 0xF420, 0},
        {"7100", 0x8000, {0x7100}, 323, 0, 0, 0x7100, 0},
        {"71FF", 0x8000, {0x71FF}, 323, 0, 0, 0x71FF, 0},
        {"line A", 0x8000, {0xA9F0}, 1673, 0, 0, 0xA9F0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        predecode_entry_t e;
        uint32_t len;
        uint16_t id = decode(c.address, c.words, &e, &len);
        EXPECT_EQ(id, c.id) << m68k_handler_name(id);
        if (c.a != ANY) {
            EXPECT_EQ(e.a, c.a);
        }
        if (c.b != ANY) {
            EXPECT_EQ(e.b, c.b);
        }
        EXPECT_EQ(e.imm, c.imm);
        EXPECT_EQ(len, c.len);
    }
}

// Every id the predecoder gives any opcode has a handler: the per-form
// handlers take 16-326, the shared table the fast forms, and only the
// FPU's general operations and the page's last halfword go generic.
TEST_F(Predecoded040, EveryIdThePredecoderGivesHasAHandler)
{
    std::mt19937 rng(40);
    std::vector<uint8_t> page(4096);
    for (uint8_t &b : page)
        b = (uint8_t)rng();
    for (uint32_t op = 0; op < 0x10000; op++) {
        for (uint32_t index : {0u, 2044u, 2046u}) {
            memory_store_be<uint16_t>(&page[2 * index], (uint16_t)op);
            predecode_entry_t e{};
            uint32_t len;
            uint16_t id = m68040_predecode_insn(page.data(), index, 2048 - index, 0x8000, &e, &len);
            bool per_form = id >= M68K_HANDLER_GENERIC_FIRST && id <= M68K_HANDLER_GENERIC_LAST;
            if (id == M68K_HANDLER_GENERIC) {
                EXPECT_EQ(op & 0xFFC0, 0xF200u);
            } else if (!per_form && !m68020_pdx_has_handler(id)) {
                ADD_FAILURE() << std::hex << "opcode " << op << " id " << std::dec << id;
                return;
            }
        }
    }
}

// The first decode of an entry stores the no-flags twin when the next
// instruction defines every flag from registers or an immediate, at the
// levels that allow the form.
TEST_F(Predecoded040, EntriesTakeTheTwinWhereTheNextInstructionRedefinesTheFlags)
{
    struct Case {
        const char *name;
        std::initializer_list<uint16_t> words;
        uint32_t index;
        uint16_t id[3];  // at elision levels 0, 1, 2
    };
    const Case cases[] = {
        {"MOVEQ; MOVEQ", {0x7201, 0x7402}, 0, {1427, 1428, 1428}},
        {"ADD.L (A0),D0; MOVEQ", {0xD090, 0x7401}, 0, {623, 623, 624}},
        {"MOVE.L D0,(A0); MOVEQ", {0x2080, 0x7401}, 0, {509, 509, 510}},
        {"BTST #3,D0; MOVEQ", {0x0800, 0x0003, 0x7401}, 0, {1543, 1544, 1544}},
        {"MOVEQ; ADD.L (A0),D1", {0x7001, 0xD290}, 0, {1427, 1427, 1427}},
        {"MOVEQ; BEQ.S", {0x7001, 0x6702}, 0, {1427, 1427, 1427}},
        {"MOVEQ; MOVEC", {0x7001, 0x4E7A, 0x0801}, 0, {1427, 1427, 1427}},
        {"MOVEQ at 2046", {0x7001, 0x7402}, 2046, {1427, 1427, 1427}},
        {"MOVEQ at 2047", {0x7001}, 2047, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        for (uint32_t level = 0; level < 3; level++) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            predecode_set_elide(level);
            predecode_drop_all();
            uint32_t at = CODE + 2 * c.index;
            code(c.words, at);
            EXPECT_EQ(run(true, at, 0), 0);  // makes the block
            predecode_block_t *block = block_of(CODE);
            ASSERT_NE(block, nullptr);
            m68040_predecode_entry(block, c.index, CODE);
            const predecode_entry_t &e = block->entries[c.index];
            EXPECT_EQ(e.id, c.id[level]);
            EXPECT_EQ(predecode_counters.elided, c.id[level] != c.id[0] ? 1u : 0u);
            if (c.index == 2047) {
                EXPECT_EQ(e.a | e.b | e.imm, 0u);
            }
            // The halfword copy holds the instruction and, inside the page,
            // the halfword after it.
            const uint16_t *copy = reinterpret_cast<const uint16_t *>(block->page_copy);
            EXPECT_EQ(copy[c.index], *c.words.begin());
            if (c.index < 2047) {
                EXPECT_EQ(copy[c.index + 1], *(c.words.begin() + 1));
            }
        }
    }
}

// ---- Memory helpers -----------------------------------------------------------

// (An)+ and -(An): the step, the address used, the write skipped and the
// register put back on a fault, and where the direct path ends.
TEST_F(Predecoded040, AddressRegisterHelpers)
{
    put32(DATA, 0x11223344);
    put32(DATA + 0xFFC, 0xA1A2A3A4);
    cpu->a[0] = DATA;
    EXPECT_EQ(m68040_read8_postinc(cpu, A(0)), 0x11u);  // the run loop's name
    EXPECT_EQ(m68040_read_postinc_16(cpu, A(0)), 0x2233u);
    EXPECT_EQ(cpu->a[0], DATA + 3);
    cpu->a[0] = DATA + 4;
    EXPECT_EQ(m68040_read_predec_32(cpu, A(0)), 0x11223344u);
    EXPECT_EQ(cpu->a[0], DATA);
    cpu->a[1] = DATA + 8;
    m68040_write_predec_16(cpu, A(1), 0xBEEF);
    EXPECT_EQ(cpu->a[1], DATA + 6);
    EXPECT_EQ(get32(DATA + 4) & 0xFFFF, 0xBEEFu);
    cpu->a[7] = DATA + 1;
    EXPECT_EQ(m68040_read_postinc_8(cpu, A(7)), 0x22u);
    EXPECT_EQ(cpu->a[7], DATA + 2) << "bytes step A7 by 1";

    // A word in the page's last byte goes through the slow path even on a
    // direct page; a word at $FFD and a long at $FFC stay direct.
    struct Slow {
        uint32_t offset;
        int size;
        bool slow;
    };
    for (const Slow &s : {Slow{0xFFF, 2, true}, Slow{0xFFD, 2, false}, Slow{0xFFC, 4, false},
                          Slow{0xFFD, 4, true}}) {
        SCOPED_TRACE(s.offset);
        cpu->a[2] = DATA + s.offset;
        uint64_t before = memory_slowpath_count;
        if (s.size == 2)
            m68040_read_postinc_16(cpu, A(2));
        else
            m68040_read_postinc_32(cpu, A(2));
        EXPECT_EQ(memory_slowpath_count != before, s.slow);
    }

    // A write that faults puts the register back; one made while a fault
    // is pending writes nothing and puts it back too.
    device->fault_all = true;
    cpu->a[3] = DEVICE + 0x10;
    m68040_write_postinc_8(cpu, A(3), 0x55);
    EXPECT_EQ(cpu->a[3], DEVICE + 0x10);
    EXPECT_TRUE(memory_fault_pending);
    put32(DATA + 0x20, 0);
    cpu->a[4] = DATA + 0x20;
    m68040_write_postinc_32(cpu, A(4), 0xFFFFFFFF);
    EXPECT_EQ(cpu->a[4], DATA + 0x20);
    EXPECT_EQ(get32(DATA + 0x20), 0u);
    // A read that faults keeps the step: its caller puts the register back.
    memory_fault_pending = 0;
    cpu->a[3] = DEVICE + 0x10;
    m68040_read_predec_32(cpu, A(3));
    EXPECT_EQ(cpu->a[3], DEVICE + 0xC);
    memory_fault_pending = 0;
}

TEST_F(Predecoded040, MovemHelpers)
{
    // MOVEM.L D0/A7,-(A7): A7 stored as its value minus 4.
    cpu->d[0] = 0xD0D0D0D0;
    cpu->a[7] = DATA + 0x100;
    m68040_fast_movem_store_predec(cpu, 0x8001, A(7), 32);
    EXPECT_EQ(get32(DATA + 0xFC), DATA + 0xFC);
    EXPECT_EQ(get32(DATA + 0xF8), 0xD0D0D0D0u);
    EXPECT_EQ(cpu->a[7], DATA + 0xF8);
    // MOVEM.W A3,-(A3): A3 minus 2.
    cpu->a[3] = DATA + 0x200;
    m68040_fast_movem_store_predec(cpu, 0x0010, A(3), 16);
    EXPECT_EQ(get32(DATA + 0x1FC) & 0xFFFF, (DATA + 0x1FE) & 0xFFFF);
    EXPECT_EQ(cpu->a[3], DATA + 0x1FE);
    // Empty masks move nothing and leave the base.
    cpu->a[0] = DATA + 0x300;
    m68040_fast_movem_store_predec(cpu, 0, A(0), 32);
    EXPECT_EQ(cpu->a[0], DATA + 0x300);
    m68040_movem_load_regs(cpu, 0, DATA + 0x400, 32, A(0));
    EXPECT_EQ(cpu->a[0], DATA + 0x400);

    // MOVEM.W (A0)+,D0/A0: D0 sign-extended, A0 at the final address.
    put32(DATA + 0x500, 0x8001FFFE);
    m68040_fast_movem_load(cpu, 0x0101, DATA + 0x500, 16, A(0));
    EXPECT_EQ(cpu->d[0], 0xFFFF8001u);
    EXPECT_EQ(cpu->a[0], DATA + 0x504);

    // MOVEM.L D0-D3 to (An) from D0 upwards.
    for (int i = 0; i < 4; i++)
        cpu->d[i] = 0x100 + (uint32_t)i;
    m68040_fast_movem_store(cpu, 0x000F, DATA + 0x600, 32);
    EXPECT_EQ(get32(DATA + 0x600), 0x100u);
    EXPECT_EQ(get32(DATA + 0x60C), 0x103u);

    // MOVEM.L D0-D3,-(A0) whose second write faults: the first long is
    // written, A0 keeps its value.
    device->faulting = {8};
    cpu->a[0] = DEVICE + 0x10;
    m68040_fast_movem_store_predec(cpu, 0xF000, A(0), 32);
    EXPECT_TRUE(memory_fault_pending);
    EXPECT_EQ(cpu->a[0], DEVICE + 0x10);
    EXPECT_EQ(memory_load_be<uint32_t>(&device->bytes[0xC]), 0x103u);
    memory_fault_pending = 0;

    // MOVEM.L (A0)+,D0-D3 whose third read faults: no register changes,
    // A0 back at the address given.
    cpu->a[0] = 0x1234;
    m68040_fast_movem_load(cpu, 0x000F, DEVICE, 32, A(0));
    EXPECT_TRUE(memory_fault_pending);
    EXPECT_EQ(cpu->d[0], 0x100u);
    EXPECT_EQ(cpu->d[3], 0x103u);
    EXPECT_EQ(cpu->a[0], DEVICE);
    memory_fault_pending = 0;
}

}  // namespace
