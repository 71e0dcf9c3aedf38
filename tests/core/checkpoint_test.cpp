// Checkpoint streams: blocks, tags, caps and the sticky failure, on both
// kinds of stream (quick streams read back in memory, file streams read back
// block by block from the file).
#include "core/checkpoint.h"
#include "core/storage/hostfs.h"

#include "support/fault_at.h"
#include "support/log_capture.h"
#include "support/output_checks.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::LogCapture;

// The two ways to open a stream: quick passes 0 to ckpt_open_write, file passes 1. Every TEST_P
// below runs once with each.
enum class Kind { quick, file };

class Streams : public ::testing::TestWithParam<Kind> {
protected:
    tqtest::TempDir dir;
    LogCapture log{{"ckpt"}};
    std::string path = dir.file("test.checkpoint");

    // Returns what the close reports, so a failure inside fn shows up here without a check after
    // each write. An ASSERT inside fn leaves just the lambda; the stream is still closed.
    bool save(const std::function<void(checkpoint_t *)> &fn)
    {
        checkpoint_t *s = ckpt_open_write(path.c_str(), GetParam() == Kind::file);
        EXPECT_NE(s, nullptr);
        fn(s);
        return ckpt_close(s);
    }

    // Runs fn on a reading stream over the saved file; the stream's outcome.
    bool restore(const std::function<void(checkpoint_t *)> &fn)
    {
        checkpoint_t *s = ckpt_open_read(path.c_str());
        EXPECT_NE(s, nullptr) << log.text();
        if (!s)
            return false;
        // The reader recognises the kind from the file itself; nothing about it is passed to
        // ckpt_open_read.
        EXPECT_EQ(ckpt_is_file(s), GetParam() == Kind::file ? 1u : 0u);
        fn(s);
        return ckpt_close(s);
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, Streams, ::testing::Values(Kind::quick, Kind::file),
                         [](const auto &info) {
                             return info.param == Kind::quick ? "Quick" : "File";
                         });

// 64 bytes of d, 8 for pc and sr and 56 of pad make 128 with no gaps, so memcmp can compare two of
// them.
struct Regs {
    uint32_t d[16];
    uint32_t pc, sr;
    uint8_t pad[56];
};

TEST_P(Streams, BlocksComeBackInWriteOrder)
{
    Regs regs{};
    for (int i = 0; i < 16; i++)
        regs.d[i] = 0x1000u * uint32_t(i) + 7;
    regs.pc = 0x40802A;
    // Five whole pages and 100 bytes that do not fill a page. Pages 1 and 3 are given a non-zero
    // byte, the others stay zero.
    std::vector<uint8_t> ram(5 * 4096 + 100);
    ram[4096 + 3] = 0x5A;
    ram[3 * 4096] = 0xA5;
    ram[5 * 4096 + 50] = 0x77;  // in the remainder: neither saved nor restored
    uint16_t flags = 0xBEEF;
    const char blob[] = "blob contents";

    ASSERT_TRUE(save([&](checkpoint_t *s) {
        ckpt_write(s, &flags, sizeof flags, "flags_t", "w.cpp", 1);
        ckpt_write(s, &regs, sizeof regs, "cpu_t", "w.cpp", 2);  // compressed in files
        // A block without data or type is legal and still takes its place in the order, so the
        // reader has to ask for it too.
        ckpt_write(s, nullptr, 0, nullptr, "w.cpp", 3);
        ckpt_write_string(s, "Macintosh IIci");
        ckpt_write_blob(s, blob, sizeof blob, "nvram_t");
        ckpt_write_sparse(s, ram.data(), ram.size(), 4096);
        // A count is an ordinary untyped 32-bit block, which is why ckpt_read_count can read it
        // below. Its value equals the cap of 24, and the cap itself is allowed.
        uint32_t n = 24;
        ckpt_write(s, &n, sizeof n, nullptr, "w.cpp", 4);
    }));

    ASSERT_TRUE(restore([&](checkpoint_t *s) {
        uint16_t f = 0;
        Regs r{};
        ckpt_read(s, &f, sizeof f, "flags_t", "r.cpp", 1);
        ckpt_read(s, &r, sizeof r, "cpu_t", "r.cpp", 2);
        ckpt_read(s, nullptr, 0, nullptr, "r.cpp", 3);
        char *model = ckpt_read_string(s, 64, "model id");
        size_t blob_size = 0;
        void *b = ckpt_read_blob(s, 64, &blob_size, "nvram_t");
        // Filled with 0xCC to show that the read clears the zero pages and the remainder, not just
        // copies the stored pages.
        std::vector<uint8_t> back(ram.size(), 0xCC);
        ckpt_read_sparse(s, back.data(), back.size(), 4096);
        uint32_t n = 0;
        EXPECT_TRUE(ckpt_read_count(s, &n, 24, nullptr));

        EXPECT_EQ(f, flags);
        EXPECT_EQ(memcmp(&r, &regs, sizeof r), 0);
        EXPECT_STREQ(model, "Macintosh IIci");
        ASSERT_EQ(blob_size, sizeof blob);
        EXPECT_EQ(memcmp(b, blob, sizeof blob), 0);
        std::vector<uint8_t> expect = ram;
        // This byte was set in the source but lies past the last whole page, so it comes back as
        // zero.
        expect[5 * 4096 + 50] = 0;
        EXPECT_EQ(back, expect);
        EXPECT_EQ(n, 24u);
        free(model);
        free(b);
    })) << log.text();
}

TEST_P(Streams, DivergentTypeFailsWithBothTags)
{
    uint32_t v = 0x12345678;
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        ckpt_write(s, &v, sizeof v, "cpu", "w.cpp", 10);
        ckpt_write(s, &v, sizeof v, "cpu", "w.cpp", 11);
    }));
    char expect[200];
    // The tags are computed with ckpt_tag, so the test fixes the wording and the order of the two
    // tags, not their values.
    snprintf(expect, sizeof expect,
             "Error: checkpoint block order diverges -- reading 'via' at r.cpp:20, but the stream "
             "holds a different block here (tag %08x, expected %08x). The save and restore orders "
             "disagree.",
             ckpt_tag("cpu"), ckpt_tag("via"));
    EXPECT_FALSE(restore([&](checkpoint_t *s) {
        uint32_t got = 99;
        ckpt_read(s, &got, sizeof got, "via", "r.cpp", 20);
        // A refused read still writes its destination: the 99 becomes 0, so the caller does not go
        // on with old contents.
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(ckpt_failed(s));
    }));
    EXPECT_TRUE(log.contains(expect)) << log.text();

    // An untyped read takes any tag.
    EXPECT_TRUE(restore([&](checkpoint_t *s) {
        uint32_t got = 0;
        ckpt_read(s, &got, sizeof got, nullptr, "r.cpp", 30);
        EXPECT_EQ(got, v);
    }));
}

