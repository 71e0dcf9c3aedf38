/*
 * Runs the sound codec as an event that reschedules itself once per block of 16-bit stereo frames.
 * Each frame_event reads the PSC's sound registers, works out from the clock which half of the
 * guest's two-block buffers to use, sends the output half to the audio sink, fills the input half
 * from the chosen source, then raises the frame interrupt. Output and input share one staging
 * buffer, so they must run one after the other. The input path also feeds the level monitor, the
 * capture and the advice on microphone level.
 */
#include "machines/av/singer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/dsp/av_dsp.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/awacs.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/platform.h"
#include "machines/av/av_board.h"

// The first SINGER_SAVED bytes of the record go to checkpoints as raw memory, so these offsets are
// a file format. Moving a field ahead of machine breaks existing checkpoints.
static_assert(offsetof(av_singer_t, overruns) == 8);
static_assert(offsetof(av_singer_t, source) == 18);
static_assert(offsetof(av_singer_t, gain) == 20);
static_assert(offsetof(av_singer_t, in_frames) == 24);
static_assert(offsetof(av_singer_t, monitor) == 52);
static_assert(offsetof(av_singer_t, out_peak) == 56);
static_assert(offsetof(av_singer_t, monitor_sum) == 72);
static_assert(offsetof(av_singer_t, wav_frames) == 92);
static_assert(offsetof(av_singer_t, machine) == SINGER_SAVED, "the saved block ends at machine");

