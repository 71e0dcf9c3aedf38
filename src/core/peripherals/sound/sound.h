// Sound output of a machine: the `sound` node every sound device shows its
// state through, and the compact Macintosh's PWM sound.
//
// The node: a device fills a sound_ops_t and the node calls through it, so
// the `sound` class is the same on every machine whatever plays the sound.
//
// The compact sound: the guest writes 370 big-endian words into a buffer at
// the top of RAM; the video scan takes one word every 352 CPU cycles, 370 per
// frame from each vertical blank, and the high byte is an unsigned 8-bit
// sample. The device hands the samples to the audio sink at 22255 Hz, mono,
// in blocks of 64, with the board's volume level as the block's volume step.
//
// The compact board drives it from VIA1:
// - port A bits 0..2 -> sound_set_volume (level 0..7);
// - port A bit 3 -> sound_select_buffer (1 = main buffer; models without
//   ADB);
// - port B bit 7 -> sound_set_enabled (active low: on = bit clear);
// - every vertical blank -> sound_resync_scan.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct memory_t;
struct scheduler_t;
typedef struct obj_node_t obj_node_t;

// The accessor table of the `sound` node; every accessor gets user first.
struct sound_ops_t {
    uint32_t (*sample_rate)(void *user);
    uint32_t (*volume)(void *user);  // 0..7
    bool (*muted)(void *user);       // the output gate is closed
    bool (*out_enabled)(void *user);
    bool (*in_enabled)(void *user);
    uint64_t (*frames)(void *user);  // output frames since power-on
    int64_t (*peak)(void *user);     // loudest |sample| since power-on
    uint64_t (*overruns)(void *user);
    void (*set_muted)(void *user, bool muted);       // NULL: the guest alone owns the gate
    void (*set_volume)(void *user, uint32_t level);  // NULL: a codec register owns the level
    void *user;
};

// The "sound" node under `machine` with its `capture` child; the table is
// copied. NULL for a NULL table or when memory runs out.
obj_node_t *sound_node_create(const sound_ops_t *ops);
// Frees the node, its children and the table copy; NULL is ignored.
void sound_node_free(obj_node_t *node);

// ---- The compact Macintosh's PWM sound ------------------------------------

constexpr uint32_t SOUND_PWM_RATE = 22255;             // Hz, as opened on the sink
constexpr uint32_t SOUND_BUFFER_WORDS = 370;           // one per scan line
constexpr uint32_t SOUND_SCAN_CYCLES = 352;            // CPU cycles between two words
constexpr uint32_t SOUND_BLOCK_SAMPLES = 64;           // staged before the sink sees them
constexpr uint32_t SOUND_MAIN_BUFFER_BELOW_TOP = 768;  // bytes below the top of RAM
constexpr uint32_t SOUND_ALT_BUFFER_BELOW_TOP = 768 + 0x5C00;
constexpr size_t SOUND_SAVED = 24;  // checkpoint block "sound_t"

// The first SOUND_SAVED bytes are the checkpoint block.
struct sound_t {
    int32_t volume;  // 0..7
    uint8_t enabled;
    uint8_t pad0;
    uint16_t scan_pos;   // next buffer word, 0..369
    uint16_t remaining;  // scan steps left in this frame
    uint8_t pad1[6];
    uint64_t frame_start;  // cycle at which this frame's scan began
    uint8_t *buffer;       // host pointer of the selected buffer, or NULL
    memory_t *memory;
    scheduler_t *scheduler;
    obj_node_t *node;
    int32_t staged_count;
    int16_t staging[SOUND_BLOCK_SAMPLES];
    uint64_t frames_total;
    int32_t peak;
};

// Creates (stream NULL) or restores the device, opens the sink at 22255 Hz
// mono and publishes the `sound` node. NULL when memory runs out.
sound_t *sound_init(memory_t *memory, scheduler_t *scheduler, checkpoint_t *stream);
void sound_free(sound_t *sound);  // NULL is ignored
void sound_checkpoint_save(sound_t *sound, checkpoint_t *stream);

// VIA1 port A bit 3: main (non-zero) or alternate buffer; returns its host
// pointer (NULL when RAM is too small to hold it).
uint8_t *sound_select_buffer(sound_t *sound, int main);
// The main buffer (whatever is selected) and its word count, for the disk
// speed bytes; NULL and 0 without a device.
uint8_t *sound_buffer(sound_t *sound, size_t *count);
// VIA1 port A bits 0..2.
void sound_set_volume(sound_t *sound, int level);
// VIA1 port B bit 7, inverted. Closing the gate hands the staged samples over
// at once.
void sound_set_enabled(sound_t *sound, int on);
// Vertical blank: a new frame's scan starts now.
void sound_resync_scan(sound_t *sound);
