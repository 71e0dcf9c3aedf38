// The Macintosh II Video Card driven as its driver drives it: inverted TFB
// registers for depth and start, the RAMDAC loaded through inverted data,
// the VBL interrupt enabled, polled and acknowledged, and the card saved and
// restored in the middle of a frame.
#include <gtest/gtest.h>

#include "core/peripherals/nubus/cards/mac_ii_video_card.h"
#include "support/log_capture.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

// The TFB's registers lie four bytes apart from here, so register 15 is at +0x3C.
constexpr uint32_t kTfb = kBase + 0x80000;
constexpr uint32_t kRamdacAddress = kBase + 0x9000C;
constexpr uint32_t kRamdacData = kBase + 0x90008;

// Every entry has its own colour, through red as well as green. Entry 255 is 255, 0, 249, which
// can't be mistaken for black.
Rgb colour_of(uint32_t entry)
{
    return {(uint8_t)entry, (uint8_t)(255 - entry), (uint8_t)(entry * 7)};
}

class MacIIVideoCard : public VideoCardTest {
protected:
    // This card needs a ROM file, so one is written to the test's directory and named in the slot
    // record before seating.
    nubus_card_t *seat_card()
    {
        std::string rom = dir.file("macii.rom");
        EXPECT_TRUE(tqtest::write_file(rom, known_rom(4096, 0x729755F8, 0xE1)));
        std::snprintf(slot().rom, sizeof slot().rom, "%s", rom.c_str());
        card = seat("mac_ii_video_card");
        return card;
    }
    toby_t *toby() { return static_cast<toby_t *>(card->priv); }
    // The TFB holds the inverse of what is written.
    void tfb(uint32_t reg, uint8_t stored) { memory_write_8(kTfb + 4 * reg, (uint8_t)~stored); }
    // Both the index and the components are inverted on the way in, so entry 0 is selected by
    // writing 0xFF. The index then advances by itself after each third component.
    void load_clut()
    {
        memory_write_8(kRamdacAddress, (uint8_t)~0);
        for (uint32_t e = 0; e < 256; e++) {
            Rgb c = colour_of(e);
            for (uint8_t component : {c.r, c.g, c.b})
                memory_write_8(kRamdacData, (uint8_t)~component);
        }
    }
    // Pixel (x, y) := (x + 3y) mod 2^bits, rows of pitch bytes from start.
    void draw(uint32_t bits, uint32_t start)
    {
        // Rows are 128 x bits bytes apart although 640 pixels fill only 80 x bits, so the rest of
        // each row is never shown.
        draw_indexed(toby()->vram + start, 128 * bits, bits, 640, 480,
                     [](uint32_t x, uint32_t y) { return x + 3 * y; });
    }
    // A pixel is inverted within its depth and moved to the top bits to find its entry: at 4 bits,
    // pixel 3 becomes 12 and shows entry 192. One-bit pixels are plain white and black, whatever
    // the table holds.
    static Rgb expected(uint32_t bits, uint32_t x, uint32_t y)
    {
        uint32_t v = (x + 3 * y) & ((1u << bits) - 1);
        if (bits == 1)
            return v ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        return colour_of((~v & ((1u << bits) - 1)) << (8 - bits));
    }
    nubus_card_t *card = nullptr;
};

