// The files object: the recursive copy, the job runner and the listing,
// navigation and archive commands.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bgjob_internal.h"
#include "core/codec/checksum.h"
#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/files/files_job.h"
#include "core/files/vfs.h"
#include "core/object/object.h"
#include "core/shell/objtree.h"
#include "core/shell/tq_lua.h"
#include "core/storage/applesingle.h"
#include "core/storage/image.h"
#include "host/host_request.h"
#include "host/platform.h"
#include "support/console_capture.h"
#include "support/interrupt_at.h"
#include "support/object_checks.h"
#include "support/other_run.h"

using filestest::apart;
using filestest::exec;
using filestest::folder_state;
using filestest::names_in;
using filestest::pattern;
using filestest::SitFile;
using filestest::stored_sit_files;
using filestest::str;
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

    // A source that fails to read part-way (this process's memory file fails
    // at offset 0) leaves no partial file: a new destination is gone, and one
    // that was there before stays as it was, with nothing left beside it.
    std::string fresh = dir.file("fresh"), pre = dir.file("pre");
    ASSERT_TRUE(write_file(pre, pattern(9, 9)));
    for (const std::string &to : {fresh, pre}) {
        copy_stats_t stats = {};
        EXPECT_LT(files_copy_file("/proc/self/mem", to.c_str(), &stats), 0);
        EXPECT_NE(std::string(stats.message).find("read error on '/proc/self/mem' at offset 0"),
                  std::string::npos)
            << stats.message;
        EXPECT_EQ(stats.files, 0u);
    }
    EXPECT_FALSE(exists(fresh));
    EXPECT_EQ(read_file(pre), pattern(9, 9));
    for (const std::string &name : filestest::list(dir.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // A whole copy replaces the file that was there.
    copy_stats_t stats = {};
    ASSERT_EQ(files_copy_file(outside.c_str(), pre.c_str(), &stats), 0) << stats.message;
    EXPECT_EQ(read_file(pre), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

// A disk of 9 MiB, more than two of the chunks and batches the jobs move,
// each sector numbered so that it compresses fast.
std::vector<uint8_t> numbered_disk()
{
    std::vector<uint8_t> disk(9u << 20, 0);
    for (size_t at = 0; at < disk.size(); at += 512)
        std::memcpy(&disk[at], &at, sizeof at);
    return disk;
}

// Every job that moves data stops at an interrupt between its chunks, fails
// with "interrupted", and removes only the file it made: the file beside the
// destination, and a destination that was there before, stay as they were.
// Without an interrupt the same call succeeds.
// A data job named a destination that ends as a folder's does ("x.img/",
// a new folder's "a/b/x.img/") writes no file and makes no folder for it:
// the name the user meant next ("a/b/x.img") is then written as asked, not
// refused as one that exists.
TEST_F(FilesObject, ANameEndingAsAFoldersGetsNoFoldersMadeForIt)
{
    const std::string disk = dir.file("disk.img");
    ASSERT_TRUE(write_file(disk, numbered_disk()));
    const struct {
        const char *what;
        std::function<value_t(const std::string &)> call;
    } jobs[] = {
        {"convert",
         [&](const std::string &to) {
             return path_call("files.convert", {str(disk), str(to)});
         }},
        {"cp",
         [&](const std::string &to) {
             return path_call("files.cp", {str(disk), str(to)});
         }},
        {"import",
         [&](const std::string &to) {
             return path_call("files.import", {str(disk), str(to)});
         }},
        {"export_raw",
         [&](const std::string &to) {
             return path_call("files.export_raw", {str(disk), str(to)});
         }},
        {"create",
         [&](const std::string &to) {
             return path_call("files.create", {str(to), str("floppy"), str("800K")});
         }},
    };
    for (const auto &job : jobs) {
        SCOPED_TRACE(job.what);
        const std::string into = dir.file(std::string("into-") + job.what);
        ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
        for (const char *name : {"x.img/", "a/b/x.img/"}) {
            SCOPED_TRACE(name);
            const std::string said = error_text(job.call(into + "/" + name));
            EXPECT_NE(said, "");
            EXPECT_EQ(names_in(into), std::vector<std::string>{}) << said;
        }
        // (A copy or an import, as a shell's cp, makes no folders for its
        // name.)
        const bool copies = !std::strcmp(job.what, "cp") || !std::strcmp(job.what, "import");
        const std::string meant = into + (copies ? "/x.img" : "/a/b/x.img");
        EXPECT_EQ(error_text(job.call(meant)), "");
        EXPECT_TRUE(exists(meant));
    }
}

TEST_F(FilesObject, DataJobsStopOnAnInterruptAndRemoveOnlyWhatTheyMade)
{
    std::string disk = dir.file("disk.img");
    ASSERT_TRUE(write_file(disk, numbered_disk()));
    bool zip = tool("zip");
    if (zip) {
        ASSERT_EQ(exec(dir.path(), {"zip", "-0", "-j", "-X", dir.file("disk.zip"), disk}), 0);
    }
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    struct Case {
        const char *what;
        std::string dst;        // what the job writes
        bool existed;           // dst is a file from before the job
        std::string neighbour;  // a file beside it the job must not touch
        std::function<value_t()> call;
    };
    std::string out = dir.file("out");
    auto two = [](const char *m, const std::string &a, const std::string &b) {
        return [m, a, b] { return path_call(m, {str(a), str(b)}); };
    };
    std::vector<Case> cases = {
        {"convert", out + ".dmg", false, out + ".dmg.part",
         two("files.convert", disk, out + ".dmg")},
        {"convert raw", out + ".raw", false, out + ".raw~",
         [&] {
             return path_call("files.convert",
                              {str(disk), str(out + ".raw"), val_none(), val_none(), str("raw")});
         }},
        {"cp", out + ".cp", false, out + ".cp.part", two("files.cp", disk, out + ".cp")},
        {"cp over a file", dir.file("there"), true, dir.file("there~"),
         two("files.cp", disk, dir.file("there"))},
        {"import", out + ".import", false, out + ".impor",
         two("files.import", disk, out + ".import")},
        {"export_raw", out + ".export", false, out + ".export.tmp",
         two("files.export_raw", disk, out + ".export")},
        {"create", out + ".new", false, out + ".new2",
         [&] {
             return path_call("files.create", {str(out + ".new"), str("hd"), str("8M")});
         }},
    };
    if (zip) {
        cases.push_back({"archive.extract", dir.file("unzipped/disk.img"), false,
                         dir.file("unzipped/disk.img.part"),
                         two("files.archive.extract", dir.file("disk.zip"), dir.file("unzipped"))});
        cases.push_back({"archive.import", out + ".zip.dmg", false, out + ".zip",
                         two("files.archive.import", dir.file("disk.zip"), out + ".zip.dmg")});
    }
    ASSERT_EQ(mkdir(dir.file("unzipped").c_str(), 0777), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(c.neighbour, kept));
        if (c.existed) {
            ASSERT_TRUE(write_file(c.dst, kept));
            ASSERT_EQ(chmod(c.dst.c_str(), 0600), 0);
            if (geteuid() == 0) {
                ASSERT_EQ(chown(c.dst.c_str(), 4242, 4242), 0);
            }
        }
        // A blank image is sized, not written: only an earlier interrupt
        // reaches it.
        for (int at :
             std::strcmp(c.what, "create") ? std::vector<int>{0, 1} : std::vector<int>{0}) {
            SCOPED_TRACE(at);
            tqtest::InterruptAt interrupt(at);
            std::string error = error_text(c.call());
            EXPECT_TRUE(error == "interrupted" || error == "cp: interrupted") << error;
            EXPECT_TRUE(bgjob_interrupt_claimed());
            EXPECT_FALSE(tq_lua_interrupt_pending());
            if (c.existed) {
                EXPECT_EQ(read_file(c.dst), kept);
            } else {
                EXPECT_FALSE(exists(c.dst));
            }
            EXPECT_EQ(read_file(c.neighbour), kept);
        }
        value_t done = c.call();
        EXPECT_NE(done.kind, (uint32_t)VK_ERROR) << error_text(done);
        value_free(&done);
        EXPECT_FALSE(bgjob_interrupt_claimed());
        EXPECT_TRUE(exists(c.dst));
        EXPECT_EQ(read_file(c.neighbour), kept);
        struct stat st = {};
        if (c.existed && stat(c.dst.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 07777, 0600u) << "a replaced file keeps its permissions";
            if (geteuid() == 0) {
                EXPECT_EQ(st.st_uid, 4242u) << "and its owner";
            }
        }
    }
    // Nor is a temporary file left (they are named with the process id).
    for (const std::string &name : filestest::list(dir.path()))
        EXPECT_EQ(name.find('-'), std::string::npos) << "left behind: " << name;
}

// A copy over a file writes beside it; when that new file's name is taken
// over part-way, the copy neither renames nor removes what is there now, and
// the file it was to replace stays as it was.
TEST_F(FilesObject, ACopyActsOnlyOnTheFileItMade)
{
    std::string src = dir.file("src"), dst = dir.file("dst");
    ASSERT_TRUE(write_file(src, pattern(3u << 20, 4)));
    ASSERT_TRUE(write_file(dst, {'o', 'l', 'd'}));
    static std::string folder, planted;
    folder = dir.path();
    planted.clear();
    bgjob_progress_watch = [](uint64_t, uint64_t) {
        if (!planted.empty())
            return;
        for (const std::string &name : filestest::list(folder))
            if (name.find(".part") != std::string::npos) {
                planted = folder + "/" + name;
                ASSERT_EQ(rename(planted.c_str(), (folder + "/moved").c_str()), 0);
                ASSERT_TRUE(write_file(planted, {'p'}));
            }
    };
    std::string error = error_text(path_call("files.cp", {str(src), str(dst)}));
    bgjob_progress_watch = nullptr;
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(error, "cp: cannot replace '" + dst + "': " + std::strerror(ESTALE));
    EXPECT_EQ(read_file(dst), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(read_file(planted), (std::vector<uint8_t>{'p'}));
}

// A shell line whose work finished before it saw the interrupt shows its
// result and is not reported as interrupted; one the interrupt stopped
// part-way is, and leaves nothing behind.
TEST_F(FilesObject, ALineIsInterruptedOnlyWhenItsWorkWasStopped)
{
    ASSERT_EQ(objtree_startup(), 0);
    std::string disk = dir.file("disk.img");
    ASSERT_TRUE(write_file(disk, numbered_disk()));
    struct Case {
        int at;  // the progress report that raises the interrupt; 9 is the last
        int line;
        bool written;
    };
    const Case cases[] = {{2, -1, false}, {9, 0, true}};
    static std::string report;
    tq_lua_set_error_sink([](const char *, int, const char *, const char *text) { report = text; });
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        std::string dst = dir.file("line" + std::to_string(n++) + ".dmg");
        tqtest::InterruptAt interrupt(c.at);
        tqtest::console_clear();
        report.clear();
        EXPECT_EQ(tq_lua_shell_line(("files.convert \"" + disk + "\" \"" + dst + "\"").c_str()),
                  c.line);
        EXPECT_EQ(report, c.written ? "" : "script interrupted\n");
        EXPECT_EQ(exists(dst), c.written);
        EXPECT_EQ(tqtest::console_contains("sectors"), c.written) << tqtest::console_text();
        // The late interrupt went with its line: the next one runs.
        EXPECT_FALSE(tq_lua_interrupt_pending());
    }
    tq_lua_set_error_sink(nullptr);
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

    // A listing of what is no folder fails as files.ls does, never reading
    // as an empty folder: a tar whose first member is whole but whose second
    // header is garbage is a damaged archive.
    std::vector<uint8_t> damaged(512, 0);
    std::memcpy(damaged.data(), "a", 1);
    std::memcpy(&damaged[124], "00000000001", 11);
    std::memcpy(&damaged[257], "ustar", 6);
    std::memcpy(&damaged[263], "00", 2);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++)
        sum += i >= 148 && i < 156 ? ' ' : damaged[i];
    std::snprintf(reinterpret_cast<char *>(&damaged[148]), 8, "%06o", sum);
    damaged.resize(1024, 'x');
    damaged.resize(2048, 'g');
    ASSERT_TRUE(write_file(dir.file("damaged.tar"), damaged));
    const std::pair<const char *, int> not_folders[] = {
        {"missing", ENOENT}, {"nosuch.tar", ENOENT}, {"text", ENOTDIR}, {"damaged.tar", ENOTDIR}};
    for (const auto &[name, code] : not_folders) {
        std::string why = std::string(" directory '") + name + "': " + std::strerror(code);
        EXPECT_EQ(error_text(path_call("files.list_dir", {str(name)})),
                  "files.list_dir: cannot open" + why);
        EXPECT_EQ(error_text(path_call("files.ls", {str(name)})), "ls: cannot open" + why);
    }
    value_t names = path_call("files.list_dir", {str("sub")});
    EXPECT_EQ(names.kind, (uint32_t)VK_LIST);
    EXPECT_EQ(names.list.count, 0u);
    value_free(&names);
    ASSERT_TRUE(write_file(dir.file("sub/one"), {}));
    names = path_call("files.list_dir", {str(dir.file("sub"))});
    ASSERT_EQ(names.kind, (uint32_t)VK_LIST);
    ASSERT_EQ(names.list.count, 1u);
    EXPECT_STREQ(names.list.items[0].s, "one");
    value_free(&names);
    ASSERT_EQ(unlink(dir.file("sub/one").c_str()), 0);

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

// The process's working folder, moved to a temporary one for a test so that
// nothing there is touched however a relative path is taken.
struct ProcessCwd {
    char saved[PATH_MAX];
    explicit ProcessCwd(const std::string &folder)
    {
        if (!getcwd(saved, sizeof saved) || chdir(folder.c_str()) != 0)
            ADD_FAILURE() << "cannot work in " << folder;
    }
    ~ProcessCwd() { EXPECT_EQ(chdir(saved), 0); }
};

// Runs check in a child process whose root is folder, so that whatever
// reaches "/" there reaches nothing of the machine's: 0 when check held, 1
// when not, 2 when the child could not be confined.
int confined(const std::string &folder, bool (*check)())
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(chroot(folder.c_str()) != 0 || chdir("/") != 0 ? 2 : check() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The data folder, the print folder, the root and every folder holding one of
// them stay, however a path spells them, through links and from the shell's
// folder, and a refusal removes nothing.
TEST_F(FilesObject, RmAndMvKeepTheKeptFoldersHoweverSpelt)
{
    CwdGuard guard;
    std::string home = dir.file("home"), data = home + "/data", elsewhere = dir.file("elsewhere");
    std::string process = dir.file("process");
    for (const std::string &folder : {home, data, data + "/checkpoints", data + "/images",
                                      data + "/images/hd", elsewhere, process, process + "/data"})
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
    const std::string kept[] = {data + "/checkpoints/a.tqcp", data + "/images/hd/x.img",
                                elsewhere + "/keep", home + "/beside"};
    for (const std::string &file : kept)
        ASSERT_TRUE(write_file(file, {1}));
    ASSERT_EQ(symlink((data + "/checkpoints").c_str(), dir.file("ckpt").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("plink").c_str()), 0);
    ASSERT_EQ(symlink(data.c_str(), dir.file("dlink").c_str()), 0);
    ASSERT_EQ(symlink(home.c_str(), dir.file("hlink").c_str()), 0);
    ASSERT_EQ(symlink("..", (data + "/up").c_str()), 0);  // in the data folder, to its holder
    platform_file_area_set(data.c_str());
    // Printing has not made the print folder yet.
    platform_print_dir_set((elsewhere + "/prints").c_str());
    // A relative path that started at the process's folder would name its
    // own "data" there, which may go.
    ProcessCwd in(process);

    struct Row {
        std::string path, cwd;  // cwd: where files.cd put the shell for a relative path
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
        {"/opfs/../opfs", ""},
        {"//opfs//", ""},
        {"/tmp/../opfs/./", ""},
        {"/opfs/up/../", ""},  // the area: ".." undoes "up" in the text
        {dir.file("dlink/../home/data"), ""},
        {"dlink/../home//data/", dir.path()},
        {home, ""},
        {home + "//data/../.", ""},
        {dir.file("ckpt/../home/data"), ""},  // from the link's folder, not where it leads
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
        // A trailing slash follows the link it ends in, as the kernel does.
        {dir.file("dlink/"), ""},
        {dir.file("dlink//"), ""},
        {dir.file("hlink/"), ""},
        {dir.file("hlink//"), ""},
        {dir.file("plink/"), ""},
        {"/opfs/up/", ""},
        {"/opfs/up//", ""},
        {data + "/images/../up/", ""},
        {"dlink/", dir.path()},
        {"up//", data},
        {"../data/up/", data},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path + (row.cwd.empty() ? "" : " in " + row.cwd));
        ASSERT_EQ(vfs_chdir(row.cwd.empty() ? dir.path().c_str() : row.cwd.c_str()), 0);
        std::string shown;
        ASSERT_EQ(platform_file_area_path(row.path.c_str(), &shown), 0);
        EXPECT_EQ(error_text(path_call("files.rm", {str(row.path)})),
                  "files.rm: refusing to remove '" + shown + "'");
        EXPECT_EQ(error_text(path_call("files.mv", {str(row.path), str(dir.file("moved"))})),
                  "files.mv: refusing to move '" + shown + "'");
        // A refused destination refuses the move of the source.
        EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("ckpt")), str(row.path)})),
                  "files.mv: refusing to move '" + dir.file("ckpt") + "'");
        for (const std::string &file : kept)
            EXPECT_TRUE(exists(file)) << file;
        for (const char *link : {"ckpt", "dlink", "hlink", "plink"})
            EXPECT_TRUE(exists(dir.file(link))) << link;
        EXPECT_TRUE(exists(data + "/up"));
        EXPECT_TRUE(exists(process + "/data"));
        EXPECT_FALSE(exists(dir.file("moved")));
    }
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);

    // A link to the root spelt with a trailing slash is the root: tried where
    // the root is a folder of the test's.
    std::string jail = dir.file("jail");
    ASSERT_EQ(mkdir(jail.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(jail + "/keep", {1}));
    ASSERT_EQ(symlink("/", (jail + "/slash").c_str()), 0);
    int status = confined(jail, [] {
        platform_file_area_set("/data");
        platform_print_dir_set(nullptr);
        bool refused = true;
        for (const char *path : {"/slash/", "/slash//", "slash/", "/slash/."}) {
            vfs_chdir("/");
            refused = refused &&
                      error_text(path_call("files.rm", {str(path)})) ==
                          std::string("files.rm: refusing to remove '") + path + "'" &&
                      error_text(path_call("files.mv", {str(path), str("/moved")})) ==
                          std::string("files.mv: refusing to move '") + path + "'" &&
                      error_text(path_call("files.mv", {str("/keep"), str(path)})) ==
                          "files.mv: refusing to move '/keep'";
        }
        struct stat st;
        return refused && stat("/keep", &st) == 0 && lstat("/slash", &st) == 0 &&
               stat("/moved", &st) != 0;
    });
    if (status == 2)
        std::printf("(the root's link is not tried: no folder can be made a process's root)\n");
    else
        EXPECT_EQ(status, 0);
    EXPECT_TRUE(exists(jail + "/keep"));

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
    EXPECT_EQ(error_text(path_call("files.rm", {str("/opfs/up")})), "");
    EXPECT_FALSE(exists(data + "/up"));
    EXPECT_TRUE(exists(home + "/beside"));
    // With a trailing slash, the folder a link leads to is what goes, and
    // what it holds with it, however the link is reached; the link stays.
    for (const std::string &spelt : {dir.file("slink/"), std::string("slink//")}) {
        SCOPED_TRACE(spelt);
        std::string folder = dir.file("linked");
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        ASSERT_TRUE(write_file(folder + "/in", {1}));
        ASSERT_EQ(symlink(folder.c_str(), dir.file("slink").c_str()), 0);
        EXPECT_EQ(error_text(path_call("files.mv", {str(spelt), str("moved")})), "");
        EXPECT_TRUE(exists(dir.file("moved/in")));
        EXPECT_FALSE(exists(folder));
        ASSERT_EQ(std::rename(dir.file("moved").c_str(), folder.c_str()), 0);
        EXPECT_EQ(error_text(path_call("files.rm", {str(spelt)})), "");
        EXPECT_FALSE(exists(folder));
        EXPECT_TRUE(exists(dir.file("slink")));
        ASSERT_EQ(unlink(dir.file("slink").c_str()), 0);
    }
    ASSERT_TRUE(write_file(dir.file("file"), {1}));
    EXPECT_EQ(error_text(path_call("files.rm", {str(dir.file("file/"))})),
              "files.rm: cannot remove '" + dir.file("file/") + "': " + std::strerror(ENOTDIR));
    EXPECT_TRUE(exists(dir.file("file")));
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
    platform_file_area_set(dir.file("hlink/data").c_str());
    EXPECT_EQ(error_text(path_call("files.rm", {str(dir.file("hlink"))})),
              "files.rm: refusing to remove '" + dir.file("hlink") + "'");
    EXPECT_TRUE(exists(dir.file("hlink")));
    platform_file_area_set((home + "/later/data").c_str());
    EXPECT_EQ(error_text(path_call("files.rm", {str(data)})), "");
    EXPECT_FALSE(exists(data));
    EXPECT_TRUE(exists(process + "/data"));
    platform_file_area_set(nullptr);
    platform_print_dir_set(nullptr);
}

