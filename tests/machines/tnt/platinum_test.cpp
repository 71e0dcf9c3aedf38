// Platinum: the RAM banks and their windows, the register lanes, the DACula
// registers, the VBL interrupt and status, the VRAM aperture and the mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/memory_page.h"
#include "machines/tnt/platinum.h"
#include "machines/tnt/tnt_fixture.h"
#include "support/log_capture.h"

namespace {

using tnt_test::MB;
using tnt_test::TntChips;

// Drives the memory controller and display logic of Platinum through byte-wide register writes and
// checks what comes out: page table entries, register values, the interrupt level and the display
// head. Tests that touch the chip call init first, which builds the chips and then creates
// Platinum on them. After that, reg and dacula change state one byte at a time, while p, host, ram
// and source30 look at the outcome without going through the registers. All of them work on the
// one machine and board record of the base fixture, so a test that needs another RAM size rebuilds
// both with again.
class Platinum : public TntChips {
protected:
    void init(uint32_t ram)
    {
        desc = {};
        desc.vram_kb = 1024;
        desc.memctl = &platinum_memctl_ops;
        desc.video = &platinum_video_ops;
        build(ram);
        // Set after build, which empties the configuration, and before platinum_create, so that
        // the sense code is in place when the chip is made.
        machine.configuration.builtin_sense = 6;
        ASSERT_EQ(platinum_create(&machine, nullptr), 0);
    }
    void TearDown() override
    {
        // The video goes first, while the machine and board it belongs to still exist; the base
        // TearDown frees the board record. A test that never called init has no board.
        if (board)
            tnt_video_free(&machine);
        TntChips::TearDown();
    }
    void again(uint32_t ram)
    {
        TearDown();
        // TearDown leaves freed pointers behind. Clearing them keeps a build that stops early from
        // having them freed a second time at the end of the test.
        machine = {};
        board = nullptr;
        init(ram);
    }
    void reg(int i, uint32_t v)
    {
        // Registers lie 16 bytes apart, most significant byte at the lowest address: reg(7,
        // 0x04000000) writes 04 at 0x70, then zeros at 0x71 to 0x73. The order matters, as a bank
        // start takes effect with its fourth byte.
        for (uint32_t k = 0; k < 4; k++)
            platinum_reg_write(&machine, uint32_t(i) * 16 + k, uint8_t(v >> (24 - 8 * k)));
    }
    // Reads can have effects: reading register 35 acknowledges the vertical blank.
    uint32_t reg(int i)
    {
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4; k++)
            v = v << 8 | platinum_reg_read(&machine, uint32_t(i) * 16 + k);
        return v;
    }
    void dacula(uint8_t index, uint8_t value)
    {
        // The index stays selected after the data write, so a following read at 0x20 returns the
        // same register.
        platinum_dac_write(&machine, 0x00, index);
        platinum_dac_write(&machine, 0x20, value);
    }
    platinum_state_t &p() { return board->platinum; }
    // The host byte a physical page maps to, or NULL.
    const uint8_t *host(uint32_t address)
    {
        // The offset within the page is dropped, so callers pass multiples of 4096.
        const memory_page_t *e = memory_page_entry(address / 4096);
        return e ? e->host : nullptr;
    }
    const uint8_t *ram(uint32_t offset) { return memory_buffer_ptr(machine.memory, 0) + offset; }
    bool source30() const { return (board->gc.levels >> PLATINUM_VBL_SOURCE) & 1; }
};

