// StuffIt and Compact Pro: their decoders against small hand-made streams
// and ncompress's LZW, and their archives built here from the published
// layouts, listed and extracted by the reader and, as an independent check
// of the fixtures themselves, by unar. Damaged archives are refused.
#include "core/codec/archive.h"
#include "core/codec/archive_reader.h"
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/storage/applesingle.h"

#include "support/archive_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace archive_fixtures;
using tqtest::Bytes;

// Bits in the order a decoder reads them, packed either way round.
struct BitWriter {
    // True for readers that take bits from 0x80 down, false for those that start at bit 0. It
    // decides where a bit lands in its byte and the order in which field splits a number.
    bool msb;
    Bytes out;
    int used = 0;  // bits of the last byte in use
    explicit BitWriter(bool msb_first) : msb(msb_first) {}
    void bit(uint32_t b)
    {
        // A byte is opened when its first bit arrives, so out.size() counts the bytes begun and no
        // empty byte trails a stream that ends on a boundary.
        if (used == 0)
            out.push_back(0);
        if (b)
            out.back() |= uint8_t(msb ? 0x80 >> used : 1 << used);
        used = (used + 1) & 7;
    }
    // value's n bits: least significant first for an LSB reader's fields,
    // most significant first for an MSB reader's.
    void field(uint32_t value, int n)
    {
        // field(6, 3) writes 1, 1, 0 in an MSB writer and 0, 1, 1 in an LSB one. Bits of value
        // above n are ignored.
        for (int i = 0; i < n; i++)
            bit(msb ? value >> (n - 1 - i) & 1 : value >> i & 1);
    }
    // A prefix code: its bits from the most significant, whatever the order.
    void code(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bit(value >> i & 1);
    }
    // text is in reading order and may hold nothing but the characters 0 and 1.
    void bits(const char *text)
    {
        for (; *text; text++)
            bit(uint32_t(*text - '0'));
    }
    // The unused bits of the last byte stay zero, and the next bit opens a new byte.
    void align() { used = 0; }
};

// Runs one decoder to its end in output pieces of the given size. spec points into in, which
// outlives the decoder because the decoder is drained and freed before returning.
tqtest::Decoded decode(uint32_t method, const Bytes &in, uint64_t size, size_t piece = 1000)
{
    codec_decoder_spec_t spec{};
    spec.input = in.data();
    spec.input_len = in.size();
    spec.expected_size = size;
    // With an unknown size the decoder is not held to one, and the stream itself has to say where
    // it ends.
    spec.exact = size != ARCHIVE_UNKNOWN;
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(method, &spec, &status);
    // A decoder that cannot be made is reported as a result like the others, so a case fails on
    // its comparison instead of crashing.
    if (!d)
        return {status, {}, "no decoder"};
    tqtest::Decoded r = tqtest::drain(d, piece);
    codec_decoder_free(d);
    return r;
}

// One stream and its expected outcome. For a failing stream, out is what must have been delivered
// before the error, which pins down when the error is noticed as well as which it is.
struct CodecCase {
    const char *what;
    uint32_t method;
    Bytes in;
    uint64_t size;
    int status;
    Bytes out;
    const char *message;
};

// Takes the output three bytes at a time, so most matches and runs in the cases are split between
// calls and the decoder has to keep its place in them.
void run_cases(const std::vector<CodecCase> &cases)
{
    for (const CodecCase &c : cases) {
        SCOPED_TRACE(c.what);
        tqtest::Decoded r = decode(c.method, c.in, c.size, 3);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.message, c.message);
    }
}

// The length of the run of equal bytes at i, at most most.
size_t run_length(const Bytes &plain, size_t i, size_t most)
{
    // The byte at i counts itself, so the result is at least 1 and i must lie inside plain. "aaaa"
    // from 0 with a cap of 3 gives 3, and the caller meets the fourth as a new run.
    size_t run = 1;
    while (i + run < plain.size() && plain[i + run] == plain[i] && run < most)
        run++;
    return run;
}

// ---- StuffIt method 2 -------------------------------------------------------

Bytes sit2_codes(const std::vector<std::pair<uint32_t, int>> &codes)
{
    // Widths are given by the caller, so a case can write codes that no encoder would produce.
    BitWriter w{false};
    for (auto [code, width] : codes)
        w.field(code, width);
    return w.out;
}

// LZW as method 2 writes it: the width follows the reader's dictionary,
// which trails the writer's by one entry; no clear codes.
Bytes sit2_encode(const Bytes &plain)
{
    // "AAA" shows the special case of LZW: the first A waits, the second is not found with it, so
    // code 65 goes out and 257 is defined as AA; the rest is that very entry, and 257 goes out
    // before the reader has it.
    BitWriter w{false};
    std::map<std::pair<int, uint8_t>, int> dict;
    // 256 is the clear code, so strings start at 257. -1 marks that no string is pending, which
    // also makes empty input write nothing.
    int next = 257, current = -1;
    auto width = [](int reader_next) {
        // Nine bits while the reader's next entry is below 512, ten from there, and no more than
        // 14 however full the dictionary is.
        int bits = 9;
        while (bits < 14 && reader_next >= (1 << bits))
            bits++;
        return bits;
    };
    for (uint8_t byte : plain) {
        if (current < 0) {
            current = byte;
            continue;
        }
        auto found = dict.find({current, byte});
        if (found != dict.end()) {
            current = found->second;
            continue;
        }
        // The reader can add an entry only once it sees the following code, so it is one behind:
        // width is asked about next - 1. The step to ten bits thus comes when next is 513 here,
        // not 512.
        w.field(uint32_t(current), width(next - 1));
        // 16383 is the last entry, the largest number 14 bits can hold. After that strings are
        // still looked up but no longer added.
        if (next < 16384)
            dict[{current, byte}] = next++;
        current = byte;
    }
    // The string still pending when the input ends has to be written, or the last bytes would be
    // lost.
    if (current >= 0)
        w.field(uint32_t(current), width(next - 1));
    return w.out;
}

TEST(StuffItCodecs, MethodTwo)
{
    Bytes skip5(5 * 9 / 8 + 1, 0);
    // Codes come in groups of eight. A clear in third place leaves five places, filled here with
    // 0x1FF to show that they are skipped and not decoded. The A and 257 after them work again as
    // in a new stream, giving BC and then AAA. In the last case two codes take 18 of 24 bits, and
    // a 0 byte is expected after A and B before the shortage is reported.
    run_cases({
        {"the code equal to next_code", CODEC_SIT2, sit2_codes({{'A', 9}, {257, 9}}), 3, CODEC_END,
         bytes_of("AAA"), ""},
        {"a clear as the 3rd code skips 5 codes", CODEC_SIT2,
         sit2_codes({{'B', 9},
                     {'C', 9},
                     {256, 9},
                     {0x1FF, 9},
                     {0x1FF, 9},
                     {0x1FF, 9},
                     {0x1FF, 9},
                     {0x1FF, 9},
                     {'A', 9},
                     {257, 9}}),
         5, CODEC_END, bytes_of("BCAAA"), ""},
        {"a first code of 300",
         CODEC_SIT2,
         sit2_codes({{300, 9}}),
         4,
         CODEC_E_MALFORMED,
         {},
         "sit2: a string code before any string"},
        {"a code past the dictionary", CODEC_SIT2, sit2_codes({{'A', 9}, {258, 9}}), 4,
         CODEC_E_MALFORMED, bytes_of("A"), "sit2: a code past the dictionary"},
        {"short of its size",
         CODEC_SIT2,
         sit2_codes({{'A', 9}, {'B', 9}}),
         9,
         CODEC_E_TRUNCATED,
         {'A', 'B', 0},
         "sit2: the stream ends short of its size"},
    });

    // Past 16384 entries the dictionary stays full and codes stay 14 bits.
    Bytes plain = pattern(400000, 9);
    // A long input is needed here to fill the dictionary, so the encoder and the decoder must
    // agree on what happens after the last entry.
    Bytes packed = sit2_encode(plain);
    tqtest::Decoded r = decode(CODEC_SIT2, packed, plain.size(), 65536);
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, plain);
}

TEST(StuffItCodecs, MethodTwoReadsWhatCompressWrites)
{
    if (!have_tool("compress"))
        GTEST_SKIP() << "ncompress is not installed";
    // Short enough that compress neither widens its codes nor clears: there
    // its stream and method 2's are the same bits after its 3-byte header.
    tqtest::TempDir dir;
    Bytes plain = bytes_of("TOBEORNOTTOBEORTOBEORNOT#");
    for (int i = 0; i < 6; i++)
        plain.insert(plain.end(), plain.begin(), plain.begin() + 25);
    ASSERT_TRUE(tqtest::write_file(dir.file("in"), plain));
    sh(dir, "compress -b 14 -c in > in.Z");
    Bytes z = tqtest::read_file(dir.file("in.Z"));
    // The header must be there before its third byte is looked at and the three bytes are cut off.
    ASSERT_GT(z.size(), 3u);
    EXPECT_EQ(z[2], 0x8E);  // block mode, 14 bits
    tqtest::Decoded r = decode(CODEC_SIT2, Bytes(z.begin() + 3, z.end()), plain.size());
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, plain);
    // Also holds sit2_encode itself to a separate LZW writer, so the encoder and the decoder
    // cannot share a mistake unnoticed in this range.
    EXPECT_EQ(Bytes(z.begin() + 3, z.end()), sit2_encode(plain));
}

// ---- StuffIt method 3 -------------------------------------------------------

TEST(StuffItCodecs, MethodThree)
{
    // In the tree a 0 is an inner node, with its left child next, and a 1 is a leaf followed by
    // its byte. "01" a "1" b is a root with leaves a and b, so the data 0110 reads as abba.
    BitWriter abba{true};
    abba.bits("01");
    abba.field('a', 8);
    abba.bits("1");
    abba.field('b', 8);
    abba.bits("0110");
    // The root is itself a leaf, so a symbol costs no bits: nine bits of input yield as many bytes
    // as the stated size asks for.
    BitWriter one{true};
    one.bits("1");
    one.field(0x41, 8);
    // Nothing but inner nodes, going one level down with each bit. It is refused for its depth
    // before a leaf is seen.
    BitWriter deep{true};
    for (int i = 0; i < 257; i++)
        deep.bit(0);
    // A comb of 256 inner nodes has 257 leaves: 513 nodes.
    BitWriter wide{true};
    // Stays one level short of the depth limit, so that the node count is what gets refused.
    for (int i = 0; i < 256; i++)
        wide.bit(0);
    for (int i = 0; i < 257; i++) {
        wide.bit(1);
        wide.field(uint32_t(i), 8);
    }
    // The leaf's byte stops after four of its eight bits. The zeros that fill the byte supply two
    // more, still too few.
    BitWriter cut{true};
    cut.bits("01");
    cut.field(0x61, 4);
    // abba takes 23 bits, so one padding bit is left over. Asked for nine bytes, the decoder reads
    // it as another a, hence the expected "abbaa" before the shortage.
    run_cases({
        {"a tree of two leaves", CODEC_SIT3, abba.out, 4, CODEC_END, bytes_of("abba"), ""},
        {"a tree of one byte", CODEC_SIT3, one.out, 5000, CODEC_END, Bytes(5000, 0x41), ""},
        {"257 levels", CODEC_SIT3, deep.out, 1, CODEC_E_MALFORMED, {}, "sit3: tree too deep"},
        {"513 nodes",
         CODEC_SIT3,
         wide.out,
         1,
         CODEC_E_MALFORMED,
         {},
         "sit3: tree exceeds 512 nodes"},
        {"a truncated tree", CODEC_SIT3, cut.out, 1, CODEC_E_TRUNCATED, {}, "sit3: truncated tree"},
        {"short of its size", CODEC_SIT3, abba.out, 9, CODEC_E_TRUNCATED, bytes_of("abbaa"),
         "sit3: the stream ends short of its size"},
    });
}

// ---- StuffIt method 13 ------------------------------------------------------

// The meta-code as the bits are read, for writing lengths.
const char *const kMeta[37] = {
    "00011011101",  "00011010",    "00000010",     "00000011",     "00000000",     "0001111",
    "110101",       "00101",       "00110",        "00111",        "11011",        "110100",
    "00001",        "000001",      "0001110",      "0001100",      "000110110",    "000110111101",
    "0000000110",   "00000001011", "00000001110",  "000000011111", "000000011110", "00000001001",
    "00000001000",  "00000001010", "000110111100", "000110111111", "000110111110", "000110111001",
    "000110111000", "00100",       "10",           "01",           "111",          "1100",
    "00010",
};

// n lengths all equal to len (1 to 31).
void sit13_lengths(BitWriter &w, int len, int n)
{
    // One code sets the length and stands for the first symbol; the repeats follow. 321 lengths
    // leave 320, written as four repeats of 74 and one of 24. Ten lengths leave 9, which fit a
    // single repeat of the middle form.
    w.bits(kMeta[len - 1]);
    for (n--; n > 0;) {
        int run = std::min(n, 74);
        // The three repeat codes cover 1 to 2, 3 to 10 and 11 to 74. Their extra bits count from
        // the bottom of the range, so a repeat of 24 is written as 13 in six bits.
        if (run >= 11) {
            w.bits(kMeta[36]);
            w.field(uint32_t(run - 11), 6);
        } else if (run >= 3) {
            w.bits(kMeta[35]);
            w.field(uint32_t(run - 3), 3);
        } else {
            w.bits(kMeta[34]);
            w.field(uint32_t(run - 1), 1);
        }
        n -= run;
    }
}

