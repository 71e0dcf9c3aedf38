// Apple events over program linking and ADSP, with a guest machine on the
// LocalTalk wire: an event the guest sends gets its automatic reply, and an
// event the host sends reaches a browsed port and takes the guest's reply.

#include <cstring>

#include "core/network/adsp.h"
#include "core/network/adsp_guest.h"
#include "core/network/aevt_service.h"
#include "core/network/aevt_stream.h"
#include "core/network/aevt_text.h"
#include "core/network/atalk_fixture.h"
#include "core/network/ppc_guest.h"
#include "core/network/ppc_linking.h"
#include "support/object_checks.h"

namespace {

using namespace atalktest;
using tqtest::path_call;
using tqtest::path_number;
using tqtest::path_text;

constexpr uint8_t kGs = 0x70;     // the guest's socket for connections it opens
constexpr uint8_t kGPort = 0xF0;  // the guest's program-linking socket

// Turns one event from its text form into the encoded stream. A negative count from the encoder
// becomes an empty result, so a line that cannot be encoded shows up as a failed comparison in the
// test and not as a wild resize.
Bytes stream_of(const char *line)
{
    value_t event = ae_text_parse(line, nullptr, 0);
    Bytes out(AEVT_STREAM_MAX);
    int32_t n = ae_stream_encode(&event, out.data(), AEVT_STREAM_MAX, nullptr, 0);
    value_free(&event);
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

// A message block carrying a high-level event (the host writes version 3).
Bytes event_block(const char *cls, const char *id, uint32_t return_id, bool reply,
                  const Bytes &stream, uint8_t version = 2)
{
    // Numbers in the header are big-endian, so setting the low byte is enough for the length, the
    // version and the 23. The class sits at 10, the id at 18, and from 24 come the return ID, a
    // zero word and the stream length.
    Bytes h(AEVT_HEADER, 0);
    h[1] = AEVT_HEADER;
    h[3] = version;
    h[9] = 23;
    std::memcpy(&h[10], cls, 4);
    std::memcpy(&h[18], id, 4);
    h[23] = reply ? 1 : 0;
    Bytes tail;
    put32(tail, return_id);
    put32(tail, 0);
    put32(tail, (uint32_t)stream.size());
    std::copy(tail.begin(), tail.end(), h.begin() + 24);
    h.insert(h.end(), stream.begin(), stream.end());
    // The words in front of the body repeat the class, id and return ID. The first two are read
    // back from the header, so the two copies cannot disagree.
    return block(get32(h, 10), get32(h, 18), return_id, h);
}

class AevtOverPpc : public Stack {
protected:
    // The label is copied into a string before the value is freed; a path that gives no enum reads
    // as "?".
    static std::string state_of(int index)
    {
        std::string path = "appletalk.aevt.events[" + std::to_string(index) + "].state";
        value_t v = tqtest::path_get(path.c_str());
        std::string label = v.kind == VK_ENUM ? v.en.labels[v.en.index] : "?";
        value_free(&v);
        return label;
    }
    tqtest::LogCapture log{{"ppctoolbox", "adsp", "aevt"}, 3};
    // The first function puts a guest frame on the wire, the second collects what the host has
    // sent since the last call.
    GuestAdsp g{[this](const Bytes &f) { guest(f); }, [this] { return take_data(); }};

    void SetUp() override
    {
        Stack::SetUp();
        // Other tests may have taken the host port over; the service owns it.
        ppctoolbox_set_owner(aevt_owner_ops(), nullptr);
        char message[192];
        ASSERT_EQ(ppctoolbox_set_port_name("tq-host", 1, message, sizeof message), 0) << message;
    }
};

TEST_F(AevtOverPpc, GuestEventGetsTheAutomaticReply)
{
    ASSERT_TRUE(g.open(kGs, PPC_HOST_SOCKET));
    g.message(kGs, sreq("Script Editor", "tq-host"));
    ASSERT_EQ(g.messages(kGs), (std::vector<Bytes>{tagged("SAPT", 0)}));
    // The return ID 7 is what ties the reply to this event; the automatic reply must bring it
    // back.
    g.message(kGs, event_block("misc", "dosc", 7, false, stream_of("misc/dosc{'----':\"beep\"}")));
    g.pump();
    std::vector<Bytes> r = g.messages(kGs);
    ASSERT_EQ(r.size(), 1u) << log.text();
    // The host writes version 3 where the guest wrote 2, so the expected block overrides the
    // default version.
    EXPECT_EQ(r[0], event_block("aevt", "ansr", 7, true, stream_of("aevt/ansr{errn:0}"), 3));
    EXPECT_EQ(path_text("appletalk.aevt.inbox[0].text"), "misc/dosc{'----':\"beep\"}");
    EXPECT_EQ(path_text("appletalk.aevt.inbox[0].sender"), "Script Editor");
}

TEST_F(AevtOverPpc, HostSendsAndTakesTheReply)
{
    char message[192];
    ASSERT_EQ(ppctoolbox_browse(message, sizeof message), 0) << message;
    uint8_t id = 0;
    // The guest's answer must carry the id of the host's name lookup, which is the second byte of
    // the NBP packet.
    for (const Bytes &f : take_data())
        if (parse(f).type == DDP_TYPE_NBP)
            id = parse(f).data[1];
    guest(ddp_frame(
        kHost, kGuest, PPC_FIRST_SOCKET, 0xFD, DDP_TYPE_NBP,
        nbp_packet(NBP_LOOKUP_REPLY, id, {{"Guest Mac", "PPCToolBox", "*", kGuest, kGPort}})));
    g.pump();
    // Reading the messages also removes them, so the later counts cover only what arrives after
    // this.
    g.messages(kGPort);  // the port list request
    g.message(kGPort, port_info("Finder", "MACSmfdr"));
    g.message(kGPort, {'L', 'R', 'S', 'P', 0, 1});

    value_t ev =
        path_call("appletalk.aevt.send", {val_str("Finder"), val_str("core/getd{'----':1}")});
    ASSERT_EQ(ev.kind, VK_OBJECT) << tqtest::error_text(ev);
    // The event waits here because the guest has not accepted the session yet. The pump brings out
    // the session request, and only the SAPT answer lets the event itself follow.
    EXPECT_EQ(state_of(0), "queued");
    g.pump();
    std::vector<Bytes> r = g.messages(kGPort);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Bytes(r[0].begin(), r[0].begin() + 4), (Bytes{'S', 'R', 'E', 'Q'}));
    g.message(kGPort, tagged("SAPT", 0));
    g.pump();
    r = g.messages(kGPort);
    ASSERT_EQ(r.size(), 1u) << log.text();
    uint32_t return_id = get32(r[0], 8);
    // Three words of four bytes stand before the body, so the header's return ID at 24 lies at 36
    // in the message. It must equal the third word, at 8.
    EXPECT_EQ(get32(r[0], 12 + 24), return_id);
    g.message(kGPort,
              event_block("aevt", "ansr", return_id, true, stream_of("aevt/ansr{errn:-1728}")));
    EXPECT_EQ(state_of(0), "replied") << log.text();
    EXPECT_EQ(path_number("appletalk.aevt.events[0].errn"), -1728);
    EXPECT_EQ(path_number("appletalk.aevt.stats.replied"), 1);
    EXPECT_TRUE(g.ends[kGPort].closed) << "the answered event's session ends";
}

}  // namespace
