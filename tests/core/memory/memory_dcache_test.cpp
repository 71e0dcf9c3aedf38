// The PowerPC line buffer.

#include "memory_fixture.h"

namespace memtest {
namespace {

using Calls = std::vector<std::string>;

// Each test fills lines with zero(), stores into them and then reads card.calls, so the log shows
// the moment at which held bytes leave the buffer and in what form.
class LineBufferTest : public MemoryTest {
protected:
    FakeDevice card{ALL_RW | LINE};
    memory_dcache_t buffer{};

    void SetUp() override
    {
        MemoryTest::SetUp();
        make(32, 0x1000);
        memory_map_add(map, 0x80000000, 0x1000, "frame buffer", &card.ops, &card);
    }

    void TearDown() override
    {
        // The buffer is a member of this fixture and may still be the active one, so it is reset
        // before the base class frees the map.
        memory_dcache_reset(&buffer);
        MemoryTest::TearDown();
    }

    // The card's window with another handler set.
    void remap(unsigned slots)
    {
        // The new handler table and an empty log replace the old ones, but card.bytes keep what an
        // earlier pass wrote.
        card.set_slots(slots);
        card.calls.clear();
        memory_map_remove(map, 0x80000000, &card);
        memory_map_add(map, 0x80000000, 0x1000, "frame buffer", &card.ops, &card);
    }

    // The second address is the logical one. Flush, store and invalidate name a line by it, so the
    // line at 0x80000040 is flushed as 0xC0000040.
    void zero(uint32_t phys) { memory_dcache_zero_line(&buffer, phys, phys + 0x40000000); }
};

TEST_F(LineBufferTest, StoresFillTheLineAndReachTheDeviceAsOneLine)
{
    for (unsigned slots : {ALL_RW | LINE, unsigned(ALL_RW)}) {
        remap(slots);
        zero(0x80000047);  // rounded to the line
        EXPECT_EQ(memory_dcache_active, &buffer);
        // Set behind the buffer's back: the 0 found here after the flush proves that the whole
        // line was written, not just the stored bytes.
        card.bytes[0x48] = 0xEE;
        memory_write_32(0x80000040, 0x11223344);
        memory_write_8(0x8000005F, 0x99);
        EXPECT_EQ(memory_read_32(0x80000044), 0u);  // zeroed, not read from the device
        EXPECT_EQ(memory_read_16(0x80000040), 0x1122u);
        EXPECT_TRUE(card.calls.empty());
        memory_dcache_flush_line(0xC0000050);
        EXPECT_EQ(memory_dcache_active, nullptr);
        // Without write_line the 32 bytes go out as eight 32-bit writes.
        if (slots & LINE)
            EXPECT_EQ(card.calls, Calls{"line@40"});
        else
            EXPECT_EQ(card.calls.size(), 8u);
        EXPECT_EQ(memory_load_be<uint32_t>(&card.bytes[0x40]), 0x11223344u);
        EXPECT_EQ(card.bytes[0x48], 0);
        EXPECT_EQ(card.bytes[0x5F], 0x99);
    }
}

TEST_F(LineBufferTest, AStraddlingAccessWritesTheLineBackFirst)
{
    zero(0x80000040);
    // Bytes 3E to 41 cross the line boundary at 40. The held line must reach the device first, or
    // the byte reads at 40 and 41 would miss its contents.
    memory_read_32(0x8000003E);
    EXPECT_EQ(card.calls, (Calls{"line@40", "r8@3E", "r8@3F", "r8@40", "r8@41"}));
    EXPECT_EQ(memory_dcache_active, nullptr);
}

TEST_F(LineBufferTest, LinesUntouchedForTwoSlicesReachTheDevice)
{
    zero(0x80000000);
    zero(0x80000020);
    memory_dcache_age();
    memory_write_8(0x80000020, 1);  // touched: young again
    memory_dcache_age();
    EXPECT_EQ(card.calls, Calls{"line@0"});
    EXPECT_EQ(buffer.held, 1);
    memory_dcache_age();
    EXPECT_EQ(card.calls, (Calls{"line@0", "line@20"}));
    EXPECT_EQ(memory_dcache_active, nullptr);
}

TEST_F(LineBufferTest, ANinthLineEvictsTheLeastRecentlyUsed)
{
    for (uint32_t i = 0; i < 8; i++)
        zero(0x80000000 + i * 32);
    memory_read_8(0x80000000);  // line 0 becomes the most recent
    zero(0x80000100);
    EXPECT_EQ(card.calls, Calls{"line@20"});
    EXPECT_EQ(buffer.held, 8);
    zero(0x80000100);  // the same line again: reused
    EXPECT_EQ(buffer.held, 8);
}

TEST_F(LineBufferTest, StoreKeepsTheLineAndInvalidateDropsIt)
{
    zero(0x80000040);
    memory_dcache_store_line(0xC0000040);
    memory_dcache_store_line(0xC0000040);  // clean now: nothing more
    EXPECT_EQ(card.calls, Calls{"line@40"});
    EXPECT_EQ(buffer.held, 1);
    memory_write_8(0x80000041, 7);
    // The 7 just stored is dropped without a write. An address inside the line is enough to select
    // it.
    memory_dcache_invalidate_line(0xC0000041);
    memory_dcache_store_line(0xC0000040);  // no line any more
    EXPECT_EQ(card.calls, Calls{"line@40"});
    EXPECT_EQ(card.bytes[0x41], 0);
    EXPECT_EQ(memory_dcache_active, nullptr);
}

TEST_F(LineBufferTest, LaneReversedWriteBackMirrorsEachUnit)
{
    memory_set_direct_resolver(
        map, [](const memory_ops_t *, void *, uint32_t offset, memory_direct_t *rec) {
            if (rec) {
                rec->offset = offset + 0x100;
                rec->lane_reversed = 1;
            }
            return true;
        });
    for (unsigned slots : {ALL_RW | LINE, unsigned(ALL_RW)}) {
        remap(slots);
        std::fill(card.bytes.begin(), card.bytes.end(), 0);
        zero(0x80000040);
        memory_write_32(0x80000040, 0x00010203);
        memory_write_32(0x80000044, 0x04050607);
        memory_dcache_flush_line(0xC0000040);
        // Offset n within an 8-byte unit goes to n ^ 7, so the byte 0 stored at 40 lands at 147
        // and the byte 7 stored at 47 lands at 140.
        const uint8_t want[8] = {7, 6, 5, 4, 3, 2, 1, 0};
        EXPECT_EQ(0, std::memcmp(&card.bytes[0x140], want, 8)) << slots;
    }
}

}  // namespace
}  // namespace memtest
