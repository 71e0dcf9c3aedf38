// FPU operand addressing, loading and storing, and the access-fault and
// bus-error exceptions of FPU instructions.
#include "core/cpu/fpu_operand.h"

#include "core/cpu/cpu.h"
#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_packed.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68040/m68040.h"
#include "core/memory/memory_access.h"

// Turns the addressing mode of an FPU opcode into a data register or a memory address and moves
// operands between that place and register form. The load and store routines call resolve, which
// consumes extension words at cpu->pc and steps An for (An)+ and -(An); restore_after_fault can
// undo the step once the memory accesses are done. Faults arrive through the shared
// memory_fault_pending flag, not as return values. Each extension fetch moves PC, so the order of
// fetches decides the address. The two fault routines select the exception code by CPU model.
const uint8_t fpu_format_size[8] = {4, 4, 12, 12, 2, 8, 1, 12};

namespace {

// ---- Effective addresses -------------------------------------------------------

inline uint32_t sext16(uint16_t v)
{
    // The casts carry the sign up, so adding the result modulo 2^32 can also subtract: $FFFE
    // becomes $FFFFFFFE, which adds as -2.
    return (uint32_t)(int32_t)(int16_t)v;
}

// The index of an extension word: register (D0-D7, A0-A7 by bits 15-12),
// word or long, scaled.
uint32_t ext_index(const cpu_t *cpu, uint16_t ext)
{
    uint32_t x = cpu->r[(ext >> 12) & 15];
    if (!(ext & 0x0800))
        x = sext16((uint16_t)x);
    // Bits 10-9 scale by 1, 2, 4 or 8: extension word $1C00 names D1 as a long with a scale field
    // of 2, so D1 is multiplied by 4.
    return x << ((ext >> 9) & 3);
}

// An indexed operand: the brief format or the 68020 full format, base being
// An or the extension word's own address.
uint32_t indexed_address(cpu_t *cpu, uint32_t base)
{
    uint16_t ext = fpu_fetch_ext_word(cpu);
    if (ext & 0x0100)
        return fpu_ea_full_format(cpu, ext, base);
    return base + (uint32_t)(int32_t)(int8_t)(ext & 0xFF) + ext_index(cpu, ext);
}

// A displacement of the full format: null (sizes 0 and 1), word or long.
uint32_t displacement(cpu_t *cpu, unsigned size)
{
    if (size == 2)
        return sext16(fpu_fetch_ext_word(cpu));
    if (size == 3) {
        // The high word comes first in the instruction; a statement of its own fixes that order.
        uint32_t hi = fpu_fetch_ext_word(cpu);
        return (hi << 16) | fpu_fetch_ext_word(cpu);
    }
    return 0;
}

// Where an operand lives: a data register or an address, and the address
// register an (An)+ or -(An) operand stepped, to be put back after a fault.
struct ea_ref_t {
    bool data_reg;
    int reg;
    uint32_t address;
    int stepped;  // -1: none
    uint32_t saved;
};

ea_ref_t resolve(cpu_t *cpu, uint16_t opcode, int size)
{
    int mode = (opcode >> 3) & 7, reg = opcode & 7;
    ea_ref_t r{false, reg, 0, -1, 0};
    // Byte operands keep the stack pointer even.
    uint32_t step = size == 1 && reg == 7 ? 2 : (uint32_t)size;
    uint32_t &an = cpu->a[reg];
    switch (mode) {
    case 0:
        r.data_reg = true;
        break;
    case 3:
        r.stepped = reg;
        r.saved = an;
        r.address = an;
        an += step;
        break;
    case 4:
        r.stepped = reg;
        r.saved = an;
        // With A0 = $1000 and a 12-byte operand, A0 and the address both become $FF4 while saved
        // stays $1000.
        an -= step;
        r.address = an;
        break;
    default:
        r.address = fpu_ea_memory_address(cpu, size, mode, reg);
        break;
    }
    return r;
}

void restore_after_fault(cpu_t *cpu, const ea_ref_t &r)
{
    // Without a pending fault the step stands, so this has to run after the accesses and not
    // before them.
    if (r.stepped >= 0 && memory_fault_pending)
        cpu->a[r.stepped] = r.saved;
}

fpu_reg_t default_nan()
{
    return fpu_reg_make(FPU_DEFAULT_NAN_EXP, FPU_DEFAULT_NAN_MANT);
}

}  // namespace

// ---- Effective addresses -----------------------------------------------------------

uint16_t fpu_fetch_ext_word(cpu_t *cpu)
{
    uint16_t w = memory_cpu_read_16(cpu->pc);
    cpu->pc += 2;
    return w;
}

