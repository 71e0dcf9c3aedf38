// The Lisa segment MMU as the CPU meets it through the memory map: setup
// mode, segment translation with its contexts and limits, the I/O space
// (devices, control latches, status and error-row registers), parity rows,
// the debugger's reads, the guest views, checkpoints and the lisa_mmu object.

#include <map>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/cpu/cpu.h"
#include "core/memory/lisa_mmu.h"
#include "core/object/obj_ref.h"
#include "core/scheduler/test_cpu.h"
#include "memory_fixture.h"
#include "support/test_support.h"

namespace memtest {
namespace {

constexpr uint32_t RAM = 0x100000;  // 1 MB
// A segment spans 128 KB, or 256 pages of 512 bytes, so the segment number is the address shifted
// right by 17.
constexpr uint32_t IO_SEGMENT = 126;
// 126 << 17 is $FC0000.
constexpr uint32_t IO = IO_SEGMENT << 17;  // logical base of an I/O segment at offset 0

// An I/O device recording its handler calls.
struct FakeLisaDevice {
    std::vector<std::string> calls;
    // Starts with no handlers. A test fills in only the ones it needs, and the MMU has to manage
    // without the rest.
    memory_ops_t ops{};
};

// Records a call from inside a handler. The handlers are plain function pointers and cannot
// capture the device, so it arrives as the untyped context.
void self_push(void *d, const std::string &call)
{
    static_cast<FakeLisaDevice *>(d)->calls.push_back(call);
}

// Fixture with a 24-bit memory map, 1 MB of RAM, 16 KB of ROM and an MMU placed in the map. Tests
// set registers directly in the MMU and then use the ordinary memory functions, as the CPU would.
class LisaMmuTest : public MemoryTest {
protected:
    lisa_mmu_t *mmu = nullptr;
    uint8_t *ram = nullptr;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x4000);
    // The levels passed to the row-watch hook, in the order they came.
    std::vector<int> row_watch;
    int acks = 0;

    void SetUp() override
    {
        MemoryTest::SetUp();
        make(24, RAM);
        // The MMU is built on the map's own RAM buffer, so a byte planted here is what a
        // translated read returns.
        ram = memory_buffer_ptr(map, 0);
        // Each ROM byte depends on its offset, so a wrong offset shows up: rom[3], for instance,
        // is 3 * 7 + 1 = 22.
        for (size_t i = 0; i < rom.size(); i++)
            rom[i] = (uint8_t)(i * 7 + 1);
        // The false keeps RAM at physical address 0 instead of 512K, and the null stream asks for
        // a new MMU rather than a restored one.
        mmu = lisa_mmu_new(ram, RAM, rom.data(), (uint32_t)rom.size(), false, nullptr);
        ASSERT_NE(mmu, nullptr);
        memory_set_lisa_mmu(map, mmu);
        // The hooks are plain functions too, so the fixture travels as their context pointer.
        lisa_mmu_set_row_watch_hook(
            mmu,
            [](void *u, int level) { static_cast<LisaMmuTest *>(u)->row_watch.push_back(level); },
            this);
        lisa_mmu_set_vretrace_ack_hook(
            mmu, [](void *u) { static_cast<LisaMmuTest *>(u)->acks++; }, this);
    }

    void TearDown() override
    {
        // Released before the base class cleans up, because the MMU works on the map's RAM. The
        // pointer is null when a test has already freed the MMU itself.
        lisa_mmu_free(mmu);
        // The debug context belongs to no single MMU; -1 ends the override so that it does not
        // leak into the next test.
        lisa_mmu_set_debug_context(-1);
        MemoryTest::TearDown();
    }

    // Switches the privilege of the following accesses by exchanging the global tables that the
    // memory functions go through; no CPU runs for this.
    void supervisor(bool on)
    {
        memory_read_table = on ? memory_fast_read_super : memory_fast_read_user;
        memory_write_table = on ? memory_fast_write_super : memory_fast_write_user;
    }

    // Writes one segment's register pair. SLR holds the type from bit 8 up and the limit in the
    // low byte; SOR holds the origin in 512-byte pages, so an origin of $100 means physical
    // $020000. A limit of 0 on a plain RAM segment opens all 256 pages.
    void segment(uint32_t context, uint32_t seg, uint32_t type, uint32_t limit, uint32_t origin)
    {
        mmu->slr[context][seg] = (uint16_t)(type << 8 | limit);
        mmu->sor[context][seg] = (uint16_t)origin;
    }

