// The AppleTalk network's face in the object tree: appletalk with its
// counters, NBP advertisements, the AFP file server with its volumes and
// sessions, the LaserWriter, further file servers with remote volumes, and
// the nodes of ADSP, program linking and Apple events. The tree holds no
// state of its own; every member reads or changes its owner's at the moment
// it is called.
#pragma once

typedef struct obj_node_t obj_node_t;

// Builds the tree once, under the root (later calls do nothing).
void atalk_register_objects(void);
// The appletalk node (built on first use), where the LocalTalk printers hang.
obj_node_t *appletalk_node(void);
// Creates appletalk.remote under parent.
void atalk_remote_register_objects(obj_node_t *parent);