namespace {

constexpr const char *kSavedType = "av_singer_t";
constexpr const char *kWavBlob = "singer.wav";
// At four bytes a frame this is 172800000 frames, an hour at 48000 Hz.
constexpr size_t kWavBlobMax = 691200000;
constexpr uint64_t kFirstFrameNs = 10000000;
constexpr uint64_t kMinDelayNs = 1000;

// Sound register file offsets.
constexpr uint32_t kSndComCtl = 0, kSingerCtl = 4, kInBase = 16, kOutBase = 20, kBlock = 24;

log_category_t *category()
{
    static log_category_t *cat = log_category_get("singer");
    return cat;
}

psc_t *psc_of(const av_singer_t *s)
{
    av_board_t *board = av_board_of(s->machine);
    return board ? board->psc : nullptr;
}

av_dsp_t *dsp_of(const av_singer_t *s)
{
    av_board_t *board = av_board_of(s->machine);
    return board ? board->dsp : nullptr;
}

mmu_t *mmu_of(const av_singer_t *s)
{
    av_board_t *board = av_board_of(s->machine);
    return board && board->mmu ? board->mmu : memory_mmu_current();
}

scheduler_t *scheduler_of(const av_singer_t *s)
{
    return s->machine ? s->machine->scheduler : nullptr;
}

uint64_t now_ns(const scheduler_t *sched)
{
    if (!sched || !sched->frequency)
        return 0;
    // The product needs 128 bits: cycles times 1000000000 leaves 64 bits after about 18.4 billion
    // cycles.
    return (uint64_t)((unsigned __int128)scheduler_now(sched) * 1000000000u / sched->frequency);
}

int16_t clamp16(int64_t v)
{
    return (int16_t)std::clamp<int64_t>(v, -32768, 32767);
}

// The result is at least 1 and at most SINGER_MAX_FRAMES. Callers rely on both: frame_event
// divides by it, and the staging buffer holds just that many stereo frames.
uint32_t block_frames(const psc_t *psc)
{
    uint32_t n = psc_sound_reg16(psc, kBlock);
    return n == 0 ? SINGER_DEFAULT_FRAMES : std::min(n, SINGER_MAX_FRAMES);
}

void output_block(av_singer_t *s, uint32_t singerctl, uint32_t base, uint32_t h, uint32_t n,
                  uint32_t rate)
{
    if (audio_sink_rate() != rate)
        set_rate(rate);
    int16_t *b = s->staging;
    // Bit 22 mutes. The silent block still goes to the sink and is counted, so the output stream
    // keeps its length.
    if (singerctl & (1u << 22)) {
        std::memset(b, 0, (size_t)n * 4);
    } else {
        mmu_t *mmu = mmu_of(s);
        uint32_t left = singer_attenuation((singerctl >> 8) & 15);
        uint32_t right = singer_attenuation((singerctl >> 4) & 15);
        for (uint32_t i = 0; i < n; i++) {
            // Four bytes a frame, left sample first. With n = 240, half 1 starts at base + 960.
            uint32_t a = base + 4 * (h * n + i);
            auto l = (int16_t)mmu_phys_read16(mmu, a);
            auto r = (int16_t)mmu_phys_read16(mmu, a + 2);
            // The factor is 16.16 fixed point: 32768 stands for one half and turns a sample of
            // 1000 into 500.
            b[2 * i] = (int16_t)(((int64_t)l * left) >> 16);
            b[2 * i + 1] = (int16_t)(((int64_t)r * right) >> 16);
            for (int c = 0; c < 2; c++)
                s->out_peak = std::max<uint32_t>(s->out_peak, (uint32_t)std::abs(b[2 * i + c]));
        }
    }
    audio_sink_capture(b, (int)n, 7);
    s->out_frames += n;
}

void fill_from_source(av_singer_t *s, int16_t *b, uint32_t n, uint32_t rate)
{
    // Clearing first means a missing or exhausted source leaves silence in the rest of the block.
    std::memset(b, 0, (size_t)n * 4);
    switch (s->source) {
    case SINGER_SOURCE_TONE: {
        // A sawtooth at 600 Hz. At 24000 Hz the period is 40 frames, climbing from -12000 through
        // 0 at frame 20 to 11400 at frame 39. Counting from in_frames keeps the phase across
        // blocks.
        uint64_t period = rate / 600;
        for (uint32_t i = 0; i < n; i++)
            b[2 * i] = b[2 * i + 1] =
                (int16_t)((int64_t)((s->in_frames + i) % period) * 24000 / (int64_t)period - 12000);
        break;
    }
    case SINGER_SOURCE_WAV:
        if (s->wav) {
            // The inner min keeps the subtraction from wrapping if the position lies past the end.
            // With 50 frames left and n = 240, 50 are copied and 190 stay silent; playback does
            // not loop.
            uint32_t take = std::min(n, s->wav_frames - std::min(s->wav_position, s->wav_frames));
            std::memcpy(b, s->wav + (size_t)s->wav_position * 2, (size_t)take * 4);
            s->wav_position += take;
        }
        break;
    case SINGER_SOURCE_HOST:
        platform_mic_read(b, (int)n);
        break;
    default:
        break;
    }
}

void dither(const av_singer_t *s, int16_t *b, uint32_t n)
{
    for (uint32_t j = 0; j < 2 * n; j++) {
        // Adds -1, 0 or 1 to each sample. The noise is a hash of the sample's position in the
        // input stream, so the same position gives the same noise, and in_frames must not advance
        // until this has run.
        uint32_t x = (uint32_t)(2 * s->in_frames + j) * 2654435761u;
        x = (x ^ (x >> 13)) * 1274126177u;
        x ^= x >> 16;
        b[j] = clamp16((int64_t)b[j] + (int64_t)(x % 3) - 1);
    }
}

void log_monitor(const av_singer_t *s, uint32_t peak, uint32_t rms)
{
    // Zero has no logarithm and shows as -999. Full scale, 32768, is 0 dB and 16384 about -6.
    auto dbfs = [](uint32_t v) { return v ? 20.0 * std::log10(v / 32768.0) : -999.0; };
    char status[256] = "";
    if (!platform_audioin_status(status, sizeof status))
        status[0] = 0;
    log_printf(category(), 1,
               "audioin[%s]: peak %5d (%6.1f dBFS)  rms %5d (%6.1f dBFS) adgain %.2fx %s %s",
               singer_source_name(s->source), (int)peak, dbfs(peak), (int)rms, dbfs(rms),
               s->last_gain_left / 65536.0, status,
               peak <= 4 ? "<- SILENCE: no audio is reaching the guest" : "");
}

// Measures the left channel only. Peak and sum build up across blocks until a quarter of a second
// is in, which is 6000 frames at 24000 Hz, or 25 blocks of 240; then the results are published and
// the sums start over.
void monitor_block(av_singer_t *s, const int16_t *b, uint32_t n, uint32_t rate)
{
    for (uint32_t i = 0; i < n; i++) {
        int32_t x = b[2 * i];
        s->monitor_peak = std::max<uint32_t>(s->monitor_peak, (uint32_t)std::abs(x));
        s->monitor_sum += (double)x * x;
    }
    s->monitor_frames += n;
    if (s->monitor_frames < rate / 4)
        return;
    s->in_peak = s->monitor_peak;
    s->in_rms = (uint32_t)std::lround(std::sqrt(s->monitor_sum / s->monitor_frames));
    // in_peak and in_rms are updated whether or not the log line is wanted.
    if (s->monitor)
        log_monitor(s, s->in_peak, s->in_rms);
    s->monitor_sum = 0;
    s->monitor_frames = 0;
    s->monitor_peak = 0;
}

void input_block(av_singer_t *s, uint16_t ctl, uint32_t singerctl, uint32_t d, uint32_t n,
                 uint32_t rate)
{
    int16_t *b = s->staging;
    // The order matters. The percentage gain and the dither come first, then the capture and the
    // advice take their copy, and only then is the guest's own gain applied. The monitor and guest
    // memory therefore see the amplified samples, while the capture and the advice see them before
    // that gain.
    fill_from_source(s, b, n, rate);
    // A percentage, 100 being unity: at 150 a sample of 1000 becomes 1500, and results beyond 16
    // bits are clamped.
    if (s->gain != 100)
        for (uint32_t j = 0; j < 2 * n; j++)
            b[j] = clamp16((int64_t)b[j] * s->gain / 100);
    dither(s, b, n);
    // Advanced only now, because the tone and the dither both number this block's samples from the
    // old value.
    s->in_frames += n;
    uint32_t gain_left = singer_input_gain((singerctl >> 16) & 15);
    uint32_t gain_right = singer_input_gain((singerctl >> 12) & 15);
    s->last_gain_left = gain_left;
    if (s->capture_active)
        singer_capture_append(s, b, (size_t)n * 2);
    if (s->advice.enabled)
        singer_advise(s, b, n, rate);
    // Bits 19 to 16 select the left gain and 15 to 12 the right. When both are 0 each gain is
    // exactly 65536, so the multiplication would change nothing and is skipped.
    if (singerctl & 0xFF000u)
        for (uint32_t i = 0; i < n; i++) {
            b[2 * i] = clamp16(((int64_t)b[2 * i] * gain_left) >> 16);
            b[2 * i + 1] = clamp16(((int64_t)b[2 * i + 1] * gain_right) >> 16);
        }
    if (d != s->last_in_address || n != s->last_frames || rate != s->last_rate ||
        singerctl != s->last_singerctl) {
        s->last_in_address = d;
        s->last_frames = n;
        s->last_rate = rate;
        s->last_singerctl = singerctl;
        log_printf(category(), 2,
                   "input engine: base $%08X %u frames @%u Hz singerCtl $%08X (adgain %.2fx) "
                   "sndComCtl $%04X",
                   d, n, rate, singerctl, gain_left / 65536.0, ctl);
    }
    monitor_block(s, b, n, rate);
    mmu_t *mmu = mmu_of(s);
    for (uint32_t i = 0; i < n; i++) {
        mmu_phys_write16(mmu, d + 4 * i, (uint16_t)b[2 * i]);
        mmu_phys_write16(mmu, d + 4 * i + 2, (uint16_t)b[2 * i + 1]);
    }
}

void frame_event(void *owner, uint64_t)
{
    auto *s = static_cast<av_singer_t *>(owner);
    scheduler_t *sched = scheduler_of(s);
    psc_t *psc = psc_of(s);
    uint64_t t = now_ns(sched);
    uint16_t ctl = psc_sound_reg16(psc, kSndComCtl);
    uint32_t singerctl = psc_sound_reg32(psc, kSingerCtl);
    uint32_t rate = singer_rate(ctl);
    uint32_t n = block_frames(psc);
    // w numbers blocks from time zero, and an even block uses half 1, an odd one half 0. At t = 10
    // ms with 24000 Hz and n = 240, 240 frames have passed, so w = 1 and h = 0.
    uint64_t w = (uint64_t)((unsigned __int128)t * rate / 1000000000u) / n;
    auto h = (uint32_t)(1 - (w % 2));

    if (ctl & SINGER_OUT_ENABLE)
        output_block(s, singerctl, psc_sound_reg32(psc, kOutBase), h, n, rate);
    // The sum is 64 bits wide so that a high base fails the limit below instead of wrapping to a
    // low address: 0xFFFFFF00 + 960 would wrap to 0x2C0.
    uint64_t d = (uint64_t)psc_sound_reg32(psc, kInBase) + 4ull * h * n;
    if ((ctl & SINGER_IN_ENABLE) && d <= 0x3FFFFFFF)
        input_block(s, ctl, singerctl, (uint32_t)d, n, rate);

    if ((ctl ^ s->last_sndcomctl) & 0x1C0)
        log_printf(category(), 2, "sndComCtl now $%04X at frame %llu (int %d out %d in %d)", ctl,
                   (unsigned long long)s->out_frames, (ctl >> 6) & 1, (ctl >> 8) & 1,
                   (ctl >> 7) & 1);
    // The host microphone is switched only when the enable bit changes. last_sndcomctl is stored
    // after this test, as the test needs the previous value.
    if ((ctl ^ s->last_sndcomctl) & SINGER_IN_ENABLE)
        platform_mic_enable((ctl & SINGER_IN_ENABLE) != 0);
    s->last_sndcomctl = ctl;

    if (ctl & SINGER_INT_ENABLE) {
        av_dsp_t *dsp = dsp_of(s);
        // If the DSP is running and interrupt 15 is still active, it has not finished with an
        // earlier frame. The test comes before the latch and the kick below so that it sees the
        // state earlier frames left.
        if (dsp && dsp_running(dsp) && dsp_irq15_active(dsp)) {
            s->overruns++;
            log_printf(category(), 1, "frame overrun (frame %llu)",
                       (unsigned long long)s->out_frames);
            psc_sound_overrun(psc);
        }
        psc_via2_latch(psc, 6);
        if (dsp)
            dsp_kick_irq(dsp);
    }

    if (!sched)
        return;
    // The next time is computed from the block number, not from now plus a block length, so a late
    // event does not push later ones back. In the example above it is 20 ms, a delay of 10 ms.
    uint64_t next = (uint64_t)((unsigned __int128)(w + 1) * n * 1000000000u / rate);
    uint64_t delay = next > t ? next - t : 0;
    // The minimum delay keeps an event that is already due from being set for the same instant
    // again.
    scheduler_schedule(sched, frame_event, s, 0, 0, std::max(delay, kMinDelayNs), false);
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)le16(p) | (uint32_t)le16(p + 2) << 16;
}

}  // namespace

