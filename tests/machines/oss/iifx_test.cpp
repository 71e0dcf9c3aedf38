// The Macintosh IIfx built through machine.boot (its 68030 does not run
// here): the parts in their order, the OSS's levels, pending bits and IPL as
// the CPU sees them, the 60.15 Hz source, the microsecond counter, the I/O
// region's ID bytes and bus-error windows, the ROM switch, the SCSI DMA
// engine moving a block from a disk into RAM, and a checkpoint round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/config/machine_boot.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "demo_rom/compact_rom_image.h"
#include "machines/oss/iifx.h"
#include "machines/oss/oss.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/compact_rom.h"
#include "support/glue_rom.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kIo = 0x50000000;
// The tests reach these windows through the memory map, so address decoding is tested along with
// the devices. A register's address is the window base plus its offset: the level of source 11 is
// the byte at kOss + 11.
constexpr uint32_t kOss = kIo + 0x1A000;
constexpr uint32_t kDma = kIo + 0x08000;
constexpr uint32_t kScsi = kIo + 0x0A000;

// Each test builds its own machine from the ROM in dir. The fixture owns disk: a test that needs
// one assigns the member, and TearDown closes it even when an assertion ends the test early.
class Iifx : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    image_t *disk = nullptr;

    void SetUp() override { root_init_class(); }
    void TearDown() override
    {
        // The machine goes first because its SCSI bus or floppy drive may still refer to the image
        // that is closed next.
        system_shutdown();
        image_close(disk);
    }

    // ADD_FAILURE records the error but does not end the test, so a failed boot returns nullptr
    // and the caller must check it before using the machine.
    config_t *boot(uint32_t ram_kb = 8192)
    {
        std::string error = tqtest::boot_glue_test_rom("iifx", ram_kb, nullptr, dir.path());
        if (!error.empty())
            ADD_FAILURE() << error;
        return error.empty() ? system_config() : nullptr;
    }
    static iifx_board_t *board(config_t *m) { return static_cast<iifx_board_t *>(m->board); }

    // Sends a long as four byte writes, most significant byte first, so a register sees partial
    // values until the last one. 0x20000 goes out as 00, 02, 00, 00.
    void write32(uint32_t address, uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            memory_write_8(address + i, (uint8_t)(value >> (24 - 8 * i)));
    }
    // Makes four byte reads at rising addresses and joins them big-endian: 00 00 08 80 gives
    // 0x880. A register whose read has a side effect gets that effect from its own byte.
    uint32_t read32(uint32_t address)
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++)
            value = value << 8 | memory_read_8(address + i);
        return value;
    }
    // Runs the CPU on a branch-to-self in RAM for the given instructions.
    void idle(config_t *m, uint64_t instructions)
    {
        memory_read_8(0x40000000);  // the first ROM access drops the overlay
        // $60FE is the 68k's BRA.S with a displacement of -2, counted from the address after the
        // opcode: $1002 - 2 is $1000 again. It has to be stored after the overlay is dropped,
        // since the CPU then fetches it from RAM.
        memory_write_8(0x1000, 0x60);
        memory_write_8(0x1001, 0xFE);
        m->cpu->pc = 0x1000;
        // With the IPL at 0 no interrupt is waiting to take the CPU out of the loop as the run
        // starts.
        cpu_set_ipl(m->cpu, 0);
        // The count is in instructions, not clock cycles: 10000 of them at 4 cycles each and 40
        // MHz last 1 ms.
        scheduler_run_cycles(m->scheduler, instructions);
    }
};

