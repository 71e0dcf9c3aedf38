// The Macintosh Display Card 8•24 and its JMFB controller driven through the
// register window as the card's driver drives them: depth, row length and
// start, the CLUT loaded component by component or packed, the Stopwatch
// interrupt block, the Endeavor clock chip, the catalogue hooks and a
// checkpoint in the middle of a frame.
#include <gtest/gtest.h>

#include "core/config/card_registry.h"
#include "core/peripherals/nubus/cards/jmfb.h"
#include "support/log_capture.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

// The card's registers sit 2 MB above its slot base, while its VRAM starts at the base itself.
constexpr uint32_t kRegs = kBase + 0x200000;

// Addresses a byte within one of the 256-byte register blocks: 0 is the JMFB, 1 the Stopwatch, 2
// the CLUT, 3 the Endeavor. So reg(2, 0x06) is kRegs + 0x206.
uint32_t reg(uint32_t block, uint32_t byte)
{
    return kRegs + block * 256 + byte;
}

// Gives every entry its own colour, since green alone differs for all 256, so a wrong index can't
// pass unnoticed. Entry 3 is 9, 252, 0x59; red wraps past entry 85.
Rgb colour_of(uint32_t entry)
{
    return {(uint8_t)(entry * 3), (uint8_t)(255 - entry), (uint8_t)(entry ^ 0x5A)};
}

class Jmfb : public VideoCardTest {
protected:
    // Fills in the slot record before seating, because the card takes its monitor and sense code
    // from it then. Without a monitor the fixture's record stays as it is.
    nubus_card_t *seat_card(const char *monitor = nullptr, uint8_t sense = 6)
    {
        if (monitor) {
            std::snprintf(slot().monitor, sizeof slot().monitor, "%s", monitor);
            slot().sense = sense;
        }
        card = seat("mdc_8_24");
        return card;
    }
    jmfb_priv_t *priv() { return static_cast<jmfb_priv_t *>(card->priv); }
    display_t *display() { return mdc_8_24_ops.get_display(card); }
    // Writes the index once and relies on the card to advance it after each third component, so
    // 768 data writes fill the table in order.
    void load_clut()
    {
        memory_write_16(reg(2, 0x02), 0);
        for (uint32_t e = 0; e < 256; e++) {
            Rgb c = colour_of(e);
            for (uint8_t component : {c.r, c.g, c.b})
                memory_write_16(reg(2, 0x06), component);
        }
    }
    // Pixel (x, y) := (x + 5y) mod 2^bits, in rows of stride bytes.
    void draw(uint32_t bits, uint32_t start, uint32_t stride, uint32_t width, uint32_t height)
    {
        draw_indexed(priv()->vram + start, stride, bits, width, height,
                     [](uint32_t x, uint32_t y) { return x + 5 * y; });
    }
    // One-bit pixels are fixed at white for 0 and black for 1, whatever the CLUT holds. Deeper
    // pixels index it directly: at 4 bits, (3, 4) gives 23 & 15 = 7, so entry 7.
    static Rgb expected(uint32_t bits, uint32_t x, uint32_t y)
    {
        uint32_t v = (x + 5 * y) & ((1u << bits) - 1);
        if (bits == 1)
            return v ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        return colour_of(v);
    }
    nubus_card_t *card = nullptr;
};

TEST_F(Jmfb, EveryDepthShowsThePictureThroughTheClut)
{
    ASSERT_NE(seat_card(), nullptr);
    load_clut();
    for (uint32_t code = 0; code < 4; code++) {
        uint32_t bits = 1u << code;
        SCOPED_TRACE(bits);
        // Clears the previous depth's picture, so that stale pixels can't satisfy the next
        // comparison.
        std::memset(priv()->vram, 0, JMFB_VRAM_SIZE);
        memory_write_16(reg(2, 0x0A), (uint16_t)(code << 3));
        // The row length counts 4-byte longs and the start counts 32-byte units: 20 x bits longs
        // are 80 x bits bytes, exactly 640 pixels, and start 4 is byte 128, where draw() puts the
        // picture.
        memory_write_16(reg(0, 0x0E), (uint16_t)(20 * bits));
        memory_write_16(reg(0, 0x0A), 4);
        EXPECT_EQ(display()->format, code);
        EXPECT_EQ(display()->stride, 80 * bits);
        draw(bits, 128, 80 * bits, 640, 480);
        expect_screen(display(), 640, 480,
                      [&](uint32_t x, uint32_t y) { return expected(bits, x, y); });
        EXPECT_EQ(mdc_8_24_ops.framebuffer_base(card), kBase + 128);
    }
}

