// The AFP servers as a workstation finds them on the wire: by NBP lookup of
// their names, then their status blocks over ASP GetStatus.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/network/afp_meta.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_net.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/network/asp.h"
#include "core/network/atalk_fixture.h"

namespace {

using namespace atalktest;

// Plays the workstation: each helper builds a frame, hands it to the stack with guest() and reads
// the answers from take_data(). The session members let a test send its commands one after another
// without numbering them.
class AfpNet : public Stack {
protected:
    void SetUp() override
    {
        Stack::SetUp();
        // Other tests of this program put stand-ins in the first ASP slot.
        afp_net_set_first_server(afp_server_create());
    }

    // "object:type@zone/socket" of every tuple of the replies to one lookup.
    std::vector<std::string> lookup(const Tuple &t)
    {
        // The lookup goes to node $FF, the broadcast address, and to socket 2, where NBP listens.
        guest(ddp_frame(0xFF, kGuest, 2, 0xFD, DDP_TYPE_NBP, nbp_packet(NBP_LOOKUP, 7, {t})));
        std::vector<std::string> out;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            // The high four bits of the first byte are the NBP function and the low four the
            // number of tuples, so $31 is a reply with one tuple. Other frames are passed over.
            if (d.type != DDP_TYPE_NBP || d.data.size() < 2 || d.data[0] >> 4 != NBP_LOOKUP_REPLY)
                continue;
            size_t at = 2;
            for (int i = 0; i < (d.data[0] & 15) && at + 5 < d.data.size(); i++) {
                // A tuple opens with network (2 bytes), node, socket and enumerator, which puts
                // the socket at offset 3 and the names after 5 bytes.
                uint8_t socket = d.data[at + 3];
                at += 5;
                std::string names[3];
                // Object, type and zone follow as three strings, each with a length byte in front;
                // the position advances by that length plus one.
                for (std::string &n : names) {
                    n.assign(d.data.begin() + long(at) + 1,
                             d.data.begin() + long(at) + 1 + d.data[at]);
                    at += 1u + d.data[at];
                }
                out.push_back(names[0] + ":" + names[1] + "@" + names[2] + "/" +
                              std::to_string(socket));
            }
        }
        return out;
    }

