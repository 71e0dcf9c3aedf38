// The MMU context: physical resolution over RAM banks, the ROM window and
// host regions, the fill of translated pages into the fast tables, the fill
// check, the flush, the checkpoint and the links to the memory map and CPU.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/cpu/cpu_object.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu040.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_debug.h"
#include "core/object/obj_node.h"
#include "cpu_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace cputest {
namespace {

constexpr uint32_t RAM_WINDOW_END = 0x08000000;
constexpr uint32_t ROM_START = 0x40000000;
constexpr uint32_t ROM_END = 0x50000000;
constexpr uint32_t ROM_SIZE = 0x1000;

class MmuContextTest : public MachineTest {
protected:
    mmu_t *ctx = nullptr;

    void SetUp() override
    {
        MachineTest::SetUp();
        ctx = mmu_create(ram(0), RAM, RAM_WINDOW_END, memory_rom_ptr(map), ROM_SIZE, ROM_START,
                         ROM_END);
        ASSERT_NE(ctx, nullptr);
    }

    void TearDown() override
    {
        mmu_free(ctx);
        MachineTest::TearDown();
    }

    uint8_t *rom(uint32_t offset) { return memory_rom_ptr(map) + offset; }
};

TEST_F(MmuContextTest, PhysicalAddressesResolveToRamRomRegionsOrNothing)
{
    put32(0x100, 0x11223344);
    memory_store_be<uint32_t>(rom(0x10), 0xA1B2C3D4);
    std::vector<uint8_t> video(0x2000), fixed(0x1000);
    mmu_register_host_region(ctx, video.data(), 0xF9000000, 0x2000, 1);
    mmu_register_host_region(ctx, fixed.data(), 0x60000000, 0x1000, 0);
    memory_store_be<uint32_t>(&video[0x1FFC], 0x55667788);

    struct Case {
        uint32_t address;
        uint8_t *host;
        bool writable;
        uint32_t value;  // the 32-bit read
    } cases[] = {
        {0x100, ram(0x100), true, 0x11223344},
        {0x40000010, rom(0x10), false, 0xA1B2C3D4},
        {0x40001010, rom(0x10), false, 0xA1B2C3D4},  // the ROM repeats in its window
        {0x4FFFF010, rom(0x10), false, 0xA1B2C3D4},
        {0xF9001FFC, &video[0x1FFC], true, 0x55667788},
        {0x60000000, fixed.data(), false, 0},
        {0x50000010, nullptr, false, 0},  // past the ROM window
        {0x30000000, nullptr, false, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mmu_phys_host_ptr(ctx, c.address), c.host) << std::hex << c.address;
        EXPECT_EQ(mmu_phys_is_writable(ctx, c.address), c.writable) << std::hex << c.address;
        EXPECT_EQ(mmu_phys_read32(ctx, c.address), c.value) << std::hex << c.address;
    }
    EXPECT_EQ(mmu_phys_read16(ctx, 0x102), 0x3344);
    EXPECT_EQ(mmu_phys_read8(ctx, 0x40000011), 0xB2);

    EXPECT_TRUE(mmu_phys_write16(ctx, 0x104, 0xBEEF));
    EXPECT_EQ(get16(0x104), 0xBEEF);
    EXPECT_TRUE(mmu_phys_write32(ctx, 0xF9000000, 0x01020304));
    EXPECT_EQ(video[3], 0x04);
    EXPECT_FALSE(mmu_phys_write8(ctx, 0x40000010, 0));  // ROM
    EXPECT_EQ(*rom(0x10), 0xA1);
    EXPECT_FALSE(mmu_phys_write8(ctx, 0x60000000, 1));  // read-only region
    EXPECT_FALSE(mmu_phys_write8(ctx, 0x30000000, 1));  // nothing
    EXPECT_FALSE(mmu_phys_write(ctx, 0x100, 0, 5));
}

TEST_F(MmuContextTest, AccessesAcrossTheEndOfRamAreNotPieced)
{
    put32(RAM - 4, 0xCAFEF00D);
    // A long needs all four bytes in one place; a word takes each byte where it is.
    EXPECT_EQ(mmu_phys_read32(ctx, RAM - 2), 0u);
    EXPECT_EQ(mmu_phys_read16(ctx, RAM - 1), 0x0D00);
    // A descriptor write that straddles the end of RAM writes nothing.
    EXPECT_FALSE(mmu_phys_write32(ctx, RAM - 2, 0x12345678));
    EXPECT_EQ(get32(RAM - 4), 0xCAFEF00Du);
}

TEST_F(MmuContextTest, TwoRamBanksRepeatByTheirModuli)
{
    // Bank A: the first 32 KB, repeating up to 1 MB; bank B: 32 KB further
    // into the host RAM, from 1 MB on for 1 MB.
    mmu_set_ram_banks(ctx, 0x8000, ram(0x8000), 0x100000, 0x8000, 0x100000);
    EXPECT_EQ(ctx->ram_size, 0x8000u);
    put32(0x10, 0x0A0A0A0A);
    put32(0x8004, 0x0B0B0B0B);
    EXPECT_EQ(mmu_phys_read32(ctx, 0x100004), 0x0B0B0B0Bu);  // bank A end + 4: bank B + 4
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0x100004), ram(0x8004));
    EXPECT_EQ(mmu_phys_read32(ctx, 0x18010), 0x0A0A0A0Au);
    EXPECT_EQ(mmu_phys_read32(ctx, 0x108004), 0x0B0B0B0Bu);
    EXPECT_EQ(mmu_phys_read32(ctx, 0x7FFE), 0u);  // crosses a repeat of bank A
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0x200000), nullptr);
    EXPECT_TRUE(mmu_phys_write8(ctx, 0x100008, 0x42));
    EXPECT_EQ(*ram(0x8008), 0x42);
}

