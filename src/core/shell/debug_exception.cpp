#include "core/shell/debug_exception.h"

#include <cstdio>
#include <cstring>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_atrap.h"

namespace {

// Engine-thread state, like every other piece of the running machine.
debug_exception_record_t ring[DEBUG_EXCEPTION_RING];
size_t ring_next;   // where the next record goes
size_t ring_count;  // records held

constexpr uint32_t VECTOR_LINE_A = 40;

// A line-A exception names its trap when the debugger knows the word; an
// unnamed word (shown as "_%04X") adds nothing to the line.
const char *trap_name(uint32_t vector_offset, uint32_t pc, char *buf, size_t size)
{
    buf[0] = 0;
    if (vector_offset != VECTOR_LINE_A || !debug_mac_views())
        return buf;
    const uint16_t word = memory_peek_16(pc);
    char fallback[8];
    std::snprintf(fallback, sizeof fallback, "_%04X", word);
    const char *name = debug_atrap_name(word, buf, size);
    if (std::strcmp(name, fallback) == 0)
        buf[0] = 0;
    return buf;
}

}  // namespace

void debug_exception_trace(uint32_t vector_offset, uint32_t insn_pc, uint32_t stacked_pc,
                           uint32_t fault_address, int read, uint32_t vbr, uint16_t sr,
                           int format, int double_fault)
{
    debug_exception_record_t &r = ring[ring_next];
    r.instr_count = scheduler_current_instr_count();
    r.pc = insn_pc;
    r.stacked_pc = stacked_pc;
    r.address = fault_address;
    r.vbr = vbr;
    r.vector_offset = vector_offset;
    r.sr = sr;
    r.format = (uint8_t)format;
    r.read = read ? 1 : 0;
    r.double_fault = (uint8_t)double_fault;
    ring_next = (ring_next + 1) % DEBUG_EXCEPTION_RING;
    if (ring_count < DEBUG_EXCEPTION_RING)
        ring_count++;

    static log_category_t *cat = log_category_get("exceptions");
    if (log_level(cat) >= 1) {
        char name[64];
        log_printf(cat, 1,
                   "[EXC] vec=$%03X %s fmt=$%X rw=%s addr=$%08X pc=$%08X saved_pc=$%08X sr=$%04X "
                   "vbr=$%08X%s",
                   vector_offset, trap_name(vector_offset, insn_pc, name, sizeof name), format,
                   read ? "R" : "W", fault_address, insn_pc, stacked_pc, sr, vbr,
                   double_fault ? "  [DOUBLE FAULT]" : "");
    }
}

size_t debug_exception_count(void) { return ring_count; }

bool debug_exception_at(size_t i, debug_exception_record_t *out)
{
    if (i >= ring_count || !out)
        return false;
    size_t oldest = (ring_next + DEBUG_EXCEPTION_RING - ring_count) % DEBUG_EXCEPTION_RING;
    *out = ring[(oldest + i) % DEBUG_EXCEPTION_RING];
    return true;
}

void debug_exception_clear(void)
{
    ring_next = 0;
    ring_count = 0;
}
