// The `recorder` node: the recording settings and live figures as
// attributes, and the commands that start, stop, suspend and resume a
// recording, inspect and extract from recordings and save a snapshot.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/files.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/value.h"
#include "core/recorder/recorder.h"
#include "core/recorder/recorder_probe.h"

namespace {

// Carried by the read-only live figures.
constexpr uint64_t kFigure = 0x04;

// The position of a name is the value kept in recorder_settings.rate, so get and set both depend
// on this order. The closing null is left out of the count of 3 that get passes to val_enum.
const char *const kRates[] = {"full", "half", "quarter", nullptr};
// Index 1 is what turns recorder_settings.rgb on; index 0 turns it off.
const char *const kFormats[] = {"auto", "rgb", nullptr};

// Names the attribute a table entry stands for. The value travels in the member's user field, and
// get and set switch on it, so a new attribute needs a value here, a case in get and, if it can be
// written, a case in set.
enum field_t : uint64_t {
    F_RATE,
    F_AUDIO,
    F_FORMAT,
    F_CANVAS,
    F_BLOCK,
    F_THREADED,
    F_ACTIVE,
    F_PATH,
    F_FRAMES,
    F_SECONDS,
    F_BYTES,
    F_DROPPED,
    F_UNITS,
    F_SUSPENDED,
    F_EXTERNAL,
    F_SEGMENTS,
};

// One getter serves every attribute in the table. Settings come straight from recorder_settings,
// while live figures come from a status filled anew on each call, so two attributes read one after
// the other may describe different moments of a running recording.
void get(value_t *out, obj_node_t *, const obj_member_t *member)
{
    const recorder_settings_t &s = recorder_settings;
    recorder_status_t st;
    recorder_status(&st);
    switch ((field_t)member->user) {
    // A stored rate outside 0..2 is shown as full instead of indexing past the names: a rate of 3
    // gives index 0.
    case F_RATE:
        *out = val_enum((int32_t)(s.rate < 3 ? s.rate : 0), kRates, 3);
        break;
    case F_AUDIO:
        *out = val_bool(s.audio);
        break;
    case F_FORMAT:
        *out = val_enum(s.rgb ? 1 : 0, kFormats, 2);
        break;
    case F_CANVAS:
        // A zero in either side means no fixed size, which is how set stores "auto". Two unsigned
        // numbers of at most ten digits each, the x and the terminator take 22 bytes, so the 32
        // here cannot be outgrown.
        if (s.canvas_width && s.canvas_height) {
            char text[32];
            std::snprintf(text, sizeof text, "%ux%u", s.canvas_width, s.canvas_height);
            *out = val_str(text);
        } else {
            *out = val_str("auto");
        }
        break;
    case F_BLOCK:
        *out = val_bool(s.block);
        break;
    case F_THREADED:
        *out = val_bool(s.threaded);
        break;
    case F_ACTIVE:
        *out = val_bool(st.active);
        break;
    case F_PATH:
        *out = val_str(st.path);
        break;
    case F_FRAMES:
        *out = val_uint(8, st.frames);
        break;
    case F_SECONDS:
        *out = val_float(st.seconds);
        break;
    case F_BYTES:
        *out = val_uint(8, st.bytes);
        break;
    case F_DROPPED:
        *out = val_uint(8, st.dropped);
        break;
    case F_UNITS:
        *out = val_uint(8, st.units);
        break;
    case F_SUSPENDED:
        *out = val_bool(st.suspended);
        break;
    case F_EXTERNAL:
        *out = val_bool(st.external);
        break;
    case F_SEGMENTS:
        *out = val_uint(4, st.segments);
        break;
    }
}

// The settings fixed while recording answer this while a recording runs.
bool refuse_while_recording(value_t *out, const obj_member_t *member)
{
    // True means the error is already in *out and the caller must change nothing. The value being
    // assigned is not touched here; the caller still has to free it.
    if (!recorder_active())
        return false;
    *out = val_error("recorder.%s: fixed while recording (stop first)", member->name);
    return true;
}

// Accepts a size such as "640x480" and writes *w and *h only on success, so a refused text leaves
// the caller's variables unset.
bool parse_canvas(const char *text, uint32_t *w, uint32_t *h)
{
    unsigned width, height;
    char extra;
    // The trailing %c converts only if something follows the height: "640x480" yields 2
    // conversions and passes, "640x480p" yields 3 and is refused.
    if (std::sscanf(text, "%ux%u%c", &width, &height, &extra) != 2)
        return false;
    // Both sides must lie in 1..8192. The lower bound also keeps a typed zero from being stored,
    // where it would read back as auto.
    if (width < 1 || width > 8192 || height < 1 || height > 8192)
        return false;
    // sscanf takes signs and spaces; a canvas is digits, an x and digits.
    for (const char *p = text; *p; p++)
        if (!(*p >= '0' && *p <= '9') && *p != 'x')
            return false;
    *w = width;
    *h = height;
    return true;
}

// The setter behind every writable attribute. It owns value and frees it on both ways out. *out is
// written only to report an error, so a successful assignment leaves it as the caller passed it.
void set(value_t *out, obj_node_t *, const obj_member_t *member, value_t value)
{
    recorder_settings_t &s = recorder_settings;
    auto field = (field_t)member->user;
    // Tested before the switch, so that a refused assignment changes no setting. F_BLOCK is the
    // one field let through during a recording, because its case hands the new value on to the
    // recorder.
    if (field != F_BLOCK && refuse_while_recording(out, member)) {
        value_free(&value);
        return;
    }
    switch (field) {
    case F_RATE:
        // The index is checked as well as the kind, because it is stored as an unsigned number and
        // a negative one would turn into a huge rate.
        if (value.kind == VK_ENUM && value.en.index >= 0 && value.en.index <= 2)
            s.rate = (uint32_t)value.en.index;
        else
            *out = val_error("recorder.rate: expected full, half or quarter");
        break;
    case F_FORMAT:
        if (value.kind == VK_ENUM && value.en.index >= 0 && value.en.index <= 1)
            s.rgb = value.en.index == 1;
        else
            *out = val_error("recorder.format: expected auto or rgb");
        break;
    case F_CANVAS: {
        // text points into value, and the error message below still prints it, which is why value
        // is freed only after the switch.
        const char *text = value.kind == VK_STRING ? value.s : "";
        uint32_t w, h;
        if (!std::strcmp(text, "auto")) {
            // The pair of zeros is the stored form of auto; get turns it back into that word.
            s.canvas_width = s.canvas_height = 0;
        } else if (parse_canvas(text, &w, &h)) {
            s.canvas_width = w;
            s.canvas_height = h;
        } else {
            *out = val_error("recorder.canvas: expected \"auto\" or \"WxH\" (got '%s')", text);
        }
        break;
    }
    case F_AUDIO:
        // Only a boolean true switches this on. A value of another kind stores false without an
        // error, and the same holds for block and threaded.
        s.audio = value.kind == VK_BOOL && value.b;
        break;
    case F_BLOCK:
        s.block = value.kind == VK_BOOL && value.b;
        // Storing the setting would not by itself reach a recording in progress, so the recorder
        // is told as well.
        recorder_set_block(s.block);
        break;
    case F_THREADED:
        s.threaded = value.kind == VK_BOOL && value.b;
        break;
    default:
        break;
    }
    value_free(&value);
}

// Starts a recording and answers with the path in use. The argument is optional, so given.path[0]
// may be null and is replaced before recorder_start sees it.
void m_start(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    if (!given.take(out, "recorder.start", argc, args, 1))
        return;
    const char *path = given.path[0] ? given.path[0] : "";
    char error[300];
    if (recorder_start(path, error, sizeof error) != 0) {
        *out = val_error("recorder.start: %s", error);
        return;
    }
    // The path is asked back from the recorder, not copied from the argument, because with no
    // argument the name is chosen beyond this function.
    recorder_status_t st;
    recorder_status(&st);
    *out = val_str(st.path);
}

// Ends the recording and answers with a list of the files written. On success recorder_stop hands
// over an array and its strings, and both are freed here.
void m_stop(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    char error[200];
    char **files = nullptr;
    uint64_t count = 0;
    if (recorder_stop(&files, &count, error, sizeof error) != 0) {
        *out = val_error("recorder.stop: %s", error);
        return;
    }
    // At least one element is requested because calloc may return null for a size of zero, which
    // would then be reported as out of memory although there were simply no files.
    value_t *items = (value_t *)std::calloc(count ? count : 1, sizeof(value_t));
    // The loop runs even when items could not be allocated, since the names still have to be
    // freed. The recording is already stopped by then; the error concerns only the list.
    for (uint64_t i = 0; i < count; i++) {
        if (items)
            items[i] = val_str(files[i]);
        std::free(files[i]);
    }
    std::free(files);
    *out = items ? val_list(items, count) : val_error("recorder.stop: out of memory");
}

// Answers with nothing on success. The error buffer is read only when recorder_suspend reports
// failure.
void m_suspend(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    char error[200];
    *out = recorder_suspend(error, sizeof error) == 0 ? val_none()
                                                      : val_error("recorder.suspend: %s", error);
}

// Continues after a suspend. The status is read after the resume has succeeded, so the path
// returned is that of the segment now being written, not of the one closed before.
void m_resume(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    char error[200];
    if (recorder_resume(error, sizeof error) != 0) {
        *out = val_error("recorder.resume: %s", error);
        return;
    }
    recorder_status_t st;
    recorder_status(&st);
    *out = val_str(st.path);
}

// The path carries the optional flag, which is why m_start has to cope with its absence.
const obj_arg_t start_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "The .mkv to write",
     .default_doc = "the platform's default name (the browser's "
                    "/opfs/recordings/<machine>-<time>.mkv)"},
};
const obj_arg_t inspect_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "A recording (.mkv)"},
};
// The positions matter. recorder_extract_method takes 0 and 1 as host paths, extract_frame reads
// index from 2, and extract_sound reads index from 2 and count from 3. The number of arguments is
// repeated by hand in the members table, so adding one here means changing the 4 there.
const obj_arg_t extract_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "A recording (.mkv)"},
    {.name = "out",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "A .png for one frame, or a .wav for the sound"},
    {.name = "index",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "PNG: the frame (negative counts from the end); WAV: the first sample frame",
     .default_doc = "the last frame; the first sample"},
    {.name = "count",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "WAV: sample frames to write",
     .default_doc = "to the end"},
};
// recorder_find_method takes positions 0 and 1 as host paths and reads the volume from position 2.
// The 3 in the members table must match this list.
const obj_arg_t find_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "A recording (.mkv)"},
    {.name = "wav",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "A PCM WAV at the recording's rate and channel count"},
    {.name = "volume",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "The guest's volume (0..7) the recording applied to the sound the WAV captured",
     .default_doc = "7, the samples as they are"},
};
const obj_arg_t snapshot_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Output PNG path"},
};

