// The 68020-family predecoded executor's Dn,<ea>, immediate and quick
// handlers.

#include "core/cpu/m68020/m68020_pdx_steps.h"

namespace m68020_pdx {

void fill_alu_ea(handler_t *table)
{
    // Dn,<ea>: 803 + 36 x operation.
    fill_to_ea_sizes<ALU_ADD, FROM_DN>(table, 803);
    fill_to_ea_sizes<ALU_SUB, FROM_DN>(table, 839);
    fill_to_ea_sizes<ALU_AND, FROM_DN>(table, 875);
    fill_to_ea_sizes<ALU_OR, FROM_DN>(table, 911);
    fill_to_ea_sizes<ALU_EOR, FROM_DN>(table, 947);
    // The immediate runs: 983 + 36 x operation.
    fill_to_ea_sizes<ALU_ADD, IMMEDIATE>(table, 983);
    fill_to_ea_sizes<ALU_SUB, IMMEDIATE>(table, 1019);
    fill_to_ea_sizes<ALU_AND, IMMEDIATE>(table, 1055);
    fill_to_ea_sizes<ALU_OR, IMMEDIATE>(table, 1091);
    fill_to_ea_sizes<ALU_EOR, IMMEDIATE>(table, 1127);
    fill_to_ea_sizes<ALU_CMP, IMMEDIATE>(table, 1163);
    // ADDQ, SUBQ, and of An.
    fill_to_ea_sizes<ALU_ADD, QUICK>(table, 1199);
    fill_to_ea_sizes<ALU_SUB, QUICK>(table, 1235);
    table[1271] = local<quick_an<false>>;
    table[1272] = local<quick_an<true>>;
}

}  // namespace m68020_pdx
