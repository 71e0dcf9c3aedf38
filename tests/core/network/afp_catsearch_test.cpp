// FPCatSearch over a real host folder: every criterion, the refusals, and
// searches continued through the catalog position.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_catsearch.h"
#include "core/network/afp_fixture.h"
#include "core/network/afp_meta.h"
#include "support/log_capture.h"

namespace {

using namespace afptest;

constexpr uint8_t kCatSearch = 43, kSetFileParms = 30, kGetFileDirParms = 34, kDelete = 8;
constexpr uint32_t kName = 0x0040, kPartial = 0x80000000u;
using Names = std::set<std::string>;

// A bound block: length byte, filler, parameters.
Bytes bounds(const Bytes &params)
{
    return cat({{uint8_t(params.size()), 0}, params});
}

// The name parameter: its offset (2, right after itself) and the name.
Bytes name_param(const std::string &n)
{
    return cat({u16(2), pstring(n)});
}

class AfpCatSearch : public AfpVolumeFixture {
protected:
    uint16_t s1 = 0;
    Bytes position = Bytes(16, 0);
    uint32_t returned = 0;

    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        s1 = session();
    }

    int32_t search(uint32_t request, const Bytes &s1_params, const Bytes &s2_params,
                   uint16_t fbm = 0x0040, uint16_t dbm = 0x0040, uint32_t wanted = 0,
                   size_t capacity = 578)
    {
        return call(s1, kCatSearch,
                    cat({{0},
                         vid,
                         u32(wanted),
                         u32(0),
                         position,
                         u16(fbm),
                         u16(dbm),
                         u32(request),
                         bounds(s1_params),
                         bounds(s2_params)}),
                    capacity);
    }
    // The objects of the last reply as names (directories with a slash), and
    // the position kept for the next call.
    Names found()
    {
        Names out;
        if (reply.size() < 24)
            return out;
        position.assign(reply.begin(), reply.begin() + 16);
        returned = uint32_t(reply[22] << 8 | reply[23]);
        size_t at = 24;
        for (uint32_t i = 0; i < returned; i++) {
            // Every bitmap here starts with the long name.
            size_t name_at = at + 2 + (reply[at + 2] << 8 | reply[at + 3]);
            out.insert(std::string(reply.begin() + long(name_at) + 1,
                                   reply.begin() + long(name_at) + 1 + reply[name_at]) +
                       (reply[at + 1] == 0x80 ? "/" : ""));
            at += reply[at];
        }
        return out;
    }
    Names all_of(uint32_t request, const Bytes &a, const Bytes &b, uint16_t fbm = 0x40,
                 uint16_t dbm = 0x40)
    {
        position.assign(16, 0);
        int32_t rc = search(request, a, b, fbm, dbm);
        EXPECT_EQ(rc, -5009);
        return found();
    }
    void set_file(const std::string &name, uint16_t bitmap, const Bytes &params)
    {
        ASSERT_EQ(call(s1, kSetFileParms, cat({{0}, vid, u32(2), u16(bitmap), path(name), params})),
                  0);
    }
};

TEST_F(AfpCatSearch, NamesMatchWholeOrInPartIgnoringCase)
{
    put("Read Me", "r");
    put("thread", "t");
    put("other", "o");
    mkdir(dir.file("READ").c_str(), 0755);
    mkdir(dir.file("Deep").c_str(), 0755);
    put("Deep/read", "d");
    put("._read", "a companion is never found");
    EXPECT_EQ(all_of(kPartial | kName, name_param("read"), u16(0)),
              (Names{"Read Me", "thread", "READ/", "read"}));
    EXPECT_EQ(all_of(kName, name_param("read"), u16(0)), (Names{"READ/", "read"}));
    EXPECT_EQ(all_of(kName, name_param("read"), u16(0), 0x40, 0), (Names{"read"}));
    EXPECT_EQ(all_of(kName, name_param("read"), u16(0), 0, 0x40), (Names{"READ/"}));
    EXPECT_EQ(all_of(kName, name_param("nothing"), u16(0)), Names{});
}

