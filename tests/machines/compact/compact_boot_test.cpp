// The compact Macintoshes booted through machine.boot with a ROM of the
// tests' own (compact_rom.68000.s), check-summed so that ROM identification
// takes it for the model's ROM: the machine turns the overlay off, sizes RAM,
// takes VIA interrupts and draws into its screen, and a checkpoint taken
// mid-run continues to the same screen and RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compact_fixture.h"
#include "core/cpu/cpu.h"
#include "core/machine_parts.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/peripherals/video/display.h"
#include "core/system.h"
#include "machines/compact/compact.h"
#include "machines/m68k/m68k_board.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

using namespace compacttest;

class CompactModels : public CompactBoot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(CompactModels, BootsDrawsAndCountsInterrupts)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    config_t *m = system_config();
    ASSERT_NE(m, nullptr);

    // Every device of the board is a checkpoint part, in the board's order.
    const char *parts[] = {"memory",    "cpu",  "scheduler", "irq",    "rtc",   "scc",
                           "appletalk", "via1", "sound",     "images", "floppy"};
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.push_back(m->parts.parts[i].name);
    for (const char *p : parts)
        EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;
    const auto *d = static_cast<const compact_desc_t *>(m->model->board);
    ASSERT_NE(d, nullptr);
    for (const char *p : d->has_adb ? std::vector<const char *>{"adb", "compact"}
                                    : std::vector<const char *>{"mouse", "keyboard"})
        EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;

    run_frames(30);
    uint32_t ram = c.ram_kb * 1024;
    uint8_t *low = memory_buffer_ptr(m->memory, 0);
    EXPECT_EQ(be32(low + kMemTop), ram) << "RAM sizing";
    EXPECT_EQ(be32(low + kScrnBase), ram - COMPACT_SCREEN_MAIN);
    // Once drawing is done and interrupts are on: timer 1 every $1000 VIA
    // ticks (about 191 Hz) and one vertical blank per frame.
    uint32_t ticks0 = be32(low + kTicks), vbls0 = be32(low + kVbls);
    EXPECT_GT(vbls0, 0u);
    run_frames(60);
    uint32_t ticks = be32(low + kTicks), vbls = be32(low + kVbls);
    EXPECT_NEAR(vbls - vbls0, 60u, 1u);
    EXPECT_NEAR(ticks - ticks0, 60 * 191 / 60, 3u);

    display_t *disp = system_display();
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(disp->width, 512u);
    EXPECT_EQ(disp->height, 342u);
    EXPECT_EQ(disp->stride, 64u);
    EXPECT_EQ(disp->format, DISPLAY_1BPP);
    EXPECT_EQ(disp->pixels, low + ram - COMPACT_SCREEN_MAIN);
    int wrong = 0;
    for (uint32_t row = 0; row < 340; row++)
        for (uint32_t col = 0; col < 64; col++)
            wrong += disp->pixels[row * 64 + col] != (uint8_t)(row ^ (col << 2));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(be32(disp->pixels + 341 * 64), vbls);

    // The tone the ROM wrote into the main sound buffer (heard in
    // compact_input_test.cpp).
    const uint8_t *sound = low + ram - 0x300;
    for (int i = 0; i < 370; i++)
        ASSERT_EQ(sound[2 * i], i % 10 >= 5 ? 0xFF : 0x00) << i;
}

INSTANTIATE_TEST_SUITE_P(Models, CompactModels,
                         ::testing::Values(ModelCase{"mac128k", 128}, ModelCase{"mac512k", 512},
                                           ModelCase{"mac512ke", 512}, ModelCase{"plus", 1024},
                                           ModelCase{"plus", 4096}, ModelCase{"se", 2048},
                                           ModelCase{"sefdhd", 4096}, ModelCase{"classic", 4096}),
                         [](const auto &info) {
                             return std::string(info.param.model) + "_" +
                                    std::to_string(info.param.ram_kb);
                         });

TEST_F(CompactBoot, CheckpointContinuesIdentically)
{
    for (const char *model : {"plus", "se"}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(boot(model, 1024));
        // Taken with a key and a mouse move on their way to the guest.
        run_frames(20);
        ASSERT_EQ(system_key_event(0x0B, 1), 0);
        ASSERT_EQ(system_mouse_event(1, 30, 16), 0);
        run_frames(1);
        std::string path = dir.file(std::string(model) + ".checkpoint");
        ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
        run_frames(13);
        std::vector<uint8_t> straight = ram_copy();
        std::vector<uint8_t> screen = screen_copy();
        EXPECT_EQ(be32(straight.data() + kKeyCount), 1u);
        EXPECT_NE(be32(straight.data() + kMouseX), 0u);

        config_t *restored = system_restore(path.c_str());
        ASSERT_NE(restored, nullptr);
        system_boot(restored, true, nullptr);
        run_frames(13);
        EXPECT_TRUE(screen_copy() == screen);
        EXPECT_TRUE(ram_copy() == straight);
    }
}

