// The constant ROM: every row against its exact value, and how rows read.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "core/cpu/fpu_const_rom.h"
#include "support/fpu_reference.h"

namespace {

TEST(FpuConstRom, RowsMatchTheirExactValues)
{
    const std::pair<unsigned, const char *> named[] = {
        {0x00, "pi"},      {0x0B, "log10_2"}, {0x0C, "e"},   {0x0D, "log2_e"},
        {0x0E, "log10_e"}, {0x30, "ln2"},     {0x31, "ln10"}};
    std::vector<std::string> requests;
    std::vector<unsigned> offsets;
    for (const auto &[offset, name] : named) {
        requests.push_back(std::string("K ") + name);
        offsets.push_back(offset);
    }
    // Row $32 holds 10^0, row $33 + i holds 10^(2^i).
    for (unsigned i = 0; i <= 13; i++) {
        requests.push_back("K ten" + std::to_string(i == 0 ? 0 : 1ULL << (i - 1)));
        offsets.push_back(0x32 + i);
    }
    std::vector<std::string> answers;
    std::string error;
    ASSERT_TRUE(tqtest::fpu_reference_run(requests, &answers, &error)) << error;
    for (size_t i = 0; i < answers.size(); i++) {
        unsigned sign;
        int e;
        char hex[40];
        ASSERT_EQ(std::sscanf(answers[i].c_str(), "%u %d %39s", &sign, &e, hex), 3);
        std::string h(hex);
        uint64_t want_hi = std::stoull(h.substr(0, 16), nullptr, 16);
        uint64_t want_lo = std::stoull(h.substr(16, 16), nullptr, 16);
        const fpu_const_rom_row_t &row = fpu_const_rom_table[offsets[i]];
        EXPECT_EQ(row.exponent, e) << requests[i];
        EXPECT_EQ(row.significand, want_hi) << requests[i];
        // The ROM keeps no extension bits for e and 10^4096; the extension of
        // every other row is the truncated continuation of the value.
        if (offsets[i] != 0x0C && offsets[i] != 0x3F) {
            EXPECT_EQ(row.extension, want_lo) << requests[i];
        }
    }
}

TEST(FpuConstRom, Reading)
{
    fpx_t pi = fpu_const_rom(0x00);
    EXPECT_EQ(pi.exponent, 1);
    EXPECT_EQ(pi.high, 0xC90FDAA22168C234ULL);
    EXPECT_EQ(pi.low, 0xC4C6628B80DC1CD1ULL);
    // The extension rounds pi up to nearest and stays below in toward zero.
    fpu_state_t fpu{};
    EXPECT_EQ(fpu_round_fpcr(&fpu, pi).mant, 0xC90FDAA22168C235ULL);
    fpu.fpcr = FPU_MODE_ZERO << FPCR_MODE_SHIFT;
    EXPECT_EQ(fpu_round_fpcr(&fpu, pi).mant, 0xC90FDAA22168C234ULL);
    EXPECT_TRUE(fpx_is_zero(fpu_const_rom(0x10)));
    EXPECT_TRUE(fpx_is_zero(fpu_const_rom(64)));
    fpx_t one = fpu_const_rom(0x32);
    EXPECT_EQ(one.exponent, 0);
    EXPECT_EQ(one.high, 0x8000000000000000ULL);
    EXPECT_EQ(one.low, 0u);
}

}  // namespace
