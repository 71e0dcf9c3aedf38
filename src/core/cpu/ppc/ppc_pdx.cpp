// The PowerPC's predecoded executor: the run loop over predecoded page
// blocks, the block lookup at page transitions, the dispatch with its budget
// and branch-allowance accounting, the fast forms, and the generic path that
// runs one instruction straight from memory.
//
// While execution stays in a block the program counter lives in the entry
// index: straight-line fast forms write neither pc nor cia, and every path
// that can fault, branch out or end the run writes both. General handlers
// and the generic path share the interpreter's instruction bodies
// (ppc_execute; floating point its per-operation bodies, so it stays in the
// block). Some general ids (floating-point arithmetic, compare, moves and
// doubleword accesses, the indexed integer accesses and the D-forms with
// rA = 0) have an inline case for their common forms that calls the same
// FPU fast path and access routines the interpreter does, so the two tiers
// give the same results case for case.

#include <cstring>
#include <iterator>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_fpu.h"
#include "core/cpu/ppc/ppc_helpers.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_predecode.h"
#include "core/cpu/ppc/ppc_spr.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_access.h"

namespace {

constexpr uint32_t NO_PAGE = 1;  // no page address can be odd
constexpr uint32_t PAGE = 4096;
constexpr uint32_t XER_CA = 0x20000000;

// The state of one call.
struct run_t {
    ppc_t *cpu;
    int *budget;
    uint64_t allowance;        // branches that may still run without budget
    predecode_block_t *block;  // the current block, or null
    uint32_t page;             // its page address; NO_PAGE without one
    uint32_t no_block;         // the page the pool last declined, or NO_PAGE
};

// The instruction count of the running block, which the pool's store hook
// weighs against the stores into its page.
void settle(run_t &r)
{
    if (predecode_block_t *b = predecode_current_block)
        b->retired += b->budget_snapshot - (uint32_t)*r.budget;
    predecode_current_block = nullptr;
}

void enter(run_t &r, predecode_block_t *b, uint32_t page)
{
    settle(r);
    r.block = b;
    r.page = page;
    r.no_block = NO_PAGE;
    predecode_current_block = b;
    b->budget_snapshot = (uint32_t)*r.budget;
}

// The run is over (budget 0): where it goes on, and the last instruction
// started.
void leave(run_t &r, uint32_t pc, uint32_t cia)
{
    r.cpu->pc = pc;
    r.cpu->cia = cia;
    settle(r);
    r.block = nullptr;
}

// Takes a pending interrupt before the instruction at next; true when one
// was taken (pc at its vector).
bool poll(ppc_t *c, uint32_t next)
{
    if (!(c->ext_irq || c->dec_pending) || !(c->msr & PPC_MSR_EE))
        return false;
    c->pc = next;
    ppc_check_interrupts(c);
    return true;
}

// After a general handler, a generic instruction, a branch out of the block
// and a faulting or block-leaving access: a branch that left its own address
// draws on the allowance while the budget is at least 2.
void general_tail(run_t &r)
{
    ppc_retire(r.cpu, r.budget, &r.allowance);
}

// One instruction read from memory at pc. Entered without a block, the
// interrupts are polled first; a failed fetch charges nothing.
void generic(run_t &r, bool without_block)
{
    ppc_t *c = r.cpu;
    if (without_block) {
        r.block = nullptr;
        if ((c->ext_irq || c->dec_pending) && (c->msr & PPC_MSR_EE))
            ppc_check_interrupts(c);
    }
    predecode_counters.generic_steps++;
    if (ppc_step(c))
        general_tail(r);
}

bool block_valid(const predecode_block_t *b, const uint8_t *host, uint32_t page)
{
    return b && b->host_page == host && b->guest_page == page && !b->demoted &&
           predecode_generation == memory_map_generation;
}

// The block serving the fetch window's page: the window's own, the page
// hash's or the pool's, which then also serves the window and its
// instruction TLB entry. Null when the pool declines the page.
predecode_block_t *window_block(bool reopened)
{
    ppc_fetch_window_t &w = ppc_fetch_window;
    uint8_t *host = (uint8_t *)(w.host_base + w.base);
    if (block_valid(w.block, host, w.base)) {
        if (reopened)
            predecode_counters.lookups++;
        return w.block;
    }
    predecode_block_t *b = predecode_find_block(host, w.base, PREDECODE_FAMILY_PPC);
    w.block = b;
    if (w.entry)
        w.entry->block = b;
    return b;
}

// ---- Fast forms -----------------------------------------------------------------

uint32_t &reg(ppc_t *c, uint32_t offset)
{
    return c->gpr[offset >> 2];
}

bool cr_bit(uint32_t cr, uint32_t n)  // n = 0 the most significant
{
    return (cr >> (31 - n)) & 1;
}

uint32_t with_ca(uint32_t xer, bool ca)
{
    return ca ? xer | XER_CA : xer & ~XER_CA;
}

bool cr_op(uint16_t id, bool a, bool b)
{
    switch (id) {
    case PPC_F_CRAND:
        return a && b;
    case PPC_F_CRANDC:
        return a && !b;
    case PPC_F_CROR:
        return a || b;
    case PPC_F_CRORC:
        return a || !b;
    case PPC_F_CRXOR:
        return a != b;
    case PPC_F_CREQV:
        return a == b;
    case PPC_F_CRNAND:
        return !(a && b);
    default:
        return !(a || b);
    }
}

// rlwinm, rlwimi and rlwnm from the word in the immediate; the result.
[[gnu::always_inline]] inline uint32_t rotate(ppc_t *c, uint16_t id, uint32_t w)
{
    uint32_t mask = ppc_mask((w >> 6) & 31, (w >> 1) & 31);
    bool by_register = id == PPC_F_RLWNM || id == PPC_F_RLWNM_RC;
    uint32_t n = by_register ? c->gpr[ppc_rb(w)] : ppc_rb(w);
    uint32_t v = ppc_rotl(c->gpr[ppc_rd(w)], n) & mask;
    if (id == PPC_F_RLWIMI || id == PPC_F_RLWIMI_RC)
        v |= c->gpr[ppc_ra(w)] & ~mask;
    c->gpr[ppc_ra(w)] = v;
    return v;
}

// How an integer load or store went.
enum class moved_t {
    HOST,     // in host memory: nothing outside ran
    OUTSIDE,  // through the memory runtime's slow path (a device, say)
    NOT_YET,  // nothing done: it needs the full path
};

// How aligned big-endian accesses reach memory: whether they may go by the
// fast table alone (not in little-endian mode, and no page needs
// translating before its slot is looked at: with MSR[DR] a translated table
// is current, without it no segment is a direct-store one), and the current
// tables with the address mask. All of it changes only with the MSR, the
// segment registers or the memory map, that is through code the block
// calls.
struct data_path_t {
    bool direct;
    uint32_t mask;
    const uint64_t *read, *write;
};

data_path_t data_path(const ppc_t *c)
{
    const uint32_t msr = c->msr;
    bool direct =
        !(msr & PPC_MSR_LE) &&
        ((msr & PPC_MSR_DR) ? memory_read_table != memory_fast_read_super : !c->t_segments);
    return {direct, memory_address_mask, memory_read_table, memory_write_table};
}

// A load or store of sizeof(T) bytes at ea through the accessors given,
// *rs being rD or rS, then an update form's rA (base, null for none) and a
// load's rD, which wins when it is also rA.
template <typename T, bool STORE, bool SIGN, typename Read, typename Write>
[[gnu::always_inline]] inline void move_with(Read read, Write write, uint32_t ea, uint32_t *rs,
                                             uint32_t *base)
{
    uint32_t v = *rs;
    if (STORE)
        write((T)v);
    else
        v = read();
    if (base)
        *base = ea;
    if (!STORE)
        *rs = SIGN ? (uint32_t)(int32_t)(int16_t)v : v;
}

// move's slow path: the memory runtime's slow path at the masked address a,
// straight away, since the fast table has already turned the access away.
template <typename T, bool STORE, bool SIGN>
[[gnu::always_inline]] inline void move_outside(uint32_t a, uint32_t ea, uint32_t *rs,
                                                uint32_t *base)
{
    move_with<T, STORE, SIGN>([a] { return memory_read_sized<T>(a); },
                              [a](T v) { memory_write_sized<T>(a, v); }, ea, rs, base);
}

// An integer load or store of sizeof(T) bytes at ea, *rs being rD or rS and
// *base (null for none) the rA an update form sets to ea, for the common
// cases: aligned, on a direct data path (d), and, with MSR[DR], a page the
// translated table already holds (the rule of ppc_translate_if_needed).
// When the fast table maps the page to host memory the access is done in
// place, and nothing outside has run: no fault, no cut of the budget, no
// interrupt, no change of the memory map, and no code write (a page that
// holds predecoded code has no fast write slot). Otherwise the slow path
// does it, with pc, cia and the budget written first (address is the
// instruction's). Every other access (misaligned, little-endian, to be
// translated) is left to the full path.
//
// The address-sanitised test build checks behaviour, not speed: it keeps one
// copy of each, where a copy inlined in every access handler would cost it
// compile time.
#if defined(__SANITIZE_ADDRESS__)
#define TQ_MOVE_INLINE [[gnu::noinline]]
#else
#define TQ_MOVE_INLINE [[gnu::always_inline]] inline
#endif
template <typename T, bool STORE, bool SIGN>
TQ_MOVE_INLINE moved_t move(ppc_t *c, const data_path_t &d, uint32_t ea, uint32_t *rs,
                            uint32_t *base, uint32_t address, int *budget, int left)
{
    if ((ea & (sizeof(T) - 1)) || !d.direct)
        return moved_t::NOT_YET;
    const uint32_t a = ea & d.mask;
    const uint64_t e = (STORE ? d.write : d.read)[a >> MEMORY_PAGE_SHIFT];
    if (__builtin_expect(e & 1, 1)) {
        uint8_t *p = memory_fast_host(e, a);
        move_with<T, STORE, SIGN>([p] { return memory_load_be<T>(p); },
                                  [p](T v) { memory_store_be<T>(p, v); }, ea, rs, base);
        return moved_t::HOST;
    }
    if ((c->msr & PPC_MSR_DR) && !e)
        return moved_t::NOT_YET;
    c->cia = address;
    c->pc = address + 4;
    *budget = left;
    move_outside<T, STORE, SIGN>(a, ea, rs, base);
    return moved_t::OUTSIDE;
}
#undef TQ_MOVE_INLINE

// One access of sizeof(T) bytes at ea to or from *rs; false when it raised an
// exception. pc and cia are set first, for the exception's SRR0 and for a
// run that leaves the block after it. w, the instruction word, serves the
// DSISR.
template <typename T, bool STORE, bool SIGN>
[[gnu::always_inline]] inline bool transfer(ppc_t *c, uint32_t w, uint32_t ea, uint32_t *rs,
                                            uint32_t address)
{
    c->cia = address;
    c->pc = address + 4;
    if (STORE)
        return ppc_store<T>(c, w, ea, *rs);
    uint32_t v;
    if (!ppc_load<T>(c, w, ea, &v))
        return false;
    *rs = SIGN ? (uint32_t)(int32_t)(int16_t)v : v;
    return true;
}

// The D-forms of an entry: rS/rD (operand a), rA (operand b) and the
// displacement (the immediate), passed one by one so that the entry can
// stay in registers.
template <typename T, bool STORE, bool UPDATE, bool SIGN = false>
bool access(ppc_t *c, uint32_t a, uint32_t b, uint32_t imm, uint32_t w, uint32_t address)
{
    uint32_t ea = reg(c, b) + imm;
    // A load's rD may be its own base: the update goes first, the loaded
    // value last.
    uint32_t v = reg(c, a);
    if (!transfer<T, STORE, SIGN>(c, w, ea, &v, address))
        return false;
    if (UPDATE)
        reg(c, b) = ea;
    if (!STORE)
        reg(c, a) = v;
    return true;
}

typedef bool (*access_fn)(ppc_t *c, uint32_t a, uint32_t b, uint32_t imm, uint32_t w,
                          uint32_t address);

// The D-form loads and stores in id order from PPC_F_LWZ.
constexpr access_fn ACCESS[] = {
    access<uint32_t, false, false>,       access<uint32_t, false, true>,
    access<uint8_t, false, false>,        access<uint8_t, false, true>,
    access<uint16_t, false, false>,       access<uint16_t, false, true>,
    access<uint16_t, false, false, true>, access<uint16_t, false, true, true>,
    access<uint32_t, true, false>,        access<uint32_t, true, true>,
    access<uint8_t, true, false>,         access<uint8_t, true, true>,
    access<uint16_t, true, false>,        access<uint16_t, true, true>,
};
static_assert(std::size(ACCESS) == PPC_F_STHU - PPC_F_LWZ + 1);

// The effective address of a general id's word: (rA|0) + d, (rA|0) + rB for
// an indexed form, rA + d for an update form.
template <bool INDEXED, bool UPDATE = false>
[[gnu::always_inline]] inline uint32_t word_ea(const ppc_t *c, uint32_t w)
{
    uint32_t base = UPDATE || ppc_ra(w) ? c->gpr[ppc_ra(w)] : 0;
    return base + (INDEXED ? c->gpr[ppc_rb(w)] : (uint32_t)(int32_t)(int16_t)(w & 0xFFFF));
}

// The integer loads and stores without update that keep a general id (the
// word in the immediate), at ea: the D-forms with rA = 0 and the indexed
// forms.
template <typename T, bool STORE, bool SIGN>
bool access_word(ppc_t *c, uint32_t w, uint32_t ea, uint32_t address)
{
    return transfer<T, STORE, SIGN>(c, w, ea, &c->gpr[ppc_rd(w)], address);
}

// lfd, lfdu, stfd and stfdu (general ids, the word in the immediate), once
// MSR[FP] is known to be set.
template <bool STORE, bool UPDATE>
bool access_double(ppc_t *c, uint32_t w, uint32_t address)
{
    c->cia = address;
    c->pc = address + 4;
    uint32_t ra = ppc_ra(w);
    uint32_t ea = word_ea<false, UPDATE>(c, w);
    uint64_t &fr = c->fpr[ppc_rd(w)];
    if (STORE) {
        if (!ppc_store_double(c, w, ea, fr))
            return false;
    } else {
        uint64_t v = 0;
        if (!ppc_load_double(c, w, ea, &v))
            return false;
        fr = v;
    }
    if (UPDATE && ra)
        c->gpr[ra] = ea;
    return true;
}

// The floating-point arithmetic of a general id in its common case (see
// ppc_fp_op_fast), once MSR[FP] is known to be set and the enabled
// exception modes clear; false, nothing written, for the general handler.
template <int KIND, int SINGLE>
[[gnu::always_inline]] inline bool fp_arith(ppc_t *c, uint32_t w)
{
    uint32_t fpscr = c->fpscr;
    uint64_t r;
    if (!ppc_fp_op_fast<KIND, SINGLE>(c->fpr[ppc_ra(w)], c->fpr[ppc_rb(w)], c->fpr[(w >> 6) & 31],
                                      &fpscr, &r))
        return false;
    c->fpr[ppc_rd(w)] = r;
    c->fpscr = fpscr;
    return true;
}

// Whether a handler id is an arithmetic operation or frsp: one that, with
// FPSCR[VE] and FPSCR[ZE] clear, writes FR, FI and FPRF whatever its
// operands, before it reads any of them.
bool sets_fpscr_class(uint16_t id)
{
    constexpr auto bit = [](uint16_t h) { return 1ull << (h - PPC_H_FABS); };
    constexpr uint64_t IDS =
        bit(PPC_H_FADD) | bit(PPC_H_FADDS) | bit(PPC_H_FSUB) | bit(PPC_H_FSUBS) | bit(PPC_H_FMUL) |
        bit(PPC_H_FMULS) | bit(PPC_H_FDIV) | bit(PPC_H_FDIVS) | bit(PPC_H_FMADD) |
        bit(PPC_H_FMADDS) | bit(PPC_H_FMSUB) | bit(PPC_H_FMSUBS) | bit(PPC_H_FNMADD) |
        bit(PPC_H_FNMADDS) | bit(PPC_H_FNMSUB) | bit(PPC_H_FNMSUBS) | bit(PPC_H_FRSP);
    static_assert(PPC_H_FSUBS - PPC_H_FABS < 64);
    return (uint16_t)(id - PPC_H_FABS) < 64 && ((IDS >> (id - PPC_H_FABS)) & 1);
}

// A double-precision operation followed by one of those ids needs its value
// only, once XX is set: the follower rewrites FR, FI and FPRF, and nothing
// can run between the two (the caller has made sure the budget reaches the
// follower). Round to nearest, and the enables that would let the follower
// leave FPRF alone clear.
template <int KIND>
[[gnu::always_inline]] inline bool fp_value_only(ppc_t *c, uint32_t w, uint16_t next_id)
{
    constexpr uint32_t NEEDED = PPC_FPSCR_RN | PPC_FPSCR_VE | PPC_FPSCR_ZE | PPC_FPSCR_XX;
    uint64_t r;
    if ((c->fpscr & NEEDED) != PPC_FPSCR_XX || !sets_fpscr_class(next_id) ||
        !ppc_fp_value_only<KIND>(c->fpr[ppc_ra(w)], c->fpr[ppc_rb(w)], c->fpr[(w >> 6) & 31], &r))
        return false;
    c->fpr[ppc_rd(w)] = r;
    return true;
}

// cr after the Rc of a floating-point form: CR1 from FPSCR FX, FEX, VX and
// OX.
uint32_t fp_record(uint32_t cr, uint32_t fpscr, uint32_t w)
{
    return (w & 1) ? (cr & 0xF0FFFFFF) | ((fpscr >> 4) & 0x0F000000) : cr;
}

// The floating-point bodies by handler id, null for the ids without one.
struct fp_bodies_t {
    ppc_op_fn fn[PPC_H_FIRST_FAST];
    fp_bodies_t()
    {
        for (uint16_t id = 0; id < PPC_H_FIRST_FAST; id++)
            fn[id] = id >= PPC_H_FIRST_GENERAL ? ppc_fp_body(id) : nullptr;
    }
};
const fp_bodies_t FP_BODIES;

// The instruction word of an entry, from the block's copy of the page.
uint32_t word_at(const predecode_block_t *block, uint32_t index)
{
    uint32_t word;
    std::memcpy(&word, block->page_copy + 4 * index, 4);
    return word;
}

// ---- The block loop ---------------------------------------------------------------

enum class next_t { HEAD, OVER };

// The label of each handler id in run_block; general handlers without an
// inline case share one, and so do the ids past the last handler. Entry ids
// come from the predecoder and the pool alone, all below LABELS, so the
// dispatch masks the id where a bounds test would stand between each
// handler and its own jump to the next.
constexpr uint32_t LABELS = 512;
static_assert(PPC_H_COUNT <= LABELS);
struct labels_t {
    const void *at[LABELS];
};

// Runs the current block from entry index until control goes back to the
// loop head, or the run is over (pc and cia then written).
//
// The budget and the branch allowance live in locals while the block runs
// and are written back before anything outside is called: a device access
// may cut the slice, and the pool's store hook weighs the budget. No
// interrupt can become pending while only register forms and accesses to
// host memory run, so the interrupt poll follows the other accesses and the
// general handlers alone.
next_t run_block(run_t &r, uint32_t index)
{
    ppc_t *c = r.cpu;
    int *const budget = r.budget;
    predecode_block_t *const block = r.block;
    // A local copy: the guest register writes could otherwise alias it.
    const uint32_t page = r.page;
    int left = *budget;
    uint64_t allowance = r.allowance;
    // CR and XER as the fast forms see them: locals the fast forms write
    // through to the registers, so that a result never waits for a store to
    // come back from memory; read again after everything called from here.
    uint32_t cr = c->cr, xer = c->xer;
    // The same for how the integer accesses may go.
    data_path_t data = data_path(c);
    auto put_cr = [&](uint32_t v) { cr = c->cr = v; };
    auto put_xer = [&](uint32_t v) { xer = c->xer = v; };
    predecode_entry_t e;
    uint32_t address = 0;
    uint32_t target = 0;       // in-page branch: the next entry's index
    uint32_t value = 0;        // a record form's result
    bool ok = true;            // an access raised no exception
    bool memory_only = false;  // and ran memory code alone (see moved)

    // Every id's label, for one indirect jump per instruction where a switch
    // would test ranges first.
    static const labels_t labels = ({
        static const void *const FAST[] = {
            &&do_add,       &&do_add,     &&do_subf,      &&do_subf,    &&do_mullw,    &&do_mullw,
            &&do_neg,       &&do_neg,     &&do_and,       &&do_and,     &&do_andc,     &&do_andc,
            &&do_or,        &&do_or,      &&do_nor,       &&do_nor,     &&do_xor,      &&do_xor,
            &&do_slw,       &&do_slw,     &&do_srw,       &&do_srw,     &&do_extsb,    &&do_extsb,
            &&do_extsh,     &&do_extsh,   &&do_cntlzw,    &&do_cntlzw,  &&do_srawi,    &&do_srawi,
            &&do_addi,      &&do_li,      &&do_mulli,     &&do_ori,     &&do_xori,     &&do_andi_rc,
            &&do_addic,     &&do_addic,   &&do_addic,     &&do_rlwinm,  &&do_rlwinm,   &&do_rlwimi,
            &&do_rlwimi_rc, &&do_rlwimi,  &&do_rlwimi_rc, &&do_cmpwi,   &&do_cmplwi,   &&do_cmpwi,
            &&do_cmplwi,    &&do_b_in,    &&do_b_out,     &&do_bl_in,   &&do_bl_out,   &&do_bdnz_in,
            &&do_bdnz_out,  &&do_bc_t_in, &&do_bc_t_out,  &&do_bc_f_in, &&do_bc_t_out, &&do_blr,
            &&do_bctr,      &&do_mflr,    &&do_mtlr,      &&do_mfctr,   &&do_mtctr,    &&do_mfxer,
            &&do_mtxer,     &&do_mfcr,    &&do_mtcrf,     &&do_crand,   &&do_crand,    &&do_crand,
            &&do_crand,     &&do_crand,   &&do_crand,     &&do_crand,   &&do_crand,    &&do_mcrf,
            &&do_nop,       &&do_isync,   &&do_lwz,       &&do_lwzu,    &&do_lbz,      &&do_lbzu,
            &&do_lhz,       &&do_lhzu,    &&do_lha,       &&do_lhau,    &&do_stw,      &&do_stwu,
            &&do_stb,       &&do_stbu,    &&do_sth,       &&do_sthu};
        static_assert(std::size(FAST) == PPC_H_COUNT - PPC_H_FIRST_FAST);
        // General ids with an inline common case; the rest of their cases,
        // and every other general id, go to the general handler.
        static const struct {
            uint16_t id;
            const void *label;
        } INLINE[] = {
            {PPC_H_FADD, &&do_fadd},     {PPC_H_FADDS, &&do_fadds},
            {PPC_H_FSUB, &&do_fsub},     {PPC_H_FSUBS, &&do_fsubs},
            {PPC_H_FMUL, &&do_fmul},     {PPC_H_FMULS, &&do_fmuls},
            {PPC_H_FDIV, &&do_fdiv},     {PPC_H_FDIVS, &&do_fdivs},
            {PPC_H_FMADD, &&do_fmadd},   {PPC_H_FMADDS, &&do_fmadds},
            {PPC_H_FMSUB, &&do_fmsub},   {PPC_H_FMSUBS, &&do_fmsubs},
            {PPC_H_FNMADD, &&do_fnmadd}, {PPC_H_FNMADDS, &&do_fnmadds},
            {PPC_H_FNMSUB, &&do_fnmsub}, {PPC_H_FNMSUBS, &&do_fnmsubs},
            {PPC_H_FMR, &&do_fmove},     {PPC_H_FNEG, &&do_fmove},
            {PPC_H_FABS, &&do_fmove},    {PPC_H_FNABS, &&do_fmove},
            {PPC_H_FCMPU, &&do_fcmpu},   {PPC_H_FRSP, &&do_frsp},
            {PPC_H_LFD, &&do_lfd},       {PPC_H_LFDU, &&do_lfdu},
            {PPC_H_STFD, &&do_stfd},     {PPC_H_STFDU, &&do_stfdu},
            {PPC_H_LWZX, &&do_lwzx},     {PPC_H_LBZX, &&do_lbzx},
            {PPC_H_LHZX, &&do_lhzx},     {PPC_H_LHAX, &&do_lhax},
            {PPC_H_STWX, &&do_stwx},     {PPC_H_STBX, &&do_stbx},
            {PPC_H_STHX, &&do_sthx},     {PPC_H_LWZ, &&do_lwz0},
            {PPC_H_LBZ, &&do_lbz0},      {PPC_H_LHZ, &&do_lhz0},
            {PPC_H_LHA, &&do_lha0},      {PPC_H_STW, &&do_stw0},
            {PPC_H_STB, &&do_stb0},      {PPC_H_STH, &&do_sth0},
        };
        labels_t l;
        for (uint32_t id = 0; id < LABELS; id++)
            l.at[id] = id >= PPC_H_FIRST_FAST && id < PPC_H_COUNT ? FAST[id - PPC_H_FIRST_FAST]
                                                                  : &&general;
        for (const auto &i : INLINE)
            l.at[i.id] = i.label;
        l;
    });

#define TQ_DISPATCH()                                                                              \
    do {                                                                                           \
        e = block->entries[index];                                                                 \
        goto *labels.at[e.id & (LABELS - 1)];                                                      \
    } while (0)
// A straight-line form is done: the next entry, unless it was the budget's
// last instruction.
#define TQ_NEXT()                                                                                  \
    do {                                                                                           \
        if (__builtin_expect(left <= 1, 0))                                                        \
            goto budget_spent;                                                                     \
        --left;                                                                                    \
        index++;                                                                                   \
        TQ_DISPATCH();                                                                             \
    } while (0)
// A floating-point form's inline case needs MSR[FP] and no enabled
// exception mode; anything else is the general handler's.
#define TQ_FP_READY() ((c->msr & (PPC_MSR_FP | PPC_MSR_FE0 | PPC_MSR_FE1)) == PPC_MSR_FP)
#define TQ_FP_ARITH(kind, single)                                                                  \
    if (!(e.imm & 1) && TQ_FP_READY() &&                                                           \
        ((!single && left >= 2 && fp_value_only<kind>(c, e.imm, block->entries[index + 1].id)) ||  \
         fp_arith<kind, single>(c, e.imm)))                                                        \
        TQ_NEXT();                                                                                 \
    goto general

    TQ_DISPATCH();

do_b_in:
    target = e.imm;
    goto in_page;
do_bl_in:
    c->lr = page + 4 * index + 4;
    target = e.imm;
    goto in_page;
do_bdnz_in:
    target = --c->ctr ? e.imm : index + 1;
    goto in_page;
do_bc_t_in:
    target = ((cr >> e.a) & 1) ? e.imm : index + 1;
    goto in_page;
do_bc_f_in:
    target = ((cr >> e.a) & 1) ? index + 1 : e.imm;
    goto in_page;
do_b_out:
    target = e.imm;
    goto out;
do_bl_out:
    c->lr = page + 4 * index + 4;
    target = e.imm;
    goto out;
do_bdnz_out:
    if (!--c->ctr) {
        target = index + 1;
        goto in_page;
    }
    target = e.imm;
    goto out;
do_bc_t_out:
    if (((cr >> e.a) & 1) != (e.id == PPC_F_BC_T_OUT)) {
        target = index + 1;
        goto in_page;
    }
    target = e.imm;
    goto out;
do_blr:
    target = c->lr & ~3u;
    goto out;
do_bctr:
    target = c->ctr & ~3u;
    goto out;
do_add:
    value = reg(c, e.a) = reg(c, e.b) + reg(c, e.imm);
    goto record;
do_subf:
    value = reg(c, e.a) = reg(c, e.imm) - reg(c, e.b);
    goto record;
do_mullw:
    value = reg(c, e.a) = reg(c, e.b) * reg(c, e.imm);
    goto record;
do_neg:
    value = reg(c, e.a) = 0u - reg(c, e.b);
    goto record;
do_and:
    value = reg(c, e.a) = reg(c, e.b) & reg(c, e.imm);
    goto record;
do_andc:
    value = reg(c, e.a) = reg(c, e.b) & ~reg(c, e.imm);
    goto record;
do_or:
    value = reg(c, e.a) = reg(c, e.b) | reg(c, e.imm);
    goto record;
do_nor:
    value = reg(c, e.a) = ~(reg(c, e.b) | reg(c, e.imm));
    goto record;
do_xor:
    value = reg(c, e.a) = reg(c, e.b) ^ reg(c, e.imm);
    goto record;
do_slw : {
    uint32_t n = reg(c, e.imm);
    value = reg(c, e.a) = (n & 0x20) ? 0 : reg(c, e.b) << (n & 31);
    goto record;
}
do_srw : {
    uint32_t n = reg(c, e.imm);
    value = reg(c, e.a) = (n & 0x20) ? 0 : reg(c, e.b) >> (n & 31);
    goto record;
}
do_extsb:
    value = reg(c, e.a) = (uint32_t)(int32_t)(int8_t)reg(c, e.b);
    goto record;
do_extsh:
    value = reg(c, e.a) = (uint32_t)(int32_t)(int16_t)reg(c, e.b);
    goto record;
do_cntlzw : {
    uint32_t s = reg(c, e.b);
    value = reg(c, e.a) = s ? (uint32_t)__builtin_clz(s) : 32;
    goto record;
}
do_srawi : {
    int32_t s = (int32_t)reg(c, e.b);
    put_xer(with_ca(xer, e.imm && s < 0 && ((uint32_t)s & ((1u << e.imm) - 1))));
    value = reg(c, e.a) = (uint32_t)(s >> e.imm);
    goto record;
}
do_addi:
    reg(c, e.a) = reg(c, e.b) + e.imm;
    TQ_NEXT();
do_li:
    reg(c, e.a) = e.imm;
    TQ_NEXT();
do_mulli:
    reg(c, e.a) = reg(c, e.b) * e.imm;
    TQ_NEXT();
do_ori:
    reg(c, e.a) = reg(c, e.b) | e.imm;
    TQ_NEXT();
do_xori:
    reg(c, e.a) = reg(c, e.b) ^ e.imm;
    TQ_NEXT();
do_andi_rc:
    put_cr(ppc_cr0_of(cr, xer, reg(c, e.a) = reg(c, e.b) & e.imm));
    TQ_NEXT();
do_addic : {
    uint32_t x = e.id == PPC_F_SUBFIC ? ~reg(c, e.b) : reg(c, e.b);
    uint64_t sum = (uint64_t)x + e.imm + (e.id == PPC_F_SUBFIC);
    put_xer(with_ca(xer, sum >> 32));
    reg(c, e.a) = (uint32_t)sum;
    if (e.id == PPC_F_ADDIC_RC)
        put_cr(ppc_cr0_of(cr, xer, (uint32_t)sum));
    TQ_NEXT();
}
do_rlwinm : {
    // The predecoder's packing: rA and rS in the low five bits of a and b,
    // the shift in their top bits, the mask in the immediate.
    uint32_t n = (uint32_t)(e.a >> 5) << 2 | (uint32_t)(e.b >> 5);
    value = c->gpr[e.a & 31] = ppc_rotl(c->gpr[e.b & 31], n) & e.imm;
    if (e.id == PPC_F_RLWINM_RC)
        put_cr(ppc_cr0_of(cr, xer, value));
    TQ_NEXT();
}
do_rlwimi:
    rotate(c, e.id, e.imm);
    TQ_NEXT();
do_rlwimi_rc:
    put_cr(ppc_cr0_of(cr, xer, rotate(c, e.id, e.imm)));
    TQ_NEXT();
do_cmpwi : {
    int32_t x = (int32_t)reg(c, e.b);
    int32_t y = (int32_t)(e.id == PPC_F_CMPWI ? e.imm : reg(c, e.imm));
    put_cr(ppc_cr_compare(cr, xer, e.a, x<y, x> y));
    TQ_NEXT();
}
do_cmplwi : {
    uint32_t x = reg(c, e.b);
    uint32_t y = e.id == PPC_F_CMPLWI ? e.imm : reg(c, e.imm);
    put_cr(ppc_cr_compare(cr, xer, e.a, x<y, x> y));
    TQ_NEXT();
}
do_mflr:
    reg(c, e.a) = c->lr;
    TQ_NEXT();
do_mtlr:
    c->lr = reg(c, e.a);
    TQ_NEXT();
do_mfctr:
    reg(c, e.a) = c->ctr;
    TQ_NEXT();
do_mtctr:
    c->ctr = reg(c, e.a);
    TQ_NEXT();
do_mfxer:
    reg(c, e.a) = xer;
    TQ_NEXT();
do_mtxer:
    ppc_set_xer(c, reg(c, e.a));
    xer = c->xer;
    TQ_NEXT();
do_mfcr:
    reg(c, e.a) = cr;
    TQ_NEXT();
do_mtcrf:
    put_cr((reg(c, e.a) & e.imm) | (cr & ~e.imm));
    TQ_NEXT();
do_mcrf : {
    uint32_t field = (cr >> (28 - 4 * e.b)) & 0xF;
    put_cr((cr & ~(0xFu << (28 - 4 * e.a))) | field << (28 - 4 * e.a));
    TQ_NEXT();
}
do_isync:
    ppc_ibat_sync(c);
    TQ_NEXT();
do_nop:
    TQ_NEXT();
do_crand : {
    uint32_t bit = 0x80000000u >> e.a;
    put_cr(cr_op(e.id, cr_bit(cr, e.b), cr_bit(cr, e.imm)) ? cr | bit : cr & ~bit);
    TQ_NEXT();
}
do_fadd:
    TQ_FP_ARITH(PPC_FP_ADD, 0);
do_fadds:
    TQ_FP_ARITH(PPC_FP_ADD, 1);
do_fsub:
    TQ_FP_ARITH(PPC_FP_SUB, 0);
do_fsubs:
    TQ_FP_ARITH(PPC_FP_SUB, 1);
do_fmul:
    TQ_FP_ARITH(PPC_FP_MUL, 0);
do_fmuls:
    TQ_FP_ARITH(PPC_FP_MUL, 1);
do_fdiv:
    TQ_FP_ARITH(PPC_FP_DIV, 0);
do_fdivs:
    TQ_FP_ARITH(PPC_FP_DIV, 1);
do_fmadd:
    TQ_FP_ARITH(PPC_FP_MADD, 0);
do_fmadds:
    TQ_FP_ARITH(PPC_FP_MADD, 1);
do_fmsub:
    TQ_FP_ARITH(PPC_FP_MSUB, 0);
do_fmsubs:
    TQ_FP_ARITH(PPC_FP_MSUB, 1);
do_fnmadd:
    TQ_FP_ARITH(PPC_FP_NMADD, 0);
do_fnmadds:
    TQ_FP_ARITH(PPC_FP_NMADD, 1);
do_fnmsub:
    TQ_FP_ARITH(PPC_FP_NMSUB, 0);
do_fnmsubs:
    TQ_FP_ARITH(PPC_FP_NMSUB, 1);
do_fmove : {
    if (!(c->msr & PPC_MSR_FP))
        goto general;
    constexpr uint64_t SIGN = 0x8000000000000000ull;
    uint32_t w = e.imm;
    uint64_t b = c->fpr[ppc_rb(w)];
    switch (e.id) {
    case PPC_H_FNEG:
        b ^= SIGN;
        break;
    case PPC_H_FABS:
        b &= ~SIGN;
        break;
    case PPC_H_FNABS:
        b |= SIGN;
        break;
    default:
        break;
    }
    c->fpr[ppc_rd(w)] = b;
    put_cr(fp_record(cr, c->fpscr, w));
    TQ_NEXT();
}
do_frsp : {
    uint32_t w = e.imm;
    uint32_t fpscr = c->fpscr;
    uint64_t v;
    if ((w & 1) || !TQ_FP_READY() || !ppc_fp_round_single_fast(c->fpr[ppc_rb(w)], &fpscr, &v))
        goto general;
    c->fpr[ppc_rd(w)] = v;
    c->fpscr = fpscr;
    TQ_NEXT();
}
do_fcmpu : {
    uint32_t w = e.imm;
    uint64_t a = c->fpr[ppc_ra(w)], b = c->fpr[ppc_rb(w)];
    if (!TQ_FP_READY() || ppc_fp_is_nan(a) || ppc_fp_is_nan(b))
        goto general;
    uint32_t code = ppc_fp_compare_code(a, b);
    c->fpscr = ppc_fpscr_summarize((c->fpscr & ~PPC_FPSCR_FPCC) | code << 12);
    uint32_t shift = 28 - 4 * ((w >> 23) & 7);
    put_cr((cr & ~(0xFu << shift)) | code << shift);
    TQ_NEXT();
}

// Accesses. One whose page the fast table maps to host memory is done
// in place and chains on like a register form: it ran no outside code,
// so there is nothing to check after it. Any other goes out with pc,
// cia and the budget written, and moved (the slow path) or the memory
// step (the full path) looks at what it did.
#define TQ_MOVE(T, STORE, SIGN, ea_of, rs, base, full)                                             \
    do {                                                                                           \
        const uint32_t ea = ea_of;                                                                 \
        moved_t how = move<T, STORE, SIGN>(c, data, ea, rs, base, page + 4 * index, budget, left); \
        if (how == moved_t::HOST)                                                                  \
            TQ_NEXT();                                                                             \
        if (how == moved_t::OUTSIDE)                                                               \
            goto moved;                                                                            \
        address = page + 4 * index;                                                                \
        *budget = left;                                                                            \
        ok = full;                                                                                 \
        memory_only = false;                                                                       \
        goto memory;                                                                               \
    } while (0)
// The fast D-forms: rS/rD in operand a, rA in b, the displacement in the
// immediate.
#define TQ_D_FORM(T, STORE, UPDATE, SIGN)                                                          \
    TQ_MOVE(T, STORE, SIGN, reg(c, e.b) + e.imm, &reg(c, e.a), UPDATE ? &reg(c, e.b) : nullptr,    \
            (ACCESS[e.id - PPC_F_LWZ](c, e.a, e.b, e.imm, word_at(block, index), address)))
do_lwz:
    TQ_D_FORM(uint32_t, false, false, false);
do_lwzu:
    TQ_D_FORM(uint32_t, false, true, false);
do_lbz:
    TQ_D_FORM(uint8_t, false, false, false);
do_lbzu:
    TQ_D_FORM(uint8_t, false, true, false);
do_lhz:
    TQ_D_FORM(uint16_t, false, false, false);
do_lhzu:
    TQ_D_FORM(uint16_t, false, true, false);
do_lha:
    TQ_D_FORM(uint16_t, false, false, true);
do_lhau:
    TQ_D_FORM(uint16_t, false, true, true);
do_stw:
    TQ_D_FORM(uint32_t, true, false, false);
do_stwu:
    TQ_D_FORM(uint32_t, true, true, false);
do_stb:
    TQ_D_FORM(uint8_t, true, false, false);
do_stbu:
    TQ_D_FORM(uint8_t, true, true, false);
do_sth:
    TQ_D_FORM(uint16_t, true, false, false);
do_sthu:
    TQ_D_FORM(uint16_t, true, true, false);
#undef TQ_D_FORM
// The integer accesses of general ids (the word in the immediate): the
// D-forms with rA = 0, absolute low memory (the predecoder gives any other
// rA the fast form, so such a word goes to the general handler), and the
// indexed forms, whose Rc = 1 twins are illegal.
#define TQ_WORD_FORM(T, STORE, SIGN, INDEXED)                                                      \
    if (INDEXED ? (e.imm & 1) : ppc_ra(e.imm) != 0)                                                \
        goto general;                                                                              \
    TQ_MOVE(T, STORE, SIGN, INDEXED ? word_ea<true>(c, e.imm) : (uint32_t)(int32_t)(int16_t)e.imm, \
            &c->gpr[ppc_rd(e.imm)], nullptr, (access_word<T, STORE, SIGN>(c, e.imm, ea, address)))
do_lwz0:
    TQ_WORD_FORM(uint32_t, false, false, false);
do_lbz0:
    TQ_WORD_FORM(uint8_t, false, false, false);
do_lhz0:
    TQ_WORD_FORM(uint16_t, false, false, false);
do_lha0:
    TQ_WORD_FORM(uint16_t, false, true, false);
do_stw0:
    TQ_WORD_FORM(uint32_t, true, false, false);
do_stb0:
    TQ_WORD_FORM(uint8_t, true, false, false);
do_sth0:
    TQ_WORD_FORM(uint16_t, true, false, false);
do_lwzx:
    TQ_WORD_FORM(uint32_t, false, false, true);
do_lbzx:
    TQ_WORD_FORM(uint8_t, false, false, true);
do_lhzx:
    TQ_WORD_FORM(uint16_t, false, false, true);
do_lhax:
    TQ_WORD_FORM(uint16_t, false, true, true);
do_stwx:
    TQ_WORD_FORM(uint32_t, true, false, true);
do_stbx:
    TQ_WORD_FORM(uint8_t, true, false, true);
do_sthx:
    TQ_WORD_FORM(uint16_t, true, false, true);
#undef TQ_WORD_FORM
#undef TQ_MOVE
// An access form whose inline case applies: the budget goes out for the
// call and comes back at memory, cut perhaps by a device.
#define TQ_ACCESS(ready, call)                                                                     \
    if (!(ready))                                                                                  \
        goto general;                                                                              \
    address = page + 4 * index;                                                                    \
    *budget = left;                                                                                \
    ok = call;                                                                                     \
    memory_only = false;                                                                           \
    goto memory
do_lfd:
    TQ_ACCESS(c->msr & PPC_MSR_FP, (access_double<false, false>(c, e.imm, address)));
do_lfdu:
    TQ_ACCESS(c->msr & PPC_MSR_FP, (access_double<false, true>(c, e.imm, address)));
do_stfd:
    TQ_ACCESS(c->msr & PPC_MSR_FP, (access_double<true, false>(c, e.imm, address)));
do_stfdu:
    TQ_ACCESS(c->msr & PPC_MSR_FP, (access_double<true, true>(c, e.imm, address)));
#undef TQ_ACCESS

general:
    address = page + 4 * index;
    *budget = left;
    r.allowance = allowance;
    switch (e.id) {
    case PREDECODE_ID_UNDECODED:
        ppc_predecode_entry(block, index, page);
        TQ_DISPATCH();
    case 1:
    case 2:
        (e.id == 1 ? predecode_counters.generic_cross : predecode_counters.generic_declined)++;
        c->pc = address;
        generic(r, false);
        return next_t::HEAD;
    case PREDECODE_ID_SENTINEL:
        c->pc = page + PAGE;
        return next_t::HEAD;
    default:
        break;
    }
    c->cia = address;
    c->pc = address + 4;
    if (e.id >= PPC_H_FIRST_GENERAL && e.id < PPC_H_FIRST_FAST) {
        // A general handler stays in the block unless it branched, raised an
        // exception or changed the MSR; a store may also have ended the
        // block.
        uint32_t msr = c->msr;
        if (FP_BODIES.fn[e.id])
            FP_BODIES.fn[e.id](c, e.imm);
        else if (e.id == PPC_H_ILLEGAL)
            ppc_illegal(c, e.imm);
        else
            ppc_execute(c, e.imm);
        ok = c->pc == address + 4 && c->msr == msr && !c->branch_done;
        memory_only = false;
        goto memory;
    }
    // An id no handler owns.
    c->pc = address;
    generic(r, false);
    return next_t::HEAD;

record:  // the record twins of 230..259 have odd ids
    if (e.id & 1)
        put_cr(ppc_cr0_of(cr, xer, value));
    TQ_NEXT();

budget_spent:
    address = page + 4 * index;
    *budget = 0;
    r.allowance = allowance;
    leave(r, address + 4, address);
    return next_t::OVER;

moved:
    // A move through the slow path ran memory code and device handlers
    // alone: they may cut the budget, raise an interrupt, change the memory
    // map or close the fetch window (a remap or a code write), but change no
    // register, MSR or segment. When they did none of that the next entry
    // runs at once; otherwise the memory step sorts it out.
    if (__builtin_expect(*budget > 1 && ppc_fetch_window.size == PAGE &&
                             ppc_fetch_window.base == page && ppc_fetch_window.block == block &&
                             !(c->ext_irq | c->dec_pending) && memory_read_table == data.read &&
                             memory_write_table == data.write && memory_address_mask == data.mask,
                         1)) {
        left = *budget - 1;
        index++;
        TQ_DISPATCH();
    }
    address = page + 4 * index;
    ok = true;
    memory_only = true;
    goto memory;

memory : {
    // *budget holds the budget, possibly cut by the call. After a move
    // through the slow path (memory_only) CR and XER are as they were.
    const ppc_fetch_window_t &w = ppc_fetch_window;
    if (!ok || w.size != PAGE || w.base != page || w.block != block) {
        r.allowance = allowance;
        general_tail(r);
        return next_t::HEAD;
    }
    if (*budget <= 1) {
        *budget = 0;
        leave(r, address + 4, address);
        return next_t::OVER;
    }
    left = *budget - 1;
    index++;
    if (poll(c, address + 4)) {
        r.allowance = allowance;
        *budget = left;
        return next_t::HEAD;
    }
    if (!memory_only) {
        cr = c->cr;
        xer = c->xer;
    }
    data = data_path(c);
    TQ_DISPATCH();
}

in_page:
    // The budget of an in-page branch: a branch to another entry draws on
    // the allowance while at least two units are left.
    if (__builtin_expect(target != index && left >= 2 && allowance, 1)) {
        allowance--;
    } else if (--left <= 0) {
        *budget = 0;
        r.allowance = allowance;
        leave(r, page + 4 * target, page + 4 * index);
        return next_t::OVER;
    }
    index = target;
    TQ_DISPATCH();

out:
    address = page + 4 * index;
    *budget = left;
    r.allowance = allowance;
    c->cia = address;
    c->pc = target;
    c->branch_done = target != address;
    general_tail(r);
    return next_t::HEAD;

#undef TQ_FP_ARITH
#undef TQ_FP_READY
#undef TQ_NEXT
#undef TQ_DISPATCH
}

}  // namespace

