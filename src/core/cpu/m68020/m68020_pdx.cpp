// The 68020's predecoded executor: the run loop over the pool's page
// blocks, the dispatch of the 68K handler ids with the budget rule, the
// generic path through the switch core's opcode lines, the control-flow
// handlers, and the generic forms, which run an entry's opcode through the
// switch core's routine of its line (TST and CLR of a brief indexed operand,
// and the bit instructions on an absolute byte, in the block). The data
// handlers live in m68020_pdx_steps.h. The ids the predecoder never
// produces have no handler and run through the generic path. The 68030 and
// the 68040 run the same loop and handlers (m68k_pdx_run) with their own
// pieces: the 68030 its generic step, which serves line F; the 68040 its
// slice frame, exception routines and per-form handlers in place of the
// generic forms.
//
// Between page transitions the PC lives in the entry pointer: register-only
// handlers write neither PC nor the instruction PC, and the slice end
// rebuilds both from the entry pointer and the last entry dispatched.

#include "core/cpu/m68020/m68020_pdx.h"

#include <mutex>
#include <string_view>

#include "core/cpu/m68000/m68000_predecode.h"

using namespace m68020;

uint16_t m68020_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                               uint32_t page_address, predecode_entry_t *entry, uint32_t *len)
{
    return m68k_predecode_insn(halfwords, index, available, page_address, entry, len, true);
}

void m68020_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address)
{
    m68k_predecode_entry(block, index, page_address, true);
}

// ---- Operand routines -----------------------------------------------------------

uint32_t m68020_read8_postinc(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<1, false>(cpu, reg);
}
uint32_t m68020_read8_predec(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<1, true>(cpu, reg);
}
uint32_t m68020_read16_postinc(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<2, false>(cpu, reg);
}
uint32_t m68020_read16_predec(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<2, true>(cpu, reg);
}
uint32_t m68020_read32_postinc(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<4, false>(cpu, reg);
}
uint32_t m68020_read32_predec(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<4, true>(cpu, reg);
}
void m68020_write8_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<1, false>(cpu, reg, value);
}
void m68020_write8_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<1, true>(cpu, reg, value);
}
void m68020_write16_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<2, false>(cpu, reg, value);
}
void m68020_write16_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<2, true>(cpu, reg, value);
}
void m68020_write32_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<4, false>(cpu, reg, value);
}
void m68020_write32_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<4, true>(cpu, reg, value);
}

void m68020_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size)
{
    if (size == 32)
        ops::movem_store_predec<4>(cpu, mask, reg);
    else
        ops::movem_store_predec<2>(cpu, mask, reg);
}

void m68020_movem_store_ea(cpu_t *cpu, uint32_t mask, uint32_t address, int size)
{
    if (size == 32)
        ops::movem_store_list<4>(cpu, mask, address);
    else
        ops::movem_store_list<2>(cpu, mask, address);
}

void m68020_movem_load_ea(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int reg)
{
    if (size == 32)
        ops::movem_load_list<4>(cpu, mask, address, reg);
    else
        ops::movem_load_list<2>(cpu, mask, address, reg);
}

namespace m68020_pdx {

std::array<handler_t, TABLE_SIZE> table;

const predecode_entry_t *give_back(run_t *run, const predecode_entry_t *e, int left)
{
    *run->budget = left + 1;
    run->last = e;
    return e;
}

const predecode_entry_t *run_step_out_of_line(run_t *run, const predecode_entry_t *e, int left,
                                              step_t step, bool registers)
{
    return run_step(run, e, left, step, registers);
}

}  // namespace m68020_pdx

using namespace m68020_pdx;

