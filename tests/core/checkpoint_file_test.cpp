// Checkpoint files: headers and build ids, the atomic replacement of the
// target, and damaged files, which must be refused with a message and never
// crash or allocate what a damaged count asks for.
#include "core/checkpoint.h"
#include "core/codec/codec.h"
#include "core/system.h"

#include "core/bgjob.h"
#include "core/storage/hostfs.h"
#include "support/interrupt_at.h"
#include "support/log_capture.h"
#include "support/output_checks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tqtest::LogCapture;

// Builds the 28 bytes both versions start with: seven signature letters, a version digit and 20
// bytes of build id. The id is taken by length, not up to a terminator, so build must point at no
// fewer than 20 characters.
std::string header(char version, const char *build)
{
    return std::string("TQCHKPT") + version + std::string(build, 20);
}

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Reads n bytes (at most 8) as a little-endian number. It goes from the last byte to the first,
// shifting the sum up each time: 34 12 gives 0x12, then 0x1234. Bytes::at throws past the end, so
// a wrong offset fails the test instead of reading stray memory.
uint64_t get_le(const Bytes &b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | b.at(at + size_t(i));
    return v;
}

// Keeps the first n bytes.
void cut(Bytes &b, size_t n)
{
    // n must not exceed the size, or the first iterator would lie past the end. With n equal to
    // the size nothing is removed.
    b.erase(b.begin() + long(n), b.end());
}

