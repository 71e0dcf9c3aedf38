// The 68000 switch core: slice start, the fetch-and-dispatch loop and the
// slice end where a latched fault becomes its exception.

#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/m68k_run.h"
#include "core/memory/memory.h"

// The predecoded tier runs unless it is switched off or a Lisa MMU
// translates every access (its pages never map directly).
void m68000_run(cpu_t *cpu, int *budget)
{
    if (predecode_enabled() && !memory_lisa_current())
        m68000_predecoded_run(cpu, budget);
    else
        m68000_switch_core(cpu, budget);
}

namespace {

// A latched fault becomes its exception: an address error stacks the PC the
// instruction reached, a bus error the instruction PC + 2.
void take_latched_fault(cpu_t *cpu)
{
    if (!memory_fault_pending)
        return;
    memory_fault_pending = 0;
    uint32_t pc = memory_fault_address_error ? cpu->pc : cpu->insn_pc + 2;
    m68000_bus_error_exception(cpu, memory_fault_addr, memory_fault_read, pc);
    cpu_select_page_tables(cpu);
}

// Lines A and F are one class each.
struct lineA {
    static constexpr m68k::op_class_t op_class(uint32_t op) { return m68k::op_class(op, 0xFFF); }

    template <uint32_t>
    static void run(cpu_t *cpu, uint32_t)
    {
        m68000_raise_line_a(cpu);
    }
};

struct lineF {
    static constexpr m68k::op_class_t op_class(uint32_t op) { return m68k::op_class(op, 0xFFF); }

    template <uint32_t>
    static void run(cpu_t *cpu, uint32_t op)
    {
        m68000_raise_line_f(cpu, (uint16_t)op);
    }
};

}  // namespace

constinit const m68000_handler_t *const m68000_dispatch[16] = {
    m68000_segment_line0.data(), m68000_segment_line1.data(), m68000_segment_line2.data(),
    m68000_segment_line3.data(), m68000_segment_line4.data(), m68000_segment_line5.data(),
    m68000_segment_line6.data(), m68000_segment_line7.data(), m68000_segment_line8.data(),
    m68000_segment_line9.data(), m68000_segment_lineA.data(), m68000_segment_lineB.data(),
    m68000_segment_lineC.data(), m68000_segment_lineD.data(), m68000_segment_lineE.data(),
    m68000_segment_lineF.data(),
};

constinit const m68000_segment_t m68000_segment_lineA = m68k::line_segment<0xA, lineA>::build();
constinit const m68000_segment_t m68000_segment_lineF = m68k::line_segment<0xF, lineF>::build();

void m68000_slice_begin(cpu_t *cpu, int *budget)
{
    if (cpu->reset_pending) {
        cpu->reset_pending = 0;
        m68000_hard_reset(cpu);
    }
    cpu_select_page_tables(cpu);
    cpu_slice_budget = budget;
    cpu_check_interrupts(cpu);
    if (cpu->bus_error_pc)
        m68000_fault_pc_slice(cpu, budget);
}

void m68000_slice_end(cpu_t *cpu, int *budget)
{
    if (*budget < 0)
        *budget = 0;
    take_latched_fault(cpu);
    cpu_check_interrupts(cpu);
    cpu_slice_budget = nullptr;
}

void m68000_switch_core(cpu_t *cpu, int *budget)
{
    m68000_slice_begin(cpu, budget);
    while (*budget > 0) {
        // The 68000 keeps a 24-bit PC.
        uint32_t pc = cpu->pc & 0xFFFFFF;
        cpu->pc = pc;
        if (__builtin_expect(pc & 1, 0)) {
            m68000_fetch_address_error(cpu);
            break;
        }
        // The fast path of memory_cpu_read_16 without its page-end test: an
        // opcode at an even PC never crosses a page.
        uint32_t a = pc & memory_address_mask;
        uint64_t e = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        uint32_t op = __builtin_expect(e & 1, 1) ? memory_load_be<uint16_t>(memory_fast_host(e, a))
                                                 : memory_read_16(a);
        cpu->insn_pc = pc;
        // While a fault is latched the snapshot keeps describing the
        // instruction before (the line-F fetch-fault rule reads it).
        if (!memory_fault_pending) {
            cpu->core[0] = op;
            cpu->core[1] = pc;
        }
        cpu->pc = pc + 2;
        // The fetch's slow path may have charged the budget down to 0.
        *budget -= *budget > 0;
        m68000_dispatch[op >> 12][op & 0xFFF](cpu, op);
    }
    m68000_slice_end(cpu, budget);
}
