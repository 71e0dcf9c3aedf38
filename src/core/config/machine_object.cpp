// The `machine` object.
#include "core/config/machine_node.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/board_ops.h"
#include "core/config/machine_boot.h"
#include "core/config/machine_model.h"
#include "core/cpu/cpu.h"
#include "core/files/files.h"
#include "core/media.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"

namespace {

// Sizes the bay array in method_attach_hd and is passed along as its capacity, so the two agree
// and the highest disk index the method can accept is 13.
constexpr int kDefaultDisks = 14;  // hard disks attach_hd looks for
// Room for the reason text that system_media_insert writes for insert.
constexpr size_t kMessageSize = 256;
// A video_sense argument of 255 is treated as if it had been left out.
constexpr uint32_t kUnsetSense = 255;
// Bounds the unit before method_attach_media shifts the bus bit masks by it, which keeps the shift
// count within 0..31.
constexpr int64_t kUnitLimit = 32;

// The current machine when it has a model, else NULL.
config_t *machine(void)
{
    // A configuration without a model counts as no machine, so callers that got a non-null result
    // may read m->model without another check.
    config_t *m = system_config_peek();
    return m && m->model ? m : nullptr;
}

// ---- Media bays ----

const char *const kBayBuses[] = {"floppy", "scsi", "scsi2", "profile", "ata"};

// The media-bay map {bus, id, label} of a bay.
value_t bay_map(const model_bay_t &bay)
{
    value_map_builder_t *b = value_map_builder_new();
    char bus[16];
    int64_t id = bay.index;
    // PCI SCSI bays share one index space with eight ids per bus: index 19 gives bus "pci_2" (19 /
    // 8) and id 3 (19 % 8). The other kinds use the index as the id unchanged.
    if (bay.kind == MODEL_BAY_PCI_SCSI) {
        std::snprintf(bus, sizeof bus, "pci_%d", bay.index / 8);
        id = bay.index % 8;
    } else {
        // The bay kind is used as an index into kBayBuses, so the order of that table must follow
        // the kind values. A kind past its end is reported as "scsi" rather than read out of
        // bounds.
        std::snprintf(bus, sizeof bus, "%s",
                      bay.kind < std::size(kBayBuses) ? kBayBuses[bay.kind] : "scsi");
    }
    value_map_builder_put(b, "bus", val_str(bus));
    value_map_builder_put(b, "id", val_int(id));
    // A bay without a label still gets the key, with an empty string, so readers of the map find
    // the same three keys for each bay.
    value_map_builder_put(b, "label", val_str(bay.label ? bay.label : ""));
    return value_map_builder_finish(b);
}

// Opens path (where the shell stands) into the bay; the bay's map, else
// "<method>: <reason>".
value_t insert(config_t *m, const model_bay_t &bay, bool as_cdrom, const char *path,
               const char *method)
{
    // files_host_path gets refused, path and held by address: on failure refused is the answer as
    // it stands, and held stays in scope until the insert is over in case path now points into it.
    value_t refused = val_none();
    std::string held;
    if (!files_host_path(&refused, method, &path, &held))
        return refused;
    media_bay_t target = {(int32_t)bay.kind, bay.index, bay.label};
    // Starts empty so that the error below formats a valid string even if the insert fails without
    // giving a reason.
    char message[kMessageSize] = "";
    if (system_media_insert(m, &target, as_cdrom, path, message, sizeof message) != 0)
        return val_error("%s: %s", method, message);
    // The answer names the bay by bus and id, the same pair that machine.eject_media takes to find
    // it again.
    return bay_map(bay);
}

const char *bus_label(const model_bus_t *bus)
{
    // Error texts need some name for the bus, so one without a label is shown by its id.
    return bus->label ? bus->label : bus->id;
}

// ---- Attributes ----

// Every identity attribute fails the same way without a machine.
bool need_machine(value_t *out, const obj_member_t *member, config_t **m)
{
    *m = machine();
    // Writes *out on failure alone; on success the getter must set it. The member's own name goes
    // into the text, so get_ram without a machine answers "machine.ram: no machine booted; ...".
    if (!*m)
        *out =
            val_error("machine.%s: no machine booted; check machine.created first", member->name);
    return *m != nullptr;
}

void get_id(value_t *out, obj_node_t *, const obj_member_t *member)
{
    config_t *m;
    if (need_machine(out, member, &m))
        *out = val_str(m->model->id);
}

void get_name(value_t *out, obj_node_t *, const obj_member_t *member)
{
    config_t *m;
    if (need_machine(out, member, &m))
        *out = val_str(m->model->name);
}

void get_freq(value_t *out, obj_node_t *, const obj_member_t *member)
{
    config_t *m;
    if (need_machine(out, member, &m))
        *out = val_uint(4, m->model->clock);
}

// The size is held in bytes and reported in KB: 8388608 bytes read as 8192.
void get_ram(value_t *out, obj_node_t *, const obj_member_t *member)
{
    config_t *m;
    if (need_machine(out, member, &m))
        *out = val_uint(4, m->ram_size / 1024);
}

// One entry of machine.storage.
value_t storage_entry(config_t *m, const drive_config_t &drive)
{
    const machine_model_t *model = m->model;
    // The fixed-size field may be full with no terminator, so it is copied whole into a buffer one
    // byte longer whose last byte stays zero.
    char bus_id[sizeof drive.bus + 1] = "";
    std::memcpy(bus_id, drive.bus, sizeof drive.bus);
    // Can be NULL when the model has no bus of that id; the uses below test for it and fall back
    // to the id.
    const model_bus_t *bus = model_bus_find(model, bus_id);
    uint32_t unit = (uint32_t)drive.unit;
    bool cd = drive.type == CONFIG_DRIVE_CD;
    char position[96] = "";
    // Clears whatever a failed call may have left in the buffer, so an unknown position reads as
    // an empty string.
    if (!model_bus_position_text(model, bus_id, unit, position, sizeof position))
        position[0] = '\0';

    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "bus", val_str(bus_id));
    value_map_builder_put(b, "bus_label", val_str(bus && bus->label ? bus->label : bus_id));
    value_map_builder_put(b, "unit", val_int(drive.unit));
    value_map_builder_put(b, "position", val_str(position));
    value_map_builder_put(b, "type", val_str(cd ? "cd" : "hd"));
    // The "model" and "model_name" keys exist just for CD drives on a SCSI bus; readers must
    // expect entries without them.
    if (cd && bus && bus->kind == MODEL_BUS_SCSI) {
        char named[sizeof drive.model + 1] = "";
        std::memcpy(named, drive.model, sizeof drive.model);
        // A model named by the drive wins, and an empty name takes the machine model's own CD-ROM
        // drive. A name that is not found does not fall back: the two keys are left out.
        const scsi_cdrom_model_t *cdrom = named[0] ? scsi_cdrom_model_find(named) : model->cdrom;
        if (cdrom) {
            value_map_builder_put(b, "model", val_str(cdrom->id));
            value_map_builder_put(b, "model_name", val_str(cdrom->name));
        }
    }
    // Stays empty when the position has no bay or the bay has no image path, so "source" is
    // present in the map either way.
    const char *source = "";
    model_bay_t bay;
    // A position that maps to no bay is reported as not present and gets no "media" key.
    if (model_bus_bay(model, bus_id, unit, &bay)) {
        const board_ops_t *ops = model->ops;
        // A model without board operations, or without a bay query, reports the device as not
        // present instead of calling through a null pointer.
        bool present = ops && ops->bay_query && ops->bay_query(m, (int)bay.kind, bay.index);
        value_map_builder_put(b, "present", val_bool(present));
        value_map_builder_put(b, "media", bay_map(bay));
        const char *path = image_path(system_bay_lookup(m, (int32_t)bay.kind, bay.index));
        if (path)
            source = path;
    } else {
        value_map_builder_put(b, "present", val_bool(0));
    }
    value_map_builder_put(b, "source", val_str(source));
    return value_map_builder_finish(b);
}