    // The status block a GetStatus to socket gives, its ATP packets joined.
    Bytes get_status(uint8_t socket)
    {
        // $40 marks an ATP request and the bitmap $FF asks for up to eight response packets, as a
        // status block may need more than one.
        guest(ddp_frame(kHost, kGuest, socket, 0xE0, DDP_TYPE_ATP,
                        atp_packet(0x40, 0xFF, 0x321, {ASP_GET_STATUS, 0, 0, 0})));
        Bytes block;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            EXPECT_EQ(d.type, DDP_TYPE_ATP);
            EXPECT_EQ(d.src_socket, socket);
            // Eight bytes of ATP header, the last four being the user bytes, come before the data.
            // An unanswered request leaves the block empty.
            if (d.data.size() >= 8)
                block.insert(block.end(), d.data.begin() + 8, d.data.end());
        }
        return block;
    }

    // One workstation's ASP session to the first server, as in the tests
    // below: its id, the next transaction and the next sequence number.
    uint8_t id = 0;
    // asp() advances both after a request. A fresh transaction number keeps a late reply from
    // being taken for the current one.
    uint16_t tid = 0x700, seq = 0;

    static Bytes be16(uint32_t v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; }
    // AFP numbers go out high byte first: 1000 becomes 00 00 03 E8.
    static Bytes be32(uint32_t v)
    {
        return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }
    static Bytes join(std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // A path argument: type 2, length, characters. An empty name gives {2, 0}, which means the
    // directory whose id stands before it.
    static Bytes name(const char *n)
    {
        Bytes b = {2, uint8_t(std::strlen(n))};
        b.insert(b.end(), n, n + std::strlen(n));
        return b;
    }
    static Bytes login()
    {
        // Command 18, then the version string with its length 14 and the login method with its
        // length 15, written as \x0F inside the literal. The lengths must follow any change of the
        // texts.
        Bytes b = {18, 14};
        for (const char *s : {"AFPVersion 2.1", "\x0FNo User Authent"})
            b.insert(b.end(), s, s + std::strlen(s));
        return b;
    }
    // OpenSess from workstation socket $E0: the session id, 0 when refused.
    uint8_t asp_open()
    {
        guest(ddp_frame(kHost, kGuest, 8, 0xE0, DDP_TYPE_ATP,
                        atp_packet(0x40, 0xFF, tid++, {ASP_OPEN_SESS, 0xE0, 0x01, 0x00}, {})));
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            // The reply's user bytes start at offset 4 with the session socket, and the session id
            // follows at offset 5. Without a reply id keeps its earlier value, which is 0 in a new
            // fixture.
            if (d.data.size() >= 8)
                id = d.data[5];
        }
        // Numbering starts again with each session, so the first command carries sequence number
        // 0.
        seq = 0;
        return id;
    }
    // One ASP request: the result (user bytes as a number) and the joined
    // reply data; a Write's data goes out when WriteContinue asks for it.
    int32_t asp(uint8_t function, const Bytes &data, Bytes *out, const Bytes &write_data = {})
    {
        // Kept aside because tid moves on here, while the replies still have to be matched to this
        // request at the end.
        uint16_t request_tid = tid++;
        guest(ddp_frame(kHost, kGuest, 8, 0xE0, DDP_TYPE_ATP,
                        atp_packet(0x40, 0xFF, request_tid,
                                   {function, id, uint8_t(seq >> 8), uint8_t(seq)}, data)));
        seq++;
        std::vector<Bytes> frames = take_data();
        // A Write takes two transactions: the server answers the request with a WriteContinue
        // request of its own, and the data goes back as the response to that. The result of the
        // Write itself comes after the data.
        if (function == ASP_WRITE) {
            uint16_t wc_tid = 0;
            for (const Bytes &f : frames) {
                Datagram d = parse(f);
                if (d.data.size() >= 8 && d.data[4] == ASP_WRITE_CONTINUE)
                    wc_tid = uint16_t(d.data[2] << 8 | d.data[3]);
            }
            EXPECT_NE(wc_tid, 0);
            // What arrived so far has served its purpose; the final reply is looked for among the
            // frames that follow the data.
            frames.clear();
            for (size_t at = 0, n = 0; at < write_data.size(); at += 578, n++) {
                size_t end = std::min(write_data.size(), at + 578);
                // $80 marks a response and $90 adds end of message on the last packet. 1000 bytes
                // go out as 578 with $80 and number 0, then 422 with $90 and number 1.
                uint8_t ctrl = end == write_data.size() ? 0x90 : 0x80;
                guest(ddp_frame(kHost, kGuest, 8, 0xE0, DDP_TYPE_ATP,
                                atp_packet(ctrl, uint8_t(n), wc_tid, {0, 0, 0, 0},
                                           Bytes(write_data.begin() + long(at),
                                                 write_data.begin() + long(end)))));
                for (Bytes &f : take_data())
                    frames.push_back(f);
            }
        }
        // Stays 1 when no reply matches. The AFP results expected in these tests are 0 or
        // negative, so 1 reads as "not answered".
        int32_t result = 1;
        for (const Bytes &f : frames) {
            Datagram d = parse(f);
            // The top two bits of an ATP response are 10, which drops the server's own requests;
            // the transaction number drops answers to anything else.
            if (d.data.size() < 8 || (d.data[0] & 0xC0) != 0x80 ||
                uint16_t(d.data[2] << 8 | d.data[3]) != request_tid)
                continue;
            result = int32_t(uint32_t(d.data[4]) << 24 | uint32_t(d.data[5]) << 16 |
                             uint32_t(d.data[6]) << 8 | d.data[7]);
            // Data is appended and out is not cleared, so a vector used for two requests holds
            // both replies in turn.
            if (out)
                out->insert(out->end(), d.data.begin() + 8, d.data.end());
        }
        return result;
    }

    static Bytes expected_status(afp_server_t *server)
    {
        uint8_t *b = nullptr;
        size_t n = 0;
        EXPECT_EQ(afp_asp_status(server, &b, &n), 0);
        Bytes out(b, b + n);
        // The status call allocates the block and the caller frees it, which is why the bytes are
        // copied out first.
        std::free(b);
        return out;
    }
    static std::string server_name(const Bytes &status)
    {
        // The name's length is at offset 10 and its text starts at 11. Both are checked against
        // the block's size, so an empty or short reply gives "" instead of reading past the end.
        if (status.size() < 11 || status.size() < 11u + status[10])
            return "";
        return std::string(status.begin() + 11, status.begin() + 11 + status[10]);
    }
};

