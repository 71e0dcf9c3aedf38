/*
 * Checks that NDIF images, a data fork described by a block map in the resource fork, open as
 * plain disk sources or are refused with the right error. bcem() builds a block map, build_fork()
 * wraps it in a resource fork, and the fixture's open() passes both forks to ndif_open. The tests
 * then read sectors back and compare them with the disk they were made from. Reads of ADC chunks
 * depend on whether the codec layer has that method, so the first test accepts either outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "core/storage/image_format.h"
#include "core/storage/ndif.h"
#include "core/storage/rsrc.h"
#include "core/storage/rsrc_fixture.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "core/storage/volume_probe.h"
#include "support/log_capture.h"

namespace {

using storagetest::codec_has;
using storagetest::pattern;
using storagetest::put32;

constexpr uint32_t kBcem = 0x6263656D;
constexpr uint32_t kZero = 0, kRaw = 2, kAdc = 0x83, kEnd = 0xFF;
constexpr uint32_t kMethodAdc = 4;

// start counts 512-byte sectors on the disk, while offset and length are bytes in the data fork,
// with offset counted from the map's data start. An entry carries no sector count: its chunk runs
// to the next entry's start, or to the disk's total for the last one.
struct entry_t {
    uint32_t start, type, offset, length;
};

std::vector<uint8_t> bcem(uint32_t total, uint32_t data_start, const std::vector<entry_t> &entries,
                          int count = -1)
{
    // The header takes 128 bytes and each entry 12, so entry i begins at 128 + 12 * i.
    std::vector<uint8_t> b(128 + 12 * entries.size(), 0);
    put32(b, 68, total);
    put32(b, 76, data_start);
    // A count of 0 or more is written as given, even when it disagrees with the entries, which
    // lets a test make a map that claims more than it holds.
    put32(b, 124, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (size_t i = 0; i < entries.size(); i++) {
        // The start sector and the chunk type share one word, with the type in the low byte:
        // sector 80 as ADC (0x83) becomes 0x5083.
        put32(b, 128 + 12 * i, entries[i].start << 8 | entries[i].type);
        put32(b, 132 + 12 * i, entries[i].offset);
        put32(b, 136 + 12 * i, entries[i].length);
    }
    return b;
}

// ADC as literal runs of up to 128 bytes.
std::vector<uint8_t> adc_literals(const uint8_t *in, size_t length)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; i += 128) {
        size_t n = std::min<size_t>(128, length - i);
        // The high bit marks a literal run and the low seven bits hold its length less one, so 128
        // bytes give 0xFF and a last run of 3 bytes gives 0x82.
        out.push_back(uint8_t(0x80 | (n - 1)));
        out.insert(out.end(), in + i, in + i + n);
    }
    return out;
}

struct Ndif : ::testing::Test {
    // Memory sources are made over these buffers. Each vector is held by pointer so that its
    // address stays the same when held grows, and the buffers are destroyed only after TearDown
    // has released the sources.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> held;
    std::vector<source_t *> sources;
    void TearDown() override
    {
        for (source_t *s : sources)
            source_release(s);
    }
    source_t *memory(const std::vector<uint8_t> &bytes, const char *name)
    {
        held.emplace_back(new std::vector<uint8_t>(bytes));
        sources.push_back(source_new_memory(held.back()->data(), bytes.size(), false, name));
        return sources.back();
    }
    source_t *open(const std::vector<uint8_t> &data, const std::vector<uint8_t> &fork, int *error)
    {
        // The data fork is registered before the resource fork, so after the first open() they are
        // sources[0] and sources[1]; the detection checks rely on that order.
        source_t *d = memory(data, "t.img");
        source_t *s = ndif_open(d, memory(fork, "t.img/rsrc"), error);
        if (s)
            sources.push_back(s);
        return s;
    }
};

TEST_F(Ndif, RawZeroAndAdcChunksReadBackFromTheBlockMapResource)
{
    std::vector<uint8_t> disk = pattern(200 * 512, 9);
    std::fill(disk.begin() + 50 * 512, disk.begin() + 80 * 512, 0);
    // 70 sectors are 35840 bytes, or 280 full runs, each with one byte in front: 36120 bytes
    // stored.
    std::vector<uint8_t> adc = adc_literals(disk.data() + 80 * 512, 70 * 512);
    // The data fork: 64 bytes before the data start, then raw, ADC, raw.
    std::vector<uint8_t> data(64, 0xEE);
    data.insert(data.end(), disk.begin(), disk.begin() + 50 * 512);
    data.insert(data.end(), adc.begin(), adc.end());
    data.insert(data.end(), disk.begin() + 150 * 512, disk.end());
    uint32_t adc_at = 50 * 512, tail_at = uint32_t(adc_at + adc.size());
    std::vector<uint8_t> map = bcem(200, 64,
                                    {{0, kRaw, 0, 50 * 512},
                                     {50, kZero, 0, 0},
                                     {80, kAdc, adc_at, uint32_t(adc.size())},
                                     {150, kRaw, tail_at, 50 * 512},
                                     {200, kZero, 0, 0}});
    // The decoy stands first in the fork and uses a chunk type that is refused, so the parse below
    // can succeed only if the map with ID 128 is chosen over it.
    std::vector<uint8_t> decoy = bcem(200, 0, {{0, 0x80, 0, 10}});
    std::vector<uint8_t> fork = storagetest::build_fork({
        {kBcem, 129, 0, decoy, ""},
        {kBcem, 128, 0, map, "Disk"},
    });

    ndif_block_map_t blocks;
    ASSERT_EQ(ndif_parse_block_map(fork.data(), fork.size(), &blocks), 0);
    EXPECT_EQ(blocks.total_sectors, 200u);
    ASSERT_EQ(blocks.count, 4u);  // the closing entry ends the list
    // The ADC chunk runs from sector 80 to the next entry's start at 150. Its stored offset has
    // the data start added: 64 + 25600 = 25664.
    EXPECT_EQ(blocks.entries[2].sector_count, 70u);
    EXPECT_EQ(blocks.entries[2].stored_offset, 64u + adc_at);
    ndif_block_map_free(&blocks);

    int error = 1;
    source_t *s = open(data, fork, &error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_STREQ(source_name(s), "t.img#ndif");
    ASSERT_EQ(source_size(s), disk.size());
    std::vector<uint8_t> got(disk.size());
    // The raw and zero chunks are read apart from the ADC chunk so that they are checked even
    // where the codec layer cannot decode ADC.
    ASSERT_EQ(source_read(s, 0, got.data(), 80 * 512), 0);
    ASSERT_EQ(source_read(s, 150 * 512, got.data() + 150 * 512, 50 * 512), 0);
    int rc = source_read(s, 80 * 512, got.data() + 80 * 512, 70 * 512);
    if (codec_has(kMethodAdc)) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(got == disk);
    } else {
        EXPECT_EQ(rc, -95);  // the codec layer's "unsupported" until ADC lands
        // The ADC range is blanked on both sides, so the comparison covers just the sectors that
        // could be read.
        std::fill(got.begin() + 80 * 512, got.begin() + 150 * 512, 0);
        std::fill(disk.begin() + 80 * 512, disk.begin() + 150 * 512, 0);
        EXPECT_TRUE(got == disk);
    }

    // Found through the registry only with the resource fork.
    image_format_result_t r = {};
    ASSERT_EQ(image_format_detect(sources[0], sources[1], &r), 0);
    EXPECT_STREQ(r.encoding, "ndif");
    EXPECT_STREQ(source_name(r.data), "t.img#ndif");
    image_format_result_free(&r);
    r = {};
    ASSERT_EQ(image_format_detect(sources[0], nullptr, &r), 0);
    EXPECT_STREQ(r.encoding, "");
    image_format_result_free(&r);
}

TEST_F(Ndif, TheBlockMapIsId128ElseTheFirstBcem)
{
    std::vector<uint8_t> data = pattern(4096, 2);
    std::vector<uint8_t> only = bcem(8, 0, {{0, kRaw, 0, 4096}});
    std::vector<uint8_t> fork = storagetest::build_fork({
        {0x53545220, 128, 0, {1, 2, 3}, ""},
        {kBcem, 200, 0, only, ""},
        {kBcem, 300, 0, {1, 2}, ""},
    });
    const uint8_t *found = nullptr;
    size_t length = 0;
    rsrc_map_t *map = nullptr;
    ASSERT_EQ(ndif_find_block_map(fork.data(), fork.size(), &found, &length, &map), 0);
    // Of the two block maps, neither with ID 128, the first in the fork is taken; the later one is
    // only two bytes long and would not parse.
    EXPECT_EQ(std::vector<uint8_t>(found, found + length), only);
    rsrc_map_free(map);
    int error = 0;
    source_t *s = open(data, fork, &error);
    ASSERT_NE(s, nullptr) << error;
    std::vector<uint8_t> got(4096);
    ASSERT_EQ(source_read(s, 0, got.data(), got.size()), 0);
    EXPECT_TRUE(got == data);

    std::vector<uint8_t> none = storagetest::build_fork({{0x53545220, 128, 0, {1}, ""}});
    // A well-formed fork without a block map gives -2, unlike the -22 for bytes that are no fork.
    // The map is released after this failure too.
    EXPECT_EQ(ndif_find_block_map(none.data(), none.size(), &found, &length, &map), -2);
    rsrc_map_free(map);
    // A resource fork begins with a 16-byte header, so 15 bytes cannot hold one.
    EXPECT_EQ(ndif_find_block_map(data.data(), 15, &found, &length, &map), -22);
    EXPECT_EQ(map, nullptr);
    EXPECT_FALSE(ndif_has_block_map(none.data(), none.size()));
    // A resource of the right type and ID does not count as a block map when it is shorter than
    // the 128-byte header.
    std::vector<uint8_t> small = storagetest::build_fork({{kBcem, 128, 0, {1, 2, 3}, ""}});
    EXPECT_FALSE(ndif_has_block_map(small.data(), small.size()));
    EXPECT_TRUE(ndif_has_block_map(fork.data(), fork.size()));
    EXPECT_TRUE(ndif_rsrc_has_block_map(memory(fork, "f")));
    EXPECT_FALSE(ndif_rsrc_has_block_map(memory(none, "n")));
    EXPECT_FALSE(ndif_rsrc_has_block_map(nullptr));
}

TEST_F(Ndif, BadBlockMapsAreRefused)
{
    std::vector<uint8_t> data = pattern(8192, 4);
    auto map_of = [](const std::vector<uint8_t> &resource) {
        return storagetest::build_fork({{kBcem, 128, 0, resource, ""}});
    };
    std::vector<uint8_t> short_map(127, 0);
    // The data fork has 8192 bytes, exactly 16 sectors, and several cases miss a limit by one. An
    // ADC chunk at 8000 with 193 bytes ends at 8193, and 131073 sectors are one more than 64 MiB.
    // In the wrapping case, data start, offset and length add up to 98 in 32 bits, which would
    // look as if it lay inside the fork. Unsupported chunk types give -95, oversized chunks -27
    // and malformed maps -22.
    struct {
        const char *what;
        std::vector<uint8_t> fork;
        int error;
    } cases[] = {
        {"another compression", map_of(bcem(16, 0, {{0, 0x80, 0, 100}})), -95},
        {"an unknown chunk type", map_of(bcem(16, 0, {{0, 0x01, 0, 100}})), -95},
        {"an ADC chunk past the data fork", map_of(bcem(16, 0, {{0, kAdc, 8000, 193}})), -22},
        {"an ADC chunk whose offset wraps",
         map_of(bcem(16, 0xFFFFFFFF, {{0, kAdc, 0xFFFFFFFF, 100}})), -22},
        {"a raw chunk past the data fork", map_of(bcem(16, 512, {{0, kRaw, 0, 8192}})), -22},
        {"a raw chunk shorter than its sectors", map_of(bcem(16, 0, {{0, kRaw, 0, 8191}})), -22},
        {"an ADC chunk over 64 MiB of disk", map_of(bcem(131073, 0, {{0, kAdc, 0, 100}})), -27},
        {"an ADC chunk of over 64 MiB", map_of(bcem(16, 0, {{0, kAdc, 0, 67108865}})), -27},
        {"a chunk longer than the disk", map_of(bcem(16, 0, {{0, kZero, 0, 0}, {20, kZero, 0, 0}})),
         -22},
        {"a chunk past the disk's end", map_of(bcem(16, 0, {{10, kZero, 0, 0}, {20, kZero, 0, 0}})),
         -22},
        {"no entries", map_of(bcem(16, 0, {})), -22},
        {"a count past the resource", map_of(bcem(16, 0, {{0, kZero, 0, 0}}, 2)), -22},
        {"an absurd count", map_of(bcem(16, 0, {{0, kZero, 0, 0}}, 0x7FFFFFFF)), -22},
        {"a block map under 128 bytes", map_of(short_map), -22},
        {"no block map", storagetest::build_fork({{0x53545220, 1, 0, {1}, ""}}), -22},
        {"not a resource fork", pattern(300), -22},
    };
    for (const auto &c : cases) {
        tqtest::LogCapture log({"image"}, 1);
        int error = 0;
        EXPECT_EQ(open(data, c.fork, &error), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    int error = 0;
    EXPECT_EQ(ndif_open(memory(data, "d"), nullptr, &error), nullptr);
    EXPECT_EQ(error, -22);

    // Entries past a closing entry or a 0xFF entry are not converted.
    for (uint32_t stop : {kZero, kEnd}) {
        // The raw chunk fills sectors 0 to 7 and the zero chunk 8 to 15; the third entry then
        // stands at the disk's end. The fourth goes back to sector 8 with a refused type, so the
        // open would fail if the list were read past the stop.
        std::vector<uint8_t> fork = map_of(bcem(
            16, 0, {{0, kRaw, 0, 4096}, {8, kZero, 0, 0}, {16, stop, 0, 0}, {8, 0x80, 0, 10}}));
        source_t *s = open(data, fork, &error);
        ASSERT_NE(s, nullptr) << error;
        // Filled with 0xCC so that the zero chunk passes only if the read really writes zeros.
        std::vector<uint8_t> got(8192, 0xCC);
        ASSERT_EQ(source_read(s, 0, got.data(), got.size()), 0);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4096, got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + 4096, got.end(), [](uint8_t b) { return !b; }));
    }
}

}  // namespace