// Builds the list entry by entry in drive order. The caller gets either the complete list or an
// error, not a shortened list.
void get_storage(value_t *out, obj_node_t *, const obj_member_t *member)
{
    config_t *m;
    if (!need_machine(out, member, &m))
        return;
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    // Stops at the smaller of drive_count and CONFIG_STORAGE, so an oversized count does not run
    // the index past that limit.
    for (int i = 0; i < m->drive_count && i < CONFIG_STORAGE; i++) {
        value_t entry = storage_entry(m, m->drives[i]);
        // The kind is tested first, so an error value is not put into the list and remains this
        // function's to free.
        bool added = entry.kind != VK_ERROR && value_list_append(&items, &count, &capacity, entry);
        if (!added) {
            if (entry.kind == VK_ERROR)  // an appended entry is the append's to free
                value_free(&entry);
            // Wrapping the items gathered so far in a list lets one value_free release the entries
            // together with their array.
            value_t list = val_list(items, count);
            value_free(&list);
            *out = val_error("machine.storage: out of memory");
            return;
        }
    }
    *out = val_list(items, count);
}

// Reports the pending bits as they are, without masking. The missing-machine text here and in
// get_ipl is shorter than the one need_machine gives.
void get_irq(value_t *out, obj_node_t *, const obj_member_t *)
{
    config_t *m = machine();
    *out = m ? val_uint(4, m->irq_pending) : val_error("machine.irq: no machine");
}

