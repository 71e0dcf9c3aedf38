/*
 * Publishes a disk image as an object node with readable attributes and the methods export and
 * eject. A getter goes from the node to its binding, from there through the holder's resolve to an
 * image, and hands that image to one of the image layer's accessors. Export passes the image on to
 * the files code, while eject goes back to the holder, because removal is the holder's business.
 * image_members ties the names to these handlers, image_class wraps the table, and image_node_new
 * makes a node whose data is the binding. No image pointer is kept between calls.
 */
#include "core/storage/image_object.h"

#include "core/files/files.h"
#include "core/object/object.h"
#include "core/storage/floppy_capture.h"
#include "core/storage/image.h"

namespace {

// Indexed by the kind number that image_kind returns, so the order must follow the IMAGE_KIND_
// values.
constexpr const char *kKindLabels[] = {"none", "floppy", "hd", "cd", "profile", nullptr};
// Counts the labels without the closing null. get_kind uses it as its bound, so it must change
// together with kKindLabels.
constexpr size_t kKindCount = 5;

// The cast is unchecked: a node of this class must carry an image_binding_t as its data, as
// image_node_new arranges.
image_binding_t *binding_of(const obj_node_t *node)
{
    return static_cast<image_binding_t *>(obj_data(node));
}

// Gives null when the binding, its ops or resolve is missing, or when the holder has no image now.
// Of the getters only get_encoding tests for that null; the others pass it straight to the image_*
// accessors, which therefore have to accept it.
image_t *image_of(const obj_node_t *node)
{
    const image_binding_t *b = binding_of(node);
    return b && b->ops && b->ops->resolve ? b->ops->resolve(b->context1, b->context2, b->index)
                                          : nullptr;
}

void get_kind(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // A kind without a label is reported as entry 0, "none", so the enum value stays inside the
    // label list.
    int kind = image_kind(image_of(node));
    *out = val_enum(kind >= 0 && (size_t)kind < kKindCount ? kind : 0, kKindLabels, kKindCount);
}

void get_source(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_str(image_path(image_of(node)));
}

void get_encoding(value_t *out, obj_node_t *node, const obj_member_t *)
{
    image_t *image = image_of(node);
    *out = val_str(image ? image_encoding_name(image) : "");
}

void get_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(8, image_byte_size(image_of(node)));
}

// Derived from the data size, so tag bytes do not enter: an 800K disk of 819200 bytes gives 1600.
void get_sectors(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(8, image_byte_size(image_of(node)) / IMAGE_SECTOR_SIZE);
}

void get_tag_bytes(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(4, image_tag_bytes(image_of(node)));
}

void get_writable(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_bool(image_writable(image_of(node)));
}

void get_capture(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_bool(image_has_capture(image_of(node)));
}

void get_delta(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_str(image_delta_base(image_of(node)));
}

void get_reads(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(8, image_read_count(image_of(node)));
}

void get_writes(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(8, image_write_count(image_of(node)));
}

void get_read_errors(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_uint(8, image_read_error_count(image_of(node)));
}

// Resolves the image once and leaves the rest to files_export_image, which gets out to fill in the
// result; only the missing image is answered here.
void method_export(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    image_t *image = image_of(node);
    if (!image) {
        *out = val_error("image.export: no image");
        return;
    }
    // A missing or non-string path becomes an empty string rather than a null, so the callee
    // always gets a string to judge.
    const char *path = argc > 0 && args[0].kind == VK_STRING ? args[0].s : "";
    // Null stands for "no codec given"; the default is not filled in at this point.
    const char *codec = argc > 1 && args[1].kind == VK_STRING ? args[1].s : nullptr;
    files_export_image(out, image, path, codec, "image.export");
}

// Does not resolve the image first: the holder's eject gets the same contexts and index and
// reports through its return code whether there was anything to eject. A holder without an eject
// callback leads to an error that names the machine's own method.
void method_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    const image_binding_t *b = binding_of(node);
    if (!b || !b->ops || !b->ops->eject) {
        *out = val_error("image.eject: eject it from its drive (machine.eject_media)");
        return;
    }
    int rc = b->ops->eject(b->context1, b->context2, b->index);
    if (rc == 0)
        *out = val_none();
    else if (rc == -2)
        *out = val_error("image.eject: the guest has locked the drive (PREVENT MEDIUM REMOVAL)");
    else
        *out = val_error("image.eject: no image to eject");
}