// A dynamic stream whose first literal/length tree gives every symbol i the
// 9-bit code i, whose second (unless shared) the 10-bit code i, and whose
// distance tree of (header & 7) + 10 symbols the 5-bit code i.
struct Sit13Writer {
    // Equal lengths make canonical codes equal to their symbols, which lets the writer skip
    // building trees. 321 symbols do not fill the 512 codes of nine bits, so the trees are
    // incomplete.
    BitWriter w{false};
    bool shared;
    // Mirrors the reader's choice of tree: the second after a match, the first after a literal and
    // at the start. Different code widths make a wrong choice derail the stream.
    bool after_match = false;
    // Bit 3 of the header says that one tree serves both places, and the low three bits add to ten
    // distance symbols. The tables must follow in the order first, second if present, distance.
    explicit Sit13Writer(uint32_t header) : shared(header & 8)
    {
        w.field(header, 8);
        sit13_lengths(w, 9, 321);
        if (!shared)
            sit13_lengths(w, 10, 321);
        sit13_lengths(w, 5, int(header & 7) + 10);
    }
    void symbol(uint32_t s)
    {
        // The tree is picked by the symbol before this one, so after_match is updated once the
        // code is out.
        w.code(s, after_match && !shared ? 10 : 9);
        after_match = s >= 256;
    }
    void literals(const std::string &text)
    {
        // Through uint8_t, or a byte above 0x7F could become a negative char and then a huge
        // symbol.
        for (char c : text)
            symbol(uint8_t(c));
    }
    // A match of 3 to 64 bytes at a distance symbol and its extra bits.
    void match(uint32_t length, uint32_t distance_symbol, uint32_t extra = 0)
    {
        // Length 3 is symbol 256 and 64 is symbol 317; the two symbols after that belong to longer
        // forms this method does not write.
        symbol(length + 253);
        w.code(distance_symbol, 5);
        // Symbols 0 and 1 are the distances 1 and 2 and have no extra bits. Above them symbol s
        // has s - 1 bits, and the distance is 2 to the power s - 1, plus the extra, plus 1.
        if (distance_symbol > 1)
            w.field(extra, int(distance_symbol) - 1);
    }
};

TEST(StuffItCodecs, MethodThirteen)
{
    // After 16 letters, 14 back is the c, which gives cdefg. X follows, and three bytes from 2
    // back overlap themselves as gXg.
    Sit13Writer two(0);  // two trees, 10 distance symbols
    two.literals("abcdefghijklmnop");
    two.match(5, 4, 5);  // distance 8 + 5 + 1 = 14
    two.literals("X");   // read with the second tree
    two.match(3, 1);     // distance 2, after a literal: the first tree
    two.literals("YZ");
    // The match comes before any output, and what lies before the start is expected to read as
    // zeros.
    Sit13Writer one(8);  // one tree in both places
    one.match(4, 2, 1);  // distance 4 before the start: zeros
    one.literals("ab");
    one.match(6, 0);  // a run of the last byte
    one.literals("c");
    // 32768 + 32767 + 1 = 65536. With a single byte written, the copy reaches far in front of the
    // start, so again zeros are expected.
    Sit13Writer far(7);  // 17 distance symbols
    far.literals("a");
    far.match(3, 16, 0x7FFF);  // the farthest distance, 65536
    Sit13Writer bad(0);
    bad.literals("q");
    bad.symbol(320);

    // The high half of the header picks the code set: 0 is a dynamic stream and 1 to 5 are
    // predefined. 6 and 15 are the two ends of the invalid range.
    BitWriter high{false};
    high.field(0x60, 8);
    // The first code sets the length to 31, the longest allowed, and the second raises it by one.
    BitWriter v32{false};
    v32.field(0, 8);
    v32.bits(kMeta[30]);
    v32.bits(kMeta[32]);
    BitWriter past{false};
    // Header 8 shares the tree, so the distance table of ten comes right after the first. One
    // length and a repeat of eleven make twelve.
    past.field(8, 8);
    sit13_lengths(past, 9, 321);
    past.bits(kMeta[4]);
    past.bits(kMeta[36]);
    past.field(0, 6);  // 11 more lengths of a table of 10

    run_cases({
        {"two trees", CODEC_SIT13, two.w.out, 16 + 5 + 1 + 3 + 2, CODEC_END,
         bytes_of("abcdefghijklmnopcdefgXgXgYZ"), ""},
        {"one tree", CODEC_SIT13, one.w.out, 4 + 2 + 6 + 1, CODEC_END,
         bytes_of(std::string(4, '\0') + "abbbbbbbc"), ""},
        {"0x60", CODEC_SIT13, high.out, 1, CODEC_E_MALFORMED, {}, "sit13: invalid code set"},
        {"0xFF", CODEC_SIT13, {0xFF}, 1, CODEC_E_MALFORMED, {}, "sit13: invalid code set"},
        {"v steps to 32",
         CODEC_SIT13,
         v32.out,
         1,
         CODEC_E_MALFORMED,
         {},
         "sit13: bad code lengths"},
        {"lengths past n",
         CODEC_SIT13,
         past.out,
         1,
         CODEC_E_MALFORMED,
         {},
         "sit13: bad code lengths"},
        {"distance 65536", CODEC_SIT13, far.w.out, 4, CODEC_END, {'a', 0, 0, 0}, ""},
        {"symbol 320", CODEC_SIT13, bad.w.out, 4, CODEC_E_MALFORMED, bytes_of("q"),
         "sit13: invalid symbol 320"},
    });
}

// The five predefined code sets, read from the reference data rather than
// from the decoder's table so that a slip in either shows.
struct Sit13Set {
    // Code lengths by symbol number for the three trees of a set.
    std::vector<int> first, second, distance;
};

// An empty result tells the callers to skip. It is returned when there is no test data directory
// and when a heading names a set outside 1 to 5.
std::vector<Sit13Set> sit13_sets()
{
    std::string dir = tqtest::testdata_dir();
    if (dir.empty())
        return {};
    std::ifstream in(dir + "/sit13/predefined_code_lengths.txt");
    std::vector<Sit13Set> sets(5);
    std::vector<int> *current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string tree;
        int set = 0;
        // A line that starts with a letter opens a table and names its tree and set; the lines of
        // numbers after it belong to that table until the next heading.
        if (std::isalpha(uint8_t(line[0]))) {
            words >> tree >> set;
            if (set < 1 || set > 5)
                return {};
            Sit13Set &s = sets[size_t(set - 1)];
            current = tree == "first" ? &s.first : tree == "second" ? &s.second : &s.distance;
            continue;
        }
        // Numbers that come before the first heading have no table to go to and are ignored.
        for (int len; current && words >> len;)
            current->push_back(len);
    }
    return sets;
}

// Canonical codes as the decoder builds them: by length, then by symbol.
std::vector<std::pair<uint32_t, int>> sit13_codes(const std::vector<int> &lengths)
{
    // Lengths 2, 1, 2 show the rule: the middle symbol gets 0; the counter moves on to 1 and
    // doubles to 2 for the next length; the outer symbols get 10 and 11. A symbol of length 0
    // keeps the pair 0, 0 and has no code.
    std::vector<std::pair<uint32_t, int>> codes(lengths.size());
    uint32_t code = 0;
    for (int len = 1; len <= 31; len++, code <<= 1)
        for (size_t i = 0; i < lengths.size(); i++)
            if (lengths[i] == len)
                codes[i] = {code++, len};
    return codes;
}

// A stream of one predefined set that uses every literal/length code of both
// trees, every distance code and the longest matches, and what it decodes to.
struct Sit13SetStream {
    Bytes packed, plain;
};

// Writes the stream and replays it into plain at the same time. The decoder is thus compared with
// bytes worked out here from the distances and lengths, not with a stored answer.
Sit13SetStream sit13_set_stream(const Sit13Set &set, uint32_t header)
{
    auto first = sit13_codes(set.first), second = sit13_codes(set.second);
    auto distance = sit13_codes(set.distance);
    BitWriter w{false};
    Sit13SetStream r;
    bool after_match = false;
    // Symbols of 256 and up switch the next symbol to the second tree, so the order of the calls
    // below decides which tree is exercised.
    auto symbol = [&](uint32_t s) {
        auto [code, len] = (after_match ? second : first)[s];
        w.code(code, len);
        after_match = s >= 256;
    };
    auto match = [&](uint32_t s, uint32_t extra, uint32_t dsym, uint32_t dextra) {
        symbol(s);
        extra &= s == 318 ? 0x3FF : 0x7FFF;
        // Symbols 256 to 317 are the lengths 3 to 64 directly. 318 adds ten bits to 65 and 319
        // adds fifteen, so the longest match is 65 + 32767 = 32832 bytes.
        uint64_t length = s <= 317 ? s - 253 : 65 + extra;
        if (s == 318)
            w.field(extra, 10);
        if (s == 319)
            w.field(extra, 15);
        w.code(distance[dsym].first, distance[dsym].second);
        uint64_t dist = 1;
        if (dsym >= 1) {
            // Callers pass any number as the extra; it is cut to the symbol's width here, so the
            // distance computed below matches the bits written.
            dextra &= (1u << (dsym - 1)) - 1;
            w.field(dextra, int(dsym) - 1);
            dist = (uint64_t(1) << (dsym - 1)) + dextra + 1;
        }
        // Byte by byte, since most of these matches are longer than their distance and repeat what
        // they have just produced.
        for (uint64_t i = 0; i < length; i++)
            r.plain.push_back(r.plain[r.plain.size() - dist]);
    };
    auto literal = [&](uint32_t b) {
        symbol(b);
        r.plain.push_back(uint8_t(b));
    };
    w.field(header, 8);
    // The exclusive or only shuffles the order; the 256 values are still met once apiece. No match
    // comes before them, so the first tree codes them all.
    for (uint32_t b = 0; b < 256; b++)  // every literal of the first tree
        literal(b ^ 0x5A);
    // It also builds history: the literals and these two matches make 256 + 32832 + 1065 = 34153
    // bytes for the varied distances below to reach back into.
    match(319, 0x7FFF, 0, 0);  // the longest match
    // Follows a match directly, so its symbol comes from the second tree. The distance is 4 + 1 +
    // 1 = 6.
    match(318, 1000, 3, 1);    // and, from the second tree, the 10-bit form
    uint32_t distances = uint32_t(set.distance.size());
    // Literal and match alternate, so the literal is read with the second tree and the match with
    // the first. The remainders run through the 64 length symbols and the distance symbols, and
    // the multiplier scatters the extra bits.
    for (uint32_t k = 0; k < 256; k++) {
        literal(k);  // every literal of the second tree, after a match
        match(256 + k % 64, 0, k % distances, k * 2654435761u);
    }
    // Matches in a row stay in the second tree, which the loop above left without length symbols.
    for (uint32_t s = 256; s < 320; s++) {  // every length of the second tree
        match(s, s * 37, s % distances, s * 40503u);
        match(s, 0x7FFF - s, 4, s);
    }
    r.packed = w.out;
    return r;
}

TEST(StuffItCodecs, MethodThirteenPredefinedSets)
{
    std::vector<Sit13Set> sets = sit13_sets();
    if (sets.empty())
        GTEST_SKIP() << "no reference data";
    for (uint32_t n = 1; n <= 5; n++) {
        SCOPED_TRACE(n);
        const Sit13Set &set = sets[n - 1];
        // The sizes are checked before use, because the stream writer indexes symbols up to 319
        // and the code below takes symbol 320.
        ASSERT_EQ(set.first.size(), 321u);
        ASSERT_EQ(set.second.size(), 321u);
        // Any low nibble selects the same set.
        Sit13SetStream s = sit13_set_stream(set, n * 16 + (n == 3 ? 15 : n));
        tqtest::Decoded r = decode(CODEC_SIT13, s.packed, s.plain.size());
        EXPECT_EQ(r.status, CODEC_END) << r.message;
        EXPECT_TRUE(r.out == s.plain);

        // The last symbol has a code in the first tree and must still be refused.
        BitWriter bad{false};
        bad.field(n * 16, 8);
        auto [code, len] = sit13_codes(set.first)[320];
        bad.code(code, len);
        EXPECT_EQ(decode(CODEC_SIT13, bad.out, 1).message, "sit13: invalid symbol 320");
    }
}

// ---- StuffIt method 15 ------------------------------------------------------

// The adaptive models and arithmetic coder of method 15, encoding side: the
// same frequencies and the same range arithmetic as the reader, with the
// low end kept as the bits written so far plus a 26-bit window.
struct Sit15Model {
    // Symbols run from first to first + n - 1. A symbol gains increment when coded, and the counts
    // are halved once their total passes limit.
    int n, first, increment, limit, total;
    std::vector<int> freq;
    Sit15Model(int count, int first_value, int inc, int lim)
        : n(count), first(first_value), increment(inc), limit(lim), total(count * inc),
          freq(size_t(count), inc)
    {}
};

// Carries the coder's state through a whole stream. Numbers go through primary, block contents
// through models, and both share one low and one range, so the calls must come in the exact order
// in which the reader asks.
struct Sit15Writer {
    std::vector<uint8_t> bits;  // written, most significant first
    uint64_t low = 0;           // the 26-bit window below them
    // encode keeps this above 2 to the 24th and at most 2 to the 25th between symbols.
    uint32_t range = 1u << 25;
    // Not touched by reset, so it keeps adapting over the whole stream while the other models
    // start afresh.
    Sit15Model primary{2, 0, 1, 256};
    std::vector<Sit15Model> models;  // selector and the seven groups

