// PowerPC translation with BATs, segments and page tables built by hand in
// guest RAM, the exceptions of failed translations, and the caches.

#include <cstring>

#include "core/memory/memory_debug.h"
#include "ppc_fixture.h"
#include "support/log_capture.h"

namespace {

using ppctest::HTAB;
using ppctest::insn;
using ppctest::PpcTest;

constexpr uint32_t VSID = 0x123456;

class PpcMmuTest : public PpcTest {
protected:
    ppc_xlate_t x = {};

    int look(uint32_t ea, bool pr, bool write, bool fetch = false, bool no_rc = false)
    {
        x = {};
        return ppc_mmu_lookup(cpu, ea, pr, write, fetch, true, no_rc, &x, nullptr);
    }

    // A load or store through the data translation, as the run loops make it.
    int data(uint32_t *address, bool write, int which = ppctest::LWZ_8_R4)
    {
        return ppc_mmu_translate_data(cpu, insn(which), address, write);
    }
};

// ---- BATs -----------------------------------------------------------------------

TEST_F(PpcMmuTest, ArchitectedBatsOfEverySizeMapTheirBlock)
{
    make(604);
    for (uint32_t bl = 0; bl <= 0x7FF; bl = bl * 2 + 1) {
        uint32_t size = (bl + 1) << 17;
        cpu->dbatu[1] = 0x40000000 | bl << 2 | 0x3;  // Vs and Vp
        cpu->dbatl[1] = 0x80000000 | 0x2;            // PP 2: read and write
        for (bool pr : {false, true}) {
            ASSERT_EQ(look(0x40000000, pr, true), PPC_XLATE_OK) << bl;
            EXPECT_EQ(x.phys, 0x80000000u);
            EXPECT_EQ(look(0x40000000 + size - 4, pr, false), PPC_XLATE_OK) << bl;
            EXPECT_EQ(x.phys, 0x80000000 + size - 4) << bl;
            EXPECT_EQ(x.writable, 1);
            // Just past the block the page table decides: a miss.
            EXPECT_EQ(look(0x40000000 + size, pr, false), PPC_XLATE_MISS) << bl;
        }
    }
    // The 256 MB block of BL 0x7FF covers the whole segment.
    EXPECT_EQ(look(0x4FFFFFFC, false, false), PPC_XLATE_OK);
    EXPECT_EQ(x.phys, 0x8FFFFFFCu);
}

TEST_F(PpcMmuTest, The601UnifiedBatsOfEverySizeMapTheirBlock)
{
    make(601);
    for (uint32_t bl = 0; bl <= 0x3F; bl = bl * 2 + 1) {
        uint32_t size = (bl + 1) << 17;
        cpu->ibatu[2] = 0x20000000 | 0x8 | 0x2;  // Ks, PP 2
        cpu->ibatl[2] = 0x00800000 | 0x40 | bl;  // valid
        ASSERT_EQ(look(0x20000000 + 0x10, false, false), PPC_XLATE_OK) << bl;
        EXPECT_EQ(x.phys, 0x00800010u);
        EXPECT_EQ(look(0x20000000 + size - 1, false, true), PPC_XLATE_OK) << bl;
        EXPECT_EQ(x.phys, 0x00800000 + size - 1);
        EXPECT_EQ(look(0x20000000 + size, false, false), PPC_XLATE_MISS) << bl;
    }
    // 8 MB at most; the 601's BATs serve fetches through the active copy.
    EXPECT_EQ(look(0x207FFFFC, false, false, true), PPC_XLATE_MISS);
    ppc_ibat_sync(cpu);
    EXPECT_EQ(look(0x207FFFFC, false, false, true), PPC_XLATE_OK);
    EXPECT_EQ(x.phys, 0x00FFFFFCu);
}

TEST_F(PpcMmuTest, BatValidityAndWimgFollowTheModel)
{
    make(604);
    cpu->dbatu[0] = 0x10000000 | 0x2;         // Vs only
    cpu->dbatl[0] = 0x00200000 | 0x48 | 0x1;  // W and G, PP 1
    EXPECT_EQ(look(0x10000000, false, false), PPC_XLATE_OK);
    EXPECT_EQ(x.wim, 4);
    EXPECT_EQ(x.writable, 0);
    EXPECT_EQ(look(0x10000000, true, false), PPC_XLATE_MISS);  // not valid for the user
    EXPECT_EQ(look(0x10000000, false, true), PPC_XLATE_PROTECTION);
    // Instruction fetches use the IBATs, data accesses the DBATs.
    EXPECT_EQ(look(0x10000000, false, false, true), PPC_XLATE_MISS);
}

struct ProtectionCase {
    bool key;
    uint32_t pp;
    bool load_ok;
    bool store_ok;
    bool writable;
};

// The PP and key rule of the 601 BATs and of every page-table entry.
constexpr ProtectionCase PROTECTION[] = {
    {false, 0, true, true, true},   {false, 1, true, true, true},   {false, 2, true, true, true},
    {false, 3, true, false, false}, {true, 0, false, false, false}, {true, 1, true, false, false},
    {true, 2, true, true, true},    {true, 3, true, false, false},
};

TEST_F(PpcMmuTest, The601BatKeysFollowThePrivilegeLevel)
{
    make(601);
    for (const ProtectionCase &c : PROTECTION) {
        // Ku for the user, Ks for the supervisor: the other key is the opposite.
        cpu->ibatu[0] = 0x20000000 | (c.key ? 0x4 : 0x8) | c.pp;
        cpu->ibatl[0] = 0x00400000 | 0x40;
        EXPECT_EQ(look(0x20000000, true, false) == PPC_XLATE_OK, c.load_ok) << c.key << c.pp;
        if (c.load_ok) {
            EXPECT_EQ(x.writable, c.writable) << c.key << c.pp;
        }
        EXPECT_EQ(look(0x20000000, true, true) == PPC_XLATE_OK, c.store_ok) << c.key << c.pp;
    }
}

TEST_F(PpcMmuTest, PageTableKeysComeFromTheSegmentRegister)
{
    make(604);
    for (const ProtectionCase &c : PROTECTION) {
        for (bool pr : {false, true}) {
            std::memset(ram + HTAB, 0, 0x10000);
            // Kp counts in user state, Ks in supervisor state.
            use_page_table(3, VSID, pr ? !c.key : c.key, pr ? c.key : !c.key);
            put_pte(VSID, 0x30005000, 0x00077000 | 0x180 | c.pp, false);  // R and C set
            int status = look(0x30005678, pr, false);
            EXPECT_EQ(status == PPC_XLATE_OK, c.load_ok) << c.key << c.pp << pr;
            if (status == PPC_XLATE_OK) {
                EXPECT_EQ(x.phys, 0x00077678u);
                EXPECT_EQ(x.writable, c.writable);
            }
            EXPECT_EQ(look(0x30005678, pr, true) == PPC_XLATE_OK, c.store_ok) << c.key << c.pp;
        }
    }
}

// ---- The page table -------------------------------------------------------------

struct HashCase {
    uint32_t ea;
    bool secondary;
    int slot;
};

TEST_F(PpcMmuTest, PrimaryAndSecondaryGroupsAreSearched)
{
    const HashCase cases[] = {
        {0x30001000, false, 0},
        {0x30002000, false, 7},
        {0x3FFFF000, true, 0},
        {0x30ABC000, true, 5},
    };
    make(604);
    use_page_table(3, VSID);
    for (const HashCase &c : cases) {
        std::memset(ram + HTAB, 0, 0x10000);
        uint32_t pte = put_pte(VSID, c.ea, 0x00123000 | 0x12, c.secondary, c.slot);
        ASSERT_EQ(look(c.ea | 0x9A, false, false), PPC_XLATE_OK) << std::hex << c.ea;
        EXPECT_EQ(x.phys, 0x0012309Au);
        EXPECT_EQ(x.wim, 1);
        // R set by the access, C not (a load).
        EXPECT_EQ(ram32(pte + 4), 0x00123000u | 0x112);
        EXPECT_EQ(x.writable, 0);  // clean: no write slot until a store sets C
        // The H bit must agree with the group: flipped, the entry misses.
        put32(pte, ram32(pte) ^ 0x40);
        EXPECT_EQ(look(c.ea, false, false), PPC_XLATE_MISS);
    }
}

TEST_F(PpcMmuTest, AGroupOutsideRamIsAMissNotAFault)
{
    make(604);
    // HTABMASK bit 0x40 puts groups whose hash has bit 16 set at 0x400000 and
    // above, past the 4 MB of RAM; this VSID gives the primary hash that bit.
    const uint32_t vsid = 0x0135AC;
    uint32_t ea = 0x30000000;
    uint32_t hash = (vsid ^ ((ea >> 12) & 0xFFFF)) & 0x7FFFF;
    ASSERT_TRUE(hash & 0x10000);
    ppc_set_sr(cpu, 3, vsid);
    cpu->sdr1 = 0x00000040;
    uint32_t secondary = ~hash & 0x7FFFF;
    uint32_t group = ((secondary >> 10) & 0x40) << 16 | (secondary & 0x3FF) << 6;
    ASSERT_LT(group, ppctest::RAM_SIZE);
    put32(group, 0x80000000 | vsid << 7 | 0x40 | ((ea >> 22) & 0x3F));
    put32(group + 4, 0x00345000);
    ASSERT_EQ(look(ea, false, false), PPC_XLATE_OK);
    EXPECT_EQ(x.phys, 0x00345000u);

    // Both groups outside RAM: a DSI with DSISR 0x40000000 (+ store).
    cpu->sdr1 = 0x80000000;
    set_msr(PPC_MSR_DR);
    cpu->cia = 0x2000;
    for (bool write : {false, true}) {
        uint32_t a = ea | 0x44;
        EXPECT_NE(data(&a, write), 0);
        EXPECT_EQ(cpu->dar, ea | 0x44);
        EXPECT_EQ(cpu->dsisr, write ? 0x42000000u : 0x40000000u);
        EXPECT_EQ(cpu->pc, 0x300u);
        EXPECT_EQ(cpu->srr0, 0x2000u);
        set_msr(PPC_MSR_DR);
    }
}

TEST_F(PpcMmuTest, RefAndChangeBitsAndTheWriteSlot)
{
    make(604);
    use_page_table(3, VSID);
    uint32_t pte = put_pte(VSID, 0x30002000, 0x00056000 | 0x2, false);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    uint32_t a = 0x30002010;
    ASSERT_EQ(data(&a, false), 0);
    EXPECT_EQ(a, 0x30002010u);  // the user read table now holds the page
    EXPECT_EQ(ram32(pte + 4), 0x00056102u);
    EXPECT_NE(memory_fast_read_user[0x30002], 0u);
    EXPECT_EQ(memory_fast_write_user[0x30002], 0u);
    put32(0x56010, 0xA5A5A5A5);
    EXPECT_EQ(memory_cpu_read_32(0x30002010), 0xA5A5A5A5u);

    // The first store searches again, sets C and gets its write slot.
    a = 0x30002010;
    ASSERT_EQ(data(&a, true), 0);
    EXPECT_EQ(ram32(pte + 4), 0x00056182u);
    EXPECT_NE(memory_fast_write_user[0x30002], 0u);
    memory_cpu_write_32(0x30002010, 0x01020304);
    EXPECT_EQ(ram32(0x56010), 0x01020304u);
}

TEST_F(PpcMmuTest, RefusedAccessesStillSetRButRomPtesNeverChange)
{
    make(604);
    use_page_table(3, VSID, false, true);                               // Kp: the user has key 1
    uint32_t pte = put_pte(VSID, 0x30004000, 0x00066000 | 0x1, false);  // PP 1: read only
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    cpu->cia = 0x700;
    uint32_t a = 0x30004000;
    EXPECT_NE(data(&a, true), 0);
    EXPECT_EQ(cpu->dsisr, 0x0A000000u);
    EXPECT_EQ(ram32(pte + 4), 0x00066101u);  // R, no C

    // The page table's page mapped read-only: nothing is written.
    for (uint32_t page = HTAB >> 12; page < (HTAB + 0x10000) >> 12; page++)
        memory_map_host_page(page, ram + page * MEMORY_PAGE_SIZE, false);
    put32(pte + 4, 0x00066002);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    a = 0x30004000;
    EXPECT_EQ(data(&a, true), 0);
    EXPECT_EQ(ram32(pte + 4), 0x00066002u);
}

struct DsiCase {
    const char *what;
    uint32_t pp;
    bool kp;
    bool write;
    uint32_t dsisr;
};

TEST_F(PpcMmuTest, FailedDataTranslationsRaiseADsi)
{
    const DsiCase cases[] = {
        {"miss load", 0xFF, false, false, 0x40000000},
        {"miss store", 0xFF, false, true, 0x42000000},
        {"protection load", 0, true, false, 0x08000000},
        {"protection store", 3, true, true, 0x0A000000},
    };
    make(750);
    tqtest::LogCapture log({"ppcmmu"}, 4);
    for (const DsiCase &c : cases) {
        std::memset(ram + HTAB, 0, 0x10000);
        use_page_table(5, VSID, false, c.kp);
        if (c.pp != 0xFF)
            put_pte(VSID, 0x5000A000, 0x00020000 | c.pp, true, 3);
        set_msr(PPC_MSR_DR | PPC_MSR_PR | PPC_MSR_EE);
        cpu->cia = 0x1230;
        cpu->pc = 0x1234;
        uint32_t a = 0x5000A00C;
        EXPECT_NE(data(&a, c.write), 0) << c.what;
        EXPECT_EQ(cpu->dar, 0x5000A00Cu) << c.what;
        EXPECT_EQ(cpu->dsisr, c.dsisr) << c.what;
        EXPECT_EQ(cpu->srr0, 0x1230u) << c.what;
        EXPECT_EQ(cpu->srr1, (uint32_t)(PPC_MSR_DR | PPC_MSR_PR | PPC_MSR_EE)) << c.what;
        EXPECT_EQ(cpu->pc, 0x300u) << c.what;
        EXPECT_EQ(cpu->msr, 0u) << c.what;
    }
    EXPECT_TRUE(log.contains("DSI: ea $5000A00C dsisr $0A000000 pc $00001230 r14 $00000000"))
        << log.text();
}

// ---- Segments -------------------------------------------------------------------

TEST_F(PpcMmuTest, The601DirectStoreSegments)
{
    make(601);
    set_msr(0);  // real mode: the segment registers still count on the 601
    ppc_set_sr(cpu, 0xE, 0x80000000 | 0x7F << 20 | 0x3);
    EXPECT_EQ(cpu->t_segments, 1u << 0xE);
    uint32_t a = 0xE0012344;
    ASSERT_EQ(data(&a, false), 0);
    EXPECT_EQ(a, 0x30012344u);  // (SR << 28) | offset

    ppc_set_sr(cpu, 0xE, 0x80000000 | 0x07E << 20);
    cpu->cia = 0x100;
    cpu->pc = 0x104;
    a = 0xE0000010;
    EXPECT_NE(data(&a, false), 0);
    EXPECT_EQ(cpu->pc, 0xA00u);  // I/O controller interface error
    EXPECT_EQ(cpu->srr0, 0x104u);
    EXPECT_EQ(cpu->dar, 0xE0000010u);

    set_msr(0);
    a = 0xE0000010;
    EXPECT_NE(data(&a, false, ppctest::LFS), 0);
    EXPECT_EQ(cpu->pc, 0x600u);  // a floating-point access: alignment
    EXPECT_EQ(cpu->srr0, 0x100u);
    EXPECT_EQ(cpu->dsisr, ppc_align_dsisr(insn(ppctest::LFS)));

    set_msr(0);
    a = 0xE0000010;
    EXPECT_NE(data(&a, false, ppctest::LWARX), 0);
    EXPECT_EQ(cpu->pc, 0x300u);
    EXPECT_EQ(cpu->dsisr, 0x04000000u);

    // Fetches in real mode ignore the segment registers.
    put32(0x10, insn(ppctest::BRANCH));
    cpu->msr = 0;
    uint32_t word = 0;
    ASSERT_TRUE(ppc_mmu_fetch(cpu, 0x10, &word));
    EXPECT_EQ(word, insn(ppctest::BRANCH));
}

TEST_F(PpcMmuTest, DirectStoreOnThe604And601Fetch)
{
    make(604);
    ppc_set_sr(cpu, 0xD, 0x80000000 | 0x07E << 20);
    EXPECT_EQ(cpu->t_segments, 0u);  // only the 601 keeps the T bits
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    cpu->cia = 0x200;
    uint32_t a = 0xD0000000;
    EXPECT_NE(data(&a, false), 0);
    EXPECT_EQ(cpu->dsisr, 0x80000000u);
    a = 0xD0000000;
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    EXPECT_NE(data(&a, true, ppctest::ECIWX), 0);
    EXPECT_EQ(cpu->dsisr, 0x06000000u);
    set_msr(PPC_MSR_DR | PPC_MSR_IR);
    uint32_t word;
    EXPECT_FALSE(ppc_mmu_fetch(cpu, 0xD0000040, &word));
    EXPECT_EQ(cpu->pc, 0x400u);
    EXPECT_EQ(cpu->srr0, 0xD0000040u);
    EXPECT_EQ(cpu->srr1 & 0xFFFF0000, 0x10000000u);

    ppc_t *p601 = ppc_create(nullptr, 601);
    ppc_set_sr(p601, 0xD, 0x80000000 | 0x07E << 20);
    p601->msr = PPC_MSR_IR;
    EXPECT_FALSE(ppc_mmu_fetch(p601, 0xD0000040, &word));
    EXPECT_EQ(p601->pc, 0x400u);
    EXPECT_EQ(p601->srr1 & 0xFFFF0000, 0u);
    ppc_free(p601);
}

// ---- Fetch ----------------------------------------------------------------------

TEST_F(PpcMmuTest, FetchesOpenTheWindowAndMissesRaiseAnIsi)
{
    make(604);
    put32(0x3000, 0x11111111);
    put32(0x3004, 0x22222222);
    cpu->msr = 0;
    uint32_t word = 0;
    ASSERT_TRUE(ppc_mmu_fetch(cpu, 0x3000, &word));
    EXPECT_EQ(word, 0x11111111u);
    EXPECT_EQ(ppc_fetch_window.base, 0x3000u);
    EXPECT_EQ(ppc_fetch_window.size, 4096u);
    cpu->msr = PPC_MSR_LE;  // little-endian: the word at address XOR 4
    ASSERT_TRUE(ppc_mmu_fetch(cpu, 0x3000, &word));
    EXPECT_EQ(word, 0x22222222u);

    // Translated: the page table, then the instruction TLB.
    use_page_table(7, VSID);
    put_pte(VSID, 0x70001000, 0x00003000, false);
    cpu->msr = PPC_MSR_IR;
    ASSERT_TRUE(ppc_mmu_fetch(cpu, 0x70001004, &word));
    EXPECT_EQ(word, 0x22222222u);
    EXPECT_EQ(ppc_itlb[1].tag, 0x70001001u);
    std::memset(ram + HTAB, 0, 0x10000);  // the TLB still knows the page
    ASSERT_TRUE(ppc_mmu_fetch(cpu, 0x70001000, &word));
    EXPECT_EQ(word, 0x11111111u);

    cpu->msr = PPC_MSR_IR | PPC_MSR_PR;  // another privilege level: another tag
    EXPECT_FALSE(ppc_mmu_fetch(cpu, 0x70001000, &word));
    EXPECT_EQ(cpu->pc, 0x400u);
    EXPECT_EQ(cpu->srr0, 0x70001000u);
    EXPECT_EQ(cpu->srr1, 0x40000000u | PPC_MSR_IR | PPC_MSR_PR);
}

// ---- Invalidation ---------------------------------------------------------------

TEST_F(PpcMmuTest, SegmentWritesDropOnlyTheirSegment)
{
    make(604);
    use_page_table(3, VSID);
    put_pte(VSID, 0x30002000, 0x00056000 | 0x182, false);
    ppc_set_sr(cpu, 4, VSID);
    put_pte(VSID, 0x40003000, 0x00057000 | 0x182, false);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    uint32_t a = 0x30002000, b = 0x40003000;
    ASSERT_EQ(data(&a, false), 0);
    ASSERT_EQ(data(&b, false), 0);
    ASSERT_NE(memory_fast_read_user[0x30002], 0u);
    ASSERT_NE(memory_fast_read_user[0x40003], 0u);

    ppc_set_sr(cpu, 3, VSID);  // the same value: nothing dropped
    EXPECT_NE(memory_fast_read_user[0x30002], 0u);
    ppc_set_sr(cpu, 3, VSID + 1);
    EXPECT_EQ(memory_fast_read_user[0x30002], 0u);
    EXPECT_NE(memory_fast_read_user[0x40003], 0u);
}

struct TlbieCase {
    uint32_t model;
    uint32_t operand;
    bool dropped;
};

TEST_F(PpcMmuTest, TlbieDropsTheCongruenceClassInEverySegment)
{
    const TlbieCase cases[] = {
        {604, 0x00042000, true},   // same low 6 bits of the page number (0x02)
        {604, 0x00043000, false},  // 0x03
        {604, 0x90002000, true},   // any segment
        {601, 0x00042000, false},  // the 601 compares 7 bits: 0x42 against 0x02
        {601, 0x00082000, true},   // 0x02
    };
    for (const TlbieCase &c : cases) {
        make(c.model);
        use_page_table(3, VSID);
        put_pte(VSID, 0x30002000, 0x00056000 | 0x182, false);
        set_msr(PPC_MSR_DR);
        uint32_t a = 0x30002000;
        ASSERT_EQ(data(&a, false), 0);
        ASSERT_NE(ppc_super_read[0x30002], 0u);
        ppc_fetch_window.size = 4096;
        ppc_mmu_tlbie(cpu, c.operand);
        EXPECT_EQ(ppc_super_read[0x30002] == 0, c.dropped) << c.model << std::hex << c.operand;
        EXPECT_EQ(ppc_fetch_window.size, 0u);
        ppc_free(cpu);
        cpu = nullptr;
        memory_free(map);
        map = nullptr;
    }
}

TEST_F(PpcMmuTest, TheMemoryMapDropsTheCpusOwnTablesAndReselectsOnActivation)
{
    make(604);
    use_page_table(3, VSID);
    put_pte(VSID, 0x30002000, 0x00056000 | 0x182, false);
    set_msr(PPC_MSR_DR);
    uint32_t a = 0x30002000;
    ASSERT_EQ(data(&a, false), 0);
    ASSERT_NE(ppc_super_read[0x30002], 0u);
    EXPECT_EQ(memory_read_table, ppc_super_read);
    // A change of the map's pages empties the supervisor pair.
    memory_watch_read_add(0x900, 0x900);
    EXPECT_EQ(ppc_super_read[0x30002], 0u);
    memory_watch_read_remove(0x900, 0x900);
    // Becoming current again selects the tables for the MSR.
    cpu->msr = PPC_MSR_DR | PPC_MSR_PR;
    memory_set_active(map);
    EXPECT_EQ(memory_read_table, memory_fast_read_user);
    EXPECT_EQ(memory_write_table, memory_fast_write_user);
    cpu->msr = 0;
    memory_set_active(map);
    EXPECT_EQ(memory_read_table, memory_fast_read_super);
}

TEST_F(PpcMmuTest, TranslationsNoFastTableMayHoldGoToTheDataTlb)
{
    make(604);
    use_page_table(3, VSID);
    put_pte(VSID, 0x30002000, 0x00056000 | 0x182, false);
    memory_watch_write_add(0x56, 0x56);  // a watched page stays off the fast tables
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    uint32_t a = 0x30002008;
    ASSERT_EQ(data(&a, false), 0);
    EXPECT_EQ(a, 0x00056008u);  // physical: the slow path serves it
    EXPECT_EQ(memory_fast_read_user[0x30002], 0u);
    EXPECT_EQ(ppc_dtlb[2].tag, 0x30002003u);
    EXPECT_EQ(ppc_dtlb[2].phys_page, 0x00056000u);
    std::memset(ram + HTAB, 0, 0x10000);  // the data TLB still knows it
    a = 0x30002010;
    ASSERT_EQ(data(&a, false), 0);
    EXPECT_EQ(a, 0x00056010u);
    ppc_mmu_flush();
    EXPECT_EQ(ppc_dtlb[2].tag, 0u);
    memory_watch_write_remove(0x56, 0x56);
}

TEST_F(PpcMmuTest, DevicePagesEnterTheFastTablesAsDirectPages)
{
    make(604);
    static const memory_ops_t nothing = {};
    memory_map_device_page(0x300, &nothing, nullptr, 0x300000);
    use_page_table(3, VSID);
    put_pte(VSID, 0x30005000, 0x00300000 | 0x1A2, false);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    uint32_t a = 0x30005008;
    ASSERT_EQ(data(&a, true), 0);
    EXPECT_EQ(a, 0x30005008u);
    uint64_t slot = memory_fast_write_user[0x30005];
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(slot & 1, 0u);  // a direct-page record, not host memory
}

// ---- Cache-block operations -----------------------------------------------------

TEST_F(PpcMmuTest, DcbzAcceptsOnlyCachedCopyBackPages)
{
    make(604);
    cpu->cia = 0x800;
    uint32_t a = 0x1000;
    cpu->msr = 0;
    EXPECT_EQ(ppc_mmu_translate_dcbz(cpu, insn(ppctest::DCBZ), &a), 1);  // DCE clear
    EXPECT_EQ(cpu->pc, 0x600u);
    cpu->hid0 = 0x4000 | 0x1000;  // DLOCK
    cpu->msr = 0;
    EXPECT_EQ(ppc_mmu_translate_dcbz(cpu, insn(ppctest::DCBZ), &a), 1);
    cpu->hid0 = 0x4000;
    cpu->msr = 0;
    EXPECT_EQ(ppc_mmu_translate_dcbz(cpu, insn(ppctest::DCBZ), &a), 0);
    EXPECT_EQ(a, 0x1000u);

    use_page_table(3, VSID);
    put_pte(VSID, 0x30002000, 0x00056000 | 0x182, false);
    put_pte(VSID, 0x30003000, 0x00057000 | 0x1A2, false);  // I: caching inhibited
    set_msr(PPC_MSR_DR);
    a = 0x30002020;
    EXPECT_EQ(ppc_mmu_translate_dcbz(cpu, insn(ppctest::DCBZ), &a), 0);
    EXPECT_NE(ppc_super_write[0x30002], 0u);
    a = 0x30003020;
    EXPECT_EQ(ppc_mmu_translate_dcbz(cpu, insn(ppctest::DCBZ), &a), 1);
    EXPECT_EQ(cpu->pc, 0x600u);
    set_msr(PPC_MSR_DR);
    a = 0x30009000;
    EXPECT_EQ(ppc_mmu_translate_dcbz(cpu, insn(ppctest::DCBZ), &a), 1);
    EXPECT_EQ(cpu->pc, 0x300u);
    EXPECT_EQ(cpu->dsisr, 0x42000000u);
}

TEST_F(PpcMmuTest, CacheOperationsOnUnmappedPagesRaiseADsiWithoutRc)
{
    make(604);
    use_page_table(3, VSID, false, true);
    uint32_t pte = put_pte(VSID, 0x30002000, 0x00056000 | 0x0, false);  // PP 0, key 1
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    EXPECT_TRUE(ppc_mmu_check_cache_op(cpu, 0x30009000, false));
    EXPECT_EQ(cpu->dsisr, 0x40000000u);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    EXPECT_TRUE(ppc_mmu_check_cache_op(cpu, 0x30009000, true));
    EXPECT_EQ(cpu->dsisr, 0x42000000u);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    EXPECT_TRUE(ppc_mmu_check_cache_op(cpu, 0x30002000, false));
    EXPECT_EQ(cpu->dsisr, 0x08000000u);
    EXPECT_EQ(ram32(pte + 4), 0x00056000u);  // R and C untouched
    cpu->msr = 0;
    EXPECT_FALSE(ppc_mmu_check_cache_op(cpu, 0x30009000, false));
}

TEST_F(PpcMmuTest, AlignmentDsisrFollowsTheInstructionForm)
{
    make(604);
    EXPECT_EQ(ppc_align_dsisr(insn(ppctest::LWZ_8_R4)), 0x00000064u);
    EXPECT_EQ(ppc_align_dsisr(insn(ppctest::STWU_R5_M4_R1)), 0x000048A1u);
    EXPECT_EQ(ppc_align_dsisr(insn(ppctest::LWZX)), 0x00018064u);
}

}  // namespace
