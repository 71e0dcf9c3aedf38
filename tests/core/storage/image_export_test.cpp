/*
 * Exports disk images to host files and checks the bytes that arrive. Each test builds images over
 * files in a temporary directory, and the fixture's helper takes a job through prepare, codec
 * choice, run and free, leaving any failure text in a shared buffer for the test to compare. The
 * destination's extension and the disk's size together decide the format, so results are read back
 * raw, through the UDIF reader, as Disk Copy 4.2 or as MOOF. The later tests cover refusals, guest
 * writes during a job, an unreadable base and a failing write, where no output file may remain.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/storage/image.h"
#include "core/storage/image_export.h"
#include "core/storage/moof.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "core/storage/udif.h"
#include "core/storage/udif_verify.h"
#include "support/test_support.h"

namespace {

using storagetest::pattern;

// Header numbers are stored high byte first: 00 0B 40 00 reads as 737280. The caller must make
// sure that four bytes exist at the offset. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
uint32_t be32(const std::vector<uint8_t> &v, size_t at)
{
    return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
}

// GoogleTest builds a new fixture for each test, so names such as hd.img can repeat between tests
// without meeting an existing file.
class Export : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    // Rewritten by later export calls, so a test that needs the text of two runs must copy the
    // first before starting the second.
    char message[512] = "";

    // The caller closes the returned image and must check it for null. Failures here use EXPECT
    // because ASSERT can only leave a function that returns void.
    image_t *writable(const std::string &file, const std::vector<uint8_t> &bytes,
                      uint64_t options = 0)
    {
        std::string path = dir.file(file);
        EXPECT_TRUE(tqtest::write_file(path, bytes));
        return image_create(path.c_str(), dir.path().c_str(), options);
    }

    // 0 or the run's result, with the message kept.
    int run(image_t *image, const std::string &destination, const char *codec = nullptr)
    {
        // A refusal at this step gives 1, which keeps it apart from the -5 that tests expect when
        // a prepared job fails later.
        image_export_t *job =
            image_export_prepare(image, destination.c_str(), message, sizeof message);
        if (!job)
            return 1;
        // Called with a null codec too, which leaves the choice to the exporter; raw and floppy
        // exports take this route.
        int rc = image_export_set_codec(job, codec, message, sizeof message);
        if (rc == 0)
            rc = image_export_run(job, message, sizeof message);
        // Freed after success and failure alike, because the image refuses guest writes for as
        // long as the job exists.
        image_export_free(job);
        return rc;
    }

    // The disk of a UDIF file as this system and dmg2img read it.
    std::vector<uint8_t> read_udif(const std::string &path, bool oracle)
    {
        int error = 0;
        // A file that does not open yields an empty vector, so the caller's comparison fails as
        // well instead of the test crashing.
        source_t *file = source_open_host_file(path.c_str(), &error);
        EXPECT_NE(file, nullptr);
        if (!file)
            return {};
        udif_verify_report_t report;
        char why[256] = "";
        EXPECT_EQ(udif_verify(file, &report, why, sizeof why), 0) << why;
        source_t *disk = udif_open(file, 0, &error);
        // The buffer takes its size from the opened disk, not from what the caller expects, so a
        // disk of the wrong length shows up in the comparison.
        std::vector<uint8_t> got(disk ? size_t(source_size(disk)) : 0);
        if (disk) {
            EXPECT_EQ(source_read(disk, 0, got.data(), got.size()), 0);
        }
        source_release(disk);
        source_release(file);
        std::string out;
        // A second, independent reader of the same file. It is passed over silently where dmg2img
        // is not installed.
        if (oracle && tqtest::have("/usr/bin/dmg2img")) {
            EXPECT_EQ(tqtest::run("dmg2img -s -i " + path + " -o " + path + ".img", &out), 0)
                << out;
            EXPECT_TRUE(tqtest::read_file(path + ".img") == got) << "dmg2img disagrees";
        }
        return got;
    }
};

TEST_F(Export, EachFormatReadsBackThroughItsReader)
{
    std::vector<uint8_t> hd = pattern(1 << 20, 4);
    // The zero run ends at 300000, which is 480 bytes into sector 585, so the disk has zero
    // sectors, data sectors and one that is part of each.
    std::fill(hd.begin() + 4096, hd.begin() + 300000, 0);
    image_t *disk = writable("hd.img", hd);
    ASSERT_NE(disk, nullptr);
    // The guest's write is part of what is exported.
    std::vector<uint8_t> sector(512, 0xA5);
    // Offset 8192 lies inside the zero run. An export that took only the base file would have
    // zeros there and differ from hd, which gets the same change below.
    ASSERT_EQ(image_write_data(disk, 8192, sector.data(), 512), 512u);
    std::copy(sector.begin(), sector.end(), hd.begin() + 8192);

    // A 1 MiB disk is no floppy size, so .image gives a raw file here, while the 720K disk further
    // down gets Disk Copy from the same extension. The upper-case .DMG shows that case does not
    // matter, and out/a.img lies in a directory this test does not make.
    struct {
        const char *file;
        const char *codec;
        uint32_t format;
    } cases[] = {
        {"out/a.img", nullptr, IMAGE_EXPORT_RAW},
        {"disk.image", nullptr, IMAGE_EXPORT_RAW},
        {"z.dmg", "zlib", IMAGE_EXPORT_UDIF},
        {"x.DMG", "xz", IMAGE_EXPORT_UDIF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.file(c.file);
        // This job only reports its format. It must be gone, with no file left at the path, before
        // run() prepares the same destination, since an existing file is refused.
        image_export_t *job = image_export_prepare(disk, path.c_str(), message, sizeof message);
        ASSERT_NE(job, nullptr) << message;
        EXPECT_EQ(image_export_format(job), c.format);
        image_export_free(job);
        ASSERT_EQ(run(disk, path, c.codec), 0) << message;
        // The codec is compared only for UDIF cases, where it is set; comparing a null pointer
        // with a std::string is undefined. Only the zlib file goes to dmg2img.
        std::vector<uint8_t> got = c.format == IMAGE_EXPORT_UDIF
                                       ? read_udif(path, c.codec == std::string("zlib"))
                                       : tqtest::read_file(path);
        EXPECT_TRUE(got == hd);
    }
    image_close(disk);

    // A 720K floppy to ".image" is Disk Copy 4.2 without tags.
    std::vector<uint8_t> f720 = pattern(737280, 6);
    image_t *floppy = writable("ms.img", f720);
    ASSERT_NE(floppy, nullptr);
    std::string path = dir.file("ms.image");
    ASSERT_EQ(run(floppy, path), 0) << message;
    image_close(floppy);
    std::vector<uint8_t> dc = tqtest::read_file(path);
    // An 84-byte header, then the data and nothing after it: 737364 bytes.
    ASSERT_EQ(dc.size(), 84u + 737280);
    // The name is a length byte followed by its characters, taken from ms.img without the
    // extension.
    EXPECT_EQ(dc[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&dc[1]), 2), "ms");
    // From offset 64 come four big-endian numbers: data size, tag size, data checksum and tag
    // checksum. The disk format is at 80 and the format byte at 81.
    EXPECT_EQ(be32(dc, 64), 737280u);
    EXPECT_EQ(be32(dc, 68), 0u);
    EXPECT_EQ(be32(dc, 72), dc42_checksum(0, f720.data(), f720.size()));
    EXPECT_EQ(dc[80], 2);
    EXPECT_EQ(dc[81], 0x22);
    // Opening the export as an image shows that the header is good enough to be recognised, beyond
    // the single fields checked above.
    image_t *back = image_open_readonly(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(image_encoding_name(back), "dc42");
    std::vector<uint8_t> data(737280);
    EXPECT_EQ(image_read_data(back, 0, data.data(), data.size()), data.size());
    EXPECT_TRUE(data == f720);
    image_close(back);
}

TEST_F(Export, FloppyTagsGoToDiskCopyAndMoof)
{
    // A 400K floppy from a raw file: its tags read as zeros until written.
    std::vector<uint8_t> f400 = pattern(409600, 8);
    image_t *floppy = writable("game.dsk", f400, IMAGE_OPT_FLOPPY);
    ASSERT_NE(floppy, nullptr);
    // 409600 bytes are 800 sectors, and 800 * 12 gives the 9600 tag bytes expected below.
    ASSERT_EQ(image_tag_bytes(floppy), 12u);
    std::string plain = dir.file("plain.dc42");
    ASSERT_EQ(run(floppy, plain), 0) << message;
    std::vector<uint8_t> dc = tqtest::read_file(plain);
    ASSERT_EQ(dc.size(), 84u + 409600 + 9600);
    EXPECT_EQ(be32(dc, 68), 9600u);
    // Tags that are all zero sum to a checksum of 0.
    EXPECT_EQ(be32(dc, 76), 0u);
    EXPECT_EQ(dc[80], 0);
    EXPECT_EQ(dc[81], 0x12);

    std::vector<uint8_t> tags(9600);
    // Sector s starts with the byte s * 84 + 1 modulo 256, so the first tags begin 1, 85, 169,
    // 253. Tags moved by one sector would not match.
    for (size_t i = 0; i < tags.size(); i++)
        tags[i] = uint8_t(i * 7 + 1);
    for (uint64_t i = 0; i < 800; i++)
        ASSERT_EQ(image_write_tags(floppy, i, tags.data() + i * 12, 12), 12u);
    std::string tagged = dir.file("tagged.diskcopy");
    ASSERT_EQ(run(floppy, tagged), 0) << message;
    dc = tqtest::read_file(tagged);
    ASSERT_EQ(dc.size(), 84u + 409600 + 9600);
    // The tags follow the data as one block, starting at 84 + 409600 = 409684.
    EXPECT_TRUE(std::equal(tags.begin(), tags.end(), dc.begin() + 84 + 409600));
    // Disk Copy's tag checksum leaves out the first sector's 12 bytes, so it covers 9588 of the
    // 9600.
    EXPECT_EQ(be32(dc, 76), dc42_checksum(0, tags.data() + 12, tags.size() - 12));
    image_t *back = image_open_readonly_opts(tagged.c_str(), IMAGE_OPT_FLOPPY);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(image_encoding_name(back), "dc42");
    uint8_t got_tags[12];
    // Sector 799 is the last one, so its tag is the final 12 bytes of the file and a wrong start
    // or length would show here.
    ASSERT_EQ(image_read_tags(back, 799, got_tags, sizeof got_tags), 12u);
    EXPECT_EQ(std::memcmp(got_tags, tags.data() + 799 * 12, 12), 0);
    std::vector<uint8_t> got(409600);
    ASSERT_EQ(image_read_data(back, 0, got.data(), got.size()), got.size());
    EXPECT_TRUE(got == f400);
    image_close(back);

    // The same tagged floppy again, this time encoded as tracks. Decoding must find all 800
    // sectors with both data and tags, and the decoded buffers are released through
    // moof_decoded_free.
    std::string moof = dir.file("game.moof");
    ASSERT_EQ(run(floppy, moof), 0) << message;
    image_close(floppy);
    std::vector<uint8_t> file = tqtest::read_file(moof);
    moof_decoded_t d = {};
    ASSERT_EQ(moof_decode_sectors(file.data(), file.size(), &d), 0);
    EXPECT_EQ(d.missing, 0u);
    EXPECT_EQ(d.format_byte, 0x12);
    ASSERT_EQ(d.sector_count, 800u);
    EXPECT_EQ(std::memcmp(d.data, f400.data(), f400.size()), 0);
    EXPECT_EQ(std::memcmp(d.tags, tags.data(), tags.size()), 0);
    moof_decoded_free(&d);

    // A ProFile's 532-byte blocks, tags in the file, go to a .dmg raw and whole.
    std::vector<uint8_t> profile = pattern(532 * 64, 2);
    std::string pro = dir.file("p.image");
    ASSERT_TRUE(tqtest::write_file(pro, profile));
    image_t *p = image_open_readonly_opts(pro.c_str(), 20);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(run(p, dir.file("p.dmg")), 0) << message;
    image_close(p);
    // The file equals the 34048 source bytes, so for a disk with tags in its blocks the .dmg
    // extension does not lead to UDIF.
    EXPECT_TRUE(tqtest::read_file(dir.file("p.dmg")) == profile);
}

// A disk name as long as Disk Copy holds fills the header's 64 name bytes
// and ends there: the disk format and format byte after it are the disk's.
TEST_F(Export, ANamedFloppysDiskCopyHeaderIsItsNameAndItsOwnFields)
{
    std::vector<uint8_t> f800 = pattern(819200, 3);
    image_t *floppy = writable("named.img", f800, IMAGE_OPT_FLOPPY);
    ASSERT_NE(floppy, nullptr);
    ASSERT_EQ(image_tag_bytes(floppy), 12u);
    // 63 letters and the length byte fill the 64 name bytes exactly, so a terminating zero or one
    // more letter would land on the data size.
    std::string name;
    for (int i = 0; i < 63; i++)
        name += char('A' + i % 26);
    image_set_disk_name(floppy, name.c_str(), 0x24);
    std::string path = dir.file("named.dc42");
    ASSERT_EQ(run(floppy, path), 0) << message;
    image_close(floppy);
    std::vector<uint8_t> dc = tqtest::read_file(path);
    // 1600 sectors with 12 tag bytes each add 19200, for 838484 bytes in all.
    ASSERT_EQ(dc.size(), 84u + 819200 + 1600 * 12);

    // The expected header is built by hand: 1 + 63 name bytes, four 4-byte numbers and 4 closing
    // bytes make 84.
    std::vector<uint8_t> want = {63};
    want.insert(want.end(), name.begin(), name.end());
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            want.push_back(uint8_t(v >> shift));
    };
    put32(819200);                                      // data size
    put32(1600 * 12);                                   // tag size
    put32(dc42_checksum(0, f800.data(), f800.size()));  // data checksum
    put32(0);                                           // tag checksum: zero tags
    want.insert(want.end(), {1, 0x24, 0x01, 0x00});     // 800K, its format byte, magic
    ASSERT_EQ(want.size(), 84u);
    // On failure the test prints the offset of the first wrong byte; 84 means that the whole
    // header matched. The size check above guarantees that dc is long enough for this walk.
    auto differs = std::mismatch(want.begin(), want.end(), dc.begin());
    EXPECT_EQ(differs.first - want.begin(), 84) << "the header differs there";
}

TEST_F(Export, Refusals)
{
    image_t *hd = writable("hd.img", pattern(1 << 20));
    image_t *f800 = writable("f.img", pattern(819200));
    ASSERT_NE(hd, nullptr);
    ASSERT_NE(f800, nullptr);
    std::string exists = dir.file("exists.img");
    ASSERT_TRUE(tqtest::write_file(exists, {1}));
    // Each message is a format string that receives the destination. Rows without %s ignore the
    // extra argument, as printf-style functions do.
    struct {
        image_t *image;
        std::string destination;
        const char *codec;
        const char *message;
    } cases[] = {
        {hd, exists, nullptr, "'%s' exists (refuses to overwrite)"},
        {nullptr, dir.file("n.img"), nullptr, "no medium, or no destination"},
        {hd, "", nullptr, "no medium, or no destination"},
        {hd, dir.file("h.moof"), nullptr, "MOOF holds 400K and 800K GCR floppies only"},
        {hd, dir.file("h.dc42"), nullptr,
         "DiskCopy 4.2 holds 400K, 800K, 720K and 1440K floppies only"},
        {f800, dir.file("f.dc42"), "xz", "codec xz applies to a .dmg (UDIF) export only"},
        {f800, dir.file("f.dmg"), "bzip2", "codec 'bzip2' is neither zlib nor xz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.destination);
        // Refusals may come from prepare or from the codec step, so only a nonzero result is
        // required and the text tells which rule applied.
        EXPECT_NE(run(c.image, c.destination, c.codec), 0);
        char want[512];
        std::snprintf(want, sizeof want, c.message, c.destination.c_str());
        EXPECT_STREQ(message, want);
        // Skips the file that was there beforehand and the empty path. For the rest, including the
        // codec rows whose job had already been prepared, nothing may appear on disk.
        if (c.destination != exists && !c.destination.empty()) {
            EXPECT_FALSE(tqtest::have(c.destination));
        }
    }
    // Still the single byte written at the start, so the refusal did not truncate it.
    EXPECT_EQ(tqtest::read_file(exists).size(), 1u);
    // The one-call forms follow the same rules, and the disk still exports after all the refusals
    // above.
    EXPECT_EQ(image_export(hd, exists.c_str(), nullptr), -1);
    EXPECT_EQ(image_export_to_path(hd, dir.file("ok.img").c_str()), 0);
    image_close(hd);
    image_close(f800);
}

TEST_F(Export, TheDiskIsFrozenWhileAJobExists)
{
    std::vector<uint8_t> bytes = pattern(1 << 20, 3);
    image_t *hd = writable("hd.img", bytes);
    ASSERT_NE(hd, nullptr);
    std::string path = dir.file("frozen.img");
    image_export_t *job = image_export_prepare(hd, path.c_str(), message, sizeof message);
    ASSERT_NE(job, nullptr) << message;
    std::vector<uint8_t> sector(512, 0x5A);
    // Refused between prepare and free. Had it landed, sector 0 of the export would hold 0x5A and
    // the comparison with the original bytes would fail.
    EXPECT_NE(image_write_data(hd, 0, sector.data(), 512), 512u);
    ASSERT_EQ(image_export_run(job, message, sizeof message), 0) << message;
    image_export_free(job);
    EXPECT_TRUE(tqtest::read_file(path) == bytes);
    // The same write succeeds once the job is freed, so the freeze belongs to the job and not to
    // the image.
    EXPECT_EQ(image_write_data(hd, 0, sector.data(), 512), 512u);
    image_close(hd);
}

// A base that can no longer be read ends the export without writing zeros.
TEST_F(Export, AnUnreadableDiskIsNotWritten)
{
    image_t *hd = writable("hd.img", pattern(1 << 20, 5));
    ASSERT_NE(hd, nullptr);
    // The image was opened at 1 MiB and its file is cut to 4096 bytes underneath it, so reads
    // beyond that point have nothing behind them.
    ASSERT_EQ(truncate(dir.file("hd.img").c_str(), 4096), 0);
    // Raw, UDIF and a destination in a subdirectory must all fail in the same way.
    for (const char *file : {"u.img", "u.dmg", "u/v.img"}) {
        std::string path = dir.file(file);
        EXPECT_EQ(run(hd, path), -5) << file;
        EXPECT_EQ(std::string(message),
                  "the disk image could not be read; '" + path + "' not written");
        EXPECT_FALSE(tqtest::have(path));
    }
    image_close(hd);
}

// A full disk: writes past a file-size limit fail as they would on a full
// volume, saying why as the write that failed said it, and no partial file
// is left.
TEST_F(Export, AFailedWriteLeavesNoFile)
{
    // 4 MiB is four times the limit set below.
    std::vector<uint8_t> noise(4 << 20);
    uint32_t seed = 77;
    for (uint8_t &b : noise) {
        // A linear congruential generator with a fixed seed gives the same noise on each run. The
        // low bits of such a generator repeat quickly, so the byte comes from bits 16 to 23: the
        // first is 0xA5.
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    image_t *hd = writable("hd.img", noise);  // no codec shrinks it under the limit
    ASSERT_NE(hd, nullptr);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. It must be ignored before the limit is lowered, so that
    // the write returns EFBIG instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. The hard limit stays, which lets an unprivileged process raise
    // the soft one again afterwards.
    struct rlimit small = {1 << 20, old.rlim_max};
    int rcs[2];
    const char *files[2] = {"full.img", "full.dmg"};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    char messages[2][512];
    // The limit applies to everything this process writes, so results are only stored here and are
    // checked after it is lifted.
    for (int i = 0; i < 2; i++) {
        rcs[i] = run(hd, dir.file(files[i]));
        // The next run reuses the shared buffer, so this text is kept now.
        std::strcpy(messages[i], message);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(rcs[i], -5) << files[i];
        EXPECT_EQ(std::string(messages[i]),
                  "write to '" + dir.file(files[i]) + "' failed: " + std::strerror(EFBIG));
        EXPECT_FALSE(tqtest::have(dir.file(files[i])));
    }
    image_close(hd);
}

}  // namespace
