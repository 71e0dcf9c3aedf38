// The debugger's Mac OS views: the low-memory globals table, the
// debug.mac.globals methods, the Mac OS test, and the backtrace, application
// report, disassembly line and debug frame over a guest that built its own
// stack frames and globals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_debug.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_attach.h"
#include "core/shell/debug_frame.h"
#include "core/shell/debug_macos.h"
#include "core/shell/debug_services.h"
#include "core/system.h"
#include "support/console_capture.h"
#include "support/runtime_board.h"
#include "support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Checks the table's own order and contents first, then lookup by name, then the list method that
// reports the table to the shell. The rows compared by hand cover both ends of the table and its
// odd cases: markers of size 0, a name with two rows and an address with several names.
TEST(LowmemTable, SortedByAddressAndFoundByExactName)
{
    ASSERT_GT(lowmem_global_count, 0u);
    // Neighbours may be equal, since several names can share one address, so the order is "not
    // below" rather than "below".
    for (size_t i = 1; i < lowmem_global_count; i++)
        EXPECT_LE(lowmem_globals[i - 1].address, lowmem_globals[i].address)
            << lowmem_globals[i].name;
    EXPECT_EQ(lowmem_globals[0].address, 0x8u);
    EXPECT_STREQ(lowmem_globals[lowmem_global_count - 1].name, "LastTxGDevice");

    // A size of 0 marks a region rather than a variable. A null doc means the text is not compared
    // for that row.
    struct {
        const char *name;
        uint32_t address;
        int32_t size;
        const char *doc;
    } telling[] = {
        {"BusErrVct", 0x8, 4, "Bus error vector address"},
        {"Ticks", 0x16A, 4, "System ticks since startup"},
        {"KeyMap", 0x174, 16, "Bitmap of the keyboard state"},
        {"FileVars", 0x340, 184, "File system variables"},
        {"CurApName", 0x910, 32, "Name of the current application"},
        {"ScrapEnd", 0x980, 0, nullptr},
        {"SEVarBase", 0xC30, 0, nullptr},
        {"TimeSCSIDB", 0xB24, 2, nullptr},  // the first of its two rows
        {"MaskPtr", 0x31A, 4, nullptr},     // one of three names sharing Lo3Bytes
        {"LastTxGDevice", 0xDC4, 4, "Cached GDevice for text measuring"},
    };
    for (const auto &t : telling) {
        const lowmem_global_t *g = lowmem_lookup(t.name);
        ASSERT_NE(g, nullptr) << t.name;
        EXPECT_EQ(g->address, t.address) << t.name;
        EXPECT_EQ(g->size, t.size) << t.name;
        if (t.doc) {
            EXPECT_STREQ(g->doc, t.doc);
        }
    }
    // Every row is found by its own name except the second TimeSCSIDB.
    for (size_t i = 0; i < lowmem_global_count; i++) {
        const lowmem_global_t *g = &lowmem_globals[i];
        // The later TimeSCSIDB row is recognised by its address, $DA6. Lookup by that name must
        // give the row at $B24 instead, so a further row added at $DA6 would also land in this
        // branch.
        if (g->address == 0xDA6) {
            EXPECT_NE(lowmem_lookup(g->name), g);
            continue;
        }
        // Compares row pointers, not names: a second row under an already used name would return
        // the earlier row and fail here.
        EXPECT_EQ(lowmem_lookup(g->name), g) << g->name;
    }
    // The refused names differ from Ticks by case, by a missing last letter and by an extra one,
    // so neither a prefix match nor a case-blind match passes.
    EXPECT_EQ(lowmem_lookup("ticks"), nullptr);
    EXPECT_EQ(lowmem_lookup("Tick"), nullptr);
    EXPECT_EQ(lowmem_lookup("Ticks2"), nullptr);
    EXPECT_EQ(lowmem_lookup(""), nullptr);
    EXPECT_EQ(lowmem_lookup(nullptr), nullptr);

    value_t list{};
    debug_mac_globals_list(&list, 0, nullptr);
    ASSERT_EQ(list.kind, (uint32_t)VK_LIST);
    // One less than the rows, because the two TimeSCSIDB rows share a single entry in the list.
    EXPECT_EQ(list.list.count, lowmem_global_count - 1);
    Strings names;
    for (uint64_t i = 0; i < list.list.count; i++)
        names.push_back(list.list.items[i].s);
    // The names were copied into strings above, so the list can be released before they are
    // searched.
    value_free(&list);
    EXPECT_EQ(std::count(names.begin(), names.end(), "TimeSCSIDB"), 1);
    auto at = [&](const char *n) {
        return std::find(names.begin(), names.end(), n) - names.begin();
    };
    EXPECT_LT(at("HWCfgFlags"), at("TimeSCSIDB"));  // listed at $B24, by address
    EXPECT_LT(at("TimeSCSIDB"), at("Top2MenuItem"));
}

