// Singer's nodes: the shared `sound` node over its accessors, and `audioin`
// with its `capture` child.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/sound/sound.h"
#include "core/peripherals/sound/wav.h"
#include "host/platform.h"
#include "machines/av/av_board.h"
#include "machines/av/singer.h"

namespace {

// The static local looks the category up on the first call and reuses it on later ones.
log_category_t *category()
{
    static log_category_t *cat = log_category_get("singer");
    return cat;
}

av_singer_t *user(void *u)
{
    return static_cast<av_singer_t *>(u);
}

// Reads sndComCtl from the PSC at each call, so callers see the guest's latest write instead of
// the copy held in last_sndcomctl. Without a board the PSC pointer passed down is null.
uint16_t ctl(const av_singer_t *s)
{
    av_board_t *board = av_board_of(s->machine);
    return psc_sound_reg16(board ? board->psc : nullptr, 0);
}

// The 32-bit counterpart of ctl(), for the register at offset 4, which carries the mute bit and
// the output attenuation.
uint32_t singerctl(const av_singer_t *s)
{
    av_board_t *board = av_board_of(s->machine);
    return psc_sound_reg32(board ? board->psc : nullptr, 4);
}

// Derived from the live control register, so the answer changes as soon as the guest selects
// another rate. capture_start keeps its own copy for that reason.
uint32_t current_rate(const av_singer_t *s)
{
    return singer_rate(ctl(s));
}

// ---- `sound` -------------------------------------------------------------------

uint32_t ops_rate(void *u)
{
    return current_rate(user(u));
}
// Bits 9-11 hold an attenuation, so the field is inverted to give a volume where larger is louder.
// A register value of 0x600 has 3 in the field and gives 4; a field of 0 gives 7, and 7 gives 0.
uint32_t ops_volume(void *u)
{
    return 7 - ((singerctl(user(u)) >> 9) & 7);
}
// Bit 22 of the same register is the mute flag, independent of the attenuation field that
// ops_volume reads.
bool ops_muted(void *u)
{
    return (singerctl(user(u)) >> 22) & 1;
}
bool ops_out_enabled(void *u)
{
    return (ctl(user(u)) & SINGER_OUT_ENABLE) != 0;
}
bool ops_in_enabled(void *u)
{
    return (ctl(user(u)) & SINGER_IN_ENABLE) != 0;
}
uint64_t ops_frames(void *u)
{
    return user(u)->out_frames;
}
// out_peak is an unsigned 32-bit field, so widening it to int64_t cannot turn it negative.
int64_t ops_peak(void *u)
{
    return user(u)->out_peak;
}
uint64_t ops_overruns(void *u)
{
    return user(u)->overruns;
}

// ---- `audioin` -----------------------------------------------------------------

av_singer_t *self(obj_node_t *node)
{
    // singer_nodes_create attaches the codec as the node's data for both `audioin` and `capture`,
    // so one accessor serves both classes. The handlers test the result for null before using it.
    return static_cast<av_singer_t *>(obj_data(node));
}

// Returns null both for an absent argument and for one that is not a string. The pointer still
// belongs to the argument, so it must not be kept beyond the call.
const char *arg_text(int argc, const value_t *args, int i)
{
    return i < argc && args[i].kind == VK_STRING ? args[i].s : nullptr;
}

// These ids are stored in each attribute's user field by the member table and come back in
// audioin_get, which switches on them. A new attribute needs its own case there, or it would
// report the WAV position through the default branch.
enum : uint64_t {
    F_SOURCE,
    F_CONNECTED,
    F_GAIN,
    F_ADVISE,
    F_MONITOR,
    F_LEVEL,
    F_PEAK,
    F_SAMPLES,
    F_POSITION,
};

// One getter serves the attributes of `audioin`. It writes its result or an error into *out, and
// member->user tells which attribute was asked for.
void audioin_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    av_singer_t *s = self(node);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    switch (member->user) {
    case F_SOURCE:
        *out = val_str(singer_source_name(s->source));
        return;
    // Connected depends on the selected source: the tone counts by itself, a WAV needs loaded
    // samples, and the microphone is asked of the platform at each read. With no source selected
    // the answer is false.
    case F_CONNECTED:
        *out = val_bool(s->source == SINGER_SOURCE_TONE ||
                        (s->source == SINGER_SOURCE_WAV && s->wav) ||
                        (s->source == SINGER_SOURCE_HOST && platform_mic_connected()));
        return;
    case F_GAIN:
        *out = val_uint(4, s->gain);
        return;
    case F_ADVISE:
        *out = val_bool(s->advice.enabled);
        return;
    case F_MONITOR:
        *out = val_bool(s->monitor);
        return;
    case F_LEVEL:
        *out = val_int(s->in_rms);
        return;
    case F_PEAK:
        *out = val_int(s->in_peak);
        return;
    case F_SAMPLES:
        *out = val_uint(8, s->in_frames);
        return;
    // F_POSITION is the one id without its own case, so it lands here.
    default:
        *out = val_uint(4, s->wav_position);
        return;
    }
}

