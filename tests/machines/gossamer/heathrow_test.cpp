// Heathrow through its BAR as the guest reaches it: the two interrupt banks
// and the CPU line in both modes, the DBDMA sources and their acknowledge,
// the control registers, the byte lanes of its windows and the NVRAM.
#include <gtest/gtest.h>

#include "core/cpu/ppc/ppc.h"
#include "core/memory/memory_debug.h"
#include "core/network/bmac.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/scsi/scsi_mesh.h"
#include "core/peripherals/serial/scc.h"
#include "gossamer_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using gostest::Gossamer;
using gostest::kHeathrow;

class HeathrowTest : public Gossamer {
protected:
    void SetUp() override
    {
        Gossamer::SetUp();
        ASSERT_NE(boot(), nullptr);
        map_heathrow();
    }
    uint32_t cpu_line() { return m->ppc->ext_irq; }
};

TEST_F(HeathrowTest, LiveLevelsOfSources20To28HoldTheLineInMode0)
{
    hr_write(0x24, 1u << 20 | 1u << 12);  // mask1
    heathrow_set_irq(m, 20, 1);
    heathrow_set_irq(m, 12, 1);
    EXPECT_EQ(cpu_line(), 1u);
    EXPECT_EQ(hr_read(0x20), 1u << 20 | 1u << 12);  // events1
    hr_write(0x28, 1u << 20 | 1u << 12);            // clear both events
    EXPECT_EQ(hr().events[0], 0u);
    EXPECT_EQ(cpu_line(), 1u);  // source 20 is still high
    heathrow_set_irq(m, 20, 0);
    EXPECT_EQ(cpu_line(), 0u);  // source 12's live level alone does not hold it
    EXPECT_EQ(hr_read(0x2C), 1u << 12);
    EXPECT_EQ(tqtest::path_number("machine.heathrow.source_levels"), 1 << 12);
}

TEST_F(HeathrowTest, DbdmaInterruptsDropWhenAcknowledged)
{
    ASSERT_EQ(heathrow_dbdma_source(2), 32);
    ASSERT_EQ(heathrow_dbdma_source(10), -1);
    ASSERT_EQ(heathrow_dbdma_source(11), 2);
    ASSERT_EQ(heathrow_dbdma_source(13), -1);
    hr_write(0x14, 1);  // mask2 bit 0
    heathrow_set_irq(m, heathrow_dbdma_source(2), 1);
    EXPECT_EQ(hr().events[1], 1u);
    EXPECT_EQ(hr().levels[1], 1u);
    EXPECT_EQ(cpu_line(), 1u);
    hr_write(0x18, 1);
    EXPECT_EQ(hr().events[1], 0u);
    EXPECT_EQ(hr().levels[1], 0u);
    EXPECT_EQ(cpu_line(), 0u);
    // Bit 31 of the events is never cleared by the guest.
    heathrow_set_irq(m, 31, 1);
    hr_write(0x20, 0xFFFFFFFF);
    EXPECT_EQ(hr().events[0], 0x80000000u);
}

TEST_F(HeathrowTest, AcknowledgeModeUsesTheLatch)
{
    hr_write(0x24, 1u << 7);
    heathrow_set_irq(m, 7, 1);
    EXPECT_EQ(hr().latch[0], 1u << 7);
    hr_write(0x28, 0x80000000);  // mode 1, latch emptied
    EXPECT_EQ(hr().mode[0], 1);
    EXPECT_EQ(hr().latch[0], 0u);
    EXPECT_EQ(cpu_line(), 0u);  // the event is still there, but mode 1 looks at the latch
    heathrow_set_irq(m, 7, 0);  // a falling edge of an enabled source latches too
    EXPECT_EQ(hr().latch[0], 1u << 7);
    EXPECT_EQ(cpu_line(), 1u);
    EXPECT_EQ(tqtest::path_number("machine.heathrow.clear_mode"), 1);
    hr_write(0x28, 0);  // back to mode 0, the latch kept
    EXPECT_EQ(hr().mode[0], 0);
    EXPECT_EQ(hr().latch[0], 1u << 7);
    // Unmasking a pending source latches it.
    heathrow_set_irq(m, 9, 1);
    hr_write(0x24, 1u << 7 | 1u << 9);
    EXPECT_EQ(hr().latch[0], 1u << 7 | 1u << 9);
    // A byte write to the clear register sets the mode only from lane 3.
    memory_write_8(kHeathrow + 0x2B, 0x80);
    EXPECT_EQ(hr().mode[0], 1);
}

TEST_F(HeathrowTest, RegisterLanesAndWindows)
{
    hr().mask[0] = 0x12345678;
    EXPECT_EQ(memory_read_32(kHeathrow + 0x24), 0x78563412u);
    EXPECT_EQ(memory_read_8(kHeathrow + 0x24), 0x78u);
    EXPECT_EQ(memory_read_8(kHeathrow + 0x27), 0x12u);
    memory_write_8(kHeathrow + 0x25, 0xAB);
    EXPECT_EQ(hr().mask[0], 0x1234AB78u);
    EXPECT_EQ(memory_read_32(kHeathrow + 0x04), 0u);
    // A 32-bit read of a MESH register: the byte in bits 24-31.
    uint8_t mesh_byte = (uint8_t)memory_read_8(kHeathrow + 0x10000 + 0x70);
    EXPECT_EQ(memory_read_32(kHeathrow + 0x10000 + 0x70), (uint32_t)mesh_byte << 24);
    // DBDMA channel registers: 32-bit little-endian words.
    hr_write(0x8000 + 0x100 + 0x0C, 0x00012340);  // channel 1 CommandPtrLo
    EXPECT_EQ(dbdma_read(board().dbdma, 1, 0x0C), 0x00012340u);
    EXPECT_EQ(memory_read_8(kHeathrow + 0x8000 + 0x100 + 0x0D), 0x23u);
    // An ATA cell's timing word: a debugger's wide peeks see what the guest reads.
    memory_write_32(kHeathrow + 0x20200, 0x11223344);
    EXPECT_EQ(memory_read_32(kHeathrow + 0x20200), 0x11223344u);
    EXPECT_EQ(memory_peek_32(kHeathrow + 0x20200), 0x11223344u);
    EXPECT_EQ(memory_peek_16(kHeathrow + 0x20200), memory_read_16(kHeathrow + 0x20200));
}

