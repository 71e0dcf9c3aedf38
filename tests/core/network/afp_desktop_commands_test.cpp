// The desktop commands over a real host folder: who may use a volume's
// desktop database, icons, application mappings and Finder comments.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_fixture.h"

namespace {

using namespace afptest;

constexpr uint8_t kOpenDT = 48, kCloseDT = 49, kGetIcon = 51, kGetIconInfo = 52, kAddAPPL = 53,
                  kRemoveAPPL = 54, kGetAPPL = 55, kAddComment = 56, kRemoveComment = 57,
                  kGetComment = 58, kAddIcon = 192, kCloseVol = 2, kRename = 28, kSetFileParms = 30;
const Bytes kCreator = {'t', 't', 'x', 't'}, kType = {'T', 'E', 'X', 'T'};

Bytes bitmap(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(seed + 3 * i);
    return b;
}

class AfpDesktopCommands : public AfpVolumeFixture {
protected:
    uint16_t s1 = 0, s2 = 0;
    Bytes dt;
    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        s1 = session();
        s2 = session();
        ASSERT_EQ(call(s1, kOpenDT, cat({{0}, vid})), 0);
        ASSERT_EQ(reply, vid);  // the reference is the volume id
        dt = reply;
    }

    int32_t add_icon(uint16_t ref, uint8_t icon_type, uint32_t tag, const Bytes &bits,
                     int size = -1)
    {
        return call(ref, kAddIcon,
                    cat({{0},
                         dt,
                         kCreator,
                         kType,
                         {icon_type, 0},
                         u32(tag),
                         u16(size < 0 ? uint32_t(bits.size()) : uint32_t(size)),
                         bits}));
    }
    int32_t get_icon(uint16_t ref, uint8_t icon_type, uint16_t wanted)
    {
        return call(ref, kGetIcon, cat({{0}, dt, kCreator, kType, {icon_type, 0}, u16(wanted)}));
    }
    int32_t comment(uint8_t code, const std::string &name, const Bytes &rest = {})
    {
        return call(s1, code, cat({{0}, dt, u32(2), path(name), rest}));
    }
};

TEST_F(AfpDesktopCommands, OnlySessionsThatOpenedTheDesktopMayUseIt)
{
    ASSERT_EQ(add_icon(s1, 1, 0, bitmap(128, 1)), 0);
    EXPECT_EQ(get_icon(s1, 1, 0), 0);
    EXPECT_EQ(get_icon(s2, 1, 0), -5019);  // the other session never opened it
    Bytes unknown = u16(vol->vol_id + 1);
    EXPECT_EQ(call(s1, kGetIcon, cat({{0}, unknown, kCreator, kType, {1, 0}, u16(0)})), -5019);
    EXPECT_EQ(call(s1, kGetIcon, cat({{0}, dt, kCreator, kType})), -5019);  // short
    EXPECT_EQ(call(s2, kCloseDT, cat({{0}, dt})), -5019);
    EXPECT_EQ(call(s1, kOpenDT, cat({{0}, unknown})), -5019);
    EXPECT_EQ(call(s1, kOpenDT, {0}), -5019);

    // After FPCloseVol the desktop stays the session's for icons, but the
    // commands that resolve a path need the volume open.
    put("Note", "n");
    EXPECT_EQ(comment(kAddComment, "Note", {5, 'h', 'e', 'l', 'l', 'o'}), 0);
    ASSERT_EQ(call(s1, kCloseVol, cat({{0}, vid})), 0);
    EXPECT_EQ(get_icon(s1, 1, 0), 0);
    EXPECT_EQ(comment(kGetComment, "Note"), -5019);
    EXPECT_EQ(call(s1, kCloseDT, cat({{0}, dt})), 0);
    EXPECT_EQ(get_icon(s1, 1, 0), -5019);
    EXPECT_EQ(call(s1, kCloseDT, cat({{0}, dt})), -5019);

    // The database stayed open for the volume: a new session sees the icon.
    ASSERT_EQ(call(s2, kOpenDT, cat({{0}, vid})), 0);
    EXPECT_EQ(get_icon(s2, 1, 0), 0);
    EXPECT_EQ(reply, bitmap(128, 1));
}