uint32_t fpu_ea_address(cpu_t *cpu, int size, int mode, int reg)
{
    if (mode == 6)
        return indexed_address(cpu, cpu->a[reg & 7]);
    if (mode != 7)
        return 0xFFFFFFFF;
    // Kept before any fetch, because PC-relative modes count from the extension word's own
    // address: with PC = $2000 and a displacement word of $0010 the result is $2010, while PC
    // moves on to $2002.
    uint32_t pc = cpu->pc;
    switch (reg & 7) {
    case 0:
        return sext16(fpu_fetch_ext_word(cpu));
    case 1: {
        uint32_t hi = fpu_fetch_ext_word(cpu);
        return (hi << 16) | fpu_fetch_ext_word(cpu);
    }
    case 2:
        return pc + sext16(fpu_fetch_ext_word(cpu));
    case 3:
        return indexed_address(cpu, pc);
    case 4:
        // Immediate data sits in the instruction; a byte fills the low half
        // of its word.
        if (size == 1) {
            // Memory is big-endian, so the byte is at pc + 1, yet PC steps by a whole word to stay
            // even.
            cpu->pc += 2;
            return pc + 1;
        }
        cpu->pc += (uint32_t)size;
        return pc;
    default:
        return 0;
    }
}

uint32_t fpu_ea_memory_address(cpu_t *cpu, int size, int mode, int reg)
{
    if (mode == 2)
        return cpu->a[reg & 7];
    if (mode == 5)
        return cpu->a[reg & 7] + sext16(fpu_fetch_ext_word(cpu));
    return fpu_ea_address(cpu, size, mode, reg);
}

uint32_t fpu_ea_full_format(cpu_t *cpu, uint16_t ext, uint32_t base)
{
    bool index_suppressed = ext & 0x40;
    if (ext & 0x80)
        base = 0;
    uint32_t index = index_suppressed ? 0 : ext_index(cpu, ext);
    // The base displacement precedes the outer one in the instruction, so it must be fetched
    // first.
    uint32_t bd = displacement(cpu, (ext >> 4) & 3);
    unsigned select = ext & 7;
    if (index_suppressed) {
        // Without an index there is no pre- or post-indexing to choose: selections 1 to 3 read a
        // pointer at base + bd, the others use base + bd as the address itself.
        if (select == 0 || select >= 4)
            return base + bd;
        uint32_t od = displacement(cpu, select);
        return memory_cpu_read_32(base + bd) + od;
    }
    if (select == 0 || select == 4)
        return base + bd + index;
    // The low two bits size the outer displacement in both groups: 2 and 6 mean a word, 3 and 7 a
    // long, 1 and 5 none.
    uint32_t od = displacement(cpu, select & 3);
    if (select < 4)  // pre-indexed
        return memory_cpu_read_32(base + bd + index) + od;
    return memory_cpu_read_32(base + bd) + index + od;  // post-indexed
}

// ---- Loading and storing -----------------------------------------------------------

fpu_reg_t fpu_load_operand(cpu_t *cpu, uint16_t opcode, int format)
{
    format &= 7;
    ea_ref_t r = resolve(cpu, opcode, fpu_format_size[format]);
    if (r.data_reg) {
        uint32_t d = cpu->d[r.reg];
        switch (format) {
        case FPU_FMT_L:
            return fpx_from_int32((int32_t)d);
        case FPU_FMT_S:
            return fpx_from_single(d);
        case FPU_FMT_W:
            return fpx_from_int16((int16_t)d);
        case FPU_FMT_B:
            return fpx_from_int8((int8_t)d);
        default:
            return default_nan();  // not a data-register format; the caller refuses it
        }
    }
    uint32_t a = r.address;
    uint32_t w[3] = {};
    switch (format) {
    case FPU_FMT_W:
        w[0] = memory_cpu_read_16(a);
        break;
    case FPU_FMT_B:
        w[0] = memory_cpu_read_8(a);
        break;
    default:
        // Reads one long for L and S, two for D and three for the 12-byte formats, lowest address
        // first. The loop does not stop at a fault; the flag is looked at afterwards.
        for (int i = 0; i < fpu_format_size[format] / 4; i++)
            w[i] = memory_cpu_read_32(a + 4 * (uint32_t)i);
        break;
    }
    // D, X and P undo the step here; for L, S, W and B a stepped An keeps its new value on return,
    // even with a fault pending.
    if (format == FPU_FMT_X || format == FPU_FMT_P || format == FPU_FMT_D)
        restore_after_fault(cpu, r);
    // Leaving before the conversion matters for packed decimal, which could otherwise set INEX1 in
    // FPSR from data of a failed read.
    if (memory_fault_pending)
        return default_nan();  // the instruction ends without using it
    switch (format) {
    case FPU_FMT_L:
        return fpx_from_int32((int32_t)w[0]);
    case FPU_FMT_S:
        return fpx_from_single(w[0]);
    case FPU_FMT_X:
        return fpx_from_mem12(w[0], w[1], w[2]);
    case FPU_FMT_P:
        return fpx_from_packed(cpu->fpu, w[0], w[1], w[2]);
    case FPU_FMT_W:
        return fpx_from_int16((int16_t)w[0]);
    case FPU_FMT_D:
        return fpx_from_double(((uint64_t)w[0] << 32) | w[1]);
    case FPU_FMT_B:
        return fpx_from_int8((int8_t)w[0]);
    default:
        return default_nan();
    }
}

