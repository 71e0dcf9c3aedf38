// The host node on EtherTalk: which frames it takes, how it learns its
// network and the guest's station addresses, its AARP answers, the frames
// it refuses, and what it puts on the wire as an independent dissector
// reads it.
#include "core/network/ether_fixture.h"

#include "core/network/atalk_stack.h"

namespace {

using namespace ethertest;

// Frames built by hand enter the stack through mac(), and sent() hands back and empties what the
// stack transmitted since the last call. Tests that send several frames therefore drain sent()
// between steps, or an earlier answer would be counted with a later one. Some tests also read or
// set the stack's own fields, such as host_net, the aarp table and its aarp_next index, to check
// what a frame taught it. Byte offsets in the tests follow one layout: 14 bytes of 802.3 header, 8
// of SNAP, then the DDP or AARP packet from offset 22.
class EtherTalk : public EtherStack {};

// With the defaults this is an echo request from node 7 to node $21, socket 4, with both networks
// 0. It is 40 bytes long: 22 of headers, 13 of extended DDP header and 5 of data. Tests that patch
// single bytes or expect sizes in log messages rely on these numbers.
Bytes echo_frame(const LongDdp &d, const Bytes &data = {1, 'p', 'i', 'n', 'g'})
{
    return elap_frame(kHostStation, kGuestStation, kSnapDdp, ddp_long(d, data));
}

TEST_F(EtherTalk, TakesOnlyFramesForItsAddressesAndSnapHeaders)
{
    Bytes echo = echo_frame({});
    Bytes other = echo;
    other[5] = 0x22;  // another station
    mac(other);
    Bytes ethernet2 = echo;
    // Read as an 802.3 length, $809B would be far above the 1500-byte maximum, so the field marks
    // an Ethernet II frame.
    ethernet2[12] = 0x80;  // a type field: $809B
    ethernet2[13] = 0x9B;
    mac(ethernet2);
    Bytes ip = echo;
    ip[20] = 0x00;  // SNAP protocol $8000
    mac(ip);
    // One byte short of the 22 that the 802.3 and SNAP headers need.
    mac(Bytes(echo.begin(), echo.begin() + 21));
    EXPECT_TRUE(sent().empty());
    // Frames that are not for this node are ignored without a trace: they count neither as
    // received nor as malformed or unhandled.
    EXPECT_EQ(stats().elap_rx, 0u);
    EXPECT_EQ(stats().malformed + stats().unhandled, 0u);

    for (const uint8_t *to : {kHostStation, kAtBroadcast}) {
        Bytes f = echo;
        std::copy(to, to + 6, f.begin());
        mac(f);
    }
    Bytes all = echo;
    std::fill(all.begin(), all.begin() + 6, 0xFF);
    mac(all);
    EXPECT_EQ(stats().elap_rx, 3u);
    EXPECT_EQ(sent().size(), 3u) << "each one echoed";

    // A second stack on the same network object, initialised but not made active. The frame would
    // be accepted by the fixture's stack, so only the inactive state can keep the count at 3.
    atalk_stack_t *other_stack = atalk_stack_init(atalk_network_get(), sched, nullptr, nullptr);
    ASSERT_NE(other_stack, nullptr);
    elap_receive(other_stack, echo.data(), echo.size());
    EXPECT_EQ(stats().elap_rx, 3u) << "a stack that is not active takes nothing";
    atalk_stack_delete(other_stack);
}

TEST_F(EtherTalk, EchoesFromItsOwnStationToTheSender)
{
    // A 60-byte frame: 802.3 length 30, DDP length 20, the rest padding.
    Bytes f = echo_frame({.dst_net = 0, .src_net = 0x1234}, {1, 'a', 'b', 'c', 'd', 'e', 'f'});
    f.resize(60);
    f[12] = 0;
    // 30 less the 8 SNAP bytes leaves 22, two more than the datagram's 20. The reply can match
    // only if the host cuts the data by the DDP length, not by the 802.3 length or the frame size.
    f[13] = 30;
    mac(f);
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    // The request named network 0 as its destination, yet the reply comes from $1234: the host has
    // taken over the sender's network.
    LongDdp reply{.dst_net = 0x1234,
                  .src_net = 0x1234,
                  .dst_node = 7,
                  .src_node = 0x21,
                  .dst_socket = 200,
                  .src_socket = 4,
                  .type = 4};
    EXPECT_EQ(out[0], elap_frame(kGuestStation, kHostStation, kSnapDdp,
                                 ddp_long(reply, {2, 'a', 'b', 'c', 'd', 'e', 'f'})));
    EXPECT_EQ(stats().elap_tx, 1u);
}

TEST_F(EtherTalk, AnswersAProbeBeforeAnyNetworkIsKnown)
{
    // A probe carries the address the guest would like to have as both source and destination. The
    // host must answer because $21 is its own node number, even while its network is still 0.
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_PROBE, kGuestStation, 0, 0x21, Bytes(6, 0), 0, 0x21)));
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], elap_frame(kGuestStation, kHostStation, kSnapAarp,
                                 aarp_packet(AARP_RESPONSE, kHostStation, 0, 0x21,
                                             station(kGuestStation), 0, 0x21)));
    // The source address of a probe is only tentative. Learning from it would tie the host's own
    // node number to the guest's station.
    EXPECT_FALSE(stack->last_sender_valid) << "a probe teaches nothing";

    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_PROBE, kGuestStation, 0, 0x21, Bytes(6, 0), 0, 0x22)));
    EXPECT_TRUE(sent().empty()) << "another node's probe";
}

