// The SWIM3's byte FIFO on its DBDMA channel and the ESCC's serial channels
// on theirs, driven from the host side.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/peripherals/dma/dbdma_fifo.h"
#include "core/peripherals/serial/scc.h"
#include "dma_fixture.h"

namespace {

constexpr uint32_t kProg = 0x1000;
constexpr uint32_t kData = 0x8000;

class Fifo : public dmatest::DmaBoard {
protected:
    dbdma_fifo_t fifo;
    std::vector<int> levels;
    static void on_notify(void *user, int level)
    {
        static_cast<Fifo *>(user)->levels.push_back(level);
    }
    void SetUp() override
    {
        DmaBoard::SetUp();
        dbdma_fifo_init(&fifo, dma, 1, on_notify, this);
    }
    uint32_t held() const { return fifo.wr - fifo.rd; }
};

TEST_F(Fifo, AnOutputProgramFillsTheFifoAndResumesAsTheControllerPulls)
{
    for (uint32_t i = 0; i < 5000; i++)
        *ram(kData + i) = (uint8_t)(i * 13 + i / 256);
    put(kProg, DBDMA_OUTPUT_LAST, 5000, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(1, kProg);
    EXPECT_EQ(held(), DBDMA_FIFO_SIZE);
    EXPECT_EQ(dma->channels[1].progress, DBDMA_FIFO_SIZE);
    EXPECT_TRUE(swim3_dma_running(&fifo));

    std::vector<uint8_t> pulled;
    uint8_t byte;
    while (swim3_dma_pull(&fifo, &byte))
        pulled.push_back(byte);
    ASSERT_EQ(pulled.size(), 5000u);
    EXPECT_EQ(pulled, std::vector<uint8_t>(ram(kData), ram(kData + 5000)));
    EXPECT_EQ(dbdma_read(dma, 1, 0x0C), kProg + 16);
    EXPECT_EQ(res_count(kProg), 0);
    EXPECT_FALSE(swim3_dma_running(&fifo));  // the STOP was reached
}

TEST_F(Fifo, PushesDrainIntoAnInputProgramAndAFullFifoRefuses)
{
    put(kProg, DBDMA_INPUT_LAST, 600, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    EXPECT_FALSE(swim3_dma_push(&fifo, 1));  // channel stopped
    start(1, kProg);
    for (int i = 0; i < 600; i++)
        ASSERT_TRUE(swim3_dma_push(&fifo, (uint8_t)(i ^ 0x5A)));
    for (int i = 0; i < 600; i++)
        EXPECT_EQ(*ram(kData + i), (uint8_t)(i ^ 0x5A));
    EXPECT_EQ(dbdma_read(dma, 1, 0x0C), kProg + 16);
    EXPECT_EQ(held(), 0u);

    // A program that never drains: the 4097th byte is refused.
    dbdma_write(dma, 1, 0x00, 0x80000000);
    put(kProg, DBDMA_NOP, 0, 0, 0, 3);
    start(1, kProg);
    for (uint32_t i = 0; i < DBDMA_FIFO_SIZE; i++)
        ASSERT_TRUE(swim3_dma_push(&fifo, 7));
    EXPECT_FALSE(swim3_dma_push(&fifo, 7));
    // Clearing RUN drops what is queued.
    dbdma_write(dma, 1, 0x00, 0x80000000);
    EXPECT_EQ(held(), 0u);
}

TEST_F(Fifo, APullOnAStoppedChannelLeavesTheEngineAlone)
{
    uint8_t byte = 0x42;
    EXPECT_FALSE(swim3_dma_pull(&fifo, &byte));
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(dbdma_read(dma, 1, 0x00), 0u);
    swim3_dma_notify(&fifo, 1);
    swim3_dma_notify(&fifo, 0);
    EXPECT_EQ(levels, std::vector<int>({1, 0}));
    EXPECT_EQ(dbdma_fifo_output(&fifo, &byte, 0), 0);
    EXPECT_EQ(dbdma_fifo_output(&fifo, &byte, -3), 0);
}

class Escc : public dmatest::DmaBoard {
protected:
    scc_t *scc = nullptr;
    escc_dma_t adapter = {};
    void SetUp() override
    {
        DmaBoard::SetUp();
        scc = scc_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(scc, nullptr);
        escc_dbdma_attach(&adapter, scc, dma, 4, 5);
    }
    void TearDown() override
    {
        scc_free(scc);
        DmaBoard::TearDown();
    }
    // A control register through the window (pointer, then value).
    void control(int channel, uint8_t reg, uint8_t value)
    {
        uint32_t base = channel == 0 ? 0x20 : 0x00;
        ASSERT_TRUE(escc_mmio_write(&adapter, scc, base, reg));
        ASSERT_TRUE(escc_mmio_write(&adapter, scc, base, value));
    }
};

TEST_F(Escc, TheWindowMapsOffsetsOntoTheSccRegisters)
{
    ASSERT_EQ(scc_receive_byte(scc, 0, 0x41), 1);
    ASSERT_EQ(scc_receive_byte(scc, 1, 0x42), 1);
    EXPECT_EQ(escc_mmio_read(scc, 0x34, true), 0x41);  // a peek leaves it
    EXPECT_EQ(scc_rx_pending(scc, 0), 1u);
    EXPECT_EQ(escc_mmio_read(scc, 0x3C, false), 0x41);  // low four bits ignored
    EXPECT_EQ(scc_rx_pending(scc, 0), 0u);
    EXPECT_EQ(escc_mmio_read(scc, 0x00, false) & 1, 1);  // B control: RR0 receive ready
    EXPECT_EQ(escc_mmio_read(scc, 0x10, false), 0x42);
    EXPECT_EQ(escc_mmio_read(scc, 0x40, false), 0);
    EXPECT_FALSE(escc_mmio_write(&adapter, scc, 0x40, 0));
}

TEST_F(Escc, TransmitProgramsWriteTheDataRegisterAndWakeTheReceivers)
{
    // Channel A in local loopback (WR14 bit 4) with receiver and transmitter on.
    control(0, 9, 0xC0);
    control(0, 4, 0x44);
    control(0, 3, 0xC1);
    control(0, 5, 0x68);
    control(0, 11, 0x50);
    control(0, 14, 0x11);

    put(0x2000, DBDMA_INPUT_LAST, 3, kData + 0x100);
    put(0x2010, DBDMA_STOP, 0);
    start(5, 0x2000);
    EXPECT_TRUE(dbdma_is_running(dma, 5));  // nothing received yet: stalled

    const uint8_t text[3] = {'a', 'b', 'c'};
    std::copy(text, text + 3, ram(kData));
    put(kProg, DBDMA_OUTPUT_LAST, 3, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(4, kProg);
    EXPECT_EQ(dbdma_read(dma, 4, 0x0C), kProg + 16);
    // The bytes looped back and the receive program took them when the
    // transmit woke it.
    EXPECT_EQ(std::vector<uint8_t>(ram(kData + 0x100), ram(kData + 0x103)),
              std::vector<uint8_t>(text, text + 3));
    EXPECT_EQ(dbdma_read(dma, 5, 0x0C), 0x2010u);
}

TEST_F(Escc, InputTakesOnlyWhatIsPending)
{
    for (uint8_t b : {1, 2, 3, 4})
        ASSERT_EQ(scc_receive_byte(scc, 1, b), 1);
    uint8_t out[10] = {};
    EXPECT_EQ(escc_dma_input(&adapter.ports[1], out, 10), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(escc_dma_input(&adapter.ports[1], out, 10), 0);
    // A receive program on B (channel 7) woken by a register write.
    put(0x3000, DBDMA_INPUT_LAST, 2, kData);
    put(0x3010, DBDMA_STOP, 0);
    start(7, 0x3000);
    ASSERT_EQ(scc_receive_byte(scc, 1, 9), 1);
    ASSERT_EQ(scc_receive_byte(scc, 1, 8), 1);
    EXPECT_TRUE(dbdma_is_running(dma, 7));
    ASSERT_TRUE(escc_mmio_write(&adapter, scc, 0x00, 0));  // pointer reset on B
    EXPECT_EQ(dbdma_read(dma, 7, 0x0C), 0x3010u);
    EXPECT_EQ(*ram(kData), 9);
    EXPECT_EQ(*ram(kData + 1), 8);
}

}  // namespace
