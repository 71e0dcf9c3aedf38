// The mount table, the image source and partition map loading, and the
// container helpers that need no real volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/container.h"
#include "core/files/files_fixture.h"
#include "core/files/image_source.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/storage/image.h"
#include "core/storage/source.h"
#include "core/storage/volume.h"

using filestest::list;
using filestest::pattern;
using filestest::read_fork;
using tqtest::TempDir;

namespace {

// The initialiser calls vfs_init and then yields true, so the setup happens while globals are
// initialised and no test has to call it.
const bool kFormats = (vfs_init(), true);

// Unmounts each mount in the table by its path, then checks that none is left. A mount with an
// open handle stays listed, so the check fails if a test leaked one. The ASSERT only returns from
// this helper; the calling test goes on.
void clear_mounts()
{
    // The next id is asked for after the current mount has been removed, so the walk depends on
    // mount_next_id accepting an id that no longer exists. Passing -1 asks for the first id, and a
    // negative answer ends the loop.
    for (int32_t id = mount_next_id(-1); id >= 0; id = mount_next_id(id)) {
        mount_info_t info;
        if (mount_info(id, &info))
            mount_unmount(info.path);
    }
    ASSERT_EQ(mount_next_id(-1), -1) << "a mount is still held open";
}

// A small tar archive (tar's layout is simple enough to write here).
std::vector<uint8_t> tar_of(const std::string &name, const std::vector<uint8_t> &data)
{
    // The header is one zeroed 512-byte block, so the name and each shorter field end in a NUL
    // without further work. The name has to fit the 100 bytes before the mode field.
    std::vector<uint8_t> t(512, 0);
    std::memcpy(t.data(), name.data(), name.size());
    std::snprintf(reinterpret_cast<char *>(&t[100]), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char *>(&t[108]), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char *>(&t[116]), 8, "%07o", 0);
    // Numbers in a tar header are octal text: a 600-byte member is written as 00000001130.
    std::snprintf(reinterpret_cast<char *>(&t[124]), 12, "%011o", (unsigned)data.size());
    std::snprintf(reinterpret_cast<char *>(&t[136]), 12, "%011o", 0);
    t[156] = '0';
    std::memcpy(&t[257], "ustar", 6);
    t[263] = '0';
    t[264] = '0';
    // The checksum is taken with its own eight bytes counted as spaces, so they are filled before
    // the sum and overwritten after it. Any header field set later than this would make the sum
    // wrong.
    std::memset(&t[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : t)
        sum += b;
    // Six digits and a NUL take seven of the eight bytes; the last keeps its space, which is the
    // customary form of this field.
    std::snprintf(reinterpret_cast<char *>(&t[148]), 8, "%06o", sum);
    t.insert(t.end(), data.begin(), data.end());
    // Pads the data to a whole block and adds the two zero blocks that end an archive. With 3
    // bytes of data the size goes from 515 to 1024 and then to 2048.
    t.resize((t.size() + 511) / 512 * 512 + 1024, 0);
    return t;
}

// Keeps one vfs handle open for as long as the object lives, which is how the tests keep a mount
// busy. The result stays in rc for the caller to check, and only a successful open is closed. An
// object owns its handle, so a copy would close it twice.
struct OpenFile {
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc;
    explicit OpenFile(const std::string &path) { rc = vfs_open(path.c_str(), &handle, &ops); }
    ~OpenFile()
    {
        if (rc == 0)
            ops->close(handle);
    }
};

// Takes one archive path through repeated lookups, a replacement while a handle is open, a rewrite
// in place and a replacement with matching times. Each change has to show the new contents.
TEST(Mounts, SameFileSameMountAndAChangedFileANewOne)
{
    clear_mounts();
    TempDir dir;
    std::string a = dir.file("a.tar");
    ASSERT_TRUE(tqtest::write_file(a, tar_of("m.txt", {'o', 'n', 'e'})));
    EXPECT_EQ(read_fork(a + "/m.txt", 0), (std::vector<uint8_t>{'o', 'n', 'e'}));
    int32_t first = mount_find_id(a.c_str());
    ASSERT_GE(first, 0);
    mount_t *m = nullptr;
    ASSERT_EQ(mount_path(a.c_str(), &m), 0);
    uint64_t stamp = m->stamp;
    // Looking the same path up again finds the same mount but gives it a higher stamp, so stamps
    // order the mounts by their last use.
    ASSERT_EQ(mount_path(a.c_str(), &m), 0);
    EXPECT_EQ(m->id, first);
    EXPECT_GT(m->stamp, stamp);
    mount_info_t info;
    ASSERT_TRUE(mount_info(first, &info));
    EXPECT_STREQ(info.format, "tar");
    EXPECT_EQ(info.partitions, 1u);

    {
        // This handle keeps the first mount alive while its file is replaced. The enclosing block
        // sets its lifetime: leaving it closes the handle, which the check after the block relies
        // on.
        OpenFile held(a + "/m.txt");
        ASSERT_EQ(held.rc, 0);
        // Replaced by a larger file under the same name (a new inode).
        std::vector<uint8_t> two = pattern(600, 2);
        ASSERT_TRUE(tqtest::write_file(dir.file("new"), tar_of("m.txt", two)));
        ASSERT_EQ(std::rename(dir.file("new").c_str(), a.c_str()), 0);
        EXPECT_EQ(read_fork(a + "/m.txt", 0), two);
        int32_t second = mount_find_id(a.c_str());
        // The replaced file gets a new mount with a higher id, while the old one stays in the
        // table marked stale because a handle still uses it.
        EXPECT_GT(second, first);
        ASSERT_TRUE(mount_info(first, &info));
        EXPECT_EQ(info.stale, 1);
        // The old handle still reads the old bytes.
        char buf[8];
        size_t n = 0;
        ASSERT_EQ(held.ops->pread(held.handle, 0, buf, sizeof buf, &n), 0);
        EXPECT_EQ(std::string(buf, n), "one");
    }
    // Closing the last handle removed the stale mount with no unmount call. A null info pointer is
    // accepted and makes this a plain test of whether the id exists.
    EXPECT_FALSE(mount_info(first, nullptr));

    // A change that keeps the size and the second of the modification time
    // is a change all the same: a file rewritten at once in place, or
    // another file renamed into its place with the old times.
    struct stat before = {};
    ASSERT_EQ(stat(a.c_str(), &before), 0);
    ASSERT_FALSE(read_fork(a + "/m.txt", 0).empty());
    const std::vector<uint8_t> three = pattern(600, 3), four = pattern(600, 4);
    // The old and the new member are both 600 bytes, so both archives come to 2560 bytes and the
    // size cannot reveal the change.
    ASSERT_TRUE(tqtest::write_file(a, tar_of("m.txt", three)));  // in place
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Moves the time by one nanosecond and leaves the seconds alone; the remainder turns 999999999
    // into 0 so that the field stays in range.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_EQ(read_fork(a + "/m.txt", 0), three);
    // The times are read again because the rewrite changed them. The next file is given exactly
    // this modification time and has the same size, so neither of the two can tell it from the
    // file it replaces.
    ASSERT_EQ(stat(a.c_str(), &before), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("new"), tar_of("m.txt", four)));
    times[1] = before.st_mtim;
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("new").c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(dir.file("new").c_str(), a.c_str()), 0);
    EXPECT_EQ(read_fork(a + "/m.txt", 0), four);
    clear_mounts();
}

