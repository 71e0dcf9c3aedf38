// The AWACS codec. The DMA pump takes frames only against a credit the tick
// grants at the sample rate, so the guest's DBDMA program is paced by the
// codec rather than by how fast the engine can copy; the credit is capped at
// a tenth of a second so that a stalled machine does not burst sound later.

#include "core/peripherals/sound/awacs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/sound.h"
#include "core/scheduler/scheduler.h"

namespace {

// Turns register writes and DMA bytes into scaled stereo blocks for the audio sink. tick converts
// elapsed cycles into credit and kicks the DMA channels; pump and record, attached as their ports,
// spend that credit and schedule another tick when it runs short. pump hands whole frames to
// render, which applies the gain decoded from the codec registers. All of them share
// awacs_state_t, and the ops_ functions report from it to the sound node. The DMA engine, the
// channel numbers and has_input must be set before awacs_init.
constexpr uint32_t kRates[8] = {44100, 29400, 22050, 17640, 14700, 11025, 8820, 7350};
constexpr uint64_t kTickFrames = 256;
constexpr uint32_t kBusy = 1u << 24;

log_category_t *category()
{
    static log_category_t *cat = log_category_get("awacs");
    return cat;
}

awacs_t *self(void *user)
{
    return static_cast<awacs_t *>(user);
}

// The most credit a channel can hold, in frames: 4410 at 44100 Hz and 735 at 7350 Hz, so a full
// tick of 256 frames fits at every rate.
uint32_t cap(uint32_t rate)
{
    return rate / 10;
}

void tick(void *owner, uint64_t);

void schedule_tick(awacs_t *a)
{
    // tick_scheduled keeps at most one tick pending, so pump, record and tick can all call this
    // freely.
    if (a->state.tick_scheduled || !a->scheduler)
        return;
    a->state.tick_scheduled = 1;
    // The delay is the time 256 frames last at the current rate, about 5.8 ms at 44100 Hz.
    scheduler_schedule(a->scheduler, tick, a, 0, 0, kTickFrames * 1000000000ull / awacs_rate(a),
                       false);
}

// The attenuation the samples are played with: the codec's, then the board's.
void attenuation(const awacs_t *a, uint32_t *left, uint32_t *right, bool *muted)
{
    awacs_codec_attenuation(a, left, right, muted);
    // The board's hook runs second and gets the codec's values through the same pointers, so it
    // can adjust or replace them.
    if (a->attenuation)
        a->attenuation(a->attenuation_user, left, right, muted);
}

// gain is 16.16 fixed point with 65536 as unity: -20000 at 32768 gives -10000. awacs_gain never
// exceeds unity, so the clamps matter only for a larger gain from the board's hook.
int16_t scale(const uint8_t *p, bool little, uint32_t gain)
{
    // Bytes 12 34 are $1234 in big-endian order and $3412 in little-endian order; the cast then
    // restores the sign.
    auto raw = (int16_t)(little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]));
    // Widened first, because a negative int multiplied by a 32-bit unsigned gain would turn into a
    // large positive number.
    int64_t v = ((int64_t)raw * gain) >> 16;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (int16_t)v;
}

// Frames of 4 bytes, left then right.
void render(awacs_t *a, const uint8_t *bytes, uint32_t frames)
{
    // Without a staging buffer the frames are dropped, but pump still spends credit and consumes
    // the bytes, so the guest's DMA runs on at the normal pace.
    if (!a->staging)
        return;
    uint32_t gain[2];
    bool muted;
    attenuation(a, &gain[0], &gain[1], &muted);
    bool little = a->state.reg4 & 1;
    uint32_t rate = awacs_rate(a);
    while (frames > 0) {
        uint32_t k = frames < (uint32_t)AWACS_STAGE_FRAMES ? frames : AWACS_STAGE_FRAMES;
        // Muted frames are sent as zeros rather than skipped, so captures and the host stream keep
        // their timing.
        if (muted) {
            std::memset(a->staging, 0, (size_t)k * 4);
        } else {
            for (uint32_t i = 0; i < k * 2; i++) {
                // i runs over samples, left first, so its low bit picks the channel's gain. The
                // peak is therefore taken after attenuation, and muted blocks do not raise it.
                int16_t v = scale(bytes + i * 2, little, gain[i & 1]);
                a->staging[i] = v;
                uint32_t m = (uint32_t)std::abs((int32_t)v);
                if (m > a->state.peak)
                    a->state.peak = m;
            }
        }
        // Compared for each block, since the guest can change the rate bits at any time and other
        // code can set the sink's rate.
        if (audio_sink_rate() != rate)
            set_rate(rate);
        // Volume step 7 on every block, because the attenuation is already in the samples.
        audio_sink_capture(a->staging, (int)k, 7);
        a->state.frames_total += k;
        bytes += (size_t)k * 4;
        frames -= k;
    }
}

