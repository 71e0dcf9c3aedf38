// The MDU boards built through machine.boot (the test ROM's common checks
// are in tests/machines/glue): the parts in their order, each model's
// overlay rule, the IIci's RAM banks, the RBV in the I/O island and its
// interrupt output on IPL 2, NuBus slot interrupts through it, its soft
// power, the IIsi's Egret, and the built-in video: its memory in the slot's
// space and the test ROM's picture at each depth, also across a checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/config/machine_boot.h"
#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/mdu/mdu.h"
#include "machines/mdu/rbv.h"
#include "machines/mdu/rbv_video.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_boot.h"
#include "support/glue_rom.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kRbv = 0x50026000;
constexpr uint32_t kMB = 1024 * 1024;

uint32_t be32_of(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

class MduBoard : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    bool boot(const char *model, uint32_t ram_kb)
    {
        std::string error = tqtest::boot_glue_test_rom(model, ram_kb, nullptr, dir.path());
        if (!error.empty())
            ADD_FAILURE() << error;
        return error.empty();
    }
};

TEST_F(MduBoard, PartsInTheirOrder)
{
    struct Case {
        const char *model;
        uint32_t ram_kb;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"iici",
         8192,
         {"memory", "cpu", "scheduler", "irq", "rtc", "scc", "appletalk", "via1", "adb", "images",
          "scsi", "asc", "floppy", "rbv", "nubus", "mmu"}},
        {"iisi",
         9216,
         {"memory", "cpu", "scheduler", "irq", "rtc", "scc", "appletalk", "via1", "adb", "images",
          "scsi", "asc", "floppy", "egret", "rbv", "nubus", "mmu"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(boot(c.model, c.ram_kb));
        config_t *m = system_config();
        std::vector<std::string> names;
        for (int i = 0; i < m->parts.count; i++)
            names.push_back(m->parts.parts[i].name);
        std::vector<std::string> seen;
        for (const std::string &n : names)
            if (std::find(c.parts.begin(), c.parts.end(), n) != c.parts.end())
                seen.push_back(n);
        EXPECT_EQ(seen, c.parts);
        auto *b = static_cast<mdu_board_t *>(m->board);
        EXPECT_EQ(b->egret != nullptr, std::string(c.model) == "iisi");
        EXPECT_EQ(memory_read_32(4), be32_of(memory_rom_ptr(m->memory) + 4)) << "overlay on";
        system_shutdown();
    }
}

TEST_F(MduBoard, IIciBanksByInstalledSize)
{
    struct Case {
        uint32_t ram_mb, bank_a_mb;
    };
    for (const Case &c :
         {Case{2, 1}, Case{5, 1}, Case{8, 4}, Case{17, 1}, Case{20, 4}, Case{32, 16}, Case{65, 1},
          Case{68, 4}, Case{80, 16}, Case{128, 64}, Case{12, 12}})
        EXPECT_EQ(mdu_iici_bank_a(c.ram_mb * kMB), c.bank_a_mb * kMB) << c.ram_mb;

    ASSERT_TRUE(boot("iici", 20 * 1024));
    config_t *m = system_config();
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // Overlay off through VIA1 PA4.
    memory_write_8(0x50000000 + 0x0600, 0x10);
    memory_write_8(0x50000000 + 0x0200, 0x00);
    memory_write_8(0x10, 0x5A);
    EXPECT_EQ(memory_read_8(0x00400010), 0x5A) << "4 MB bank A repeats";
    memory_write_8(0x04000010, 0xA5);
    EXPECT_EQ(ram[4 * kMB + 0x10], 0xA5) << "bank B starts the rest of the RAM";
    EXPECT_EQ(memory_read_8(0x05000010), 0xA5) << "16 MB bank B repeats";
}

// The IIci's ROM turns the overlay off with VIA1 PA4 = 0; the IIsi's with
// any port A write once it runs from the ROM's own addresses.
TEST_F(MduBoard, OverlayRuleOfEachModel)
{
    struct Case {
        const char *model;
        uint32_t pc;
        uint8_t ora;
        bool overlay_after;
    };
    const Case cases[] = {
        {"iisi", 0x00000100, 0x10, true},
        {"iisi", 0x40000100, 0x10, false},
        {"iici", 0x40000100, 0x10, true},
        {"iici", 0x40000100, 0x00, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.pc));
        ASSERT_TRUE(boot(c.model, std::string(c.model) == "iisi" ? 9216 : 8192));
        config_t *m = system_config();
        auto *b = static_cast<mdu_board_t *>(m->board);
        ASSERT_TRUE(b->overlay.active);
        m->cpu->pc = c.pc;
        if (std::string(c.model) == "iici")
            memory_write_8(0x50000000 + 0x0600, 0x10);  // DDRA: PA4 an output
        memory_write_8(0x50000000 + 0x0200, c.ora);
        EXPECT_EQ(b->overlay.active, c.overlay_after);
        EXPECT_EQ(memory_read_32(4) == be32_of(memory_rom_ptr(m->memory) + 4), c.overlay_after);
        system_shutdown();
    }
}