// The same archive named by another spelling of its path (a link to it, a
// path through a linked folder, one with "x/..") is the same mount: not
// opened and indexed again, and the mount a handle holds not left stale.
TEST(Mounts, AnotherSpellingOfTheArchivesPathIsTheSameMount)
{
    clear_mounts();
    // Empties the table on every way out, including a failed ASSERT. It is declared before the
    // open handle, so it is destroyed after it; in the other order the mount would still be busy
    // when clear_mounts ran.
    struct Cleared {
        ~Cleared() { clear_mounts(); }
    } cleared;
    TempDir dir;
    const std::string a = dir.file("a.tar");
    const std::vector<uint8_t> one = {'o', 'n', 'e'};
    ASSERT_TRUE(tqtest::write_file(a, tar_of("m.txt", one)));
    // The folder has to exist for the host to resolve x/../a.tar, since the system looks up x
    // before it goes back up.
    ASSERT_EQ(mkdir(dir.file("x").c_str(), 0755), 0);
    ASSERT_EQ(symlink(a.c_str(), dir.file("link.tar").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("linked").c_str()), 0);
    OpenFile held(a + "/m.txt");
    ASSERT_EQ(held.rc, 0);
    const int32_t first = mount_find_id(a.c_str());
    ASSERT_GE(first, 0);
    for (const std::string &spelling :
         {dir.file("link.tar"), dir.file("linked/a.tar"), dir.file("x/../a.tar")}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(read_fork(spelling + "/m.txt", 0), one);
        mount_t *m = nullptr;
        ASSERT_EQ(mount_path(spelling.c_str(), &m), 0);
        EXPECT_EQ(m->id, first);
        mount_info_t info;
        ASSERT_TRUE(mount_info(first, &info));
        EXPECT_EQ(info.stale, 0);
        // The table was empty at the start and later mounts get higher ids, so no id after the
        // first means that no second mount was made.
        EXPECT_EQ(mount_next_id(first), -1) << "a second mount of the archive";
    }
    char buf[8];
    size_t n = 0;
    // Reading through the handle opened before the loop shows that the lookups by other names did
    // not disturb its mount.
    ASSERT_EQ(held.ops->pread(held.handle, 0, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "one");
}

// A path through an archive mounted already looks at that archive first:
// what stands at its name since (a folder, a link to another archive) is
// what the path reads.
TEST(Mounts, WhatTookAMountedArchivesNameIsRead)
{
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder" : "a link to another archive");
        clear_mounts();
        TempDir dir;
        const std::string a = dir.file("a.tar"), other = dir.file("other.tar");
        const std::vector<uint8_t> one = {'o', 'n', 'e'}, two = {'t', 'w', 'o'};
        ASSERT_TRUE(tqtest::write_file(a, tar_of("m.txt", one)));
        EXPECT_EQ(read_fork(a + "/m.txt", 0), one);
        // Makes sure that the archive is mounted before its file goes away; without a mount under
        // this name the rest would not test the replacement.
        ASSERT_GE(mount_find_id(a.c_str()), 0);
        ASSERT_EQ(unlink(a.c_str()), 0);
        if (folder) {
            ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
            ASSERT_TRUE(tqtest::write_file(a + "/m.txt", two));
        } else {
            ASSERT_TRUE(tqtest::write_file(other, tar_of("m.txt", two)));
            ASSERT_EQ(symlink(other.c_str(), a.c_str()), 0);
        }
        EXPECT_EQ(read_fork(a + "/m.txt", 0), two);
        vfs_stat_t st;
        // A name that the replacement lacks gives -ENOENT for the folder and for the linked
        // archive alike.
        EXPECT_EQ(vfs_stat((a + "/n.txt").c_str(), &st), -ENOENT);
        // Clearing inside the loop gives the second round an empty table and drops the mounts
        // before dir is destroyed.
        clear_mounts();
    }
}

