// The files object: the recursive copy, the job runner and the listing,
// navigation and archive commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "core/codec/checksum.h"
#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/files/files_job.h"
#include "core/files/vfs.h"
#include "core/object/object.h"
#include "core/storage/applesingle.h"
#include "host/host_request.h"
#include "host/platform.h"
#include "support/console_capture.h"
#include "support/object_checks.h"

using filestest::exec;
using filestest::pattern;
using filestest::tool;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

struct CwdGuard {
    std::string saved = vfs_getcwd();
    ~CwdGuard() { vfs_chdir(saved.c_str()); }
};

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

value_t str(const std::string &s)
{
    return val_str(s.c_str());
}

class FilesObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        tqtest::console_clear();
    }
    TempDir dir;
};

TEST_F(FilesObject, ClassDescriptorsAreClean)
{
    obj_ref_t files = obj_resolve_path(emu(), "files");
    ASSERT_NE(files.node, nullptr);
    tqtest::expect_class_clean(obj_class(files.node));
    obj_ref_t archive = obj_resolve_path(emu(), "files.archive");
    ASSERT_NE(archive.node, nullptr);
    tqtest::expect_class_clean(obj_class(archive.node));
}

// An HFS volume holding a file with both forks and one with Finder
// information only, made by hfsutils.
struct HfsWithForks {
    TempDir dir;
    std::string image = dir.file("vol.dsk");
    std::vector<uint8_t> data = pattern(3000, 1), rsrc = pattern(700, 2), plain = pattern(1200, 3);
    bool made = false;
    HfsWithForks()
    {
        std::string h = dir.path(), bin = dir.file("app.bin"), raw = dir.file("plain.raw");
        made = write_file(image, std::vector<uint8_t>(1474560, 0)) &&
               write_file(bin, filestest::macbinary("App", "APPL", "TEST", 0, data, rsrc)) &&
               write_file(raw, plain) && exec(h, {"hformat", "-l", "Forks", image}) == 0 &&
               exec(h, {"hmount", image}) == 0 && exec(h, {"hmkdir", ":Dir"}) == 0 &&
               exec(h, {"hcopy", "-m", bin, ":Dir:"}) == 0 &&
               exec(h, {"hcopy", "-r", raw, ":Dir:Plain"}) == 0 &&
               exec(h, {"hcopy", "-r", raw, ":Dir:.."}) == 0;
        exec(h, {"humount"});
    }
};

TEST_F(FilesObject, CopyOutOfAnImageWritesAppleDoubleSideFiles)
{
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    HfsWithForks v;
    ASSERT_TRUE(v.made);
    std::string out = dir.file("out");
    char message[256];
    ASSERT_EQ(
        files_cp((v.image + "/partition1/Dir").c_str(), out.c_str(), true, message, sizeof message),
        0)
        << message;
    EXPECT_EQ(read_file(out + "/App"), v.data);
    EXPECT_EQ(read_file(out + "/Plain"), v.plain);
    std::vector<uint8_t> side = read_file(out + "/._App");
    applesingle_t parsed;
    ASSERT_EQ(applesingle_parse(side.data(), side.size(), &parsed), 0);
    ASSERT_EQ(parsed.resource_fork.length, v.rsrc.size());
    EXPECT_EQ(0, std::memcmp(parsed.resource_fork.bytes, v.rsrc.data(), v.rsrc.size()));
    ASSERT_EQ(parsed.finder_info.length, 32u);
    EXPECT_EQ(0, std::memcmp(parsed.finder_info.bytes, "APPLTEST", 8));
    // hcopy -r gives the raw file a type: Finder information alone.
    side = read_file(out + "/._Plain");
    ASSERT_EQ(applesingle_parse(side.data(), side.size(), &parsed), 0);
    EXPECT_EQ(parsed.resource_fork.length, 0u);
    EXPECT_EQ(parsed.finder_info.length, 32u);
    EXPECT_TRUE(tqtest::console_contains("copied 2 file(s)"));
    EXPECT_TRUE(tqtest::console_contains("1 dir(s) created"));
    // A file the volume names ".." is listed as it is, and never written
    // above the destination.
    EXPECT_TRUE(filestest::list(v.image + "/partition1/Dir").size() == 3u);
    EXPECT_EQ(filestest::list(dir.path()), std::vector<std::string>({"out"}));

    // A plain host file never gets a side file.
    ASSERT_TRUE(write_file(dir.file("host.txt"), pattern(10, 4)));
    ASSERT_EQ(files_cp(dir.file("host.txt").c_str(), dir.file("copy.txt").c_str(), false, message,
                       sizeof message),
              0);
    EXPECT_EQ(read_file(dir.file("copy.txt")), pattern(10, 4));
    EXPECT_FALSE(exists(dir.file("._copy.txt")));
}