namespace {

// ---- Control flow -------------------------------------------------------------

// The entry of a branch target in the page; never null, which spares the
// chain its test.
inline const predecode_entry_t *in_page(const run_t *run, uint32_t index)
{
    const predecode_entry_t *target = &run->entries[index];
    if (!target)
        __builtin_unreachable();
    return target;
}

// One handler per condition, so that the test folds to the flags it reads.
template <uint32_t CC>
const predecode_entry_t *bcc_in(run_t *run, const predecode_entry_t *e)
{
    return condition(run->cpu, CC) ? in_page(run, e->imm) : e + e->a;
}

template <uint32_t CC>
const predecode_entry_t *bcc_out(run_t *run, const predecode_entry_t *e)
{
    if (!condition(run->cpu, CC))
        return e + e->a;
    run->cpu->pc = e->imm;
    return nullptr;
}

// The Bcc.B and Bcc.W ids of a condition; those of condition 1 are BSR's.
template <uint32_t CC>
void fill_bcc_condition(handler_t *table)
{
    if constexpr (CC != 1) {
        table[1570 + CC] = table[1602 + CC] = local<bcc_in<CC>>;
        table[1586 + CC] = table[1618 + CC] = local<bcc_out<CC>>;
    }
}

template <uint32_t... CC>
void fill_bcc(handler_t *table, std::integer_sequence<uint32_t, CC...>)
{
    (fill_bcc_condition<CC>(table), ...);
}

// The return address pushed; A7 moves only when the push did not fault.
template <bool IN>
const predecode_entry_t *bsr(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, e->a);
    ops::push32(run->cpu, run->cpu->pc);
    if constexpr (IN)
        return in_page(run, e->imm);
    run->cpu->pc = e->imm;
    return nullptr;
}

// DBF and DBcc: the low word of Dn counts down unless the condition holds;
// the branch is taken until it was 0.
template <bool IN, bool DBF>
const predecode_entry_t *dbcc(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    if (!DBF && condition(cpu, e->a))
        return e + 2;
    // The word counts down without a borrow into the high word, except
    // from 0, where it wraps to $FFFF and the loop ends.
    uint32_t &d = reg_at(cpu, e->b);
    if ((d & 0xFFFF) == 0) {
        d += 0xFFFF;
        return e + 2;
    }
    d -= 1;
    if constexpr (IN)
        return in_page(run, e->imm);
    cpu->pc = e->imm;
    return nullptr;
}

// The control address of the _IND, _D16 and _ABS forms (0, 1, 2) and the
// instruction's length.
template <int F>
inline uint32_t control_address(cpu_t *cpu, const predecode_entry_t *e, uint32_t *len)
{
    if constexpr (F == 0) {
        *len = 1;
        return reg_at(cpu, e->b);
    } else if constexpr (F == 1) {
        *len = 2;
        return reg_at(cpu, e->b) + e->imm;
    } else {
        *len = e->b;
        return e->imm;
    }
}

template <int F>
const predecode_entry_t *jmp(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    run->cpu->pc = control_address<F>(run->cpu, e, &len);
    return nullptr;
}

// The target is formed before the push, so JSR (A7) jumps to A7 as it was.
template <int F>
const predecode_entry_t *jsr(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    uint32_t target = control_address<F>(run->cpu, e, &len);
    begin(run, e, len);
    ops::push32(run->cpu, run->cpu->pc);
    run->cpu->pc = target;
    return nullptr;
}

template <int F>
const predecode_entry_t *pea(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    uint32_t address = control_address<F>(run->cpu, e, &len);
    begin(run, e, len);
    ops::push32(run->cpu, address);
    return e + len;
}

template <int F>
const predecode_entry_t *lea(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    uint32_t address = control_address<F>(run->cpu, e, &len);
    reg_at(run->cpu, e->a) = address;
    return e + len;
}

const predecode_entry_t *rts(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    ops::return_subroutine(run->cpu);
    return nullptr;
}

// RTD steps A7 whatever the read did, as RTS does.
const predecode_entry_t *rtd(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    begin(run, e, 2);
    uint32_t sp = cpu->a[7];
    cpu->pc = read<4>(cpu, sp);
    cpu->a[7] = sp + 4 + e->imm;
    return nullptr;
}

