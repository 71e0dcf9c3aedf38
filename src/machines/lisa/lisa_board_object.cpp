// The Lisa board's nodes under the machine: the floppy drive (machine.floppy,
// one Sony drive on the floppy controller), the ProFile with the parameter
// memory (machine.hd) and the soft power switch (machine.power).
#include <cstring>

#include "core/board_ops.h"
#include "core/config/machine_model.h"
#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/object/object.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/lisa/cops.h"
#include "machines/lisa/lisa_board.h"
#include "machines/lisa/lisa_fdc.h"
#include "machines/lisa/profile.h"

namespace {

// Size of the disk made when hd.insert gets no path. kHdInsertArgs quotes the number in its help
// text, so the two must change together.
constexpr uint64_t kBlankProfileBlocks = 9728;

// The nodes built in this file carry the machine as their data pointer.
config_t *node_machine(const obj_node_t *node)
{
    return static_cast<config_t *>(obj_data(node));
}

// The board is looked up on each call, so a node whose machine has no board reports an absent
// device instead of using an old pointer.
lisa_board_t *node_board(const obj_node_t *node)
{
    config_t *m = node_machine(node);
    return m ? static_cast<lisa_board_t *>(m->board) : nullptr;
}

// A missing argument and one of another kind both give null, which callers treat as not given.
const char *text_arg(int argc, const value_t *args, int index)
{
    return index < argc && args[index].kind == VK_STRING ? args[index].s : nullptr;
}

// ---- Image holders -----------------------------------------------------------------

image_t *holder_image(void *context1, void *, int)
{
    auto *h = static_cast<lisa_image_holder_t *>(context1);
    // The context is an entry of lisa_board_t::holders, set up by bind_holder. Anything that is
    // not the floppy bay is taken as the ProFile, since only those two kinds are bound.
    auto *b = static_cast<lisa_board_t *>(h->machine->board);
    if (!b)
        return nullptr;
    if (h->bay_kind == MEDIA_BAY_FLOPPY)
        return lisa_fdc_image(b->fdc);
    return lisa_profile_image(b->profile);
}

int holder_eject(void *context1, void *, int)
{
    auto *h = static_cast<lisa_image_holder_t *>(context1);
    const board_ops_t *ops = h->machine->model->ops;
    // Ejecting through the board's operation gives the image object the same effects as the
    // drive's own eject, including the ProFile's port lines.
    return ops->bay_eject(h->machine, h->bay_kind, 0) == 0 ? 0 : -1;
}

const image_binding_ops_t holder_ops = {holder_image, holder_eject};

// The image node is made once and kept; this getter shows it only while a disk is present. That is
// why it has no parent of its own.
obj_node_t *floppy_image_child(obj_node_t *parent, const char *)
{
    lisa_board_t *b = node_board(parent);
    return b && lisa_fdc_present(b->fdc) ? b->floppy_image_node : nullptr;
}

obj_node_t *hd_image_child(obj_node_t *parent, const char *)
{
    lisa_board_t *b = node_board(parent);
    return b && lisa_profile_present(b->profile) ? b->hd_image_node : nullptr;
}

// ---- machine.floppy.drive[0] ---------------------------------------------------------

void get_index(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_int(0);
}

void get_floppy_present(value_t *out, obj_node_t *node, const obj_member_t *)
{
    lisa_board_t *b = node_board(node);
    *out = val_bool(b && lisa_fdc_present(b->fdc));
}

void method_floppy_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    lisa_board_t *b = node_board(node);
    if (!b || !b->fdc) {
        *out = val_error("floppy.drives.0: no controller");
        return;
    }
    // Ejecting an empty drive does nothing and is no error, unlike method_hd_eject.
    if (lisa_fdc_present(b->fdc))
        node_machine(node)->model->ops->bay_eject(node_machine(node), MEDIA_BAY_FLOPPY, 0);
    *out = val_none();
}

