// machine.nvram of the Gossamer boards: the startup disk in the XPRAM
// image, Open Firmware variables, the battery and the byte-store methods.
#include <gtest/gtest.h>

#include "gossamer_fixture.h"
#include "support/object_checks.h"

namespace {

using gostest::Gossamer;
using tqtest::error_text;
using tqtest::path_call;

TEST_F(Gossamer, StartupDiskLivesInXpram)
{
    // ASSERT stops the test here if the boot fails, before board() is touched.
    ASSERT_NE(boot(), nullptr);
    // Points into the live store, so the checks below see each later set without fetching it
    // again.
    const uint8_t *nv = board().heathrow.nvram;
    EXPECT_EQ(tqtest::path_set("machine.nvram.startup_disk", val_int(3)), "");
    // For ID 3 the first byte is 0x18, which equals 3 << 3, at store offset 0x1300 + 0x78 =
    // 0x1378.
    EXPECT_EQ(nv[0x1300 + 0x78], 0x18);
    EXPECT_EQ(nv[0x1300 + 0x79], 0x01);
    EXPECT_EQ(nv[0x1300 + 0x7A], 0x00);
    EXPECT_EQ(nv[0x1300 + 0x7B], 0x00);
    EXPECT_EQ(tqtest::path_number("machine.nvram.startup_disk"), 3);
    EXPECT_EQ(tqtest::path_set("machine.nvram.startup_disk", val_int(-1)), "");
    EXPECT_EQ(nv[0x1300 + 0x78], 0x00);
    EXPECT_EQ(nv[0x1300 + 0x7A], 0x66);
    EXPECT_EQ(nv[0x1300 + 0x7B], 0x66);
    EXPECT_EQ(tqtest::path_number("machine.nvram.startup_disk"), -1);
    // 7 is one past the highest ID. The refused set must leave the earlier -1 readable.
    EXPECT_EQ(tqtest::path_set("machine.nvram.startup_disk", val_int(7)),
              "nvram.startup_disk: a SCSI ID 0..6, or -1 for no default");
    EXPECT_EQ(tqtest::path_number("machine.nvram.startup_disk"), -1);
}

TEST_F(Gossamer, OpenFirmwareVariablesAndTheBattery)
{
    ASSERT_NE(boot(), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.nvram.size"), 8192);
    EXPECT_EQ(error_text(
                  path_call("machine.nvram.setenv", {val_str("boot-command"), val_str("0 bootr")})),
              "");
    value_t v = path_call("machine.nvram.getenv", {val_str("boot-command")});
    // The kind is checked first because v.s is meaningful only for a string; an error value would
    // fail here.
    ASSERT_EQ(v.kind, VK_STRING);
    EXPECT_STREQ(v.s, "0 bootr");
    value_free(&v);
    EXPECT_EQ(error_text(path_call("machine.nvram.getenv", {val_str("no-such-thing")})),
              "nvram.getenv: no variable 'no-such-thing' (or no valid Open Firmware partition)");
    // setenv does not create unknown names. Only the presence of an error is required, not its
    // wording.
    EXPECT_NE(
        error_text(path_call("machine.nvram.setenv", {val_str("no-such-thing"), val_str("1")})),
        "");

    value_t cleared = path_call("machine.nvram.clear");
    EXPECT_EQ(cleared.kind, VK_BOOL);
    value_free(&cleared);
    // Clearing restores defaults rather than emptying the variables: "0 bootr" set above reads
    // back as "boot".
    v = path_call("machine.nvram.getenv", {val_str("boot-command")});
    EXPECT_STREQ(v.s, "boot");
    value_free(&v);
    v = path_call("machine.nvram.getenv", {val_str("use-nvramrc?")});
    EXPECT_STREQ(v.s, "false");
    value_free(&v);
}

TEST_F(Gossamer, SnapshotRestoreAndTheirRangeChecks)
{
    ASSERT_NE(boot(), nullptr);
    value_t snap = path_call("machine.nvram.snapshot");
    ASSERT_EQ(snap.kind, VK_BYTES);
    ASSERT_EQ(snap.bytes.len, 8192u);
    // Copied out now, because snap itself is handed to restore below.
    const uint8_t saved = snap.bytes.data[0x10];
    // Flipping all eight bits guarantees a difference from the saved byte, whatever its value was.
    board().heathrow.nvram[0x10] ^= 0xFF;
    EXPECT_EQ(error_text(path_call("machine.nvram.restore", {val_bytes("abc", 3)})),
              "nvram.restore: expected VK_BYTES of length 8192 (got len=3)");
    // Still the flipped byte, so the rejected 3-byte restore did not bring the old contents back.
    EXPECT_NE(board().heathrow.nvram[0x10], saved);
    EXPECT_EQ(error_text(path_call("machine.nvram.restore", {snap})), "");
    EXPECT_EQ(board().heathrow.nvram[0x10], saved);
    // 0x2000 is 8192, the first offset past the end; 0x1FFF is the last one inside.
    EXPECT_EQ(error_text(path_call("machine.nvram.peek", {val_uint(4, 0x2000)})),
              "nvram.peek: offset 0x2000 is outside the 8192-byte store");
}

}  // namespace
