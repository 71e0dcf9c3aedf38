// Argument readers the debugger shares with the inspection methods of the
// object tree.
#pragma once

#include "core/object/value.h"

// The optional address-space argument args[index]: absent, none, "logical"
// or enum index 0 give *physical false; "physical" or enum index 1 give true.
// False (the argument is refused) for anything else.
bool debug_parse_space(int argc, const value_t *args, int index, bool *physical);
