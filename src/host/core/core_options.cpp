/*
 * Carries the host's settings and queries to a created core and hands results back as plain codes
 * and texts. Option texts stay on the instance, and a few also act at once on the audio side, the
 * pacing or the system folder. Work on the running machine takes core_mutex and goes ahead only
 * when the instance is the current one; volume and mute reach the host audio without that test.
 * Text and picture getters return the full size needed, so a host can measure first and copy
 * second.
 */
#include "host/core/core_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/network/afp_volume.h"
#include "core/network/atalk_control.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/core/core_av.h"
#include "host/core/core_life.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"
#include "host/core/host_machine_config.h"
#include "host/host_audio.h"
#include "host/host_config.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

float clamp_volume(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN counts as silent
}

// Text that does not fit is cut to size - 1 characters and still terminated, so a 300-character
// path leaves 255 in afp_share_path. A null source gives an empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Returns the whole length without the terminator even when the copy was cut: a 500-byte document
// with a 100-byte buffer copies 99 characters and returns 500. A null buffer or zero size only
// measures.
int copy_out(const std::string &doc, char *buffer, size_t size)
{
    if (buffer && size)
        std::snprintf(buffer, size, "%s", doc.c_str());
    return (int)doc.size();
}

int set_option_slot(core_instance_t *inst, const char *key, const char *value)
{
    if (!inst || !key || !*key)
        return -1;
    if (!value)
        value = "";
    // The text is stored before it is acted on, and a key without a descriptor is accepted too;
    // most keys go no further than this map.
    option_put(&inst->options, key, value);
    if (std::strcmp(key, "audio_volume") == 0) {
        inst->volume = core_volume_from_text(value);
        host_audio_set_volume(inst->volume);
    } else if (std::strcmp(key, "speed_mode") == 0) {
        // An instance that is not current keeps the text but leaves the pacing of the running
        // machine alone.
        std::lock_guard<std::mutex> guard(core_mutex());
        if (core_current_instance() == inst)
            host_set_speed_mode(value, inst->speed);
    } else if (std::strcmp(key, "emu.system_dir") == 0 || std::strcmp(key, "system_dir") == 0) {
        // The plug-in's "emu.system_dir" command arrives as "system_dir".
        inst->system_dir = value;
    }
    return 0;
}

int get_option_slot(core_instance_t *inst, const char *key, char *buffer, size_t size)
{
    if (!inst || !key || !*key)
        return -1;
    for (const auto &entry : inst->options)
        if (entry.first == key)
            return copy_out(entry.second, buffer, size);
    // A key that was never stored is an error; the descriptor's default is not looked up here.
    return -1;
}

void set_volume_slot(core_instance_t *inst, float volume)
{
    if (!inst)
        return;
    // Only the level in use changes; the stored audio_volume text stays as set_option last left
    // it.
    inst->volume = clamp_volume(volume);
    host_audio_set_volume(inst->volume);
}

void set_mute_slot(core_instance_t *inst, int flag)
{
    if (!inst)
        return;
    // Mute is kept apart from volume, so unmuting brings back the earlier level.
    inst->muted = flag != 0;
    host_audio_set_muted(inst->muted != 0);
}

int checkpoint_save(const char *path, std::string *error)
{
    if (!system_exists() || !path || !*path) {
        *error = "no active machine or invalid save path";
        return -1;
    }
    int status = system_checkpoint(path, 1);
    if (status != 0) {
        *error = "system_checkpoint failed (status " + std::to_string(status) + ")";
        return -1;
    }
    return 0;
}

int checkpoint_load(const char *path, std::string *error)
{
    config_t *restored = system_restore(path);
    if (!restored) {
        *error = std::string("system_restore failed for '") + path + "'";
        return -1;
    }
    // A failed restore has already returned, so this point has a configuration to boot. The
    // scheduler is checked last because it belongs to the machine booted here.
    system_boot(restored, true, &host_config()->pacing);
    core_scheduler_ensure_running();
    return 0;
}