// Returns the bytes taken, limited by credit. With 10 bytes and 5 credits it plays 2 frames, holds
// the last 2 bytes and returns 10; with 1 credit it plays 1 frame, returns 4 and asks for a tick.
int32_t pump(void *context, const uint8_t *bytes, int32_t length)
{
    awacs_t *a = self(context);
    awacs_state_t &s = a->state;
    int32_t used = 0;
    // A frame split across two calls is finished first, or every later sample would be misaligned.
    // Its credit is spent only when it is complete.
    if (s.partial_count > 0 && s.out_credit > 0) {
        while (s.partial_count < 4 && used < length)
            s.partial[s.partial_count++] = bytes[used++];
        if (s.partial_count == 4) {
            render(a, s.partial, 1);
            s.out_credit--;
            s.partial_count = 0;
        }
    }
    // Skipped while a split frame is still open, so no bytes can overtake it.
    if (s.partial_count == 0) {
        uint32_t k = (uint32_t)(length - used) / 4;
        if (k > s.out_credit)
            k = s.out_credit;
        render(a, bytes + used, k);
        used += (int32_t)k * 4;
        s.out_credit -= k;
        // Credit left over means every whole frame has been played, so at most 3 bytes remain to
        // be held.
        if (s.out_credit > 0 && length - used < 4) {
            while (used < length)
                s.partial[s.partial_count++] = bytes[used++];
        }
    }
    if (used < length)
        schedule_tick(a);
    return used;
}

// Input is always silence, but it is handed out at the sample rate: 10 bytes requested with 5
// credits give 8 bytes and leave 3 credits.
int32_t record(void *context, uint8_t *destination, int32_t length)
{
    awacs_t *a = self(context);
    awacs_state_t &s = a->state;
    if (length <= 0)
        return 0;
    uint32_t k = (uint32_t)length / 4;
    if (k > s.in_credit)
        k = s.in_credit;
    int32_t given = (int32_t)k * 4;
    s.in_credit -= k;
    // A request shorter than one frame would otherwise get 0 bytes for ever, so it is filled and
    // charged as a whole frame.
    if (k == 0 && length < 4 && s.in_credit > 0) {
        given = length;
        s.in_credit--;
    }
    std::memset(destination, 0, (size_t)given);
    if (given < length)
        schedule_tick(a);
    return given;
}

void tick(void *owner, uint64_t)
{
    awacs_t *a = self(owner);
    awacs_state_t &s = a->state;
    // Cleared before the channels are kicked, so that a pump or record call that runs dry in
    // between can schedule the next tick.
    s.tick_scheduled = 0;
    uint32_t rate = awacs_rate(a);
    // Without a scheduler no time passes, so the tick grants nothing.
    uint64_t now = a->scheduler ? scheduler_now(a->scheduler) : s.time_base;
    uint64_t frames = 0;
    if (a->cpu_hz) {
        // 128 bits: a long-idle machine must not wrap cycles x rate.
        unsigned __int128 d = (unsigned __int128)(now - s.time_base) * rate + s.remainder;
        frames = (uint64_t)(d / a->cpu_hz);
        // The remainder carries the fraction of a frame into the next tick. At 44100 Hz and a 100
        // MHz clock, 100000 cycles make 44 frames and leave 10000000, one tenth of a frame;
        // dropping it would make the sound run slow.
        s.remainder = (uint64_t)(d % a->cpu_hz);
    }
    s.time_base = now;
    // Adds in 64 bits before applying the cap, so a huge frame count cannot wrap the credit.
    auto grant = [&](uint32_t &credit) {
        uint64_t c = credit + frames;
        credit = (uint32_t)(c > cap(rate) ? cap(rate) : c);
    };
    // Credit is granted before the kick, so a channel waiting for it can move data at once.
    grant(s.out_credit);
    dbdma_kick(a->dbdma, a->out_channel);
    bool out_running = dbdma_is_running(a->dbdma, a->out_channel);
    if (a->has_input) {
        grant(s.in_credit);
        dbdma_kick(a->dbdma, a->in_channel);
        bool in_running = dbdma_is_running(a->dbdma, a->in_channel);
        if (in_running) {
            if (!out_running)
                s.out_credit = 0;
        } else {
            // A stopped channel loses its credit, so a restarted program has to wait for a tick
            // instead of starting with a burst. When both channels are stopped the ticks end too,
            // and the next pump or record call that falls short starts them again.
            s.in_credit = 0;
            if (!out_running) {
                s.out_credit = 0;
                return;
            }
        }
    } else if (!out_running) {
        s.out_credit = 0;
        return;
    }
    schedule_tick(a);
}

