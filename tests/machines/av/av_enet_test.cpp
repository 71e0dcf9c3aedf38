// The AV boards' MACE attachment: the address PROM and register windows, the
// interrupt on PSC level 3, frames sent from channel 2 and delivered into
// channel 1's buffer chain with the wire's timing, and the reset.
#include "machines/av/av_enet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/network/appletalk.h"
#include "core/network/ethertalk.h"
#include "core/network/mace.h"
#include "core/peripherals/av_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/system.h"
#include "machines/av/av_board.h"
#include "support/log_capture.h"

namespace {

class AvEnet : public avtest::AvBench {
protected:
    av_enet_t *enet = nullptr;

    void SetUp() override
    {
        AvBench::SetUp();
        enet = av_enet_create(&machine, nullptr);
        ASSERT_NE(enet, nullptr);
        board.mace = enet;
    }

    void TearDown() override
    {
        av_enet_delete(enet);
        AvBench::TearDown();
    }
};

TEST_F(AvEnet, AddressProm)
{
    const uint8_t want[8] = {0x40, 0x00, 0x00, 0x90, 0xE0, 0x40, 0x00, 0x8F};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(av_enet_prom_read(enet, 0x10 * i + 1), want[i]) << i;
    EXPECT_EQ(av_enet_prom_read(enet, 0x00), 0xFF);
    EXPECT_EQ(av_enet_prom_read(enet, 0x12), 0xFF);
    EXPECT_EQ(av_enet_prom_read(enet, 0x81), 0x40) << "the PROM repeats every 8 bytes";
    tqtest::LogCapture log({"mace"}, 2);
    av_enet_prom_write(enet, 0x131, 0x55);
    EXPECT_TRUE(log.contains("PROM write $31 = $55 ignored (read-only)")) << log.text();
    EXPECT_EQ(av_enet_prom_read(enet, 0x31), 0x90);
    // The register window: register = offset bits 4-8.
    EXPECT_EQ(av_enet_read(enet, 0x100), 0x40) << "chip id, low";
    EXPECT_EQ(av_enet_peek(enet, 0x110), 0x09);
    av_enet_write(enet, 0x0D0 + 0x200, 0x03);  // bits above 8 are not decoded
    EXPECT_EQ(av_enet_peek(enet, 0x0D0), 0x03);
}

TEST_F(AvEnet, FramesFromChannel2)
{
    psc_write(psc, 0x134, 0x81);       // level 3 bit 0: the MACE
    av_enet_write(enet, 0x0D0, 0x02);  // MACCC: transmitter on
    for (uint32_t i = 0; i < 2000; i++)
        ram[0x1000 + i] = (uint8_t)i;
    channel(2, 0x1000, 60, false);  // its last write kicks the attachment
    us(19.9);
    EXPECT_EQ(psc_dma_remaining(psc, 2), 60u);
    us(0.2);
    EXPECT_EQ(psc_dma_remaining(psc, 2), 0u) << "one 60-byte frame, 20 us after the write";
    EXPECT_EQ(av_enet_peek(enet, 0x30) & 0x80, 0x80) << "transmit status";
    EXPECT_EQ(machine.irq_pending & AV_IRQ_L3, AV_IRQ_L3);
    // A long count sends one frame of 1536 bytes once the status was read.
    channel(2, 0x1000, 2000, false);
    us(50);
    EXPECT_EQ(psc_dma_remaining(psc, 2), 2000u) << "the MACE still holds its status";
    EXPECT_EQ(av_enet_read(enet, 0x30), 0x80);
    us(20.1);
    EXPECT_EQ(psc_dma_remaining(psc, 2), 2000u - 1536);
    EXPECT_EQ(av_enet_read(enet, 0x80) & 1, 1) << "transmit interrupt";
    EXPECT_EQ(machine.irq_pending & AV_IRQ_L3, 0u);
}

TEST_F(AvEnet, ReceivedFramesWaitForChannel1)
{
    std::vector<uint8_t> frame(1000);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i * 3);
    av_enet_write(enet, 0x0D0, 0x81);  // MACCC: receiver on, promiscuous
    av_enet_wire_rx(enet, frame.data(), frame.size());
    us(2000);
    EXPECT_EQ(mace_rx_frame_length(enet->mace), 1000) << "no buffer yet";
    channel(1, 0x4000, 2, true);  // two buffers in the chain
    us(809.5);
    EXPECT_EQ(mace_rx_frame_length(enet->mace), 1000);
    us(0.2);
    EXPECT_EQ(mace_rx_frame_length(enet->mace), 0) << "delivered 809.6 us after the write";
    // The header: the four status bytes, each twice (length 1000 = $03E8).
    const uint8_t header[8] = {0xE8, 0xE8, 0x03, 0x03, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&ram[0x4000], header, 8), 0);
    EXPECT_EQ(std::memcmp(&ram[0x4000 + AV_ENET_BODY], frame.data(), 1000), 0);
    EXPECT_EQ(psc->channel[1].address[0], 0x4000u + AV_ENET_STRIDE);
    // Two more: the next is scheduled after the first is taken.
    av_enet_wire_rx(enet, frame.data(), 100);
    av_enet_wire_rx(enet, frame.data(), 60);
    us(100 * 0.8 + 9.6 + 0.1);
    EXPECT_EQ(mace_rx_frame_length(enet->mace), 60);
    us(60 * 0.8 + 9.6 + 0.1);
    EXPECT_EQ(mace_rx_frame_length(enet->mace), 60) << "the chain is used up";
    EXPECT_EQ(psc_dma_remaining(psc, 1), 0u);
}