TEST_F(AfpNet, AWorkstationFindsTheServerAndReadsItsStatus)
{
    // "=" matches any object name and "*" is the workstation's own zone. Comparing the whole list
    // also shows that exactly one server answers.
    EXPECT_EQ(lookup({"=", "AFPServer", "*"}),
              std::vector<std::string>{"Shared Folders:AFPServer@*/8"});
    EXPECT_EQ(lookup({"Shared Folders", "AFPServer", "*"}),
              std::vector<std::string>{"Shared Folders:AFPServer@*/8"});
    Bytes status = get_status(8);
    // The block on the wire must equal, byte for byte, the one the server builds when asked
    // directly.
    EXPECT_EQ(status, expected_status(afp_server_create()));
    EXPECT_EQ(server_name(status), "Shared Folders");

    if (have_tshark()) {
        std::vector<std::string> lines = dissect("frame.number nbp.object afp.server_name");
        bool object = false, server = false;
        for (const std::string &l : lines) {
            object |= l.find("|Shared Folders|") != std::string::npos;
            // Fields are separated by "|". A status reply has no NBP object, so the server name
            // follows an empty column.
            server |= l.find("||Shared Folders") != std::string::npos;
        }
        EXPECT_TRUE(object) << ::testing::PrintToString(lines);
        EXPECT_TRUE(server) << ::testing::PrintToString(lines);
    }
}

TEST_F(AfpNet, RenamedDisabledAndAddedServersFollowOnTheWire)
{
    char msg[192];
    ASSERT_EQ(afp_set_server_name("Host Files", msg, sizeof msg), 0) << msg;
    EXPECT_EQ(lookup({"=", "AFPServer", "*"}),
              std::vector<std::string>{"Host Files:AFPServer@*/8"});
    EXPECT_EQ(server_name(get_status(8)), "Host Files");
    // Other tests here look for this server as "Shared Folders", so the name is put back.
    ASSERT_EQ(afp_set_server_name("Shared Folders", msg, sizeof msg), 0) << msg;

    ASSERT_EQ(afp_set_enabled(false, msg, sizeof msg), 0);
    EXPECT_TRUE(lookup({"=", "AFPServer", "*"}).empty());
    ASSERT_EQ(afp_set_enabled(true, msg, sizeof msg), 0);

    // The return value is the index of the new server, used below with afp_server_at(1). It
    // listens on its own socket, 10, beside the first server's 8.
    ASSERT_EQ(afp_server_add("Second", msg, sizeof msg), 1) << msg;
    EXPECT_EQ(lookup({"Second", "AFPServer", "*"}),
              std::vector<std::string>{"Second:AFPServer@*/10"});
    Bytes status = get_status(10);
    EXPECT_EQ(status, expected_status(afp_server_at(1)));
    EXPECT_EQ(server_name(status), "Second");
    // A workstation's session to it hears the shutdown attention and goes
    // with the server.
    guest(ddp_frame(kHost, kGuest, 10, 0xE0, DDP_TYPE_ATP,
                    atp_packet(0x40, 0xFF, tid++, {ASP_OPEN_SESS, 0xE0, 0x01, 0x00}, {})));
    std::vector<Bytes> opened = take_data();
    ASSERT_EQ(opened.size(), 1u);
    // asp_open() talks to socket 8, so this session was opened by hand and its id is read from the
    // same offset 5.
    uint8_t second = parse(opened[0]).data[5];
    ASSERT_TRUE(asp_session_used(0));
    ASSERT_EQ(afp_server_remove("Second", msg, sizeof msg), 0);
    std::vector<Bytes> told = take_data();
    ASSERT_EQ(told.size(), 1u);
    Datagram attention = parse(told[0]);
    // The attention goes to the socket the workstation named in OpenSess. Its user bytes hold the
    // function, the session id and the two-byte code $8000.
    EXPECT_EQ(attention.dst_socket, 0xE0);
    EXPECT_EQ(Bytes(attention.data.begin() + 4, attention.data.begin() + 8),
              (Bytes{ASP_ATTENTION, second, 0x80, 0x00}));
    EXPECT_FALSE(asp_session_used(0));
    EXPECT_TRUE(lookup({"Second", "AFPServer", "*"}).empty());
    EXPECT_TRUE(get_status(10).empty());
}