TEST_F(AfpDesktopCommands, IconsAreStoredReplacedAndRead)
{
    EXPECT_EQ(add_icon(s1, 1, 0, bitmap(1025, 0)), -5030);
    EXPECT_EQ(add_icon(s1, 1, 0, bitmap(64, 0), 128), -5019);  // fewer bytes than its size
    EXPECT_EQ(call(s1, kAddIcon, cat({{0}, dt, kCreator, kType, {1, 0}, u32(0)})), -5019);
    ASSERT_EQ(add_icon(s1, 1, 7, bitmap(128, 1)), 0);
    EXPECT_EQ(add_icon(s1, 1, 8, bitmap(256, 2)), -5030);  // another size for the same key
    ASSERT_EQ(add_icon(s1, 1, 9, bitmap(128, 5)), 0);      // the same size replaces it
    ASSERT_EQ(add_icon(s1, 4, 3, bitmap(32, 9)), 0);

    struct Case {
        uint8_t icon_type;
        uint16_t wanted;
        int32_t result;
        size_t length;
    };
    for (const Case &c : {Case{1, 0, 0, 128}, Case{1, 500, 0, 128}, Case{1, 10, 0, 10},
                          Case{4, 0, 0, 32}, Case{2, 0, -5012, 0}}) {
        SCOPED_TRACE(int(c.icon_type) * 1000 + c.wanted);
        ASSERT_EQ(get_icon(s1, c.icon_type, c.wanted), c.result);
        Bytes stored = c.icon_type == 1 ? bitmap(128, 5) : bitmap(32, 9);
        stored.resize(c.length);
        EXPECT_EQ(reply, stored);
    }

    auto info = [&](uint16_t index) {
        return call(s1, kGetIconInfo, cat({{0}, dt, kCreator, u16(index)}));
    };
    ASSERT_EQ(info(1), 0);
    EXPECT_EQ(reply, cat({u32(9), kType, {1, 0}, u16(128)}));
    ASSERT_EQ(info(2), 0);
    EXPECT_EQ(reply, cat({u32(3), kType, {4, 0}, u16(32)}));
    EXPECT_EQ(info(0), -5012);
    EXPECT_EQ(info(3), -5012);
    EXPECT_EQ(call(s1, kGetIconInfo, cat({{0}, dt, kCreator, {0}})), -5019);
}

TEST_F(AfpDesktopCommands, ApplicationMappingsFollowTheirFileAndOutliveTheVolume)
{
    put("Editor", "code");
    mkdir(dir.file("Apps").c_str(), 0755);
    auto add = [&](const std::string &p, uint32_t tag) {
        return call(s1, kAddAPPL, cat({{0}, dt, u32(2), kCreator, u32(tag), path(p)}));
    };
    auto remove = [&](const std::string &p) {
        return call(s1, kRemoveAPPL, cat({{0}, dt, u32(2), kCreator, path(p)}));
    };
    auto get = [&](uint16_t index, uint16_t bm) {
        return call(s1, kGetAPPL, cat({{0}, dt, kCreator, u16(index), u16(bm)}));
    };
    EXPECT_EQ(add("Missing", 1), -5018);
    EXPECT_EQ(add("../x", 1), -5019);
    EXPECT_EQ(call(s1, kAddAPPL, cat({{0}, dt, u32(2), kCreator, {0, 0}})), -5019);
    EXPECT_EQ(remove("Editor"), -5012);  // never added
    ASSERT_EQ(add("Editor", 0x1234), 0);

    // A renamed application is still found by its mapping.
    ASSERT_EQ(call(s1, kRename, cat({{0}, vid, u32(2), path("Editor"), path("Writer")})), 0);
    ASSERT_EQ(get(1, 0x0040), 0);
    ASSERT_GE(reply.size(), 9u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), cat({u16(0x40), u32(0x1234)}));
    EXPECT_EQ(std::string(reply.begin() + 9, reply.begin() + 9 + reply[8]), "Writer");
    EXPECT_EQ(get(2, 0), -5012);
    EXPECT_EQ(call(s1, kGetAPPL, cat({{0}, dt, kCreator, u16(1)})), 0);  // no bitmap: 0
    EXPECT_EQ(reply, cat({u16(0), u32(0x1234)}));

    // The mapping outlives the volume's removal, as the database does.
    afp_volume_remove("Files", nullptr, 0);
    char msg[192];
    ASSERT_GE(afp_volume_add("Files", dir.path().c_str(), msg, sizeof msg), 0) << msg;
    vol = afp_volume_by_name("Files");
    vid = dt = u16(vol->vol_id);
    ASSERT_EQ(call(s1, 24, cat({{0}, u16(0x20), pstring("Files")})), 0);
    EXPECT_EQ(get(1, 0), -5019);  // a new volume record: the desktop must be opened again
    ASSERT_EQ(call(s1, kOpenDT, cat({{0}, vid})), 0);
    ASSERT_EQ(get(1, 0), 0);
    EXPECT_EQ(reply, cat({u16(0), u32(0x1234)}));

    EXPECT_EQ(remove("Writer"), 0);
    EXPECT_EQ(get(1, 0), -5012);
    EXPECT_EQ(remove("Writer"), -5012);
    // A mapping whose file is gone is not answered.
    ASSERT_EQ(add("Writer", 5), 0);
    unlink(dir.file("Writer").c_str());
    EXPECT_EQ(get(1, 0), -5012);
}