TEST_F(MmuContextTest, ABankTableFollowsTheBoardsOrderAndALaterBankWins)
{
    // Host RAM holds bank 1 first and bank 0 after it; bank 0 answers at 0
    // and repeats once through 64 KB, bank 1 at 1 MB, and bank 2 overlaps
    // bank 0's window from $C000 on.
    const mmu_ram_bank_t banks[] = {
        {0, 0x10000, ram(0x8000), 0x8000},
        {0x100000, 0x8000, ram(0), 0x8000},
        {0xC000, 0x1000, ram(0x18000), 0x1000},
        {0x200000, 0x1000, nullptr, 0x1000},  // no host memory: left out
    };
    mmu_set_ram_table(ctx, banks, 4);
    EXPECT_EQ(ctx->bank_count, 3);
    EXPECT_EQ(ctx->ram_size, RAM) << "unchanged";
    struct Case {
        uint32_t physical;
        uint8_t *host;
    };
    const Case cases[] = {
        {0x0, ram(0x8000)},    {0x7FFF, ram(0xFFFF)},   {0x8001, ram(0x8001)},
        {0xBFFF, ram(0xBFFF)}, {0xC000, ram(0x18000)},  {0xCFFF, ram(0x18FFF)},
        {0xD000, ram(0xD000)}, {0xFFFF, ram(0xFFFF)},   {0x10000, nullptr},
        {0x100000, ram(0)},    {0x107FFF, ram(0x7FFF)}, {0x108000, nullptr},
        {0x200000, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mmu_phys_host_ptr(ctx, c.physical), c.host) << std::hex << c.physical;
    put32(0x8000 + 0x3FFC, 0x01020304);
    EXPECT_EQ(mmu_phys_read32(ctx, 0xBFFC), 0x01020304u);
    // A long must not run from bank 0 into the bank that takes over at $C000.
    EXPECT_EQ(mmu_phys_read32(ctx, 0xBFFE), 0u);
    EXPECT_FALSE(mmu_phys_write32(ctx, 0x107FFE, 0x11223344)) << "past bank 1's end";
    EXPECT_TRUE(mmu_phys_write16(ctx, 0x100002, 0xBEEF));
    EXPECT_EQ(get32(0), 0x0000BEEFu);

    // Nine banks: the ninth is dropped with a line; a two-bank call and
    // an empty table replace the layout.
    tqtest::LogCapture log({"mmu"});
    std::vector<mmu_ram_bank_t> nine;
    for (uint32_t i = 0; i < 9; i++)
        nine.push_back({i * 0x1000, 0x1000, ram(i * 0x1000), 0x1000});
    mmu_set_ram_table(ctx, nine.data(), 9);
    EXPECT_EQ(ctx->bank_count, MMU_RAM_BANKS);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0x8000), nullptr);
    EXPECT_TRUE(log.contains("mmu_set_ram_table: more than 8 banks; bank $00008000+$1000 dropped"))
        << log.text();
    mmu_set_ram_banks(ctx, RAM, nullptr, 0, 0, 0);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, RAM - 1), ram(RAM - 1));
    mmu_set_ram_table(ctx, nullptr, 0);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0), nullptr);
}

