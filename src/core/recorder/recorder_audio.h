// The recorder's sound timing: turns sound blocks of any rate, channel count
// and volume into one stream of 16-bit frames at the recording's rate, and
// keeps its length in step with video time so that a track timed only by
// sample counts stays in sync. Runs on the writer's thread only.
#pragma once

#include <cstdint>

struct recorder_audio_t {
    uint32_t rate;
    int32_t channels;
    int16_t *ring;
    uint64_t capacity;
    uint64_t read_pos;
    uint64_t count;
    uint64_t taken;    // frames handed to the encoder in this segment
    uint64_t release;  // the encoder may take frames while taken is below this
    int16_t last_frame[2];
    uint32_t lead;
    uint32_t largest_block;
    uint8_t seen;
    uint8_t fresh;
    uint64_t last_push_at;
    int32_t last_volume;
    uint32_t in_rate;  // 0 when not resampling
    uint64_t phase;    // 32.32 fixed point
    int16_t prev_frame[2];
};

// (n x ns x rate) / 1e9 audio frames, rounded half up, without overflow.
uint64_t recorder_audio_frames_at(uint64_t n, uint64_t ns, uint32_t rate);
int recorder_audio_init(recorder_audio_t *state, uint32_t rate, int channels, uint32_t lead);
void recorder_audio_free(recorder_audio_t *state);
int recorder_audio_push(recorder_audio_t *state, const int16_t *samples, uint32_t frames,
                        int channels, uint32_t in_rate, int volume);
int recorder_audio_sync(recorder_audio_t *state, uint64_t target);
int recorder_audio_finish(recorder_audio_t *state, uint64_t target, bool drop_excess);
uint64_t recorder_audio_take(recorder_audio_t *state, int16_t *out, uint64_t max_frames);
int recorder_audio_pad(recorder_audio_t *state, uint64_t n);
