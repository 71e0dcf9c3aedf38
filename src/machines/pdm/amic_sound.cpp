// AMIC's sound output: the guest fills two halves of a buffer in RAM with
// 16-bit stereo frames and AMIC plays one half after the other, flagging
// each finished half. Each half reaches the audio sink in one piece at the
// moment the hardware would have finished it.
#include <cstdlib>

#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/awacs.h"
#include "core/peripherals/sound/sound.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/pdm/amic.h"
#include "machines/pdm/pdm_board.h"

namespace {

constexpr uint32_t kMaxFrames = 2048;
constexpr uint32_t kHalfOffset = 0x10000;
constexpr uint32_t kHalfSpan = 0x2000;

enum : uint32_t {
    S_CODEC = 0x00,
    S_CODEC_HI = 0x01,
    S_CODEC_LO = 0x02,
    S_FRAMES_HI = 0x08,
    S_FRAMES_LO = 0x09,
    S_POSITION = 0x0C,
    S_OUTPUT = 0x10,
    S_FLAGS = 0x14,
    S_STATUS = 0x18,
};

log_category_t *awacs_log(void)
{
    static log_category_t *cat = log_category_get("awacs");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

amic_t *amic_of(void *user)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    return b ? &b->amic : nullptr;
}

// Time one half takes to play. The product needs 64 bits: 2048 frames come to 2,048,000,000,000
// before the division, giving 46,439,909 ns at 44100 Hz.
uint64_t half_ns(const amic_t *a)
{
    return (uint64_t)amic_sound_frames(a) * 1000000000ull / amic_sound_rate(a);
}

// A sample never crosses a page: the halves start on 64 KB boundaries and
// samples are two bytes at even offsets.
int16_t sample_at(uint32_t address)
{
    // A page with no host memory behind it plays as silence. Samples are big-endian, so the bytes
    // are joined by hand, whatever the host's byte order.
    const memory_page_t *e = memory_page_entry(address >> MEMORY_PAGE_SHIFT);
    if (!e || !e->host)
        return 0;
    const uint8_t *p = e->host + (address & MEMORY_PAGE_MASK);
    return (int16_t)(p[0] << 8 | p[1]);
}

// Converts the half just played and hands it to the sink.
void play_half(config_t *m, pdm_board_t *b)
{
    amic_t *a = &b->amic;
    // Without the staging buffer the half is dropped and not counted, but amic_sound_event still
    // raises its flag, so the guest's playback loop keeps running.
    if (!b->sound_staging)
        return;
    uint32_t frames = amic_sound_frames(a);
    uint32_t left, right;
    bool muted;
    awacs_output_attenuation(a->codec, &left, &right, &muted);
    int16_t *out = b->sound_staging;
    // The low two bits of the second base byte are dropped, which aligns the buffer to 256 KB.
    // Base bytes $01 and $07 give $01040000, so half 0 starts at $01050000 and half 1 at
    // $01052000.
    uint32_t base = ((uint32_t)a->dma_base[0] << 24 | (uint32_t)(a->dma_base[1] & 0xFC) << 16) +
                    kHalfOffset + a->sound_half * kHalfSpan;
    for (uint32_t i = 0; i < frames; i++) {
        if (muted) {
            out[2 * i] = out[2 * i + 1] = 0;
            continue;
        }
        for (int c = 0; c < 2; c++) {
            // A frame is four bytes, left sample first, then right.
            int32_t s = sample_at(base + 4 * i + 2 * (uint32_t)c);
            // The gains are 16.16 fixed point, with 65536 as unity: a sample of 16384 at gain
            // 32768 becomes 8192. The product is formed in 64 bits so that it cannot overflow.
            int32_t v = (int32_t)(((int64_t)s * (c ? right : left)) >> 16);
            out[2 * i + c] = (int16_t)v;
            // The magnitude is taken in 32 bits because negating -32768 does not fit in 16. The
            // peak only rises here and is measured after attenuation; muted halves leave it alone.
            uint32_t mag = (uint32_t)(v < 0 ? -v : v);
            if (mag > a->peak)
                a->peak = mag;
        }
    }
    uint32_t rate = amic_sound_rate(a);
    if (audio_sink_rate() != rate)
        set_rate(rate);
    audio_sink_capture(out, (int)frames, 7);
    a->frames_played += frames;
    (void)m;
}

// ---- The "sound" node -------------------------------------------------------------

uint32_t ops_rate(void *u)
{
    amic_t *a = amic_of(u);
    return a ? amic_sound_rate(a) : 22050;
}
// The codec field is an attenuation, so it is inverted to make 7 the loudest. Register 4 holding
// $100 gives a field of 2 and a volume of 5.
uint32_t ops_volume(void *u)
{
    amic_t *a = amic_of(u);
    return a ? 7 - ((a->codec[4] >> 7) & 7) : 0;
}
// With no board the node reports muted. Otherwise it asks the same helper as play_half, so the
// node and the audible output agree.
bool ops_muted(void *u)
{
    amic_t *a = amic_of(u);
    if (!a)
        return true;
    uint32_t left, right;
    bool muted;
    awacs_output_attenuation(a->codec, &left, &right, &muted);
    return muted;
}
bool ops_out_enabled(void *u)
{
    amic_t *a = amic_of(u);
    return a && (a->sound[S_OUTPUT] & 1);
}
bool ops_in_enabled(void *)
{
    return false;
}
uint64_t ops_frames(void *u)
{
    amic_t *a = amic_of(u);
    return a ? a->frames_played : 0;
}
int64_t ops_peak(void *u)
{
    amic_t *a = amic_of(u);
    return a ? a->peak : 0;
}
uint64_t ops_overruns(void *u)
{
    amic_t *a = amic_of(u);
    return a ? a->overruns : 0;
}

}  // namespace

