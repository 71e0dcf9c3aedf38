// The floppy controller in the object tree: its kind and SEL, the IWM and
// ISM registers, and each drive with its medium, media insertion and
// ejection and a dump of a GCR track's disk bytes. Attributes are read-only.
#include <cstring>

#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/object/object.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/storage/image.h"

namespace {

// Publishes a floppy controller and its drives as object tree nodes whose getters read the live
// floppy_t on each access. The enumerators index its nodes array: the first three nodes carry the
// floppy_t itself, while a drive entry carries a node_ref_t that node_drive unpacks into
// controller and drive number. Inserted images appear through separate image nodes, bound to a
// drive slot and resolved when used. floppy_object_create builds all of this and
// floppy_object_delete frees it from the highest index down, so parents go after their children;
// the floppy_t must outlive the nodes.
enum { kFloppy, kController, kDrives, kDrive0, kDrive1 };

// Valid only for nodes created with the floppy_t as their data; a drive entry holds a node_ref_t
// and must go through node_drive.
floppy_t *node_floppy(const obj_node_t *node)
{
    return static_cast<floppy_t *>(obj_data(node));
}

// A drive entry's controller and number (the controller NULL when gone).
floppy_t *node_drive(const obj_node_t *node, int *drive)
{
    auto *ref = static_cast<floppy_t::node_ref_t *>(obj_data(node));
    *drive = ref ? ref->drive : 0;
    return ref ? ref->floppy : nullptr;
}

// ---- floppy --------------------------------------------------------------------

constexpr const char *kKinds[] = {"iwm", "swim", "swim3", "new_age", nullptr};

void get_type(value_t *out, obj_node_t *node, const obj_member_t *)
{
    floppy_t *f = node_floppy(node);
    // A missing controller or a type outside the table shows as entry 0, so the index always stays
    // within the four names.
    uint32_t kind = f && f->type < 4 ? f->type : 0;
    *out = val_enum((int32_t)kind, kKinds, 4);
}

void get_sel(value_t *out, obj_node_t *node, const obj_member_t *)
{
    floppy_t *f = node_floppy(node);
    *out = val_bool(f && f->sel);
}

// kKinds is handed over here and again in get_type, so the listed choices and the reported value
// come from one table.
constexpr obj_member_t kFloppyMembers[] = {
    obj_attr("type",
             "Controller type: iwm (Plus), swim (SE/30-class), swim3 (PowerMac) or new_age (AV "
             "Quadras)",
             VK_ENUM, 0, get_type, nullptr, 0, 0, 0, kKinds),
    obj_attr("sel", "VIA-driven head-select signal", VK_BOOL, 1, get_sel),
};

// The count is computed from the table, so a new member needs only its own entry; the other
// classes here do the same.
const obj_class_t kFloppyClass = {
    .name = "floppy",
    .members = kFloppyMembers,
    .count = sizeof kFloppyMembers / sizeof kFloppyMembers[0],
    .doc = "Floppy controller and drives",
};

// ---- controller ----------------------------------------------------------------

// The member's user field is the offset of a one-byte register in floppy_t.
void get_register(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    floppy_t *f = node_floppy(node);
    uint8_t v = 0;
    // Copies the stored byte without going through the chip's register access, which is why
    // looking at ism_error does not clear it. Without a controller the value stays 0.
    if (f)
        std::memcpy(&v, reinterpret_cast<const uint8_t *>(f) + member->user, 1);
    *out = member->value_kind == VK_BOOL ? val_bool(v != 0) : val_int(v);
}

// A further register needs only an entry with its offsetof, provided the field is one byte wide,
// since get_register copies a single byte. The value kind decides whether that byte is shown as a
// number or as true for nonzero.
constexpr obj_member_t kControllerMembers[] = {
    obj_attr("iwm_lines", "IWM state lines: CA0-CA2, LSTRB, ENABLE, SELECT, Q6, Q7 (IWM and SWIM)",
             VK_INT, 8, get_register, nullptr, offsetof(floppy_t, iwm_lines)),
    obj_attr("iwm_mode", "IWM mode register (IWM and SWIM)", VK_INT, 8, get_register, nullptr,
             offsetof(floppy_t, iwm_mode)),
    obj_attr("in_ism_mode",
             "SWIM: true once the 4-write entry sequence has switched the chip to ISM", VK_BOOL, 1,
             get_register, nullptr, offsetof(floppy_t, in_ism_mode)),
    obj_attr("ism_mode", "SWIM: ISM mode/status register", VK_INT, 8, get_register, nullptr,
             offsetof(floppy_t, ism_mode)),
    obj_attr("ism_setup", "SWIM: ISM setup register (bit 2 = GCR framing)", VK_INT, 8, get_register,
             nullptr, offsetof(floppy_t, ism_setup)),
    obj_attr("ism_error",
             "SWIM: ISM error register (read-clears on the guest side; reading it here does not)",
             VK_INT, 8, get_register, nullptr, offsetof(floppy_t, ism_error)),
    obj_attr("ism_phase", "SWIM: ISM phase register (drive control lines and their directions)",
             VK_INT, 8, get_register, nullptr, offsetof(floppy_t, ism_phase)),
    obj_attr("ism_fifo_count", "SWIM: bytes currently in the 2-byte ISM FIFO", VK_INT, 8,
             get_register, nullptr, offsetof(floppy_t, ism_fifo_count)),
};

const obj_class_t kControllerClass = {
    .name = "floppy_controller",
    .members = kControllerMembers,
    .count = sizeof kControllerMembers / sizeof kControllerMembers[0],
    .doc = nullptr,
};

// ---- drive ---------------------------------------------------------------------

// The member's user field picks the drive's value.
enum { kIndex, kPresent, kTrack, kSide, kMotorOn };

void get_drive_value(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    int drive = 0;
    floppy_t *f = node_drive(node, &drive);
    // The default case serves kMotorOn, so a new selector needs a case of its own or it would
    // report the motor state.
    switch (member->user) {
    case kIndex:
        *out = val_int(drive);
        break;
    case kPresent:
        *out = val_bool(floppy_has_disk(f, drive));
        break;
    case kTrack:
        *out = val_int(floppy_drive_track(f, drive));
        break;
    // The one case that dereferences the controller directly, hence its own null test.
    case kSide:
        *out = val_int(f ? f->drives[drive].side : 0);  // the IWM never sets it
        break;
    default:
        *out = val_bool(floppy_drive_motor_on(f, drive));
        break;
    }
}

void get_format(value_t *out, obj_node_t *node, const obj_member_t *)
{
    int drive = 0;
    floppy_t *f = node_drive(node, &drive);
    // Left uninitialised because floppy_image_geometry clears it; the format index is read only
    // when that call succeeds.
    floppy_medium_t medium;
    // By the image's size: a format the controller wrote over it is not shown.
    bool known = floppy_image_geometry(floppy_drive_image(f, drive), &medium);
    *out = val_str(known ? floppy_format_name(medium.format_index) : "");
}

void method_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    int drive = 0;
    floppy_t *f = node_drive(node, &drive);
    // The missing controller is tested first so that it gets its own message and does not pass for
    // an empty drive. On success no value is written to out.
    if (!f)
        *out = val_error("floppy not available");
    else if (!floppy_has_disk(f, drive))
        *out = val_error("drive %u: no disk inserted", (unsigned)drive);
    else
        floppy_eject(f, drive);
}

