// The 53C96 driven from the host side on a SCSI bus with disk targets:
// counters, FIFO and interrupt register rules, the select commands with
// their message-out bytes, selection time-outs, programmed and DMA data in
// and out through the pseudo-DMA port with the odd-count residual, an HFS
// volume made by hfsutils copied from one disk to another and read back by
// hfsutils, and a checkpoint taken in the middle of a transfer.
#include "core/peripherals/scsi/scsi_53c96.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "hfs_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// This value is both the scheduler's frequency and the clock passed to the chip, so time-outs
// derived from the chip's clock can be checked in scheduler cycles.
constexpr uint32_t kHz = 25000000;

// Offsets 4 and 5 carry two names each because reads and writes reach different registers: a read
// gives the status or interrupt causes, a write sets the destination ID or the selection time-out.
enum : uint32_t {
    R_COUNT_LO = 0,
    R_COUNT_HI = 1,
    R_FIFO = 2,
    R_CMD = 3,
    R_STATUS = 4,
    R_DEST = 4,
    R_INT = 5,
    R_TIMEOUT = 5,
    R_SEQ = 6,
    R_FLAGS = 7,
    R_CONFIG1 = 8,
    R_FACTOR = 9,
};

// Owns a scheduler, a SCSI bus, the chip and the disk images. Tests act as the host through w()
// and r(): select() puts a command on the bus, the data phase runs by FIFO or pseudo-DMA port, and
// finish() collects status and message and checks that the bus is free. The helpers read the
// interrupt register after each step, so a cause left pending by one step would show up in the
// next.
class Chip96 : public ::testing::Test {
protected:
    scheduler_t *sched = nullptr;
    // Holds the open images. restore() hands the same table to the new bus without closing them,
    // so the disks outlive the bus they were attached to.
    config_image_table_t table = {};
    scsi_t *bus = nullptr;
    scsi_53c96_t *chip = nullptr;
    // Interrupt line levels in the order the chip reported them, so a test can check the number of
    // changes as well as the final level.
    std::vector<int> lines;
    tqtest::TempDir dir;

    static void on_irq(void *user, int level)
    {
        static_cast<Chip96 *>(user)->lines.push_back(level);
    }
    // With a stream the scheduler is built from a checkpoint, without one it starts fresh; the
    // frequency is set in both cases. A failed creation comes back as null for the caller to
    // assert on.
    static scheduler_t *idle_scheduler(checkpoint_t *stream = nullptr)
    {
        cpu_ops_t ops = chiptest::idle_cpu_ops();
        scheduler_t *s = scheduler_new(&ops, stream);
        if (s)
            scheduler_set_frequency(s, kHz);
        return s;
    }

    void SetUp() override
    {
        sched = idle_scheduler();
        ASSERT_NE(sched, nullptr);
        bus = scsi_init(sched, nullptr, &table, "scsi");
        ASSERT_NE(bus, nullptr);
        chip = scsi_53c96_create(sched, kHz, nullptr);
        ASSERT_NE(chip, nullptr);
        wire();
    }
    // Users go before what they use: the chip, then the bus, then the images behind its targets,
    // and the scheduler last.
    void TearDown() override
    {
        scsi_53c96_delete(chip);
        scsi_delete(bus);
        for (image_t *&image : table.items)
            image_close(image);
        scheduler_free(sched);
    }
    // Bus and callback are connected apart from creation, because a chip created anew, from a
    // checkpoint or not, has to be connected again.
    void wire()
    {
        scsi_53c96_attach_bus(chip, bus);
        scsi_53c96_set_irq_callback(chip, on_irq, this);
    }

