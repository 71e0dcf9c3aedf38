// The NCR 5380's registers driven the way a guest drives them, with the
// clock moved by hand: reset, selection, the programmed-I/O handshake, DMA
// request timing, end of DATA IN, MESSAGE OUT negotiation, the REQ delay of
// DATA OUT and the object nodes of the bus.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory/memory.h"
#include "core/object/object.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/scsi/scsi.h"
#include "core/peripherals/scsi/scsi_5380.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

enum : uint32_t {
    DATA = 0x00,
    ICR = 0x10,
    MR = 0x20,
    TCR = 0x30,
    CSR = 0x40,
    BSR = 0x50,
    RPI = 0x70,
    PDMA = 0x200,
};

class Ncr5380 : public chiptest::ChipTest {
protected:
    config_image_table_t table = {};
    scsi_t *bus = nullptr;
    const memory_ops_t *ops = nullptr;
    std::vector<std::pair<int, int>> lines;  // (irq, drq) per callback

    static void on_lines(void *user, int irq, int drq)
    {
        static_cast<Ncr5380 *>(user)->lines.push_back({irq, drq});
    }

    void SetUp() override
    {
        ChipTest::SetUp();
        bus = scsi_init(sched, nullptr, &table, "scsi");
        ASSERT_NE(bus, nullptr);
        ASSERT_NE(scsi_5380_init(bus, nullptr), nullptr);
        ops = scsi_5380_mmio_ops(bus);
        scsi_5380_set_irq_callback(bus, on_lines, this);
        image_t *image = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
        table.items[table.count++] = image;
        uint8_t block[512];
        for (int i = 0; i < 512; i++)
            block[i] = (uint8_t)(i * 3);
        image_write_data(image, 0, block, sizeof block);
        scsi_attach_device(bus, 2, "TQ", "DISK", "1.00", image, SCSI_TYPE_HD, 512, false);
    }
    void TearDown() override
    {
        scsi_delete(bus);
        for (image_t *&image : table.items)
            image_close(image);
        ChipTest::TearDown();
    }

    uint8_t rd(uint32_t reg) { return ops->read8(bus, reg); }
    uint8_t peek(uint32_t reg) { return ops->peek8(bus, reg); }
    void wr(uint32_t reg, uint8_t value) { ops->write8(bus, reg, value); }

    void select(int id)
    {
        wr(DATA, (uint8_t)(0x80 | 1 << id));
        wr(ICR, 0x0D);
        wr(ICR, 0x05);
        wr(ICR, 0x00);
    }
    void byte_out(uint8_t b)
    {
        wr(DATA, b);
        wr(ICR, 0x11);
        wr(ICR, 0x01);
    }
    uint8_t byte_in()
    {
        uint8_t b = rd(DATA);
        wr(ICR, 0x10);
        wr(ICR, 0x00);
        return b;
    }
    void command(std::initializer_list<uint8_t> cdb)
    {
        select(2);
        ASSERT_EQ(scsi_bus_phase(bus), SCSI_PHASE_COMMAND);
        wr(TCR, 0x02);
        for (uint8_t b : cdb)
            byte_out(b);
        wr(ICR, 0);
    }
};

TEST_F(Ncr5380, GuestResetRaisesTheInterruptUntilRegister7IsRead)
{
    wr(MR, 0x02);
    wr(TCR, 0x03);
    wr(DATA, 0x55);
    wr(ICR, 0x80);  // RST
    EXPECT_EQ(rd(MR), 0);
    EXPECT_EQ(rd(TCR), 0);
    EXPECT_EQ(rd(ICR), 0x80);
    EXPECT_EQ(scsi_5380_irq(bus), 1);
    EXPECT_TRUE(rd(BSR) & 0x10);
    EXPECT_EQ(rd(RPI), 0xFF);
    EXPECT_EQ(scsi_5380_irq(bus), 0);
    wr(ICR, 0);
    EXPECT_EQ(bus->slots[2].sense_key, 6);
    EXPECT_EQ(bus->slots[2].asc, 0x29);

    // A machine reset leaves the interrupt low.
    scsi_reset(bus);
    EXPECT_EQ(scsi_5380_irq(bus), 0);
    EXPECT_EQ(ops->read16(bus, 0), 0xFFFF);
    EXPECT_EQ(ops->peek32(bus, 0), 0xFFFFFFFFu);
}

TEST_F(Ncr5380, SelectionOfAnEmptyIdLeavesTheBusFree)
{
    select(4);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_BUS_FREE);
    EXPECT_FALSE(rd(CSR) & 0x40);
    select(2);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_COMMAND);
    EXPECT_EQ(rd(CSR) & 0x7C, 0x40 | 0x20 | 0x08);  // BSY, REQ, C/D
    EXPECT_EQ(scsi_bus_target(bus), 2);
}

