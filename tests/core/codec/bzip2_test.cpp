// The "bzip2" decoder against streams made by the bzip2 tool and Python's
// bz2 module at every level, blocks built bit by bit for each error, and
// damaged streams that must fail cleanly.
#include "core/codec/checksum.h"
#include "core/codec/codec.h"

#include "support/codec_checks.h"
#include "support/codec_streams.h"
#include "support/zlib_oracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;
using tqtest::cat;
using tqtest::corpus;
using tqtest::decode;
using tqtest::Decoded;

// One hand-built block in a stream. The default decodes to "aaaa": the
// transform holds a a a a 00 (four equal bytes and a repeat count of 0).
struct Block {
    char level = '1';
    bool randomised = false;
    // Row of the sorted rotations that holds the original text. The five rotations of a a a a 00
    // sort with the one starting at the first a last, so the row is 4. Valid rows run from 0 to
    // one less than the transform's length.
    uint32_t origin = 4;
    // Byte values present in the transform. The alphabet is RUNA, RUNB, one symbol for each used
    // byte but the first, and end of block, so lengths needs used.size() + 2 entries: 4 here.
    std::vector<uint8_t> used = {0x00, 'a'};
    uint32_t groups = 2;
    // Each selector covers 50 symbols, so one is enough for the five below.
    uint32_t selectors = 1;
    std::vector<int> lengths = {2, 2, 2, 2};  // every group alike
    // Codes of the lengths above: 00 RUNA, 01 RUNB, 10 and 11 the next two.
    std::vector<std::pair<uint32_t, int>> symbols = {{2, 2}, {0, 2}, {0, 2}, {2, 2}, {3, 2}};
    // What the symbols decode to. It feeds only the CRC, so a block with other symbols needs a
    // matching value here to get past the CRC check.
    Bytes plain = {'a', 'a', 'a', 'a'};
    // XORed into the CRC; any nonzero value makes it wrong.
    int crc_flip = 0;
};

// Writes the fields in stream order without checking them, so a test can spoil one field and leave
// the rest well formed. lengths must not be empty, because its first entry is the starting code
// length.
Bytes build(const Block &b)
{
    tqtest::MsbBitWriter w;
    for (char c : std::string("BZh") + b.level)
        w.put(uint8_t(c), 8);
    uint32_t crc = crc32_msb_update(0, b.plain.data(), b.plain.size()) ^ uint32_t(b.crc_flip);
    w.put(0x314159, 24);
    w.put(0x265359, 24);
    w.put(crc, 32);
    w.put(b.randomised, 1);
    w.put(b.origin, 24);
    // The symbol map has two levels: 16 bits say which ranges of 16 values occur, then each range
    // present gets its own 16 bits. For 'a' (0x61) that is bit 6 of ranges and bit 1 of maps[6],
    // counted from the top.
    uint32_t ranges = 0, maps[16] = {};
    for (uint8_t u : b.used) {
        ranges |= 0x8000u >> (u / 16);
        maps[u / 16] |= 0x8000u >> (u % 16);
    }
    w.put(ranges, 16);
    for (int r = 0; r < 16; r++)
        if (ranges & (0x8000u >> r))
            w.put(maps[r], 16);
    w.put(b.groups, 3);
    w.put(b.selectors, 15);
    // A single 0 bit is move-to-front position 0, so every selector picks the first table.
    for (uint32_t i = 0; i < b.selectors; i++)
        w.put(0, 1);
    // Code lengths are stored as differences: 5 bits for the start, then 10 to add one, 11 to
    // subtract one, and 0 to accept the length for this symbol. Going from 2 to 3 writes 10 and
    // then 0.
    for (uint32_t g = 0; g < b.groups; g++) {
        int cur = b.lengths[0];
        w.put(uint32_t(cur), 5);
        for (int target : b.lengths) {
            for (; cur < target; cur++)
                w.put(2, 2);
            for (; cur > target; cur--)
                w.put(3, 2);
            w.put(0, 1);
        }
    }
    // In the default block, code 2 brings 'a' to the front and emits it, two RUNAs add 1 + 2 more,
    // code 2 brings back 00, and code 3 ends the block.
    for (auto [code, len] : b.symbols)
        w.put(code, len);
    w.put(0x177245, 24);
    w.put(0x385090, 24);
    // The stream CRC folds in each block's CRC after rotating the total, which starts at 0. With
    // one block it therefore equals the block CRC, and crc_flip changes both alike.
    w.put(crc, 32);
    return w.out;
}

