// Between the SCC's chip model (scc.cpp) and its ports layer: the LocalTalk
// frame path of channel B in SDLC mode and the `scc` object nodes.
#pragma once

#include <cstdint>

struct scc_t;

// Moves the next queued LocalTalk frame into channel B's receiver when it is
// hunting, enabled and in SDLC mode.
void scc_sdlc_dispatch(scc_t *scc);
// A read of channel B's data register in SDLC mode (peek: no side effects).
uint8_t scc_sdlc_read(scc_t *scc, bool peek);
// The nodes "scc", "a" and "b" under `machine`, and their removal.
void scc_objects_create(scc_t *scc);
void scc_objects_free(scc_t *scc);

// The chip's asynchronous receive-data read, which the SDLC read falls back on.
uint8_t scc_rx_read_async(scc_t *scc, int channel, bool peek);