TEST_F(MacIIVideoCard, EveryDepthShowsThePictureThroughTheInvertedColourTable)
{
    ASSERT_NE(seat_card(), nullptr);
    display_t *d = mac_ii_video_card_ops.get_display(card);
    load_clut();
    const struct {
        uint8_t code;
        uint32_t bits, format;
    } cases[] = {{0, 1, DISPLAY_1BPP},
                 {1, 2, DISPLAY_2BPP},
                 {2, 4, DISPLAY_4BPP},
                 {3, 8, DISPLAY_8BPP_CLUT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        std::memset(toby()->vram, 0, TOBY_VRAM_SIZE);
        // The depth code goes in bits 4 and 5 of register 15: 0x00, 0x10, 0x20 and 0x30 for 1, 2,
        // 4 and 8 bits.
        tfb(15, (uint8_t)(c.code << 4));
        // The start through the window as 24-bit addressing reaches it.
        memory_write_8(kBase + 0x980000 + 8, (uint8_t)~0);
        // Register 3 holds the other part of the start, next to register 2, which the write above
        // reached at offset 8.
        tfb(3, 0);
        EXPECT_EQ(d->format, c.format);
        EXPECT_EQ(d->stride, 128 * c.bits);
        draw(c.bits, 0);
        expect_screen(
            d, 640, 480, [&](uint32_t x, uint32_t y) { return expected(c.bits, x, y); },
            c.bits == 8);
        EXPECT_EQ(mac_ii_video_card_ops.framebuffer_base(card), kBase);
    }
}

TEST_F(MacIIVideoCard, AStartBeyondTheVramShowsTheBlankScreen)
{
    ASSERT_NE(seat_card(), nullptr);
    display_t *d = mac_ii_video_card_ops.get_display(card);
    EXPECT_EQ(d->pixels, toby()->alt) << "blank from creation";
    EXPECT_EQ(mac_ii_video_card_ops.framebuffer_base(card), 0u);
    load_clut();
    tfb(15, 0x30);
    tfb(3, 0);
    // Register 2 counts the start in steps of 1024 bytes.
    tfb(2, 32);  // 32768 + 480 x 1024 is the whole VRAM
    draw(8, 32768);
    expect_screen(d, 640, 480, [](uint32_t x, uint32_t y) { return expected(8, x, y); });
    EXPECT_EQ(mac_ii_video_card_ops.framebuffer_base(card), kBase + 32768);
    // One step more puts the end of the picture at 525312, 1024 bytes past the VRAM's 524288, so
    // the blank buffer takes over.
    tfb(2, 33);
    EXPECT_EQ(d->pixels, toby()->alt);
    // A black screen is pixel 0, which shows entry 255.
    expect_screen(d, 640, 480, [](uint32_t, uint32_t) { return colour_of(255); });
    // A change of depth alone makes the card check the start again: 33792 + 480 x 128 is only
    // 95232.
    tfb(15, 0x00);
    EXPECT_EQ(d->pixels, toby()->vram + 33792) << "the same start fits at 1 bit per pixel";
}

TEST_F(MacIIVideoCard, TheRamdacTakesInvertedIndexesAndDataAndReadsThemBack)
{
    ASSERT_NE(seat_card(), nullptr);
    tfb(15, 0x30);
    // 0xFE selects entry 1, and the three bytes after it are stored inverted, as 255, 0 and 128.
    memory_write_8(kRamdacAddress, 0xFE);
    for (uint8_t component : {0x00, 0xFF, 0x7F})
        memory_write_8(kRamdacData, component);
    EXPECT_EQ(toby()->regs.clut[1][0], 255);
    EXPECT_EQ(toby()->regs.clut[1][1], 0);
    EXPECT_EQ(toby()->regs.clut[1][2], 128);
    EXPECT_EQ(toby()->regs.ramdac_address, 2);
    // The display's own table is in pixel order, four bytes an entry, and so runs opposite to the
    // RAMDAC's at 8 bits: entry 1 is found at 255 - 1 = 254.
    const uint8_t *shown = mac_ii_video_card_ops.get_display(card)->clut + 4 * 254;
    EXPECT_EQ(shown[0], 255) << "pixel 254 shows entry 1";
    EXPECT_EQ(shown[2], 128);
    EXPECT_EQ(memory_read_8(kRamdacAddress), 0xFD);
    // Goes back to entry 1, since the third component had moved the index on to 2.
    memory_write_8(kRamdacAddress, 0xFE);
    EXPECT_EQ(memory_read_8(kRamdacAddress), 0xFE);
    // The word read returns one component in both bytes and advances by one component only, so the
    // next two reads give green and blue.
    EXPECT_EQ(memory_read_16(kRamdacData), 0x0000) << "NOT 255, repeated";
    EXPECT_EQ(memory_read_8(kRamdacData), 0xFF);
    EXPECT_EQ(memory_read_8(kRamdacData), 0x7F);
    EXPECT_EQ(toby()->regs.read_index, 2);
    EXPECT_EQ(toby()->regs.ramdac_address, 2) << "the write index follows the reads";
}

TEST_F(MacIIVideoCard, TheVblInterruptIsEnabledPolledAndAcknowledged)
{
    ASSERT_NE(seat_card(), nullptr);
    // The status flips between 0xFF and 0xFE on each read, which lets a driver polling it see a
    // change.
    EXPECT_EQ(memory_read_8(kBase + 0xD0000), 0xFF);
    EXPECT_EQ(memory_read_8(kBase + 0xD0000), 0xFE);
    EXPECT_EQ(memory_read_8(kBase + 0xD0000), 0xFF);
    // All ones here means that no interrupt is pending; a pending one reads as 0.
    EXPECT_EQ(memory_read_32(kBase + 0xD0004), 0xFFFFFFFFu);
    mac_ii_video_card_ops.vbl(card, nullptr);
    EXPECT_TRUE(card_log.irqs.empty()) << "disabled after reset";

    memory_write_8(kBase + 0xA0000, 0);
    card_log.irqs.clear();
    mac_ii_video_card_ops.vbl(card, nullptr);
    // The second VBL finds the interrupt still pending and must not raise the line again.
    mac_ii_video_card_ops.vbl(card, nullptr);
    EXPECT_EQ(card_log.irqs, (std::vector<std::pair<int, int>>{{9, 1}}))
        << "once until acknowledged";
    EXPECT_EQ(memory_read_8(kBase + 0xD0004), 0);
    // This one write both drops the line and turns the interrupt off, so the driver has to write
    // $A0000 again to get another.
    memory_write_8(kBase + 0xA0004, 0);
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 0));
    card_log.irqs.clear();
    mac_ii_video_card_ops.vbl(card, nullptr);
    EXPECT_TRUE(card_log.irqs.empty()) << "$A0004 disables";
    EXPECT_EQ(memory_read_8(kBase + 0xD0004), 0xFF);
}