    Sit15Writer() { reset(); }
    void reset()
    {
        // Model 0 selects among 11 symbols. Model g above it holds the values from 2 to the power
        // g up to just below the next power, so a group's number is also its index here.
        models = {{11, 0, 8, 1024},  {2, 2, 8, 1024},   {4, 4, 4, 1024},   {8, 8, 4, 1024},
                  {16, 16, 4, 1024}, {32, 32, 2, 1024}, {64, 64, 2, 1024}, {128, 128, 1, 1024}};
    }
    // Adds one to the number formed by the bits already written: 0 1 1 becomes 1 0 0. low plus
    // range starts inside the window and later steps narrow it, so there is a 0 somewhere to stop
    // at.
    void carry()
    {
        size_t i = bits.size();
        while (i > 0 && bits[i - 1] == 1)
            bits[--i] = 0;
        bits[i - 1] = 1;
    }
    void encode(Sit15Model &m, int value)
    {
        int i = value - m.first;
        // Whole division, so up to total - 1 units of the range are left over. The reader has to
        // compute the same scale, and sum gives the symbol's place in units of it.
        uint32_t scale = range / uint32_t(m.total), sum = 0;
        for (int k = 0; k < i; k++)
            sum += uint32_t(m.freq[size_t(k)]);
        low += uint64_t(scale) * sum;
        // low has outgrown its 26 bits, so the overflow belongs to a bit that is already out.
        if (low >> 26) {
            low &= (1u << 26) - 1;
            carry();
        }
        // The model's last symbol takes the rest of the range, including what the division left
        // over. Giving it scale times its count would put the reader out of step.
        if (sum + uint32_t(m.freq[size_t(i)]) == uint32_t(m.total))
            range -= scale * sum;
        else
            range = scale * uint32_t(m.freq[size_t(i)]);
        // One bit leaves the top of the window for each doubling. This keeps the range large
        // enough to divide by totals of up to 1024.
        while (range <= (1u << 24)) {
            range <<= 1;
            bits.push_back(uint8_t(low >> 25 & 1));
            low = low << 1 & ((1u << 26) - 1);
        }
        // Adapts after coding, since the reader knows the symbol only then.
        m.freq[size_t(i)] += m.increment;
        m.total += m.increment;
        if (m.total > m.limit) {
            m.total = 0;
            // Halving rounds up, so a count does not sink to 0 and its symbol stays codable. The
            // new total is summed from the halved counts.
            for (int &f : m.freq)
                m.total += (f = (f + 1) / 2);
        }
    }
    // Least significant bit first, each as a symbol of the two-way model. Even header fields are
    // thus arithmetic coded and move the model.
    void number(uint32_t v, int k)
    {
        for (int i = 0; i < k; i++)
            encode(primary, int(v >> i & 1));
    }
    Bytes finish()
    {
        // Writes out the whole window, which fixes the last symbols.
        for (int i = 25; i >= 0; i--)
            bits.push_back(uint8_t(low >> i & 1));
        BitWriter w(true);
        for (uint8_t b : bits)
            w.bit(b);
        // Four zero bytes give a reader that fetches ahead something to fetch after the last coded
        // bit.
        w.out.resize(w.out.size() + 4, 0);
        return w.out;
    }
};

// Method 15 of plain in blocks of 512 << b bytes: the final run-length
// stage per block, the transform, move-to-front with zero runs.
Bytes sit15_encode(const Bytes &plain, int b = 0, bool randomise_first = false,
                   uint32_t first_signature = 0x41)
{
    // The block size counts bytes after the run-length stage, so a block can stand for far more
    // plain bytes.
    const size_t block_size = size_t(512) << b;
    // Runs of 4 and a count, never across a block.
    std::vector<Bytes> blocks(1);
    for (size_t i = 0; i < plain.size();) {
        // 259 at most: four bytes written out and a count byte of up to 255. A run of exactly four
        // still needs its count, 0, because a reader that has seen four equal bytes expects one.
        size_t run = run_length(plain, i, 4 + 255);
        Bytes token(std::min<size_t>(run, 4), plain[i]);
        if (run >= 4)
            token.push_back(uint8_t(run - 4));
        // The token moves to the next block as a whole, so the four bytes and their count stay
        // together.
        if (blocks.back().size() + token.size() > block_size)
            blocks.emplace_back();
        blocks.back().insert(blocks.back().end(), token.begin(), token.end());
        i += run;
    }
    Sit15Writer w;
    // The stream is written first to last; its header's bits go first.
    w.number(first_signature, 8);
    // The second half of the two-byte signature. The first is a parameter, so a test can spoil it.
    w.number(0x73, 8);
    w.number(uint32_t(b), 4);
    // The flag that would end the stream before its first block; sit15_block can set it.
    w.number(0, 1);
    for (size_t n = 0; n < blocks.size(); n++) {
        Bytes s = blocks[n];
        size_t len = s.size();
        bool randomised = randomise_first && n == 0;
        if (randomised) {
            // The reader flips bit 0 at these output positions.
            static const uint16_t kFlips[] = {238, 86};
            // Steps add up: the first flip is at 238 and the second at 238 + 86 = 324. The reader
            // undoes them after the inverse transform, so they are made before the sort here.
            for (size_t at = 0, k = 0; k < 2 && at + kFlips[k] < len; k++) {
                at += kFlips[k];
                s[at] ^= 1;
            }
        }
        // A rotation is named by where it starts. Sorting start positions avoids building the len
        // strings.
        std::vector<uint32_t> rot(len);
        for (uint32_t i = 0; i < len; i++)
            rot[i] = i;
        std::sort(rot.begin(), rot.end(), [&](uint32_t x, uint32_t y) {
            for (size_t k = 0; k < len; k++) {
                uint8_t a = s[(x + k) % len], c = s[(y + k) % len];
                if (a != c)
                    return a < c;
            }
            // Rotations that agree all the way round compare as equal, as std::sort requires.
            // Their order does not matter, because the byte in front of them is the same too.
            return false;
        });
        w.reset();
        // Says whether the reader has to undo the flips in this block.
        w.number(randomised ? 1 : 0, 1);
        // The row at which the unrotated block ended up. The reader needs it to know where to
        // begin, and it is below the block size, so b + 9 bits hold it.
        uint32_t primary = uint32_t(std::find(rot.begin(), rot.end(), 0u) - rot.begin());
        w.number(primary, b + 9);
        uint8_t list[256];
        for (int i = 0; i < 256; i++)
            list[i] = uint8_t(i);
        uint64_t zeros = 0;
        auto flush_zeros = [&] {
            // Writes the count in base 2 with the digits 1 and 2 instead of 0 and 1: selector 0
            // stands for 1 and selector 1 for 2, lowest place first. A run of 4 gives selector 1,
            // leaving (3 - 1) / 2 = 1, then selector 0, which is 2 + 1 * 2.
            for (; zeros > 0; zeros = (zeros - 1) / 2) {
                int digit = (zeros & 1) ? 0 : 1;
                w.encode(w.models[0], digit);
                if (digit)
                    zeros--;
            }
        };
        for (uint32_t j = 0; j < len; j++) {
            // The last column of the sorted rotations is the byte just before the start of each,
            // wrapping round for the one that starts at 0.
            uint8_t c = s[(rot[j] + len - 1) % len];
            // The position is taken before the byte moves to the front. The reader finds the byte
            // by position and then makes the same move.
            int index = int(std::find(list, list + 256, c) - list);
            std::memmove(list + 1, list, size_t(index));
            list[0] = c;
            if (index == 0) {
                zeros++;
                continue;
            }
            // A waiting run of zeros stands before this index in the stream, so it must go out
            // first.
            flush_zeros();
            if (index == 1) {
                w.encode(w.models[0], 2);
                continue;
            }
            // Index 5 is past group 1, which holds 2 and 3, and falls in group 2, which holds 4 to
            // 7. It is written as selector 4 and then as value 5 in that group's model.
            int group = 1;
            while (index >= (2 << group))
                group++;
            w.encode(w.models[0], group + 2);
            w.encode(w.models[size_t(group)], index);
        }
        // A run that reaches the end of the block is still waiting here, and selector 10 then
        // closes the block.
        flush_zeros();
        w.encode(w.models[0], 10);
        w.reset();
        // The flag tells the reader whether another block or the checksum follows.
        bool last = n + 1 == blocks.size();
        w.number(last ? 1 : 0, 1);
        if (last)  // the whole stream's CRC-32, which the reader leaves unchecked
            w.number(crc32_update(0, plain.data(), plain.size()), 32);
    }
    return w.finish();
}

TEST(StuffItCodecs, MethodFifteen)
{
    Bytes text = pattern(3000, 71);
    for (size_t i = 100; i < 130; i++)
        text[i] = 'R';                // a run of 30: 4 bytes and a count of 26
    // They come after the pattern, so the stream ends in a run whose count byte is 0.
    text.insert(text.end(), 4, 'Q');  // four equal bytes and a count of 0
    // One run of 300 splits into 259 and 41, which tests that the run-length stage starts over
    // after a full count.
    Bytes one(300, 'x');
    struct Case {
        const char *what;
        Bytes plain;
        int b;
        bool randomised;
    } cases[] = {
        {"512-byte blocks", text, 0, false},
        {"randomised", text, 0, true},
        {"1024-byte blocks", text, 1, false},
        {"one run", one, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The randomised case changes its first block alone, so the later blocks check that the
        // flag is read per block.
        Bytes packed = sit15_encode(c.plain, c.b, c.randomised);
        tqtest::Decoded r = decode(CODEC_SIT15, packed, c.plain.size(), 777);
        EXPECT_EQ(r.status, CODEC_END) << r.message;
        EXPECT_EQ(r.out, c.plain);
        // Asked for more, the stream says it has ended.
        r = decode(CODEC_SIT15, packed, c.plain.size() + 1);
        EXPECT_EQ(r.message, "sit15: unexpected end of stream");
    }
    Bytes not_a = sit15_encode(one, 0, false, 0x42);
    tqtest::Decoded r = decode(CODEC_SIT15, not_a, one.size());
    EXPECT_EQ(r.status, CODEC_E_MALFORMED);
    EXPECT_EQ(r.message, "sit15: invalid signature (expected 'A')");
    Bytes packed = sit15_encode(text);
    // Two bytes are not enough even for the signature and header, so nothing can be delivered.
    r = decode(CODEC_SIT15, Bytes(packed.begin(), packed.begin() + 2), 10);
    EXPECT_EQ(r.status, CODEC_E_TRUNCATED);
    EXPECT_EQ(r.message, "sit15: bitstream exhaustion");
    r = decode(CODEC_SIT15, Bytes(packed.begin(), packed.begin() + long(packed.size() / 2)),
               text.size());
    // Where a half stream gives out is not fixed, so the test asks for a failure and for the bytes
    // that did come to be a true beginning of the text.
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(r.out, Bytes(text.begin(), text.begin() + long(r.out.size())));
}

// A method 15 stream of one block of selector symbols, written by hand.
Bytes sit15_block(bool end_flag, uint32_t primary, const std::vector<int> &selectors)
{
    // Takes the selectors as given, so a block can be empty or too long. The list should end with
    // 10 to close the block.
    Sit15Writer w;
    w.number(0x41, 8);
    w.number(0x73, 8);
    w.number(0, 4);  // 512-byte blocks
    w.number(end_flag ? 1 : 0, 1);
    w.number(0, 1);
    w.number(primary, 9);
    for (int s : selectors)
        w.encode(w.models[0], s);
    // The tail that sit15_encode also writes: last block, then a checksum, here 0, since the
    // reader does not check it.
    w.reset();
    w.number(1, 1);
    w.number(0, 32);
    return w.finish();
}

TEST(StuffItCodecs, MethodFifteenRefusesImpossibleBlocks)
{
    // Selector symbols 1, 0 make a zero run of 2 + 2 = 4 bytes of the list's
    // front (0x00); 2 then appends its index-1 entry (0x01): a block of 5,
    // 00 00 00 00 01, which from primary index 4 reads 01 again and again.
    struct Case {
        const char *what;
        Bytes in;
        uint64_t size;
        int status;
        Bytes out;
        const char *message;
    } cases[] = {
        {"a zero run and an index-1 entry",
         sit15_block(false, 4, {1, 0, 2, 10}),
         4,
         CODEC_END,
         {1, 1, 1, 1},
         ""},
        {"the same block from primary index 5",
         sit15_block(false, 5, {1, 0, 2, 10}),
         4,
         CODEC_E_MALFORMED,
         {},
         "sit15: BWT primary index >= block length"},
        {"the end flag before any block",
         sit15_block(true, 0, {10}),
         1,
         CODEC_E_MALFORMED,
         {},
         "sit15: unexpected end of stream"},
        {"an empty block",
         sit15_block(false, 0, {10}),
         1,
         CODEC_E_MALFORMED,
         {},
         "sit15: empty block"},
        {"the primary index past the block",
         sit15_block(false, 1, {2, 10}),
         1,
         CODEC_E_MALFORMED,
         {},
         "sit15: BWT primary index >= block length"},
        {"a zero run of 1022",
         sit15_block(false, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 10}),
         1,
         CODEC_E_MALFORMED,
         {},
         "sit15: zero run longer than the block"},
        {"runs of 510, one byte and 510",
         sit15_block(false, 0, {1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 10}),
         1,
         CODEC_E_MALFORMED,
         {},
         "sit15: block buffer overflow (zero run)"},
    };
    // Nine selectors of 1 add 2, 4, 8 and so on up to 512, 1022 in all, more than a 512-byte
    // block. Eight of them make 510, so in the last case each run fits alone and only the sum with
    // the byte between them overflows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tqtest::Decoded r = decode(CODEC_SIT15, c.in, c.size);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.message, c.message);
    }
}

