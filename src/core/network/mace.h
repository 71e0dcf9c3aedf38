// The MACE Ethernet controller as the boards use it: byte registers, a
// transmit side that assembles one frame at a time, a receive queue of whole
// frames, one interrupt output and the "wire" a board may attach.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct mace_t;

struct mace_wire_t {
    void (*transmit)(void *context, const uint8_t *frame, size_t length);
    void (*frame_queued)(void *context);
    void (*transmitter_idle)(void *context);  // the guest read the transmit status
};

constexpr size_t MACE_FRAME_MAX = 1536;

mace_t *mace_create(void);  // NULL when memory runs out
void mace_restore(mace_t *mace, checkpoint_t *stream);
void mace_checkpoint(mace_t *mace, checkpoint_t *stream);
void mace_delete(mace_t *mace);  // NULL is ignored
void mace_reset(mace_t *mace);
void mace_set_irq_callback(mace_t *mace, void (*fn)(void *user, int level), void *user);
void mace_set_wire(mace_t *mace, const mace_wire_t *wire, void *context);
uint8_t mace_read(mace_t *mace, int reg);
uint8_t mace_peek(mace_t *mace, int reg);
void mace_write(mace_t *mace, int reg, uint8_t value);
bool mace_tx_ready(mace_t *mace);
void mace_tx_write(mace_t *mace, const uint8_t *bytes, size_t length);
void mace_tx_commit(mace_t *mace);
uint16_t mace_rx_frame_length(mace_t *mace);
// The head frame whole: its length, its four status bytes in *status (byte 0
// in bits 7..0).
size_t mace_rx_take(mace_t *mace, uint8_t *buffer, size_t capacity, uint32_t *status);
int mace_receive(mace_t *mace, const uint8_t *frame, size_t length);
