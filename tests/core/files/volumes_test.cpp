// HFS and ISO 9660 volumes made by the real tools, read back through shell
// paths; partition maps; archives and images nested in each other; the Mac
// file views; and hostile volumes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec/archive.h"
#include "core/files/container.h"
#include "core/files/files_fixture.h"
#include "core/files/fs_reader.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/storage/rsrc_fixture.h"
#include "core/storage/source.h"
#include "support/log_capture.h"

using filestest::exec;
using filestest::list;
using filestest::pattern;
using filestest::read_fork;
using filestest::tool;
using tqtest::TempDir;

namespace {

// The container formats are registered as the files object does at start-up.
const bool kFormats = (vfs_init(), true);

constexpr uint32_t kStr = 0x53545220;  // 'STR '
constexpr uint32_t kIcn = 0x49434E23;  // 'ICN#'

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each 'STR ' payload starts with its Pascal length byte, so {5, 'h', ...} is "hello";
// ResourceViews reads from offset 1 to step over it. The fork is built afresh on every call and
// compared byte for byte with what the readers return, so the one definition serves as both input
// and expected result.
std::vector<uint8_t> app_rsrc()
{
    return storagetest::build_fork({{kStr, 128, 0, {5, 'h', 'e', 'l', 'l', 'o'}, "Greeting"},
                                    {kStr, 129, 0, {2, 'h', 'i'}, ""},
                                    {kIcn, 128, 0, pattern(256, 7), ""}});
}

// A bare 1440K HFS volume: a folder tree, a file with both forks, a Mac
// Roman name, a name holding '/', and a large fragmented file.
struct HfsVolume {
    // Must stay the first member: the initialiser of image calls dir.file(), and members are
    // initialised in the order they are declared.
    TempDir dir;
    std::string image = dir.file("vol.dsk");
    std::vector<uint8_t> app_data = pattern(5000, 1), plain = pattern(70000, 2);
    // Stays false both when hformat is absent and when any step of the constructor fails. The
    // tests therefore check tool("hformat") first and skip, then assert made, so that a step that
    // fails with the tool present counts as a failure and not as a skip.
    bool made = false;

    HfsVolume()
    {
        if (!tool("hformat"))
            return;
        // 1474560 bytes are 2880 sectors of 512 bytes. The image is written at full size before
        // hformat runs, which lays out the volume over the size it finds.
        std::vector<uint8_t> zeros(1474560, 0);
        std::string h = dir.path();
        std::string bin = dir.file("app.bin"), raw = dir.file("plain.raw");
        // The && chain stops at the first step that fails, and the order matters: hformat needs
        // the image file, hmount makes it the current volume for the hmkdir and hcopy calls, and
        // each folder must exist before something is put in it. With hcopy, -m unpacks the
        // MacBinary file into both forks and -r copies the bytes unchanged into the data fork.
        made = tqtest::write_file(image, zeros) &&
               tqtest::write_file(bin, filestest::macbinary("App", "APPL", "TEST", 0x0100, app_data,
                                                            app_rsrc())) &&
               tqtest::write_file(raw, plain) &&
               exec(h, {"hformat", "-l", "Test Vol", image}) == 0 &&
               exec(h, {"hmount", image}) == 0 && exec(h, {"hmkdir", ":Folder"}) == 0 &&
               exec(h, {"hmkdir", ":Folder:Inner"}) == 0 &&
               exec(h, {"hcopy", "-m", bin, ":Folder:Inner:"}) == 0 &&
               exec(h, {"hcopy", "-r", raw, ":Caf\x8E"}) == 0 &&
               exec(h, {"hcopy", "-r", raw, ":a/b"}) == 0;
        // Outside the && chain, so the volume is let go even when an earlier step failed; the
        // result is ignored because there may be nothing mounted.
        exec(h, {"humount"});
    }
};

TEST(Hfs, ListsAndReadsBothForksByteForByte)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    std::string root = v.image + "/partition1";
    // A volume with no partition map still gets a partition level, so paths have the same shape
    // with and without a map.
    EXPECT_EQ(list(v.image), std::vector<std::string>{"partition1"});
    auto names = list(root);
    EXPECT_TRUE(contains(names, "Folder"));
    // The fixture wrote the name with byte 0x8E, which is e-acute in Mac Roman; the listing must
    // give the two UTF-8 bytes C3 A9.
    EXPECT_TRUE(contains(names, "Caf\xC3\xA9"));  // UTF-8
    // The Mac name "a/b" is listed with ':' because '/' separates shell path components. No other
    // name can collide with it, since ':' is the separator of HFS itself and cannot occur in an
    // HFS name.
    EXPECT_TRUE(contains(names, "a:b"));
    EXPECT_EQ(list(root + "/Folder"), std::vector<std::string>{"Inner"});

    std::string app = root + "/Folder/Inner/App";
    // The second argument of read_fork picks the fork: 0 is the data fork, 1 the resource fork,
    // and 2, used further down, the Finder information.
    EXPECT_EQ(read_fork(app, 0), v.app_data);
    EXPECT_EQ(read_fork(app, 1), app_rsrc());
    // Lookups fold case, and '/' and ':' name the same character.
    EXPECT_EQ(read_fork(root + "/folder/INNER/app", 0), v.app_data);
    // C3 89 is the capital E-acute, so this lookup needs case folding beyond ASCII to reach the
    // file stored with a small one.
    EXPECT_EQ(read_fork(root + "/CAF\xC3\x89", 0), v.plain);
    EXPECT_EQ(read_fork(root + "/a:b", 0), v.plain);

    // Finder information is 32 bytes and begins with the four-byte type and the four-byte creator,
    // here APPL and TEST as given to macbinary(). The /finf path and fork 2 must give the same
    // bytes.
    std::vector<uint8_t> finf = read_fork(app + "/finf", 0);
    ASSERT_EQ(finf.size(), 32u);
    EXPECT_EQ(std::string(finf.begin(), finf.begin() + 8), "APPLTEST");
    EXPECT_EQ(read_fork(app, 2), finf);

    vfs_stat_t st;
    ASSERT_EQ(vfs_stat(app.c_str(), &st), 0);
    EXPECT_EQ(st.type, VFS_TYPE_FILE);
    // The size is that of the data fork alone, 5000 bytes; the resource fork is not added in.
    EXPECT_EQ(st.size, v.app_data.size());
    EXPECT_EQ(st.in_image, 1);
    int error = 0;
    EXPECT_TRUE(read_fork(root + "/Folder/missing", 0, &error).empty());
    EXPECT_EQ(error, -ENOENT);
    // The two errors are kept apart: going below a plain file is -ENOTDIR, while a name that does
    // not exist, such as partition2 on a volume with one partition, is -ENOENT.
    EXPECT_EQ(vfs_stat((root + "/Caf\xC3\xA9/x").c_str(), &st), -ENOTDIR);
    EXPECT_EQ(vfs_stat((v.image + "/partition2").c_str(), &st), -ENOENT);
    // Writing through an image path is refused as read-only, even though the parent directory
    // exists and the name is free.
    EXPECT_EQ(vfs_mkdir((root + "/New").c_str()), -EROFS);
}

