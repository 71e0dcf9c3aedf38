/*
 * Takes a core instance from creation through start, frames, resets and stop to destruction. The
 * machine is process-wide, while instances are many: core_current_instance names the one that owns
 * it, and the operations that drive the machine take the core mutex and compare against it first.
 * Frames from step_slot and run_frame_slot both go through core_run_one_frame, followed by a
 * refresh of the instance's picture. The exported functions that act on the machine without
 * locking, such as core_reset_machine and core_machine_shutdown, are called here with the mutex
 * already held.
 */
#include "host/core/core_life.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/network/afp_volume.h"
#include "core/network/laserwriter.h"
#include "core/printer/iw_printer.h"
#include "core/recorder/recorder.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/objtree.h"
#include "core/storage/hostfs.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "host/core/core_av.h"
#include "host/core/core_options.h"
#include "host/core/core_registry.h"
#include "host/core/core_text.h"
#include "host/core/host_machine_config.h"
#include "host/core/host_path.h"
#include "host/core/media_bays.h"
#include "host/host_audio.h"
#include "host/host_bridge.h"
#include "host/host_config.h"
#include "host/platform.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

constexpr double kMaxCredit = 0.1;  // seconds of real time one call may credit
constexpr const char *kShareVolume = "Shared";

// The one-time engine start-up, shared by every core of the process.
std::once_flag startup_once;
bool startup_ok;

// The search resumes behind the inserted text, so a replacement that contains the searched word
// cannot loop. from must not be empty, as an empty match would be found forever.
void replace_all(std::string *text, const char *from, const char *to)
{
    size_t len = std::strlen(from);
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at))
        text->replace(at, len, to), at += std::strlen(to);
}

// Does nothing when the volume is not there, so it can run before every attach and at every
// shutdown.
void remove_share_volume(void)
{
    if (afp_volume_find(kShareVolume) >= 0)
        (void)afp_volume_remove(kShareVolume, nullptr, 0);
}

const char *core_id_of(uint32_t index)
{
    return index == 0 ? "tq_lisa" : index == 2 ? "tq_macppc" : "tq_mac68k";
}

// The create operation receives no core index, so each index has its own instantiation, which
// core_fill_life_slots picks from a table. The result is a filled-in instance that is not yet
// started; the machine is made by start_locked.
template <uint32_t Index>
core_instance_t *create_slot(const core_create_params_t *params,
                             const core_host_callbacks_t *callbacks)
{
    if (!params)
        return nullptr;
    const core_ops_t *ops = core_registry_core(core_id_of(Index));
    if (!ops)
        return nullptr;
    core_instance_t *inst = new (std::nothrow) core_instance_t();
    if (!inst)
        return nullptr;
    inst->core_index = Index;
    inst->ops = ops;
    if (callbacks)
        inst->callbacks = *callbacks;
    // texts and fields run in parallel, so their order must match. A null path becomes an empty
    // string, which the later code tests with empty().
    const char *texts[] = {params->content_path, params->save_dir, params->data_dir,
                           params->system_dir, params->extra_rom_dir};
    std::string *fields[] = {&inst->content_path, &inst->save_dir, &inst->data_dir,
                             &inst->system_dir, &inst->extra_rom_dir};
    for (size_t i = 0; i < 5; i++)
        *fields[i] = texts[i] ? texts[i] : "";
    // Defaults go in before the caller's options are parsed, and the rate and volume below are
    // read only when both are in.
    for (uint32_t i = 0; i < ops->option_count; i++)
        if (ops->options[i].key && ops->options[i].default_value)
            option_put(&inst->options, ops->options[i].key, ops->options[i].default_value);
    options_parse_flat(params->options_json, &inst->options);
    core_bays_init(inst, params->media_json);
    if (params->output_rate >= 1) {
        inst->sample_rate = params->output_rate;
    } else {
        // strtol gives 0 for text that is not a number, which falls back to 44100 just as a
        // negative rate does; "48000" gives 48000.
        long rate = std::strtol(option_get(inst, "sample_rate", "44100"), nullptr, 10);
        inst->sample_rate = rate < 1 ? 44100 : (uint32_t)rate;
    }
    inst->volume = core_volume_from_text(option_get(inst, "audio_volume", "100"));
    inst->muted = params->start_muted != 0;
    // The data folder is preferred over the save folder. With neither, share_dir stays empty and
    // attach_share publishes nothing.
    if (!inst->data_dir.empty())
        inst->share_dir = host_path_join(inst->data_dir, "appleshare");
    else if (!inst->save_dir.empty())
        inst->share_dir = host_path_join(inst->save_dir, "appleshare");
    return inst;
}

