// The Macintosh Display Card 24AC driven as its driver drives it: MODE for
// every depth, the inverted-data RAMDAC, status and sense readback, the VBL
// control bit, the acceleration engine's fills and copies (and the engine
// gate of its object node), the catalogue hook and a checkpoint in the
// middle of a frame.
#include <gtest/gtest.h>

#include "core/object/obj_ref.h"
#include "core/peripherals/nubus/cards/display_card_24ac.h"
#include "support/log_capture.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

// Seats the card in a slot and works it over the bus as a guest driver would, then checks the
// result in the card's private state, in the display descriptor or in the converted screen. Colour
// data and palette addresses are written inverted, which the helpers and expected values take into
// account. In the engine's range the address written is the destination and the value holds the
// operation and byte count. Slot settings must be in place before seat_card seats the card, and
// priv and display look the card up afresh, so they stay right after a restore replaces it.
constexpr uint32_t kClutAddress = kBase + 0xC8000E;
constexpr uint32_t kClutData = kBase + 0xC8000A;
constexpr uint32_t kStatus = kBase + 0xD00402;
constexpr uint32_t kControl = kBase + 0xD00403;
constexpr uint32_t kEngineControl = kBase + 0xD40403;
constexpr uint32_t kMode = kBase + 0xD80001;
constexpr uint32_t kSenseClk = kBase + 0xD8000D;
constexpr uint32_t kOperandWindow = kBase + 0x380000;
constexpr uint32_t kEngine = kBase + 0x400000;

Rgb colour_of(uint32_t entry)
{
    // The red component alone makes the 256 entries distinct, so a wrong index shows as a wrong
    // colour. Entry 2 is (253, 10, 0xA7).
    return {(uint8_t)(255 - entry), (uint8_t)(entry * 5), (uint8_t)(entry ^ 0xA5)};
}

uint8_t widen5(uint32_t c)
{
    // Repeating the top bits at the bottom stretches 0..31 over the whole of 0..255: 31 gives 248
    // | 7 = 255 and 16 gives 128 | 4 = 132.
    return (uint8_t)(c << 3 | c >> 2);
}

class DisplayCard24ac : public VideoCardTest {
protected:
    // Null arguments leave the slot as the fixture made it. The monitor and mode go into the slot
    // first because the card takes its starting state from there when it is seated.
    nubus_card_t *seat_card(const char *monitor = nullptr, const char *mode = nullptr)
    {
        if (monitor) {
            std::snprintf(slot().monitor, sizeof slot().monitor, "%s", monitor);
            // The same number serves for each monitor, yet the sense test expects different
            // readings, so those follow from the monitor's name.
            slot().sense = 6;
        }
        if (mode)
            std::snprintf(slot().mode, sizeof slot().mode, "%s", mode);
        card = seat("display_card_24ac");
        return card;
    }
    display_card_24ac_priv_t *priv() { return static_cast<display_card_24ac_priv_t *>(card->priv); }
    display_t *display() { return display_card_24ac_ops.get_display(card); }
    void load_clut()
    {
        // The inverted zero selects entry 0. The address moves on by itself after each third
        // component, so 768 data writes fill the palette without another address write.
        memory_write_8(kClutAddress, (uint8_t)~0);
        for (uint32_t e = 0; e < 256; e++) {
            Rgb c = colour_of(e);
            for (uint8_t component : {c.r, c.g, c.b})
                memory_write_8(kClutData, (uint8_t)~component);
        }
    }
    nubus_card_t *card = nullptr;
};

// The value of pixel (x, y) at a depth: wide enough to reach every colour.
uint32_t pixel(uint32_t bits, uint32_t x, uint32_t y)
{
    // The x * y term keeps neighbouring rows from being shifted copies of one another, so a wrong
    // stride shows up. Pixel (3, 2) gives 21 + 26 + 6 = 53, which at 4 bits is 5. For 32 bits the
    // multiplication spreads the value over all three components.
    uint32_t v = x * 7 + y * 13 + x * y;
    return bits == 32 ? (v * 2654435761u) & 0xFFFFFF : v & (uint32_t)((1ull << bits) - 1);
}