    // Leaves setup mode and maps the I/O space at IO in every context.
    void run_mode()
    {
        // All four contexts get the I/O segment, so the latches stay reachable whichever context
        // they select.
        for (uint32_t c = 0; c < 4; c++)
            segment(c, IO_SEGMENT, LISA_SEG_IO, 0, 0);
        mmu->setup = 0;
    }

    // Makes one word access and tells whether it faulted. The flag is cleared before, so an old
    // fault is not counted, and after, so this one does not linger. A write that succeeds really
    // stores $1234.
    bool bus_error_on(uint32_t a, bool write = false)
    {
        memory_fault_pending = 0;
        if (write)
            memory_write_16(a, 0x1234);
        else
            memory_read_16(a);
        bool f = memory_fault_pending;
        memory_fault_pending = 0;
        return f;
    }
};

TEST_F(LisaMmuTest, SetupModeReadsRomAndRegisters)
{
    EXPECT_EQ(memory_read_8(0xFE0000), rom[0]);
    // The last word of the 16 KB ROM, high byte first.
    EXPECT_EQ(memory_read_16(0xFE3FFE), (uint16_t)(rom[0x3FFE] << 8 | rom[0x3FFF]));
    // Bit 15 set, bit 14 clear: the registers of the segment in bits 23-17
    // of the latch-selected context; bit 3 picks SOR.
    mmu->seg1 = 1;
    // $FE8008 has 127 in bits 23-17, and with seg1 set the context is 1, so this write lands in
    // sor[1][127].
    memory_write_16(0xFE8008, 0xF123);
    memory_write_16(0xFE8000, 0x0705);
    EXPECT_EQ(mmu->sor[1][127], 0x123) << "12 bits kept";
    EXPECT_EQ(mmu->slr[1][127], 0x705);
    EXPECT_EQ(memory_read_16(0xFE8008), 0x123);
    // The same segment in context 0 keeps its value, so only the selected context was written.
    EXPECT_EQ(mmu->sor[0][127], 0);

    // Outside setup mode $FE8008 is the synthetic signal: 8 of 56 reads set.
    mmu->setup = 0;
    int set = 0;
    for (int i = 0; i < 56; i++)
        set += memory_read_16(0xFE8008) >> 15;
    EXPECT_EQ(set, 8);
    EXPECT_EQ(mmu->sync_counter, 56u);
    // The long read is made as two word reads, and each one advances the counter.
    memory_read_32(0xFE8000);
    EXPECT_EQ(mmu->sync_counter, 58u) << "a long read takes two counts";
}

TEST_F(LisaMmuTest, SegmentsTranslateByContextTypeAndLimit)
{
    run_mode();
    segment(0, 1, LISA_SEG_RAM_RW, 0, 0x100);     // logical $020000 -> physical $020000
    segment(3, 1, LISA_SEG_RAM_RW, 0, 0x200);     // user context 3 -> physical $040000
    segment(0, 2, LISA_SEG_RAM_RO, 0x80, 0x000);  // pages $00-$7F only
    segment(0, 3, LISA_SEG_RAM_RW_STACK, 0xF0, 0x300);
    segment(0, 4, 0x0C, 0, 0);              // type 12: invalid
    segment(0, 5, LISA_SEG_SPECIAL, 0, 0);  // the ROM
    // Different bytes at the two physical targets show which context translated the read.
    ram[0x20010] = 0xAB;
    ram[0x40010] = 0xCD;

    EXPECT_EQ(memory_read_8(0x020010), 0xAB);
    // seg1 counts 1 and seg2 counts 2, so both together select context 3.
    mmu->seg1 = mmu->seg2 = 1;
    EXPECT_EQ(memory_read_8(0x020010), 0xAB) << "supervisor accesses use context 0";
    supervisor(false);
    EXPECT_EQ(memory_read_8(0x020010), 0xCD) << "user context 3";
    supervisor(true);

    memory_write_16(0x020020, 0xBEEF);
    // Words are stored high byte first.
    EXPECT_EQ(ram[0x20020], 0xBE);
    // Reading the read-only segment works; only the write below faults.
    EXPECT_FALSE(bus_error_on(0x040000));
    EXPECT_TRUE(bus_error_on(0x040000, true)) << "read-only segment";
    // These two globals still describe the last fault, because bus_error_on clears only the
    // pending flag. Function code 5 is supervisor data.
    EXPECT_EQ(memory_fault_mmu, 0);
    EXPECT_EQ(memory_fault_fc, 5);
    EXPECT_TRUE(bus_error_on(0x040000 + 0x80 * 512)) << "page $80 is past the limit";

    // Stack segment with limit $F0: pages 15 and up ($F0 + 15 = 255).
    EXPECT_TRUE(bus_error_on(0x060000 + 14 * 512));
    // A stack segment grows down from its top, so the limit sets the first valid page: 255 - $F0 =
    // 15.
    EXPECT_FALSE(bus_error_on(0x060000 + 15 * 512));
    EXPECT_FALSE(bus_error_on(0x060000 + 255 * 512));

    EXPECT_TRUE(bus_error_on(0x080000));
    EXPECT_TRUE(bus_error_on(0x0C0000)) << "segment 6 never set up";
    // $0A0003 is segment 5, offset 3, which the special type maps to the ROM.
    EXPECT_EQ(memory_read_8(0x0A0003), rom[3]);
    memory_write_8(0x0A0003, 0);
    EXPECT_EQ(rom[3], (uint8_t)(3 * 7 + 1)) << "ROM writes are ignored";
}

TEST_F(LisaMmuTest, IoDispatchControlLatchesAndStatus)
{
    run_mode();
    FakeLisaDevice dev;
    dev.ops.read8 = [](void *d, uint32_t o) -> uint8_t {
        self_push(d, "r8@" + FakeDevice::hex(o));
        return (uint8_t)o;
    };
    // Only a byte read and a long write are provided, so a word read has to be split while a long
    // write can go through whole.
    dev.ops.write32 = [](void *d, uint32_t o, uint32_t v) {
        self_push(d, "w32@" + FakeDevice::hex(o) + "=" + FakeDevice::hex(v));
    };
    lisa_mmu_add_io_device(mmu, 0xD000, 0x100, &dev.ops, &dev);
    // The handler sees offsets from the device's base and returns the offset as data, so $10 and
    // $11 combine to $1011.
    EXPECT_EQ(memory_read_16(IO + 0xD010), 0x1011) << "a word from two byte reads";
    memory_write_32(IO + 0xD020, 0xCAFEBABE);
    memory_write_8(IO + 0xD021, 1);  // no byte write: nothing
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"r8@10", "r8@11", "w32@20=CAFEBABE"}));

    // Unclaimed I/O: logged, all ones; below $C000 it is no I/O at all.
    log_set_level("memory", 3);
    EXPECT_EQ(memory_read_16(IO + 0xC800), 0xFFFF);
    EXPECT_TRUE(logged("unclaimed I/O read $C800 size=2"));
    EXPECT_TRUE(bus_error_on(IO + 0x8000));

    // A long write at $E008 clears SEG1, then sets it again through $E00A.
    memory_write_32(IO + 0xE008, 0);
    // The address alone decides what a latch does; the data written is 0, yet the latch is set.
    EXPECT_EQ(mmu->seg1, 1);
    memory_write_16(IO + 0xE00E, 0);
    EXPECT_EQ(mmu->seg2, 1);
    memory_read_8(IO + 0xE008);  // reads change latches too
    EXPECT_EQ(mmu->seg1, 0);

    // Status: 4 when nothing is pending; a pending retrace reads 0 once
    // and is acknowledged.
    EXPECT_EQ(memory_read_8(IO + 0xF800), 4);
    lisa_mmu_set_vretrace(mmu, true);
    // The read takes the pending retrace and calls the acknowledge hook once; the next status read
    // is back to 4.
    EXPECT_EQ(memory_read_8(IO + 0xF801), 0);
    EXPECT_EQ(acks, 1);
    EXPECT_FALSE(lisa_mmu_vretrace(mmu));
    EXPECT_EQ(memory_read_8(IO + 0xF800), 4);

    // Video page and its RAM offset.
    memory_write_8(IO + 0xE800, 3);
    EXPECT_EQ(mmu->video_page, 3);
    // A video page is $8000 bytes, so page 3 starts at $18000.
    EXPECT_EQ(lisa_mmu_video_offset(mmu), 3u * 0x8000);
    // $40 * $8000 is $200000, and folding that into 1 MB gives 0.
    memory_write_8(IO + 0xE800, 0x40);  // 2 MB: folded into the installed 1 MB
    EXPECT_EQ(lisa_mmu_video_offset(mmu), 0u);

    // Setup mode is entered and left through the latches.
    memory_write_8(IO + 0xE010, 0);
    EXPECT_EQ(mmu->setup, 1);
}

