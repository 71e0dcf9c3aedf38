// Control video: the register file's lanes, the mode set, the VBL interrupt,
// the DAC's index cycling, the cursor, the clock synthesiser and the sense
// lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machines/tnt/control_video.h"
#include "machines/tnt/tnt_fixture.h"

namespace {

using tnt_test::TntChips;

// Programs the video through its register, DAC and IIC entry points and checks what follows in the
// display head, the interrupt line and VRAM. SetUp builds the machine and attaches the video;
// TearDown frees it before the base class takes its turn. Writes that change the mode rework the
// head straight away, so tests read head() with no call in between, while a decoded state needs
// control_after_restore first.
class ControlVideo : public TntChips {
protected:
    void SetUp() override
    {
        build();
        ASSERT_EQ(control_attach(&machine, 6), 0);
    }
    void TearDown() override
    {
        tnt_video_free(&machine);
        TntChips::TearDown();
    }
    // Register values as the guest stores them: byte-reversed 32-bit writes.
    void reg(int i, uint32_t v)
    {
        control_reg_write32(&machine, uint32_t(i) * 16, __builtin_bswap32(v));
    }
    uint32_t reg(int i)
    {
        return __builtin_bswap32(control_reg_read32(&machine, uint32_t(i) * 16));
    }
    void misc(uint8_t index, uint8_t value)
    {
        // The index at 0x00 serves the palette and cursor colour ports as well, so this call moves
        // it and a test must set it again before writing colours.
        control_dac_write(&machine, 0x00, index);
        control_dac_write(&machine, 0x20, value);
    }
    // 640x480 at 8 bpp, stride 640.
    void vga()
    {
        // Vertical values count half lines and horizontal ones pairs of pixels: (1000 - 40) / 2 =
        // 480 and (400 - 80) x 2 = 640. Register 20 is the stride in bytes.
        reg(2, 1000);
        reg(3, 40);
        reg(10, 400);
        reg(11, 80);
        reg(20, 640);
    }
    control_video_t &c() { return board->control; }
    display_t &head() { return board->video.head; }
    uint8_t *vram() { return board->video.vram; }
    bool source26() const { return (board->gc.levels >> CONTROL_VBL_SOURCE) & 1; }
};

TEST_F(ControlVideo, FreshMachineIsBlanked640x480)
{
    EXPECT_EQ(head().width, 640u);
    EXPECT_EQ(head().height, 480u);
    EXPECT_EQ(head().stride, 640u);
    EXPECT_EQ(head().format, uint32_t(DISPLAY_8BPP_CLUT));
    EXPECT_EQ(head().pixels, board->video.blank);
    EXPECT_EQ(head().clut_len, 256u);
    EXPECT_EQ(control_retrace_ns(&machine), TNT_VIDEO_FALLBACK_NS);
}

TEST_F(ControlVideo, FrameStartFollowsTheBankBits)
{
    struct {
        uint32_t reg22;
        // The picture begins 16 bytes past the frame's base. 0x08 moves that base up by 0x200000,
        // but not when 0x40 is set as well.
        uint32_t offset;
    } cases[] = {{0x00, 16}, {0x08, 0x200010}, {0x48, 16}};
    for (auto &t : cases) {
        SCOPED_TRACE(t.reg22);
        reg(22, t.reg22);
        vga();
        EXPECT_EQ(head().width, 640u);
        EXPECT_EQ(head().height, 480u);
        EXPECT_EQ(head().stride, 640u);
        EXPECT_EQ(head().pixels, vram() + t.offset);
    }
}

TEST_F(ControlVideo, DepthsAndDisplayOff)
{
    vga();
    misc(0x20, 1 << 2);  // 16 bpp
    EXPECT_EQ(head().format, uint32_t(DISPLAY_16BPP_555));
    EXPECT_EQ(head().clut, nullptr);
    EXPECT_EQ(head().transfer, board->video.channels);
    misc(0x20, 2 << 2);
    EXPECT_EQ(head().format, uint32_t(DISPLAY_32BPP_XRGB));
    misc(0x20, 3 << 2);
    EXPECT_EQ(head().format, uint32_t(DISPLAY_8BPP_CLUT));
    EXPECT_EQ(head().transfer, nullptr);
    reg(18, 0x400);
    EXPECT_EQ(head().pixels, board->video.blank);
    reg(18, 0);
    EXPECT_EQ(head().pixels, vram() + 16);
}

TEST_F(ControlVideo, GeometryPastVramBlanksWithClampedHeight)
{
    reg(2, 2440);  // 1200 lines
    reg(3, 40);
    reg(10, 1040);  // 2048 wide
    reg(11, 16);
    reg(20, 4096);
    // 1200 lines of 4096 bytes need 4915200 bytes, more than VRAM holds, so the head gets the
    // blank picture and the height is cut to the lines that fit.
    EXPECT_EQ(head().pixels, board->video.blank);
    EXPECT_EQ(head().stride, 4096u);
    EXPECT_EQ(head().height, TNT_VRAM_SIZE / 4096);
}

TEST_F(ControlVideo, VblPendingAndAcknowledge)
{
    reg(25, 0x04);
    control_vbl(&machine, 0);
    EXPECT_TRUE(source26());
    EXPECT_EQ(reg(26), 4u);
    reg(25, 0x0C);  // keep pending
    EXPECT_TRUE(c().vbl_pending);
    EXPECT_TRUE(source26());
    // Without 0x08 a write to register 25 acknowledges the interrupt, while 0x04 keeps it enabled
    // for the next event. Writing 0 to register 26 acknowledges it too.
    reg(25, 0x04);
    EXPECT_FALSE(c().vbl_pending);
    EXPECT_FALSE(source26());
    control_vbl(&machine, 0);
    EXPECT_TRUE(source26());
    reg(26, 0);
    EXPECT_FALSE(source26());
    EXPECT_EQ(reg(26), 0u);
    // With VBL disabled the next event stops the timer and raises nothing.
    reg(25, 0);
    control_vbl(&machine, 0);
    EXPECT_FALSE(c().vbl_pending);
    EXPECT_FALSE(c().vbl_running);
}

TEST_F(ControlVideo, RegisterLanesAndOffCentreAccesses)
{
    control_reg_write8(&machine, 0x21, 0x12);
    EXPECT_EQ(c().regs[2], 0x1200u);
    EXPECT_EQ(control_reg_read16(&machine, 0x20), 0x0012u);
    control_reg_write16(&machine, 0x22, 0x3456);
    // The halfword's bytes 34 56 land in lanes 2 and 3 of a little-endian register, above the 0x12
    // already in lane 1, hence 0x56341200.
    EXPECT_EQ(c().regs[2], 0x56341200u);
    EXPECT_EQ(control_reg_read32(&machine, 0x20), 0x00123456u);
    // 0x28 lies eight bytes into register 2's 16-byte slot and 0x604 four bytes into another. Past
    // a slot's first four bytes these writes are dropped, and the read at 0x2C gives 0.
    control_reg_write32(&machine, 0x28, 0xFFFFFFFF);
    control_reg_write32(&machine, 0x604, 0xFFFFFFFF);
    EXPECT_EQ(c().regs[2], 0x56341200u);
    EXPECT_EQ(c().regs[0], 0u);
    EXPECT_EQ(control_reg_read32(&machine, 0x2C), 0u);
}

TEST_F(ControlVideo, VramAperture)
{
    struct {
        // With bit 0x40 clear, 0x600010 reaches the second 2 MB at 0x200010, and the cases between
        // 0x200000 and 0x5FFFFC find nothing. With it set, 0x3FFFFC maps straight through and
        // 0x400008 wraps to 8.
        uint32_t reg22, aperture, vram;  // vram ~0: nothing behind
    } cases[] = {
        {0x00, 0x000100, 0x000100}, {0x00, 0x1FFFFC, 0x1FFFFC}, {0x00, 0x200000, ~0u},
        {0x00, 0x5FFFFC, ~0u},      {0x00, 0x600010, 0x200010}, {0x00, 0xE00020, 0x200020},
        {0x40, 0x3FFFFC, 0x3FFFFC}, {0x40, 0x400008, 0x000008},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.aperture);
        std::memset(vram(), 0, TNT_VRAM_SIZE);
        reg(22, t.reg22);
        control_vram_write32(&machine, t.aperture, 0x11223344);
        if (t.vram == ~0u) {
            EXPECT_EQ(control_vram_read32(&machine, t.aperture), 0u);
            for (uint32_t i = 0; i < TNT_VRAM_SIZE; i += 4096)
                ASSERT_EQ(vram()[i], 0);
        } else {
            EXPECT_EQ(control_vram_read32(&machine, t.aperture), 0x11223344u);
            EXPECT_EQ(vram()[t.vram], 0x11);
            EXPECT_EQ(vram()[t.vram + 3], 0x44);
        }
    }
}

