// The volume, directory, file and fork commands over a real host folder, as
// the dispatcher hands them to their handlers: what each does to the host
// objects, its replies and its refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_fixture.h"
#include "core/network/afp_listing.h"
#include "core/network/afp_meta.h"

namespace {

using namespace afptest;

// Command codes for the second argument of call(). The body passed with a code does not repeat it;
// for these commands it opens with a flag or pad byte, hence the leading {0} or {0x80} in the
// requests below.
constexpr uint8_t kEnumerate = 9, kCreateDir = 6, kCreateFile = 7, kDelete = 8, kRename = 28,
                  kMove = 23, kCopy = 5, kOpenFork = 26, kRead = 27, kWrite = 33, kCloseFork = 4,
                  kFlushFork = 11, kGetForkParms = 14, kSetForkParms = 31, kLock = 1,
                  kSetFileParms = 30, kGetFileDirParms = 34, kSetVolParms = 32, kFlush = 10,
                  kCloseDir = 3, kSetDirParms = 29, kOpenVol = 24, kCatSearch = 43, kOpenDT = 48,
                  kAddComment = 56, kGetComment = 58, kCreateID = 39, kResolveID = 41,
                  kExchange = 42;

bool exists(const std::string &p)
{
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // is missing.
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Two sessions share one volume, so a test can let s2 hold something that s1 then runs into. The
// helpers build request bodies and leave the answer in reply, which the next command overwrites;
// copy what is needed later.
class AfpFiles : public AfpVolumeFixture {
protected:
    uint16_t s1 = 0, s2 = 0;
    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        s1 = session();
        s2 = session();
    }

    // Directory id 2 is the volume's root, so the path that follows is relative to it.
    Bytes at_root(const Bytes &p) { return cat({vid, u32(2), p}); }
    // FPOpenFork: the fork reference, or the result when it fails.
    int32_t fork(uint16_t ref, const std::string &name, uint16_t mode, bool rsrc = false)
    {
        // Flag 0x80 selects the resource fork. The zero bitmap asks for no file parameters, which
        // keeps the reply down to the bitmap and the fork reference.
        int32_t rc =
            call(ref, kOpenFork,
                 cat({{uint8_t(rsrc ? 0x80 : 0)}, vid, u32(2), u16(0), u16(mode), path(name)}));
        if (rc != 0)
            return rc;
        // Bytes 0 and 1 are the bitmap, bytes 2 and 3 the reference: 0x01 0x02 gives 258.
        // References are positive and results of failed opens negative, so callers tell them apart
        // by sign.
        return reply[2] << 8 | reply[3];
    }
    int32_t read(uint16_t ref, int32_t f, uint32_t offset, uint32_t count, std::string *out,
                 size_t capacity = 578, Bytes newline = {})
    {
        // An optional newline argument adds a mask and a character to the request; left empty, the
        // request simply ends after the count.
        int32_t rc = call(ref, kRead,
                          cat({{0}, u16(uint32_t(f)), u32(offset), u32(count), newline}), capacity);
        // The bytes are taken whatever the result, because a read that meets the end of the fork
        // answers -5009 together with the bytes before it.
        out->assign(reply.begin(), reply.end());
        return rc;
    }
    int32_t write(uint16_t ref, int32_t f, int32_t offset, const std::string &data,
                  bool from_end = false)
    {
        // With flag 0x80 the offset counts from the end of the fork, so it is signed here and sent
        // as its two's complement bits. The length field comes from the data, so tests of a wrong
        // length build their own body.
        return call(ref, kWrite,
                    cat({{uint8_t(from_end ? 0x80 : 0)},
                         u16(uint32_t(f)),
                         u32(uint32_t(offset)),
                         u32(uint32_t(data.size())),
                         Bytes(data.begin(), data.end())}));
    }
    // An FPEnumerate of the root by the session, which leaves it a listing.
    int32_t list(uint16_t ref)
    {
        // The fields after the bitmaps are count 0, start index 1 and maximum size 0; the two
        // zeros set no limit of their own.
        return call(
            ref, kEnumerate,
            cat({{0}, vid, u32(2), u16(0x40), u16(0x40), u16(0), u16(1), u16(0), path("")}));
    }
    // The cached listings of a session (any: -1) on a volume (any: -1).
    int listings(int ref, int vol_id = -1) const
    {
        int n = 0;
        // The bracketed conditions yield 0 or 1, so the sum is a count of matching slots in use.
        for (const afp_listing_t &slot : state->listings->slots)
            n += slot.used && (ref < 0 || slot.session == ref) &&
                 (vol_id < 0 || slot.vol_id == vol_id);
        return n;
    }
    // The names an FPEnumerate answers, directories marked with a slash.
    std::vector<std::string> names(uint16_t fbm, uint16_t dbm, uint16_t start, uint16_t count = 0,
                                   const std::string &where = "", uint16_t max = 0)
    {
        std::vector<std::string> out;
        int32_t rc = call(s1, kEnumerate,
                          cat({{0},
                               vid,
                               u32(2),
                               u16(fbm),
                               u16(dbm),
                               u16(count),
                               u16(start),
                               u16(max),
                               path(where)}));
        // A failure comes back as a single entry with the result as text, such as {"-5018"}, so
        // one comparison serves both lists and refusals.
        if (rc != 0)
            return {std::to_string(rc)};
        // The reply starts with the file and directory bitmaps and the entry count, two bytes
        // apiece, so the first entry is at 6.
        size_t at = 6;
        for (int i = 0; i < (reply[4] << 8 | reply[5]); i++) {
            // Every test bitmap starts with the long name offset (bit 6).
            size_t base = at + 2;
            // The name offset counts from the start of the parameters, which is past the entry's
            // length byte and kind byte. For "Doc" alone the offset is 2, and a length byte 3
            // stands there before the letters.
            size_t name_at = base + (reply[base] << 8 | reply[base + 1]);
            std::string n(reply.begin() + long(name_at) + 1,
                          reply.begin() + long(name_at) + 1 + reply[name_at]);
            out.push_back(n + (reply[at + 1] == 0x80 ? "/" : ""));
            // An entry's first byte is its whole length, padding included, and so leads to the
            // next entry.
            at += reply[at];
        }
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(AfpFiles, EnumerateListsVisibleNamesInOrderAndPages)
{
    put("beta", "b");
    put("Alpha", "a");
    put("._beta", "companion");
    mkdir(dir.file("Gamma").c_str(), 0755);
    // The order ignores case: a plain byte order would put Gamma before beta. The ._beta file is
    // treated as a companion and not listed.
    EXPECT_EQ(names(0x40, 0x40, 1), (Names{"Alpha", "beta", "Gamma/"}));
    EXPECT_EQ(names(0x40, 0x40, 2, 1), (Names{"beta"}));
    EXPECT_EQ(names(0x40, 0, 2), (Names{"beta"}));  // the second file
    EXPECT_EQ(names(0, 0x40, 1), (Names{"Gamma/"}));
    // A start index past the last match is the same -5018 as an empty or missing folder. Gamma is
    // the sole directory, so index 2 is already past the end here.
    EXPECT_EQ(names(0, 0x40, 2), (Names{"-5018"}));
    EXPECT_EQ(names(0x40, 0x40, 4), (Names{"-5018"}));
    // Asking for neither files nor directories is a bitmap error.
    EXPECT_EQ(names(0, 0, 1), (Names{"-5004"}));
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "Gamma"), (Names{"-5018"}));  // empty
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "beta"), (Names{"-5025"}));
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "nothing"), (Names{"-5018"}));
    // The first entry does not fit: not an empty success.
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "", 10), (Names{"-5018"}));
    // The header takes 6 bytes and Alpha's entry 10, so 16 bytes fit in 18 but not in the 10
    // allowed above. The entry for beta would need at least 9 more and is left for a later
    // request.
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "", 18), (Names{"Alpha"}));

    // A file created meanwhile shows on the next page.
    EXPECT_EQ(call(s1, kCreateFile, cat({{0}, at_root(path("Aardvark"))})), 0);
    // Pages go by index in the current order. Aardvark now comes first, so index 2 is Alpha where
    // it was beta before; a stale cached listing would still answer beta.
    EXPECT_EQ(names(0x40, 0x40, 2, 1), (Names{"Alpha"}));
}

