// The `checkpoint` object: the user's handle on whole-machine checkpoints.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/files/files.h"
#include "core/object/object.h"
#include "core/system.h"
#include "host/platform_checkpoint.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

const char *string_arg(int argc, const value_t *args, int index)
{
    return argc > index && args[index].kind == VK_STRING ? args[index].s : nullptr;
}

// A line stopped by a signal says so once, with what it kept, on the
// console: the shell ends the script there with its own "script
// interrupted", not with the line's answer, which says the same for a caller
// that reads it.
void say_stopped(value_t *out, obj_node_t *node, const obj_member_t *member, const char *stop,
                 const char *kept)
{
    *out = obj_error_prefix(node, member, ": %s; %s", stop, kept);
    system_printf("%s\n", out->err);
}

void get_auto(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(platform_checkpoint_auto());
}

void set_auto(value_t *out, obj_node_t *node, const obj_member_t *member, value_t value)
{
    bool on = value.kind == VK_BOOL && value.b;
    value_free(&value);
    if (platform_checkpoint_auto_set(on) != 0)
        *out = obj_error_prefix(node, member, ": not supported on this platform");
}

void method_probe(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    ckpt_wait_quick();
    *out = val_bool(system_probe_checkpoint());
}

void method_clear(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    ckpt_wait_quick();
    *out = val_bool(system_clear_checkpoints() == 0);
}

// A load run as a job on the shell's thread, so that reading a large file
// checkpoint stops between its blocks when the shell is interrupted; the
// restore is then refused and the running machine stays as it was.
struct load_job_t {
    const char *path;  // NULL: the machine's quick checkpoint
    int loaded;        // system_autoload_checkpoint's answer
};

int load_work(void *argument, char *, size_t)
{
    auto *job = static_cast<load_job_t *>(argument);
    if (int stop = bgjob_stopped())
        return stop;
    job->loaded = system_autoload_checkpoint(job->path);
    if (job->loaded != 0)
        if (int stop = bgjob_stopped())
            return stop;
    return job->loaded;
}

void method_load(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                 value_t *args)
{
    ckpt_wait_quick();
    const char *path = string_arg(argc, args, 0);
    std::string held;
    if (!files_host_path(out, "checkpoint.load", &path, &held))
        return;
    if (path && !*path)
        path = nullptr;
    char build[21];
    if (path && ckpt_probe_file(path) == 1 && ckpt_file_build(path, build)) {
        *out = obj_error_prefix(node, member,
                                ": this state was saved by another version of the emulator; only "
                                "the version that made it can restore it (saved by another build "
                                "(%s); this is the build of %s)",
                                build, system_build_date());
        return;
    }
    load_job_t job = {path, -1};
    bgjob_task_t task = {load_work, &job, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The line answers with the reason a load was refused: said there once.
    ckpt_refusals_relay(true);
    int result = bgjob_run_inline(&task, nullptr, 0);
    ckpt_refusals_relay(false);
    if (result == 0) {
        *out = val_bool(true);
        return;
    }
    if (const char *stop = bgjob_stop_text(result)) {
        say_stopped(out, node, member, stop,
                    "nothing was loaded, and the running machine goes on as it was");
        return;
    }
    // A checkpoint that did not load fails the line or script that asked,
    // with the reason (a bare false would let it go on as if it had).
    int loaded = job.loaded;
    const char *why = ckpt_read_failure();
    if (!path && loaded > 0)
        *out = obj_error_prefix(node, member, ": no checkpoint to load (name a checkpoint file)");
    else if (!path && *why)
        *out =
            obj_error_prefix(node, member, ": the quick checkpoint could not be restored: %s", why);
    else if (!path)
        *out = obj_error_prefix(node, member,
                                ": the quick checkpoint could not be restored (the log says why)");
    else if (access(path, R_OK) != 0)
        *out = obj_error_prefix(node, member, ": cannot read %s: %s", path, std::strerror(errno));
    else if (ckpt_probe_file(path) != 0)
        *out = obj_error_prefix(node, member, ": %s is not a checkpoint", path);
    else if (*why)
        *out = obj_error_prefix(node, member, ": %s could not be restored: %s", path, why);
    else
        *out =
            obj_error_prefix(node, member, ": %s could not be restored (the log says why)", path);
}

// A full save run as a job on the shell's thread, so that it stops between
// its chunks when the shell is interrupted, as the file jobs do.
struct save_job_t {
    const char *path;
    int error;  // errno after a failed save
};

int save_work(void *argument, char *, size_t)
{
    auto *job = static_cast<save_job_t *>(argument);
    if (int stop = bgjob_stopped())
        return stop;
    errno = 0;
    int result = system_checkpoint(job->path, 1);
    job->error = ckpt_write_errno() ? ckpt_write_errno() : errno;
    // A stop the stream saw is what ended the save.
    if (result != 0)
        if (int stop = bgjob_stopped())
            return stop;
    return result;
}

void method_save(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                 value_t *args)
{
    const char *path = string_arg(argc, args, 0);
    if (!path || !*path) {
        *out = obj_error_prefix(node, member, ": path is required");
        return;
    }
    std::string held;
    if (!files_host_path(out, "checkpoint.save", &path, &held))
        return;
    save_job_t job = {path, 0};
    bgjob_task_t task = {save_work, &job, nullptr, nullptr, nullptr, nullptr, nullptr};
    int result = bgjob_run_inline(&task, nullptr, 0);
    int why = job.error;
    if (result == 0)
        *out = val_bool(true);
    else if (const char *stop = bgjob_stop_text(result))
        say_stopped(out, node, member, stop,
                    "no file was written, and the running machine goes on as it was");
    else if (result == -2)
        *out = obj_error_prefix(node, member, ": no machine to save");
    else if (*ckpt_write_failure())
        *out = obj_error_prefix(node, member, ": %s", ckpt_write_failure());
    else
        *out = obj_error_prefix(node, member, ": cannot write %s%s%s", path, why ? ": " : "",
                                why ? std::strerror(why) : "");
}

void method_snapshot(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                     value_t *args)
{
    // A snapshot that saved nothing fails the line with why, rather than
    // answering true for a checkpoint that is not there.
    config_t *m = system_config_peek();
    if (!m || !m->scheduler) {
        *out = obj_error_prefix(node, member, ": no machine to save");
        return;
    }
    if (!checkpoint_machine_dir()) {
        *out = obj_error_prefix(node, member,
                                ": no machine directory set (machine.register chooses one); "
                                "nothing was saved");
        return;
    }
    if (system_manual_checkpoint(string_arg(argc, args, 0)) != 0)
        *out = obj_error_prefix(node, member,
                                ": the quick checkpoint could not be saved (the log says why)");
    else
        *out = val_bool(true);
}

constexpr obj_arg_t load_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .presentation = VF_PATH,
     .doc = "Checkpoint path; empty auto-loads the latest"},
};
constexpr obj_arg_t save_args[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Checkpoint output path"},
};
constexpr obj_arg_t snapshot_args[] = {
    {.name = "name", .kind = VK_STRING, .doc = "Snapshot label"},
};

