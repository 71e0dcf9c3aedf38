// The MESH driven from the host side on a SCSI bus with disk targets, its
// data moving through a DBDMA channel into guest RAM: registers and
// sequences, message-out negotiation, selection time-outs, phase
// mismatches, an HFS volume made by hfsutils copied from one disk to
// another and read back by hfsutils, and a checkpoint mid-transfer.
#include "core/peripherals/scsi/scsi_mesh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/dma/dma_fixture.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "hfs_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kHz = 33000000;
constexpr int kCh = 0;
constexpr uint32_t kProg = 0x1000;
constexpr uint32_t kBuf = 0x10000;

enum : int {
    R_COUNT_LO = 0,
    R_COUNT_HI = 1,
    R_FIFO = 2,
    R_SEQ = 3,
    R_BUS0 = 4,
    R_BUS1 = 5,
    R_FIFO_COUNT = 6,
    R_EXC = 7,
    R_ERR = 8,
    R_MASK = 9,
    R_INT = 10,
    R_DEST = 12,
    R_SYNC = 13,
    R_ID = 14,
    R_TIMEOUT = 15,
};

class Mesh : public dmatest::DmaBoard {
protected:
    scheduler_t *sched = nullptr;
    config_image_table_t table = {};
    scsi_t *bus = nullptr;
    mesh_t *mesh = nullptr;
    std::vector<int> lines;
    int ready_calls = 0;
    tqtest::TempDir dir;

    static void on_irq(void *user, int level) { static_cast<Mesh *>(user)->lines.push_back(level); }
    static void on_start(void *user)
    {
        auto *t = static_cast<Mesh *>(user);
        dbdma_kick(t->dma, kCh);
    }
    static void on_ready(void *user) { static_cast<Mesh *>(user)->ready_calls++; }

    void SetUp() override
    {
        DmaBoard::SetUp();
        sched = idle_scheduler(kHz);
        ASSERT_NE(sched, nullptr);
        bus = scsi_init(sched, nullptr, &table, "scsi");
        ASSERT_NE(bus, nullptr);
        mesh = mesh_create(sched, nullptr);
        ASSERT_NE(mesh, nullptr);
        wire();
        mesh_reset(mesh);
    }
    void TearDown() override
    {
        mesh_delete(mesh);
        scsi_delete(bus);
        for (image_t *&image : table.items)
            image_close(image);
        scheduler_free(sched);
        DmaBoard::TearDown();
    }
    // What the board does for a MESH it creates or restores.
    void wire()
    {
        mesh_attach_bus(mesh, bus);
        mesh_set_irq_callback(mesh, on_irq, this);
        mesh_set_dma_start_callback(mesh, on_start, this);
        mesh_set_dma_ready_callback(mesh, on_ready);
        dbdma_port_t port = {mesh_dma_output, mesh_dma_input, mesh_dma_status, mesh, 0,
                             nullptr,         nullptr,        nullptr};
        dbdma_attach(dma, kCh, &port);
    }

    image_t *attach(int id, const std::string &path, bool writable)
    {
        image_t *image = hfstest::open_disk(dir, path, writable);
        image_set_checkpoint_index(image, table.count);
        table.items[table.count++] = image;
        scsi_attach_device(bus, id, "TQ", "DISK", "1.0", image, SCSI_TYPE_HD, 512, !writable);
        return image;
    }
    // A disk of sectors whose bytes carry their offset's pattern.
    image_t *patterned(int id, uint32_t sectors)
    {
        std::vector<uint8_t> bytes(sectors * 512);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (uint8_t)(i * 7 + i / 512);
        std::string path = dir.file("disk" + std::to_string(id) + ".img");
        tqtest::write_file(path, bytes);
        return attach(id, path, true);
    }

