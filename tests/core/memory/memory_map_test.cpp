// The memory map: creation, the current map, regions and host regions.

#include "core/checkpoint.h"
#include "memory_fixture.h"
#include "support/test_support.h"

namespace memtest {
namespace {

using MemoryMapTest = MemoryTest;

// A width of 31 falls back to the 24-bit mask, so the full mask is not given merely for being
// wider than 24 bits. The page count is the masked address space divided by 4 KB pages: 0x1000000
// / 0x1000 = 0x1000 for 24 bits, and 2^32 / 0x1000 = 0x100000 for 32.
TEST_F(MemoryMapTest, GeometryFollowsTheAddressBits)
{
    struct Case {
        int bits;
        uint32_t mask, pages;
    } cases[] = {{24, 0x00FFFFFF, 0x1000}, {32, 0xFFFFFFFF, 0x100000}, {31, 0x00FFFFFF, 0x1000}};
    for (const Case &c : cases) {
        // The checks below read globals with no memory_set_active call in between, so they rely on
        // memory_new itself making the new map current.
        memory_t *m =
            memory_new(c.bits, 0x2000, 0x1000, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(memory_address_mask, c.mask) << c.bits;
        EXPECT_EQ(memory_page_count, c.pages) << c.bits;
        EXPECT_EQ(memory_read_table, memory_fast_read_super);
        EXPECT_EQ(memory_write_table, memory_fast_write_super);
        memory_free(m);
    }
}

TEST_F(MemoryMapTest, RomImageIsCopiedAfterRamAndKeepsItsName)
{
    // The image is two bytes longer than the 4-byte ROM, so the copy has to stop at the ROM size
    // and not at the image size.
    const uint8_t image[6] = {1, 2, 3, 4, 5, 6};
    memory_rom_image_t rom{image, sizeof image, "/roms/plus.rom"};
    make(24, 0x4000, 4, MEMORY_NO_BUS_ERROR_WINDOW, &rom);
    EXPECT_EQ(memory_ram_size(map), 0x4000u);
    EXPECT_EQ(memory_rom_size(map), 4u);
    // RAM and ROM share one buffer, with the ROM starting at the offset that equals the RAM size,
    // here 0x4000.
    EXPECT_EQ(memory_rom_ptr(map), memory_buffer_ptr(map, 0x4000));
    EXPECT_EQ(0, std::memcmp(memory_rom_ptr(map), image, 4));  // cut to the ROM size
    EXPECT_STREQ(memory_rom_name(map), "/roms/plus.rom");
    // The accessors accept a null map and answer with size 0 or a null pointer.
    EXPECT_EQ(memory_ram_size(nullptr), 0u);
    EXPECT_EQ(memory_rom_ptr(nullptr), nullptr);
    EXPECT_EQ(memory_rom_name(nullptr), nullptr);
}

TEST_F(MemoryMapTest, MakingNoMapCurrentEmptiesTheWindowAndKeepsAccessesSafe)
{
    // The window spans the whole 24-bit space, so whether 0x500000 lies in it depends only on
    // whether this map's window is in effect.
    make(24, 0x1000, 0, memory_bus_error_window(0, 0xFFFFFF));
    EXPECT_TRUE(memory_in_bus_error_window(0x500000));
    // Making other maps current moves this counter too, so the test compares differences from a
    // saved value and not absolute numbers.
    uint32_t generation = memory_map_generation;
    memory_set_active(nullptr);
    EXPECT_EQ(memory_map_generation, generation + 1);
    EXPECT_FALSE(memory_in_bus_error_window(0x500000));
    // With no current map a read gives all ones and a write is dropped. Neither raises a fault,
    // although the address lay in the window a moment ago.
    EXPECT_EQ(memory_cpu_read_32(0x500000), 0xFFFFFFFFu);
    memory_cpu_write_16(0x10, 0x1234);
    EXPECT_EQ(memory_fault_pending, 0);
    memory_set_active(map);
    EXPECT_EQ(memory_map_generation, generation + 2);
    memory_set_active(map);  // no change, no new generation
    EXPECT_EQ(memory_map_generation, generation + 2);
}

TEST_F(MemoryMapTest, AddressMaskAndWindowOfA32BitMachine)
{
    make(32, 0x1000);
    // The mask and the window are replaced together on a live map. The window's last address
    // belongs to it: 0x8FFFFF is inside and 0x900000 is outside.
    memory_set_address_mask(map, 0x00FFFFFF, memory_bus_error_window(0x800000, 0x8FFFFF));
    EXPECT_EQ(memory_address_mask, 0x00FFFFFFu);
    EXPECT_TRUE(memory_in_bus_error_window(0x8FFFFF));
    EXPECT_FALSE(memory_in_bus_error_window(0x900000));
}

TEST_F(MemoryMapTest, RegionProblemsAreLoggedAndClaimWhatTheyCan)
{
    make(32, 0x1000);
    FakeDevice dev;
    memory_map_add(map, 0x50000000, 0, "zero", &dev.ops, &dev);
    EXPECT_TRUE(logged("memory_map_add('zero'): zero size at $50000000 claims no pages"));
    // 0xFFFFF000 + 0x2000 is 0x100001000, which does not fit in 32 bits. The region is refused as
    // a whole, so even its first page, which does fit, stays unclaimed and the read below gives
    // 0xFF without reaching the device.
    memory_map_add(map, 0xFFFFF000, 0x2000, "wrap", &dev.ops, &dev);
    EXPECT_TRUE(logged("memory_map_add('wrap'): $FFFFF000 + $00002000 wraps the address space; "
                       "the region will claim no pages"));
    EXPECT_EQ(memory_read_8(0xFFFFF000), 0xFF);
    EXPECT_TRUE(dev.calls.empty());

    // A size of 0x100 is not a multiple of the page size. This is logged but still claims the
    // page, unlike the two cases above, and a null name is printed as '?'.
    memory_map_add(map, 0x50F00000, 0x100, nullptr, &dev.ops, &dev);
    EXPECT_TRUE(logged("[memory] 2 memory_map_add('?'): $50F00000+$00000100 is not page-aligned"));
    // Offset 0xFFE is far beyond the 0x100 bytes asked for, so the read succeeds only if the claim
    // was widened to the full page.
    dev.bytes[0xFFE] = 0xAB;
    EXPECT_EQ(memory_read_8(0x50F00FFE), 0xAB);  // the whole page is claimed
}

TEST_F(MemoryMapTest, ReplacingAPageKeepsItWhenTheFirstDeviceGoes)
{
    // Removal takes away just the pages that the given device still holds. Otherwise removing the
    // first device would also unmap the page that the second one took over.
    make(32, 0x1000);
    FakeDevice first, second;
    memory_map_add(map, 0x50000000, 0x2000, "first", &first.ops, &first);
    // This overlaps the upper half of the first region: pages $50000 and $50001 belonged to it,
    // and $50001 now changes hands.
    memory_map_add(map, 0x50001000, 0x1000, "second", &second.ops, &second);
    EXPECT_TRUE(logged("memory_map_add('second'): page $50001 was already claimed by a device at "
                       "$50000000; replacing it"));
    memory_map_remove(map, 0x50000000, &first);
    memory_read_8(0x50000000);
    memory_read_8(0x50001004);
    EXPECT_TRUE(first.calls.empty());
    // The fake device records an access as its kind and width, then the hex offset: 0x50001004 -
    // 0x50001000 = 4. The read at 0x50000000 appears in neither list because that page has no
    // device any more.
    EXPECT_EQ(second.calls, std::vector<std::string>{"r8@4"});
    memory_map_remove(map, 0x50000000, &first);  // nothing left to remove
}

TEST_F(MemoryMapTest, TwentyFourBitRangesAreMaskedAndHandlersAreCopied)
{
    make(24, 0x1000);
    FakeDevice dev;
    memory_ops_t ops = dev.ops;
    // The 24-bit mask turns 0x50F00000 into 0xF00000, so the region lands on page $F00, while the
    // base used for offsets keeps its full 32 bits.
    memory_map_add(map, 0x50F00000, 0x1000, "via", &ops, &dev);
    ops = memory_ops_t{};  // the map keeps its own copy
    memory_read_8(0xF00010);
    // Page $F00 is the device's; a handler's offset is address - base, which
    // the device sees modulo 2^32.
    EXPECT_EQ(dev.calls, std::vector<std::string>{"r8@B0000010"});
}

TEST_F(MemoryMapTest, RegionsNotifyTheCpu)
{
    // The hook is a lambda without captures, so it can be a plain function pointer but can count
    // only in a static. The reset below keeps repeated runs in one process from adding up.
    static int changes;
    changes = 0;
    make(24, 0x1000);
    memory_cpu_hooks_t hooks{};
    hooks.fast_change = [] { changes++; };
    memory_set_cpu_iface(map, &hooks);
    FakeDevice dev;
    memory_map_add(map, 0x10000, 0x1000, "dev", &dev.ops, &dev);
    memory_map_remove(map, 0x10000, &dev);
    // A region of zero size claims no page, yet it still notifies the CPU, which makes it the
    // third change.
    memory_map_add(map, 0x10000, 0, "empty", &dev.ops, &dev);
    EXPECT_EQ(changes, 3);
}

TEST_F(MemoryMapTest, CpuIfaceActivatesAndHostRegionsGoToTheMmu)
{
    static int activations;
    activations = 0;
    make(32, 0x1000);
    memory_cpu_hooks_t hooks{};
    hooks.activate = [](void *) { activations++; };
    memory_set_cpu_iface(map, &hooks);
    // Giving a CPU interface to the map that is already current activates it at once.
    EXPECT_EQ(activations, 1);
    // Making the current map current again still calls activate, even though the map generation
    // does not move in that case.
    memory_set_active(map);
    EXPECT_EQ(activations, 2);

    FakeMmu mmu;
    // The operations are set once for all maps, while the context they are called with belongs to
    // one map.
    memory_set_mmu_ops(FakeMmu::ops());
    memory_set_mmu(map, mmu.ctx());
    uint8_t vram[0x2000];
    memory_map_host_region(map, "vram", vram, 0xF9000000, sizeof vram, 1);
    memory_map_host_region_alias(map, 0x00900000, 0xF9000000);
    // The request still reaches the MMU, so it shows up in its list. The MMU's refusal is what
    // produces the log line.
    memory_map_host_region_alias(map, 0x00A00000, 0xDEAD0000);  // refused
    EXPECT_EQ(mmu.regions, (std::vector<std::string>{"F9000000+2000 rw", "alias 900000<-F9000000",
                                                     "alias A00000<-DEAD0000"}));
    EXPECT_TRUE(logged("memory_map_host_region_alias: no host region at phys $DEAD0000; alias "
                       "$00A00000 dropped"));
}

// Page hooks here are lambdas without captures and cannot see a test's locals, so they record
// through this pointer. A test must point it at its own vector before it maps anything through a
// hook.
std::vector<std::string> *hook_calls;

TEST_F(MemoryMapTest, HostPageHookMapsRegionsPageByPageAndKeepsSixteen)
{
    std::vector<std::string> calls;
    hook_calls = &calls;
    make(32, 0x1000);
    // The hook is called once per guest page and records the page number and the flags in hex:
    // 0x80000000 with 0x2000 bytes gives pages 80000 and 80001, both with flag 1 for writable.
    memory_set_host_page_hook(map, [](uint32_t page, uint8_t *, uint32_t flags) {
        hook_calls->push_back(FakeDevice::hex(page) + "/" + FakeDevice::hex(flags));
    });
    static uint8_t vram[17][0x2000];
    memory_map_host_region(map, "vram", vram[0], 0x80000000, 0x2000, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"80000/1", "80001/1"}));
    // The same guest base reuses the existing entry, so the list still holds one region and the 15
    // added by the loop bring it to exactly 16. The entry is now read-only, which the alias below
    // shows with flags of 0.
    memory_map_host_region(map, "vram", vram[0], 0x80000000, 0x2000, 0);  // updated in place
    for (int i = 1; i < 16; i++)
        memory_map_host_region(map, "card", vram[i], 0x90000000 + i * 0x100000, 0x2000, 1);
    calls.clear();
    memory_map_host_region(map, "extra", vram[16], 0xA0000000, 0x1000, 1);
    EXPECT_TRUE(logged("memory_map_host_region: fill list full (16); region $A0000000+$1000 not "
                       "recorded"));
    EXPECT_EQ(calls, std::vector<std::string>{"A0000/1"});  // still mapped