TEST_F(EtherTalk, ARequestGivesTheHostItsNetwork)
{
    // Unlike a probe, a request comes from a node that already owns its address, so the host takes
    // network 5 from it and enters node 7 in its table.
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_REQUEST, kGuestStation, 5, 7, Bytes(6, 0), 5, 0x21)));
    EXPECT_TRUE(log.contains("EtherTalk: the host is node 33 on network $0005")) << log.text();
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], elap_frame(kGuestStation, kHostStation, kSnapAarp,
                                 aarp_packet(AARP_RESPONSE, kHostStation, 5, 0x21,
                                             station(kGuestStation), 5, 7)));
    EXPECT_EQ(stack->host_net, 5);
    EXPECT_TRUE(stack->aarp[0].valid);
    EXPECT_EQ(stack->aarp[0].node, 7);

    // Once the network is known, the node number alone no longer matches; the request and the
    // probe for 6.$21 both go unanswered.
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_REQUEST, kGuestStation, 6, 7, Bytes(6, 0), 6, 0x21)));
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_PROBE, kGuestStation, 6, 0x21, Bytes(6, 0), 6, 0x21)));
    EXPECT_TRUE(sent().empty()) << "node $21 on network 6 is not the host";
    // Network 0 in a probe still matches the host after it has learnt its own network.
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_PROBE, kGuestStation, 0, 0x21, Bytes(6, 0), 0, 0x21)));
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    // The AARP packet starts at 22. Its source network follows 8 bytes of header, 6 of station
    // address and a zero byte, so it sits at 15 and 16, and 16 is the low byte.
    EXPECT_EQ(out[0][22 + 16], 5) << "the answer to a probe names the known network";
}

TEST_F(EtherTalk, DatagramsTeachTheNetworkOnce)
{
    mac(echo_frame({.dst_net = 0, .src_net = 9}));
    EXPECT_EQ(stack->host_net, 9);
    EXPECT_EQ(sent().size(), 1u);
    // The first datagram fixed the network at 9, so this one neither moves the host to network 8
    // nor gets an answer. The log prints the node in decimal: 33 is $21.
    mac(echo_frame({.dst_net = 8, .src_net = 8}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log.contains("dropped (unhandled): DDP for $0008.33")) << log.text();
    EXPECT_EQ(stack->host_net, 9);
    mac(echo_frame({.dst_net = 9, .src_net = 9, .dst_node = 0x22}));
    EXPECT_TRUE(log.contains("dropped (unhandled): DDP for $0009.34")) << log.text();
    mac(echo_frame({.dst_net = 9, .src_net = 9, .dst_node = 0xFF}));
    EXPECT_EQ(sent().size(), 1u) << "broadcasts are always taken";
}

TEST_F(EtherTalk, AddressTableRotatesAndKeepsKnownSenders)
{
    uint8_t s[6] = {0x08, 0x00, 0x07, 0, 0, 0};
    // Eight senders fill entries 0 to 7 in order, node n in entry n - 1, and bring aarp_next back
    // to 0.
    for (uint8_t node = 1; node <= 8; node++) {
        s[5] = node;
        aarp_learn(stack, 3, node, s);
    }
    s[5] = 0x99;
    // Node 4 is already in entry 3, so its station is updated in place and aarp_next does not
    // move.
    aarp_learn(stack, 3, 4, s);
    EXPECT_EQ(stack->aarp[3].station[5], 0x99) << "a known sender keeps its entry";
    EXPECT_EQ(stack->aarp_next, 0);
    aarp_learn(stack, 3, 9, s);
    EXPECT_EQ(stack->aarp[0].node, 9) << "the ninth replaces entry 0";
    EXPECT_EQ(stack->aarp_next, 1);
    for (uint8_t node : {0x00, 0xFE, 0xFF})
        aarp_learn(stack, 3, node, s);
    EXPECT_EQ(stack->aarp_next, 1) << "nodes 0, $FE and $FF are not entered";

    // A datagram to a node the table lacks goes to the last sender heard.
    s[5] = 0x77;
    // Node $FE gets no entry, but its station still becomes the last sender heard, which the send
    // to node 42 falls back on.
    aarp_learn(stack, 3, 0xFE, s);
    const ddp_addr_t to = {3, 42, 200};
    const uint8_t data[] = {1, 2, 3};
    // No frame has come in through mac() here, so the test itself names EtherTalk as the link last
    // heard from.
    stack->last_link = ATALK_LINK_ETHERTALK;
    ASSERT_EQ(ddp_send(&to, 4, DDP_TYPE_AEP, data, sizeof data), 0);
    std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][5], 0x77);
    const ddp_addr_t known = {3, 9, 200};
    ASSERT_EQ(ddp_send(&known, 4, DDP_TYPE_AEP, data, sizeof data), 0);
    // Node 9 has an entry, and that wins over the last sender, whose station ends in $77.
    EXPECT_EQ(sent().at(0)[5], 0x99);
}

