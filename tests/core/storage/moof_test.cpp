// MOOF files: parsing and its refusals, flux conversion, the decode of every
// sector and the Disk Copy 4.2 image the image layer opens in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/object/object.h"
#include "core/storage/floppy_capture.h"
#include "core/storage/image.h"
#include "core/storage/image_object.h"
#include "core/storage/moof.h"
#include "core/storage/source.h"
#include "moof_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using mooftest::Disk;
using mooftest::Spec;

class Moof : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    static std::vector<uint8_t> read_source(source_t *src)
    {
        std::vector<uint8_t> out(source_size(src));
        EXPECT_EQ(source_read(src, 0, out.data(), out.size()), 0);
        return out;
    }

    // moof_open over the file bytes; the Disk Copy 4.2 image, empty on failure.
    static std::vector<uint8_t> open_as_dc42(const std::vector<uint8_t> &file, int *error)
    {
        source_t *src = source_new_memory(file.data(), file.size(), false, "disk.moof");
        source_t *dc42 = moof_open(src, error);
        std::vector<uint8_t> out;
        if (dc42) {
            EXPECT_STREQ(source_name(dc42), "disk.moof#moof");
            out = read_source(dc42);
        }
        source_release(dc42);
        source_release(src);
        return out;
    }
};

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

TEST_F(Moof, RefusesWhatIsNotAGcrCapture)
{
    Spec one;
    one.slots[0] = mooftest::bits_of(std::vector<uint8_t>(100, 0xFF));
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        int rc;
    };
    std::vector<uint8_t> bare = mooftest::build(Spec{});
    bare.resize(20);
    Spec short_info = one;
    short_info.info_size = 59;
    Spec mfm = one;
    mfm.disk_type = 3;
    Spec version0 = one;
    version0.version = 0;
    std::vector<uint8_t> unsigned_file = mooftest::build(one);
    unsigned_file[4] = 0xFE;
    std::vector<uint8_t> no_trks = mooftest::build(one);
    std::memcpy(&no_trks[12 + 68 + 168], "TRKX", 4);
    const Case cases[] = {
        {"20 bytes, no chunk", bare, -22},
        {"19 bytes", std::vector<uint8_t>(bare.begin(), bare.begin() + 19), -22},
        {"signature damaged", unsigned_file, -22},
        {"INFO of 59 bytes", mooftest::build(short_info), -22},
        {"INFO version 0", mooftest::build(version0), -22},
        {"no TRKS chunk", no_trks, -22},
        {"disk type 3 (1.44 MB MFM)", mooftest::build(mfm), -95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        moof_t m;
        EXPECT_EQ(moof_parse(c.file.data(), c.file.size(), &m), c.rc);
        moof_decoded_t d;
        EXPECT_EQ(moof_decode_sectors(c.file.data(), c.file.size(), &d), c.rc);
        if (c.rc == -95) {
            EXPECT_EQ(d.disk_type, 3);
        }
        EXPECT_EQ(d.data, nullptr);
        int error = 0;
        EXPECT_TRUE(open_as_dc42(c.file, &error).empty());
        EXPECT_EQ(error, c.rc);
    }
}

