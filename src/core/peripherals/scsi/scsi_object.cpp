// The object nodes of a SCSI bus: the bus node under `machine` (loopback
// card, attaching media), its "bus" child (phase, target, initiator) and its
// "device" collection with one node per SCSI ID (identity, medium, eject,
// insert, info).
#include <cstring>

#include "core/config/machine_node.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/object/obj_set.h"
#include "core/object/object.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/shell/debug_services.h"
#include "core/storage/image.h"
#include "core/system.h"

namespace {

using device_ctx_t = scsi_t::device_ctx_t;

// Works on nodes whose data pointer is the bus: the `scsi` node, its "bus" child and the device
// collection are all created with it in scsi_nodes_create. Device nodes carry a device_ctx_t
// instead and must go through device_of.
scsi_t *bus_of(const obj_node_t *node)
{
    return static_cast<scsi_t *>(obj_data(node));
}

device_ctx_t *device_of(const obj_node_t *node)
{
    return static_cast<device_ctx_t *>(obj_data(node));
}

// Null when the context is missing or scsi_nodes_free has cleared its bus pointer. The getters
// below turn that into a default (type "none", block size 0, false) rather than an error.
const scsi_slot_t *slot_of(const obj_node_t *node)
{
    device_ctx_t *d = device_of(node);
    return d && d->bus ? &d->bus->slots[d->id] : nullptr;
}

// A value that does not convert becomes -1, which the callers' 0..6 range check then rejects, so a
// non-number and an ID out of range end in the same message.
int64_t int_arg(const value_t *v)
{
    bool ok = false;
    int64_t x = value_to_int(v, &ok);
    return ok ? x : -1;
}

// ---- `scsi` --------------------------------------------------------------------------

void get_loopback(value_t *out, obj_node_t *node, const obj_member_t *)
{
    scsi_t *bus = bus_of(node);
    *out = val_bool(bus && bus->loopback);
}

// The setter owns the passed value. Its truth is read first and it is freed before the bus check,
// so the error path releases it as well.
void set_loopback(value_t *out, obj_node_t *node, const obj_member_t *, value_t value)
{
    scsi_t *bus = bus_of(node);
    bool on = value_truthy(&value);
    value_free(&value);
    if (!bus) {
        *out = val_error("scsi not available");
        return;
    }
    bus->loopback = on;
}

// The ID is checked as a 64-bit number before it is narrowed to int; otherwise a huge value such
// as 4294967297 would wrap to ID 1. ID 7 is refused because it is the initiator's.
// system_hd_attach reports success as 0, hence the comparison that turns it into true.
void method_attach_hd(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    int64_t id = int_arg(&args[1]);
    if (id < 0 || id > 6) {
        *out = val_error("scsi.attach_hd: id must be 0..6");
        return;
    }
    // Must stay in scope until the attach call returns, since the path passed on is read from it.
    // When take refuses, the method leaves at once and adds no result of its own; take was handed
    // `out` for that.
    files_host_args_t given;
    if (!given.take(out, "scsi.attach_hd", argc, args, 1))
        return;
    *out = val_bool(system_hd_attach(bus_of(node), given.path[0], (int)id) == 0);
}

// Differs from attach_hd in needing the machine configuration, and in passing on
// system_attach_cdrom's result directly, where nonzero means success.
void method_attach_cdrom(value_t *out, obj_node_t *node, const obj_member_t *, int argc,
                         value_t *args)
{
    int64_t id = int_arg(&args[1]);
    if (id < 0 || id > 6) {
        *out = val_error("scsi.attach_cdrom: id must be 0..6");
        return;
    }
    config_t *m = system_config_peek();
    if (!m) {
        *out = val_error("scsi.attach_cdrom: emulator not initialised");
        return;
    }
    files_host_args_t given;
    if (!given.take(out, "scsi.attach_cdrom", argc, args, 1))
        return;
    // A node without a bus falls back to the machine's scsi1.
    scsi_t *bus = bus_of(node) ? bus_of(node) : m->scsi1;
    *out = val_bool(system_attach_cdrom(m, bus, given.path[0], (int)id));
}

// Shared by both attach methods. The order is what they index by: args[0] is the path and args[1]
// the ID, so the entries can't be swapped without changing the methods.
constexpr obj_arg_t attach_args[] = {
    {.name = "path", .kind = VK_STRING, .doc = "Image file path"},
    {.name = "id", .kind = VK_INT, .doc = "SCSI bus index 0..6"},
};
constexpr const char *attach_hd_examples[] = {
    "machine.scsi.attach_hd \"/opfs/images/hd/data.img\" 1", nullptr};
constexpr const char *attach_cdrom_examples[] = {
    "machine.scsi.attach_cdrom \"/opfs/images/cd/install.iso\" 3", nullptr};

// ---- `scsi_bus` ----------------------------------------------------------------------

constexpr const char *kPhaseLabels[] = {"bus_free",   "arbitration", "selection", "reselection",
                                        "command",    "data_in",     "data_out",  "status",
                                        "message_in", "message_out", nullptr};

// The raw phase number indexes kPhaseLabels, so the labels must stay in the order of the bus's
// phase values: 5 reads as "data_in". A number above 9 has no label and is shown as "bus_free".
// The count of 10 leaves out the closing null.
void get_phase(value_t *out, obj_node_t *node, const obj_member_t *)
{
    uint32_t phase = scsi_bus_phase(bus_of(node));
    *out = val_enum(phase > 9 ? 0 : (int32_t)phase, kPhaseLabels, 10);
}

void get_target(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_int(scsi_bus_target(bus_of(node)));
}

void get_initiator(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_int(scsi_bus_initiator(bus_of(node)));
}

constexpr obj_member_t bus_members[] = {
    obj_attr("phase", "Current bus phase", VK_ENUM, 0, get_phase, nullptr, 0, OBJ_CATEGORY_ADVANCED,
             0, kPhaseLabels),
    obj_attr("target", "SCSI ID of the selected target", VK_INT, 8, get_target, nullptr, 0,
             OBJ_CATEGORY_ADVANCED),
    obj_attr("initiator", "SCSI ID of the initiator (2147483647 before the first selection)",
             VK_INT, 8, get_initiator, nullptr, 0, OBJ_CATEGORY_ADVANCED),
};

const obj_class_t bus_class = {
    .name = "scsi_bus",
    .members = bus_members,
    .count = sizeof bus_members / sizeof bus_members[0],
    .doc = "The bus signals: phase, target and initiator",
};

// ---- `scsi_device` -------------------------------------------------------------------

constexpr const char *kTypeLabels[] = {"none", "hd", "cdrom", nullptr};

void get_id(value_t *out, obj_node_t *node, const obj_member_t *)
{
    device_ctx_t *d = device_of(node);
    *out = val_int(d ? d->id : -1);
}

// The slot's type number indexes kTypeLabels: 1 gives "hd" and 2 "cdrom". A missing slot or a type
// above 2 reads as "none", which keeps the index inside the three labels.
void get_type(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const scsi_slot_t *s = slot_of(node);
    uint32_t type = s ? s->type : 0;
    *out = val_enum(type > 2 ? 0 : (int32_t)type, kTypeLabels, 3);
}

// The member's user word selects vendor (0), product (1) or revision (2).
void get_identity(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const scsi_slot_t *s = slot_of(node);
    // An ID without a device gives empty text, whatever its identity fields hold.
    if (!s || !s->type) {
        *out = val_str("");
        return;
    }
    // The order must match the user words given to vendor, product and revision in device_members.
    // The modulo keeps the index within the three entries.
    const char *texts[] = {s->vendor, s->product, s->revision};
    *out = val_str(texts[member->user % 3]);
}

void get_block_size(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const scsi_slot_t *s = slot_of(node);
    *out = val_uint(2, s ? s->block_size : 0);
}

void get_read_only(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const scsi_slot_t *s = slot_of(node);
    *out = val_bool(s && s->read_only);
}

void get_present(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const scsi_slot_t *s = slot_of(node);
    *out = val_bool(s && s->medium_present);
}

// The device's bus, or an error naming the method when it has gone.
scsi_t *live_bus(value_t *out, obj_node_t *node, const char *method)
{
    // Writes to `out` only on failure, so a caller that gets null just returns and the error
    // naming its method stands.
    device_ctx_t *d = device_of(node);
    if (!d || !d->bus)
        *out = val_error("scsi.devices.N.%s: scsi controller not available", method);
    return d ? d->bus : nullptr;
}

// Turns scsi_eject's code into a shell result. An empty drive is an ordinary false, not an error;
// a locked drive and an ID the bus refuses are errors.
void method_eject(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    scsi_t *bus = live_bus(out, node, "eject");
    if (!bus)
        return;
    unsigned id = (unsigned)device_of(node)->id;
    switch (scsi_eject(bus, (int)id)) {
    case -2:
        *out = val_error("scsi.devices[%u].eject: the guest has locked the drive (PREVENT MEDIUM "
                         "REMOVAL)",
                         id);
        return;
    case 1:
        debug_printf("scsi.devices[%u].eject: ejected\n", id);
        *out = val_bool(true);
        return;
    case 0:
        debug_printf("scsi.devices[%u].eject: no medium present\n", id);
        *out = val_bool(false);
        return;
    default:
        *out = val_error("scsi.devices.N.eject: invalid SCSI ID %u", id);
        return;
    }
}

// Checks bus, machine and ID before it takes the path argument, so a call that can't succeed stops
// before the image is looked at.
void method_insert(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    scsi_t *bus = live_bus(out, node, "insert");
    if (!bus)
        return;
    unsigned id = (unsigned)device_of(node)->id;
    config_t *m = system_config_peek();
    if (!m) {
        *out = val_error("scsi.devices.N.insert: emulator not initialised");
        return;
    }
    // Device nodes are made for the whole range of bus IDs, the initiator's included, so 7 has to
    // be turned away here. Because id is unsigned, a negative one would become a large number and
    // be refused too.
    if (id > 6) {
        *out =
            val_error("scsi.devices[%u].insert: %u is the initiator slot, expected 0..6", id, id);
        return;
    }
    files_host_args_t given;
    if (!given.take(out, "scsi.devices.N.insert", argc, args, 1))
        return;
    // The slot decides how the image is mounted, not the file: a CD-ROM drive takes it as a disc,
    // any other slot as a hard disk. The two attach calls report success differently, as true and
    // as 0.
    if (scsi_slot_is_cdrom(bus, (int)id))
        *out = val_bool(system_attach_cdrom(m, bus, given.path[0], (int)id));
    else
        *out = val_bool(system_hd_attach(bus, given.path[0], (int)id) == 0);
}

// The result says whether a device is there, not whether it holds a medium: an empty drive still
// gives true. The details go to the debug output.
void method_info(value_t *out, obj_node_t *node, const obj_member_t *, int, value_t *)
{
    scsi_t *bus = live_bus(out, node, "info");
    if (!bus)
        return;
    int id = device_of(node)->id;
    if (!scsi_bus_device_present(bus, id)) {
        debug_printf("scsi.devices[%u]: no device present\n", (unsigned)id);
        *out = val_bool(false);
        return;
    }
    image_t *image = scsi_device_image(bus, id);
    if (!image) {
        debug_printf("scsi.devices[%u]: device present, no medium\n", (unsigned)id);
    } else {
        const char *path = image_path(image);
        // Sizes are in units of 1048576 bytes, so an image of 52428800 bytes prints as 50.0 MB.
        debug_printf("scsi.devices[%u]: %.1f MB \u2014 %s\n", (unsigned)id,
                     (double)image_raw_size(image) / 1048576.0, path ? path : "(unknown)");
    }
    *out = val_bool(true);
}

constexpr obj_arg_t insert_args[] = {
    {.name = "path", .kind = VK_STRING, .doc = "Host path or storage URI of the image to mount"},
};

// The number after the null setter on vendor, product and revision is the user word with which
// get_identity picks its text. No attribute here has a setter; the medium changes through eject
// and insert.
constexpr obj_member_t device_members[] = {
    obj_attr("id", "SCSI ID", VK_INT, 8, get_id),
    obj_attr("type", "Device type: none, hd or cdrom", VK_ENUM, 0, get_type, nullptr, 0, 0, 0,
             kTypeLabels),
    obj_attr("vendor", "INQUIRY vendor as the guest sees it", VK_STRING, 0, get_identity, nullptr,
             0),
    obj_attr("product", "INQUIRY product as the guest sees it", VK_STRING, 0, get_identity, nullptr,
             1),
    obj_attr("revision", "INQUIRY revision as the guest sees it", VK_STRING, 0, get_identity,
             nullptr, 2),
    obj_attr("block_size", "Current logical block size in bytes", VK_UINT, 2, get_block_size),
    obj_attr("read_only", "The device refuses writes", VK_BOOL, 1, get_read_only),
    obj_attr("present", "A medium is in the device", VK_BOOL, 1, get_present),
    obj_method("eject", "Take the medium out of the device", nullptr, 0, VK_BOOL, method_eject),
    obj_method("insert", "Mount an image in the device", insert_args, 1, VK_BOOL, method_insert),
    obj_method("info", "Print the device's medium and its size", nullptr, 0, VK_BOOL, method_info),
};

const obj_class_t device_class = {
    .name = "scsi_device",
    .members = device_members,
    .count = sizeof device_members / sizeof device_members[0],
    .doc = "One SCSI ID of a bus: its device, identity and medium",
};

// An ID whose slot has no type gives null even though its node exists. Nodes are made once for all
// IDs, so a device attached later shows up here without any node being created. The range check
// must come before the slot is read.
obj_node_t *device_at(obj_node_t *node, int index)
{
    scsi_t *bus = bus_of(node);
    if (!bus || index < 0 || index >= SCSI_IDS || !bus->slots[index].type)
        return nullptr;
    return bus->device_nodes[index];
}

// The count is the range of indexes, not the number of devices present; device_at answers null for
// the empty ones.
const obj_collection_desc_t devices_desc = {.collection = {.element_class = &device_class,
                                                           .by_index = {.get = device_at},
                                                           .count = SCSI_IDS},
                                            .class_name = "scsi_devices",
                                            .class_doc = "SCSI devices, by bus ID",
                                            .entries_doc = "SCSI devices, by bus ID"};

constexpr obj_member_t scsi_members[] = {
    obj_attr("loopback", "Loopback test card / passive terminator", VK_BOOL, 1, get_loopback,
             set_loopback),
    obj_method("attach_hd", "Attach a hard-disk image at a SCSI ID of this bus", attach_args, 2,
               VK_BOOL, method_attach_hd, nullptr, attach_hd_examples),
    obj_method("attach_cdrom", "Insert a CD-ROM image at a SCSI ID of this bus", attach_args, 2,
               VK_BOOL, method_attach_cdrom, nullptr, attach_cdrom_examples),
};

const obj_class_t scsi_class = {
    .name = "scsi",
    .members = scsi_members,
    .count = sizeof scsi_members / sizeof scsi_members[0],
    .doc = "SCSI bus controller and its devices",
};

}  // namespace

