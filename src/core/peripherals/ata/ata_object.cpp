// The object nodes of the ATA controller: "ata" under the machine node
// (attaching media by unit) and its "device" collection, one node per unit
// U = cell * 2 + device with its type, presence, eject and image.
#include <cstdio>

#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/object/obj_set.h"
#include "core/object/object.h"
#include "core/peripherals/ata/ata_internal.h"

namespace {

// Exposes the controller in the object tree by turning attribute reads and method calls into calls
// on the bay functions and the machine's media insertion. The controller node carries the ata_t
// itself, while a unit node carries an entry of ata->bindings, from which the getters and eject
// take the controller and the unit number. Attaching goes the other way round: the unit is an
// argument, and the medium is inserted through a bay description. Registration stores the node
// pointers in the ata_t, where the collection lookup reads them and unregistration clears them.
constexpr int kMessageSize = 160;
// Indexed by U, so unit 2 (cell 1, device 0) is "Secondary ATA bus, Master".
constexpr const char *kBayNames[ATA_UNITS] = {"Primary ATA bus, Master", "Primary ATA bus, Slave",
                                              "Secondary ATA bus, Master",
                                              "Secondary ATA bus, Slave"};

ata_t *ata_of(const obj_node_t *node)
{
    return static_cast<ata_t *>(obj_data(node));
}

// A unit node's data is its binding: the controller and the unit.
const image_binding_t *binding_of(const obj_node_t *node)
{
    return static_cast<const image_binding_t *>(obj_data(node));
}

// The unnamed second context is the nullptr that registration puts into the binding; the
// controller and the index are enough to find a unit.
image_t *resolve(void *context1, void *, int index)
{
    return ata_bay_medium(static_cast<ata_t *>(context1), index);
}

int eject(void *context1, void *, int index)
{
    return ata_bay_eject(static_cast<ata_t *>(context1), index);
}

// One table serves all four units, since what differs between them is in the binding. The bindings
// keep its address, so it needs static storage.
constexpr image_binding_ops_t kBinding = {resolve, eject};

// ---- `ata` ---------------------------------------------------------------------------

void attach(value_t *out, obj_node_t *node, value_t *args, bool cdrom)
{
    const char *kind = cdrom ? "cdrom" : "hd";
    bool ok = false;
    // The argument order is that of attach_args: args[0] is the path, args[1] the unit. The range
    // check works on the full 64-bit value and must stay ahead of the narrowing cast and the
    // kBayNames lookup below; 4 is already refused.
    int64_t unit = value_to_int(&args[1], &ok);
    if (!ok || unit < 0 || unit >= ATA_UNITS) {
        *out = val_error("ata.attach_%s: unit must be 0..3 (cell * 2 + device)", kind);
        return;
    }
    ata_t *ata = ata_of(node);
    media_bay_t bay = {ATA_BAY_KIND, (int32_t)unit, kBayNames[unit]};
    // Starts empty so that the error text below is a valid string even if the insertion writes no
    // message.
    char message[kMessageSize] = "";
    // Must live until the insertion returns, because given.path[0] is handed to it.
    files_host_args_t given;
    if (!given.take(out, cdrom ? "ata.attach_cdrom" : "ata.attach_hd", 1, args, 1))
        return;
    if (system_media_insert(ata ? ata->machine : nullptr, &bay, cdrom, given.path[0], message,
                            sizeof message) != 0) {
        *out = val_error("ata.attach_%s: %s", kind, message);
        return;
    }
    *out = val_bool(true);
}

void method_attach_hd(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *args)
{
    attach(out, node, args, false);
}

void method_attach_cdrom(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *args)
{
    attach(out, node, args, true);
}

constexpr obj_arg_t attach_args[] = {
    {.name = "path", .kind = VK_STRING, .doc = "image path"},
    {.name = "unit", .kind = VK_INT, .doc = "cell * 2 + device (0..3)"},
};
constexpr const char *attach_hd_examples[] = {
    "machine.ata.attach_hd \"/opfs/images/hd/data.img\" 0", nullptr};
constexpr const char *attach_cdrom_examples[] = {
    "machine.ata.attach_cdrom \"/opfs/images/cd/install.iso\" 2", nullptr};

constexpr obj_member_t ata_members[] = {
    obj_method("attach_hd", "Attach a hard-disk image as an ATA disk at a unit", attach_args, 2,
               VK_BOOL, method_attach_hd, nullptr, attach_hd_examples),
    obj_method("attach_cdrom", "Attach a CD-ROM image as an ATAPI drive at a unit", attach_args, 2,
               VK_BOOL, method_attach_cdrom, nullptr, attach_cdrom_examples),
};

const obj_class_t ata_class = {
    .name = "ata",
    .members = ata_members,
    .count = sizeof ata_members / sizeof ata_members[0],
    .doc = "The ATA controller and its four units",
};

// ---- `ata_device` --------------------------------------------------------------------

constexpr const char *kTypeLabels[] = {"none", "hd", "atapi", nullptr};

void get_type(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const image_binding_t *b = binding_of(node);
    // Asking for the type also runs the ATAPI presence synchronisation, so this getter is not a
    // pure read. A value above 2 is shown as "none", which keeps the index within the three
    // labels.
    int type = ata_unit_type(static_cast<ata_t *>(b->context1), b->index);
    *out = val_enum(type > 2 ? 0 : type, kTypeLabels, 3);
}

void get_present(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const image_binding_t *b = binding_of(node);
    *out = val_bool(ata_bay_query(static_cast<ata_t *>(b->context1), b->index));
}

void method_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    const image_binding_t *b = binding_of(node);
    int rc = ata_bay_eject(static_cast<ata_t *>(b->context1), b->index);
    // A locked drive is an error, but an empty unit is not: -2 raises the message, -1 gives false
    // and 0 gives true.
    if (rc == -2) {
        *out = val_error(
            "ata.device[%u].eject: the guest has locked the drive (PREVENT MEDIUM REMOVAL)",
            (unsigned)b->index);
        return;
    }
    *out = val_bool(rc == 0);
}