TEST(Mounts, UnmountWaitsForHandlesAndIdsAreNeverReused)
{
    clear_mounts();
    TempDir dir;
    std::string a = dir.file("a.tar");
    ASSERT_TRUE(tqtest::write_file(a, tar_of("m.txt", {'x'})));
    void *dh = nullptr;
    const vfs_ops_t *ops = nullptr;
    // An open directory handle keeps a mount busy just as an open file does.
    ASSERT_EQ(vfs_opendir(a.c_str(), &dh, &ops), 0);
    int32_t id = mount_find_id(a.c_str());
    // The refused unmount is remembered: the mount is marked as pending, and new lookups through
    // it get -EBUSY until the last handle is closed.
    EXPECT_EQ(mount_unmount(a.c_str()), -EBUSY);
    mount_info_t info;
    ASSERT_TRUE(mount_info(id, &info));
    EXPECT_EQ(info.unmount_pending, 1);
    EXPECT_EQ(info.busy, 1);
    vfs_stat_t st;
    EXPECT_EQ(vfs_stat((a + "/m.txt").c_str(), &st), -EBUSY);
    ops->closedir(dh);
    // Closing the directory completes the pending unmount, so the id is gone and a second unmount
    // finds nothing.
    EXPECT_FALSE(mount_info(id, nullptr));
    EXPECT_EQ(mount_unmount(a.c_str()), -ENOENT);
    // The archive itself is still there, so the next lookup mounts it afresh. The new id is higher
    // than the old one, so a kept id cannot come to mean another mount.
    EXPECT_EQ(vfs_stat((a + "/m.txt").c_str(), &st), 0);
    EXPECT_GT(mount_find_id(a.c_str()), id);
    EXPECT_EQ(mount_find_id(nullptr), -1);
    clear_mounts();
}