// A machine with RAM at 0 and a ROM at $400000; the guest image at CODE.
class DebugMacos : public testing::Test {
protected:
    static constexpr uint32_t CODE = 0x10000;
    config_t *m = nullptr;
    cpu_t *cpu = nullptr;
    // Code addresses read from the image's header: where the guest starts, the return address
    // inside the recursion, the return address of the outermost call, and where the guest parks.
    uint32_t entry = 0, after_call = 0, done = 0, bottom = 0;

    void SetUp() override
    {
        // Mode and views check are globals that outlive a machine, so they are set before the boot
        // and put back in TearDown; a test that changes the mode does not affect the next one.
        debug_mac_mode = DEBUG_MAC_AUTO;
        debug_mac_views_check = debug_mac_views_default;
        m = rtboard::boot(256);
        ASSERT_NE(m, nullptr);
        cpu = m->cpu;
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("debug_macos_stack.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), memory_buffer_ptr(m->memory, CODE));
        // The image opens with four longs, each an offset from its own start. An offset of $20
        // would give $10020 with CODE at $10000. The image must already be in RAM, because the
        // longs are read back through guest memory.
        entry = CODE + get32(CODE);
        after_call = CODE + get32(CODE + 4);
        done = CODE + get32(CODE + 8);
        bottom = CODE + get32(CODE + 12);
    }

    void TearDown() override
    {
        system_shutdown();
        debug_mac_mode = DEBUG_MAC_AUTO;
        debug_mac_views_check = nullptr;
    }

    uint32_t get32(uint32_t a) { return memory_peek_32(a); }
    void put32(uint32_t a, uint32_t v) { memory_poke_32(a, v); }

    // Runs the guest with D0 levels of recursion until it parks.
    void run_guest(uint32_t depth)
    {
        cpu->d[0] = depth;
        cpu->pc = entry;
        rtboard::run(m, 20000);
        // The run is bounded, so a guest that never parks ends in a failure here instead of a
        // hang. Callers rely on the PC being at bottom and on the stack still holding its frames.
        ASSERT_EQ(cpu->pc, bottom);
    }

    // Calls a method as the shell would, with a count and an array. The arguments are consumed:
    // they are freed once the method returns, so a caller passes fresh values. The result belongs
    // to the caller, who must free it if it holds storage.
    static value_t call(void (*method)(value_t *, int, const value_t *), std::vector<value_t> args)
    {
        value_t result{};
        method(&result, (int)args.size(), args.data());
        for (value_t &a : args)
            value_free(&a);
        return result;
    }

    static std::string error_of(value_t v)
    {
        // The text is copied before the value is freed. A value that is no error gives "(no
        // error)", so a comparison fails with readable output.
        std::string text = v.kind == VK_ERROR ? v.err : "(no error)";
        value_free(&v);
        return text;
    }

    static std::string printed(void (*print)(void))
    {
        // Cleared first, so the text returned holds nothing from earlier calls.
        tqtest::console_clear();
        print();
        return tqtest::console_text();
    }

    static std::string hex8(uint32_t v)
    {
        char b[16];
        snprintf(b, sizeof b, "$%08X", v);
        return b;
    }
};

TEST_F(DebugMacos, GlobalsReadWriteAndAddressByName)
{
    put32(0x16A, 0x00012345);  // Ticks
    for (int i = 0; i < 16; i++)
        memory_poke_8(0x174 + i, (uint8_t)(0xA0 + i));  // KeyMap

    value_t ticks = call(debug_mac_globals_read, {val_str("Ticks")});
    ASSERT_EQ(ticks.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(ticks.width, 4);
    EXPECT_TRUE(ticks.flags & VF_HEX);
    EXPECT_EQ(ticks.u, 0x12345u);

    value_t keys = call(debug_mac_globals_read, {val_str("KeyMap")});
    // A global of 16 bytes does not fit a number and comes back as a byte block, which has to be
    // freed.
    ASSERT_EQ(keys.kind, (uint32_t)VK_BYTES);
    ASSERT_EQ(keys.bytes.len, 16u);
    EXPECT_EQ(keys.bytes.data[0], 0xA0);
    EXPECT_EQ(keys.bytes.data[15], 0xAF);
    value_free(&keys);

    memory_poke_8(0x172, 0x80);  // MBState, 1 byte
    value_t state = call(debug_mac_globals_read, {val_str("MBState")});
    EXPECT_EQ(state.width, 1);
    EXPECT_EQ(state.u, 0x80u);

    EXPECT_EQ(error_of(call(debug_mac_globals_read, {val_str("ScrapEnd")})),
              "debug.mac.globals.read: 'ScrapEnd' is a region marker with no size — use "
              "debug.mac.globals.address(\"ScrapEnd\") and read memory directly");
    EXPECT_EQ(error_of(call(debug_mac_globals_read, {val_str("ticks")})),
              "debug.mac.globals.read: unknown global 'ticks'");

    // A 2-byte global takes the low 16 bits; its neighbours stay.
    put32(0xBA8, 0x11112222);
    put32(0xBAC, 0x33334444);
    value_t none = call(debug_mac_globals_write, {val_str("MBarHeight"), val_uint(4, 0x12345678)});
    EXPECT_EQ(none.kind, (uint32_t)VK_NONE);
    EXPECT_EQ(get32(0xBA8), 0x11115678u);
    EXPECT_EQ(get32(0xBAC), 0x33334444u);
    value_free(&none);
    // A signed argument is accepted too: -1 fills the four bytes with $FFFFFFFF. That value is
    // also what the refused write further down must leave in place.
    none = call(debug_mac_globals_write, {val_str("Ticks"), val_int(-1)});
    EXPECT_EQ(get32(0x16A), 0xFFFFFFFFu);
    // Reading KeyMap works, but writing it is refused, since one number cannot fill 16 bytes.
    EXPECT_EQ(error_of(call(debug_mac_globals_write, {val_str("KeyMap"), val_uint(4, 1)})),
              "debug.mac.globals.write: 'KeyMap' is 16 bytes (only 1/2/4 supported)");
    EXPECT_EQ(error_of(call(debug_mac_globals_write, {val_str("Nope"), val_uint(4, 1)})),
              "debug.mac.globals.write: unknown global 'Nope'");

    // With two rows of this name, the address given is that of the first, $B24 and not $DA6.
    value_t address = call(debug_mac_globals_address, {val_str("TimeSCSIDB")});
    EXPECT_EQ(address.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(address.width, 4);
    EXPECT_TRUE(address.flags & VF_HEX);
    EXPECT_EQ(address.u, 0xB24u);
    EXPECT_EQ(error_of(call(debug_mac_globals_address, {val_str("Nope")})),
              "debug.mac.globals.address: unknown global 'Nope'");

    // With the Macintosh views off only the list still answers.
    debug_mac_mode = DEBUG_MAC_OFF;
    const char *paths[] = {"debug.mac.globals.read", "debug.mac.globals.write",
                           "debug.mac.globals.address"};
    value_t refused[] = {call(debug_mac_globals_read, {val_str("Ticks")}),
                         call(debug_mac_globals_write, {val_str("Ticks"), val_uint(4, 0)}),
                         call(debug_mac_globals_address, {val_str("Ticks")})};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(error_of(refused[i]),
                  std::string(paths[i]) +
                      ": this machine is not running the Macintosh system (a Lisa runs Macintosh "
                      "software only under MacWorks), so Macintosh traps and globals do not "
                      "apply; debug.mac.mode = \"on\" forces them");
    // The refused write asked for 0, so the old value shows that the check comes before the store.
    EXPECT_EQ(get32(0x16A), 0xFFFFFFFFu);
    value_t list = call(debug_mac_globals_list, {});
    EXPECT_EQ(list.kind, (uint32_t)VK_LIST);
    value_free(&list);
}

TEST_F(DebugMacos, MouseGlobalsTakeTheClampedPointVFirst)
{
    // CrsrNew starts at 0, so the 1 found after the call can only come from the call.
    memory_poke_8(0x8CF, 0x01);  // CrsrCouple
    memory_poke_8(0x8CE, 0x00);  // CrsrNew
    // Mouse takes the four bytes $830 to $833; this pattern right behind it would be damaged by a
    // longer write.
    put32(0x834, 0xCAFEF00D);    // CrsrPin, right after Mouse
    EXPECT_EQ(mac_write_mouse_globals(40000, -40000), 0);
    // h = 40000 is cut to 32767 ($7FFF) and v = -40000 to -32768 ($8000). The vertical part is the
    // high word, so the long reads $80007FFF.
    for (uint32_t global : {0x828u, 0x82Cu, 0x830u})  // MTemp, RawMouse, Mouse
        EXPECT_EQ(get32(global), 0x80007FFFu) << std::hex << global;
    EXPECT_EQ(memory_peek_8(0x8CE), 0x01);
    EXPECT_EQ(get32(0x834), 0xCAFEF00Du);
    EXPECT_EQ(mac_write_mouse_globals(-5, 300), 0);
    // v = 300 is $012C and h = -5 is $FFFB in 16 bits.
    EXPECT_EQ(get32(0x830), 0x012CFFFBu);
}

TEST_F(DebugMacos, MouseInjectionWithoutAMachineMouse)
{
    // Global mode clamps to 16 bits; default mode without a hardware mouse
    // writes the globals too.
    struct {
        int h, v, mode, answer;
        uint32_t mouse;  // Mouse global afterwards, v then h
    } cases[] = {
        {40000, -40000, 2, 0, 0x80007FFF},
        {12, 34, 1, 0, 0x0022000C},
        {-1, -2, 9, -1, 0x0022000C},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mac_inject_mouse(c.h, c.v, c.mode), c.answer) << c.mode;
        EXPECT_EQ(get32(0x830), c.mouse) << c.mode;
        EXPECT_EQ(get32(0x828), c.mouse) << c.mode;  // MTemp
    }
    tqtest::console_clear();
    // Mode 3 insists on a hardware mouse, so it fails with a message, where mode 1 falls back to
    // the globals.
    EXPECT_EQ(mac_inject_mouse(3, 4, 3), -1);
    EXPECT_EQ(tqtest::console_text(), "Error: no mouse device available for hardware injection.\n");
    // Without a 68K MMU the aux mode falls back to the global write.
    tqtest::console_clear();
    EXPECT_EQ(mac_inject_mouse(7, 8, 4), 0);
    EXPECT_EQ(tqtest::console_text(),
              "set-mouse --aux: MMU not enabled; falling back to active-SoA write.\n");
    EXPECT_EQ(get32(0x82C), 0x00080007u);  // RawMouse
}

TEST_F(DebugMacos, AuxMouseWritesTheUserAddressSpaceThroughItsRootPointer)
{
    // A user address space whose page 0 lives at physical $20000: two
    // short levels of 10 bits, 4 KB pages, tables at $30000 and $31000.
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    // The MMU works on the machine's own RAM, so the tables and pages poked below are what its
    // table walk reads.
    mmu_t *ctx = mmu_create(ram, 256 * 1024, 256 * 1024, nullptr, 0, 0x40000000, 0x50000000);
    ASSERT_NE(ctx, nullptr);
    cpu->mmu = ctx;
    // The low two bits of a descriptor give its type: 2 points to a further table of short
    // descriptors, 1 maps a page. Entry 0 of the root table therefore leads to the table at
    // $31000, whose entry 0 maps logical page 0 to $20000.
    put32(0x30000, 0x31000 | 2);
    put32(0x31000, 0x20000 | 1);
    // Enable bit, page size 2^12, then two index fields of 10 bits: 12 + 10 + 10 uses up the 32
    // address bits.
    ctx->tc = 0x80000000u | 12 << 20 | 10 << 12 | 10 << 8;
    // The upper long holds the limit and descriptor type 2, the lower long the address of the root
    // table.
    ctx->crp = (uint64_t)0x7FFF0002 << 32 | 0x30000;
    ctx->enabled = 1;
    memory_poke_8(0x208CF, 0x01);  // CrsrCouple as the user space holds it

    tqtest::console_clear();
    // The MMU is on but no user root has been recorded, so the call only prints its hint and still
    // answers 0. The zero at $20830 shows that CRP itself was not used in its place.
    EXPECT_EQ(mac_inject_mouse(5, 6, 4), 0);
    EXPECT_EQ(tqtest::console_text(), "set-mouse --aux: no user-mode CRP observed yet; run the "
                                      "guest into user mode first.\n");
    EXPECT_EQ(get32(0x20830), 0u);

    ctx->user_root = ctx->crp;  // as a user-mode access records it
    // A marker at physical $830, where a write that skipped the user tables would land. Through
    // them, $830 becomes $20830.
    put32(0x830, 0x11112222);
    tqtest::console_clear();
    EXPECT_EQ(mac_inject_mouse(5, 6, 4), 0);
    EXPECT_EQ(tqtest::console_text(), "set-mouse --aux: wrote MTemp/RawMouse/Mouse = (h=5, v=6) "
                                      "via MAE CRP $00030000 (7/7 writes ok)\n");
    for (uint32_t global : {0x828u, 0x82Cu, 0x830u})
        EXPECT_EQ(get32(0x20000 + global), 0x00060005u) << std::hex << global;
    EXPECT_EQ(memory_peek_8(0x208CE), 0x01);  // CrsrNew
    EXPECT_EQ(get32(0x830), 0x11112222u) << "the supervisor's view is left alone";

    // A page the user tables do not map takes no write.
    put32(0x31000, 0);
    tqtest::console_clear();
    EXPECT_EQ(mac_inject_mouse(1, 2, 4), 0);
    EXPECT_EQ(tqtest::console_text(), "set-mouse --aux: wrote MTemp/RawMouse/Mouse = (h=1, v=2) "
                                      "via MAE CRP $00030000 (0/7 writes ok)\n");
    // The MMU was attached by hand, so it is detached before it is freed and TearDown finds no
    // dangling pointer in the CPU.
    cpu->mmu = nullptr;
    mmu_free(ctx);
}

TEST_F(DebugMacos, MouseButtonInGlobalModeWritesMBStateAndMBTicks)
{
    put32(0x16A, 1000);  // Ticks
    mac_inject_mouse_button(1, 2);
    EXPECT_EQ(memory_peek_8(0x172), 0x00);  // pressed is active low
    // MBTicks is set 100 ticks past Ticks: 1000 gives 1100, and the release below at 2000 gives
    // 2100.
    EXPECT_EQ(get32(0x16E), 1100u);
    put32(0x16A, 2000);
    mac_inject_mouse_button(0, 2);
    EXPECT_EQ(memory_peek_8(0x172), 0x80);
    EXPECT_EQ(get32(0x16E), 2100u);
    mac_inject_mouse_button(1, 5);  // no such mode: nothing changes
    EXPECT_EQ(memory_peek_8(0x172), 0x80);
}

TEST_F(DebugMacos, MouseTracePrintsChangesOncePerEmulatedSecond)
{
    scheduler_t *s = m->scheduler;
    // Fires the events due within the next ns without running the CPU.
    auto advance = [s](uint64_t ns) {
        // Converts nanoseconds to cycles, multiplying before dividing so that whole cycles are not
        // lost to rounding.
        uint64_t target = s->core.cycle_base + ns * s->frequency / 1000000000ull;
        // Only the head of the queue is looked at, which relies on the queue being ordered by due
        // time. The head is read again each time round, so an event that requeues itself inside
        // the window fires again.
        while (s->events && s->events->due <= target) {
            // The clock is moved to the event's due time before the dispatch, so the callback sees
            // that moment as now and not the end of the window.
            s->core.cycle_base = s->events->due;
            scheduler_dispatch(&s->events, s->core.cycle_base);
        }
        s->core.cycle_base = target;
    };
    put32(0x830, 0x00140028);  // Mouse: v=20, h=40
    tqtest::console_clear();
    mac_trace_mouse_set(nullptr, true);
    mac_trace_mouse_set(nullptr, true);  // already on: still one event
    // Stops 1 ms short of the first second; the next step of 2 ms crosses it, so the period is
    // pinned from both sides.
    advance(999000000);
    EXPECT_EQ(tqtest::console_text(), "");
    advance(2000000);
    EXPECT_EQ(tqtest::console_text(), "[trace-mouse] h=40 v=20\n");
    advance(1000000000);  // unchanged: silent
    EXPECT_EQ(tqtest::console_text(), "[trace-mouse] h=40 v=20\n");
    // The halves are signed: $FFFE is v = -2 and $0005 is h = 5.
    put32(0x830, 0xFFFE0005);
    advance(1000000000);
    EXPECT_EQ(tqtest::console_text(), "[trace-mouse] h=40 v=20\n[trace-mouse] h=5 v=-2\n");
    EXPECT_TRUE(scheduler_is_pending(s, mac_trace_mouse_tick));
    mac_trace_mouse_set(nullptr, false);
    EXPECT_FALSE(scheduler_is_pending(s, mac_trace_mouse_tick));
    // The point changes again and three seconds pass, so a tick that was still queued would print
    // a line.
    put32(0x830, 0);
    advance(3000000000ull);
    EXPECT_EQ(tqtest::console_text(), "[trace-mouse] h=40 v=20\n[trace-mouse] h=5 v=-2\n");
}

TEST_F(DebugMacos, MacOsTestFollowsRomBaseAndTheLineAVector)
{
    const uint32_t rom_base = 0x400000;
    // The vector counts when it points into the ROM, or into the system heap from SysZone up to
    // but not including ApplZone. $1800 lies between $1000 and $2000, while $2000 itself does not,
    // and reversed zones leave no range at all. Only the low 24 bits matter in the row with
    // $FF400100, which is $400100.
    struct {
        const char *what;
        uint32_t rom_base_global, vector, sys_zone, appl_zone;
        int mode;
        bool active;
    } cases[] = {
        {"ROMBase still 0", 0, rom_base + 0x100, 0, 0, DEBUG_MAC_AUTO, false},
        {"dispatcher in ROM", rom_base, rom_base + 0x100, 0, 0, DEBUG_MAC_AUTO, true},
        {"24-bit vector with high byte", rom_base, 0xFF400100, 0, 0, DEBUG_MAC_AUTO, true},
        {"dispatcher in the system heap", rom_base, 0x1800, 0x1000, 0x2000, DEBUG_MAC_AUTO, true},
        {"vector at the application zone", rom_base, 0x2000, 0x1000, 0x2000, DEBUG_MAC_AUTO, false},
        {"zones reversed", rom_base, 0x1800, 0x2000, 0x1000, DEBUG_MAC_AUTO, false},
        {"ROMBase not at the ROM", 0x8000, rom_base + 0x100, 0, 0, DEBUG_MAC_AUTO, false},
        {"forced on", 0, 0, 0, 0, DEBUG_MAC_ON, true},
        {"forced off", rom_base, rom_base + 0x100, 0, 0, DEBUG_MAC_OFF, false},
    };
    // ROMBase is also checked by what it points at, so $8000 gets contents that differ from the
    // first long of the ROM.
    memory_poke_32(0x8000, 0x12345678);  // not what the ROM starts with
    for (const auto &c : cases) {
        // All four globals are written for each row, so no row inherits a value from the one
        // before. $28 is the line-A vector, exception 10 times 4 bytes.
        put32(0x2AE, c.rom_base_global);
        put32(0x28, c.vector);
        put32(0x2A6, c.sys_zone);
        put32(0x2AA, c.appl_zone);
        debug_mac_mode = c.mode;
        EXPECT_EQ(debug_mac_active(), c.active) << c.what;
    }
}

TEST_F(DebugMacos, BacktraceFollowsTheGuestsFrameChain)
{
    run_guest(3);
    // Frames of 8 bytes plus the 4-byte return address, from SP $3F000.
    const uint32_t f1 = 0x3EFF8, f2 = 0x3EFEC, f3 = 0x3EFE0;
    ASSERT_EQ(cpu->a[6], f3);
    char line[160];
    debug_disasm_line(bottom, line, sizeof line);
    // Row 0 is the disassembled instruction at the PC. The inner frames return into the recursion
    // at after_call; only the outermost, f1, returns to done.
    std::string want = "\n=== Target 68K backtrace ===\n#0  " + std::string(line) + "\n" + "#1  " +
                       hex8(after_call) + "  (frame " + hex8(f3) + ")\n" + "#2  " +
                       hex8(after_call) + "  (frame " + hex8(f2) + ")\n" + "#3  " + hex8(done) +
                       "  (frame " + hex8(f1) + ")\n";
    EXPECT_EQ(printed(mac_backtrace), want);

    // A chain that loops back stops at the first frame seen twice.
    put32(f1, f2);
    std::string looped = printed(mac_backtrace);
    EXPECT_NE(looped.find("#3  " + hex8(done)), std::string::npos) << looped;
    EXPECT_EQ(looped.find("#4"), std::string::npos) << looped;
    // A return address of 0 ends the chain before its frame is printed.
    put32(f2 + 4, 0);
    std::string cut = printed(mac_backtrace);
    EXPECT_NE(cut.find("#1  "), std::string::npos) << cut;
    EXPECT_EQ(cut.find("#2"), std::string::npos) << cut;
    // An odd frame pointer prints only the PC line.
    cpu->a[6] = f3 + 1;
    EXPECT_EQ(printed(mac_backtrace).find("#1"), std::string::npos);
}

TEST_F(DebugMacos, BacktraceStopsAfterSixteenFrames)
{
    // Twenty levels exceed the limit of 16 frames, so the cut comes from the limit and not from
    // the end of the chain.
    run_guest(20);
    std::string text = printed(mac_backtrace);
    EXPECT_NE(text.find("#16  " + hex8(after_call)), std::string::npos) << text;
    EXPECT_EQ(text.find("#17"), std::string::npos) << text;
    // A blank line, the heading and 17 rows: row 0 for the PC plus the 16 frames.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 17) << text;
}

TEST_F(DebugMacos, ApplicationReportReadsTheGuestsGlobals)
{
    run_guest(2);
    // The size is limit minus start: $2C200 - $20000 = $C200, or 49664 bytes, and divided by 1024
    // that is 48.5 KB.
    EXPECT_EQ(printed(mac_current_app), "\n=== Current Mac application ===\n"
                                        "--- Current Application Info ---\n"
                                        "Name: TestApp\n"
                                        "\n--- Memory Map ---\n"
                                        "Application Partition Start: $00020000\n"
                                        "Application Partition Limit: $0002C200\n"
                                        "  Heap Start:                $00020000\n"
                                        "  A5 World (CurrentA5):      $00030000\n"
                                        "  Stack Base:                $0003F000 (grows downwards)\n"
                                        "Total Partition Size:        49664 bytes (48.5 KB)\n");

    put32(0x130, 0x1FF00);      // ApplLimit below ApplZone
    memory_poke_8(0x910, 200);  // a length byte beyond the 63 the report reads
    // Fills 80 bytes, more than the report may read, so the name is ended by the limit of 63 and
    // not by a zero byte.
    for (uint32_t i = 0; i < 80; i++)
        memory_poke_8(0x911 + i, 'A');
    std::string text = printed(mac_app_info);
    EXPECT_NE(text.find("Total Partition Size:        <invalid: heap limit $0001FF00 < start "
                        "$00020000>\n"),
              std::string::npos)
        << text;
    size_t name = text.find("Name: ");
    ASSERT_NE(name, std::string::npos);
    // The 6 is the length of "Name: "; what remains up to the line end is the name itself.
    EXPECT_EQ(text.find('\n', name) - name - 6, 63u) << text;
}

TEST_F(DebugMacos, DisassemblyLineAndFrameRowsBeforeThePc)
{
    run_guest(1);
    char line[160];
    // The answer is the instruction's length in bytes, so adding 2 gives the address of the RTS
    // that follows.
    EXPECT_EQ(debug_disasm_line(after_call, line, sizeof line), 2);
    EXPECT_EQ(std::string(line), hex8(after_call) + "  4e5e  UNLK      A6");
    EXPECT_EQ(debug_disasm_line(after_call + 2, line, sizeof line), 2);
    EXPECT_EQ(std::string(line), hex8(after_call + 2) + "  4e75  RTS");
    // Twelve bytes hold 11 characters and the terminator: the nine of the address and the two
    // blanks after it.
    char small[12];
    debug_disasm_line(after_call, small, sizeof small);
    EXPECT_EQ(std::string(small), (hex8(after_call) + "  4e5e").substr(0, 11));

    const cpu_debug_ops_t *ops = system_cpu_debug();
    ASSERT_NE(ops, nullptr);
    // Builds a frame and returns the addresses of its rows. The arguments are, in order, start
    // address, row count and rows before the PC; the addresses are copied out before the frame is
    // freed.
    auto frame_rows = [&](std::vector<value_t> args) {
        value_t frame{};
        debug_frame_build(&frame, ops, "cpu.frame", (int)args.size(), args.data());
        for (value_t &a : args)
            value_free(&a);
        std::vector<uint32_t> rows;
        EXPECT_EQ(frame.kind, (uint32_t)VK_MAP);
        if (value_t *list = value_map_get(&frame, "rows"))
            for (uint64_t i = 0; i < list->list.count; i++)
                rows.push_back((uint32_t)value_map_get(&list->list.items[i], "addr")->i);
        value_free(&frame);
        return rows;
    };
    // Three instructions of two bytes each lie right before the PC.
    std::vector<uint32_t> rows = frame_rows({val_none(), val_int(8), val_int(3)});
    ASSERT_EQ(rows.size(), 8u);
    // Three instructions back at 2 bytes each is bottom - 6, which puts the PC in row 3.
    EXPECT_EQ(rows[0], bottom - 6);
    EXPECT_EQ(rows[3], bottom);
    // Before is cut to one less than the rows.
    rows = frame_rows({val_none(), val_int(2), val_int(5)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], bottom);
    // A start address wins over rows before; defaults are 32 rows at the PC.
    rows = frame_rows({val_int(entry), val_int(4), val_int(3)});
    EXPECT_EQ(rows[0], entry);
    rows = frame_rows({});
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[0], bottom);
    // Nothing below address 0 to decode from: the rows start at the PC.
    cpu->pc = 0;
    rows = frame_rows({val_none(), val_int(4), val_int(2)});
    EXPECT_EQ(rows[0], 0u);

    value_t refused{};
    cpu_debug_ops_t empty{};
    debug_frame_build(&refused, &empty, "cpu.frame", 0, nullptr);
    EXPECT_EQ(error_of(refused), "cpu.frame: CPU not initialised");
}

TEST(DebugMacosNoMachine, PrintsShortFormsWithoutAMachine)
{
    // The short forms appear only without a machine, so this test depends on earlier fixtures
    // having shut theirs down.
    ASSERT_EQ(system_config_peek(), nullptr);
    tqtest::console_clear();
    mac_backtrace();
    EXPECT_EQ(tqtest::console_text(), "\n=== Target 68K backtrace ===\n(CPU not initialized)\n");
    tqtest::console_clear();
    mac_app_info();
    EXPECT_NE(tqtest::console_text().find("Name: \n"), std::string::npos);
    EXPECT_NE(tqtest::console_text().find("Total Partition Size:        0 bytes (0.0 KB)\n"),
              std::string::npos);
    char line[160];
    // With no memory to read, the opcode shows as question marks, but the length is still 2, so a
    // caller stepping through lines keeps moving.
    EXPECT_EQ(debug_disasm_line(0x1000, line, sizeof line), 2);
    EXPECT_EQ(std::string(line), "$00001000  ????  ILLEGAL");
}

}  // namespace
