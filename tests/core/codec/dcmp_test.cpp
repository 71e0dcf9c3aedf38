// The "dcmp" decoder: compressed-resource headers, streams for dcmp 0, 2 and
// 3 built from their opcodes and codes, every error, and damaged streams
// that must fail cleanly.
#include "core/codec/codec.h"

#include "support/codec_checks.h"
#include "support/codec_streams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;
using tqtest::cat;
using tqtest::decode;
using tqtest::Decoded;

// The 18-byte header of version 8 (dcmp 0) or 9 (dcmp 2 and 3).
Bytes header8(uint32_t size, uint8_t work, uint8_t allowance, uint16_t id = 0)
{
    // Bytes 0 to 3 are the signature, 4 and 5 the header length, 6 the version and 8 to 11 the
    // size, high byte first. Then come the working-buffer byte, the allowance and the decompressor
    // id. The tests patch bytes 0, 5 and 6 by offset, so this order must not change.
    return {0xA8,
            0x9F,
            0x65,
            0x72,
            0,
            18,
            8,
            1,
            uint8_t(size >> 24),
            uint8_t(size >> 16),
            uint8_t(size >> 8),
            uint8_t(size),
            work,
            allowance,
            uint8_t(id >> 8),
            uint8_t(id),
            0,
            0};
}

Bytes header9(uint32_t size, uint16_t id, uint8_t table_count = 0, uint8_t flags = 0)
{
    // Both versions agree up to the size. After it, version 9 has the id at bytes 12 and 13, where
    // version 8 keeps work and allowance, then two zeros, the table count and the flags.
    Bytes h = header8(size, 0, 0);
    h[6] = 9;
    h[12] = uint8_t(id >> 8);
    h[13] = uint8_t(id);
    h[14] = h[15] = 0;
    h[16] = table_count;
    h[17] = flags;
    return h;
}

// Without an expected size only the size declared in the header applies. A smaller expected size
// makes the decoder refuse the stream.
Decoded run(const Bytes &stream, uint64_t expected = ~uint64_t(0))
{
    return decode(CODEC_DCMP, stream, 0, 65536, expected);
}

TEST(Dcmp, Headers)
{
    // dcmp 0: 4B FD FF writes two constant words; a declared size of 6
    // pads two zeros.
    Bytes words = {0x4B, 0xFD, 0xFF};
    // 0x4B stands for the word 0x0000 and 0xFD for 0x4841, and 0xFF ends the stream.
    EXPECT_EQ(run(cat(header8(4, 0, 0), words)).out, Bytes({0x00, 0x00, 0x48, 0x41}));
    EXPECT_EQ(run(cat(header8(6, 0, 0), words)).out, Bytes({0x00, 0x00, 0x48, 0x41, 0, 0}));
    // The allowance lets a stream write past the size; the excess is cut.
    Decoded cut = run(cat(header8(3, 0, 1), words));
    EXPECT_EQ(cut.status, CODEC_END) << cut.message;
    EXPECT_EQ(cut.out, Bytes({0x00, 0x00, 0x48}));
    // A header length of 20 skips two bytes.
    Bytes longer = header8(4, 0, 0);
    // Byte 5 is the low half of the header length, so the stream now starts at byte 20 and the two
    // 0xEE bytes are passed over.
    longer[5] = 20;
    EXPECT_EQ(run(cat(cat(longer, {0xEE, 0xEE}), words)).out, Bytes({0x00, 0x00, 0x48, 0x41}));
    // The largest declared size.
    Decoded big = run(cat(header8(0x1000000, 0, 0), {0xFF}));
    EXPECT_EQ(big.status, CODEC_END) << big.message;
    EXPECT_EQ(big.out, Bytes(0x1000000, 0));
}

