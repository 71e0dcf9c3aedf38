// The PAP packet helpers every printer service of the host node builds its
// packets with.

#include "core/network/atalk_fixture.h"
#include "core/network/pap.h"

namespace {

using namespace atalktest;

// Checks the PAP helpers in two stages, first as plain functions and then through a running stack.
// The plain tests cover the bytes that carry connection id, function and sequence number, the flow
// quantum read from an open request, and the checks that decide whether a request is usable and
// belongs to a connection. The PapSend tests then let the host send requests to a guest and
// compare the ATP packets on the wire, including how often an unanswered one is repeated.
TEST(PapHelpers, UserBytesSequenceAndQuantum)
{
    uint8_t out[4];
    pap_put_user_bytes(out, 0x42, PAP_SEND_DATA, 0x1234);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x42, 3, 0x12, 0x34}));

    uint16_t counter = 1;
    EXPECT_EQ(pap_seq_next(&counter), 1);
    EXPECT_EQ(pap_seq_next(&counter), 2);
    counter = 0xFFFE;
    EXPECT_EQ(pap_seq_next(&counter), 0xFFFE);
    EXPECT_EQ(pap_seq_next(&counter), 0xFFFF);
    EXPECT_EQ(pap_seq_next(&counter), 1);  // 0 is skipped

    // The quantum is the second data byte of the request. Values 1 to 8 are used as they are, and
    // 0 or anything above 8 becomes 8, the most packets one ATP response can have.
    const struct {
        uint8_t byte;
        uint8_t quantum;
    } quanta[] = {{0, 8}, {1, 1}, {5, 5}, {8, 8}, {9, 8}, {255, 8}};
    for (const auto &q : quanta) {
        const uint8_t data[4] = {0xE1, q.byte, 0, 0};
        atp_request_record_t r{ATP_TREQ, 1, 1, {1, PAP_OPEN_CONN, 0, 0}, data, 4};
        EXPECT_EQ(pap_flow_quantum(&r), q.quantum) << (int)q.byte;
    }
}

TEST(PapHelpers, RequestValidAndConnectionMatch)
{
    const uint8_t data[4] = {0xE1, 8, 0, 0};
    atp_request_record_t r{ATP_TREQ, 1, 1, {0x42, PAP_OPEN_CONN, 0, 0}, data, 4};
    EXPECT_TRUE(pap_request_valid(1, &r));
    EXPECT_FALSE(pap_request_valid(2, &r));
    EXPECT_FALSE(pap_request_valid(0, &r));
    EXPECT_FALSE(pap_request_valid(1, nullptr));
    // The request needs four data bytes: three are too few, and a null data pointer is refused
    // even though the length still says 4.
    atp_request_record_t short_one = r;
    short_one.length = 3;
    EXPECT_FALSE(pap_request_valid(1, &short_one));
    atp_request_record_t no_data = r;
    no_data.data = nullptr;
    EXPECT_FALSE(pap_request_valid(1, &no_data));

    const pap_peer_t peer = {0x0100, kGuest, 0xE1};
    // Only network and node are filled in, so the header's source socket stays 0 while the peer's
    // is 0xE1. The match still succeeds, which shows that the source socket is not compared.
    ddp_header_t from{};
    from.src_net = 0x0100;
    from.src_node = kGuest;
    EXPECT_TRUE(pap_conn_match(1, 0x42, &peer, &from, &r));
    EXPECT_FALSE(pap_conn_match(0, 0x42, &peer, &from, &r));
    EXPECT_FALSE(pap_conn_match(1, 0x43, &peer, &from, &r));
    ddp_header_t other = from;
    other.src_node = 6;
    EXPECT_FALSE(pap_conn_match(1, 0x42, &peer, &other, &r));
    other = from;
    other.src_net = 0x0200;  // right id and node, another network
    EXPECT_FALSE(pap_conn_match(1, 0x42, &peer, &other, &r));
}

class PapSend : public Stack {
protected:
    // Taking the frames also empties the queue, so each call returns what was sent since the last
    // one.
    std::vector<Bytes> requests()
    {
        std::vector<Bytes> out;
        for (const Bytes &f : take_data())
            out.push_back(parse(f).data);
        return out;
    }
};

TEST_F(PapSend, SendDataAndCloseConnOnTheWire)
{
    const pap_peer_t peer = {0, kGuest, 0xE1};
    // The bitmap asks for one response packet per set bit, so a quantum of 3 gives 0x07. Quantums
    // 0 and 12 fall outside 1 to 8 and ask for all eight, 0xFF.
    const struct {
        uint8_t quantum, bitmap;
    } cases[] = {{3, 0x07}, {1, 0x01}, {7, 0x7F}, {8, 0xFF}, {0, 0xFF}, {12, 0xFF}};
    for (const auto &c : cases) {
        atp_request_t *h =
            pap_send_senddata(&peer, 9, 0x42, c.quantum, 0x0102, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        std::vector<Bytes> sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        const Bytes &p = sent[0];
        EXPECT_EQ(p[0], ATP_TREQ | ATP_XO | 2) << (int)c.quantum;  // release indicator 2
        EXPECT_EQ(p[1], c.bitmap) << (int)c.quantum;
        // The ATP header is 8 bytes with the user bytes at offset 4. Comparing up to the end of
        // the packet also proves that no data follows them.
        EXPECT_EQ(Bytes(p.begin() + 4, p.end()), (Bytes{0x42, PAP_SEND_DATA, 0x01, 0x02}));
        // An unanswered request would be sent again, so it is cancelled before the next case,
        // which expects exactly one packet, and before the retries are counted below.
        atp_cancel_request(h);
    }

    // CloseConn: one packet, tried every 2 s, 5 retries after the first.
    ASSERT_NE(pap_send_control(&peer, 9, 0x42, nullptr, nullptr), nullptr);
    std::vector<Bytes> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], ATP_TREQ | ATP_XO | 2);
    EXPECT_EQ(sent[0][1], 0x01);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{0x42, PAP_CLOSE_CONN, 0, 0}));
    // The first packet was already taken, so only repeats are counted, due after 2, 4, 6, 8 and 10
    // seconds. The remaining ten seconds show that the sending stops.
    int copies = 0;
    for (int s = 0; s < 20; s++) {
        advance_ns(1e9);
        // The size test skips short link control frames that carry no datagram, and the mask 0xC0
        // keeps just the ATP function bits, whatever flags are set beside them.
        for (const Bytes &f : take())
            copies += f.size() > 8 && (parse(f).data[0] & 0xC0) == ATP_TREQ;
    }
    EXPECT_EQ(copies, 5);
}

}  // namespace
