// The SCC's chip model driven through its register window and its port
// calls, on a scheduler with a trivial CPU so that events fire at their
// emulated times.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scc_fixture.h"
#include "support/checkpoint_forge.h"

namespace {

using scctest::A;
using scctest::B;
using scctest::control;
using scctest::data_port;
using scctest::PCLK;
using scctest::Recorder;
using scctest::recorder_device;
using scctest::RTXC;
using scctest::Scc;
using scctest::SccCheckpoint;

}  // namespace

TEST_F(Scc, HardwareResetStateKeepsVectorAndWr9)
{
    wr(A, 2, 0x5A);
    wr(A, 9, 0x0A);
    send(B, 0x11);  // leaves state behind: RR3, accumulator
    wr(B, 1, 0x02);
    EXPECT_NE(rr(A, 3), 0);
    wr(A, 9, 0xC8);  // hardware reset with MIE
    for (int ch : {A, B}) {
        EXPECT_EQ(rr(ch, 0), 0x04) << ch;
        EXPECT_EQ(rr(ch, 1), 0x01) << ch;
        EXPECT_EQ(scc->ch[ch].wr[2], 0x5A);
        EXPECT_EQ(scc->ch[ch].wr[9], 0xC8);
        EXPECT_EQ(scc->ch[ch].tx_count, 0u);
    }
    EXPECT_EQ(rr(A, 3), 0);
    EXPECT_EQ(rr(A, 2), 0x5A);
    EXPECT_FALSE(irq());
}

TEST_F(Scc, PointerProtocol)
{
    wr(A, 2, 0x40);
    wr(A, 12, 0x34);
    // A control read resets the pointer: RR2, then RR0.
    scc_write(scc, control(A), 0x02);
    EXPECT_EQ(scc_read(scc, control(A)), 0x40);
    EXPECT_EQ(scc_read(scc, control(A)), 0x04);
    // Point high reaches RR12; a data access in between resets the pointer.
    select(A, 12);
    EXPECT_EQ(scc_read(scc, control(A)), 0x34);
    select(A, 12);
    receive(A);
    EXPECT_EQ(scc_read(scc, control(A)), 0x04);
    // A peek neither consumes nor resets.
    select(A, 12);
    EXPECT_EQ(scc_memory_ops()->peek8(scc, control(A)), 0x34);
    EXPECT_EQ(scc_read(scc, control(A)), 0x34);
    // The pointers of the two channels are separate.
    select(B, 2);
    EXPECT_EQ(rr(A, 0), 0x04);
    EXPECT_EQ(scc_read(scc, control(B)), 0x46);  // B's RR2: nothing pending
    // Registers without a read function read their stored byte.
    for (int reg : {4, 5, 6, 7, 9, 11, 14})
        EXPECT_EQ(rr(A, reg), 0) << reg;
}

TEST_F(Scc, ChannelBVectorCarriesHighestPendingStatus)
{
    struct Case {
        uint8_t rr3;
        uint8_t latch_a, latch_b;
        uint8_t code;
    };
    const Case cases[] = {
        {0x00, 0, 0, 6},  {0x22, 0, 0, 12},  // A receive beats B transmit
        {0x20, 1, 0, 14}, {0x10, 0, 0, 8},  {0x18, 0, 0, 8}, {0x08, 0, 0, 10},
        {0x07, 0, 0, 4},  {0x04, 0, 1, 6},  {0x03, 0, 0, 0}, {0x01, 0, 0, 2},
    };
    wr(A, 2, 0xFF);
    for (const Case &c : cases) {
        scc->ch[A].rr[3] = c.rr3;
        scc->ch[A].special_latch = c.latch_a;
        scc->ch[B].special_latch = c.latch_b;
        EXPECT_EQ(rr(B, 2), 0xF1 | c.code) << "rr3 " << int(c.rr3);
        EXPECT_EQ(rr(A, 2), 0xFF);  // channel A returns the vector as written
        EXPECT_EQ(rr(B, 3), 0);     // and only channel A shows RR3
    }
    // The status-high variant is not modelled: logged, low form returned.
    scc->ch[A].rr[3] = 0;
    wr(A, 9, 0x10);
    EXPECT_EQ(rr(B, 2), 0xF7);
    EXPECT_TRUE(log.contains("WR9.STATUS_HIGH set but only STATUS_LOW is modeled"));
}

