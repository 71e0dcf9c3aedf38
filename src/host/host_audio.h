// The host audio ring: carries the guest's sound to the host's audio thread,
// resampled to the host's rate, with the host's volume and mute. One per
// process; the emulation thread writes and configures, the audio thread
// pulls. The ring keeps the newest 16384 stereo frames: a host that pulls
// too slowly loses the oldest sound, never the newest.
#pragma once

#include <cstdint>

constexpr uint32_t HOST_AUDIO_FRAMES = 16384;
constexpr uint32_t HOST_AUDIO_GUEST_RATE = 22254;  // default guest rate, Hz
constexpr uint32_t HOST_AUDIO_HOST_RATE = 44100;   // default host rate, Hz

// Host side, set by the core's start: rate (0 or less: 44100), mute and
// volume (clamped to 0..1); empties the ring and zeroes the pushed count.
void host_audio_configure(int host_rate, bool muted, float volume);
void host_audio_set_volume(float volume);  // clamped to 0..1
void host_audio_set_muted(bool muted);
// Empties the ring; rates, volume, mute and the pushed count stay.
void host_audio_reset(void);

// Guest side, set by the sound sink: rate (0: 22254) and channels (2, else 1).
void host_audio_open(uint32_t guest_rate, int channels);
void host_audio_set_rate(uint32_t guest_rate);
// Adds frame_count frames of interleaved 16-bit samples (one or two per
// frame as opened), scaled by volume_step (0 silent .. 7 unchanged) and
// resampled to the host rate.
void host_audio_write(const int16_t *samples, int frame_count, int volume_step);

// The audio thread's pull: frame_count stereo frames into out, the ring's
// frames first and silence for the rest; answers frame_count (0 for a NULL
// buffer or a count of 0 or less).
int host_audio_pull(int16_t *out, int frame_count);

uint64_t host_audio_pushed_frames(void);  // guest frames since the last configure
uint32_t host_audio_guest_rate(void);