TEST_F(Jmfb, TheDirectFormatPacksThreeBytesIntoFourAndShowsXrgb)
{
    ASSERT_NE(seat_card(), nullptr);
    // Bits 3 and 4 still hold depth code 3, as for 8 bits per pixel; bit 1 on top of them selects
    // the direct format.
    memory_write_16(reg(2, 0x0A), 0x1A);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_32BPP_XRGB);
    // In this format, lengths grow by 8/3 against the indexed ones: 240 longs, 960 bytes, become a
    // stride of 2560, and start 3, 96 bytes, becomes 256.
    memory_write_16(reg(0, 0x0E), 240);
    memory_write_16(reg(0, 0x0A), 3);  // 256 bytes
    EXPECT_EQ(display()->width, 640u);
    EXPECT_EQ(display()->stride, 2560u);
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++) {
            // Each pixel takes four bytes in VRAM, with red, green and blue in the last three; the
            // first is not part of the colour.
            uint8_t *p = priv()->vram + 256 + y * 2560 + 4 * x;
            p[1] = (uint8_t)x, p[2] = (uint8_t)y, p[3] = (uint8_t)(x + y);
        }
    expect_screen(
        display(), 640, 480,
        [](uint32_t x, uint32_t y) {
            return Rgb{(uint8_t)x, (uint8_t)y, (uint8_t)(x + y)};
        },
        true);
    // Clearing bit 1 alone reinterprets the row length already programmed, without a new write to
    // it.
    memory_write_16(reg(2, 0x0A), 0x18);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(display()->width, 960u) << "240 longs of 8-bit pixels";
    EXPECT_EQ(display()->stride, 960u);
    // 5000 longs are 20000 bytes a row, so even 480 rows would need 9.6 million bytes.
    memory_write_16(reg(0, 0x0E), 5000);
    EXPECT_EQ(display()->pixels, nullptr) << "a programming that leaves the VRAM shows nothing";
    EXPECT_EQ(display()->height, 0u);
}

TEST_F(Jmfb, ColourDataTakesComponentsOrOnePackedColour)
{
    ASSERT_NE(seat_card(), nullptr);
    // Entry 5 occupies bytes 20 to 23 of the host's table: three components and a fourth byte of
    // 255. The third write completes it and moves the index to 6.
    memory_write_16(reg(2, 0x02), 5);
    for (uint16_t v : {0xFF, 0x00, 0x80})
        memory_write_16(reg(2, 0x06), v);
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 20, priv()->clut + 24),
              (std::vector<uint8_t>{255, 0, 128, 255}));
    EXPECT_EQ(memory_read_16(reg(2, 0x02)), 6);
    memory_write_16(reg(2, 0x06), 0);
    memory_write_16(reg(2, 0x06), 0);
    // The packed colour replaces the two zero components already written to entry 6. The words
    // form 0x00123456, taken from the low byte up: red 0x56, green 0x34, blue 0x12.
    memory_write_16(reg(2, 0x04), 0x0012);
    memory_write_16(reg(2, 0x06), 0x3456);
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 24, priv()->clut + 28),
              (std::vector<uint8_t>{86, 52, 18, 255}));
    // A byte write to the CLUT block's first bytes sets the index.
    memory_write_8(reg(2, 0x01), 200);
    // Leaves an entry one component old, so the index write after it has a count to clear. If the
    // count survived, every later colour would be shifted by one component.
    memory_write_16(reg(2, 0x06), 1);
    memory_write_8(reg(2, 0x03), 9);
    EXPECT_EQ(priv()->regs.counter, 0) << "a new index restarts the entry";
    EXPECT_EQ(memory_read_16(reg(2, 0x02)), 9);
    // VRSTB restarts the entry too.
    memory_write_16(reg(2, 0x06), 1);
    // With the top bit set the whole register goes to 0, even though bits 11 to 9 are set in the
    // same value. The next write, 0x7FFF, lacks that bit and so keeps them.
    memory_write_16(reg(0, 0x02), 0x8E00);
    EXPECT_EQ(priv()->regs.counter, 0);
    EXPECT_EQ(priv()->regs.csr, 0);
    memory_write_16(reg(0, 0x02), 0xFFFF & ~0x8000);
    EXPECT_EQ(priv()->regs.csr, 0x0E00) << "only bits 11..9 are kept";
}

