// Media of a machine: the image table that owns every image the machine has
// open (and that checkpoints save), opening a file as a medium, putting it
// into and taking it out of the machine's bays (floppy drives, SCSI ids on
// the machine's buses and on cards' buses), and the console commands
// "fd insert", "hd attach" and "find-media".
//
// Console messages go through system_printf. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct config_image_table_t;
struct config_t;
struct image_t;
struct scsi_t;

// Bay kinds: the family of a bay; the unit selects within it.
enum : int32_t {
    MEDIA_BAY_FLOPPY = 0,     // unit: drive number
    MEDIA_BAY_SCSI1 = 1,      // unit: SCSI id 0..6 on the machine's first bus
    MEDIA_BAY_SCSI2 = 2,      // unit: SCSI id 0..6 on the second bus
    MEDIA_BAY_PROFILE = 3,    // opened by media_open only
    MEDIA_BAY_CARD_SCSI = 5,  // unit: 8 x card bus index + SCSI id, below 128
};

// A bay as the host layer's bay list names it.
struct media_bay_t {
    int32_t kind;
    int32_t unit;
    const char *name;  // used in messages; NULL reads "the bay"
};

// An opened medium on its way into a bay.
struct media_spec_t {
    int32_t kind;  // bay kind
    int32_t unit;  // SCSI id or drive
    image_t *image;
    int32_t device_type;  // 1 hard disk, 2 CD-ROM
    uint16_t block_size;
    uint8_t removable;
    char vendor[9];  // SCSI INQUIRY identity
    char product[17];
    char revision[5];
};

// ---- Image table --------------------------------------------------------------

image_t *config_image_at(const config_t *machine, int index);  // NULL when empty or out of range
int config_image_count(const config_t *machine);               // slots used so far (holes included)
int config_image_capacity(void);                               // 10
config_image_table_t *config_image_list(config_t *machine);
// Into the first hole, else appended; with all 10 slots in use it is logged
// and left out (it stays open where the caller put it). An image already in
// the table is not added twice.
void config_add_image(config_t *machine, image_t *image);
// Empties its slot and closes it; nothing when it is not in the table.
void config_remove_image(config_t *machine, image_t *image);

// ---- Opening and attaching -------------------------------------------------------

// Opens path as a medium for a bay of that kind: a ProFile (kind 3), a
// CD-ROM of the current machine's drive model (as_cdrom), else a hard disk
// with the smallest disk model that holds it. True when spec holds an image;
// otherwise why (when given) says why not.
bool media_open(int32_t kind, bool as_cdrom, const char *path, media_spec_t *spec,
                char *why = nullptr, size_t why_size = 0);
// Adds the medium to the image table and attaches it at spec->unit; 0, or -1
// (no bus, or a medium that is not a CD at a CD-ROM drive's id).
int system_attach_scsi_image(config_t *machine, scsi_t *bus, const media_spec_t *spec);
bool system_attach_cdrom(config_t *machine, scsi_t *bus, const char *path, int id);
image_t *system_scsi_image_at(scsi_t *bus, int id);  // ids 0..6
bool system_scsi_has_image(scsi_t *bus, int id);
// 0 removed, -2 locked by the guest, -1 nothing there, bad id or no bus.
int system_scsi_eject(scsi_t *bus, int id);

// ---- Bays: the shared board operations of slots 15-18 -----------------------------

int system_bay_attach(config_t *machine, const media_spec_t *spec);
bool system_bay_query(config_t *machine, int32_t kind, int32_t unit);  // occupied
int system_bay_eject(config_t *machine, int32_t kind, int32_t unit);
image_t *system_bay_device(config_t *machine, int32_t kind, int32_t unit);
// The board's slot 18 when it has one, else system_bay_device.
image_t *system_bay_lookup(config_t *machine, int32_t kind, int32_t unit);

// ---- Commands ------------------------------------------------------------------------

// Opens path and puts it into the bay; 0, or -1 with the reason in message.
// For a medium that did not open, the reason is what is wrong with it ("'x'
// is empty", "cannot open 'x': <system reason>"), also put in why when given.
int system_media_insert(config_t *machine, const media_bay_t *bay, bool as_cdrom, const char *path,
                        char *message, size_t size, char *why = nullptr, size_t why_size = 0);
// The board's slot 17; -1 without machine or slot.
int system_media_eject(config_t *machine, int32_t kind, int32_t unit);
// "fd insert": drive -1 takes the first free one; flags 0 read-only, else
// writable, -1 also with a floppy capture. 0, or -1 with the reason in why
// (when given).
int system_floppy_insert(const char *path, int drive, int flags, char *why = nullptr,
                         size_t why_size = 0);
// "hd attach": bus NULL is the machine's first SCSI bus; id 0..7. 0 or -1.
int system_hd_attach(scsi_t *bus, const char *path, int id);
// "find-media": the first floppy-sized image file in folder (directory
// order), copied to copy_to when given; 0 found (and copied), 1 not, with
// the reason in why (when given) where the folder could not be read or the
// copy not made.
int system_find_media(const char *folder, const char *copy_to, char *why = nullptr,
                      size_t why_size = 0);
