// 68020 line 4: the unary and status instructions, CHK, LEA, PEA, EXT and
// EXTB, MOVEM, the long multiply and divide, traps, LINK and UNLK, the
// returns, RESET, STOP, MOVEC, JSR and JMP.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/system.h"

using namespace m68020;

namespace {

// Size field 0-2 to bytes.
constexpr int bytes_of(uint32_t size_field)
{
    // Size field 3 would also give 4, but callers here use that value for other instructions
    // before they get this far. The result only tells reject the operand size.
    return size_field == 0 ? 1 : size_field == 1 ? 2 : 4;
}

// ---- Multiply and divide, long forms ----------------------------------------------

void multiply_long(cpu_t *cpu, uint32_t ea)
{
    // The instruction's own extension word precedes the operand's words in the stream, so it is
    // fetched before the operand is checked or read.
    uint16_t ext = m68020_fetch16(cpu, true);
    if (!ea_valid(SET_DATA, ea)) {
        reject(cpu, ea, 4);
        return;
    }
    uint32_t source = ops::ea_read<4>(cpu, ea);
    uint32_t dl = (ext >> 12) & 7, dh = ext & 7;
    bool is_signed = ext & 0x800, wide = ext & 0x400;
    // Both factors are widened to 64 bits before the multiply, signed or unsigned, so the product
    // cannot overflow. The other factor must be read here, before Dl is overwritten.
    uint64_t product = is_signed ? (uint64_t)((int64_t)(int32_t)source * (int32_t)cpu->d[dl])
                                 : (uint64_t)source * cpu->d[dl];
    uint32_t low = (uint32_t)product;
    cpu->d[dl] = low;
    cpu->c = 0;
    if (wide) {
        // Written after the low half, so if both fields name the same register it ends up with the
        // high half. The flags come from product, so they still describe the whole result.
        cpu->d[dh] = (uint32_t)(product >> 32);
        cpu->v = 0;
        cpu->n = (product >> 63) & 1;
        cpu->z = product == 0;
    } else {
        // V means that the 32-bit result lost something. $10000 * $8000 leaves $80000000:
        // unsigned, the upper half is 0 and V is clear; signed, the low half reads as -2147483648
        // instead of 2147483648, so V is set.
        cpu->v = is_signed ? (int64_t)product != (int64_t)(int32_t)low : (product >> 32) != 0;
        cpu->n = low & 0x80000000u;
        cpu->z = low == 0;
    }
}

// Three exits leave Dq and Dr untouched: a rejected operand, a zero divisor and a quotient that
// does not fit in 32 bits. The zero divisor also returns before this routine changes a flag.
void divide_long(cpu_t *cpu, uint32_t ea)
{
    uint16_t ext = m68020_fetch16(cpu, true);
    if (!ea_valid(SET_DATA, ea)) {
        reject(cpu, ea, 4);
        return;
    }
    uint32_t divisor = ops::ea_read<4>(cpu, ea);
    if (divisor == 0) {
        m68020_raise_zero_divide(cpu);
        return;
    }
    uint32_t dq = (ext >> 12) & 7, dr = ext & 7;
    bool is_signed = ext & 0x800, wide = ext & 0x400;
    // Cleared once for all the paths below. An overflow then sets only N and V, which leaves Z and
    // C at 0.
    cpu->n = cpu->z = cpu->v = cpu->c = 0;
    uint32_t quotient, remainder;
    if (is_signed) {
        // The wide form takes Dr as the upper half of the dividend and Dq as the lower; the short
        // form sign-extends Dq alone.
        int64_t dividend = wide ? (int64_t)((uint64_t)cpu->d[dr] << 32 | cpu->d[dq])
                                : (int64_t)(int32_t)cpu->d[dq];
        int64_t d = (int32_t)divisor;
        // INT64_MIN / -1 is undefined in C++ and can trap on the host, so it has to be caught
        // before the division and not by the range test after it.
        if (dividend == INT64_MIN && d == -1) {
            cpu->n = cpu->v = 1;
            return;
        }
        int64_t q = dividend / d;
        // The short form can overflow too: $80000000 / -1 gives 2147483648, one more than
        // INT32_MAX.
        if (q < INT32_MIN || q > INT32_MAX) {
            cpu->n = cpu->v = 1;
            return;
        }
        quotient = (uint32_t)q;
        // C++ division truncates toward zero, so the remainder has the dividend's sign: -7 / 2
        // gives quotient -3 and remainder -1.
        remainder = (uint32_t)(dividend % d);
    } else {
        uint64_t dividend = wide ? (uint64_t)cpu->d[dr] << 32 | cpu->d[dq] : cpu->d[dq];
        uint64_t q = dividend / divisor;
        // Only the wide form gets here, when Dr is not below the divisor. With Dr = 1 and Dq = 0,
        // divisor 1 gives $100000000 and overflows, while divisor 2 gives $80000000 and fits.
        if (q > 0xFFFFFFFFu) {
            cpu->n = cpu->v = 1;
            return;
        }
        quotient = (uint32_t)q;
        remainder = (uint32_t)(dividend % divisor);
    }
    // When both fields name one register, only the quotient is kept.
    if (dr != dq)
        cpu->d[dr] = remainder;
    cpu->d[dq] = quotient;
    cpu->n = quotient & 0x80000000u;
    cpu->z = quotient == 0;
}

// ---- $4E40-$4E7F ------------------------------------------------------------------

void trap_link_control(cpu_t *cpu, uint32_t op)
{
    uint32_t reg = op & 7;
    switch ((op >> 3) & 7) {
    case 0:
    case 1:
        // The trap number is four bits wide and so spans both cases: $4E4F lands in case 1 with
        // number 15.
        m68020_raise_trap(cpu, (int)(op & 15));
        return;
    case 2:
        ops::link(cpu, reg);
        return;
    case 3:
        ops::unlink(cpu, reg);
        return;
    case 4:
    case 5:
        // The flag is true for $4E60-$4E67, MOVE An,USP, and false for the opposite direction.
        ops::move_usp(cpu, reg, ((op >> 3) & 7) == 4);
        return;
    case 6:
        break;
    default:
        if (reg == 2)
            m68020_movec_read(cpu);
        else if (reg == 3)
            m68020_movec_write(cpu);
        else
            m68020_raise_illegal(cpu);
        return;
    }
    // Only $4E70-$4E77 get here, so the register field now selects the instruction.
    switch (reg) {
    case 0:  // RESET: the devices only; the CPU and the budget are untouched
        if (!cpu->s)
            m68020_raise_privilege(cpu);
        else
            system_reset_devices();
        return;
    case 1:  // NOP
        return;
    case 2:
        ops::stop(cpu);
        return;
    case 3:
        m68020_return_exception(cpu);
        return;
    case 4: {  // RTD: the stack read tests no fault
        // The displacement has to be fetched before PC is replaced. With A7 = $1000 and a
        // displacement of 8, A7 ends at $100C: 4 for the return address, then 8.
        uint32_t d = sext<2>(m68020_fetch16(cpu, true));
        uint32_t sp = cpu->a[7];
        cpu->pc = read<4>(cpu, sp);
        cpu->a[7] = sp + 4 + d;
        return;
    }
    case 5:
        ops::return_subroutine(cpu);
        return;
    case 6:  // TRAPV
        if (cpu->v)
            m68020_raise_trapv(cpu);
        return;
    default:
        ops::return_restore(cpu);
        return;
    }
}

// ---- Bits 11-9 = 4: NBCD, LINK.L, SWAP, BKPT, PEA, EXT, EXTB, MOVEM ----------------

void group4(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t mode = (ea >> 3) & 7;
    uint32_t reg = op & 7;
    switch ((op >> 6) & 7) {
    case 0:
        if (mode == 1) {  // LINK.L
            ops::link_by(cpu, reg, m68020_fetch32(cpu, true));
        } else if (ea_valid(SET_DATA_ALT, ea)) {
            keeping_flags_on_fault(cpu, [&] { ops::nbcd_ea(cpu, ea); });
        } else {
            reject(cpu, ea, 1);
        }
        return;
    case 1:
        if (mode == 0) {  // SWAP
            uint32_t v = cpu->d[reg];
            // $12345678 becomes $56781234, and the flags then describe all 32 bits.
            v = v >> 16 | v << 16;
            cpu->d[reg] = v;
            logic_flags<4>(cpu, v);
        } else if (mode == 1) {  // BKPT: no acknowledge cycle
            m68020_raise_illegal(cpu);
        } else if (ea_valid(SET_CONTROL, ea)) {  // PEA
            // The address is formed before the push, so PEA (A7) pushes A7 as it was before the
            // decrement.
            ops::push32(cpu, ops::ea_address<4>(cpu, ea));
        } else {
            reject(cpu, ea, 4);
        }
        return;
    case 2:
    case 3: {
        bool is_long = (op >> 6) & 1;
        if (mode == 0) {  // EXT.W, EXT.L
            if (is_long) {
                cpu->d[reg] = sext<2>(cpu->d[reg]);
                logic_flags<4>(cpu, cpu->d[reg]);
            } else {
                // Only the low word changes: $12345680 becomes $1234FF80, with N set from the
                // word.
                uint32_t v = sext<1>(cpu->d[reg]);
                set_d<2>(cpu, reg, v);
                logic_flags<2>(cpu, v);
            }
        } else if (ea_valid(SET_CONTROL_ALT_PREDEC, ea)) {
            m68020_movem_store(cpu, (int)ea, is_long ? 32 : 16);
        } else {
            reject(cpu, ea, is_long ? 4 : 2);
        }
        return;
    }
    // This selector includes opcode bit 8, which m68020_line4 sends to chk_lea first. EXTB
    // therefore arrives from chk_lea or straight from the handler table.
    case 7:
        if (mode == 0) {  // EXTB.L
            cpu->d[reg] = sext<1>(cpu->d[reg]);
            logic_flags<4>(cpu, cpu->d[reg]);
            return;
        }
        [[fallthrough]];
    default:
        reject(cpu, ea, 4);
        return;
    }
}

// ---- Bits 11-9 = 5: TST, TAS, ILLEGAL ------------------------------------------------

void group5(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t size = (op >> 6) & 3;
    if (size == 3) {
        if (ea_valid(SET_DATA_ALT, ea))
            ops::tas_ea(cpu, ea);
        else
            reject(cpu, ea, 1);  // ILLEGAL ($4AFC) among them
        return;
    }
    // TST takes An for words and longs, and the PC-relative and immediate
    // modes for every size.
    if (!ea_valid(size == 0 ? SET_DATA : SET_ALL, ea)) {
        reject(cpu, ea, bytes_of(size));
        return;
    }
    // by_size turns the run-time size field into the template parameter S, the operand's byte
    // count.
    by_size(size, [&]<int S>() { logic_flags<S>(cpu, ops::ea_read<S>(cpu, ea)); });
}

// ---- Bit 8 set: CHK.L, CHK.W, LEA, EXTB ------------------------------------------------

void chk_lea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    switch ((op >> 6) & 3) {
    case 0:
        ops::check_bounds<4>(cpu, op);
        return;
    case 2:
        ops::check_bounds<2>(cpu, op);
        return;
    case 3:
        if (ea_valid(SET_CONTROL, ea)) {
            cpu->a[(op >> 9) & 7] = ops::ea_address<4>(cpu, ea);
            return;
        }
        // EXTB.L occupies the LEA encodings with A4 as destination and a data register as source.
        // A data register has no address, so the LEA test above has already turned it down: $49C3
        // is EXTB.L D3.
        if (((op >> 9) & 7) == 4 && ((ea >> 3) & 7) == 0) {  // EXTB.L
            group4(cpu, op);
            return;
        }
        reject(cpu, ea, 4);
        return;
    default:
        reject(cpu, ea, 4);
        return;
    }
}

}  // namespace