void get_ipl(value_t *out, obj_node_t *, const obj_member_t *)
{
    // A machine that has no cpu object reads as level 0, which is different from having no
    // machine, an error.
    config_t *m = machine();
    *out =
        !m ? val_error("machine.ipl: no machine") : val_uint(1, m->cpu ? cpu_get_ipl(m->cpu) : 0);
}

// The one attribute that answers without a machine, so scripts can test it before reading the
// others.
void get_created(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(machine() != nullptr);
}

// ---- Methods ----

// The current machine; without one the method fails with "machine.<name>:
// no machine is running" and the given ending.
config_t *running(value_t *out, const obj_member_t *member, const char *ending = "")
{
    // *out is written just when there is no machine; a caller that gets NULL has its error in
    // place and simply returns.
    config_t *m = machine();
    if (!m)
        *out = val_error("machine.%s: no machine is running%s", member->name, ending);
    return m;
}

// Passed as the ending to running, giving for example "machine.reset: no machine is running; boot
// one first".
constexpr const char *kBootOneFirst = "; boot one first";

// The order of machine.boot's arguments.
enum boot_arg_t {
    // These values index args in method_boot and must keep the same order as the entries of
    // kBootArgs; a new argument goes at the same place in both.
    BOOT_MODEL,
    BOOT_RAM,
    BOOT_ROM,
    BOOT_VROM,
    BOOT_VIDEO_CARD,
    BOOT_VIDEO_SENSE,
    BOOT_VIDEO_MODE,
    BOOT_ROM2,
    BOOT_CUSTOM_MODE,
    BOOT_MONITOR,
    BOOT_PCI_CARD,
    BOOT_PROM,
    BOOT_PCI_OPTION,
    BOOT_SLOTS,
    BOOT_CONFIG,
    // Not an argument but the count of them: it sizes kBootArgs and is the argument count given to
    // obj_method, so it must stay last.
    BOOT_ARGS,
};

// A missing argument and one of another kind both give "", never NULL. The pointer otherwise
// belongs to args and is good as long as the argument is.
const char *text_arg(int argc, const value_t *args, int index)
{
    return index < argc && args[index].kind == VK_STRING ? args[index].s : "";
}