TEST_F(FilesObject, CopyTargetsAndRefusals)
{
    std::string src = dir.file("src");
    ASSERT_EQ(mkdir(src.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(src + "/a", pattern(100, 1)));
    ASSERT_TRUE(write_file(src + "/sub/b", pattern(3 << 20, 2)));  // several chunks
    std::string dst = dir.file("dst");
    ASSERT_EQ(mkdir(dst.c_str(), 0777), 0);
    char message[256];

    EXPECT_EQ(files_cp(src.c_str(), dst.c_str(), false, message, sizeof message), -21);
    EXPECT_EQ(std::string(message), "cp: omitting directory '" + src + "' (use recursive=true)");
    EXPECT_EQ(files_cp(nullptr, dst.c_str(), false, message, sizeof message), -22);
    EXPECT_STREQ(message, "usage: files.cp <src> <dst> [recursive]");
    EXPECT_EQ(files_cp(dir.file("missing").c_str(), dst.c_str(), false, message, sizeof message),
              -ENOENT);
    EXPECT_EQ(std::string(message),
              "cp: cannot stat '" + dir.file("missing") + "': " + std::strerror(ENOENT));

    // Into an existing directory: a subdirectory named after the source.
    ASSERT_EQ(files_cp(src.c_str(), dst.c_str(), true, message, sizeof message), 0);
    EXPECT_EQ(read_file(dst + "/src/sub/b"), pattern(3 << 20, 2));
    EXPECT_TRUE(tqtest::console_contains("copied 2 file(s), 3145828 byte(s), 2 dir(s) created"));
    // A trailing slash copies into the destination itself; existing
    // directories are not counted.
    tqtest::console_clear();
    ASSERT_EQ(files_cp((src + "/").c_str(), dst.c_str(), true, message, sizeof message), 0);
    EXPECT_EQ(read_file(dst + "/a"), pattern(100, 1));
    EXPECT_EQ(tqtest::console_text(), "copied 2 file(s), 3145828 byte(s), 1 dir(s) created\n");
    // Relative destinations start at the shell's current directory.
    CwdGuard guard;
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);
    ASSERT_EQ(files_cp((src + "/a").c_str(), "rel", false, message, sizeof message), 0);
    EXPECT_EQ(read_file(dir.file("rel")), pattern(100, 1));
}

TEST_F(FilesObject, CopyNeverWritesThroughLinksNorLeavesPartialFiles)
{
    std::string src = dir.file("src"), outside = dir.file("outside");
    ASSERT_EQ(mkdir(src.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(src + "/f", pattern(50, 1)));
    ASSERT_TRUE(write_file(outside, {'k', 'e', 'e', 'p'}));
    std::string dst = dir.file("dst");
    ASSERT_EQ(mkdir(dst.c_str(), 0777), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dst + "/f").c_str()), 0);
    char message[256];
    EXPECT_LT(files_cp((src + "/").c_str(), dst.c_str(), true, message, sizeof message), 0);
    EXPECT_EQ(read_file(outside), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // A linked directory in the destination is refused as well.
    std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((src + "/d").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(src + "/d/g", pattern(5, 2)));
    std::string dst2 = dir.file("dst2");
    ASSERT_EQ(mkdir(dst2.c_str(), 0777), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dst2 + "/d").c_str()), 0);
    EXPECT_LT(files_cp((src + "/d").c_str(), dst2.c_str(), true, message, sizeof message), 0);
    EXPECT_FALSE(exists(elsewhere + "/g"));

    // A source that fails to read part-way leaves no destination file: a
    // directory read as a file fails at its first read on Linux.
    copy_stats_t stats = {};
    ASSERT_TRUE(write_file(dir.file("pre"), pattern(9, 9)));
    EXPECT_LT(files_copy_file("/proc/self/mem", dir.file("pre").c_str(), &stats), 0);
    EXPECT_NE(std::string(stats.message).find("read error on '/proc/self/mem' at offset 0"),
              std::string::npos)
        << stats.message;
    EXPECT_FALSE(exists(dir.file("pre")));
    EXPECT_EQ(stats.files, 0u);
}

TEST_F(FilesObject, ReadWholeLimits)
{
    ASSERT_TRUE(write_file(dir.file("empty"), {}));
    uint8_t *bytes = nullptr;
    size_t length = 99;
    ASSERT_EQ(files_read_whole(dir.file("empty").c_str(), &bytes, &length), 0);
    EXPECT_EQ(length, 0u);
    std::free(bytes);
    ASSERT_TRUE(write_file(dir.file("big"), std::vector<uint8_t>(64u << 20, 1)));
    EXPECT_EQ(files_read_whole(dir.file("big").c_str(), &bytes, &length), -27);
    ASSERT_EQ(truncate(dir.file("big").c_str(), (64 << 20) - 1), 0);
    ASSERT_EQ(files_read_whole(dir.file("big").c_str(), &bytes, &length), 0);
    EXPECT_EQ(length, (64u << 20) - 1);
    std::free(bytes);
    EXPECT_EQ(files_read_whole(dir.file("none").c_str(), &bytes, &length), -ENOENT);
}

TEST_F(FilesObject, JobRunnerReportsFailuresWithTheirMessage)
{
    struct Case {
        int (*work)(files_job_t *);
        const char *want;
    };
    const Case cases[] = {
        {[](files_job_t *) { return -5; }, "failed"},
        {[](files_job_t *j) {
             std::snprintf(j->message, sizeof j->message, "no room for '%s'", j->path);
             return -28;
         },
         "no room for 'p'"},
    };
    for (const Case &c : cases) {
        files_job_t *job = files_job_new("p", nullptr);
        ASSERT_NE(job, nullptr);
        job->work = c.work;
        value_t out;
        files_job_run(&out, job);
        EXPECT_EQ(error_text(out), c.want);
    }
    files_job_t *job = files_job_new(nullptr, "second");
    job->work = [](files_job_t *) { return 0; };
    job->result = [](value_t *out, files_job_t *j) { *out = val_str(j->second_path); };
    value_t out;
    files_job_run(&out, job);
    ASSERT_EQ(out.kind, (uint32_t)VK_STRING);
    EXPECT_STREQ(out.s, "second");
    value_free(&out);
}