TEST_F(LisaMmuTest, BadParityRowsReportOnEveryRead)
{
    run_mode();
    segment(0, 1, LISA_SEG_RAM_RW, 0, 0x100);
    memory_write_8(IO + 0xE006, 0);  // bad-parity writes on
    memory_write_16(0x020040, 0x1234);
    memory_write_8(IO + 0xE004, 0);  // off
    // Rows are 32 bytes long, so physical $20040 lies in row $1002.
    EXPECT_EQ(mmu->marked_row, 0x20040u / 32);
    memory_read_16(0x020040);
    EXPECT_TRUE(row_watch.empty()) << "detection is off";
    memory_write_8(IO + 0xE01E, 0);  // detection on
    // Detection was off for the read before; now this word and the byte after it, the last one of
    // the row at $2005F, must each report.
    memory_read_16(0x020042);
    memory_read_8(0x02005F);
    EXPECT_EQ(row_watch, (std::vector<int>{1, 1}));
    // The error-row register gives the row number, not an address.
    EXPECT_EQ(memory_read_16(IO + 0xF000), 0x20040 / 32);
    memory_read_16(0x020060);  // another row
    EXPECT_EQ(row_watch.size(), 2u);
    memory_write_8(IO + 0xE01C, 0);  // detection off tells the hook
    EXPECT_EQ(row_watch.back(), 0);

    // A good write into the marked row clears the mark.
    memory_write_8(0x020041, 0);
    EXPECT_EQ(mmu->marked_row, LISA_NO_ROW);
}

