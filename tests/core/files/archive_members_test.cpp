// A mounted archive is read as it is now and each member under its own
// name: two members of a Mac archive whose names fold to one are listed,
// read and extracted each with its own data (where the destination keeps
// one name for both, one of them is written and the other passed over, by
// name); an archive rewritten in place while a run has it mounted, its size
// and times as they were (a member renamed, an archive inside it rewritten
// there), is listed and read as it is now by the run's next line, and a
// change met while a member is read is said, never served; a line per
// member costs that member.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/storage/source.h"
#include "support/archive_fixtures.h"
#include "support/console_capture.h"
#include "support/object_checks.h"
#include "support/output_checks.h"

namespace {

using filestest::bytes;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::write_file;

constexpr int kNoStick = 77;

// The kinds of stick that the running test's rows could not have here (see
// on_stick), for its skip at its end.
std::string missing_sticks;

class ArchiveMembers : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        missing_sticks.clear();
    }
    tqtest::TempDir dir;
};

// body run in a child process with a stick of the kind mounted at where (in
// dir): what it said ("" when all held). Where no such stick can be had
// here, "", the kind added to missing_sticks: a test that has run all its
// rows then ends skipped, saying so (no_sticks), if any is.
std::string on_stick(const tqtest::TempDir &dir, const char *kind,
                     const std::function<std::string(const std::string &where)> &body)
{
    int status = 0;
    const std::string said = tqtest::said_in_child(
        [&] {
            const std::string where = dir.file(std::string(kind) + "-stick");
            filestest::Stick on{filestest::stick_kind(kind), dir.file(std::string(kind) + ".img"),
                                where};
            if (!on.make_and_put_in())
                _exit(kNoStick);
            files_register();
            std::string what = body(where);
            on.take_away();
            return what;
        },
        {kNoStick}, &status);
    if (status != kNoStick)
        return said;
    missing_sticks += (missing_sticks.empty() ? "" : " or ") + std::string(kind);
    return "";
}

// Why the rows on missing_sticks did not run.
std::string no_sticks()
{
    return "no " + missing_sticks +
           " stick can be mounted here (root, a mount namespace, /dev/fuse and its tools are "
           "needed)";
}

// "Doc" and "doc", "d\xC3\xA9" and "D\xC3\x89" in one folder of a StuffIt
// archive: the listing keeps both spellings, a path spelt as a member is
// read as that member (only a spelling no member has is found by its fold),
// the extraction writes each under its own name with its own data, and an
// import takes the member spelt as it is asked for. Onto a FAT stick, which
// takes "Doc" and "doc" for one name, the first is written and the second
// passed over, said; a later extraction's "DOC" replaces that "Doc".
TEST_F(ArchiveMembers, NamesThatFoldToOneAreEachTheirOwnMember)
{
    const std::string sit = dir.file("sit_fold.sit");
    ASSERT_TRUE(write_file(sit, filestest::stored_sit_files({{"Doc", bytes("upper Doc"), {}},
                                                             {"doc", bytes("lower doc"), {}},
                                                             {"d\x8E", bytes("lower e"), {}},
                                                             {"D\x83", bytes("upper E"), {}}})));
    EXPECT_EQ(filestest::list(sit),
              (std::vector<std::string>{"Doc", "doc", "d\xC3\xA9", "D\xC3\x89"}));
    struct Read {
        const char *path, *data;
    } reads[] = {{"Doc", "upper Doc"},     {"doc", "lower doc"},     {"DOC", "upper Doc"},
                 {"d\xC3\xA9", "lower e"}, {"D\xC3\x89", "upper E"}, {"d\xC3\x89", "lower e"}};
    for (const Read &r : reads) {
        SCOPED_TRACE(r.path);
        const std::string to = dir.file("read");
        unlink(to.c_str());
        EXPECT_EQ(error_text(path_call("files.cp", {str(sit + "/" + r.path), str(to)})), "");
        EXPECT_EQ(read_file(to), bytes(r.data));
    }
    tqtest::console_clear();
    EXPECT_EQ(error_text(path_call("files.archive.extract", {str(sit), str(dir.file("x"))})), "");
    EXPECT_TRUE(tqtest::console_contains("(4 files)")) << tqtest::console_text();
    EXPECT_EQ(read_file(dir.file("x/Doc")), bytes("upper Doc"));
    EXPECT_EQ(read_file(dir.file("x/doc")), bytes("lower doc"));
    EXPECT_EQ(read_file(dir.file("x/d\xC3\xA9")), bytes("lower e"));
    EXPECT_EQ(read_file(dir.file("x/D\xC3\x89")), bytes("upper E"));

    // The member an import takes is the one spelt so too.
    for (const char *wanted : {"doc", "Doc", "DOC"}) {
        SCOPED_TRACE(wanted);
        const std::string dmg = dir.file(std::string("import-") + wanted + ".dmg");
        value_t r = path_call("files.archive.import", {str(sit), str(dmg), val_str(wanted)});
        ASSERT_EQ(r.kind, (uint32_t)VK_MAP) << error_text(r);
        EXPECT_STREQ(value_map_get(&r, "member")->s, wanted[1] == 'o' ? wanted : "Doc");
        value_free(&r);
    }

    // (The stick takes no name beyond ASCII.)
    const std::string two = dir.file("two.sit");
    ASSERT_TRUE(write_file(two, filestest::stored_sit_files({{"Doc", bytes("upper Doc"), {}},
                                                             {"doc", bytes("lower doc"), {}}})));
    const std::string one = dir.file("one.sit");
    ASSERT_TRUE(write_file(one, filestest::stored_sit_files({{"DOC", bytes("new DOC"), {}}})));
    EXPECT_EQ(on_stick(dir, "FAT",
                       [&](const std::string &where) {
                           tqtest::console_clear();
                           std::string what = error_text(
                               path_call("files.archive.extract", {str(two), str(where + "/x")}));
                           const std::string text = tqtest::console_text();
                           if (read_file(where + "/x/Doc") != bytes("upper Doc"))
                               what += "Doc is not the upper one; ";
                           if (text.find("passed over '" + two + "/doc'") == std::string::npos)
                               what += "doc is not said passed over: " + text + "; ";
                           // What an earlier extraction left under another spelling is no
                           // name of this one's: it is written over, as any earlier file.
                           tqtest::console_clear();
                           what += error_text(
                               path_call("files.archive.extract", {str(one), str(where + "/x")}));
                           if (read_file(where + "/x/DOC") != bytes("new DOC"))
                               what += "DOC did not replace the earlier Doc; ";
                           if (tqtest::console_contains("passed over"))
                               what += "DOC is passed over: " + tqtest::console_text() + "; ";
                           return what;
                       }),
              "");
    if (!missing_sticks.empty())
        GTEST_SKIP() << no_sticks();
}