// Save and load on the current instance: a failure's message (or the
// fallback) becomes the last error.
int checkpoint_slot(core_instance_t *inst, const char *path, int (*op)(const char *, std::string *),
                    const char *fallback)
{
    std::lock_guard<std::mutex> guard(core_mutex());
    // An instance that is not current gets -1 without a new message, so last_error may still hold
    // an older one.
    if (core_current_instance() != inst)
        return -1;
    std::string error;
    if (op(path, &error) != 0) {
        inst->last_error = error.empty() ? fallback : error;
        return -1;
    }
    return 0;
}

int save_slot(core_instance_t *inst, const char *path)
{
    // Saving needs a started instance, while load_slot does without that test and relies on the
    // check for the current instance.
    if (!inst || !path || !*path || !inst->started)
        return -1;
    return checkpoint_slot(inst, path, checkpoint_save, "save checkpoint failed");
}

int load_slot(core_instance_t *inst, const char *path)
{
    if (!inst || !path || !*path)
        return -1;
    if (checkpoint_slot(inst, path, checkpoint_load, "load checkpoint failed") != 0)
        return -1;
    // Reached only after a successful load, when the guard in checkpoint_slot has already released
    // core_mutex.
    host_audio_reset();
    core_frame_refresh(inst);
    return 0;
}

int screenshot_slot(core_instance_t *inst, uint8_t *buffer, size_t size, int *width, int *height)
{
    if (!inst || !inst->frame || inst->frame_width <= 0 || inst->frame_height <= 0)
        return -1;
    if (width)
        *width = inst->frame_width;
    if (height)
        *height = inst->frame_height;
    // Four bytes per RGBA pixel: 640x480 needs 1228800. A buffer that is too small is left
    // untouched, but the size is still returned.
    size_t bytes = (size_t)inst->frame_width * (size_t)inst->frame_height * 4;
    if (buffer && size >= bytes)
        std::memcpy(buffer, inst->frame, bytes);
    return (int)bytes;
}

const char *flag(bool on)
{
    return on ? "true" : "false";
}

int status_json_slot(core_instance_t *inst, char *buffer, size_t size)
{
    if (!inst)
        return -1;
    core_status_t s = {};
    {
        // The lock covers only the snapshot, which holds copies of its texts, so the document is
        // built without blocking the machine. For an instance that is not current, s stays zero
        // and the counters read 0.
        std::lock_guard<std::mutex> guard(core_mutex());
        if (core_current_instance() == inst)
            core_status_snapshot(&s);
    }
    auto num = [](uint64_t v) { return std::to_string(v); };
    std::string d = "{\"core_id\":\"";
    json_escape_text(inst->ops ? inst->ops->id : "", &d);
    d += "\",\"runtime_version\":\"";
    json_escape_text(CORE_RUNTIME_VERSION, &d);
    d += "\",\"model\":\"";
    json_escape_text(s.has_machine ? s.model_id : inst->model_id.c_str(), &d);
    d += "\",\"ram_kb\":" + num(s.ram_kb);
    d += std::string(",\"started\":") + flag(inst->started);
    d += std::string(",\"paused\":") + flag(inst->paused);
    d += std::string(",\"is_ppc\":") + flag(s.is_ppc);
    d += ",\"frames_stepped\":" + num(inst->frames_stepped);
    d += ",\"cpu_instructions\":" + num(s.instructions);
    d += ",\"cpu_cycles\":" + num(s.cycles);
    d += ",\"width\":" + std::to_string(inst->frame_width);
    d += ",\"height\":" + std::to_string(inst->frame_height);
    d += ",\"audio_pushed_frames\":" + num(host_audio_pushed_frames());
    d += ",\"audio_src_rate\":" + num(host_audio_guest_rate());
    // The backend in use is a fixed text; the requested one below repeats the option.
    d += ",\"execution_backend\":\"native_predecoded\"";
    d += ",\"execution_backend_requested\":\"";
    json_escape_text(option_get(inst, "execution_backend", "native_predecoded"), &d);
    d += "\",\"wasm_jit_ready\":true";
    d += ",\"launch_mode\":\"";
    json_escape_text(option_get(inst, "launch_mode", "game"), &d);
    d += "\",\"desktop_mode_ready\":true";
    d += ",\"fdd_reads\":" + num(s.fdd_reads);
    d += ",\"hdd_reads\":" + num(s.hdd_reads);
    d += ",\"cd_reads\":" + num(s.cd_reads);
    d += std::string(",\"appletalk_enabled\":") + flag(s.appletalk);
    d += ",\"afp_share_path\":\"";
    json_escape_text(s.afp_share_path, &d);
    d += "\",\"active_monitor\":\"";
    json_escape_text(s.active_monitor, &d);
    d += "\",\"active_monitor_sense\":" + std::to_string(s.active_monitor_sense);
    d += "}";
    return copy_out(d, buffer, size);
}

