// The PDM board around its chips: the parts each model registers, BART's
// registers and slot claims, and Ariel's display as the mode, depth and
// sense registers, the CLUT and the configured monitor make it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine_parts.h"
#include "core/peripherals/video/display.h"
#include "machines/pdm/pdm_board.h"
#include "pdm_fixture.h"
#include "support/log_capture.h"

namespace {

using pdmtest::board;
using pdmtest::kMB;

// Boots whole PDM models and checks the board from outside, through the guest addresses the 601
// would use and through the board's own structures. Each boot replaces the machine that the
// fixture's m points to, so the helpers read m afresh, and a pointer taken from one machine is not
// used after the next boot. Bus errors show in the global memory_fault_pending, which the tests
// clear by hand around each access they judge. The video tests write the mode and depth registers
// and then read what the display structure has become.
class PdmBoard : public pdmtest::Pdm {
protected:
    std::vector<std::string> parts()
    {
        std::vector<std::string> names;
        for (int i = 0; i < m->parts.count; i++)
            names.emplace_back(m->parts.parts[i].name);
        return names;
    }
    // Bases come in the order of claiming, which the tests compare as well as the values.
    std::vector<uint32_t> bart_bases()
    {
        std::vector<uint32_t> bases;
        const bart_windows_t &t = board(m)->bart_windows;
        for (int i = 0; i < t.count; i++)
            bases.push_back(t.entry[i].base);
        return bases;
    }
    display_t *display() { return pdm_builtin_display(m); }
};

bool has(const std::vector<std::string> &names, const char *name)
{
    for (const std::string &n : names)
        if (n == name)
            return true;
    return false;
}

TEST_F(PdmBoard, PartsFollowTheModel)
{
    // The capture starts before the boot so that it holds the lines the chips log while they are
    // built.
    tqtest::LogCapture log({"system", "board", "amic", "hmc", "bart", "video", "awacs"}, 0);
    ASSERT_NE(boot("pm8100", 32), nullptr);
    EXPECT_FALSE(log.contains("Error")) << log.text();
    EXPECT_EQ(io_island_check_windows(&board(m)->island, "pm8100"), 0u);
    std::vector<std::string> names = parts();
    for (const char *p : {"memory", "cpu", "scheduler", "via1", "cuda", "images", "scsi", "scsi96",
                          "scsi96_fast", "floppy", "pdm", "ariel.monitor"})
        EXPECT_TRUE(has(names, p)) << p;
    ASSERT_NE(boot("pm7100", 24), nullptr);
    EXPECT_FALSE(has(parts(), "scsi96_fast"));
    EXPECT_EQ(board(m)->scsi96[1], nullptr);
    // On success round_trip() points m at the restored machine, so the checks below are of that
    // one.
    ASSERT_NE(round_trip(), nullptr);
    EXPECT_STREQ(m->model->id, "pm7100");
    EXPECT_FALSE(has(parts(), "scsi96_fast"));
    // Every chip's events go with the machine.
    io(0x14010, 0x01);  // sound output running
    run_ns(1e6);
    // No time is run after this write, so the timer is still waiting when the machine is shut
    // down.
    io(0x16000 + (1 << 9), 0xFF);  // a SWIM3 timer pending
    tqtest::LogCapture teardown({"board", "system"}, 1);
    system_shutdown();
    EXPECT_FALSE(teardown.contains("still queued")) << teardown.text();
}

TEST_F(PdmBoard, BartClaimsTheSlotsAndAnswersItsRegisters)
{
    ASSERT_NE(boot("pm7100", 24), nullptr);
    // Slots $B to $D claim two windows each, $FB000000 then $B0000000 for $B, while $E claims only
    // $FE000000: seven in all.
    EXPECT_EQ(bart_bases(), (std::vector<uint32_t>{0xFB000000, 0xB0000000, 0xFC000000, 0xC0000000,
                                                   0xFD000000, 0xD0000000, 0xFE000000}));
    // The guest is big-endian, so a byte read at the register's address gives the top byte of the
    // ID.
    EXPECT_EQ(memory_read_8(0xF0000008), 0xBC);
    EXPECT_EQ(memory_read_32(0xF0000008), BART_ID);
    // A write counts as a reset when bit 7 is set, even if the write before set it too: 0x80,
    // 0x80, 0x7F makes two.
    memory_write_8(0xF0000000, 0x80);
    memory_write_8(0xF0000000, 0x80);
    memory_write_8(0xF0000000, 0x7F);
    EXPECT_EQ(board(m)->bart.resets, 2u);
    memory_write_8(0xF0000018, 0x01);
    // The burst flags are indexed by slot number less one, so slot $E is entry 13.
    EXPECT_EQ(board(m)->bart.burst[0xE - 1], 1);
    memory_write_8(0xF0000080, 0x01);
    EXPECT_EQ(board(m)->bart.burst[0], 1);
    memory_write_8(0xF0000011, 0x80);
    EXPECT_EQ(memory_read_8(0xF0000011), 0x80);

    tqtest::LogCapture log({"bart"}, 4);
    // No guest instruction takes a fault raised by a test's own access, so the flag would stay set
    // and spoil the next check.
    memory_fault_pending = 0;
    EXPECT_EQ(memory_read_32(0xFC000100), 0xFFFFFFFFu) << "an empty slot";
    EXPECT_TRUE(memory_fault_pending) << "a bus error";
    EXPECT_TRUE(log.contains("NuBus slot $C: unclaimed read $FC000100")) << log.text();
    memory_fault_pending = 0;
    EXPECT_EQ(memory_read_8(0xF0000100), 0xFF);
    EXPECT_TRUE(memory_fault_pending);
    EXPECT_TRUE(log.contains("bart: read above the register file: $F0000100")) << log.text();
    memory_fault_pending = 0;
    EXPECT_EQ(memory_read_8(0xF0000011), 0x80);
    EXPECT_FALSE(memory_fault_pending) << "the register file itself";

    // The board reset clears the registers, not the claims.
    system_reset_devices();
    EXPECT_EQ(board(m)->bart.resets, 0u);
    EXPECT_EQ(bart_bases().size(), 7u);

    ASSERT_NE(boot("wgs9150", 32), nullptr);
    std::vector<uint32_t> bases = bart_bases();
    // Slot $A's pair comes first here and makes nine of the seven, leaving one entry free for the
    // claims below.
    ASSERT_EQ(bases.size(), 9u);
    EXPECT_EQ(bases[0], 0xFA000000u);
    EXPECT_EQ(bases[1], 0xA0000000u);
    // The table holds ten windows; an eleventh claim leaves its range undecoded.
    tqtest::LogCapture full({"bart"}, 0);
    bart_claim(m, 0x90000000, 0x1000, "tenth");
    bart_claim(m, 0x91000000, 0x1000, "eleventh");
    EXPECT_EQ(bart_bases().size(), 10u);
    EXPECT_TRUE(full.contains("bart: window table full; $91000000+$1000 (eleventh) left undecoded"))
        << full.text();

    ASSERT_NE(boot("pm6100", 16), nullptr);
    tqtest::LogCapture absent({"bart"}, 4);
    memory_fault_pending = 0;
    EXPECT_EQ(memory_read_8(0xF0000000), 0xFF);
    EXPECT_TRUE(memory_fault_pending);
    memory_fault_pending = 0;
    EXPECT_TRUE(absent.contains("BART absent: unclaimed read $F0000000")) << absent.text();
}

TEST_F(PdmBoard, ArielDisplayFollowsItsRegisters)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    // The pointer is fetched once and read after every register write below, so the board must
    // update this structure in place.
    display_t *d = display();
    ASSERT_NE(d, nullptr);
    // Blanked after reset: the black 1-bit raster.
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_1BPP);
    ASSERT_NE(d->pixels, nullptr);
    EXPECT_EQ(d->pixels, board(m)->ariel.raster);
    EXPECT_EQ(d->pixels[0], 0xFF);
    // A row of 640 one-bit pixels is 80 bytes, so this is the raster's last byte, 38399; a set bit
    // is black.
    EXPECT_EQ(d->pixels[80 * 480 - 1], 0xFF);

    struct Case {
        uint8_t mode, depth;
        uint32_t width, height, format;
        bool live;  // the frame buffer in RAM, else the raster
    };
    // The size follows the mode register and not the configured monitor, which is code 6
    // throughout. Modes 0x06 and 0x86 differ in bit 7 alone, and that moves the picture from RAM
    // to the raster at the same size.
    const Case cases[] = {
        {0x06, 0x03, 640, 480, DISPLAY_8BPP_CLUT, true},
        {0x01, 0x03, 640, 870, DISPLAY_8BPP_CLUT, true},
        {0x02, 0x00, 512, 384, DISPLAY_1BPP, true},
        {0x0A, 0x03, 640, 480, DISPLAY_8BPP_CLUT, false},
        {0x03, 0x03, 640, 480, DISPLAY_8BPP_CLUT, false},
        {0x06, 0x04, 640, 480, DISPLAY_16BPP_555, true},
        {0x06, 0x06, 640, 480, DISPLAY_8BPP_CLUT, true},
        {0x86, 0x03, 640, 480, DISPLAY_8BPP_CLUT, false},
    };
    // The rows share one machine with no reset between them, so each also shows that nothing
    // lingers from the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.depth));
        io(0x28001, c.depth);
        io(0x28000, c.mode);
        EXPECT_EQ(d->width, c.width);
        EXPECT_EQ(d->height, c.height);
        EXPECT_EQ(d->format, c.format);
        // For example 512 pixels at 1 bit give 64 bytes, and 640 at 16 bits give 1280.
        EXPECT_EQ(d->stride, c.width * (uint32_t)display_bpp(c.format) / 8);
        EXPECT_EQ(d->pixels, c.live ? ram(0x100000) : board(m)->ariel.raster);
        EXPECT_EQ(d->clut != nullptr, c.format <= DISPLAY_8BPP_CLUT);
        EXPECT_EQ(ariel_fb_offset(m), c.live ? 0x100000u : 0u);
    }

    // The CLUT in colour on the 13-inch monitor; the pixel mask reads 7 bits.
    io(0x28001, 0x03);
    io(0x28000, 0x06);
    // This sets the entry; three writes to the next register then fill its red, green and blue,
    // and the third moves the index on to 6.
    io(0x24000, 5);
    for (uint8_t v : {10, 20, 30})
        io(0x24001, v);
    EXPECT_EQ(d->clut[5 * 4 + 0], 10);
    EXPECT_EQ(d->clut[5 * 4 + 2], 30);
    EXPECT_EQ(d->clut[5 * 4 + 3], 0xFF);
    EXPECT_EQ(io(0x24000), 6);

    // Sense lines: bits 6-4 the monitor's code where driven.
    io(0x28002, 0x07);
    // Code 6 shows only on the lines whose low bit was written as 1: 7 gives 6 in bits 6-4, and 1
    // gives 6 & 1 = 0 below.
    EXPECT_EQ(io(0x28002), 0x67);
    io(0x28002, 0x01);
    EXPECT_EQ(io(0x28002), 0x01);
}

