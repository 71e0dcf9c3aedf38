// The MCU boards booted through machine.boot with a ROM of the tests' own
// (quadra_rom.68040.s), check-summed so that ROM identification takes it
// for the model's ROM: the machine drops the overlay, sizes bank A, takes
// VIA interrupts and the DAFB's frame interrupt through VIA2, shows its
// picture on the DAFB, plays a tone on the ASC (measured with sox), reads a
// key over ADB and copies an HFS volume made by hfsutils from one SCSI disk
// to another through the 53C96, which hfsutils then reads back; a
// checkpoint continues identically. Then the board's own wiring: bank
// layouts, the memory controller's latch, the VIA inputs, the combined
// interrupts of the Quadra 900/950 and the shared I/O's slot mask and
// register block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/value.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/sound/asc.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/peripherals/video/dafb.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/mcu/mcu.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_checks.h"
#include "support/log_capture.h"
#include "support/quadra_boot_fixture.h"

namespace {

using namespace quadratest;

constexpr uint32_t kVia2 = 0x50002000;
constexpr uint32_t kMcu = 0x5000E000;
constexpr uint32_t kYancc = 0x50028000;
constexpr uint32_t kSonic = 0x5000A000;
constexpr uint32_t kProm = 0x50008000;
constexpr uint32_t kMB = 1024 * 1024;

mcu_board_t *mcu(config_t *m)
{
    return static_cast<mcu_board_t *>(m->board);
}

using McuBoot = quadratest::QuadraBoot;

struct ModelCase {
    const char *model;
    uint32_t ram_kb;
    uint32_t bank_a_kb;
};

class McuModels : public McuBoot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(McuModels, BuildsRunsTheRomAndCopiesTheVolume)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    config_t *m = system_config();
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.push_back(m->parts.parts[i].name);
    std::vector<std::string> order = {"memory", "cpu",       "scheduler", "irq",  "rtc",
                                      "scc",    "appletalk", "via1",      "via2", "adb",
                                      "images", "scsi",      "scsi96"};
    if (std::string(c.model) != "q700")
        order.insert(order.end(), {"scsi2", "scsi96_ext"});
    order.insert(order.end(), {"sonic", "asc", "floppy"});
    if (std::string(c.model) != "q700")
        order.insert(order.end(), {"caboose", "scc_iop", "swim_iop"});
    order.insert(order.end(), {"dafb.monitor", "dafb", "mcu"});
    auto at = names.begin();
    for (const std::string &p : order) {
        auto found = std::find(at, names.end(), p);
        ASSERT_NE(found, names.end()) << p << " missing or out of order";
        at = found + 1;
    }
    EXPECT_EQ(std::find(names.begin(), names.end(), "mmu"), names.end());

    run_frames(60);
    EXPECT_EQ(be32(low() + kMemTop), c.bank_a_kb * 1024) << "bank A";
    EXPECT_GT(be32(low() + kPasses), 0u);
    uint32_t ticks0 = be32(low() + kTicks), vbls0 = be32(low() + kVbls);
    uint32_t video0 = be32(low() + kVideoIrqs);
    EXPECT_GT(vbls0, 0u);
    run_frames(60);
    EXPECT_NEAR(be32(low() + kVbls) - vbls0, 60u, 1u);
    EXPECT_GT(be32(low() + kTicks) - ticks0, 100u);
    // The DAFB's frames at the programmed 70.3 Hz reach the ROM through VIA2.
    double seconds = 60.0 * 16625103 / 1e9;
    EXPECT_NEAR(be32(low() + kVideoIrqs) - video0, seconds * 1e9 / 14219435.0, 3.0);
    EXPECT_EQ(be32(low() + kSlotIrqs), be32(low() + kVideoIrqs));

    expect_copied();

    // The picture through the host's conversion.
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->width, 640u);
    ASSERT_EQ(d->height, 480u);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(tqtest::quadra_picture_errors(d), 0);
}

