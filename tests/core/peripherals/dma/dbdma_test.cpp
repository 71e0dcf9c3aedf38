// The DBDMA interpreter driven from the host side: descriptor programs in
// guest RAM, a scripted device port, and the register window.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "dma_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// A device that takes or gives bytes as the test scripts it.
struct Device {
    std::vector<uint8_t> taken;
    std::vector<uint32_t> pieces;  // lengths offered per call
    std::vector<uint8_t> supply;   // bytes still to deliver
    // The limit counts against everything in taken, not against one call. A test that raises it or
    // sets it to -1 lets the same device go on from where it stalled.
    int32_t accept_limit = -1;     // output: most bytes taken in total (-1 no limit)
    bool end_on_short = false;
    uint8_t status = 0;
    int output_lasts = 0, input_ends = 0, stops = 0;
    // Called before any byte of the call is recorded, so a hook that re-enters the engine does so
    // while the current piece is still unfinished.
    std::function<void()> during;  // run inside every output call

    // Records the offered length first and then takes as much as the limit allows. The returned
    // count may be below length, even 0, and the engine treats that as a stall.
    static int32_t output(void *c, const uint8_t *bytes, int32_t length)
    {
        auto *d = static_cast<Device *>(c);
        d->pieces.push_back((uint32_t)length);
        if (d->during)
            d->during();
        int32_t n = length;
        // With a limit of 10 and nothing taken, an offer of 100 gives min(100, 10 - 0) = 10; a
        // further offer would give 0. The limit must not be set below the number of bytes already
        // taken, or n turns negative.
        if (d->accept_limit >= 0)
            n = std::min<int32_t>(length, d->accept_limit - (int32_t)d->taken.size());
        d->taken.insert(d->taken.end(), bytes, bytes + n);
        return n;
    }
    // Delivers from the front of supply and returns a short count when it runs out, 0 once it is
    // empty.
    static int32_t input(void *c, uint8_t *destination, int32_t length)
    {
        auto *d = static_cast<Device *>(c);
        d->pieces.push_back((uint32_t)length);
        int32_t n = std::min<int32_t>(length, (int32_t)d->supply.size());
        std::copy(d->supply.begin(), d->supply.begin() + n, destination);
        // The delivered bytes leave the queue, so the next call continues with the first one not
        // yet sent.
        d->supply.erase(d->supply.begin(), d->supply.begin() + n);
        return n;
    }
    static uint8_t get_status(void *c) { return static_cast<Device *>(c)->status; }
    static void on_output_last(void *c) { static_cast<Device *>(c)->output_lasts++; }
    // The return value decides what a short input means: true ends the descriptor with a residual
    // count, false leaves the channel waiting for more data.
    static bool on_input_end(void *c)
    {
        auto *d = static_cast<Device *>(c);
        d->input_ends++;
        return d->end_on_short;
    }
    static void on_stopped(void *c) { static_cast<Device *>(c)->stops++; }

    // The initialisers follow the member order of dbdma_port_t, and this is the pointer the
    // callbacks get back as c. The device must therefore stay at its address for as long as the
    // channel may call it.
    dbdma_port_t port(int32_t burst = 0)
    {
        return {output, input, get_status, this, burst, on_output_last, on_input_end, on_stopped};
    }
};

constexpr int kCh = 3;
constexpr uint32_t kProg = 0x1000;
constexpr uint32_t kData = 0x8000;