obj_node_t *get_image_child(obj_node_t *node, const char *)
{
    int drive = 0;
    floppy_t *f = node_drive(node, &drive);
    // The image node exists for as long as the controller's nodes do; this test is what makes it
    // appear and vanish with the disk.
    return floppy_has_disk(f, drive) ? f->image_nodes[drive] : nullptr;
}

// Looks the image up anew at each call, so one image node follows whatever disk is in the slot and
// never holds an image pointer of its own.
image_t *resolve_image(void *floppy, void *, int drive)
{
    return drive >= 0 && drive < 2 ? floppy_drive_image(static_cast<floppy_t *>(floppy), drive)
                                   : nullptr;
}

// Turns the true or false of floppy_eject into the 0 or -1 that this callback returns.
int eject_image(void *floppy, void *, int drive)
{
    return floppy_eject(static_cast<floppy_t *>(floppy), drive) ? 0 : -1;
}

// Both drives' bindings point to this one table; the drive number passed to the callbacks tells
// them apart.
const image_binding_ops_t kImageBinding = {resolve_image, eject_image};

// Reads the union member that matches the kind. An unsigned value too large for int64_t turns
// negative, so the range check in method_track_data refuses it.
int64_t arg_int(const value_t &v)
{
    return v.kind == VK_UINT ? (int64_t)v.u : (int64_t)v.i;
}

