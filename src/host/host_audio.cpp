/*
 * Carries sound from the emulated machine to the host through one shared ring of stereo 16-bit
 * frames. Writing converts the guest's rate and channel count and applies the guest's volume step;
 * pulling applies the host volume and mute, so those also affect sound already queued. The
 * functions declared in the header take the ring's lock, while the helpers ending in _locked
 * expect it to be held. Neither side waits for the other: a full ring loses its oldest frames and
 * an empty one yields silence.
 */
#include "host/host_audio.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Wrapping with this mask works only while HOST_AUDIO_FRAMES is a power of two.
constexpr uint32_t kMask = HOST_AUDIO_FRAMES - 1;

struct host_audio_ring_t {
    std::mutex lock;
    int16_t frames[HOST_AUDIO_FRAMES][2];
    uint32_t read_pos;
    uint32_t write_pos;
    // Tells a full ring from an empty one, since read_pos equals write_pos in both cases.
    int32_t fill;
    uint32_t guest_rate = HOST_AUDIO_GUEST_RATE;
    uint32_t guest_channels = 1;
    uint32_t host_rate = HOST_AUDIO_HOST_RATE;
    // Position of the next output frame, in input frames from the start of the next block.
    double phase;
    int16_t last[2];
    float volume = 1.0f;
    uint8_t muted;
    uint64_t pushed;
};

host_audio_ring_t ring;

float clamp_volume(float v)
{
    if (!(v > 0.0f))  // NaN too
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Rounds before limiting, so 32767.6 becomes 32768 and then 32767 instead of wrapping to a
// negative sample.
int16_t clamp_sample(double v)
{
    double r = std::nearbyint(v);
    return (int16_t)(r < -32768.0 ? -32768.0 : r > 32767.0 ? 32767.0 : r);
}

// Drops the queued sound but keeps the rates, volume, mute and the pushed count.
void empty_locked(void)
{
    ring.read_pos = 0;
    ring.write_pos = 0;
    ring.fill = 0;
    ring.phase = 0.0;
    ring.last[0] = ring.last[1] = 0;
}

// Stores one frame, dropping the oldest when the ring is full.
inline void store_locked(int16_t left, int16_t right)
{
    if ((uint32_t)ring.fill >= HOST_AUDIO_FRAMES) {
        ring.read_pos = (ring.read_pos + 1) & kMask;
        ring.fill--;
    }
    ring.frames[ring.write_pos][0] = left;
    ring.frames[ring.write_pos][1] = right;
    ring.write_pos = (ring.write_pos + 1) & kMask;
    ring.fill++;
    ring.last[0] = left;
    ring.last[1] = right;
}

inline void input_frame(const int16_t *samples, int i, bool stereo, int16_t *left, int16_t *right)
{
    if (stereo) {
        *left = samples[2 * i];
        *right = samples[2 * i + 1];
    } else {
        *left = *right = samples[i];
    }
}

}  // namespace

void host_audio_configure(int host_rate, bool muted, float volume)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    ring.host_rate = host_rate > 0 ? (uint32_t)host_rate : HOST_AUDIO_HOST_RATE;
    ring.volume = clamp_volume(volume);
    ring.muted = muted;
    empty_locked();
    ring.pushed = 0;
}

void host_audio_set_volume(float volume)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    ring.volume = clamp_volume(volume);
}

void host_audio_set_muted(bool muted)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    ring.muted = muted;
}

void host_audio_reset(void)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    empty_locked();
}

// Any channel count other than 2 is treated as mono. Frames already queued stay, as they were
// converted when written; only the fractional position is reset, because it was measured at the
// old rate.
void host_audio_open(uint32_t guest_rate, int channels)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    ring.guest_rate = guest_rate ? guest_rate : HOST_AUDIO_GUEST_RATE;
    ring.guest_channels = channels == 2 ? 2 : 1;
    ring.phase = 0.0;
}

void host_audio_set_rate(uint32_t guest_rate)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    ring.guest_rate = guest_rate ? guest_rate : HOST_AUDIO_GUEST_RATE;
    ring.phase = 0.0;
}

