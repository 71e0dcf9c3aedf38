// Direct device pages and code-page tracking.

#include "core/memory/memory_internal.h"
#include "memory_fixture.h"

namespace memtest {
namespace {

using Calls = std::vector<std::string>;

// The resolver adds 0x100 to each offset, so the call log tells the two routes apart: r8@0 went
// through the page entry, while an offset of 100 or more went through a direct record.
class DirectPageTest : public MemoryTest {
protected:
    FakeDevice card;
    // Both are static because the resolver is a lambda without captures. They outlive a test, so
    // SetUp sets them again.
    static inline bool reversed;
    static inline int probes;

    void SetUp() override
    {
        MemoryTest::SetUp();
        reversed = true;
        probes = 0;
        make(32, 0x1000);
        memory_cpu_hooks_t hooks{};
        hooks.direct_pages = 1;
        memory_set_cpu_iface(map, &hooks);
        memory_map_add(map, 0x80000000, 0x2000, "card", &card.ops, &card);
        // The bridge serves the card's pages at device offset $100 on, in the
        // lane mode of the moment.
        memory_set_direct_resolver(
            map, [](const memory_ops_t *, void *, uint32_t offset, memory_direct_t *rec) {
                // A call without a record is only a question and does not count as a probe. The
                // answer is no for every offset in the card's window.
                if (!rec)
                    return offset == 0xFFFFFFFF;
                probes++;
                rec->offset = offset + 0x100;
                rec->lane_reversed = reversed;
                return true;
            });
    }
};

TEST_F(DirectPageTest, LaneReversedRecordsMirrorOffsetsAndSwapBytes)
{
    memory_read_8(0x80000000);  // builds the record
    EXPECT_EQ(card.calls, Calls{"r8@0"});
    card.calls.clear();
    uint64_t slot = memory_fast_write_super[0x80000];
    // A slot with bit 0 clear holds the address of a record; a slot for host memory has bit 0 set.
    ASSERT_TRUE(slot && !(slot & 1));
    EXPECT_EQ(memory_fast_read_super[0x80000], slot);
    // The access was a supervisor one, so the user table gets no record.
    EXPECT_EQ(memory_fast_read_user[0x80000], 0u);

    memory_write_8(0x80000001, 0xAA);
    memory_write_16(0x80000002, 0x1122);
    memory_write_32(0x80000010, 0x11223344);
    // Within an 8-byte unit a byte at n moves to n ^ 7, a halfword to n ^ 6 and a word to n ^ 4.
    // So 1 becomes 6, 2 becomes 4 and 10 becomes 14, each plus 100, and the value's bytes are
    // swapped to match.
    EXPECT_EQ(card.calls, (Calls{"w8@106=AA", "w16@104=2211", "w32@114=44332211"}));
    card.calls.clear();
    // The device returns 2211 and the record's path swaps it back.
    EXPECT_EQ(memory_read_16(0x80000002), 0x1122u);
    EXPECT_EQ(card.calls, Calls{"r16@104"});
}

// A record's access goes to its handler alone only while the line buffer
// holds nothing: a line the buffer holds serves the record's page first.
TEST_F(DirectPageTest, TheLineBufferServesARecordsPageFirst)
{
    reversed = false;
    memory_read_32(0x80000040);  // builds the record
    ASSERT_EQ(memory_direct_page(0x80000), (memory_direct_t *)memory_fast_read_super[0x80000]);
    memory_dcache_t buffer{};
    memory_dcache_zero_line(&buffer, 0x80000040, 0x80000040);
    card.calls.clear();
    memory_write_16(0x80000042, 0x1122);
    // The upper half comes from the zeroed line and the lower half from the store. The device saw
    // neither.
    EXPECT_EQ(memory_read_32(0x80000040), 0x1122u);
    EXPECT_TRUE(card.calls.empty());
    // Reset discards the held line without writing it, so the next read finds the device's old
    // zeros, at 40 plus 100.
    memory_dcache_reset(&buffer);
    EXPECT_EQ(memory_read_32(0x80000040), 0u);
    EXPECT_EQ(card.calls, Calls{"r32@140"});
}

TEST_F(DirectPageTest, InvalidationBuildsNewRecords)
{
    memory_read_8(0x80000000);
    EXPECT_EQ(probes, 1);
    memory_read_8(0x80000000);
    EXPECT_EQ(probes, 1);  // served by the record
    memory_invalidate_direct_pages();
    EXPECT_EQ(memory_fast_read_super[0x80000], 0u);
    // The mode changes after the invalidation. The new record must pick it up, so offset 1 becomes
    // 101 and not 106.
    reversed = false;
    card.calls.clear();
    memory_write_8(0x80000001, 0x55);  // page entry first, then a new record
    memory_write_8(0x80000001, 0x66);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(card.calls, (Calls{"w8@1=55", "w8@101=66"}));
}

TEST_F(DirectPageTest, RecordsOnlyForSupervisorAccessesWithoutWatches)
{
    // Pointing the read table at the user slots makes the next access a user one. It is set back
    // before the watch part below.
    memory_read_table = memory_fast_read_user;
    memory_read_8(0x80000000);
    memory_read_table = memory_fast_read_super;
    EXPECT_EQ(memory_fast_read_super[0x80000], 0u);
    memory_watch_read_add(0x80001, 0x80001);
    memory_read_8(0x80001000);
    EXPECT_EQ(memory_fast_read_super[0x80001], 0u);
    // In neither case was the resolver even asked.
    EXPECT_EQ(probes, 0);
}

TEST_F(DirectPageTest, RemappingAPageRevokesItsRecord)
{
    memory_read_8(0x80000000);
    // With the write table untracked, the read slot is the one trace left of the record, and
    // unmapping the page must still empty it.
    memory_untrack_table(memory_fast_write_super);  // the read slot stays tracked
    memory_unmap_page(0x80000);
    EXPECT_EQ(memory_fast_read_super[0x80000], 0u);
    EXPECT_EQ(memory_direct_page(0x80000), nullptr);
    memory_map_remove(map, 0x80000000, &card);
    EXPECT_EQ(memory_direct_page(0x80001), nullptr);
}

TEST_F(DirectPageTest, TrackingSurvivesManySlots)
{
    // Each round tracks the page's two slots again; the list is compacted
    // (stale and duplicate entries go) instead of growing without end.
    for (int round = 0; round < 3000; round++) {
        memory_read_8(0x80000000);
        // Emptied by hand so that the next read misses and tracks both slots again. 3000 rounds
        // make 6000 entries, far more than the 1024 that the list may hold.
        memory_fast_read_super[0x80000] = 0;
    }
    EXPECT_EQ(map->tracked_capacity, 1024u);
    EXPECT_LE(map->tracked_count, 1024u);
    // The live slots must have survived the compaction, or this call would not find the write slot
    // to empty.
    memory_invalidate_direct_pages();
    EXPECT_EQ(memory_fast_write_super[0x80000], 0u);
}

// No map is made here; each test makes one of the size it needs. The hook records the old byte and
// the length, which shows whether a report comes before the store.
class CodePageTest : public MemoryTest {
protected:
    static inline std::vector<std::pair<uint8_t, size_t>> *reports;
    std::vector<std::pair<uint8_t, size_t>> seen;

