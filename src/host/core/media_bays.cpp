/*
 * Keeps a table of bays in each instance (path, mounted, read-only) and carries it over to the
 * running machine. At create the table is filled from the media document, or from the content file
 * when that mounts nothing, and the system disk comes last. At start the mounted entries are
 * prepared into a list, which is then inserted. Later mounts and ejects change the table first and
 * go on to the machine only when the instance is started and current, under core_mutex. The insert
 * and eject calls on the machine side work on system_config() and never touch the table, so their
 * callers keep the two in step.
 */
#include "host/core/media_bays.h"

#include <cstdio>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/media.h"
#include "core/system.h"
#include "host/core/autodetect.h"
#include "host/core/core_text.h"
#include "host/core/host_path.h"
#include "host/core/media_prep.h"

namespace {

// Room in the arrays that machine_model_disks fills. The bay check and the insert pass the same
// value, so both see the same disks.
constexpr int kMaxDisks = 14;

void place(bay_state_t *bay, const std::string &path)
{
    bay->path = path;
    bay->mounted = 1;
}

// The `system_disk` option as a file: itself, else looked up in the system
// folder and in the shared folder beside it.
std::string system_disk_path(const core_instance_t *inst)
{
    std::string name = option_get(inst, "system_disk", "");
    if (name.empty() || host_is_file(name, nullptr) || inst->system_dir.empty())
        return name;
    // The shared folder is a sibling of the system folder: "/data/sys/" has the parent "/data",
    // which gives "/data/tovalune_shared". The first hit wins, so the instance's own folders go
    // before the shared ones.
    std::string shared = host_path_join(host_path_parent(inst->system_dir), "tovalune_shared");
    const std::string tries[] = {
        host_path_join(host_path_join(inst->system_dir, "system_disks"), name),
        host_path_join(inst->system_dir, name),
        host_path_join(host_path_join(shared, "system_disks"), name),
        host_path_join(shared, name),
    };
    for (const std::string &t : tries)
        if (host_is_file(t, nullptr))
            return t;
    // A name found nowhere is handed back unchanged; place_system_disk checks for the file again
    // and drops it there.
    return name;
}

void place_system_disk(core_instance_t *inst)
{
    std::string disk = system_disk_path(inst);
    if (disk.empty())
        return;
    // A system disk the host has already mounted stays in the bay the host chose, rather than
    // being attached twice.
    for (const bay_state_t &b : inst->bays)
        if (b.mounted && b.path == disk)
            return;
    if (!host_is_file(disk, nullptr))
        return;
    std::string id = core_bay_for_file(disk.c_str());
    bay_state_t *bay = core_bay_find(inst, id.c_str());
    if (!bay)
        return;
    // A CD already in the drive keeps its place, since there is no second CD bay to move it to.
    if (id == "cd0") {
        if (bay->path.empty())
            place(bay, disk);
        return;
    }
    // The system disk takes the first bay of its kind and what was there moves to the second if
    // that is free: with a.img in hdd0 and hdd1 empty, a.img ends in hdd1. If the second bay is
    // taken, the medium from the first gives way. The move must come before the last place(),
    // which overwrites the path.
    bay_state_t *companion = core_bay_find(inst, id == "fdd0" ? "fdd1" : "hdd1");
    if (!bay->path.empty() && bay->path != disk && companion && companion->path.empty())
        place(companion, bay->path);
    place(bay, disk);
}

// Adds why a medium did not open to the message that says it did not, so
// the host hears the reason ("is not a floppy-sized image"), not only the
// console.
void add_reason(char *message, size_t size, const char *why)
{
    size_t used = std::strlen(message);
    if (!why[0])
        return;
    // An empty message counts as a match here, so the reason then becomes the whole text.
    if (std::strncmp(why, message, used) == 0)
        std::snprintf(message, size, "%s", why);  // the same words, and more
    else if (used + 2 < size)
        std::snprintf(message + used, size - used, ": %s", why);
}

bool is_hdd_bay(const std::string &id)
{
    return id == "hdd0" || id == "hdd1";
}

bool listed(const std::vector<media_insert_t> &list, const char *bay)
{
    for (const media_insert_t &m : list)
        if (m.bay == bay)
            return true;
    return false;
}

}  // namespace

