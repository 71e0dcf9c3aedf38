// CIVIC and Sebastian: the monitor sizes, the registers and their special
// reads, the colour table's data port, the display record at every depth
// (its screenshot decoded by an independent PNG reader), the blanking after
// /RESET, the VBL and field interrupts on the PSC's slot line, the video
// overlay, and the part "civic".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/object/obj_node.h"
#include "core/peripherals/av_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/video/civic.h"
#include "core/peripherals/video/display_png.h"
#include "core/system.h"
#include "machines/av/av_board.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using avtest::kHz;

// Each test gets a bench machine with a fresh civic on it, drives the chip through its register,
// colour-table and clock ports, then checks the struct, the display record and the PSC's slot
// bits. Some tests set struct fields such as vbl_pending or clut_mode directly, to reach a state
// without running the steps that lead to it. A second civic made inside a test has to be freed
// there, because TearDown frees only the fixture's own.
class Civic : public avtest::AvBench {
protected:
    av_civic_t *civic = nullptr;
    tqtest::TempDir tmp;

    void SetUp() override
    {
        AvBench::SetUp();
        // Must come before civic_create, which takes the picture size from the sense code: 6 gives
        // the 640x480 that the pixel arithmetic below relies on.
        machine.configuration.builtin_sense = 6;
        civic = civic_create(&machine, nullptr);
        ASSERT_NE(civic, nullptr);
        board.civic = civic;
    }

    void TearDown() override
    {
        // Freed before the base class takes down the bench it was created on.
        civic_free(civic);
        AvBench::TearDown();
    }

    // Registers are 32 bits apart and the value sits in the last byte, so register 72 is written
    // at offset 291.
    void reg(uint32_t k, uint8_t v) { civic_reg_write(civic, 4 * k + 3, v); }
    uint8_t reg(uint32_t k) { return civic_reg_read(civic, 4 * k + 3); }
    // A value over consecutive one-bit registers, the first in bit 0.
    void field(uint32_t first, uint32_t bits, uint32_t value)
    {
        // Writing 64 to the eight registers from 35 leaves only register 41 at 1, since 64 is bit
        // 6. The zero bits are written too, so an earlier value does not linger.
        for (uint32_t i = 0; i < bits; i++)
            reg(first + i, (value >> i) & 1);
    }
    // Colour-table entry index of bank 0 (4 components).
    void colour(uint8_t index, uint8_t r, uint8_t g, uint8_t b)
    {
        // The fourth, zero byte completes an entry only with four components an entry. With three
        // it would spill into the next entry, so call this while the default mode is in force.
        civic_sebastian_write(civic, 0, index);
        for (uint8_t v : {r, g, b, (uint8_t)0})
            civic_sebastian_write(civic, 16, v);
    }
    bool slot6() const { return (psc->slots >> 6) & 1; }
    std::vector<uint8_t> rgba_row(uint32_t y)
    {
        const display_t *d = civic_display(civic);
        std::vector<uint8_t> out((size_t)d->width * 4);
        display_row_rgba(d, y, out.data());
        return out;
    }
};

TEST_F(Civic, MonitorSizesFollowTheSenseCode)
{
    tqtest::expect_class_clean(civic->node->cls);
    struct Case {
        uint8_t sense;
        uint32_t width, height;
    };
    for (Case c : {Case{0, 1152, 870}, Case{1, 640, 870}, Case{2, 512, 384}, Case{4, 640, 480},
                   Case{6, 640, 480}, Case{7, 640, 480}}) {
        // Read at creation only as far as the size goes, so each case builds its own civic after
        // changing the code.
        machine.configuration.builtin_sense = c.sense;
        av_civic_t *other = civic_create(&machine, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->display.width, c.width) << (int)c.sense;
        EXPECT_EQ(other->display.height, c.height) << (int)c.sense;
        // The sense lines read the code, less the lines the guest drives low.
        uint8_t read = 0;
        // Registers 32 to 34 give one line each, lowest bit first: code 6 reads 0, 1, 1.
        for (uint32_t i = 0; i < 3; i++)
            read |= (uint8_t)(civic_reg_read(other, 4 * (32 + i) + 3) << i);
        EXPECT_EQ(read, c.sense);
        // Register 24 pulls down the line read at register 33. Codes 2, 6 and 7 have that bit set,
        // so they are the cases where the read really changes from 1 to 0.
        civic_reg_write(other, 4 * 24 + 3, 1);
        EXPECT_EQ(civic_reg_read(other, 4 * 33 + 3), 0);
        civic_free(other);
    }
}

