// The CLUT DAC: loading and reading back the palette through its four
// registers, the read address following the write address (or not), four
// components per entry, and the colour tables it gives indexed displays;
// with the depth-code and monitor-sense rules.
#include <gtest/gtest.h>

#include "core/peripherals/video/clut_dac.h"
#include "core/peripherals/video/display.h"

namespace {

// Loads palette bytes the way a guest would: the start entry goes to register 0, then each byte to
// register 1. The byte count need not complete an entry, so a short list leaves one half loaded.
void load(clut_dac_t *dac, uint8_t first, std::initializer_list<uint8_t> bytes)
{
    clut_dac_write(dac, 0, first);
    for (uint8_t b : bytes)
        clut_dac_write(dac, 1, b);
}

TEST(ClutDac, LoadsEntriesAndReadsThemBack)
{
    clut_dac_t dac = {};
    EXPECT_EQ(clut_dac_write(&dac, 0, 0x10), 0);
    EXPECT_EQ(clut_dac_write(&dac, 1, 0xA1), 0);
    EXPECT_EQ(clut_dac_write(&dac, 1, 0xB2), 0);
    EXPECT_EQ(clut_dac_write(&dac, 1, 0xC3), 1) << "the third component stores the entry";
    load(&dac, 0x11, {1, 2, 3});
    EXPECT_EQ(dac.palette[3 * 0x10 + 2], 0xC3);
    EXPECT_EQ(dac.write_address, 0x12);
    EXPECT_EQ(dac.read_address, 0x12) << "the read address follows";

    // With no mode bits set, writing register 0 also moves the read address, here from 0x12 back
    // to 0x10, so the reads below start at the first loaded entry.
    clut_dac_write(&dac, 0, 0x10);
    // The third argument marks a peek. Had it advanced the component, the loop below would start
    // at 0xB2.
    EXPECT_EQ(clut_dac_read(&dac, 1, 1, 255), 0xA1) << "a peek stays put";
    const uint8_t want[] = {0xA1, 0xB2, 0xC3, 1, 2, 3};
    // Six reads cross from entry 0x10 into 0x11, and each third component steps the read address.
    for (uint8_t w : want)
        EXPECT_EQ(clut_dac_read(&dac, 1, 0, 255), w);
    EXPECT_EQ(dac.read_address, 0x12);
    EXPECT_EQ(clut_dac_read(&dac, 0, 0, 255), 0x12) << "and the write address follows it";
    // The register is offset & 3, whatever the window's spacing.
    clut_dac_write(&dac, 6, 0xF0);
    // Offset 6 selects register 2 (6 & 3), and 0xF0 & 0x3C is 0x30.
    EXPECT_EQ(clut_dac_read(&dac, 2, 0, 0x3C), 0x30) << "pixel mask ANDed with the default";
    clut_dac_write(&dac, 3, 0x5A);
    EXPECT_EQ(clut_dac_read(&dac, 7, 0, 255), 0x5A);
}

TEST(ClutDac, ModeBitsFixTheReadAddressAndTakeFourComponents)
{
    clut_dac_t dac = {};
    dac.mode = CLUT_DAC_READ_FIXED;
    dac.read_address = 0x40;
    load(&dac, 0x02, {9, 8, 7});
    EXPECT_EQ(dac.read_address, 0x40);
    EXPECT_EQ(dac.write_address, 0x03);

    // Clearing the whole record also drops the fixed-read mode before the next case.
    dac = {};
    dac.mode = CLUT_DAC_FOUR;
    load(&dac, 0x05, {1, 2, 3});
    EXPECT_EQ(dac.write_address, 0x05) << "three of four components";
    EXPECT_EQ(clut_dac_write(&dac, 1, 4), 1);
    // Entry 5 starts at byte 15 because the palette keeps three bytes per entry even in this mode.
    EXPECT_EQ(dac.palette[15], 1);
    EXPECT_EQ(dac.palette[17], 3);
    EXPECT_EQ(dac.write_address, 0x06);
}

// 2^bpp entries from palette entries (256 >> bpp) - 1, 2 x (256 >> bpp) - 1 ...
TEST(ClutDac, ApplyFillsTheEntriesThePixelValuesReach)
{
    clut_dac_t dac = {};
    // Each component follows a different function of the index, so a table byte shows both its
    // palette entry and its component: entry 127 holds 127, 128, 37.
    for (int i = 0; i < 256; i++) {
        dac.palette[3 * i] = (uint8_t)i;
        dac.palette[3 * i + 1] = (uint8_t)(255 - i);
        dac.palette[3 * i + 2] = (uint8_t)(i ^ 0x5A);
    }
    struct Case {
        uint32_t format;
        uint32_t count;
        uint32_t last_entry;  // palette entry behind colour-table entry 1
    };
    // For 2bpp the step is 256 >> 2 = 64, so table entry 1 comes from palette entry 2 x 64 - 1 =
    // 127.
    for (const Case &c : {Case{DISPLAY_1BPP, 2, 255}, Case{DISPLAY_2BPP, 4, 127},
                          Case{DISPLAY_4BPP, 16, 31}, Case{DISPLAY_8BPP_CLUT, 256, 1}}) {
        SCOPED_TRACE(c.format);
        display_t d = {};
        d.format = c.format;
        uint8_t table[256 * 4] = {};
        clut_dac_apply(&dac, &d, table, -1);
        EXPECT_EQ(d.clut, table);
        EXPECT_EQ(d.clut_len, c.count);
        EXPECT_EQ(d.dirty[DISPLAY_DIRTY_CLUT], 1);
        EXPECT_EQ(table[4], (uint8_t)c.last_entry);
        EXPECT_EQ(table[5], (uint8_t)(255 - c.last_entry));
        EXPECT_EQ(table[6], (uint8_t)(c.last_entry ^ 0x5A));
        EXPECT_EQ(table[7], 255);
        EXPECT_EQ(table[4 * (c.count - 1)], 255) << "the last entry is palette entry 255";
        // Grey from the green component.
        clut_dac_apply(&dac, &d, table, 1);
        // A last argument of 1 copies green into the other components, while -1 keeps the colours.
        // At 4bpp that gives 255 - 31 = 224.
        EXPECT_EQ(table[4], (uint8_t)(255 - c.last_entry));
        EXPECT_EQ(table[6], (uint8_t)(255 - c.last_entry));
    }
    display_t d = {};
    d.format = DISPLAY_16BPP_555;
    uint8_t table[256 * 4];
    // Set beforehand so that the null below proves a direct-colour format detaches the table.
    d.clut = table;
    clut_dac_apply(&dac, &d, table, -1);
    EXPECT_EQ(d.clut, nullptr);
    EXPECT_EQ(d.clut_len, 0u);
}

TEST(VideoRules, DepthSelectAndMonitorSizes)
{
    EXPECT_EQ(video_depth_select(3, 4), 3u);
    // 0xF9 & 7 is 1, while codes above the limit of 4 are clamped to it.
    EXPECT_EQ(video_depth_select(0xF9, 4), 1u) << "the low three bits";
    for (uint32_t code : {5u, 6u, 7u})
        EXPECT_EQ(video_depth_select(code, 4), 4u);
    struct Case {
        uint32_t sense, width, height;
    };
    for (const Case &c :
         {Case{1, 640, 870}, Case{2, 512, 384}, Case{6, 640, 480}, Case{9, 832, 624},
          Case{10, 560, 384}, Case{11, 640, 480}, Case{13, 640, 400}}) {
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(sense_monitor_size(c.sense, &w, &h)) << c.sense;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // Preset to a value no monitor has, to show that a failed lookup leaves the width alone.
    uint32_t w = 7, h = 7;
    for (uint32_t code : {0u, 3u, 7u, 15u})
        EXPECT_FALSE(sense_monitor_size(code, &w, &h)) << code;
    EXPECT_EQ(w, 7u);
}

}  // namespace