// The setter owns value and releases it on each path. On success *out is left untouched; an
// unknown name reports an error and keeps the current source.
void set_source(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    av_singer_t *s = self(node);
    // name borrows the string inside value, so value_free has to wait until the error message
    // below has been formatted.
    const char *name = value.kind == VK_STRING ? value.s : "";
    if (!s)
        *out = val_error("audioin not available");
    else if (std::strcmp(name, "none") == 0)
        s->source = SINGER_SOURCE_NONE;
    else if (std::strcmp(name, "tone") == 0)
        s->source = SINGER_SOURCE_TONE;
    else if (std::strcmp(name, "host") == 0)
        s->source = SINGER_SOURCE_HOST;
    else if (std::strcmp(name, "wav") == 0)
        s->source = s->wav ? SINGER_SOURCE_WAV : SINGER_SOURCE_NONE;
    else
        *out = val_error("audioin.source: want none|tone|wav|host, got '%s'", name);
    value_free(&value);
}

// A rejected value leaves the previous gain in place. 100 means unity, and 800, an eightfold gain,
// is the largest value accepted.
void set_gain(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    av_singer_t *s = self(node);
    bool ok = true;
    // The number stays 64 bits wide until the range check is done. Narrowed first, 65636 would
    // wrap to 100 in the uint16_t field and pass as valid.
    uint64_t percent = value_to_uint(&value, &ok);
    value_free(&value);
    if (!s)
        *out = val_error("audioin not available");
    else if (!ok || percent > 800)
        *out = val_error("audioin.gain: percent 0-800");
    else
        s->gain = (uint16_t)percent;
}

// Accepts a boolean or a number, where nonzero means on, and releases the value. Callers must not
// touch the value afterwards.
bool flag_of(value_t *value)
{
    bool on = value->kind == VK_BOOL ? value->b : value_to_uint(value, nullptr) != 0;
    value_free(value);
    return on;
}

void set_advise(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    av_singer_t *s = self(node);
    bool on = flag_of(&value);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    // Each write restarts the judgement, even one that repeats the current setting. The flag is
    // stored after the reset so that it holds whatever the reset does to the structure.
    singer_advice_reset(s);
    s->advice.enabled = on;
}

void set_monitor(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    av_singer_t *s = self(node);
    bool on = flag_of(&value);
    if (!s)
        *out = val_error("audioin not available");
    else
        s->monitor = on;
}

// load and inject: the same load, inject also tells the platform.
void load_method(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                 value_t *args)
{
    av_singer_t *s = self(node);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    // The member's user field tells the two methods apart: the table below sets 0 for load and 1
    // for inject.
    bool inject = member->user != 0;
    // path keeps the text the caller gave, for the error messages, while file is what
    // files_host_path may replace and what is actually opened. held is declared at this level so
    // that it lives as long as file is used.
    const char *path = arg_text(argc, args, 0), *file = path;
    std::string held;
    if (!files_host_path(out, inject ? "audioin.inject" : "audioin.load", &file, &held))
        return;
    // A failed load returns a negative count and keeps the previous WAV, so returning before the
    // source is changed leaves the input just as it was.
    int64_t frames = singer_load_wav(s, file);
    if (frames < 0) {
        *out = val_error(inject ? "audioin.inject: cannot load '%s' as a PCM16 WAV"
                                : "audioin.load: cannot load '%s' as a PCM16 WAV",
                         path ? path : "");
        return;
    }
    // The source switches only after the load has succeeded, and the platform is told about the
    // file only then.
    s->source = SINGER_SOURCE_WAV;
    if (inject)
        platform_audioin_injected(file);
    *out = val_uint(8, (uint64_t)frames);
}