TEST_F(MduBoard, SlotInterruptThroughTheRbvReachesIpl2)
{
    ASSERT_TRUE(boot("iici", 8192));
    config_t *m = system_config();
    memory_write_8(kRbv + 0x12, 0x84);  // RvSEnb: slot $B
    memory_write_8(kRbv + 0x13, 0x82);  // RvIER: any slot
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
    ASSERT_EQ(mdu_nubus_irq(m, 0xB, 1), 0);
    EXPECT_EQ(memory_read_8(kRbv + 0x03), 0x82);
    EXPECT_EQ(memory_read_8(kRbv + 0x02), 0x7B);
    EXPECT_EQ(cpu_get_ipl(m->cpu), 2u);
    mdu_nubus_irq(m, 0xB, 0);
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
    // Slots outside $9-$E change nothing; the island mirrors every 256 KB.
    mdu_nubus_irq(m, 0x8, 1);
    mdu_nubus_irq(m, 0xF, 1);
    EXPECT_EQ(memory_read_8(kRbv + 0x40000 + 0x02), 0x7F);
}

TEST_F(MduBoard, RbvNodeAndTheIIcisBusErrorRange)
{
    ASSERT_TRUE(boot("iici", 8192));
    memory_write_8(kRbv + 0x12, 0x84);  // RvSEnb: slot $B
    memory_write_8(kRbv + 0x13, 0x82);  // RvIER: any slot
    mdu_nubus_irq(system_config(), 0xB, 1);
    struct Case {
        const char *path;
        uint64_t value;
    };
    for (const Case &c :
         {Case{"machine.rbv.slot_pending", 0x04}, Case{"machine.rbv.slot_enable", 0x04},
          Case{"machine.rbv.pending", 0x02}, Case{"machine.rbv.enabled", 0x02},
          Case{"machine.rbv.ipl", 2}, Case{"machine.rbv.datab", 0x4C}}) {
        value_t v = tqtest::path_get(c.path);
        EXPECT_EQ(v.u, c.value) << c.path << " " << tqtest::error_text(v);
        value_free(&v);
    }
    value_t v = tqtest::path_get("machine.rbv.variant");
    EXPECT_STREQ(v.s, "RBV/IIci");
    value_free(&v);
    tqtest::expect_class_clean(obj_class(obj_resolve_path(emu(), "machine.rbv").node));

    // $52000000-$52FFFFFF faults on the IIci; the island's mirror below it
    // does not.
    for (uint32_t address : {0x52000000u, 0x52FFFFFFu, 0x51FFFFFFu, 0x53000000u}) {
        memory_fault_pending = 0;
        memory_read_8(address);
        const bool fault = address >= 0x52000000u && address <= 0x52FFFFFFu;
        EXPECT_EQ(memory_fault_pending != 0, fault) << std::hex << address;
        memory_fault_pending = 0;
    }
}

