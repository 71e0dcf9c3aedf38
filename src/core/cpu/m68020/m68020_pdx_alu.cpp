// The 68020-family predecoded executor's <ea>,Dn handlers: ADD, SUB, AND,
// OR and CMP, CMPA, TST, MULU.W and MULS.W.

#include "core/cpu/m68020/m68020_pdx_steps.h"

namespace m68020_pdx {

void fill_alu(handler_t *table)
{
    // <ea>,Dn: 593 + 42 x operation.
    fill_ea_dn_sizes<ALU_ADD>(table, 593);
    fill_ea_dn_sizes<ALU_SUB>(table, 635);
    fill_ea_dn_sizes<ALU_AND>(table, 677);
    fill_ea_dn_sizes<ALU_OR>(table, 719);
    fill_ea_dn_sizes<ALU_CMP>(table, 761);
    // CMPA, TST; MULU.W, MULS.W.
    fill_ea_dn<CMPA_AN, 2>(table, 1301, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<CMPA_AN, 4>(table, 1315, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<TST_EA, 1>(table, 1329, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<TST_EA, 2>(table, 1343, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<TST_EA, 4>(table, 1357, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<MULU_W, 2>(table, 1501, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<MULS_W, 2>(table, 1515, std::make_integer_sequence<int, 14>{});
}

}  // namespace m68020_pdx
