// The "xz" and "lzma" decoders against streams made by the xz tool and by
// Python's lzma module, the xz encoder's output read back by both, streams
// built by hand for each error, and damaged streams that must fail cleanly.
#include "core/codec/checksum.h"
#include "core/codec/codec.h"

#include "support/codec_checks.h"
#include "support/codec_streams.h"
#include "support/zlib_oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;
using tqtest::cat;
using tqtest::corpus;
using tqtest::decode;
using tqtest::Decoded;

// This has to be a macro because GTEST_SKIP returns from the function it stands in, and a helper
// would only leave itself while the test ran on. The do/while(0) makes it one statement that takes
// a semicolon.
#define SKIP_WITHOUT_TOOLS()                                                                       \
    do {                                                                                           \
        if (!tqtest::ZlibOracle::available() || !tqtest::have("/usr/bin/xz"))                      \
            GTEST_SKIP() << "python3 or xz (xz-utils) is not installed";                           \
    } while (0)

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Sizes the buffer by the encoder's own bound, then trims it to the bytes written. A negative
// result is an error code: it is reported as a test failure and clamped to zero, so the caller
// gets an empty stream and not a huge resize.
Bytes xz_encode(const Bytes &plain, int level)
{
    Bytes out(codec_encode_bound(CODEC_XZ, plain.size()));
    int64_t n =
        codec_encode_buffer(CODEC_XZ, level, plain.data(), plain.size(), out.data(), out.size());
    EXPECT_GT(n, 0);
    out.resize(size_t(std::max<int64_t>(n, 0)));
    return out;
}

