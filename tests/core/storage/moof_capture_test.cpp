// Bit-level captures built from MOOF files: weak runs, revolutions drawn
// reproducibly, the sectors a capture holds clean, and the mismatch test an
// exporter uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/storage/floppy_capture.h"
#include "core/storage/gcr.h"
#include "core/storage/source.h"
#include "moof_fixture.h"

namespace {

using mooftest::Disk;
using mooftest::Spec;

std::vector<uint8_t> pack(const std::string &bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return out;
}

class Capture : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::vector<uint8_t> file;

    floppy_capture_t *make(const Spec &s)
    {
        file = mooftest::build(s);
        source_t *src = source_new_memory(file.data(), file.size(), false, "c.moof");
        floppy_capture_t *c = floppy_capture_create(src);
        source_release(src);
        return c;
    }
};

TEST(WeakRuns, FoundOnACircularTrack)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bits;
        uint32_t n;
        std::vector<floppy_weak_run_t> runs;
    };
    std::vector<uint8_t> wrap(50000 / 8, 0xFF);
    for (uint32_t i = 49995; i < 50000; i++)
        wrap[i / 8] &= (uint8_t) ~(0x80 >> (i % 8));
    for (uint32_t i = 0; i < 10; i++)
        wrap[i / 8] &= (uint8_t) ~(0x80 >> (i % 8));
    std::string inner = "1" + std::string(12, '0') + "1" + std::string(11, '0') + "1";
    std::string leading = std::string(13, '0') + "1111";
    const Case cases[] = {
        {"wrapping stretch", wrap, 50000, {{49995, 15}}},
        {"all zeros, 20 bits", std::vector<uint8_t>(3, 0), 20, {{0, 20}}},
        {"all zeros, 11 bits", std::vector<uint8_t>(2, 0), 11, {}},
        {"inner stretches of 12 and 11", pack(inner), (uint32_t)inner.size(), {{1, 12}}},
        {"leading zeros, track ends on a 1", pack(leading), (uint32_t)leading.size(), {{0, 13}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        floppy_weak_run_t runs[4] = {};
        size_t n = floppy_find_weak_runs(c.bits.data(), c.n, 12, runs, 4);
        ASSERT_EQ(n, c.runs.size());
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(runs[i].start, c.runs[i].start);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
        }
    }
}