TEST_F(Civic, RegisterBytesAndSpecialReads)
{
    civic->vbl_pending = 1;
    EXPECT_EQ(civic_reg_read(civic, 3), 1) << "the last byte of the 32-bit register";
    EXPECT_EQ(civic_reg_read(civic, 0), 0);
    EXPECT_EQ(reg(2), 1) << "NOT field_pending";
    EXPECT_EQ(reg(27), 1);
    reg(27, 1);
    // The read is the inverse of the bit written, as the 1 before any write also shows.
    EXPECT_EQ(reg(27), 0);
    reg(85, 1);
    reg(440, 1);
    EXPECT_EQ(reg(85), 0) << "write-only";
    EXPECT_EQ(reg(440), 0);
    reg(200, 0xFF);
    EXPECT_EQ(reg(200), 1) << "one bit a register";
    EXPECT_EQ(reg(6), 1) << "capture clock stopped at creation";
    // 1792 is 448 x 4, so this addresses register 448.
    civic_reg_write(civic, 1792 + 3, 1);  // past the file: nothing
    EXPECT_EQ(civic_reg_read(civic, 1792 + 3), 0);
    EXPECT_EQ(civic_clock_read(civic, 0), 0xFF);
    // The port decodes in steps of 16: 33 / 16 selects clock[2]. Offset 48 gives 3, which must not
    // wrap round to clock[0].
    civic_clock_write(civic, 33, 0x5A);
    civic_clock_write(civic, 48, 0x11);
    EXPECT_EQ(civic->clock[2], 0x5A);
    EXPECT_EQ(civic->clock[0], 0);
}

TEST_F(Civic, ColourTableDataPort)
{
    // Four components an entry (mode 2, the default).
    civic_sebastian_write(civic, 0, 10);
    for (uint8_t v : {1, 2, 3, 4, 5, 6, 7})
        civic_sebastian_write(civic, 16, v);
    EXPECT_EQ(std::memcmp(&civic->clut[0][10], "\x01\x02\x03\x04", 4), 0);
    // Seven bytes are one full entry and three more: the index has moved on once, and the next
    // byte would be component 3 of entry 11.
    EXPECT_EQ(civic->clut_addr, 11);
    EXPECT_EQ(civic->clut_component, 3);
    // Three components with mode 0, into bank 1 when pcbr bit 6 is set.
    civic->clut_mode = 0;
    civic_sebastian_write(civic, 32, 0x40);
    // The seven bytes above left the component count at 3. It has to be back at 0 before the data,
    // or 7 would not land in byte 2.
    civic_sebastian_write(civic, 0, 20);
    for (uint8_t v : {9, 8, 7})
        civic_sebastian_write(civic, 16, v);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&civic->clut[1][20])[2], 7);
    EXPECT_EQ(civic->clut_addr, 21);
    // Reading back: the read index follows the address register.
    civic_sebastian_write(civic, 0, 20);
    // A peek leaves the component count alone, so the read after it still returns 9.
    EXPECT_EQ(civic_sebastian_peek(civic, 16), 9);
    EXPECT_EQ(civic_sebastian_read(civic, 16), 9);
    EXPECT_EQ(civic_sebastian_read(civic, 16), 8);
    EXPECT_EQ(civic_sebastian_read(civic, 16), 7);
    EXPECT_EQ(civic->clut_read_addr, 21);
    // The address was set to 20 and no data written since, so it was the three reads that moved
    // this index as well.
    EXPECT_EQ(civic->clut_addr, 21);
    // Mode bit 0: the indices move apart.
    civic->clut_mode = 1;
    civic_sebastian_write(civic, 0, 5);
    EXPECT_EQ(civic->clut_read_addr, 21);
    EXPECT_EQ(civic_sebastian_read(civic, 0), 5);
    // Offset 40 falls in the same step of 16 as 32, so it returns the pcbr value written there.
    EXPECT_EQ(civic_sebastian_read(civic, 40), 0x40);
    EXPECT_EQ(civic_sebastian_read(civic, 48), 0);
}

