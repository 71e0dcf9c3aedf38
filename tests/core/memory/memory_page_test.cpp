// Page mapping, the fast fill and the fast-fill log.

#include "core/memory/memory_internal.h"
#include "memory_fixture.h"

namespace memtest {
namespace {

using MemoryPageTest = MemoryTest;

// Builds the expected table entry: the host address minus the guest page's base, with bit 0 set as
// a mark. Adding a guest address to the unmarked part gives its host byte, so for page 0x1F
// address 0x1F010 leads to host + 0x10. The subtraction may wrap in 64 bits, and the addition
// undoes it. An entry of 0 means no slot.
uint64_t entry_of(const uint8_t *host, uint32_t page)
{
    return ((uint64_t)(uintptr_t)host - ((uint64_t)page << 12)) | 1;
}

TEST_F(MemoryPageTest, DefaultMappingRepeatsTheRomWithGaps)
{
    // The first byte of each 4 KB page names the page: page 0 holds 0x80 and page 15 holds 0x8F,
    // so a read shows which ROM page answered.
    std::vector<uint8_t> image(0x10000);
    for (size_t i = 0; i < image.size(); i += 0x1000)
        image[i] = (uint8_t)(0x80 + i / 0x1000);
    memory_rom_image_t rom{image.data(), image.size(), nullptr};
    make(24, 0x20000, 0x10000, MEMORY_NO_BUS_ERROR_WINDOW, &rom);
    FakeDevice before;
    // The device is added before the default mapping, which must leave it alone.
    memory_map_add(map, 0x410000, 0x10000, "before", &before.ops, &before);
    memory_map_ram_default(map, 0x400000, 0x800000);

    EXPECT_EQ(memory_fast_read_user[0x1F], entry_of(memory_buffer_ptr(map, 0x1F000), 0x1F));
    memory_cpu_write_32(0x1FFFC, 0xA1B2C3D4);
    EXPECT_EQ(memory_load_be<uint32_t>(memory_buffer_ptr(map, 0x1FFFC)), 0xA1B2C3D4u);
    // Copies of the 64 KB ROM start every 0x20000 bytes, each followed by a gap of the same size.
    // The last copy in the range is at 0x7E0000.
    for (uint32_t base : {0x400000u, 0x420000u, 0x440000u, 0x7E0000u}) {
        EXPECT_EQ(memory_cpu_read_8(base), 0x80) << std::hex << base;
        EXPECT_EQ(memory_cpu_read_8(base + 0xF000), 0x8F) << std::hex << base;
    }
    EXPECT_EQ(memory_fast_write_super[0x400], 0u);
    memory_read_8(0x410005);  // the gap keeps its device
    EXPECT_EQ(before.calls, std::vector<std::string>{"r8@5"});
}

TEST_F(MemoryPageTest, MirrorRepeatsRamOverTheRange)
{
    make(32, 0x400000);
    // The 4 MB of RAM repeats four times in 16 MB, so the aliases below lie 0x400000 apart. Page
    // 0xFFF shows RAM page 0xFFF mod 0x400 = 0x3FF.
    memory_map_ram_mirror(map, 0, 0x1000000);
    EXPECT_EQ(memory_fast_read_super[0x1000], 0u);  // the end is not included
    memory_cpu_write_32(0x123454, 0xFEEDFACE);
    for (uint32_t alias : {0x123454u, 0x523454u, 0x923454u, 0xD23454u})
        EXPECT_EQ(memory_cpu_read_32(alias), 0xFEEDFACEu) << std::hex << alias;
    EXPECT_EQ(memory_fast_write_user[0xFFF], entry_of(memory_buffer_ptr(map, 0x3FF000), 0xFFF));
}

TEST_F(MemoryPageTest, ReadOnlyPagesHaveNoWriteSlotsAndNoTrapMarks)
{
    make(24, 0x2000);
    uint8_t *host = memory_buffer_ptr(map, 0);
    // Marking the page as code comes before mapping it. A writable mapping then gets a trap mark
    // in place of a write slot, so that writes to code are noticed.
    memory_code_page_set(host, 1);
    memory_map_ram_page(0, host, true);  // code: write-trapped, no write slot
    EXPECT_EQ(memory_fast_write_super[0], 0u);
    ASSERT_NE(map->trap_marks, nullptr);
    EXPECT_EQ(map->trap_marks[0], 3);
    // Mapping the page read-only must also clear the mark, because a mark left behind would still
    // describe a writable page.
    memory_map_ram_page(0, host, false);
    EXPECT_EQ(map->trap_marks[0], 0);
    EXPECT_EQ(memory_fast_write_user[0], 0u);
    EXPECT_EQ(memory_fast_read_user[0], entry_of(host, 0));

    memory_map_host_page(1, memory_buffer_ptr(map, 0x1000), true);  // supervisor only
    EXPECT_NE(memory_fast_write_super[1], 0u);
    EXPECT_EQ(memory_fast_read_user[1], 0u);
    EXPECT_EQ(memory_fast_write_user[1], 0u);
}

TEST_F(MemoryPageTest, OwnUserTablesLeaveTheUserSlotsToTheCpu)
{
    make(32, 0x1000);
    memory_cpu_hooks_t hooks{};
    // With this set, a fill leaves the user tables alone and writes supervisor slots only.
    hooks.own_user_tables = 1;
    memory_set_cpu_iface(map, &hooks);
    memory_page_set_host(0, memory_buffer_ptr(map, 0), true);
    memory_read_8(0x10);
    EXPECT_NE(memory_fast_read_super[0], 0u);
    EXPECT_NE(memory_fast_write_super[0], 0u);
    EXPECT_EQ(memory_fast_read_user[0], 0u);
    EXPECT_EQ(memory_fast_write_user[0], 0u);
}

TEST_F(MemoryPageTest, DescriptorsMoveDeviceBasesWithThePage)
{
    make(32, 0x1000);
    FakeDevice dev;
    memory_map_device_page(0x50F00, &dev.ops, &dev, 0x50F00000);
    memory_page_t desc = map->pages[0x50F00];
    // The last argument is the page the descriptor came from. The device base moves by the same
    // distance, from 0x50F00000 to 0xF00000, so address 0xF00024 still gives offset 0x24.
    memory_map_page_desc(0xF00, &desc, 0x50F00);  // 24-bit alias of the 32-bit page
    memory_read_8(0xF00024);
    EXPECT_EQ(dev.calls, std::vector<std::string>{"r8@24"});

    memory_page_t ram{memory_buffer_ptr(map, 0), nullptr, nullptr, 0, 1};
    memory_map_page_desc(0x10, &ram, 0);
    EXPECT_EQ(memory_fast_write_super[0x10], entry_of(ram.host, 0x10));
    memory_page_t none{};
    // An empty descriptor unmaps the page and also drops its fast slot, so the old RAM can no
    // longer be reached.
    memory_map_page_desc(0x10, &none, 0);
    EXPECT_EQ(memory_fast_read_super[0x10], 0u);
    EXPECT_EQ(memory_read_8(0x10000), 0xFF);

    memory_unmap_page(0xF00);
    EXPECT_EQ(memory_read_8(0xF00024), 0xFF);
    memory_map_ram_page(0x100000, ram.host, true);  // beyond the map: ignored
}

TEST_F(MemoryPageTest, FlushClearsEverythingFirstThenOnlyTheLoggedPages)
{
    make(24, 0x3000);
    map_ram(2);                              // logged into a log that starts overflowed
    memory_fast_read_super[0x800] = 0x1001;  // a slot nobody logged
    memory_fast_flush();
    EXPECT_EQ(memory_fast_read_super[0], 0u);
    EXPECT_EQ(memory_fast_read_super[0x800], 0u);

    memory_map_ram_page(2, memory_buffer_ptr(map, 0x2000), true);
    // The log is valid after the first flush, so this one clears page 2 and leaves the slot that
    // was never logged.
    memory_fast_read_super[0x800] = 0x1001;
    memory_fast_flush();
    EXPECT_EQ(memory_fast_read_super[2], 0u);
    EXPECT_EQ(memory_fast_write_user[2], 0u);
    EXPECT_EQ(memory_fast_read_super[0x800], 0x1001u);
    memory_read_8(0x10);  // refilled and logged again
    EXPECT_NE(memory_fast_read_super[0], 0u);
    memory_fast_flush();
    EXPECT_EQ(memory_fast_read_super[0], 0u);
}

TEST_F(MemoryPageTest, AFullLogOverflowsIntoAWholeClear)
{
    make(32, 0x1000);
    // The log starts out overflowed, so it has to be flushed once before its capacity can be
    // measured.
    memory_fast_flush();
    // Exactly 0x20000 entries fit. The next one sets the overflow flag, and the flush then clears
    // the whole table, including a slot that was not logged.
    for (uint32_t i = 0; i < 0x20000; i++)
        memory_fast_log_page(i);
    EXPECT_EQ(map->fill_overflow, 0);
    memory_fast_log_page(0x20000);
    EXPECT_EQ(map->fill_overflow, 1);
    memory_fast_read_super[0xFFFFF] = 0x1001;
    memory_fast_flush();
    EXPECT_EQ(memory_fast_read_super[0xFFFFF], 0u);
    EXPECT_EQ(map->fill_count, 0u);
}

TEST_F(MemoryPageTest, WatchedPagesGetNoSlots)
{
    make(24, 0x2000);
    // The watch is set before the page is mapped. Neither the mapping nor an explicit fill may
    // create a slot, since a fast access would pass the watch by.
    memory_watch_read_add(1, 1);
    memory_map_ram_page(1, memory_buffer_ptr(map, 0x1000), true);
    EXPECT_EQ(memory_fast_read_super[1], 0u);
    memory_fast_fill(1);
    EXPECT_EQ(memory_fast_read_super[1], 0u);
}

}  // namespace
}  // namespace memtest