    void w(int reg, uint8_t v) { mesh_write(mesh, (uint32_t)reg << 4, v); }
    uint8_t r(int reg) { return mesh_read(mesh, (uint32_t)reg << 4); }
    uint8_t peek(int reg) { return mesh_peek(mesh, (uint32_t)reg << 4); }
    void count(uint32_t n)
    {
        w(R_COUNT_LO, (uint8_t)n);
        w(R_COUNT_HI, (uint8_t)(n >> 8));
    }
    void clear_interrupts() { w(R_INT, 0x07); }
    void run_us(double us)
    {
        chiptest::advance(sched, scheduler_ns_to_cycles(sched, (uint64_t)(us * 1000)));
    }

    void select(int id, bool atn = false)
    {
        clear_interrupts();
        w(R_DEST, (uint8_t)id);
        w(R_SEQ, atn ? 0x22 : 0x02);
    }
    // A CDB through the FIFO.
    void command(const std::vector<uint8_t> &cdb)
    {
        clear_interrupts();
        count((uint32_t)cdb.size());
        w(R_SEQ, 0x03);
        for (uint8_t b : cdb)
            w(R_FIFO, b);
    }
    // The machine's parts in the order a board saves them.
    void save(const std::string &path)
    {
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(out, nullptr);
        scheduler_checkpoint_core(sched, out);
        scsi_checkpoint(bus, out);
        mesh_checkpoint(mesh, out);
        dbdma_checkpoint(dma, out);
        scheduler_checkpoint_events(sched, out);
        ASSERT_TRUE(ckpt_close(out));
    }
    // Everything built again from the checkpoint, as a board restores.
    void restore(const std::string &path)
    {
        mesh_delete(mesh);
        scsi_delete(bus);
        dbdma_delete(dma);
        scheduler_free(sched);
        checkpoint_t *in = ckpt_open_read(path.c_str());
        ASSERT_NE(in, nullptr);
        sched = idle_scheduler(kHz, in);
        bus = scsi_init(sched, in, &table, "scsi");
        mesh = mesh_create(sched, in);
        dma = dbdma_init(in, 12);
        ASSERT_NE(sched, nullptr);
        ASSERT_NE(bus, nullptr);
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(dma, nullptr);
        DmaBoard::wire(dma);
        wire();
        scheduler_restore_events(sched, in);
        ASSERT_TRUE(ckpt_close(in));
    }
    // Status, message and bus free; status byte << 8 | message byte.
    int finish()
    {
        clear_interrupts();
        count(1);
        w(R_SEQ, 0x04);
        int status = r(R_FIFO);
        w(R_SEQ, 0x08);
        int message = r(R_FIFO);
        w(R_SEQ, 0x09);
        EXPECT_EQ(r(R_EXC), 0);
        EXPECT_EQ(r(R_BUS1), 0);
        return status << 8 | message;
    }
    static std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t blocks)
    {
        return {op,           0, (uint8_t)(lba >> 24),   (uint8_t)(lba >> 16), (uint8_t)(lba >> 8),
                (uint8_t)lba, 0, (uint8_t)(blocks >> 8), (uint8_t)blocks,      0};
    }
    // Runs until the interrupt register shows bits, at most ms milliseconds.
    bool run_until(uint8_t bits, int ms = 100)
    {
        for (int i = 0; i < ms * 100 && !(peek(R_INT) & bits); i++)
            run_us(10);
        return peek(R_INT) & bits;
    }
    // READ(10) into guest RAM at kBuf, or WRITE(10) from it, through the
    // DBDMA channel; the status and message bytes.
    int transfer(int id, uint32_t lba, uint16_t blocks, bool write)
    {
        select(id);
        command(rw10(write ? 0x2A : 0x28, lba, blocks));
        put(kProg, write ? DBDMA_OUTPUT_LAST : DBDMA_INPUT_LAST, blocks * 512u, kBuf);
        put(kProg + 16, DBDMA_STOP, 0);
        dbdma_write(dma, kCh, 0x00, 0x80000000);
        start(kCh, kProg);
        clear_interrupts();
        count(blocks * 512u);
        w(R_SEQ, write ? 0x85 : 0x86);
        EXPECT_TRUE(run_until(0x01));
        EXPECT_EQ(dbdma_read(dma, kCh, 0x0C), kProg + 16);
        return finish();
    }
};