TEST_F(Jmfb, AfterResetTheScreenIsBlackUntilTheStartIsWritten)
{
    ASSERT_NE(seat_card(), nullptr);
    load_clut();
    // Programs 8 bits and 640-byte rows first, so that the one-bit format and the 80-byte stride
    // seen below can only come from the reset.
    memory_write_16(reg(2, 0x0A), 0x18);
    memory_write_16(reg(0, 0x0E), 160);
    mdc_8_24_ops.reset(card, nullptr);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_1BPP);
    EXPECT_EQ(display()->pixels, priv()->alt);
    expect_screen(display(), 640, 480, [](uint32_t, uint32_t) { return Rgb{0, 0, 0}; });
    // While the blank buffer is shown there is no guest address to report, hence 0.
    EXPECT_EQ(mdc_8_24_ops.framebuffer_base(card), 0u);
    EXPECT_EQ(priv()->clut[3 * 4 + 0], 9) << "reset keeps the colour table";
    // Writing the start is what moves the display from the blank buffer back to VRAM: 80 x 32 =
    // byte 2560.
    memory_write_16(reg(0, 0x0A), 80);
    EXPECT_EQ(display()->pixels, priv()->vram + 2560);
    EXPECT_EQ(display()->stride, 80u);
}

TEST_F(Jmfb, TheStopwatchBlockTogglesAndTheVblIsMaskedUntilEnabled)
{
    ASSERT_NE(seat_card(), nullptr);
    mdc_8_24_ops.reset(card, nullptr);
    EXPECT_EQ(memory_read_16(reg(1, 0xC2)), 4);
    EXPECT_EQ(memory_read_16(reg(1, 0xC2)), 0);
    EXPECT_EQ(memory_read_16(reg(1, 0xC2)), 4);
    // Three reads gave 4, 0, 4, so the next one would give 0. The peek must report that without
    // using up the turn.
    uint32_t next = jmfb_reg_peek(&priv()->regs, &priv()->host, 1, 0xC2);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(jmfb_reg_peek(&priv()->regs, &priv()->host, 1, 0xC2), next) << "a peek flips nothing";

    // Empties the log, so that only what the following vbl calls do to the interrupt line is
    // counted.
    card_log.irqs.clear();
    mdc_8_24_ops.vbl(card, nullptr);
    EXPECT_TRUE(card_log.irqs.empty()) << "masked by swic after reset";
    // The write to $3E lifts the mask and the next VBL raises slot 9's line; the write to $4A then
    // drops it, logged as level 0.
    memory_write_16(reg(1, 0x3E), 0);
    mdc_8_24_ops.vbl(card, nullptr);
    EXPECT_EQ(card_log.irqs, (std::vector<std::pair<int, int>>{{9, 1}}));
    memory_write_16(reg(1, 0x4A), 0);
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 0));
}

TEST_F(Jmfb, TheSenseLinesAndTheModeFollowTheMonitor)
{
    const struct {
        const char *monitor;
        uint8_t sense;
        uint32_t width, height;
    } cases[] = {{"12in_rgb", 2, 512, 384}, {"15in_bw", 1, 640, 870}, {"21in_rgb", 0, 1152, 870}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.monitor);
        ASSERT_NE(seat_card(c.monitor, c.sense), nullptr);
        // The sense code reads back in bits 11 to 9. Code 2 gives 0x0400, so the upper byte, at
        // the even address, is 4, which is the code shifted by one.
        EXPECT_EQ(memory_read_16(reg(0, 0x02)), c.sense << 9);
        EXPECT_EQ(memory_read_8(reg(0, 0x03)), 0) << "the byte read gives the lower half";
        EXPECT_EQ(memory_read_8(reg(0, 0x02)), (c.sense << 1));
        expect_screen(display(), c.width, c.height, [](uint32_t, uint32_t) {
            return Rgb{0, 0, 0};
        });
        EXPECT_EQ(display()->pixels, priv()->vram + 2560) << "shows VRAM from the start";
        // Takes this case's machine away before the next card is seated. The card pointer is stale
        // until seat_card() sets it again.
        machine.reset();
    }
}

