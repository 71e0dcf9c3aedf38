// AMIC's DMA engines on a booted PDM machine: the register window, the
// floppy channel the SWIM3 moves bytes through, the SCSI pump feeding the
// 53C96 from a disk on the bus, and the SCC channels with their rings.
#include <gtest/gtest.h>

#include <cstring>

#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/serial/scc.h"
#include "machines/pdm/amic.h"
#include "pdm_fixture.h"
#include "support/board_boot.h"
#include "support/log_capture.h"

namespace {

using pdmtest::board;

constexpr uint32_t kDma = 0x31000;
constexpr uint32_t kScsi = 0x10000;

uint8_t disk_byte(size_t i)
{
    return (uint8_t)(i * 13 + i / 512);
}

class AmicDma : public pdmtest::Pdm {
protected:
    amic_t &amic() { return board(m)->amic; }
    void dma(uint32_t r, uint8_t v) { io(kDma + r, v); }
    uint8_t dma(uint32_t r) { return io(kDma + r); }
    void dma32(uint32_t r, uint32_t v)
    {
        for (uint32_t i = 0; i < 4; i++)
            dma(r + i, (uint8_t)(v >> (24 - 8 * i)));
    }
    swim3_dma_ops_t &floppy() { return board(m)->swim3.dma; }
    void *floppy_context() { return board(m)->swim3.dma_context; }
    // Due time of an event in ns from now; negative when none is pending.
    double due_in(scheduler_callback_fn fn)
    {
        if (!scheduler_is_pending(m->scheduler, fn))
            return -1;
        return scheduler_last_due_ns(m->scheduler, fn) - scheduler_now_ns(m->scheduler);
    }
};

TEST_F(AmicDma, RegisterWindow)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    struct Case {
        uint32_t r;
        int write;  // -1: none
        uint8_t expect;
    };
    const Case cases[] = {
        {0x1000, 0x11, 0x11}, {0x1003, 0x44, 0x44}, {0x1013, 0x99, 0x44},  // read-only view
        {0x1010, -1, 0x11},   {0x1004, 0x55, 0x55}, {0x1014, -1, 0x55},   {0x1030, 0xA5, 0xA5},
        {0x1044, 0xA5, 0x05}, {0x1054, 0xFF, 0x0F}, {0x1101, 0x3C, 0x3C}, {0x1102, 0x3C, 0x00},
        {0x1103, 0xFF, 0x00}, {0x1104, 0xFF, 0x00}, {0x1064, 0x12, 0x12}, {0x1065, 0x34, 0x34},
        {0x1028, 0xFE, 0x7E}, {0x1028, 0x80, 0x00}, {0x0C20, 0x0A, 0x6A}, {0x1200, 0x12, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.r));
        if (c.write >= 0)
            dma(c.r, (uint8_t)c.write);
        EXPECT_EQ(dma(c.r), c.expect);
    }
    EXPECT_EQ(amic().scsi_address, 0x11000044u);
    EXPECT_EQ(amic().floppy_count, 0x1234);

    // The SCSI control: bit 0 only masks, and the pump starts on bit 1 only.
    dma(0x1008, 0xFC);
    EXPECT_EQ(dma(0x1008), 0xEC);
    dma(0x1008, 0x83);
    EXPECT_EQ(dma(0x1008), 0x4C);
    EXPECT_FALSE(scheduler_is_pending(m->scheduler, amic_scsi_pump_event));
}

TEST_F(AmicDma, FloppyChannel)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    dma(0, 0x00);
    dma(1, 0x23);
    dma(0x1068, 0x01);
    EXPECT_EQ(amic().floppy_address, 0x00230000u + 0x15000u);
    EXPECT_EQ(amic().floppy_count, 0);
    EXPECT_EQ(amic().floppy_control, 0);

    // Three bytes out of RAM, then the terminal count stops the channel.
    dma32(0x1060, 0x00100000);
    dma(0x1064, 0);
    dma(0x1065, 3);
    for (int i = 0; i < 4; i++)
        ram(0x100000)[i] = (uint8_t)(0xA0 + i);
    EXPECT_FALSE(floppy().running(floppy_context()));
    uint8_t byte = 0;
    EXPECT_FALSE(floppy().pull(floppy_context(), &byte)) << "the channel is not running";
    dma(0x1068, 0x0A);  // run, interrupt enabled
    EXPECT_TRUE(floppy().running(floppy_context()));
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(floppy().pull(floppy_context(), &byte)) << i;
        EXPECT_EQ(byte, 0xA0 + i);
    }
    EXPECT_EQ(dma(0x1068), 0x88);
    EXPECT_FALSE(floppy().pull(floppy_context(), &byte));
    EXPECT_EQ(io(0x2A008), 0x40) << "the floppy's DMA flag";
    EXPECT_EQ(board(m)->sources & AMIC_SRC_DMA, AMIC_SRC_DMA);

    // Into RAM: the address wraps inside its 64 KB block; a count of 0 runs
    // until stopped.
    dma(0x1068, 0x82);
    dma32(0x1060, 0x0001FFFF);
    dma(0x1064, 0);
    dma(0x1065, 0);
    ASSERT_TRUE(floppy().push(floppy_context(), 0x5A));
    EXPECT_EQ(ram(0x1FFFF)[0], 0x5A);
    EXPECT_EQ(amic().floppy_address, 0x00010000u);
    ASSERT_TRUE(floppy().push(floppy_context(), 0x5B));
    EXPECT_EQ(ram(0x10000)[0], 0x5B);
    EXPECT_EQ(dma(0x1068), 0x02);
    // No host memory behind the address: nothing moves.
    dma32(0x1060, 0x50F00000);
    EXPECT_FALSE(floppy().push(floppy_context(), 1));
    EXPECT_FALSE(floppy().pull(floppy_context(), &byte));
    EXPECT_EQ(amic().floppy_address, 0x50F00000u);

    // The SWIM3's interrupt is device level bit 5.
    floppy().notify(floppy_context(), 1);
    EXPECT_EQ(amic().device_levels & AMIC_DEV_SWIM3, AMIC_DEV_SWIM3);
    floppy().notify(floppy_context(), 0);
    EXPECT_EQ(amic().device_levels & AMIC_DEV_SWIM3, 0);
}