// A guest session over ASP: login, the server's parameters, logout.
TEST_F(AfpNet, AGuestSessionLogsInAndListsTheVolumes)
{
    char msg[192];
    ASSERT_GE(afp_volume_add("Wire Volume", dir.path().c_str(), msg, sizeof msg), 0) << msg;
    // This local counter hides the fixture's, as the local id does further down; the test passes
    // sequence numbers itself instead of using asp().
    uint16_t tid = 0x500;
    // One ASP request; the ATP responses' user bytes and joined data.
    auto ask = [&](uint8_t function, uint8_t b1, uint16_t b23, const Bytes &data,
                   Bytes *joined) -> Bytes {
        guest(ddp_frame(
            kHost, kGuest, 8, 0xE0, DDP_TYPE_ATP,
            atp_packet(0x40, 0xFF, tid++, {function, b1, uint8_t(b23 >> 8), uint8_t(b23)}, data)));
        Bytes user;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            if (d.data.size() < 8)
                continue;
            // The user bytes are taken from the first response packet alone, while data is
            // gathered from all of them. An empty result means that nothing answered.
            if (user.empty())
                user.assign(d.data.begin() + 4, d.data.begin() + 8);
            if (joined)
                joined->insert(joined->end(), d.data.begin() + 8, d.data.end());
        }
        return user;
    };
    Bytes open = ask(ASP_OPEN_SESS, 0xE0, 0x0100, {}, nullptr);
    ASSERT_EQ(open.size(), 4u);
    EXPECT_EQ(open[0], 8);
    uint8_t id = open[1];
    const Bytes ok = {0, 0, 0, 0};

    Bytes login = {18, 14};
    for (const char *s : {"AFPVersion 2.1", "\x0FNo User Authent"})
        login.insert(login.end(), s, s + std::strlen(s));
    // The sequence numbers used below are 1, 2, 5, 3 and 4. They differ from one another but do
    // not rise, and each command is still expected to be answered.
    EXPECT_EQ(ask(ASP_COMMAND, id, 1, login, nullptr), ok);
    Bytes parms;
    EXPECT_EQ(ask(ASP_COMMAND, id, 2, {16, 0}, &parms), ok);
    ASSERT_GE(parms.size(), 5u);
    // The server's parameters start with a four-byte time, then the volume count at offset 4. One
    // flag byte and one length byte put the first name at offset 7; comparing up to the end also
    // shows that no second volume follows.
    EXPECT_EQ(parms[4], 1);
    EXPECT_EQ(std::string(parms.begin() + 7, parms.end()), "Wire Volume");
    Bytes mount = {24, 0, 0x01, 0x00, 11};
    for (const char *s = "Wire Volume"; *s; s++)
        mount.push_back(uint8_t(*s));
    Bytes vol;
    EXPECT_EQ(ask(ASP_COMMAND, id, 5, mount, &vol), ok);
    EXPECT_EQ(vol.size(), 2u + 2u + 2u + 12u);  // bitmap, id, name offset, name
    EXPECT_EQ(ask(ASP_COMMAND, id, 3, {20, 0}, nullptr), ok);
    // Logging out ends the AFP login but not the ASP session: the command still gets an answer,
    // and that answer is a refusal.
    EXPECT_EQ(ask(ASP_COMMAND, id, 4, {16, 0}, nullptr), (Bytes{0xFF, 0xFF, 0xEC, 0x61}));  // -5023
    EXPECT_EQ(ask(ASP_CLOSE_SESS, id, 0, {}, nullptr), ok);
    EXPECT_EQ(afp_session_find(33), nullptr);
    afp_volume_remove("Wire Volume", msg, sizeof msg);

    if (have_tshark()) {
        std::string all;
        for (const std::string &l : dissect("frame.number afp.command afp.vol_name _ws.malformed"))
            all += l + "\n";
        EXPECT_EQ(all.find("_ws.malformed"), std::string::npos);
        EXPECT_NE(all.find("|18||"), std::string::npos) << all;
        EXPECT_NE(all.find("Wire Volume"), std::string::npos) << all;
    }
}

