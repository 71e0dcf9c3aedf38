// The 68040 MMU over page tables built in guest memory: translation through
// the fast tables, U/M updates, protection, transparent translation,
// indirect and 8 KB pages, PTEST, the walk trace and flushing.

#include <string>

#include "mmu_fixture.h"

namespace mmutest {
namespace {

// Page descriptor bits.
constexpr uint32_t RES = 0x1, WP = 0x4, U = 0x8, M = 0x10, CI = 0x40, S = 0x80;

// Fixture for the tests below. SetUp links a 68040 state to the context with two separate,
// initially unmapped root tables; a test then turns translation on, builds descriptors with map or
// slot, and makes accesses through the fast tables and their slow path. Because URP and SRP differ
// by default, a mapping made for one mode is unknown to the other.
class Mmu040Test : public PagedMmuTest {
protected:
    mmu040_state_t *st = nullptr;

    void SetUp() override
    {
        PagedMmuTest::SetUp();
        st = mmu040_state_new();
        ASSERT_NE(st, nullptr);
        mmu_attach_mmu040(ctx, st);
        // A root table has 128 four-byte entries, hence 512 bytes, and its alignment must match
        // because the low nine bits of a table address are masked off during the walk.
        uint32_t root = alloc(512, 512);
        mmu040_set_root_pointer(st, MMU040_URP, root);
        mmu040_set_root_pointer(st, MMU040_SRP, alloc(512, 512));
    }

    void TearDown() override
    {
        // The base teardown runs while st is still allocated, since ctx was linked to it in SetUp.
        PagedMmuTest::TearDown();
        mmu040_state_free(st);
    }

    // Bit 15 of TC turns translation on and bit 14 selects 8 KB pages, so enable(true) writes
    // $C000.
    void enable(bool page8k = false) { mmu040_set_tc(st, 0x8000 | (page8k ? 0x4000 : 0)); }

    // The address of the page descriptor for logical in the tables of the
    // root pointer, creating tables on the way; table_bits go into the root-
    // and pointer-level descriptors made here.
    uint32_t slot(uint32_t root, uint32_t logical, uint32_t table_bits = 0)
    {
        // The page size comes from the current TC, so TC must be set before slot or map is called;
        // otherwise the descriptor lands at the index of the other page size.
        bool eight_k = st->tc & 0x4000;
        uint32_t d1_at = root + 4 * (logical >> 25);
        // Bit 1 marks a table descriptor as present. A table that already exists is reused as it
        // stands, and table_bits are then ignored.
        if (!(get32(d1_at) & 2))
            put32(d1_at, alloc(512, 512) | 2 | table_bits);
        // Logical bits 24-18 pick the pointer entry: $00400000 gives index $10, byte offset $40.
        uint32_t d2_at = (get32(d1_at) & ~0x1FFu) + 4 * ((logical >> 18) & 0x7F);
        if (!(get32(d2_at) & 2))
            put32(d2_at, alloc(256, 256) | 2 | table_bits);
        // A page table is 64 entries (256 bytes) with 4 KB pages but 32 entries (128 bytes) with 8
        // KB pages, so one more address bit counts in the second case. The 256-byte allocation
        // suits both.
        uint32_t table = get32(d2_at) & (eight_k ? ~0x7Fu : ~0xFFu);
        return table + 4 * (eight_k ? (logical >> 13) & 0x1F : (logical >> 12) & 0x3F);
    }

