/*
 * Checks the running checksum routines from four sides: known values for "123456789", agreement
 * with themselves when the data comes in pieces, plain loops that reduce at each step, and an
 * outside reference reached through the oracle. Each routine takes the value so far, a pointer and
 * a length and returns the new value, so the tests share no state and can run in any order. The
 * reference test sends all its inputs in one run and then compares the answers by index.
 */
#include "core/codec/checksum.h"

#include "support/zlib_oracle.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The calls pass a length of 9, so the closing zero byte stays out of the sums.
const char check_text[] = "123456789";

TEST(Checksum, CatalogueCheckValues)
{
    // Starting from 0 gives the finished CRC-32, so the inversions before and after happen inside
    // the routine and callers must not add their own.
    EXPECT_EQ(crc32_update(0, check_text, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_msb_update(0, check_text, 9), 0xFC891918u);
    EXPECT_EQ(crc64_update(0, check_text, 9), 0x995DC9BBDF1939FAull);
    EXPECT_EQ(crc16_ccitt_update(0, check_text, 9), 0x31C3);
    // This start value belongs to the caller: the same routine gives 0x31C3 from 0 and 0x29B1 from
    // 0xFFFF.
    EXPECT_EQ(crc16_ccitt_update(0xFFFF, check_text, 9), 0x29B1);
    EXPECT_EQ(crc16_arc_update(0, check_text, 9), 0xBB3D);
    EXPECT_EQ(crc16_8005_update(0, check_text, 9), 0xFEE8);
    EXPECT_EQ(crc8_update(0, check_text, 9), 0xF4);
    // Adler-32 starts at 1, not 0. The digits sum to 477, so the low half is 478, or 0x1DE.
    EXPECT_EQ(adler32_update(1, check_text, 9), 0x091E01DEu);
    uint16_t byte_wise = 0;
    for (int i = 0; i < 9; i++)
        byte_wise = crc16_ccitt_byte(byte_wise, uint8_t(check_text[i]));
    EXPECT_EQ(byte_wise, 0x31C3);
}

// Every routine continues its running value: any split of the data gives
// the value of one call, and an empty piece changes nothing.
TEST(Checksum, PiecesContinueTheRunningValue)
{
    std::mt19937 rng(5);
    Bytes data(3000);
    for (uint8_t &b : data)
        b = uint8_t(rng());
    // Cut 0 makes the first piece empty, 7 and 8 lie on either side of an eight-byte step, and
    // 2999 leaves a single byte for the second call.
    for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(1001), size_t(2999)}) {
        SCOPED_TRACE(cut);
        const uint8_t *p = data.data();
        size_t n = data.size();
        EXPECT_EQ(crc32_update(crc32_update(0, p, cut), p + cut, n - cut), crc32_update(0, p, n));
        EXPECT_EQ(crc32_msb_update(crc32_msb_update(0, p, cut), p + cut, n - cut),
                  crc32_msb_update(0, p, n));
        EXPECT_EQ(crc64_update(crc64_update(0, p, cut), p + cut, n - cut), crc64_update(0, p, n));
        EXPECT_EQ(adler32_update(adler32_update(1, p, cut), p + cut, n - cut),
                  adler32_update(1, p, n));
        EXPECT_EQ(crc16_arc_update(crc16_arc_update(0, p, cut), p + cut, n - cut),
                  crc16_arc_update(0, p, n));
        EXPECT_EQ(crc16_8005_update(crc16_8005_update(0, p, cut), p + cut, n - cut),
                  crc16_8005_update(0, p, n));
        EXPECT_EQ(crc8_update(crc8_update(0, p, cut), p + cut, n - cut), crc8_update(0, p, n));
    }
    // A null pointer is accepted with length 0, and the running value comes back untouched.
    EXPECT_EQ(crc32_update(0x12345678, nullptr, 0), 0x12345678u);
    EXPECT_EQ(adler32_update(0x12345678, nullptr, 0), 0x12345678u);
    EXPECT_EQ(crc8_update(0x5A, nullptr, 0), 0x5A);
}

