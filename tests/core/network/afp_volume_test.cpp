/*
 * Exercises the AFP server table, the volumes kept under each server, the ASP entry points and the
 * result statistics, with temporary folders standing as the shared ones. The tables are
 * process-wide and outlive a test, so what a test adds, renames or switches off it has to put
 * back, by hand or through a Cleanup object. Calls that take no server act on the current one,
 * which is the first server unless a test selects another. Failures are judged by the return value
 * together with the exact text left in the message buffer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/network/afp_catalog.h"
#include "core/network/afp_names.h"
#include "core/network/afp_net.h"
#include "core/network/afp_volume.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Removes what a test added to the process-wide tables, also when it fails.
struct Cleanup {
    // Fill these before adding anything, because a failed ASSERT leaves the test early and only
    // the destructor still runs. Names that were never added, or are already gone, do no harm:
    // volumes are looked up first and the result of removing a server is ignored.
    std::vector<std::string> volumes, servers;
    // Where a test declares its TempDir before its Cleanup, this destructor runs first, so the
    // volumes are gone before their folder is deleted.
    ~Cleanup()
    {
        for (const std::string &v : volumes)
            if (afp_volume_find(v.c_str()) >= 0)
                afp_volume_remove(v.c_str(), nullptr, 0);
        for (const std::string &s : servers)
            afp_server_remove(s.c_str(), nullptr, 0);
    }
};

// Tries an add that has to fail and returns its message, so that one comparison checks both the
// refusal and its reason.
std::string add_failure(const char *name, const char *path)
{
    // A refusal that writes no message returns this word and fails the caller's comparison,
    // instead of handing back uninitialised bytes.
    char msg[192] = "untouched";
    EXPECT_EQ(afp_volume_add(name, path, msg, sizeof msg), -1) << name;
    return msg;
}

TEST(AfpServer, TheFirstServerIsSharedFoldersWithItsStatusBlock)
{
    afp_server_t *s = afp_server_create();
    ASSERT_NE(s, nullptr);
    // A second create hands back the existing server, which is why other tests use this call
    // simply to get at the first one.
    EXPECT_EQ(afp_server_create(), s);
    EXPECT_STREQ(afp_server_name_at(0), "Shared Folders");
    EXPECT_EQ(s->asp_socket, 8);
    EXPECT_TRUE(afp_enabled());
    EXPECT_EQ(afp_server_max(), 4);
    int count = 0;
    const char *const *versions = afp_versions(&count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(versions[1], "AFPVersion 2.1");

    uint8_t *block = nullptr;
    size_t size = 0;
    ASSERT_EQ(afp_asp_status(s, &block, &size), 0);
    // The size adds up as 10 bytes of offsets and flags, 15 for the server name, 10 for the
    // machine type, 1 + 15 + 15 for the versions and 1 + 16 for the login method: 83.
    ASSERT_EQ(size, 83u);
    std::vector<uint8_t> b(block, block + size);
    std::free(block);
    // The block is big-endian, so the words are put together by hand rather than copied in host
    // order.
    auto u16 = [&](size_t at) { return b[at] << 8 | b[at + 1]; };
    // Each offset follows from the strings before it: the name starts at 10 and takes 1 + 14
    // bytes, so the machine type is at 25; that takes 1 + 9, so the version count is at 35. An
    // offset of 0 means the part is absent, as for the third list's successor at byte 6.
    EXPECT_EQ(u16(0), 25);
    EXPECT_EQ(u16(2), 35);
    EXPECT_EQ(u16(4), 66);
    EXPECT_EQ(u16(6), 0);
    EXPECT_EQ(u16(8), 0x000D);
    // Strings carry their length in the first byte, so the text starts one byte after the offset.
    auto pstring = [&](size_t at) {
        return std::string(b.begin() + long(at) + 1, b.begin() + long(at) + 1 + b[at]);
    };
    EXPECT_EQ(pstring(10), "Shared Folders");
    EXPECT_EQ(pstring(25), "Macintosh");
    EXPECT_EQ(b[35], 2);
    EXPECT_EQ(pstring(36), "AFPVersion 2.0");
    EXPECT_EQ(pstring(51), "AFPVersion 2.1");
    EXPECT_EQ(b[66], 1);
    EXPECT_EQ(pstring(67), "No User Authent");
    EXPECT_EQ(afp_status_block("x", "y", nullptr, &size), -1);

    char msg[192];
    EXPECT_EQ(afp_server_remove("Shared Folders", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "the first server cannot be removed (disable it instead)");
}

TEST(AfpServer, AddedServersTheirSocketsAndNames)
{
    Cleanup clean;
    clean.servers = {"Second", "Third", "Fourth"};
    char msg[192];
    EXPECT_EQ(afp_server_add("Second", msg, sizeof msg), 1);
    EXPECT_EQ(afp_server_at(1)->asp_socket, 10);
    EXPECT_EQ(afp_server_add("Second", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "a server named 'Second' already exists");
    // One character past the longest name that is accepted.
    EXPECT_EQ(afp_server_add(std::string(33, 'n').c_str(), msg, sizeof msg), -1);
    EXPECT_EQ(afp_server_add("Third", msg, sizeof msg), 2);
    EXPECT_EQ(afp_server_add("Fourth", msg, sizeof msg), 3);
    // The limit of 4 includes the first server, so only three can be added.
    EXPECT_EQ(afp_server_add("Fifth", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "server table full (max 4)");
    EXPECT_EQ(afp_server_remove("Nobody", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "no such server 'Nobody'");
    EXPECT_EQ(afp_server_remove("Third", msg, sizeof msg), 0);
    EXPECT_EQ(afp_server_lookup("Third"), -1);
    // The freed index 2 is used again while Fourth keeps index 3, so an index stays valid for as
    // long as its server exists.
    EXPECT_EQ(afp_server_add("Third again", msg, sizeof msg), 2);
    clean.servers.push_back("Third again");
    // The current server is still the first.
    EXPECT_STREQ(afp_server_name(), "Shared Folders");
}

TEST(AfpServer, ANameTakenOnTheNetworkUndoesTheAddedServer)
{
    void *other = nullptr;
    // Registers the name directly with the network, without a server, so the clash is found only
    // there and not in the server table.
    ASSERT_EQ(afp_net_register(&other, "Elsewhere", 40), 0);
    char msg[192];
    EXPECT_EQ(afp_server_add("Elsewhere", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "the name 'Elsewhere' is already taken on the network");
    EXPECT_EQ(afp_server_lookup("Elsewhere"), -1);
    EXPECT_EQ(afp_server_at(1), nullptr);
    // Its ASP slot was given back: the next server gets the same socket.
    afp_net_unregister(&other);
    ASSERT_EQ(afp_server_add("Elsewhere", msg, sizeof msg), 1) << msg;
    EXPECT_EQ(afp_server_at(1)->asp_socket, 10);
    EXPECT_EQ(afp_server_remove("Elsewhere", msg, sizeof msg), 0);
}

TEST(AfpServer, AspCallsRunWithTheirServerCurrentAndRestoreIt)
{
    Cleanup clean;
    clean.servers = {"Callee"};
    char msg[192];
    ASSERT_EQ(afp_server_add("Callee", msg, sizeof msg), 1);
    afp_server_t *callee = afp_server_at(1);
    ASSERT_EQ(afp_set_server_message("hello", msg, sizeof msg), 0);
    size_t length = 99;
    uint8_t reply[8];
    // Only the side effect matters here: the call switches to the callee while it runs, and the
    // next check shows that the first server is current again.
    afp_asp_command(callee, 1, 18, nullptr, 0, reply, sizeof reply, &length);
    EXPECT_STREQ(afp_server_name(), "Shared Folders");
    uint8_t *block = nullptr;
    size_t size = 0;
    ASSERT_EQ(afp_asp_status(callee, &block, &size), 0);
    // The name's length is at byte 10 and its text starts at 11. Finding Callee there shows that
    // the status was built for the server passed in, not for the current one.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block) + 11, block[10]), "Callee");
    std::free(block);
    afp_set_server_message("", msg, sizeof msg);
}

TEST(AfpServer, MessagesEnablingAndRenaming)
{
    char msg[192];
    // 199 characters is the longest message that fits; one more is refused.
    EXPECT_EQ(afp_set_server_message(std::string(199, 'm').c_str(), msg, sizeof msg), 0);
    EXPECT_EQ(std::strlen(afp_server_message()), 199u);
    EXPECT_EQ(afp_set_server_message(std::string(200, 'm').c_str(), msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "server message max 199 chars");
    // A null message clears the text just as an empty one does.
    EXPECT_EQ(afp_set_server_message(nullptr, msg, sizeof msg), 0);
    EXPECT_STREQ(afp_server_message(), "");

    EXPECT_EQ(afp_set_enabled(false, msg, sizeof msg), 0);
    EXPECT_FALSE(afp_enabled());
    // A disabled server turns new sessions away.
    EXPECT_FALSE(afp_asp_open(afp_server_create(), 5));
    EXPECT_EQ(afp_set_enabled(true, msg, sizeof msg), 0);
    EXPECT_TRUE(afp_enabled());

    EXPECT_EQ(afp_set_server_name("", msg, sizeof msg), -1);
    EXPECT_EQ(afp_set_server_name("Host Files", msg, sizeof msg), 0);
    EXPECT_STREQ(afp_server_name(), "Host Files");
    // The rename must be undone, since other tests expect the first server under this name.
    EXPECT_EQ(afp_set_server_name("Shared Folders", msg, sizeof msg), 0);
}

TEST(AfpVolume, AddingChecksTheNameAndFolderInOrder)
{
    tqtest::TempDir dir;
    std::string file = dir.file("plain");
    std::ofstream(file) << "x";
    const char *path = dir.path().c_str();
    // The path is valid here and the name is valid in the next case, so each message can come from
    // one check only.
    EXPECT_EQ(add_failure("", path), "volume name is required");
    EXPECT_EQ(add_failure("V", ""), "volume path is required");
    EXPECT_EQ(add_failure("\xE6\x97\xA5", path),
              "volume name '\xE6\x97\xA5' cannot be written in MacRoman, the Mac's character set");
    std::string long_name(33, 'v');
    EXPECT_EQ(add_failure(long_name.c_str(), path),
              "volume name max 32 chars ('" + long_name + "' is 33)");
    EXPECT_EQ(add_failure("a:b", path), "volume name may not contain ':' or '/'");
    EXPECT_EQ(add_failure("a/b", path), "volume name may not contain ':' or '/'");
    EXPECT_EQ(add_failure("V", dir.file("missing").c_str()),
              "path '" + dir.file("missing") + "' does not exist (No such file or directory)");
    EXPECT_EQ(add_failure("V", file.c_str()), "path '" + file + "' is not a directory");

    Cleanup clean;
    // Exactly 32 characters, the longest name allowed, against the 33 refused above.
    clean.volumes = {std::string(32, 'w')};
    char msg[192];
    int slot = afp_volume_add(clean.volumes[0].c_str(), path, msg, sizeof msg);
    ASSERT_GE(slot, 0) << msg;
    EXPECT_EQ(add_failure(clean.volumes[0].c_str(), path),
              "volume '" + clean.volumes[0] + "' already exists");
    char real[4096];
    ASSERT_NE(realpath(path, real), nullptr);
    // The volume keeps the resolved path, so the comparison needs realpath: the temporary folder
    // may itself be reached through a symbolic link.
    EXPECT_STREQ(afp_volume_path(slot), real);
    EXPECT_EQ(afp_volume_cnid_count(slot), 1u);
    EXPECT_EQ(afp_volume_catalog_generation(slot), 2u);
    EXPECT_EQ(afp_volume_remove("nope", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "no such volume 'nope'");
}

TEST(AfpVolume, TheTableHoldsEightAndNamesAreKeptPerServer)
{
    tqtest::TempDir dir;
    Cleanup clean;
    char msg[192];
    for (int i = 0; i < 8; i++) {
        clean.volumes.push_back("V" + std::to_string(i));
        ASSERT_GE(afp_volume_add(clean.volumes.back().c_str(), dir.path().c_str(), msg, sizeof msg),
                  0)
            << msg;
    }
    // All eight volumes share one folder, so it is the number of volumes that fills the table, not
    // the number of folders.
    EXPECT_EQ(add_failure("V8", dir.path().c_str()), "volume table full (max 8)");

    clean.servers = {"Other"};
    ASSERT_EQ(afp_server_add("Other", msg, sizeof msg), 1);
    afp_server_t *previous = afp_server_select(afp_server_at(1));
    // The first server is full and already has a V0, yet this add succeeds: both the limit and the
    // uniqueness of names apply within one server.
    EXPECT_GE(afp_volume_add("V0", dir.path().c_str(), msg, sizeof msg), 0) << msg;
    // The id has to be read while the other server is selected, because the lookup by name
    // searches the current server's volumes.
    uint16_t other_id = afp_volume_id(afp_volume_find("V0"));
    afp_server_select(previous);
    afp_server_t *owner = nullptr;
    ASSERT_NE(afp_volume_by_id_all(other_id, &owner), nullptr);
    EXPECT_EQ(owner, afp_server_at(1));
    // With the first server current again, the plain lookup misses the id that the search over all
    // servers has just found.
    EXPECT_EQ(afp_volume_find_id(other_id), nullptr);
}

TEST(AfpVolume, IdsAreUniqueAndAFreedIdWaitsForTheCounterToWrap)
{
    tqtest::TempDir dir;
    Cleanup clean;
    clean.volumes = {"A", "B", "C", "D"};
    char msg[192];
    uint16_t ids[3];
    for (int i = 0; i < 3; i++)
        ids[i] = afp_volume_id(
            afp_volume_add(clean.volumes[size_t(i)].c_str(), dir.path().c_str(), msg, sizeof msg));
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
    ASSERT_EQ(afp_volume_remove("B", msg, sizeof msg), 0);
    // With ids 5, 6 and 7 handed out and 6 freed by removing B, D gets 8 and not 6, so a stale id
    // does not soon point at another volume.
    EXPECT_EQ(afp_volume_id(afp_volume_add("D", dir.path().c_str(), msg, sizeof msg)), ids[2] + 1);

    // Once the counter comes round again, it skips ids in use and takes the
    // freed one; it wraps from 65535 to 1.
    int32_t counter = ids[0];
    uint16_t got = 0;
    // The test passes its own counter. Starting at 5 in the same example, it skips 5, which A
    // holds, returns 6 and is left at 7.
    ASSERT_TRUE(afp_volume_id_alloc(&counter, &got));
    EXPECT_EQ(got, ids[1]);
    EXPECT_EQ(counter, ids[1] + 1);
    counter = 65535;
    ASSERT_TRUE(afp_volume_id_alloc(&counter, &got));
    EXPECT_EQ(got, 65535);
    EXPECT_EQ(counter, 1);
}

TEST(AfpVolume, SessionsMustHaveTheVolumeOpen)
{
    tqtest::TempDir dir;
    Cleanup clean;
    clean.volumes = {"S"};
    char msg[192];
    afp_volume_t *v = afp_volume_by_name("S");
    ASSERT_EQ(v, nullptr);
    afp_volume_add("S", dir.path().c_str(), msg, sizeof msg);
    v = afp_volume_by_name("S");
    ASSERT_NE(v, nullptr);
    uint16_t ref = 7;
    EXPECT_EQ(afp_volume_find_id(v->vol_id), v);
    // The volume exists, but a session that has not opened it gets nothing, and neither does a
    // null session reference.
    EXPECT_EQ(afp_volume_by_id(&ref, v->vol_id), nullptr);
    EXPECT_EQ(afp_volume_by_id(nullptr, v->vol_id), nullptr);
    afp_refset_add(&v->open_sessions, ref);
    EXPECT_EQ(afp_volume_by_id(&ref, v->vol_id), v);
    for (uint16_t r = 100; r < 110; r++)
        afp_refset_add(&v->open_sessions, r);
    // The set holds eight references: 7 and 100 to 106 fill it, and 107 to 109 are dropped without
    // an error.
    EXPECT_EQ(v->open_sessions.count, 8u);
    EXPECT_FALSE(afp_refset_has(&v->open_sessions, 107));
    afp_refset_remove(&v->open_sessions, ref);
    EXPECT_EQ(afp_volume_by_id(&ref, v->vol_id), nullptr);
    EXPECT_EQ(v->open_sessions.count, 7u);
}

TEST(AfpVolume, BackupDatesAndCatalogIdsOutliveTheVolume)
{
    tqtest::TempDir dir;
    mkdir(dir.file("Folder").c_str(), 0755);
    Cleanup clean;
    clean.volumes = {"B"};
    char msg[192];
    afp_volume_add("B", dir.path().c_str(), msg, sizeof msg);
    afp_volume_t *v = afp_volume_by_name("B");
    EXPECT_EQ(v->backup_date, 0u);
    const afp_cnid_entry_t *e = afp_entry_of_path(v, "Folder");
    ASSERT_NE(e, nullptr);
    // Copied out because the entry belongs to the volume's catalog, and the volume is removed
    // below.
    uint32_t cnid = e->cnid;
    v->backup_date = 0xB0000001u;
    afp_volume_set_backup_date(v);
    ASSERT_EQ(afp_volume_remove("B", msg, sizeof msg), 0);

    ASSERT_GE(afp_volume_add("B", dir.path().c_str(), msg, sizeof msg), 0);
    // The old pointer must not be used after the removal, so the volume is looked up again.
    v = afp_volume_by_name("B");
    EXPECT_EQ(v->backup_date, 0xB0000001u);
    EXPECT_EQ(afp_catalog_resolve(v->catalog, "Folder", false, false)->cnid, cnid);
    afp_volume_remove("B", msg, sizeof msg);

    std::string side = dir.path() + "/.tq-afp/volume";
    for (const std::string &bytes :
         {std::string("TQV1\x01"), std::string("TQV2\x01\x02\x03\x04")}) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the volume is added. The stream cannot create the folder, which is there from the
        // earlier add.
        std::ofstream(side, std::ios::binary | std::ios::trunc) << bytes;
        afp_volume_add("B", dir.path().c_str(), msg, sizeof msg);
        // A side file that is too short, or that starts with another tag, gives a date of 0 and
        // does not keep the volume from being added.
        EXPECT_EQ(afp_volume_by_name("B")->backup_date, 0u);
        afp_volume_remove("B", msg, sizeof msg);
    }
}

TEST(AfpVolume, StatisticsCountResultsByCodeAndCommand)
{
    afp_server_t *s = afp_server_create();
    // The counters belong to the shared first server, so they are saved, zeroed for exact counts
    // and restored at the end.
    afp_stats_t saved = s->stats;
    std::memset(&s->stats, 0, sizeof s->stats);
    afp_stats_count(26, 0);
    afp_stats_count(26, -5019);
    afp_stats_count(26, -1);
    int32_t code = 0;
    uint64_t count = 0;
    ASSERT_EQ(afp_stats_error_at(0, &code, &count), 0);
    EXPECT_EQ(code, -5019);
    EXPECT_EQ(count, 1u);
    // The result -1 counts as an error, making two, but gets no entry of its own in the list by
    // code.
    EXPECT_EQ(afp_stats_error_at(1, &code, &count), -1);
    EXPECT_EQ(afp_stats_ok_count(26), 1u);
    EXPECT_EQ(afp_stats()->commands_served, 3u);
    EXPECT_EQ(afp_stats()->errors, 2u);
    s->stats = saved;
}

}  // namespace
