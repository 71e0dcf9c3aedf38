/*
 * Runs a recording on the emulator side: it turns display frames and sound into records on a
 * queue, from which a writer makes the files. recorder_start checks everything, builds the queue,
 * opens the first segment and installs the hooks last; from then on recorder_on_frame and
 * recorder_on_audio feed the queue. Unchanged or uncaptured frames are just counted and sent as
 * one repeat record, which must go into the queue before whatever follows it in time. A screen or
 * sound change, or a resume, begins a new numbered file. Every way of ending passes through
 * finish, and all state is in the single `rc`.
 */
#include "core/recorder/recorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/event.h"
#include "core/object/log.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/video/display.h"
#include "core/recorder/recorder_capture.h"
#include "core/recorder/recorder_queue.h"
#include "core/recorder/recorder_writer.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"
#include "core/storage/util.h"
#include "core/system.h"
#include "host/platform.h"

recorder_settings_t recorder_settings = {0, 1, 0, 0, 0, 0, 1};

namespace {

constexpr uint32_t MAX_FILES = 4096;
constexpr uint32_t MIN_RING = 8u << 20;
constexpr const char *DEFAULT_DIR = "/opfs/recordings";

// `units` counts the frame hook's calls while recording and `frames` those left after the divisor.
// The seg_ fields describe the open segment and are what later screens are compared with.
struct recorder_control_t {
    uint8_t active;
    uint8_t suspended;
    uint8_t external;
    recorder_queue_t *queue;
    uint32_t divisor;
    uint64_t units;
    uint64_t frames;
    uint64_t dropped;
    // Frames that are counted but not yet in the queue; flush_repeats sends them as one number.
    uint32_t repeats;
    uint32_t repeat_limit;
    double last_status_ms;
    recorder_capture_t capture;
    char base_path[1024];
    uint32_t segment_number;
    uint32_t seg_width;
    uint32_t seg_height;
    uint32_t seg_class;
    uint32_t audio_rate;
    uint32_t audio_channels;
    // Owned array of owned names, one per segment; recorder_stop may hand both over to its caller.
    char **files;
    uint64_t file_count;
    // Set by finish, so that the status still has a size once the queue is gone.
    uint64_t last_bytes;
    // Kept across starts.
    char last_path[1056];
    const char *default_dir;
};

// The host's own default folder, when it named one.
std::string host_default_dir;

recorder_control_t rc;

log_category_t *category(void)
{
    static log_category_t *cat = log_category_get("recorder");
    return cat;
}

// Uses the monotonic clock, so setting the system time does not disturb the interval between
// status events.
double now_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

bool has_tables(const display_t *d)
{
    return d->transfer || d->gamma;
}

bool display_usable(const display_t *d)
{
    return d && d->pixels && d->width && d->height && d->format < DISPLAY_FORMAT_COUNT;
}

// The newest segment, or the last file of the previous recording when the list is empty.
const char *current_file(void)
{
    return rc.file_count ? rc.files[rc.file_count - 1] : rc.last_path;
}

// Leaves an empty list behind, so calling it again does nothing.
void free_files(void)
{
    for (uint64_t i = 0; i < rc.file_count; i++)
        std::free(rc.files[i]);
    std::free(rc.files);
    rc.files = nullptr;
    rc.file_count = 0;
}

// Sends the current status as a JSON event. A path or message that cannot be escaped is sent as an
// empty string, and without a message its key is left out altogether.
void emit_state(const char *state, const char *message = nullptr)
{
    recorder_status_t s;
    recorder_status(&s);
    static char path[3072];
    if (util_json_escape(s.path, path, sizeof path) < 0)
        path[0] = 0;
    char text[400] = "";
    if (message && util_json_escape(message, text, sizeof text) < 0)
        text[0] = 0;
    event_emit(1,
               "{\"event\":\"recorder\",\"state\":\"%s\",\"path\":\"%s\",\"segment\":%u,"
               "\"frames\":%llu,\"seconds\":%.3f,\"bytes\":%llu,\"dropped\":%llu,"
               "\"external\":%s%s%s%s}",
               state, path, s.segments, (unsigned long long)s.frames, s.seconds,
               (unsigned long long)s.bytes, (unsigned long long)s.dropped,
               s.external ? "true" : "false", message ? ",\"message\":\"" : "", message ? text : "",
               message ? "\"" : "");
}

// Queues the pending repeats; false when they stay pending.
bool flush_repeats(bool wait)
{
    if (!rc.repeats)
        return true;
    // If there is no room the count is kept, and the next attempt sends it together with the
    // repeats added since.
    void *p = recorder_queue_reserve(rc.queue, REC_REPEAT, 8, 0, wait);
    if (!p)
        return false;
    uint64_t count = rc.repeats;
    std::memcpy(p, &count, 8);
    recorder_queue_commit(rc.queue);
    rc.repeats = 0;
    return true;
}

// Has the shape recorder_capture_frame takes as a callback, so pending repeats can be queued ahead
// of a new frame.
bool flush_repeats_nowait(void)
{
    return flush_repeats(false);
}

// Queues the record that starts a new file and notes its figures in `rc`. The picture is at least
// the configured canvas: a 640x480 screen with an 800x600 canvas gives 800x600. False can come
// after earlier steps have taken effect, so each caller must treat it as a failure.
bool begin_segment(uint32_t width, uint32_t height, uint32_t format, bool tables,
                   const display_t *d)
{
    // Pending repeats belong to the segment that is ending, so they have to be queued before the
    // new one.
    if (!flush_repeats(true))
        return false;
    if (rc.file_count >= MAX_FILES)
        return false;
    uint32_t number = rc.segment_number + 1;
    char path[1056];
    // The first file keeps the plain name; the second is "name-2.mkv", and so on.
    if (number == 1)
        std::snprintf(path, sizeof path, "%s.mkv", rc.base_path);
    else
        std::snprintf(path, sizeof path, "%s-%u.mkv", rc.base_path, number);
    const recorder_settings_t &set = recorder_settings;
    uint32_t cw = width > set.canvas_width ? width : set.canvas_width;
    uint32_t ch = height > set.canvas_height ? height : set.canvas_height;
    uint32_t klass = recorder_class_for(format, tables, set.rgb);
    uint32_t rate = set.audio ? audio_sink_rate() : 0;
    int channels = audio_sink_channels();
    // Just mono and stereo are recorded; any other channel count makes a segment without sound.
    if (channels != 1 && channels != 2)
        rate = 0;
    uint32_t dw = 0;
    uint32_t dh = 0;
    // Pixels that are not square get a display size with the right proportions: 320x200 with a 5:6
    // pixel gives 1600x1200, which is 4:3. Otherwise both stay 0.
    if (d && d->par_w && d->par_h && d->par_w != d->par_h) {
        dw = d->par_w * cw;
        dh = d->par_h * ch;
    }
    uint32_t path_len = (uint32_t)std::strlen(path);
    // Sized for the worst case of 4 bytes per pixel plus tables, so one whole frame fits the
    // queue. The pixel limit is tested before the value is cut to 32 bits.
    uint64_t frame = (uint64_t)ch * 4 * cw + REC_FRAME_TABLES_BYTES;
    if ((uint64_t)cw * ch > REC_MAX_PICTURE_PIXELS ||
        recorder_queue_grow(rc.queue, (uint32_t)frame) != 0)
        return false;
    // The 40 must equal sizeof seg, because the path is copied straight after it. The path has no
    // terminator; path_len gives its length.
    void *p = recorder_queue_reserve(rc.queue, REC_SEGMENT, 40 + path_len, 0, true);
    if (!p)
        return false;
    rec_segment_t seg = {
        cw, ch, dw, dh, klass, rc.divisor, rate, rate ? (uint32_t)channels : 0, number, path_len};
    std::memcpy(p, &seg, sizeof seg);
    std::memcpy((uint8_t *)p + sizeof seg, path, path_len);
    recorder_queue_commit(rc.queue);
    rc.segment_number = number;
    rc.seg_width = cw;
    rc.seg_height = ch;
    rc.seg_class = klass;
    rc.audio_rate = rate;
    rc.audio_channels = (uint32_t)channels;
    // The grown array is stored even if copying the name fails, since realloc has already released
    // the old one.
    auto **grown = (char **)std::realloc(rc.files, (rc.file_count + 1) * sizeof(char *));
    if (grown)
        rc.files = grown;
    char *copy = grown ? util_strdup(path) : nullptr;
    if (!copy)
        return false;
    rc.files[rc.file_count++] = copy;
    recorder_capture_restart(&rc.capture);
    log_printf(category(), 1, "segment %u: %s, %ux%u class %u, audio %u Hz x %d", number, path, cw,
               ch, klass, rate, rate ? channels : 0);
    return true;
}

// The current display's figures for a new segment, the open segment's
// where it has none.
bool begin_segment_for_display(void)
{
    display_t *d = system_display();
    if (!d)
        return begin_segment(rc.seg_width, rc.seg_height, DISPLAY_8BPP_CLUT, false, nullptr);
    return begin_segment(d->width ? d->width : rc.seg_width, d->height ? d->height : rc.seg_height,
                         d->format, has_tables(d), d);
}

// Sets or clears both hooks together, so frames and sound start and stop as one.
void hooks_install(bool on)
{
    scheduler_set_frame_hook(on ? recorder_on_frame : nullptr);
    audio_sink_set_record_hook(on ? recorder_on_audio : nullptr);
}

// Ends the recording: the writer closes the last file. Answers the writer's
// error code with its text in error.
int finish(char *error, size_t capacity)
{
    // The order matters: remaining repeats, then the stop record, then deleting the queue, which
    // yields the final counters and the error text. The file list is left for the caller to free
    // or hand over.
    flush_repeats(true);
    if (recorder_queue_reserve(rc.queue, REC_STOP, 0, 0, true))
        recorder_queue_commit(rc.queue);
    recorder_writer_counters_t counters = {};
    char text[200] = "";
    recorder_queue_delete(rc.queue, &counters, text, sizeof text);
    rc.queue = nullptr;
    rc.last_bytes = counters.bytes;
    // Copied while the list still exists, so the status can name the file after the list is freed.
    if (rc.file_count)
        std::snprintf(rc.last_path, sizeof rc.last_path, "%s", rc.files[rc.file_count - 1]);
    hooks_install(false);
    recorder_capture_free(&rc.capture);
    rc.active = rc.suspended = 0;
    log_printf(category(), 1, "stopped: %llu frames, %llu bytes, %llu dropped",
               (unsigned long long)rc.frames, (unsigned long long)counters.bytes,
               (unsigned long long)rc.dropped);
    util_message(error, capacity, "%s", text);
    return counters.error;
}

const char *failure_text(const char *text)
{
    return text[0] ? text : "the recorder failed";
}

// Ends the recording after an error met while running. Both events go out before the list is
// freed, because their segment count is taken from it.
void fail(void)
{
    char text[200];
    finish(text, sizeof text);
    log_printf(category(), 0, "recording stopped: %s", text);
    emit_state("error", failure_text(text));
    emit_state("stopped");
    free_files();
}

// Reads the error from the writer's counters, which is how a failure after queueing becomes known
// here.
bool writer_failed(void)
{
    recorder_writer_counters_t counters;
    recorder_queue_stats(rc.queue, &counters);
    return counters.error != 0;
}

// A smaller screen still fits the open segment; a larger one or a different pixel class does not.
bool screen_fits(const display_t *d)
{
    return d->width <= rc.seg_width && d->height <= rc.seg_height &&
           recorder_class_matches(rc.seg_class, d->format, has_tables(d));
}

// Picks a power of two from 8 MiB to 512 MiB, or else 1 GiB, that holds two frames and 64 KiB
// more. A 2560x1440 canvas takes 14745600 bytes a frame, so two of them need at least 32 MiB.
uint32_t ring_size_for(const display_t *d)
{
    uint64_t w =
        d->width > recorder_settings.canvas_width ? d->width : recorder_settings.canvas_width;
    uint64_t h =
        d->height > recorder_settings.canvas_height ? d->height : recorder_settings.canvas_height;
    uint64_t need = h * 4 * w + REC_FRAME_TABLES_BYTES;
    uint64_t screen =
        (uint64_t)d->height * recorder_row_bytes(d->format, d->width) + REC_FRAME_TABLES_BYTES;
    if (screen > need)
        need = screen;
    // Two frames, each rounded up to 16 bytes: a need of 100 gives 224, twice 112.
    uint64_t room = (2 * need + 30) & ~(uint64_t)15;
    for (uint64_t size = MIN_RING; size <= (512u << 20); size *= 2)
        if (size >= room + 65536)
            return (uint32_t)size;
    return 1u << 30;
}

// The file a start made for its default name, known by its identity so that
// a failed start removes that file and never one put at the name since.
struct made_file_t {
    // Null when the start made no file. Otherwise it points into the caller's name buffer, which
    // must outlive this record.
    const char *path;
    uint64_t device, inode;
};

// Makes the file for a default name in path exclusively, its name changed to
// the first free numbered one when taken; false with the message in error.
bool make_default_file(char *path, size_t size, made_file_t *made, char *error, size_t capacity)
{
    // The path must already end in a four-character extension. Both parts are copied because the
    // chosen name is written back over `path`.
    std::string stem(path, std::strlen(path) - 4);
    std::string ext(path + stem.size());
    // A new recording: content of the user's own, 0666 under the umask.
    int fd = hostfs_create_numbered(stem.c_str(), ext.c_str(), path, size, HOSTFS_OWN_CONTENT);
    struct stat st = {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        close(fd);
        *made = {path, uint64_t(st.st_dev), uint64_t(st.st_ino)};
        return true;
    }
    // errno is read before close can change it.
    int e = fd < 0 ? -fd : errno;
    if (fd >= 0)
        close(fd);
    util_message(error, capacity, "cannot create '%s%s': %s", stem.c_str(), ext.c_str(),
                 std::strerror(e));
    return false;
}

// Opens the file a user named as the writer will (in place: what it
// captured is the user's, never held under a temporary), so that a start
// that cannot write it fails saying why rather than answering as if
// recording; false with the message in error. A file that was not there
// is made here, and a failed start takes it away.
bool open_named_file(const char *path, made_file_t *made, char *error, size_t capacity)
{
    if (output_door_check(path, OUTPUT_DOOR_REPLACE, error, capacity) != 0)
        return false;
    struct stat st = {};
    // Looked up before the open, because the open creates a missing file and the difference would
    // be lost.
    bool existed = stat(path, &st) == 0;
    // A pipe or a device is the writer's to open: it may wait for a reader.
    if (existed && !S_ISREG(st.st_mode))
        return true;
    int fd = output_door_open_in_place(path, HOSTFS_OWN_CONTENT, false, error, capacity);
    if (fd < 0)
        return false;
    // Recorded just for a file that was not there before, so a failed start cannot remove an older
    // recording of the user's.
    if (!existed && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        *made = {path, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    close(fd);
    return true;
}

void remove_made_file(const made_file_t *made)
{
    if (made->path)
        hostfs_remove_made_id(made->path, made->device, made->inode);
}

}  // namespace

// Null or an empty folder returns to the built-in default at the next recorder_default_path. The
// pointer in `rc` refers to this string's storage, so it is renewed with each assignment.
void recorder_set_default_dir(const char *folder)
{
    host_default_dir = folder ? folder : "";
    rc.default_dir = host_default_dir.empty() ? nullptr : host_default_dir.c_str();
}

// Makes "model-YYYYMMDD-HHMMSS.mkv" in local time within the default folder, with "machine" for a
// missing model. False means the folder and name could not be joined or did not fit `out`.
bool recorder_default_path(char *out, size_t capacity)
{
    if (!rc.default_dir)
        rc.default_dir = DEFAULT_DIR;
    const char *model = system_model_id();
    if (!model || !*model)
        model = "machine";
    time_t t = time(nullptr);
    struct tm local;
    char stamp[32];
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    char name[512];
    std::snprintf(name, sizeof name, "%s-%s.mkv", model, stamp);
    char joined[1024];
    if (!util_path_join(joined, sizeof joined, rc.default_dir, name))
        return false;
    // snprintf returns the full length, so a cut-off path counts as failure.
    return std::snprintf(out, capacity, "%s", joined) < (int)capacity;
}

int recorder_start(const char *path, char *error, size_t capacity)
{
    if (rc.active) {
        util_message(error, capacity, "already recording to '%s'", current_file());
        return -1;
    }
    if (!system_exists()) {
        util_message(error, capacity, "no machine");
        return -1;
    }
    display_t *d = system_display();
    if (!display_usable(d)) {
        util_message(error, capacity, "the machine has no screen");
        return -1;
    }
    char chosen[1024];
    bool by_default = !path || !*path;
    if (!by_default) {
        // Keeps room for segment numbers: at most 1007 characters, less ".mkv", plus "-4096.mkv"
        // still fits the 1056 bytes of a segment path.
        if (std::strlen(path) >= 1008) {
            util_message(error, capacity, "path too long");
            return -1;
        }
        std::snprintf(chosen, sizeof chosen, "%s", path);
    } else if (!recorder_default_path(chosen, sizeof chosen)) {
        util_message(error, capacity, "a path is required (none is the default on this platform)");
        return -1;
    }
    // Later steps cut four characters off the end to get the base name, so the ending has to be
    // checked first.
    if (!util_str_ends_with_ci(chosen, ".mkv")) {
        util_message(error, capacity, "path must end in .mkv (got '%s')", chosen);
        return -1;
    }
    // A file in the host's data folder (the default's is) needs that folder.
    std::string why;
    if (platform_file_area_make(chosen, &why) != 0) {
        util_message(error, capacity, "%s", why.c_str());
        return -1;
    }
    int e = hostfs_mkdir_parent(chosen);
    if (e < 0) {
        util_message(error, capacity, "cannot create the directory for '%s': %s", chosen,
                     std::strerror(-e));
        return -1;
    }
    // The default name carries the time to the second only: a recording
    // begun in the same second, or by another run, keeps its file and this
    // one takes the next free number, made here so that no other can take it.
    made_file_t made = {};
    if (by_default && !make_default_file(chosen, sizeof chosen, &made, error, capacity))
        return -1;
    if (!by_default && !open_named_file(chosen, &made, error, capacity))
        return -1;
    // The previous list is given up here, after all checks have passed, so a refused start does
    // not lose it.
    free_files();
    char last_path[sizeof rc.last_path];
    std::memcpy(last_path, rc.last_path, sizeof last_path);
    const char *default_dir = rc.default_dir;
    // The capture's memory is released before the memset, which would otherwise erase the pointers
    // to it. last_path and default_dir are saved around it because they outlive a recording.
    recorder_capture_free(&rc.capture);
    std::memset(&rc, 0, sizeof rc);
    std::memcpy(rc.last_path, last_path, sizeof last_path);
    rc.default_dir = default_dir;
    std::snprintf(rc.base_path, sizeof rc.base_path, "%.*s", (int)(std::strlen(chosen) - 4),
                  chosen);
    // Setting 1 keeps every second frame, 2 every fourth, and other values all of them.
    rc.divisor = recorder_settings.rate == 1 ? 2 : recorder_settings.rate == 2 ? 4 : 1;
    // Gives 60, 30 or 15 kept frames, which is 60 machine frames in each case.
    rc.repeat_limit = 60 / rc.divisor;

    uint32_t size = ring_size_for(d);
    bool threaded = recorder_settings.threaded;
    recorder_writer_t *writer = recorder_writer_create();
    rc.queue =
        writer ? recorder_queue_create(writer, size, threaded, recorder_settings.block) : nullptr;
    // Without a thread the recording still works, with the coding done by the caller, so this is
    // tried before giving up.
    if (writer && !rc.queue && threaded) {
        log_printf(category(), 1, "no recorder thread: coding on the emulator thread");
        threaded = false;
        rc.queue = recorder_queue_create(writer, size, false, recorder_settings.block);
    }
    if (!rc.queue) {
        recorder_writer_delete(writer);
        remove_made_file(&made);
        util_message(error, capacity, "out of memory, or no thread for the recorder");
        return -1;
    }
    rc.active = 1;
    // On failure finish runs first, so the queue and its writer are done with the file before it
    // is removed.
    if (!begin_segment(d->width, d->height, d->format, has_tables(d), d)) {
        char ignored[200];
        finish(ignored, sizeof ignored);
        free_files();
        remove_made_file(&made);
        util_message(error, capacity, "could not open '%s'", chosen);
        return -1;
    }
    // Catches an error the writer has already reported, so the start can answer with its text. One
    // that comes later is found by recorder_on_frame.
    if (writer_failed()) {
        char text[200];
        finish(text, sizeof text);
        free_files();
        remove_made_file(&made);
        util_message(error, capacity, "%s", text[0] ? text : "cannot write the file");
        return -1;
    }
    rc.last_status_ms = now_ms();
    // Installed last, so that no frame or sound arrives while the recorder is half built.
    hooks_install(true);
    log_printf(category(), 1, "recording to %s (rate 1/%u, %s, %s)", chosen, rc.divisor,
               threaded ? "threaded" : "inline", recorder_settings.block ? "blocking" : "dropping");
    emit_state("started");
    return 0;
}

// Returns 0 even if the writer failed; that goes out as an "error" event. With both `files` and
// `count` given, the caller takes over the array and its strings; otherwise they are freed.
int recorder_stop(char ***files, uint64_t *count, char *error, size_t capacity)
{
    if (!rc.active) {
        util_message(error, capacity, "not recording");
        return -1;
    }
    char text[200];
    if (finish(text, sizeof text) != 0)
        emit_state("error", failure_text(text));
    emit_state("stopped");
    if (files && count) {
        *files = rc.files;
        *count = rc.file_count;
        rc.files = nullptr;
        rc.file_count = 0;
    } else {
        free_files();
    }
    return 0;
}

int recorder_suspend(char *error, size_t capacity)
{
    if (!rc.active) {
        util_message(error, capacity, "not recording");
        return -1;
    }
    if (rc.suspended)
        return 0;
    flush_repeats(true);
    if (recorder_queue_reserve(rc.queue, REC_SUSPEND, 0, 0, true))
        recorder_queue_commit(rc.queue);
    // Waits until the queued records are dealt with, so the check below also sees an error from
    // closing the file.
    recorder_queue_drain(rc.queue);
    if (writer_failed()) {
        // Ends the whole recording, not just the suspend, so a later resume answers "not
        // recording".
        fail();
        util_message(error, capacity, "the recorder failed");
        return -1;
    }
    rc.suspended = 1;
    rc.capture.valid = 0;
    log_printf(category(), 1, "suspended: %s closed after %llu frames", current_file(),
               (unsigned long long)rc.frames);
    emit_state("suspended");
    return 0;
}

int recorder_resume(char *error, size_t capacity)
{
    if (!rc.active) {
        util_message(error, capacity, "not recording");
        return -1;
    }
    if (!rc.suspended)
        return 0;
    if (!begin_segment_for_display()) {
        fail();
        util_message(error, capacity, "could not start the next segment");
        return -1;
    }
    // Cleared once the new segment is queued; until then the hooks ignore frames and sound.
    rc.suspended = 0;
    emit_state("segment");
    return 0;
}

// Works during and after a recording. The path is borrowed from `rc` and must be copied if it is
// to outlive the file list or the next start.
void recorder_status(recorder_status_t *out)
{
    out->active = rc.active;
    out->suspended = rc.suspended && rc.active;
    out->external = rc.external && rc.active;
    out->path = current_file();
    out->frames = rc.frames;
    out->units = rc.units;
    // Each kept frame stands for `divisor` machine frames, so 300 frames at divisor 2 last 600
    // frame periods. A divisor of 0, before the first start, counts as 1.
    out->seconds = (double)(rc.divisor > 1 ? rc.divisor : 1) * (double)rc.frames *
                   (double)RECORDER_FRAME_NS / 1e9;
    if (rc.queue) {
        recorder_writer_counters_t counters;
        recorder_queue_stats(rc.queue, &counters);
        out->bytes = counters.bytes;
    } else {
        out->bytes = rc.last_bytes;
    }
    out->dropped = rc.dropped;
    out->segments = (uint32_t)rc.file_count;
}

bool recorder_active(void)
{
    return rc.active;
}

bool recorder_suspended(void)
{
    return rc.suspended;
}

// Affects just the running queue; the next start takes its mode from recorder_settings again.
void recorder_set_block(bool block)
{
    if (rc.queue && rc.active)
        recorder_queue_set_block(rc.queue, block);
}

// Handles one machine frame: it ends as a captured picture or as one more repeat, so the recording
// keeps its length even when the picture could not be taken.
void recorder_on_frame(void)
{
    if (!rc.active || rc.suspended)
        return;
    rc.units++;
    // The writer may have failed on earlier records, so this is asked before more work is queued.
    if (writer_failed()) {
        fail();
        return;
    }
    // At divisor 2 the units 2, 4, 6 and so on pass, and the others are not counted as frames.
    if (rc.units % rc.divisor)
        return;
    display_t *d = system_display();
    // A missing screen, or rows shorter than their format needs, cannot be read, so the last
    // picture is repeated.
    bool repeat = !display_usable(d) || d->stride < recorder_row_bytes(d->format, d->width);
    bool dropped = false;
    if (!repeat) {
        rc.external = d->external;
        // At full rate an external display is captured on even units; the odd ones repeat the
        // picture before.
        if (d->external && rc.divisor == 1 && (rc.units & 1))
            repeat = true;
    }
    if (!repeat) {
        // Runs before the size check and the capture, so both see the display as it leaves it.
        if (d->prepare)
            d->prepare(d->prepare_user);
        if (!screen_fits(d)) {
            if (begin_segment(d->width, d->height, d->format, has_tables(d), d)) {
                emit_state("segment");
            } else {
                // The recording goes on with a repeat, and the next kept frame tries again.
                emit_state("error", "could not start the next segment");
                repeat = true;
            }
        }
    }
    if (!repeat) {
        recorder_capture_result_t r =
            recorder_capture_frame(&rc.capture, rc.queue, d, flush_repeats_nowait);
        // Anything but a captured picture becomes a repeat; a dropped one is also counted in
        // `dropped`.
        repeat = r != CAPTURE_CAPTURED;
        dropped = r == CAPTURE_DROPPED;
    }
    if (repeat)
        rc.repeats++;
    if (dropped)
        rc.dropped++;
    rc.frames++;
    // Sends a long run of repeats on now and then, so a still screen does not hold the file back.
    // When the queue is full the count stays and the next kept frame tries again.
    if (rc.repeats >= rc.repeat_limit) {
        void *p = recorder_queue_reserve(rc.queue, REC_REPEAT, 8, 0, false);
        if (p) {
            uint64_t count = rc.repeats;
            std::memcpy(p, &count, 8);
            recorder_queue_commit(rc.queue);
            rc.repeats = 0;
        }
    }
    double now = now_ms();
    if (now - rc.last_status_ms >= 1000.0) {
        rc.last_status_ms = now;
        emit_state("recording");
    }
}

// Queues one packet of samples, copied so the caller's buffer is free on return. It never waits
// for room: a packet that does not fit is left out.
void recorder_on_audio(const int16_t *samples, int frames, int channels, uint32_t rate, int volume)
{
    if (!rc.active || rc.suspended || frames <= 0 || channels <= 0 || !rc.audio_rate || !samples)
        return;
    // Repeats stand for time before this sound, so they must be queued first; if they cannot be,
    // the packet is dropped.
    if (!flush_repeats(false))
        return;
    // Two bytes a sample: 512 stereo frames make 2048. The payload limit is tested before the size
    // is cut to 32 bits.
    uint64_t bytes = (uint64_t)frames * (uint64_t)channels * 2;
    if (sizeof(rec_audio_t) + bytes > REC_MAX_PAYLOAD)
        return;
    auto *p = (uint8_t *)recorder_queue_reserve(rc.queue, REC_AUDIO,
                                                (uint32_t)(sizeof(rec_audio_t) + bytes), 0, false);
    if (!p)
        return;
    rec_audio_t head = {rate, (uint16_t)channels, (uint16_t)(volume & 7), (uint32_t)frames, 0};
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + sizeof head, samples, bytes);
    recorder_queue_commit(rc.queue);
}

// A restored machine with the same sound and a screen that still fits continues in the open file;
// any other boot begins a new segment.
void recorder_machine_booted(bool restored)
{
    if (!rc.active || rc.suspended)
        return;
    uint32_t rate = audio_sink_rate();
    // The channel count matters just while there is a rate; a silent sink with another count is no
    // change.
    bool sound_changed =
        recorder_settings.audio &&
        (rate != rc.audio_rate || (rate && (uint32_t)audio_sink_channels() != rc.audio_channels));
    display_t *d = system_display();
    if (restored && d && display_usable(d) && screen_fits(d) && !sound_changed) {
        recorder_capture_restart(&rc.capture);
        return;
    }
    if (!begin_segment_for_display()) {
        fail();
        return;
    }
    emit_state("segment");
}

// Does nothing when idle. There is no caller to answer, so a writer error goes out as an event
// before "stopped".
void recorder_shutdown(void)
{
    if (!rc.active)
        return;
    char text[200];
    if (finish(text, sizeof text) != 0)
        emit_state("error", failure_text(text));
    emit_state("stopped");
}