    image_t *attach(int id, const std::string &path, bool writable)
    {
        image_t *image = hfstest::open_disk(dir, path, writable);
        // The index must be taken before the next line raises the count, so that it equals the
        // slot the image is stored in.
        image_set_checkpoint_index(image, table.count);
        table.items[table.count++] = image;
        scsi_attach_device(bus, id, "TQ", "DISK", "1.0", image, SCSI_TYPE_HD, 512, !writable);
        return image;
    }
    image_t *patterned(int id, uint32_t sectors)
    {
        std::vector<uint8_t> bytes(sectors * 512);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = pattern(i);
        std::string path = dir.file("disk" + std::to_string(id) + ".img");
        tqtest::write_file(path, bytes);
        return attach(id, path, true);
    }
    // The i / 512 term tells sectors apart: i * 7 alone repeats every 256 bytes, so all sectors
    // would look alike. With it, sector 1 starts with 3584 + 1, which is 1 in a byte, and sector 2
    // starts with 2.
    static uint8_t pattern(size_t i) { return (uint8_t)(i * 7 + i / 512); }

    void w(uint32_t reg, uint8_t v) { scsi_53c96_write(chip, reg, v); }
    uint8_t r(uint32_t reg) { return scsi_53c96_read(chip, reg); }
    // Writes only the low 16 bits, so 0x1234 goes out as 0x34 and 0x12, and 65536 goes out as 0,
    // which a DMA command takes as 65536.
    void count(uint32_t n)
    {
        w(R_COUNT_LO, (uint8_t)n);
        w(R_COUNT_HI, (uint8_t)(n >> 8));
    }
    uint16_t counter() { return (uint16_t)(r(R_COUNT_LO) | r(R_COUNT_HI) << 8); }
    // Reading takes the pending causes and clears them, so a second call gives 0. Anything else
    // wanted from the same interrupt, such as the sequence step, must be read before this.
    uint8_t ack() { return r(R_INT); }

    // Select without ATN with the whole CDB in the FIFO.
    void select(int id, const std::vector<uint8_t> &cdb)
    {
        w(R_DEST, (uint8_t)id);
        for (uint8_t b : cdb)
            w(R_FIFO, b);
        // With a target present the selection and the whole CDB finish inside this write; the
        // interrupt is there without advancing the scheduler.
        w(R_CMD, 0x41);
        ASSERT_EQ(ack(), 0x18);
    }
    // The block address goes in high byte first: 0x012345 becomes 0x01, 0x23, 0x45. The top byte
    // is not masked, so the address has to fit the 21 bits of a six-byte CDB.
    static std::vector<uint8_t> rw6(uint8_t op, uint32_t lba, uint8_t blocks)
    {
        return {op, (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, blocks, 0};
    }
    // Command complete and message accepted: status << 8 | message.
    int finish()
    {
        // Empties the FIFO, so that the two bytes read below are the status and the message and
        // not left-over data.
        w(R_CMD, 0x01);
        w(R_CMD, 0x11);
        EXPECT_EQ(ack(), 0x08);
        int status = r(R_FIFO);
        int message = r(R_FIFO);
        w(R_CMD, 0x12);
        EXPECT_EQ(ack(), 0x20);
        EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_BUS_FREE);
        // Zero means GOOD status with COMMAND COMPLETE; a status of 2 with message 0 would give
        // 0x200.
        return status << 8 | message;
    }
    // Blocks through DMA data in (read) or out (write) by the port.
    int transfer(int id, uint32_t lba, uint8_t blocks, std::vector<uint8_t> &data, bool write)
    {
        select(id, rw6(write ? 0x0A : 0x08, lba, blocks));
        // The count must fit the 16-bit start count: 32 blocks give 16384, and 128 blocks give
        // 65536, which is written as 0 and still works. 129 blocks would be cut to 512 bytes.
        uint32_t bytes = blocks * 512u;
        count(bytes);
        // Transfer information, 0x10, with the DMA bit 0x80. The start count has to be written
        // before it, since the command loads the counter from it.
        w(R_CMD, 0x90);
        EXPECT_TRUE(scsi_53c96_drq(chip));
        if (write) {
            for (uint32_t i = 0; i < bytes; i++)
                scsi_53c96_pdma_write(chip, data[i]);
        } else {
            data.resize(bytes);
            // Both loops run by byte count and not by the request line, so a wrong request fails
            // the checks around them instead of hanging the test.
            for (uint32_t i = 0; i < bytes; i++)
                data[i] = scsi_53c96_pdma_read(chip);
        }
        EXPECT_FALSE(scsi_53c96_drq(chip));
        EXPECT_EQ(ack(), 0x10);
        EXPECT_EQ(counter(), 0);
        return finish();
    }
    // The parts are written in the order restore() reads them back; a change here needs the same
    // change there.
    void save(const std::string &path)
    {
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(out, nullptr);
        scheduler_checkpoint_core(sched, out);
        scsi_checkpoint(bus, out);
        scsi_53c96_checkpoint(chip, out);
        scheduler_checkpoint_events(sched, out);
        ASSERT_TRUE(ckpt_close(out));
    }
    void restore(const std::string &path)
    {
        scsi_53c96_delete(chip);
        scsi_delete(bus);
        scheduler_free(sched);
        checkpoint_t *in = ckpt_open_read(path.c_str());
        ASSERT_NE(in, nullptr);
        sched = idle_scheduler(in);
        bus = scsi_init(sched, in, &table, "scsi");
        chip = scsi_53c96_create(sched, kHz, in);
        ASSERT_NE(sched, nullptr);
        ASSERT_NE(bus, nullptr);
        ASSERT_NE(chip, nullptr);
        // Reconnects the new bus, the new chip and the callback before the pending events are
        // restored.
        wire();
        scheduler_restore_events(sched, in);
        ASSERT_TRUE(ckpt_close(in));
    }
};