// A method called with text arguments, then numbers.
value_t call_with(const std::string &method, const std::vector<std::string> &texts,
                  const std::vector<uint64_t> &numbers)
{
    std::vector<value_t> args;
    for (const std::string &text : texts)
        args.push_back(str(text));
    for (uint64_t number : numbers)
        args.push_back(val_uint(8, number));
    value_t r = obj_call(obj_resolve_path(emu(), method.c_str()), (int)args.size(), args.data());
    for (value_t &v : args)
        value_free(&v);
    return r;
}

// The names and bytes of the files in a folder and the folders under it.
std::vector<std::pair<std::string, std::vector<uint8_t>>> contents(const std::string &folder)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        out.emplace_back(entry.path().string(), entry.is_regular_file()
                                                    ? read_file(entry.path().string())
                                                    : std::vector<uint8_t>{});
    std::sort(out.begin(), out.end());
    return out;
}

// Every method that takes a host path takes a relative one from where
// files.cd put the shell; the process's own folder, which holds files of the
// same names, is never touched.
TEST_F(FilesObject, RelativePathsStartInTheShellsFolder)
{
    CwdGuard guard;
    std::string shell = dir.file("shell"), process = dir.file("process");
    for (const std::string &folder : {shell, process, shell + "/media", process + "/media"})
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
    for (const char *name : {"old", "a", "b"})
        ASSERT_TRUE(write_file(shell + "/" + name, {'s'}));
    ASSERT_TRUE(write_file(shell + "/r.bin", pattern(7, 1)));
    for (const char *name : {"old", "a", "new.img", "x.bin", "new.dmg"})
        ASSERT_TRUE(write_file(process + "/" + name, {'p'}));
    ASSERT_TRUE(write_file(process + "/r.bin", pattern(3, 2)));
    auto before = contents(process);
    ProcessCwd in(process);
    ASSERT_EQ(error_text(path_call("files.cd", {str(shell)})), "");

    struct Row {
        const char *method;
        std::vector<std::string> texts;
        std::vector<uint64_t> numbers;
        std::string error;
        const char *made;  // in the shell's folder afterwards
        const char *gone;  // from the shell's folder afterwards
    };
    const Row rows[] = {
        {"files.rm", {"old"}, {}, "", nullptr, "old"},
        {"files.mv", {"a", "b"}, {}, "files.mv: destination 'b' already exists", "a", nullptr},
        {"files.mv", {"a", "c"}, {}, "", "c", "a"},
        {"files.create", {"new.img", "floppy", "800K"}, {}, "", "new.img", nullptr},
        {"files.create", {"media/fd.dsk", "floppy", "800K"}, {}, "", "media/fd.dsk", nullptr},
        {"files.convert", {"new.img", "new.dmg"}, {}, "", "new.dmg", nullptr},
        {"files.convert", {"new.dmg", "back.raw", "", "", "raw"}, {}, "", "back.raw", nullptr},
        {"files.verify", {"new.dmg"}, {}, "", nullptr, nullptr},
        {"files.udif_info", {"new.dmg"}, {}, "", nullptr, nullptr},
        {"files.export_raw", {"new.dmg", "exp.raw"}, {}, "", "exp.raw", nullptr},
        {"files.xfer_write", {"x.bin"}, {0, 4}, "", "x.bin", nullptr},
        {"files.xfer_read", {"r.bin"}, {0, 100}, "", nullptr, nullptr},
        {"files.find_media", {"media", "found.dsk"}, {}, "", "found.dsk", nullptr},
        {"files.cp", {"c", "c2"}, {}, "", "c2", nullptr},
        {"files.import", {"c", "imp"}, {}, "", "imp", nullptr},
        {"files.rm", {"media/"}, {}, "", nullptr, "media"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.texts[0]);
        value_t r = call_with(row.method, row.texts, row.numbers);
        if (!std::strcmp(row.method, "files.xfer_read")) {
            EXPECT_EQ(r.u, 7u);
        }
        EXPECT_EQ(error_text(r), row.error);
        if (row.made) {
            EXPECT_TRUE(exists(shell + "/" + row.made)) << row.made;
        }
        if (row.gone) {
            EXPECT_FALSE(exists(shell + "/" + row.gone)) << row.gone;
        }
    }
    if (tool("zip")) {
        ASSERT_EQ(exec(dir.path(), {"zip", "-j", "-X", shell + "/new.zip", shell + "/new.img"}), 0);
        EXPECT_EQ(error_text(path_call("files.archive.import", {str("new.zip"), str("arc.dmg")})),
                  "");
        EXPECT_TRUE(exists(shell + "/arc.dmg"));
    }
    value_t handle = path_call("files.udif_open", {str("u.dmg")});
    ASSERT_EQ(handle.kind, (uint32_t)VK_INT) << error_text(handle);
    value_t stored = path_call("files.udif_append", {val_int(handle.i), val_uint(8, 4096)});
    EXPECT_EQ(stored.kind, (uint32_t)VK_UINT) << error_text(stored);
    EXPECT_EQ(error_text(path_call("files.udif_finish", {val_int(handle.i)})), "");
    EXPECT_TRUE(exists(shell + "/u.dmg"));
    EXPECT_EQ(std::filesystem::file_size(shell + "/x.bin"), 4u);
    EXPECT_EQ(contents(process), before);
}

