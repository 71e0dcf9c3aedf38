// Program linking: a guest machine on the LocalTalk wire lists the host's
// port and opens sessions to it over ADSP, and the host browses for the
// guest's ports and opens sessions to them.

#include <cstring>

#include "core/network/adsp.h"
#include "core/network/adsp_guest.h"
#include "core/network/atalk_fixture.h"
#include "core/network/atalk_stack.h"
#include "core/network/ppc_guest.h"
#include "core/network/ppc_linking.h"
#include "core/object/obj_ref.h"

namespace {

using namespace atalktest;

// Plays a guest machine against the host's program-linking port, in both directions. GuestAdsp
// supplies the guest's end of each ADSP connection: it feeds frames to the host and collects those
// the host sends, so a test pumps it after the host has acted and then reads whole messages. The
// fixture publishes the port "tq-host" and registers itself as owner, and the owner callbacks
// append to a list of events that tests compare and clear between steps. Guest sessions start with
// first_message, while browse walks the host through lookup, list request and list replies. Later
// tests withdraw the port, switch the stack off or detach it, and check what is left.
constexpr uint8_t kGs = 0x70;     // the guest's socket for connections it opens
constexpr uint8_t kGPort = 0xF0;  // the guest's program-linking socket

// The callbacks are static because the owner table holds plain function pointers; each gets the
// fixture back from the user pointer. The last session opened is remembered as a bare pointer, and
// tests still read its state after it has closed, when it must report PPC_FREE.
class PpcLink : public Stack {
protected:
    tqtest::LogCapture ppc_log{{"ppctoolbox", "adsp"}, 4};
    // Both lambdas capture the fixture. The second drains the same queue as take_data, so frames a
    // test takes directly are not seen by the guest end.
    GuestAdsp g{[this](const Bytes &f) { guest(f); }, [this] { return take_data(); }};
    std::vector<std::string> events;
    std::vector<Bytes> bodies;
    ppc_session_t *last = nullptr;

    static void on_opened(void *user, ppc_session_t *s)
    {
        auto *t = static_cast<PpcLink *>(user);
        t->last = s;
        t->events.push_back(std::string("opened ") + s->port_name);
    }
    static void on_failed(void *user, ppc_session_t *, const char *reason)
    {
        static_cast<PpcLink *>(user)->events.push_back(std::string("failed: ") + reason);
    }
    static void on_message(void *user, ppc_session_t *, uint32_t w1, uint32_t w2, uint32_t w3,
                           const uint8_t *body, int length)
    {
        auto *t = static_cast<PpcLink *>(user);
        t->events.push_back("message " + std::to_string(w1) + "," + std::to_string(w2) + "," +
                            std::to_string(w3) + " " + std::to_string(length));
        // The body is copied because bodies are compared after the callback has returned.
        t->bodies.emplace_back(body, body + length);
    }
    static void on_closed(void *user, ppc_session_t *)
    {
        static_cast<PpcLink *>(user)->events.push_back("closed");
    }
    // The table has static storage, so its address stays valid for as long as any session may
    // refer to it.
    static constexpr ppc_owner_ops_t owner = {on_opened, on_failed, on_message, on_closed};