    // Writes the descriptor straight into guest memory and flushes nothing, so a page already in
    // the fast tables keeps its old translation. The returned address lets a test read back U and
    // M.
    uint32_t map(uint32_t logical, uint32_t desc, bool super_root = false)
    {
        uint32_t at = slot(super_root ? st->srp : st->urp, logical);
        put32(at, desc);
        return at;
    }
};

TEST_F(Mmu040Test, ReadMapsReadOnlyUntilTheFirstWriteSetsModified)
{
    enable();
    supervisor(false);
    uint32_t at = map(0x00400000, 0x00008000 | RES);
    put32(0x8010, 0xCAFEF00D);
    EXPECT_EQ(read32(0x00400010), 0xCAFEF00Du);
    EXPECT_EQ(get32(at) & (U | M), U) << "a read sets U only";
    // $00400000 has root index 0, so its root descriptor is the first long at URP.
    uint32_t d1 = get32(st->urp), d2 = get32((d1 & ~0x1FFu) + 4 * ((0x400000 >> 18) & 0x7F));
    EXPECT_TRUE(d1 & U);
    EXPECT_TRUE(d2 & U);
    EXPECT_NE(read_entry(false, 0x00400000), 0u);
    // The empty write entry sends the first store down the slow path, which is where M gets set;
    // with an entry here the store would bypass the descriptor.
    EXPECT_EQ(write_entry(false, 0x00400000), 0u) << "read-only until M is set";
    EXPECT_EQ(read_entry(true, 0x00400000), 0u) << "user tables only when URP != SRP";

    write32(0x00400020, 0x11223344);
    EXPECT_EQ(get32(0x8020), 0x11223344u);
    EXPECT_EQ(get32(at) & M, M);
    EXPECT_NE(write_entry(false, 0x00400000), 0u);
    // No PTEST ran: the translation of the write itself left the page address and status in MMUSR.
    EXPECT_EQ(st->mmusr & 0xFFFFF000u, 0x8000u);
    EXPECT_EQ(st->mmusr & (MMU040_SR_RESIDENT | MMU040_SR_MODIFIED),
              MMU040_SR_RESIDENT | MMU040_SR_MODIFIED);
}

TEST_F(Mmu040Test, ProtectionAndValidity)
{
    enable();
    struct Case {
        const char *what;
        uint32_t desc;
        uint32_t table_bits;  // on the levels above the page
        bool super;
        bool write;
        bool faults;
    } cases[] = {
        {"invalid page", 0x9000 | 0, 0, false, false, true},
        {"resident read", 0x9000 | RES, 0, false, false, false},
        {"resident write", 0x9000 | 3, 0, false, true, false},
        {"write-protected page, read", 0x9000 | RES | WP, 0, false, false, false},
        {"write-protected page, write", 0x9000 | RES | WP, 0, false, true, true},
        {"write-protected pointer level", 0x9000 | RES, WP, true, true, true},
        {"supervisor page, user read", 0x9000 | RES | S, 0, false, false, true},
        {"supervisor page, supervisor write", 0x9000 | RES | S, 0, true, true, false},
    };
    uint32_t logical = 0x01000000;
    for (const Case &c : cases) {
        // One root entry spans 32 MB, so the cases use root indexes 1, 2, 3 and so on. Sharing an
        // entry would let slot reuse tables without the case's table_bits.
        logical += 0x02000000;  // a fresh root entry each, so table bits are the case's
        uint32_t root = c.super ? st->srp : st->urp;
        put32(slot(root, logical, c.table_bits), c.desc);
        supervisor(c.super);
        // Cleared for each case so that a 1 afterwards can come only from this access.
        memory_fault_mmu = 0;
        bool f = c.write ? faults_write(logical, 1) : faults_read(logical);
        EXPECT_EQ(f, c.faults) << c.what;
        if (c.faults) {
            EXPECT_EQ(memory_fault_mmu, 1) << c.what;
        }
    }
}

TEST_F(Mmu040Test, SharedRootFillsBothTables)
{
    mmu040_set_root_pointer(st, MMU040_SRP, st->urp);
    enable();
    // M is preset so that a single read may install write entries as well as read entries.
    map(0x00500000, 0x0000A000 | RES | M);
    supervisor(false);
    read32(0x00500000);
    EXPECT_NE(read_entry(false, 0x00500000), 0u);
    EXPECT_NE(read_entry(true, 0x00500000), 0u);
    EXPECT_NE(write_entry(true, 0x00500000), 0u) << "M already set: writable";

    // A supervisor-only page never reaches the user tables.
    map(0x00501000, 0x0000B000 | RES | S);
    supervisor(true);
    read32(0x00501000);
    EXPECT_NE(read_entry(true, 0x00501000), 0u);
    EXPECT_EQ(read_entry(false, 0x00501000), 0u);
}

TEST_F(Mmu040Test, TransparentTranslation)
{
    enable();
    put32(0x3000, 0x01020304);
    // DTT1: logical $00xxxxxx identity, both modes. It serves instruction
    // fetches too: the translation path does not separate them.
    mmu040_set_ttr(st, MMU040_DTT1, 0x0000C000);
    supervisor(false);
    // No page descriptor covers $3000, so the read can succeed only through the transparent
    // register.
    EXPECT_EQ(read32(0x3000), 0x01020304u);
    // The match returns the register's value, or 0 when it does not apply.
    EXPECT_EQ(mmu040_ttr_match(st, 0x3000, false), 0x0000C000u);

    // Write-protected TT: reads pass, writes fault as MMU faults.
    mmu040_set_ttr(st, MMU040_DTT1, 0x0000C000 | WP);
    EXPECT_FALSE(faults_read(0x3000));
    EXPECT_TRUE(faults_write(0x3000, 5));
    EXPECT_EQ(memory_fault_mmu, 1);

    // The S field: 0 user only, 1 supervisor only.
    mmu040_set_ttr(st, MMU040_DTT1, 0x8000 | (1 << 13));
    EXPECT_EQ(mmu040_ttr_match(st, 0x3000, false), 0u);
    EXPECT_NE(mmu040_ttr_match(st, 0x3000, true), 0u);
    mmu040_set_ttr(st, MMU040_DTT1, 0x8000);
    EXPECT_EQ(mmu040_ttr_match(st, 0x3000, true), 0u);
    EXPECT_NE(mmu040_ttr_match(st, 0x3000, false), 0u);

    // Base and mask: $6x000000 with mask $0F passes $60-$6F, and a read of
    // the bus-error window where nothing answers is a plain bus error.
    mmu040_set_ttr(st, MMU040_ITT0, 0x600F0000 | 0xC000);
    // $6F differs from base $60 only in bits the mask ignores; $70 differs in bit 4 of the top
    // byte, which is still compared.
    EXPECT_NE(mmu040_ttr_match(st, 0x6F000000, true), 0u);
    EXPECT_EQ(mmu040_ttr_match(st, 0x70000000, true), 0u);
    supervisor(true);
    // Preset to 1, so the 0 below shows that the bus error cleared it.
    memory_fault_mmu = 1;
    EXPECT_TRUE(faults_read(HOLE + 0x100));
    EXPECT_EQ(memory_fault_mmu, 0);

    // Stored bits: everything except 12-10, 7, 4-3 and 1-0.
    mmu040_set_ttr(st, MMU040_ITT1, 0xFFFFFFFF);
    EXPECT_EQ(st->itt1, 0xFFFFE364u);
}

TEST_F(Mmu040Test, IndirectAndEightKilobytePages)
{
    enable();
    supervisor(false);
    put32(0x7000, 0x0000C000 | RES);  // the real descriptor
    // Type 2 in a page descriptor makes the rest the address of the real descriptor, here $7000.
    map(0x00600000, 0x7000 | 2);      // indirect
    put32(0xC004, 0xAABBCCDD);
    EXPECT_EQ(read32(0x00600004), 0xAABBCCDDu);
    EXPECT_TRUE(get32(0x7000) & U) << "U goes into the indirect target";

    put32(0x7004, 0x0000D000);  // target with bit 0 clear
    map(0x00601000, 0x7004 | 2);
    EXPECT_TRUE(faults_read(0x00601000));

    // 8 KB pages: 32-entry page tables, physical = descriptor AND NOT $1FFF.
    mmu040_set_tc(st, 0);
    mmu040_set_root_pointer(st, MMU040_SRP, alloc(512, 512));
    mmu040_set_tc(st, 0xC000);
    supervisor(true);
    // Must follow the TC write, as slot then uses the 8 KB layout: $00802000 and $00803004 both
    // have page index 1.
    uint32_t at = slot(st->srp, 0x00802000);
    put32(at, 0x00010000 | RES);
    put32(0x11004, 0x55667788);  // second 4 KB half of the 8 KB page
    EXPECT_EQ(read32(0x00803004), 0x55667788u);
    int shift = 0;
    mmu040_walk_t w = mmu040_walk(st, ctx, 0x00803004, false, true, false, nullptr, &shift);
    EXPECT_TRUE(w.valid);
    // The offset keeps 13 bits: $00803004 gives $1004, added to $10000.
    EXPECT_EQ(w.physical, 0x00011004u);
    EXPECT_EQ(shift, 13);
}

TEST_F(Mmu040Test, PtestStatus)
{
    // Translation off: the page with R only.
    mmu040_ptest(st, 0x12345678, false, 5);
    EXPECT_EQ(st->mmusr, 0x12345001u);

    enable();
    mmu040_set_ttr(st, MMU040_DTT0, 0x1200C000);
    mmu040_ptest(st, 0x12345678, false, 5);
    EXPECT_EQ(st->mmusr, 0x12345003u) << "T and R";

    // The bits $400 and $60 are set to show that PTEST copies them into MMUSR; U, which the test
    // sets in the descriptor, is absent from the status.
    uint32_t at = map(0x00700000, 0x0000E000 | RES | WP | 0x400 | 0x60);
    mmu040_ptest(st, 0x00700123, true, 1);
    EXPECT_EQ(st->mmusr, 0x0000E000u | 0x400 | 0x60 | MMU040_SR_WRITE_PROTECT | MMU040_SR_RESIDENT);
    EXPECT_EQ(get32(at) & (U | M), U) << "write-protected: no M";

    at = map(0x00701000, 0x0000F000 | RES);
    mmu040_ptest(st, 0x00701000, true, 1);
    EXPECT_EQ(get32(at) & (U | M), U | M) << "a write test sets M";
    // The status already includes the M bit that this same PTEST set.
    EXPECT_EQ(st->mmusr, 0x0000F000u | MMU040_SR_MODIFIED | MMU040_SR_RESIDENT);

    mmu040_ptest(st, 0x00702000, false, 1);
    EXPECT_EQ(st->mmusr, 0u) << "invalid";
}

TEST_F(Mmu040Test, RegisterAndTableChangesAreSeenAfterAFlush)
{
    enable();
    supervisor(false);
    uint32_t at = map(0x00400000, 0x00008000 | RES | M);
    put32(0x8000, 0x11111111);
    put32(0x9000, 0x22222222);
    EXPECT_EQ(read32(0x00400000), 0x11111111u);
    put32(at, 0x00009000 | RES | M);
    EXPECT_EQ(read32(0x00400000), 0x11111111u) << "the fast tables keep the old page";
    mmu040_pflush(st, 0x00400000);
    EXPECT_EQ(read32(0x00400000), 0x22222222u);

    // Turning translation off drops the translated pages too.
    mmu040_set_tc(st, 0);
    EXPECT_EQ(ctx->enabled, 0);
    EXPECT_EQ(read_entry(false, 0x00400000), 0u);

    // A TT register write flushes.
    enable();
    // Refills the entry, so that its absence after the register write proves the flush.
    read32(0x00400000);
    EXPECT_NE(read_entry(false, 0x00400000), 0u);
    mmu040_set_ttr(st, MMU040_ITT0, 0);
    EXPECT_EQ(read_entry(false, 0x00400000), 0u);

    // Without a linked context the flush empties all four tables.
    memory_fast_read_user[5] = 3;
    // This state is never attached, so its flush has no context to work through.
    mmu040_state_t *lone = mmu040_state_new();
    mmu040_flush(lone);
    EXPECT_EQ(memory_fast_read_user[5], 0u);
    mmu040_state_free(lone);
}

TEST_F(Mmu040Test, UncachedPagesPayOnEveryReadWhenTheBoardChargesHostRegions)
{
    enable();
    supervisor(false);
    map(0x00400000, 0x00008000 | RES | M | CI);
    read32(0x00400000);
    EXPECT_NE(read_entry(false, 0x00400000), 0u) << "no penalty: a normal entry";
    // Without this flush the entry installed by the first read would survive and hide the effect
    // of the penalty.
    mmu040_pflusha(st);
    memory_host_penalty = 4;
    read32(0x00400000);
    // With no entry installed, each read takes the slow path, where it can be charged.
    EXPECT_EQ(read_entry(false, 0x00400000), 0u);
    EXPECT_EQ(read_entry(true, 0x00400000), 0u);
}

TEST_F(Mmu040Test, MapLookupAndWalkTrace)
{
    mmu_walk_trace_t trace{};
    mmu_lookup_t rec{};
    mmu040_map_lookup(st, ctx, 0x00400000, false, false, &rec, &trace);
    EXPECT_STREQ(rec.via, "identity") << "translation off";

    enable();
    // Both registers match $40xxxxxx and differ only in write protection, so the reported access
    // tells which one was used.
    mmu040_set_ttr(st, MMU040_ITT0, 0x4000C000 | WP);
    mmu040_set_ttr(st, MMU040_DTT0, 0x4000C000);
    trace = {};
    mmu040_map_lookup(st, ctx, 0x40001000, true, true, &rec, &trace);
    EXPECT_STREQ(rec.via, "tt");
    EXPECT_STREQ(rec.access, "ro") << "a fetch tries ITT0 first";
    // A transparent register matches on the top address byte, so the block is 16 MB, or 24 bits.
    EXPECT_EQ(rec.page_shift, 24);
    ASSERT_EQ(trace.count, 1);
    EXPECT_STREQ(field(trace.steps[0], "name")->text, "itt0");
    mmu040_map_lookup(st, ctx, 0x40001000, true, false, &rec, nullptr);
    EXPECT_STREQ(rec.access, "rw") << "data tries DTT0 first";

    map(0x00400000, 0x0000A000 | RES | S);
    trace = {};
    mmu040_map_lookup(st, ctx, 0x00400abc, false, false, &rec, &trace);
    EXPECT_TRUE(rec.valid);
    EXPECT_EQ(rec.phys, 0x0000AABCu);
    // The lookup describes the mapping rather than faulting: the record stays valid with a
    // physical address although user code may not use the page.
    EXPECT_STREQ(rec.access, "none") << "user view of a supervisor page";
    EXPECT_EQ(rec.page_shift, 12);
    ASSERT_EQ(trace.count, 5);
    const char *steps[] = {"tt", "root", "level", "level", "level"};
    const char *outcomes[] = {"miss", "next", "next", "next", "hit"};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(trace.steps[i].step, steps[i]) << i;
        EXPECT_STREQ(trace.steps[i].outcome, outcomes[i]) << i;
    }
    EXPECT_STREQ(field(trace.steps[1], "name")->text, "urp");
    EXPECT_STREQ(field(trace.steps[4], "name")->text, "page");
    EXPECT_EQ(field(trace.steps[4], "phys")->number, 0x0000A000u);
    EXPECT_EQ(field(trace.steps[4], "size")->number, 4096u);
    EXPECT_EQ(get32(slot(st->urp, 0x00400000)) & U, 0u) << "lookups update nothing";

    // No pointer table for this 256 KB range: a fault at the pointer level.
    trace = {};
    // $00440000 shares root entry 0 with the page above but has pointer index $11, which is empty.
    // The shift of 18 is the span of that entry, and the physical address falls back to the
    // logical one.
    mmu040_map_lookup(st, ctx, 0x00440000, false, false, &rec, &trace);
    EXPECT_FALSE(rec.valid);
    EXPECT_EQ(rec.phys, 0x00440000u);
    EXPECT_EQ(rec.page_shift, 18);
    EXPECT_STREQ(trace.steps[trace.count - 1].outcome, "fault");
    EXPECT_STREQ(field(trace.steps[trace.count - 1], "reason")->text, "invalid");

    uint32_t p = 0;
    // The peek succeeds for a user view of a supervisor page, so its result tells whether a
    // mapping exists, not whether access is permitted.
    EXPECT_TRUE(mmu040_translate_peek(ctx, 0x00400abc, false, &p));
    EXPECT_EQ(p, 0x0000AABCu);
    EXPECT_FALSE(mmu040_translate_peek(ctx, 0x00440000, false, &p));
    EXPECT_EQ(p, 0x00440000u);
}

}  // namespace
}  // namespace mmutest