// A spelling with ".." names one place for every files method, the shell's
// reading of it: "L/.." is the folder holding the link L, not the one above
// where L leads, and "/opfs/.." never leaves the area's name for the folder
// beside the area. What cat shows is what rm removes, mv moves and create
// makes beside; the file the kernel would have reached stays.
TEST_F(FilesObject, DotsAfterALinkNameOnePlaceForEveryMethod)
{
    CwdGuard guard;
    std::string a = dir.file("a"), b = dir.file("b"), data = dir.file("data");
    std::string beside = dir.file("opfs");  // where "<data>/../opfs" leads
    for (const std::string &folder : {a, b, b + "/sub", data, beside})
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
    ASSERT_EQ(symlink((b + "/sub").c_str(), (a + "/L").c_str()), 0);
    ASSERT_EQ(symlink((b + "/sub").c_str(), (data + "/L").c_str()), 0);
    platform_file_area_set(data.c_str());
    const std::pair<std::string, char> files[] = {{a, 'a'}, {b, 'b'}, {data, 'd'}, {beside, 'o'}};
    auto reset = [&] {
        for (const auto &[folder, mark] : files) {
            ASSERT_TRUE(write_file(folder + "/x", {uint8_t(mark)}));
            std::remove((folder + "/new.img").c_str());
        }
        std::remove(dir.file("moved").c_str());
    };

    struct Row {
        std::string prefix, cwd;     // the spelling is prefix + a name
        std::string named, kernels;  // the folder it names; where the kernel would lead
    };
    const Row rows[] = {
        {"a/L/../", dir.path(), a, b},
        {a + "/L/../", "", a, b},
        {"L//..//./", a, a, b},
        {"../a/L/../", b, a, b},
        {"/opfs/L/../", "", data, b},
        {"/opfs/../opfs/", "", data, beside},
        {"/opfs/L/../../opfs/", "", data, beside},
        {"//opfs/./", "", data, ""},
        {"L/../", data, data, b},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.prefix + (row.cwd.empty() ? "" : " in " + row.cwd));
        ASSERT_EQ(vfs_chdir(row.cwd.empty() ? dir.path().c_str() : row.cwd.c_str()), 0);
        char mark = 0;
        for (const auto &[folder, m] : files)
            if (folder == row.named)
                mark = m;
        std::string x = row.prefix + "x";
        reset();
        tqtest::console_clear();
        EXPECT_EQ(error_text(path_call("files.cat", {str(x)})), "");
        EXPECT_EQ(tqtest::console_text(), std::string(1, mark));
        EXPECT_EQ(error_text(path_call("files.rm", {str(x)})), "");
        for (const auto &[folder, m] : files)
            EXPECT_EQ(exists(folder + "/x"), folder != row.named) << folder;
        reset();
        EXPECT_EQ(error_text(path_call("files.mv", {str(x), str(dir.file("moved"))})), "");
        EXPECT_EQ(read_file(dir.file("moved")), std::vector<uint8_t>{uint8_t(mark)});
        for (const auto &[folder, m] : files)
            EXPECT_EQ(exists(folder + "/x"), folder != row.named) << folder;
        EXPECT_EQ(
            error_text(call_with("files.create", {row.prefix + "new.img", "floppy", "800K"}, {})),
            "");
        for (const auto &[folder, m] : files)
            EXPECT_EQ(exists(folder + "/new.img"), folder == row.named) << folder;
        if (!row.kernels.empty()) {
            EXPECT_TRUE(exists(row.kernels + "/x"));
        }
    }
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);

    // Into itself is judged on the same reading: "sub/../sub2" is beside sub.
    EXPECT_EQ(error_text(path_call("files.mv", {str("b/sub"), str("b/sub/../sub2")})), "");
    EXPECT_TRUE(exists(b + "/sub2"));
    EXPECT_FALSE(exists(b + "/sub"));

    // A spelling long in text but short once normalised is taken whole; one
    // too long once made absolute is refused, never cut short.
    reset();
    std::string detour;
    while (detour.size() < 8192)
        detour += std::string(200, 'z') + "/../";
    EXPECT_EQ(error_text(path_call("files.rm", {str("a/" + detour + "x")})), "");
    EXPECT_FALSE(exists(a + "/x"));
    EXPECT_TRUE(exists(b + "/x"));
    const std::string too_long =
        "path too long once made absolute (at most 1023 characters in 128 components)";
    std::string deep = "a/" + std::string(1100, 'y');
    std::string many;
    for (int i = 0; i < 130; i++)
        many += "a/";
    for (const std::string &spelt : {deep, many + "x", "/opfs/" + std::string(1100, 'y')}) {
        EXPECT_EQ(error_text(path_call("files.rm", {str(spelt)})), "files.rm: " + too_long);
        EXPECT_EQ(error_text(path_call("files.mv", {str("b/x"), str(spelt)})),
                  "files.mv: " + too_long);
        EXPECT_EQ(error_text(call_with("files.create", {spelt, "floppy", "800K"}, {})),
                  "files.create: " + too_long);
    }
    EXPECT_TRUE(exists(b + "/x"));
    platform_file_area_set(nullptr);
}

// A tree as lstat sees it, no link followed: each entry's place, kind,
// permission bits and modification time (links: their text), and a file's
// bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> tree_of(const std::string &folder)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    std::error_code failed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, failed)) {
        std::string path = entry.path().string(), shown = path.substr(folder.size());
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            out.emplace_back(shown + " gone", std::vector<uint8_t>{});
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            out.emplace_back(shown + " -> " + std::filesystem::read_symlink(path).string(),
                             std::vector<uint8_t>{});
            continue;
        }
        shown += (S_ISDIR(st.st_mode) ? " dir " : " file ") + std::to_string(st.st_mode & 07777) +
                 " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        out.emplace_back(shown, S_ISREG(st.st_mode) ? read_file(path) : std::vector<uint8_t>{});
    }
    EXPECT_FALSE(failed) << folder << ": " << failed.message();
    std::sort(out.begin(), out.end());
    return out;
}

// A move the kernel cannot rename (to another file system) carries the tree
// as the rename would: links stay links, whatever they lead to (a folder
// outside, the folder above, nothing), nothing is entered through a link,
// and the bytes, permissions and times are kept. A move that fails part-way
// leaves the source as it was and nothing at the destination.
TEST_F(FilesObject, AMoveAcrossFileSystemsCarriesLinksAsLinks)
{
    TempDir shm("/dev/shm");
    if (!apart(shm, dir))
        GTEST_SKIP() << "/dev/shm is not a file system of its own beside the test's folder";
    std::string src = dir.file("src"), outside = dir.file("outside");
    for (const std::string &folder : {src, src + "/in", src + "/in/sub", outside})
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
    ASSERT_TRUE(write_file(outside + "/keep", pattern(64, 1)));
    ASSERT_TRUE(write_file(src + "/in/f", pattern((3 << 20) + 5, 2)));  // chunks and a tail
    ASSERT_TRUE(write_file(src + "/in/sub/g", pattern(10, 3)));
    ASSERT_EQ(chmod((src + "/in/sub/g").c_str(), 0751), 0);
    // Filled before it is closed. Only root may then empty the source's, as
    // the move must to take it away (the system's mv fails there too), so an
    // ordinary user's run leaves it writable.
    const mode_t shut = geteuid() == 0 ? 0555 : 0755;
    ASSERT_EQ(chmod((src + "/in/sub").c_str(), shut), 0);
    ASSERT_EQ(symlink(outside.c_str(), (src + "/outlink").c_str()), 0);
    ASSERT_EQ(symlink("..", (src + "/in/loop").c_str()), 0);
    ASSERT_EQ(symlink("in/f", (src + "/rel").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (src + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), dir.file("toplink").c_str()), 0);
    const auto tree = tree_of(src), kept = tree_of(outside);

    std::string away = shm.path() + "/away";
    EXPECT_EQ(error_text(path_call("files.mv", {str(src), str(away)})), "");
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(tree_of(away), tree);
    EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("toplink")), str(shm.path() + "/l")})),
              "");
    EXPECT_EQ(std::filesystem::read_symlink(shm.path() + "/l").string(), outside);
    EXPECT_FALSE(exists(dir.file("toplink")));

    // Something no move carries, met part-way: what was made goes, and only
    // that; the source stays whole.
    ASSERT_EQ(mkfifo((away + "/in/pipe").c_str(), 0600), 0);
    const auto with_pipe = tree_of(away);
    EXPECT_EQ(error_text(path_call("files.mv", {str(away), str(src)})),
              "files.mv: cannot move '" + away + "/in/pipe': not a file, folder or link");
    EXPECT_EQ(tree_of(away), with_pipe);
    EXPECT_FALSE(exists(src));
    ASSERT_EQ(unlink((away + "/in/pipe").c_str()), 0);
    const auto back = tree_of(away);  // "in" was changed by the pipe
    EXPECT_EQ(error_text(path_call("files.mv", {str(away), str(src)})), "");
    EXPECT_EQ(tree_of(src), back);
    EXPECT_FALSE(exists(away));
    EXPECT_EQ(tree_of(outside), kept);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"outside", "src"}));
    ASSERT_EQ(chmod((src + "/in/sub").c_str(), 0755), 0);
}