TEST_F(Jmfb, EndeavorAndUnmodelledRegistersAreLogged)
{
    ASSERT_NE(seat_card(), nullptr);
    tqtest::LogCapture log({"video"}, 3);
    // A long write arrives as two word writes. The Endeavor's registers are the words at $02, $06,
    // $0A and $0E, so $0E lands in endeavor[3].
    memory_write_32(reg(3, 0x00), 0x11112222);  // $00 ignored, $02 stored
    memory_write_16(reg(3, 0x0E), 0x3333);
    memory_write_16(reg(3, 0x10), 0x4444);
    EXPECT_EQ(memory_read_32(reg(3, 0x00)), 0x00002222u);
    EXPECT_EQ(memory_read_16(reg(3, 0x0E)), 0) << "stored, but reads 0";
    EXPECT_EQ(priv()->endeavor[3], 0x3333);
    EXPECT_EQ(memory_read_16(reg(3, 0x20)), 0);
    memory_write_16(reg(0, 0x10), 0x5555);
    memory_write_16(reg(1, 0x10), 0x6666);
    memory_write_16(reg(2, 0x10), 0x7777);
    // The colour data register takes writes only: a read gives 0 and is logged as unmodeled.
    EXPECT_EQ(memory_read_16(reg(2, 0x06)), 0);
    for (const char *line : {"JMFB: Endeavor +02 = 2222 (accept-and-log)",
                             "JMFB: Endeavor +0e = 3333 (accept-and-log)",
                             "JMFB: Endeavor block write at +10 = 4444 (unmodeled)",
                             "JMFB: Endeavor block read at +20 (unmodeled)",
                             "JMFB block write at +10 = 5555 (unmodeled)",
                             "JMFB Stopwatch block write at +10 = 6666 (unmodeled)",
                             "JMFB CLUT block write at +10 = 7777 (unmodeled)",
                             "JMFB CLUT block read at +06 (unmodeled)"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
    EXPECT_FALSE(log.contains("Endeavor block write at +00"));
}

TEST_F(Jmfb, ACheckpointInTheMiddleOfAFrameComesBackWhole)
{
    ASSERT_NE(seat_card(), nullptr);
    load_clut();
    memory_write_16(reg(2, 0x0A), 0x10);  // 4 bits
    memory_write_16(reg(0, 0x0E), 80);
    memory_write_16(reg(0, 0x0A), 100);
    draw(4, 3200, 320, 640, 480);
    memory_write_16(reg(3, 0x06), 0xBEEF);
    // Uses up the first toggle value, 4, so the read after the restore must give 0. A restore that
    // lost the phase would give 4 again.
    memory_read_16(reg(1, 0xC2));
    memory_write_16(reg(2, 0x02), 77);
    // One component of three is in when the state is saved. The two written after the restore must
    // complete entry 77, which needs both the index and the component count to be saved.
    memory_write_16(reg(2, 0x06), 0x44);  // an entry under way

    // The restored machine has a new card, so pointers into the old one must not be used after
    // this.
    card = save_and_restore("mdc_8_24");
    ASSERT_NE(card, nullptr);
    expect_screen(display(), 640, 480, [](uint32_t x, uint32_t y) { return expected(4, x, y); });
    EXPECT_EQ(mdc_8_24_ops.framebuffer_base(card), kBase + 3200);
    EXPECT_EQ(memory_read_16(reg(3, 0x06)), 0xBEEF);
    EXPECT_EQ(memory_read_16(reg(1, 0xC2)), 0) << "the Stopwatch goes on toggling";
    memory_write_16(reg(2, 0x06), 0x55);
    memory_write_16(reg(2, 0x06), 0x66);
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 4 * 77, priv()->clut + 4 * 78),
              (std::vector<uint8_t>{0x44, 0x55, 0x66, 255}));
    uint8_t *vram = nullptr;
    EXPECT_EQ(mdc_8_24_ops.get_vram(card, &vram), JMFB_VRAM_SIZE);
    EXPECT_EQ(vram, priv()->vram);
}