TEST_F(MduBoard, RbvSoftPowerStopsTheIIci)
{
    ASSERT_TRUE(boot("iici", 8192));
    config_t *m = system_config();
    tqtest::LogCapture log({"board", "rbv"}, 1);
    ASSERT_TRUE(scheduler_run(m->scheduler, 0));
    memory_write_8(kRbv, 0x04);
    EXPECT_TRUE(scheduler_is_running(m->scheduler));
    memory_write_8(kRbv, 0x00);
    EXPECT_FALSE(scheduler_is_running(m->scheduler));
    EXPECT_TRUE(log.contains("Macintosh IIci soft power-off")) << log.text();
    ASSERT_TRUE(scheduler_run(m->scheduler, 0));
    memory_write_8(kRbv, 0x00);
    EXPECT_FALSE(scheduler_is_running(m->scheduler)) << "still armed";
}

// The built-in video: 640 x 480 at 1 bpp from VRAM + $8000 on the 13-inch
// monitor, its depth and blanking from RvMonP, its colour table through the
// DAC window, its vertical blank on the RBV.
TEST_F(MduBoard, BuiltInVideoFollowsTheRbv)
{
    ASSERT_TRUE(boot("iici", 8192));
    config_t *m = system_config();
    auto *b = static_cast<mdu_board_t *>(m->board);
    ASSERT_NE(b->video, nullptr);
    auto *p = static_cast<rbv_video_priv_t *>(b->video->priv);
    display_t *d = system_display();
    ASSERT_EQ(d, &p->display);
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->stride, 80u);
    EXPECT_EQ(d->format, DISPLAY_1BPP);
    EXPECT_EQ(d->pixels, p->vram + 0x8000);
    EXPECT_EQ(d->pixels[0], 0xFF);
    EXPECT_EQ(memory_read_8(kRbv + 0x10) >> 3 & 7, 6) << "the monitor's sense";

    // Depth 3 through RvMonP: 8 bits, a blank screen redrawn in the new blank.
    memory_write_8(kRbv + 0x10, 0x03);
    EXPECT_EQ(d->format, DISPLAY_8BPP_CLUT);
    EXPECT_EQ(d->stride, 640u);
    EXPECT_EQ(d->pixels[0], 0x00);
    EXPECT_EQ(d->clut_len, 256u);
    // Video off: the fallback buffer, black.
    memory_write_8(kRbv + 0x10, 0x43);
    EXPECT_EQ(d->pixels, p->fallback);
    memory_write_8(kRbv + 0x10, 0x03);
    EXPECT_EQ(d->pixels, p->vram + 0x8000);

    // The DAC: address 254, then six bytes load entries 254 and 255.
    const uint32_t dac = 0x50024000;
    memory_write_8(dac, 254);
    for (uint8_t v : {1, 2, 3, 4, 5, 6})
        memory_write_8(dac + 4, v);
    EXPECT_EQ(p->clut[4 * 254], 1);
    EXPECT_EQ(p->clut[4 * 254 + 2], 3);
    EXPECT_EQ(p->clut[4 * 255 + 1], 5);
    EXPECT_EQ(memory_read_8(dac), 0) << "the address wrapped";
    memory_write_8(dac + 12, 255);
    EXPECT_EQ(memory_read_8(dac + 4), 4);
    EXPECT_EQ(memory_read_8(dac + 4), 5);

    // A frame's vertical blank raises the built-in video's slot bit.
    memory_write_8(kRbv + 0x12, 0xC0);
    memory_write_8(kRbv + 0x13, 0x82);
    mdu_frame_hook(m);
    EXPECT_EQ(cpu_get_ipl(m->cpu), 2u);
    EXPECT_EQ(memory_read_8(kRbv + 0x02) & 0x40, 0);
    EXPECT_EQ(memory_read_8(kRbv + 0x02) & 0x40, 0x40) << "the read cleared it";
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
}

