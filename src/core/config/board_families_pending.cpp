// Operations tables of the board families that are not built yet. They are
// empty (no create operation), so no machine of these families can be made;
// the model rows point at them so that every row already names its family.
// A family that defines its real table in src/machines/<family> removes its
// line here.
#include "core/board_ops.h"

const board_ops_t gossamer_board_ops = {};