TEST_F(FilesObject, ListingAndNavigation)
{
    CwdGuard guard;
    ASSERT_TRUE(write_file(dir.file("empty"), {}));
    ASSERT_TRUE(write_file(dir.file("text"), {'h', 'i', 0, '!'}));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);

    EXPECT_EQ(error_text(path_call("files.ls", {str(dir.file("missing"))})),
              "ls: cannot open directory '" + dir.file("missing") + "': " + std::strerror(ENOENT));
    EXPECT_EQ(tqtest::console_text(), "");
    ASSERT_EQ(error_text(path_call("files.cd", {str(dir.path())})), "");
    value_t pwd = path_call("files.pwd");
    EXPECT_EQ(std::string(pwd.s), dir.path());
    value_free(&pwd);
    ASSERT_EQ(error_text(path_call("files.ls", {str("")})), "");
    for (const char *name : {"empty", "text", "sub"})
        EXPECT_TRUE(tqtest::console_contains(std::string(name) + "\n")) << name;

    value_t list = path_call("files.list");
    ASSERT_EQ(list.kind, (uint32_t)VK_LIST);
    int seen = 0;
    for (uint64_t i = 0; i < list.list.count; i++) {
        const value_t *m = &list.list.items[i];
        std::string name = value_map_get(m, "name")->s;
        std::string kind = value_map_get(m, "kind")->s;
        if (name == "empty") {
            seen++;
            EXPECT_EQ(kind, "file");
            EXPECT_EQ(value_map_get(m, "size")->i, 0);
            EXPECT_FALSE(value_map_get(m, "expandable")->b);
        } else if (name == "sub") {
            seen++;
            EXPECT_EQ(kind, "directory");
        } else if (name == "text") {
            seen++;
            EXPECT_EQ(value_map_get(m, "size")->i, 4);
            EXPECT_GT(value_map_get(m, "mtime")->i, 0);
        }
    }
    EXPECT_EQ(seen, 3);
    value_free(&list);

    value_t names = path_call("files.list_dir", {str(dir.file("missing"))});
    EXPECT_EQ(names.kind, (uint32_t)VK_LIST);
    EXPECT_EQ(names.list.count, 0u);
    value_free(&names);

    tqtest::console_clear();
    EXPECT_EQ(error_text(path_call("files.cat", {str("empty")})), "");
    EXPECT_EQ(tqtest::console_text(), "");
    EXPECT_EQ(error_text(path_call("files.cat", {str("text")})), "");
    EXPECT_EQ(tqtest::console_text(), std::string("hi\0!", 4));
    EXPECT_EQ(error_text(path_call("files.cat", {str("")})),
              "files.cat: expected a non-empty path");

    EXPECT_EQ(error_text(path_call("files.mkdir", {str("sub")})), "");
    EXPECT_EQ(error_text(path_call("files.mkdir", {str("text")})),
              "files.mkdir: cannot create directory 'text': " + std::string(std::strerror(EEXIST)));
    EXPECT_EQ(error_text(path_call("files.cd", {str("text")})), "cd: not a directory 'text'");
    EXPECT_EQ(error_text(path_call("files.cd", {str("nowhere")})),
              "cd: no such directory 'nowhere'");
}