TEST_F(LisaMmuTest, DebuggerReadsHaveNoSideEffects)
{
    run_mode();
    segment(0, 1, LISA_SEG_RAM_RW, 0, 0x100);
    segment(2, 1, LISA_SEG_RAM_RW, 0, 0x200);
    FakeLisaDevice dev;
    // The handler would log the call and return 0, so an answer of $FF with an empty log shows
    // that the debugger did not reach the device.
    dev.ops.read8 = [](void *d, uint32_t) -> uint8_t {
        self_push(d, "read");
        return 0;
    };
    lisa_mmu_add_io_device(mmu, 0xD000, 0x100, &dev.ops, &dev);
    ram[0x20000] = 0x11;
    ram[0x40000] = 0x22;
    EXPECT_EQ(memory_peek_8(0x020000), 0x11);
    EXPECT_EQ(memory_peek_8(IO + 0xD000), 0xFF);
    EXPECT_EQ(memory_peek_16(IO + 0xF800), 0xFFFF);
    EXPECT_TRUE(dev.calls.empty());
    EXPECT_EQ(memory_fault_pending, 0);

    // Context 2 maps the same logical address to $040000, so the answer changes without touching
    // the latches.
    lisa_mmu_set_debug_context(2);
    EXPECT_EQ(memory_peek_8(0x020000), 0x22);
    // The value 4, one past the real contexts, turns translation off; the address is then taken as
    // physical.
    lisa_mmu_set_debug_context(4);
    EXPECT_EQ(memory_peek_8(0x040000), 0x22) << "physical RAM";
    lisa_mmu_set_debug_context(-1);

    EXPECT_TRUE(memory_poke_8(0x020001, 0x33));
    EXPECT_EQ(ram[0x20001], 0x33);
    // A CPU write to $E00A would set seg1, so the latch staying 0 shows that the poke had no
    // effect.
    EXPECT_FALSE(memory_poke_8(IO + 0xE00A, 0)) << "pokes reach RAM only";
    EXPECT_EQ(mmu->seg1, 0);

    bool ok = false;
    // $0FFFFE is the last word of the 1 MB; the four-byte read after it would end at $100002 and
    // is refused.
    EXPECT_EQ(lisa_mmu_peek_phys(0x0FFFFE, 2, &ok), (uint32_t)(ram[0xFFFFE] << 8 | ram[0xFFFFF]));
    EXPECT_TRUE(ok);
    lisa_mmu_peek_phys(0x0FFFFE, 4, &ok);
    EXPECT_FALSE(ok) << "runs past the installed RAM";

    uint32_t phys = 0;
    const char *kind = nullptr;
    EXPECT_TRUE(lisa_mmu_translate_query(mmu, IO + 0xD004, true, &phys, &kind));
    EXPECT_STREQ(kind, "io");
    // For an I/O address the physical result is the offset within the I/O space.
    EXPECT_EQ(phys, 0xD004u);
    EXPECT_FALSE(lisa_mmu_translate_query(mmu, 0x0C0000, true, &phys, &kind));
}