// ---- Compact Pro --------------------------------------------------------------

TEST(CompactProCodecs, RunLength)
{
    // After 0x81 0x82 the count is the length of the whole run, including the byte already out, so
    // 5 adds four more. 0 means that the two bytes stood for themselves. An 0x81 not followed by
    // 0x82 is plain data and can itself be repeated, as the third case shows. A count of 1 is
    // expected to add one byte.
    run_cases({
        {"a count of 5", CODEC_CPT_RLE, {0x41, 0x81, 0x82, 0x05}, 5, CODEC_END, Bytes(5, 0x41), ""},
        {"a count of 0", CODEC_CPT_RLE, {0x81, 0x82, 0x00}, 2, CODEC_END, {0x81, 0x82}, ""},
        {"an escaped escape",
         CODEC_CPT_RLE,
         {0x81, 0x81, 0x82, 0x03},
         3,
         CODEC_END,
         Bytes(3, 0x81),
         ""},
        {"another follower", CODEC_CPT_RLE, {0x81, 0x41}, 2, CODEC_END, {0x81, 0x41}, ""},
        {"a count of 1", CODEC_CPT_RLE, {0x41, 0x81, 0x82, 0x01}, 2, CODEC_END, {0x41, 0x41}, ""},
        {"the input ends after 0x81",
         CODEC_CPT_RLE,
         {0x41, 0x81},
         2,
         CODEC_E_TRUNCATED,
         {0x41},
         "the stream ends short of its stated size"},
    });
}

// cpt-lzh blocks whose literals have the 8-bit codes of their bytes, whose
// lengths the 6-bit codes of their values and whose offset symbols 7-bit
// codes.
struct LzhWriter {
    // The three tables describe complete codes of equal length, so a symbol's code is its own
    // value. After the tables come symbols until cost reaches the block limit.
    BitWriter w{true};
    uint64_t block_start = 0;
    uint32_t cost = 0;
    explicit LzhWriter(int literal_k = 128) { tables(literal_k); }
    // A table is a count of bytes, then two 4-bit lengths to a byte: 128 bytes of 0x88 make 256
    // codes of 8 bits, 32 of 0x66 make 64 codes of 6 and 64 of 0x77 make 128 codes of 7.
    void tables(int literal_k)
    {
        w.field(uint32_t(literal_k), 8);
        for (int i = 0; i < literal_k; i++)
            w.field(0x88, 8);
        w.field(32, 8);
        for (int i = 0; i < 32; i++)
            w.field(0x66, 8);
        w.field(64, 8);
        for (int i = 0; i < 64; i++)
            w.field(0x77, 8);
        // Counted from behind the tables, because the odd or even test at the block's end looks at
        // the symbol bytes alone.
        block_start = w.out.size();
        cost = 0;
    }
    // Set when a block is full. The tables of the next block wait until a symbol needs them, so a
    // stream may also stop exactly at the boundary.
    bool ended = false;
    void literal(uint8_t byte)
    {
        reopen();
        w.bit(1);
        w.code(byte, 8);
        // A literal costs 2 and a match 3, however many bytes it copies. A block of literals alone
        // ends after 0x1FFF0 / 2 = 65528 of them.
        cost += 2;
        end_block();
    }
    void match(uint32_t length, uint32_t offset)
    {
        reopen();
        w.bit(0);
        w.code(length, 6);
        // The upper part of the offset is a coded symbol and the low six bits follow as they are.
        // Offsets below 8192 fit, and 0 is used for 8192 itself.
        w.code(offset >> 6, 7);
        w.field(offset & 63, 6);
        cost += 3;
        end_block();
    }
    // Where the reader drops to a byte boundary and skips 2 or 3 bytes.
    void end_block()
    {
        if (cost < 0x1FFF0)
            return;
        // Aligning comes before the count, so that a byte begun by the last symbol is included
        // whole.
        w.align();
        bool odd = (w.out.size() - block_start) & 1;
        // Filler that must be passed over. A reader that skipped the wrong number would take 0xEE
        // as the size of the next table.
        w.out.insert(w.out.end(), odd ? 3 : 2, 0xEE);
        ended = true;
    }
    void reopen()
    {
        // Also sets cost back to 0 and moves block_start, since tables does both.
        if (ended)
            tables(128);
        ended = false;
    }
};

TEST(CompactProCodecs, Lzh)
{
    // ab, then five bytes from 1 back, which repeats the b as it is being written.
    LzhWriter runs;
    runs.literal('a');
    runs.literal('b');
    runs.match(5, 1);
    LzhWriter far;
    Bytes far_out = pattern(8192, 3);
    for (uint8_t b : far_out)
        far.literal(b);
    // The window is exactly full of literals at this point, so the copy starts at the very first
    // byte.
    far.match(10, 0);  // 8192 back
    far_out.insert(far_out.end(), far_out.begin(), far_out.begin() + 10);
    LzhWriter zero;
    zero.literal('z');
    zero.match(0, 1);
    // 129 bytes would give 258 code lengths, two more than there are byte values.
    LzhWriter wide(129);
    // A block that ends with an odd count of bytes read, then one more.
    LzhWriter blocks;
    Bytes blocks_out = pattern(65528 + 3, 5);
    for (size_t i = 0; i < 65528; i++)
        blocks.literal(blocks_out[i]);
    ASSERT_TRUE(blocks.ended);
    // Takes off the three tables with their count bytes and the three skipped bytes. 65528
    // literals of nine bits are 73719 bytes, an odd number, so the longer skip is the one under
    // test.
    ASSERT_EQ((blocks.w.out.size() - 128 - 32 - 64 - 3 - 3) & 1, 1u);
    // Copied while the next block's tables are still unwritten, so this stream ends right after
    // the skipped bytes.
    LzhWriter ends_at_boundary = blocks;
    for (size_t i = 65528; i < blocks_out.size(); i++)
        blocks.literal(blocks_out[i]);
    // After the q, a literal flag and two bits of a code. The four zeros that fill the byte still
    // leave the code two bits short.
    LzhWriter lost;
    lost.literal('q');
    lost.w.bit(1);
    lost.w.field(1, 2);  // a literal code cut short

    // Without a stated size the decoder has to find the end of these streams by itself, and a
    // match of no bytes cannot be mistaken for having finished.
    uint64_t unknown = ARCHIVE_UNKNOWN;
    run_cases({
        {"offset 1", CODEC_CPT_LZH, runs.w.out, 7, CODEC_END, bytes_of("abbbbbb"), ""},
        {"offset 0 is 8192", CODEC_CPT_LZH, far.w.out, far_out.size(), CODEC_END, far_out, ""},
        {"a zero-length match", CODEC_CPT_LZH, zero.w.out, unknown, CODEC_E_MALFORMED,
         bytes_of("z"), "cpt-lzh: a zero-length match"},
        {"a table of 129 pairs",
         CODEC_CPT_LZH,
         wide.w.out,
         unknown,
         CODEC_E_MALFORMED,
         {},
         "cpt-lzh: bad code table"},
        {"two blocks", CODEC_CPT_LZH, blocks.w.out, blocks_out.size(), CODEC_END, blocks_out, ""},
        {"the end at a block boundary", CODEC_CPT_LZH, ends_at_boundary.w.out, unknown, CODEC_END,
         Bytes(blocks_out.begin(), blocks_out.begin() + 65528), ""},
        {"bits run out in a literal", CODEC_CPT_LZH, lost.w.out, unknown, CODEC_E_MALFORMED,
         bytes_of("q"), "cpt-lzh: bad literal code"},
    });
}

// ---- Archives -----------------------------------------------------------------

void be16(Bytes &b, uint32_t v)
{
    // Archive fields are big-endian, unlike the words in the LSB streams above.
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void be32(Bytes &b, uint32_t v)
{
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
// Overwrites in place and does not grow b, so at + 1 must already exist.
void set_be16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void set_be32(Bytes &b, size_t at, uint32_t v)
{
    set_be16(b, at, v >> 16);
    set_be16(b, at + 2, v & 0xFFFF);
}

// A classic entry header at at given its CRC again after an edit, so that
// the edit reaches what the header describes.
void reseal_classic(Bytes &b, size_t at)
{
    // The header's checksum covers its first 110 bytes and is stored right after them. Without
    // this step an edited header would be refused before the edit could show its own effect.
    set_be16(b, at + 110, crc16_arc_update(0, &b[at], 110));
}

// rle90 with runs of 3 or more and every 0x90 escaped.
Bytes rle90_encode(const Bytes &plain)
{
    // Five a's become a, 0x90, 5, the count being the whole run. A literal 0x90 is followed by 0
    // so that it cannot be taken for the start of a count.
    Bytes out;
    for (size_t i = 0; i < plain.size();) {
        size_t run = run_length(plain, i, 255);
        out.push_back(plain[i]);
        if (plain[i] == 0x90)
            out.push_back(0);
        if (run >= 3 && plain[i] != 0x90) {
            out.push_back(0x90);
            out.push_back(uint8_t(run));
        } else {
            // Short runs and runs of 0x90 are written byte by byte, so the loop may step by one
            // only.
            run = 1;
        }
        i += run;
    }
    return out;
}

// Method 3 with the full tree of depth 8: every byte is its own code.
Bytes sit3_encode(const Bytes &plain)
{
    // 255 inner nodes and 256 leaves make 511 nodes, inside the decoder's limit of 512. The method
    // shrinks nothing here, but the tree is of full size.
    BitWriter w(true);
    // A lambda cannot name itself, so it is handed itself as an argument. The bits of prefix
    // record the path taken, which is why a leaf's byte equals its code.
    auto tree = [&](auto &self, int depth, uint32_t prefix) -> void {
        if (depth == 8) {
            w.bit(1);
            w.field(prefix, 8);
            return;
        }
        w.bit(0);
        self(self, depth + 1, prefix * 2);
        self(self, depth + 1, prefix * 2 + 1);
    };
    tree(tree, 0, 0);
    for (uint8_t b : plain)
        w.field(b, 8);
    return w.out;
}

// A fork as it is stored: its method, packed bytes and decoded bytes.
struct Fork {
    // The headers take the lengths and checksums from plain and the stored lengths from packed. A
    // test can break the match between the two on purpose.
    uint8_t method = 0;
    Bytes packed, plain;
};

Fork stored(const Bytes &plain)
{
    return Fork{0, plain, plain};
}

struct SitItem {
    // The items are a flat list: a FOLDER holds what follows it up to its own END, and the
    // builders rely on the two being balanced.
    enum { FILE, FOLDER, END } kind;
    std::string name;
    Fork data, rsrc;
    uint32_t type = 0, creator = 0;
    uint16_t flags = 0;
};

// A classic archive: the 22-byte header, then 112-byte entry headers, each
// file's resource and data fork after its header.
Bytes make_sit(const std::vector<SitItem> &items, size_t prefix = 0)
{
    // The prefix is filled with 0x55 so that it cannot be read as zeros or as a signature, and
    // start is what the archive's own offsets count from.
    Bytes b(prefix, 0x55);
    size_t start = b.size();
    for (char c : std::string("SIT!"))
        b.push_back(uint8_t(c));
    // The header counts entries at the top level, so what lies in a folder is left out and an END
    // is not counted.
    uint32_t top = 0;
    int depth = 0;
    for (const SitItem &i : items) {
        if (depth == 0 && i.kind != SitItem::END)
            top++;
        depth += i.kind == SitItem::FOLDER ? 1 : i.kind == SitItem::END ? -1 : 0;
    }
    be16(b, top);
    // A place for the archive's length, which is known at the end and filled in there.
    be32(b, 0);
    for (char c : std::string("rLau"))
        b.push_back(uint8_t(c));
    b.push_back(1);
    b.resize(start + 22, 0);
    for (const SitItem &i : items) {
        Bytes h(112, 0);
        // Folder starts and ends carry the marker in both method bytes, 32 to open and 33 to
        // close.
        uint8_t marker = i.kind == SitItem::FOLDER ? 32 : 33;
        h[0] = i.kind == SitItem::FILE ? i.rsrc.method : marker;
        h[1] = i.kind == SitItem::FILE ? i.data.method : marker;
        h[2] = uint8_t(i.name.size());
        // The name field runs from byte 3 to byte 65, so a name must not be longer than 63 bytes.
        std::memcpy(&h[3], i.name.data(), i.name.size());
        set_be32(h, 66, i.type);
        set_be32(h, 70, i.creator);
        set_be16(h, 74, i.flags);
        set_be32(h, 84, uint32_t(i.rsrc.plain.size()));
        set_be32(h, 88, uint32_t(i.data.plain.size()));
        set_be32(h, 92, uint32_t(i.rsrc.packed.size()));
        set_be32(h, 96, uint32_t(i.data.packed.size()));
        set_be16(h, 100, crc16_arc_update(0, i.rsrc.plain.data(), i.rsrc.plain.size()));
        set_be16(h, 102, crc16_arc_update(0, i.data.plain.data(), i.data.plain.size()));
        // Has to be the last field set, since it covers the others.
        set_be16(h, 110, crc16_arc_update(0, h.data(), 110));
        b.insert(b.end(), h.begin(), h.end());
        // The resource fork is stored before the data fork; the test on data_offset depends on it.
        b.insert(b.end(), i.rsrc.packed.begin(), i.rsrc.packed.end());
        b.insert(b.end(), i.data.packed.begin(), i.data.packed.end());
    }
    // Counted from the signature and not from the prefix. An appended second archive therefore
    // lies outside it.
    set_be32(b, start + 6, uint32_t(b.size() - start));
    return b;
}

struct Expected {
    std::string path;
    Bytes data, rsrc;
    uint32_t type = 0, creator = 0;
    uint16_t flags = 0;
};

// What the reader lists and extracts, both through fork sources and whole.
void expect_members(archive_t *a, const std::vector<std::string> &paths,
                    const std::vector<Expected> &files)
{
    // Compares the full list in order, so a missing, extra or misplaced entry is seen before the
    // forks are looked at.
    EXPECT_EQ(paths_of(a), paths);
    for (const Expected &f : files) {
        SCOPED_TRACE(f.path);
        int32_t i = archive_find_entry(a, f.path.c_str());
        // A member that is not found ends the helper, because the entry is used right after.
        ASSERT_GE(i, 0);
        const archive_entry_t *e = archive_entry_at(a, i);
        EXPECT_EQ(e->mac_type, f.type);
        EXPECT_EQ(e->mac_creator, f.creator);
        EXPECT_EQ(e->finder_flags, f.flags);
        EXPECT_EQ(e->data_length, f.data.size());
        EXPECT_EQ(e->rsrc_length, f.rsrc.size());
        // Both forks are read by two routes, as a source and as an extraction, and both must give
        // the same bytes. An empty fork goes through this too.
        for (int fork : {ARCHIVE_FORK_DATA, ARCHIVE_FORK_RSRC}) {
            const Bytes &want = fork == ARCHIVE_FORK_RSRC ? f.rsrc : f.data;
            ForkRead r = read_fork(a, i, fork);
            EXPECT_EQ(r.rc, 0) << r.error;
            EXPECT_EQ(r.bytes, want) << "fork " << fork;
            ForkRead x = extract(a, i, fork);
            EXPECT_EQ(x.error, "");
            EXPECT_EQ(x.bytes, want) << "fork " << fork;
        }
    }
}

// unar's extraction of the same archive: each file's data fork and, from
// its AppleDouble companion, the resource fork and the Finder information.
void expect_unar(const Bytes &archive, const char *name, const std::vector<Expected> &files)
{
    // The skip returns from this helper alone; the caller goes on with its next step.
    if (!have_tool("unar"))
        GTEST_SKIP() << "unar is not installed";
    tqtest::TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file(name), archive));
    std::string out;
    ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && lsar -t " + name, &out), 0) << out;
    // The listing tool checks the checksums of the archive as well, so a builder that writes a
    // wrong one is caught here, apart from the reader under test.
    EXPECT_NE(out.find(" 0 failed"), std::string::npos) << out;
    // One member at a time: this unar fails on some runs of several.
    ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && lsar " + name, &out), 0) << out;
    // The first line names the archive, so the members are one fewer than the lines.
    size_t members = size_t(std::count(out.begin(), out.end(), '\n')) - 1;
    for (size_t i = 0; i < members; i++)
        sh(dir,
           "unar -q -f -D -k visible -o out -i " + std::string(name) + " " + std::to_string(i));
    for (const Expected &f : files) {
        SCOPED_TRACE(std::string("unar: ") + f.path);
        std::string path = "out/" + f.path;
        // A slash in a name is listed as a colon by the reader, and the tool leaves an underscore
        // in that place on disk.
        std::replace(path.begin(), path.end(), ':', '_');
        EXPECT_EQ(tqtest::read_file(dir.file(path)), f.data);
        Bytes ad = tqtest::read_file(dir.file(path + ".rsrc"));
        if (f.rsrc.empty()) {  // unar writes Finder information only beside a resource fork
            EXPECT_TRUE(ad.empty());
            continue;
        }
        applesingle_t parsed{};
        ASSERT_EQ(applesingle_parse(ad.data(), ad.size(), &parsed), 0);
        EXPECT_EQ(Bytes(parsed.resource_fork.bytes,
                        parsed.resource_fork.bytes + parsed.resource_fork.length),
                  f.rsrc);
        // The type and creator are the first eight bytes of the Finder information; the flags end
        // at byte 10.
        ASSERT_GE(parsed.finder_info.length, 10u);
        const uint8_t *fi = parsed.finder_info.bytes;
        EXPECT_EQ(archive_be32(fi), f.type);
        EXPECT_EQ(archive_be32(fi + 4), f.creator);
    }
}