// A READ(6) of five blocks (2560 bytes) with the chip's DMA count set to
// the data's length and then beyond it: a target that sends less than the
// count and goes on to its status ends the transfer there, with nothing
// stored past its data, and the command completes. A WRITE(6) of a pattern
// in RAM, pumped the other way, reaches the disk: the read after it brings
// the pattern back.
TEST_F(AmicDma, ScsiPumpReadsADiskInBursts)
{
    ASSERT_NE(boot("pm8100", 32), nullptr);
    ASSERT_TRUE(tqtest::attach_test_disk(dir.path(), disk_byte, true));
    auto reg = [&](uint32_t n, uint8_t v) { io(kScsi + (n << 4), v); };
    auto rd = [&](uint32_t n) { return io(kScsi + (n << 4)); };
    auto pattern = [](size_t i) { return (uint8_t)(i * 7 + 0x5A + i / 256); };
    // The six-byte command op of five blocks from block 2 at ID 0, its data
    // pumped from or to address with the chip's DMA count at count, run to
    // its end.
    auto command = [&](uint8_t op, uint16_t count, uint32_t address, bool out) {
        reg(4, 0);
        for (uint8_t b :
             {op, uint8_t(0x00), uint8_t(0x00), uint8_t(0x02), uint8_t(0x05), uint8_t(0x00)})
            reg(2, b);
        reg(3, 0x41);
        ASSERT_EQ(rd(5), 0x18);
        reg(0, (uint8_t)count);
        reg(1, (uint8_t)(count >> 8));
        reg(3, 0x90);  // transfer with DMA
        EXPECT_EQ(io(0x26003) & 0x01, 0x01) << "DREQ shows in the device view";

        dma32(0x1000, address);
        dma(0x1008, out ? 0x42 : 0x02);  // run, memory to SCSI or SCSI to memory
        EXPECT_NEAR(due_in(amic_scsi_pump_event), 10000, 100);
        run_ns(10500);
        EXPECT_EQ(amic().scsi_address, address + 2048) << "a burst stops at 2048 bytes";
        run_ns(10500);
        EXPECT_EQ(amic().scsi_address, address + 2560);
        EXPECT_FALSE(scsi_53c96_drq(board(m)->scsi96[0]));
        EXPECT_EQ(io(0x26003) & 0x09, 0x08) << "the chip interrupts, DREQ is gone";
        EXPECT_EQ(rd(0) | rd(1) << 8, count - 2560) << "what the count had left";
        EXPECT_EQ(rd(4) & 7, 3) << "status phase";
        EXPECT_EQ(rd(5) & 0x10, 0x10) << "bus service";
        // The pump keeps running while bit 1 is set; clearing it stops it.
        EXPECT_TRUE(scheduler_is_pending(m->scheduler, amic_scsi_pump_event));
        dma(0x1008, 0x00);
        run_ns(20000);
        EXPECT_FALSE(scheduler_is_pending(m->scheduler, amic_scsi_pump_event));

        // The command completes: good status, command complete, bus free.
        reg(3, 0x11);
        ASSERT_EQ(rd(7) & 0x1F, 2) << "status and message in the FIFO";
        EXPECT_EQ(rd(2), 0x00) << "status";
        EXPECT_EQ(rd(2), 0x00) << "message";
        reg(3, 0x12);
        EXPECT_EQ(rd(5) & 0x20, 0x20) << "disconnected";
    };
    struct Case {
        uint16_t count;
        uint32_t address;
        bool write;  // the pattern written from address first, then read back
    };
    const Case cases[] = {
        {2560, 0x00200000, false}, {3072, 0x00300000, false}, {2560, 0x00400000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.write ? " written" : ""));
        uint32_t into = c.address;
        if (c.write) {
            for (size_t i = 0; i < 2560; i++)
                ram(c.address)[i] = pattern(i);
            SCOPED_TRACE("WRITE(6)");
            command(0x0A, c.count, c.address, true);
            into = c.address + 0x10000;
        }
        std::memset(ram(into + 2560), 0xEE, 1024);
        command(0x08, c.count, into, false);
        int wrong = 0;
        for (size_t i = 0; i < 2560; i++)
            wrong += ram(into)[i] != (c.write ? pattern(i) : disk_byte(2 * 512 + i));
        EXPECT_EQ(wrong, 0);
        int beyond = 0;
        for (size_t i = 2560; i < 3584; i++)
            beyond += ram(into)[i] != 0xEE;
        EXPECT_EQ(beyond, 0) << "nothing beyond the transfer";
    }
}

