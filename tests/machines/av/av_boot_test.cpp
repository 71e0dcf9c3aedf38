// The AV boards booted through machine.boot with a ROM of the tests' own
// (av_rom.68040.s), check-summed so that ROM identification takes it for
// the model's ROM: the machine drops the overlay, takes VIA1 interrupts and
// the PSC's frame tick, shows its picture through CIVIC, plays a tone that
// sox hears through Singer, reads a block of an hformat volume over SCSI
// through the 53C96 and PSC channel 0 and a sector of an hformat floppy
// through New Age and PSC channel 3, and reads a key from Cuda's ADB
// auto-poll; a checkpoint continues identically.
// Then the board's own wiring: the RAM bank layouts and the devices' view
// of them, the YMCA and MUNI registers, the NuBus slot lines, the
// interrupt routing and serial output by DMA on PSC channels 5 and 6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu040.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/memory/memport.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/scsi/hfs_fixture.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/serial/scc.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/peripherals/video/civic.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "demo_rom/compact_rom_image.h"
#include "machines/av/av_board.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_checks.h"
#include "support/compact_rom.h"
#include "support/log_capture.h"
#include "support/machine_view.h"
#include "support/test_support.h"

namespace {

using tqtest::ram_copy;
using tqtest::run_frames;
using tqtest::screen_rgba;

// What the ROM keeps in low memory (see av_rom.68040.s).
constexpr uint32_t kTicks = 0x200;
constexpr uint32_t kVbls = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kFrames = 0x20C;
constexpr uint32_t kScsiResult = 0x210;
constexpr uint32_t kScsiStatus = 0x212;
constexpr uint32_t kFloppyResult = 0x214;
constexpr uint32_t kFloppyBytes = 0x218;
constexpr uint32_t kKeyCount = 0x230;
constexpr uint32_t kReplyLength = 0x234;
constexpr uint32_t kKeyLog = 0x240;
constexpr uint32_t kBuf = 0x100000;
constexpr int kKeyB = 0x0B;
constexpr uint32_t kFBuf = 0x101000;
constexpr uint32_t kMB = 1024 * 1024;

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

av_board_t *av(config_t *m)
{
    return static_cast<av_board_t *>(m->board);
}

class AvBoot : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::vector<uint8_t> disk, floppy;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    // Boots the model with the test ROM, a volume at SCSI ID 0 and a
    // floppy in drive 0; the ROM has not run yet.
    bool boot(const char *model, uint32_t ram_kb)
    {
        std::vector<uint8_t> rom =
            test_rom_image(tqtest::read_file(tqtest::guest_path("av_rom.bin")), model, 0);
        std::string error = tqtest::boot_test_rom(rom, model, ram_kb, nullptr, nullptr, dir.path());
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return false;
        }
        std::string hd = media("disk.hfs", "Drive", 1600 * 512);
        std::string fd = media("floppy.img", "Floppy", 2880 * 512);
        disk = tqtest::read_file(hd);
        floppy = tqtest::read_file(fd);
        // The volume as the disk's own blocks, as the 53C96 test boards attach it.
        config_t *m = system_config();
        image_t *image = hfstest::open_disk(dir, hd, false);
        if (!image)
            return false;
        image_set_checkpoint_index(image, m->images->count);
        m->images->items[m->images->count++] = image;
        scsi_attach_device(m->scsi1, 0, "TQ", "DISK", "1.0", image, SCSI_TYPE_HD, 512, true);
        EXPECT_EQ(system_floppy_insert(fd.c_str(), 0, 0), 0);
        return true;
    }

    // An hformat volume when hfsutils is there, else a patterned file.
    std::string media(const std::string &name, const std::string &label, size_t bytes)
    {
        if (tqtest::have("/usr/bin/hformat"))
            return hfstest::volume(dir, name, label, bytes);
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; i++)
            data[i] = (uint8_t)(i * 7 + i / 512);
        tqtest::write_file(dir.file(name), data);
        return dir.file(name);
    }

    // Physical 0: bank 0 by the YMCA defaults, wherever the host buffer has it.
    const uint8_t *low()
    {
        config_t *m = system_config();
        return memory_buffer_ptr(m->memory, av(m)->bank_offset[0]);
    }
};

