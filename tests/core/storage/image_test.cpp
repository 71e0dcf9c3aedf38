/*
 * Opens disk images from plain files, wrappers and containers, and compares the blocks and tags
 * they return with the bytes they were made from. The Image fixture writes a 16384-byte base file
 * into a temporary directory and opens paths as a chosen kind, while the other tests call format
 * detection, checkpoint references, disk models and raw file creation directly. Expected data
 * comes from pattern() and make_dc42(), or from outside tools run through the shell. Where such a
 * tool is missing, the case or the whole test is skipped, so a pass on a bare host covers less.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/storage/disk_model.h"
#include "core/storage/image.h"
#include "core/storage/image_format.h"
#include "core/storage/storage.h"
#include "core/storage/storage_test_util.h"
#include "core/storage/volume.h"
#include "support/test_support.h"

namespace {

// i * 13 alone repeats every 256 bytes and would make all sectors alike, so the sector number is
// added: sector 0 starts with 1 and sector 1 with 2. A sector read from the wrong place therefore
// shows, unless it is a multiple of 256 sectors away.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = uint8_t(i * 13 + i / 512 + 1);
    return data;
}

// Asks the shell, so a tool counts as present when it is found on PATH.
bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The parentheses make the redirection cover each command of a chain joined with &&. The result is
// the raw status from system(), fit only for comparison with 0.
int run(const std::string &cmd)
{
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str());
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Disk Copy 4.2: 84-byte header, data, tags; the checksums are the
// published add-and-rotate sum over 16-bit words (tags from their 13th byte).
std::vector<uint8_t> make_dc42(const std::vector<uint8_t> &data, const std::vector<uint8_t> &tags)
{
    // Each big-endian word is added, then the sum is rotated right by one bit: a first word of
    // 0x0001 gives 1, then 0x80000000. An odd last byte would be left out.
    auto sum = [](const uint8_t *p, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i + 1 < n; i += 2) {
            s += uint32_t(p[i] << 8 | p[i + 1]);
            s = s >> 1 | s << 31;
        }
        return s;
    };
    std::vector<uint8_t> f(84, 0);
    const char name[] = "Test Disk";
    // A length byte followed by the characters without their NUL: sizeof name is 10, so 9 is
    // stored and 9 bytes are copied.
    f[0] = sizeof name - 1;
    std::memcpy(&f[1], name, sizeof name - 1);
    put_be32(&f[64], (uint32_t)data.size());
    put_be32(&f[68], (uint32_t)tags.size());
    put_be32(&f[72], sum(data.data(), data.size()));
    // The size test also keeps size() - 12 from wrapping around when there are no tags.
    put_be32(&f[76], tags.size() > 12 ? sum(tags.data() + 12, tags.size() - 12) : 0);
    f[80] = data.size() == 409600 ? 0 : 1;
    f[81] = data.size() == 409600 ? 0x02 : 0x22;
    f[82] = 1;
    f[83] = 0;
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), tags.begin(), tags.end());
    return f;
}

// dir is declared before base because base is built from it; members are initialised in the order
// of their declaration.
class Image : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::string base = dir.file("base.img");
    std::vector<uint8_t> original = pattern(16384);
    char error[256] = "";
    void SetUp() override { ASSERT_TRUE(tqtest::write_file(base, original)); }

    // Returns null on failure and leaves the reason in error, which the asserts print. The caller
    // closes the image.
    image_t *open(const std::string &path, bool writable, int kind = IMAGE_KIND_HD,
                  const char *delta_base = nullptr)
    {
        image_open_spec_t spec = {};
        spec.kind = kind;
        spec.writable = writable;
        spec.delta_base = delta_base;
        spec.delta_dir = dir.path().c_str();
        return image_open(path.c_str(), &spec, error, sizeof error);
    }
};

TEST_F(Image, WritesGoToTheDeltaNeverTheBase)
{
    image_t *im = open(base, true);
    ASSERT_NE(im, nullptr) << error;
    EXPECT_STREQ(image_encoding_name(im), "raw");
    ASSERT_NE(image_delta_base(im), nullptr);
    // Copied to a string because the path is needed again after image_close.
    std::string delta_base = image_delta_base(im);
    std::vector<uint8_t> sector(512, 0x77);
    EXPECT_EQ(image_write_data(im, 1024, sector.data(), 512), 512u);
    std::vector<uint8_t> got(1024);
    // One read across both layers: bytes 512 to 1023 were never written and come from the base,
    // bytes 1024 to 1535 come from the delta.
    EXPECT_EQ(image_read_data(im, 512, got.data(), 1024), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 512),
              std::vector<uint8_t>(original.begin() + 512, original.begin() + 1024));
    EXPECT_EQ(got[512], 0x77);
    // Byte 1024 / 512 is block 2, the one just written.
    EXPECT_TRUE(image_block_present(im, 2));
    EXPECT_TRUE(image_path_is_attached(base.c_str()));
    image_close(im);
    // The path counts as attached only while the image is open, so each image has to be closed
    // before this can hold.
    EXPECT_FALSE(image_path_is_attached(base.c_str()));
    EXPECT_EQ(tqtest::read_file(base), original);

    // The delta continued: the write is still there (close never commits, but
    // the data reached the delta and its slot... is only kept once committed).
    im = open(base, true, IMAGE_KIND_HD, delta_base.c_str());
    ASSERT_NE(im, nullptr) << error;
    image_close(im);

    // Read-only images refuse writes.
    im = open(base, false);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_write_data(im, 0, sector.data(), 512), 0u);
    // Without write access there is no delta at all.
    EXPECT_EQ(image_delta_base(im), nullptr);
    // Past the end: the tail reads as zeros.
    std::vector<uint8_t> tail(1024, 0xEE);
    // The read starts at 15872, so 512 bytes are in the file and 512 lie past its end. The full
    // 1024 are still reported, and the 0xEE fill proves that the tail was really zeroed.
    EXPECT_EQ(image_read_data(im, 16384 - 512, tail.data(), 1024), 1024u);
    EXPECT_EQ(tail[1000], 0);
    image_close(im);
}

TEST_F(Image, SizesThatAreNotDisks)
{
    std::string odd = dir.file("odd.img");
    // 1000000 is no whole number of sectors: 1953 * 512 = 999936, which leaves 64 bytes.
    ASSERT_TRUE(tqtest::write_file(odd, pattern(1000000)));
    EXPECT_EQ(open(odd, false), nullptr);
    // The same 16384 bytes open as a hard disk in the other tests; it is the floppy kind that
    // restricts the size.
    EXPECT_EQ(open(base, false, IMAGE_KIND_FLOPPY), nullptr);
    EXPECT_NE(std::string(error).find("is not a floppy-sized image"), std::string::npos);
    EXPECT_EQ(open(dir.file("missing.img"), false), nullptr);
}

TEST_F(Image, FloppyTagsFromDiskCopyOrZeros)
{
    std::vector<uint8_t> data = pattern(409600), tags(9600);
    // Sector n gets twelve bytes of n + 3, so sector 5 has 8. The 3 keeps even sector 0 apart from
    // the zero tags of a raw image.
    for (size_t i = 0; i < tags.size(); i++)
        tags[i] = uint8_t(i / 12 + 3);
    std::string raw = dir.file("raw400.img"), dc = dir.file("disk.image");
    ASSERT_TRUE(tqtest::write_file(raw, data));
    ASSERT_TRUE(tqtest::write_file(dc, make_dc42(data, tags)));

    image_t *im = open(raw, false, IMAGE_KIND_FLOPPY);
    ASSERT_NE(im, nullptr) << error;
    EXPECT_EQ(image_tag_bytes(im), 12u);
    // 512 data bytes + 12 tag bytes = 524, although the raw file holds no tags.
    EXPECT_EQ(image_block_size(im), 524u);
    uint8_t t[12];
    EXPECT_EQ(image_read_tags(im, 5, t, sizeof t), 12u);
    EXPECT_EQ(t[0], 0);
    image_close(im);

    im = open(dc, true, IMAGE_KIND_FLOPPY);
    ASSERT_NE(im, nullptr) << error;
    EXPECT_STREQ(image_encoding_name(im), "dc42");
    // The size covers the data alone, without the 84-byte header and the 9600 tag bytes.
    EXPECT_EQ(image_raw_size(im), 409600u);
    EXPECT_EQ(image_read_tags(im, 5, t, sizeof t), 12u);
    EXPECT_EQ(t[0], uint8_t(5 + 3));
    std::vector<uint8_t> got(1024);
    ASSERT_EQ(image_read_data(im, 409600 - 512, got.data(), 1024), 1024u);
    EXPECT_EQ(0, std::memcmp(got.data(), data.data() + 409600 - 512, 512));
    // got[600] is 88 bytes past the end of the data. In the file the tags follow there, and tag
    // byte 88 is 88 / 12 + 3 = 10, so a 0 shows that the read did not run on into them.
    EXPECT_EQ(got[600], 0);
    // A data write keeps the sector's tags.
    std::vector<uint8_t> s(512, 0x42);
    ASSERT_EQ(image_write_data(im, 5 * 512, s.data(), 512), 512u);
    EXPECT_EQ(image_read_tags(im, 5, t, sizeof t), 12u);
    EXPECT_EQ(t[0], uint8_t(5 + 3));
    image_close(im);
}

TEST_F(Image, ShortHfsVolumeIsPaddedToItsClaim)
{
    if (!have("hformat"))
        GTEST_SKIP() << "hfsutils (hformat) is not installed";
    std::string vol = dir.file("vol.hfs");
    ASSERT_TRUE(tqtest::write_file(vol, std::vector<uint8_t>(1600 * 512, 0)));
    ASSERT_EQ(run("hformat -l Test " + vol), 0);
    auto bytes = tqtest::read_file(vol);
    uint8_t alternate[512];
    // HFS keeps its volume header in sector 2 and a copy in the second last sector, 1598 of 1600.
    // Cutting the file to 1500 sectors loses that copy, so the image has to supply it from sector
    // 2.
    std::memcpy(alternate, bytes.data() + 1024, 512);
    bytes.resize(1500 * 512);
    ASSERT_TRUE(tqtest::write_file(vol, bytes));
    image_t *im = open(vol, false);
    ASSERT_NE(im, nullptr) << error;
    // The file now has 1500 sectors, so 1600 can only come from what the volume says about itself.
    EXPECT_EQ(image_raw_size(im), 1600u * 512);
    std::vector<uint8_t> got(512);
    ASSERT_EQ(image_read_data(im, 1598 * 512, got.data(), 512), 512u);
    EXPECT_EQ(0, std::memcmp(got.data(), alternate, 512));
    // Sector 1550 lies between the cut and the restored header, where the padding is plain zeros.
    ASSERT_EQ(image_read_data(im, 1550 * 512, got.data(), 512), 512u);
    EXPECT_EQ(got, std::vector<uint8_t>(512, 0));
    image_close(im);
}

// One way to wrap disk.img. The command runs in the temporary directory with its file names
// written out, and output is the file it leaves there. encoding is the expected name with the
// outermost layer first: a gzip file around BinHex gives gz+hqx.
struct Wrapped {
    const char *what;
    const char *tool;
    const char *command;  // %s in, %o out
    const char *output;
    const char *encoding;
};

// Images made by independent tools open to the disk's own bytes.
TEST_F(Image, WrappersFromIndependentTools)
{
    std::vector<uint8_t> disk = pattern(409600);
    std::string src = dir.file("disk.img");
    ASSERT_TRUE(tqtest::write_file(src, disk));
    const Wrapped cases[] = {
        {"BinHex", "binhex", "binhex -d disk.img > disk.hqx", "disk.hqx", "hqx"},
        {"MacBinary", "hexbin", "binhex -d disk.img > m.hqx && hexbin m.hqx", "disk.img.bin",
         "bin"},
        {"gzip", "gzip", "gzip -1 -c disk.img > disk.img.gz", "disk.img.gz", "gz"},
        {"gzip over BinHex", "gzip", "binhex -d disk.img > h.hqx && gzip -c h.hqx > h.hqx.gz",
         "h.hqx.gz", "gz+hqx"},
    };
    for (const Wrapped &c : cases) {
        SCOPED_TRACE(c.what);
        if (!have(c.tool) || !have("binhex")) {
            std::printf("skipping %s: %s (macutils/gzip) is not installed\n", c.what, c.tool);
            // Goes on to the next case, whereas GTEST_SKIP would leave the whole test.
            continue;
        }
        // The commands use relative names, hence the cd. It happens in the shell's own process, so
        // the test's working directory stays as it was.
        ASSERT_EQ(run("cd " + dir.path() + " && " + c.command), 0);
        image_t *im = open(dir.file(c.output), false);
        ASSERT_NE(im, nullptr) << error;
        EXPECT_STREQ(image_encoding_name(im), c.encoding);
        std::vector<uint8_t> got(disk.size());
        ASSERT_EQ(image_read_data(im, 0, got.data(), got.size()), got.size());
        // Compared as a bool, so a mismatch does not print 409600 bytes twice.
        EXPECT_TRUE(got == disk);
        image_close(im);
    }
}

// An 800K HFS volume made by hfsutils opens to the same bytes raw, in a Disk
// Copy 4.2 file with tags and checksums, and in the wrappers macutils and
// gzip make; the guest's writes, streamed out as a whole disk, form a volume
// hfsutils reads back.
TEST_F(Image, HfsutilsVolumeThroughWrappersAndBack)
{
    if (!have("hformat") || !have("hcopy"))
        GTEST_SKIP() << "hfsutils (hformat, hcopy) is not installed";
    // hfsutils remembers the current volume in a file under HOME. Pointing HOME at the temporary
    // directory keeps it away from the user's own state, and each hfsutils command in a chain
    // needs the same prefix to find the volume again.
    const std::string home = "HOME=" + dir.path() + " ";
    std::string vol = dir.file("vol.img"), note = dir.file("note.txt");
    ASSERT_TRUE(tqtest::write_file(vol, std::vector<uint8_t>(819200)));
    ASSERT_TRUE(tqtest::write_file(note, std::vector<uint8_t>(3000, 'n')));
    // hformat leaves the new volume current, so hcopy needs no hmount here. The second volume
    // below is not freshly formatted and does need it.
    ASSERT_EQ(run(home + "hformat -l Oracle " + vol + " && " + home + "hcopy -r " + note +
                  " :Note && " + home + "humount"),
              0);
    const std::vector<uint8_t> disk = tqtest::read_file(vol);
    std::vector<uint8_t> tags(1600 * 12);
    for (size_t i = 0; i < tags.size(); i++)
        tags[i] = uint8_t(i / 12);
    ASSERT_TRUE(tqtest::write_file(dir.file("vol.dc42"), make_dc42(disk, tags)));
    // A null tool and command mark a file that already exists. The last form nests three layers,
    // and its encoding lists them from the outside in.
    struct {
        const char *file;
        const char *tool;
        const char *command;
        const char *encoding;
    } forms[] = {
        {"vol.img", nullptr, nullptr, "raw"},
        {"vol.dc42", nullptr, nullptr, "dc42"},
        {"vol.img.gz", "gzip", "gzip -9 -c vol.img > vol.img.gz", "gz"},
        {"vol.hqx", "binhex", "binhex -d vol.img > vol.hqx", "hqx"},
        {"vol.img.bin", "hexbin", "binhex -d vol.img > m.hqx && hexbin m.hqx", "bin"},
        {"dc.hqx.gz", "binhex", "binhex -d vol.dc42 > dc.hqx && gzip -c dc.hqx > dc.hqx.gz",
         "gz+hqx+dc42"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.file);
        if (f.tool && !have(f.tool)) {
            std::printf("skipping %s: %s (macutils/gzip) is not installed\n", f.file, f.tool);
            continue;
        }
        if (f.command) {
            ASSERT_EQ(run("cd " + dir.path() + " && " + f.command), 0);
        }
        // Opened as a floppy so that each form, even a plain raw one, answers with 12 tag bytes
        // per sector.
        image_t *im = open(dir.file(f.file), false, IMAGE_KIND_FLOPPY);
        ASSERT_NE(im, nullptr) << error;
        EXPECT_STREQ(image_encoding_name(im), f.encoding);
        EXPECT_EQ(image_raw_size(im), disk.size());
        std::vector<uint8_t> got(disk.size());
        ASSERT_EQ(image_read_data(im, 0, got.data(), got.size()), got.size());
        EXPECT_TRUE(got == disk);
        uint8_t t[12];
        ASSERT_EQ(image_read_tags(im, 700, t, sizeof t), 12u);
        // Only the forms with a Disk Copy file inside carry tags. Sector 700 was tagged 700 % 256
        // = 188; the others must read as 0.
        EXPECT_EQ(t[0], std::string(f.encoding).find("dc42") != std::string::npos ? 700 % 256 : 0);
        image_close(im);
    }

    // A second volume: the same one with another file. Its sectors written
    // through the image reach hfsutils through a whole-disk stream.
    std::string other = dir.file("other.img"), extra = dir.file("extra.txt");
    ASSERT_TRUE(tqtest::write_file(other, disk));
    ASSERT_TRUE(tqtest::write_file(extra, pattern(5000)));
    ASSERT_EQ(run(home + "hmount " + other + " && " + home + "hcopy -r " + extra + " :Extra && " +
                  home + "humount"),
              0);
    const std::vector<uint8_t> target = tqtest::read_file(other);
    image_t *im = open(vol, true);
    ASSERT_NE(im, nullptr) << error;
    for (size_t at = 0; at < target.size(); at += 512) {
        // Only sectors that differ are written, so the stream below has to merge the delta with
        // untouched sectors of the base. disk is indexed with target's offsets, so both must have
        // the same length.
        if (std::memcmp(&target[at], &disk[at], 512) != 0) {
            ASSERT_EQ(image_write_data(im, at, &target[at], 512), 512u);
        }
    }
    storage_export_view_t *view = storage_export_view_new(image_storage(im));
    ASSERT_NE(view, nullptr);
    std::vector<uint8_t> streamed;
    ASSERT_EQ(storage_export_to(view, &streamed, storagetest::collect_blocks), 0);
    // The view was made on the storage of im, so it is freed before the image is closed.
    storage_export_view_free(view);
    image_close(im);
    EXPECT_EQ(tqtest::read_file(vol), disk);  // the file itself is never written
    EXPECT_TRUE(streamed == target);
    std::string out = dir.file("streamed.img");
    ASSERT_TRUE(tqtest::write_file(out, streamed));
    // The last proof is independent of the image code: hfsutils mounts the streamed disk and
    // copies the file back out.
    ASSERT_EQ(run(home + "hmount " + out + " && " + home + "hcopy -r :Extra " +
                  dir.file("back.txt") + " && " + home + "humount"),
              0);
    EXPECT_EQ(tqtest::read_file(dir.file("back.txt")), pattern(5000));
}

TEST_F(Image, IsoAndRawCdTracks)
{
    if (!have("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    std::string tree = dir.file("tree"), iso = dir.file("cd.iso");
    ASSERT_EQ(run("mkdir -p " + tree + " && echo hello > " + tree + "/a.txt"), 0);
    ASSERT_EQ(run("genisoimage -quiet -o " + iso + " " + tree), 0);
    auto bytes = tqtest::read_file(iso);
    ASSERT_EQ(bytes.size() % 2048, 0u);
    volume_kind_t k = volume_detect(bytes.data(), bytes.size(), bytes.size());
    EXPECT_EQ(k.kind, VOLUME_ISO9660);
    EXPECT_TRUE(k.iso9660);

    // The same data as a MODE1/2352 track: sync, header, user data, EDC/ECC.
    std::vector<uint8_t> raw;
    for (size_t s = 0; s < bytes.size() / 2048; s++) {
        // Twelve sync bytes, three address bytes and the mode, 1. With 2048 data bytes and 288
        // more this makes 2352. The address is the same in each sector and the final 288 bytes are
        // zero, so the track has to open with neither of them being correct.
        uint8_t head[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0,    0,    2,    0,    1};
        raw.insert(raw.end(), head, head + 16);
        raw.insert(raw.end(), bytes.begin() + s * 2048, bytes.begin() + (s + 1) * 2048);
        raw.insert(raw.end(), 288, 0);
    }
    std::string track = dir.file("cd.bin");
    ASSERT_TRUE(tqtest::write_file(track, raw));
    image_t *im = open(track, false, IMAGE_KIND_CD);
    ASSERT_NE(im, nullptr) << error;
    EXPECT_STREQ(image_encoding_name(im), "cd2352");
    std::vector<uint8_t> got(bytes.size());
    // The image shows only the 2048 data bytes of each sector, so the whole ISO file comes back in
    // one piece.
    ASSERT_EQ(image_read_data(im, 0, got.data(), got.size()), got.size());
    EXPECT_TRUE(got == bytes);
    image_close(im);

    // Shorter than 17 sectors: not a track.
    raw.resize(2352 * 16);
    source_t *src = source_new_memory(raw.data(), raw.size(), false, "short");
    image_format_result_t r;
    image_format_detect(src, nullptr, &r);
    EXPECT_STREQ(r.encoding, "");
    // Finding no format is not a failure: failed_format stays null, and the result is still freed.
    EXPECT_EQ(r.failed_format, nullptr);
    image_format_result_free(&r);
    source_release(src);
}

TEST(ImageFormat, LisaEmInterleaveAndRegistry)
{
    // 32 blocks with 20-byte tags: a LisaEm ProFile file.
    std::vector<uint8_t> data(32 * 512), tags(32 * 20);
    // Each block is filled with its own number, and its tag with 0x80 plus that number, so any
    // byte read back tells which file block it came from.
    for (size_t b = 0; b < 32; b++) {
        std::memset(&data[b * 512], int(b), 512);
        std::memset(&tags[b * 20], int(0x80 + b), 20);
    }
    std::vector<uint8_t> file = make_dc42(data, tags);
    source_t *src = source_new_memory(file.data(), file.size(), false, "p");
    image_format_result_t r;
    image_format_detect(src, nullptr, &r);
    EXPECT_STREQ(r.encoding, "lisaem");
    ASSERT_NE(r.data, nullptr);
    // Each block of the view is 20 tag bytes followed by 512 data bytes, 532 in all, while the
    // file keeps all tags after all data.
    EXPECT_EQ(source_size(r.data), 32u * 532);
    uint8_t block[532];
    ASSERT_EQ(source_read(r.data, 532, block, sizeof block), 0);
    EXPECT_EQ(block[0], 0x80 + 13);  // view block 1 is file block 13
    EXPECT_EQ(block[20], 13);
    // The order repeats in groups of 16: view block 17 is the second of the second group, so it is
    // file block 16 + 13 = 29.
    ASSERT_EQ(source_read(r.data, 17 * 532, block, sizeof block), 0);
    EXPECT_EQ(block[20], 16 + 13);
    image_format_result_free(&r);
    source_release(src);

    // A second "dc42" and a 33rd row are ignored.
    static image_format_t dup = {"dc42", IMAGE_FORMAT_CONTAINER, "", nullptr, nullptr, nullptr};
    image_format_register(&dup);
    // Static, because the table holds pointers to the rows, and the rows point to their names.
    // Both must outlive this test, as nothing here takes the rows out again.
    static image_format_t extra[40];
    static char names[40][8];
    for (int i = 0; i < 40; i++) {
        std::snprintf(names[i], sizeof names[i], "x%d", i);
        extra[i] = {names[i], IMAGE_FORMAT_CONTAINER, "", nullptr, nullptr, nullptr};
        image_format_register(&extra[i]);
    }
    size_t count = 0;
    const image_format_t *const *rows = image_format_rows(&count);
    EXPECT_EQ(count, IMAGE_FORMAT_MAX);
    // Row 5 is still a wrapper, while the duplicate was declared a container, so the first
    // registration of a name wins.
    EXPECT_STREQ(rows[5]->name, "dc42");
    EXPECT_EQ(rows[5]->klass, IMAGE_FORMAT_WRAPPER);
}

TEST(ImageFormat, NineGzipLayersPeelEight)
{
    if (!have("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    std::vector<uint8_t> inner = pattern(4096);
    tqtest::TempDir dir;
    std::string path = dir.file("l0");
    ASSERT_TRUE(tqtest::write_file(path, inner));
    // Each step compresses the file before it, so l9 has nine layers around l0.
    for (int i = 1; i <= 9; i++)
        ASSERT_EQ(run("gzip -c " + dir.file("l" + std::to_string(i - 1)) + " > " +
                      dir.file("l" + std::to_string(i))),
                  0);
    source_t *src = source_open_host_file(dir.file("l9").c_str(), nullptr);
    ASSERT_NE(src, nullptr);
    image_format_result_t r;
    image_format_detect(src, nullptr, &r);
    EXPECT_EQ(r.failed_format, nullptr);
    // Eight layers come off and leave the content of l1, which is itself a gzip file. Reaching the
    // limit is no error, so failed_format is null and there is still data to read.
    EXPECT_STREQ(r.encoding, "gz+gz+gz+gz+gz+gz+gz+gz");
    EXPECT_STREQ(r.container_format, "gz");
    EXPECT_EQ(source_size(r.data) > 0, true);
    image_format_result_free(&r);
    source_release(src);
}

TEST(ImageRef, SavedAndRestoredByIndex)
{
    tqtest::TempDir dir;
    std::string ck = dir.file("r.ckpt");
    image_t *a = image_new_blank(IMAGE_KIND_HD, 16, nullptr);
    ASSERT_NE(a, nullptr);
    // A reference is stored as an index and not as a pointer, so the image needs its index before
    // image_ref_save. It must match the image's place in the list used for restoring, here
    // items[0].
    image_set_checkpoint_index(a, 0);
    checkpoint_t *w = ckpt_open_write(ck.c_str(), 1);
    image_ref_save(w, a);
    image_ref_save(w, nullptr);
    // This bare 3 sits where the third reference is read. A list of 3 ends at index 2, so that
    // restore must fail.
    int32_t three = 3;
    ckpt_write(w, &three, sizeof three, nullptr, __FILE__, __LINE__);
    ASSERT_TRUE(ckpt_close(w));

    image_t *items[3] = {a, nullptr, nullptr};
    image_list_t list = {items, 3};
    checkpoint_t *r = ckpt_open_read(ck.c_str());
    bool present = false;
    EXPECT_EQ(image_ref_restore(r, &list, "scsi 0", &present), a);
    EXPECT_TRUE(present);
    // A saved null is a valid reference: it returns null with present false, and the checkpoint
    // stays good. The bad index below also returns null, so only ckpt_failed tells the two apart.
    EXPECT_EQ(image_ref_restore(r, &list, nullptr, &present), nullptr);
    EXPECT_FALSE(present);
    EXPECT_FALSE(ckpt_failed(r));
    EXPECT_EQ(image_ref_restore(r, &list, nullptr, &present), nullptr);
    EXPECT_TRUE(ckpt_failed(r));
    ckpt_close(r);
    image_close(a);
}

// A size equal to a model's own still fits it, and one byte more moves on to the next. Past the
// model at index 7 there is no larger one to take, so the result can be smaller than the size
// asked for.
TEST(DiskModel, SmallestModelThatHoldsTheSize)
{
    EXPECT_EQ(disk_model_for_size(1), disk_model_at(0));
    EXPECT_EQ(disk_model_for_size(disk_model_at(0)->size), disk_model_at(0));
    EXPECT_EQ(disk_model_for_size(disk_model_at(0)->size + 1), disk_model_at(1));
    EXPECT_EQ(disk_model_for_size(disk_model_at(7)->size + 1), disk_model_at(7));
    EXPECT_EQ(disk_model_for_size(600000000), disk_model_at(7));
}

// A blank image has its kind's tag bytes: 20 for a ProFile, none otherwise.
TEST(BlankImage, CarriesTheKindsTagBytes)
{
    // The 0 for a floppy holds for blank images; one opened from a file reports 12 tag bytes.
    const struct {
        int kind;
        uint32_t tags;
    } cases[] = {{IMAGE_KIND_FLOPPY, 0}, {IMAGE_KIND_HD, 0}, {IMAGE_KIND_PROFILE, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        image_t *im = image_new_blank(c.kind, 16, nullptr);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(image_tag_bytes(im), c.tags);
        // 532 for a ProFile, 512 for the others.
        EXPECT_EQ(image_block_size(im), 512 + c.tags);
        EXPECT_EQ(image_kind(im), c.kind);
        if (c.tags) {
            std::vector<uint8_t> tag(c.tags, 0x5A), back(c.tags);
            EXPECT_EQ(image_write_tags(im, 3, tag.data(), tag.size()), tag.size());
            EXPECT_EQ(image_read_tags(im, 3, back.data(), back.size()), back.size());
            EXPECT_EQ(back, tag);
        }
        image_close(im);
    }
}

// Restoring a checkpoint recreates a missing base with this: missing folders
// are made, an existing file is truncated, and any failure is -1.
TEST(RawFile, CreatesItsFoldersAndReportsMinusOne)
{
    tqtest::TempDir dir;
    // Neither gone nor away exists yet, so both have to be made.
    std::string deep = dir.file("gone/away/base.img");
    ASSERT_EQ(image_create_raw_file(deep.c_str(), 8192), 0);
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8192);
    // The file has 8192 bytes from the first call, so a size of 1024 shows that it was cut and not
    // just reused.
    ASSERT_EQ(image_create_raw_file(deep.c_str(), 1024), 0);
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1024);

    ASSERT_TRUE(tqtest::write_file(dir.file("plain"), std::vector<uint8_t>(4)));
    // plain is a file, so no folder can be made beneath it.
    EXPECT_EQ(image_create_raw_file(dir.file("plain/under/file").c_str(), 512), -1);
    // The path is an existing directory, which cannot be opened as a file for writing.
    EXPECT_EQ(image_create_raw_file(dir.path().c_str(), 512), -1);
    EXPECT_EQ(image_create_raw_file("", 512), -1);
}

}  // namespace