TEST_F(MmuContextTest, HostRegionsUpdateInPlaceAndTheListHoldsSixteen)
{
    tqtest::LogCapture log({"mmu"});
    std::vector<uint8_t> a(0x1000), b(0x1000);
    mmu_register_host_region(ctx, a.data(), 0xFA000000, 0x1000, 1);
    mmu_register_host_region(ctx, b.data(), 0xFA000000, 0x1000, 0);
    EXPECT_EQ(ctx->region_count, 1);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0xFA000000), b.data());
    EXPECT_FALSE(mmu_phys_is_writable(ctx, 0xFA000000));
    mmu_register_host_region(ctx, nullptr, 0xFB000000, 0x1000, 1);
    mmu_register_host_region(ctx, a.data(), 0xFB000000, 0, 1);
    EXPECT_EQ(ctx->region_count, 1);

    for (uint32_t i = 1; i < 16; i++)
        mmu_register_host_region(ctx, a.data(), 0x60000000 + i * 0x1000, 0x1000, 1);
    EXPECT_EQ(ctx->region_count, 16);
    mmu_register_host_region(ctx, a.data(), 0x70000000, 0x1000, 1);
    EXPECT_EQ(ctx->region_count, 16);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0x70000000), nullptr);
    EXPECT_TRUE(
        log.contains("mmu_register_host_region: list full (16); region $70000000+$1000 dropped"))
        << log.text();
}

std::vector<std::string> offered;

void record_page(uint32_t page, uint8_t *host, bool writable)
{
    char text[64];
    std::snprintf(text, sizeof text, "%X@%p%s", page, (void *)host, writable ? " rw" : "");
    offered.push_back(text);
}

std::string page_text(uint32_t page, const uint8_t *host, bool writable)
{
    char text[64];
    std::snprintf(text, sizeof text, "%X@%p%s", page, (const void *)host, writable ? " rw" : "");
    return text;
}

TEST_F(MmuContextTest, HostPagesAreOfferedWholeWithSlotAliasesAndWithoutAliases)
{
    std::vector<uint8_t> video(0x2000), odd(0x2000), small(0x800), ro(0x1000);
    mmu_register_host_region(ctx, video.data(), 0xF9000000, 0x2000, 1);
    mmu_register_host_region(ctx, odd.data(), 0x60000800, 0x2000, 1);  // one whole page inside
    mmu_register_host_region(ctx, small.data(), 0x61000000, 0x800, 1);
    mmu_register_host_region(ctx, ro.data(), 0xFC000000, 0x1000, 0);
    EXPECT_TRUE(mmu_alias_host_region(ctx, 0x62000000, 0xF9000000));
    EXPECT_FALSE(mmu_alias_host_region(ctx, 0x63000000, 0x12340000));
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0x62001004), &video[0x1004]);  // the alias resolves

    offered.clear();
    mmu_foreach_host_page(ctx, record_page, false);
    std::vector<std::string> expected = {
        page_text(0xF9000, &video[0], true),
        page_text(0xF9001, &video[0x1000], true),
        page_text(0x60001, &odd[0x800], true),
        page_text(0xFC000, &ro[0], false),
    };
    EXPECT_EQ(offered, expected);

    offered.clear();
    mmu_foreach_host_page(ctx, record_page, true);
    expected.push_back(page_text(0x900, &video[0], true));
    expected.push_back(page_text(0x901, &video[0x1000], true));
    EXPECT_EQ(offered, expected);
}