TEST_F(Capture, SectorsAndIdentity)
{
    Disk disk(dir.file("raw"), 1);
    Spec s = disk.spec(1);
    // Track 2: sector 0's data field damaged (checksum wrong); track 4 absent.
    std::vector<uint8_t> &t2 = s.slots[4].data;
    t2[731 * 0 + 60 + 100] = 0x96 == t2[731 * 0 + 60 + 100] ? 0x97 : 0x96;
    s.slots.erase(8);
    floppy_capture_t *c = make(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(floppy_capture_sides(c), 1);
    uint32_t stored = file[8] | file[9] << 8 | file[10] << 16 | (uint32_t)file[11] << 24;
    EXPECT_EQ(floppy_capture_crc(c), stored);
    EXPECT_EQ(floppy_capture_max_track_bytes(c), 20u * 512);  // INFO's largest track wins
    EXPECT_EQ(floppy_capture_sector_found(c, 0), 0);
    EXPECT_EQ(floppy_capture_sector_found(c, 2 * 12 + 0), 2);
    EXPECT_EQ(floppy_capture_sector_found(c, 2 * 12 + 1), 0);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(floppy_capture_sector_found(c, 4 * 12 + i), 1);
    EXPECT_EQ(floppy_capture_sector_found(c, 800), 0);  // outside the disk

    // One side: side 1 is no track, and its table says every sector is missing.
    gcr_sector_t table[12];
    uint8_t *bytes = nullptr;
    EXPECT_EQ(floppy_capture_read_track(c, 0, 1, &bytes, table), 0u);
    EXPECT_EQ(bytes, nullptr);
    for (const gcr_sector_t &e : table)
        EXPECT_EQ(e.status, 1);
    EXPECT_EQ(floppy_capture_read_track(c, 80, 0, &bytes, table), 0u);

    // Track 0 reads back as laid down, every sector matching the image...
    size_t n = floppy_capture_read_track(c, 0, 0, &bytes, table);
    std::vector<uint8_t> laid = disk.track_bytes(0, 0);
    ASSERT_EQ(n, laid.size());
    EXPECT_EQ(0, std::memcmp(bytes, laid.data(), n));
    delete[] bytes;
    std::vector<uint8_t> tags(12 * 12, 0);
    EXPECT_EQ(floppy_capture_sector_mismatch(table, 12, disk.raw.data(), tags.data(), 0), 0u);
    // ...a changed byte or tag shows, and so does a written copy of a bad one.
    std::vector<uint8_t> data(disk.raw.begin(), disk.raw.begin() + 12 * 512);
    data[3 * 512 + 7] ^= 1;
    tags[5 * 12] = 1;
    EXPECT_EQ(floppy_capture_sector_mismatch(table, 12, data.data(), tags.data(), 0),
              (1u << 3) | (1u << 5));
    EXPECT_EQ(floppy_capture_sector_mismatch(table, 0, data.data(), tags.data(), 0), 0u);
    EXPECT_EQ(floppy_capture_sector_mismatch(table, 12, disk.raw.data(), nullptr, 1u << 4), 0u);
    floppy_capture_read_track(c, 2, 0, &bytes, table);
    delete[] bytes;
    table[0].status = 2;
    uint32_t mask = floppy_capture_sector_mismatch(table, 12, nullptr, nullptr, 1u | 2u);
    EXPECT_EQ(mask, 1u);  // written over a bad copy; sector 1's clean copy is not reported
    floppy_capture_release(c);

    // Without a header CRC the identity is the CRC-32 of the rest.
    s.slots.erase(4);
    file = mooftest::build(s);
    std::memset(&file[8], 0, 4);
    source_t *src = source_new_memory(file.data(), file.size(), false, "c.moof");
    c = floppy_capture_create(src);
    source_release(src);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(floppy_capture_crc(c), crc32_update(0, file.data() + 12, file.size() - 12));
    floppy_capture_release(floppy_capture_retain(c));
    EXPECT_EQ(floppy_capture_sides(c), 1);  // still held once
    floppy_capture_release(c);

    // Something that is not a MOOF file builds nothing.
    std::vector<uint8_t> junk(4096, 0x55);
    src = source_new_memory(junk.data(), junk.size(), false, "junk");
    EXPECT_EQ(floppy_capture_create(src), nullptr);
    source_release(src);
}

// A run of missing transitions (64 bits after the sectors, followed by
// self-synchronising sync groups of eight 1s and two 0s, as a drive writes
// them) reads differently on every revolution, the same for the same
// revolution number, and only where the run is.
TEST_F(Capture, WeakBitsChangeEveryRevolution)
{
    Disk disk(dir.file("raw"), 2);
    Spec s;
    s.disk_type = 2;
    const size_t gap_byte = 9000;
    std::vector<uint8_t> laid = disk.track_bytes(0, 1);
    std::string bits;
    for (size_t i = 0; i < gap_byte; i++)
        for (int b = 7; b >= 0; b--)
            bits += ((laid[i] >> b) & 1) ? '1' : '0';
    bits += std::string(64, '0');
    for (int g = 0; g < 40; g++)
        bits += "1111111100";
    s.slots[1] = mooftest::Track{pack(bits), (uint32_t)bits.size(), false};
    s.slots[0] = mooftest::bits_of(disk.track_bytes(0, 0));
    floppy_capture_t *c = make(s);
    ASSERT_NE(c, nullptr);
    const floppy_weak_run_t *runs = nullptr;
    uint32_t count = 0;
    EXPECT_FALSE(floppy_capture_weak_runs(c, 0, 0, &runs, &count));
    ASSERT_TRUE(floppy_capture_weak_runs(c, 0, 1, &runs, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(runs[0].start, gap_byte * 8);
    EXPECT_EQ(runs[0].length, 64u);
    uint8_t *none = nullptr;
    EXPECT_EQ(floppy_capture_track_revolution(c, 0, 0, 1, &none), 0u);

    auto revolution = [&](uint32_t r) {
        uint8_t *bytes = nullptr;
        size_t n = floppy_capture_track_revolution(c, 0, 1, r, &bytes);
        std::vector<uint8_t> v(bytes, bytes + n);
        delete[] bytes;
        return v;
    };
    std::vector<uint8_t> r5 = revolution(5), r6 = revolution(6);
    ASSERT_FALSE(r5.empty());
    EXPECT_EQ(revolution(5), r5);
    EXPECT_NE(r5, r6);
    // The sectors are outside the run: every one still decodes, on both.
    for (const auto *rev : {&r5, &r6}) {
        gcr_sector_t table[12];
        gcr_decode_track(rev->data(), rev->size(), 0, 1, table, nullptr);
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(table[i].status, 0) << i;
    }
    // Outside the run's bytes (and the bytes whose framing it shifts) every
    // revolution reads as the capture with its weak bits as zeros.
    uint8_t *raw_bytes = nullptr;
    gcr_sector_t table[12];
    size_t plain = floppy_capture_read_track(c, 0, 1, &raw_bytes, table);
    ASSERT_GT(plain, gap_byte);
    EXPECT_EQ(0, std::memcmp(raw_bytes, r5.data(), gap_byte - 1));
    EXPECT_EQ(0, std::memcmp(raw_bytes, r6.data(), gap_byte - 1));
    delete[] raw_bytes;
    floppy_capture_release(c);
}

}  // namespace