TEST_F(CompactBoot, RomOverlayAndMirrors)
{
    // Mac Plus: the ROM at 0 after reset; once PA4 is an output driven 0 the
    // RAM written at $600000 is what address 0 shows.
    ASSERT_TRUE(boot("plus", 1024));
    config_t *m = system_config();
    uint8_t *rom = memory_rom_ptr(m->memory);
    EXPECT_EQ(memory_read_32(0), be32(rom));
    memory_write_32(0x600010, 0xCAFEF00D);
    memory_write_8(0xEFE1FE + 0x1E00, 0x00);  // ORA: PA4 = 0
    memory_write_8(0xEFE1FE + 0x0600, 0x10);  // DDRA: PA4 an output
    EXPECT_EQ(memory_read_32(0x10), 0xCAFEF00Du);
    // 1 MB repeats through the 4 MB of RAM space.
    EXPECT_EQ(memory_read_32(0x100010), 0xCAFEF00Du);
    EXPECT_EQ(memory_read_32(0x300010), 0xCAFEF00Du);
    // Overlay off: $600000 no longer holds RAM; the ROM repeats in its window.
    EXPECT_EQ(memory_read_32(0x600010), 0xFFFFFFFFu);
    EXPECT_EQ(memory_read_32(0x400000), be32(rom));
    EXPECT_EQ(memory_read_32(0x420000), 0xFFFFFFFFu) << "second half of the ROM period";
    EXPECT_EQ(memory_read_32(0x440000), be32(rom));
    // Port A bit 6 = 0 moves the screen to the alternate buffer.
    display_t *disp = system_display();
    EXPECT_EQ(disp->pixels, memory_buffer_ptr(m->memory, m->ram_size - COMPACT_SCREEN_ALT));
    // The reset line puts the ROM back at 0.
    system_reset_devices();
    EXPECT_EQ(memory_read_32(0), be32(rom));

    // SE: the first read of the ROM window ends the overlay.
    ASSERT_TRUE(boot("se", 1024));
    m = system_config();
    rom = memory_rom_ptr(m->memory);
    EXPECT_EQ(memory_read_32(0), be32(rom));
    EXPECT_EQ(memory_read_8(0x400000), rom[0]);
    memory_write_32(0x10, 0x12345678);
    EXPECT_EQ(memory_read_32(0x10), 0x12345678u);
    EXPECT_EQ(memory_read_32(0x400004), be32(rom + 4));
    EXPECT_EQ(memory_read_32(0x440004), be32(rom + 4)) << "the ROM repeats through the window";
}

TEST_F(CompactBoot, TheBuiltInScreenTakesNoMonitorChoice)
{
    EXPECT_NE(boot_error("plus", 1024, "compact_9in"), "");
    EXPECT_NE(boot_error("se", 1024, "13in_rgb"), "");
    EXPECT_EQ(boot_error("classic", 1024, nullptr), "");
}

TEST_F(CompactBoot, TwoAndAHalfMegabytes)
{
    ASSERT_TRUE(boot("plus", 2560));
    memory_write_32(0x210000, 0x0BADCAFE);
    EXPECT_EQ(memory_read_32(0x290000), 0x0BADCAFEu);
    EXPECT_EQ(memory_read_32(0x390000), 0x0BADCAFEu);
}

TEST_F(CompactBoot, InterruptPriorities)
{
    ASSERT_TRUE(boot("plus", 1024));
    config_t *m = system_config();
    struct Step {
        uint32_t source;
        int active;
        uint32_t ipl;
    };
    // The SCC outranks the VIA; the SCSI gate shares the VIA's level.
    const Step steps[] = {
        {COMPACT_IRQ_VIA, 1, 1}, {COMPACT_IRQ_SCC, 1, 2},  {COMPACT_IRQ_VIA, 0, 2},
        {COMPACT_IRQ_SCC, 0, 0}, {COMPACT_IRQ_SCSI, 1, 1}, {COMPACT_IRQ_SCC, 1, 2},
        {COMPACT_IRQ_SCC, 0, 1}, {COMPACT_IRQ_SCSI, 0, 0},
    };
    for (const Step &s : steps) {
        compact_update_ipl(m, s.source, s.active);
        EXPECT_EQ(cpu_get_ipl(m->cpu), s.ipl) << s.source << " " << s.active;
    }
    // The 68K table of the other boards: the SCC at 4 above both VIAs.
    m->irq_pending = 0;
    EXPECT_EQ(board_irq_update(m, m68k_ipl_table, M68K_IRQ_VIA1, 1), 1u);
    EXPECT_EQ(board_irq_update(m, m68k_ipl_table, M68K_IRQ_SCC, 1), 4u);
    EXPECT_EQ(board_irq_update(m, m68k_ipl_table, M68K_IRQ_SCC, 0), 1u);
    EXPECT_EQ(board_irq_update(m, m68k_ipl_table, M68K_IRQ_VIA1, 0), 0u);
}

TEST(CompactPwm, SpeedFromSoundBufferBytes)
{
    // The 6-bit value at position 20 of the drive-speed sequence.
    unsigned s = 11;
    for (int n = 0; n < 20; n++)
        s = (((s ^ (s >> 1)) << 5) & 0x20) | (s >> 1);
    std::vector<uint8_t> buffer(2 * 370);
    for (int i = 0; i < 370; i++)
        buffer[2 * i + 1] = (uint8_t)(0xC0 | s);
    EXPECT_DOUBLE_EQ(compact_pwm_speed(buffer.data(), 370), 500.0);
    EXPECT_DOUBLE_EQ(compact_pwm_speed(nullptr, 370), 0.0);
    std::vector<uint8_t> zeros(2 * 370);
    EXPECT_DOUBLE_EQ(compact_pwm_speed(zeros.data(), 370), 0.0) << "value 0 is never valid";
}

}  // namespace
