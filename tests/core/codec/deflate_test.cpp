// Deflate encoding: the exact forms the encoder promises, and round trips
// through our decoder and Python's zlib at every level.
#include "core/codec/codec.h"
#include "core/codec/deflate.h"

#include "support/codec_streams.h"
#include "support/zlib_oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;

// An empty result counts as a failure because even empty input makes a stream of eleven bytes. The
// expectation does not stop the caller, which goes on with whatever came back.
Bytes encode(const Bytes &in, int level)
{
    Bytes out = tqtest::zlib_encode(in, level);
    EXPECT_FALSE(out.empty());
    return out;
}

Bytes decode(const Bytes &in, size_t size)
{
    // The spare byte lets output that is one byte too long show up as a wrong length instead of a
    // full buffer. It also gives an expected size of 0 a real buffer.
    Bytes out(size + 1);
    int64_t n = codec_decode_buffer(CODEC_ZLIB, in.data(), in.size(), out.data(), out.size());
    EXPECT_GE(n, 0) << codec_status_text(int(n));
    // A negative status becomes length 0; cast straight to size_t it would ask for an enormous
    // vector.
    out.resize(size_t(std::max<int64_t>(n, 0)));
    return out;
}

// Tests pick entries by position: 2 is random, 3 is text and 5 is pixels. New inputs must go at
// the end or those indexes change meaning.
std::vector<std::pair<std::string, Bytes>> corpus()
{
    // The fixed seed makes every run encode the same bytes. One generator serves random first and
    // then text, so changing the size of random changes the text too.
    std::mt19937 rng(1950);
    std::vector<std::pair<std::string, Bytes>> c;
    c.push_back({"one byte", {7}});
    c.push_back({"two bytes", {7, 7}});
    Bytes random(40000);
    for (uint8_t &b : random)
        b = uint8_t(rng());
    c.push_back({"random", random});
    Bytes text;
    static const char *const words[] = {"emulated ", "guest ",   "memory ", "page ",
                                        "fault ",    "handler ", "vector ", "table\n"};
    while (text.size() < 150000) {
        const char *w = words[rng() % 8];
        text.insert(text.end(), w, w + strlen(w));
    }
    c.push_back({"text", text});
    c.push_back({"zeros", Bytes(300000, 0)});
    Bytes pixels;  // 32-bit pixels of a desktop pattern with a window in it
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            // Each pixel goes out low byte first, so 0xFF808080 becomes 80 80 80 FF. With 320 by
            // 200 pixels of four bytes the input is 256000 bytes, 1280 to a row.
            uint32_t p = (x > 40 && x < 200 && y > 30 && y < 150)
                             ? 0xFFFFFFFF
                             : ((x + y) & 1 ? 0xFF808080 : 0xFF404040);
            for (int k = 0; k < 4; k++)
                pixels.push_back(uint8_t(p >> (8 * k)));
        }
    c.push_back({"pixels", pixels});
    Bytes mixed = random;  // incompressible stretches between repetitive ones
    mixed.insert(mixed.end(), text.begin(), text.begin() + 70000);
    // These bytes repeat the start of the input from 110000 bytes back. That is beyond DEFLATE's
    // 32768-byte window, so they are incompressible a second time.
    mixed.insert(mixed.end(), random.begin(), random.begin() + 20000);
    mixed.insert(mixed.end(), 70000, 0xAA);
    c.push_back({"mixed", mixed});
    return c;
}