const char *singer_source_name(uint8_t source)
{
    static const char *const names[] = {"none", "tone", "wav", "host"};
    return source < 4 ? names[source] : "none";
}

uint32_t singer_rate(uint16_t sndcomctl)
{
    static constexpr uint32_t rates[4] = {24000, 32000, 48000, 48000};
    // Bits 10 and 9 choose the rate: 0x0200 gives index 1, 32000 Hz. Indexes 2 and 3 both give
    // 48000.
    return rates[(sndcomctl >> 9) & 3];
}

uint32_t singer_attenuation(unsigned k)
{
    return awacs_gain(k);
}

uint32_t singer_input_gain(unsigned k)
{
    static const auto table = [] {
        struct {
            uint32_t g[16];
        } t{};
        // Steps of 1.5 dB in 16.16 fixed point, computed once on the first call: index 0 is 65536,
        // index 4 is 6 dB or about 1.995 times, index 15 is 22.5 dB or about 13.3 times.
        for (int i = 0; i < 16; i++)
            t.g[i] = (uint32_t)std::lround(65536.0 * std::pow(10.0, 1.5 * i / 20.0));
        return t;
    }();
    return table.g[k & 15];
}

// Returns the frame count, or -1 on failure. The samples already loaded are replaced only once the
// new file has been read in full, so a failed load leaves them playing.
int64_t singer_load_wav(av_singer_t *s, const char *path)
{
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return -1;
    uint8_t head[12];
    int channels = 0, bits = 0;
    long data_offset = -1;
    uint32_t data_length = 0;
    bool ok = std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
              std::memcmp(head + 8, "WAVE", 4) == 0;
    uint8_t chunk[8];
    while (ok && std::fread(chunk, 1, 8, f) == 8) {
        uint32_t size = le32(chunk + 4);
        // RIFF chunks are padded to even length, so a chunk of 5 bytes takes 6.
        long skip = (long)size + (size & 1);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            uint8_t fmt[16];
            if (std::fread(fmt, 1, 16, f) != 16)
                break;
            channels = le16(fmt + 2);
            bits = le16(fmt + 14);
            // The 16 bytes just read no longer need skipping; a format chunk of 18 leaves 2.
            skip -= 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Only the place is noted, because the sample layout may still be unknown; the data is
            // read after the walk.
            data_offset = std::ftell(f);
            data_length = size;
            skip = size;
        }
        if (std::fseek(f, skip, SEEK_CUR) != 0)
            break;
    }
    ok = ok && data_offset >= 0 && bits == 16 && (channels == 1 || channels == 2);
    // An incomplete last frame is dropped: 1001 bytes of stereo give 250 frames. The test on ok
    // also keeps a channel count of 0 out of the division.
    uint64_t frames =
        ok ? std::min<uint64_t>(data_length / (2u * channels), SINGER_WAV_MAX_FRAMES) : 0;
    int16_t *wav = nullptr;
    uint8_t *raw = nullptr;
    if (ok) {
        size_t raw_size = (size_t)frames * 2 * channels;
        // The minimum sizes keep an empty data chunk from asking for zero bytes, for which malloc
        // may return null and look like a failure.
        wav = static_cast<int16_t *>(std::malloc(std::max<size_t>((size_t)frames * 4, 4)));
        raw = static_cast<uint8_t *>(std::malloc(std::max<size_t>(raw_size, 1)));
        ok = wav && raw && std::fseek(f, data_offset, SEEK_SET) == 0 &&
             std::fread(raw, 1, raw_size, f) == raw_size;
    }
    std::fclose(f);
    if (!ok) {
        std::free(wav);
        std::free(raw);
        return -1;
    }
    for (uint64_t i = 0; i < frames; i++) {
        const uint8_t *p = raw + i * 2 * channels;
        wav[2 * i] = (int16_t)le16(p);
        // Mono is copied to both sides, so the stored samples are always stereo pairs in host byte
        // order.
        wav[2 * i + 1] = (int16_t)le16(channels == 2 ? p + 2 : p);
    }
    std::free(raw);
    std::free(s->wav);
    s->wav = wav;
    s->wav_frames = (uint32_t)frames;
    s->wav_position = 0;
    return (int64_t)frames;
}

