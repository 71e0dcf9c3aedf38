// The descriptor-based DMA engine of the Power Macintosh I/O controllers: up
// to 16 channels, each with its register block, the device port its device
// attaches, and the interpreter of the 16-byte descriptor programs the guest
// writes into its memory. The engine is passive: a channel's program runs
// only on a control-register write or when its device kicks it. Engine
// thread only.
#pragma once

#include <cstdint>

#include "core/memory/memport.h"

struct checkpoint_t;

constexpr int DBDMA_CHANNELS = 16;

// Channel status bits; bits 0-7 are the device status bits S7-S0.
enum : uint32_t {
    DBDMA_RUN = 0x8000,
    DBDMA_PAUSE = 0x4000,
    DBDMA_FLUSH = 0x2000,
    DBDMA_WAKE = 0x1000,
    DBDMA_DEAD = 0x0800,
    DBDMA_ACTIVE = 0x0400,
    DBDMA_BT = 0x0100,
};

// Descriptor commands (bits 28-31 of the descriptor's first word).
enum : uint32_t {
    DBDMA_OUTPUT_MORE = 0,
    DBDMA_OUTPUT_LAST = 1,
    DBDMA_INPUT_MORE = 2,
    DBDMA_INPUT_LAST = 3,
    DBDMA_STORE_QUAD = 4,
    DBDMA_LOAD_QUAD = 5,
    DBDMA_NOP = 6,
    DBDMA_STOP = 7,
};

// What a device attaches to a channel; any function may be NULL.
struct dbdma_port_t {
    // Takes up to length bytes read from memory; fewer stalls the channel.
    int32_t (*output)(void *context, const uint8_t *bytes, int32_t length);
    // Delivers up to length bytes for memory.
    int32_t (*input)(void *context, uint8_t *destination, int32_t length);
    // Device status bits, ORed into the channel status's low byte.
    uint8_t (*status)(void *context);
    void *context;
    // Above 0: the most bytes one data descriptor moves per run.
    int32_t burst;
    void (*output_last)(void *context);
    // Asked on a short input: true ends the descriptor there.
    bool (*input_end)(void *context);
    void (*stopped)(void *context);  // the guest cleared RUN
};

// One channel's registers; its 28 bytes are its checkpoint record.
struct dbdma_channel_t {
    uint32_t status;
    uint32_t cmdptr;
    uint32_t intr_sel;  // mask in bits 16-23, value in bits 0-7
    uint32_t branch_sel;
    uint32_t wait_sel;
    uint32_t progress;  // bytes already moved for the current descriptor
    uint32_t waiting;   // parked on the current descriptor's wait condition
};
static_assert(sizeof(dbdma_channel_t) == 28, "a channel record is 28 bytes");

typedef void (*dbdma_irq_fn)(void *context, int channel);

struct dbdma_t {
    int32_t count;
    dbdma_channel_t channels[DBDMA_CHANNELS];
    dbdma_port_t ports[DBDMA_CHANNELS];
    memport_t memport;
    dbdma_irq_fn irq;
    void *irq_context;
    uint8_t busy[DBDMA_CHANNELS];  // re-entry guard while a program runs
};

// A zeroed engine of count channels (clamped to 0..16), with their records
// read from stream when given; NULL (logged) when out of memory.
dbdma_t *dbdma_init(checkpoint_t *stream, int count);
void dbdma_delete(dbdma_t *engine);  // NULL is ignored
// The machine part "dbdma": the record of each channel in use.
void dbdma_checkpoint(dbdma_t *engine, checkpoint_t *stream);
// Zeroes every channel's registers; ports and wiring stay.
void dbdma_reset(dbdma_t *engine);
void dbdma_set_memport(dbdma_t *engine, const memport_t *port);  // NULL clears
void dbdma_set_irq_callback(dbdma_t *engine, dbdma_irq_fn callback, void *context);
void dbdma_attach(dbdma_t *engine, int channel, const dbdma_port_t *port);  // NULL empties

// The channel's register window (bits 0-1 of the offset are ignored).
uint32_t dbdma_read(dbdma_t *engine, int channel, uint32_t offset);
void dbdma_write(dbdma_t *engine, int channel, uint32_t offset, uint32_t value);

// Runs the channel's program until it stops, waits, stalls, yields or dies.
void dbdma_kick(dbdma_t *engine, int channel);
void dbdma_run(dbdma_t *engine, int channel);
bool dbdma_is_running(const dbdma_t *engine, int channel);
// Running and parked on a wait condition.
bool dbdma_in_transfer(const dbdma_t *engine, int channel);
