// The 53C825A and its SCRIPTS processor driven from the host side over a
// SCSI bus with a disk target: programs written here from the instruction
// encodings run to the expected bus phases, memory and interrupt status;
// the register file, its FIFO lanes and interrupt logic; selection
// time-outs, failures and checkpoints.
#include "core/peripherals/pci/cards/sym53c8xx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/log_capture.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace {

// Memory ends at $40000. Programs, data and message buffers lie below it, and an address such as
// $00F00000 is outside it.
constexpr uint32_t kRam = 0x40000;
constexpr uint32_t kProg = 0x1000;
constexpr uint32_t kData = 0x8000;
constexpr uint32_t kHz = 33000000;

// Registers.
enum : uint32_t {
    // Byte offsets into the register file. Wider registers such as DSP and DSPS are named by their
    // lowest byte, which holds the least significant bits.
    SCNTL1 = 0x01,
    SDID = 0x06,
    GPREG = 0x07,
    SFBR = 0x08,
    DSTAT = 0x0C,
    SSTAT1 = 0x0E,
    DSA = 0x10,
    ISTAT = 0x14,
    CTEST1 = 0x19,
    CTEST2 = 0x1A,
    CTEST3 = 0x1B,
    CTEST4 = 0x21,
    CTEST6 = 0x23,
    DBC = 0x24,
    DSP = 0x2C,
    DSPS = 0x30,
    SCRATCHA = 0x34,
    DIEN = 0x39,
    DCNTL = 0x3B,
    SIEN0 = 0x40,
    SIST0 = 0x42,
    SIST1 = 0x43,
    GPCNTL = 0x47,
    STIME0 = 0x48,
};

// Phases of Block Moves and compares.
enum : uint32_t { DATA_OUT = 0, DATA_IN = 1, COMMAND = 2, STATUS = 3, MSG_OUT = 6, MSG_IN = 7 };

// ---- Instruction encodings -----------------------------------------------------------

using Program = std::vector<uint32_t>;

// The phase sits above a 24-bit count, so a larger count would spill into the phase. move(MSG_IN,
// 5, 0x3100) gives $07000005, $00003100.
Program move(uint32_t phase, uint32_t count, uint32_t address)
{
    return {phase << 24 | count, address};
}
Program select(uint32_t id, bool atn)
{
    return {0x40000000u | (atn ? 1u << 24 : 0) | id << 16, 0};
}
Program wait_disconnect()
{
    return {0x48000000u, 0};
}
Program wait_reselect(uint32_t alternate)
{
    return {0x50000000u, alternate};
}
Program set_bits(uint32_t bits)
{
    return {0x58000000u | bits, 0};
}
Program clear_bits(uint32_t bits)
{
    return {0x60000000u | bits, 0};
}
constexpr uint32_t kAck = 1u << 6, kAtn = 1u << 3, kCarry = 1u << 10;
// Read/Write: opcode 5 SFBR to register, 6 register to SFBR, 7 read-modify-write.
Program alu(uint32_t opcode, uint32_t op, uint32_t reg, uint32_t data)
{
    // For example, adding $20 to SCRATCHA is alu(7, 6, 0x34, 0x20): $78000000 for the
    // read-modify-write, 6 << 24, $34 << 16 and $20 << 8 make $7E342000.
    return {1u << 30 | opcode << 27 | op << 24 | reg << 16 | data << 8, 0};
}
Program jump(uint32_t condition, uint32_t target)
{
    return {0x80000000u | condition, target};
}
Program call(uint32_t target)
{
    return {0x88080000u, target};
}
Program ret()
{
    return {0x90080000u, 0};
}
Program interrupt(uint32_t vector, uint32_t condition = 1u << 19)
{
    return {0x98000000u | condition, vector};
}
// Bit 20 is what separates this from a plain interrupt: the status is raised, but the program goes
// on with the next instruction.
Program intfly(uint32_t vector)
{
    return {0x98180000u, vector};
}
// Three words long where the other instructions take two, which matters when label positions are
// counted.
Program memory_move(uint32_t count, uint32_t source, uint32_t destination)
{
    return {0xC0000000u | count, source, destination};
}
// With dsa set, the address is an offset added to the DSA register. Storing two bytes of SCRATCHA
// at DSA + $10 encodes as $F0340002, $00000010.
Program load_store(bool load, uint32_t reg, uint32_t n, uint32_t address, bool dsa = false)
{
    return {0xE0000000u | (dsa ? 1u << 28 : 0) | (load ? 1u << 24 : 0) | reg << 16 | n, address};
}
// Bit 19 is the outcome the jump waits for: it is taken when the comparison's result equals that
// bit. With no compare bit the result counts as true, so kIfTrue alone always jumps and 0 never
// does. The data to compare is in bits 0-7, the bits to ignore in 8-15 and the phase from bit 24.
constexpr uint32_t kIfTrue = 1u << 19, kCmpData = 1u << 18, kCmpPhase = 1u << 17,
                   kCmpCarry = 1u << 21;