TEST_F(Iifx, PartsInTheirOrder)
{
    // The capture starts before the boot because the messages it looks for would come while the
    // machine is being built.
    tqtest::LogCapture log({"board"}, 0);
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    // "rpu_probe" is carved out of "oss_ext": the window check accepts it.
    EXPECT_FALSE(log.contains("overlap")) << log.text();
    EXPECT_FALSE(log.contains("malformed")) << log.text();
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.push_back(m->parts.parts[i].name);
    const std::vector<std::string> want = {
        "memory", "cpu", "scheduler", "irq", "rtc", "scc",     "appletalk", "via1",     "images",
        "scsi",   "asc", "floppy",    "adb", "oss", "scc_iop", "swim_iop",  "scsi_dma", "mmu"};
    // Only the names in want are kept, in the order the machine holds them. Other parts may stand
    // between them, but a wanted name that is missing, doubled or out of place makes the lists
    // differ.
    std::vector<std::string> seen;
    for (const std::string &n : names)
        if (std::find(want.begin(), want.end(), n) != want.end())
            seen.push_back(n);
    EXPECT_EQ(seen, want);
}

TEST_F(Iifx, OssLevelsDecideTheIpl)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    oss_t *oss = board(m)->oss;
    // The index is the source number and the value its interrupt level. Later checks rest on three
    // of them: source 7 (SCC) at 4, source 10 (the tick) at 0 and source 11 (VIA1) at 1.
    static constexpr uint8_t kReset[15] = {2, 2, 2, 2, 2, 2, 1, 4, 2, 2, 0, 1, 3, 1, 7};
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(memory_read_8(kOss + i), kReset[i]) << i;
    EXPECT_EQ(memory_read_8(kOss + 0x204), 0x0D);

    oss_set_source(oss, OSS_SRC_SCC, 1);
    oss_set_source(oss, OSS_SRC_VIA1, 1);
    // The highest level among the pending sources wins: the SCC's 4 over VIA1's 1. The pending
    // mask holds both, $80 | $800 = $880.
    EXPECT_EQ(cpu_get_ipl(m->cpu), 4u);
    EXPECT_EQ(m->irq_pending, (1u << 7) | (1u << 11));
    EXPECT_EQ(read32(kOss + 0x200), (1u << 7) | (1u << 11));
    // Writing ones to the pending register clears those bits.
    memory_write_8(kOss + 0x203, 0x80);
    // The byte at $203 holds bits 0-7, so $80 cleared source 7 alone and left VIA1 at level 1. The
    // SCC's line was never lowered, so clearing the pending bit is enough to silence it.
    EXPECT_EQ(cpu_get_ipl(m->cpu), 1u);
    memory_write_8(kOss + 11, 6);  // VIA1 to level 6
    // The write to the level register recomputes the IPL at once; VIA1 does not have to raise its
    // line again.
    EXPECT_EQ(cpu_get_ipl(m->cpu), 6u);
    memory_write_8(kOss + 11, 0);  // disabled
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
    // NuBus slots $9-$E are sources 0-5; other slots are not wired.
    iifx_nubus_irq(m, 0xC, 1);
    // Slot $C less $9 is source 3. The mask drops bits 6 and up, where VIA1's bit could still be
    // set from the steps above.
    EXPECT_EQ(oss_pending(oss) & 0x3F, 1u << 3);
    iifx_nubus_irq(m, 0xF, 1);
    EXPECT_EQ(oss_pending(oss) & 0x3F, 1u << 3);
}

TEST_F(Iifx, TickSourceFollowsItsLevel)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    oss_t *oss = board(m)->oss;
    // The hook is called by hand, since no frame runs in this test. Source 10 has level 0 after
    // reset, so it becomes pending without moving the IPL.
    iifx_frame_hook(m);
    EXPECT_TRUE(oss_pending(oss) & (1u << 10));
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u) << "silent until the ROM gives it a level";
    memory_write_8(kOss + 0x00A, 0x00);
    EXPECT_FALSE(oss_pending(oss) & (1u << 10)) << "level 0 clears it at once";
    memory_write_8(kOss + 0x00A, 0x02);
    // No frame hook ran since the bit was cleared, so the level write alone made the source
    // pending again.
    EXPECT_TRUE(oss_pending(oss) & (1u << 10)) << "a level sets it";
    EXPECT_EQ(cpu_get_ipl(m->cpu), 2u);
    // Reading $207 acknowledges it; the peek does not.
    EXPECT_EQ(memory_peek_8(kOss + 0x207), 0);
    EXPECT_TRUE(oss_pending(oss) & (1u << 10));
    // Both the peek and the read return 0, so the acknowledgement shows only in the pending bit
    // and the IPL. The peek has to come first, because the read clears what it checks.
    EXPECT_EQ(memory_read_8(kOss + 0x207), 0);
    EXPECT_FALSE(oss_pending(oss) & (1u << 10));
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
}