// An archive laid as one of two of the same size, what each holds and what
// reading a member of it gives.
struct Laid {
    const char *ext;
    std::vector<uint8_t> before, after;
    std::vector<std::string> names_before, names_after;
    std::vector<std::pair<std::string, std::string>> reads_after;        // member, data ("" none)
    std::vector<std::pair<std::string, std::string>> reads_before = {};  // in the first line
    std::string sided_after = "";  // the last read after, whose copy brings a side file
};

std::vector<uint8_t> zip_of(const tqtest::TempDir &dir, const std::string &members)
{
    const std::string zip = dir.file("made.zip");
    std::string out;
    unlink(zip.c_str());
    EXPECT_EQ(tqtest::run("python3 -W ignore -c \"import zipfile; z=zipfile.ZipFile('" + zip +
                              "','w'); [z.writestr(zipfile.ZipInfo(n, (2020,1,1,0,0,0)), d) for "
                              "n, d in [" +
                              members + "]]; z.close()\"",
                          &out),
              0)
        << out;
    return read_file(zip);
}

// A tar of names in dir, made there as made.
std::vector<uint8_t> tar_of(const tqtest::TempDir &dir, const std::string &names,
                            const std::string &made = "made.tar")
{
    std::string out;
    EXPECT_EQ(tqtest::run("cd '" + dir.path() + "' && tar --mtime=@0 --owner=0 --group=0 -cf " +
                              made + " " + names,
                          &out),
              0)
        << out;
    return read_file(dir.file(made));
}

// The tar before with names added in place, as tar -r adds them: over its
// end blocks, within the padding of its last record (its size kept).
std::vector<uint8_t> tar_added(const tqtest::TempDir &dir, const std::vector<uint8_t> &before,
                               const std::string &names)
{
    std::string out;
    EXPECT_TRUE(write_file(dir.file("made.tar"), before));
    EXPECT_EQ(tqtest::run("cd '" + dir.path() +
                              "' && tar --mtime=@0 --owner=0 --group=0 -rf made.tar " + names,
                          &out),
              0)
        << out;
    std::vector<uint8_t> after = read_file(dir.file("made.tar"));
    EXPECT_EQ(after.size(), before.size());
    return after;
}

// The tar with the member named from renamed to (its header's name and
// checksum written anew, all else as it was), as a rewrite in place gives it.
std::vector<uint8_t> tar_renamed(std::vector<uint8_t> tar, const std::string &from,
                                 const std::string &to)
{
    for (size_t at = 0; at + 512 <= tar.size(); at += 512) {
        uint8_t *h = tar.data() + at;
        if (std::strncmp(reinterpret_cast<char *>(h), from.c_str(), 100) != 0)
            continue;
        std::memset(h, 0, 100);
        std::memcpy(h, to.data(), to.size());
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; i++)
            sum += h[i];
        std::snprintf(reinterpret_cast<char *>(h + 148), 8, "%06o", sum);
        return tar;
    }
    ADD_FAILURE() << "no member " << from;
    return tar;
}

