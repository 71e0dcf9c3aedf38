// Deflate decoding against streams made by Python's zlib and gzip modules at
// every level and strategy, hand-built streams for each error, and damaged
// streams that must fail cleanly.
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/codec/deflate.h"

#include "support/codec_checks.h"
#include "support/codec_streams.h"
#include "support/zlib_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;

// Copies the characters without the terminating null, so string literals can serve as expected
// output.
Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

using tqtest::corpus;
using tqtest::decode;
using tqtest::Decoded;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave only the helper while the test went on. The loop wrapper makes it one statement.
#define SKIP_WITHOUT_PYTHON()                                                                      \
    do {                                                                                           \
        if (!tqtest::ZlibOracle::available())                                                      \
            GTEST_SKIP() << "/usr/bin/python3 is not installed";                                   \
    } while (0)

// Every level with every strategy (stored, fixed-only, Huffman-only, RLE and
// dynamic blocks), small and large windows and memory levels, in the zlib,
// raw and gzip framings.
TEST(Inflate, DecodesWhatZlibMakesAtEveryLevelAndStrategy)
{
    SKIP_WITHOUT_PYTHON();
    auto data = corpus();
    tqtest::ZlibOracle oracle;
    // Keeps what is needed to check an answer later: the input's index, the oracle's request
    // number, the framing to decode with, and the request text for failure messages.
    struct Job {
        size_t data, request;
        uint32_t method;
        std::string what;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < data.size(); i++) {
        // Ten levels by five strategies make 50 requests for each input, all with a window of 15
        // bits; the list below adds eight with other windows and framings.
        for (int level = 0; level <= 9; level++)
            for (int strategy = 0; strategy <= 4; strategy++) {
                std::string req =
                    "zlib " + std::to_string(level) + " 15 8 " + std::to_string(strategy);
                jobs.push_back({i, oracle.add(req, data[i].second), CODEC_ZLIB, req});
            }
        for (const char *req :
             {"zlib 6 9 1 0", "zlib 9 10 9 0", "zlib 1 12 2 1", "zlib 6 -15 8 0", "zlib 9 -9 8 3",
              "zlib 6 31 8 0", "zlib 0 31 8 0", "zlib 1 25 8 4"}) {
            // Skips two spaces to reach the window bits, and atoi stops at the next space: "zlib 6
            // -15 8 0" gives -15.
            int wbits = atoi(strchr(strchr(req, ' ') + 1, ' ') + 1);
            // zlib's convention for window bits: negative means raw DEFLATE, above 15 means gzip
            // with 16 added (31 is a window of 15, 25 one of 9), and the rest means the zlib
            // framing.
            uint32_t method = wbits < 0 ? CODEC_DEFLATE : wbits > 15 ? CODEC_GZIP : CODEC_ZLIB;
            jobs.push_back({i, oracle.add(req, data[i].second), method, req});
        }
    }
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    std::mt19937 rng(3);
    for (const Job &j : jobs) {
        SCOPED_TRACE(data[j.data].first + ": " + j.what);
        ASSERT_TRUE(oracle.ok(j.request)) << oracle.answer(j.request);
        Bytes stream = oracle.output(j.request);
        const Bytes &plain = data[j.data].second;
        tqtest::expect_decodes(j.method, stream, plain, rng);
        // One byte too little room must be reported as such. Empty input is left out because its
        // size minus one would wrap round to a huge number.
        if (!plain.empty()) {
            std::vector<uint8_t> out(plain.size());
            EXPECT_EQ(codec_decode_buffer(j.method, stream.data(), stream.size(), out.data(),
                                          out.size() - 1),
                      CODEC_E_TOO_BIG);
        }
    }
}

TEST(Inflate, GzipFilesMembersAndPadding)
{
    SKIP_WITHOUT_PYTHON();
    tqtest::ZlibOracle oracle;
    Bytes first = bytes_of("first member\n"), second(70000, 'x');
    size_t empty = oracle.add("gzip 6 -", {});
    size_t a = oracle.add("gzip 9 disk.img", first);
    size_t b = oracle.add("gzip 1 -", second);
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;

    Decoded r = decode(CODEC_GZIP, oracle.output(empty));
    EXPECT_EQ(r.status, CODEC_END);
    EXPECT_TRUE(r.out.empty());

    // Two gzip members laid end to end form one valid gzip stream, which must decode to the two
    // plain texts joined.
    Bytes two = oracle.output(a), member_b = oracle.output(b);
    two.insert(two.end(), member_b.begin(), member_b.end());
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    r = decode(CODEC_GZIP, two, 5, 999);
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, both);

    Bytes three = two;  // an empty member in between, then padding
    Bytes e = oracle.output(empty);
    // The empty member goes in at the length of the first, exactly on the boundary. The 512 zeros
    // that follow must be passed over as padding, not taken for the header of another member.
    three.insert(three.begin() + long(oracle.output(a).size()), e.begin(), e.end());
    three.insert(three.end(), 512, 0);
    r = decode(CODEC_GZIP, three);
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, both);

    // A damaged CRC-32 in the second member: the first member's bytes
    // (and the second's) come out before the failure.
    Bytes bad = two;
    // A member ends with four bytes of CRC-32 and four of size, so the sixth byte from the end
    // belongs to the CRC and the size stays right.
    bad[bad.size() - 6] ^= 0x40;
    r = decode(CODEC_GZIP, bad);
    EXPECT_EQ(r.status, CODEC_E_CHECKSUM);
    EXPECT_EQ(r.message, "gzip: CRC-32 mismatch");
    EXPECT_EQ(r.out, both);
}