TEST_F(FilesObject, CopyImportMoveRemoveAndCompare)
{
    ASSERT_TRUE(write_file(dir.file("a"), pattern(20000, 1)));
    value_t r = path_call("files.import", {str(dir.file("a")), str(dir.file("b"))});
    ASSERT_EQ(r.kind, (uint32_t)VK_STRING) << error_text(r);
    EXPECT_EQ(std::string(r.s), dir.file("b"));
    value_free(&r);
    EXPECT_EQ(error_text(path_call("files.import", {str(dir.file("a")), str("")})),
              "files.import: a destination path is required");
    EXPECT_EQ(error_text(path_call("files.cp", {str(dir.path()), str(dir.file("c"))})),
              "cp: omitting directory '" + dir.path() + "' (use recursive=true)");

    value_t same = path_call("files.path_compare", {str(dir.file("a")), str(dir.file("b"))});
    EXPECT_EQ(same.i, -1);
    std::vector<uint8_t> longer = pattern(20000, 1);
    longer.push_back(7);
    ASSERT_TRUE(write_file(dir.file("b"), longer));
    value_t diff = path_call("files.path_compare", {str(dir.file("a")), str(dir.file("b"))});
    EXPECT_EQ(diff.i, 20000);
    longer[9000] ^= 1;
    ASSERT_TRUE(write_file(dir.file("b"), longer));
    diff = path_call("files.path_compare", {str(dir.file("a")), str(dir.file("b"))});
    EXPECT_EQ(diff.i, 9000);
    EXPECT_EQ(error_text(path_call("files.path_compare", {str(dir.file("x")), str(dir.file("b"))})),
              "cannot open '" + dir.file("x") + "': " + std::strerror(ENOENT));
    value_t size = path_call("files.path_size", {str(dir.file("b"))});
    EXPECT_EQ(size.u, 20001u);
    value_t there = path_call("files.path_exists", {str(dir.file("nope"))});
    EXPECT_FALSE(there.b);

    for (const char *refused : {"/", "/opfs", "/opfs/", "//", ""})
        EXPECT_EQ(error_text(path_call("files.rm", {str(refused)})),
                  std::string("files.rm: refusing to remove '") + refused + "'");
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(dir.file("tree/x"), {1}));
    EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("tree")), str(dir.file("tree/in"))})),
              "files.mv: cannot move '" + dir.file("tree") + "' into itself");
    EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("a")), str(dir.file("b"))})),
              "files.mv: destination '" + dir.file("b") + "' already exists");
    EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("tree")), str(dir.file("tre"))})), "");
    EXPECT_TRUE(exists(dir.file("tre/x")));
    EXPECT_EQ(error_text(path_call("files.rm", {str(dir.file("tre"))})), "");
    EXPECT_FALSE(exists(dir.file("tre")));

    // A host's own file area is kept by its folder's name too; what is in it
    // goes.
    std::string area = dir.file("area");
    ASSERT_EQ(mkdir(area.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(area + "/x", {1}));
    platform_file_area_set(area.c_str());
    for (const std::string &refused : {area, area + "//", std::string("/opfs")})
        EXPECT_EQ(error_text(path_call("files.rm", {str(refused)})),
                  "files.rm: refusing to remove '" + (refused == "/opfs" ? area : refused) + "'");
    EXPECT_EQ(error_text(path_call("files.mv", {str(area), str(dir.file("moved"))})),
              "files.mv: refusing to move '" + area + "'");
    EXPECT_TRUE(exists(area + "/x"));
    EXPECT_EQ(error_text(path_call("files.rm", {str("/opfs/x")})), "");
    EXPECT_FALSE(exists(area + "/x"));
    platform_file_area_set(nullptr);
}

// The data folder, the print folder, the root and every folder holding one of
// them stay, however a path spells them, and a refusal removes nothing.
TEST_F(FilesObject, RmAndMvKeepTheKeptFoldersHoweverSpelt)
{
    std::string home = dir.file("home"), data = home + "/data", elsewhere = dir.file("elsewhere");
    for (const std::string &folder :
         {home, data, data + "/checkpoints", data + "/images", data + "/images/hd", elsewhere})
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
    const std::string kept[] = {data + "/checkpoints/a.tqcp", data + "/images/hd/x.img",
                                elsewhere + "/keep"};
    for (const std::string &file : kept)
        ASSERT_TRUE(write_file(file, {1}));
    ASSERT_EQ(symlink((data + "/checkpoints").c_str(), dir.file("ckpt").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("plink").c_str()), 0);
    platform_file_area_set(data.c_str());
    // Printing has not made the print folder yet.
    platform_print_dir_set((elsewhere + "/prints").c_str());
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);

    struct Row {
        std::string path, cwd;  // cwd: the working folder for a relative path
    };
    const Row rows[] = {
        {"/opfs/checkpoints/..", ""},
        {"/opfs/.", ""},
        {"/opfs/./", ""},
        {data + "/.", ""},
        {data + "/../data", ""},
        {"../../data", data + "/images"},
        {"data", home},
        {"/opfs/images/hd/..", ""},  // names images, not hd
        {"/opfs//images/./hd/../", ""},
        {"/opfs/..", ""},
        {home, ""},
        {home + "//data/../.", ""},
        {dir.file("ckpt/../../data"), ""},  // through the link's target
        {dir.file("ckpt/.."), ""},
        {"/.", ""},
        {"/..", ""},
        {".", data},
        {"..", data},
        {elsewhere + "/prints", ""},
        {elsewhere, ""},
        {dir.file("plink/../elsewhere"), ""},
        {dir.file("plink/."), ""},
        {dir.path(), ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path + (row.cwd.empty() ? "" : " in " + row.cwd));
        ASSERT_EQ(chdir(row.cwd.empty() ? saved : row.cwd.c_str()), 0);
        std::string shown = platform_file_area_path(row.path.c_str());
        EXPECT_EQ(error_text(path_call("files.rm", {str(row.path)})),
                  "files.rm: refusing to remove '" + shown + "'");
        EXPECT_EQ(error_text(path_call("files.mv", {str(row.path), str(dir.file("moved"))})),
                  "files.mv: refusing to move '" + shown + "'");
        EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("ckpt")), str(row.path)})),
                  "files.mv: refusing to move '" + dir.file("ckpt") + "'");
        for (const std::string &file : kept)
            EXPECT_TRUE(exists(file)) << file;
        EXPECT_TRUE(exists(dir.file("ckpt")));
        EXPECT_FALSE(exists(dir.file("moved")));
    }
    ASSERT_EQ(chdir(saved), 0);

    // Into itself is found through the links and dots too.
    for (const auto &[from, into] : {std::pair{data + "/images", data + "/./images/sub"},
                                     std::pair{data + "/checkpoints", dir.file("ckpt/sub")}}) {
        EXPECT_EQ(error_text(path_call("files.mv", {str(from), str(into)})),
                  "files.mv: cannot move '" + from + "' into itself");
        EXPECT_TRUE(exists(from));
        EXPECT_FALSE(exists(from + "/sub"));
    }

    // What the path names goes: a link, not what it leads to; a name reached
    // through dots; a folder in a data folder not made yet.
    EXPECT_EQ(error_text(path_call("files.rm", {str(dir.file("ckpt"))})), "");
    EXPECT_FALSE(exists(dir.file("ckpt")));
    EXPECT_TRUE(exists(data + "/checkpoints/a.tqcp"));
    EXPECT_EQ(error_text(path_call("files.rm", {str("/opfs/checkpoints/../images/hd/x.img")})), "");
    EXPECT_FALSE(exists(data + "/images/hd/x.img"));
    EXPECT_TRUE(exists(data + "/images/hd"));
    EXPECT_EQ(
        error_text(path_call("files.mv", {str(data + "/images/hd"), str(data + "/images/./hd2")})),
        "");
    EXPECT_TRUE(exists(data + "/images/hd2"));
    platform_file_area_set((home + "/later/data").c_str());
    ASSERT_EQ(mkdir((home + "/later").c_str(), 0777), 0);
    EXPECT_EQ(error_text(path_call("files.rm", {str(home + "/later")})),
              "files.rm: refusing to remove '" + home + "/later'");
    EXPECT_TRUE(exists(home + "/later"));
    // A link the data folder's own spelling runs through is kept as well.
    ASSERT_EQ(symlink(home.c_str(), dir.file("hlink").c_str()), 0);
    platform_file_area_set(dir.file("hlink/data").c_str());
    EXPECT_EQ(error_text(path_call("files.rm", {str(dir.file("hlink"))})),
              "files.rm: refusing to remove '" + dir.file("hlink") + "'");
    EXPECT_TRUE(exists(dir.file("hlink")));
    platform_file_area_set((home + "/later/data").c_str());
    EXPECT_EQ(error_text(path_call("files.rm", {str(data)})), "");
    EXPECT_FALSE(exists(data));
    platform_file_area_set(nullptr);
    platform_print_dir_set(nullptr);
}

