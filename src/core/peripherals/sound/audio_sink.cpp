// The audio sink and its capture. The capture is a growing array of the
// samples as delivered; it keeps its storage from one capture to the next,
// since captures are usually taken over and over by the same test script.

#include "core/peripherals/sound/audio_sink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "core/files/files.h"
#include "core/object/log.h"
#include "core/object/object.h"
#include "core/peripherals/sound/wav.h"
#include "core/system.h"
#include "host/host_audio.h"

namespace {

// Fans each block of samples out to a capture buffer, a hook and the host, and compares a finished
// capture with a reference WAV. Devices come in through audio_sink_open, set_rate and
// audio_sink_capture; scripts come in through the capture object's start and stop and through
// sound_match_method. Both sides meet in one static sink_t, which holds the live format beside the
// format the capture was taken in. A match needs a start and then a stop, and a format change
// after the first captured sample leaves a mark that makes the match fail.
constexpr uint64_t kFirstCapacity = 65536;  // samples
constexpr size_t kPathMax = 1024;

// rate and channels are the live format; capture_rate and capture_channels belong to the capture
// and stay put once it holds samples. count and capacity are in samples, not frames. available is
// set by capture_stop and cleared by capture_start.
struct sink_t {
    uint32_t rate;
    int32_t channels;
    audio_record_hook_fn hook;
    uint8_t recording;
    uint8_t available;
    uint8_t rate_changed;
    uint8_t channels_changed;
    uint32_t capture_rate;
    int32_t capture_channels;
    int16_t *samples;
    uint64_t count;
    uint64_t capacity;
};

// Starts zeroed, so channels can be 0 until a device opens; at_least_one covers that where a width
// is needed.
sink_t sink;

log_category_t *category(void)
{
    static log_category_t *cat = log_category_get("audio");
    return cat;
}

// The arguments are evaluated only when the level is enabled, so they must not have side effects.
#define AUDIO_LOG(level, ...)                                                                      \
    do {                                                                                           \
        if (log_level(category()) >= (level))                                                      \
            log_printf(category(), (level), __VA_ARGS__);                                          \
    } while (0)

int at_least_one(int channels)
{
    return channels > 0 ? channels : 1;
}

// A recording capture reacts to a format change: without samples it takes
// the new format, with samples it is marked so that it is never matched.
void capture_follow_rate(uint32_t rate)
{
    // Goes by the rate alone. The mark is never taken back here: going from 22050 to 44100 and
    // back to 22050 within one capture still leaves it marked.
    if (!sink.recording)
        return;
    if (sink.count == 0)
        sink.capture_rate = rate;
    else if (rate != sink.capture_rate)
        sink.rate_changed = 1;
}

// n counts samples over all channels. Either the whole block is stored or, when memory runs out,
// none of it.
void append(const int16_t *samples, uint64_t n)
{
    uint64_t need = sink.count + n;
    if (need > sink.capacity) {
        // Doubling keeps the number of reallocations small. A need of 150000 samples on an empty
        // buffer goes 65536, 131072, 262144.
        uint64_t capacity = sink.capacity ? sink.capacity : kFirstCapacity;
        while (capacity < need)
            capacity *= 2;
        // The limit is tested before the multiplication, since a wrapped byte size would yield a
        // block that is too small. The result goes to a separate pointer because a failed realloc
        // leaves the old block allocated.
        void *grown = capacity > SIZE_MAX / sizeof(int16_t)
                          ? nullptr
                          : std::realloc(sink.samples, (size_t)capacity * sizeof(int16_t));
        if (!grown) {
            AUDIO_LOG(0, "capture: out of memory at %zu samples, stopping", (size_t)sink.count);
            // Recording ends without setting available, so a later stop reports no active capture
            // and a match finds none; a truncated capture is never compared. The old buffer stays
            // for the next start.
            sink.recording = 0;
            return;
        }
        sink.samples = static_cast<int16_t *>(grown);
        sink.capacity = capacity;
    }
    std::memcpy(sink.samples + sink.count, samples, (size_t)n * sizeof(int16_t));
    sink.count = need;
}

uint64_t capture_frames(void)
{
    // The test avoids a division by zero before the first capture, when capture_channels is still
    // 0.
    return sink.capture_channels > 0 ? sink.count / (uint64_t)sink.capture_channels : 0;
}

// Measures against the first sample rather than zero, so a constant offset counts as silence: 100,
// 100, -50 gives 150, while 100, 100, 100 gives 0. Each call walks the whole capture.
uint32_t capture_peak(void)
{
    if (sink.count == 0)
        return 0;
    int32_t first = sink.samples[0];
    uint32_t peak = 0;
    for (uint64_t i = 1; i < sink.count; i++) {
        // The difference is taken in 32 bits, since two 16-bit samples can lie 65535 apart.
        int32_t d = sink.samples[i] - first;
        uint32_t m = (uint32_t)(d < 0 ? -d : d);
        if (m > peak)
            peak = m;
    }
    return peak;
}

// Writes in the capture's own format, not the live one, which may have moved on since the stop. 0
// means success.
int write_capture(const char *path)
{
    return wav_write(path, sink.samples, (size_t)sink.count, sink.capture_rate,
                     sink.capture_channels);
}

const char *arg_text(int argc, const value_t *args, int i)
{
    // A missing argument and one of another kind both come back as nullptr, so callers test only
    // for that.
    return i < argc && args[i].kind == VK_STRING ? args[i].s : nullptr;
}

bool ends_with_wav(const char *path)
{
    size_t n = std::strlen(path);
    // The length test comes first so that path + n - 4 cannot point before the string. Case is
    // ignored: take.WAV passes.
    return n >= 4 && strcasecmp(path + n - 4, ".wav") == 0;
}

// Writes the capture next to the reference for a failed match, where the
// shell stands as the reference does.
void save_actual(const char *reference)
{
    char name[kPathMax];
    // The suffix is added to the full name, so boot.wav gives boot.wav.actual.wav and the
    // reference itself is not overwritten.
    std::snprintf(name, sizeof name, "%s.actual.wav", reference);
    const char *path = name;
    std::string held;
    value_t refused = val_none();
    // A refused path is dropped quietly and its error value released, because the caller reports
    // its own error for the failed match.
    if (!files_host_path(&refused, "sound.match", &path, &held))
        value_free(&refused);
    else if (write_capture(path) == 0)
        system_printf("MATCH FAILED: Saved actual capture to '%s'.\n", name);
}

// ---- `capture` members -------------------------------------------------------

enum capture_field_t : uint64_t { F_ACTIVE, F_FRAMES, F_PEAK };

// One getter serves all three attributes; the member's user value, set in capture_members, tells
// them apart, and peak takes the default branch.
void capture_get(value_t *out, obj_node_t *, const obj_member_t *member)
{
    switch (member->user) {
    case F_ACTIVE:
        *out = val_bool(sink.recording);
        return;
    case F_FRAMES:
        *out = val_uint(4, (uint32_t)capture_frames());
        return;
    default:
        *out = val_uint(4, capture_peak());
        return;
    }
}

void capture_start(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    if (sink.recording) {
        *out = val_error("sound.capture.start: capture already active");
        return;
    }
    // Only the count goes back to 0. The marks of the previous capture must be cleared as well, or
    // the new one could never match.
    sink.count = 0;
    sink.available = sink.rate_changed = sink.channels_changed = 0;
    // Takes the format in force now. While no samples have arrived, audio_sink_open and set_rate
    // can still replace it.
    sink.capture_rate = sink.rate;
    sink.capture_channels = at_least_one(sink.channels);
    sink.recording = 1;
    AUDIO_LOG(1, "capture start: rate=%u Hz channels=%d", sink.capture_rate, sink.capture_channels);
}

// Everything that can refuse the call is checked before the recording flag is touched, so a bad
// path leaves the capture running and stop can be called again.
void capture_stop(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *path = arg_text(argc, args, 0);
    // An empty path counts as no path: the capture stops and nothing is written.
    if (path && !*path)
        path = nullptr;
    if (path && !ends_with_wav(path)) {
        *out = val_error("sound.capture.stop: path must end in .wav (got '%s')", path);
        return;
    }
    if (!sink.recording) {
        *out = val_error("sound.capture.stop: no capture active");
        return;
    }
    std::string held;
    const char *file = path;
    if (!files_host_path(out, "sound.capture.stop", &file, &held))
        return;
    sink.recording = 0;
    // Set before the file is written, so a failed write still leaves a capture that sound.match
    // can use.
    sink.available = 1;
    uint64_t frames = capture_frames();
    AUDIO_LOG(1, "capture stop: %zu frames", (size_t)frames);
    if (file && write_capture(file) != 0) {
        *out = val_error("sound.capture.stop: failed to write '%s'", path);
        return;
    }
    *out = val_uint(4, (uint32_t)frames);
}

constexpr obj_arg_t stop_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Optional WAV path to write the capture to (golden regeneration)"},
};

