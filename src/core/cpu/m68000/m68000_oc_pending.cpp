// Stand-ins for the opcode-class files not built yet: their ids keep the
// interpreter stand-in of the dispatch table.
#include "core/cpu/m68000/m68000_oc.h"

// Control, system, privileged and later-model classes.
void m68000_oc_register_flow(pdx_handler_t *) {}

// Shifts and rotates.
void m68000_oc_register_shift(pdx_handler_t *) {}