TEST_P(Streams, SizeMismatchZeroesAndNamesBothLocations)
{
    uint32_t v = 0xFFFFFFFF;
    ASSERT_TRUE(
        save([&](checkpoint_t *s) { ckpt_write(s, &v, sizeof v, "via_t", "src/w.cpp", 3); }));
    EXPECT_FALSE(restore([&](checkpoint_t *s) {
        uint16_t got = 0xAAAA;
        ckpt_read(s, &got, sizeof got, "via_t", "src/r.cpp", 7);
        EXPECT_EQ(got, 0);
    }));
    // A version 3 block carries no source location, so its message can name the reader's place
    // alone. Version 2 stores the writer's file and line and quotes both.
    const char *expect =
        GetParam() == Kind::quick
            ? "Error: v3 checkpoint size mismatch: expected 2 but got 4 at src/r.cpp:7"
            : "Error: Checkpoint size mismatch: expected 2 at src/r.cpp:7 but file "
              "contains 4 at src/w.cpp:3";
    EXPECT_TRUE(log.contains(expect)) << log.text();
}

TEST_P(Streams, FailureIsSticky)
{
    uint32_t v = 5;
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        ckpt_write(s, &v, sizeof v, "a_t", "w.cpp", 1);
        ckpt_write(s, &v, sizeof v, "b_t", "w.cpp", 2);
    }));
    EXPECT_FALSE(restore([&](checkpoint_t *s) {
        uint64_t wrong = 1;
        ckpt_read(s, &wrong, sizeof wrong, "a_t", "r.cpp", 1);
        // The first read has logged its error by now. The second must zero its value and add no
        // line, so one failure does not flood the log.
        size_t lines = log.lines().size();
        uint32_t next = 1;
        ckpt_read(s, &next, sizeof next, "b_t", "r.cpp", 2);  // would match, but the stream failed
        EXPECT_EQ(next, 0u);
        EXPECT_EQ(log.lines().size(), lines);
    }));

    // A failed writing stream refuses later writes and its close reports it;
    // the file of an earlier save stays as it was.
    std::vector<uint8_t> before = tqtest::read_file(path);
    EXPECT_FALSE(save([&](checkpoint_t *s) {
        ckpt_fail(s);
        log.clear();
        ckpt_write(s, &v, sizeof v, "a_t", "w.cpp", 1);
        EXPECT_TRUE(log.contains("Error: Invalid checkpoint handle for writing"));
    }));
    EXPECT_EQ(tqtest::read_file(path), before);
    EXPECT_TRUE(tqtest::run_temps_of(path).empty());
}

