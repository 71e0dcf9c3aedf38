// The AFP dispatcher's refusals, the session slots and the server-level
// commands, called as ASP calls them.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/network/afp_fixture.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "support/test_support.h"

namespace {

using afptest::Bytes;
using afptest::cat;
using afptest::pstring;

// Calls the AFP dispatcher directly with a command code and request bytes, then checks the result
// code and the exact reply. Each test takes session references through session(), publishes host
// folders through volume() and sends its requests through call(), which leaves the answer in
// reply. Sessions and volumes are noted in refs and volumes so that TearDown can release them. The
// statistics, the enabled flag and the installed stack state belong to the server, not to the
// fixture, so they are set up before a test and put back after it. The last test needs none of
// this and checks plain conversion functions.
class AfpSession : public ::testing::Test {
protected:
    // Must stay declared before saved: members are initialised in declaration order, and saved
    // copies the statistics through this pointer.
    afp_server_t *server = afp_server_create();
    afp_stats_t saved = server->stats;
    std::vector<uint16_t> refs;
    std::vector<std::string> volumes;
    // Every volume() call publishes this same host folder, so volumes differ only in name and id.
    // Members are destroyed after TearDown has run, so the folder object outlives the volumes on
    // it.
    tqtest::TempDir dir;
    Bytes reply;

    afp_stack_state_t *state = nullptr;

    void SetUp() override
    {
        // Zeroed only after saved has taken its copy, so tests can compare the counters with
        // absolute numbers.
        std::memset(&server->stats, 0, sizeof server->stats);
        state = afp_stack_state_create();
        ASSERT_NE(state, nullptr);
        afp_set_stack(state);
    }
    void TearDown() override
    {
        // A test may already have closed one of these references itself, so this relies on a
        // second close doing no harm.
        for (uint16_t r : refs)
            afp_session_close(r);
        // Uninstalled before it is deleted, so the server never holds a pointer to freed state.
        afp_set_stack(nullptr);
        afp_stack_state_delete(state);
        for (const std::string &v : volumes)
            afp_volume_remove(v.c_str(), nullptr, 0);
        server->stats = saved;
        char msg[128];
        // A failed ASSERT can end a test while the server is disabled; without this, later tests
        // in the process would get -5027.
        afp_set_enabled(true, msg, sizeof msg);
    }

