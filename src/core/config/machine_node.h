// The "machine" object: the parent of every device node of the running machine.
#pragma once

typedef struct obj_node_t obj_node_t;

// The "machine" node, made on first use; NULL when it cannot be made.
obj_node_t *machine_node(void);