TEST_F(DisplayCard24ac, EveryDepthShowsThePictureTheGuestDrew)
{
    ASSERT_NE(seat_card(), nullptr);
    load_clut();
    const struct {
        uint8_t mode;
        uint32_t bits, format;
        uint8_t index;
    } cases[] = {{0x00, 1, DISPLAY_1BPP, 0},
                 {0x20, 4, DISPLAY_4BPP, 1},
                 {0x40, 8, DISPLAY_8BPP_CLUT, 2},
                 {0xA0, 16, DISPLAY_16BPP_555, 3},
                 {0xC0, 32, DISPLAY_32BPP_XRGB, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        // The depth code sits in the top three bits of MODE, so 0xA0 is code 5. The status
        // register reports a different number, the position in this table, which is why both are
        // listed.
        memory_write_8(kMode, c.mode);
        EXPECT_EQ(display()->format, c.format);
        // 80, 320, 640, 1280 and 2560 bytes for the five depths.
        uint32_t stride = 640 * c.bits / 8;
        EXPECT_EQ(display()->stride, stride);
        EXPECT_EQ(memory_read_8(kStatus) & 7, c.index);
        // Clears the area of the largest picture, 32 bits deep, so that nothing drawn at the
        // previous depth is left behind.
        std::memset(priv()->vram, 0, 640 * 480 * 4);
        for (uint32_t y = 0; y < 480; y++)
            for (uint32_t x = 0; x < 640; x++) {
                uint32_t v = pixel(c.bits, x, y);
                // Pixels go straight into the card's memory instead of over the bus, in the
                // big-endian order of the guest.
                uint8_t *row = priv()->vram + y * stride;
                if (c.bits == 32)
                    memory_store_be<uint32_t>(row + 4 * x, v);
                else if (c.bits == 16)
                    memory_store_be<uint16_t>(row + 2 * x, (uint16_t)v);
                else
                    put_pixel(row, x, c.bits, v);
            }
        expect_screen(
            display(), 640, 480,
            [&](uint32_t x, uint32_t y) {
                uint32_t v = pixel(c.bits, x, y);
                // Only 4 and 8 bits look colours up in the palette loaded above. One bit shows
                // fixed black and white whatever the palette holds, and the two direct formats
                // carry their colour in the pixel.
                switch (c.bits) {
                case 1:
                    return v ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
                case 16:
                    return Rgb{widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31)};
                case 32:
                    return Rgb{(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
                default:
                    return colour_of(v);
                }
            },
            c.bits == 16);
        EXPECT_EQ(display_card_24ac_ops.framebuffer_base(card), kBase);
    }
}

TEST_F(DisplayCard24ac, StatusModeAndTheRamdacAnswerAsTheDriverExpects)
{
    ASSERT_NE(seat_card(), nullptr);
    display_card_24ac_ops.reset(card, nullptr);
    // Bit 4 flips with each read, and the low three bits are the depth index, 2 for 8 bits. A read
    // therefore changes state, and the order of these three matters.
    EXPECT_EQ(memory_read_8(kStatus), 0x1A);
    EXPECT_EQ(memory_read_8(kStatus), 0x0A);
    EXPECT_EQ(memory_read_8(kStatus), 0x1A);
    EXPECT_EQ(memory_read_8(kControl), 0x82);
    EXPECT_EQ(memory_read_8(kBase + 0xD40402), 1);
    memory_write_8(kMode, 0xC0);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_32BPP_XRGB);
    EXPECT_EQ(display()->stride, 2560u);
    // An undefined code is kept in the register and reads back, but the display format and the
    // depth index stay those of the last valid code.
    memory_write_8(kMode, 0x60);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_32BPP_XRGB) << "code 3 is no depth";
    EXPECT_EQ(memory_read_8(kMode), 0x60);
    EXPECT_EQ(memory_read_8(kStatus) & 7, 4);

    // 0xFE is entry 1 inverted. The data bytes 00, FF, 7F become 255, 0, 128, stored from byte 4
    // because an entry takes four bytes.
    memory_write_8(kClutAddress, 0xFE);
    for (uint8_t v : {0x00, 0xFF, 0x7F})
        memory_write_8(kClutData, v);
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 4, priv()->clut + 8),
              (std::vector<uint8_t>{255, 0, 128, 255}));
    EXPECT_EQ(priv()->write_index, 2);
    memory_write_8(kBase + 0xC8001E, 0xF0);  // the second address register
    memory_write_8(kBase + 0xC8001A, 0xFF);
    // One component out of three leaves the index at 15 and the component counter at 1; the index
    // moves on only when the entry is complete.
    EXPECT_EQ(priv()->write_index, 15);
    EXPECT_EQ(priv()->counter, 1);
}

