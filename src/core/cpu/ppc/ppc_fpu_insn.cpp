// The PowerPC floating-point instructions other than loads, stores and
// register moves, called per instruction word by both execution tiers.

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_fpu.h"

namespace {

// Register fields are numbered from the top of the word in the instruction set's own notation, so
// rD sits at shift 21, rA at 16, rB at 11 and rC at 6. Each result is 0 to 31 and can index fpr
// directly.
int field_d(uint32_t insn)
{
    return (int)((insn >> 21) & 31);
}

int field_a(uint32_t insn)
{
    return (int)((insn >> 16) & 31);
}

int field_b(uint32_t insn)
{
    return (int)((insn >> 11) & 31);
}

int field_c(uint32_t insn)
{
    return (int)((insn >> 6) & 31);
}

// Three bits wide, so the result is 0 to 7. mtfsfi reads the same bits as the number of an FPSCR
// field.
int field_crfd(uint32_t insn)
{
    return (int)((insn >> 23) & 7);
}

// Field 0 is the top nibble: field 1 gives shift 24 and replaces bits 27 to 24. The value is
// masked here, so callers may pass a shifted FPSCR with higher bits still in it.
void set_cr_field(ppc_t *cpu, int field, uint32_t value)
{
    int shift = 28 - 4 * field;
    cpu->cr = (cpu->cr & ~(0xFu << shift)) | ((value & 0xF) << shift);
}

// Record form: CR1 takes FX, FEX, VX and OX.
void record(ppc_t *cpu, uint32_t insn)
{
    if (insn & 1)
        set_cr_field(cpu, 1, cpu->fpscr >> 28);
}

// The instruction has completed; the exception is precise and reports it.
void check_enabled_exception(ppc_t *cpu)
{
    // FEX must already be summarized when this runs. Either FE bit is enough, so the imprecise
    // modes are treated like the precise one.
    if ((cpu->fpscr & PPC_FPSCR_FEX) && (cpu->msr & (PPC_MSR_FE0 | PPC_MSR_FE1)))
        ppc_raise_exception(cpu, PPC_VEC_PROGRAM, PPC_PROGRAM_FP, cpu->cia);
}

// With written zero, an enabled exception suppressed the result and frD keeps its old value, but
// CR1 and the exception check still follow. The exception comes last so that its handler finds the
// register and CR1 already updated.
void finish(ppc_t *cpu, uint32_t insn, int written, uint64_t result)
{
    if (written)
        cpu->fpr[field_d(insn)] = result;
    record(cpu, insn);
    check_enabled_exception(cpu);
}

// The FPSCR bits mt* never write; FEX and VX follow the summary rule.
uint32_t protected_bits(const ppc_t *cpu)
{
    return cpu->model == PPC_601 ? 0x60000600u : 0x60000000u;
}

// Writing an enable bit can turn on FEX for an exception bit that was already set, so the summary
// is redone before CR1 is copied and the exception is tested.
void end_fpscr_write(ppc_t *cpu, uint32_t insn)
{
    cpu->fpscr = ppc_fpscr_summarize(cpu->fpscr);
    record(cpu, insn);
    check_enabled_exception(cpu);
}

}  // namespace

void ppc_fpu_arith(ppc_t *cpu, uint32_t insn, int kind, int single)
{
    uint64_t r = 0;
    // All three operands are passed whatever the kind, in the order frA, frB, frC. The FPSCR is
    // updated in place, before finish reads it.
    int written = ppc_fp_op(kind, cpu->fpr[field_a(insn)], cpu->fpr[field_b(insn)],
                            cpu->fpr[field_c(insn)], single, &cpu->fpscr, &r);
    finish(cpu, insn, written, r);
}

void ppc_fpu_frsp(ppc_t *cpu, uint32_t insn)
{
    uint64_t r = 0;
    int written = ppc_fp_round_single(cpu->fpr[field_b(insn)], &cpu->fpscr, &r);
    finish(cpu, insn, written, r);
}

void ppc_fpu_fres(ppc_t *cpu, uint32_t insn)
{
    uint64_t r = 0;
    int written = ppc_fp_recip_single(cpu->fpr[field_b(insn)], &cpu->fpscr, &r);
    finish(cpu, insn, written, r);
}

void ppc_fpu_frsqrte(ppc_t *cpu, uint32_t insn)
{
    uint64_t r = 0;
    int written = ppc_fp_rsqrt(cpu->fpr[field_b(insn)], &cpu->fpscr, &r);
    finish(cpu, insn, written, r);
}

void ppc_fpu_fctiw(ppc_t *cpu, uint32_t insn, int toward_zero)
{
    uint64_t r = 0;
    int written = ppc_fp_to_int32(cpu->fpr[field_b(insn)], toward_zero, &cpu->fpscr, &r);
    finish(cpu, insn, written, r);
}