    void SetUp() override
    {
        MemoryTest::SetUp();
        reports = &seen;
        memory_set_code_write_hook([](uint8_t *host, size_t n) {
            reports->push_back({*host, n});  // the byte before the store
        });
    }
};

TEST_F(CodePageTest, MarkingCodeRevokesEveryWriteSlotMappingIt)
{
    make(24, 0x4000);
    memory_map_ram_mirror(map, 0, 0x10000);  // pages 0, 4, 8, 12 share host page 0
    uint8_t *host = memory_buffer_ptr(map, 0);
    memory_code_page_set(host, 1);
    for (uint32_t page : {0u, 4u, 8u, 12u}) {
        EXPECT_EQ(memory_fast_write_super[page], 0u) << page;
        EXPECT_EQ(memory_fast_write_user[page], 0u) << page;
        // Both bits are set, one for each of the two write tables that lost a slot.
        EXPECT_EQ(map->trap_marks[page], 3) << page;
        EXPECT_NE(memory_fast_read_super[page], 0u) << page;
    }
    EXPECT_NE(memory_fast_write_super[1], 0u);
    EXPECT_TRUE(memory_code_page_flags(host + 0x10));
    // Filled by hand: if the second marking revoked again, this slot would be empty afterwards.
    memory_fast_write_super[4] = memory_fast_read_super[4];
    memory_code_page_set(host, 2);  // already code: nothing revoked
    EXPECT_NE(memory_fast_write_super[4], 0u);

    host[0x20] = 0x11;
    // Page 8 mirrors host page 0, so the store lands on host[0x20].
    memory_cpu_write_8(0x8020, 0x22);  // slow path: reported before the store
    EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, size_t>>{{0x11, 1}}));
    EXPECT_EQ(host[0x20], 0x22);
}

