// The TNT board's chips on their DMA channels and interrupt sources: the
// parts and buses each model builds, the DMA memory port over Bandit 1's
// lanes, a MACE frame through channel 2, the tnt.io part and the Network
// Servers' machine.board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/value.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/pci/pci_bus.h"
#include "core/peripherals/sound/awacs.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/runtime/ofnvram.h"
#include "machines/tnt/tnt_io.h"
#include "support/board_checks.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "tnt_fixture.h"

namespace {

using TntIo = tnt_test::TntMachine;

pci_bus_t *bandit1_bus(tnt_board_t *b)
{
    for (int i = 0; i < b->bridge_count; i++)
        if (!b->bridges[i].is_chaos && b->bridges[i].base == 0xF2000000)
            return b->bridges[i].bus;
    return nullptr;
}

// A descriptor as the engine reads it (little-endian fields), stored at a
// bus address.
void put_descriptor(uint32_t at, uint32_t command, uint32_t count, uint32_t address)
{
    uint32_t words[4] = {count | command << 28, address, 0, 0};
    for (uint32_t w = 0; w < 4; w++)
        for (uint32_t k = 0; k < 4; k++)
            memory_write_8(at + 4 * w + k, (uint8_t)(words[w] >> 8 * k));
}

TEST_F(TntIo, PartsAndBusesFollowTheBoard)
{
    struct Case {
        const char *id;
        bool scsi2, mesh, mace;
        const char *memctl;
    } cases[] = {
        {"pm7500", true, true, true, "Hammerhead"},
        {"pm9500", true, true, true, "Hammerhead"},
        {"pm7200", false, false, true, "Platinum"},
        {"ans500", true, false, false, "Hammerhead"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(boot(c.id, 32), nullptr);
        std::vector<std::string> want = {"via1",   "adb", "cuda",   "dbdma", "floppy",
                                         "pci.gc", "tnt", "tnt.av", "scsi"};
        if (c.scsi2)
            want.push_back("scsi2");
        want.push_back("scsi96");
        if (c.mesh)
            want.push_back("mesh");
        want.push_back("tnt.io");
        std::vector<std::string> got = parts();
        size_t at = 0;
        for (const std::string &p : got)
            if (at < want.size() && p == want[at])
                at++;
        EXPECT_EQ(at, want.size()) << "in order: " << ::testing::PrintToString(got);
        EXPECT_EQ(has_part("scsi2"), c.scsi2);
        EXPECT_EQ(has_part("mesh"), c.mesh);
        EXPECT_EQ(m->scsi2 != nullptr, c.scsi2);
        EXPECT_EQ(board()->mesh != nullptr, c.mesh);
        EXPECT_EQ(board()->mace != nullptr, c.mace);
        EXPECT_STREQ(board()->memctl->name, c.memctl);
        // The MACE's chip id, or open bus on the Network Servers.
        EXPECT_EQ(memory_read_8(0xF3011000 + 16 * 16), c.mace ? 0x40 : 0x00);
        system_shutdown();
        m = nullptr;
    }
}

// Descriptor fetches and data come over Bandit 1's lanes: reversed, byte i
// of a 16-byte block is RAM byte (address + i) XOR 7.
TEST_F(TntIo, DmaFollowsBandit1Lanes)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    pci_bus_t *bus = bandit1_bus(board());
    ASSERT_NE(bus, nullptr);
    for (uint32_t i = 0; i < 32; i++)
        memory_write_8(0x4000 + i, (uint8_t)(0xA0 + i));
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        pci_set_byte_lanes(bus, reversed);
        uint8_t block[16];
        tnt_dma_read_block(m, 0x4008, block, 16);
        for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(block[i], 0xA0 + ((8 + i) ^ (reversed ? 7 : 0))) << i;
        const uint8_t bytes[3] = {1, 2, 3};
        tnt_dma_write_block(m, 0x5001, bytes, 3);
        for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(memory_read_8((0x5001 + i) ^ (reversed ? 7 : 0)), i + 1);
        EXPECT_EQ(tnt_dma_read_value(m, 0x5001, 2), 0x0102u);
        tnt_dma_write_value(m, 0x6000, 0x11223344, 4);
        EXPECT_EQ(tnt_dma_read_value(m, 0x6000, 4), 0x11223344u);
    }
}