TEST_F(Chip96, CountersFifoAndInterruptRegister)
{
    // A start count of 0 loads 65536 for a DMA command, 0 for NOP with DMA.
    count(0x1234);
    EXPECT_EQ(counter(), 0) << "writing the start count leaves the counter";
    w(R_CMD, 0x80);
    EXPECT_EQ(counter(), 0x1234);
    count(0);
    w(R_CMD, 0x80);
    EXPECT_EQ(counter(), 0);
    patterned(0, 4);
    // Leaves the target in data in, so the DMA command below has a phase to transfer in.
    select(0, rw6(0x08, 0, 1));
    count(0);
    w(R_CMD, 0x90);
    EXPECT_EQ(scsi_53c96_transfer_state(chip), 2);
    EXPECT_EQ(counter(), 0) << "65536 in 16 bits";
    EXPECT_EQ(r(R_FLAGS) & 0x1F, 16) << "remaining DMA bytes, at most 16";
    // The mask keeps the phase in bits 2..0 and the terminal count bit 0x10, so 0x11 is terminal
    // count plus phase 1.
    EXPECT_EQ(r(R_STATUS) & 0x17, 0x11) << "terminal count set at once, data in";
    // A chip reset abandons the running transfer and frees the bus.
    w(R_CMD, 0x02);
    EXPECT_EQ(scsi_53c96_transfer_state(chip), 0);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_BUS_FREE);

    // The 17th FIFO byte is lost and sets gross error.
    for (int i = 0; i < 17; i++)
        w(R_FIFO, (uint8_t)(0x40 + i));
    EXPECT_EQ(r(R_FLAGS) & 0x1F, 16);
    EXPECT_EQ(r(R_STATUS) & 0x40, 0x40);
    EXPECT_EQ(scsi_53c96_peek(chip, R_FIFO), 0x40) << "a peek takes nothing";
    EXPECT_EQ(r(R_FIFO), 0x40);
    EXPECT_EQ(r(R_FLAGS) & 0x1F, 15);
    w(R_CMD, 0x01);
    EXPECT_EQ(r(R_FLAGS), 0);

    // The interrupt register: a peek never clears, the first read does.
    lines.clear();
    w(R_CMD, 0x7F);
    EXPECT_EQ(lines, std::vector<int>{1});
    EXPECT_EQ(scsi_53c96_peek(chip, R_INT), 0x40);
    // Bit 0x40 is still the gross error from the FIFO overflow: the flush emptied the FIFO but
    // left the error, which goes only when the interrupt register is read.
    EXPECT_EQ(r(R_STATUS) & 0xC0, 0xC0);
    EXPECT_EQ(r(R_INT), 0x40);
    EXPECT_EQ(r(R_INT), 0);
    // One rise and one fall: the second read found nothing pending and did not report the line
    // again.
    EXPECT_EQ(lines, (std::vector<int>{1, 0}));
    EXPECT_EQ(r(R_STATUS) & 0xC0, 0) << "interrupt and gross error cleared";
}

