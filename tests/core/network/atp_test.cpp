// ATP of the host node: requests reaching a registered service, the
// exactly-once cache, and the host's own transactions with their retries.

#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"

namespace {

using namespace atalktest;

// In decimal these are the 77 and 224 that open the dissector lines in TransactionsDissectCleanly.
constexpr uint8_t kService = 77;
constexpr uint8_t kWss = 0xE0;  // the guest's requesting socket

// Plays both ends. The static callbacks get the fixture back through the user pointer, so handlers
// and completions write into the members below, which the tests then compare.
class Atp : public Stack {
protected:
    // Counts requests that got through to the service. An answer from the exactly-once cache
    // leaves it unchanged, which is how the tests tell the two apart.
    int calls = 0;
    int answer_with = 3;                           // response packets the service sends, 0 for none
    std::vector<std::pair<int, int>> completions;  // (status, remaining when done)
    std::vector<int> responses;                    // sequence numbers seen

    static void on_request(const ddp_header_t *requester, const atp_request_record_t *request,
                           void *user)
    {
        auto *t = static_cast<Atp *>(user);
        t->calls++;
        // Room for eight packets, so answer_with must stay within 0 to 8.
        atp_response_t packets[8];
        // The response records hold pointers to these bytes; static storage keeps them valid after
        // the handler returns.
        static const uint8_t body[3][4] = {
            {'o', 'n', 'e', '!'}, {'t', 'w', 'o', '!'}, {'t', 'h', 'r', '3'}};
        for (int i = 0; i < t->answer_with; i++)
            packets[i] = atp_response_t{body[i % 3], 4, nullptr, 0, 0};
        if (t->answer_with) {
            // With answer_with at 0 nothing is sent and the transaction stays open, the state
            // DeclinedRequestIsForgotten needs.
            EXPECT_EQ(atp_send_response(requester, request, packets, t->answer_with),
                      t->answer_with);
        }
    }
    static void on_response(const atp_response_info_t *info, void *user)
    {
        static_cast<Atp *>(user)->responses.push_back(info->sequence);
    }
    // Copies remaining out during the callback, so no test has to touch the handle after its
    // completion.
    static void on_done(atp_request_t *handle, int status, void *user)
    {
        static_cast<Atp *>(user)->completions.emplace_back(status, handle->remaining);
    }

    // The registration stores this fixture as its user pointer. It is made after the base set-up
    // and undone before the base tear-down, so no handler can run on a dead fixture.
    void SetUp() override
    {
        Stack::SetUp();
        static const atp_socket_ops_t ops = {on_request};
        ASSERT_EQ(atp_register_socket(kService, &ops, this), 0);
    }
    void TearDown() override
    {
        atp_unregister_socket(kService);
        Stack::TearDown();
    }

    // Control bits: 0x40 is a request, 0x20 adds exactly-once, and the low three bits pick the
    // release time. Bit n of the bitmap asks for response packet n.
    void treq(uint8_t control, uint8_t bitmap, uint16_t tid, const Bytes &data = {'h', 'i'})
    {
        guest(ddp_frame(kHost, kGuest, kService, kWss, DDP_TYPE_ATP,
                        atp_packet(control, bitmap, tid, {1, 2, 3, 4}, data)));
    }
    // The ATP packets the host sent (data frames only).
    std::vector<Bytes> sent()
    {
        // Reading takes the packets away: a call returns what went out since the previous one.
        // Tests also call it bare, to drop traffic they don't compare.
        std::vector<Bytes> out;
        for (const Bytes &f : take_data())
            out.push_back(parse(f).data);
        return out;
    }

    // Starts a host transaction towards the guest's socket. The id isn't chosen here; the first
    // one handed out in a test is 0x2000, which the tresp calls rely on.
    atp_request_t *request(uint8_t bitmap, int xo, int retries, uint8_t socket = 9)
    {
        atp_request_desc_t d{};
        d.destination = ddp_addr_t{0, kGuest, kWss};
        d.src_socket = socket;
        d.bitmap = bitmap;
        d.exactly_once = xo;
        // Shows up in the low control bits when exactly-once is on: 0x40 | 0x20 | 2 = 0x62.
        d.release = 2;
        d.user[0] = 0xAA;
        d.data = (const uint8_t *)"ask";
        d.length = 3;
        d.retry_ms = 1000;
        d.retry_count = retries;
        // Static because the callbacks run long after this function has returned.
        static const atp_callbacks_t callbacks = {on_response, on_done};
        return atp_send_request(&d, &callbacks, this);
    }
    // In a response the second byte is a sequence number, not a bitmap. Flags are 0x10 for end of
    // message and 0x08 for a status request. The default socket has to match the one in request().
    void tresp(uint16_t tid, uint8_t sequence, uint8_t flags, uint8_t socket = 9)
    {
        guest(ddp_frame(kHost, kGuest, socket, kWss, DDP_TYPE_ATP,
                        atp_packet((uint8_t)(0x80 | flags), sequence, tid, {0, 0, 0, 0}, {'r'})));
    }
};

TEST_F(Atp, RequestsWithoutXoReachTheServiceEveryTime)
{
    answer_with = 1;
    // The same id three times, but without bit 0x20 nothing is cached and the service runs for
    // each copy.
    for (int i = 0; i < 3; i++)
        treq(0x40, 0x01, 0x1234);
    EXPECT_EQ(calls, 3);
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 3u);
    // 0x90 is a response (0x80) with end of message (0x10), as packet 0 is also the last. The
    // request's user bytes 1 to 4 come back in it.
    EXPECT_EQ(out[0], atp_packet(0x90, 0, 0x1234, {1, 2, 3, 4}, {'o', 'n', 'e', '!'}));
}