TEST_F(FilesObject, ArchiveExtractCopiesTheMemberTree)
{
    if (!tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    CwdGuard guard;
    std::string h = dir.path();
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("in/d").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(dir.file("in/one"), pattern(4000, 1)));
    ASSERT_TRUE(write_file(dir.file("in/d/two"), pattern(100000, 2)));
    ASSERT_TRUE(write_file(dir.file("in/three"), {}));
    ASSERT_EQ(chdir(dir.file("in").c_str()), 0);
    ASSERT_EQ(exec(h, {"zip", "-r", "-X", dir.file("three.zip"), "."}), 0);
    ASSERT_EQ(exec(h, {"zip", "-X", dir.file("one.zip"), "one"}), 0);
    ASSERT_EQ(chdir("/"), 0);

    EXPECT_EQ(error_text(path_call("files.archive.extract",
                                   {str(dir.file("three.zip")), str(dir.file("out"))})),
              "");
    EXPECT_EQ(read_file(dir.file("out/d/two")), pattern(100000, 2));
    EXPECT_EQ(read_file(dir.file("out/one")), pattern(4000, 1));
    EXPECT_TRUE(exists(dir.file("out/three")));
    EXPECT_TRUE(tqtest::console_contains("Successfully extracted '" + dir.file("three.zip") +
                                         "' (3 files)\n"));
    // An empty out_dir is the current directory.
    ASSERT_EQ(mkdir(dir.file("here").c_str(), 0777), 0);
    ASSERT_EQ(vfs_chdir(dir.file("here").c_str()), 0);
    EXPECT_EQ(error_text(path_call("files.archive.extract", {str(dir.file("one.zip")), str("")})),
              "");
    EXPECT_EQ(read_file(dir.file("here/one")), pattern(4000, 1));
    EXPECT_TRUE(tqtest::console_contains("' (1 file)\n"));
    EXPECT_EQ(error_text(path_call("files.archive.extract", {str(dir.file("in/one"))})),
              "extraction of '" + dir.file("in/one") + "' failed: cannot open '" +
                  dir.file("in/one") + "': Not a directory");
}

// A classic StuffIt archive of one file whose forks are stored as they are,
// each with its CRC-16.
std::vector<uint8_t> stored_sit(const std::string &name, const std::vector<uint8_t> &data,
                                const std::vector<uint8_t> &rsrc)
{
    std::vector<uint8_t> b = {'S', 'I', 'T', '!', 0, 1, 0, 0, 0, 0, 'r', 'L', 'a', 'u', 1};
    b.resize(22, 0);
    std::vector<uint8_t> h(112, 0);
    auto be = [&h](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            h[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
    };
    h[2] = uint8_t(name.size());
    std::memcpy(&h[3], name.data(), name.size());
    be(84, uint32_t(rsrc.size()), 4);
    be(88, uint32_t(data.size()), 4);
    be(92, uint32_t(rsrc.size()), 4);
    be(96, uint32_t(data.size()), 4);
    be(100, crc16_arc_update(0, rsrc.data(), rsrc.size()), 2);
    be(102, crc16_arc_update(0, data.data(), data.size()), 2);
    be(110, crc16_arc_update(0, h.data(), 110), 2);
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), rsrc.begin(), rsrc.end());
    b.insert(b.end(), data.begin(), data.end());
    uint32_t total = uint32_t(b.size());
    for (int i = 0; i < 4; i++)
        b[6 + i] = uint8_t(total >> (24 - 8 * i));
    return b;
}