TEST_F(Platinum, RamDecomposesIntoBanks)
{
    struct Case {
        uint32_t ram;
        std::vector<uint32_t> sizes;
        bool logs;
    } cases[] = {
        {48 * MB, {32 * MB, 16 * MB}, false},
        {40 * MB, {32 * MB, 8 * MB}, false},
        {6 * MB, {4 * MB}, true},
        {2 * MB, {}, true},
    };
    init(16 * MB);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ram);
        // Capturing starts before the rebuild because the message comes while the chip is being
        // created. 6 MB gives one 4 MB bank and logs the 2 MB left over.
        tqtest::LogCapture log({"platinum"}, 0);
        again(c.ram);
        uint32_t offset = 0;
        for (int k = 0; k < PLATINUM_BANKS; k++) {
            uint32_t want = k < int(c.sizes.size()) ? c.sizes[k] : 0;
            EXPECT_EQ(p().bank_size[k], want) << k;
            if (want) {
                EXPECT_EQ(p().bank_offset[k], offset) << k;
            }
            offset += want;
        }
        EXPECT_EQ(log.contains("does not decompose into banks"), c.logs) << log.text();
    }
}

TEST_F(Platinum, ResetPlacesBanksEndToEnd)
{
    init(48 * MB);
    EXPECT_EQ(reg(0), PLATINUM_ID);
    EXPECT_EQ(reg(6), 0u);
    EXPECT_EQ(reg(7), 32 * MB);
    // Banks without RAM start where the fitted RAM ends.
    for (int i = 8; i <= 13; i++)
        EXPECT_EQ(reg(i), 48 * MB) << i;
    EXPECT_EQ(host(0x1000), ram(0x1000));
    EXPECT_EQ(host(32 * MB + 0x2000), ram(32 * MB + 0x2000));
    EXPECT_EQ(host(48 * MB), nullptr);
}

TEST_F(Platinum, BankWindowsFollowTheStartRegisters)
{
    init(48 * MB);
    // Bank 0 twice through 0..64 MB, bank 1 at 64..80 MB, nothing above.
    reg(7, 64 * MB);
    for (int i = 8; i <= 13; i++)
        reg(i, 80 * MB);
    // Bank 0 holds 32 MB, so 32 MB + 0x3000 wraps to its offset 0x3000.
    EXPECT_EQ(host(32 * MB + 0x3000), ram(0x3000));
    EXPECT_EQ(host(64 * MB + 0x3000), ram(32 * MB + 0x3000));
    EXPECT_EQ(host(80 * MB), nullptr);
    EXPECT_EQ(host(512 * MB), nullptr);
    // Starts left at 48 MB: bank 0 through 0..48 MB, a hole to 64 MB, bank 1
    // repeating to the 128 MB limit of its window.
    for (int i = 8; i <= 13; i++)
        reg(i, 48 * MB);
    EXPECT_EQ(host(32 * MB + 0x3000), ram(0x3000));
    EXPECT_EQ(host(48 * MB + 0x1000), nullptr);
    EXPECT_EQ(host(64 * MB + 16 * MB + 0x5000), ram(32 * MB + 0x5000));
    // The window ends at 64 + 128 = 192 MB. Its last page is the last page of the 16 MB bank,
    // which sits at 32 MB in the buffer, hence 48 MB - 4096.
    EXPECT_EQ(host(192 * MB - 4096), ram(48 * MB - 4096));
    EXPECT_EQ(host(192 * MB), nullptr);
}

TEST_F(Platinum, LastLaneAppliesAndIdentityStays)
{
    init(48 * MB);
    for (uint32_t k = 0; k < 3; k++)
        platinum_reg_write(&machine, 0x060 + k, k == 0 ? 0x01 : 0);
    EXPECT_EQ(p().regs[6], 0x01000000u);
    EXPECT_EQ(host(0x1000), ram(0x1000));  // stored, not applied
    platinum_reg_write(&machine, 0x063, 0);
    EXPECT_EQ(host(0x1000), nullptr);  // bank 0 moved to 16 MB
    EXPECT_EQ(host(16 * MB), ram(0));
    reg(0, 0x12345678);
    EXPECT_EQ(reg(0), PLATINUM_ID);
    tqtest::LogCapture log({"platinum"}, 2);
    // 0x064 is inside register 6's 16-byte slot but past its four lanes.
    platinum_reg_write(&machine, 0x064, 1);
    EXPECT_EQ(platinum_reg_read(&machine, 0x800), 0);
    EXPECT_TRUE(log.contains("write outside the register lanes: +$064 = $01")) << log.text();
    EXPECT_TRUE(log.contains("read beyond the register file: +$800")) << log.text();
}

