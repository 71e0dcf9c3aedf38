// Hammerhead: the bank layout the RAM size gives, the register file the ROM
// reads, and the RAM mapping the bank registers describe.
#include <gtest/gtest.h>

#include <cstddef>

#include "core/memory/memory_page.h"
#include "machines/tnt/tnt_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tnt_test {
namespace {

class Hammerhead : public TntChips {
protected:
    void init(uint32_t ram)
    {
        build(ram);
        hammerhead_init(&machine);
    }
    uint32_t reg(uint32_t offset)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; i++)
            v = v << 8 | hammerhead_read8(&machine, offset + i);
        return v;
    }
    void write_reg(uint32_t offset, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; i++)
            hammerhead_write8(&machine, offset + i, (uint8_t)(value >> (24 - 8 * i)));
    }
    // Places bank i at base (4 MB units, plus bit 30 through the base
    // register) and optionally interleaves it with the next bank.
    void place(int i, uint32_t base, bool interleave = false)
    {
        write_reg(0x1D0 + 0x20 * (uint32_t)i, (base >> 22 & 0xFF) << 24);
        write_reg(0x1C0 + 0x20 * (uint32_t)i,
                  (base >> 30 & 1) << 24 | (interleave ? 1u << 26 : 0u));
    }
    uint8_t *ram(uint32_t offset) { return memory_buffer_ptr(machine.memory, offset); }
};

TEST_F(Hammerhead, BanksFromTheRamSize)
{
    struct Case {
        uint32_t ram;
        uint32_t sizes[8];  // banks 2, 3, 6, 7, 10, 11, 14, 15
        bool logs;
    } cases[] = {
        {48 * MB, {16 * MB, 16 * MB, 8 * MB, 8 * MB}, false},
        {3 * MB, {1 * MB, 1 * MB}, true},
        {1 * MB, {}, true},
        {256 * MB, {64 * MB, 64 * MB, 64 * MB, 64 * MB}, false},
        {512 * MB + 16 * MB,
         {64 * MB, 64 * MB, 64 * MB, 64 * MB, 64 * MB, 64 * MB, 64 * MB, 64 * MB},
         true},
    };
    const int banks[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ram);
        tqtest::LogCapture log({"hammerhead"}, 0);
        init(c.ram);
        uint32_t offset = 0;
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(board->hammerhead.bank_size[banks[k]], c.sizes[k]) << banks[k];
            if (c.sizes[k]) {
                EXPECT_EQ(board->hammerhead.bank_offset[banks[k]], offset);
                offset += c.sizes[k];
            }
        }
        EXPECT_EQ(log.contains("does not decompose into DIMM pairs"), c.logs) << log.text();
        TearDown();
        machine = {};
        board = nullptr;
    }
}

TEST_F(Hammerhead, FixedRegisters)
{
    struct Case {
        uint32_t l2_kb, config;
        uint32_t cache;
    } cases[] = {
        {0, 0x80000000, 0x00000000},    {256, 0x80000000, 0x81000000},
        {512, 0x40000000, 0x80000000},  {1024, 0x40000000, 0x82000000},
        {4096, 0x40000000, 0x83000000}, {128, 0x40000000, 0x00000000},
    };
    for (const Case &c : cases) {
        desc.l2_kb = c.l2_kb;
        desc.hammerhead_config = c.config;
        init(16 * MB);
        EXPECT_EQ(reg(0x000), 0x39000000u);
        EXPECT_EQ(reg(0x020), c.config);
        EXPECT_EQ(reg(0x0B0), 0x10000000u);
        EXPECT_EQ(reg(0x0E0), c.cache) << c.l2_kb;
        TearDown();
        machine = {};
        board = nullptr;
    }
}

TEST_F(Hammerhead, RegisterWrites)
{
    desc.l2_kb = 1024;  // ans700
    init(16 * MB);
    hammerhead_write8(&machine, 0x0E0, 0xFF);
    EXPECT_EQ(hammerhead_read8(&machine, 0x0E0), 0xFE);
    write_reg(0x000, 0x12345678);
    EXPECT_EQ(reg(0x000), 0x39005678u);
    // Only the first four bytes of a slot live; the rest read 0.
    write_reg(0x300, 0xAABBCCDD);
    EXPECT_EQ(reg(0x300), 0xAABBCCDDu);
    for (uint32_t a : {0x304u, 0x308u, 0x30Cu, 0x004u, 0x00Fu})
        EXPECT_EQ(hammerhead_read8(&machine, a), 0) << a;
    tqtest::LogCapture log({"hammerhead"}, 2);
    hammerhead_write8(&machine, 0x304, 0x11);
    EXPECT_TRUE(log.contains("write to dead lane +$304 = $11")) << log.text();
    EXPECT_EQ(hammerhead_read8(&machine, 0x800), 0);
    hammerhead_write8(&machine, 0x800, 1);
    EXPECT_TRUE(log.contains("read beyond the register file: +$800"));
    EXPECT_TRUE(log.contains("write beyond the register file: +$800 = $01"));
}