// WR9 $80 resets channel A, $40 channel B; the other channel keeps its
// registers. RR3 lives in channel A's record and goes with it.
TEST_F(Scc, Wr9ResetsTheChannelItNames)
{
    const struct {
        uint8_t wr9;
        int reset, kept;
    } cases[] = {{0x80, A, B}, {0x40, B, A}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.wr9));
        for (int ch : {A, B}) {
            wr(ch, 1, 0x13);
            wr(ch, 12, 0x34);
        }
        wr(A, 9, 0x08);
        send(A, 0x66);  // A transmit pending
        ASSERT_EQ(rr(A, 3) & 0x10, 0x10);
        wr(A, 9, c.wr9);
        EXPECT_EQ(scc->ch[c.reset].wr[1], 0);
        EXPECT_EQ(scc->ch[c.reset].wr[12], 0);
        EXPECT_EQ(scc->ch[c.kept].wr[1], 0x13);
        EXPECT_EQ(scc->ch[c.kept].wr[12], 0x34);
        EXPECT_EQ(rr(A, 3) & 0x10, c.reset == A ? 0 : 0x10);
        if (c.reset == A) {
            EXPECT_EQ(rr(A, 3), 0) << "RR3 goes with channel A";
        }
        EXPECT_EQ(scc->ch[A].wr[9], c.wr9);
        EXPECT_EQ(scc->ch[B].wr[9], c.wr9);
        wr(A, 9, 0xC0);  // both, for the next case
    }
}

// Every receive-interrupt mode of WR1 bits 4-3 raises the receive interrupt
// for a received byte; mode 0 does not.
TEST_F(Scc, ReceiveInterruptInEveryMode)
{
    for (uint8_t wr1 : {0x00, 0x08, 0x10, 0x18}) {
        SCOPED_TRACE(int(wr1));
        wr(A, 9, 0xC8);  // hardware reset, MIE
        wr(B, 1, wr1);
        wr(B, 14, 0x10);  // local loopback
        send(B, 0x41);
        EXPECT_EQ(rr(A, 3), wr1 ? 0x04 : 0x00);
        EXPECT_EQ(irq(), wr1 != 0);
        EXPECT_EQ(receive(B), 0x41);
        EXPECT_EQ(rr(A, 3), 0);
    }
}

// A driven SYNC input shows in RR0 bit 4 only in an asynchronous mode: in a
// synchronous mode that bit is the hunt flag, cleared by the switch.
TEST_F(Scc, SyncInputIsIgnoredInSynchronousModes)
{
    wr(A, 4, 0x44);
    scc_drive_input(scc, A, SCC_LINE_SYNC, 0);  // no far end: level 1
    EXPECT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, SCC_RR0_SYNC_HUNT);
    wr(A, 4, 0x00);  // synchronous
    EXPECT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, 0);
    wr(A, 4, 0x44);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, SCC_RR0_SYNC_HUNT);
}

TEST_F(Scc, SendAbortOnChannelAClearsEveryPendingBit)
{
    wr(A, 9, 0x08);
    wr(B, 1, 0x02);
    send(B, 0x55);  // B transmit pending
    wr(A, 1, 0x02);
    send(A, 0x66);  // A transmit pending
    EXPECT_EQ(rr(A, 3), 0x12);
    EXPECT_TRUE(irq());
    EXPECT_EQ(scc_irq_lines(scc), 3u);
    wr(A, 0, 0x18);  // command 011
    EXPECT_EQ(rr(A, 3), 0);
    EXPECT_FALSE(irq());
    EXPECT_EQ(scc_irq_lines(scc), 0u);
    EXPECT_EQ(scc->ch[B].wr[1], 0x02);  // channel B itself is untouched
}

