/*
 * Reads and writes the Macintosh system globals in guest memory, and builds on them a backtrace,
 * an application report, mouse injection and a mouse trace. Names become addresses through
 * lowmem_lookup(), and reads in the supervisor's view then pass through debug_phys_addr(). The
 * debug.mac.globals read, write and address methods first go through named_global(), which refuses
 * when the Macintosh views do not apply. Mouse requests enter at mac_inject_mouse(), which picks
 * between real device motion and direct writes to the globals. The mouse trace is a scheduler
 * event that schedules its own successor.
 */
#include "core/shell/debug_macos.h"

#include <cstdarg>
#include <cstdlib>
#include <initializer_list>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"
#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_attach.h"
#include "core/shell/debug_frame.h"
#include "core/shell/debug_parse.h"
#include "core/shell/debug_services.h"
#include "core/system.h"

namespace {

constexpr int MAX_FRAMES = 16;
constexpr int MAX_WIDE_READ = 256;
constexpr uint32_t ROM_BASE_GLOBAL = 0x2AE;
constexpr uint32_t LINE_A_VECTOR = 0x28;
constexpr uint32_t SYS_ZONE_GLOBAL = 0x2A6;
constexpr uint32_t APPL_ZONE_GLOBAL = 0x2AA;

// Null without a machine. The peek helpers test it on each call, so they can be used before a
// machine exists.
memory_t *current_map()
{
    config_t *m = system_config_peek();
    return m ? m->memory : nullptr;
}

// Guest memory as the globals see it: through the forced data translation,
// without side effects, 0 without a memory map.
uint32_t peek_32(uint32_t address)
{
    return current_map() ? memory_peek_32(debug_phys_addr(address)) : 0;
}

uint16_t peek_16(uint32_t address)
{
    return current_map() ? memory_peek_16(debug_phys_addr(address)) : 0;
}

uint8_t peek_8(uint32_t address)
{
    return current_map() ? memory_peek_8(debug_phys_addr(address)) : 0;
}

// An unknown name and a missing memory map both read as 0, so a caller that must tell these from a
// stored zero checks lowmem_lookup() first, as mac_app_info() does.
uint32_t global_32(const char *name)
{
    const lowmem_global_t *g = lowmem_lookup(name);
    return g ? peek_32(g->address) : 0;
}

// The global a method's first argument names, once the Macintosh views
// apply; NULL with *result set to the refusal otherwise.
const lowmem_global_t *named_global(value_t *result, int argc, const value_t *args,
                                    const char *path)
{
    if (debug_mac_views_refuse(result, path))
        return nullptr;
    // A missing or non-string name stays null, for which lowmem_lookup() answers null, so it ends
    // in the unknown-global error below.
    const char *name = argc > 0 && args && args[0].kind == VK_STRING ? args[0].s : nullptr;
    const lowmem_global_t *g = lowmem_lookup(name);
    if (!g)
        *result = val_error("%s: unknown global '%s'", path, name ? name : "");
    return g;
}

// The debugger's write when the CPU has a forced data translation (the
// PowerPC); otherwise the CPU's own write, so device handlers and
// watchpoints see it.
void write_global(uint32_t address, int size, uint32_t value)
{
    // size must be 1, 2 or 4, since anything other than 1 or 2 is written as a long. The value is
    // cut to that width: 0x1FF written to a one-byte global stores 0xFF.
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (ops && ops->translate_data_forced) {
        uint32_t physical = debug_phys_addr(address);
        if (size == 1)
            memory_poke_8(physical, (uint8_t)value);
        else if (size == 2)
            memory_poke_16(physical, (uint16_t)value);
        else
            memory_poke_32(physical, value);
        return;
    }
    if (size == 1)
        memory_cpu_write_8(address, (uint8_t)value);
    else if (size == 2)
        memory_cpu_write_16(address, (uint16_t)value);
    else
        memory_cpu_write_32(address, value);
}

// The guest keeps each coordinate as a signed 16-bit word; without the clamp 40000 would be stored
// as -25536.
int clamp_coordinate(int c)
{
    return c < -32768 ? -32768 : c > 32767 ? 32767 : c;
}

constexpr uint64_t TRACE_PERIOD_NS = 1000000000;
constexpr uint64_t TRACE_VALID = 1ull << 32;  // tells a real last position from "none yet"
constexpr int MOUSE_MODE_DEFAULT = 1, MOUSE_MODE_GLOBAL = 2, MOUSE_MODE_HW = 3, MOUSE_MODE_AUX = 4;

// The ADB mouse or the compact Macs' quadrature mouse.
bool machine_has_mouse()
{
    config_t *m = system_config_peek();
    return m && (m->adb || m->mouse);
}

// The current position as the guest's MTemp holds it.
int inject_default(int h, int v)
{
    const lowmem_global_t *temp = lowmem_lookup("MTemp");
    if (!temp) {
        console_printf("Error: could not resolve MTemp.\n");
        return -1;
    }
    // A point is stored with the vertical word first. The casts restore the sign: 0xFFF6 is -10,
    // not 65526.
    const int cur_v = (int16_t)peek_16(temp->address);
    const int cur_h = (int16_t)peek_16(temp->address + 2);
    int dx = 0, dy = 0;
    system_mouse_pending_motion(&dx, &dy);
    // With no mouse device to carry the motion, the point is written straight into the globals.
    if (!machine_has_mouse())
        return mac_write_mouse_globals(h, v);
    // Motion the guest has not yet taken counts as already made, so a
    // repeated move to the same point adds nothing.
    const int move_h = h - (cur_h + dx), move_v = v - (cur_v + dy);
    // For h = 100 with 60 in MTemp and 15 still pending, the motion sent is 25. When both
    // differences are zero no event is sent.
    if (move_h || move_v)
        system_mouse_motion(move_h, move_v);
    return 0;
}

// Where the mouse globals are written: the supervisor's view of memory, or
// a user address space behind a root pointer (writes there can miss).
struct mouse_space_t {
    mmu_t *mmu = nullptr;  // null: the supervisor's view
    uint64_t root = 0;
    // write() counts attempts and successes here so that inject_aux() can report how many writes
    // reached memory.
    int tried = 0, ok = 0;