const char *core_bay_for_file(const char *path)
{
    std::string e = ext_lower(path);
    uint64_t size = 0;
    // A null path is treated as empty. For a file that does not exist the size stays unknown, so
    // the size tests below fail and a .bin or .img goes to hdd0.
    bool known = host_is_file(path ? path : "", &size);
    if (e == "iso" || e == "cdr" || e == "toast" || e == "cue")
        return "cd0";
    // A .bin counts as a CD when it is a whole number of 2352-byte raw sectors and at least 17 of
    // them (17 * 2352 = 39984).
    if (e == "bin")
        return known && size >= 39984 && size % 2352 == 0 ? "cd0" : "hdd0";
    if (e == "moof" || e == "dc42")
        return "fdd0";
    // The size must match a floppy exactly (400, 800 or 1440 KiB); an image one byte longer goes
    // to hdd0.
    if (e == "dsk" || e == "img" || e == "image")
        return known && (size == 409600 || size == 819200 || size == 1474560) ? "fdd0" : "hdd0";
    return "hdd0";
}

// Accepts a null instance or id, which core_eject and core_write_protect rely on. The pointer goes
// into inst->bays and lasts until core_bays_init rebuilds that vector.
bay_state_t *core_bay_find(core_instance_t *inst, const char *id)
{
    if (!inst || !id)
        return nullptr;
    for (bay_state_t &b : inst->bays)
        if (b.id == id)
            return &b;
    return nullptr;
}

void core_bays_init(core_instance_t *inst, const char *media_json)
{
    if (!inst || !inst->ops)
        return;
    inst->bays.clear();
    for (uint32_t i = 0; i < inst->ops->bay_count; i++) {
        bay_state_t b;
        b.id = inst->ops->bays[i].id;
        b.media_kind = inst->ops->bays[i].media_kind;
        inst->bays.push_back(b);
    }
    // The keys of the document are bay ids. A key that matches no bay is passed over, and an empty
    // value leaves its bay empty.
    option_map_t media;
    options_parse_flat(media_json, &media);
    for (const auto &[key, value] : media)
        if (bay_state_t *b = core_bay_find(inst, key.c_str())) {
            b->path = value;
            b->mounted = !value.empty();
        }
    bool any = false;
    for (const bay_state_t &b : inst->bays)
        any = any || b.mounted;
    // The content file is a fallback: one medium from the document is enough to leave it out.
    if (!any && host_is_file(inst->content_path, nullptr))
        if (bay_state_t *b = core_bay_find(inst, core_bay_for_file(inst->content_path.c_str())))
            place(b, inst->content_path);
    // Last, because it has to see what the other sources placed to avoid a duplicate or to move a
    // medium over.
    place_system_disk(inst);
}