TEST_F(AfpFiles, AFifthListingOfASessionReplacesItsOldest)
{
    for (const char *d : {"d1", "d2", "d3", "d4", "d5"}) {
        mkdir(dir.file(d).c_str(), 0755);
        put(std::string(d) + "/f", "x");
    }
    // Listing the folders in this order makes d1 the oldest of the session's listings when the
    // fifth needs a slot.
    for (const char *d : {"d1", "d2", "d3", "d4", "d5"})
        EXPECT_EQ(names(0x40, 0, 1, 0, d), (Names{"f"}));
    int held = 0, d1 = 0;
    for (const afp_listing_t &slot : state->listings->slots) {
        held += slot.used;
        // The slot stores its folder relative to the volume's root, so the bare name is enough to
        // find it.
        d1 += slot.used && std::strcmp(slot.dir, "d1") == 0;
    }
    EXPECT_EQ(held, 4);
    EXPECT_EQ(d1, 0);
}

// A session that logs out, or that ASP closes, lets go of what it holds:
// its forks close and its listings go; the other session keeps its own.
TEST_F(AfpFiles, ASessionThatEndsLetsGoOfItsForksAndListings)
{
    put("Doc", "data");
    // s2's fork and listing are there for comparison: they must survive both rounds of the loop.
    ASSERT_GT(fork(s2, "Doc", 1), 0);
    ASSERT_EQ(list(s2), 0);
    // Each round takes a fresh session and ends it a different way: by the logout command, code
    // 20, or by a direct call of the close function. Both have to release the same things.
    for (bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "FPLogout" : "closed by ASP");
        uint16_t ref = session();
        ASSERT_GT(fork(ref, "Doc", 1), 0);
        ASSERT_EQ(list(ref), 0);
        // Shown to be held first, so that the zeros further down prove a release and not that
        // nothing was there.
        ASSERT_EQ(afp_session_open_forks(ref), 1);
        ASSERT_EQ(listings(ref), 1);
        if (logout) {
            EXPECT_EQ(call(ref, 20, {}), 0);
        } else {
            afp_session_close(ref);
        }
        EXPECT_EQ(afp_session_open_forks(ref), 0);
        EXPECT_EQ(listings(ref), 0);
        EXPECT_EQ(afp_session_open_forks(s2), 1);
        EXPECT_EQ(listings(s2), 1);
    }
}

// Removing the volume closes its forks, whoever holds them, and drops its
// listings.
TEST_F(AfpFiles, RemovingTheVolumeClosesItsForksAndDropsItsListings)
{
    put("Doc", "data");
    ASSERT_GT(fork(s1, "Doc", 1), 0);
    // The second holder is another session with the resource fork open for writing, so closing
    // just one session's forks, or just data forks, would leave the count above zero.
    ASSERT_GT(fork(s2, "Doc", 3, true), 0);
    ASSERT_EQ(list(s1), 0);
    // The id is read while the volume is still published; listings() needs it after the removal.
    int id = vol->vol_id;
    ASSERT_EQ(listings(-1, id), 1);
    ASSERT_EQ(afp_volume_remove("Files", nullptr, 0), 0);
    EXPECT_EQ(afp_open_fork_count(), 0u);
    EXPECT_EQ(listings(-1, id), 0);
}

TEST_F(AfpFiles, CreateDeleteRenameAndMove)
{
    put("Doc", "data");
    put("._Doc", "");
    mkdir(dir.file("Dir").c_str(), 0755);
    mkdir(dir.file("Dir/Sub").c_str(), 0755);
    // Asks for the node id alone, with bit 0x100 in both bitmaps. The reply has two bitmaps and
    // two bytes for kind and padding before the id, so the id is in bytes 6 to 9.
    auto node_id = [&](const std::string &p) {
        EXPECT_EQ(
            call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x100), u16(0x100), path(p)})),
            0);
        return reply.size() >= 10
                   ? uint32_t(reply[6] << 24 | reply[7] << 16 | reply[8] << 8 | reply[9])
                   : 0u;
    };
    // Taken before the table runs, to be compared at its end when the file has another name and
    // folder.
    const uint32_t doc_id = node_id("Doc");
    EXPECT_GE(doc_id, 17u);
    // The rows are one script over a single folder, not independent cases: New is created
    // part-way, then stands in the way of a rename and a move, and is deleted last. Moving or
    // removing a row changes what later rows meet.
    struct Case {
        uint8_t code;
        Bytes body;
        int32_t result;
    };
    // Names collide without regard to case, so renaming Doc to NEW fails while New exists. A file
    // does not collide with itself, so Doc to Doc and Letter to LETTER succeed. A folder can go
    // neither into its own subfolder nor, for the root, anywhere at all: both give -5005.
    for (const Case &c : {
             // An existing file gives -5017, whereas a directory of that name gives -5025. Names
             // that cannot be used, such as an empty one or one starting with "._", give -5019.
             Case{kCreateFile, cat({{0}, at_root(path("Doc"))}), -5017},
             Case{kCreateFile, cat({{0}, at_root(path("Dir"))}), -5025},
             Case{kCreateFile, cat({{0}, at_root(path(""))}), -5019},
             Case{kCreateFile, cat({{0}, at_root(path("._Hidden"))}), -5019},
             Case{kCreateFile, cat({{0}, at_root({3, 1, 'x'})}), -5019},    // bad path type
             Case{kCreateFile, cat({{0}, at_root(path("//Out"))}), -5019},  // above the root
             Case{kCreateFile, cat({{0}, vid, u32(999), path("x")}), -5029},
             Case{kCreateFile, cat({{0}, u16(0x7777), u32(2), path("x")}), -5019},
             Case{kCreateFile, cat({{0}, at_root(path("New"))}), 0},
             Case{kCreateDir, cat({{0}, at_root(path("Dir"))}), -5017},
             Case{kCreateDir, cat({{0}, at_root(path(""))}), -5019},
             Case{kCreateDir, cat({{0}, at_root(path("Dir/Made"))}), 0},
             Case{kDelete, cat({{0}, at_root(path(""))}), -5000},
             Case{kDelete, cat({{0}, at_root(path("Gone"))}), -5018},
             Case{kDelete, cat({{0}, at_root(path("Dir"))}), -5007},
             Case{kRename, cat({{0}, at_root(path("Doc")), path("New")}), -5017},
             Case{kRename, cat({{0}, at_root(path("Doc")), path("NEW")}), -5017},
             Case{kRename, cat({{0}, at_root(path("Doc")), path("._x")}), -5019},
             Case{kRename, cat({{0}, at_root(path(""))}), -5019},
             Case{kRename, cat({{0}, at_root(path("")), path("Root")}), -5028},
             Case{kRename, cat({{0}, at_root(path("Doc")), path("Doc")}), 0},
             Case{kRename, cat({{0}, at_root(path("Doc")), path("Letter")}), 0},
             Case{kRename, cat({{0}, at_root(path("Letter")), path("LETTER")}), 0},
             Case{kMove, cat({{0}, vid, u32(2), u32(2), path("Dir"), path("Dir/Sub"), path("")}),
                  -5005},
             Case{kMove, cat({{0}, vid, u32(2), u32(2), path(""), path("Dir"), path("")}), -5005},
             Case{kMove, cat({{0}, vid, u32(2), u32(2), path("New"), path(""), path("LETTER")}),
                  -5017},
             Case{kMove,
                  cat({{0}, vid, u32(2), u32(2), path("LETTER"), path("Dir/Sub"), path("Moved")}),
                  0},
             Case{kDelete, cat({{0}, at_root(path("New"))}), 0},
         })
        EXPECT_EQ(call(s1, c.code, c.body), c.result)
            << int(c.code) << ::testing::PrintToString(c.body);
    EXPECT_TRUE(exists(dir.file("Dir/Made")));
    EXPECT_FALSE(exists(dir.file("New")));
    EXPECT_FALSE(exists(dir.file("Doc")));
    EXPECT_FALSE(exists(dir.file("._Doc")));
    EXPECT_EQ(host("Dir/Sub/Moved"), "data");
    EXPECT_TRUE(exists(dir.file("Dir/Sub/._Moved")));  // the companion followed

    // The renamed and moved file keeps its node id.
    EXPECT_EQ(node_id("Dir/Sub/Moved"), doc_id);

    // A directory whose only entries are hidden goes with them.
    put("Dir/Made/._x", "");
    // A name ending in .rsrc counts as hidden just as ._x does. Dir, which holds the visible Sub,
    // was refused with -5007 in the table.
    put("Dir/Made/y.rsrc", "");
    EXPECT_EQ(call(s1, kDelete, cat({{0}, at_root(path("Dir/Made"))})), 0);
    EXPECT_FALSE(exists(dir.file("Dir/Made")));
    // A directory moves with what is in it.
    EXPECT_EQ(call(s1, kMove, cat({{0}, vid, u32(2), u32(2), path("Dir/Sub"), path(""), path("")})),
              0);
    EXPECT_EQ(host("Sub/Moved"), "data");
}