struct ModelCase {
    const char *model;
    uint32_t ram_kb;
    const char *name;
};

class AvModels : public AvBoot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(AvModels, BuildsAndRunsTheRom)
{
    ASSERT_TRUE(boot(GetParam().model, GetParam().ram_kb));
    config_t *m = system_config();
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.push_back(m->parts.parts[i].name);
    const std::vector<std::string> order = {
        "memory", "cpu",    "scheduler", "irq",  "rtc",    "scc",   "appletalk", "via1",
        "psc",    "dsp",    "singer",    "adb",  "cuda",   "mace",  "civic",     "vdc",
        "images", "floppy", "new_age",   "scsi", "scsi96", "nubus", "av"};
    auto at = names.begin();
    for (const std::string &p : order) {
        auto found = std::find(at, names.end(), p);
        ASSERT_NE(found, names.end()) << p << " missing or out of order";
        at = found + 1;
    }

    run_frames(90);
    EXPECT_GT(be32(low() + kPasses), 0u) << "the ROM reached its main loop";
    EXPECT_EQ(av(m)->overlay.active, 0);
    uint32_t ticks0 = be32(low() + kTicks), vbls0 = be32(low() + kVbls);
    uint32_t frames0 = be32(low() + kFrames);
    run_frames(60);
    EXPECT_NEAR(be32(low() + kVbls) - vbls0, 60u, 1u);
    EXPECT_NEAR(be32(low() + kFrames) - frames0, 60u, 1u) << "PSC level 6";
    EXPECT_GT(be32(low() + kTicks) - ticks0, 100u);

