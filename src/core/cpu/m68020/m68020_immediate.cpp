// 68020 line 0: the immediate instructions with their CCR and SR forms,
// the static and dynamic bit instructions and MOVEP (the bodies every 68K
// core shares), CMP2 and CHK2, CAS and CAS2, MOVES, CALLM and RTM.

#include "core/cpu/m68020/m68020_internal.h"

using namespace m68020;

namespace {

// Mode 7 with register 4, the immediate operand. As a destination it makes no sense, so the
// encoding selects CCR or SR for ORI, ANDI and EORI, and CAS2 in the CAS rows.
constexpr uint32_t EA_CCR_SR = 0x3C;

// CMP2 and CHK2: signed bounds at the address and the address plus the
// size; the value is An whole or Dn's low part sign-extended.
template <int S>
void compare_bounds(cpu_t *cpu, uint32_t ea)
{
    if (!ea_valid(SET_CONTROL, ea)) {
        reject(cpu, ea, S);
        return;
    }
    // The instruction's own extension word comes before those of the address, so it must be
    // fetched before ea_address reads on from the PC.
    uint32_t ext = fetch16(cpu);
    uint32_t addr = ops::ea_address<S>(cpu, ea);
    int32_t lower = (int32_t)sext<S>(read<S>(cpu, addr));
    int32_t upper = (int32_t)sext<S>(read<S>(cpu, addr + S));
    uint32_t rn = (ext >> 12) & 15;
    // For a byte compare, D3 = 0x1234FF80 gives -128, the same widening the bounds get, so that
    // all three compare as 32-bit signed numbers.
    int32_t value = (int32_t)(rn >= 8 ? cpu->r[rn] : sext<S>(cpu->r[rn]));
    cpu->z = cpu->c = 0;
    if (value == lower || value == upper) {
        cpu->z = 1;
        cpu->n = 0;
        return;
    }
    // Upper below lower is how an unsigned range looks once sign-extended. Byte bounds 0x70 and
    // 0x90 become 112 and -112: 0x80 (-128) is not above -112 and so is inside, while 0 lies
    // between the two and is outside.
    bool out = upper >= lower ? value < lower || value > upper : value > upper && value < lower;
    if (!out) {
        cpu->n = 0;
        return;
    }
    cpu->c = cpu->n = 1;
    // Bit 11 tells CHK2 from CMP2; both set the flags, and CHK2 alone goes on to the exception,
    // after the flags are final.
    if (ext & 0x800)
        m68020_raise_chk(cpu);
}

// CAS Dc,Du,<ea>: one read, the compare, and Du written only when equal.
template <int S>
void compare_and_swap(cpu_t *cpu, uint32_t ea)
{
    if (!ea_valid(SET_MEM_ALT, ea)) {
        reject(cpu, ea, S);
        return;
    }
    uint32_t ext = fetch16(cpu);
    uint32_t dc = ext & 7, du = (ext >> 6) & 7;
    uint32_t mode = (ea >> 3) & 7;
    uint32_t an = 8 + (ea & 7);
    // ea_address already moves An for (An)+ and -(An), so the old value is kept for the fault case
    // at the end.
    uint32_t before = cpu->r[an];
    uint32_t addr = ops::ea_address<S>(cpu, ea);
    uint32_t operand = read<S>(cpu, addr);
    alu_cmp<S>(cpu, operand, cpu->d[dc] & MASK<S>);
    if (cpu->z)
        ops::write_result<S>(cpu, addr, cpu->d[du]);
    else
        set_d<S>(cpu, dc, operand);
    // Without this a restarted instruction would step An a second time.
    if (memory_fault_pending && (mode == 3 || mode == 4))
        cpu->r[an] = before;
}

// CAS2 (Rn1):(Rn2): both operands read first; a faulting read ends the
// instruction with nothing changed.
template <int S>
void compare_and_swap_pair(cpu_t *cpu)
{
    // Each word names its address register in bits 15-12 (Dn or An), Du in bits 8-6 and Dc in bits
    // 2-0.
    uint32_t ext1 = fetch16(cpu), ext2 = fetch16(cpu);
    uint32_t addr1 = cpu->r[(ext1 >> 12) & 15], addr2 = cpu->r[(ext2 >> 12) & 15];
    uint32_t op1 = read<S>(cpu, addr1);
    if (memory_fault_pending)
        return;
    uint32_t op2 = read<S>(cpu, addr2);
    if (memory_fault_pending)
        return;
    uint32_t dc1 = ext1 & 7, dc2 = ext2 & 7;
    alu_cmp<S>(cpu, op1, cpu->d[dc1] & MASK<S>);
    // The second compare runs only after the first matched, so the flags left behind are those of
    // the compare that decided the outcome.
    if (cpu->z)
        alu_cmp<S>(cpu, op2, cpu->d[dc2] & MASK<S>);
    if (cpu->z) {
        write<S>(cpu, addr1, cpu->d[(ext1 >> 6) & 7]);
        write<S>(cpu, addr2, cpu->d[(ext2 >> 6) & 7]);
    } else {
        // Both compare registers are loaded even if the first pair matched. If the two words name
        // the same Dc, op2 is what stays in it.
        set_d<S>(cpu, dc1, op1);
        set_d<S>(cpu, dc2, op2);
    }
}

// MOVES: one access through the page tables of the function code's
// privilege. The coprocessor interface of CPU space passes only to an FPU.
template <int S>
void move_space(cpu_t *cpu, uint32_t ea)
{
    if (!ea_valid(SET_MEM_ALT, ea)) {
        reject(cpu, ea, S);
        return;
    }
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return;
    }
    uint32_t ext = fetch16(cpu);
    bool to_memory = ext & 0x800;
    uint32_t rn = (ext >> 12) & 15;
    // ea_locate only reports the new value of An, in loc.reg and loc.reg_value, with a negative
    // reg when none moves. The register itself is written further down, once the access has
    // succeeded.
    ea_loc_t loc = ops::ea_locate<S>(cpu, ea);
    cpu->pc = loc.pc;
    uint32_t fc = (to_memory ? cpu->dfc : cpu->sfc) & 7;
    uint32_t addr = loc.addr;
    // The 68040 has no coprocessor interface: its CPU space is plain memory
    // of the supervisor tables.
    bool coprocessor_space = cpu->model < CPU_68040 && fc == 7 && ((addr >> 16) & 15) == 2;
    // Bits 15-13 are the coprocessor number: 0x22000 selects number 1 and passes if there is an
    // FPU, while 0x20000 selects number 0 and gives a bus error.
    if (coprocessor_space && !(((addr >> 13) & 7) == 1 && cpu->fpu)) {
        memory_bus_error(addr, to_memory);
        return;
    }
    uint64_t *read_table = memory_read_table, *write_table = memory_write_table;
    // Bit 2 of the function code is the supervisor bit, so codes 1 and 2 use the user tables and 5
    // and 6 the supervisor ones.
    memory_read_table = (fc & 4) ? memory_fast_read_super : memory_fast_read_user;
    memory_write_table = (fc & 4) ? memory_fast_write_super : memory_fast_write_user;
    uint32_t value = 0;
    if (to_memory) {
        value = cpu->r[rn];
        // MOVES.L A0,(A0)+ with A0 = 0x1000 therefore stores 0x1004.
        if (loc.reg >= 0 && (uint32_t)loc.reg == rn)
            value = loc.reg_value;  // the address register as the mode moves it
        write<S>(cpu, addr, value);
    } else {
        value = read<S>(cpu, addr);
    }
    // The table pointers are shared by every CPU access, so they are put back before the fault
    // test can return.
    memory_read_table = read_table;
    memory_write_table = write_table;
    if (memory_fault_pending)
        return;
    // This precedes the load below, so when the loaded register is also the address register, the
    // loaded value wins.
    if (loc.reg >= 0)
        cpu->r[loc.reg] = loc.reg_value;
    if (to_memory)
        return;
    if (rn < 8)
        set_d<S>(cpu, rn, value);
    else
        cpu->r[rn] = sext<S>(value);
}