TEST_F(AfpFiles, CreateFileHardEmptiesAFileUnlessItIsOpen)
{
    put("Doc", "old data");
    put("._Doc", "companion");
    // Open for reading is enough: the file may be neither emptied nor deleted while another
    // session has it open, and both attempts give -5010.
    int32_t f = fork(s2, "Doc", 0x01);
    ASSERT_GT(f, 0);
    EXPECT_EQ(call(s1, kCreateFile, cat({{0x80}, at_root(path("Doc"))})), -5010);
    EXPECT_EQ(call(s1, kDelete, cat({{0}, at_root(path("Doc"))})), -5010);
    EXPECT_EQ(call(s2, kCloseFork, cat({{0}, u16(uint32_t(f))})), 0);
    // The first close ends the reference, so a second one is a parameter error.
    EXPECT_EQ(call(s2, kCloseFork, cat({{0}, u16(uint32_t(f))})), -5019);
    // Flag 0x80 asks for an existing file to be replaced; with flag 0 the same request would give
    // -5017.
    EXPECT_EQ(call(s1, kCreateFile, cat({{0x80}, at_root(path("Doc"))})), 0);
    EXPECT_EQ(host("Doc"), "");
    afp_meta_t meta;
    ASSERT_TRUE(afp_finder_info_read(dir.file("Doc").c_str(), &meta));  // fresh metadata
    EXPECT_FALSE(meta.finder_valid);
    EXPECT_EQ(meta.dates[2], AFP_DATE_UNKNOWN);
}

TEST_F(AfpFiles, CopyFileTakesTheCompanionAndRespectsDenyModes)
{
    // More than 65535 bytes, so a copy that kept its length in 16 bits would come out short.
    put("Doc", std::string(70000, 'd'));
    afp_meta_t meta = {};
    meta.finder_valid = 1;
    std::memcpy(meta.finder_info, "TEXTttxt", 8);
    ASSERT_EQ(afp_metadata_write(dir.file("Doc").c_str(), &meta, "rsrc", nullptr, 4), 0);
    mkdir(dir.file("Dest").c_str(), 0755);
    // An empty new name keeps the source's name, so the first use below makes Dest/Doc.
    auto copy = [&](const std::string &dest, const std::string &name) {
        return call(s1, kCopy,
                    cat({{0}, vid, u32(2), vid, u32(2), path("Doc"), path(dest), path(name)}));
    };
    EXPECT_EQ(copy("Dest", ""), 0);
    EXPECT_EQ(host("Dest/Doc"), host("Doc"));
    // The result is the length of the resource fork in the companion: the 4 bytes of "rsrc"
    // written above.
    EXPECT_EQ(afp_appledouble_read(dir.file("Dest/Doc").c_str()), 4u);
    EXPECT_EQ(copy("Dest", "DOC"), -5017);
    EXPECT_EQ(copy("Dest", "._Doc"), -5019);
    EXPECT_EQ(copy("Nowhere", ""), -5000);  // no folder to create the copy in
    EXPECT_EQ(
        call(s1, kCopy, cat({{0}, vid, u32(2), vid, u32(2), path("Dest"), path(""), path("Copy")})),
        -5025);
    // s2 has the file open for reading and writing. The copy is refused with -5006 while that
    // lasts and leaves no partial file; once the fork is closed the same request succeeds.
    int32_t f = fork(s2, "Doc", 0x03);
    ASSERT_GT(f, 0);
    EXPECT_EQ(copy("", "Copy"), -5006);
    EXPECT_FALSE(exists(dir.file("Copy")));
    EXPECT_EQ(call(s2, kCloseFork, cat({{0}, u16(uint32_t(f))})), 0);
    EXPECT_EQ(copy("", "Copy"), 0);
    // Whatever forks a copy opens for its own use must be closed again, after failures as well.
    EXPECT_EQ(afp_open_fork_count(), 0u);
}

// A copy whose companion the host cannot hold, because the copy's path or
// name comes within a few bytes of the host's limits, is no copy: the
// command fails and leaves neither the copied file nor a companion. Just
// inside the limits both are made.
TEST_F(AfpFiles, ACopyWhoseCompanionCannotBePlacedLeavesNothing)
{
    put("Doc", "data");
    afp_meta_t meta = {};
    meta.finder_valid = 1;
    std::memcpy(meta.finder_info, "TEXTttxt", 8);
    ASSERT_EQ(afp_metadata_write(dir.file("Doc").c_str(), &meta, "rsrc", nullptr, 4), 0);
    mkdir(dir.file("Dest").c_str(), 0755);
    // A second volume so deep that a copy into its folder F with a name of
    // a few hundred bytes reaches the host's path limit.
    std::string deep = dir.path();
    // The path grows by 201 characters a step and stops between 3650 and 3850. The last component
    // then fills it to exactly 3900 and needs 49 to 249 characters, which is within the host's
    // limit for a name.
    while (deep.size() < 3650) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    deep += "/" + std::string(3900 - deep.size() - 1, 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((deep + "/F").c_str(), 0755), 0);
    char msg[192];
    ASSERT_GE(afp_volume_add("Deep", deep.c_str(), msg, sizeof msg), 0) << msg;
    ASSERT_EQ(call(s1, kOpenVol, cat({{0}, u16(0x20), pstring("Deep")})), 0);
    const afp_volume_t *deep_vol = afp_volume_by_name("Deep");
    const Bytes deep_vid = u16(deep_vol->vol_id);

    auto entries = [](const std::string &folder) {
        std::vector<std::string> out;
        // The volume's side folder is not part of the result. Directory iteration has no fixed
        // order, so the names are sorted before they are compared.
        for (const auto &e : std::filesystem::directory_iterator(folder))
            if (e.path().filename() != ".tq-afp")
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        bool deep;      // into Deep's F, else into Dest
        size_t length;  // of the copy's host path into Deep, else of its name
        int32_t result;
    };
    for (const Case &c : {
             // The companion's name has two more characters, "._". With PATH_MAX 4096, which
             // counts the terminating null, a copy's path of 4093 characters leaves the companion
             // 4095, the longest that fits; 4094 is one too many. With NAME_MAX 255, a name of 253
             // gives a companion of 255 in the same way.
             Case{true, PATH_MAX - 3, 0},
             Case{true, PATH_MAX - 2, -5019},
             Case{true, PATH_MAX - 1, -5019},
             Case{false, NAME_MAX - 2, 0},
             Case{false, NAME_MAX - 1, -5019},
             Case{false, NAME_MAX, -5019},
         }) {
        SCOPED_TRACE(std::string(c.deep ? "path " : "name ") + std::to_string(c.length));
        const std::string folder =
            std::string(c.deep ? deep_vol->path : vol->path) + (c.deep ? "/F" : "/Dest");
        // For the deep rows the name fills what the folder and one slash leave over: with a folder
        // of 3902 characters, 4093 - 3902 - 1 = 190.
        const std::string name(c.deep ? c.length - folder.size() - 1 : c.length, 'c');
        EXPECT_EQ(call(s1, kCopy,
                       cat({{0},
                            vid,
                            u32(2),
                            c.deep ? deep_vid : vid,
                            u32(2),
                            path("Doc"),
                            path(c.deep ? "F" : "Dest"),
                            path(name)})),
                  c.result);
        // The expected list is in sorted order, since a dot sorts before the letter c.
        EXPECT_EQ(entries(folder), c.result == 0 ? (Names{"._" + name, name}) : Names{});
        if (c.result == 0) {
            EXPECT_EQ(slurp(folder + "/" + name), "data");
            EXPECT_EQ(afp_appledouble_read((folder + "/" + name).c_str()), 4u);
            // The copy and its companion are cleared away so that the next row finds the folder
            // empty.
            std::filesystem::remove(folder + "/" + name);
            std::filesystem::remove(folder + "/._" + name);
        }
        EXPECT_EQ(afp_open_fork_count(), 0u);
    }
    EXPECT_EQ(afp_volume_remove("Deep", nullptr, 0), 0);
}