TEST(Hfs, ResourceViews)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    std::string app = v.image + "/partition1/Folder/Inner/App";
    // Comparing whole vectors fixes the order too: types come as they stand in the fork, with _raw
    // last. The trailing space in "STR " is part of the name, and paths must keep it.
    EXPECT_EQ(list(app + "/rsrc"), (std::vector<std::string>{"STR ", "ICN#", "_raw"}));
    // Each resource gives two entries, its ID for the contents and ID.info for a text description.
    // Resource 129 has no name and is still listed by its ID.
    EXPECT_EQ(list(app + "/rsrc/STR "),
              (std::vector<std::string>{"128", "128.info", "129", "129.info"}));
    EXPECT_EQ(read_fork(app + "/rsrc/_raw", 0), app_rsrc());
    void *h = nullptr;
    const vfs_ops_t *ops = nullptr;
    ASSERT_EQ(vfs_open((app + "/rsrc/STR /128").c_str(), &h, &ops), 0);
    char bytes[16];
    size_t got = 0;
    // Starting at 1 skips the Pascal length byte. Only 5 bytes remain for the 16 asked for, so
    // this also checks that a short read at the end returns 0 and reports the true count in got.
    ASSERT_EQ(ops->pread(h, 1, bytes, sizeof bytes, &got), 0);
    ops->close(h);
    EXPECT_EQ(std::string(bytes, got), "hello");
    // As a source only the fork views open; a resource is no fork.
    EXPECT_TRUE(read_fork(app + "/rsrc/STR /128", 0).empty());

    ASSERT_EQ(vfs_open((app + "/rsrc/STR /128.info").c_str(), &h, &ops), 0);
    char text[512] = {};
    size_t n = 0;
    ASSERT_EQ(ops->pread(h, 0, text, sizeof text - 1, &n), 0);
    ops->close(h);
    // The resource's name appears in quotes in the .info text; the test looks for just that and
    // leaves the rest of the layout free to change.
    EXPECT_NE(std::string(text, n).find("\"Greeting\""), std::string::npos);

    vfs_stat_t st;
    EXPECT_EQ(vfs_open((app + "/rsrc").c_str(), &h, &ops), -EISDIR);
    // Both a missing ID under a type that exists and a type that the fork does not hold give
    // -ENOENT.
    EXPECT_EQ(vfs_stat((app + "/rsrc/STR /130").c_str(), &st), -ENOENT);
    EXPECT_EQ(vfs_stat((app + "/rsrc/snd ").c_str(), &st), -ENOENT);
    // A file without a resource fork: an empty _raw, no rsrc directory.
    std::string plain = v.image + "/partition1/a:b";
    // With no resource fork the rsrc directory cannot be found, yet rsrc/_raw below it can be
    // statted with size 0. Code that walks the path one component at a time would fail here,
    // because the parent does not exist by itself.
    EXPECT_EQ(vfs_stat((plain + "/rsrc").c_str(), &st), -ENOENT);
    ASSERT_EQ(vfs_stat((plain + "/rsrc/_raw").c_str(), &st), 0);
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(vfs_stat((plain + "/finf").c_str(), &st), 0);  // hcopy -r sets a type
    // Too many components after the marker, or a folder before it: plain paths.
    EXPECT_EQ(vfs_stat((app + "/rsrc/STR /128/x").c_str(), &st), -ENOTDIR);
    // A folder has no resource view, so "rsrc" is looked up as an ordinary name inside Folder and
    // is not there.
    EXPECT_EQ(vfs_stat((v.image + "/partition1/Folder/rsrc").c_str(), &st), -ENOENT);
}

TEST(Hfs, FragmentedCatalogue)
{
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    TempDir dir;
    std::string image = dir.file("frag.dsk"), h = dir.path();
    ASSERT_TRUE(tqtest::write_file(image, std::vector<uint8_t>(1474560, 0)));
    ASSERT_EQ(exec(h, {"hformat", "-l", "Frag", image}), 0);
    ASSERT_EQ(exec(h, {"hmount", image}), 0);
    ASSERT_EQ(exec(h, {"hmkdir", ":D"}), 0);
    // An HFS file record takes 102 bytes before its key is counted, so a 512-byte catalogue node
    // holds at most four. Ninety files therefore spread over many leaves, and a listing has to
    // follow the links between them.
    constexpr int kFiles = 90;
    for (int i = 0; i < kFiles; i++) {
        std::string src = dir.file("f" + std::to_string(i));
        // Every file has its own length, from 100 bytes for i = 0 to 3393 for i = 89, so a lookup
        // that lands on a neighbour's record cannot pass the comparison.
        ASSERT_TRUE(tqtest::write_file(src, pattern(100 + i * 37, i)));
        ASSERT_EQ(exec(h, {"hcopy", "-r", src, ":D:File " + std::to_string(i)}), 0);
    }
    // Removes 0, 3, 6 and so on up to 87, which is 30 of the 90 files. The gaps are spread through
    // the whole catalogue, and 60 files must remain.
    for (int i = 0; i < kFiles; i += 3)
        ASSERT_EQ(exec(h, {"hdel", ":D:File " + std::to_string(i)}), 0);
    exec(h, {"humount"});
    auto names = list(image + "/partition1/D");
    EXPECT_EQ(names.size(), size_t(kFiles - kFiles / 3));
    // Checks both directions: deleted names must be gone from the listing, and each survivor must
    // still give its own contents.
    for (int i = 0; i < kFiles; i++) {
        std::string p = image + "/partition1/D/File " + std::to_string(i);
        if (i % 3 == 0)
            EXPECT_FALSE(contains(names, "File " + std::to_string(i)));
        else
            EXPECT_EQ(read_fork(p, 0), pattern(100 + i * 37, i)) << p;
    }
}

