// The CPU access paths: fast tables, slow paths, device composition, the
// fault latch, slice cuts and charged cycles.

#include "memory_fixture.h"

namespace memtest {
namespace {

using MemoryAccessTest = MemoryTest;
using Calls = std::vector<std::string>;

// Each row makes one access to a device that has just the handlers in slots, then compares the log
// of handler calls. The rows pin down the choice: the 32-bit handler needs an offset that is a
// multiple of 4, the 16-bit handler an even one. A long at offset 2 goes straight to four bytes
// even though word handlers exist.
TEST_F(MemoryAccessTest, DeviceAccessesAreComposedFromSmallerHandlers)
{
    struct Case {
        const char *what;
        unsigned slots;
        int size;
        bool write;
        uint32_t offset;
        Calls calls;
        uint32_t value;  // read result
    } cases[] = {
        {"long from bytes", R8, 4, false, 0, {"r8@0", "r8@1", "r8@2", "r8@3"}, 0x00010203},
        {"long from words", R8 | R16, 4, false, 4, {"r16@4", "r16@6"}, 0x04050607},
        {"long handler", ALL_RW, 4, false, 8, {"r32@8"}, 0x08090A0B},
        {"long off a multiple of 4",
         ALL_RW,
         4,
         false,
         2,
         {"r8@2", "r8@3", "r8@4", "r8@5"},
         0x02030405},
        {"odd word by bytes", ALL_RW, 2, false, 1, {"r8@1", "r8@2"}, 0x0102},
        {"even word", ALL_RW, 2, false, 6, {"r16@6"}, 0x0607},
        {"no handlers", 0, 4, false, 0, {}, 0xFFFFFFFF},
        {"word without bytes", R16, 2, false, 3, {}, 0xFFFF},
        {"byte without handler", R16 | R32, 1, false, 0, {}, 0xFF},
        {"long write off 4", ALL_RW, 4, true, 2, {"w8@2=11", "w8@3=22", "w8@4=33", "w8@5=44"}, 0},
        {"long write to words", W8 | W16, 4, true, 4, {"w16@4=1122", "w16@6=3344"}, 0},
        {"long write handler", ALL_RW, 4, true, 8, {"w32@8=11223344"}, 0},
        {"odd word write", ALL_RW, 2, true, 1, {"w8@1=33", "w8@2=44"}, 0},
        {"word write", ALL_RW, 2, true, 2, {"w16@2=3344"}, 0},
        {"write nothing", R8, 4, true, 0, {}, 0},
    };
    make(24, 0x1000);
    for (const Case &c : cases) {
        FakeDevice dev(c.slots);
        // Each byte holds its own offset, so a read result spells out the bytes it came from: a
        // long at offset 4 gives 0x04050607.
        for (int i = 0; i < 16; i++)
            dev.bytes[i] = (uint8_t)i;
        memory_map_add(map, 0x100000, 0x1000, c.what, &dev.ops, &dev);
        uint32_t a = 0x100000 + c.offset;
        uint32_t got = 0;
        if (c.write) {
            // Write rows use sizes 2 and 4; any other size would take the long branch. The digits
            // of the value show the byte order in the log: the word 0x3344 at offset 1 becomes 33
            // at 1 and 44 at 2.
            if (c.size == 2)
                memory_write_16(a, 0x3344);
            else
                memory_write_32(a, 0x11223344);
        } else {
            got = c.size == 1   ? memory_read_8(a)
                  : c.size == 2 ? memory_read_16(a)
                                : memory_read_32(a);
            EXPECT_EQ(got, c.value) << c.what;
        }
        // Order counts as well as content, since the high part must go first. An empty list means
        // that no handler ran at all, so an access that can't be composed is not carried out in
        // part.
        EXPECT_EQ(dev.calls, c.calls) << c.what;
        // The map holds pointers to dev and its ops, and dev dies at the end of this pass.
        // Removing it also frees the address range for the next row.
        memory_map_remove(map, 0x100000, &dev);
    }
}

// Writes through the slow path, checks the bytes in the host buffer, then uses the slowpath
// counters to tell which later accesses were served from a fast slot.
TEST_F(MemoryAccessTest, RamIsBigEndianAndASlowReadFillsTheFastSlots)
{
    make(24, 0x4000);
    for (uint32_t i = 0; i < 4; i++)
        memory_page_set_host(i, memory_buffer_ptr(map, i * MEMORY_PAGE_SIZE), true);
    memory_fast_flush();  // empties the slots of a new map
    EXPECT_EQ(memory_fast_read_super[1], 0u);

    memory_write_32(0x1010, 0x11223344);
    memory_write_16(0x1014, 0x5566);
    memory_write_8(0x1016, 0x77);
    const uint8_t *ram = memory_buffer_ptr(map, 0x1010);
    const uint8_t want[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(0, std::memcmp(ram, want, sizeof want));

    // A slot holds the host page address minus the guest page address, plus 1. Adding guest
    // address 0x1010 therefore gives the host address of that byte plus 1. Only writes have run
    // since the flush, so a single slow write has to fill the slot for page 1 in all four tables,
    // user ones included.
    uint64_t entry = (uint64_t)(uintptr_t)memory_buffer_ptr(map, 0x1000) - 0x1000 + 1;
    for (uint64_t *t : {memory_fast_read_super, memory_fast_write_super, memory_fast_read_user,
                        memory_fast_write_user})
        EXPECT_EQ(t[1], entry);

    // The counters are sampled here because the four memory_cpu_ accesses below must hit the
    // filled slots and leave them alone. The one memory_read_32 after them takes the slow path
    // even with a slot present, which accounts for the + 1.
    uint64_t slow = memory_slowpath_count, low_mb = memory_slowpath_hist[0];
    EXPECT_EQ(memory_cpu_read_32(0x1010), 0x11223344u);
    EXPECT_EQ(memory_cpu_read_16(0x1014), 0x5566u);
    EXPECT_EQ(memory_cpu_read_8(0x1016), 0x77u);
    memory_cpu_write_32(0x1018, 0xCAFEF00D);
    EXPECT_EQ(memory_read_32(0x1018), 0xCAFEF00Du);
    EXPECT_EQ(memory_slowpath_count, slow + 1);
    EXPECT_EQ(memory_slowpath_hist[0], low_mb + 1);
    // The histogram has one entry per MB for the first 16 MB, so 0xFF0000 >> 20 is 15. Above that,
    // entries start at 16 and step by 256 MB: 16 + (0x3FFFFFFF >> 28) is 19. The count uses the
    // full address even on this 24-bit map; cut to 24 bits, the second read would land in entry 15
    // too.
    uint64_t mb15 = memory_slowpath_hist[15], high = memory_slowpath_hist[19];
    memory_read_8(0xFF0000);    // the last MB below 16 MB
    memory_read_8(0x3FFFFFFF);  // by 256 MB above
    EXPECT_EQ(memory_slowpath_hist[15], mb15 + 1);
    EXPECT_EQ(memory_slowpath_hist[19], high + 1);
}

// RAM in page 0 is followed by a device in page 1, so the value shows which side gave each byte
// and the log shows how the access was split.
TEST_F(MemoryAccessTest, PageCrossingAccessesSplitIntoHalves)
{
    make(24, 0x1000);
    map_ram(1);
    FakeDevice dev(R8 | R16 | R32);
    dev.bytes[0] = 0xB0;
    dev.bytes[1] = 0xB1;
    dev.bytes[2] = 0xB2;
    memory_map_add(map, 0x1000, 0x1000, "next", &dev.ops, &dev);
    uint8_t *ram = memory_buffer_ptr(map, 0);
    ram[0xFFD] = 0xAD;
    ram[0xFFE] = 0xAE;
    ram[0xFFF] = 0xAF;

    // The word splits into two bytes: AF from the end of RAM and B0 from device offset 0.
    EXPECT_EQ(memory_cpu_read_16(0xFFF), 0xAFB0u);
    EXPECT_EQ(dev.calls, Calls{"r8@0"});
    dev.calls.clear();
    // The long splits into two words, and the page edge falls between them, so the device sees one
    // word read instead of two byte reads.
    EXPECT_EQ(memory_cpu_read_32(0xFFE), 0xAEAFB0B1u);
    EXPECT_EQ(dev.calls, Calls{"r16@0"});
    dev.calls.clear();
    // The halves are words at 0xFFD and 0xFFF. The first lies wholly in RAM; the second crosses
    // the edge itself and splits again into AF and B0, so the device sees a single byte read.
    EXPECT_EQ(memory_cpu_read_32(0xFFD), 0xADAEAFB0u);
    EXPECT_EQ(dev.calls, Calls{"r8@0"});

    // A device on both sides: the halves at odd offsets go by bytes.
    FakeDevice wide(ALL_RW);
    memory_map_add(map, 0x2000, 0x2000, "wide", &wide.ops, &wide);
    memory_read_32(0x2FFD);
    EXPECT_EQ(wide.calls, (Calls{"r8@FFD", "r8@FFE", "r8@FFF", "r8@1000"}));
    wide.calls.clear();
    // Offset FFE is not a multiple of 4, yet words are used here, unlike the long at offset 2
    // inside one page. The page split comes first, and each half is then an even word.
    memory_read_32(0x2FFE);
    EXPECT_EQ(wide.calls, (Calls{"r16@FFE", "r16@1000"}));
    wide.calls.clear();
    memory_write_32(0x2FFE, 0x01020304);
    EXPECT_EQ(wide.calls, (Calls{"w16@FFE=102", "w16@1000=304"}));
}

TEST_F(MemoryAccessTest, UnmappedAccessesGiveAllOnesAndLatchOneBusErrorInTheWindow)
{
    // Only addresses from 0x800000 to 0x8FFFFF may raise a bus error; unmapped reads elsewhere
    // just return all ones.
    make(24, 0x1000, 0, memory_bus_error_window(0x800000, 0x8FFFFF));
    // Latching a fault ends the CPU slice early: the unused budget moves to cpu_slice_skipped and
    // the budget drops to 0. With 40 left and 3 already skipped, the total becomes 43, so no
    // instruction is lost from the count.
    int budget = 40;
    cpu_slice_budget = &budget;
    cpu_slice_skipped = 3;

    EXPECT_EQ(memory_read_8(0x700000), 0xFF);  // outside the window
    EXPECT_EQ(memory_fault_pending, 0);
    EXPECT_EQ(memory_read_32(0x800010), 0xFFFFFFFFu);
    EXPECT_EQ(memory_fault_pending, 1);
    EXPECT_EQ(memory_fault_addr, 0x800010u);
    EXPECT_EQ(memory_fault_read, 1);
    // 5 is the 68000 function code for supervisor data; the user data code is 1.
    EXPECT_EQ(memory_fault_fc, 5);
    EXPECT_EQ(memory_fault_mmu, 0);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(cpu_slice_skipped, 43u);

    budget = 5;
    // While a fault is pending, another one changes neither the latched address nor the new budget
    // of 5.
    memory_read_8(0x800020);  // a second fault before the core takes the first
    EXPECT_EQ(memory_fault_addr, 0x800010u);
    EXPECT_EQ(budget, 5);

    memory_fault_pending = 0;
    memory_write_8(0x800030, 1);  // unmapped writes are ignored
    EXPECT_EQ(memory_fault_pending, 0);
    // The function code follows the table that memory_read_table points to, so switching it to the
    // user table turns 5 into 1. It is set back below because it is global state.
    memory_read_table = memory_fast_read_user;
    // The second argument marks a write, hence memory_fault_read is 0. The fault latches because
    // the pending flag was cleared above.
    memory_bus_error(0x800040, true);
    EXPECT_EQ(memory_fault_read, 0);
    EXPECT_EQ(memory_fault_fc, 1);
    memory_read_table = memory_fast_read_super;
}

// The bus error window covers the whole 24-bit space, so the check on memory_fault_pending shows
// that a ROM write is dropped without a fault even where an unmapped read would raise one.
TEST_F(MemoryAccessTest, RomWritesAreIgnoredAndLeaveNoWriteSlot)
{
    const uint8_t image[MEMORY_PAGE_SIZE] = {0x4E, 0x71};
    memory_rom_image_t rom{image, sizeof image, nullptr};
    make(24, 0x1000, MEMORY_PAGE_SIZE, memory_bus_error_window(0, 0xFFFFFF), &rom);
    memory_page_set_host(0x400, memory_rom_ptr(map), false);
    memory_write_16(0x400000, 0xFFFF);
    EXPECT_EQ(memory_read_16(0x400000), 0x4E71u);
    EXPECT_EQ(memory_fault_pending, 0);
    // Empty write slots keep sending stores to the slow path, where they are dropped; a filled one
    // would let a store reach the ROM image. The read slot is filled as usual.
    EXPECT_EQ(memory_fast_write_super[0x400], 0u);
    EXPECT_EQ(memory_fast_write_user[0x400], 0u);
    EXPECT_NE(memory_fast_read_super[0x400], 0u);
}

// The steps build on each other: the remainder and the carried count left by one charge feed the
// next, so their order matters.
TEST_F(MemoryAccessTest, ChargedCyclesTakeWholeInstructionsFromTheSlice)
{
    make(24, 0x1000);
    memory_io_penalty(100);  // no slice: nothing
    EXPECT_EQ(scheduler_slice.penalty_remainder, 0);

    int remaining = 3;
    scheduler_slice.remaining = &remaining;
    // ecpi is cycles per instruction in 1/256 units, so an instruction here costs 12 cycles. The
    // remainder uses the same units.
    scheduler_slice.ecpi = 12 * 256;
    memory_io_penalty(5);  // below one instruction
    EXPECT_EQ(scheduler_slice.penalty_remainder, 5 * 256);
    // The 5 cycles kept from the last charge plus 19 make 24, exactly two instructions, so
    // remaining goes from 3 to 1 and no remainder is left.
    memory_io_penalty(19);  // 24 cycles: two instructions
    EXPECT_EQ(remaining, 1);
    EXPECT_EQ(scheduler_slice.penalty_consumed, 2u);
    EXPECT_EQ(scheduler_slice.penalty_remainder, 0);
    // 42 cycles are three instructions and 6 cycles. One instruction comes out of this slice, the
    // other two go to penalty_carried, and the 6 cycles stay as remainder.
    memory_io_penalty(12 * 3 + 6);  // three instructions, only one left in the slice
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(scheduler_slice.penalty_consumed, 3u);
    EXPECT_EQ(scheduler_slice.penalty_carried, 2u);
    EXPECT_EQ(scheduler_slice.penalty_remainder, 6 * 256);
    // The slice is already empty, so the whole charge is carried. The capped charge plus the old
    // remainder is 0xFF000500 in 1/256 cycles, which still fits in 32 bits, and gives 1392640
    // instructions on top of the 2 carried before.
    memory_io_penalty(0x7FFFFFFF);  // capped at $FEFFFF cycles
    EXPECT_EQ(scheduler_slice.penalty_carried, 2u + (0xFEFFFFu * 256 + 6 * 256) / (12 * 256));
}

// The E-clock wait runs to the next tick edge from the slice's position:
// cycle base, fraction and the instructions run so far at the slice's
// cycles per instruction.
TEST_F(MemoryAccessTest, EclockWaitRunsToTheNextTickEdge)
{
    make(24, 0x1000);
    struct Case {
        uint64_t cycle_base;
        uint32_t fraction, ran;
        int32_t remainder_after;  // penalty remainder in 1/256 cycles
        uint32_t consumed;
    };
    // A tick every 10 cycles, 4 cycles an instruction.
    const Case cases[] = {
        {0, 0, 0, 2 * 256, 2},     // on an edge: a whole period, 10 cycles
        {3, 0, 0, 3 * 256, 1},     // 7 cycles to the edge
        {0, 128, 2, 2 * 256, 0},   // 8.5 cycles in: the wait rounds 1.5 up to 2
        {1000, 0, 1, 2 * 256, 1},  // 1004: 6 cycles
    };
    for (const Case &c : cases) {
        int remaining = 10;
        // Starting from a cleared slice keeps the remainder and consumed count of one row out of
        // the next.
        scheduler_slice = {};
        scheduler_slice.remaining = &remaining;
        scheduler_slice.ecpi = 4 * 256;
        scheduler_slice.tick_ratio = 10 * 256;
        scheduler_slice.cycle_base = c.cycle_base;
        scheduler_slice.fraction = c.fraction;
        scheduler_slice.length = 10;
        // The instructions run so far are length minus remaining. In the third row 2 instructions
        // of 4 cycles plus 128/256 give 8.5 cycles; the wait of 2 is less than one instruction, so
        // it stays in the remainder and nothing is consumed.
        remaining = 10 - (int)c.ran;
        memory_eclock_wait();
        EXPECT_EQ(scheduler_slice.penalty_remainder, c.remainder_after) << c.cycle_base;
        EXPECT_EQ(scheduler_slice.penalty_consumed, c.consumed) << c.cycle_base;
    }
    // This also drops the pointer to the loop's local remaining, which no longer exists.
    scheduler_slice = {};
    memory_eclock_wait();  // no slice: nothing
    EXPECT_EQ(scheduler_slice.penalty_consumed, 0u);
}

TEST_F(MemoryAccessTest, BlockWritesGoThroughTheCpuPathAndDirectRecords)
{
    make(32, 0x2000);
    map_ram(2);
    memory_cpu_hooks_t hooks{};
    // With direct_pages set, a slow read of a device page leaves a record in the fast slots. The
    // block write must not take that record for host memory.
    hooks.direct_pages = 1;
    memory_set_cpu_iface(map, &hooks);
    FakeDevice dev;
    memory_map_add(map, 0x80000000, 0x1000, "card", &dev.ops, &dev);
    memory_read_8(0x80000000);  // leaves a direct-page record in the supervisor slots
    ASSERT_NE(memory_fast_write_super[0x80000] & ~1ull, 0u);
    dev.calls.clear();

    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    // Two bytes land at the end of the second RAM page and two lie past it; the check covers the
    // first two.
    memory_write_block(0x1FFE, bytes, 4);
    EXPECT_EQ(0, std::memcmp(memory_buffer_ptr(map, 0x1FFE), bytes, 2));
    uint64_t slow = memory_slowpath_count;
    memory_write_block(0x80000FFC, bytes, 6);  // four bytes in the page, two beyond it
    // Each of the six bytes counts as one slow access, despite the record in the slot. The two
    // beyond the page reach no device, so the log has four entries.
    EXPECT_EQ(memory_slowpath_count, slow + 4 + 2);
    EXPECT_EQ(dev.calls, (Calls{"w8@FFC=1", "w8@FFD=2", "w8@FFE=3", "w8@FFF=4"}));
}

TEST_F(MemoryAccessTest, LisaMmuTakesEveryAccess)
{
    // Lambdas without captures convert to plain function pointers, so they can reach the log only
    // through static storage.
    static Calls *seen;
    Calls calls;
    seen = &calls;
    static const memory_lisa_ops_t lisa = {
        [](uint32_t a, int size, bool sup) -> uint32_t {
            seen->push_back("read " + FakeDevice::hex(a) + "/" + std::to_string(size) +
                            (sup ? "S" : "U"));
            return 0x1234;
        },
        [](uint32_t a, int size, bool, uint32_t v) {
            seen->push_back("write " + FakeDevice::hex(a) + "/" + std::to_string(size) + "=" +
                            FakeDevice::hex(v));
        },
        [](uint32_t, int, bool) -> uint32_t { return 0x55; },
        [](uint32_t, int, bool, uint32_t) { return true; },
        [](uint32_t, int, bool *ok) -> uint32_t {
            *ok = true;
            return 0x66;
        },
    };
    make(24, 0x1000);
    map_ram(1);
    memory_set_lisa_ops(&lisa);
    // The five functions take no MMU argument, so the address of calls serves as a mere handle; it
    // does not point to a real lisa_mmu_t.
    memory_set_lisa_mmu(map, reinterpret_cast<lisa_mmu_t *>(&calls));
    // A filled slot would serve the CPU accesses below directly, and the Lisa functions would not
    // see them.
    memory_fast_flush();
    EXPECT_EQ(memory_cpu_read_16(0x10), 0x1234u);
    memory_cpu_write_32(0xFFE, 0xAABBCCDD);  // crossing: still one Lisa access
    EXPECT_EQ(calls, (Calls{"read 10/2S", "write FFE/4=AABBCCDD"}));
    EXPECT_EQ(memory_peek_8(0x10), 0x55u);
    EXPECT_TRUE(memory_poke_16(0x10, 1));
    bool ok = false;
    EXPECT_EQ(memory_peek_phys(0x10, 2, &ok), 0x66u);
    EXPECT_TRUE(ok);
}

// Sets up a 32-bit map with four RAM pages and a fake MMU that works on the same buffer. A test
// adds translations by logical page number; the value is the physical page number.
class MmuAccessTest : public MemoryTest {
protected:
    FakeMmu mmu;

    void SetUp() override
    {
        MemoryTest::SetUp();
        make(32, 0x4000);
        for (uint32_t i = 0; i < 4; i++)
            memory_page_set_host(i, memory_buffer_ptr(map, i * MEMORY_PAGE_SIZE), true);
        // Emptied slots make the first access to a page go through translation.
        memory_fast_flush();
        mmu.ram = memory_buffer_ptr(map, 0);
        mmu.ram_size = 0x4000;
        memory_set_mmu_ops(FakeMmu::ops());
        memory_set_mmu(map, mmu.ctx());
    }
};

TEST_F(MmuAccessTest, TranslatedAccessesReachMemoryAndDevices)
{
    FakeDevice dev;
    memory_map_add(map, 0x50000000, 0x1000, "dev", &dev.ops, &dev);
    mmu.map[0x10000] = 2;        // logical $10000000 -> RAM page 2
    mmu.map[0x20000] = 0x50000;  // logical $20000000 -> the device
    // Logical page 0x10000 maps to page 2 and the offset 0x10 is kept, so the long lands at
    // 0x2010.
    memory_write_32(0x10000010, 0x0BADF00D);
    EXPECT_EQ(memory_load_be<uint32_t>(memory_buffer_ptr(map, 0x2010)), 0x0BADF00Du);
    EXPECT_EQ(memory_read_16(0x10000012), 0xF00Du);
    memory_write_16(0x20000004, 0xBEEF);
    EXPECT_EQ(memory_read_8(0x20000005), 0xEF);
    EXPECT_EQ(dev.calls, (Calls{"w16@4=BEEF", "r8@5"}));
    EXPECT_EQ(memory_fast_read_super[0x10000], 0u);  // the MMU fills, not the slow path

    dev.calls.clear();
    mmu.transparent = true;  // a device page at the logical address itself
    memory_read_8(0x50000007);
    EXPECT_EQ(dev.calls, Calls{"r8@7"});
}

TEST_F(MmuAccessTest, TranslationFaultsLatchWithTheRegisterSnapshot)
{
    uint32_t regs[16];
    for (int i = 0; i < 16; i++)
        regs[i] = 0x100 + i;
    // The latch copies the registers from this source, so memory_fault_regs keeps their values
    // from the time of the fault.
    memory_fault_regs_source = regs;
    int budget = 7;
    cpu_slice_budget = &budget;
    EXPECT_EQ(memory_read_16(0x30000000), 0xFFFFu);
    EXPECT_EQ(memory_fault_pending, 1);
    EXPECT_EQ(memory_fault_mmu, 1);
    EXPECT_EQ(memory_fault_size, 2);
    EXPECT_EQ(memory_fault_regs_valid, 1);
    EXPECT_EQ(memory_fault_regs[15], 0x10Fu);
    EXPECT_EQ(budget, 0);

    // The latch holds one fault, so it must be cleared before the write can record its own
    // direction and size.
    memory_fault_pending = 0;
    memory_write_32(0x30000000, 1);
    EXPECT_EQ(memory_fault_read, 0);
    EXPECT_EQ(memory_fault_size, 4);

    mmu.enabled = false;  // translation off: physical addresses again
    memory_fault_pending = 0;
    memory_write_8(0x10, 0x5A);
    EXPECT_EQ(*memory_buffer_ptr(map, 0x10), 0x5A);
    EXPECT_EQ(memory_fault_pending, 0);
}

TEST_F(MmuAccessTest, AWriteTrappedPageGetsItsSlotBackOnceTheCodeIsGone)
{
    mmu.map[0x10000] = 1;
    uint8_t *host = memory_buffer_ptr(map, 0x1000);
    // The slot is relative to the logical page: adding 0x10000020 gives host + 0x20, plus 1.
    // Filling only the read slot, with the code mark and the trap set, reproduces a page whose
    // write slot was withheld.
    uint64_t entry = (uint64_t)(uintptr_t)host - 0x10000000 + 1;
    memory_fast_read_super[0x10000] = entry;
    memory_code_page_set(host, 1);
    memory_code_trap_set(0x10000, 1);

    static int code_writes;
    code_writes = 0;
    memory_set_code_write_hook([](uint8_t *, size_t) { code_writes++; });
    memory_write_16(0x10000020, 0x1234);  // still code: stored, slot stays empty
    EXPECT_EQ(code_writes, 1);
    EXPECT_EQ(memory_fast_write_super[0x10000], 0u);
    EXPECT_EQ(memory_load_be<uint16_t>(host + 0x20), 0x1234u);

    // Once the mark is gone, the next write copies the read slot's entry into the write slot and
    // no longer calls the hook.
    memory_code_page_clear(host, 1);
    memory_write_8(0x10000022, 0x56);
    EXPECT_EQ(memory_fast_write_super[0x10000], entry);
    EXPECT_EQ(host[0x22], 0x56);
    EXPECT_EQ(code_writes, 1);
    EXPECT_EQ(mmu.translations, 0);  // both served from the read slot
}

TEST_F(MmuAccessTest, HostRegionPenaltyIsChargedForSlowReads)
{
    mmu.map[0x10000] = 3;
    int remaining = 10;
    scheduler_slice.remaining = &remaining;
    // At 256 an instruction costs one cycle, so the penalty of 4 takes exactly 4 instructions from
    // remaining. The write leaves it at 6.
    scheduler_slice.ecpi = 256;
    memory_host_penalty = 4;
    memory_read_32(0x10000000);
    EXPECT_EQ(remaining, 6);
    memory_write_32(0x10000000, 0);
    EXPECT_EQ(remaining, 6);
}

// A translated page the context left out of the fast tables is still read and
// written when it resolves to host memory, with or without a penalty, and
// whether or not its host page holds predecoded code; memory the context does
// not resolve reads all ones and takes no store.
TEST_F(MmuAccessTest, UnfilledHostPagesAreReadAndWrittenAtEveryPenalty)
{
    mmu.map[0x10000] = 3;      // RAM page 3, never filled by the fake
    mmu.map[0x20000] = 0x100;  // resolves to nothing
    int remaining = 10;
    scheduler_slice.remaining = &remaining;
    scheduler_slice.ecpi = 256;
    static int code_writes;
    code_writes = 0;
    memory_set_code_write_hook([](uint8_t *, size_t) { code_writes++; });
    uint8_t *host = memory_buffer_ptr(map, 0x3000);

    for (int32_t penalty : {0, 2}) {
        memory_host_penalty = penalty;
        remaining = 10;
        // The value differs between passes, 0x11223344 and then 0x11223346, so data left by the
        // first pass can't satisfy the second.
        uint32_t v = 0x11223344u + (uint32_t)penalty;
        memory_write_32(0x10000040, v);
        EXPECT_EQ(memory_load_be<uint32_t>(host + 0x40), v) << penalty;
        EXPECT_EQ(memory_read_32(0x10000040), v) << penalty;
        EXPECT_EQ(remaining, 10 - penalty) << "only reads are charged";
        EXPECT_EQ(memory_fault_pending, 0);
    }
    memory_host_penalty = 0;
    EXPECT_EQ(code_writes, 0);
    memory_code_page_set(host, 1);  // predecoded code: stored and reported
    memory_write_16(0x10000044, 0xC0DE);
    EXPECT_EQ(memory_load_be<uint16_t>(host + 0x44), 0xC0DEu);
    EXPECT_EQ(code_writes, 1);
    memory_code_page_clear(host, 1);

    // Physical page 0x100 lies beyond the 0x4000 bytes of RAM. Comparing the whole buffer would
    // reveal a store that landed anywhere in it.
    std::vector<uint8_t> before(memory_buffer_ptr(map, 0), memory_buffer_ptr(map, 0) + 0x4000);
    memory_write_32(0x20000000, 0xDEADBEEF);
    EXPECT_EQ(memory_read_32(0x20000000), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(before.data(), memory_buffer_ptr(map, 0), before.size()), 0);
}

}  // namespace
}  // namespace memtest