TEST_P(Streams, CountsStringsBlobsAndSparsePagesHonourTheirCaps)
{
    // Each case writes a stream that is well formed, then reads it with a cap or buffer too small
    // for it, so the refusal comes from the limit and not from a damaged file.
    struct Case {
        const char *name;
        std::function<void(checkpoint_t *)> write;
        std::function<void(checkpoint_t *)> read;
        const char *message;
    } cases[] = {
        {"count",
         [](checkpoint_t *s) {
             uint32_t n = 25;
             ckpt_write(s, &n, 4, nullptr, nullptr, 0);
         },
         [](checkpoint_t *s) {
             uint32_t n = 7;
             EXPECT_FALSE(ckpt_read_count(s, &n, 24, nullptr));
             EXPECT_EQ(n, 0u);
         },
         "Error: checkpoint claims 25 items (cap 24); refusing the restore"},
        {"string", [](checkpoint_t *s) { ckpt_write_string(s, "a label that is too long"); },
         [](checkpoint_t *s) { EXPECT_EQ(ckpt_read_string(s, 8, "label"), nullptr); },
         "Error: checkpoint claims 25 label (cap 8); refusing the restore"},
        {"blob",
         [](checkpoint_t *s) {
             std::vector<uint8_t> b(100, 1);
             ckpt_write_blob(s, b.data(), b.size(), "mem_t");
         },
         [](checkpoint_t *s) {
             size_t size = 3;
             EXPECT_EQ(ckpt_read_blob(s, 99, &size, "mem_t"), nullptr);
             EXPECT_EQ(size, 0u);
         },
         "Error: checkpoint claims a 100-byte mem_t (cap 99); refusing the restore"},
        {"sparse count",
         [](checkpoint_t *s) {
             // Eight pages, all non-zero and therefore all stored, against a buffer of four. The
             // count is refused before a page is read.
             std::vector<uint8_t> b(8 * 512, 1);
             ckpt_write_sparse(s, b.data(), b.size(), 512);
         },
         [](checkpoint_t *s) {
             std::vector<uint8_t> b(4 * 512);
             ckpt_read_sparse(s, b.data(), b.size(), 512);
         },
         "Error: checkpoint claims 8 sparse pages (cap 4); refusing the restore"},
        {"sparse index",
         [](checkpoint_t *s) {
             // Written block by block, since ckpt_write_sparse would not produce such an index.
             // Four pages are numbered 0 to 3, so index 4 is the first one outside.
             uint32_t count = 1, index = 4;
             std::vector<uint8_t> page(512, 9);
             ckpt_write(s, &count, 4, nullptr, nullptr, 0);
             ckpt_write(s, &index, 4, nullptr, nullptr, 0);
             ckpt_write(s, page.data(), page.size(), nullptr, nullptr, 0);
         },
         [](checkpoint_t *s) {
             std::vector<uint8_t> b(4 * 512, 0xEE);
             ckpt_read_sparse(s, b.data(), b.size(), 512);
             // The whole buffer is zero after the refusal: neither the 0xEE filling nor the 9s of
             // the page remain.
             EXPECT_EQ(b, std::vector<uint8_t>(4 * 512, 0));
         },
         "Error: checkpoint names sparse page 4 of 4; refusing the restore"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(save(c.write));
        EXPECT_FALSE(restore(c.read));
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
}

TEST_P(Streams, EmptyStringsAndEmptySparseBuffersStoreOnlyACount)
{
    std::vector<uint8_t> zeros(16384);
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        // An empty string and a null one are stored alike, as length 0, and both come back as
        // null. A blob without data counts as empty even though a size of 10 is given.
        ckpt_write_string(s, "");
        ckpt_write_string(s, nullptr);
        ckpt_write_blob(s, nullptr, 10, "x_t");
        ckpt_write_sparse(s, zeros.data(), zeros.size(), 4096);
        // A page size of zero yields a count of 0 here, and no division by it.
        ckpt_write_sparse(s, zeros.data(), 100, 0);
    }));
    if (GetParam() == Kind::quick) {  // 44-byte header, five blocks of a u32
        // A version 3 block is 8 bytes of size and tag plus its data, so a 32-bit count takes 12
        // and the file has 44 + 60 = 104 bytes.
        EXPECT_EQ(tqtest::read_file(path).size(), 44u + 5 * 12);
    }
    EXPECT_TRUE(restore([&](checkpoint_t *s) {
        EXPECT_EQ(ckpt_read_string(s, 10, nullptr), nullptr);
        EXPECT_EQ(ckpt_read_string(s, 10, nullptr), nullptr);
        size_t size = 1;
        EXPECT_EQ(ckpt_read_blob(s, 10, &size, "x_t"), nullptr);
        // The buffer holds 0xAA beforehand, so a count of 0 must still clear it.
        std::vector<uint8_t> back(16384, 0xAA);
        ckpt_read_sparse(s, back.data(), back.size(), 4096);
        EXPECT_EQ(back, zeros);
        ckpt_read_sparse(s, back.data(), 100, 0);
    }));
}

