// The Gossamer board's own behaviour: the NVRAM a fresh machine starts
// with (the configuration's startup device and variables, the Mac OS X
// patch on the ROM that needs it), PCI interrupts by slot, the DBDMA and
// ATA interrupt wiring, the DMA memory port and a restore that refuses a
// damaged Heathrow block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu/ppc/ppc.h"
#include "core/memory/memport.h"
#include "core/peripherals/dma/dbdma.h"
#include "gossamer_fixture.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_boot.h"
#include "support/board_checks.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using gostest::Gossamer;
using gostest::kMB;

constexpr const char *kRevC = "Power Macintosh G3 ROM (Rev C, 077D.45F2, Open Firmware 2.4)";
constexpr const char *kRevA = "Power Macintosh G3 ROM (Rev A, 077D.40F2, Open Firmware 2.0f1)";

std::string getenv_text(const char *name)
{
    value_t v = tqtest::path_call("machine.nvram.getenv", {val_str(name)});
    std::string text = v.kind == VK_STRING ? v.s : "(" + tqtest::error_text(v) + ")";
    if (v.kind == VK_STRING)
        value_free(&v);
    return text;
}

void add_nvram(machine_config_t *c, const char *name, const char *value)
{
    size_t used = 0;
    for (int i = 0; i < 2 * c->nvram_count; i++)
        used += std::strlen(c->nvram + used) + 1;
    std::strcpy(c->nvram + used, name);
    std::strcpy(c->nvram + used + std::strlen(name) + 1, value);
    c->nvram_count++;
}

void ata_startup(machine_config_t *c)
{
    c->startup = {};
    std::strcpy(c->startup.bus, "ata0");
    c->startup.unit = 0;
    c->startup.partition = 3;
    add_nvram(c, "auto-boot?", "false");
}

void scsi_startup(machine_config_t *c)
{
    c->built = 1;
    c->startup = {};
    std::strcpy(c->startup.bus, "scsi");
    c->startup.unit = 2;
    c->startup.partition = 0;
}

TEST_F(Gossamer, TheRomThatNeedsItGetsTheMacOsXPatch)
{
    std::vector<uint8_t> rom = tqtest::ppc_test_rom("gossamer_rom.bin", kRevC);
    ASSERT_FALSE(rom.empty());
    ASSERT_NE(boot("pmg3dt", 64, &rom, ata_startup), nullptr);
    EXPECT_EQ(getenv_text("boot-command"), "0 bootr");
    EXPECT_EQ(getenv_text("use-nvramrc?"), "true");
    EXPECT_EQ(getenv_text("load-base"), "600000");
    EXPECT_EQ(getenv_text("nvramrc").rfind("hex", 0), 0u);
    EXPECT_NE(getenv_text("nvramrc").find(": bootr"), std::string::npos);
    EXPECT_EQ(getenv_text("boot-device"), "/pci@80000000/mac-io@10/ide@20000/@0:3");
    EXPECT_EQ(getenv_text("auto-boot?"), "false");  // the configuration's own, applied last

    // The battery brings back the store a new board carries.
    value_t cleared = tqtest::path_call("machine.nvram.clear");
    value_free(&cleared);
    EXPECT_EQ(getenv_text("boot-command"), "boot");
    EXPECT_EQ(getenv_text("nvramrc"), "");
    EXPECT_EQ(getenv_text("auto-boot?"), "true");
}

TEST_F(Gossamer, OtherRomsGetNoPatchButTheConfigurationStill)
{
    std::vector<uint8_t> rom = tqtest::ppc_test_rom("gossamer_rom.bin", kRevA);
    ASSERT_NE(boot("pmg3dt", 64, &rom, ata_startup), nullptr);
    EXPECT_EQ(getenv_text("boot-command"), "boot");
    EXPECT_EQ(getenv_text("use-nvramrc?"), "false");
    EXPECT_EQ(getenv_text("auto-boot?"), "false");
    EXPECT_NE(getenv_text("boot-device"), "/pci@80000000/mac-io@10/ide@20000/@0:3");
}

TEST_F(Gossamer, AScsiStartupDeviceSetsXpramAndNoBootDevice)
{
    std::vector<uint8_t> rom = tqtest::ppc_test_rom("gossamer_rom.bin", kRevC);
    ASSERT_NE(boot("pmg3dt", 64, &rom, scsi_startup), nullptr);
    EXPECT_EQ(tqtest::path_number("machine.nvram.startup_disk"), 2);
    EXPECT_EQ(getenv_text("boot-command"), "0 bootr");
    EXPECT_EQ(getenv_text("boot-device").find("ide@"), std::string::npos);
}

TEST_F(Gossamer, PciInterruptsFollowTheSlotTable)
{
    ASSERT_NE(boot(), nullptr);
    gossamer_pci_irq(m, 4, 1);  // the built-in video: source 22
    EXPECT_EQ(board().heathrow.levels[0], 1u << 22);
    gossamer_pci_irq(m, 4, 0);
    gossamer_pci_irq(m, 2, 1);  // slot B1: source 24
    EXPECT_EQ(board().heathrow.levels[0], 1u << 24);
    tqtest::LogCapture log({"board"}, 1);
    gossamer_pci_irq(m, 9, 1);
    EXPECT_TRUE(log.contains("PCI slot 9 asserted an interrupt but declares no line"));
    EXPECT_EQ(board().heathrow.levels[0], 1u << 24);
}