TEST(Checksum, ExtendingByZerosEqualsFeedingZeros)
{
    // Must be at least as long as the largest n below, 99999, because the plain update reads that
    // many bytes from it.
    Bytes zeros(100000, 0);
    // 0xFFFFFFFF is the special start: inverted it is a zero register, which zero bytes leave as
    // it is.
    for (uint32_t crc : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
        for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(1000), uint64_t(65536),
                           uint64_t(99999)}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(crc32_extend_zeros(crc, n), crc32_update(crc, zeros.data(), size_t(n)));
        }
    }
}

// A block of 0xFF bytes is the worst case for the deferred reduction.
TEST(Checksum, AdlerReducesOnlyPerBlockWithoutOverflow)
{
    // 16659 bytes are three blocks of 5552, the most that 32-bit sums can take before a reduction,
    // and three bytes more.
    Bytes ff(5553 * 3, 0xFF);
    // The model reduces after each byte, so its sums stay far from 32 bits.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : ff) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32_update(1, ff.data(), ff.size()), a | b << 16);
    // Also from the largest valid running value.
    uint32_t start = 65520u << 16 | 65520u;
    // 65520 is the largest remainder modulo 65521, so both sums start as high as they can.
    a = 65520, b = 65520;
    for (uint8_t byte : ff) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32_update(start, ff.data(), ff.size()), a | b << 16);
}

// Gives lower-case digits without prefix or leading zeros, since the result is compared as text
// with the oracle's answer.
std::string hex(uint64_t v)
{
    char text[24];
    snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

// Random data of many lengths (around the slice-by-8 and Adler block
// boundaries and beyond) against Python's zlib, binascii, lzma and bz2, and
// bit-at-a-time definitions for the CRCs it lacks.
TEST(Checksum, MatchesThePythonReference)
{
    if (!tqtest::ZlibOracle::available())
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    std::mt19937 rng(77);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; n++)
        lengths.push_back(n);
    for (size_t n :
         {63, 64, 65, 255, 256, 1000, 4095, 4096, 5551, 5552, 5553, 11104, 65536, 200003})
        lengths.push_back(n);
    for (int i = 0; i < 30; i++)
        lengths.push_back(rng() % 4000);
    tqtest::ZlibOracle oracle;
    std::vector<Bytes> inputs;
    for (size_t n : lengths) {
        Bytes data(n);
        for (uint8_t &b : data)
            b = uint8_t(rng());
        // For example, 4095 divides by 3, so its first 2047 bytes become 0xFF.
        if (n % 3 == 0)  // some with long runs, where the tables see few indices
            std::fill(data.begin(), data.begin() + long(n / 2), uint8_t(0xFF));
        // Answers are fetched by position, so each question needs its input stored at the same
        // index.
        oracle.add("checksums", data);
        inputs.push_back(data);
    }
    std::string error;
    ASSERT_TRUE(oracle.run(&error)) << error;
    for (size_t i = 0; i < inputs.size(); i++) {
        const Bytes &d = inputs[i];
        SCOPED_TRACE("length " + std::to_string(d.size()));
        std::istringstream answer(oracle.answer(i));
        std::string ok, v[9];
        answer >> ok >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7] >> v[8];
        ASSERT_EQ(ok, "ok") << oracle.answer(i);
        // The order here, in the names below and in the oracle's answer line must stay the same,
        // as only the index links them.
        const uint64_t ours[9] = {
            crc32_update(0, d.data(), d.size()),
            adler32_update(1, d.data(), d.size()),
            crc16_ccitt_update(0, d.data(), d.size()),
            crc16_ccitt_update(0xFFFF, d.data(), d.size()),
            crc64_update(0, d.data(), d.size()),
            crc32_msb_update(0, d.data(), d.size()),
            crc16_arc_update(0, d.data(), d.size()),
            crc16_8005_update(0, d.data(), d.size()),
            crc8_update(0, d.data(), d.size()),
        };
        static const char *const names[9] = {"crc32",    "adler32", "ccitt0", "ccittFFFF", "crc64",
                                             "crc32msb", "arc",     "8005",   "crc8"};
        for (int k = 0; k < 9; k++) {
            // A dash means the reference has no value for this input. A field missing altogether
            // stays empty and fails the comparison.
            if (v[k] != "-") {
                EXPECT_EQ(hex(ours[k]), v[k]) << names[k];
            }
        }
    }
}

}  // namespace