void method_track_data(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                       value_t *args)
{
    int drive = 0;
    floppy_t *f = node_drive(node, &drive);
    if (!floppy_has_disk(f, drive)) {
        *out = val_error("track_data: drive %u is empty", (unsigned)drive);
        return;
    }
    long long track = argc > 0 ? (long long)arg_int(args[0]) : 0;
    // The side may be left out or passed as an empty value; both mean side 0.
    long long side = argc > 1 && args[1].kind != VK_NONE ? (long long)arg_int(args[1]) : 0;
    // Checked while still 64 bits wide: narrowed to int first, 4294967296 would become track 0 and
    // pass.
    if (track < 0 || track >= FLOPPY_TRACKS || side < 0 || side >= 2) {
        *out =
            val_error("track_data: no track %lld side %lld (tracks 0-79, sides 0-1)", track, side);
        return;
    }
    const floppy_track_t &cached = f->drives[drive].tracks[side][track];
    // The drive's own buffer comes first because it can hold guest writes that have not reached
    // the image yet.
    if (cached.data) {
        *out = val_bytes(cached.data, (size_t)cached.length);
        return;
    }
    // Without a buffer the track is built into a temporary stream and not stored in the drive, so
    // looking at a track leaves the drive's state alone.
    floppy_medium_t medium;
    uint8_t *stream = nullptr;
    size_t length = 0;
    // floppy_track_data refuses an MFM medium, so such a disk ends in this error as well as an
    // image of no known format.
    if (!floppy_image_geometry(f->images[drive], &medium) ||
        floppy_track_data(&medium, (int)track, (int)side, &stream, &length) != 0) {
        *out = val_error("track_data: no GCR track on this disk (an MFM disk is read sector by "
                         "sector)");
        return;
    }
    *out = val_bytes(stream, length);
    // floppy_track_build allocated the stream with new[] and passed its ownership to this method.
    // The error path above has nothing to release, because the stream is set only on success.
    delete[] stream;
}

void method_insert(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    int drive = 0;
    floppy_t *f = node_drive(node, &drive);
    if (!f) {
        *out = val_error("floppy.drives.N.insert: floppy controller not available");
        return;
    }
    files_host_args_t given;
    if (!given.take(out, "floppy.drives.N.insert", argc, args, 1))
        return;
    const char *path = given.path[0] ? given.path[0] : "";
    // Three states: 1 for true, 0 for false and -1 when the argument is absent or not a boolean,
    // so that the insertion can tell "no choice given" from "write-protected".
    int writable = argc > 1 && args[1].kind == VK_BOOL ? (args[1].b ? 1 : 0) : -1;
    *out = val_bool(system_floppy_insert(path, drive, writable) == 0);
}

// The order is what method_track_data relies on: track is args[0], side is args[1].
constexpr obj_arg_t kTrackDataArgs[] = {
    {.name = "track", .kind = VK_INT, .doc = "Track, 0-79"},
    {.name = "side",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Side, 0 or 1",
     .default_doc = "0"},
};