TEST_F(DisplayCard24ac, TheSenseLinesFollowTheClockPhase)
{
    const struct {
        const char *monitor;
        uint8_t clk, value;
    } cases[] = {
        {"rgb_640x480", 0x00, 0x20},  {"rgb_640x480", 0x20, 0x00},  {"rgb_640x480", 0x40, 0xA0},
        {"rgb_640x480", 0x80, 0x60},  {"rgb_832x624", 0x20, 0x00},  {"rgb_832x624", 0x40, 0x20},
        {"rgb_832x624", 0x80, 0x60},  {"rgb_1152x870", 0x20, 0x00}, {"rgb_1152x870", 0x40, 0xA0},
        {"rgb_1152x870", 0x80, 0x20}, {"rgb_1152x870", 0x60, 0x00}, {"rgb_1152x870", 0xA0, 0x00}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.monitor) + " " + std::to_string(c.clk));
        ASSERT_NE(seat_card(c.monitor), nullptr);
        // Written phase and answer both use bits 5 to 7. The 640x480 monitor answers phase 0x40
        // with 0xA0, while the 832x624 one answers it with 0x20.
        memory_write_8(kSenseClk, c.clk);
        EXPECT_EQ(memory_read_8(kSenseClk), c.value);
        // Gives the next round an empty machine in which to seat its own card.
        machine.reset();
    }
}

TEST_F(DisplayCard24ac, TheEngineFillsWithTheCommittedOperand)
{
    ASSERT_NE(seat_card(), nullptr);
    memory_write_8(kEngineControl, 1);
    // Filling takes three steps: the pattern goes into the operand window, a write at the same
    // offset above kEngine + 0x380000 commits it with its length in bytes, and a write to the
    // destination then starts the fill.
    memory_write_32(kOperandWindow + 0x100, 0x11223344);
    memory_write_32(kEngine + 0x380100, 4);
    EXPECT_EQ(priv()->operand, 0x11223344u);
    // The value is the byte count. Ten bytes end in the middle of the third pattern repeat, and
    // the eleventh byte must still be 0.
    memory_write_32(kEngine, 10);
    EXPECT_EQ(
        std::vector<uint8_t>(priv()->vram, priv()->vram + 11),
        (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0}));
    // A fill near the end stops at the end of VRAM.
    memory_write_32(kEngine + 0x37FFFC, 0x3FFFFFFF);
    // The counter takes the bytes really written after the cut at the end of memory, not the
    // length asked for.
    EXPECT_EQ(priv()->fill_bytes, 10u + DISPLAY_CARD_24AC_VRAM_SIZE - 0x37FFFC);
    EXPECT_EQ(priv()->fill_ops, 2u);
    EXPECT_EQ(priv()->vram[DISPLAY_CARD_24AC_VRAM_SIZE - 1], 0x44);
    // An eight-byte pattern.
    memory_write_32(kOperandWindow + 0x200, 0xA1A2A3A4);
    memory_write_32(kOperandWindow + 0x204, 0xB1B2B3B4);
    memory_write_32(kEngine + 0x380200, 8);
    memory_write_32(kEngine + 0x40, 9);
    EXPECT_EQ(std::vector<uint8_t>(priv()->vram + 0x40, priv()->vram + 0x4A),
              (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4, 0xA1, 0}));
    EXPECT_EQ(memory_read_32(kOperandWindow + 0x204), 0xB1B2B3B4u);
    // Reading in the engine's range returns video memory: the bytes at 0x42 are the third and
    // fourth of the pattern just laid down.
    EXPECT_EQ(memory_read_16(kEngine + 0x42), 0xA3A4);
}