void method_floppy_insert(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    files_host_args_t given;
    // When the arguments are not accepted, out is left as take set it, so the method returns
    // without writing a result.
    if (!given.take(out, "floppy.drives.0.insert", argc, args, 1))
        return;
    const char *path = given.path[0];
    // Three states: 1 and 0 are the caller's explicit choice, and -1 says none was made, so the
    // disk's own write protection can count.
    int writable = argc > 1 && args[1].kind == VK_BOOL ? (args[1].b ? 1 : 0) : -1;
    *out = val_bool(system_floppy_insert(path ? path : "", 0, writable) == 0);
}

constexpr obj_arg_t kFloppyInsertArgs[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_NONEMPTY,
     .doc = "Host path or storage URI of the image to mount"},
    {.name = "writable",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Mount writable; false = write-protected",
     .default_doc = "writable, unless the disk records its own write protection (a MOOF "
                    "capture's)"},
};

constexpr obj_member_t kDriveMembers[] = {
    obj_attr("index",
             "Drive number on the Sony floppy controller (0 = upper, 1 = lower on a Lisa 2/10)",
             VK_INT, 8, get_index),
    obj_attr("present", "True when a disk is clamped in this drive", VK_BOOL, 1,
             get_floppy_present),
    obj_method("eject", "Eject the disk (unclamp)", nullptr, 0, VK_NONE, method_floppy_eject),
    obj_method("insert", "Mount a disk image into the Sony drive", kFloppyInsertArgs, 2, VK_BOOL,
               method_floppy_insert),
    {.kind = OBJ_MEMBER_CHILD,
     .name = "image",
     .doc = "The diskette's image (present only when a disk is clamped)",
     .child_class = &image_class,
     .get = floppy_image_child},
};

const obj_class_t kDriveClass = {
    .name = "floppy_drive",
    .members = kDriveMembers,
    .count = sizeof kDriveMembers / sizeof kDriveMembers[0],
    .doc = nullptr,
};

// Index 0 is the one valid index, in step with the count of 1 in kDriveCollection.
obj_node_t *drive_at(obj_node_t *node, int index)
{
    lisa_board_t *b = node_board(node);
    return b && index == 0 ? b->drive_node : nullptr;
}

const obj_collection_t kDriveCollection = {
    .element_class = &kDriveClass,
    .by_index = {.get = drive_at},
    .count = 1,
};

const obj_member_t kDrivesMembers[] = {
    {.kind = OBJ_MEMBER_CHILD,
     .name = "entries",
     .doc = "The drives, by index",
     .child_class = &kDriveClass,
     .collection = &kDriveCollection},
};

const obj_class_t kDrivesClass = {
    .name = "floppy_drives",
    .members = kDrivesMembers,
    .count = sizeof kDrivesMembers / sizeof kDrivesMembers[0],
    .doc = "Floppy drives, by index",
};

// Has no members of its own; the drives hang below it as the child node made in
// lisa_board_build_floppy_nodes.
const obj_class_t kFloppyClass = {
    .name = "floppy",
    .members = nullptr,
    .count = 0,
    .doc = "Floppy controller and drive",
};

// ---- machine.hd ---------------------------------------------------------------------

void get_hd_present(value_t *out, obj_node_t *node, const obj_member_t *)
{
    lisa_board_t *b = node_board(node);
    *out = val_bool(b && lisa_profile_present(b->profile));
}

void method_hd_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    config_t *m = node_machine(node);
    // bay_eject fails on an empty bay, so ejecting twice reports an error the second time.
    if (!m || m->model->ops->bay_eject(m, MEDIA_BAY_PROFILE, 0) != 0) {
        *out = val_error("profile: no disk attached");
        return;
    }
    *out = val_none();
}