TEST_F(MacIIVideoCard, UnmodelledAccessesAreLoggedAndReadAllOnes)
{
    ASSERT_NE(seat_card(), nullptr);
    tqtest::LogCapture log({"video"}, 2);
    // The long write is logged once, whole, and not as separate bytes.
    memory_write_32(kBase + 0xB0000, 0x12345678);
    // The log shows the value after inversion, so 0x0F appears as $F0.
    memory_write_8(kRamdacData - 8, 0x0F);  // RAMDAC register 0
    EXPECT_TRUE(log.contains("TFB: write at +$B0000 = $12345678 (unmodelled)")) << log.text();
    EXPECT_TRUE(log.contains("TFB: RAMDAC write to register 0 = $F0 (unmodelled)")) << log.text();
    EXPECT_EQ(memory_read_8(kTfb + 4 * 15), 0xFF) << "the TFB registers do not read back";
    EXPECT_EQ(memory_read_8(kBase + 0xC0000), 0xFF);
}

TEST_F(MacIIVideoCard, ResetBlanksAndColdStartClearsTheColourTable)
{
    ASSERT_NE(seat_card(), nullptr);
    load_clut();
    tfb(15, 0x20);
    tfb(3, 0);
    // Leaves an interrupt enabled and pending, so that the reset has a raised line to drop.
    memory_write_8(kBase + 0xA0000, 0);
    mac_ii_video_card_ops.vbl(card, nullptr);
    mac_ii_video_card_ops.reset(card, nullptr);
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 0));
    EXPECT_EQ(toby()->regs.irq_pending, 0);
    EXPECT_EQ(toby()->regs.vbl_enabled, 0);
    display_t *d = mac_ii_video_card_ops.get_display(card);
    // Black although the table is still loaded: at an indexed depth the blank screen would show
    // entry 255, so this also shows the return to one bit.
    expect_screen(d, 640, 480, [](uint32_t, uint32_t) { return Rgb{0, 0, 0}; });
    EXPECT_EQ(toby()->regs.clut[7][1], 248) << "reset keeps the colour table";
    // Plants a byte in VRAM, so that its clearing by the cold start can be seen.
    toby()->vram[5] = 9;
    mac_ii_video_card_ops.cold_start(card, nullptr);
    EXPECT_EQ(toby()->regs.clut[7][1], 0);
    EXPECT_EQ(toby()->vram[5], 0);
}

