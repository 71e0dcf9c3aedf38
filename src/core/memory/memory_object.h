// The `memory` object (machine.memory) with its children `peek` and `poke`:
// guest memory for the shell, scripts and the host, read through the
// side-effect-free peek paths and written through the debugger's pokes, with
// a hex dump, a C-string reader, a translation report and the slow-path
// counters.
//
// Engine thread only.
#pragma once

struct memory_t;
typedef struct obj_node_t obj_node_t;

// Makes `memory` (data: map) under the machine node with its children `peek`
// and `poke`. NULL, with both outputs NULL, when it cannot be made.
obj_node_t *memory_node_create(memory_t *map, obj_node_t **peek, obj_node_t **poke);
// Frees the three nodes; NULL ones are ignored.
void memory_node_free(obj_node_t *memory, obj_node_t *peek, obj_node_t *poke);