TEST_F(Scc, InterruptOutputNeedsEnableAndMie)
{
    wr(B, 1, 0x10);
    wr(B, 14, 0x10);  // local loopback
    send(B, 0x41);
    EXPECT_EQ(rr(A, 3), 0x04);
    EXPECT_FALSE(irq());  // MIE off
    EXPECT_EQ(scc_irq_lines(scc), 0u);
    wr(A, 9, 0x08);
    EXPECT_TRUE(irq());
    EXPECT_EQ(scc_irq_lines(scc), 2u);
    wr(B, 1, 0x00);  // the source stays pending but no longer counts
    EXPECT_FALSE(irq());
    wr(B, 1, 0x10);
    EXPECT_EQ(receive(B), 0x41);
    EXPECT_FALSE(irq());
    EXPECT_EQ(rr(B, 0) & SCC_RR0_RX_AVAIL, 0);
    EXPECT_EQ(receive(B), 0xFF);  // empty
}

TEST_F(Scc, CharacterTime)
{
    struct Case {
        uint8_t wr4, wr14;
        uint16_t tc;
        uint32_t pclk, rtxc;
        uint64_t ns;
    };
    const Case cases[] = {
        {0x44, 0x03, 10, PCLK, RTXC, 449280},       // (11e9 / 7833600) x 16 x 20
        {0x44, 0x03, 0, PCLK, RTXC, 1041667},       // 40640 ns is below the floor
        {0x84, 0x01, 4, PCLK, RTXC, 867840},        // RTxC, x32: (5e9 / 3686400) x 32 x 20
        {0x44, 0x01, 10, PCLK, 0, 1041667},         // no RTxC clock
        {0xC4, 0x03, 0xFFFF, PCLK, RTXC, 1041667},  // far above the ceiling
        {0x04, 0x03, 94, PCLK, RTXC, 242540},       // x1: 12127 x 20
    };
    for (const Case &c : cases) {
        scc_set_clocks(scc, c.pclk, c.rtxc);
        wr(A, 4, c.wr4);
        wr(A, 12, (uint8_t)c.tc);
        wr(A, 13, (uint8_t)(c.tc >> 8));
        wr(A, 14, c.wr14);
        EXPECT_EQ(scc_char_time_ns(scc, A), c.ns) << "tc " << c.tc << " wr4 " << int(c.wr4);
    }
}

TEST_F(Scc, DeviceOnPortPacesTransmitAtCharacterTime)
{
    Recorder dev;
    dev.sched = sched.get();
    scc_plug_device(scc, A, &recorder_device, &dev);
    async_setup(A, 10);
    wr(A, 1, 0x02);
    wr(A, 9, 0x08);
    uint64_t char_cycles = scheduler_ns_to_cycles(sched.get(), 449280);

    send(A, 'x');
    ASSERT_EQ(dev.got.size(), 1u);  // the device has it at once
    EXPECT_EQ(rr(A, 0) & SCC_RR0_TX_EMPTY, 0);
    EXPECT_EQ(rr(A, 1) & SCC_RR1_ALL_SENT, 0);
    EXPECT_EQ(rr(A, 3), 0);  // no transmit interrupt while the byte is going out
    EXPECT_FALSE(irq());
    EXPECT_EQ(next_event_in(), char_cycles);
    run_cycles(char_cycles - 1);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_TX_EMPTY, 0);
    run_cycles(1);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_TX_EMPTY, SCC_RR0_TX_EMPTY);
    EXPECT_EQ(rr(A, 1) & SCC_RR1_ALL_SENT, SCC_RR1_ALL_SENT);
    EXPECT_EQ(rr(A, 3), 0x10);
    EXPECT_TRUE(irq());
    wr(A, 0, 0x28);  // reset transmit interrupt pending
    EXPECT_FALSE(irq());

    // A second byte written before the first has gone restarts the clock.
    send(A, 'y');
    run_cycles(char_cycles / 2);
    send(A, 'z');
    EXPECT_EQ(next_event_in(), char_cycles);
    EXPECT_EQ(dev.got.size(), 3u);

    // Local loopback bypasses the port, the device and the pacing.
    wr(A, 14, 0x13);
    send(A, 'L');
    EXPECT_EQ(dev.got.size(), 3u);
    EXPECT_EQ(rr(A, 0) & (SCC_RR0_TX_EMPTY | SCC_RR0_RX_AVAIL),
              SCC_RR0_TX_EMPTY | SCC_RR0_RX_AVAIL);
    EXPECT_EQ(receive(A), 'L');
}

