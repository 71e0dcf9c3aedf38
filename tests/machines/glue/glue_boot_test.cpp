// The GLUE boards, and the MDU boards that share the test ROM, booted
// through machine.boot with a ROM of the tests' own (glue_rom.68020.s),
// check-summed so that ROM identification takes it for the model's ROM: the
// machine turns the overlay off, sizes RAM, takes VIA interrupts, reads a
// block over SCSI and a key over ADB (through Egret on the IIsi), and a
// checkpoint taken mid-run continues to the same RAM. Then the GLUE board's
// own wiring: the RAM mirror, the I/O island, NuBus slot interrupts on VIA2,
// the AMU's 24-bit mode and the IIcx's soft power.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_boot.h"
#include "core/config/machine_model.h"
#include "core/config/rom.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/nubus/cards/se30_video.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/asc.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/peripherals/sound/wav.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/glue/glue.h"
#include "machines/mdu/mdu.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_boot.h"
#include "support/glue_rom.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// What the ROM keeps in low memory (see glue_rom.68020.s).
constexpr uint32_t kMemTop = 0x108;
constexpr uint32_t kTicks = 0x200;
constexpr uint32_t kVbls = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kKeyCount = 0x20C;
constexpr uint32_t kSlotIrqs = 0x210;
constexpr uint32_t kSlotPins = 0x214;
constexpr uint32_t kScsiResult = 0x218;
constexpr uint32_t kScsiStatus = 0x219;
constexpr uint32_t kKeyLog = 0x220;
constexpr uint32_t kPicDepth = 0x230;
constexpr uint32_t kBlock = 0x1000;
constexpr uint32_t kVia1 = 0x50000000;
constexpr uint32_t kVia2 = 0x50002000;
constexpr uint32_t kRbv = 0x50026000;
constexpr int kKeyB = 0x0B;

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint8_t block_byte(size_t i)
{
    return (uint8_t)(i * 7 + 3);
}

class GlueBoot : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    // Boots the model with the test ROM through machine.boot and puts a
    // disk with a known first block at SCSI id 0; the ROM has not run yet.
    // No video card by default: the tests have no declaration ROM for one.
    bool boot(const char *model, uint32_t ram_kb, const char *slots = "9=none")
    {
        std::string error = tqtest::boot_glue_test_rom(model, ram_kb, slots, dir.path());
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return false;
        }
        return tqtest::attach_test_disk(dir.path(), block_byte);
    }
};

struct ModelCase {
    const char *model;
    uint32_t ram_kb;
    const char *slots = "9=none";  // NULL: the model's own cards (the SE/30's screen)
    const char *second = "via2";   // the second interrupt chip: VIA2, or the MDU's RBV
    uint32_t first_bank_kb = 0;    // what the ROM's sizing finds when not all of the RAM
};

class GlueModels : public GlueBoot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(GlueModels, BootsSizesRamAndTakesInterrupts)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb, c.slots));
    config_t *m = system_config();
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.push_back(m->parts.parts[i].name);
    for (const char *p : {"memory", "cpu", "scheduler", "irq", "rtc", "scc", "appletalk", "via1",
                          c.second, "adb", "images", "scsi", "asc", "floppy", "nubus", "mmu"})
        EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;

    tqtest::run_frames(30);
    const uint8_t *low = memory_buffer_ptr(m->memory, 0);
    EXPECT_EQ(be32(low + kMemTop), (c.first_bank_kb ? c.first_bank_kb : c.ram_kb) * 1024)
        << "RAM sizing";
    EXPECT_GT(be32(low + kPasses), 0u);
    uint32_t ticks0 = be32(low + kTicks), vbls0 = be32(low + kVbls);
    EXPECT_GT(vbls0, 0u);
    tqtest::run_frames(60);
    // One tick per frame; timer 1 every $1000 VIA ticks (about 191 Hz).
    EXPECT_NEAR(be32(low + kVbls) - vbls0, 60u, 1u);
    EXPECT_NEAR(be32(low + kTicks) - ticks0, 191u, 3u);

    // The ROM's SCSI read of block 0 from target 0.
    EXPECT_EQ(low[kScsiResult], 0) << "the step that failed";
    EXPECT_EQ(low[kScsiStatus], 0) << "GOOD status";
    int wrong = 0;
    for (size_t i = 0; i < 512; i++)
        wrong += low[kBlock + i] != block_byte(i);
    EXPECT_EQ(wrong, 0);

    // A key over ADB, press and release.
    EXPECT_EQ(be32(low + kKeyCount), 0u);
    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    tqtest::run_frames(10);
    ASSERT_EQ(system_key_event(kKeyB, 0), 0);
    tqtest::run_frames(10);
    ASSERT_EQ(be32(low + kKeyCount), 2u);
    EXPECT_EQ(low[kKeyLog], kKeyB);
    EXPECT_EQ(low[kKeyLog + 1], kKeyB | 0x80);
}