TEST_F(Mesh, RegistersAfterReset)
{
    EXPECT_EQ(r(R_ID), 0xE3);
    EXPECT_EQ(r(R_SYNC), 2);
    tqtest::LogCapture log({"mesh"}, 1);
    w(R_ID, 0x12);
    w(R_FIFO_COUNT, 3);
    EXPECT_TRUE(log.contains("write to read-only register 14 = $12"));
    EXPECT_TRUE(log.contains("write to read-only register 6 = $03"));
    EXPECT_EQ(r(R_ID), 0xE3);
    struct Sync {
        uint8_t written, read;
    };
    for (Sync s : {Sync{0x31, 0x32}, Sync{0x05, 0x05}, Sync{0xF2, 0xF2}, Sync{0x00, 0x02}}) {
        w(R_SYNC, s.written);
        EXPECT_EQ(r(R_SYNC), s.read);
    }
    w(R_MASK, 0xFF);
    EXPECT_EQ(r(R_MASK), 0x07);
    w(R_DEST, 0x0D);
    EXPECT_EQ(r(R_DEST), 0x05);

    // Sixteen bytes fit; the seventeenth is dropped.
    for (int i = 0; i < 17; i++)
        w(R_FIFO, (uint8_t)i);
    EXPECT_TRUE(log.contains("FIFO overflow (byte $10 dropped)"));
    EXPECT_EQ(r(R_FIFO_COUNT), 16);
    EXPECT_EQ(peek(R_FIFO), 0);
    EXPECT_EQ(r(R_FIFO), 0);
    EXPECT_EQ(r(R_FIFO), 1);
    w(R_SEQ, 0x0F);
    EXPECT_EQ(r(R_FIFO_COUNT), 0);
    EXPECT_EQ(r(R_FIFO), 0);
    EXPECT_EQ(r(R_INT), 0);  // a flush posts nothing
}

TEST_F(Mesh, CountZeroMeansAFullSixtyFourK)
{
    tqtest::LogCapture log({"mesh"}, 3);
    count(0);
    w(R_SEQ, 0x06);  // data in, not connected: only remembered
    EXPECT_TRUE(log.contains("sequence $06 (count=65536 fifo=0 conn=0)")) << log.text();
    EXPECT_EQ(r(R_INT), 0);
    // A status sequence while not connected sets the sequence, no interrupt.
    w(R_SEQ, 0x04);
    EXPECT_EQ(r(R_INT), 0);
    EXPECT_EQ(r(R_SEQ), 0x04);
}

TEST_F(Mesh, ProgrammedIoReadOfABlock)
{
    patterned(2, 64);
    w(R_MASK, 0x07);
    select(2);
    EXPECT_EQ(r(R_INT), 0x01);
    EXPECT_EQ(lines.back(), 1);
    EXPECT_EQ(r(R_BUS1), 0x40);
    EXPECT_EQ(r(R_BUS0) & 0x07, 2);  // command phase
    command({0x08, 0, 0, 5, 1, 0});  // READ(6) block 5
    EXPECT_EQ(r(R_INT), 0x01);
    EXPECT_EQ(r(R_BUS0) & 0x07, 1);  // data in
    clear_interrupts();
    EXPECT_EQ(lines.back(), 0);
    count(512);
    w(R_SEQ, 0x06);
    EXPECT_EQ(r(R_FIFO_COUNT), 16);
    std::vector<uint8_t> got;
    for (int i = 0; i < 512; i++)
        got.push_back(r(R_FIFO));
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(got[i], (uint8_t)((5 * 512 + i) * 7 + 5)) << i;
    EXPECT_EQ(r(R_INT), 0x01);
    EXPECT_EQ(finish(), 0);
    EXPECT_GT(ready_calls, 0);
}