// The ZIP with the member named from renamed to, a name of the same length,
// in its local header and its record.
std::vector<uint8_t> zip_renamed(std::vector<uint8_t> zip, const std::string &from,
                                 const std::string &to)
{
    EXPECT_EQ(from.size(), to.size());
    int renamed = 0;
    for (auto at = zip.begin();
         (at = std::search(at, zip.end(), from.begin(), from.end())) != zip.end(); renamed++)
        at = std::copy(to.begin(), to.end(), at);
    EXPECT_EQ(renamed, 2);
    return zip;
}

// A tar holding inner.tar, whose members m1 and m2 stand in the order given.
std::vector<uint8_t> tar_in_tar(const tqtest::TempDir &dir, const std::string &order)
{
    tar_of(dir, order, "inner.tar");
    return tar_of(dir, "inner.tar");
}

std::vector<Laid> laid_archives(const tqtest::TempDir &dir)
{
    for (const char *n : {"alpha.txt", "omega.txt", "a.txt", "m.txt"})
        EXPECT_TRUE(write_file(dir.file(n), bytes(std::string(n) + " holds this")));
    std::vector<Laid> laid;
    laid.push_back({"tar",
                    tar_of(dir, "alpha.txt"),
                    tar_of(dir, "omega.txt"),
                    {"alpha.txt"},
                    {"omega.txt"},
                    {{"omega.txt", "omega.txt holds this"}, {"alpha.txt", ""}}});
    std::vector<uint8_t> in_order = tar_of(dir, "a.txt m.txt");
    EXPECT_TRUE(write_file(dir.file("a.txt"), bytes("new a.txt data")));
    EXPECT_TRUE(write_file(dir.file("m.txt"), bytes("new m.txt data")));
    laid.push_back({"tar",
                    in_order,
                    tar_of(dir, "m.txt a.txt"),
                    {"a.txt", "m.txt"},
                    {"m.txt", "a.txt"},
                    {{"a.txt", "new a.txt data"}, {"m.txt", "new m.txt data"}}});
    // Its headers the same to the byte, only a member's data new: what
    // the first line read of it is no answer for the next.
    EXPECT_TRUE(write_file(dir.file("a.txt"), bytes("old a.txt data")));
    std::vector<uint8_t> old_data = tar_of(dir, "a.txt");
    EXPECT_TRUE(write_file(dir.file("a.txt"), bytes("new a.txt data")));
    laid.push_back({"tar",
                    old_data,
                    tar_of(dir, "a.txt"),
                    {"a.txt"},
                    {"a.txt"},
                    {{"a.txt", "new a.txt data"}},
                    {{"a.txt", "old a.txt data"}}});
    // Members added, every header that was there as it was: a new name is
    // listed, and a later member of a name is the one read.
    EXPECT_TRUE(write_file(dir.file("b.txt"), bytes("b.txt holds this")));
    laid.push_back({"tar",
                    old_data,
                    tar_added(dir, old_data, "b.txt"),
                    {"a.txt"},
                    {"a.txt", "b.txt"},
                    {{"b.txt", "b.txt holds this"}}});
    laid.push_back({"tar",
                    old_data,
                    tar_added(dir, old_data, "a.txt"),
                    {"a.txt"},
                    {"a.txt"},
                    {{"a.txt", "new a.txt data"}},
                    {{"a.txt", "old a.txt data"}}});
    // One member renamed, every other header as it was: it gives another its
    // side file, a later member of a name, a folder a new member.
    EXPECT_TRUE(write_file(dir.file("doc"), bytes("doc data")));
    EXPECT_TRUE(write_file(dir.file("xxdoc"),
                           archive_fixtures::apple_double(bytes("a fork"), "TEXTttxt\0\0")));
    const std::vector<uint8_t> with_doc = tar_of(dir, "doc xxdoc");
    laid.push_back({"tar",
                    with_doc,
                    tar_renamed(with_doc, "xxdoc", "._doc"),
                    {"doc", "xxdoc"},
                    {"doc"},
                    {{"doc", "doc data"}},
                    {{"doc", "doc data"}},
                    "doc"});
    EXPECT_TRUE(write_file(dir.file("dod"), bytes("new data")));
    const std::vector<uint8_t> doc_dod = tar_of(dir, "doc dod");
    laid.push_back({"tar",
                    doc_dod,
                    tar_renamed(doc_dod, "dod", "doc"),
                    {"doc", "dod"},
                    {"doc"},
                    {{"doc", "new data"}, {"dod", ""}},
                    {{"doc", "doc data"}}});
    EXPECT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.file("zz").c_str(), 0755), 0);
    EXPECT_TRUE(write_file(dir.file("d/a.txt"), bytes("a in d")));
    EXPECT_TRUE(write_file(dir.file("zz/b.txt"), bytes("b in zz")));
    for (const char *ext : {"tar", "zip"}) {
        const bool tar = !std::strcmp(ext, "tar");
        const std::vector<uint8_t> in_zz =
            tar ? tar_of(dir, "d/a.txt zz/b.txt")
                : zip_of(dir, "('d/a.txt', 'a in d'), ('zz/b.txt', 'b in zz')");
        laid.push_back({ext,
                        in_zz,
                        tar ? tar_renamed(in_zz, "zz/b.txt", "d/bb.txt")
                            : zip_renamed(in_zz, "zz/b.txt", "d/bb.txt"),
                        {"d", "zz"},
                        {"d/bb.txt", "d"},
                        {},
                        {{"d/a.txt", "a in d"}}});
    }
    // An archive inside another, rewritten in place there (its header in
    // the outer one as it was): its own records tell it.
    EXPECT_TRUE(write_file(dir.file("m1"), std::vector<uint8_t>(700, 'A')));
    EXPECT_TRUE(write_file(dir.file("m2"), std::vector<uint8_t>(700, 'B')));
    laid.push_back(
        {"tar",
         tar_in_tar(dir, "m1 m2"),
         tar_in_tar(dir, "m2 m1"),
         {"inner.tar"},
         {"inner.tar"},
         {{"inner.tar/m1", std::string(700, 'A')}, {"inner.tar/m2", std::string(700, 'B')}},
         {{"inner.tar/m1", std::string(700, 'A')}}});
    laid.push_back({"zip",
                    zip_of(dir, "('a.txt', 'one'), ('m.txt', 'two')"),
                    zip_of(dir, "('a.txt', 'new'), ('n.txt', 'two')"),
                    {"a.txt", "m.txt"},
                    {"a.txt", "n.txt"},
                    {{"a.txt", "new"}, {"n.txt", "two"}, {"m.txt", ""}}});
    laid.push_back({"sit",
                    filestest::stored_sit_files({{"Doc1", bytes("aaaa"), {}}}),
                    filestest::stored_sit_files({{"Doc2", bytes("bbbb"), {}}}),
                    {"Doc1"},
                    {"Doc2"},
                    {{"Doc2", "bbbb"}, {"Doc1", ""}}});
    return laid;
}