// Sync-flushed chunks decode as one stream and chunk by chunk through the
// chunked inflater, each chunk into a buffer of exactly its size.
TEST(Inflate, SyncFlushedChunkStreams)
{
    SKIP_WITHOUT_PYTHON();
    auto data = corpus();
    const Bytes &text = data[3].second;
    tqtest::ZlibOracle oracle;
    const size_t piece = 7000;
    std::vector<size_t> requests;
    for (int level : {0, 1, 6, 9})
        requests.push_back(
            oracle.add("sync " + std::to_string(level) + " " + std::to_string(piece), text));
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    for (size_t req : requests) {
        SCOPED_TRACE(req);
        Bytes framed = oracle.output(req);
        std::vector<Bytes> chunks;
        Bytes whole;
        // Each chunk is preceded by its length in four bytes, low byte first. The lengths are left
        // out of whole, which must be one continuous zlib stream.
        for (size_t p = 0; p + 4 <= framed.size();) {
            uint32_t n = uint32_t(framed[p]) | uint32_t(framed[p + 1]) << 8 |
                         uint32_t(framed[p + 2]) << 16 | uint32_t(framed[p + 3]) << 24;
            chunks.emplace_back(framed.begin() + long(p + 4), framed.begin() + long(p + 4 + n));
            whole.insert(whole.end(), chunks.back().begin(), chunks.back().end());
            p += 4 + n;
        }
        Decoded r = decode(CODEC_ZLIB, whole);
        ASSERT_EQ(r.status, CODEC_END) << r.message;
        ASSERT_EQ(r.out, text);

        int status = -99;
        zlib_stream_t *z = zlib_stream_new(&status);
        ASSERT_EQ(status, 0);
        Bytes out;
        for (size_t i = 0; i < chunks.size(); i++) {
            // The inner minimum keeps the subtraction from wrapping once i * piece passes the end.
            // For 15000 bytes of text the chunks would expect 7000, 7000, 1000 and then 0, the
            // last for a chunk that only closes the stream.
            size_t expect = std::min(piece, text.size() - std::min(text.size(), i * piece));
            Bytes buf(expect);
            int64_t n = zlib_stream_decode_chunk(z, chunks[i].data(), chunks[i].size(), buf.data(),
                                                 buf.size());
            ASSERT_EQ(n, int64_t(expect)) << i << " " << zlib_stream_error(z);
            out.insert(out.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(out, text);
        uint8_t more = 0;
        // The stream has ended with its final block, so even one more byte is an error rather than
        // the start of a new stream.
        EXPECT_EQ(zlib_stream_decode_chunk(z, &more, 1, &more, 1), CODEC_E_MALFORMED);
        EXPECT_STREQ(zlib_stream_error(z), "zlib: data after the end of the stream");
        // A reset forgets the finished stream.
        zlib_stream_reset(z);
        Bytes buf(piece);
        EXPECT_EQ(
            zlib_stream_decode_chunk(z, chunks[0].data(), chunks[0].size(), buf.data(), buf.size()),
            int64_t(piece));
        zlib_stream_free(z);
    }
}

// ---- Hand-built streams -------------------------------------------------------

struct BitWriter {
    Bytes out;
    // The number of bits taken in the last byte, 0 to 8. Starting at 8, as if a byte were full,
    // makes the first bit open a new byte while an unused writer stays empty.
    int used = 8;
    // Packs the low bit of v first, from the low end of each byte, as DEFLATE does for its plain
    // fields. On an empty writer bits(3, 3) gives the byte 0x03.
    void bits(uint32_t v, int n)
    {
        for (int i = 0; i < n; i++) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= uint8_t(((v >> i) & 1) << used++);
        }
    }
    // A Huffman code, most significant bit first.
    void code(uint32_t c, int len)
    {
        // Codes run opposite to the plain fields, so each bit is sent on its own: code(2, 2)
        // writes 1 and then 0.
        for (int i = len - 1; i >= 0; i--)
            bits((c >> i) & 1, 1);
    }
    // Writes nothing itself; the next bit opens a new byte and the unused bits of the old one stay
    // zero. On a byte boundary it changes nothing.
    void align() { used = 8; }
    // The four ranges of DEFLATE's fixed code. 'a' (97) is 0x30 + 97 = 0x91 in eight bits and end
    // of block (256) is seven zero bits. Symbols 286 and 287 have codes too, though they mean no
    // length, which an error case uses.
    void fixed_symbol(int s)
    {
        if (s < 144)
            code(0x30 + s, 8);
        else if (s < 256)
            code(0x190 + s - 144, 9);
        else if (s < 280)
            code(s - 256, 7);
        else
            code(0xC0 + s - 280, 8);
    }
    // A dynamic block header whose code-length code gives symbols 0-15 four
    // bits each (symbol value as code): lengths written one by one.
    void dynamic_header(const std::vector<int> &lit, const std::vector<int> &dist,
                        bool final = true)
    {
        bits(final ? 1 : 0, 1);
        bits(2, 2);
        // The counts are sent less their minimum, so lit needs at least 257 entries and dist at
        // least one; 258 literal lengths are sent as 1.
        bits(uint32_t(lit.size() - 257), 5);
        bits(uint32_t(dist.size() - 1), 5);
        // 15 stands for 15 + 4 = 19 code-length lengths, the full list, in the order of the table
        // below.
        bits(15, 4);
        static const int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
        // Sixteen codes of four bits fill the code space exactly, and canonical numbering then
        // gives each symbol its own value as code. Symbols 16 to 18, the repeats, get no code.
        for (int s : order)
            bits(s < 16 ? 4 : 0, 3);
        // Literal/length entries come before the distance entries, and each must be 0 to 15 to fit
        // its four-bit code.
        for (int l : lit)
            code(uint32_t(l), 4);
        for (int l : dist)
            code(uint32_t(l), 4);
    }
};

// Adds the header 78 9C and the Adler-32 of plain. The checksum comes from the plain text passed
// in, not from decoding, so plain must be what the blocks really yield.
Bytes zlib_wrap(const Bytes &deflate, const Bytes &plain)
{
    Bytes z = {0x78, 0x9C};
    z.insert(z.end(), deflate.begin(), deflate.end());
    uint32_t a = adler32_update(1, plain.data(), plain.size());
    // Adler-32 is stored high byte first, unlike the gzip trailer.
    for (int s = 24; s >= 0; s -= 8)
        z.push_back(uint8_t(a >> s));
    return z;
}

// 'a' has the code 0, end of block 10, length 3 (257) 11; one distance code
// 0 of length 1 (an incomplete code).
Bytes incomplete_distance_block(bool use_missing_code)
{
    BitWriter w;
    std::vector<int> lit(258, 0);
    // Lengths 1, 2 and 2 fill the code exactly (1/2 + 1/4 + 1/4). Codes of equal length are
    // numbered in symbol order, so 256 gets 10 and 257 gets 11.
    lit['a'] = 1;
    lit[256] = 2;
    lit[257] = 2;
    w.dynamic_header(lit, {1});
    w.code(0, 1);  // 'a'
    w.code(3, 2);  // length 3
    // Distance code 0 means one byte back, so the copy repeats 'a' three times and the block
    // yields "aaaa". The bit 1 belongs to no symbol.
    w.code(use_missing_code ? 1 : 0, 1);
    w.code(2, 2);  // end of block
    return w.out;
}

// extra_fields holds the optional header fields as raw bytes, and the caller must keep them in
// step with flags. Only the header CRC is made here, when flag 2 is set.
Bytes gzip_member(uint8_t flags, const Bytes &extra_fields, const Bytes &body_plain)
{
    Bytes g = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
    g.insert(g.end(), extra_fields.begin(), extra_fields.end());
    if (flags & 2) {
        // The header CRC is the low 16 bits of a CRC-32 over all header bytes so far, so it has to
        // be computed before its own two bytes are added.
        uint32_t crc = crc32_update(0, g.data(), g.size());
        g.push_back(uint8_t(crc));
        g.push_back(uint8_t(crc >> 8));
    }
    // A stored block holding the body.
    g.push_back(1);
    // The length field has 16 bits, so the body must stay below 65536 bytes. For "body" the four
    // bytes are 04 00 FB FF, the length and then its complement.
    uint16_t n = uint16_t(body_plain.size());
    for (uint8_t b : {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)})
        g.push_back(b);
    g.insert(g.end(), body_plain.begin(), body_plain.end());
    // The trailer holds the CRC-32 and then the size of the plain body, each low byte first.
    uint32_t crc = crc32_update(0, body_plain.data(), body_plain.size());
    for (int s = 0; s < 32; s += 8)
        g.push_back(uint8_t(crc >> s));
    for (int s = 0; s < 32; s += 8)
        g.push_back(uint8_t(body_plain.size() >> s));
    return g;
}