// A module descriptor's or frame's option and type: option 0 or 4, type 0.
inline bool module_kind_valid(uint32_t option, uint32_t type)
{
    return (option == 0 || option == 4) && type == 0;
}

}  // namespace

void m68020_callm(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t argc = fetch16(cpu) & 0xFF;
    if (!ea_valid(SET_CONTROL, ea)) {
        reject(cpu, ea, 4);
        return;
    }
    uint32_t descriptor = ops::ea_address<4>(cpu, ea);
    uint32_t head = read<4>(cpu, descriptor);
    uint32_t entry = read<4>(cpu, descriptor + 4);
    uint32_t data = read<4>(cpu, descriptor + 8);
    if (memory_fault_pending)
        return;
    // The top byte of the descriptor holds the option in its upper three bits and the type in the
    // lower five; 0x80 is option 4, type 0.
    if (!module_kind_valid(head >> 29, (head >> 24) & 0x1F)) {
        m68020_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu), 0);
        return;
    }
    // The module's entry word names in its top four bits the register that receives the data
    // pointer. Code starts after that word, hence entry + 2 below.
    uint32_t rn = read<2>(cpu, entry) >> 12;
    if (memory_fault_pending)
        return;
    // The 24-byte frame is written below A7 while A7 itself stays put, so a fault in any write
    // returns with the registers unchanged.
    uint32_t sp = cpu->a[7] - 24;
    write<2>(cpu, sp, (head >> 24) << 8);
    // CCR and the argument count are stored as words, so their values land in the odd bytes sp + 3
    // and sp + 5, where RTM reads them.
    write<2>(cpu, sp + 2, get_ccr(cpu));
    write<2>(cpu, sp + 4, argc);
    write<2>(cpu, sp + 6, 0);
    write<4>(cpu, sp + 8, descriptor);
    write<4>(cpu, sp + 12, cpu->pc);
    write<4>(cpu, sp + 16, cpu->r[rn]);
    write<4>(cpu, sp + 20, cpu->a[7]);
    if (memory_fault_pending)
        return;
    cpu->r[rn] = data;
    cpu->a[7] = sp;
    cpu->pc = entry + 2;
}

