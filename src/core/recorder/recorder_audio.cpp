/*
 * Turns incoming sound blocks into a ring of frames at one rate and channel count, then hands them
 * out at the pace of video time. A push converts, scales and resamples a block onto the end of the
 * ring. A sync compares everything produced so far (taken plus queued) with the frame count that
 * video time calls for, pads or trims, and raises the release mark up to which a take may read. A
 * finish settles the total at the end. Init must come first, and sync targets are expected not to
 * go backwards.
 */
#include "core/recorder/recorder_audio.h"

#include <cstdlib>
#include <cstring>

namespace {

// Makes room for `needed` more frames by doubling the capacity. The queued frames are copied out
// in reading order, so the new ring starts at position 0. If allocation fails, the old ring and
// its contents stay as they were.
int grow(recorder_audio_t *s, uint64_t needed)
{
    if (s->count + needed <= s->capacity)
        return 0;
    uint64_t cap = s->capacity ? s->capacity : 4096;
    while (cap < s->count + needed)
        cap *= 2;
    auto *ring = (int16_t *)std::malloc(cap * (uint64_t)s->channels * sizeof(int16_t));
    if (!ring)
        return -1;
    uint64_t ch = (uint64_t)s->channels;
    for (uint64_t i = 0; i < s->count; i++)
        std::memcpy(ring + i * ch, s->ring + ((s->read_pos + i) % s->capacity) * ch,
                    ch * sizeof(int16_t));
    std::free(s->ring);
    s->ring = ring;
    s->capacity = cap;
    s->read_pos = 0;
    return 0;
}

// Appends a frame; the ring has room.
void append(recorder_audio_t *s, const int16_t *frame)
{
    uint64_t at = (s->read_pos + s->count) % s->capacity;
    for (int c = 0; c < s->channels; c++)
        s->ring[at * (uint64_t)s->channels + (uint64_t)c] = frame[c];
    // Kept for padding, which repeats this frame. Mono fills both slots, so either can be read.
    s->last_frame[0] = frame[0];
    s->last_frame[1] = s->channels > 1 ? frame[1] : frame[0];
    s->count++;
}

void convert_channels(const recorder_audio_t *s, const int16_t *in, int width, int16_t *out)
{
    if (width == s->channels) {
        out[0] = in[0];
        if (width > 1)
            out[1] = in[1];
    } else if (width == 1) {
        out[0] = out[1] = in[0];
    } else {
        // The sum is taken in 32 bits because two 16-bit samples can overflow 16; the halving
        // truncates toward zero.
        out[0] = (int16_t)(((int32_t)in[0] + (int32_t)in[1]) / 2);
    }
}

// Scales by w / (7 * f), rounding halves away from zero. With sample 1000, w 3 and f 1: (6000 + 7)
// / 14 = 429, for an exact 428.57.
int16_t ramp(int16_t sample, int64_t w, int64_t f)
{
    int64_t p = (int64_t)sample * w;
    int64_t v = p >= 0 ? (2 * p + 7 * f) / (14 * f) : (2 * p - 7 * f) / (14 * f);
    if (v < -32768)
        v = -32768;
    if (v > 32767)
        v = 32767;
    return (int16_t)v;
}

}  // namespace

uint64_t recorder_audio_frames_at(uint64_t n, uint64_t ns, uint32_t rate)
{
    // The first cast makes the whole product 128 bits wide; the added half billion does the
    // rounding.
    unsigned __int128 v = (unsigned __int128)n * ns * rate + 500000000u;
    return (uint64_t)(v / 1000000000u);
}

int recorder_audio_init(recorder_audio_t *s, uint32_t rate, int channels, uint32_t lead)
{
    // Clears the ring pointer without freeing it, so a state in use must go through
    // recorder_audio_free first.
    std::memset(s, 0, sizeof *s);
    if (!rate || channels < 1 || channels > 2)
        return -1;
    s->rate = rate;
    s->channels = channels;
    s->lead = lead ? lead : 1;
    // Negative means no block has been heard yet, so the first one starts at its own volume
    // instead of fading in.
    s->last_volume = -1;
    return grow(s, 4096);
}

void recorder_audio_free(recorder_audio_t *s)
{
    std::free(s->ring);
    s->ring = nullptr;
    s->capacity = s->read_pos = s->count = 0;
}