// Appends the low n bytes of v, lowest first, with n at most 8: v = 0x1234 and n = 4 append 34 12
// 00 00.
void put_le(Bytes &b, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// ---- A hand-built .xz stream --------------------------------------------------

// The knobs of one stream; every field left alone gives a valid stream of
// the block's stored LZMA2 data.
struct XzParts {
    // The check id goes into the stream header and the footer, and also picks the size and content
    // of the block's check field: 0 is none, 1 is CRC-32, 4 is CRC-64.
    uint8_t check = 1;
    // The header bytes between the size byte and the padding; block_header adds those two and the
    // CRC. Dictionary byte 0 means 4 KiB.
    Bytes block_fields = {0x00, 0x21, 0x01, 0x00};  // flags, filter, props size, dict
    Bytes lzma2;                                    // the block's data, end byte included
    // Feeds the block's check and the uncompressed size in the index. It is not derived from
    // lzma2, so a test that replaces one of the two has to think of the other.
    Bytes plain;
    int index_count = -1;  // records listed; -1: one
};

// Wraps plain in one stored chunk: control byte 1 (stored, dictionary reset), the size minus one
// in two bytes, high byte first, the data, then the zero that ends LZMA2. "abc" becomes 01 00 02
// 61 62 63 00. One chunk holds 1 to 65536 bytes, so plain must be neither empty nor longer.
Bytes stored_lzma2(const Bytes &plain)
{
    Bytes d = {1, uint8_t((plain.size() - 1) >> 8), uint8_t(plain.size() - 1)};
    return cat(cat(d, plain), {0});
}

XzParts stored_parts(const Bytes &plain)
{
    XzParts p;
    p.lzma2 = stored_lzma2(plain);
    p.plain = plain;
    return p;
}

// The first twelve bytes of a stream: six of magic, two of flags, and a CRC-32 that covers just
// the two flag bytes. Since the CRC is computed here, an odd check id gives a header that is wrong
// in its flags alone.
Bytes stream_header(uint8_t check)
{
    Bytes h = {0xFD, '7', 'z', 'X', 'Z', 0, 0, check};
    put_le(h, crc32_update(0, h.data() + 6, 2), 4);
    return h;
}

// Completes the given fields to a whole block header. The padding makes the length with its CRC a
// multiple of four, and the size byte stores that length / 4 - 1. The default four fields give 1 +
// 4 bytes, padded to 8, plus 4 of CRC: 12 bytes, size byte 2.
Bytes block_header(const Bytes &fields)
{
    Bytes h = cat({0}, fields);
    while ((h.size() + 4) % 4)
        h.push_back(0);
    // The size byte lies under the CRC, so it must be final before the next line computes it.
    h[0] = uint8_t((h.size() + 4) / 4 - 1);
    put_le(h, crc32_update(0, h.data(), h.size()), 4);
    return h;
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last. 300
// becomes AC 02, and values below 128 take one byte.
Bytes varint(uint64_t v)
{
    Bytes b;
    while (v >= 0x80) {
        b.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    b.push_back(uint8_t(v));
    return b;
}

// The check field of a block: CRC-32, CRC-64, or filler of its size.
Bytes check_field(uint8_t check, const Bytes &plain)
{
    // The filler's size doubles with every three ids: 1 to 3 have 4 bytes, 4 to 6 have 8, 7 to 9
    // have 16, 10 to 12 have 32 and 13 to 15 have 64. Id 0 leaves the field empty.
    Bytes c;
    if (check == 1)
        put_le(c, crc32_update(0, plain.data(), plain.size()), 4);
    else if (check == 4)
        put_le(c, crc64_update(0, plain.data(), plain.size()), 8);
    else if (check != 0)
        c.assign(size_t(4) << ((check - 1) / 3), 0x5A);
    return c;
}

// Assembles stream header, block, index and footer with sizes and CRCs computed from the parts, so
// that a knob turned in XzParts gives a stream wrong in that one respect and the decoder gets as
// far as the error under test.
Bytes build_xz(const XzParts &p)
{
    Bytes block = cat(block_header(p.block_fields), p.lzma2);
    Bytes check = check_field(p.check, p.plain);
    // The index records the block's size without its padding, so this sum has to be taken before
    // the loop below pads the block. The header and the check do count.
    uint64_t unpadded = block.size() + check.size();
    while (block.size() % 4)
        block.push_back(0);
    block = cat(block, check);
    int count = p.index_count < 0 ? 1 : p.index_count;
    Bytes index = cat({0}, varint(uint64_t(count)));
    // Each record repeats the one block's sizes, so a count of 2 lists a block that the stream
    // does not have.
    for (int i = 0; i < count; i++)
        index = cat(cat(index, varint(unpadded)), varint(p.plain.size()));
    while (index.size() % 4)
        index.push_back(0);
    // Taken before the CRC is appended; the footer's size adds those 4 bytes back. An 8-byte index
    // gives (8 + 4) / 4 - 1 = 2.
    size_t index_len = index.size();
    put_le(index, crc32_update(0, index.data(), index.size()), 4);
    Bytes footer;
    put_le(footer, (index_len + 4) / 4 - 1, 4);
    footer = cat(footer, {0, p.check, 'Y', 'Z'});
    Bytes f;
    // The footer's CRC stands in front of the bytes it covers, the four of the index size and the
    // two flags. The closing "YZ" is outside it.
    put_le(f, crc32_update(0, footer.data(), 6), 4);
    return cat(cat(cat(stream_header(p.check), block), index), cat(f, footer));
}

// A stream that ends inside its first block, after the given LZMA2 bytes.
Bytes cut_block(const Bytes &lzma2)
{
    return cat(cat(stream_header(1), block_header({0x00, 0x21, 0x01, 0x00})), lzma2);
}

// Makes a block header valid again after an edit, so that the decoder reads the changed field and
// does not stop at the CRC. The first block's header starts at offset 12, and its size byte gives
// the length, of which the last 4 bytes are the CRC.
void recrc_block_header(Bytes &s)
{
    size_t size = (size_t(s[12]) + 1) * 4;
    uint32_t crc = crc32_update(0, s.data() + 12, size - 4);
    for (int i = 0; i < 4; i++)
        s[12 + size - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
}

// ---- Streams from the xz tool and Python --------------------------------------

TEST(Xz, DecodesWhatXzAndPythonMake)
{
    SKIP_WITHOUT_TOOLS();
    auto data = corpus();
    const char *python[] = {
        "lzma xz 0 0",
        "lzma xz 1 1",
        "lzma xz 4 6",
        "lzma xz 10 9",
        "lzma xz 4 2",
        "lzma xz 1 6 0 2 0 4096",
        "lzma xz 4 6 4 0 4 65536",
        "lzma alone 0 6",
        "lzma alone 0 1 3 1 2 8192",
    };
    const char *tool[] = {
        "xz -z -c -T1 -0",
        "xz -z -c -T1 -6 -C crc32",
        "xz -z -c -T1 -9e -C sha256",
        "xz -z -c -T1 -3 -C none",
        "xz -z -c -T1 -6 --block-size=20000",
        "xz -z -c -T1 --lzma2=dict=4KiB,lc=1,lp=3,pb=4",
        "xz -z -c -T1 --format=lzma -5",
    };
    // Collects the streams together with the plain data they must decode to; the decoding and
    // comparing happen in expect_all_decode at the end.
    tqtest::ToolStreams streams;
    for (size_t i = 0; i < data.size(); i++) {
        for (const char *req : python)
            streams.python(strstr(req, "alone") ? CODEC_LZMA : CODEC_XZ, req, data[i].second);
        // The blank and dash in "lzma -" matter: they match "--format=lzma -5" but not
        // "--lzma2=dict=...", which still makes an .xz stream.
        for (const char *cmd : tool)
            streams.filter(strstr(cmd, "lzma -") ? CODEC_LZMA : CODEC_XZ, cmd, data[i].second);
    }
    // A fixed seed, so that a failure repeats on the next run.
    std::mt19937 rng(7);
    streams.expect_all_decode(rng);
}

TEST(Xz, FiltersOtherThanLzma2AreRefused)
{
    SKIP_WITHOUT_TOOLS();
    tqtest::ZlibOracle oracle;
    // add queues a request and returns its number; the answer can be read by that number after
    // run.
    size_t r = oracle.add("bcj 6", bytes_of("a block with an x86 filter before LZMA2"));
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    Decoded d = decode(CODEC_XZ, oracle.output(r));
    EXPECT_EQ(d.status, CODEC_E_UNSUPPORTED);
    EXPECT_EQ(d.message, "xz: a filter chain other than LZMA2 alone");
}

// ---- The encoder ----------------------------------------------------------------

TEST(XzEncode, OutputDecodesWithXzAndPython)
{
    SKIP_WITHOUT_TOOLS();
    auto data = corpus();
    Bytes big;  // more than one 2 MiB LZMA chunk of well-compressing text
    // The digit pattern shifts by one every 97 bytes, so the text is highly repetitive without
    // being a plain cycle.
    for (uint32_t i = 0; big.size() < 2500000; i++)
        big.push_back(uint8_t("0123456789abcdef"[(i * 7 + i / 97) % 16]));
    data.push_back({"big", big});
    tqtest::ZlibOracle oracle;
    // One encoded stream with what is needed to judge it once the oracle has run: the index of its
    // plain data, the level for the failure message, and the oracle's request number.
    struct Job {
        size_t data;
        int level;
        size_t request;
        Bytes stream;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < data.size(); i++)
        for (int level : {0, 1, 3, 6, 9}) {
            // The large input goes through one level; the smaller ones go through all five.
            if (data[i].first == "big" && level != 1)
                continue;
            Bytes s = xz_encode(data[i].second, level);
            EXPECT_LE(s.size(), codec_encode_bound(CODEC_XZ, data[i].second.size()));
            jobs.push_back({i, level, oracle.add("decompress", s), s});
        }
    // The oracle is run once for the whole batch, so the checks need a second loop over the jobs.
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    for (const Job &j : jobs) {
        SCOPED_TRACE(data[j.data].first + " at level " + std::to_string(j.level));
        const Bytes &plain = data[j.data].second;
        // Each stream is decoded three ways, by Python, by the xz tool and by our decoder, so an
        // error that our encoder and decoder share cannot hide.
        ASSERT_TRUE(oracle.ok(j.request)) << oracle.answer(j.request);
        EXPECT_EQ(oracle.output(j.request), plain);
        Bytes by_tool;
        ASSERT_EQ(tqtest::tool_filter("xz -d -c", j.stream, &by_tool), 0);
        EXPECT_EQ(by_tool, plain);
        Decoded ours = decode(CODEC_XZ, j.stream);
        ASSERT_EQ(ours.status, CODEC_END) << ours.message;
        EXPECT_EQ(ours.out, plain);
    }
}

// The LZMA2 chunks of a one-block stream from our encoder: {control, offset}.
std::vector<std::pair<uint8_t, size_t>> chunks_of(const Bytes &s)
{
    std::vector<std::pair<uint8_t, size_t>> c;
    // The data follows a 12-byte stream header and a 12-byte block header, so this holds for block
    // headers without size fields. A zero control byte ends the walk.
    size_t at = 24;
    while (at < s.size() && s[at] != 0) {
        uint8_t control = s[at];
        c.push_back({control, at});
        // A stored chunk has a 3-byte header with its size minus one in bytes 1 and 2. An LZMA
        // chunk has its packed size minus one in bytes 3 and 4 of a 5-byte header, and from 0xC0
        // up a properties byte makes that 6.
        if (control < 0x80)
            at += 3 + (size_t(s[at + 1]) << 8 | s[at + 2]) + 1;
        else
            at += (control >= 0xC0 ? 6 : 5) + (size_t(s[at + 3]) << 8 | s[at + 4]) + 1;
    }
    return c;
}

TEST(XzEncode, EdgeCases)
{
    Bytes empty = xz_encode({}, 6);
    // An empty input still gets a block: 24 bytes of headers, 4 for the padded end byte, 8 of
    // check, 8 of index and 12 of footer make 56.
    EXPECT_EQ(empty.size(), 56u);
    EXPECT_EQ(empty[16], 0);  // dictionary byte 0
    EXPECT_EQ(decode(CODEC_XZ, empty).status, CODEC_END);

    // The dictionary is the smallest that holds the input. Byte 8 means 2 << 15 = 65536 bytes, and
    // one byte more of input needs byte 9, which is 3 << 15 = 98304.
    EXPECT_EQ(xz_encode(Bytes(65536, 'a'), 6)[16], 8);
    EXPECT_EQ(xz_encode(Bytes(65537, 'a'), 6)[16], 9);

    std::mt19937 rng(5);
    Bytes noise(200000);
    for (uint8_t &b : noise)
        b = uint8_t(rng());
    Bytes stored = xz_encode(noise, 6);
    EXPECT_LE(stored.size(), codec_encode_bound(CODEC_XZ, noise.size()));
    auto chunks = chunks_of(stored);
    // Noise does not compress, so it is stored in chunks of at most 65536 bytes: 200000 bytes need
    // three full ones and a rest. Only the first chunk, control 1, resets the dictionary; control
    // 2 continues it.
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].first, 1);
    for (size_t i = 1; i < chunks.size(); i++)
        EXPECT_EQ(chunks[i].first, 2);
    EXPECT_EQ(decode(CODEC_XZ, stored).out, noise);

    // A run: a literal, then repeats of the longest length.
    Bytes run = xz_encode(Bytes(273 * 40 + 1, 'x'), 6);
    // The longest LZMA match is 273 bytes, so this run can be coded as one literal and forty
    // matches. Control 0xE0 is an LZMA chunk that resets everything, with the top size bits zero,
    // as 10920 fits in 16 bits.
    chunks = chunks_of(run);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].first, 0xE0);
    EXPECT_LT(run.size(), 120u);
    EXPECT_EQ(decode(CODEC_XZ, run).out, Bytes(273 * 40 + 1, 'x'));

    auto all = corpus();
    // Picked by position, so the corpus order matters here. The text must have at least 100 bytes,
    // because a call below passes that length.
    const Bytes &text = all[3].second;
    // Levels outside 1 to 9 act as the nearest one: 0 encodes like 1, and 12 like 9.
    EXPECT_EQ(xz_encode(text, 0), xz_encode(text, 1));
    Bytes at9 = xz_encode(text, 9);
    EXPECT_EQ(xz_encode(text, 12), at9);

    // Eleven bytes cannot even hold the 12-byte stream header. The second buffer is one byte short
    // of the finished stream, so there the space runs out at the very end.
    Bytes small(11);
    EXPECT_EQ(codec_encode_buffer(CODEC_XZ, 6, text.data(), 100, small.data(), small.size()),
              CODEC_E_TOO_BIG);
    Bytes tight(at9.size() - 1);
    EXPECT_EQ(
        codec_encode_buffer(CODEC_XZ, 9, text.data(), text.size(), tight.data(), tight.size()),
        CODEC_E_TOO_BIG);

    // One encoder, two calls, the same stream; an input above max_input is
    // refused by the framework.
    int status = -99;
    // The text's size becomes the encoder's max_input. Level -1 asks for the default, which the
    // comparison with xz_encode(text, 6) below pins to 6.
    codec_encoder_t *e = codec_encoder_new(CODEC_XZ, text.size(), -1, &status);
    ASSERT_NE(e, nullptr);
    Bytes a(codec_encode_bound(CODEC_XZ, text.size())), b(a.size());
    int64_t na = codec_encoder_encode(e, text.data(), text.size(), a.data(), a.size());
    int64_t nb = codec_encoder_encode(e, text.data(), text.size(), b.data(), b.size());
    ASSERT_GT(na, 0);
    EXPECT_EQ(na, nb);
    // Compares the whole buffers, including the part behind the stream; both started as zeros, so
    // the second call must leave the same bytes everywhere.
    EXPECT_EQ(a, b);
    a.resize(size_t(na));
    EXPECT_EQ(a, xz_encode(text, 6));
    // The length claims one byte more than text has, so the refusal has to come before the input
    // is read.
    EXPECT_EQ(codec_encoder_encode(e, text.data(), text.size() + 1, b.data(), b.size()),
              CODEC_E_INVALID);
    codec_encoder_free(e);
    EXPECT_EQ(codec_encode_bound(CODEC_XZ, 1 << 20), (1u << 20) + 32 * 6 + 140);
}