// Regions marked direct are left to their board: the host-page walk (slot
// aliases too) skips them, the direct walk offers only them. The mark comes
// through the memory map's flags and goes with an update in place.
TEST_F(MmuContextTest, DirectRegionsAreOfferedOnlyToTheDirectWalk)
{
    memory_set_mmu(map, ctx);
    std::vector<uint8_t> video(0x1000), direct(0x2000), fixed(0x1000);
    memory_map_host_region(map, "video", video.data(), 0xF9000000, 0x1000, 1);
    memory_map_host_region(map, "direct", direct.data(), 0xFA000000, 0x2000,
                           1 | MEMORY_HOST_DIRECT);
    memory_map_host_region(map, "fixed", fixed.data(), 0x60000000, 0x1000, MEMORY_HOST_DIRECT);
    ASSERT_EQ(ctx->region_count, 3);
    EXPECT_EQ(ctx->regions[1].writable, 1);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0xFA001000), &direct[0x1000]) << "still resolves";

    offered.clear();
    mmu_foreach_host_page(ctx, record_page, true);
    EXPECT_EQ(offered, (std::vector<std::string>{page_text(0xF9000, &video[0], true),
                                                 page_text(0x900, &video[0], true)}));
    offered.clear();
    mmu_foreach_direct_page(ctx, record_page);
    EXPECT_EQ(offered, (std::vector<std::string>{page_text(0xFA000, &direct[0], true),
                                                 page_text(0xFA001, &direct[0x1000], true),
                                                 page_text(0x60000, &fixed[0], false)}));

    memory_map_host_region(map, "direct", direct.data(), 0xFA000000, 0x2000, 1);
    EXPECT_EQ(ctx->regions[1].direct, 0) << "registered again without the mark";
    offered.clear();
    mmu_foreach_direct_page(ctx, record_page);
    EXPECT_EQ(offered, (std::vector<std::string>{page_text(0x60000, &fixed[0], false)}));
}

TEST_F(MmuContextTest, TheMemoryMapRegistersItsHostRegionsWithTheCurrentContext)
{
    memory_set_mmu(map, ctx);
    EXPECT_EQ(memory_mmu_current(), ctx);
    std::vector<uint8_t> video(0x4000);
    memory_map_host_region(map, "video", video.data(), 0xFE000000, 0x4000, 1);
    memory_map_host_region_alias(map, 0xFE800000, 0xFE000000);
    ASSERT_EQ(ctx->region_count, 2);
    EXPECT_EQ(mmu_phys_host_ptr(ctx, 0xFE803000), &video[0x3000]);
    EXPECT_TRUE(ctx->regions[1].alias);

    mmu_t *other = mmu_create(ram(0), RAM, RAM, nullptr, 0, 0, 0);
    mmu_free(other);  // not the current one: the map keeps its context
    EXPECT_EQ(memory_mmu_current(), ctx);
    mmu_free(ctx);
    ctx = nullptr;
    EXPECT_EQ(memory_mmu_current(), nullptr);
}

