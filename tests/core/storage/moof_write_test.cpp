/*
 * Builds MOOF disk images in memory with moof_write and checks them in two ways: by decoding them
 * again with the MOOF reader, and by reading fields at fixed offsets in the raw bytes. make() runs
 * the writer and returns the file as a vector, and expect_decodes_to() compares the decoded
 * sectors and tags with what went in. The last test also feeds a parsed file back to the writer as
 * a capture, so that marked tracks come from the old disk and the others from new data.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/storage/moof.h"
#include "core/storage/moof_fixture.h"
#include "core/storage/storage_test_util.h"
#include "support/test_support.h"

namespace {

// MOOF fields are little-endian, and joining them byte by byte works at any alignment and on any
// host. The bytes 18 29 01 00 give 0x12918, which is 76056.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

std::vector<uint8_t> make(const std::vector<uint8_t> &data, const std::vector<uint8_t> *tags,
                          uint8_t format = 0, const moof_t *capture = nullptr,
                          const uint8_t *mask = nullptr)
{
    uint8_t *out = nullptr;
    size_t size = 0;
    int rc = moof_write(data.data(), uint32_t(data.size() / 512), tags ? tags->data() : nullptr,
                        format, capture, mask, &out, &size);
    // An ASSERT returns without a value, so a function that returns a vector can only use EXPECT;
    // the calling test goes on after a failure here.
    EXPECT_EQ(rc, 0);
    std::vector<uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// The file decoded by the MOOF reader: every sector found, the data and tags.
void expect_decodes_to(const std::vector<uint8_t> &file, const std::vector<uint8_t> &data,
                       const std::vector<uint8_t> &tags, uint8_t format)
{
    moof_decoded_t d = {};
    ASSERT_EQ(moof_decode_sectors(file.data(), file.size(), &d), 0);
    EXPECT_EQ(d.missing, 0u);
    EXPECT_EQ(d.bad_checksum, 0u);
    EXPECT_FALSE(d.crc_mismatch);
    EXPECT_EQ(d.format_byte, format);
    // The comparisons below read as many bytes as the expected data has, so a wrong count must
    // stop here first. ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(d.sector_count, data.size() / 512);
    EXPECT_EQ(std::memcmp(d.data, data.data(), data.size()), 0);
    EXPECT_EQ(std::memcmp(d.tags, tags.data(), tags.size()), 0);
    moof_decoded_free(&d);
}

TEST(MoofWrite, ImagesBecomeTracksTheReaderDecodes)
{
    tqtest::TempDir dir;
    for (uint32_t sectors : {800u, 1600u}) {
        SCOPED_TRACE(sectors);
        std::vector<uint8_t> data = storagetest::pattern(sectors * 512, 7);
        std::vector<uint8_t> tags = storagetest::pattern(sectors * 12, 3);
        std::vector<uint8_t> file = make(data, &tags);
        // With format 0 the writer picks the byte from the size: 0x22 for 1600 sectors, 0x02 for
        // 800.
        expect_decodes_to(file, data, tags, sectors == 1600 ? 0x22 : 0x02);
        // Without tags the sectors carry zero tags; a format byte is kept.
        expect_decodes_to(make(data, nullptr, 0x12), data, std::vector<uint8_t>(sectors * 12, 0),
                          0x12);

        // Zone 0 tracks take 76056 bits (19 blocks), zone 4 tracks 50784 (13).
        const int sides = sectors == 1600 ? 2 : 1;
        // The tracks start at byte 1536: 256 bytes up to the track table, then 160 entries of 8
        // bytes. A side adds 80 * 16 * 512 = 655360 bytes, 16 tracks in each of five zones, so the
        // 800-sector file has 656896 bytes.
        EXPECT_EQ(file.size(), 1536u + size_t(sides) * (19 + 18 + 16 + 14 + 13) * 16 * 512);
        const uint8_t *tmap = file.data() + 88, *trks = file.data() + 256;
        EXPECT_EQ(le32(trks + 4), 76056u);
        // Track data is addressed in 512-byte blocks from the start of the file, so block 3 is
        // byte 1536, just past the table.
        EXPECT_EQ(le16(trks), 3u);
        EXPECT_EQ(le16(trks + 2), 19u);
        // The map is indexed by track * 2 + side and gives the number of an 8-byte table entry, or
        // 255 where the disk has no such side.
        const uint8_t last = tmap[79 * 2];
        EXPECT_EQ(le32(trks + last * 8 + 4), 50784u);
        for (int track = 0; track < 80; track++)
            EXPECT_EQ(tmap[track * 2 + 1], sides == 2 ? track * 2 + 1 : 255) << track;
        EXPECT_EQ(file[21], sides);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()) + 25, 32),
                  "Tovalune" + std::string(24, ' '));
        EXPECT_EQ(le16(file.data() + 20 + 38), 19u);
        // This size field ends where the track table begins, at 256, and counts everything from
        // there to the end of the file.
        EXPECT_EQ(le32(file.data() + 252), file.size() - 256);

        // The header CRC as Python's zlib computes it.
        std::string path = dir.file("t.moof"), out;
        ASSERT_TRUE(tqtest::write_file(path, file));
        ASSERT_EQ(tqtest::run("python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                              "print(zlib.crc32(d[12:]))\" " +
                                  path,
                              &out),
                  0)
            << out;
        EXPECT_EQ(std::strtoul(out.c_str(), nullptr, 10), le32(file.data() + 8));
    }
}

TEST(MoofWrite, RefusalsAndSizes)
{
    std::vector<uint8_t> data(1600 * 512);
    // Both outputs start out non-zero so that the checks below prove a refused call clears them.
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t size = 1;
    EXPECT_EQ(moof_write_gcr(data.data(), 1000, nullptr, 0, &out, &size), -22);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(moof_write_gcr(nullptr, 800, nullptr, 0, &out, &size), -22);

    // A one-sided capture cannot stand behind an 800K image.
    std::vector<uint8_t> single = make(std::vector<uint8_t>(800 * 512, 1), nullptr);
    moof_t capture;
    ASSERT_EQ(moof_parse(single.data(), single.size(), &capture), 0);
    EXPECT_EQ(moof_write(data.data(), 1600, nullptr, 0, &capture, nullptr, &out, &size), -22);
}

TEST(MoofWrite, MarkedTracksAreCopiedFromTheCapture)
{
    // A capture: the writer's own tracks for one disk, one of them as flux,
    // with odd timing and a META chunk.
    std::vector<uint8_t> old_data = storagetest::pattern(1600 * 512, 1);
    std::vector<uint8_t> first = make(old_data, nullptr);
    moof_t parsed;
    ASSERT_EQ(moof_parse(first.data(), first.size(), &parsed), 0);
    mooftest::Spec spec;
    spec.bit_timing = 18;
    spec.meta = "title\tA disk\n";
    std::vector<mooftest::Track> tracks(160);
    for (int slot = 0; slot < 160; slot++) {
        const uint8_t *bits = nullptr;
        uint8_t *owned = nullptr;
        uint32_t n = moof_track_bits(&parsed, slot / 2, slot % 2, &bits, &owned);
        ASSERT_GT(n, 0u);
        // A track need not end on a byte boundary, so the byte count is rounded up.
        mooftest::Track t{std::vector<uint8_t>(bits, bits + (n + 7) / 8), n, false};
        tracks[slot] = t;
        // The flux is made with the same timing as spec.bit_timing, so that it converts back to
        // the bits of this track.
        spec.slots[slot] = slot == 5 ? mooftest::flux_of(t, 18) : t;
    }
    std::vector<uint8_t> captured = mooftest::build(spec);
    moof_t capture;
    ASSERT_EQ(moof_parse(captured.data(), captured.size(), &capture), 0);

    // Tracks 0-1 (all four sides) and the flux track are copied; the rest
    // are encoded afresh from the new data.
    std::vector<uint8_t> new_data = storagetest::pattern(1600 * 512, 2);
    // Bit n of the mask, lowest first, marks slot track * 2 + side. 0x2F sets bits 0 to 3 and bit
    // 5, which is side 1 of track 2.
    uint8_t mask[20] = {0x2F};
    std::vector<uint8_t> file = make(new_data, nullptr, 0, &capture, mask);
    std::vector<uint8_t> want = new_data;
    for (int slot : {0, 1, 2, 3, 5}) {
        int track = slot / 2, side = slot % 2;
        // Tracks 0 to 15 hold 12 sectors a side, so this formula fits only the outermost zone.
        // Slot 5 starts at sector 2 * 24 + 12 = 60.
        size_t first_sector = size_t(track) * 24 + size_t(side) * 12;
        std::memcpy(want.data() + first_sector * 512, old_data.data() + first_sector * 512,
                    12 * 512);
    }
    expect_decodes_to(file, want, std::vector<uint8_t>(1600 * 12, 0), 0x22);

    moof_t got;
    ASSERT_EQ(moof_parse(file.data(), file.size(), &got), 0);
    EXPECT_EQ(got.bit_timing, 18);
    EXPECT_EQ(got.flux, nullptr);
    ASSERT_NE(got.meta, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.meta), size_t(got.meta_size)),
              spec.meta);
    // Copied tracks hold the capture's bits unchanged (the flux track as
    // its converted bits).
    for (int slot : {0, 3, 5}) {
        const uint8_t *bits = nullptr, *want_bits = nullptr;
        uint8_t *owned = nullptr, *want_owned = nullptr;
        uint32_t n = moof_track_bits(&got, slot / 2, slot % 2, &bits, &owned);
        uint32_t want_n = moof_track_bits(&capture, slot / 2, slot % 2, &want_bits, &want_owned);
        ASSERT_EQ(n, want_n) << slot;
        // The bit count of slot 5 comes from converting flux, so it is held only to the capture's
        // own reading and not to the count the fixture started from.
        if (slot != 5) {
            EXPECT_EQ(n, tracks[slot].count);
        }
        EXPECT_EQ(std::memcmp(bits, want_bits, (n + 7) / 8), 0) << slot;
        std::free(owned);
        std::free(want_owned);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()) + 25, 8), "Tovalune");
}

}  // namespace