// Moves the position alone: the selected source stays as it is, so rewinding while another source
// is active does not start the WAV.
void rewind_method(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    av_singer_t *s = self(node);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    s->wav_position = 0;
}

const obj_arg_t load_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "PCM16 WAV prepared at the codec rate (mono or stereo)"},
};

// A null setter makes an attribute read-only. The last argument of obj_attr is the F_ id that
// audioin_get switches on.
const obj_member_t audioin_members[] = {
    obj_attr("source", "Host audio source: none | tone | wav | host (microphone)", VK_STRING, 0,
             audioin_get, set_source, F_SOURCE),
    obj_attr("connected", "True when the source reports a signal (the mic-present sense)", VK_BOOL,
             1, audioin_get, nullptr, F_CONNECTED),
    obj_attr("gain", "Input gain in percent (100 = unity; bring-up level sweeps)", VK_UINT, 4,
             audioin_get, set_gain, F_GAIN),
    obj_attr("advise",
             "Judge the incoming audio ~1/s (level, clipping, spectrum); needs log.set singer "
             "level=1",
             VK_BOOL, 1, audioin_get, set_advise, F_ADVISE),
    obj_attr("monitor",
             "Log the input level ~1/s; needs the singer category on: log.set singer level=1",
             VK_BOOL, 1, audioin_get, set_monitor, F_MONITOR),
    obj_attr("level",
             "RMS of the last second of input, in int16 counts (the codec's dither floor is ~1)",
             VK_INT, 8, audioin_get, nullptr, F_LEVEL),
    obj_attr("peak", "Peak |sample| of the last second of input, in int16 counts", VK_INT, 8,
             audioin_get, nullptr, F_PEAK),
    obj_attr("samples", "Sample frames pulled from the source since power-on", VK_UINT, 8,
             audioin_get, nullptr, F_SAMPLES),
    obj_attr("position", "Playback position in the loaded WAV (frames)", VK_UINT, 4, audioin_get,
             nullptr, F_POSITION),
    [] {
        // load_method needs a user value to know which method was called, so the entry is built in
        // a lambda that fills in the field before the entry joins the table.
        obj_member_t m = obj_method("load",
                                    "Inject a PCM16 WAV as the microphone: selects the wav source "
                                    "and feeds it from the top to whatever is listening; returns "
                                    "its length in frames",
                                    load_args, 1, VK_UINT, load_method);
        m.user = 0;
        return m;
    }(),
    obj_method("rewind", "Replay the loaded WAV from its start (no reload)", nullptr, 0, VK_NONE,
               rewind_method),
    [] {
        obj_member_t m = obj_method("inject",
                                    "Like load, and additionally monitors the file through the "
                                    "host speakers (browser) so an audience hears what the guest "
                                    "was fed",
                                    load_args, 1, VK_UINT, load_method);
        m.user = 1;
        return m;
    }(),
};

const obj_class_t audioin_class = {
    .name = "audioin",
    .members = audioin_members,
    .count = sizeof audioin_members / sizeof audioin_members[0],
    .doc = "The audio input: a WAV source, gain, level and injection into the guest",
};

// ---- `capture` -------------------------------------------------------------------

enum : uint64_t { C_ACTIVE, C_FRAMES, C_SECONDS };

void capture_get(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    av_singer_t *s = self(node);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    // capture_length counts single int16 samples of interleaved stereo, so two of them make one
    // frame: 96000 samples are 48000 frames.
    uint64_t frames = s->capture_length / 2;
    switch (member->user) {
    case C_ACTIVE:
        *out = val_bool(s->capture_active);
        return;
    case C_FRAMES:
        *out = val_uint(8, frames);
        return;
    // Dividing by the rate stored at the start gives the duration: 48000 frames at 24000 Hz are
    // 2.0 seconds. The fallback rate keeps the division valid while no rate has been stored yet.
    default:
        *out = val_float((double)frames / (s->capture_rate ? s->capture_rate : 24000));
        return;
    }
}

// Starting again during a capture discards what was recorded and begins anew. Only the length is
// reset; the buffer and its capacity stay for reuse.
void capture_start(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    av_singer_t *s = self(node);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    s->capture_length = 0;
    s->capture_capped = 0;
    // The rate is fixed at this moment and later used for the WAV header and the duration. It does
    // not follow a rate change by the guest during the capture.
    s->capture_rate = current_rate(s);
    s->capture_active = 1;
    log_printf(category(), 1, "audioin capture: start (%u Hz stereo, source %s)", s->capture_rate,
               singer_source_name(s->source));
    *out = val_bool(1);
}