// Appends one block, fading linearly from the previous block's volume to this one's over its
// length. Volume is clamped to 0..7, and of more than two channels the first two are used. An
// empty block changes nothing; -1 means memory ran out.
int recorder_audio_push(recorder_audio_t *s, const int16_t *samples, uint32_t frames, int channels,
                        uint32_t in_rate, int volume)
{
    if (!samples || !frames || channels < 1)
        return 0;
    int width = channels < 2 ? channels : 2;
    volume = volume < 0 ? 0 : volume > 7 ? 7 : volume;
    int previous = s->last_volume < 0 ? volume : s->last_volume;
    s->last_volume = volume;
    bool resample = in_rate && in_rate != s->rate;
    uint64_t estimate = frames;
    if (!resample) {
        // Forgetting the rate makes a later resampled block start afresh instead of interpolating
        // from an old frame.
        s->in_rate = 0;
    } else {
        if (s->in_rate != in_rate) {
            s->in_rate = in_rate;
            s->phase = 0;
            int16_t first[2] = {0, 0};
            convert_channels(s, samples, width, first);
            s->prev_frame[0] = first[0];
            s->prev_frame[1] = s->channels > 1 ? first[1] : first[0];
        }
        // Two spare frames cover the rounding and the phase carried over from the block before.
        estimate = (uint64_t)frames * s->rate / in_rate + 2;
    }
    if (grow(s, estimate))
        return -1;
    int64_t f = frames;
    bool ramped = !(previous == 7 && volume == 7);
    // Input frames advanced per output frame, in 32.32 fixed point. From 22050 to 44100 it is one
    // half, so each input frame yields two outputs.
    uint64_t step = resample ? ((uint64_t)in_rate << 32) / s->rate : 0;
    for (uint32_t i = 0; i < frames; i++) {
        int16_t cur[2];
        convert_channels(s, samples + (uint64_t)i * (uint64_t)channels, width, cur);
        if (ramped) {
            // The weight reaches f * volume on the last frame, where the next block's fade begins.
            // For 4 frames going from 7 to 3 it runs 24, 20, 16, 12 out of 28.
            int64_t w = (f - i - 1) * previous + ((int64_t)i + 1) * volume;
            for (int c = 0; c < s->channels; c++)
                cur[c] = ramp(cur[c], w, f);
        }
        if (!resample) {
            append(s, cur);
            continue;
        }
        // Emits the outputs that fall between the previous input frame and this one. When the
        // input rate is higher, some input frames emit none, and the phase left over carries into
        // the next block.
        while (s->phase < ((uint64_t)1 << 32)) {
            int16_t out[2];
            for (int c = 0; c < s->channels; c++) {
                int64_t d = (int64_t)cur[c] - s->prev_frame[c];
                out[c] = (int16_t)(s->prev_frame[c] + ((d * (int64_t)s->phase) >> 32));
            }
            if (s->count == s->capacity && grow(s, 1))
                return -1;
            append(s, out);
            s->phase += step;
        }
        s->phase -= (uint64_t)1 << 32;
        s->prev_frame[0] = cur[0];
        s->prev_frame[1] = s->channels > 1 ? cur[1] : cur[0];
    }
    uint32_t produced = resample ? (uint32_t)((uint64_t)frames * s->rate / in_rate) : frames;
    if (produced > s->largest_block)
        s->largest_block = produced;
    s->seen = 1;
    s->fresh = 1;
    return 0;
}

int recorder_audio_pad(recorder_audio_t *s, uint64_t n)
{
    if (!n)
        return 0;
    if (grow(s, n))
        return -1;
    // A copy, since append rewrites last_frame. Before any sound has arrived it is zero, so the
    // padding is silence.
    int16_t frame[2] = {s->last_frame[0], s->last_frame[1]};
    for (uint64_t i = 0; i < n; i++)
        append(s, frame);
    return 0;
}

// Steers the stream toward `target`, the total frames due by now. While blocks keep arriving,
// drift within the slack is left alone because sound comes in bursts; once they stop, a shortfall
// is filled completely.
int recorder_audio_sync(recorder_audio_t *s, uint64_t target)
{
    uint32_t larger = s->lead > s->largest_block ? s->lead : s->largest_block;
    uint32_t slack = 2 * larger;
    if (s->fresh)
        s->last_push_at = target;
    s->fresh = 0;
    int64_t excess = (int64_t)(s->taken + s->count - target);
    bool live = s->seen && target - s->last_push_at <= slack;
    if (live) {
        // Corrects just to the edge of the slack: with slack 1600 and excess -2000, 400 frames are
        // added.
        if (excess < -(int64_t)slack) {
            if (recorder_audio_pad(s, (uint64_t)(-(int64_t)slack - excess)))
                return -1;
        } else if (excess > (int64_t)slack) {
            uint64_t n = (uint64_t)(excess - (int64_t)slack);
            if (n > s->count)
                n = s->count;
            // Trims the oldest queued frames. Those already taken can't be recalled, hence the
            // limit to count.
            s->read_pos = (s->read_pos + n) % (s->capacity ? s->capacity : 1);
            s->count -= n;
        }
    } else if (excess < 0) {
        if (recorder_audio_pad(s, (uint64_t)-excess))
            return -1;
    }
    // Holding back the last `slack` frames leaves something to trim later. The mark doesn't move
    // down here, even if the slack grows with a larger block.
    uint64_t release = target >= slack ? target - slack : 0;
    if (release > s->release)
        s->release = release;
    return 0;
}

// Ends at exactly `target` when short. A surplus is cut from the newest end if drop_excess is set;
// otherwise it stays queued beyond the release mark.
int recorder_audio_finish(recorder_audio_t *s, uint64_t target, bool drop_excess)
{
    int64_t excess = (int64_t)(s->taken + s->count - target);
    if (excess < 0) {
        if (recorder_audio_pad(s, (uint64_t)-excess))
            return -1;
    } else if (excess > 0 && drop_excess) {
        uint64_t n = (uint64_t)excess < s->count ? (uint64_t)excess : s->count;
        s->count -= n;
    }
    s->release = target;
    s->fresh = 0;
    return 0;
}

// Copies out up to max_frames released frames and returns how many, 0 when none are due. `out`
// needs room for max_frames times the channel count in samples.
uint64_t recorder_audio_take(recorder_audio_t *s, int16_t *out, uint64_t max_frames)
{
    if (s->release <= s->taken || !s->capacity)
        return 0;
    uint64_t n = s->release - s->taken;
    if (n > s->count)
        n = s->count;
    if (n > max_frames)
        n = max_frames;
    uint64_t ch = (uint64_t)s->channels;
    for (uint64_t i = 0; i < n; i++)
        std::memcpy(out + i * ch, s->ring + ((s->read_pos + i) % s->capacity) * ch,
                    ch * sizeof(int16_t));
    s->read_pos = (s->read_pos + n) % s->capacity;
    s->count -= n;
    s->taken += n;
    return n;
}