// A whole session as a workstation runs it: login, mount, a file copied to
// the server (written through ASP's WriteContinue) and one copied back, each
// with its Finder info, then logout.
TEST_F(AfpNet, AWholeSessionCopiesAFileBothWays)
{
    char msg[192];
    ASSERT_GE(afp_volume_add("Wire Volume", dir.path().c_str(), msg, sizeof msg), 0) << msg;
    const uint16_t vid = afp_volume_by_name("Wire Volume")->vol_id;
    // The file the workstation copies from the server: 1500 bytes and Finder info.
    std::string served;
    // 1500 bytes need three packets, 578 + 578 + 344, so reading the file back also tests the
    // joining of replies.
    for (int i = 0; i < 1500; i++)
        served.push_back(char('A' + i % 26));
    std::ofstream(dir.file("Served"), std::ios::binary) << served;
    afp_meta_t meta = {};
    meta.finder_valid = 1;
    std::memcpy(meta.finder_info, "APPLtest", 8);
    // Stored before the workstation connects, so the Finder info must come from the host side and
    // not from an earlier AFP command.
    ASSERT_EQ(afp_metadata_write(dir.file("Served").c_str(), &meta, nullptr, nullptr, 0), 0);

    ASSERT_NE(asp_open(), 0);
    ASSERT_EQ(asp(ASP_COMMAND, login(), nullptr), 0);
    // The bitmap $0020 asks for the volume id; 11 is the length of "Wire Volume".
    Bytes mount = {24, 0, 0x00, 0x20, 11};
    for (const char *s = "Wire Volume"; *s; s++)
        mount.push_back(uint8_t(*s));
    ASSERT_EQ(asp(ASP_COMMAND, mount, nullptr), 0);

    // To the server: create, Finder info, open for writing, write, close.
    std::string sent;
    // Steps of 7 run through all 256 byte values, NUL and line ends among them, so any text
    // conversion on the way would show.
    for (int i = 0; i < 1000; i++)
        sent.push_back(char(i * 7));
    Bytes finder(32, 0);
    std::memcpy(finder.data(), "TEXTttxt", 8);
    EXPECT_EQ(asp(ASP_COMMAND, join({{7, 0}, be16(vid), be32(2), name("Copied")}), nullptr), 0);
    // The fields before the Finder info take 2 + 2 + 4 + 2 + 8 = 18 bytes. That is even, so no pad
    // byte is needed; a name of odd length would need one here.
    EXPECT_EQ(asp(ASP_COMMAND,
                  join({{30, 0}, be16(vid), be32(2), be16(0x20), name("Copied"), finder}), nullptr),
              0);
    Bytes opened;
    ASSERT_EQ(asp(ASP_COMMAND,
                  join({{26, 0}, be16(vid), be32(2), be16(0), be16(0x23), name("Copied")}),
                  &opened),
              0);
    ASSERT_EQ(opened.size(), 4u);
    // The reply is the two-byte bitmap, here 0 and so followed by no parameters, and then the fork
    // number that later commands use.
    Bytes fork = {opened[2], opened[3]};
    Bytes written;
    EXPECT_EQ(asp(ASP_WRITE, join({{33, 0}, fork, be32(0), be32(1000)}), &written,
                  Bytes(sent.begin(), sent.end())),
              0);
    // The reply gives the position just past the last byte written: 0 + 1000.
    EXPECT_EQ(written, be32(1000));
    EXPECT_EQ(asp(ASP_COMMAND, join({{4, 0}, fork}), nullptr), 0);

    // From the server: Finder info, open for reading, read to the end, close.
    Bytes parms;
    EXPECT_EQ(asp(ASP_COMMAND,
                  join({{34, 0}, be16(vid), be32(2), be16(0x20), be16(0), name("Served")}), &parms),
              0);
    // Two bitmaps of 2 bytes, a file-or-folder flag and a pad byte make 6 bytes, followed by 32 of
    // Finder info.
    ASSERT_EQ(parms.size(), 38u);
    EXPECT_EQ(Bytes(parms.begin() + 6, parms.end()),
              Bytes(meta.finder_info, meta.finder_info + 32));
    ASSERT_EQ(asp(ASP_COMMAND,
                  join({{26, 0}, be16(vid), be32(2), be16(0), be16(0x01), name("Served")}),
                  &opened),
              0);
    // opened still begins with the reply to the first open, since asp() appends, so the new fork
    // number is taken from the end.
    fork = {opened[opened.size() - 2], opened[opened.size() - 1]};
    Bytes copied;
    // Asks for 4000 bytes of a 1500-byte file. The data arrives together with the end-of-file
    // result, so -5009 here is the expected outcome and not a failed read.
    EXPECT_EQ(asp(ASP_COMMAND, join({{27, 0}, fork, be32(0), be32(4000), {0, 0}}), &copied),
              -5009);  // the whole file, to its end
    EXPECT_EQ(asp(ASP_COMMAND, join({{4, 0}, fork}), nullptr), 0);
    EXPECT_EQ(asp(ASP_COMMAND, {20, 0}, nullptr), 0);
    EXPECT_EQ(asp(ASP_CLOSE_SESS, {}, nullptr), 0);

    EXPECT_EQ(std::string(copied.begin(), copied.end()), served);
    // Read in binary straight from the host folder, past the server, to see what was really
    // stored.
    std::ifstream in(dir.file("Copied"), std::ios::binary);
    std::stringstream host;
    host << in.rdbuf();
    EXPECT_EQ(host.str(), sent);
    afp_meta_t stored;
    ASSERT_TRUE(afp_finder_info_read(dir.file("Copied").c_str(), &stored));
    EXPECT_EQ(Bytes(stored.finder_info, stored.finder_info + 32), finder);
    afp_volume_remove("Wire Volume", msg, sizeof msg);

    if (have_tshark()) {
        std::string all;
        for (const std::string &l :
             dissect("frame.number afp.command afp.finder_info _ws.malformed _ws.expert.severity"))
            all += l + "\n";
        EXPECT_EQ(all.find("_ws.malformed"), std::string::npos) << all;
        // Each command the session sent must show up in the command column, which proves that
        // tshark recognised the packets as AFP and did not merely find nothing malformed.
        for (const char *command :
             {"|18|", "|24|", "|7|", "|30|", "|26|", "|33|", "|4|", "|34|", "|27|", "|20|"})
            EXPECT_NE(all.find(command), std::string::npos) << command << "\n" << all;
        // The Finder info both ways, as tshark reads it from the requests and replies.
        EXPECT_NE(all.find("|30|5445585474747874"), std::string::npos) << all;
        EXPECT_NE(all.find("|34|4150504c74657374"), std::string::npos) << all;
    }
}

