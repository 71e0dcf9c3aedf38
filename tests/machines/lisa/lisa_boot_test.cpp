// The Lisa 2 and the Macintosh XL booted through machine.boot with a ROM of
// the tests' own (lisa_rom.68000.s), given as its two chip files: the ROM
// sets the segment MMU up, reads a ProFile block over VIA2 and a floppy
// sector through the controller's shared memory, draws into the video page
// and counts vertical retraces; a checkpoint taken mid-run continues to the
// same RAM and screen. Also the board's key, interrupt, VIA-window and
// E-clock rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_boot.h"
#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/config/rom.h"
#include "core/cpu/cpu.h"
#include "core/media.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/object/object.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/serial/scc.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/lisa/cops.h"
#include "machines/lisa/lisa_board.h"
#include "machines/lisa/lisa_fdc.h"
#include "machines/lisa/profile.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/shell_folder.h"
#include "support/test_support.h"

namespace {

// What the ROM keeps in RAM (see lisa_rom.68000.s).
constexpr uint32_t kStep = 0x100;
constexpr uint32_t kRetraces = 0x104;
constexpr uint32_t kPasses = 0x108;
constexpr uint32_t kPfData = 0x200;
constexpr uint32_t kPfShakes = 0x500;
constexpr uint32_t kFdStatus = 0x510;
constexpr uint32_t kFdTags = 0x514;
constexpr uint32_t kFdData = 0x600;
constexpr uint32_t kVideoPage = 0x1F;
constexpr uint32_t kRomSize = 16 * 1024;

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void put16(std::vector<uint8_t> &rom, size_t at, uint32_t v)
{
    rom[at] = (uint8_t)(v >> 8);
    rom[at + 1] = (uint8_t)v;
}

struct Model {
    const char *id;
    uint16_t identity;  // the last word of the model's ROM
    uint32_t ram_origin;
};

const Model kLisa2 = {"lisa", 0x3F7B, 0x80000};
const Model kMacXL = {"macxl", 0xD905, 0};

// The assembled ROM with its parameters, the model's identity and a filler
// that makes the rotate-add checksum verify.
std::vector<uint8_t> make_rom(const Model &model)
{
    std::vector<uint8_t> rom = tqtest::read_file(tqtest::guest_path("lisa_rom.bin"));
    const auto *d = static_cast<const lisa_board_desc_t *>(machine_model_find(model.id)->board);
    if (rom.empty() || rom.size() > 0x1000 || !d)
        return {};
    rom.resize(kRomSize, 0);
    uint32_t screen = kVideoPage * 0x8000 - model.ram_origin;
    put16(rom, 0x10, model.ram_origin / 512);
    put16(rom, 0x12, d->screen_width / 8);
    put16(rom, 0x14, d->screen_height);
    put16(rom, 0x16, kVideoPage);
    put16(rom, 0x18, screen >> 16);
    put16(rom, 0x1A, screen & 0xFFFF);
    put16(rom, kRomSize - 2, model.identity);
    auto rotated_sum = [&](size_t end) {
        uint16_t s = 0;
        for (size_t off = 0; off < end; off += 2) {
            s = (uint16_t)(s + (rom[off] << 8 | rom[off + 1]));
            s = (uint16_t)(s << 1 | s >> 15);
        }
        return s;
    };
    // The last summed word w must give rotl(s + w) = -identity.
    uint16_t target = (uint16_t)(0x10000 - model.identity);
    uint16_t before = rotated_sum(kRomSize - 4);
    uint16_t need = (uint16_t)((target >> 1 | target << 15) - before);
    put16(rom, kRomSize - 4, need);
    return rom;
}

class LisaBoot : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::vector<uint8_t> profile_block = std::vector<uint8_t>(532);
    std::vector<uint8_t> floppy_sector = std::vector<uint8_t>(512);

    void SetUp() override
    {
        root_init_class();
        for (size_t i = 0; i < profile_block.size(); i++)
            profile_block[i] = (uint8_t)(i * 7 + 3);
        for (size_t i = 0; i < floppy_sector.size(); i++)
            floppy_sector[i] = (uint8_t)(0xA5 ^ (i * 11));
    }
    void TearDown() override { system_shutdown(); }