TEST_P(Streams, FileBlocksCarryTheContentOrTheReference)
{
    std::vector<uint8_t> rom(20000);
    std::mt19937 rng(7);
    for (auto &b : rom)
        b = uint8_t(rng());
    std::string rom_path = dir.file("mac.rom");
    ASSERT_TRUE(tqtest::write_file(rom_path, rom));
    // Lies under the prefix of the persistent area and does not exist, neither at the save nor at
    // the restore.
    const char *opfs_path = "/opfs/tovalune-test-absent/system.rom";
    uint32_t after = 0xC0FFEE;
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        ckpt_write_file_block(s, rom_path.c_str(), "w.cpp", 1);
        ckpt_write_file_block(s, nullptr, "w.cpp", 2);
        ckpt_write_file_block(s, opfs_path, "w.cpp", 3);
        ckpt_write(s, &after, sizeof after, "after_t", "w.cpp", 4);
    }));
    remove(rom_path.c_str());  // the embedded copy does not need the file

    bool file_kind = GetParam() == Kind::file;
    bool ok = restore([&](checkpoint_t *s) {
        std::vector<uint8_t> buf(100);
        char *stored = nullptr;
        // The buffer takes 100 of the 20000 bytes. The return value is what was copied, and the
        // rest is skipped, or the next block would not be found.
        EXPECT_EQ(ckpt_read_file_block(s, buf.data(), buf.size(), &stored, "r.cpp", 1), 100u);
        EXPECT_EQ(std::vector<uint8_t>(rom.begin(), rom.begin() + 100), buf);
        EXPECT_STREQ(stored, rom_path.c_str());
        free(stored);
        // stored still holds the pointer just freed, so the check after this call also shows that
        // a block without a path sets it to null.
        EXPECT_EQ(ckpt_read_file_block(s, buf.data(), buf.size(), &stored, "r.cpp", 2), 0u);
        EXPECT_EQ(stored, nullptr);
        // File streams embed every file; a quick stream keeps only the
        // reference of a file in the persistent area, which is gone here.
        EXPECT_EQ(ckpt_read_file_block(s, buf.data(), buf.size(), &stored, "r.cpp", 3), 0u);
        // A file stream treats the absent file as empty content and goes on. The quick stream
        // fails, and so the value read after it is compared for file streams alone.
        EXPECT_EQ(ckpt_failed(s), !file_kind);
        free(stored);
        uint32_t got = 0;
        ckpt_read(s, &got, sizeof got, "after_t", "r.cpp", 4);
        if (file_kind) {
            EXPECT_EQ(got, after);
        }
    });
    EXPECT_EQ(ok, file_kind);
    if (!file_kind) {
        EXPECT_TRUE(log.contains(std::string("Warning: checkpoint references missing file '") +
                                 opfs_path + "'"));
    }
}

