// Opcode-class handlers of program flow and the system: branches, DBcc and
// Scc, the jumps and effective-address instructions, returns and stack
// frames, traps and CHK, the status register and condition codes, the user
// stack pointer, RESET and STOP, MOVEM and MOVEP, and the ids of the
// classes this model lacks: the later processors' instructions raise the
// illegal-instruction exception, the coprocessor, MMU and cache classes the
// line-F exception. Where the switch core has the instruction's body, both
// tiers run that body. Privileged members test S before they read an
// operand or an immediate.
#include "core/cpu/m68000/m68000_oc.h"
#include "core/system.h"

namespace {

using namespace oc;

// ---- Branches --------------------------------------------------------------------------
// Condition F is BSR's encoding; the predecoder never gives it to the Bcc
// classes.

void bcc(cpu_t *cpu, uint32_t op)
{
    branch(cpu, op, (op >> 8) & 15);
}

void dbcc(cpu_t *cpu, uint32_t op)
{
    decrement_and_branch(cpu, op, (op >> 8) & 15);
}

// Scc <ea>: no read before the write.
void scc(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_DATA_ALT, ea))
        destination<1>(cpu, ea, condition(cpu, (op >> 8) & 15) ? 0xFF : 0x00);
}

// ---- Jumps and effective addresses -----------------------------------------------------

void jmp(cpu_t *cpu, uint32_t op)
{
    jump(cpu, op, false);
}

void jsr(cpu_t *cpu, uint32_t op)
{
    jump(cpu, op, true);
}

void lea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_CONTROL, ea))
        cpu->a[(op >> 9) & 7] = address<4>(cpu, ea, true);
}

// PEA: A7 moves only when the push went through.
void pea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_CONTROL, ea))
        push32(cpu, address<4>(cpu, ea, true));
}

// ---- Returns and stack frames ----------------------------------------------------------

void rts(cpu_t *cpu, uint32_t)
{
    return_subroutine(cpu);
}

void rtr(cpu_t *cpu, uint32_t)
{
    return_restore(cpu);
}

void rte(cpu_t *cpu, uint32_t)
{
    return_exception(cpu);
}

void link_w(cpu_t *cpu, uint32_t op)
{
    link(cpu, op & 7);
}

void unlk(cpu_t *cpu, uint32_t op)
{
    unlink(cpu, op & 7);
}

void nop(cpu_t *, uint32_t) {}

// ---- Traps and checks ------------------------------------------------------------------

void trap(cpu_t *cpu, uint32_t op)
{
    m68000_raise_trap(cpu, (int)(op & 15));
}

void trapv(cpu_t *cpu, uint32_t)
{
    if (cpu->v)
        m68000_raise_trapv(cpu);
}

void chk(cpu_t *cpu, uint32_t op)
{
    check_bounds(cpu, op);
}

void atrap(cpu_t *cpu, uint32_t)
{
    m68000_raise_line_a(cpu);
}

void illegal(cpu_t *cpu, uint32_t)
{
    m68000_raise_illegal(cpu);
}

// The coprocessor, MMU and cache classes: the line-F exception, unless the
// word came from a page with nothing behind it.
void line_f(cpu_t *cpu, uint32_t op)
{
    m68000_raise_line_f(cpu, (uint16_t)op);
}

// ---- Condition codes and status register -------------------------------------------------

// ANDI, ORI, EORI to CCR and to SR.
void logic_status(cpu_t *cpu, uint32_t op)
{
    status_immediate(cpu, op);
}

// MOVE <ea>,CCR: a word operand; not privileged.
void move_to_ccr(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_DATA, ea))
        set_ccr(cpu, source<2>(cpu, ea));
}

// MOVE <ea>,SR: the mode is tested before the privilege.
void move_sr(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_DATA, ea))
        move_to_sr(cpu, ea);
}

// MOVE SR,<ea> is not privileged on this model; no read before the write.
void move_from_sr(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_DATA_ALT, ea))
        destination<2>(cpu, ea, cpu_get_sr(cpu));
}

template <bool TO_USP>
void usp(cpu_t *cpu, uint32_t op)
{
    move_usp(cpu, op & 7, TO_USP);
}

// ---- Machine control -----------------------------------------------------------------------

// RESET drives the board's /RESET line; the CPU's registers stay.
void reset(cpu_t *cpu, uint32_t)
{
    if (!cpu->s)
        m68000_raise_privilege(cpu);
    else
        system_reset_devices();
}

void stop_data(cpu_t *cpu, uint32_t)
{
    stop(cpu);
}

// ---- MOVEM and MOVEP ---------------------------------------------------------------------
// The MOVEM routines fetch the register list themselves.

template <int SIZE, bool LOAD>
void movem(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, LOAD ? SET_CONTROL_POSTINC : SET_CONTROL_ALT_PREDEC, ea))
        return;
    if (LOAD)
        m68000_movem_load(cpu, (int)ea, SIZE);
    else
        m68000_movem_store(cpu, (int)ea, SIZE);
}

void movep(cpu_t *cpu, uint32_t op)
{
    move_peripheral(cpu, op);
}

