// The object-tree classes of the scheduler and of the host's pacing.
#pragma once

struct obj_class_t;

// `scheduler`: one node per scheduler, made and freed with it, under the root.
extern const obj_class_t scheduler_class;
// `pacing`: the host's pacing settings; applies a change to the current
// machine's scheduler at once.
extern const obj_class_t pacing_class;

// Makes the `pacing` node under the root once, at engine start-up; later
// calls do nothing.
void pacing_node_create(void);