// ---- Hand-built streams ------------------------------------------------------------

TEST(Xz, ContainerEdgeCases)
{
    Bytes abc = bytes_of("abc"), defg = bytes_of("defg");
    Bytes one = build_xz(stored_parts(abc)), two = build_xz(stored_parts(defg));
    // Streams may follow one another, with zero bytes in multiples of four between them; the
    // outputs are joined.
    EXPECT_EQ(decode(CODEC_XZ, cat(cat(one, Bytes(4, 0)), two)).out, bytes_of("abcdefg"));
    Decoded three = decode(CODEC_XZ, cat(cat(one, Bytes(3, 0)), two));
    EXPECT_EQ(three.status, CODEC_E_MALFORMED);
    EXPECT_EQ(three.message, "xz: stream padding not a multiple of four");
    Decoded eight = decode(CODEC_XZ, cat(one, Bytes(8, 0)));
    EXPECT_EQ(eight.status, CODEC_END);
    EXPECT_EQ(eight.out, abc);
    Decoded empty = decode(CODEC_XZ, {});
    EXPECT_EQ(empty.status, CODEC_E_TRUNCATED);
    EXPECT_EQ(empty.message, "xz: truncated stream header");

    // Check id 10 has 32 check bytes that are not verified; CRC-64 is.
    XzParts p = stored_parts(abc);
    // The filler of 0x5A bytes is no real digest of "abc", so reaching CODEC_END shows that the
    // field is skipped over by its size.
    p.check = 10;
    Decoded ten = decode(CODEC_XZ, build_xz(p));
    EXPECT_EQ(ten.status, CODEC_END) << ten.message;
    EXPECT_EQ(ten.out, abc);
    p.check = 4;
    Decoded crc64 = decode(CODEC_XZ, build_xz(p));
    EXPECT_EQ(crc64.status, CODEC_END) << crc64.message;
    Bytes s;

    // Dictionary byte 40: cut to a known size, refused without one; 0x56
    // reads as 22.
    p = stored_parts(abc);
    p.block_fields[3] = 40;
    s = build_xz(p);
    // The last argument is the size of the plain data, 3. With it the decoder need not provide for
    // the huge window that byte 40 stands for.
    EXPECT_EQ(decode(CODEC_XZ, s, 0, 65536, 3).out, abc);
    Decoded huge = decode(CODEC_XZ, s);
    EXPECT_EQ(huge.status, CODEC_E_UNSUPPORTED);
    EXPECT_EQ(huge.message, "xz: dictionary too large");
    // 0x56 is 0x40 + 22. The top two bits do not count, which leaves 22, or 8 MiB.
    p.block_fields[3] = 0x56;
    EXPECT_EQ(decode(CODEC_XZ, build_xz(p)).out, abc);

    // Size fields in the block header that agree are accepted.
    p = stored_parts(abc);
    uint64_t compressed = p.lzma2.size();
    // Flag bits 0x40 and 0x80 announce the compressed and the uncompressed size, in that order and
    // ahead of the filter. The compressed size counts chunk header and end byte but no block
    // padding: 3 + 3 + 1 = 7 for "abc".
    p.block_fields = cat(cat(Bytes{0xC0}, varint(compressed)), cat(varint(3), {0x21, 1, 0}));
    Decoded sized = decode(CODEC_XZ, build_xz(p));
    EXPECT_EQ(sized.status, CODEC_END) << sized.message;
}