TEST_F(Atp, ExactlyOnceRetransmissionsComeFromTheCache)
{
    treq(0x60, 0x07, 0x0101);
    EXPECT_EQ(calls, 1);
    std::vector<Bytes> first = sent();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2][0], 0x90);  // the last one ends the message
    EXPECT_EQ(first[1][0], 0x80);

    // Bitmap 0x06 is binary 110: packets 1 and 2 are repeated from the cache, packet 0 is not, and
    // the service isn't called again.
    treq(0x60, 0x06, 0x0101);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{first[1], first[2]}));
    treq(0x60, 0x00, 0x0101);  // no bitmap: the last packet only
    EXPECT_EQ(sent(), (std::vector<Bytes>{first[2]}));

    // The release frees it and its release timer: the next copy is a new
    // transaction.
    ASSERT_TRUE(scheduler_is_pending(sched, stack->xo_release_slot));
    guest(ddp_frame(kHost, kGuest, kService, kWss, DDP_TYPE_ATP,
                    atp_packet(0xC0, 0, 0x0101, {0, 0, 0, 0})));
    EXPECT_FALSE(stack->xo[0].used);
    EXPECT_FALSE(scheduler_is_pending(sched, stack->xo_release_slot));
    treq(0x60, 0x07, 0x0101);
    EXPECT_EQ(calls, 2);

    // A copy from another socket of the guest is another transaction.
    guest(ddp_frame(kHost, kGuest, kService, kWss + 1, DDP_TYPE_ATP,
                    atp_packet(0x60, 0x07, 0x0101, {0, 0, 0, 0})));
    // The transaction from kWss with this same id is still cached, so an id is matched together
    // with the requester's socket.
    EXPECT_EQ(calls, 3);
}

TEST_F(Atp, ReleaseTimerFreesTheCachedTransaction)
{
    struct Case {
        uint8_t indicator;
        double seconds;
    };
    // Indicator 7 gets the same 30 seconds as 0. A case has to end with the slot freed, since the
    // next one reuses id 0x0200 and expects it to be new.
    for (Case c : {Case{3, 240}, Case{0, 30}, Case{7, 30}, Case{1, 60}}) {
        treq((uint8_t)(0x60 | c.indicator), 0x07, 0x0200);
        sent();
        // Taken after the first copy, so the comparison below sees just the second.
        int calls_before = calls;
        advance_ns((c.seconds - 0.5) * 1e9);
        treq((uint8_t)(0x60 | c.indicator), 0x07, 0x0200);  // cached, and the timer starts again
        EXPECT_EQ(calls, calls_before) << (int)c.indicator;
        sent();
        // For the 30 s case this is 59 s after the first copy but 29.5 s after the second. The
        // entry survives only because the second copy restarted the timer.
        advance_ns((c.seconds - 0.5) * 1e9);
        EXPECT_TRUE(stack->xo[0].used) << (int)c.indicator;
        // Half a second past the restarted timer.
        advance_ns(1e9);
        EXPECT_FALSE(stack->xo[0].used) << (int)c.indicator;
    }
    EXPECT_TRUE(log.contains("ATP: XO release timeout tid=0x0200"));
}

TEST_F(Atp, DeclinedRequestIsForgotten)
{
    answer_with = 0;
    treq(0x60, 0x01, 0x0300);
    ASSERT_TRUE(stack->xo[0].used);
    // Repeats the addresses, sockets and id of the frame treq sent, so that the call finds the
    // entry it has to drop.
    const ddp_header_t requester = {kHost, kGuest, 1, 0, 0, 0, 0, 0, 0, kService, kWss, 3};
    atp_request_record_t record{0x60, 0x01, 0x0300, {}, nullptr, 0};
    atp_xo_forget(&requester, &record);
    EXPECT_FALSE(stack->xo[0].used);
    treq(0x60, 0x01, 0x0300);
    EXPECT_EQ(calls, 2);
}