    uint8_t read8(uint32_t logical, uint8_t missing) const
    {
        if (!mmu)
            return peek_8(logical);
        uint32_t physical = 0;
        // missing is answered when the user's tables do not map the address, which keeps an
        // unmapped byte apart from a stored zero.
        return mmu030_translate_root(mmu, logical, root, &physical) ? mmu_phys_read8(mmu, physical)
                                                                    : missing;
    }

    void write(uint32_t logical, uint16_t value, int size)
    {
        tried++;
        // In the supervisor's view a write counts as successful without a check; only writes
        // behind a root pointer can fail to count.
        if (!mmu) {
            const uint32_t physical = debug_phys_addr(logical);
            if (size == 1)
                memory_poke_8(physical, (uint8_t)value);
            else
                memory_poke_16(physical, value);
            ok++;
            return;
        }
        uint32_t physical = 0;
        // The physical address is used only after the translation succeeds, and ok grows only if
        // the write succeeds as well. size is 1 or 2 here.
        if (mmu030_translate_root(mmu, logical, root, &physical) &&
            (size == 1 ? mmu_phys_write8(mmu, physical, (uint8_t)value)
                       : mmu_phys_write16(mmu, physical, value)))
            ok++;
    }
};

// Checks just the names write_mouse_points() cannot do without. Mouse and CrsrCouple are optional
// and are handled there.
bool mouse_globals_known()
{
    if (lowmem_lookup("MTemp") && lowmem_lookup("RawMouse") && lowmem_lookup("CrsrNew"))
        return true;
    console_printf("Error: could not resolve mouse-related globals.\n");
    return false;
}

// MTemp, RawMouse and Mouse (when known) take the point, v then h; CrsrNew
// takes CrsrCouple's byte, so the cursor follows at the next interrupt when
// it is coupled to the mouse. Needs mouse_globals_known().
void write_mouse_points(mouse_space_t &space, int h, int v)
{
    for (const char *name : {"MTemp", "RawMouse", "Mouse"}) {
        const lowmem_global_t *g = lowmem_lookup(name);
        if (!g)
            continue;
        space.write(g->address, (uint16_t)v, 2);
        space.write(g->address + 2, (uint16_t)h, 2);
    }
    const lowmem_global_t *couple = lowmem_lookup("CrsrCouple");
    // CrsrCouple is read through the same space as the writes, so a user environment's own flag is
    // used. If it is unknown or unmapped, CrsrNew gets 0xFF and the cursor is marked as changed.
    space.write(lowmem_lookup("CrsrNew")->address,
                couple ? space.read8(couple->address, 0xFF) : 0xFF, 1);
}

// A Macintosh environment in a user-mode address space keeps its globals
// behind the user root pointer, not the supervisor's view that
// debug_phys_addr gives.
int inject_aux(int h, int v)
{
    if (!mouse_globals_known())
        return -1;
    config_t *m = system_config_peek();
    cpu_t *cpu = m ? m->cpu : nullptr;
    // Without an enabled MMU there is no separate user address space, so the ordinary view is
    // written instead.
    if (!cpu || !cpu->mmu || !cpu->mmu->enabled) {
        console_printf("set-mouse --aux: MMU not enabled; falling back to active-SoA write.\n");
        return mac_write_mouse_globals(h, v);
    }
    mmu_t *mmu = cpu->mmu;
    const uint64_t root = mmu->user_root;
    // Zero means no user root pointer has been recorded yet, so there are no tables to translate
    // through.
    if (!root) {
        console_printf("set-mouse --aux: no user-mode CRP observed yet; run the guest into user "
                       "mode first.\n");
        return 0;
    }
    mouse_space_t space{cpu->mmu, root};
    write_mouse_points(space, h, v);
    console_printf("set-mouse --aux: wrote MTemp/RawMouse/Mouse = (h=%d, v=%d) via MAE CRP $%08X "
                   "(%d/%d writes ok)\n",
                   h, v, (uint32_t)root, space.ok, space.tried);
    return 0;
}

}  // namespace