TEST_F(Chip96, CommandsThatPostNothingOrIllegal)
{
    tqtest::LogCapture log({"53c96"}, 3);
    struct Case {
        uint8_t command;
        uint8_t interrupt;
        bool bus;
    };
    // A bus of false runs the command with the bus detached. $10 is refused either way here, since
    // with a bus attached no target is connected and there is no phase to transfer in.
    const Case cases[] = {
        {0x1A, 0, true},     {0x1B, 0, true},     {0x44, 0, true},    {0x45, 0x08, true},
        {0x40, 0x40, true},  {0x20, 0x40, true},  {0x10, 0x40, true}, {0x10, 0x40, false},
        {0x11, 0x40, false}, {0x12, 0x40, false}, {0x03, 0x80, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        scsi_53c96_attach_bus(chip, c.bus ? bus : nullptr);
        w(R_CMD, c.command);
        // Reading the causes also clears them, so no case inherits the interrupt of the one
        // before.
        EXPECT_EQ(ack(), c.interrupt);
    }
    EXPECT_TRUE(log.contains("53C96 illegal/unimplemented command $20")) << log.text();
    EXPECT_TRUE(log.contains("53C96 transfer info in unhandled phase 0")) << log.text();
    // A bus reset with configuration 1 bit 6 set posts nothing.
    scsi_53c96_attach_bus(chip, bus);
    // 0x47 is bit 6 plus the low three bits: bit 6 silences the bus reset below, and 0x47 & 0x07
    // leaves 0x07 after the chip reset.
    w(R_CONFIG1, 0x47);
    w(R_CMD, 0x03);
    EXPECT_EQ(ack(), 0);
    // A chip reset keeps configuration 1 bits 2..0 only.
    w(R_CMD, 0x02);
    EXPECT_EQ(r(R_CONFIG1), 0x07);
}

TEST_F(Chip96, SelectWithAtnDropsTheMessageBytes)
{
    patterned(2, 8);
    // $42: the identify byte is dropped, the six CDB bytes reach the target.
    w(R_DEST, 2);
    w(R_FIFO, 0xC0);
    for (uint8_t b : rw6(0x08, 1, 1))
        w(R_FIFO, b);
    w(R_CMD, 0x42);
    // Read before the interrupt is acknowledged, because that clears the step. The low three bits
    // are 4 here.
    EXPECT_EQ(r(R_SEQ), 0x0C);
    EXPECT_EQ(ack(), 0x18);
    EXPECT_EQ(r(R_SEQ) & 7, 0) << "cleared with the interrupt";
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_DATA_IN);
    EXPECT_EQ(r(R_STATUS) & 7, 1);
    // Programmed data in: one byte a command.
    w(R_CMD, 0x10);
    EXPECT_EQ(ack(), 0x10);
    // Block 1 starts at disk byte 512, so its first byte proves that the right CDB arrived and not
    // one shifted by the identify byte.
    EXPECT_EQ(r(R_FIFO), pattern(512));
    // Only one byte of the block was taken, so the target is dropped here without going through
    // status and message.
    scsi_bus_release(bus);

    // $46 with DMA and an empty FIFO: three DMA bytes are dropped first.
    w(R_CMD, 0xC6);
    // State 1 is a select still collecting bytes from the port; data in showed state 2, and 0 is
    // idle. The destination is still 2 from above.
    EXPECT_EQ(scsi_53c96_transfer_state(chip), 1);
    for (uint8_t b : {0xC0, 0x01, 0x02})
        scsi_53c96_pdma_write(chip, b);
    // After the three message bytes the target waits for its CDB and nothing is posted; the
    // interrupt comes with the sixth CDB byte.
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_COMMAND);
    EXPECT_EQ(scsi_53c96_irq_level(chip), 0);
    for (uint8_t b : rw6(0x08, 2, 1))
        scsi_53c96_pdma_write(chip, b);
    EXPECT_EQ(scsi_53c96_transfer_state(chip), 0);
    EXPECT_EQ(r(R_SEQ) & 7, 4);
    EXPECT_EQ(ack(), 0x18);
    w(R_CMD, 0x10);
    ack();
    EXPECT_EQ(r(R_FIFO), pattern(1024));
    scsi_bus_release(bus);

    // $43: stops after the message byte; the CDB stays in the FIFO.
    w(R_FIFO, 0xC0);
    for (uint8_t b : rw6(0x08, 0, 1))
        w(R_FIFO, b);
    w(R_CMD, 0x43);
    EXPECT_EQ(r(R_SEQ) & 7, 1);
    // Seven bytes went in and one was taken as the message.
    EXPECT_EQ(r(R_FLAGS) & 0x1F, 6);
    EXPECT_EQ(ack(), 0x18);
    // In command phase this sends the six waiting CDB bytes, which is why 0x18 follows and not the
    // 0x10 of a data transfer.
    w(R_CMD, 0x10);
    EXPECT_EQ(ack(), 0x18);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_DATA_IN);
}

