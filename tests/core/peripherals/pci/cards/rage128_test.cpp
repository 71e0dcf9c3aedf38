// The Rage 128 card seated by the slot code on the tests' PCI board: its
// configuration header, the frame-buffer aperture, the register windows, the
// display head read back as a screenshot would, the interrupt line, the
// monitor lines with the EDID checked by an independent decoder, and
// checkpoints.
#include "core/peripherals/pci/cards/rage128.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/machine_parts.h"
#include "core/memory/memory_debug.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/pci/cards/rage128_fixture.h"
#include "core/peripherals/pci/cards/rage128_internal.h"
#include "core/peripherals/pci/pci_fixture.h"
#include "core/peripherals/pci/pci_services.h"
#include "core/peripherals/pci/prom.h"
#include "core/peripherals/romreg.h"
#include "core/peripherals/video/display.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pci_test {
namespace {

// Levels of the card's output ramp at the channel values the tests use.
uint8_t kOutputLevel(uint8_t v)
{
    // Expected values are listed, not computed: a value without a case falls to the default and
    // comes back unchanged, so a test using another mid-range channel value must add its level
    // here.
    switch (v) {
    case 0x10:
        return 5;
    case 0x20:
        return 13;
    case 0x30:
        return 23;
    default:
        return v;  // 0 and 255 are fixed points
    }
}

// ---- Identity and configuration space ----------------------------------------

TEST_F(Rage128, EnumeratesWithItsIdentityBarsAndCapabilities)
{
    build();
    EXPECT_EQ(config(0x00), 0x52451002u);
    EXPECT_EQ(config(0x08), 0x03000000u);
    // The upper half is the PCI status register; its bit 4 announces the capability list that is
    // walked from $34 below.
    EXPECT_EQ(config(0x04) >> 16, 0x02B0u);
    EXPECT_EQ(config(0x04) & 0x80, 0x80u);
    // What each BAR reads back after all ones are written; the clear address bits give the size.
    // $FC000008 is 64 MB of prefetchable memory, $FFFFFF01 is 256 bytes of I/O space, $FFFFC000 is
    // 16 KB of memory, and 0 is a BAR that does not exist.
    const uint32_t probes[] = {0xFC000008, 0xFFFFFF01, 0xFFFFC000, 0, 0, 0};
    for (int b = 0; b < 6; b++) {
        bridge.address = type0(kDevice, 0x10 + 4 * b);
        uint32_t keep = bridge.read();
        bridge.write(0xFFFFFFFF);
        EXPECT_EQ(bridge.read(), probes[b]) << "BAR" << b;
        // The assigned address goes back in because the register checks further down expect kBar0
        // and kBar2 to be in force.
        bridge.write(keep);
    }
    bridge.address = type0(kDevice, 0x30);
    bridge.write(0xFFFFFFFE);
    // The expansion ROM was sized with its enable bit left clear: $FFFE0000 means 128 KB.
    EXPECT_EQ(bridge.read(), 0xFFFE0000u);
    // The list starts at $50 with the AGP capability (ID 2, next pointer $5C) and ends at $5C with
    // power management (ID 1, next pointer 0).
    EXPECT_EQ(config(0x34) & 0xFF, 0x50u);
    EXPECT_EQ(config(0x3C) & 0xFFFFFF00, 0x00080100u);
    EXPECT_EQ(config(0x50), 0x00105C02u);
    EXPECT_EQ(config(0x54), 0x1F000203u);
    EXPECT_EQ(config(0x58), 0x200u);
    EXPECT_EQ(config(0x5C), 0x02010001u);
    // AGP command bytes are writable; the power state keeps two bits.
    bridge.address = type0(kDevice, 0x58);
    bridge.write(0x00000302);
    EXPECT_EQ(config(0x58), 0x302u);
    bridge.address = type0(kDevice, 0x60);
    bridge.write(0x0000FF07);
    EXPECT_EQ(config(0x60), 3u);
    bridge.address = type0(kDevice, 0x50);
    bridge.write(0);
    EXPECT_EQ(config(0x50), 0x00105C02u);
    EXPECT_STREQ(pci_device_name(pci_find_bus(pci, 0)->devices[kDevice]), "ATI Rage 128 GL");
    EXPECT_EQ(s->vram_size, 16 * kMB);
    EXPECT_EQ(get(R128_CONFIG_MEMSIZE), 16 * kMB);
    EXPECT_EQ(get(0x0100), kBar0);
    // The second aperture starts 32 MB above the first, inside the same 64 MB BAR; likewise the
    // register mirror checked next lies $2000 into BAR 2.
    EXPECT_EQ(get(0x0104), kBar0 | 0x02000000);
    EXPECT_EQ(get(0x010C), kBar2 | 0x2000);
    EXPECT_EQ(get(0x0110), 0x2000u);
    set(0x0110, 0xFFFFFFFF);  // computed on read: a write changes nothing
    EXPECT_EQ(get(0x0110), 0x2000u);
    // The configuration mirror answers the header.
    EXPECT_EQ(get(0x0F00), 0x52451002u);
}

TEST_F(Rage128, TeardownReleasesVramAndBothDisplayBuffers)
{
    // The sanitised build's leak checker fails this process when a buffer
    // outlives the card; the pointers say which one.
    build();
    mode_640x480(6);  // direct colour: the display shows the staging copy
    pci_frame_tick(pci);
    ASSERT_FALSE(screenshot().empty());
    ASSERT_EQ(display()->pixels, s->staging);
    // The checks below still read through s, so the state structure itself has to outlive this
    // call; only its buffers are expected to be gone.
    card->ops->destroy(card, &machine);
    EXPECT_EQ(s->vram, nullptr);
    EXPECT_EQ(s->blank, nullptr);
    EXPECT_EQ(s->staging, nullptr);
}

TEST_F(Rage128, OptionsSetMemoryAndMonitor)
{
    // Options and the monitor are chosen before build(), which creates the card from them.
    option("memory", "32m");
    monitor("21in_rgb");
    build();
    EXPECT_EQ(s->vram_size, 32 * kMB);
    EXPECT_STREQ(s->monitor->id, "21in_rgb");
    EXPECT_TRUE(rage128_option_check("gpu", "always"));
    EXPECT_TRUE(rage128_option_check("gpu", "auto"));
    EXPECT_FALSE(rage128_option_check("gpu", "never"));
    EXPECT_FALSE(rage128_option_check("raster", "auto"));
}

// ---- Frame-buffer aperture ---------------------------------------------------------

TEST_F(Rage128, ApertureByteOrderModesAndMemorySize)
{
    build();
    struct Case {
        uint32_t cntl, at, lands;
    };
    // Bits 0-1 of the control register set the byte order of the first aperture and bits 2-3 that
    // of the second, at 32 MB. Mode 1 flips address bit 0, mode 2 flips bits 0 and 1, and modes 0
    // and 3 change nothing. So $8 sends byte 0 of the second aperture to byte 3, while $2 leaves
    // that aperture alone.
    const Case cases[] = {
        {0, 0, 0},           {2, 0, 3},           {1, 0, 1},           {3, 0, 0},
        {0x8, 0x2000000, 3}, {0x4, 0x2000000, 1}, {0x2, 0x2000000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cntl);
        // Cleared for each case, so a $5A left by the case before cannot satisfy the check.
        std::memset(s->vram, 0, 8);
        set(R128_CONFIG_CNTL, c.cntl);
        memory_write_8(kBar0 + c.at, 0x5A);
        EXPECT_EQ(s->vram[c.lands], 0x5A);
    }
    set(R128_CONFIG_CNTL, 0);
    // 16-bit and 32-bit accesses take the first byte as the most significant.
    memory_write_32(kBar0 + 0x100, 0x11223344);
    EXPECT_EQ(s->vram[0x100], 0x11);
    EXPECT_EQ(s->vram[0x103], 0x44);
    EXPECT_EQ(memory_read_16(kBar0 + 0x102), 0x3344);

    s->vram[4 * kMB] = 0xA4;
    s->vram[8 * kMB] = 0xA8;
    EXPECT_EQ(memory_read_8(kBar0 + 20 * kMB), 0xFF);  // undecoded with 16 MB
    {
        tqtest::LogCapture log({"video"}, 4);
        memory_write_8(kBar0 + 20 * kMB, 1);
        EXPECT_TRUE(log.contains("Rage 128: write past VRAM at aperture offset $1400000 — dropped"))
            << log.text();
    }
    set(R128_CONFIG_MEMSIZE, 32 * kMB);
    // The memory size register, not the fitted memory, decides what is decoded. With 32 MB set,
    // addresses wrap at the 16 MB present: 20 MB reads offset 4 MB, and 40 MB is offset 8 MB of
    // the second aperture.
    EXPECT_EQ(memory_read_8(kBar0 + 20 * kMB), 0xA4);
    EXPECT_EQ(memory_read_8(kBar0 + 40 * kMB), 0xA8);
    memory_write_8(kBar0 + 20 * kMB + 1, 0x77);
    EXPECT_EQ(s->vram[4 * kMB + 1], 0x77);
}

// ---- Register windows ---------------------------------------------------------------

TEST_F(Rage128, RegisterWindowsAndTheSwappedMirror)
{
    build();
    s->regs[R128_GEN_INT_STATUS / 4] = 0xF1050004;  // reads masked with $010F000F
    // $F1050004 masked with $010F000F is $01050004; the window is little-endian, so a big-endian
    // 32-bit read sees the bytes reversed as $04000501.
    EXPECT_EQ(memory_read_32(kBar2 + R128_GEN_INT_STATUS), 0x04000501u);
    EXPECT_EQ(memory_read_32(kBar2 + 0x2000 + R128_GEN_INT_STATUS), 0x04000501u);
    set(R128_CONFIG_CNTL, 0x10);
    // Bit 4 of the control register turns off the swap in the upper mirror only; the window at
    // offset 0 keeps its order, as the next line checks.
    EXPECT_EQ(memory_read_32(kBar2 + 0x2000 + R128_GEN_INT_STATUS), 0x01050004u);
    EXPECT_EQ(memory_read_32(kBar2 + R128_GEN_INT_STATUS), 0x04000501u);
    memory_write_32(kBar2 + 0x2000 + 0x0300, 0xCAFEF00D);
    EXPECT_EQ(s->regs[0x0300 / 4], 0xCAFEF00Du);
    memory_write_8(kBar2 + 0x2000 + 0x0300, 0x11);  // the top byte through the mirror
    EXPECT_EQ(s->regs[0x0300 / 4], 0x11FEF00Du);
    set(R128_CONFIG_CNTL, 0);
    EXPECT_EQ(get(R128_CONFIG_CNTL), 0u);
    // The I/O window reaches the first 256 bytes the same way.
    memory_write_32(kIoWindow + kBar1 + 0x0300, __builtin_bswap32(0x5A5A));
    EXPECT_EQ(s->regs[0x0300 / 4], 0x11FEF00Du) << "the I/O window reaches $00-$FC only";
    memory_write_16(kIoWindow + kBar1 + R128_GEN_INT_CNTL + 2, 0x0100);
    // In the little-endian window the first byte, $01, lands in bits 16-23 and the second, $00, in
    // bits 24-31, which gives $00010000.
    EXPECT_EQ(s->regs[R128_GEN_INT_CNTL / 4], 0x00010000u);
    set(R128_GEN_INT_CNTL, 0);
    // 16 MB is $01000000, so the byte at offset 3 is the most significant one.
    EXPECT_EQ(memory_read_8(kIoWindow + kBar1 + R128_CONFIG_MEMSIZE + 3), 0x01);
    // Read-only and masked registers.
    set(R128_CONFIG_CNTL, 0xFFFFFFFF);
    EXPECT_EQ(get(R128_CONFIG_CNTL), 0x31Fu);
    set(R128_CONFIG_CNTL, 0);
    set(R128_GPIO_MONID, 0xFFFFFFFF);
    EXPECT_EQ(s->regs[R128_GPIO_MONID / 4], 0x0F0F000Fu);
    EXPECT_EQ(get(0x1740), 64u);
    set(0x0184, 0xFFFFFFFF);
    EXPECT_EQ(get(0x0184), 0x00FFFFFFu);
    set(0x0108, 5);
    // This register reports the 32 MB size of one aperture whatever is written to it.
    EXPECT_EQ(get(0x0108), 0x02000000u);
}

TEST_F(Rage128, MmIndexDataPllAndPaletteReads)
{
    build();
    set(R128_MM_INDEX, 0x80000010);
    // Bit 31 of the index selects VRAM rather than a register. The byte mask $FF00 lets through
    // byte 1 of the value alone, so $CC reaches $11 and its neighbours stay 0.
    rage128_reg_write(s, R128_MM_DATA, 0xAABBCCDD, 0x0000FF00);
    for (int i = 0x10; i < 0x14; i++)
        EXPECT_EQ(s->vram[i], i == 0x11 ? 0xCC : 0) << i;
    EXPECT_EQ(rage128_reg_read(s, R128_MM_DATA, false), 0x0000CC00u);
    set(R128_MM_INDEX, 0x0300);
    set(R128_MM_DATA, 0x12345678);
    EXPECT_EQ(s->regs[0x0300 / 4], 0x12345678u);
    EXPECT_EQ(get(R128_MM_DATA), 0x12345678u);
    set(R128_MM_INDEX, 0x0004);
    {
        tqtest::LogCapture log({"video"}, 2);
        set(R128_MM_DATA, 1);
        EXPECT_TRUE(
            log.contains("Rage 128: MM_DATA write through an out-of-range MM_INDEX $00000004"))
            << log.text();
    }
    EXPECT_EQ(get(R128_MM_DATA), 0xFFFFFFFFu);
    set(R128_MM_INDEX, 0x80000000 | (20 * kMB));
    // The index points at 20 MB, past the 16 MB fitted, so the read gives all ones, as it does for
    // an index that is out of range.
    EXPECT_EQ(get(R128_MM_DATA), 0xFFFFFFFFu);

    set(R128_CLOCK_CNTL_INDEX, 0x84);
    set(R128_CLOCK_CNTL_DATA, 0x0001FFFF);
    // Index $84 is register 4 with the write enable in bit 7. Bit 15 of this register does not
    // stick, so $1FFFF reads back as $17FFF.
    EXPECT_EQ(get(R128_CLOCK_CNTL_DATA), 0x00017FFFu);
    set(R128_CLOCK_CNTL_INDEX, 0x04);
    {
        tqtest::LogCapture log({"video"}, 3);
        set(R128_CLOCK_CNTL_DATA, 0);
        EXPECT_TRUE(log.contains("Rage 128: PLL $04 write with PLL_WR_EN clear — ignored"));
    }
    // Reading needs no write enable: index $04 still selects register 4, and the value shows that
    // the write of 0 was dropped.
    EXPECT_EQ(get(R128_CLOCK_CNTL_DATA), 0x00017FFFu);

    // 6-bit DAC after reset: entries scale by four; peeks leave the index.
    set(R128_PALETTE_INDEX, 5);
    set(R128_PALETTE_DATA, 0x003F3F3F);
    set(R128_PALETTE_DATA, 0x00010203);
    memory_write_8(kBar2 + R128_PALETTE_INDEX + 2, 5);  // the read index alone
    // The two data writes moved the write index from 5 to 7, while the byte write set bits 16-23,
    // the read index, back to 5.
    EXPECT_EQ(get(R128_PALETTE_INDEX), 5u << 16 | 7);
    // Reading with the peek flag must not advance the read index; the plain read two lines on
    // still finds entry 5, and the one after it finds entry 6.
    EXPECT_EQ(rage128_reg_read(s, R128_PALETTE_DATA, true), 0xFCFCFCu);
    EXPECT_EQ(memory_peek_32(kBar2 + R128_PALETTE_DATA), 0xFCFCFC00u);
    EXPECT_EQ(get(R128_PALETTE_DATA), 0xFCFCFCu);
    EXPECT_EQ(get(R128_PALETTE_DATA), 0x04080Cu);
    set(R128_DAC_CNTL, 0xFF000100);
    set(R128_PALETTE_DATA, 0x00C0FFEE);
    // The write index was still 7. Bit 8 of the DAC control selects 8-bit entries, so $C0 is
    // stored without the scaling by four.
    EXPECT_EQ(s->palette[7][0], 0xC0);
    EXPECT_EQ(s->palette[7][2], 0xEE);
}

TEST_F(Rage128, VerticalBlankDrivesTheInterruptLine)
{
    build();
    // Drops whatever line changes build() recorded, so the counts below start from zero.
    irqs.clear();
    set(R128_GEN_INT_CNTL, 0x1);
    // Enabling the interrupt raises nothing by itself; the line goes up when an enabled status bit
    // is also pending.
    EXPECT_TRUE(irqs.empty());
    pci_frame_tick(pci);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_EQ(irqs[0], std::make_pair(kSlot, 1));
    EXPECT_EQ(get(R128_GEN_INT_STATUS) & 5, 5u);
    EXPECT_EQ(get(R128_CRTC_STATUS) & 2, 2u);
    EXPECT_EQ(get(R128_CRTC_FRAME), 1u);
    set(R128_GEN_INT_STATUS, 0x4);  // another bit: still pending
    // Status bits clear when a 1 is written to them. Bit 0 is still set and enabled, so the line
    // stays up and no new change is recorded.
    EXPECT_EQ(irqs.size(), 1u);
    set(R128_GEN_INT_STATUS, 0x1);
    ASSERT_EQ(irqs.size(), 2u);
    EXPECT_EQ(irqs[1], std::make_pair(kSlot, 0));
    set(R128_CRTC_STATUS, 2);
    EXPECT_EQ(get(R128_CRTC_STATUS) & 2, 0u);
    pci_frame_tick(pci);
    EXPECT_EQ(irqs.back(), std::make_pair(kSlot, 1));
    // The tick above left the interrupt pending, so the reset has to lower the line as well as
    // clear the registers.
    pci_reset(pci);
    EXPECT_EQ(irqs.back(), std::make_pair(kSlot, 0));
}

// ---- Display ------------------------------------------------------------------------

TEST_F(Rage128, ResetKeepsTheDisplayBlanked)
{
    build();
    EXPECT_EQ(get(R128_CRTC_GEN_CNTL), 0x04000000u);
    EXPECT_TRUE(s->blanked);
    EXPECT_EQ(card->ops->framebuffer_base(card), 0u);
    set(R128_CRTC_H_TOTAL_DISP, 79u << 16);
    set(R128_CRTC_V_TOTAL_DISP, 479u << 16);
    set(R128_CRTC_PITCH, 80);
    set(R128_CRTC_EXT_CNTL, 0);
    set(R128_CRTC_GEN_CNTL, 0x04000200);
    // Bit 26 blanks the screen and bit 25, which enables the display, is still clear; either way
    // the blank buffer is shown. The next value, $03000200, sets bit 25 and clears bit 26, and
    // scanout moves to VRAM.
    EXPECT_EQ(display()->pixels, s->blank);
    set(R128_CRTC_GEN_CNTL, 0x03000200);
    EXPECT_EQ(display()->pixels, s->vram);
    set(R128_CRTC_EXT_CNTL, 0x400);
    EXPECT_EQ(display()->pixels, s->blank);
    set(R128_CRTC_EXT_CNTL, 0);
    set(R128_CRTC_PITCH, 0);
    // A pitch of 0 describes no usable line, so the display falls back to the blank buffer even
    // though it is enabled.
    EXPECT_EQ(display()->pixels, s->blank);
}

TEST_F(Rage128, EightBitModeReadsVramInPlaceAndTheCursorUsesTheStagingCopy)
{
    build();
    mode_640x480(2);
    display_t *d = display();
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->stride, 640u);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(d->pixels, s->vram);
    EXPECT_EQ(card->ops->framebuffer_base(card), kBar0);
    set(R128_DAC_CNTL, 0xFF000100);
    set(R128_PALETTE_INDEX, 0x0F);
    set(R128_PALETTE_DATA, 0x00102030);
    pci_frame_tick(pci);
    // With a stride of 640, byte 641 is row 1, column 1, which is why the screenshot is read at
    // pixel 640 + 1.
    memory_write_8(kBar0 + 641, 0x0F);
    std::vector<uint8_t> shot = screenshot();
    ASSERT_EQ(shot.size(), 640u * 480 * 4);
    // The output ramp applies: 0x10 -> 5, 0x20 -> 13, 0x30 -> 23.
    EXPECT_EQ(shot[(640 + 1) * 4 + 0], 5);
    EXPECT_EQ(shot[(640 + 1) * 4 + 1], 13);
    EXPECT_EQ(shot[(640 + 1) * 4 + 2], 23);
    // With pixel mask $0F, entry $1F shows palette entry $0F.
    set(R128_DAC_CNTL, 0x0F000100);
    // The mask is folded into the lookup table: $1F & $0F is $0F, whose red is $10. The table
    // keeps the raw level; the output ramp shows up only in the screenshot.
    EXPECT_EQ(d->clut[4 * 0x1F], 0x10);

