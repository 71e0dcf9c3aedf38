// The host node on the LocalTalk wire: address defence, the RTS/CTS dialog
// both ways, the line model, and frames it refuses.

#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"

namespace {

using namespace atalktest;

// Frames in these tests start with destination node, source node and LLAP type, so {kHost, kGuest,
// 0x81} runs from the guest to the host.
class Llap : public Stack {
protected:
    void SetUp() override
    {
        Stack::SetUp();
        auto_cts = false;  // the tests answer the host's RTS themselves
    }
};

// Types 0x81 and 0x84 sent to kHost are answered with 0x82 and 0x85, with the two nodes swapped.
// The copies for node 0x22 stay unanswered yet still count in llap_rx, which gives 4 received
// against 2 sent.
TEST_F(Llap, AnswersEnqAndRtsForItsOwnNodeOnly)
{
    guest({kHost, kGuest, 0x81});
    guest({0x22, kGuest, 0x81});
    guest({kHost, kGuest, 0x84});
    guest({0x22, kGuest, 0x84});
    EXPECT_EQ(take(), (std::vector<Bytes>{{kGuest, kHost, 0x82}, {kGuest, kHost, 0x85}}));
    EXPECT_EQ(stats().llap_rx, 4u);
    EXPECT_EQ(stats().llap_tx, 2u);
}

TEST_F(Llap, DirectedDatagramWaitsForTheRightCts)
{
    const ddp_addr_t to = {0, kGuest, 0xFD};
    const uint8_t hello[] = {1, 2, 3};
    // A return of 0 means queued, not sent: the only frame on the wire so far is the RTS, and the
    // datagram follows once the CTS arrives.
    ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, hello, sizeof hello), 0);
    EXPECT_EQ(take(), (std::vector<Bytes>{{kGuest, kHost, 0x84}}));

    guest({kHost, 0x06, 0x85});  // from another node: ignored
    EXPECT_TRUE(take().empty());

    // A broadcast goes out at once, while the directed frame still waits.
    const ddp_addr_t all = {0, 0xFF, 2};
    ASSERT_EQ(ddp_send(&all, 4, DDP_TYPE_AEP, hello, sizeof hello), 0);
    std::vector<Bytes> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xFF);

    guest({kHost, kGuest, 0x85});
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], ddp_frame(kGuest, kHost, 0xFD, 4, DDP_TYPE_AEP, {1, 2, 3}));
}

// The host sends one RTS at once and repeats it until eight have gone unanswered, then drops the
// datagram. The 9 bytes in the log are 3 of LLAP header, 5 of short DDP header and 1 of data.
TEST_F(Llap, GivesUpAfterEightRtsWithoutCts)
{
    const ddp_addr_t to = {0, kGuest, 0xFD};
    const uint8_t one = 1;
    ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), 0);
    std::vector<double> times;
    // The last poll comes at 23 ms, so all eight RTS must be out by then and the drop must follow
    // by 24 ms. The times noted are those of the polls, which lie 1 ms apart.
    for (int i = 0; i < 24; i++) {
        for (const Bytes &f : take())
            if (f == Bytes{kGuest, kHost, 0x84})
                times.push_back(scheduler_now_ns(sched));
        advance_ns(1e6);
    }
    ASSERT_EQ(times.size(), 8u);
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_GE(times[i] - times[i - 1], 2e6);
    EXPECT_EQ(stats().tx_dropped, 1u);
    EXPECT_TRUE(log.contains("no CTS from 05 after 8 RTS attempts, dropping a 9-byte frame"));
}

// Frames waiting to go out go with the stack, switched off or detached,
// whether their RTS waits for the line or for the CTS: the queue and both
// timers are emptied, and neither a late CTS nor the line sends anything.
TEST_F(Llap, FramesWaitingToGoOutGoWithTheStack)
{
    const ddp_addr_t to = {0, kGuest, 0xFD};
    const uint8_t one = 1;
    // All four combinations run on one stack, so each pass also depends on the one before having
    // left no frame or timer behind.
    for (bool line_busy : {false, true}) {
        for (const LetGo &w : {kSwitchedOff, kDetached}) {
            SCOPED_TRACE(std::string(w.how) + (line_busy ? ", line busy" : ", waiting for CTS"));
            if (line_busy)
                guest({0x22, kGuest, 0x81});  // another node's frame holds the line
            ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), 0);
            ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), 0);
            // Two datagrams are queued but at most one RTS appears, since only the frame at the
            // head of the queue has a dialog open.
            EXPECT_EQ(take().size(), line_busy ? 0u : 1u);
            // With the line busy the RTS itself is delayed, on rts_kick_slot; once it has gone
            // out, rts_timeout_slot runs for the missing CTS.
            ASSERT_TRUE(scheduler_is_pending(sched, line_busy ? stack->rts_kick_slot
                                                              : stack->rts_timeout_slot));
            w.off(stack);
            EXPECT_EQ(stack->rts_count, 0);
            EXPECT_FALSE(stack->rts_outstanding);
            EXPECT_FALSE(scheduler_is_pending(sched, stack->rts_timeout_slot));
            EXPECT_FALSE(scheduler_is_pending(sched, stack->rts_kick_slot));
            w.on(stack);
            guest({kHost, kGuest, 0x85});  // a late CTS
            // 20 ms is far longer than the roughly 2 ms between RTS attempts, so a timer left over
            // would show itself here.
            advance_ns(20e6);
            EXPECT_TRUE(take().empty());
        }
    }
}