TEST_F(Ncr5380, ProgrammedIoCommandDataStatusAndMessage)
{
    command({0x08, 0, 0, 0, 1, 0});
    ASSERT_EQ(scsi_bus_phase(bus), SCSI_PHASE_DATA_IN);
    wr(TCR, 0x01);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(byte_in(), (uint8_t)(i * 3)) << i;
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    EXPECT_EQ(byte_in(), 0);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_MESSAGE_IN);
    EXPECT_EQ(byte_in(), 0);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_BUS_FREE);
}

TEST_F(Ncr5380, DmaReceiveDrqPulseAndLateInterrupt)
{
    command({0x08, 0, 0, 0, 1, 0});
    wr(TCR, 0x01);
    lines.clear();
    wr(MR, 0x02);
    EXPECT_EQ(scsi_5380_drq(bus), 1);
    chiptest::advance(sched, 1024);
    ASSERT_GE(lines.size(), 3u);  // raised, then pulsed low and high
    EXPECT_EQ(lines[lines.size() - 2].second, 0);
    EXPECT_EQ(lines.back().second, 1);

    for (int i = 0; i < 512; i++)
        ASSERT_EQ(rd(PDMA | 0x60), (uint8_t)(i * 3));
    EXPECT_EQ(peek(CSR), 0x6C);  // the peek does not move the bus
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_DATA_IN);
    rd(CSR);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    EXPECT_EQ(scsi_5380_irq(bus), 0);
    chiptest::advance(sched, 1599);
    EXPECT_EQ(scsi_5380_irq(bus), 0);
    chiptest::advance(sched, 1);
    EXPECT_EQ(scsi_5380_irq(bus), 1);
}

TEST_F(Ncr5380, TcrStatusCutsDataInShort)
{
    command({0x08, 0, 0, 0, 1, 0});
    wr(TCR, 0x01);
    byte_in();
    wr(TCR, 0x03);
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    EXPECT_EQ(byte_in(), 0);
}

TEST_F(Ncr5380, DataOutWaitsForTheDelayedReq)
{
    command({0x0A, 0, 0, 5, 1, 0});
    ASSERT_EQ(scsi_bus_phase(bus), SCSI_PHASE_DATA_OUT);
    EXPECT_FALSE(rd(CSR) & 0x20);
    wr(TCR, 0x00);
    wr(MR, 0x02);
    wr(BSR, 0);      // start DMA send
    wr(PDMA, 0xEE);  // before REQ: dropped
    chiptest::advance(sched, 255);
    EXPECT_FALSE(rd(CSR) & 0x20);
    chiptest::advance(sched, 1);
    EXPECT_TRUE(rd(CSR) & 0x20);
    for (int i = 0; i < 512; i++)
        wr(PDMA, (uint8_t)(i ^ 0x5A));
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    EXPECT_EQ(scsi_5380_irq(bus), 1);  // the phase changed in DMA mode
    wr(MR, 0);
    uint8_t block[512];
    image_read_data(table.items[0], 5 * 512, block, sizeof block);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(block[i], (uint8_t)(i ^ 0x5A)) << i;
}

TEST_F(Ncr5380, MessageOutNegotiationAnswersAsynchronous)
{
    command({0x00, 0, 0, 0, 0, 0});
    ASSERT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    wr(ICR, 0x10);  // ACK drops REQ
    wr(ICR, 0x12);  // ATN while REQ is low
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_MESSAGE_OUT);
    wr(DATA, 0xC0);  // IDENTIFY goes with the ACK held since STATUS
    wr(ICR, 0x02);
    const uint8_t sdtr[] = {0x01, 0x03, 0x01, 25, 8};
    for (uint8_t b : sdtr) {
        wr(DATA, b);
        wr(ICR, 0x12);
        wr(ICR, b == 8 ? 0x00 : 0x02);  // ATN dropped with the last byte
    }
    std::vector<uint8_t> reply;
    while (scsi_bus_phase(bus) == SCSI_PHASE_MESSAGE_IN)
        reply.push_back(byte_in());
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x01, 0x03, 0x01, 25, 0}));
    EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
    EXPECT_EQ(byte_in(), 0);
}

