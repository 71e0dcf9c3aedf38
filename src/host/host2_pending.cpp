// Stand-ins for the machine configuration, the video/audio/input operations
// and the media bays of a core (declared in host2_pending.h): just enough for
// a core to boot a recognised ROM from its system folder, show its screen
// and play its sound. Delete this file when those modules land.
#include "host/host2_pending.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/config/machine_boot.h"
#include "core/config/rom.h"
#include "core/object/value.h"
#include "core/peripherals/nubus/display.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/core/core_life.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"
#include "host/host_audio.h"
#include "host/host_refresh.h"

namespace {

// A missing path and a directory both give false. stat follows symbolic links, so a link to a ROM
// file counts as a file.
bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fails with -1 until core_refresh_frame has made a picture. The record borrows inst->frame
// instead of copying it: a later refresh overwrites the pixels, and one that has to enlarge the
// buffer may move it and leave this pointer dangling.
int video_op(core_instance_t *inst, core_video_frame_t *out)
{
    if (!inst || !out || !inst->frame || inst->frame_width <= 0 || inst->frame_height <= 0)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->pixels = inst->frame;
    out->width = out->width2 = (uint32_t)inst->frame_width;
    out->height = out->height2 = (uint32_t)inst->frame_height;
    // Four bytes per pixel with no gap between rows, just as core_refresh_frame writes them: 640
    // pixels make a stride of 2560.
    out->stride = out->width * 4;
    out->format = 1;
    out->aspect = inst->frame_aspect > 0 ? inst->frame_aspect : 4.0 / 3.0;
    out->serial = inst->frame_serial;
    return 0;
}

// Reports two channels whatever the machine plays, because the ring hands out stereo frames. The
// last field is the rounded number of frames per picture at 60.15 pictures a second: a rate of
// 48000 gives 798.
int audio_format_op(core_instance_t *inst, core_audio_format_t *out)
{
    if (!inst || !out)
        return -1;
    *out = {inst->sample_rate, 2, 1, (uint32_t)std::lround(inst->sample_rate / 60.15)};
    return 0;
}

int audio_pull_op(core_instance_t *inst, int16_t *buffer, int frames)
{
    if (!inst || !buffer || frames <= 0)
        return 0;
    // While the core is stopped or paused the ring is not touched, so queued sound is not used up.
    // The caller still gets a full buffer, of silence, at 4 bytes per frame (two 16-bit channels).
    if (inst->started && !inst->paused)
        return host_audio_pull(buffer, frames);
    std::memset(buffer, 0, (size_t)frames * 4);
    return frames;
}

void input_op(core_instance_t *inst, const core_input_event_t *event)
{
    if (!inst || !event || !inst->started)
        return;
    // The lock covers both the test for the current instance and the key event, so nobody else
    // holding core_mutex() can come between them. Events other than type 2 with a code from 0 to
    // 127 are dropped.
    std::lock_guard<std::mutex> guard(core_mutex());
    if (core_current_instance() == inst && event->type == 2 && event->code >= 0 &&
        event->code < 128)
        (void)system_key_event(event->code, event->pressed != 0);
}

void release_inputs_op(core_instance_t *) {}

int mount_op(core_instance_t *, const char *, const char *, int)
{
    return -1;
}

int eject_op(core_instance_t *, const char *)
{
    return -1;
}

int write_protect_op(core_instance_t *, const char *, int)
{
    return -1;
}

int bay_list_op(core_instance_t *, bay_info_t *, int)
{
    return -1;
}

// Returns 11, the length of the text without its terminator, even when buffer is null or too
// short. A result not below size therefore tells the caller that the copy was cut.
int media_state_json_op(core_instance_t *, char *buffer, size_t size)
{
    const char doc[] = "{\"bays\":[]}";
    if (buffer && size)
        std::snprintf(buffer, size, "%s", doc);
    return (int)sizeof doc - 1;
}

// Indexes 0 and 2 have a ROM kind of their own and any other index counts as 68K. The folder scan
// in core_load_config uses this to pass over ROMs of another family.
uint32_t core_family(uint32_t index)
{
    return index == 0 ? ROM_KIND_LISA : index == 2 ? ROM_KIND_PPC : ROM_KIND_MAC68K;
}

}  // namespace

void core_fill_media_slots(core_ops_t *ops)
{
    ops->video = video_op;
    ops->audio_format = audio_format_op;
    ops->audio_pull = audio_pull_op;
    ops->input = input_op;
    ops->release_inputs = release_inputs_op;
    ops->mount = mount_op;
    ops->eject = eject_op;
    ops->write_protect = write_protect_op;
    ops->bay_list = bay_list_op;
    ops->media_state_json = media_state_json_op;
}

void core_media_place_initial(core_instance_t *) {}

// The list comes back empty and the flag is left as it was, so the caller has to initialise the
// flag itself.
void core_media_prepare_start(core_instance_t *, std::vector<core_prepared_media_t> *list, bool *)
{
    list->clear();
}

int core_media_insert(const char *, const char *, int, char *message, size_t size)
{
    if (message && size)
        std::snprintf(message, size, "no active machine or invalid media path");
    return -1;
}

int core_bay_read_only(const core_instance_t *, const char *)
{
    return 0;
}

void core_bay_unmount(core_instance_t *, const char *) {}

void core_offer_rom_dir(const char *) {}

