// The 68020-family predecoded executor's MOVE, MOVEA, ADDA, SUBA, CLR,
// one-register, shift, divide, bit, CMPM, EXG and BCD handlers.

#include "core/cpu/m68020/m68020_pdx_steps.h"

namespace m68020_pdx {

void fill_move(handler_t *table)
{
    fill_move_size<1>(table, 327, std::make_integer_sequence<int, 6>{});
    fill_move_size<2>(table, 411, std::make_integer_sequence<int, 6>{});
    fill_move_size<4>(table, 495, std::make_integer_sequence<int, 6>{});
    // MOVEA; ADDA, SUBA.
    fill_address<TO_AN, 2>(table, 579, std::make_integer_sequence<int, 7>{});
    fill_address<TO_AN, 4>(table, 586, std::make_integer_sequence<int, 7>{});
    fill_address<ADD_TO_AN, 2>(table, 1273, std::make_integer_sequence<int, 7>{});
    fill_address<ADD_TO_AN, 4>(table, 1280, std::make_integer_sequence<int, 7>{});
    fill_address<SUB_FROM_AN, 2>(table, 1287, std::make_integer_sequence<int, 7>{});
    fill_address<SUB_FROM_AN, 4>(table, 1294, std::make_integer_sequence<int, 7>{});
    // CLR; the one-register runs.
    fill_clr<1>(table, 1371, std::make_integer_sequence<int, 12>{});
    fill_clr<2>(table, 1383, std::make_integer_sequence<int, 12>{});
    fill_clr<4>(table, 1395, std::make_integer_sequence<int, 12>{});
    fill_on_dn<NEG_D, 1>(table, 1407);
    fill_on_dn<NEG_D, 2>(table, 1409);
    fill_on_dn<NEG_D, 4>(table, 1411);
    fill_on_dn<NOT_D, 1>(table, 1413);
    fill_on_dn<NOT_D, 2>(table, 1415);
    fill_on_dn<NOT_D, 4>(table, 1417);
    fill_on_dn<EXT_W, 2>(table, 1419);
    fill_on_dn<EXT_L, 4>(table, 1421);
    fill_on_dn<EXTB_L, 4>(table, 1423);
    fill_on_dn<SWAP_D, 4>(table, 1425);
    fill_on_dn<MOVEQ_D, 4>(table, 1427);
    // Shifts by count and by register; DIVU, DIVS; the bit operations on
    // Dn; CMPM; EXG; ABCD, SBCD.
    fill_shift<false>(table, 1429, std::make_integer_sequence<int, 36>{});
    fill_shift<true>(table, 1465, std::make_integer_sequence<int, 36>{});
    fill_divide<false>(table, 1529, std::make_integer_sequence<int, 7>{});
    fill_divide<true>(table, 1536, std::make_integer_sequence<int, 7>{});
    fill_bit<false>(table, 1543, std::make_integer_sequence<int, 8>{});
    fill_bit<true>(table, 1551, std::make_integer_sequence<int, 8>{});
    table[1559] = chained<cmpm<1, false>>;
    table[1560] = chained<cmpm<1, true>>;
    table[1561] = chained<cmpm<2, false>>;
    table[1562] = chained<cmpm<2, true>>;
    table[1563] = chained<cmpm<4, false>>;
    table[1564] = chained<cmpm<4, true>>;
    table[1565] = table[1566] = table[1567] = local<exg>;
    // The BCD routines work on their operands and the flags alone.
    table[1568] = local<bcd_dn<true>>;
    table[1569] = local<bcd_dn<false>>;
}

}  // namespace m68020_pdx
