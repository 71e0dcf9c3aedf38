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

// MOVE and MOVEA once both operands passed: the source read (its register
// kept when the mode steps it), then MOVEA's whole register, or the flags and
// the store, with the source register given back when a fault is latched.
template <int S, typename Read, typename Store>
[[gnu::always_inline]] inline void move_body(cpu_t *cpu, int src_reg, bool to_an, uint32_t an,
                                             Read read, Store store)
{
    uint32_t src_before = src_reg >= 0 ? cpu->r[src_reg] : 0;
    uint32_t v = read();
    if (to_an) {
        // MOVEA: no flags, and no rollback of the source.
        cpu->a[an] = sext<S>(v);
        return;
    }
    logic_flags<S>(cpu, v);
    store(v);
    if (memory_fault_pending && src_reg >= 0)
        cpu->r[src_reg] = src_before;
}

// A MOVE whose source and destination mode indices are known (ANY_MODE
// for an operand decoded at run time), its operands valid.
template <int S, uint32_t SK, uint32_t DK>
void move_form(cpu_t *cpu, uint32_t op)
{
    uint32_t src = op & 0x3F;
    // The destination field has its register and mode the other way round.
    uint32_t dst = ((op >> 9) & 7) | ((op >> 3) & 0x38);
    int src_reg = SK == ANY_MODE       ? stepped_register(src)
                  : SK == 3 || SK == 4 ? (int)(8 + (src & 7))
                                       : -1;
    bool to_an = DK == ANY_MODE ? ((dst >> 3) & 7) == 1 : DK == 1;
    move_body<S>(
        cpu, src_reg, to_an, dst & 7, [&] { return ops::ea_read_at<S, SK>(cpu, src); },
        [&](uint32_t v) { ops::ea_store_at<S, DK>(cpu, dst, v); });
}

template <int S>
void move(cpu_t *cpu, uint32_t op)
{
    uint32_t src = op & 0x3F;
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
    move_form<S, ANY_MODE, ANY_MODE>(cpu, op);
}

// The handler of a valid MOVE: its own for a load into a register from a
// register, (An), (An)+, d16(An) or immediate, and for a store of a
// register to (An), (An)+, -(An) or d16(An); the decoding one (still
// without the checks) for the rest.
template <int S, uint32_t SK, uint32_t DK>
constexpr line_handler_t move_handler()
{
    constexpr bool source = in_set(S == 1 ? SET_DATA : SET_ALL, SK);
    constexpr bool destination = DK == 1 ? S != 1 : in_set(SET_DATA_ALT, DK);
    constexpr bool simple_source = SK <= 3 || SK == 5 || SK == 11;
    constexpr bool load = DK <= 1 && simple_source;
    constexpr bool store = SK <= 1 && DK >= 2 && DK <= 5;
    if constexpr (!source || !destination)
        return nullptr;
    else if constexpr (load || store)
        return move_form<S, SK, DK>;
    else
        return move_form<S, ANY_MODE, ANY_MODE>;
}

template <int S, size_t... I>
constexpr std::array<line_handler_t, 144> move_handlers(std::index_sequence<I...>)
{
    return {move_handler<S, I % 12, I / 12>()...};
}

// By destination mode index, then source mode index.
template <int S>
constexpr std::array<line_handler_t, 144>
    move_forms = move_handlers<S>(std::make_index_sequence<144>{});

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

namespace {

// Bcc, BRA and BSR with the condition cc.
[[gnu::always_inline]] inline void branch(cpu_t *cpu, uint32_t op, uint32_t cc)
{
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

// Bcc, BRA and BSR by condition.
struct branch_form {
    template <uint32_t CC>
    static void run(cpu_t *cpu, uint32_t op)
    {
        branch(cpu, op, CC);
    }
};

}  // namespace

void m68020_line6(cpu_t *cpu, uint32_t op)
{
    branch(cpu, op, (op >> 8) & 15);
}

void m68020::fill_moves(line_handler_t *table)
{
    for (uint32_t op = 0x1000; op < 0x4000; op++) {
        uint32_t dk = mode_index((op >> 9 & 7) | (op >> 3 & 0x38));
        uint32_t sk = mode_index(op & 0x3F);
        if (dk >= 12 || sk >= 12)
            continue;
        line_handler_t h = op < 0x2000   ? move_forms<1>[dk * 12 + sk]
                           : op < 0x3000 ? move_forms<4>[dk * 12 + sk]
                                         : move_forms<2>[dk * 12 + sk];
        if (h)
            table[op] = h;
    }
    static constexpr auto branches = condition_forms<branch_form>();
    for (uint32_t op = 0x6000; op < 0x7000; op++)
        table[op] = branches[(op >> 8) & 15];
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
