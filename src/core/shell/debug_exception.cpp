/*
 * Keeps a fixed ring of CPU exceptions and prints it on demand. Both trace functions claim a slot
 * through next_entry(), fill it, and only then look at the log level, so the ring fills even with
 * logging off. debug_exception_dump() walks the ring from oldest to newest and can leave out
 * routine vectors. The dump's text goes through debug_printf() to system_vprintf().
 */
#include "core/shell/debug_exception.h"

#include <cstdarg>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_services.h"
#include "core/system.h"

exc_trace_ring_t exc_trace_ring;

namespace {

constexpr uint32_t VECTOR_TRACE = 0x24;
constexpr uint32_t VECTOR_LINE_A = 0x28;
constexpr uint32_t VECTOR_LINE_F = 0x2C;

// Hands out the slot to fill; once the ring is full this is the oldest record. The whole entry is
// cleared first because the callers fill different fields: a PowerPC record leaves sr, read and
// double_fault at zero, and a 68K record relies on arch being 0.
exc_trace_entry_t *next_entry()
{
    exc_trace_entry_t *e = &exc_trace_ring.entries[exc_trace_ring.next];
    *e = {};
    e->stamp = scheduler_current_instr_count();
    exc_trace_ring.next++;  // an 8-bit index wraps at 256 by itself
    exc_trace_ring.total++;
    return e;
}

log_category_t *exceptions_category()
{
    // The static runs the lookup by name once, on the first exception, and keeps the pointer for
    // the rest.
    static log_category_t *cat = log_category_get("exceptions");
    return cat;
}

// Traps, trace and interrupts happen all the time in a running system; the
// filtered dump keeps the faults.
bool routine(uint32_t vector)
{
    // The ranges are 68K vector offsets, four bytes per vector: $60 to $7C are the spurious and
    // autovector interrupts, $80 to $BC are TRAP #0 to #15. A bus error at $08 is in neither and
    // stays in the dump.
    return vector == VECTOR_TRACE || vector == VECTOR_LINE_A || vector == VECTOR_LINE_F ||
           (vector >= 0x60 && vector <= 0x7C) || (vector >= 0x80 && vector <= 0xBC);
}

}  // namespace

void debug_exception_trace(uint32_t vector, uint32_t pc, uint32_t saved_pc, uint32_t addr, int read,
                           uint32_t vbr, uint16_t sr, int format, int double_fault)
{
    exc_trace_entry_t *e = next_entry();
    e->pc = pc;
    e->saved_pc = saved_pc;
    e->addr = addr;
    e->vbr = vbr;
    e->vector = vector;
    e->sr = sr;
    e->format = (uint16_t)format;
    e->read = (uint8_t)read;
    e->double_fault = (uint8_t)double_fault;

    log_category_t *cat = exceptions_category();
    if (log_level(cat) < 1)
        return;
    char name[8] = "";
    const char *trap = "";
    // For a line-A exception the word at pc is the trap's own opcode, which is what the name is
    // looked up from. Other vectors print an empty name.
    if (vector == VECTOR_LINE_A && debug_mac_views())
        trap = debug_atrap_name(memory_peek_16(pc), name, sizeof name);
    log_printf(cat, 1,
               "[EXC] vec=$%03X %s fmt=$%X rw=%s addr=$%08X pc=$%08X saved_pc=$%08X sr=$%04X "
               "vbr=$%08X%s",
               vector, trap, format, read ? "R" : "W", addr, pc, saved_pc, sr, vbr,
               double_fault ? "  [DOUBLE FAULT]" : "");
}

void debug_exception_trace_ppc(uint32_t vector, uint32_t pc, uint32_t srr0, uint32_t dar,
                               uint32_t msr)
{
    exc_trace_entry_t *e = next_entry();
    e->pc = pc;
    e->saved_pc = srr0;
    e->addr = dar;
    e->vbr = msr;
    e->vector = vector;
    // Holds the low 16 bits of the vector. The dump prints this copy for PowerPC records, while
    // the filter tests the full vector field.
    e->format = (uint16_t)vector;
    e->arch = 1;

    log_category_t *cat = exceptions_category();
    if (log_level(cat) >= 1)
        log_printf(cat, 1, "[EXC] vec=$%05X dar=$%08X pc=$%08X srr0=$%08X msr=$%08X", vector, dar,
                   pc, srr0, msr);
}

void debug_exception_dump(int filter)
{
    const uint64_t total = exc_trace_ring.total;
    const unsigned shown = total < EXC_TRACE_SIZE ? (unsigned)total : (unsigned)EXC_TRACE_SIZE;
    debug_printf("=== Exception trace ring (%u total events, showing %u%s) ===\n", (uint32_t)total,
                 shown, filter ? ", routine traps/IRQs filtered" : "");
    if (total == 0) {
        debug_printf("(empty)\n");
        return;
    }
    // Until the ring wraps, the oldest record is in slot 0; after that it is the slot due to be
    // overwritten next. With 300 events next is 300 - 256 = 44, so the walk covers 44 to 255 and
    // then 0 to 43.
    unsigned slot = total <= EXC_TRACE_SIZE ? 0 : exc_trace_ring.next;
    for (unsigned i = 0; i < shown; i++, slot = (slot + 1) % EXC_TRACE_SIZE) {
        const exc_trace_entry_t &e = exc_trace_ring.entries[slot];
        if (filter && routine(e.vector))
            continue;
        if (e.arch == 0)
            debug_printf("[%llu] vec=$%03X fmt=$%X rw=%s addr=$%08X pc=$%08X saved_pc=$%08X "
                         "sr=$%04X vbr=$%08X%s\n",
                         (unsigned long long)e.stamp, e.vector, e.format, e.read ? "R" : "W",
                         e.addr, e.pc, e.saved_pc, e.sr, e.vbr,
                         e.double_fault ? "  [DOUBLE FAULT]" : "");
        else
            debug_printf("[%llu] vec=$%05X rw=%s dar=$%08X pc=$%08X srr0=$%08X msr=$%08X%s\n",
                         (unsigned long long)e.stamp, e.format, "W", e.addr, e.pc, e.saved_pc,
                         e.vbr, "");
    }
}

void debug_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    debug_vprintf(format, ap);
    va_end(ap);
}

void debug_vprintf(const char *format, va_list ap)
{
    system_vprintf(format, ap);
}