// Command bytes from a DBDMA OUTPUT program, the status and message bytes
// into memory by INPUT programs.
TEST_F(Mesh, CommandStatusAndMessageThroughDma)
{
    patterned(5, 64);
    select(5);
    const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};  // TEST UNIT READY
    std::copy(cdb, cdb + 6, ram(kBuf));
    put(kProg, DBDMA_OUTPUT_LAST, 6, kBuf);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    EXPECT_EQ(dma->channels[kCh].progress, 0u);  // nothing taken before the sequence
    clear_interrupts();
    count(6);
    w(R_SEQ, 0x83);
    EXPECT_EQ(r(R_INT), 0x01);
    EXPECT_EQ(dbdma_read(dma, kCh, 0x0C), kProg + 16);
    EXPECT_EQ(r(R_BUS0) & 0x07, 3);  // status phase

    *ram(kBuf) = *ram(kBuf + 1) = 0xEE;
    for (uint8_t seq : {0x84, 0x88}) {
        clear_interrupts();
        count(1);
        w(R_SEQ, seq);
        EXPECT_EQ(r(R_INT), 0x01);
        EXPECT_EQ(mesh_dma_status(mesh) & 0xE0, 0xC0);  // done, no error or exception
        dbdma_write(dma, kCh, 0x00, 0x80000000);
        put(kProg, DBDMA_INPUT_LAST, 1, kBuf + (seq == 0x88));
        start(kCh, kProg);
        EXPECT_EQ(dbdma_read(dma, kCh, 0x0C), kProg + 16);
    }
    EXPECT_EQ(*ram(kBuf), 0);      // GOOD
    EXPECT_EQ(*ram(kBuf + 1), 0);  // COMMAND COMPLETE
    clear_interrupts();
    EXPECT_EQ(mesh_dma_status(mesh) & 0xE0, 0xE0);
    w(R_SEQ, 0x09);
    EXPECT_EQ(r(R_INT), 0x01);
    EXPECT_EQ(r(R_BUS1), 0);
}

TEST_F(Mesh, SynchronousNegotiationWaitsForMessageIn)
{
    patterned(3, 16);
    tqtest::LogCapture log({"mesh"}, 2);
    select(3, true);
    EXPECT_EQ(r(R_INT), 0x01);
    EXPECT_EQ(r(R_BUS0), 0x06 | 0x08 | 0x20);  // message out wanted, ATN, REQ
    clear_interrupts();
    count(5);
    w(R_SEQ, 0x07);
    for (uint8_t b : {0x01, 0x03, 0x01, 12, 31})
        w(R_FIFO, b);
    EXPECT_EQ(r(R_INT), 0x03);
    EXPECT_EQ(r(R_EXC), 0x02);
    EXPECT_TRUE(log.contains("SDTR offer answered (period=25 offset=15): target 3")) << log.text();
    EXPECT_EQ(r(R_BUS0) & 0x07, 7);  // the reply waits
    // Bus free and command are refused while it waits.
    clear_interrupts();
    w(R_SEQ, 0x09);
    EXPECT_EQ(r(R_EXC), 0x02);
    count(5);
    w(R_SEQ, 0x08);
    EXPECT_EQ(r(R_FIFO_COUNT), 5);
    std::vector<uint8_t> reply;
    for (int i = 0; i < 5; i++)
        reply.push_back(r(R_FIFO));
    EXPECT_EQ(reply, std::vector<uint8_t>({0x01, 0x03, 0x01, 25, 15}));
    EXPECT_EQ(r(R_BUS0) & 0x07, 2);  // back to the target's command phase
}