// The colour the test ROM's picture shows at (x, y) at a depth: byte n of
// row y is 3y + n; at 1 bit a set pixel is black, deeper pixels index the
// last 2^bpp entries of the table the ROM loads, entry i = (i, 255 - i,
// i xor $5A).
std::array<uint8_t, 3> picture_colour(uint8_t depth, uint32_t x, uint32_t y)
{
    uint32_t bpp = 1u << depth;
    uint8_t byte = (uint8_t)(3 * y + x * bpp / 8);
    uint32_t v = (byte >> (8 - bpp - (x * bpp) % 8)) & ((1u << bpp) - 1);
    if (bpp == 1) {
        uint8_t c = v ? 0 : 255;
        return {c, c, c};
    }
    uint8_t e = (uint8_t)(256 - (1u << bpp) + v);
    return {e, (uint8_t)(255 - e), (uint8_t)(e ^ 0x5A)};
}

// Pixels of the host's screen that differ from the ROM's picture at depth.
int wrong_pixels(uint8_t depth)
{
    const display_t *d = system_display();
    std::vector<uint8_t> screen = tqtest::screen_rgba();
    if (!d || screen.size() != (size_t)d->width * d->height * 4)
        return -1;
    int wrong = 0;
    for (uint32_t y = 0; y < d->height; y++)
        for (uint32_t x = 0; x < d->width; x++) {
            const uint8_t *px = screen.data() + 4 * ((size_t)y * d->width + x);
            std::array<uint8_t, 3> want = picture_colour(depth, x, y);
            wrong += px[0] != want[0] || px[1] != want[1] || px[2] != want[2];
        }
    return wrong;
}

constexpr uint32_t kPicDepth = 0x230;

// Asks the ROM for a depth and runs until it has drawn the picture; false
// when it has not within 60 frames.
bool rom_draws_at(uint8_t depth)
{
    uint8_t *low = memory_buffer_ptr(system_config()->memory, 0);
    low[kPicDepth] = (uint8_t)(depth + 1);
    for (int i = 0; i < 60 && low[kPicDepth]; i++)
        tqtest::run_frames(1);
    return low[kPicDepth] == 0;
}

// The test ROM running: each depth it asks of RvMonP reaches the screen, and
// the picture it draws at the slot's screen address ($8000 into slot $B on
// the IIci, $E on the IIsi) is what the host sees through the colour table
// it loaded through the DAC.
TEST_F(MduBoard, RomDrawsItsPictureAtEachDepth)
{
    struct Depth {
        uint8_t depth;
        uint32_t format, stride;
    };
    const Depth depths[] = {{1, DISPLAY_2BPP, 160},
                            {2, DISPLAY_4BPP, 320},
                            {3, DISPLAY_8BPP_CLUT, 640},
                            {0, DISPLAY_1BPP, 80}};
    for (const char *model : {"iici", "iisi"}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(boot(model, std::string(model) == "iisi" ? 9216 : 8192));
        tqtest::run_frames(5);
        for (const Depth &c : depths) {
            SCOPED_TRACE(c.depth);
            ASSERT_TRUE(rom_draws_at(c.depth)) << "the ROM took the request";
            display_t *d = system_display();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->format, c.format);
            EXPECT_EQ(d->stride, c.stride);
            EXPECT_EQ(d->width, 640u);
            EXPECT_EQ(d->height, 480u);
            EXPECT_EQ(memory_read_8(kRbv + 0x10) & 7, c.depth);
            EXPECT_EQ(wrong_pixels(c.depth), 0);
        }
        system_shutdown();
    }
}

// The guest reaches the VRAM at its slot's space only: the IIci also at the
// 24-bit slot address, the IIsi not (its RAM repeats there).
TEST_F(MduBoard, BuiltInVideoMemoryAtTheSlotsSpace)
{
    struct Case {
        const char *model;
        uint32_t ram_kb, slot_space, alias;
        bool aliased;
    };
    for (const Case &c : {Case{"iici", 8192, 0xFB000000, 0xB00000, true},
                          Case{"iisi", 9216, 0xFE000000, 0xE00000, false}}) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(boot(c.model, c.ram_kb));
        auto *b = static_cast<mdu_board_t *>(system_config()->board);
        auto *p = static_cast<rbv_video_priv_t *>(b->video->priv);
        memory_write_32(c.slot_space + 0x8000, 0x12345678);
        EXPECT_EQ(be32_of(p->vram + 0x8000), 0x12345678u);
        EXPECT_EQ(system_display()->pixels[0], 0x12);
        p->vram[0xFFFFF] = 0xA5;
        EXPECT_EQ(memory_read_8(c.slot_space + 0xFFFFF), 0xA5) << "the last byte";
        EXPECT_EQ(memory_read_8(c.alias + 0xFFFFF) == 0xA5, c.aliased);
        system_shutdown();
    }
}