// With the loopback card the chip reads its own signals back: every write
// first records the bus as the card sees it, and the data registers answer
// the ring entry after the current one.
TEST_F(Ncr5380, LoopbackCardReadsTheChipsOwnSignals)
{
    bus->loopback = 1;
    // Each write's snapshot: what the card saw just before it.
    wr(DATA, 0x11);  // 0: nothing driven
    wr(ICR, 0x01);   // 0: the data bus not yet driven
    wr(DATA, 0x22);  // $11
    EXPECT_EQ(rd(DATA), 0x00);
    wr(ICR, 0x0F);  // $22
    EXPECT_EQ(rd(DATA), 0x11);
    EXPECT_EQ(rd(0x60), 0x11) << "register 6 too";
    EXPECT_EQ(scsi_bus_phase(bus), (uint32_t)SCSI_PHASE_BUS_FREE) << "the ICR selected nobody";
    EXPECT_EQ(rd(CSR) & 0x42, 0x42) << "SEL and BSY from the ICR";
    EXPECT_EQ(rd(BSR) & 0x02, 0x02) << "ATN from the ICR";
    wr(DATA, 0x33);  // $22 with ATN $40, SEL $10 and BSY $04
    EXPECT_EQ(rd(DATA), 0x22);
    wr(ICR, 0x00);  // $33 with the same lines
    EXPECT_EQ(rd(DATA), 0x76);
    EXPECT_EQ(rd(CSR) & 0x42, 0x00);
    wr(DATA, 0x44);  // 0
    EXPECT_EQ(rd(DATA), 0x77);
}

// The 64-byte block's loopback ring index and message buffer counts index
// arrays: a block with any of them out of range is refused whole and the chip
// stays as a fresh one, which then runs a command without reading past them.
TEST_F(Ncr5380, CheckpointRefusesIndicesAndCountsOutOfRange)
{
    constexpr size_t kRingIndex = 32, kMsg = 36;  // the block's layout
    const std::vector<tqtest::ForgedField> fields = {
        {"ring_index", kRingIndex, 4, {-1, 3, INT32_MAX}},
        {"msg.out_count", kMsg + offsetof(scsi_msgbuf_t, out_count), 1, {17, 255}},
        {"msg.in_count", kMsg + offsetof(scsi_msgbuf_t, in_count), 1, {9, 200, 255}},
        {"msg.in_pos", kMsg + offsetof(scsi_msgbuf_t, in_pos), 1, {1, 255}},
    };
    tqtest::TempDir dir;
    auto save = [&](checkpoint_t *out) { scsi_5380_checkpoint(bus, out); };
    const tqtest::Block fresh = tqtest::saved_block(dir, 64, "scsi_5380_t", save);
    tqtest::LogCapture log{{"scsi"}, 1};
    for (const tqtest::Forgery &f : tqtest::forgeries(fields)) {
        SCOPED_TRACE(f.what);
        log.clear();
        checkpoint_t *in = tqtest::stream_of(
            dir, {tqtest::forged(fresh, f.field->offset, f.field->size, f.value)});
        ASSERT_NE(in, nullptr);
        scsi_5380_free(bus);
        ASSERT_NE(scsi_5380_init(bus, in), nullptr);
        EXPECT_FALSE(ckpt_close(in));
        ops = scsi_5380_mmio_ops(bus);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
        EXPECT_EQ(tqtest::saved_block(dir, 64, "scsi_5380_t", save).bytes, fresh.bytes);
        command({0x00, 0, 0, 0, 0, 0});
        EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_STATUS);
        EXPECT_EQ(byte_in(), 0);  // GOOD, then COMMAND COMPLETE
        EXPECT_EQ(scsi_bus_phase(bus), SCSI_PHASE_MESSAGE_IN);
        EXPECT_EQ(byte_in(), 0);
    }
}

TEST_F(Ncr5380, ObjectNodes)
{
    scsi_attach_device(bus, 5, "TQ", "DISK", "1.00", nullptr, SCSI_TYPE_HD, 512, false);
    auto get = [](const char *path) { return obj_ref_get(obj_resolve_path(emu(), path)); };
    value_t phase = get("machine.scsi.bus.phase");
    ASSERT_EQ(phase.kind, VK_ENUM);
    EXPECT_STREQ(phase.en.labels[phase.en.index], "bus_free");
    select(2);
    phase = get("machine.scsi.bus.phase");
    EXPECT_STREQ(phase.en.labels[phase.en.index], "command");
    value_t vendor = get("machine.scsi.device[2].vendor");
    EXPECT_STREQ(vendor.s, "TQ      ");
    value_free(&vendor);
    value_t present = get("machine.scsi.device[5].present");
    EXPECT_EQ(present.b, 0);
    value_t count = get("machine.scsi.device.count");
    EXPECT_EQ(count.u, 2u);
}

}  // namespace