TEST_F(EtherTalk, RefusesMalformedAndForeignPackets)
{
    struct Case {
        const char *what;
        Bytes frame;
        const char *message;
        bool malformed;
    };
    Bytes short_len = echo_frame({});
    // The length must cover at least the 8-byte SNAP header.
    short_len[13] = 7;
    Bytes long_len = echo_frame({});
    // 40 - 13 = 27, one more than the 26 bytes that follow the 14-byte header.
    long_len[13] = (uint8_t)(long_len.size() - 13);
    Bytes bad_field = echo_frame({});
    // The low byte of the DDP length; 12 is one less than the extended header alone.
    bad_field[23] = 12;
    Bytes big_field = echo_frame({});
    // The low byte stays 18, so the field reads $212, or 530.
    big_field[22] = 2;  // 10-bit length $2xx, beyond the data
    Bytes foreign =
        elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_REQUEST, kGuestStation, 5, 7, Bytes(6, 0), 5, 0x21));
    foreign[22 + 3] = 0x00;  // protocol $8000
    // Packets with impossible lengths count as malformed. Well-formed ones that the host does not
    // handle, the last two here, count as unhandled.
    const Case cases[] = {
        {"802.3 length below 8", short_len, "802.3 length 7 in a 40-byte frame", true},
        {"802.3 length beyond", long_len, "802.3 length 27 in a 40-byte frame", true},
        {"short datagram", elap_frame(kHostStation, kGuestStation, kSnapDdp, Bytes(12, 0)),
         "extended DDP of 12 bytes", true},
        {"DDP length below 13", bad_field, "DDP length field 12 in a 18-byte datagram", true},
        {"DDP length beyond", big_field, "DDP length field 530 in a 18-byte datagram", true},
        {"short AARP", elap_frame(kAtBroadcast, kGuestStation, kSnapAarp, Bytes(27, 0)),
         "AARP packet of 27 bytes", true},
        {"foreign AARP", foreign, "AARP for another hardware/protocol pair", false},
        {"AARP function 4",
         elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                    aarp_packet(4, kGuestStation, 5, 7, Bytes(6, 0), 5, 0x21)),
         "AARP function 4", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counters run on through the loop, so each case is measured against a copy taken just
        // before it. Exactly one of the two must rise, by one.
        atalk_stats_t before = stats();
        log.clear();
        mac(c.frame);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_EQ(stats().malformed - before.malformed, c.malformed ? 1u : 0u);
        EXPECT_EQ(stats().unhandled - before.unhandled, c.malformed ? 0u : 1u);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(EtherTalk, TransmitNeedsAnAttachedStackAndACallback)
{
    const uint8_t body[] = {1, 2, 3};
    // Removing the callback also clears the user pointer, although one is passed here.
    atalk_set_elap_tx(stack, nullptr, this);
    EXPECT_EQ(elap_transmit(stack, kGuestStation, ELAP_SNAP_DDP, body, sizeof body), -1);
    EXPECT_EQ(stack->elap_user, nullptr);
    atalk_set_elap_tx(stack, host_tx, this);
    // A null stack is tolerated, and the callback set just before stays in place, as the
    // successful send at the end shows.
    atalk_set_elap_tx(nullptr, host_tx, this);
    stack->enabled = 0;
    EXPECT_EQ(elap_transmit(stack, kGuestStation, ELAP_SNAP_DDP, body, sizeof body), -1);
    mac(echo_frame({}));
    EXPECT_EQ(stats().elap_rx, 0u) << "a detached stack takes nothing";
    stack->enabled = 1;
    // One for the send without a callback and one for the send while detached; the ignored
    // incoming frame adds nothing.
    EXPECT_EQ(stats().tx_dropped, 2u);
    EXPECT_EQ(elap_transmit(stack, kGuestStation, ELAP_SNAP_DDP, body, sizeof body), 0);
    // 14 + 8 + 3 bytes. The stack does not fill frames up to Ethernet's 60-byte minimum.
    EXPECT_EQ(sent().at(0).size(), 25u) << "no padding";
}

// AARP and DDP as the host exchanges them, read back by tshark.
TEST_F(EtherTalk, WireTrafficDissectsCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    nbp_handle_t handle = nullptr;
    ASSERT_EQ(nbp_register(&handle, "Wire Test", "AFPServer", 8), 0);
    // The host has no network yet, so its answer names the probed network, $FF00. The request that
    // follows then gives it that network, which the echo below needs as it is addressed to $FF00.
    mac(elap_frame(
        kAtBroadcast, kGuestStation, kSnapAarp,
        aarp_packet(AARP_PROBE, kGuestStation, 0xFF00, 0x21, Bytes(6, 0), 0xFF00, 0x21)));
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapAarp,
                   aarp_packet(AARP_REQUEST, kGuestStation, 0xFF00, 7, Bytes(6, 0), 0xFF00, 0x21)));
    mac(echo_frame({.dst_net = 0xFF00, .src_net = 0xFF00}));
    atalktest::Tuple t{"Wire Test", "AFPServer", "*"};
    // The reply to a lookup goes to the address inside the tuple, so it must name node 7, the
    // sender of the datagram.
    t.node = 7;
    mac(elap_frame(kAtBroadcast, kGuestStation, kSnapDdp,
                   ddp_long({.dst_net = 0,
                             .src_net = 0xFF00,
                             .dst_node = 0xFF,
                             .dst_socket = 2,
                             .src_socket = 0xFD,
                             .type = 2},
                            atalktest::nbp_packet(NBP_LOOKUP, 7, {t}))));
    nbp_unregister(&handle);
    // One answer each to the probe, the request, the echo and the lookup.
    EXPECT_EQ(sent().size(), 4u);

    std::vector<std::string> lines = dissect_ether(
        "eth.dst eth.src llc.oui llc.type llc.apple_atalk_pid aarp.opcode aarp.src.proto_id aarp.dst.proto_id "
        "ddp.dst.net ddp.dst.node ddp.src.net ddp.src.node ddp.type nbp.op nbp.object "
        "_ws.malformed");
    // Every guest frame is followed by the host's answer. 65280 is $FF00 and 524295 is $080007,
    // the OUI in the SNAP header of DDP frames; AARP frames have OUI 0. The AARP address columns
    // show a zero byte, the network and the node, so 00ff0021 is node $21 on $FF00.
    const std::vector<std::string> want = {
        "09:00:07:ff:ff:ff|08:00:07:11:22:33|0|0x80f3||3|00ff0021|00ff0021||||||||",
        "08:00:07:11:22:33|02:00:00:54:51:21|0|0x80f3||2|00ff0021|00ff0021||||||||",
        "09:00:07:ff:ff:ff|08:00:07:11:22:33|0|0x80f3||1|00ff0007|00ff0021||||||||",
        "08:00:07:11:22:33|02:00:00:54:51:21|0|0x80f3||2|00ff0021|00ff0007||||||||",
        "02:00:00:54:51:21|08:00:07:11:22:33|524295||0x809b||||65280|33|65280|7|4|||",
        "08:00:07:11:22:33|02:00:00:54:51:21|524295||0x809b||||65280|7|65280|33|4|||",
        "09:00:07:ff:ff:ff|08:00:07:11:22:33|524295||0x809b||||0|255|65280|7|2|2|Wire Test|",
        "08:00:07:11:22:33|02:00:00:54:51:21|524295||0x809b||||65280|7|65280|33|2|3|Wire Test|",
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