const predecode_entry_t *nop(run_t *, const predecode_entry_t *e)
{
    return e + 1;
}

const predecode_entry_t *unlk(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    ops::unlink(run->cpu, (uint32_t)(e->a - 36) / 4);
    return e + 1;
}

template <uint32_t LEN>
const predecode_entry_t *link(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, LEN);
    ops::link_by(run->cpu, (uint32_t)(e->a - 36) / 4, e->imm);
    return e + LEN;
}

// MOVEM forms 0-5: registers to -(An), (An), d16(An); (An)+, (An), d16(An)
// to registers.
template <int S, int F>
const predecode_entry_t *movem(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = e->b;
    begin(run, e, len);
    uint32_t mask = e->imm & 0xFFFF;
    uint32_t an = reg_at(cpu, e->a);
    uint32_t address = F == 2 || F == 5 ? an + sext<2>(e->imm >> 16) : an;
    if constexpr (F == 0)
        ops::movem_store_predec<S>(cpu, mask, e->a);
    else if constexpr (F <= 2)
        ops::movem_store_list<S>(cpu, mask, address);
    else
        ops::movem_load_list<S>(cpu, mask, address, F == 3 ? (int)e->a : -1);
    return e + len;
}

const predecode_entry_t *scc(run_t *run, const predecode_entry_t *e)
{
    set_reg<1>(run->cpu, e->a, condition(run->cpu, e->b) ? 0xFF : 0);
    return e + 1;
}

const predecode_entry_t *atrap(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    run->tier->raise_line_a(run->cpu);
    return nullptr;
}

const predecode_entry_t *trap(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    run->tier->raise_trap(run->cpu, e->b);
    return nullptr;
}

// ---- Generic forms ------------------------------------------------------------

// A generic form has nothing decoded but its opcode: the switch core's
// routine of the opcode runs it, reading every extension word at PC, and
// the loop head finds the next entry (in the same block while PC stays in
// the page). The opcode table spares it the decode of the opcode's line.
// A tier with a per-form routine (the 68040) runs every generic form
// through it instead.
const predecode_entry_t *generic_step(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    const m68k_pdx_tier_t *tier = run->tier;
    uint32_t op = e->imm & 0xFFFF;
    if (tier->per_form)
        tier->per_form(run->cpu, run->budget, e->id, op);
    else
        tier->opcodes[op](run->cpu, op);
    return nullptr;
}

const predecode_entry_t *generic_form(run_t *run, const predecode_entry_t *e, int left)
{
    *run->budget = left;
    run->last = e;
    return generic_step(run, e);
}

// TST and CLR of a brief-format indexed operand, d8(An,Xn*scale), which
// compiled code runs in its table loops; any other operand of the generic
// form runs as the form does. Flags, access and fault follow the switch
// core's: CLR sets the flags and writes without reading.
template <int S, bool CLEAR>
const predecode_entry_t *indexed(run_t *run, const predecode_entry_t *e)
{
    uint32_t op = e->imm;
    // A generic form's next halfword is in the page: one that ends the page
    // is decoded as crossing it.
    uint32_t ext = run->copy[e - run->entries + 1];
    if ((op & 0x38) != 0x30 || (ext & 0x100))
        return generic_step(run, e);
    cpu_t *cpu = run->cpu;
    begin(run, e, 2);
    uint32_t a = cpu->a[op & 7] + sext<1>(ext) + scaled_index(cpu, ext);
    if constexpr (CLEAR) {
        logic_flags<S>(cpu, 0);
        ops::write_result<S>(cpu, a, 0);
    } else {
        logic_flags<S>(cpu, read<S>(cpu, a));
    }
    return e + 2;
}

