// The ASP server: sessions, replies cut to the request's room, deferred
// commands, writes fetched with WriteContinue, tickles, expiry and
// attentions, against a stand-in AFP server.

#include <cstdlib>
#include <cstring>

#include "core/network/asp.h"
#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"

namespace {

using namespace atalktest;

// The guest's session socket. OpenSess announces it, and the server sends its tickles,
// WriteContinues and attentions there.
constexpr uint8_t kWss = 0xE0;

enum : uint8_t {
    kOpReply = 1,
    kOpLater = 2,
    kOpPartial = 3,
    kOpFail = 4,
    kOpWrite = 5,
    kOpServerParms = 16,  // answered as an AFP server would, for the dissector
};

// Puts a scripted AFP server behind the real ASP code. The static callbacks get the fixture back
// through the context pointer, take their answers from its fields and record what they were asked,
// while call() plays the workstation.
class Asp : public Stack {
protected:
    // The bytes kOpReply, kOpWrite and a ready kOpLater want to return; op_command cuts this to
    // the capacity offered.
    size_t reply_size = 10;
    size_t status_size = 100;
    bool real_status = false;
    // While false, kOpLater reports that it is not ready and its request stays unanswered.
    bool ready = false;
    int opened = 0;
    // Session references, not session ids, in the order the sessions were closed.
    std::vector<int> closed;
    std::vector<std::pair<int, Bytes>> commands;  // opcode, parameters

    static bool op_open(void *context, uint16_t)
    {
        static_cast<Asp *>(context)->opened++;
        return true;
    }
    static void op_close(void *context, uint16_t ref)
    {
        static_cast<Asp *>(context)->closed.push_back(ref);
    }
    // The return value travels to the workstation as the command's result, except ASP_NOT_READY,
    // which makes ASP hold the request and call again later. A deferred command is therefore
    // recorded once for each attempt.
    static int32_t op_command(void *context, uint16_t, uint8_t opcode, const uint8_t *params,
                              size_t count, uint8_t *reply, size_t capacity, size_t *length)
    {
        auto *t = static_cast<Asp *>(context);
        // The length must come in as zero, because the default case leaves it untouched and relies
        // on that for an empty reply.
        EXPECT_EQ(*length, 0u);
        EXPECT_EQ(params == nullptr, count == 0);
        t->commands.emplace_back(opcode, Bytes(params, params + count));
        switch (opcode) {
        case kOpLater:
            if (!t->ready)
                return ASP_NOT_READY;
            [[fallthrough]];
        case kOpReply:
        case kOpWrite:
            *length = t->reply_size < capacity ? t->reply_size : capacity;
            std::memset(reply, 0x5A, *length);
            return 0;
        // An error that still carries data: the byte must reach the workstation along with the
        // code.
        case kOpPartial:
            reply[0] = 7;
            *length = 1;
            return -5009;
        // Claims four bytes without writing any. With this error the reply has to go out empty, so
        // the claim must be ignored.
        case kOpFail:
            *length = 4;
            return -5000;
        case kOpServerParms: {
            static const uint8_t parms[] = {0, 0, 0, 9, 1, 0x80, 5, 'S', 'h', 'a', 'r', 'e'};
            std::memcpy(reply, parms, sizeof parms);
            *length = sizeof parms;
            return 0;
        }
        default:
            return 0;
        }
    }
    // The block is allocated with malloc and the fixture keeps no pointer to it, so freeing it
    // falls to the caller.
    static int op_status(void *context, uint8_t **block, size_t *length)
    {
        auto *t = static_cast<Asp *>(context);
        if (t->real_status) {
            // Offsets of machine type, versions, UAMs, no icon, no flags,
            // then the server name.
            static const uint8_t head[] = {0, 14, 0, 19, 0, 35, 0, 0, 0, 0, 2, 'T', 'q', 0};
            // The head is 14 bytes, so the machine type lands at offset 14, the version list at 14
            // + 5 = 19 and the login methods at 19 + 16 = 35, as the head promises. Changing a
            // string means changing these offsets.
            Bytes b(head, head + sizeof head);
            // The literals are split after the length byte because a hex escape takes in every hex
            // digit that follows: joined up, the A and F of AFPVersion would become part of it.
            // None holds a zero byte, so strlen finds their ends.
            for (const char *p : {"\x04Test",
                                  "\x01\x0e"
                                  "AFPVersion 2.1",
                                  "\x01\x0f"
                                  "No User Authent"})
                b.insert(b.end(), p, p + std::strlen(p));
            *block = static_cast<uint8_t *>(std::malloc(b.size()));
            std::memcpy(*block, b.data(), b.size());
            *length = b.size();
            return 0;
        }
        *block = static_cast<uint8_t *>(std::malloc(t->status_size));
        // Each byte holds its own offset modulo 256, which lets a test tell from a single byte
        // where a packet's data came from.
        for (size_t i = 0; i < t->status_size; i++)
            (*block)[i] = (uint8_t)i;
        *length = t->status_size;
        return 0;
    }
    static constexpr afp_asp_ops_t ops = {op_open,   op_close, op_command,
                                          op_status, nullptr,  nullptr};

