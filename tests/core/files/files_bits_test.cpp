// What the program writes out of a user's private file is as private: the
// files and folders that come out of an archive, a disk image, a conversion
// or an export are no more open than the container or image they come from,
// whoever runs the program and whatever the umask, as the archivers' own
// extraction gives them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/object.h"
#include "core/storage/image.h"
#include "core/storage/image_export.h"
#include "core/storage/source.h"
#include "support/object_checks.h"

using filestest::exec;
using filestest::in_child;
using filestest::str;
using filestest::tool;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

constexpr uid_t kUserA = 65534;  // who keeps the private files, when the test is root
constexpr uid_t kUserB = 4242;   // another user on the same machine

mode_t bits_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

const char kKey[] = "A SECRET key\n";
const char kFile[] = "A SECRET file\n";

// User A's private files, and the archives and disk images they keep them
// in, made by the real tools under the ordinary umask: "" or why not.
std::string make_private_files(const std::string &home)
{
    umask(022);
    std::string key = home + "/id_key", pdir = home + "/pdir", text = home + "/s.txt";
    if (!write_file(key, {kKey, kKey + sizeof kKey - 1}) || chmod(key.c_str(), 0600) != 0 ||
        mkdir(pdir.c_str(), 0700) != 0 ||
        !write_file(pdir + "/f", {kFile, kFile + sizeof kFile - 1}) ||
        chmod((pdir + "/f").c_str(), 0600) != 0 ||
        !write_file(text, {kKey, kKey + sizeof kKey - 1}))
        return "cannot make the private files";
    std::string scratch = home + "/scratch";
    mkdir(scratch.c_str(), 0700);
    const std::vector<std::vector<std::string>> tools = {
        {"sh", "-c", "cd '" + home + "' && zip -qr k.zip id_key pdir"},
        {"tar", "cf", home + "/k.tar", "-C", home, "id_key", "pdir"},
        {"bsdtar", "--format", "pax", "-cf", home + "/k.pax", "-C", home, "id_key", "pdir"},
        {"dd", "if=/dev/zero", "of=" + home + "/fd.img", "bs=1024", "count=800"},
        {"hformat", "-l", "Secret", home + "/fd.img"},
        {"hmount", home + "/fd.img"},
        {"hcopy", "-r", text, ":s.txt"},
        {"humount"},
        {"sh", "-c", "cd '" + home + "' && zip -q img.zip fd.img"},
        {"sh", "-c", "cd '" + home + "' && gzip -N -c id_key > key.gz"},
    };
    for (const std::vector<std::string> &argv : tools)
        if (exec(scratch, argv) != 0)
            return "'" + argv[0] + "' failed";
    for (const char *name : {"k.zip", "k.tar", "k.pax", "fd.img", "img.zip", "key.gz"})
        if (chmod((home + "/" + name).c_str(), 0600) != 0)
            return std::string("cannot keep ") + name + " private";
    unlink(text.c_str());
    return "";
}

// What the archivers themselves give from the same archives.
std::string extract_with_oracles(const std::string &home)
{
    const std::vector<std::vector<std::string>> tools = {
        {"unzip", "-q", home + "/k.zip", "-d", home + "/oracle-zip"},
        {"mkdir", home + "/oracle-tar", home + "/oracle-pax"},
        {"tar", "xf", home + "/k.tar", "-C", home + "/oracle-tar"},
        {"tar", "xf", home + "/k.pax", "-C", home + "/oracle-pax"},
    };
    for (const std::vector<std::string> &argv : tools)
        if (exec(home, argv) != 0)
            return "'" + argv[0] + "' failed";
    return "";
}

// One writer of a user's data: the call that makes it write, and what it
// makes (paths under home), each a file or a folder, with the path the
// archivers' own extraction gives the same entry where there is one.
struct Made {
    std::string path;
    bool folder;
    std::string oracle;
};
struct Writer {
    const char *name;
    const char *method;             // NULL: exported as a drive exports its disk
    std::vector<std::string> args;  // "~" stands for home
    bool flag;                      // a trailing true (files.cp's recursive)
    std::vector<Made> made;
};