    // A session with an AFP slot, logged in with version unless it is empty.
    uint16_t session(const std::string &version = "AFPVersion 2.1")
    {
        // The number of references so far makes each one distinct: 0x4000, 0x4001 and so on. Tests
        // use 0x7777 as the reference nobody has introduced.
        uint16_t ref = uint16_t(0x4000 + refs.size());
        // Asking about a new reference is what gives it a slot, as long as one is free.
        EXPECT_TRUE(afp_session_known(ref));
        refs.push_back(ref);
        if (!version.empty()) {
            // This login passes through the dispatcher too, so it counts in the statistics that
            // tests read later.
            EXPECT_EQ(call(ref, 18, cat({pstring(version), pstring("No User Authent")})), 0);
        }
        return ref;
    }
    // Body leaves out the command byte, which goes in as code; offsets in the tests' bodies are
    // therefore one less than in the whole block. The checks here are EXPECTs because gtest's
    // fatal assertions need a function that returns void.
    int32_t call(uint16_t ref, uint8_t code, const Bytes &body = {}, size_t capacity = 578)
    {
        // A filler other than zero makes reply bytes that were counted but not written show up in
        // comparisons.
        reply.assign(capacity, 0xEE);
        // Larger than any capacity used here, so a path that leaves the length unset fails the
        // check below.
        size_t length = 12345;
        int32_t result = afp_dispatch(ref, code, body.empty() ? nullptr : body.data(), body.size(),
                                      reply.data(), capacity, &length);
        EXPECT_LE(length, capacity);
        // Trimmed to the reported length, so an empty reply means that the command answered no
        // bytes.
        reply.resize(length);
        return result;
    }
    afp_volume_t *volume(const char *name)
    {
        char msg[192];
        EXPECT_GE(afp_volume_add(name, dir.path().c_str(), msg, sizeof msg), 0) << msg;
        volumes.push_back(name);
        return afp_volume_by_name(name);
    }
};

// With 0x4000 to 0x4007 holding every slot, 0x4003 is still known but 0x7777 is turned away until
// 0x4003 closes.
TEST_F(AfpSession, EightSlotsAndAskingAgainKeepsTheSlot)
{
    for (int i = 0; i < AFP_SESSION_SLOTS; i++)
        session("");
    EXPECT_TRUE(afp_session_known(refs[3]));
    EXPECT_FALSE(afp_session_known(0x7777));
    EXPECT_EQ(afp_session_find(0x7777), nullptr);
    afp_session_close(refs[3]);
    EXPECT_EQ(afp_session_find(refs[3]), nullptr);
    EXPECT_TRUE(afp_session_known(0x7777));
    // This slot was taken without session(), so it is noted by hand for TearDown to release.
    refs.push_back(0x7777);
    // An empty version means a slot without a login; a null pointer means no slot at all.
    EXPECT_STREQ(afp_session_find(0x7777), "");
}

TEST_F(AfpSession, LoginAsGuestAndItsRefusals)
{
    uint16_t ref = session("");
    struct Case {
        Bytes body;
        int32_t result;
    };
    // Well formed but too long: answered as a bad block, -5019, not as an unknown version, -5003.
    const std::string long_version(64, 'v');
    // Version and method must match exactly: a lower-case version gives -5003 and a trailing space
    // in the method gives -5002. No refused login may leave a version behind in the slot.
    for (const Case &c : {
             Case{{}, -5019},
             Case{{0}, -5019},
             Case{{14, 'A'}, -5019},  // the version runs past the block
             Case{pstring("AFPVersion 2.1"), -5019},
             Case{cat({pstring(long_version), pstring("No User Authent")}), -5019},
             Case{cat({pstring("AFPVersion 1.1"), pstring("No User Authent")}), -5003},
             Case{cat({pstring("afpversion 2.1"), pstring("No User Authent")}), -5003},
             Case{cat({pstring("AFPVersion 2.1"), pstring("No User Authent ")}), -5002},
             Case{cat({pstring("AFPVersion 2.1"), pstring("Cleartxt Passwrd")}), -5002},
         }) {
        EXPECT_EQ(call(ref, 18, c.body), c.result) << ::testing::PrintToString(c.body);
        EXPECT_TRUE(reply.empty());
        EXPECT_STREQ(afp_session_find(ref), "");
    }
    EXPECT_EQ(call(ref, 19), -5019);  // FPLoginCont: no multi-step method
    EXPECT_EQ(call(ref, 16), -5023);

    // The extra byte 9 after the method name is ignored.
    EXPECT_EQ(call(ref, 18, cat({pstring("AFPVersion 2.0"), pstring("No User Authent"), {9}})), 0);
    EXPECT_EQ(reply, (Bytes{0, 0}));
    EXPECT_STREQ(afp_session_find(ref), "AFPVersion 2.0");
    EXPECT_FALSE(afp_session_is_v21(&ref));
    // A second login without a logout is accepted and replaces the version.
    EXPECT_EQ(call(ref, 18, cat({pstring("AFPVersion 2.1"), pstring("No User Authent")})), 0);
    EXPECT_TRUE(afp_session_is_v21(&ref));
    EXPECT_FALSE(afp_session_is_v21(nullptr));

    // Logout clears the version but keeps the slot, so the same reference can log in again.
    EXPECT_EQ(call(ref, 20), 0);
    EXPECT_TRUE(reply.empty());
    EXPECT_STREQ(afp_session_find(ref), "");
    EXPECT_EQ(call(ref, 16), -5023);
    EXPECT_EQ(call(ref, 18, cat({pstring("AFPVersion 2.1"), pstring("No User Authent")})), 0);
    EXPECT_EQ(call(ref, 16), 0);
}

TEST_F(AfpSession, TheDispatchersRefusalsAndWhatTheyCount)
{
    uint16_t v20 = session("AFPVersion 2.0");
    uint16_t v21 = session();
    uint16_t out = session("");
    struct Case {
        uint16_t ref;
        uint8_t code;
        int32_t result;
    };
    // The slot is checked before the login: 0x7777 gets -5022 even for command 18, while a known
    // session that has not logged in gets -5023. Commands 38, 39 and 43 are refused to the 2.0
    // session.
    for (const Case &c : {
             Case{v21, 12, -5024}, Case{v21, 0, -5024}, Case{v21, 200, -5024},
             Case{0x7777, 16, -5022}, Case{0x7777, 18, -5022}, Case{out, 16, -5023},
             Case{out, 37, -5023}, Case{v20, 38, -5024}, Case{v20, 39, -5024}, Case{v20, 43, -5024},
             Case{v21, 36, -5024},  // FPChangePassword
         }) {
        EXPECT_EQ(call(c.ref, c.code, {0, 0, 0, 0, 0}), c.result) << int(c.code);
        EXPECT_TRUE(reply.empty());
    }
    EXPECT_EQ(call(v21, 38, {0, 0, 1, 0, 1}), 0);  // FPGetSrvrMsg on AFP 2.1

    // One byte less than the default reply capacity of 578 is refused before the command runs.
    EXPECT_EQ(call(v21, 16, {}, 577), -5019);
    const afp_stats_t *stats = afp_stats();
    uint64_t served = stats->commands_served;
    // The index is the distance below -5000. The seven are three codes refused to v21 first, three
    // refused to v20, and command 36.
    EXPECT_EQ(stats->errors_by_code[24], 7u);  // -5024
    EXPECT_EQ(stats->errors_by_code[22], 2u);
    EXPECT_EQ(stats->errors_by_code[23], 2u);
    EXPECT_EQ(stats->errors_by_code[19], 1u);

    char msg[128];
    ASSERT_EQ(afp_set_enabled(false, msg, sizeof msg), 0);
    EXPECT_EQ(call(v21, 16), -5027);
    EXPECT_EQ(call(v21, 18, cat({pstring("AFPVersion 2.1"), pstring("No User Authent")})), -5027);
    // Refusals made because the server is disabled do not count as served.
    EXPECT_EQ(afp_stats()->commands_served, served);
    // The reply capacity is tested before the enabled flag, which is why this gives -5019 and not
    // -5027.
    EXPECT_EQ(call(v21, 16, {}, 577), -5019);  // counted even while disabled
    EXPECT_EQ(afp_stats()->commands_served, served + 1);
    ASSERT_EQ(afp_set_enabled(true, msg, sizeof msg), 0);

    // NoErr counts by command, walked in table order.
    const char *name = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(afp_stats_ok_at(0, &name, &count), 0);
    EXPECT_STREQ(name, "FPLogin");
    // The two logins made by session(); the third session never logged in, and the login refused
    // while disabled is not counted. Commands without a success are left out of the walk, so it
    // ends after two entries.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(afp_stats_ok_at(1, &name, &count), 0);
    EXPECT_STREQ(name, "FPGetSrvrMsg");
    EXPECT_EQ(afp_stats_ok_at(2, &name, &count), -1);
}

TEST_F(AfpSession, ReadOnlyVolumesRefuseChangesBeforeTheHandler)
{
    uint16_t ref = session();
    afp_volume_t *ro = volume("Locked");
    afp_volume_t *rw = volume("Open");
    ro->read_only = 1;
    // Joining the set directly stands in for opening the volume by command; the read-only check
    // applies only to volumes the session has open.
    afp_refset_add(&ro->open_sessions, ref);
    afp_refset_add(&rw->open_sessions, ref);
    // Volume ids travel high byte first, so 0x0102 becomes the bytes 1, 2.
    auto id = [](const afp_volume_t *v) {
        return Bytes{uint8_t(v->vol_id >> 8), uint8_t(v->vol_id)};
    };
    // The result shows who refused: -5031 comes from the read-only check, -5019 from a handler
    // that was reached. Command 26 depends on its last two bytes: 1 passes, while 3, which
    // includes the write bit 2, gives -5000. Command 5 carries a second volume id at body offset
    // 7, and only that one being read-only refuses it.
    struct Case {
        uint8_t code;
        Bytes body;
        int32_t result;
    };
    // Bodies start after the command byte: the volume id at body offset 1.
    // The handlers reached refuse these blocks for their missing paths.
    for (const Case &c : {
             Case{6, cat({{0}, id(ro), {0, 0, 0, 2}}), -5031},
             Case{8, cat({{0}, id(ro), {0, 0, 0, 2}}), -5031},
             Case{32, cat({{0}, id(ro), {0, 0}}), -5031},
             Case{8, {0, id(ro)[0]}, -5019},                    // too short to test: the handler's
             Case{6, cat({{0}, id(rw), {0, 0, 0, 2}}), -5019},  // writable: the handler's
             Case{26, cat({{0}, id(ro), {0, 0, 0, 2, 0, 0, 0, 1}}), -5019},  // read access
             Case{26, cat({{0}, id(ro), {0, 0, 0, 2, 0, 0, 0, 3}}), -5000},  // write access
             Case{5, cat({{0}, id(ro), {0, 0, 0, 2}, id(rw), {0, 0}}), -5019},
             Case{5, cat({{0}, id(rw), {0, 0, 0, 2}, id(ro), {0, 0}}), -5031},
         })
        EXPECT_EQ(call(ref, c.code, c.body), c.result)
            << int(c.code) << ::testing::PrintToString(c.body);

    // A volume the session has not opened passes to the handler.
    afp_refset_remove(&ro->open_sessions, ref);
    // The same bytes gave -5031 while the session was a member.
    EXPECT_EQ(call(ref, 6, cat({{0}, id(ro), {0, 0, 0, 2}})), -5019);
}

// Logout and close both take the session out of both sets of the volume, without touching the
// other session's memberships. Only close also gives up the slot.
TEST_F(AfpSession, LogoutAndCloseReleaseVolumeMemberships)
{
    uint16_t ref = session();
    uint16_t other = session();
    afp_volume_t *v = volume("Member");
    for (uint16_t r : {ref, other}) {
        afp_refset_add(&v->open_sessions, r);
        afp_refset_add(&v->dt_sessions, r);
    }
    EXPECT_EQ(call(ref, 20), 0);
    EXPECT_FALSE(afp_refset_has(&v->open_sessions, ref));
    EXPECT_FALSE(afp_refset_has(&v->dt_sessions, ref));
    EXPECT_TRUE(afp_refset_has(&v->open_sessions, other));
    EXPECT_NE(afp_session_find(ref), nullptr);
    afp_session_close(other);
    EXPECT_EQ(v->open_sessions.count + v->dt_sessions.count, 0u);
    EXPECT_EQ(afp_session_find(other), nullptr);
}

TEST_F(AfpSession, ServerParametersListEveryVolume)
{
    uint16_t ref = session();
    std::vector<std::string> names;
    for (int i = 0; i < AFP_VOLUME_SLOTS; i++) {
        // The accented letter takes two bytes in UTF-8 and one in Mac Roman, so 32 host bytes
        // become 31 on the wire.
        names.push_back(std::string(30, char('a' + i)) + "\xC3\xA9");  // 31 Mac Roman bytes
        volume(names.back().c_str());
    }
    ASSERT_EQ(call(ref, 16), 0);
    // Four date bytes and a count, then 33 bytes a volume: a flag byte, a length byte and 31
    // characters, 269 in all.
    ASSERT_EQ(reply.size(), 5u + 8u * 33u);
    EXPECT_EQ(reply[4], 8);
    for (size_t i = 0; i < 8; i++) {
        const uint8_t *e = reply.data() + 5 + 33 * i;
        EXPECT_EQ(e[0], 0);
        EXPECT_EQ(e[1], 31);
        EXPECT_EQ(e[2], 'a' + i);
        // The name starts at offset 2, so its 31st character is at 32; 0x8E is the accented letter
        // in Mac Roman.
        EXPECT_EQ(e[32], 0x8E);
    }
    // The first byte is widened before shifting because a value of 0x80 or more, shifted by 24 as
    // a signed int, would not fit.
    uint32_t date = uint32_t(reply[0]) << 24 | reply[1] << 16 | reply[2] << 8 | reply[3];
    EXPECT_GT(date, 0xE0000000u);  // after 2023
}

TEST_F(AfpSession, UserInfoIdMappingAndServerMessages)
{
    uint16_t ref = session();
    // Answer is compared after refusals too, where it must be empty.
    struct Case {
        uint8_t code;
        Bytes body;
        int32_t result;
        Bytes answer;
    };
    char msg[128];
    ASSERT_EQ(afp_set_server_message("Caf\xC3\xA9 open", msg, sizeof msg), 0);
    // For command 37 the bitmap follows the four id bytes; left out, it counts as 3 and both
    // four-byte values come back, while 4 is an unknown bit, -5004. Command 38 repeats its two
    // request words ahead of the message: an unknown first word gives -5019, an unknown bit in the
    // second -5004.
    for (const Case &c : {
             Case{37, {1, 0, 0, 0, 0}, 0, {0, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
             Case{37, {1, 0, 0, 0, 0, 0, 1}, 0, {0, 1, 0, 0, 0, 0}},
             Case{37, {1, 0, 0, 0, 0, 0, 0}, 0, {0, 0}},
             Case{37, {1, 0, 0, 0, 0, 0, 4}, -5004, {}},
             Case{37, {1, 0, 0, 0}, -5019, {}},
             Case{21, {1, 0, 0, 0, 0}, 0, {0}},
             Case{21, {1, 0, 0, 0, 7}, 0, {5, 'g', 'u', 'e', 's', 't'}},
             Case{21, {3, 0, 0, 0, 7}, 0, {5, 's', 't', 'a', 'f', 'f'}},
             Case{21, {1, 0, 0, 7}, -5019, {}},
             Case{22, {1}, 0, {0, 0, 0, 0}},
             Case{22, {}, -5019, {}},
             Case{38, {0, 0, 0, 0, 0}, 0, cat({{0, 0, 0, 0}, pstring("Caf\x8E open")})},
             Case{38, {0, 0, 1, 0, 1}, 0, cat({{0, 1, 0, 1}, pstring("Caf\x8E open")})},
             Case{38, {0, 0, 2, 0, 1}, -5019, {}},
             Case{38, {0, 0, 1, 0, 2}, -5004, {}},
             Case{38, {0, 0, 1, 0}, -5019, {}},
         }) {
        EXPECT_EQ(call(ref, c.code, c.body), c.result)
            << int(c.code) << ::testing::PrintToString(c.body);
        EXPECT_EQ(reply, c.answer) << int(c.code) << ::testing::PrintToString(c.body);
    }
    // TearDown does not touch the server message, so the test replaces its own text here.
    afp_set_server_message("", msg, sizeof msg);
}

TEST_F(AfpSession, VolumesOpenDescribeAndClose)
{
    uint16_t ref = session();
    afp_volume_t *v = volume("Media");
    const Bytes id = {uint8_t(v->vol_id >> 8), uint8_t(v->vol_id)};
    struct Case {
        uint8_t code;
        Bytes body;
        int32_t result;
    };
    // A name of 33 characters is refused as malformed, whereas "media" is well formed but differs
    // in case from the published name and is not found.
    for (const Case &c : {
             Case{24, {0, 0, 0}, -5019},
             Case{24, cat({{0, 0, 0}, pstring(std::string(33, 'M'))}), -5019},
             Case{24, {0, 0, 0, 5, 'M'}, -5019},  // the name runs past the block
             Case{24, cat({{0, 0, 0}, pstring("media")}), -5018},
             Case{24, cat({{0, 0, 0}, pstring("Other")}), -5018},
             Case{17, cat({{0}, id, {0, 0x20}}), -5019},  // not opened yet
             Case{2, cat({{0}, id}), -5019},
         })
        EXPECT_EQ(call(ref, c.code, c.body), c.result)
            << int(c.code) << ::testing::PrintToString(c.body);

    // The volume id is always answered; a password after the name is not read.
    ASSERT_EQ(call(ref, 24, cat({{0, 0x01, 0x00}, pstring("Media"), {8, 'p'}})), 0);
    // Only 0x0100 was asked for, but the answer's bitmap is 0x0120 because the id bit 0x0020 is
    // added. The 4 is the name's offset, counted from the end of the bitmap: two bytes of id and
    // two of offset come first.
    EXPECT_EQ(reply, cat({{0x01, 0x20}, id, {0, 4}, pstring("Media")}));
    EXPECT_TRUE(afp_refset_has(&v->open_sessions, ref));
    EXPECT_EQ(call(ref, 17, cat({{0}, id})), -5019);
    ASSERT_EQ(call(ref, 17, cat({{0}, id, {0, 0x02}})), 0);
    EXPECT_EQ(reply, (Bytes{0, 0x02, 0, 2}));
    EXPECT_EQ(call(ref, 2, {0, id[0]}), -5019);
    EXPECT_EQ(call(ref, 2, cat({{0}, id})), 0);
    EXPECT_TRUE(reply.empty());
    // After the close the session is back where it began: both the parameters and a second close
    // are refused.
    EXPECT_EQ(call(ref, 17, cat({{0}, id, {0, 0x02}})), -5019);
    EXPECT_EQ(call(ref, 2, cat({{0}, id})), -5019);
}

TEST_F(AfpSession, FileAndDirectoryParametersStayInsideTheVolume)
{
    tqtest::TempDir outside;
    std::ofstream(outside.file("secret")) << "outside";
    std::ofstream(dir.file("Doc")) << "abc";
    mkdir(dir.file("Sub").c_str(), 0755);
    ASSERT_EQ(symlink(outside.file("secret").c_str(), dir.file("Link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("Up").c_str()), 0);
    uint16_t ref = session();
    afp_volume_t *v = volume("Files");
    afp_refset_add(&v->open_sessions, ref);
    const Bytes id = {uint8_t(v->vol_id >> 8), uint8_t(v->vol_id)};
    // FPGetFileDirParms from the root with a long-name path.
    auto ask = [&](uint16_t file_bitmap, uint16_t dir_bitmap, const Bytes &path) {
        // Byte 0 is a filler, then come the volume id, directory id 2 for the root, both bitmaps
        // and the path.
        Bytes body = cat({{0}, id, {0, 0, 0, 2}});
        body.insert(body.end(), {uint8_t(file_bitmap >> 8), uint8_t(file_bitmap),
                                 uint8_t(dir_bitmap >> 8), uint8_t(dir_bitmap)});
        body.insert(body.end(), path.begin(), path.end());
        return call(ref, 34, body);
    };
    // The leading 2 is the path type for long names; type 3 is refused below.
    auto name = [](const std::string &n) { return cat({{2}, pstring(n)}); };
    struct Case {
        uint16_t file_bitmap, dir_bitmap;
        Bytes path;
        int32_t result;
    };
    // The result 1 is no AFP code; it marks cases where any refusal will do. In the first of these
    // the zero byte separates path elements, and the length 9 covers "Up", the separator and
    // "secret".
    for (const Case &c : {
             Case{0, 0, name("Doc"), -5004},
             Case{0x0200, 0, {3, 3, 'D', 'o', 'c'}, -5019},
             Case{0x0200, 0, {2, 9, 'D'}, -5019},
             Case{0x0200, 0x0200, name("Missing"), -5018},
             Case{0x0200, 0x0200, name("Link/secret"), -5018},
             // Into a linked folder outside: refused, with whichever code.
             Case{0x0200, 0x0200, cat({{2, 9}, {'U', 'p', 0, 's', 'e', 'c', 'r', 'e', 't'}}), 1},
             Case{0x0200, 0x0200, name("Up:secret"), 1},
         }) {
        int32_t result = ask(c.file_bitmap, c.dir_bitmap, c.path);
        if (c.result == 1)
            EXPECT_NE(result, 0) << ::testing::PrintToString(c.path);
        else
            EXPECT_EQ(result, c.result) << ::testing::PrintToString(c.path);
        EXPECT_TRUE(reply.empty());
    }
    // The block ends halfway through the directory bitmap.
    EXPECT_EQ(call(ref, 34, cat({{0}, id, {0, 0, 0, 2, 0, 1, 0}})), -5019);  // 11-byte block

    ASSERT_EQ(ask(0x0200, 0x0100, name("Doc")), 0);
    // Both bitmaps are echoed, though only the file's applies. Then come a zero flag byte for a
    // file, a filler and the four-byte length 3 of "abc".
    EXPECT_EQ(reply, (Bytes{0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 3}));
    ASSERT_EQ(ask(0x0200, 0x0200, name("Sub")), 0);
    // The flag byte 0x80 marks a directory, and the directory bitmap's value takes two bytes here.
    EXPECT_EQ(reply, (Bytes{0x02, 0x00, 0x02, 0x00, 0x80, 0, 0, 0}));
    ASSERT_EQ(ask(0, 0x0040, name("")), 0);  // the root: the volume's name
    // The 2 is the name's offset from the start of the parameters, just past the offset field
    // itself.
    EXPECT_EQ(reply, cat({{0, 0, 0, 0x40, 0x80, 0, 0, 2}, pstring("Files")}));

    // Directories open by path to their CNID; closing checks the id.
    auto open_dir = [&](const Bytes &path) {
        return call(ref, 25, cat({{0}, id, {0, 0, 0, 2}, path}));
    };
    ASSERT_EQ(open_dir(name("Sub")), 0);
    ASSERT_EQ(reply.size(), 4u);
    // Copied because the next call overwrites reply.
    const Bytes sub(reply);
    EXPECT_GT(sub[3], 2);
    EXPECT_EQ(open_dir(name("Doc")), -5025);
    EXPECT_EQ(open_dir(name("Missing")), -5018);
    EXPECT_EQ(open_dir({2, 9, 'S'}), -5019);
    // The path type is there but the name's length byte is missing.
    EXPECT_EQ(call(ref, 25, cat({{0}, id, {0, 0, 0, 2, 2}})), -5019);  // 9-byte block
    EXPECT_EQ(open_dir(name("")), 0);
    EXPECT_EQ(reply, (Bytes{0, 0, 0, 2}));
    struct Close {
        Bytes dir_id;
        int32_t result;
    };
    // Ids 0 and 2 are accepted although the test never opened them as it did Sub. 0x270F is 9999,
    // an id nothing here has been given, and the last id is a byte short.
    for (const Close &c : {Close{{0, 0, 0, 0}, 0}, Close{{0, 0, 0, 2}, 0}, Close{sub, 0},
                           Close{{0, 0, 0x27, 0x0F}, -5019}, Close{{0, 0, 0}, -5019}})
        EXPECT_EQ(call(ref, 3, cat({{0}, id, c.dir_id})), c.result)
            << ::testing::PrintToString(c.dir_id);

    // Links that lead out of the volume show nothing of what they point at.
    for (const char *link : {"Link", "Up"}) {
        // Either outcome is accepted: a refusal, or an answer about the link itself.
        int32_t result = ask(0x0200, 0x0200, name(link));
        if (result == 0) {
            ASSERT_GE(reply.size(), 10u);
            // Two bitmaps take four bytes, flag and filler two, so the length fills bytes 6 to 9
            // and byte 9 is its lowest.
            EXPECT_NE(reply[9], 7) << link;  // "outside" is 7 bytes
        }
    }
}

TEST(AfpRoutines, StringsDatesAndForkStatuses)
{
    // "abc" fills offsets 0 to 3, so reading it returns 4, where the next string starts. That one
    // claims 9 characters with a single byte left and is refused, as is an offset at the end of
    // the block or below zero.
    const uint8_t block[] = {3, 'a', 'b', 'c', 9, 'x'};
    char out[8];
    EXPECT_EQ(afp_read_pstring(block, 6, 0, out, sizeof out), 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(afp_read_pstring(block, 6, 0, out, 3), -1);  // no room for the NUL
    EXPECT_EQ(afp_read_pstring(block, 6, 4, out, sizeof out), -1);
    EXPECT_EQ(afp_read_pstring(block, 6, 6, out, sizeof out), -1);
    EXPECT_EQ(afp_read_pstring(block, 6, -1, out, sizeof out), -1);

    // Mac dates count seconds from 1904, and 2082844800 of them lie between then and the Unix
    // epoch.
    EXPECT_EQ(afp_mac_date(0), 2082844800u);
    // One second before 1904 is held at zero, where plain unsigned arithmetic would wrap to the
    // largest date; times too late are held at the top in the same way.
    EXPECT_EQ(afp_mac_date(-2082844801LL), 0u);
    EXPECT_EQ(afp_mac_date(int64_t(1) << 40), 0xFFFFFFFFu);

    // Indexed by fork status, so the order of the entries matters.
    const int32_t want[] = {0,     -5006, -5000, -5026, -5015, -5013,
                            -5021, -5020, -5014, -5008, -5019, -5014};
    for (int status = 0; status <= 11; status++)
        EXPECT_EQ(afp_fork_status_result(status), want[status]) << status;
    // A status outside the table falls back to -5014, the result that 8 and 11 also give.
    EXPECT_EQ(afp_fork_status_result(-1), -5014);
}

}  // namespace
