// Decoding and execution of the FPU's general instructions: the classes of
// the extension word, the 68040's single- and double-precision opmodes,
// FMOVECR, FMOVE to memory, FMOVE/FMOVEM of control and data registers, the
// exception bytes, and the FPU exceptions with their frames.
#include "core/cpu/fpu_exec.h"

#include "core/cpu/cpu.h"
#include "core/cpu/fpu_const_rom.h"
#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_operand.h"
#include "core/cpu/fpu_ops.h"
#include "core/cpu/fpu_packed.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68040/m68040.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/shell/debug_exception.h"

namespace {

log_category_t *fpu_log()
{
    // The category is looked up on the first call and kept for later ones.
    static log_category_t *cat = log_category_get("fpu");
    return cat;
}

// Instruction classes: bits 15-13 of the extension word.
enum : unsigned {
    CLASS_REG = 0,
    CLASS_CONST = 1,
    CLASS_MEM = 2,
    CLASS_STORE = 3,
    CLASS_CONTROL_IN = 4,
    CLASS_CONTROL_OUT = 5,
    CLASS_MOVEM_IN = 6,
    CLASS_MOVEM_OUT = 7,
};

constexpr uint16_t EXT_CONTROL_CLASS = 0x8000;  // classes 4-7 keep FPIAR and the exception byte
// The lowest class bit, which separates class 5 from 4 and class 7 from 6.
constexpr uint16_t EXT_TO_MEMORY = 0x2000;
constexpr uint16_t EXT_DYNAMIC_LIST = 0x0800;

// Bit values within the three-bit register list at bits 12-10 of the extension word.
constexpr uint32_t CONTROL_FPCR = 4, CONTROL_FPSR = 2, CONTROL_FPIAR = 1;

// The 68040's single- and double-precision forms: (ext AND $7B) gives the
// single form, bit 2 of the extension word chooses double.
struct rounded_form_t {
    // The form after masking with $7B, which clears the bit that chooses double. Opmode $66 masks
    // to $62, so it is an FADD, and its set bit 2 makes it double.
    uint8_t single_form;
    uint8_t general;
};
constexpr rounded_form_t rounded_forms[] = {
    {0x40, FPU_OP_FMOVE}, {0x41, FPU_OP_FSQRT}, {0x58, FPU_OP_FABS}, {0x5A, FPU_OP_FNEG},
    {0x60, FPU_OP_FDIV},  {0x62, FPU_OP_FADD},  {0x63, FPU_OP_FMUL}, {0x68, FPU_OP_FSUB},
};

// FMOVECR offsets whose constants are inexact, whatever the rounding finds.
bool constant_inexact(unsigned offset)
{
    switch (offset) {
    case 0x00:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x30:
    case 0x31:
        return true;
    default:
        // From $38 on the rows are 10^32 and higher. 5^32 needs 75 bits, more than a 64-bit
        // significand holds, whereas 10^16 at $37 still fits.
        return offset >= 0x38;
    }
}

uint32_t exception_vector(uint32_t pending)
{
    // The order of the tests is the priority when several exceptions are pending, as only one
    // vector can be taken. The last return covers both inexact bits, so pending must not be zero.
    if (pending & FPSR_BSUN)
        return FPU_VEC_BSUN;
    if (pending & FPSR_SNAN)
        return FPU_VEC_SNAN;
    if (pending & FPSR_OPERR)
        return FPU_VEC_OPERR;
    if (pending & FPSR_OVFL)
        return FPU_VEC_OVFL;
    if (pending & FPSR_UNFL)
        return FPU_VEC_UNFL;
    if (pending & FPSR_DZ)
        return FPU_VEC_DZ;
    return FPU_VEC_INEX;
}

void update_accrued(fpu_state_t *fpu)
{
    uint32_t exc = fpu->fpsr;
    // An underflow accrues only if precision was lost as well. UNFL by itself leaves the accrued
    // byte alone.
    bool underflow = (exc & FPSR_UNFL) && (exc & FPSR_INEX2);
    if (!underflow && !(exc & 0xF700))
        return;
    uint32_t accrued = 0;
    if (exc & (FPSR_BSUN | FPSR_SNAN | FPSR_OPERR))
        accrued |= FPSR_AEXC_IOP;
    // An overflow counts as inexact in the accrued byte even if INEX2 is clear.
    if (exc & FPSR_OVFL)
        accrued |= FPSR_AEXC_OVFL | FPSR_AEXC_INEX;
    if (underflow)
        accrued |= FPSR_AEXC_UNFL;
    if (exc & FPSR_DZ)
        accrued |= FPSR_AEXC_DZ;
    if (exc & (FPSR_INEX2 | FPSR_INEX1))
        accrued |= FPSR_AEXC_INEX;
    // Bits are only added here, so the accrued byte collects over many instructions until
    // something else writes FPSR.
    fpu->fpsr |= accrued;
}

void illegal(cpu_t *cpu, uint16_t opcode)
{
    // Goes back to just after the opcode word, whatever extension words have been consumed by
    // then, before the exception is raised.
    cpu->pc = cpu->insn_pc + 2;
    fpu_raise_line_f(cpu, opcode);
}

void move_constant(fpu_state_t *fpu, uint16_t ext)
{
    unsigned offset = ext & 0x7F;
    int dst = (ext >> 7) & 7;
    // The ROM's extra significand bits go into this rounding, so the stored constant depends on
    // the precision and mode in FPCR. The condition codes come from the rounded value.
    fpu_reg_t r = fpu_round_fpcr(fpu, fpu_const_rom(offset));
    fpu->fp[dst] = r;
    fpu_set_cc(fpu, r.exp, r.mant);
    if (constant_inexact(offset))
        fpu->fpsr |= FPSR_INEX2;
}

// Class 3: FPn to memory or a data register; the condition codes stay.
// False for an illegal form (the F-line exception is taken).
bool move_out(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t ext)
{
    int mode = (opcode >> 3) & 7;
    int format = (ext >> 10) & 7;
    // These formats are longer than 32 bits and cannot go to a data register. An address register
    // is refused for any format.
    bool wide = format == FPU_FMT_X || format == FPU_FMT_P || format == FPU_FMT_D ||
                format == FPU_FMT_P_DYNAMIC;
    if (mode == 1 || (mode == 0 && wide)) {
        illegal(cpu, opcode);
        return false;
    }
    fpu_reg_t src = fpu->fp[(ext >> 7) & 7];
    if (format == FPU_FMT_P || format == FPU_FMT_P_DYNAMIC) {
        // The static form has its k-factor in the extension word, the dynamic form in the data
        // register named by bits 6-4.
        uint32_t k = format == FPU_FMT_P ? ext : cpu->d[(ext >> 4) & 7];
        // Sign-extends seven bits: $7F becomes $3F - $40 = -1, and $11 becomes $51 - $40 = 17.
        int k_factor = (int)((k & 0x7F) ^ 0x40) - 0x40;
        uint32_t longs[3];
        fpx_to_packed(fpu, src.exp, src.mant, k_factor, longs);
        fpu_store_longs(cpu, opcode, longs, 3);
        return true;
    }
    fpu_store_operand(cpu, fpu, opcode, src.exp, src.mant, format);
    return true;
}

// Classes 4 and 5: FPCR, FPSR and FPIAR, in that order at ascending addresses.
void move_control(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t ext)
{
    int mode = (opcode >> 3) & 7, reg = opcode & 7;
    bool out = ext & EXT_TO_MEMORY;
    uint32_t list = (ext >> 10) & 7;
    // An empty list selects FPIAR, so count is at least 1 and regs[0] is set below.
    if (list == 0)
        list = CONTROL_FPIAR;
    int count = __builtin_popcount(list);
    uint32_t *regs[3];
    int n = 0;
    if (list & CONTROL_FPCR)
        regs[n++] = &fpu->fpcr;
    if (list & CONTROL_FPSR)
        regs[n++] = &fpu->fpsr;
    if (list & CONTROL_FPIAR)
        regs[n++] = &fpu->fpiar;
    // Loads into FPCR and FPSR go through their write masks, while FPIAR takes the whole value.
    // Writes to these registers should use this helper.
    auto put = [&](uint32_t *r, uint32_t v) {
        *r = r == &fpu->fpcr ? v & FPCR_WRITE_MASK : r == &fpu->fpsr ? v & FPSR_WRITE_MASK : v;
    };

    if (mode <= 1) {
        // A register operand carries one control register; address-register
        // direct is taken as the register too.
        if (count > 1)
            return illegal(cpu, opcode);
        // Data and address registers lie in one array, so mode 1 with register 2 is r[10], which
        // is A2.
        uint32_t &r = cpu->r[mode * 8 + reg];
        if (out)
            r = *regs[0];
        else
            put(regs[0], r);
        return;
    }

    uint32_t bytes = 4 * (uint32_t)count;
    uint32_t &an = cpu->a[reg];
    uint32_t address;
    if (mode == 3) {
        address = an;
        if (out)
            an += bytes;
    } else if (mode == 4) {
        // An is not touched yet. It changes only after the transfers finish without a fault, so a
        // faulting instruction still finds its old value.
        address = an - bytes;
    } else {
        address = fpu_ea_memory_address(cpu, (int)bytes, mode, reg);
    }

    if (out) {
        // Predecrement writes from the top down.
        for (int i = 0; i < n; i++) {
            // With FPCR and FPSR listed and An at $1000, address is $FF8; FPSR goes to $FFC first,
            // then FPCR to $FF8. Memory order is the same as in the other modes, only the write
            // order differs.
            int k = mode == 4 ? n - 1 - i : i;
            memory_cpu_write_32(address + 4 * (uint32_t)k, *regs[k]);
        }
        if (mode == 4 && !memory_fault_pending)
            an = address;
        return;
    }
    for (int i = 0; i < n; i++) {
        uint32_t v = memory_cpu_read_32(address + 4 * (uint32_t)i);
        // Stops before the failed value reaches a register. Registers loaded earlier in the loop
        // keep their new contents, and postincrement has counted just those.
        if (memory_fault_pending)
            break;
        put(regs[i], v);
        if (mode == 3)
            an += 4;
    }
    if (mode == 4 && !memory_fault_pending)
        an = address;
}

// FMOVEM of data registers: the addressing modes each direction accepts.
bool movem_mode_valid(bool store, int mode, int reg)
{
    switch (mode) {
    case 2:
    case 5:
    case 6:
        return true;
    case 3:
        return !store;
    case 4:
        return store;
    case 7:
        // Absolute addresses work both ways. The two PC-relative modes can only be read, and
        // immediate data is not accepted.
        return reg <= 1 || (!store && reg <= 3);
    default:
        return false;
    }
}

// Classes 6 and 7: FMOVEM of data registers, 12 bytes each.
void move_multiple(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t ext)
{
    int mode = (opcode >> 3) & 7, reg = opcode & 7;
    // The dynamic list is the low byte of the data register named by bits 6-4.
    uint32_t list = (ext & EXT_DYNAMIC_LIST) ? cpu->d[(ext >> 4) & 7] & 0xFF : ext & 0xFF;
    // Predecrement implies a store and postincrement a load, whatever the direction bit says. The
    // bit decides only for the other modes.
    bool store = mode == 4 ? true : mode == 3 ? false : (ext & EXT_TO_MEMORY) != 0;
    if (!movem_mode_valid(store, mode, reg))
        return illegal(cpu, opcode);
    uint32_t &an = cpu->a[reg];

    if (mode == 4) {
        // List bit n is FPn; FP7 goes to the highest address.
        uint32_t address = an;
        // Walks down from FP7 so that lower-numbered registers end up at lower addresses. With
        // list $81 and An at $1000, FP7 goes to $FF4 and FP0 to $FE8.
        for (int i = 7; i >= 0; i--) {
            if (!(list & (1u << i)))
                continue;
            address -= 12;
            uint32_t longs[3];
            fpx_to_mem12(fpu->fp[i].exp, fpu->fp[i].mant, longs);
            for (int k = 0; k < 3; k++)
                memory_cpu_write_32(address + 4 * (uint32_t)k, longs[k]);
        }
        // The loop works on a copy of An, which is stored back only if no write faulted.
        if (!memory_fault_pending)
            an = address;
        return;
    }

    int count = __builtin_popcount(list);
    uint32_t address = mode == 3 ? an : fpu_ea_memory_address(cpu, 12 * count, mode, reg);
    // List bit 7 is FP0.
    for (int i = 0; i < 8; i++) {
        // The list is numbered the opposite way from predecrement: $80 stands for FP0 here and for
        // FP7 there.
        if (!(list & (0x80u >> i)))
            continue;
        if (store) {
            uint32_t longs[3];
            fpx_to_mem12(fpu->fp[i].exp, fpu->fp[i].mant, longs);
            for (int k = 0; k < 3; k++)
                memory_cpu_write_32(address + 4 * (uint32_t)k, longs[k]);
        } else {
            uint32_t w0 = memory_cpu_read_32(address);
            uint32_t w1 = memory_cpu_read_32(address + 4);
            uint32_t w2 = memory_cpu_read_32(address + 8);
            // All three longs are read before the register changes, so a fault cannot leave it
            // half loaded.
            if (memory_fault_pending)
                break;
            fpu->fp[i] = fpx_from_mem12(w0, w1, w2);
        }
        address += 12;
    }
    if (mode == 3 && !memory_fault_pending)
        an = address;
}

}  // namespace

