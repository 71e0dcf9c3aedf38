// The Apple events service over a stand-in for program linking: sending
// events and matching replies, time-outs in guest instructions, the inbox
// with its automatic replies, the blocks it refuses, and appletalk.aevt.

#include "core/network/aevt_service.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/network/aevt_stream.h"
#include "core/network/aevt_text.h"
#include "core/network/atalk_fixture.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/value_format.h"
#include "support/object_checks.h"

namespace {

using namespace atalktest;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;
using tqtest::path_number;
using tqtest::path_set;
using tqtest::path_text;

// Program linking as the service sees it: sessions the test opens and
// closes by hand, and the blocks written on them.
struct FakeSession {
    // The states the tests use are 0 for a closed session, 1 for one still opening and 3 for an
    // open one.
    int state = 0;
    // Tells one use of a slot from the next: the pointer stays the same when a slot is taken
    // again, but the id changes.
    int32_t id = 0;
    std::string port;
    int closes = 0;
    std::string close_reason;
};

// One successful write, with its session given as an index into the fake's table.
struct Block {
    int session;
    uint32_t words[3];
    Bytes body;
};

struct Fake {
    FakeSession sessions[300];
    // Only climbs, so a closed slot is not handed out again and a test can name sessions by the
    // order of opening: the first send that gets a session has 0, the next 1.
    int opened = 0;
    int32_t next_id = 1;
    int open_state = 3;  // state of the next session opened
    bool open_fails = false;
    int write_result = 0;
    std::vector<Block> blocks;
    uint64_t instructions = 0;
    std::string port_name = "tq-host";
    bool port_enabled = true;
    bool rename_fails = false;
} fake;

// The service treats the session as an opaque pointer and asks the link about it, so a FakeSession
// can stand behind it as long as only the fake's own functions look inside.
ppc_session_t *as_ppc(FakeSession *s)
{
    return reinterpret_cast<ppc_session_t *>(s);
}
// Gives the slot by pointer subtraction, which is valid only for pointers that came from
// fake.sessions.
int index_of(ppc_session_t *s)
{
    return (int)(reinterpret_cast<FakeSession *>(s) - fake.sessions);
}

const aevt_link_t fake_link = {
    .set_owner = [](const ppc_owner_ops_t *, void *) {},
    .set_port_name =
        [](const char *name, bool enable, char *message, size_t size) {
            // A refused change leaves both the name and the enable flag as they were.
            if (fake.rename_fails) {
                std::snprintf(message, size, "%s", "the name is taken");
                return -1;
            }
            // A null name keeps the present one, so the port can be switched on or off without
            // renaming it.
            if (name)
                fake.port_name = name;
            fake.port_enabled = enable;
            return 0;
        },
    .port_name = [] { return fake.port_name.c_str(); },
    .port_enabled = [] { return fake.port_enabled; },
    .open_session = [](const char *port, const ppc_owner_ops_t *, void *, char *message,
                       size_t size) -> ppc_session_t * {
        // The table bound is checked together with the requested failure, so a test that opens too
        // many sessions gets an ordinary refusal and not a write past the array.
        if (fake.open_fails || fake.opened >= 300) {
            std::snprintf(message, size, "%s", "no PPC session slot is free");
            return nullptr;
        }
        FakeSession *s = &fake.sessions[fake.opened++];
        // Opening only records the state. The owner's opened callback does not run from here; a
        // test that starts in state 1 must set state 3 and call it by hand.
        s->state = fake.open_state;
        s->id = fake.next_id++;
        s->port = port;
        return as_ppc(s);
    },
    .session_state = [](ppc_session_t *s) { return reinterpret_cast<FakeSession *>(s)->state; },
    .session_id = [](ppc_session_t *s) { return reinterpret_cast<FakeSession *>(s)->id; },
    .session_port =
        [](ppc_session_t *s) { return reinterpret_cast<FakeSession *>(s)->port.c_str(); },
    .write =
        [](ppc_session_t *s, uint32_t w1, uint32_t w2, uint32_t w3, const uint8_t *body,
           int length) {
            // Only accepted writes are recorded, so the number of blocks is the number that went
            // out. The body is copied, which frees the record from the caller's buffer.
            if (fake.write_result == 0)
                fake.blocks.push_back({index_of(s), {w1, w2, w3}, Bytes(body, body + length)});
            return fake.write_result;
        },
    .session_close =
        [](ppc_session_t *s, const char *reason) {
            auto *f = reinterpret_cast<FakeSession *>(s);
            // The count and the reason outlive the close so that a test can read them afterwards,
            // while state and id are cleared as for a slot that no longer holds a session.
            f->closes++;
            f->close_reason = reason;
            f->state = 0;
            f->id = 0;
        },
    .instr_count = [] { return fake.instructions; },
};

uint32_t be32(const uint8_t *p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would reach the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// A high-level event message as a guest sends it.
Bytes message(const char *cls, const char *id, uint32_t return_id, bool reply, const Bytes &stream,
              uint16_t header = 36, int claimed = -1)
{
    // A header longer than 36 leaves zero bytes after the known fields and moves the stream back
    // by as much. Only the low length byte is written, so the length must stay below 256.
    Bytes b(header, 0);
    b[1] = (uint8_t)header;
    b[3] = 2;
    b[9] = 23;
    std::memcpy(&b[10], cls, 4);
    std::memcpy(&b[18], id, 4);
    b[23] = reply ? 1 : 0;
    // Both numbers are stored high byte first: a return ID of 300 is 0x12C and gives 0, 0, 1,
    // 0x2C. A claimed length of zero or more replaces the true stream size, which lets a test send
    // a block that lies about its contents.
    for (int i = 0; i < 4; i++) {
        b[24 + i] = (uint8_t)(return_id >> (24 - 8 * i));
        b[32 + i] = (uint8_t)((claimed < 0 ? stream.size() : (size_t)claimed) >> (24 - 8 * i));
    }
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// The stream of an event written in the text form.
Bytes stream_of(const char *line)
{
    value_t event = ae_text_parse(line, nullptr, 0);
    Bytes out(32768);
    int32_t n = ae_stream_encode(&event, out.data(), (int32_t)out.size(), nullptr, 0);
    value_free(&event);
    // Names the offending line when an event in a test cannot be encoded; the empty stream
    // returned then keeps the test running without a bad size.
    EXPECT_GE(n, 0) << line;
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

// The text form of a block's stream, class and id from its header.
std::string text_of(const Block &block)
{
    const Bytes &b = block.body;
    // The fixed fields end at 36, so a shorter body has no length word to read and no stream.
    if (b.size() < 36)
        return "(short)";
    // Five zeroed bytes leave a terminator after the four that are copied.
    char cls[5] = {}, id[5] = {};
    std::memcpy(cls, &b[10], 4);
    std::memcpy(id, &b[18], 4);
    // The length comes from the header and not from the size of the block, so a wrong length word
    // would show in the decoded text.
    value_t v = ae_stream_decode(cls, id, b.data() + 36, (int32_t)be32(&b[32]));
    std::string out;
    if (v.kind == VK_MAP) {
        char *line = ae_text_format(&v);
        out = line;
        // The formatted line belongs to the caller and has to be freed once it is copied.
        std::free(line);
        const value_t *attrs = value_map_get(&v, "attrs");
        // Attributes are not part of the formatted line, so the mark makes them visible to a
        // comparison. It goes on when the map has any entry.
        if (attrs && attrs->map.count)
            out += " +repq";
    } else {
        out = v.kind == VK_ERROR ? v.err : "?";
    }
    value_free(&v);
    return out;
}

// Runs the service on a real stack with the fake link beneath it. Tests send through the object
// paths, play program linking by calling the owner's callbacks, and read the outcome from the
// paths, the recorded blocks and the log.
class Aevt : public Stack {
protected:
    tqtest::LogCapture aevt_log{{"aevt"}, 3};

    void SetUp() override
    {
        // The fake is reset first and linked before the stack starts, so that anything the service
        // asks of program linking during start-up already meets a fresh fake.
        fake = Fake{};
        aevt_set_link(&fake_link);
        Stack::SetUp();
    }
    void TearDown() override
    {
        // The stack goes down while the fake is still linked, so calls made on the way out reach
        // it and not the real program linking.
        Stack::TearDown();
        aevt_set_link(nullptr);
        // An empty text restores the built-in reply, so a template set by one test does not answer
        // the events of the next.
        path_set("appletalk.aevt.auto_reply", val_str(""));
    }

    // send target event [timeout tag mode]; the event node's index, or -1
    // with the error in last_error.
    std::string last_error;
    // An index alone does not mean that the event went out: a failure after the argument checks
    // still yields a node, in the state error.
    int send(const char *event, const char *target = "Finder", value_t timeout = val_none(),
             const char *tag = nullptr, const char *mode = nullptr)
    {
        value_t r = path_call("appletalk.aevt.send",
                              {val_str(target), val_str(event), timeout,
                               tag ? val_str(tag) : val_none(), mode ? val_str(mode) : val_none()});
        return node_index(r);
    }
    // Sends bytes that need not be a valid stream, which is why class and id are given separately.
    int send_raw(const Bytes &stream, const char *cls = "core", const char *id = "getd")
    {
        value_t r = path_call("appletalk.aevt.send_raw",
                              {val_str("Finder"), val_bytes(stream.data(), stream.size()),
                               val_str(cls), val_str(id)});
        return node_index(r);
    }
    // Takes over the value and frees it, so the index or the error text is fetched first. The
    // error of an earlier call is cleared each time.
    int node_index(value_t r)
    {
        last_error.clear();
        int index = -1;
        if (r.kind == VK_OBJECT)
            index = obj_index(r.obj);
        else
            last_error = r.kind == VK_ERROR ? r.err : "(not an object)";
        value_free(&r);
        return index;
    }
    // Gives any kind of attribute as text: an enum by its label, a number in decimal, a map as
    // JSON. Anything else comes back in parentheses, so an error cannot pass for a plain value.
    // Reading an event this way also makes the service notice a time-out.
    std::string event_attr(int index, const char *name)
    {
        std::string path = "appletalk.aevt.events[" + std::to_string(index) + "]." + name;
        value_t v = path_get(path.c_str());
        std::string out;
        if (v.kind == VK_ENUM)
            out = v.en.labels[v.en.index];
        else if (v.kind == VK_STRING)
            out = v.s;
        else if (v.kind == VK_INT)
            out = std::to_string(v.i);
        else if (v.kind == VK_UINT)
            out = std::to_string(v.u);
        else if (v.kind == VK_MAP) {
            char buf[2048];
            value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
            out = buf;
        } else
            return "(" + error_text(v) + ")";
        value_free(&v);
        return out;
    }
    // Handles just strings and maps; a missing entry or another kind comes back as the error in
    // parentheses.
    std::string inbox_attr(int index, const char *name)
    {
        std::string path = "appletalk.aevt.inbox[" + std::to_string(index) + "]." + name;
        value_t v = path_get(path.c_str());
        std::string out;
        if (v.kind == VK_STRING) {
            out = v.s;
        } else if (v.kind == VK_MAP) {
            char buf[2048];
            value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
            out = buf;
        } else {
            return "(" + error_text(v) + ")";
        }
        value_free(&v);
        return out;
    }
    // Reading a counter does not look at the events, so an overdue event is not in the time-out
    // count until one of its own attributes is read.
    int64_t stat(const char *name)
    {
        return path_number(("appletalk.aevt.stats." + std::string(name)).c_str());
    }
    // A block from the guest on session s.
    void deliver(int s, const Bytes &body, uint32_t w1 = 0, uint32_t w2 = 0)
    {
        // Calls the service's message callback directly, as program linking would for an incoming
        // block. The words default to zero because the service reads class, id and return ID from
        // the header; word 1 matters only when the header has no class.
        aevt_owner_ops()->message(nullptr, as_ppc(&fake.sessions[s]), w1, w2, 0, body.data(),
                                  (int)body.size());
    }
    // A guest session open to the host port.
    int guest_session(const char *port = "Guest App")
    {
        // Draws from the same slots as the sessions the service opens, so the index depends on
        // what the test did before: after one send that got a session, the first guest session is
        // 1.
        FakeSession *s = &fake.sessions[fake.opened++];
        s->state = 3;
        s->id = fake.next_id++;
        s->port = port;
        return (int)(s - fake.sessions);
    }
};

TEST_F(Aevt, ClassesAreClean)
{
    value_t node = path_get("appletalk.aevt");
    ASSERT_EQ(node.kind, VK_OBJECT);
    tqtest::expect_class_clean(obj_class(node.obj));
    value_free(&node);
}

TEST_F(Aevt, SendWritesTheEventAndTakesItsReply)
{
    // The fake opens sessions in state 3, so the event is written during the call itself and reads
    // "sent" straight away.
    int ev = send("core/getd{'----':obj{want:type(prop), seld:type(pnam)}}");
    ASSERT_EQ(ev, 0) << last_error;
    EXPECT_EQ(event_attr(ev, "state"), "sent");
    EXPECT_EQ(event_attr(ev, "return_id"), "1");
    EXPECT_EQ(event_attr(ev, "class"), "core");
    EXPECT_EQ(event_attr(ev, "target"), "Finder");
    ASSERT_EQ(fake.blocks.size(), 1u);
    const Block &b = fake.blocks[0];
    EXPECT_EQ(b.words[0], 0x636F7265u);  // 'core'
    EXPECT_EQ(b.words[1], 0x67657464u);  // 'getd'
    EXPECT_EQ(b.words[2], 1u);
    // The expected header spells out all 36 bytes. The stream length fits in the last one only
    // because this stream is shorter than 256 bytes.
    const Bytes head(b.body.begin(), b.body.begin() + 36);
    EXPECT_EQ(head, (Bytes{0,   36,  0,   3,   0,   0, 0, 0, 0,
                           23,  'c', 'o', 'r', 'e', 0, 0, 0, 0,
                           'g', 'e', 't', 'd', 0,   0, 0, 0, 0,
                           1,   0,   0,   0,   0,   0, 0, 0, (uint8_t)(b.body.size() - 36)}));
    // By default the sender wants a reply, and the event says so in an attribute; that is the mark
    // at the end.
    EXPECT_EQ(text_of(b), "core/getd{'----':obj{want:type(prop), seld:type(pnam)}} +repq");
    EXPECT_EQ(stat("sent"), 1);
    EXPECT_TRUE(aevt_log.contains("AE: sent core/getd to 'Finder' (return id 1)"));

    deliver(0, message("aevt", "ansr", 1, true, stream_of("aevt/ansr{errn:-1708}")));
    EXPECT_EQ(event_attr(ev, "state"), "replied");
    EXPECT_EQ(event_attr(ev, "errn"), "-1708");
    EXPECT_EQ(event_attr(ev, "reply"),
              "{\"class\":\"aevt\",\"id\":\"ansr\",\"errn\":{\"type\":\"long\",\"data\":-1708},"
              "\"attrs\":{}}");
    // Each sent event has a session of its own, which has served its purpose once the reply is in.
    // The service closes it and gives the reason.
    EXPECT_EQ(fake.sessions[0].closes, 1);
    EXPECT_EQ(fake.sessions[0].close_reason, "the event it carried has been answered");
    EXPECT_EQ(stat("replied"), 1);
    EXPECT_TRUE(aevt_log.contains("AE: event 1 replied (errn=-1708)"));

    // Another reply for the same return ID finds no sent event and is dropped.
    deliver(0, message("aevt", "ansr", 1, true, stream_of("aevt/ansr{errn:5}")));
    EXPECT_EQ(event_attr(ev, "errn"), "-1708");
    EXPECT_TRUE(aevt_log.contains("AE: a reply arrived for unknown return id 1"));
    EXPECT_EQ(fake.blocks.size(), 1u);  // and gets no automatic reply
}

TEST_F(Aevt, QueuedUntilTheSessionOpens)
{
    // State 1 keeps the sessions from taking a message, so both events have to wait for the
    // callback.
    fake.open_state = 1;
    int a = send("core/getd", "Finder", val_none(), "first");
    int b = send("core/setd", "Finder", val_none(), "second");
    EXPECT_EQ(event_attr(a, "state"), "queued");
    EXPECT_TRUE(fake.blocks.empty());
    // A tag works as a key into the events next to the number, and an unknown one finds nothing.
    EXPECT_EQ(path_text("appletalk.aevt.events[\"second\"].id"), "setd");
    EXPECT_FALSE(tqtest::path_present("appletalk.aevt.events[\"nope\"]"));

    // The state changes before the callback, as the service may ask the link for it while handling
    // the call.
    fake.sessions[0].state = 3;
    aevt_owner_ops()->opened(nullptr, as_ppc(&fake.sessions[0]));
    EXPECT_EQ(event_attr(a, "state"), "sent");
    EXPECT_EQ(event_attr(b, "state"), "queued");  // its own session is not open yet

    aevt_owner_ops()->failed(nullptr, as_ppc(&fake.sessions[1]), "that machine went away");
    EXPECT_EQ(event_attr(b, "state"), "error");
    EXPECT_EQ(event_attr(b, "error"), "that machine went away");
    // This event was already sent, so losing the session means that no reply can come; the other
    // failed before it was written and takes the text it was given.
    aevt_owner_ops()->closed(nullptr, as_ppc(&fake.sessions[0]));
    EXPECT_EQ(event_attr(a, "state"), "error");
    EXPECT_EQ(event_attr(a, "error"), "the session closed before a reply arrived");
    // Sessions program linking ended are not closed a second time.
    EXPECT_EQ(fake.sessions[0].closes + fake.sessions[1].closes, 0);
    EXPECT_EQ(stat("errors"), 2);
}

// Program linking ends every session without telling its owner when the
// stack leaves the link, and reuses the slots: an event must not act on a
// session that has taken its old one's place.
TEST_F(Aevt, SessionsEndedSilentlyAreLetGo)
{
    // Leaves one event waiting on slot 0 and one already sent on slot 1, the two situations in
    // which an event holds a session.
    fake.open_state = 1;
    int queued = send("core/getd");
    fake.open_state = 3;
    int sent = send("core/getd", "Finder", val_uint(8, 10));
    ASSERT_EQ(fake.blocks.size(), 1u);
    for (int i = 0; i < 2; i++) {
        fake.sessions[i].id = fake.next_id++;  // ended silently, the slot taken again
        fake.sessions[i].state = 3;
    }
    // The pointer matches the queued event's session but the id does not. Going by the pointer
    // alone would write the event to whoever has the slot now.
    aevt_owner_ops()->opened(nullptr, as_ppc(&fake.sessions[0]));
    EXPECT_EQ(fake.blocks.size(), 1u) << "nothing goes out on another's session";
    EXPECT_EQ(event_attr(queued, "state"), "error");
    EXPECT_EQ(event_attr(queued, "error"), "the session closed before a reply arrived");
    // The budget of 10 has long run out as well, yet the event ends in error and not in time-out:
    // the loss of the session is found first.
    fake.instructions = 100;
    EXPECT_EQ(event_attr(sent, "state"), "error");
    // Closing here would end the sessions of the new holders.
    EXPECT_EQ(fake.sessions[0].closes + fake.sessions[1].closes, 0);
    // The close concerns the slot's new holder, so the old event is left alone and the error count
    // stays at two.
    aevt_owner_ops()->closed(nullptr, as_ppc(&fake.sessions[1]));
    EXPECT_EQ(stat("errors"), 2);
}

TEST_F(Aevt, NoReplyModeKeepsTheSession)
{
    // With no reply to wait for, the event counts as replied as soon as it is written, and its
    // session is left open.
    int ev = send("misc/dosc{'----':\"beep\"}", "Finder", val_none(), nullptr, "no_reply");
    EXPECT_EQ(event_attr(ev, "state"), "replied");
    ASSERT_EQ(fake.blocks.size(), 1u);
    EXPECT_EQ(text_of(fake.blocks[0]), "misc/dosc{'----':\"beep\"}");  // no 'repq'
    EXPECT_EQ(fake.sessions[0].closes, 0);
    // A failure of a replied event is ignored.
    aevt_owner_ops()->closed(nullptr, as_ppc(&fake.sessions[0]));
    EXPECT_EQ(event_attr(ev, "state"), "replied");
    EXPECT_EQ(stat("errors"), 0);
}

TEST_F(Aevt, ReplyBudgetCountsInstructions)
{
    fake.instructions = 1000;
    // The three events cover the cases: a budget of 100 instructions, a budget of zero, which
    // means no limit, and the default.
    int a = send("core/getd", "Finder", val_uint(8, 100));
    int b = send("core/getd", "Finder", val_uint(8, 0));
    int c = send("core/getd");
    EXPECT_EQ(event_attr(a, "state"), "sent");
    // Sent at 1000 with a budget of 100, the event is still in time at 1100. Only at 1101 have
    // more than 100 instructions passed.
    fake.instructions = 1100;
    EXPECT_EQ(event_attr(a, "state"), "sent");
    fake.instructions = 1101;
    EXPECT_EQ(stat("timeouts"), 0);  // noticed only when someone looks
    // The error is read before the state on purpose: whichever attribute is read first has to
    // bring the time-out about.
    EXPECT_EQ(event_attr(a, "error"), "no reply within the instruction budget");
    EXPECT_EQ(event_attr(a, "state"), "timeout");
    EXPECT_EQ(stat("timeouts"), 1);
    EXPECT_EQ(fake.sessions[0].closes, 1);

    // Past the default budget, a reply that comes before anyone looks still counts.
    fake.instructions = 1000 + AEVT_DEFAULT_BUDGET + 1;
    // The third send has return ID 3 and session 2. An arriving reply is matched without a check
    // of the budget, so being late does no harm as long as nobody has read the event.
    deliver(2, message("aevt", "ansr", 3, false, stream_of("aevt/ansr{errn:0}")));
    EXPECT_EQ(event_attr(c, "state"), "replied");
    fake.instructions = UINT64_MAX;
    EXPECT_EQ(event_attr(b, "state"), "sent");  // no budget, no time-out
}

TEST_F(Aevt, SendRefusalsAndFailures)
{
    // Offsets count from zero: "core" ends at 4, where the slash is missing, and in
    // "core/getd{x:}" the closing brace stands at 12, where the value should begin.
    const struct {
        const char *target, *event, *error;
    } refusals[] = {
        {"Finder", "core", "cannot parse the event: expected '/' at offset 4"},
        {"Finder", "core/getd{x:}", "cannot parse the event: expected an integer at offset 12"},
    };
    for (const auto &r : refusals) {
        EXPECT_EQ(send(r.event, r.target), -1);
        EXPECT_EQ(last_error, r.error);
    }
    // An empty argument is refused by name before any event is made; only the name is checked, not
    // the whole wording.
    EXPECT_EQ(send("core/getd", ""), -1);
    EXPECT_NE(last_error.find("target"), std::string::npos) << last_error;
    EXPECT_EQ(send("", "Finder"), -1);
    EXPECT_NE(last_error.find("event"), std::string::npos) << last_error;

    // Failures after the checks still give the event, in the state error.
    fake.open_fails = true;
    // A failed open uses no slot of the fake, so the next event gets session 0 and the one after
    // it session 1.
    int a = send("core/getd");
    EXPECT_EQ(event_attr(a, "state"), "error");
    EXPECT_EQ(event_attr(a, "error"), "no PPC session slot is free");
    fake.open_fails = false;
    fake.write_result = -1;
    int b = send("core/getd");
    EXPECT_EQ(event_attr(b, "error"), "the session would not take the message");
    // A session that refuses the message is of no more use to the event, so the service closes it.
    EXPECT_EQ(fake.sessions[0].closes, 1);
    fake.write_result = 0;

    // A request too large to encode waits queued and fails when its session opens.
    fake.open_state = 1;
    // The text parses, so the send is accepted. The size of the stream comes to light only when it
    // is encoded for writing, and that waits for the session.
    std::string big = "core/setd{data:\"" + std::string(40000, 'x') + "\"}";
    int c = send(big.c_str());
    EXPECT_EQ(event_attr(c, "state"), "queued");
    fake.sessions[1].state = 3;
    aevt_owner_ops()->opened(nullptr, as_ppc(&fake.sessions[1]));
    EXPECT_EQ(event_attr(c, "error"), "the event does not fit in 32768 bytes");
    // The two failed events took 1 and 2; the refused calls at the top took none.
    EXPECT_EQ(event_attr(c, "return_id"), "3");  // every event that got past the checks counts
    EXPECT_EQ(stat("errors"), 3);
}

TEST_F(Aevt, TwoHundredFiftySixEventsPerStack)
{
    // Failed events keep their places too, so the table can be filled without opening a single
    // session.
    fake.open_fails = true;
    for (int i = 0; i < AEVT_EVENTS; i++)
        ASSERT_EQ(send("core/getd"), i);
    // Indexes start at 0 and return IDs at 1, which puts 256 at index 255.
    EXPECT_EQ(event_attr(255, "return_id"), "256");
    EXPECT_EQ(send("core/getd"), -1);
    EXPECT_EQ(last_error, "no room for another event on this connection (limit 256)");
    EXPECT_EQ(send_raw(stream_of("core/getd")), -1);
    EXPECT_EQ(last_error, "no room for another event on this connection (limit 256)");
    path_call("appletalk.aevt.inbox.clear");
    EXPECT_EQ(send("core/getd"), -1);  // clearing the inbox frees no event slot

    // Detaching the stack empties the table; the nodes stay and read empty.
    value_t node = path_get("appletalk.aevt.events[0]");
    ASSERT_EQ(node.kind, VK_OBJECT);
    // error_text gives nothing because the read returned a value; the event's own error is an
    // ordinary string attribute.
    EXPECT_EQ(error_text(obj_ref_get(obj_resolve_path(node.obj, "error"))), "");
    atalk_stack_deactivate(stack);
    EXPECT_FALSE(tqtest::path_present("appletalk.aevt.events[0]"));
    value_t state = obj_ref_get(obj_resolve_path(node.obj, "state"));
    EXPECT_EQ(state.kind, VK_ENUM);
    EXPECT_EQ(state.en.index, 0);  // queued
    value_t target = obj_ref_get(obj_resolve_path(node.obj, "target"));
    EXPECT_STREQ(value_text(&target), "");
    value_free(&target);
    // A detached stack refuses the send before it takes a return ID, as does a full table, so the
    // next ID after 256 is 257.
    EXPECT_EQ(send("core/getd"), -1);
    EXPECT_EQ(last_error, "no machine is connected to the network");
    atalk_stack_activate(stack);
    fake.open_fails = false;
    // The index starts from 0 again because the table was emptied, while the return ID goes on. A
    // late reply to an old event therefore cannot match a new one.
    ASSERT_EQ(send("core/getd"), 0);
    EXPECT_EQ(event_attr(0, "return_id"), "257");  // return IDs carry on
}

TEST_F(Aevt, InboxKeepsGuestEventsAndAnswersThem)
{
    int s = guest_session("Scriptable Text");
    deliver(s, message("misc", "dosc", 7, false, stream_of("misc/dosc{'----':\"hello\"}")));
    EXPECT_EQ(inbox_attr(0, "sender"), "Scriptable Text");
    EXPECT_EQ(inbox_attr(0, "class"), "misc");
    EXPECT_EQ(inbox_attr(0, "text"), "misc/dosc{'----':\"hello\"}");
    EXPECT_EQ(inbox_attr(0, "error"), "");
    EXPECT_EQ(inbox_attr(0, "event"),
              "{\"class\":\"misc\",\"id\":\"dosc\",\"----\":{\"type\":\"TEXT\",\"data\":\"hello\"},"
              "\"attrs\":{}}");
    ASSERT_EQ(fake.blocks.size(), 1u);
    const Block &reply = fake.blocks[0];
    EXPECT_EQ(reply.session, s);
    // The return ID must appear both in the block's third word and in the header, since the guest
    // may go by either.
    EXPECT_EQ(reply.words[2], 7u);
    EXPECT_EQ(be32(&reply.body[24]), 7u);
    EXPECT_EQ(reply.body[23], 1);  // the reply flag
    EXPECT_EQ(Bytes(reply.body.begin() + 36, reply.body.end()), stream_of("aevt/ansr{errn:0}"));
    EXPECT_EQ(stat("received"), 1);
    EXPECT_EQ(stat("auto_replies"), 1);
    EXPECT_EQ(fake.sessions[s].closes, 0);  // guests' sessions are theirs to close

    // An event that does not decode is kept with its error and answered.
    deliver(s, message("misc", "dosc", 8, false, Bytes{'a', 'e', 'v', 't', 0, 1, 0, 2}));
    EXPECT_EQ(inbox_attr(1, "error"), "malformed Apple event: unsupported AETF version 0x00010002");
    EXPECT_EQ(inbox_attr(1, "event"), "{}");
    EXPECT_EQ(inbox_attr(1, "text"), "");
    EXPECT_EQ(stat("auto_replies"), 2);

    // A full inbox answers but does not keep; clear makes room from slot 0.
    for (int i = 2; i < AEVT_INBOX; i++)
        deliver(s, message("misc", "dosc", 100 + i, false, stream_of("misc/dosc")));
    deliver(s, message("misc", "full", 200, false, stream_of("misc/full")));
    EXPECT_EQ(stat("received"), 33);
    EXPECT_EQ(stat("dropped"), 1);
    EXPECT_EQ(stat("auto_replies"), 33);
    EXPECT_TRUE(aevt_log.contains(
        "AE: the inbox is full; answering but not keeping misc/full (inbox.clear() makes room)"));
    EXPECT_EQ(path_number("appletalk.aevt.inbox.count"), 32);
    // Clearing empties the entries but is not a reset of the service; the following event lands in
    // slot 0.
    path_call("appletalk.aevt.inbox.clear");
    EXPECT_EQ(path_number("appletalk.aevt.inbox.count"), 0);
    deliver(s, message("core", "getd", 300, false, stream_of("core/getd")));
    EXPECT_EQ(inbox_attr(0, "class"), "core");
}

TEST_F(Aevt, BlocksThatAreNoEvents)
{
    int s = guest_session();
    deliver(s, Bytes(35, 0));
    EXPECT_EQ(stat("malformed"), 1);
    EXPECT_TRUE(aevt_log.contains("AE: a 35-byte block is too short to be a high-level event"));
    Bytes header_short = message("core", "getd", 1, false, {});
    // A length of 35 would cut into the fixed fields, and 37 points past the end of a 36-byte
    // block. With the short block before them that makes three malformed ones.
    header_short[1] = 35;
    deliver(s, header_short);
    Bytes header_long = message("core", "getd", 1, false, {});
    header_long[1] = 37;
    deliver(s, header_long);
    EXPECT_EQ(stat("malformed"), 3);
    EXPECT_TRUE(aevt_log.contains("AE: high-level event header length 37 is not usable"));

    // A stream longer than the block is dropped without being counted.
    deliver(s, message("core", "getd", 1, false, stream_of("core/getd"), 36, 100));
    EXPECT_EQ(stat("malformed"), 3);
    EXPECT_EQ(stat("received"), 0);
    EXPECT_TRUE(aevt_log.contains("AE: the event claims 100 bytes but the block holds 12"));

    // A 40-byte header moves the stream; a zero class takes word 1; a newer
    // version is read anyway.
    Bytes moved = message("\0ore", "getd", 2, false, stream_of("core/getd{x:1}"), 40);
    moved[3] = 4;
    deliver(s, moved, 0x6A6B6C6D);
    EXPECT_EQ(inbox_attr(0, "class"), "jklm");
    // The key x is padded with spaces to four characters, and in that form it has to be printed in
    // quotes.
    EXPECT_EQ(inbox_attr(0, "text"), "jklm/getd{'x   ':1}");
    EXPECT_TRUE(aevt_log.contains("AE: high-level event version 4 is newer than we know"));
    EXPECT_EQ(fake.blocks.size(), 1u);  // only the real event was answered
}

TEST_F(Aevt, RequestWithoutReplyFlagMatchesASentEvent)
{
    int ev = send("core/getd");
    // Not yet a reply (flag clear, but return ID 1 is a sent event): taken as the reply.
    deliver(0, message("aevt", "ansr", 1, false, stream_of("aevt/ansr{errn:3}")));
    EXPECT_EQ(event_attr(ev, "state"), "replied");
    EXPECT_EQ(event_attr(ev, "errn"), "3");
    // The same return ID again, the event no longer sent: a new inbox event.
    int s = guest_session();
    // The return ID was chosen by the guest and equals one the host used before. Since that event
    // is no longer waiting, the block is taken as a new event and not as a second reply.
    deliver(s, message("core", "getd", 1, false, stream_of("core/getd")));
    EXPECT_EQ(inbox_attr(0, "id"), "getd");
    // A reply that does not decode fails its event.
    int bad = send("core/getd");
    // The event went out on session 2, after the guest took slot 1, yet its reply comes in on
    // session 1: the return ID alone makes the match.
    deliver(1, message("aevt", "ansr", 2, true, Bytes{'x'}));
    EXPECT_EQ(event_attr(bad, "error"),
              "malformed Apple event: the stream does not start with an aevt header");
}

TEST_F(Aevt, AutoReplyTemplate)
{
    // The text ends right after the colon, so the missing value is reported at 15, the length of
    // the text.
    EXPECT_EQ(path_set("appletalk.aevt.auto_reply", val_str("aevt/ansr{errn:")),
              "that reply template does not parse: expected an integer at offset 15");
    // A refused template leaves the setting as it was.
    EXPECT_EQ(path_text("appletalk.aevt.auto_reply"), "");
    EXPECT_EQ(path_set("appletalk.aevt.auto_reply", val_str("aevt/ansr{errn:-1, '----':\"no\"}")),
              "");
    int s = guest_session();
    deliver(s, message("core", "getd", 9, false, stream_of("core/getd")));
    ASSERT_EQ(fake.blocks.size(), 1u);
    EXPECT_EQ(text_of(fake.blocks[0]), "aevt/ansr{errn:-1, '----':\"no\"}");

    // Stored cut at 255 characters: this one then no longer parses.
    std::string template_text = "aevt/ansr{x:\"" + std::string(250, 'y') + "\"}";
    EXPECT_EQ(path_set("appletalk.aevt.auto_reply", val_str(template_text.c_str())), "");
    EXPECT_EQ(path_text("appletalk.aevt.auto_reply").size(), 255u);
    deliver(s, message("core", "getd", 10, false, stream_of("core/getd")));
    // Still one block: without a usable template the event goes unanswered.
    EXPECT_EQ(fake.blocks.size(), 1u);
    EXPECT_TRUE(aevt_log.contains("AE: the auto-reply template does not parse — unterminated "
                                  "string at offset 255"));

    // Writing an empty text brings back the built-in reply.
    EXPECT_EQ(path_set("appletalk.aevt.auto_reply", val_str("")), "");
    deliver(s, message("core", "getd", 11, false, stream_of("core/getd")));
    ASSERT_EQ(fake.blocks.size(), 2u);
    EXPECT_EQ(text_of(fake.blocks[1]), "aevt/ansr{errn:0}");
}

TEST_F(Aevt, HostPortAttributes)
{
    EXPECT_EQ(path_number("appletalk.aevt.enabled"), 1);
    EXPECT_EQ(path_text("appletalk.aevt.port_name"), "tq-host");
    EXPECT_EQ(path_set("appletalk.aevt.port_name", val_str("Host Mac")), "");
    EXPECT_EQ(fake.port_name, "Host Mac");
    // Switching the port off must not touch the name set just before.
    EXPECT_EQ(path_set("appletalk.aevt.enabled", val_bool(false)), "");
    EXPECT_FALSE(fake.port_enabled);
    EXPECT_EQ(fake.port_name, "Host Mac");
    // Both attributes go through the same link call, so one refusal shows in both, each with its
    // own introduction.
    fake.rename_fails = true;
    EXPECT_EQ(path_set("appletalk.aevt.port_name", val_str("x")),
              "cannot rename the host program-linking port: the name is taken");
    EXPECT_EQ(path_set("appletalk.aevt.enabled", val_bool(true)),
              "cannot change the host program-linking port: the name is taken");
}

TEST_F(Aevt, SendRawPutsTheBytesOnTheWire)
{
    const Bytes stream = stream_of("core/getd{'----':1}");
    int ev = send_raw(stream);
    EXPECT_EQ(event_attr(ev, "state"), "sent");
    // There is no text to show for raw bytes. The request is decoded from the stream instead, so
    // it reads like that of any other event.
    EXPECT_EQ(event_attr(ev, "text"), "(raw)");
    EXPECT_EQ(event_attr(ev, "request"),
              "{\"class\":\"core\",\"id\":\"getd\",\"----\":{\"type\":\"long\",\"data\":1},"
              "\"attrs\":{}}");
    ASSERT_EQ(fake.blocks.size(), 1u);
    EXPECT_EQ(Bytes(fake.blocks[0].body.begin() + 36, fake.blocks[0].body.end()), stream);
    EXPECT_EQ(stat("sent"), 1);

    // Garbage goes out as it is; its request reads empty.
    int junk = send_raw(Bytes{1, 2, 3}, "ab", "c");
    EXPECT_EQ(event_attr(junk, "class"), "ab  ");
    EXPECT_EQ(event_attr(junk, "request"), "{}");
    EXPECT_EQ(fake.blocks.size(), 2u);

    fake.open_state = 1;
    // A raw event does not wait in the queue: if its session is not open at once, the event fails
    // and the new session is closed again.
    int later = send_raw(stream);
    EXPECT_EQ(event_attr(later, "error"), "no session to that port is open yet; browse and retry");
    EXPECT_EQ(fake.sessions[2].closes, 1);
    fake.open_state = 3;
    // One byte over the limit of 32768.
    int huge = send_raw(Bytes(32769, 0));
    EXPECT_EQ(event_attr(huge, "error"), "the event is too large to send");
}

}  // namespace