// What files.ls says of path, on a line of its own.
std::string ls_line(const std::string &path)
{
    tqtest::console_clear();
    std::string error = error_text(path_call("files.ls", {str(path)}));
    return error.empty() ? tqtest::console_text() : "error: " + error;
}

// What reading member of the archive x by a line of its own gives, where
// that is not data ("" meaning no member): "" when it is.
std::string read_says(const std::string &x, const std::string &member, const std::string &data,
                      const std::string &tag)
{
    const std::string to = x + ".read";
    unlink(to.c_str());
    const std::string error = error_text(path_call("files.cp", {str(x + "/" + member), str(to)}));
    const std::vector<uint8_t> got = read_file(to);
    if (data.empty() ? error.empty() : !error.empty() || got != bytes(data))
        return tag + "reading " + member + " gave '" + error + "' / '" +
               std::string(got.begin(), got.begin() + std::min<ptrdiff_t>(got.size(), 40)) + "'; ";
    return "";
}

// Each archive mounted by a line's listing, rewritten in place by another
// process (the same file written over in place, the same size, its times
// put back), then listed
// and read by the next lines: what it holds now, never what it held. The
// words of what went otherwise ("" when all held).
std::string relist_after_rewrite(const std::string &folder, const std::vector<Laid> &laid)
{
    std::string what;
    for (size_t i = 0; i < laid.size(); i++) {
        const Laid &l = laid[i];
        const std::string x = folder + "/x" + std::to_string(i) + "." + l.ext;
        const std::string tag = x + ": ";
        if (!write_file(x, l.before))
            return tag + "cannot lay it; ";
        const std::string first = ls_line(x);
        for (const std::string &n : l.names_before)
            if (first.find(n) == std::string::npos)
                what += tag + "first listing lacks " + n + ": " + first + "; ";
        for (const auto &[member, data] : l.reads_before)
            what += read_says(x, member, data, tag);
        const std::string fresh = x + ".new", stamp = x + ".stamp";
        if (!write_file(fresh, l.after))
            return tag + "cannot lay the new one; ";
        std::string out;
        tqtest::run("touch -r '" + x + "' '" + stamp + "' && dd if='" + fresh + "' of='" + x +
                        "' conv=notrunc status=none && touch -r '" + stamp + "' '" + x +
                        "' 2>/dev/null",
                    &out);
        // Each look is the first line after the rewrite that could tell it:
        // the reads, a folder's listing, then the archive's own.
        for (const auto &[member, data] : l.reads_after)
            what += read_says(x, member, data, tag);
        const std::string side = folder + "/._x" + std::to_string(i) + "." + l.ext + ".read";
        struct stat st;
        if (!l.sided_after.empty() && (stat(side.c_str(), &st) != 0 || !st.st_size))
            what += tag + "the copy of " + l.sided_after + " brings no side file; ";
        std::string again, again_of = "/";
        auto listed = [&](const std::string &n) {
            const size_t slash = n.rfind('/');
            const std::string of = slash == std::string::npos ? "" : n.substr(0, slash);
            if (of != again_of)
                again = ls_line(of.empty() ? x : x + "/" + of);
            again_of = of;
            return again.find(n.substr(slash + 1)) != std::string::npos;
        };
        for (const std::string &n : l.names_after)
            if (!listed(n))
                what += tag + "listing again lacks " + n + ": " + again + "; ";
        for (const std::string &n : l.names_before)
            if (std::find(l.names_after.begin(), l.names_after.end(), n) == l.names_after.end() &&
                listed(n))
                what += tag + "listing again still has " + n + ": " + again + "; ";
    }
    return what;
}