// Where needle first appears in the bytes, or npos.
size_t find_bytes(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle)
{
    auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return at == hay.end() ? std::string::npos : size_t(at - hay.begin());
}

// A member whose bytes fail their check is refused, whether its archive
// keeps it stored or packed: the extraction fails with the member's own
// reason and leaves no file that could pass for it. The undamaged archive
// extracts whole.
TEST_F(FilesObject, ArchiveExtractRefusesAMemberThatFailsItsCheck)
{
    CwdGuard guard;
    std::string h = dir.path();
    // Text that packs well, and bytes that do not (a packer keeps them as
    // they are, so one changed byte is changed data, not a broken stream).
    std::vector<uint8_t> text, noise = pattern(6000, 7);
    for (int i = 0; i < 400; i++)
        for (char c : std::string("line " + std::to_string(i) + " of the member\n"))
            text.push_back(uint8_t(c));
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(dir.file("in/noise"), noise));
    ASSERT_TRUE(write_file(dir.file("in/text"), text));
    std::vector<uint8_t> mark(noise.begin() + 3000, noise.begin() + 3016);
    auto in_noise = [&mark](std::vector<uint8_t> &b) {
        size_t at = find_bytes(b, mark);
        if (at != std::string::npos)
            b[at + 5] ^= 0x20;
        return at != std::string::npos;
    };
    // The CRC a gzip file's trailer gives its whole stream.
    auto gzip_crc = [](std::vector<uint8_t> &b) {
        b[b.size() - 8] ^= 1;
        return true;
    };
    // The CRC the central directory gives the (only) member.
    auto zip_crc = [](std::vector<uint8_t> &b) {
        size_t at = find_bytes(b, {'P', 'K', 1, 2});
        if (at != std::string::npos)
            b[at + 16] ^= 1;
        return at != std::string::npos;
    };
    using Bytes = std::vector<uint8_t>;
    Bytes small = pattern(300, 8);
    struct Case {
        const char *what, *tool, *command, *archive;
        Bytes made;  // when no tool makes it
        std::function<bool(Bytes &)> damage;
        const char *reason;
        std::vector<std::pair<std::string, Bytes>> files;  // the good one's data forks
        Bytes rsrc;                                        // the first file's resource fork
    } cases[] = {
        {"stored ZIP member",
         "zip",
         "cd in && zip -q -0 -X ../a.zip noise",
         "a.zip",
         {},
         in_noise,
         "ZIP: 'noise' CRC mismatch",
         {{"noise", noise}},
         {}},
        {"deflated ZIP member",
         "zip",
         "cd in && zip -q -9 -X ../b.zip text",
         "b.zip",
         {},
         zip_crc,
         "ZIP: 'text' CRC mismatch",
         {{"text", text}},
         {}},
        {"stored StuffIt data fork",
         nullptr,
         nullptr,
         "c.sit",
         stored_sit("noise", noise, small),
         in_noise,
         "SIT: 'noise' data fork CRC mismatch",
         {{"noise", noise}},
         small},
        {"stored StuffIt resource fork",
         nullptr,
         nullptr,
         "d.sit",
         stored_sit("res", text, noise),
         in_noise,
         "SIT: 'res' resource fork CRC mismatch",
         {{"res", text}},
         noise},
        {"gzip around tar",
         "bsdtar",
         "cd in && bsdtar -czf ../e.tgz noise text",
         "e.tgz",
         {},
         gzip_crc,
         "gzip: CRC-32 mismatch",
         {{"noise", noise}, {"text", text}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tool && !tool(c.tool)) {
            std::printf("skipping the %s: %s is not installed\n", c.what, c.tool);
            continue;
        }
        std::string path = dir.file(c.archive), said;
        if (c.command) {
            ASSERT_EQ(tqtest::run("cd '" + h + "' && " + c.command, &said), 0) << said;
        } else {
            ASSERT_TRUE(write_file(path, c.made));
        }
        std::string good = dir.file(std::string("good-") + c.archive);
        EXPECT_EQ(error_text(path_call("files.archive.extract", {str(path), str(good)})), "");
        for (const auto &[name, bytes] : c.files)
            EXPECT_EQ(read_file(good + "/" + name), bytes) << name;
        if (!c.rsrc.empty()) {
            Bytes side = read_file(good + "/._" + c.files[0].first);
            applesingle_t parsed{};
            ASSERT_EQ(applesingle_parse(side.data(), side.size(), &parsed), 0);
            EXPECT_EQ(Bytes(parsed.resource_fork.bytes,
                            parsed.resource_fork.bytes + parsed.resource_fork.length),
                      c.rsrc);
        }

        // Under a new name: the file system keeps what it read of the good one.
        Bytes bytes = read_file(path);
        ASSERT_TRUE(c.damage(bytes));
        path = dir.file(std::string("damaged-") + c.archive);
        ASSERT_TRUE(write_file(path, bytes));
        tqtest::console_clear();
        std::string out = dir.file(std::string("bad-") + c.archive);
        std::string failed = error_text(path_call("files.archive.extract", {str(path), str(out)}));
        EXPECT_EQ(failed.rfind("extraction of '" + path + "' failed: ", 0), 0u) << failed;
        EXPECT_NE(failed.find(std::string(": ") + c.reason), std::string::npos) << failed;
        EXPECT_FALSE(tqtest::console_contains("Successfully extracted"));
        ASSERT_EQ(tqtest::run("find '" + out + "' -type f", &said), 0);
        EXPECT_EQ(said, "");
    }
}

}  // namespace