TEST_F(AfpFiles, ForksReadWriteAndReportTheirParameters)
{
    put("Doc", "ab\rcd0123456789");
    int32_t f = fork(s1, "Doc", 0x03);
    ASSERT_GT(f, 0);
    std::string got;
    // Length of the file above: two letters, a carriage return, two letters and ten digits.
    const uint32_t L = 15;
    // From offset 5 just ten bytes are left. Asking for 100 returns them with -5009, while asking
    // for exactly ten, next, is a plain success: the end is reported when a read comes up short,
    // not when it touches the end.
    EXPECT_EQ(read(s1, f, L - 10, 100, &got), -5009);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(read(s1, f, L - 10, 10, &got), 0);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(read(s1, f, L, 10, &got), -5009);
    EXPECT_EQ(got, "");
    EXPECT_EQ(read(s1, f, 0, 0, &got), 0);
    // The two extra bytes are a newline mask and character. The read stops after the first match
    // and includes it, so three bytes arrive with result 0 although 100 were asked for.
    EXPECT_EQ(read(s1, f, 0, 100, &got, 578, {0xFF, 0x0D}), 0);
    EXPECT_EQ(got, "ab\r");
    EXPECT_EQ(read(s1, f, 0, 100, &got, 578, {0xFF}), -5009);  // character 0 never met
    EXPECT_EQ(read(s2, f, 0, 100, &got), -5019);               // another session's fork
    EXPECT_EQ(read(s1, 0x1234, 0, 100, &got), -5019);
    // The request ends before the byte count, so it is refused and not read with a made-up count.
    EXPECT_EQ(call(s1, kRead, cat({{0}, u16(uint32_t(f)), u32(0)})), -5019);

    EXPECT_EQ(write(s1, f, 0, "!!", true), 0);  // appends
    // A write answers with the offset just past its last byte: 15 + 2 = 17.
    EXPECT_EQ(reply, u32(L + 2));
    // The fork is 17 bytes long by now, so 18 back from the end would be offset -1.
    EXPECT_EQ(write(s1, f, -int32_t(L + 3), "x", true), -5019);
    // Replaces the carriage return and the c at offsets 2 and 3, so the reply is 4 and the length
    // stays 17.
    EXPECT_EQ(write(s1, f, 2, "--"), 0);
    EXPECT_EQ(reply, u32(4));
    // Too far out for a fork: the write is refused as a full disk, and the contents checked below
    // show that the file was not extended.
    EXPECT_EQ(write(s1, f, 0x7FFFFBFF, "xy"), -5008);
    // Announces five bytes of data but carries none.
    EXPECT_EQ(call(s1, kWrite, cat({{0}, u16(uint32_t(f)), u32(0), u32(5)})), -5019);
    EXPECT_EQ(call(s1, kFlushFork, cat({{0}, u16(uint32_t(f))})), 0);
    EXPECT_EQ(host("Doc"), "ab--d0123456789!!");
    // Two successful writes of two bytes each; the refused ones are not counted.
    EXPECT_EQ(server->stats.bytes_written, 4u);

    EXPECT_EQ(call(s1, kGetForkParms, cat({{0}, u16(uint32_t(f)), u16(0x0241)})), 0);
    // bitmap, attributes (DAlreadyOpen), long name offset, data length, name
    EXPECT_EQ(reply, cat({u16(0x0241), u16(0x0008), u16(8), u32(17), pstring("Doc")}));
    // A length can be set just for the kind of fork the reference stands for: 0x0400 is refused on
    // this data fork, and 0x0200 on the resource fork further down.
    EXPECT_EQ(call(s1, kSetForkParms, cat({{0}, u16(uint32_t(f)), u16(0x0400), u32(4)})), -5004);
    EXPECT_EQ(call(s1, kSetForkParms, cat({{0}, u16(uint32_t(f)), u16(0x0200), u32(4)})), 0);
    EXPECT_EQ(host("Doc"), "ab--");
    EXPECT_EQ(call(s1, kCloseFork, cat({{0}, u16(uint32_t(f))})), 0);

    int32_t r = fork(s1, "Doc", 0x03, true);
    ASSERT_GT(r, 0);
    EXPECT_EQ(call(s1, kSetForkParms, cat({{0}, u16(uint32_t(r)), u16(0x0200), u32(4)})), -5004);
    EXPECT_EQ(write(s1, r, 0, "resource"), 0);
    EXPECT_EQ(call(s1, kCloseFork, cat({{0}, u16(uint32_t(r))})), 0);
    // The resource fork is stored in the companion, so its eight bytes show there and the data
    // fork on the host keeps its own contents.
    EXPECT_EQ(afp_appledouble_read(dir.file("Doc").c_str()), 8u);
    EXPECT_EQ(host("Doc"), "ab--");

    // A reply capacity of 4624 bytes caps a large read without ending it.
    put("Big", std::string(9000, 'b'));
    int32_t big = fork(s1, "Big", 0x01);
    EXPECT_EQ(read(s1, big, 0, 8000, &got, 4624), 0);
    EXPECT_EQ(got.size(), 4624u);
}

// Forks open inside a folder follow it when it is renamed, so a resource
// fork written there still lands in its file's companion.
TEST_F(AfpFiles, OpenForksFollowARenamedFolder)
{
    mkdir(dir.file("Dir").c_str(), 0755);
    put("Dir/Doc", "data");
    // The resource fork is the telling one: it is kept through the file's companion, whose path
    // changes with the folder.
    int32_t r = fork(s1, "Dir/Doc", 0x03, true);
    ASSERT_GT(r, 0);
    EXPECT_EQ(call(s1, kRename, cat({{0}, at_root(path("Dir")), path("Folder")})), 0);
    EXPECT_EQ(write(s1, r, 0, "resource"), 0);
    EXPECT_EQ(call(s1, kGetForkParms, cat({{0}, u16(uint32_t(r)), u16(0x0400)})), 0);
    EXPECT_EQ(reply, cat({u16(0x0400), u32(8)}));
    EXPECT_EQ(call(s1, kCloseFork, cat({{0}, u16(uint32_t(r))})), 0);
    EXPECT_EQ(afp_appledouble_read(dir.file("Folder/Doc").c_str()), 8u);
    // A write that still went by the old path could have brought the folder back.
    EXPECT_FALSE(exists(dir.file("Dir")));
}

