// File IDs and FPExchangeFiles over a real host folder: ids that survive
// renames and a restart of the volume, and an exchange that swaps contents
// while names keep their ids and creation dates.

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_fixture.h"
#include "core/network/afp_id_commands.h"
#include "core/network/afp_meta.h"
#include "support/log_capture.h"

namespace {

using namespace afptest;

constexpr uint8_t kCreateID = 39, kDeleteID = 40, kResolveID = 41, kExchange = 42, kRename = 28,
                  kMove = 23, kOpenFork = 26, kRead = 27, kCloseFork = 4, kSetFileParms = 30,
                  kGetFileDirParms = 34, kOpenVol = 24, kWrite = 33, kDelete = 8;

uint32_t get32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class AfpIds : public AfpVolumeFixture {
protected:
    uint16_t s1 = 0;
    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        s1 = session();
    }
    int32_t create_id(const std::string &name)
    {
        return call(s1, kCreateID, cat({{0}, vid, u32(2), path(name)}));
    }
    int32_t resolve(uint32_t id, uint16_t bitmap = 0x0140)
    {
        return call(s1, kResolveID, cat({{0}, vid, u32(id), u16(bitmap)}));
    }
    // The long name of a file parameter reply packed from offset 2 with
    // bitmap 0x0140 (long name, node id).
    std::string resolved_name() const
    {
        size_t at = 2 + (reply[2] << 8 | reply[3]);
        return std::string(reply.begin() + long(at) + 1, reply.begin() + long(at) + 1 + reply[at]);
    }
    // Node id (bit 8) and creation date (bit 2) of an object.
    std::pair<uint32_t, uint32_t> id_and_created(const std::string &name)
    {
        EXPECT_EQ(call(s1, kGetFileDirParms,
                       cat({{0}, vid, u32(2), u16(0x0104), u16(0x0104), path(name)})),
                  0);
        return {get32(reply, 10), get32(reply, 6)};
    }
    void restart()
    {
        afp_volume_remove("Files", nullptr, 0);
        char msg[192];
        ASSERT_GE(afp_volume_add("Files", dir.path().c_str(), msg, sizeof msg), 0) << msg;
        vol = afp_volume_by_name("Files");
        vid = u16(vol->vol_id);
        ASSERT_EQ(call(s1, kOpenVol, cat({{0}, u16(0x20), pstring("Files")})), 0);
    }
};

TEST_F(AfpIds, FileIdsSurviveRenamesMovesAndRestarts)
{
    put("Doc", "text");
    mkdir(dir.file("Sub").c_str(), 0755);
    ASSERT_EQ(create_id("Doc"), 0);
    ASSERT_EQ(reply.size(), 4u);
    uint32_t id = get32(reply, 0);
    // The second FPCreateID fails but still names the id.
    EXPECT_EQ(create_id("Doc"), -5035);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(get32(reply, 0), id);

    ASSERT_EQ(call(s1, kRename, cat({{0}, vid, u32(2), path("Doc"), path("Letter")})), 0);
    ASSERT_EQ(
        call(s1, kMove, cat({{0}, vid, u32(2), u32(2), path("Letter"), path("Sub"), path("")})), 0);
    restart();
    ASSERT_EQ(resolve(id), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 2), u16(0x0140));
    EXPECT_EQ(resolved_name(), "Letter");
    EXPECT_EQ(get32(reply, 4), id);

    tqtest::LogCapture log({"afp"}, 10);
    ASSERT_EQ(call(s1, kDeleteID, cat({{0}, vid, u32(id)})), 0);
    EXPECT_EQ(resolve(id), -5034);
    EXPECT_TRUE(log.contains("has no file thread")) << log.text();
    EXPECT_EQ(call(s1, kDeleteID, cat({{0}, vid, u32(id)})), -5034);
    restart();
    EXPECT_EQ(resolve(id), -5034);  // the deletion was kept as well
    ASSERT_EQ(call(s1, kCreateID, cat({{0}, vid, u32(2), path("Sub/Letter")})), 0);
    EXPECT_EQ(get32(reply, 0), id);  // the same node id comes back as the id
}