TEST_F(Jmfb, CustomModesAreCheckedAgainstTheVramAndTheDepths)
{
    // 1024 x 768 at 8 bits needs 786432 bytes and fits; 1920 x 1200 needs 2304000 and does not.
    // The 16 and 32-bit modes are refused for their depth, whatever their size.
    const struct {
        uint32_t width, height, depth;
        const char *refusal;
    } cases[] = {{1024, 768, 8, nullptr},
                 {1920, 1200, 8, "the framebuffer exceeds the card's VRAM window"},
                 {640, 480, 16, "this card has no direct modes; use depth 1/2/4/8"},
                 {640, 480, 32, "this card has no direct modes; use depth 1/2/4/8"}};
    for (const auto &c : cases) {
        char message[96] = "";
        EXPECT_EQ(jmfb_custom_mode_check(c.width, c.height, c.depth, message, sizeof message),
                  !c.refusal);
        EXPECT_STREQ(message, c.refusal ? c.refusal : "");
    }

    nubus_slot_t record = {};
    std::snprintf(record.custom_mode, sizeof record.custom_mode, "%s", "1024x768x8");
    // The alignment lets monitor_info_t rows be built in this plain byte buffer.
    alignas(monitor_info_t) uint8_t scratch[392];
    EXPECT_EQ(jmfb_custom_monitors(&record, scratch), nullptr) << "only for the substitute ROM";
    record.substitute = 1;
    // The rows keep the ids of the card's usual monitors but carry the custom size, and a row with
    // a null id ends the list.
    const monitor_info_t *rows = jmfb_custom_monitors(&record, scratch);
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows[0].id, "13in_rgb");
    EXPECT_EQ(rows[0].width, 1024u);
    EXPECT_EQ(rows[0].height, 768u);
    EXPECT_STREQ(rows[3].id, "21in_rgb");
    EXPECT_EQ(rows[4].id, nullptr);
}

TEST_F(Jmfb, ACustomModeOnTheSubstituteRomSetsTheGeometry)
{
    // The custom mode has to be in the slot record before the card is seated.
    std::snprintf(slot().custom_mode, sizeof slot().custom_mode, "%s", "1024x768x8");
    ASSERT_NE(seat_card(), nullptr);
    EXPECT_EQ(card->substitute, 1);
    EXPECT_EQ(memory_read_16(reg(0, 0x02)), 6 << 9);
    // 32 longs are 128 bytes, a row of 1024 one-bit pixels: the card starts at one bit although
    // the mode names 8.
    EXPECT_EQ(memory_read_16(reg(0, 0x0E)), 32);
    expect_screen(display(), 1024, 768, [](uint32_t, uint32_t) { return Rgb{0, 0, 0}; });
    EXPECT_EQ(display()->gamma, nullptr);
}

TEST_F(Jmfb, ParameterMemoryDefaultsComeFromTheModeOrTheCustomGeometry)
{
    // The depth byte is 0x80 plus the power of two of the bits, so 8 bits is 0x83. A custom
    // geometry overrides the named mode: 800x600x4 gives 0x82 and 0xA6, not the 12-inch monitor's
    // 0xA2. A depth of 0 marks modes that are refused.
    const struct {
        const char *mode, *custom;
        uint8_t depth, resource;
    } cases[] = {{"13in_rgb_8bpp", "", 0x83, 0xA6},
                 {"21in_rgb_1bpp", "", 0x80, 0xA7},
                 {"12in_rgb_4bpp", "", 0x82, 0xA2},
                 {"15in_bw_2bpp", "", 0x81, 0xA1},
                 {"12in_rgb_8bpp", "800x600x4", 0x82, 0xA6},
                 {"13in_rgb_16bpp", "", 0, 0},
                 {"rgb_640x480_8bpp", "", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        nubus_slot_t record = {};
        std::snprintf(record.mode, sizeof record.mode, "%s", c.mode);
        std::snprintf(record.custom_mode, sizeof record.custom_mode, "%s", c.custom);
        uint8_t out[8];
        // The 0xEE filling shows whether a refused mode left the buffer alone.
        std::memset(out, 0xEE, 8);
        uint32_t value = jmfb_pram_defaults(&record, out);
        if (!c.depth) {
            EXPECT_EQ(value, 0u);
            EXPECT_EQ(out[0], 0xEE);
            continue;
        }
        // The result holds the depth mode in its upper word and 1 in its lower: 0x83 gives
        // 0x00830001.
        EXPECT_EQ(value, c.depth * 65536u + 1);
        const uint8_t want[8] = {0x00, 0x27, c.depth, c.resource, c.resource, 0, 0, 0};
        EXPECT_EQ(std::memcmp(out, want, 8), 0);
    }
}

}  // namespace