TEST_F(MmuContextTest, InstalledPagesMapHostMemoryWithWriteEntriesOnlyWhereSafe)
{
    // RAM page 5 at logical page $300, supervisor only, writable.
    put32(0x5010, 0x5A5A5A5A);
    mmu_install_page(ctx, 0x300, 5, true, false, true);
    uint64_t entry = ((uint64_t)(uintptr_t)ram(0x5000) - 0x300000) | 1;
    EXPECT_EQ(memory_fast_read_super[0x300], entry);
    EXPECT_EQ(memory_fast_write_super[0x300], entry);
    EXPECT_EQ(memory_fast_read_user[0x300], 0u);
    EXPECT_EQ(memory_cpu_read_32(0x300010), 0x5A5A5A5Au);

    mmu_install_page(ctx, 0x301, 0x40000, true, true, true);  // ROM: read only
    EXPECT_NE(memory_fast_read_user[0x301], 0u);
    EXPECT_EQ(memory_fast_write_super[0x301], 0u);
    EXPECT_EQ(memory_fast_write_user[0x301], 0u);

    mmu_install_page(ctx, 0x302, 6, true, true, false);  // read-only mapping of RAM
    EXPECT_NE(memory_fast_read_super[0x302], 0u);
    EXPECT_EQ(memory_fast_write_super[0x302], 0u);

    memory_code_page_set(ram(0x7000), 1);  // predecoded code: reads only
    mmu_install_page(ctx, 0x303, 7, true, true, true);
    EXPECT_NE(memory_fast_read_super[0x303], 0u);
    EXPECT_EQ(memory_fast_write_super[0x303], 0u);
    EXPECT_EQ(memory_fast_write_user[0x303], 0u);
    EXPECT_TRUE(mmu_fill_check(ctx, 0x303, 7, true, true));  // the slow path handles the store

    memory_watch_read_add(0x304, 0x304);  // watched pages stay on the slow path
    mmu_install_page(ctx, 0x304, 8, true, true, true);
    EXPECT_EQ(memory_fast_read_super[0x304], 0u);
    memory_watch_read_remove(0x304, 0x304);

    mmu_install_page(ctx, 0x305, 0x30000, true, true, true);  // nothing there
    EXPECT_EQ(memory_fast_read_super[0x305], 0u);

    // A flush clears what was installed, even on a context that never
    // translated; its cache is left alone then.
    ctx->atc[3].valid = 1;
    mmu_flush(ctx);
    EXPECT_EQ(memory_fast_read_super[0x300], 0u);
    EXPECT_EQ(memory_fast_write_super[0x300], 0u);
    EXPECT_EQ(memory_fast_read_user[0x301], 0u);
    EXPECT_EQ(ctx->atc[3].valid, 1);
}

TEST_F(MmuContextTest, FlushEmptiesTheCacheAndAgesThePcLatchWhileTranslating)
{
    ctx->enabled = 1;
    ctx->atc[5] = mmu_atc_entry_t{0x100000, 0xFFF00000, 0x200000, 0, 0, 1, 1, 1};
    ctx->atc_next = 6;
    ctx->latch_state = 1;
    mmu_flush(ctx);
    EXPECT_EQ(ctx->atc[5].valid, 0);
    EXPECT_EQ(ctx->atc_next, 0u);
    EXPECT_EQ(ctx->was_enabled, 1);
    EXPECT_EQ(ctx->latch_state, 2);
    ctx->enabled = 0;
    mmu_flush(ctx);  // still flushes: it was on at the last flush
    EXPECT_EQ(ctx->was_enabled, 0);
    EXPECT_EQ(ctx->latch_state, 0);
    mmu_flush(nullptr);  // the fast pages alone
}

TEST_F(MmuContextTest, FillCheckRefusesOnlyTheHoleBetweenRamAndRom)
{
    mmu_install_page(ctx, 0x400, 2, true, true, true);
    struct Case {
        const char *what;
        uint32_t logical_page, physical_page;
        bool write, supervisor, allowed;
    } cases[] = {
        {"outside the map", 0x100000, 0x10000, false, true, true},
        {"entry installed", 0x400, 2, true, false, true},
        {"RAM window", 0x401, 0x7FFF, false, true, true},
        {"ROM window and above", 0x401, 0x40000, false, false, true},
        {"hole, read", 0x401, 0x10000, false, true, false},
        {"hole, write", 0x401, 0x3FFFF, true, false, false},
    };
    for (const Case &c : cases) {
        memory_fault_mmu = 1;
        EXPECT_EQ(mmu_fill_check(ctx, c.logical_page, c.physical_page, c.write, c.supervisor),
                  c.allowed)
            << c.what;
        EXPECT_EQ(memory_fault_mmu, c.allowed ? 1 : 0) << c.what;  // a refusal is a plain bus error
    }
}

