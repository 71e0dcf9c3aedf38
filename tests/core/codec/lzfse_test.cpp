// The "lzfse" decoder over streams built here from the published block
// formats: raw blocks, LZVN opcodes of every kind, and LZFSE version 2
// blocks whose coders give every symbol one state (so each code is the
// plain bits of the next state), each error, and a damage sweep.
#include "core/codec/codec.h"

#include "support/codec_checks.h"
#include "support/codec_streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;
using tqtest::cat;
using tqtest::decode;
using tqtest::Decoded;

// Appends v least significant byte first, the byte order of the numeric fields these blocks carry:
// 0x01020304 goes out as 04 03 02 01.
void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Low half first, so the eight bytes are little-endian as a whole. v2_block packs its bit fields
// into 64-bit words and depends on this order to put bit 0 in the first byte.
void put64(Bytes &b, uint64_t v)
{
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}

// Copies exactly four characters and leaves the terminator out, so m must point to at least four.
Bytes magic(const char *m)
{
    return Bytes(m, m + 4);
}

// Closes a stream. A stream that stops without it is expected to end as truncated even when its
// blocks are whole, as the "no end" case checks.
const Bytes end_block = magic("bvx$");

// The size field is taken from data, so the two agree here. A case that needs them to disagree,
// such as "stored cut", spells its bytes out instead.
Bytes raw_block(const Bytes &data)
{
    Bytes b = magic("bvx-");
    put32(b, uint32_t(data.size()));
    return cat(b, data);
}

// n_raw is written as given and is not compared with the payload. The error cases use that to
// declare one byte too many, or too few for the opcodes that follow.
Bytes lzvn_block(uint32_t n_raw, const Bytes &payload)
{
    Bytes b = magic("bvxn");
    put32(b, n_raw);
    put32(b, uint32_t(payload.size()));
    return cat(b, payload);
}

// ---- LZFSE version 2 blocks ------------------------------------------------------

