// The 68030 / MC68851 PMMU over page tables built in guest memory: short
// and long descriptors, limits, early termination with the large-page
// cache, U/M updates, protection, transparent translation, PLOAD, PTEST,
// the translated-PC latch and the walk trace.

#include <string>

#include "mmu_fixture.h"

namespace mmutest {
namespace {

// Descriptor bits (first word).
constexpr uint32_t PAGE = 1, SHORT_TABLE = 2, LONG_TABLE = 3;
constexpr uint32_t WP = 0x4, U = 0x8, M = 0x10, S = 0x100;

// TC fields.
constexpr uint32_t tc(uint32_t ps, uint32_t is, uint32_t a, uint32_t b, uint32_t c = 0,
                      uint32_t d = 0)
{
    return 0x80000000u | ps << 20 | is << 16 | a << 12 | b << 8 | c << 4 | d;
}

// A root pointer: upper limit $7FFF (no limit) unless given, DT, table.
constexpr uint64_t root(uint32_t dt, uint32_t table, uint32_t hi_extra = 0x7FFF0000)
{
    return (uint64_t)(hi_extra | dt) << 32 | table;
}

class Mmu030Test : public PagedMmuTest {
protected:
    // Turns translation on as PMOVE to TC does.
    void enable(uint32_t tc_value, uint64_t crp, uint64_t srp = 0)
    {
        ctx->tc = tc_value;
        ctx->crp = crp;
        ctx->srp = srp;
        ctx->enabled = 1;
        mmu_flush(ctx);
    }

    // Two short levels of 10 bits and 4 KB pages; returns the level-B table
    // covering logical (made on first use) so that the test writes the page
    // descriptor itself.
    uint32_t table_a = 0;
    uint32_t level_b(uint32_t logical, uint32_t a_bits = 0)
    {
        if (!table_a)
            table_a = alloc(4096, 16);
        uint32_t at = table_a + 4 * (logical >> 22);
        if (!(get32(at) & 3))
            put32(at, alloc(4096, 16) | SHORT_TABLE | a_bits);
        return (get32(at) & ~0xFu) + 4 * ((logical >> 12) & 0x3FF);
    }