TEST(Dcmp, Dcmp0Opcodes)
{
    struct Case {
        const char *what;
        uint32_t size;
        // Sets how much room there is for remembered strings. The "remembered string" stream works
        // with 32 here, while the error test refuses the same stream and size with 16.
        uint8_t work;
        Bytes stream;
        Bytes out;
    };
    // Gives the expected output of a stream that stops early, as the decoder pads with zeros up to
    // the declared size.
    auto zeros_after = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    // Literal counts are in words, so 00 02 copies four bytes. 23 repeats the first remembered
    // string and 24 the second. Repeat counts are stored less one: FE 02 05 03 writes four fives,
    // and BF FF, which is -1, writes none. C0 02 is the number 2, and FF before four bytes is a
    // 32-bit number, of which a word fill keeps the low half. In the jump table the second entry
    // lies 8 bytes on, so its branch offset falls from 0x40 to 0x38, while the last word rises by
    // the step of 4.
    const Case cases[] = {
        {"literal pair", 2, 0, {0x01, 'h', 'i', 0xFF}, {'h', 'i'}},
        {"counted literal", 4, 0, {0x00, 0x02, 'a', 'b', 'c', 'd', 0xFF}, {'a', 'b', 'c', 'd'}},
        {"remembered string",
         64,
         32,
         {0x11, 0x41, 0x42, 0x23, 0xFF},
         zeros_after({0x41, 0x42, 0x41, 0x42}, 64)},
        {"counted and remembered",
         64,
         32,
         {0x10, 0x01, 'x', 'y', 0x23, 0x23, 0xFF},
         zeros_after({'x', 'y', 'x', 'y', 'x', 'y'}, 64)},
        {"second string",
         64,
         64,
         {0x11, 'a', 'b', 0x11, 'c', 'd', 0x24, 0x23, 0xFF},
         zeros_after({'a', 'b', 'c', 'd', 'c', 'd', 'a', 'b'}, 64)},
        {"fill bytes", 4, 0, {0xFE, 0x02, 0x05, 0x03, 0xFF}, {5, 5, 5, 5}},
        {"fill words none", 2, 0, {0xFE, 0x03, 0x05, 0xBF, 0xFF, 0x4B, 0xFF}, {0, 0}},
        {"fill words",
         4,
         0,
         {0xFE, 0x03, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x01, 0xFF},
         {0x56, 0x78, 0x56, 0x78}},
        {"byte deltas",
         6,
         0,
         {0xFE, 0x04, 0x10, 0x02, 0x01, 0xFF, 0xFF},
         {0x00, 0x10, 0x00, 0x11, 0x00, 0x10}},
        {"number deltas",
         6,
         0,
         {0xFE, 0x05, 0x7F, 0x02, 0x01, 0xC0, 0x02, 0xFF},
         {0x00, 0x7F, 0x00, 0x80, 0x00, 0x82}},
        {"long deltas", 8, 0, {0xFE, 0x06, 0x7F, 0x01, 0x01, 0xFF}, {0, 0, 0, 0x7F, 0, 0, 0, 0x80}},
        {"trap table",
         14,
         0,
         {0xFE, 0x00, 0x05, 0x01, 0x20, 0xFF},
         {0x3F, 0x3C, 0x00, 0x05, 0xA9, 0xF0, 0x00, 0x20, 0x3F, 0x3C, 0x00, 0x05, 0xA9, 0xF0}},
        {"jump table",
         16,
         0,
         {0xFE, 0x01, 0x40, 0x04, 0x01, 0x10, 0xFF},
         {0x61, 0x00, 0x00, 0x40, 0x4E, 0xED, 0x00, 0x10, 0x61, 0x00, 0x00, 0x38, 0x4E, 0xED, 0x00,
          0x14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = run(cat(header8(c.size, c.work, 0), c.stream));
        EXPECT_EQ(d.status, CODEC_END) << d.message;
        // In "byte deltas" the first FF is a delta of -1 and just the second ends the stream, so
        // 0x10, 0x11, 0x10 proves that operands are not taken for opcodes.
        EXPECT_EQ(d.out, c.out);
    }
}

TEST(Dcmp, Dcmp2)
{
    // Each byte picks a word from the built-in table, where 02 is 4E BA. With an odd size the last
    // byte cannot be half a word and is copied as it is.
    EXPECT_EQ(run(cat(header9(3, 2), {0x02, 0x7F})).out, Bytes({0x4E, 0xBA, 0x7F}));
    // Flag 2 puts a tag byte before each group, read from its top bit down: a 1 takes a table
    // index and a 0 two literal bytes. 0x80 thus means one index, then "hi".
    EXPECT_EQ(run(cat(header9(4, 2, 0, 2), {0x80, 0x02, 'h', 'i'})).out,
              Bytes({0x4E, 0xBA, 'h', 'i'}));
    // A custom table of two words; the other entries are 0.
    EXPECT_EQ(run(cat(header9(6, 2, 1, 1), {0x12, 0x34, 0xAB, 0xCD, 0x01, 0x00, 0x05})).out,
              Bytes({0xAB, 0xCD, 0x12, 0x34, 0x00, 0x00}));
    // Tagged groups of 16 bytes: a zero tag copies them; the rest takes a
    // tag of its own.
    Bytes literal16(16, 'q');
    // The tag 0xFF turns the next eight bytes into eight table words, here 00 08 each. Three
    // groups give 16 + 16 + 2 bytes, the 34 declared in the header.
    Bytes stream = cat(cat({0x00}, literal16), {0xFF, 1, 1, 1, 1, 1, 1, 1, 1, 0x00, 'r', 's'});
    Bytes want = literal16;
    for (int i = 0; i < 8; i++)
        want = cat(want, {0x00, 0x08});
    want = cat(want, {'r', 's'});
    EXPECT_EQ(run(cat(header9(34, 2, 0, 2), stream)).out, want);
}

// dcmp 3 streams: {code, bits} pairs and literal bytes.
Bytes dcmp3(const std::vector<std::pair<uint32_t, int>> &bits)
{
    tqtest::MsbBitWriter w;
    for (auto [v, n] : bits)
        w.put(v, n);
    return w.out;
}

TEST(Dcmp, Dcmp3)
{
    // Every turn begins with a length code. A run of three literals, a match after it (one longer), a plain match
    // and a long-distance match.
    Bytes s = dcmp3({{0x0, 2},
                     {0x5, 3},
                     {'a', 8},
                     {'b', 8},
                     {'c', 8},  // run of 3
                     {0x0, 2},
                     {0x2, 2},
                     {0x1, 2},  // length 0 + 3 at distance 3
                     {0x18, 5},
                     {0x2, 2},
                     {0x1, 2},  // length 5 + 2 at distance 3
                     {0x1, 2},
                     {0x3, 2},
                     {0x2, 2}});  // length 3 at distance 13
    Bytes want = {'a', 'b', 'c'};
    // Copies byte by byte from the growing output, so a length above the distance repeats the
    // pattern: distance 3 and length 7 add "abcabca".
    auto copy = [&](size_t distance, size_t n) {
        for (size_t i = 0; i < n; i++)
            want.push_back(want[want.size() - distance]);
    };
    copy(3, 3);
    copy(3, 7);
    // Thirteen bytes exist by now (3 + 3 + 7), so distance 13 reaches back to the very first one,
    // the farthest valid match.
    copy(13, 3);
    Decoded d = run(cat(header9(uint32_t(want.size()), 3), s));
    EXPECT_EQ(d.status, CODEC_END) << d.message;
    EXPECT_EQ(d.out, want);

    // A run of 63 may be followed by another run.
    std::vector<std::pair<uint32_t, int>> runs = {{0x0, 2}, {0x1F, 5}, {31, 5}};
    // The literals are 0 to 62, so a byte lost or doubled in the run shows at index 62.
    for (int i = 0; i < 63; i++)
        runs.push_back({uint32_t(i), 8});
    // After a full run of 63 length code 0 opens a run again, here of one byte. Read as a match,
    // it would not produce the 'z'.
    runs.insert(runs.end(), {{0x0, 2}, {0x0, 1}, {'z', 8}});
    Decoded two = run(cat(header9(64, 3), dcmp3(runs)));
    EXPECT_EQ(two.status, CODEC_END) << two.message;
    ASSERT_EQ(two.out.size(), 64u);
    EXPECT_EQ(two.out[62], 62);
    EXPECT_EQ(two.out[63], 'z');
}

TEST(Dcmp, EveryErrorHasItsWords)
{
    Bytes words = {0x4B, 0xFD, 0xFF};
    Bytes good = cat(header8(4, 0, 0), words);
    // Works on its own copy, so one good stream can serve many rows.
    auto edit = [](Bytes s, size_t at, uint8_t v) {
        s[at] = v;
        return s;
    };
    struct Case {
        const char *what;
        Bytes stream;
        uint64_t expected;
        int status;
        const char *message;
    };
    const uint64_t any = ~uint64_t(0);
    // A header cut short is reported as truncated (-2), but data that runs out after it is corrupt
    // (-1), as in "no end", where all the output is written and just the end mark is absent.
    // Several rows lie one step beyond a valid case: header length 17, size 0x1000001, and "past
    // the allowance", where size 2 and allowance 1 cannot hold the four bytes written.
    const Case cases[] = {
        {"short header", Bytes(good.begin(), good.begin() + 17), any, -2, "dcmp: truncated header"},
        {"short extra header", edit(header8(4, 0, 0), 5, 24), any, -2, "dcmp: truncated header"},
        {"signature", edit(good, 0, 0xA9), any, -1, "dcmp: not a compressed resource"},
        {"header length 17", edit(good, 5, 17), any, -1, "dcmp: bad header length"},
        {"size", edit(header8(0x1000001, 0, 0), 0, 0xA8), any, -1, "dcmp: declared size too large"},
        {"version 8 id 1", cat(header8(4, 0, 0, 1), words), any, -5,
         "dcmp: unsupported decompressor"},
        {"version 9 id 1", cat(header9(4, 1), words), any, -5, "dcmp: unsupported decompressor"},
        {"version 10", edit(good, 6, 10), any, -5, "dcmp: unsupported header version"},
        {"above the limit", good, 3, -3, "the stream states more than the size allowed"},
        {"no end", cat(header8(4, 0, 0), {0x4B, 0xFD}), any, -1, "dcmp 0: corrupt stream"},
        {"unknown string", cat(header8(4, 0, 0), {0x23, 0xFF}), any, -1, "dcmp 0: corrupt stream"},
        {"small working buffer", cat(header8(64, 16, 0), {0x11, 0x41, 0x42, 0x23, 0xFF}), any, -1,
         "dcmp 0: corrupt stream"},
        {"past the allowance", cat(header8(2, 0, 1), words), any, -1, "dcmp 0: corrupt stream"},
        {"long count", cat(header8(4, 0, 0), {0x00, 0xFF, 0, 0x10, 0, 1, 0xFF}), any, -1,
         "dcmp 0: corrupt stream"},
        {"extended 7", cat(header8(4, 0, 0), {0xFE, 0x07, 0xFF}), any, -1,
         "dcmp 0: corrupt stream"},
        {"dcmp 2 short", cat(header9(4, 2), {0x02}), any, -1, "dcmp 2: corrupt stream"},
        {"dcmp 2 short table", cat(header9(4, 2, 3, 1), {0x00, 0x01}), any, -1,
         "dcmp 2: corrupt stream"},
        {"dcmp 3 match first", cat(header9(4, 3), dcmp3({{0x1, 2}, {0, 8}})), any, -1,
         "dcmp 3: corrupt stream"},
        {"dcmp 3 far",
         cat(header9(8, 3), dcmp3({{0x4, 3}, {'a', 8}, {'b', 8}, {0x1, 2}, {0x6, 3}})), any, -1,
         "dcmp 3: corrupt stream"},
        {"dcmp 3 short", cat(header9(8, 3), dcmp3({{0x0, 2}, {0x5, 3}, {'a', 8}})), any, -1,
         "dcmp 3: corrupt stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = run(c.stream, c.expected);
        EXPECT_EQ(d.status, c.status);
        // The words name the decompressor at fault. The row "above the limit" has a message
        // without that prefix, which the damage test below must therefore allow as well.
        EXPECT_EQ(d.message, c.message);
    }
}

TEST(Dcmp, DamagedStreamsFailCleanly)
{
    // The fixed seed makes each run use the same streams and the same damage, so a failure can be
    // repeated.
    std::mt19937 rng(515);
    Bytes zero = header8(600, 64, 4);
    // Each turn remembers a new four-byte string, then repeats one of the i + 1 stored so far,
    // then writes a constant word. 0x4B + rng() % 0xB3 ends at 0xFD, which keeps out the extended
    // opcode 0xFE and the end mark 0xFF. The seed therefore stays valid whatever the generator
    // gives.
    for (int i = 0; i < 20; i++)
        zero = cat(zero, {0x12, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                          uint8_t(0x23 + rng() % (i + 1)), uint8_t(0x4B + rng() % 0xB3)});
    // Adds four words by byte deltas, one jump-table entry and a last remembered string. The FF
    // after 01 is a delta; the final FF ends the stream. The 218 bytes written are padded to 600.
    zero = cat(zero, {0xFE, 0x04, 0x10, 0x03, 0x01, 0xFF, 0x02, 0xFE, 0x01, 0x40, 0x02, 0x00, 0x10,
                      0x11, 'p', 'q', 0xFF});
    Bytes two = header9(400, 2, 0, 2);
    // Random bytes are a valid stream here, as each one is a tag, an index or a literal. 400 bytes
    // of output make 25 groups of at most 17 stream bytes, so 425 are enough.
    for (int i = 0; i < 500; i++)
        two.push_back(uint8_t(rng()));
    std::vector<std::pair<uint32_t, int>> bits = {{0x0, 2}, {0x5, 3}, {'a', 8}, {'b', 8}, {'c', 8}};
    // Each turn: a match of 3 at distance 1 (bit 0 and k zero bits for the
    // coder k of the count so far), then a run of three literals.
    const uint32_t bounds[] = {10, 20, 40, 80, 160, 672, 1000, 2688};
    // c is the number of bytes written before the turn, and each turn adds six. The last turn
    // starts at 1191 and ends at 1197, the size given in the header below.
    for (uint32_t c = 3; c < 1200 - 6; c += 6) {
        int k = 0;
        // The distance code widens as the output grows: c = 9 needs one zero bit, c = 15 two, and
        // c = 1191 eight. The last bound, 2688, is never passed, so k stays inside the table.
        while (c > bounds[k])
            k++;
        bits.insert(bits.end(),
                    {{0x0, 2}, {0x0, 1 + k}, {0x0, 2}, {0x5, 3}, {'x', 8}, {'y', 8}, {'z', 8}});
    }
    Bytes three = cat(header9(1197, 3), dcmp3(bits));
    std::vector<Bytes> seeds = {zero, two, three};
    // The seeds must decode before they are damaged, or the failures counted below would prove
    // nothing.
    for (const Bytes &s : seeds)
        ASSERT_EQ(run(s).status, CODEC_END) << run(s).message;
    std::vector<std::pair<uint32_t, Bytes>> with_method;
    for (const Bytes &b : seeds)
        with_method.push_back({CODEC_DCMP, b});
    // Damage to a literal simply decodes to another byte, so not each damaged stream has to fail.
    // The lower limit on failures makes sure that the error paths are really reached, and the two
    // prefixes cover the decoder's own messages and the framework's.
    EXPECT_GT(tqtest::damage_sweep(with_method, 3000, rng, {"dcmp", "the stream "}).failed, 1000);
}

}  // namespace
