// The AFP servers as a workstation finds them on the wire: by NBP lookup of
// their names, then their status blocks over ASP GetStatus.

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/network/afp_neighbours.h"
#include "core/network/afp_net.h"
#include "core/network/afp_volume.h"
#include "core/network/asp.h"
#include "core/network/atalk_fixture.h"

namespace {

using namespace atalktest;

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
        guest(ddp_frame(0xFF, kGuest, 2, 0xFD, DDP_TYPE_NBP, nbp_packet(NBP_LOOKUP, 7, {t})));
        std::vector<std::string> out;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            if (d.type != DDP_TYPE_NBP || d.data.size() < 2 || d.data[0] >> 4 != NBP_LOOKUP_REPLY)
                continue;
            size_t at = 2;
            for (int i = 0; i < (d.data[0] & 15) && at + 5 < d.data.size(); i++) {
                uint8_t socket = d.data[at + 3];
                at += 5;
                std::string names[3];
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
        guest(ddp_frame(kHost, kGuest, socket, 0xE0, DDP_TYPE_ATP,
                        atp_packet(0x40, 0xFF, 0x321, {ASP_GET_STATUS, 0, 0, 0})));
        Bytes block;
        for (const Bytes &f : take_data()) {
            Datagram d = parse(f);
            EXPECT_EQ(d.type, DDP_TYPE_ATP);
            EXPECT_EQ(d.src_socket, socket);
            if (d.data.size() >= 8)
                block.insert(block.end(), d.data.begin() + 8, d.data.end());
        }
        return block;
    }

    static Bytes expected_status(afp_server_t *server)
    {
        uint8_t *b = nullptr;
        size_t n = 0;
        EXPECT_EQ(afp_asp_status(server, &b, &n), 0);
        Bytes out(b, b + n);
        std::free(b);
        return out;
    }
    static std::string server_name(const Bytes &status)
    {
        if (status.size() < 11 || status.size() < 11u + status[10])
            return "";
        return std::string(status.begin() + 11, status.begin() + 11 + status[10]);
    }
};

TEST_F(AfpNet, AWorkstationFindsTheServerAndReadsItsStatus)
{
    EXPECT_EQ(lookup({"=", "AFPServer", "*"}),
              std::vector<std::string>{"Shared Folders:AFPServer@*/8"});
    EXPECT_EQ(lookup({"Shared Folders", "AFPServer", "*"}),
              std::vector<std::string>{"Shared Folders:AFPServer@*/8"});
    Bytes status = get_status(8);
    EXPECT_EQ(status, expected_status(afp_server_create()));
    EXPECT_EQ(server_name(status), "Shared Folders");

    if (have_tshark()) {
        std::vector<std::string> lines = dissect("frame.number nbp.object afp.server_name");
        bool object = false, server = false;
        for (const std::string &l : lines) {
            object |= l.find("|Shared Folders|") != std::string::npos;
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
    ASSERT_EQ(afp_set_server_name("Shared Folders", msg, sizeof msg), 0) << msg;

    ASSERT_EQ(afp_set_enabled(false, msg, sizeof msg), 0);
    EXPECT_TRUE(lookup({"=", "AFPServer", "*"}).empty());
    ASSERT_EQ(afp_set_enabled(true, msg, sizeof msg), 0);

    ASSERT_EQ(afp_server_add("Second", msg, sizeof msg), 1) << msg;
    EXPECT_EQ(lookup({"Second", "AFPServer", "*"}),
              std::vector<std::string>{"Second:AFPServer@*/10"});
    Bytes status = get_status(10);
    EXPECT_EQ(status, expected_status(afp_server_at(1)));
    EXPECT_EQ(server_name(status), "Second");
    ASSERT_EQ(afp_server_remove("Second", msg, sizeof msg), 0);
    EXPECT_TRUE(lookup({"Second", "AFPServer", "*"}).empty());
    EXPECT_TRUE(get_status(10).empty());
}

// A guest session over ASP: login, the server's parameters, logout.
TEST_F(AfpNet, AGuestSessionLogsInAndListsTheVolumes)
{
    char msg[192];
    ASSERT_GE(afp_volume_add("Wire Volume", dir.path().c_str(), msg, sizeof msg), 0) << msg;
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
    EXPECT_EQ(ask(ASP_COMMAND, id, 1, login, nullptr), ok);
    Bytes parms;
    EXPECT_EQ(ask(ASP_COMMAND, id, 2, {16, 0}, &parms), ok);
    ASSERT_GE(parms.size(), 5u);
    EXPECT_EQ(parms[4], 1);
    EXPECT_EQ(std::string(parms.begin() + 7, parms.end()), "Wire Volume");
    Bytes mount = {24, 0, 0x01, 0x00, 11};
    for (const char *s = "Wire Volume"; *s; s++)
        mount.push_back(uint8_t(*s));
    Bytes vol;
    EXPECT_EQ(ask(ASP_COMMAND, id, 5, mount, &vol), ok);
    EXPECT_EQ(vol.size(), 2u + 2u + 2u + 12u);  // bitmap, id, name offset, name
    EXPECT_EQ(ask(ASP_COMMAND, id, 3, {20, 0}, nullptr), ok);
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

}  // namespace