// A file written into the holes of a full volume: more than the three
// extents its catalogue record holds and the eight of one overflow record,
// the rest in the extents overflow file, read back as hfsutils reads it.
TEST(Hfs, LaterExtentsComeFromTheOverflowFile)
{
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    TempDir dir;
    std::string image = dir.file("holes.dsk"), h = dir.path();
    // 819200 bytes are 800K, small enough that at most 27 files of 30000 bytes fit and the fill
    // loop below ends quickly.
    ASSERT_TRUE(tqtest::write_file(image, std::vector<uint8_t>(819200, 0)));
    ASSERT_EQ(exec(h, {"hformat", "-l", "Holes", image}), 0);
    ASSERT_EQ(exec(h, {"hmount", image}), 0);
    // Fill the volume with small files, then free every other one.
    constexpr size_t kSmall = 30000;
    int files = 0;
    ASSERT_TRUE(tqtest::write_file(dir.file("small"), pattern(kSmall, 5)));
    // The loop normally ends when hcopy fails on a full volume; 200 is only a limit against
    // running on. Afterwards files is the number of complete copies, numbered 0 to files - 1, and
    // F<files> is the one that failed.
    while (files < 200 &&
           exec(h, {"hcopy", "-r", dir.file("small"), ":F" + std::to_string(files)}) == 0)
        files++;
    ASSERT_GT(files, 12);
    // The failed copy may or may not have left an entry behind, so the result of hdel is ignored.
    exec(h, {"hdel", ":F" + std::to_string(files)});  // a partial copy, if any
    // Deleting the even numbers leaves each odd-numbered file standing between two holes, so the
    // holes cannot join into longer runs.
    for (int i = 0; i < files; i += 2)
        ASSERT_EQ(exec(h, {"hdel", ":F" + std::to_string(i)}), 0);
    // A hole holds one small file: 30000 bytes round up to 59 blocks of 512. The big file has
    // 360000 bytes, or 704 blocks, so it needs twelve such holes and with them more than the 3 + 8
    // = 11 extents found before a second overflow record is needed. A smaller multiple could leave
    // that second record untested.
    std::vector<uint8_t> big = pattern(kSmall * 12, 99);
    ASSERT_TRUE(tqtest::write_file(dir.file("big"), big));
    ASSERT_EQ(exec(h, {"hcopy", "-r", dir.file("big"), ":Big"}), 0);
    ASSERT_EQ(exec(h, {"hcopy", "-r", ":Big", dir.file("back")}), 0);
    exec(h, {"humount"});
    // Asserted before our own reader is tried: if hfsutils cannot return the same bytes, the
    // volume was not made as intended and the checks below would mean nothing.
    ASSERT_EQ(tqtest::read_file(dir.file("back")), big) << "hfsutils reads it back";
    EXPECT_EQ(read_fork(image + "/partition1/Big", 0), big);
    // Read in pieces, as a copy or a guest reads it: a piece that starts
    // inside a later extent must still find the overflow record that holds
    // it, past the records wholly before it.
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    ASSERT_EQ(vfs_open((image + "/partition1/Big").c_str(), &handle, &ops), 0);
    std::vector<uint8_t> pieces(big.size());
    // Pieces are 10000 bytes and the file 360000, so there are exactly 36 of them, the last one
    // ends at the end of the file, and every pread has to fill its piece. Most pieces start in the
    // middle of an extent.
    for (size_t at = 0; at < big.size(); at += kSmall / 3) {
        size_t got = 0;
        ASSERT_EQ(ops->pread(handle, (int64_t)at, &pieces[at], kSmall / 3, &got), 0) << at;
        ASSERT_EQ(got, kSmall / 3) << at;
    }
    ops->close(handle);
    EXPECT_TRUE(pieces == big) << "read in pieces";
    // The small files that stayed between the holes must be unchanged, which shows that extents of
    // the big file are not mixed up with theirs.
    for (int i = 1; i < files; i += 2)
        EXPECT_EQ(read_fork(image + "/partition1/F" + std::to_string(i), 0), pattern(kSmall, 5));
}

// An Apple partition map in front of an HFS volume.
TEST(Hfs, PartitionMapSelectsPartitions)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    std::vector<uint8_t> vol = tqtest::read_file(v.image);
    // The first 64 sectors hold the driver descriptor in sector 0 and the two map entries in
    // sectors 1 and 2; the rest stay zero. The HFS volume is appended after them and so begins at
    // sector 64.
    std::vector<uint8_t> disk(64 * 512, 0);
    // Stores x with its highest byte first, as the partition map requires: for i = 0 the shift is
    // 24, for i = 3 it is 0.
    auto put32 = [&](size_t at, uint32_t x) {
        for (int i = 0; i < 4; i++)
            disk[at + i] = uint8_t(x >> (24 - 8 * i));
    };
    disk[0] = 'E';
    disk[1] = 'R';
    // Bytes 2 and 3 form the big-endian block size, 0x0200 = 512; byte 3 is already zero. The next
    // field is the size of the whole disk in blocks, 64 + 2880 = 2944 here.
    disk[2] = 2;
    put32(4, 64 + (uint32_t)(vol.size() / 512));
    // Starts and counts are in 512-byte sectors. The map covers sectors 1 to 63, and the volume
    // follows at 64, which must agree with the size of the disk vector before the volume is
    // appended.
    struct Part {
        uint32_t start, count;
        const char *name, *type;
    } parts[] = {{1, 63, "Apple", "Apple_partition_map"},
                 {64, (uint32_t)(vol.size() / 512), "Untitled", "Apple_HFS"}};
    for (int i = 0; i < 2; i++) {
        size_t b = (size_t)(i + 1) * 512;
        disk[b] = 'P';
        disk[b + 1] = 'M';
        // Every entry repeats the number of entries in the map, so a reader can learn from the
        // first one how many to read.
        put32(b + 4, 2);
        put32(b + 8, parts[i].start);
        put32(b + 12, parts[i].count);
        // Name and type are zero-padded fields of 32 bytes. Copying strlen bytes is enough because
        // the disk vector starts out zeroed.
        std::memcpy(&disk[b + 16], parts[i].name, std::strlen(parts[i].name));
        std::memcpy(&disk[b + 48], parts[i].type, std::strlen(parts[i].type));
    }
    disk.insert(disk.end(), vol.begin(), vol.end());
    std::string image = v.dir.file("apm.img");
    ASSERT_TRUE(tqtest::write_file(image, disk));
    EXPECT_EQ(list(image), (std::vector<std::string>{"partition1", "partition2"}));
    int error = 0;
    list(image + "/partition1", &error);
    EXPECT_EQ(error, -ENOTDIR);  // the map itself has no reader
    // A leading zero is accepted: the suffix is taken as a number, so partition02 is partition2.
    // The list below fixes the limits: zero, trailing characters, a sign, no digits at all and a
    // shortened prefix are each -ENOENT.
    EXPECT_EQ(read_fork(image + "/partition02/Folder/Inner/App", 1), app_rsrc());
    for (const char *bad : {"partition0", "partition2x", "partition+2", "partitionX", "p2"}) {
        vfs_stat_t st;
        EXPECT_EQ(vfs_stat((image + "/" + bad).c_str(), &st), -ENOENT) << bad;
    }
}