TEST_F(Atp, HostRequestCompletesAtEndOfMessage)
{
    // Asks for all eight packets; the end-of-message flag has to cut that down.
    atp_request_t *r = request(0xFF, 1, 3);
    ASSERT_NE(r, nullptr);
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], atp_packet(0x62, 0xFF, 0x2000, {0xAA, 0, 0, 0}, {'a', 's', 'k'}));
    tresp(0x2000, 2, 0x10);  // EOM at 2: 3..7 are no longer wanted
    EXPECT_TRUE(completions.empty());
    // After the first response packets 0 and 1 are missing, after this one packet 1 alone.
    tresp(0x2000, 0, 0);
    tresp(0x2000, 0, 0);  // a duplicate: no callback
    EXPECT_TRUE(completions.empty());
    tresp(0x2000, 1, 0);
    EXPECT_EQ(responses, (std::vector<int>{2, 0, 1}));
    // Status 0 is success, with nothing left to receive.
    EXPECT_EQ(completions, (std::vector<std::pair<int, int>>{{0, 0}}));
    // Exactly-once: a release follows.
    EXPECT_EQ(sent(), (std::vector<Bytes>{atp_packet(0xC0, 0, 0x2000, {0, 0, 0, 0})}));
    tresp(0x2000, 1, 0);
    EXPECT_TRUE(log.contains("ATP response tid 2000 matches no request"));
}

TEST_F(Atp, RetriesThenGivesUp)
{
    ASSERT_NE(request(0x01, 0, 2), nullptr);
    int treqs = 0;
    // Fifty steps of 100 ms make 5 s, room for the first send, two retries a second apart and the
    // giving up.
    for (int i = 0; i < 50; i++) {
        treqs += (int)sent().size();
        advance_ns(100e6);
    }
    EXPECT_EQ(treqs, 3);
    // Status 1 means the retries ran out, with one packet still missing.
    EXPECT_EQ(completions, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(stats().atp_requests, 1u);
    EXPECT_EQ(stats().atp_retries, 2u);
}

TEST_F(Atp, StatusRequestAsksAgainAtOnce)
{
    ASSERT_NE(request(0x07, 0, 5), nullptr);
    sent();
    // Packet 0 arrives and carries the status request. The new request goes out without the clock
    // moving, asks for 0x07 less bit 0, which is 0x06, and counts as a retry.
    tresp(0x2000, 0, 0x08);
    std::vector<Bytes> again = sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0][1], 0x06);
    EXPECT_EQ(stats().atp_retries, 1u);
}

TEST_F(Atp, TransactionIdsAndCancel)
{
    atp_request_t *a = request(0x01, 0, 5);
    atp_request_t *b = request(0x01, 0, 5);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->tid, 0x2000);
    EXPECT_EQ(b->tid, 0x2001);
    atp_cancel_request(a);
    EXPECT_EQ(completions, (std::vector<std::pair<int, int>>{{2, 1}}));
    tresp(0x2000, 0, 0x10);
    EXPECT_TRUE(log.contains("ATP response tid 2000 matches no request"));
    // Detaching completes what is pending with status 2.
    ASSERT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
    // One completion from cancelling a, one from b when the node was detached.
    EXPECT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].first, 2);
    EXPECT_FALSE(scheduler_is_pending(sched, stack->retry_slot)) << "no retry left behind";
    ASSERT_EQ(atalk_set_enabled(true, nullptr, 0), 0);
    // Deactivating frees without calling back, and lets go of the cached
    // answers and their release timers too.
    ASSERT_NE(request(0x01, 0, 5), nullptr);
    // A host request and a cached guest transaction are now both alive, so deactivating has both
    // tables and both timers to clear.
    treq(0x60, 0x07, 0x0400);
    sent();
    ASSERT_TRUE(stack->xo[0].used);
    atalk_stack_deactivate(stack);
    EXPECT_EQ(completions.size(), 2u);
    for (int i = 0; i < ATP_SLOTS; i++) {
        EXPECT_FALSE(stack->requests[i].used) << i;
        EXPECT_FALSE(stack->xo[i].used) << i;
    }
    EXPECT_FALSE(scheduler_is_pending(sched, stack->retry_slot));
    EXPECT_FALSE(scheduler_is_pending(sched, stack->xo_release_slot));
    atalk_stack_activate(stack);
    tresp(0x2002, 0, 0x10);
    EXPECT_TRUE(log.contains("ATP response tid 2002 matches no request"));
    treq(0x60, 0x07, 0x0400);
    EXPECT_EQ(calls, 2) << "a copy of the old request is a new transaction";
}