TEST_F(Mesh, SelectingAnAbsentIdTimesOut)
{
    tqtest::LogCapture log({"mesh"}, 2);
    w(R_TIMEOUT, 25);
    select(4);
    EXPECT_EQ(r(R_INT), 0);
    run_us(249000);
    EXPECT_EQ(r(R_INT), 0);
    run_us(2000);
    EXPECT_EQ(r(R_EXC), 0x01);
    EXPECT_EQ(r(R_INT), 0x02);
    EXPECT_TRUE(log.contains("select 4: nobody answered, waiting out the period"));
    EXPECT_TRUE(log.contains("select timed out after 250 ms"));
}

// A selection still waiting out its time-out when the checkpoint is taken
// times out after the restore.
TEST_F(Mesh, ASelectionTimeOutSurvivesACheckpoint)
{
    w(R_TIMEOUT, 25);
    select(4);
    run_us(100000);
    std::string path = dir.file("select.ckpt");
    save(path);
    restore(path);
    run_us(149000);
    EXPECT_EQ(r(R_INT), 0);
    run_us(2000);
    EXPECT_EQ(r(R_EXC), 0x01);
    EXPECT_EQ(r(R_INT), 0x02);
}

TEST_F(Mesh, WrongPhasesEndInExceptions)
{
    patterned(1, 16);
    tqtest::LogCapture log({"mesh"}, 2);
    select(1);
    clear_interrupts();
    count(1);
    w(R_SEQ, 0x04);  // status while the target wants a command
    EXPECT_TRUE(log.contains("STATUS sequence outside status phase"));
    EXPECT_EQ(r(R_INT), 0x03);
    EXPECT_EQ(r(R_EXC), 0x02);
    w(R_SEQ, 0x08);
    EXPECT_TRUE(log.contains("MSGIN sequence outside message phase"));
    clear_interrupts();
    w(R_SEQ, 0x09);  // the target still holds the bus
    EXPECT_EQ(r(R_EXC), 0x02);
    EXPECT_EQ(r(R_BUS1), 0x40);

    // Data out of 600 bytes into a WRITE of one block: 512 are taken, then
    // the phase changes and the channel sees what was accepted.
    command({0x0A, 0, 0, 3, 1, 0});
    for (uint32_t i = 0; i < 600; i++)
        *ram(kBuf + i) = (uint8_t)(0xF0 ^ i);
    put(kProg, DBDMA_OUTPUT_LAST, 600, kBuf);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    clear_interrupts();
    count(600);
    w(R_SEQ, 0x85);
    ASSERT_TRUE(run_until(0x02));
    EXPECT_EQ(r(R_EXC), 0x02);
    EXPECT_EQ(dma->channels[kCh].progress, 512u);
    EXPECT_EQ(r(R_COUNT_LO) | r(R_COUNT_HI) << 8, 88);
    EXPECT_EQ(mesh_dma_status(mesh) & 0xE0, 0x80);
    EXPECT_EQ(finish(), 0);
    std::vector<uint8_t> block(512);
    image_read_data(table.items[0], 3 * 512, block.data(), 512);
    EXPECT_EQ(block, std::vector<uint8_t>(ram(kBuf), ram(kBuf + 512)));

    // A bus reset through bus status 1 disconnects without an interrupt.
    select(1);
    clear_interrupts();
    w(R_BUS1, 0x80);
    EXPECT_TRUE(log.contains("bus reset via bus_status1"));
    EXPECT_EQ(r(R_BUS1), 0);
    EXPECT_EQ(r(R_INT), 0);
}

