// The PowerPC interpreter: the run loop with its budget, free branches,
// interrupt polling and end-of-slice machine check, the dispatch by opcode
// with each instruction's gates, and the control instructions (branches,
// traps, system call, MSR, SPR, segment, TLB, cache and external control),
// with the floating-point opcodes handed to the FPU.

#include <array>

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_fpu.h"
#include "core/cpu/ppc/ppc_helpers.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_predecode.h"
#include "core/cpu/ppc/ppc_spr.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_dcache.h"
#include "core/object/log.h"

namespace {

// The category is looked up on the first call and kept in the static, so later calls only return
// the pointer.
log_category_t *ppc_log()
{
    static log_category_t *cat = log_category_get("ppc");
    return cat;
}

uint32_t msr_mask(const ppc_t *cpu)
{
    // These are the MSR bits software can set through op_mtmsr and op_rfi; all others read back as
    // zero. The 601 mask lacks 0x00050207 of the other models' bits, little-endian mode among
    // them.
    return cpu->model == PPC_601 ? 0x0000FD70 : 0x0005FF77;
}

uint32_t index_ea(const ppc_t *cpu, uint32_t w)
{
    // An rA field of 0 stands for the value zero, not for r0, while rB is read from its register
    // even when it is r0. The sum wraps at 32 bits.
    return (ppc_ra(w) ? cpu->gpr[ppc_ra(w)] : 0) + cpu->gpr[ppc_rb(w)];
}

// ---- Branches ------------------------------------------------------------------

bool bo_invalid(uint32_t w)
{
    // In a conditional branch the rD field holds BO. Value 20, branch always, is the highest one
    // accepted; 21 to 31 take the illegal path before lr, ctr or pc can change.
    return ppc_rd(w) >= 21;
}

void op_bc(ppc_t *c, uint32_t w)
{
    if (bo_invalid(w)) {
        ppc_illegal(c, w);
        return;
    }
    // The mask drops the AA and LK bits before the sign extension. A low half of 0xFFF9 gives -8,
    // so from cia 0x1000 the target is 0x0FF8, or 0xFFFFFFF8 when AA (bit 1) is set.
    uint32_t target = (uint32_t)(int32_t)(int16_t)(w & 0xFFFC);
    ppc_branch_conditional(c, w, (w & 2) ? target : target + c->cia);
}

void op_b(ppc_t *c, uint32_t w)
{
    // Shifting left by 6 discards the opcode, and the arithmetic shift back extends the sign of
    // the 26-bit field. For 0x4BFFFFFC the steps give 0xFFFFFF00, then 0xFFFFFFFC, a displacement
    // of -4.
    uint32_t target = (uint32_t)((int32_t)(w << 6) >> 6) & ~3u;
    if (!(w & 2))
        target += c->cia;
    // ppc_step has already moved pc past this instruction, so pc is the return address here. It
    // must be saved before the target overwrites it.
    if (w & 1)
        c->lr = c->pc;
    c->pc = target;
    // A branch to itself leaves the flag at 0, so only a real change of flow counts as a branch
    // taken.
    c->branch_done = c->pc != c->cia;
}

void op_bclr(ppc_t *c, uint32_t w)
{
    if (bo_invalid(w))
        ppc_illegal(c, w);
    else
        ppc_branch_lr(c, w);
}

void op_bcctr(ppc_t *c, uint32_t w)
{
    if (bo_invalid(w))
        ppc_illegal(c, w);
    else
        ppc_branch_ctr(c, w);
}

// ---- Traps and system call -----------------------------------------------------

void trap_if(ppc_t *c, bool taken)
{
    // The address passed is cia, not pc, so the handler finds the trap instruction itself rather
    // than the one after it.
    if (taken)
        ppc_raise_exception(c, PPC_VEC_PROGRAM, PPC_PROGRAM_TRAP, c->cia);
}

void op_twi(ppc_t *c, uint32_t w)
{
    // The TO condition bits sit in the rD field. The immediate is sign-extended to 32 bits first,
    // so 0xFFFF compares as 0xFFFFFFFF.
    trap_if(c,
            ppc_trap_test(ppc_rd(w), c->gpr[ppc_ra(w)], (uint32_t)(int32_t)(int16_t)(w & 0xFFFF)));
}

void op_tw(ppc_t *c, uint32_t w)
{
    trap_if(c, ppc_trap_test(ppc_rd(w), c->gpr[ppc_ra(w)], c->gpr[ppc_rb(w)]));
}

void op_sc(ppc_t *c, uint32_t w)
{
    // The fields above the low half must be zero on every model.
    if (w & 0x03FF0000) {
        ppc_illegal(c, w);
    } else if ((w & 0xFFFF) == 2) {
        // The plain sc has a low half of exactly 2. The address passed is pc, so the handler
        // returns to the instruction after the call.
        ppc_raise_exception(c, PPC_VEC_SYSCALL, 0x00020000, c->pc);
    } else if (c->model == PPC_601) {
        // The POWER system call: its low half reaches the handler in SRR1.
        if (w & 1)
            c->lr = c->pc;
        // A low half of 0x0021, for example, sets lr because bit 0 is on, and passes 0x00210000 to
        // the exception. Other models reject such a word as illegal.
        ppc_raise_exception(c, PPC_VEC_SYSCALL, (w & 0xFFFF) << 16, c->pc);
    } else {
        ppc_illegal(c, w);
    }
}

// ---- Machine state -------------------------------------------------------------

void op_mfmsr(ppc_t *c, uint32_t w)
{
    c->gpr[ppc_rd(w)] = c->msr;
}

void op_mtmsr(ppc_t *c, uint32_t w)
{
    // The new MSR is stored first because the three calls below take their state from the cpu, and
    // translation must match the new mode before the next access or fetch.
    c->msr = c->gpr[ppc_rd(w)] & msr_mask(c);
    ppc_select_data_tables(c);
    ppc_ibat_sync(c);
    ppc_check_power_save(c);
}

void op_rfi(ppc_t *c, uint32_t)
{
    // The low half comes from SRR1, while bits 0x00050000 keep their current value, so cause bits
    // in the upper half of SRR1 never reach the MSR. With SRR1 0x0002B032 and MSR 0x00041000 the
    // result is 0x0004B032, or 0x0000B030 on a 601.
    c->msr = ((c->srr1 & 0xFF77) | (c->msr & 0x00050000)) & msr_mask(c);
    ppc_select_data_tables(c);
    ppc_ibat_sync(c);
    // This replaces the advance made by ppc_step; the two low bits are dropped to keep pc on a
    // word boundary.
    c->pc = c->srr0 & ~3u;
}

void op_isync(ppc_t *c, uint32_t)
{
    ppc_ibat_sync(c);
}

void op_mfspr(ppc_t *c, uint32_t w)
{
    // LR (8) and CTR (9) are served here without any privilege test. The table entry has no
    // supervisor gate either, so any check on another register is left to ppc_mfspr.
    switch (ppc_spr_number(w)) {
    case 8:
        c->gpr[ppc_rd(w)] = c->lr;
        break;
    case 9:
        c->gpr[ppc_rd(w)] = c->ctr;
        break;
    default:
        ppc_mfspr(c, w);
        break;
    }
}

void op_mtspr(ppc_t *c, uint32_t w)
{
    // As in op_mfspr, only LR and CTR are plain register copies; a write to any other number goes
    // through ppc_mtspr.
    switch (ppc_spr_number(w)) {
    case 8:
        c->lr = c->gpr[ppc_rd(w)];
        break;
    case 9:
        c->ctr = c->gpr[ppc_rd(w)];
        break;
    default:
        ppc_mtspr(c, w);
        break;
    }
}

void op_mftb(ppc_t *c, uint32_t w)
{
    ppc_mftb(c, w);
}

void op_mfsr(ppc_t *c, uint32_t w)
{
    // The segment number is a 4-bit field of the word, so the index stays within 0 to 15.
    c->gpr[ppc_rd(w)] = c->sr[(w >> 16) & 15];
}

void op_mfsrin(ppc_t *c, uint32_t w)
{
    // The top four bits of rB choose the segment register: 0xC0001000 reads sr[12].
    c->gpr[ppc_rd(w)] = c->sr[c->gpr[ppc_rb(w)] >> 28];
}

void op_mtsr(ppc_t *c, uint32_t w)
{
    // Segment writes go through ppc_set_sr instead of storing to sr directly, unlike the reads
    // above.
    ppc_set_sr(c, (int)((w >> 16) & 15), c->gpr[ppc_rd(w)]);
}

void op_mtsrin(ppc_t *c, uint32_t w)
{
    ppc_set_sr(c, (int)(c->gpr[ppc_rb(w)] >> 28), c->gpr[ppc_rd(w)]);
}

void op_tlbie(ppc_t *c, uint32_t w)
{
    ppc_mmu_tlbie(c, c->gpr[ppc_rb(w)]);
}

// Serves tlbsync, sync, eieio, dcbt and dcbtst, which need no work here. The gates of their table
// entries still apply, so a malformed or privileged word raises its exception before this is
// reached.
void op_nothing(ppc_t *, uint32_t) {}

// ---- Cache blocks --------------------------------------------------------------

void op_dcbst(ppc_t *c, uint32_t w)
{
    uint32_t ea = index_ea(c, w);
    // The check stands first in the condition so that it runs even while the data cache is
    // inactive. A non-zero result leaves the line untouched.
    if (!ppc_mmu_check_cache_op(c, ea, false) && memory_dcache_active)
        memory_dcache_store_line(ea);
}

void op_dcbf(ppc_t *c, uint32_t w)
{
    uint32_t ea = index_ea(c, w);
    if (!ppc_mmu_check_cache_op(c, ea, false) && memory_dcache_active)
        memory_dcache_flush_line(ea);
}

void op_dcbi(ppc_t *c, uint32_t w)
{
    uint32_t ea = index_ea(c, w);
    // The last argument is true here and false for dcbst and dcbf, because discarding a line is
    // checked as a write.
    if (!ppc_mmu_check_cache_op(c, ea, true) && memory_dcache_active)
        memory_dcache_invalidate_line(ea);
}

void op_dcbz(ppc_t *c, uint32_t w)
{
    // The block is the 32 bytes around the address: 0x1234 gives 0x1220.
    uint32_t line = index_ea(c, w) & ~31u;
    uint32_t a = line;
    // Result 0 means ordinary memory at the translated address, cleared as eight words. Result 3
    // hands the line to the data cache, which needs both the translated and the effective address.
    // With any other result nothing is written.
    switch (ppc_mmu_translate_dcbz(c, w, &a)) {
    case 0:
        for (uint32_t i = 0; i < 32; i += 4)
            memory_cpu_write_32(a + i, 0);
        break;
    case 3:
        memory_dcache_zero_line(&c->dcache, a, line);
        break;
    default:
        break;
    }
}

void op_icbi(ppc_t *c, uint32_t w)
{
    // Only the address check is done, and its result is ignored because there is no further step
    // to suppress. On a 601 the instruction has no effect past its gates.
    if (c->model != PPC_601)
        ppc_mmu_check_cache_op(c, index_ea(c, w), false);
}

// ---- External control ----------------------------------------------------------

template <bool STORE>
void external(ppc_t *c, uint32_t w)
{
    uint32_t ea = index_ea(c, w);
    // The 601 takes a misaligned address onward; the other models raise the alignment exception
    // before EAR is looked at.
    if (c->model != PPC_601 && (ea & 3)) {
        ppc_alignment_exception(c, w, ea);
        return;
    }
    // With the enable bit of EAR clear the access ends in a DSI. DSISR gets 0x00100000, plus
    // 0x02000000 for a store, and DAR gets the address before any little-endian change.
    if (!(c->ear & 0x80000000)) {
        c->dar = ea;
        c->dsisr = STORE ? 0x02100000 : 0x00100000;
        ppc_raise_exception(c, PPC_VEC_DSI, 0, c->cia);
        return;
    }
    // Little-endian mode swaps the two words of a doubleword, so a word at 0x1000 is accessed at
    // 0x1004. The page stays the same, so translation can follow.
    uint32_t a = (c->msr & PPC_MSR_LE) ? ea ^ 4 : ea;
    // Non-zero means the exception is already raised; returning here leaves rD and memory
    // unchanged.
    if (ppc_translate_if_needed(c, w, &a, STORE))
        return;
    if (STORE)
        memory_cpu_write_32(a, c->gpr[ppc_rd(w)]);
    else
        c->gpr[ppc_rd(w)] = memory_cpu_read_32(a);
}

// ---- Floating point ------------------------------------------------------------

// Rc of the register moves: CR1 from FPSCR FX, FEX, VX and OX.
void fp_record(ppc_t *c, uint32_t w)
{
    // The top four FPSCR bits move down by four into CR field 1: an FPSCR of 0x90000000 makes that
    // field 9. The other CR fields stay as they are.
    if (w & 1)
        c->cr = (c->cr & 0xF0FFFFFF) | ((c->fpscr >> 4) & 0x0F000000);
}

void fp_move(ppc_t *c, uint32_t w, uint64_t value)
{
    // The value is copied as a raw 64-bit pattern, with no rounding and no FPSCR update, so NaNs
    // and signed zeros pass through bit for bit.
    c->fpr[ppc_rd(w)] = value;
    fp_record(c, w);
}

constexpr uint64_t SIGN = 0x8000000000000000ull;

// One floating-point instruction after its decode: the model and MSR[FP]
// gates, then the FPU routine or the register move.
enum fp_op_t : uint8_t {
    FP_ILLEGAL,
    FP_ARITH,
    FP_FRSP,
    FP_FRES,
    FP_FRSQRTE,
    FP_FSEL,
    FP_FCTIW,
    FP_FCTIWZ,
    FP_FCMPU,
    FP_FCMPO,
    FP_MCRFS,
    FP_MTFSF,
    FP_MTFSFI,
    FP_MTFSB0,
    FP_MTFSB1,
    FP_FMR,
    FP_FNEG,
    FP_FABS,
    FP_FNABS,
    FP_MFFS,
};

// The arithmetic kind of an A-form extended opcode (bits 1-5), -1 for none.
int arith_kind(uint32_t xo5)
{
    // op_fp passes these numbers to ppc_fpu_arith as the same argument that ppc_fp_body fills with
    // the PPC_FP_ constants, so the two numberings must agree.
    switch (xo5) {
    case 21:
        return 0;
    case 20:
        return 1;
    case 25:
        return 2;
    case 18:
        return 3;
    case 29:
        return 4;
    case 28:
        return 5;
    case 31:
        return 6;
    case 30:
        return 7;
    default:
        return -1;
    }
}

// The A-form operand fields each form leaves out must be zero.
bool a_form_valid(uint32_t w, uint32_t xo5)
{
    // Add, subtract and divide have no frC, multiply has no frB, and the two estimates (24 and 26)
    // have neither frA nor frC. The remaining forms are accepted with any operand fields.
    switch (xo5) {
    case 18:
    case 20:
    case 21:
        return !((w >> 6) & 31);
    case 25:
        return !ppc_rb(w);
    case 24:
    case 26:
        return !(w & 0x001F07C0);
    default:
        return true;
    }
}

fp_op_t decode_fp(uint32_t w)
{
    bool single = w >> 26 == 59;
    // The 10-bit opcodes can be tried first without catching an A-form word, whose frC fills the
    // upper five of those bits. Every case here ends in a low five-bit value of 15 or less, while
    // the A-form codes start at 18. An fmadd with frC 3 reads as 125, matches nothing and is then
    // found as 29.
    if (!single) {
        switch ((w >> 1) & 0x3FF) {
        case 0:
            return FP_FCMPU;
        case 12:
            return FP_FRSP;
        case 14:
            return FP_FCTIW;
        case 15:
            return FP_FCTIWZ;
        case 32:
            return FP_FCMPO;
        case 38:
            return FP_MTFSB1;
        case 40:
            return FP_FNEG;
        case 64:
            return FP_MCRFS;
        case 70:
            return FP_MTFSB0;
        case 72:
            return FP_FMR;
        case 134:
            return FP_MTFSFI;
        case 136:
            return FP_FNABS;
        case 264:
            return FP_FABS;
        case 583:
            return FP_MFFS;
        case 711:
            return FP_MTFSF;
        default:
            break;
        }
    }
    uint32_t xo5 = (w >> 1) & 31;
    if (!a_form_valid(w, xo5))
        return FP_ILLEGAL;
    if (arith_kind(xo5) >= 0)
        return FP_ARITH;
    // Besides arithmetic, primary opcode 59 holds only fres. Code 24 under opcode 63 is illegal.
    if (single)
        return xo5 == 24 ? FP_FRES : FP_ILLEGAL;
    return xo5 == 23 ? FP_FSEL : xo5 == 26 ? FP_FRSQRTE : FP_ILLEGAL;
}

// One floating-point instruction of a known operation: the model and
// MSR[FP] gates, then the routine. kind is the arithmetic kind of FP_ARITH.
[[gnu::always_inline]] inline void fp_run(ppc_t *c, uint32_t w, fp_op_t op, int kind)
{
    // Illegal words are sorted out before the MSR[FP] test, so they raise the illegal-instruction
    // exception even while floating point is off. When fp_body passes op as a constant, inlining
    // lets this test and the switch below be resolved at compile time.
    if (op == FP_ILLEGAL ||
        (c->model == PPC_601 && (op == FP_FRES || op == FP_FRSQRTE || op == FP_FSEL))) {
        ppc_illegal(c, w);
        return;
    }
    if (!ppc_fp_enabled(c))
        return;
    // Only the register moves use this copy of frB; the FPU routines decode their operands from
    // the word.
    uint64_t b = c->fpr[ppc_rb(w)];
    switch (op) {
    case FP_ARITH:
        // Precision comes from the primary opcode, 59 being single, which lets one body serve both
        // fadd and fadds.
        ppc_fpu_arith(c, w, kind, w >> 26 == 59);
        break;
    case FP_FRSP:
        ppc_fpu_frsp(c, w);
        break;
    case FP_FRES:
        ppc_fpu_fres(c, w);
        break;
    case FP_FRSQRTE:
        ppc_fpu_frsqrte(c, w);
        break;
    case FP_FSEL:
        ppc_fpu_fsel(c, w);
        break;
    case FP_FCTIW:
    case FP_FCTIWZ:
        ppc_fpu_fctiw(c, w, op == FP_FCTIWZ);
        break;
    case FP_FCMPU:
    case FP_FCMPO:
        ppc_fpu_fcmp(c, w, op == FP_FCMPO);
        break;
    case FP_MCRFS:
        ppc_fpu_mcrfs(c, w);
        break;
    case FP_MTFSF:
        ppc_fpu_mtfsf(c, w);
        break;
    case FP_MTFSFI:
        ppc_fpu_mtfsfi(c, w);
        break;
    case FP_MTFSB0:
    case FP_MTFSB1:
        ppc_fpu_mtfsb(c, w, op == FP_MTFSB1);
        break;
    case FP_FMR:
        fp_move(c, w, b);
        break;
    case FP_FNEG:
        fp_move(c, w, b ^ SIGN);
        break;
    case FP_FABS:
        fp_move(c, w, b & ~SIGN);
        break;
    case FP_FNABS:
        fp_move(c, w, b | SIGN);
        break;
    case FP_MFFS:
        // The upper word reads as all ones: an FPSCR of 0x00000004 gives 0xFFFFFFFF00000004.
        fp_move(c, w, 0xFFFFFFFF00000000ull | c->fpscr);
        break;
    default:
        break;
    }
}

void op_fp(ppc_t *c, uint32_t w)
{
    // The kind is worked out for every word, but fp_run reads it only for FP_ARITH.
    fp_run(c, w, decode_fp(w), arith_kind((w >> 1) & 31));
}

// The predecoded executor's body of one floating-point operation: the
// predecoder has already decoded and validated the word.
template <fp_op_t OP, int KIND = -1>
void fp_body(ppc_t *c, uint32_t w)
{
    fp_run(c, w, OP, KIND);
}

constexpr uint16_t SUPER = PPC_G_SUPER;
constexpr uint16_t CACHE = PPC_G_CACHE;

// Each row holds primary opcode, extended opcode, gates and handler. The extended opcode counts
// only under 19 and 31. The floating-point rows need no gate because fp_run tests the model and
// MSR[FP] itself.
constexpr ppc_op_t OPS[] = {
    {3, 0, 0, op_twi},
    {16, 0, 0, op_bc},
    {17, 0, 0, op_sc},
    {18, 0, 0, op_b},
    {59, 0, 0, op_fp},
    {63, 0, 0, op_fp},
    {19, 16, 0, op_bclr},
    {19, 50, SUPER, op_rfi},
    {19, 150, 0, op_isync},
    {19, 528, 0, op_bcctr},
    {31, 4, 0, op_tw},
    {31, 83, SUPER, op_mfmsr},
    {31, 146, SUPER, op_mtmsr},
    {31, 339, 0, op_mfspr},
    {31, 467, 0, op_mtspr},
    {31, 371, PPC_G_RC0 | PPC_G_NOT601, op_mftb},
    {31, 595, SUPER, op_mfsr},
    {31, 659, SUPER, op_mfsrin},
    {31, 210, SUPER, op_mtsr},
    {31, 242, SUPER, op_mtsrin},
    {31, 306, SUPER, op_tlbie},
    {31, 566, PPC_G_TLBSYNC | PPC_G_NOT601 | SUPER, op_nothing},
    {31, 598, 0, op_nothing},
    {31, 854, 0, op_nothing},
    {31, 278, CACHE, op_nothing},
    {31, 246, CACHE, op_nothing},
    {31, 54, CACHE, op_dcbst},
    {31, 86, CACHE, op_dcbf},
    {31, 470, CACHE | SUPER, op_dcbi},
    {31, 1014, CACHE, op_dcbz},
    {31, 982, CACHE, op_icbi},
    {31, 310, PPC_G_RC0, external<false>},
    {31, 438, PPC_G_RC0, external<true>},
};

// ---- Dispatch tables -----------------------------------------------------------

struct slot_t {
    ppc_op_fn fn;
    uint16_t gates;
};

struct tables_t {
    // The sizes cover the full 6-bit primary and 10-bit extended opcode fields, so an index taken
    // from an instruction word cannot leave the arrays.
    std::array<slot_t, 64> primary;
    std::array<slot_t, 1024> ext19;
    std::array<slot_t, 1024> ext31;
};

tables_t build_tables()
{
    tables_t t;
    // Every slot starts as illegal, so an opcode that no list names ends in ppc_illegal without a
    // null test at dispatch.
    t.primary.fill({ppc_illegal, 0});
    t.ext19.fill({ppc_illegal, 0});
    t.ext31.fill({ppc_illegal, 0});
    // Where two lists name the same opcode the later one wins, and this file's own list comes
    // last.
    for (auto list : {ppc_integer_ops(), ppc_memory_ops(), std::span<const ppc_op_t>(OPS)})
        for (const ppc_op_t &op : list) {
            slot_t s{op.fn, op.gates};
            if (op.primary == 19)
                t.ext19[op.xo] = s;
            else if (op.primary == 31)
                t.ext31[op.xo] = s;
            else
                t.primary[op.primary] = s;
        }
    return t;
}

const tables_t &tables()
{
    // Built once, on first use, and constant afterwards.
    static const tables_t t = build_tables();
    return t;
}

// False when a gate took the illegal, privileged or unavailable path.
bool gates_pass(ppc_t *c, uint32_t w, uint16_t g)
{
    // Form and model are tested before privilege, and MSR[FP] last. A malformed supervisor
    // instruction in user mode therefore raises the illegal exception, not the privileged one. The
    // cache gate requires the rD field and bit 0 to be zero; the tlbsync gate requires all three
    // register fields and bit 0 to be zero.
    bool invalid = ((g & PPC_G_RC0) && (w & 1)) || ((g & PPC_G_RC1) && !(w & 1)) ||
                   ((g & PPC_G_RB0) && ppc_rb(w)) || ((g & PPC_G_CACHE) && (w & 0x03E00001)) ||
                   ((g & PPC_G_TLBSYNC) && (w & 0x03FFF801)) ||
                   ((g & PPC_G_601) && c->model != PPC_601) ||
                   ((g & PPC_G_NOT601) && c->model == PPC_601);
    if (invalid) {
        ppc_illegal(c, w);
        return false;
    }
    if ((g & PPC_G_SUPER) && (c->msr & PPC_MSR_PR)) {
        ppc_raise_exception(c, PPC_VEC_PROGRAM, PPC_PROGRAM_PRIVILEGED, c->cia);
        return false;
    }
    return !(g & PPC_G_FP) || ppc_fp_enabled(c);
}

}  // namespace