// Python's raw LZMA2 and .lzma streams, edited.
TEST(Xz, LzmaEdgeCases)
{
    SKIP_WITHOUT_TOOLS();
    Bytes abcd;
    for (int i = 0; i < 100; i++)
        abcd = cat(abcd, bytes_of("abcd"));
    std::mt19937 rng(11);
    Bytes far(5000);
    for (uint8_t &b : far)
        b = uint8_t(rng());
    // The repeat lies 5000 bytes behind its source, which is more than 4096. That makes the match
    // valid under the stream's own dictionary and too far under the 4 KiB one set below.
    far = cat(far, Bytes(far.begin(), far.begin() + 200));
    tqtest::ZlibOracle oracle;
    size_t alone = oracle.add("lzma alone 0 6", abcd);
    // Every literal of these four bytes takes a fresh literal coder both
    // with lc 3 and lp 0 and with lc 4 and lp 1, so the stream decodes alike
    // under either properties byte.
    size_t fresh = oracle.add("lzma alone 0 6", {0x41, 0x61, 0x21, 0xE1});
    size_t far_xz = oracle.add("lzma xz 0 6", far);
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;

    Bytes a = oracle.output(alone);
    // A .lzma header is one properties byte, four of dictionary size and, from offset 5, eight of
    // uncompressed size, low byte first. The stream is copied, so each case starts from the
    // unedited one.
    auto with_size = [&](uint64_t size) {
        Bytes s = a;
        for (int i = 0; i < 8; i++)
            s[5 + size_t(i)] = uint8_t(size >> (8 * i));
        return s;
    };
    // A known size stops there even with an end marker after it.
    Decoded known = decode(CODEC_LZMA, with_size(400));
    EXPECT_EQ(known.status, CODEC_END) << known.message;
    EXPECT_EQ(known.out, abcd);
    // The data ends at 400 bytes. A header that promises 405 makes the decoder ask for more and
    // meet the end marker.
    Decoded marker = decode(CODEC_LZMA, with_size(405));
    EXPECT_EQ(marker.status, CODEC_E_MALFORMED);
    EXPECT_EQ(marker.message, "lzma: unexpected end marker");
    // The header's 1000 is above the caller's 999, so the decode is refused before it gives out a
    // single byte.
    Decoded past = decode(CODEC_LZMA, with_size(1000), 0, 65536, 999);
    EXPECT_EQ(past.status, CODEC_E_TOO_BIG);
    EXPECT_EQ(past.message, "lzma: decodes past its size");
    EXPECT_TRUE(past.out.empty());
    // Here the header leaves the size open and the caller's 300 sets the limit, which falls inside
    // one of the long matches.
    Decoded across = decode(CODEC_LZMA, a, 0, 65536, 300);
    EXPECT_EQ(across.status, CODEC_E_TOO_BIG);
    EXPECT_EQ(across.message, "lzma: a match runs past its chunk");

    // lc 4 + lp 1 is accepted by "lzma" and refused in LZMA2.
    Bytes l = oracle.output(fresh);
    ASSERT_EQ(l[0], 0x5D);
    // The properties byte is lc + 9 * lp + 45 * pb. 0x5D is 93 = 3 + 0 + 90, and the new value is
    // 103, with lc 4, lp 1 and the same pb 2.
    l[0] = 4 + 9 * 1 + 45 * 2;
    EXPECT_EQ(decode(CODEC_LZMA, l).out, Bytes({0x41, 0x61, 0x21, 0xE1}));
    XzParts p = stored_parts(bytes_of("xy"));
    // An LZMA chunk header whose properties have lc 4 and lp 1.
    p.lzma2 = {0xE0, 0, 0, 0, 4, 13, 0, 0, 0, 0, 0, 0};
    // In the chunk above, 13 is 4 + 9 * 1, followed by five packed bytes, as the size field 4
    // says, and the end byte.
    Decoded bad_props = decode(CODEC_XZ, build_xz(p));
    EXPECT_EQ(bad_props.message, "lzma2: bad properties");

    // A match farther back than the block's dictionary.
    Bytes f = oracle.output(far_xz);
    Decoded fine = decode(CODEC_XZ, f);
    EXPECT_EQ(fine.out, far);
    f[16] = 0;  // dictionary 4 KiB
    // Without a fresh CRC the decode would end at the block header and never reach the match.
    recrc_block_header(f);
    Decoded too_far = decode(CODEC_XZ, f);
    EXPECT_EQ(too_far.status, CODEC_E_MALFORMED);
    EXPECT_EQ(too_far.message, "lzma: distance before the dictionary");
}

