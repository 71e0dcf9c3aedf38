// Opcode-class handlers of the bit operations: BTST, BCHG, BCLR and BSET
// with an immediate or a register bit number. Each member keeps its own
// width whatever mode it is given: a byte member on a data register works
// on its low byte, a long member on memory on 32 bits.
#include "core/cpu/m68000/m68000_oc.h"

namespace {

using namespace oc;

enum BitOp { TST, CHG, CLR, SET };

// The bit number: the immediate word fetched first, or Dn of bits 11-9.
template <bool IMMEDIATE>
inline uint32_t bit_number(cpu_t *cpu, uint32_t op)
{
    if constexpr (IMMEDIATE)
        return m68000_fetch16(cpu, true);
    else
        return cpu->d[(op >> 9) & 7];
}

template <BitOp OP, int S, bool IMMEDIATE>
void bit(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    constexpr uint32_t set = OP != TST             ? SET_DATA_ALT
                             : IMMEDIATE || S == 4 ? SET_DATA_NO_IMM
                                                   : SET_DATA;
    if (!allowed(cpu, set, ea))
        return;
    uint32_t mask = 1u << (bit_number<IMMEDIATE>(cpu, op) & (8 * S - 1));
    if constexpr (OP == TST) {
        cpu->z = (source<S>(cpu, ea) & mask) == 0;
    } else {
        modify<S>(cpu, ea, [cpu, mask](uint32_t v) {
            cpu->z = (v & mask) == 0;
            return bit_result(OP, v, mask);
        });
    }
}

const oc_entry_t classes[] = {
    {"BTST_B_DATA_EA", handler<bit<TST, 1, true>>}, {"BTST_B_DN_EA", handler<bit<TST, 1, false>>},
    {"BTST_L_DATA_DN", handler<bit<TST, 4, true>>}, {"BTST_L_DX_DY", handler<bit<TST, 4, false>>},
    {"BCHG_B_DATA_EA", handler<bit<CHG, 1, true>>}, {"BCHG_B_DN_EA", handler<bit<CHG, 1, false>>},
    {"BCHG_L_DATA_DN", handler<bit<CHG, 4, true>>}, {"BCHG_L_DX_DY", handler<bit<CHG, 4, false>>},
    {"BCLR_B_DATA_EA", handler<bit<CLR, 1, true>>}, {"BCLR_B_DN_EA", handler<bit<CLR, 1, false>>},
    {"BCLR_L_DATA_DN", handler<bit<CLR, 4, true>>}, {"BCLR_L_DX_DY", handler<bit<CLR, 4, false>>},
    {"BSET_B_DATA_EA", handler<bit<SET, 1, true>>}, {"BSET_B_DN_EA", handler<bit<SET, 1, false>>},
    {"BSET_L_DATA_DN", handler<bit<SET, 4, true>>}, {"BSET_L_DX_DY", handler<bit<SET, 4, false>>},
};

}  // namespace

void m68000_oc_register_bit(pdx_handler_t *table)
{
    m68000_oc_set_all(table, classes);
}