// Logical to physical for the debugger's own accesses. A CPU without a forced data translation
// gets the address back unchanged, and so does an address the translation reports as invalid.
uint32_t debug_phys_addr(uint32_t address)
{
    const cpu_debug_ops_t *ops = system_cpu_debug();
    if (!ops || !ops->translate_data_forced)
        return address;
    int valid = 1;
    uint32_t physical = ops->translate_data_forced(ops->cpu, address, &valid);
    return valid ? physical : address;
}

// Decides whether the guest is running Macintosh system software. A forced mode wins, a Lisa MMU
// answers for itself, and otherwise the globals and the ROM must agree with each other.
bool debug_mac_active(void)
{
    if (debug_mac_mode == DEBUG_MAC_ON)
        return true;
    if (debug_mac_mode == DEBUG_MAC_OFF)
        return false;
    if (lisa_mmu_current())
        return lisa_mmu_mac_env();
    config_t *m = system_config_peek();
    memory_t *map = m ? m->memory : nullptr;
    const uint8_t *rom = memory_rom_ptr(map);
    uint32_t rom_size = memory_rom_size(map);
    // The comparison below needs the first four ROM bytes.
    if (!rom || rom_size < 4)
        return false;
    // ROMBase must be set and must lead to memory whose first long equals the ROM's own, assembled
    // big-endian. A stray value in low memory is unlikely to pass both tests.
    uint32_t rom_base = peek_32(ROM_BASE_GLOBAL);
    uint32_t rom_first = (uint32_t)rom[0] << 24 | (uint32_t)rom[1] << 16 | rom[2] << 8 | rom[3];
    if (rom_base == 0 || peek_32(rom_base) != rom_first)
        return false;
    // The remaining test concerns the 68K line-A vector, so on a PowerPC the ROM match alone
    // decides.
    if (m->is_ppc)
        return true;
    // The line-A dispatcher lives in ROM, or, once the system patches it,
    // in the system heap.
    uint32_t mask = rom_base < 0x1000000 ? 0xFFFFFFu : 0xFFFFFFFFu;
    // A ROM base below 16 MB indicates 24-bit addressing, where the top byte of a pointer is not
    // part of the address. The mask removes it before comparing: 0x80001234 becomes 0x1234.
    uint32_t vector = peek_32(LINE_A_VECTOR) & mask;
    uint32_t sys_zone = peek_32(SYS_ZONE_GLOBAL) & mask;
    uint32_t appl_zone = peek_32(APPL_ZONE_GLOBAL) & mask;
    if (sys_zone < appl_zone && vector >= sys_zone && vector < appl_zone)
        return true;
    // One unsigned comparison checks both ends of the ROM. With base 0x400000 and size 0x20000,
    // vector 0x40A000 gives 0xA000 and passes; 0x3FF000 wraps to 0xFFFFF000 and fails.
    return vector - (rom_base & mask) < rom_size;
}