// ---- The `sound` node ---------------------------------------------------------

uint16_t active_attenuation(const uint16_t codec[8])
{
    // Bit 7 of codec register 1 selects register 2 as the source of the levels; otherwise register
    // 4 is used.
    return (codec[1] & 0x80) ? codec[2] : codec[4];
}

uint32_t ops_rate(void *u)
{
    return awacs_rate(self(u));
}
uint32_t ops_volume(void *u)
{
    // Uses the upper three bits of the 4-bit left step and inverts them, since a larger step is
    // quieter: $1C5 has left step 7, giving 7 - 3 = 4.
    return 7 - ((active_attenuation(self(u)->state.codec) >> 7) & 7);
}
bool ops_muted(void *u)
{
    uint32_t left, right;
    bool muted;
    attenuation(self(u), &left, &right, &muted);
    return muted;
}
bool ops_out_enabled(void *u)
{
    return dbdma_is_running(self(u)->dbdma, self(u)->out_channel);
}
bool ops_in_enabled(void *u)
{
    return self(u)->has_input && dbdma_is_running(self(u)->dbdma, self(u)->in_channel);
}
uint64_t ops_frames(void *u)
{
    return self(u)->state.frames_total;
}
int64_t ops_peak(void *u)
{
    return self(u)->state.peak;
}
uint64_t ops_overruns(void *)
{
    return 0;
}

// level holds the left step in bits 6 to 9 and the right step in bits 0 to 3: $1C5 means left 7,
// right 5. With mute_bit9 set, bits 7 and 9 of mute_word must both be on to mute; otherwise bit 7
// is enough.
void decode(uint16_t mute_word, bool mute_bit9, uint16_t level, uint32_t *left, uint32_t *right,
            bool *muted)
{
    *muted = (mute_word & 0x80) && (!mute_bit9 || (mute_word & 0x200));
    *left = awacs_gain((level >> 6) & 15);
    *right = awacs_gain(level & 15);
}

}  // namespace

// The state is saved as one raw block, so a moved or resized field would make existing checkpoints
// read back wrongly.
static_assert(offsetof(awacs_state_t, codec) == 12 && offsetof(awacs_state_t, time_base) == 32 &&
                  offsetof(awacs_state_t, out_credit) == 48 &&
                  offsetof(awacs_state_t, partial) == 53 &&
                  offsetof(awacs_state_t, partial_count) == 60 &&
                  offsetof(awacs_state_t, frames_total) == 64 &&
                  offsetof(awacs_state_t, peak) == 72 && offsetof(awacs_state_t, in_credit) == 76 &&
                  AWACS_SAVED == 80,
              "the state block keeps its order and widths");

uint32_t awacs_rate(const awacs_t *awacs)
{
    // Bits 8 to 10 index the table, so every register value gives a valid rate: $200 selects 22050
    // Hz.
    return kRates[(awacs->state.sound_control >> 8) & 7];
}

uint32_t awacs_gain(unsigned step)
{
    // Built once, on first use. Each step is 1.5 dB: step 0 is 65536 and step 4, at -6 dB, is
    // 32846.
    static const auto table = [] {
        struct {
            uint32_t g[16];
        } t{};
        for (int k = 0; k < 16; k++)
            t.g[k] = (uint32_t)std::lround(65536.0 * std::pow(10.0, -1.5 * k / 20.0));
        return t;
    }();
    return table.g[step & 15];
}

void awacs_codec_attenuation(const awacs_t *awacs, uint32_t *left, uint32_t *right, bool *muted)
{
    const uint16_t *c = awacs->state.codec;
    decode(c[1], true, active_attenuation(c), left, right, muted);
}

// Unlike awacs_codec_attenuation this reads register 4 whatever bit 7 of register 1 says, and that
// bit alone mutes.
void awacs_output_attenuation(const uint16_t codec[8], uint32_t *left, uint32_t *right, bool *muted)
{
    decode(codec[1], false, codec[4], left, right, muted);
}