std::span<const ppc_op_t> ppc_control_ops(void)
{
    // The span refers to the constant table itself, so it stays valid for the whole run and
    // nothing is copied.
    return OPS;
}

bool ppc_fp_enabled(ppc_t *cpu)
{
    // A false result means the exception has already been raised, so the caller must return
    // without touching any register. Passing cia lets the instruction run again once the handler
    // has enabled floating point.
    if (cpu->msr & PPC_MSR_FP)
        return true;
    ppc_raise_exception(cpu, PPC_VEC_FP_UNAVAILABLE, 0, cpu->cia);
    return false;
}

ppc_op_fn ppc_fp_body(uint16_t id)
{
    // Single and double forms share a body because fp_run reads the precision from the word. Any
    // id not listed is passed on to ppc_fp_memory_body.
    switch (id) {
    case PPC_H_FADD:
    case PPC_H_FADDS:
        return fp_body<FP_ARITH, PPC_FP_ADD>;
    case PPC_H_FSUB:
    case PPC_H_FSUBS:
        return fp_body<FP_ARITH, PPC_FP_SUB>;
    case PPC_H_FMUL:
    case PPC_H_FMULS:
        return fp_body<FP_ARITH, PPC_FP_MUL>;
    case PPC_H_FDIV:
    case PPC_H_FDIVS:
        return fp_body<FP_ARITH, PPC_FP_DIV>;
    case PPC_H_FMADD:
    case PPC_H_FMADDS:
        return fp_body<FP_ARITH, PPC_FP_MADD>;
    case PPC_H_FMSUB:
    case PPC_H_FMSUBS:
        return fp_body<FP_ARITH, PPC_FP_MSUB>;
    case PPC_H_FNMADD:
    case PPC_H_FNMADDS:
        return fp_body<FP_ARITH, PPC_FP_NMADD>;
    case PPC_H_FNMSUB:
    case PPC_H_FNMSUBS:
        return fp_body<FP_ARITH, PPC_FP_NMSUB>;
    case PPC_H_FRSP:
        return fp_body<FP_FRSP>;
    case PPC_H_FRES:
        return fp_body<FP_FRES>;
    case PPC_H_FRSQRTE:
        return fp_body<FP_FRSQRTE>;
    case PPC_H_FSEL:
        return fp_body<FP_FSEL>;
    case PPC_H_FCTIW:
        return fp_body<FP_FCTIW>;
    case PPC_H_FCTIWZ:
        return fp_body<FP_FCTIWZ>;
    case PPC_H_FCMPU:
        return fp_body<FP_FCMPU>;
    case PPC_H_FCMPO:
        return fp_body<FP_FCMPO>;
    case PPC_H_MCRFS:
        return fp_body<FP_MCRFS>;
    case PPC_H_MTFSF:
        return fp_body<FP_MTFSF>;
    case PPC_H_MTFSFI:
        return fp_body<FP_MTFSFI>;
    case PPC_H_MTFSB0:
        return fp_body<FP_MTFSB0>;
    case PPC_H_MTFSB1:
        return fp_body<FP_MTFSB1>;
    case PPC_H_FMR:
        return fp_body<FP_FMR>;
    case PPC_H_FNEG:
        return fp_body<FP_FNEG>;
    case PPC_H_FABS:
        return fp_body<FP_FABS>;
    case PPC_H_FNABS:
        return fp_body<FP_FNABS>;
    case PPC_H_MFFS:
        return fp_body<FP_MFFS>;
    default:
        return ppc_fp_memory_body(id);
    }
}

