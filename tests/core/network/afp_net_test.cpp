// The AFP servers as a workstation finds them on the wire: by NBP lookup of
// their names, then their status blocks over ASP GetStatus.

#include <cstdlib>
#include <string>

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

}  // namespace