TEST_P(McuModels, ResetAndACheckpointContinueIdentically)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    run_frames(40);
    config_t *m = system_config();
    ASSERT_EQ(m->model->ops->nubus_irq(m, 0xA, 1), 0);
    if (std::string(c.model) == "q700") {
        ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    }
    run_frames(1);
    tqtest::expect_checkpoint_continues(dir.path(), 13, [](config_t *machine) {
        EXPECT_EQ(mcu(machine)->q.slot_mask & 0x02, 0x02) << "slot $A still asserted";
    });
    std::vector<uint8_t> straight_screen = screen_rgba();

    // A warm reset: the overlay back on, the DAFB blanked; the ROM runs
    // again and draws its picture again.
    system_reset();
    EXPECT_EQ(memory_read_32(4), be32(memory_rom_ptr(system_config()->memory) + 4));
    EXPECT_EQ(mcu(system_config())->q.dafb->blanked, 1);
    run_frames(60);
    EXPECT_EQ(system_display()->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_TRUE(screen_rgba() == straight_screen);
}

INSTANTIATE_TEST_SUITE_P(Models, McuModels,
                         ::testing::Values(ModelCase{"q700", 20480, 4096},
                                           ModelCase{"q900", 16384, 16384},
                                           ModelCase{"q950", 49152, 32768}),
                         [](const auto &info) { return std::string(info.param.model); });

TEST_F(McuBoot, TheQuadra700ReadsAKeyOverAdb)
{
    ASSERT_TRUE(boot("q700", 8192, false));
    run_frames(20);
    EXPECT_EQ(be32(low() + kKeyCount), 0u);
    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    run_frames(10);
    ASSERT_EQ(system_key_event(kKeyB, 0), 0);
    run_frames(10);
    ASSERT_EQ(be32(low() + kKeyCount), 2u);
    EXPECT_EQ(low()[kKeyLog], kKeyB);
    EXPECT_EQ(low()[kKeyLog + 1], kKeyB | 0x80);
}

