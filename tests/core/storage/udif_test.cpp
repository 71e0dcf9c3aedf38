/*
 * Builds small UDIF disk images in memory and checks how the image reader opens, reads and refuses
 * them. A plain disk is cut into pieces, each piece is stored in its chunk type, and the resulting
 * rows go into "mish" tables, then base64, then a property list, and last a 512-byte trailer at
 * the end of the file. Good images are compared with the plain disk and, where installed, with
 * external tools. Bad ones are built by hand or by overwriting fields, and must give a set
 * negative errno value and, in most cases, a set log text. The fixture owns the file buffers and
 * the sources that point into them, so the buffers must outlive the sources.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "core/storage/image_format.h"
#include "core/storage/rsrc_fixture.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "core/storage/udif.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using storagetest::codec_has;
using storagetest::pattern;

// Chunk types as they stand in a table row. In the images built here, zero, free, comment and end
// rows have no stored bytes, and comment and end rows cover no sectors either.
constexpr uint32_t kZero = 0, kRaw = 1, kFree = 2, kAdc = 0x80000004, kZlib = 0x80000005,
                   kBzip2 = 0x80000006, kComment = 0x7FFFFFFE, kEnd = 0xFFFFFFFF;
// Method numbers for codec_has, a separate numbering from the chunk types above: ADC is 4 here but
// 0x80000004 in a row.
constexpr uint32_t kMethodAdc = 4, kMethodBzip2 = 5;

// The high half goes first, so the eight bytes together are big-endian like the 32-bit fields.
void put64(std::vector<uint8_t> &v, size_t at, uint64_t x)
{
    storagetest::put32(v, at, uint32_t(x >> 32));
    storagetest::put32(v, at + 4, uint32_t(x));
}

// One row of a table. The sector counts from the first sector of the table, not of the disk; count
// is in sectors, while offset and length are bytes in the data fork. Nothing is checked here, so
// tests can write rows that overlap or wrap.
struct row_t {
    uint32_t type;
    uint64_t sector, count, offset, length;
};

// A "mish" block table.
std::vector<uint8_t> mish(uint64_t first, uint64_t count, const std::vector<row_t> &rows,
                          uint64_t base = 0)
{
    // The header takes 204 bytes and a row 40, so two rows make 284 bytes. Everything starts as
    // zero, which leaves the fields not written below, such as bytes 4 to 7 of a row, at zero.
    std::vector<uint8_t> b(204 + 40 * rows.size(), 0);
    std::memcpy(b.data(), "mish", 4);
    storagetest::put32(b, 4, 1);
    put64(b, 8, first);
    put64(b, 16, count);
    put64(b, 24, base);
    storagetest::put32(b, 64, 2);  // a CRC-32 checksum
    // The row count is the last header field, right before the first row. A reader must hold it
    // against the real size of the block, which one of the hostile cases tests by overwriting this
    // field alone.
    storagetest::put32(b, 200, uint32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); i++) {
        size_t at = 204 + 40 * i;
        storagetest::put32(b, at, rows[i].type);
        put64(b, at + 8, rows[i].sector);
        put64(b, at + 16, rows[i].count);
        put64(b, at + 24, rows[i].offset);
        put64(b, at + 32, rows[i].length);
    }
    return b;
}

// Takes three bytes at a time into a 24-bit value and writes it as four symbols of six bits. A
// short last group is filled up with '=': the single byte 0x4D gives "TQ==". Empty input gives an
// empty string.
std::string base64(const std::vector<uint8_t> &in)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < in.size())
            v |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= in[i + 2];
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += i + 1 < in.size() ? abc[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
        // The break puts white space in the middle of the data, so the reader has to skip it while
        // decoding. It falls only between whole groups of four symbols.
        if (out.size() % 53 == 52)
            out += "\n\t\t\t";  // wrapped as the tools wrap it
    }
    return out;
}

// One entry of the blkx array; the name is written twice, as CFName and as Name. It goes into the
// XML unescaped, so it must hold no markup characters.
struct table_t {
    std::string name;
    std::vector<uint8_t> block;  // the mish block
};

// Writes the tables in the order given. The extra text lands in the outer dictionary ahead of the
// resource-fork key, so it must be whole key and value pairs; the profile test adds its key this
// way.
std::string plist(const std::vector<table_t> &tables, const std::string &extra = "")
{
    std::string p = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n" +
                    extra +
                    "\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n";
    // The IDs count up from -1, so the first table gets -1 and the second 0.
    int id = -1;
    for (const auto &t : tables) {
        p += "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
             "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>" +
             t.name + "</string>\n\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n\t\t\t\t" +
             base64(t.block) + "\n\t\t\t\t</data>\n\t\t\t\t<key>ID</key>\n\t\t\t\t<string>" +
             std::to_string(id++) + "</string>\n\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" +
             t.name + "</string>\n\t\t\t</dict>\n";
    }
    return p + "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
}

// The data fork, the property list and the trailer.
std::vector<uint8_t> assemble(const std::vector<uint8_t> &data, const std::string &xml,
                              uint64_t sectors, uint32_t segments = 1)
{
    // The data fork comes first, so an offset in the data fork is also an offset in the file. The
    // sector count is taken as given and not worked out from the tables, which lets a test make
    // the two disagree.
    std::vector<uint8_t> file = data;
    uint64_t xml_at = file.size();
    file.insert(file.end(), xml.begin(), xml.end());
    // The trailer must be the last 512 bytes, as it is looked for from the end of the file. The
    // data fork offset at byte 24 stays zero, which fits the data being at the start.
    std::vector<uint8_t> k(512, 0);
    std::memcpy(k.data(), "koly", 4);
    storagetest::put32(k, 4, 4);
    storagetest::put32(k, 8, 512);
    storagetest::put32(k, 12, 1);  // flattened
    put64(k, 32, data.size());
    storagetest::put32(k, 56, 1);  // segment number
    // Anything but the default makes the image claim to be one part of several, which is refused
    // with -95.
    storagetest::put32(k, 60, segments);
    put64(k, 216, xml_at);
    put64(k, 224, xml.size());
    storagetest::put32(k, 488, 1);  // image variant
    put64(k, 492, sectors);
    file.insert(file.end(), k.begin(), k.end());
    return file;
}

// A chunk of a table to encode: its type and sector range.
struct piece_t {
    // The sector is relative to the first sector of the table. There is no offset or length,
    // because encode works them out from the stored bytes.
    uint32_t type;
    uint64_t sector, count;
};

// Hand-made ADC: literal runs of up to 128 bytes, and a two-byte match
// wherever a run of zeros can be copied from just before it.
std::vector<uint8_t> adc_encode(const std::vector<uint8_t> &in)
{
    // Matches are looked for only between literal runs, so zeros that begin inside a run are
    // stored as literals. 200 zeros give one literal run of 128 (129 bytes) and four matches of 18
    // (8 bytes), 137 bytes in all.
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        // Checks 19 bytes, the one before the position and the 18 to be copied. The match repeats
        // the byte before it, so it needs at least one byte already written and that byte must be
        // zero.
        if (i >= 1 && i + 18 <= in.size() &&
            std::all_of(in.begin() + long(i - 1), in.begin() + long(i + 18),
                        [](uint8_t b) { return b == 0; })) {
            out.push_back(uint8_t((18 - 3) << 2));  // 18 bytes from distance 1
            out.push_back(0);
            i += 18;
            continue;
        }
        size_t n = std::min<size_t>(128, in.size() - i);
        // The top bit marks a literal run and the low seven bits hold its length less one: 1 byte
        // gives 0x80 and 128 bytes give 0xFF, the longest run that fits.
        out.push_back(uint8_t(0x80 | (n - 1)));
        out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n));
        i += n;
    }
    return out;
}

// Keeps what a test opens until it ends. TearDown runs before the members are destroyed, so the
// sources are released while the buffers in held still exist. A test that opens a source itself
// has to add it to sources or release it.
struct Udif : ::testing::Test {
    tqtest::TempDir dir;
    std::vector<source_t *> sources;
    void TearDown() override
    {
        for (source_t *s : sources)
            source_release(s);
    }

    // Copies the file, so a caller may pass a temporary. The source belongs to the fixture and the
    // caller must not release it. Its place in sources matters, since some tests find it again by
    // index.
    source_t *memory(const std::vector<uint8_t> &file)
    {
        auto *copy = new std::vector<uint8_t>(file);  // kept until the test ends
        held.emplace_back(copy);
        sources.push_back(source_new_memory(copy->data(), copy->size(), false, "t.dmg"));
        return sources.back();
    }
    // Each buffer has its own allocation, so growing this list never moves bytes that a source
    // points to.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> held;

    // Compresses one chunk the way the type says; false when it cannot.
    bool compress(uint32_t type, const std::vector<uint8_t> &in, std::vector<uint8_t> *out)
    {
        if (type == kRaw) {
            *out = in;
        } else if (type == kZlib) {
            // The buffer starts at the worst-case size for this input and is cut to the real
            // length after encoding. That length is what ends up in the row, so leftover room
            // would count as stored data.
            out->resize(size_t(codec_encode_bound(CODEC_ZLIB, in.size())));
            int64_t n =
                codec_encode_buffer(CODEC_ZLIB, 6, in.data(), in.size(), out->data(), out->size());
            if (n < 0)
                return false;
            out->resize(size_t(n));
        } else if (type == kAdc) {
            *out = adc_encode(in);
        } else if (type == kBzip2) {
            // Goes through files because the outside bzip2 tool does the work. A failed write or a
            // non-zero exit gives false, which encode reports as a test failure.
            std::string output;
            if (!tqtest::write_file(dir.file("chunk"), in) ||
                tqtest::run("bzip2 -9 -c " + dir.file("chunk") + " > " + dir.file("chunk.bz2"),
                            &output) != 0)
                return false;
            *out = tqtest::read_file(dir.file("chunk.bz2"));
        } else {
            // Zero, free and comment chunks store nothing, so their rows get length 0. Any other
            // unknown type ends here too and counts as success.
            out->clear();
        }
        return true;
    }

    // An image of disk from tables of pieces (first sector, pieces).
    std::vector<uint8_t> encode(const std::vector<uint8_t> &disk,
                                const std::vector<std::pair<uint64_t, std::vector<piece_t>>> &spec,
                                const std::string &extra = "")
    {
        // The stored bytes of all tables go into one data fork, in the order of the pieces. The
        // disk must be whole sectors, and every piece must lie inside it, because the copy below
        // does not check.
        std::vector<uint8_t> data;
        std::vector<table_t> tables;
        for (const auto &[first, pieces] : spec) {
            std::vector<row_t> rows;
            uint64_t end = 0;
            for (const piece_t &p : pieces) {
                // Turns a sector of the table into a byte of the disk: with first 1 and sector 39,
                // the piece starts at byte 40 * 512 = 20480. A count of 0 gives an empty piece.
                std::vector<uint8_t> plain(disk.begin() + long((first + p.sector) * 512),
                                           disk.begin() + long((first + p.sector + p.count) * 512));
                std::vector<uint8_t> stored;
                EXPECT_TRUE(compress(p.type, plain, &stored));
                // The offset is the size of the data before this chunk is added, so the row has to
                // be made before the insert.
                rows.push_back({p.type, p.sector, p.count, data.size(), stored.size()});
                data.insert(data.end(), stored.begin(), stored.end());
                end = std::max(end, p.sector + p.count);
            }
            // The closing row sits at the highest sector reached by a piece, and that same value
            // becomes the sector count of the table.
            rows.push_back({kEnd, end, 0, data.size(), 0});
            // The number in the name is taken before the table is added, so the first one is
            // "Apple_HFS : 0".
            tables.push_back(
                {"Apple_HFS : " + std::to_string(tables.size()), mish(first, end, rows)});
        }
        return assemble(data, plist(tables, extra), disk.size() / 512);
    }

    // The independent readers must read the file as want; qemu-img's
    // Debian build reads no ADC chunks (and bzip2 only with an extra module).
    void check_oracles(const std::vector<uint8_t> &file, const std::vector<uint8_t> &want,
                       bool with_qemu = true)
    {
        // A failed ASSERT here leaves only this helper; the calling test goes on. A tool that is
        // not installed prints a note and does not fail the test.
        ASSERT_TRUE(tqtest::write_file(dir.file("o.dmg"), file));
        std::string out;
        if (!with_qemu) {
        } else if (tqtest::have("/usr/bin/qemu-img")) {
            ASSERT_EQ(tqtest::run("qemu-img convert -f dmg -O raw " + dir.file("o.dmg") + " " +
                                      dir.file("q.raw"),
                                  &out),
                      0)
                << out;
            std::vector<uint8_t> got = tqtest::read_file(dir.file("q.raw"));
            EXPECT_TRUE(got == want) << "qemu-img disagrees";
        } else {
            std::printf("note: qemu-img missing (Debian qemu-utils); not compared with it\n");
        }
        if (tqtest::have("/usr/bin/dmg2img")) {
            ASSERT_EQ(tqtest::run("dmg2img -s -i " + dir.file("o.dmg") + " -o " + dir.file("d.img"),
                                  &out),
                      0)
                << out;
            std::vector<uint8_t> got = tqtest::read_file(dir.file("d.img"));
            EXPECT_TRUE(got == want) << "dmg2img disagrees";
        } else {
            std::printf("note: dmg2img missing (Debian dmg2img); not compared with it\n");
        }
    }

    std::vector<uint8_t> read_all(source_t *s, int *rc)
    {
        // Filled with 0xCC so that bytes a read never wrote cannot pass for the zeros expected
        // from zero and free chunks.
        std::vector<uint8_t> all(size_t(source_size(s)), 0xCC);
        *rc = source_read(s, 0, all.data(), all.size());
        return all;
    }
};

// A disk with a run of zeros to be stored as zero and free chunks.
std::vector<uint8_t> sample_disk(size_t sectors)
{
    // Sectors 40 to 71 become zero and 200 to 259 hold long runs of equal bytes. The fixed ranges
    // need a disk of at least 260 sectors.
    std::vector<uint8_t> disk = pattern(sectors * 512, 5);
    std::fill(disk.begin() + 40 * 512, disk.begin() + 72 * 512, 0);
    for (size_t i = 200 * 512; i < 260 * 512; i++)
        disk[i] = uint8_t(i / 700);  // compresses well
    return disk;
}

// Covers a whole image with two tables, read through udif_open, through format detection and as a
// bare block map.
TEST_F(Udif, RawZeroAndZlibChunksReadBackAsTheOraclesReadThem)
{
    std::vector<uint8_t> disk = sample_disk(300);
    // The second table starts at disk sector 1, so its zero chunk covers disk sectors 40 to 55 and
    // its free chunk 56 to 71, exactly the zeroed part of the sample disk. The zlib chunks take 72
    // to 199 and 200 to 299.
    std::vector<uint8_t> file = encode(disk, {
                                                 {0, {{kRaw, 0, 1}}},
                                                 {1,
                                                  {{kRaw, 0, 39},
                                                   {kZero, 39, 16},
                                                   {kFree, 55, 16},
                                                   {kComment, 71, 0},
                                                   {kZlib, 71, 128},
                                                   {kZlib, 199, 100}}},
                                             });
    check_oracles(file, disk);

    // Starts as 1 so that the check for 0 below shows that a successful open writes it.
    int error = 1;
    source_t *s = udif_open(memory(file), 0, &error);
    ASSERT_NE(s, nullptr) << error;
    sources.push_back(s);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(source_name(s), "t.dmg#udif");
    EXPECT_EQ(source_size(s), disk.size());
    int rc = 0;
    EXPECT_TRUE(read_all(s, &rc) == disk);
    EXPECT_EQ(rc, 0);

    // The registry peels the same file through its "udif" row.
    image_format_result_t r = {};
    // The last source is the opened image, so the one before it is the file in memory.
    ASSERT_EQ(image_format_detect(sources[sources.size() - 2], nullptr, &r), 0);
    EXPECT_STREQ(r.encoding, "udif");
    ASSERT_NE(r.data, nullptr);
    EXPECT_STREQ(source_name(r.data), "t.dmg#udif");
    image_format_result_free(&r);

    // The block tables as kept.
    udif_trailer_t trailer;
    udif_block_tables_t tables;
    char *text = nullptr;
    size_t length = 0;
    const char *message = nullptr;
    ASSERT_EQ(udif_read_block_map(sources[0], &trailer, &text, &length, &tables, &message), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), length);
    // The text is handed over to the caller, separately from the tables, which have their own free
    // function.
    free(text);
    EXPECT_EQ(trailer.sector_count, 300u);
    ASSERT_EQ(tables.count, 2u);
    EXPECT_STREQ(tables.tables[1].name, "Apple_HFS : 1");
    EXPECT_EQ(tables.tables[1].first_sector, 1u);
    // Seven rows were written: raw, zero, free, comment, two zlib and the end.
    EXPECT_EQ(tables.tables[1].chunk_count, 5u);  // the comment and the end are dropped
    // The second table starts at 1 and covers 299 sectors.
    EXPECT_EQ(tables.highest_sector, 300u);
    udif_block_tables_free(&tables);
}

// The chunk under test sits between two raw ones. The image must open, and the raw part must read,
// whether or not the codec is built in; only a read inside the chunk depends on it.
TEST_F(Udif, ChunksOfCodecsStillToComeReadAsSoonAsTheirCodecExists)
{
    struct {
        uint32_t type, method;
        const char *tool;
    } cases[] = {{kAdc, kMethodAdc, nullptr}, {kBzip2, kMethodBzip2, "/usr/bin/bzip2"}};
    std::vector<uint8_t> disk = sample_disk(300);
    for (const auto &c : cases) {
        if (c.tool && !tqtest::have(c.tool)) {
            std::printf("note: %s missing; its chunks are not tried\n", c.tool);
            continue;
        }
        std::vector<uint8_t> file =
            encode(disk, {{0, {{kRaw, 0, 40}, {c.type, 40, 200}, {kRaw, 240, 60}}}});
        // Leaves out qemu-img, which may not read these types.
        check_oracles(file, disk, false);
        int error = 1;
        source_t *s = udif_open(memory(file), 0, &error);
        ASSERT_NE(s, nullptr) << error;
        sources.push_back(s);
        std::vector<uint8_t> outside(512 * 60);
        ASSERT_EQ(source_read(s, 240 * 512, outside.data(), outside.size()), 0);
        EXPECT_TRUE(std::equal(outside.begin(), outside.end(), disk.begin() + 240 * 512));
        std::vector<uint8_t> inside(512 * 200);
        tqtest::LogCapture log({"image"}, 0);
        int rc = source_read(s, 40 * 512, inside.data(), inside.size());
        // Both results are accepted, but each only in its own case: right bytes with the codec,
        // -95 without it.
        if (codec_has(c.method)) {
            EXPECT_EQ(rc, 0) << std::hex << c.type;
            EXPECT_TRUE(std::equal(inside.begin(), inside.end(), disk.begin() + 40 * 512));
        } else {
            EXPECT_EQ(rc, -95) << std::hex << c.type;  // the codec layer's "unsupported"
        }
    }
}

TEST_F(Udif, HostileTablesAreRefused)
{
    // 8192 bytes are 16 sectors, the size that the tables and the trailer claim by default, so
    // each case departs from a consistent image.
    std::vector<uint8_t> data = pattern(8192, 3);
    auto one = [&](const std::vector<row_t> &rows, uint64_t first = 0, uint64_t count = 16,
                   uint64_t sectors = 16, uint64_t base = 0) {
        return assemble(data, plist({{"disk", mish(first, count, rows, base)}}), sectors);
    };
    std::vector<uint8_t> big_count = mish(0, 16, {{kRaw, 0, 16, 0, 8192}});
    // The block holds one row in 244 bytes, so a reader that trusted this count would run far past
    // its end.
    storagetest::put32(big_count, 200, 0x7FFFFFFF);  // an absurd chunk count
    std::vector<uint8_t> short_mish = mish(0, 16, {});
    // One byte less than the fixed header.
    short_mish.resize(203);
    std::vector<uint8_t> bad_sig = mish(0, 16, {});
    bad_sig[0] = 'M';
    // The log text needs to be only part of the message. Errors are -22 for contradictory values,
    // -95 for unsupported features, -27 for too large and -2 for no table found. Worked examples:
    // chunks 0 to 9 and 8 to 15 share two sectors; sector 10 plus 7 is 17, past a table of 16; a
    // first sector of 2^64 - 9 plus 16 wraps to 7, so a plain end-of-range comparison would let it
    // through.
    struct {
        const char *what;
        std::vector<uint8_t> file;
        int error;
        const char *log;
    } cases[] = {
        {"overlapping chunks", one({{kRaw, 0, 10, 0, 5120}, {kRaw, 8, 8, 4096, 4096}}), -22,
         "UDIF 't.dmg': unusable block map (-22)"},
        {"overlapping tables",
         assemble(data,
                  plist({{"a", mish(0, 10, {{kZero, 0, 10, 0, 0}})},
                         {"b", mish(9, 7, {{kZero, 0, 7, 0, 0}})}}),
                  16),
         -22, "unusable block map"},
        {"a chunk past its table", one({{kRaw, 10, 7, 0, 3584}}), -22, "does not parse"},
        {"a chunk past the disk", one({{kRaw, 0, 16, 0, 8192}}, 1, 16, 16), -22,
         "unusable block map"},
        {"a table sector count that wraps", one({{kZero, 2, ~uint64_t(0), 0, 0}}, 0, ~uint64_t(0)),
         -22, "does not parse"},
        {"a first sector that wraps", one({{kZero, 0, 16, 0, 0}}, ~uint64_t(0) - 8), -22,
         "unusable block map"},
        {"stored bytes past the file", one({{kRaw, 0, 16, 1 << 20, 8192}}), -22, "unusable"},
        {"a stored range that wraps", one({{kRaw, 0, 16, ~uint64_t(0) - 100, 8192}}), -22,
         "unusable"},
        {"a stored chunk shorter than its sectors", one({{kRaw, 0, 16, 0, 8191}}), -22, "unusable"},
        {"a zlib chunk past the file", one({{kZlib, 0, 16, 1 << 20, 1000}}), -22, "unusable"},
        {"an unknown codec", one({{0x80000003, 0, 16, 0, 100}}), -95,
         "UDIF 't.dmg': chunk codec 0x80000003 not supported"},
        {"a base offset", one({{kRaw, 0, 16, 0, 8192}}, 0, 16, 16, 512), -95, "does not parse"},
        {"an absurd chunk count", assemble(data, plist({{"d", big_count}}), 16), -22,
         "the block map does not parse (-22)"},
        {"a mish block under 204 bytes", assemble(data, plist({{"d", short_mish}}), 16), -22,
         "does not parse"},
        {"a bad mish signature", assemble(data, plist({{"d", bad_sig}}), 16), -22,
         "does not parse"},
        {"an empty blkx array", assemble(data, plist({}), 16), -2, "does not parse (-2)"},
        {"two segments", assemble(data, plist({{"d", mish(0, 16, {})}}), 16, 2), -95,
         "UDIF 't.dmg': not a UDIF image (no usable 'koly' trailer) (-95)"},
        {"no sectors", assemble(data, plist({{"d", mish(0, 16, {})}}), 0), -22, "no usable"},
        {"2^32 sectors", assemble(data, plist({{"d", mish(0, 16, {})}}), uint64_t(1) << 32), -27,
         "no usable"},
    };
    for (auto &c : cases) {
        tqtest::LogCapture log({"image"}, 1);
        int error = 0;
        source_t *s = udif_open(memory(c.file), 0, &error);
        EXPECT_EQ(s, nullptr) << c.what;
        source_release(s);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.text();
    }

    // Detection stops at such a file and names the format and the error.
    tqtest::LogCapture log({"image"}, 1);
    // On a refused image the result still carries the file itself as its data, together with the
    // name of the format and the error.
    source_t *file = memory(one({{0x80000003, 0, 16, 0, 100}}));
    image_format_result_t r = {};
    image_format_detect(file, nullptr, &r);
    EXPECT_STREQ(r.failed_format, "udif");
    EXPECT_EQ(r.error, -95);
    EXPECT_EQ(r.data, file);
    image_format_result_free(&r);
}

TEST_F(Udif, DamagedTrailersAndPropertyListsAreRefusedWithoutReadingOutside)
{
    std::vector<uint8_t> disk = sample_disk(300);
    const std::vector<uint8_t> good = encode(disk, {{0, {{kRaw, 0, 300}}}});
    // The trailer starts here, so k plus a field offset addresses that field in the file: 216 is
    // the offset of the property list and 224 its length.
    const size_t k = good.size() - 512;
    // A non-zero cut shortens the file and the offset and value are ignored; otherwise the value
    // is written. 16777217 is one byte over 16 MiB.
    struct {
        const char *what;
        size_t offset;  // a big-endian 64-bit value goes here
        uint64_t value;
        size_t cut;  // or the file cut to this size from its start
        int error;
        const char *log;
    } cases[] = {
        {"the plist past the end", k + 216, k, 0, -22, "the block map lies outside the file"},
        {"a wrapping plist offset", k + 216, ~uint64_t(0) - 10, 0, -22, "lies outside"},
        {"an empty plist", k + 224, 0, 0, -22, "no usable 'koly'"},
        {"a plist over 16 MiB", k + 224, 16777217, 0, -22, "no usable 'koly'"},
        {"a plist cut before its table", k + 224, 200, 0, -2, "the block map does not parse (-2)"},
        {"a truncated koly block", 0, 0, good.size() - 1, -22, nullptr},
        {"no trailer at all", 0, 0, 511, -22, nullptr},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file = good;
        if (c.cut)
            file.resize(c.cut);
        else
            put64(file, c.offset, c.value);
        tqtest::LogCapture log({"image"}, 1);
        int error = 0;
        source_t *s = udif_open(memory(file), 0, &error);
        EXPECT_EQ(s, nullptr) << c.what;
        source_release(s);
        EXPECT_EQ(error, c.error) << c.what;
        // When the last 512 bytes do not begin with "koly", or the file is shorter than that, it
        // is simply not this format: the error is still set, but nothing may be logged.
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.what << ": " << log.text();
        }
    }
    // A plist cut inside its Data: the base64 stops short of a whole table.
    std::string xml = plist({{"d", mish(0, 300, {{kRaw, 0, 300, 0, 300 * 512}})}});
    // The 244-byte block is 328 symbols long. Going back 40 characters drops 5 of white space and
    // 35 symbols, which leaves 293, or 219 whole bytes: the full header, but only 15 bytes of the
    // one row it announces.
    xml.resize(xml.find("</data>") - 40);
    xml += "</data></dict></array>";
    udif_block_tables_t tables;
    EXPECT_EQ(udif_parse_block_map(xml.c_str(), xml.size(), &tables), -22);
    // The result depends on how far the search gets. Without a complete blkx key it is -2, as in
    // the next two calls; once the key is found, a missing array, a bad base64 character or an
    // unclosed data element is -22.
    EXPECT_EQ(udif_parse_block_map("<key>blkx</key>", 15, &tables), -22);
    EXPECT_EQ(udif_parse_block_map("<key>blkx</key", 14, &tables), -2);
    EXPECT_EQ(udif_parse_block_map("<key>other</key><array></array>", 31, &tables), -2);
    std::string bad = "<key>blkx</key><array><dict><data>AB*D</data></dict></array>";
    EXPECT_EQ(udif_parse_block_map(bad.c_str(), bad.size(), &tables), -22);
    bad = "<key>blkx</key><array><dict><data>ABCD</dict></array>";
    EXPECT_EQ(udif_parse_block_map(bad.c_str(), bad.size(), &tables), -22);
}

// The limit concerns the decoded size of a chunk, so a few stored bytes of zlib can still be too
// much. The chunk here decodes to 16384 * 512 bytes, twice the default limit of 4096 KB.
TEST_F(Udif, ChunksOverTheInPlaceLimitNeedTheProfileKey)
{
    // 8 MiB of zeros in one zlib chunk.
    std::vector<uint8_t> disk(8 << 20, 0);
    std::vector<uint8_t> plain = encode(disk, {{0, {{kZlib, 0, 16384}}}});
    tqtest::LogCapture log({"image"}, 0);
    int error = 0;
    EXPECT_EQ(udif_open(memory(plain), 0, &error), nullptr);
    EXPECT_EQ(error, -27);
    EXPECT_TRUE(log.contains("UDIF 't.dmg': a chunk decodes to 8192 KB, more than the 4096 KB "
                             "read in place"))
        << log.text();

    std::vector<uint8_t> profiled = encode(disk, {{0, {{kZlib, 0, 16384}}}},
                                           "\t<key>tq-profile</key>\n\t<string>8m</string>\n");
    source_t *s = udif_open(memory(profiled), 0, &error);
    ASSERT_NE(s, nullptr) << error;
    sources.push_back(s);
    // Starts as 1 so that the zero below must come from the read. It asks for the last byte of the
    // chunk, so decoding has to get through all 8 MiB.
    uint8_t byte = 1;
    EXPECT_EQ(source_read(s, (8 << 20) - 1, &byte, 1), 0);
    EXPECT_EQ(byte, 0);

    // A caller's own limit wins over both.
    EXPECT_EQ(udif_open(memory(profiled), 512, &error), nullptr);
    EXPECT_EQ(error, -27);

    // Values are held between 512 bytes and 64 MiB: 100 is raised and 128 MiB is lowered. The
    // setting is shared by the whole process, so the last row has to put back the default of 4 MiB
    // for tests that run later.
    struct {
        size_t set, get;
    } limits[] = {{100, 512}, {128 << 20, 64 << 20}, {1 << 20, 1 << 20}, {4194304, 4194304}};
    for (const auto &l : limits) {
        image_set_chunk_limit(l.set);
        EXPECT_EQ(image_chunk_limit(), l.get);
    }
}

// Parses a bare trailer with no file around it, so offsets and lengths are only read back and not
// held against a file size. The segment count at byte 60 stays zero and is accepted.
TEST(UdifTrailer, FieldsAndRefusals)
{
    std::vector<uint8_t> k(512, 0);
    std::memcpy(k.data(), "koly", 4);
    storagetest::put32(k, 4, 4);
    storagetest::put32(k, 8, 512);
    put64(k, 24, 7);
    put64(k, 32, 4096);
    storagetest::put32(k, 80, 2);
    storagetest::put32(k, 88, 0xDEADBEEF);
    put64(k, 216, 4096);
    put64(k, 224, 300);
    put64(k, 492, 8);
    EXPECT_TRUE(udif_has_koly(k.data(), k.size()));
    // A block one byte short must be refused even though it starts with the right signature.
    // udif_parse_trailer takes no size, so its caller has to make sure of 512 bytes first.
    EXPECT_FALSE(udif_has_koly(k.data(), 511));
    udif_trailer_t t;
    ASSERT_EQ(udif_parse_trailer(k.data(), &t), 0);
    EXPECT_EQ(t.data_fork_offset, 7u);
    EXPECT_EQ(t.data_fork_length, 4096u);
    EXPECT_EQ(t.data_checksum_type, 2u);
    EXPECT_EQ(t.data_checksum, 0xDEADBEEFu);
    EXPECT_EQ(t.xml_offset, 4096u);
    EXPECT_EQ(t.xml_length, 300u);
    EXPECT_EQ(t.sector_count, 8u);

    // Each case changes one 32-bit field in a fresh copy of the good trailer. 0x6B6F6C78 differs
    // from "koly" only in its last byte.
    struct {
        size_t offset;
        uint32_t value;
        int error;
    } cases[] = {{4, 3, -22}, {8, 511, -22}, {60, 2, -95}, {0, 0x6B6F6C78, -22}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bad = k;
        storagetest::put32(bad, c.offset, c.value);
        EXPECT_EQ(udif_parse_trailer(bad.data(), &t), c.error) << c.offset;
    }
}

TEST(UdifPlist, StringValuesDecodeEntities)
{
    std::string text = "<dict><key>A</key><string>x &amp;&quot; &lt;y&gt; & z</string>"
                       "<key>Empty</key><string></string><key>Long</key><string>abcdefgh</string>"
                       "</dict>";
    char buffer[64];
    ASSERT_TRUE(plist_get_string(text.c_str(), text.size(), "A", buffer, sizeof(buffer)));
    // Of the entities used, amp, lt and gt are decoded, quot comes out as '?', and a lone '&'
    // stays as it is.
    EXPECT_STREQ(buffer, "x &? <y> & z");
    ASSERT_TRUE(plist_get_string(text.c_str(), text.size(), "Empty", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "");
    // A buffer that is too small is no failure: the value is cut to fit, here to four characters
    // and the closing null.
    ASSERT_TRUE(plist_get_string(text.c_str(), text.size(), "Long", buffer, 5));
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_FALSE(plist_get_string(text.c_str(), text.size(), "B", buffer, sizeof(buffer)));
    // The whole key has to match; the start of "Long" is not enough.
    EXPECT_FALSE(plist_get_string(text.c_str(), text.size(), "Lon", buffer, sizeof(buffer)));
    // Only the range is searched.
    EXPECT_FALSE(plist_get_string(text.c_str(), 20, "Empty", buffer, sizeof(buffer)));
}

}  // namespace