TEST_F(Chip96, SelectionTimeOutOfAnAbsentTarget)
{
    w(R_DEST, 5);
    w(R_TIMEOUT, 147);
    w(R_FACTOR, 5);
    w(R_CMD, 0x41);
    EXPECT_EQ(scsi_53c96_irq_level(chip), 0);
    // 147 x 8192 x 5 / 25 MHz = 240844800 ns.
    uint64_t due = scheduler_ns_to_cycles(sched, 240844800);
    // Stops 50 cycles short of the time-out, and the next advance ends 50 cycles past it, so the
    // period is checked to within 2 microseconds at 25 MHz.
    chiptest::advance(sched, due - 50);
    EXPECT_EQ(scsi_53c96_irq_level(chip), 0);
    chiptest::advance(sched, 100);
    EXPECT_EQ(scsi_53c96_irq_level(chip), 1);
    EXPECT_EQ(r(R_SEQ) & 7, 0);
    EXPECT_EQ(ack(), 0x20);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_BUS_FREE);

    // Without a bus the controller's own event; without a clock 250 ms.
    scsi_53c96_delete(chip);
    // A clock of 0 leaves nothing to compute a period from, and no bus is attached. The two
    // advances below reach 249 ms and 251 ms, either side of the 250 ms default.
    chip = scsi_53c96_create(sched, 0, nullptr);
    scsi_53c96_set_irq_callback(chip, on_irq, this);
    w(R_CMD, 0x42);
    chiptest::advance(sched, scheduler_ns_to_cycles(sched, 249000000));
    EXPECT_EQ(scsi_53c96_irq_level(chip), 0);
    chiptest::advance(sched, scheduler_ns_to_cycles(sched, 2000000));
    EXPECT_EQ(ack(), 0x20);
}

TEST_F(Chip96, OddDmaDataInLeavesTheLastByteInTheFifo)
{
    patterned(0, 4);
    for (bool byte_dma : {false, true}) {
        SCOPED_TRACE(byte_dma);
        scsi_53c96_set_byte_dma(chip, byte_dma);
        select(0, rw6(0x08, 0, 1));
        // Five bytes are two words and one odd byte: the port delivers four and the fifth stays in
        // the FIFO, while byte DMA delivers all five.
        count(5);
        w(R_CMD, 0x90);
        uint32_t delivered = 0;
        std::vector<uint8_t> got;
        EXPECT_EQ(scsi_53c96_pdma_peek_at(chip, 3), pattern(3));
        EXPECT_EQ(scsi_53c96_pdma_peek_at(chip, 4), byte_dma ? pattern(4) : 0)
            << "the residual byte is not the port's";
        // The limit of 10 ends the loop even if the request never drops.
        while (scsi_53c96_drq(chip) && delivered < 10) {
            got.push_back(scsi_53c96_pdma_read(chip));
            delivered++;
        }
        EXPECT_EQ(delivered, byte_dma ? 5u : 4u);
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i], pattern(i));
        EXPECT_EQ(r(R_FLAGS) & 0x1F, byte_dma ? 0 : 1);
        if (!byte_dma) {
            // Taking the residual byte also empties the FIFO for the next pass, whose CDB must not
            // have a stray byte in front of it.
            EXPECT_EQ(r(R_FIFO), pattern(4));
        }
        EXPECT_EQ(ack(), 0x10);
        EXPECT_EQ(counter(), 0);
        scsi_bus_release(bus);
    }
}

