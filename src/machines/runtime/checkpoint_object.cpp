// The `checkpoint` object: the user's handle on whole-machine checkpoints.
#include "core/checkpoint.h"
#include "core/object/object.h"
#include "host/platform_checkpoint.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

const char *string_arg(int argc, const value_t *args, int index)
{
    return argc > index && args[index].kind == VK_STRING ? args[index].s : nullptr;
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
    *out = val_bool(system_has_autoload_checkpoint());
}

void method_clear(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    ckpt_wait_quick();
    *out = val_bool(system_clear_checkpoints() == 0);
}

void method_load(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                 value_t *args)
{
    ckpt_wait_quick();
    const char *path = string_arg(argc, args, 0);
    if (path && !*path)
        path = nullptr;
    if (path && ckpt_probe_file(path) == 1) {
        *out = obj_error_prefix(node, member,
                                ": this state was saved by another version of the emulator; only "
                                "the version that made it can restore it");
        return;
    }
    *out = val_bool(system_autoload_checkpoint(path) == 0);
}

void method_save(value_t *out, obj_node_t *node, const obj_member_t *member, int argc,
                 value_t *args)
{
    const char *path = string_arg(argc, args, 0);
    if (!path || !*path) {
        *out = obj_error_prefix(node, member, ": path is required");
        return;
    }
    *out = val_bool(system_checkpoint(path, 1) == 0);
}

void method_snapshot(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    *out = val_bool(system_manual_checkpoint(string_arg(argc, args, 0)) == 0);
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
constexpr const char *save_examples[] = {"checkpoint.save \"/opfs/checkpoints/before-install.tqcp\"",
                                         nullptr};
constexpr const char *snapshot_examples[] = {"checkpoint.snapshot \"before-install\"", nullptr};

constexpr obj_member_t method(const char *name, const char *doc, const char *const *examples,
                              const obj_arg_t *args, uint32_t nargs, obj_method_fn fn,
                              const char *result_doc)
{
    obj_member_t m{};
    m.kind = OBJ_MEMBER_METHOD;
    m.name = name;
    m.doc = doc;
    m.examples = examples;
    m.args = args;
    m.nargs = nargs;
    m.result_kind = VK_BOOL;
    m.fn = fn;
    m.result_doc = result_doc;
    return m;
}

constexpr obj_member_t auto_member()
{
    obj_member_t m{};
    m.kind = OBJ_MEMBER_ATTR;
    m.name = "auto";
    m.doc = "Automatic background checkpoints enabled: the periodic save and the tab-hidden save "
            "(WASM only)";
    m.value_kind = VK_BOOL;
    m.width = 1;
    m.getter = get_auto;
    m.setter = set_auto;
    return m;
}

constexpr obj_member_t checkpoint_members[] = {
    auto_member(),
    method("probe", "True if a valid checkpoint exists for the active machine", probe_examples,
           nullptr, 0, method_probe, "true when one exists"),
    method("clear",
           "Remove all checkpoint files for the active machine, and the image deltas no open "
           "image holds",
           clear_examples, nullptr, 0, method_clear, nullptr),
    method("load", "Load a checkpoint", load_examples, load_args, 1, method_load,
           "true when it loaded"),
    method("save", "Save the current machine state to a checkpoint file", save_examples, save_args,
           1, method_save, "true when it was written"),
    method("snapshot", "Capture a quick (background) checkpoint under the given label",
           snapshot_examples, snapshot_args, 1, method_snapshot, nullptr),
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
        checkpoint_node = obj_new_child(emu(), &checkpoint_class, nullptr, "checkpoint", nullptr, 20);
}