TEST_F(Iifx, CounterCountsEmulatedMicrosecondsAndFreezes)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    // 40 MHz at 4 cycles an instruction: 10,000 instructions a millisecond.
    uint64_t start = (uint64_t)read32(kOss + 0x208) << 32 | read32(kOss + 0x20C);
    idle(m, 10000);
    uint64_t after = (uint64_t)read32(kOss + 0x208) << 32 | read32(kOss + 0x20C);
    EXPECT_NEAR((double)(after - start), 1000.0, 2.0);
    memory_write_8(kOss + 0x205, 1);
    // The reference is taken after the freeze, so the 2 ms that follow must not change it by even
    // one count.
    uint64_t frozen = oss_counter(board(m)->oss);
    idle(m, 20000);
    EXPECT_EQ(oss_counter(board(m)->oss), frozen);
    memory_write_8(kOss + 0x205, 0);
    idle(m, 10000);
    // Counting goes on from the frozen value: 1000 microseconds for the last run, not 3000, which
    // would mean that the frozen 2 ms had been added afterwards.
    EXPECT_NEAR((double)(oss_counter(board(m)->oss) - frozen), 1000.0, 2.0);
}

TEST_F(Iifx, IoRegionIdBytesBusErrorWindowsAndBoardStorage)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    // The ID must read the same as one long access and as four byte accesses, which may take
    // different paths through the memory code.
    EXPECT_EQ(memory_read_32(0x5FFFFFFC), 0xA55A000Du);
    EXPECT_EQ(read32(0x5FFFFFFC), 0xA55A000Du);
    // The serial shift register at $1C000 and the storage behind it.
    memory_write_8(kIo + 0x1C000, 1);
    memory_write_8(kIo + 0x1C000, 0);
    // The newest bit enters at the top and the older ones move down: from 0, writing 1 gives
    // $8000, and writing 0 then gives $4000.
    EXPECT_EQ(board(m)->shift, 0x4000);
    memory_write_8(kIo + 0x1C010, 0x77);
    EXPECT_EQ(memory_read_8(kIo + 0x1C010 + 0x40000), 0x77) << "the island repeats";
    EXPECT_EQ(memory_read_8(kIo + 0x18000), 0) << "BIU";

    // Inside a slice a window's access costs its bus penalty, VIA1's waits
    // for the E clock; peeks cost nothing.
    int remaining = 100;
    // The slice is set up by hand so that the penalties can be read without running the CPU. Cycle
    // values carry 8 fraction bits: 4 * 256 is 4 cycles an instruction.
    scheduler_slice = {};
    scheduler_slice.remaining = &remaining;
    scheduler_slice.ecpi = 4 * 256;
    scheduler_slice.length = 100;
    scheduler_slice.tick_ratio = 51 * 256;  // 40 MHz / 783.36 kHz, about 51 cycles
    memory_read_8(kIo + 0x18000);
    // Two cycles are less than one instruction of 4, so they wait in the remainder and nothing is
    // taken from the slice yet.
    EXPECT_EQ(scheduler_slice.penalty_remainder, 2 * 256);
    memory_peek_8(kIo + 0x18000);
    EXPECT_EQ(scheduler_slice.penalty_remainder, 2 * 256);
    memory_read_8(kIo + 0x00000);  // on an edge: 51 cycles, 53 in all
    // The 2 cycles left over and these 51 make 53: 13 instructions of 4 cycles, with 1 cycle left
    // in the remainder.
    EXPECT_EQ(scheduler_slice.penalty_consumed, 13u);
    EXPECT_EQ(scheduler_slice.penalty_remainder, 1 * 256);
    // The slice is global and points at the local variable remaining, so it has to be emptied
    // before the test returns. It also keeps the accesses below from being charged.
    scheduler_slice = {};
    struct Case {
        uint32_t offset;
        bool fault;
    };
    // The offsets test the edges of the windows: $1E01F still faults and $1E020 does not, while
    // the second window faults at both its first and its last byte.
    for (const Case &c : {Case{0x1E000, true}, Case{0x1E01F, true}, Case{0x1E020, false},
                          Case{0x24000, true}, Case{0x27FFF, true}}) {
        memory_fault_pending = 0;
        memory_read_8(kIo + c.offset);
        EXPECT_EQ(memory_fault_pending != 0, c.fault) << std::hex << c.offset;
        // The fault address is compared only after a fault; otherwise it could still hold the
        // address of an earlier case.
        if (c.fault) {
            EXPECT_EQ(memory_fault_addr, kIo + c.offset);
        }
        memory_fault_pending = 0;
    }
}