namespace {

TEST_F(FilesObject, TransferWindowAndSmallMethods)
{
    value_t size = tqtest::path_get("files.xfer_size");
    EXPECT_EQ(size.u, 2097152u);
    std::string f = dir.file("x");
    EXPECT_EQ(
        error_text(path_call("files.xfer_write", {str(f), val_uint(8, 0), val_uint(8, 2097153)})),
        "files.xfer_write: 2097153 bytes is more than the 2097152-byte window");
    // "r+b" does not create: a write past offset 0 needs the file.
    EXPECT_EQ(error_text(path_call("files.xfer_write", {str(f), val_uint(8, 10), val_uint(8, 4)})),
              "cannot open '" + f + "': " + std::strerror(ENOENT));
    ASSERT_TRUE(write_file(f, pattern(5000, 1)));
    value_t n = path_call("files.xfer_read", {str(f), val_uint(8, 1000), val_uint(8, 5000000)});
    ASSERT_EQ(n.kind, (uint32_t)VK_UINT) << error_text(n);
    EXPECT_EQ(n.u, 4000u);
    EXPECT_EQ(error_text(path_call("files.xfer_write",
                                   {str(dir.file("y")), val_uint(8, 0), val_uint(8, 2097152)})),
              "");
    std::vector<uint8_t> y = read_file(dir.file("y"));
    ASSERT_EQ(y.size(), 2097152u);
    std::vector<uint8_t> want = pattern(5000, 1);
    EXPECT_TRUE(std::equal(want.begin() + 1000, want.end(), y.begin()));
    n = path_call("files.xfer_read", {str(f), val_uint(8, 6000), val_uint(8, 10)});
    EXPECT_EQ(n.u, 0u);

    // The decoded disk of an image, held between calls.
    std::vector<uint8_t> disk = pattern(800 * 512, 5);
    ASSERT_TRUE(write_file(dir.file("disk.img"), disk));
    std::string img = dir.file("disk.img");
    n = path_call("files.xfer_read_disk", {str(img), val_uint(8, 0), val_uint(8, 4096)});
    ASSERT_EQ(n.kind, (uint32_t)VK_UINT) << error_text(n);
    EXPECT_EQ(n.u, 4096u);
    n = path_call("files.xfer_read_disk",
                  {str(img), val_uint(8, disk.size() - 100), val_uint(8, 4096)});
    EXPECT_EQ(n.u, 100u);
    ASSERT_EQ(error_text(path_call("files.xfer_write",
                                   {str(dir.file("tail")), val_uint(8, 0), val_uint(8, 100)})),
              "");
    EXPECT_EQ(read_file(dir.file("tail")), std::vector<uint8_t>(disk.end() - 100, disk.end()));
    n = path_call("files.xfer_read_disk", {str(img), val_uint(8, disk.size()), val_uint(8, 10)});
    EXPECT_EQ(n.u, 0u);
    n = path_call("files.xfer_read_disk", {str(img), val_uint(8, 512), val_uint(8, 10)});
    EXPECT_EQ(n.u, 10u);  // opened again
    EXPECT_EQ(error_text(path_call("files.xfer_read_disk",
                                   {str(dir.file("gone")), val_uint(8, 0), val_uint(8, 10)})),
              "cannot open '" + dir.file("gone") + "': " + std::strerror(ENOENT));

    EXPECT_EQ(tqtest::path_set("files.udif_max_chunk_kb", val_uint(8, 63)),
              "files.udif_max_chunk_kb: 63 out of range (64..65536)");
    value_t before = tqtest::path_get("files.udif_max_chunk_kb");
    EXPECT_EQ(tqtest::path_set("files.udif_max_chunk_kb", val_uint(8, 4096)), "");
    EXPECT_EQ(tqtest::path_get("files.udif_max_chunk_kb").u, 4096u);
    EXPECT_EQ(tqtest::path_set("files.udif_max_chunk_kb", before), "");

    EXPECT_EQ(error_text(path_call("files.download", {str(f)})),
              "download: not supported on this platform");
    EXPECT_EQ(error_text(path_call("files.find_media", {str("")})),
              "files.find_media: expected a non-empty directory path");
    ASSERT_TRUE(write_file(dir.file("blank.img"), std::vector<uint8_t>(64 * 512, 0)));
    EXPECT_EQ(error_text(path_call("files.partmap", {str(dir.file("blank.img"))}))
                  .rfind("files.partmap: not an APM image: ", 0),
              0u);
    EXPECT_EQ(error_text(path_call("files.partmap", {str(dir.file("none"))})),
              "files.partmap: cannot open image '" + dir.file("none") + "'");
}

}  // namespace

