// Between the SCC's chip model (scc.cpp) and its ports layer: the LocalTalk
// frame path of channel B (scc_localtalk.cpp), the port files and captures
// (scc_port_io.cpp) and the object nodes (scc_object.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/log.h"
#include "core/peripherals/serial/scc.h"

// The "scc" log category.
log_category_t *scc_log_category(void);

#define SCC_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(scc_log_category()) >= (level))                                              \
            log_printf(scc_log_category(), (level), __VA_ARGS__);                                  \
    } while (0)

// ---- What the chip calls -------------------------------------------------------

// Moves the next queued LocalTalk frame into channel B's receiver when it is
// hunting, enabled and in SDLC mode.
void scc_sdlc_dispatch(scc_t *scc);
// A read of channel B's data register in SDLC mode (peek: no side effects).
uint8_t scc_sdlc_read(scc_t *scc, bool peek);
// The nodes "scc", "a" and "b" under `machine`, and their removal.
void scc_objects_create(scc_t *scc);
void scc_objects_free(scc_t *scc);

// ---- What the ports layer calls --------------------------------------------------

// WR4 selects SDLC (bits 5-4 = 10).
inline bool scc_sdlc_mode(const scc_channel_t *c)
{
    return (c->wr[4] & 0x30) == 0x20;
}
// Sets (raise) or clears the channel's receive bit in RR3 and updates the
// interrupt output.
void scc_rx_irq(scc_t *scc, int channel, bool raise);
// Puts the port's driven modem-control lines into RR0.
void scc_apply_lines(scc_t *scc, int channel);
// A byte leaving the port in asynchronous mode: capture, output file, device.
void scc_port_output(scc_t *scc, int channel, uint8_t byte);
// External loopback: the channel's DTR onto the other channel's DCD and CTS.
void scc_loopback_evaluate(scc_t *scc, int channel);
// The level-7 dump of up to 12 bytes under label.
void scc_log_bytes(const char *label, const uint8_t *bytes, size_t length);
// The chip's asynchronous receive-data read, which the SDLC read falls back on.
uint8_t scc_rx_read_async(scc_t *scc, int channel, bool peek);