// Method 13 with both trees, and what it decodes to.
Fork sit13_fork()
{
    Sit13Writer w(0);
    w.literals("abcdefghijklmnop");
    w.match(5, 4, 5);
    w.literals("X");
    w.match(3, 1);
    w.literals("YZ");
    w.match(60, 5, 3);  // distance 16 + 3 + 1 = 20
    Bytes plain = bytes_of("abcdefghijklmnopcdefgXgXgYZ");
    // 60 bytes from 20 back repeat the last 20 bytes three times, so each byte read may be one the
    // loop has just added.
    for (int i = 0; i < 60; i++)
        plain.push_back(plain[plain.size() - 20]);
    return Fork{13, w.w.out, plain};
}

TEST(ArchiveStuffIt, ClassicArchivesListAndExtract)
{
    // Starts with 500 bytes of 0x90 to exercise the escape, then goes on with ordinary text.
    Bytes text = pattern(3000, 11), runs(500, 0x90), lzw = pattern(70000, 12);
    runs.insert(runs.end(), text.begin(), text.begin() + 700);
    Bytes huff = pattern(900, 13);
    Fork m13 = sit13_fork();
    // Nests a folder in a folder and puts files after the inner and the outer end, so a reader
    // that lost count of the levels would list them in the wrong place.
    std::vector<SitItem> items = {
        {SitItem::FILE, "Read Me", stored(text), Fork{1, rle90_encode(runs), runs}, 0x54455854,
         0x74747874, 0x0100},
        {SitItem::FOLDER, "Folder", {}, {}},
        {SitItem::FOLDER, "Sub/Dir", {}, {}},
        {SitItem::FILE, "LZW", Fork{2, sit2_encode(lzw), lzw}, Fork{3, sit3_encode(huff), huff},
         0x41424344, 0x45464748, 0},
        {SitItem::END, "", {}, {}},
        {SitItem::FILE, "Thirteen", m13, {}, 0x3F3F3F3F, 0x21212121, 0x4000},
        {SitItem::END, "", {}, {}},
        {SitItem::FILE, "Last", stored(Bytes()), {}, 0x4C415354, 0x21212121, 0},
    };
    std::vector<std::string> paths = {
        "Read Me", "Folder/", "Folder/Sub:Dir/", "Folder/Sub:Dir/LZW", "Folder/Thirteen", "Last"};
    std::vector<Expected> files = {
        {"Read Me", text, runs, 0x54455854, 0x74747874, 0x0100},
        {"Folder/Sub:Dir/LZW", lzw, huff, 0x41424344, 0x45464748, 0},
        {"Folder/Thirteen", m13.plain, {}, 0x3F3F3F3F, 0x21212121, 0x4000},
        {"Last", {}, {}, 0x4C415354, 0x21212121, 0},
    };
    // Behind a 128-byte prefix, as in a MacBinary wrapper, offsets count from
    // the signature.
    for (size_t prefix : {size_t(0), size_t(128)}) {
        SCOPED_TRACE(prefix);
        Bytes sit = make_sit(items, prefix);
        Opened o;
        open_bytes(sit, "t.sit", &o);
        ASSERT_NE(o.archive, nullptr) << o.error;
        EXPECT_STREQ(archive_format_name(o.archive), "sit");
        expect_members(o.archive, paths, files);
        const archive_entry_t *e = archive_entry_at(o.archive, 0);
        EXPECT_EQ(e->data_access, ARCHIVE_ACCESS_STORED);  // a sub-range, no decoder
        // Prefix, archive header, entry header and the packed resource fork come before the data,
        // so a reader that forgot any of them would be off here.
        EXPECT_EQ(e->data_offset, prefix + 22 + 112 + rle90_encode(runs).size());
        EXPECT_EQ(e->rsrc_access, ARCHIVE_ACCESS_SEQUENTIAL);
        if (prefix == 0)
            expect_unar(sit, "t.sit", files);
    }
}