// A move across file systems stops at the shell's interrupt between chunks
// and entries, says so, removes what it made and nothing of its source.
TEST_F(FilesObject, AMoveAcrossFileSystemsStopsAtAnInterrupt)
{
    TempDir shm("/dev/shm");
    if (!apart(shm, dir))
        GTEST_SKIP() << "/dev/shm is not a file system of its own beside the test's folder";
    std::string src = dir.file("src"), away = shm.path() + "/away";
    ASSERT_EQ(mkdir(src.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((src + "/in").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(src + "/in/big", pattern((3 << 20) + 5, 1)));  // chunks and a tail
    ASSERT_TRUE(write_file(src + "/in/small", pattern(10, 2)));
    const auto tree = tree_of(src);
    for (int at : {0, 1, 2, 3}) {
        SCOPED_TRACE(at);
        tqtest::InterruptAt interrupt(at);
        EXPECT_EQ(error_text(path_call("files.mv", {str(src), str(away)})),
                  "files.mv: interrupted");
        EXPECT_TRUE(bgjob_interrupt_claimed());
        EXPECT_FALSE(tq_lua_interrupt_pending());
        EXPECT_EQ(tree_of(src), tree);
        EXPECT_EQ(names_in(shm.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(error_text(path_call("files.mv", {str(src), str(away)})), "");
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(tree_of(away), tree);
}

// Folders no one may write into are filled before they are closed, as a
// rename carries them, and a move stopped after it closed one takes that away
// too: of two such folders, the one copied first is closed when the other's
// file reports its progress. (Only root may empty such folders: an ordinary
// user's move is refused before it copies.)
TEST_F(FilesObject, AMoveStoppedAfterItClosedAFolderTakesThatAwayToo)
{
    TempDir shm("/dev/shm");
    if (!apart(shm, dir))
        GTEST_SKIP() << "/dev/shm is not a file system of its own beside the test's folder";
    std::string src = dir.file("src"), away = shm.path() + "/away";
    ASSERT_EQ(mkdir(src.c_str(), 0777), 0);
    for (const std::string &shut : {src + "/a", src + "/b"}) {
        ASSERT_EQ(mkdir(shut.c_str(), 0777), 0);
        ASSERT_TRUE(write_file(shut + "/f", pattern(10, 1)));
        ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    }
    const auto tree = tree_of(src);
    const bool root = geteuid() == 0;
    for (int at : {0, 1, 2}) {
        if (!root)
            break;
        SCOPED_TRACE(at);
        tqtest::InterruptAt interrupt(at);
        EXPECT_EQ(error_text(path_call("files.mv", {str(src), str(away)})),
                  "files.mv: interrupted");
        EXPECT_EQ(tree_of(src), tree);
        EXPECT_EQ(names_in(shm.path()), std::vector<std::string>{});
    }
    // Only root may empty the source's folders, as the system's mv: an
    // ordinary user's move is refused before it copies, naming the first
    // file it could not take away, and the source stays whole.
    const std::string said = error_text(path_call("files.mv", {str(src), str(away)}));
    if (root) {
        EXPECT_EQ(said, "");
        EXPECT_EQ(tree_of(away), tree);
        EXPECT_FALSE(exists(src));
    } else {
        const std::string head =
            "files.mv: cannot move '" + src + "' to '" + away + "': cannot remove '" + src + "/";
        EXPECT_TRUE(said == head + "a/f': " + std::strerror(EACCES) ||
                    said == head + "b/f': " + std::strerror(EACCES))
            << said;
        EXPECT_FALSE(exists(away));
        EXPECT_EQ(tree_of(src), tree);
    }
}

// A recursive copy into the folder it copies, or a folder under it, however
// either is spelt, is refused before anything is made; beside it, it goes.
TEST_F(FilesObject, ARecursiveCopyIntoItselfIsRefused)
{
    CwdGuard guard;
    std::string a = dir.file("a"), other = dir.file("other");
    for (const std::string &folder : {a, a + "/sub", other})
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
    ASSERT_TRUE(write_file(a + "/f", pattern(100, 1)));
    ASSERT_TRUE(write_file(other + "/x", pattern(100, 2)));
    ASSERT_EQ(symlink(other.c_str(), dir.file("alias").c_str()), 0);
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);
    struct Row {
        std::string src, dst, shown;
    } rows[] = {
        {a, a + "/sub", a},
        {a, a, a},  // into a/a
        {a, a + "/new", a},
        {a, a + "/sub/new/deeper", a},
        {a + "/", a, a + "/"},
        {a + "/sub", a, a + "/sub"},  // onto itself
        {"a", "./a/../a/sub", a},
        {other, dir.file("alias/z"), other},
        {dir.file("alias"), other + "/z", dir.file("alias")},
        {"alias", "alias", dir.file("alias")},
    };
    const auto before = tree_of(dir.path());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.src + " -> " + row.dst);
        EXPECT_EQ(error_text(path_call("files.cp", {str(row.src), str(row.dst), val_bool(true)})),
                  "files.cp: cannot copy '" + row.shown + "' into itself");
        EXPECT_EQ(tree_of(dir.path()), before);
    }
    EXPECT_EQ(error_text(path_call("files.cp", {str("a"), str("ab"), val_bool(true)})), "");
    EXPECT_EQ(read_file(dir.file("ab/f")), pattern(100, 1));
    EXPECT_EQ(error_text(path_call("files.cp", {str("alias"), str("a/sub"), val_bool(true)})), "");
    EXPECT_EQ(read_file(a + "/sub/alias/x"), pattern(100, 2));
    // A copy follows links, but not round a loop back to a folder it is in.
    ASSERT_EQ(mkdir(dir.file("l").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("l/in").c_str(), 0777), 0);
    ASSERT_EQ(symlink("..", dir.file("l/in/loop").c_str()), 0);
    EXPECT_EQ(error_text(path_call("files.cp", {str("l"), str("lcopy"), val_bool(true)})),
              "cp: cannot copy '" + dir.file("l/in/loop") +
                  "': a link leads back to a folder it is in");
    EXPECT_TRUE(exists(dir.file("lcopy/in")));
    EXPECT_FALSE(exists(dir.file("lcopy/in/loop")));
}

// A move's failures name the path they are about; a refusal names the
// source, whichever side was refused.
// A folder's copy, an extraction and a move named "f/", "f/." or "f/.."
// where f is a file are refused as the kernel reads the name ("Not a
// directory"), the name as written (the shell's normalising would take
// "f/.." for the folder holding f): nothing is written beside f. Named
// "d/.." where d is a folder, they write into the folder holding d.
TEST_F(FilesObject, AFolderNamedThroughAFileIsNoFolder)
{
    const std::string work = dir.file("work"), tree = dir.file("tree");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(work + "/f", pattern(10, 1)));
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(tree + "/in.txt", pattern(10, 2)));
    ASSERT_EQ(exec(dir.path(), {"tar", "cf", dir.file("t.tar"), "-C", tree, "in.txt"}), 0);
    const struct {
        const char *what;
        std::function<value_t(const std::string &)> call;
        const char *made;  // what it makes in the folder it is given
    } lines[] = {
        {"a folder's copy",
         [&](const std::string &to) {
             return path_call("files.cp", {str(tree), str(to), val_bool(true)});
         },
         "tree"},
        {"an extraction",
         [&](const std::string &to) {
             return path_call("files.archive.extract", {str(dir.file("t.tar")), str(to)});
         },
         "in.txt"},
        {"a move",
         [&](const std::string &to) {
             return path_call("files.mv", {str(tree), str(to)});
         },
         nullptr},
    };
    for (const auto &line : lines) {
        SCOPED_TRACE(line.what);
        for (const char *name : {"f/", "f/.", "f/.."}) {
            SCOPED_TRACE(name);
            const std::string said = error_text(line.call(work + "/" + name));
            EXPECT_NE(said.find(std::strerror(ENOTDIR)), std::string::npos) << said;
            EXPECT_EQ(names_in(work), (std::vector<std::string>{"d", "f"}));
            EXPECT_TRUE(exists(tree + "/in.txt"));
        }
        if (line.made) {
            EXPECT_EQ(error_text(line.call(work + "/d/..")), "");
            EXPECT_TRUE(exists(work + "/" + line.made));
            std::filesystem::remove_all(work + "/" + line.made);
        }
    }
}

TEST_F(FilesObject, MoveMessagesNameThePathTheyAreAbout)
{
    std::string f = dir.file("f"), d = dir.file("d");
    ASSERT_TRUE(write_file(f, pattern(10, 1)));
    ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
    const std::string not_dir = std::strerror(ENOTDIR), missing = std::strerror(ENOENT);
    struct Row {
        std::string src, dst, said;
    } rows[] = {
        {f, "/", "files.mv: refusing to move '" + f + "'"},
        {"/", f, "files.mv: refusing to move '/'"},
        {dir.file("none"), dir.file("x"),
         "files.mv: cannot move '" + dir.file("none") + "': " + missing},
        {f, dir.file("new/"),
         "files.mv: cannot move '" + f + "' to '" + dir.file("new/") + "': " + not_dir},
        {f, dir.file("new//"),
         "files.mv: cannot move '" + f + "' to '" + dir.file("new//") + "': " + not_dir},
        {f, d + "/", "files.mv: destination '" + d + "/' already exists"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.src + " -> " + row.dst);
        EXPECT_EQ(error_text(path_call("files.mv", {str(row.src), str(row.dst)})), row.said);
        EXPECT_EQ(read_file(f), pattern(10, 1));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d", "f"}));
    }
    // A folder may be moved to a name ending in a slash.
    EXPECT_EQ(error_text(path_call("files.mv", {str(d), str(dir.file("e/"))})), "");
    EXPECT_TRUE(exists(dir.file("e")));
    EXPECT_FALSE(exists(d));
}

