// The Gossamer I2C bus: how RAM splits into DIMMs, the SPD bytes the guest
// reads over the bus, the bus's acknowledge rules and the TDA7433's volume.
#include <gtest/gtest.h>

#include <cstring>

#include "gossamer_fixture.h"
#include "support/log_capture.h"

namespace {

using gostest::Gossamer;
using gostest::kMB;

struct Split {
    uint32_t mb;
    uint32_t dimm_mb[3];
    uint8_t sides[3];
};

uint32_t dimm_mb(const gossamer_dimm_t &d)
{
    return d.sides * (d.side_bytes >> 20);
}

TEST(GossamerDimms, RamSplitsIntoTheKindsTheSocketsTake)
{
    const Split cases[] = {
        {64, {64, 0, 0}, {1, 0, 0}},      {768, {256, 256, 256}, {2, 2, 2}},
        {96, {64, 32, 0}, {1, 1, 0}},     {160, {128, 32, 0}, {2, 1, 0}},
        {32, {32, 0, 0}, {1, 0, 0}},      {512, {256, 256, 0}, {2, 2, 0}},
        {544, {256, 256, 32}, {2, 2, 1}},
    };
    for (const Split &c : cases) {
        gossamer_dimm_t d[3];
        gossamer_dimm_layout(c.mb * kMB, d);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(dimm_mb(d[i]), c.dimm_mb[i]) << c.mb << " MB, DIMM " << i;
            EXPECT_EQ(d[i].sides, c.sides[i]) << c.mb << " MB, DIMM " << i;
        }
    }
    gossamer_dimm_t d[3];
    gossamer_dimm_layout(64 * kMB, d);
    EXPECT_EQ(d[0].col_bits, 9);
    EXPECT_EQ(d[0].row_bits, 12);
    gossamer_dimm_layout(768 * kMB, d);
    EXPECT_EQ(d[2].side_bytes, 128 * kMB);
}

TEST(GossamerDimms, EveryRamChoiceDecomposesAndA48MbRemainderIsReported)
{
    const machine_model_t *row = machine_model_find("pmg3dt");
    ASSERT_NE(row, nullptr);
    for (const uint32_t *kb = row->ram_choices; kb && *kb; kb++) {
        tqtest::LogCapture log({"i2c"}, 0);
        gossamer_dimm_t d[3];
        gossamer_dimm_layout(*kb * 1024, d);
        EXPECT_EQ(dimm_mb(d[0]) + dimm_mb(d[1]) + dimm_mb(d[2]), *kb / 1024) << *kb << " KB";
        EXPECT_FALSE(log.contains("does not decompose")) << log.text();
    }
    tqtest::LogCapture log({"i2c"}, 0);
    gossamer_dimm_t d[3];
    gossamer_dimm_layout(48 * kMB, d);
    EXPECT_EQ(dimm_mb(d[0]), 32u);
    EXPECT_EQ(d[1].sides + d[2].sides, 0);
    EXPECT_TRUE(log.contains(
        "RAM size 48 MB does not decompose into three SDRAM DIMMs; 16 MB is not presented"))
        << log.text();
}

TEST_F(Gossamer, SpdBytesDescribeEachDimm)
{
    ASSERT_NE(boot("pmg3dt", 160), nullptr);
    uint8_t spd[256];
    ASSERT_EQ(gossamer_i2c_read(m, 0xA1, true, 0, spd, 256), 256);
    EXPECT_EQ(spd[0], 0x80);
    EXPECT_EQ(spd[2], 0x04);
    EXPECT_EQ(spd[3], 12);
    EXPECT_EQ(spd[4], 9);
    EXPECT_EQ(spd[5], 2);    // 128 MB: two 64 MB sides
    EXPECT_EQ(spd[31], 16);  // side size / 4 MB
    uint8_t sum = 0;
    for (int i = 0; i < 63; i++)
        sum = (uint8_t)(sum + spd[i]);
    EXPECT_EQ(spd[63], sum);
    EXPECT_EQ(std::memcmp(spd + 73, "TQ-SDRAM-PC66", 13), 0);
    EXPECT_EQ(spd[127], 0x00);
    EXPECT_EQ(spd[128], 0xFF);

    ASSERT_EQ(gossamer_i2c_read(m, 0xA3, true, 0, spd, 8), 8);
    EXPECT_EQ(spd[5], 1);  // 32 MB: one side, 8 column bits
    EXPECT_EQ(spd[4], 8);
    EXPECT_EQ(gossamer_i2c_read(m, 0xA5, true, 0, spd, 8), -1);  // no DIMM 2

    // The board's own EEPROM at $53.
    ASSERT_EQ(gossamer_i2c_read(m, 0xA7, true, 0, spd, 32), 32);
    const uint8_t want[16] = {0x0F, 0xAA, 0x55, 0xAA, 'W', 'h', 'i', 's',
                              'p',  'e',  'r',  0,    0,   0,   0,   0x02};
    EXPECT_EQ(std::memcmp(spd, want, 16), 0);
    EXPECT_EQ(spd[31], 0);
}