// An aligned word outside RAM is one access of the device's width: Grand
// Central's mask register reads whole, where four byte reads would miss it.
TEST_F(TntIo, DmaValueOutsideRamIsOneDeviceAccess)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    pci_set_byte_lanes(bandit1_bus(board()), false);
    board()->gc.mask = 0x00400000;
    EXPECT_EQ(tnt_dma_read_value(m, 0xF3000024, 4), memory_read_32(0xF3000024));
    EXPECT_NE(tnt_dma_read_value(m, 0xF3000024, 4), 0u);
    tnt_dma_write_value(m, 0xF3000024, memory_read_32(0xF3000024) | 0x00000001u, 4);
    EXPECT_EQ(board()->gc.mask, 0x01400000u);
}

// A frame in three OUTPUT_MORE pieces of 500 bytes and an OUTPUT_LAST of 14
// is one frame of 1514 bytes; the MACE's transmit interrupt reaches source 14.
TEST_F(TntIo, MaceFrameOnChannelTwo)
{
    ASSERT_NE(boot("pm7500", 32), nullptr);
    tqtest::LogCapture log({"mace"}, 3);
    pci_set_byte_lanes(bandit1_bus(board()), false);
    const uint32_t program = 0x10000, data = 0x20000;
    for (int k = 0; k < 3; k++)
        put_descriptor(program + 16 * k, DBDMA_OUTPUT_MORE, 500, data + 500 * k);
    put_descriptor(program + 48, DBDMA_OUTPUT_LAST, 14, data + 1500);
    put_descriptor(program + 64, DBDMA_STOP, 0, 0);
    memory_write_8(0xF3011000 + 9 * 16, 0x00);   // every MACE interrupt unmasked
    memory_write_8(0xF3011000 + 13 * 16, 0x02);  // the transmitter on
    dbdma_write(board()->dbdma, 2, 0x0C, program);
    dbdma_write(board()->dbdma, 2, 0x00, DBDMA_RUN << 16 | DBDMA_RUN);
    int frames = (int)std::count_if(log.lines().begin(), log.lines().end(), [](const auto &l) {
        return l.find("frame of 1514 bytes transmitted (no wire)") != std::string::npos;
    });
    EXPECT_EQ(frames, 1) << log.text();
    EXPECT_EQ(board()->mace_tx_count, 0u);
    EXPECT_TRUE(board()->gc.levels >> 14 & 1);
}

// A checkpoint taken while the AWACS plays holds the codec's pending tick;
// the restored machine knows the event and keeps playing from where it was.
TEST_F(TntIo, ACheckpointTakenWhileSoundPlaysRestores)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    pci_set_byte_lanes(bandit1_bus(board()), false);
    const uint32_t program = 0x10000, data = 0x20000, bytes = 0xF000;
    for (uint32_t i = 0; i < bytes; i++)
        memory_write_8(data + i, (uint8_t)(i * 7));
    put_descriptor(program, DBDMA_OUTPUT_MORE, bytes, data);
    put_descriptor(program + 16, DBDMA_STOP, 0, 0);
    dbdma_write(board()->dbdma, 8, 0x0C, program);
    dbdma_write(board()->dbdma, 8, 0x00, DBDMA_RUN << 16 | DBDMA_RUN);
    scheduler_run_cycles(m->scheduler, 2000000);
    const awacs_state_t &playing = board()->awacs.state;
    ASSERT_TRUE(playing.tick_scheduled) << "the codec waits for its next tick";
    uint64_t played = playing.frames_total;
    ASSERT_GT(played, 0u);
    ASSERT_LT(played, bytes / 4u) << "the tone is still playing";

    ASSERT_NE(round_trip(), nullptr);
    EXPECT_TRUE(board()->awacs.state.tick_scheduled);
    EXPECT_EQ(board()->awacs.state.frames_total, played);
    EXPECT_TRUE(dbdma_is_running(board()->dbdma, 8));
    scheduler_run_cycles(m->scheduler, 2000000);
    EXPECT_GT(board()->awacs.state.frames_total, played) << "the tick fires after the restore";
}