    // SCSI block 2 through PSC channel 0.
    EXPECT_EQ(low()[kScsiResult], 0) << "the step that failed";
    EXPECT_EQ(low()[kScsiStatus], 0) << "status GOOD";
    EXPECT_EQ(std::memcmp(low() + kBuf, disk.data() + 2 * 512, 512), 0)
        << std::string((const char *)low() + kBuf, 16);
    // Floppy sector 3 (block 2) through New Age and PSC channel 3.
    EXPECT_EQ(low()[kFloppyResult], 0) << "the step that failed";
    const uint8_t result[7] = {0x00, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(std::memcmp(low() + kFloppyBytes, result, 7), 0);
    EXPECT_EQ(std::memcmp(low() + kFBuf, floppy.data() + 2 * 512, 512), 0);
    if (tqtest::have("/usr/bin/hformat")) {
        EXPECT_EQ(low()[kBuf], 'B');
        EXPECT_EQ(low()[kFBuf + 1], 'D');
    }

    // A key over ADB: Cuda's auto-poll packets, read by the ROM.
    EXPECT_GE(be32(low() + kReplyLength), 3u) << "Cuda answered the auto-poll command";
    EXPECT_EQ(be32(low() + kKeyCount), 0u);
    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    run_frames(10);
    ASSERT_EQ(system_key_event(kKeyB, 0), 0);
    run_frames(10);
    ASSERT_EQ(be32(low() + kKeyCount), 2u);
    EXPECT_EQ(low()[kKeyLog], kKeyB);
    EXPECT_EQ(low()[kKeyLog + 1], kKeyB | 0x80);

    // The picture through the host's conversion.
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->width, 640u);
    ASSERT_EQ(d->height, 480u);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_8BPP_CLUT);
    std::vector<uint8_t> screen = screen_rgba();
    int wrong = 0;
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++) {
            uint8_t i = (uint8_t)(x + 3 * y);
            const uint8_t *px = screen.data() + 4 * ((size_t)y * 640 + x);
            wrong += px[0] != i || px[1] != (uint8_t)(255 - i) || px[2] != (i ^ 0x5A);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_P(AvModels, TheToneIsHeardAndACheckpointContinuesIdentically)
{
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_TRUE(boot(GetParam().model, GetParam().ram_kb));
    run_frames(30);
    std::string wav = tqtest::capture_sound(dir.path(), "tone.wav", 60);
    ASSERT_NE(wav, "");
    EXPECT_NEAR(tqtest::left_frequency(dir.path(), wav), 1000.0, 1.0);
    EXPECT_NEAR(soundtest::sox_stat(wav, 2, "Maximum amplitude"), 0.25, 0.001);

    config_t *m = system_config();
    ASSERT_EQ(m->model->ops->nubus_irq(m, 0xD, 1), 0);
    tqtest::expect_checkpoint_continues(dir.path(), 13, [](config_t *machine) {
        EXPECT_EQ(av(machine)->psc->slots & 0x10, 0x10) << "slot $D still asserted";
    });
    std::vector<uint8_t> straight_screen = screen_rgba();

    // A warm reset: the overlay back on, CIVIC blanked; the ROM runs again
    // and draws its picture again.
    system_reset();
    EXPECT_EQ(memory_read_32(4), be32(memory_rom_ptr(system_config()->memory) + 4));
    EXPECT_EQ(av(system_config())->civic->blank, 1);
    run_frames(60);
    EXPECT_EQ(system_display()->format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_TRUE(screen_rgba() == straight_screen);
}

INSTANTIATE_TEST_SUITE_P(Models, AvModels,
                         ::testing::Values(ModelCase{"q840av", 16384, "q840av"},
                                           ModelCase{"q660av", 4096, "q660av"},
                                           // bank 0 lies above the SIMM bank in host memory
                                           ModelCase{"q660av", 20480, "q660av_20mb"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AvLayout, BanksFromInstalledRam)
{
    struct Case {
        const av_desc_t *desc;
        uint32_t ram_mb;
        bool ok;
        std::vector<std::pair<int, uint32_t>> banks;  // bank, size in MB
        std::vector<uint32_t> offsets_mb;             // of those banks
    };
    const Case cases[] = {
        {&av_desc_q840av, 16, true, {{0, 16}}, {0}},
        {&av_desc_q840av, 40, true, {{0, 16}, {1, 16}, {2, 8}}, {0, 16, 32}},
        {&av_desc_q840av, 20, true, {{0, 16}, {2, 4}}, {0, 16}},
        {&av_desc_q840av, 6, false, {}, {}},
        {&av_desc_q840av, 136, false, {}, {}},
        {&av_desc_q840av,
         128,
         true,
         {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 16}, {5, 16}, {6, 16}, {7, 16}},
         {0, 16, 32, 48, 64, 80, 96, 112}},
        {&av_desc_q660av, 4, true, {{0, 4}}, {0}},
        {&av_desc_q660av, 2, false, {}, {}},
        {&av_desc_q660av,
         68,
         true,
         {{0, 4}, {2, 16}, {3, 16}, {4, 16}, {5, 16}},
         {64, 0, 16, 32, 48}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.desc->simm_slots << " slots, " << c.ram_mb << " MB");
        uint32_t size[8], offset[8];
        tqtest::LogCapture log({"board"}, 0);
        ASSERT_EQ(av_ram_banks(c.desc, "model", c.ram_mb * kMB, size, offset), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(log.contains("Error: " + std::to_string(c.ram_mb) +
                                     " MB is no SIMM population of the model"))
                << log.text();
            continue;
        }
        uint32_t total = 0;
        for (size_t i = 0; i < c.banks.size(); i++) {
            EXPECT_EQ(size[c.banks[i].first], c.banks[i].second * kMB) << c.banks[i].first;
            EXPECT_EQ(offset[c.banks[i].first], c.offsets_mb[i] * kMB) << c.banks[i].first;
            total += c.banks[i].second;
        }
        uint32_t all = 0;
        for (uint32_t s : size)
            all += s / kMB;
        EXPECT_EQ(all, total) << "no other bank";
    }
}

// The banks lie in host memory largest first and answer where the YMCA puts
// them; the CPU, with its MMU off or on, and the devices' physical view (the
// PSC's bus port, the MMU context) must meet at the same bytes everywhere,
// in every bank and where a bank repeats through its window.
TEST_F(AvBoot, TheCpuAndTheDevicesSeeTheSameRam)
{
    struct Case {
        const char *model;
        uint32_t ram_mb;
    };
    for (Case c : {Case{"q660av", 20}, Case{"q660av", 36}, Case{"q840av", 8}}) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.ram_mb << " MB");
        std::vector<uint8_t> rom =
            test_rom_image(tqtest::read_file(tqtest::guest_path("av_rom.bin")), c.model, 0);
        std::string error =
            tqtest::boot_test_rom(rom, c.model, c.ram_mb * 1024, nullptr, nullptr, dir.path());
        ASSERT_EQ(error, "");
        config_t *m = system_config();
        av_board_t *b = av(m);
        ASSERT_NE(b->mmu, nullptr);
        memory_read_8(0x40800000);  // drops the overlay: the banks at the YMCA defaults
        ASSERT_EQ(b->overlay.active, 0);

        // Bank 0 moved to 64 MB (its A26 bit, then the remapping size
        // register); the other banks stay at k x 16 MB.
        constexpr uint32_t ymca = 0x50F30400;
        memory_write_8(ymca + 26 * 4, 0x80);
        memory_write_8(ymca + 116, 0x80);
        ASSERT_EQ(memory_read_8(0x1230), 0xFF) << "bank 0 left physical 0";
        // Each bank's first bytes, its last byte and, under a window larger
        // than the bank, its first repeat.
        std::vector<uint32_t> at;
        for (int k = 0; k < 8; k++) {
            uint32_t base = k ? (uint32_t)k * 16 * kMB : 64 * kMB, size = b->bank_size[k];
            if (!size)
                continue;
            at.insert(at.end(), {base + 0x1230, base + size - 1});
            if (size < 16 * kMB)
                at.push_back(base + size + 0x4560);
        }

        const memport_t *port = &b->psc->port;
        for (uint32_t a : at) {
            SCOPED_TRACE(testing::Message() << std::hex << "$" << a);
            uint8_t v = (uint8_t)(a >> 20 ^ a ^ 0x5A);
            memory_write_8(a, v);
            EXPECT_EQ(mmu_phys_read8(b->mmu, a), v) << "the CPU wrote, the context read";
            EXPECT_EQ(memport_read(port, a, 1), v) << "the CPU wrote, the PSC read";
            EXPECT_TRUE(mmu_phys_write8(b->mmu, a, (uint8_t)~v));
            EXPECT_EQ(memory_read_8(a), (uint8_t)~v) << "the context wrote, the CPU read";
            memport_write(port, a & ~3u, 0x11223344, 4);
            EXPECT_EQ(memory_read_32(a & ~3u), 0x11223344u) << "the PSC wrote, the CPU read";
        }

        // The 68040's MMU on, everything transparent: the CPU's accesses go
        // through the context's physical resolution.
        mmu040_state_t *state = m->cpu->mmu040;
        ASSERT_NE(state, nullptr);
        state->dtt0 = state->itt0 = 0x00FFC000;
        state->tc = MMU040_TC_ENABLE;
        state->enabled = b->mmu->enabled = 1;
        mmu_flush(b->mmu);
        for (uint32_t a : at) {
            SCOPED_TRACE(testing::Message() << std::hex << "translated $" << a);
            EXPECT_TRUE(mmu_phys_write8(b->mmu, a, (uint8_t)(a >> 16 ^ 0xC3)));
            EXPECT_EQ(memory_read_8(a), (uint8_t)(a >> 16 ^ 0xC3));
            memory_write_8(a, (uint8_t)(a >> 8 ^ 0x3C));
            EXPECT_EQ(mmu_phys_read8(b->mmu, a), (uint8_t)(a >> 8 ^ 0x3C));
        }
        system_shutdown();
    }
}

TEST_F(AvBoot, YmcaMuniAndTheInterruptRouting)
{
    struct Case {
        const char *model;
        uint8_t reg14, reg16;
        bool muni;
    };
    for (Case c : {Case{"q840av", 0x80, 0x80, true}, Case{"q660av", 0x80, 0x00, false}}) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(boot(c.model, 8192));
        config_t *m = system_config();
        av_board_t *b = av(m);
        constexpr uint32_t ymca = 0x50F30400, muni = 0x50F30000;
        EXPECT_EQ(memory_read_8(ymca + 14 * 4), c.reg14);
        EXPECT_EQ(memory_read_8(ymca + 16 * 4), c.reg16);
        // Muni IntCntrl is stored; Control faults without the MUNI.
        memory_write_8(muni + 3, 0x5A);
        EXPECT_EQ(b->muni_int_cntrl, 0x5Au);
        EXPECT_EQ(av_muni_peek(m, 8), c.muni ? 0 : 0xFF);
        EXPECT_EQ(av_muni_peek(m, 3), 0x5A);
        // The overlay off, RAM from the YMCA defaults.
        memory_read_8(0x40800000);
        EXPECT_EQ(b->overlay.active, 0);
        memory_write_8(0x123, 0x77);
        EXPECT_EQ(memory_read_8(0x123), 0x77);
        // Bank 0 moved to 48 MB: its A24 and A25 bits, then the size code's
        // last register, whose write remaps.
        memory_write_8(ymca + 24 * 4, 0x80);
        memory_write_8(ymca + 25 * 4, 0x80);
        EXPECT_EQ(memory_read_8(48 * kMB + 0x123), 0xFF) << "not remapped yet";
        memory_write_8(ymca + 116, 0x80);
        EXPECT_EQ(memory_read_8(48 * kMB + 0x123), 0x77);
        // NuBus slots $C-$E reach the PSC's slot lines; slot 9 does nothing.
        m->model->ops->nubus_irq(m, 0x9, 1);
        EXPECT_EQ(b->psc->slots, 0);
        m->model->ops->nubus_irq(m, 0xD, 1);
        EXPECT_EQ(b->psc->slots, 0x10);
        m->model->ops->nubus_irq(m, 0xD, 0);
        // The SCC reaches PSC level 4; enabled, it raises IPL 4.
        memory_write_8(0x50F31144, 0x86);
        av_scc_irq(m, 1);
        EXPECT_EQ(m->irq_pending & AV_IRQ_L4, AV_IRQ_L4);
        av_scc_irq(m, 0);
        EXPECT_EQ(m->irq_pending & AV_IRQ_L4, 0u);
        system_shutdown();
    }
}