TEST_F(Gossamer, BusAcknowledgesOnlyItsDevicesAndKeepsTheSubAddress)
{
    ASSERT_NE(boot("pmg3dt", 64), nullptr);
    tqtest::LogCapture log({"i2c"}, 3);
    uint8_t buf[4] = {};
    EXPECT_EQ(gossamer_i2c_read(m, 0xA3, true, 0, buf, 4), -1);  // no DIMM 1
    EXPECT_TRUE(log.contains("read $A3: no device (NAK)"));
    EXPECT_EQ(gossamer_i2c_read(m, 0x8B, false, 0, buf, 4), -1);  // the TDA7433 is write-only
    const uint8_t sub = 3;
    EXPECT_TRUE(gossamer_i2c_write(m, 0xA0, &sub, 1));
    ASSERT_EQ(gossamer_i2c_read(m, 0xA1, false, 0, buf, 4), 4);
    EXPECT_EQ(buf[0], 12);  // SPD byte 3: row bits
    EXPECT_EQ(buf[1], 9);
    EXPECT_EQ(buf[2], 1);
    // The EEPROMs are write-protected: data after the sub-address is dropped.
    const uint8_t data[3] = {0, 0x55, 0x66};
    EXPECT_TRUE(gossamer_i2c_write(m, 0xA0, data, 3));
    ASSERT_EQ(gossamer_i2c_read(m, 0xA1, false, 0, buf, 2), 2);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_FALSE(gossamer_i2c_write(m, 0x40, data, 2));
    // A read longer than the EEPROM wraps and stops at 256 bytes.
    std::vector<uint8_t> big(300);
    EXPECT_EQ(gossamer_i2c_read(m, 0xA1, true, 0xFF, big.data(), 300), 256);
    EXPECT_EQ(big[0], 0xFF);
    EXPECT_EQ(big[1], 0x80);
}

TEST_F(Gossamer, Tda7433ScalesAndMutesTheSound)
{
    ASSERT_NE(boot(), nullptr);
    uint32_t left = 0x10000, right = 0x8000;
    bool muted = false;
    tda7433_volume_hook(m, &left, &right, &muted);  // defaults: unity
    EXPECT_EQ(left, 0x10000u);
    EXPECT_EQ(right, 0x8000u);
    EXPECT_FALSE(muted);

    const uint8_t att[2] = {3, 4};  // left speaker attenuation 6 dB
    EXPECT_TRUE(gossamer_i2c_write(m, 0x8A, att, 2));
    left = right = 0x10000;
    tda7433_volume_hook(m, &left, &right, &muted);
    EXPECT_NEAR(left, 0x10000 * 0.501187, 1.0);
    EXPECT_EQ(right, 0x10000u);

    const uint8_t mute[2] = {0, 3};
    EXPECT_TRUE(gossamer_i2c_write(m, 0x8A, mute, 2));
    EXPECT_EQ(board().i2c.tda[0], 3);
    tda7433_volume_hook(m, &left, &right, &muted);
    EXPECT_TRUE(muted);
    // Both speakers' mute bits mute as well; the codec's own mute stays.
    const uint8_t regs[][2] = {{0, 0}, {3, 0x20}, {5, 0x20}};
    for (const auto &r : regs)
        gossamer_i2c_write(m, 0x8A, r, 2);
    muted = false;
    tda7433_volume_hook(m, &left, &right, &muted);
    EXPECT_TRUE(muted);
}

}  // namespace