// Opens or creates the new image before touching the drive, so a bad path leaves the present disk
// attached. Only then is the old disk ejected and the new one attached.
void method_hd_insert(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    config_t *m = node_machine(node);
    lisa_board_t *b = node_board(node);
    if (!b || !b->profile) {
        *out = val_error("profile: no controller");
        return;
    }
    const char *path = text_arg(argc, args, 0);
    // Backing storage for the path: files_host_path may point path into it, so it has to live
    // until image_open has run.
    std::string held;
    if (!files_host_path(out, "profile.insert", &path, &held))
        return;
    // An empty string means the same as no path, and so asks for a blank disk.
    if (path && !*path)
        path = nullptr;
    bool writable = argc > 1 && args[1].kind == VK_BOOL ? args[1].b : true;
    image_t *image = nullptr;
    // Filled in beforehand because creating a blank disk reports no text of its own; image_open
    // writes its message over it.
    char error[256] = "cannot create a blank disk";
    if (path) {
        image_open_spec_t spec{};
        spec.kind = IMAGE_KIND_PROFILE;
        spec.writable = writable;
        image = image_open(path, &spec, error, sizeof error);
    } else {
        // A ProFile's blocks carry 20 tag bytes in front of their data.
        image = image_create_blank(kBlankProfileBlocks, 20, nullptr, nullptr);
    }
    if (!image) {
        *out = val_error("hd.insert: %s", error);
        return;
    }
    const board_ops_t *ops = m->model->ops;
    // The old disk must leave first, so that its image is taken off the machine's list and the
    // drive is free for the new one.
    if (lisa_profile_present(b->profile))
        ops->bay_eject(m, MEDIA_BAY_PROFILE, 0);
    media_spec_t spec{};
    spec.kind = MEDIA_BAY_PROFILE;
    spec.image = image;
    if (ops->bay_attach(m, &spec) != 0) {
        // A refused image was not added to the machine's list, so it is closed here. The previous
        // disk is already out by then, and the drive stays empty.
        image_close(image);
        *out = val_error("hd.insert: the ProFile cannot take '%s'", path ? path : "(blank)");
        return;
    }
    *out = val_bool(true);
}

void method_pram_init(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    lisa_board_t *b = node_board(node);
    if (!b || !b->fdc) {
        *out = val_error("pram: no controller");
        return;
    }
    bool ok = true;
    // A missing or none argument selects volume 1. A value that cannot be read as an integer
    // clears ok and is rejected with the range check.
    int64_t volume = argc > 0 && args[0].kind != VK_NONE ? value_to_int(&args[0], &ok) : 1;
    // The volume is stored as a nibble, hence the limit of 15.
    if (!ok || volume < 0 || volume > 15) {
        *out = val_error("pram_init: boot_vol must be 0..15 (see pram.md §4)");
        return;
    }
    // Without arguments the memory gets a verifying checksum and no installer table.
    // lisa_pram_defaults passes false for both.
    bool valid = argc > 1 && args[1].kind == VK_BOOL ? args[1].b : true;
    bool installed = argc > 2 && args[2].kind == VK_BOOL ? args[2].b : false;
    lisa_fdc_pram_init(b->fdc, (int)volume, valid, installed);
    *out = val_bool(true);
}

void method_pram_save(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    lisa_board_t *b = node_board(node);
    // file becomes the resolved host path, while path keeps the caller's spelling for the error
    // messages.
    const char *path = text_arg(argc, args, 0), *file = path;
    std::string held;
    char why[512] = "";
    // Each branch writes out once and the first failure wins. The exception is files_host_path,
    // which has already stored its error, so that branch returns at once.
    if (!b || !b->fdc)
        *out = val_error("pram: no controller");
    else if (!path || !*path)
        *out = val_error("profile.pram_save: a destination path is required");
    else if (!files_host_path(out, "profile.pram_save", &file, &held))
        return;
    else if (!lisa_fdc_pram_save(b->fdc, file, why, sizeof why))
        *out = why[0] ? val_error("profile.pram_save: %s", why)
                      : val_error("profile.pram_save: cannot write '%s'", path);
    else
        *out = val_none();
}

// Follows the same chain as method_pram_save, but the load gives no reason for a failure, so the
// message names only the path.
void method_pram_load(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    lisa_board_t *b = node_board(node);
    const char *path = text_arg(argc, args, 0), *file = path;
    std::string held;
    if (!b || !b->fdc)
        *out = val_error("pram: no controller");
    else if (!path || !*path)
        *out = val_error("profile.pram_load: a source path is required");
    else if (!files_host_path(out, "profile.pram_load", &file, &held))
        return;
    else if (!lisa_fdc_pram_load(b->fdc, file))
        *out = val_error("profile.pram_load: cannot read '%s'", path);
    else
        *out = val_none();
}