// Whether an archive left as it is in folder, listed by one line and then
// by the next, was mounted anew by the second.
bool mounted_anew(const std::string &folder, const Laid &l)
{
    const std::string x = folder + "/same." + l.ext;
    if (!write_file(x, l.before))
        return false;
    ls_line(x);
    const int32_t first = mount_find_id(x.c_str());
    ls_line(x);
    return first >= 0 && mount_find_id(x.c_str()) != first;
}

TEST_F(ArchiveMembers, AnArchiveRewrittenInPlaceIsReadAsItIsNow)
{
    const std::vector<Laid> laid = laid_archives(dir);
    const std::string here = dir.file("here");
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    EXPECT_EQ(relist_after_rewrite(here, laid), "");
    // An archive left as it is stays mounted.
    EXPECT_FALSE(mounted_anew(here, laid[0]));
    for (const char *stick : {"exFAT", "FAT"})
        EXPECT_EQ(on_stick(dir, stick,
                           [&](const std::string &where) {
                               std::string what = relist_after_rewrite(where, laid);
                               // Whole seconds, which a rewrite may keep, tell
                               // nothing, but the records a look rests on do: an
                               // archive left as it is stays mounted here too.
                               if (mounted_anew(where, laid[0]))
                                   what += "an archive on the stick was mounted anew by the "
                                           "next line; ";
                               return what;
                           }),
                  "")
            << stick;
    if (!missing_sticks.empty())
        GTEST_SKIP() << no_sticks();
}

// An archive rewritten in place while one of its members is being read:
// what is read of it then is refused, naming the archive as changed, never
// served as the member's nor blamed on it.
TEST_F(ArchiveMembers, AChangeMetWhileAMemberIsReadIsSaid)
{
    const std::string x = dir.file("x.zip");
    const std::vector<uint8_t> after = zip_of(dir, "('a.txt', 'n' * 300000), ('m.txt', 'two')");
    ASSERT_TRUE(write_file(x, zip_of(dir, "('a.txt', 'o' * 300000), ('m.txt', 'two')")));
    int error = 0;
    source_t *member = vfs_open_source((x + "/a.txt").c_str(), 0, &error);
    ASSERT_NE(member, nullptr) << error;
    std::vector<uint8_t> data(size_t(source_size(member)));
    ASSERT_EQ(source_read(member, 0, data.data(), 100), 0);
    EXPECT_EQ(data[99], 'o');
    ASSERT_TRUE(write_file(x, after));
    const int rc = source_read(member, 0, data.data(), data.size());
    EXPECT_EQ(rc, -ESTALE);
    EXPECT_EQ(std::string(source_failure_text(rc)), "'" + x + "' was changed since it was read");
    source_release(member);
}

// What a run read of one host file, counted through the host file layer.
struct Counted {
    std::string prefix;
    uint64_t bytes = 0;
} counted;

void count_read(const char *name, uint64_t, uint64_t length)
{
    if (!std::strncmp(name, counted.prefix.c_str(), counted.prefix.size()))
        counted.bytes += length;
}

// A folder f of count small files (f/m0 ... holding their names), archived
// whole into folder as a tar or a ZIP: the archive's path.
std::string folder_archive(const tqtest::TempDir &dir, const std::string &folder, const char *kind,
                           int count)
{
    const std::string f = dir.file("f");
    std::string out;
    tqtest::run("rm -rf '" + f + "' && mkdir '" + f + "'", &out);
    for (int i = 0; i < count; i++)
        EXPECT_TRUE(write_file(f + "/m" + std::to_string(i), bytes("m" + std::to_string(i))));
    const std::string x = folder + "/x" + std::to_string(count) + "." + kind;
    const std::string make =
        !std::strcmp(kind, "tar")
            ? "tar --owner=0 --group=0 -cf '" + x + "' f"
            : "python3 -c \"import zipfile, os; z = zipfile.ZipFile('" + x +
                  "', 'w'); [z.write(os.path.join('f', n)) for n in sorted(os.listdir('f'))]; "
                  "z.close()\"";
    EXPECT_EQ(tqtest::run("cd '" + dir.path() + "' && " + make, &out), 0) << out;
    return x;
}

// What a line of the cost table does with one member m of the archive x:
// tells its size, copies it out (its side file looked for), or looks for a
// name beside it that the archive lacks.
enum class Line { size, copy, lacking };