// Serial output by DMA: PSC channel 5 empties into the printer port's data
// register, channel 6 into the modem port's, each as soon as the guest lets
// its set run; the set completes and the bytes leave their own port only.
TEST_F(AvBoot, SerialOutputByDmaOnChannels5And6)
{
    ASSERT_TRUE(boot("q840av", 8192));
    config_t *m = system_config();
    ASSERT_NE(m->scc, nullptr);
    memory_read_8(0x40800000);  // drops the overlay: RAM at physical 0
    constexpr uint32_t psc = 0x50F31000;
    auto write32 = [](uint32_t address, uint32_t value) {
        for (uint32_t i = 0; i < 4; i++)
            memory_write_8(address + i, (uint8_t)(value >> (24 - 8 * i)));
    };
    struct Case {
        int channel, port;
        std::string text;
        uint32_t at;
    };
    const Case cases[] = {
        {5, SCC_CHANNEL_B, "to the printer", 0x30000},
        {6, SCC_CHANNEL_A, "to the modem, longer", 0x31000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel);
        const scc_capture_t *cap = m->scc->capture;
        uint64_t before[2] = {cap[0].length, cap[1].length};
        for (size_t i = 0; i < c.text.size(); i++)
            memory_write_8(c.at + (uint32_t)i, (uint8_t)c.text[i]);
        uint32_t control = psc + 0xC00 + 0x10 * (uint32_t)c.channel;
        uint32_t set = psc + 0x1000 + 0x20 * (uint32_t)c.channel;
        memory_write_8(control, 0x88);  // reset: set 0 active, paused
        write32(set, c.at);
        write32(set + 4, (uint32_t)c.text.size());
        memory_write_8(set + 8, 0x88);  // set 0 armed, out of memory
        memory_write_8(control, 0x04);  // run
        EXPECT_EQ(psc_dma_remaining(av(m)->psc, c.channel), 0u);
        EXPECT_EQ(memory_read_8(control + 1) & 1, 1) << "the set is done";
        const scc_capture_t &out = cap[c.port];
        EXPECT_EQ(std::string(out.data + before[c.port], out.data + out.length), c.text);
        EXPECT_EQ(cap[c.port ^ 1].length, before[c.port ^ 1]) << "nothing on the other port";
    }
}

}  // namespace