// A move whose rename is refused (another user's entry out of a sticky
// folder, the user's own out of a folder they may not write), a file's or a
// folder's, is refused with the system's reason, as the rename was: nothing
// is copied to the destination, the source stays as it was, and the same
// line again says the same.
TEST_F(FilesObject, AMoveThatMayNotRenameCopiesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const uid_t mover = 4242, other = 4244;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string from = dir.file("from"), to = dir.file("to");
    ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
    ASSERT_EQ(chown(to.c_str(), mover, mover), 0);
    struct Row {
        const char *what;
        mode_t folder;  // from's bits: root's sticky folder, or the mover's own
        uid_t owner;    // of the entry moved
        bool tree;      // a folder with a file in it, else a file
        int error;
        bool across;  // the rename fails across file systems: a copy could not remove it either
    } rows[] = {
        {"another user's file out of a sticky folder", 01777, other, false, EPERM, false},
        {"another user's folder out of a sticky folder", 01777, other, true, EPERM, false},
        {"one's own file out of a folder one may not write", 0555, mover, false, EACCES, false},
        {"one's own folder out of a folder one may not write", 0555, mover, true, EACCES, false},
        {"another user's file out of a sticky folder, across", 01777, other, false, EPERM, true},
        {"one's own folder out of a folder one may not write, across", 0555, mover, true, EACCES,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string entry = from + "/e", away = to + "/e";
        ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
        if (row.tree) {
            ASSERT_EQ(mkdir(entry.c_str(), 0755), 0);
            ASSERT_TRUE(write_file(entry + "/in", pattern(100, 1)));
            ASSERT_EQ(chown((entry + "/in").c_str(), row.owner, row.owner), 0);
        } else {
            ASSERT_TRUE(write_file(entry, pattern(100, 2)));
        }
        ASSERT_EQ(chown(entry.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(chown(from.c_str(), row.folder & S_ISVTX ? 0 : mover, 0), 0);
        ASSERT_EQ(chmod(from.c_str(), row.folder), 0);
        const auto before = folder_state(from);
        const auto inside = row.tree ? folder_state(entry) : std::vector<std::string>{};
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE("run " + std::to_string(run));
            EXPECT_EQ(filestest::in_child(
                          mover, 022,
                          [&] {
                              if (row.across)
                                  hostcall_fault_hook = [](hostcall_kind kind) {
                                      return kind == hostcall_kind::rename ? EXDEV : 0;
                                  };
                              return error_text(path_call("files.mv", {str(entry), str(away)}));
                          }),
                      "files.mv: cannot move '" + entry + "' to '" + away +
                          "': " + std::strerror(row.error));
            EXPECT_EQ(names_in(to), std::vector<std::string>{});
            EXPECT_EQ(folder_state(from), before);
            if (row.tree) {
                EXPECT_EQ(folder_state(entry), inside);
            }
        }
        ASSERT_EQ(chmod(from.c_str(), 0755), 0);
        std::filesystem::remove_all(from);
        std::filesystem::remove_all(to + "/e");
    }
}

// In a team's sticky folder a member's link "drop" leads to a folder of his
// own that anyone may write. The user's move of notes, a 0600 secret or a
// folder to "drop/<name>", or of the member's file out through "drop" (the
// rename or, across file systems, the copy), goes through no such link: it
// is refused naming whose the link is and where it leads, nothing lands in
// the member's folder and the source stays where it was, as the same line
// run again says.
TEST_F(FilesObject, AMoveGoesThroughNoMembersLinkAtEitherName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const uid_t user = 4242, member = 4244;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home"), team = dir.file("team"), box = dir.file("box");
    for (const std::string &folder : {home, team, box})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(home + "/notes", pattern(100, 1)));
    ASSERT_TRUE(write_file(home + "/secret", pattern(100, 2)));
    ASSERT_EQ(mkdir((home + "/tree").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(home + "/tree/in", pattern(100, 3)));
    ASSERT_TRUE(write_file(box + "/his", pattern(100, 4)));
    ASSERT_EQ(exec(dir.path(), {"chown", "-R", "4242:4242", home}), 0);
    ASSERT_EQ(chmod((home + "/secret").c_str(), 0600), 0);
    ASSERT_EQ(exec(dir.path(), {"chown", "-R", "4244:4244", box}), 0);
    ASSERT_EQ(chmod(box.c_str(), 0777), 0);
    ASSERT_EQ(chown(team.c_str(), 0, user), 0);
    ASSERT_EQ(chmod(team.c_str(), 03775), 0);
    ASSERT_EQ(symlink(box.c_str(), (team + "/drop").c_str()), 0);
    ASSERT_EQ(lchown((team + "/drop").c_str(), member, member), 0);
    const std::string refused = "'" + team + "/drop', user 4244's link onto '" + box +
                                "', not followed; name that place itself, or choose another name";
    const struct {
        std::string from, to;
    } rows[] = {
        {home + "/notes", team + "/drop/notes"},
        {home + "/secret", team + "/drop/secret"},
        {home + "/tree", team + "/drop/tree"},
        {team + "/drop/his", home + "/his"},
    };
    const auto home_before = folder_state(home), box_before = folder_state(box);
    for (bool across : {false, true})
        for (const auto &row : rows) {
            SCOPED_TRACE(row.from + " -> " + row.to + (across ? ", across" : ""));
            const std::string said = filestest::in_child(user, 022, [&] {
                if (across)
                    hostcall_fault_hook = [](hostcall_kind kind) {
                        return kind == hostcall_kind::rename ? EXDEV : 0;
                    };
                return error_text(path_call("files.mv", {str(row.from), str(row.to)}));
            });
            EXPECT_EQ(said, "files.mv: cannot move '" + row.from + "' to '" + row.to + "': '" +
                                (row.from.find("/drop/") != std::string::npos ? row.from : row.to) +
                                "' leads to " + refused);
            EXPECT_EQ(folder_state(home), home_before);
            EXPECT_EQ(folder_state(box), box_before);
        }
}

// Sets the entry's immutable and append-only flags to flags (root's alone
// to set): false where its file system keeps no such flags.
bool set_flags(const std::string &path, int flags)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int now = 0;
    bool done =
        fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
        ioctl(fd, FS_IOC_SETFLAGS, &(now = (now & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags)) == 0;
    if (fd >= 0)
        close(fd);
    return done;
}

// The entry's immutable and append-only flags (-1 where none are kept).
int flags_of(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int now = 0;
    bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    if (fd >= 0)
        close(fd);
    return read ? now & (FS_IMMUTABLE_FL | FS_APPEND_FL) : -1;
}

// A tmpfs of owner's own mounted at where for as long as it is in scope.
struct ScratchTmpfs {
    std::string where;
    bool mounted;
    ScratchTmpfs(const std::string &at, uid_t owner) : where(at)
    {
        const std::string options =
            "size=16m,mode=0755,uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner);
        mounted =
            mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~ScratchTmpfs()
    {
        if (mounted)
            umount2(where.c_str(), MNT_DETACH);
    }
};

// A move across file systems (onto a tmpfs) of an ordinary user's own entry
// that cannot leave its name (a file the administrator made immutable or
// append-only, a folder holding such a file) is refused before it copies,
// naming the entry and why; a flag set only once the copy is whole takes
// the copy back. Either way nothing is at the destination, the source is as
// it was with nothing beside it, and the same line again says the same.
TEST_F(FilesObject, AMoveWhoseSourceCannotLeaveItsNameCopiesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the flags and another user need root";
    const uid_t mover = 4242;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string src = dir.file("src"), dst = dir.file("dst");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(chown(src.c_str(), mover, mover), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    ScratchTmpfs tmpfs(dst, mover);
    if (!tmpfs.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Every flag under src cleared however the test ends (a move that went
    // wrong may have carried a flagged file anywhere there), so that the
    // folder can go.
    struct Cleared {
        std::string root;
        ~Cleared()
        {
            std::error_code failed;
            for (auto at = std::filesystem::recursive_directory_iterator(root, failed);
                 !failed && at != std::filesystem::recursive_directory_iterator();
                 at.increment(failed))
                set_flags(at->path().string(), 0);
        }
    } cleared{src};
    struct Row {
        const char *what;
        const char *name;     // of the entry moved out of src
        bool tree;            // a folder holding the file "keep", else a file
        const char *flagged;  // what is given the flag, under src ("" for src itself)
        int flag;
        // Set as the source's removal begins, after the move looked (then
        // "keep" is its folder's only file, so that nothing of the folder
        // went before it).
        bool late;
    } rows[] = {
        {"an immutable file", "log", false, "log", FS_IMMUTABLE_FL, false},
        {"an append-only file", "log", false, "log", FS_APPEND_FL, false},
        {"a folder holding an immutable file", "trip", true, "trip/keep", FS_IMMUTABLE_FL, false},
        {"a file in an append-only folder", "log", false, "", FS_APPEND_FL, false},
        {"a file made immutable after the look", "log", false, "log", FS_IMMUTABLE_FL, true},
        {"a folder whose file is made immutable after the look", "trip", true, "trip/keep",
         FS_IMMUTABLE_FL, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string entry = src + "/" + row.name, away = dst + "/" + row.name;
        const std::string flagged = *row.flagged ? src + "/" + row.flagged : src;
        const std::string file = row.tree ? entry + "/keep" : entry;
        if (row.tree) {
            ASSERT_EQ(mkdir(entry.c_str(), 0755), 0);
            if (!row.late) {
                ASSERT_TRUE(write_file(entry + "/other", pattern(100, 1)));
                ASSERT_EQ(chown((entry + "/other").c_str(), mover, mover), 0);
            }
        }
        ASSERT_TRUE(write_file(file, pattern(3000, 2)));
        for (const std::string &mine : {entry, file})
            ASSERT_EQ(chown(mine.c_str(), mover, mover), 0);
        if (!row.late && !set_flags(flagged, row.flag))
            GTEST_SKIP() << "the test folder's file system keeps no immutable or append-only flag";
        const auto before = folder_state(src);
        const auto inside = row.tree ? folder_state(entry) : std::vector<std::string>{};
        tqtest::OtherRun flagger([&] { return set_flags(flagged, row.flag); }, [] {});
        static tqtest::OtherRun *late;
        static const std::string *copied;
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE("run " + std::to_string(run));
            late = row.late && run == 1 ? &flagger : nullptr;
            copied = &away;
            EXPECT_EQ(filestest::in_child(
                          mover, 022,
                          [&] {
                              // The flag set by root as the copy, whole under
                              // its name, is to take the source off its own.
                              hostcall_fault_hook = [](hostcall_kind kind) {
                                  const bool removing = kind == hostcall_kind::unlink ||
                                                        kind == hostcall_kind::mkdir ||
                                                        kind == hostcall_kind::rename;
                                  if (removing && late && access(copied->c_str(), F_OK) == 0 &&
                                      late->open())
                                      late = nullptr;
                                  return 0;
                              };
                              return error_text(path_call("files.mv", {str(entry), str(away)}));
                          }),
                      "files.mv: cannot move '" + entry + "' to '" + away + "': '" + flagged +
                          "' is " + (row.flag == FS_APPEND_FL ? "append-only" : "immutable"));
            EXPECT_EQ(names_in(dst), std::vector<std::string>{});
            EXPECT_EQ(folder_state(src), before);
            if (row.tree) {
                EXPECT_EQ(folder_state(entry), inside);
            }
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
            EXPECT_EQ(flags_of(flagged), row.flag);
        }
        ASSERT_TRUE(set_flags(flagged, 0));
        std::filesystem::remove_all(entry);
    }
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

std::vector<uint8_t> stored_sit(const std::string &name, const std::vector<uint8_t> &data,
                                const std::vector<uint8_t> &rsrc)
{
    return stored_sit_files({{name, data, rsrc}});
}

// Where needle first appears in the bytes, or npos.
size_t find_bytes(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle)
{
    auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return at == hay.end() ? std::string::npos : size_t(at - hay.begin());
}

// A test case's archive at path: the tool's command run in folder, or the
// made bytes when no tool is named. 1 when made, 0 when the tool is not
// installed (said), -1 when the making failed (a test failure).
int make_case_archive(const std::string &folder, const char *what, const char *tool_name,
                      const char *command, const std::string &path,
                      const std::vector<uint8_t> &made)
{
    if (tool_name && !tool(tool_name)) {
        std::printf("skipping the %s: %s is not installed\n", what, tool_name);
        return 0;
    }
    std::string said;
    if (command && tqtest::run("cd '" + folder + "' && " + command, &said) != 0) {
        ADD_FAILURE() << command << "\n" << said;
        return -1;
    }
    if (!command && !write_file(path, made)) {
        ADD_FAILURE() << "cannot write " << path;
        return -1;
    }
    return 1;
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
        bool data_fork = false;  // the damage is in the first file's data fork
    } cases[] = {
        {"stored ZIP member",
         "zip",
         "cd in && zip -q -0 -X ../a.zip noise",
         "a.zip",
         {},
         in_noise,
         "ZIP: 'noise' CRC mismatch",
         {{"noise", noise}},
         {},
         true},
        {"deflated ZIP member",
         "zip",
         "cd in && zip -q -9 -X ../b.zip text",
         "b.zip",
         {},
         zip_crc,
         "ZIP: 'text' CRC mismatch",
         {{"text", text}},
         {},
         true},
        {"stored StuffIt data fork",
         nullptr,
         nullptr,
         "c.sit",
         stored_sit("noise", noise, small),
         in_noise,
         "SIT: 'noise' data fork CRC mismatch",
         {{"noise", noise}},
         small,
         true},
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
        std::string path = dir.file(c.archive);
        int made = make_case_archive(h, c.what, c.tool, c.command, path, c.made);
        ASSERT_GE(made, 0);
        if (!made)
            continue;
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
        // The output folder the extraction made goes with what it held.
        EXPECT_FALSE(exists(out));
        // Over the earlier, good extraction: what it left stays as it was.
        const auto earlier = tree_of(good);
        std::vector<std::pair<std::string, ino_t>> inodes;
        for (const std::string &name : names_in(good)) {
            struct stat st = {};
            EXPECT_EQ(lstat((good + "/" + name).c_str(), &st), 0);
            inodes.emplace_back(name, st.st_ino);
        }
        EXPECT_NE(error_text(path_call("files.archive.extract", {str(path), str(good)})), "");
        EXPECT_EQ(tree_of(good), earlier);
        for (const auto &[name, inode] : inodes) {
            struct stat st = {};
            EXPECT_EQ(lstat((good + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, inode) << name;
        }
        if (!c.data_fork)
            continue;
        // Reading the member whole, or importing it, fails with the same reason.
        std::string member = path + "/" + c.files[0].first;
        EXPECT_EQ(error_text(path_call("files.cat", {str(member)})),
                  "cat: read error on '" + member + "': " + c.reason);
        std::string image = out + ".dmg";
        failed = error_text(path_call("files.archive.import", {str(path), str(image)}));
        EXPECT_NE(failed.find(std::string("failed: ") + c.reason), std::string::npos) << failed;
        EXPECT_FALSE(exists(image));
    }
}

// Fails the step of a file's copy given, at its n-th call (1 the first).
struct FaultAt {
    static inline int step, at, calls, error;
    FaultAt(int s, int n, int e)
    {
        step = s;
        at = n;
        calls = 0;
        error = e;
        files_copy_fault = [](int st) { return st == step && ++calls == at ? error : 0; };
    }
    ~FaultAt() { files_copy_fault = nullptr; }
};

// A copy over a file that fails at any point (reading the source's forks,
// writing its data or its side file, closing either, or a side file name
// that is a folder or a link) leaves the file, its side file and its name
// exactly as they were, and nothing beside them. The same copy without a
// failure replaces both; a plain file copied over them leaves no side file.
TEST_F(FilesObject, AFailedCopyOverAFileLeavesItAsItWas)
{
    std::vector<uint8_t> data = pattern(3000, 1), rsrc = pattern(700, 2);
    std::string sit = dir.file("f.sit"), src = sit + "/res";
    ASSERT_TRUE(write_file(sit, stored_sit("res", data, rsrc)));
    std::string out = dir.file("out"), old = out + "/old.txt", side = out + "/._old.txt";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(old, {'o', 'l', 'd'}));
    ASSERT_TRUE(write_file(side, {'s', 'i', 'd', 'e'}));
    struct Case {
        const char *what;
        int step, at, error;
        const char *side_as;  // "folder" or "link": what the side file's name holds
        std::string said;
    } cases[] = {
        {"resource fork", COPY_STEP_FORKS, 1, EIO, nullptr,
         "cp: cannot read resource fork of '" + src + "': " + std::strerror(EIO)},
        {"data fork", COPY_STEP_DATA, 1, ENOSPC, nullptr,
         "cp: write error on '" + old + "' at offset 0: " + std::strerror(ENOSPC)},
        {"side file", COPY_STEP_SIDE, 1, ENOSPC, nullptr,
         "cp: write error on AppleDouble header '" + side + "': " + std::strerror(ENOSPC)},
        {"closing the data", COPY_STEP_CLOSE, 1, EIO, nullptr,
         "cp: write error on '" + old + "': " + std::strerror(EIO)},
        {"closing the side file", COPY_STEP_CLOSE, 2, EDQUOT, nullptr,
         "cp: write error on AppleDouble header '" + side + "': " + std::strerror(EDQUOT)},
        {"side file name a folder", -1, 0, 0, "folder",
         "cp: cannot create AppleDouble header '" + side + "': " + std::strerror(EISDIR)},
        {"side file name a link", -1, 0, 0, "link",
         "cp: cannot create AppleDouble header '" + side + "': " + std::strerror(ELOOP)},
    };
    // The data taken from its temporary name as it is closed, another file put
    // there: the copy cannot put it in place, and the side file it had ready
    // is not left in place either.
    static std::string folder, planted;
    folder = out;
    planted.clear();
    static const std::vector<uint8_t> *whole;
    whole = &data;
    files_copy_fault = [](int step) {
        if (step != COPY_STEP_CLOSE || !planted.empty())
            return 0;
        for (const std::string &name : names_in(folder))
            if (name.find(".part") != std::string::npos &&
                read_file(folder + "/" + name) == *whole) {
                planted = folder + "/" + name;
                EXPECT_EQ(rename(planted.c_str(), (folder + "/../moved").c_str()), 0);
                EXPECT_TRUE(write_file(planted, {'p'}));
            }
        return 0;
    };
    {
        const auto before = folder_state(out);
        std::string error = error_text(path_call("files.cp", {str(src), str(old)}));
        files_copy_fault = nullptr;
        ASSERT_FALSE(planted.empty());
        EXPECT_EQ(error, "cp: cannot replace '" + old + "': " + std::strerror(ESTALE));
        EXPECT_EQ(read_file(planted), (std::vector<uint8_t>{'p'}));
        ASSERT_EQ(unlink(planted.c_str()), 0);
        EXPECT_EQ(folder_state(out), before);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.side_as) {
            ASSERT_EQ(unlink(side.c_str()), 0);
            ASSERT_EQ(std::string(c.side_as) == "folder" ? mkdir(side.c_str(), 0777)
                                                         : symlink(old.c_str(), side.c_str()),
                      0);
        }
        const auto before = folder_state(out);
        FaultAt fault(c.step, c.at, c.error);
        EXPECT_EQ(error_text(path_call("files.cp", {str(src), str(old)})), c.said);
        EXPECT_EQ(folder_state(out), before);
        if (c.side_as) {
            ASSERT_EQ(c.side_as[0] == 'f' ? rmdir(side.c_str()) : unlink(side.c_str()), 0);
            ASSERT_TRUE(write_file(side, {'s', 'i', 'd', 'e'}));
        }
    }
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    EXPECT_EQ(error_text(path_call("files.cp", {str(src), str(old)})), "");
    EXPECT_EQ(read_file(old), data);
    applesingle_t parsed{};
    std::vector<uint8_t> made = read_file(side);
    ASSERT_EQ(applesingle_parse(made.data(), made.size(), &parsed), 0);
    EXPECT_EQ(std::vector<uint8_t>(parsed.resource_fork.bytes,
                                   parsed.resource_fork.bytes + parsed.resource_fork.length),
              rsrc);
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"._old.txt", "old.txt"}));

    // A plain file over it: the old fork would pass for the new file's.
    ASSERT_TRUE(write_file(dir.file("plain"), {'p'}));
    EXPECT_EQ(error_text(path_call("files.cp", {str(dir.file("plain")), str(old)})), "");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"old.txt"}));
    EXPECT_EQ(read_file(old), (std::vector<uint8_t>{'p'}));
    // Unless the plain file's own folder carries a side file for it, which a
    // copy of that folder brings as an entry of its own, in whatever order.
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(dir.file("tree/old.txt"), {'t'}));
    ASSERT_TRUE(write_file(dir.file("tree/._old.txt"), {'d'}));
    EXPECT_EQ(error_text(path_call("files.cp", {str(dir.file("tree/")), str(out), val_bool(true)})),
              "");
    EXPECT_EQ(read_file(side), (std::vector<uint8_t>{'d'}));
    EXPECT_EQ(read_file(old), (std::vector<uint8_t>{'t'}));
}

