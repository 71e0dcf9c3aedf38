// The 68020 switch core's inline pieces: the access paths (no address
// errors), the brief and full-format indexed forms with scale and memory
// indirection, which make the 68020's bus for the shared bodies
// (core/cpu/m68k_ops.h), and the vector offsets.
#pragma once

#include <cstdint>

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68k_ops.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory_access.h"
#include "core/scheduler/scheduler_slice.h"

namespace m68020 {

using namespace m68k;

constexpr uint32_t VEC_BUS_ERROR = 8;
constexpr uint32_t VEC_ILLEGAL = 16;
constexpr uint32_t VEC_ZERO_DIVIDE = 20;
constexpr uint32_t VEC_CHK = 24;
constexpr uint32_t VEC_TRAPV = 28;
constexpr uint32_t VEC_PRIVILEGE = 32;
constexpr uint32_t VEC_TRACE = 36;
constexpr uint32_t VEC_LINE_A = 40;
constexpr uint32_t VEC_LINE_F = 44;
constexpr uint32_t VEC_FORMAT_ERROR = 56;
constexpr uint32_t VEC_TRAP0 = 128;

// Data reads and writes of S bytes through the tables in force; a faulting
// read gives all ones. There is no address error.
template <int S>
inline uint32_t read(cpu_t *, uint32_t a)
{
    return memory_cpu_read_sized<S>(a);
}

template <int S>
inline void write(cpu_t *, uint32_t a, uint32_t v)
{
    memory_cpu_write_sized<S>(a, v);
}

// The index of an extension word: Dn or An (bit 15, bits 14-12), its
// sign-extended low word or whole long (bit 11), scaled by bits 10-9.
inline uint32_t scaled_index(const cpu_t *cpu, uint32_t ext)
{
    uint32_t index = cpu->r[(ext >> 12) & 15];
    if (!(ext & 0x800))
        index = sext<2>(index);
    return index << ((ext >> 9) & 3);
}

// The address of a full-format extension word w over base; the words after
// w are read from *p on, which ends past them.
inline uint32_t full_ext_address(cpu_t *cpu, uint32_t w, uint32_t base, uint32_t *p)
{
    if (w & 0x80)
        base = 0;
    uint32_t index = (w & 0x40) ? 0 : scaled_index(cpu, w);
    uint32_t disp = 0;
    switch ((w >> 4) & 3) {
    case 2:
        disp = sext<2>(memory_cpu_read_16(*p));
        *p += 2;
        break;
    case 3:
        disp = memory_cpu_read_32(*p);
        *p += 4;
        break;
    default:
        break;
    }
    uint32_t iis = w & 7;
    bool suppressed = (w & 0x40) != 0;
    if (!suppressed && iis == 0)
        return base + disp + index;
    if (iis == 4 || (suppressed && iis > 3) || (suppressed && iis == 0))
        return base + disp + (suppressed ? 0 : index);
    // Memory indirect: pre-indexed (IS clear, 1-3), post-indexed (5-7), or
    // without index (IS set, 1-3).
    bool post = !suppressed && iis >= 5;
    uint32_t pointer = memory_cpu_read_32(base + disp + (post || suppressed ? 0 : index));
    uint32_t outer = 0;
    switch (iis & 3) {
    case 2:
        outer = sext<2>(memory_cpu_read_16(*p));
        *p += 2;
        break;
    case 3:
        outer = memory_cpu_read_32(*p);
        *p += 4;
        break;
    default:
        break;
    }
    return pointer + (post ? index : 0) + outer;
}

// d8(base,Xn*scale) or the full format, with the extension word at pc.
inline ea_loc_t indexed_operand(cpu_t *cpu, uint32_t base, uint32_t pc)
{
    uint32_t ext = memory_cpu_read_16(pc);
    uint32_t p = pc + 2;
    if (!(ext & 0x100))
        return {base + sext<1>(ext) + scaled_index(cpu, ext), p, -1, 0};
    uint32_t addr = full_ext_address(cpu, ext, base, &p);
    return {addr, p, -1, 0};
}

struct bus {
    template <int S>
    static uint32_t read(cpu_t *cpu, uint32_t a)
    {
        return m68020::read<S>(cpu, a);
    }
    template <int S>
    static void write(cpu_t *cpu, uint32_t a, uint32_t v)
    {
        m68020::write<S>(cpu, a, v);
    }
    static ea_loc_t indexed(cpu_t *cpu, uint32_t base, uint32_t pc)
    {
        return indexed_operand(cpu, base, pc);
    }
    static void raise_illegal(cpu_t *cpu) { m68020_raise_illegal(cpu); }
    static void raise_privilege(cpu_t *cpu) { m68020_raise_privilege(cpu); }
    static void raise_chk(cpu_t *cpu) { m68020_raise_chk(cpu); }
    static void raise_zero_divide(cpu_t *cpu) { m68020_raise_zero_divide(cpu); }
    static void reject(cpu_t *cpu, uint32_t ea, int size);
    static constexpr bool restartable_pairs = true;
    static constexpr bool chk_clears_n = true;
    static constexpr bool bcd_clears_v = true;
    static constexpr bool movem_stores_moved_base = true;
};

using ops = exec<bus>;

// Raises the illegal-instruction exception for an operand form that is not
// accepted, after stepping over its extension words.
inline void bus::reject(cpu_t *cpu, uint32_t ea, int size)
{
    m68020_skip_ea_ext(cpu, (int)((ea >> 3) & 7), (int)(ea & 7), size);
    m68020_raise_illegal(cpu);
}

inline void reject(cpu_t *cpu, uint32_t ea, int size)
{
    bus::reject(cpu, ea, size);
}

// Size field 0-2 to a call of fn with the operand bytes as template value.
template <typename F>
inline void by_size(uint32_t size_field, F fn)
{
    if (size_field == 0)
        fn.template operator()<1>();
    else if (size_field == 1)
        fn.template operator()<2>();
    else
        fn.template operator()<4>();
}

// Runs fn, an instruction that consumes X (and Z); when one of its accesses
// faulted the flags are left as they were, so that a restart gives the
// result of one execution.
template <typename F>
inline void keeping_flags_on_fault(cpu_t *cpu, F fn)
{
    uint8_t ccr = get_ccr(cpu);
    fn();
    if (memory_fault_pending)
        set_ccr(cpu, ccr);
}

using line_handler_t = void (*)(cpu_t *, uint32_t);

// Bits 15-12 of the opcode to the routine of its line, in one step also
// for a model that replaces some of the 68020's lines with its own.
template <line_handler_t Line0, line_handler_t Line4, void (*LineA)(cpu_t *), line_handler_t LineF>
inline void dispatch_lines(cpu_t *cpu, uint32_t op)
{
    switch (op >> 12) {
    case 0x0:
        Line0(cpu, op);
        return;
    case 0x1:
    case 0x2:
    case 0x3:
        m68020_line_move(cpu, op);
        return;
    case 0x4:
        Line4(cpu, op);
        return;
    case 0x5:
        m68020_line5(cpu, op);
        return;
    case 0x6:
        m68020_line6(cpu, op);
        return;
    case 0x7:
        m68020_line7(cpu, op);
        return;
    case 0x8:
        m68020_line8(cpu, op);
        return;
    case 0x9:
        m68020_line9(cpu, op);
        return;
    case 0xA:
        LineA(cpu);
        return;
    case 0xB:
        m68020_lineB(cpu, op);
        return;
    case 0xC:
        m68020_lineC(cpu, op);
        return;
    case 0xD:
        m68020_lineD(cpu, op);
        return;
    case 0xE:
        m68020_lineE(cpu, op);
        return;
    default:
        LineF(cpu, op);
        return;
    }
}

template <line_handler_t LineF>
inline void dispatch(cpu_t *cpu, uint32_t op)
{
    dispatch_lines<m68020_line0, m68020_line4, m68020_raise_line_a, LineF>(cpu, op);
}

// The slice frame's pieces for the 68020 and the models that share its
// lines (the 68030), with the line-F routine of the model.
template <line_handler_t LineF>
struct switch_model {
    static void hard_reset(cpu_t *cpu) { m68020_hard_reset(cpu); }
    static void fault_pc_slice(cpu_t *cpu, int *budget) { m68020_fault_pc_slice(cpu, budget); }
    static void dispatch(cpu_t *cpu, uint32_t op) { m68020::dispatch<LineF>(cpu, op); }
    static bool mmu_fault(const cpu_t *cpu)
    {
        return cpu->mmu && cpu->mmu->enabled && memory_fault_mmu;
    }
    static void access_fault(cpu_t *cpu, uint32_t address, int read)
    {
        m68020_access_fault_restart(cpu, address, read);
    }
    static void bus_error(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
    {
        m68020_bus_error_exception(cpu, address, read, pc);
    }
    static void trace(cpu_t *cpu)
    {
        m68020_exception_entry(cpu, m68020::VEC_TRACE, cpu->pc, cpu_get_sr(cpu), 2);
    }
};

}  // namespace m68020