TEST(Inflate, HandBuiltStreamsDecode)
{
    Bytes aaaa = bytes_of("aaaa");
    Decoded r = decode(CODEC_DEFLATE, incomplete_distance_block(false));
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, aaaa);

    // Window nibble 8 (64 KiB) is not examined.
    Bytes big_window = zlib_wrap(incomplete_distance_block(false), aaaa);
    // The two header bytes read as one number must divide by 31: 0x881C is 34844 = 31 * 1124.
    // Changing the window nibble alone would fail that check instead.
    big_window[0] = 0x88;
    big_window[1] = 0x1C;
    r = decode(CODEC_ZLIB, big_window);
    EXPECT_EQ(r.status, CODEC_END) << r.message;

    // A zlib stream that stops right after its last block has no Adler-32 to test.
    Bytes no_adler = zlib_wrap(incomplete_distance_block(false), aaaa);
    // Only a checksum missing as a whole is accepted; one cut in half is an error, as the table of
    // error cases shows.
    no_adler.resize(no_adler.size() - 4);
    EXPECT_EQ(decode(CODEC_ZLIB, no_adler).status, CODEC_END);

    // Stored blocks of length 0 and a fixed block, then the same through
    // every optional gzip header field with a correct header CRC.
    BitWriter w;
    // Three zero bits are a block that is not final and is stored. Its length fields start on a
    // byte boundary, hence the align.
    w.bits(0, 3);
    w.align();
    w.bits(0, 16);
    w.bits(0xFFFF, 16);
    w.bits(3, 3);  // final fixed block: "hi"
    w.fixed_symbol('h');
    w.fixed_symbol('i');
    w.fixed_symbol(256);
    r = decode(CODEC_DEFLATE, w.out);
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, bytes_of("hi"));

    // In header order: an extra field of length 4 with "abcd", the name "name" and the comment
    // "c", both ended by zero. Flags 0x1E are header CRC (2), extra (4), name (8) and comment
    // (16).
    Bytes fields = {4, 0, 'a', 'b', 'c', 'd', 'n', 'a', 'm', 'e', 0, 'c', 0};
    r = decode(CODEC_GZIP, gzip_member(0x1E, fields, bytes_of("body")));
    EXPECT_EQ(r.status, CODEC_END) << r.message;
    EXPECT_EQ(r.out, bytes_of("body"));
}