void awacs_init(awacs_t *awacs)
{
    awacs->staging =
        static_cast<int16_t *>(std::calloc((size_t)AWACS_STAGE_FRAMES * 2, sizeof(int16_t)));
    // Not fatal: render checks for the missing buffer, and the registers and DMA keep working.
    if (!awacs->staging)
        log_printf(category(), 0,
                   "Error: out of memory allocating the AWACS staging buffer; this machine plays "
                   "no sound");
    // Only a starting format. The first rendered block moves the sink to the rate the register
    // selects.
    audio_sink_open(22050, 2);
    dbdma_port_t out{};
    out.output = pump;
    out.context = awacs;
    dbdma_attach(awacs->dbdma, awacs->out_channel, &out);
    if (awacs->has_input) {
        dbdma_port_t in{};
        in.input = record;
        in.context = awacs;
        dbdma_attach(awacs->dbdma, awacs->in_channel, &in);
    }
    const sound_ops_t ops = {ops_rate,       ops_volume, ops_muted, ops_out_enabled,
                             ops_in_enabled, ops_frames, ops_peak,  ops_overruns,
                             nullptr,        nullptr,    awacs};
    awacs->node = sound_node_create(&ops);
}

void awacs_register_events(awacs_t *awacs)
{
    if (awacs->scheduler)
        scheduler_register_event_type(awacs->scheduler, "awacs", awacs, "tick", tick);
}

// tick_scheduled is left alone because a pending event survives in the scheduler; clearing the
// flag would let a second chain of ticks start. time_base moves to now, so time before the reset
// earns no credit.
void awacs_reset(awacs_t *awacs)
{
    awacs_state_t &s = awacs->state;
    s.sound_control = s.codec_control = s.reg4 = 0;
    std::memset(s.codec, 0, sizeof s.codec);
    s.out_credit = s.in_credit = 0;
    std::memset(s.partial, 0, sizeof s.partial);
    s.partial_count = 0;
    s.remainder = 0;
    s.time_base = awacs->scheduler ? scheduler_now(awacs->scheduler) : 0;
}

void awacs_free(awacs_t *awacs)
{
    if (!awacs)
        return;
    // The scheduler drops its events first, so none is left pointing at this device. The awacs_t
    // itself stays with the caller.
    if (awacs->scheduler)
        scheduler_forget_source(awacs->scheduler, awacs);
    sound_node_free(awacs->node);
    awacs->node = nullptr;
    std::free(awacs->staging);
    awacs->staging = nullptr;
}

uint32_t awacs_read_register(awacs_t *awacs, uint32_t offset)
{
    const awacs_state_t &s = awacs->state;
    // Registers lie 16 bytes apart, so the low four bits of the offset are ignored.
    switch (offset >> 4) {
    case 0:
        return s.sound_control;
    case 1:
        // A codec command completes within the write that issues it, so the busy bit always reads
        // as clear and a polling guest moves on.
        return s.codec_control & ~kBusy;
    case 2: {
        if (!awacs->readback)
            return 0x402000;
        uint16_t r7 = s.codec[7];
        if (!(r7 & 1))
            return 0x403100;
        // Bits 1 to 3 of register 7 pick the register to show: with 5 in register 7 and $1C5 in
        // register 2 the result is $401C50.
        return 0x400000 | (((uint32_t)s.codec[(r7 & 0xE) / 2] << 4) & 0xFFFF);
    }
    case 3:
        return 0;
    case 4:
        return s.reg4;
    default:
        log_printf(category(), 2, "read of unwired sound register +$%03X", offset);
        return 0;
    }
}

void awacs_write_register(awacs_t *awacs, uint32_t offset, uint32_t value)
{
    awacs_state_t &s = awacs->state;
    switch (offset >> 4) {
    case 0:
        s.sound_control = value;
        log_printf(category(), 2, "sound control = $%08X (rate %u Hz)", value, awacs_rate(awacs));
        return;
    case 1: {
        s.codec_control = value;
        // The register number sits above 12 bits of data: $1280 writes $280 to register 1, which
        // sets both mute bits. The number is checked before use because codec has only 8 entries.
        uint32_t address = (value >> 12) & 0x7FF;
        if (address > 7) {
            log_printf(category(), 1, "codec command to out-of-range address $%03X ignored",
                       address);
            return;
        }
        s.codec[address] = (uint16_t)(value & 0xFFF);
        log_printf(category(), 2, "codec reg %u = $%03X", address, value & 0xFFF);
        return;
    }
    case 2:
    case 3:
        log_printf(category(), 2, "write to read-only sound register +$%03X = $%08X", offset,
                   value);
        return;
    case 4:
        s.reg4 = value;
        return;
    default:
        log_printf(category(), 2, "write of unwired sound register +$%03X = $%08X", offset, value);
        return;
    }
}
