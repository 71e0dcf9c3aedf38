// What connects to the SCC's two ports beyond the chip itself.
//
// LocalTalk on channel B in SDLC mode, carried as whole LLAP frames
// (destination node, source node, type, payload; no flags, no CRC): the
// host's AppleTalk node installs a transmit hook that receives every frame
// the guest sends and gives the guest frames with scc_sdlc_send. The SCC I/O
// processor instead takes the guest's frames over with a port override.
// Serial devices, lines and paced input are in scc.h; a host file that
// receives a port's output and the capture scripts drain are here.
//
// Hooks, overrides, devices and output files are not part of checkpoints;
// whoever attaches them attaches them again after a restore. Engine thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/serial/scc.h"

// ---- LocalTalk --------------------------------------------------------------

constexpr size_t SCC_FRAME_MIN = 3;  // destination, source, type

// Installs the transmit hook (fn NULL removes it).
void scc_set_sdlc_tx_hook(scc_t *scc, scc_sdlc_tx_fn fn, void *user);
// A frame for the guest: queued for channel B's receiver (or handed to the
// port override). 0, or -1 when it is dropped (logged at level 1).
int scc_sdlc_send(scc_t *scc, const uint8_t *frame, size_t length);
// Whether a frame could be taken now.
bool scc_sdlc_can_accept(scc_t *scc);
// Installs the port override (NULL removes it): while installed, frames for
// the guest go to its deliver instead of the SCC receiver.
void scc_set_sdlc_port(scc_t *scc, const scc_sdlc_port_t *port, void *user);
// Hands a frame to the transmit hook, when one is installed.
void scc_sdlc_emit(scc_t *scc, const uint8_t *frame, size_t length);

// ---- Port output --------------------------------------------------------------

// Streams the channel's transmitted bytes (asynchronous mode) into a host
// file, truncated on opening; NULL closes it. An open file stands for a ready
// device on the cable. 1, or 0 when the file cannot be opened (the old one
// stays).
int scc_set_output(scc_t *scc, int channel, const char *path);
// Bytes as if the guest had transmitted them in asynchronous mode: capture,
// output file and device.
void scc_tx_capture(scc_t *scc, int channel, const uint8_t *bytes, size_t length);