TEST_F(Scc, WithoutDeviceTransmitEndsAtOnceAndCaptures)
{
    async_setup(B, 10);
    wr(B, 1, 0x02);
    send(B, 'q');
    EXPECT_EQ(rr(B, 0) & SCC_RR0_TX_EMPTY, SCC_RR0_TX_EMPTY);
    EXPECT_EQ(rr(A, 3), 0x02);
    EXPECT_EQ(next_event_in(), 0u);
    EXPECT_EQ(scc->capture[B].length, 1u);
    EXPECT_EQ(scc->capture[B].data[0], 'q');
}

TEST_F(Scc, TransmitAccumulatorOverflowCountsAndLogsOnce)
{
    for (int i = 0; i < 1026; i++)
        send(B, (uint8_t)i);
    EXPECT_EQ(scc->ch[B].tx_count, 1024u);
    EXPECT_EQ(scc->tx_overflow[B], 2u);
    int lines = 0;
    for (const std::string &l : log.lines())
        lines += l.find("transmit buffer full (1024 bytes)") != std::string::npos;
    EXPECT_EQ(lines, 1);
    scc_tx_flush(scc, B);
    EXPECT_EQ(scc->ch[B].tx_count, 0u);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_TX_EOM, SCC_RR0_TX_EOM);
}

TEST_F(Scc, FlushWithEomInterruptWaitsForTheLastBytes)
{
    wr(A, 9, 0x08);
    wr(B, 15, 0x40);
    wr(B, 1, 0x01);
    for (int i = 0; i < 10; i++)
        send(B, (uint8_t)i);
    wr(B, 0, 0xC0);  // reset transmit underrun/EOM latch: the flush
    EXPECT_EQ(rr(B, 0) & SCC_RR0_TX_EOM, 0);
    EXPECT_EQ(next_event_in(), scheduler_ns_to_cycles(sched.get(), 138888));
    run_cycles(next_event_in());
    EXPECT_EQ(rr(B, 0) & SCC_RR0_TX_EOM, SCC_RR0_TX_EOM);
    EXPECT_EQ(rr(A, 3), 0x01);
    EXPECT_TRUE(irq());
    wr(B, 0, 0x10);
    wr(B, 0, 0xC0);  // nothing accumulated: one byte time
    EXPECT_EQ(next_event_in(), scheduler_ns_to_cycles(sched.get(), 34722));
}

TEST_F(Scc, BaudRateGeneratorZeroCountInterrupts)
{
    wr(A, 9, 0x08);
    wr(A, 12, 10);
    wr(A, 15, 0x02);  // zero-count interrupt enable
    wr(A, 1, 0x01);
    wr(A, 14, 0x03);  // PCLK, enabled
    uint64_t period = scheduler_ns_to_cycles(sched.get(), 11ull * 1000000000 / PCLK);
    EXPECT_EQ(next_event_in(), period);
    int taken = 0;
    for (int i = 0; i < 5; i++) {
        run_cycles(next_event_in());
        if (rr(A, 3) & 0x08)
            taken++;
        wr(A, 0, 0x10);  // reset external/status
        EXPECT_EQ(next_event_in(), period);
    }
    EXPECT_EQ(taken, 5);

    // With RTxC absent the generator counts CPU cycles: counter + 1.
    wr(A, 14, 0x00);
    EXPECT_EQ(next_event_in(), 0u);  // stopped
    scc_set_clocks(scc, PCLK, 0);
    wr(A, 14, 0x01);
    EXPECT_EQ(next_event_in(), 11u);
    run_cycles(11);
    EXPECT_EQ(next_event_in(), 11u);

    // Taking the enable away stops it.
    wr(A, 1, 0x00);
    EXPECT_EQ(next_event_in(), 0u);
}