TEST_F(AfpFiles, OpenForkRefusals)
{
    put("Doc", "x");
    mkdir(dir.file("Dir").c_str(), 0755);
    afp_meta_t meta = {};
    meta.attrs_valid = 1;
    meta.attrs = 0x0020;  // write-inhibited
    put("Locked", "y");
    ASSERT_EQ(afp_metadata_write(dir.file("Locked").c_str(), &meta, nullptr, nullptr, 0), 0);
    EXPECT_EQ(fork(s1, "Dir", 0x01), -5025);
    EXPECT_EQ(fork(s1, "Missing", 0x01), -5018);
    // The attribute stops opening for writing; opening for reading, next, still works.
    EXPECT_EQ(fork(s1, "Locked", 0x03), -5000);
    EXPECT_GT(fork(s1, "Locked", 0x01), 0);
    // Mode 0x21 is read access (0x01) plus deny write (0x20). A second open that wants to write
    // conflicts and gives -5006, while another 0x21 agrees with it.
    int32_t f = fork(s1, "Doc", 0x21);
    ASSERT_GT(f, 0);
    EXPECT_EQ(fork(s2, "Doc", 0x03), -5006);
    EXPECT_TRUE(reply.empty());
    EXPECT_GT(fork(s2, "Doc", 0x21), 0);
    EXPECT_EQ(write(s1, f, 0, "z"), -5000);  // opened for reading only
    // The path is missing from the end of the request.
    EXPECT_EQ(call(s1, kOpenFork, cat({{0}, vid, u32(2), u16(0), u16(1)})), -5019);
}

TEST_F(AfpFiles, ByteRangeLockCommands)
{
    put("Doc", "0123");
    int32_t a = fork(s1, "Doc", 0x03), b = fork(s2, "Doc", 0x03);
    // In the flags, 1 unlocks and 0x80 counts the offset from the end of the fork.
    auto lock = [&](uint16_t ref, int32_t f, uint8_t flags, int32_t offset, uint32_t length) {
        return call(ref, kLock,
                    cat({{flags}, u16(uint32_t(f)), u32(uint32_t(offset)), u32(length)}));
    };
    EXPECT_EQ(lock(s1, a, 0, 100, 50), 0);
    EXPECT_EQ(reply, u32(100));
    // The lock above covers bytes 100 to 149, so this range shares byte 149 with it. An overlap
    // with the session's own lock is -5021, with another session's -5013. Starting at 150 there is
    // no overlap and the lock is granted.
    EXPECT_EQ(lock(s1, a, 0, 149, 51), -5021);
    EXPECT_EQ(lock(s2, b, 0, 149, 51), -5013);
    EXPECT_EQ(lock(s2, b, 0, 150, 50), 0);
    // Unlocking has to name the locked range exactly; 49 bytes of a 50-byte lock do not match.
    EXPECT_EQ(lock(s1, a, 1, 100, 49), -5020);
    // The file has four bytes, so 10 back from the end would be offset -6. Two back is offset 2,
    // and the reply gives that absolute offset.
    EXPECT_EQ(lock(s1, a, 0x80, -10, 4), -5019);
    EXPECT_EQ(lock(s1, a, 0x80, -2, 1), 0);
    EXPECT_EQ(reply, u32(2));
    EXPECT_EQ(lock(s2, a, 0, 0, 1), -5019);  // not s2's fork
    EXPECT_EQ(call(s1, kLock, cat({{0}, u16(uint32_t(a)), u32(0)})), -5019);
    std::string got;
    EXPECT_EQ(read(s2, b, 0, 4, &got), -5013);  // s1 holds byte 2
    // Just byte 2 is locked, so writing byte 3 goes through while the read across both was
    // refused.
    EXPECT_EQ(write(s2, b, 3, "3"), 0);
    EXPECT_EQ(lock(s1, a, 1, 2, 1), 0);
    EXPECT_EQ(read(s2, b, 0, 4, &got), 0);
    EXPECT_EQ(got, "0123");
}

TEST_F(AfpFiles, SettingParameters)
{
    put("Doc", "x");
    Bytes finder(32, 0);
    std::memcpy(finder.data(), "TEXTttxt", 8);
    // The parameters follow the path in the request, in the layout the bitmap calls for.
    auto set = [&](uint16_t bitmap, const Bytes &params) {
        return call(s1, kSetFileParms, cat({{0}, vid, u32(2), u16(bitmap), path("Doc"), params}));
    };
    EXPECT_EQ(set(0x0020, cat({{0}, finder})), 0);  // a pad byte first
    // One byte short of the 32 that Finder info takes.
    EXPECT_EQ(set(0x0020, Bytes(31, 0)), -5019);
    EXPECT_EQ(set(0x0002, u32(0)), -5004);
    EXPECT_EQ(set(0x0000, {}), -5004);
    EXPECT_EQ(call(s1, kSetFileParms, cat({{0}, vid, u32(2), u16(0x20), path("Nope"), finder})),
              -5018);
    // The top bit of the attribute word says whether the other bits are set or cleared: 0x8001
    // sets bit 0, and 0x0001 further down clears it.
    EXPECT_EQ(set(0x0001, u16(0x8001)), 0);  // invisible
    EXPECT_EQ(set(0x0001, u16(0x8200)), 0);  // bit 9 is not stored
    afp_meta_t meta;
    ASSERT_TRUE(afp_finder_info_read(dir.file("Doc").c_str(), &meta));
    // Finder info and attributes are stored together, so changing one must carry the other over
    // unchanged.
    EXPECT_EQ(Bytes(meta.finder_info, meta.finder_info + 32), finder);
    EXPECT_EQ(meta.attrs, 0x0001);
    EXPECT_EQ(set(0x0001, u16(0x0001)), 0);
    const uint32_t when = afp_time_to_mac(1600000000);
    EXPECT_EQ(set(0x0008, u32(when)), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("Doc").c_str(), &st), 0);
    // The modification date reaches the host file's own time, converted back from the protocol's
    // date.
    EXPECT_EQ(st.st_mtime, 1600000000);
    ASSERT_TRUE(afp_finder_info_read(dir.file("Doc").c_str(), &meta));
    EXPECT_EQ(meta.attrs, 0);
    EXPECT_EQ(Bytes(meta.finder_info, meta.finder_info + 32), finder);

    EXPECT_EQ(call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0021), u16(0), path("Doc")})),
              0);
    // In order: both bitmaps, kind and padding, the attributes, now 0, and the 32 bytes of Finder
    // info.
    EXPECT_EQ(reply, cat({u16(0x21), u16(0), {0, 0}, u16(0), finder}));
    EXPECT_EQ(call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0), u16(0), path("Doc")})),
              -5004);

    EXPECT_EQ(call(s1, kSetVolParms, cat({{0}, vid, u16(0x10)})), -5019);
    EXPECT_EQ(call(s1, kSetVolParms, cat({{0}, vid, u16(0x01), u32(5)})), -5004);
    EXPECT_EQ(call(s1, kSetVolParms, cat({{0}, vid, u16(0x10), u32(0x12345678)})), 0);
    EXPECT_EQ(vol->backup_date, 0x12345678u);
    EXPECT_EQ(call(s1, kFlush, cat({{0}, vid})), 0);
    EXPECT_EQ(call(s1, kFlush, cat({{0}, u16(0x7777)})), -5019);
    EXPECT_EQ(call(s1, kCloseDir, cat({{0}, vid, u32(2)})), 0);
    // Directory id 0 is accepted, unlike an id that is not known.
    EXPECT_EQ(call(s1, kCloseDir, cat({{0}, vid, u32(0)})), 0);
    EXPECT_EQ(call(s1, kCloseDir, cat({{0}, vid, u32(0x9999)})), -5019);
}

// Three ways out are tried: a link to a folder, a link to a file and a path that climbs above the
// root. Besides the -5019 results, the outside folder is examined on the host, because a command
// could fail and still have changed something.
TEST_F(AfpFiles, NothingReachesOutsideTheVolume)
{
    tqtest::TempDir outside;
    std::ofstream(outside.file("secret")) << "outside";
    put("Doc", "inside");
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("secret").c_str(), dir.file("file-link").c_str()), 0);
    EXPECT_EQ(fork(s1, "link/secret", 0x03), -5019);
    EXPECT_EQ(fork(s1, "file-link", 0x03), -5019);
    EXPECT_EQ(fork(s1, "//secret", 0x01), -5019);
    EXPECT_EQ(call(s1, kCreateFile, cat({{0}, at_root(path("link/new"))})), -5019);
    EXPECT_EQ(call(s1, kDelete, cat({{0}, at_root(path("link/secret"))})), -5019);
    EXPECT_EQ(
        call(s1, kMove, cat({{0}, vid, u32(2), u32(2), path("link/secret"), path(""), path("")})),
        -5019);
    EXPECT_EQ(call(s1, kMove, cat({{0}, vid, u32(2), u32(2), path("Doc"), path("link"), path("")})),
              -5019);
    EXPECT_EQ(
        call(s1, kCopy, cat({{0}, vid, u32(2), vid, u32(2), path("Doc"), path("link"), path("")})),
        -5019);
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "link"), (Names{"-5019"}));
    EXPECT_EQ(slurp(outside.file("secret")), "outside");
    EXPECT_FALSE(exists(outside.file("new")));
}