constexpr obj_member_t device_members[] = {
    obj_attr("type", "Device type: none, hd or atapi", VK_ENUM, 0, get_type, nullptr, 0, 0, 0,
             kTypeLabels),
    obj_attr("present", "A hard-disk image or a CD-ROM medium is at the unit", VK_BOOL, 1,
             get_present),
    obj_method("eject", "Take the disk or the CD-ROM medium out of the unit", nullptr, 0, VK_BOOL,
               method_eject),
};

const obj_class_t device_class = {
    .name = "ata_device",
    .members = device_members,
    .count = sizeof device_members / sizeof device_members[0],
    .doc = "One ATA unit: its device type, medium and image",
};

obj_node_t *device_at(obj_node_t *node, int index)
{
    ata_t *ata = ata_of(node);
    // An index in range can still yield null, when that unit's node could not be created.
    if (!ata || index < 0 || index >= ATA_UNITS)
        return nullptr;
    return ata->unit_nodes[index];
}

const obj_collection_desc_t devices_desc = {.collection = {.element_class = &device_class,
                                                           .by_index = {.get = device_at},
                                                           .count = ATA_UNITS},
                                            .class_name = "ata_devices",
                                            .class_doc = "ATA units, by U = cell * 2 + device",
                                            .entries_doc = "ATA units, by U = cell * 2 + device"};

}  // namespace

void ata_register_objects(ata_t *ata)
{
    // A second call does nothing while the controller node exists.
    if (!ata || ata->node)
        return;
    ata->node = obj_new_child(machine_node(), &ata_class, ata, "ata", "ATA", 93);
    if (!ata->node)
        return;
    // Failure here is not fatal: the unit nodes are still created, but not linked into a
    // collection.
    ata->devices_node = obj_new_collection(&devices_desc, ata, "device");
    if (ata->devices_node) {
        obj_set_label(ata->devices_node, "Devices");
        obj_attach(ata->node, ata->devices_node);
    }
    for (int unit = 0; unit < ATA_UNITS; unit++) {
        // The binding is filled before the nodes that point to it. They hold its address inside
        // the ata_t, which therefore must neither move nor be freed while they exist.
        ata->bindings[unit] = {&kBinding, ata, nullptr, unit};
        ata->unit_nodes[unit] = obj_new(&device_class, &ata->bindings[unit], "device");
        if (!ata->unit_nodes[unit])
            continue;
        if (ata->devices_node)
            obj_link(ata->unit_nodes[unit], ata->devices_node, nullptr, unit, nullptr);
        ata->image_nodes[unit] =
            image_node_new(ata->unit_nodes[unit], &ata->bindings[unit], "image", 0);
    }
}

void ata_unregister_objects(ata_t *ata)
{
    if (!ata)
        return;
    // Nodes go from the leaves up: each image node before its unit node, then the collection, and
    // the controller node last.
    for (int unit = 0; unit < ATA_UNITS; unit++) {
        obj_free(ata->image_nodes[unit]);
        obj_free(ata->unit_nodes[unit]);
        ata->image_nodes[unit] = ata->unit_nodes[unit] = nullptr;
    }
    obj_free(ata->devices_node);
    obj_free(ata->node);
    // Clearing ata->node also lets ata_register_objects run again, since it tests that pointer.
    ata->devices_node = ata->node = nullptr;
}