// A second LZMA chunk that continues the state, after a dictionary reset
// slipped in before it, reaches before the reset.
TEST(Xz, MatchBeforeADictionaryResetFails)
{
    Bytes text(300000);
    std::mt19937 rng(3);
    // Eight equally likely letters carry 3 bits each, so 300000 of them pack to no less than about
    // 112 KB. A chunk holds at most 64 KiB packed, which forces a second one.
    for (uint8_t &b : text)
        b = uint8_t('a' + rng() % 8);
    Bytes s = xz_encode(text, 6);
    auto chunks = chunks_of(s);
    ASSERT_GE(chunks.size(), 2u);
    ASSERT_EQ(chunks[0].first & 0xE0, 0xE0);
    // After the mask, 0x80 means that neither dictionary, state nor properties are reset: the
    // second chunk leans on the first, as the test needs.
    ASSERT_EQ(chunks[1].first & 0xE0, 0x80);
    size_t first = chunks[0].second;
    // The unpacked size minus one has 21 bits, the top five in the control byte and the rest in
    // the next two bytes. It tells where in text the second chunk begins.
    uint64_t unpacked =
        ((uint64_t(s[first] & 0x1F) << 16) | uint64_t(s[first + 1]) << 8 | s[first + 2]) + 1;
    // The stored chunk repeats the four bytes before the second chunk, so
    // its literals keep their context and only a match can tell.
    Bytes reset = {1, 0, 3};
    reset.insert(reset.end(), text.begin() + long(unpacked - 4), text.begin() + long(unpacked));
    size_t at = chunks[1].second;
    // A chunk that continues the state has no properties byte, so its header is 5 bytes.
    size_t second_end = at + 5 + (size_t(s[at + 3]) << 8 | s[at + 4]) + 1;
    XzParts p;
    // No check field, since plain stays empty here. The decode has to fail in the second chunk,
    // before the index could matter.
    p.check = 0;
    p.lzma2 = cat(cat(Bytes(s.begin() + 24, s.begin() + long(chunks[1].second)), reset),
                  Bytes(s.begin() + long(at), s.begin() + long(second_end)));
    p.lzma2.push_back(0);
    Decoded d = decode(CODEC_XZ, build_xz(p));
    EXPECT_EQ(d.status, CODEC_E_MALFORMED);
    EXPECT_EQ(d.message, "lzma: distance before the dictionary");
}

