// The Apple Sound Chip of the Macintosh II line: 2 KB of sound RAM played as
// two 1024-byte FIFOs or as four 512-byte wavetables, at 22257, 22050 or
// 44100 Hz, as one mono stream to the audio sink. The board maps the handler
// set at its ASC address and routes the interrupt line.
//
// Engine thread only; the interrupt callback runs inside register accesses
// and sample ticks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct scheduler_t;
struct via_t;
typedef struct obj_node_t obj_node_t;

constexpr size_t ASC_RAM_SIZE = 2048;
constexpr size_t ASC_FIFO_SIZE = 1024;
constexpr uint32_t ASC_WINDOW_SIZE = 0x830;
constexpr size_t ASC_SAVED = 2120;  // checkpoint block "asc_t"
constexpr int ASC_STAGE = 64;       // samples handed to the sink at once

typedef void (*asc_irq_fn)(void *user, int level);

// The first ASC_SAVED bytes are the checkpoint block.
struct asc_t {
    uint8_t ram[ASC_RAM_SIZE];
    uint8_t version;      // $800
    uint8_t mode;         // $801: 0 off, 1 FIFO, 2 wavetable
    uint8_t control;      // $802: bit 1 stereo
    uint8_t fifo_mode;    // $803: bit 7 clears the FIFOs
    uint8_t fifo_status;  // $804
    uint8_t wave_control;
    uint8_t volume;      // $806: level = value >> 5
    uint8_t clock_rate;  // $807
    int32_t ns_remainder;
    uint8_t play_rec_a;  // $80A
    uint8_t play_rec_b;  // $80B
    uint8_t reg_80f;
    uint8_t pad0;
    uint32_t phase[4];  // 24 bits used
    uint32_t incr[4];
    uint16_t write_index[2];
    uint16_t read_index[2];
    uint16_t count[2];
    uint8_t armed[2];  // half-empty latches
    uint8_t irq_line;
    uint8_t last_byte[2];
    uint8_t pad1[7];

    // Not saved.
    memory_ops_t handlers;
    memory_t *map;  // the map the chip added its own window to, or NULL
    scheduler_t *scheduler;
    asc_irq_fn irq;
    void *irq_user;
    uint32_t mono_mix;
    uint8_t always_on;
    int32_t staged_count;
    int16_t staging[ASC_STAGE];
    uint64_t frames_total;
    int32_t peak;
    obj_node_t *node;  // the `sound` node
};

// NULL when memory runs out. With a map the chip adds its own window "ASC" at
// address 0 of it (boards pass none and map asc_memory_ops themselves); with
// a stream the saved block is read back.
asc_t *asc_init(memory_t *map, scheduler_t *scheduler, checkpoint_t *stream);
const memory_ops_t *asc_memory_ops(asc_t *asc);
void asc_reset(asc_t *asc);
void asc_free(asc_t *asc);  // NULL is ignored
void asc_checkpoint_save(asc_t *asc, checkpoint_t *stream);
void asc_set_irq_callback(asc_t *asc, asc_irq_fn fn, void *user);
// Routes the interrupt to CB1 of the VIA's port B, active low; NULL removes it.
void asc_attach_via(asc_t *asc, via_t *via);
// 1: the output is the average of both channels; 0: channel A alone.
void asc_set_mono_mix(asc_t *asc, int flag);
void asc_set_version(asc_t *asc, uint8_t value);
// Always-on mode: FIFO mode for good and the sample clock running from now.
void asc_start_clock(asc_t *asc);
// Sample rate the clock register selects.
uint32_t asc_rate(const asc_t *asc);