// Whether that line, with the member m of x, gives what it should.
bool line_holds(Line line, const std::string &x, const std::string &m, const std::string &out)
{
    const std::string member = x + "/f/" + m;
    if (line == Line::copy) {
        const std::string to = out + "/" + m;
        return error_text(path_call("files.cp", {str(member), str(to)})).empty() &&
               read_file(to) == bytes(m);
    }
    value_t size =
        path_call("files.path_size", {str(line == Line::lacking ? member + ".gone" : member)});
    // (A size that cannot be had is told as 0.)
    const bool held = size.kind == VK_UINT && size.u == (line == Line::lacking ? 0 : m.size());
    value_free(&size);
    return held;
}

// The bytes read of the host file by count lines after the first (which
// mounts it), each over one of the archive x's members; "" in what unless
// every line gave what it should, and the archive kept the mount the first
// line made of it.
uint64_t bytes_of_later_lines(const std::string &file, const std::string &x, int count, Line line,
                              const std::string &out, std::string *what)
{
    counted = {file, 0};
    int32_t first = -1;
    for (int i = 0; i < count; i++) {
        const std::string m = "m" + std::to_string(i);
        if (!line_holds(line, x, m, out))
            *what += x + ": line " + std::to_string(int(line)) + " over " + m + " is not its own; ";
        if (!i) {
            first = mount_find_id(x.c_str());
            source_host_set_read_hook(count_read);
        }
    }
    source_host_set_read_hook(nullptr);
    if (first < 0 || mount_find_id(x.c_str()) != first)
        *what += x + ": mounted anew; ";
    mount_unmount(x.c_str());
    mount_unmount(file.c_str());
    return counted.bytes;
}

// What the lines over every member of a tar, a ZIP and a ZIP inside a tar
// in folder read of the file after the first, at two sizes of archive:
// where each line reads what its member rests on, a few hundred bytes a line
// whatever the size; where each reads the whole index again (or indexes the
// archive anew), the archive's size or more. On a stick (every), whose times
// tell nothing of a rewrite in place, a line rests on every record (any of
// them may have taken the name it looks at): the run reads them again once
// (with what lies a block or less between two, read with them; the outer
// archive's and the inner one's), and a line again only where the kernel
// told of a change, or cannot tell of one (then every line), not the index
// anew, and keeps the mount.
std::string cost_of_lines(const tqtest::TempDir &dir, const std::string &folder, bool every)
{
    const int watching = inotify_init1(IN_CLOEXEC);
    const bool told = watching >= 0;
    if (told)
        close(watching);
    std::string what;
    const std::string out = dir.file("out");
    for (Line line : {Line::size, Line::copy, Line::lacking})
        for (const char *kind : {"tar", "zip", "zip in a tar"})
            for (int count : {60, 240}) {
                std::string x = folder_archive(dir, folder, kind[3] ? "zip" : kind, count);
                std::string file = x, shell;
                if (kind[3]) {
                    file = folder + "/n" + std::to_string(count) + ".tar";
                    if (tqtest::run("cd '" + folder + "' && tar -cf '" + file + "' '" +
                                        x.substr(folder.size() + 1) + "'",
                                    &shell) != 0)
                        what += "cannot make " + file + ": " + shell + "; ";
                    x = file + x.substr(folder.size());
                }
                tqtest::run("rm -rf '" + out + "' && mkdir '" + out + "'", &shell);
                const uint64_t read = bytes_of_later_lines(file, x, count, line, out, &what);
                const uint64_t records = every ? uint64_t(count) * 1024 : 0;
                if (read >
                    uint64_t(count - 1) * (2048 + (told ? 0 : records)) + (told ? 2 * records : 0))
                    what += std::string(kind) + " (line " + std::to_string(int(line)) +
                            "): " + std::to_string(count - 1) + " lines read " +
                            std::to_string(read) + " bytes; ";
            }
    return what;
}

// N lines, each looking at one member of an N-member tar or ZIP (its size,
// a copy of it, a name beside it the archive lacks), cost in proportion to
// N on the disk, counted in the bytes they read of it: each line after the
// first reads its member's record, not the index. On an exFAT stick (where
// the archive's times are whole seconds) the run reads all the records again
// once, where the kernel tells of the file's changes, and keeps the mount.
TEST_F(ArchiveMembers, ALookAtOneMemberCostsThatMember)
{
    const std::string here = dir.file("here");
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    EXPECT_EQ(cost_of_lines(dir, here, false), "");
    EXPECT_EQ(on_stick(dir, "exFAT",
                       [&](const std::string &where) { return cost_of_lines(dir, where, true); }),
              "");
    if (!missing_sticks.empty())
        GTEST_SKIP() << no_sticks();
}

// The archive the run is extracting, and what is written over it in place
// (the same size, its times put back) as a member's data is first read
// from at, where it begins.
struct Rewrite {
    std::string path;
    std::vector<uint8_t> with;
    uint64_t at = 0;
    bool done = false;
} rewrite;

