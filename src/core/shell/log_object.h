// The `log` object: the log categories' levels and sinks for the shell and
// scripts. Stand-in until the shell exists: the node in its place, without
// members.
#pragma once

// Start-up: makes the `log` node (label "Logs", order 50) under the root
// once; later calls do nothing.
void log_node_create(void);