void m68020_rtm(cpu_t *cpu, uint32_t op)
{
    uint32_t rn = (op & 8 ? 8 : 0) + (op & 7);
    uint32_t sp = cpu->a[7];
    uint32_t head = read<2>(cpu, sp);
    uint32_t ccr = read<1>(cpu, sp + 3);
    uint32_t argc = read<1>(cpu, sp + 5);
    uint32_t ret = read<4>(cpu, sp + 12);
    uint32_t saved = read<4>(cpu, sp + 16);
    uint32_t args = read<4>(cpu, sp + 20);
    if (memory_fault_pending)
        return;
    uint32_t option = head >> 13;
    if (!module_kind_valid(option, (head >> 8) & 0x1F)) {
        m68020_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu), 0);
        return;
    }
    cpu->r[rn] = saved;
    set_ccr(cpu, ccr);
    // Drops the frame and the caller's arguments: with option 0, SP 0x1000 and 8 argument bytes,
    // A7 becomes 0x1000 + 24 + 8 = 0x1020. It follows the restore of rn, so this value stands even
    // if rn is A7.
    cpu->a[7] = (option == 4 ? args : sp + 24) + argc;
    cpu->pc = ret;
}

void m68020_line0(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t type = (op >> 6) & 7;
    uint32_t row = (op >> 9) & 7;
    // Bit 8 set means a bit instruction with its number in Dn, or MOVEP where the mode field says
    // An. Type 0 is BTST, which writes nothing and so accepts a wider set of operands.
    if (type & 4) {
        if (((ea >> 3) & 7) == 1)
            move_peripheral(cpu, op);
        else if (!ea_valid((type & 3) == 0 ? SET_DATA : SET_DATA_ALT, ea))
            reject(cpu, ea, 1);
        else
            ops::op_bit(cpu, ea, type & 3, cpu->d[row]);
        return;
    }
    if (row == 4) {  // static bit number
        if (!ea_valid(type == 0 ? SET_DATA_NO_IMM : SET_DATA_ALT, ea)) {
            reject(cpu, ea, 1);
            return;
        }
        uint32_t number = fetch16(cpu);
        ops::op_bit(cpu, ea, type, number);
        return;
    }
    // Size 3 is no operand size, so these encodings hold other instructions; the row gives the
    // size for CMP2 and CHK2 (0-2) and for CAS (5-7). Row 4 has returned above, which leaves row 7
    // for the default.
    if (type == 3) {
        switch (row) {
        case 0:
        case 1:
        case 2:
            by_size(row, [&]<int S>() { compare_bounds<S>(cpu, ea); });
            return;
        case 3:
            // The 68030 has no module calls: no extension word is read.
            if (cpu->model == CPU_68030)
                m68020_raise_illegal(cpu);
            else if (((ea >> 3) & 7) < 2)
                m68020_rtm(cpu, op);
            else
                m68020_callm(cpu, op);
            return;
        case 5:
            compare_and_swap<1>(cpu, ea);
            return;
        case 6:
            if (ea == EA_CCR_SR)
                compare_and_swap_pair<2>(cpu);
            else
                compare_and_swap<2>(cpu, ea);
            return;
        default:
            if (ea == EA_CCR_SR)
                compare_and_swap_pair<4>(cpu);
            else
                compare_and_swap<4>(cpu, ea);
            return;
        }
    }
    if (row == 7) {
        by_size(type, [&]<int S>() { move_space<S>(cpu, ea); });
        return;
    }
    ImmOp kind = (ImmOp)row;
    // Byte size means CCR and word size SR; the long form falls through to the operand test.
    if (ea == EA_CCR_SR && (kind == ORI || kind == ANDI || kind == EORI) && type < 2) {
        ops::status_immediate(cpu, op);
        return;
    }
    if (!ea_valid(kind == CMPI ? SET_DATA_NO_IMM : SET_DATA_ALT, ea)) {
        reject(cpu, ea, type == 0 ? 1 : type == 1 ? 2 : 4);
        return;
    }
    by_size(type, [&]<int S>() { ops::op_immediate<S>(cpu, op, kind); });
}

