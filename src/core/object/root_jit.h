// The `jit` object: the settings and counters of the PowerPC translation
// tier. This build generates no code; the settings are kept and read back.
#pragma once

#include "core/object/obj_node.h"

// The "jit" node under the root, made on the first call; it lives for the
// whole process.
obj_node_t *root_jit_node(void);