std::vector<media_insert_t> core_media_prepare_all(core_instance_t *inst, bool *appletalk)
{
    std::vector<media_insert_t> list;
    if (!inst)
        return list;
    for (size_t i = 0; i < inst->bays.size(); i++) {
        bay_state_t &b = inst->bays[i];
        if (!b.mounted || b.path.empty() || listed(list, b.id.c_str()))
            continue;  // empty, or already filled by a medium moved here
        bool extracted = false;
        int kind = MEDIA_KIND_NONE;
        std::string second;
        // The kind stays MEDIA_KIND_NONE for a file that needs no preparation, so the move below
        // concerns archives and raw CD .bin files.
        std::string path = media_prepare(inst, b.path.c_str(), &extracted, &kind, &second);
        // No image was found and the files went to the share folder, so there is nothing to
        // insert. The bay is unmounted but keeps its path.
        if (extracted) {
            b.mounted = 0;
            if (appletalk)
                *appletalk = true;
            continue;
        }
        std::string bay = b.id;
        const char *target = kind == MEDIA_KIND_CDROM    ? "cd0"
                             : kind == MEDIA_KIND_FLOPPY ? "fdd0"
                                                         : nullptr;
        // A CD or floppy image that came in through a hard disk bay moves to its own drive if that
        // is free. For example, an archive in hdd0 that holds a floppy image fills fdd0 and leaves
        // hdd0 unmounted. If the drive is taken, the image stays where it was.
        if (is_hdd_bay(bay) && target) {
            bay_state_t *t = core_bay_find(inst, target);
            if (t && t->path.empty() && !listed(list, target)) {
                place(t, path);
                b.mounted = 0;
                bay = target;
            }
        }
        // The list carries the prepared path, while a bay that was not moved still shows the host
        // the path it gave.
        list.push_back({bay, path});
        // An archive can yield two floppy images. The second goes to fdd1 if that is free and is
        // otherwise left out.
        if (bay == "fdd0" && !second.empty() && !listed(list, "fdd1")) {
            bay_state_t *f = core_bay_find(inst, "fdd1");
            if (f && f->path.empty()) {
                place(f, second);
                list.push_back({"fdd1", second});
            }
        }
    }
    return list;
}

void core_media_insert_all(core_instance_t *inst, const std::vector<media_insert_t> &list)
{
    for (const media_insert_t &m : list) {
        // Takes no lock itself, so the caller must already hold core_mutex for the insert below.
        bay_state_t *b = core_bay_find(inst, m.bay.c_str());
        char message[256] = "";
        if (core_media_insert(m.bay.c_str(), m.path.c_str(), b ? b->read_only : 0, message,
                              sizeof message) == 0)
            continue;
        if (inst->callbacks.message) {
            std::string text = "Failed to mount " + m.bay + ": " + message;
            inst->callbacks.message(inst->callbacks.user, 2, inst->ops ? inst->ops->id : "",
                                    text.c_str());
        }
        // The path stays, so the bay list still tells which file failed.
        if (b)
            b->mounted = 0;
    }
}

std::string core_model_bay_fault(const machine_model_t *model, const char *bay)
{
    char text[160] = "";
    if (!model || !bay) {
        std::snprintf(text, sizeof text, "no machine model");
    } else if (!std::strcmp(bay, "fdd0") || !std::strcmp(bay, "fdd1")) {
        // A second drive is added for a medium in fdd1 when the model has one.
        if (machine_model_floppy_count(model) == 0)
            std::snprintf(text, sizeof text, "model %s has no floppy drive", model->id);
    } else if (!std::strcmp(bay, "hdd0") || !std::strcmp(bay, "hdd1")) {
        model_bay_t disks[kMaxDisks];
        int count = machine_model_disks(model, disks, kMaxDisks);
        // The digit in the id is a zero-based index: "hdd1" gives 1, which a model with one disk
        // refuses because 1 >= 1.
        if (bay[3] - '0' >= count)
            std::snprintf(text, sizeof text, "model %s has %d HD bay(s)", model->id, count);
    } else if (!std::strcmp(bay, "cd0")) {
        model_bay_t cd;
        if (!machine_model_cdroms(model, &cd))
            std::snprintf(text, sizeof text, "model %s has no CD-ROM bay", model->id);
    } else {
        std::snprintf(text, sizeof text, "unknown media bay '%s'", bay);
    }
    return text;
}