// The inverse of get_le; it overwrites in place and leaves the file's length alone. Bits above the
// n bytes are dropped.
void put_le(Bytes &b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// ---- A machine-like fixture ---------------------------------------------

constexpr size_t SPARSE_TOTAL = 4 * 256;
// One block for the number, one for the pattern, two for the string (length, text), two for the
// blob (length, data) and five for the sparse buffer (count, then index and content of two
// non-zero pages). Another write in Fixture::save before the file block, or another non-zero page,
// changes this number.
constexpr int REGULAR_BLOCKS = 11;  // the blocks before the file block

// save and restore must go through the blocks in the same order, with the same sizes, type names
// and sparse page size. The contents differ on purpose, so that raw, compressed, sparse and
// embedded-file blocks all occur in one stream.
struct Fixture {
    Bytes pattern = Bytes(200);
    Bytes blob = Bytes(300);
    Bytes sparse = Bytes(SPARSE_TOTAL);
    Bytes rom = Bytes(700);
    std::string rom_path;

    explicit Fixture(const tqtest::TempDir &dir) : rom_path(dir.file("fixture.rom"))
    {
        // Runs of 16 equal bytes, with values 0 to 12, which version 2 stores compressed. The blob
        // below steps by 7, so no two neighbours in it are equal.
        for (size_t i = 0; i < pattern.size(); i++)
            pattern[i] = uint8_t(i / 16);
        for (size_t i = 0; i < blob.size(); i++)
            blob[i] = uint8_t(i * 7);
        // Offset 10 lies in page 0 and 3 * 256 + 5 in page 3. Pages 1 and 2 stay zero, so two of
        // the four pages are stored.
        sparse[10] = 1;
        sparse[3 * 256 + 5] = 2;
        for (size_t i = 0; i < rom.size(); i++)
            rom[i] = uint8_t(i ^ 0x5A);
        tqtest::write_file(rom_path, rom);
    }

    // The name "w.cpp" and the line numbers here reach the expected messages, and the five letters
    // of the name are part of the version 2 offsets in the damage cases.
    void save(checkpoint_t *s) const
    {
        uint32_t a = 0xA1A2A3A4;
        ckpt_write(s, &a, sizeof a, "a_t", "w.cpp", 1);
        ckpt_write(s, pattern.data(), pattern.size(), "b_t", "w.cpp", 2);
        ckpt_write_string(s, "hello");
        ckpt_write_blob(s, blob.data(), blob.size(), "c_t");
        ckpt_write_sparse(s, sparse.data(), sparse.size(), 256);
        ckpt_write_file_block(s, rom_path.c_str(), "w.cpp", 6);
    }

    // True when every block came back as saved.
    bool restore(checkpoint_t *s) const
    {
        // The destinations start as zeros, unlike what was saved, so a read that stores nothing
        // cannot pass for a match. The later reads run even when an earlier one failed, so the
        // damage cases also exercise reads from a stream that has already failed.
        uint32_t a = 0;
        Bytes p(pattern.size()), sp(SPARSE_TOTAL), r(rom.size());
        ckpt_read(s, &a, sizeof a, "a_t", "r.cpp", 1);
        ckpt_read(s, p.data(), p.size(), "b_t", "r.cpp", 2);
        char *text = ckpt_read_string(s, 64, "greeting");
        size_t blob_size = 0;
        auto *b = static_cast<uint8_t *>(ckpt_read_blob(s, 4096, &blob_size, "c_t"));
        ckpt_read_sparse(s, sp.data(), sp.size(), 256);
        char *stored_path = nullptr;
        size_t got = ckpt_read_file_block(s, r.data(), r.size(), &stored_path, "r.cpp", 6);
        // The order of the terms matters: text and b are null after a refused read, so they are
        // tested before strcmp and before the range from b to b + blob_size is built.
        bool same = a == 0xA1A2A3A4 && p == pattern && text && strcmp(text, "hello") == 0 && b &&
                    Bytes(b, b + blob_size) == blob && sp == sparse && got == rom.size() &&
                    r == rom;
        // The string, the blob and the stored path belong to the caller. They are released on the
        // failing path too, where free of a null pointer does nothing.
        free(text);
        free(b);
        free(stored_path);
        return same && !ckpt_failed(s);
    }
};

// Offsets of the blocks of a saved fixture, found by walking the file.
struct Layout {
    struct Block {
        size_t head;  // first byte of the block's header
        size_t data;  // first data byte (for v2 compressed blocks: the compressed size)
        size_t size_field;
        size_t tag_field;
        size_t flag;  // v2 only
    };
    // In the order of Fixture::save: 0 the number, 1 the pattern, 2 and 3 the string, 4 and 5 the
    // blob, 6 the sparse count, 7 to 10 the page indexes and pages.
    std::vector<Block> blocks;
    // Where the file block starts. Its fields are laid out differently from the others, so the
    // damage cases work out their offsets from here.
    size_t file_block;
};

// Version 3 has the 28-byte header, two 8-byte sizes, then blocks of a 4-byte size, a 4-byte tag
// and the data. The first block has its size at 44, its tag at 48 and four data bytes at 52, so
// the second starts at 56. The body must be raw, as saved(0) leaves it.
Layout walk_v3(const Bytes &f)
{
    Layout l;
    size_t at = 44;
    for (int i = 0; i < REGULAR_BLOCKS; i++) {
        size_t size = size_t(get_le(f, at, 4));
        l.blocks.push_back({at, at + 8, at, at + 4, 0});
        at += 8 + size;
    }
    l.file_block = at;
    return l;
}

// Version 2 blocks follow the 28-byte header directly: 8-byte size, 4-byte tag, 4-byte name
// length, name, 4-byte line, one flag byte, data. With "w.cpp" the first block at 28 has its flag
// at 28 + 16 + 5 + 4 = 53 and its data at 54; four raw bytes later, the second block starts at 58.
Layout walk_v2(const Bytes &f)
{
    Layout l;
    size_t at = 28;
    for (int i = 0; i < REGULAR_BLOCKS; i++) {
        size_t size = size_t(get_le(f, at, 8));
        size_t name = size_t(get_le(f, at + 12, 4));
        size_t flag = at + 16 + name + 4;
        size_t data = flag + 1;
        l.blocks.push_back({at, data, at, at + 8, flag});
        // The size field of a compressed block still gives the unpacked length, so the step to the
        // next block uses the 8-byte compressed size that stands before the packed bytes.
        at = data + (f.at(flag) == 1 ? 8 + size_t(get_le(f, data, 8)) : size);
    }
    l.file_block = at;
    return l;
}

// Members are built in the order they are declared: dir has to come before fixture and path, which
// both take file names from it. saved and load share the one path, so tests keep the bytes that
// saved returned and not the file.
class Files : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    LogCapture log{{"ckpt"}, 1};
    Fixture fixture{dir};
    std::string path = dir.file("m.checkpoint");

    // With 0 this gives a version 3 file, with 1 a version 2 file. The bytes are read after the
    // close, because the target does not hold the new contents before it.
    Bytes saved(int file_backed)
    {
        checkpoint_t *s = ckpt_open_write(path.c_str(), file_backed);
        EXPECT_NE(s, nullptr);
        fixture.save(s);
        EXPECT_TRUE(ckpt_close(s)) << log.text();
        return tqtest::read_file(path);
    }

    // 0: restored intact; 1: refused at open; 2: refused during the restore;
    // 3: restored without a failure but with other contents.
    int load(const Bytes &file)
    {
        tqtest::write_file(path, file);
        checkpoint_t *s = ckpt_open_read(path.c_str());
        if (!s)
            return 1;
        bool same = fixture.restore(s);
        // Asked before the close, which ends the stream. The close must then report the opposite
        // of this flag.
        bool failed = ckpt_failed(s);
        bool closed = ckpt_close(s);
        EXPECT_EQ(closed, !failed);
        // A failure outranks the comparison: restore also returns false for a failed stream, and
        // that must come out as 2, not 3.
        return failed ? 2 : same ? 0 : 3;
    }
};