TEST_F(DisplayCard24ac, TheEngineCopiesFromTheLatchedSource)
{
    ASSERT_NE(seat_card(), nullptr);
    for (int i = 0; i < 512; i++)
        priv()->vram[0x1000 + i] = (uint8_t)(i * 3 + 1);
    tqtest::LogCapture log({"video"}, 3);
    memory_write_32(kEngine + 0x1000, 0);  // latch
    // The top two bits choose the operation: 01 copies forwards, 11 backwards and 00 fills. The
    // rest is the byte count, here 256.
    memory_write_32(kEngine + 0x2000, 0x40000100);
    EXPECT_EQ(std::memcmp(priv()->vram + 0x2000, priv()->vram + 0x1000, 256), 0);
    EXPECT_EQ(priv()->vram[0x2100], 0);
    // The latched source moves on by the length copied, so the next copy carries on from 0x1100
    // without a new latch.
    EXPECT_EQ(priv()->copy_source, 0x1100u);
    EXPECT_EQ(priv()->copy_bytes, 256u);
    EXPECT_FALSE(log.contains("copy fallback"));
    // Backwards, overlapping, in a raster-op mode.
    memory_write_8(kEngineControl, 0x05);
    // The 16 bytes come from 0x1100 to 0x110F, and only then does the source step back to 0x10F0.
    // The first byte moved is number 0x100 of the ramp, 769 cut to 8 bits, which is 1.
    memory_write_32(kEngine + 0x1010, 0xC0000010);
    EXPECT_EQ(priv()->copy_source, 0x10F0u);
    EXPECT_EQ(priv()->vram[0x1010], (uint8_t)(0x100 * 3 + 1)) << "moved from the old source";
    EXPECT_TRUE(log.contains(
        "24AC: engine: ROP mode $05 block-copy 16 bytes src $001100 → dest $001010 (copy fallback)"))
        << log.text();
    // A source beyond the VRAM moves nothing.
    priv()->copy_source = DISPLAY_CARD_24AC_VRAM_SIZE;
    memory_write_32(kEngine + 0x3000, 0x40000010);
    // Still the forward and the backward copy: the refused one is not counted.
    EXPECT_EQ(priv()->copy_ops, 2u);
}