void rewrite_once(const char *name, uint64_t offset, uint64_t)
{
    if (rewrite.done || offset != rewrite.at ||
        std::strncmp(name, rewrite.path.c_str(), rewrite.path.size()))
        return;
    rewrite.done = true;
    struct stat st;
    const int fd = open(rewrite.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 ||
        pwrite(fd, rewrite.with.data(), rewrite.with.size(), 0) != ssize_t(rewrite.with.size()))
        ADD_FAILURE() << "cannot rewrite " << rewrite.path;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (fd >= 0 && (fsync(fd) != 0 || futimens(fd, times) != 0 || close(fd) != 0))
        ADD_FAILURE() << "cannot put back the times of " << rewrite.path;
}

// A tar of 40 members of 100,000 bytes extracted from folder while it is
// rewritten in place half-way (the same names in the other order): a
// member is never written with another's data, and the extraction says
// that the archive was changed, never that it succeeded.
std::string extract_while_rewritten(const tqtest::TempDir &dir, const std::string &folder)
{
    const std::string m = dir.file("m");
    std::string out, names, reversed;
    tqtest::run("rm -rf '" + m + "' && mkdir '" + m + "'", &out);
    for (int i = 0; i < 40; i++) {
        const std::string name = "m/" + std::to_string(100 + i);
        EXPECT_TRUE(write_file(dir.file(name), std::vector<uint8_t>(100000, uint8_t(i))));
        names += " " + name;
        reversed = " " + name + reversed;
    }
    const std::string x = folder + "/x.tar";
    EXPECT_EQ(tqtest::run("cd '" + dir.path() + "' && tar --owner=0 --group=0 -cf '" + x + "'" +
                              names + " && tar --owner=0 --group=0 -cf b.tar" + reversed,
                          &out),
              0)
        << out;
    // (Each member takes its header and 196 blocks.)
    rewrite = {x, read_file(dir.file("b.tar")), 20 * 100864 + 512};
    tqtest::console_clear();
    source_host_set_read_hook(rewrite_once);
    const std::string error =
        error_text(path_call("files.archive.extract", {str(x), str(folder + "/out")}));
    source_host_set_read_hook(nullptr);
    std::string what;
    if (!rewrite.done)
        what += x + ": never rewritten; ";
    if (error.find("'" + x + "' was changed since it was read") == std::string::npos)
        what += x + ": the extraction said '" + error + "'; ";
    if (tqtest::console_contains("Successfully"))
        what += x + ": " + tqtest::console_text() + "; ";
    for (int i = 0; i < 40; i++) {
        const std::vector<uint8_t> got = read_file(folder + "/out/m/" + std::to_string(100 + i));
        if (!got.empty() && got != std::vector<uint8_t>(100000, uint8_t(i)))
            what += x + ": m/" + std::to_string(100 + i) + " holds another's data; ";
    }
    mount_unmount(x.c_str());
    // One member copied alone, which nothing else of the line is taken back
    // with: the copy fails, and writes nothing of the member it reads then.
    const std::string y = folder + "/y.tar", one = folder + "/one";
    EXPECT_EQ(tqtest::run("cd '" + dir.path() + "' && tar --owner=0 --group=0 -cf '" + y +
                              "' m/100 m/101 && tar --owner=0 --group=0 -cf c.tar m/101 m/100",
                          &out),
              0)
        << out;
    rewrite = {y, read_file(dir.file("c.tar")), 100864 + 512};
    source_host_set_read_hook(rewrite_once);
    const std::string copied = error_text(path_call("files.cp", {str(y + "/m/101"), str(one)}));
    source_host_set_read_hook(nullptr);
    if (!rewrite.done)
        what += y + ": never rewritten; ";
    if (copied.find("'" + y + "' was changed since it was read") == std::string::npos)
        what += y + ": the copy said '" + copied + "'; ";
    if (!read_file(one).empty())
        what += one + " holds " + std::to_string(read_file(one).size()) + " bytes; ";
    mount_unmount(y.c_str());
    return what;
}

TEST_F(ArchiveMembers, AMemberReadWhileItsArchiveIsRewrittenIsNeverAnothers)
{
    const std::string here = dir.file("here");
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    EXPECT_EQ(extract_while_rewritten(dir, here), "");
    for (const char *stick : {"exFAT", "FAT"})
        EXPECT_EQ(
            on_stick(dir, stick,
                     [&](const std::string &where) { return extract_while_rewritten(dir, where); }),
            "")
            << stick;
    if (!missing_sticks.empty())
        GTEST_SKIP() << no_sticks();
}

// A case of the table below: the names of a folder, copied and extracted
// (from a tar and a ZIP of it) onto an exFAT stick's folder that holds the
// user's earlier files first, by as many lines; what the folder then holds
// (each of its names with the data of that name), and how many names the
// last line passes over.
struct Twins {
    std::vector<std::string> names, earlier;
    int lines;
    std::vector<std::string> left;
    size_t passed;
};