    // Boots the model with the ROM's two chip files (even bytes, odd bytes).
    std::string boot(const Model &model, uint32_t ram_kb)
    {
        std::vector<uint8_t> rom = make_rom(model);
        if (rom.empty())
            return "no test ROM";
        rom_info_t info;
        if (!rom_lookup_known(rom.data(), rom.size(), &info) || !info.intact)
            return "the ROM is not identified";
        std::vector<uint8_t> even, odd;
        for (size_t i = 0; i < rom.size(); i += 2) {
            even.push_back(rom[i]);
            odd.push_back(rom[i + 1]);
        }
        std::string high = dir.file(std::string(model.id) + "-high.bin");
        std::string low = dir.file(std::string(model.id) + "-low.bin");
        if (!tqtest::write_file(high, even) || !tqtest::write_file(low, odd))
            return "cannot write the chips";
        // The chips are given in the other order: the reader finds it.
        machine_boot_request_t request = {};
        request.model = model.id;
        request.rom = low.c_str();
        request.rom2 = high.c_str();
        request.ram_kb = ram_kb;
        request.video_sense = -1;
        value_t error = machine_boot_resolve(&request);
        std::string text;
        if (error.kind != VK_NONE) {
            const char *why = value_text(&error);
            text = why && *why ? why : "refused";
        }
        value_free(&error);
        return text;
    }

    image_t *open_image(const std::string &name, int kind, uint64_t bytes)
    {
        std::string path = dir.file(name);
        if (image_create_raw_file(path.c_str(), bytes) != 0)
            return nullptr;
        image_open_spec_t spec{};
        spec.kind = kind;
        spec.writable = true;
        std::string deltas = dir.file("deltas");
        spec.delta_dir = deltas.c_str();
        char error[256] = {};
        image_t *image = image_open(path.c_str(), &spec, error, sizeof error);
        EXPECT_NE(image, nullptr) << error;
        return image;
    }

    // A ProFile with block 5 written, in the machine's bay.
    void insert_profile()
    {
        config_t *m = system_config();
        image_t *hd = open_image("profile.img", IMAGE_KIND_PROFILE,
                                 image_kind_stored_size(IMAGE_KIND_PROFILE, 9728ull * 512));
        ASSERT_NE(hd, nullptr);
        ASSERT_EQ(image_write_blocks(hd, 5, profile_block.data(), 1), 532u);
        media_spec_t spec{};
        spec.kind = MEDIA_BAY_PROFILE;
        spec.image = hd;
        ASSERT_EQ(m->model->ops->bay_attach(m, &spec), 0);
    }

    // The ProFile, and an 800K floppy with track 1 side 0 sector 3 written,
    // both in the machine's bays.
    void insert_media()
    {
        insert_profile();
        config_t *m = system_config();
        image_t *fd = open_image("floppy.img", IMAGE_KIND_FLOPPY, 819200);
        ASSERT_NE(fd, nullptr);
        uint64_t offset = floppy_gcr_track_offset(1, 0, 2) + 3 * 512;
        ASSERT_EQ(image_write_data(fd, offset, floppy_sector.data(), 512), 512u);
        media_spec_t spec{};
        spec.kind = MEDIA_BAY_FLOPPY;
        spec.image = fd;
        ASSERT_EQ(m->model->ops->bay_attach(m, &spec), 0);
    }

    void run_frames(int frames)
    {
        config_t *m = system_config();
        for (int i = 0; i < frames; i++)
            scheduler_run_frame(m->scheduler, m, nullptr);
    }

    std::vector<uint8_t> ram_copy()
    {
        config_t *m = system_config();
        const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
        return std::vector<uint8_t>(ram, ram + m->ram_size);
    }

    std::vector<uint8_t> screen_copy()
    {
        display_t *d = system_display();
        if (!d || !d->pixels)
            return {};
        return std::vector<uint8_t>(d->pixels, d->pixels + d->stride * d->height);
    }
};

class LisaModels : public LisaBoot, public ::testing::WithParamInterface<Model> {};