TEST_F(DisplayCard24ac, TheEngineGateOfTheObjectNodeTurnsCommandsIntoStores)
{
    ASSERT_NE(seat_card(), nullptr);
    static constexpr obj_class_t card_class = {.name = "card"};
    obj_node_t *card_node = obj_new(&card_class, card, "card");
    display_card_24ac_object_node(card, card_node);
    obj_ref_t enabled = obj_resolve_path(card_node, "engine.enabled");
    ASSERT_NE(enabled.node, nullptr);
    value_t v = obj_ref_get(enabled);
    EXPECT_EQ(v.kind, (uint32_t)VK_BOOL);
    EXPECT_EQ(v.b, 1);
    value_t r = obj_ref_set(enabled, val_bool(0));
    EXPECT_EQ(r.kind, (uint32_t)VK_NONE);
    memory_write_8(kEngineControl, 1);
    // With the gate open this would fill 10 bytes. With it closed the value lands in video memory
    // as plain data, even though the guest has switched the engine on.
    memory_write_32(kEngine + 0x100, 10);
    EXPECT_EQ(memory_read_32(kEngine + 0x100), 10u) << "stored, not a fill";
    EXPECT_EQ(priv()->fill_ops, 0u);

    value_t refused = val_none();
    // Calls the member's setter directly, so that its own type check has to answer and not
    // something in obj_ref_set.
    enabled.member->setter(&refused, enabled.node, enabled.member, val_int(1));
    ASSERT_EQ(refused.kind, (uint32_t)VK_ERROR);
    EXPECT_STREQ(refused.err, "engine.enabled: expected a boolean");
    // The error text belongs to the value, so it is compared before this call.
    value_free(&refused);
    value_t mode = obj_ref_get(obj_resolve_path(card_node, "engine.mode"));
    EXPECT_EQ(mode.u, 1u);
    obj_free_tree(card_node);
}

TEST_F(DisplayCard24ac, TheVblFollowsTheControlRegister)
{
    ASSERT_NE(seat_card(), nullptr);
    display_card_24ac_ops.vbl(card, nullptr);
    EXPECT_TRUE(card_log.irqs.empty());
    memory_write_8(kControl, 0x02);
    display_card_24ac_ops.vbl(card, nullptr);
    EXPECT_EQ(card_log.irqs, (std::vector<std::pair<int, int>>{{9, 1}}));
    memory_write_8(kControl, 0x82);
    // Bit 7 masks the interrupt. Setting it lowers the line at once, without waiting for the next
    // frame, and the VBL that follows records nothing more.
    EXPECT_EQ(card_log.irqs.back(), std::make_pair(9, 0));
    display_card_24ac_ops.vbl(card, nullptr);
    EXPECT_EQ(card_log.irqs.size(), 2u);
}

TEST_F(DisplayCard24ac, AModeOfTheSlotSetsTheStartingDepthAndResetReturnsTo8Bits)
{
    ASSERT_NE(seat_card("rgb_832x624", "rgb_832x624_16bpp"), nullptr);
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_16BPP_555);
    EXPECT_EQ(display()->width, 832u);
    EXPECT_EQ(display()->stride, 1664u);
    EXPECT_EQ(memory_read_8(kMode), 0xA0);
    // These writes move the registers and counters away from their power-on values, so that the
    // checks after the reset can tell what was restored.
    memory_write_8(kSenseClk, 0x80);
    memory_write_8(kEngineControl, 1);
    memory_write_32(kEngine, 4);
    tqtest::LogCapture log({"video"}, 2);
    display_card_24ac_ops.reset(card, nullptr);
    EXPECT_TRUE(log.contains("24AC: display_card_24ac: /RESET → power-on state (8 bpp 640×480)"));
    EXPECT_EQ(display()->format, (uint32_t)DISPLAY_8BPP_CLUT);
    // Reset changes the depth but not the monitor's size: the width stays 832, and at one byte per
    // pixel the stride is 832 too.
    EXPECT_EQ(display()->width, 832u);
    EXPECT_EQ(display()->stride, 832u);
    EXPECT_EQ(memory_read_8(kMode), 0x40);
    EXPECT_EQ(priv()->sense_clk, 0);
    EXPECT_EQ(priv()->engine_control, 0x7F);
    EXPECT_EQ(priv()->fill_ops, 1u) << "the counters survive";
    EXPECT_EQ(priv()->clut[4 * 77], 77) << "a grey ramp";
}