constexpr const char *probe_examples[] = {"checkpoint.probe", nullptr};
constexpr const char *clear_examples[] = {"checkpoint.clear", nullptr};
constexpr const char *load_examples[] = {
    "checkpoint.load", "checkpoint.load \"/opfs/checkpoints/before-install.tqcp\"", nullptr};
constexpr const char *save_examples[] = {
    "checkpoint.save \"/opfs/checkpoints/before-install.tqcp\"", nullptr};
constexpr const char *snapshot_examples[] = {"checkpoint.snapshot \"before-install\"", nullptr};

constexpr obj_member_t checkpoint_members[] = {
    obj_attr("auto",
             "Automatic background checkpoints enabled: the periodic save and the tab-hidden "
             "save (WASM only)",
             VK_BOOL, 1, get_auto, set_auto),
    obj_method("probe", "True if a valid checkpoint exists for the active machine", nullptr, 0,
               VK_BOOL, method_probe, "true when one exists", probe_examples),
    obj_method("clear",
               "Remove all checkpoint files for the active machine, and the image deltas no open "
               "image holds",
               nullptr, 0, VK_BOOL, method_clear, nullptr, clear_examples),
    obj_method("load", "Load a checkpoint", load_args, 1, VK_BOOL, method_load,
               "true when it loaded; otherwise an error says why", load_examples),
    obj_method("save", "Save the current machine state to a checkpoint file", save_args, 1, VK_BOOL,
               method_save, "true when it was written; otherwise an error says why", save_examples),
    obj_method("snapshot", "Capture a quick (background) checkpoint under the given label",
               snapshot_args, 1, VK_BOOL, method_snapshot, nullptr, snapshot_examples),
};

const obj_class_t checkpoint_class = {
    .name = "checkpoint",
    .members = checkpoint_members,
    .count = sizeof checkpoint_members / sizeof checkpoint_members[0],
    .doc = "Saves and restores the whole machine state",
};

obj_node_t *checkpoint_node;

}  // namespace

void checkpoint_node_create(void)
{
    if (!checkpoint_node)
        checkpoint_node =
            obj_new_child(emu(), &checkpoint_class, nullptr, "checkpoint", nullptr, 20);
}