// The ROM's wavetable square wave: one period per 51.2 samples.
TEST_F(McuBoot, TheAscToneIsHeardAtItsFrequency)
{
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_TRUE(boot("q700", 8192, false));
    config_t *m = system_config();
    run_frames(10);
    using soundtest::Owned;
    ASSERT_EQ(Owned{soundtest::call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    run_frames(60);
    std::string path = dir.file("asc_tone.wav");
    Owned frames{soundtest::call("machine.sound.capture.stop", {val_str(path.c_str())})};
    ASSERT_EQ(frames.v.kind, (uint32_t)VK_UINT) << soundtest::error_of(frames.v);
    uint32_t rate = asc_rate(mcu(m)->q.asc);
    ASSERT_GT(rate, 0u);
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
    EXPECT_NEAR(peak, rate / 51.2, 6.0) << out.substr(0, 400);
}

TEST(McuLayout, BanksFromInstalledRam)
{
    struct Case {
        const mcu_island_t *island;
        uint32_t ram_mb;
        std::vector<uint32_t> sizes_mb, offsets_mb;
    };
    const Case cases[] = {
        {&mcu_island_q700, 20, {4, 16}, {0, 4}},
        {&mcu_island_q700, 12, {12}, {0}},
        {&mcu_island_q700, 68, {4, 64}, {0, 4}},
        {&mcu_island_q700, 8, {4, 4}, {0, 4}},
        {&mcu_island_q700, 4, {4}, {0}},
        {&mcu_island_q900, 48, {32, 16}, {0, 32}},
        {&mcu_island_q900, 256, {64, 64, 64, 64}, {0, 64, 128, 192}},
        {&mcu_island_q950, 0, {}, {}},
        {&mcu_island_q950, 6, {6}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.island->via1_id << " " << c.ram_mb << " MB");
        uint32_t size[4], offset[4];
        uint32_t count = mcu_bank_layout(c.ram_mb * kMB, c.island, size, offset);
        ASSERT_EQ(count, c.sizes_mb.size());
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_EQ(size[i], c.sizes_mb[i] * kMB);
            EXPECT_EQ(offset[i], c.offsets_mb[i] * kMB);
        }
    }
}

TEST_F(McuBoot, TheLatchMovesBankB)
{
    ASSERT_TRUE(boot("q700", 20480, false));
    config_t *m = system_config();
    memory_read_8(0x40000000);  // the aperture drops the overlay
    memory_write_8(64 * kMB + 0x10, 0x5C);
    EXPECT_EQ(memory_read_8(64 * kMB + 0x10), 0x5C) << "bank B at 64 MB";
    // DMA and the translated CPU see the banks where the CPU's pages are.
    mmu_t *ctx = memory_mmu_of(m->memory);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(mmu_phys_read8(ctx, 64 * kMB + 0x10), 0x5C);
    ASSERT_TRUE(mmu_phys_write8(ctx, 64 * kMB + 0x20, 0xA7));
    EXPECT_EQ(memory_read_8(64 * kMB + 0x20), 0xA7);
    EXPECT_NE(memory_read_8(4 * kMB + 0x20), 0xA7) << "not the linear offset";
    EXPECT_EQ(memory_read_8(kMcu + 2), 0);
    EXPECT_EQ(memory_read_8(kMcu + 3), 0) << "latch bit 0 of $30810";
    EXPECT_EQ(memory_read_8(kMcu + 19), 1) << "latch bit 4";
    for (uint32_t o : {3u, 7u, 11u, 15u, 19u})
        memory_write_8(kMcu + o, 0);
    memory_write_8(kMcu + 23, 1);
    tqtest::LogCapture log({"board"}, 2);
    memory_write_8(kMcu + 0xA0, 0);
    EXPECT_EQ(mcu(m)->q.overlay.active, 0);
    EXPECT_EQ(mcu(m)->bank_base[1], 128 * kMB);
    EXPECT_TRUE(log.contains("Orwell latch banks: A=$00000000 B=$08000000")) << log.text();
    EXPECT_EQ(memory_read_8(128 * kMB + 0x10), 0x5C) << "bank B moved";
    EXPECT_EQ(mmu_phys_read8(ctx, 128 * kMB + 0x10), 0x5C) << "and the physical view with it";
    EXPECT_EQ(memory_read_8(0x10 + 4 * kMB), memory_read_8(0x10)) << "bank A repeats";
    memory_write_8(kMcu + 0xA4, 0);
    EXPECT_TRUE(log.contains("Orwell latch $0A4")) << log.text();
}

TEST_F(McuBoot, ARestoreRefusesABankTheLatchCannotPlace)
{
    ASSERT_TRUE(boot("q700", 20480, false));
    memory_read_8(0x40000000);  // the overlay off: a restore lays the banks out
    mcu_board_t *b = mcu(system_config());
    const uint32_t laid[4] = {b->bank_base[0], b->bank_base[1], b->bank_base[2], b->bank_base[3]};
    // Each base saved where no latch puts a bank: over the ROM, off a 4 MB
    // boundary, at the top of the map, past 252 MB.
    const struct {
        int bank;
        uint32_t base;
    } forged[] = {{1, 0x40000000}, {1, 0x00400800}, {2, 0xFFFFF000}, {0, 0x10000000}};
    std::string path = dir.file("board.checkpoint");
    for (const auto &c : forged) {
        SCOPED_TRACE(testing::Message() << "bank " << c.bank << " at " << c.base);
        std::copy(laid, laid + 4, b->bank_base);
        b->bank_base[c.bank] = c.base;
        ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
        tqtest::LogCapture log({"board"}, 0);
        EXPECT_EQ(system_restore(path.c_str()), nullptr);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
    }
    std::copy(laid, laid + 4, b->bank_base);
}

TEST_F(McuBoot, ViaInputsAndInterruptRouting)
{
    struct Case {
        const char *model;
        uint8_t via1_a, via2_pb5;
    };
    for (const Case &c : {Case{"q700", 0xC1, 0}, Case{"q900", 0xD1, 0}, Case{"q950", 0x91, 1}}) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(boot(c.model, 20480, false));
        config_t *m = system_config();
        EXPECT_EQ(via_get_input(m->via1, 0), c.via1_a);
        if (std::string(c.model) != "q700") {
            EXPECT_EQ(via_get_input(m->via2, 1) >> 5 & 1, c.via2_pb5);
            EXPECT_EQ(via_get_input(m->via2, 1) & 7, 7);
        }
        system_shutdown();
    }

    // The Quadra 900's two 53C96 controllers share VIA2 CB2; the DAFB's DMA
    // status registers show their DMA requests.
    ASSERT_TRUE(boot("q900", 16384, false));
    config_t *m = system_config();
    mcu_board_t *b = mcu(m);
    EXPECT_EQ(b->q.dafb->drq[0].user, b->q.scsi96);
    EXPECT_EQ(b->q.dafb->drq[1].user, b->scsi96_ext);
    EXPECT_EQ(memory_read_32(0xF9800024) >> 9 & 1, 0u);
    auto cb2_irq = [&] { return (via_get_ifr(m->via2) >> 3) & 1; };
    memory_write_8(kVia2 + 0x1A00, 0x7F);
    scsi_53c96_write(b->q.scsi96, 3, 0x7F);  // illegal: interrupt
    scsi_53c96_write(b->scsi96_ext, 3, 0x7F);
    EXPECT_EQ(b->scsi_bits, 3);
    scsi_53c96_read(b->q.scsi96, 5);
    EXPECT_EQ(b->scsi_bits, 2) << "CB2 stays low";
    memory_write_8(kVia2 + 0x1A00, 0x7F);
    scsi_53c96_read(b->scsi96_ext, 5);
    EXPECT_EQ(b->scsi_bits, 0);
    EXPECT_EQ(cb2_irq(), 0) << "released, no new falling edge";

    // The slot mask on VIA2 port A: the DAFB's bit 6, the SONIC's bit 0;
    // slot $9 is nobody's.
    quadra040_video_irq(m, 1);
    EXPECT_EQ(via_get_input(m->via2, 0), 0xBF);
    quadra040_video_irq(m, 0);
    quadra040_sonic_irq(m, 1);
    EXPECT_EQ(via_get_input(m->via2, 0), 0xFE);
    quadra040_sonic_irq(m, 0);
    quadra040_nubus_irq(m, 0x9, 1);
    EXPECT_EQ(via_get_input(m->via2, 0), 0xFF);
    quadra040_nubus_irq(m, 0xE, 1);
    EXPECT_EQ(via_get_input(m->via2, 0), 0xDF);
    quadra040_nubus_irq(m, 0xE, 0);

    // The register block's interrupt: register 10 = 1 with register 7 = 1
    // raises IPL 7.
    memory_write_32(kYancc + 7 * 4, 1);
    EXPECT_EQ(m->irq_pending & M68K_IRQ_NMI, 0u);
    memory_write_32(kYancc + 10 * 4, 1);
    EXPECT_EQ(m->irq_pending & M68K_IRQ_NMI, M68K_IRQ_NMI);
    EXPECT_EQ(memory_read_32(kYancc + 10 * 4), 1u);
    mcu_reset_devices(m);
    EXPECT_EQ(m->irq_pending & M68K_IRQ_NMI, 0u);

    // The station-address PROM, read-only; the SONIC window's latch.
    const uint8_t prom[8] = {0x10, 0x00, 0xE0, 0x90, 0xE0, 0x80, 0x00, 0xFF};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(memory_read_8(kProm + 8 + i), prom[i]);
    memory_write_8(kProm, 0x55);
    EXPECT_EQ(memory_read_8(kProm), 0x10);
    memory_write_8(kSonic + 2, 0x12);
    EXPECT_EQ(b->q.sonic_latch, 0x12);
    EXPECT_EQ(memory_read_8(kSonic + 1), 0) << "bit 1 clear reads 0";
}