TEST_F(ControlVideo, ClutWritesCycleThroughEntries)
{
    control_dac_write(&machine, 0x00, 5);
    for (uint8_t v : {0x10, 0x20, 0x30, 0x40})
        control_dac_write(&machine, 0x30, v);
    EXPECT_EQ(c().palette.clut[5][0], 0x10);
    EXPECT_EQ(c().palette.clut[5][2], 0x30);
    // Three bytes complete entry 5 and move the index to 6; the fourth waits in the buffer with
    // the counter at 1.
    EXPECT_EQ(c().dac.write_index, 6);
    EXPECT_EQ(c().dac.counter, 1);
    EXPECT_EQ(c().dac.buffer[0], 0x40);
    EXPECT_EQ(board->video.host_palette[5 * 4 + 1], 0x20);
    EXPECT_EQ(board->video.host_palette[5 * 4 + 3], 255);
    // Reading back from 5: a peek does not advance, reads do.
    control_dac_write(&machine, 0x00, 5);
    EXPECT_EQ(control_dac_peek(&machine, 0x30), 0x10);
    EXPECT_EQ(control_dac_read(&machine, 0x30), 0x10);
    EXPECT_EQ(control_dac_read(&machine, 0x30), 0x20);
    EXPECT_EQ(control_dac_read(&machine, 0x30), 0x30);
    EXPECT_EQ(c().dac.write_index, 6);
    EXPECT_EQ(control_dac_read(&machine, 0x00), 6);
}