const std::vector<Writer> &writers()
{
    static const std::vector<Writer> table = {
        {"extraction of a zip",
         "files.archive.extract",
         {"~/k.zip", "~/out-zip"},
         false,
         {{"out-zip", true, ""},
          {"out-zip/id_key", false, "oracle-zip/id_key"},
          {"out-zip/pdir", true, "oracle-zip/pdir"},
          {"out-zip/pdir/f", false, "oracle-zip/pdir/f"}}},
        {"extraction of a GNU tar",
         "files.archive.extract",
         {"~/k.tar", "~/out-tar"},
         false,
         {{"out-tar", true, ""},
          {"out-tar/id_key", false, "oracle-tar/id_key"},
          {"out-tar/pdir", true, "oracle-tar/pdir"},
          {"out-tar/pdir/f", false, "oracle-tar/pdir/f"}}},
        {"extraction of a pax tar",
         "files.archive.extract",
         {"~/k.pax", "~/out-pax"},
         false,
         {{"out-pax", true, ""},
          {"out-pax/id_key", false, "oracle-pax/id_key"},
          {"out-pax/pdir", true, "oracle-pax/pdir"},
          {"out-pax/pdir/f", false, "oracle-pax/pdir/f"}}},
        {"extraction of a gzip",
         "files.archive.extract",
         {"~/key.gz", "~/out-gz/in"},
         false,
         {{"out-gz", true, ""},
          {"out-gz/in", true, ""},
          {"out-gz/in/id_key", false, "oracle-zip/id_key"}}},
        {"a copy of a zip's member",
         "files.cp",
         {"~/k.zip/id_key", "~/key"},
         false,
         {{"key", false, "oracle-zip/id_key"}}},
        {"a copy of a tar's folder",
         "files.cp",
         {"~/k.tar/pdir", "~/pdir-copy"},
         true,
         {{"pdir-copy", true, "oracle-tar/pdir"}, {"pdir-copy/f", false, "oracle-tar/pdir/f"}}},
        {"a copy out of an HFS floppy",
         "files.cp",
         {"~/fd.img/partition1/s.txt", "~/out.txt"},
         false,
         {{"out.txt", false, ""}, {"._out.txt", false, ""}}},
        {"a conversion to UDIF",
         "files.convert",
         {"~/fd.img", "~/conv.dmg"},
         false,
         {{"conv.dmg", false, ""}}},
        {"a conversion to raw",
         "files.convert",
         {"~/fd.img", "~/conv.raw", "", "", "raw"},
         false,
         {{"conv.raw", false, ""}}},
        {"an export of an image in a zip",
         "files.export_raw",
         {"~/img.zip/fd.img", "~/exported.img"},
         false,
         {{"exported.img", false, ""}}},
        {"a drive's export of an image in a zip to raw",
         nullptr,
         {"~/img.zip/fd.img", "~/drive.img"},
         false,
         {{"drive.img", false, ""}}},
        {"a drive's export of an image in a zip to UDIF",
         nullptr,
         {"~/img.zip/fd.img", "~/drive.dmg"},
         false,
         {{"drive.dmg", false, ""}}},
        {"an import of an image in a zip",
         "files.archive.import",
         {"~/img.zip", "~/imported.dmg"},
         false,
         {{"imported.dmg", false, ""}}},
    };
    return table;
}

// The disk image at src exported to dst as the image object exports a
// drive's disk: the bits are its own, those of no file of its own here.
std::string export_as_drive(const std::string &src, const std::string &dst)
{
    int error = 0;
    source_t *data = vfs_open_source(src.c_str(), 0, &error);
    image_t *image = data ? image_open_sources(src.c_str(), data, nullptr) : nullptr;
    source_release(data);
    int rc = image ? image_export(image, dst.c_str(), nullptr) : -1;
    image_close(image);
    return rc == 0 ? "" : "cannot export " + src;
}

std::string run_writers(const std::string &home)
{
    std::string said;
    for (const Writer &w : writers()) {
        std::vector<value_t> args;
        for (std::string arg : w.args) {
            if (arg.rfind("~", 0) == 0)
                arg = home + arg.substr(1);
            args.push_back(str(arg));
        }
        if (!w.method) {
            for (value_t &v : args)
                value_free(&v);
            std::string error =
                export_as_drive(home + w.args[0].substr(1), home + w.args[1].substr(1));
            if (!error.empty())
                said += std::string(w.name) + ": " + error + "\n";
            continue;
        }
        if (w.flag)
            args.push_back(val_bool(true));
        value_t r = obj_call(obj_resolve_path(emu(), w.method), int(args.size()), args.data());
        for (value_t &v : args)
            value_free(&v);
        std::string error = error_text(r);
        if (!error.empty())
            said += std::string(w.name) + ": " + error + "\n";
    }
    return said;
}

// What another user meets opening the file or folder at path for reading:
// "" where it is refused, else what happened (a child that could not become
// that user or ended early says so, and is no refusal).
std::string opened_by_another(const std::string &path)
{
    return in_child(kUserB, 022, [&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0           ? std::string("opened")
               : errno != EACCES ? std::string("open said ") + std::strerror(errno)
                                 : std::string();
    });
}

struct BitsCase {
    mode_t mask;
    bool unprivileged;
};

class FilesBits : public ::testing::TestWithParam<BitsCase> {
protected:
    void SetUp() override { files_register(); }
    TempDir dir;
};