TEST_F(Civic, EveryDepthShowsTheFramebuffer)
{
    colour(127, 0x10, 0x20, 0x30);
    colour(255, 0xF0, 0xE0, 0xD0);
    // Red equals the index, so the first byte of a palette colour tells which entry it was taken
    // from.
    for (int i = 0; i < 256; i++)
        if (i != 127 && i != 255)
            colour((uint8_t)i, (uint8_t)i, (uint8_t)(255 - i), 0x44);
    struct Case {
        uint8_t pcbr;
        const char *format;
        uint32_t clut_len;
        uint32_t stride;
    };
    // The stride is 640 pixels times the depth over 8: 4 bpp gives 320. The palette length is 2 to
    // the power of the depth, and 0 for direct colour.
    for (Case c : {Case{0, "1bpp", 2, 80}, Case{1, "2bpp", 4, 160}, Case{2, "4bpp", 16, 320},
                   Case{3, "8bpp_clut", 256, 640}, Case{4, "16bpp_555", 0, 1280},
                   Case{7, "32bpp_xrgb", 0, 2560}}) {
        civic_sebastian_write(civic, 32, c.pcbr);
        const display_t *d = civic_display(civic);
        EXPECT_STREQ(display_format_name(d->format), c.format);
        EXPECT_EQ(d->clut_len, c.clut_len) << c.format;
        EXPECT_EQ(d->stride, c.stride) << c.format;
        EXPECT_EQ(d->pixels, civic->vram);
    }
    // 1 bpp uses entries 127 and 255; 2 bpp every 64th from 63.
    civic_sebastian_write(civic, 32, 0);
    EXPECT_EQ(std::memcmp(civic->palette[0], "\x10\x20\x30\xFF", 4), 0);
    EXPECT_EQ(std::memcmp(civic->palette[1], "\xF0\xE0\xD0\xFF", 4), 0);
    civic_sebastian_write(civic, 32, 1);
    EXPECT_EQ(civic->palette[0][0], 63);
    EXPECT_EQ(civic->palette[2][0], 191);

    // Row bytes wider than the picture, a base offset, and a 16-bit picture
    // that a screenshot must show the same way.
    civic_sebastian_write(civic, 32, 4);
    // Row bytes and base are both held in units of 32 bytes: 2048 becomes 64 and 0x2000 becomes
    // 256, which is why the base needs a ninth bit.
    field(35, 8, 2048 >> 5);
    field(48, 9, 0x2000 >> 5);
    const display_t *d = civic_display(civic);
    EXPECT_EQ(d->stride, 2048u);
    EXPECT_EQ(d->pixels, civic->vram + 0x2000);
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++) {
            // Each channel follows a different function of x and y, so a swapped channel or a
            // wrong pitch shows. At x 5, y 17 the word is 5, 17, 22, or 0x1636, stored high byte
            // first.
            uint16_t w = (uint16_t)((x & 31) << 10 | (y & 31) << 5 | ((x + y) & 31));
            civic->vram[0x2000 + y * 2048 + 2 * x] = (uint8_t)(w >> 8);
            civic->vram[0x2000 + y * 2048 + 2 * x + 1] = (uint8_t)w;
        }
    std::string png = tmp.file("civic.png"), raw = tmp.file("civic.rgba"), out;
    ASSERT_EQ(png_save_display(d, png.c_str()), 0);
    ASSERT_EQ(tqtest::run("/usr/bin/python3 " TQ_SOURCE_DIR "/tests/support/png_oracle.py " + png +
                              " " + raw,
                          &out),
              0)
        << out;
    std::vector<uint8_t> pixels = tqtest::read_file(raw);
    // An assertion, because the loops below index this buffer without a bounds check.
    ASSERT_EQ(pixels.size(), 640u * 480 * 4);
    // The top bits are repeated below, so 31 becomes 255 and 22 becomes 181.
    auto expand = [](uint32_t c5) { return (uint8_t)(c5 << 3 | c5 >> 2); };
    for (uint32_t y : {0u, 17u, 479u})
        for (uint32_t x : {0u, 5u, 639u}) {
            const uint8_t *p = pixels.data() + (y * 640 + x) * 4;
            EXPECT_EQ(p[0], expand(x & 31)) << x << "," << y;
            EXPECT_EQ(p[1], expand(y & 31)) << x << "," << y;
            EXPECT_EQ(p[2], expand((x + y) & 31)) << x << "," << y;
        }

    // Rows that put the last line past 2 MB show nothing.
    field(35, 8, 255);
    EXPECT_EQ(d->pixels, nullptr);
    EXPECT_EQ(d->height, 0u);
}