TEST_F(Hammerhead, OnlyTheTopByteRemaps)
{
    init(16 * MB);  // banks 2 and 3 of 8 MB
    hammerhead_remap(&machine);
    ram(0)[0] = 0x5A;
    EXPECT_EQ(memory_read_8(0), 0x00);  // bank 3 is the last at 0
    tqtest::LogCapture log({"hammerhead"}, 3);
    hammerhead_write8(&machine, 0x1D0 + 0x20 * 2 + 1, 0x01);  // second byte: no remap
    EXPECT_FALSE(log.contains("bank 2:"));
    hammerhead_write8(&machine, 0x1D0 + 0x20 * 3, 0x10);  // bank 3 at 64 MB
    EXPECT_TRUE(log.contains("bank 2:")) << log.text();
    EXPECT_EQ(memory_read_8(0), 0x5A);
}

TEST_F(Hammerhead, WindowsAndRepeats)
{
    init(16 * MB);  // bank 2: buffer 0, bank 3: buffer 8 MB
    ram(0)[0x10] = 0x22;
    ram(8 * MB)[0x10] = 0x33;
    // Bank 2 at 0, bank 3 16 MB above it: bank 2 gets a 16 MB window and
    // repeats every 8 MB in it.
    place(2, 0);
    place(3, 16 * MB);
    EXPECT_EQ(memory_read_8(0x10), 0x22);
    EXPECT_EQ(memory_read_8(8 * MB + 0x10), 0x22);
    EXPECT_EQ(memory_read_8(16 * MB + 0x10), 0x33);
    EXPECT_EQ(memory_read_8(80 * MB + 0x10), 0xFF);  // past bank 3's 64 MB window
    EXPECT_EQ(memory_read_8(24 * MB + 0x10), 0x33);  // bank 3 repeats through its window
    // A bank at $7E000000 ends at 2 GB.
    place(3, 0x7E000000);
    EXPECT_EQ(memory_read_8(0x7F800010), 0x33);
    EXPECT_EQ(memory_read_8(0x80000010), 0xFF);
    // Interleaved: one 16 MB bank in a 128 MB window.
    place(3, 0);
    place(2, 0x40000000, true);
    EXPECT_EQ(memory_read_8(0x40000010), 0x22);
    EXPECT_EQ(memory_read_8(0x40800010), 0x33);
    EXPECT_EQ(memory_read_8(0x41000010), 0x22);
    EXPECT_EQ(memory_read_8(0x47800010), 0x33);
    EXPECT_EQ(memory_read_8(0x48000010), 0xFF);
}

TEST_F(Hammerhead, CheckpointTakesOnlyTheRegisters)
{
    init(16 * MB);
    place(3, 16 * MB);
    tqtest::TempDir dir;
    tqtest::Block saved =
        tqtest::saved_block(dir, sizeof(hammerhead_t), nullptr,
                            [&](checkpoint_t *out) { hammerhead_checkpoint_save(&machine, out); });
    // A forged bank size in the block does not reach the layout.
    tqtest::Block forged =
        tqtest::forged(saved, offsetof(hammerhead_t, bank_size) + 4 * 2, 4, 0x7FFFFFFF);
    hammerhead_init(&machine);
    checkpoint_t *in = tqtest::stream_of(dir, {forged});
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(hammerhead_checkpoint_restore(&machine, in));
    ckpt_close(in);
    EXPECT_EQ(reg(0x1D0 + 0x20 * 3), 0x04000000u);
    EXPECT_EQ(board->hammerhead.bank_size[2], 8 * MB);
    // A block of another size fails the stream and changes nothing.
    hammerhead_init(&machine);
    in = tqtest::stream_of(dir, {tqtest::Block{std::vector<uint8_t>(716), nullptr}});
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(hammerhead_checkpoint_restore(&machine, in));
    ckpt_close(in);
    EXPECT_EQ(reg(0x1D0 + 0x20 * 3), 0u);
}

}  // namespace
}  // namespace tnt_test
