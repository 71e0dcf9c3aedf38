// How the TNT board wires the generic chips to Grand Central and Cuda.
#pragma once

#include <cstdint>

struct config_t;
struct memory_ops_t;

// Bandit 1's bus, the board's DMA bus, swaps bytes inside 8-byte groups.
bool tnt_lanes_reversed(config_t *machine);

// The Grand Central window's handlers (data: the machine), lane-adjusted.
extern const memory_ops_t tnt_gc_window_ops;

void tnt_scc_irq(void *machine, int level);
void tnt_via_irq(void *machine, int level);
void tnt_cuda_port_output(void *machine, int port, uint8_t value);
void tnt_cuda_shift_out(void *machine, uint8_t byte);