TEST_F(MmuContextTest, TransparentRegistersMatchByAddressAndFunctionCode)
{
    ctx->tt0 = 0x400F8014;  // $40-$4F, user and supervisor data
    ctx->tt1 = 0xF00F8043;  // $F0-$FF, supervisor only
    struct Case {
        uint32_t address;
        bool supervisor, match;
    } cases[] = {
        {0x40001000, true, true}, {0x4F000000, false, true},  {0x50000000, true, false},
        {0xF9000000, true, true}, {0xF9000000, false, false}, {0x00001000, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mmu_transparent_match(ctx, c.address, false, c.supervisor), c.match)
            << std::hex << c.address << " " << c.supervisor;
    ctx->tt0 = 0x400FB014;  // reads only
    EXPECT_TRUE(mmu_transparent_match(ctx, 0x40001000, false, true));
    EXPECT_FALSE(mmu_transparent_match(ctx, 0x40001000, true, true));
    ctx->tt0 = 0x400FA014;  // writes only
    EXPECT_FALSE(mmu_transparent_match(ctx, 0x40001000, false, true));
    EXPECT_TRUE(mmu_transparent_match(ctx, 0x40001000, true, true));
    ctx->tt0 = 0x400F0014;  // E clear
    EXPECT_FALSE(mmu_transparent_match(ctx, 0x40001000, false, true));
    EXPECT_FALSE(mmu_transparent_match(nullptr, 0x40001000, false, true));
}

TEST_F(MmuContextTest, PeeksPassAddressesThroughWhenNothingTranslates)
{
    uint32_t physical = 0;
    EXPECT_EQ(mmu_translate_peek(nullptr, 0x1234, true), 0x1234u);
    EXPECT_TRUE(mmu_translate_debug(nullptr, 0x1234, true, &physical));
    EXPECT_EQ(physical, 0x1234u);
    EXPECT_EQ(mmu_translate_peek(ctx, 0x40801234, false), 0x40801234u);  // translation off
    ctx->enabled = 1;
    ctx->tt0 = 0x400F8014;
    EXPECT_TRUE(mmu_translate_debug(ctx, 0x40801234, false, &physical));  // TT match
    EXPECT_EQ(physical, 0x40801234u);
    memory_fault_mmu = 1;
    EXPECT_FALSE(mmu_translate(nullptr, 0x1000, false, true));
    EXPECT_EQ(memory_fault_mmu, 0);
}

TEST_F(MmuContextTest, PhysicalWritesTellTheCodeTrackingAboutChangedBytes)
{
    memory_code_page_set(ram(0x6000), 1);
    uint64_t before = memory_code_write_count;
    EXPECT_TRUE(mmu_phys_write8(ctx, 0x6004, 0x4E));
    EXPECT_EQ(memory_code_write_count, before + 1);
    EXPECT_TRUE(mmu_phys_write8(ctx, 0x5004, 0x4E));  // not code
    EXPECT_EQ(memory_code_write_count, before + 1);
}

// The memory map's slow paths translate through the current context: a
// 68030 table of one level (IS 8, TIA 12, 4 KB pages) maps logical page $300
// to RAM page 5; the first read fills the fast tables and marks the
// descriptor used, the first write marks it modified.
TEST_F(MmuContextTest, TheSlowPathsTranslateThroughTheCurrentContext)
{
    constexpr uint32_t TABLE = 0x10000;
    put32(TABLE + 0x300 * 4, 0x5001);  // page descriptor: RAM page 5
    put32(0x5010, 0x600DCAFE);
    ctx->tc = 0x80C8C000;
    ctx->crp = 0x7FFF000200000000ULL | TABLE;
    ctx->enabled = 1;
    memory_set_mmu(map, ctx);
    mmu_flush(ctx);

    EXPECT_EQ(memory_cpu_read_32(0x300010), 0x600DCAFEu);
    EXPECT_EQ(memory_fault_pending, 0);
    EXPECT_EQ(get32(TABLE + 0x300 * 4), 0x5009u);  // U
    EXPECT_EQ(memory_fast_read_super[0x300], ((uint64_t)(uintptr_t)ram(0x5000) - 0x300000) | 1);
    EXPECT_EQ(memory_fast_write_super[0x300], 0u);  // not modified yet

    memory_cpu_write_32(0x300020, 0x12345678);
    EXPECT_EQ(get32(0x5020), 0x12345678u);
    EXPECT_EQ(get32(TABLE + 0x300 * 4), 0x5019u);  // U and M
    EXPECT_NE(memory_fast_write_super[0x300], 0u);

    EXPECT_EQ(mmu_translate_peek(ctx, 0x300044, true), 0x5044u);
    EXPECT_EQ(memory_cpu_read_32(0x301000), 0xFFFFFFFFu);  // invalid descriptor
    EXPECT_EQ(memory_fault_pending, 1);
    EXPECT_EQ(memory_fault_mmu, 1);
    EXPECT_EQ(memory_fault_addr, 0x301000u);
}

class MmuCheckpointTest : public MmuContextTest {
protected:
    tqtest::TempDir dir;
    std::string path = dir.file("mmu.checkpoint");

    void fill(mmu_t *c)
    {
        c->tc = 0x80F04440;
        c->crp = 0x7FFF000200001000ULL;
        c->srp = 0x0001000300002000ULL;
        c->tt0 = 0x400F8014;
        c->tt1 = 0xF00F8043;
        c->psr = 0x0C01;
        c->enabled = 1;
        c->was_enabled = 1;
        c->drp = 0x1122334455667788ULL;
        c->pcsr = 0x8001;
        c->ac = 0x0300;
        c->cal = 1;
        c->val = 2;
        c->scc = 3;
        for (int i = 0; i < 8; i++) {
            c->bad[i] = (uint16_t)(0x100 + i);
            c->bac[i] = (uint16_t)(0x200 + i);
            c->rpt[i] = 0x1000000000000000ULL * (uint64_t)i + 1;
        }
        c->rpt_valid = 0x81;
        c->rpt_next = 5;
    }

    // Saves ctx then a marker, restores into a fresh context of the same kind
    // and reads the marker back; the restored context or nothing.
    mmu_t *round_trip(bool *ok)
    {
        uint32_t marker = 0x600DF00D;
        checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
        mmu_checkpoint_save(ctx, w);
        ckpt_write(w, &marker, 4, "marker", __FILE__, __LINE__);
        EXPECT_TRUE(ckpt_close(w));
        checkpoint_t *r = ckpt_open_read(path.c_str());
        mmu_t *back = mmu_create(ram(0), RAM, RAM_WINDOW_END, nullptr, 0, 0, 0);
        mmu_set_kind(back, ctx->kind);
        mmu_checkpoint_restore(back, r);
        uint32_t read = 0;
        ckpt_read(r, &read, 4, "marker", __FILE__, __LINE__);
        *ok = read == marker && !ckpt_failed(r);
        ckpt_close(r);
        return back;
    }
};

TEST_F(MmuCheckpointTest, A68030SavesItsRegistersOnlyAndA68851ItsOwnToo)
{
    fill(ctx);
    bool ok = false;
    mmu_t *back = round_trip(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->tc, ctx->tc);
    EXPECT_EQ(back->crp, ctx->crp);
    EXPECT_EQ(back->srp, ctx->srp);
    EXPECT_EQ(back->tt0, ctx->tt0);
    EXPECT_EQ(back->tt1, ctx->tt1);
    EXPECT_EQ(back->psr, ctx->psr);
    EXPECT_EQ(back->enabled, 1);
    EXPECT_EQ(back->was_enabled, 1);
    EXPECT_EQ(back->drp, 0u);  // not a 68851
    mmu_free(back);

    mmu_set_kind(ctx, MMU_KIND_68851);
    fill(ctx);
    back = round_trip(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->drp, ctx->drp);
    EXPECT_EQ(back->pcsr, ctx->pcsr);
    EXPECT_EQ(back->ac, ctx->ac);
    EXPECT_EQ(back->cal + back->val + back->scc, 6);
    EXPECT_EQ(0, std::memcmp(back->bad, ctx->bad, sizeof ctx->bad));
    EXPECT_EQ(0, std::memcmp(back->bac, ctx->bac, sizeof ctx->bac));
    EXPECT_EQ(0, std::memcmp(back->rpt, ctx->rpt, sizeof ctx->rpt));
    EXPECT_EQ(back->rpt_valid, 0x81);
    EXPECT_EQ(back->rpt_next, 5);
    mmu_free(back);

    // A replacement index outside the table (one past it, or huge) is refused
    // whole: the context keeps what it had, registers and all.
    for (uint8_t next : {8, 9, 255}) {
        SCOPED_TRACE(next);
        tqtest::LogCapture log{{"mmu"}, 1};
        ctx->rpt_next = next;
        back = round_trip(&ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
        EXPECT_EQ(back->rpt_next, 0);
        EXPECT_EQ(back->tc, 0u);
        EXPECT_EQ(back->drp, 0u);
        EXPECT_EQ(back->rpt[1], 0u);
        mmu_free(back);
    }
}

TEST_F(MmuContextTest, KindLinksAndNodes)
{
    ctx->tt0 = 1;
    ctx->tt1 = 2;
    ctx->tt1_reset = 3;
    mmu_set_kind(ctx, MMU_KIND_68030);
    EXPECT_EQ(ctx->tt1_reset, 3u);
    mmu_set_kind(ctx, MMU_KIND_NONE);
    EXPECT_EQ(ctx->tt0 | ctx->tt1 | ctx->tt1_reset, 0u);

    mmu040_state_t *state = mmu040_state_new();
    state->enabled = 1;
    mmu_attach_mmu040(ctx, state);
    EXPECT_EQ(ctx->mmu040, state);
    EXPECT_EQ(state->context, ctx);
    EXPECT_EQ(ctx->enabled, 1);
    mmu_attach_mmu040(ctx, nullptr);
    mmu040_state_free(state);

    struct Case {
        uint8_t kind;
        const obj_class_t *cls;
    } cases[] = {
        {MMU_KIND_68030, &mmu_class}, {MMU_KIND_68851, &mmu851_class}, {MMU_KIND_NONE, nullptr}};
    for (const Case &c : cases) {
        CpuPtr cpu = make_cpu(c.kind == MMU_KIND_68030 ? CPU_68030 : CPU_68020);
        mmu_set_kind(ctx, c.kind);
        cpu_attach_mmu(cpu.get(), ctx);
        EXPECT_EQ(cpu->mmu, ctx);
        if (!c.cls) {
            EXPECT_EQ(cpu->mmu_node, nullptr);
            continue;
        }
        ASSERT_NE(cpu->mmu_node, nullptr);
        EXPECT_EQ(obj_class(cpu->mmu_node), c.cls);
        EXPECT_EQ(obj_data(cpu->mmu_node), ctx);
        obj_node_t *node = cpu->mmu_node;
        cpu_attach_mmu(cpu.get(), ctx);  // one node only
        EXPECT_EQ(cpu->mmu_node, node);
    }

    // The CPU and the context unlink each other whichever goes first.
    CpuPtr m68040 = make_cpu(CPU_68040);
    mmu_attach_mmu040(ctx, m68040->mmu040);
    m68040.reset();
    EXPECT_EQ(ctx->mmu040, nullptr);
}

}  // namespace
}  // namespace cputest