TEST_F(Files, BothVersionsRestoreTheFixture)
{
    Bytes v3 = saved(0);
    EXPECT_EQ(std::string(v3.begin(), v3.begin() + 28), header('3', system_build_date()));
    // The unpacked size at 28 and the stored size at 36 are equal because the body is raw; both
    // are the file's length less the 44 bytes before the body.
    EXPECT_EQ(get_le(v3, 28, 8), v3.size() - 44);
    EXPECT_EQ(get_le(v3, 36, 8), v3.size() - 44);
    EXPECT_EQ(load(v3), 0) << log.text();

    Bytes v2 = saved(1);
    EXPECT_EQ(std::string(v2.begin(), v2.begin() + 28), header('2', system_build_date()));
    Layout l = walk_v2(v2);
    EXPECT_EQ(v2.at(l.blocks[0].flag), 0);                // 4 bytes: raw
    EXPECT_EQ(v2.at(l.blocks[1].flag), 1);                // 200 bytes: run-length compressed
    EXPECT_EQ(get_le(v2, l.blocks[1].head + 12, 4), 5u);  // "w.cpp"
    EXPECT_EQ(get_le(v2, l.blocks[1].flag - 4, 4), 2u);   // its line
    EXPECT_EQ(load(v2), 0) << log.text();
}

TEST_F(Files, CompressedVersion3BodiesAreAccepted)
{
    // saved(0) writes a raw body, so the packed form is put together by hand: the same first 44
    // bytes, the stored size at 36 replaced by the packed length, then the packed bytes. The size
    // at 28 keeps the unpacked length.
    Bytes v3 = saved(0);
    Bytes body(v3.begin() + 44, v3.end());
    Bytes packed(codec_encode_bound(CODEC_TQRLE, body.size()));
    int status = 0;
    codec_encoder_t *enc = codec_encoder_new(CODEC_TQRLE, body.size(), -1, &status);
    int64_t n = codec_encoder_encode(enc, body.data(), body.size(), packed.data(), packed.size());
    codec_encoder_free(enc);
    ASSERT_GT(n, 0);
    // Two equal sizes are the mark of a raw body, so a packed body that happened to have the raw
    // length would not test the decoder.
    ASSERT_NE(size_t(n), body.size());
    Bytes file(v3.begin(), v3.begin() + 44);
    put_le(file, 36, uint64_t(n), 8);
    packed.resize(size_t(n));
    file.insert(file.end(), packed.begin(), packed.end());
    EXPECT_EQ(load(file), 0) << log.text();
}