// An image in a drive is copied (and imported) over an earlier copy like any
// file: a host file has no fork to read, so its being busy refuses nothing.
TEST_F(FilesObject, AnImageInADriveIsCopied)
{
    std::string image = dir.file("fd.img"), backup = dir.file("backup.img");
    const std::vector<uint8_t> bytes = pattern(819200, 5);
    ASSERT_TRUE(write_file(image, bytes));
    std::string deltas = dir.file("deltas");
    ASSERT_EQ(mkdir(deltas.c_str(), 0700), 0);
    image_open_spec_t spec = {IMAGE_KIND_FLOPPY, true, 0, nullptr, deltas.c_str()};
    char why[256] = "";
    image_t *drive = image_open(image.c_str(), &spec, why, sizeof why);
    ASSERT_NE(drive, nullptr) << why;
    for (const char *method : {"files.cp", "files.import"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(write_file(backup, {'l', 'a', 's', 't'}));
        EXPECT_EQ(error_text(path_call(method, {str(image), str(backup)})), "");
        EXPECT_EQ(read_file(backup), bytes);
        EXPECT_FALSE(exists(dir.file("._backup.img")));
    }
    image_close(drive);
}

// The temporary a copy over a file writes is private from its creation: as
// it is made, and when the first byte would go in, nothing in the folder is
// more open than the file it replaces (0600 here), whatever the umask.
TEST_F(FilesObject, ACopysTemporaryIsPrivateFromItsCreation)
{
    std::string out = dir.file("out"), secret = dir.file("secret");
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(secret, pattern(5000, 3)));
    ASSERT_TRUE(write_file(out + "/f", {'o'}));
    ASSERT_EQ(chmod((out + "/f").c_str(), 0600), 0);
    static std::string folder;
    static std::vector<std::string> seen;
    folder = out;
    seen.clear();
    static int looks;
    looks = 0;
    files_copy_fault = [](int step) {
        if ((step == COPY_STEP_CREATE || step == COPY_STEP_DATA) && looks++ < 2)
            for (const std::string &name : names_in(folder)) {
                struct stat st;
                if (lstat((folder + "/" + name).c_str(), &st) == 0)
                    seen.push_back(name + " " + std::to_string(st.st_mode & 07777));
            }
        return 0;
    };
    mode_t mask = umask(0);
    std::string error = error_text(path_call("files.cp", {str(secret), str(out + "/f")}));
    umask(mask);
    files_copy_fault = nullptr;
    EXPECT_EQ(error, "");
    ASSERT_EQ(seen.size(), 4u);
    for (const std::string &entry : seen)
        EXPECT_EQ(entry.substr(entry.rfind(' ')), " 384") << entry;  // 0600
    struct stat st;
    ASSERT_EQ(stat((out + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(out + "/f"), pattern(5000, 3));
}

// Whether a file may be replaced is its own permission, as for any copy: a
// read-only file of one's own is refused; a writable file in a folder one
// cannot write is written in place; a device is written; a name of 250 bytes
// is replaced like any other; another user's writable file, which a copy
// can neither replace with a file of that owner nor write in place without
// leaving it cut where it stops, is refused, saying why. Run as a user that
// permissions bind (as root, in a child that takes an unprivileged uid).
TEST_F(FilesObject, WhetherAFileMayBeReplacedIsItsOwnPermission)
{
    uid_t uid = geteuid() == 0 ? 4242 : geteuid();
    std::string top = dir.path(), src = dir.file("src");
    ASSERT_TRUE(write_file(src, {'n', 'e', 'w'}));
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    std::string mine = dir.file("mine"), locked = dir.file("locked"), held = locked + "/held";
    std::string name250 = dir.file(std::string(250, 'n'));
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(mine + "/ro", {'o', 'l', 'd'}));
    ASSERT_TRUE(write_file(held, {'o', 'l', 'd', '!'}));
    ASSERT_TRUE(write_file(name250, {'o'}));
    for (const std::string &path : {mine, locked, mine + "/ro", held, name250})
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
    ASSERT_EQ(chmod((mine + "/ro").c_str(), 0444), 0);
    ASSERT_EQ(chmod(held.c_str(), 0644), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    // Another user's file that may be written, in a sticky folder that keeps
    // it from being replaced by a rename (as root only: it takes a second user).
    std::string shared = dir.file("shared"), theirs = shared + "/theirs";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_TRUE(write_file(theirs, {'o', 'l', 'd', '!'}));
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    struct stat held_before, theirs_before;
    ASSERT_EQ(stat(held.c_str(), &held_before), 0);
    ASSERT_EQ(stat(theirs.c_str(), &theirs_before), 0);
    struct Case {
        std::string dst, said;
    } cases[] = {
        {mine + "/ro", "cp: cannot create '" + mine + "/ro': " + std::strerror(EACCES)},
        {held, ""},
        {"/dev/null", ""},
        {name250, ""},
        {theirs, theirs_before.st_uid == uid
                     ? ""
                     : "cp: cannot replace '" + theirs +
                           "': it belongs to another user (or group), and a copy replaces a file "
                           "only whole, through a file of its own that cannot take that owner; "
                           "remove it first, or let its owner copy over it"},
    };
    std::string report;
    bool reached = filestest::as_ordinary_user(
        top,
        [&] {
            std::string said_all;
            for (const Case &c : cases) {
                char message[512];
                int rc = files_cp(src.c_str(), c.dst.c_str(), false, message, sizeof message);
                std::string said = rc == 0 ? "" : message;
                if (said != c.said)
                    said_all += c.dst + ": said '" + said + "', not '" + c.said + "'\n";
            }
            return said_all;
        },
        &report);
    if (!reached)
        GTEST_SKIP() << "an unprivileged user cannot reach " << top;
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(mine + "/ro"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(names_in(mine), (std::vector<std::string>{"ro"}));
    struct stat held_after;
    ASSERT_EQ(stat(held.c_str(), &held_after), 0);
    EXPECT_EQ(held_after.st_ino, held_before.st_ino) << "written in place";
    EXPECT_EQ(read_file(held), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(names_in(locked), (std::vector<std::string>{"held"}));
    EXPECT_EQ(read_file(name250), (std::vector<uint8_t>{'n', 'e', 'w'}));
    struct stat theirs_after;
    ASSERT_EQ(stat(theirs.c_str(), &theirs_after), 0);
    // Run by an ordinary user, the file is that user's own and may go.
    if (theirs_before.st_uid != uid) {
        EXPECT_EQ(theirs_after.st_ino, theirs_before.st_ino);
        EXPECT_EQ(theirs_after.st_uid, theirs_before.st_uid);
    }
    EXPECT_EQ(read_file(theirs), theirs_before.st_uid == uid
                                     ? (std::vector<uint8_t>{'n', 'e', 'w'})
                                     : (std::vector<uint8_t>{'o', 'l', 'd', '!'}));
    EXPECT_EQ(names_in(shared), (std::vector<std::string>{"theirs"}));
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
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
    // A later piece writes its own bytes into the file the first made, and
    // leaves the rest whole; through another user's link it writes nothing.
    const std::string z = dir.file("z");
    for (uint64_t at : {0, 100, 50})
        EXPECT_EQ(
            error_text(path_call("files.xfer_write", {str(z), val_uint(8, at), val_uint(8, 100)})),
            "");
    const auto piece = want.begin() + 1000;  // what the window holds
    std::vector<uint8_t> pieces(piece, piece + 50);
    pieces.insert(pieces.end(), piece, piece + 100);
    pieces.insert(pieces.end(), piece + 50, piece + 100);
    EXPECT_EQ(read_file(z), pieces);
    const std::string theirs = dir.file("theirs");
    ASSERT_EQ(symlink(z.c_str(), theirs.c_str()), 0);
    if (geteuid() == 0 && lchown(theirs.c_str(), 4244, 4244) == 0) {
        const std::string said = error_text(
            path_call("files.xfer_write", {str(theirs), val_uint(8, 10), val_uint(8, 4)}));
        EXPECT_NE(said.find("user 4244's link onto '" + z + "', not followed"), std::string::npos)
            << said;
        EXPECT_EQ(read_file(z), pieces);
    }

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
    // What kept the medium found from its copy, or the folder from being
    // read, is the line's error; only where none is found does it say so.
    const std::string media = dir.file("found-media"), taken = dir.file("taken");
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    EXPECT_EQ(error_text(path_call("files.find_media", {str(media)})),
              "files.find_media: no recognised media found under '" + media + "'");
    ASSERT_TRUE(write_file(media + "/pick.img", std::vector<uint8_t>(819200, 0)));
    EXPECT_EQ(error_text(path_call("files.find_media", {str(media), str(taken)})),
              "files.find_media: cannot write '" + taken + "': it is a folder");
    EXPECT_EQ(error_text(path_call("files.find_media", {str(dir.file("no-media"))})),
              "files.find_media: cannot open '" + dir.file("no-media") +
                  "': " + std::strerror(ENOENT));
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

// Where the tar header of name begins (each header is a 512-byte block that
// starts with its name), or npos.
size_t tar_header(const std::vector<uint8_t> &b, const std::string &name)
{
    for (size_t at = 0; at + 512 <= b.size(); at += 512)
        if (!std::memcmp(&b[at], name.c_str(), name.size() + 1))
            return at;
    return std::string::npos;
}

// A damaged archive, whatever made it and wherever the damage lies, either
// fails to extract with the archive's own reason, leaving nothing behind, or
// extracts every member exactly; never a part of it said to be the whole.
// A member copied out of one that fails is refused too.
TEST_F(FilesObject, ArchiveExtractOfADamagedArchiveFailsWithItsReasonOrGivesEveryMember)
{
    CwdGuard guard;
    std::string h = dir.path();
    using Bytes = std::vector<uint8_t>;
    const std::vector<std::pair<std::string, Bytes>> members = {
        {"a", pattern(3000, 21)}, {"b", pattern(5000, 22)}, {"c", pattern(700, 23)}};
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0777), 0);
    for (const auto &[name, bytes] : members)
        ASSERT_TRUE(write_file(dir.file("in/" + name), bytes));
    Bytes sit = stored_sit_files(
        {{"a", members[0].second, {}}, {"b", members[1].second, {}}, {"c", members[2].second, {}}});
    const size_t sit_b = 22 + 112 + 3000;  // b's entry header
    // Each damage answers the reason the extraction must give, or "" when
    // every member must come out whole.
    using Damage = std::function<std::string(Bytes &)>;
    // One byte changed where it is known.
    auto flip = [](size_t at, uint8_t bits, const std::string &reason) -> Damage {
        return [at, bits, reason](Bytes &b) {
            b[at] ^= bits;
            return reason;
        };
    };
    // Where the second record of a zip signature begins.
    auto second = [](const Bytes &b, uint8_t kind) {
        size_t at = find_bytes(b, {'P', 'K', kind, uint8_t(kind + 1)});
        return find_bytes(Bytes(b.begin() + at + 4, b.end()), {'P', 'K', kind, uint8_t(kind + 1)}) +
               at + 4;
    };
    auto tar_sum = [](const char *name, size_t field) -> Damage {
        return [name, field](Bytes &b) {
            size_t at = tar_header(b, name);
            if (at == std::string::npos)
                return std::string("no header of ") + name;
            b[at + field] ^= 0x01;
            return b.size() > 10 ? "TAR: bad header checksum at " + std::to_string(at) : "";
        };
    };
    // Bytes from to to (both included) wiped.
    auto zero = [](size_t from, size_t to, const std::string &reason) -> Damage {
        return [from, to, reason](Bytes &b) {
            std::fill(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to) + 1, 0);
            return reason;
        };
    };
    // A tar cut at its end (after name's data, of size bytes), then tail:
    // whole, or failing at the zero block that begins the tail.
    auto after = [](const char *name, size_t size, Bytes tail, bool whole) -> Damage {
        return [name, size, tail, whole](Bytes &b) {
            size_t at = tar_header(b, name);
            if (at == std::string::npos)
                return std::string("no header of ") + name;
            size_t end = at + 512 + (size + 511) / 512 * 512;
            b.resize(end);
            b.insert(b.end(), tail.begin(), tail.end());
            return whole ? std::string()
                         : "TAR: zero block at " + std::to_string(end) +
                               " in the middle of the archive";
        };
    };
    Bytes zeros(512, 0), stray(512, 'g');
    stray.insert(stray.begin(), zeros.begin(), zeros.end());
    Bytes five_k = pattern(5120, 24), rsrc = pattern(700, 25);
    Bytes forks = filestest::macbinary("b", "TEXT", "ttxt", 0, five_k, rsrc);
    struct Case {
        const char *what, *tool, *command, *archive;
        Bytes made;  // when no tool makes it
        Damage damage;
        // What comes out whole; no bytes: the file of that name as made.
        std::vector<std::pair<std::string, Bytes>> files = {};
        // A member copied out with files.cp: refused when the archive is,
        // else its bytes are the member's.
        const char *inside = nullptr;
    } cases[] = {
        {"GNU tar, the second header's name",
         "tar",
         "cd in && tar --format=ustar -cf ../t1.tar a b c",
         "t1.tar",
         {},
         tar_sum("b", 0)},
        {"bsdtar, the last header's size",
         "bsdtar",
         "cd in && bsdtar --format=ustar -cf ../t2.tar a b c",
         "t2.tar",
         {},
         tar_sum("c", 130)},
        // gzip's one member is the tar, whole to gzip: a tar that does not
        // open inside it is that member, given as it is.
        {"gzip around GNU tar, the second header's name",
         "gzip",
         "cd in && tar --format=ustar -cf ../inner.tar a b c && cd .. && "
         "printf X | dd of=inner.tar bs=1 seek=3585 conv=notrunc 2>/dev/null && "
         "gzip -c inner.tar > t5.tgz",
         "t5.tgz",
         {},
         [](Bytes &) { return std::string(); },
         {{"inner.tar", {}}}},
        {"GNU tar cut short in a member",
         "tar",
         "cd in && tar --format=ustar -cf ../t3.tar a b c",
         "t3.tar",
         {},
         [](Bytes &b) {
             size_t at = tar_header(b, "b");
             b.resize(at + 512 + 100);
             return "TAR: member at " + std::to_string(at) + " extends past the archive";
         }},
        {"GNU tar with a stray partial block after its end",
         "tar",
         "cd in && tar --format=ustar -cf ../t4.tar a b c",
         "t4.tar",
         {},
         [](Bytes &b) {
             b.insert(b.end(), 100, 'g');
             return std::string();
         },
         members},
        {"zip, a local header",
         "zip",
         "cd in && zip -q -X ../z1.zip a b c",
         "z1.zip",
         {},
         [second](Bytes &b) {
             size_t at = second(b, 3);
             b[at + 2] ^= 1;
             return "ZIP: bad local header at offset " + std::to_string(at);
         }},
        {"zip, a local header naming its member otherwise",
         "zip",
         "cd in && zip -q -X ../z3.zip a b c",
         "z3.zip",
         {},
         [second](Bytes &b) {
             b[second(b, 3) + 30] = 'x';
             return std::string("ZIP: the local header of 'b' names it 'x' "
                                "(mismatching local filename)");
         }},
        {"zip, the central directory",
         "zip",
         "cd in && zip -q -X ../z2.zip a b c",
         "z2.zip",
         {},
         [second](Bytes &b) {
             b[second(b, 1) + 3] ^= 1;
             return std::string("ZIP: corrupt central directory record 1");
         }},
        // hexbin writes MacBinary I, whose header has no CRC: a byte where
        // it has only zeros makes it no MacBinary I, nor a MacBinary II.
        {"MacBinary I of hexbin, a byte of its tail",
         "hexbin",
         "cd in && binhex -d b > ../b.hqx && cd .. && hexbin b.hqx",
         "b.bin",
         {},
         flip(110, 0x01, "MacBinary: header CRC mismatch")},
        {"MacBinary II, the data fork's length", nullptr, nullptr, "m.bin",
         filestest::macbinary("b", "TEXT", "ttxt", 0, pattern(5000, 22), {}),
         flip(85, 0x01, "MacBinary: header CRC mismatch")},  // 5000 becomes 4744
        {"GNU tar, the second header wiped",
         "tar",
         "cd in && tar --format=ustar -cf ../t6.tar a b c",
         "t6.tar",
         {},
         [](Bytes &b) {
             size_t at = tar_header(b, "b");
             std::fill_n(b.begin() + std::ptrdiff_t(at), 512, 0);
             return "TAR: zero block at " + std::to_string(at) + " in the middle of the archive";
         }},
        // Its data begins with two zero blocks, as a disk image's may.
        {"GNU tar, a header wiped over data that begins with zeros",
         "tar",
         "cd in && head -c 1024 /dev/zero > z && cat b >> z && "
         "tar --format=ustar -cf ../t11.tar a z c",
         "t11.tar",
         {},
         [](Bytes &b) {
             size_t at = tar_header(b, "z");
             std::fill_n(b.begin() + std::ptrdiff_t(at), 512, 0);
             return "TAR: header at " + std::to_string(tar_header(b, "c")) + " after the end at " +
                    std::to_string(at);
         }},
        {"bsdtar pax cut right after its last extended header",
         "bsdtar",
         "cd in && bsdtar --format pax -cf ../t7.tar a b c",
         "t7.tar",
         {},
         [](Bytes &b) {
             size_t at = tar_header(b, "PaxHeader/c");
             b.resize(at + 1024);
             return "TAR: extended header at " + std::to_string(at) + " has no member";
         }},
        {"bsdtar, one zero block and then data",
         "bsdtar",
         "cd in && bsdtar --format=ustar -cf ../t8.tar a b c",
         "t8.tar",
         {},
         after("c", 700, stray, false)},
        {"GNU tar with another record of zero padding",
         "tar",
         "cd in && tar --format=ustar -cf ../t9.tar a b c",
         "t9.tar",
         {},
         [](Bytes &b) {
             b.resize(b.size() + 10240, 0);
             return std::string();
         },
         members},
        {"bsdtar ending in one zero block",
         "bsdtar",
         "cd in && bsdtar --format=ustar -cf ../t10.tar a b c",
         "t10.tar",
         {},
         after("c", 700, zeros, true),
         members},
        {"MacBinary II, bytes 64 to 127 wiped",
         nullptr,
         nullptr,
         "m2.bin",
         filestest::macbinary("b", "TEXT", "ttxt", 0, five_k, {}),
         zero(64, 127, "MacBinary: the file is 5248 bytes, but its forks end at 128"),
         {},
         "b"},
        {"MacBinary II, bytes 89 to 127 wiped",
         nullptr,
         nullptr,
         "m3.bin",
         forks,
         zero(89, 127, "MacBinary: the file is 6016 bytes, but its forks end at 5248"),
         {},
         "b"},
        {"MacBinary II padded with zeros to a multiple of 512 bytes",
         nullptr,
         nullptr,
         "m5.bin",
         forks,
         [](Bytes &b) {
             b.resize((b.size() + 511) / 512 * 512 + 512, 0);
             return std::string();
         },
         {{"b", five_k}},
         "b"},
        {"MacBinary I of hexbin, a block more holding a byte",
         "hexbin",
         "cd in && cp b e && binhex -d e > ../e.hqx && cd .. && hexbin e.hqx",
         "e.bin",
         {},
         [](Bytes &b) {
             b.resize(b.size() + 128, 0);
             b.back() = 1;
             return std::string("MacBinary: the file is 5376 bytes, but its forks end at 5248");
         },
         {},
         "e"},
        {"MacBinary II, its resource fork unpadded",
         nullptr,
         nullptr,
         "m4.bin",
         forks,
         [](Bytes &b) {
             b.resize(128 + 5120 + 700);
             return std::string();
         },
         {{"b", five_k}},
         "b"},
        {"BinHex of binhex, a character",
         "binhex",
         "cd in && binhex -d b > ../c.hqx",
         "c.hqx",
         {},
         [](Bytes &b) {
             size_t at = b.size() / 2;
             while (b[at] == '\n' || b[at] == '\r' || b[at] == 'A')
                 at++;
             b[at] = 'A';
             return std::string("BinHex: data fork CRC mismatch");
         }},
        {"StuffIt, a packed length", nullptr, nullptr, "s1.sit", sit,
         flip(sit_b + 99, 0x10,
              "SIT classic: entry header CRC mismatch at offset " + std::to_string(sit_b))},
        {"StuffIt, the count lowered from 3 to 1", nullptr, nullptr, "s2.sit", sit,
         flip(5, 3 ^ 1,
              "SIT classic: the entries end at offset " + std::to_string(sit_b) +
                  ", before the archive's length " + std::to_string(sit.size()))},
        {"StuffIt cut after its first member", nullptr, nullptr, "s3.sit", sit,
         [sit_b](Bytes &b) {
             b.resize(sit_b);
             return std::string("SIT classic: the archive ends after 1 of its 3 entries");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file(c.archive);
        int made = make_case_archive(h, c.what, c.tool, c.command, path, c.made);
        ASSERT_GE(made, 0);
        if (!made)
            continue;
        Bytes bytes = read_file(path);
        std::string reason = c.damage(bytes);
        path = dir.file(std::string("damaged-") + c.archive);
        ASSERT_TRUE(write_file(path, bytes));
        tqtest::console_clear();
        std::string out = dir.file(std::string("out-") + c.archive);
        std::string failed = error_text(path_call("files.archive.extract", {str(path), str(out)}));
        std::string copy = dir.file(std::string("cp-") + c.archive), copy_failed;
        if (c.inside)
            copy_failed =
                error_text(path_call("files.cp", {str(path + "/" + c.inside), str(copy)}));
        if (reason.empty()) {
            EXPECT_EQ(failed, "");
            for (const auto &[name, data] : c.files)
                EXPECT_EQ(read_file(out + "/" + name),
                          data.empty() ? read_file(dir.file(name)) : data)
                    << name;
            if (c.inside) {
                EXPECT_EQ(copy_failed, "");
                EXPECT_EQ(read_file(copy), c.files[0].second);
            }
            continue;
        }
        if (c.inside) {
            EXPECT_NE(copy_failed, "");
            EXPECT_FALSE(exists(copy)) << copy_failed;
        }
        // The reason may follow the member it was met in.
        EXPECT_EQ(failed.rfind("extraction of '" + path + "' failed: ", 0), 0u) << failed;
        EXPECT_TRUE(failed.size() >= reason.size() &&
                    failed.compare(failed.size() - reason.size(), reason.size(), reason) == 0)
            << failed << "\nshould end in " << reason;
        EXPECT_FALSE(tqtest::console_contains("Successfully extracted"));
        EXPECT_FALSE(exists(out));
    }
}

// An archive that gives no file fails with the reason, and the output
// folder goes when the extraction made it, the topmost folder it made
// included; a folder that was there before stays, with what it held. An
// output folder that cannot be made says why in the line's answer too.
TEST_F(FilesObject, ArchiveExtractOfNoFileSaysWhyAndRemovesOnlyTheFolderItMade)
{
    if (!tool("tar"))
        GTEST_SKIP() << "tar is not installed";
    CwdGuard guard;
    std::string h = dir.path(), said;
    ASSERT_EQ(tqtest::run("cd '" + h +
                              "' && mkdir -p in/empty && ln -s nowhere in/link && "
                              "tar -C in -cf links.tar link && tar -C in -cf folders.tar empty",
                          &said),
              0)
        << said;
    ASSERT_EQ(mkdir(dir.file("there").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(dir.file("there/kept"), {'k'}));
    const std::string too_long = "new/" + std::string(NAME_MAX + 1, 'n');
    struct Case {
        std::string archive, out;
        const char *gone;  // gone: the topmost folder made
        std::string said = "the archive holds no file";
    } cases[] = {
        {"links.tar", "new/deeper", "new"},
        {"folders.tar", "made", "made"},
        {"links.tar", "there", nullptr},
        {"folders.tar", "there/inner", "there/inner"},
        {"folders.tar", too_long, "new",
         "cannot create output directory '" + dir.file(too_long) +
             "': " + std::strerror(ENAMETOOLONG)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive + " into " + c.out);
        std::string path = dir.file(c.archive);
        EXPECT_EQ(error_text(path_call("files.archive.extract", {str(path), str(dir.file(c.out))})),
                  "extraction of '" + path + "' failed: " + c.said);
        if (c.gone) {
            EXPECT_FALSE(exists(dir.file(c.gone)));
        }
        EXPECT_EQ(read_file(dir.file("there/kept")), std::vector<uint8_t>{'k'});
    }
    EXPECT_TRUE(exists(dir.file("there")));
}

// A disk image inside an archive whose bytes fail their check: converting
// it or exporting it fails with the archive's reason, as copying it does,
// and leaves no destination behind.
TEST_F(FilesObject, ConvertAndExportRawGiveADamagedMembersReason)
{
    if (!tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    std::string h = dir.path();
    std::vector<uint8_t> disk(2u << 20, 0);
    for (size_t at = 0; at < disk.size(); at += 512)
        std::memcpy(&disk[at], &at, sizeof at);
    ASSERT_TRUE(write_file(dir.file("disk.img"), disk));
    const size_t marked = (3u << 20) / 2;  // a sector in the second MiB
    // A stored member is checked as its last byte is read; a packed one is
    // decoded whole when the image opens.
    struct Case {
        const char *what, *command, *archive;
        std::function<bool(std::vector<uint8_t> &)> damage;
        const char *failing_at;
    } cases[] = {
        {"stored", "zip -q -0 -X s.zip disk.img", "s.zip",
         [marked](std::vector<uint8_t> &b) {
             std::vector<uint8_t> mark(8);
             std::memcpy(mark.data(), &marked, sizeof marked);
             size_t at = find_bytes(b, mark);
             if (at != std::string::npos)
                 b[at + 300] ^= 0x20;
             return at != std::string::npos;
         },
         "1048576"},
        {"deflated", "zip -q -9 -X d.zip disk.img", "d.zip",
         [](std::vector<uint8_t> &b) {
             size_t at = find_bytes(b, {'P', 'K', 1, 2});
             if (at != std::string::npos)
                 b[at + 16] ^= 1;
             return at != std::string::npos;
         },
         "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        ASSERT_EQ(tqtest::run("cd '" + h + "' && " + c.command, &said), 0) << said;
        std::vector<uint8_t> bytes = read_file(dir.file(c.archive));
        ASSERT_TRUE(c.damage(bytes));
        ASSERT_TRUE(write_file(dir.file(c.archive), bytes));
        std::string member = dir.file(c.archive) + "/disk.img";
        const std::string reason = "ZIP: 'disk.img' CRC mismatch";
        std::string out = dir.file(std::string(c.archive) + ".dmg");
        EXPECT_EQ(error_text(path_call("files.convert", {str(member), str(out)})),
                  "read of '" + member + "' at " + c.failing_at + " failed: " + reason);
        EXPECT_FALSE(exists(out));
        out = dir.file(std::string(c.archive) + ".raw");
        EXPECT_EQ(error_text(path_call("files.export_raw", {str(member), str(out)})),
                  "export_raw: read of '" + member + "' failed: " + reason);
        EXPECT_FALSE(exists(out));
        // Copying it says the same, as it did before.
        out = dir.file(std::string(c.archive) + ".img");
        std::string copied = error_text(path_call("files.cp", {str(member), str(out)}));
        EXPECT_NE(copied.find(reason), std::string::npos) << copied;
    }
}

}  // namespace
