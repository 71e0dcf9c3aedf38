// The `machine` object: the running machine in the object tree (identity,
// RAM, storage, interrupts; boot, reset, restart, shutdown; attaching and
// ejecting media) and the parent of every device node of the machine.
//
// Engine thread only.
#pragma once

typedef struct obj_node_t obj_node_t;

// The "machine" node under the root, made on first use; NULL when it cannot
// be made.
obj_node_t *machine_node(void);
// Start-up: makes the node (the same as machine_node).
obj_node_t *machine_node_create(void);
// Makes the node if needed and sets its label (NULL: its name).
void machine_node_set_label(const char *label);