// The count is 11 bits wide, and zero stands for the full 2048 frames, which fill a half's $2000
// bytes exactly. High byte 1 and low byte $80 give 384. The result is never zero and never exceeds
// the staging buffer.
uint32_t amic_sound_frames(const amic_t *a)
{
    uint32_t frames = (uint32_t)(a->sound[S_FRAMES_HI] & 7) << 8 | a->sound[S_FRAMES_LO];
    return frames ? frames : kMaxFrames;
}

// Bits 1 and 2 of the output register select the rate: only the pattern 4 gives 44100 Hz, the
// other three give 22050. It is therefore never zero, which half_ns relies on when dividing.
uint32_t amic_sound_rate(const amic_t *a)
{
    return (a->sound[S_OUTPUT] & 6) == 4 ? 44100 : 22050;
}

uint8_t amic_sound_read(config_t *m, uint32_t offset)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b || offset >= 32)
        return 0;
    const amic_t *a = &b->amic;
    // Offsets 4 and 5 return fixed bytes; whatever the guest writes there is stored but not read
    // back through this function.
    if (offset == 4)
        return 0x40;
    if (offset == 5)
        return 0x21;
    // The play position is computed from elapsed time on each read, as a 24-bit offset with its
    // high byte first. It reads as zero while output is stopped.
    if (offset >= S_POSITION && offset < S_POSITION + 3) {
        uint32_t position = 0;
        if (a->sound[S_OUTPUT] & 1) {
            double elapsed = scheduler_now_ns(m->scheduler) - a->sound_start_ns;
            // Clamped because converting a negative double to an unsigned integer is undefined.
            if (elapsed < 0)
                elapsed = 0;
            uint64_t played = (uint64_t)(elapsed * amic_sound_rate(a) / 1e9);
            uint32_t frames = amic_sound_frames(a);
            // Held at the end of the half, so a late completion event cannot push the position
            // past it.
            uint32_t p = played < frames ? (uint32_t)played : frames;
            // The position moves in 64-byte steps. One millisecond into half 0 at 44100 Hz, 44
            // frames have played: $10000 + 176 = $100B0, which reads as $10080.
            position = (kHalfOffset + a->sound_half * kHalfSpan + 4 * p) & 0xFFFFC0;
        }
        return (uint8_t)(position >> (8 * (2 - (offset - S_POSITION))));
    }
    return a->sound[offset];
}