TEST_F(Platinum, DaculaRegistersAndSense)
{
    init(16 * MB);
    dacula(0x40, 0x11);
    // The write of 0x11 leaves this register's value alone.
    EXPECT_EQ(platinum_dac_read(&machine, 0x20), 0x84);
    dacula(0x33, 0x5A);
    EXPECT_EQ(platinum_dac_peek(&machine, 0x20), 0x5A);
    // Sense code 6 (13in RGB): bits 0-2 are (~r | sense_inv) & 7.
    reg(23, 0xF0);
    // Code 6 inverts to 1. Writing 0xF0 gives (7 | 1) = 7 in the low bits; writing 0x07 gives (0 |
    // 1) = 1.
    EXPECT_EQ(reg(23), 0xF0u | 7u);
    reg(23, 0x07);
    EXPECT_EQ(reg(23), 0x01u);
}

TEST_F(Platinum, VblInterruptAndAcknowledge)
{
    init(16 * MB);
    EXPECT_TRUE(p().vbl_running);
    // Video off (the reset value): no interrupt, fallback frame length.
    platinum_vbl(&machine, 0);
    EXPECT_FALSE(source30());
    EXPECT_EQ(platinum_retrace_ns(&machine), TNT_VIDEO_FALLBACK_NS);
    EXPECT_EQ(board->video.head.pixels, board->video.blank);
    reg(24, 0);
    platinum_vbl(&machine, 0);
    EXPECT_TRUE(source30());
    EXPECT_TRUE(p().vbl_running);
    reg(35);
    EXPECT_FALSE(source30());
    EXPECT_FALSE(p().irq_pending);
    // Raised by hand with nothing pending: the acknowledge lowers the line only for an interrupt
    // of its own.
    board->gc.levels |= 1u << PLATINUM_VBL_SOURCE;  // a second read must not lower it again
    reg(35);
    EXPECT_TRUE(source30());
}

TEST_F(Platinum, InterleavedVramSkipsEveryOtherWord)
{
    init(16 * MB);
    reg(20, 0x1000);
    for (uint32_t a = 0; a < 12; a++)
        memory_write_8(PLATINUM_VRAM_BASE + a, uint8_t(0x10 + a));
    const uint8_t *vram = board->video.vram;
    for (uint32_t a = 0; a < 12; a++) {
        SCOPED_TRACE(a);
        // Bytes 4 to 7 are dropped, while 0 to 3 and 8 to 11 land at their own offsets.
        bool dead = (a & 4) != 0;
        EXPECT_EQ(memory_read_8(PLATINUM_VRAM_BASE + a), dead ? 0 : 0x10 + a);
        EXPECT_EQ(vram[a], dead ? 0 : 0x10 + a);
    }
    // Straight mapping again, and the aperture past the fitted 1 MB is empty.
    reg(20, 0);
    memory_write_8(PLATINUM_VRAM_BASE + 5, 0x77);
    EXPECT_EQ(vram[5], 0x77);
    tqtest::LogCapture log({"platinum"}, 2);
    memory_write_8(PLATINUM_VRAM_BASE + MB + 8, 0x99);
    EXPECT_EQ(memory_read_8(PLATINUM_VRAM_BASE + MB + 8), 0);
    EXPECT_EQ(vram[MB + 8], 0);
    EXPECT_TRUE(log.contains("VRAM aperture +$100008 past the fitted VRAM: write $99"))
        << log.text();
}