void fpu_store_longs(cpu_t *cpu, uint16_t opcode, const uint32_t *longs, int count)
{
    ea_ref_t r = resolve(cpu, opcode, 4 * count);
    if (r.data_reg)
        return;
    // Longs go out in ascending order even for -(An): three longs with A0 = $1000 land at $FF4,
    // $FF8 and $FFC.
    for (int i = 0; i < count; i++)
        memory_cpu_write_32(r.address + 4 * (uint32_t)i, longs[i]);
    restore_after_fault(cpu, r);
}

void fpu_store_operand(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t sign_exp,
                       uint64_t mant, int format)
{
    fpu_reg_t v = fpu_reg_normalize(fpu_reg_make(sign_exp, mant));
    switch (format) {
    case FPU_FMT_X: {
        // An extended denormal with its integer bit set is brought to the
        // rounding precision first.
        if ((v.exp & FPU_EXP_MASK) == 0 && (v.mant & FPU_MANT_INT_BIT))
            v = fpu_round_fpcr(fpu, fpx_unpack(v.exp, v.mant));
        uint32_t longs[3];
        fpx_to_mem12(v.exp, v.mant, longs);
        fpu_store_longs(cpu, opcode, longs, 3);
        return;
    }
    case FPU_FMT_D: {
        uint64_t bits = fpx_to_double(fpu, v.exp, v.mant);
        uint32_t longs[2] = {(uint32_t)(bits >> 32), (uint32_t)bits};
        fpu_store_longs(cpu, opcode, longs, 2);
        return;
    }
    default:
        break;
    }

    uint32_t value;
    int size;
    switch (format) {
    case FPU_FMT_L:
        value = (uint32_t)fpx_to_int32(fpu, v.exp, v.mant);
        size = 4;
        break;
    case FPU_FMT_S:
        value = fpx_to_single(fpu, v.exp, v.mant);
        size = 4;
        break;
    case FPU_FMT_W:
        // The unsigned cast stops a negative result from spreading into the upper half: -1 becomes
        // $FFFF, and merging it into a register holding $12345678 gives $1234FFFF.
        value = (uint16_t)fpx_to_int16(fpu, v.exp, v.mant);
        size = 2;
        break;
    case FPU_FMT_B:
        value = (uint8_t)fpx_to_int8(fpu, v.exp, v.mant);
        size = 1;
        break;
    default:
        // Packed formats leave here before resolve, with PC and An untouched.
        return;
    }
    ea_ref_t r = resolve(cpu, opcode, size);
    if (r.data_reg) {
        uint32_t &d = cpu->d[r.reg];
        uint32_t keep = size == 4 ? 0 : size == 2 ? 0xFFFF0000u : 0xFFFFFF00u;
        d = (d & keep) | value;
        return;
    }
    if (size == 4)
        memory_cpu_write_32(r.address, value);
    else if (size == 2)
        memory_cpu_write_16(r.address, (uint16_t)value);
    else
        memory_cpu_write_8(r.address, (uint8_t)value);
    restore_after_fault(cpu, r);
}

// ---- Faults --------------------------------------------------------------------------

void fpu_access_fault(cpu_t *cpu, uint32_t address)
{
    // Models other than the 68040 all take the 68020 routine, so a newly added model would too
    // until it gets a case here.
    if (cpu->model == CPU_68040)
        m68040_access_fault_restart(cpu, address, 1);
    else
        m68020_access_fault_restart(cpu, address, 1);
}

void fpu_bus_error(cpu_t *cpu, uint32_t address, uint32_t pc)
{
    if (cpu->model == CPU_68040)
        m68040_bus_error_exception(cpu, address, 1, pc);
    else
        m68020_bus_error_exception(cpu, address, 1, pc);
}