TEST_F(Moof, ChunkRules)
{
    std::vector<uint8_t> a(64, 0xFF), b(64, 0xDB);
    Spec s;
    s.slots[0] = mooftest::bits_of(a);
    s.meta = "title\tTest";
    // A second TMAP (placed after the first) pointing track 0 elsewhere is ignored.
    std::vector<uint8_t> other(160, 255);
    other[1] = 0;
    s.extras.push_back(mooftest::chunk("TMAP", other));
    s.extras.push_back(mooftest::chunk("ZZZZ", std::vector<uint8_t>(13, 7)));
    std::vector<uint8_t> file = mooftest::build(s);
    moof_t m;
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_FALSE(m.crc_mismatch);
    EXPECT_EQ(m.sides, 2);
    EXPECT_EQ(m.bit_timing, 16);
    EXPECT_EQ(m.largest_track_blocks, 20u);
    ASSERT_NE(m.meta, nullptr);
    EXPECT_EQ(std::string((const char *)m.meta, m.meta_size), "title\tTest");
    const uint8_t *bits = nullptr;
    uint8_t *owned = nullptr;
    EXPECT_EQ(moof_track_bits(&m, 0, 0, &bits, &owned), 512u);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(moof_track_bits(&m, 0, 1, &bits, &owned), 0u);
    EXPECT_EQ(moof_track_bits(&m, 80, 0, &bits, &owned), 0u);

    // A FLUX map with INFO's flux block 0 is ignored: the TMAP's bit track is read.
    Spec f;
    f.slots[0] = mooftest::bits_of(a);
    f.slots[2] = mooftest::flux_of(mooftest::bits_of(b), 16);
    f.flux_enabled = false;
    file = mooftest::build(f);
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_EQ(m.flux, nullptr);
    EXPECT_FALSE(moof_track_has_flux(&m, 1, 0));
    EXPECT_EQ(moof_track_bits(&m, 1, 0, &bits, &owned), 0u);  // only the FLUX map lists it
    f.flux_enabled = true;
    file = mooftest::build(f);
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_TRUE(moof_track_has_flux(&m, 1, 0));
    uint32_t n = moof_track_bits(&m, 1, 0, &bits, &owned);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(bits, owned);
    EXPECT_EQ(n, 512u);
    EXPECT_EQ(0, std::memcmp(owned, b.data(), b.size()));
    std::free(owned);

    // A TRKS row whose data lies past the end of the file is no track.
    Spec plain;
    plain.slots[0] = mooftest::bits_of(a);
    file = mooftest::build(plain);
    file.resize(1536 + 10);
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_EQ(moof_track_bits(&m, 0, 0, &bits, &owned), 0u);

    // Blocks 0 to 2 hold the header and the chunk tables, never a track: a
    // row starting there is no track even though the file is long enough.
    file = mooftest::build(plain);
    size_t row = std::search(file.begin(), file.end(), "TRKS", "TRKS" + 4) - file.begin() + 8;
    for (uint8_t block : {3, 2, 0}) {
        SCOPED_TRACE(block);
        file[row] = block;
        ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
        EXPECT_EQ(moof_track_bits(&m, 0, 0, &bits, &owned), block == 3 ? 512u : 0u);
    }
}