// Joins instruction sequences into one program. The operands have no position of their own, so
// absolute jump targets must be worked out from the word count of everything before them.
Program operator+(Program a, const Program &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Without a scheduler, which is how SetUp leaves it, a program runs to its stop inside the write
// that starts it, and a test can check results at once. After with_scheduler, the start is an
// event and time has to be advanced with run_ns.
class Sym : public ::testing::Test {
protected:
    config_t machine = {};
    config_image_table_t table = {};
    scsi_t *bus = nullptr;
    sym53c8xx_t *chip = nullptr;
    image_t *disk = nullptr;

    void SetUp() override
    {
        machine.memory = memory_new(32, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(machine.memory, nullptr);
        machine.images = &table;
        build(nullptr);
    }
    void TearDown() override
    {
        // Users go before what they use: the chip is attached to the bus, the bus has the disk,
        // and chip and bus were both created with the scheduler.
        sym53c8xx_delete(chip);
        scsi_delete(bus);
        for (image_t *&image : table.items)
            image_close(image);
        scheduler_free(machine.scheduler);
        memory_free(machine.memory);
        tqtest::reset_memory_state();
    }
    // The chip and its bus, with a disk of 64 patterned blocks at ID 1.
    void build(scheduler_t *scheduler)
    {
        // Chip and bus are made anew because they take the scheduler when they are created. On the
        // first call both pointers are still null.
        sym53c8xx_delete(chip);
        scsi_delete(bus);
        machine.scheduler = scheduler;
        bus = scsi_init(scheduler, nullptr, &table, "scsi");
        ASSERT_NE(bus, nullptr);
        // The disk outlives a rebuild: it is created and entered in the image table once, then
        // attached again to the new bus.
        if (!disk) {
            disk = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
            ASSERT_NE(disk, nullptr);
            std::vector<uint8_t> bytes = pattern(0, 64 * 512);
            ASSERT_EQ(image_write_data(disk, 0, bytes.data(), bytes.size()), bytes.size());
            table.items[table.count++] = disk;
        }
        scsi_attach_device(bus, 1, "TQ", "DISK", "1.0", disk, SCSI_TYPE_HD, 512, false);
        chip = sym53c8xx_create_channel(&machine, 0, "53c825-0");
        ASSERT_NE(chip, nullptr);
        sym53c8xx_attach_bus(chip, bus);
    }
    // Call this once per test and before any register set-up. It replaces the chip, so earlier
    // register writes are lost, and TearDown frees just the scheduler stored last.
    void with_scheduler()
    {
        cpu_ops_t ops = chiptest::idle_cpu_ops();
        scheduler_t *s = scheduler_new(&ops, nullptr);
        ASSERT_NE(s, nullptr);
        scheduler_set_frequency(s, kHz);
        build(s);
    }
    void run_ns(uint64_t ns)
    {
        chiptest::advance(machine.scheduler, scheduler_ns_to_cycles(machine.scheduler, ns));
    }

    static std::vector<uint8_t> pattern(size_t from, size_t length)
    {
        std::vector<uint8_t> bytes(length);
        // 512 * 13 is a multiple of 256, so the first term alone would make all blocks identical.
        // Adding the block number tells them apart: block 3 starts with byte 3, block 7 with 7.
        for (size_t i = 0; i < length; i++)
            bytes[i] = (uint8_t)((from + i) * 13 + (from + i) / 512);
        return bytes;
    }
    uint8_t *ram(uint32_t a) { return memory_buffer_ptr(machine.memory, a); }
    std::vector<uint8_t> bytes(uint32_t a, size_t n) { return {ram(a), ram(a) + n}; }
    void put_bytes(uint32_t a, const std::vector<uint8_t> &b)
    {
        std::copy(b.begin(), b.end(), ram(a));
    }
    void put_words(uint32_t a, const Program &words)
    {
        // SCRIPTS words are stored least significant byte first, whatever the host's own byte
        // order.
        for (size_t i = 0; i < words.size(); i++)
            for (int k = 0; k < 4; k++)
                ram(a + 4 * (uint32_t)i)[k] = (uint8_t)(words[i] >> 8 * k);
    }
    uint32_t le32(uint32_t a)
    {
        return ram(a)[0] | ram(a)[1] << 8 | ram(a)[2] << 16 | (uint32_t)ram(a)[3] << 24;
    }

    // A read as the host does it, with its side effects: reading DSTAT, SIST0 or SIST1 clears what
    // was latched there.
    uint8_t r(uint32_t reg) { return (uint8_t)sym53c8xx_bar_read(chip, reg, 1); }
    // Looks at a register without those side effects, so a pending interrupt stays pending. reg32
    // is built on this one.
    uint8_t peek(uint32_t reg) { return sym53c8xx_reg_read(chip, reg, true); }
    void w(uint32_t reg, uint8_t v) { sym53c8xx_bar_write(chip, reg, v, 1); }
    uint32_t reg32(uint32_t reg)
    {
        return peek(reg) | peek(reg + 1) << 8 | peek(reg + 2) << 16 | (uint32_t)peek(reg + 3) << 24;
    }
    // The program at kProg, started by the host's write of DSP's last byte.
    void run(const Program &program)
    {
        // The program must be in memory before DSP is written, since the last of the four byte
        // writes starts execution. A start is ignored while interrupt status is unread, so tests
        // read the status registers between runs.
        put_words(kProg, program);
        for (int k = 0; k < 4; k++)
            w(DSP + k, (uint8_t)(kProg >> 8 * k));
    }
    // A label's address: the byte offset of word index i in the program.
    static uint32_t at(size_t word) { return kProg + 4 * (uint32_t)word; }
};

// ---- A whole command ---------------------------------------------------------------

TEST_F(Sym, ACommandRunsThroughEveryPhaseWithNegotiation)
{
    tqtest::LogCapture log({"scripts"}, 3);
    constexpr uint32_t kMsg = 0x3000, kReply = 0x3100, kCdb = 0x3200, kStat = 0x3300,
                       kMsgIn = 0x3400;
    put_bytes(kMsg, {0xC0, 0x01, 0x03, 0x01, 12, 31});  // IDENTIFY, SDTR period 12 offset 31
    put_bytes(kCdb, {0x08, 0, 0, 3, 2, 0});             // READ(6) blocks 3 and 4
    // Both bytes start out as something other than the expected 0, so a 0 afterwards must have
    // come over the bus.
    ram(kStat)[0] = ram(kMsgIn)[0] = 0xEE;
    // Lets the Interrupt instruction drive the interrupt line; DSTAT would record it without this,
    // but the line would stay low.
    w(DIEN, 0x04);
    // Selecting with ATN makes the target ask for the message first. ACK is still held after the
    // final message byte, and the target cannot leave the bus until it is cleared, hence the Clear
    // before Wait Disconnect.
    run(select(1, true) + move(MSG_OUT, 6, kMsg) + move(MSG_IN, 5, kReply) +
        move(COMMAND, 6, kCdb) + move(DATA_IN, 1024, kData) + move(STATUS, 1, kStat) +
        move(MSG_IN, 1, kMsgIn) + clear_bits(kAck) + wait_disconnect() + interrupt(0x1234));

    // The program offers period 12 and offset 31; the answer settles on the slower period 25 and
    // the smaller offset 16.
    EXPECT_EQ(bytes(kReply, 5), (std::vector<uint8_t>{0x01, 0x03, 0x01, 25, 16}));
    EXPECT_EQ(bytes(kData, 1024), pattern(3 * 512, 1024));
    EXPECT_EQ(ram(kStat)[0], 0);
    EXPECT_EQ(ram(kMsgIn)[0], 0);
    EXPECT_EQ(reg32(DSPS), 0x1234u);
    EXPECT_EQ(peek(SDID), 1);
    EXPECT_EQ(peek(SSTAT1) & 7, 0);
    EXPECT_TRUE(sym53c8xx_irq(chip));
    // ISTAT shows that a DMA-side interrupt is pending without clearing it. The DSTAT read that
    // follows returns $80 for the empty FIFO plus $04 for the Interrupt instruction, and drops the
    // line.
    EXPECT_EQ(r(ISTAT), 0x01);
    EXPECT_EQ(r(DSTAT), 0x84);
    EXPECT_FALSE(sym53c8xx_irq(chip));
    EXPECT_EQ(r(SIST0), 0);  // the Wait Disconnect kept the disconnect expected
    EXPECT_TRUE(log.contains("ch0: selected target 1 with ATN"));
    EXPECT_TRUE(log.contains("ch0: SDTR agreed, period=25 offset=16"));
    EXPECT_EQ(scsi_bus_phase(bus), (uint32_t)SCSI_PHASE_BUS_FREE);
}

TEST_F(Sym, DataInMovesStopShortOnlyWhenTheTargetRunsOut)
{
    constexpr uint32_t kCdb = 0x3200;
    put_bytes(kCdb, {0x08, 0, 0, 7, 2, 0});  // READ(6) two blocks: 1024 bytes
    // Enables the phase-mismatch interrupt, which the second move below relies on to raise the
    // line.
    w(SIEN0, 0x80);
    run(select(1, false) + move(COMMAND, 6, kCdb) + move(DATA_IN, 300, kData) + interrupt(1));
    EXPECT_EQ(r(DSTAT), 0x84);
    EXPECT_EQ(bytes(kData, 300), pattern(7 * 512, 300));
    // SFBR keeps the first byte of the move, here 7, the first byte of block 7.
    EXPECT_EQ(peek(SFBR), pattern(7 * 512, 1)[0]);
    EXPECT_EQ(scsi_bus_phase(bus), (uint32_t)SCSI_PHASE_DATA_IN);  // the rest waits

    // A move larger than what is left ends short when the target goes to STATUS.
    run(move(DATA_IN, 2000, kData + 300) + interrupt(2));
    EXPECT_EQ(bytes(kData + 300, 724), pattern(7 * 512 + 300, 724));
    EXPECT_TRUE(sym53c8xx_irq(chip));
    EXPECT_EQ(r(SIST0), 0x80);
    EXPECT_EQ(reg32(DBC) & 0xFFFFFF, 2000u - 724);
    EXPECT_EQ(reg32(DSP), at(2));  // past the move
    EXPECT_EQ(peek(SSTAT1) & 7, STATUS);

    // A Block Move in the wrong phase stays on its instruction.
    run(move(MSG_IN, 1, kData) + interrupt(3));
    EXPECT_EQ(r(SIST0), 0x80);
    EXPECT_EQ(reg32(DSP), at(0));
    EXPECT_EQ(reg32(DBC) & 0xFFFFFF, 1u);
}

TEST_F(Sym, AnUnexpectedDisconnectIsReportedAfterTheRun)
{
    constexpr uint32_t kCdb = 0x3200;
    put_bytes(kCdb, {0x00, 0, 0, 0, 0, 0});  // TEST UNIT READY
    // No Wait Disconnect here, so the target's release of the bus was not announced. The program
    // still reaches its Interrupt, and the disconnect is found in SIST0 beside it.
    run(select(1, false) + move(COMMAND, 6, kCdb) + move(STATUS, 1, kData) +
        move(MSG_IN, 1, kData + 1) + clear_bits(kAck) + interrupt(9));
    EXPECT_EQ(r(DSTAT), 0x84);
    EXPECT_EQ(r(SIST0), 0x04);
    EXPECT_EQ(peek(ISTAT) & 0x08, 0);  // no longer connected
}

// ---- Transfer control and the ALU -----------------------------------------------

TEST_F(Sym, JumpConditionsFollowCarryDataAndPhase)
{
    struct Case {
        const char *name;
        Program setup;
        uint32_t condition;
        uint32_t vector;  // 2 when the jump was taken
    };
    // Opcode 6 with operation 0 just loads SFBR with the data byte. In the masked row $5A and $5B
    // differ in bit 0 alone, and mask $01 ignores it. The phase rows run without a connection,
    // where the idle phase lines read as 0, the code for Data Out.
    const Case cases[] = {
        {"always", {}, kIfTrue, 2},
        {"never", {}, 0, 1},
        {"data equal", alu(6, 0, 0, 0x5A), kIfTrue | kCmpData | 0x5A, 2},
        {"data differs", alu(6, 0, 0, 0x5A), kIfTrue | kCmpData | 0x5B, 1},
        {"data masked", alu(6, 0, 0, 0x5A), kIfTrue | kCmpData | 0x01 << 8 | 0x5B, 2},
        {"if false, differs", alu(6, 0, 0, 0x5A), kCmpData | 0x5B, 2},
        {"carry set", set_bits(kCarry), kCmpCarry | kIfTrue, 2},
        {"carry clear wanted", set_bits(kCarry), kCmpCarry, 1},
        {"phase data out", {}, kIfTrue | kCmpPhase | DATA_OUT << 24, 2},
        {"phase data in", {}, kIfTrue | kCmpPhase | DATA_IN << 24, 1},
        {"phase and data", alu(6, 0, 0, 7), kIfTrue | kCmpPhase | kCmpData | 7, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the set-up, the jump and the first interrupt, so the target is the second one.
        // With a two-word set-up that is word 6, address $1018.
        size_t words = c.setup.size() + 2 + 2;
        run(c.setup + jump(c.condition, at(words)) + interrupt(1) + interrupt(2));
        EXPECT_EQ(r(DSTAT) & 0x04, 0x04);
        EXPECT_EQ(reg32(DSPS), c.vector);
        // The carry lives in this register; one left set would leak into the next case.
        w(SCNTL1, 0);
    }
    // Call and Return, relative and absolute.
    run(call(at(6)) + interrupt(7) + interrupt(8) + ret());
    r(DSTAT);
    EXPECT_EQ(reg32(DSPS), 7u);
    EXPECT_EQ(reg32(0x1C), at(2));  // TEMP
    // Bit 23 makes the target relative to the next instruction: $1008 + 8 = $1010, the second
    // interrupt.
    run(jump(kIfTrue | 1u << 23, 8) + interrupt(1) + interrupt(2));
    r(DSTAT);
    EXPECT_EQ(reg32(DSPS), 2u);
}

TEST_F(Sym, ReadWriteInstructionsComputeWithTheCarry)
{
    struct Case {
        uint32_t op;
        uint8_t in, data;
        bool carry_in;
        uint8_t out;
        bool carry_out;
    };
    // Operations 1 and 5 shift left and right through the carry: $80 with carry in becomes $01
    // with carry out. Operation 6 ignores the incoming carry and sets the outgoing one, $F0 + $20
    // = $110; operation 7 adds it, $10 + $20 + 1 = $31.
    const Case cases[] = {
        {0, 0x11, 0x22, false, 0x22, false}, {1, 0x80, 0, true, 0x01, true},
        {1, 0x41, 0, false, 0x82, false},    {2, 0x0F, 0xF0, false, 0xFF, false},
        {3, 0xFF, 0x0F, false, 0xF0, false}, {4, 0x3C, 0x0F, false, 0x0C, false},
        {5, 0x01, 0, true, 0x80, true},      {5, 0x80, 0, false, 0x40, false},
        {6, 0xF0, 0x20, false, 0x10, true},  {7, 0x10, 0x20, true, 0x31, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        w(SCRATCHA, c.in);
        // The carry is forced to a known state either way, so no case depends on the one before.
        run((c.carry_in ? set_bits(kCarry) : clear_bits(kCarry)) + alu(7, c.op, SCRATCHA, c.data) +
            interrupt(0));
        r(DSTAT);
        EXPECT_EQ(peek(SCRATCHA), c.out);
        EXPECT_EQ((peek(SCNTL1) & 0x04) != 0, c.carry_out);
    }
    // SFBR as the operand, and the result into SFBR.
    w(SFBR, 0x21);
    w(SCRATCHA + 1, 0x10);
    // Adding 0 leaves $10 in place. Bit 23 in the second instruction takes SFBR as the operand
    // instead of the data byte, so $21 is copied to the next register. The last one puts $10 | $0F
    // = $1F in SFBR and leaves its source register alone.
    run(alu(7, 6, SCRATCHA + 1, 0) +
        std::vector<uint32_t>{alu(7, 0, 0, 0)[0] | 1u << 23 | (SCRATCHA + 2) << 16, 0} +
        alu(6, 2, SCRATCHA + 1, 0x0F) + interrupt(0));
    r(DSTAT);
    EXPECT_EQ(peek(SCRATCHA + 1), 0x10);
    EXPECT_EQ(peek(SCRATCHA + 2), 0x21);
    EXPECT_EQ(peek(SFBR), 0x1F);
}

TEST_F(Sym, MemoryMovesAndLoadStoreReachMemory)
{
    put_bytes(0x4000, pattern(0, 1500));
    put_words(0x5000, {0x11223344});
    // DSA becomes $5000, which puts the DSA-relative store of offset $10 at $5010.
    w(DSA, 0x00);
    w(DSA + 1, 0x50);
    run(memory_move(1500, 0x4000, 0x6000) + load_store(true, SCRATCHA, 4, 0x5000) +
        load_store(false, SCRATCHA, 2, 0x10, true) + interrupt(0));
    EXPECT_EQ(r(DSTAT), 0x84);
    EXPECT_EQ(bytes(0x6000, 1500), pattern(0, 1500));
    EXPECT_EQ(reg32(SCRATCHA), 0x11223344u);
    EXPECT_EQ(bytes(0x5010, 2), (std::vector<uint8_t>{0x44, 0x33}));

    // The card's own registers answer only inside a decoding BAR 0.
    tqtest::LogCapture log({"scripts"}, 1);
    w(0x38, 0x20);  // DMODE: the source is I/O
    // No BAR is decoding in this fixture, so nobody answers at I/O $100. The bytes read as $FF and
    // the program carries on to its Interrupt instead of stopping.
    run(memory_move(4, 0x100, 0x6100) + interrupt(0));
    EXPECT_EQ(r(DSTAT), 0x84);
    EXPECT_EQ(bytes(0x6100, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_TRUE(log.contains("ch0: Memory Move from unclaimed I/O $00000100"));
    w(0x38, 0x10);  // the destination is I/O
    run(memory_move(4, 0x4000, 0x200) + interrupt(0));
    EXPECT_TRUE(log.contains("ch0: Memory Move to unclaimed I/O $00000200"));
}

// ---- Failures ------------------------------------------------------------------

TEST_F(Sym, IllegalInstructionsStopWithIid)
{
    tqtest::LogCapture log({"scripts"}, 1);
    struct Case {
        const char *name;
        Program program;
        const char *line;
    };
    // Each program breaks one rule. Register $7E is paired with address $5002 so that their low
    // two bits agree, leaving the length as the reason. The all-ones word fetched from outside
    // memory decodes as a Load/Store of register $7F.
    const Case cases[] = {
        {"Load of 0 bytes", load_store(true, SCRATCHA, 0, 0x5000),
         "illegal Load/Store (reg $34, addr $00005000, 0 bytes)"},
        {"Store of 5 bytes", load_store(false, SCRATCHA, 5, 0x5000), "5 bytes"},
        {"past the register file", load_store(true, 0x7E, 4, 0x5002), "reg $7E"},
        {"misaligned", load_store(true, SCRATCHA, 4, 0x5001), "addr $00005001"},
        {"Memory Move misaligned", memory_move(8, 0x4000, 0x4102),
         "Memory Move alignment mismatch ($00004000 -> $00004102)"},
        {"Block Move without a connection", move(DATA_IN, 8, 0x4000),
         "Block Move with no connection"},
        // A jump outside memory fetches all ones: an illegal Load/Store.
        {"outside memory", jump(kIfTrue, 0x00F00000), "illegal Load/Store (reg $7F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w(DIEN, 0x01);
        run(c.program + interrupt(0));
        EXPECT_TRUE(sym53c8xx_irq(chip));
        EXPECT_EQ(r(ISTAT) & 0x01, 0x01);
        // $80 for the empty FIFO and $01 for the illegal instruction; the $04 of the trailing
        // Interrupt is absent because it was never reached.
        EXPECT_EQ(r(DSTAT), 0x81);
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST_F(Sym, SelectionTimesOutAfterStime0)
{
    with_scheduler();
    struct Case {
        uint8_t stime0;
        uint64_t ns;
    };
    // Code 1 stands for 100 us and code 13 for that doubled twelve times, 409.6 ms. Nothing is
    // attached at ID 5, so the selection cannot be answered.
    for (Case c : {Case{1, 100000}, Case{13, 409600000}}) {
        SCOPED_TRACE(c.stime0);
        w(STIME0, c.stime0);
        run(select(5, false) + move(COMMAND, 6, 0x3200) + interrupt(0));
        run_ns(250000);  // the start event
        EXPECT_EQ(peek(SIST1), 0);
        // Stops 1 us short of the time-out, and the next step ends 1 us after it, so the two
        // checks pin the moment from both sides.
        run_ns(c.ns - 1000);
        EXPECT_EQ(peek(SIST1), 0);
        run_ns(2000);
        EXPECT_EQ(peek(SIST1), 0x04);
        EXPECT_EQ(r(ISTAT) & 0x02, 0x02);
        EXPECT_EQ(reg32(DSP), at(4));  // waited past the move, which never ran

        // A start is refused until the time-out is read; then the
        // unexpected disconnect comes forward.
        tqtest::LogCapture log({"scripts"}, 3);
        w(DSP + 3, 0);
        EXPECT_TRUE(log.contains("start ignored -- DSTAT $00 SIST0 $00 SIST1 $04"));
        if (c.stime0 == 1) {
            // A wide access puts the byte at the lowest address in the most significant position,
            // so SIST0 = $00 and SIST1 = $04 read as $0004. One such read acknowledges both
            // registers, like the two byte reads in the other branch.
            EXPECT_EQ(sym53c8xx_bar_read(chip, SIST0, 2), 0x0004u);
        } else {
            EXPECT_EQ(r(SIST0), 0);
            EXPECT_EQ(r(SIST1), 0x04);
        }
        EXPECT_EQ(peek(SIST0), 0x04);
        EXPECT_EQ(r(SIST0), 0x04);
        EXPECT_EQ(r(ISTAT) & 0x02, 0);
    }
}

TEST_F(Sym, ARunawayScriptYieldsOrStops)
{
    tqtest::LogCapture log({"scripts"}, 4);
    // The jump targets itself. With no scheduler to yield to, the instruction limit ends the run
    // and DSTAT reports it in bit 1.
    run(jump(kIfTrue, kProg));
    EXPECT_EQ(r(DSTAT), 0x82);
    EXPECT_TRUE(log.contains("SCRIPTS ran 200000 instructions without halting"));

    with_scheduler();
    // With a scheduler the same loop merely gives way and continues later, so no status is posted
    // until the abort.
    run(jump(kIfTrue, kProg));
    run_ns(250000);
    EXPECT_TRUE(log.contains("ch0: SCRIPTS yielding after 200000 instructions (DSP $00001000)"));
    EXPECT_EQ(peek(DSTAT) & 0x7F, 0);
    w(ISTAT, 0x80);  // ABRT stops it
    EXPECT_EQ(r(DSTAT) & 0x10, 0x10);
    // After the abort nothing may run on: a continuation left in the scheduler would have its
    // chance in this millisecond.
    run_ns(1000000);
    EXPECT_EQ(peek(DSTAT) & 0x7F, 0);
}

// ---- Registers ----------------------------------------------------------------------

TEST_F(Sym, RegisterFileEdgeCases)
{
    tqtest::LogCapture log({"53c825"}, 3);
    // The FIFO-empty bit reflects a present state rather than a latched event, so a second read
    // shows it again.
    EXPECT_EQ(r(DSTAT), 0x80);
    EXPECT_EQ(r(DSTAT), 0x80);
    EXPECT_EQ(peek(0x04), 7);  // SCID
    EXPECT_EQ(r(CTEST3), 0x40);
    EXPECT_EQ(r(CTEST1), 0xF0);

    // 135 bytes into lane 2: 134 kept, one dropped.
    w(CTEST4, 2);
    for (int i = 0; i < 135; i++)
        w(CTEST6, (uint8_t)i);
    EXPECT_TRUE(log.contains("ch0: CTEST6 write $86 with lane 2 full -- dropped"));
    // The high nibble flags empty lanes and the low nibble full ones. Lane 2 has gone from empty
    // to full: $F0 loses $40 and gains $04.
    EXPECT_EQ(r(CTEST1), 0xB4);
    EXPECT_EQ(r(DSTAT), 0x00);
    EXPECT_EQ(r(CTEST6), 0);
    EXPECT_EQ(r(CTEST6), 1);
    // This bit empties the FIFO and does not stick, so CTEST3 reads back as before.
    w(CTEST3, 0x04);
    EXPECT_EQ(r(CTEST1), 0xF0);
    EXPECT_EQ(r(CTEST3), 0x40);
    w(CTEST4, 1);
    EXPECT_EQ(r(CTEST6), 0);
    EXPECT_TRUE(log.contains("ch0: CTEST6 read with lane 1 empty"));

    w(DSTAT, 0x55);
    EXPECT_TRUE(log.contains("write to read-only status register $0C = $55 ignored"));
    w(0x90, 1);
    EXPECT_TRUE(log.contains("write above the implemented register file +$90 = $01 ignored"));
    EXPECT_EQ(r(0x90), 0);

    w(GPCNTL, 0x01);
    w(GPREG, 0x06);
    EXPECT_EQ(r(GPREG), 0x07);  // pin 0 from the inputs
    w(ISTAT, 0x20);             // SIGP
    // Reading CTEST2 shows the signal and clears it, hence the 0 on the second read.
    EXPECT_EQ(r(CTEST2) & 0x40, 0x40);
    EXPECT_EQ(r(CTEST2) & 0x40, 0);

    // A 16-bit write to DSP does not start the processor; a 32-bit one does.
    put_words(kProg, interrupt(5));
    // Lowest address first, $0010 stores $00 and $10, making the low half of DSP $1000. The start
    // hangs on the top byte, which this write does not reach; the 32-bit write below covers it.
    sym53c8xx_bar_write(chip, DSP, 0x0010, 2);
    EXPECT_EQ(peek(DSTAT) & 0x7F, 0);
    sym53c8xx_bar_write(chip, DSP, 0x00100000, 4);
    EXPECT_EQ(peek(DSTAT) & 0x7F, 0x04);
    EXPECT_EQ(reg32(DSPS), 5u);

    // SCSI RST/ resets the bus and posts SIST0 bit 1.
    w(SCNTL1, 0x08);
    EXPECT_EQ(r(SIST0), 0x02);
    w(SCNTL1, 0x00);
    EXPECT_TRUE(log.contains("ch0: SCSI RST/ released"));

    // SRST: everything back to the reset state.
    w(SCRATCHA, 0x99);
    w(ISTAT, 0x40);
    EXPECT_EQ(peek(SCRATCHA), 0);
    EXPECT_EQ(peek(0x04), 7);
}

TEST_F(Sym, InterruptsOnTheFlyParkingAndSingleStep)
{
    // INTFLY raises ISTAT INTF and goes on; writing INTF clears it.
    run(intfly(0x77) + interrupt(0x78));
    EXPECT_EQ(peek(ISTAT) & 0x04, 0x04);
    EXPECT_EQ(reg32(DSPS), 0x78u);
    r(DSTAT);
    // INTF holds the line by itself, after DSTAT has been read and with nothing enabled in DIEN.
    EXPECT_TRUE(sym53c8xx_irq(chip));
    w(ISTAT, 0x04);
    EXPECT_FALSE(sym53c8xx_irq(chip));

    // Wait Reselect parks until the host signals.
    run(wait_reselect(at(4)) + interrupt(1) + interrupt(2));
    // DSP is held on the waiting instruction and no interrupt is posted. Setting SIGP then sends
    // the program to the alternate address, word 4, which is the second interrupt.
    EXPECT_EQ(reg32(DSP), at(0));
    EXPECT_EQ(peek(DSTAT) & 0x7F, 0);
    w(ISTAT, 0x20);
    EXPECT_EQ(r(DSTAT), 0x84);
    EXPECT_EQ(reg32(DSPS), 2u);

    // Single step stops after each instruction.
    w(ISTAT, 0x00);
    w(DCNTL, 0x10);
    run(alu(6, 0, 0, 0x42) + interrupt(3));
    // $08 reports the single step. DSP already points at the next instruction, so the STD write
    // below resumes there.
    EXPECT_EQ(r(DSTAT), 0x88);
    EXPECT_EQ(peek(SFBR), 0x42);
    EXPECT_EQ(reg32(DSP), at(2));
    w(DCNTL, 0x14);  // STD steps again
    EXPECT_EQ(r(DSTAT), 0x84);
}

TEST_F(Sym, CheckpointKeepsTheBlock)
{
    tqtest::TempDir dir;
    w(CTEST4, 3);
    w(CTEST6, 0xAB);
    w(SCRATCHA, 0x5C);
    w(DIEN, 0x04);
    run(interrupt(0x42));
    ASSERT_TRUE(sym53c8xx_irq(chip));
    std::string path = dir.file("sym.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    sym53c8xx_checkpoint(chip, out);
    ASSERT_TRUE(ckpt_close(out));

    // The reset wipes the chip between saving and restoring, so the values checked afterwards can
    // only come from the checkpoint.
    sym53c8xx_reset(chip);
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    sym53c8xx_restore(chip, in);
    ASSERT_TRUE(ckpt_close(in));
    EXPECT_TRUE(sym53c8xx_irq(chip));
    EXPECT_EQ(peek(SCRATCHA), 0x5C);
    EXPECT_EQ(reg32(DSPS), 0x42u);
    // The lane choice has to survive as well, or this would read another lane. Taking out the one
    // stored byte empties the FIFO, which is why the DSTAT read after it includes $80.
    EXPECT_EQ(r(CTEST6), 0xAB);
    EXPECT_EQ(r(DSTAT), 0x84);
}

}  // namespace

namespace {

// The three catalogue entries seat the card through the PCI layer's hook.
TEST_F(Sym, CatalogueEntriesSeatTheCard)
{
    tqtest::LogCapture log({"53c825"}, 1);
    struct Case {
        const char *id;
        int slot;
        const char *name, *line;
    };
    const Case cases[] = {
        {"sym53c825_0", 0, "53C825A #0",
         "seated in slot 0 as fast/wide channel 0 (revision $14, "
         "little-endian strapping)"},
        {"sym53c825_1", 0, "53C825A #1", "as fast/wide channel 1"},
        {"sym53c825", 3, "53C825A (slot 3)", "seated in slot 3 as fast/wide channel -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const pci_card_desc_t *desc = pci_card_find(c.id);
        ASSERT_NE(desc, nullptr);
        ASSERT_NE(desc->ops, nullptr);
        ASSERT_NE(desc->init, nullptr);
        EXPECT_EQ(desc->pci_id->vendor, 0x1000);
        EXPECT_EQ(desc->pci_id->device, 0x0003);
        EXPECT_EQ(desc->pci_id->revision, 0x14);
        EXPECT_EQ(desc->pci_id->class_code, 0x010000u);
        EXPECT_EQ(desc->pci_id->bars[0].size, 256u);
        EXPECT_EQ(desc->pci_id->bars[0].kind, PCI_BAR_IO);
        EXPECT_EQ(desc->pci_id->bars[2].size, 4096u);
        // Filled in by hand with what the init hook is given here: the operations, the PCI
        // identity and the slot.
        pci_device_t card = {};
        card.ops = desc->ops;
        card.id = desc->pci_id;
        card.slot = (uint32_t)c.slot;
        ASSERT_EQ(desc->init(&card, &machine, nullptr, nullptr), 0);
        sym53c8xx_t *seated = sym53c8xx_from_card(&card);
        ASSERT_NE(seated, nullptr);
        EXPECT_STREQ(desc->ops->name(&card), c.name);
        EXPECT_TRUE(log.contains(c.line));
        // The bus is lent to the card. Destroying the card must leave it alone, because the
        // fixture's own chip is still attached and TearDown deletes the bus.
        desc->scsi_attach(&card, bus);
        sym53c8xx_bar_write(seated, SCRATCHA, 0x77, 1);
        desc->ops->reset(&card, &machine);
        EXPECT_EQ(sym53c8xx_reg_read(seated, SCRATCHA, true), 0);
        // The SCRIPTS RAM, most significant byte first.
        sym53c8xx_ram_write(seated, 0x1FFC, 0xA1B2C3D4, 4);
        EXPECT_EQ(sym53c8xx_ram_read(seated, 0xFFD, 2), 0xB2C3u);
        desc->ops->destroy(&card, &machine);
        EXPECT_EQ(card.priv, nullptr);
    }
    // A card without this chip's operations must be turned away even though its private pointer is
    // set and happens to hold a real chip.
    pci_device_t other = {};
    other.slot = 1;
    other.priv = chip;
    EXPECT_EQ(sym53c8xx_from_card(&other), nullptr);
}

}  // namespace