// BTST, BCHG, BCLR and BSET of a byte at abs.W or abs.L, with which device
// loops poll their registers: a static form's bit number is operand B (the
// low byte of the halfword after the opcode), a dynamic form's (opcode bit
// 8) Dn of bits 11-9; the address is read from the page (the store hook
// resets the entry when any halfword of the instruction changes). Any
// other operand, or an instruction that leaves the page, runs as the
// generic form does. Accesses, faults and PC follow the switch core's: a
// read-modify-write reads with its operand located but the address not yet
// consumed (PC at the address), then writes, unless a fault is latched,
// with PC past the instruction. Two steps serve the eight ids, BTST's and
// the others', the form and the operation read from the opcode: fewer
// copies to compile, and the polling BTST knows it writes nothing.
template <bool TEST>
const predecode_entry_t *bit_absolute(run_t *run, const predecode_entry_t *e)
{
    uint32_t op = e->imm, type = (op >> 6) & 3;
    uint32_t before = op & 0x100 ? 1 : 2;  // the opcode and a static bit number
    uint32_t index = (uint32_t)(e - run->entries);
    uint32_t len = before + 1 + (op & 1);
    if ((op & 0x3E) != 0x38 || index + len > PREDECODE_ENTRIES_68K)
        return generic_step(run, e);
    cpu_t *cpu = run->cpu;
    const uint8_t *ext = run->page + 2 * (index + before);
    uint32_t a = op & 1 ? memory_load_be<uint32_t>(ext) : sext<2>(memory_load_be<uint16_t>(ext));
    uint32_t mask = 1u << ((op & 0x100 ? cpu->d[(op >> 9) & 7] : e->b) & 7);
    uint32_t at = begin(run, e, len);
    if constexpr (!TEST)
        cpu->pc = at + 2 * before;
    uint32_t v = read<1>(cpu, a);
    cpu->z = (v & mask) == 0;
    if constexpr (!TEST) {
        cpu->pc = at + 2 * len;
        ops::write_result<1>(cpu, a, bit_result(type, v, mask));
    }
    return e + len;
}

// The line of each generic form by the start of its name, the first match
// counting; -1 (UNDEFINED, which several lines produce) dispatches on the
// opcode. The MOVE lines 1-3 share one routine, listed as line 1.
struct generic_line_t {
    const char *prefix;
    int line;
};

constexpr generic_line_t generic_lines[] = {
    {"ABCD", 0xC},
    {"ADDA", 0xD},
    {"ADDI", 0x0},
    {"ADDQ", 0x5},
    {"ADD", 0xD},
    {"ANDI", 0x0},
    {"AND", 0xC},
    {"AS", 0xE},
    {"ATRAP", 0xA},
    {"BCC", 0x6},
    {"BF", 0xE},
    {"BKPT", 0x4},
    {"BSR", 0x6},
    {"B", 0x0},
    {"CALLM", 0x0},
    {"CAS", 0x0},
    {"CHK2", 0x0},
    {"CHK", 0x4},
    {"CINV", 0xF},
    {"CLR", 0x4},
    {"CMPI", 0x0},
    {"CMP", 0xB},
    {"CPUSH", 0xF},
    {"DBCC", 0x5},
    {"DIVS_L", 0x4},
    {"DIV", 0x8},
    {"EORI", 0x0},
    {"EOR", 0xB},
    {"EXG", 0xC},
    {"EXT", 0x4},
    {"F", 0xF},
    {"LS", 0xE},
    {"MOVE16", 0xF},
    {"MOVEA", 0x1},
    {"MOVEP", 0x0},
    {"MOVEQ", 0x7},
    {"MOVES", 0x0},
    {"MOVE_B_EA_EA", 0x1},
    {"MOVE_W_EA_EA", 0x1},
    {"MOVE_L_EA_EA", 0x1},
    {"MULS_L", 0x4},
    {"MUL", 0xC},
    {"ORI", 0x0},
    {"OR", 0x8},
    {"PACK", 0x8},
    {"PEA", 0x4},
    {"P", 0xF},
    {"RO", 0xE},
    {"RTM", 0x0},
    {"SBCD", 0x8},
    {"SCC", 0x5},
    {"SUBA", 0x9},
    {"SUBI", 0x0},
    {"SUBQ", 0x5},
    {"SUBX", 0x9},
    {"SUB", 0x9},
    {"TRAPCC", 0x5},
    {"UNDEFINED", -1},
    {"UNPK", 0x8},
    // The rest of line 4: ILLEGAL, JMP, JSR, LEA, LINK, MOVEC, MOVEM, the
    // MOVEs of SR, CCR and USP, NBCD, NEG, NEGX, NOP, NOT, RESET, RTD, RTE,
    // RTR, RTS, STOP, SWAP, TAS, TRAPV, TRAP, TST, UNLK.
    {"", 0x4},
};