TEST_F(LisaMmuTest, RamAt512KAndTheMacintoshEnvironment)
{
    lisa_mmu_t *high = lisa_mmu_new(ram, RAM, rom.data(), 0x4000, true, nullptr);
    // With RAM at 512K the range runs from $80000 for 1 MB, up to but not including $180000.
    EXPECT_EQ(high->ram_base, 0x80000u);
    EXPECT_EQ(high->ram_end, 0x180000u);
    lisa_mmu_free(high);
    EXPECT_EQ(lisa_mmu_current(), mmu) << "freeing another MMU leaves the current one";

    run_mode();
    EXPECT_FALSE(lisa_mmu_mac_env()) << "segment 0 is not RAM";
    // Segment 0 now maps to physical 0, so the logical low-memory addresses below equal offsets
    // into ram.
    segment(0, 0, LISA_SEG_RAM_RW, 0, 0x000);
    // Stores all 32 bits of v, high byte first: $00A12345 becomes 00, A1, 23, 45.
    auto put24 = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            ram[at + i] = (uint8_t)(v >> (24 - 8 * i));
    };
    put24(0x2AE, 0x00A00000);  // ROMBase
    // The handler lies $12345 bytes above the ROM base and is accepted; the $00A80000 tried next
    // is $80000 above it and is not.
    put24(0x28, 0x00A12345);   // line-A vector
    EXPECT_TRUE(lisa_mmu_mac_env());
    put24(0x28, 0x00A80000);
    EXPECT_FALSE(lisa_mmu_mac_env()) << "line-A handler too far from the ROM";
    put24(0x28, 0x00A12345);
    // With limit $FE the first valid page is 255 - 254 = 1, so page 0, which holds the line-A
    // vector at $28, would be left out.
    segment(0, 0, LISA_SEG_RAM_RW_STACK, 0xFE, 0x000);
    EXPECT_FALSE(lisa_mmu_mac_env()) << "a stack segment counts only with limit $FF";

    segment(0, 0, LISA_SEG_RAM_RW, 0, 0x000);
    ram[0x832] = 0x01;
    ram[0x833] = 0x40;
    ram[0x830] = 0x00;
    ram[0x831] = 0x90;
    uint16_t h = 0, v = 0;
    // The result is the base $800 with bit 0 set to tell that the coordinates were read.
    EXPECT_EQ(lisa_mmu_read_mouse_globals(&h, &v), 0x801u);
    EXPECT_EQ(h, 0x140);
    EXPECT_EQ(v, 0x90);
    mmu->setup = 1;
    EXPECT_EQ(lisa_mmu_read_mouse_globals(&h, &v), 0xCC0000u)
        << "$CC00F0 is no RAM in setup mode: the base without the read bit";
}