static bool fetch_word(ppc_t *c, uint32_t *word)
{
    const ppc_fetch_window_t &win = ppc_fetch_window;
    // The unsigned subtraction tests both ends of the window at once: a pc below base wraps to a
    // huge value and fails. If the second call succeeds, the window is read afresh from the
    // global. host_base is added to the whole pc, not to an offset within the window.
    if (c->pc - win.base < win.size || ppc_itlb_fetch_window(c->msr, c->pc)) {
        *word = memory_load_be<uint32_t>(
            (const uint8_t *)(ppc_fetch_window.host_base + (c->pc ^ ppc_fetch_window.xor_)));
        return true;
    }
    // A false result means no word was fetched, and ppc_step then executes nothing.
    return ppc_mmu_fetch(c, c->pc, word);
}

void ppc_machine_check_step(ppc_t *c)
{
    if (!memory_fault_pending)
        return;
    // The flag is cleared before the exception is raised, so one recorded fault gives one machine
    // check.
    memory_fault_pending = 0;
    c->dar = memory_fault_addr;
    if (log_level(ppc_log()) >= 3)
        log_printf(ppc_log(), 3, "machine check: addr $%08X pc $%08X r24 $%08X", memory_fault_addr,
                   c->cia, c->gpr[24]);
    bool is601 = c->model == PPC_601;
    // Called after the run loop, this reports the cia of the last instruction started, which can
    // lie beyond the access that faulted.
    ppc_raise_exception(c, PPC_VEC_MACHINE_CHECK, is601 ? 0 : 0x00040000, c->cia);
    if (!is601) {
        // These changes must follow the call above, because exception entry is what fills SRR1.
        // Clearing RI there tells the handler that the interrupted state is not recoverable.
        c->srr1 &= ~PPC_MSR_RI;
        c->msr &= ~PPC_MSR_ME;
    }
}

