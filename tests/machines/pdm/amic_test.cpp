// AMIC's island and interrupt controller on a booted PDM machine: which chip
// answers where in the I/O window, the ICR's two line modes, the pseudo-VIA2
// slot and device flags, the built-in video tick, the "amic" node and the
// checkpoint block with its refusals.
#include <gtest/gtest.h>

#include <functional>

#include "core/checkpoint.h"
#include "core/cpu/ppc/ppc.h"
#include "core/object/value.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "machines/pdm/amic.h"
#include "pdm_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using pdmtest::board;

constexpr uint32_t kIcr = 0x2A000;
constexpr uint32_t kVia2 = 0x26000;

class Amic : public pdmtest::Pdm {
protected:
    amic_t &amic() { return board(m)->amic; }
    uint8_t sources() { return board(m)->sources; }
    bool line() { return m->ppc->ext_irq != 0; }
    uint64_t attr(const char *name)
    {
        value_t v = tqtest::path_get((std::string("machine.amic.") + name).c_str());
        bool ok = false;
        uint64_t u = value_to_uint(&v, &ok);
        value_free(&v);
        EXPECT_TRUE(ok) << name;
        return u;
    }
};

TEST_F(Amic, TheIslandRoutesEveryWindow)
{
    ASSERT_NE(boot("pm8100", 32), nullptr);
    struct Case {
        const char *what;
        uint32_t offset;
        int write;  // -1: none
        uint8_t expect;
    };
    const Case cases[] = {
        {"via1 DDRB", 0x00400, 0x5A, 0x5A},
        {"eprom", 0x08000, 0x12, 0x00},
        {"mace", 0x0A010, 0x12, 0x00},
        {"between windows", 0x03000, 0x12, 0x00},
        {"scsi_a config 1", 0x10080, 0x47, 0x47},
        {"scsi_b config 1", 0x11080, 0x45, 0x45},
        {"scsi_a undecoded", 0x10200, 0x01, 0x00},
        {"sound $04", 0x14004, -1, 0x40},
        {"sound $05", 0x14005, -1, 0x21},
        {"sound storage", 0x1401C, 0x77, 0x77},
        {"sound beyond 32", 0x14020, 0x77, 0x00},
        {"swim3 param", 0x16600, 0x95, 0x95},
        {"ariel pixel mask", 0x24002, 0xFF, 0x7F},
        {"via2 slot flags", kVia2 + 0x02, -1, 0x7F},
        {"via2 storage", kVia2 + 0x05, 0x33, 0x33},
        {"via2 unlisted", kVia2 + 0x08, 0x33, 0x00},
        {"video mode", 0x28000, -1, 0x9F},
        {"video depth", 0x28001, 0x02, 0x02},
        {"icr offset 4", kIcr + 4, -1, 0x00},
        {"diag", 0x2C000, 0x00, 0x01},
        {"diag far", 0x2CFFF, -1, 0x01},
        {"dma base", 0x31001, 0xAB, 0xAB},
        {"dma $C20", 0x31C20, 0x00, 0x60},
        {"dma unlisted", 0x31500, 0x12, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.write >= 0)
            io(c.offset, (uint8_t)c.write);
        EXPECT_EQ(io(c.offset), c.expect);
    }

    // 16- and 32-bit accesses are split into bytes, each routed by its own
    // offset: the first byte of this one is the island's, the second the HMC's.
    EXPECT_EQ(board(m)->hmc.bit_pointer, 0u);
    EXPECT_EQ(memory_read_16(pdmtest::kIo + 0x3FFFF), 0);
    EXPECT_EQ(board(m)->hmc.bit_pointer, 1u);
    memory_write_32(pdmtest::kIo + 0x31000, 0x12345678);
    EXPECT_EQ(memory_read_32(pdmtest::kIo + 0x31000), 0x12345678u);
    EXPECT_EQ(amic().dma_base[0], 0x12);
    EXPECT_EQ(amic().dma_base[3], 0x78);
}

TEST_F(Amic, AbsentAndUnwiredAccessesAreLogged)
{
    ASSERT_NE(boot("pm7100", 24), nullptr);
    tqtest::LogCapture log({"amic"}, 2);
    EXPECT_EQ(io(0x11010), 0);
    io(0x11020, 0x5A);
    io(0x10300, 0x01);
    EXPECT_EQ(io(0x10310), 0);
    io(0x08004, 0x99);
    EXPECT_TRUE(log.contains("read of absent SCSI chip 1 at +$010")) << log.text();
    EXPECT_TRUE(log.contains("write of absent SCSI chip 1 at +$020 = $5A")) << log.text();
    EXPECT_TRUE(log.contains("write of undecoded SCSI space chip 0 +$300")) << log.text();
    EXPECT_TRUE(log.contains("read of undecoded SCSI space chip 0 +$310")) << log.text();
    EXPECT_TRUE(log.contains("write of unwired island offset $08004 = $99")) << log.text();
}