void console_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    debug_vprintf(format, ap);
    va_end(ap);
}

// Follows the chain of A6 frames that LINK builds: the long at the frame is the caller's A6 and
// the long at frame + 4 is the return address. Code that sets up no frame does not appear, except
// for the current instruction, which is printed as #0 from the PC.
void mac_backtrace(void)
{
    console_printf("\n=== Target 68K backtrace ===\n");
    uint32_t pc = 0, frame = 0;
    if (!debug_reg_value("pc", &pc) || !debug_reg_value("a6", &frame)) {
        console_printf("(CPU not initialized)\n");
        return;
    }
    char line[160];
    debug_disasm_line(pc, line, sizeof line);
    console_printf("#0  %s\n", line);
    const uint32_t mask = memory_address_mask;
    uint32_t seen[MAX_FRAMES];
    int seen_count = 0;
    for (int depth = 1; depth <= MAX_FRAMES; depth++) {
        // A usable frame pointer is even, at least 0x100 and within the address mask. The walk
        // ends quietly at the first one that is not, since A6 may hold unrelated data.
        if (frame == 0 || (frame & 1) || frame < 0x100 || frame > mask)
            break;
        // A frame met before means the chain loops; without this test the same entries would
        // repeat up to the depth limit.
        bool repeated = false;
        for (int i = 0; i < seen_count; i++)
            repeated = repeated || seen[i] == frame;
        if (repeated || !current_map())
            break;
        if (seen_count < MAX_FRAMES)
            seen[seen_count++] = frame;
        uint32_t saved = peek_32(frame);
        uint32_t ret = peek_32(frame + 4);
        // Checked before printing, so a frame whose return address is zero or outside the address
        // space ends the list without a line of its own.
        if (ret == 0 || ret > mask)
            break;
        console_printf("#%d  $%08X  (frame $%08X)\n", depth, ret, frame);
        frame = saved;
    }
}

void mac_current_app(void)
{
    console_printf("\n=== Current Mac application ===\n");
    mac_app_info();
}

// Prints the application's name and its partition from the globals. It does not check whether the
// Macintosh views apply, so on another system the figures are whatever those addresses hold.
void mac_app_info(void)
{
    console_printf("--- Current Application Info ---\n");
    char name[64] = "";
    const lowmem_global_t *ap_name = lowmem_lookup("CurApName");
    if (ap_name && current_map()) {
        // The name is a Pascal string: a length byte, then the characters. The limit of 63 leaves
        // room for the terminating zero in the 64-byte buffer.
        unsigned length = peek_8(ap_name->address);
        if (length > 63)
            length = 63;
        for (unsigned i = 0; i < length; i++)
            name[i] = (char)peek_8(ap_name->address + 1 + i);
        name[length] = 0;
    }
    console_printf("Name: %s\n", name);
    console_printf("\n--- Memory Map ---\n");
    // global_32() would give 0 for an unknown name, which would look like a real address in the
    // report, so the names are checked first.
    if (!lowmem_lookup("ApplZone") || !lowmem_lookup("ApplLimit") || !lowmem_lookup("CurrentA5") ||
        !lowmem_lookup("CurStackBase")) {
        console_printf("(ApplZone/ApplLimit/CurrentA5/CurStackBase missing from the globals "
                       "table)\n");
        return;
    }
    uint32_t start = global_32("ApplZone");
    uint32_t limit = global_32("ApplLimit");
    uint32_t a5 = global_32("CurrentA5");
    uint32_t stack = global_32("CurStackBase");
    console_printf("Application Partition Start: $%08X\n", start);
    console_printf("Application Partition Limit: $%08X\n", limit);
    console_printf("  Heap Start:                $%08X\n", start);
    console_printf("  A5 World (CurrentA5):      $%08X\n", a5);
    console_printf("  Stack Base:                $%08X (grows downwards)\n", stack);
    // The sizes are unsigned, so subtracting here would turn a limit below the start into a huge
    // number.
    if (limit < start) {
        console_printf("Total Partition Size:        <invalid: heap limit $%08X < start $%08X>\n",
                       limit, start);
        return;
    }
    uint32_t size = limit - start;
    // Whole kilobytes and one truncated decimal in integer arithmetic: 393728 bytes give 384, and
    // the remaining 512 * 10 >> 10 gives 5, printed as 384.5 KB.
    console_printf("Total Partition Size:        %u bytes (%u.%u KB)\n", size, size >> 10,
                   ((size & 1023) * 10) >> 10);
}