TEST_F(Files, HeaderChecks)
{
    // The result is 0 for a file this build can restore, 1 for one of another build and 2 for no
    // readable checkpoint. The quiet text is expected from ckpt_probe_file, the verbose text from
    // ckpt_check_header. The contents are bare headers without blocks, and the first case shows
    // that these checks do not ask for more.
    struct Case {
        const char *name;
        std::string content;
        int result;
        const char *verbose;
        const char *quiet;
    } cases[] = {
        {"this build", header('2', system_build_date()), 0, nullptr, nullptr},
        {"version 4", header('4', system_build_date()), 2,
         "is not a valid Tovalune checkpoint (bad signature)",
         ": not a checkpoint this build reads (bad signature)"},
        {"short id", header('3', system_build_date()).substr(0, 20), 2,
         "Error: Failed to read build ID from ", ": too short to be a checkpoint"},
        {"too short", "TQCHK", 2, "is not a valid checkpoint (too short)",
         ": too short to be a checkpoint"},
        {"other build", header('3', "Jan  1 2000 00:00:00"), 1,
         "Error: Checkpoint build ID mismatch in ",
         ": saved by another build (Jan  1 2000 00:00:00); only that build can restore it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tqtest::write_file(path, bytes_of(c.content)));
        log.clear();
        EXPECT_EQ(ckpt_probe_file(path.c_str()), c.result);
        EXPECT_EQ(ckpt_file_valid(path.c_str()), c.result == 0);
        if (c.quiet) {
            EXPECT_TRUE(log.contains(path + c.quiet)) << log.text();
        }
        FILE *f = fopen(path.c_str(), "rb");
        // Neither a valid version nor 0, so the comparison below notices when the call leaves the
        // variable untouched.
        char version = 'x';
        log.clear();
        EXPECT_EQ(ckpt_check_header(f, path.c_str(), 1, &version), c.result);
        fclose(f);
        // The version comes back whenever the signature is valid, even when
        // the build identifier that follows is cut short.
        bool signature = c.content.size() >= 8 && c.content.compare(0, 7, "TQCHKPT") == 0 &&
                         (c.content[7] == '2' || c.content[7] == '3');
        EXPECT_EQ(version, signature ? c.content[7] : 0);
        if (c.verbose) {
            EXPECT_TRUE(log.contains(c.verbose)) << log.text();
        }
    }
    // The log still holds what ckpt_check_header wrote for the last case, so the case of the other
    // build has to stay at the end of the table.
    EXPECT_TRUE(log.contains("  checkpoint: Jan  1 2000 00:00:00"));
    EXPECT_TRUE(log.contains(std::string("  current:    ") + system_build_date()));
    EXPECT_EQ(ckpt_probe_file(dir.file("absent").c_str()), 2);
    EXPECT_EQ(ckpt_open_read(dir.file("absent").c_str()), nullptr);
}

// Every damaged file is refused, at open or during the restore, with its
// message; none of them crashes or allocates the size it claims.
TEST_F(Files, DamagedFilesAreRefused)
{
    const Bytes v3 = saved(0);
    const Bytes v2 = saved(1);
    // The lambdas below capture these layouts by reference and take their offsets from them. The
    // blocks are found by walking, since compressed lengths and the length of the temporary ROM
    // path are not fixed.
    const Layout l3 = walk_v3(v3);
    const Layout l2 = walk_v2(v2);
    // The outcome uses the numbers of load: 1 for a refusal at open, 2 for one during the restore.
    // The message is a part of the text that must appear in the log.
    struct Case {
        const char *name;
        const Bytes *base;
        std::function<void(Bytes &)> damage;
        int outcome;
        std::string message;
    } cases[] = {
        {"v3 signature", &v3, [](Bytes &f) { f[0] ^= 0x20; }, 1, "(bad signature)"},
        {"v3 build id", &v3, [](Bytes &f) { f[12] ^= 1; }, 1,
         "Error: Checkpoint build ID mismatch"},
        {"v3 version flipped to 2", &v3, [](Bytes &f) { f[7] = '2'; }, 2, "Error:"},
        {"v3 body over 1 GiB", &v3,
         [](Bytes &f) {
             // Both sizes are raised together, so the cap itself is what refuses the file and not
             // a disagreement between them.
             put_le(f, 28, 1ull << 40, 8);
             put_le(f, 36, 1ull << 40, 8);
         },
         1,
         "Error: v3 size header (1099511627776 / 1099511627776) exceeds CHECKPOINT_MAX_ALLOC (1073741824)"},
        {"v3 stored size beyond the file", &v3,
         [](Bytes &f) {
             // 0x3FFFFFFF is 1073741823, one below the cap, so the size is accepted and the
             // refusal comes from the bytes missing in the file.
             put_le(f, 28, 0x3FFFFFFF, 8);
             put_le(f, 36, 0x3FFFFFFF, 8);
         },
         1, "Error: Failed to read v3 compressed data from "},
        {"v3 sizes disagree", &v3, [](Bytes &f) { put_le(f, 28, get_le(f, 36, 8) + 1, 8); }, 1,
         "Error: v3 RLE decompression failed for "},
        {"v3 cut in the sizes", &v3, [](Bytes &f) { cut(f, 40); }, 1,
         "Error: Failed to read v3 compressed size from "},
        {"v3 cut in the body", &v3, [](Bytes &f) { cut(f, f.size() - 1); }, 1,
         "Error: Failed to read v3 compressed data from "},
        {"v3 block size", &v3, [&](Bytes &f) { put_le(f, l3.blocks[1].size_field, 0xFFFFFFF0, 4); },
         2, "Error: v3 checkpoint size mismatch: expected 200 but got 4294967280 at r.cpp:2"},
        {"v3 tag", &v3, [&](Bytes &f) { f[l3.blocks[1].tag_field] ^= 4; }, 2,
         "Error: checkpoint block order diverges -- reading 'b_t' at r.cpp:2"},
        {"v3 blob length", &v3, [&](Bytes &f) { put_le(f, l3.blocks[4].data, 0xFFFFFF00, 4); }, 2,
         "Error: checkpoint claims a 4294967040-byte c_t (cap 4096)"},
        {"v3 sparse count", &v3, [&](Bytes &f) { put_le(f, l3.blocks[6].data, 0xFFFFFFFF, 4); }, 2,
         "Error: checkpoint claims 4294967295 sparse pages (cap 4)"},
        {"v3 file block path length", &v3,
         [&](Bytes &f) { put_le(f, l3.file_block, 0xFFFFFFF0, 4); }, 2,
         "Error: Quick checkpoint buffer underflow"},
        {"v3 file block content size", &v3,
         [&](Bytes &f) {
             // The version 3 file block is a 4-byte path length, the path, a flag byte and an
             // 8-byte content size. An all-ones size would wrap round if it were added to a
             // position, yet it has to end as an underflow.
             size_t flag = l3.file_block + 4 + size_t(get_le(f, l3.file_block, 4));
             put_le(f, flag + 1, ~0ull, 8);
         },
         2, "Error: Quick checkpoint buffer underflow"},
        {"v2 block size", &v2, [&](Bytes &f) { put_le(f, l2.blocks[0].size_field, 5, 8); }, 2,
         "Error: Checkpoint size mismatch: expected 4 at r.cpp:1 but file contains 5 at w.cpp:1"},
        {"v2 tag", &v2, [&](Bytes &f) { f[l2.blocks[0].tag_field + 3] ^= 0x80; }, 2,
         "Error: checkpoint block order diverges -- reading 'a_t' at r.cpp:1"},
        {"v2 filename length", &v2,
         [&](Bytes &f) { put_le(f, l2.blocks[0].head + 12, 0xFFFFFFFF, 4); }, 2,
         "Error: checkpoint block claims a 4294967295-byte filename (cap 4096); refusing"},
        {"v2 compression flag", &v2, [&](Bytes &f) { f[l2.blocks[0].flag] = 7; }, 2,
         "Error: Unknown compression flag 0x07 in checkpoint"},
        {"v2 impossible compressed size", &v2,
         [&](Bytes &f) { put_le(f, l2.blocks[1].data, 3 * 200 + 17, 8); }, 2,
         "Error: v2 RLE compressed size 617 is impossible for a 200-byte block"},
        {"v2 compressed size one short", &v2,
         [&](Bytes &f) { put_le(f, l2.blocks[1].data, get_le(f, l2.blocks[1].data, 8) - 1, 8); }, 2,
         "Error: RLE decompression failed for 200-byte block at r.cpp:2"},
        {"v2 bad chunk marker", &v2, [&](Bytes &f) { f[l2.blocks[1].data + 8] = 2; }, 2,
         "Error: RLE decompression failed for 200-byte block at r.cpp:2"},
        {"v2 cut in a compressed block", &v2, [&](Bytes &f) { cut(f, l2.blocks[1].data + 20); }, 2,
         "Error: RLE decompression failed for 200-byte block at r.cpp:2"},
        {"v2 cut in a header", &v2, [&](Bytes &f) { cut(f, l2.blocks[2].head + 5); }, 2,
         "Error: Failed to read size header from checkpoint (got 5)"},
        {"v2 blob length", &v2, [&](Bytes &f) { put_le(f, l2.blocks[4].data, 0xFFFFFF00, 4); }, 2,
         "Error: checkpoint claims a 4294967040-byte c_t (cap 4096)"},
        {"v2 file block without content", &v2,
         [&](Bytes &f) {
             // The path length follows 21 bytes: 8, then 4, the five letters of "w.cpp" and 4
             // more. The byte after the path is the content flag, which is cleared here.
             size_t path_len_at = l2.file_block + 8 + 4 + 5 + 4;
             f[path_len_at + 4 + size_t(get_le(f, path_len_at, 4))] = 0;
         },
         2, "carries no content"},
        {"v2 file block content size", &v2,
         [&](Bytes &f) {
             size_t path_len_at = l2.file_block + 8 + 4 + 5 + 4;
             // The size sits one byte past the content flag. The content is read in pieces of 8192
             // bytes, so a claim of 2 to the power 60 already fails at the first piece.
             put_le(f, path_len_at + 4 + size_t(get_le(f, path_len_at, 4)) + 1, 1ull << 60, 8);
         },
         2, "Error: Failed to read 8192 bytes from checkpoint"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so no damage carries over. Clearing the log before the load
        // ties the message to this case.
        Bytes file = *c.base;
        c.damage(file);
        log.clear();
        EXPECT_EQ(load(file), c.outcome);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
}

TEST_F(Files, RandomDamageNeverCrashes)
{
    const Bytes bases[] = {saved(0), saved(1)};
    // A fixed seed repeats the same sequence of random numbers on every run, so the round number
    // in a failure is enough to find the case again.
    std::mt19937 rng(0x7A5E);
    int refused = 0;
    for (int round = 0; round < 250; round++) {
        const Bytes &base = bases[round % 2];
        Bytes file = base;
        bool truncated = rng() % 3 == 0;
        bool header_hit = false;
        if (truncated) {
            // The remainder is below the size, so at least one byte goes; a length of zero is
            // possible and must be refused as well.
            cut(file, rng() % base.size());
        } else {
            for (int flips = 1 + int(rng() % 3); flips > 0; flips--) {
                size_t at = rng() % file.size();
                file[at] ^= uint8_t(1u << (rng() % 8));
                header_hit |= at < 28;
            }
        }
        log.clear();
        int outcome = load(file);
        // A cut file and a damaged header are always refused; a flipped data
        // byte may load, since the format carries no checksum.
        if (truncated || header_hit) {
            ASSERT_TRUE(outcome == 1 || outcome == 2) << "round " << round;
        }
        refused += outcome == 1 || outcome == 2;
    }
    // About a third of the 250 rounds are cuts, some 83, so passing 100 takes a fair number of
    // flips that were noticed too.
    EXPECT_GT(refused, 100) << refused;
}

// A block as large as a big machine's RAM holds a save or a load for
// seconds: a stop is looked for between its pieces, not only before it, so
// an interrupt raised part-way through the block fails the stream there.
TEST_F(Files, AnInterruptInsideOneLargeBlockStopsTheStream)
{
    Bytes big(6u << 20);  // two of the pieces
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 2654435761u >> 13);  // little for the RLE to fold
    struct Job {
        std::string path;
        Bytes *data;
        bool save;
        bool ok = false;
    };
    auto work = [](void *argument, char *, size_t) {
        auto *job = static_cast<Job *>(argument);
        checkpoint_t *s =
            job->save ? ckpt_open_write(job->path.c_str(), 1) : ckpt_open_read(job->path.c_str());
        if (!s)
            return -5;
        // One block for both directions: the type name and size must agree, or the load would fail
        // for a reason other than the interrupt.
        if (job->save)
            ckpt_write(s, job->data->data(), job->data->size(), "ram_t", "w.cpp", 1);
        else
            ckpt_read(s, job->data->data(), job->data->size(), "ram_t", "w.cpp", 1);
        // Taken before the close, while the stream can still be asked. In the line below, the
        // close is the first operand, so it runs whether or not the blocks succeeded.
        job->ok = !ckpt_failed(s);
        return ckpt_close(s) && job->ok ? 0 : -5;
    };
    auto run = [&](bool save, Bytes *data) {
        Job job{path, data, save};
        // The task points at a job on this stack frame and the result is read right afterwards, so
        // the work must be finished when bgjob_run_inline returns.
        bgjob_task_t task = {work, &job, nullptr, nullptr, nullptr, nullptr, nullptr};
        bgjob_run_inline(&task, nullptr, 0);
        return job.ok;
    };
    ASSERT_TRUE(run(true, &big));
    const Bytes file = tqtest::read_file(path);
    for (bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "load");
        Bytes into(big.size(), 0);
        {
            // Raising the stop at the second look lets the block begin. The braces end the
            // interrupt before the file is compared and before the next round.
            tqtest::InterruptAt interrupt(2);  // the first look is before the block
            EXPECT_FALSE(run(save, save ? &big : &into));
            EXPECT_GE(tqtest::InterruptAt::reports, 2);
        }
        // An interrupted save leaves the file of the complete one in place, so the load in the
        // next round still has something to read.
        EXPECT_EQ(tqtest::read_file(path), file);
    }
    Bytes into(big.size(), 0);
    EXPECT_TRUE(run(false, &into));
    EXPECT_EQ(into, big);
}

TEST_F(Files, FileStreamsReplaceTheTargetOnlyAtASuccessfulClose)
{
    Bytes old = saved(1);

    // Interrupted: the blocks go to the temporary file, the target stays.
    checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(s, nullptr);
    // Large enough for data to be on its way while the stream is open; the target must stay
    // unchanged and one temporary file must exist beside it.
    Bytes big(3 << 20, 0x11);
    ckpt_write(s, big.data(), big.size(), "ram_t", "w.cpp", 1);
    EXPECT_EQ(tqtest::read_file(path), old);
    EXPECT_EQ(tqtest::run_temps_of(path).size(), 1u);
    ckpt_fail(s);
    EXPECT_FALSE(ckpt_close(s));
    EXPECT_EQ(tqtest::read_file(path), old);
    EXPECT_TRUE(tqtest::run_temps_of(path).empty());

    // A temporary file that cannot be created: no stream, nothing changed.
    EXPECT_EQ(ckpt_open_write(dir.file("missing/dir/x.checkpoint").c_str(), 1), nullptr);
    EXPECT_STREQ(ckpt_write_failure(), "");

    // Success replaces the target.
    s = ckpt_open_write(path.c_str(), 1);
    uint32_t v = 1;
    ckpt_write(s, &v, sizeof v, nullptr, "w.cpp", 1);
    EXPECT_TRUE(ckpt_close(s));
    EXPECT_NE(tqtest::read_file(path), old);
    EXPECT_TRUE(tqtest::run_temps_of(path).empty());
}

TEST_F(Files, QuickStreamsAreWrittenAtCloseAndRenamedToTheFinalPath)
{
    std::string final_path = dir.file("state.checkpoint");
    std::string target = final_path + ".tmp";
    ckpt_set_quick_final(final_path.c_str());
    checkpoint_t *s = ckpt_open_write(target.c_str(), 0);
    ASSERT_NE(s, nullptr);
    fixture.save(s);
    struct stat st;
    // A quick stream collects its blocks in memory, so the target name does not exist yet.
    EXPECT_NE(stat(target.c_str(), &st), 0);  // nothing on disk before the close
    EXPECT_TRUE(ckpt_close(s));
    EXPECT_FALSE(ckpt_quick_pending());
    // The close wrote the target name and renamed it to the final path, so the .tmp name is gone
    // again.
    EXPECT_NE(stat(target.c_str(), &st), 0);
    EXPECT_TRUE(ckpt_file_valid(final_path.c_str()));
    Bytes good = tqtest::read_file(final_path);

    // The final path was cleared by the close: the next quick stream writes
    // its own target.
    std::string other = dir.file("other.checkpoint");
    s = ckpt_open_write(other.c_str(), 0);
    EXPECT_TRUE(ckpt_close(s));
    EXPECT_TRUE(ckpt_file_valid(other.c_str()));
    EXPECT_EQ(tqtest::read_file(final_path), good);

    // A write that fails is reported and leaves the previous file alone.
    ckpt_set_quick_final(dir.file("missing/state.checkpoint").c_str());
    s = ckpt_open_write(target.c_str(), 0);
    fixture.save(s);
    log.clear();
    EXPECT_FALSE(ckpt_close(s));
    EXPECT_TRUE(log.contains("Error: quick checkpoint write failed: cannot write '")) << log.text();
    EXPECT_EQ(tqtest::read_file(final_path), good);
    ckpt_wait_quick();
    EXPECT_FALSE(ckpt_quick_pending());
}

// Reading ahead reports the payload sizes of the blocks that follow and the
// next block's tag, in both versions, consumes nothing, and says when a
// block it was asked about is not whole in the file.
TEST_F(Files, PeekingAheadConsumesNothing)
{
    struct Sizes {
        std::vector<uint64_t> seen;
        size_t wanted;
    };
    auto visit = [](void *user, uint64_t size) {
        auto *s = static_cast<Sizes *>(user);
        s->seen.push_back(size);
        // Returning false ends the walk, so it stops after the wanted number of blocks.
        return s->seen.size() < s->wanted;
    };
    for (int file_backed : {0, 1}) {
        SCOPED_TRACE(file_backed ? "version 2" : "version 3");
        const Bytes whole = saved(file_backed);
        tqtest::write_file(path, whole);
        checkpoint_t *s = ckpt_open_read(path.c_str());
        ASSERT_NE(s, nullptr);
        Sizes sizes{{}, 2};
        EXPECT_TRUE(ckpt_peek_blocks(s, visit, &sizes));
        // The reported sizes are unpacked ones: version 2 stores the second block compressed and
        // still reports 200.
        EXPECT_EQ(sizes.seen, (std::vector<uint64_t>{4, 200}));
        EXPECT_TRUE(fixture.restore(s)) << log.text();
        ckpt_close(s);

        s = ckpt_open_read(path.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ckpt_peek_tag(s), ckpt_tag("a_t"));
        uint32_t a = 0;
        ckpt_read(s, &a, sizeof a, "a_t", "r.cpp", 1);
        EXPECT_EQ(ckpt_peek_tag(s), ckpt_tag("b_t")) << "the next block's tag";
        EXPECT_EQ(ckpt_peek_tag(s), ckpt_tag("b_t")) << "and nothing consumed";
        sizes = {{}, 1};
        EXPECT_TRUE(ckpt_peek_blocks(s, visit, &sizes));
        EXPECT_EQ(sizes.seen, (std::vector<uint64_t>{200}));
        EXPECT_EQ(a, 0xA1A2A3A4u);
        ckpt_close(s);

        // The 200-byte block cut short: the walk does not reach it.
        Bytes cut_short = whole;
        const Layout l = file_backed ? walk_v2(whole) : walk_v3(whole);
        // In version 2 this leaves half of the 8-byte compressed size, in version 3 four of the
        // 200 data bytes. The first block is whole in both.
        cut(cut_short, l.blocks[1].data + 4);
        tqtest::write_file(path, cut_short);
        s = ckpt_open_read(path.c_str());
        if (!s)
            continue;  // a version-3 body is checked whole at open
        sizes = {{}, 2};
        EXPECT_FALSE(ckpt_peek_blocks(s, visit, &sizes));
        EXPECT_EQ(sizes.seen, (std::vector<uint64_t>{4}));
        ckpt_fail(s);
        EXPECT_FALSE(ckpt_peek_blocks(s, visit, &sizes));  // nor on a failed stream
        EXPECT_EQ(ckpt_peek_tag(s), 0u);
        ckpt_close(s);
    }
}

// A block's stored source location is only quoted in messages: blocks that a
// build recorded with absolute paths load where the reader names relative ones.
TEST_F(Files, StoredSourceLocationsDoNotAffectLoading)
{
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(w, nullptr);
    uint32_t value = 0x12345678;
    ckpt_write(w, &value, sizeof value, "part", "/home/builder/tovalune/src/core/machine_parts.cpp",
               93);
    ASSERT_TRUE(ckpt_close(w));
    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    uint32_t back = 0;
    ckpt_read(r, &back, sizeof back, "part", "src/core/machine_parts.cpp", 46);
    EXPECT_EQ(back, value);
    EXPECT_TRUE(ckpt_close(r));
}

}  // namespace