TEST_F(TntIo, IoPartRoundTrips)
{
    ASSERT_NE(boot("ans700", 32), nullptr);
    board()->gbus.breg2 = 0x0300;
    board()->lcd.ddram[0] = 'Q';
    board()->swim3_fifo.buffer[5] = 0x77;
    board()->swim3_fifo.wr = 9;
    ASSERT_NE(round_trip(), nullptr);
    EXPECT_EQ(board()->gbus.breg2, 0x0300);
    EXPECT_EQ(board()->lcd.ddram[0], 'Q');
    EXPECT_EQ(board()->swim3_fifo.buffer[5], 0x77);
    EXPECT_EQ(board()->swim3_fifo.wr, 9u);
    EXPECT_EQ(board()->swim3.dma_context, &board()->swim3_fifo);
}

int keyswitch()
{
    value_t v = tqtest::path_get("machine.board.keyswitch");
    int index = v.kind == VK_ENUM ? v.en.index : -1;
    value_free(&v);
    return index;
}

void server_options(machine_config_t *c)
{
    const char *pairs[][2] = {
        {"power_supplies", "two"}, {"keyswitch", "service"}, {"keyswitch", "locked"}};
    for (auto &p : pairs) {
        config_option_t &o = c->options[c->option_count++];
        std::strcpy(o.name, p[0]);
        std::strcpy(o.value, p[1]);
    }
}

void capital_locked(machine_config_t *c)
{
    config_option_t &o = c->options[c->option_count++];
    std::strcpy(o.name, "keyswitch");
    std::strcpy(o.value, "Locked");
}

TEST_F(TntIo, BoardControlsFollowTheConfiguration)
{
    ASSERT_NE(boot("ans700", 32, server_options), nullptr);
    ASSERT_NE(board()->board_node, nullptr);
    tqtest::expect_class_clean(obj_class(board()->board_node));
    EXPECT_EQ(keyswitch(), 1);
    EXPECT_EQ(tqtest::path_number("machine.board.two_supplies"), 1);
    uint32_t boxid = (uint32_t)tqtest::path_number("machine.board.register1");
    EXPECT_EQ(boxid & 0xFF00, 0xC900u);
    EXPECT_EQ(memory_read_32(0xF301A000), __builtin_bswap32(boxid));
    EXPECT_EQ(tqtest::path_number("machine.board.l2_kb"), 1024);
    EXPECT_EQ(tqtest::path_number("machine.board.bus_hz"), 50000000);
    EXPECT_EQ(tqtest::path_number("machine.board.parity"), 1);
    system_shutdown();
    ASSERT_NE(boot("ans500", 32, capital_locked), nullptr);
    EXPECT_EQ(keyswitch(), 2);
    EXPECT_EQ(tqtest::path_number("machine.board.two_supplies"), 0);
    // Not a Network Server: no node.
    system_shutdown();
    ASSERT_NE(boot("pm9500", 32), nullptr);
    EXPECT_FALSE(tqtest::path_present("machine.board"));
}