TEST(Mounts, SixteenSlotsEvictTheLeastRecentlyUsedIdleOne)
{
    clear_mounts();
    TempDir dir;
    std::vector<std::string> files;
    std::vector<OpenFile *> held;
    // Makes one archive more than there are slots; the extra one, at index MOUNT_SLOTS, is what
    // asks for a slot when all are taken.
    for (int i = 0; i < MOUNT_SLOTS + 1; i++) {
        files.push_back(dir.file("f" + std::to_string(i) + ".tar"));
        ASSERT_TRUE(tqtest::write_file(files.back(), tar_of("m", {uint8_t(i)})));
    }
    for (int i = 0; i < MOUNT_SLOTS; i++) {
        held.push_back(new OpenFile(files[i] + "/m"));
        ASSERT_EQ(held.back()->rc, 0);
    }
    vfs_stat_t st;
    // Each slot has an open handle, so nothing can be evicted and the new mount is refused with
    // -ENOSPC.
    EXPECT_EQ(vfs_stat((files[MOUNT_SLOTS] + "/m").c_str(), &st), -ENOSPC);
    // The id is noted while the mount still exists. Deleting the handle leaves the mount idle in
    // its slot, and as the only idle one it has to be the one that makes room.
    int32_t idle = mount_find_id(files[3].c_str());
    delete held[3];
    // The final loop deletes every entry, and deleting a null pointer does nothing, so this handle
    // is not closed twice.
    held[3] = nullptr;
    EXPECT_EQ(vfs_stat((files[MOUNT_SLOTS] + "/m").c_str(), &st), 0);
    EXPECT_FALSE(mount_info(idle, nullptr));
    for (OpenFile *f : held)
        delete f;
    clear_mounts();
}