    void SetUp() override
    {
        Stack::SetUp();
        // The owner is in place before the port is published, so no session can open without
        // someone to report it to.
        ppctoolbox_set_owner(&owner, this);
        char message[160];
        ASSERT_EQ(ppctoolbox_set_port_name("tq-host", 1, message, sizeof message), 0) << message;
    }
    void TearDown() override
    {
        char message[160];
        // Teardown runs in the reverse order of SetUp: withdraw the port, clear the owner so that
        // no callback can reach a destroyed fixture, and stop the stack last.
        ppctoolbox_set_port_name(nullptr, 0, message, sizeof message);
        ppctoolbox_set_owner(nullptr, nullptr);
        Stack::TearDown();
    }
    // The guest opens a connection to the host port and sends its first
    // message; the host's answers.
    std::vector<Bytes> first_message(const Bytes &m)
    {
        // EXPECT is used because the ASSERT macros return without a value and cannot appear in a
        // function that returns one.
        EXPECT_TRUE(g.open(kGs, PPC_HOST_SOCKET));
        g.message(kGs, m);
        return g.messages(kGs);
    }
    // A browse that finds the guest machine with its list of ports.
    void browse(const std::vector<Bytes> &list_replies)
    {
        char message[160];
        ASSERT_EQ(ppctoolbox_browse(message, sizeof message), 0) << message;
        // The reply must carry the id of the host's own lookup, so it is picked out of the sent
        // packet. The comparison below reuses that id, and therefore checks everything in the
        // packet except the id itself.
        uint8_t id = 0;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            if (d.type == DDP_TYPE_NBP) {
                EXPECT_EQ(d.src_socket, PPC_FIRST_SOCKET);
                EXPECT_EQ(d.data, nbp_packet(NBP_LOOKUP, d.data[1],
                                             {{"=", "PPCToolBox", "*", kHost, PPC_FIRST_SOCKET}}));
                id = d.data[1];
            }
        }
        // One reply names two machines. The second tuple gives the host's own node, as if the host
        // had answered itself, and must not lead to another list request.
        guest(ddp_frame(kHost, kGuest, PPC_FIRST_SOCKET, 0xFD, DDP_TYPE_NBP,
                        nbp_packet(NBP_LOOKUP_REPLY, id,
                                   {{"Guest Mac", "PPCToolBox", "*", kGuest, kGPort},
                                    {"Host Itself", "PPCToolBox", "*", kHost, 130}})));
        g.pump();  // the host opens; the guest answers; the host asks
        std::vector<Bytes> asked = g.messages(kGPort);
        ASSERT_EQ(asked.size(), 1u);
        // The list request is 114 bytes: an 8-byte head, a 72-byte port record with "=" for both
        // name and type, and 34 zero bytes. The record is 2 + 33 + 1 + 2 + 34 bytes.
        Bytes lprt = {'L', 'P', 'R', 'T', 0, 0, 0, 32};
        Bytes any = port_rec("=", "=");
        lprt.insert(lprt.end(), any.begin(), any.end());
        lprt.insert(lprt.end(), 34, 0);
        EXPECT_EQ(asked[0], lprt);
        // The list replies are sent as separate messages. Without an LRSP among them the list
        // stays incomplete and the browse remains under way.
        for (const Bytes &r : list_replies)
            g.message(kGPort, r);
    }
};

TEST_F(PpcLink, GuestListsTheHostPort)
{
    Bytes lprt = {'L', 'P', 'R', 'T', 0, 0, 0, 32};
    // Padding with zeros gives the same 114 bytes the host sends when it asks; the name and type
    // to look for are empty here, and the port is listed all the same.
    lprt.resize(114);
    std::vector<Bytes> r = first_message(lprt);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], port_info("tq-host", "PPCToolBox"));
    EXPECT_EQ(r[1], (Bytes{'L', 'R', 'S', 'P', 0, 1}));

    // Switched off behind an accepted connection: only the end of the list.
    ppctoolbox_module()->enabled = 0;
    g.message(kGs, lprt);
    r = g.messages(kGs);
    // The port is switched on again before the assertion, because a failing ASSERT leaves the test
    // at once and would skip this line.
    ppctoolbox_module()->enabled = 1;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (Bytes{'L', 'R', 'S', 'P', 0, 0}));
}

TEST_F(PpcLink, SessionRequestsAreCheckedInOrder)
{
    struct Case {
        Bytes request;
        bool port_off;
        uint32_t reason;
    };
    // A complete session request is 290 bytes: 8, two port records of 72, a 2-byte field and four
    // names of 34. This one has 289 and gets the same reason, 2, as an unknown port, even though
    // its target is right.
    Bytes short_one = sreq("App", "tq-host");
    short_one.pop_back();
    const Case cases[] = {
        {sreq("App", "other-port"), false, 2},
        {sreq("App", "tq-host", "Someone"), false, 3},
        {short_one, false, 2},
        {sreq("App", "tq-host"), true, 7},
    };
    for (const Case &c : cases) {
        // A refusal closes the connection, so every case needs a new one. The port is switched off
        // only after the open, so it is the session request that meets the disabled port.
        ASSERT_TRUE(g.open(kGs, PPC_HOST_SOCKET));
        ppctoolbox_module()->enabled = c.port_off ? 0 : 1;
        g.message(kGs, c.request);
        ppctoolbox_module()->enabled = 1;
        std::vector<Bytes> r = g.messages(kGs);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], tagged("SREJ", c.reason));
        EXPECT_TRUE(g.ends[kGs].closed) << "the host ends a refused session";
    }
    EXPECT_EQ(ppctoolbox_active()->stats[PPC_STAT_SESSIONS_REFUSED], 4u);
    EXPECT_TRUE(events.empty()) << "refusals are silent";
    EXPECT_TRUE(ppc_log.contains("PPC: session request for unknown port 'other-port' (we are "
                                 "'tq-host')"));

    // A first message that is neither request ends the session.
    ASSERT_TRUE(g.open(kGs, PPC_HOST_SOCKET));
    // Four bytes with an unknown tag get no session, and the host closes the connection.
    g.message(kGs, {'H', 'E', 'L', 'O'});
    EXPECT_TRUE(g.ends[kGs].closed);
}