TEST_F(ControlVideo, SixteenBitChannelTablesRepeatEachEntryEightTimes)
{
    control_dac_write(&machine, 0x00, 1);
    for (uint8_t v : {0xA0, 0xB0, 0xC0})
        control_dac_write(&machine, 0x30, v);
    misc(0x20, 1 << 2);
    // Three tables of 256 bytes follow one another, one for each channel. A 5-bit value v covers
    // places 8v to 8v + 7, so entry 1 fills 8 to 15, and 16 belongs to entry 2, which was not
    // written.
    const uint8_t *t = board->video.channels;
    EXPECT_EQ(t[7], 0);
    EXPECT_EQ(t[8], 0xA0);
    EXPECT_EQ(t[256 + 15], 0xB0);
    EXPECT_EQ(t[512 + 16], 0);
}

TEST_F(ControlVideo, CursorNibblesBelowEightAreTransparent)
{
    vga();
    reg(20, 640 * 4);
    reg(10, 400);
    control_dac_write(&machine, 0x00, 0);
    for (uint8_t v : {10, 20, 30})
        control_dac_write(&machine, 0x10, v);
    // Nibble 7 is below 8 and leaves the picture alone; nibble 8 stands for colour 8 - 8 = 0. The
    // cursor data sits in front of the picture, which starts at byte 16, and this cursor is drawn
    // from x = 1.
    vram()[0] = 0x78;  // pixel 0 transparent, pixel 1 cursor colour 0
    vram()[16 + 4 * 1] = 0x55;
    misc(0x20, 2 << 2 | 2);  // 32 bpp, cursor on
    ASSERT_EQ(head().pixels, board->video.cursor_buf);
    const uint8_t *row = board->video.cursor_buf;
    EXPECT_EQ(row[4 * 1], 0x55);  // x = 1 untouched
    EXPECT_EQ(row[4 * 2 + 0], 0);
    EXPECT_EQ(row[4 * 2 + 1], 10);
    EXPECT_EQ(row[4 * 2 + 2], 20);
    EXPECT_EQ(row[4 * 2 + 3], 30);
    EXPECT_EQ(vram()[16 + 4 * 2 + 1], 0);  // VRAM itself untouched
}

TEST_F(ControlVideo, EightBitCursorPicksNearestClutEntry)
{
    vga();
    // Entries 3 and 4 equally near; the lower wins.
    control_dac_write(&machine, 0x00, 3);
    // Six bytes fill entries 3 and 4 with the same grey, so the cursor colour 101, 99, 100 is
    // equally far from both.
    for (uint8_t v : {100, 100, 100, 100, 100, 100})
        control_dac_write(&machine, 0x30, v);
    control_dac_write(&machine, 0x00, 0);
    for (uint8_t v : {101, 99, 100})
        control_dac_write(&machine, 0x10, v);
    vram()[0] = 0x80;
    misc(0x20, 2);
    EXPECT_EQ(board->video.cursor_buf[1], 3);
}