TEST_F(HeathrowTest, ControlRegisters)
{
    hr_write(0x34, 0);
    EXPECT_EQ(hr_read(0x34), 0x7000u);
    EXPECT_EQ(hr_read(0x38), 0x01BEFFFAu);
    hr_write(0x30, 0xA1B2C3D4);
    EXPECT_EQ(hr_read(0x30), 0xA1B2C3D4u);
    EXPECT_EQ(hr().reg30_b24, 0xA1);
    EXPECT_EQ(hr().reg30_low, 0xC3D4);
    memory_write_8(kHeathrow + 0x3C, 0x55);
    EXPECT_EQ(hr().reg3c, 0x55u);

    tqtest::LogCapture log({"heathrow"}, 2);
    // FCR bit 25: the SCC resets on the rising edge only.
    uint8_t &wr1 = m->scc->ch[SCC_CHANNEL_A].wr[1];
    hr_write(0x38, 0x01BEFFFA & ~0x02000000u);
    wr1 = 0x13;
    hr_write(0x38, 0x01BEFFFA | 0x02000000u);
    EXPECT_EQ(wr1, 0x00);
    EXPECT_TRUE(log.contains("FCR $01BEFFFA -> $03BEFFFA"));
    wr1 = 0x13;
    hr_write(0x38, 0x01BEFFFA | 0x02000000u | 1);
    EXPECT_EQ(wr1, 0x13);
    EXPECT_EQ(tqtest::path_number("machine.heathrow.fcr"), 0x03BEFFFB);
}

// The board's wiring: MESH's line is source 12, the SCC's channels 15 and
// 16 (only while its master interrupt enable lets them out).
TEST_F(HeathrowTest, ChipsDriveTheirSources)
{
    mesh_t *mesh = board().mesh;
    ASSERT_NE(mesh, nullptr);
    const uint32_t mesh_regs = kHeathrow + 0x10000;  // registers 16 bytes apart
    memory_write_8(mesh_regs + 0x90, 0x07);          // interrupt mask
    mesh_post_interrupt(mesh, 0x01);
    EXPECT_EQ(hr().levels[0], 1u << 12);
    memory_write_8(mesh_regs + 0xA0, 0x01);  // acknowledged
    EXPECT_EQ(hr().levels[0], 0u);

    // Channel A's transmit buffer empty, its interrupt enabled, then MIE.
    scc_t *scc = m->scc;
    auto wr = [&](uint32_t control, uint8_t reg, uint8_t value) {
        scc_write(scc, control, reg);
        scc_write(scc, control, value);
    };
    const uint32_t a_control = 2;  // the legacy window's channel A control
    wr(a_control, 1, 0x02);        // transmit interrupt enable
    wr(a_control, 9, 0x08);        // MIE
    scc_write(scc, 6, 0x55);       // a byte to send; its buffer empties again
    run_ns(2e6);
    EXPECT_EQ(hr().levels[0] & (3u << 15), 1u << 15) << std::hex << hr().levels[0];
    wr(a_control, 9, 0x00);
    EXPECT_EQ(hr().levels[0] & (3u << 15), 0u);
}

// The BMAC cell answers in its window at every width and raises source 42.
TEST_F(HeathrowTest, BmacCellSitsInItsWindow)
{
    bmac_t *bmac = board().bmac;
    ASSERT_NE(bmac, nullptr);
    const uint32_t chipid = kHeathrow + 0x11000 + BMAC_CHIPID;
    EXPECT_EQ(memory_read_16(chipid), bmac_bus_peek16(bmac, BMAC_CHIPID));
    EXPECT_EQ(memory_read_32(chipid), bmac_bus_peek32(bmac, BMAC_CHIPID));
    EXPECT_EQ(memory_read_8(chipid + 1), bmac_bus_peek8(bmac, BMAC_CHIPID + 1));
    ASSERT_NE(bmac->irq, nullptr);
    bmac->irq(bmac->irq_context, 1);
    EXPECT_EQ(hr().levels[1], 1u << 10);
    bmac->irq(bmac->irq_context, 0);
    EXPECT_EQ(hr().levels[1], 0u);
    EXPECT_TRUE(tqtest::path_present("machine.bmac"));
}

TEST_F(HeathrowTest, NvramBytesSitSixteenApart)
{
    hr().nvram[0x1234] = 0x5A;
    EXPECT_EQ(memory_read_8(kHeathrow + 0x60000 + 16 * 0x1234), 0x5Au);
    memory_write_8(kHeathrow + 0x60000 + 16 * 5, 0x77);
    EXPECT_EQ(hr().nvram[5], 0x77);
    tqtest::LogCapture log({"heathrow"}, 2);
    memory_write_8(kHeathrow + 0x60001, 0x99);
    EXPECT_EQ(hr().nvram[0], board().heathrow.nvram[0]);
    EXPECT_NE(hr().nvram[0], 0x99);
    EXPECT_TRUE(log.contains("NVRAM write off-centre +$00001 = $99 ignored"));
}

}  // namespace