// Bit 8 splits off CHK, LEA and EXTB; bits 11-9 then choose the group. In groups 0 to 3 a size
// field of 3 stands for a move from or to SR or CCR instead of an operand size.
void m68020_line4(cpu_t *cpu, uint32_t op)
{
    if (op & 0x100) {
        chk_lea(cpu, op);
        return;
    }
    uint32_t ea = op & 0x3F;
    uint32_t size = (op >> 6) & 3;
    bool alterable = ea_valid(SET_DATA_ALT, ea);
    switch ((op >> 9) & 7) {
    case 0:
        // The operand is checked before the privilege, so an invalid mode goes to reject even in
        // user mode.
        if (!alterable) {
            reject(cpu, ea, 2);
        } else if (size == 3) {  // MOVE from SR: privileged on the 68020
            if (!cpu->s)
                m68020_raise_privilege(cpu);
            else
                ops::ea_store<2>(cpu, ea, cpu_get_sr(cpu));
        } else {
            by_size(size, [&]<int S>() {
                keeping_flags_on_fault(cpu, [&] { ops::negx_ea<S>(cpu, ea); });
            });
        }
        return;
    case 1:
        if (!alterable) {
            reject(cpu, ea, 2);
        } else if (size == 3) {  // MOVE from CCR
            ops::ea_store<2>(cpu, ea, get_ccr(cpu));
        } else {  // CLR: flags first, no read
            // Unlike NEGX above, CLR does not run under keeping_flags_on_fault: its flags are
            // already in place when the store starts.
            cpu->n = 0;
            cpu->z = 1;
            cpu->v = cpu->c = 0;
            by_size(size, [&]<int S>() { ops::ea_store<S>(cpu, ea, 0); });
        }
        return;
    case 2:
        if (size == 3) {  // MOVE to CCR
            // The operand is a source here, so the wider SET_DATA applies and not the alterable
            // set tested above.
            if (ea_valid(SET_DATA, ea))
                set_ccr(cpu, ops::ea_read<2>(cpu, ea));
            else
                reject(cpu, ea, 2);
        } else if (alterable) {
            by_size(size, [&]<int S>() { ops::neg_ea<S>(cpu, ea); });
        } else {
            reject(cpu, ea, bytes_of(size));
        }
        return;
    case 3:
        if (size == 3) {  // MOVE to SR
            if (ea_valid(SET_DATA, ea))
                ops::move_to_sr(cpu, ea);
            else
                reject(cpu, ea, 2);
        } else if (alterable) {
            by_size(size, [&]<int S>() { ops::not_ea<S>(cpu, ea); });
        } else {
            reject(cpu, ea, bytes_of(size));
        }
        return;
    case 4:
        group4(cpu, op);
        return;
    case 5:
        group5(cpu, op);
        return;
    case 6:
        // Size 0 is the long multiply, 1 the long divide, and 2 and 3 are MOVEM to registers by
        // word and long. Loading admits (An)+, where the store in group4 admits -(An).
        if (size == 0)
            multiply_long(cpu, ea);
        else if (size == 1)
            divide_long(cpu, ea);
        else if (ea_valid(SET_CONTROL_POSTINC, ea))
            m68020_movem_load(cpu, (int)ea, size == 3 ? 32 : 16);
        else
            reject(cpu, ea, size == 3 ? 4 : 2);
        return;
    default:
        if (size == 1) {
            trap_link_control(cpu, op);
        } else if (size >= 2 && ea_valid(SET_CONTROL, ea)) {
            // Size 2 is JSR, which pushes a return address; size 3 is JMP.
            ops::jump(cpu, op, size == 2);
        } else {
            reject(cpu, ea, 4);
        }
        return;
    }
}