// The choice works on raw bits and leaves the FPSCR alone: a NaN in frA, even a signaling one,
// raises nothing and selects frB.
void ppc_fpu_fsel(ppc_t *cpu, uint32_t insn)
{
    uint64_t a = cpu->fpr[field_a(insn)];
    // -0 counts as not negative.
    bool not_negative = !ppc_fp_is_nan(a) && (!(a >> 63) || (a << 1) == 0);
    cpu->fpr[field_d(insn)] = not_negative ? cpu->fpr[field_c(insn)] : cpu->fpr[field_b(insn)];
    record(cpu, insn);
}

void ppc_fpu_fcmp(ppc_t *cpu, uint32_t insn, int ordered)
{
    uint64_t a = cpu->fpr[field_a(insn)], b = cpu->fpr[field_b(insn)];
    uint32_t code;
    if (ppc_fp_is_nan(a) || ppc_fp_is_nan(b)) {
        code = 0x1;
        uint32_t bits = 0;
        if (ppc_fp_unpack(a).cls == PPC_FP_SNAN || ppc_fp_unpack(b).cls == PPC_FP_SNAN) {
            bits = PPC_FPSCR_VXSNAN;
            // With VE set, a signaling NaN reports VXSNAN alone; the ordered compare adds VXVC
            // only when the invalid-operation exception is disabled.
            if (ordered && !(cpu->fpscr & PPC_FPSCR_VE))
                bits |= PPC_FPSCR_VXVC;
        } else if (ordered) {
            bits = PPC_FPSCR_VXVC;
        }
        if (bits)
            ppc_fpscr_raise(&cpu->fpscr, bits);
    } else {
        code = ppc_fp_compare_code(a, b);
    }
    // The comparison code goes to both FPCC and the CR field even when an enabled exception
    // follows, as a compare has no result register to hold back.
    cpu->fpscr = ppc_fpscr_summarize((cpu->fpscr & ~PPC_FPSCR_FPCC) | (code << 12));
    set_cr_field(cpu, field_crfd(insn), code);
    check_enabled_exception(cpu);
}

void ppc_fpu_mcrfs(ppc_t *cpu, uint32_t insn)
{
    // Exception bits that are cleared once copied, by source field. Field 0 loses only FX and OX,
    // because FEX and VX are derived; fields 4, 6 and 7 hold nothing to clear.
    static constexpr uint32_t cleared[8] = {
        0x90000000, 0x0F000000, 0x00F00000, 0x00080000, 0, 0x00000700, 0, 0,
    };
    int source = (int)((insn >> 18) & 7);
    // The copy must come before the clearing, or the CR field would receive the bits already
    // cleared.
    set_cr_field(cpu, field_crfd(insn), cpu->fpscr >> (28 - 4 * source));
    cpu->fpscr = ppc_fpscr_summarize(cpu->fpscr & ~cleared[source]);
}

void ppc_fpu_mtfsf(ppc_t *cpu, uint32_t insn)
{
    uint32_t fm = (insn >> 17) & 0xFF;
    uint32_t mask = 0;
    // Each FM bit, highest first, selects one nibble. FM 0x81 gives 0xF000000F, which becomes
    // 0x9000000F once FEX and VX are protected.
    for (int i = 0; i < 8; i++)
        if (fm & (0x80u >> i))
            mask |= 0xF0000000u >> (4 * i);
    mask &= ~protected_bits(cpu);
    uint32_t value = (uint32_t)cpu->fpr[field_b(insn)];
    cpu->fpscr = (cpu->fpscr & ~mask) | (value & mask);
    end_fpscr_write(cpu, insn);
}

void ppc_fpu_mtfsfi(ppc_t *cpu, uint32_t insn)
{
    int shift = 28 - 4 * field_crfd(insn);
    uint32_t mask = (0xFu << shift) & ~protected_bits(cpu);
    uint32_t value = ((insn >> 12) & 0xF) << shift;
    cpu->fpscr = (cpu->fpscr & ~mask) | (value & mask);
    end_fpscr_write(cpu, insn);
}

void ppc_fpu_mtfsb(ppc_t *cpu, uint32_t insn, int set)
{
    // The bit number counts from the most significant end, so 0 is FX. Exception bits are set
    // through ppc_fpscr_raise, while control and status bits are simply stored. A protected bit is
    // skipped, yet the summary and record steps still run.
    uint32_t bit = 0x80000000u >> field_d(insn);
    if (!(bit & protected_bits(cpu))) {
        if (!set)
            cpu->fpscr &= ~bit;
        else if (bit & 0x1FF80700u)
            ppc_fpscr_raise(&cpu->fpscr, bit);
        else
            cpu->fpscr |= bit;
    }
    end_fpscr_write(cpu, insn);
}
