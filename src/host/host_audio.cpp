// The host audio ring. The engine thread writes under the mutex; the host's
// audio thread pulls under the same mutex, so a frame is never seen half
// written and the capture state behind the sink stays on the engine thread.

#include "host/host_audio.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

struct ring_t {
    std::mutex lock;
    int16_t frames[HOST_AUDIO_RING_FRAMES][2];
    uint32_t read_pos;
    uint32_t write_pos;
    int32_t fill;
    uint32_t guest_rate = HOST_AUDIO_DEFAULT_GUEST_RATE;
    int32_t channels = 1;
    uint32_t host_rate = HOST_AUDIO_DEFAULT_HOST_RATE;
    double phase;
    int16_t last[2];
    uint64_t pushed;
};

ring_t ring;

int16_t clamp16(double v)
{
    double r = std::round(v);
    if (r > 32767.0)
        return 32767;
    if (r < -32768.0)
        return -32768;
    return (int16_t)r;
}

// The reader lost the race: the oldest frame makes room for the newest.
void store(int16_t left, int16_t right)
{
    if (ring.fill >= (int32_t)HOST_AUDIO_RING_FRAMES) {
        ring.read_pos = (ring.read_pos + 1) % HOST_AUDIO_RING_FRAMES;
        ring.fill--;
    }
    ring.frames[ring.write_pos][0] = left;
    ring.frames[ring.write_pos][1] = right;
    ring.write_pos = (ring.write_pos + 1) % HOST_AUDIO_RING_FRAMES;
    ring.fill++;
}

void frame_at(const int16_t *samples, int i, double *left, double *right)
{
    if (ring.channels == 2) {
        *left = samples[2 * i];
        *right = samples[2 * i + 1];
    } else {
        *left = *right = samples[i];
    }
}

}  // namespace

void host_audio_open(uint32_t rate, int channels)
{
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.guest_rate = rate ? rate : HOST_AUDIO_DEFAULT_GUEST_RATE;
    ring.channels = channels == 2 ? 2 : 1;
    ring.phase = 0.0;
}

void host_audio_set_rate(uint32_t rate)
{
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.guest_rate = rate ? rate : HOST_AUDIO_DEFAULT_GUEST_RATE;
}

void host_audio_write(const int16_t *samples, int frames, int volume)
{
    if (!samples || frames <= 0)
        return;
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.pushed += (uint64_t)frames;
    double src = ring.guest_rate ? ring.guest_rate : HOST_AUDIO_DEFAULT_GUEST_RATE;
    double dst = ring.host_rate ? ring.host_rate : HOST_AUDIO_DEFAULT_HOST_RATE;
    int step = volume < 0 ? 0 : volume > 7 ? 7 : volume;
    double factor = step / 7.0;
    double l, r;
    if (std::fabs(src - dst) < 1.0) {
        for (int i = 0; i < frames; i++) {
            frame_at(samples, i, &l, &r);
            int16_t out_l = (int16_t)l, out_r = (int16_t)r;
            if (step <= 6) {
                out_l = clamp16(l * factor);
                out_r = clamp16(r * factor);
            }
            store(out_l, out_r);
            ring.last[0] = out_l;
            ring.last[1] = out_r;
        }
        return;
    }
    double ratio = src / dst;
    double p = ring.phase;
    while (p < frames) {
        int i = (int)p;
        double f = p - i;
        int j = i + 1 < frames ? i + 1 : frames - 1;
        double al, ar, bl, br;
        frame_at(samples, i, &al, &ar);
        frame_at(samples, j, &bl, &br);
        store(clamp16(((1.0 - f) * al + f * bl) * factor),
              clamp16(((1.0 - f) * ar + f * br) * factor));
        p += ratio;
    }
    ring.phase = p - frames;
    frame_at(samples, frames - 1, &l, &r);
    ring.last[0] = (int16_t)l;
    ring.last[1] = (int16_t)r;
}

int host_audio_pull(int16_t *out, int frames)
{
    if (!out || frames <= 0)
        return 0;
    int n;
    {
        std::lock_guard<std::mutex> hold(ring.lock);
        n = ring.fill < frames ? ring.fill : frames;
        for (int k = 0; k < n; k++) {
            out[2 * k] = ring.frames[ring.read_pos][0];
            out[2 * k + 1] = ring.frames[ring.read_pos][1];
            ring.read_pos = (ring.read_pos + 1) % HOST_AUDIO_RING_FRAMES;
        }
        ring.fill -= n;
    }
    std::memset(out + 2 * n, 0, (size_t)(frames - n) * 2 * sizeof(int16_t));
    return frames;
}

void host_audio_reset(void)
{
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.read_pos = ring.write_pos = 0;
    ring.fill = 0;
    ring.phase = 0.0;
    ring.last[0] = ring.last[1] = 0;
}

uint64_t host_audio_pushed_frames(void)
{
    std::lock_guard<std::mutex> hold(ring.lock);
    return ring.pushed;
}

uint32_t host_audio_guest_rate(void)
{
    std::lock_guard<std::mutex> hold(ring.lock);
    return ring.guest_rate;
}
