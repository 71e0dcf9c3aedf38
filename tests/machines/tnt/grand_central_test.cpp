// Grand Central: the interrupt sources and the CPU line in both modes, the
// 32-bit register path, the island windows it serves itself, the NVRAM
// ports, machine.gc and machine.nvram, and its checkpoint block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/object/obj_node.h"
#include "core/peripherals/dma/dbdma.h"
#include "machines/tnt/tnt_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace tnt_test {
namespace {

using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;
using tqtest::path_number;
using tqtest::path_set;

class GrandCentral : public TntChips {
protected:
    gc_state_t *gc = nullptr;
    void SetUp() override
    {
        build();
        board->dbdma = dbdma_init(nullptr, 12);
        gc = &board->gc;
        gc_irq_reset(&machine);
        gc_nvram_format_initial(&machine);
        {
            // The VIA and the SCC are not built here: their routes stay unbound.
            tqtest::LogCapture quiet({"system"}, 0);
            gc_island_build(&machine);
        }
        gc_objects_attach(&machine);
    }
    void TearDown() override
    {
        dbdma_delete(board->dbdma);
        TntChips::TearDown();
    }
    // The guest's 32-bit store of a little-endian register value.
    void store(uint32_t offset, uint32_t value)
    {
        gc_write32(&machine, offset, __builtin_bswap32(value));
    }
    uint32_t load(uint32_t offset) { return __builtin_bswap32(gc_read32(&machine, offset)); }
};

TEST_F(GrandCentral, SourcesEdgesAndMode0)
{
    gc_set_source(&machine, 12, 1);
    EXPECT_EQ(gc->events, 1u << 12);
    EXPECT_EQ(gc->levels, 1u << 12);
    EXPECT_EQ(gc->latch, 0u);
    EXPECT_EQ(irq_line(), 0u);  // masked
    {
        tqtest::LogCapture log({"gc"}, 3);
        gc_set_source(&machine, 12, 1);  // already asserted
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    store(0x24, 1u << 12);  // enabling a pending source latches it
    EXPECT_EQ(gc->latch, 1u << 12);
    EXPECT_EQ(irq_line(), 1u);
    EXPECT_EQ(load(0x20), 1u << 12);
    EXPECT_EQ(load(0x24), 1u << 12);
    EXPECT_EQ(load(0x2C), 1u << 12);
    // Mode 0 follows events alone: cleared while the level stays high, the
    // line drops.
    store(0x20, 1u << 12);
    EXPECT_EQ(gc->events, 0u);
    EXPECT_EQ(irq_line(), 0u);
    EXPECT_EQ(path_number("machine.gc.active"), 1 << 12);
    // A falling edge of an enabled source latches too.
    gc->latch = 0;
    gc_set_source(&machine, 12, 0);
    EXPECT_EQ(gc->latch, 1u << 12);
    // Bit 31 of events is never cleared by a write.
    gc_set_source(&machine, 31, 1);
    store(0x20, 0xFFFFFFFF);
    EXPECT_EQ(gc->events, 1u << 31);
    // Levels are read-only.
    tqtest::LogCapture log({"gc"}, 2);
    store(0x2C, 0);
    EXPECT_TRUE(log.contains("write to read-only Levels ($00000000) ignored")) << log.text();
    EXPECT_EQ(gc->levels, 1u << 31);
}

TEST_F(GrandCentral, AcknowledgeMode)
{
    store(0x24, 1u << 3);
    gc_set_source(&machine, 3, 1);  // DMA channel 3
    store(0x28, 0x80000000);        // mode 1, latch emptied
    EXPECT_EQ(gc->clear_mode, 1);
    EXPECT_EQ(gc->latch, 0u);
    EXPECT_EQ(irq_line(), 0u);
    // A clear at $28 with bit 31 and the channel's bit empties the latch,
    // then the channel's falling edge latches it again: the line stays up.
    gc->latch = 1u << 3;
    {
        tqtest::LogCapture log({"gc"}, 3);
        store(0x28, 0x80000000 | 1u << 3);
        EXPECT_TRUE(log.contains("source 3 cleared")) << log.text();
    }
    EXPECT_EQ(gc->levels, 0u);
    EXPECT_EQ(gc->latch, 1u << 3);
    EXPECT_EQ(irq_line(), 1u);
    // Clearing at $20 first, then $28 with bit 31 alone, leaves it low.
    gc_set_source(&machine, 3, 1);
    store(0x20, 1u << 3);
    store(0x28, 0x80000000);
    EXPECT_EQ(irq_line(), 0u);
    // Mode 0 again keeps the latch.
    gc->latch = 0x10;
    store(0x28, 0);
    EXPECT_EQ(gc->clear_mode, 0);
    EXPECT_EQ(gc->latch, 0x10u);
    EXPECT_EQ(path_number("machine.gc.clear_mode"), 0);
    EXPECT_EQ(path_number("machine.gc.latch"), 0x10);
}

TEST_F(GrandCentral, LongRegisterPath)
{
    tqtest::LogCapture log({"gc"}, 2);
    EXPECT_EQ(gc_read32(&machine, 0x28), 0u);
    EXPECT_EQ(gc_read32(&machine, 0x22), 0u);
    EXPECT_TRUE(log.contains("interrupt-block read of unwired +$22")) << log.text();
    for (uint32_t offset = 0x20; offset < 0x30; offset++)
        EXPECT_EQ(gc_read8(&machine, offset), 0) << offset;
    // DBDMA channel 2's command pointer: 32-bit swapped, bytes little-endian.
    store(0x8200 + 0x0C, 0x12345670);
    EXPECT_EQ(dbdma_read(board->dbdma, 2, 0x0C), 0x12345670u);
    EXPECT_EQ(load(0x820C), 0x12345670u);
    EXPECT_EQ(gc_read8(&machine, 0x820C), 0x70);
    EXPECT_EQ(gc_read8(&machine, 0x820F), 0x12);
    // The bank port through the 32-bit path takes the first byte.
    gc_write32(&machine, 0x1D123, 0x98000000);
    EXPECT_EQ(gc->nvram_bank, 0x98);
    EXPECT_EQ(gc_read8(&machine, 0x1D000), 0x98);
    gc_write32(&machine, 0x1C000, 5);
    EXPECT_TRUE(log.contains("long write of unwired island offset +$1C000 = $00000005"));
    EXPECT_EQ(gc_read32(&machine, 0x16000), 0u);
    EXPECT_TRUE(log.contains("long read of unwired island offset +$16000"));
    // The Network Server's NVRAM cell is not wired on this board.
    EXPECT_EQ(gc_read32(&machine, 0x1F000), 0u);
}

TEST_F(GrandCentral, BoxId)
{
    static const model_pci_slot_t slots[] = {{.slot = 1, .kind = MODEL_PCI_OPEN, .irq = 23},
                                             {.slot = 0}};
    row.pci_slots = slots;
    EXPECT_EQ(gc_boxid(&machine), 0xC900u);
    EXPECT_EQ(load(0x1A000), 0xC900u);
    EXPECT_EQ(gc_read8(&machine, 0x1A001), 0xC9);
    EXPECT_EQ(gc_read8(&machine, 0x1A000), 0x00);
    desc.network_server = 1;
    desc.boxid_base = 0x0900;
    board->gbus.keyswitch = 1;  // service
    board->gbus.two_supplies = 1;
    EXPECT_EQ(gc_boxid(&machine), 0xC900u);
    board->gbus.keyswitch = 0;  // locked
    board->gbus.two_supplies = 0;
    EXPECT_EQ(gc_boxid(&machine), 0x2900u);
}

// Which windows a board has: the unwired first-touch line marks an absent one.
TEST_F(GrandCentral, WindowsByBoardKind)
{
    struct Case {
        uint8_t server, mesh;
        uint32_t absent[4];
    } cases[] = {
        {0, 1, {0x19000, 0x1C000, 0x1E000}},
        {0, 0, {0x18000, 0x19000, 0x1C000, 0x1E000}},
        {1, 1, {0x11000}},
    };
    const uint32_t pages[] = {0x11000, 0x18000, 0x19000, 0x1C000, 0x1E000};
    for (const Case &c : cases) {
        desc.network_server = c.server;
        desc.has_mesh = c.mesh;
        for (uint32_t page : pages) {
            tqtest::LogCapture log({"board", "system"}, 2);
            gc_island_build(&machine);  // forgets the first touches
            // Board Register 2 reads active low: no fault is $FF.
            uint8_t idle = c.server && page == 0x1E000 ? 0xFF : 0;
            EXPECT_EQ(gc_read8(&machine, page + 0x10), idle);
            bool absent = false;
            for (uint32_t a : c.absent)
                absent |= a == page;
            EXPECT_EQ(log.contains("read of unwired offset"), absent)
                << std::hex << page << " server " << (int)c.server << " mesh " << (int)c.mesh;
        }
    }
}

TEST_F(GrandCentral, NvramPorts)
{
    gc->nvram[0x1301] = 0xA5;
    gc_write8(&machine, 0x1D000, 0x98);
    tqtest::LogCapture log({"gc"}, 4);
    EXPECT_EQ(gc_read8(&machine, 0x1F010), 0xA5);
    EXPECT_TRUE(log.contains("XPRAM read nv[$1301] -> $A5")) << log.text();
    EXPECT_EQ(gc_read8(&machine, 0x1F018), 0xFF);
    EXPECT_TRUE(log.contains("NVRAM data read off-centre +$018"));
    gc_write8(&machine, 0x1F018, 0x11);
    EXPECT_TRUE(log.contains("NVRAM data write off-centre +$018 = $11"));
    EXPECT_EQ(gc->nvram[0x1301], 0xA5);
    // The 32 cells repeat every $200 bytes.
    gc_write8(&machine, 0x1F200, 0x42);
    EXPECT_EQ(gc->nvram[0x1300], 0x42);
    EXPECT_EQ(gc_read8(&machine, 0x1F000), 0x42);
    EXPECT_EQ(gc_peek8(&machine, 0x1F1F0), gc->nvram[0x131F]);
    gc_write8(&machine, 0x1D000, 0x01);
    gc_write8(&machine, 0x1F030, 0x77);
    EXPECT_EQ(gc->nvram[0x23], 0x77);
    EXPECT_TRUE(log.contains("NVRAM write nv[$0023] = $77"));
    gc_write8(&machine, 0x1D004, 0x55);
    EXPECT_EQ(gc->nvram_bank, 0x01);
    EXPECT_TRUE(log.contains("NVRAM bank-port off-centre byte +$004 = $55 ignored"));
    // Reset returns the bank but keeps the store.
    gc_irq_reset(&machine);
    EXPECT_EQ(gc->nvram_bank, 0);
    EXPECT_EQ(gc->nvram[0x23], 0x77);
}

TEST_F(GrandCentral, NvramNode)
{
    tqtest::expect_class_clean(obj_class(board->gc_node));
    tqtest::expect_class_clean(obj_class(board->nvram_node));
    EXPECT_EQ(path_number("machine.nvram.size"), 8192);
    value_t boot = path_call("machine.nvram.getenv", {val_str("boot-device")});
    ASSERT_EQ(boot.kind, VK_STRING);
    EXPECT_STREQ(boot.s, "/AAPL,ROM");
    value_free(&boot);
    EXPECT_EQ(error_text(path_call("machine.nvram.getenv", {val_str("nope")})),
              "nvram.getenv: no variable 'nope' (or no valid Open Firmware partition)");
    EXPECT_EQ(error_text(path_call("machine.nvram.setenv", {val_str("auto-boot?"), val_str("x")})),
              "nvram.setenv auto-boot?: a boolean takes true or false");
    EXPECT_EQ(error_text(path_call("machine.nvram.setenv",
                                   {val_str("boot-device"), val_str("scsi/sd@0")})),
              "");
    // Startup disk.
    EXPECT_EQ(path_number("machine.nvram.startup_disk"), 0);
    EXPECT_NE(path_set("machine.nvram.startup_disk", val_int(7)), "");
    EXPECT_NE(path_set("machine.nvram.startup_disk", val_int(7))
                  .find("nvram.startup_disk: a SCSI ID 0..6, or -1 for no default"),
              std::string::npos);
    EXPECT_EQ(path_set("machine.nvram.startup_disk", val_int(-1)), "");
    EXPECT_EQ(0, std::memcmp(gc->nvram + 0x1378, "\x00\x00\x66\x66", 4));
    EXPECT_EQ(path_number("machine.nvram.startup_disk"), -1);
    // Depth: the first write appends "gprf", the second changes it.
    EXPECT_EQ(path_number("machine.nvram.depth"), 0);
    EXPECT_EQ(path_set("machine.nvram.depth", val_uint(1, 16)), "");
    EXPECT_EQ(path_number("machine.nvram.depth"), 16);
    EXPECT_EQ(path_set("machine.nvram.depth", val_uint(1, 32)), "");
    EXPECT_EQ(path_number("machine.nvram.depth"), 32);
    EXPECT_EQ(gc->nvram[0x1400] << 8 | gc->nvram[0x1401], 0x1416);
    const uint8_t gprf[8] = {0, 0x12, 2, 0x08, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(gc->nvram + 0x1402 + 12, gprf, 8));
    EXPECT_NE(path_set("machine.nvram.depth", val_uint(1, 24)).find("nvram.depth: 8, 16 or 32"),
              std::string::npos);
    // A snapshot restores the store byte for byte.
    value_t snap = path_call("machine.nvram.snapshot");
    ASSERT_EQ(snap.kind, VK_BYTES);
    std::vector<uint8_t> before(gc->nvram, gc->nvram + OFNVRAM_SIZE);
    std::memset(gc->nvram, 0xEE, OFNVRAM_SIZE);
    EXPECT_EQ(error_text(path_call("machine.nvram.restore", {snap})), "");
    EXPECT_EQ(std::vector<uint8_t>(gc->nvram, gc->nvram + OFNVRAM_SIZE), before);
    EXPECT_NE(error_text(path_call("machine.nvram.restore", {val_bytes("\x01", 1)})), "");
    EXPECT_EQ(std::vector<uint8_t>(gc->nvram, gc->nvram + OFNVRAM_SIZE), before);
    // The battery: back to a formatted store.
    gc->nvram[0x10] = 1;
    value_t cleared = path_call("machine.nvram.clear");
    EXPECT_EQ(cleared.kind, VK_BOOL);
    value_free(&cleared);
    EXPECT_EQ(gc->nvram[0x10], 0);
    EXPECT_EQ(path_number("machine.nvram.depth"), 0);
}

TEST_F(GrandCentral, NetworkServerNvramStartsBlank)
{
    desc.server_bus = 1;
    desc.network_server = 1;
    gc_nvram_clear(&machine);
    for (uint8_t byte : gc->nvram)
        ASSERT_EQ(byte, 0);
    EXPECT_NE(error_text(path_call("machine.nvram.getenv", {val_str("boot-device")})), "");
    EXPECT_EQ(error_text(path_call("machine.nvram.setenv", {val_str("boot-device"), val_str("x")})),
              "nvram.setenv boot-device: the Open Firmware partition is not valid");
    EXPECT_NE(path_set("machine.nvram.depth", val_uint(1, 16))
                  .find("nvram.depth: this board has no built-in Control video"),
              std::string::npos);
    // A valid partition written through restore makes it usable.
    uint8_t image[OFNVRAM_SIZE];
    ofnvram_format(image, &ofnvram_tnt_defaults);
    EXPECT_EQ(error_text(path_call("machine.nvram.restore", {val_bytes(image, sizeof image)})), "");
    value_t boot = path_call("machine.nvram.getenv", {val_str("boot-device")});
    ASSERT_EQ(boot.kind, VK_STRING);
    EXPECT_STREQ(boot.s, "/AAPL,ROM");
    value_free(&boot);
    // The NVRAM cell on the 32-bit path, in the word's first byte.
    gc->nvram_bank = 0;
    gc->nvram[0x02] = 0x5C;
    EXPECT_EQ(gc_read32(&machine, 0x1F020), 0x5C000000u);
}

TEST_F(GrandCentral, CheckpointRoundTripAndRefusal)
{
    tqtest::TempDir dir;
    tqtest::LogCapture log({"gc"}, 0);
    gc->events = 0x1234;
    gc->mask = 0x10;
    gc->clear_mode = 1;
    gc->nvram[0x1FFF] = 0x99;
    auto save = [&] {
        return tqtest::saved_block(dir, sizeof(gc_state_t), nullptr,
                                   [&](checkpoint_t *out) { gc_checkpoint_save(&machine, out); });
    };
    tqtest::Block fresh = save();
    checkpoint_t *in = tqtest::stream_of(dir, {fresh});
    ASSERT_NE(in, nullptr);
    std::memset(gc, 0, sizeof *gc);
    EXPECT_TRUE(gc_checkpoint_restore(&machine, in));
    ckpt_close(in);
    EXPECT_EQ(gc->events, 0x1234u);
    EXPECT_EQ(gc->nvram[0x1FFF], 0x99);
    tqtest::expect_refused(
        dir, log, fresh, {TQ_FORGE(gc_state_t, clear_mode, 2, 255)},
        [&](checkpoint_t *in) { gc_checkpoint_restore(&machine, in); }, save);
}

}  // namespace
}  // namespace tnt_test
