// The AWACS sound codec of the PCI Power Macintosh boards: five host
// registers, eight 12-bit codec registers reached through the codec control
// register, and a DMA pump that takes 16-bit stereo frames from a DBDMA
// output channel at the sample rate and hands them to the audio sink. An
// input channel, when the board has one, records silence at the same pace.
//
// The board owns the record: it fills the wiring fields, calls awacs_init,
// maps the registers (index = offset >> 4) and saves the state block with
// its own checkpoint. Engine thread only; the DBDMA engine calls the port
// callbacks synchronously from dbdma_kick.
#pragma once

#include <cstddef>
#include <cstdint>

struct dbdma_t;
struct scheduler_t;
typedef struct obj_node_t obj_node_t;

constexpr int AWACS_STAGE_FRAMES = 4411;

// The board may change the gains (0..65536) and the mute flag.
typedef void (*awacs_attenuation_fn)(void *user, uint32_t *left, uint32_t *right, bool *muted);

// Saved by the board as it stands (AWACS_SAVED bytes).
struct awacs_state_t {
    uint32_t sound_control;  // bits 8-10: the sample rate
    uint32_t codec_control;  // the last codec command
    uint32_t reg4;           // bit 0: DMA samples little-endian
    uint16_t codec[8];       // 12 bits used
    uint64_t time_base;      // CPU cycle of the last tick
    uint64_t remainder;      // of cycles x rate
    uint32_t out_credit;     // frames the DMA may still deliver
    uint8_t tick_scheduled;
    uint8_t partial[4];  // a frame split across DMA buffers
    uint8_t pad0[3];
    uint32_t partial_count;
    uint64_t frames_total;
    uint32_t peak;
    uint32_t in_credit;
};
constexpr size_t AWACS_SAVED = sizeof(awacs_state_t);

struct awacs_t {
    awacs_state_t state;
    scheduler_t *scheduler;
    dbdma_t *dbdma;
    int out_channel;
    uint8_t has_input;
    int in_channel;
    uint32_t cpu_hz;
    uint8_t readback;  // register 2 reads codec registers back
    awacs_attenuation_fn attenuation;
    void *attenuation_user;
    int16_t *staging;  // AWACS_STAGE_FRAMES stereo frames; NULL: silent
    obj_node_t *node;  // the `sound` node
};

// The sample rate sound control bits 8-10 select.
uint32_t awacs_rate(const awacs_t *awacs);
// The gain of attenuation step k (0..15): 1.5 dB a step from 65536.
uint32_t awacs_gain(unsigned step);

// Fields from scheduler to the attenuation hook set by the board first.
void awacs_init(awacs_t *awacs);
void awacs_register_events(awacs_t *awacs);
void awacs_reset(awacs_t *awacs);
void awacs_free(awacs_t *awacs);  // NULL is ignored

uint32_t awacs_read_register(awacs_t *awacs, uint32_t offset);
void awacs_write_register(awacs_t *awacs, uint32_t offset, uint32_t value);

// The codec's attenuation before the board's hook.
void awacs_codec_attenuation(const awacs_t *awacs, uint32_t *left, uint32_t *right, bool *muted);
// The same decoding over the eight codec registers the other boards keep
// themselves: mute is bit 7 of register 1, the gains come from register 4.
void awacs_output_attenuation(const uint16_t codec[8], uint32_t *left, uint32_t *right,
                              bool *muted);