// Files are copied into the stream and back in pieces of 8 KiB: a file whose
// last piece is one byte comes back whole, and the block after it is found.
TEST_P(Streams, FileBlocksWithAOneByteLastPieceRoundTripWhole)
{
    constexpr size_t PIECE = 8192;
    // 1, 8193 and 24577 bytes: zero, one and three full pieces, each followed by a single byte.
    const size_t sizes[] = {1, PIECE + 1, 3 * PIECE + 1};
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::string> paths;
    std::mt19937 rng(5);
    for (size_t size : sizes) {
        files.emplace_back(size);
        for (auto &b : files.back())
            b = uint8_t(rng());
        paths.push_back(dir.file("piece" + std::to_string(size) + ".rom"));
        ASSERT_TRUE(tqtest::write_file(paths.back(), files.back()));
    }
    const uint32_t after = 0x600DF11E;
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        for (const std::string &p : paths)
            ckpt_write_file_block(s, p.c_str(), "w.cpp", 1);
        ckpt_write(s, &after, sizeof after, "after_t", "w.cpp", 2);
    }));
    EXPECT_TRUE(restore([&](checkpoint_t *s) {
        for (size_t i = 0; i < files.size(); i++) {
            // One byte more than the capacity passed to the read. It keeps its 0xEE unless the
            // last piece is written too far.
            std::vector<uint8_t> back(files[i].size() + 1, 0xEE);
            char *stored = nullptr;
            EXPECT_EQ(ckpt_read_file_block(s, back.data(), files[i].size(), &stored, "r.cpp", 1),
                      files[i].size());
            EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), files[i]) << sizes[i];
            EXPECT_EQ(back.back(), 0xEE) << "nothing past the capacity";
            free(stored);
        }
        uint32_t got = 0;
        ckpt_read(s, &got, sizeof got, "after_t", "r.cpp", 2);
        EXPECT_EQ(got, after);
    })) << log.text();
}