// One broken stream with the exact message and status that decoding it must give; message also
// labels the case when it fails.
struct ErrorCase {
    const char *message;
    uint32_t method;
    Bytes stream;
    int status;
};

// Each stream is built so that the intended error is the first one met. Where a damaged block
// could also look cut short, zero bits are added after it so that truncation is not reported
// instead.
std::vector<ErrorCase> error_cases()
{
    std::vector<ErrorCase> c;
    const Bytes body = bytes_of("body");
    c.push_back({"zlib: truncated header", CODEC_ZLIB, {0x78}, CODEC_E_TRUNCATED});
    // Three ways to spoil the header. 0x789D does not divide by 31; 0x7709 does but has method 7;
    // 0x78BB does too but sets bit 0x20, which asks for a preset dictionary.
    c.push_back({"zlib: bad header", CODEC_ZLIB, {0x78, 0x9D, 3, 0}, CODEC_E_MALFORMED});
    c.push_back({"zlib: bad header", CODEC_ZLIB, {0x77, 0x09, 3, 0}, CODEC_E_MALFORMED});
    c.push_back({"zlib: bad header", CODEC_ZLIB, {0x78, 0xBB, 3, 0}, CODEC_E_MALFORMED});
    Bytes z = zlib_wrap(incomplete_distance_block(false), bytes_of("aaaa"));
    Bytes adler_bad = z;
    adler_bad.back() ^= 1;
    c.push_back({"zlib: Adler-32 mismatch", CODEC_ZLIB, adler_bad, CODEC_E_CHECKSUM});
    Bytes adler_short(z.begin(), z.end() - 2);
    c.push_back({"zlib: truncated Adler-32", CODEC_ZLIB, adler_short, CODEC_E_TRUNCATED});

    Bytes g = gzip_member(0, {}, body);
    c.push_back(
        {"gzip: truncated header", CODEC_GZIP, Bytes(g.begin(), g.begin() + 9), CODEC_E_TRUNCATED});
    Bytes not_gzip = g;
    not_gzip[1] = 0x8C;
    c.push_back({"gzip: not a gzip stream", CODEC_GZIP, not_gzip, CODEC_E_MALFORMED});
    Bytes method = g;
    method[2] = 7;
    c.push_back(
        {"gzip: compression method is not DEFLATE", CODEC_GZIP, method, CODEC_E_UNSUPPORTED});
    Bytes reserved = g;
    reserved[3] = 0x20;
    c.push_back({"gzip: reserved header flags set", CODEC_GZIP, reserved, CODEC_E_MALFORMED});
    // The field claims nine bytes, but the cut at 14 leaves the ten-byte header, the two length
    // bytes and only two of data.
    Bytes head = gzip_member(0x04, {9, 0, 1, 2}, body);
    c.push_back({"gzip: truncated extra field", CODEC_GZIP, Bytes(head.begin(), head.begin() + 14),
                 CODEC_E_TRUNCATED});
    // Thirteen bytes end after "nam", before the zero that closes the name.
    head = gzip_member(0x08, {'n', 'a', 'm', 'e', 0}, body);
    c.push_back({"gzip: truncated name or comment", CODEC_GZIP,
                 Bytes(head.begin(), head.begin() + 13), CODEC_E_TRUNCATED});
    head = gzip_member(0x02, {}, body);
    c.push_back({"gzip: truncated header CRC", CODEC_GZIP, Bytes(head.begin(), head.begin() + 11),
                 CODEC_E_TRUNCATED});
    // Uses the member with flag 2 made just above; byte 10 is the first after the fixed header and
    // so belongs to the header CRC.
    head[10] ^= 1;
    c.push_back({"gzip: header CRC mismatch", CODEC_GZIP, head, CODEC_E_CHECKSUM});
    c.push_back(
        {"gzip: truncated trailer", CODEC_GZIP, Bytes(g.begin(), g.end() - 1), CODEC_E_TRUNCATED});
    Bytes crc = g;
    // The eighth byte from the end is the first of the CRC-32, while the last byte, changed
    // further down, is the top of the size. Damaging them apart gives each check its own case.
    crc[crc.size() - 8] ^= 1;
    c.push_back({"gzip: CRC-32 mismatch", CODEC_GZIP, crc, CODEC_E_CHECKSUM});
    Bytes size = g;
    size[size.size() - 1] ^= 1;
    c.push_back({"gzip: size mismatch", CODEC_GZIP, size, CODEC_E_CHECKSUM});

    c.push_back({"deflate: truncated stream", CODEC_DEFLATE, {}, CODEC_E_TRUNCATED});
    c.push_back({"zlib: truncated header", CODEC_ZLIB, {}, CODEC_E_TRUNCATED});
    c.push_back({"gzip: truncated header", CODEC_GZIP, {}, CODEC_E_TRUNCATED});
    // The length 5 and its complement agree, but only two data bytes follow. The next case stops
    // inside the complement itself.
    c.push_back({"deflate: truncated stored block",
                 CODEC_DEFLATE,
                 {1, 5, 0, 0xFA, 0xFF, 'a', 'b'},
                 CODEC_E_TRUNCATED});
    c.push_back(
        {"deflate: truncated stored block", CODEC_DEFLATE, {1, 5, 0, 0xFA}, CODEC_E_TRUNCATED});
    c.push_back({"deflate: stored block length check",
                 CODEC_DEFLATE,
                 {1, 5, 0, 5, 0, 1, 2, 3, 4, 5},
                 CODEC_E_MALFORMED});
    // The low bit of 0x07 marks the final block and the next two give type 3, which DEFLATE
    // reserves.
    c.push_back({"deflate: reserved block type", CODEC_DEFLATE, {0x07, 0, 0}, CODEC_E_MALFORMED});

    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    // 30 + 257 = 287 literal/length codes, above the 286 the format allows. The zeros after it
    // complete the header, so the count is what gets refused.
    w.bits(30, 5);  // HLIT 30
    w.bits(0, 5);
    w.bits(0, 4);
    w.bits(0, 30);
    c.push_back({"deflate: bad code counts", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    w = {};
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 10);
    w.bits(15, 4);
    // Only two codes of one bit can exist, so nineteen of them over-subscribe the code.
    for (int i = 0; i < 19; i++)
        w.bits(1, 3);  // nineteen codes of one bit
    c.push_back({"deflate: bad code-length code", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    // Dynamic headers whose code-length code has four lengths (for 16, 17,
    // 18 and 0, in the order the format sends them).
    auto clen_header = [](int l16, int l17, int l18, int l0) {
        BitWriter h;
        h.bits(1, 1);
        h.bits(2, 2);
        h.bits(0, 10);  // 257 literal/length and 1 distance lengths
        // A count field of 0 means four lengths follow, the fewest the format can send.
        h.bits(0, 4);
        for (int l : {l16, l17, l18, l0})
            h.bits(uint32_t(l), 3);
        return h;
    };
    w = clen_header(0, 0, 0, 0);  // an empty code-length code: nothing decodes
    w.code(1, 1);
    c.push_back({"deflate: bad code length", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    w = clen_header(1, 0, 0, 1);  // 0 -> 0, 16 -> 1
    // Symbol 16 repeats the previous length, and here it is the very first symbol.
    w.code(1, 1);
    w.bits(0, 16);
    c.push_back(
        {"deflate: repeat with no length before it", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    w = clen_header(0, 0, 1, 1);  // 0 -> 0, 18 -> 1
    for (int i = 0; i < 2; i++) {
        w.code(1, 1);
        // Symbol 18 stands for 11 zeros plus its seven extra bits, so 127 gives 138. Two of them
        // make 276, but only 257 + 1 lengths are due.
        w.bits(127, 7);  // 138 zeros, twice: past the 258 lengths
    }
    c.push_back({"deflate: code lengths overrun", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    w = clen_header(0, 0, 1, 1);  // the padding reads as zero lengths
    c.push_back({"deflate: truncated block header", CODEC_DEFLATE, w.out, CODEC_E_TRUNCATED});
    w = clen_header(0, 0, 1, 1);  // 0 -> 0, 18 -> 1
    // 258 zeros give every symbol the length 0, end of block included. The 16 more keep the input
    // from running out first.
    for (int i = 0; i < 258 + 16; i++)
        w.code(0, 1);
    c.push_back({"deflate: no end-of-block code", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    std::vector<int> lit(258, 0);
    // Three codes of one bit, where only two fit.
    lit['a'] = lit['b'] = lit[256] = 1;
    w = {};
    w.dynamic_header(lit, {1});
    w.bits(0, 16);
    c.push_back({"deflate: over-subscribed code", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    lit.assign(258, 0);
    lit['a'] = 1;
    lit[256] = 2;  // a quarter of the code space left unused
    w = {};
    w.dynamic_header(lit, {1});
    w.code(0, 1);
    w.code(2, 2);
    c.push_back({"deflate: incomplete code", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});

    auto fixed_block = [] {
        BitWriter f;
        f.bits(3, 3);  // final, fixed
        return f;
    };
    w = fixed_block();
    w.fixed_symbol('a');
    // 286 can be written in the fixed code but stands for no length, so it is refused only once
    // decoded.
    w.fixed_symbol(286);
    w.bits(0, 16);
    c.push_back({"deflate: invalid literal/length code", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    c.push_back({"deflate: invalid distance code", CODEC_DEFLATE, incomplete_distance_block(true),
                 CODEC_E_MALFORMED});
    w = fixed_block();
    w.fixed_symbol('a');
    w.fixed_symbol(257);
    // Fixed distance codes have five bits, but the format gives a meaning only to 0 to 29.
    w.code(30, 5);
    w.bits(0, 16);
    c.push_back({"deflate: invalid distance code", CODEC_DEFLATE, w.out, CODEC_E_MALFORMED});
    w = fixed_block();
    w.fixed_symbol(257);
    w.code(0, 5);  // distance 1 with nothing before it
    w.bits(0, 16);
    c.push_back({"deflate: distance before the start of the stream", CODEC_DEFLATE, w.out,
                 CODEC_E_MALFORMED});
    w = fixed_block();
    w.fixed_symbol('h');
    // The three header bits and two eight-bit codes make 19, leaving five zero bits in the last
    // byte. End of block is seven zeros, so a decoder that supplied zeros past the end would
    // finish normally.
    w.fixed_symbol('i');  // no end of block: the padding would read as one
    c.push_back({"deflate: truncated stream", CODEC_DEFLATE, w.out, CODEC_E_TRUNCATED});
    return c;
}

// Codes that leave bit patterns unassigned: zlib takes only a lone one-bit
// literal/length or distance code (and an empty distance code); every other
// incomplete code is refused before any of its block is decoded. Each stream
// ends with 'a' and end of block where it decodes at all.
TEST(Inflate, IncompleteCodesAreRefusedAsZlibRefusesThem)
{
    SKIP_WITHOUT_PYTHON();
    std::vector<int> three(258, 0);  // 'a' 0, end of block 10, length 3 11
    three['a'] = 1;
    three[256] = three[257] = 2;
    // Builds one final dynamic block from the given lengths. With copy it yields "aaaa" through
    // distance code 0, otherwise "a"; a table without 'a' gets only its end of block.
    auto block = [&](const std::vector<int> &lit, const std::vector<int> &dist, bool copy) {
        BitWriter w;
        w.dynamic_header(lit, dist);
        if (lit['a']) {
            w.code(0, 1);
            if (copy) {
                w.code(3, 2);
                w.code(0, 1);
            }
            w.code(2, 2);
        } else {
            w.code(0, 1);  // the lone end-of-block code
        }
        return w.out;
    };
    std::vector<int> lit_short = three;
    // Without length 3 the code is 1/2 + 1/4 full.
    lit_short[257] = 0;
    std::vector<int> lone_end(258, 0);
    lone_end[256] = 1;
    BitWriter clen;  // the code-length code gives only symbol 0, two bits
    clen.bits(1, 1);
    clen.bits(2, 2);
    // Fourteen zero bits are the smallest counts: 257 literal/length lengths, one distance length
    // and four code-length lengths.
    clen.bits(0, 14);
    for (int l : {0, 0, 0, 2})
        clen.bits(uint32_t(l), 3);
    clen.bits(0, 16);
    struct Case {
        const char *what;
        Bytes stream;
        const char *message;  // NULL where zlib decodes it
    };
    // The first four must be refused and the last four decoded. Two distance codes of two bits
    // fill half the code space and a lone one a quarter; a lone code of one bit also fills only
    // half, yet it is accepted.
    const std::vector<Case> cases = {
        {"literal/length code three quarters full", block(lit_short, {1}, false),
         "deflate: incomplete code"},
        {"distance code of two two-bit codes", block(three, {2, 2}, true),
         "deflate: incomplete code"},
        {"lone two-bit distance code", block(three, {2}, true), "deflate: incomplete code"},
        {"code-length code of one two-bit code", clen.out, "deflate: bad code-length code"},
        {"lone one-bit distance code", block(three, {1}, true), nullptr},
        {"complete one-bit distance code", block(three, {1, 1}, true), nullptr},
        {"empty distance code", block(three, {0}, false), nullptr},
        {"lone one-bit end-of-block code", block(lone_end, {0}, false), nullptr},
    };
    tqtest::ZlibOracle oracle;
    std::vector<size_t> answers;
    for (const Case &c : cases)
        answers.push_back(oracle.add("inflate -15", c.stream));
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        Decoded r = decode(CODEC_DEFLATE, c.stream);
        // The expectation is tested against zlib itself, so a wrong entry in the table fails here
        // rather than being blamed on our decoder.
        EXPECT_EQ(oracle.ok(answers[i]), c.message == nullptr) << oracle.answer(answers[i]);
        if (c.message) {
            EXPECT_EQ(r.status, CODEC_E_MALFORMED);
            EXPECT_EQ(r.message, c.message);
            // The blocks begin with a valid 'a', so empty output shows that the refusal came
            // before any symbol was decoded.
            EXPECT_TRUE(r.out.empty());
        } else {
            EXPECT_EQ(r.status, CODEC_END) << r.message;
            EXPECT_EQ(r.out, oracle.output(answers[i]));
        }
    }
}

TEST(Inflate, EveryErrorHasItsWords)
{
    for (const ErrorCase &e : error_cases()) {
        SCOPED_TRACE(e.message);
        Decoded r = decode(e.method, e.stream);
        EXPECT_EQ(r.status, e.status);
        // The words are compared whole, so rewording a decoder message means changing the table as
        // well.
        EXPECT_EQ(r.message, e.message);
    }
}

}  // namespace

namespace {

// Damaged streams of every block kind and framing: each decode ends, either
// normally or with a status and words of its own, and never reads outside
// the exact-size input (the sanitizers watch).
TEST(Inflate, DamagedStreamsFailCleanly)
{
    std::mt19937 rng(404);
    Bytes text;
    // The sixteen characters repeat "ab" often, which gives the encoder short matches to use; the
    // noise gives it almost none.
    while (text.size() < 6000)
        text.push_back(uint8_t("abcabdabeabfzyx "[rng() % 16]));
    Bytes noise(3000);
    for (uint8_t &b : noise)
        b = uint8_t(rng());
    std::vector<std::pair<uint32_t, Bytes>> seeds;
    // Two inputs at three levels in three framings make 18 seeds, and the hand-built block adds
    // one.
    for (const Bytes *plain : {&text, &noise}) {
        for (int level : {0, 1, 6}) {
            Bytes z = tqtest::zlib_encode(*plain, level);
            ASSERT_FALSE(z.empty());
            seeds.push_back({CODEC_ZLIB, z});
            // Dropping the two header bytes and the four of the Adler-32 leaves the raw blocks.
            // The gzip seed reuses them with a trailer of its own, so the three framings carry the
            // same data.
            Bytes raw(z.begin() + 2, z.end() - 4);
            seeds.push_back({CODEC_DEFLATE, raw});
            Bytes g = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
            g.insert(g.end(), raw.begin(), raw.end());
            uint32_t crc = crc32_update(0, plain->data(), plain->size());
            for (int s = 0; s < 32; s += 8)
                g.push_back(uint8_t(crc >> s));
            for (int s = 0; s < 32; s += 8)
                g.push_back(uint8_t(plain->size() >> s));
            seeds.push_back({CODEC_GZIP, g});
        }
    }
    seeds.push_back({CODEC_DEFLATE, incomplete_distance_block(false)});
    tqtest::SweepCounts n =
        tqtest::damage_sweep(seeds, 2400, rng, {"deflate: ", "zlib: ", "gzip: ", "the stream "});
    // The two lower limits keep the sweep honest: most damage has to be noticed, and some streams
    // must still reach their end.
    EXPECT_GT(n.failed, 1000);
    EXPECT_GT(n.ended, 0);  // some damage hits stored bytes only
}

TEST(Inflate, ChunkedInflaterFailuresStayUntilReset)
{
    int status = -99;
    zlib_stream_t *z = zlib_stream_new(&status);
    uint8_t out[64];
    // An empty first chunk is an error because the header is still due. Later in the test, once
    // the stream has begun, an empty chunk simply gives 0 bytes.
    EXPECT_EQ(zlib_stream_decode_chunk(z, nullptr, 0, out, sizeof out), CODEC_E_TRUNCATED);
    EXPECT_STREQ(zlib_stream_error(z), "zlib: truncated header");
    EXPECT_EQ(zlib_stream_decode_chunk(z, nullptr, 0, out, sizeof out), CODEC_E_TRUNCATED);
    zlib_stream_reset(z);
    EXPECT_STREQ(zlib_stream_error(z), "");

    zlib_stream_encoder_t *enc = zlib_stream_encoder_new(100, 6, &status);
    uint8_t chunk[200];
    int64_t n = zlib_stream_encode_chunk(enc, "0123456789", 10, chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    // Room for exactly the ten decoded bytes is enough.
    EXPECT_EQ(zlib_stream_decode_chunk(z, chunk, size_t(n), out, 10), 10);
    EXPECT_EQ(zlib_stream_decode_chunk(z, nullptr, 0, out, sizeof out), 0);  // an empty chunk
    n = zlib_stream_encode_chunk(enc, "0123456789", 10, chunk, sizeof chunk);
    EXPECT_EQ(zlib_stream_decode_chunk(z, chunk, size_t(n), out, 9), CODEC_E_TOO_BIG);
    EXPECT_STREQ(zlib_stream_error(z), "zlib: the chunk decodes to more than the buffer");
    // The buffer is large enough now, but the earlier failure stays: the decoder gives the same
    // status until it is reset.
    EXPECT_EQ(zlib_stream_decode_chunk(z, chunk, size_t(n), out, sizeof out), CODEC_E_TOO_BIG);
    EXPECT_EQ(zlib_stream_decode_chunk(nullptr, chunk, 1, out, 1), CODEC_E_INVALID);
    // The decoder still holds its failure here, yet a null pointer with a length is reported as
    // invalid, so the arguments are checked first.
    EXPECT_EQ(zlib_stream_decode_chunk(z, nullptr, 1, out, 1), CODEC_E_INVALID);
    EXPECT_STREQ(zlib_stream_error(nullptr), "no decoder");

    // After a reset a chunk may not refer back into the old stream.
    zlib_stream_reset(z);
    // Both ends must start again together: the reset decoder expects a zlib header, and the
    // encoder writes one only at the start of a stream.
    zlib_stream_encoder_restart(enc);
    n = zlib_stream_encode_chunk(enc, "abcabcabcabc", 12, chunk, sizeof chunk);
    EXPECT_EQ(zlib_stream_decode_chunk(z, chunk, size_t(n), out, 12), 12);
    EXPECT_EQ(memcmp(out, "abcabcabcabc", 12), 0);
    zlib_stream_encoder_free(enc);
    zlib_stream_free(z);
    // Freeing or resetting a null decoder has to be accepted and do nothing.
    zlib_stream_free(nullptr);
    zlib_stream_reset(nullptr);
}

}  // namespace
