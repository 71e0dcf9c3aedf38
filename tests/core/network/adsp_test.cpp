// The host's ADSP endpoint against a guest on the LocalTalk wire: open
// handshakes both ways, data with acknowledgement, windows and
// retransmission, attention messages, probes and closing. Timers run on the
// scheduler's emulated time.

#include <cstring>

#include "core/network/adsp.h"
#include "core/network/adsp_guest.h"
#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"
#include "core/object/obj_ref.h"

namespace {

using namespace atalktest;

constexpr uint8_t kSock = 0x40;  // the host's listening socket
constexpr uint8_t kGs = 0x80;    // the guest's socket
constexpr uint16_t kGcid = 0x1111;

class Adsp : public Stack {
protected:
    tqtest::LogCapture adsp_log{{"adsp"}, 5};
    adsp_endpoint_t *ep = nullptr;
    bool accept_all = true;
    std::vector<std::string> events;
    Bytes received;
    adsp_conn_t *last = nullptr;

    static bool on_accept(void *user, const ddp_addr_t *)
    {
        return static_cast<Adsp *>(user)->accept_all;
    }
    static void on_opened(void *user, adsp_conn_t *c)
    {
        auto *t = static_cast<Adsp *>(user);
        t->last = c;
        t->events.push_back("opened");
    }
    static void on_data(void *user, adsp_conn_t *, const uint8_t *bytes, int length, int eom)
    {
        auto *t = static_cast<Adsp *>(user);
        t->received.insert(t->received.end(), bytes, bytes + length);
        t->events.push_back("data " + std::to_string(length) + (eom ? " eom" : ""));
    }
    static void on_attention(void *user, adsp_conn_t *, uint16_t code, const uint8_t *bytes,
                             int length)
    {
        static_cast<Adsp *>(user)->events.push_back(
            "attention " + std::to_string(code) + " " +
            std::string(reinterpret_cast<const char *>(bytes), (size_t)length));
    }
    static void on_closed(void *user, adsp_conn_t *, const char *reason)
    {
        static_cast<Adsp *>(user)->events.push_back(std::string("closed: ") + reason);
    }
    static constexpr adsp_ops_t ops = {on_accept, on_opened, on_data, on_attention, on_closed};

    void SetUp() override
    {
        Stack::SetUp();
        ep = adsp_state();
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(adsp_listen(ep, kSock, &ops, this), 0);
    }

    void send(const Bytes &packet, uint8_t to = kSock)
    {
        guest(ddp_frame(kHost, kGuest, to, kGs, DDP_TYPE_ADSP, packet));
    }
    std::vector<Pkt> sent() { return adsp_packets(take_data()); }
    // The guest opens a connection to the listener; returns the host's end.
    adsp_conn_t *accept(uint16_t window = 4096)
    {
        send(adsp_packet(kGcid, 0, 0, window, 0x81, open_params(0x0100, 0, 0)));
        std::vector<Pkt> r = sent();
        EXPECT_EQ(r.size(), 1u);
        if (r.empty())
            return nullptr;
        EXPECT_EQ(r[0].desc, 0x83);
        EXPECT_EQ(r[0].data, open_params(0x0100, kGcid, 0));
        send(adsp_packet(kGcid, 0, 0, window, 0x82, open_params(0x0100, r[0].cid, 0)));
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(events, (std::vector<std::string>{"opened"}));
        events.clear();
        host_cid = r[0].cid;
        return last;
    }
    uint16_t host_cid = 0;
    // An acknowledgement from the guest.
    void ack(uint32_t next, uint16_t window = 4096, uint32_t first = 0)
    {
        send(adsp_packet(kGcid, first, next, window, 0x80));
    }
};

TEST_F(Adsp, RuntsReservedCodesAndDenials)
{
    send(Bytes(12, 0));
    send(adsp_packet(kGcid, 0, 0, 0, 0x80));  // 13 bytes: valid, no connection
    send(adsp_packet(kGcid, 0, 0, 0, 0x89));  // reserved code
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ep->stats[ADSP_STAT_PACKETS_IN], 3u);
    EXPECT_EQ(ep->stats[ADSP_STAT_MALFORMED], 2u);
    EXPECT_TRUE(adsp_log.contains("ADSP: runt packet (12 bytes)"));
    EXPECT_TRUE(adsp_log.contains("ADSP: reserved control code 9 rejected"));
    EXPECT_TRUE(adsp_log.contains("ADSP: packet for unknown connection (sock=64 cid=0x1111)"));

