// The framework's own rules, driven through the "copy" method (whose
// decoded stream is its input) and the internal window and tree routines.
#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/codec/codec_method.h"

#include "support/codec_streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;

// Text passed as a literal ends at its first zero byte, so data containing zeros has to be built
// as Bytes directly.
Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

using tqtest::Decoded;

Decoded drain(codec_decoder_t *d, size_t piece = 7)
{
    return tqtest::drain(d, piece);
}

// Decodes the whole input with the given spec and returns status, message and output. The spec is
// a copy, so a test can change one field and call again, as the stated-checksum cases do. The
// decoder is freed before returning, while the input it points to is still alive.
Decoded copy_decode(const Bytes &in, codec_decoder_spec_t spec)
{
    spec.input = in.data();
    spec.input_len = in.size();
    // -99 is no status of the framework, so the check for 0 proves that creation wrote the value.
    int status = -99;
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, &status);
    EXPECT_EQ(status, 0);
    // EXPECT_EQ does not stop the test, so a failed creation has to be caught here before the
    // decoder is used.
    if (!d)
        return {status, {}, {}};
    Decoded r = drain(d);
    codec_decoder_free(d);
    return r;
}

// All other fields become zero or null: no input, nothing skipped and no checksum. An expected
// size with all bits set means that the size is not known.
codec_decoder_spec_t sized(uint64_t expected, bool exact = false)
{
    codec_decoder_spec_t spec{};
    spec.expected_size = expected;
    spec.exact = exact;
    return spec;
}

TEST(CodecFramework, NamesStatusesAndErrnos)
{
    EXPECT_STREQ(codec_method_name(0), "copy");
    EXPECT_STREQ(codec_method_name(10), "rle90-binhex");
    EXPECT_STREQ(codec_method_name(19), "tqrle");
    EXPECT_STREQ(codec_method_name(20), "?");
    // Several statuses share one errno: -1, -2, -3, -6, -8 and -9 all become -5. A caller that
    // keeps just the errno can no longer tell a truncated stream from a wrong checksum; the text
    // still can.
    struct {
        int status;
        const char *text;
        int err;
    } rows[] = {
        {1, "ok", 0},
        {0, "ok", 0},
        {-1, "malformed compressed data", -5},
        {-2, "truncated compressed data", -5},
        {-3, "decodes to more than expected", -5},
        {-4, "out of memory", -12},
        {-5, "unsupported compression feature", -95},
        {-6, "checksum mismatch", -5},
        {-7, "invalid argument", -22},
        {-8, "cannot read the compressed input", -5},
        {-9, "decode error", -5},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(codec_status_text(r.status), r.text);
        EXPECT_EQ(codec_status_to_errno(r.status), r.err) << r.status;
    }
}