TEST_F(Civic, ResetBlanksUntilRegister1)
{
    // A depth other than 1 bpp is chosen first, to show below that the reset hides this setting
    // but does not lose it.
    civic_sebastian_write(civic, 32, 3);
    civic_reset(civic);
    const display_t *d = civic_display(civic);
    EXPECT_STREQ(display_format_name(d->format), "1bpp");
    EXPECT_EQ(d->pixels, civic->composite);
    EXPECT_EQ(d->stride, 80u);
    EXPECT_EQ(d->clut_len, 0u);
    std::vector<uint8_t> row = rgba_row(0);
    EXPECT_EQ(row[0], 0) << "black";
    reg(1, 0);
    EXPECT_EQ(d->pixels, civic->composite) << "0 leaves it blank";
    reg(1, 1);
    EXPECT_EQ(d->pixels, civic->vram);
    EXPECT_STREQ(display_format_name(d->format), "8bpp_clut");
    // Power-on clears VRAM.
    civic->vram[100] = 7;
    civic_power_on(civic);
    EXPECT_EQ(civic->vram[100], 0);
}

TEST_F(Civic, VblAndFieldInterruptsShareTheSlotLine)
{
    reg(1, 1);
    reg(68, 1);
    chiptest::advance(sched, kHz / 50);  // one frame: not armed yet
    EXPECT_EQ(reg(0), 0);
    // Register 68 was already set during the first frame, so it is register 72 that lets the VBL
    // become pending.
    reg(72, 1);
    chiptest::advance(sched, kHz / 50);
    EXPECT_EQ(reg(0), 1);
    EXPECT_TRUE(slot6());
    EXPECT_EQ(psc_via2_read(psc, 0x1E00) & 0x40, 0) << "active low";
    // The field interrupt, armed and enabled.
    reg(4, 1);
    civic_field_irq(civic);
    EXPECT_EQ(civic->field_pending, 0) << "not armed";
    reg(3, 1);
    civic_field_irq(civic);
    // This register reads inverted, so 0 means the field interrupt is pending.
    EXPECT_EQ(reg(2), 0);
    // Clearing the VBL while the field is pending keeps the line asserted.
    reg(72, 0);
    // Writing 0 to register 72 also clears a VBL already pending; register 3 does the same for the
    // field. The slot line drops only when neither is left.
    EXPECT_EQ(reg(0), 0);
    EXPECT_TRUE(slot6());
    reg(3, 0);
    EXPECT_FALSE(slot6());
}