    // No listener on the socket; a version the endpoint does not speak; a
    // listener that refuses.
    send(adsp_packet(kGcid, 5, 6, 4096, 0x81, open_params(0x0100, 0, 0)), 0x41);
    send(adsp_packet(kGcid, 0, 0, 4096, 0x81, open_params(0x0200, 0, 0)));
    accept_all = false;
    send(adsp_packet(kGcid, 0, 0, 4096, 0x81, open_params(0x0100, 0, 0)));
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 3u);
    for (const Pkt &p : r) {
        EXPECT_EQ(p.desc, 0x84);
        EXPECT_EQ(p.cid, 0);
        EXPECT_EQ(p.first, 0u);
        EXPECT_EQ(p.next, 0u);
        EXPECT_EQ(p.window, 0);
        EXPECT_EQ(p.data, open_params(0x0100, kGcid, 0));
    }
    EXPECT_EQ(r[0].src_socket, 0x41);
    EXPECT_EQ(ep->stats[ADSP_STAT_OPEN_DENIALS], 3u);
    EXPECT_TRUE(adsp_log.contains("ADSP: denying open request with version 0x0200"));
    EXPECT_TRUE(adsp_log.contains("ADSP: listener on socket 64 refused 5:128"));
}

// 1000 bytes with end of message leave as 572 and 428 bytes, only the last
// asking for an acknowledgement; data from the guest is delivered and
// acknowledged at once.
TEST_F(Adsp, DataBothWaysWithAcknowledgement)
{
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, ADSP_OPEN);
    Bytes out(1000);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint8_t)(i * 7);
    ASSERT_EQ(adsp_write(ep, c, out.data(), 1000, true), 1000);
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].desc, 0x00);
    EXPECT_EQ(r[0].data.size(), 572u);
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(r[1].desc, 0x60);
    EXPECT_EQ(r[1].data.size(), 428u);
    EXPECT_EQ(r[1].first, 572u);
    EXPECT_EQ(r[0].cid, host_cid);
    Bytes joined = r[0].data;
    joined.insert(joined.end(), r[1].data.begin(), r[1].data.end());
    EXPECT_EQ(joined, out);
    EXPECT_EQ(c->send_seq, 1001u) << "the mark takes a sequence number";
    ack(1001);
    EXPECT_EQ(c->queue_length, 0);
    EXPECT_EQ(c->retransmit_deadline, ADSP_NO_DEADLINE);

    // An end of message alone.
    ASSERT_EQ(adsp_write(ep, c, nullptr, 0, true), 0);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x60);
    EXPECT_TRUE(r[0].data.empty());
    EXPECT_EQ(c->send_seq, 1002u);

    // From the guest: bytes, then a bare end of message.
    send(adsp_packet(kGcid, 0, 1002, 4096, 0x00, {'h', 'e', 'l', 'l', 'o'}));
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x80);
    EXPECT_EQ(r[0].next, 5u);
    send(adsp_packet(kGcid, 5, 1002, 4096, 0x20));
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].next, 6u);
    EXPECT_EQ(events, (std::vector<std::string>{"data 5", "data 0 eom"}));
    EXPECT_EQ(received, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(ep->stats[ADSP_STAT_BYTES_IN], 5u);
    EXPECT_EQ(ep->stats[ADSP_STAT_BYTES_OUT], 1000u);
}

TEST_F(Adsp, UnacknowledgedDataIsRetransmittedEverySecond)
{
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    Bytes out(100, 0x5A);
    ASSERT_EQ(adsp_write(ep, c, out.data(), 100, false), 100);
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x40);
    advance_ns(1e9);
    r = sent();
    ASSERT_EQ(r.size(), 1u) << "sent again after 1 s";
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(r[0].data, out);
    EXPECT_EQ(c->retransmits, 1u);
    EXPECT_EQ(ep->stats[ADSP_STAT_RETRANSMITS], 1u);
    EXPECT_TRUE(adsp_log.contains("ADSP: retransmitting from 0 on connection"));

    // A partial acknowledgement drops the front; the rest goes again.
    ack(60);
    EXPECT_EQ(c->queue_length, 40);
    advance_ns(1e9);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, 60u);
    EXPECT_EQ(r[0].data.size(), 40u);
    ack(100);
    advance_ns(3e9);
    EXPECT_TRUE(sent().empty()) << "nothing outstanding";

    // A retransmit advice goes back at once.
    ASSERT_EQ(adsp_write(ep, c, out.data(), 10, false), 10);
    sent();
    send(adsp_packet(kGcid, 0, 100, 4096, 0x88));
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, 100u);
    EXPECT_EQ(ep->stats[ADSP_STAT_RETRANSMITS], 3u);
}