// An accepted guest session carries message blocks both ways.
TEST_F(PpcLink, GuestSessionCarriesBlocks)
{
    // The owner sees the name of the requesting port. It is empty here, so the host port's own
    // name takes its place in the event.
    std::vector<Bytes> r = first_message(sreq("", "tq-host"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], tagged("SAPT", 0));
    ASSERT_EQ(events, (std::vector<std::string>{"opened tq-host"}))
        << "an empty requesting name gives the host port's";
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->initiator);
    EXPECT_EQ(ppctoolbox_session_state(last), PPC_SESSION_OPEN);
    events.clear();

    g.message(kGs, block(1, 2, 3, {'a', 'e'}));
    g.message(kGs, block(4, 5, 6, {}));
    // A block starts with three 4-byte words, so 12 bytes is the least it can have and a body may
    // be empty. Eleven bytes are counted as malformed and not passed to the owner, and the session
    // stays open for the write below.
    g.message(kGs, Bytes(11, 0));
    EXPECT_EQ(events, (std::vector<std::string>{"message 1,2,3 2", "message 4,5,6 0"}));
    EXPECT_EQ(bodies[0], (Bytes{'a', 'e'}));
    EXPECT_EQ(ppctoolbox_active()->stats[PPC_STAT_MALFORMED], 1u);
    EXPECT_EQ(ppctoolbox_active()->stats[PPC_STAT_BLOCKS_IN], 2u);

    const uint8_t body[] = {9, 8, 7};
    ASSERT_EQ(ppctoolbox_write(last, 0x61657674, 7, 0xFFFFFFFF, body, 3), 0);
    // Writing only queues the block; pumping carries it to the guest and empties the queue, which
    // the size limits below depend on.
    g.pump();
    r = g.messages(kGs);
    ASSERT_EQ(r.size(), 1u) << "header and body arrive as one message";
    EXPECT_EQ(r[0], block(0x61657674, 7, 0xFFFFFFFF, {9, 8, 7}));

    // The send queue decides what is taken: 8179 bytes fit an empty queue.
    Bytes big(32757, 1);
    // The 12 header bytes count towards both limits. 32757 + 12 = 32769 is one over the largest
    // message of 32768, and 8180 + 12 = 8192 is one more than the empty queue takes, while 8179 +
    // 12 = 8191 fits.
    EXPECT_EQ(ppctoolbox_write(last, 0, 0, 0, big.data(), 32757), -1);
    EXPECT_EQ(ppctoolbox_write(last, 0, 0, 0, big.data(), 8180), -1);
    EXPECT_EQ(ppctoolbox_write(last, 0, 0, 0, big.data(), 8179), 0);
    g.pump();
    r = g.messages(kGs);
    // A single message arrives, so the two refused writes left nothing behind in the queue.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 8191u);

    // The guest closing ends the session as closed.
    events.clear();
    g.send(kGs, PPC_HOST_SOCKET,
           adsp_packet(g.ends[kGs].cid, g.ends[kGs].send_seq, g.ends[kGs].recv_seq, 4096, 0x85));
    EXPECT_EQ(events, (std::vector<std::string>{"closed"}));
    EXPECT_EQ(ppctoolbox_session_state(last), PPC_FREE);
}