TEST(CodecFramework, CreationRefusesBadSpecifications)
{
    int status = 0;
    // Valid for the copy method, so each refusal below comes from the one thing changed: the
    // method number, the missing spec or the method's own need for a size.
    codec_decoder_spec_t spec = sized(~uint64_t(0));
    EXPECT_EQ(codec_decoder_new(20, &spec, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    EXPECT_EQ(codec_decoder_new(CODEC_COPY, nullptr, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    // Every method is built now; sit3 needs the size this spec lacks.
    EXPECT_EQ(codec_decoder_new(CODEC_SIT3, &spec, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);

    // The rows fill the spec by position, so a change to the order of its fields changes their
    // meaning. After the input, its length and three callback fields come expected size, exact,
    // skip, check kind, stated value and trailer length. Each row breaks one rule and names it.
    struct Case {
        const char *what;
        codec_decoder_spec_t spec;
    } bad[] = {
        {"input absent but long", {nullptr, 4, nullptr, nullptr, nullptr, ~0ull, 0, 0, 0, 0, 0}},
        {"exact without size", {nullptr, 0, nullptr, nullptr, nullptr, ~0ull, 1, 0, 0, 0, 0}},
        {"check kind 4", {nullptr, 0, nullptr, nullptr, nullptr, 10, 0, 0, 4, 0, 0}},
        {"trailer of 3", {nullptr, 0, nullptr, nullptr, nullptr, 10, 0, 0, 1, 0, 3}},
        {"trailer without check", {nullptr, 0, nullptr, nullptr, nullptr, 10, 0, 0, 0, 0, 2}},
        {"trailer without size", {nullptr, 0, nullptr, nullptr, nullptr, ~0ull, 0, 0, 1, 0, 4}},
        {"size beyond the limit",
         {nullptr, 0, nullptr, nullptr, nullptr, ~0ull - 8 - 5, 0, 6, 0, 0, 0}},
    };
    for (const Case &c : bad) {
        // Cleared for each row, so that an error left by the row before cannot pass for this one.
        status = 0;
        EXPECT_EQ(codec_decoder_new(CODEC_COPY, &c.spec, &status), nullptr) << c.what;
        EXPECT_EQ(status, CODEC_E_INVALID) << c.what;
    }
    // Expected size and skip together may reach the 64-bit maximum less 8. This spec meets that
    // sum exactly and is accepted; the last row above, with the same skip and a size one larger,
    // is refused.
    codec_decoder_spec_t largest = sized(~uint64_t(0) - 8 - 6);
    largest.skip = 6;
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &largest, &status);
    EXPECT_NE(d, nullptr);
    codec_decoder_free(d);
}

TEST(CodecFramework, EmptyAndAbsentInput)
{
    // An empty vector may give a null pointer, which is fine with length 0, while the null input
    // of length 4 above is refused. No input at all is a normal end for copy, not a truncation.
    Decoded r = copy_decode({}, sized(~uint64_t(0)));
    EXPECT_EQ(r.status, CODEC_END);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.message, "");
}

// The size rules, for exact decoders and others.
TEST(CodecFramework, ExpectedSizeRules)
{
    Bytes five = bytes_of("HELLO");
    // Without exact, the size is an upper limit: five bytes against 6 end normally, and against 4
    // they fail after "HELL". With exact, it is the length to deliver: against 6 the stream is
    // truncated, and against 4 decoding ends normally after four bytes with the rest of the input
    // ignored. With 0 it ends at once, although five bytes are there.
    struct Case {
        uint64_t expected;
        bool exact;
        int status;
        const char *message;
        const char *out;
    } cases[] = {
        {5, false, CODEC_END, "", "HELLO"},
        {5, true, CODEC_END, "", "HELLO"},
        {6, true, CODEC_E_TRUNCATED, "the stream ends short of its stated size", "HELLO"},
        {6, false, CODEC_END, "", "HELLO"},
        {4, false, CODEC_E_TOO_BIG, "the stream decodes to more than its stated size", "HELL"},
        {4, true, CODEC_END, "", "HELL"},
        {0, true, CODEC_END, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + (c.exact ? " exact" : ""));
        Decoded r = copy_decode(five, sized(c.expected, c.exact));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        // Compared for the failing rows too, because bytes decoded before an error must still
        // reach the caller.
        EXPECT_EQ(r.out, bytes_of(c.out));
    }
}

TEST(CodecFramework, SkipPayloadAndTrailerChecksum)
{
    Bytes in = bytes_of("0123456789ABCDE");
    // Covers just the five payload bytes, so the test also shows that skipped bytes stay out of
    // the checksum.
    uint16_t crc = crc16_arc_update(0, "ABCDE", 5);
    Bytes good = in;
    // The trailer holds the checksum with its high byte first.
    good.push_back(uint8_t(crc >> 8));
    good.push_back(uint8_t(crc));
    // The size is needed to tell where the payload stops and the two trailer bytes start; a
    // trailer without a size is refused at creation.
    codec_decoder_spec_t spec = sized(5);
    spec.skip = 10;
    spec.check_kind = CODEC_CHECK_CRC16_ARC;
    spec.trailer_len = 2;
    Decoded r = copy_decode(good, spec);
    EXPECT_EQ(r.status, CODEC_END);
    EXPECT_EQ(r.out, bytes_of("ABCDE"));

    // A wrong trailer: every payload byte first, then the mismatch, twice.
    Bytes bad = good;
    // Flipping the lowest bit of the last byte makes the stated value crc ^ 1, which the message
    // below must show.
    bad.back() ^= 1;
    spec.input = bad.data();
    spec.input_len = bad.size();
    int status = 0;
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, &status);
    uint8_t buf[16];
    size_t n = 0;
    // One call returns both the error and five good bytes, so a caller has to look at the count
    // even when the status is negative.
    EXPECT_EQ(codec_decoder_read(d, buf, sizeof buf, &n), CODEC_E_CHECKSUM);
    EXPECT_EQ(n, 5u);
    char expected[96];
    snprintf(expected, sizeof expected,
             "copy: the decoded bytes' checksum is 0x%X, not the stated 0x%X", crc, crc ^ 1);
    EXPECT_STREQ(codec_decoder_error(d), expected);
    // The failure stays: reading again gives the same status and no bytes.
    EXPECT_EQ(codec_decoder_read(d, buf, sizeof buf, &n), CODEC_E_CHECKSUM);
    EXPECT_EQ(n, 0u);
    codec_decoder_free(d);

    // The stated value without a trailer; CRC-32 and CCITT kinds.
    Bytes payload = bytes_of("123456789");
    // With no size and no trailer the whole input is payload, and the sum is compared with
    // check_stated when the input ends.
    codec_decoder_spec_t stated = sized(~uint64_t(0));
    stated.check_kind = CODEC_CHECK_CRC32;
    stated.check_stated = 0xCBF43926;
    EXPECT_EQ(copy_decode(payload, stated).status, CODEC_END);
    stated.check_kind = CODEC_CHECK_CRC16_CCITT;
    // This is the CCITT value for a start of 0; a start of 0xFFFF would give 0x29B1.
    stated.check_stated = 0x31C3;
    EXPECT_EQ(copy_decode(payload, stated).status, CODEC_END);
    stated.check_stated = 0x31C4;
    EXPECT_EQ(copy_decode(payload, stated).status, CODEC_E_CHECKSUM);
}

TEST(CodecFramework, ZeroLengthReadsAndWaitingBytes)
{
    Bytes in = bytes_of("abc");
    codec_decoder_spec_t spec = sized(~uint64_t(0));
    spec.input = in.data();
    spec.input_len = in.size();
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, nullptr);
    // Preset to a wrong count, to show that a read of length zero still stores 0.
    size_t n = 99;
    EXPECT_EQ(codec_decoder_read(d, nullptr, 0, &n), CODEC_MORE);  // bytes are waiting
    EXPECT_EQ(n, 0u);
    // A null buffer is allowed only with length 0. The refused call uses up nothing, as the next
    // read still gets all three bytes.
    EXPECT_EQ(codec_decoder_read(d, nullptr, 1, &n), CODEC_E_INVALID);
    uint8_t buf[3];
    EXPECT_EQ(codec_decoder_read(d, buf, 3, &n), CODEC_END);  // the input ended too
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(codec_decoder_read(d, nullptr, 0, &n), CODEC_END);
    EXPECT_EQ(codec_decoder_read(nullptr, buf, 3, &n), CODEC_E_INVALID);
    EXPECT_STREQ(codec_decoder_error(nullptr), "no decoder");
    codec_decoder_free(d);
}

// The state behind the read callback. It lives on the test's stack and must outlast the decoder,
// which calls close with it when freed.
struct Feed {
    Bytes data;
    size_t pos = 0;
    // Three bytes per call, far below the amount asked for, so a short read must not be taken for
    // the end of the input.
    size_t step = 3;
    size_t fail_at = SIZE_MAX;  // read fails once pos reaches this
    bool closed = false;
};

// Follows the callback's contract: a positive count for bytes delivered, 0 once the data is used
// up, and a negative number for a failure.
int64_t feed_read(void *user, void *buf, size_t cap)
{
    auto *f = static_cast<Feed *>(user);
    EXPECT_EQ(cap, 65536u);
    // Tested before copying. With fail_at 6 and steps of 3, two calls deliver "abcdef" and the
    // third fails.
    if (f->pos >= f->fail_at)
        return -42;
    // The position never passes the end of the data, so the subtraction cannot wrap around.
    size_t n = std::min({cap, f->step, f->data.size() - f->pos});
    memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return int64_t(n);
}

void feed_close(void *user)
{
    static_cast<Feed *>(user)->closed = true;
}

TEST(CodecFramework, ReadCallbackFailureAfterTheBytesBeforeIt)
{
    Feed feed;
    feed.data = bytes_of("abcdefghij");
    feed.fail_at = 6;
    codec_decoder_spec_t spec = sized(~uint64_t(0));
    spec.read = feed_read;
    spec.user = &feed;
    spec.close = feed_close;
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, nullptr);
    Decoded r = drain(d, 4);
    EXPECT_EQ(r.status, CODEC_E_INPUT);
    // The callback's own -42 is not passed on; the caller sees the framework's status and fixed
    // words.
    EXPECT_EQ(r.message, "cannot read the compressed input");
    EXPECT_EQ(r.out, bytes_of("abcdef"));
    // Neither the failure nor the end of reading closes the source; that happens when the decoder
    // is freed.
    EXPECT_FALSE(feed.closed);
    codec_decoder_free(d);
    EXPECT_TRUE(feed.closed);
}