// A restore keeps an asserted slot interrupt as it was: the mask the board
// works with while its devices come back is VIA2's, so no device's
// callback lets CA1 go high and fall again (a second interrupt).
TEST_F(McuBoot, ARestoredSlotInterruptRaisesNoSecondEdge)
{
    ASSERT_TRUE(boot("q700", 20480, false));
    config_t *m = system_config();
    ASSERT_EQ(m->model->ops->nubus_irq(m, 0xA, 1), 0);
    memory_write_8(kVia2 + 0x1A00, 0x7F);  // the guest took the interrupt
    ASSERT_EQ(via_get_ifr(m->via2) & 0x02, 0);
    std::string path = dir.file("slot.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    EXPECT_EQ(mcu(restored)->q.slot_mask, 0x02);
    EXPECT_EQ(via_get_input(restored->via2, 0), 0xFD);
    EXPECT_EQ(via_get_ifr(restored->via2) & 0x02, 0) << "CA1 fell again during the restore";
    // Another slot joins and leaves; slot $A stays asserted.
    quadra040_nubus_irq(restored, 0xC, 1);
    quadra040_nubus_irq(restored, 0xC, 0);
    EXPECT_EQ(via_get_input(restored->via2, 0), 0xFD);
}

// The reset the 68040 owes after a double bus fault is the machine's
// /RESET too: the board's devices start over with the processor.
TEST_F(McuBoot, TheResetAfterADoubleFaultResetsTheDevices)
{
    ASSERT_TRUE(boot("q700", 20480, false));
    config_t *m = system_config();
    memory_write_32(kYancc + 7 * 4, 1);
    memory_write_32(kYancc + 10 * 4, 1);
    ASSERT_EQ(m->irq_pending & M68K_IRQ_NMI, M68K_IRQ_NMI);
    m->cpu->reset_pending = 1;
    int budget = 0;
    cpu_run(m->cpu, &budget);
    EXPECT_EQ(m->cpu->reset_pending, 0u);
    EXPECT_EQ(m->irq_pending & M68K_IRQ_NMI, 0u) << "the register block was reset";
    EXPECT_EQ(memory_read_32(kYancc + 10 * 4), 0u);
}

// The Quadra 900's SWIM IOP reads a floppy block into the second RAM bank,
// which lies at 64 MB and in host memory right after the first.
TEST_F(McuBoot, SwimIopReadsIntoTheSecondBank)
{
    ASSERT_TRUE(boot("q900", 48 * 1024, false));
    config_t *m = system_config();
    memory_read_8(0x40000000);  // the aperture drops the overlay
    image_t *disk = image_new_blank(IMAGE_KIND_FLOPPY, 1600, nullptr);
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (uint8_t)(i * 11 + 5);
    image_write_data(disk, 3 * 512, block.data(), block.size());
    ASSERT_LT(m->images->count, (int)CONFIG_IMAGE_SLOTS);
    m->images->items[m->images->count++] = disk;
    ASSERT_EQ(floppy_insert(m->floppy, 0, disk), 0);
    iop_t *iop = mcu(m)->swim_iop;
    ASSERT_NE(iop, nullptr);
    const uint32_t ctl = 0x5001E000 + 4;
    memory_write_8(ctl, IOP_CTL_RUN);
    uint8_t *msg = iop->s.ram + IOP_XMT_BASE + IOP_MSG_SIZE * 2;
    const uint32_t buffer = 64 * kMB + 0x1000, first = 3, count = 1;
    std::memset(msg, 0, IOP_MSG_SIZE);
    msg[0] = 11;  // Read
    msg[1] = 1;
    for (int i = 0; i < 4; i++) {
        msg[4 + i] = (uint8_t)(buffer >> (24 - 8 * i));
        msg[8 + i] = (uint8_t)(first >> (24 - 8 * i));
        msg[12 + i] = (uint8_t)(count >> (24 - 8 * i));
    }
    iop->s.ram[IOP_XMT_BASE + 2] = IOP_MSG_NEW;
    memory_write_8(ctl, IOP_CTL_RUN | IOP_CTL_HOST_IRQ | IOP_CTL_IRQ0);
    ASSERT_EQ(iop->s.ram[IOP_XMT_BASE + 2], IOP_MSG_DONE);
    EXPECT_EQ((int16_t)(msg[2] << 8 | msg[3]), 0);
    for (size_t i = 0; i < block.size(); i++)
        ASSERT_EQ(memory_read_8(buffer + (uint32_t)i), block[i]) << i;
}

}  // namespace