TEST_F(Iifx, RomSwitchInvertsTheWindowOncePerRisingBit3)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    const uint8_t *rom = memory_rom_ptr(m->memory);
    memory_read_8(0x40000000);  // overlay off
    const uint32_t probe = 0x40008010;
    ASSERT_EQ(memory_read_8(probe), rom[0x8010]);
    memory_write_8(kOss + 0x204, 0x08);
    // The cast is needed because ~ works on an int: without it the high bits would be ones and no
    // byte could match. rom points at the stored image, so the match also shows that the switch
    // changes what the bus reads, not that image.
    EXPECT_EQ(memory_read_8(probe), (uint8_t)~rom[0x8010]);
    EXPECT_EQ(memory_read_8(0x40007FFF), rom[0x7FFF]) << "only $8000-$FFFF";
    EXPECT_EQ(memory_read_8(0x40010000), rom[0x10000]);
    memory_write_8(kOss + 0x204, 0x08);
    EXPECT_EQ(memory_read_8(probe), (uint8_t)~rom[0x8010]) << "bit 3 held: no second toggle";
    // Clearing bit 3 and setting it again makes a second rising edge, which turns the window back
    // to the plain ROM.
    memory_write_8(kOss + 0x204, 0x00);
    memory_write_8(kOss + 0x204, 0x08);
    EXPECT_EQ(memory_read_8(probe), rom[0x8010]);
    // A third rising edge leaves the window inverted, so that the hard reset has something to
    // undo.
    memory_write_8(kOss + 0x204, 0x00);
    memory_write_8(kOss + 0x204, 0x08);
    iifx_hard_reset(m);
    EXPECT_EQ(memory_read_8(probe), rom[0x8010]) << "hard reset restores the ROM";

    tqtest::LogCapture log({"board"}, 0);
    // The scheduler has to be running first, or the check that bit 7 stops it would prove nothing.
    ASSERT_TRUE(scheduler_run(m->scheduler, 0));
    memory_write_8(kOss + 0x204, 0x80);
    EXPECT_FALSE(scheduler_is_running(m->scheduler));
    EXPECT_TRUE(log.contains("IIfx soft power-off (OSS ROM control bit 7)")) << log.text();
}

