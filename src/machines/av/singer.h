// Singer, the sound codec of the AV Macintoshes, and its audio input. One
// scheduler event per block of frames takes a block of output from the
// guest's buffer (described by the PSC's sound registers) to the audio sink,
// and writes a block of input from a host-side source (silence, a test tone,
// a loaded WAV or the host microphone) into the guest's input buffer; then it
// raises the sound interrupt through the PSC and the DSP. It publishes the
// shared `sound` node and the `audioin` node with its `capture` child.
//
// Engine thread only; the platform's microphone hooks are called from the
// event.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct config_t;
typedef struct obj_node_t obj_node_t;

constexpr size_t SINGER_SAVED = 96;  // the part's block, type "av_singer_t"
constexpr uint32_t SINGER_MAX_FRAMES = 16384;
constexpr uint32_t SINGER_DEFAULT_FRAMES = 240;
constexpr uint32_t SINGER_WAV_MAX_FRAMES = 172800000;
constexpr size_t SINGER_CAPTURE_MAX = 11520000;  // samples: 120 s of 48 kHz stereo

enum : uint8_t {
    SINGER_SOURCE_NONE = 0,
    SINGER_SOURCE_TONE = 1,
    SINGER_SOURCE_WAV = 2,
    SINGER_SOURCE_HOST = 3,
};

// sndComCtl bits (sound register 0).
enum : uint16_t {
    SINGER_INT_ENABLE = 1 << 6,
    SINGER_IN_ENABLE = 1 << 7,
    SINGER_OUT_ENABLE = 1 << 8,
};

// The judgement of the incoming audio that `advise` turns on.
struct singer_biquad_t {
    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;
};

struct singer_advice_t {
    uint8_t enabled;
    uint32_t rate;  // the filters were designed for it
    singer_biquad_t low, high;
    double low_energy, high_energy;
    double speech_sum;
    uint64_t speech_frames;
    uint64_t frames;
    int32_t peak;
    double floor;  // noise floor; 0 before the first block
};

struct av_singer_t {
    // The saved block (SINGER_SAVED bytes), in its order.
    uint64_t out_frames;
    uint32_t overruns;
    uint32_t rate_at_creation;
    uint16_t last_sndcomctl;
    uint8_t source;
    uint8_t pad0;
    uint16_t gain;  // input gain in percent
    uint16_t pad1;
    uint64_t in_frames;  // frames pulled from the source
    uint32_t last_gain_left;
    uint32_t last_in_address;
    uint32_t last_frames;
    uint32_t last_rate;
    uint32_t last_singerctl;
    uint8_t monitor;
    uint8_t pad2[3];
    uint32_t out_peak;
    uint32_t in_peak;
    uint32_t in_rms;
    uint32_t pad3;
    double monitor_sum;
    uint32_t monitor_frames;
    uint32_t monitor_peak;
    uint32_t wav_position;
    uint32_t wav_frames;
    // Not saved.
    config_t *machine;
    int16_t *staging;  // SINGER_MAX_FRAMES stereo frames
    int16_t *wav;      // the loaded WAV, stereo
    obj_node_t *sound_node;
    obj_node_t *audioin_node;
    obj_node_t *capture_node;
    int16_t *capture;
    size_t capture_length;  // samples
    size_t capture_capacity;
    uint32_t capture_rate;
    uint8_t capture_active;
    uint8_t capture_capped;
    singer_advice_t advice;
};

// Creates (stream NULL) or restores the codec; NULL when memory runs out.
av_singer_t *singer_init(config_t *machine, checkpoint_t *stream);
void singer_free(av_singer_t *singer);  // NULL is ignored
void singer_checkpoint_save(const av_singer_t *singer, checkpoint_t *stream);

// Loads a PCM16 WAV (mono or stereo) as the audio-input file: its length in
// frames, or -1 with the previous WAV kept.
int64_t singer_load_wav(av_singer_t *singer, const char *path);
// "none", "tone", "wav" or "host".
const char *singer_source_name(uint8_t source);
// The codec's rate from sndComCtl bits 9-10.
uint32_t singer_rate(uint16_t sndcomctl);
// Attenuation a(k) and input gain u(k), 16.16 fixed point, k = 0..15.
uint32_t singer_attenuation(unsigned k);
uint32_t singer_input_gain(unsigned k);

// The nodes (singer_object.cpp): `sound`, then `audioin` with `capture`.
bool singer_nodes_create(av_singer_t *singer);
void singer_nodes_free(av_singer_t *singer);
// The capture's appending step, for the block of count samples.
void singer_capture_append(av_singer_t *singer, const int16_t *samples, size_t count);
// Per block, on the left channel: the advice of `advise`.
void singer_advise(av_singer_t *singer, const int16_t *block, uint32_t frames, uint32_t rate);
void singer_advice_reset(av_singer_t *singer);