// The last argument of each attribute is the tag capture_get switches on; a new attribute needs a
// tag and a case there.
constexpr obj_member_t capture_members[] = {
    obj_attr("active", "True while a capture is recording", VK_BOOL, 1, capture_get, nullptr,
             F_ACTIVE),
    obj_attr("frames", "Frames accumulated in the current or last capture", VK_UINT, 4, capture_get,
             nullptr, F_FRAMES),
    obj_attr("peak", "Peak |sample - first sample| of the capture (signal presence check)", VK_UINT,
             4, capture_get, nullptr, F_PEAK),
    obj_method("start", "Start recording producer audio at guest rate (deterministic)", nullptr, 0,
               VK_NONE, capture_start),
    obj_method("stop", "Stop recording; optionally write the capture as a PCM int16 WAV", stop_args,
               1, VK_UINT, capture_stop, "Frames captured"),
};

}  // namespace

// extern is needed because a const object at namespace scope is otherwise private to its source
// file in C++.
extern const obj_class_t capture_class = {
    .name = "capture",
    .members = capture_members,
    .count = sizeof capture_members / sizeof capture_members[0],
    .doc = "Record the sound output stream; peak tells whether it carries a signal",
};

// ---- Sink operations ---------------------------------------------------------

void audio_sink_open(uint32_t rate, int channels)
{
    // An empty capture simply adopts the new format. With samples the old format is kept and the
    // difference marked, since one WAV header cannot describe both.
    if (sink.recording) {
        if (sink.count == 0) {
            sink.capture_rate = rate;
            sink.capture_channels = at_least_one(channels);
        } else {
            if (at_least_one(channels) != sink.capture_channels)
                sink.channels_changed = 1;
            if (rate != sink.capture_rate)
                sink.rate_changed = 1;
        }
    }
    sink.rate = rate;
    sink.channels = channels;
    host_audio_open(rate, channels);
    AUDIO_LOG(2, "open: rate=%u Hz channels=%d", rate, channels);
}

