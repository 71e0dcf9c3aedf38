// 68020 data movement and branches: MOVE and MOVEA (lines 1-3), Bcc, BRA
// and BSR with their long displacements (line 6) and MOVEQ (line 7).

#include "core/cpu/m68020/m68020_internal.h"

using namespace m68020;

namespace {

// The address register that (An)+ or -(An) of ea moves, or -1.
inline int stepped_register(uint32_t ea)
{
    uint32_t mode = (ea >> 3) & 7;
    return mode == 3 || mode == 4 ? (int)(8 + (ea & 7)) : -1;
}

template <int S>
void move(cpu_t *cpu, uint32_t op)
{
    uint32_t src = op & 0x3F;
    // The destination field has its register and mode the other way round.
    uint32_t dst = ((op >> 9) & 7) | ((op >> 3) & 0x38);
    if (!ea_valid(S == 1 ? SET_DATA : SET_ALL, src)) {
        reject(cpu, src, S);
        return;
    }
    bool to_an = ((dst >> 3) & 7) == 1;
    if ((to_an && S == 1) || (!to_an && !ea_valid(SET_DATA_ALT, dst))) {
        // The rejected operand is the destination; the source's words come
        // first in the stream.
        m68020_skip_ea_ext(cpu, (int)((src >> 3) & 7), (int)(src & 7), S);
        reject(cpu, dst, S);
        return;
    }
    int src_reg = stepped_register(src);
    uint32_t src_before = src_reg >= 0 ? cpu->r[src_reg] : 0;
    uint32_t v = ops::ea_read<S>(cpu, src);
    if (to_an) {
        // MOVEA: no flags, and no rollback of the source.
        cpu->a[dst & 7] = sext<S>(v);
        return;
    }
    logic_flags<S>(cpu, v);
    ops::ea_store<S>(cpu, dst, v);
    if (memory_fault_pending && src_reg >= 0)
        cpu->r[src_reg] = src_before;
}

}  // namespace

void m68020_line_move(cpu_t *cpu, uint32_t op)
{
    switch (op >> 12) {
    case 1:
        move<1>(cpu, op);
        return;
    case 2:
        move<4>(cpu, op);
        return;
    default:
        move<2>(cpu, op);
        return;
    }
}

// A displacement of $00 takes the word after the opcode, $FF the long; both
// are read only when the branch is taken. BSR branches even when its push
// faulted.
namespace {

// The taken branch that reads a displacement or pushes (BSR).
[[gnu::noinline]] void branch_far(cpu_t *cpu, uint32_t op)
{
    uint32_t cc = (op >> 8) & 15;
    uint32_t base = cpu->insn_pc + 2;
    uint32_t low = op & 0xFF;
    uint32_t extension = low == 0 ? 2 : low == 0xFF ? 4 : 0;
    uint32_t disp = low == 0      ? sext<2>(read<2>(cpu, base))
                    : low == 0xFF ? read<4>(cpu, base)
                                  : sext<1>(low);
    if (cc == 1)
        ops::push32(cpu, base + extension);
    cpu->pc = base + disp;
}

}  // namespace

void m68020_line6(cpu_t *cpu, uint32_t op)
{
    uint32_t cc = (op >> 8) & 15;
    uint32_t low = op & 0xFF;
    if (cc > 1 && !condition(cpu, cc)) {
        cpu->pc = cpu->insn_pc + 2 + (low == 0 ? 2 : low == 0xFF ? 4 : 0);
        return;
    }
    if (cc == 1 || low == 0 || low == 0xFF) {
        branch_far(cpu, op);
        return;
    }
    cpu->pc = cpu->insn_pc + 2 + sext<1>(low);
}

void m68020_line7(cpu_t *cpu, uint32_t op)
{
    if (op & 0x100) {
        m68020_raise_illegal(cpu);
        return;
    }
    uint32_t v = sext<1>(op);
    cpu->d[(op >> 9) & 7] = v;
    logic_flags<4>(cpu, v);
}