// The order matters: method_hd_insert reads these by position, path as args[0] and writable as
// args[1].
constexpr obj_arg_t kHdInsertArgs[] = {
    {.name = "path",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Host path of the ProFile image",
     .default_doc = "a blank in-memory disk of 9728 blocks"},
    {.name = "writable",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Mount writable; false = write-protected",
     .default_doc = "true"},
};

// method_pram_init reads boot_vol, valid and installed as args[0] to args[2], and its fallbacks
// must agree with the defaults described here.
constexpr obj_arg_t kPramInitArgs[] = {
    {.name = "boot_vol",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "BootVol nibble: 1 = built-in Sony floppy, 2 = parallel-port ProFile (pram.md §4)",
     .default_doc = "1"},
    {.name = "valid",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "true = a verifying checksum; false = a fresh battery, so the OS rebuilds the device "
            "table from the boot volume's MDDF snapshot",
     .default_doc = "true"},
    {.name = "installed",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "true = also pack the LOS 3.1 installer's device table (ProFile as cd_paraport); "
            "needed only for a volume installed onto but not yet cleanly shut down",
     .default_doc = "false"},
};

constexpr obj_arg_t kPramSaveArgs[] = {
    {.name = "path", .kind = VK_STRING, .doc = "Parameter-memory (PRAM) file path"},
};

constexpr obj_arg_t kPramLoadArgs[] = {
    {.name = "path", .kind = VK_STRING, .doc = "Parameter-memory (PRAM) file path"},
};

// The number after an argument table is its length, 2 for kHdInsertArgs and 3 for kPramInitArgs,
// and has to follow when an argument is added.
constexpr obj_member_t kHdMembers[] = {
    obj_attr("present", "True when a ProFile image is attached to the parallel port", VK_BOOL, 1,
             get_hd_present),
    obj_method("eject",
               "Flush and disconnect the ProFile (its image goes back to the table, which closes "
               "it)",
               nullptr, 0, VK_NONE, method_hd_eject),
    obj_method("insert", "Insert a ProFile image (omit path for a blank in-memory disk)",
               kHdInsertArgs, 2, VK_BOOL, method_hd_insert),
    {.kind = OBJ_MEMBER_CHILD,
     .name = "image",
     .doc = "The ProFile's image (present only when one is inserted)",
     .child_class = &image_class,
     .get = hd_image_child},
    obj_method("pram_init",
               "Seed the parameter memory in the model: BootVol nibble, checksum validity, and "
               "optionally the LOS installer's device table",
               kPramInitArgs, 3, VK_BOOL, method_pram_init),
    obj_method("pram_save",
               "Save the machine parameter memory (battery-backed NVRAM at $FCC181) to a file",
               kPramSaveArgs, 1, VK_NONE, method_pram_save),
    obj_method("pram_load", "Load the machine parameter memory from a file (call before booting)",
               kPramLoadArgs, 1, VK_NONE, method_pram_load),
};

const obj_class_t kHdClass = {
    .name = "profile",
    .members = kHdMembers,
    .count = sizeof kHdMembers / sizeof kHdMembers[0],
    .doc = "The ProFile hard disk on the parallel port, and its PRAM",
};

// ---- machine.power ------------------------------------------------------------------

constexpr const char *kPowerStates[] = {"on", "off", nullptr};

// The value is an index into kPowerStates: 0 is on, 1 is off. Without a board it reads as on.
void get_power_state(value_t *out, obj_node_t *node, const obj_member_t *)
{
    lisa_board_t *b = node_board(node);
    *out = val_enum(b && cops_powered_off(b->cops) ? 1 : 0, kPowerStates, 2);
}

void method_power_off(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    lisa_board_t *b = node_board(node);
    if (!b || !b->cops) {
        *out = val_error("power: no COPS");
        return;
    }
    // This only presses the key. The machine keeps running until the guest tells the COPS to cut
    // the power, which then calls lisa_power_off, so state can still read on after this returns.
    cops_press_power_key(b->cops);
    *out = val_none();
}