// The examples carry no count; the null at the end closes the list, here and in the arrays below.
const char *const start_examples[] = {"recorder.start \"/opfs/recordings/session.mkv\"",
                                      "recorder.start", nullptr};
const char *const stop_examples[] = {"recorder.stop", nullptr};
const char *const suspend_examples[] = {"recorder.suspend", nullptr};
const char *const resume_examples[] = {"recorder.resume", nullptr};
const char *const inspect_examples[] = {"recorder.inspect \"/opfs/recordings/session.mkv\"",
                                        nullptr};
const char *const extract_examples[] = {
    "recorder.extract \"/opfs/recordings/session.mkv\" \"/tmp/last.png\"",
    "recorder.extract \"/opfs/recordings/session.mkv\" \"/tmp/sound.wav\"", nullptr};
const char *const find_examples[] = {
    "recorder.find \"/opfs/recordings/session.mkv\" \"/tmp/capture.wav\"", nullptr};
const char *const snapshot_examples[] = {"recorder.snapshot \"/tmp/monitor.png\"", nullptr};

// Marks a method as one that changes state; start, stop, suspend and resume go through it. The
// flags are assigned, not merged, so any that obj_method had set would be lost. It works on its
// own copy of the member.
constexpr obj_member_t command(obj_member_t m)
{
    m.method_flags = OBJ_METHOD_MUTATE;
    return m;
}