void fpu_arith_op_prec(fpu_state_t *fpu, unsigned opmode, uint16_t sign_exp, uint64_t mant, int dst,
                       int precision)
{
    // Precision 1 is single and 2 is double. Any other value keeps the precision already in FPCR.
    if (precision != 1 && precision != 2)
        return fpu_arith_op(fpu, opmode, sign_exp, mant, dst);
    uint32_t fpcr = fpu->fpcr;
    // Only the precision field is replaced, so the rounding mode and exception enables still
    // apply. The whole register is put back after the operation, because the override belongs to
    // this one instruction.
    fpu->fpcr = (fpcr & ~FPCR_PREC_MASK) | ((uint32_t)precision << FPCR_PREC_SHIFT);
    fpu_arith_op(fpu, opmode, sign_exp, mant, dst);
    fpu->fpcr = fpcr;
}

void fpu_execute(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t ext)
{
    log_category_t *cat = fpu_log();
    if (log_level(cat) >= 4)
        log_printf(cat, 4, "fpu op PC=%08X opcode=%04X ext=%04X", cpu->insn_pc, opcode, ext);
    fpu->non_null = 1;
    // An exception left by an earlier instruction is taken first, and this one does not run. The
    // frame holds its own address, so it is executed again when the handler returns.
    if (fpu_pre_instruction_exception(cpu, fpu, 0))
        return;

    unsigned cls = ext >> 13;
    unsigned spec = (ext >> 10) & 7;
    int dst = (ext >> 7) & 7;
    unsigned opmode = ext & 0x7F;
    int precision = 0;
    // FMOVECR is kept out because its low seven bits are a ROM offset, which could match one of
    // these forms by chance.
    if (cpu->model >= CPU_68040 && (cls == CLASS_REG || (cls == CLASS_MEM && spec != 7))) {
        for (const rounded_form_t &f : rounded_forms) {
            if ((ext & 0x7B) == f.single_form) {
                opmode = f.general;
                precision = (ext & 4) ? 2 : 1;
                break;
            }
        }
    }
    // Classes 0-3 start with a clear exception byte and nothing reported. Control moves and FMOVEM
    // skip this, so a handler can save registers and read FPSR without destroying what it came to
    // look at.
    if (!(ext & EXT_CONTROL_CLASS)) {
        fpu->fpiar = cpu->insn_pc;
        fpu->fpsr &= ~FPSR_EXC_MASK;
        fpu->reported_mask = 0;
    }

    switch (cls) {
    case CLASS_REG: {
        fpu_reg_t src = fpu->fp[spec];
        fpu_arith_op_prec(fpu, opmode, src.exp, src.mant, dst, precision);
        break;
    }
    case CLASS_CONST:
        move_constant(fpu, ext);
        break;
    case CLASS_MEM: {
        // Source specifier 7 names no memory format; it is the constant ROM form, with the offset
        // in the opmode bits.
        if (spec == 7) {
            move_constant(fpu, ext);
            break;
        }
        int mode = (opcode >> 3) & 7;
        bool wide = spec == FPU_FMT_X || spec == FPU_FMT_P || spec == FPU_FMT_D;
        if (mode == 1 || (mode == 0 && wide))
            return illegal(cpu, opcode);
        fpu_reg_t src = fpu_load_operand(cpu, opcode, (int)spec);
        // After a fault the operand is not valid, so the destination and the accrued byte stay
        // untouched.
        if (memory_fault_pending)
            return;
        fpu_arith_op_prec(fpu, opmode, src.exp, src.mant, dst, precision);
        break;
    }
    case CLASS_STORE:
        if (!move_out(cpu, fpu, opcode, ext))
            return;
        // The accrued byte is updated before the exception is raised, so the handler sees it
        // complete. A store reports its exceptions at once, while arithmetic leaves them in FPSR
        // for the next FPU instruction to find.
        update_accrued(fpu);
        fpu_raise_exception(cpu, fpu);
        return;
    case CLASS_CONTROL_IN:
    case CLASS_CONTROL_OUT:
        return move_control(cpu, fpu, opcode, ext);
    default:
        return move_multiple(cpu, fpu, opcode, ext);
    }
    // Reached by the arithmetic and constant classes only; the others have returned.
    update_accrued(fpu);
}

