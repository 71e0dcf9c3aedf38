/*
 * Builds disk images through the writer, then reads them back to prove that no byte was lost and
 * that damage is noticed. Disks made in memory pass through write(), which returns the writer's
 * finish result and fills its statistics; check_self and check_oracles then compare the file with
 * the expected bytes, the first through this system's reader, the second through external tools
 * where they are installed. Other tests pin exact chunk entries, plist text and trailer offsets,
 * the error codes for refused or damaged input, and the text helpers. Error results are negative
 * errno values, so -22 is EINVAL and -5 is EIO.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/codec/checksum.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "core/storage/udif.h"
#include "core/storage/udif_verify.h"
#include "core/storage/udif_writer.h"
#include "support/test_support.h"

namespace {

using storagetest::pattern;

// Reads big-endian, the byte order of the trailer's fields. There is no bounds check, so at + 4
// must not exceed the size of v.
uint32_t be32(const std::vector<uint8_t> &v, size_t at)
{
    return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
}

// The high word comes first, so at + 8 must lie within v.
uint64_t be64(const std::vector<uint8_t> &v, size_t at)
{
    return uint64_t(be32(v, at)) << 32 | be32(v, at + 4);
}

// An 800K disk whose first chunk holds an HFS master directory block, with
// zero stretches long enough to span whole chunks and a text-like stretch
// that compresses.
std::vector<uint8_t> hfs_floppy()
{
    // 819200 bytes are 1600 sectors of 512. In 128-sector chunks that is 12 full ones and a tail
    // of 64.
    std::vector<uint8_t> disk = pattern(819200, 9);
    // The first two sectors are zero but the signature at byte 1024 is not, so chunk 0 never
    // counts as a zero chunk at the chunk sizes used here that reach past sector 2.
    std::fill(disk.begin(), disk.begin() + 1024, 0);
    disk[1024] = 'B';
    disk[1025] = 'D';
    // Sectors 128 to 383 are exactly chunks 1 and 2 when a chunk has 128 sectors. The entry
    // numbers expected by later tests depend on this placement.
    std::fill(disk.begin() + 128 * 512, disk.begin() + 384 * 512, 0);
    // Text fills sectors 400 to 699, so with 128-sector chunks the one at sector 512 is text
    // throughout and compresses well.
    for (size_t i = 400 * 512; i < 700 * 512; i++)
        disk[i] = uint8_t("the quick brown fox "[i % 20]);
    return disk;
}

// GoogleTest builds a new fixture for each test, so dir is not shared between them. That matters
// because two tests both write f.dmg and the writer refuses a path that exists.
struct UdifWriter : ::testing::Test {
    tqtest::TempDir dir;

    // Writes the disk in pieces of step bytes; 0 or the finish result.
    int write(const std::string &path, const std::vector<uint8_t> &disk,
              const udif_writer_options_t &options, udif_writer_stats_t *stats, size_t step = 7000)
    {
        char message[256] = "";
        udif_writer_t *w = udif_writer_open(path.c_str(), &options, message, sizeof(message), 0644);
        // A fatal ASSERT needs a function returning void, and this one returns int. So the failure
        // is only recorded here and the return below keeps a null writer from being used.
        EXPECT_NE(w, nullptr) << message;
        if (!w)
            return -1;
        // The default step of 7000 is no multiple of 512, so pieces straddle sector and chunk
        // borders and the writer has to join them. The last piece is whatever remains.
        for (size_t at = 0; at < disk.size(); at += step) {
            size_t n = std::min(step, disk.size() - at);
            EXPECT_EQ(udif_writer_write(w, disk.data() + at, n), 0);
        }
        return udif_writer_finish(w, stats);
    }

    // dmg2img and qemu-img must read the file as want.
    void check_oracles(const std::string &path, const std::vector<uint8_t> &want)
    {
        std::string out;
        if (tqtest::have("/usr/bin/qemu-img")) {
            // A fatal failure returns from this helper only; the calling test goes on. A missing
            // tool prints a note and does not fail the test.
            ASSERT_EQ(tqtest::run(
                          "qemu-img convert -f dmg -O raw " + path + " " + dir.file("q.raw"), &out),
                      0)
                << out;
            EXPECT_TRUE(tqtest::read_file(dir.file("q.raw")) == want) << "qemu-img disagrees";
        } else {
            std::printf("note: qemu-img missing (Debian qemu-utils); not compared with it\n");
        }
        if (tqtest::have("/usr/bin/dmg2img")) {
            ASSERT_EQ(tqtest::run("dmg2img -s -i " + path + " -o " + dir.file("d.img"), &out), 0)
                << out;
            EXPECT_TRUE(tqtest::read_file(dir.file("d.img")) == want) << "dmg2img disagrees";
        } else {
            std::printf("note: dmg2img missing (Debian dmg2img); not compared with it\n");
        }
    }

    // The trailer and block map of an image file.
    void block_map(const std::string &path, udif_trailer_t *trailer, udif_block_tables_t *tables)
    {
        int error = 0;
        source_t *file = source_open_host_file(path.c_str(), &error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_EQ(udif_read_block_map(file, trailer, nullptr, nullptr, tables, nullptr), 0);
        source_release(file);
    }

    // This system's reader, verification and summary.
    void check_self(const std::string &path, const std::vector<uint8_t> &want,
                    const udif_writer_stats_t &stats, udif_info_t *info = nullptr)
    {
        int error = 0;
        source_t *file = source_open_host_file(path.c_str(), &error);
        ASSERT_NE(file, nullptr) << error;
        udif_verify_report_t report;
        char message[256] = "";
        EXPECT_EQ(udif_verify(file, &report, message, sizeof(message)), 0) << message;
        // The report is worked out from the file alone, while stats was counted during writing, so
        // each equality compares two separate accounts of the same image.
        EXPECT_EQ(report.crc, stats.disk_crc);
        EXPECT_EQ(report.sectors, stats.sectors);
        EXPECT_EQ(report.file_size, stats.stored_bytes);
        EXPECT_EQ(report.zero_bytes, stats.zero_bytes);
        if (info) {
            EXPECT_EQ(udif_read_tq_keys(file, info), 0);
        }
        source_t *disk = udif_open(file, 0, &error);
        ASSERT_NE(disk, nullptr) << error;
        // The buffer takes its size from the opened disk, so a wrong length shows up as a mismatch
        // with want instead of being cut to fit.
        std::vector<uint8_t> got(size_t(source_size(disk)));
        EXPECT_EQ(source_read(disk, 0, got.data(), got.size()), 0);
        EXPECT_TRUE(got == want) << "the reader disagrees";
        source_release(disk);
        source_release(file);
    }
};

TEST_F(UdifWriter, ImagesReadBackThroughTheOraclesAndVerify)
{
    std::vector<uint8_t> disk = hfs_floppy();
    std::vector<uint8_t> odd = pattern(100000, 3);  // not whole sectors
    std::vector<uint8_t> odd_padded = odd;
    // 100000 bytes are 195 sectors and 160 bytes, which rounds up to 196 sectors, or 100352 bytes.
    // The added tail must read as zeros.
    odd_padded.resize(100352, 0);
    // The options are, in order, chunk size in sectors, codec (0 zlib, 1 xz), compression level,
    // source name and origin. A level of 0 stores chunks as they are.
    struct {
        const char *name;
        const std::vector<uint8_t> *disk, *want;
        udif_writer_options_t options;
        bool oracles;  // the oracles read no xz chunks
    } cases[] = {
        {"zlib", &disk, &disk, {0, 0, -1, nullptr, nullptr}, true},
        {"zlib-9-small-chunks", &disk, &disk, {8, 0, 12, nullptr, nullptr}, true},
        {"stored", &disk, &disk, {2048, 0, 0, nullptr, nullptr}, true},
        {"xz", &disk, &disk, {0, 1, -1, nullptr, nullptr}, false},
        {"odd-length", &odd, &odd_padded, {16, 0, 6, nullptr, nullptr}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".dmg");
        udif_writer_stats_t stats;
        ASSERT_EQ(write(path, *c.disk, c.options, &stats), 0);
        EXPECT_EQ(stats.bytes_given, c.disk->size());
        EXPECT_EQ(stats.sectors, c.want->size() / 512);
        // The checksum covers the padded disk, not just the bytes given. For the odd-length case
        // that means 100352 bytes, while bytes_given stays at 100000.
        EXPECT_EQ(stats.disk_crc, crc32_update(0, c.want->data(), c.want->size()));
        EXPECT_EQ(stats.stored_bytes, tqtest::read_file(path).size());
        if (c.oracles)
            check_oracles(path, *c.want);
        udif_info_t info;
        check_self(path, *c.want, stats, &info);
        // The exact length survives the padding: the odd image reports 100000 here although its
        // sectors hold 100352.
        EXPECT_EQ(info.bytes, c.disk->size());
        EXPECT_TRUE(info.tq_profile);
        EXPECT_EQ(info.chunks, stats.entries);
    }
}

TEST_F(UdifWriter, ChunksEntriesAndThePartitionName)
{
    std::vector<uint8_t> disk = hfs_floppy();
    std::memcpy(disk.data() + 400 * 512 + 3, "x", 1);
    // One chunk of bytes no codec shrinks.
    uint32_t seed = 12345;
    // Sectors 1024 to 1151 are exactly one 128-sector chunk. The low bits of such a generator
    // repeat after short periods, so the byte is taken from bit 16 up.
    for (size_t i = 1024 * 512; i < 1152 * 512; i++) {
        seed = seed * 1103515245 + 12345;
        disk[i] = uint8_t(seed >> 16);
    }
    std::string path = dir.file("f.dmg");
    udif_writer_stats_t stats;
    udif_writer_options_t options = {128, 0, -1, "a&b<c>", "origin\x01 text"};
    ASSERT_EQ(write(path, disk, options, &stats, 65536), 0);
    // 12 full chunks and the 64-sector tail; chunks 1 and 2 are zero and share an entry.
    EXPECT_EQ(stats.sectors, 1600u);
    // 13 chunks become 12 entries because the two zero ones merge. From entry 2 on, entry n
    // therefore describes chunk n + 1: entry 3 starts at sector 512 and entry 7 at 1024.
    EXPECT_EQ(stats.entries, 12u);
    // Only whole zero chunks count: 256 sectors, or 131072 bytes. The 1024 zero bytes at the start
    // of chunk 0 are left out.
    EXPECT_EQ(stats.zero_bytes, 256u * 512);

    int error = 0;
    source_t *file = source_open_host_file(path.c_str(), &error);
    ASSERT_NE(file, nullptr);
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    char *plist = nullptr;
    size_t length = 0;
    ASSERT_EQ(udif_read_block_map(file, &trailer, &plist, &length, &tables, nullptr), 0);
    // The plist is a heap block owned by the caller. It is copied with its explicit length and
    // then freed.
    std::string text(plist, length);
    free(plist);
    ASSERT_EQ(tables.count, 1u);
    const udif_block_table_t &t = tables.tables[0];
    EXPECT_STREQ(t.name, "whole disk (Apple_HFS : 0)");
    EXPECT_EQ(t.checksum, stats.disk_crc);
    ASSERT_EQ(t.chunk_count, 12u);
    EXPECT_EQ(t.chunks[1].type, 0u);
    EXPECT_EQ(t.chunks[1].sector, 128u);
    EXPECT_EQ(t.chunks[1].sector_count, 256u);
    EXPECT_EQ(t.chunks[3].type, 0x80000005u);
    // A chunk that zlib cannot shrink is stored raw even though the codec is zlib, so its stored
    // length equals its plain size, 128 * 512 = 65536.
    EXPECT_EQ(t.chunks[7].type, 1u);  // the random chunk at sector 1024
    EXPECT_EQ(t.chunks[7].sector, 1024u);
    EXPECT_EQ(t.chunks[7].stored_length, 65536u);
    EXPECT_EQ(t.chunks[11].sector, 1536u);
    EXPECT_EQ(t.chunks[11].sector_count, 64u);
    // t refers into tables, so every check on it has to come before this call.
    udif_block_tables_free(&tables);
    EXPECT_NE(text.find("\t<key>tq-source</key>\n\t<string>a&amp;b&lt;c&gt;</string>\n"),
              std::string::npos);
    // The \x01 in the origin is dropped, not escaped, as XML 1.0 cannot carry that character at
    // all.
    EXPECT_NE(text.find("<string>origin text</string>"), std::string::npos);
    // The disk is exactly 1600 whole sectors, and for such an image no length key is written.
    EXPECT_EQ(text.find("tq-byte-length"), std::string::npos);
    udif_info_t info;
    ASSERT_EQ(udif_read_tq_keys(file, &info), 0);
    EXPECT_STREQ(info.source_name, "a&b<c>");
    EXPECT_STREQ(info.origin, "origin text");
    EXPECT_EQ(info.max_chunk_bytes, 65536u);
    EXPECT_EQ(info.zero_bytes, 256u * 512);
    EXPECT_EQ(info.crc, stats.disk_crc);
    source_release(file);

    // The trailer's fixed fields.
    std::vector<uint8_t> bytes = tqtest::read_file(path);
    // The trailer is the last 512 bytes of the file, so every field below is addressed from k.
    const size_t k = bytes.size() - 512;
    EXPECT_EQ(std::memcmp(bytes.data() + k, "koly", 4), 0);
    EXPECT_EQ(be32(bytes, k + 12), 1u);
    // The 16 bytes at k + 64 must be marked as a version 4 UUID: 4 in the high nibble of byte 6,
    // and binary 10 in the top bits of byte 8.
    EXPECT_EQ(bytes[k + 64 + 6] & 0xF0, 0x40);
    EXPECT_EQ(bytes[k + 64 + 8] & 0xC0, 0x80);
    // This checksum covers the data fork as stored, that is, the compressed bytes from offset 0 up
    // to the length held at k + 32, not the disk's contents.
    EXPECT_EQ(be32(bytes, k + 88), crc32_update(0, bytes.data(), size_t(be64(bytes, k + 32))));
    uint8_t crc_bytes[4] = {uint8_t(stats.disk_crc >> 24), uint8_t(stats.disk_crc >> 16),
                            uint8_t(stats.disk_crc >> 8), uint8_t(stats.disk_crc)};
    // The checksum at k + 360 is a CRC of a CRC: it runs over the block table's checksum written
    // as four big-endian bytes. With one table there are just those four bytes.
    EXPECT_EQ(be32(bytes, k + 360), crc32_update(0, crc_bytes, 4));
    EXPECT_EQ(be32(bytes, k + 488), 2u);
    EXPECT_EQ(be64(bytes, k + 492), 1600u);
}

TEST_F(UdifWriter, BlankImages)
{
    std::string path = dir.file("blank.dmg");
    ASSERT_EQ(udif_create_blank(path.c_str(), 10 << 20), 0);
    std::vector<uint8_t> bytes = tqtest::read_file(path);
    const size_t k = bytes.size() - 512;
    EXPECT_EQ(be64(bytes, k + 32), 0u);     // no data fork
    EXPECT_EQ(be64(bytes, k + 216), 512u);  // the plist after 512 zero bytes
    // The field at k + 224 is the plist's length. 512 zero bytes before it and the 512-byte
    // trailer after it make up the other 1024.
    EXPECT_EQ(be64(bytes, k + 224) + 1024, bytes.size());
    check_oracles(path, std::vector<uint8_t>(10 << 20, 0));
    int error = 0;
    source_t *file = source_open_host_file(path.c_str(), &error);
    ASSERT_NE(file, nullptr);
    udif_info_t info;
    ASSERT_EQ(udif_read_tq_keys(file, &info), 0);
    // One zero entry covers the whole 10 MiB, so a blank image's block map does not grow with its
    // chunk count.
    EXPECT_EQ(info.chunks, 1u);
    EXPECT_EQ(info.zero_bytes, 10u << 20);
    EXPECT_EQ(info.bytes, 10u << 20);
    source_release(file);

    // A size that is not whole chunks (nor whole sectors) keeps its length.
    std::string odd = dir.file("odd.dmg");
    ASSERT_EQ(udif_create_blank(odd.c_str(), 70000), 0);
    file = source_open_host_file(odd.c_str(), &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(udif_read_tq_keys(file, &info), 0);
    // 70000 / 512 is 136.7, which rounds up to 137 sectors, while the byte length below remains
    // 70000.
    EXPECT_EQ(info.sectors, 137u);
    EXPECT_EQ(info.bytes, 70000u);
    source_release(file);

    // The file from the first part of this test still exists, so the call gives -17 (EEXIST). The
    // next one fails with -5 for its missing directory.
    EXPECT_EQ(udif_create_blank(path.c_str(), 1 << 20), -17);
    EXPECT_EQ(udif_create_blank(dir.file("none/x.dmg").c_str(), 1 << 20), -5);
    EXPECT_EQ(udif_create_blank(dir.file("empty.dmg").c_str(), 0), -22);
    EXPECT_FALSE(tqtest::have(dir.file("empty.dmg")));
}

TEST_F(UdifWriter, RefusalsAndAbandonedImages)
{
    struct {
        udif_writer_options_t options;
        std::string path;
        const char *message;
    } cases[] = {
        {{100, 0, -1, nullptr, nullptr},
         "a.dmg",
         "chunk of 100 sectors: must be a power of two in 8..2048"},
        {{4096, 0, -1, nullptr, nullptr},
         "a.dmg",
         "chunk of 4096 sectors: must be a power of two in 8..2048"},
        {{4, 0, -1, nullptr, nullptr},
         "a.dmg",
         "chunk of 4 sectors: must be a power of two in 8..2048"},
        {{0, 2, -1, nullptr, nullptr}, "a.dmg", "unknown codec (Invalid argument)"},
        {{0, 0, -1, nullptr, nullptr}, "", "no path (Invalid argument)"},
        {{0, 0, -1, nullptr, nullptr},
         "missing/a.dmg",
         "cannot create '%s': No such file or directory"},
    };
    for (const auto &c : cases) {
        std::string path = c.path.empty() ? "" : dir.file(c.path);
        char message[256] = "";
        EXPECT_EQ(udif_writer_open(path.c_str(), &c.options, message, sizeof(message), 0644),
                  nullptr);
        char want[256];
        // Only the message containing %s uses the path; for the others snprintf ignores the extra
        // argument.
        std::snprintf(want, sizeof(want), c.message, path.c_str());
        EXPECT_STREQ(message, want);
    }
    EXPECT_FALSE(tqtest::have(dir.file("a.dmg")));

    std::string path = dir.file("x.dmg");
    ASSERT_TRUE(tqtest::write_file(path, {1, 2, 3}));
    char message[256] = "";
    EXPECT_EQ(udif_writer_open(path.c_str(), nullptr, message, sizeof(message), 0644), nullptr);
    EXPECT_EQ(tqtest::read_file(path).size(), 3u);  // never overwritten

    // The start value 9 is no codec number, so the 0 found after the first call shows that a null
    // name really sets the output.
    uint32_t codec = 9;
    EXPECT_EQ(udif_codec_parse(nullptr, &codec), 0);
    EXPECT_EQ(codec, 0u);
    EXPECT_EQ(udif_codec_parse("xz", &codec), 0);
    EXPECT_EQ(codec, 1u);
    EXPECT_EQ(udif_codec_parse("", &codec), 0);
    EXPECT_EQ(codec, 0u);
    EXPECT_EQ(udif_codec_parse("bzip2", &codec), -1);

    // An abandoned writer and an empty image leave no file.
    std::string gone = dir.file("gone.dmg");
    // Null options and a null message buffer of size 0 are both accepted.
    udif_writer_t *w = udif_writer_open(gone.c_str(), nullptr, nullptr, 0, 0644);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> data = pattern(300000);
    EXPECT_EQ(udif_writer_write(w, data.data(), data.size()), 0);
    udif_writer_abort(w);
    EXPECT_FALSE(tqtest::have(gone));
    // Opening the same path again works only because the abort removed the file, since an existing
    // one is refused.
    w = udif_writer_open(gone.c_str(), nullptr, nullptr, 0, 0644);
    ASSERT_NE(w, nullptr);
    // Finishing with no bytes written is an error, and the file created by the open is removed
    // again.
    EXPECT_EQ(udif_writer_finish(w, nullptr), -22);
    EXPECT_FALSE(tqtest::have(gone));
}

TEST_F(UdifWriter, DamagedImagesFailVerificationNamingThePlace)
{
    std::vector<uint8_t> disk = hfs_floppy();
    std::string path = dir.file("v.dmg");
    udif_writer_stats_t stats;
    ASSERT_EQ(write(path, disk, {128, 0, -1, nullptr, nullptr}, &stats), 0);
    const std::vector<uint8_t> good = tqtest::read_file(path);
    const size_t k = good.size() - 512;
    // Stored chunks decode whatever their bytes: only the table's checksum tells.
    std::string stored_path = dir.file("s.dmg");
    ASSERT_EQ(write(stored_path, disk, {128, 0, 0, nullptr, nullptr}, &stats), 0);
    const std::vector<uint8_t> stored = tqtest::read_file(stored_path);
    const size_t sk = stored.size() - 512;
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    ASSERT_NO_FATAL_FAILURE(block_map(path, &trailer, &tables));
    // This refers into tables, so the offset below is worked out before they are freed. The middle
    // of the stored bytes is chosen so that the damage falls inside the compressed stream.
    const udif_chunk_t &zlib_chunk = tables.tables[0].chunks[3];  // sector 512, zlib
    ASSERT_EQ(zlib_chunk.type, 0x80000005u);
    size_t inside = size_t(zlib_chunk.stored_offset + zlib_chunk.stored_length / 2);
    udif_block_tables_free(&tables);

    struct {
        const char *name;
        bool raw;
        // An xor with a nonzero mask is certain to change the byte, whatever it held. Offsets must
        // match the chosen image: k belongs to good, sk to stored.
        std::vector<std::pair<size_t, uint8_t>> edits;  // xor masks
        int rc;
        const char *message;
    } cases[] = {
        {"data fork", false, {{inside, 0x40}}, -84, "data fork checksum"},
        // With the trailer's checksum type cleared only the chunks are judged.
        {"chunk",
         false,
         {{inside, 0x40}, {k + 83, 2}},
         -84,
         "chunk at sector 512 (type 0x80000005) does not decode"},
        {"table",
         true,
         {{sk + 83, 2}, {600, 1}},
         -84,
         "block table 'whole disk (Apple_HFS : 0)': checksum"},
        {"trailer", false, {{k, 1}}, -22, "not a UDIF image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = c.raw ? stored : good;
        for (auto [at, mask] : c.edits)
            bad[at] ^= mask;
        source_t *s = source_new_memory(bad.data(), bad.size(), false, "bad.dmg");
        udif_verify_report_t report;
        char message[256] = "";
        EXPECT_EQ(udif_verify(s, &report, message, sizeof(message)), c.rc);
        EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
        // The report is not initialised here, so the zero shows that udif_verify sets it on
        // failure too.
        EXPECT_EQ(report.file_size, 0u);
        source_release(s);
    }
}

// An image file whose reads fail from some offset on (a read reaching it
// stops short there): verification stops with a read error naming the
// place, never with a verdict on bytes it did not get.
struct FailingFile {
    std::vector<uint8_t> bytes;
    // The failing range is half open, from bad_from up to but not including bad_to. Reads that
    // start at or after bad_to succeed again.
    uint64_t bad_from, bad_to;

    static int64_t read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
    {
        auto *f = static_cast<FailingFile *>(s->impl);
        if (offset >= f->bytes.size())
            return 0;
        if (offset >= f->bad_from && offset < f->bad_to)
            return -5;
        // Clipping to the file's end first also keeps offset + n below from overflowing.
        uint64_t n = std::min<uint64_t>(length, f->bytes.size() - offset);
        // With bad_from at 1000, a read of 200 bytes at 900 returns 100, and the next one, at
        // 1000, returns -5. A caller that took the short read for the end of the file would miss
        // the error.
        if (offset < f->bad_from && offset + n > f->bad_from)
            n = f->bad_from - offset;
        std::memcpy(buffer, f->bytes.data() + offset, size_t(n));
        return int64_t(n);
    }
    static uint64_t size(source_t *s) { return static_cast<FailingFile *>(s->impl)->bytes.size(); }
};

TEST_F(UdifWriter, VerificationStopsAtAReadThatFailsPartWay)
{
    std::string path = dir.file("f.dmg");
    udif_writer_stats_t stats;
    ASSERT_EQ(write(path, hfs_floppy(), {128, 0, -1, nullptr, nullptr}, &stats), 0);
    const std::vector<uint8_t> good = tqtest::read_file(path);
    const size_t k = good.size() - 512;
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    ASSERT_NO_FATAL_FAILURE(block_map(path, &trailer, &tables));
    ASSERT_EQ(trailer.data_checksum_type, 2u);
    // The first chunk verification reads.
    unsigned long long first = ~0ull;
    for (size_t c = 0; c < tables.tables[0].chunk_count && first == ~0ull; c++) {
        const udif_chunk_t &chunk = tables.tables[0].chunks[c];
        if (chunk.type != 0 && chunk.type != 2)
            first = tables.tables[0].first_sector + chunk.sector;
    }
    udif_block_tables_free(&tables);
    // The failing window sits inside the data fork, so the trailer and the plist stay readable and
    // the error arises while contents are checked.
    uint64_t middle = trailer.data_fork_offset + trailer.data_fork_length / 2;

    const source_ops_t ops = {FailingFile::read, FailingFile::size, nullptr, nullptr,
                              nullptr,           nullptr,           nullptr};
    struct {
        const char *name;
        bool fork_checksum;
        std::string message;
    } cases[] = {
        {"data fork", true,
         "cannot read the data fork at " + std::to_string(trailer.data_fork_offset)},
        {"chunks", false, "cannot read the chunk at sector " + std::to_string(first)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file holds its own copy of good, so the edit below does not carry over to the next
        // case. It is also the source's impl and must outlive s.
        FailingFile f{good, middle, middle + 16};
        if (!c.fork_checksum)
            f.bytes[k + 83] ^= 2;  // the trailer's data checksum type 2 becomes 0
        source_t *s = source_new(&ops, &f, nullptr);
        ASSERT_NE(s, nullptr);
        udif_verify_report_t report;
        char message[256] = "";
        EXPECT_EQ(udif_verify(s, &report, message, sizeof(message)), -5) << message;
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_EQ(report.file_size, 0u);
        source_release(s);
    }
}

TEST(UdifText, Base64AndEscaping)
{
    text_buffer_t b = {};
    // 40 bytes of 0xFB plus 0 and 1 make 42, a multiple of three, so no = padding appears. The
    // value 0xFB brings out + and /, the two characters that are neither letters nor digits.
    std::vector<uint8_t> bytes(40, 0xFB);
    bytes.push_back(0);
    bytes.push_back(1);
    base64_append(&b, bytes.data(), bytes.size());
    // This appends to the same buffer, so the expected text also shows that base64_append ends its
    // last line with a newline. The tab is kept, while the newline and \x1f are dropped.
    xml_escape_append(&b, "a&<>\tz\n\x1f");
    std::string got(b.data, b.length);
    text_buffer_free(&b);
    // As Python's base64 module encodes the same bytes.
    EXPECT_EQ(got, "\t\t\t\t+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7\n"
                   "\t\t\t\t+wAB\na&amp;&lt;&gt;\tz");
}

}  // namespace