void debug_mac_globals_read(value_t *result, int argc, const value_t *args)
{
    const lowmem_global_t *g = named_global(result, argc, args, "debug.mac.globals.read");
    if (!g)
        return;
    // Sizes 1, 2 and 4 are answered as a number of that width; other positive sizes come back as
    // raw bytes, such as the 16 of KeyMap. Region markers of size 0, such as ScrapEnd, are
    // refused.
    if (g->size == 4 || g->size == 2 || g->size == 1) {
        uint32_t value = g->size == 4   ? peek_32(g->address)
                         : g->size == 2 ? peek_16(g->address)
                                        : peek_8(g->address);
        *result = val_uint((uint8_t)g->size, value);
        result->flags |= VF_HEX;
        return;
    }
    if (g->size <= 0) {
        *result = val_error("debug.mac.globals.read: '%s' is a region marker with no size — use "
                            "debug.mac.globals.address(\"%s\") and read memory directly",
                            g->name, g->name);
        return;
    }
    // Keeps the copy within the buffer below; the largest global in the table, FileVars with 184
    // bytes, fits.
    if (g->size > MAX_WIDE_READ) {
        *result = val_error("debug.mac.globals.read: '%s' is %d bytes (max %zu)", g->name, g->size,
                            (size_t)MAX_WIDE_READ);
        return;
    }
    uint8_t bytes[MAX_WIDE_READ];
    // Each byte is translated on its own, so a global that crosses a page boundary is read
    // correctly.
    for (int i = 0; i < g->size; i++)
        bytes[i] = peek_8(g->address + (uint32_t)i);
    *result = val_bytes(bytes, (size_t)g->size);
}

void debug_mac_globals_write(value_t *result, int argc, const value_t *args)
{
    const lowmem_global_t *g = named_global(result, argc, args, "debug.mac.globals.write");
    if (!g)
        return;
    if (g->size != 1 && g->size != 2 && g->size != 4) {
        *result = val_error("debug.mac.globals.write: '%s' is %d bytes (only 1/2/4 supported)",
                            g->name, g->size);
        return;
    }
    uint64_t value = 0;
    if (argc > 1 && args[1].kind == VK_INT)
        value = (uint64_t)args[1].i;
    else if (argc > 1 && args[1].kind == VK_UINT)
        value = args[1].u;
    // The value is cut to the global's size, so -1 written to a one-byte global stores 0xFF.
    write_global(g->address, g->size, (uint32_t)value);
    *result = val_none();
}

void debug_mac_globals_address(value_t *result, int argc, const value_t *args)
{
    // The size is not checked, so this also answers for the region markers that the read method
    // refuses.
    const lowmem_global_t *g = named_global(result, argc, args, "debug.mac.globals.address");
    if (!g)
        return;
    *result = val_uint(4, g->address);
    result->flags |= VF_HEX;
}

void debug_mac_globals_list(value_t *result, int, const value_t *)
{
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    for (size_t i = 0; i < lowmem_global_count; i++) {
        const lowmem_global_t *g = &lowmem_globals[i];
        // A name with two rows is listed once, at the row a lookup would find: TimeSCSIDB appears
        // for 0xB24 and is skipped at 0xDA6. The names come out in table order, which is by
        // address.
        if (lowmem_lookup(g->name) != g)
            continue;
        if (!value_list_append(&items, &count, &capacity, val_str(g->name))) {
            // Wrapping the names gathered so far in a list lets one value_free() release them
            // together with their array.
            value_t partial = val_list(items, count);
            value_free(&partial);
            *result = val_error("debug.mac.globals.list: out of memory");
            return;
        }
    }
    *result = val_list(items, count);
}

