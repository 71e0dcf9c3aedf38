/*
 * Checks the run-length codec behind CODEC_TQRLE through the public encoder, decoder, one-shot
 * buffer and method lookup calls. Two helpers carry the fixed cases: one encodes a whole input
 * into a buffer sized by the codec's own bound, the other pulls a stream through a decoder until
 * the status is no longer CODEC_MORE. The later tests call the codec directly, to feed it by
 * callback, split the input over several encode calls, or pass limits it must refuse. Encoders and
 * decoders are released by hand after their last use.
 */
#include "core/codec/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes encode(const Bytes &in)
{
    // Starts at a value other than the 0 expected below, so the check also proves that the
    // constructor wrote a status.
    int status = -99;
    codec_encoder_t *enc = codec_encoder_new(CODEC_TQRLE, in.size(), -1, &status);
    EXPECT_EQ(status, 0);
    Bytes out(codec_encode_bound(CODEC_TQRLE, in.size()));
    int64_t n = codec_encoder_encode(enc, in.data(), in.size(), out.data(), out.size());
    codec_encoder_free(enc);
    EXPECT_GE(n, 0);
    // A negative result is an error code; cast straight to size_t it would ask for an enormous
    // buffer, so a failure yields empty output instead.
    out.resize(size_t(std::max<int64_t>(n, 0)));
    return out;
}

// How a decode ended, with whatever bytes came out before the end or the failure.
struct Decoded {
    int status;
    Bytes out;
    std::string message;
};

// Pulls the stream through a decoder in pieces of `piece` bytes.
Decoded decode(const Bytes &in, size_t expected, size_t piece = 65536)
{
    codec_decoder_spec_t spec{};
    spec.input = in.data();
    spec.input_len = in.size();
    spec.expected_size = expected;
    int status = -99;
    codec_decoder_t *dec = codec_decoder_new(CODEC_TQRLE, &spec, &status);
    EXPECT_EQ(status, 0);
    Decoded d{0, {}, {}};
    Bytes buf(piece);
    for (;;) {
        size_t n = 0;
        d.status = codec_decoder_read(dec, buf.data(), buf.size(), &n);
        // Bytes are kept before the status is looked at, since a read that ends or fails can still
        // have delivered some.
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + long(n));
        if (d.status != CODEC_MORE)
            break;
    }
    // Copied into the string while the decoder still exists, on success as well as on failure.
    d.message = codec_decoder_error(dec);
    codec_decoder_free(dec);
    return d;
}

TEST(Tqrle, EncodesRunsAndLiteralsAsTheFormatSays)
{
    // A chunk is a marker (1 for a run, 0 for literals), a four-byte length, low byte first, then
    // the run's one byte or the literals themselves. Runs start at four equal bytes: AAAB stays a
    // single literal of 9 bytes, where AAAAB becomes a run and a literal of 6 bytes each.
    struct Case {
        std::string input;
        Bytes encoded;
    } cases[] = {
        {"AAAAB", {1, 4, 0, 0, 0, 'A', 0, 1, 0, 0, 0, 'B'}},
        {"AAAB", {0, 4, 0, 0, 0, 'A', 'A', 'A', 'B'}},
        {"XYYYYYZ", {0, 1, 0, 0, 0, 'X', 1, 5, 0, 0, 0, 'Y', 0, 1, 0, 0, 0, 'Z'}},
        {"BAAAA", {0, 1, 0, 0, 0, 'B', 1, 4, 0, 0, 0, 'A'}},  // a run of 4 that ends the input
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(encode(bytes_of(c.input)), c.encoded);
        Decoded d = decode(c.encoded, c.input.size());
        EXPECT_EQ(d.status, CODEC_END);
        EXPECT_EQ(d.out, bytes_of(c.input));
    }
}