// Switching the stack off ends the AFP sessions with the ASP ones: forks
// close (a resource fork written back on the way) and no slot survives.
TEST_F(AfpNet, DeactivatingTheStackEndsItsSessions)
{
    char msg[192];
    ASSERT_GE(afp_volume_add("Wire Volume", dir.path().c_str(), msg, sizeof msg), 0) << msg;
    afp_volume_t *vol = afp_volume_by_name("Wire Volume");
    std::ofstream(dir.file("Doc")) << "x";
    ASSERT_NE(asp_open(), 0);
    ASSERT_EQ(asp(ASP_COMMAND, login(), nullptr), 0);
    Bytes mount = join({{24, 0, 0x00, 0x20}, {11}});
    for (const char *s = "Wire Volume"; *s; s++)
        mount.push_back(uint8_t(*s));
    ASSERT_EQ(asp(ASP_COMMAND, mount, nullptr), 0);
    Bytes opened;
    // The flag $80 opens the resource fork, where the other tests open the data fork with 0.
    ASSERT_EQ(asp(ASP_COMMAND,
                  join({{26, 0x80}, be16(vol->vol_id), be32(2), be16(0), be16(0x03), name("Doc")}),
                  &opened),
              0);
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(asp(ASP_WRITE, join({{33, 0}, {opened[2], opened[3]}, be32(0), be32(4)}), nullptr,
                  {'r', 's', 'r', 'c'}),
              0);
    // One fork and one session are counted first, so that the zeros after the switch-off mean
    // something.
    EXPECT_EQ(afp_open_fork_count(), 1u);
    EXPECT_EQ(vol->open_sessions.count, 1u);

    // No close, logout or CloseSess is sent; the switch-off alone has to do the work of all three.
    atalk_stack_deactivate(stack);
    EXPECT_EQ(afp_open_fork_count(), 0u);
    // The volume belongs to the host's setup and outlives the stack, so vol is still valid here
    // and only its list of sessions is emptied.
    EXPECT_EQ(vol->open_sessions.count, 0u);
    // The four bytes "rsrc" were written to a fork that was never closed by the workstation, so
    // finding them beside the host file shows that ending the session stored them.
    EXPECT_EQ(afp_appledouble_read(dir.file("Doc").c_str()), 4u);
    EXPECT_EQ(afp_session_slot(0), nullptr) << "no machine, no AFP state";
    EXPECT_FALSE(afp_session_known(0x7777));
    atalk_stack_activate(stack);
    // Switching on again brings the slots back, each of them free.
    for (int i = 0; i < AFP_SESSION_SLOTS; i++)
        EXPECT_FALSE(afp_session_slot(i)->used) << i;
    afp_volume_remove("Wire Volume", msg, sizeof msg);
}