TEST_F(Scc, ExternalLoopbackCrossesDataAndModemLines)
{
    scc->external_loopback = 1;
    wr(A, 9, 0xC0);  // the reset re-evaluates the lines: DTR low, DCD high
    EXPECT_EQ(rr(B, 0) & SCC_RR0_DCD, SCC_RR0_DCD);
    wr(A, 9, 0x08);
    async_setup(A, 10);
    async_setup(B, 10);
    wr(B, 15, 0x28);  // DCD and CTS changes interrupt
    wr(B, 1, 0x11);
    wr(A, 5, 0xE8);  // DTR on
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_DCD | SCC_RR0_CTS), 0);
    EXPECT_EQ(rr(A, 3), 0x01);
    wr(B, 0, 0x10);
    send(A, 0x7E);
    EXPECT_EQ(rr(A, 3), 0x04);
    EXPECT_EQ(rr(A, 1) & 0x01, 0x01);
    EXPECT_EQ(receive(B), 0x7E);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_RX_AVAIL, 0);  // not looped to itself
    wr(A, 5, 0x68);                             // DTR off again
    EXPECT_EQ(rr(B, 0) & (SCC_RR0_DCD | SCC_RR0_CTS), SCC_RR0_DCD | SCC_RR0_CTS);
}

TEST_F(Scc, DcdInputFromOutside)
{
    wr(A, 9, 0x08);
    wr(A, 15, 0x08);
    wr(A, 1, 0x01);
    size_t calls = levels.size();
    scc_dcd(scc, A, 1);  // RR0 bit 3 already reads 0 for level 1
    EXPECT_EQ(levels.size(), calls);
    scc_dcd(scc, A, 0);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_DCD, SCC_RR0_DCD);
    EXPECT_EQ(rr(A, 3), 0x08);
    EXPECT_TRUE(irq());
    EXPECT_EQ(rr(B, 2), 0x0A);
    scc_dcd(scc, 2, 0);
    EXPECT_TRUE(log.contains("scc_dcd: channel 2 does not exist"));
    wr(B, 15, 0x00);  // without the enable the bit changes, nothing is raised
    scc_dcd(scc, B, 0);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_DCD, SCC_RR0_DCD);
    EXPECT_EQ(rr(A, 3), 0x08);
}

TEST_F(Scc, DeviceDrivenHandshakeLine)
{
    Recorder dev;
    dev.sched = sched.get();
    wr(A, 9, 0x08);
    wr(B, 4, 0x44);
    wr(B, 15, 0x20);
    wr(B, 1, 0x01);
    scc_drive_input(scc, B, SCC_LINE_CTS, 1);  // nobody at the far end
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, 0);
    scc_plug_device(scc, B, &recorder_device, &dev);  // handshake starts low
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, 0);
    EXPECT_EQ(rr(A, 3), 0);
    scc_device_set_line(scc, B, 1);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, SCC_RR0_CTS);
    EXPECT_EQ(rr(A, 3), 0x01);
    // A channel reset keeps the line driven.
    wr(B, 0, 0x18);
    EXPECT_EQ(rr(B, 0), SCC_RR0_TX_EMPTY | SCC_RR0_CTS);
    scc_release_input(scc, B);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_CTS, 0);
    scc_plug_device(scc, B, nullptr, &dev);
    EXPECT_EQ(scc->port[B].opaque, nullptr);
    EXPECT_TRUE(log.contains("scc: channel B device unplugged"));
}