TEST_F(Chip96, ShortDataInEndsWithBusService)
{
    tqtest::LogCapture log({"53c96"}, 3);
    patterned(0, 4);
    // 600 bytes asked of a one-block read: the target runs out at 512.
    select(0, rw6(0x08, 0, 1));
    count(600);
    w(R_CMD, 0x90);
    for (int i = 0; i < 512; i++)
        scsi_53c96_pdma_read(chip);
    EXPECT_TRUE(scsi_53c96_drq(chip));
    // The request stays up after the target's last byte. This extra read finds no data, returns 0
    // and ends the transfer, and the counter keeps the 600 - 512 = 88 bytes that never came.
    EXPECT_EQ(scsi_53c96_pdma_read(chip), 0);
    EXPECT_FALSE(scsi_53c96_drq(chip));
    EXPECT_EQ(ack(), 0x10);
    EXPECT_EQ(counter(), 88);
    EXPECT_TRUE(log.contains("pdma-in short transfer (counter=88)")) << log.text();
    EXPECT_EQ(finish(), 0);

    // The board's DMA saw the phase end: the burst ends the transfer.
    select(0, rw6(0x08, 1, 1));
    count(600);
    w(R_CMD, 0x90);
    for (int i = 0; i < 512; i++)
        scsi_53c96_pdma_read(chip);
    // With the third argument true the burst leaves the transfer running; the same call with false
    // ends it, without the extra port read needed above.
    scsi_53c96_dma_burst_done(chip, 512, true, false);
    EXPECT_TRUE(scsi_53c96_drq(chip)) << "the board still holds the transfer";
    scsi_53c96_dma_burst_done(chip, 512, false, false);
    EXPECT_FALSE(scsi_53c96_drq(chip));
    EXPECT_EQ(ack(), 0x10);
    EXPECT_TRUE(log.contains("dma short transfer: target left the data phase")) << log.text();
}

TEST_F(Chip96, DataOutThroughTheFifoAndThePort)
{
    image_t *disk = patterned(1, 8);
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (uint8_t)(0xA5 ^ i);
    EXPECT_EQ(transfer(1, 3, 1, block, true), 0);
    std::vector<uint8_t> back(512);
    // Reads the image directly, so an error that the chip made alike in both directions could not
    // hide.
    image_read_data(disk, 3 * 512, back.data(), 512);
    EXPECT_EQ(back, block);

    // Programmed data out: FIFO bytes go while the target is in DATA OUT.
    select(1, rw6(0x0A, 4, 1));
    // 32 rounds of 16 bytes make the 512-byte block. Each round fills the FIFO exactly and the
    // command empties it, so no byte overflows.
    for (int chunk = 0; chunk < 32; chunk++) {
        for (int i = 0; i < 16; i++)
            w(R_FIFO, (uint8_t)(chunk * 16 + i));
        w(R_CMD, 0x10);
        EXPECT_EQ(ack(), 0x10);
    }
    EXPECT_EQ(r(R_STATUS) & 7, 3) << "status phase";
    EXPECT_EQ(finish(), 0);
    image_read_data(disk, 4 * 512, back.data(), 512);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(back[i], (uint8_t)i) << i;
}

