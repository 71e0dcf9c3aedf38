/*
 * Checks how disk kinds are named, matched to image sizes and created blank, how typed sizes are
 * parsed, and how an HFS volume is wrapped so that it looks like a partitioned hard disk. Tables
 * of cases drive the first half. In the second, a fixture has hfsutils build a real volume, and
 * the tests inspect the 96-block prefix placed ahead of it by offset and then mount the result
 * with hfsutils again. Tests that need such a volume skip themselves, or stop early, when hformat
 * is not installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/disk_model.h"
#include "core/storage/image.h"
#include "core/storage/image_wrap.h"
#include "core/storage/source.h"
#include "core/storage/udif_verify.h"
#include "core/system.h"
#include "support/test_support.h"

namespace {

// Partition map fields are big-endian. The pointer must have four readable bytes.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// The reverse of be32, used to build a partition map by hand: 1600 is stored as 00 00 06 40.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

TEST(ImageKind, NamesParsingAndFits)
{
    // Names and numbers must stay a round trip for kinds 0 to 4.
    for (int kind = 0; kind <= 4; kind++)
        EXPECT_EQ(image_kind_parse(image_kind_name(kind)), kind);
    // An unknown number is named like kind 0. Parsing is case-sensitive, and a wrong name or null
    // gives 0 instead of an error.
    EXPECT_STREQ(image_kind_name(9), "none");
    EXPECT_EQ(image_kind_parse("Floppy"), 0);
    EXPECT_EQ(image_kind_parse(nullptr), 0);
    // A ProFile stores 532 bytes for each 512 of data: 4980736 / 512 = 9728 blocks, and 9728 * 532
    // = 5175296. Other kinds are stored at their own size.
    EXPECT_EQ(image_kind_stored_size(IMAGE_KIND_PROFILE, 4980736), 5175296u);
    EXPECT_EQ(image_kind_stored_size(IMAGE_KIND_FLOPPY, 819200), 819200u);
    // An unknown kind still rounds down to whole sectors, so 1000 becomes 512.
    EXPECT_EQ(image_kind_stored_size(7, 1000), 512u);

    // Size does most of the sorting. 819200 and 1474560 are floppies and nothing else, 409599 fits
    // no kind, and 409600 * 3 = 1228800 is no floppy size and so fits a hard disk. Setting either
    // of the two flags after the size makes that one fit a CD as well, but not the 1474560 row.
    // The row whose first flag is false fits only a ProFile.
    struct {
        image_probe_summary_t probe;
        bool floppy, hd, cd, profile;
    } cases[] = {
        {{true, 819200, false, false, false}, true, false, false, false},
        {{true, 409599, false, false, false}, false, false, false, false},
        {{true, 409600 * 3, false, false, false}, false, true, false, false},
        {{true, 409600 * 3, true, false, false}, false, true, true, false},
        {{true, 409600 * 3, false, true, false}, false, true, true, false},
        {{false, 819200, true, true, true}, false, false, false, true},
        {{true, 1474560, true, false, false}, true, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.probe.size);
        EXPECT_EQ(image_kind_fits(IMAGE_KIND_FLOPPY, &c.probe), c.floppy);
        EXPECT_EQ(image_kind_fits(IMAGE_KIND_HD, &c.probe), c.hd);
        EXPECT_EQ(image_kind_fits(IMAGE_KIND_CD, &c.probe), c.cd);
        EXPECT_EQ(image_kind_fits(IMAGE_KIND_PROFILE, &c.probe), c.profile);
        EXPECT_FALSE(image_kind_fits(IMAGE_KIND_NONE, &c.probe));
    }
}

TEST(ImageKind, BlankFilesOfEveryKind)
{
    tqtest::TempDir dir;
    // Rows run in order and build on each other: the later f.img and second d/HD.DMG rows need
    // files made earlier. A result of -1 refuses the request and -2 means that the file exists.
    // The hard disk rows sit on the edges: 2147483648 is the largest allowed, 2147484160 is one
    // sector more, 409088 is one sector under 400K and 1000000 is not a multiple of 512.
    struct {
        const char *file;
        int kind;
        uint64_t size;
        int rc;
        // Zero where the length is not checked, which covers the failing rows and the .dmg rows.
        uint64_t file_size;  // of a raw file
        const char *message;
    } cases[] = {
        {"a/b/f.img", IMAGE_KIND_FLOPPY, 819200, 0, 819200, ""},
        {"f4.img", IMAGE_KIND_FLOPPY, 409600, 0, 409600, ""},
        {"f14.img", IMAGE_KIND_FLOPPY, 1474560, 0, 1474560, ""},
        {"x.img", IMAGE_KIND_FLOPPY, 800000, -1, 0,
         "a floppy is 400K, 800K, 720K or 1440K (409600, 819200, 737280 or 1474560 bytes)"},
        {"hd.img", IMAGE_KIND_HD, 2147483648ull, 0, 2147483648ull, ""},
        {"x.img", IMAGE_KIND_HD, 2147484160ull, -1, 0,
         "a hard disk is a whole number of 512-byte sectors, from 400K to 2 GiB"},
        {"x.img", IMAGE_KIND_HD, 409088, -1, 0,
         "a hard disk is a whole number of 512-byte sectors, from 400K to 2 GiB"},
        {"x.img", IMAGE_KIND_HD, 1000000, -1, 0,
         "a hard disk is a whole number of 512-byte sectors, from 400K to 2 GiB"},
        {"x.img", IMAGE_KIND_HD, 737280, -1, 0,
         "that is a floppy's size: create it as kind \"floppy\""},
        {"x.img", IMAGE_KIND_CD, 1 << 20, -1, 0, "a CD-ROM is read-only: there is no blank one"},
        {"p.image", IMAGE_KIND_PROFILE, 4980736, 0, 5175296, ""},
        {"x.img", IMAGE_KIND_PROFILE, 1000, -1, 0,
         "a ProFile is a whole number of 512-byte sectors (the 5 MB ProFile: 9728, 4980736 "
         "bytes)"},
        {"x.img", IMAGE_KIND_PROFILE, 0, -1, 0,
         "a ProFile is a whole number of 512-byte sectors (the 5 MB ProFile: 9728, 4980736 "
         "bytes)"},
        {"x.img", IMAGE_KIND_NONE, 819200, -1, 0, "the kind is floppy, hd or profile"},
        {"f.img", IMAGE_KIND_FLOPPY, 409600, -2, 0, "'%s' exists (it is never overwritten)"},
        {"d/HD.DMG", IMAGE_KIND_HD, 20 << 20, 0, 0, ""},
        {"d/HD.DMG", IMAGE_KIND_HD, 20 << 20, -2, 0, "'%s' exists (it is never overwritten)"},
    };
    for (const auto &c : cases) {
        // The f.img row is sent to the file that the first row made. It asks for 409600 bytes
        // where 819200 are stored, so an overwrite would show in the size.
        std::string path =
            c.file == std::string("f.img") ? dir.file("a/b/f.img") : dir.file(c.file);
        SCOPED_TRACE(path + " " + std::to_string(c.size));
        // Starts as junk to prove that success clears the message rather than leaving it alone.
        char message[256] = "junk";
        EXPECT_EQ(image_create_blank_file(path.c_str(), c.kind, c.size, message, sizeof message),
                  c.rc);
        char want[512];
        std::snprintf(want, sizeof want, c.message, path.c_str());
        EXPECT_STREQ(message, want);
        if (c.rc == 0 && c.file_size) {
            EXPECT_EQ(std::filesystem::file_size(path), c.file_size);  // sparse
        }
    }
    // The rows refused with -1 share this name, so one check shows that none of them left a file.
    EXPECT_FALSE(tqtest::have(dir.file("x.img")));
    EXPECT_EQ(tqtest::read_file(dir.file("a/b/f.img")).size(), 819200u);  // not overwritten

    // The hard disk in a .dmg is a 20 MiB all-zero UDIF image.
    int error = 0;
    source_t *s = source_open_host_file(dir.file("d/HD.DMG").c_str(), &error);
    ASSERT_NE(s, nullptr);
    udif_verify_report_t report;
    EXPECT_EQ(udif_verify(s, &report, nullptr, 0), 0);
    // Both counts are 20971520, so the whole disk is recorded as zeros.
    EXPECT_EQ(report.bytes, 20u << 20);
    EXPECT_EQ(report.zero_bytes, 20u << 20);
    source_release(s);
    // Twenty mebibytes of zeros must take almost no room in the file.
    EXPECT_LT(tqtest::read_file(dir.file("d/HD.DMG")).size(), 8192u);

    // Both creators make missing directories, but for an existing file the raw one returns -2 and
    // the UDIF one -1, so a caller cannot test both for the same code.
    EXPECT_EQ(image_create_raw_file_new(dir.file("n/new.img").c_str(), 4096), 0);
    EXPECT_EQ(image_create_raw_file_new(dir.file("n/new.img").c_str(), 4096), -2);
    EXPECT_EQ(image_create_udif_file(dir.file("u/v/w.dmg").c_str(), 1 << 20), 0);
    EXPECT_EQ(image_create_udif_file(dir.file("u/v/w.dmg").c_str(), 1 << 20), -1);
}

TEST(DiskModel, SizesUsersGive)
{
    // Sizes in mb and gb name a drive model and give its exact capacity: 20mb is 21307392, the
    // same as HD20SC, and not 20 * 1048576. A bare K or M multiplies by 1024 or 1048576, so 300K
    // is 307200. Zero stands for anything not understood, including 300KB, an inner space, a sign
    // and 2gb.
    struct {
        const char *text;
        uint64_t bytes;
    } cases[] = {
        {"20mb", 21307392},
        {"22mb", 40061952},
        {"22MB", 40061952},
        {"1gb", 1084489728},
        {"2gb", 0},
        {"300K", 307200},
        {"300k", 307200},
        {"300KB", 0},
        {"5M", 5242880},
        {"12345", 12345},
        {"0", 0},
        {"", 0},
        {"hd40sc", 40061952},
        {"HD20SC", 21307392},
        {"HD1000SC", 1084489728},
        {"abc", 0},
        {"20 mb", 0},
        {"-5", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(disk_model_size_parse(c.text), c.bytes) << c.text;
    // Null is treated like text that cannot be parsed.
    EXPECT_EQ(disk_model_size_parse(nullptr), 0u);
}

class Wrap : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    // hfsutils remembers the current volume in a file under HOME, so pointing HOME at the
    // temporary directory keeps a test away from the user's own state and from other tests. It is
    // built from dir, which must stay declared above it.
    std::string home = "HOME=" + dir.path() + " ";

    // An 800K HFS volume made by hfsutils holding one file.
    std::vector<uint8_t> hfs_volume()
    {
        // Leaves the volume in vol.img as well as returning its bytes, and several tests go on to
        // open that file by name.
        std::string vol = dir.file("vol.img"), note = dir.file("note.txt"), out;
        EXPECT_TRUE(tqtest::write_file(vol, std::vector<uint8_t>(819200)));
        EXPECT_TRUE(tqtest::write_file(note, std::vector<uint8_t>(3000, 'n')));
        // hformat leaves the new volume current, which is why hcopy needs no hmount first. The
        // file is read only after humount has finished with it.
        EXPECT_EQ(tqtest::run(home + "hformat -l Oracle " + vol + " && " + home + "hcopy -r " +
                                  note + " :Note && " + home + "humount",
                              &out),
                  0)
            << out;
        return tqtest::read_file(vol);
    }

    // The guest's view of the image, as hfsutils sees it.
    std::string hls(image_t *image)
    {
        // Copies out the whole disk, prefix included, so hfsutils has to find the volume through
        // the partition map as a guest would.
        std::vector<uint8_t> disk(size_t(image_raw_size(image)));
        EXPECT_EQ(image_read_data(image, 0, disk.data(), disk.size()), disk.size());
        std::string path = dir.file("guest.img"), out;
        EXPECT_TRUE(tqtest::write_file(path, disk));
        EXPECT_EQ(
            tqtest::run(home + "hmount " + path + " && " + home + "hls -l && " + home + "humount",
                        &out),
            0)
            << out;
        return out;
    }
};

TEST_F(Wrap, BareVolumeGetsAPartitionMapAndMountsWithHfsutils)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    // Must come before the open below, because this call creates vol.img.
    ASSERT_TRUE(hfs_volume().size() == 819200);
    image_t *image = image_open_readonly(dir.file("vol.img").c_str());
    ASSERT_NE(image, nullptr);
    // Wrapping has to look at the volume to recognise it, but those reads must not add to the
    // image's count.
    uint64_t reads = image_read_count(image);
    // 1 means that a bare volume got a new map, 2 that an existing partitioned disk was rewrapped,
    // and 0 that nothing was done.
    EXPECT_EQ(image_wrap_volume(image), 1);
    EXPECT_EQ(image_read_count(image), reads);
    EXPECT_TRUE(image_is_wrapped(image));
    // 819200 plus 96 blocks of 512 bytes, which is 1696 blocks.
    EXPECT_EQ(image_raw_size(image), 868352u);
    EXPECT_EQ(image_wrap_volume(image), 0);  // once only

    std::vector<uint8_t> prefix(WRAP_PREFIX_BYTES);
    ASSERT_EQ(image_read_data(image, 0, prefix.data(), prefix.size()), prefix.size());
    // Block 0 describes the disk: its block count is at offset 4, and the driver's first block,
    // 64, is at offset 18.
    EXPECT_EQ(be32(&prefix[4]), 1696u);
    EXPECT_EQ(be32(&prefix[18]), 64u);
    // Block 2 holds the driver's entry and block 3 the volume's. Within an entry the block count
    // is at 12, the type at 48, the status at 88, the boot code length at 96 and its checksum at
    // 116.
    const uint8_t *hfs = image_find_hfs_partition(prefix.data(), prefix.size(), 96);
    ASSERT_EQ(hfs, &prefix[3 * 512]);
    EXPECT_EQ(be32(hfs + 12), 1600u);
    EXPECT_EQ(be32(hfs + 88), 0x37u);
    const uint8_t *driver = &prefix[2 * 512];
    EXPECT_STREQ(reinterpret_cast<const char *>(driver + 48), "Apple_Driver");
    EXPECT_EQ(be32(driver + 96), 1938u);
    EXPECT_EQ(be32(driver + 116), wrap_driver_checksum(&prefix[64 * 512], 1938));
    // The driver's name begins at offset 22 as a length byte, 7, and then a dot.
    EXPECT_EQ(be16(&prefix[64 * 512 + 22]), 7u << 8 | '.');
    EXPECT_FALSE(image_block_present(image, 0));

    // The 3000-byte note must still be listed, which shows that the volume sits at the block its
    // entry names.
    std::string listing = hls(image);
    EXPECT_NE(listing.find("Note"), std::string::npos) << listing;
    EXPECT_NE(listing.find("3000"), std::string::npos) << listing;
    image_close(image);

    // The driver checksum: each byte added, then the sum rotated left.
    const uint8_t bytes[] = {0x80, 0x01};
    // 0x80 rotates to 0x0100, adding 0x01 gives 0x0101, and rotating that gives 0x0202. A sum of
    // zero, as from no bytes at all, is returned as 0xFFFF.
    EXPECT_EQ(wrap_driver_checksum(bytes, 2), 0x0202u);
    EXPECT_EQ(wrap_driver_checksum(bytes, 0), 0xFFFFu);
}

// The driver in the prefix is the one assembled from its source, with the
// build date after its build text, and the map's checksum covers it.
TEST_F(Wrap, TheDriverIsTheAssembledOneWithItsBuildDate)
{
    std::vector<uint8_t> assembled = tqtest::read_file(TQ_GUEST_DIR "/wrap_driver.bin");
    ASSERT_EQ(assembled.size(), WRAP_DRIVER_BYTES);
    std::vector<uint8_t> prefix(WRAP_PREFIX_BYTES);
    // Builds the prefix for a 1600-block volume without an image, so this test does not depend on
    // hfsutils.
    wrap_build_prefix(1600, nullptr, prefix.data());
    const uint8_t *driver = &prefix[64 * 512];
    const char *date = system_build_date();
    ASSERT_NE(date, nullptr);
    std::vector<uint8_t> expect = assembled;
    // The date field is the 24 bytes from 43, just after the 13 characters of build text at 30. It
    // is cleared first and takes at most 23 bytes, so a zero remains at its end.
    std::fill(expect.begin() + 43, expect.begin() + 67, 0);
    std::memcpy(&expect[43], date, std::min<size_t>(std::strlen(date), 23));
    EXPECT_EQ(std::vector<uint8_t>(driver, driver + WRAP_DRIVER_BYTES), expect);
    // The driver's area is blocks 64 to 67, and what the code does not fill must be zero.
    EXPECT_TRUE(std::all_of(prefix.begin() + 64 * 512 + WRAP_DRIVER_BYTES,
                            prefix.begin() + 68 * 512, [](uint8_t b) { return b == 0; }));

    // The checksum of the bytes in the prefix, computed here: each byte
    // added, the 16-bit sum rotated left by one.
    uint16_t sum = 0;
    // Worked out here instead of calling wrap_driver_checksum, so an error in that function cannot
    // hide itself.
    for (size_t i = 0; i < WRAP_DRIVER_BYTES; i++) {
        sum = uint16_t(sum + driver[i]);
        // The top bit comes back in at the bottom, and the cast drops what the shift pushed past
        // 16 bits.
        sum = uint16_t(sum << 1 | sum >> 15);
    }
    EXPECT_EQ(be32(&prefix[2 * 512 + 116]), sum ? sum : 0xFFFFu);

    // The layout the ROM and the Device Manager read: a branch to the
    // installation code, then the driver header with routines inside the
    // code and the icon in the last 256 bytes.
    EXPECT_EQ(be16(driver), 0x6000u) << "BRA.W";
    // A 68000 branch counts from the word after its opcode, hence the 2. The date field ends at 67
    // and instructions need an even address, so the code starts at 68.
    const size_t install = 2 + be16(driver + 2);
    EXPECT_EQ(install, 68u) << "after the build date";
    EXPECT_EQ(be16(driver + 4), 0x4F00u);
    EXPECT_EQ(be16(driver + 6), 30u);
    // The driver header begins at byte 4 and its routine offsets count from there, which is why 4
    // is added to each.
    for (int routine = 0; routine < 5; routine++) {
        size_t at = 4 + be16(driver + 12 + 2 * routine);
        EXPECT_GT(at, install) << routine;
        EXPECT_LT(at, WRAP_DRIVER_BYTES - 256u) << routine;
    }
    // The hex escape ends at the dot because a dot is not a hex digit.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(driver + 22), 8), "\x07.DODeve");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(driver + 30), 13), "DODeve build ");
    // The icon's mask is the last 128 bytes, so this is its second row of 32 pixels.
    EXPECT_EQ(be32(driver + WRAP_DRIVER_BYTES - 124), 0xFFFFFFFFu) << "the mask";
}

// Writes into the prefix stay in memory; writes after it reach the volume.
TEST_F(Wrap, GuestWritesAroundThePrefix)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    const std::vector<uint8_t> volume = hfs_volume();
    image_t *image = image_create(dir.file("vol.img").c_str(), dir.path().c_str(), 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image_wrap_volume(image), 1);
    std::vector<uint8_t> marks(1024, 0x6B);
    // Straddling the prefix's end, unaligned: half in memory, half on the volume.
    ASSERT_EQ(image_write_data(image, WRAP_PREFIX_BYTES - 300, marks.data(), 600), 600u);
    std::vector<uint8_t> got(1024);
    // The read starts 512 bytes before the prefix's end and the write 300 before it, so the marks
    // occupy got[212] up to got[812].
    ASSERT_EQ(image_read_data(image, WRAP_PREFIX_BYTES - 512, got.data(), 1024), 1024u);
    EXPECT_TRUE(
        std::all_of(got.begin() + 212, got.begin() + 812, [](uint8_t b) { return b == 0x6B; }));
    // The byte just before the write is still zero, so an unaligned write does not spill over the
    // rest of its sector.
    EXPECT_EQ(got[211], 0);
    EXPECT_FALSE(image_block_present(image, 96));
    // This call counts from the start of the volume, not of the wrapped disk. Its first 300 bytes
    // are the second half of the write, and the other 212 of the sector are as hfsutils left them.
    EXPECT_EQ(disk_read_data(image, 0, got.data(), 512), 512u);
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 300, [](uint8_t b) { return b == 0x6B; }));
    EXPECT_TRUE(std::equal(got.begin() + 300, got.begin() + 512, volume.begin() + 300));
    image_close(image);
    // The host file is untouched; the prefix write is gone with the image.
    EXPECT_TRUE(tqtest::read_file(dir.file("vol.img")) == volume);
}

TEST_F(Wrap, DriverlessPartitionedDiskKeepsItsEntry)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    std::vector<uint8_t> volume = hfs_volume();
    // A map of two entries and the volume at block 64.
    std::vector<uint8_t> disk(64 * 512);
    // Entry 1 is the map itself, blocks 1 to 63, and entry 2 the volume, 1600 blocks from 64.
    // Block 0 stays zero, so no driver is described.
    for (int i = 1; i <= 2; i++) {
        uint8_t *e = &disk[size_t(i) * 512];
        e[0] = 'P';
        e[1] = 'M';
        put32(e + 4, 2);
        put32(e + 8, i == 1 ? 1 : 64);
        put32(e + 12, i == 1 ? 63 : 1600);
        std::strcpy(reinterpret_cast<char *>(e + 16), i == 1 ? "Apple" : "Disk");
        std::strcpy(reinterpret_cast<char *>(e + 48), i == 1 ? "Apple_partition_map" : "Apple_HFS");
        put32(e + 84, i == 1 ? 63 : 1600);
        put32(e + 88, i == 1 ? 0x37 : 0x40000033);
        if (i == 2) {
            // Values that only this entry carries. Finding them after the wrap shows that the
            // entry was kept and not built anew.
            put32(e + 96, 1234);
            std::strcpy(reinterpret_cast<char *>(e + 120), "68020");
        }
    }
    disk.insert(disk.end(), volume.begin(), volume.end());
    std::string path = dir.file("parted.img");
    ASSERT_TRUE(tqtest::write_file(path, disk));
    image_t *image = image_open_readonly(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image_wrap_volume(image), 2);
    // The new 96-block prefix replaces the old 64 blocks instead of being added to them, so the
    // size equals that of a wrapped bare volume.
    EXPECT_EQ(image_raw_size(image), 868352u);
    std::vector<uint8_t> prefix(WRAP_PREFIX_BYTES);
    ASSERT_EQ(image_read_data(image, 0, prefix.data(), prefix.size()), prefix.size());
    const uint8_t *hfs = &prefix[3 * 512];
    // The status keeps its high bit and gains 0x4: 0x40000033 becomes 0x40000037.
    EXPECT_EQ(be32(hfs + 88), 0x40000037u);
    EXPECT_EQ(be32(hfs + 96), 1234u);
    EXPECT_STREQ(reinterpret_cast<const char *>(hfs + 120), "68020");
    EXPECT_NE(hls(image).find("Note"), std::string::npos);
    image_close(image);
}

TEST_F(Wrap, WhatIsNeverWrapped)
{
    std::string path = dir.file("plain.img");
    ASSERT_TRUE(tqtest::write_file(path, std::vector<uint8_t>(819200, 0)));
    image_t *image = image_open_readonly(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image_wrap_volume(image), 0);  // no volume
    EXPECT_EQ(image_raw_size(image), 819200u);
    image_close(image);
    // Returns instead of skipping, since the check on a disk without a volume has already run.
    if (!tqtest::have("/usr/bin/hformat"))
        return;
    // Called for the vol.img it leaves behind; the returned bytes are not needed.
    hfs_volume();
    // The same volume as a floppy with tag bytes beside each sector.
    image = image_open_readonly_opts(dir.file("vol.img").c_str(), IMAGE_OPT_FLOPPY);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image_tag_bytes(image), 12u);
    // The bytes are the same ones that wrap when opened without the floppy option, so it is the
    // way the image is opened that prevents it here.
    EXPECT_EQ(image_wrap_volume(image), 0);
    image_close(image);
    // Null is accepted and counts as nothing to wrap.
    EXPECT_EQ(image_wrap_volume(nullptr), 0);
}

}  // namespace