TEST_F(AfpDesktopCommands, CommentsLiveInTheObjectsMetadata)
{
    put("Doc", "text");
    mkdir(dir.file("Folder").c_str(), 0755);
    std::string long_comment(250, 'c');
    // "Doc" ends the path on an odd block offset (8 + 2 + 3 = 13), so a pad
    // byte comes before the length byte.
    Bytes body = {0};
    body.push_back(250);
    body.insert(body.end(), long_comment.begin(), long_comment.end());
    ASSERT_EQ(comment(kAddComment, "Doc", body), 0);
    ASSERT_EQ(comment(kGetComment, "Doc"), 0);
    ASSERT_EQ(reply.size(), 200u);
    EXPECT_EQ(reply[0], 199);
    EXPECT_EQ(std::string(reply.begin() + 1, reply.end()), std::string(199, 'c'));

    // Setting the Finder info keeps the comment; the comment keeps the data.
    Bytes finder(32, 0);
    finder[0] = 'T';
    ASSERT_EQ(call(s1, kSetFileParms, cat({{0}, vid, u32(2), u16(0x20), path("Doc"), finder})), 0);
    ASSERT_EQ(comment(kGetComment, "Doc"), 0);
    EXPECT_EQ(reply[0], 199);
    EXPECT_EQ(host("Doc"), "text");

    ASSERT_EQ(comment(kRemoveComment, "Doc"), 0);
    EXPECT_EQ(comment(kGetComment, "Doc"), -5012);
    EXPECT_EQ(comment(kRemoveComment, "Doc"), -5012);

    // "Folder" ends the path on an even offset: the length byte follows it.
    ASSERT_EQ(comment(kAddComment, "Folder", {3, 'a', 'b', 'c'}), 0);
    ASSERT_EQ(comment(kGetComment, "Folder"), 0);
    EXPECT_EQ(reply, (Bytes{3, 'a', 'b', 'c'}));
    // A length past the block takes what the block holds.
    ASSERT_EQ(comment(kAddComment, "Folder", {9, 'x', 'y'}), 0);
    ASSERT_EQ(comment(kGetComment, "Folder"), 0);
    EXPECT_EQ(reply, (Bytes{2, 'x', 'y'}));
    // A block that ends right after the path stores an empty comment.
    ASSERT_EQ(comment(kAddComment, "Folder"), 0);
    EXPECT_EQ(comment(kGetComment, "Folder"), -5012);

    EXPECT_EQ(comment(kAddComment, "Missing", {0, 1, 'x'}), -5018);
    EXPECT_EQ(comment(kGetComment, "Missing"), -5012);
    EXPECT_EQ(comment(kGetComment, "../Doc"), -5019);
    EXPECT_EQ(call(s1, kGetComment, cat({{0}, dt, u32(2), {2}})), -5019);  // short
    EXPECT_EQ(call(s2, kGetComment, cat({{0}, dt, u32(2), path("Doc")})), -5019);

    // The volume root's metadata would sit beside the volume's folder.
    std::string parent = dir.path().substr(0, dir.path().rfind('/'));
    std::string base = dir.path().substr(dir.path().rfind('/') + 1);
    EXPECT_EQ(comment(kAddComment, "", {1, 'r'}), -5000);
    EXPECT_EQ(comment(kGetComment, ""), -5012);
    struct stat st;
    EXPECT_NE(stat((parent + "/._" + base).c_str(), &st), 0);
}

}  // namespace