TEST_P(GlueModels, CheckpointContinuesIdentically)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb, c.slots));
    tqtest::run_frames(20);
    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    // Through the family's own operation: the GLUE's VIA2 or the MDU's RBV.
    config_t *m = system_config();
    ASSERT_EQ(m->model->ops->nubus_irq(m, 0xA, 1), 0);
    tqtest::run_frames(1);
    // The RBV boards: an 8-bit screen asked of the ROM just before the
    // checkpoint, so that both runs set the depth, load the colour table and
    // draw the picture.
    if (std::string(c.second) == "rbv")
        memory_buffer_ptr(m->memory, 0)[kPicDepth] = 4;
    std::string path = dir.file("board.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    tqtest::run_frames(13);
    std::vector<uint8_t> straight = tqtest::ram_copy();
    std::vector<uint8_t> straight_screen = tqtest::screen_rgba();
    EXPECT_EQ(be32(straight.data() + kKeyCount), 1u);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    // Slot $A still asserted: in the GLUE's slot lines, or pending in the RBV's
    // RvSInt (0 = asserted; the video's bit 6 left out).
    if (std::string(c.second) == "via2") {
        EXPECT_EQ(static_cast<glue_board_t *>(restored->board)->slot_irq, 0x02);
    } else {
        EXPECT_EQ(memory_read_8(kRbv + 0x02) & 0x3F, 0x3D);
    }
    tqtest::run_frames(13);
    EXPECT_TRUE(tqtest::ram_copy() == straight);
    EXPECT_TRUE(tqtest::screen_rgba() == straight_screen);
    if (std::string(c.second) == "rbv") {
        EXPECT_EQ(system_display()->format, (uint32_t)DISPLAY_8BPP_CLUT);
    }
}