// The AppleShare folder becomes the guest's volume "Shared" when AppleTalk
// is on; whatever was shared before is withdrawn first.
void attach_share(const core_instance_t *inst, bool appletalk)
{
    remove_share_volume();
    if (appletalk && !inst->share_dir.empty()) {
        (void)hostfs_mkdir_private(inst->share_dir.c_str());
        (void)afp_volume_add(kShareVolume, inst->share_dir.c_str(), nullptr, 0);
    }
}

// Needs the core mutex held. The instance becomes current only after the machine exists, so a
// failure before that returns -1 with started not set here and the reason in last_error.
int start_locked(core_instance_t *inst)
{
    // Runs once per process and its outcome is kept: if the engine start-up fails, each later
    // start fails here too.
    std::call_once(startup_once, [] {
        startup_ok = objtree_startup() == 0;
        if (startup_ok)
            (void)system_print_banner();
    });
    if (!startup_ok) {
        inst->last_error = "Apple emulation core initialization failed";
        return -1;
    }
    host_set_event_callback(inst->callbacks.user, inst->callbacks.message, inst->callbacks.event);
    host_audio_configure((int)inst->sample_rate, inst->muted != 0, inst->volume);
    host_set_speed_mode(option_get(inst, "speed_mode", "paced"), inst->speed);
    // This choice only produces a message; the start carries on.
    if (std::strcmp(option_get(inst, "execution_backend", "native_predecoded"), "wasm_jit") == 0)
        core_message(inst, 1,
                     "execution_backend='wasm_jit' is reserved for future WASM JIT tier; "
                     "running native_predecoded");
    const std::string &root = !inst->save_dir.empty() ? inst->save_dir : inst->data_dir;
    if (!root.empty())
        (void)hostfs_mkdir_private(root.c_str());
    const char *at = option_get(inst, "appletalk", "false");
    bool appletalk = core_text_is_true(at) || std::strcmp(at, "yes") == 0;

    // AppleTalk is passed by address because preparing the media may change it. This must
    // therefore come before attach_share and core_machine_request, which both read the flag.
    std::vector<media_insert_t> media = core_media_prepare_all(inst, &appletalk);

    if (!root.empty()) {
        (void)checkpoint_machine_set_dir(root.c_str());
        (void)checkpoint_machine_set_root(root.c_str());
    }
    attach_share(inst, appletalk);

    // ROM folders are offered before core_load_config settles the model and ROM files. A shared
    // folder beside system_dir is offered too, if it exists.
    if (!inst->system_dir.empty()) {
        core_offer_rom_dir(inst->system_dir.c_str());
        std::string parent = host_path_parent(inst->system_dir);
        std::string shared = host_path_join(parent, "tovalune_shared");
        if (!parent.empty() && host_is_dir(shared))
            core_offer_rom_dir(shared.c_str());
    }
    std::string model, rom, rom2;
    if (!core_load_config(inst, &model, &rom, &rom2)) {
        core_message(inst, 3, inst->last_error.c_str());
        return -1;
    }
    machine_request_t request = core_machine_request(inst, model, rom, rom2, appletalk);
    char message[512] = "";
    if (core_create_machine(&request, message, sizeof message) != 0) {
        // Edited in a string rather than in the fixed array, since the new words are longer than
        // the name they replace, 13 characters for 8.
        std::string text = message;
        replace_all(&text, "Tovalune", "this emulator");
        inst->last_error = text.empty() ? "Apple emulation boot failed" : text;
        core_message(inst, 3, inst->last_error.c_str());
        return -1;
    }
    inst->model_id = model;
    inst->rom_path = rom;
    inst->rom2_path = rom2;
    core_current_instance() = inst;

    // The media prepared earlier go in only now, when there is a machine to hold them.
    core_media_insert_all(inst, media);
    inst->started = 1;
    inst->paused = 0;
    inst->accumulator = 0.0;
    inst->frames_stepped = 0;
    // Gives the host a picture to show before the first frame has been run.
    core_frame_refresh(inst);
    std::string booted = "Booted " + model + " (" + rom + ")";
    core_message(inst, 1, booted.c_str());
    return 0;
}