TEST_F(PdmBoard, ArielMonitors)
{
    uint8_t code = 0;
    EXPECT_EQ(ariel_monitor_parse("portrait", &code), 1);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ariel_monitor_parse("hires", &code), 1);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(ariel_monitor_parse("", &code), 0);
    EXPECT_EQ(ariel_monitor_parse("vga", &code), 0);
    EXPECT_EQ(ariel_monitor_parse(nullptr, &code), 0);

    // The portrait monitor is grey: the palette takes each entry's blue.
    ASSERT_NE(boot("pm6100", 16, 1), nullptr);
    display_t *d = display();
    ASSERT_NE(d, nullptr);
    io(0x28001, 0x03);
    io(0x28000, 0x01);
    io(0x24000, 9);
    for (uint8_t v : {10, 20, 30})
        io(0x24001, v);
    // 30 was the third value written, the blue, and it stands in for red and green too.
    EXPECT_EQ(d->clut[9 * 4 + 0], 30);
    EXPECT_EQ(d->clut[9 * 4 + 1], 30);

    // No monitor: no built-in display, and the sense lines read back driven.
    ASSERT_NE(boot("pm6100", 16, 7), nullptr);
    EXPECT_EQ(display(), nullptr);
    io(0x28002, 0x07);
    EXPECT_EQ(io(0x28002), 0x77);

    // A frame buffer that would end beyond RAM shows the raster.
    ASSERT_NE(boot("pm6100", 2), nullptr);
    // 640 by 870 at 16 bits is 1,113,600 bytes; from $100000 it ends at 2,162,176, past the
    // 2,097,152 of 2 MB. At 8 bits it would fit, so the depth matters here.
    io(0x28001, 0x04);
    io(0x28000, 0x01);
    EXPECT_EQ(display()->pixels, board(m)->ariel.raster);
    // Falling back to the raster keeps the size the mode asked for.
    EXPECT_EQ(display()->height, 870u);
}

}  // namespace