void method_power_on(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    lisa_board_t *b = node_board(node);
    if (!b) {
        *out = val_error("power: no machine");
        return;
    }
    // Refused while the machine runs, since the hard reset below would throw away the guest's
    // work.
    if (!cops_powered_off(b->cops)) {
        *out = val_error("power.on: the machine is already on (machine.power.off asks the OS to "
                         "shut down)");
        return;
    }
    // The powered-off flag is not touched here; lisa_hard_reset clears it and emits the power
    // event.
    system_hard_reset();
    *out = val_none();
}

constexpr obj_member_t kPowerMembers[] = {
    obj_attr("state", "on, or off once the OS has switched the supply off through the COPS",
             VK_ENUM, 0, get_power_state, nullptr, 0, 0, 0, kPowerStates),
    obj_method("off",
               "Press the soft power-off switch (COPS $FB); LOS does an orderly shutdown and "
               "switches the machine off",
               nullptr, 0, VK_NONE, method_power_off),
    obj_method("on",
               "Switch a machine that is off on again: a power cycle that keeps parameter memory "
               "and media",
               nullptr, 0, VK_NONE, method_power_on),
};

const obj_class_t kPowerClass = {
    .name = "power",
    .members = kPowerMembers,
    .count = sizeof kPowerMembers / sizeof kPowerMembers[0],
    .doc = "The Lisa's power switch",
};

// The binding keeps the address of its holder, so both are stored in the board and must outlive
// the image node. Slot 0 is the floppy and slot 1 the ProFile.
void bind_holder(config_t *m, int which, int32_t kind)
{
    lisa_board_t *b = static_cast<lisa_board_t *>(m->board);
    b->holders[which] = {m, kind};
    b->bindings[which] = {&holder_ops, &b->holders[which], nullptr, 0};
}

}  // namespace

void lisa_board_build_floppy_nodes(config_t *m)
{
    auto *b = static_cast<lisa_board_t *>(m->board);
    b->floppy_node = obj_new_child(machine_node(), &kFloppyClass, m, "floppy", "Floppy", 80);
    // Without the top node none of the others are built.
    if (!b->floppy_node)
        return;
    b->drives_node = obj_new_child(b->floppy_node, &kDrivesClass, m, "drive", "Drives", 0);
    // The drive node is made without a parent and then linked with no name, because it is reached
    // by index through drive_at.
    b->drive_node = obj_new(&kDriveClass, m, nullptr);
    if (b->drive_node && b->drives_node)
        obj_link(b->drive_node, b->drives_node, nullptr, 0, nullptr);
    bind_holder(m, 0, MEDIA_BAY_FLOPPY);
    // Has no parent, as floppy_image_child hands it out only while a disk is in the drive.
    b->floppy_image_node = image_node_new(nullptr, &b->bindings[0], "image", 0);
}

void lisa_board_build_hd_nodes(config_t *m)
{
    auto *b = static_cast<lisa_board_t *>(m->board);
    b->hd_node = obj_new_child(machine_node(), &kHdClass, m, "hd", "ProFile", 92);
    bind_holder(m, 1, MEDIA_BAY_PROFILE);
    b->hd_image_node = image_node_new(nullptr, &b->bindings[1], "image", 0);
    // The power switch is independent of the ProFile but is built in the same step.
    b->power_node = obj_new_child(machine_node(), &kPowerClass, m, "power", nullptr, 0);
}

void lisa_board_free_nodes(config_t *m)
{
    auto *b = static_cast<lisa_board_t *>(m->board);
    // Children stand before their parents: the image before hd, and the drive before drives before
    // floppy. Each pointer is cleared after the free so that none is left dangling in the board.
    obj_node_t **nodes[] = {&b->power_node,        &b->hd_image_node, &b->hd_node,
                            &b->floppy_image_node, &b->drive_node,    &b->drives_node,
                            &b->floppy_node};
    for (obj_node_t **n : nodes) {
        obj_free(*n);
        *n = nullptr;
    }
}
