// Introspection nodes: every node answers questions about itself through a
// node of class "meta" (path: the node's path followed by ".meta"), made on
// first request and freed with the node it inspects.
#pragma once

#include "core/object/obj_class.h"
#include "core/object/obj_node.h"

// The meta node of node (made and stored on first call); NULL for a NULL node
// or out of memory.
obj_node_t *obj_meta(obj_node_t *node);
// Frees the meta node and clears the slot.
void obj_free_meta(obj_node_t *node);
// The "meta" class descriptor.
const obj_class_t *obj_meta_class(void);