    void enable_two_level()
    {
        level_b(0);
        enable(tc(12, 0, 10, 10), root(SHORT_TABLE, table_a));
    }
};

TEST_F(Mmu030Test, ShortTablesTranslateWithUsedAndModified)
{
    enable_two_level();
    uint32_t at = level_b(0x00C01000);
    put32(at, 0x00008000 | PAGE);
    put32(0x8010, 0x12345678);
    supervisor(false);
    EXPECT_EQ(read32(0x00C01010), 0x12345678u);
    EXPECT_EQ(get32(at) & (U | M), U);
    EXPECT_TRUE(get32(table_a + 4 * 3) & U) << "the table descriptor too";
    EXPECT_NE(read_entry(false, 0x00C01000), 0u);
    EXPECT_EQ(write_entry(false, 0x00C01000), 0u) << "read-only until M is set";
    EXPECT_EQ(read_entry(true, 0x00C01000), 0u) << "only the current mode's tables";

    write32(0x00C01010, 0xA5A5A5A5);
    EXPECT_EQ(get32(0x8010), 0xA5A5A5A5u);
    EXPECT_EQ(get32(at) & M, M);
    EXPECT_NE(write_entry(false, 0x00C01000), 0u);
}

TEST_F(Mmu030Test, ProtectionValidityAndStatus)
{
    enable_two_level();
    put32(level_b(0x00001000), 0x9000 | PAGE | WP);
    put32(level_b(0x00002000), 0x9000 | 0);
    put32(level_b(0x00400000, WP), 0x9000 | PAGE);  // write-protected table descriptor
    struct Case {
        const char *what;
        uint32_t address;
        bool write;
        bool faults;
        uint16_t psr;  // after the fault, on the 68030
    } cases[] = {
        {"write-protected page, read", 0x00001000, false, false, 0},
        {"write-protected page, write", 0x00001000, true, true, 0x0802},
        {"invalid page", 0x00002000, false, true, 0x0402},
        {"invalid table entry", 0x00800000, false, true, 0x0401},
        {"write-protected table", 0x00400000, true, true, 0x0802},
    };
    for (const Case &c : cases) {
        ctx->psr = 0;
        bool f = c.write ? faults_write(c.address, 1) : faults_read(c.address);
        EXPECT_EQ(f, c.faults) << c.what;
        if (c.faults) {
            EXPECT_EQ(memory_fault_mmu, 1) << c.what;
            EXPECT_EQ(ctx->psr, c.psr) << c.what;
        }
    }
    // The MC68851 leaves its PSR to PTEST.
    mmu_set_kind(ctx, MMU_KIND_68851);
    ctx->psr = 0x1234;
    EXPECT_TRUE(faults_read(0x00002000));
    EXPECT_EQ(ctx->psr, 0x1234);
}

TEST_F(Mmu030Test, LongDescriptorsCarryLimitsAndSupervisorBits)
{
    // Root: long table. Level A (8 bits) long descriptors, level B (12
    // bits) short pages.
    uint32_t a = alloc(256 * 8, 16);
    uint32_t b = alloc(4096 * 4, 16);
    uint32_t b_super = alloc(4096 * 4, 16);
    // Entry 1: lower limit 4 on the next level.
    put32(a + 8, 0x80040000 | SHORT_TABLE);
    put32(a + 12, b);
    // Entry 2: supervisor-only table.
    put32(a + 16, 0x7FFF0000 | S | SHORT_TABLE);
    put32(a + 20, b_super);
    put32(b + 4 * 3, 0x9000 | PAGE);
    put32(b + 4 * 4, 0xA000 | PAGE);
    put32(b_super + 4 * 5, 0xB000 | PAGE);
    enable(tc(12, 0, 8, 12), root(LONG_TABLE, a));

    supervisor(true);
    EXPECT_TRUE(faults_read(0x01003000)) << "index 3 is below the lower limit";
    EXPECT_EQ(ctx->psr, 0xC401);
    uint32_t desc = 0;
    EXPECT_EQ(mmu030_ptest(ctx, 0x01003000, false, true, 7, &desc), 0xC401);
    EXPECT_EQ(desc, a + 8) << "the last descriptor read";
    EXPECT_FALSE(faults_read(0x01004000));

    supervisor(false);
    EXPECT_TRUE(faults_write(0x02005000, 7)) << "user write to a supervisor table";
    EXPECT_EQ(memory_fault_mmu, 1);
    EXPECT_TRUE(ctx->psr & 0x2000) << "S";
    EXPECT_EQ(get32(a + 16) & U, 0u) << "no U for a user access under S";
    supervisor(true);
    EXPECT_FALSE(faults_write(0x02005000, 7));
    EXPECT_EQ(get32(0xB000), 7u);

    // An upper limit on the root pointer: index 2 passes 2, not 1.
    enable(tc(12, 0, 8, 12), root(LONG_TABLE, a, 0x00010000));
    EXPECT_TRUE(faults_read(0x02005000));
    EXPECT_EQ(ctx->psr, 0xC400) << "limit before any level was read";
}

TEST_F(Mmu030Test, OneLevelOf4096Entries)
{
    // IS 8 + TIA 12 + PS 12 = 32.
    uint32_t t = alloc(4096 * 4, 16);
    put32(t + 4 * 0xABC, 0x0000C000 | PAGE | M);
    put32(0xC123, 0);
    ram[0xC123] = 0x5A;
    enable(tc(12, 8, 12, 0), root(SHORT_TABLE, t));
    EXPECT_EQ(memory_cpu_read_8(0xFFABC123), 0x5A) << "the top 8 bits are ignored";
    mmu030_walk_t w;
    mmu030_walk(&w, ctx, ctx->crp, "crp", 0x00ABC123, false, true, false, nullptr, 0);
    EXPECT_TRUE(w.valid);
    EXPECT_EQ(w.physical, 0xC123u);
    EXPECT_EQ(w.status, 0x0201) << "one level, M";
}

TEST_F(Mmu030Test, EarlyTerminationUsesTheCacheForTheOtherPieces)
{
    // Level A with 12 bits leaves 20: a page descriptor there maps 1 MB.
    uint32_t t = alloc(4096 * 4, 16);
    put32(t + 4 * 3, 0x00100000 | PAGE | M);  // logical $003xxxxx -> physical $001xxxxx
    enable(tc(12, 0, 12, 8), root(SHORT_TABLE, t));
    put32(0x00100004, 0x11111111);
    put32(0x00145004, 0x22222222);
    EXPECT_EQ(read32(0x00300004), 0x11111111u);
    const mmu_atc_entry_t *e = mmu030_atc_lookup(ctx, 0x003FFFFF, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mask, 0xFFF00000u);
    EXPECT_EQ(e->physical, 0x00100000u);

    // Without the cache this piece would now fault.
    put32(t + 4 * 3, 0);
    EXPECT_EQ(read32(0x00345004), 0x22222222u);
    EXPECT_EQ(get32(t + 4 * 3), 0u) << "no descriptor was touched";

    // PFLUSH (a flush) empties the cache; then the walk decides.
    mmu_flush(ctx);
    EXPECT_EQ(mmu030_atc_lookup(ctx, 0x00300000, true), nullptr);
    EXPECT_TRUE(faults_read(0x00346000));

    // PLOAD skips the lookup but loads the cache.
    put32(t + 4 * 5, 0x00100000 | PAGE);
    mmu030_pload(ctx, 0x00500000, false, true);
    EXPECT_NE(mmu030_atc_lookup(ctx, 0x00512345, true), nullptr);
    EXPECT_TRUE(get32(t + 4 * 5) & U);

    // A flush of an address drops every entry that holds it.
    mmu030_atc_flush_address(ctx, 0x00512345, true);
    EXPECT_EQ(mmu030_atc_lookup(ctx, 0x00500000, true), nullptr);
}

TEST_F(Mmu030Test, TablesAndRegistersChangeAfterAFlush)
{
    enable_two_level();
    uint32_t at = level_b(0x00003000);
    put32(at, 0x8000 | PAGE | M);
    put32(0x8000, 1);
    put32(0x9000, 2);
    EXPECT_EQ(read32(0x00003000), 1u);
    put32(at, 0x9000 | PAGE | M);
    EXPECT_EQ(read32(0x00003000), 1u) << "the fast tables keep the old page";
    mmu_flush(ctx);
    EXPECT_EQ(read32(0x00003000), 2u);

    // A new root pointer (PMOVE to CRP ends in a flush) is used at once.
    uint32_t other = alloc(4096, 16);
    enable(tc(12, 0, 10, 10), root(SHORT_TABLE, other));
    EXPECT_TRUE(faults_read(0x00003000));
}

TEST_F(Mmu030Test, TransparentTranslationAndPtest)
{
    enable_two_level();
    put32(0x00004000, 0x600DF00D);
    // TT0: $00xxxxxx, supervisor data (FC 5, mask 0).
    ctx->tt0 = 0x00008000 | 5 << 4;
    mmu_flush(ctx);
    EXPECT_EQ(read32(0x00004000), 0x600DF00Du);
    EXPECT_EQ(mmu030_ptest(ctx, 0x00004000, false, true, 0, nullptr), 0x0040);
    supervisor(false);
    EXPECT_TRUE(faults_read(0x00004000)) << "user data does not match FC 5";

    // PTEST without TT: levels, W; level-limited tests stop early.
    ctx->tt0 = 0;
    put32(level_b(0x00005000), 0xD000 | PAGE | WP);
    uint32_t desc = 0;
    EXPECT_EQ(mmu030_ptest(ctx, 0x00005000, false, true, 0, &desc), 0x0802);
    EXPECT_EQ(desc, level_b(0x00005000));
    EXPECT_EQ(get32(desc) & U, 0u) << "PTEST updates nothing";
    EXPECT_EQ(mmu030_ptest(ctx, 0x00005000, false, true, 1, &desc), 0x0001);
    EXPECT_EQ(desc, table_a);

    // The MC68851's PSR layout.
    mmu_set_kind(ctx, MMU_KIND_68851);
    put32(level_b(0x00006000), 0xE000 | PAGE | M | 0x80);
    EXPECT_EQ(mmu030_ptest(ctx, 0x00006000, false, true, 0, nullptr), 0x0200 | 0x0100);
    EXPECT_EQ(mmu030_ptest(ctx, 0x00007000, false, true, 0, nullptr), 0x8400) << "invalid";
    EXPECT_EQ(mmu030_ptest(ctx, 0x00006000, false, true, 2, nullptr), 0x0302);

    // Translation off: PTEST level 0 gives 0.
    ctx->enabled = 0;
    EXPECT_EQ(mmu030_ptest(ctx, 0x00006000, false, true, 0, nullptr), 0);
}

TEST_F(Mmu030Test, PcLatchKeepsTheNextFetchOnItsPage)
{
    level_b(0);
    ctx->pc_latch_enable = 1;
    // PMOVE to TC: the latch is taken while translation is still off.
    mmu030_latch_pc_translation(ctx, 0x00002008, true);
    EXPECT_EQ(ctx->latch_state, 1);
    enable(tc(12, 0, 10, 10), root(SHORT_TABLE, table_a));  // no page mapped at all
    put32(0x2008, 0x4E714E71);
    EXPECT_EQ(read32(0x00002008), 0x4E714E71u) << "the latched page maps to itself";
    EXPECT_EQ(ctx->latch_state, 0);
    EXPECT_NE(read_entry(true, 0x2000), 0u);
    EXPECT_EQ(write_entry(true, 0x2000), 0u) << "read-only";
    mmu_flush(ctx);
    EXPECT_TRUE(faults_read(0x00002008)) << "only once";
}

TEST_F(Mmu030Test, UserModeAccessesRecordTheRootPointer)
{
    enable_two_level();
    put32(level_b(0x00C01000), 0x8000 | PAGE);
    read32(0x00C01010);
    EXPECT_EQ(ctx->user_root, 0u) << "a supervisor access is not the user's space";
    supervisor(false);
    read32(0x00C01010);
    EXPECT_EQ(ctx->user_root, ctx->crp);
}

TEST_F(Mmu030Test, MapLookupTraceAndRootTranslation)
{
    mmu_lookup_t rec{};
    mmu030_map_lookup(ctx, 0x1234, true, false, &rec, nullptr);
    EXPECT_STREQ(rec.via, "identity");
    EXPECT_EQ(rec.page_shift, 32);

    enable_two_level();
    put32(level_b(0x00C05000), 0xF000 | PAGE | WP);
    mmu_walk_trace_t trace{};
    mmu030_map_lookup(ctx, 0x00C05008, false, false, &rec, &trace);
    EXPECT_TRUE(rec.valid);
    EXPECT_EQ(rec.phys, 0xF008u);
    EXPECT_STREQ(rec.via, "page");
    EXPECT_STREQ(rec.access, "ro");
    EXPECT_EQ(rec.page_shift, 12);
    ASSERT_EQ(trace.count, 3);
    EXPECT_STREQ(trace.steps[0].step, "root");
    EXPECT_STREQ(field(trace.steps[0], "name")->text, "crp");
    EXPECT_STREQ(field(trace.steps[1], "name")->text, "A");
    EXPECT_STREQ(trace.steps[1].outcome, "next");
    EXPECT_STREQ(field(trace.steps[2], "type")->text, "page");
    EXPECT_EQ(field(trace.steps[2], "index")->number, 5u);
    EXPECT_STREQ(trace.steps[2].outcome, "hit");

    trace = {};
    mmu030_map_lookup(ctx, 0x00C06000, false, false, &rec, &trace);
    EXPECT_FALSE(rec.valid);
    EXPECT_STREQ(trace.steps[2].outcome, "fault");
    EXPECT_STREQ(field(trace.steps[2], "reason")->text, "invalid");

    // TT registers: bits 13-12 of 10 restrict a register to writes; 11 to reads.
    ctx->tt1 = 0x00008000 | 5 << 4 | 0x2000;
    trace = {};
    mmu030_map_lookup(ctx, 0x00C05008, true, false, &rec, &trace);
    EXPECT_STREQ(rec.via, "page");
    ctx->tt1 |= 0x1000;
    mmu030_map_lookup(ctx, 0x00C05008, true, false, &rec, &trace);
    EXPECT_STREQ(rec.via, "tt");
    EXPECT_STREQ(rec.access, "ro");
    EXPECT_STREQ(field(trace.steps[trace.count - 1], "name")->text, "tt1");

    // A given root pointer, as the host mouse injection uses it.
    uint32_t p = 0;
    EXPECT_TRUE(mmu030_translate_root(ctx, 0x00C05010, ctx->crp, &p));
    EXPECT_EQ(p, 0xF010u);
    EXPECT_FALSE(mmu030_translate_root(ctx, 0x00C05010, 0, &p));
    EXPECT_FALSE(mmu030_translate_root(ctx, 0x00C06000, ctx->crp, &p));
    EXPECT_EQ(mmu_translate_peek(ctx, 0x00C05010, false), 0xF010u);
}

}  // namespace
}  // namespace mmutest