TEST_F(AfpIds, Refusals)
{
    put("Doc", "text");
    mkdir(dir.file("Sub").c_str(), 0755);
    ASSERT_EQ(create_id("Doc"), 0);
    uint32_t id = get32(reply, 0);
    uint32_t sub = id_and_created("Sub").first;
    Bytes other_vol = u16(vol->vol_id + 1);
    struct Case {
        uint8_t code;
        Bytes body;
        int32_t result;
    };
    for (const Case &c : {
             Case{kCreateID, cat({{0}, vid, u32(2), path("Sub")}), -5025},
             Case{kCreateID, cat({{0}, vid, u32(2), path("Gone")}), -5018},
             Case{kCreateID, cat({{0}, vid, u32(2), path("../x")}), -5019},
             Case{kCreateID, cat({{0}, vid, u32(2)}), -5019},
             Case{kCreateID, cat({{0}, other_vol, u32(2), path("Doc")}), -5019},
             Case{kDeleteID, cat({{0}, vid, u32(sub)}), -5025},
             Case{kDeleteID, cat({{0}, vid, u32(0x7777)}), -5034},
             Case{kDeleteID, cat({{0}, vid, {0, 0}}), -5019},
             Case{kDeleteID, cat({{0}, other_vol, u32(id)}), -5019},
             Case{kResolveID, cat({{0}, vid, u32(sub), u16(0)}), -5025},
             Case{kResolveID, cat({{0}, vid, u32(0x7777), u16(0)}), -5034},
             Case{kResolveID, cat({{0}, vid, u32(id)}), -5019},
             Case{kResolveID, cat({{0}, vid, u32(id), u16(0x40)}), 0},
         }) {
        SCOPED_TRACE(int(c.code) * 1000 + c.result);
        EXPECT_EQ(call(s1, c.code, c.body), c.result);
    }
    // A file whose id stays but whose host object went is not resolved.
    std::remove(dir.file("Doc").c_str());
    EXPECT_EQ(resolve(id), -5034);

    // The file-ID commands belong to AFP 2.1.
    uint16_t old = 0x6000;
    ASSERT_TRUE(afp_session_known(old));
    ASSERT_EQ(call(old, 18, cat({pstring("AFPVersion 2.0"), pstring("No User Authent")})), 0);
    EXPECT_EQ(call(old, kCreateID, cat({{0}, vid, u32(2), path("Doc")})), -5024);
    afp_session_close(old);
}

TEST_F(AfpIds, ExchangeSwapsContentsWhileNamesKeepIdsAndCreationDates)
{
    put("A", "contents of a");
    put("B", "bee");
    mkdir(dir.file("Dir").c_str(), 0755);
    // Give A Finder info and dates, B only its data.
    const uint32_t kCreated = afp_time_to_mac(1500000000);
    Bytes finder(32, 0);
    finder[0] = 'A';
    ASSERT_EQ(call(s1, kSetFileParms,
                   cat({{0}, vid, u32(2), u16(0x0024), path("A"), {0}, u32(kCreated), finder})),
              0);
    auto [a_id, a_created] = id_and_created("A");
    auto [b_id, b_created] = id_and_created("B");
    EXPECT_EQ(a_created, kCreated);
    ASSERT_EQ(create_id("A"), 0);

    // A fork open on A keeps reading its bytes after the exchange.
    ASSERT_EQ(call(s1, kOpenFork, cat({{0}, vid, u32(2), u16(0), u16(1), path("A")})), 0);
    Bytes fork = {reply[2], reply[3]};

    ASSERT_EQ(call(s1, kExchange, cat({{0}, vid, u32(2), u32(2), path("A"), path("B")})), 0);
    EXPECT_EQ(host("A"), "bee");
    EXPECT_EQ(host("B"), "contents of a");
    EXPECT_EQ(id_and_created("A"), std::make_pair(a_id, a_created));
    EXPECT_EQ(id_and_created("B"), std::make_pair(b_id, b_created));
    // The Finder info went with the contents.
    ASSERT_EQ(call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0020), u16(0), path("B")})),
              0);
    EXPECT_EQ(reply[6], 'A');
    ASSERT_EQ(call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0020), u16(0), path("A")})),
              0);
    EXPECT_EQ(reply[6], 0);
    ASSERT_EQ(resolve(a_id), 0);
    EXPECT_EQ(resolved_name(), "A");

    ASSERT_EQ(call(s1, kRead, cat({{0}, fork, u32(0), u32(100)})), -5009);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "contents of a");
    ASSERT_EQ(call(s1, kCloseFork, cat({{0}, fork})), 0);

    struct Case {
        Bytes body;
        int32_t result;
    };
    for (const Case &c : {
             Case{cat({{0}, vid, u32(2), u32(2), path("A"), path("A")}), -5038},
             Case{cat({{0}, vid, u32(2), u32(2), path("A"), path("Dir")}), -5025},
             Case{cat({{0}, vid, u32(2), u32(2), path("Dir"), path("A")}), -5025},
             Case{cat({{0}, vid, u32(2), u32(2), path("A"), path("Gone")}), -5018},
             Case{cat({{0}, vid, u32(2), u32(2), path("A")}), -5019},
             Case{cat({{0}, vid, u32(2), u32(2), path("A"), path("../B")}), -5019},
             Case{cat({{0}, vid, u32(2), u32(2)}), -5019},
         }) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(call(s1, kExchange, c.body), c.result);
    }
    EXPECT_EQ(host("A"), "bee");
    struct stat st;
    EXPECT_NE(stat(dir.file("A.tqxchg").c_str(), &st), 0);
}