TEST_F(Llap, QueueHoldsThirtyTwoFrames)
{
    const ddp_addr_t to = {0, kGuest, 0xFD};
    const uint8_t one = 1;
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), 0) << i;
    // The 33rd frame is refused at the call and counted as dropped; the 32 already queued must all
    // still come out below.
    EXPECT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), -1);
    EXPECT_EQ(stats().tx_dropped, 1u);
    auto_cts = true;
    take();
    // The first RTS went out while auto_cts was off, so its CTS is sent by hand to start the queue
    // moving.
    send_cts(this, kGuest);
    EXPECT_EQ(take_data().size(), 32u);
}

TEST_F(Llap, RtsWaitsForTheLine)
{
    const ddp_addr_t to = {0, kGuest, 0xFD};
    const uint8_t one = 1;
    // A frame of the guest's keeps the line busy for its length.
    guest(ddp_frame(kHost, kGuest, 4, 0xFD, DDP_TYPE_RTMP_REQ, {1}));
    ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), 0);
    EXPECT_TRUE(take().empty());
    // The guest's frame is 3 + 5 + 1 = 9 bytes, which at 35000 ns a byte plus a 200000 ns gap
    // holds the line for 515000 ns. The two checks fall 2000 ns before and after that point.
    advance_ns(35000.0 * 9 + 200000 - 2000);
    EXPECT_TRUE(take().empty());
    advance_ns(4000);
    EXPECT_EQ(take(), (std::vector<Bytes>{{kGuest, kHost, 0x84}}));
    guest({kHost, kGuest, 0x85});
    EXPECT_EQ(take().size(), 1u);

    // After the host's CTS the line is held for the guest's data frame.
    advance_ns(1e6);
    guest({kHost, kGuest, 0x84});
    EXPECT_EQ(take(), (std::vector<Bytes>{{kGuest, kHost, 0x85}}));
    ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, &one, 1), 0);
    // The hold after a CTS is checked 10000 ns to either side of 21.445 ms, and no data frame from
    // the guest cuts it short.
    advance_ns(21.445e6 - 10000);
    EXPECT_TRUE(take().empty());
    advance_ns(20000);
    EXPECT_EQ(take(), (std::vector<Bytes>{{kGuest, kHost, 0x84}}));
}

TEST_F(Llap, MalformedAndUnhandledFramesAreCounted)
{
    struct Case {
        Bytes frame;
        bool malformed;
        const char *message;
    };
    Bytes short_ddp = ddp_frame(kHost, kGuest, 4, 0xFD, DDP_TYPE_AEP, {1, 2});
    Bytes bad_length = short_ddp;
    // Byte 4 is the low byte of the DDP length, after three LLAP bytes and the high byte. It goes
    // from 7 (5 of header, 2 of data) to 6 while the frame keeps its size.
    bad_length[4]--;
    const Case cases[] = {
        {{kHost, kGuest}, true, "LLAP frame of 2 bytes"},
        {{kHost, kGuest, 0x01, 0, 4}, true, "DDP frame of 2 bytes"},
        {bad_length, true, "DDP length field 6 in a 7-byte frame"},
        {ddp_frame(0x30, kGuest, 4, 0xFD, DDP_TYPE_AEP, {1}), false, "DDP for node 30"},
        {{kHost, kGuest, 0x02, 0, 13}, false, "extended DDP from 05"},
        {{kHost, kGuest, 0x81, 0}, true, "LLAP ENQ of 4 bytes"},
        {{kHost, kGuest, 0x84, 0}, true, "LLAP RTS of 4 bytes"},
        {{kHost, kGuest, 0x85, 0}, true, "LLAP CTS of 4 bytes"},
        {{kHost, kGuest, 0x82}, false, "LLAP type 82 from 05"},
        {{kHost, kGuest, 0x42}, false, "LLAP type 42 from 05"},
    };
    // The stack's counters are never reset between cases, so these run along with them. Comparing
    // both each time catches a frame counted twice or under the wrong heading.
    uint64_t malformed = 0, unhandled = 0;
    for (const Case &c : cases) {
        log.clear();
        guest(c.frame);
        (c.malformed ? malformed : unhandled)++;
        EXPECT_EQ(stats().malformed, malformed) << c.message;
        EXPECT_EQ(stats().unhandled, unhandled) << c.message;
        EXPECT_TRUE(log.contains(std::string("dropped (") +
                                 (c.malformed ? "malformed" : "unhandled") + "): " + c.message))
            << log.text();
    }
    EXPECT_EQ(stats().llap_rx, (uint64_t)(std::size(cases) - 1));  // not the 2-byte one
    EXPECT_EQ(stats().ddp_in, 0u);
    EXPECT_TRUE(take().empty());
}

TEST_F(Llap, NothingGoesOutWhileTheGuestPortIsDown)
{
    port_up = false;
    guest({kHost, kGuest, 0x81});
    guest({kHost, kGuest, 0x84});
    const ddp_addr_t all = {0, 0xFF, 2};
    const uint8_t one = 1;
    // A broadcast needs no CTS, so the failure shows in the return value. With the two unsent
    // answers to ENQ and RTS it makes the 3 drops.
    EXPECT_EQ(ddp_send(&all, 4, DDP_TYPE_AEP, &one, 1), -1);
    EXPECT_EQ(stats().tx_dropped, 3u);
    EXPECT_EQ(stats().llap_tx, 0u);
    EXPECT_TRUE(take().empty());
}

}  // namespace
