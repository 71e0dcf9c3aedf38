// The "adc" decoder: streams built from its three token kinds, each error,
// and damaged streams that must fail cleanly.
#include "core/codec/codec.h"

#include "support/codec_checks.h"
#include "support/codec_streams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tqtest::Bytes;
using tqtest::decode;
using tqtest::Decoded;

Bytes text_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

TEST(Adc, TokensDecode)
{
    struct Case {
        const char *what;
        Bytes stream;
        // The stream has no end token, so this count is what ends decoding: it may stop inside a
        // token or leave input unread.
        uint64_t size;
        Bytes out;
    };
    // 0xFF is the longest literal token: the low seven bits plus one give a run of 128 bytes.
    Bytes long_literal = {0xFF};
    for (int i = 0; i < 128; i++)
        long_literal.push_back(uint8_t(i));
    Bytes counting(128);
    for (int i = 0; i < 128; i++)
        counting[size_t(i)] = uint8_t(i);
    // A short match keeps its length less 3 in bits 2 to 5 and its distance less 1 in the low two
    // bits and the next byte: 0x3C, 0x02 is 15 + 3 = 18 bytes from 2 + 1 = 3 back, and 3 literals
    // + 18 = 21. A long match has six length bits, less 4, and two distance bytes: 0x7F, 0x00,
    // 0x01 is 63 + 4 = 67 bytes from 2 back.
    const Case cases[] = {
        {"one literal", {0x80, 0x41}, 1, text_of("A")},
        {"short match at distance 1", {0x80, 0x41, 0x00, 0x00}, 4, text_of("AAAA")},
        {"short match of 18 at distance 3",
         {0x82, 'a', 'b', 'c', 0x3C, 0x02},
         21,
         text_of("abcabcabcabcabcabcabc")},
        {"long match of 67",
         {0x81, 'x', 'y', 0x7F, 0x00, 0x01},
         69,
         [] {
             // The match copies its own output at distance 2, so the two literals go on
             // alternating, x at even places.
             Bytes b;
             for (int i = 0; i < 69; i++)
                 b.push_back(i % 2 ? 'y' : 'x');
             return b;
         }()},
        {"literal run of 128", long_literal, 128, counting},
        {"the size cuts a match", {0x80, 0x41, 0x00, 0x00}, 2, text_of("AA")},
        {"the size leaves literals unread", {0x85, 0x41}, 1, text_of("A")},
        {"input after the size is ignored", {0x80, 0x41, 0x99, 0x99}, 1, text_of("A")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(CODEC_ADC, c.stream, 0, 65536, c.size);
        EXPECT_EQ(d.status, CODEC_END) << d.message;
        EXPECT_EQ(d.out, c.out);
        // The same stream decoded with 1 and 3 in place of 0 and 65536 must give the same bytes;
        // only the output is compared here.
        Decoded slow = decode(CODEC_ADC, c.stream, 1, 3, c.size);
        EXPECT_EQ(slow.out, c.out);
    }
}

// A distance of 65536 reaches back across the ring of a large output.
TEST(Adc, FarMatchesAcrossTheRing)
{
    std::mt19937 rng(21);
    Bytes plain, stream;
    // 512 runs of 128 make exactly 65536 bytes, so the first match below reaches the very first
    // byte. Random bytes make a copy from a wrong distance show.
    while (plain.size() < 65536) {
        uint8_t chunk[128];
        for (uint8_t &b : chunk)
            b = uint8_t(rng());
        stream.push_back(0xFF);
        stream.insert(stream.end(), chunk, chunk + 128);
        plain.insert(plain.end(), chunk, chunk + 128);
    }
    // 3000 matches of 67 add 201000 bytes, more than three times the farthest distance.
    for (int k = 0; k < 3000; k++) {
        stream.insert(stream.end(), {0x7F, 0xFF, 0xFF});  // 67 bytes from 65536 back
        // The expected output grows with each push, so the index moves on by one and copies
        // successive bytes.
        for (int i = 0; i < 67; i++)
            plain.push_back(plain[plain.size() - 65536]);
    }
    Decoded d = decode(CODEC_ADC, stream, 0, 1000, plain.size());
    ASSERT_EQ(d.status, CODEC_END) << d.message;
    EXPECT_EQ(d.out, plain);
}

TEST(Adc, EveryErrorHasItsWords)
{
    struct Case {
        const char *what;
        Bytes stream;
        uint64_t size;
        int status;
        const char *message;
    };
    // Each size is above what the tokens deliver, so the size cannot end decoding before the
    // error. The last stream stops between tokens, with 2 of 3 bytes out, and so has a message of
    // its own.
    const Case cases[] = {
        {"match first",
         {0x00, 0x00},
         4,
         CODEC_E_MALFORMED,
         "adc: reference before the start of the output"},
        {"long match too far",
         {0x80, 0x41, 0x40, 0x00, 0x01},
         10,
         CODEC_E_MALFORMED,
         "adc: reference before the start of the output"},
        {"literal run cut", {0x85, 0x41}, 6, CODEC_E_TRUNCATED, "adc: truncated literal run"},
        {"short match cut", {0x80, 0x41, 0x00}, 6, CODEC_E_TRUNCATED, "adc: truncated match"},
        {"long match cut", {0x80, 0x41, 0x40, 0x00}, 6, CODEC_E_TRUNCATED, "adc: truncated match"},
        {"one byte short",
         {0x81, 0x41, 0x42},
         3,
         CODEC_E_TRUNCATED,
         "adc: the stream ends short of its size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(CODEC_ADC, c.stream, 0, 65536, c.size);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
    }
    // Without a size there is no ADC decoder.
    EXPECT_EQ(decode(CODEC_ADC, {0x80, 0x41}).status, CODEC_E_INVALID);
}

TEST(Adc, DamagedStreamsFailCleanly)
{
    std::mt19937 rng(77);
    Bytes seed;
    size_t size = 0;
    while (size < 5000) {
        // Distances go up to 1000, so matches wait until more than 1100 bytes are out and never
        // reach before the start.
        if (size > 1100 && rng() % 2) {
            uint32_t len = 4 + rng() % 64, dist = 1 + rng() % 1000;
            // A length of 67 and a distance of 1000 become 0x7F, 0x03, 0xE7, high distance byte
            // first.
            seed.push_back(uint8_t(0x40 | (len - 4)));
            seed.push_back(uint8_t((dist - 1) >> 8));
            seed.push_back(uint8_t(dist - 1));
            size += len;
        } else {
            uint32_t n = 1 + rng() % 128;
            seed.push_back(uint8_t(0x80 | (n - 1)));
            for (uint32_t i = 0; i < n; i++)
                seed.push_back(uint8_t(rng() % 4));
            size += n;
        }
    }
    // The undamaged stream must decode first, or failures in the sweep would prove nothing. The
    // size is the total reached, which can pass 5000 by part of the last token.
    ASSERT_EQ(decode(CODEC_ADC, seed, 0, 65536, size).status, CODEC_END);
    tqtest::damage_sweep({{CODEC_ADC, seed}}, 2000, rng, {"adc: ", "the stream "}, size);
}

}  // namespace