// Streams of each predefined method-13 set in a classic archive: the reader
// and unar, an independent decoder of the sets, extract the same bytes.
TEST(ArchiveStuffIt, PredefinedMethodThirteenSets)
{
    std::vector<Sit13Set> sets = sit13_sets();
    if (sets.empty())
        GTEST_SKIP() << "no reference data";
    std::vector<SitItem> items;
    std::vector<std::string> paths;
    std::vector<Expected> files;
    for (uint32_t n = 1; n <= 5; n++) {
        Sit13SetStream d = sit13_set_stream(sets[n - 1], n * 16);
        // The resource fork takes the sets in the opposite order and a low nibble of 9, so the two
        // forks of a file differ except for set 3.
        Sit13SetStream r = sit13_set_stream(sets[5 - n], (6 - n) * 16 + 9);
        std::string name = "Set " + std::to_string(n);
        items.push_back({SitItem::FILE, name, Fork{13, d.packed, d.plain},
                         Fork{13, r.packed, r.plain}, 0x54455854, 0x53455453, 0});
        paths.push_back(name);
        files.push_back({name, d.plain, r.plain, 0x54455854, 0x53455453, 0});
    }
    Bytes sit = make_sit(items);
    Opened o;
    open_bytes(sit, "t.sit", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    expect_members(o.archive, paths, files);
    expect_unar(sit, "t.sit", files);
}

// Compact Pro's run-length code with runs of 3 or more; the bytes hold no
// 0x81.
Bytes cpt_rle_encode(const Bytes &plain)
{
    Bytes out;
    for (size_t i = 0; i < plain.size();) {
        // At most 255, the largest count a byte can hold; a longer run goes on as a new one.
        size_t run = run_length(plain, i, 255);
        out.push_back(plain[i]);
        if (run >= 3) {
            // The count includes the byte already written: five r's become r, 0x81, 0x82, 5.
            out.insert(out.end(), {0x81, 0x82, uint8_t(run)});
        } else {
            run = 1;
        }
        i += run;
    }
    return out;
}

// cpt-lzh with greedy matches of 3 to 63 bytes found through the last
// position of each 3-byte string.
Bytes cpt_lzh_encode(const Bytes &plain)
{
    // Codes matches and literals through LzhWriter, which starts new blocks by itself as the cost
    // builds up.
    LzhWriter w;
    std::map<uint32_t, size_t> last;
    auto key = [&](size_t i) {
        return uint32_t(plain[i] << 16 | plain[i + 1] << 8 | plain[i + 2]);
    };
    for (size_t i = 0; i < plain.size();) {
        size_t length = 0, distance = 0;
        // A position with fewer than three bytes left has no key, and the tail goes out as
        // literals.
        if (i + 3 <= plain.size()) {
            auto found = last.find(key(i));
            if (found != last.end() && i - found->second <= 8192) {
                distance = i - found->second;
                // 63 is the largest length a 6-bit code holds. The comparison may run past i, so a
                // match is allowed to overlap what it produces.
                while (length < 63 && i + length < plain.size() &&
                       plain[i + length] == plain[i + length - distance])
                    length++;
            }
        }
        size_t step = length >= 3 ? length : 1;
        if (length >= 3)
            w.match(uint32_t(length), uint32_t(distance % 8192));
        else
            w.literal(plain[i]);
        // Enters the positions a match has covered as well as its start, the latest one winning.
        // It comes after the search, so a position does not find itself and the distance is at
        // least 1.
        for (size_t j = i; j < i + step; j++)
            if (j + 3 <= plain.size())
                last[key(j)] = j;
        i += step;
    }
    return w.w.out;
}

struct CptItem {
    std::string name;
    // Folders inside count too: a folder holding one file and a subfolder with one file has 3.
    int inside = -1;  // a folder: the entries it holds at all depths
    Bytes data, rsrc;
    bool data_lzh = false, rsrc_lzh = false;
    uint32_t type = 0, creator = 0;
    uint16_t flags = 0;
    uint16_t entry_flags = 0;  // beyond the LZH bits
};

Bytes cpt_pack(const Bytes &plain, bool lzh)
{
    // The run-length stage comes first and the LZ stage works on its output, so a reader undoes
    // them in the reverse order.
    Bytes rle = cpt_rle_encode(plain);
    return lzh ? cpt_lzh_encode(rle) : rle;
}

// The 8-byte header, the forks, then the directory of the entries in order.
Bytes make_cpt(const std::vector<CptItem> &items)
{
    Bytes b = {1, 1, 0, 0, 0, 0, 0, 0};
    // Four bytes of checksum, two of entry count and one more that stays zero.
    Bytes dir(7, 0);
    set_be16(dir, 4, uint32_t(items.size()));
    for (const CptItem &i : items) {
        // The top bit of the name length marks a folder, which leaves 127 as the longest name.
        dir.push_back(uint8_t(i.name.size() | (i.inside >= 0 ? 0x80 : 0)));
        dir.insert(dir.end(), i.name.begin(), i.name.end());
        if (i.inside >= 0) {
            // A folder's record is just its name and this count, so it ends here and adds no fork
            // bytes.
            be16(dir, uint32_t(i.inside));
            continue;
        }
        Bytes rsrc = cpt_pack(i.rsrc, i.rsrc_lzh), data = cpt_pack(i.data, i.data_lzh);
        dir.push_back(1);
        // Taken before the forks are appended, so it is where the resource fork will start. The
        // data fork has no offset of its own: it follows directly.
        be32(dir, uint32_t(b.size()));
        be32(dir, i.type);
        be32(dir, i.creator);
        be32(dir, 0);
        be32(dir, 0);
        be16(dir, i.flags);
        // Both forks' CRC-32, left uninverted.
        uint32_t crc = crc32_update(0, i.rsrc.data(), i.rsrc.size());
        // Runs on from the resource fork's value, so one checksum covers both forks in the order
        // they are stored.
        be32(dir, ~crc32_update(crc, i.data.data(), i.data.size()));
        be16(dir, uint32_t(i.entry_flags | (i.rsrc_lzh ? 2 : 0) | (i.data_lzh ? 4 : 0)));
        be32(dir, uint32_t(i.rsrc.size()));
        be32(dir, uint32_t(i.data.size()));
        be32(dir, uint32_t(rsrc.size()));
        be32(dir, uint32_t(data.size()));
        b.insert(b.end(), rsrc.begin(), rsrc.end());
        b.insert(b.end(), data.begin(), data.end());
    }
    // Covers everything after itself, so it must wait until the last entry is in. Appending the
    // directory afterwards makes the offset in the header equal to b's size at this point.
    set_be32(dir, 0, ~crc32_update(0, dir.data() + 4, dir.size() - 4));
    set_be32(b, 4, uint32_t(b.size()));
    b.insert(b.end(), dir.begin(), dir.end());
    return b;
}

Bytes no_0x81(Bytes b)
{
    // Clearing the top bit leaves no byte above 0x7F, so the escape 0x81 cannot occur and the
    // simple encoder needs no case for it.
    for (uint8_t &x : b)
        x &= 0x7F;
    return b;
}

TEST(ArchiveCompactPro, ArchivesListAndExtract)
{
    Bytes text = no_0x81(pattern(20000, 21)), runs(700, 'r'), small = no_0x81(pattern(300, 22));
    runs.insert(runs.end(), text.begin(), text.begin() + 500);
    // Mostly literals: its LZH stream spans several blocks.
    Bytes noise(200000);
    uint32_t seed = 5;
    for (uint8_t &x : noise)
        x = uint8_t((seed = seed * 1103515245u + 12345u) >> 16 & 0x7F);
    // Folder counts 3 entries because Sub and its file are both among them. The four combinations
    // of packed and plain forks all occur, and a/b puts a slash in a name.
    std::vector<CptItem> items = {
        {"Stored", -1, small, runs, false, false, 0x54455854, 0x43505421, 0x0100},
        {"Folder", 3, {}, {}},
        {"Packed", -1, text, runs, true, true, 0x41424344, 0x45464748, 0x2000},
        {"Sub", 1, {}, {}},
        {"a/b", -1, runs, {}, true, false, 0x3F3F3F3F, 0x3F3F3F3F, 0},
        {"Top", -1, {}, small, false, true, 0x74797065, 0x63726561, 0},
        {"Noise", -1, noise, {}, true, false, 0, 0, 0},
    };
    std::vector<Expected> files = {
        {"Stored", small, runs, 0x54455854, 0x43505421, 0x0100},
        {"Folder/Packed", text, runs, 0x41424344, 0x45464748, 0x2000},
        {"Folder/Sub/a:b", runs, {}, 0x3F3F3F3F, 0x3F3F3F3F, 0},
        {"Top", {}, small, 0x74797065, 0x63726561, 0},
        {"Noise", noise, {}, 0, 0, 0},
    };
    Bytes cpt = make_cpt(items);
    Opened o;
    open_bytes(cpt, "t.cpt", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_STREQ(archive_format_name(o.archive), "cpt");
    expect_members(
        o.archive,
        {"Stored", "Folder/", "Folder/Packed", "Folder/Sub/", "Folder/Sub/a:b", "Top", "Noise"},
        files);
    // Entry 2 is Folder/Packed, with LZH in both forks.
    const archive_entry_t *e = archive_entry_at(o.archive, 2);
    EXPECT_EQ(e->data_method, 1);
    EXPECT_EQ(e->rsrc_method, 1);
    EXPECT_EQ(e->data_offset, e->rsrc_offset + e->rsrc_packed);
    expect_unar(cpt, "t.cpt", files);
}

// A StuffIt 5 archive: the 100-byte header, then per entry header 1 (with
// its CRC), header 2, the resource fork information, and the forks.
// Version 1 entries carry 4 more bytes after header 2.
Bytes make_sit5(const std::vector<SitItem> &items, int version = 1, size_t prefix = 0)
{
    Bytes b(prefix, 0x55);
    size_t start = b.size();
    std::string text =
        "StuffIt (c)1997-2001 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n";
    b.insert(b.end(), text.begin(), text.end());
    // Pads the signature text out to the 100-byte header; the fields are then set at their places.
    b.resize(start + 100, 0);
    b[start + 82] = 5;
    // A folder's offset is needed twice, as the parent in its members' headers and again in its
    // end record.
    std::vector<size_t> folders;  // offsets of the open folders' headers
    uint32_t top = 0;
    for (size_t n = 0; n < items.size(); n++) {
        const SitItem &i = items[n];
        if (i.kind == SitItem::END) {
            // The folder's end: a bare header 1 with the data length all ones.
            Bytes h(48, 0);
            set_be32(h, 0, 0xA5A5A5A5);
            h[4] = uint8_t(version);
            set_be16(h, 6, 48);
            h[9] = 0x40;
            set_be32(h, 26, uint32_t(folders.back()));
            set_be32(h, 34, 0xFFFFFFFF);
            // Computed while bytes 32 and 33 are still zero, then stored there. A reader has to
            // blank the field in the same way.
            set_be16(h, 32, crc16_arc_update(0, h.data(), h.size()));
            b.insert(b.end(), h.begin(), h.end());
            folders.pop_back();
            continue;
        }
        // Anything inside an open folder is reached through the folder and not through the
        // archive's count.
        if (folders.empty())
            top++;
        // Offsets in the records count from the signature, so a prefix must not show up in them.
        size_t at = b.size() - start;
        if (n == 0)
            set_be32(b, start + 94, uint32_t(at));
        Bytes h(48, 0);
        set_be32(h, 0, 0xA5A5A5A5);
        h[4] = uint8_t(version);
        h[9] = i.kind == SitItem::FOLDER ? 0x40 : 0;
        set_be32(h, 26, folders.empty() ? 0 : uint32_t(folders.back()));
        set_be16(h, 30, uint32_t(i.name.size()));
        h.insert(h.end(), i.name.begin(), i.name.end());
        // The name is part of header 1, so the length can be set only after it has been added: 48
        // plus the name.
        set_be16(h, 6, uint32_t(h.size()));
        if (i.kind == SitItem::FOLDER) {
            // Counts direct members only, unlike the Compact Pro count: the scan notes items at
            // depth 1 and stops when the matching END brings the depth to 0.
            uint32_t inside = 0;
            for (size_t m = n + 1, depth = 1; m < items.size() && depth; m++) {
                inside += depth == 1 && items[m].kind != SitItem::END;
                depth += items[m].kind == SitItem::FOLDER ? 1
                         : items[m].kind == SitItem::END  ? -1
                                                          : 0;
            }
            // The same bytes hold a file's method, so the reader must know which kind of entry it
            // has before it uses them.
            set_be16(h, 46, inside);
        } else {
            set_be32(h, 34, uint32_t(i.data.plain.size()));
            set_be32(h, 38, uint32_t(i.data.packed.size()));
            set_be16(h, 42, crc16_arc_update(0, i.data.plain.data(), i.data.plain.size()));
            h[46] = i.data.method;
        }
        set_be16(h, 32, crc16_arc_update(0, h.data(), h.size()));
        Bytes h2(32, 0);
        // An empty resource fork gets no information block, and the flag in header 2 tells the
        // reader not to expect one.
        bool rsrc = i.kind == SitItem::FILE && !i.rsrc.plain.empty();
        h2[1] = rsrc ? 1 : 0;
        set_be32(h2, 4, i.type);
        set_be32(h2, 8, i.creator);
        set_be16(h2, 12, i.flags);
        if (version == 1)
            h2.resize(36, 0);
        // 14 bytes: two lengths, the checksum, two zero bytes, the method and a final zero.
        if (rsrc) {
            be32(h2, uint32_t(i.rsrc.plain.size()));
            be32(h2, uint32_t(i.rsrc.packed.size()));
            be16(h2, crc16_arc_update(0, i.rsrc.plain.data(), i.rsrc.plain.size()));
            be16(h2, 0);
            h2.push_back(i.rsrc.method);
            h2.push_back(0);
        }
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), h2.begin(), h2.end());
        if (i.kind == SitItem::FOLDER) {
            // Pushed after the folder's own headers are written, so the folder does not become its
            // own parent.
            folders.push_back(at);
            continue;
        }
        if (rsrc)
            b.insert(b.end(), i.rsrc.packed.begin(), i.rsrc.packed.end());
        b.insert(b.end(), i.data.packed.begin(), i.data.packed.end());
    }
    set_be16(b, start + 92, top);
    set_be32(b, start + 84, uint32_t(b.size() - start));
    return b;
}

TEST(ArchiveStuffIt, StuffIt5ArchivesListAndExtract)
{
    Bytes text = pattern(3000, 31), lzw = pattern(5000, 32), huff = pattern(700, 33);
    Fork m13 = sit13_fork();
    // Repeats the classic layout with methods 1, 2, 3 and 13 and adds method 15, once with
    // 512-byte and once with 1024-byte blocks.
    std::vector<SitItem> items = {
        {SitItem::FILE, "Read Me", stored(text), Fork{1, rle90_encode(huff), huff}, 0x54455854,
         0x74747874, 0x0100},
        {SitItem::FOLDER, "Folder", {}, {}},
        {SitItem::FILE, "LZW", Fork{2, sit2_encode(lzw), lzw}, Fork{3, sit3_encode(huff), huff},
         0x41424344, 0x45464748, 0},
        {SitItem::FOLDER, "Inner", {}, {}},
        {SitItem::FILE, "Thirteen", m13, {}, 0x3F3F3F3F, 0x21212121, 0x4000},
        {SitItem::END, "", {}, {}},
        {SitItem::END, "", {}, {}},
        {SitItem::FILE, "Last", stored(huff), {}, 0x4C415354, 0x21212121, 0},
        {SitItem::FILE, "Fifteen", Fork{15, sit15_encode(text), text},
         Fork{15, sit15_encode(huff, 1), huff}, 0x31354D31, 0x21212121, 0},
    };
    std::vector<std::string> paths = {
        "Read Me", "Folder/", "Folder/LZW", "Folder/Inner/", "Folder/Inner/Thirteen",
        "Last",    "Fifteen"};
    std::vector<Expected> files = {
        {"Read Me", text, huff, 0x54455854, 0x74747874, 0x0100},
        {"Folder/LZW", lzw, huff, 0x41424344, 0x45464748, 0},
        {"Folder/Inner/Thirteen", m13.plain, {}, 0x3F3F3F3F, 0x21212121, 0x4000},
        {"Last", huff, {}, 0x4C415354, 0x21212121, 0},
        {"Fifteen", text, huff, 0x31354D31, 0x21212121, 0},
    };
    // The versions differ in the four bytes after header 2, so a reader that ignored the version
    // would look for the resource information in the wrong place.
    for (int version : {1, 3}) {
        for (size_t prefix : {size_t(0), size_t(128)}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(prefix));
            Bytes sit = make_sit5(items, version, prefix);
            Opened o;
            open_bytes(sit, "t5.sit", &o);
            ASSERT_NE(o.archive, nullptr) << o.error;
            EXPECT_STREQ(archive_format_name(o.archive), "sit");
            expect_members(o.archive, paths, files);
            if (prefix == 0)
                expect_unar(sit, "t5.sit", files);
        }
    }
}