// Line F, and UNDEFINED's opcode dispatch, differ between the models that
// share these handlers: the model's generic step runs them.
const predecode_entry_t *model_form(run_t *run, const predecode_entry_t *e, int left)
{
    *run->budget = left;
    run->last = e;
    begin(run, e, 1);
    if (run->tier->per_form)
        run->tier->per_form(run->cpu, run->budget, e->id, e->imm);
    else
        run->tier->generic_step(run->cpu, run->budget, e->imm);
    return nullptr;
}

// The id of the generic form of that name.
uint32_t generic_id(std::string_view name)
{
    uint32_t id = M68K_HANDLER_GENERIC_FIRST;
    while (id < M68K_HANDLER_GENERIC_LAST && name != m68k_handler_name(id))
        id++;
    return id;
}

void fill_generic(handler_t *table)
{
    for (uint32_t id = M68K_HANDLER_GENERIC_FIRST; id <= M68K_HANDLER_GENERIC_LAST; id++) {
        int line = m68020_generic_form_line(id);
        table[id] = line == 0xF || line < 0 ? model_form : generic_form;
    }
    table[generic_id("TST_B_EA")] = chained<indexed<1, false>>;
    table[generic_id("TST_W_EA")] = chained<indexed<2, false>>;
    table[generic_id("TST_L_EA")] = chained<indexed<4, false>>;
    table[generic_id("CLR_B_EA")] = chained<indexed<1, true>>;
    table[generic_id("CLR_W_EA")] = chained<indexed<2, true>>;
    table[generic_id("CLR_L_EA")] = chained<indexed<4, true>>;
    for (const char *name : {"BTST_B_DATA_EA", "BTST_B_DN_EA"})
        table[generic_id(name)] = chained<bit_absolute<true>>;
    for (const char *name : {"BCHG_B_DATA_EA", "BCLR_B_DATA_EA", "BSET_B_DATA_EA", "BCHG_B_DN_EA",
                             "BCLR_B_DN_EA", "BSET_B_DN_EA"})
        table[generic_id(name)] = chained<bit_absolute<false>>;
}