// The ROM's wavetable square wave: $50000 / $8000 = 10 table entries per
// sample over a 512-entry table, so one period per 51.2 samples.
TEST_P(GlueModels, TheAscToneIsHeardAtItsFrequency)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_TRUE(boot(c.model, c.ram_kb, c.slots));
    config_t *m = system_config();
    tqtest::run_frames(10);
    using soundtest::Owned;
    ASSERT_EQ(Owned{soundtest::call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    tqtest::run_frames(60);
    std::string path = dir.file("asc_tone.wav");
    Owned frames{soundtest::call("machine.sound.capture.stop", {val_str(path.c_str())})};
    ASSERT_EQ(frames.v.kind, (uint32_t)VK_UINT) << soundtest::error_of(frames.v);
    asc_t *asc = std::string(c.second) == "via2" ? static_cast<glue_board_t *>(m->board)->asc
                                                 : static_cast<mdu_board_t *>(m->board)->asc;
    uint32_t rate = asc_rate(asc);
    ASSERT_GT(rate, 0u);
    EXPECT_NEAR((double)frames.v.u, rate, rate / 20.0);
    const double expected = rate / 51.2;

    int16_t *samples = nullptr;
    size_t count = 0;
    uint32_t file_rate = 0;
    int channels = 0;
    char error[256] = "";
    ASSERT_EQ(wav_read(path.c_str(), &samples, &count, &file_rate, &channels, error, sizeof error),
              0)
        << error;
    std::free(samples);
    EXPECT_EQ(file_rate, rate);
    std::string out;
    ASSERT_EQ(soundtest::run(std::string(soundtest::kSox) + " " + path + " -n stat -freq", &out),
              0);
    std::istringstream lines(out);
    std::string line;
    double best = -1, peak = 0;
    while (std::getline(lines, line)) {
        double f, power;
        char extra;
        if (std::sscanf(line.c_str(), "%lf %lf %c", &f, &power, &extra) == 2 && power > best) {
            best = power;
            peak = f;
        }
    }
    // One bin of sox's 4096-point spectrum is about 5.4 Hz.
    EXPECT_NEAR(peak, expected, 6.0) << out.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Models, GlueModels,
    ::testing::Values(ModelCase{"macii", 8192}, ModelCase{"macii", 4096},
                      ModelCase{"macii_pmmu", 8192}, ModelCase{"maciifdhd", 2048},
                      ModelCase{"iix", 8192}, ModelCase{"iicx", 4096},
                      ModelCase{"se30", 8192, nullptr}, ModelCase{"iici", 4096, nullptr, "rbv"},
                      ModelCase{"iici", 8192, nullptr, "rbv", 4096},
                      ModelCase{"iisi", 9216, nullptr, "rbv", 1024}),
    [](const auto &info) {
        return std::string(info.param.model) + "_" + std::to_string(info.param.ram_kb);
    });

TEST_F(GlueBoot, SlotInterruptReachesTheGuestThroughVia2)
{
    ASSERT_TRUE(boot("macii", 8192));
    config_t *m = system_config();
    tqtest::run_frames(10);
    const uint8_t *low = memory_buffer_ptr(m->memory, 0);
    EXPECT_EQ(be32(low + kSlotIrqs), 0u);
    // Slot $B: VIA2 input A2 low and CA1 low.
    ASSERT_EQ(glue_nubus_irq(m, 0xB, 1), 0);
    EXPECT_EQ(via_get_input(m->via2, 0) & 0x7F, 0x7B);
    tqtest::run_frames(2);
    EXPECT_EQ(be32(low + kSlotIrqs), 1u);
    EXPECT_EQ(low[kSlotPins] & 0x7F, 0x7B);
    glue_nubus_irq(m, 0xB, 0);
    EXPECT_EQ(via_get_input(m->via2, 0) & 0x7F, 0x7F);
    EXPECT_EQ(nubus_slot_irq_mask_from_via(m->via2), 0);
    // Slots outside $9-$E and indices above 6 change nothing.
    glue_nubus_irq(m, 0xF, 1);
    glue_slot_irq(m, 7, 1);
    EXPECT_EQ(via_get_input(m->via2, 0) & 0x7F, 0x7F);
    tqtest::run_frames(2);
    EXPECT_EQ(be32(low + kSlotIrqs), 1u);
}

// The Macintosh II's own video card has no declaration ROM here, so its slot
// stays empty; a checkpoint of that machine still restores.
TEST_F(GlueBoot, CheckpointWithACardThatCouldNotBeSeatedRestores)
{
    ASSERT_TRUE(boot("macii", 4096, nullptr));
    config_t *m = system_config();
    ASSERT_EQ(nubus_card_at(m->nubus, 9), nullptr);
    tqtest::run_frames(5);
    std::vector<uint8_t> before = tqtest::ram_copy();
    std::string path = dir.file("macii.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    EXPECT_EQ(nubus_card_at(restored->nubus, 9), nullptr);
    EXPECT_EQ(tqtest::ram_copy(), before);
}

TEST_F(GlueBoot, RamRepeatsOnceUnlessOneFourOrSixteenMegabytes)
{
    struct Case {
        uint32_t ram_kb;
        uint32_t probe;
        bool mirrored;
    };
    const Case cases[] = {{8192, 0x00900000, true},
                          {4096, 0x00500000, false},
                          {2048, 0x00300000, true},
                          {16384, 0x01100000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ram_kb);
        ASSERT_TRUE(boot("macii", c.ram_kb));
        memory_write_8(c.probe & 0xFFFFF, 0x5C);  // RAM (the overlay covers only the ROM size)
        uint32_t base = c.probe - c.ram_kb * 1024;
        memory_write_8(base, 0xA7);
        EXPECT_EQ(memory_read_8(c.probe), c.mirrored ? 0xA7 : 0xFF);
        system_shutdown();
    }
}

TEST_F(GlueBoot, OverlayIoIslandAndRomWindow)
{
    ASSERT_TRUE(boot("macii", 8192));
    config_t *m = system_config();
    const uint8_t *rom = memory_rom_ptr(m->memory);
    // The ROM at 0 until VIA1 PA4 goes 0, and always at $40000000 repeating.
    EXPECT_EQ(memory_read_32(4), be32(rom + 4));
    EXPECT_EQ(memory_read_32(0x40000004), be32(rom + 4));
    EXPECT_EQ(memory_read_32(0x40040004), be32(rom + 4));
    memory_write_8(kVia1 + 0x0600, 0x10);  // DDRA: PA4 an output
    memory_write_8(kVia1 + 0x0200, 0x00);  // ORA: PA4 = 0
    memory_write_32(4, 0x12345678);
    EXPECT_EQ(memory_read_32(4), 0x12345678u);
    // The island repeats every 128 KB through $50000000-$5FFFFFFF; VIA2's
    // DDRB through a mirror.
    memory_write_8(kVia2 + 0x0400, 0x5A);
    EXPECT_EQ(memory_read_8(0x50020000 + 0x2000 + 0x0400), 0x5A);
    EXPECT_EQ(memory_read_8(0x5FFE0000 + 0x2000 + 0x0400), 0x5A);
    // Offsets no window claims read $FF.
    EXPECT_EQ(memory_read_8(0x50008000), 0xFF);
    EXPECT_EQ(memory_read_8(0x50018000), 0xFF);
    // The ASC's sound RAM through its window.
    memory_write_8(0x50014123, 0x3C);
    EXPECT_EQ(static_cast<glue_board_t *>(m->board)->asc->ram[0x123], 0x3C);
}

// A host region marked direct: the board's host-page step leaves it alone
// (no slot alias either); the II's direct step maps its pages onto its
// memory with its writable flag, but not a page a device claims.
TEST_F(GlueBoot, DirectHostRegionsMapWhereNoDeviceClaimsThePage)
{
    ASSERT_TRUE(boot("macii", 8192));
    config_t *m = system_config();
    auto *b = static_cast<glue_board_t *>(m->board);
    std::vector<uint8_t> host(0x3000);
    memory_map_host_region(m->memory, "direct", host.data(), 0xFC000000, 0x3000,
                           1 | MEMORY_HOST_DIRECT);
    uint8_t device = 0;
    memory_ops_t ops = {};
    memory_map_add(m->memory, 0xFC001000, 0x1000, "device", &ops, &device);
    mmu_foreach_host_page(b->mmu, memory_map_ram_page, true);
    EXPECT_EQ(memory_page_entry(0xFC000)->host, nullptr);
    EXPECT_NE(memory_page_entry(0xC00)->host, host.data()) << "no slot alias";

    glue_map_direct_regions(m);
    const memory_page_t *first = memory_page_entry(0xFC000);
    EXPECT_EQ(first->host, host.data());
    EXPECT_EQ(first->writable, 1u);
    EXPECT_EQ(memory_page_entry(0xFC001)->data, &device) << "the device keeps its page";
    EXPECT_EQ(memory_page_entry(0xFC002)->host, host.data() + 0x2000);
    memory_map_remove(m->memory, 0xFC001000, &device);
}

TEST_F(GlueBoot, Via2PortB3DrivesTheAmuOfThePlainMacII)
{
    ASSERT_TRUE(boot("macii", 8192));
    config_t *m = system_config();
    auto *b = static_cast<glue_board_t *>(m->board);
    ASSERT_NE(b->amu, nullptr);
    via_set_input_pin(m->via1, 0, 5, 1);
    uint8_t ddra_via1 = 0x3C;
    memory_write_8(kVia1 + 0x0600, ddra_via1);  // VIA1 DDRA, reached at $F00000 below
    // PB3 an output driven 0: 24-bit mode; $F00000 reaches VIA1.
    memory_write_8(kVia2 + 0x0000, 0x00);
    memory_write_8(kVia2 + 0x0400, 0x08);
    EXPECT_TRUE(b->amu->in24);
    EXPECT_EQ(memory_read_8(0xF00000 + 0x0600), ddra_via1);
    // The ROM at $800000.
    EXPECT_EQ(memory_read_32(0x800004), be32(memory_rom_ptr(m->memory) + 4));
    // PB3 = 1: back to 32 bits, the RAM mirror at $800000 again.
    memory_write_8(kVia2 + 0x0000, 0x08);
    EXPECT_FALSE(b->amu->in24);
    memory_write_8(0x10, 0x42);
    EXPECT_EQ(memory_read_8(0x800010), 0x42);
    // The models with a PMMU have no AMU.
    system_shutdown();
    ASSERT_TRUE(boot("macii_pmmu", 8192));
    EXPECT_EQ(static_cast<glue_board_t *>(system_config()->board)->amu, nullptr);
}

// The 68030 models are built with the 68030 PMMU, its transparent
// translation over the I/O and slot spaces, and their own VIA2 inputs.
TEST_F(GlueBoot, The68030ModelsAreBuilt)
{
    struct Case {
        const char *model;
        uint8_t via2_b3;  // VIA2 input PB3
    };
    for (const Case &c : {Case{"iix", 0}, Case{"iicx", 1}, Case{"se30", 0}}) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(boot(c.model, 8192, std::string(c.model) == "se30" ? nullptr : "9=none"));
        config_t *m = system_config();
        auto *b = static_cast<glue_board_t *>(m->board);
        ASSERT_NE(b->mmu, nullptr);
        EXPECT_EQ(b->mmu->kind, MMU_KIND_68030);
        // The CPU's reset has cleared the enable bit; the ROM sets it again.
        EXPECT_EQ(b->mmu->tt0, 0xF00F0043u);
        EXPECT_EQ(b->mmu->tt1, 0xF00F0043u);
        EXPECT_EQ(b->amu, nullptr);
        EXPECT_EQ(via_get_input(m->via2, 1) >> 3 & 1, c.via2_b3);
        EXPECT_EQ(memory_read_32(4), be32(memory_rom_ptr(m->memory) + 4)) << "overlay on";
        system_shutdown();
    }
}

TEST_F(GlueBoot, IIcxSoftPowerNeedsArmingFirst)
{
    ASSERT_TRUE(boot("iicx", 8192));
    config_t *m = system_config();
    tqtest::LogCapture log({"board"}, 1);
    memory_write_8(kVia2 + 0x0400, 0x04);  // DDRB: PB2 an output
    ASSERT_TRUE(scheduler_run(m->scheduler, 0));
    memory_write_8(kVia2, 0x00);  // 0 alone does nothing
    EXPECT_TRUE(scheduler_is_running(m->scheduler));
    memory_write_8(kVia2, 0x04);
    EXPECT_TRUE(scheduler_is_running(m->scheduler));
    memory_write_8(kVia2, 0x00);
    EXPECT_FALSE(scheduler_is_running(m->scheduler));
    EXPECT_TRUE(log.contains("IIcx soft power-off (VIA2 PB2 = 0)")) << log.text();
}

// The SE/30's screen: a pseudo card in slot $E whose two pages VIA1 PA6
// chooses, its RAM at $FE000000 and repeating through $FEExxxxx, its
// declaration ROM read-only at $FEFF8000.
TEST_F(GlueBoot, Se30VideoPagesAndWindows)
{
    ASSERT_TRUE(boot("se30", 8192, nullptr));
    config_t *m = system_config();
    auto *b = static_cast<glue_board_t *>(m->board);
    ASSERT_NE(b->se30_card, nullptr);
    ASSERT_NE(b->se30_vram, nullptr);
    display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 512u);
    EXPECT_EQ(d->height, 342u);
    EXPECT_EQ(d->stride, 64u);
    EXPECT_EQ(d->format, DISPLAY_1BPP);
    EXPECT_EQ(d->pixels, b->se30_vram + 0x8040);
    EXPECT_EQ(b->se30_card->ops->framebuffer_base(b->se30_card), 0xFE008040u);
    EXPECT_EQ(d->pixels[0], 0xFF) << "both screens filled with ones";
    EXPECT_EQ(b->se30_vram[0x40], 0xFF);

    // Page 0 through VIA1 PA6 (an output driven 0).
    memory_write_8(kVia1 + 0x0200, 0x00);
    memory_write_8(kVia1 + 0x0600, 0x40);
    EXPECT_EQ(d->pixels, b->se30_vram + 0x40);
    EXPECT_EQ(b->se30_card->ops->framebuffer_base(b->se30_card), 0xFE000040u);

    memory_write_32(0xFE000040, 0x12345678);
    EXPECT_EQ(be32(d->pixels), 0x12345678u);
    EXPECT_EQ(memory_read_32(0xFEE00040), 0x12345678u);
    EXPECT_EQ(memory_read_32(0xFEE30040), 0x12345678u);
    memory_write_8(0xFEEF8041, 0xAB);
    EXPECT_EQ(b->se30_vram[0x8041], 0xAB);
    ASSERT_NE(b->se30_vrom, nullptr) << "the substitute declaration ROM";
    uint32_t last = be32(b->se30_vrom + 0x7FFC);
    EXPECT_EQ(memory_read_32(0xFEFFFFFC), last);
    memory_write_32(0xFEFFFFFC, ~last);
    EXPECT_EQ(memory_read_32(0xFEFFFFFC), last) << "the ROM is read-only";
}