TEST_F(Platinum, ModeFromTimingRegisters)
{
    init(16 * MB);
    reg(48, 0x10);
    reg(49, 0x150);  // 320 clocks, two pixels each at this stride
    reg(55, 40);
    // Vertical timing counts half lines: (1000 - 40) / 2 = 480.
    reg(56, 1000);
    reg(18, 640);
    reg(24, 0);
    display_t &h = board->video.head;
    EXPECT_EQ(h.width, 640u);
    EXPECT_EQ(h.height, 480u);
    EXPECT_EQ(h.stride, 640u);
    EXPECT_EQ(h.pixels, board->video.vram + 16);
    EXPECT_EQ(platinum_fb_address(&machine), PLATINUM_VRAM_BASE + 16);
    // A frame that would pass the fitted 1 MB is blanked.
    reg(16, MB - 1000);
    EXPECT_EQ(h.pixels, board->video.blank);
    EXPECT_EQ(platinum_fb_address(&machine), 0u);
    // 32 bpp at 2048 bytes a row (under two clocks of 1280 bytes): one pixel a clock.
    reg(16, 0);
    dacula(0x20, 2 << 2);
    // Two pixels a clock would need 320 * 2 * 4 = 2560 bytes a row, more than 2048. At 480 rows
    // the frame still fits in 1 MB.
    reg(18, 2048);
    EXPECT_EQ(h.width, 320u);
    EXPECT_EQ(h.format, uint32_t(DISPLAY_32BPP_XRGB));
}

TEST_F(Platinum, RetraceFromThePixelPll)
{
    init(16 * MB);
    reg(24, 0);
    reg(44, 399);  // 400 clocks, two pixels each (no stride)
    reg(51, 1050);
    dacula(0x24, 10);
    dacula(0x25, 0x24);  // M/P: (4 + 2), shifted right by 1
    // 150 MHz / 6 is 25 MHz, halved to 12.5 MHz. The 1050 half lines make the 525 lines below.
    uint32_t dot = (10u * 15000000u / 6) >> 1;
    EXPECT_EQ(platinum_retrace_ns(&machine), tnt_video_retrace_ns(800, 525, dot));
    dacula(0x23, 3);  // second set, still empty
    EXPECT_EQ(platinum_retrace_ns(&machine), TNT_VIDEO_FALLBACK_NS);
}

TEST_F(Platinum, StateBlockKeepsLiveBanksAndSense)
{
    init(48 * MB);
    reg(16, 0x1234);
    dacula(0x20, 0x04);
    std::vector<uint8_t> block(PLATINUM_STATE_SIZE);
    platinum_state_encode(&p(), block.data());
    EXPECT_EQ(block[16 * 4 + 2], 0x12);  // most significant lane first
    // Bank sizes are stored least significant byte first, unlike the registers: 16 MB is 00 00 00
    // 01.
    EXPECT_EQ(block[1580 + 4], uint8_t((16 * MB) >> 0));
    EXPECT_EQ(block[1580 + 7], uint8_t((16 * MB) >> 24));
    platinum_state_t before = p();
    block[1580] = 0xFF;  // a forged bank size does not reach the layout
    block[1644] = 0;
    // The reset clears what the test wrote, so the comparison passes only if decoding brings the
    // registers back and ignores the two altered bytes.
    platinum_reset(&machine);
    platinum_state_decode(&p(), block.data());
    EXPECT_EQ(std::memcmp(&p(), &before, sizeof before), 0);
}

TEST_F(Platinum, BuiltinMonitorTable)
{
    const char *mode = nullptr, *monitor = nullptr;
    ASSERT_TRUE(platinum_monitor_at(2, &mode, &monitor));
    EXPECT_STREQ(mode, "portrait");
    EXPECT_STREQ(monitor, "15in_portrait");
    EXPECT_FALSE(platinum_monitor_at(4, &mode, &monitor));
    // Preset to a value other than 0, since 0 is the code expected for this monitor.
    uint8_t sense = 0xFF;
    ASSERT_TRUE(platinum_monitor_sense("twopage", &sense));
    EXPECT_EQ(sense, 0);
    EXPECT_FALSE(platinum_monitor_sense("vga", &sense));
}

}  // namespace
