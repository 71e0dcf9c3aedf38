// The process-wide audio sink every sound device writes to. Each block of
// signed 16-bit interleaved samples goes, in this order, to the running
// capture (the `capture` object), to the recorder's hook, and to the host
// audio ring, which resamples it and applies the block's volume step (0..7).
//
// The sink belongs to the process, not to a machine: machine creation,
// resets, checkpoints and shutdown leave it alone, so a capture can span a
// reboot. Engine thread only; the host ring behind it has its own lock.
#pragma once

#include <cstdint>

#include "core/object/obj_class.h"

typedef struct obj_node_t obj_node_t;

// Called for every block the sink receives while installed.
typedef void (*audio_record_hook_fn)(const int16_t *samples, int frames, int channels,
                                     uint32_t rate, int volume);

// A device declares its output format (channels 1 or 2; 0 counts as 1). A
// capture that has samples and sees another format is marked as changed.
void audio_sink_open(uint32_t rate, int channels);
// Changes the guest rate; the current rate does nothing at all.
void set_rate(uint32_t rate);
// Hands over frames frames at the current format with the volume step 0..7.
// NULL or frames <= 0 does nothing.
void audio_sink_capture(const int16_t *samples, int frames, int volume);
uint32_t audio_sink_rate(void);
int audio_sink_channels(void);
// Installs the recorder's hook (NULL removes it).
void audio_sink_set_record_hook(audio_record_hook_fn hook);

// The `capture` node (class `capture`) under parent, the `sound` node.
obj_node_t *sound_capture_node_create(obj_node_t *parent);

// The `match` method of the `sound` class: compares the last capture with a
// reference WAV, sample for sample.
void sound_match_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                        value_t *args);