TEST_F(Civic, OverlayComposesVideoOverTheDesktop)
{
    colour(127, 0, 0, 0);
    colour(255, 0xFF, 0xFF, 0xFF);
    reg(1, 1);
    // The top bit of 0xAA is the leftmost pixel, so even columns are set and show entry 255, odd
    // ones entry 127.
    std::memset(civic->vram, 0xAA, 80 * 480);  // 1 bpp: alternate pixels
    // Window: columns 100..299 (no references), lines 50..149 (field lines
    // 100..299 halved), 8-bit grey video with a 1024-byte pitch.
    field(112, 12, 99 / 2);
    field(144, 12, 299 / 2);
    field(368, 12, 100);
    field(384, 12, 300);
    for (uint32_t line = 0; line < 100; line++)
        for (uint32_t n = 0; n < 200; n++)
            civic->vram[CIVIC_VIDEO_IN + line * 1024 + n] = (uint8_t)(line + n);
    civic_sebastian_write(civic, 32, 0x90);
    const display_t *d = civic_display(civic);
    EXPECT_STREQ(display_format_name(d->format), "32bpp_xrgb");
    EXPECT_EQ(d->pixels, civic->composite);
    // The composite has four bytes a pixel, with red, green and blue in bytes 1 to 3.
    auto px = [&](uint32_t x, uint32_t y) { return civic->composite + (y * 640 + x) * 4; };
    // s = 1 (pcbr bits 2 and 3 clear): columns are doubled.
    uint32_t first = (99 / 2 + 1) * 2, end = (299 / 2 + 1) * 2;
    EXPECT_EQ(px(first, 50)[1], 0);
    EXPECT_EQ(px(first + 3, 52)[2], 5);
    EXPECT_EQ(px(end - 1, 149)[3], (uint8_t)(99 + end - 1 - first));
    EXPECT_EQ(px(0, 0)[1], 0xFF) << "a set desktop pixel: colour-table entry 255";
    EXPECT_EQ(px(1, 0)[1], 0);
    EXPECT_EQ(px(end, 50)[1], px(end & ~1u, 0)[1]);
    // 16-bit video, RGB555 words expanded by (c x 2156535) >> 18.
    civic->vram[CIVIC_VIDEO_IN] = 0x7F;
    civic->vram[CIVIC_VIDEO_IN + 1] = 0xE0;
    // The last call before the composite is read again, so the video word must already be in VRAM.
    // 0x7FE0 is full red and green with no blue.
    civic_sebastian_write(civic, 32, 0x98);
    uint32_t first16 = 99 / 2 + 1;  // s = 0 now
    EXPECT_EQ(px(first16, 50)[1], 255);
    EXPECT_EQ(px(first16, 50)[2], 255);
    EXPECT_EQ(px(first16, 50)[3], 0);
}

TEST_F(Civic, PartCarriesRegistersTableAndVram)
{
    colour(3, 1, 2, 3);
    // Row bytes of 0x55 x 32 = 2720 keep all 480 lines inside VRAM, so the restored display still
    // has pixels to point at.
    field(35, 8, 0x55);
    reg(1, 1);
    reg(72, 1);
    civic_sebastian_write(civic, 32, 0x03);
    civic->vram[0x123456] = 0x77;
    // Set in the struct alone, which does not drive the slot line. The line found asserted at the
    // end therefore comes from the restore.
    civic->vbl_pending = 1;
    std::string file = tmp.file("civic.checkpoint");
    checkpoint_t *out = ckpt_open_write(file.c_str(), 1);
    ASSERT_NE(out, nullptr);
    civic_checkpoint_save(civic, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(file.c_str());
    ASSERT_NE(in, nullptr);
    av_civic_t *back = civic_create(&machine, in);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    // Compares the leading CIVIC_SAVED bytes of the struct; the display record and palette are
    // checked separately.
    EXPECT_EQ(std::memcmp(civic, back, CIVIC_SAVED), 0);
    EXPECT_EQ(back->vram[0x123456], 0x77);
    EXPECT_EQ(back->display.stride, civic->display.stride);
    // The restored display must point into its own VRAM, not that of the civic it was saved from,
    // which is still alive here.
    EXPECT_EQ(back->display.pixels, back->vram);
    EXPECT_EQ(std::memcmp(back->palette, civic->palette, sizeof civic->palette), 0);
    EXPECT_TRUE(slot6()) << "the restore drives the pending line";
    civic_free(back);
}

}  // namespace