void build_table()
{
    table.fill(give_back);
    fill_move(table.data());
    fill_alu(table.data());
    fill_alu_ea(table.data());
    fill_bcc(table.data(), std::make_integer_sequence<uint32_t, 16>{});
    table[1634] = table[1636] = chained<bsr<true>>;
    table[1635] = table[1637] = chained<bsr<false>>;
    table[1638] = local<dbcc<true, true>>;  // DBF: the condition never holds
    table[1639] = local<dbcc<false, true>>;
    table[1640] = local<dbcc<true, false>>;
    table[1641] = local<dbcc<false, false>>;
    table[1642] = local<jmp<0>>;
    table[1643] = local<jmp<1>>;
    table[1644] = local<jmp<2>>;
    table[1645] = chained<jsr<0>>;
    table[1646] = chained<jsr<1>>;
    table[1647] = chained<jsr<2>>;
    table[1648] = chained<rts>;
    table[1649] = chained<rtd>;
    table[1650] = local<nop>;
    table[1651] = chained<unlk>;
    table[1652] = chained<link<2>>;
    table[1653] = chained<link<3>>;
    table[1654] = chained<pea<0>>;
    table[1655] = chained<pea<1>>;
    table[1656] = chained<pea<2>>;
    table[1657] = local<lea<0>>;
    table[1658] = local<lea<1>>;
    table[1659] = local<lea<2>>;
    table[1660] = chained<movem<2, 0>>;
    table[1661] = chained<movem<2, 1>>;
    table[1662] = chained<movem<2, 2>>;
    table[1663] = chained<movem<2, 3>>;
    table[1664] = chained<movem<2, 4>>;
    table[1665] = chained<movem<2, 5>>;
    table[1666] = chained<movem<4, 0>>;
    table[1667] = chained<movem<4, 1>>;
    table[1668] = chained<movem<4, 2>>;
    table[1669] = chained<movem<4, 3>>;
    table[1670] = chained<movem<4, 4>>;
    table[1671] = chained<movem<4, 5>>;
    table[1672] = local<scc>;
    table[1673] = chained<atrap>;
    table[1674] = chained<trap>;
    fill_generic(table.data());
    table[1552] = local<nop>;  // BTST Dm,Dn without its flag
}

// The retired-instruction count of the pool's current block, which the
// store hook weighs against the stores into the page.
void account(predecode_block_t *next, int budget)
{
    predecode_block_t *last = predecode_current_block;
    if (last)
        last->retired += last->budget_snapshot - (uint32_t)budget;
    predecode_current_block = next;
    if (next)
        next->budget_snapshot = (uint32_t)budget;
}

}  // namespace

int m68020_generic_form_line(uint32_t id)
{
    if (id < M68K_HANDLER_GENERIC_FIRST || id > M68K_HANDLER_GENERIC_LAST)
        return -2;
    std::string_view name = m68k_handler_name(id);
    for (const generic_line_t &g : generic_lines)
        if (name.starts_with(g.prefix))
            return g.line;
    return -2;  // not reached: the last prefix matches every name
}

namespace {

std::once_flag built;

}  // namespace

bool m68020_pdx_has_handler(uint32_t id)
{
    std::call_once(built, build_table);
    return id < M68K_HANDLER_COUNT && table[id] != give_back;
}

void m68020_predecoded_run(cpu_t *cpu, int *budget)
{
    static const m68k_pdx_tier_t tier = {
        m68020_slice_begin,
        m68020_slice_end,
        m68020_generic_step,
        m68020_predecode_entry,
        m68020_raise_line_a,
        m68020_raise_trap,
        m68020_raise_zero_divide,
        nullptr,
        m68020::switch_model<m68020_lineF>::opcode_table(),
    };
    m68k_pdx_run(cpu, budget, &tier);
}