int start_slot(core_instance_t *inst)
{
    if (!inst)
        return -1;
    std::lock_guard<std::mutex> guard(core_mutex());
    return start_locked(inst);
}

// Only the owner takes the machine down; for another instance this just clears its started flag.
// The event callback is removed after the shutdown, so events raised while shutting down can still
// reach the host.
void stop_slot(core_instance_t *inst)
{
    if (!inst)
        return;
    std::lock_guard<std::mutex> guard(core_mutex());
    if (core_current_instance() == inst) {
        core_machine_shutdown();
        host_audio_reset();
        host_set_event_callback(nullptr, nullptr, nullptr);
        core_current_instance() = nullptr;
    }
    inst->started = 0;
}

void destroy_slot(core_instance_t *inst)
{
    if (!inst)
        return;
    // Stopping first clears the current-instance pointer, which would otherwise refer to deleted
    // memory. The frame is released with free because it was grown with realloc.
    stop_slot(inst);
    std::free(inst->frame);
    delete inst;
}

int reset_slot(core_instance_t *inst, int kind)
{
    if (!inst || !inst->started)
        return -1;
    std::lock_guard<std::mutex> guard(core_mutex());
    if (core_current_instance() != inst)
        return -1;
    int result = core_reset_machine(kind);
    // A failed reset leaves the sound and the picture as they were.
    if (result != 0)
        return result;
    host_audio_reset();
    core_frame_refresh(inst);
    return 0;
}

// Sets a flag and nothing more: run_frame_slot then credits no time and core_audio_pull returns
// silence, but step_slot still advances a paused machine.
void pause_slot(core_instance_t *inst, int flag)
{
    if (inst)
        inst->paused = flag != 0;
}

void set_speed_slot(core_instance_t *inst, float multiplier)
{
    if (!inst)
        return;
    // Stored even when the instance is not current, because start_locked passes it on at the next
    // start.
    inst->speed = multiplier;
    std::lock_guard<std::mutex> guard(core_mutex());
    if (core_current_instance() != inst)
        return;
    // 0 selects turbo and 2.0 accelerated, while 0.5, 1.0 and even 1.03 keep the mode from the
    // options; the 1.05 margin lets values just above 1 count as normal speed.
    if (multiplier <= 0.0f)
        host_set_speed_mode("turbo", 0.0f);
    else if (multiplier > 1.05f)
        host_set_speed_mode("accelerated", multiplier);
    else
        host_set_speed_mode(option_get(inst, "speed_mode", "paced"), multiplier);
}

// Runs exactly one frame regardless of pause, speed and accumulated time.
int step_slot(core_instance_t *inst)
{
    if (!inst || !inst->started)
        return -1;
    std::lock_guard<std::mutex> guard(core_mutex());
    if (core_current_instance() != inst || core_run_one_frame() != 0)
        return -1;
    inst->frames_stepped++;
    core_frame_refresh(inst);
    return 0;
}

// Turns elapsed real time into whole frames and keeps the remainder for the next call. Returns the
// number of frames run, 0 when none was due, or -1 when the instance is not the running one.
int run_frame_slot(core_instance_t *inst, double seconds)
{
    if (!inst || !inst->started)
        return -1;
    // Written as a negated comparison so that NaN is turned away as well; it would otherwise stick
    // in the accumulator.
    if (!(seconds > 0.0) || inst->paused)
        return 0;
    bool turbo = inst->speed <= 0.0f;
    double m = turbo ? 4.0 : inst->speed < 0.25f ? 0.25 : inst->speed > 8.0f ? 8.0 : inst->speed;
    // The cap applies before the multiplier: a stall of 2 seconds credits 0.1 at speed 1 and 0.8
    // at speed 8.
    inst->accumulator += (seconds < kMaxCredit ? seconds : kMaxCredit) * m;
    int limit = turbo ? 4 : 3;
    std::lock_guard<std::mutex> guard(core_mutex());
    if (core_current_instance() != inst)
        return -1;
    int count = 0;
    while (inst->accumulator >= CORE_FRAME_SECONDS && count < limit) {
        if (core_run_one_frame() != 0)
            break;
        inst->accumulator -= CORE_FRAME_SECONDS;
        inst->frames_stepped++;
        count++;
    }
    // Drops a backlog the frame limit could not work off. With six frames due at normal speed,
    // three run, three remain, and the remainder is cut to one, so the machine does not race to
    // catch up.
    if (inst->accumulator > 2 * CORE_FRAME_SECONDS)
        inst->accumulator = CORE_FRAME_SECONDS;
    if (count == 0)
        return 0;
    core_frame_refresh(inst);
    return count;
}

}  // namespace