TEST(Tqrle, DecodingRefusesDamagedStreams)
{
    struct Case {
        Bytes in;
        // The decoded size the decoder is told. A run of 5 against a size of 4 is refused before
        // any of it is delivered, while a sound chunk of 1 against a size of 2 delivers its byte
        // and then fails as truncated.
        size_t expected;
        int status;
        std::string message;
        std::string delivered;
    } cases[] = {
        {{2, 0, 0, 0, 0}, 1, CODEC_E_MALFORMED, "tqrle: bad chunk marker", ""},
        {{1, 5, 0, 0, 0, 'A'}, 4, CODEC_E_MALFORMED, "tqrle: chunk past the decoded size", ""},
        {{0, 3, 0, 0, 0, 'A'}, 3, CODEC_E_TRUNCATED, "tqrle: truncated literal", "A"},
        {{1, 5, 0}, 5, CODEC_E_TRUNCATED, "tqrle: truncated chunk", ""},
        {{0, 1, 0, 0, 0, 'A'},
         2,
         CODEC_E_TRUNCATED,
         "the stream ends short of its stated size",
         "A"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, CODEC_E_MALFORMED, "tqrle: bad chunk marker", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Decoded d = decode(c.in, c.expected);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.out, bytes_of(c.delivered));
    }
}

TEST(Tqrle, DecodeBufferNeedsExactlyTheStatedSize)
{
    Bytes run = {1, 4, 0, 0, 0, 'A'};
    uint8_t out[8];
    // Success returns the number of bytes decoded. The same run of 4 is truncated when 5 are asked
    // for and malformed when 3 are, and empty input with a size of 0 is a success.
    EXPECT_EQ(codec_decode_buffer(CODEC_TQRLE, run.data(), run.size(), out, 4), 4);
    EXPECT_EQ(codec_decode_buffer(CODEC_TQRLE, run.data(), run.size(), out, 5), CODEC_E_TRUNCATED);
    EXPECT_EQ(codec_decode_buffer(CODEC_TQRLE, run.data(), run.size(), out, 3), CODEC_E_MALFORMED);
    EXPECT_EQ(codec_decode_buffer(CODEC_TQRLE, nullptr, 0, out, 0), 0);
}

// Memory-image-like data: long runs, short runs and noise, encoded in pieces
// with one encoder whose outputs are concatenated, then read back as one
// stream through a read callback and small output pieces.
TEST(Tqrle, RandomPiecesRoundTripWithinTheBound)
{
    // The fixed seed makes repeated runs of one build draw the same data, so a failing round can
    // be reproduced.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 40; round++) {
        Bytes data;
        size_t size = rng() % 20000;
        while (data.size() < size) {
            size_t len = 1 + rng() % (rng() % 2 ? 8 : 600);
            if (rng() % 3 == 0) {
                for (size_t i = 0; i < len; i++)
                    data.push_back(uint8_t(rng()));
            } else {
                // Only four values are drawn, so neighbouring runs often share a byte and join
                // into longer ones.
                data.insert(data.end(), len, uint8_t(rng() % 4));
            }
        }
        size_t piece = 1 + rng() % 5000;
        int status = 0;
        codec_encoder_t *enc = codec_encoder_new(CODEC_TQRLE, piece, -1, &status);
        ASSERT_NE(enc, nullptr);
        Bytes stream, out(codec_encode_bound(CODEC_TQRLE, piece));
        // Each call's output is made of whole chunks, so the outputs can simply be joined; a run
        // that crosses a piece boundary comes out as two chunks.
        for (size_t off = 0; off < data.size(); off += piece) {
            size_t n = std::min(piece, data.size() - off);
            int64_t w = codec_encoder_encode(enc, data.data() + off, n, out.data(), out.size());
            ASSERT_GE(w, 0);
            stream.insert(stream.end(), out.begin(), out.begin() + w);
        }
        codec_encoder_free(enc);

        // Hands out at most 7 bytes a call, so the five-byte chunk header is often split between
        // reads. It only points at the stream, which must outlive the decoder.
        struct Feed {
            const Bytes *in;
            size_t pos;
            size_t step;
        } feed{&stream, 0, 1 + rng() % 7};
        codec_decoder_spec_t spec{};
        // Captures nothing, so it converts to a plain function pointer and gets its state through
        // `user`. Once the stream is used up it returns 0.
        spec.read = [](void *user, void *buf, size_t cap) -> int64_t {
            auto *f = static_cast<Feed *>(user);
            size_t n = std::min({cap, f->step, f->in->size() - f->pos});
            memcpy(buf, f->in->data() + f->pos, n);
            f->pos += n;
            return int64_t(n);
        };
        spec.user = &feed;
        spec.expected_size = data.size();
        codec_decoder_t *dec = codec_decoder_new(CODEC_TQRLE, &spec, &status);
        ASSERT_NE(dec, nullptr);
        Bytes back, buf(1 + rng() % 300);
        int r;
        do {
            size_t n = 0;
            r = codec_decoder_read(dec, buf.data(), buf.size(), &n);
            back.insert(back.end(), buf.begin(), buf.begin() + long(n));
        } while (r == CODEC_MORE);
        codec_decoder_free(dec);
        ASSERT_EQ(r, CODEC_END) << "round " << round;
        ASSERT_EQ(back, data) << "round " << round;
    }
}