TEST(ImageSource, ReadsSectorsAndLoadsPartitionMaps)
{
    TempDir dir;
    std::vector<uint8_t> bytes = pattern(64 * 1024, 9);
    std::string raw = dir.file("disk.img");
    ASSERT_TRUE(tqtest::write_file(raw, bytes));
    image_t *image = image_open_readonly(raw.c_str());
    ASSERT_NE(image, nullptr);
    source_t *s = image_source_new(image);
    ASSERT_NE(s, nullptr);
    uint8_t buf[100];
    // Bytes 500 to 599 cross the sector boundary at 512, so the source has to join parts of two
    // sectors.
    ASSERT_EQ(source_read(s, 500, buf, sizeof buf), 0);
    EXPECT_EQ(std::memcmp(buf, bytes.data() + 500, sizeof buf), 0);
    EXPECT_EQ(source_size(s), bytes.size());
    // Reading at the very end gives 0 bytes and no error.
    EXPECT_EQ(source_read_some(s, bytes.size(), buf, 1), 0);
    const char *message = nullptr;
    EXPECT_EQ(apm_load_source(s, &message), nullptr);
    EXPECT_STREQ(message, "APM signature missing on block 1");
    // The source was made on top of the image, so it is released before the image is closed.
    source_release(s);
    image_close(image);

    // Block 1 covers bytes 512 to 1023 and so needs 1024 bytes. With 1023 the read falls one byte
    // short, and that is reported instead of a missing signature.
    source_t *tiny = source_new_memory(bytes.data(), 1023, false, "tiny");
    EXPECT_EQ(apm_load_source(tiny, &message), nullptr);
    EXPECT_STREQ(message, "short read on APM block");
    source_release(tiny);
    EXPECT_EQ(apm_load_source(nullptr, &message), nullptr);
    EXPECT_STREQ(message, "image is NULL");
    EXPECT_EQ(apm_load_image(nullptr, &message), nullptr);
    EXPECT_STREQ(message, "image is NULL");
    EXPECT_EQ(image_source_new(nullptr), nullptr);

    // Images with tag bytes cannot be read as plain sectors.
    image_t *tagged = image_create_blank(64, 12, nullptr, nullptr);
    // The checks run only if the image was made and its blocks really differ from 512 bytes. Such
    // an image still gets a source, but reading from it fails with -EINVAL, which the partition
    // map loader reports as a short read.
    if (tagged && image_block_size(tagged) != 512) {
        source_t *t = image_source_new(tagged);
        EXPECT_EQ(source_read_some(t, 0, buf, sizeof buf), -EINVAL);
        source_release(t);
        EXPECT_EQ(apm_load_image(tagged, &message), nullptr);
        EXPECT_STREQ(message, "short read on APM block");
    }
    image_close(tagged);
}

TEST(ContainerHelpers, NamesFinderInfoAndListingCapacity)
{
    // The query has to cover whole path components from the start of the member's path, so "a"
    // matches "a/b" but not "ab". With mac set, case is ignored for accented letters too; without
    // it the names have to be equal.
    struct Case {
        const char *member, *query;
        bool mac, match;
    } cases[] = {
        {"docs/old/NOTE", "Docs/Old/note", true, true},
        {"docs/old/NOTE", "Docs/Old/note", false, false},
        {"a/b", "a", false, true},  // a prefix: matches up to "/b"
        {"a", "a/b", false, false},
        {"ab", "a", false, false},
        {"Caf\xC3\xA9", "CAF\xC3\x89", true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(archive_path_prefix(c.member, c.query, c.mac) != nullptr, c.match)
            << c.member << " " << c.query;
    // Here the format name decides how names are compared: "sit" ignores case. Unlike the prefix
    // test, the whole path has to match, so "a" does not match "a/b", and an empty query matches
    // only an empty member.
    EXPECT_TRUE(archive_path_matches("sit", "docs/old/NOTE", "Docs/Old/note"));
    EXPECT_FALSE(archive_path_matches("zip", "a/b", "a"));
    EXPECT_FALSE(archive_path_matches("zip", "a", ""));
    EXPECT_TRUE(archive_path_matches("zip", "", ""));
    EXPECT_TRUE(archive_format_is_mac("hqx"));
    EXPECT_FALSE(archive_format_is_mac("zip"));
    EXPECT_FALSE(archive_format_is_mac(nullptr));
    char name[64];
    archive_member_display_name("sit", "F\x8E/a/b", name, sizeof name);  // Mac Roman é
    EXPECT_STREQ(name, "F\xC3\xA9/a/b");
    // For a format that is not a Mac one, the byte 0x8E is passed through as it is, even though it
    // is not valid UTF-8 here.
    archive_member_display_name("zip", "F\x8E/x", name, sizeof name);
    EXPECT_STREQ(name, "F\x8E/x");
    uint8_t finf[32];
    // The values are stored high byte first: the two codes read as text in order, and 0x0100
    // becomes the bytes 1 and 0.
    finder_info_pack(0x54455854, 0x74747874, 0x0100, finf);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(finf), 8), "TEXTttxt");
    EXPECT_EQ(finf[8], 1);
    EXPECT_EQ(finf[9], 0);
}