TEST_F(CodePageTest, AFifthMappingOverflowsIntoAScan)
{
    make(24, 0x1000);
    memory_map_ram_mirror(map, 0, 0x6000);  // six guest pages on one host page
    uint8_t *host = memory_buffer_ptr(map, 0);
    memory_code_page_set(host, 1);
    for (uint32_t page = 0; page < 6; page++)
        EXPECT_EQ(memory_fast_write_super[page], 0u) << page;

    memory_code_page_clear(host, 1);
    EXPECT_FALSE(memory_code_page_flags(host));
    // Mapping the pages again fills their write slots, so that the second marking has something to
    // revoke.
    memory_map_ram_mirror(map, 0, 0x6000);
    memory_map_ram_mirror(map, 0x100000, 0x101000);  // in another megabyte
    memory_code_page_set(host, 1);
    EXPECT_EQ(memory_fast_write_super[0x100], 0u);
    EXPECT_EQ(memory_fast_write_user[5], 0u);
}

TEST_F(CodePageTest, HostWritesOutsideTheCpuAreReportedPerPiece)
{
    make(24, 0x3000);
    uint8_t *ram = memory_buffer_ptr(map, 0);
    memory_code_page_set(ram + 0x1000, 1);
    // The range runs from FF0 to 200F and splits into 10, 1000 and 10 bytes. Of the three pages
    // only page 1 holds code, so one report of 1000 bytes is due.
    memory_host_write_notify(ram + 0xFF0, 0x1020);  // touches pages 0, 1 and 2
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, 0x1000u);
    uint64_t before = memory_code_write_count;
    uint8_t outside[16];
    // An array outside the map's buffer must cause no report.
    memory_host_write_notify(outside, sizeof outside);
    // The range ends at offset 1008, so 8 bytes fall on the code page. The address is formed as an
    // integer because it lies before the start of the buffer.
    memory_host_write_notify((uint8_t *)((uintptr_t)ram - 8), 0x1010);  // starts before the buffer
    EXPECT_EQ(memory_code_write_count, before + 1);
    EXPECT_EQ(seen[1].second, 8u);
}

TEST_F(CodePageTest, TrapMarksResetFromTheListOrWholly)
{
    make(32, 0x1000);
    memory_code_trap_set(5, 0);  // no bits: nothing
    EXPECT_EQ(map->trap_marks, nullptr);
    // One page more than 4096, which overflows the list of marked pages.
    for (uint32_t page = 0; page < 4097; page++)
        memory_code_trap_set(page, 1);
    EXPECT_EQ(map->trap_overflow, 1);
    memory_code_trap_clear(3, 1);
    EXPECT_EQ(map->trap_marks[3], 0);
    // After the overflow the list no longer names every marked page, so the marks are cleared as a
    // whole, that of page 4096 included.
    memory_code_trap_reset();
    EXPECT_EQ(map->trap_marks[4096], 0);
    EXPECT_EQ(map->trap_count, 0u);
    // With the overflow gone, a single mark is reset through the list.
    memory_code_trap_set(7, 2);
    memory_code_trap_reset();
    EXPECT_EQ(map->trap_marks[7], 0);
}

TEST_F(CodePageTest, TheExtraWriteTableIsRevokedToo)
{
    make(24, 0x1000);
    // One slot for each 4 KB page of the 24-bit space.
    std::vector<uint64_t> extra(0x1000);
    memory_set_extra_write_table(extra.data());
    uint8_t *host = memory_buffer_ptr(map, 0);
    // The slot holds the host address minus the guest address 0x30000, so adding a guest address
    // gives the host byte. Bit 0 marks it as host memory.
    extra[0x30] = memory_fast_write_slot(0x30, host, ((uint64_t)(uintptr_t)host - 0x30000) | 1, 0);
    ASSERT_NE(extra[0x30], 0u);
    memory_code_page_set(host, 1);
    EXPECT_EQ(extra[0x30], 0u);
    EXPECT_TRUE(!map->trap_marks || map->trap_marks[0x30] == 0);  // no mark for that table
}

}  // namespace
}  // namespace memtest