    void SetUp() override
    {
        Stack::SetUp();
        // Registered after the base set-up and with this fixture as context, so the callbacks
        // always reach the test that is running.
        asp_set_first_server(&ops, this);
    }
    void TearDown() override
    {
        Stack::TearDown();
        // Withdrawn only after the base has torn down, so a session closed on the way can still
        // reach op_close. It must be withdrawn, though, or the registration would keep a pointer
        // to a destroyed fixture.
        asp_set_first_server(nullptr, nullptr);
    }

    // Goes up with every call(), so no request looks like a repeat of an earlier one. A test that
    // wants a retransmission builds the frame itself with the old id.
    uint16_t next_tid = 0x100;
    // One ASP request from the guest's session socket; the ATP packets of
    // the answer.
    std::vector<Bytes> call(uint8_t function, uint8_t b1, uint16_t b23, const Bytes &data = {},
                            uint8_t bitmap = 0x01, uint8_t socket = 8, uint8_t control = 0x40)
    {
        // The bitmap has one bit for each reply packet the guest has room for, so 0x01 allows one
        // packet and 0xFF eight. Control 0x40 marks a request, and 0x60 asks for exactly-once
        // handling.
        guest(ddp_frame(kHost, kGuest, socket, kWss, DDP_TYPE_ATP,
                        atp_packet(control, bitmap, next_tid++,
                                   {function, b1, (uint8_t)(b23 >> 8), (uint8_t)b23}, data)));
        std::vector<Bytes> out;
        for (const Bytes &f : take_data())
            out.push_back(parse(f).data);
        return out;
    }
    // An ATP packet starts with control, bitmap or sequence number, and a two-byte transaction id.
    // The four user bytes follow at 4 to 7, and the data starts at 8.
    static Bytes user(const Bytes &packet) { return Bytes(packet.begin() + 4, packet.begin() + 8); }
    // Needs a packet with a complete header; a shorter one would wrap around to a huge length.
    static size_t data_length(const Bytes &packet) { return packet.size() - 8; }
    // Returns the session id from the second user byte, or 0 when no answer came.
    uint8_t open()
    {
        std::vector<Bytes> r = call(ASP_OPEN_SESS, kWss, 0x0100);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? 0 : r[0][5];
    }
};

TEST_F(Asp, OpenSessAssignsReferencesAndIds)
{
    std::vector<Bytes> r = call(ASP_OPEN_SESS, kWss, 0x0100);
    ASSERT_EQ(r.size(), 1u);
    // The user bytes give the socket to use for the session, the new session id and a zero error.
    EXPECT_EQ(user(r[0]), (Bytes{8, 1, 0, 0}));
    // 0x80 marks a response and 0x10 the last packet of the message.
    EXPECT_EQ(r[0][0], 0x90);
    ASSERT_EQ(open(), 2);
    asp_session_view_t view;
    ASSERT_TRUE(asp_session_info(0, &view));
    EXPECT_EQ(view.session_ref, 33u);
    EXPECT_EQ(view.client_node, kGuest);
    EXPECT_EQ(view.server_socket, 8u);
    ASSERT_TRUE(asp_session_info(1, &view));
    EXPECT_EQ(view.session_ref, 34u);
    // Six more sessions bring the total to eight, which fills the table.
    for (int i = 2; i < 8; i++)
        open();
    EXPECT_EQ(user(call(ASP_OPEN_SESS, kWss, 0x0100)[0]), (Bytes{0, 0, 0xFB, 0xD1}));  // -1071
    // The table is still full here, yet the answer names the version, so the version is checked
    // before the room.
    EXPECT_EQ(user(call(ASP_OPEN_SESS, kWss, 0x0001)[0]), (Bytes{0, 0, 0xFB, 0xD6}));  // -1066
    EXPECT_TRUE(log.contains("ASP OpenSess from node 5 refused: server busy"));
    EXPECT_TRUE(log.contains("ASP OpenSess from node 5 refused: unknown ASP version"));
    // Ten requests were made but only eight reached the server: ASP refuses the others before
    // calling op_open.
    EXPECT_EQ(opened, 8);
}

TEST_F(Asp, CountersWrapAndSkipOpenSessions)
{
    uint8_t first = open();  // ref 33, id 1
    // The highest values are valid and are handed out, not skipped.
    asp_set_counters(stack->asp, 65535, 255);
    uint8_t id = open();
    EXPECT_EQ(id, 255);
    // Reference 33 and id 1 are still in use, so the next session gets 34 and 2, and the counters
    // move on to 35 and 3.
    asp_set_counters(stack->asp, 33, 1);  // both held by the first session
    id = open();
    EXPECT_EQ(id, 2);
    asp_session_view_t view;
    ASSERT_TRUE(asp_session_info(2, &view));
    EXPECT_EQ(view.session_ref, 34u);
    EXPECT_EQ(first, 1);
    uint16_t ref;
    uint8_t next;
    asp_get_counters(stack->asp, &ref, &next);
    EXPECT_EQ(ref, 35);
    EXPECT_EQ(next, 3);
    // Zero is not a valid counter value; it means leave this one alone.
    asp_set_counters(stack->asp, 0, 0);  // zeros keep the values
    asp_get_counters(stack->asp, &ref, &next);
    EXPECT_EQ(ref, 35);
}

TEST_F(Asp, StatusIsCutToTheRequestsRoom)
{
    struct Case {
        size_t size;
        uint8_t bitmap;
        size_t packets, last;
        bool cut;
    };
    // A packet carries at most 578 bytes. 4000 bytes need six full packets and one of 532, but
    // bitmap 0x0F has room for four, so 2312 bytes go out and the cut is logged.
    for (Case c : {Case{4000, 0x0F, 4, 578, true}, Case{4000, 0xFF, 7, 532, false},
                   Case{5000, 0xFF, 8, 578, true}, Case{578, 0x01, 1, 578, false},
                   Case{579, 0x03, 2, 1, false}}) {
        status_size = c.size;
        log.clear();
        std::vector<Bytes> r = call(ASP_GET_STATUS, 0, 0, {}, c.bitmap);
        ASSERT_EQ(r.size(), c.packets) << c.size;
        EXPECT_EQ(data_length(r.back()), c.last) << c.size;
        EXPECT_EQ(r.back()[0] & 0x10, 0x10);
        for (size_t i = 0; i + 1 < r.size(); i++)
            EXPECT_EQ(r[i][0], 0x80);
        // Checks that the last packet ends at the right place in the block. For 4000 bytes in four
        // packets that is offset 578 * 3 + 577 = 2311, which the pattern stores as 7.
        EXPECT_EQ(r.back()[8 + c.last - 1], (uint8_t)(578 * (c.packets - 1) + c.last - 1));
        EXPECT_EQ(log.contains("cut to"), c.cut) << c.size << log.text();
    }
}

TEST_F(Asp, CommandsAndTheirResults)
{
    uint8_t id = open();
    reply_size = 578;
    std::vector<Bytes> r = call(ASP_COMMAND, id, 1, {kOpReply, 9, 8}, 0xFF);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(user(r[0]), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(data_length(r[0]), 578u);
    reply_size = 579;
    EXPECT_EQ(call(ASP_COMMAND, id, 2, {kOpReply}, 0xFF).size(), 2u);
    // The reply buffer offered is what the request has room for.
    reply_size = 5000;
    r = call(ASP_COMMAND, id, 3, {kOpReply}, 0x07);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(data_length(r[2]), 578u);

    r = call(ASP_COMMAND, id, 4, {kOpPartial});
    EXPECT_EQ(user(r[0]), (Bytes{0xFF, 0xFF, 0xEC, 0x6F}));  // -5009 with its reply
    EXPECT_EQ(data_length(r[0]), 1u);
    r = call(ASP_COMMAND, id, 5, {kOpFail});
    EXPECT_EQ(user(r[0]), (Bytes{0xFF, 0xFF, 0xEC, 0x78}));  // -5000 without data
    EXPECT_EQ(data_length(r[0]), 0u);
    // A command without data is still passed on, as opcode 0 with null parameters.
    call(ASP_COMMAND, id, 6, {});
    EXPECT_EQ(commands.back(), (std::pair<int, Bytes>{0, {}}));
    // The first data byte is split off as the opcode, and only the rest arrives as parameters.
    EXPECT_EQ(commands[0], (std::pair<int, Bytes>{kOpReply, {9, 8}}));

    // Another session id, or a session that is gone.
    EXPECT_EQ(user(call(ASP_COMMAND, 99, 7, {kOpReply})[0]), (Bytes{0xFF, 0xFF, 0xEC, 0x62}));
    EXPECT_EQ(user(call(ASP_CLOSE_SESS, id, 0)[0]), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(closed, (std::vector<int>{33}));
    // Closing a session that is already gone succeeds as well, so a workstation that repeats its
    // CloseSess gets no error.
    EXPECT_EQ(user(call(ASP_CLOSE_SESS, id, 0)[0]), (Bytes{0, 0, 0, 0}));
    // A tickle is never answered, whether its session exists or not.
    EXPECT_TRUE(call(ASP_TICKLE, id, 0).empty());
}

TEST_F(Asp, SocketFiftyFourServesTheFirstServer)
{
    std::vector<Bytes> r = call(ASP_OPEN_SESS, kWss, 0x0100, {}, 1, 54);
    ASSERT_EQ(r.size(), 1u);
    // Opened through socket 54, the session is still told to use socket 8. A command sent to 54
    // finds it all the same.
    EXPECT_EQ(user(r[0]), (Bytes{8, 1, 0, 0}));
    reply_size = 3;
    r = call(ASP_COMMAND, 1, 1, {kOpReply}, 1, 54);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(data_length(r[0]), 3u);
}

TEST_F(Asp, DeferredCommandIsAnsweredLater)
{
    uint8_t id = open();
    EXPECT_TRUE(call(ASP_COMMAND, id, 1, {kOpLater, 1}).empty());
    // call() has already moved on to the next id, so the one just used is one less.
    uint16_t held = (uint16_t)(next_tid - 1);
    // Its retransmission is recognised and not run again.
    guest(ddp_frame(kHost, kGuest, 8, kWss, DDP_TYPE_ATP,
                    atp_packet(0x40, 1, held, {ASP_COMMAND, id, 0, 1}, {kOpLater, 1})));
    EXPECT_TRUE(take_data().empty());
    EXPECT_EQ(commands.size(), 1u);
    // Not ready yet: the command is tried again and goes on waiting without an answer.
    asp_run_deferred();
    EXPECT_TRUE(take_data().empty());
    ready = true;
    reply_size = 4;
    asp_run_deferred();
    std::vector<Bytes> r;
    for (const Bytes &f : take_data())
        r.push_back(parse(f).data);
    ASSERT_EQ(r.size(), 1u);
    // The late answer must carry the transaction id of the original request, or the workstation
    // could not match the two.
    EXPECT_EQ((r[0][2] << 8 | r[0][3]), held);
    EXPECT_EQ(data_length(r[0]), 4u);

    // Eight wait at most; the ninth is answered at once.
    ready = false;
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(call(ASP_COMMAND, id, (uint16_t)(10 + i), {kOpLater}).empty());
    r = call(ASP_COMMAND, id, 20, {kOpLater});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(user(r[0]), (Bytes{0xFF, 0xFF, 0xEC, 0x6A}));  // -5014
    EXPECT_TRUE(log.contains("ASP: no room to defer command 0x02"));
}

TEST_F(Asp, WriteFetchesItsDataWithWriteContinue)
{
    uint8_t id = open();
    // A Write brings only its parameters. The server has to ask for the data in a transaction of
    // its own, and answers this one, 0x0500, only after that.
    guest(ddp_frame(kHost, kGuest, 8, kWss, DDP_TYPE_ATP,
                    atp_packet(0x60, 0x01, 0x0500, {ASP_WRITE, id, 0x00, 0x07}, {kOpWrite, 0xAB})));
    std::vector<Bytes> r;
    for (const Bytes &f : take_data()) {
        Datagram d = parse(f);
        EXPECT_EQ(d.dst_socket, kWss);
        EXPECT_EQ(d.src_socket, 8);
        r.push_back(d.data);
    }
    ASSERT_EQ(r.size(), 1u);
    const Bytes &wc = r[0];
    EXPECT_EQ(wc[0], 0x60);  // exactly-once, release indicator 0
    EXPECT_EQ(wc[1], 0xFF);
    EXPECT_EQ(user(wc), (Bytes{ASP_WRITE_CONTINUE, id, 0x00, 0x07}));
    // The room offered for the data: 0x1210 is 4624, or eight packets of 578 bytes.
    EXPECT_EQ(Bytes(wc.begin() + 8, wc.end()), (Bytes{0x12, 0x10}));
    // The server chose this id, so the guest's data packets have to repeat it.
    uint16_t tid = (uint16_t)(wc[2] << 8 | wc[3]);

    // A second Write meanwhile is refused.
    EXPECT_EQ(user(call(ASP_WRITE, id, 8, {kOpWrite}, 1)[0]), (Bytes{0xFF, 0xFF, 0xEC, 0x6A}));

    reply_size = 2;
    // The second byte of a response is its sequence number. The data comes as packets 0 and 1, and
    // the end mark 0x10 on the second completes it although eight packets were allowed.
    guest(ddp_frame(kHost, kGuest, 8, kWss, DDP_TYPE_ATP,
                    atp_packet(0x80, 0, tid, {0, 0, 0, 0}, {'d', 'a'})));
    guest(ddp_frame(kHost, kGuest, 8, kWss, DDP_TYPE_ATP,
                    atp_packet(0x90, 1, tid, {0, 0, 0, 0}, {'t', 'a'})));
    r.clear();
    for (const Bytes &f : take_data())
        r.push_back(parse(f).data);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][0], 0xC0);  // the release of the WriteContinue
    EXPECT_EQ((r[1][2] << 8 | r[1][3]), 0x0500);
    EXPECT_EQ(user(r[1]), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(data_length(r[1]), 2u);
    // The server sees a single command, with the fetched data joined directly to the Write's own
    // parameters.
    EXPECT_EQ(commands.back(), (std::pair<int, Bytes>{kOpWrite, {0xAB, 'd', 'a', 't', 'a'}}));
}

TEST_F(Asp, WriteWhoseDataNeverComes)
{
    uint8_t id = open();
    call(ASP_WRITE, id, 1, {kOpWrite});
    // Nobody answers the WriteContinue, so a minute of emulated time lets its retries run out. The
    // command is then never passed to the server.
    for (int i = 0; i < 60; i++) {
        advance_ns(1e9);
        take_data();
    }
    EXPECT_TRUE(log.contains("ASP WriteContinue failed: result=1 write_len=0"));
    EXPECT_TRUE(commands.empty());
}

TEST_F(Asp, TicklesAndExpiry)
{
    uint8_t id = open();
    std::vector<double> tickles;
    double expired = 0;
    // Steps of one second fix the resolution of the measured times, and 140 of them go past the
    // latest expiry allowed below.
    for (int i = 0; i < 140; i++) {
        advance_ns(1e9);
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            if (d.data[4] == ASP_TICKLE && d.data[5] == id && d.dst_socket == kWss)
                tickles.push_back(scheduler_now_ns(sched) / 1e9);
        }
        // Zero stands for not expired yet, so only the first second in which the close shows up is
        // kept.
        if (!expired && !closed.empty())
            expired = scheduler_now_ns(sched) / 1e9;
    }
    ASSERT_GE(tickles.size(), 3u);
    EXPECT_GE(tickles[0], 30);
    EXPECT_LE(tickles[0], 46);
    // The guest says nothing after opening, so the session expires even though the server's own
    // tickles kept going out: they do not count as a sign of life.
    EXPECT_GE(expired, 120);
    EXPECT_LE(expired, 136);
    EXPECT_TRUE(log.contains("ASP: session 0x0021 expired after"));
}

TEST_F(Asp, SessionWithADeferredCommandStays)
{
    uint8_t id = open();
    call(ASP_COMMAND, id, 1, {kOpLater});
    // 200 seconds in all, well past the expiry of a silent session. The waiting command is what
    // keeps this one open.
    for (int i = 0; i < 20; i++) {
        advance_ns(10e9);
        take_data();
    }
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(asp_session_used(0));
}

// Switching the stack off (the emulated machine goes away) closes every
// session through its server; a command still waiting is dropped unanswered.
TEST_F(Asp, SwitchingTheStackOffClosesEverySession)
{
    uint8_t waiting = open();
    uint8_t writing = open();
    EXPECT_TRUE(call(ASP_COMMAND, waiting, 1, {kOpLater}).empty());
    call(ASP_WRITE, writing, 2, {kOpWrite});  // its WriteContinue stays unanswered
    atalk_stack_deactivate(stack);
    EXPECT_EQ(closed, (std::vector<int>{33, 34}));
    atalk_stack_activate(stack);
    for (int i = 0; i < 8; i++)
        EXPECT_FALSE(asp_session_used(i)) << i;
    // Were the command still queued, it would now succeed and send a reply, so silence shows that
    // it was dropped.
    ready = true;
    asp_run_deferred();
    EXPECT_TRUE(take_data().empty());
    EXPECT_EQ(commands.size(), 1u) << "the waiting command is not run again";
}

TEST_F(Asp, AttentionGoesToTheWorkstation)
{
    uint8_t id = open();
    // The session is named by its reference, 33, while the packet sent to the workstation carries
    // the session id. An unknown reference gives -1.
    EXPECT_EQ(asp_attention(33, 0x8000), 0);
    std::vector<Bytes> data = take_data();
    ASSERT_EQ(data.size(), 1u);
    Datagram d = parse(data[0]);
    EXPECT_EQ(d.dst_socket, kWss);
    EXPECT_EQ(user(d.data), (Bytes{ASP_ATTENTION, id, 0x80, 0x00}));
    EXPECT_EQ(asp_attention(99, 1), -1);
    // Detaching closes every session.
    ASSERT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
    EXPECT_EQ(closed, (std::vector<int>{33}));
    EXPECT_FALSE(asp_session_used(0));
}

}  // namespace

