// Grackle as the guest drives it: the byte-reversed configuration mechanism,
// its own configuration space with its read-only and write-one-to-clear
// bytes, the interrupt-acknowledge and board-register windows, and the RAM
// decode of its memory banks.
#include <gtest/gtest.h>

#include "gossamer_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using gostest::Gossamer;
using gostest::kConfigAddr;
using gostest::kConfigData;
using gostest::kMB;

class GrackleTest : public Gossamer {
protected:
    void set_byte(int reg, uint8_t value)
    {
        memory_write_32(kConfigAddr, __builtin_bswap32(0x80000000u | (reg & 0xFC)));
        memory_write_8(kConfigData + (reg & 3), value);
    }
    uint8_t get_byte(int reg)
    {
        memory_write_32(kConfigAddr, __builtin_bswap32(0x80000000u | (reg & 0xFC)));
        return (uint8_t)memory_read_8(kConfigData + (reg & 3));
    }
    void memgo(bool on) { set_byte(0xF2, on ? 0x88 : 0x80); }
};

TEST_F(GrackleTest, ConfigurationAddressIsStoredByteReversed)
{
    ASSERT_NE(boot(), nullptr);
    memory_write_32(kConfigAddr, 0x00600080);
    EXPECT_EQ(board().grackle.config_addr, 0x80006000u);
    EXPECT_EQ(tqtest::path_number("machine.grackle.config_address"), 0x80006000);
    // Every offset of the window reaches the same latch; 16-bit reads take
    // lane k high and lane k + 1 low.
    EXPECT_EQ(memory_read_8(kConfigAddr + 0x100003), 0x80u);
    EXPECT_EQ(memory_read_16(kConfigAddr + 1), 0x6000u);
    EXPECT_EQ(memory_read_32(kConfigAddr), 0x00600080u);

    // Device 0 is Grackle itself; device 5 selects nothing.
    EXPECT_EQ(config_read(0, 0x00), 0x00021057u);
    EXPECT_EQ(config_read(0, 0x08) & 0xFF, 0x40u);
    EXPECT_EQ(config_read(5, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(config_read(31, 0x00), 0xFFFFFFFFu);
    // Heathrow answers at device 16.
    EXPECT_EQ(config_read(16, 0x00), 0x0010106Bu);
    // A latch without the enable bit selects nothing either.
    memory_write_32(kConfigAddr, 0);
    EXPECT_EQ(memory_read_32(kConfigData), 0xFFFFFFFFu);
}

TEST_F(GrackleTest, OwnRegistersKeepTheirWriteRules)
{
    ASSERT_NE(boot(), nullptr);
    tqtest::LogCapture log({"grackle"}, 3);
    set_byte(0x00, 0x12);
    EXPECT_EQ(get_byte(0x00), 0x57);
    EXPECT_TRUE(log.contains("write to read-only config $00 = $12 ignored"));
    set_byte(0x04, 0xFF);
    EXPECT_EQ(get_byte(0x04), 0x46);
    board().grackle.config[0x07] = 0xFF;
    set_byte(0x07, 0x09);
    EXPECT_EQ(get_byte(0x07), 0xF6);
    board().grackle.config[0xC1] = 0xF0;
    set_byte(0xC1, 0x30);
    EXPECT_EQ(get_byte(0xC1), 0xC0);
    set_byte(0xAA, 0x01);
    EXPECT_EQ(get_byte(0xAA), 0x11);
    EXPECT_TRUE(log.contains("PICR1 selects address map A; only map B is modelled"));
    set_byte(0xF2, 0xFF);
    EXPECT_EQ(get_byte(0xF2), 0xDF);
    set_byte(0x73, 0x12);
    EXPECT_EQ(get_byte(0x73), 0x12);
    EXPECT_EQ(tqtest::path_number("machine.grackle.mccr2"), 3);
    value_t picr2 = tqtest::path_call("machine.grackle.config", {val_uint(4, 0xAC)});
    EXPECT_EQ(picr2.u, 0x000C060Cu);
    value_free(&picr2);
    EXPECT_EQ(tqtest::error_text(tqtest::path_call("machine.grackle.config", {val_uint(4, 0xA9)})),
              "grackle.config: register $A9 is not a dword offset in $00-$FC");
    EXPECT_EQ(tqtest::error_text(tqtest::path_call("machine.grackle.config", {val_uint(4, 0x100)})),
              "grackle.config: register $100 is not a dword offset in $00-$FC");
}

TEST_F(GrackleTest, BoardRegisterAndInterruptAcknowledgeWindows)
{
    ASSERT_NE(boot("pmg3mt"), nullptr);
    EXPECT_EQ(memory_read_16(0xFF000004), 0xBF5Du);
    EXPECT_EQ(memory_read_16(0xFF000005), 0x5DFFu);
    EXPECT_EQ(memory_read_8(0xFF000000), 0xFFu);
    tqtest::LogCapture log({"grackle"}, 2);
    memory_write_8(0xFF000004, 0x12);
    EXPECT_EQ(memory_read_16(0xFF000004), 0xBF5Du);
    EXPECT_TRUE(log.contains("write to ROM bank 1 +$4 = $12 dropped (FLASH_WR_EN clear)"));
    EXPECT_EQ(memory_read_32(0xFEF00000), 0xFFFFFFFFu);
    EXPECT_EQ(memory_read_16(0xFEF00010), 0xFFFFu);
    EXPECT_TRUE(log.contains("interrupt-acknowledge read +$10"));
}

TEST_F(GrackleTest, BanksDecodeRamOnlyWhileMemgoIsSet)
{
    ASSERT_NE(boot("pmg3dt", 64), nullptr);
    // Power-on: no RAM at all.
    EXPECT_EQ(host(0), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.grackle.ram_decoded"), 0);

    set_byte(0x80, 0x00);
    set_byte(0x90, 0x7F);  // 128 MB over a 64 MB side: mirrored
    set_byte(0xA0, 0x01);
    EXPECT_EQ(host(0), nullptr);  // MEMGO still clear
    memgo(true);
    ASSERT_NE(host(0), nullptr);
    EXPECT_EQ(host(0), ram(0));
    EXPECT_EQ(host(64 * kMB + 0x1234), ram(0x1234));
    EXPECT_EQ(host(128 * kMB), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.grackle.ram_decoded"), 134217728);
    memory_write_32(0x100, 0xCAFEBABE);
    EXPECT_EQ(memory_read_32(64 * kMB + 0x100), 0xCAFEBABEu);

    // A bank whose end lies below its start, and a bank without a DIMM side.
    tqtest::LogCapture log({"grackle"}, 2);
    set_byte(0x81, 0x10);
    set_byte(0x91, 0x01);
    set_byte(0x82, 0x80);
    set_byte(0x92, 0x8F);
    set_byte(0xA0, 0x07);
    EXPECT_TRUE(log.contains("bank 1 enabled with end $001FFFFF below start $01000000: decodes "
                             "nothing"))
        << log.text();
    EXPECT_TRUE(log.contains("bank 2 enabled at $08000000-$08FFFFFF but no DIMM side sits there"));
    EXPECT_EQ(host(128 * kMB), nullptr);

    memgo(false);
    EXPECT_EQ(host(0), nullptr);
    EXPECT_EQ(host(64 * kMB), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.grackle.ram_decoded"), 0);
}

TEST_F(GrackleTest, BanksFollowTheDimmSidesInOrder)
{
    ASSERT_NE(boot("pmg3dt", 160), nullptr);  // 128 MB (two sides) + 32 MB
    const grackle_t &g = board().grackle;
    EXPECT_EQ(g.side_bytes[0], 64 * kMB);
    EXPECT_EQ(g.side_bytes[1], 64 * kMB);
    EXPECT_EQ(g.side_bytes[2], 32 * kMB);
    EXPECT_EQ(g.side_bytes[3], 0u);
    EXPECT_EQ(g.host_offset[1], 64 * kMB);
    EXPECT_EQ(g.host_offset[2], 128 * kMB);
    // Bank 2 placed at 256 MB, with an extended start bit.
    set_byte(0x82, 0x00);
    set_byte(0x8A, 0x01);
    set_byte(0x92, 0xFF);
    set_byte(0x9A, 0x01);
    set_byte(0xA0, 0x04);
    memgo(true);
    EXPECT_EQ(host(0x10000000), ram(128 * kMB));
    EXPECT_EQ(host(0x10000000 + 32 * kMB), ram(128 * kMB));
    EXPECT_EQ(host(0), nullptr);
}

}  // namespace