const char *last_error_slot(core_instance_t *inst)
{
    // The pointer refers to the instance's own string and goes stale when that message changes or
    // the instance is destroyed.
    return inst ? inst->last_error.c_str() : "";
}

}  // namespace

bool core_text_is_true(const char *text)
{
    // The match is case-sensitive, so "True", "ON" and "yes" are all false.
    return text && (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0 ||
                    std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "on") == 0);
}

float core_volume_from_text(const char *text)
{
    // Parsing stops at the first character that is not a digit: "50%" gives 0.5, "150" is clamped
    // to 1, and null or a word gives 0, which is silence.
    return clamp_volume((float)std::strtol(text ? text : "", nullptr, 10) / 100.0f);
}

void core_status_snapshot(core_status_t *out)
{
    *out = {};
    config_t *machine = system_config_peek();
    if (!machine)
        return;
    out->has_machine = 1;
    scheduler_t *s = machine->scheduler;
    out->scheduler_running = scheduler_is_running(s);
    out->is_ppc = system_is_ppc();
    copy_text(out->model_id, sizeof out->model_id, system_model_id());
    // Whole kilobytes: a ram_size of 4194304 gives 4096.
    out->ram_kb = machine->ram_size / 1024;
    out->instructions = s ? scheduler_instr_count(s) : 0;
    out->cycles = s ? scheduler_now(s) : 0;
    uint64_t reads[SYSTEM_DRIVE_CLASSES], writes[SYSTEM_DRIVE_CLASSES];
    system_drive_stats(reads, writes);
    out->fdd_reads = reads[SYSTEM_DRIVES_FLOPPY];
    out->fdd_writes = writes[SYSTEM_DRIVES_FLOPPY];
    out->hdd_reads = reads[SYSTEM_DRIVES_HD];
    out->hdd_writes = writes[SYSTEM_DRIVES_HD];
    out->cd_reads = reads[SYSTEM_DRIVES_CD];
    out->floppy_state[0] = (uint8_t)system_floppy_state(0);
    out->floppy_state[1] = (uint8_t)system_floppy_state(1);
    out->appletalk = atalk_enabled();
    // A negative slot means no volume of that name, and the path is then left empty.
    int slot = afp_volume_find("Shared");
    copy_text(out->afp_share_path, sizeof out->afp_share_path,
              slot >= 0 ? afp_volume_path(slot) : "");
    copy_text(out->active_monitor, sizeof out->active_monitor, core_active_monitor());
    out->active_monitor_sense = core_active_monitor_sense();
}

void core_fill_option_slots(core_ops_t *ops)
{
    ops->set_option = set_option_slot;
    ops->get_option = get_option_slot;
    ops->set_volume = set_volume_slot;
    ops->set_mute = set_mute_slot;
    ops->save_checkpoint = save_slot;
    ops->load_checkpoint = load_slot;
    ops->screenshot = screenshot_slot;
    ops->status_json = status_json_slot;
    ops->last_error = last_error_slot;
}