av_singer_t *singer_init(config_t *machine, checkpoint_t *stream)
{
    auto *s = static_cast<av_singer_t *>(std::calloc(1, sizeof(av_singer_t)));
    if (!s)
        return nullptr;
    s->staging =
        static_cast<int16_t *>(std::calloc((size_t)SINGER_MAX_FRAMES * 2, sizeof(int16_t)));
    if (!s->staging) {
        std::free(s);
        return nullptr;
    }
    s->machine = machine;
    // The PSC must already be on the board, with its registers restored, as the starting rate and
    // the microphone state come from here.
    uint16_t ctl = psc_sound_reg16(psc_of(s), kSndComCtl);
    s->rate_at_creation = singer_rate(ctl);
    if (stream) {
        // The saved block ends before machine, so the pointer set above and the staging buffer
        // survive the read.
        ckpt_read(stream, s, SINGER_SAVED, kSavedType, __FILE__, __LINE__);
        size_t size = 0;
        void *blob = ckpt_read_blob(stream, kWavBlobMax, &size, kWavBlob);
        // A frame is four bytes, and the restored position must lie within the blob. Otherwise the
        // audio is dropped and the checkpoint marked as failed.
        if (size % 4 != 0 || size / 4 < s->wav_position) {
            log_printf(category(), 0,
                       "Error: the Singer checkpoint's audio-input WAV is damaged; dropping it");
            std::free(blob);
            blob = nullptr;
            size = 0;
            s->wav_position = 0;
            ckpt_fail(stream);
        }
        s->wav = size ? static_cast<int16_t *>(blob) : nullptr;
        if (!size)
            std::free(blob);
        s->wav_frames = (uint32_t)(size / 4);
    }
    // A new record is zeroed, and a gain of 0 would mute the input, so 0 becomes 100 percent.
    if (s->gain == 0)
        s->gain = 100;
    if (scheduler_t *sched = scheduler_of(s)) {
        scheduler_register_event_type(sched, "singer", s, "frame", frame_event);
        // A restored machine gets no first event from here; a second one would run two chains of
        // frames.
        if (!stream)
            scheduler_schedule(sched, frame_event, s, 0, 0, kFirstFrameNs, false);
    }
    platform_mic_enable((ctl & SINGER_IN_ENABLE) != 0);
    audio_sink_open(singer_rate(ctl), 2);
    if (!singer_nodes_create(s)) {
        singer_free(s);
        return nullptr;
    }
    log_printf(category(), 1, "Singer init (%u Hz, audioin %s)", singer_rate(ctl),
               singer_source_name(s->source));
    return s;
}