TEST_P(FilesBits, WhatComesOutOfAPrivateFileIsPrivate)
{
    for (const char *name : {"zip", "unzip", "tar", "bsdtar", "hformat", "hcopy", "gzip"})
        if (!tool(name))
            GTEST_SKIP() << name << " is not installed";
    const BitsCase c = GetParam();
    bool root = geteuid() == 0;
    if (c.unprivileged && !root)
        GTEST_SKIP() << "only root runs the program as another user";
    uid_t user = c.unprivileged ? kUserA : geteuid();
    // The home as useradd makes it: open to all for searching and listing.
    std::string home = dir.file("home");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), user, user), 0);
    ASSERT_EQ(in_child(user, 022, [&] { return make_private_files(home); }), "");
    ASSERT_EQ(in_child(user, c.mask, [&] { return extract_with_oracles(home); }), "");
    // The user's own cache, where a compressed container is decoded.
    ASSERT_EQ(in_child(user, c.mask,
                       [&] {
                           setenv("TQ_STORAGE_CACHE", (home + "/cache").c_str(), 1);
                           return run_writers(home);
                       }),
              "");

    for (const Writer &w : writers())
        for (const Made &m : w.made) {
            std::string path = home + "/" + m.path;
            mode_t want = (m.folder ? 0700 : 0600) & ~c.mask;
            EXPECT_EQ(bits_of(path), want) << w.name << ": " << m.path;
            if (!m.oracle.empty()) {
                EXPECT_EQ(bits_of(path), bits_of(home + "/" + m.oracle))
                    << w.name << ": " << m.path << " against " << m.oracle;
            }
            if (root) {
                EXPECT_EQ(opened_by_another(path), "") << w.name << ": " << m.path;
            }
        }
}

// The modes an archive records narrow what comes out further, and widen
// nothing: what a 0644 archive holds comes out as the archivers give it (a
// 0700 folder stays 0700), what a narrower one holds no more open than the
// archive, an execute bit kept for those who may read.
TEST(FilesMemberBits, RecordedModesNarrowWhatComesOutAndNeverWidenIt)
{
    for (const char *name : {"zip", "unzip", "tar"})
        if (!tool(name))
            GTEST_SKIP() << name << " is not installed";
    files_register();
    TempDir dir;
    std::string src = dir.file("src");
    struct Member {
        const char *path;
        bool folder;
        mode_t recorded, from644, from640, from600;
    };
    const std::vector<Member> members = {
        {"open", false, 0644, 0644, 0640, 0600},   {"exec", false, 0755, 0755, 0750, 0700},
        {"secret", false, 0600, 0600, 0600, 0600}, {"pdir", true, 0700, 0700, 0700, 0700},
        {"pdir/f", false, 0600, 0600, 0600, 0600}, {"odir", true, 0755, 0755, 0750, 0700},
        {"odir/g", false, 0644, 0644, 0640, 0600},
    };
    umask(022);
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    for (const Member &m : members) {
        std::string path = src + "/" + m.path;
        ASSERT_TRUE(m.folder ? mkdir(path.c_str(), 0755) == 0 : write_file(path, {'x'})) << path;
    }
    for (const Member &m : members)
        ASSERT_EQ(chmod((src + "/" + m.path).c_str(), m.recorded), 0);
    ASSERT_EQ(exec(dir.path(),
                   {"sh", "-c", "cd '" + src + "' && zip -qr ../k.zip . && tar cf ../k.tar ."}),
              0);
    ASSERT_EQ(exec(dir.path(), {"unzip", "-q", dir.file("k.zip"), "-d", dir.file("oracle")}), 0);
    for (const char *archive : {"k.zip", "k.tar"})
        for (mode_t bits : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
            std::string from = dir.file(archive),
                        out = dir.file(std::string(archive) + "-" + std::to_string(bits));
            ASSERT_EQ(chmod(from.c_str(), bits), 0);
            ASSERT_EQ(error_text(path_call("files.archive.extract", {str(from), str(out)})), "");
            for (const Member &m : members) {
                mode_t want = bits == 0644 ? m.from644 : bits == 0640 ? m.from640 : m.from600;
                EXPECT_EQ(bits_of(out + "/" + m.path), want)
                    << archive << " of bits " << std::oct << bits << ": " << m.path;
                if (bits == 0644) {
                    EXPECT_EQ(bits_of(out + "/" + m.path), bits_of(dir.file("oracle/") + m.path))
                        << archive << ": " << m.path;
                }
            }
            std::string copy = out + "-exec";
            ASSERT_EQ(error_text(path_call("files.cp", {str(from + "/exec"), str(copy)})), "");
            EXPECT_EQ(bits_of(copy), bits_of(out + "/exec")) << archive;
        }
    // An archive kept private inside an ordinary one keeps what it holds
    // private.
    ASSERT_EQ(chmod(dir.file("k.tar").c_str(), 0600), 0);
    ASSERT_EQ(exec(dir.path(), {"sh", "-c", "cd '" + dir.path() + "' && zip -q outer.zip k.tar"}),
              0);
    ASSERT_EQ(chmod(dir.file("outer.zip").c_str(), 0644), 0);
    std::string nested = dir.file("nested");
    ASSERT_EQ(
        error_text(path_call("files.cp", {str(dir.file("outer.zip/k.tar/odir/g")), str(nested)})),
        "");
    EXPECT_EQ(bits_of(nested), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, FilesBits,
                         ::testing::Values(BitsCase{022, false}, BitsCase{077, false},
                                           BitsCase{022, true}, BitsCase{077, true}),
                         [](const ::testing::TestParamInfo<BitsCase> &info) {
                             return std::string(info.param.unprivileged ? "Unprivileged" : "Own") +
                                    (info.param.mask == 022 ? "Umask022" : "Umask077");
                         });

}  // namespace