constexpr uint8_t l_extra[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
// Symbols 0 to 15 have no extra bits and stand for the values 0 to 15. After them the ranges
// widen: 16 covers 16 to 23, 17 covers 24 to 55, 18 covers 56 to 311 and 19 covers 312 to 2359,
// the longest match a test triple can ask for. By the same sum over l_extra, a literal count can
// reach 315.
constexpr uint8_t m_extra[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};

// Four neighbouring symbols share a width, from 0 bits for symbols 0 to 3 up to 15 bits for 60 to
// 63. The 64 ranges together cover the distances 0 to 262139.
uint8_t d_extra(int symbol)
{
    return uint8_t(symbol / 4);
}

// The symbol and extra bits of a value under a coder's extra-bit table.
template <typename Extra>
std::pair<int, uint32_t> symbol_of(uint32_t value, int count, Extra extra)
{
    // Walks the symbols, with base the first value of the current one. A distance of 1000 passes
    // symbols 0 to 30, which end at 891, and lands in symbol 31, whose range starts at 892 and has
    // 7 extra bits: the result is {31, 108}.
    uint32_t base = 0;
    for (int s = 0; s < count; s++) {
        uint32_t next = base + (1u << extra(s));
        if (value < next)
            return {s, value - base};
        base = next;
    }
    // A value beyond the last symbol fails the running test but still returns a usable pair, so
    // the block gets built and the failure is reported with the value.
    ADD_FAILURE() << "no symbol for " << value;
    return {0, 0};
}

// l literals, then m bytes copied from d back. A d of 0 repeats the distance of an earlier triple,
// so the first triple that copies needs a d of its own.
struct Triple {
    uint32_t l, m, d;
};

// Pulls in the order the decoder makes them, written so a backward reader
// returns them: the last payload byte holds the first bits.
struct Pulls {
    std::vector<bool> bits;
    // Stores the n low bits of value with the most significant first: add(5, 3) appends 1, 0, 1.
    void add(uint64_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bits.push_back((value >> i) & 1);
    }
    Bytes payload(int drop) const
    {
        // The dropped bits come before the first code, because the reader starts at the end of the
        // payload and skips them there.
        std::vector<bool> all(size_t(drop), false);
        all.insert(all.end(), bits.begin(), bits.end());
        // Fills up to whole bytes and to at least eight of them. A short stream therefore still
        // has a full 64-bit word for the reader to start from.
        while (all.size() % 8 || all.size() < 64)
            all.push_back(false);
        all.insert(all.end(), 64, false);  // what the last refills take
        Bytes out(all.size() / 8);
        // Bit i lands in the (i / 8)th byte counted from the end, from its top bit down. Bit 0 is
        // 0x80 of the last byte, and bit 9 is 0x40 of the one before it.
        for (size_t i = 0; i < all.size(); i++)
            if (all[i])
                out[out.size() - 1 - i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
};

// What a version 2 block should hold, plus overrides that make its header lie. Left alone, the
// fields describe a block that v2_block builds consistently from literals and triples.
struct V2 {
    Bytes literals;
    std::vector<Triple> triples;
    uint32_t n_raw = 0;  // 0: the triples' total
    // Frequencies: L, M, D and literals; every symbol 1 when left empty.
    std::vector<uint16_t> freq;
    // Bits to skip at the start of the two backward streams, 0 to 7. The header holds 7 minus this
    // count in a three-bit field, so a larger number would spill over.
    int literal_drop = 0, lmd_drop = 0;
    bool dirty_drop = false;  // a dropped bit of the literal stream set
    // Edits after building.
    int32_t header_size = -1;
    // A negative value keeps the computed number; zero or more replaces it in the header. The
    // payload and frequency bytes stay as built, so an override creates a mismatch and nothing
    // else.
    int32_t m_state = -1;
    int32_t n_literals = -1;
    int32_t n_matches = -1;
    int32_t literal_payload = -1;
    int32_t lmd_payload = -1;
};

// The low bits of a code tell its length, so a reader taking bits from the bottom knows where it
// ends. For v = 5 the code is (5 - 4) << 3 | 3 = 01011 in five bits, written 1, 1, 0, 1, 0.
void put_freq(std::vector<bool> &bits, uint32_t v)
{
    uint32_t code;
    int n;
    if (v <= 1) {
        code = v << 1, n = 2;
    } else if (v <= 3) {
        code = (v - 2) << 2 | 1, n = 3;
    } else if (v <= 7) {
        code = (v - 4) << 3 | 3, n = 5;
    } else if (v <= 23) {
        code = (v - 8) << 4 | 7, n = 8;
    } else {
        // Ten bits follow the marker 1111, so this form reaches 24 + 1023 = 1047. The error cases
        // need that range for their frequency of 770.
        code = (v - 24) << 4 | 15, n = 14;
    }
    for (int i = 0; i < n; i++)  // least significant bit first
        bits.push_back((code >> i) & 1);
}

// Builds the block back to front in dependency order: frequencies, then both payloads, then the
// header, which needs their sizes and the starting states. The bytes are joined as header,
// frequencies, literals, triples.
Bytes v2_block(const V2 &v)
{
    std::vector<uint16_t> freq = v.freq;
    // 360 frequencies of 1 take two bits each, 720 bits or 90 bytes, which makes the usual header
    // 32 + 90 = 122 bytes long.
    if (freq.empty())
        freq.assign(20 + 20 + 64 + 256, 1);
    std::vector<bool> fbits;
    for (uint16_t f : freq)
        put_freq(fbits, f);
    Bytes fbytes((fbits.size() + 7) / 8);
    for (size_t i = 0; i < fbits.size(); i++)
        if (fbits[i])
            fbytes[i / 8] |= uint8_t(1u << (i % 8));

    // Literals: each code is the ten bits of the lane's next literal.
    const Bytes &lit = v.literals;
    // Literals are coded in groups of four, one for each state, so 13 literals become 16.
    // literal_at supplies 0 for the places past the end.
    size_t rounded = (lit.size() + 3) & ~size_t(3);
    auto literal_at = [&](size_t i) { return i < lit.size() ? lit[i] : uint8_t(0); };
    Pulls lp;
    for (size_t i = 0; i < rounded; i += 4)
        for (size_t k = 0; k < 4; k++)
            lp.add(literal_at(i + k + 4), 10);
    Bytes literal_payload = lp.payload(v.literal_drop);
    // The top bit of the last byte is the first one read. It is one of the dropped bits whenever
    // literal_drop is above 0.
    if (v.dirty_drop)
        literal_payload.back() |= 0x80;

    // Triples: each code is the next state's bits above the value's extra
    // bits.
    struct Coded {
        int l, m, d;
        uint32_t lx, mx, dx;
    };
    std::vector<Coded> coded;
    uint32_t total = 0;
    for (const Triple &t : v.triples) {
        // The lambdas and d_extra give symbol_of one way to ask for a symbol's extra bits, so a
        // single search serves the three coders.
        auto [ls, lx] = symbol_of(t.l, 20, [](int s) { return l_extra[s]; });
        auto [ms, mx] = symbol_of(t.m, 20, [](int s) { return m_extra[s]; });
        auto [ds, dx] = symbol_of(t.d, 64, d_extra);
        coded.push_back({ls, ms, ds, lx, mx, dx});
        total += t.l + t.m;
    }
    Pulls mp;
    for (size_t i = 0; i < coded.size(); i++) {
        const Coded &c = coded[i];
        // The last triple has no successor, and its codes lead to state 0 in the three coders.
        Coded next = i + 1 < coded.size() ? coded[i + 1] : Coded{0, 0, 0, 0, 0, 0};
        // The value's own extra bits sit below the next state. A match of 100 (symbol 18, extra
        // 44, 8 bits) followed by one of 2000 (symbol 19) writes 19 << 8 | 44 = 4908 in 14 bits.
        // L, M and D must go out in this order, as the reader pulls them so.
        mp.add(uint64_t(next.l) << l_extra[c.l] | c.lx, 6 + l_extra[c.l]);
        mp.add(uint64_t(next.m) << m_extra[c.m] | c.mx, 6 + m_extra[c.m]);
        mp.add(uint64_t(next.d) << d_extra(c.d) | c.dx, 8 + d_extra(c.d));
    }
    Bytes lmd_payload = mp.payload(v.lmd_drop);
    // The first triple's symbols are not coded in the payload. They are the starting states and go
    // into the header.
    Coded first = coded.empty() ? Coded{0, 0, 0, 0, 0, 0} : coded[0];

    // 32 is the fixed part: the magic, the 32-bit raw size and three 64-bit words.
    uint64_t header_size = v.header_size >= 0 ? uint64_t(v.header_size) : 32 + fbytes.size();
    uint64_t n_literals = v.n_literals >= 0 ? uint64_t(v.n_literals) : lit.size();
    uint64_t n_matches = v.n_matches >= 0 ? uint64_t(v.n_matches) : coded.size();
    uint64_t lit_bytes =
        v.literal_payload >= 0 ? uint64_t(v.literal_payload) : literal_payload.size();
    uint64_t lmd_bytes = v.lmd_payload >= 0 ? uint64_t(v.lmd_payload) : lmd_payload.size();
    uint64_t m_state = v.m_state >= 0 ? uint64_t(v.m_state) : uint64_t(first.m);
    Bytes b = magic("bvx2");
    put32(b, v.n_raw ? v.n_raw : total);
    // From bit 0 up: 20 bits of literal count, 20 of literal bytes, 20 of triple count, then the
    // start position of the literal stream. An override of 2 to the 20th or more would run into
    // its neighbour.
    put64(b, n_literals | lit_bytes << 20 | n_matches << 40 | uint64_t(7 - v.literal_drop) << 60);
    // Ten bits for each of the four literal states, filling bits 0 to 39. They are the first four
    // literals themselves, because symbol and state are the same number here.
    uint64_t states = 0;
    for (size_t k = 0; k < 4; k++)
        states |= uint64_t(literal_at(k)) << (10 * k);
    put64(b, states | lmd_bytes << 40 | uint64_t(7 - v.lmd_drop) << 60);
    // The header size takes the low 32 bits and the three starting states take ten bits each above
    // it. An M state of 64 therefore fits the field although the coder has 64 states, 0 to 63.
    put64(b, header_size | uint64_t(first.l) << 32 | m_state << 42 | uint64_t(first.d) << 52);
    b = cat(b, fbytes);
    b = cat(b, literal_payload);
    return cat(b, lmd_payload);
}

// What a list of triples writes, given the literals.
Bytes apply(Bytes out, const Bytes &literals, const std::vector<Triple> &triples)
{
    // at walks through the literals and distance outlives a triple, so a d of 0 can fall back on
    // it. Passing the output of earlier blocks as out lets a match reach into them.
    size_t at = 0;
    uint32_t distance = 0;
    for (const Triple &t : triples) {
        out.insert(out.end(), literals.begin() + long(at), literals.begin() + long(at + t.l));
        at += t.l;
        if (t.d)
            distance = t.d;
        // Copies byte by byte against the growing output, so a match may overlap itself: after
        // "LZFSE ", three bytes from 2 back give "E E".
        for (uint32_t i = 0; i < t.m; i++)
            out.push_back(out[out.size() - distance]);
    }
    return out;
}

Decoded run(const Bytes &stream)
{
    return decode(CODEC_LZFSE, stream);
}

TEST(Lzfse, RawBlocksAndTheEnd)
{
    Decoded empty = run(end_block);
    EXPECT_EQ(empty.status, CODEC_END);
    EXPECT_TRUE(empty.out.empty());
    // Input after the end block is never read.
    EXPECT_EQ(run(cat(end_block, {1, 2, 3})).status, CODEC_END);
    // Larger than both piece sizes used below, so a single raw block has to survive many input
    // refills and output calls. Random bytes make a lost or repeated piece show up.
    Bytes big(100000);
    std::mt19937 rng(8);
    for (uint8_t &b : big)
        b = uint8_t(rng());
    Bytes s = cat(cat(raw_block(big), raw_block({'x'})), end_block);
    Decoded d = decode(CODEC_LZFSE, s, 777, 5000);
    EXPECT_EQ(d.status, CODEC_END) << d.message;
    EXPECT_EQ(d.out, cat(big, {'x'}));
}

TEST(Lzfse, Version2Blocks)
{
    V2 v;
    v.literals = {'L', 'Z', 'F', 'S', 'E', ' ', 'b', 'l', 'o', 'c', 'k', 0x00, 0xFF};
    // Lengths and distances with extra bits, and distance 0 reusing the
    // last one.
    v.triples = {{4, 0, 0}, {2, 3, 2}, {5, 100, 7}, {1, 2000, 0}, {1, 17, 1000}};
    Bytes want = apply({}, v.literals, v.triples);
    // Guards the expectation itself: 13 literals plus the match lengths of the four triples that
    // copy.
    ASSERT_EQ(want.size(), 13u + 3 + 100 + 2000 + 17);
    Decoded d = run(cat(v2_block(v), end_block));
    ASSERT_EQ(d.status, CODEC_END) << d.message;
    EXPECT_EQ(d.out, want);
    // Small input refills and output pieces; bits dropped at the start of
    // both streams.
    v.literal_drop = 3;
    v.lmd_drop = 5;
    Decoded pieces = decode(CODEC_LZFSE, cat(v2_block(v), end_block), 13, 100);
    ASSERT_EQ(pieces.status, CODEC_END) << pieces.message;
    EXPECT_EQ(pieces.out, want);
    // A second block reaches back into the first's output.
    V2 second;
    // One literal and then 40 bytes from 60 back: the copy starts 59 bytes before the end of the
    // first block's output and lies wholly inside it.
    second.literals = {'!'};
    second.triples = {{1, 40, 60}};
    Bytes both = apply(want, second.literals, second.triples);
    Decoded two = run(cat(cat(v2_block(v), v2_block(second)), end_block));
    ASSERT_EQ(two.status, CODEC_END) << two.message;
    EXPECT_EQ(two.out, both);
    // Literal frequencies summing to less than 1024 are accepted: the
    // default gives 256.
}

// One LZVN opcode: its bytes, its literals, and its match (distance 0:
// the previous one).
struct Op {
    // The code bytes are written by hand, and match and distance state what they should mean.
    // Nothing derives one from the other, so a change to an entry must touch both.
    Bytes code;
    Bytes literals;
    uint32_t match, distance;
};

// An LZVN payload and what it writes.
std::pair<Bytes, Bytes> lzvn(const std::vector<Op> &ops)
{
    // Builds the payload and its expected output side by side, opcode by opcode, carrying the
    // distance across opcodes as the decoder has to.
    Bytes payload, out;
    uint32_t distance = 0;
    for (const Op &op : ops) {
        payload = cat(cat(payload, op.code), op.literals);
        out = cat(out, op.literals);
        if (op.distance)
            distance = op.distance;
        for (uint32_t i = 0; i < op.match; i++)
            out.push_back(out[out.size() - distance]);
    }
    // The end opcode is eight bytes long, 0x06 and seven zeros. The "lzvn no end" case removes
    // exactly these eight.
    return {cat(payload, {0x06, 0, 0, 0, 0, 0, 0, 0}), out};
}

std::vector<Op> every_opcode()
{
    // Seventeen literals are one more than 16, where the two-byte form starts: its second byte of
    // 1 stands for 17, just as the large match's 4 stands for 20.
    Bytes seventeen;
    for (int i = 0; i < 17; i++)
        seventeen.push_back(uint8_t('A' + i));
    // The order matters, since a copy needs earlier output and the previous-distance forms need a
    // distance before them. The whole list writes 68 bytes.
    return {
        {{0xE3}, {'a', 'b', 'c'}, 0, 0},         // small literal
        {{0x0E}, {}, 0, 0},                      // no operation
        {{0x48, 0x02}, {'d'}, 4, 2},             // small distance
        {{0xA1, 0x0D, 0x00}, {}, 8, 3},          // medium distance
        {{0x87, 0x05, 0x00}, {'e', 'f'}, 3, 5},  // large distance
        {{0x4E}, {'g'}, 4, 0},                   // previous distance
        {{0xF5}, {}, 5, 0},                      // small match
        {{0xF0, 0x04}, {}, 20, 0},               // large match
        {{0xE0, 0x01}, seventeen, 0, 0},         // large literal
        {{0x16}, {}, 0, 0},                      // no operation
    };
}

TEST(Lzfse, LzvnOpcodes)
{
    auto [payload, want] = lzvn(every_opcode());
    Bytes s = cat(lzvn_block(uint32_t(want.size()), payload), end_block);
    Decoded d = run(s);
    ASSERT_EQ(d.status, CODEC_END) << d.message;
    EXPECT_EQ(d.out, want);
    EXPECT_EQ(decode(CODEC_LZFSE, s, 5, 7).out, want);
    // Blocks of every kind in one stream; the second LZVN block starts its
    // payload afresh, not where the first one's end opcode stood.
    V2 v;
    v.literals = {'z', 'y'};
    v.triples = {{2, 30, 7}};
    // Decodes to "ok!k!k!": its copy reaches 2 back inside this block's own output.
    auto [second, second_want] = lzvn({{{0xE2}, {'o', 'k'}, 0, 0}, {{0x48, 0x02}, {'!'}, 4, 2}});
    Bytes mixed =
        cat(cat(cat(cat(raw_block({'r', 'a', 'w'}), lzvn_block(uint32_t(want.size()), payload)),
                    v2_block(v)),
                lzvn_block(uint32_t(second_want.size()), second)),
            end_block);
    Decoded m = run(mixed);
    ASSERT_EQ(m.status, CODEC_END) << m.message;
    EXPECT_EQ(m.out, cat(apply(cat({'r', 'a', 'w'}, want), v.literals, v.triples), second_want));
}

TEST(Lzfse, EveryErrorHasItsWords)
{
    auto [payload, want] = lzvn(every_opcode());
    // The true size, 68, so that a case can declare n or n + 1 and be wrong in one respect.
    const uint32_t n = uint32_t(want.size());
    V2 good;
    good.literals = {'a', 'b', 'c', 'd', 'e'};
    // Three literals, four copied bytes and two literals: 9 bytes in all. "output past" declares 8
    // and "short block" 20, one on either side.
    good.triples = {{3, 4, 2}, {2, 0, 0}};
    // The unedited block has to decode first, or a case could fail for a reason other than its own
    // edit.
    ASSERT_EQ(run(cat(v2_block(good), end_block)).status, CODEC_END);
    auto v2 = [&](std::function<void(V2 &)> f) {
        V2 v = good;
        f(v);
        return cat(v2_block(v), end_block);
    };
    // Indexes follow the header's order: L from 0, M from 20, D from 40, literals from 104.
    // Setting 104 to 770 makes the literal sum 770 + 255 = 1025, one past 1024; setting 40 to 200
    // makes the D sum 263, past its 256 states.
    auto freq = [](int index, uint16_t value) {
        std::vector<uint16_t> f(360, 1);
        f[size_t(index)] = value;
        return f;
    };
    Bytes short_header = v2_block(good);
    // 20 bytes end inside the 32 fixed bytes, while the 40 kept below end inside the frequencies.
    short_header.resize(20);
    Bytes cut_header = v2_block(good);
    cut_header.resize(40);
    Bytes far = magic("bvxn");
    put32(far, 1);
    // One byte over 64 MiB, with no payload behind it. The expected answer is the size limit and
    // not a truncation, so the limit has to be tested before the payload is waited for.
    put32(far, 0x4000001);
    // From here on this name hides the lzvn function, which is why payload was made at the top.
    Bytes lzvn = lzvn_block(n, payload);
    struct Case {
        const char *what;
        Bytes stream;
        int status;
        const char *message;
    };
    // Messages are compared whole, so rewording one in the decoder means changing it here.
    // Truncation goes with -2, malformed data with -1, and -5 with the v1 header and the oversize
    // block.
    const Case cases[] = {
        {"no end", raw_block({'x'}), -2, "lzfse: truncated stream"},
        {"raw header", cat(magic("bvx-"), {1, 0}), -2, "lzfse: truncated block header"},
        {"lzvn header", cat(magic("bvxn"), {1, 0, 0, 0, 1}), -2, "lzfse: truncated block header"},
        {"v1", cat(magic("bvx1"), Bytes(100, 0)), -5, "lzfse: unpacked (v1) block header"},
        {"magic", magic("bvx3"), -1, "lzfse: bad block magic"},
        {"v2 short", short_header, -2, "lzfse: truncated block"},
        {"v2 cut", cut_header, -2, "lzfse: truncated block"},
        {"lzvn payload cut", Bytes(lzvn.begin(), lzvn.end() - 1), -2, "lzfse: truncated block"},
        {"header size 31", v2([](V2 &v) { v.header_size = 31; }), -1, "lzfse: bad header size"},
        {"header size 65537", v2([](V2 &v) { v.header_size = 65537; }), -1,
         "lzfse: bad header size"},
        {"m state 64", v2([](V2 &v) { v.m_state = 64; }), -1, "lzfse: bad block header"},
        {"frequencies cut", v2([](V2 &v) { v.header_size = 42; }), -1, "lzfse: bad block header"},
        {"literal frequencies", v2([&](V2 &v) { v.freq = freq(104, 770); }), -1,
         "lzfse: bad literal frequencies"},
        {"literal stream", v2([](V2 &v) { v.literal_payload = 7; }), -1,
         "lzfse: bad literal stream"},
        {"literal drop bits", v2([](V2 &v) {
             // Both settings are needed: three bits are skipped, and one of them is set where the
             // decoder expects zeros.
             v.literal_drop = 3;
             v.dirty_drop = true;
         }),
         -1, "lzfse: bad literal stream"},
        {"literal overrun", v2([](V2 &v) { v.n_literals = 200; }), -1,
         "lzfse: literal stream overrun"},
        {"d frequencies", v2([&](V2 &v) { v.freq = freq(40, 200); }), -1, "lzfse: bad frequencies"},
        {"triple stream", v2([](V2 &v) { v.lmd_payload = 6; }), -1, "lzfse: bad triple stream"},
        {"triple overrun", v2([](V2 &v) { v.n_matches = 40; }), -1, "lzfse: triple stream overrun"},
        {"literals past", v2([](V2 &v) { v.n_literals = 2; }), -1,
         "lzfse: a triple runs past its block"},
        {"output past", v2([](V2 &v) { v.n_raw = 8; }), -1, "lzfse: a triple runs past its block"},
        {"no distance", v2([](V2 &v) {
             // The first copy asks for the previous distance when there has been none.
             v.triples = {{3, 4, 0}, {2, 0, 0}};
         }),
         -1, "lzfse: distance before the start of the output"},
        {"short block", v2([](V2 &v) { v.n_raw = 20; }), -1,
         "lzfse: a block decodes short of its size"},
        {"stored cut", cat(magic("bvx-"), {10, 0, 0, 0, 1, 2, 3}), -2,
         "lzfse: truncated stored block"},
        {"lzvn no end", lzvn_block(n, Bytes(payload.begin(), payload.end() - 8)), -2,
         "lzvn: truncated block"},
        {"lzvn short", lzvn_block(n + 1, payload), -1, "lzvn: a block decodes short of its size"},
        {"lzvn 0x1E", lzvn_block(1, {0x1E}), -1, "lzvn: undefined opcode"},
        {"lzvn 0x70", lzvn_block(1, {0x70}), -1, "lzvn: undefined opcode"},
        {"lzvn 0xD5", lzvn_block(1, {0xD5}), -1, "lzvn: undefined opcode"},
        {"lzvn opcode cut", lzvn_block(4, {0xE3, 'a', 'b', 'c', 0x87, 0x05}), -2,
         "lzvn: truncated opcode"},
        {"lzvn literals cut", lzvn_block(4, {0xE3, 'a', 'b'}), -2, "lzvn: truncated literals"},
        {"lzvn past", lzvn_block(2, {0xE3, 'a', 'b', 'c', 0x06}), -1,
         "lzvn: an opcode runs past its block"},
        {"lzvn previous first", lzvn_block(5, {0xE1, 'a', 0xF4, 0x06}), -1,
         "lzvn: distance before the start of the output"},
        {"lzvn too far", lzvn_block(5, {0xE1, 'a', 0x08, 0x09, 0x06}), -1,
         "lzvn: distance before the start of the output"},
        {"lzvn huge", far, -5, "lzfse: block too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = run(c.stream);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
    }
}

TEST(Lzfse, DamagedStreamsFailCleanly)
{
    // A fixed seed, so a failing sweep can be repeated exactly.
    std::mt19937 rng(919);
    auto [payload, want] = lzvn(every_opcode());
    V2 v;
    for (int i = 0; i < 300; i++)
        v.literals.push_back(uint8_t("lzfse "[rng() % 6]));
    uint32_t used = 0;
    // l is at most 19, so stopping when fewer than 20 literals remain keeps the triples inside the
    // 300 there are.
    while (used + 20 <= v.literals.size()) {
        uint32_t l = 1 + rng() % 19;
        // Elements of a braced list are evaluated left to right, so the order of the rng calls,
        // and with it the stream, does not depend on the compiler.
        v.triples.push_back(
            {l, uint32_t(3 + rng() % 200), uint32_t(rng() % 3 ? 1 + rng() % 300 : 0)});
        used += l;
    }
    // The first triple may have drawn 0, which would have no earlier distance to repeat. 1 is
    // within reach of the raw block and its own literals.
    v.triples[0].d = 1;
    Bytes seed = cat(cat(cat(raw_block({'s', 'e', 'e', 'd'}), v2_block(v)),
                         lzvn_block(uint32_t(want.size()), payload)),
                     end_block);
    // An undamaged run must succeed, or the failures counted below would prove nothing.
    Decoded whole = run(seed);
    ASSERT_EQ(whole.status, CODEC_END) << whole.message;
    tqtest::SweepCounts n = tqtest::damage_sweep({{CODEC_LZFSE, seed}}, 2000, rng,
                                                 {"lzfse: ", "lzvn: ", "the stream "});
    // Keeps the sweep honest: if most damaged copies still decoded, the damage or the checks would
    // not be doing their work.
    EXPECT_GT(n.failed, 1000);
}

}  // namespace