TEST_F(TntIo, BoardControlsChangeTheRegisters)
{
    ASSERT_NE(boot("ans500", 32), nullptr);
    tqtest::LogCapture log({"gbus"}, 1);
    EXPECT_EQ(tqtest::path_number("machine.board.register2"), 0xFFFF);
    EXPECT_EQ(tqtest::path_set("machine.board.fan_fail_drive", val_bool(1)), "");
    EXPECT_EQ(tqtest::path_number("machine.board.register2"), 0xFEFF);
    EXPECT_TRUE(log.contains("fan_fail_drive = 1 (Board Register 2 now $FEFF)"));
    EXPECT_EQ(tqtest::path_set("machine.board.fan_fail_drive", val_bool(0)), "");
    EXPECT_EQ(tqtest::path_number("machine.board.register2"), 0xFFFF);

    // The object tree's coercion refuses these before the board sees them.
    EXPECT_NE(tqtest::path_set("machine.board.keyswitch", val_int(1)), "");
    EXPECT_NE(tqtest::path_set("machine.board.keyswitch", val_str("Service")), "");
    EXPECT_EQ(keyswitch(), 2);
    EXPECT_EQ(tqtest::path_set("machine.board.keyswitch", val_str("locked")), "");
    EXPECT_EQ(tqtest::path_number("machine.board.register1") & 0xE000, 0x2000);

    log.clear();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(tqtest::path_set("machine.board.rear_key_locked", val_bool(0)), "");
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(tqtest::path_number("machine.board.rear_key_locked"), 1);

    // The red button keeps the NVRAM and resets the CPU into the ROM.
    board()->gc.nvram[0x1800] = 0x5A;
    value_t r = tqtest::path_call("machine.board.reset_button");
    EXPECT_EQ(r.kind, VK_BOOL);
    value_free(&r);
    EXPECT_EQ(board()->gc.nvram[0x1800], 0x5A);
    EXPECT_EQ(m->ppc->pc, 0xFFF00100u);
    EXPECT_EQ(keyswitch(), 0);
}

}  // namespace

namespace {

void preset_variables(machine_config_t *c)
{
    static const char pairs[] = "auto-boot?\0false\0boot-device\0scsi/sd@3:0";
    std::memcpy(c->nvram, pairs, sizeof pairs);
    c->nvram_count = 2;
}

// The configuration's Open Firmware variables reach the NVRAM of a fresh
// machine; the Network Servers' store stays blank without them.
TEST_F(TntIo, ConfiguredVariablesReachTheNvram)
{
    ASSERT_NE(boot("pm8500", 32, preset_variables), nullptr);
    char value[64] = {};
    EXPECT_EQ(ofnvram_getenv(board()->gc.nvram, "auto-boot?", value, sizeof value), 1);
    EXPECT_STREQ(value, "false");
    EXPECT_EQ(ofnvram_getenv(board()->gc.nvram, "boot-device", value, sizeof value), 3);
    EXPECT_STREQ(value, "scsi/sd@3:0");
    const char *name = nullptr;
    EXPECT_EQ(m->model->nvram_check(1, "auto-boot?\0maybe", &name) != nullptr, true);
}

}  // namespace

namespace {

void config_write32(pci_device_t *card, int reg, uint32_t value)
{
    for (int lane = 0; lane < 4; lane++)
        pci_config_write_reg(card, reg, lane, (uint8_t)(value >> 8 * lane));
}

// Control is the "tnt_control" card of the models that seat it: the guest
// places its BARs, reaches the registers and the VRAM through them, and the
// host shows its display.
TEST_F(TntIo, ControlIsAPciCard)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    pci_device_t *card = board()->control_card;
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(pci_config_read_reg(card, 0x00), 0x0003106Bu);
    EXPECT_EQ(pci_config_read_reg(card, 0x08) >> 8, 0x060000u);
    config_write32(card, 0x14, 0x90000000);
    config_write32(card, 0x18, 0x94000000);
    ASSERT_TRUE(pci_bar_decodes(card, 2));
    memory_write_32(0x94000010, 0xA1B2C3D4);
    EXPECT_EQ(board()->video.vram[0x10], 0xA1);
    EXPECT_EQ(board()->video.vram[0x13], 0xD4);
    // Register 20 (the stride) through BAR 1, little-endian.
    memory_write_32(0x90000000 + 20 * 16, 0x80020000);
    EXPECT_EQ(board()->control.regs[20], 0x280u);
    EXPECT_EQ(system_display(), &board()->video.head);
    EXPECT_TRUE(tqtest::path_present("machine.video"));
    system_shutdown();

