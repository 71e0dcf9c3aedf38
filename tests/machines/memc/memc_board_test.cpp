// The MEMC boards: the IOSB's register file and its DMA request in VIA2's
// interrupt flags, the sizing of installed RAM into banks, the memory
// controller's register window with the MEMCjr's base latch, and the
// boards booted through machine.boot with the tests' own ROM: its picture
// on the DAFB, its copy of an HFS volume through the 53C96 (mounted by
// hfsutils), a key over ADB, and a checkpoint that continues identically.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "machines/memc/iosb.h"
#include "machines/memc/memc.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_checks.h"
#include "support/log_capture.h"
#include "support/quadra_boot_fixture.h"

namespace {

using namespace quadratest;

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kMemcRegs = 0x5000E000;
constexpr uint32_t kVia2Ifr = 0x50003A00;
constexpr uint32_t kVia2 = 0x50002000;

memc_board_t *memc(config_t *m)
{
    return static_cast<memc_board_t *>(m->board);
}

bool drq_line = false;
bool drq(void *)
{
    return drq_line;
}

TEST(Iosb, RegistersRepeatAndRegisterThreeKeepsItsBit)
{
    tqtest::LogCapture log({"board"}, 2);
    iosb_t iosb = {};
    iosb_init(&iosb, true);
    EXPECT_EQ(iosb_read(&iosb, 0x000), 0);
    iosb_init(&iosb, false);
    EXPECT_EQ(iosb_read(&iosb, 0x000), 1);
    EXPECT_EQ(iosb_read(&iosb, 0x300), 0x20);
    iosb_write(&iosb, 0x300, 0xFF);
    EXPECT_EQ(iosb_read(&iosb, 0x300), 0x3F);
    iosb_write(&iosb, 0x301, 0xC5);
    EXPECT_EQ(iosb_read(&iosb, 0x301), 0xC5);
    // Bits 1-7 and 11-12 are not decoded.
    iosb_write(&iosb, 0x1A05, 0x77);
    EXPECT_EQ(iosb.regs[5], 0x77);
    EXPECT_EQ(iosb_read(&iosb, 0x0203), 0x77);
    EXPECT_EQ(iosb_read(&iosb, 0x0A7F), 0x77);
    EXPECT_TRUE(log.contains("IOSB $205 = $77")) << log.text();
    // The DMA request in bit 0 of the interrupt flags.
    EXPECT_EQ(iosb_filter_ifr(&iosb, 0xFF), 0xFE) << "no source";
    iosb_set_drq_source(&iosb, drq, nullptr);
    drq_line = true;
    EXPECT_EQ(iosb_filter_ifr(&iosb, 0x82), 0x83);
    drq_line = false;
    EXPECT_EQ(iosb_filter_ifr(&iosb, 0x83), 0x82);
}

TEST(MemcLayout, BanksFromInstalledRam)
{
    struct Case {
        const memc_board_desc_t *desc;
        uint32_t ram_mb;
        std::vector<uint32_t> sizes_mb;  // banks 0..9
        bool refused = false;
    };
    const Case cases[] = {
        {&memc_desc_c650, 136, {4, 4, 16, 16, 16, 16, 16, 16, 16, 16}},
        {&memc_desc_c610, 20, {4, 0, 16}},
        {&memc_desc_c610, 12, {4, 0, 4, 4}},
        {&memc_desc_q800, 8, {4, 4}},
        {&memc_desc_c610, 2, {2}, true},
        {&memc_desc_lc475, 6, {4, 1, 1}},
        {&memc_desc_lc475, 5, {4, 1}},
        {&memc_desc_lc475, 36, {4, 16, 16}},
        {&memc_desc_lc475, 7, {7}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.desc->island.name << " " << c.ram_mb << " MB");
        tqtest::LogCapture log({"board"}, 1);
        memc_board_t b = {};
        b.desc = c.desc;
        b.chip = &memc_chips[c.desc->chip];
        memc_lay_out(&b, c.ram_mb * kMB);
        uint32_t at = 0;
        for (int i = 0; i < MEMC_BANKS; i++) {
            uint32_t want = i < (int)c.sizes_mb.size() ? c.sizes_mb[i] * kMB : 0;
            EXPECT_EQ(b.bank_size[i], want) << i;
            EXPECT_EQ(b.bank_offset[i], at) << i;
            at += b.bank_size[i];
        }
        std::string refusal = std::string(b.chip->name) + ": " + std::to_string(c.ram_mb * 1024) +
                              " KB is no SIMM population of this board; one bank";
        EXPECT_EQ(log.contains(refusal), c.refused) << log.text();
    }
}

class MemcBoot : public QuadraBoot {};

TEST_F(MemcBoot, TheMemcRegisterWindowMovesBanks)
{
    ASSERT_TRUE(boot("q800", 8192, false));
    config_t *m = system_config();
    memory_read_8(0x40000000);  // the aperture drops the overlay
    memory_write_8(64 * kMB + 0x10, 0x5C);
    EXPECT_EQ(memory_read_8(64 * kMB + 0x10), 0x5C) << "bank 1 at 64 MB";
    // $00000120 to register 2 (offsets 8-11): only the last byte remaps.
    tqtest::LogCapture log({"board"}, 2);
    memory_write_8(kMemcRegs + 8, 0x00);
    memory_write_8(kMemcRegs + 9, 0x00);
    memory_write_8(kMemcRegs + 10, 0x01);
    EXPECT_EQ(memory_read_8(64 * kMB + 0x10), 0x5C);
    memory_write_8(kMemcRegs + 11, 0x20);
    EXPECT_EQ(memory_read_8(128 * kMB + 0x10), 0x5C) << "bank 1 at 128 MB";
    EXPECT_TRUE(log.contains("MEMC $08 = $00000120")) << log.text();
    // Register 0 reads with bits $E00 clear; the window repeats every 64 bytes.
    memory_write_32(kMemcRegs, 0xFFFFFFFF);
    EXPECT_EQ(memory_read_32(kMemcRegs), 0xFFFFF1FFu);
    EXPECT_EQ(memory_read_32(kMemcRegs + 64 + 8), 0x120u);
    EXPECT_EQ(memory_read_32(kMemcRegs + 11 * 4), 0xFFu) << "register 11";

    // A /RESET keeps the registers: bank 1 comes back at 128 MB.
    memc_reset(m);
    EXPECT_EQ(memc(m)->q.overlay.active, 1);
    memory_read_8(0x40000000);
    EXPECT_EQ(memory_read_8(128 * kMB + 0x10), 0x5C);

    // The IOSB's window over VIA2's interrupt flags: bit 0 the 53C96's DMA
    // request, the other seven VIA2's own.
    memory_write_8(kVia2 + 0x1C00, 0x7F);
    memory_write_8(kVia2 + 0x1A00, 0x7F);
    EXPECT_EQ(memory_read_8(kVia2Ifr) & 1, 0);
    scsi_53c96_write(memc(m)->q.scsi96, 3, 0x7F);  // an interrupt: CB2 falls
    EXPECT_EQ(memory_read_8(kVia2Ifr), memory_read_8(kVia2 + 0x1A00) & 0xFE);
    EXPECT_NE(memory_read_8(kVia2Ifr) & 0x08, 0);
    EXPECT_EQ(memory_read_8(0x50018300), 0x20) << "the IOSB window";
}

TEST_F(MemcBoot, TheMemcjrLatchesTheBaseHighBits)
{
    ASSERT_TRUE(boot("lc475", 8192, false));
    config_t *m = system_config();
    memory_read_8(0x40000000);
    memory_write_8(0x10, 0xA7);
    // A register holding $3C0 read as a long, then a long to register 2:
    // bank 1's base gains $3C000000.
    memory_write_32(kMemcRegs + 5 * 4, 0x3C0);
    memory_read_32(kMemcRegs + 5 * 4);
    memory_write_32(kMemcRegs + 2 * 4, 0);
    EXPECT_EQ(memc(m)->shadow[1], 0xF);
    EXPECT_EQ(memcjr_bank_base(memc(m), 1), 0x3C000000u);
    // Before any latching read the latch is $FF: the shadow becomes $F.
    EXPECT_EQ(memc_reg_read(m, 0), 0) << "register 0 unchanged";
    EXPECT_EQ(memory_read_8(0x10), 0xA7) << "bank 0 at 0";
    // The DAFB's registers through the wrappers latch too.
    memory_write_32(0xF9800040, 0x12345680);
    memory_read_32(0xF9800040);
    EXPECT_EQ(memc(m)->regs[31], (0x12345680u >> 6) & 0x3F);
    EXPECT_EQ(memory_read_8(0x5000A000 + 3), 0xFF) << "the comm slot: a bus error";
}

struct ModelCase {
    const char *model;
    uint32_t ram_kb;
    bool adb;
};

class MemcModels : public QuadraBoot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(MemcModels, RunsTheRomAndContinuesFromACheckpoint)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    config_t *m = system_config();
    run_frames(60);
    EXPECT_EQ(be32(low() + kMemTop), 4 * kMB) << "bank 0, the soldered RAM";
    EXPECT_GT(be32(low() + kPasses), 0u);
    EXPECT_GT(be32(low() + kVideoIrqs), 0u);
    expect_copied();
    EXPECT_EQ(tqtest::quadra_picture_errors(system_display()), 0);
    if (c.adb) {
        ASSERT_EQ(system_key_event(kKeyB, 1), 0);
        run_frames(10);
        EXPECT_EQ(be32(low() + kKeyCount), 1u);
        EXPECT_EQ(low()[kKeyLog], kKeyB);
    }
    ASSERT_EQ(m->model->ops->nubus_irq(m, 0xE, 1), 0);
    run_frames(1);
    tqtest::expect_checkpoint_continues(dir.path(), 13);
}

INSTANTIATE_TEST_SUITE_P(Models, MemcModels,
                         ::testing::Values(ModelCase{"c650", 16384, true},
                                           ModelCase{"q800", 8192, true},
                                           ModelCase{"lc475", 8192, false}),
                         [](const auto &info) { return std::string(info.param.model); });

}  // namespace