struct IsoCase {
    const char *name;
    std::vector<std::string> args;
    bool exact_names;  // Rock Ridge or Joliet keep the names' case
};

TEST(Iso9660, ImagesFromTheToolsReadBack)
{
    TempDir dir;
    std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((tree + "/Sub").c_str(), 0777), 0);
    // 300000 bytes cover 147 sectors of 2048 with the last one partly filled; the 10-byte file
    // stays within a single sector.
    std::vector<uint8_t> big = pattern(300000, 3), small = pattern(10, 4);
    ASSERT_TRUE(tqtest::write_file(tree + "/Sub/Big.dat", big));
    ASSERT_TRUE(tqtest::write_file(tree + "/small.txt", small));
    std::vector<IsoCase> cases = {
        {"genisoimage plain", {"genisoimage", "-quiet"}, false},
        {"genisoimage Rock Ridge", {"genisoimage", "-quiet", "-R"}, true},
        {"genisoimage Joliet", {"genisoimage", "-quiet", "-J"}, true},
        {"xorriso Rock Ridge and Joliet", {"xorriso", "-as", "mkisofs", "-R", "-J"}, true},
    };
    int index = 0;
    // The reference is not const because each round appends the output options to its own args.
    for (IsoCase &c : cases) {
        // A missing tool drops only its own row. GTEST_SKIP would leave the test function and lose
        // the remaining rows too.
        if (!tool(c.args[0].c_str())) {
            // xorriso (Debian package xorriso) is not in every test set-up yet.
            std::printf("skipped: %s (%s is not installed)\n", c.name, c.args[0].c_str());
            continue;
        }
        std::string iso = dir.file("cd" + std::to_string(index++) + ".iso");
        c.args.insert(c.args.end(), {"-o", iso, tree});
        ASSERT_EQ(exec(dir.path(), c.args), 0) << c.name;
        EXPECT_EQ(list(iso), std::vector<std::string>{"partition1"}) << c.name;
        std::string root = iso + "/partition1";
        auto names = list(root);
        if (c.exact_names) {
            EXPECT_TRUE(contains(names, "Sub") && contains(names, "small.txt")) << c.name;
        } else {
            // Plain ISO 9660 names are limited to capitals, so the listing shows SUB and
            // SMALL.TXT. The reads below use the original spelling and depend on lookups folding
            // case.
            EXPECT_TRUE(contains(names, "SUB") && contains(names, "SMALL.TXT")) << c.name;
        }
        // Plain names are found whatever the case of the query.
        EXPECT_EQ(read_fork(root + "/Sub/Big.dat", 0), big) << c.name;
        EXPECT_EQ(read_fork(root + "/small.txt", 0), small) << c.name;
        // These images were made without any Mac data, so the resource fork reads as empty.
        EXPECT_TRUE(read_fork(root + "/small.txt", 1).empty()) << c.name;
    }
}