// The rom_file option, else the first file of system_dir that the known-ROM
// table lists with a model of this core.
bool core_load_config(core_instance_t *inst, std::string *model, std::string *rom, std::string *)
{
    const char *file = option_get(inst, "rom_file", "");
    // Core 0 asks for "lisa" by default, so its scan accepts only a ROM that lists that model. The
    // other cores start from "auto", and an empty option means the same.
    const char *wanted = option_get(inst, "model", inst->core_index == 0 ? "lisa" : "auto");
    bool automatic = !*wanted || std::strcmp(wanted, "auto") == 0;
    if (*file) {
        std::string path = file[0] == '/' ? file : inst->system_dir + "/" + file;
        // A ROM named by the option is taken without consulting the known-ROM table. If no such
        // file exists, the search falls through to the folder scan.
        if (is_file(path)) {
            *rom = path;
            *model = automatic ? core_default_model(inst->core_index) : wanted;
            return true;
        }
    }
    int scanned = 0;
    if (DIR *d = inst->system_dir.empty() ? nullptr : opendir(inst->system_dir.c_str())) {
        // readdir promises no order, so with several matching ROMs the one chosen depends on the
        // file system.
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string path = inst->system_dir + "/" + e->d_name;
            rom_file_info_t info;
            if (!is_file(path) || rom_identify_file(path.c_str(), &info) != 0)
                continue;
            // Counts each file that could be identified, matching or not, so that the error text
            // can tell an empty folder from one holding only unsuitable ROMs.
            scanned++;
            if (!info.known || !info.known->models ||
                info.info.kind != core_family(inst->core_index))
                continue;
            // In automatic mode the first listed model that this core offers wins. Otherwise a
            // listed name must equal the option exactly, including case.
            for (const char *const *m = info.known->models; *m; m++)
                if (automatic ? core_model_is_choice(*m, inst->core_index)
                              : std::strcmp(*m, wanted) == 0) {
                    *model = *m;
                    *rom = path;
                    closedir(d);
                    return true;
                }
        }
        closedir(d);
    }
    inst->last_error = std::string("No compatible ROM found in system_dir for ") +
                       (inst->ops ? inst->ops->id : "vurar_are") + ". ";
    if (scanned == 0)
        inst->last_error += "No ROM files are installed in Emulation Resources yet.";
    else
        inst->last_error += "Scanned " + std::to_string(scanned) +
                            " file(s) but none matched a supported Apple ROM checksum.";
    return false;
}

// The request stores the model and ROM pointers, not copies, so those strings must outlive it.
// Fields not set here stay zero or null, which leaves ram_kb at the model's default.
void core_machine_request_fill(const core_instance_t *inst, const char *model, const char *rom,
                               const char *rom2, bool appletalk, machine_request_t *request)
{
    *request = {};
    request->model_id = model;
    request->rom_path = rom;
    request->rom2_path = rom2 && *rom2 ? rom2 : nullptr;
    request->display_mode = option_get(inst, "display_mode", "auto");
    request->color_depth = option_get(inst, "color_depth", "auto");
    request->appletalk = appletalk;
}

int core_create_machine(const machine_request_t *request, char *message, size_t size)
{
    machine_boot_request_t boot = {};
    boot.model = request->model_id;
    boot.rom = request->rom_path;
    boot.rom2 = request->rom2_path;
    boot.ram_kb = request->ram_kb;
    boot.video_sense = -1;
    value_t error = machine_boot_resolve(&boot);
    bool ok = error.kind == VK_NONE;
    // The text is copied out before value_free, since it may belong to the error value.
    if (!ok && message && size)
        std::snprintf(message, size, "%s", value_text(&error) ? value_text(&error) : "");
    value_free(&error);
    if (!ok)
        return -1;
    // Reached only after a successful boot, so a failed one does not start the scheduler.
    core_scheduler_ensure_running();
    return 0;
}

const char *core_active_monitor_name(void)
{
    return "default";
}

int32_t core_active_monitor_sense(void)
{
    return -1;
}

void core_refresh_frame(core_instance_t *inst)
{
    display_t *d = system_screen_display();
    bool shows = d && display_shows(d) && d->stride;
    uint32_t w = shows ? d->width : 640, h = shows ? d->height : 480;
    size_t need = (size_t)w * h * 4;
    // The buffer only grows. If realloc fails, the old picture and its size stay valid, and the
    // dirty marks and any forced refresh are still pending for the next call.
    if (!inst->frame || inst->frame_capacity < need) {
        uint8_t *grown = (uint8_t *)std::realloc(inst->frame, need);
        if (!grown)
            return;
        inst->frame = grown;
        inst->frame_capacity = need;
    }
    // The forced-refresh request is taken first so that it is consumed even when no display shows.
    // A blank screen always counts as changed.
    bool changed = host_take_force_refresh() || !shows;
    if (shows) {
        for (int i = 0; i < 4; i++)
            changed |= d->dirty[i] != 0;
        for (uint32_t y = 0; y < h; y++)
            display_row_rgba(d, y, inst->frame + (size_t)y * w * 4);
        // Cleared only after all rows are converted, as these marks decide whether the serial
        // moves on.
        std::memset(d->dirty, 0, sizeof d->dirty);
    } else {
        // Without a display the picture is 640 by 480 in opaque black: zero colour bytes and an
        // alpha of 255.
        for (size_t i = 0; i < need; i += 4)
            std::memcpy(inst->frame + i, "\0\0\0\xff", 4);
    }
    inst->frame_width = (int32_t)w;
    inst->frame_height = (int32_t)h;
    // A pixel ratio part of zero counts as 1. With square pixels, 512 by 342 gives an aspect of
    // about 1.497.
    double pw = shows && d->par_w ? d->par_w : 1, ph = shows && d->par_h ? d->par_h : 1;
    inst->frame_aspect = (w * pw) / (h * ph);
    // The first picture always gets serial 1; after that an unchanged screen keeps its number, so
    // a reader can skip it.
    if (inst->frame_serial == 0 || changed)
        inst->frame_serial++;
}

void core_input_clear_held(void) {}