// Needs bus->name to be set. The bus called "scsi" is labelled "SCSI" with order 90; another bus
// keeps its own name as label and gets 91.
void scsi_nodes_create(scsi_t *bus)
{
    bool first = std::strcmp(bus->name, "scsi") == 0;
    bus->node = obj_new_child(machine_node(), &scsi_class, bus, bus->name,
                              first ? "SCSI" : bus->name, first ? 90 : 91);
    // Without the main node there is nothing to hang the others on, so none of them is created.
    if (!bus->node)
        return;
    bus->bus_node = obj_new_child(bus->node, &bus_class, bus, "bus", nullptr, 0);
    obj_set_category(bus->bus_node, OBJ_CATEGORY_ADVANCED);
    bus->devices_node = obj_new_collection(&devices_desc, bus, "device");
    if (bus->devices_node) {
        obj_set_label(bus->devices_node, "Devices");
        obj_attach(bus->node, bus->devices_node);
    }
    for (int id = 0; id < SCSI_IDS; id++) {
        // The node keeps the address of this context, so the context lives inside the bus and is
        // filled in before its node is made.
        bus->device_ctx[id] = {bus, id};
        bus->device_nodes[id] = obj_new(&device_class, &bus->device_ctx[id], "device");
        // A node that could not be created stays null, and device_at then returns null for that
        // ID. Linking needs both the node and the collection.
        if (bus->device_nodes[id] && bus->devices_node)
            obj_link(bus->device_nodes[id], bus->devices_node, nullptr, id, nullptr);
    }
}

// Takes the tree down from the leaves: image and device nodes, then the collection and the "bus"
// child, and last the node they hang from.
void scsi_nodes_free(scsi_t *bus)
{
    for (int id = 0; id < SCSI_IDS; id++) {
        // Cleared before the nodes are freed, so device_of still works but slot_of and live_bus
        // find no bus from here on.
        bus->device_ctx[id].bus = nullptr;
        obj_free(bus->image_nodes[id]);
        obj_free(bus->device_nodes[id]);
        bus->image_nodes[id] = bus->device_nodes[id] = nullptr;
    }
    obj_free(bus->devices_node);
    obj_free(bus->bus_node);
    obj_free(bus->node);
    bus->devices_node = bus->bus_node = bus->node = nullptr;
}
