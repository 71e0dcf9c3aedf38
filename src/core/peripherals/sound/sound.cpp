// The compact Macintosh's PWM sound. The scan is driven by one scheduler
// event per buffer word, placed at absolute cycles from the frame's start so
// that rounding never accumulates across the 370 steps of a frame.

#include "core/peripherals/sound/sound.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/scheduler/scheduler.h"

namespace {

// Turns the sound words in guest RAM into signed samples for the audio sink. sound_resync_scan
// starts a frame by taking word 0 itself, and scan_step then reschedules itself until the frame's
// words are used up. Samples gather in the staging array, which flush empties when a block fills,
// when the frame ends or when the gate closes. Nothing here starts the next frame, so the sound
// stops unless the board calls sound_resync_scan again.
constexpr const char *kSavedType = "sound_t";

log_category_t *category(void)
{
    static log_category_t *cat = log_category_get("sound");
    return cat;
}

#define SOUND_LOG(level, ...)                                                                      \
    do {                                                                                           \
        if (log_level(category()) >= (level))                                                      \
            log_printf(category(), (level), __VA_ARGS__);                                          \
    } while (0)

// Host pointer of the buffer that lies below bytes below the top of RAM, or
// NULL when RAM cannot hold it.
uint8_t *buffer_at(const sound_t *s, uint32_t below_top)
{
    uint32_t ram = memory_ram_size(s->memory);
    // The subtraction below is unsigned and would wrap with less RAM. With 4 MB the main buffer
    // starts at 4194304 - 768 = 4193536.
    if (ram < below_top)
        return nullptr;
    return memory_buffer_ptr(s->memory, ram - below_top);
}

void flush(sound_t *s)
{
    int n = s->staged_count;
    if (n <= 0)
        return;
    for (int i = 0; i < n; i++) {
        int32_t v = s->staging[i];
        // Taken in 32 bits because the lowest sample, -32768, has a magnitude that does not fit an
        // int16_t.
        int32_t m = v < 0 ? -v : v;
        if (m > s->peak)
            s->peak = m;
    }
    s->frames_total += (uint64_t)n;
    // The volume is read here, not when a sample is staged, so a change applies to the whole
    // waiting block.
    audio_sink_capture(s->staging, n, s->volume);
    s->staged_count = 0;
}

void scan_step(void *owner, uint64_t)
{
    auto *s = static_cast<sound_t *>(owner);
    // With the gate closed nothing is staged, but the position and step count below still advance,
    // so a gate opened mid-frame continues at the word the scan has reached.
    if (s->enabled && s->buffer) {
        uint8_t high = s->buffer[2 * s->scan_pos];
        // Centres the unsigned byte on zero: 128 gives 0, 255 gives 32512 and 0 gives -32768.
        s->staging[s->staged_count++] = (int16_t)((high - 128) * 256);
        if (s->staged_count == (int32_t)SOUND_BLOCK_SAMPLES)
            flush(s);
    }
    s->scan_pos = (uint16_t)((s->scan_pos + 1) % SOUND_BUFFER_WORDS);
    // Testing before the decrement keeps a count of 0 from wrapping to 65535.
    if (s->remaining > 0 && --s->remaining > 0) {
        // After the first step 369 remain, so the next is due at frame_start + 352, the one after
        // at + 704. An overdue step runs after 1 cycle, as the unsigned difference would wrap.
        uint64_t due =
            s->frame_start + (uint64_t)(SOUND_BUFFER_WORDS - s->remaining) * SOUND_SCAN_CYCLES;
        uint64_t now = scheduler_now(s->scheduler);
        scheduler_schedule(s->scheduler, scan_step, s, 0, due > now ? due - now : 1, 0, false);
        return;
    }
    // 370 is not a multiple of 64: a frame with the gate open throughout, begun with nothing
    // staged, sends five full blocks and then 50 samples here.
    flush(s);
}

// ---- Accessors of the `sound` node -------------------------------------------

sound_t *dev(void *user)
{
    return static_cast<sound_t *>(user);
}

uint32_t ops_rate(void *)
{
    return SOUND_PWM_RATE;
}
uint32_t ops_volume(void *u)
{
    return (uint32_t)dev(u)->volume;
}
bool ops_muted(void *u)
{
    return !dev(u)->enabled;
}
bool ops_out_enabled(void *u)
{
    return dev(u)->enabled;
}
bool ops_in_enabled(void *)
{
    return false;
}
uint64_t ops_frames(void *u)
{
    return dev(u)->frames_total;
}
int64_t ops_peak(void *u)
{
    return dev(u)->peak;
}
uint64_t ops_overruns(void *)
{
    return 0;
}
void ops_set_muted(void *u, bool muted)
{
    // Goes through the guest's own path so that muting also flushes what is staged.
    sound_set_enabled(dev(u), !muted);
}
void ops_set_volume(void *u, uint32_t level)
{
    dev(u)->volume = (int32_t)level;
}

}  // namespace