TEST_P(LisaModels, BootsReadsBothDisksAndDraws)
{
    const Model &model = GetParam();
    ASSERT_EQ(boot(model, 1024), "");
    config_t *m = system_config();
    ASSERT_NE(m, nullptr);
    insert_media();

    run_frames(30);
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    ASSERT_EQ(ram[kStep], 0xFF) << "step reached: " << (int)ram[kStep];

    // The ProFile: the two handshakes, zero status, then the stored block
    // (tags and data) as written.
    EXPECT_EQ(ram[kPfShakes], 0x01);
    EXPECT_EQ(ram[kPfShakes + 1], 0x02);
    EXPECT_EQ(be32(ram + kPfData), 0u) << "status";
    EXPECT_EQ(std::vector<uint8_t>(ram + kPfData + 4, ram + kPfData + 536), profile_block);

    // The floppy sector; the image keeps no tags, so they read as zeros.
    EXPECT_EQ(ram[kFdStatus], LISA_FDC_OK);
    EXPECT_EQ(std::vector<uint8_t>(ram + kFdTags, ram + kFdTags + 12), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(std::vector<uint8_t>(ram + kFdData, ram + kFdData + 512), floppy_sector);

    // The screen is the video page, drawn with the ROM's pattern.
    const auto *d = static_cast<const lisa_board_desc_t *>(m->model->board);
    display_t *disp = system_display();
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(disp->width, d->screen_width);
    EXPECT_EQ(disp->height, d->screen_height);
    EXPECT_EQ(disp->stride, d->screen_width / 8);
    EXPECT_EQ(disp->par_w, d->aspect_w);
    EXPECT_EQ(disp->par_h, d->aspect_h);
    EXPECT_EQ(disp->format, DISPLAY_1BPP);
    EXPECT_EQ(disp->pixels, ram + kVideoPage * 0x8000 - model.ram_origin);
    int wrong = 0;
    for (uint32_t row = 0; row < disp->height; row++)
        for (uint32_t col = 0; col < disp->stride; col++)
            wrong += disp->pixels[row * disp->stride + col] != (uint8_t)(row ^ (col << 2));
    EXPECT_EQ(wrong, 0);

    // One vertical retrace a frame reaches the ROM on level 1; the main loop
    // runs between them.
    uint32_t retraces = be32(ram + kRetraces), passes = be32(ram + kPasses);
    EXPECT_GT(retraces, 0u);
    run_frames(60);
    EXPECT_NEAR(be32(ram + kRetraces) - retraces, 60u, 1u);
    EXPECT_GT(be32(ram + kPasses), passes);
}

INSTANTIATE_TEST_SUITE_P(Models, LisaModels, ::testing::Values(kLisa2, kMacXL),
                         [](const auto &info) { return std::string(info.param.id); });

TEST_F(LisaBoot, CheckpointContinuesIdentically)
{
    for (const Model *model : {&kLisa2, &kMacXL}) {
        SCOPED_TRACE(model->id);
        ASSERT_EQ(boot(*model, 1024), "");
        insert_media();
        // Taken while the ProFile seeks: BSY low, the ROM polling it.
        config_t *m = system_config();
        scheduler_run_cycles(m->scheduler, 1500);
        ASSERT_EQ(via_get_input(m->via2, 1) & 0x02, 0) << "the drive is busy";
        std::string path = dir.file(std::string(model->id) + ".checkpoint");
        ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
        run_frames(40);
        std::vector<uint8_t> straight = ram_copy();
        std::vector<uint8_t> screen = screen_copy();
        EXPECT_EQ(straight[kStep], 0xFF);

        config_t *restored = system_restore(path.c_str());
        ASSERT_NE(restored, nullptr);
        system_boot(restored, true, nullptr);
        run_frames(40);
        EXPECT_TRUE(screen_copy() == screen);
        EXPECT_TRUE(ram_copy() == straight);
    }
}

TEST_F(LisaBoot, HostKeysReachTheCops)
{
    ASSERT_EQ(boot(kLisa2, 1024), "");
    config_t *m = system_config();
    auto *b = static_cast<lisa_board_t *>(m->board);
    const board_ops_t *ops = m->model->ops;
    const cops_state_t &s = b->cops->s;
    auto queued = [&] { return (s.fifo_write - s.fifo_read + COPS_FIFO_SIZE) % COPS_FIFO_SIZE; };
    auto last = [&] { return s.fifo[(s.fifo_write + COPS_FIFO_SIZE - 1) % COPS_FIFO_SIZE]; };
    uint32_t before = queued();
    EXPECT_EQ(ops->key_event(m, 0, 1), 0);
    EXPECT_EQ(ops->key_event(m, 0, 1), 0) << "a second press without a release";
    EXPECT_EQ(queued() - before, 1u);
    EXPECT_EQ(last(), 0x80 | 0x70);
    EXPECT_EQ(ops->key_event(m, 0, 0), 0);
    EXPECT_EQ(last(), 0x70);
    EXPECT_EQ(ops->key_event(m, 10, 1), -1) << "no Lisa key";
    EXPECT_EQ(queued() - before, 2u);

    // The mouse: a relative motion by default, a pointer target in "global"
    // mode; the button is a motion of nothing with the button's state.
    const struct {
        const char *mode;
        bool target;
    } modes[] = {{nullptr, false}, {"relative", false}, {"global", true}};
    for (const auto &c : modes) {
        SCOPED_TRACE(c.mode ? c.mode : "none");
        b->cops->s.pending_dx = b->cops->s.pending_dy = 0;
        b->cops->s.remainder_x = b->cops->s.remainder_y = 0;
        EXPECT_EQ(ops->mouse_move(m, 200, 90, c.mode), 0);
        EXPECT_EQ(s.target_mode != 0, c.target);
        if (c.target) {
            EXPECT_EQ(s.target_x, 200);
            EXPECT_EQ(s.target_y, 90);
            EXPECT_EQ(s.pending_dx, 0);
        } else {
            EXPECT_EQ(s.pending_dx, 127);
            EXPECT_EQ(s.remainder_x, 73);
            EXPECT_EQ(s.pending_dy, 90);
        }
    }
    for (int down : {1, 0}) {
        uint32_t queued_before = queued();
        EXPECT_EQ(ops->mouse_button(m, down, nullptr), 0);
        EXPECT_EQ(s.button, down);
        EXPECT_EQ(queued() - queued_before, 1u);
        EXPECT_EQ(last(), down ? 0x86 : 0x06);
        EXPECT_FALSE(s.target_mode) << "a button ends the pointer target";
    }

    // The table's runs, first and last of each.
    const int host[] = {9, 11, 23, 24, 41, 43, 51, 55, 62, 65, 71, 76, 78, 82, 89, 91, 92};
    const int lisa[] = {0x6C, 0x6E, 0x64, 0x41, 0x5A, 0x5D, 0x45, 0x7F, 0x27,
                        0x2C, 0x20, 0x2F, 0x21, 0x49, 0x24, 0x25, 0x26};
    for (size_t i = 0; i < sizeof host / sizeof host[0]; i++)
        EXPECT_EQ(lisa_key_code(host[i]), lisa[i]) << host[i];
    for (int none : {10, 42, 52, 54, 63, 64, 90, 93, 127})
        EXPECT_EQ(lisa_key_code(none), -1) << none;
}

TEST_F(LisaBoot, InterruptLevelsAndTheParityNmi)
{
    ASSERT_EQ(boot(kMacXL, 1024), "");
    insert_media();
    run_frames(30);
    config_t *m = system_config();
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    ASSERT_EQ(ram[kStep], 0xFF);
    struct Step {
        void (*input)(void *, int);
        int level;
        uint32_t ipl;
    };
    // Level 1 is shared by VIA2, the retrace and the floppy controller.
    const Step steps[] = {
        {lisa_fdc_irq, 1, 1},  {lisa_via1_irq, 1, 2}, {lisa_scc_irq, 1, 6}, {lisa_scc_irq, 0, 2},
        {lisa_via1_irq, 0, 1}, {lisa_via2_irq, 1, 1}, {lisa_fdc_irq, 0, 1}, {lisa_via2_irq, 0, 0},
    };
    for (const Step &step : steps) {
        step.input(m, step.level);
        EXPECT_EQ(cpu_get_ipl(m->cpu), step.ipl);
        if (step.input == lisa_fdc_irq) {
            EXPECT_EQ(via_get_input(m->via1, 1) & 0x10, step.level ? 0x10 : 0)
                << "VIA1 PB4 follows the controller";
        }
    }

    // A parity error is an NMI for 40 cycles; the guest's handler returns.
    ram[0x300] = 0x4E;  // RTE
    ram[0x301] = 0x73;
    ram[0x7C] = ram[0x7D] = ram[0x7E] = 0;
    ram[0x7F] = 0x00;
    ram[0x7E] = 0x03;
    lisa_parity_nmi(m, 1);
    EXPECT_EQ(cpu_get_ipl(m->cpu), 7u);
    scheduler_run_cycles(m->scheduler, 3);
    EXPECT_TRUE(m->irq_pending & LISA_IRQ_NMI) << "still on after 30 cycles";
    scheduler_run_cycles(m->scheduler, 2);
    EXPECT_FALSE(m->irq_pending & LISA_IRQ_NMI) << "off after 40";
    // Switching detection off ends it at once.
    lisa_parity_nmi(m, 1);
    lisa_parity_nmi(m, 0);
    EXPECT_FALSE(m->irq_pending & LISA_IRQ_NMI);
    EXPECT_EQ(cpu_get_ipl(m->cpu), 0u);
    uint32_t passes = be32(ram + kPasses);
    run_frames(2);
    EXPECT_GT(be32(ram + kPasses), passes) << "the guest runs on";
}

TEST(LisaEclock, WaitsForTheNextEdge)
{
    EXPECT_EQ(lisa_eclock_wait(20, 10), 10u) << "on an edge: a whole period";
    EXPECT_EQ(lisa_eclock_wait(23, 10), 7u);
    EXPECT_EQ(lisa_eclock_wait(29, 10), 1u);
}

TEST_F(LisaBoot, ViaWindowsAndTheProfileLines)
{
    for (const Model *model : {&kLisa2, &kMacXL}) {
        SCOPED_TRACE(model->id);
        ASSERT_EQ(boot(*model, 1024), "");
        config_t *m = system_config();
        auto *b = static_cast<lisa_board_t *>(m->board);
        // VIA2 register 1 (ORA) at I/O $D909 on both models; VIA1 register 3
        // (DDRA) at $DD81 + 6.
        lisa_mmu_t *mmu = b->mmu;
        const lisa_io_device_t *via2 = nullptr, *via1 = nullptr;
        for (int i = 0; i < mmu->io_count; i++) {
            if (0xD909 - mmu->io[i].base < mmu->io[i].size)
                via2 = &mmu->io[i];
            if (mmu->io[i].base == LISA_IO_VIA1)
                via1 = &mmu->io[i];
        }
        ASSERT_NE(via2, nullptr);
        ASSERT_NE(via1, nullptr);
        via2->handlers.write8(via2->user, 0xD909 + 8 * 2 - via2->base, 0xFF);  // DDRA
        EXPECT_EQ(via_get_direction(m->via2, 0), 0xFF);
        via2->handlers.write16(via2->user, 0xD909 - via2->base, 0x1234);
        EXPECT_EQ(via_get_output(m->via2, 0), 0x34) << "a word write stores its low byte";
        EXPECT_EQ(via2->handlers.read32(via2->user, 0xD909 + 8 * 2 - via2->base), 0xFFu)
            << "zero-extended";
        via1->handlers.write8(via1->user, 6, 0x5A);
        EXPECT_EQ(via_get_direction(m->via1, 0), 0x5A);
        // Channel A's SYNC/HUNT input is held at 1: RR0 bit 4 in an
        // asynchronous mode; B's is not driven.
        for (uint32_t control : {2u, 0u}) {
            scc_write(m->scc, control, 4);
            scc_write(m->scc, control, 0x44);
        }
        EXPECT_EQ(scc_read(m->scc, 2) & 0x10, 0x10);
        EXPECT_EQ(scc_read(m->scc, 0) & 0x10, 0x00);

        // The parallel-port reset is VIA1 PB7 falling, not rising.
        {
            tqtest::LogCapture resets({"profile"}, 2);
            via1->handlers.write8(via1->user, 4, 0x80);  // DDRB: PB7 out
            via1->handlers.write8(via1->user, 0, 0x00);
            via1->handlers.write8(via1->user, 0, 0x80);
            EXPECT_FALSE(resets.contains("controller reset")) << "rising";
            via1->handlers.write8(via1->user, 0, 0x00);
            EXPECT_TRUE(resets.contains("controller reset")) << "falling";
            resets.clear();
            via1->handlers.write8(via1->user, 0, 0x00);
            EXPECT_FALSE(resets.contains("controller reset")) << "staying low";
        }

        // No ProFile: PB0 reads 1; attached: 0; busy follows PB1 and CA1.
        EXPECT_EQ(via_get_input(m->via2, 1) & 0x03, 0x03);
        image_t *hd = image_create_blank(64, 20, dir.file("d").c_str(), nullptr);
        ASSERT_NE(hd, nullptr);
        media_spec_t spec{};
        spec.kind = MEDIA_BAY_PROFILE;
        spec.image = hd;
        const board_ops_t *ops = m->model->ops;
        ASSERT_EQ(ops->bay_attach(m, &spec), 0);
        EXPECT_EQ(ops->bay_attach(m, &spec), -1) << "one ProFile";
        EXPECT_TRUE(ops->bay_query(m, MEDIA_BAY_PROFILE, 0));
        EXPECT_EQ(ops->bay_device(m, MEDIA_BAY_PROFILE, 0), hd);
        EXPECT_EQ(via_get_input(m->via2, 1) & 0x03, 0x02);
        lisa_profile_busy(m, 1);
        EXPECT_EQ(via_get_input(m->via2, 1) & 0x02, 0x00);
        lisa_profile_busy(m, 0);
        EXPECT_EQ(ops->bay_eject(m, MEDIA_BAY_PROFILE, 0), 0);
        EXPECT_EQ(ops->bay_eject(m, MEDIA_BAY_PROFILE, 0), -1);
        EXPECT_EQ(via_get_input(m->via2, 1) & 0x03, 0x03);
        spec.kind = MEDIA_BAY_SCSI1;
        EXPECT_EQ(ops->bay_attach(m, &spec), -1) << "no SCSI bay";
    }
}

// The ProFile's CMD line is VIA2 PB4 as the cable sees it: while PB4 is an
// input the line floats released, whatever ORB holds.
TEST_F(LisaBoot, ProfileCommandLineIsReleasedWhilePb4IsAnInput)
{
    ASSERT_EQ(boot(kLisa2, 1024), "");
    config_t *m = system_config();
    image_t *hd = image_create_blank(64, 20, dir.file("d").c_str(), nullptr);
    ASSERT_NE(hd, nullptr);
    media_spec_t spec{};
    spec.kind = MEDIA_BAY_PROFILE;
    spec.image = hd;
    ASSERT_EQ(m->model->ops->bay_attach(m, &spec), 0);
    auto via2_write = [&](int reg, uint8_t v) {
        via_memory_ops()->write8(m->via2, (uint32_t)reg << 9, v);
    };
    tqtest::LogCapture strobes({"profile"}, 3);
    via2_write(VIA_DDRB, 0x00);
    via2_write(VIA_ORB, 0x00);
    EXPECT_FALSE(strobes.contains("CMD/ asserted"));
    EXPECT_EQ(via_get_input(m->via2, 1) & 0x02, 0x02) << "the drive is not busy";
    via2_write(VIA_DDRB, 0x10);  // now PB4 drives the 0 ORB holds
    EXPECT_TRUE(strobes.contains("CMD/ asserted"));
    EXPECT_EQ(via_get_input(m->via2, 1) & 0x02, 0x00);
}

// The screen follows the video latch; a move of the picture is a geometry
// change, a frame without one is not.
TEST_F(LisaBoot, ScreenFollowsTheVideoPage)
{
    ASSERT_EQ(boot(kMacXL, 512), "");
    config_t *m = system_config();
    auto *b = static_cast<lisa_board_t *>(m->board);
    const board_ops_t *ops = m->model->ops;
    b->mmu->video_page = 3;
    ops->frame_hook(m);
    display_t *disp = ops->builtin_display(m);
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(disp->pixels, memory_buffer_ptr(m->memory, 3 * 0x8000));
    EXPECT_EQ(disp->dirty[DISPLAY_DIRTY_GEOMETRY], 1);
    disp->dirty[DISPLAY_DIRTY_GEOMETRY] = 0;
    disp->dirty[DISPLAY_DIRTY_FRAME] = 0;
    ops->frame_hook(m);
    EXPECT_EQ(disp->dirty[DISPLAY_DIRTY_GEOMETRY], 0);
    EXPECT_EQ(disp->dirty[DISPLAY_DIRTY_FRAME], 1);
    // Page 17 of 512 KB folds back to page 1.
    b->mmu->video_page = 17;
    ops->frame_hook(m);
    EXPECT_EQ(disp->pixels, memory_buffer_ptr(m->memory, 0x8000));
    EXPECT_EQ(disp->dirty[DISPLAY_DIRTY_GEOMETRY], 1);
}

}  // namespace

