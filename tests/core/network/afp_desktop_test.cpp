/*
 * Exercises the desktop database through its C interface: icons keyed by creator, type and icon
 * type, and application mappings listed by creator. The tests work in temporary folders of their
 * own, where a small owner object opens the database and closes it at the end of its scope. A
 * second owner on the same folder therefore starts from what the first one stored, which is how
 * replacement and removal are shown to survive reopening. The remaining tests stay within one
 * opening and look at the size limit of the icon table and at a log that cannot be made.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/network/afp_desktop.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kCreator = 0x74747874;  // 'ttxt'
constexpr uint32_t kType = 0x54455854;     // 'TEXT'

// Copying is deleted because two owners would close the same handle twice. The handle may be null,
// so tests check db where opening is itself in question.
struct Desktop {
    explicit Desktop(const std::string &root) : db(afp_desktop_open(root.c_str())) {}
    ~Desktop() { afp_desktop_close(db); }
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;
    afp_desktop_t *db;
};

std::vector<uint8_t> bitmap(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    // The sum wraps at 256: with seed 9, index 247 gives 0 again.
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(seed + i);
    return b;
}

TEST(AfpDesktop, IconsKeepOneLiveEntryPerKeyAcrossReopening)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> first = bitmap(256, 1), second = bitmap(1024, 9);
    {
        Desktop d(dir.path());
        ASSERT_NE(d.db, nullptr);
        ASSERT_EQ(afp_desktop_add_icon(d.db, kCreator, kType, 1, 5, first.data(), first.size()), 0);
        // Same creator, type and icon type as the entry before, so this replaces it. After
        // reopening, tag 6 and the 1024 bytes must be found, not tag 5.
        ASSERT_EQ(afp_desktop_add_icon(d.db, kCreator, kType, 1, 6, second.data(), second.size()),
                  0);
        // One byte over the accepted size. The vector holds 1024 bytes, so the refusal has to come
        // before the data is read.
        EXPECT_EQ(afp_desktop_add_icon(d.db, kCreator, kType, 2, 0, second.data(), 1025), -22);
        ASSERT_EQ(afp_desktop_add_icon(d.db, 0x41424344, kType, 1, 7, first.data(), 16), 0);
        ASSERT_EQ(afp_desktop_add_icon(d.db, kCreator, kType, 4, 8, first.data(), 32), 0);
    }
    Desktop d(dir.path());
    const afp_icon_entry_t *e = afp_desktop_find_icon(d.db, kCreator, kType, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, 6u);
    ASSERT_EQ(e->length, 1024);
    EXPECT_EQ(std::vector<uint8_t>(e->data, e->data + e->length), second);
    // The second icon of the creator skips the other creator's icon.
    const afp_icon_entry_t *two = afp_desktop_icon_info(d.db, kCreator, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->icon_type, 4);
    EXPECT_EQ(afp_desktop_icon_info(d.db, kCreator, 3), nullptr);
    EXPECT_EQ(afp_desktop_icon_info(d.db, kCreator, 0), nullptr);
    // A deleted icon is skipped as well.
    afp_desktop_icon_apply(d.db, 2, kCreator, kType, 1, 0, nullptr, 0);
    // Indices count live icons of the creator: with icon type 1 gone, type 4 moves from second
    // place to first.
    EXPECT_EQ(afp_desktop_icon_info(d.db, kCreator, 1)->icon_type, 4);
}

TEST(AfpDesktop, TheIconTableIsFullAtFourThousandNinetySixNewKeys)
{
    tqtest::TempDir dir;
    Desktop d(dir.path());
    uint8_t b[4] = {1, 2, 3, 4};
    for (uint32_t i = 0; i < AFP_DESKTOP_MAX_ICONS; i++)
        ASSERT_EQ(afp_desktop_icon_apply(d.db, 1, i, kType, 1, i, b, 4), 0) << i;
    EXPECT_EQ(afp_desktop_add_icon(d.db, 99999, kType, 1, 0, b, 4), -28);
    // Creator 7 was among the keys that filled the table, so this is a replacement and needs no
    // free entry, unlike 99999 above.
    EXPECT_EQ(afp_desktop_add_icon(d.db, 7, kType, 1, 42, b, 2), 0);
    EXPECT_EQ(afp_desktop_find_icon(d.db, 7, kType, 1)->tag, 42u);
}

TEST(AfpDesktop, ApplicationMappingsReplaceTagsAndRemoveByCreator)
{
    tqtest::TempDir dir;
    {
        Desktop d(dir.path());
        ASSERT_EQ(afp_desktop_add_appl(d.db, kCreator, 20, 1), 0);
        // The same creator and file id 20 again: the mapping keeps its place and takes tag 2.
        ASSERT_EQ(afp_desktop_add_appl(d.db, kCreator, 20, 2), 0);
        ASSERT_EQ(afp_desktop_add_appl(d.db, kCreator, 21, 3), 0);
        ASSERT_EQ(afp_desktop_add_appl(d.db, 0x4D535744, 22, 4), 0);
        EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 1)->tag, 2u);
        EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 2)->cnid, 21u);
        EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 3), nullptr);
        // The result is the number of mappings removed, so an unknown creator gives 0 and not an
        // error.
        EXPECT_EQ(afp_desktop_remove_appl(d.db, 0x11111111, 0), 0);
    }
    {
        Desktop d(dir.path());
        EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 1)->tag, 2u);
        EXPECT_EQ(afp_desktop_remove_appl(d.db, kCreator, 0), 2);
        EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 1), nullptr);
    }
    Desktop d(dir.path());
    EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 1), nullptr);
    EXPECT_EQ(afp_desktop_find_appl(d.db, 0x4D535744, 1)->cnid, 22u);
}

TEST(AfpDesktop, AnApplicationLogThatCannotBePlacedLeavesMappingsInMemory)
{
    tqtest::TempDir dir;
    // A folder where the application log should be: it can be neither read
    // nor created.
    mkdir((dir.path() + "/.tq-afp").c_str(), 0755);
    mkdir((dir.path() + "/.tq-afp/desktop.appl").c_str(), 0755);
    Desktop d(dir.path());
    ASSERT_NE(d.db, nullptr);
    // Adding still succeeds without a log; the mapping just has nowhere to persist.
    ASSERT_EQ(afp_desktop_add_appl(d.db, kCreator, 30, 9), 0);
    EXPECT_EQ(afp_desktop_find_appl(d.db, kCreator, 1)->tag, 9u);
}

}  // namespace
