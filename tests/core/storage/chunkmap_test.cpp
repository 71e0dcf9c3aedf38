/*
 * Builds small image files in memory, describes them with chunk map rows, and checks what the
 * resulting source reads, which extents it reports and what it logs. Each fixture test fills
 * `file`, opens it as the parent and then makes a chunk source over that parent, so the bytes must
 * be complete before the parent is opened. Compressed chunks are made here from stored deflate
 * blocks, which need no compressor; where the build lacks a decoder, a test expects -EOPNOTSUPP or
 * skips. The last test calls the decoders and the status mapping directly, with no map between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "core/storage/image_chunkmap.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "support/log_capture.h"

namespace {

using storagetest::codec_has;
using storagetest::pattern;

// The two vectors must be different ones: insert() may reallocate v, and a range taken from v
// itself would then dangle.
void append(std::vector<uint8_t> &v, const std::vector<uint8_t> &more)
{
    v.insert(v.end(), more.begin(), more.end());
}

// Raw deflate of bytes as stored blocks (the format's own uncompressed form).
std::vector<uint8_t> deflate_stored(const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> out;
    size_t at = 0;
    // The body runs once even for empty input, which must still give a final block: 01 00 00 FF
    // FF.
    do {
        // A block's length field has 16 bits, so longer input is split: 70000 bytes become blocks
        // of 65535 and 4465.
        size_t n = std::min<size_t>(bytes.size() - at, 65535);
        bool last = at + n == bytes.size();
        // Bit 0 marks the final block and the two type bits above it are zero for a stored one;
        // the rest pads to the byte boundary where the length starts.
        out.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement: 1024 gives 00 04 FF FB.
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
        at += n;
    } while (at < bytes.size());
    return out;
}

std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &bytes)
{
    // 0x78 names deflate with a 32 KiB window; 0x01 makes the pair, read as 0x7801, a multiple of
    // 31 as zlib requires.
    std::vector<uint8_t> out = {0x78, 0x01};
    append(out, deflate_stored(bytes));
    // Adler-32 of the uncompressed bytes: a is one plus their sum, b the sum of every a. The
    // single byte 01 gives a = 2 and b = 2, so 0x00020002.
    uint32_t a = 1, b = 0;
    for (uint8_t c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = b << 16 | a;
    // The checksum is stored high byte first, unlike the block lengths. The counter is signed so
    // that it can drop below zero and end the loop.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(adler >> s));
    return out;
}

// Given to rows whose stored bytes come from zlib_stored(); the decode failure message prints it
// back in hexadecimal.
constexpr uint32_t UDIF_ZLIB = 0x80000005;

// The fixture owns the parent and each test releases its own chunk source. A test that skips
// before open_parent() leaves the parent null, and TearDown then releases a null pointer.
struct ChunkMap : ::testing::Test {
    std::vector<uint8_t> file;  // the image file's bytes
    source_t *parent = nullptr;
    void TearDown() override { source_release(parent); }

    // Takes the vector's address and size as they are now, so nothing may be appended to `file`
    // afterwards. The name comes back in "img#udif" and in the log messages.
    void open_parent() { parent = source_new_memory(file.data(), file.size(), false, "img"); }
    // Appends the rows in the order given, sorted or not. The 0 passed on says that the reader met
    // no error of its own; nothing here touches the map again after chunkmap_source_new(), whether
    // that succeeds or fails.
    source_t *make(const std::vector<chunkmap_extent_t> &rows, uint64_t size, int *error)
    {
        chunkmap_t *map = chunkmap_new("udif", "UDIF", size);
        // EXPECT rather than ASSERT, because ASSERT_* returns without a value and cannot be used
        // in a function that returns one.
        for (const auto &r : rows)
            EXPECT_EQ(chunkmap_append(map, &r), 0);
        return chunkmap_source_new(map, 0, "block map", parent, error);
    }
};

TEST_F(ChunkMap, ServesZeroStoredAndCodedRowsWithGaps)
{
    std::vector<uint8_t> stored = pattern(200000, 3), coded = pattern(4096, 9);
    // The filler keeps stored offsets apart from logical ones: logical 0 lies at 100 in the file,
    // so a mix-up would read 0xEE.
    file.resize(100, 0xEE);
    append(file, stored);  // at 100
    append(file, coded);   // at 200100, as an uncompressed UDIF chunk (type 1)
    open_parent();
    // Rows given out of order; a hole at [300000, 301000); the tail past the
    // last row reads as zeros.
    std::vector<chunkmap_extent_t> rows = {
        {301000, 4096, 200100, 4096, CHUNK_UDIF, 1},
        {0, 200000, 100, 200000, CHUNK_STORED, 0},
        {200000, 100000, 0, 0, CHUNK_ZERO, 0},
    };
    // Starts at a value that is not success, so that the check for 0 below proves it was written.
    int error = 1;
    source_t *s = make(rows, 400000, &error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(source_name(s), "img#udif");
    EXPECT_EQ(source_size(s), 400000u);
    EXPECT_EQ(source_compression(s), 1);

    // Prefilled with 0xCC: zero rows, the hole and the tail must be written as zeros, not merely
    // skipped.
    std::vector<uint8_t> all(400000, 0xCC);
    ASSERT_EQ(source_read(s, 0, all.data(), all.size()), 0);
    std::vector<uint8_t> want(400000, 0);
    std::copy(stored.begin(), stored.end(), want.begin());
    std::copy(coded.begin(), coded.end(), want.begin() + 301000);
    EXPECT_EQ(all, want);

    // A piece of a coded row decodes the row and copies the piece.
    uint8_t piece[100];
    ASSERT_EQ(source_read(s, 301000 + 1000, piece, 100), 0);
    EXPECT_EQ(std::memcmp(piece, coded.data() + 1000, 100), 0);
    // A read that starts at the very end serves 0 bytes and is no error.
    EXPECT_EQ(source_read_some(s, 400000, piece, 1), 0);

    // The stored row is reported in pieces of at most 65536: offset 199999 falls in the fourth,
    // which starts at 196608 and has the 3392 bytes left. Zero stretches and coded rows come
    // whole, and the tail starts where the coded row ends, 301000 + 4096 = 305096.
    struct {
        uint64_t offset;
        int kind;
        uint64_t start, length;
    } extents[] = {
        {0, SOURCE_EXTENT_STORED, 0, 65536},
        {131072 + 5, SOURCE_EXTENT_STORED, 131072, 65536},
        {199999, SOURCE_EXTENT_STORED, 196608, 200000 - 196608},
        {250000, SOURCE_EXTENT_ZERO, 200000, 100000},
        {300500, SOURCE_EXTENT_ZERO, 300000, 1000},  // the hole
        {302000, SOURCE_EXTENT_CHUNK, 301000, 4096},
        {390000, SOURCE_EXTENT_ZERO, 305096, 400000 - 305096},
        {400000, SOURCE_EXTENT_NONE, 0, 0},
    };
    for (const auto &e : extents) {
        uint64_t start = 0, length = 0;
        EXPECT_EQ(source_extent(s, e.offset, &start, &length), e.kind) << e.offset;
        if (e.kind != SOURCE_EXTENT_NONE) {
            EXPECT_EQ(start, e.start) << e.offset;
            EXPECT_EQ(length, e.length) << e.offset;
        }
    }
    source_release(s);
}

TEST_F(ChunkMap, OverlappingRowsMakeTheTableUnusable)
{
    file.resize(1000);
    open_parent();
    // The capture must exist before the source is made, since the message is logged while the map
    // is being checked.
    tqtest::LogCapture log({"image"}, 1);
    int error = 0;
    // The rows share [512, 600). Their stored ranges both fit in the 1000-byte file, so the
    // overlap is the only thing wrong with them.
    source_t *s = make({{512, 512, 0, 512, CHUNK_STORED, 0}, {0, 600, 0, 600, CHUNK_STORED, 0}},
                       1024, &error);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(error, -EINVAL);
    EXPECT_TRUE(log.contains("UDIF 'img': unusable block map (-22)")) << log.text();

    // A reader's own error is reported the same way.
    chunkmap_t *map = chunkmap_new("qcow2", "QCOW2", 10);
    EXPECT_EQ(chunkmap_source_new(map, -EFBIG, "cluster map", parent, &error), nullptr);
    EXPECT_EQ(error, -EFBIG);
    EXPECT_TRUE(log.contains("QCOW2 'img': unusable cluster map (-27)")) << log.text();
}

TEST_F(ChunkMap, StoredRowsMergeAndStopAtTheFileEnd)
{
    file = pattern(10000);
    open_parent();
    chunkmap_t *map = chunkmap_new("qcow2", "QCOW2", 20000);
    EXPECT_EQ(chunkmap_append_stored(map, 0, 0, 4096, file.size()), 0);
    EXPECT_EQ(chunkmap_append_stored(map, 4096, 4096, 4096, file.size()), 0);  // continues
    // Both the logical and the stored position carry on from the first row, so the second call
    // lengthens that row instead of adding one.
    EXPECT_EQ(map->count, 1u);
    EXPECT_EQ(map->extents[0].logical_length, 8192u);
    // The stored position continues but the logical one jumps from 8192 to 12288, so this is a new
    // row. The file has only 10000 - 8192 = 1808 bytes left for it.
    EXPECT_EQ(chunkmap_append_stored(map, 12288, 8192, 4096, file.size()), 0);  // cut at 10000
    EXPECT_EQ(map->count, 2u);
    EXPECT_EQ(map->extents[1].stored_length, 1808u);
    // Nothing is left to store at offset 10000: the call succeeds and adds no row.
    EXPECT_EQ(chunkmap_append_stored(map, 16384, 10000, 4096, file.size()), 0);  // past the end
    EXPECT_EQ(map->count, 2u);
    int error = 0;
    source_t *s = chunkmap_source_new(map, 0, "cluster map", parent, &error);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> all(20000);
    ASSERT_EQ(source_read(s, 0, all.data(), all.size()), 0);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 8192, all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + 8192, all.begin() + 12288, [](uint8_t b) { return !b; }));
    EXPECT_TRUE(std::equal(file.begin() + 8192, file.end(), all.begin() + 12288));
    // The last row's bytes end at 12288 + 1808 = 14096; the part cut off, the row not added and
    // the rest of the disk all read as zeros.
    EXPECT_TRUE(std::all_of(all.begin() + 14096, all.end(), [](uint8_t b) { return !b; }));
    source_release(s);
}

TEST_F(ChunkMap, AnUndecodableChunkFailsOnlyItsReads)
{
    std::vector<uint8_t> plain = pattern(1024, 4);
    std::vector<uint8_t> good = zlib_stored(plain);
    // A well-formed stream with a correct checksum; only its length disagrees with the 1024 bytes
    // its row promises.
    std::vector<uint8_t> short_one = zlib_stored(pattern(1000, 4));  // 24 bytes short
    file = good;
    append(file, short_one);
    append(file, pattern(512, 6));
    open_parent();
    int error = 0;
    source_t *s = make(
        {
            {0, 1024, 0, good.size(), CHUNK_UDIF, UDIF_ZLIB},
            {1024, 1024, good.size(), short_one.size(), CHUNK_UDIF, UDIF_ZLIB},
            {2048, 512, good.size() + short_one.size(), 512, CHUNK_STORED, 0},
            {2560, 512, 0, 10, CHUNK_UDIF, 0x80000099},  // no such codec
        },
        3072, &error);
    ASSERT_NE(s, nullptr);
    tqtest::LogCapture log({"image"}, 1);
    std::vector<uint8_t> buf(1024);
    if (codec_has(2)) {
        ASSERT_EQ(source_read(s, 0, buf.data(), 1024), 0);
        EXPECT_EQ(buf, plain);
        EXPECT_EQ(source_read(s, 1024, buf.data(), 1024), -EIO);
        EXPECT_TRUE(log.contains("udif chunk at 1024 (type 0x80000005) failed to decode: -5"))
            << log.text();
    } else {
        // Without an inflater the chunk cannot be decoded, and says so.
        EXPECT_EQ(source_read(s, 0, buf.data(), 1024), -EOPNOTSUPP);
        EXPECT_TRUE(log.contains("udif chunk at 0 (type 0x80000005) failed to decode: -95"))
            << log.text();
    }
    // The rest of the source stays usable; a read that served bytes reports them.
    EXPECT_EQ(source_read(s, 2048, buf.data(), 512), 0);
    // The first 512 bytes are served before the row with the unknown type is reached, so the call
    // gives a short count instead of that row's error.
    EXPECT_EQ(source_read_some(s, 2048, buf.data(), 1024), 512);
    EXPECT_EQ(source_read(s, 2560, buf.data(), 512), -EINVAL);
    source_release(s);
}

// A chunk that failed to decode is remembered: a scan of the disk in
// sector reads decodes it once, not once per sector, until the image is
// opened again.
TEST_F(ChunkMap, AChunkThatFailedIsNotDecodedAgain)
{
    // Without an inflater the reads would fail with -EOPNOTSUPP instead of the -EIO expected
    // below.
    if (!codec_has(2))
        GTEST_SKIP() << "no inflater";
    std::vector<uint8_t> bad = zlib_stored(pattern(4000, 7));  // 96 bytes short
    std::vector<uint8_t> plain = pattern(4096, 8);
    file = bad;
    append(file, zlib_stored(plain));
    open_parent();
    std::vector<chunkmap_extent_t> rows = {
        {0, 4096, 0, bad.size(), CHUNK_UDIF, UDIF_ZLIB},
        {4096, 4096, bad.size(), file.size() - bad.size(), CHUNK_UDIF, UDIF_ZLIB},
    };
    // Counts failure messages, which stand for decode attempts; searching again from at + 1 moves
    // past the match just found.
    auto decodes = [](const tqtest::LogCapture &log) {
        std::string text = log.text();
        size_t n = 0;
        for (size_t at = text.find("failed to decode"); at != std::string::npos;
             at = text.find("failed to decode", at + 1))
            n++;
        return n;
    };
    // The second round makes a new source over the same parent and must again log one failure: the
    // memory of it ends with the source.
    for (int opening = 0; opening < 2; opening++) {
        SCOPED_TRACE(opening);
        int error = 0;
        source_t *s = make(rows, 8192, &error);
        ASSERT_NE(s, nullptr);
        tqtest::LogCapture log({"image"}, 1);
        std::vector<uint8_t> sector(512);
        for (uint64_t at = 0; at < 4096; at += 512)
            EXPECT_EQ(source_read(s, at, sector.data(), 512), -EIO) << at;
        std::vector<uint8_t> all(8192);
        // The failed row comes first and nothing was served before it, so this read gives the
        // error and not a count.
        EXPECT_EQ(source_read_some(s, 0, all.data(), all.size()), -EIO);
        EXPECT_EQ(decodes(log), 1u) << log.text();
        ASSERT_EQ(source_read(s, 4096, all.data(), 4096), 0);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), all.begin()));
        source_release(s);
    }
}

TEST(ChunkDecoders, ByCode)
{
    std::vector<uint8_t> out(600, 0xCC), data = pattern(600, 2);
    // UDIF copy: the stored bytes must cover the length.
    EXPECT_EQ(udif_decode_chunk(1, data.data(), 600, out.data(), 600, 600), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(udif_decode_chunk(1, data.data(), 599, out.data(), 600, 600), -EINVAL);
    // Here the output is one byte too small, where the call above was one stored byte short.
    EXPECT_EQ(udif_decode_chunk(1, data.data(), 600, out.data(), 599, 600), -EINVAL);
    EXPECT_EQ(udif_decode_chunk(0x7FFFFFFE, data.data(), 600, out.data(), 600, 600), -EINVAL);
    // The method is not simply the type's last digit: 0x80000008 gives 7. A type with no method
    // gives -1.
    EXPECT_EQ(udif_codec_method(0x80000004), 4);
    EXPECT_EQ(udif_codec_method(0x80000008), 7);
    EXPECT_EQ(udif_codec_method(0x80000003), -1);
    EXPECT_EQ(ndif_decode_chunk(0x02, data.data(), 10, out.data(), 600, 512), -EINVAL);

    // NDIF ADC: one literal run of 100 bytes for a 512-byte chunk; the rest is zero.
    std::vector<uint8_t> adc = {0x80 | 99};
    // The high bit of the control byte marks a literal run and the low seven bits hold its length
    // less one, so 99 announces these 100 bytes.
    adc.insert(adc.end(), data.begin(), data.begin() + 100);
    std::fill(out.begin(), out.end(), 0xCC);
    int rc = ndif_decode_chunk(0x83, adc.data(), adc.size(), out.data(), 600, 512);
    if (codec_has(4)) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, out.begin()));
        EXPECT_TRUE(
            std::all_of(out.begin() + 100, out.begin() + 512, [](uint8_t b) { return !b; }));
    } else {
        EXPECT_EQ(rc, -EOPNOTSUPP);
    }

    // QCOW2: a 512-byte cluster of which the disk holds 300 bytes.
    std::vector<uint8_t> raw =
        deflate_stored(std::vector<uint8_t>(data.begin(), data.begin() + 512));
    std::fill(out.begin(), out.end(), 0xCC);
    // The cluster size is given as a power of two, 1 << 9 = 512. Only 300 bytes are wanted, and
    // the byte after them must keep its 0xCC.
    rc = qcow2_decode_cluster(9, raw.data(), raw.size(), out.data(), 300);
    if (codec_has(1)) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 300, out.begin()));
        EXPECT_EQ(out[300], 0xCC);
    } else {
        EXPECT_EQ(rc, -EOPNOTSUPP);
    }
    // 513 bytes are more than a cluster holds, which is refused with or without an inflater.
    EXPECT_EQ(qcow2_decode_cluster(9, raw.data(), raw.size(), out.data(), 513), -EINVAL);
    EXPECT_EQ(codec_status_to_errno(CODEC_E_CHECKSUM), -EIO);
    EXPECT_EQ(codec_status_to_errno(CODEC_E_INVALID), -EINVAL);
    EXPECT_EQ(codec_status_to_errno(CODEC_END), 0);
}

}  // namespace