TEST_F(AmicDma, SccTransmitDeliversTheRing)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    dma(0, 0x00);
    dma(1, 0x30);  // rings from $300000
    // Channel 0 (A transmit): 5 bytes from ring offset $1FFE, wrapping.
    uint32_t ring = 0x300000 + 0x24000;
    const uint8_t bytes[5] = {'h', 'e', 'l', 'l', 'o'};
    ram(ring + 0x1FFE)[0] = bytes[0];
    ram(ring + 0x1FFF)[0] = bytes[1];
    for (int i = 2; i < 5; i++)
        ram(ring + (uint32_t)i - 2)[0] = bytes[i];
    size_t before = m->scc->capture[SCC_CHANNEL_A].length;
    dma32(0x1080, 0x1FFE);
    dma(0x1084, 0x00);
    dma(0x1085, 5);
    dma(0x1088, 0x0A);  // run, interrupt enabled
    EXPECT_NEAR(due_in(amic_scc_tx_a_event), 5 * 35000.0, 100);
    run_ns(5 * 35000.0 + 500);
    ASSERT_EQ(m->scc->capture[SCC_CHANNEL_A].length, before + 5);
    EXPECT_EQ(std::memcmp(m->scc->capture[SCC_CHANNEL_A].data + before, bytes, 5), 0);
    EXPECT_EQ(amic().scc[0].count, 0);
    EXPECT_EQ(amic().scc[0].offset, 5);
    EXPECT_EQ(dma(0x1088), 0x8A);
    EXPECT_EQ(io(0x2A008), 0x08) << "channel 0's DMA flag";
    // The address registers read address + offset.
    EXPECT_EQ(dma(0x1082), 0x20);
    EXPECT_EQ(dma(0x1083), 0x03);
}

TEST_F(AmicDma, SccReceiveWaitsForItsCount)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    dma(0, 0x00);
    dma(1, 0x30);
    for (uint8_t b : {1, 2, 3, 4})
        scc_receive_byte(m->scc, SCC_CHANNEL_A, b);
    ASSERT_EQ(scc_rx_pending(m->scc, SCC_CHANNEL_A), 4u);
    // Channel 1 (A receive) for 10 bytes with 4 waiting: due after the six
    // missing characters.
    dma32(0x1090, 0x0000);
    dma(0x1094, 0x00);
    dma(0x1095, 10);
    dma(0x1098, 0x0A);
    EXPECT_NEAR(due_in(amic_scc_rx_a_event), 210000, 100);
    // Run it early by hand: it takes the four and retries every 200 us.
    run_ns(210500);
    EXPECT_EQ(amic().scc[1].count, 6);
    EXPECT_EQ(amic().scc[1].offset, 4);
    EXPECT_NEAR(due_in(amic_scc_rx_a_event), 200000, 1000);
    uint32_t ring = 0x300000 + 0x22000;
    EXPECT_EQ(ram(ring)[0], 1);
    EXPECT_EQ(ram(ring + 3)[0], 4);
    EXPECT_EQ(dma(0x1098) & 0x80, 0);
    for (uint8_t b = 5; b <= 10; b++)
        scc_receive_byte(m->scc, SCC_CHANNEL_A, b);
    run_ns(200500);
    EXPECT_EQ(amic().scc[1].count, 0);
    EXPECT_EQ(ram(ring + 9)[0], 10);
    EXPECT_EQ(dma(0x1098), 0x8A);

    // Re-armed with more waiting than the count: due in 10 us.
    for (uint8_t b = 0; b < 12; b++)
        scc_receive_byte(m->scc, SCC_CHANNEL_A, b);
    dma(0x1098, 0x80);  // clear the done flag
    dma(0x1095, 10);
    dma(0x1098, 0x0A);
    EXPECT_NEAR(due_in(amic_scc_rx_a_event), 10000, 100);
    // Bit 4 carries into bit 5; a channel without bit 1 arms nothing.
    dma(0x1098, 0x10);
    EXPECT_EQ(dma(0x1098), 0x30);
    EXPECT_LT(due_in(amic_scc_rx_a_event), 0);
}

}  // namespace