void set_rate(uint32_t rate)
{
    // Returning early lets a device call this for every block without disturbing the host.
    if (rate == sink.rate)
        return;
    sink.rate = rate;
    capture_follow_rate(rate);
    host_audio_set_rate(rate);
    AUDIO_LOG(2, "set_rate: %u Hz", rate);
}

void audio_sink_capture(const int16_t *samples, int frames, int volume)
{
    if (!samples || frames <= 0)
        return;
    // After a channel change the block no longer has capture_channels samples per frame: 256 mono
    // frames read as stereo would run 256 samples past the block. Such blocks are left out, and
    // the match fails on the mark anyway.
    if (sink.recording && !sink.channels_changed)
        append(samples, (uint64_t)frames * (uint64_t)sink.capture_channels);
    // The hook gets the volume step as a separate value; like the capture, it sees the samples
    // before that step is applied.
    if (sink.hook)
        sink.hook(samples, frames, at_least_one(sink.channels), sink.rate, volume);
    host_audio_write(samples, frames, volume);
}

uint32_t audio_sink_rate(void)
{
    return sink.rate;
}

int audio_sink_channels(void)
{
    return sink.channels;
}

void audio_sink_set_record_hook(audio_record_hook_fn hook)
{
    sink.hook = hook;
}

obj_node_t *sound_capture_node_create(obj_node_t *parent)
{
    return obj_new_child(parent, &capture_class, nullptr, "capture", "Capture", 0);
}