void core_message(const core_instance_t *inst, int level, const char *text)
{
    if (inst && inst->callbacks.message)
        inst->callbacks.message(inst->callbacks.user, level,
                                inst->ops ? inst->ops->id : "vurar_are", text ? text : "");
}

// One frame for both stepping and timed running. The scheduler may have been stopped since the
// last frame, so it is restarted first, and images are flushed after each frame.
int core_run_one_frame(void)
{
    config_t *machine = system_config();
    scheduler_t *s = machine ? machine->scheduler : nullptr;
    if (!s)
        return -1;
    core_scheduler_ensure_running();
    scheduler_run_frame(s, machine, &host_config()->pacing);
    image_flush_all(machine);
    return 0;
}

void core_scheduler_ensure_running(void)
{
    if (scheduler_t *s = system_scheduler(); s && !scheduler_is_running(s))
        (void)scheduler_run(s, 0);
}

void core_machine_shutdown(void)
{
    (void)system_shutdown();
    remove_share_volume();
    // Held keys are forgotten, not released, as the machine that would receive the releases is
    // gone.
    core_inputs_clear();
}

// Kind 2 is the interrupt switch, 1 a hard reset, and any other value an ordinary reset. Only the
// two resets go on to make sure the scheduler runs.
int core_reset_machine(int kind)
{
    config_t *machine = system_config();
    if (!machine)
        return -1;
    if (kind == 2) {
        // The interrupt switch: a level-7 request the CPU takes at once.
        cpu_t *cpu = machine->cpu;
        if (!cpu)
            return -1;
        uint32_t level = cpu_get_ipl(cpu);
        // Level 7 is taken on a rise, so a CPU already at 7 is lowered to 0 first; otherwise the
        // new request would not register.
        if (level > 6)
            cpu_set_ipl(cpu, 0);
        cpu_set_ipl(cpu, 7);
        cpu_check_interrupts(cpu);
        // A request at level 3 is put back to 3 and stays pending, while a previous 7 ends at 0 so
        // that it is not left asserted.
        cpu_set_ipl(cpu, level == 7 ? 0 : level);
        return 0;
    }
    if (kind == 1)
        system_hard_reset();
    else
        system_reset();
    core_scheduler_ensure_running();
    return 0;
}

void core_fill_life_slots(core_ops_t *ops, uint32_t index)
{
    static core_instance_t *(*const create_slots[CORE_COUNT])(const core_create_params_t *,
                                                              const core_host_callbacks_t *) = {
        create_slot<0>, create_slot<1>, create_slot<2>};
    // An index out of range gets the creator of core 1, the same fallback as core_id_of.
    ops->create = create_slots[index < CORE_COUNT ? index : 1];
    ops->start = start_slot;
    ops->stop = stop_slot;
    ops->destroy = destroy_slot;
    ops->reset = reset_slot;
    ops->pause = pause_slot;
    ops->set_speed = set_speed_slot;
    ops->step_frame = step_slot;
    ops->run_frame = run_frame_slot;
    core_fill_option_slots(ops);
}

int core_set_file_area(const char *folder)
{
    if (!folder || !*folder)
        return -1;
    std::lock_guard<std::mutex> guard(core_mutex());
    // Nothing is made here: a run that keeps no file needs no folder, and
    // the folders are made when something is first kept in them.
    std::string root = host_path_join(folder, "checkpoints");
    // The step that can fail comes first, so on -1 the file area and recordings folder keep their
    // old values. A later start with a save or data folder sets the checkpoint root anew.
    if (checkpoint_machine_set_root(root.c_str()) != 0)
        return -1;
    platform_file_area_set(folder);
    recorder_set_default_dir(host_path_join(folder, "recordings").c_str());
    return 0;
}

int core_set_print_dir(const char *folder)
{
    platform_print_dir_set(folder);
    return 0;
}

int core_finish_prints(void)
{
    std::lock_guard<std::mutex> guard(core_mutex());
    // These two printers belong to the machine, so they are reached only while one exists; the PAP
    // printer's job is finished either way.
    if (config_t *machine = system_config()) {
        imagewriter_finish_job(machine->iw_serial);
        imagewriter_finish_job(machine->iw_localtalk);
    }
    pap_printer_finish_job();
    return 0;
}
