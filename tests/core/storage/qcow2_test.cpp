/*
 * Checks the QCOW2 reader against two kinds of image: files made by qemu-img and qemu-io, and
 * small images built in memory field by field. For the first kind the proof is the guest bytes,
 * compared with the raw disk or with qemu-img's own reading, and those tests are skipped where the
 * tools are not installed. The built images cover damaged headers, misplaced tables, flag bits and
 * the merging of clusters. A test changes a few fields, opens the result and judges it by the
 * error code, the logged reason or the bytes read. The last test checks by itself how a compressed
 * cluster's descriptor is split.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/image_chunkmap.h"
#include "core/storage/image_format.h"
#include "core/storage/qcow2.h"
#include "core/storage/rsrc_fixture.h"
#include "core/storage/source.h"
#include "core/storage/storage_test_util.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using storagetest::pattern;
using storagetest::put32;

// The high word goes at the lower address, the order of QCOW2's big-endian 64-bit fields.
void put64(std::vector<uint8_t> &v, size_t at, uint64_t x)
{
    put32(v, at, uint32_t(x >> 32));
    put32(v, at + 4, uint32_t(x));
}

std::vector<uint8_t> read_source(source_t *s, int *rc)
{
    // Filled with 0xCC, so that a byte the read leaves untouched cannot pass for the zero expected
    // of a hole.
    std::vector<uint8_t> all(size_t(source_size(s)), 0xCC);
    *rc = source_read(s, 0, all.data(), all.size());
    return all;
}

// A disk of data, zeros and compressible runs, not a whole number of
// 64 KiB clusters long.
std::vector<uint8_t> sample_disk()
{
    // 3147264 bytes: 48 clusters of 64 KiB and 1536 bytes more, still a multiple of 512.
    std::vector<uint8_t> disk = pattern(3 * 1048576 + 1536, 11);
    // Clusters 5 to 12 of 64 KiB become zero throughout; clusters 4 and 13 mix data and zeros, as
    // both ends fall inside a cluster.
    std::fill(disk.begin() + 300000, disk.begin() + 900000, 0);
    // Runs of 5000 equal bytes. The value starts at 240 (1200000 / 5000) and wraps to 0 at offset
    // 1280000.
    for (size_t i = 1200000; i < 2000000; i++)
        disk[i] = uint8_t(i / 5000);
    return disk;
}

// Tests that take the QEMU tools as the reference. Their images live in a temporary directory of
// the fixture, so each test has its own.
struct Qcow2Tool : ::testing::Test {
    tqtest::TempDir dir;
    void SetUp() override
    {
        if (!tqtest::have("/usr/bin/qemu-img") || !tqtest::have("/usr/bin/qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io missing (Debian qemu-utils)";
    }
    // ASSERT_EQ returns from the function it stands in, which must therefore be void. A failing
    // command ends sh alone: the calling test goes on, already marked as failed.
    void sh(const std::string &cmd)
    {
        std::string out;
        ASSERT_EQ(tqtest::run(cmd, &out), 0) << cmd << "\n" << out;
    }
    // Our reading of a file, with the open's error.
    std::vector<uint8_t> ours(const std::string &path, int *error)
    {
        int rc = 0;
        source_t *file = source_open_host_file(path.c_str(), &rc);
        EXPECT_NE(file, nullptr) << path;
        // The file is released right after the open, whether that worked or not. The reads below
        // thus depend on the opened image keeping its own hold on the file. A refused image gives
        // an empty vector, with the reason in *error.
        source_t *s = qcow2_open(file, error);
        source_release(file);
        if (!s)
            return {};
        std::vector<uint8_t> all = read_source(s, &rc);
        EXPECT_EQ(rc, 0) << path;
        source_release(s);
        return all;
    }
    // What qemu-img itself reads from an image.
    std::vector<uint8_t> theirs(const std::string &path)
    {
        sh("qemu-img convert -f qcow2 -O raw " + path + " " + dir.file("their.raw"));
        return tqtest::read_file(dir.file("their.raw"));
    }
};

TEST_F(Qcow2Tool, ImagesTheToolWritesReadBackAsTheRawDisk)
{
    std::vector<uint8_t> disk = sample_disk();
    ASSERT_TRUE(tqtest::write_file(dir.file("disk.raw"), disk));
    // compat=0.10 writes version 2 headers and compat=1.1 version 3. The cluster sizes include
    // both ends of the accepted range, 512 bytes and 2 MB. The refcount options change the tool's
    // bookkeeping, not the guest data, so the disk must read the same with them.
    const char *options[] = {
        "-o compat=0.10",
        "-o compat=1.1",
        "-c",
        "-c -o compat=0.10,cluster_size=4096",
        "-o cluster_size=512",
        "-c -o cluster_size=2M",
        "-o refcount_bits=1",
        "-o refcount_bits=64,lazy_refcounts=on",
        "-o extended_l2=on,cluster_size=32768",
        "-c -o extended_l2=on",
    };
    for (const char *o : options) {
        std::string image = dir.file("disk.qcow2");
        // If the conversion fails the test still goes on; without the old file it cannot mistake
        // the last round's image for this one.
        std::remove(image.c_str());
        sh(std::string("qemu-img convert -f raw -O qcow2 ") + o + " " + dir.file("disk.raw") + " " +
           image);
        // Starts at 1, so the check for 0 also proves that a successful open writes the error.
        int error = 1;
        std::vector<uint8_t> got = ours(image, &error);
        EXPECT_EQ(error, 0) << o;
        EXPECT_TRUE(got == disk) << o;
    }

    // The registry peels a QCOW2 file through its "qcow2" row.
    int rc = 0;
    // The image left by the last round is compressed and has extended L2 entries, so detection is
    // tried on that combination.
    source_t *file = source_open_host_file(dir.file("disk.qcow2").c_str(), &rc);
    ASSERT_NE(file, nullptr);
    image_format_result_t r = {};
    ASSERT_EQ(image_format_detect(file, nullptr, &r), 0);
    EXPECT_STREQ(r.encoding, "qcow2");
    EXPECT_EQ(source_size(r.data), disk.size());
    // The size check above reads r.data, so the result is freed after it, and the file last.
    image_format_result_free(&r);
    source_release(file);
}

TEST_F(Qcow2Tool, ZeroClustersAndSubclustersReadAsTheToolReadsThem)
{
    // The expected bytes come from qemu-img, so no case states them. In the second case a
    // subcluster is 2 KB (64 KB / 32): the write at 4k fills subclusters 2 and 3 of cluster 0, the
    // one at 130k subclusters 1 to 3 of cluster 2, and the zero write at 260k clears subclusters 2
    // to 5 of cluster 4, which was full before.
    struct {
        const char *create;
        const char *writes;
    } cases[] = {
        // Zero-flagged clusters over written data (version 3).
        {"-o compat=1.1", "-c 'write -P 0x5A 0 256k' -c 'write -z 64k 64k' -c 'write -z 250k 2k'"},
        // Partly allocated clusters of 32 subclusters, some reading zeros.
        {"-o extended_l2=on,cluster_size=65536",
         "-c 'write -P 0x55 4k 4k' -c 'write -P 0x66 130k 6k' -c 'write -P 0x77 256k 64k' -c "
         "'write -z 260k 8k'"},
        // Writes into a compressed image: compressed and plain clusters mixed.
        {"-o compat=1.1", "-c 'write -c -P 0x31 0 64k' -c 'write -P 0x32 64k 64k' -c "
                          "'write -c -P 0x33 192k 64k'"},
    };
    for (const auto &c : cases) {
        std::string image = dir.file("w.qcow2");
        std::remove(image.c_str());
        sh(std::string("qemu-img create -f qcow2 ") + c.create + " " + image + " 1M");
        sh(std::string("qemu-io -f qcow2 ") + c.writes + " " + image);
        int error = 1;
        std::vector<uint8_t> got = ours(image, &error);
        EXPECT_EQ(error, 0) << c.writes;
        EXPECT_TRUE(got == theirs(image)) << c.writes;
    }
}

TEST_F(Qcow2Tool, AnOverlayIsRefusedUntilMerged)
{
    std::vector<uint8_t> disk = sample_disk();
    ASSERT_TRUE(tqtest::write_file(dir.file("disk.raw"), disk));
    std::string base = dir.file("base.qcow2"), overlay = dir.file("overlay.qcow2");
    sh("qemu-img convert -f raw -O qcow2 " + dir.file("disk.raw") + " " + base);
    sh("qemu-img create -f qcow2 -b " + base + " -F qcow2 " + overlay);
    // Changes 100 KB of the overlay and leaves the rest to the base, so a correct merge needs both
    // files.
    sh("qemu-io -f qcow2 -c 'write -P 0x42 1M 100k' " + overlay);
    tqtest::LogCapture log({"image"}, 0);
    int error = 0;
    EXPECT_TRUE(ours(overlay, &error).empty());
    // -95 stands for a valid image of an unsupported kind, where a malformed one gives -22.
    EXPECT_EQ(error, -95);
    EXPECT_TRUE(log.contains("': it is an overlay on a backing file (merge it first: qemu-img "
                             "convert)"))
        << log.text();

    // Merged as the message says, it reads as the overlay's disk.
    std::string merged = dir.file("merged.qcow2");
    sh("qemu-img convert -O qcow2 " + overlay + " " + merged);
    std::vector<uint8_t> want = disk;
    // 102400 is the 100k written above. The range starts after the zeros and ends before the runs
    // of sample_disk.
    std::fill(want.begin() + 1048576, want.begin() + 1048576 + 102400, 0x42);
    // Tests the expected disk against the tool first, which tells a wrong expectation from a wrong
    // reader.
    EXPECT_TRUE(theirs(overlay) == want);
    EXPECT_TRUE(ours(merged, &error) == want);
    EXPECT_EQ(error, 0);
}

// Hand-built images: the header in cluster 0, the L1 table in cluster 1, one
// L2 table in cluster 2, data clusters from cluster 3.
struct image_t {
    uint32_t version = 3;
    // 512-byte clusters. An L2 table then holds 64 plain entries, so the single L1 entry covers 32
    // KB of disk.
    uint32_t bits = 9;
    uint64_t size = 4096;
    // Incompatible feature bits. The tests use 2 (corrupt), 4 (external data file), 8 (compression
    // type present), 16 (extended L2 entries) and 32 (unknown to the reader).
    uint64_t features = 0;
    // The length in bytes. 104 ends just before the compression type, so a test that needs that
    // field sets 112.
    uint32_t header_length = 104;
    uint8_t compression = 0;
    std::vector<uint64_t> l2;   // words as stored (two per entry with extended entries)
    std::vector<uint8_t> data;  // from cluster 3 on

    uint64_t cluster() const { return uint64_t(1) << bits; }
    // Depends on the current bits, which must be set first. With 512-byte clusters data_at(0) is
    // 1536 and data_at(1) is 2048.
    uint64_t data_at(uint64_t index) const { return (3 + index) * cluster(); }
    // The L2 words must fit in one cluster (64 of them at 512 bytes), or they run past the space
    // reserved for the table. No refcount table is written.
    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> f(size_t(3 * cluster()), 0);
        std::memcpy(f.data(), "QFI\xFB", 4);
        put32(f, 4, version);
        put32(f, 20, bits);
        put64(f, 24, size);
        put32(f, 36, 1);
        put64(f, 40, cluster());
        // The version 2 header ends at byte 72, so these fields exist from version 3 on. A version
        // 4 image leaves them zero, as its version alone must get it refused.
        if (version == 3) {
            put64(f, 72, features);
            put32(f, 96, 4);  // refcount order
            put32(f, 100, header_length);
            f[104] = compression;
        }
        // The one L1 entry, at the start of cluster 1, points to the L2 table in cluster 2.
        put64(f, size_t(cluster()), 2 * cluster());
        for (size_t i = 0; i < l2.size(); i++)
            put64(f, size_t(2 * cluster() + 8 * i), l2[i]);
        f.insert(f.end(), data.begin(), data.end());
        return f;
    }
};

// Owns everything a test opens, so tests never release a source themselves. TearDown releases the
// sources while held still exists, since members are destroyed after it; the file bytes thus
// outlive the sources made from them.
struct Qcow2 : ::testing::Test {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> held;
    std::vector<source_t *> sources;
    void TearDown() override
    {
        for (source_t *s : sources)
            source_release(s);
    }
    source_t *open(const std::vector<uint8_t> &file, int *error)
    {
        // Callers often pass a temporary from build(), which is gone after the call, so the source
        // is made over a copy kept here.
        held.emplace_back(new std::vector<uint8_t>(file));
        // The name "q" is what the expected log lines quote.
        sources.push_back(source_new_memory(held.back()->data(), file.size(), false, "q"));
        source_t *s = qcow2_open(sources.back(), error);
        if (s)
            sources.push_back(s);
        return s;
    }
};

TEST_F(Qcow2, ZeroFlagsStoredRunsAndShortLastClusters)
{
    image_t v2;
    v2.version = 2;
    v2.size = 4 * 512 + 100;  // the last cluster is cut
    v2.data = pattern(5 * 512, 3);
    // Bit 0 is no zero flag in version 2; contiguous clusters merge.
    v2.l2 = {v2.data_at(0) | 1, v2.data_at(1), v2.data_at(2), 0, v2.data_at(4)};
    int error = 1;
    source_t *s = open(v2.build(), &error);
    ASSERT_NE(s, nullptr) << error;
    // Clusters 0 to 2 lie next to each other in the file and form one chunk, the cut cluster 4 is
    // the second, and the hole takes none.
    EXPECT_EQ(static_cast<chunkmap_t *>(s->impl)->count, 2u);
    int rc = 0;
    std::vector<uint8_t> got = read_source(s, &rc), want(size_t(v2.size), 0);
    ASSERT_EQ(rc, 0);
    std::copy(v2.data.begin(), v2.data.begin() + 3 * 512, want.begin());
    // The disk is 2148 bytes long, so just 100 bytes of the last cluster belong to it.
    std::copy(v2.data.begin() + 4 * 512, v2.data.begin() + 4 * 512 + 100, want.begin() + 4 * 512);
    EXPECT_TRUE(got == want);

    image_t v3 = v2;
    v3.version = 3;  // the same table: cluster 0 now reads as zeros
    s = open(v3.build(), &error);
    ASSERT_NE(s, nullptr) << error;
    got = read_source(s, &rc);
    // The zero flag wins although the entry still has a data offset.
    std::fill(want.begin(), want.begin() + 512, 0);
    EXPECT_TRUE(got == want);

    // A version 3 header longer than 104 bytes carries the compression type.
    v3.header_length = 112;
    EXPECT_NE(open(v3.build(), &error), nullptr) << error;
}

TEST_F(Qcow2, HeadersAreCheckedWithTheirReasons)
{
    // Each case starts from a valid image. Some sit right at a limit: cluster bits 8 and 22 are
    // just outside 9 to 21, header length 100 is under 104, and 108 is no multiple of 8. A size of
    // 64 * 512 + 1 is one byte more than the single L1 entry can map.
    struct {
        const char *what;
        void (*change)(image_t &);
        int error;
        const char *message;
    } cases[] = {
        {"version 4", [](image_t &i) { i.version = 4; }, -22, "not a QCOW2 header"},
        {"bad header length", [](image_t &i) { i.header_length = 100; }, -22, "bad header length"},
        {"unaligned header length", [](image_t &i) { i.header_length = 108; }, -22,
         "bad header length"},
        {"small clusters", [](image_t &i) { i.bits = 8; }, -22, "cluster size out of range"},
        {"huge clusters", [](image_t &i) { i.bits = 22; }, -22, "cluster size out of range"},
        {"huge disk", [](image_t &i) { i.size = (uint64_t(1) << 56) + 1; }, -22,
         "virtual size out of range"},
        {"extended entries in small clusters", [](image_t &i) { i.features = 16; }, -22,
         "extended L2 entries with clusters under 16 KB"},
        {"L1 too small", [](image_t &i) { i.size = 64 * 512 + 1; }, -22,
         "L1 table too small for the virtual size"},
        {"type bit without type", [](image_t &i) { i.features = 8, i.header_length = 112; }, -22,
         "compression type and its feature bit disagree"},
        {"type without its bit", [](image_t &i) { i.compression = 1, i.header_length = 112; }, -22,
         "compression type and its feature bit disagree"},
        {"external data", [](image_t &i) { i.features = 4; }, -95,
         "its data is in an external file"},
        {"unknown feature", [](image_t &i) { i.features = 32; }, -95,
         "it uses an incompatible feature this reader does not know"},
        {"unknown compression",
         [](image_t &i) { i.compression = 2, i.features = 8, i.header_length = 112; }, -95,
         "unknown compression type"},
    };
    for (const auto &c : cases) {
        image_t image;
        c.change(image);
        std::vector<uint8_t> file = image.build();
        qcow2_header_t h;
        const char *message = nullptr;
        // The parser is called directly, then through the open below, which must pass on the same
        // code and log the same reason.
        EXPECT_EQ(qcow2_parse_header(file.data(), 112, &h, &message), c.error) << c.what;
        EXPECT_STREQ(message, c.message) << c.what;
        tqtest::LogCapture log({"image"}, 0);
        int error = 0;
        EXPECT_EQ(open(file, &error), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(log.contains(std::string("QCOW2 'q': ") + c.message)) << log.text();
    }
    image_t image;
    std::vector<uint8_t> file = image.build();
    qcow2_header_t h;
    const char *message = nullptr;
    put64(file, 8, 4096);  // a backing file name's offset
    EXPECT_EQ(qcow2_parse_header(file.data(), 112, &h, &message), -95);
    EXPECT_STREQ(message, "it is an overlay on a backing file (merge it first: qemu-img convert)");
    // Each field is put back before the next is set, so one thing at a time is wrong.
    put64(file, 8, 0);
    put32(file, 32, 1);
    EXPECT_EQ(qcow2_parse_header(file.data(), 112, &h, &message), -95);
    EXPECT_STREQ(message, "it is encrypted");
    put32(file, 32, 0);
    // One byte short of the 104 that a version 3 header needs at least.
    EXPECT_EQ(qcow2_parse_header(file.data(), 103, &h, &message), -22);
    EXPECT_STREQ(message, "truncated header");
    // The header now claims 112 bytes while the call supplies 104.
    put32(file, 100, 112);
    EXPECT_EQ(qcow2_parse_header(file.data(), 104, &h, &message), -22);
    EXPECT_STREQ(message, "truncated header");
    // Under 72 bytes, the version 2 header size, the data does not count as QCOW2 at all; the
    // probe draws the same line.
    EXPECT_EQ(qcow2_parse_header(file.data(), 71, &h, &message), -22);
    EXPECT_STREQ(message, "not a QCOW2 header");
    EXPECT_FALSE(qcow2_probe(file.data(), 71));
    EXPECT_TRUE(qcow2_probe(file.data(), 72));

    // A file too short for its header.
    tqtest::LogCapture log({"image"}, 0);
    int error = 0;
    EXPECT_EQ(open(std::vector<uint8_t>(file.begin(), file.begin() + 50), &error), nullptr);
    EXPECT_EQ(error, -22);
}

TEST_F(Qcow2, TablesThatPointOutsideAreRefused)
{
    // Bit 62 of an L2 entry marks a compressed cluster; the bits below it hold the descriptor.
    const uint64_t compressed = uint64_t(1) << 62;
    struct {
        const char *what;
        void (*change)(image_t &);
        int error;
        const char *log;
    } cases[] = {
        {"a compressed cluster past the file",
         [](image_t &i) { i.l2 = {compressed | i.data_at(50)}; }, -22, "unusable cluster map"},
        {"zstd-compressed clusters",
         [](image_t &i) {
             // Type, feature bit and header length agree here, so the refusal comes from the
             // compressed cluster, not from a mismatch in the header.
             i.compression = 1, i.features = 8, i.header_length = 112;
             // Gives the cluster one sector of data, bytes 1536 to 2047, so it lies within the
             // file and is not refused for its place.
             i.data.resize(512);
             i.l2 = {compressed | i.data_at(0)};
         },
         -95, "QCOW2 'q': zstd-compressed clusters are not supported"},
        {"a subcluster without a cluster",
         [](image_t &i) {
             // 16 KB is the smallest cluster that allows extended entries. The two words are one
             // entry: no data offset, but a bitmap that calls subcluster 0 allocated.
             i.bits = 14, i.features = 16, i.size = 16384;
             i.l2 = {0, 1};
         },
         -22, "unusable cluster map"},
    };
    for (const auto &c : cases) {
        image_t image;
        c.change(image);
        tqtest::LogCapture log({"image"}, 1);
        int error = 0;
        source_t *s = open(image.build(), &error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(s == nullptr, c.error != 0) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.text();
    }

    // The L1 table or an L2 table out of place.
    image_t image;
    // The value is written over the finished file at the given offset, since build() always places
    // the tables correctly. Offset 40 is the header's L1 table offset; 512 and 4096 are the L1
    // entry itself, at the start of cluster 1 for 9 and 12 bits. ~0 << 9 is still aligned to a
    // cluster, so alignment alone does not rule it out.
    struct {
        uint32_t bits;
        size_t offset;
        uint64_t value;
        const char *log;
    } placed[] = {
        {9, 40, 512 * 100, "QCOW2 'q': L1 table out of range"},          // past the file
        {9, 40, ~uint64_t(0) << 9, "QCOW2 'q': L1 table out of range"},  // wrapping
        {12, 4096, 2 * 4096 + 512, "QCOW2 'q': unusable cluster map"},   // an unaligned L2 table
        {9, 512, 512 * 100, "QCOW2 'q': unusable cluster map"},  // an L2 table past the file
    };
    for (const auto &p : placed) {
        image.bits = p.bits;
        std::vector<uint8_t> bad = image.build();
        put64(bad, p.offset, p.value);
        tqtest::LogCapture log({"image"}, 1);
        int error = 0;
        EXPECT_EQ(open(bad, &error), nullptr) << p.log;
        EXPECT_EQ(error, -22) << p.log;
        EXPECT_TRUE(log.contains(p.log)) << log.text();
    }

    // A corrupt mark is reported and the image read anyway.
    image.bits = 9;
    image.features = 2;
    tqtest::LogCapture log({"image"}, 0);
    int error = 0;
    EXPECT_NE(open(image.build(), &error), nullptr);
    EXPECT_TRUE(log.contains("QCOW2 'q' is marked corrupt; reading it anyway")) << log.text();
}

TEST(Qcow2Extent, DescriptorsSplitByClusterSize)
{
    // With b cluster bits the offset takes the low 70 - b bits and the sector count the b - 8
    // above them. The length is (count + 1) * 512 less the offset's position in its first sector.
    // First case: count 3 and 0x12345 % 512 = 0x145, so 2048 - 325 = 1723 bytes.
    struct {
        uint64_t descriptor;
        uint32_t bits;
        uint64_t host, length;
    } cases[] = {
        // 16-bit clusters: 54 offset bits, then the extra sector count.
        {(uint64_t(3) << 54) | 0x12345, 16, 0x12345, 4 * 512 - 0x145},
        {0x200, 16, 0x200, 512},
        // 9-bit clusters: 61 offset bits, 1 count bit.
        {(uint64_t(1) << 61) | 0x1000, 9, 0x1000, 1024},
        // 21-bit clusters: 49 offset bits.
        {(uint64_t(0x1FFF) << 49) | 511, 21, 511, 0x2000 * 512 - 511},
    };
    for (const auto &c : cases) {
        uint64_t host = 0, length = 0;
        qcow2_compressed_extent(c.descriptor, c.bits, &host, &length);
        EXPECT_EQ(host, c.host) << c.bits;
        EXPECT_EQ(length, c.length) << c.bits;
    }
}

}  // namespace