TEST_F(AfpCatSearch, EveryCriterionNarrowsTheSearch)
{
    put("small", "12");
    put("large", std::string(5000, 'x'));
    put("typed", "t");
    put("forked", "f");
    mkdir(dir.file("Empty").c_str(), 0755);
    mkdir(dir.file("Full").c_str(), 0755);
    put("Full/one", "1");
    put("Full/two", "2");
    Bytes finder(32, 0);
    std::copy_n("TEXTttxt", 8, finder.begin());
    set_file("typed", 0x0020, cat({{0}, finder}));
    const uint32_t old_date = afp_time_to_mac(1000000000), new_date = afp_time_to_mac(1600000000);
    set_file("small", 0x0004, cat({{0}, u32(old_date)}));  // creation date
    set_file("large", 0x0010, cat({{0}, u32(new_date)}));  // backup date
    set_file("small", 0x0008, cat({{0}, u32(old_date)}));  // modification date
    // A resource fork of 300 bytes in the companion.
    Bytes rsrc(300, 7);
    ASSERT_EQ(afp_metadata_write(dir.file("forked").c_str(), nullptr, rsrc.data(), nullptr, 300),
              0);
    set_file("forked", 0x0001, cat({{0}, u16(0x8001)}));  // invisible
    ASSERT_EQ(
        call(s1, kGetFileDirParms, cat({{0}, vid, u32(2), u16(0), u16(0x0100), path("Full")})), 0);
    Bytes full_id(reply.begin() + 6, reply.begin() + 10);
    Bytes mask(32, 0);
    std::fill_n(mask.begin(), 4, 0xFF);

    struct Case {
        const char *what;
        uint32_t request;
        Bytes bounds1, bounds2;
        uint16_t fbm, dbm;
        Names names;
    };
    const Case cases[] = {
        {"data fork 1..100",
         0x0200,
         u32(1),
         u32(100),
         0x40,
         0,
         {"small", "one", "two", "typed", "forked"}},
        {"data fork 1000..", 0x0200, u32(1000), u32(0xFFFFFFFF), 0x40, 0, {"large"}},
        {"offspring 2..9", 0x0200, u16(2), u16(9), 0, 0x40, {"Full/"}},
        {"offspring 0..0", 0x0200, u16(0), u16(0), 0, 0x40, {"Empty/"}},
        {"resource fork 1..", 0x0400, u32(1), u32(0xFFFFFFFF), 0x40, 0, {"forked"}},
        {"type TEXT", 0x0020, finder, mask, 0x40, 0, {"typed"}},
        {"parent Full", 0x0002, full_id, u32(0), 0x40, 0x40, {"one", "two"}},
        {"created before 2010",
         0x0004,
         u32(0),
         u32(afp_time_to_mac(1262304000)),
         0x40,
         0x40,
         {"small"}},
        {"modified before 2010",
         0x0008,
         u32(0),
         u32(afp_time_to_mac(1262304000)),
         0x40,
         0x40,
         {"small"}},
        {"backed up",
         0x0010,
         u32(afp_time_to_mac(1500000000)),
         u32(0xFFFFFFFF),
         0x40,
         0x40,
         {"large"}},
        {"invisible files", 0x0001, u16(0x0001), u16(0x0001), 0x40, 0, {"forked"}},
        {"visible files",
         0x0001,
         u16(0),
         u16(0x0001),
         0x40,
         0,
         {"small", "large", "typed", "one", "two"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(all_of(c.request, c.bounds1, c.bounds2, c.fbm, c.dbm), c.names);
    }
    // A name offset inside the parameters with a partial match, together
    // with a size: the name follows the 4-byte size.
    EXPECT_EQ(all_of(kPartial | 0x0240, cat({u16(6), u32(1), pstring("O")}), cat({u16(0), u32(1)}),
                     0x40, 0),
              (Names{"one", "two", "forked"}));
}

TEST_F(AfpCatSearch, Refusals)
{
    put("a", "a");
    struct Case {
        const char *what;
        uint32_t request;
        uint16_t fbm, dbm;
        int32_t result;
    };
    for (const Case &c : {
             Case{"no result bitmaps", kName, 0, 0, -5004},
             Case{"no criteria", kPartial, 0x40, 0x40, -5004},
             Case{"short name criterion", 0x0080, 0x40, 0x40, -5004},
             Case{"node id criterion", 0x0100, 0x40, 0x40, -5004},
             Case{"bit 13", 0x2000, 0x40, 0x40, -5004},
             Case{"attributes for both kinds", 0x0001, 0x40, 0x40, -5004},
             Case{"attributes for files", 0x0001, 0x40, 0, -5009},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(search(c.request, u16(0), u16(0), c.fbm, c.dbm), c.result);
    }
    // A criterion longer than its bound block, a bound block past the end of
    // the request, a short block, an unopened volume.
    EXPECT_EQ(search(0x0200, u16(0), u16(0), 0x40, 0), -5019);
    EXPECT_EQ(
        call(s1, kCatSearch,
             cat({{0}, vid, u32(0), u32(0), position, u16(0x40), u16(0), u32(kName), {10, 0, 0}})),
        -5019);
    EXPECT_EQ(call(s1, kCatSearch, cat({{0}, vid, u32(0), u32(0), position, u16(0x40)})), -5019);
    EXPECT_EQ(call(s1, kCatSearch,
                   cat({{0},
                        u16(vol->vol_id + 1),
                        u32(0),
                        u32(0),
                        position,
                        u16(0x40),
                        u16(0),
                        u32(kName),
                        bounds(name_param("a")),
                        bounds({})})),
              -5019);
}

TEST_F(AfpCatSearch, APositionContinuesTheSearchUntilTheCatalogChanges)
{
    Names all;
    for (int i = 0; i < 40; i++) {
        std::string n = "file number " + std::to_string(i);
        put(n, "x");
        all.insert(n);
    }
    // Requested matches 1: one object per call until the catalog is
    // exhausted (a call may then find nothing more).
    Names seen;
    int calls = 0;
    int32_t rc = 0;
    do {
        rc = search(kPartial | kName, name_param("number 3"), u16(0), 0x40, 0, 1);
        Names got = found();
        ASSERT_LE(got.size(), 1u) << calls;
        ASSERT_TRUE(rc == -5009 || got.size() == 1) << calls;
        seen.insert(got.begin(), got.end());
        calls++;
    } while (rc == 0 && calls < 20);
    EXPECT_EQ(rc, -5009);
    EXPECT_EQ(seen, (Names{"file number 3", "file number 30", "file number 31", "file number 32",
                           "file number 33", "file number 34", "file number 35", "file number 36",
                           "file number 37", "file number 38", "file number 39"}));

    // Requested matches 0: as many as fit in the reply, then the rest.
    position.assign(16, 0);
    seen.clear();
    ASSERT_EQ(search(kPartial | kName, name_param("file"), u16(0), 0x40, 0, 0, 578), 0);
    Names first = found();
    EXPECT_GT(first.size(), 10u);
    EXPECT_LT(first.size(), 40u);
    seen.insert(first.begin(), first.end());
    while ((rc = search(kPartial | kName, name_param("file"), u16(0), 0x40, 0, 0, 578)) == 0)
        for (const std::string &n : found())
            EXPECT_TRUE(seen.insert(n).second) << n;
    EXPECT_EQ(rc, -5009);
    Names last = found();
    EXPECT_FALSE(last.empty());  // the final matches come with the end
    for (const std::string &n : last)
        EXPECT_TRUE(seen.insert(n).second) << n;
    EXPECT_EQ(seen, all);

    // A deletion changes the catalog generation: the old position is stale.
    position.assign(16, 0);
    ASSERT_EQ(search(kPartial | kName, name_param("file"), u16(0), 0x40, 0, 2), 0);
    found();
    ASSERT_EQ(call(s1, kDelete, cat({{0}, vid, u32(2), path("file number 0")})), 0);
    EXPECT_EQ(search(kPartial | kName, name_param("file"), u16(0), 0x40, 0, 2), -5037);
    // A host object that vanished behind the server's back is swept by a
    // new search.
    unlink(dir.file("file number 1").c_str());
    position.assign(16, 0);
    ASSERT_EQ(search(kName, name_param("file number 1"), u16(0), 0x40, 0), -5009);
    EXPECT_EQ(found(), Names{});
}

// The search reaches what the path walk reaches: not through a link out,
// not an entry registered before a folder on its way became such a link,
// but through links that stay inside.
TEST_F(AfpCatSearch, TheSearchStaysInsideTheVolume)
{
    tqtest::TempDir outside;
    std::ofstream(outside.file("secret-plans.txt")) << "plans";
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("Up").c_str()), 0);
    mkdir(dir.file("Folder").c_str(), 0755);
    put("Folder/secret-kept", "inside for now");
    mkdir(dir.file("Deep").c_str(), 0755);
    put("Deep/treasure", "t");
    ASSERT_EQ(symlink("Deep", dir.file("Alias").c_str()), 0);

    EXPECT_EQ(call(s1, kGetFileDirParms,
                   cat({{0}, vid, u32(2), u16(0x40), u16(0x40), path("Up/secret-plans.txt")})),
              -5019);
    EXPECT_EQ(all_of(kPartial | kName, name_param("secret"), u16(0)), Names{"secret-kept"});
    EXPECT_EQ(all_of(kName, name_param("treasure"), u16(0)), Names{"treasure"});
    EXPECT_EQ(returned, 2u);  // Deep:treasure and Alias:treasure

    // Folder now leads out to a folder holding the same name.
    tqtest::TempDir elsewhere;
    std::ofstream(elsewhere.file("secret-kept")) << "outside";
    ASSERT_EQ(rename(dir.file("Folder").c_str(), dir.file("Gone").c_str()), 0);
    ASSERT_EQ(unlink(dir.file("Gone/secret-kept").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), dir.file("Folder").c_str()), 0);
    EXPECT_EQ(all_of(kPartial | kName, name_param("secret"), u16(0)), Names{});
}