// A write the host refuses half-way leaves the file as it was.
TEST_F(AfpFiles, AFailedWriteLeavesTheFileAsItWas)
{
    put("Doc", std::string(1000, 'a'));
    put("Big", std::string(5000, 'g'));
    int32_t f = fork(s1, "Doc", 0x03);
    ASSERT_GT(f, 0);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. When the
    // signal is ignored, the write fails with an error that the code under test can answer.
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit quota = old;
    // Just the soft limit is lowered; the hard limit stays, so the old value can be put back.
    quota.rlim_cur = 1500;  // a quota of 1500 bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &quota), 0);
    // The write would end at 1900, beyond the limit. The host can accept the bytes up to 1500
    // before it refuses, so both the new tail and the overwritten bytes 900 to 999 have to be
    // undone.
    int32_t over = write(s1, f, 900, std::string(1000, 'b'));
    int32_t inside = write(s1, f, 0, "ccc");
    int32_t copy =
        call(s1, kCopy, cat({{0}, vid, u32(2), vid, u32(2), path("Big"), path(""), path("Copy")}));
    // Limit and signal handling are restored before the results are checked, so that a failing
    // check does not write its output under the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(over, -5008);
    EXPECT_EQ(inside, 0);
    // Offset 900 onward holds the old letters again, and the small write that stayed inside the
    // limit took effect.
    EXPECT_EQ(host("Doc"), "ccc" + std::string(997, 'a'));
    EXPECT_EQ(copy, -5008);
    EXPECT_FALSE(exists(dir.file("Copy")));  // a failed copy leaves nothing behind

    // A file the host will not let us write.
    put("ReadOnly", "kept");
    chmod(dir.file("ReadOnly").c_str(), 0444);
    if (geteuid() != 0) {  // root writes it anyway
        EXPECT_EQ(fork(s1, "ReadOnly", 0x03), -5000);
    }
    // A read-only volume refuses writers before the file is touched.
    vol->read_only = 1;
    EXPECT_EQ(fork(s1, "ReadOnly", 0x03), -5000);
    // The hard create would empty the file, so the unchanged contents checked below matter as much
    // as the result.
    EXPECT_EQ(call(s1, kCreateFile, cat({{0x80}, at_root(path("ReadOnly"))})), -5031);
    vol->read_only = 0;
    EXPECT_EQ(host("ReadOnly"), "kept");
}

// A shared folder beside a canary: the volume is dir/share, and everything
// else in dir is what no reply may carry and no command may change. The
// share holds links planted by someone on the host.
class AfpBoundary : public AfpFiles {
protected:
    // These initialisers use dir, which belongs to a base class and is therefore constructed
    // before them.
    std::string share = dir.file("share"), canary = dir.file("canary");
    std::string heard;  // every reply of the commands run()

    // The marker word goes into both the Finder info and the comment, so a leak through either one
    // is found by carries_canary().
    static afp_meta_t canary_meta(const char *what)
    {
        afp_meta_t meta = {};
        meta.finder_valid = 1;
        std::snprintf(reinterpret_cast<char *>(meta.finder_info), 32, "CANARY %s", what);
        meta.comment_valid = 1;
        meta.comment_len = uint8_t(std::snprintf(meta.comment, 200, "CANARY comment"));
        return meta;
    }
    void SetUp() override
    {
        // The base class publishes a volume and opens the sessions; replant() then replaces that
        // volume with the share, and s1 stays in use.
        AfpFiles::SetUp();
        ASSERT_EQ(mkdir(canary.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((canary + "/inner").c_str(), 0755), 0);
        for (const char *f : {"secret-plans.txt", "victim", "inner/Report"}) {
            std::string file = canary + "/" + f;
            std::ofstream(file) << "CANARY bytes of " << f;
            afp_meta_t meta = canary_meta(f);
            ASSERT_EQ(afp_metadata_write(file.c_str(), &meta, "CANARY resource", nullptr, 15), 0);
        }
        // A user's own companion-like file beside the share.
        afp_meta_t meta = canary_meta("root");
        ASSERT_EQ(afp_metadata_write(share.c_str(), &meta, nullptr, nullptr, 0), 0);
        replant();
    }
    // The share afresh, published again and opened by s1.
    void replant()
    {
        // The volume is withdrawn before its folder is deleted under it. remove_all deletes
        // symbolic links themselves and does not follow them, so the canary stays whole.
        afp_volume_remove("Files", nullptr, 0);
        std::filesystem::remove_all(share);
        ASSERT_EQ(mkdir(share.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((share + "/Sub").c_str(), 0755), 0);
        std::ofstream(share + "/Doc") << "inside doc";
        std::ofstream(share + "/Sub/Report") << "inside report";
        // The links cover relative and absolute ways out, a missing target, a link to its own
        // folder, a loop of two, and links that stay inside. The last two are companions: ._Doc
        // belongs to an existing file, ._Fresh to one not yet made.
        for (auto [link, target] : {
                 std::pair<const char *, std::string>{"Up", "../canary"},
                 {"Abs", canary},
                 {"Parent", ".."},
                 {"Plans", "../canary/secret-plans.txt"},
                 {"Dangling", "../canary/made-through-a-link"},
                 {"self", "."},
                 {"self2", "."},
                 {"loopA", "loopB"},
                 {"loopB", "loopA"},
                 {"Sub/back", ".."},
                 {"Inner", "Sub/Report"},
                 {"._Doc", "../canary/._secret-plans.txt"},
                 {"._Fresh", "../canary/victim"},
             })
            ASSERT_EQ(symlink(target.c_str(), (share + "/" + link).c_str()), 0) << link;
        char msg[192];
        ASSERT_GE(afp_volume_add("Files", share.c_str(), msg, sizeof msg), 0) << msg;
        vol = afp_volume_by_name("Files");
        // The volume was added anew, so the pointer and the id bytes from before are stale; tests
        // must read vid after replant(), not keep a copy across it.
        vid = u16(vol->vol_id);
        ASSERT_EQ(call(s1, kOpenVol, cat({{0}, u16(0x20), pstring("Files")})), 0);
    }
    // Everything in dir but the share: kinds, sizes, times, contents, links.
    std::string outside() const
    {
        namespace fs = std::filesystem;
        std::vector<std::string> lines;
        // The iterator does not descend into links and does not list dir itself, so the change
        // that replant() makes to dir's own time does not show up.
        for (auto it = fs::recursive_directory_iterator(dir.path());
             it != fs::recursive_directory_iterator(); ++it) {
            std::string p = it->path().string();
            if (p == share) {
                // Without this the walk would go on into the share, where changes are allowed.
                it.disable_recursion_pending();
                continue;
            }
            struct stat st;
            lstat(p.c_str(), &st);
            // Times go down to the nanosecond, so rewriting a file with the same contents would
            // normally show, and a subfolder's time gives away a file made and deleted in it.
            std::string line =
                p + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (S_ISLNK(st.st_mode))
                line += " -> " + fs::read_symlink(p).string();
            else if (S_ISREG(st.st_mode))
                line += " " + slurp(p);
            lines.push_back(line);
        }
        // Iteration order is unspecified; sorting makes two snapshots comparable as plain strings.
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string &l : lines)
            out += l + "\n";
        return out;
    }
    int32_t run(uint8_t code, const Bytes &body)
    {
        int32_t rc = call(s1, code, body);
        // Replies pile up until a test clears them. Commands sent with call() directly are not
        // recorded here.
        heard.append(reply.begin(), reply.end());
        return rc;
    }
    static bool carries_canary(const std::string &bytes)
    {
        // The words cover contents, metadata and file names. They match exact case, and a reply
        // that properly names something called canary or secret would trip them too.
        for (const char *word : {"CANARY", "canary", "secret"})
            if (bytes.find(word) != std::string::npos)
                return true;
        return false;
    }
    // FPGetFileDirParms with Finder info (and names, sizes, dates).
    int32_t params(const std::string &name)
    {
        // 0x0664 is 0x0400 + 0x0200 + 0x0040 + 0x0020 + 0x0004: resource and data fork length,
        // long name, Finder info and creation date for files.
        return run(kGetFileDirParms, cat({{0}, vid, u32(2), u16(0x0664), u16(0x0264), path(name)}));
    }
    // FPEnumerate with Finder info, lengths and dates.
    int32_t list(const std::string &where)
    {
        // This overload hides the base class's list(), which takes a session; here s1 is used and
        // the reply is recorded.
        return run(
            kEnumerate,
            cat({{0}, vid, u32(2), u16(0x0664), u16(0x0264), u16(0), u16(1), u16(0), path(where)}));
    }
    int32_t search(const std::string &name)
    {
        // The specification opens with the offset of the name, 2, which is the size of that offset
        // field. For "e" it is four bytes: 0, 2, 1 and the letter.
        Bytes spec = cat({u16(2), pstring(name)});
        // The 16 zero bytes are the catalog position and mean a search from the start.
        return run(kCatSearch, cat({{0},
                                    vid,
                                    u32(0),
                                    u32(0),
                                    Bytes(16, 0),
                                    u16(0x0664),
                                    u16(0x0264),
                                    u32(0x80000040),
                                    {uint8_t(spec.size()), 0},
                                    spec,
                                    {2, 0},
                                    u16(0)}));
    }
    // The bytes of a fork (the resource fork when rsrc), read through FPRead.
    std::string fork_bytes(const std::string &name, bool rsrc)
    {
        int32_t f = fork(s1, name, 0x01, rsrc);
        // A refused open is returned as text, so callers can compare or record it like contents.
        if (f < 0)
            return std::to_string(f);
        std::string out;
        int32_t rc = read(s1, f, 0, 200, &out);
        heard += out;
        // Closed before returning, so that no open fork gets in the way of later commands on the
        // same file.
        call(s1, kCloseFork, cat({{0}, u16(uint32_t(f))}));
        // With 200 bytes asked for, -5009 is the usual result for a short fork and comes with its
        // contents.
        return rc == 0 || rc == -5009 ? out : std::to_string(rc);
    }
};

// The root's Finder info and dates live in the volume's side folder: the
// file beside the shared folder that a companion of the root would be is
// neither read nor written.
TEST_F(AfpBoundary, TheRootsMetadataLivesInsideTheVolume)
{
    // A snapshot from before the first command; comparing with it at the end also covers the
    // user's own companion-like file beside the share.
    const std::string before = outside();
    Bytes finder(32, 0);
    std::memcpy(finder.data(), "root window", 11);
    ASSERT_EQ(run(kGetFileDirParms, cat({{0}, vid, u32(2), u16(0), u16(0x0020), path("")})), 0);
    // The first six bytes are the two bitmaps, kind and padding; the Finder info follows. Zeros
    // show that the marker in the file beside the share was not picked up.
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.end()), Bytes(32, 0));  // nothing recorded yet
    EXPECT_EQ(call(s1, kSetDirParms, cat({{0}, vid, u32(2), u16(0x0020), path(""), {0}, finder})),
              0);
    afp_volume_remove("Files", nullptr, 0);  // kept across a restart
    char msg[192];
    ASSERT_GE(afp_volume_add("Files", share.c_str(), msg, sizeof msg), 0) << msg;
    // Adding the volume again can give it another id, so the bytes used in requests are refreshed.
    vid = u16(afp_volume_by_name("Files")->vol_id);
    ASSERT_EQ(call(s1, kOpenVol, cat({{0}, u16(0x20), pstring("Files")})), 0);
    ASSERT_EQ(run(kGetFileDirParms, cat({{0}, vid, u32(2), u16(0), u16(0x0020), path("")})), 0);
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.end()), finder);
    EXPECT_FALSE(carries_canary(heard));
    EXPECT_EQ(outside(), before);
}