TEST_F(Chip96, CopiesAnHfsVolumeThroughThePseudoDmaPort)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    // The volume must be a whole number of chunks, here 50, or the last transfer would run past
    // its end.
    constexpr uint32_t kBlocks = 1600;
    constexpr uint8_t kChunk = 32;
    std::string text = "Bytes that went through the 53C96 twice.\n";
    hfstest::Volumes volumes = hfstest::source_and_target(dir, text, kBlocks * 512);
    std::vector<uint8_t> source_bytes = tqtest::read_file(volumes.source);
    image_t *copy = attach(0, volumes.target, true);
    attach(1, volumes.source, false);
    std::vector<uint8_t> data;
    for (uint32_t lba = 0; lba < kBlocks; lba += kChunk) {
        SCOPED_TRACE(lba);
        // The buffer filled from the source disk is the one the next line writes to the copy.
        ASSERT_EQ(transfer(1, lba, kChunk, data, false), 0);
        ASSERT_EQ(transfer(0, lba, kChunk, data, true), 0);
    }
    std::vector<uint8_t> written(kBlocks * 512);
    ASSERT_EQ(image_read_data(copy, 0, written.data(), written.size()), written.size());
    EXPECT_EQ(written, source_bytes);
    hfstest::expect_source_volume(dir, written, text);
}

// A programmed-I/O read checkpointed half-way continues the same way; a DMA
// transfer running at the checkpoint does not continue.
TEST_F(Chip96, CheckpointRefusesFifoPlacesOutsideTheFifo)
{
    // The record lives inside the chip's module: the head at byte 20 and
    // the fill at byte 21, both within the sixteen-byte FIFO.
    tqtest::LogCapture log({"53c96"}, 0);
    auto save_now = [&] {
        return tqtest::saved_block(dir, 56, "scsi_53c96_t",
                                   [&](checkpoint_t *out) { scsi_53c96_checkpoint(chip, out); });
    };
    // A head may be 0 to 15 and a fill 0 to 16, so 16 and 17 are the first bad values, and 255 is
    // the largest a byte can hold.
    tqtest::expect_refused(
        dir, log, save_now(), {{"fifo_head", 20, 1, {16, 255}}, {"fifo_count", 21, 1, {17, 255}}},
        [&](checkpoint_t *in) {
            scsi_53c96_delete(chip);
            chip = scsi_53c96_create(sched, kHz, in);
            wire();
        },
        save_now);
}

TEST_F(Chip96, ACheckpointMidTransferContinuesIdentically)
{
    patterned(2, 8);
    select(2, rw6(0x08, 2, 1));
    for (int i = 0; i < 100; i++) {
        w(R_CMD, 0x10);
        ack();
        r(R_FIFO);
    }
    // This byte and the configuration value give the checkpoint FIFO and register contents to
    // carry, besides the target's position in the block.
    w(R_FIFO, 0x77);
    w(R_CONFIG1, 0x25);
    std::string path = dir.file("c96.ckpt");
    save(path);
    // Runs once on the original chip and once on the restored one, recording each interrupt and
    // data byte. Index 0 is the FIFO byte, 1 the configuration, 2 the first interrupt and 3 the
    // block's byte 100.
    auto rest = [&] {
        std::vector<uint8_t> bytes = {r(R_FIFO), r(R_CONFIG1)};
        for (int i = 100; i < 512; i++) {
            w(R_CMD, 0x10);
            bytes.push_back(ack());
            bytes.push_back(r(R_FIFO));
        }
        bytes.push_back((uint8_t)(finish() >> 8));
        return bytes;
    };
    std::vector<uint8_t> original = rest();
    EXPECT_EQ(original[0], 0x77);
    EXPECT_EQ(original[3], pattern(2 * 512 + 100));
    // The first run finished the command and freed the bus, so an equal second run shows that
    // target and chip both went back to the saved point.
    restore(path);
    EXPECT_EQ(rest(), original);

    select(2, rw6(0x08, 0, 1));
    count(512);
    w(R_CMD, 0x90);
    save(path);
    restore(path);
    EXPECT_FALSE(scsi_53c96_drq(chip)) << "restored idle";
    EXPECT_EQ(scsi_53c96_pdma_read(chip), 0);
}

}  // namespace
