// Opcode-class handlers of the data-movement classes: MOVE, MOVEA, MOVEQ
// and the register exchanges and extensions.
#include "core/cpu/m68000/m68000_oc.h"

namespace {

using namespace oc;

// MOVE: the destination's mode is tested first, then the source's. The
// source pass applies its step at once; the destination's write phase is
// skipped when the source read latched a fault. A fault latched by the end
// gives the destination's and then the source's stepped An back.
template <int S>
void move(cpu_t *cpu, uint32_t op)
{
    uint32_t src = ea_field(op), dst = move_destination(op);
    if (!allowed(cpu, SET_DATA_ALT, dst) || !allowed(cpu, S == 1 ? SET_DATA : SET_ALL, src))
        return;
    uint32_t src_reg = 8 + (src & 7);
    uint32_t src_old = cpu->r[src_reg];
    uint32_t v = source<S>(cpu, src);
    logic_flags<S>(cpu, v);
    destination<S>(cpu, dst, v);
    if (__builtin_expect(memory_fault_pending, 0) && stepped(src))
        cpu->r[src_reg] = src_old;
}

// MOVEA: a word source sign-extended; flags untouched.
template <int S>
void movea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_ALL, ea))
        cpu->a[(op >> 9) & 7] = sext<S>(source<S>(cpu, ea));
}

void moveq(cpu_t *cpu, uint32_t op)
{
    uint32_t v = sext<1>(op);
    cpu->d[(op >> 9) & 7] = v;
    logic_flags<4>(cpu, v);
}

// EXT.W: byte to word, the upper word kept; EXT.L: word to long.
void ext_w(cpu_t *cpu, uint32_t op)
{
    uint32_t v = sext<1>(cpu->d[op & 7]) & 0xFFFF;
    set_d<2>(cpu, op & 7, v);
    logic_flags<2>(cpu, v);
}

void ext_l(cpu_t *cpu, uint32_t op)
{
    uint32_t &dn = cpu->d[op & 7];
    dn = sext<2>(dn);
    logic_flags<4>(cpu, dn);
}

void swap(cpu_t *cpu, uint32_t op)
{
    uint32_t &dn = cpu->d[op & 7];
    dn = dn << 16 | dn >> 16;
    logic_flags<4>(cpu, dn);
}

// EXG: the registers of bits 11-9 and 2-0 (r index 0-15).
template <uint32_t X_BASE, uint32_t Y_BASE>
void exg(cpu_t *cpu, uint32_t op)
{
    uint32_t &x = cpu->r[X_BASE + ((op >> 9) & 7)];
    uint32_t &y = cpu->r[Y_BASE + (op & 7)];
    uint32_t t = x;
    x = y;
    y = t;
}

const oc_entry_t classes[] = {
    {"MOVE_B_EA_EA", handler<move<1>>},   {"MOVE_W_EA_EA", handler<move<2>>},
    {"MOVE_L_EA_EA", handler<move<4>>},   {"MOVEA_W_EA_AN", handler<movea<2>>},
    {"MOVEA_L_EA_AN", handler<movea<4>>}, {"MOVEQ_L_DATA_DN", handler<moveq>},
    {"EXT_W_DN", handler<ext_w>},         {"EXT_L_DN", handler<ext_l>},
    {"SWAP_DN", handler<swap>},           {"EXG_DX_DY", handler<exg<0, 0>>},
    {"EXG_AX_AY", handler<exg<8, 8>>},    {"EXG_DX_AY", handler<exg<0, 8>>},
};

}  // namespace

void m68000_oc_register_move(pdx_handler_t *table)
{
    m68000_oc_set_all(table, classes);
}