// A companion that is a link is not opened: the comment, Finder info and
// resource fork of whatever it leads to stay unseen, and writing metadata
// replaces the link instead of writing through it.
TEST_F(AfpBoundary, CompanionsAreNotFollowedOutOfTheVolume)
{
    const std::string before = outside();
    ASSERT_EQ(call(s1, kOpenDT, cat({{0}, vid})), 0);
    // The linked companion does hold a comment, so an answer of -5012 shows that the link was not
    // followed.
    EXPECT_EQ(run(kGetComment, cat({{0}, vid, u32(2), path("Doc")})), -5012);
    EXPECT_EQ(params("Doc"), 0);
    EXPECT_EQ(fork_bytes("Doc", true), "");
    ASSERT_EQ(list(""), 0);
    EXPECT_EQ(reply[5], 5);  // Doc, Inner, self, self2 and Sub
    ASSERT_EQ(run(kCreateID, cat({{0}, vid, u32(2), path("Doc")})), 0);
    // The id sits in reply from the command before. It is copied into the new body before run()
    // sends it and overwrites reply.
    EXPECT_EQ(run(kResolveID, cat({{0}, vid, reply, u16(0x0620)})), 0);
    // The comment and the resource fork of the outside file are not taken
    // into the share's new companion either.
    EXPECT_EQ(run(kAddComment, cat({{0}, vid, u32(2), path("Doc"), {0, 2, 'o', 'k'}})), 0);
    EXPECT_EQ(fork_bytes("Doc", true), "");
    EXPECT_EQ(run(kGetComment, cat({{0}, vid, u32(2), path("Doc")})), 0);
    // The comment comes back with its length in front.
    EXPECT_EQ(reply, (Bytes{2, 'o', 'k'}));
    EXPECT_FALSE(carries_canary(heard)) << heard;
    EXPECT_EQ(outside(), before);

    // Nor are the side folder's files: a side folder that is a link is refused.
    afp_volume_remove("Files", nullptr, 0);
    // The side folder is swapped while the volume is withdrawn, so the next attempt to add it
    // meets the link straight away.
    std::filesystem::remove_all(share + "/.tq-afp");
    ASSERT_EQ(symlink("../canary/inner", (share + "/.tq-afp").c_str()), 0);
    char msg[192];
    EXPECT_LT(afp_volume_add("Files", share.c_str(), msg, sizeof msg), 0);
    EXPECT_EQ(outside(), before);
}

// A listing shows links as the commands see them: one that leads out (or
// nowhere) is left out, one that stays inside is listed as what it reaches.
TEST_F(AfpBoundary, ListingsLeaveOutLinksThatLeadOut)
{
    EXPECT_EQ(names(0x40, 0x40, 1), (Names{"Doc", "Inner", "self/", "self2/", "Sub/"}));
    // self leads to the root, so listing it gives the same names as the root does.
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "self"), (Names{"Doc", "Inner", "self/", "self2/", "Sub/"}));
    EXPECT_EQ(names(0x40, 0x40, 1, 0, "Sub"), (Names{"back/", "Report"}));
    // Inner has Sub/Report's length, as FPGetFileDirParms on it answers.
    ASSERT_EQ(call(s1, kEnumerate,
                   cat({{0}, vid, u32(2), u16(0x0200), u16(0), u16(0), u16(2), u16(0), path("")})),
              0);
    // Among files alone, index 2 is Inner, after Doc. The entry is six bytes long, marked as a
    // file, and its length is 13, that of "inside report", not of the link's text.
    EXPECT_EQ(reply, cat({u16(0x0200), u16(0), u16(1), {6, 0}, u32(13)}));
}