// Forks open on either file before an exchange follow the contents they
// were opened on: the file that holds those contents counts as busy, and
// bytes written through the forks, also a resource fork written only after
// the exchange, land with them under the other name.
TEST_F(AfpIds, OpenForksFollowTheirContentsThroughAnExchange)
{
    put("A", "aaaa");
    put("B", "bbbb");
    for (const char *name : {"A", "B"}) {
        afp_meta_t meta = {};
        meta.finder_valid = 1;
        meta.finder_info[0] = uint8_t(name[0]);
        const std::string rsrc = std::string("rsrc of ") + name;
        ASSERT_EQ(
            afp_metadata_write(dir.file(name).c_str(), &meta, rsrc.data(), nullptr, rsrc.size()),
            0);
    }
    auto open = [&](const std::string &name, bool rsrc) {
        EXPECT_EQ(call(s1, kOpenFork,
                       cat({{uint8_t(rsrc ? 0x80 : 0)}, vid, u32(2), u16(0), u16(3), path(name)})),
                  0);
        return Bytes{reply[2], reply[3]};
    };
    auto write = [&](const Bytes &fork, const std::string &data) {
        EXPECT_EQ(call(s1, kWrite,
                       cat({{0},
                            fork,
                            u32(0),
                            u32(uint32_t(data.size())),
                            Bytes(data.begin(), data.end())})),
                  0);
    };
    // Attributes (busy bits) and Finder info of a file; the bytes of its
    // resource fork.
    auto busy = [&](const std::string &name) {
        EXPECT_EQ(
            call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0001), u16(0), path(name)})),
            0);
        return reply.size() >= 8 ? (reply[6] << 8 | reply[7]) & 0x0018 : -1;
    };
    auto finder = [&](const std::string &name) {
        EXPECT_EQ(
            call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0020), u16(0), path(name)})),
            0);
        return reply.size() > 6 ? char(reply[6]) : '?';
    };
    auto rsrc_of = [&](const std::string &name) {
        Bytes fork = open(name, true);
        call(s1, kRead, cat({{0}, fork, u32(0), u32(100)}));
        std::string bytes(reply.begin(), reply.end());
        EXPECT_EQ(call(s1, kCloseFork, cat({{0}, fork})), 0);
        return bytes;
    };

    // A's resource fork, written before the exchange and not yet stored;
    // B's data and resource forks.
    Bytes a_rsrc = open("A", true), b_data = open("B", false), b_rsrc = open("B", true);
    write(a_rsrc, "A's new rsrc");
    EXPECT_EQ(busy("A"), 0x0010);
    EXPECT_EQ(busy("B"), 0x0018);
    ASSERT_EQ(call(s1, kExchange, cat({{0}, vid, u32(2), u32(2), path("A"), path("B")})), 0);
    EXPECT_EQ(busy("A"), 0x0018);
    EXPECT_EQ(busy("B"), 0x0010);
    EXPECT_EQ(call(s1, kDelete, cat({{0}, vid, u32(2), path("A")})), -5010);

    write(b_data, "X");
    write(b_rsrc, "B's late rsrc");
    EXPECT_EQ(host("A"), "Xbbb");
    EXPECT_EQ(host("B"), "aaaa");
    for (const Bytes &fork : {a_rsrc, b_data, b_rsrc})
        EXPECT_EQ(call(s1, kCloseFork, cat({{0}, fork})), 0);
    EXPECT_EQ(busy("A"), 0);
    EXPECT_EQ(busy("B"), 0);
    EXPECT_EQ(rsrc_of("A"), "B's late rsrc");
    EXPECT_EQ(rsrc_of("B"), "A's new rsrc");
    EXPECT_EQ(finder("A"), 'B');
    EXPECT_EQ(finder("B"), 'A');
}