// Gathers the arguments into one request and leaves the checking of names and files to
// machine_boot_resolve. Just the two numbers are range-handled here, because they are narrowed to
// 32 bits.
void method_boot(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // Zeroed first, so ram_kb stays 0 when no RAM size is given.
    machine_boot_request_t r = {};
    r.model = text_arg(argc, args, BOOT_MODEL);
    r.rom = text_arg(argc, args, BOOT_ROM);
    r.rom2 = text_arg(argc, args, BOOT_ROM2);
    r.vrom = text_arg(argc, args, BOOT_VROM);
    r.video_card = text_arg(argc, args, BOOT_VIDEO_CARD);
    r.video_mode = text_arg(argc, args, BOOT_VIDEO_MODE);
    r.custom_mode = text_arg(argc, args, BOOT_CUSTOM_MODE);
    r.monitor = text_arg(argc, args, BOOT_MONITOR);
    r.pci_card = text_arg(argc, args, BOOT_PCI_CARD);
    r.prom = text_arg(argc, args, BOOT_PROM);
    r.pci_option = text_arg(argc, args, BOOT_PCI_OPTION);
    r.slots = text_arg(argc, args, BOOT_SLOTS);
    r.config = text_arg(argc, args, BOOT_CONFIG);
    // The command has no argument for drives, so this field is set to empty here.
    r.drives = "";
    r.shell_paths = 1;
    if (BOOT_RAM < argc && args[BOOT_RAM].kind == VK_UINT) {
        uint64_t ram = args[BOOT_RAM].u;
        // Checked before the cast: 4294967296 would otherwise become 0, the same as no RAM size at
        // all.
        if (ram > UINT32_MAX) {
            *out = val_error("machine.boot: ram %llu KB is out of range", (unsigned long long)ram);
            return;
        }
        r.ram_kb = (uint32_t)ram;
    }
    // -1 stands for no override. A sense of 7 is stored as 7, 255 leaves the -1, and 3000000000
    // becomes INT32_MAX.
    r.video_sense = -1;
    if (BOOT_VIDEO_SENSE < argc && args[BOOT_VIDEO_SENSE].kind == VK_UINT &&
        args[BOOT_VIDEO_SENSE].u != kUnsetSense) {
        // Too large a sense stays out of range rather than wrapping to "unset".
        uint64_t sense = args[BOOT_VIDEO_SENSE].u;
        r.video_sense = sense > INT32_MAX ? INT32_MAX : (int32_t)sense;
    }
    // The strings in r are borrowed from args, which must stay alive through this call.
    value_t result = machine_boot_resolve(&r);
    // An error value is handed on to the caller and so must not be freed here. Any other result is
    // freed and replaced by a plain true.
    if (result.kind == VK_ERROR) {
        *out = result;
        return;
    }
    value_free(&result);
    *out = val_bool(1);
}

void method_reset(value_t *out, obj_node_t *, const obj_member_t *member, int, value_t *)
{
    // The machine pointer is not needed, just the check; running has already written the error.
    if (!running(out, member, kBootOneFirst))
        return;
    system_reset();
    *out = val_none();
}

void method_restart(value_t *out, obj_node_t *, const obj_member_t *member, int, value_t *)
{
    if (!running(out, member, kBootOneFirst))
        return;
    system_hard_reset();
    *out = val_none();
}

// Makes no check of its own first: the result of system_shutdown tells whether there was a machine
// to stop.
void method_shutdown(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = system_shutdown() ? val_bool(1) : val_error("machine.shutdown: no machine is running");
}

void method_register(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // A refusal fails the line with its reason: a bare false would let a
    // script go on as if its checkpoints had a place.
    std::string why;
    // Zero means registered; otherwise why holds the reason that goes into the error.
    if (register_machine(text_arg(argc, args, 0), text_arg(argc, args, 1), &why) == 0)
        *out = val_bool(1);
    else
        *out = val_error("machine.register: %s", why.c_str());
}

void method_attach_hd(value_t *out, obj_node_t *, const obj_member_t *member, int argc,
                      value_t *args)
{
    config_t *m = running(out, member);
    if (!m)
        return;
    model_bay_t bays[kDefaultDisks];
    // Returns how many entries of bays are filled; the range check on index below relies on that
    // count.
    int count = machine_model_disks(m->model, bays, kDefaultDisks);
    if (count == 0) {
        *out = val_error("machine.attach_hd: %s has no hard disk in its default configuration",
                         m->model->name);
        return;
    }
    // A bay that is missing or not a signed integer selects the first disk.
    int64_t index = argc > 1 && args[1].kind == VK_INT ? args[1].i : 0;
    // Compared in 64 bits before it is used as an index, so a huge value cannot wrap into range.
    // With count 2, the values 0 and 1 pass.
    if (index < 0 || index >= count) {
        *out = val_error("machine.attach_hd: hard disk %lld does not exist (%s has %d; "
                         "machine.attach_media names any position)",
                         (long long)index, m->model->name, count);
        return;
    }
    *out = insert(m, bays[index], false, text_arg(argc, args, 0), "machine.attach_hd");
}

void method_attach_cdrom(value_t *out, obj_node_t *, const obj_member_t *member, int argc,
                         value_t *args)
{
    config_t *m = running(out, member);
    if (!m)
        return;
    model_bay_t bay;
    // bay may be read just after a nonzero answer, which is why the refusal returns before insert.
    if (!machine_model_cdroms(m->model, &bay)) {
        *out = val_error("machine.attach_cdrom: %s has no CD-ROM drive in its default "
                         "configuration",
                         m->model->name);
        return;
    }
    *out = insert(m, bay, true, text_arg(argc, args, 0), "machine.attach_cdrom");
}