// ---- sound.match ---------------------------------------------------------------

void sound_match_method(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *reference = arg_text(argc, args, 0);
    // Keeps reference non-null for the path lookup and the messages below.
    if (!reference)
        reference = "";
    std::string held;
    const char *file = reference;
    if (!files_host_path(out, "sound.match", &file, &held))
        return;
    if (sink.recording) {
        *out = val_error("sound.match: capture still recording — call capture.stop first");
        return;
    }
    if (!sink.available) {
        *out = val_error("sound.match: no capture available — record one with capture.start/stop");
        return;
    }
    // The marks are tested before the reference is loaded, because a capture of mixed formats
    // cannot equal any single WAV. The samples are still saved for inspection.
    if (sink.rate_changed) {
        save_actual(reference);
        *out = val_error("sound.match: sample rate changed mid-capture");
        return;
    }
    if (sink.channels_changed) {
        save_actual(reference);
        *out = val_error("sound.match: channel count changed mid-capture");
        return;
    }
    int16_t *golden = nullptr;
    size_t golden_count = 0;
    uint32_t golden_rate = 0;
    int golden_channels = 0;
    char error[512];
    if (wav_read(file, &golden, &golden_count, &golden_rate, &golden_channels, error,
                 sizeof error) != 0) {
        system_printf("MATCH FAILED: Error loading reference WAV: %s\n", error);
        save_actual(reference);
        *out = val_error("sound.match: cannot load reference '%s'", reference);
        return;
    }
    // Releases the reference samples on every return below.
    std::unique_ptr<int16_t, decltype(&std::free)> owned(golden, &std::free);
    if (golden_rate != sink.capture_rate || golden_channels != sink.capture_channels) {
        save_actual(reference);
        *out = val_error("sound.match: format mismatch — golden %u Hz/%dch vs capture %u Hz/%dch",
                         golden_rate, golden_channels, sink.capture_rate, sink.capture_channels);
        return;
    }
    size_t count = (size_t)sink.count;
    size_t common = golden_count < count ? golden_count : count;
    size_t i = 0;
    // Stops at the first difference or at the end of the shorter side, so i is also the length of
    // the equal beginning.
    while (i < common && golden[i] == sink.samples[i])
        i++;
    if (i == common && golden_count == count) {
        system_printf("MATCH OK: Capture matches '%s' (%zu samples).\n", reference, count);
        *out = val_bool(true);
        return;
    }
    system_printf("MATCH FAILED: Capture does not match '%s'.\n", reference);
    save_actual(reference);
    // i counts samples, so it is divided by the channels first: index 44101 in stereo is frame
    // 22050, or 0.500 s at 44100 Hz.
    size_t frame = i / (size_t)sink.capture_channels;
    double seconds = sink.capture_rate ? (double)frame / sink.capture_rate : 0.0;
    // When i reached common the shared part is equal and only the lengths differ: 1000 reference
    // samples against 990 captured ones are reported as diverging at 990.
    if (i < common)
        *out = val_error("sound.match: first divergent sample at index %zu (frame %zu, %.3fs)", i,
                         frame, seconds);
    else
        *out = val_error(
            "sound.match: length mismatch — golden %zu vs capture %zu samples (diverge at %.3fs)",
            golden_count, count, seconds);
}