int core_media_insert(const char *bay, const char *path, int read_only, char *message, size_t size)
{
    config_t *m = system_config();
    if (!bay || !path || !*path || !m || !m->model) {
        std::snprintf(message, size, "no active machine or invalid media path");
        return -1;
    }
    const machine_model_t *model = m->model;
    if (!std::strcmp(bay, "fdd0") || !std::strcmp(bay, "fdd1")) {
        char why[200] = "";
        int rc = system_floppy_insert(path, bay[3] - '0', read_only ? 0 : 1, why, sizeof why);
        if (rc != 0) {
            // A reason that names the file already says which one it was.
            if (std::strstr(why, path))
                std::snprintf(message, size, "failed to insert floppy into %s", bay);
            else
                std::snprintf(message, size, "failed to insert floppy into %s: %s", bay, path);
            add_reason(message, size, why);
        }
        return rc;
    }
    if (!std::strcmp(bay, "hdd0") || !std::strcmp(bay, "hdd1")) {
        // Must come before disks[index] is read below: it proves that the model has an entry for
        // this bay.
        std::string fault = core_model_bay_fault(model, bay);
        if (!fault.empty()) {
            std::snprintf(message, size, "%s", fault.c_str());
            return -1;
        }
        model_bay_t disks[kMaxDisks];
        machine_model_disks(model, disks, kMaxDisks);
        int index = bay[3] - '0';
        media_bay_t target = {(int32_t)disks[index].kind, disks[index].index, disks[index].label};
        // Cleared so that an empty message after the call means nothing was said. The reason is
        // added whatever rc is, so text may be present on success too; callers go by rc.
        message[0] = 0;
        char why[200] = "";
        int rc = system_media_insert(m, &target, false, path, message, size, why, sizeof why);
        add_reason(message, size, why);
        if (rc != 0 && !message[0])
            std::snprintf(message, size, "failed to attach hard disk");
        return rc;
    }
    if (!std::strcmp(bay, "cd0")) {
        std::string fault = core_model_bay_fault(model, bay);
        if (!fault.empty()) {
            std::snprintf(message, size, "%s", fault.c_str());
            return -1;
        }
        // The result needs no test, since the check above has already found a CD bay in this
        // model.
        model_bay_t cd;
        machine_model_cdroms(model, &cd);
        // Declared outside the if because path points into it until the insert is done.
        char data[MEDIA_PATH_MAX];
        if (ext_is(path, "cue")) {
            if (!cue_resolve_bin(path, data)) {
                std::snprintf(message, size, "failed to resolve BIN from CUE sheet: %s", path);
                return -1;
            }
            path = data;
        }
        media_bay_t target = {(int32_t)cd.kind, cd.index, cd.label};
        message[0] = 0;
        char why[200] = "";
        int rc = system_media_insert(m, &target, true, path, message, size, why, sizeof why);
        add_reason(message, size, why);
        if (rc != 0 && !message[0])
            std::snprintf(message, size, "failed to attach CD-ROM");
        return rc;
    }
    std::snprintf(message, size, "unknown media bay '%s'", bay);
    return -1;
}

int core_media_eject(const char *bay)
{
    config_t *m = system_config();
    if (!m || !m->model || !bay)
        return -1;
    if (!std::strcmp(bay, "fdd0") || !std::strcmp(bay, "fdd1"))
        return system_media_eject(m, MEDIA_BAY_FLOPPY, bay[3] - '0');
    // A hard disk bay, an unknown id or a model without a CD bay ends in 0 with no call to the
    // machine.
    model_bay_t cd;
    if (!std::strcmp(bay, "cd0") && machine_model_cdroms(m->model, &cd))
        return system_media_eject(m, (int32_t)cd.kind, cd.index);
    return 0;
}

int core_mount(core_instance_t *inst, const char *bay, const char *path, int read_only)
{
    if (!inst || !bay || !path || !*path)
        return -1;
    bay_state_t *b = core_bay_find(inst, bay);
    if (!b) {
        inst->last_error = std::string("Unknown media bay: ") + bay;
        return -1;
    }
    // Written before the started test, so that a mount made before the start is picked up by
    // core_media_prepare_all.
    b->path = path;
    b->read_only = read_only != 0;
    b->mounted = 1;
    if (!inst->started)
        return 0;
    std::lock_guard<std::mutex> lock(core_mutex());
    // Tested under the lock, which is then held through the insert, so the machine is not touched
    // on behalf of an instance that does not own it.
    if (core_current_instance() != inst)
        return -1;
    bool extracted = false;
    // Kind and second image are not asked for: a direct mount stays in the bay the host named,
    // unlike the placement at start.
    std::string prepared = media_prepare(inst, path, &extracted, nullptr, nullptr);
    if (extracted)
        return 0;  // the guest reaches the files through the AppleShare folder
    char message[256] = "";
    int rc = core_media_insert(bay, prepared.c_str(), b->read_only, message, sizeof message);
    if (rc != 0) {
        b->mounted = 0;
        inst->last_error = message[0] ? message : "mount failed";
    }
    return rc;
}