TEST_F(Scc, ReceiveOverrunAndBufferCompaction)
{
    int stored = 0;
    for (int i = 0; i < 1026; i++)
        stored += scc_receive_byte(scc, A, (uint8_t)i);
    EXPECT_EQ(stored, 1026);
    EXPECT_EQ(scc_receive_byte(scc, A, 0xEE), 0);  // nothing read yet: lost
    EXPECT_EQ(rr(A, 1) & SCC_RR1_OVERRUN, SCC_RR1_OVERRUN);
    EXPECT_EQ(receive(A), 0x00);
    EXPECT_EQ(receive(A), 0x01);
    EXPECT_EQ(scc_receive_byte(scc, A, 0xEF), 1);  // room made at the front
    EXPECT_EQ(scc_rx_pending(scc, A), 1025u);
    std::vector<uint8_t> out(2000);
    EXPECT_EQ(scc_read_rx_bytes(scc, A, out.data(), out.size()), 1025u);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1024], 0xEF);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_RX_AVAIL, 0);
    wr(A, 0, 0x30);  // error reset
    EXPECT_EQ(rr(A, 1) & SCC_RR1_OVERRUN, 0);
}

TEST_F(Scc, LineInArrivesOneCharacterApart)
{
    async_setup(A, 10);
    const uint8_t text[] = {'A', 'B'};
    EXPECT_EQ(scc_line_in_queue(scc, A, text, 2), 2u);
    uint64_t char_cycles = scheduler_ns_to_cycles(sched.get(), 449280);
    EXPECT_EQ(scc_rx_pending(scc, A), 0u);
    run_cycles(char_cycles);
    EXPECT_EQ(scc_rx_pending(scc, A), 1u);
    EXPECT_EQ(scc->port[A].line_in.count, 1u);
    run_cycles(char_cycles - 1);
    EXPECT_EQ(scc_rx_pending(scc, A), 1u);
    run_cycles(1);
    EXPECT_EQ(scc_rx_pending(scc, A), 2u);
    EXPECT_EQ(receive(A), 'A');
    EXPECT_EQ(receive(A), 'B');
    EXPECT_EQ(next_event_in(), 0u);
}