    // Platinum's model has no Control card: Control's buffers never exist.
    ASSERT_NE(boot("pm7200", 32), nullptr);
    EXPECT_EQ(board()->control_card, nullptr);
    EXPECT_EQ(board()->video_ops, &platinum_video_ops);
}

}  // namespace

namespace {

// The Network Servers' fast/wide channels take the two SCSI buses; the
// 53C96 stays on none.
TEST_F(TntIo, FastWideChannelsTakeTheServerBuses)
{
    tqtest::LogCapture log({"board"}, 1);
    ASSERT_NE(boot("ans500", 32), nullptr);
    EXPECT_TRUE(log.contains("fast/wide channel 0 bound to machine.scsi")) << log.text();
    EXPECT_TRUE(log.contains("fast/wide channel 1 bound to machine.scsi2")) << log.text();
}

// Channel 0 hands the 53C96 bytes only while it asks for them.
TEST_F(TntIo, ChannelZeroStopsWhenTheRequestDrops)
{
    ASSERT_NE(boot("pm7200", 32), nullptr);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(tnt_53c96_dma_output(m, bytes, 4), 0) << "no transfer under way: no request";
    EXPECT_EQ(tnt_53c96_dma_output(m, bytes, 0), 0);
    EXPECT_EQ(tnt_53c96_dma_status(m), 0);
    uint8_t in[4];
    EXPECT_EQ(tnt_53c96_dma_input(m, in, 4), 0);
}

}  // namespace

namespace {

// A card's interrupt reaches the source its slot declares; a slot without
// one only logs.
TEST_F(TntIo, PciInterruptsFollowTheSlotTable)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    m->model->ops->pci_irq(m, 2, 1);  // B1
    EXPECT_TRUE(board()->gc.levels >> 24 & 1);
    m->model->ops->pci_irq(m, 2, 0);
    EXPECT_FALSE(board()->gc.levels >> 24 & 1);
    system_shutdown();
    ASSERT_NE(boot("ans500", 32), nullptr);
    tqtest::LogCapture log({"board"}, 1);
    m->model->ops->pci_irq(m, 7, 1);  // the built-in video: no line
    EXPECT_TRUE(log.contains("PCI slot 7 asserted an interrupt but declares no line"));
    EXPECT_EQ(board()->gc.levels, 0u);
}

// The Grand Central window follows Bandit 1's lanes: a reversed 16-bit read
// at o takes bytes o ^ 6 and (o ^ 6) + 1, the second in the high half.
TEST_F(TntIo, GrandCentralWindowFollowsTheLanes)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    uint32_t boxid = gc_boxid(m);
    EXPECT_EQ(memory_read_16(0xF301A000), (boxid & 0xFF) << 8 | (boxid >> 8 & 0xFF));
    pci_set_byte_lanes(bandit1_bus(board()), true);
    EXPECT_EQ(memory_read_16(0xF301A002), (boxid >> 8 & 0xFF) << 8 | (boxid & 0xFF));
    EXPECT_EQ(memory_read_32(0xF301A000), boxid);
}

}  // namespace

namespace {

// The parts "tnt.av" and "tnt.io" begin with the blocks a TNT checkpoint
// holds on every model: the AWACS register block and the Control state; the
// GBUS and LCD records, the SWIM3's registers and its byte FIFO as one
// untyped record.
TEST_F(TntIo, TheAvAndIoPartsSaveTheirBlocks)
{
    for (const char *id : {"pm8500", "pm7200", "ans700"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(boot(id, 32), nullptr);
        EXPECT_EQ(
            tqtest::part_layout(dir.path(), "tnt.av", {{80, nullptr}, {1204, nullptr}}, false), "");
        EXPECT_EQ(tqtest::part_layout(
                      dir.path(), "tnt.io",
                      {{32, nullptr}, {144, nullptr}, {48, "swim3_t"}, {4104, nullptr}}, false),
                  "");
        system_shutdown();
    }
}

}  // namespace