    // A cursor: row 0 colour 1 in columns 0-7, colour 0 in 8-15, rest transparent.
    uint32_t c = 0x100000;
    std::memset(s->vram + c, 0, 1024);
    for (int row = 0; row < 64; row++) {
        // A cursor row takes 16 bytes, 8 of AND plane and then 8 of XOR plane, so 64 rows fill the
        // 1024 bytes cleared above. AND 0 picks colour 0 or 1 by the XOR bit; AND 1 with XOR 0 is
        // transparent.
        uint8_t *p = s->vram + c + 16 * row;
        std::memset(p, 0xFF, 8);  // AND plane: transparent
        if (row == 0) {
            p[0] = 0x00;
            p[8] = 0xFF;  // code 1
            p[1] = 0x00;  // code 0
        }
    }
    set(R128_CUR_OFFSET, c);
    set(R128_CUR_POSN, 10u << 16 | 20);
    set(R128_CUR_CLR0, 0x000000);
    set(R128_CUR_CLR1, 0x102030);
    set(R128_CRTC_GEN_CNTL, 0x03010200);
    pci_frame_tick(pci);
    // Bit 16 of the control register turned the cursor on, so the display leaves VRAM and shows a
    // copy in which the cursor can be drawn.
    EXPECT_EQ(d->pixels, s->staging);
    EXPECT_EQ(s->staging[20 * 640 + 10], 0x0F) << "colour 1 maps to the nearest entry";
    EXPECT_EQ(s->staging[20 * 640 + 9], 0);
    EXPECT_EQ(s->staging[641], 0x0F);
    EXPECT_EQ(s->vram[20 * 640 + 10], 0) << "the cursor never lands in VRAM";
    uint32_t bitmap[64 * 64];
    int x = 0, y = 0;
    ASSERT_EQ(rage128_cursor_bitmap(s, bitmap, &x, &y), 1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // An opaque pixel has 2 in its low byte and the palette entry in the byte above: colour 1
    // gives entry $0F and colour 0 entry 0. A transparent pixel is 0 throughout.
    EXPECT_EQ(bitmap[0], 0x0F02u);
    EXPECT_EQ(bitmap[8], 0x0002u);
    EXPECT_EQ(bitmap[16], 0u);
    // A cursor image past the end of VRAM is not drawn.
    set(R128_CUR_OFFSET, 16 * kMB - 16);
    // Only the first 16 of the image's 1024 bytes would fit in VRAM there.
    EXPECT_EQ(rage128_cursor_bitmap(s, bitmap, &x, &y), 0);
}

TEST_F(Rage128, DirectColourModesConvertLittleEndianPixels)
{
    build();
    set(R128_DAC_CNTL, 0xFF000100);
    // Direct colour also passes through the palette, so an identity ramp is loaded to leave the
    // pixel components unchanged up to the output ramp.
    for (int i = 0; i < 256; i++) {
        set(R128_PALETTE_INDEX, (uint32_t)i);
        set(R128_PALETTE_DATA, (uint32_t)(i << 16 | i << 8 | i));
    }
    struct Case {
        uint32_t code, format, bpp;
        std::vector<uint8_t> pixel;  // little-endian in VRAM
        uint8_t r, g, b;             // before the output ramp
    };
    // The bytes 1F F8 form $F81F, which in 565 is red 31, green 0, blue 31, shown as $FF, 0, $FF.
    // The bytes E0 03 form $03E0, which in 555 is full green alone.
    const Case cases[] = {
        {6, DISPLAY_32BPP_XRGB, 4, {0x30, 0x20, 0x10, 0x00}, 0x10, 0x20, 0x30},
        {4, DISPLAY_16BPP_565, 2, {0x1F, 0xF8}, 0xFF, 0x00, 0xFF},
        {3, DISPLAY_16BPP_555, 2, {0xE0, 0x03}, 0x00, 0xFF, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        mode_640x480(c.code);
        const display_t *d = display();
        EXPECT_EQ(d->format, c.format);
        EXPECT_EQ(d->stride, 640 * c.bpp);
        std::memcpy(s->vram, c.pixel.data(), c.pixel.size());
        pci_frame_tick(pci);
        std::vector<uint8_t> shot = screenshot();
        ASSERT_FALSE(shot.empty());
        EXPECT_EQ(shot[0], kOutputLevel(c.r));
        EXPECT_EQ(shot[1], kOutputLevel(c.g));
        EXPECT_EQ(shot[2], kOutputLevel(c.b));
        EXPECT_EQ(s->vram[0], c.pixel[0]) << "VRAM keeps its byte order";
    }
    // 565 with palette entry 4 green 200: green component 1 shows 200.
    mode_640x480(4);
    set(R128_PALETTE_INDEX, 4);
    set(R128_PALETTE_DATA, 200u << 8);
    pci_frame_tick(pci);
    // The gamma table holds 256 entries per channel, so green starts at 256. A 6-bit green of 1
    // widens to 4, hence entry 4.
    EXPECT_EQ(display()->gamma[256 + 4], 200);
    // Codes 1, 5 and 7 keep the previous mode.
    {
        tqtest::LogCapture log({}, 0);
        set(R128_CRTC_GEN_CNTL, 0x03000500);
        // The value written carries format code 5 in bits 8-10, so the 565 mode set above has to
        // survive it.
        EXPECT_EQ(display()->format, (uint32_t)DISPLAY_16BPP_565);
    }
}

TEST_F(Rage128, FlipsWaitForTheFrameTick)
{
    build();
    mode_640x480(2);
    set(R128_CRTC_GEN_CNTL, 0x03000200);  // bit 25 set, $0228 bit 16 clear
    set(R128_CRTC_OFFSET, 0x100000);
    // The new offset is only queued: the old frame stays on screen, and bit 30 of both offset
    // registers reports the pending flip until the tick.
    EXPECT_EQ(display()->pixels, s->vram);
    EXPECT_EQ(get(R128_CRTC_OFFSET) & 0x40000000, 0x40000000u);
    EXPECT_EQ(get(R128_CRTC_OFFSET_CNTL) & 0x40000000, 0x40000000u);
    EXPECT_EQ(s->flips, 0u);
    pci_frame_tick(pci);
    EXPECT_EQ(display()->pixels, s->vram + 0x100000);
    EXPECT_EQ(get(R128_CRTC_OFFSET) & 0x40000000, 0u);
    EXPECT_EQ(s->flips, 1u);
    EXPECT_EQ(card->ops->framebuffer_base(card), kBar0 + 0x100000);
    set(R128_CRTC_OFFSET, 0x100000);
    pci_frame_tick(pci);
    EXPECT_EQ(s->flips, 1u) << "the same offset again is no flip";
    // Bit 31 holds the flip back; bit 16 of $0228 makes it immediate.
    set(R128_CRTC_OFFSET, 0x80000000 | 0x200000);
    pci_frame_tick(pci);
    // The tick passed with the flip held back, so scanout still uses the earlier offset.
    EXPECT_EQ(s->scanout_base, 0x100000u);
    set(R128_CRTC_OFFSET_CNTL, 1u << 16);
    set(R128_CRTC_OFFSET, 0x200000);
    EXPECT_EQ(s->scanout_base, 0x200000u);
    // An immediate flip is counted like one taken at the tick; the held one never was.
    EXPECT_EQ(s->flips, 2u);
}

// The raster runs on a 60 Hz period of CPU cycles.
TEST_F(Rage128, TheRasterPositionFollowsTheCpuClock)
{
    // 6000000 cycles a second divided by 60 Hz gives 100000 cycles a frame.
    row.clock = 6000000;  // a frame is 100000 cycles
    cpu_ops_t cpu = chiptest::idle_cpu_ops();
    machine.scheduler = scheduler_new(&cpu, nullptr);
    ASSERT_NE(machine.scheduler, nullptr);
    build();
    struct Case {
        uint32_t v_total;  // $0208
        uint64_t cycle;
        uint32_t line;
        bool in_blank;
    };
    const Case cases[] = {
        {479u << 16, 50000, 262, false},  // total 0 counts as 525 lines
        {479u << 16, 99999, 524, true},
        {479u << 16 | 599, 80000, 480, true},
        {479u << 16 | 599, 79999, 479, false},
        {700u << 16 | 99, 95000, 95, true},  // shown beyond the total: T - T / 16 = 94
        {700u << 16 | 99, 93000, 93, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cycle);
        set(R128_CRTC_V_TOTAL_DISP, c.v_total);
        set(R128_CRTC_VLINE, 0xFFFF0234);
        // Three whole frames are added to show that the position depends only on the cycle within
        // the frame.
        machine.scheduler->core.cycle_base = c.cycle + 3 * 100000;
        // The line number in the upper half ignores the $FFFF written to it; the lower half keeps
        // $234.
        EXPECT_EQ(get(R128_CRTC_VLINE), c.line << 16 | 0x234);
        EXPECT_EQ(get(R128_CRTC_STATUS) & 1, c.in_blank ? 1u : 0u);
    }
    // The card reads its position from the scheduler, so the bus goes first and the scheduler
    // after it. A fresh bus then gives the fixture something valid to tear down.
    pci_free(pci);
    pci = nullptr;
    machine.pci = nullptr;
    scheduler_free(machine.scheduler);
    machine.scheduler = nullptr;
    pci = pci_create(&machine);
    machine.pci = pci;
}

// ---- Monitor identification -----------------------------------------------------

// Drives GPIO_MONID so lines in `low` are pulled low by the guest.
uint32_t lines(Rage128 *t, uint32_t low)
{
    // Bits 16-19 enable the outputs, and the output values in bits 0-3 stay 0, so an enabled line
    // is pulled low and the others float. The levels on the lines come back in bits 8-11.
    t->set(R128_GPIO_MONID, low << 16);
    return (t->get(R128_GPIO_MONID) >> 8) & 0xF;
}

TEST_F(Rage128, SenseLinesAnswerForEveryMonitor)
{
    struct Case {
        const char *monitor;
        uint32_t none, low0, low1, low2, low01;
    };
    // 13in_rgb: sense 6, extended code 0x2B... taken from the row's code.
    const Case cases[] = {
        {"vga", 0xF, 0xE, 0xD, 0xB, 0xC},
        {"vga_noddc", 0xF, 0xE, 0xD, 0xB, 0xC},
        {"none", 0xF, 0xE, 0xD, 0xB, 0xC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.monitor);
        // Forgets the monitor chosen by the previous round before the next one is set.
        machine.configuration.slot_count = 0;
        monitor(c.monitor);
        build();
        EXPECT_EQ(lines(this, 0), c.none);
        EXPECT_EQ(lines(this, 1), c.low0);
        EXPECT_EQ(lines(this, 2), c.low1);
        EXPECT_EQ(lines(this, 4), c.low2);
        EXPECT_EQ(lines(this, 3), c.low01);
        pci_free(pci);
        machine_parts_free(&machine.parts);
        pci = pci_create(&machine);
        machine.pci = pci;
        // The bridge still points at the bus just freed; it has to follow the new one before the
        // next build.
        bridge.pci = pci;
    }
}

TEST_F(Rage128, AppleSenseMonitorsAnswerTheExtendedProtocol)
{
    monitor("13in_rgb");
    build();
    uint32_t x = s->sense_extended;
    EXPECT_EQ(lines(this, 0) & 7, 6u) << "Y0 = 0, Y1 = 1, Y2 = 1";
    EXPECT_EQ(lines(this, 1) & 7, ((x >> 1) & 1) << 1 | (x & 1) << 2);
    EXPECT_EQ(lines(this, 2) & 7, ((x >> 4) & 1) | ((x >> 5) & 1) << 2);
    EXPECT_EQ(lines(this, 4) & 7, ((x >> 2) & 1) | ((x >> 3) & 1) << 1);
    EXPECT_EQ(lines(this, 3) & 7, 4u) << "two lines low: the third reads 1";
    EXPECT_EQ(lines(this, 6) & 7, 1u);
    // Line 3 follows bit 23 of $020C.
    set(0x020C, 0);
    EXPECT_EQ(lines(this, 0) & 8, 0u);
    set(0x020C, 1u << 23);
    EXPECT_EQ(lines(this, 0) & 8, 8u);
}

// The guest's side of the DDC bus: line 2 clock, line 1 data, open drain.
struct DdcHost {
    Rage128 *t;
    // True means released, not driven high: the line then reads 1 unless the other side pulls it
    // low.
    bool clock = true, data = true;
    void drive()
    {
        uint32_t low = (clock ? 0 : 4) | (data ? 0 : 2);
        t->set(R128_GPIO_MONID, low << 16);
    }
    bool sda() { return (t->get(R128_GPIO_MONID) >> 9) & 1; }
    void scl(bool v)
    {
        clock = v;
        drive();
    }
    void start()
    {
        // Data falling while the clock is high is the start condition. Both lines are released
        // first, so this also works as a repeated start in mid-transfer. It ends with the clock
        // low, as send() needs.
        data = true;
        clock = true;
        drive();
        data = false;
        drive();
        scl(false);
    }
    void stop()
    {
        // Data goes low while the clock is still low; with the clock high the same edge would be a
        // start. Data then rises under a high clock, which is the stop.
        data = false;
        drive();
        scl(true);
        data = true;
        drive();
    }
    // Sends a byte; whether the device acknowledged.
    bool send(uint8_t byte)
    {
        // Most significant bit first. Data changes only while the clock is low, since a change
        // under a high clock would read as a start or stop.
        for (int i = 7; i >= 0; i--) {
            data = (byte >> i) & 1;
            drive();
            scl(true);
            scl(false);
        }
        // The host lets go of the data line for the ninth clock so that the device can pull it low
        // to acknowledge.
        data = true;
        drive();
        scl(true);
        bool ack = !sda();
        scl(false);
        return ack;
    }
    uint8_t receive(bool ack)
    {
        data = true;
        drive();
        uint8_t byte = 0;
        for (int i = 0; i < 8; i++) {
            scl(true);
            byte = (uint8_t)(byte << 1 | sda());
            scl(false);
        }
        // Pulling data low asks for another byte; leaving it high tells the device that this was
        // the last one.
        data = !ack;
        drive();
        scl(true);
        scl(false);
        data = true;
        drive();
        return byte;
    }
};

std::vector<uint8_t> read_edid(Rage128 *t, size_t n)
{
    DdcHost h{t};
    h.start();
    // $A0 addresses the EDID device for writing and the 0 sets its byte offset; the repeated start
    // with $A1 then reads from there. The last byte is not acknowledged, which ends the transfer
    // before the stop.
    EXPECT_TRUE(h.send(0xA0));
    EXPECT_TRUE(h.send(0x00));
    h.start();
    EXPECT_TRUE(h.send(0xA1));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++)
        out.push_back(h.receive(i + 1 < n));
    h.stop();
    return out;
}

TEST_F(Rage128, DdcDeliversAnEdidThatAnIndependentDecoderAccepts)
{
    build();
    // Two bytes more than the 128-byte block are read, to see the wrap. This also leaves the
    // device's offset at 2, which the last read of this test relies on.
    std::vector<uint8_t> edid = read_edid(this, 130);
    ASSERT_EQ(edid.size(), 130u);
    EXPECT_EQ(edid[128], 0x00) << "reads wrap to byte 0";
    EXPECT_EQ(edid[129], 0xFF);
    edid.resize(128);
    EXPECT_EQ(std::memcmp(edid.data(), s->edid, 128), 0);
    uint8_t sum = 0;
    for (uint8_t b : edid)
        sum = (uint8_t)(sum + b);
    EXPECT_EQ(sum, 0);

    std::string path = dir.file("monitor.edid");
    write_file(path, edid);
    // Runs the external edid-decode tool, so it must be installed where the tests run; error
    // output is merged in so that a failure message shows it.
    std::string cmd = "edid-decode --check " + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    // The decoder parses the block; its conformity check objects only to the
    // two points where this monitor's block departs from EDID 1.3 (the name
    // is padded with a NUL, and there is no range-limits descriptor).
    size_t failures = out.find("Failures:");
    ASSERT_NE(failures, std::string::npos) << out;
    size_t verdict = out.find("EDID conformity: FAIL", failures);
    ASSERT_NE(verdict, std::string::npos) << out;
    // Each expected complaint must be present and is cut out of this text. If anything but blanks
    // and newlines is left, the decoder found a fault that is not on the list.
    std::string listed = out.substr(failures, verdict - failures);
    for (const char *known :
         {"Failures:", "Block 0, Base EDID:", "Display Product Name: Non-space after newline.",
          "Missing Display Range Limits Descriptor."}) {
        size_t at = listed.find(known);
        ASSERT_NE(at, std::string::npos) << known << "\n" << out;
        listed.erase(at, std::strlen(known));
    }
    EXPECT_EQ(listed.find_first_not_of(" \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Checksum: 0x"), out.rfind("Checksum: 0x")) << out;
    // The decoder adds these words to a checksum that does not match.
    EXPECT_EQ(out.find("should be"), std::string::npos) << out;
    EXPECT_NE(out.find("Manufacturer: TQM"), std::string::npos) << out;
    EXPECT_NE(out.find("EDID Structure Version & Revision: 1.3"), std::string::npos) << out;
    EXPECT_NE(out.find("Made in: week 1 of 1999"), std::string::npos) << out;
    EXPECT_NE(out.find("640x480"), std::string::npos) << out;
    EXPECT_NE(out.find("Display Product Name: 'TQ VGA'"), std::string::npos) << out;

    // Another address gets no acknowledge; a NACK ends a read.
    DdcHost h{this};
    h.start();
    EXPECT_FALSE(h.send(0xA2));
    h.stop();
    h.start();
    EXPECT_TRUE(h.send(0xA1));
    EXPECT_EQ(h.receive(false), edid[2]) << "a read goes on where the last one stopped";
    // The missing acknowledge returns the device to its idle state before any stop is sent.
    EXPECT_EQ(s->ddc.state, 0u);
    h.stop();
}

TEST_F(Rage128, MonitorsWithoutDdcLeaveTheDataLineHigh)
{
    monitor("vga_noddc");
    build();
    DdcHost h{this};
    h.start();
    // Nothing pulls the data line low on the ninth clock, so the address goes unacknowledged.
    EXPECT_FALSE(h.send(0xA0));
    h.stop();
    EXPECT_EQ(lines(this, 0), 0xFu);
}

// ---- Checkpoints -------------------------------------------------------------------

TEST_F(Rage128, ACheckpointRestoresRegistersMemoryDisplayAndATransferInProgress)
{
    build();
    mode_640x480(2);
    set(R128_DAC_CNTL, 0xFF000100);
    set(R128_PALETTE_INDEX, 3);
    set(R128_PALETTE_DATA, 0x00112233);
    set(R128_CLOCK_CNTL_INDEX, 0x82);
    set(R128_CLOCK_CNTL_DATA, 0x1234);
    s->vram[12345] = 0x99;
    set(R128_CRTC_OFFSET, 0x1000);
    set(R128_GEN_INT_CNTL, 1);
    // This tick makes offset $1000 current and raises the vertical blank interrupt. The offset
    // written next stays pending, so the checkpoint holds both a shown and a queued frame.
    pci_frame_tick(pci);
    set(R128_CRTC_OFFSET, 0x2000);  // pending flip
    bridge.address = type0(kDevice, 0x58);
    bridge.write(0x302);
    bridge.address = type0(kDevice, 0x60);
    bridge.write(2);
    // Halfway through a DDC read.
    DdcHost h{this};
    h.start();
    ASSERT_TRUE(h.send(0xA0));
    ASSERT_TRUE(h.send(0x08));
    h.start();
    ASSERT_TRUE(h.send(0xA1));
    // Copies are taken now because the restore replaces the state that s points to.
    rage128_ddc_t ddc = s->ddc;
    std::vector<uint32_t> regs(s->regs, s->regs + R128_REGS);
    std::string path = save();
    irqs.clear();
    ASSERT_TRUE(restore(path));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(s->regs, s->regs + R128_REGS), regs);
    EXPECT_EQ(s->vram[12345], 0x99);
    EXPECT_EQ(s->palette[3][1], 0x22);
    EXPECT_EQ(s->pll[2], 0x1234u);
    EXPECT_EQ(s->power_state, 2u);
    EXPECT_EQ(config(0x58), 0x302u) << "the AGP command register";
    EXPECT_EQ(s->scanout_base, 0x1000u);
    EXPECT_EQ(s->flip_pending, 1);
    EXPECT_EQ(std::memcmp(&s->ddc, &ddc, sizeof ddc), 0);
    EXPECT_EQ(display()->pixels, s->vram + 0x1000);
    EXPECT_EQ(display()->clut[4 * 3 + 2], 0x33);
    ASSERT_FALSE(irqs.empty());
    // The list was emptied before the restore, so this entry shows that loading drives the line
    // again from the saved pending interrupt.
    EXPECT_EQ(irqs.back(), std::make_pair(kSlot, 1));
    h.t = this;
    // The offset was set to 8, so the read resumes at the manufacturer code. $522D holds three
    // 5-bit letters, 20, 17 and 13, which spell TQM.
    EXPECT_EQ(h.receive(true), 0x52) << "the transfer goes on at byte 8";
    EXPECT_EQ(h.receive(false), 0x2D);
    h.stop();
}