TEST_F(DisplayCard24ac, UnmodelledAddressesReadZeroAndAreLogged)
{
    ASSERT_NE(seat_card(), nullptr);
    tqtest::LogCapture log({"video"}, 3);
    // Reads at unknown offsets return 0, and the log lines differ by block: some name the
    // register, others only the offset and width.
    EXPECT_EQ(memory_read_8(kBase + 0xC80000), 0);
    memory_write_16(kBase + 0xD00010, 0x1234);
    memory_write_8(kBase + 0xD80021, 0x55);
    memory_write_8(kBase + 0xC80006, 0x07);
    for (const char *line : {"24AC: unmodeled read off $c80000 width 1",
                             "24AC: unmodeled write off $d00010 = $00001234 width 2",
                             "24AC: CRTC[$d80021] = $55 (accept-and-log)",
                             "24AC: RAMDAC command = $07 (accept-and-log)"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
}

TEST_F(DisplayCard24ac, ACheckpointInTheMiddleOfAFrameComesBackWhole)
{
    ASSERT_NE(seat_card(), nullptr);
    memory_write_8(kMode, 0xA0);
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++)
            memory_store_be<uint16_t>(priv()->vram + y * 1280 + 2 * x, (uint16_t)pixel(16, x, y));
    memory_write_8(kEngineControl, 1);
    memory_write_32(kEngine + 0x380000 + 4 * 640 * 480, 4);
    // Leaves entry 9 a third written. The component counter and the bytes taken so far have to be
    // in the checkpoint for the two writes after the restore to finish the entry.
    memory_write_8(kClutAddress, (uint8_t)~9);
    memory_write_8(kClutData, 0xF0);  // one component of an entry under way
    // An odd number of reads leaves the toggling status bit in its other phase, so a restored card
    // that started afresh would answer 0x1B instead of 0x0B.
    memory_read_8(kStatus);

    // The restored card is a new object, so the pointer must be replaced before priv or display is
    // used again.
    card = save_and_restore("display_card_24ac");
    ASSERT_NE(card, nullptr);
    expect_screen(display(), 640, 480, [](uint32_t x, uint32_t y) {
        uint32_t v = pixel(16, x, y);
        return Rgb{widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31)};
    });
    EXPECT_EQ(display()->stride, 1280u);
    EXPECT_EQ(memory_read_8(kStatus), 0x0B) << "16 bits, and the status goes on toggling";
    EXPECT_EQ(priv()->engine_control, 1);
    memory_write_8(kClutData, 0xF1);
    memory_write_8(kClutData, 0xF2);
    EXPECT_EQ(std::vector<uint8_t>(priv()->clut + 36, priv()->clut + 40),
              (std::vector<uint8_t>{0x0F, 0x0E, 0x0D, 255}));
}

TEST_F(DisplayCard24ac, ParameterMemoryDefaultsComeFromTheSlotsMode)
{
    const struct {
        const char *mode;
        uint8_t depth, resource;
    } cases[] = {{"rgb_640x480_1bpp", 0x80, 0x6B},
                 {"rgb_832x624_4bpp", 0x81, 0x6C},
                 {"rgb_1152x870_8bpp", 0x82, 0x6D},
                 {"rgb_640x480_16bpp", 0x83, 0x6B},
                 {"rgb_640x480_32bpp", 0x84, 0x6B},
                 {"rgb_640x480_2bpp", 0, 0},
                 {"13in_rgb_8bpp", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        nubus_slot_t record = {};
        std::snprintf(record.mode, sizeof record.mode, "%s", c.mode);
        uint8_t out[8];
        // The filler shows whether a refused mode left the buffer alone.
        std::memset(out, 0xEE, 8);
        EXPECT_EQ(display_card_24ac_pram_defaults(&record, out), c.depth != 0);
        // Byte 2 holds the depth, counted up from 0x80 in the order 1, 4, 8, 16, 32 bits. The last
        // two bytes both hold the number that goes with the screen size, whatever the depth.
        const uint8_t want[8] = {0x05, 0xFA, c.depth, 0, 0, 0, c.resource, c.resource};
        if (c.depth)
            EXPECT_EQ(std::memcmp(out, want, 8), 0);
        else
            EXPECT_EQ(out[0], 0xEE);
    }
}

}  // namespace