TEST_F(Moof, FluxIntervalsBecomeBits)
{
    struct Case {
        std::vector<uint8_t> flux;
        uint8_t timing;
        std::string bits;
    };
    const Case cases[] = {
        {{32, 32, 64}, 32, "1101"},
        {{255, 32}, 32, "000000001"},
        {{8, 16, 24, 40}, 0, "1101001"},  // timing 0 means 16; 8 + 8 rounds to one cell
        {{255, 255}, 32, ""},             // no transition at all
    };
    for (const Case &c : cases) {
        uint8_t *out = nullptr;
        uint32_t n = moof_flux_to_bits(c.flux.data(), c.flux.size(), c.timing, &out);
        std::string got;
        for (uint32_t i = 0; i < n; i++)
            got += ((out[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        EXPECT_EQ(got, c.bits);
        std::free(out);
    }
    // An estimate of 0x7FFFF9 bits or more is refused.
    std::vector<uint8_t> huge(0x7FFFF9 / 255 * 2, 255);
    uint8_t *out = nullptr;
    EXPECT_EQ(moof_flux_to_bits(huge.data(), huge.size(), 1, &out), 0u);
    EXPECT_EQ(out, nullptr);
}

// A whole 800K capture decodes to the image it was made from, as a Disk
// Copy 4.2 image; one track stored as flux and one missing.
TEST_F(Moof, DecodesToADiskCopyImage)
{
    for (int sides : {2, 1}) {
        SCOPED_TRACE(sides);
        Disk disk(dir.file("raw" + std::to_string(sides)), sides, true);
        Spec s = disk.spec(sides);
        s.slots[3 * 2] = mooftest::flux_of(s.slots[3 * 2], 16);
        s.slots.erase(5 * 2);  // track 5 side 0: twelve sectors missing
        std::vector<uint8_t> file = mooftest::build(s);

        moof_decoded_t d;
        ASSERT_EQ(moof_decode_sectors(file.data(), file.size(), &d), 0);
        EXPECT_EQ(d.sector_count, 800u * (uint32_t)sides);
        EXPECT_EQ(d.missing, 12u);
        EXPECT_EQ(d.bad_checksum, 0u);
        EXPECT_EQ(d.flux_tracks, 1u);
        EXPECT_EQ(d.format_byte, sides == 2 ? 0x22 : 0x02);
        moof_decoded_free(&d);

        int error = 0;
        std::vector<uint8_t> dc = open_as_dc42(file, &error);
        ASSERT_EQ(error, 0);
        size_t data_size = (size_t)sides * 409600;
        ASSERT_EQ(dc.size(), 84 + data_size + data_size / 512 * 12);
        uint32_t ds = 0, ts = 0;
        EXPECT_TRUE(dc42_probe_header(dc.data(), dc.size(), dc.size(), &ds, &ts));
        EXPECT_EQ(ds, data_size);
        EXPECT_EQ(ts, data_size / 512 * 12);
        EXPECT_EQ(dc[0], 0);  // no name
        EXPECT_EQ(dc[80], sides == 2 ? 1 : 0);
        EXPECT_EQ(dc[81], sides == 2 ? 0x22 : 0x02);
        EXPECT_EQ(be32(&dc[72]), dc42_checksum(0, dc.data() + 84, data_size));
        EXPECT_EQ(be32(&dc[76]),
                  dc42_checksum(0, dc.data() + 84 + data_size + 12, data_size / 512 * 12 - 12));
        // Track 5 side 0 reads as zeros; everything else as the image.
        uint64_t hole = floppy_gcr_track_offset(5, 0, sides);
        for (size_t i = 0; i < data_size; i++) {
            uint8_t want = i >= hole && i < hole + 12 * 512 ? 0 : disk.raw[i];
            ASSERT_EQ(dc[84 + i], want) << i;
        }
        // The tags too; the tag checksum leaves out the first sector's tags.
        size_t tag_hole = hole / 512 * 12;
        for (size_t i = 0; i < disk.tags.size(); i++) {
            uint8_t want = i >= tag_hole && i < tag_hole + 12 * 12 ? 0 : disk.tags[i];
            ASSERT_EQ(dc[84 + data_size + i], want) << i;
        }
        EXPECT_NE(be32(&dc[76]),
                  dc42_checksum(0, dc.data() + 84 + data_size, data_size / 512 * 12));
    }
}

// The header CRC is zlib's CRC-32 of everything after it: a changed byte is
// noticed, reported and read anyway; a CRC of 0 is not checked.
TEST_F(Moof, HeaderCrc)
{
    Disk disk(dir.file("raw"), 1);
    Spec s = disk.spec(1);
    std::vector<uint8_t> file = mooftest::build(s);
    std::string path = dir.file("disk.moof");
    ASSERT_TRUE(tqtest::write_file(path, file));
    if (tqtest::have("/usr/bin/python3")) {
        std::string out;
        ASSERT_EQ(tqtest::run("/usr/bin/python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb')"
                              ".read(); print(zlib.crc32(d[12:]) == int.from_bytes(d[8:12],"
                              "'little'))\" " +
                                  path,
                              &out),
                  0)
            << out;
        EXPECT_EQ(out, "True\n");
    }
    moof_t m;
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_FALSE(m.crc_mismatch);
    // A bit flipped in the gap at the end of track 0 changes no sector.
    file[1536 + 9000] ^= 0x01;
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_TRUE(m.crc_mismatch);
    moof_decoded_t d;
    ASSERT_EQ(moof_decode_sectors(file.data(), file.size(), &d), 0);
    EXPECT_TRUE(d.crc_mismatch);
    EXPECT_EQ(d.missing, 0u);
    moof_decoded_free(&d);
    std::memset(&file[8], 0, 4);
    ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
    EXPECT_FALSE(m.crc_mismatch);
}

TEST_F(Moof, WriteProtection)
{
    Spec s;
    s.slots[0] = mooftest::bits_of(std::vector<uint8_t>(64, 0xFF));
    for (bool wp : {false, true}) {
        s.write_protected = wp;
        std::vector<uint8_t> file = mooftest::build(s);
        source_t *src = source_new_memory(file.data(), file.size(), false, "wp");
        EXPECT_EQ(moof_write_protected(src), wp);
        source_release(src);
        moof_t m;
        ASSERT_EQ(moof_parse(file.data(), file.size(), &m), 0);
        EXPECT_EQ(m.write_protected, wp);
    }
    std::vector<uint8_t> tiny(40, 0);
    source_t *src = source_new_memory(tiny.data(), tiny.size(), false, "tiny");
    EXPECT_FALSE(moof_write_protected(src));
    source_release(src);
}

TEST_F(Moof, DiskCopyHeaderHelpers)
{
    const uint8_t words[] = {0x00, 0x01, 0x00, 0x02, 0x07};
    EXPECT_EQ(dc42_checksum(0, words, 4), 0x40000001u);
    EXPECT_EQ(dc42_checksum(0, words, 5), 0x40000001u);  // an odd last byte is ignored
    EXPECT_EQ(dc42_checksum(9, words, 1), 9u);

    uint8_t name[64];
    std::memset(name, 0xEE, sizeof name);
    dc42_set_name(name, std::string(100, 'x').c_str());
    EXPECT_EQ(name[0], 63);
    EXPECT_EQ(name[63], 'x');
    dc42_set_name(name, "Disk");
    EXPECT_EQ(name[0], 4);
    EXPECT_EQ(name[5], 0);

    uint8_t h[84];
    dc42_write_header(h, name, 409600, 9600, 1, 2, 0, 0x02);
    uint32_t ds = 0, ts = 0;
    EXPECT_TRUE(dc42_probe_header(h, 84, 84 + 409600 + 9600, &ds, &ts));
    EXPECT_FALSE(dc42_probe_header(h, 84, 84 + 409600 + 9599, &ds, &ts));
    EXPECT_FALSE(dc42_probe_header(h, 83, 84 + 409600 + 9600, &ds, &ts));
    h[82] = 0;
    EXPECT_FALSE(dc42_probe_header(h, 84, 84 + 409600 + 9600, &ds, &ts));
    dc42_write_header(h, name, 1000, 0, 0, 0, 0, 0x02);
    EXPECT_FALSE(dc42_probe_header(h, 84, 84 + 1000, &ds, &ts));
}

// A .moof file opens through the container registry as a floppy image: its
// sectors decoded, its capture kept for the drive, and a capture that
// records write protection opens read-only for a drive that follows it.
TEST_F(Moof, OpensAsAFloppyImage)
{
    Disk disk(dir.file("raw"), 1);
    for (bool wp : {false, true}) {
        SCOPED_TRACE(wp);
        Spec s = disk.spec(1);
        s.write_protected = wp;
        std::string path = dir.file(wp ? "locked.moof" : "disk.moof");
        ASSERT_TRUE(tqtest::write_file(path, mooftest::build(s)));
        image_open_spec_t spec = {IMAGE_KIND_FLOPPY, true, 1, nullptr, dir.path().c_str()};
        char error[256] = {};
        tqtest::LogCapture log({"image"});
        image_t *im = image_open(path.c_str(), &spec, error, sizeof error);
        ASSERT_NE(im, nullptr) << error;
        EXPECT_STREQ(image_encoding_name(im), "moof+dc42");
        EXPECT_EQ(image_raw_size(im), 409600u);
        EXPECT_EQ(image_tag_bytes(im), 12u);
        EXPECT_EQ(image_writable(im), !wp);
        EXPECT_EQ(log.contains("the capture records the disk as write-protected"), wp);
        std::vector<uint8_t> data(409600);
        ASSERT_EQ(image_read_data(im, 0, data.data(), data.size()), data.size());
        EXPECT_TRUE(data == disk.raw);
        EXPECT_TRUE(image_has_capture(im));
        // The image node says so too.
        static const image_binding_ops_t held = {
            [](void *image, void *, int) { return static_cast<image_t *>(image); }, nullptr};
        image_binding_t binding = {&held, im, nullptr, 0};
        obj_node_t *node = image_node_new(emu(), &binding, "moof_image", 0);
        value_t shown = tqtest::path_get("moof_image.capture");
        EXPECT_EQ(shown.kind, (uint32_t)VK_BOOL);
        EXPECT_TRUE(shown.b);
        value_free(&shown);
        obj_free(node);
        floppy_capture_t *capture = image_floppy_capture(im);
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(image_floppy_capture(im), capture);
        EXPECT_EQ(floppy_capture_sides(capture), 1);
        image_close(im);
    }
    // A raw image has no capture.
    image_t *raw = image_open_readonly(dir.file("raw").c_str());
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(image_has_capture(raw));
    EXPECT_EQ(image_floppy_capture(raw), nullptr);
    image_close(raw);
}

}  // namespace