TEST(Deflate, ExactFormsOfSmallStreams)
{
    uint8_t out[16];
    // A null pointer is valid input when the length is 0. The eleven bytes are the two-byte
    // header, one final stored block of length 0 (five bytes) and an Adler-32 of 1, its value for
    // no data.
    EXPECT_EQ(codec_encode_buffer(CODEC_ZLIB, 6, nullptr, 0, out, sizeof out), 11);
    const uint8_t empty[11] = {0x78, 0x9C, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(memcmp(out, empty, 11), 0);
    EXPECT_EQ(codec_encode_buffer(CODEC_ZLIB, 6, nullptr, 0, out, 5), CODEC_E_TOO_BIG);
    EXPECT_EQ(codec_encode_bound(CODEC_ZLIB, 0), 69u);
    // The terms are the input size, a quarter of it rounded down (131070 / 4 = 32767), five bytes
    // for each of two 65535-byte spans, and the 69 that empty input needs.
    EXPECT_EQ(codec_encode_bound(CODEC_ZLIB, 131070), 131070u + 32767 + 10 + 69);
    EXPECT_EQ(zlib_stream_encode_bound(0), 76u);

    // Level 0: stored blocks of 65535 and 4465 bytes, the second final.
    Bytes data(70000);
    // 13 is odd, so the pattern runs through all 256 byte values before repeating, and a lost or
    // shifted byte changes the comparison.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13);
    Bytes z = encode(data, 0);
    ASSERT_EQ(z.size(), 2 + 5 + 65535 + 5 + 4465 + 4u);
    EXPECT_EQ(Bytes(z.begin() + 2, z.begin() + 7), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
    // The second block header follows the first block's data. 01 marks the final stored block, 71
    // 11 is 4465 with the low byte first (0x1171), and 8E EE is its complement.
    EXPECT_EQ(Bytes(z.begin() + 7 + 65535, z.begin() + 12 + 65535),
              (Bytes{0x01, 0x71, 0x11, 0x8E, 0xEE}));
    EXPECT_EQ(decode(z, data.size()), data);
}

// The output is only as large as it needs: written into exactly that much
// space it succeeds, one byte less fails without writing past the end.
TEST(Deflate, NeverWritesPastTheOutput)
{
    auto data = corpus();
    for (const auto &[name, plain] : data) {
        for (int level : {0, 1, 9}) {
            SCOPED_TRACE(name + " level " + std::to_string(level));
            Bytes z = encode(plain, level);
            ASSERT_LE(z.size(), codec_encode_bound(CODEC_ZLIB, plain.size()));
            // A heap array of exactly the stream's size lets a memory checker catch a write one
            // byte past the end, which a roomier buffer would hide.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[z.size()]);
            EXPECT_EQ(codec_encode_buffer(CODEC_ZLIB, level, plain.data(), plain.size(),
                                          exact.get(), z.size()),
                      int64_t(z.size()));
            std::unique_ptr<uint8_t[]> short_by_one(new uint8_t[z.size() - 1]);
            EXPECT_EQ(codec_encode_buffer(CODEC_ZLIB, level, plain.data(), plain.size(),
                                          short_by_one.get(), z.size() - 1),
                      CODEC_E_TOO_BIG);
        }
    }
}

// Every level, through our decoder and Python's zlib.decompress; one encoder
// reused for several inputs as a disk-image writer would.
TEST(Deflate, RoundTripsThroughOursAndZlib)
{
    auto data = corpus();
    bool python = tqtest::ZlibOracle::available();
    tqtest::ZlibOracle oracle;
    // Ties a queued oracle request to its input and level, since the answers are read only after
    // all levels have been encoded and the oracle has run once.
    struct Job {
        size_t data, request;
        int level;
    };
    std::vector<Job> jobs;
    for (int level = 0; level <= 9; level++) {
        int status = 0;
        // One encoder takes the whole corpus in turn, so anything left over from one input would
        // spoil the next. 400000 is above the largest input, the 300000 zeros.
        codec_encoder_t *enc = codec_encoder_new(CODEC_ZLIB, 400000, level, &status);
        ASSERT_NE(enc, nullptr);
        for (size_t i = 0; i < data.size(); i++) {
            SCOPED_TRACE(data[i].first + " level " + std::to_string(level));
            const Bytes &plain = data[i].second;
            Bytes z(codec_encode_bound(CODEC_ZLIB, plain.size()));
            int64_t n = codec_encoder_encode(enc, plain.data(), plain.size(), z.data(), z.size());
            ASSERT_GT(n, 0);
            z.resize(size_t(n));
            ASSERT_EQ(decode(z, plain.size()), plain);
            if (python)
                jobs.push_back({i, oracle.add("inflate 15", z), level});
        }
        codec_encoder_free(enc);
    }
    // Our own round trips have been checked by now; without Python only the comparison with zlib
    // is dropped.
    if (!python)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    for (const Job &j : jobs) {
        SCOPED_TRACE(data[j.data].first + " level " + std::to_string(j.level));
        ASSERT_TRUE(oracle.ok(j.request)) << oracle.answer(j.request);
        EXPECT_EQ(oracle.output(j.request), data[j.data].second);
    }
}

TEST(Deflate, HigherLevelsCompressRepetitiveDataBetter)
{
    auto data = corpus();
    const Bytes &text = data[3].second;
    size_t stored = encode(text, 0).size(), fast = encode(text, 1).size(),
           best = encode(text, 9).size();
    // Stored text must grow: just over 150000 bytes take three stored blocks, so 15 bytes of block
    // headers and 6 of zlib framing are added.
    EXPECT_GT(stored, text.size());
    EXPECT_LT(fast, text.size() / 3);
    EXPECT_LE(best, fast);
    // Incompressible data costs little more than stored blocks (one or more
    // per block of 32768 symbols).
    const Bytes &random = data[2].second;
    // For 40000 random bytes the limit is 40000 + 5 * 2 + 6 = 40016, where 6 is the zlib header
    // and Adler-32.
    EXPECT_LE(encode(random, 6).size(), random.size() + 5 * (random.size() / 32768 + 1) + 6);
}

TEST(Deflate, ChunkedDeflaterStreams)
{
    auto data = corpus();
    const Bytes &pixels = data[5].second;
    // A chunk is 5120 bytes, four rows of the picture, so the 256000 bytes split into exactly 50
    // chunks.
    const size_t chunk = 1280 * 4;
    int status = -99;
    zlib_stream_encoder_t *enc = zlib_stream_encoder_new(chunk, -1, &status);
    ASSERT_EQ(status, 0);
    zlib_stream_t *dec = zlib_stream_new(&status);
    Bytes out(zlib_stream_encode_bound(chunk)), stream, back(chunk);
    for (size_t off = 0; off < pixels.size(); off += chunk) {
        size_t n = std::min(chunk, pixels.size() - off);
        // The level changes in midstream, at chunk 4 to stored and at chunk 8 to 12, which is
        // above the usual 9 and still accepted. The decoder is not told and must carry on.
        if (off == 4 * chunk)
            zlib_stream_encoder_set_level(enc, 0);
        if (off == 8 * chunk)
            zlib_stream_encoder_set_level(enc, 12);
        int64_t w = zlib_stream_encode_chunk(enc, pixels.data() + off, n, out.data(), out.size());
        // This has to stop the test on failure, because the check of the last four bytes below
        // indexes from w - 4.
        ASSERT_GT(w, 4);
        EXPECT_EQ(out[0] == 0x78 && out[1] == 0x9C, off == 0) << off;
        // 00 00 FF FF is the length and complement of an empty stored block. It ends the chunk on
        // a byte boundary, so the chunk can be decoded before the next one exists.
        EXPECT_EQ(Bytes(out.begin() + w - 4, out.begin() + w), (Bytes{0, 0, 0xFF, 0xFF}));
        // The room given is exactly n, and the same decoder sees the chunks in order because later
        // ones may copy from earlier data.
        ASSERT_EQ(zlib_stream_decode_chunk(dec, out.data(), size_t(w), back.data(), n), int64_t(n))
            << zlib_stream_error(dec);
        ASSERT_EQ(memcmp(back.data(), pixels.data() + off, n), 0) << off;
        stream.insert(stream.end(), out.begin(), out.begin() + w);
    }
    // A chunk that does not fit fails and leaves the stream where it was.
    zlib_stream_encoder_restart(enc);
    EXPECT_EQ(zlib_stream_encode_chunk(enc, pixels.data(), chunk, out.data(), 10), CODEC_E_TOO_BIG);
    int64_t w = zlib_stream_encode_chunk(enc, pixels.data(), chunk, out.data(), out.size());
    // The retry begins with the zlib header again, which shows that the chunk that failed did not
    // use it up.
    EXPECT_EQ(out[0], 0x78);
    EXPECT_GT(w, 0);
    // One byte more than the chunk size given at creation is an invalid argument, not a lack of
    // output space.
    EXPECT_EQ(zlib_stream_encode_chunk(enc, pixels.data(), chunk + 1, out.data(), out.size()),
              CODEC_E_INVALID);
    EXPECT_EQ(zlib_stream_encode_chunk(nullptr, pixels.data(), 1, out.data(), out.size()),
              CODEC_E_INVALID);
    EXPECT_EQ(zlib_stream_encode_chunk(enc, nullptr, 1, out.data(), out.size()), CODEC_E_INVALID);
    zlib_stream_encoder_free(enc);
    zlib_stream_free(dec);
    zlib_stream_encoder_free(nullptr);

    if (!tqtest::ZlibOracle::available())
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    tqtest::ZlibOracle oracle;
    // The chunks are never closed by a final block and an Adler-32, so the oracle is asked for the
    // open-ended form of inflate.
    size_t r = oracle.add("inflate_open 15", stream);
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    ASSERT_TRUE(oracle.ok(r)) << oracle.answer(r);
    EXPECT_EQ(oracle.output(r), pixels);
}

// The sink of a streaming writer: collects the output, or refuses it.
struct Collected {
    Bytes bytes;
    bool refuse = false;
    static bool take(void *user, const uint8_t *data, size_t len)
    {
        auto *c = static_cast<Collected *>(user);
        // The bytes are kept even when the sink refuses; refuse changes only the returned value,
        // and false is what stops the writer.
        c->bytes.insert(c->bytes.end(), data, data + len);
        return !c->refuse;
    }
};

// Fed in pieces of any size, the streaming writer makes the very stream the
// one-shot encoder makes of the whole input: across its working buffer's
// moves (a run of one byte whose block of 32768 symbols spans 8 MB, ending
// exactly on a block's end) and for no input at all.
TEST(Deflate, StreamingWriterMakesTheOneShotStream)
{
    auto data = corpus();
    data.push_back({"nothing", {}});
    // One literal and 32767 matches of the maximum length 258 make 32768 symbols, or 8453887
    // bytes.
    Bytes run(1 + 32767 * 258, 0x41);
    data.push_back({"one block of runs", run});
    run.resize(3 * run.size(), 0x41);
    // The zero in the middle of about 25 MB breaks the run, so the matches after it do not simply
    // continue the earlier ones.
    run[run.size() / 2] = 0;
    data.push_back({"runs past the buffer", run});
    for (const auto &[name, in] : data) {
        for (int level : {1, 6, 9}) {
            const Bytes whole = encode(in, level);
            // The last size passes the whole input in one write. Its + 1 keeps the step above zero
            // for empty input, where no write is made at all.
            for (size_t piece : {size_t(1), size_t(1000), size_t(65536), in.size() + 1}) {
                // Single-byte writes are kept for inputs up to 200000 bytes, which still includes
                // mixed; the larger ones would take millions of calls.
                if (piece == 1 && in.size() > 200000)
                    continue;
                SCOPED_TRACE(name + " level " + std::to_string(level) + " in pieces of " +
                             std::to_string(piece));
                Collected out;
                int status = -99;
                zlib_writer_t *z = zlib_writer_new(level, Collected::take, &out, &status);
                ASSERT_NE(z, nullptr);
                EXPECT_EQ(status, 0);
                for (size_t at = 0; at < in.size(); at += piece)
                    ASSERT_EQ(zlib_writer_write(z, in.data() + at, std::min(piece, in.size() - at)),
                              0);
                EXPECT_EQ(zlib_writer_finish(z), 0);
                zlib_writer_free(z);
                // Compared as a plain truth value, so a mismatch reports the two sizes. It comes
                // after finish because the stream is complete only then.
                EXPECT_TRUE(out.bytes == whole) << out.bytes.size() << " vs " << whole.size();
            }
        }
    }
}

TEST(Deflate, StreamingWriterRefusals)
{
    Collected out;
    int status = 0;
    // The writer has no stored level and no default: 0 and -1 are refused here, though the
    // one-shot and chunk encoders take them.
    for (int level : {0, 10, -1}) {
        EXPECT_EQ(zlib_writer_new(level, Collected::take, &out, &status), nullptr);
        EXPECT_EQ(status, CODEC_E_INVALID);
    }
    EXPECT_EQ(zlib_writer_new(6, nullptr, &out, &status), nullptr);
    EXPECT_EQ(status, CODEC_E_INVALID);
    // A sink that refuses stops the stream; the failure stays. Random bytes
    // fill a block (and so reach the sink) before the stream ends.
    const Bytes text = corpus()[2].second;
    // The 40000 random bytes are nearly all literals, so they pass the 32768 symbols of a block
    // inside a single write.
    out.refuse = true;
    zlib_writer_t *z = zlib_writer_new(6, Collected::take, &out, &status);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zlib_writer_write(z, text.data(), text.size()), CODEC_E_INPUT);
    EXPECT_EQ(zlib_writer_write(z, text.data(), 1), CODEC_E_INPUT);
    EXPECT_EQ(zlib_writer_finish(z), CODEC_E_INPUT);
    // A null pointer with a length is reported as invalid even on a writer that has already
    // failed, so the arguments are checked before the kept failure.
    EXPECT_EQ(zlib_writer_write(z, nullptr, 1), CODEC_E_INVALID);
    zlib_writer_free(z);
    zlib_writer_free(nullptr);
}

}  // namespace
