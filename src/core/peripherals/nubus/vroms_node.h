// The catalogue's "vroms" object: the declaration ROMs offered to the video
// ROM registry.
#pragma once

typedef struct obj_node_t obj_node_t;

// Once per process: the node "vroms" (class vrom, label "Video ROMs", order
// 20, advanced) under the catalog node.
void vroms_node_create(obj_node_t *catalog);