int fpu_pre_instruction_exception(cpu_t *cpu, fpu_state_t *fpu, int branch)
{
    // An exception counts if it occurred, is enabled and has not been reported. Without
    // reported_mask the instruction would trap again each time it was restarted, because its
    // exception byte is cleared only after this check has passed.
    uint32_t pending = fpu->fpsr & fpu->fpcr & ~fpu->reported_mask & FPSR_EXC_MASK;
    if (pending == 0)
        return 0;
    // An exact underflow does not trap before an ordinary instruction.
    if (!branch && !(fpu->fpsr & FPSR_INEX2) && pending == FPSR_UNFL)
        return 0;
    uint32_t vector = exception_vector(pending);
    log_category_t *cat = fpu_log();
    if (log_level(cat) >= 3)
        log_printf(cat, 3, "fpu pre-instruction exception: vector=$%02X fpsr=$%08X fpcr=$%08X",
                   vector, fpu->fpsr, fpu->fpcr);
    // Marks every pending bit, including those that lost to a higher priority, so one group of
    // exceptions causes one trap.
    fpu->reported_mask |= pending;
    fpu_exception_entry(cpu, vector, cpu->insn_pc, cpu_get_sr(cpu));
    return 1;
}

int fpu_raise_exception(cpu_t *cpu, fpu_state_t *fpu)
{
    uint32_t pending = fpu->fpsr & fpu->fpcr & FPSR_EXC_MASK;
    if (pending == 0)
        return 0;
    // An underflow that lost no precision does not trap here either.
    if (pending == FPSR_UNFL && !(fpu->fpsr & FPSR_INEX2))
        return 0;
    uint32_t vector = exception_vector(pending);
    log_category_t *cat = fpu_log();
    if (log_level(cat) >= 3)
        log_printf(cat, 3, "fpu exception: vector=$%02X fpsr=$%08X fpcr=$%08X", vector, fpu->fpsr,
                   fpu->fpcr);
    // Saves the address of the next instruction, since the store has already been carried out and
    // must not be repeated.
    fpu_exception_entry(cpu, vector, cpu->pc, cpu_get_sr(cpu));
    return 1;
}