// Every error of the container, the chunks and the "lzma" header, from a
// valid stream with one change.
TEST(Xz, EveryErrorHasItsWords)
{
    // 130 bytes are enough to make both sizes in the index two-byte varints (130 and 12 + 134 + 4
    // = 150) and to leave two bytes of block padding, so each of these has a byte that can be
    // damaged.
    Bytes plain;
    for (int i = 0; i < 130; i++)
        plain.push_back(uint8_t('a' + i % 26));
    Bytes good = build_xz(stored_parts(plain));
    ASSERT_EQ(decode(CODEC_XZ, good).out, plain);
    // Offsets in good: the block header, its LZMA2 data, the block padding,
    // the check and the index (count, two 2-byte sizes, 2 padding bytes).
    const size_t block = 12, data = 24, padding = data + 134, check = padding + 2;
    const size_t index = check + 4;
    // Guards the offsets: the index starts with a zero byte, and a change in build_xz that moved
    // it should fail here and not in dozens of cases.
    ASSERT_EQ(good[index], 0);
    // Python's raw LZMA2 of "abcd" x 10 (one LZMA chunk of 11 packed bytes)
    // and its .lzma stream of "abc" with an end marker.
    const Bytes lzma_chunk = {0xE0, 0x00, 0x27, 0x00, 0x0A, 0x5D, 0x00, 0x30, 0x98,
                              0x88, 0x98, 0x4A, 0xA5, 0x24, 0xAD, 0xE0, 0x00, 0x00};
    const Bytes lzma_abc = {0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x30, 0x98, 0x88, 0xA4,
                            0x4A, 0x8E, 0x9F, 0xFF, 0xF6, 0x63, 0x80, 0x00};
    ASSERT_EQ(decode(CODEC_LZMA, lzma_abc).out, bytes_of("abc"));
    struct Case {
        const char *what;
        uint32_t method;
        Bytes stream;
        int status;
        const char *message;
    };
    // Takes the stream by value, so the original stays valid and edits can be nested.
    auto edit = [](Bytes s, size_t at, uint8_t value) {
        s[at] = value;
        return s;
    };
    auto head = [](const Bytes &s, size_t n) { return Bytes(s.begin(), s.begin() + long(n)); };
    auto with_fields = [&](const Bytes &fields) {
        XzParts p = stored_parts(plain);
        p.block_fields = fields;
        return build_xz(p);
    };
    // The plain data is 40 bytes long, like the chunk's output, but of other content. The cases
    // fail in the chunk itself, before the block's check is compared.
    auto with_lzma2 = [&](const Bytes &lzma2) {
        XzParts p = stored_parts(Bytes(40, 0));
        p.lzma2 = lzma2;
        return build_xz(p);
    };
    XzParts two_records = stored_parts(plain);
    two_records.index_count = 2;
    Bytes footer_size = good;
    {
        uint8_t *f = footer_size.data() + footer_size.size() - 12;
        // The true value is 2, for 12 bytes of index with CRC; 3 claims 16. The footer's CRC is
        // then renewed, so that the size is the one thing wrong.
        f[4] = 3;
        uint32_t crc = crc32_update(0, f + 4, 6);
        for (int i = 0; i < 4; i++)
            f[i] = uint8_t(crc >> (8 * i));
    }
    Bytes long_chunk = lzma_chunk;
    // The packed size goes from 11 to 12 and a zero is put in before the end byte, so the coder
    // finishes with one byte of its chunk left over.
    long_chunk[4] = 0x0B;
    long_chunk.insert(long_chunk.end() - 1, 0);
    // 224 = 8 + 9 * 4 + 45 * 4 is the highest valid properties byte, so 225 is the first bad one.
    Bytes lzma_props = edit(lzma_abc, 0, 225);
    // Status -2 marks cut input, -5 an unsupported feature, -6 a CRC mismatch and -1 other bad
    // contents. The rows also pin the order of checks: index padding and footer flags are edited
    // without a new CRC, yet must be reported as themselves, so they are tested before the CRC.
    // The "flags" row needs a header built anew, because there the CRC comes first.
    const Case cases[] = {
        {"short header", CODEC_XZ, head(good, 11), -2, "xz: truncated stream header"},
        {"magic", CODEC_XZ, edit(good, 1, '8'), -1, "xz: bad magic"},
        {"header crc", CODEC_XZ, edit(good, 8, good[8] ^ 1), -6, "xz: stream header CRC mismatch"},
        {"flags", CODEC_XZ, cat(stream_header(16), Bytes(good.begin() + 12, good.end())), -5,
         "xz: unknown stream flags"},
        {"no block", CODEC_XZ, stream_header(1), -2, "xz: truncated stream"},
        {"short block header", CODEC_XZ, head(good, block + 5), -2, "xz: truncated block header"},
        {"block header crc", CODEC_XZ, edit(good, block + 8, good[block + 8] ^ 1), -6,
         "xz: block header CRC mismatch"},
        {"reserved flags", CODEC_XZ, with_fields({0x04, 0x21, 1, 0}), -5,
         "xz: reserved block flags"},
        {"bad size", CODEC_XZ, with_fields({0x40, 0x80, 0x00, 0x21, 1, 0}), -1,
         "xz: bad block header"},
        {"bad filter id", CODEC_XZ,
         with_fields({0x00, 0xA1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), -1,
         "xz: bad block header"},
        {"two filters", CODEC_XZ, with_fields({0x01, 0x21, 1, 0}), -5,
         "xz: a filter chain other than LZMA2 alone"},
        {"filter", CODEC_XZ, with_fields({0x00, 0x03, 1, 0}), -5, "xz: a filter other than LZMA2"},
        {"props size", CODEC_XZ, with_fields({0x00, 0x21, 2, 0}), -1, "xz: bad LZMA2 properties"},
        {"dict byte", CODEC_XZ, with_fields({0x00, 0x21, 1, 41}), -1, "xz: bad LZMA2 properties"},
        {"header padding", CODEC_XZ, with_fields({0x00, 0x21, 1, 0, 7}), -1,
         "xz: block header padding is not zero"},
        {"no control", CODEC_XZ, cut_block({}), -2, "lzma2: truncated stream"},
        {"control 3", CODEC_XZ, edit(good, data, 3), -1, "lzma2: bad control byte"},
        {"control 2 first", CODEC_XZ, edit(good, data, 2), -1, "lzma2: no dictionary reset"},
        {"lzma chunk without reset", CODEC_XZ, with_lzma2(edit(lzma_chunk, 0, 0xC0)), -1,
         "lzma2: no dictionary reset"},
        {"no properties", CODEC_XZ, with_lzma2(cat({1, 0, 0, 'x'}, edit(lzma_chunk, 0, 0xA0))), -1,
         "lzma2: no properties"},
        {"short stored header", CODEC_XZ, cut_block({1, 0}), -2, "lzma2: truncated chunk header"},
        {"short lzma header", CODEC_XZ, cut_block({0xE0, 0, 0, 0}), -2,
         "lzma2: truncated chunk header"},
        {"no props byte", CODEC_XZ, cut_block({0xE0, 0, 0, 0, 4}), -2,
         "lzma2: truncated chunk header"},
        {"lzma2 properties", CODEC_XZ, with_lzma2(edit(lzma_chunk, 5, 225)), -1,
         "lzma2: bad properties"},
        {"lc + lp above 4", CODEC_XZ, with_lzma2(edit(lzma_chunk, 5, 4 + 9)), -1,
         "lzma2: bad properties"},
        {"packed below 5", CODEC_XZ, with_lzma2(edit(lzma_chunk, 4, 3)), -1, "lzma2: bad chunk"},
        {"rc start byte", CODEC_XZ, with_lzma2(edit(lzma_chunk, 6, 1)), -1, "lzma2: bad chunk"},
        {"rc start short", CODEC_XZ, cut_block(head(lzma_chunk, 8)), -2, "lzma2: bad chunk"},
        {"lzma data short", CODEC_XZ, cut_block(head(lzma_chunk, 12)), -2,
         "lzma: truncated stream"},
        {"short stored chunk", CODEC_XZ, head(good, data + 10), -2,
         "lzma2: truncated stored chunk"},
        {"sizes disagree", CODEC_XZ, with_lzma2(long_chunk), -1,
         "lzma2: a chunk's sizes and its data disagree"},
        {"match past chunk", CODEC_XZ, with_lzma2(edit(lzma_chunk, 2, 0x25)), -1,
         "lzma: a match runs past its chunk"},
        {"compressed size", CODEC_XZ, with_fields({0x40, 99, 0x21, 1, 0}), -1,
         "xz: block's compressed size differs from its header"},
        {"uncompressed size", CODEC_XZ, with_fields({0x80, 4, 0x21, 1, 0}), -1,
         "xz: block size differs from its header"},
        {"short padding", CODEC_XZ, head(good, padding + 1), -2, "xz: truncated block padding"},
        {"padding", CODEC_XZ, edit(good, padding, 1), -1, "xz: block padding is not zero"},
        {"short check", CODEC_XZ, head(good, check + 2), -2, "xz: truncated block check"},
        {"crc32", CODEC_XZ, edit(good, check, good[check] ^ 1), -6, "xz: block CRC-32 mismatch"},
        {"crc64", CODEC_XZ,
         [&] {
             XzParts p = stored_parts(plain);
             p.check = 4;
             Bytes s = build_xz(p);
             // The longer check moves the index but not its own start, so the same offset hits the
             // first byte of the CRC-64.
             s[check] ^= 1;
             return s;
         }(),
         -6, "xz: block CRC-64 mismatch"},
        {"index count", CODEC_XZ, build_xz(two_records), -1,
         "xz: the index does not list every block"},
        {"index varint", CODEC_XZ, edit(edit(good, index + 2, 0x81), index + 3, 0), -1,
         "xz: bad index"},
        {"index cut", CODEC_XZ, head(good, index + 3), -2, "xz: bad index"},
        {"index padding cut", CODEC_XZ, head(good, index + 7), -2, "xz: truncated index"},
        {"index padding", CODEC_XZ, edit(good, index + 6, 1), -1, "xz: index padding is not zero"},
        {"footer cut", CODEC_XZ, head(good, good.size() - 1), -2, "xz: truncated index or footer"},
        {"index crc", CODEC_XZ, edit(good, index + 8, good[index + 8] ^ 1), -6,
         "xz: index CRC mismatch"},
        {"footer magic", CODEC_XZ, edit(good, good.size() - 1, 'Q'), -1, "xz: bad stream footer"},
        {"footer flags", CODEC_XZ, edit(good, good.size() - 3, 4), -1, "xz: bad stream footer"},
        {"footer crc", CODEC_XZ, edit(good, good.size() - 12, good[good.size() - 12] ^ 1), -6,
         "xz: stream footer CRC mismatch"},
        {"backward size", CODEC_XZ, footer_size, -1, "xz: the footer's index size is wrong"},
        {"lzma header", CODEC_LZMA, head(lzma_abc, 12), -2, "lzma: truncated header"},
        {"lzma props", CODEC_LZMA, lzma_props, -1, "lzma: bad properties"},
        {"lzma start", CODEC_LZMA, edit(lzma_abc, 13, 1), -1, "lzma: bad stream start"},
        {"lzma start short", CODEC_LZMA, head(lzma_abc, 16), -2, "lzma: bad stream start"},
        {"lzma truncated", CODEC_LZMA, head(lzma_abc, 20), -2, "lzma: truncated stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.method, c.stream);
        // Both are compared because a message can come with two statuses: "lzma2: bad chunk" and
        // "xz: bad index" stand for bad bytes (-1) and for cut input (-2).
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
    }
}

// Damaged streams of both methods: each decode ends, normally or with words
// of its own, and never reads outside the exact-size input.
TEST(Xz, DamagedStreamsFailCleanly)
{
    std::mt19937 rng(808);
    Bytes text;
    // Sixteen symbols with a and b repeated give text that compresses into LZMA chunks, while the
    // noise below ends up in stored ones; the joined seed has both, with stream padding between.
    while (text.size() < 5000)
        text.push_back(uint8_t("abcabdabeabfzyx "[rng() % 16]));
    Bytes noise(1500);
    for (uint8_t &b : noise)
        b = uint8_t(rng());
    std::vector<std::pair<uint32_t, Bytes>> seeds;
    for (int level : {1, 6}) {
        seeds.push_back({CODEC_XZ, xz_encode(text, level)});
        seeds.push_back({CODEC_XZ, xz_encode(noise, level)});
        seeds.push_back(
            {CODEC_XZ, cat(cat(xz_encode(text, level), Bytes(4, 0)), xz_encode(noise, level))});
    }
    // "lzma": an xz stream's LZMA chunk data behind a .lzma header.
    {
        Bytes s = xz_encode(text, 6);
        auto chunks = chunks_of(s);
        // Requires a first chunk with its own properties, so that its header is 6 bytes long and
        // the coder starts fresh, as a .lzma stream does.
        ASSERT_EQ(chunks[0].first, 0xE0);
        size_t at = chunks[0].second, packed = (size_t(s[at + 3]) << 8 | s[at + 4]) + 1;
        // Properties 0x5D and a dictionary of 65536 bytes, low byte first. The exact size follows,
        // so no end marker is needed.
        Bytes l = {0x5D, 0, 0, 1, 0};
        put_le(l, text.size(), 8);
        l.insert(l.end(), s.begin() + long(at + 6), s.begin() + long(at + 6 + packed));
        // Proves that the properties match those the chunk was coded with; otherwise the sweep
        // would damage a seed that never decoded.
        ASSERT_EQ(decode(CODEC_LZMA, l).out, text);
        seeds.push_back({CODEC_LZMA, l});
    }
    // The list holds the accepted beginnings of an error message; "lzma" without a colon covers
    // both "lzma: " and "lzma2: ".
    tqtest::SweepCounts n = tqtest::damage_sweep(seeds, 2000, rng, {"xz: ", "lzma", "the stream "});
    // Not every damaged stream must fail: .lzma carries no check, so a changed byte can still
    // decode to an end.
    EXPECT_GT(n.failed, 1500);
}

}  // namespace