TEST_F(Iifx, ScsiDmaReadsABlockIntoRam)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    disk = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
    ASSERT_NE(disk, nullptr);
    uint8_t block[512];
    for (int i = 0; i < 512; i++)
        block[i] = (uint8_t)(i * 5 + 1);
    // Byte offset 512 is block 1. The rest of the disk stays blank, so a read of block 0 by
    // mistake would not match the pattern.
    image_write_data(disk, 512, block, sizeof block);
    scsi_attach_device(m->scsi1, 2, "TQ", "DISK", "1.00", disk, SCSI_TYPE_HD, 512, false);

    // The 5380's registers lie 16 bytes apart: offset $00 is the data output, $10 the initiator
    // command and $30 the target command register. Most of this test plays the driver by hand, one
    // bus signal at a time.
    auto wr = [&](uint32_t reg, uint8_t value) { memory_write_8(kScsi + reg, value); };
    wr(0x00, 0x80 | 1 << 2);  // select target 2
    // $0D drives the data bus, SEL and BSY with both IDs on the bus. $05 then drops BSY so that
    // the target can answer, and $00 releases SEL, after which the target asks for its command.
    wr(0x10, 0x0D);
    wr(0x10, 0x05);
    wr(0x10, 0x00);
    ASSERT_EQ(scsi_bus_phase(m->scsi1), SCSI_PHASE_COMMAND);
    // The target command register must name the phase the bus is in: $02 is C/D alone, the command
    // phase. Before the data it becomes $01, I/O alone, for data in.
    wr(0x30, 0x02);
    for (uint8_t b : {0x08, 0, 0, 1, 1, 0}) {  // READ(6), block 1
        // One handshake for each byte: put it on the bus, raise ACK with the data still driven
        // ($11), then drop ACK ($01).
        wr(0x00, b);
        wr(0x10, 0x11);
        wr(0x10, 0x01);
    }
    // The initiator stops driving the data bus here, since in the data-in phase the target drives
    // it.
    wr(0x10, 0x00);
    ASSERT_EQ(scsi_bus_phase(m->scsi1), SCSI_PHASE_DATA_IN);
    wr(0x30, 0x01);

    // Control, address and count must all be in place before the start, because the engine moves
    // the block as soon as the 5380 is told to receive.
    write32(kDma + 0x80, 0x0003);  // enable, interrupt through
    write32(kDma + 0x100, 0x20000);
    write32(kDma + 0xC0, 512);
    EXPECT_EQ(read32(kDma + 0x80) & 0x40, 0u);
    memory_write_8(kDma + 0x20, 0x02);  // DMA mode
    // The DMA window passes 5380 registers through at the same spacing, so $70 is register 7. The
    // whole block moves within this write: the checks that follow run no CPU time.
    memory_write_8(kDma + 0x70, 0x00);  // start initiator receive
    iifx_board_t *b = board(m);
    EXPECT_EQ(b->dma.count, 0u);
    EXPECT_EQ(read32(kDma + 0x100), 0x20000u + 512);
    EXPECT_EQ(read32(kDma + 0x80) & 0x40, 0x40u);
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    EXPECT_TRUE(std::equal(block, block + 512, ram + 0x20000));
    EXPECT_EQ(ram[0x20000 + 512], 0) << "nothing past the count";
    // The end of DMA raises the 5380's interrupt; source 9 passes it only
    // while control bit 1 is set.
    ASSERT_EQ(scsi_5380_irq(m->scsi1), 1);
    EXPECT_TRUE(oss_pending(b->oss) & (1u << 9));
    write32(kDma + 0x80, 0x0001);
    // The 5380 still holds its interrupt. Control bit 1 is a gate on the line, so the pending bit
    // falls when it closes and returns when it opens, with no new transfer.
    EXPECT_FALSE(oss_pending(b->oss) & (1u << 9));
    write32(kDma + 0x80, 0x0003);
    EXPECT_TRUE(oss_pending(b->oss) & (1u << 9));

    // Bit 4 clears the done flag; $180 is writable only with bit 5.
    write32(kDma + 0x180, 0x1234);
    EXPECT_EQ(read32(kDma + 0x180), 0u);
    // $33 is the $03 from before, plus $10 to clear the done flag and $20 to unlock $180. The same
    // write to $180 was ignored a moment ago.
    write32(kDma + 0x80, 0x0033);
    write32(kDma + 0x180, 0x1234);
    EXPECT_EQ(read32(kDma + 0x180), 0x1234u);
    EXPECT_FALSE(b->dma.done);
}