TEST(Tqrle, WorstCaseInputFitsTheBoundExactlySizedOutput)
{
    // Runs of four between single bytes cost 12 output bytes per 5 input bytes.
    Bytes data;
    // Each group costs 6 bytes for the run and 6 for the single byte, so 1000 groups make 12000.
    // The run's value stays below 200 and never equals 0xEE (238), which keeps the two from
    // merging.
    for (int i = 0; i < 1000; i++) {
        data.insert(data.end(), 4, uint8_t(i % 200));
        data.push_back(0xEE);
    }
    Bytes out(codec_encode_bound(CODEC_TQRLE, data.size()));
    int status = 0;
    codec_encoder_t *enc = codec_encoder_new(CODEC_TQRLE, data.size(), -1, &status);
    int64_t n = codec_encoder_encode(enc, data.data(), data.size(), out.data(), out.size());
    EXPECT_EQ(n, 12000);
    // One byte short of what the chunks need is refused, never overrun.
    EXPECT_EQ(codec_encoder_encode(enc, data.data(), data.size(), out.data(), size_t(n) - 1),
              CODEC_E_TOO_BIG);
    codec_encoder_free(enc);
}

TEST(Tqrle, FrameworkRefusesWhatItCannotDo)
{
    int status = 0;
    EXPECT_EQ(codec_encoder_new(3, 100, -1, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    codec_decoder_spec_t spec{};
    EXPECT_EQ(codec_decoder_new(20, &spec, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    // Zero is a real size, that of an empty stream, so all ones is what stands for a size not
    // known.
    spec.expected_size = ~uint64_t(0);
    EXPECT_EQ(codec_decoder_new(CODEC_TQRLE, &spec, &status), nullptr);  // needs a size
    EXPECT_STREQ(codec_method_name(19), "tqrle");
    EXPECT_STREQ(codec_method_name(20), "?");
    EXPECT_STREQ(codec_status_text(CODEC_END), "ok");
    EXPECT_STREQ(codec_status_text(CODEC_E_TRUNCATED), "truncated compressed data");
    EXPECT_STREQ(codec_status_text(-9), "decode error");
    EXPECT_EQ(codec_encode_bound(4, 100), 0u);
    // Five bytes can grow to 12, which is the 5 + 7; the bound allows 12 more on top.
    EXPECT_EQ(codec_encode_bound(CODEC_TQRLE, 5), 5u + 7 + 12);
    codec_encoder_t *enc = codec_encoder_new(CODEC_TQRLE, 4, -1, &status);
    // Larger than the bound of 24 for five bytes, so the refusal comes from the input length and
    // not from lack of room.
    uint8_t out[64];
    EXPECT_EQ(codec_encoder_encode(enc, "ABCDE", 5, out, sizeof out),
              CODEC_E_INVALID);  // above max
    codec_encoder_free(enc);
}

}  // namespace