const oc_entry_t classes[] = {
    {"BCC_B_DISPLACEMENT", handler<bcc>},
    {"BCC_L_DISPLACEMENT", handler<bcc>},
    {"BCC_W_DISPLACEMENT", handler<bcc>},
    {"BSR_B_LABEL", handler<bcc>},
    {"BSR_L_LABEL", handler<bcc>},
    {"BSR_W_LABEL", handler<bcc>},
    {"DBCC_DN_LABEL", handler<dbcc>},
    {"SCC_EA", handler<scc>},
    {"JMP_EA", handler<jmp>},
    {"JSR_EA", handler<jsr>},
    {"LEA_EA_AN", handler<lea>},
    {"PEA_EA", handler<pea>},
    {"RTS", handler<rts>},
    {"RTR", handler<rtr>},
    {"RTE", handler<rte>},
    {"LINK", handler<link_w>},
    {"UNLK", handler<unlk>},
    {"NOP", handler<nop>},
    {"TRAP_VECTOR", handler<trap>},
    {"TRAPV", handler<trapv>},
    {"CHK_W_EA_DN", handler<chk>},
    {"ATRAP", handler<atrap>},
    {"ILLEGAL", handler<illegal>},
    {"UNDEFINED", handler<illegal>},
    {"ANDI_B_DATA_CCR", handler<logic_status>},
    {"ORI_B_DATA_CCR", handler<logic_status>},
    {"EORI_B_DATA_CCR", handler<logic_status>},
    {"ANDI_W_DATA_SR", handler<logic_status>},
    {"ORI_W_DATA_SR", handler<logic_status>},
    {"EORI_W_DATA_SR", handler<logic_status>},
    {"MOVE_B_EA_CCR", handler<move_to_ccr>},
    {"MOVE_EA_SR", handler<move_sr>},
    {"MOVE_W_SR_EA", handler<move_from_sr>},
    {"MOVE_AN_USP", handler<usp<true>>},
    {"MOVE_USP_AN", handler<usp<false>>},
    {"RESET", handler<reset>},
    {"STOP_DATA", handler<stop_data>},
    {"MOVEM_W_EA_LIST", handler<movem<16, true>>},
    {"MOVEM_L_EA_LIST", handler<movem<32, true>>},
    {"MOVEM_W_LIST_EA", handler<movem<16, false>>},
    {"MOVEM_L_LIST_EA", handler<movem<32, false>>},
    {"MOVEP_W_D16AY_DX", handler<movep>},
    {"MOVEP_L_D16AY_DX", handler<movep>},
    {"MOVEP_W_DX_D16AY", handler<movep>},
    {"MOVEP_L_DX_D16AY", handler<movep>},
};

// The later processors' classes: illegal on this model.
const char *const later_models[] = {
    "BFCHG_DN",       "BFCHG_EA",         "BFCLR_DN",        "BFCLR_EA",        "BFEXTS_DN",
    "BFEXTS_EA",      "BFEXTU_DN",        "BFEXTU_EA",       "BFFFO_DN",        "BFFFO_EA",
    "BFINS_DN",       "BFINS_EA",         "BFSET_DN",        "BFSET_EA",        "BFTST_DN",
    "BFTST_EA",       "BKPT_DATA",        "CALLM_DATA_EA",   "CAS2_L_DC_DU_RN", "CAS2_W_DC_DU_RN",
    "CAS_B_DC_DU_EA", "CAS_L_DC_DU_EA",   "CAS_W_DC_DU_EA",  "CHK2_B_EA_DN",    "CHK2_L_EA_DN",
    "CHK2_W_EA_DN",   "CHK_L_EA_DN",      "DIVS_L_EA_DR_DQ", "LINK_L_AN_DISP",  "MOVEC_RC_RN",
    "MOVEC_RN_RC",    "MOVES_B_EA_RN",    "MOVES_B_RN_EA",   "MOVES_L_EA_RN",   "MOVES_L_RN_EA",
    "MOVES_W_EA_RN",  "MOVES_W_RN_EA",    "MOVE_B_CCR_EA",   "MULS_L_EA_DH_DL", "PACK_AY_AX",
    "PACK_DY_DX",     "RTD_DISPLACEMENT", "RTM_RN",          "TRAPCC",          "TRAPCC_L_DATA",
    "TRAPCC_W_DATA",  "UNPK_AY_AX",       "UNPK_DY_DX",
};

// The floating-point and MOVE16, MMU and cache classes: line F.
const char *const line_f_classes[] = {
    "FBCC_L_DISPLACEMENT",
    "FBCC_W_DISPLACEMENT",
    "FPU_GENERAL",
    "FPU_SCCDBCC",
    "FRESTORE_EA",
    "FSAVE_EA",
    "FTRAP",
    "MOVE16_AN_P_AN_P",
    "MOVE16_AN_P_XXX_L",
    "MOVE16_AN_XXX_L",
    "MOVE16_XXX_L_AN",
    "MOVE16_XXX_L_AN_P",
    "PBCC_L",
    "PBCC_W",
    "PFLUSHA",
    "PFLUSHAN",
    "PFLUSHN_AN",
    "PFLUSH_AN",
    "PMMU_GENERAL",
    "PMMU_SCCDBCC",
    "PRESTORE_EA",
    "PSAVE_EA",
    "PTESTR_AN",
    "PTESTW_AN",
    "CINVA_CACHES",
    "CINVL_CACHES_AN",
    "CINVP_CACHES_AN",
    "CPUSHA_CACHES",
    "CPUSHL_CACHES_AN",
    "CPUSHP_CACHES_AN",
};

}  // namespace

void m68000_oc_register_flow(pdx_handler_t *table)
{
    m68000_oc_set_all(table, classes);
    for (const char *name : later_models)
        m68000_oc_set(table, name, handler<illegal>);
    for (const char *name : line_f_classes)
        m68000_oc_set(table, name, handler<line_f>);
}