// method_insert reads writable by position as args[1], so a new argument belongs after it.
constexpr obj_arg_t kInsertArgs[] = {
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

// Entries that use get_drive_value carry their selector as the last argument, which arrives in the
// member's user field. The format has its own getter because it is worked out from the image and
// not from the drive's state.
constexpr obj_member_t kDriveMembers[] = {
    obj_attr("index",
             "Drive number on the controller (0 = internal, 1 = second internal or external)",
             VK_INT, 8, get_drive_value, nullptr, kIndex),
    obj_attr("present", "True when a disk image is inserted in this drive", VK_BOOL, 1,
             get_drive_value, nullptr, kPresent),
    obj_attr("track", "Track the head is currently over (0 = outermost)", VK_INT, 8,
             get_drive_value, nullptr, kTrack),
    obj_attr("side", "Selected disk side, 0 or 1; always 0 on a single-sided 400K disk", VK_INT, 8,
             get_drive_value, nullptr, kSide),
    obj_attr("motor_on",
             "True while the spindle is spinning \u2014 the guest keeps it off between "
             "accesses",
             VK_BOOL, 1, get_drive_value, nullptr, kMotorOn),
    obj_method("eject", "Remove the inserted disk", nullptr, 0, VK_NONE, method_eject),
    obj_attr("format",
             "The format the disk carries now: gcr400, gcr800, mfm720 or mfm1440 (\"\" with no "
             "disk in)",
             VK_STRING, 0, get_format),
    obj_method("track_data",
               "The disk bytes of a GCR track as the head sees them, one revolution (the drive's "
               "buffer, or what it would build from the disk now)",
               kTrackDataArgs, 2, VK_BYTES, method_track_data),
    obj_method("insert", "Mount a disk image into this drive", kInsertArgs, 2, VK_BOOL,
               method_insert),
    {.kind = OBJ_MEMBER_CHILD,
     .name = "image",
     .doc = "The disk image in this drive (present only when inserted)",
     .label = "Image",
     .child_class = &image_class,
     .get = get_image_child},
};

const obj_class_t kDriveClass = {
    .name = "floppy_drive",
    .members = kDriveMembers,
    .count = sizeof kDriveMembers / sizeof kDriveMembers[0],
    .doc = nullptr,
};

// ---- drives --------------------------------------------------------------------

obj_node_t *drive_at(obj_node_t *node, int index)
{
    floppy_t *f = node_floppy(node);
    // Bounded by the controller's drive count, not by the nodes that exist: nodes are made for
    // both slots, but an absent drive must not be reachable.
    if (!f || index < 0 || index >= f->drive_count)
        return nullptr;
    // Relies on kDrive0 and kDrive1 being adjacent and last in the enumeration.
    return f->nodes[kDrive0 + index];
}

// The count covers both possible slots; on a controller with one drive, drive_at answers null for
// index 1.
const obj_collection_t kDriveCollection = {
    .element_class = &kDriveClass,
    .by_index = {.get = drive_at},
    .count = 2,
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

}  // namespace

void floppy_object_create(floppy_t *f)
{
    if (!f)
        return;
    obj_node_t *top = obj_new_child(machine_node(), &kFloppyClass, f, "floppy", "Floppy", 80);
    // Stored before the test, so the slot holds either the node or null whichever way the creation
    // went.
    f->nodes[kFloppy] = top;
    if (!top)
        return;
    f->nodes[kController] = obj_new_child(top, &kControllerClass, f, "controller", "Controller", 0);
    obj_set_category(f->nodes[kController], OBJ_CATEGORY_ADVANCED);
    f->nodes[kDrives] = obj_new_child(top, &kDrivesClass, f, "drive", "Drives", 0);
    // Runs over both slots whatever the drive count, so each has a valid reference and binding;
    // only the linking below depends on the count.
    for (int d = 0; d < 2; d++) {
        f->node_refs[d].floppy = f;
        f->node_refs[d].drive = d;
        // The entry's data points into the floppy_t, so its node_ref_t is filled in first. The
        // node starts without a parent.
        obj_node_t *entry = obj_new(&kDriveClass, &f->node_refs[d], nullptr);
        f->nodes[kDrive0 + d] = entry;
        // Links the entry under the drives node at index d; a slot beyond the drive count stays
        // unlinked.
        if (entry && f->nodes[kDrives] && d < f->drive_count)
            obj_link(entry, f->nodes[kDrives], nullptr, d, nullptr);
        // Filled in before the image node receives its address. The floppy and drive given here
        // are what resolve_image and eject_image get back.
        f->image_bindings[d] = {&kImageBinding, f, nullptr, d};
        // Made without a parent: the tree reaches it through get_image_child, and
        // floppy_object_delete has to free it separately.
        f->image_nodes[d] = image_node_new(nullptr, &f->image_bindings[d], "image", 0);
    }
}

void floppy_object_delete(floppy_t *f)
{
    if (!f)
        return;
    // Taken by reference so that the array slot itself is cleared and no pointer to a freed node
    // stays behind.
    for (obj_node_t *&image : f->image_nodes) {
        obj_free(image);
        image = nullptr;
    }
    // Counts down so the drive entries go before the drives node, and the top node goes last.
    for (int i = kDrive1; i >= kFloppy; i--) {
        obj_free(f->nodes[i]);
        f->nodes[i] = nullptr;
    }
}
