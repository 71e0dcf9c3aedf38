/*
 * Checks how names sent by a workstation become paths inside a shared folder, and how host names
 * are shown in return. Most tests use one fixture that shares a temporary folder as a volume,
 * enters a session in the volume's list of open sessions and sends raw path bytes through the
 * resolver. A request starts at a directory id and walks NUL-separated pieces, giving either a
 * path relative to the volume root or a negative result. The volume must be added and the session
 * entered before a path resolves, and the volume is removed after each test. The last test needs
 * no volume and calls the comparison, path and tree-moving helpers directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/network/afp_catalog.h"
#include "core/network/afp_names.h"
#include "core/network/afp_request.h"
#include "core/network/afp_volume.h"
#include "support/test_support.h"

namespace {

void touch(const std::string &path)
{
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the caller goes on. An existing file is cut back to this one byte.
    std::ofstream(path) << "x";
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link counts as existing even when its target
    // does not.
    return lstat(path.c_str(), &st) == 0;
}

afp_path_arg_t arg(const std::string &bytes)
{
    // The length travels beside the bytes because AFP paths hold NULs as separators; a C string
    // would end at the first one. The bytes have to fit the fixed array in the argument.
    afp_path_arg_t p{};
    p.length = int32_t(bytes.size());
    std::memcpy(p.bytes, bytes.data(), bytes.size());
    return p;
}

std::string name_of(const char *host, uint32_t cnid)
{
    uint8_t out[64];
    int n = afp_name_from_host(host, cnid, out, sizeof out);
    // The result is a byte count and not a terminated string, so the text is built from exactly n
    // bytes. A failure becomes a marker that no expected name equals.
    return n < 0 ? "<fail>" : std::string(reinterpret_cast<char *>(out), size_t(n));
}

// A volume "Names" over a temporary folder (with the sibling folder
// "outside" next to it), opened by session 3.
class AfpNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both folders sit side by side under the temporary folder, so "../outside" seen from the
        // volume root is a real place that a link can point to.
        root = base.file("vol");
        outside = base.file("outside");
        mkdir(root.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
        touch(outside + "/secret");
        char msg[192];
        ASSERT_GE(afp_volume_add("Names", root.c_str(), msg, sizeof msg), 0) << msg;
        vol = afp_volume_by_name("Names");
        // Entering the session by hand stands for login and mount, which these tests skip. The
        // resolver refuses a session that is not in this set.
        afp_refset_add(&vol->open_sessions, session);
    }
    void TearDown() override { afp_volume_remove("Names", nullptr, 0); }

    // The result and the relative path of a (directory id, path) request.
    int32_t resolve(uint32_t dir_id, const std::string &bytes, std::string *rel = nullptr)
    {
        afp_path_arg_t p = arg(bytes);
        // Starts as an empty string so that copying it into rel is valid even when the call fails
        // before writing anything.
        char out[AFP_REL_PATH_MAX] = "";
        afp_volume_t *found = nullptr;
        int32_t rc = afp_resolve_path(&session, vol->vol_id, dir_id, &p, &found, out, sizeof out);
        if (rc == 0) {
            EXPECT_EQ(found, vol);
        }
        if (rel)
            *rel = out;
        return rc;
    }

    // Folds result and path into one string, so a single comparison checks both: "a/inner" on
    // success, "<-5019>" on that failure. The volume root is the empty string.
    std::string walk(uint32_t dir_id, const std::string &bytes)
    {
        std::string rel;
        int32_t rc = resolve(dir_id, bytes, &rel);
        return rc == 0 ? rel : "<" + std::to_string(rc) + ">";
    }

    // Destroyed with the fixture object, after TearDown, so the folder still exists while the
    // volume is being removed.
    tqtest::TempDir base;
    std::string root, outside;
    afp_volume_t *vol = nullptr;
    uint16_t session = 3;
};

TEST_F(AfpNames, LongHostNamesAreCutAndTaggedWithTheirId)
{
    std::string n31(31, 'a'), n32(32, 'b'), n40(40, 'c');
    // 31 bytes is the longest name shown unchanged. Beyond that the id is added in hexadecimal and
    // the front is cut to keep 31: id 17 gives "#11" after 28 letters, id 1234 gives "#4D2" after
    // 27.
    EXPECT_EQ(name_of(n31.c_str(), 17), n31);
    EXPECT_EQ(name_of(n32.c_str(), 17), std::string(28, 'b') + "#11");
    EXPECT_EQ(name_of(n40.c_str(), 1234), std::string(27, 'c') + "#4D2");
    // UTF-8 accents become one Mac Roman byte each; ':' on the host is '/'.
    EXPECT_EQ(name_of("caf\xC3\xA9", 2), "caf\x8E");
    EXPECT_EQ(name_of("a:b", 2), "a/b");
    uint8_t small[8];
    // The 31-byte result does not fit in 8 bytes, and the call fails instead of shortening the
    // name further.
    EXPECT_EQ(afp_name_from_host(n40.c_str(), 17, small, sizeof small), -1);
}

TEST_F(AfpNames, AMangledNameFindsItsObjectAgain)
{
    // Ids up to $1A first, so that the tag holds a hexadecimal letter.
    for (int i = 0; vol->catalog->next_cnid < 0x1A; i++)
        afp_catalog_add(vol->catalog, 2, ("pad" + std::to_string(i)).c_str(), false);
    std::string long_name(40, 'L');
    touch(root + "/" + long_name);
    // Looking the path up gives the new file its catalog entry. The padding stopped with $1A as
    // the next id, so that is the one it receives.
    const afp_cnid_entry_t *e = afp_entry_of_path(vol, long_name.c_str());
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->cnid, 0x1Au);
    std::string shown = name_of(long_name.c_str(), e->cnid);
    ASSERT_EQ(shown.size(), 31u);
    // The name on the wire is "#1A" after 28 letters, which matches no file directly; the id in
    // the tag leads back to the 40-letter name.
    EXPECT_EQ(walk(2, shown), long_name);
    // Lower-case hexadecimal is never read as an id.
    ASSERT_EQ(shown.substr(28), "#1A");
    std::string lower = shown.substr(0, 28) + "#1a";
    // With no id read from it and no such file present, the name comes back unchanged as an
    // ordinary name.
    EXPECT_EQ(walk(2, lower), lower);
    // A host object really named like the mangled name is found by its own name.
    touch(root + "/" + shown);
    EXPECT_EQ(walk(2, shown), shown);
}

TEST_F(AfpNames, DirectoryIdsAndNulRuns)
{
    mkdir((root + "/a").c_str(), 0755);
    touch(root + "/b");
    touch(root + "/a/inner");
    // Id 1 is the parent of the volume root, so the first piece there must be the volume's own
    // name. Id 2 is the root itself.
    EXPECT_EQ(walk(1, "Names"), "");
    // The explicit lengths matter, since building a string from the literal alone would stop at
    // the first NUL. One leading NUL is skipped.
    EXPECT_EQ(walk(1, std::string("\0Names", 6)), "");
    EXPECT_EQ(walk(1, std::string("Names\0a", 7)), "a");
    EXPECT_EQ(walk(1, "names"), "");  // case-insensitive
    EXPECT_EQ(walk(1, "Other"), "<-5018>");
    EXPECT_EQ(walk(1, ""), "<-5018>");
    EXPECT_EQ(walk(1, std::string("\0", 1)), "<-5018>");
    // One NUL separates two pieces and each further NUL climbs a level: down into "a", back up to
    // the root, then "b".
    EXPECT_EQ(walk(2, std::string("a\0\0b", 4)), "b");
    EXPECT_EQ(walk(2, std::string("a\0inner", 7)), "a/inner");
    // Directory id 0 is taken as the root.
    EXPECT_EQ(walk(0, "b"), "b");
    EXPECT_EQ(walk(2, std::string("\0\0a", 3)), "<-5019>");
    const afp_cnid_entry_t *a = afp_entry_of_path(vol, "a");
    ASSERT_NE(a, nullptr);
    uint32_t a_id = a->cnid;
    EXPECT_EQ(walk(a_id, "inner"), "a/inner");
    // The first NUL is skipped and the second climbs from "a" to the root. A third, on the next
    // line, would climb above the root and is refused.
    EXPECT_EQ(walk(a_id, std::string("\0\0b", 3)), "b");
    EXPECT_EQ(walk(a_id, std::string("\0\0\0b", 4)), "<-5019>");
    // An id missing from the catalog has its own result, distinct from a bad path.
    EXPECT_EQ(walk(9999, "b"), "<-5029>");
    EXPECT_EQ(afp_parent_id(vol, "a/inner"), a_id);
    EXPECT_EQ(afp_parent_id(vol, "b"), 2u);
    // The chain of parents ends at 1, the id above the root.
    EXPECT_EQ(afp_parent_id(vol, ""), 1u);

    // A session that has not opened the volume, an unknown volume.
    afp_path_arg_t p = arg("b");
    char out[AFP_REL_PATH_MAX];
    uint16_t stranger = 99;
    EXPECT_EQ(afp_resolve_path(&stranger, vol->vol_id, 2, &p, nullptr, out, sizeof out), -5019);
    EXPECT_EQ(afp_resolve_path(&session, 0, 2, &p, nullptr, out, sizeof out), -5019);
}

TEST_F(AfpNames, NamesMatchCaseInsensitivelyOnlyWhenOneEntryFits)
{
    touch(root + "/Report");
    touch(root + "/caf\xC3\xA9");
    mkdir((root + "/twins").c_str(), 0755);
    touch(root + "/twins/Dup");
    touch(root + "/twins/DUP");
    // The answer carries the host's own spelling, not the one the workstation sent.
    EXPECT_EQ(walk(2, "REPORT"), "Report");
    EXPECT_EQ(walk(2, "CAF\x83"), "caf\xC3\xA9");  // É matches é
    // "dup" fits both Dup and DUP and equals neither, so no entry is chosen and the name stays as
    // sent. An exact spelling, as on the next line, settles the choice. This needs a host file
    // system that tells case apart.
    EXPECT_EQ(walk(2, std::string("twins\0dup", 9)), "twins/dup");
    EXPECT_EQ(walk(2, std::string("twins\0DUP", 9)), "twins/DUP");
    // A path that names nothing is not an error here.
    EXPECT_EQ(walk(2, "Missing"), "Missing");

    // The last argument is the object being renamed. It does not block its own name, so a change
    // of case alone is allowed.
    EXPECT_FALSE(afp_name_taken(vol, "", "REPORT", "Report"));  // its own new case
    touch(root + "/Other");
    EXPECT_TRUE(afp_name_taken(vol, "", "REPORT", "Other"));
    EXPECT_TRUE(afp_name_taken(vol, "", "Report", "Other"));
    EXPECT_FALSE(afp_name_taken(vol, "", "Fresh", "Other"));
    // A name that cannot be used at all also counts as taken; nullptr means that no object is
    // exempt.
    EXPECT_TRUE(afp_name_taken(vol, "", "..", nullptr));
}

TEST_F(AfpNames, NothingAWorkstationNamesReachesOutsideTheVolume)
{
    mkdir((root + "/in").c_str(), 0755);
    touch(root + "/in/file");
    ASSERT_EQ(symlink("../outside", (root + "/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (root + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("in/file", (root + "/inner-link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", (root + "/dangling").c_str()), 0);
    mkdir((root + "/in/deeper").c_str(), 0755);
    // A relative target starts from the folder holding the link: three steps up from in/deeper
    // leave the volume, while the two steps of "side" end at the root and reach "in" again.
    ASSERT_EQ(symlink("../../../outside", (root + "/in/deeper/up").c_str()), 0);
    ASSERT_EQ(symlink("../../in", (root + "/in/deeper/side").c_str()), 0);

    // The reason is printed on failure in place of the path, which may contain NULs.
    struct Case {
        std::string path;
        const char *why;
    } refused[] = {
        {"..", "parent"},
        {".", "self"},
        {std::string("in\0..", 5), "parent after a folder"},
        {std::string("\0\0", 2), "climb above the root"},
        {"a:b", "colon"},
        {".tq-afp", "side folder"},
        {std::string(".tq-afp\0catalog.tqc", 19), "inside the side folder"},
        {"._file", "companion"},
        {"x.rsrc", "resource side file"},
        {"out", "link to a sibling folder"},
        {std::string("out\0secret", 10), "through a link"},
        {"abs", "absolute link"},
        {"dangling", "dangling link"},
        {std::string("in\0deeper\0up", 12), "link deep inside pointing out"},
    };
    for (const Case &c : refused)
        EXPECT_EQ(walk(2, c.path), "<-5019>") << c.why;

    // A '/' in a Mac name is a ':' on the host, never a separator; a path
    // that looks absolute stays a name in the volume.
    EXPECT_EQ(walk(2, "in/file"), "in:file");
    EXPECT_EQ(walk(2, "/etc"), ":etc");
    // Links that stay inside are followed.
    EXPECT_EQ(walk(2, "inner-link"), "inner-link");
    // The result keeps the link's name and is not rewritten to the target in/file.
    EXPECT_EQ(walk(2, std::string("in\0deeper\0side\0file", 19)), "in/deeper/side/file");

    // A directory id whose catalog path runs through a link out is refused too.
    const afp_cnid_entry_t *out = afp_entry_of_path(vol, "out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(walk(out->cnid, "secret"), "<-5019>");
    // An empty path names the starting directory itself, so the check has to cover that directory
    // and not just the pieces after it.
    EXPECT_EQ(walk(out->cnid, ""), "<-5019>");

    // The single new names of rename and copy.
    char host[AFP_REL_PATH_MAX];
    // Here the argument must be exactly one usable name, so an empty one and one with a NUL
    // separator are refused as well.
    for (const std::string &bad :
         {std::string(""), std::string("a\0b", 3), std::string(".."), std::string("."),
          std::string("a:b"), std::string("._x"), std::string(".tq-afp")}) {
        afp_path_arg_t p = arg(bad);
        EXPECT_FALSE(afp_host_name_of(&p, host, sizeof host)) << bad;
    }
    afp_path_arg_t good = arg("New/Name");
    ASSERT_TRUE(afp_host_name_of(&good, host, sizeof host));
    EXPECT_STREQ(host, "New:Name");
    EXPECT_FALSE(exists(outside + "/New:Name"));
}

TEST_F(AfpNames, RequestPathsAndTheirBounds)
{
    touch(root + "/f");
    // Body: pad, volume id, directory id 2, then the path argument.
    std::vector<uint8_t> body = {
        0, uint8_t(vol->vol_id >> 8), uint8_t(vol->vol_id), 0, 0, 0, 2, 2, 1, 'f', 0xEE};
    // The path argument starts at offset 7 with type 2, length 1 and "f", so next becomes 10, the
    // offset of the trailing 0xEE. A command reads its later fields from there.
    afp_request_t request{&session, body.data(), int32_t(body.size()), nullptr, 0, 0};
    char rel[AFP_REL_PATH_MAX];
    int next = 0;
    afp_volume_t *found = nullptr;
    ASSERT_EQ(afp_resolve_request_path(&request, 7, &found, rel, sizeof rel, &next), 0);
    EXPECT_STREQ(rel, "f");
    EXPECT_EQ(next, 10);
    // Six bytes end inside the directory id at offsets 3 to 6, so the request is refused before a
    // path is read.
    request.body_length = 6;
    EXPECT_EQ(afp_resolve_request_path(&request, 7, &found, rel, sizeof rel, &next), -5019);

    afp_path_arg_t p;
    const uint8_t ok[] = {1, 2, 'a', 'b'};
    EXPECT_EQ(afp_read_path(ok, sizeof ok, 0, &p), 4);
    // The length byte promises two characters but only one lies within the bound. At offset 3,
    // below, one byte is left, too few for a type and a length.
    EXPECT_EQ(afp_read_path(ok, 3, 0, &p), -1);
    const uint8_t bad_type[] = {3, 0};
    EXPECT_EQ(afp_read_path(bad_type, 2, 0, &p), -1);
    EXPECT_EQ(afp_read_path(ok, sizeof ok, -1, &p), -1);
    EXPECT_EQ(afp_read_path(ok, sizeof ok, 3, &p), -1);

    // A walk that does not fit the caller's buffer fails.
    afp_path_arg_t long_path = arg(std::string(20, 'z'));
    // Twenty characters need 21 bytes with the terminator, so this buffer is one short and the
    // next one fits exactly.
    char small[20];
    EXPECT_FALSE(afp_path_to_host(vol, "", &long_path, small, sizeof small));
    char fits[21];
    EXPECT_TRUE(afp_path_to_host(vol, "", &long_path, fits, sizeof fits));
}

TEST(AfpNameHelpers, ComparisonsPathPiecesAndMovingTrees)
{
    const uint8_t a[] = {'a', 'b'}, b[] = {'A', 'B', 'C'};
    // Letters compare without case, and when one name is the start of the other the shorter sorts
    // first.
    EXPECT_LT(afp_name_compare(a, 2, b, 3), 0);
    EXPECT_EQ(afp_name_compare(a, 2, b, 2), 0);
    EXPECT_GT(afp_name_compare(b, 3, a, 2), 0);
    EXPECT_EQ(afp_name_casecmp("caf\xC3\xA9", "CAF\xC3\x89"), 0);
    EXPECT_TRUE(afp_name_contains("Annual Report", "REP"));
    EXPECT_TRUE(afp_name_contains("x", ""));
    EXPECT_FALSE(afp_name_contains("ab", "abc"));
    EXPECT_FALSE(afp_name_visible("._hidden"));
    // This character has no Mac Roman form, so a workstation could not be shown its name.
    EXPECT_FALSE(afp_name_visible("\xE6\x97\xA5"));
    EXPECT_TRUE(afp_name_visible("Plain"));

    char out[16];
    // An empty folder means the root, and no leading slash is added; the result stays relative.
    EXPECT_TRUE(afp_path_append("", "x", out, sizeof out));
    EXPECT_STREQ(out, "x");
    EXPECT_TRUE(afp_path_append("d", "x", out, sizeof out));
    EXPECT_STREQ(out, "d/x");
    EXPECT_FALSE(afp_path_append("d", "..", out, sizeof out));
    // The added piece must be a single name, so a slash inside it is refused just like "..".
    EXPECT_FALSE(afp_path_append("d", "a/b", out, sizeof out));
    afp_path_dirname("a/b/c", out, sizeof out);
    EXPECT_STREQ(out, "a/b");
    afp_path_dirname("c", out, sizeof out);
    EXPECT_STREQ(out, "");
    EXPECT_STREQ(afp_path_basename("a/b/c"), "c");
    // The root has no last piece, which is reported as nullptr and not as an empty string.
    EXPECT_EQ(afp_path_basename(""), nullptr);

    tqtest::TempDir dir;
    std::string from = dir.file("from"), to = dir.file("to");
    mkdir(from.c_str(), 0755);
    mkdir((from + "/sub").c_str(), 0755);
    touch(from + "/one");
    touch(from + "/sub/two");
    mkdir(to.c_str(), 0755);
    // The target folder already exists, so the contents of "from" move into it, subfolders
    // included.
    EXPECT_EQ(afp_move_tree(from.c_str(), to.c_str()), 0);
    EXPECT_TRUE(exists(to + "/one"));
    EXPECT_TRUE(exists(to + "/sub/two"));
    EXPECT_FALSE(exists(from + "/one"));
    EXPECT_EQ(afp_move_tree(dir.file("missing").c_str(), to.c_str()), -1);
}

}  // namespace