TEST_P(Streams, LargeBlocksRoundTrip)
{
    // Past the quick buffer's 8 MiB start and the 4 MiB compression pieces.
    std::vector<uint8_t> big(9 * 1048576 + 123);
    std::mt19937 rng(11);
    // The steps are 1 to 4096 bytes long, so single random bytes stand between long runs of zeros.
    // That leaves the run-length coder plenty to fold.
    for (size_t i = 0; i < big.size(); i += 1 + rng() % 4096)
        big[i] = uint8_t(rng());
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        ckpt_write(s, big.data(), big.size(), "ram_t", "w.cpp", 1);
        ckpt_write_blob(s, big.data(), big.size(), "ram_t");
    }));
    if (GetParam() == Kind::file) {  // mostly runs: compressed well below the raw size
        // The file holds the data twice, as a block and as a blob, and must still be under half
        // the size of one raw copy.
        EXPECT_LT(tqtest::read_file(path).size(), big.size() / 2);
    }
    EXPECT_TRUE(restore([&](checkpoint_t *s) {
        std::vector<uint8_t> back(big.size());
        ckpt_read(s, back.data(), back.size(), "ram_t", "r.cpp", 1);
        EXPECT_TRUE(back == big);
        size_t size = 0;
        // The cap equals the size exactly, which is allowed.
        void *b = ckpt_read_blob(s, big.size(), &size, "ram_t");
        ASSERT_EQ(size, big.size());
        EXPECT_EQ(memcmp(b, big.data(), size), 0);
        free(b);
    })) << log.text();
}

TEST(StreamHandles, NullAndWrongDirectionHandlesAreRefused)
{
    LogCapture log{{"ckpt"}};
    // A null handle counts as failed and as a file stream, and ckpt_fail accepts it without effect
    // on the checks that follow.
    EXPECT_TRUE(ckpt_failed(nullptr));
    EXPECT_EQ(ckpt_is_file(nullptr), 1u);
    ckpt_fail(nullptr);
    uint32_t v = 0xAAAAAAAA;
    ckpt_write(nullptr, &v, sizeof v, nullptr, nullptr, 0);
    EXPECT_TRUE(log.contains("Error: Invalid checkpoint handle for writing"));
    ckpt_read(nullptr, &v, sizeof v, nullptr, nullptr, 0);
    // The destination is zeroed even without a stream, as in other refused reads.
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(log.contains("Error: Invalid checkpoint handle for reading"));
    EXPECT_FALSE(ckpt_close(nullptr));

    tqtest::TempDir dir;
    std::string path = dir.file("h.checkpoint");
    checkpoint_t *w = ckpt_open_write(path.c_str(), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ckpt_is_file(w), 0u);
    v = 1;
    ckpt_read(w, &v, sizeof v, nullptr, nullptr, 0);  // reading a writing stream fails it
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(ckpt_failed(w));
    EXPECT_FALSE(ckpt_close(w));
    // The failed stream left no content at its path, because a quick stream writes at the close
    // and this close had nothing valid to write.
    EXPECT_TRUE(tqtest::read_file(path).empty());

    w = ckpt_open_write(path.c_str(), 0);
    // A stream without blocks closes successfully and can be opened again.
    ASSERT_TRUE(ckpt_close(w));
    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    log.clear();
    ckpt_write(r, &v, sizeof v, nullptr, nullptr, 0);
    EXPECT_TRUE(ckpt_failed(r));
    // Checked before the file block is written, since the message of that call starts with the
    // same words and would satisfy this check too.
    EXPECT_TRUE(log.contains("Error: Invalid checkpoint handle for writing"));
    ckpt_write_file_block(r, "/x", nullptr, 0);
    EXPECT_TRUE(log.contains("Error: Invalid checkpoint handle for writing (file block)"));
    EXPECT_FALSE(ckpt_close(r));
}

TEST(StreamTags, TagsAreFnv1aOfTheTypeName)
{
    EXPECT_EQ(ckpt_tag(nullptr), 0u);
    // With no characters the hash is the FNV-1a starting value. For "a" it is that value xor 0x61,
    // multiplied by the FNV prime, modulo 2 to the power 32.
    EXPECT_EQ(ckpt_tag(""), 0x811c9dc5u);
    EXPECT_EQ(ckpt_tag("a"), 0xe40c292cu);
    // Tag 0 stands for a block without a type, so a name that hashes to 0 is given 1 and keeps its
    // type check.
    EXPECT_EQ(ckpt_tag("akhnp9x"), 1u);  // its FNV-1a value is 0
}

}  // namespace

