// The host audio ring: the process-wide ring of 16384 stereo 16-bit frames
// that carries guest sound to the host's audio thread. Writers hand blocks at
// the guest rate with the device's volume step; the ring resamples them to
// the host rate (44100 Hz) and keeps the newest frames when the reader falls
// behind. The reader gets silence for whatever is missing.
//
// Every call takes the ring's own mutex: the engine thread writes, the host's
// audio thread pulls.
#pragma once

#include <cstdint>

constexpr uint32_t HOST_AUDIO_RING_FRAMES = 16384;
constexpr uint32_t HOST_AUDIO_DEFAULT_GUEST_RATE = 22254;
constexpr uint32_t HOST_AUDIO_DEFAULT_HOST_RATE = 44100;

// The guest format: rate 0 means 22254 Hz; channels 2 is stereo, anything
// else mono. Restarts the resampling phase; the ring's contents stay.
void host_audio_open(uint32_t rate, int channels);
// The guest rate alone, with the same rule for 0.
void host_audio_set_rate(uint32_t rate);
// Stores frames of interleaved samples (a mono sample feeds both channels),
// scaled by volume / 7 (volume clamped to 0..7). Nothing for NULL or
// frames <= 0.
void host_audio_write(const int16_t *samples, int frames, int volume);
// Moves up to frames stereo frames into out and pads the rest with silence;
// returns frames (0 for NULL or frames <= 0).
int host_audio_pull(int16_t *out, int frames);
// Empties the ring; rates and the pushed-frames counter stay.
void host_audio_reset(void);
// Guest frames handed to the ring so far.
uint64_t host_audio_pushed_frames(void);
uint32_t host_audio_guest_rate(void);