TEST(ContainerHelpers, ArchiveTreesWithoutDirectoryRecords)
{
    TempDir dir;
    std::string out;
    std::string zip = dir.file("docs.zip");
    // Only files are written to the archive, so the folders Docs and Docs/Old exist merely as
    // parts of member names and the container has to work them out.
    ASSERT_EQ(
        tqtest::run("python3 -c \"import zipfile; z=zipfile.ZipFile('" + zip +
                        "','w'); z.writestr('Docs/Old/note','n'); z.writestr('Docs/new','w'); "
                        "z.writestr('top','t'); z.close()\"",
                    &out),
        0);
    source_t *s = source_open_host_file(zip.c_str(), nullptr);
    container_t *c = archive_container_open(s, "zip");
    // The container goes on working after this release, so it holds the source by itself and the
    // caller need not keep it.
    source_release(s);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(archive_container_format(c), "zip");
    EXPECT_EQ(disk_container_format(c), nullptr);
    vfs_entry_t e[1];
    size_t count = 0;
    // The array has room for one entry, yet the count gives the full number of two. A caller can
    // tell from it that entries were left out; the call itself still succeeds.
    ASSERT_EQ(c->ops->list(c, "", e, 1, &count), 0);
    EXPECT_EQ(count, 2u);  // Docs once, top
    EXPECT_STREQ(e[0].name, "Docs");
    EXPECT_EQ(e[0].is_dir, 1);
    vfs_entry_t st;
    ASSERT_EQ(container_stat(c, "/Docs/", &st), 0);
    EXPECT_EQ(st.is_dir, 1);
    EXPECT_EQ(container_stat(c, "Docs/missing", &st), -ENOENT);
    int error = 0;
    // A folder worked out from member names refuses to open, just as a recorded one would, and the
    // reason comes back through error.
    EXPECT_EQ(container_open_member(c, "Docs", 0, &error), nullptr);
    EXPECT_EQ(error, -EISDIR);
    EXPECT_EQ(container_open_member(c, "top", 2, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    EXPECT_EQ(container_open_member(c, "top", 1, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    vfs_entry_t *all = nullptr;
    // Docs holds Old and new, so two entries are counted; the deeper note is not among them. The
    // array belongs to the caller, who frees it.
    ASSERT_EQ(container_list_all(c, "Docs", &all, &count), 0);
    EXPECT_EQ(count, 2u);
    std::free(all);
    EXPECT_EQ(container_list_all(c, "top", &all, &count), -ENOTDIR);
    container_release(c);

    // A gzipped tar opens as the tar inside it.
    std::string tgz = dir.file("t.tgz");
    ASSERT_TRUE(tqtest::write_file(dir.file("t.tar"), tar_of("in.txt", {'z'})));
    ASSERT_EQ(tqtest::run("gzip -c " + dir.file("t.tar") + " > " + tgz, &out), 0);
    // The path goes straight from the .tgz to in.txt, with no step for the inner tar's own name.
    EXPECT_EQ(read_fork(tgz + "/in.txt", 0), std::vector<uint8_t>{'z'});
    clear_mounts();
}

// What a member is looked up by: a path compared name by name, a Mac
// archive's names folded as the Finder folds them where no member spells the
// path as it is given; the first member of a path is the one a look or an
// opening finds; a folder lists each name once,
// in the members' order, spelt as its first member spells it.
TEST(ContainerHelpers, ArchiveLookupsFindTheFirstMemberOfAPath)
{
    TempDir dir;
    std::string out;
    const std::string zip = dir.file("dup.zip");
    // The members cover a recorded folder, a name stored twice, a folder that differs only in case
    // and a nested path without folder records. Python warns about the duplicate, which -W ignore
    // silences.
    ASSERT_EQ(tqtest::run("python3 -W ignore -c \"import zipfile; z=zipfile.ZipFile('" + zip +
                              "','w'); [z.writestr(n, d) for n, d in [('d/', ''), ('d/a', '1'), "
                              "('d/a', '2'), ('D/b', '3'), ('x/y/z', '4'), ('top', '5')]]; "
                              "z.close()\"",
                          &out),
              0)
        << out;
    const std::string sit = dir.file("mac.sit");
    ASSERT_TRUE(tqtest::write_file(
        sit, filestest::stored_sit_files(
                 {{"ReadMe", {'1'}, {}}, {"README", {'2'}, {}}, {"Caf\x8E", {'3'}, {}}})));
    struct Look {
        const char *path;
        int rc;
        const char *name;  // what the look names it
        bool is_dir;
        const char *data;  // what opening it reads (none for a folder)
    };
    // In the sit archive "Readme" equals no member exactly, so it falls back to the first one that
    // matches without case, ReadMe, and reads "1". "README" is spelt exactly and reads "2",
    // although ReadMe comes earlier.
    struct Case {
        std::string archive;
        const char *format;
        std::vector<std::string> root;
        std::vector<Look> looks;
    } cases[] = {
        {zip,
         "zip",
         {"d", "D", "x", "top"},
         {{"d", 0, "d", true, nullptr},
          {"d/a", 0, "a", false, "1"},
          {"D/b", 0, "b", false, "3"},
          {"d/b", -ENOENT, "", false, nullptr},
          {"x/y", 0, "y", true, nullptr},
          {"/x/y/z/", 0, "z", false, "4"},
          {"x/y/z/w", -ENOENT, "", false, nullptr}}},
        {sit,
         "sit",
         {"ReadMe", "README", "Caf\xC3\xA9"},
         {{"readme", 0, "ReadMe", false, "1"},
          {"README", 0, "README", false, "2"},
          {"Readme", 0, "ReadMe", false, "1"},
          {"CAF\xC3\x89", 0, "Caf\xC3\xA9", false, "3"},
          {"Cafe", -ENOENT, "", false, nullptr}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        source_t *s = source_open_host_file(c.archive.c_str(), nullptr);
        container_t *container = archive_container_open(s, c.format);
        source_release(s);
        ASSERT_NE(container, nullptr);
        vfs_entry_t *all = nullptr;
        size_t count = 0;
        ASSERT_EQ(container_list_all(container, "", &all, &count), 0);
        std::vector<std::string> names;
        for (size_t i = 0; i < count; i++)
            names.push_back(all[i].name);
        std::free(all);
        EXPECT_EQ(names, c.root);
        for (const Look &look : c.looks) {
            SCOPED_TRACE(look.path);
            vfs_entry_t st;
            ASSERT_EQ(container_stat(container, look.path, &st), look.rc);
            // A failed look has been checked in full by its return code; the entry is not
            // examined.
            if (look.rc < 0)
                continue;
            EXPECT_STREQ(st.name, look.name);
            EXPECT_EQ(st.is_dir != 0, look.is_dir);
            int error = 0;
            source_t *member = container_open_member(container, look.path, 0, &error);
            // Null data marks a folder, whose opening has to return no source.
            if (!look.data) {
                EXPECT_EQ(member, nullptr);
                continue;
            }
            ASSERT_NE(member, nullptr) << error;
            uint8_t byte = 0;
            EXPECT_EQ(source_read_some(member, 0, &byte, 1), 1);
            EXPECT_EQ(byte, uint8_t(look.data[0]));
            source_release(member);
        }
        // Only the zip has a folder d, so the first letter of the format picks the expected
        // result.
        ASSERT_EQ(container_list_all(container, "d", &all, &count),
                  c.format[0] == 'z' ? 0 : -ENOENT);
        if (c.format[0] == 'z') {
            EXPECT_EQ(count, 1u);  // "a" once
            EXPECT_STREQ(all[0].name, "a");
            // The list is freed only when the call succeeded. After a failure, all may still point
            // to the root list freed above.
            std::free(all);
        }
        container_release(container);
    }
}

}  // namespace
