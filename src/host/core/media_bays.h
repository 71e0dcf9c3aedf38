// The media bays of a core instance (fdd0, fdd1, hdd0, hdd1, cd0): the
// placement of the host's media at create, their preparation and insertion
// at start, mount, eject and write-protect at any time, and the bay list and
// media-state document the host reads. The instance remembers every bay;
// the machine is told only while the instance owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/core_ops.h"

// One bay as the bay list hands it out (1072 bytes).
struct bay_info_t {
    char bay_id[32];
    char path[1024];
    int32_t mounted;
    int32_t read_only;
    int32_t reserved;
    int32_t media_kind;
};
static_assert(sizeof(bay_info_t) == 1072 && offsetof(bay_info_t, mounted) == 1056,
              "bay information layout");

// A prepared medium waiting for the machine.
struct media_insert_t {
    std::string bay;
    std::string path;
};

// Create: one empty bay per descriptor of the instance's core, then the
// media document, the content path and the `system_disk` option placed.
void core_bays_init(core_instance_t *inst, const char *media_json);
// The bay a file goes to by its name and size ("cd0", "fdd0" or "hdd0").
const char *core_bay_for_file(const char *path);
bay_state_t *core_bay_find(core_instance_t *inst, const char *id);

// Start, before boot: the mounted bays' media through preparation, in bay
// order. *appletalk is set when an archive was unpacked into the AppleShare
// folder.
std::vector<media_insert_t> core_media_prepare_all(core_instance_t *inst, bool *appletalk);
// Start, after boot: inserts the list; a failure is told to the host at
// level 2 and unmounts its bay.
void core_media_insert_all(core_instance_t *inst, const std::vector<media_insert_t> &list);

// Why a machine of that model has no such bay ("model plus has 1 HD bay(s)");
// "" when it has it. Only the model table is read, so a host may ask before
// the start.
struct machine_model_t;
std::string core_model_bay_fault(const machine_model_t *model, const char *bay);

// The machine side; the caller holds core_mutex.
int core_media_insert(const char *bay, const char *path, int read_only, char *message, size_t size);
int core_media_eject(const char *bay);

int core_mount(core_instance_t *inst, const char *bay, const char *path, int read_only);
int core_eject(core_instance_t *inst, const char *bay);
int core_write_protect(core_instance_t *inst, const char *bay, int flag);
int core_bay_list(core_instance_t *inst, bay_info_t *out, int capacity);
// The full length of the document; copied (cut, terminated) when given a buffer.
int core_media_state_json(core_instance_t *inst, char *buffer, size_t size);

// Puts the media-bay and autodetect operations into a core's record.
void core_fill_media_slots(core_ops_t *ops);