// The SE/30's video window at $FEE00000 is 1 MiB: every 64 KiB of it shows
// the video RAM again, up to its last page, and the page after it is none
// of the screen's.
TEST_F(GlueBoot, Se30VideoWindowIsOneMegabyte)
{
    ASSERT_TRUE(boot("se30", 8192, nullptr));
    auto *b = static_cast<glue_board_t *>(system_config()->board);
    ASSERT_NE(b->se30_vram, nullptr);
    const struct {
        uint32_t address;
        bool aliases;
        uint32_t offset;  // into the video RAM
    } cases[] = {
        {0xFEE00000, true, 0x0000}, {0xFEE10000, true, 0x0000},  {0xFEEFF000, true, 0xF000},
        {0xFEEFFFFC, true, 0xFFFC}, {0xFEF00000, false, 0x0000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        std::vector<uint8_t> before(b->se30_vram, b->se30_vram + SE30_VRAM_SIZE);
        b->se30_vram[c.offset] = 0x3C;
        if (c.aliases)
            EXPECT_EQ(memory_read_8(c.address), 0x3C);
        else
            EXPECT_NE(memory_read_8(c.address), 0x3C);
        memory_write_8(c.address, 0xA5);
        if (c.aliases) {
            EXPECT_EQ(b->se30_vram[c.offset], 0xA5);
        } else {
            EXPECT_EQ(b->se30_vram[c.offset], 0x3C);
            b->se30_vram[c.offset] = before[c.offset];
            EXPECT_TRUE(std::equal(before.begin(), before.end(), b->se30_vram))
                << "the video RAM is not written";
        }
    }
}

// The ROM's picture on the SE/30's screen, read back through the host's
// conversion: 1 bits black, 0 bits white.
TEST_F(GlueBoot, Se30ShowsTheRomsPicture)
{
    ASSERT_TRUE(boot("se30", 8192, nullptr));
    tqtest::run_frames(5);
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->width, 512u);
    ASSERT_EQ(d->height, 342u);
    std::vector<uint8_t> screen = tqtest::screen_rgba();
    int wrong = 0;
    for (uint32_t y = 0; y < d->height; y++)
        for (uint32_t x = 0; x < d->width; x++) {
            uint8_t byte = (uint8_t)(3 * y + x / 8);
            uint8_t want = (byte >> (7 - x % 8) & 1) ? 0 : 255;
            const uint8_t *px = screen.data() + 4 * ((size_t)y * d->width + x);
            wrong += px[0] != want || px[1] != want || px[2] != want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(GlueBoot, Se30FrameRaisesTheSlotEInterruptBriefly)
{
    ASSERT_TRUE(boot("se30", 8192, nullptr));
    config_t *m = system_config();
    constexpr uint8_t kSlotE = 1 << 5;
    // VBL interrupts off (PB6 an output driven 1): a frame asserts nothing.
    memory_write_8(kVia1 + 0x0000, 0x40);
    memory_write_8(kVia1 + 0x0400, 0x40);
    glue_frame_hook(m);
    EXPECT_EQ(via_get_input(m->via2, 0) & kSlotE, kSlotE);
    // PB6 low: the frame asserts slot $E, released 15.7 microseconds later.
    memory_write_8(kVia1 + 0x0000, 0x00);
    glue_frame_hook(m);
    EXPECT_EQ(via_get_input(m->via2, 0) & kSlotE, 0);
    double due = scheduler_now_ns(m->scheduler) + 15700;
    while (scheduler_now_ns(m->scheduler) < due - 2000)
        scheduler_run_cycles(m->scheduler, 1);
    EXPECT_EQ(via_get_input(m->via2, 0) & kSlotE, 0);
    while (scheduler_now_ns(m->scheduler) < due + 2000)
        scheduler_run_cycles(m->scheduler, 1);
    EXPECT_EQ(via_get_input(m->via2, 0) & kSlotE, kSlotE);
    // Writing PB6 = 1 also releases it.
    glue_frame_hook(m);
    memory_write_8(kVia1 + 0x0000, 0x40);
    EXPECT_EQ(via_get_input(m->via2, 0) & kSlotE, kSlotE);
}

}  // namespace