void capture_stop(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    av_singer_t *s = self(node);
    if (!s) {
        *out = val_error("audioin not available");
        return;
    }
    const char *path = arg_text(argc, args, 0), *file = path;
    std::string held;
    // The path is resolved before the capture is stopped, so a path that is refused leaves the
    // recording running.
    if (!files_host_path(out, "audioin.capture.stop", &file, &held))
        return;
    // From here on the recording is stopped, even if writing fails. The samples are kept until the
    // next start, so stop can be called again with another path.
    s->capture_active = 0;
    uint64_t frames = s->capture_length / 2;
    if (path && *path) {
        // An empty capture is an error only when a file was asked for; without a path the method
        // simply returns 0.
        if (s->capture_length == 0) {
            *out = val_error("audioin.capture.stop: nothing captured — was a source connected?");
            return;
        }
        // The length goes in as samples together with the channel count of 2, not as frames.
        if (wav_write(file, s->capture, s->capture_length, s->capture_rate, 2) != 0) {
            *out = val_error("audioin.capture.stop: cannot write '%s'", path);
            return;
        }
        log_printf(category(), 1, "audioin capture: wrote %llu frames to %s",
                   (unsigned long long)frames, path);
    }
    *out = val_uint(8, frames);
}

const obj_arg_t stop_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Write the capture here as a PCM16 WAV (replayable with audioin.load)",
     .default_doc = "no file"},
};

const obj_member_t capture_members[] = {
    obj_attr("active", "True while a capture is recording", VK_BOOL, 1, capture_get, nullptr,
             C_ACTIVE),
    obj_attr("frames", "Sample frames accumulated in the current or last capture", VK_UINT, 8,
             capture_get, nullptr, C_FRAMES),
    obj_attr("seconds", "Length of the current or last capture, in seconds", VK_FLOAT, 8,
             capture_get, nullptr, C_SECONDS),
    obj_method("start", "Begin recording what the audio-in source delivers", nullptr, 0, VK_BOOL,
               capture_start),
    obj_method("stop", "Stop recording; with a path, write it as a WAV. Returns frames", stop_args,
               1, VK_UINT, capture_stop),
};

const obj_class_t capture_class = {
    .name = "capture",
    .members = capture_members,
    .count = sizeof capture_members / sizeof capture_members[0],
    .doc = "Record what the audio-input source delivered to the guest",
};

}  // namespace

// Returns false when a node could not be created. Nodes made before the failure stay in the
// structure, where singer_nodes_free can find them.
bool singer_nodes_create(av_singer_t *s)
{
    // Each accessor gets the codec back through user. The setters are null, so mute and volume are
    // only reported here, from the registers the guest writes.
    const sound_ops_t ops = {.sample_rate = ops_rate,
                             .volume = ops_volume,
                             .muted = ops_muted,
                             .out_enabled = ops_out_enabled,
                             .in_enabled = ops_in_enabled,
                             .frames = ops_frames,
                             .peak = ops_peak,
                             .overruns = ops_overruns,
                             .set_muted = nullptr,
                             .set_volume = nullptr,
                             .user = s};
    obj_node_t *machine = machine_node();
    // Having no machine node to hang `audioin` on counts as success, and the node pointers are
    // left as they are.
    if (!machine)
        return true;
    s->sound_node = sound_node_create(&ops);
    s->audioin_node = obj_new_child(machine, &audioin_class, s, "audioin", "Audio In", 126);
    s->capture_node =
        s->audioin_node ? obj_new_child(s->audioin_node, &capture_class, s, "capture", "Capture", 0)
                        : nullptr;
    // capture_node can be non-null only if audioin_node was created first, so these two tests
    // cover the three nodes.
    return s->sound_node && s->capture_node;
}

void singer_nodes_free(av_singer_t *s)
{
    // The child is freed before its parent. Clearing the pointers afterwards leaves no reference
    // to released nodes.
    obj_free(s->capture_node);
    obj_free(s->audioin_node);
    sound_node_free(s->sound_node);
    s->capture_node = s->audioin_node = s->sound_node = nullptr;
}