namespace {

obj_ref_t lisa_member(const char *path)
{
    return obj_resolve_path(machine_node(), path);
}

value_t lisa_call(const char *path, std::vector<value_t> args = {})
{
    value_t out = obj_call(lisa_member(path), (int)args.size(), args.data());
    for (value_t &a : args)
        value_free(&a);
    return out;
}

std::string text_of(value_t v)
{
    std::string s = "?";
    if (v.kind == VK_ERROR)
        s = v.err;
    else if (v.kind == VK_BOOL)
        s = v.b ? "true" : "false";
    else if (v.kind == VK_NONE)
        s = "none";
    else if (v.kind == VK_INT)
        s = std::to_string(v.i);
    else if (v.kind == VK_ENUM && v.en.index >= 0 && (uint64_t)v.en.index < v.en.count)
        s = v.en.labels[v.en.index];
    value_free(&v);
    return s;
}

// hd.insert with a path opens the file as a ProFile image: 532-byte blocks,
// each its 20 tag bytes then its 512 data bytes. The ROM reads block 5 of
// such a file, built here byte by byte, as it lies in the file.
TEST_F(LisaBoot, HdInsertOpensATaggedImageTheGuestReads)
{
    constexpr uint32_t kBlocks = 16;
    std::vector<uint8_t> file(kBlocks * 532);
    for (uint32_t b = 0; b < kBlocks; b++)
        for (uint32_t i = 0; i < 532; i++)
            file[b * 532 + i] = (uint8_t)(b * 29 + i * 7 + (i < 20 ? 0x80 : 0));
    std::string path = dir.file("tagged.profile");
    ASSERT_TRUE(tqtest::write_file(path, file));

    ASSERT_EQ(boot(kLisa2, 1024), "");
    config_t *m = system_config();
    EXPECT_EQ(text_of(lisa_call("hd.insert", {val_str(path.c_str())})), "true");
    image_t *hd = m->model->ops->bay_device(m, MEDIA_BAY_PROFILE, 0);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(image_raw_size(hd), kBlocks * 512ull);
    EXPECT_EQ(image_tag_bytes(hd), 20u);

    run_frames(30);
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    ASSERT_GE(ram[kStep], 2) << "the ROM read the ProFile";
    EXPECT_EQ(be32(ram + kPfData), 0u) << "status";
    const uint8_t *block5 = file.data() + 5 * 532;
    EXPECT_EQ(std::vector<uint8_t>(ram + kPfData + 4, ram + kPfData + 24),
              std::vector<uint8_t>(block5, block5 + 20))
        << "the tags";
    EXPECT_EQ(std::vector<uint8_t>(ram + kPfData + 24, ram + kPfData + 536),
              std::vector<uint8_t>(block5 + 20, block5 + 532))
        << "the data";
}

// The parameter-memory file a line names by a relative path is written and
// read where the shell stands, never in the program's working folder.
TEST_F(LisaBoot, ThePramFileIsWhereTheShellStands)
{
    ASSERT_EQ(boot(kMacXL, 1024), "");
    const std::string tag = std::to_string(getpid());
    const std::string first = "pram-" + tag + "-1.bin", second = "pram-" + tag + "-2.bin",
                      third = "pram-" + tag + "-3.bin";
    tqtest::ShellFolder shell(dir.path());
    ASSERT_TRUE(shell.moved());
    auto save = [](const std::string &name) {
        return text_of(lisa_call("hd.pram_save", {val_str(name.c_str())}));
    };
    EXPECT_EQ(text_of(lisa_call("hd.pram_init", {val_int(1)})), "true");
    EXPECT_EQ(save(first), "none");
    EXPECT_EQ(text_of(lisa_call("hd.pram_init", {val_int(2)})), "true");
    EXPECT_EQ(save(second), "none");
    EXPECT_EQ(text_of(lisa_call("hd.pram_load", {val_str(first.c_str())})), "none");
    EXPECT_EQ(save(third), "none");
    std::vector<uint8_t> saved = tqtest::read_file(dir.file(first));
    ASSERT_FALSE(saved.empty());
    EXPECT_NE(tqtest::read_file(dir.file(second)), saved);
    EXPECT_EQ(tqtest::read_file(dir.file(third)), saved) << "the load read the shell's file";
    for (const std::string &name : {first, second, third})
        EXPECT_FALSE(tqtest::have(name)) << name;
}

// The floppy, hd and power nodes: the ProFile goes in and out, the power
// switch refuses to switch on a running machine and brings back one the
// COPS has switched off.
TEST_F(LisaBoot, FloppyHdAndPowerNodes)
{
    ASSERT_EQ(boot(kMacXL, 1024), "");
    config_t *m = system_config();
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("hd.present"))), "false");
    EXPECT_EQ(text_of(lisa_call("hd.eject")), "profile: no disk attached");
    EXPECT_EQ(text_of(lisa_call("hd.insert")), "true") << "a blank disk";
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("hd.present"))), "true");
    EXPECT_EQ(via_get_input(m->via2, 1) & 0x01, 0) << "PB0: a ProFile is attached";
    image_t *blank = m->model->ops->bay_device(m, MEDIA_BAY_PROFILE, 0);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(image_raw_size(blank), 9728ull * 512);
    EXPECT_EQ(image_block_size(blank), 532u) << "tags travel with the blocks";
    EXPECT_NE(lisa_member("hd.image").node, nullptr);
    std::string missing = dir.file("missing.img");
    std::string error = text_of(lisa_call("hd.insert", {val_str(missing.c_str())}));
    EXPECT_EQ(error.rfind("hd.insert: ", 0), 0u) << error;
    EXPECT_EQ(m->model->ops->bay_device(m, MEDIA_BAY_PROFILE, 0), blank) << "nothing changed";
    EXPECT_EQ(text_of(lisa_call("hd.eject")), "none");
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("hd.present"))), "false");

    EXPECT_EQ(text_of(obj_ref_get(lisa_member("floppy.drive[0].index"))), "0");
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("floppy.drive[0].present"))), "false");
    EXPECT_EQ(text_of(lisa_call("hd.pram_init", {val_int(16)})),
              "pram_init: boot_vol must be 0..15 (see pram.md §4)");
    EXPECT_EQ(text_of(lisa_call("hd.pram_save", {val_str("")})),
              "profile.pram_save: a destination path is required");

    EXPECT_EQ(text_of(obj_ref_get(lisa_member("power.state"))), "on");
    EXPECT_EQ(text_of(lisa_call("power.on")),
              "power.on: the machine is already on (machine.power.off asks the OS to shut down)");
    auto *b = static_cast<lisa_board_t *>(m->board);
    b->cops->s.powered_off = 1;  // as the COPS leaves it after the OS's power-off
    lisa_power_off(m);
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("power.state"))), "off");
    EXPECT_EQ(text_of(lisa_call("power.on")), "none");
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("power.state"))), "on");
    EXPECT_EQ(b->mmu->setup, 1) << "the MMU is back in setup mode";
}