TEST_F(Gossamer, DbdmaChannelInterruptsReachTheirSources)
{
    ASSERT_NE(boot(), nullptr);
    dbdma_t *engine = board().dbdma;
    ASSERT_NE(engine->irq, nullptr);
    engine->irq(engine->irq_context, 10);  // channel 10 is wired to nothing
    engine->irq(engine->irq_context, 13);
    EXPECT_EQ(hr().events[0] | hr().levels[0] | hr().events[1] | hr().levels[1], 0u);
    engine->irq(engine->irq_context, 3);  // BMAC receive: source 33
    EXPECT_EQ(hr().levels[1], 2u);
    engine->irq(engine->irq_context, 11);  // ATA cell 0's channel: source 2
    EXPECT_EQ(hr().levels[0], 4u);
}

// A disk attached through each cell's units of the "ata" node: a command's
// completion raises the cell's Heathrow source, which interrupts the CPU
// while unmasked; reading the status drops the line, and the guest's clear
// write the event.
TEST_F(Gossamer, AtaCommandsInterruptThroughHeathrow)
{
    ASSERT_NE(boot(), nullptr);
    map_heathrow();
    struct Cell {
        int unit;
        uint32_t registers;
        int source;
    } cells[] = {{0, 0x20000, 13}, {2, 0x21000, 14}};
    for (const Cell &c : cells) {
        SCOPED_TRACE(c.unit);
        std::string disk = dir.file("ata" + std::to_string(c.unit) + ".img");
        ASSERT_TRUE(tqtest::write_file(disk, std::vector<uint8_t>(16 * 512)));
        value_t attached =
            tqtest::path_call("machine.ata.attach_hd", {val_str(disk.c_str()), val_int(c.unit)});
        ASSERT_EQ(attached.kind, VK_BOOL) << tqtest::error_text(attached);
        std::string present = "machine.ata.device[" + std::to_string(c.unit) + "].present";
        EXPECT_EQ(tqtest::path_number(present.c_str()), 1);
        const uint32_t bit = 1u << c.source;
        uint32_t regs = gostest::kHeathrow + c.registers;
        hr_write(0x24, bit);                // mask1
        memory_write_8(regs + 0x60, 0xE0);  // LBA, device 0
        memory_write_8(regs + 0x20, 1);     // one sector at block 0
        memory_write_8(regs + 0x70, 0x40);  // READ VERIFY SECTORS
        EXPECT_EQ(hr().levels[0], bit);
        EXPECT_EQ(hr().events[0], bit);
        EXPECT_EQ(m->ppc->ext_irq, 1u);
        EXPECT_EQ(memory_read_8(regs + 0x70), 0x50u);  // DRDY and DSC, no error
        EXPECT_EQ(hr().levels[0], 0u);
        hr_write(0x28, bit);
        EXPECT_EQ(hr().events[0], 0u);
        EXPECT_EQ(m->ppc->ext_irq, 0u);
    }
}

TEST_F(Gossamer, TheDmaPortReachesRamFromPhysicalZero)
{
    ASSERT_NE(boot("pmg3dt", 64), nullptr);
    const memport_t *port = &board().dma_port;
    const uint8_t data[4] = {1, 2, 3, 4};
    memport_write_block(port, 0x3000, data, 4);  // RAM, though Grackle decodes none yet
    EXPECT_EQ(std::memcmp(ram(0x3000), data, 4), 0);
    uint8_t back[4] = {};
    memport_read_block(port, 0x3000, back, 4);
    EXPECT_EQ(std::memcmp(back, data, 4), 0);
    // A block running past the end of RAM goes byte by byte through the map.
    memport_read_block(port, 64 * kMB - 2, back, 4);
    EXPECT_EQ(back[2], 0xFF);
    EXPECT_EQ(back[3], 0xFF);
}

// The board's parts save the blocks a checkpoint of this board holds: the
// AWACS register block without padding of its own, the SWIM3's byte FIFO as
// one untyped record after the controller's registers.
TEST_F(Gossamer, TheBoardPartsSaveTheirBlocks)
{
    ASSERT_NE(boot(), nullptr);
    EXPECT_EQ(tqtest::part_layout(
                  dir.path(), "gossamer",
                  {{256, nullptr}, {4, nullptr}, {8244, nullptr}, {1034, nullptr}, {80, nullptr}}),
              "");
    EXPECT_EQ(tqtest::part_layout(dir.path(), "swim3", {{48, "swim3_t"}, {4104, nullptr}}), "");
}

TEST_F(Gossamer, ARestoreRefusesAnUnknownInterruptMode)
{
    ASSERT_NE(boot(), nullptr);
    board().heathrow.mode[1] = 2;
    std::string path = dir.file("bad.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    tqtest::LogCapture log({"heathrow", "system", "board"}, 0);
    EXPECT_EQ(system_restore(path.c_str()), nullptr);
    EXPECT_TRUE(log.contains("Heathrow interrupt modes 0 and 2")) << log.text();
    m = nullptr;
}

}  // namespace