TEST(CodecFramework, ReadAllAndDecodeAlloc)
{
    // More than three times the 65536 bytes the framework reads at once, so the result has to be
    // put together from several parts.
    Bytes big(200000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 7);
    size_t len = 0;
    int status = -99;
    // The returned buffer belongs to the caller and is released with free().
    uint8_t *out =
        codec_decode_alloc(CODEC_COPY, big.data(), big.size(), big.size(), &len, &status);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(out, out + len), big);
    free(out);
    // One byte over the limit gives null and no partial result, unlike codec_decoder_read, which
    // hands out what it has.
    EXPECT_EQ(codec_decode_alloc(CODEC_COPY, big.data(), big.size(), big.size() - 1, &len, &status),
              nullptr);
    EXPECT_EQ(status, CODEC_E_TOO_BIG);

    // max_size 0 accepts only an empty stream.
    out = codec_decode_alloc(CODEC_COPY, nullptr, 0, 0, &len, &status);
    // An empty result is still a real pointer that must be freed, so null stands for failure
    // alone.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 0u);
    free(out);
    Bytes one = {1};
    codec_decoder_spec_t spec = sized(~uint64_t(0));
    spec.input = one.data();
    spec.input_len = 1;
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, nullptr);
    // The decoder stays with the caller even when this fails, and is freed below.
    EXPECT_EQ(codec_decoder_read_all(d, 0, &len, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_TOO_BIG);
    codec_decoder_free(d);
    EXPECT_EQ(codec_decoder_read_all(nullptr, 10, &len, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
}

TEST(CodecFramework, DecodeExactAndBuffer)
{
    Bytes in = bytes_of("abcdef");
    uint8_t out[8];
    // The result is the number of bytes written or a negative status, so callers must test the
    // sign before using it as a length.
    EXPECT_EQ(codec_decode_buffer(CODEC_COPY, in.data(), in.size(), out, 6), 6);
    EXPECT_EQ(codec_decode_buffer(CODEC_COPY, in.data(), in.size(), out, 8), 6);  // shorter is fine
    // The capacity is a hard limit: six bytes into five are an error, not a shortened result.
    EXPECT_EQ(codec_decode_buffer(CODEC_COPY, in.data(), in.size(), out, 5), CODEC_E_TOO_BIG);
    EXPECT_EQ(codec_decode_buffer(CODEC_COPY, nullptr, 3, out, 5), CODEC_E_INVALID);
    EXPECT_EQ(codec_decode_buffer(CODEC_COPY, in.data(), 3, nullptr, 5), CODEC_E_INVALID);
    EXPECT_EQ(codec_decode_exact(nullptr, out, 1), CODEC_E_INVALID);
}

// The outer decoder reads the inner one's output, and sees its failure (with
// its words) after the bytes decoded before it.
TEST(CodecFramework, ChainedDecoders)
{
    Bytes in = bytes_of("chained bytes");
    codec_decoder_spec_t inner_spec = sized(~uint64_t(0));
    inner_spec.input = in.data();
    inner_spec.input_len = in.size();
    // The check is set on the inner decoder alone, so a checksum failure seen through the outer
    // one must have come from inside.
    inner_spec.check_kind = CODEC_CHECK_CRC32;
    inner_spec.check_stated = crc32_update(0, in.data(), in.size());
    codec_decoder_t *inner = codec_decoder_new(CODEC_COPY, &inner_spec, nullptr);
    codec_decoder_spec_t outer_spec = sized(~uint64_t(0));
    int status = -99;
    // From here the outer decoder owns the inner one; freeing both would free the inner one twice.
    codec_decoder_t *outer = codec_decoder_chain(inner, CODEC_COPY, &outer_spec, &status);
    ASSERT_NE(outer, nullptr);
    Decoded r = drain(outer);
    EXPECT_EQ(r.status, CODEC_END);
    EXPECT_EQ(r.out, in);
    codec_decoder_free(outer);  // frees inner too (the sanitizer checks)

    // The mismatch shows only after the last byte, so the outer decoder can deliver the complete
    // text before it fails.
    inner_spec.check_stated ^= 1;
    inner = codec_decoder_new(CODEC_COPY, &inner_spec, nullptr);
    outer = codec_decoder_chain(inner, CODEC_COPY, &outer_spec, &status);
    r = drain(outer);
    EXPECT_EQ(r.status, CODEC_E_CHECKSUM);
    EXPECT_EQ(r.out, in);
    EXPECT_NE(r.message.find("copy: the decoded bytes' checksum is"), std::string::npos);
    codec_decoder_free(outer);

    inner = codec_decoder_new(CODEC_COPY, &inner_spec, nullptr);
    // Ownership passes even when chaining fails, so the caller must not free inner afterwards.
    EXPECT_EQ(codec_decoder_chain(inner, 20, &outer_spec, &status), nullptr);  // inner freed
    EXPECT_EQ(status, CODEC_E_INVALID);
    EXPECT_EQ(codec_decoder_chain(nullptr, CODEC_COPY, &outer_spec, &status), nullptr);
}

TEST(CodecFramework, WindowCopyRepeatsPatternsAndZeroFillsBeforeTheStart)
{
    codec_decoder_spec_t spec = sized(~uint64_t(0));
    codec_decoder_t *d = codec_decoder_new(CODEC_COPY, &spec, nullptr);
    // The test writes into the decoder's window itself, and the normal read path then hands the
    // bytes out.
    codec_window_t *w = &d->window;
    codec_window_put(w, "ab", 2);
    // The arguments are distance, then length. From position 2, distance 5 points three bytes
    // before the start and gives 0, 0, 0, then 'a', 'b', and last the first of the zeros just
    // written.
    codec_window_copy(w, 5, 6);  // three before the start, then "ab0" again
    // The length is greater than the distance, so the copy reads its own output: "b", 0 repeats as
    // b, 0, b, 0, b.
    codec_window_copy(w, 2, 5);
    codec_window_fill(w, 'z', 2);
    d->status = CODEC_END;  // as if the step had ended the stream
    Decoded r = drain(d);
    EXPECT_EQ(r.out, (Bytes{'a', 'b', 0, 0, 0, 'a', 'b', 0, 'b', 0, 'b', 0, 'b', 'z', 'z'}));
    codec_decoder_free(d);
}

TEST(CodecFramework, PrefixTree)
{
    auto tree = std::make_unique<codec_tree_t>();
    codec_tree_reset(tree.get());
    // Codes: 0 -> A (len 1), 10 -> B, 11 -> C (len 2).
    int8_t lengths[3] = {1, 2, 2};
    // A symbol is its index in the lengths. Shorter codes come first and equal lengths follow
    // index order, which gives 0, 10 and 11. The result is the index of the root node, or -1 on
    // failure.
    int root = codec_tree_build(tree.get(), lengths, 3, 1, 2);
    ASSERT_EQ(root, 0);
    // Follows one child per bit without testing for a missing one, so it may be given only
    // complete codes.
    auto walk = [&](std::initializer_list<int> bits) {
        int node = root;
        for (int b : bits)
            node = b ? tree->nodes[node].child1 : tree->nodes[node].child0;
        return tree->nodes[node].value;
    };
    EXPECT_EQ(walk({0}), 0);
    EXPECT_EQ(walk({1, 0}), 1);
    EXPECT_EQ(walk({1, 1}), 2);
    // The length 3 lies above the maximum of 2 passed as the last argument.
    int8_t out_of_range[2] = {1, 3};
    EXPECT_EQ(codec_tree_build(tree.get(), out_of_range, 2, 1, 2), -1);
    EXPECT_EQ(codec_tree_add_code(tree.get(), root, 0, 0, 1), -1);

    // Reset empties the pool, so node numbers start again from 0.
    codec_tree_reset(tree.get());
    for (int i = 0; i < CODEC_TREE_NODES; i++)
        ASSERT_EQ(codec_tree_new_node(tree.get()), i);
    EXPECT_EQ(codec_tree_new_node(tree.get()), -1);
    // The lengths are the ones that worked above; the build fails because no node is left for it.
    EXPECT_EQ(codec_tree_build(tree.get(), lengths, 3, 1, 2), -1);
}

TEST(CodecFramework, EncoderCreation)
{
    int status = 0;
    // Levels outside the range are moved into it and not refused: 12 becomes 9 here, and -1
    // becomes 1.
    codec_encoder_t *e = codec_encoder_new(CODEC_ZLIB, 100, 12, &status);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, 9u);
    codec_encoder_free(e);
    e = codec_encoder_new(CODEC_ZLIB, 100, -1, &status);
    EXPECT_EQ(e->level, 1u);
    codec_encoder_free(e);
    // Being able to decode a format does not mean being able to encode it: gzip, and LZMA below,
    // are refused as invalid.
    EXPECT_EQ(codec_encoder_new(CODEC_GZIP, 100, 1, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    e = codec_encoder_new(CODEC_XZ, 100, -1, &status);
    ASSERT_NE(e, nullptr);
    // For xz a level of -1 selects 6, not the lowest level as it does for zlib.
    EXPECT_EQ(e->level, 6u);
    codec_encoder_free(e);
    EXPECT_EQ(codec_encoder_new(CODEC_LZMA, 100, 1, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    EXPECT_EQ(codec_encode_bound(4, 100), 0u);
    // Even an empty input needs room for the stream around it, so the zlib bound is not 0.
    EXPECT_EQ(codec_encode_bound(CODEC_ZLIB, 0), 69u);
    uint8_t out[16];
    EXPECT_EQ(codec_encode_buffer(CODEC_COPY, 1, "x", 1, out, sizeof out), CODEC_E_INVALID);
    codec_encoder_free(nullptr);
}

}  // namespace