// Everything from buffer on, host pointers included, stays out of the checkpoint; moving a saved
// field across that boundary stops the build.
static_assert(offsetof(sound_t, frame_start) == 16 && offsetof(sound_t, buffer) == SOUND_SAVED,
              "the checkpoint block is the record's first 24 bytes");

sound_t *sound_init(memory_t *memory, scheduler_t *scheduler, checkpoint_t *stream)
{
    auto *s = static_cast<sound_t *>(std::calloc(1, sizeof(sound_t)));
    if (!s) {
        SOUND_LOG(0, "Error: out of memory constructing the sound device");
        return nullptr;
    }
    s->memory = memory;
    s->scheduler = scheduler;
    if (scheduler)
        scheduler_register_event_type(scheduler, "sound", s, "pwm_scan", scan_step);
    s->volume = 4;
    // The selection is not part of the saved block, so a restored device also starts on the main
    // buffer until sound_select_buffer is called.
    sound_select_buffer(s, 1);
    audio_sink_open(SOUND_PWM_RATE, 1);
    if (stream) {
        // The scan position indexes the buffer near the top of RAM: one
        // beyond the buffer would read past the end of RAM.
        auto fits = [](const sound_t &saved) {
            // The limits differ: a position must index a word, 0 to 369, while 370 steps left is
            // the valid start of a frame.
            if (saved.scan_pos < SOUND_BUFFER_WORDS && saved.remaining <= SOUND_BUFFER_WORDS)
                return true;
            SOUND_LOG(0,
                      "Error: sound checkpoint holds scan position %u with %u steps left; "
                      "refusing the restore",
                      saved.scan_pos, saved.remaining);
            return false;
        };
        ckpt_restore_record(stream, s, SOUND_SAVED, kSavedType, fits, __FILE__, __LINE__);
    }
    const sound_ops_t ops = {ops_rate,       ops_volume,     ops_muted, ops_out_enabled,
                             ops_in_enabled, ops_frames,     ops_peak,  ops_overruns,
                             ops_set_muted,  ops_set_volume, s};
    s->node = sound_node_create(&ops);
    return s;
}

void sound_free(sound_t *sound)
{
    if (!sound)
        return;
    // A pending scan_step holds this pointer, so its events must go before the record is freed.
    if (sound->scheduler)
        scheduler_forget_source(sound->scheduler, sound);
    sound_node_free(sound->node);
    std::free(sound);
}

void sound_checkpoint_save(sound_t *sound, checkpoint_t *stream)
{
    if (sound)
        ckpt_write(stream, sound, SOUND_SAVED, kSavedType, __FILE__, __LINE__);
}

uint8_t *sound_select_buffer(sound_t *sound, int main)
{
    if (!sound)
        return nullptr;
    sound->buffer =
        buffer_at(sound, main ? SOUND_MAIN_BUFFER_BELOW_TOP : SOUND_ALT_BUFFER_BELOW_TOP);
    return sound->buffer;
}

uint8_t *sound_buffer(sound_t *sound, size_t *count)
{
    uint8_t *main = sound ? buffer_at(sound, SOUND_MAIN_BUFFER_BELOW_TOP) : nullptr;
    if (count)
        *count = main ? SOUND_BUFFER_WORDS : 0;
    return main;
}

void sound_set_volume(sound_t *sound, int level)
{
    if (sound)
        sound->volume = level;
}

void sound_set_enabled(sound_t *sound, int on)
{
    if (!sound)
        return;
    uint8_t now = on ? 1 : 0;
    if (now && !sound->enabled)
        SOUND_LOG(2, "sound enabled");
    // Worked out before enabled is overwritten, so that closing a closed gate does nothing.
    bool closing = !now && sound->enabled;
    sound->enabled = now;
    if (closing) {
        SOUND_LOG(2, "sound disabled");
        flush(sound);
    }
}

void sound_resync_scan(sound_t *sound)
{
    if (!sound || !sound->scheduler)
        return;
    // A blank that arrives before the last frame has finished would otherwise leave two chains of
    // steps advancing one position.
    scheduler_cancel(sound->scheduler, scan_step, sound);
    sound->scan_pos = 0;
    sound->remaining = SOUND_BUFFER_WORDS;
    sound->frame_start = scheduler_now(sound->scheduler);
    // Word 0 is taken at once, so 369 scheduled events complete the frame.
    scan_step(sound, 0);
}