void amic_sound_write(config_t *m, uint32_t offset, uint8_t value)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b || offset >= 32)
        return;
    amic_t *a = &b->amic;
    switch (offset) {
    case S_FLAGS:
    case S_STATUS:
        // In the high four bits, writing a one clears the bit and writing a zero keeps it; the low
        // four bits are plain storage. With $E3 stored, writing $45 leaves $A5.
        a->sound[offset] = (uint8_t)((a->sound[offset] & 0xF0 & ~value) | (value & 0x0F));
        break;
    case S_OUTPUT: {
        uint8_t old = a->sound[S_OUTPUT];
        a->sound[S_OUTPUT] = value;
        // Only a change of bit 0 starts or stops playback. Writing the register with the bit
        // already set stores the new rate bits but leaves the pending event at its old time.
        if (!(old & 1) && (value & 1)) {
            a->sound_half = 0;
            a->sound_start_ns = scheduler_now_ns(m->scheduler);
            log_printf(awacs_log(), 2, "sndout run: %u frames/half at %u Hz", amic_sound_frames(a),
                       amic_sound_rate(a));
            // Any leftover event is cancelled first, so only one completion chain runs at a time.
            scheduler_cancel(m->scheduler, amic_sound_event, m);
            scheduler_schedule(m->scheduler, amic_sound_event, m, 0, 0, half_ns(a), false);
        } else if ((old & 1) && !(value & 1)) {
            // The half in progress is abandoned: it is never handed to the sink, and neither
            // half's completion flag is raised for it.
            scheduler_cancel(m->scheduler, amic_sound_event, m);
            a->sound[S_STATUS] |= 0x20;
        }
        break;
    }
    case S_CODEC:
        // Bit 7 commits a codec write, so the guest must load the two data bytes first. High byte
        // $41 and low byte $80 put $180 in codec register 4.
        if (value & 0x80) {
            unsigned reg = (a->sound[S_CODEC_HI] >> 4) & 7;
            a->codec[reg] = (uint16_t)((a->sound[S_CODEC_HI] & 0x0F) << 8 | a->sound[S_CODEC_LO]);
            log_printf(awacs_log(), 2, "codec reg %u = $%03X", reg, a->codec[reg]);
        }
        // Bit 7 is dropped on storing, so a guest polling it sees the transfer finished at once.
        a->sound[S_CODEC] = value & 0x7F;
        break;
    default:
        a->sound[offset] = value;
        break;
    }
    // Re-evaluated after every register write, since flags may have been cleared or the low
    // control bits changed.
    amic_update_irq(m);
}

// Runs at the end of each half: plays it, flags it, switches to the other half and schedules
// itself again. It keeps going until the run bit is cleared.
void amic_sound_event(void *user, uint64_t)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    if (!(a->sound[S_OUTPUT] & 1))
        return;
    log_printf(awacs_log(), 2, "sndout half %d complete (snd18=$%02X)", a->sound_half,
               a->sound[S_STATUS]);
    // Must come before sound_half flips, because play_half uses it to find the finished half in
    // RAM.
    play_half(m, b);
    uint8_t done = a->sound_half ? 0x80 : 0x40;
    // A flag still set means the guest has not acknowledged this half since its last turn. That
    // counts as an overrun and raises bit 5, and playback continues.
    if (a->sound[S_STATUS] & done) {
        a->overruns++;
        a->sound[S_STATUS] |= 0x20;
    } else {
        a->sound[S_STATUS] |= done;
    }
    a->sound_half ^= 1;
    a->sound_start_ns = scheduler_now_ns(m->scheduler);
    amic_update_irq(m);
    // The length is worked out afresh, so a new frame count or rate sets the timing of the next
    // half.
    scheduler_schedule(m->scheduler, amic_sound_event, m, 0, 0, half_ns(a), false);
}

void amic_sound_register_event(config_t *m)
{
    if (m->scheduler)
        scheduler_register_event_type(m->scheduler, "amic", m, "sndout", amic_sound_event);
}

void amic_sound_init(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    // Sized for the longest half, 2048 stereo frames or 8192 bytes, so play_half needs no bounds
    // check. Failure is logged and leaves the pointer null.
    b->sound_staging = static_cast<int16_t *>(std::calloc(kMaxFrames * 2, sizeof(int16_t)));
    if (!b->sound_staging)
        log_printf(awacs_log(), 0,
                   "Error: out of memory allocating the AWACS staging buffer; this machine plays "
                   "no sound");
    audio_sink_open(44100, 2);
    const sound_ops_t ops = {ops_rate,       ops_volume, ops_muted, ops_out_enabled,
                             ops_in_enabled, ops_frames, ops_peak,  ops_overruns,
                             nullptr,        nullptr,    m};
    b->sound_node = sound_node_create(&ops);
}

void amic_sound_free(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    sound_node_free(b->sound_node);
    b->sound_node = nullptr;
    // Clearing the pointer after the free matters because play_half tests it before converting
    // anything.
    std::free(b->sound_staging);
    b->sound_staging = nullptr;
}