// A command that needs a remote listing gets no answer until the provider
// completes the request; then ASP answers the held transaction.
TEST_F(AfpNet, ACommandWaitingForARemoteListingIsAnsweredWhenItArrives)
{
    char msg[192];
    ASSERT_GE(afp_remote_add_volume("Shared Folders", "Far", "prov://far",
                                    dir.file("cache").c_str(), msg, sizeof msg),
              0)
        << msg;
    const uint16_t vid = afp_volume_by_name("Far")->vol_id;
    ASSERT_NE(asp_open(), 0);
    ASSERT_EQ(asp(ASP_COMMAND, login(), nullptr), 0);
    ASSERT_EQ(asp(ASP_COMMAND, join({{24, 0, 0x00, 0x20}, {3, 'F', 'a', 'r'}}), nullptr), 0);
    // asp() will use this number and move on. The reply comes after asp() has returned, so the
    // test needs the number to recognise it.
    const uint16_t held = tid;
    Bytes listing;
    // Lists directory 2 of the volume: up to 10 entries from the first on, in at most 578 bytes.
    // The empty name means the directory itself.
    EXPECT_EQ(asp(ASP_COMMAND,
                  join({{9, 0},
                        be16(vid),
                        be32(2),
                        be16(0x40),
                        be16(0x40),
                        be16(10),
                        be16(1),
                        be16(578),
                        name("")}),
                  &listing),
              1);  // no reply yet
    uint32_t id = 0;
    const char *dest = nullptr;
    // The waiting request supplies the id to complete and the path where the listing is expected.
    // This local id hides the session's id, which asp() still uses.
    ASSERT_TRUE(afp_remote_request_at(0, &id, nullptr, nullptr, &dest));
    // The listing has to be in place before the request is completed. The temporary stream closes
    // at the end of the statement, so the whole line is on disk by then.
    std::ofstream(dest) << "f\tnews\t3\t0\t\t\tprov://news\n";
    ASSERT_EQ(afp_remote_complete(id, 0, ""), 0);
    int32_t result = 1;
    for (const Bytes &f : take_data()) {
        Datagram d = parse(f);
        // The same matching as in asp(), done by hand for the transaction that was held back.
        if (d.data.size() < 8 || uint16_t(d.data[2] << 8 | d.data[3]) != held)
            continue;
        result = int32_t(uint32_t(d.data[4]) << 24 | uint32_t(d.data[5]) << 16 |
                         uint32_t(d.data[6]) << 8 | d.data[7]);
        listing.insert(listing.end(), d.data.begin() + 8, d.data.end());
    }
    EXPECT_EQ(result, 0);
    // Finding the entry's name shows that the late answer carries the listing itself and not just
    // a result of 0.
    EXPECT_NE(std::string(listing.begin(), listing.end()).find("news"), std::string::npos);
    EXPECT_EQ(asp(ASP_CLOSE_SESS, {}, nullptr), 0);
    EXPECT_EQ(afp_remote_remove_volume("Shared Folders", "Far", msg, sizeof msg), 0) << msg;
}

}  // namespace