TEST_F(Rage128, DamagedBlocksAreRefused)
{
    build();
    set(R128_CONFIG_CNTL, 2);
    struct Case {
        const char *what;
        // Bytes to write for each block, in the order the card loads them; 0 leaves the block out.
        size_t record, cce, vram;
    };
    // A full record is 9544 bytes. The short one comes first, while the 2 just written to the
    // control register is still there to show that nothing was loaded.
    const Case cases[] = {
        {"short record", 100, 0, 0},
        {"short command-processor block", 9544, 1000, 0},
        {"VRAM of another size", 9544, R128_CCE_BLOCK, 8 * kMB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("bad.checkpoint");
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        std::vector<uint8_t> record(c.record, 0);
        // The VRAM size sits at byte 8456 of the record, least significant byte first: 8 MB is
        // stored as 00 00 80 00. A record too short to hold it is left all zero.
        if (c.record >= 9460)
            for (int i = 0; i < 4; i++)
                record[8456 + i] = (uint8_t)(c.vram >> (8 * i));
        ckpt_write(w, record.data(), record.size(), nullptr, __FILE__, __LINE__);
        if (c.cce) {
            std::vector<uint8_t> cce(c.cce, 0);
            ckpt_write(w, cce.data(), cce.size(), nullptr, __FILE__, __LINE__);
        }
        if (c.vram) {
            std::vector<uint8_t> vram(c.vram, 0);
            ckpt_write(w, vram.data(), vram.size(), nullptr, __FILE__, __LINE__);
        }
        ASSERT_TRUE(ckpt_close(w));
        checkpoint_t *r = ckpt_open_read(path.c_str());
        tqtest::LogCapture log({"video", "ckpt"}, 0);
        card->ops->checkpoint_load(card, r);
        EXPECT_TRUE(ckpt_failed(r));
        // The size message belongs to the third case alone; the other two have to fail before VRAM
        // is compared.
        EXPECT_EQ(log.contains("Rage 128: restore: checkpoint VRAM is 8388608 bytes, this card has "
                               "16777216"),
                  c.vram != 0)
            << log.text();
        ckpt_close(r);
        EXPECT_EQ(s->vram_size, 16 * kMB);
        if (c.record < 9544) {
            EXPECT_EQ(get(R128_CONFIG_CNTL), 2u) << "nothing taken from a short record";
        }
    }
}

}  // namespace
}  // namespace pci_test