TEST_F(ControlVideo, ClockSynthesiserOverIic)
{
    const uint8_t p2[] = {3, 2};
    EXPECT_FALSE(control_iic_write(&machine, 0x52, p2, 2));
    EXPECT_EQ(c().p2, 0);
    const uint8_t one[] = {1};
    EXPECT_TRUE(control_iic_write(&machine, 0x50, one, 1));
    // A lone byte names a register but brings no value, so it is accepted and changes nothing; in
    // a pair such as {3, 2} the second byte is the value.
    EXPECT_EQ(c().p0, 0);
    EXPECT_TRUE(control_iic_write(&machine, 0x50, nullptr, 0));
    EXPECT_TRUE(control_iic_write(&machine, 0x50, p2, 2));
    EXPECT_EQ(c().p2, 2);
}

TEST_F(ControlVideo, RetracePeriodFromDotClockAndTimings)
{
    // 800 x 525 dots at 25.175 MHz is the familiar 59.94 Hz.
    EXPECT_EQ(tnt_video_retrace_ns(800, 525, 25175000), 16683217u);
    EXPECT_EQ(tnt_video_retrace_ns(800, 525, 0), TNT_VIDEO_FALLBACK_NS);
    EXPECT_EQ(tnt_video_retrace_ns(100, 10, 25175000), TNT_VIDEO_FALLBACK_NS);  // under 4 ms
    // p1 = 1, p2 = 0, p0 = 1: 3906400 Hz; 2 x 98 + 4 = 200 dots x 300 lines.
    const uint8_t p0[] = {1, 1}, p1[] = {2, 1};
    control_iic_write(&machine, 0x50, p0, 2);
    control_iic_write(&machine, 0x50, p1, 2);
    reg(9, 98);
    // Register 7 counts half lines, 600 / 2 = 300; the period comes to about 15.36 ms, clear of
    // the 4 ms floor.
    reg(7, 600);
    EXPECT_EQ(control_retrace_ns(&machine), 200ull * 300 * 1000000000 / 3906400);
    reg(18, 0x400);
    EXPECT_EQ(control_retrace_ns(&machine), TNT_VIDEO_FALLBACK_NS);
}

TEST_F(ControlVideo, SenseLines)
{
    struct {
        uint8_t code;
        uint32_t written, read;
    } cases[] = {
        {0, 0x3F, 0x3F},         // 21in RGB: never a sensed line
        {7, 0x01, 0x01 | 0x40},  // no monitor: line 0 from mask $09
        {7, 0x12, 0x12 | 0x80}, {7, 0x20, 0x20 | 0x100}, {6, 0x09, 0x09}, {6, 0x3F, 0x3F | 0x180},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(int(t.code));
        // The field holds the code's complement: 7 becomes 0, 6 becomes 1 and 0 becomes 7. A set
        // bit keeps that line from being sensed, so code 6 with 0x3F yields 0x80 and 0x100 but not
        // 0x40.
        c().sense_inv = uint8_t(~t.code & 7);
        reg(21, t.written);
        EXPECT_EQ(reg(21), t.read);
    }
}

TEST_F(ControlVideo, StateBlockRoundTripKeepsLiveSense)
{
    vga();
    misc(0x20, 0x0A);
    misc(0x33, 0x44);
    control_dac_write(&machine, 0x00, 9);
    control_dac_write(&machine, 0x30, 0x77);
    std::vector<uint8_t> saved(CONTROL_STATE_SIZE);
    control_state_encode(&c(), saved.data());
    EXPECT_EQ(saved[0x20 * 0 + 8], 1000 & 0xFF);  // reg2 little-endian at 8
    EXPECT_EQ(saved[138], 0x0A);
    EXPECT_EQ(saved[142 + 0x33], 0x44);
    control_video_t before = c();
    control_reset(&machine);
    // The sense belongs to the running machine, so decoding must leave this 5 alone. The old value
    // goes back in afterwards so that the whole structure can be compared.
    c().sense_inv = 5;
    control_state_decode(&c(), saved.data());
    EXPECT_EQ(c().sense_inv, 5);
    c().sense_inv = before.sense_inv;
    EXPECT_EQ(std::memcmp(&c(), &before, sizeof before), 0);
    // Decoding is handed the control structure alone, so the head is derived again here: 0x0A
    // holds depth code 2, which is 32 bpp.
    control_after_restore(&machine);
    EXPECT_EQ(head().format, uint32_t(DISPLAY_32BPP_XRGB));
}

}  // namespace