void singer_free(av_singer_t *s)
{
    if (!s)
        return;
    singer_nodes_free(s);
    // Events carry this pointer, so they are dropped before the record is freed.
    if (scheduler_t *sched = scheduler_of(s))
        scheduler_forget_source(sched, s);
    std::free(s->capture);
    std::free(s->wav);
    std::free(s->staging);
    std::free(s);
}

void singer_checkpoint_save(const av_singer_t *s, checkpoint_t *stream)
{
    if (!s)
        return;
    ckpt_write(stream, s, SINGER_SAVED, kSavedType, __FILE__, __LINE__);
    // Written even when empty, since singer_init always reads a blob after the raw block.
    ckpt_write_blob(stream, s->wav, s->wav ? (size_t)s->wav_frames * 4 : 0, kWavBlob);
}

void singer_capture_append(av_singer_t *s, const int16_t *samples, size_t count)
{
    // count is in samples, two per stereo frame. It is cut to the room left, and the cap is logged
    // once.
    size_t room = SINGER_CAPTURE_MAX - std::min(s->capture_length, SINGER_CAPTURE_MAX);
    if (count > room) {
        if (!s->capture_capped)
            log_printf(category(), 1,
                       "audioin capture: reached the %zu-second cap, still recording nothing "
                       "further",
                       (size_t)120);
        s->capture_capped = 1;
        count = room;
    }
    if (count == 0)
        return;
    size_t need = s->capture_length + count;
    if (need > s->capture_capacity) {
        size_t capacity = s->capture_capacity ? s->capture_capacity : 384000;
        while (capacity < need)
            capacity *= 2;
        // The buffer doubles from 384000 samples up to the cap. The cap cannot fall below need,
        // because count was already cut to the room.
        capacity = std::min(capacity, SINGER_CAPTURE_MAX);
        // The result goes to a separate pointer so that a failed growth keeps the samples captured
        // so far; only the recording stops.
        auto *grown = static_cast<int16_t *>(std::realloc(s->capture, capacity * sizeof(int16_t)));
        if (!grown) {
            log_printf(category(), 0, "audioin capture: out of memory at %zu samples, stopping",
                       s->capture_length);
            s->capture_active = 0;
            return;
        }
        s->capture = grown;
        s->capture_capacity = capacity;
    }
    std::memcpy(s->capture + s->capture_length, samples, count * sizeof(int16_t));
    s->capture_length += count;
}