TEST_F(PpcLink, MessagesUpToTheReassemblyLimit)
{
    first_message(sreq("App", "tq-host"));
    events.clear();
    // The limit applies to the whole message: 32768 bytes are 12 of header and a body of 32756.
    // One byte more cannot be reassembled, and the session is closed instead of delivering a
    // shortened body.
    Bytes full(32768, 0x42);
    g.message(kGs, full);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].size(), 32756u);
    Bytes over(32769, 0x43);
    g.message(kGs, over);
    EXPECT_EQ(events.back(), "closed");
    EXPECT_TRUE(ppc_log.contains("the far side sent a message larger than we will reassemble"));
}

// The host browses: the guest machine answers the lookup and lists its
// ports, which the host keeps sorted; a session opens to one of them.
TEST_F(PpcLink, BrowseThenOpenASession)
{
    // One message can hold several port records back to back: Zeta, Alpha and one without a name,
    // which is skipped. A second message then lists Alpha again with another type, so four records
    // leave two ports, sorted by name.
    Bytes list = port_info("Zeta", "Zeta App");
    for (const Bytes &b : {port_info("Alpha", "Old Type"), port_info("", "skipped")})
        list.insert(list.end(), b.begin(), b.end());
    browse({list, port_info("Alpha", "AlphaApp", false), {'L', 'R', 'S', 'P', 0, 3}});
    ppc_state_t *st = ppctoolbox_active();
    ASSERT_EQ(st->port_count, 2);
    EXPECT_STREQ(st->ports[0].name, "Alpha");
    EXPECT_STREQ(st->ports[0].type, "AlphaApp") << "listed again: updated, not added";
    EXPECT_STREQ(st->ports[0].machine, "Guest Mac");
    EXPECT_EQ(st->ports[0].node, kGuest);
    EXPECT_EQ(st->ports[0].socket, kGPort);
    EXPECT_STREQ(st->ports[1].name, "Zeta");
    EXPECT_EQ(st->browse_host_count, 1) << "the host's own answer is ignored";
    EXPECT_EQ(st->stats[PPC_STAT_BROWSES], 1u);
    // The 3 is the count given in the LRSP message, not the number of ports kept.
    EXPECT_TRUE(ppc_log.contains("PPC: 'Guest Mac' listed 3 port(s)"));
    EXPECT_TRUE(g.ends[kGPort].closed) << "the list session ends";

    char message[160];
    // A session can be opened only to a port a browse has found; otherwise the call returns null
    // and puts the reason in the message buffer.
    EXPECT_EQ(ppctoolbox_open_session("Nobody", &owner, this, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "no program-linking port named 'Nobody' has been discovered");
    EXPECT_EQ(ppctoolbox_open_session("", &owner, this, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "no target port was named");

    ppc_session_t *s = ppctoolbox_open_session("Alpha", &owner, this, message, sizeof message);
    ASSERT_NE(s, nullptr) << message;
    EXPECT_EQ(s->local_socket, PPC_FIRST_SOCKET);
    g.pump();
    std::vector<Bytes> r = g.messages(kGPort);
    ASSERT_EQ(r.size(), 1u);
    // The request is 290 bytes, with the requesting port at 8 to 79 and the target at 80 to 151.
    // Then come a 2-byte field and three 34-byte names, so the user name's length byte is at 8 +
    // 144 + 2 + 102 = 256.
    ASSERT_EQ(r[0].size(), 290u);
    EXPECT_EQ(Bytes(r[0].begin(), r[0].begin() + 8), (Bytes{'S', 'R', 'E', 'Q', 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(r[0].begin() + 8, r[0].begin() + 80), port_rec("tq-host", "PPCToolBox"));
    EXPECT_EQ(Bytes(r[0].begin() + 80, r[0].begin() + 152), port_rec("Alpha", "AlphaApp"));
    EXPECT_EQ(r[0][256], 0) << "a guest link names no user";
    // Sending the request is not enough: the session stays in PPC_REQUESTED, and the owner hears
    // nothing, until the far side answers with SAPT.
    EXPECT_EQ(ppctoolbox_session_state(s), PPC_REQUESTED);
    g.message(kGPort, tagged("SAPT", 0));
    EXPECT_EQ(events, (std::vector<std::string>{"opened Alpha"}));
    // A null body is accepted with length 0, and the guest receives just the 12 header bytes.
    ASSERT_EQ(ppctoolbox_write(s, 1, 2, 3, nullptr, 0), 0);
    g.pump();
    EXPECT_EQ(g.messages(kGPort), (std::vector<Bytes>{block(1, 2, 3, {})}));

    // A second session takes the next socket; the far side rejects it with
    // a code beyond the table.
    events.clear();
    ppc_session_t *second = ppctoolbox_open_session("Zeta", &owner, this, message, sizeof message);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->local_socket, PPC_FIRST_SOCKET + 1);
    g.pump();
    // The session request itself is not checked again; reading it merely clears it away before the
    // answer.
    g.messages(kGPort);
    // The table of reasons has no entry for 9, so the owner gets the general text. The request
    // fails rather than closes, since the session was never open.
    g.message(kGPort, tagged("SREJ", 9));
    EXPECT_EQ(events, (std::vector<std::string>{"failed: the far side rejected the session"}));
    EXPECT_EQ(st->stats[PPC_STAT_SESSIONS_REJECTED], 1u);

    // Withdrawing the port ends the open session silently, takes the name
    // off the network and stops taking guests' connections.
    events.clear();
    // This takes the same path as the fixture's teardown, which will call it again on a port that
    // is already withdrawn.
    ASSERT_EQ(ppctoolbox_set_port_name(nullptr, 0, message, sizeof message), 0);
    EXPECT_EQ(ppctoolbox_session_state(s), PPC_FREE);
    EXPECT_TRUE(events.empty());
    int published = 0;
    // The registry also holds names of other services, so entries are counted by type. Slots that
    // nbp_entry_get reports as unused are skipped, and e is read only when the call succeeds.
    for (int i = 0; i < nbp_registry_size(); i++) {
        nbp_entry_info_t e;
        published += nbp_entry_get(i, &e) && std::strcmp(e.type, "PPCToolBox") == 0;
    }
    EXPECT_EQ(published, 0);
    bool listening = false;
    for (const adsp_listener_t &l : adsp_state()->listeners)
        listening |= l.used && l.socket == PPC_HOST_SOCKET;
    EXPECT_FALSE(listening);
    EXPECT_FALSE(g.open(kGs, PPC_HOST_SOCKET));
    EXPECT_TRUE(g.ends[kGs].closed) << "the open request is denied";
}

// Switching the stack off (the emulated machine goes away) ends every
// session without telling its owner, closes its connection, and forgets a
// browse still under way with the ports it found so far.
TEST_F(PpcLink, SwitchingTheStackOffEndsSessionsAndForgetsTheBrowse)
{
    // No LRSP follows, so the browse is still waiting for the end of the list when the stack goes
    // off.
    browse({port_info("Beta", "BetaApp")});  // the guest's list is not complete yet
    first_message(sreq("Guest App", "tq-host"));
    ASSERT_NE(last, nullptr);
    // The session, its connection and the state are noted down first, because once the stack is
    // off ppctoolbox_active() returns a different state. The old records stay readable and show
    // what was cleared.
    ppc_session_t *session = last;
    adsp_conn_t *conn = session->conn;
    ASSERT_TRUE(conn && conn->used);
    ppc_state_t *st = ppctoolbox_active();
    ASSERT_EQ(st->port_count, 1);
    ASSERT_EQ(st->browse_host_count, 1);
    ASSERT_TRUE(st->browsing);
    events.clear();

    atalk_stack_deactivate(stack);
    EXPECT_NE(ppctoolbox_active(), st);
    EXPECT_FALSE(session->used);
    EXPECT_FALSE(conn->used);
    EXPECT_TRUE(events.empty()) << "the owner is not told";
    EXPECT_TRUE(ppc_log.contains("to 'Guest App' ended — the emulated machine is going away"));
    EXPECT_FALSE(st->browsing);
    EXPECT_EQ(st->browse_host_count, 0);
    EXPECT_EQ(st->port_count, 0);
    // The port records themselves are wiped as well, not just the count, so an old name cannot be
    // read from an unused slot.
    EXPECT_STREQ(st->ports[0].name, "");
    atalk_stack_activate(stack);
    // Activating the stack brings back the same state object, now empty.
    EXPECT_EQ(ppctoolbox_active(), st);
}

// The object tree reads the ports, sessions and counters of the active
// machine; browse() reports why it cannot start.
TEST_F(PpcLink, ObjectTreeShowsPortsAndSessions)
{
    static const obj_class_t parent_class = {.name = "appletalk_test", .doc = "A parent"};
    obj_node_t *parent = obj_new(&parent_class, nullptr, "appletalk");
    ASSERT_NE(parent, nullptr);
    // The objects are attached under a parent made for this test, so the paths below start at
    // "ppc" and do not depend on the rest of the object tree.
    ppctoolbox_register_objects(parent);
    // The text is copied into a std::string before the value is freed. An error value yields its
    // message, so a wrong path shows up in the failed comparison.
    auto text = [&](const char *path) {
        value_t v = obj_ref_get(obj_resolve_path(parent, path));
        std::string s = v.kind == VK_ERROR ? v.err : value_text(&v) ? value_text(&v) : "";
        value_free(&v);
        return s;
    };
    auto number = [&](const char *path) {
        value_t v = obj_ref_get(obj_resolve_path(parent, path));
        // Anything that is neither a number nor a boolean becomes the largest 64-bit value. An
        // error can therefore not pass for the zero expected of ppc.browsing and of the session
        // count after detaching.
        uint64_t u = v.kind == VK_UINT ? v.u : v.kind == VK_BOOL ? v.b : ~0ull;
        value_free(&v);
        return u;
    };
    // The port is listed with its authentication flag set, which is why opening a session to it is
    // refused further down. The LRSP has no count after its tag and still ends the list.
    browse({port_info("Beta", "BetaApp", true), {'L', 'R', 'S', 'P'}});
    EXPECT_EQ(number("ppc.ports.count"), 1u);
    EXPECT_EQ(text("ppc.ports[0].name"), "Beta");
    EXPECT_EQ(text("ppc.ports[0].machine"), "Guest Mac");
    EXPECT_EQ(number("ppc.ports[0].socket"), kGPort);
    EXPECT_EQ(number("ppc.ports[0].auth_required"), 1u);
    EXPECT_EQ(number("ppc.stats.browses"), 1u);
    EXPECT_EQ(number("ppc.browsing"), 0u) << "the list session has ended";
    char message[160];
    EXPECT_EQ(ppctoolbox_open_session("Beta", &owner, this, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "'Beta' requires an authenticated link, which is not implemented");

    first_message(sreq("Guest App", "tq-host"));
    EXPECT_EQ(number("ppc.sessions.count"), 1u);
    // For a session the guest opened, the port shown is the guest's requesting port, not
    // "tq-host".
    EXPECT_EQ(text("ppc.sessions[0].port"), "Guest App");
    EXPECT_EQ(text("ppc.sessions[0].role"), "responder");
    // The 290 bytes are the session request itself, so bytes are counted before any message block
    // has arrived.
    EXPECT_EQ(number("ppc.sessions[0].bytes_in"), 290u);

    ASSERT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
    EXPECT_EQ(number("ppc.sessions.count"), 0u) << "detaching ends every session";
    // The method reports failure as an error value, with the same text that ppctoolbox_browse
    // writes into its buffer. The caller owns the returned value and frees it.
    value_t r = obj_call(obj_resolve_path(parent, "ppc.browse"), 0, nullptr);
    ASSERT_EQ(r.kind, VK_ERROR);
    EXPECT_STREQ(r.err, "cannot browse for program-linking ports: the AppleTalk stack is "
                        "detached from the link");
    value_free(&r);
    // The stack is attached again before the tree is freed and the fixture is torn down.
    ASSERT_EQ(atalk_set_enabled(true, nullptr, 0), 0);
    obj_free_tree(parent);
}

TEST_F(PpcLink, BrowseNeedsTheLink)
{
    ASSERT_EQ(atalk_set_enabled(false, nullptr, 0), 0);
    char message[160];
    // The refusal comes from the call itself, with the reason in the buffer, instead of a browse
    // that starts and finds nothing.
    EXPECT_EQ(ppctoolbox_browse(message, sizeof message), -1);
    EXPECT_STREQ(message, "cannot browse for program-linking ports: the AppleTalk stack is "
                          "detached from the link");
    ASSERT_EQ(atalk_set_enabled(true, nullptr, 0), 0);
}

}  // namespace