void ppc_predecoded_run(ppc_t *cpu, int *budget)
{
    cpu_slice_budget = budget;
    cpu->branch_done = 0;
    run_t r{cpu, budget, 4 * (uint64_t)(*budget > 0 ? *budget : 0), nullptr, NO_PAGE, NO_PAGE};
    ppc_check_interrupts(cpu);
    // The pool may have recycled blocks since the last slice.
    ppc_fetch_window.block = nullptr;
    const ppc_fetch_window_t &w = ppc_fetch_window;
    for (;;) {
        uint32_t pc = cpu->pc;
        if (r.block && pc - r.page < PAGE && !(pc & 3) && w.size == PAGE && w.base == r.page &&
            w.block == r.block) {
            if (*budget <= 0)
                break;
            if (poll(cpu, pc))
                continue;
            if (run_block(r, (pc - r.page) >> 2) == next_t::OVER)
                goto over;
            continue;
        }
        if (!r.block && pc - r.no_block < PAGE && w.size == PAGE && w.base == r.no_block) {
            if (*budget <= 0)
                break;
            generic(r, true);
            continue;
        }

        // Page transition.
        settle(r);
        r.block = nullptr;
        if (*budget <= 0)
            break;
        if ((pc & 3) || (cpu->msr & PPC_MSR_LE)) {
            generic(r, true);
            continue;
        }
        bool reopened = false;
        if (pc - w.base >= w.size) {
            predecode_counters.relookup_nomap++;
            reopened = true;
            if (!ppc_itlb_fetch_window(cpu->msr, pc)) {
                cpu->cia = pc;
                uint32_t word;
                if (!ppc_mmu_fetch(cpu, pc, &word))
                    continue;
            }
        }
        if (w.size != PAGE || pc - w.base >= PAGE) {
            generic(r, true);
            continue;
        }
        predecode_block_t *b = window_block(reopened);
        if (!b) {
            predecode_counters.relookup_nopool++;
            r.no_block = w.base;
            generic(r, true);
            continue;
        }
        enter(r, b, w.base);
        if (*budget <= 0)
            break;
        if (poll(cpu, pc))
            continue;
        if (run_block(r, (pc - r.page) >> 2) == next_t::OVER)
            goto over;
    }
    leave(r, cpu->pc, cpu->cia);
over:
    ppc_machine_check_step(cpu);
    *budget = 0;
    cpu_slice_budget = nullptr;
}