// Works from the bus description inwards: bus, unit, device type, what the bus accepts, and last
// the bay. Each refusal comes before insert, so a refused call does not touch the media.
void method_attach_media(value_t *out, obj_node_t *, const obj_member_t *member, int argc,
                         value_t *args)
{
    config_t *m = running(out, member);
    if (!m)
        return;
    const char *bus_id = text_arg(argc, args, 0);
    int64_t unit = argc > 1 ? value_to_int(&args[1], nullptr) : 0;
    const char *type = text_arg(argc, args, 2);
    const model_bus_t *bus = model_bus_find(m->model, bus_id);
    if (!bus) {
        *out =
            val_error("machine.attach_media: %s has no storage bus '%s'", m->model->name, bus_id);
        return;
    }
    // The range test must come first, since it guards the shifts. units has a bit for each unit
    // and reserved takes some away: with units 0b0101 and reserved 0b0100, unit 0 passes, unit 1
    // does not exist and unit 2 is refused.
    if (unit < 0 || unit >= kUnitLimit || !(bus->units >> unit & 1) ||
        (bus->reserved >> unit & 1)) {
        *out = val_error("machine.attach_media: \"%s\" has no unit %lld", bus_label(bus),
                         (long long)unit);
        return;
    }
    // The comparison is exact, so "CD" or an empty type ends in the error below.
    bool cd = std::strcmp(type, "cd") == 0;
    if (!cd && std::strcmp(type, "hd") != 0) {
        *out = val_error("machine.attach_media: type must be hd or cd");
        return;
    }
    // The accepts mask keeps the device kind with value n at bit n - 1, hence the subtraction.
    uint32_t accepts = cd ? 1u << (MODEL_DEVICE_CDROM - 1) : 1u << (MODEL_DEVICE_HD - 1);
    if (!(bus->accepts & accepts)) {
        *out = val_error("machine.attach_media: \"%s\" takes no %s", bus_label(bus),
                         cd ? "CD-ROM drive" : "hard disk");
        return;
    }
    model_bay_t bay;
    // A unit the bus lists may still map to no bay; it is refused with the same text as a unit
    // that does not exist.
    if (!model_bus_bay(m->model, bus_id, (uint32_t)unit, &bay)) {
        *out = val_error("machine.attach_media: \"%s\" has no unit %lld", bus_label(bus),
                         (long long)unit);
        return;
    }
    *out = insert(m, bay, cd, text_arg(argc, args, 3), "machine.attach_media");
}

// Accepts two kinds of bus name: a PCI SCSI bus is looked up in the machine's model, the others in
// kBayBuses. Both ways end in a bay kind and index for system_media_eject.
void method_eject_media(value_t *out, obj_node_t *, const obj_member_t *member, int argc,
                        value_t *args)
{
    config_t *m = running(out, member);
    if (!m)
        return;
    const char *bus_id = text_arg(argc, args, 0);
    int id = argc > 1 && args[1].kind == VK_INT ? (int)args[1].i : 0;
    // A kind of -1 means no bus matched yet, and it is what the unknown-bus test looks for.
    int32_t kind = -1, index = id;
    const model_bus_t *bus = model_bus_find(m->model, bus_id);
    if (bus && bus->bay_kind == MODEL_BAY_PCI_SCSI) {
        // A negative id would reach the unit of another card's bus.
        if (id < 0 || id > 6) {
            *out = val_error("machine.eject_media: \"%s\" has no SCSI id %d", bus_label(bus), id);
            return;
        }
        kind = MODEL_BAY_PCI_SCSI;
        // Turns the id on this bus into the shared bay index. With unit_base 16, id 3 gives 19,
        // which bay_map splits back into "pci_2" and 3.
        index = id + bus->unit_base;
    } else {
        // The position in the table is the bay kind itself, the reverse of the lookup in bay_map.
        // A pci name the model does not have matches nothing here and is reported as unknown.
        for (size_t k = 0; k < std::size(kBayBuses); k++)
            if (std::strcmp(bus_id, kBayBuses[k]) == 0)
                kind = (int32_t)k;
    }
    if (kind < 0) {
        *out = val_error("machine.eject_media: unknown bus '%s' (floppy, scsi, scsi2, profile or "
                         "pci_<slot>)",
                         bus_id);
        return;
    }
    // Zero is success and -2 a medium held by the guest; any other code is reported as nothing to
    // eject.
    int rc = system_media_eject(m, kind, index);
    if (rc == 0)
        *out = val_none();
    else if (rc == -2)
        *out = val_error("machine.eject_media: the guest has locked %s %d", bus_id, id);
    else
        *out = val_error("machine.eject_media: nothing to eject at %s %d", bus_id, id);
}