namespace {

using namespace atalktest;

// A session's traffic as an independent dissector reads it.
TEST_F(Asp, SessionTrafficDissectsCleanly)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    // The counting pattern used elsewhere is no valid status block, so the dissector needs the
    // well-formed one.
    real_status = true;
    call(ASP_GET_STATUS, 0, 0);
    uint8_t id = open();
    call(ASP_COMMAND, id, 7, {kOpServerParms}, 0x03);
    call(ASP_CLOSE_SESS, id, 0);
    std::vector<std::string> lines =
        dissect("atp.function atp.eom atp.tid asp.function asp.session_id asp.socket asp.version "
                "asp.seq asp.error afp.command afp.server_name afp.vol_name _ws.malformed");
    std::vector<std::string> packets;  // the ATP ones
    // A line starting with the separator has no ATP function, so it belongs to another kind of
    // packet.
    for (const std::string &l : lines)
        if (l[0] != '|')
            packets.push_back(l);
    // The transaction ids start at 256 because next_tid begins at 0x100 for each test. The last
    // column stays empty as long as the dissector finds no malformed packet, and a change in the
    // order of the calls above changes this list.
    const std::vector<std::string> want = {
        "1|0|256|3|||||||||",           // GetStatus
        "2|1|256|3|||||||Tq||",         // its reply, the status block
        "1|0|257|4||224|0x0100||||||",  // OpenSess from socket 224
        "2|1|257|4|1|8|||||||",         // accepted: session 1 on socket 8
        "1|0|258|2|1|||7||16|||",       // Command 7: GetSrvrParms
        "2|1|258|2|||||0|16||Share|",   // its reply: no error
        "1|0|259|1|1||||||||",          // CloseSess
        "2|1|259|1|||||||||",           // its reply
    };
    EXPECT_EQ(packets, want);
}

}  // namespace