// Writes the point in the supervisor's view, because a default mouse_space_t has no MMU. It clamps
// for itself since it can be called directly; for callers that have already clamped, this changes
// nothing.
int mac_write_mouse_globals(int h, int v)
{
    if (!mouse_globals_known())
        return -1;
    mouse_space_t space;
    write_mouse_points(space, clamp_coordinate(h), clamp_coordinate(v));
    return 0;
}

// Answers 0 when the request was handled and -1 without a memory map, for an unknown mode, or when
// the device or a needed global is missing.
int mac_inject_mouse(int h, int v, int mode)
{
    if (!current_map())
        return -1;
    // In this mode h and v are a relative motion for the device, not a point on the screen, so
    // they are passed on before the clamp.
    if (mode == MOUSE_MODE_HW) {
        if (!machine_has_mouse()) {
            console_printf("Error: no mouse device available for hardware injection.\n");
            return -1;
        }
        system_mouse_motion(h, v);
        return 0;
    }
    h = clamp_coordinate(h);
    v = clamp_coordinate(v);
    switch (mode) {
    case MOUSE_MODE_DEFAULT:
        return inject_default(h, v);
    case MOUSE_MODE_GLOBAL:
        return mac_write_mouse_globals(h, v);
    case MOUSE_MODE_AUX:
        return inject_aux(h, v);
    default:
        return -1;
    }
}

void mac_inject_mouse_button(int down, int mode)
{
    if (mode > MOUSE_MODE_AUX)
        return;
    // Every mode except the global one sends the button through the device path, with zero motion
    // so the pointer stays where it is.
    if (mode != MOUSE_MODE_GLOBAL) {
        system_mouse_event(down ? 1 : 0, 0, 0);
        return;
    }
    const lowmem_global_t *state = lowmem_lookup("MBState");
    if (!state) {
        console_printf("Error: could not resolve MBState.\n");
        return;
    }
    // The Toolbox keeps the button active low.
    memory_poke_8(debug_phys_addr(state->address), down ? 0x00 : 0x80);
    const lowmem_global_t *ticks = lowmem_lookup("MBTicks");
    // Both names must resolve before MBTicks is touched; otherwise only the button state changes.
    if (ticks && lowmem_lookup("Ticks")) {
        uint32_t now = global_32("Ticks") + 100;
        memory_poke_32(debug_phys_addr(ticks->address), now);
    }
}

// Asking for the state already in force does nothing, so at most one trace event is pending at a
// time. Without a scheduler the request is ignored.
void mac_trace_mouse_set(debug_t *, bool enabled)
{
    scheduler_t *s = system_scheduler_peek();
    if (!s || scheduler_is_pending(s, mac_trace_mouse_tick) == enabled)
        return;
    // The event carries no owner: the keyboard object names it "mouse.trace"
    // that way for checkpoints.
    if (enabled)
        scheduler_schedule(s, mac_trace_mouse_tick, nullptr, 0, 0, TRACE_PERIOD_NS, false);
    else
        scheduler_cancel(s, mac_trace_mouse_tick, nullptr);
}

// Runs once per period and prints the position only when it has changed. last is the value the
// previous run scheduled with this event, so the trace keeps its memory in the event itself and
// needs no variable. If Mouse is unknown nothing is rescheduled and the trace ends.
void mac_trace_mouse_tick(void *owner, uint64_t last)
{
    const lowmem_global_t *mouse = lowmem_lookup("Mouse");
    if (!mouse) {
        console_printf("[trace-mouse] the Mouse global is unknown; trace stopped\n");
        return;
    }
    const uint16_t v = peek_16(mouse->address), h = peek_16(mouse->address + 2);
    // v fills bits 16 to 31 and h bits 0 to 15, below the valid bit: v = 0x10 and h = 0x20 give
    // 0x100100020. The first run gets last = 0, which no packed position equals, so even (0, 0) is
    // printed once.
    const uint64_t position = TRACE_VALID | (uint64_t)v << 16 | h;
    if (position != last)
        console_printf("[trace-mouse] h=%d v=%d\n", (int16_t)h, (int16_t)v);
    // Rescheduled whether or not the mouse moved, carrying the position just read to the next run.
    if (scheduler_t *s = system_scheduler_peek())
        scheduler_schedule(s, mac_trace_mouse_tick, owner, position, 0, TRACE_PERIOD_NS, false);
}