namespace {

// TST.
template <int S>
struct test_form {
    // The same split as in group5: a byte TST has no An form. run does not check the operand
    // itself, so this set has to keep invalid modes out.
    static constexpr uint32_t SET = S == 1 ? SET_DATA : SET_ALL;

    template <uint32_t K>
    static void run(cpu_t *cpu, uint32_t op)
    {
        logic_flags<S>(cpu, ops::ea_read_at<S, K>(cpu, op & 0x3F));
    }
};

// CLR: the flags first, no read.
template <int S>
struct clear_form {
    static constexpr uint32_t SET = SET_DATA_ALT;

    template <uint32_t K>
    static void run(cpu_t *cpu, uint32_t op)
    {
        cpu->n = 0;
        cpu->z = 1;
        cpu->v = cpu->c = 0;
        ops::ea_store_at<S, K>(cpu, op & 0x3F, 0);
    }
};

// LEA, and JSR or JMP (kind 1, 2), over the control modes.
template <int KIND>
struct address_form {
    static constexpr uint32_t SET = SET_CONTROL;

    template <uint32_t K>
    static void run(cpu_t *cpu, uint32_t op)
    {
        // The target is complete before jump_to runs, so JSR (A7) goes to the address A7 held
        // before the return address was pushed.
        uint32_t target = ops::ea_address_at<4, K>(cpu, op & 0x3F);
        if (KIND == 0)
            cpu->a[(op >> 9) & 7] = target;
        else
            ops::jump_to(cpu, target, KIND == 1);
    }
};

void return_from_subroutine(cpu_t *cpu, uint32_t)
{
    ops::return_subroutine(cpu);
}

void no_operation(cpu_t *, uint32_t) {}

}  // namespace

