// Debugger access: peeks, pokes and watchpoints.

#include "memory_fixture.h"

namespace memtest {
namespace {

using Calls = std::vector<std::string>;

// One call of the watch hook. The defaulted comparison covers all four fields, so a test can
// compare the whole list of hits, order included.
struct WatchHit {
    uint32_t address;
    int size;
    uint32_t value;
    bool write;
    bool operator==(const WatchHit &) const = default;
};

// The map has RAM on pages 0 to 2, read-only ROM at 0x400000 and a device at 0x800000. The tests
// use the gaps between them as unmapped memory.
class MemoryDebugTest : public MemoryTest {
protected:
    // The hook is a lambda without captures, so it reaches the running test's list through this
    // static pointer, which SetUp sets before it installs the hook.
    static inline std::vector<WatchHit> *hits;
    std::vector<WatchHit> seen;
    FakeDevice dev{ALL_RW | P8};

    void SetUp() override
    {
        MemoryTest::SetUp();
        hits = &seen;
        memory_set_watch_hook([](uint32_t a, int size, uint32_t v, bool w) {
            hits->push_back({a, size, v, w});
        });
        make(24, 0x3000, 0x1000);
        map_ram(3);
        memory_page_set_host(0x400, memory_rom_ptr(map), false);
        memory_map_add(map, 0x800000, 0x1000, "dev", &dev.ops, &dev);
    }
};

TEST_F(MemoryDebugTest, PeeksCrossPagesAndNeverFault)
{
    uint8_t *ram = memory_buffer_ptr(map, 0);
    ram[0x2FFE] = 0x12;
    ram[0x2FFF] = 0x34;
    // The bus error window covers the whole 24-bit space, so the peeks below touch unmapped
    // addresses where faults are enabled and must still leave nothing pending.
    memory_set_address_mask(map, 0xFFFFFF, memory_bus_error_window(0, 0xFFFFFF));
    EXPECT_EQ(memory_peek_32(0x2FFE), 0x1234FFFFu);  // RAM then an unmapped page
    EXPECT_EQ(memory_peek_16(0x5FFFFF), 0xFFFFu);
    EXPECT_EQ(memory_fault_pending, 0);
    EXPECT_EQ(memory_peek_8(0x2FFF), 0x34);
    // A peek must not show up in the slow path counter either.
    uint64_t slow = memory_slowpath_count;
    memory_peek_32(0x100);
    EXPECT_EQ(memory_slowpath_count, slow);
}

TEST_F(MemoryDebugTest, DevicePeeksPreferTheSideEffectFreeHandlers)
{
    // Each case gives the handlers on offer, one access and the calls it must cause. With P8
    // present a 4-byte peek becomes four p8 calls rather than one r32, since a normal read may
    // have side effects. Without peek handlers the normal reads serve, split into bytes at the odd
    // offset 3. If no handler fits the size, as with R16 and one byte, the device is not called.
    struct Case {
        unsigned slots;
        int size;
        uint32_t offset;
        Calls calls;
    } cases[] = {
        {ALL_RW | P8, 2, 4, {"p8@4", "p8@5"}},
        {ALL_RW | P8, 4, 4, {"p8@4", "p8@5", "p8@6", "p8@7"}},
        {ALL_RW | P16, 4, 4, {"p16@4", "p16@6"}},
        {ALL_RW | P32, 4, 4, {"p32@4"}},
        {ALL_RW, 4, 4, {"r32@4"}},
        {ALL_RW, 2, 3, {"r8@3", "r8@4"}},
        {R16, 1, 0, {}},
    };
    for (const Case &c : cases) {
        dev.set_slots(c.slots);
        dev.calls.clear();
        // An entry made by hand tests the choice of handler apart from the map lookup.
        memory_page_t entry{nullptr, &dev.ops, &dev, 0, 0};
        memory_peek_device(&entry, c.offset, c.size);
        EXPECT_EQ(dev.calls, c.calls) << c.slots << "/" << c.size;
    }
    dev.set_slots(ALL_RW | P8);
    dev.calls.clear();
    dev.bytes[0x10] = 0xAB;
    // Bytes AB and 00 combine with the lower address in the high half.
    EXPECT_EQ(memory_peek_16(0x800010), 0xAB00u);
    EXPECT_EQ(dev.calls, (Calls{"p8@10", "p8@11"}));
}

TEST_F(MemoryDebugTest, PhysicalPeeksAndBlockPeeks)
{
    bool ok = true;
    // A size of 3 is refused. ok starts out true, so the check below shows that the call cleared
    // it.
    EXPECT_EQ(memory_peek_phys(0x10, 3, &ok), 0u);
    EXPECT_FALSE(ok);
    memory_buffer_ptr(map, 0)[0x2FFF] = 0x5A;
    dev.bytes[0] = 0xA5;
    EXPECT_EQ(memory_peek_phys(0x2FFF, 1, &ok), 0x5Au);
    EXPECT_TRUE(ok);
    EXPECT_EQ(memory_peek_phys(0x800000, 2, &ok), 0xA500u);
    EXPECT_TRUE(ok);
    // One readable byte is not enough: the result is 0 with ok false, unlike memory_peek_32, which
    // fills the missing bytes with FF.
    EXPECT_EQ(memory_peek_phys(0x2FFF, 2, &ok), 0u);  // runs into an unmapped page
    EXPECT_FALSE(ok);

    uint8_t block[0x20];
    // Index F is 0x2FFF, the last RAM byte; index 10 is the first byte of the unmapped page 3.
    memory_peek_block(0x2FF0, block, sizeof block);
    EXPECT_EQ(block[0xF], 0x5A);
    EXPECT_EQ(block[0x10], 0xFF);
    memory_peek_block(0x7FFFFF, block, 2);
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[1], 0xA5);
    // The first two calls come from the 2-byte physical peek, the last from the second byte of the
    // block that starts at 0x7FFFFF.
    EXPECT_EQ(dev.calls, (Calls{"p8@0", "p8@1", "p8@0"}));
}

TEST_F(MemoryDebugTest, PokesWriteRamAndDevicesButNeverRom)
{
    const uint8_t *rom = memory_rom_ptr(map);
    EXPECT_FALSE(memory_poke_16(0x400000, 0xFFFF));
    EXPECT_EQ(rom[0], 0);
    EXPECT_FALSE(memory_poke_8(0x600000, 1));  // unmapped

    static int code_writes;
    // The counter is static so that the hook can reach it without a capture, and therefore has to
    // be cleared here.
    code_writes = 0;
    memory_set_code_write_hook([](uint8_t *, size_t n) { code_writes += (int)n; });
    memory_code_page_set(memory_buffer_ptr(map, 0x1000), 1);
    EXPECT_TRUE(memory_poke_32(0x1FFE, 0xA1B2C3D4));  // two bytes on the code page, two after
    // Bytes 1FFE and 1FFF lie on the marked page, 2000 and 2001 on the next, which holds no code.
    EXPECT_EQ(code_writes, 2);
    EXPECT_EQ(memory_peek_32(0x1FFE), 0xA1B2C3D4u);

    // A handler that raises a bus error during a poke leaves nothing latched.
    dev.ops.write16 = [](void *, uint32_t a, uint16_t) { memory_bus_error(a, true); };
    memory_map_add(map, 0x900000, 0x1000, "refuses", &dev.ops, &dev);
    // The poke still counts as done, because a handler took it.
    EXPECT_TRUE(memory_poke_16(0x900002, 1));
    EXPECT_EQ(memory_fault_pending, 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(MemoryDebugTest, LogicalWatchesKeepPagesOnTheSlowPath)
{
    memory_cpu_write_8(0x1004, 0x42);
    // The slot must be filled at this point, or finding it empty after the watch is added would
    // prove nothing.
    ASSERT_NE(memory_fast_read_super[1], 0u);
    // Watches are counted per page: two adds need two removes before the page is free again.
    memory_watch_read_add(1, 1);
    memory_watch_read_add(1, 1);
    EXPECT_EQ(memory_fast_read_super[1], 0u);
    memory_watch_read_remove(1, 1);
    // This read takes the slow path and must not refill the slot, since one watch is left.
    EXPECT_EQ(memory_cpu_read_8(0x1004), 0x42);
    EXPECT_EQ(memory_fast_read_super[1], 0u);
    // The page has just a read watch, yet the write is reported too, marked as a write.
    memory_cpu_write_16(0x1006, 0xBEEF);
    EXPECT_EQ(seen, (std::vector<WatchHit>{{0x1004, 1, 0x42, false}, {0x1006, 2, 0xBEEF, true}}));
    memory_watch_read_remove(1, 1);
    // Removing the last watch fills the slot again by itself; no access came in between.
    EXPECT_NE(memory_fast_read_super[1], 0u);

    // An inverted range changes no counter: the watched pages stay watched
    // and off the fast paths.
    memory_watch_read_add(1, 2);
    memory_watch_read_remove(2, 1);
    for (uint32_t page : {1u, 2u}) {
        EXPECT_TRUE(memory_pages_watched(page, 0xFFFFF)) << page;
        memory_cpu_read_8(page << 12);
        EXPECT_EQ(memory_fast_read_super[page], 0u) << page;
    }
    memory_watch_read_remove(1, 2);
    EXPECT_FALSE(memory_pages_watched(1, 0xFFFFF));
    EXPECT_FALSE(memory_pages_watched(2, 0xFFFFF));
}

TEST_F(MemoryDebugTest, PhysicalWatchesEmptyEverySlotAndSeeDevices)
{
    memory_cpu_read_8(0x10);
    memory_cpu_read_8(0x2010);
    memory_watch_write_add(0x800, 0x800);
    // Pages 0 and 2 are not watched themselves, but their slots are emptied as well.
    for (uint32_t page : {0u, 2u})
        EXPECT_EQ(memory_fast_read_super[page], 0u) << page;
    memory_cpu_read_8(0x10);  // unwatched pages come back
    EXPECT_NE(memory_fast_read_super[0], 0u);
    memory_write_32(0x800008, 0x01020304);
    EXPECT_EQ(seen, (std::vector<WatchHit>{{0x800008, 4, 0x01020304, true}}));
    memory_watch_write_remove(0x800, 0x800);
    memory_write_32(0x800008, 0);
    EXPECT_EQ(seen.size(), 1u);
}

// The slow paths test the published watch total before they look for a
// watched page: it follows the watches of the current map, goes with it
// when another map becomes current, and comes back with it.
TEST_F(MemoryDebugTest, WatchTotalFollowsTheCurrentMap)
{
    EXPECT_EQ(memory_watch_total, 0);
    memory_watch_write_add(0x800, 0x800);
    memory_watch_read_add(0x800, 0x800);
    EXPECT_EQ(memory_watch_total, 2);
    // Both a read and a write watch cover this page, and the access is still reported once.
    memory_read_8(0x800004);
    ASSERT_EQ(seen.size(), 1u);

    // Creating a map makes it the current one, so the total drops to 0 at once.
    memory_t *other = memory_new(24, 0x1000, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(memory_watch_total, 0);
    // The first map becomes current again before the other is freed, so the current map is not the
    // one that goes away.
    memory_set_active(map);
    memory_free(other);
    EXPECT_EQ(memory_watch_total, 2);
    memory_write_8(0x800004, 7);
    EXPECT_EQ(seen.size(), 2u);

    memory_watch_read_remove(0x800, 0x800);
    memory_watch_write_remove(0x800, 0x800);
    EXPECT_EQ(memory_watch_total, 0);
    memory_read_8(0x800004);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(MemoryDebugTest, WatchCheckTranslatesThroughTheCpuCallback)
{
    memory_cpu_hooks_t hooks{};
    hooks.translate = [](void *, uint32_t a, bool *ok) {
        *ok = true;
        return a - 0x100000;  // logical $101000 is physical $1000
    };
    memory_set_cpu_iface(map, &hooks);
    memory_watch_read_add(0x101, 0x101);
    uint8_t *host = nullptr;
    bool writable = false;
    EXPECT_TRUE(memory_watch_check(0x101234, &host, &writable));
    // 0x101234 minus 0x100000 is 0x1234. The watch is matched on logical page 0x101, while the
    // host pointer comes from the physical address.
    EXPECT_EQ(host, memory_buffer_ptr(map, 0x1234));
    EXPECT_TRUE(writable);
    EXPECT_FALSE(memory_watch_check(0x2000, &host, &writable));
    memory_watch_write_add(0x400, 0x400);
    EXPECT_TRUE(memory_watch_check(0x400010, &host, &writable));
    EXPECT_FALSE(writable);  // ROM
}

}  // namespace
}  // namespace memtest