void host_audio_write(const int16_t *samples, int frame_count, int volume_step)
{
    if (!samples || frame_count <= 0)
        return;
    std::lock_guard<std::mutex> guard(ring.lock);
    ring.pushed += (uint64_t)frame_count;
    double src = ring.guest_rate ? ring.guest_rate : HOST_AUDIO_GUEST_RATE;
    double dst = ring.host_rate ? ring.host_rate : HOST_AUDIO_HOST_RATE;
    // Steps run from 0 (silent) to 7 (full): at step 3 a sample of 7000 becomes 3000.
    int step = volume_step < 0 ? 0 : volume_step > 7 ? 7 : volume_step;
    double factor = step / 7.0;
    bool stereo = ring.guest_channels == 2;
    int16_t a[2], b[2];

    // Rates less than 1 Hz apart are copied frame by frame, without interpolation.
    if (std::fabs(src - dst) < 1.0) {
        for (int i = 0; i < frame_count; i++) {
            input_frame(samples, i, stereo, &a[0], &a[1]);
            if (volume_step <= 6) {
                a[0] = clamp_sample(a[0] * factor);
                a[1] = clamp_sample(a[1] * factor);
            }
            store_locked(a[0], a[1]);
        }
        return;
    }

    // Input frames to advance per output frame: 22050 into 44100 gives 0.5, so each input frame
    // yields two output frames.
    double ratio = src / dst;
    double p = ring.phase;
    while (p < frame_count) {
        int i = (int)p;
        double f = p - i;
        // The block's last frame has no successor yet, so it is blended with itself instead of
        // reading past the end.
        int j = i + 1 < frame_count ? i + 1 : frame_count - 1;
        input_frame(samples, i, stereo, &a[0], &a[1]);
        input_frame(samples, j, stereo, &b[0], &b[1]);
        store_locked(clamp_sample(((1.0 - f) * a[0] + f * b[0]) * factor),
                     clamp_sample(((1.0 - f) * a[1] + f * b[1]) * factor));
        p += ratio;
    }
    // Carries the remainder into the next block so that no time is lost at the seam. With a ratio
    // of 1.5 and 4 frames, p goes 0, 1.5, 3, 4.5, and the next block starts at 0.5.
    ring.phase = p - frame_count;
    input_frame(samples, frame_count - 1, stereo, &ring.last[0], &ring.last[1]);
}

// Returns frame_count for any valid request, even when fewer frames were queued; the rest of the
// buffer is zeroed.
int host_audio_pull(int16_t *out, int frame_count)
{
    if (!out || frame_count <= 0)
        return 0;
    int n;
    {
        std::lock_guard<std::mutex> guard(ring.lock);
        n = ring.fill < frame_count ? ring.fill : frame_count;
        float volume = ring.volume;
        bool silent = ring.muted || volume <= 0.0001f;
        for (int k = 0; k < n; k++) {
            const int16_t *frame = ring.frames[ring.read_pos];
            // Muted sound is still taken from the ring, so unmuting resumes with current sound,
            // not a backlog.
            if (silent) {
                out[2 * k] = out[2 * k + 1] = 0;
            } else if (volume >= 0.9999f) {
                out[2 * k] = frame[0];
                out[2 * k + 1] = frame[1];
            } else {
                out[2 * k] = clamp_sample(frame[0] * (double)volume);
                out[2 * k + 1] = clamp_sample(frame[1] * (double)volume);
            }
            ring.read_pos = (ring.read_pos + 1) & kMask;
        }
        ring.fill -= n;
    }
    std::memset(out + 2 * n, 0, (size_t)(frame_count - n) * 2 * sizeof(int16_t));
    return frame_count;
}

// Counts guest frames before rate conversion, including those the ring later dropped;
// host_audio_configure sets it back to zero, host_audio_reset does not.
uint64_t host_audio_pushed_frames(void)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    return ring.pushed;
}

uint32_t host_audio_guest_rate(void)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    return ring.guest_rate;
}
