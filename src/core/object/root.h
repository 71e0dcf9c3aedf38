// The root "emu" and the top-level objects that depend on the current
// machine.
//
// Process-wide objects (machine, log, pacing ...) are attached once with
// obj_attach and live for the whole process; so are the nodes that devices
// make and free themselves. Everything attached through root_attach, on the
// other hand, belongs to the machine the tree was last built for: a rebuild
// for another machine, or that machine's teardown, frees it (last attached
// first) and calls every install hook's detach. Subsystems whose objects
// depend on the machine register an install hook and attach them from it.
#pragma once

#include "core/object/obj_node.h"
#include "core/object/value.h"

struct config_t;

enum { ROOT_INSTALL_HOOKS = 8 };

typedef void (*root_attach_fn)(config_t *machine);
typedef void (*root_detach_fn)(void);

// Gives the root its class "emu".
void root_init_class(void);
// Registers a pair, called in registration order by every rebuild. A NULL
// attach, an attach already registered, or a pair beyond the eighth is
// ignored.
void root_add_install_hook(root_attach_fn attach, root_detach_fn detach);
// Validates node's class and attaches node under parent (the root when
// NULL), recording it for the next rebuild or teardown. On failure node is
// freed and NULL returned; NULL node gives NULL.
obj_node_t *root_attach(obj_node_t *parent, obj_node_t *node);
// Builds the machine-dependent part of the tree for machine (NULL at engine
// start-up); nothing happens when it is already built for that machine.
void root_rebuild(config_t *machine);
// Removes it when machine goes away; nothing when machine is not the one the
// tree was built for.
void root_teardown(config_t *machine);
// The node a path value names, resolved from the root ("" or a non-string
// is the root); a child member gives its child when present. NULL when the
// path does not resolve.
obj_node_t *root_resolve_node(const value_t *path);