namespace {

// A file checkpoint's close syncs the file before it takes the name of the
// one before, and the folder after: a failed sync of the file fails the save
// with the file before kept; the folder's, once the file is in place, only
// warns.
TEST(FileCheckpointClose, SyncsTheFileBeforeItsRenameAndTheFolderAfter)
{
    tqtest::TempDir dir;
    const std::string target = dir.file("saved.tqcp");
    // Writes one value through a file stream. A stream that cannot be opened counts as a failed
    // save, as some of the injected faults may hit the open.
    auto save = [&](uint32_t value) {
        checkpoint_t *w = ckpt_open_write(target.c_str(), 1);
        if (!w)
            return false;
        ckpt_write(w, &value, sizeof value, "value", __FILE__, __LINE__);
        return ckpt_close(w);
    };
    // Returns the stored value, or 0 when the file cannot be opened. The saves use 1 and 2, so the
    // three results can be told apart.
    auto saved = [&]() {
        uint32_t value = 0;
        checkpoint_t *r = ckpt_open_read(target.c_str());
        if (!r)
            return value;
        ckpt_read(r, &value, sizeof value, "value", __FILE__, __LINE__);
        ckpt_close(r);
        return value;
    };
    // A file must be in place first, so that the counted save replaces one just as the saves in
    // the loop do.
    ASSERT_TRUE(save(1));
    std::vector<std::string> calls;
    int count = 0;
    {
        tqtest::PowerLoss power(dir.path());
        // With 0 no call is made to fail; the object just counts the calls, and that number bounds
        // the loop below.
        tqtest::FaultAt counting(0);
        ASSERT_TRUE(save(2));
        calls = power.calls();
        count = counting.count();
    }
    // The position of the first recorded call that begins with the given text, or -1. The prefix
    // is enough because the temporary name ends in a part the test does not know.
    auto at = [&](const std::string &call) {
        auto found = std::find_if(calls.begin(), calls.end(),
                                  [&](const std::string &c) { return c.rfind(call, 0) == 0; });
        return found == calls.end() ? -1 : int(found - calls.begin());
    };
    const std::string folder = dir.path().substr(dir.path().rfind('/') + 1);
    const std::string temp = "saved.tqcp.run-";
    // Must be found before it is compared: -1 would be smaller than any position and pass the next
    // check.
    ASSERT_GE(at("fsync " + temp), 0);
    EXPECT_LT(at("fsync " + temp), at("rename saved.tqcp"));
    EXPECT_GT(at("fsync " + folder), at("rename saved.tqcp"));

    int syncs = 0;
    for (int n = 1; n <= count; n++) {
        // Puts the value 1 back before each fault, so what is read afterwards tells whether the
        // save of 2 took effect.
        ASSERT_TRUE(save(1));
        bool ok = false;
        std::string failed;
        {
            LogCapture log({"ckpt"}, 0);
            tqtest::FaultAt fault(n, EIO);
            ok = save(2);
            // The name of the call that was hit. The braces end the fault before saved() reads the
            // file.
            failed = fault.failed();
        }
        // Each call of the save is hit in turn, but just the syncs are judged here; syncs counts
        // them in the order they occur.
        if (failed != "fsync")
            continue;
        SCOPED_TRACE("sync " + std::to_string(syncs));
        // The file's sync fails the save; the folder's comes after the rename.
        EXPECT_EQ(ok, syncs != 0);
        EXPECT_EQ(saved(), syncs == 0 ? 1u : 2u);
        syncs++;
    }
    // Fails when a sync is added or dropped, in which case the numbering used above no longer
    // fits.
    EXPECT_EQ(syncs, 2);
}

}  // namespace