constexpr uint16_t kAdvanced = OBJ_CATEGORY_ADVANCED;

// The public face of the node. An attribute with a null setter is read-only, and the F_ value in
// each entry selects the case in get and set. Argument counts are written out by hand, while the
// number of members is computed from the array below.
const obj_member_t recorder_members[] = {
    command(
        obj_method("start", "Begin recording the screen and sound to a Matroska file (ZMBV + FLAC)",
                   start_args, 1, VK_STRING, m_start, "the path being written", start_examples)),
    command(obj_method("stop", "Finalise the recording; returns when the file is closed", nullptr,
                       0, VK_LIST, m_stop, "the paths written (one per segment)", stop_examples)),
    command(obj_method("suspend",
                       "Finalise the file being written and record nothing until resume (the page "
                       "does this when hidden)",
                       nullptr, 0, VK_NONE, m_suspend, nullptr, suspend_examples, kAdvanced)),
    command(obj_method("resume", "Continue a suspended recording in the next segment (name-N.mkv)",
                       nullptr, 0, VK_STRING, m_resume, "the path being written", resume_examples,
                       kAdvanced)),
    obj_attr("rate",
             "Output frames per guest frame: full (60.15 fps), half or quarter; fixed while "
             "recording",
             VK_ENUM, 0, get, set, F_RATE, 0, 0, kRates),
    obj_attr("audio", "Record the sound too (when the machine has a stream); fixed while recording",
             VK_BOOL, 1, get, set, F_AUDIO),
    obj_attr("format",
             "auto (indexed if the screen is, else direct colour) or rgb (32 bpp throughout); "
             "fixed while recording",
             VK_ENUM, 0, get, set, F_FORMAT, 0, 0, kFormats),
    obj_attr("canvas",
             "The stored frame size: auto (the screen's at start) or \"WxH\"; a smaller mode is "
             "centred on black",
             VK_STRING, 0, get, set, F_CANVAS),
    obj_attr("block",
             "Wait for the recorder instead of dropping frames when it falls behind (headless "
             "default true)",
             VK_BOOL, 1, get, set, F_BLOCK),
    obj_attr("threaded",
             "Code on a recorder thread (false: on the emulator thread, as headless "
             "--recorder=inline)",
             VK_BOOL, 1, get, set, F_THREADED, kAdvanced),
    obj_attr("active", "True while recording", VK_BOOL, 1, get, nullptr, F_ACTIVE),
    obj_attr("path", "The file being written (or the last one written)", VK_STRING, 0, get, nullptr,
             F_PATH, 0, VF_PATH),
    obj_attr("frames", "Output frames recorded, every segment", VK_UINT, 8, get, nullptr, F_FRAMES,
             0, kFigure),
    obj_attr("seconds", "Emulated seconds the recorded frames cover", VK_FLOAT, 8, get, nullptr,
             F_SECONDS, 0, kFigure),
    obj_attr("bytes", "File size so far, every segment", VK_UINT, 8, get, nullptr, F_BYTES, 0,
             kFigure),
    obj_attr("dropped", "Frames recorded as a repeat because the recorder was behind", VK_UINT, 8,
             get, nullptr, F_DROPPED, 0, kFigure),
    obj_attr("units",
             "Frame-units completed since the recording started (frames = units / rate's divisor)",
             VK_UINT, 8, get, nullptr, F_UNITS, kAdvanced, kFigure),
    obj_attr("suspended",
             "True while a recording is suspended: its last file is closed, resume opens the next",
             VK_BOOL, 1, get, nullptr, F_SUSPENDED, kAdvanced, kFigure),
    obj_attr("external",
             "True when the GPU presents the screen (a WebGPU takeover): it is read back, at half "
             "rate at most",
             VK_BOOL, 1, get, nullptr, F_EXTERNAL, kAdvanced, kFigure),
    obj_attr("segments",
             "Files the recording has written so far (a mode that does not fit starts the next)",
             VK_UINT, 4, get, nullptr, F_SEGMENTS, kAdvanced, kFigure),
    obj_method("inspect",
               "Read a recording end to end: frames, keyframes, sizes, sound, the file's CRC-32",
               inspect_args, 1, VK_MAP, recorder_inspect_method, "a map of the recording's figures",
               inspect_examples, kAdvanced),
    obj_method(
        "extract",
        "Decode one frame of a recording to a PNG, or its sound (or a window of it) to a WAV",
        extract_args, 4, VK_ANY, recorder_extract_method,
        "true for a frame; the sample frames written for the sound", extract_examples, kAdvanced),
    obj_method("find", "Where a WAV's samples appear, exactly, in a recording's sound", find_args,
               3, VK_INT, recorder_find_method, "the first sample frame they start at, or -1",
               find_examples, kAdvanced),
    obj_method("snapshot",
               "Save the screen as a recording shows it: screen.save's pixels through the "
               "monitor's response curve",
               snapshot_args, 1, VK_NONE, recorder_snapshot_method, nullptr, snapshot_examples,
               kAdvanced),
};

}  // namespace

// A const object at namespace scope has internal linkage in C++; extern is what lets other files
// refer to this one. The count follows from the array, so a new member needs no change here.
extern const obj_class_t recorder_class = {
    .name = "recorder",
    .members = recorder_members,
    .count = sizeof recorder_members / sizeof recorder_members[0],
    .doc = "Records the screen and sound to a lossless video file on the guest's clock"};

// Calling this again does no harm: the static pointer remembers the node, and another is made only
// if the earlier attempt returned null.
void recorder_object_register(void)
{
    static obj_node_t *node;
    if (!node)
        node = obj_new_child(emu(), &recorder_class, nullptr, "recorder", nullptr, 24);
}