// ---- Descriptors ----

const char *const kBootExamples[] = {
    "machine.boot model=plus rom=\"roms/plus.rom\"",
    "machine.boot model=se30 rom=\"roms/se30.rom\" ram=8192",
    nullptr,
};

// Each argument made here is optional, so model and rom can also be left out; method_boot then
// passes them on as empty strings. presentation marks the arguments that are file paths.
constexpr obj_arg_t text(const char *name, const char *doc, uint64_t presentation = 0)
{
    return {.name = name,
            .kind = VK_STRING,
            .flags = OBJ_ARG_OPTIONAL,
            .presentation = presentation,
            .doc = doc};
}

// The kind is VK_UINT, which is what method_boot tests for; a value of another kind would be
// ignored there.
constexpr obj_arg_t number(const char *name, const char *doc)
{
    return {.name = name, .kind = VK_UINT, .flags = OBJ_ARG_OPTIONAL, .doc = doc};
}

// Listed in the order of boot_arg_t, since method_boot finds its arguments by position and not by
// name.
const obj_arg_t kBootArgs[BOOT_ARGS] = {
    text("model", "Machine model id (plus / se30 / ...); required"),
    number("ram", "RAM in KB (one of profile.ram_options)"),
    text("rom", "ROM file path; required", VF_PATH),
    text("vrom", "Declaration-ROM file: the ROM of every slot whose card it provides", VF_PATH),
    text("video_card", "Card id for the first NuBus socket"),
    number("video_sense", "Debug override of the connected display's monitor sense: 0..7 "
                          "(passive), 8..14 (extended, DAFB)"),
    text("video_mode", "Video-mode id (see catalog.profile)"),
    text("rom2", "Lisa/XL second ROM chip (two-chip form)", VF_PATH),
    text("custom_mode", "Custom resolution WxHxD (generic 8_24 kind)"),
    text("monitor", "Monitor on the built-in port ('none' = unconnected, which hands the screen "
                    "to a NuBus card)"),
    text("pci_card", "Card id for the first PCI socket"),
    text("prom", "PCI expansion-ROM file: the ROM of every slot whose card it provides", VF_PATH),
    text("pci_option", "Options for the PCI card, \"key=value[,key=value]\" (e.g. \"vram=4m\")"),
    text("slots", "Per-slot cards, \"SLOT=CARD[,key=value]*;...\" (keys mode / custom / rom, or "
                  "card options; CARD none empties a socket)"),
    text("config", "The configuration document as JSON (see catalog.default_config); the "
                   "arguments above are shorthand for parts of it"),
};

// A file-level object because the argument tables keep a pointer to it, not a copy.
const value_t kZero = val_int(0);  // default of the bay and id arguments

const obj_arg_t kRegisterArgs[] = {
    {.name = "id", .kind = VK_STRING, .doc = "Machine identity"},
    {.name = "created", .kind = VK_STRING, .doc = "Creation stamp of the machine"},
};
const obj_arg_t kAttachHdArgs[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Hard-disk image"},
    {.name = "bay",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kZero,
     .doc = "Which default hard disk, from 0"},
};
const obj_arg_t kAttachCdromArgs[] = {
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "CD-ROM image"},
};
// None of these is optional. method_attach_media reads them by position, so the order here is part
// of its contract.
const obj_arg_t kAttachMediaArgs[] = {
    {.name = "bus", .kind = VK_STRING, .doc = "Storage bus id, as the configuration names it"},
    {.name = "unit", .kind = VK_INT, .doc = "Unit on the bus (SCSI id, ATA 0/1, ProFile 0)"},
    {.name = "type", .kind = VK_STRING, .doc = "\"hd\" or \"cd\""},
    {.name = "path", .kind = VK_STRING, .presentation = VF_PATH, .doc = "Image file"},
};
const obj_arg_t kEjectArgs[] = {
    {.name = "bus",
     .kind = VK_STRING,
     .doc = "Bay bus: floppy, scsi, scsi2, profile or pci_<slot>"},
    {.name = "id",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kZero,
     .doc = "Bay id on that bus"},
};