// As in classic archives, a StuffIt 5 fork's method is the low 4 bits of
// its method byte.
TEST(ArchiveStuffIt, StuffIt5MethodsTakeTheLowFourBits)
{
    Bytes lzw = pattern(5000, 34), huff = pattern(700, 35);
    std::vector<SitItem> items = {
        {SitItem::FILE, "Flagged", Fork{0x12, sit2_encode(lzw), lzw},
         Fork{0x13, sit3_encode(huff), huff}, 0x41424344, 0x45464748, 0},
        {SitItem::FILE, "Stored", Fork{0x10, huff, huff}, {}, 0x41424344, 0x45464748, 0},
    };
    std::vector<Expected> files = {
        {"Flagged", lzw, huff, 0x41424344, 0x45464748, 0},
        {"Stored", huff, {}, 0x41424344, 0x45464748, 0},
    };
    Bytes sit = make_sit5(items);
    Opened o;
    open_bytes(sit, "t5.sit", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    expect_members(o.archive, {"Flagged", "Stored"}, files);
    // The entry has to show the reduced number, 2 for 0x12 and 3 for 0x13, and the plain fork
    // marked 0x10 must come out as stored.
    EXPECT_EQ(archive_entry_at(o.archive, 0)->data_method, 2);
    EXPECT_EQ(archive_entry_at(o.archive, 0)->rsrc_method, 3);
    expect_unar(sit, "t5.sit", files);
}

// Returns an empty string when the archive opens. Naming a format calls its opener directly, so
// bytes with a spoiled signature still get that format's own message.
std::string open_error(const Bytes &b, const char *format = nullptr)
{
    source_t *src = memory_source(b, "damaged");
    char *error = nullptr;
    archive_t *a = format ? archive_open_format(format, src, nullptr, nullptr, &error)
                          : archive_open(src, nullptr, nullptr, &error);
    std::string text = error ? error : "";
    util_free(error);
    archive_release(a);
    source_release(src);
    return text;
}

// The error of extracting member index's fork, and of reading it as a source.
std::string fork_error(const Bytes &b, int32_t index, int fork)
{
    Opened o;
    open_bytes(b, "damaged", &o);
    // The prefix keeps a refusal at opening apart from a failure in the fork, so a case states at
    // which step the damage has to be noticed.
    if (!o.archive)
        return "open: " + o.error;
    ForkRead whole = extract(o.archive, index, fork);
    ForkRead piecewise = read_fork(o.archive, index, fork);
    // Both ways of reading must agree on whether the fork is good; their wording may differ, and
    // the extraction's is returned.
    EXPECT_EQ(piecewise.rc != 0, !whole.error.empty()) << piecewise.error;
    return whole.error;
}

TEST(ArchiveStuffIt, DamagedArchivesAreRefused)
{
    Bytes text = pattern(400, 41);
    // A single file whose header starts at 22, so a field at h in the header is at 22 + h, and the
    // forks start at 22 + 112.
    auto one = [&](Fork data, Fork rsrc = {}) {
        return make_sit({{SitItem::FILE, "F", data, rsrc, 0, 0, 0}});
    };
    Fork lzw{2, sit2_encode(text), text};
    Bytes bad_crc = one(lzw);
    // Changes the stated checksum of the data fork, then reseals the header so that the fork's
    // checksum is what fails.
    bad_crc[22 + 102] ^= 1;
    reseal_classic(bad_crc, 22);
    char crc_text[40];
    std::snprintf(crc_text, sizeof crc_text, "%04X, not the stated 0x%04X",
                  crc16_arc_update(0, text.data(), text.size()), archive_be16(&bad_crc[22 + 102]));
    // Stored forks with their last byte changed.
    Bytes changed = text;
    changed.back() ^= 0x20;
    Bytes bad_data = one(stored(text)), bad_rsrc = one(stored(text), stored(text));
    bad_data.back() ^= 0x20;
    // The last byte of the resource fork, which lies before the data fork and so not at the end of
    // the archive.
    bad_rsrc[22 + 112 + text.size() - 1] ^= 0x20;
    char stored_text[80];
    std::snprintf(stored_text, sizeof stored_text,
                  "SIT: copy: the decoded bytes' checksum is 0x%X, not the stated 0x%X",
                  crc16_arc_update(0, changed.data(), changed.size()),
                  crc16_arc_update(0, text.data(), text.size()));
    Fork short_lzw = lzw;
    short_lzw.packed.resize(lzw.packed.size() / 2);
    BitWriter wide(true);  // 513 nodes
    for (int i = 0; i < 256; i++)
        wide.bit(0);
    for (int i = 0; i < 257; i++) {
        wide.bit(1);
        wide.field(uint32_t(i), 8);
    }
    // Method 0 copies, so 100 stored bytes cannot make the stated 400.
    Fork packed_short{0, Bytes(text.begin(), text.begin() + 100), text};
    Fork method5{5, text, text};
    Bytes past = one(stored(text));
    past.resize(past.size() - 1);
    // The entry header itself damaged, and the archive header's count
    // raised past the entries or lowered below them.
    Bytes header = one(stored(text));
    // The low byte of the data fork's stored length, left without a reseal: the header's own
    // checksum has to catch it.
    header[22 + 99] ^= 0x10;
    Bytes raised = one(stored(text));
    // The low byte of the entry count at offset 4.
    raised[5] = 2;
    Bytes lowered = make_sit({{SitItem::FILE, "F", stored(text), {}, 0, 0, 0},
                              {SitItem::FILE, "G", stored(text), {}, 0, 0, 0}});
    lowered[5] = 1;
    Fork big{0, {}, {}};
    Bytes huge = one(big);
    set_be32(huge, 22 + 88, 0x50000000);
    // Both lengths are 0x50000000, with no data behind them. This is refused at opening as running
    // past the end, before the size limit comes into play.
    set_be32(huge, 22 + 96, 0x50000000);
    reseal_classic(huge, 22);
    struct Case {
        const char *what;
        Bytes archive;
        int fork;
        std::string error;
    } cases[] = {
        {"a bad fork CRC", bad_crc, 0,
         std::string("SIT: sit2: the decoded bytes' checksum is 0x") + crc_text},
        {"a truncated LZW stream", one(short_lzw), 0,
         "SIT: sit2: the stream ends short of its size"},
        {"an impossible Huffman tree", one(stored(text), Fork{3, wide.out, text}), 1,
         "SIT: sit3: tree exceeds 512 nodes"},
        {"method 0 packed short", one(packed_short), 0, "SIT: method 0 packed (100) < raw (400)"},
        {"method 5", one(method5), 0, "SIT: unsupported compression method 5"},
        {"a fork past the end", past, 0, "open: SIT classic: fork data extends past archive end"},
        {"an entry header's stored length", header, 0,
         "open: SIT classic: entry header CRC mismatch at offset 22"},
        {"a count past the entries", raised, 0,
         "open: SIT classic: the archive ends after 1 of its 2 entries"},
        {"a count below the entries", lowered, 0,
         "open: SIT classic: the entries end at offset " + std::to_string(22 + 112 + 400) +
             ", before the archive's length " + std::to_string(lowered.size())},
        {"a stored data fork changed", bad_data, 0, stored_text},
        {"a stored resource fork changed", bad_rsrc, 1, stored_text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fork_error(c.archive, 0, c.fork), c.error);
    }

    // A stored fork read from its start to its end is checked as its
    // extraction is; read anywhere else it is the archive's bytes as they are.
    Opened d;
    open_bytes(bad_data, "bad_data", &d);
    ASSERT_NE(d.archive, nullptr) << d.error;
    // This message names the member, while the extraction's names the two checksums.
    EXPECT_EQ(read_fork(d.archive, 0, 0).error, "SIT: 'F' data fork CRC mismatch");
    source_t *s = archive_open_fork(d.archive, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    uint8_t tail[10];
    // Ten bytes from the end are returned with the change in them and no error: a partial read
    // sees too little to check a sum over the whole fork.
    EXPECT_EQ(source_read(s, text.size() - sizeof tail, tail, sizeof tail), 0);
    EXPECT_EQ(Bytes(tail, tail + sizeof tail), Bytes(changed.end() - sizeof tail, changed.end()));
    source_release(s);
    Opened r;
    open_bytes(bad_rsrc, "bad_rsrc", &r);
    ASSERT_NE(r.archive, nullptr) << r.error;
    EXPECT_EQ(read_fork(r.archive, 0, 1).error, "SIT: 'F' resource fork CRC mismatch");
    // The damage is in the other fork, so this one must still read in full.
    EXPECT_EQ(read_fork(r.archive, 0, 0).bytes, text);

    // Over the member limit, a fork is refused before anything is decoded;
    // the forks stored plainly are sub-ranges, so the decoder is reached
    // through extraction.
    Opened o;
    open_bytes(huge, "huge", &o);
    EXPECT_EQ(o.archive, nullptr);
    EXPECT_EQ(o.error, "SIT classic: fork data extends past archive end");
    // Makes the stored length true by adding that many bytes, so that the archive opens and the
    // stated raw length is what gets refused.
    huge.resize(huge.size() + 0x100, 0);
    set_be32(huge, 22 + 96, 0x100);
    // The write covers four bytes, so besides the two methods it clears the name's length and its
    // first character.
    set_be32(huge, 22, 0x02020000);  // methods 2 and 2
    reseal_classic(huge, 22);
    EXPECT_EQ(fork_error(huge, 0, 0),
              "SIT: fork declares 1342177280 bytes, over the 1024 MiB limit");

    // An encryption flag above the method's low 4 bits is ignored.
    Bytes flagged = one(lzw);
    flagged[22 + 1] = 0x12;
    reseal_classic(flagged, 22);
    Opened f;
    open_bytes(flagged, "flagged", &f);
    ASSERT_NE(f.archive, nullptr) << f.error;
    EXPECT_EQ(archive_entry_at(f.archive, 0)->data_method, 2);
    EXPECT_EQ(extract(f.archive, 0, 0).bytes, text);
}

// A classic header whose resource or data method byte is 34 or more is no
// file: it is passed over, the next header following it directly; 33 ends
// the folder instead. Inside a folder the file after it stays in the folder;
// at the top level it counts as one of the archive's entries.
TEST(ArchiveStuffIt, ClassicHeadersWithMethodBytesFromThirtyFourAreSkipped)
{
    for (bool in_folder : {true, false}) {
        for (bool rsrc : {false, true}) {
            // The values stand at and just above the closing marker, at 63 and at the top of the
            // byte's range.
            for (uint8_t method : {33, 34, 35, 63, 255}) {
                SCOPED_TRACE(::testing::Message()
                             << (in_folder ? "in a folder" : "at the top")
                             << (rsrc ? ", resource" : ", data") << " method byte " << int(method));
                SitItem odd = {SitItem::FILE, "odd", {}, {}};
                (rsrc ? odd.rsrc : odd.data).method = method;
                std::vector<SitItem> items;
                std::vector<std::string> want;
                if (in_folder) {
                    items = {{SitItem::FOLDER, "F", {}, {}},
                             odd,
                             {SitItem::FILE, "in", stored(bytes_of("in")), {}},
                             {SitItem::END, "", {}, {}},
                             {SitItem::FILE, "after", stored(bytes_of("after")), {}}};
                    want = {"F/", "F/in", "after"};
                } else {
                    // The odd header still counts towards the archive's two entries. If it did
                    // not, the reader would miss its count after the second.
                    items = {odd, {SitItem::FILE, "after", stored(bytes_of("after")), {}}};
                    want = {"after"};
                }
                Opened o;
                open_bytes(make_sit(items), "odd.sit", &o);
                if (in_folder && method == 33) {
                    // 33 closes F: "in" is the second and last top-level
                    // entry, and the headers after it, inside the archive's
                    // length, would go unread.
                    EXPECT_EQ(o.archive, nullptr);
                    EXPECT_NE(o.error.find("before the archive's length"), std::string::npos)
                        << o.error;
                    continue;
                }
                ASSERT_NE(o.archive, nullptr) << o.error;
                EXPECT_EQ(paths_of(o.archive), want);
                // Looks up the last expected file by its path, so it must be in the root and not
                // in a folder left open.
                int32_t last = archive_find_entry(o.archive, want.back().c_str());
                ASSERT_GE(last, 0);
                EXPECT_EQ(read_fork(o.archive, last, ARCHIVE_FORK_DATA).bytes,
                          bytes_of(want.back().substr(want.back().find('/') + 1)));
            }
        }
    }
}

TEST(ArchiveStuffIt, StructuralLimits)
{
    // Classic folders 11 deep: the 11th adds no record; its file lands in
    // the 10th.
    std::vector<SitItem> deep;
    std::string path;
    for (int i = 0; i < 11; i++) {
        deep.push_back({SitItem::FOLDER, "d" + std::to_string(i), {}, {}});
        if (i < 10)
            path += "d" + std::to_string(i) + "/";
    }
    deep.push_back({SitItem::FILE, "f", stored(bytes_of("x")), {}});
    for (int i = 0; i < 11; i++)
        deep.push_back({SitItem::END, "", {}, {}});
    Opened o;
    open_bytes(make_sit(deep), "deep.sit", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    // Ten folders and the file; the eleventh folder does not appear.
    ASSERT_EQ(archive_entry_count(o.archive), 11);
    EXPECT_EQ(std::string(archive_entry_at(o.archive, 10)->path), path + "f");
    EXPECT_EQ(std::string(archive_entry_at(o.archive, 9)->path) + "/", path);

    // Folders d0 to d11 with a file inside the deepest, one after each
    // folder's end and one at the root: the ignored levels' ends close
    // nothing, so every later file keeps its folder. lsar lists them all in
    // place; the reader puts what lies past 10 levels in the 10th.
    std::vector<SitItem> deeper = {{SitItem::FILE, "r", stored(bytes_of("root")), {}}};
    for (int i = 0; i < 12; i++)
        deeper.push_back({SitItem::FOLDER, "d" + std::to_string(i), {}, {}});
    deeper.push_back({SitItem::FILE, "in", stored(bytes_of("in")), {}});
    // Goes outwards one level at a time. A reader that closed a real folder on the end of an
    // ignored one would put the later files a level too high.
    for (int i = 11; i >= 0; i--) {
        deeper.push_back({SitItem::END, "", {}, {}});
        std::string name = "f" + std::to_string(i);
        deeper.push_back({SitItem::FILE, name, stored(bytes_of(name)), {}});
    }
    Bytes deeper_sit = make_sit(deeper);
    Opened d;
    open_bytes(deeper_sit, "deeper.sit", &d);
    ASSERT_NE(d.archive, nullptr) << d.error;
    std::vector<std::string> files;
    for (const std::string &p : paths_of(d.archive))
        if (p.back() != '/')
            files.push_back(p);
    std::vector<std::string> want = {"r", path + "in"};
    for (int i = 11; i >= 0; i--) {
        std::string folders;
        // f11 comes after d11 has closed, inside d10, which is the eleventh level; it is cut to
        // ten folders, as f10 is. f0 follows the end of d0 and is in the root.
        for (int k = 0; k < std::min(i, 10); k++)
            folders += "d" + std::to_string(k) + "/";
        want.push_back(folders + "f" + std::to_string(i));
    }
    EXPECT_EQ(files, want);
    for (const std::string &f : files) {
        ForkRead r = read_fork(d.archive, archive_find_entry(d.archive, f.c_str()), 0);
        std::string leaf = f.substr(f.rfind('/') + 1);
        EXPECT_EQ(r.bytes, bytes_of(leaf == "r" ? "root" : leaf)) << f;
    }
    if (have_tool("lsar")) {
        tqtest::TempDir dir;
        ASSERT_TRUE(tqtest::write_file(dir.file("deeper.sit"), deeper_sit));
        std::string out;
        ASSERT_EQ(tqtest::run("cd '" + dir.path() + "' && lsar deeper.sit", &out), 0) << out;
        std::vector<std::string> listed;
        std::istringstream lines(out);
        // Reuses out for the line to be dropped; lines has its own copy of the text.
        std::getline(lines, out);  // the archive's own line
        for (std::string line; std::getline(lines, line);) {
            std::string leaf = line.substr(line.rfind('/') + 1);
            if (leaf.empty() || leaf[0] == 'd')
                continue;
            // Past 10 levels the reader keeps the 10th folder.
            std::string kept;
            size_t from = 0;
            // Steps past at most ten slashes and then adds the leaf, which turns the tool's full
            // path into the shortened one the reader should give.
            for (int level = 0; level < 10; level++) {
                size_t slash = line.find('/', from);
                if (slash == std::string::npos)
                    break;
                from = slash + 1;
            }
            kept = line.substr(0, from) + leaf;
            listed.push_back(kept);
        }
        EXPECT_EQ(listed, want) << out;
    }

    // A classic archive that also holds StuffIt 5's texts later is classic.
    Bytes both = make_sit({{SitItem::FILE, "c", stored(bytes_of("classic")), {}}});
    Bytes five = make_sit5({{SitItem::FILE, "5", stored(bytes_of("five")), {}}});
    // The appended bytes lie beyond the classic archive's stated length, so they belong to nothing
    // and must not change the format that is chosen.
    both.insert(both.end(), five.begin(), five.end());
    Opened b;
    open_bytes(both, "both.sit", &b);
    ASSERT_NE(b.archive, nullptr) << b.error;
    EXPECT_EQ(paths_of(b.archive), std::vector<std::string>{"c"});

    // 65537 records: a folder and 65536 files.
    std::vector<SitItem> many = {{SitItem::FOLDER, "many", {}, {}}};
    // The files sit in a folder because the header's count of top-level entries is 16 bits wide.
    many.resize(65537, SitItem{SitItem::FILE, "f", {}, {}});
    many.push_back({SitItem::END, "", {}, {}});
    EXPECT_EQ(open_error(make_sit(many)), "SIT: too many files in archive (limit 65536)");
    // Drops the END and one file, which leaves the folder and 65535 files: exactly the limit,
    // which is still accepted.
    many.resize(65536);
    many.push_back({SitItem::END, "", {}, {}});
    Opened m;
    open_bytes(make_sit(many), "many.sit", &m);
    EXPECT_EQ(archive_entry_count(m.archive), 65536);
}

TEST(ArchiveStuffIt, DamagedStuffIt5Headers)
{
    Bytes text = pattern(300, 51);
    std::vector<SitItem> items = {{SitItem::FILE, "F", stored(text), {}, 0, 0, 0}};
    constexpr size_t kPrefix = 128, kAt = kPrefix + 100;  // the entry, 100 from the signature
    Bytes good = make_sit5(items, 1, kPrefix);
    // Flips bits in the good archive and, if asked, recomputes the header's checksum so that the
    // later checks are reached. Version 1 with 3 flipped becomes 2.
    auto damaged = [&](size_t at, uint8_t x, bool fix_crc) {
        Bytes b = good;
        b[at] ^= x;
        if (fix_crc) {
            // Read from the damaged header, so an edit to the length field would be respected too.
            size_t length = archive_be16(&b[kAt + 6]);
            // The checksum is taken with its own field at zero, so the old value has to go first.
            set_be16(b, kAt + 32, 0);
            set_be16(b, kAt + 32, crc16_arc_update(0, &b[kAt], length));
        }
        return b;
    };
    Bytes encrypted = good;
    encrypted[kAt + 9] |= 0x20;
    encrypted[kAt + 47] = 4;
    set_be16(encrypted, kAt + 32, 0);
    set_be16(encrypted, kAt + 32,
             crc16_arc_update(0, &encrypted[kAt], archive_be16(&encrypted[kAt + 6])));
    struct Case {
        const char *what;
        Bytes archive;
        const char *error;
    } cases[] = {
        {"a header CRC", damaged(kAt + 32, 1, false), "SIT5: header CRC mismatch at offset 100"},
        {"the magic", damaged(kAt, 1, false), "SIT5: invalid entry magic at offset 100"},
        {"version 2", damaged(kAt + 4, 3, true), "SIT5: unsupported entry version 2"},
        {"header 1 past the end", Bytes(good.begin(), good.begin() + kAt + 48),
         "SIT5: header1 extends past archive end"},
        {"header 1 shorter than its name", damaged(kAt + 31, 0x40, true),
         "SIT5: header1 length 49 is shorter than its fixed fields and name"},
        {"header 2 past the end", Bytes(good.begin(), good.begin() + kAt + 49 + 20),
         "SIT5: header2 extends past archive end"},
        {"fork data past the end", Bytes(good.begin(), good.end() - 1),
         "SIT5: fork data extends past archive end"},
        {"encrypted", encrypted, "SIT5: encrypted entries are not supported"},
        {"too small", Bytes(good.begin(), good.begin() + kPrefix + 99),
         "SIT5: archive too small (99 bytes)"},
    };
    // Proves that the archive opens undamaged behind its prefix; the offsets in the messages below
    // are still counted from the signature.
    EXPECT_EQ(open_error(good), "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open_error(c.archive), c.error);
    }
}

TEST(ArchiveCompactPro, DamagedArchivesAreRefused)
{
    Bytes text = no_0x81(pattern(500, 61));
    std::vector<CptItem> items = {{"F", -1, text, text, true, false, 1, 2, 3}};
    Bytes good = make_cpt(items);
    // Entry fields are found from here: 7 bytes of directory header, a length byte and the
    // one-letter name, then the fixed fields.
    uint32_t dir = archive_be32(&good[4]);
    Bytes at_end = good;
    set_be32(at_end, 4, uint32_t(good.size()));
    Bytes magic = good;
    magic[1] = 2;
    Bytes short_dir = good;
    set_be16(short_dir, dir + 4, 2);  // two entries declared, one present
    Bytes encrypted = good;
    // The low byte of the entry's flags. The directory's checksum is not renewed after this edit
    // or the ones below, and these archives are still expected to open; the error comes with the
    // fork.
    encrypted[dir + 7 + 2 + 28] |= 1;
    Bytes data_past = good;
    set_be32(data_past, dir + 7 + 2 + 41, uint32_t(good.size()));
    Bytes huge = good;
    set_be32(huge, dir + 7 + 2 + 33, 0x50000000);
    // An LZH fork whose literal table claims 129 pairs.
    Bytes bad_table = good;
    // The data fork follows the 8-byte header and the packed resource fork, and its first byte is
    // the size of the literal table.
    bad_table[8 + archive_be32(&good[dir + 7 + 2 + 37])] = 129;

    EXPECT_EQ(open_error(at_end),
              "CPT: directory offset out of range (" + std::to_string(good.size()) + ")");
    // Opened by name, since these bytes no longer carry the signature that would lead to this
    // format.
    EXPECT_EQ(open_error(magic, "cpt"), "CPT: bad magic (0x01 0x02)");
    EXPECT_EQ(open_error(Bytes(good.begin(), good.begin() + 7), "cpt"),
              "CPT: input too short (7 bytes)");
    EXPECT_EQ(open_error(short_dir), "CPT: failed to parse directory");
    EXPECT_EQ(fork_error(encrypted, 0, 0), "CPT: file 'F' is encrypted (unsupported)");
    EXPECT_EQ(fork_error(encrypted, 0, 1), "CPT: file 'F' is encrypted (unsupported)");
    // Asks for the resource fork although the data fork's length is the damaged one: the refusal
    // covers the entry as a whole.
    EXPECT_EQ(fork_error(data_past, 0, 1), "CPT: data fork of 'F' extends past archive");
    EXPECT_EQ(fork_error(huge, 0, 0),
              "CPT: fork declares 1342177280 bytes, over the 1024 MiB limit");
    EXPECT_EQ(fork_error(bad_table, 0, 0), "CPT: cpt-lzh: bad code table");
    EXPECT_EQ(fork_error(good, 0, 0), "");

    // Folders nested 128 deep hold an empty folder: too deep; 127 are fine.
    for (int depth : {127, 128}) {
        std::vector<CptItem> nest;
        // Folder i holds the depth - i folders below it, down to 0 for the innermost, so depth + 1
        // folders are nested in one chain.
        for (int i = 0; i <= depth; i++)
            nest.push_back({"n", depth - i, {}, {}});
        Bytes b = make_cpt(nest);
        SCOPED_TRACE(depth);
        EXPECT_EQ(open_error(b), depth == 128 ? "CPT: failed to parse directory" : "");
    }

    // Names: '/' shows as ':', two dots get an underscore.
    Opened o;
    open_bytes(make_cpt({{"..", -1, text, {}}, {"x/y", -1, text, {}}}), "names.cpt", &o);
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_EQ(paths_of(o.archive), (std::vector<std::string>{"_..", "x:y"}));
}

// Damaged copies of good archives: bytes changed at random and every cut,
// opened and every fork of sensible size read. Whatever they hold, the
// readers stay inside their buffers (the sanitizers watch) and a fork
// either decodes to its stated length or fails.
TEST(ArchiveBombs, MutatedStuffItAndCompactProArchivesStayInBounds)
{
    Bytes text = no_0x81(pattern(2000, 81));
    Bytes small = no_0x81(pattern(300, 82));
    // Between them the members use methods 0, 1, 2, 3, 13 and 15, so a damaged byte can reach any
    // of these decoders.
    std::vector<SitItem> items = {
        {SitItem::FILE, "A", Fork{2, sit2_encode(text), text}, Fork{3, sit3_encode(small), small}},
        {SitItem::FOLDER, "D", {}, {}},
        {SitItem::FILE, "B", sit13_fork(), Fork{1, rle90_encode(small), small}},
        {SitItem::FILE, "C", Fork{15, sit15_encode(text), text}, stored(small)},
        {SitItem::END, "", {}, {}},
    };
    std::vector<CptItem> cpt_items = {
        {"A", -1, text, small, true, false},
        {"D", 1, {}, {}},
        {"B", -1, small, text, false, true},
    };
    const Bytes good[] = {make_sit(items), make_sit5(items), make_cpt(cpt_items)};
    uint32_t seed = 1;
    // A small generator with a fixed start makes the same damage on each run. The shift drops the
    // low bits, which repeat quickly in a generator of this kind.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (const Bytes &archive : good) {
        std::vector<Bytes> damaged;
        // Cuts from nothing at all upwards in steps of 97 bytes, so they fall at changing places
        // in headers and forks.
        for (size_t cut = 0; cut < archive.size(); cut += 97)
            damaged.emplace_back(archive.begin(), archive.begin() + long(cut));
        for (int n = 0; n < 150; n++) {
            Bytes b = archive;
            for (int k = 0; k < 3; k++)
                b[next() % b.size()] ^= uint8_t(1 + next() % 255);
            damaged.push_back(b);
        }
        for (const Bytes &b : damaged) {
            Opened o;
            open_bytes(b, "damaged", &o);
            // A refusal at opening is a good result for a damaged archive and needs no further
            // check.
            if (!o.archive)
                continue;
            for (int32_t i = 0; i < archive_entry_count(o.archive); i++) {
                const archive_entry_t *e = archive_entry_at(o.archive, i);
                for (int fork : {ARCHIVE_FORK_DATA, ARCHIVE_FORK_RSRC}) {
                    uint64_t length = fork ? e->rsrc_length : e->data_length;
                    // Damage can make a fork claim a huge length; passing over those keeps the
                    // test quick.
                    if (e->is_dir || length > 100000)
                        continue;
                    ForkRead r = extract(o.archive, i, fork);
                    // An error is acceptable here. A success is held to the length the entry
                    // states.
                    if (r.error.empty()) {
                        EXPECT_EQ(r.bytes.size(), length);
                    }
                }
            }
        }
    }
}

}  // namespace