int core_eject(core_instance_t *inst, const char *bay)
{
    bay_state_t *b = core_bay_find(inst, bay);
    if (!b)
        return -1;
    b->mounted = 0;
    // The path must go as well as the flag, because the placement code takes a bay with an empty
    // path as free.
    b->path.clear();
    if (!inst->started)
        return 0;
    std::lock_guard<std::mutex> lock(core_mutex());
    return core_current_instance() == inst ? core_media_eject(bay) : -1;
}

int core_write_protect(core_instance_t *inst, const char *bay, int flag)
{
    bay_state_t *b = core_bay_find(inst, bay);
    if (!b)
        return -1;
    // Changes the table alone. The flag is read when core_media_insert_all runs at start, and
    // core_mount replaces it with its own argument.
    b->read_only = flag != 0;
    return 0;
}

int core_bay_list(core_instance_t *inst, bay_info_t *out, int capacity)
{
    if (!inst || !out || capacity <= 0)
        return -1;
    int count = (int)inst->bays.size() < capacity ? (int)inst->bays.size() : capacity;
    for (int i = 0; i < count; i++) {
        const bay_state_t &b = inst->bays[i];
        bay_info_t &o = out[i];
        // Zeroes the reserved field too. Text that is too long is cut: a path keeps at most 1023
        // characters.
        std::memset(&o, 0, sizeof o);
        std::snprintf(o.bay_id, sizeof o.bay_id, "%s", b.id.c_str());
        std::snprintf(o.path, sizeof o.path, "%s", b.path.c_str());
        o.mounted = b.mounted ? 1 : 0;
        o.read_only = b.read_only ? 1 : 0;
        o.media_kind = b.media_kind;
    }
    return count;
}

int core_media_state_json(core_instance_t *inst, char *buffer, size_t size)
{
    if (!inst)
        return -1;
    std::string doc = "{\"bays\":[";
    for (size_t i = 0; i < inst->bays.size(); i++) {
        const bay_state_t &b = inst->bays[i];
        doc += i ? ",{\"bay\":\"" : "{\"bay\":\"";
        json_escape_text(b.id.c_str(), &doc);
        doc += "\",\"path\":\"";
        json_escape_text(b.path.c_str(), &doc);
        doc += "\",\"mounted\":";
        doc += b.mounted ? "true" : "false";
        doc += ",\"read_only\":";
        doc += b.read_only ? "true" : "false";
        doc += ",\"led\":false,\"kind\":\"";
        // A kind that is neither floppy nor CD-ROM is reported as "hdd".
        doc += b.media_kind == CORE_MEDIA_FLOPPY  ? "floppy"
               : b.media_kind == CORE_MEDIA_CDROM ? "cdrom"
                                                  : "hdd";
        doc += "\"}";
    }
    doc += "]}";
    if (buffer && size)
        std::snprintf(buffer, size, "%s", doc.c_str());
    // The length leaves out the terminator: with no bays the document is {"bays":[]}, which
    // returns 11 and needs a buffer of 12. A null buffer just asks for the length.
    return (int)doc.size();
}

void core_fill_media_slots(core_ops_t *ops)
{
    // Sets these six slots and leaves the rest of the record as it was.
    ops->autodetect_media = autodetect_media_slot;
    ops->mount = core_mount;
    ops->eject = core_eject;
    ops->write_protect = core_write_protect;
    ops->bay_list = core_bay_list;
    ops->media_state_json = core_media_state_json;
}