TEST(Bzip2, DecodesWhatBzip2AndPythonMake)
{
    if (!tqtest::ZlibOracle::available() || !tqtest::have("/usr/bin/bzip2"))
        GTEST_SKIP() << "python3 or bzip2 is not installed";
    auto data = corpus();
    tqtest::ToolStreams streams;
    // Stream handles of the level 1 streams, indexed like data. The handles themselves do not
    // match corpus positions, since each entry adds several streams.
    std::vector<size_t> at_level1;
    for (size_t i = 0; i < data.size(); i++) {
        for (int level = 1; level <= 9; level++) {
            size_t k = streams.python(CODEC_BZIP2, "bz2 " + std::to_string(level), data[i].second);
            if (level == 1)
                at_level1.push_back(k);
        }
        for (const char *cmd : {"bzip2 -c -1", "bzip2 -c -9"})
            streams.filter(CODEC_BZIP2, cmd, data[i].second);
    }
    std::mt19937 rng(9);
    streams.expect_all_decode(rng);
    // Concatenated streams decode to the concatenation; bytes after a
    // complete stream that are not a stream are ignored.
    Bytes a = streams.stream(at_level1[3]), b = streams.stream(at_level1[4]);
    Bytes both = cat(data[3].second, data[4].second);
    EXPECT_EQ(decode(CODEC_BZIP2, cat(a, b)).out, both);
    EXPECT_EQ(decode(CODEC_BZIP2, cat(a, b), 333, 1000).out, both);
    // The tail does not begin with 'B', so it cannot be taken for another stream header.
    Decoded trailing = decode(CODEC_BZIP2, cat(a, {'n', 'o', 't', ' ', 'b', 'z'}));
    EXPECT_EQ(trailing.status, CODEC_END);
    EXPECT_EQ(trailing.out, data[3].second);
}

TEST(Bzip2, HandBuiltBlocks)
{
    // These blocks need no outside tool, so this test runs even where the one above is skipped.
    Block b;
    Decoded four = decode(CODEC_BZIP2, build(b));
    ASSERT_EQ(four.status, CODEC_END) << four.message;
    EXPECT_EQ(four.out, Bytes(4, 'a'));
    // Two streams back to back.
    EXPECT_EQ(decode(CODEC_BZIP2, cat(build(b), build(b))).out, Bytes(8, 'a'));
}