TEST(Iso9660, HfsHybridShowsBothViews)
{
    if (!tool("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    TempDir dir;
    std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
    std::vector<uint8_t> data = pattern(4000, 5);
    ASSERT_TRUE(tqtest::write_file(tree + "/ReadMe", data));
    std::string iso = dir.file("hybrid.iso");
    ASSERT_EQ(
        exec(dir.path(), {"genisoimage", "-quiet", "-hfs", "-R", "-V", "Hybrid", "-o", iso, tree}),
        0);
    auto parts = list(iso);
    ASSERT_FALSE(parts.empty());
    // The ISO 9660 view has a fixed name of its own and is listed after the numbered partitions,
    // so it does not shift their numbers.
    EXPECT_EQ(parts.back(), "iso9660");
    EXPECT_EQ(read_fork(iso + "/iso9660/ReadMe", 0), data);
    // The HFS side is one of the partitions of the map.
    bool found = false;
    // The number of the HFS partition is not assumed. Partitions that cannot be read as a volume
    // give empty data, which never equals the 4000-byte file.
    for (const std::string &p : parts)
        if (p != "iso9660" && read_fork(iso + "/" + p + "/ReadMe", 0) == data)
            found = true;
    EXPECT_TRUE(found);
}

// Archives and disk images nested in each other.
TEST(Containers, NestedPathsResolveThroughEveryLevel)
{
    HfsVolume v;
    if (!tool("hformat") || !tool("zip"))
        GTEST_SKIP() << "hfsutils or zip is not installed";
    ASSERT_TRUE(v.made);
    std::string stuff = v.dir.file("stuff");
    ASSERT_EQ(mkdir(stuff.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((stuff + "/Docs").c_str(), 0777), 0);
    ASSERT_TRUE(tqtest::write_file(stuff + "/Docs/note.txt", {'n', 'o', 't', 'e'}));
    // The image moves into the tree that is about to be zipped, so v.image no longer names a file.
    // From here on the volume can only be reached through the archive.
    ASSERT_EQ(std::rename(v.image.c_str(), (stuff + "/disk.dsk").c_str()), 0);
    std::string out;
    // zip runs inside the directory so that members are stored as stuff/... and not under the full
    // temporary path.
    ASSERT_EQ(tqtest::run("cd " + v.dir.path() + " && zip -qr a.zip stuff", &out), 0);
    std::string zip = v.dir.file("a.zip");

    EXPECT_EQ(list(zip), std::vector<std::string>{"stuff"});
    EXPECT_EQ(read_fork(zip + "/stuff/Docs/note.txt", 0),
              (std::vector<uint8_t>{'n', 'o', 't', 'e'}));
    // One path goes through two containers, first the zip archive and then the disk image stored
    // in it, before reaching folders on the HFS volume.
    std::string app = zip + "/stuff/disk.dsk/partition1/Folder/Inner/App";
    EXPECT_EQ(read_fork(app, 0), v.app_data);
    EXPECT_EQ(read_fork(app, 1), app_rsrc());
    EXPECT_EQ(list(app + "/rsrc/ICN#"), (std::vector<std::string>{"128", "128.info"}));
    EXPECT_TRUE(vfs_path_is_container((zip + "/stuff/disk.dsk").c_str()));
    EXPECT_FALSE(vfs_path_is_container((zip + "/stuff/Docs/note.txt").c_str()));

    // A container's own path: a file to stat, its root to list, not a directory to enter.
    vfs_stat_t st;
    ASSERT_EQ(vfs_stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.type, VFS_TYPE_FILE);
    EXPECT_EQ(vfs_chdir(zip.c_str()), -ENOTDIR);
    // A MacBinary file opens as the one member it wraps, with both forks.
    std::string bin = v.dir.file("app.bin");
    EXPECT_EQ(list(bin), std::vector<std::string>{"App"});
    // The member is called App; finding it as "app" shows that case is folded for members of a
    // MacBinary file as well.
    EXPECT_EQ(read_fork(bin + "/app", 0), v.app_data);
    EXPECT_EQ(read_fork(bin + "/App/rsrc/_raw", 0), app_rsrc());
    std::vector<uint8_t> finf = read_fork(bin + "/App/finf", 0);
    ASSERT_EQ(finf.size(), 32u);
    EXPECT_EQ(std::string(finf.begin(), finf.begin() + 8), "APPLTEST");
    // An archive member without Finder information has none.
    EXPECT_EQ(vfs_stat((zip + "/stuff/Docs/note.txt/finf").c_str(), &st), -ENOENT);
}

// Member names that try to leave the archive stay inside it, and archive
// symbolic links never reach host files.
TEST(Containers, HostileArchiveNamesStayInside)
{
    TempDir dir;
    std::string out;
    // The archives are written from Python so that the member names go in exactly as given. For
    // the zip file the name is assigned to i.filename after the ZipInfo is made, which leaves
    // parts such as ".." in place.
    std::string script =
        "import tarfile, io\n"
        "t = tarfile.open('" +
        dir.file("evil.tar") +
        "', 'w')\n"
        "def add(name, data):\n"
        "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
        "add('../escape.txt', b'inside1')\n"
        "add('/abs.txt', b'inside2')\n"
        "add('ok/file.txt', b'inside3')\n"
        "l = tarfile.TarInfo('ok/link'); l.type = tarfile.SYMTYPE; l.linkname = '/etc/hostname'\n"
        "t.addfile(l)\n"
        "t.close()\n"
        "import zipfile\n"
        "z = zipfile.ZipFile('" +
        dir.file("evil.zip") +
        "', 'w')\n"
        "for n, d in (('../escape.txt', b'x'), ('/abs.txt', b'y'), ('ok/./../../up', b'z'), "
        "('ok/file.txt', b'w')):\n"
        "    i = zipfile.ZipInfo('ok'); i.filename = n; z.writestr(i, d)\n"
        "z.close()\n";
    ASSERT_TRUE(
        tqtest::write_file(dir.file("mk.py"), std::vector<uint8_t>(script.begin(), script.end())));
    ASSERT_EQ(tqtest::run("python3 " + dir.file("mk.py"), &out), 0) << out;
    // This host file sits beside the archive under the name that ../escape.txt would reach. Its
    // contents are "host" and the archive member's are "inside1", so the bytes read show which of
    // the two was opened.
    ASSERT_TRUE(tqtest::write_file(dir.file("escape.txt"), {'h', 'o', 's', 't'}));
    std::string tar = dir.file("evil.tar");
    EXPECT_EQ(read_fork(tar + "/ok/file.txt", 0),
              (std::vector<uint8_t>{'i', 'n', 's', 'i', 'd', 'e', '3'}));
    // ".." is taken lexically before anything is entered: the host's file.
    EXPECT_EQ(read_fork(tar + "/../escape.txt", 0), (std::vector<uint8_t>{'h', 'o', 's', 't'}));
    // Whatever the archive holds under a link, it is never the host file.
    std::vector<uint8_t> host = tqtest::read_file("/etc/hostname");
    std::vector<uint8_t> link = read_fork(tar + "/ok/link", 0);
    // /etc/hostname may be missing or empty on the test machine. An empty result for the link
    // would then equal it without meaning anything, so the comparison is made only when there is
    // something to compare.
    if (!host.empty()) {
        EXPECT_NE(link, host);
    }
    // No listed name leads out: none is empty, "." or "..".
    for (const std::string &archive : {tar, dir.file("evil.zip")}) {
        auto names = list(archive);
        EXPECT_TRUE(contains(names, "ok")) << archive;
        for (const std::string &n : names)
            EXPECT_TRUE(!n.empty() && n != "." && n != "..") << archive << ": " << n;
    }
}

// ---------------------------------------------------------------------------
// Hostile volumes: patched copies of a real one.

struct Patched {
    std::vector<uint8_t> bytes;
    // Worked out once from the undamaged bytes and not updated by put16 or put32. That lets a test
    // overwrite a header field and still find nodes where they really are.
    uint32_t block_size = 0, alloc_start = 0, cat_start = 0, node_size = 0;

    // Needs an intact HFS image. Offsets are relative to the volume header at 1024 and use two
    // units: the start of the allocation area is in 512-byte sectors, the start of the catalogue
    // in allocation blocks. Hence alloc_start and block_size must be set before cat_start, and
    // cat_start before node_size, which is read from the catalogue's header node.
    explicit Patched(const std::vector<uint8_t> &v) : bytes(v)
    {
        const uint8_t *m = bytes.data() + 1024;
        block_size = be32(m + 20);
        alloc_start = be16(m + 28) * 512;
        cat_start = alloc_start + be16(m + 150) * block_size;
        node_size = be16(bytes.data() + cat_start + 32);
    }
    static uint32_t be16(const uint8_t *p) { return p[0] << 8 | p[1]; }
    static uint32_t be32(const uint8_t *p) { return be16(p) << 16 | be16(p + 2); }
    // Keeps only the low 16 bits of v, and put32 depends on that: 0x7FFFFFFF is stored as 0x7FFF
    // and then 0xFFFF.
    void put16(size_t at, uint32_t v)
    {
        bytes[at] = uint8_t(v >> 8);
        bytes[at + 1] = uint8_t(v);
    }
    void put32(size_t at, uint32_t v)
    {
        put16(at, v >> 16);
        put16(at + 2, v);
    }
    // Counts nodes straight on from the start of the catalogue's first extent, so it is right only
    // for nodes inside that extent.
    uint8_t *node(uint32_t n) { return bytes.data() + cat_start + n * node_size; }
    // The header node records the number of the first leaf, which need not be 1; a value of 0
    // means that there is none.
    uint32_t first_leaf() { return be32(node(0) + 24); }
};

// Drops its own reference right after mounting, so a mounted volume has to live on what it holds
// itself. Returns null if the reader refuses the bytes; otherwise the caller must unmount, and the
// callers here do so while their byte vector still exists.
void *mount_bytes(const std::vector<uint8_t> &bytes, const fs_reader_t &reader)
{
    source_t *s = source_new_memory(bytes.data(), bytes.size(), false, "patched");
    void *v = reader.mount(s, 0, bytes.size());
    source_release(s);
    return v;
}

TEST(Hostile, HfsCatalogueDamageIsRefusedOrBounded)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    const std::vector<uint8_t> good = tqtest::read_file(v.image);
    // The unpatched volume must mount first; otherwise the refusals below could come from the
    // fixture and not from the patch.
    void *vol = mount_bytes(good, hfs_reader);
    ASSERT_NE(vol, nullptr);
    hfs_unmount(vol);

    {  // A leaf linking to itself: the walk ends.
        Patched p(good);
        uint32_t leaf = p.first_leaf();
        ASSERT_NE(leaf, 0u);
        // The first four bytes of a node are the number of the next one. Subtracting bytes.data()
        // turns the node pointer into the offset that put32 expects. A walk that only followed the
        // links would never finish.
        p.put32(p.node(leaf) - p.bytes.data(), leaf);
        vol = mount_bytes(p.bytes, hfs_reader);
        ASSERT_NE(vol, nullptr);
        hfs_unmount(vol);
    }
    {  // A leaf link far past the catalogue.
        Patched p(good);
        p.put32(p.node(p.first_leaf()) - p.bytes.data(), 0x7FFFFFFF);
        vol = mount_bytes(p.bytes, hfs_reader);
        EXPECT_NE(vol, nullptr);
        hfs_unmount(vol);
    }
    {  // An absurd record count refuses the volume.
        Patched p(good);
        // The record count is at offset 10 of a node. 65535 records would need 131070 bytes for
        // their offsets alone, far more than a 512-byte node has. Unlike a bad link or a bad
        // record, this refuses the whole volume.
        p.put16(p.node(p.first_leaf()) + 10 - p.bytes.data(), 0xFFFF);
        EXPECT_EQ(mount_bytes(p.bytes, hfs_reader), nullptr);
    }
    {  // Record offsets pointing anywhere are skipped as malformed.
        Patched p(good);
        uint8_t *n = p.node(p.first_leaf());
        // Record offsets are stored backwards from the end of the node: with 512-byte nodes,
        // record 0 is at 510, record 1 at 508 and so on. The new values 0xFFF0 down to 0xFFED all
        // lie outside the node.
        for (uint32_t i = 0; i < 4; i++)
            p.put16(n + p.node_size - 2 * (i + 1) - p.bytes.data(), 0xFFF0 - i);
        vol = mount_bytes(p.bytes, hfs_reader);
        EXPECT_NE(vol, nullptr);
        hfs_unmount(vol);
    }
    // Each row overwrites one field of the volume header: at is relative to that header, which
    // itself starts at 1024, and width selects put32 or put16. 0x4000001 is one byte more than 64
    // MiB, so it tests just beyond the limit.
    struct MdbCase {
        const char *what;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"zero block size", 20, 0, 4},
        {"block size not a multiple of 512", 20, 1000, 4},
        {"catalogue size 0", 146, 0, 4},
        {"catalogue over 64 MiB", 146, 0x4000001, 4},
        {"catalogue under 120 bytes", 146, 100, 4},
        {"catalogue past the volume", 150, 0xFFFF, 2},
    };
    for (const MdbCase &c : cases) {
        Patched p(good);
        if (c.width == 4)
            p.put32(1024 + c.at, c.value);
        else
            p.put16(1024 + c.at, c.value);
        void *bad = mount_bytes(p.bytes, hfs_reader);
        EXPECT_EQ(bad, nullptr) << c.what;
        hfs_unmount(bad);
    }
    // A window too small, or another signature, mounts nothing.
    source_t *s = source_new_memory(good.data(), good.size(), false, "w");
    // The volume header takes the 512 bytes from 1024 to 1535, so 1536 bytes are the least that
    // can hold it and 1535 is one short. The next call moves the window by 512, so another sector
    // lies where the header is expected.
    EXPECT_EQ(hfs_mount(s, 0, 1535), nullptr);
    EXPECT_EQ(hfs_mount(s, 512, good.size() - 512), nullptr);
    source_release(s);
}

TEST(Hostile, HfsExtentsPastTheVolumeReadAsZeros)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    std::vector<uint8_t> bytes = tqtest::read_file(v.image);
    source_t *s = source_new_memory(bytes.data(), bytes.size(), false, "w");
    void *vol = hfs_mount(s, 0, bytes.size());
    source_release(s);
    ASSERT_NE(vol, nullptr);
    const char *path[] = {"a:b"};
    fs_entry_t e;
    ASSERT_EQ(hfs_stat(vol, path, 1, &e), 0);
    // e is the caller's own entry, so changing it leaves the volume alone and tests hfs_read_fork
    // by itself. The second extent has the largest start and count that fit, so adding or
    // multiplying them in 32 bits would wrap round.
    e.data_fork.extents[0].start = 0xFFFF;
    e.data_fork.extents[1] = {0xFFFFFFFF, 0xFFFFFFFF};
    // Filled with 0xAA so that the zeros checked below must have been written by the read and were
    // not there before.
    std::vector<uint8_t> out(4096, 0xAA);
    size_t done = 0;
    ASSERT_EQ(hfs_read_fork(vol, &e, 0, 0, out.data(), out.size(), &done), 0);
    EXPECT_EQ(done, out.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    // A read that starts exactly at the end of the fork succeeds with no bytes, and done has to be
    // reset from the 4096 left by the read before.
    EXPECT_EQ(hfs_read_fork(vol, &e, 0, e.data_length, out.data(), out.size(), &done), 0);
    EXPECT_EQ(done, 0u);
    hfs_unmount(vol);
}

TEST(Hostile, IsoDirectoryDamageIsRefused)
{
    if (!tool("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    TempDir dir;
    std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
    ASSERT_TRUE(tqtest::write_file(tree + "/A.TXT", pattern(100, 1)));
    std::string iso = dir.file("x.iso");
    ASSERT_EQ(exec(dir.path(), {"genisoimage", "-quiet", "-o", iso, tree}), 0);
    const std::vector<uint8_t> good = tqtest::read_file(iso);
    auto le32 = [](const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24; };
    // The primary volume descriptor is in sector 16, at byte 32768, and holds the root directory's
    // record at offset 156. Offset 2 within a record is the little-endian sector number of its
    // contents.
    uint32_t root = le32(good.data() + 32768 + 156 + 2);
    {  // A root directory larger than the volume.
        std::vector<uint8_t> b = good;
        // A record's length field starts at offset 10 with the lowest byte first, so its fourth
        // byte is the highest: 0x7F there claims almost 2 GiB.
        b[32768 + 156 + 10 + 3] = 0x7F;
        EXPECT_EQ(mount_bytes(b, iso_reader), nullptr);
    }
    {  // A file extent past the volume fails its read, a record overrunning its directory
        // fails the listing.
        std::vector<uint8_t> b = good;
        // A directory record begins with its own length, so adding b[at] moves on to the next one.
        // After "." and ".." at stands on the record of A.TXT, and the second half of this block
        // uses it again.
        size_t at = (size_t)root * 2048;
        at += b[at];       // "."
        at += b[at];       // ".."
        // Setting the three low bytes gives sector 0xFFFFFF, about 32 GiB into the image. The
        // directory itself is still sound, so mounting and lookup must succeed and only the read
        // may fail.
        b[at + 2] = 0xFF;  // A.TXT's extent
        b[at + 3] = 0xFF;
        b[at + 4] = 0xFF;
        void *vol = mount_bytes(b, iso_reader);
        ASSERT_NE(vol, nullptr);
        const char *path[] = {"a.txt"};
        fs_entry_t e;
        ASSERT_EQ(iso_lookup(vol, path, 1, &e), 0);
        uint8_t buf[16];
        size_t done = 0;
        EXPECT_EQ(iso_read_fork(vol, &e, 0, 0, buf, sizeof buf, &done), -EIO);
        iso_unmount(vol);

        b[at] = 250;  // the record's length now runs past the directory's content
        std::fill(b.begin() + (long)at + 34, b.begin() + (long)(root * 2048 + 2048), 0);
        // The "." and ".." records take 34 bytes each, so at is 68 into the directory and the new
        // length is 168, while the record at 68 claims 250 bytes and would end at 318. Clearing
        // the byte at offset 11 matters, because the old length of 2048 is held there.
        b[root * 2048 + 10] = (uint8_t)(at - root * 2048 + 100);  // root length
        b[root * 2048 + 11] = 0;
        // The root's length is also stored in the volume descriptor, so the same value goes there
        // to keep the two copies equal. The overlong record is then the only disagreement, and
        // mounting still succeeds.
        b[32768 + 156 + 10] = b[root * 2048 + 10];
        b[32768 + 156 + 11] = 0;
        vol = mount_bytes(b, iso_reader);
        ASSERT_NE(vol, nullptr);
        void *h = iso_dir_open(vol, 0);
        ASSERT_NE(h, nullptr);
        int rc;
        // iso_dir_next returns a positive value for each entry, 0 at a normal end and a negative
        // error. The loop stops on both of the latter, and the check after it requires the error.
        while ((rc = iso_dir_next(h, &e)) > 0) {
        }
        EXPECT_EQ(rc, -EIO);
        iso_closedir(h);
        iso_unmount(vol);
    }
}

}  // namespace

namespace {

TEST(ExportRaw, WritesTheDiskBehindAShellPath)
{
    HfsVolume v;
    if (!tool("hformat") || !tool("zip"))
        GTEST_SKIP() << "hfsutils or zip is not installed";
    ASSERT_TRUE(v.made);
    std::string out;
    std::vector<uint8_t> disk = tqtest::read_file(v.image);
    ASSERT_EQ(tqtest::run("cd " + v.dir.path() + " && zip -q d.zip vol.dsk", &out), 0);
    std::string dst = v.dir.file("flat.raw");
    char message[128] = {};
    ASSERT_EQ(export_raw((v.dir.file("d.zip") + "/vol.dsk").c_str(), dst.c_str(), message,
                         sizeof message),
              0)
        << message;
    // The export must be the unpacked disk image itself, byte for byte, and not the compressed
    // member of the archive.
    EXPECT_EQ(tqtest::read_file(dst), disk);

    struct Case {
        std::string src, dst;
        int rc;
        const char *message;
    } cases[] = {
        {v.image, dst, -EIO, "export_raw: write failed (destination exists or not writable)"},
        {v.dir.file("missing"), dst + "2", -ENOENT, "export_raw: source is not a file"},
        {v.dir.file("app.bin"), dst + "3", -EIO,
         "export_raw: source is not a recognised disk image"},
        {v.image + "/partition1/a:b/x", dst + "4", -ENOTDIR,
         "export_raw: cannot resolve source path"},
    };
    for (const Case &c : cases) {
        // Cleared for each row so that a message left by the row before cannot satisfy the
        // comparison.
        message[0] = 0;
        EXPECT_EQ(export_raw(c.src.c_str(), c.dst.c_str(), message, sizeof message), c.rc) << c.src;
        EXPECT_STREQ(message, c.message) << c.src;
    }
    EXPECT_EQ(export_raw(nullptr, dst.c_str(), message, sizeof message), -EINVAL);
    EXPECT_STREQ(message, "export_raw: missing src/dst");
}

}  // namespace

namespace {

// Resource forks and Finder information given to genisoimage as AppleDouble
// side files: associated files and Apple extensions on the ISO 9660 side,
// both forks on the HFS side of a hybrid.
TEST(Iso9660, AppleExtensionsAndAssociatedFiles)
{
    if (!tool("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    TempDir dir;
    std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
    std::vector<uint8_t> data = pattern(400, 11), rsrc = app_rsrc();
    archive_extracted_t member = {};
    member.mac_type = 0x54455854;     // TEXT
    member.mac_creator = 0x74747874;  // ttxt
    member.finder_flags = 0x0100;
    // Points into the rsrc vector without copying it, so that vector has to outlive the call
    // below.
    member.rsrc = {rsrc.data(), rsrc.size(), 0};
    uint8_t *side = nullptr;
    size_t side_len = 0;
    ASSERT_EQ(archive_member_appledouble(&member, &side, &side_len), 0);
    // The AppleDouble buffer is handed over to the caller, who has to free it; the bytes are
    // copied first because they are written out after the free.
    std::vector<uint8_t> ad(side, side + side_len);
    std::free(side);
    ASSERT_TRUE(tqtest::write_file(tree + "/Doc", data));
    // The "._" prefix pairs the side file with Doc, which is how genisoimage finds it when
    // --osx-double is given.
    ASSERT_TRUE(tqtest::write_file(tree + "/._Doc", ad));

    std::string iso = dir.file("apple.iso"), hybrid = dir.file("hybrid.iso");
    ASSERT_EQ(exec(dir.path(),
                   {"genisoimage", "-quiet", "-apple", "-R", "--osx-double", "-o", iso, tree}),
              0);
    ASSERT_EQ(
        exec(dir.path(), {"genisoimage", "-quiet", "-hfs", "--osx-double", "-o", hybrid, tree}), 0);
    std::vector<std::string> paths = {iso + "/partition1/Doc"};
    for (const std::string &p : list(hybrid))
        paths.push_back(hybrid + "/" + p + "/Doc");
    // An empty read is passed over in the loop, so a file that wrongly came back empty would go
    // unnoticed there. Counting the paths that did give data and requiring at least three closes
    // that gap.
    int readable = 0;
    for (const std::string &p : paths) {
        std::vector<uint8_t> got = read_fork(p, 0);
        if (got.empty())
            continue;  // the map and driver partitions of the hybrid
        readable++;
        EXPECT_EQ(got, data) << p;
        EXPECT_EQ(read_fork(p, 1), rsrc) << p;
        // A hybrid's ISO 9660 side carries no Apple extensions (no -apple).
        if (p.find("hybrid.iso/iso9660") != std::string::npos)
            continue;
        std::vector<uint8_t> info = read_fork(p + "/finf", 0);
        ASSERT_EQ(info.size(), 32u) << p;
        EXPECT_EQ(std::string(info.begin(), info.begin() + 8), "TEXTttxt") << p;
    }
    EXPECT_GE(readable, 3);  // the plain CD, the hybrid's HFS side and its ISO 9660 side
}

}  // namespace

namespace {

TEST(Hfs, CatalogueHeaderEdgesAndTheirMessages)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    const std::vector<uint8_t> good = tqtest::read_file(v.image);
    const char *root[] = {"Folder"};
    fs_entry_t e;
    {  // No first leaf: a volume without files.
        Patched p(good);
        // Offset 24 of the header node is the number of the first leaf. With 0 there the volume
        // still mounts, but lookups find nothing and the root directory ends at once.
        p.put32(p.node(0) + 24 - p.bytes.data(), 0);
        void *vol = mount_bytes(p.bytes, hfs_reader);
        ASSERT_NE(vol, nullptr);
        EXPECT_EQ(hfs_stat(vol, root, 1, &e), -ENOENT);
        void *dir = hfs_opendir(vol, hfs_reader.root_id);
        EXPECT_EQ(hfs_readdir(dir, &e), 0);
        hfs_closedir(dir);
        hfs_unmount(vol);
    }
    {  // A node size field of 0 means 512-byte nodes.
        Patched p(good);
        // The patch below is harmless only if the real node size is 512, since 0 is read as that
        // size; with larger nodes the lookup would fail for another reason.
        ASSERT_EQ(p.node_size, 512u);
        p.put16(p.node(0) + 32 - p.bytes.data(), 0);
        void *vol = mount_bytes(p.bytes, hfs_reader);
        ASSERT_NE(vol, nullptr);
        EXPECT_EQ(hfs_stat(vol, root, 1, &e), 0);
        EXPECT_STREQ(hfs_volume_name(vol), "Test Vol");
        hfs_unmount(vol);
    }
    {  // A catalogue larger than its inline extents: what they hold is read, and said.
        Patched p(good);
        uint32_t size = Patched::be32(p.bytes.data() + 1024 + 146);
        // Only the stated size grows, by 4096 bytes, and the extents stay as they are. The old
        // size equals what they hold, which is why it appears in the expected message. Folder is
        // in the part that can be read and must still be found.
        p.put32(1024 + 146, size + 4096);
        // Has to exist before mount_bytes is called, because the message is logged while mounting.
        tqtest::LogCapture log({"image"}, 1);
        void *vol = mount_bytes(p.bytes, hfs_reader);
        ASSERT_NE(vol, nullptr);
        EXPECT_EQ(hfs_stat(vol, root, 1, &e), 0);
        hfs_unmount(vol);
        EXPECT_TRUE(log.contains("HFS catalog is " + std::to_string(size + 4096) +
                                 " bytes, its 3 inline extents hold " + std::to_string(size) +
                                 "; the rest (in the extents overflow file) is not read"))
            << log.text();
    }
    {  // Malformed records are counted and said once.
        Patched p(good);
        uint8_t *n = p.node(p.first_leaf());
        // Record 0's offset is the last two bytes of the node. A node's header takes 14 bytes, so
        // an offset of 3 falls inside it. Only this record is damaged, and the count in the
        // message must be exactly 1.
        p.put16(n + p.node_size - 2 - p.bytes.data(), 3);  // first record starts inside the header
        tqtest::LogCapture log({"image"}, 1);
        void *vol = mount_bytes(p.bytes, hfs_reader);
        ASSERT_NE(vol, nullptr);
        hfs_unmount(vol);
        EXPECT_TRUE(log.contains("HFS catalog: 1 malformed record(s) skipped; the files they "
                                 "describe will not be found"))
            << log.text();
    }
}

TEST(Containers, HandlesKeepABusyMountAliveAndAnswerBusy)
{
    HfsVolume v;
    if (!tool("hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    ASSERT_TRUE(v.made);
    char out[VFS_PATH_MAX];
    const vfs_ops_t *ops = nullptr;
    mount_t *mount = nullptr;
    const char *inner = nullptr;
    // With 0 as the last argument, a path that ends at the image means the host file, so no mount
    // is returned. The same path with 1 goes into the image and gives its root, with an empty
    // inner path.
    ASSERT_EQ(vfs_resolve(v.image.c_str(), out, sizeof out, &ops, &mount, &inner, 0), 0);
    EXPECT_STREQ(ops->name, "host");
    EXPECT_EQ(mount, nullptr);
    ASSERT_EQ(vfs_resolve(v.image.c_str(), out, sizeof out, &ops, &mount, &inner, 1), 0);
    EXPECT_STREQ(ops->name, "image");
    ASSERT_NE(mount, nullptr);
    EXPECT_STREQ(inner, "");
    // A path that continues past the image enters it even with 0 as the last argument; inner is
    // then the remainder, with its leading slash.
    ASSERT_EQ(vfs_resolve((v.image + "/partition1/Folder").c_str(), out, sizeof out, &ops, &mount,
                          &inner, 0),
              0);
    EXPECT_STREQ(inner, "/partition1/Folder");
    EXPECT_EQ(ops->flags & 1, 1);

    void *h = nullptr;
    ASSERT_EQ(vfs_open((v.image + "/partition1/a:b").c_str(), &h, &ops), 0);
    // Must be fetched before the unmount: it is what lets the test ask about the mount by number
    // afterwards.
    int32_t id = mount_find_id(v.image.c_str());
    // -EBUSY does not mean that nothing happened. Reads through the open handle now fail as busy,
    // and the mount lasts only until that handle is closed; no second unmount call is made before
    // it is gone.
    EXPECT_EQ(mount_unmount(v.image.c_str()), -EBUSY);
    uint8_t buf[8];
    size_t n = 0;
    EXPECT_EQ(ops->pread(h, 0, buf, sizeof buf, &n), -EBUSY);
    EXPECT_TRUE(mount_info(id, nullptr));
    // Closing the last handle completes the unmount, after which neither the ID nor the path finds
    // the mount.
    ops->close(h);
    EXPECT_FALSE(mount_info(id, nullptr));
    EXPECT_EQ(mount_find_id(v.image.c_str()), -1);
}

}  // namespace