TEST_F(Scc, UndecodedWidthsReadOpenBus)
{
    const memory_ops_t *ops = scc_memory_ops();
    EXPECT_EQ(ops->read16(scc, 2), 0xFFFF);
    EXPECT_TRUE(log.contains("SCC: 16-bit read at 0x00000002 is not decoded; reading open bus"));
    EXPECT_EQ(ops->read32(scc, 0), 0xFFFFFFFFu);
    ops->write16(scc, 6, 0x1234);
    ops->write32(scc, 6, 0x12345678);
    EXPECT_TRUE(
        log.contains("SCC: 32-bit write at 0x00000006 = 0x12345678 is not decoded; dropped"));
    EXPECT_EQ(scc->ch[A].tx_count, 0u);
    log.clear();
    EXPECT_EQ(ops->peek16(scc, 0), 0xFFFF);
    EXPECT_EQ(ops->peek32(scc, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(log.lines().empty());
    // Peeks of the data register show the next byte without taking it.
    scc_receive_byte(scc, B, 0x99);
    EXPECT_EQ(ops->peek8(scc, data_port(B)), 0x99);
    EXPECT_EQ(scc_rx_pending(scc, B), 1u);
    EXPECT_EQ(ops->peek8(scc, data_port(A)), 0xFF);
}

TEST_F(SccCheckpoint, RoundTripMidCharacter)
{
    Recorder dev;
    dev.sched = sched.get();
    scc_plug_device(scc, A, &recorder_device, &dev);
    async_setup(A, 10);
    async_setup(B, 10);
    wr(A, 2, 0x30);
    wr(A, 9, 0x08);
    wr(A, 1, 0x12);
    wr(B, 1, 0x10);
    const uint8_t text[] = {'1', '2', '3'};
    scc_line_in_queue(scc, B, text, 3);
    uint64_t char_cycles = scheduler_ns_to_cycles(sched.get(), 449280);
    run_cycles(char_cycles + char_cycles / 3);  // one line-in byte in, a third of the next
    send(A, 'm');                               // a character on its way out
    scc_receive_byte(scc, A, 0x5C);             // A receive pending: the output is high
    ASSERT_EQ(scc_rx_pending(scc, B), 1u);
    ASSERT_TRUE(irq());
    uint64_t now = scheduler_now(sched.get());
    save();

    scc_plug_device(scc, A, nullptr, nullptr);
    ASSERT_TRUE(restore());
    EXPECT_EQ(scheduler_now(sched.get()), now);
    EXPECT_TRUE(irq());  // the restore brings the output back
    EXPECT_EQ(rr(B, 2), 0x3C);
    EXPECT_EQ(scc_rx_pending(scc, B), 1u);
    EXPECT_EQ(scc->port[B].line_in.count, 2u);
    EXPECT_EQ(scc->ch[A].tx_count, 1u);
    EXPECT_EQ(scc->ch[A].index, 0u);
    EXPECT_EQ(scc->ch[B].scc, scc);
    // The rest of the character time is still to run, to the cycle.
    uint64_t next_line_in = char_cycles * 2 - (char_cycles + char_cycles / 3);
    run_cycles(next_line_in - 1);
    EXPECT_EQ(scc_rx_pending(scc, B), 1u);
    run_cycles(1);
    EXPECT_EQ(scc_rx_pending(scc, B), 2u);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_TX_EMPTY, 0);
    run_cycles(char_cycles / 3 - 1);  // the transmitted character ends a third later
    EXPECT_EQ(rr(A, 0) & SCC_RR0_TX_EMPTY, 0);
    run_cycles(1);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_TX_EMPTY, SCC_RR0_TX_EMPTY);
    EXPECT_EQ(rr(A, 3) & 0x10, 0x10);
    run_cycles(char_cycles);
    EXPECT_EQ(scc_rx_pending(scc, B), 3u);
    EXPECT_EQ(receive(A), 0x5C);
    EXPECT_EQ(receive(B), '1');
}

TEST_F(SccCheckpoint, CorruptCountsAreRefused)
{
    scc->ch[B].rx_fill = 5000;  // as a damaged file would carry it
    save();
    tqtest::LogCapture quiet{{"scc", "ckpt", "scheduler"}};
    EXPECT_FALSE(restore());
    ASSERT_NE(scc, nullptr);
    EXPECT_EQ(scc->ch[B].rx_fill, 0u);
    EXPECT_EQ(receive(B), 0xFF);
}