// Ties each name to its getter or method. The functions above take the name from the member passed
// to them for some errors but spell it out in others, so renaming a member means changing those
// texts too. The argument counts are written by hand and must match the tables.
const obj_member_t kMachineMembers[] = {
    obj_attr("id", "Active machine's model id (\"plus\" / \"se30\" / …)", VK_STRING, 0, get_id),
    obj_attr("name", "Active machine's human-readable name", VK_STRING, 0, get_name),
    obj_attr("freq", "Active machine's CPU clock in Hz", VK_UINT, 4, get_freq),
    obj_attr("ram", "Active RAM size in KB", VK_UINT, 4, get_ram),
    obj_attr("storage",
             "The storage devices the machine was built with: {bus, bus_label, unit, position, "
             "type, present, media, source}",
             VK_LIST, 0, get_storage),
    obj_attr("irq",
             "Raw interrupt-source bitmap the family aggregates (bit meanings are per family)",
             VK_UINT, 4, get_irq, nullptr, 0, 0, VF_HEX),
    obj_attr("ipl",
             "CPU interrupt level asserted now (0 on a PowerPC machine, which has a single pin)",
             VK_UINT, 1, get_ipl),
    obj_attr("created", "True if a machine has been booted", VK_BOOL, 0, get_created),
    obj_method("boot",
               "Boot a machine from a complete configuration document; fields left out take "
               "the model's defaults",
               kBootArgs, BOOT_ARGS, VK_BOOL, method_boot, nullptr, kBootExamples),
    obj_method("reset",
               "Warm-reset the running machine: the /RESET net plus the CPU, keeping RAM, PRAM "
               "and media",
               nullptr, 0, VK_NONE, method_reset),
    obj_method("restart",
               "Power-cycle the running machine: a reset with the RAM cold; nothing is rebuilt, "
               "so PRAM/NVRAM, the clock and media survive",
               nullptr, 0, VK_NONE, method_restart),
    obj_method("shutdown",
               "Shut the machine down: stop it and tear it down, leaving no machine until the "
               "next boot",
               nullptr, 0, VK_BOOL, method_shutdown),
    obj_method("register", "Record the active machine identity for checkpointing", kRegisterArgs, 2,
               VK_BOOL, method_register, nullptr, nullptr, OBJ_CATEGORY_ADVANCED),
    obj_method("attach_hd",
               "Attach a hard-disk image to the Nth hard disk of the model's default "
               "configuration",
               kAttachHdArgs, 2, VK_MAP, method_attach_hd),
    obj_method("attach_cdrom",
               "Insert a CD-ROM image into the default configuration's CD-ROM drive",
               kAttachCdromArgs, 1, VK_MAP, method_attach_cdrom),
    obj_method("attach_media",
               "Attach an image to the device at a storage position (bus, unit), as the "
               "configuration names it",
               kAttachMediaArgs, 4, VK_MAP, method_attach_media),
    obj_method("eject_media",
               "Take the medium out of a bay, named as attach_hd/attach_cdrom answer it (bus, id)",
               kEjectArgs, 2, VK_NONE, method_eject_media),
};

const obj_class_t kMachineClass = {
    .name = "machine",
    .members = kMachineMembers,
    .count = std::size(kMachineMembers),
    .doc = "The running machine: identity, memory, storage and interrupts; boot, reset, "
           "restart, shutdown; media"};

// The single cached node, shared by the three public functions below; NULL until it is made and
// again after forget_node runs.
obj_node_t *g_node;

// Hooked to the node so that the cached pointer is dropped when the hook fires; the next
// machine_node call then makes a new node instead of returning the old pointer.
void forget_node(void *)
{
    g_node = nullptr;
}

}  // namespace

obj_node_t *machine_node(void)
{
    // A failed creation leaves g_node NULL, so a later call tries again. The domain and the hook
    // are set once, when the node is made.
    if (!g_node) {
        g_node = obj_new_child(emu(), &kMachineClass, nullptr, "machine", nullptr, 0);
        if (g_node) {
            obj_set_domain(g_node, OBJ_DOMAIN_MACHINE);
            obj_hook_add(g_node, forget_node, nullptr);
        }
    }
    return g_node;
}

obj_node_t *machine_node_create(void)
{
    return machine_node();
}

void machine_node_set_label(const char *label)
{
    obj_set_label(machine_node(), label);
}