// These entries are shortcuts past the decoding in m68020_line4. A change to one of these
// instructions there has to be made here as well, or the two paths will differ.
void m68020::fill_line4(line_handler_t *table)
{
    static constexpr auto tests = sized_forms<test_form>();
    static constexpr auto clears = sized_forms<clear_form>();
    // Size field 3 is left out because those opcodes are other instructions: $4AC0 starts TAS and
    // $42C0 starts MOVE from CCR.
    for (uint32_t size = 0; size < 3; size++) {
        fill_modes(table, 0x4A00 | size << 6, tests[size]);
        fill_modes(table, 0x4200 | size << 6, clears[size]);
    }
    for (uint32_t reg = 0; reg < 8; reg++) {
        // For register 4 the base is $49C0, which EXTB.L shares below. The two do not collide,
        // since LEA takes only control modes and EXTB.L only mode 0.
        fill_modes(table, 0x41C0 | reg << 9, mode_forms<address_form<0>>());
        // SWAP, EXT.W, EXT.L and EXTB.L straight to their group.
        for (uint32_t base : {0x4840u, 0x4880u, 0x48C0u, 0x49C0u})
            table[base | reg] = group4;
    }
    fill_modes(table, 0x4E80, mode_forms<address_form<1>>());
    fill_modes(table, 0x4EC0, mode_forms<address_form<2>>());
    table[0x4E71] = no_operation;
    table[0x4E75] = return_from_subroutine;
}