// The status register reports the vertical retrace in the first 458 cycles
// of every 84896-cycle frame of the scheduler's clock, once per frame: a
// retrace cleared by the $E018 latch is not reported again in that frame.
TEST_F(LisaMmuTest, RetraceWindowFollowsTheSchedulerClock)
{
    constexpr uint64_t FRAME = 84896, WINDOW = 458;
    // The status register is reached through the I/O segment, so the mapping must exist before the
    // scheduler runs.
    run_mode();
    sched_test::TestCpu cpu;
    auto s = sched_test::make_scheduler(cpu);
    scheduler_set_cpi(s.get(), 1);  // one cycle per instruction: time is the instruction count
    lisa_mmu_set_scheduler(mmu, s.get());

    // What the guest reads at these cycles; $E018 is written at the cycles
    // marked with a latch write.
    std::map<uint64_t, int> reads;
    // The edges of the window are sampled: for the first frame that is cycles 84895, 84896, 85353
    // and 85354. The -1 marks a cycle not visited yet, so a missed one fails the comparison
    // instead of passing unseen.
    for (uint64_t frame : {FRAME, 2 * FRAME})
        for (uint64_t at : {frame - 1, frame, frame + WINDOW - 1, frame + WINDOW})
            reads[at] = -1;
    // The latch is written at cycle 254788, well inside the 458-cycle window, and the status is
    // read again one cycle later.
    const uint64_t cleared = 3 * FRAME + 100, reread = cleared + 1;
    reads[3 * FRAME] = reads[reread] = -1;
    const uint64_t next = 4 * FRAME + 5;
    reads[next] = -1;
    // Called for each instruction, and with one cycle per instruction no sampled time is stepped
    // over. It refers to locals of this test, so they must live until the run has ended.
    cpu.on_instruction = [&](uint64_t) {
        uint64_t now = scheduler_now(s.get());
        if (now == cleared)
            memory_write_8(IO + 0xE018, 0);
        auto it = reads.find(now);
        if (it != reads.end())
            it->second = memory_read_8(IO + 0xF800);
    };
    // Asks for as many instructions as the last sampled cycle; the loop below then runs frames
    // until the scheduler stops.
    ASSERT_TRUE(scheduler_run(s.get(), next));
    while (scheduler_is_running(s.get()))
        scheduler_run_frame(s.get(), nullptr, nullptr);

    std::map<uint64_t, int> expected;
    for (uint64_t frame : {FRAME, 2 * FRAME}) {
        expected[frame - 1] = 4;
        expected[frame] = 0;
        // A status read does not use up the window: this second read in the same frame still gets
        // 0. Only the write to $E018 ends the report early.
        expected[frame + WINDOW - 1] = 0;
        expected[frame + WINDOW] = 4;
    }
    expected[3 * FRAME] = 0;
    expected[reread] = 4;  // inside the window, but this frame's retrace was reported
    // Clearing frame 3 has no effect on frame 4, whose window reports again.
    expected[next] = 0;
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(acks, 0);  // no pending retrace was acknowledged
    // The MMU outlives the scheduler, which is destroyed at the end of this test, so the link is
    // cut first.
    lisa_mmu_set_scheduler(mmu, nullptr);
}

TEST_F(LisaMmuTest, CheckpointRoundTripAndReset)
{
    run_mode();
    segment(1, 9, LISA_SEG_RAM_RO, 0x12, 0x345);
    mmu->seg2 = 1;
    mmu->sync_counter = 77;
    mmu->marked_row = 99;
    // More than 32 bits wide, so a save that cut the value would be noticed.
    mmu->retrace_frame = 0x123456789ull;
    tqtest::TempDir dir;
    std::string path = dir.file("lisa.checkpoint");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    lisa_mmu_checkpoint_save(mmu, out);
    ASSERT_TRUE(ckpt_close(out));

    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    // Given a stream, the constructor loads its registers from it; RAM and ROM are again passed as
    // arguments.
    lisa_mmu_t *copy = lisa_mmu_new(ram, RAM, rom.data(), 0x4000, false, in);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->slr[1][9], mmu->slr[1][9]);
    EXPECT_EQ(copy->sor[1][9], 0x345);
    // A reset puts setup at 1, so a 0 here came from the checkpoint.
    EXPECT_EQ(copy->setup, 0);
    EXPECT_EQ(copy->seg2, 1);
    EXPECT_EQ(copy->sync_counter, 77u);
    EXPECT_EQ(copy->marked_row, 99u);
    EXPECT_EQ(copy->retrace_frame, 0x123456789ull);
    lisa_mmu_reset(copy);
    EXPECT_EQ(copy->setup, 1);
    EXPECT_EQ(copy->slr[1][9], 0);
    EXPECT_EQ(copy->marked_row, LISA_NO_ROW);
    lisa_mmu_free(copy);
}

// ---- The lisa_mmu object ---------------------------------------------------

