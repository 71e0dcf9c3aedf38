// The `shell` object: the terminal's entry into the engine (lines, prompt,
// scripts, Lua chunks, completion, highlighting, usage, interruption), with
// its children `alias` and `command`, and the hooks the shell installs at
// start-up.
#pragma once

#include <cstddef>

struct config_t;

// Makes the `shell` node (order 60) for machine with its children `alias`
// and `command`, all through root_attach, so every rebuild replaces them.
void shell_nodes_create(config_t *machine);
// The prompt: "tq> " without a machine, "tq <model> @<PC>> " for a stopped
// 68K machine, else "tq <model>> ".
void shell_prompt(char *buf, size_t size);
// Installs the Lua error sink, the tree's completion hook and the usage path
// hook; 0 (it cannot fail).
int shell_install_hooks(void);