// Every count, index and length of a channel block and of a port's paced
// input ring, forged out of range, is refused and leaves a fresh chip.
TEST_F(SccCheckpoint, EveryIndexAndCountIsChecked)
{
    using tqtest::block_of;
    const uint64_t huge = INT64_MAX;
    const std::vector<tqtest::ForgedField> channel = {
        TQ_FORGE(scc_channel_t, pointer, 16, UINT32_MAX),
        TQ_FORGE(scc_channel_t, tx_count, SCC_TX_ACCUMULATOR + 1, UINT32_MAX),
        TQ_FORGE(scc_channel_t, rx_fill, SCC_RX_BUFFER + 1, huge, -1),
        TQ_FORGE(scc_channel_t, rx_pos, 1, huge, -1),  // rx_fill is 0
        TQ_FORGE(scc_channel_t, frame_length, SCC_FRAME_MAX + 1, huge, -1),
        TQ_FORGE(scc_channel_t, queue_write, SCC_FRAME_SLOTS, UINT32_MAX),
        TQ_FORGE(scc_channel_t, queue_read, SCC_FRAME_SLOTS, UINT32_MAX),
        TQ_FORGE(scc_channel_t, queue_count, SCC_FRAME_SLOTS + 1, UINT32_MAX),
        {"queue[7].length",
         offsetof(scc_channel_t, queue) + 7 * sizeof(scc_frame_slot_t),
         8,
         {SCC_FRAME_MAX + 1, huge, -1}},
    };
    const std::vector<tqtest::ForgedField> line_in = {
        TQ_FORGE(scc_line_in_t, head, SCC_LINE_IN_RING, UINT32_MAX),
        TQ_FORGE(scc_line_in_t, count, SCC_LINE_IN_RING + 1, UINT32_MAX),
    };
    tqtest::LogCapture log{{"scc"}, 1};
    auto remake = [&](checkpoint_t *in) {
        scc_free(scc);
        scc = scc_init(nullptr, sched.get(), on_irq, this, in);
    };
    auto channel_b = [&] { return block_of(&scc->ch[B], SCC_CHANNEL_SAVED, "scc_channel_t"); };
    auto line_in_a = [&] {
        return block_of(&scc->port[A].line_in, sizeof(scc_line_in_t), nullptr);
    };
    const uint8_t loopback = 0;
    const tqtest::Block a = block_of(&scc->ch[A], SCC_CHANNEL_SAVED, "scc_channel_t");
    const tqtest::Block b = channel_b(), lines = line_in_a();
    const tqtest::Block loop = block_of(&loopback, 1, nullptr);
    tqtest::expect_refused(dir, log, b, channel, remake, channel_b, {a}, {loop, lines, lines});
    tqtest::expect_refused(dir, log, lines, line_in, remake, line_in_a, {a, b, loop}, {lines});
    EXPECT_EQ(receive(B), 0xFF);
}

// Enabling the transmit interrupt raises it only for a finished byte that
// still owes one: once the guest has reset the pending transmit interrupt,
// an empty buffer does not raise it again.
TEST_F(Scc, TransmitInterruptEnableRaisesOnlyWhatTheEmptyLatchOwes)
{
    wr(A, 9, 0x08);
    wr(B, 1, 0x02);  // after the reset the empty buffer owes its interrupt
    EXPECT_EQ(rr(A, 3), 0x02);
    EXPECT_TRUE(irq());
    wr(B, 0, 0x28);  // reset transmit interrupt pending
    wr(B, 1, 0x00);
    EXPECT_EQ(rr(A, 3), 0);
    wr(B, 1, 0x02);
    EXPECT_EQ(rr(B, 0) & SCC_RR0_TX_EMPTY, SCC_RR0_TX_EMPTY);
    EXPECT_EQ(rr(A, 3), 0) << "the empty buffer's interrupt was already taken";
    EXPECT_FALSE(irq());
    send(B, 0x55);  // the next finished byte owes one again
    EXPECT_EQ(rr(A, 3), 0x02);
    wr(B, 1, 0x00);
    wr(B, 1, 0x02);
    EXPECT_EQ(rr(A, 3), 0x02);
}

// Releasing a SYNC input in a synchronous mode leaves RR0 bit 4 alone: there
// it is the receiver's hunt flag, not the line.
TEST_F(Scc, ReleasingSyncInSynchronousModeKeepsHunt)
{
    scc_drive_input(scc, A, SCC_LINE_SYNC, 0);
    wr(A, 4, 0x20);  // SDLC
    wr(A, 3, 0xD1);  // receiver on, enter hunt
    ASSERT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, SCC_RR0_SYNC_HUNT);
    scc_release_input(scc, A);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, SCC_RR0_SYNC_HUNT);
    EXPECT_EQ(scc->port[A].driven_mask, 0);
    // In an asynchronous mode the released line's bit is cleared.
    wr(A, 4, 0x44);
    scc_drive_input(scc, A, SCC_LINE_SYNC, 0);
    ASSERT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, SCC_RR0_SYNC_HUNT);
    scc_release_input(scc, A);
    EXPECT_EQ(rr(A, 0) & SCC_RR0_SYNC_HUNT, 0);
}