// The SWIM IOP's block transfers between the floppy in drive 1 and the
// IIfx's RAM, driven through its mailbox as the ROM's driver does.
TEST_F(Iifx, SwimIopMovesBlocksBetweenDiskAndRam)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    // 1600 blocks of 512 bytes make the 800K disk that the format kinds and range checks below
    // depend on.
    disk = image_new_blank(IMAGE_KIND_FLOPPY, 1600, nullptr);
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> blocks(1024);
    for (size_t i = 0; i < blocks.size(); i++)
        blocks[i] = (uint8_t)(i * 7 + 3);
    image_write_data(disk, 10 * 512, blocks.data(), blocks.size());
    ASSERT_EQ(floppy_insert(m->floppy, 0, disk), 0);
    iop_t *iop = board(m)->swim_iop;
    const uint32_t ctl = kIo + 0x12000 + 4;
    memory_write_8(ctl, IOP_CTL_RUN);
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // Sends one request through transmit slot 2 in the IOP's RAM and returns the result. The code
    // is in byte 0, the drive in byte 1, and three big-endian longs start at bytes 4, 8 and 12.
    // Their meaning depends on the code: RAM address, first block and count for 10 and 11, but the
    // format kind in the high word and the pattern's address for 8.
    auto request = [&](uint8_t code, uint32_t a, uint32_t b, uint32_t c) {
        uint8_t *msg = iop->s.ram + IOP_XMT_BASE + IOP_MSG_SIZE * 2;
        std::memset(msg, 0, IOP_MSG_SIZE);
        msg[0] = code;
        msg[1] = 1;
        for (int i = 0; i < 4; i++) {
            msg[4 + i] = (uint8_t)(a >> (24 - 8 * i));
            msg[8 + i] = (uint8_t)(b >> (24 - 8 * i));
            msg[12 + i] = (uint8_t)(c >> (24 - 8 * i));
        }
        // The slot is marked new only once the message is complete, and the host interrupt then
        // makes the IOP look at it. The reply is there when that write returns.
        iop->s.ram[IOP_XMT_BASE + 2] = IOP_MSG_NEW;
        memory_write_8(ctl, IOP_CTL_RUN | IOP_CTL_HOST_IRQ | IOP_CTL_IRQ0);
        EXPECT_EQ(iop->s.ram[IOP_XMT_BASE + 2], IOP_MSG_DONE);
        // The result is a signed 16-bit value in bytes 2-3: $FFCE becomes -50.
        return (int16_t)(msg[2] << 8 | msg[3]);
    };
    struct Case {
        uint8_t code;
        uint32_t buffer, first, count;
        int result;
    };
    // The limits as numbers: 1599 + 2 is 1601 of 1600 blocks, and $7FFF00 + 512 is $800100, past
    // $800000. $FFFFFF00 + 512 wraps to $100 in 32 bits, so the check must not trust the wrapped
    // sum.
    const Case refusals[] = {
        {11, 0x30000, 1599, 2, -50},     // one block past the end of the disk
        {11, 0x7FFF00, 0, 1, -50},       // the buffer leaves the 8 MB of RAM
        {10, 0xFFFFFF00, 0, 1, -50},     // so does this one
        {8, 0x00040000, 0x0, 0x0, -50},  // format kind 4 (1440K) on an 800K disk
    };
    for (const Case &c : refusals)
        EXPECT_EQ(request(c.code, c.buffer, c.first, c.count), c.result) << (int)c.code;

    // Read blocks 10-11 into RAM, write them back at block 100.
    EXPECT_EQ(request(11, 0x30000, 10, 2), 0);
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), ram + 0x30000));
    EXPECT_EQ(ram[0x30000 + 1024], 0);
    EXPECT_EQ(request(10, 0x30000, 100, 2), 0);
    std::vector<uint8_t> back(1024);
    // The disk is read through the image itself, so the written blocks are checked without relying
    // on the IOP's own read path.
    image_read_data(disk, 100 * 512, back.data(), back.size());
    EXPECT_EQ(back, blocks);

    // Format (800K, kind 2) with a pattern from RAM: every block holds it.
    for (int i = 0; i < 512; i++)
        ram[0x40000 + i] = (uint8_t)(0xC3 ^ i);
    EXPECT_EQ(request(8, 2u << 16, 0x40000, 0), 0);
    // The first block, one that held data from the write above, and the last block of the disk.
    for (uint64_t block : {0ull, 100ull, 1599ull}) {
        uint8_t sector[512];
        image_read_data(disk, block * 512, sector, sizeof sector);
        EXPECT_TRUE(std::equal(sector, sector + 512, ram + 0x40000)) << block;
    }
    // No disk: -65.
    floppy_eject(m->floppy, 0);
    EXPECT_EQ(request(11, 0x30000, 0, 1), -65);
}