// Links back up and a maze of links whose paths multiply: the search ends.
TEST_F(AfpCatSearch, LinkLoopsAndMazesEndTheSearch)
{
    put("only", "x");
    ASSERT_EQ(symlink(".", dir.file("self").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.file("self2").c_str()), 0);
    mkdir(dir.file("Sub").c_str(), 0755);
    ASSERT_EQ(symlink("..", dir.file("Sub/up").c_str()), 0);
    EXPECT_EQ(all_of(kPartial | kName, name_param("only"), u16(0)), Names{"only"});
    EXPECT_EQ(all_of(kName, name_param("self"), u16(0)), Names{"self/"});

    // Each folder links twice to the next: 2^16 paths and no loop.
    mkdir(dir.file("maze").c_str(), 0755);
    for (int i = 0; i < 16; i++) {
        std::string m = dir.file("maze/m" + std::to_string(i));
        mkdir(m.c_str(), 0755);
        std::string next = "../m" + std::to_string(i + 1);
        ASSERT_EQ(symlink(next.c_str(), (m + "/a").c_str()), 0);
        ASSERT_EQ(symlink(next.c_str(), (m + "/b").c_str()), 0);
    }
    uint32_t before = afp_catalog_count(vol->catalog);
    tqtest::LogCapture log({"afp"}, 1);
    EXPECT_FALSE(afp_catsearch_index_tree(vol, "", 0, 1000));
    EXPECT_LE(afp_catalog_count(vol->catalog), before + 1000);
    EXPECT_TRUE(log.contains("'Files' holds more than 1000 objects")) << log.text();
}

}  // namespace