// Safe-save applications exchange files routinely: no third file of the
// folder may be lost, whichever way the host swaps the two.
TEST_F(AfpIds, ExchangeReplacesNoThirdFile)
{
    put("Report", "new report");
    put("Draft", "old report");
    put("Report.tqxchg", "a user's file");
    put("._Report.tqxchg", "a user's other file");
    Bytes finder(32, 0);
    finder[0] = 'R';
    ASSERT_EQ(call(s1, kSetFileParms, cat({{0}, vid, u32(2), u16(0x0020), path("Report"), finder})),
              0);
    auto side_folder = [&] {
        std::string names;
        if (DIR *d = opendir(dir.file(".tq-afp").c_str())) {
            while (struct dirent *e = readdir(d))
                names += std::string(e->d_name) + " ";
            closedir(d);
        }
        return names;
    };
    const std::string side = side_folder();

    ASSERT_EQ(call(s1, kExchange, cat({{0}, vid, u32(2), u32(2), path("Report"), path("Draft")})),
              0);
    EXPECT_EQ(host("Report"), "old report");
    EXPECT_EQ(host("Draft"), "new report");
    ASSERT_EQ(
        call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0020), u16(0), path("Draft")})), 0);
    EXPECT_EQ(reply[6], 'R');  // the companion went with its contents
    EXPECT_EQ(host("Report.tqxchg"), "a user's file");
    EXPECT_EQ(host("._Report.tqxchg"), "a user's other file");

    // Where the host has no exchange in one step, a free name in the side
    // folder serves, and a failed step puts back what it moved.
    const std::string report = dir.file("Report"), draft = dir.file("Draft");
    ASSERT_TRUE(afp_exchange_host_names(vol, report.c_str(), draft.c_str(), false));
    EXPECT_EQ(host("Report"), "new report");
    EXPECT_EQ(host("Draft"), "old report");
    EXPECT_FALSE(afp_exchange_host_names(vol, report.c_str(), dir.file("Gone").c_str(), false));
    EXPECT_EQ(host("Report"), "new report");
    EXPECT_EQ(host("Report.tqxchg"), "a user's file");
    EXPECT_EQ(side_folder(), side);
}

TEST_F(AfpIds, ExchangeLogsTheCreationDateOnlyWhenItCannotBeKept)
{
    put("A", "a");
    put("B", "b");
    auto exchange = [&] {
        return call(s1, kExchange, cat({{0}, vid, u32(2), u32(2), path("A"), path("B")}));
    };
    tqtest::LogCapture log({"afp"}, 1);
    ASSERT_EQ(exchange(), 0);
    EXPECT_FALSE(log.contains("cannot keep the creation date")) << log.text();
    // A folder where A's companion is written through makes that write fail.
    ASSERT_EQ(mkdir(dir.file("._A.tqtmp").c_str(), 0755), 0);
    ASSERT_EQ(exchange(), 0);
    EXPECT_EQ(host("A"), "a");
    EXPECT_TRUE(log.contains("cannot keep the creation date of '" + dir.file("A") + "'"))
        << log.text();
    EXPECT_FALSE(log.contains("cannot keep the creation date of '" + dir.file("B") + "'"));
}

}  // namespace