// The order is the order of args in method_export: path is args[0] and codec args[1]. The count 2
// in export_member must follow any change here.
constexpr obj_arg_t export_args[] = {
    {.name = "path",
     .kind = VK_STRING,
     .presentation = VF_PATH,
     .doc = "New file: .dmg = UDIF, .dc42/.diskcopy/.image = DiskCopy 4.2 with tags (floppies), "
            ".moof = MOOF (GCR floppies), else raw"},
    {.name = "codec",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "A .dmg's compression: zlib (UDZO) or xz (ULMO: 14-16% smaller on system disks, "
            "decodes ~4x slower)",
     .default_doc = "zlib"},
};

// A function is used because the label is set after obj_method has built the member; being
// constexpr, it can still initialise the constant table below.
constexpr obj_member_t export_member()
{
    obj_member_t m =
        obj_method("export", "Save the image as it is now to a new file (Save As)", export_args, 2,
                   VK_BOOL, method_export, "true when the export was queued or finished");
    m.label = "Save image\u2026";
    return m;
}

// The byte widths repeat those the getters pass to val_uint, 8 for size and 4 for tag_bytes for
// example, so a change of width has to be made in both places.
constexpr obj_member_t image_members[] = {
    obj_attr("kind", "What its drive presents it as: floppy, hd, cd or profile", VK_ENUM, 4,
             get_kind, nullptr, 0, 0, 0, kKindLabels),
    obj_attr("source", "The path the image was opened from (\"\" for a blank one)", VK_STRING, 0,
             get_source, nullptr, 0, 0, VF_PATH),
    obj_attr("encoding",
             "Wrapper layers peeled to reach the disk, outermost first: raw, dc42, udif, "
             "bin+ndif, moof+dc42, ...",
             VK_STRING, 0, get_encoding),
    obj_attr("size", "The disk's data bytes (512 per sector; tags not counted)", VK_UINT, 8,
             get_size),
    obj_attr("sectors", "512-byte sectors", VK_UINT, 8, get_sectors),
    obj_attr("tag_bytes",
             "Tag bytes beside each sector: 12 on a 400K/800K GCR floppy, 20 on a ProFile, else 0",
             VK_UINT, 4, get_tag_bytes),
    obj_attr("writable", "True when the guest may write it (false: write-protected)", VK_BOOL, 1,
             get_writable),
    obj_attr("capture",
             "True for a bit-level capture (a MOOF): a GCR drive reads its captured tracks, not "
             "only its sectors",
             VK_BOOL, 1, get_capture),
    obj_attr("delta", "The delta+journal stem of a writable image (\"\" when read-only)", VK_STRING,
             0, get_delta, nullptr, 0, 0, VF_PATH),
    obj_attr("reads",
             "Drive reads served from the image since it was opened (what lights the activity "
             "light)",
             VK_UINT, 8, get_reads),
    obj_attr("writes", "Drive writes to the image since it was opened", VK_UINT, 8, get_writes),
    obj_attr("read_errors",
             "Reads the backing image could not serve (the guest saw a read error for each)",
             VK_UINT, 8, get_read_errors),
    export_member(),
    obj_method("eject", "Take the image out of its drive", nullptr, 0, VK_NONE, method_eject),
};

}  // namespace

const obj_class_t image_class = {
    .name = "image",
    .members = image_members,
    .count = sizeof image_members / sizeof image_members[0],
    .doc = "A disk image in a drive: the same node under every drive and in files.images",
};

// The binding pointer becomes the node's data, which binding_of reads back on every access;
// changing the binding's fields therefore takes effect at the next use.
obj_node_t *image_node_new(obj_node_t *parent, image_binding_t *binding, const char *name,
                           int32_t order)
{
    return obj_new_child(parent, &image_class, binding, name, nullptr, order);
}