namespace {

TEST_F(FilesObject, MountsAndCacheChildren)
{
    obj_ref_t mounts = obj_resolve_path(emu(), "files.mounts");
    ASSERT_NE(mounts.node, nullptr);
    tqtest::expect_class_clean(obj_class(mounts.node));
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "files.cache").node));

    struct Case {
        const char *name;
        uint64_t value;
        const char *error;
    };
    const Case cases[] = {
        {"memory_mb", 0, "files.cache.memory_mb: 0 out of range (1..1048576)"},
        {"spill_mb", 16777217, "files.cache.spill_mb: 16777217 out of range (0..16777216)"},
        {"image_mb", 65537, "files.cache.image_mb: 65537 out of range (1..65536)"},
        {"spill_mb", 0, ""},
        {"memory_mb", 96, ""},
        {"image_mb", 200, ""},
    };
    for (const Case &c : cases) {
        std::string path = std::string("files.cache.") + c.name;
        value_t before = tqtest::path_get(path.c_str());
        EXPECT_EQ(tqtest::path_set(path.c_str(), val_uint(8, c.value)), c.error) << c.name;
        if (!*c.error) {
            EXPECT_EQ(tqtest::path_get(path.c_str()).u, c.value) << c.name;
            tqtest::path_set(path.c_str(), before);
        }
    }

    HfsWithForks v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    value_t none = path_call("files.mounts.find", {str(v.image)});
    EXPECT_EQ(none.i, -1);
    value_t listed = path_call("files.list", {str(v.image + "/partition1/Dir")});
    value_free(&listed);
    value_t id = path_call("files.mounts.find", {str(v.image)});
    ASSERT_GE(id.i, 0);
    std::string element = "files.mounts.entries[" + std::to_string(id.i) + "]";
    value_t format = tqtest::path_get((element + ".format").c_str());
    ASSERT_EQ(format.kind, (uint32_t)VK_STRING) << error_text(format);
    value_free(&format);
    value_t refs = tqtest::path_get((element + ".refcount").c_str());
    EXPECT_EQ(refs.u, 0u);
    obj_ref_t held = obj_resolve_path(emu(), (element + ".path").c_str());
    value_t done = path_call((element + ".unmount").c_str());
    EXPECT_TRUE(done.b);
    EXPECT_TRUE(tqtest::console_contains("unmounted "));
    EXPECT_EQ(error_text(obj_ref_get(held)), "mount " + std::to_string(id.i) + " is gone");
}

}  // namespace

namespace {

// A host side attached by the test, so that jobs answer through the
// request channel.
class FilesJobChannel : public ::testing::Test {
protected:
    uint32_t header[HOST_HDR_BYTES / 4] = {};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1u << 20);
    host_channel_t *ch = new host_channel_t;
    host_request_t req = {};

    void SetUp() override
    {
        host_channel_init(ch, header, buffer.data(), (uint32_t)buffer.size());
        ch->connected = 1;
        ch->overflow.host_id = 77;
        host_request_attach(ch, ch);
        req.id = 9;
        host_request_set_current(&req);
    }
    void TearDown() override
    {
        host_request_set_current(nullptr);
        host_request_attach(nullptr, nullptr);
        host_request_free_events(&req);
        delete ch;
    }
    // Runs a job that succeeds with result and answers the posted text.
    std::string posted(void (*result)(value_t *, files_job_t *), bool fail = false)
    {
        ch->begun = 0;
        files_job_t *job = files_job_new("p", nullptr);
        job->work = fail ? [](files_job_t *j) {
            std::snprintf(j->message, sizeof j->message, "broke");
            return -5;
        } : [](files_job_t *) { return 0; };
        job->result = result;
        value_t out;
        files_job_run(&out, job);
        value_free(&out);
        ring_record_t rec;
        if (ring_peek(&ch->ring, ring_load_word(&ch->ring, 0), &rec) != 1)
            return "(nothing)";
        const uint8_t *p = buffer.data() + rec.offset + 8;
        uint32_t n;
        std::memcpy(&n, p + 8, 4);
        std::string text((const char *)p + 16, n);
        ring_consume(&ch->ring, &rec);
        return text;
    }
};

TEST_F(FilesJobChannel, ResultsReachTheHostAsJsonUnderTheLimit)
{
    EXPECT_EQ(posted([](value_t *out, files_job_t *) { *out = val_uint(8, 1234); }), "1234");
    EXPECT_EQ(posted([](value_t *out, files_job_t *) { *out = val_bool(0); }), "false");
    EXPECT_EQ(posted([](value_t *out, files_job_t *) { *out = val_str("a\"b"); }), "\"a\\\"b\"");
    EXPECT_EQ(posted(nullptr), "true");
    EXPECT_EQ(posted(nullptr, true), "{\"error\":\"broke\"}");
    // 300000 bytes of JSON: refused whole rather than cut.
    EXPECT_EQ(posted([](value_t *out, files_job_t *) {
                  std::string big(299998, 'x');
                  *out = val_str(big.c_str());
              }),
              "{\"error\":\"result is 300000 bytes, over the 262144-byte result limit\"}");
}

}  // namespace