class LisaMmuObjectTest : public LisaMmuTest {
protected:
    // The object under test, wrapped around the fixture's mmu.
    obj_node_t *node = nullptr;

    void SetUp() override
    {
        // The base set-up comes first because the node needs a finished MMU.
        LisaMmuTest::SetUp();
        char why[256];
        ASSERT_EQ(obj_class_validate(&lisa_mmu_class, why, sizeof why), 0) << why;
        node = obj_new(&lisa_mmu_class, mmu, "mmu");
        run_mode();
        segment(0, 1, LISA_SEG_RAM_RW, 0, 0x100);
        // Limit $FE on a stack segment leaves out page 0 alone, which the map and descriptor tests
        // look for.
        segment(0, 2, LISA_SEG_RAM_RO_STACK, 0xFE, 0x180);
        segment(1, 1, LISA_SEG_RAM_RW, 0x80, 0x200);
    }

    void TearDown() override
    {
        // The node refers to the MMU, so it goes first.
        obj_free(node);
        LisaMmuTest::TearDown();
    }

    // Calls a method by name and frees the arguments afterwards. The result belongs to the caller,
    // who must free it; a refused call comes back as a value whose text is the error.
    value_t call(const char *method, std::vector<value_t> args)
    {
        obj_ref_t ref = obj_ref_member(obj_ref_t{node, nullptr, -1}, method, -1);
        value_t out = obj_call(ref, (int)args.size(), args.data());
        for (value_t &a : args)
            value_free(&a);
        return out;
    }

    static std::string text(const value_t &v, const char *key)
    {
        const value_t *e = value_map_get(&v, key);
        return e && value_text(e) ? value_text(e) : "<none>";
    }

    static uint64_t number(const value_t &v, const char *key)
    {
        const value_t *e = value_map_get(&v, key);
        // All ones stands for a missing key, which lets a test check that a key is absent.
        return e ? value_to_uint(e, nullptr) : ~0ull;
    }
};

TEST_F(LisaMmuObjectTest, TranslateWalkAndMap)
{
    value_t t = call("translate", {val_uint(4, 0x020123)});
    EXPECT_EQ(number(t, "phys"), 0x20123u);
    EXPECT_EQ(text(t, "via"), "segment");
    EXPECT_EQ(text(t, "space"), "ram");
    EXPECT_EQ(text(t, "access"), "rw");
    value_free(&t);

    // The three empty arguments take their defaults, just as leaving them out did above.
    t = call("translate", {val_uint(4, 0x040000 + 255 * 512), val_none(), val_none(), val_none()});
    EXPECT_EQ(text(t, "access"), "ro");
    value_free(&t);

    t = call("translate", {val_uint(4, 0x020000), val_none(), val_none(), val_uint(4, 1)});
    EXPECT_EQ(number(t, "phys"), 0x40000u) << "context 1";
    value_free(&t);
    // Context 4, which lisa_mmu_set_debug_context accepts for physical reads, is refused here.
    t = call("translate", {val_uint(4, 0x020000), val_none(), val_none(), val_uint(4, 4)});
    EXPECT_STREQ(value_text(&t), "context must be 0-3 (0 is the operating system's)");
    value_free(&t);

    value_t w =
        call("walk", {val_uint(4, 0x020000 + 0x10 * 512), val_none(), val_none(), val_uint(4, 1)});
    const value_t *steps = value_map_get(&w, "steps");
    ASSERT_NE(steps, nullptr);
    // Translation has one level, so the walk has a single step.
    ASSERT_EQ(steps->list.count, 1u);
    EXPECT_EQ(text(steps->list.items[0], "step"), "segment");
    EXPECT_EQ(text(steps->list.items[0], "outcome"), "hit");
    value_free(&w);
    // Page $90 is past the limit of $80 that context 1 sets for this segment; page $10 above was
    // within it.
    w = call("walk", {val_uint(4, 0x020000 + 0x90 * 512), val_none(), val_none(), val_uint(4, 1)});
    // The steps live inside w, so the pointer has to be fetched again after each free.
    steps = value_map_get(&w, "steps");
    EXPECT_EQ(text(steps->list.items[0], "reason"), "limit");
    value_free(&w);
    w = call("walk", {val_uint(4, IO + 0x8000)});
    steps = value_map_get(&w, "steps");
    EXPECT_EQ(text(steps->list.items[0], "reason"), "empty slot");
    value_free(&w);

    // Segment 1, then segment 2 from its first stack page, map in two runs.
    value_t m = call("map", {val_uint(4, 0), val_uint(8, 0x60000)});
    ASSERT_EQ(m.kind, (uint32_t)VK_LIST);
    // The range covers segments 0 to 2. Segment 0 is not set up, and page 0 of the stack segment
    // is unmapped, which keeps the two runs apart.
    ASSERT_EQ(m.list.count, 2u);
    EXPECT_EQ(number(m.list.items[0], "start"), 0x20000u);
    EXPECT_EQ(number(m.list.items[0], "size"), 0x20000u);
    EXPECT_EQ(number(m.list.items[1], "start"), 0x40000u + 512);
    EXPECT_EQ(number(m.list.items[1], "size"), 255u * 512);
    // Page 1 of a segment with origin $180 is physical page $181, or address $30200.
    EXPECT_EQ(number(m.list.items[1], "phys"), 0x181u * 512);
    EXPECT_EQ(text(m.list.items[1], "access"), "ro");
    value_free(&m);
}