TEST(Bzip2, EveryErrorHasItsWords)
{
    // Builds a default block after f has changed it, so each case differs from a good stream only
    // where it says.
    auto with = [](std::function<void(Block &)> f) {
        Block b;
        f(b);
        return build(b);
    };
    Bytes good = build(Block{});
    // 17 RUNAs make a run of 131071, past a level-1 block.
    std::vector<std::pair<uint32_t, int>> long_run(17, {0, 2});
    // Two runs of 65535 do not fit one either.
    std::vector<std::pair<uint32_t, int>> two_runs(16, {0, 2});
    two_runs.push_back({2, 2});
    two_runs.insert(two_runs.end(), 16, {0, 2});
    two_runs.push_back({2, 2});
    struct Case {
        const char *what;
        Bytes stream;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"empty", {}, CODEC_E_TRUNCATED, "bzip2: bad stream header"},
        {"level 0", {'B', 'Z', 'h', '0'}, CODEC_E_MALFORMED, "bzip2: bad stream header"},
        {"no level", {'B', 'Z', 'h'}, CODEC_E_TRUNCATED, "bzip2: bad stream header"},
        {"header only", {'B', 'Z', 'h', '9'}, CODEC_E_TRUNCATED, "bzip2: truncated stream"},
        {"cut block", Bytes(good.begin(), good.begin() + 20), CODEC_E_TRUNCATED,
         "bzip2: truncated stream"},
        {"block magic",
         [&] {
             Bytes s = good;
             // Byte 4 is the first after the four-byte header, so this turns the leading 0x31 of
             // the block magic into 0x30.
             s[4] ^= 1;
             return s;
         }(),
         CODEC_E_MALFORMED, "bzip2: bad block magic"},
        {"randomised", with([](Block &b) { b.randomised = true; }), CODEC_E_UNSUPPORTED,
         "bzip2: randomised block (bzip2 before 0.9.5)"},
        {"empty map", with([](Block &b) { b.used = {}; }), CODEC_E_MALFORMED,
         "bzip2: empty symbol map"},
        {"one group", with([](Block &b) { b.groups = 1; }), CODEC_E_MALFORMED,
         "bzip2: bad table counts"},
        {"seven groups", with([](Block &b) { b.groups = 7; }), CODEC_E_MALFORMED,
         "bzip2: bad table counts"},
        {"no selectors", with([](Block &b) { b.selectors = 0; }), CODEC_E_MALFORMED,
         "bzip2: bad table counts"},
        {"code length 0", with([](Block &b) {
             // Lengths must be from 1 to 20. This one starts out of range, while the next case
             // steps out of it from 20 to 21.
             b.lengths = {0, 2, 2, 2};
         }),
         CODEC_E_MALFORMED, "bzip2: bad code length"},
        {"code length 21", with([](Block &b) {
             b.lengths = {20, 21, 2, 2};
         }),
         CODEC_E_MALFORMED, "bzip2: bad code length"},
        {"over-subscribed", with([](Block &b) {
             // Four codes of one bit claim twice the available code space.
             b.lengths = {1, 1, 1, 1};
         }),
         CODEC_E_MALFORMED, "bzip2: over-subscribed code"},
        {"no code", with([](Block &b) {
             // These lengths leave code space unused. The 20-bit code is 101 followed by zeros, so
             // twenty 1 bits match no symbol.
             b.lengths = {2, 2, 3, 20};
             b.symbols = {{0xFFFFF, 20}};
         }),
         CODEC_E_MALFORMED, "bzip2: bad Huffman code"},
        {"past the selectors", with([](Block &b) {
             // One selector allows 50 symbols, and the 51st has no table to use.
             b.symbols.assign(51, {2, 2});
         }),
         CODEC_E_MALFORMED, "bzip2: more symbols than selectors"},
        {"long run", with([&](Block &b) { b.symbols = long_run; }), CODEC_E_MALFORMED,
         "bzip2: run past the block size"},
        {"full block", with([&](Block &b) { b.symbols = two_runs; }), CODEC_E_MALFORMED,
         "bzip2: block larger than its level"},
        {"origin", with([](Block &b) { b.origin = 5; }), CODEC_E_MALFORMED,
         "bzip2: bad origin pointer"},
        {"block crc", with([](Block &b) { b.crc_flip = 1; }), CODEC_E_CHECKSUM,
         "bzip2: block CRC mismatch"},
        {"stream crc",
         [&] {
             Bytes s = good;
             // The stream is 39 whole bytes and its last four are the stream CRC, so this damages
             // that CRC and leaves the block's own intact.
             s[s.size() - 2] ^= 0x10;
             return s;
         }(),
         CODEC_E_CHECKSUM, "bzip2: stream CRC mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(CODEC_BZIP2, c.stream);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
    }
    // The bytes of a block are delivered before its CRC fails.
    Decoded late = decode(CODEC_BZIP2, with([](Block &b) { b.crc_flip = 1; }));
    EXPECT_EQ(late.out, Bytes(4, 'a'));
}

TEST(Bzip2, DamagedStreamsFailCleanly)
{
    if (!tqtest::ZlibOracle::available())
        GTEST_SKIP() << "python3 is not installed";
    // A fixed seed makes the damage repeatable. Text, noise and sweep share the generator, so
    // changing how many values one draws changes everything after it.
    std::mt19937 rng(606);
    Bytes text;
    while (text.size() < 6000)
        text.push_back(uint8_t("abcabdabeabfzyx "[rng() % 16]));
    // Random bytes barely compress, so this seed gives the decoder a different kind of block from
    // the repetitive text.
    Bytes noise(2000);
    for (uint8_t &b : noise)
        b = uint8_t(rng());
    tqtest::ZlibOracle oracle;
    size_t t1 = oracle.add("bz2 1", text), n1 = oracle.add("bz2 1", noise);
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    // The joined pair lets damage land in a second stream, after a first one has already decoded.
    std::vector<Bytes> seeds = {oracle.output(t1), oracle.output(n1), build(Block{}),
                                cat(oracle.output(t1), oracle.output(n1))};
    std::vector<std::pair<uint32_t, Bytes>> with_method;
    for (const Bytes &b : seeds)
        with_method.push_back({CODEC_BZIP2, b});
    tqtest::SweepCounts n =
        tqtest::damage_sweep(with_method, 2000, rng, {"bzip2: ", "the stream "});
    // Requires that much of the damage is reported as an error, so a decoder that accepted nearly
    // everything would not pass.
    EXPECT_GT(n.failed, 1000);
}

}  // namespace
