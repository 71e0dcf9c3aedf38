// The `log` object: each log category's level and sinks (`log.set` and the
// elements of `log.category`), the periodic status and performance lines, and
// the alert count.
#pragma once

// Start-up: makes the `log` node (label "Logs", order 50) under the root with
// its "category" collection once; later calls do nothing.
void log_node_create(void);