TEST_F(Atp, MalformedAndUnservedPackets)
{
    struct Case {
        Bytes frame;
        bool malformed;
        const char *message;
    };
    // Seven bytes are one short of the ATP header, control 0x20 has no function in its top two
    // bits, and socket 99 has no handler. The first two count as malformed, the last as unhandled.
    const Case cases[] = {
        {ddp_frame(kHost, kGuest, kService, kWss, 3, {0x40, 1, 0, 1, 0, 0, 0}), true,
         "ATP packet of 7 bytes"},
        {ddp_frame(kHost, kGuest, kService, kWss, 3, atp_packet(0x20, 1, 1, {0, 0, 0, 0})), true,
         "ATP control byte 20"},
        {ddp_frame(kHost, kGuest, 99, kWss, 3, atp_packet(0x40, 1, 1, {0, 0, 0, 0})), false,
         "ATP request for socket 99"},
    };
    for (const Case &c : cases) {
        log.clear();
        guest(c.frame);
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
    }
    EXPECT_EQ(stats().malformed, 2u);
    EXPECT_EQ(stats().unhandled, 1u);
    EXPECT_EQ(calls, 0);
}

TEST_F(Atp, HandlerTable)
{
    static const atp_socket_ops_t ops = {on_request};
    int added = 0;
    // Twenty sockets on top of kService are more than the table holds.
    for (uint8_t s = 100; s < 120; s++)
        if (atp_register_socket(s, &ops, this) == 0)
            added++;
    EXPECT_TRUE(log.contains("ATP: handler table full, cannot register socket"));
    EXPECT_TRUE(atp_socket_registered(kService));
    EXPECT_EQ(atp_register_socket(kService, &ops, this), 0);  // replaced in place
    // Includes the sockets the full table refused, so removing one that isn't there has to be
    // harmless.
    for (uint8_t s = 100; s < 120; s++)
        atp_unregister_socket(s);
    EXPECT_FALSE(atp_socket_registered(100));
    EXPECT_GT(added, 0);
    // Refused for its missing handler, not for lack of room: the table was just emptied of the
    // twenty.
    const atp_socket_ops_t none = {nullptr};
    EXPECT_EQ(atp_register_socket(120, &none, this), -1);
}

// A response handler may cancel its own request: the completion comes once,
// as a cancel, and the packet that carried the response finishes nothing.
TEST_F(Atp, ResponseHandlerCancelsItsRequest)
{
    // Static so that the lambda needs no capture and still converts to a plain function pointer.
    // It is set when atp_send_request returns, before tresp delivers the response that uses it.
    static atp_request_t *handle;
    atp_request_desc_t d{};
    d.destination = ddp_addr_t{0, kGuest, kWss};
    d.src_socket = 9;
    d.bitmap = 0x01;
    d.exactly_once = 1;
    static const atp_callbacks_t callbacks = {
        [](const atp_response_info_t *, void *) { atp_cancel_request(handle); }, on_done};
    handle = atp_send_request(&d, &callbacks, this);
    ASSERT_NE(handle, nullptr);
    sent();
    tresp(0x2000, 0, 0x10);
    // Status 2 is the cancel. Remaining is already 0, so the packet was ticked off before the
    // handler ran.
    EXPECT_EQ(completions, (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_TRUE(sent().empty());  // no release for a cancelled request
}

// dissector reads them.
TEST_F(Atp, TransactionsDissectCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    treq(0x63, 0x07, 0x0101);  // release timer 240 s
    sent();
    guest(ddp_frame(kHost, kGuest, kService, kWss, DDP_TYPE_ATP,
                    atp_packet(0xC0, 0, 0x0101, {0, 0, 0, 0})));
    ASSERT_NE(request(0x01, 0, 0), nullptr);
    sent();
    std::vector<std::string> lines =
        dissect("ddp.dst_socket atp.function atp.xo atp.eom atp.sts atp.treltimer atp.bitmap "
                "atp.tid atp.user_bytes _ws.malformed");
    std::vector<std::string> packets;  // the datagrams
    // A line that starts with the separator has no DDP socket, so it isn't a datagram.
    for (const std::string &l : lines)
        if (l[0] != '|')
            packets.push_back(l);
    // Ids are decimal: 257 is 0x0101 and 8192 is 0x2000. The empty last column means the dissector
    // found nothing malformed.
    const std::vector<std::string> want = {
        "77|1|1|0|0|3|0x07|257||",           // XO TReq for three, release in 240 s
        "224|2|0|0|0||0x00|257||",           // responses 0 and 1
        "224|2|0|0|0||0x01|257||",           //
        "224|2|0|1|0||0x02|257||",           // 2 ends the message
        "77|3|0|0|0||0x00|257|0x00000000|",  // the release
        "224|1|0|0|0||0x01|8192||",          // the host's first request
    };
    EXPECT_EQ(packets, want);
}

}  // namespace