TEST_F(MacIIVideoCard, ACheckpointInTheMiddleOfAFrameComesBackWhole)
{
    ASSERT_NE(seat_card(), nullptr);
    load_clut();
    tfb(15, 0x20);
    // One step of 1024 bytes, matching the offset given to draw() below.
    tfb(2, 1);
    tfb(3, 0);
    draw(4, 1024);
    memory_write_8(kBase + 0xA0000, 0);
    mac_ii_video_card_ops.vbl(card, nullptr);
    memory_write_8(kRamdacAddress, (uint8_t)~40);
    // Stored as 0xEE. The writes of 0x22 and 0x33 after the restore must follow it in entry 40, so
    // the index and the component count have to survive.
    memory_write_8(kRamdacData, 0x11);  // one component of an entry under way
    // Uses up the 0xFF turn of the status, so the restored card must answer 0xFE first.
    memory_read_8(kBase + 0xD0000);

    // The old card is gone after this; later checks go through the new pointer.
    card = save_and_restore("mac_ii_video_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 1))
        << "the pending interrupt is raised again";
    display_t *d = mac_ii_video_card_ops.get_display(card);
    expect_screen(d, 640, 480, [](uint32_t x, uint32_t y) { return expected(4, x, y); });
    EXPECT_EQ(mac_ii_video_card_ops.framebuffer_base(card), kBase + 1024);
    EXPECT_EQ(memory_read_8(kBase + 0xD0000), 0xFE) << "the status goes on toggling";
    EXPECT_EQ(memory_read_8(kBase + 0xD0004), 0);
    memory_write_8(kRamdacData, 0x22);
    memory_write_8(kRamdacData, 0x33);
    EXPECT_EQ(toby()->regs.clut[40][0], 0xEE) << "the entry under way completes";
    EXPECT_EQ(toby()->regs.clut[40][2], 0xCC);
}

TEST_F(MacIIVideoCard, ParameterMemoryDefaultsComeFromTheSlotsMode)
{
    // Only the 13-inch monitor's indexed modes are accepted here; 16 bits, another monitor or an
    // empty mode is refused.
    const struct {
        const char *mode;
        bool known;
        uint8_t depth;
    } cases[] = {{"13in_rgb_8bpp", true, 0x83}, {"13in_rgb_1bpp", true, 0x80},
                 {"13in_rgb_2bpp", true, 0x81}, {"13in_rgb_16bpp", false, 0},
                 {"12in_rgb_8bpp", false, 0},   {"", false, 0}};
    for (const auto &c : cases) {
        nubus_slot_t record = {};
        std::snprintf(record.mode, sizeof record.mode, "%s", c.mode);
        uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(toby_pram_defaults(&record, out), c.known) << c.mode;
        if (c.known) {
            // The depth mode is the third byte, 0x83 for 8 bits, and 0x80 follows it twice
            // whatever the depth.
            const uint8_t want[8] = {0x00, 0x05, c.depth, 0x80, 0x80, 0, 0, 0};
            EXPECT_EQ(std::memcmp(out, want, 8), 0) << c.mode;
        } else {
            EXPECT_EQ(out[0], 0xEE) << "nothing written for " << c.mode;
        }
    }
}

}  // namespace