// What went otherwise in the case's lines onto the stick's folder where
// ("" when all held).
std::string twins_onto(const tqtest::TempDir &dir, const std::string &where, const Twins &t,
                       const std::string &tag)
{
    const std::string from = dir.file(tag + "/pairs");
    std::string out, what;
    tqtest::run("mkdir -p '" + from + "'", &out);
    for (const std::string &n : t.names)
        if (!write_file(from + "/" + n, bytes("the data of " + n)))
            return tag + ": cannot lay " + n + "; ";
    if (tqtest::run(
            "cd '" + dir.file(tag) +
                "' && tar --sort=name -cf pairs.tar pairs && python3 -c \"import zipfile, os; z = "
                "zipfile.ZipFile('pairs.zip', 'w'); [z.write(os.path.join('pairs', n)) "
                "for n in sorted(os.listdir('pairs'))]; z.close()\"",
            &out) != 0)
        return tag + ": " + out + "; ";
    for (const char *kind : {"copy", "tar", "zip"}) {
        const bool copy = !std::strcmp(kind, "copy");
        const std::string to = where + "/" + tag + "-" + kind, folder = to + "/pairs";
        tqtest::run("mkdir -p '" + folder + "'", &out);
        for (const std::string &n : t.earlier)
            if (!write_file(folder + "/" + n, bytes("earlier " + n)))
                what += to + ": cannot lay the earlier " + n + "; ";
        std::string text;
        for (int line = 0; line < t.lines; line++) {
            tqtest::console_clear();
            what += error_text(copy ? path_call("files.cp", {str(from), str(to), val_bool(true)})
                                    : path_call("files.archive.extract",
                                                {str(dir.file(tag + "/pairs." + kind)), str(to)}));
            text = tqtest::console_text();
        }
        std::vector<std::string> left = filestest::names_in(folder), wanted = t.left;
        std::sort(left.begin(), left.end());
        std::sort(wanted.begin(), wanted.end());
        // (A folder's copy takes the names in the order the folder lists
        // them, which of a pair comes first its own.)
        if (copy ? left.size() != wanted.size() : left != wanted)
            what += to + " holds " + std::to_string(left.size()) + " names; ";
        for (const std::string &n : left)
            if (read_file(folder + "/" + n) != bytes("the data of " + n))
                what += folder + "/" + n + " holds another's data; ";
        size_t passed = 0;
        for (size_t at = 0; (at = text.find("passed over", at)) != std::string::npos; at++)
            passed++;
        const std::string files = std::to_string(t.left.size());
        const std::string count = copy ? "copied " + files + " file(s)"
                                       : "(" + files + (t.left.size() == 1 ? " file)" : " files)");
        if (passed != t.passed || text.find(count) == std::string::npos)
            what += to + ": " + text + "; ";
    }
    return what;
}

// Whether no name has a letter beyond ASCII.
bool all_ascii(const std::vector<std::string> &names)
{
    for (const std::string &n : names)
        for (char c : n)
            if (c & 0x80)
                return false;
    return true;
}

// Names that an exFAT stick takes for one ("Doc" and "doc", and letters the
// program's own fold does not know: "\xC5\x92uvre" and "\xC5\x93uvre",
// "\xC3\xBF" and "\xC5\xB8"), copied and extracted onto it (and onto a FAT
// stick, those of ASCII alone): the first of each pair is written, the
// second passed over, said, and no name holds another's data. What decides
// is what this line wrote: the user's earlier file under any spelling is
// written over (by the first of its pair), and a line repeated onto what
// the one before wrote does the same again.
TEST_F(ArchiveMembers, WhatTheStickHoldsDecidesWhatIsPassedOver)
{
    const std::string oe = "\xC5\x92uvre", oe_small = "\xC5\x93uvre";
    const std::vector<std::string> pairs = {"Doc", "doc", oe, oe_small, "\xC3\xBF", "\xC5\xB8"};
    const Twins cases[] = {
        {pairs, {}, 1, {"Doc", oe, "\xC3\xBF"}, 3},
        {pairs, {}, 2, {"Doc", oe, "\xC3\xBF"}, 3},
        {{"Doc", "doc"}, {"doc"}, 1, {"Doc"}, 1},
        {{"Doc", "doc", oe, oe_small}, {"doc", oe_small}, 1, {"Doc", oe}, 2},
    };
    // (A FAT stick, which takes no name beyond ASCII here, has the cases
    // that need none.)
    for (const char *stick : {"exFAT", "FAT"})
        EXPECT_EQ(on_stick(dir, stick,
                           [&](const std::string &where) {
                               std::string what;
                               for (size_t i = 0; i < std::size(cases); i++)
                                   if (stick[0] == 'e' || all_ascii(cases[i].names))
                                       what += twins_onto(dir, where, cases[i],
                                                          std::string(stick) + std::to_string(i));
                               return what;
                           }),
                  "")
            << stick;
    if (!missing_sticks.empty())
        GTEST_SKIP() << no_sticks();
}

}  // namespace
