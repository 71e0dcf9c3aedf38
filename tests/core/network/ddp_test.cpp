// Datagram delivery of the host node: the echoer, the RTMP rule, types
// nothing serves, the sending limits, and what crosses the wire as tshark
// reads it.

#include "core/network/atalk_fixture.h"

namespace {

using namespace atalktest;

// Raw LocalTalk frames go to the host node through guest(), and the tests compare what take() and
// take_data() return with the stack's counters and log. SendLimits works in the other direction
// and calls the send functions directly. The last test has tshark decode the recorded exchange, so
// its expected rows depend on the order of the guest(), take() and take_data() calls.
class Ddp : public Stack {};

TEST_F(Ddp, EchoesAnAepRequestBackToItsSocket)
{
    const Bytes request = {1, 'e', 'c', 'h', 'o', ' ', 't', 'e', 's', 't'};
    guest(ddp_frame(kHost, kGuest, 4, 200, DDP_TYPE_AEP, request));
    std::vector<Bytes> data = take_data();
    ASSERT_EQ(data.size(), 1u);
    // An echo reply is the request with its function byte changed from 1 to 2. The rest of the
    // data must come back untouched, with nodes and sockets swapped.
    Bytes want = request;
    want[0] = 2;
    EXPECT_EQ(data[0], ddp_frame(kGuest, kHost, 200, 4, DDP_TYPE_AEP, want));
    // 3 bytes of LLAP header, then 5 of short DDP header and 10 of data: 18 in all.
    EXPECT_EQ(data[0].size(), 3u + 15u);
    EXPECT_EQ(stats().ddp_in, 1u);
    EXPECT_EQ(stats().ddp_out, 1u);
}

TEST_F(Ddp, DatagramsNothingServes)
{
    struct Case {
        Bytes frame;
        bool malformed;
        const char *message;
    };
    const Case cases[] = {
        {ddp_frame(kHost, kGuest, 5, 200, DDP_TYPE_AEP, {1, 2}), false, "AEP on socket 5"},
        {ddp_frame(kHost, kGuest, 4, 200, DDP_TYPE_AEP, {}), true, "AEP packet with no data"},
        {ddp_frame(kHost, kGuest, 4, 200, DDP_TYPE_AEP, {2, 0}), false, "AEP function 2"},
        {ddp_frame(kHost, kGuest, 6, 6, DDP_TYPE_ZIP, {5, 0}), false, "DDP type 06"},
        {ddp_frame(kHost, kGuest, 1, 1, DDP_TYPE_RTMP_RESP, {0, 0}), false, "DDP type 01"},
        {ddp_frame(kHost, kGuest, 9, 9, 0x42, {0}), false, "DDP type 42"},
    };
    uint64_t n = 0;
    for (const Case &c : cases) {
        // Cleared for each case, so that a message left by an earlier datagram cannot satisfy the
        // check.
        log.clear();
        guest(c.frame);
        // Refused datagrams still count as received, malformed ones included, so ddp_in rises by
        // one per case.
        n++;
        EXPECT_EQ(stats().ddp_in, n);
        EXPECT_TRUE(log.contains(std::string("dropped (") +
                                 (c.malformed ? "malformed" : "unhandled") + "): " + c.message))
            << c.message << "\n"
            << log.text();
    }
    EXPECT_TRUE(take_data().empty());
}

TEST_F(Ddp, RtmpRequestIsTakenSilently)
{
    guest(ddp_frame(0xFF, kGuest, 1, 1, DDP_TYPE_RTMP_REQ, {1}));
    EXPECT_TRUE(take_data().empty());
    EXPECT_EQ(stats().ddp_in, 1u);
    // The sum of three unsigned counters is 0 only if each is 0: the request is neither refused
    // nor answered.
    EXPECT_EQ(stats().malformed + stats().unhandled + stats().ddp_out, 0u);
}

TEST_F(Ddp, SendLimits)
{
    const ddp_addr_t to = {0, 0xFF, 2};
    // One byte longer than the limit, so the oversized call below still passes a length its buffer
    // really holds.
    Bytes big(DDP_DATA_MAX + 1, 0x55);
    EXPECT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, big.data(), DDP_DATA_MAX), 0);
    EXPECT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, big.data(), DDP_DATA_MAX + 1), -1);
    EXPECT_EQ(ddp_send(nullptr, 4, DDP_TYPE_AEP, big.data(), 1), -1);
    const ddp_header_t record = {0xFF, kHost, 1, 0, 0, 0, 0, 0, 0, 2, 4, DDP_TYPE_AEP};
    EXPECT_EQ(ddp_transmit(stack, &record, big.data(), 0), -1);
    std::vector<Bytes> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 3u + 5u + DDP_DATA_MAX);
    // The refused calls must leave neither a frame nor a count behind; only the datagram of
    // exactly DDP_DATA_MAX bytes does.
    EXPECT_EQ(stats().ddp_out, 1u);
}

// What the stack puts on the wire, read back by an independent dissector.
// (It reads a short-header datagram of fewer than 4 data bytes as
// malformed, so the echo carries more.)
TEST_F(Ddp, WireTrafficDissectsCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    nbp_handle_t handle = nullptr;
    ASSERT_EQ(nbp_register(&handle, "Wire Test", "AFPServer", 8), 0);
    guest({kHost, kGuest, 0x81});
    take();
    guest(ddp_frame(kHost, kGuest, 4, 200, DDP_TYPE_AEP, {1, 'p', 'i', 'n', 'g'}));
    take_data();
    guest(ddp_frame(0xFF, kGuest, 2, 0xFD, DDP_TYPE_NBP,
                    nbp_packet(NBP_LOOKUP, 7, {{"Wire Test", "AFPServer", "*"}})));
    // The CTS rows expected from node 5 come from this helper, as the test itself never sends one.
    take_data();
    nbp_unregister(&handle);

    std::vector<std::string> lines =
        dissect("llap.dst llap.src llap.type ddp.dst_socket ddp.src_socket ddp.type ddp.len "
                "nbp.op nbp.tid nbp.count nbp.node nbp.port nbp.object nbp.type nbp.zone "
                "_ws.malformed");
    // Fields a frame lacks stay empty between the bars. ddp.len includes the 5-byte header: the
    // echo is 5 + 5 = 10, the lookup 5 + 2 + 5 + 10 + 10 + 2 = 34 (NBP header, tuple address,
    // three length-prefixed names).
    const std::vector<std::string> want = {
        "33|5|0x81|||||||||||||",                                    // ENQ
        "5|33|0x82|||||||||||||",                                    // ACK
        "33|5|0x01|4|200|4|10|||||||||",                             // echo request
        "5|33|0x84|||||||||||||",                                    // RTS
        "33|5|0x85|||||||||||||",                                    // CTS
        "5|33|0x01|200|4|4|10|||||||||",                             // echo reply
        "255|5|0x01|2|253|2|34|2|7|1|5|253|Wire Test|AFPServer|*|",  // lookup
        "5|33|0x84|||||||||||||",                                    // RTS
        "33|5|0x85|||||||||||||",                                    // CTS
        "5|33|0x01|253|2|2|34|3|7|1|33|8|Wire Test|AFPServer|*|",    // reply
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