// An open fork answers for the file it holds. A link to a file inside,
// opened and then moved by the workstation (or its folder moved) so that it
// leads to a file outside of the same relative name: the data fork still
// reports the inside file, the resource fork, which holds no host file, is
// no longer answered for, and nothing of the outside file is shown.
TEST_F(AfpBoundary, AForkReportsTheFileItHoldsAfterItsLinkIsMoved)
{
    const std::string before = outside();
    // A fixed time that the outside file does not share, so the dates in the reply tell which file
    // was looked at.
    const int64_t kWhen = 1500000000;
    struct Case {
        const char *what;
        Bytes move;
    };
    // The moves bring the link one level nearer the root. From A/B, "../../canary" is
    // share/canary; from A or B alone it is the canary beside the share.
    const Case cases[] = {
        {"the link moved", cat({path("A/B/Link"), path("A"), path("")})},
        {"its folder moved", cat({path("A/B"), path(""), path("")})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        // A/B/Link leads to share/canary/secret-plans.txt; one level higher
        // the same text leads to the canary's file of that name.
        for (const char *folder : {"canary", "A", "A/B"})
            ASSERT_EQ(mkdir((share + "/" + folder).c_str(), 0755), 0);
        const std::string inside = share + "/canary/secret-plans.txt";
        std::ofstream(inside) << "inside plans";
        const struct timespec times[2] = {{kWhen, 0}, {kWhen, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, inside.c_str(), times, 0), 0);
        // Read-only on the inside file alone: it shows up as the write-inhibit attribute and is
        // another sign of which file answers.
        ASSERT_EQ(chmod(inside.c_str(), 0444), 0);
        ASSERT_EQ(symlink("../../canary/secret-plans.txt", (share + "/A/B/Link").c_str()), 0);

        // Both forks are opened while the link still leads inside; the move comes afterwards.
        int32_t data = fork(s1, "A/B/Link", 0x01), rsrc = fork(s1, "A/B/Link", 0x01, true);
        ASSERT_GT(data, 0);
        ASSERT_GT(rsrc, 0);
        ASSERT_EQ(run(kMove, cat({{0}, vid, u32(2), u32(2), c.move})), 0);
        // Attributes, creation and modification dates, data fork length.
        EXPECT_EQ(run(kGetForkParms, cat({{0}, u16(uint32_t(data)), u16(0x020D)})), 0);
        // The attributes 0x0038 are 0x0020 for write-inhibited plus 0x0008 and 0x0010 for the open
        // data and resource forks. The length 12 is that of "inside plans".
        EXPECT_EQ(reply, cat({u16(0x020D), u16(0x0038), u32(afp_time_to_mac(kWhen)),
                              u32(afp_time_to_mac(kWhen)), u32(12)}));
        EXPECT_EQ(run(kGetForkParms, cat({{0}, u16(uint32_t(rsrc)), u16(0x020D)})), -5018);
        std::string got;
        EXPECT_EQ(read(s1, data, 0, 100, &got), -5009);
        EXPECT_EQ(got, "inside plans");
        EXPECT_FALSE(carries_canary(heard)) << heard;
        EXPECT_EQ(outside(), before);
        // Removing the volume closes the two forks left open, and the next move starts from a
        // fresh share.
        replant();
    }
}

// A table of command sequences over the planted share: none may change
// anything beside it or answer with anything from there.
TEST_F(AfpBoundary, HostileSequencesNeitherChangeNorShowWhatLiesOutside)
{
    const std::string before = outside();
    Bytes finder(32, 'i');
    // Records an id for the file, lets the host change things, and then resolves the id. The last
    // result is not checked, because what counts is that the recorded reply carries nothing from
    // outside.
    auto resolve_id = [&](const std::string &name, const std::function<void()> &meanwhile) {
        ASSERT_EQ(run(kCreateID, cat({{0}, vid, u32(2), path(name)})), 0);
        Bytes id = reply;
        meanwhile();
        run(kResolveID, cat({{0}, vid, id, u16(0x0664)}));
    };
    auto copy = [&](const std::string &from, const std::string &to) {
        return run(kCopy, cat({{0}, vid, u32(2), vid, u32(2), path(from), path(""), path(to)}));
    };
    struct Sequence {
        const char *what;
        std::function<void()> steps;
    };
    // Many steps ignore their result: a command may be refused or may work on the inside, as long
    // as the two checks after the sequence hold. Results are checked where one particular answer
    // is required.
    const Sequence sequences[] = {
        {"listings",
         [&] {
             for (const char *where : {"", "self", "Sub", "Sub/back", "Up", "Abs", "Parent"})
                 list(where);
         }},
        {"parameters",
         [&] {
             for (const char *name : {"", "Doc", "Up/secret-plans.txt", "Abs/secret-plans.txt",
                                      "Plans", "Parent/canary", "Dangling", "loopA", "Inner"})
                 params(name);
             EXPECT_EQ(params("Up/secret-plans.txt"), -5019);
         }},
        {"catalog search", [&] { EXPECT_EQ(search("e"), -5009); }},
        {"a catalog entry whose folder became a link out",
         [&] {
             // The id is recorded while Sub is a real folder. The host then puts a link to
             // canary/inner in its place, where a file called Report also exists, so a path
             // remembered from before would now lead to the outside file.
             resolve_id("Sub/Report", [&] {
                 std::filesystem::rename(share + "/Sub", share + "/Old");
                 ASSERT_EQ(symlink("../canary/inner", (share + "/Sub").c_str()), 0);
             });
             EXPECT_EQ(search("Report"), -5009);
         }},
        {"comments and resource forks",
         [&] {
             call(s1, kOpenDT, cat({{0}, vid}));
             run(kGetComment, cat({{0}, vid, u32(2), path("Doc")}));
             heard += fork_bytes("Doc", true);
             run(kAddComment, cat({{0}, vid, u32(2), path("Doc"), {0, 1, 'x'}}));
             heard += fork_bytes("Doc", true);
             heard += fork_bytes("Plans", false);
         }},
        {"copies onto links",
         [&] {
             // The link's target does not exist, so a copy that opened it for creation would make
             // a new file in the canary folder.
             copy("Doc", "Dangling");
             // Fresh itself is free, but its companion's name is a planted link to the victim
             // file, which writing metadata must not reach.
             copy("Doc", "Fresh");
             copy("Plans", "Taken");
             heard += fork_bytes("Fresh", true);
         }},
        {"the root's metadata",
         [&] {
             // 0x0024 asks for the creation date and the Finder info, which is why a four-byte
             // date precedes the 32 bytes.
             run(kSetDirParms, cat({{0}, vid, u32(2), u16(0x0024), path(""), u32(1), finder}));
             params("");
         }},
        {"changes through links",
         [&] {
             run(kCreateFile, cat({{0}, vid, u32(2), path("Dangling")}));
             run(kCreateDir, cat({{0}, vid, u32(2), path("Up/new")}));
             run(kDelete, cat({{0}, vid, u32(2), path("Plans")}));
             run(kDelete, cat({{0}, vid, u32(2), path("Up/secret-plans.txt")}));
             run(kRename, cat({{0}, vid, u32(2), path("Up"), path("Down")}));
             run(kMove, cat({{0}, vid, u32(2), u32(2), path("Doc"), path("Up"), path("")}));
             run(kSetFileParms, cat({{0}, vid, u32(2), u16(0x20), path("Plans"), finder}));
             run(kExchange, cat({{0}, vid, u32(2), u32(2), path("Doc"), path("Plans")}));
             // Both files lie inside, but Doc's companion is a link out, so exchanging them must
             // not carry anything through it.
             run(kExchange, cat({{0}, vid, u32(2), u32(2), path("Doc"), path("Sub/Report")}));
             EXPECT_EQ(fork(s1, "Plans", 0x03), -5019);
         }},
    };
    for (const Sequence &sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        heard.clear();
        sequence.steps();
        EXPECT_FALSE(carries_canary(heard)) << heard;
        // Checked after each sequence against the one snapshot from the start, so a failure is
        // reported under the sequence that caused it.
        EXPECT_EQ(outside(), before);
        replant();
    }
}

}  // namespace
