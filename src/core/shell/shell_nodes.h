// The shell's objects in the tree. Stand-in until the shell exists: the
// nodes are made with their places and names, without members.
#pragma once

struct config_t;

// Makes the `shell` node (order 60) for machine with its children `alias`
// and `command`, all through root_attach, so every rebuild replaces them.
void shell_nodes_create(config_t *machine);