void fpu_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr)
{
    if (memory_fault_address_error)
        return;
    debug_exception_trace(vector_offset, cpu->insn_pc, pc, 0, 0, cpu->vbr, sr, 0, 0);
    // Must come before the pushes, so that they use the supervisor stack. The callers read SR
    // beforehand, so the saved copy still shows the old mode.
    cpu_enter_supervisor(cpu);
    uint32_t &a7 = cpu->a[7];
    uint32_t format = 0;
    // Vectors from FPU_VEC_BSUN up get a longer frame, 12 bytes instead of 8, that ends with the
    // address of the instruction. The 68040 numbers it format 3, the other models format 2.
    if (vector_offset >= FPU_VEC_BSUN) {
        format = cpu->model == CPU_68040 ? 3 : 2;
        a7 -= 4;
        memory_cpu_write_32(a7, cpu->insn_pc);
    }
    a7 -= 2;
    // The top four bits hold the format and the rest the vector offset, so format 2 with offset
    // $0C4 is stored as $20C4. Pushing downwards leaves SR lowest, then the PC, then this word.
    memory_cpu_write_16(a7, (uint16_t)(format << 12 | (vector_offset & 0xFFF)));
    a7 -= 4;
    memory_cpu_write_32(a7, pc);
    a7 -= 2;
    memory_cpu_write_16(a7, sr);
    cpu->pc = memory_cpu_read_32(cpu->vbr + vector_offset);
    cpu->trace = 0;
}

void fpu_raise_line_f(cpu_t *cpu, uint16_t opcode)
{
    // Every model other than the 68040 uses the 68020 entry.
    if (cpu->model == CPU_68040)
        m68040_raise_line_f(cpu, opcode);
    else
        m68020_raise_line_f(cpu, opcode);
}