TEST_F(Adsp, TheSendWindowLimitsWhatLeaves)
{
    adsp_conn_t *c = accept(0);  // the guest has no room
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->send_wdw_seq, 0xFFFFFFFFu);
    Bytes out(10, 1);
    ASSERT_EQ(adsp_write(ep, c, out.data(), 10, false), 10);
    EXPECT_TRUE(sent().empty());
    ack(0, 1);  // room for one byte
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.size(), 1u);
    ack(1, 0);  // a smaller window never pulls the edge back
    EXPECT_EQ(c->send_wdw_seq, 0u);
    EXPECT_TRUE(sent().empty());
    ack(1, 100);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.size(), 9u);

    // The queue holds 8192 bytes, a mark included.
    adsp_close(ep, c, nullptr);
    sent();
    events.clear();
    c = accept(0);
    ASSERT_NE(c, nullptr);
    Bytes big(8192, 2);
    EXPECT_EQ(adsp_write(ep, c, big.data(), 8192, true), -1);
    EXPECT_EQ(c->queue_length, 0) << "a refused write queues nothing";
    EXPECT_EQ(adsp_write(ep, c, big.data(), 8191, true), 8191);
    EXPECT_EQ(adsp_send_space(c), 0);
    EXPECT_EQ(adsp_write(ep, c, big.data(), 0, true), -1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Adsp, OutOfSequenceAttentionAndForwardReset)
{
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 4; i++)
        send(adsp_packet(kGcid, 50, 0, 4096, 0x00, {1, 2, 3}));
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 1u) << "one retransmit advice for three";
    EXPECT_EQ(r[0].desc, 0x88);
    EXPECT_EQ(ep->stats[ADSP_STAT_OUT_OF_SEQUENCE], 4u);
    EXPECT_EQ(c->out_of_sequence, 1);

    // Attention: in sequence accepted and acknowledged, a repeat dropped.
    send(adsp_packet(kGcid, 0, 0, 0, 0x10, {0x12, 0x34, 'h', 'i'}));
    send(adsp_packet(kGcid, 0, 0, 0, 0x10, {0x12, 0x34, 'h', 'i'}));
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x90);
    EXPECT_EQ(r[0].next, 1u);
    EXPECT_EQ(r[0].window, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"attention 4660 hi"}));
    EXPECT_TRUE(adsp_log.contains("ADSP: out-of-sequence attention (0, expected 1)"));

    // A forward reset within the window is taken; beyond it only acknowledged.
    send(adsp_packet(kGcid, 5000, 0, 4096, 0x86));
    send(adsp_packet(kGcid, 100, 0, 4096, 0x86));
    r = sent();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].desc, 0x87);
    EXPECT_EQ(r[0].next, 0u);
    EXPECT_EQ(r[1].next, 100u);
    EXPECT_EQ(c->recv_seq, 100u);
    EXPECT_EQ(ep->stats[ADSP_STAT_FORWARD_RESETS], 1u);
}

TEST_F(Adsp, ClosingFromEitherSide)
{
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    send(adsp_packet(kGcid, 0, 0, 4096, 0x85));
    EXPECT_EQ(events, (std::vector<std::string>{"closed: the remote end closed the connection"}));
    EXPECT_FALSE(c->used);
    events.clear();
    c = accept();
    adsp_close(ep, c, nullptr);
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x85);
    EXPECT_EQ(events, (std::vector<std::string>{"closed: closed locally"}));
}