TEST_F(LisaMmuObjectTest, DescriptorAndPeek)
{
    value_t d = call("descriptor", {val_uint(4, 1), val_uint(4, 2)});
    ASSERT_EQ(d.list.count, 2u);
    const value_t &stack = d.list.items[1];
    EXPECT_EQ(text(stack, "type"), "ram-ro-stack");
    // This is the origin of the segment, not its first valid page, which is listed separately.
    EXPECT_EQ(number(stack, "phys"), 0x180u * 512);
    EXPECT_EQ(number(stack, "first_page"), 1u);
    EXPECT_EQ(number(stack, "pages"), 255u);
    EXPECT_TRUE(value_map_get(&stack, "stack")->b);
    EXPECT_TRUE(value_map_get(&stack, "ro")->b);
    // Limit 0 gives the plain RAM segment all 256 pages.
    EXPECT_EQ(number(d.list.items[0], "pages"), 256u);
    value_free(&d);
    d = call("descriptor", {val_uint(4, 127), val_uint(4, 5)});
    EXPECT_EQ(d.list.count, 1u) << "stops at segment 127";
    EXPECT_EQ(number(d.list.items[0], "limit"), ~0ull) << "an invalid segment has no limit";
    value_free(&d);
    d = call("descriptor", {val_uint(4, 128)});
    EXPECT_STREQ(value_text(&d), "descriptor: segment must be 0-127");
    value_free(&d);

    ram[0x40002] = 0x5A;
    // The arguments are address, size, space and context. Context 1 turns $020002 into physical
    // $040002, the byte planted above.
    value_t p = call("peek", {val_uint(4, 0x020002), val_uint(4, 1), val_none(), val_uint(4, 1)});
    EXPECT_EQ(p.u, 0x5Au);
    value_free(&p);
    p = call("peek", {val_uint(4, 0x040002), val_uint(4, 1), val_str("physical")});
    EXPECT_EQ(p.u, 0x5Au);
    value_free(&p);
    p = call("peek", {val_uint(4, 0x200000), val_uint(4, 1), val_str("physical")});
    EXPECT_STREQ(value_text(&p), "peek: $200000 is not in installed RAM");
    value_free(&p);
    // Even context 0 is refused once it is given explicitly with a physical read.
    p = call("peek", {val_uint(4, 0x040002), val_uint(4, 1), val_str("physical"), val_uint(4, 0)});
    EXPECT_STREQ(value_text(&p), "peek: a physical read takes no context");
    value_free(&p);

    value_t s = obj_get_attribute(node, obj_class_find_member(&lisa_mmu_class, "start"));
    EXPECT_EQ(s.b, 0);
    // Frees the MMU while its node is still alive; reading an attribute must then give an error
    // text instead of using the freed MMU.
    lisa_mmu_free(mmu);
    // Cleared so that TearDown does not free the same MMU twice.
    mmu = nullptr;
    s = obj_get_attribute(node, obj_class_find_member(&lisa_mmu_class, "context"));
    EXPECT_STREQ(value_text(&s), "mmu not present");
    value_free(&s);
}

}  // namespace
}  // namespace memtest