TEST_F(Amic, BoardApertures)
{
    ASSERT_NE(boot("pm7100", 24), nullptr);
    // The CPU-ID register answers only its low half to a long read.
    EXPECT_EQ(memory_read_32(0x5FFFFFFC), 0x00003012u);
    const uint8_t id[4] = {0xA5, 0x5A, 0x30, 0x12};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(memory_read_8(0x5FFFFFFC + i), id[i]) << i;
    EXPECT_EQ(memory_read_8(0x5FFFF000), 0x00);
    // The ROM repeats through both apertures.
    const uint8_t *rom = memory_rom_ptr(m->memory);
    EXPECT_EQ(host(0x40000000), rom);
    EXPECT_EQ(host(0x4FC00000), rom);
    EXPECT_EQ(host(0xFFC00000), rom);
    EXPECT_EQ(host(0xFFF01000), rom + 0x301000);
    const memory_page_t *e = memory_page_entry(0xFFF00000 >> MEMORY_PAGE_SHIFT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->writable, 0u);
}

TEST_F(Amic, TheIcrDrivesTheLineInBothModes)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    EXPECT_FALSE(line());
    // VIA1's CA1 through the frame hook reaches source bit 0, and in mode 0
    // the line follows the sources at once.
    io(0x1C00, 0x82);  // VIA1 IER: CA1
    pdm_frame_hook(m);
    EXPECT_EQ(sources() & AMIC_SRC_VIA1, AMIC_SRC_VIA1);
    EXPECT_TRUE(line());
    EXPECT_EQ(io(kIcr), 0x81) << "latch, mode 0, VIA1";
    io(0x1A00, 0x7F);  // clear VIA1's flags
    EXPECT_FALSE(line());

    // Mode 1: the line follows the latch that any change of the sources sets.
    io(kIcr, 0x40);
    EXPECT_EQ(amic().intmode, 1);
    EXPECT_FALSE(line()) << "the mode change cleared the latch";
    amic_set_source(m, 2, 1);  // the SCC
    EXPECT_TRUE(line());
    EXPECT_EQ(io(kIcr), 0xC4);
    io(kIcr, 0xC0);  // acknowledge
    EXPECT_FALSE(line()) << "the source is still active";
    EXPECT_EQ(io(kIcr), 0x44);
    amic_set_source(m, 2, 0);
    EXPECT_TRUE(line()) << "a source going away sets the latch too";
    io(kIcr, 0x00);
    EXPECT_EQ(amic().latch, 0) << "back to mode 0 clears the latch";
    EXPECT_FALSE(line());
}

// Every register write ends with the evaluation, also those that store
// nothing: a sound flag raised behind the controller's back reaches the
// sources and the line at the next write, wherever it lands.
TEST_F(Amic, EveryRegisterWriteEvaluates)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    const struct {
        const char *what;
        uint32_t offset;
    } writes[] = {
        {"icr +1", kIcr + 1}, {"icr +8", kIcr + 8}, {"eprom", 0x08000},
        {"mace", 0x0A010},    {"diag", 0x2C000},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.what);
        amic().sound[0x14] = 0;
        amic_update_irq(m);
        ASSERT_FALSE(line());
        amic().sound[0x14] = 0x11;  // output interrupt enabled and pending
        io(w.offset, 0x00);
        EXPECT_EQ(sources() & AMIC_SRC_DMA, AMIC_SRC_DMA);
        EXPECT_TRUE(line());
    }
}

TEST_F(Amic, SlotAndDeviceFlagsReachSourceBitOne)
{
    ASSERT_NE(boot("pm7100", 24), nullptr);
    // The enable masks: slots $C-$E and the video, devices without bit 2.
    io(kVia2 + 0x12, 0xFF);
    EXPECT_EQ(io(kVia2 + 0x12), 0x78);
    io(kVia2 + 0x12, 0x07);
    EXPECT_EQ(io(kVia2 + 0x12), 0x78) << "bits outside the mask clear nothing";
    io(kVia2 + 0x12, 0x78);
    io(kVia2 + 0x13, 0xFF);
    EXPECT_EQ(io(kVia2 + 0x13), 0x7B);
    io(kVia2 + 0x13, 0x7F);
    io(kVia2 + 0x12, 0x88);  // slot $C only

    ASSERT_EQ(pdm_nubus_irq(m, 0xC, 1), 0);
    EXPECT_EQ(io(kVia2 + 0x02), 0x7F & ~0x08);
    EXPECT_EQ(io(kVia2 + 0x03), 0x02) << "device level bit 1, not enabled";
    EXPECT_EQ(sources() & AMIC_SRC_VIA2, 0);
    io(kVia2 + 0x13, 0x82);
    EXPECT_EQ(io(kVia2 + 0x03), 0x82);
    EXPECT_EQ(sources() & AMIC_SRC_VIA2, AMIC_SRC_VIA2);
    EXPECT_TRUE(line());
    // A slot below the board's first slot has no line; release drops it all.
    tqtest::LogCapture log({"bart"}, 1);
    pdm_nubus_irq(m, 0x9, 1);
    EXPECT_TRUE(log.contains("bart: slot $9 has no interrupt line on this board"));
    pdm_nubus_irq(m, 0xC, 0);
    EXPECT_EQ(io(kVia2 + 0x03), 0x00);
    EXPECT_FALSE(line());

    // The SCSI chip's interrupt is device level bit 3.
    amic_scsi_irq(m, 0, 1);
    io(kVia2 + 0x13, 0x88);
    EXPECT_EQ(io(kVia2 + 0x03), 0x88);
    EXPECT_TRUE(line());
    amic_scsi_irq(m, 0, 0);
    EXPECT_FALSE(line());
}