    calls.clear();
    // An alias is built from the recorded region, so it covers both of its pages and takes its
    // latest flags.
    memory_map_host_region_alias(map, 0x00100000, 0x80000000);
    EXPECT_EQ(calls, (std::vector<std::string>{"100/0", "101/0"}));
    // The region at 0xA0000000 was mapped but not recorded, and an alias can be made only from a
    // recorded region.
    memory_map_host_region_alias(map, 0x00200000, 0xA0000000);  // never recorded
    EXPECT_TRUE(logged("no host region at phys $A0000000; alias $00200000 dropped"));
}

// Host regions belong to the map they are given, as device regions do: with
// another map current they reach the given map's MMU context, page hook and
// fill list, and nothing of the current map's.
TEST_F(MemoryMapTest, HostRegionsGoToTheGivenMapNotTheCurrentOne)
{
    std::vector<std::string> calls;
    hook_calls = &calls;
    make(32, 0x1000);
    // Creating this map makes it the current one, so the fixture's map is given to the calls below
    // without being current.
    memory_t *current = memory_new(32, 0x1000, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    ASSERT_NE(current, nullptr);
    FakeMmu given_mmu, current_mmu;
    memory_set_mmu_ops(FakeMmu::ops());
    memory_set_mmu(map, given_mmu.ctx());
    memory_set_mmu(current, current_mmu.ctx());
    alignas(16) static uint8_t vram[0x2000];

    // Without a page hook: the given map's MMU context.
    memory_map_host_region(map, "vram", vram, 0xF9000000, sizeof vram, 1);
    memory_map_host_region_alias(map, 0x00900000, 0xF9000000);
    // The regions land in the context of the map passed in, and the current map's context sees
    // nothing.
    EXPECT_EQ(given_mmu.regions,
              (std::vector<std::string>{"F9000000+2000 rw", "alias 900000<-F9000000"}));
    EXPECT_TRUE(current_mmu.regions.empty());

    // With page hooks: the given map's hook and fill list.
    memory_set_host_page_hook(map, [](uint32_t page, uint8_t *, uint32_t) {
        hook_calls->push_back("given " + FakeDevice::hex(page));
    });
    memory_set_host_page_hook(current, [](uint32_t page, uint8_t *, uint32_t) {
        hook_calls->push_back("current " + FakeDevice::hex(page));
    });
    memory_map_host_region(map, "vram", vram, 0x80000000, sizeof vram, 1);
    memory_map_host_region_alias(map, 0x00100000, 0x80000000);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"given 80000", "given 80001", "given 100", "given 101"}));
    calls.clear();
    // The region was recorded for the other map. Fill lists are not shared, so this alias finds
    // nothing and calls no hook.
    memory_map_host_region_alias(current, 0x00200000, 0x80000000);  // not in its fill list
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(logged("no host region at phys $80000000; alias $00200000 dropped"));
    EXPECT_EQ(given_mmu.regions.size(), 2u);
    EXPECT_TRUE(current_mmu.regions.empty());
    // The fixture holds only its own map, so this one is freed here.
    memory_free(current);
}