// Switching ADSP off (as stack deactivation does when the emulated machine
// goes away) closes every end: a close advice for the end the peer knows,
// nothing for one still opening, the owner told why. The endpoint's timer
// goes and ADSP has no endpoint until the stack is back.
TEST_F(Adsp, SwitchingTheStackOffClosesEveryEnd)
{
    struct Case {
        LetGo way;
        bool advice_on_the_wire;  // the stack empties the LocalTalk queue after ADSP
    };
    const Case cases[] = {
        {{"ADSP alone", [](atalk_stack_t *) { adsp_set_stack(nullptr); },
          [](atalk_stack_t *s) { adsp_set_stack(s->adsp); }},
         true},
        {kSwitchedOff, false},
    };
    const std::string gone = "closed: the emulated machine is going away";
    adsp_state_t *state = stack->adsp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.way.how);
        events.clear();
        adsp_conn_t *open_end = accept();
        ASSERT_NE(open_end, nullptr);
        Bytes out(100, 0x5A);
        ASSERT_EQ(adsp_write(ep, open_end, out.data(), 100, false), 100);  // left unacknowledged
        const ddp_addr_t peer = {0, kGuest, kGs};
        adsp_conn_t *opening = adsp_open(ep, &peer, 0x83, &ops, this);
        ASSERT_NE(opening, nullptr);
        sent();
        ASSERT_TRUE(scheduler_is_pending(sched, state->timer));
        uint64_t packets_out = ep->stats[ADSP_STAT_PACKETS_OUT];

        c.way.off(stack);
        EXPECT_EQ(events, (std::vector<std::string>{gone, gone}));
        EXPECT_FALSE(open_end->used);
        EXPECT_FALSE(opening->used);
        EXPECT_EQ(ep->stats[ADSP_STAT_PACKETS_OUT], packets_out + 1) << "one close advice";
        if (c.advice_on_the_wire) {
            std::vector<Pkt> r = sent();
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].desc, 0x85);
            EXPECT_EQ(r[0].cid, host_cid);
        }
        EXPECT_FALSE(scheduler_is_pending(sched, state->timer));
        EXPECT_EQ(state->armed, ADSP_NO_DEADLINE);
        EXPECT_EQ(adsp_state(), nullptr);
        uint64_t packets_in = ep->stats[ADSP_STAT_PACKETS_IN];
        send(adsp_packet(kGcid, 0, 100, 4096, 0x80));  // a late packet of the peer
        EXPECT_EQ(ep->stats[ADSP_STAT_PACKETS_IN], packets_in) << "no endpoint takes it";
        c.way.on(stack);
        ASSERT_EQ(adsp_state(), ep);
        take();
    }
}

// The host opens toward the guest: four open requests 2 s apart, then it
// gives up; a guest that answers gets the open acknowledgement.
TEST_F(Adsp, HostOpensAndRetriesTheOpenRequest)
{
    const ddp_addr_t peer = {0, kGuest, kGs};
    adsp_conn_t *c = adsp_open(ep, &peer, 0x83, &ops, this);
    ASSERT_NE(c, nullptr);
    std::vector<double> times;
    for (int ms = 0; ms < 9000; ms += 100) {
        for (const Pkt &p : sent()) {
            EXPECT_EQ(p.desc, 0x81);
            EXPECT_EQ(p.data, open_params(0x0100, 0, 0));
            times.push_back(scheduler_now_ns(sched) / 1e9);
        }
        advance_ns(1e8 - 25e6);  // sent() waits 25 ms
    }
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < times.size(); i++)
        EXPECT_NEAR(times[i], 2.0 * (double)i, 0.2) << i;
    EXPECT_EQ(events,
              (std::vector<std::string>{"closed: the remote end never answered the open request"}));
    events.clear();

    c = adsp_open(ep, &peer, 0x83, &ops, this);
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 1u);
    send(adsp_packet(kGcid, 0, 0, 4096, 0x83, open_params(0x0100, r[0].cid, 7)), 0x83);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x82);
    EXPECT_EQ(r[0].data, open_params(0x0100, kGcid, 0));
    EXPECT_EQ(events, (std::vector<std::string>{"opened"}));
    EXPECT_EQ(c->send_attn_seq, 7u);
    EXPECT_TRUE(c->initiator);

    // An answer in a version the endpoint does not speak closes silently.
    events.clear();
    c = adsp_open(ep, &peer, 0x84, &ops, this);
    r = sent();
    send(adsp_packet(kGcid, 0, 0, 4096, 0x83, open_params(0x0200, r[0].cid, 0)), 0x84);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(events,
              (std::vector<std::string>{"closed: peer speaks an incompatible ADSP version"}));
}

TEST_F(Adsp, SilentPeerIsProbedThenDropped)
{
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    int probes = 0;
    for (int s = 0; s < 119; s++) {
        advance_ns(1e9);
        for (const Bytes &f : take()) {
            if (f.size() <= 3)
                continue;  // RTS
            Datagram d = parse(f);
            if (d.type == DDP_TYPE_ADSP && d.data[12] == 0xC0)
                probes++;
        }
    }
    EXPECT_EQ(probes, 3);
    EXPECT_TRUE(c->used);
    advance_ns(2e9);
    EXPECT_FALSE(c->used);
    EXPECT_EQ(ep->stats[ADSP_STAT_TIMEOUTS], 1u);
    EXPECT_EQ(events.back(), "closed: the connection timer expired (peer unreachable)");
}