TEST_F(Mesh, CopiesAnHfsVolumeThroughDbdma)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    constexpr uint32_t kBlocks = 1600;
    constexpr uint16_t kChunk = 64;
    std::string text = "Bytes that went through the MESH and its DMA channel twice.\n";
    hfstest::Volumes volumes = hfstest::source_and_target(dir, text, kBlocks * 512);
    const std::string &source = volumes.source, &target = volumes.target;
    std::vector<uint8_t> source_bytes = tqtest::read_file(source);
    std::vector<uint8_t> target_bytes = tqtest::read_file(target);
    image_t *copy = attach(0, target, true);
    attach(1, source, false);

    for (uint32_t lba = 0; lba < kBlocks; lba += kChunk) {
        SCOPED_TRACE(lba);
        ASSERT_EQ(transfer(1, lba, kChunk, false), 0);
        ASSERT_EQ(std::vector<uint8_t>(ram(kBuf), ram(kBuf + kChunk * 512)),
                  std::vector<uint8_t>(source_bytes.begin() + lba * 512,
                                       source_bytes.begin() + (lba + kChunk) * 512));
        ASSERT_EQ(transfer(0, lba, kChunk, true), 0);
    }

    EXPECT_EQ(tqtest::read_file(target), target_bytes);  // the writes went to the delta
    std::vector<uint8_t> written(kBlocks * 512);
    ASSERT_EQ(image_read_data(copy, 0, written.data(), written.size()), written.size());
    EXPECT_EQ(written, source_bytes);
    hfstest::expect_source_volume(dir, written, text);
}

// A programmed-I/O read checkpointed with half its bytes still in the
// target continues the same way after a restore.
TEST_F(Mesh, ACheckpointMidTransferContinuesIdentically)
{
    patterned(2, 64);
    select(2);
    command({0x08, 0, 0, 9, 2, 0});  // READ(6) two blocks
    clear_interrupts();
    count(1024);
    w(R_SEQ, 0x06);
    for (int i = 0; i < 300; i++)
        r(R_FIFO);

    std::string path = dir.file("mesh.ckpt");
    save(path);

    auto rest = [&] {
        std::vector<uint8_t> bytes;
        for (int i = 300; i < 1024; i++)
            bytes.push_back(r(R_FIFO));
        bytes.push_back(r(R_INT));
        bytes.push_back((uint8_t)(finish() >> 8));
        return bytes;
    };
    std::vector<uint8_t> original = rest();
    for (int i = 300; i < 1024; i++)
        ASSERT_EQ(original[i - 300], (uint8_t)((9 * 512 + i) * 7 + 9 + i / 512)) << i;

    restore(path);
    EXPECT_EQ(rest(), original);
}

// A DMA read parked by its program between two descriptors, checkpointed
// with the MESH's pump pending, finishes the same way after a restore.
TEST_F(Mesh, ADmaReadCheckpointedWhileItsProgramWaits)
{
    patterned(2, 64);
    select(2);
    command(rw10(0x28, 7, 2));
    put(kProg, DBDMA_INPUT_MORE, 512, kBuf);
    put(kProg + 16, DBDMA_NOP, 0, 0, 0, 1);  // waits while no interrupt is posted
    put(kProg + 32, DBDMA_INPUT_LAST, 512, kBuf + 512);
    put(kProg + 48, DBDMA_STOP, 0);
    dbdma_write(dma, kCh, 0x18, 0x00200020);
    start(kCh, kProg);
    clear_interrupts();
    count(1024);
    w(R_SEQ, 0x86);
    run_us(35);
    ASSERT_TRUE(dbdma_in_transfer(dma, kCh));
    ASSERT_EQ(r(R_COUNT_LO) | r(R_COUNT_HI) << 8, 512);

    std::string path = dir.file("dma.ckpt");
    save(path);
    std::vector<uint8_t> ram_then(ram(0), ram(dmatest::kRam));

    auto rest = [&] {
        dbdma_write(dma, kCh, 0x18, 0x00200000);  // the wait no longer holds
        EXPECT_TRUE(run_until(0x01));
        std::vector<uint8_t> result(ram(kBuf), ram(kBuf + 1024));
        result.push_back((uint8_t)finish());
        result.push_back((uint8_t)dbdma_read(dma, kCh, 0x0C));
        return result;
    };
    std::vector<uint8_t> original = rest();
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(original[i], (uint8_t)((7 * 512 + i) * 7 + 7 + i / 512)) << i;

    std::copy(ram_then.begin(), ram_then.end(), ram(0));
    restore(path);
    EXPECT_EQ(rest(), original);
}

}  // namespace