TEST_F(MemoryMapTest, RamAndRomTravelThroughACheckpoint)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> rom_bytes(0x2000);
    // Since 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so a shifted
    // or truncated ROM would not compare equal.
    for (size_t i = 0; i < rom_bytes.size(); i++)
        rom_bytes[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(tqtest::write_file(dir.file("mac.rom"), rom_bytes));
    memory_rom_image_t rom{rom_bytes.data(), rom_bytes.size(), nullptr};
    std::string rom_path = dir.file("mac.rom");
    rom.name = rom_path.c_str();
    make(24, 0x3000, 0x2000, MEMORY_NO_BUS_ERROR_WINDOW, &rom);
    // The step of 0x101 moves the marks through different offsets in each page, and the value
    // depends on the address: offset 0x101 holds 0x10 and 0x202 holds 0x20.
    for (uint32_t i = 0; i < 0x3000; i += 0x101)
        memory_buffer_ptr(map, i)[0] = (uint8_t)(i >> 4);

    checkpoint_t *out = ckpt_open_write(dir.file("state").c_str(), 1);
    ASSERT_NE(out, nullptr);
    memory_checkpoint_save(map, out);
    ASSERT_TRUE(ckpt_close(out));
    // The RAM is copied out first because the buffer goes away with the map.
    std::vector<uint8_t> ram(memory_buffer_ptr(map, 0), memory_buffer_ptr(map, 0x3000));
    memory_free(map);
    map = nullptr;

    checkpoint_t *in = ckpt_open_read(dir.file("state").c_str());
    ASSERT_NE(in, nullptr);
    // No ROM image is passed, so the ROM's contents and name have to come by way of the
    // checkpoint.
    map = memory_new(24, 0x3000, 0x2000, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(0, std::memcmp(memory_buffer_ptr(map, 0), ram.data(), ram.size()));
    EXPECT_EQ(0, std::memcmp(memory_rom_ptr(map), rom_bytes.data(), rom_bytes.size()));
    EXPECT_STREQ(memory_rom_name(map), rom_path.c_str());
    memory_free(map);

    // A machine with another RAM size refuses the stream.
    log_set_console("ckpt", 0);
    in = ckpt_open_read(dir.file("state").c_str());
    ASSERT_NE(in, nullptr);
    // The saved RAM was 0x3000 bytes and this map has 0x4000. The mismatch is reported through the
    // stream's failed state, so the test checks the stream and not the returned map.
    map = memory_new(24, 0x4000, 0x2000, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, in);
    EXPECT_TRUE(ckpt_failed(in));
    ckpt_close(in);
    log_set_console("ckpt", 1);
}

TEST_F(MemoryMapTest, HostRegionsAnswerInGuestOrderOnceMapped)
{
    make(32, 0x1000);
    // This hook puts each page into the memory map itself, with bit 0 of the flags as the writable
    // argument, so ordinary accesses reach the host buffer.
    memory_set_host_page_hook(map, [](uint32_t page, uint8_t *host, uint32_t flags) {
        memory_map_host_page(page, host, flags & 1);
    });
    // The alignment keeps the low bits of the host pointer clear, since a fast-table entry uses
    // bit 0 as a mark.
    alignas(16) static uint8_t vram[0x2000];
    memory_map_host_region(map, "vram", vram, 0xF9000000, sizeof vram, 1);
    // The bytes 11 22 go to offsets 0xFFE and 0xFFF and 33 44 to 0x1000 and 0x1001, most
    // significant first. The 16-bit read at 0xFFF then crosses the same boundary and gives 0x2233.
    memory_write_32(0xF9000FFE, 0x11223344);  // across the region's two pages
    EXPECT_EQ(vram[0xFFE], 0x11);
    EXPECT_EQ(vram[0x1001], 0x44);
    EXPECT_EQ(memory_cpu_read_16(0xF9000FFF), 0x2233u);
    memory_cpu_write_16(0xF9000010, 0xABCD);
    EXPECT_EQ(memory_read_8(0xF9000011), 0xCD);
    memory_map_host_region_alias(map, 0x00C00000, 0xF9000000);
    // The alias shows the same host bytes: AB CD written through the first address, then two zero
    // bytes never written.
    EXPECT_EQ(memory_cpu_read_32(0x00C00010), 0xABCD0000u);
}

TEST_F(MemoryMapTest, FreeingTheCurrentMapLeavesNoneCurrent)
{
    make(24, 0x1000);
    memory_free(map);
    map = nullptr;
    // With no current map the address mask is 0 and a read gives 0xFF, instead of reaching the
    // freed buffer.
    EXPECT_EQ(memory_address_mask, 0u);
    EXPECT_EQ(memory_read_8(0x100), 0xFF);
    memory_free(nullptr);
}

}  // namespace
}  // namespace memtest