TEST_F(Adsp, ConnectionIdsAndAFullTable)
{
    const ddp_addr_t peer = {0, kGuest, kGs};
    ep->last_cid = 65534;
    adsp_conn_t *a = adsp_open(ep, &peer, 0x90, nullptr, nullptr);
    adsp_conn_t *b = adsp_open(ep, &peer, 0x90, nullptr, nullptr);
    EXPECT_EQ(a->local_cid, 65535);
    EXPECT_EQ(b->local_cid, 1);
    ep->last_cid = 0;  // 1 is in use on this socket, not on another
    EXPECT_EQ(adsp_new_cid(ep, 0x90), 2);
    ep->last_cid = 0;
    EXPECT_EQ(adsp_new_cid(ep, 0x91), 1);
    for (int i = 2; i < ADSP_CONNECTIONS; i++)
        ASSERT_NE(adsp_open(ep, &peer, 0x90, nullptr, nullptr), nullptr);
    EXPECT_EQ(adsp_open(ep, &peer, 0x90, nullptr, nullptr), nullptr);
    EXPECT_TRUE(adsp_log.contains("ADSP: connection table full"));
    sent();
    send(adsp_packet(kGcid, 0, 0, 4096, 0x81, open_params(0x0100, 0, 0)));
    std::vector<Pkt> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, 0x84);
    adsp_close_all(ep, "done");
}

// The object tree shows the live connection ends of the active endpoint
// and its counters; close() drops an end once.
TEST_F(Adsp, ObjectTreeShowsConnections)
{
    static const obj_class_t parent_class = {.name = "appletalk_test", .doc = "A parent"};
    obj_node_t *parent = obj_new(&parent_class, nullptr, "appletalk");
    ASSERT_NE(parent, nullptr);
    adsp_register_objects(parent);
    auto get = [&](const char *path) { return obj_ref_get(obj_resolve_path(parent, path)); };
    auto text = [&](const char *path) {
        value_t v = get(path);
        std::string s = v.kind == VK_ERROR ? v.err : value_text(&v) ? value_text(&v) : "";
        value_free(&v);
        return s;
    };
    EXPECT_EQ(get("adsp.max_data").u, 572u);
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get("adsp.stats.opens").u, 1u);
    EXPECT_EQ(get("adsp.connections.count").u, 1u);
    std::string entry = "adsp.connections[" + std::to_string(c->slot) + "]";
    EXPECT_EQ(text((entry + ".role").c_str()), "responder");
    EXPECT_EQ(get((entry + ".local_cid").c_str()).u, host_cid);
    EXPECT_EQ(get((entry + ".remote_cid").c_str()).u, kGcid);
    value_t state = get((entry + ".state").c_str());
    EXPECT_EQ(state.en.index, ADSP_OPEN);
    value_free(&state);
    value_t r = obj_call(obj_resolve_path(parent, (entry + ".close").c_str()), 0, nullptr);
    EXPECT_EQ(r.kind, VK_NONE);
    value_free(&r);
    EXPECT_EQ(events.back(), "closed: closed from the object model");
    EXPECT_EQ(get("adsp.connections.count").u, 0u);
    obj_free_tree(parent);
}

// Every ADSP frame reads as a well-formed DDP datagram of type 7 to an
// independent dissector (which has no ADSP dissector of its own).
TEST_F(Adsp, FramesDissectCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    adsp_conn_t *c = accept();
    ASSERT_NE(c, nullptr);
    Bytes out(700, 0x33);
    adsp_write(ep, c, out.data(), 700, true);
    sent();
    ack(701);
    send(adsp_packet(kGcid, 0, 701, 4096, 0x60, {'o', 'k'}));
    adsp_close(ep, c, nullptr);
    sent();
    std::vector<std::string> types;
    for (const std::string &l : dissect("ddp.type ddp.len _ws.malformed")) {
        EXPECT_EQ(l.back(), '|') << "malformed: " << l;
        if (l[0] != '|')
            types.push_back(l.substr(0, l.find('|')));
    }
    // Open request, its answer and acknowledgement, two data packets, the
    // guest's acknowledgement, its data, our acknowledgement, the close.
    EXPECT_EQ(types.size(), 9u);
    for (const std::string &t : types)
        EXPECT_EQ(t, "7");
}

}  // namespace