namespace {

// ORI, ANDI, SUBI, ADDI, EORI and CMPI: a handler of its own on Dn; on
// memory the shared body, whose access dominates.
template <int S>
void immediate_memory(cpu_t *cpu, uint32_t op)
{
    ops::op_immediate<S>(cpu, op, (ImmOp)((op >> 9) & 7));
}

template <ImmOp KIND>
struct immediate {
    template <int S>
    struct form {
        // Must stay the same choice as the operand test in m68020_line0, or the table would accept
        // forms which the line routine rejects.
        static constexpr uint32_t SET = KIND == CMPI ? SET_DATA_NO_IMM : SET_DATA_ALT;

        template <uint32_t K>
        static constexpr line_handler_t handler()
        {
            if constexpr (K == ANY_MODE)
                return immediate_memory<S>;
            else
                return ops::op_immediate_at<KIND, S, K>;
        }

        template <uint32_t K>
        static constexpr line_handler_t run = handler<K>();
    };
};

template <ImmOp KIND>
void fill_immediate(line_handler_t *table)
{
    static constexpr auto forms = sized_forms<immediate<KIND>::template form>();
    // ADDI is row 3, so its word form starts at 3 << 9 | 1 << 6 = 0x0640 and spans the 64 operand
    // fields up to 0x067F.
    for (uint32_t size = 0; size < 3; size++)
        fill_modes(table, (uint32_t)KIND << 9 | size << 6, forms[size]);
}

}  // namespace

void m68020::fill_line0(line_handler_t *table)
{
    // Only entries with a handler are replaced. ORI to CCR (0x003C) has mode index 11, outside the
    // set, so it keeps m68020_line0, as do the bit instructions, CAS and MOVES.
    fill_immediate<ORI>(table);
    fill_immediate<ANDI>(table);
    fill_immediate<SUBI>(table);
    fill_immediate<ADDI>(table);
    fill_immediate<EORI>(table);
    fill_immediate<CMPI>(table);
}