// A checkpoint taken while the ROM draws at 8 bits continues to the same
// picture and RAM.
TEST_F(MduBoard, CheckpointMidDrawContinuesToTheSamePicture)
{
    for (const char *model : {"iici", "iisi"}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(boot(model, std::string(model) == "iisi" ? 9216 : 8192));
        tqtest::run_frames(5);
        uint8_t *low = memory_buffer_ptr(system_config()->memory, 0);
        low[kPicDepth] = 4;
        tqtest::run_frames(1);
        ASSERT_NE(low[kPicDepth], 0) << "the picture is still being drawn";
        std::string path = dir.file(std::string(model) + ".checkpoint");
        ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
        tqtest::run_frames(20);
        std::vector<uint8_t> straight = tqtest::ram_copy();
        std::vector<uint8_t> straight_screen = tqtest::screen_rgba();
        EXPECT_EQ(wrong_pixels(3), 0);

        config_t *restored = system_restore(path.c_str());
        ASSERT_NE(restored, nullptr);
        system_boot(restored, true, nullptr);
        tqtest::run_frames(20);
        EXPECT_TRUE(tqtest::ram_copy() == straight);
        EXPECT_TRUE(tqtest::screen_rgba() == straight_screen);
        EXPECT_EQ(wrong_pixels(3), 0);
        system_shutdown();
    }
}

TEST_F(MduBoard, CheckpointKeepsTheRbvVideoAndTheOverlay)
{
    ASSERT_TRUE(boot("iici", 8192));
    config_t *m = system_config();
    memory_write_8(kRbv + 0x12, 0x84);
    memory_write_8(kRbv + 0x13, 0x82);
    memory_write_8(kRbv + 0x01, 0x3C);
    memory_write_8(kRbv + 0x10, 0x02);  // 4 bits
    mdu_nubus_irq(m, 0xB, 1);
    memory_write_8(0x50000000 + 0x0600, 0x10);  // overlay off
    memory_write_8(0x50000000 + 0x0200, 0x00);
    memory_write_32(0x20, 0xC0FFEE00);
    auto *p = static_cast<rbv_video_priv_t *>(static_cast<mdu_board_t *>(m->board)->video->priv);
    p->vram[0x8000] = 0x5A;
    std::string path = dir.file("iici.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    auto *b = static_cast<mdu_board_t *>(restored->board);
    EXPECT_EQ(rbv_get_exp(b->rbv), 0x3C);
    EXPECT_EQ(rbv_ifr(b->rbv), 0x82);
    EXPECT_EQ(memory_read_8(kRbv + 0x12), 0x04);
    EXPECT_EQ(cpu_get_ipl(restored->cpu), 2u);
    EXPECT_FALSE(b->overlay.active);
    EXPECT_EQ(memory_read_32(0x20), 0xC0FFEE00u);
    display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->format, DISPLAY_4BPP);
    EXPECT_EQ(d->stride, 320u);
    EXPECT_EQ(d->pixels[0], 0x5A);
}

TEST_F(MduBoard, ARestoreRefusesADacComponentPastTheLatch)
{
    ASSERT_TRUE(boot("iici", 8192));
    auto *p = static_cast<rbv_video_priv_t *>(
        static_cast<mdu_board_t *>(system_config()->board)->video->priv);
    std::string path = dir.file("iici.checkpoint");
    // The DAC loads three components an entry: a fourth indexes past the
    // latch, and the next guest write would land in the card's record.
    for (uint8_t component : {3, 200}) {
        SCOPED_TRACE((int)component);
        p->component = component;
        ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
        tqtest::LogCapture log({"video"}, 0);
        EXPECT_EQ(system_restore(path.c_str()), nullptr);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
    }
    p->component = 0;
}

}  // namespace