bool ppc_step(ppc_t *cpu)
{
    // cia keeps the address of the current instruction for exceptions and relative branches, while
    // pc moves on before execution, so a handler sees the next address in pc and may overwrite it.
    cpu->cia = cpu->pc;
    uint32_t word;
    if (!fetch_word(cpu, &word))
        return false;
    cpu->pc += 4;
    ppc_execute(cpu, word);
    // True means that a word was executed, even if it raised an exception.
    return true;
}

void ppc_execute(ppc_t *cpu, uint32_t word)
{
    // Primary opcodes 0 to 2 are illegal and leave before any table lookup; 0x0C000000 is opcode 3
    // shifted into place.
    if (word < 0x0C000000) {
        ppc_illegal(cpu, word);
        return;
    }
    const tables_t &t = tables();
    uint32_t op = word >> 26;
    const slot_t &s = op == 31   ? t.ext31[(word >> 1) & 0x3FF]
                      : op == 19 ? t.ext19[(word >> 1) & 0x3FF]
                                 : t.primary[op];
    // A slot without gates goes straight to its handler, which saves the call for the common
    // instructions.
    if (s.gates && !gates_pass(cpu, word, s.gates))
        return;
    s.fn(cpu, word);
}

void ppc_interpret_plain(ppc_t *cpu, int *budget)
{
    // The caller's counter is published for the length of the slice and withdrawn at the end, so
    // the pointer does not outlive this call.
    cpu_slice_budget = budget;
    cpu->branch_done = 0;
    // The allowance is four times the budget, 400 for a budget of 100, and zero when the budget is
    // not positive. Widening to 64 bits first keeps the product from overflowing. ppc_retire
    // receives it together with the budget.
    uint64_t allowance = 4 * (uint64_t)(*budget > 0 ? *budget : 0);
    ppc_check_interrupts(cpu);
    while (*budget > 0) {
        // Testing before each instruction lets an interrupt that has just become pending, or an EE
        // bit just set by mtmsr or rfi, take effect at the next boundary.
        if ((cpu->dec_pending || cpu->ext_irq) && (cpu->msr & PPC_MSR_EE))
            ppc_check_interrupts(cpu);
        // A failed fetch is not retired; the loop goes on from whatever pc the fetch left behind.
        if (ppc_step(cpu))
            ppc_retire(cpu, budget, &allowance);
    }
    // This also runs when the budget was zero on entry, so a fault left pending from earlier is
    // still delivered.
    ppc_machine_check_step(cpu);
    *budget = 0;
    cpu_slice_budget = nullptr;
}

void ppc_interpret(ppc_t *cpu, int *budget)
{
    // Both paths take the same budget pointer; exactly one of them runs the slice.
    if (predecode_enabled()) {
        ppc_predecoded_run(cpu, budget);
        return;
    }
    ppc_interpret_plain(cpu, budget);
}