// floppy.drive[0].insert mounts the file it names: the drive holds it and
// the ROM reads its sector. A file that is not there is refused, the reason
// printed, the drive left empty.
TEST_F(LisaBoot, FloppyInsertMountsTheFileTheGuestReads)
{
    ASSERT_EQ(boot(kLisa2, 1024), "");
    config_t *m = system_config();
    insert_profile();
    const char *insert = "floppy.drive[0].insert";

    std::string missing = dir.file("missing.img");
    tqtest::console_clear();
    EXPECT_EQ(text_of(lisa_call(insert, {val_str(missing.c_str())})), "false");
    EXPECT_TRUE(tqtest::console_contains("fd insert: cannot open '" + missing +
                                         "': " + std::strerror(ENOENT) + "\n"))
        << tqtest::console_text();
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("floppy.drive[0].present"))), "false");
    auto *b = static_cast<lisa_board_t *>(m->board);
    EXPECT_EQ(lisa_fdc_image(b->fdc), nullptr);

    std::vector<uint8_t> disk(819200);
    std::copy(floppy_sector.begin(), floppy_sector.end(),
              disk.begin() + (long)(floppy_gcr_track_offset(1, 0, 2) + 3 * 512));
    std::string path = dir.file("floppy.img");
    ASSERT_TRUE(tqtest::write_file(path, disk));
    tqtest::console_clear();
    EXPECT_EQ(text_of(lisa_call(insert, {val_str(path.c_str())})), "true")
        << tqtest::console_text();
    EXPECT_EQ(text_of(obj_ref_get(lisa_member("floppy.drive[0].present"))), "true");
    image_t *fd = lisa_fdc_image(b->fdc);
    ASSERT_NE(fd, nullptr);
    EXPECT_STREQ(image_path(fd), path.c_str());

    run_frames(30);
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    ASSERT_EQ(ram[kStep], 0xFF) << "step reached: " << (int)ram[kStep];
    EXPECT_EQ(ram[kFdStatus], LISA_FDC_OK);
    EXPECT_EQ(std::vector<uint8_t>(ram + kFdData, ram + kFdData + 512), floppy_sector);
}

}  // namespace