TEST_F(Amic, TheVideoTickRaisesTheBuiltInSlotFlag)
{
    ASSERT_NE(boot("pm8100", 32), nullptr);
    EXPECT_EQ(amic_vbl_cycles(m), 1200000u);
    ASSERT_TRUE(scheduler_is_pending(m->scheduler, amic_vbl_event));
    io(kVia2 + 0x12, 0xC0);  // the built-in video
    io(kVia2 + 0x13, 0x82);
    scheduler_run_cycles(m->scheduler, 1199000);
    EXPECT_EQ(io(kVia2 + 0x02) & 0x40, 0x40) << "not yet";
    scheduler_run_cycles(m->scheduler, 2000);
    EXPECT_EQ(io(kVia2 + 0x02) & 0x40, 0);
    EXPECT_TRUE(line());
    io(kVia2 + 0x02, 0x40);  // acknowledged
    EXPECT_EQ(io(kVia2 + 0x02) & 0x40, 0x40);
    EXPECT_FALSE(line());
}

TEST_F(Amic, TheNodeShowsTheInterruptState)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    io(kVia2 + 0x12, 0xC8);
    io(kIcr, 0x40);
    amic_set_source(m, 2, 1);
    EXPECT_EQ(attr("mode"), 1u);
    EXPECT_EQ(attr("latch"), 1u);
    EXPECT_EQ(attr("slot_ifr"), 0x7Fu);
    EXPECT_EQ(attr("slot_ier"), 0x48u);
    EXPECT_EQ(attr("pending"), 0x04u);
    EXPECT_EQ(attr("active"), 0x04u);
    EXPECT_EQ(attr("ipl"), 1u);
    io(kIcr, 0xC0);
    EXPECT_EQ(attr("active"), 0u);
    value_t chip = tqtest::path_get("machine.amic.chip");
    ASSERT_EQ(chip.kind, (uint32_t)VK_STRING);
    EXPECT_STREQ(chip.s, "AMIC");
    value_free(&chip);
}

TEST_F(Amic, CheckpointRoundTripsAndRefusesDamage)
{
    ASSERT_NE(boot("pm8100", 32), nullptr);
    io(kIcr, 0x40);
    amic_set_source(m, 2, 1);
    io(kVia2 + 0x12, 0xC8);
    io(0x31000, 0x12);
    io(0x14010, 0x04);
    amic_t before = amic();
    uint8_t src = sources();
    ASSERT_NE(round_trip(), nullptr);
    EXPECT_EQ(std::memcmp(&amic(), &before, sizeof before), 0);
    EXPECT_EQ(sources(), src);
    EXPECT_TRUE(line()) << "the line is driven again from the restored latch";
    EXPECT_TRUE(scheduler_is_pending(m->scheduler, amic_vbl_event));

    tqtest::LogCapture log({"amic"}, 0);
    tqtest::Block fresh = tqtest::block_of(&amic(), sizeof(amic_t), nullptr);
    const std::vector<tqtest::ForgedField> fields = {
        TQ_FORGE(amic_t, intmode, 2),
        TQ_FORGE(amic_t, latch, 2),
        TQ_FORGE(amic_t, sound_half, 2, 255),
        TQ_FORGE(amic_t, scc[1].count, 0x2000),
        TQ_FORGE(amic_t, scc[2].offset, 0x2000),
        TQ_FORGE(amic_t, dac.component, 4),
    };
    tqtest::expect_refused(
        dir, log, fresh, fields, [&](checkpoint_t *in) { amic_restore(&amic(), in); },
        [&] { return tqtest::block_of(&amic(), sizeof(amic_t), nullptr); });
}

}  // namespace