void m68k_pdx_run(cpu_t *cpu, int *budget, const m68k_pdx_tier_t *tier)
{
    std::call_once(built, build_table);

    uint32_t trace = tier->slice_begin(cpu, budget);
    run_t run{cpu, tier, nullptr, nullptr, nullptr, 0, budget, 1, nullptr};
    predecode_block_t *block = nullptr;
    bool declined = false;
    uint32_t declined_page = 0;
    uint32_t last_pc = cpu->insn_pc;
    const predecode_entry_t *e = nullptr;
    bool in_block = false;

    for (;;) {
        // The loop head: the entry of the PC, or the generic path.
        uint32_t pc = cpu->pc;
        uint32_t mask = memory_address_mask;
        uint64_t te = memory_read_table[(pc & mask) >> MEMORY_PAGE_SHIFT];
        bool found = false;
        if (block && pc - run.page_base < 0x1000 && !(pc & 1) && (te & 1) &&
            memory_fast_host(te, run.page_base & mask) == block->host_page) {
            e = &run.entries[(pc - run.page_base) >> 1];
            found = true;
        } else if (!(!block && declined && (pc ^ declined_page) < 0x1000)) {
            predecode_block_t *next = nullptr;
            uint32_t page = pc & ~0xFFFu;
            declined = false;
            if (pc & 1) {
                // an odd PC never runs from a block
            } else if (!(te & 1)) {
                predecode_counters.relookup_nomap++;
            } else {
                next = predecode_find_block(memory_fast_host(te, page & mask), page,
                                            PREDECODE_FAMILY_68K);
                if (!next) {
                    predecode_counters.relookup_nopool++;
                    declined = true;
                    declined_page = page;
                }
            }
            account(next, *budget);
            block = next;
            if (block) {
                run.page_base = page;
                run.entries = block->entries;
                run.copy = reinterpret_cast<const uint16_t *>(block->page_copy);
                run.page = block->host_page;
                e = &run.entries[(pc >> 1) & 0x7FF];
                found = true;
            }
        }

        if (found) {
            // The entry loop.
            for (;;) {
                // The chain of handlers, while more than the last unit of
                // the budget is left (the last one may take a twin's
                // flag-setting form).
                int b = *budget;
                run.floor = b > CHAIN_LIMIT + 1 ? b - CHAIN_LIMIT : 1;
                e = dispatch(&run, e, b, run.last);
                if (!e)
                    break;  // to the loop head
                // The careful way, for the entry the chain gave back.
                if (*budget <= 0) {
                    in_block = true;
                    break;
                }
                int left = --*budget;
                uint32_t id = e->id;
                if (left == 0 && id < M68K_HANDLER_COUNT &&
                    (m68k_handler_attrs[id] & M68K_ATTR_TWIN))
                    id--;
                uint32_t at = entry_pc(&run, e);
                run.last = e;
                if (id == M68K_HANDLER_UNDECODED) {
                    tier->predecode_entry(block, (uint32_t)(e - run.entries), run.page_base);
                    id = e->id;
                    if (left == 0 && (m68k_handler_attrs[id] & M68K_ATTR_TWIN))
                        id--;
                }
                handler_t h = id < M68K_HANDLER_COUNT ? table[id] : give_back;
                if (h != give_back) {
                    e = h(&run, e, left);
                    if (e)
                        continue;
                    break;  // to the loop head
                }
                if (id == M68K_HANDLER_END) {
                    ++*budget;
                    cpu->pc = at;
                    break;
                }
                if (id == M68K_HANDLER_CROSS)
                    predecode_counters.generic_cross++;
                else if (id == M68K_HANDLER_GENERIC)
                    predecode_counters.generic_declined++;
                // The default arm: the instruction through the generic path,
                // with the block kept.
                ++*budget;
                cpu->pc = at;
                e = nullptr;
                found = false;
                break;
            }
            if (run.last) {
                last_pc = entry_pc(&run, run.last);
                run.last = nullptr;
            }
            if (in_block)
                break;
            if (e || found) {
                e = nullptr;
                continue;  // a handler or the sentinel left through the loop head
            }
        }

        // The generic path.
        if (*budget <= 0)
            break;
        predecode_counters.generic_steps++;
        pc = cpu->pc;
        uint32_t a = pc & mask;
        uint64_t ce = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        uint32_t op;
        if ((ce & 1) && (a & MEMORY_PAGE_MASK) <= MEMORY_PAGE_SIZE - 4)
            op = memory_load_be<uint32_t>(memory_fast_host(ce, a)) >> 16;
        else
            op = memory_read_16(a);
        cpu->insn_pc = pc;
        last_pc = pc;
        cpu->pc = pc + 2;
        *budget -= *budget > 0;
        tier->generic_step(cpu, budget, op);
    }

    if (in_block)
        cpu->pc = entry_pc(&run, e);
    cpu->insn_pc = last_pc;
    account(nullptr, *budget > 0 ? *budget : 0);
    tier->slice_end(cpu, budget, trace);
}