// ---- Advice ---------------------------------------------------------------------

namespace {

// A band-pass of constant 0 dB peak gain.
void design(singer_biquad_t *f, double centre, double rate)
{
    constexpr double kQ = 0.87;
    double w0 = 2.0 * M_PI * centre / rate;
    // The coefficients are divided by a0 here, so filter needs no division per sample. The record
    // is also cleared, which drops the filter's history.
    double alpha = std::sin(w0) / (2.0 * kQ);
    double a0 = 1.0 + alpha;
    *f = singer_biquad_t{};
    f->b0 = alpha / a0;
    f->b1 = 0.0;
    f->b2 = -alpha / a0;
    f->a1 = -2.0 * std::cos(w0) / a0;
    f->a2 = (1.0 - alpha) / a0;
}

double filter(singer_biquad_t *f, double x)
{
    double y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 - f->a1 * f->y1 - f->a2 * f->y2;
    // The older value moves on first; storing x in x1 before this would lose the previous sample.
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

void report_advice(const av_singer_t *s)
{
    const singer_advice_t &a = s->advice;
    // speech_frames is not 0 here, since singer_advise calls this only after a fifth of a second
    // of speech.
    double speech = std::sqrt(a.speech_sum / (double)a.speech_frames);
    int64_t product = (int64_t)a.peak * s->last_gain_left;
    // The limit is 31000 in 16.16 fixed point, less one: a peak of 15500 at a gain of 2 gives
    // 2031616000 and counts as clipping.
    bool clips = product > 2031615999;
    const char *level = speech < 500 ? "QUIET" : speech > 2500 ? "HOT" : "ok";
    double tilt = a.low_energy > 0 && a.high_energy > 0
                      ? 10.0 * std::log10(a.high_energy / a.low_energy)
                      : 0.0;
    const char *hint = speech > 2500 || clips
                           ? " -> too loud: move back from the mic, or lower the input level"
                       : speech < 500 ? " -> too quiet: move closer, or raise the input level"
                                      : " -> in the window the recognizer wants";
    log_printf(category(), 1,
               "audioin advice: level %.0f rms (%+.1f dB vs target, %s)  peak %d x%.2f = %lld "
               "(%s)  tilt %+.1f dB (fyi)%s",
               speech, 20.0 * std::log10(speech / 1200.0), level, (int)a.peak,
               s->last_gain_left / 65536.0, (long long)(product >> 16), clips ? "CLIPS" : "ok",
               tilt, hint);
}

}  // namespace

void singer_advice_reset(av_singer_t *s)
{
    singer_advice_t &a = s->advice;
    uint8_t enabled = a.enabled;
    // The rate returns to 0 as well, so the next block designs the filters afresh.
    a = singer_advice_t{};
    a.enabled = enabled;
}

void singer_advise(av_singer_t *s, const int16_t *block, uint32_t n, uint32_t rate)
{
    singer_advice_t &a = s->advice;
    if (a.rate != rate) {
        design(&a.low, 346.0, rate);
        design(&a.high, 1732.0, rate);
        a.rate = rate;
    }
    double sum = 0;
    int32_t peak = 0;
    for (uint32_t i = 0; i < n; i++) {
        int32_t x = block[2 * i];
        sum += (double)x * x;
        peak = std::max(peak, std::abs(x));
    }
    double r = std::sqrt(sum / n);
    if (a.floor == 0)
        a.floor = r;
    else
        a.floor += (r - a.floor) * (r < a.floor ? 0.05 : 0.002);
    // With a floor of at least 4, a block needs an rms above 24 to count as speech, even after
    // digital silence.
    a.floor = std::max(a.floor, 4.0);
    if (r > 6 * a.floor) {
        a.speech_frames += n;
        a.speech_sum += sum;
        for (uint32_t i = 0; i < n; i++) {
            double lo = filter(&a.low, block[2 * i]);
            double hi = filter(&a.high, block[2 * i]);
            a.low_energy += lo * lo;
            a.high_energy += hi * hi;
        }
    }
    a.peak = std::max(a.peak, peak);
    a.frames += n;
    // A window is one second of frames. It is reported only with at least a fifth of it as speech,
    // 9600 frames at 48000 Hz.
    if (a.frames < rate)
        return;
    if (a.speech_frames >= rate / 5)
        report_advice(s);
    // Only the window's totals are cleared; the noise floor and the filters carry on into the next
    // one.
    a.speech_sum = 0;
    a.speech_frames = 0;
    a.frames = 0;
    a.peak = 0;
    a.low_energy = 0;
    a.high_energy = 0;
}