TEST_F(AvEnet, ResetDropsPendingSteps)
{
    channel(2, 0x1000, 60, false);
    av_enet_reset(enet);
    us(100);
    EXPECT_EQ(psc_dma_remaining(psc, 2), 60u);
}

// The host node on the wire: an AARP request the guest sends from channel 2
// is answered into channel 1's buffer.
class AvEnetToHost : public avtest::AvBench {
protected:
    av_enet_t *enet = nullptr;
    atalk_stack_t *stack = nullptr;

    void SetUp() override
    {
        AvBench::SetUp();
        ASSERT_NE(atalk_network_create(), nullptr);
        stack = atalk_stack_init(atalk_network_get(), sched, nullptr, nullptr);
        ASSERT_NE(stack, nullptr);
        atalk_stack_activate(stack);
        machine.atalk = stack;
        enet = av_enet_create(&machine, nullptr);
        ASSERT_NE(enet, nullptr);
        board.mace = enet;
    }
    void TearDown() override
    {
        av_enet_delete(enet);
        atalk_stack_delete(stack);
        machine.atalk = nullptr;
        AvBench::TearDown();
    }
};

TEST_F(AvEnetToHost, AarpRequestIsAnsweredThroughTheDmaChannels)
{
    const uint8_t guest[6] = {0x08, 0x00, 0x07, 0x11, 0x22, 0x33};
    av_enet_write(enet, 0x120, 0x04);  // IAC: station address from byte 0
    for (uint8_t b : guest)
        av_enet_write(enet, 0x150, b);
    av_enet_write(enet, 0x050, 0x00);  // RCVFC: keep the FCS
    av_enet_write(enet, 0x0D0, 0x03);  // MACCC: receiver and transmitter on
    const uint8_t request[50] = {0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x07, 0x11,
                                 0x22, 0x33, 0x00, 0x24, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00,
                                 0x80, 0xF3, 0x00, 0x01, 0x80, 0x9B, 0x06, 0x04, 0x00, 0x01,
                                 0x08, 0x00, 0x07, 0x11, 0x22, 0x33, 0x00, 0x00, 0x05, 0x07,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x21};
    std::memcpy(&ram[0x1000], request, sizeof request);
    channel(1, 0x4000, 1, true);
    channel(2, 0x1000, sizeof request, false);
    us(2000);
    EXPECT_EQ(psc_dma_remaining(psc, 2), 0u);
    EXPECT_EQ(atalk_stats_block()->elap_rx, 1u);
    // The answer: 50 bytes padded to 60 by the receiver, then the FCS.
    const uint8_t header[8] = {64, 64, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&ram[0x4000], header, 8), 0);
    const uint8_t *reply = &ram[0x4000 + AV_ENET_BODY];
    EXPECT_EQ(std::memcmp(reply, guest, 6), 0);
    EXPECT_EQ(std::memcmp(reply + 6, ELAP_HOST_STATION, 6), 0);
    EXPECT_EQ(reply[22 + 7], AARP_RESPONSE);
    EXPECT_EQ(reply[22 + 17], 0x21) << "from node $21";
    EXPECT_EQ(reply[22 + 16], 5) << "on the network the guest asked about";
}

}  // namespace