TEST_F(Iifx, CheckpointKeepsOssAndDmaState)
{
    config_t *m = boot();
    ASSERT_NE(m, nullptr);
    memory_write_8(kOss + 7, 5);
    oss_set_source(board(m)->oss, OSS_SRC_SCC, 1);
    // Bit 5 has to be set before the write to $180 below, or that register would ignore it and
    // there would be no $BEEF to save. The values differ from register to register, so a swapped
    // pair would show.
    write32(kDma + 0x80, 0x0021);
    write32(kDma + 0xC0, 0x300);
    write32(kDma + 0x140, 0xCAFE);
    write32(kDma + 0x180, 0xBEEF);
    memory_read_8(0x40000000);           // overlay off
    memory_write_8(kOss + 0x204, 0x08);  // the ROM switch inverts $8000-$FFFF
    const uint8_t inverted = (uint8_t)~memory_rom_ptr(m->memory)[0x8010];
    ASSERT_EQ(memory_read_8(0x40008010), inverted);
    memory_write_32(0x100, 0x12345678);
    std::string path = dir.file("iifx.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    // From here the checks use the restored machine's board, not the one the state was written to.
    iifx_board_t *b = board(restored);
    EXPECT_EQ(memory_read_8(kOss + 7), 5);
    EXPECT_EQ(oss_pending(b->oss), 1u << 7);
    // Level 5 comes from two restored values together: the level of source 7 and its pending bit.
    EXPECT_EQ(cpu_get_ipl(restored->cpu), 5u);
    EXPECT_EQ(b->dma.control, 0x21u);
    EXPECT_EQ(b->dma.count, 0x300u);
    EXPECT_EQ(b->dma.plain1, 0xCAFEu);
    EXPECT_EQ(b->dma.plain2, 0xBEEFu);
    EXPECT_FALSE(b->overlay.active);
    EXPECT_EQ(memory_read_32(0x100), 0x12345678u) << "RAM at 0";
    EXPECT_EQ(memory_read_8(0x40008010), inverted);
    // Bit 3 was already high when the state was saved, so this write is no rising edge. Had the
    // latch come back as 0, the window would toggle to the plain ROM here.
    memory_write_8(kOss + 0x204, 0x08);
    EXPECT_EQ(memory_read_8(0x40008010), inverted) << "the bit-3 latch came back";
}

TEST_F(Iifx, OssNode)
{
    ASSERT_NE(boot(), nullptr);
    value_t v = tqtest::path_get("machine.oss.source_levels");
    ASSERT_EQ(v.kind, VK_LIST) << tqtest::error_text(v);
    ASSERT_EQ(v.list.count, 15u);
    EXPECT_EQ(v.list.items[7].u, 4u);
    // The value holds a list, so it is freed before v is used for the next path.
    value_free(&v);
    v = tqtest::path_get("machine.oss.ipl");
    EXPECT_EQ(v.u, 0u);
    value_free(&v);
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.oss").node));
}

// The IIfx running its own test ROM (iifx_rom.68030.s): RAM sizing, VIA1
// interrupts through the OSS at level 1, the OSS's tick at level 2, a SCSI
// block through the DMA engine; a checkpoint taken mid-run continues to
// the same RAM.
class IifxRom : public Iifx {
protected:
    // Places in low RAM where the test ROM leaves its results; they must agree with the addresses
    // in its source. The SCSI block it reads goes to kBlock.
    static constexpr uint32_t kMemTop = 0x108, kTicks = 0x200, kVbls = 0x204, kPasses = 0x208,
                              kOssTicks = 0x20C, kScsiResult = 0x218, kScsiStatus = 0x219,
                              kDmaStatus = 0x21C, kBlock = 0x1000;

    config_t *boot_rom(uint32_t ram_kb)
    {
        std::vector<uint8_t> rom =
            test_rom_image(tqtest::read_file(tqtest::guest_path("iifx_rom.bin")), "iifx", 0);
        std::string error =
            tqtest::boot_test_rom(rom, "iifx", ram_kb, "9=none", nullptr, dir.path());
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        config_t *m = system_config();
        std::vector<uint8_t> bytes(64 * 512);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (uint8_t)(i * 13 + 7);
        // The disk is attached after the boot but before any frame has run, so the ROM finds it at
        // ID 0 from its first instruction.
        disk = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
        image_write_data(disk, 0, bytes.data(), bytes.size());
        scsi_attach_device(m->scsi1, 0, "TQ", "DISK", "1.00", disk, SCSI_TYPE_HD, 512, false);
        return m;
    }
    static void run_frames(config_t *m, int frames)
    {
        for (int i = 0; i < frames; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
    }
    static uint32_t low32(config_t *m, uint32_t at)
    {
        // Reads the RAM buffer directly and not through the bus, so neither the overlay nor a
        // register's side effect can change the result.
        const uint8_t *p = memory_buffer_ptr(m->memory, 0) + at;
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    }
};

TEST_F(IifxRom, BootsSizesRamTakesInterruptsAndReadsABlock)
{
    config_t *m = boot_rom(16 * 1024);
    ASSERT_NE(m, nullptr);
    run_frames(m, 30);
    EXPECT_FALSE(board(m)->overlay.active);
    EXPECT_EQ(low32(m, kMemTop), 16u << 20);
    EXPECT_GT(low32(m, kPasses), 0u);
    // The counters are sampled after 30 frames, when the ROM is past its set-up, so the
    // differences cover just the next 60 frames.
    const uint32_t vbls = low32(m, kVbls), ticks = low32(m, kTicks), oss = low32(m, kOssTicks);
    run_frames(m, 60);
    EXPECT_NEAR(low32(m, kVbls) - vbls, 60u, 1u);
    EXPECT_NEAR(low32(m, kOssTicks) - oss, 60u, 1u);
    // This counter is not tied to the frame: it gains about 191 in the time the other two gain 60,
    // a little over three a frame.
    EXPECT_NEAR(low32(m, kTicks) - ticks, 191u, 3u);

    const uint8_t *low = memory_buffer_ptr(m->memory, 0);
    EXPECT_EQ(low[kScsiResult], 0) << "the step that failed";
    EXPECT_EQ(low[kScsiStatus], 0) << "GOOD status";
    EXPECT_EQ(low32(m, kDmaStatus) & 0x41, 0x41u) << "enabled and done";
    int wrong = 0;
    // Mismatches are counted so that a bad transfer gives one failure with a total, not up to 512
    // of them.
    for (size_t i = 0; i < 512; i++)
        wrong += low[kBlock + i] != (uint8_t)(i * 13 + 7);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(low[kBlock + 512], 0);
}

TEST_F(IifxRom, CheckpointContinuesIdentically)
{
    config_t *m = boot_rom(8 * 1024);
    ASSERT_NE(m, nullptr);
    run_frames(m, 20);
    std::string path = dir.file("iifx_rom.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    run_frames(m, 15);
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // The bytes are copied out before the restore, since ram points into the first machine's
    // memory. The first 8 KB cover the ROM's counters, its SCSI results and the block at $1000.
    std::vector<uint8_t> want(ram, ram + 0x2000);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    // The same 15 frames as the first machine ran after its checkpoint. Any state left out of the
    // file that affects the program can show up as a differing byte.
    run_frames(restored, 15);
    const uint8_t *again = memory_buffer_ptr(restored->memory, 0);
    for (uint32_t i = 0; i < want.size(); i++)
        EXPECT_EQ(again[i], want[i]) << std::hex << i;
}

}  // namespace