// Attaches the scripted device to channel kCh and fills the data area with a known pattern. dev is
// a member, so it is still alive when TearDown deletes the engine.
class Dbdma : public dmatest::DmaBoard {
protected:
    Device dev;
    void SetUp() override
    {
        // The base creates the RAM and the engine that the attach and the fill below use, so it
        // has to run first.
        DmaBoard::SetUp();
        dbdma_port_t p = dev.port();
        dbdma_attach(dma, kCh, &p);
        // The bytes run 01, 08, 0F, 16 and so on. As 7 is odd, the pattern repeats only after 256
        // bytes, which exposes a piece moved from a wrong offset.
        for (uint32_t i = 0; i < 0x2000; i++)
            *ram(kData + i) = (uint8_t)(i * 7 + 1);
    }
    uint32_t reg(uint32_t offset) { return dbdma_read(dma, kCh, offset); }
    // Copies the guest RAM as it is at the time of the call. For output tests that is the expected
    // data; for input tests it is the result.
    std::vector<uint8_t> data(uint32_t from, uint32_t n)
    {
        return std::vector<uint8_t>(ram(kData + from), ram(kData + from + n));
    }
};

TEST_F(Dbdma, OutputLastThenStopMovesTheBytesAndWritesTheStatusBack)
{
    put(kProg, DBDMA_OUTPUT_LAST, 100, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    EXPECT_EQ(dev.taken, data(0, 100));
    EXPECT_EQ(dev.output_lasts, 1);
    EXPECT_EQ(res_count(kProg), 0);
    EXPECT_EQ(xfer_status(kProg), 0x8400);  // RUN and ACTIVE when it completed
    EXPECT_EQ(reg(0x04), 0x8000u);          // ACTIVE cleared at the STOP
    EXPECT_EQ(reg(0x0C), kProg + 16);       // cmdptr stays on the STOP
    EXPECT_FALSE(dbdma_is_running(dma, kCh));
    EXPECT_EQ(reg(0x00), reg(0x04));
}

// The first run offers 100 bytes and gets 10 taken, which leaves progress at 10 and cmdptr on the
// same descriptor. The kick then offers the remaining 90, and a restart from the beginning would
// show up as duplicate bytes.
TEST_F(Dbdma, AStalledDescriptorResumesWhereTheDeviceStopped)
{
    dev.accept_limit = 10;
    put(kProg, DBDMA_OUTPUT_MORE, 100, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    EXPECT_EQ(dev.taken.size(), 10u);
    EXPECT_EQ(dma->channels[kCh].progress, 10u);
    EXPECT_EQ(reg(0x0C), kProg);
    EXPECT_TRUE(dbdma_is_running(dma, kCh));

    dev.accept_limit = -1;
    dbdma_kick(dma, kCh);
    EXPECT_EQ(dev.taken, data(0, 100));
    EXPECT_EQ(dev.pieces.back(), 90u);
    EXPECT_EQ(reg(0x0C), kProg + 16);
}

// The 700 bytes split as 512 + 188 with no burst limit. A burst of 64 ends the run after one
// piece, and a burst of 600 allows 512 + 88 and leaves 100 for the kick.
TEST_F(Dbdma, PiecesAreAtMost512BytesAndABurstYields)
{
    struct Case {
        int32_t burst;
        std::vector<uint32_t> first_run, after_kick;
    };
    const Case cases[] = {
        {0, {512, 188}, {}},
        {64, {64}, {64, 64, 64, 64, 64, 64, 64, 64, 64, 60}},
        {600, {512, 88}, {100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.burst);
        Device d;
        dbdma_port_t p = d.port(c.burst);
        dbdma_attach(dma, 5, &p);
        put(kProg, DBDMA_OUTPUT_MORE, 700, kData);
        put(kProg + 16, DBDMA_STOP, 0);
        dbdma_write(dma, 5, 0x0C, kProg);
        // The upper half of a control write selects the bits to change and the lower half gives
        // their values: $80008000 sets RUN, $80000000 clears it.
        dbdma_write(dma, 5, 0x00, 0x80008000);
        EXPECT_EQ(d.pieces, c.first_run);
        // Only the piece list is emptied. taken keeps growing, so the check below covers the full
        // 700 bytes over all runs.
        d.pieces.clear();
        // In the case without a burst the program has already reached its STOP, so this kick must
        // produce no further piece.
        dbdma_kick(dma, 5);
        if (c.burst == 64) {  // nine more runs of 64 and one of 60
            for (int i = 0; i < 9; i++)
                dbdma_kick(dma, 5);
        }
        EXPECT_EQ(d.pieces, c.after_kick);
        EXPECT_EQ(d.taken, data(0, 700));
        EXPECT_EQ(dbdma_read(dma, 5, 0x0C), kProg + 16);
        // The STOP cleared ACTIVE but left RUN set. Clearing it here returns the channel to rest
        // for the next case, while d, whose address the port holds, still exists.
        dbdma_write(dma, 5, 0x00, 0x80000000);
    }
}

// A load copies memory into the descriptor's cmdDep field and clears the bytes it does not fill; a
// store copies the low bytes of cmdDep to memory. A count of 3 is handled as 4 and logged.
TEST_F(Dbdma, QuadCommandsMoveOneTwoOrFourBytes)
{
    struct Case {
        uint32_t command, count;
        std::vector<uint8_t> field;  // cmdDep bytes after the command
        std::vector<uint8_t> memory;
        bool logged;
    };
    const Case cases[] = {
        {DBDMA_LOAD_QUAD, 2, {0x01, 0x08, 0, 0}, {0x01, 0x08, 0x0F, 0x16}, false},
        {DBDMA_LOAD_QUAD, 3, {0x01, 0x08, 0x0F, 0x16}, {0x01, 0x08, 0x0F, 0x16}, true},
        {DBDMA_LOAD_QUAD, 1, {0x01, 0, 0, 0}, {0x01, 0x08, 0x0F, 0x16}, false},
        {DBDMA_STORE_QUAD, 1, {0xA1, 0xB2, 0xC3, 0xD4}, {0xA1, 0x08, 0x0F, 0x16}, false},
        {DBDMA_STORE_QUAD, 4, {0xA1, 0xB2, 0xC3, 0xD4}, {0xA1, 0xB2, 0xC3, 0xD4}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << "/" << c.count);
        // A store case changes these four bytes, so the pattern is put back before each case.
        for (uint32_t i = 0; i < 4; i++)
            *ram(kData + i) = (uint8_t)(i * 7 + 1);
        tqtest::LogCapture log({"dbdma"}, 2);
        // The value $D4C3B2A1 lies in memory as A1 B2 C3 D4. On a NOP, b = 3 branches
        // unconditionally; here it has to be ignored, because cmdDep holds data and not a branch
        // address.
        put(kProg, c.command, c.count, kData, 0xD4C3B2A1, 0, 3);
        put(kProg + 16, DBDMA_STOP, 0);
        start(kCh, kProg);
        EXPECT_EQ(std::vector<uint8_t>(ram(kProg + 8), ram(kProg + 12)), c.field);
        EXPECT_EQ(data(0, 4), c.memory);
        EXPECT_EQ(log.contains("quad with reqCount $0003 treated as 4 bytes"), c.logged);
        EXPECT_TRUE(log.contains("ch3 branch modifier on a quad command ignored"));
        EXPECT_EQ(reg(0x0C), kProg + 16);  // quads never branch
        EXPECT_EQ(reg(0x04) & DBDMA_BT, 0u);
        dbdma_write(dma, kCh, 0, 0x80000000);
    }
}

TEST_F(Dbdma, ControlWritesStartAndStopTheChannel)
{
    // Accepting 30 of the 100 bytes keeps the descriptor unfinished, so that the stop below has a
    // residual of 70 to write back.
    dev.accept_limit = 30;
    put(kProg, DBDMA_OUTPUT_MORE, 100, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    dbdma_write(dma, kCh, 0x0C, kProg);
    dbdma_write(dma, kCh, 0x00, 0x80008000);
    EXPECT_EQ(reg(0x00), 0x8400u);
    EXPECT_EQ(dev.taken.size(), 30u);

    dbdma_write(dma, kCh, 0x00, 0x80000000);
    EXPECT_EQ(reg(0x00), 0u);
    EXPECT_EQ(dev.stops, 1);
    EXPECT_EQ(res_count(kProg), 70);  // what the stop left undone
    // ACTIVE without RUN: the status written by the stop already shows RUN cleared, while ACTIVE
    // falls afterwards.
    EXPECT_EQ(xfer_status(kProg), 0x0400);
    EXPECT_EQ(dma->channels[kCh].progress, 0u);

    // DEAD, ACTIVE and BT are never set by a control write.
    dbdma_write(dma, kCh, 0x00, 0x0F000F00);
    EXPECT_EQ(reg(0x00), 0u);
    // The mask $00FF reaches just S7-S0, which the guest may set freely: the value $5A is read
    // back unchanged.
    dbdma_write(dma, kCh, 0x00, 0x00FF005A);
    EXPECT_EQ(reg(0x00), 0x5Au);
}

// The guest reads the status register with the device's own bits ORed
// into S7-S0, both at +$00 and at +$04, idle or running; the bits the
// guest set stay.
TEST_F(Dbdma, StatusReadsCarryThePortsOwnBits)
{
    dev.status = 0x24;
    EXPECT_EQ(reg(0x00), 0x24u);
    EXPECT_EQ(reg(0x04), 0x24u);
    dbdma_write(dma, kCh, 0x00, 0x00810081);  // S7 and S0 from the guest
    // $81 from the guest ORed with $24 from the device gives $A5.
    EXPECT_EQ(reg(0x04), 0xA5u);
    dev.status = 0x02;
    // The device's old bits are gone: $81 | $02 = $83, so the port is asked at each read and
    // nothing of it is stored.
    EXPECT_EQ(reg(0x04), 0x83u);
    put(kProg, DBDMA_NOP, 0, 0, 0, 3);  // parks the channel running
    start(kCh, kProg);
    EXPECT_EQ(reg(0x00), 0x8400u | 0x83u);
    dev.status = 0;
    EXPECT_EQ(reg(0x04), 0x8400u | 0x81u);
    dbdma_write(dma, kCh, 0x00, 0x80000000);
}

// b = 0 does not branch and b = 3 branches regardless. b = 1 branches when the condition holds and
// b = 2 when it does not.
TEST_F(Dbdma, NopBranchesAndSetsBtOnlyWhenItsConditionHolds)
{
    struct Case {
        uint32_t b, branch_sel;
        uint8_t device;
        bool taken;
    };
    const Case cases[] = {
        {3, 0, 0, true},           {0, 0, 0, false},         {1, 0x00010001, 1, true},
        {1, 0x00010001, 0, false}, {2, 0x00010001, 0, true}, {2, 0x00010001, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "b=" << c.b << " device=" << (int)c.device);
        dev.status = c.device;
        // The select register holds a mask in its upper half and a value in its lower half.
        // $00010001 holds when device bit 0 is 1; it must be set before the start, as the NOP is
        // evaluated at once.
        dbdma_write(dma, kCh, 0x14, c.branch_sel);
        put(kProg, DBDMA_NOP, 0, 0, kProg + 0x40, 0, c.b);
        put(kProg + 16, DBDMA_STOP, 0);
        put(kProg + 0x40, DBDMA_STOP, 0);
        start(kCh, kProg);
        // Each path ends on a STOP of its own, so cmdptr tells which one was followed.
        EXPECT_EQ(reg(0x0C), c.taken ? kProg + 0x40 : kProg + 16);
        EXPECT_EQ((reg(0x00) & DBDMA_BT) != 0, c.taken);
        EXPECT_EQ(xfer_status(kProg) & DBDMA_BT, c.taken ? DBDMA_BT : 0u);
        dbdma_write(dma, kCh, 0, 0x80000000);
    }
}

TEST_F(Dbdma, AWaitParksTheChannelUntilItsConditionClears)
{
    put(kProg, DBDMA_NOP, 0, 0, 0, 3);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    EXPECT_TRUE(dbdma_in_transfer(dma, kCh));
    EXPECT_EQ(reg(0x0C), kProg);
    dbdma_write(dma, kCh, 0x00, 0x10001000);  // WAKE: evaluated again, parks again
    EXPECT_TRUE(dbdma_in_transfer(dma, kCh));
    EXPECT_EQ(reg(0x00), 0x8400u);  // WAKE itself never stays set

    // w = 1 on device bit 0: parked while the bit is set.
    dbdma_write(dma, kCh, 0x00, 0x80000000);
    // Same layout as the branch select: mask 1, value 1, so the condition follows device bit 0.
    dbdma_write(dma, kCh, 0x18, 0x00010001);
    put(kProg, DBDMA_OUTPUT_MORE, 20, kData, 0, 1, 0, 3);
    dev.status = 1;
    start(kCh, kProg);
    EXPECT_TRUE(dbdma_in_transfer(dma, kCh));
    EXPECT_EQ(dev.taken.size(), 20u);
    // i = 3 asks for an interrupt unconditionally, yet it comes with the completion of the
    // descriptor, after the wait, and not when the data has moved.
    EXPECT_TRUE(interrupts.empty());
    dbdma_kick(dma, kCh);
    EXPECT_EQ(dev.taken.size(), 20u);  // the data moves once, not again per kick
    dev.status = 0;
    dbdma_kick(dma, kCh);
    EXPECT_FALSE(dbdma_is_running(dma, kCh));
    EXPECT_EQ(reg(0x0C), kProg + 16);
    EXPECT_EQ(res_count(kProg), 0);
    EXPECT_EQ(interrupts, std::vector<int>({kCh}));
}

TEST_F(Dbdma, InputDescriptorsWriteWhatTheDeviceDelivers)
{
    for (int i = 0; i < 40; i++)
        dev.supply.push_back((uint8_t)(0xC0 + i));
    // Kept aside because input() removes what it delivers from supply.
    std::vector<uint8_t> expected = dev.supply;
    put(kProg, DBDMA_INPUT_MORE, 30, kData, 0, 0, 0, 1);
    put(kProg + 16, DBDMA_INPUT_LAST, 30, kData + 30);
    put(kProg + 32, DBDMA_STOP, 0);
    // Mask $80 with value 0: the condition holds while S7 is clear, as it is here, so the first
    // descriptor interrupts when it completes.
    dbdma_write(dma, kCh, 0x10, 0x00800000);  // i = 1: interrupt when S7 is clear
    start(kCh, kProg);
    EXPECT_EQ(res_count(kProg), 0);
    EXPECT_EQ(dev.input_ends, 2);  // after the first, and asked at the short second
    EXPECT_EQ(reg(0x0C), kProg + 16);
    // The first descriptor used 30 of the 40 bytes, so the second gets 10 of its 30 and stays
    // current with a residual of 20.
    EXPECT_EQ(dma->channels[kCh].progress, 10u);
    EXPECT_EQ(data(0, 40), expected);
    EXPECT_EQ(interrupts, std::vector<int>({kCh}));

    // FLUSH writes the count so far back; the device then ends the transfer.
    dbdma_write(dma, kCh, 0x00, 0x20002000);
    EXPECT_EQ(res_count(kProg + 16), 20);
    // The status is written back while FLUSH is still set; the bit is cleared in the register
    // afterwards.
    EXPECT_NE(xfer_status(kProg + 16) & DBDMA_FLUSH, 0);
    EXPECT_EQ(reg(0x00) & DBDMA_FLUSH, 0u);
    dev.end_on_short = true;
    // The supply is still empty, so the kick finds the input short again. This time the device
    // answers true, and the descriptor completes with its residual of 20.
    dbdma_kick(dma, kCh);
    EXPECT_EQ(res_count(kProg + 16), 20);
    EXPECT_EQ(reg(0x0C), kProg + 32);
    EXPECT_FALSE(dbdma_is_running(dma, kCh));
}

TEST_F(Dbdma, BadProgramsEndWithAStatusNotAHang)
{
    tqtest::LogCapture log({"dbdma"}, 1);
    // A NOP that branches to itself.
    put(kProg, DBDMA_NOP, 0, 0, kProg, 0, 3);
    start(kCh, kProg);
    EXPECT_TRUE(log.contains("ch3 runaway program (no data command or WAIT in 4096 commands) "
                             "— parking until next kick"))
        << log.text();
    EXPECT_TRUE(dbdma_is_running(dma, kCh));
    // RUN, ACTIVE and BT ($8000 + $0400 + $0100): the channel is parked, not dead, and BT comes
    // from the branch just taken.
    EXPECT_EQ(reg(0x00), 0x8500u);
    dbdma_write(dma, kCh, 0x00, 0x81000000);  // RUN and BT cleared

    // A program beyond the RAM reads as all ones: a reserved command.
    start(kCh, dmatest::kRam + 0x100);
    EXPECT_TRUE(log.contains("ch3 reserved command 15 at $00040100 — channel dead"));
    EXPECT_EQ(reg(0x00), 0x8800u);  // RUN and DEAD
    EXPECT_EQ(reg(0x0C), dmatest::kRam + 0x100);
    dbdma_write(dma, kCh, 0x00, 0x80000000);
    // Clearing RUN also clears DEAD, so the guest can start the channel again.
    EXPECT_EQ(reg(0x00), 0u);

    // Data beyond the RAM, a data address that wraps, and a reserved
    // command in RAM with its status written.
    put(kProg, DBDMA_OUTPUT_MORE, 300, 0xFFFFFF00);
    put(kProg + 16, 9u, 0);
    start(kCh, kProg);
    // 256 bytes reach the top of the 32-bit address space and 44 lie past it. All 300 must still
    // be handed over, and the channel must go on to the next descriptor.
    EXPECT_EQ(dev.taken.size(), 300u);
    EXPECT_EQ(dev.taken[0], 0xFF);
    EXPECT_EQ(reg(0x0C), kProg + 16);
    EXPECT_EQ(xfer_status(kProg + 16), 0x8800);
    EXPECT_EQ(res_count(kProg + 16), 0);
}

TEST_F(Dbdma, MissingHooksAndRegisterRulesAreLogged)
{
    tqtest::LogCapture log({"dbdma"}, 3);
    put(kProg, DBDMA_INPUT_MORE, 8, kData);
    start(7, kProg);  // nothing attached to channel 7
    EXPECT_TRUE(log.contains("ch7 INPUT $0008 bytes with no device port — stalling"));
    EXPECT_EQ(dbdma_read(dma, 7, 0x0C), kProg);
    dbdma_write(dma, 7, 0x0C, 0x2000);
    EXPECT_TRUE(log.contains("ch7 cmdptr write $00002000 ignored while running"));
    EXPECT_EQ(dbdma_read(dma, 7, 0x0C), kProg);

    dbdma_write(dma, 7, 0x10, 0xFFFFFFFF);
    // Just the low byte of each half is kept, so all ones reads back as $00FF00FF. Offset $12
    // selects the same register as $10.
    EXPECT_EQ(dbdma_read(dma, 7, 0x12), 0x00FF00FFu);  // offset bits 0-1 ignored
    EXPECT_EQ(dbdma_read(dma, 7, 0x08), 0u);
    EXPECT_TRUE(log.contains("ch7 read of unimplemented reg +$08"));
    EXPECT_EQ(dbdma_read(dma, 7, 0x1C), 0u);
    dbdma_write(dma, 7, 0x04, 0x1234);
    EXPECT_TRUE(log.contains("ch7 write of unimplemented reg +$04 = $00001234"));
    // The write to the status register had no effect: the stalled channel is still RUN and ACTIVE.
    EXPECT_EQ(dbdma_read(dma, 7, 0x04), 0x8400u);

    // No wire() here, so this engine has neither memory hooks nor an interrupt callback, and
    // starting it may do no more than log.
    dbdma_t *bare = dbdma_init(nullptr, 2);
    ASSERT_NE(bare, nullptr);
    dbdma_write(bare, 1, 0x00, 0x80008000);
    EXPECT_TRUE(log.contains("ch1 activated with no memory hooks"));
    EXPECT_EQ(dbdma_read(bare, 5, 0x00), 0u);  // beyond the channels in use
    dbdma_delete(bare);
}

TEST_F(Dbdma, ADeviceKickingItsOwnChannelDoesNotReenterIt)
{
    // If the nested kick ran the channel, output would be called from inside output and the piece
    // list would no longer be 512, 88.
    dev.during = [&] { dbdma_kick(dma, kCh); };
    put(kProg, DBDMA_OUTPUT_MORE, 600, kData);
    put(kProg + 16, DBDMA_STOP, 0);
    start(kCh, kProg);
    EXPECT_EQ(dev.pieces, std::vector<uint32_t>({512, 88}));
    EXPECT_EQ(dev.taken, data(0, 600));
}

TEST_F(Dbdma, ACheckpointTakenMidTransferContinuesIdentically)
{
    // Stalls the first descriptor after 250 of its 400 bytes, so the checkpoint has to carry
    // progress inside a descriptor.
    dev.accept_limit = 250;
    put(kProg, DBDMA_OUTPUT_MORE, 400, kData, 0, 0, 0, 3);
    put(kProg + 16, DBDMA_OUTPUT_LAST, 100, kData + 400);
    put(kProg + 32, DBDMA_STOP, 0);
    dbdma_write(dma, kCh, 0x18, 0x00030001);
    start(kCh, kProg);
    ASSERT_EQ(dma->channels[kCh].progress, 250u);

    tqtest::TempDir dir;
    std::string path = dir.file("dbdma.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    dbdma_checkpoint(dma, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    dbdma_t *copy = dbdma_init(in, 12);
    ASSERT_TRUE(ckpt_close(in));
    ASSERT_NE(copy, nullptr);
    // The restored engine needs its memory port and interrupt callback installed again. Both
    // engines now share one RAM and one interrupt list.
    wire(copy);
    // The copy starts with the 250 bytes already taken, so both devices can be compared over the
    // full 500 at the end.
    Device other = dev;
    dbdma_port_t p = other.port();
    dbdma_attach(copy, kCh, &p);
    // Compares the raw structs, padding included. The two ports point at different devices, so no
    // port pointer can be part of the struct.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(std::memcmp(&copy->channels[i], &dma->channels[i], sizeof(dbdma_channel_t)), 0);

    // Both run the rest the same way.
    std::vector<uint8_t> before(ram(0), ram(dmatest::kRam));
    dev.accept_limit = other.accept_limit = -1;
    dbdma_kick(dma, kCh);
    std::vector<uint8_t> after(ram(0), ram(dmatest::kRam));
    // The first engine wrote status into the descriptors. Putting the earlier RAM back gives the
    // second engine the same start, and the results can be compared byte for byte.
    std::copy(before.begin(), before.end(), ram(0));
    dbdma_kick(copy, kCh);
    EXPECT_EQ(std::vector<uint8_t>(ram(0), ram(dmatest::kRam)), after);
    EXPECT_EQ(other.taken, dev.taken);
    EXPECT_EQ(other.taken, data(0, 500));
    EXPECT_EQ(std::memcmp(&copy->channels[kCh], &dma->channels[kCh], sizeof(dbdma_channel_t)), 0);
    // One interrupt from each engine, both for the first descriptor, which is the one with i = 3.
    EXPECT_EQ(interrupts, std::vector<int>({kCh, kCh}));
    dbdma_delete(copy);
}

}  // namespace
