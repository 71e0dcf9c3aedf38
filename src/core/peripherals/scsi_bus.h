// The device slots of a SCSI bus as the machine layer meets them: which id
// holds a disk or a CD-ROM drive, with what identity and medium, and
// ejecting a medium.
//
// Stand-in until the SCSI bus exists: slots only, no bus phases, no
// controller. A bus record made here is released with scsi_bus_free.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_image_table_t;
struct config_t;
struct image_t;
struct scsi_cdrom_model_t;
struct scsi_t;

constexpr int SCSI_IDS = 8;

// A bus with eight empty slots, restored from stream when given; the
// machine's image table is where restored media are found.
scsi_t *scsi_init(config_t *machine, checkpoint_t *stream, config_image_table_t *images,
                  const char *name);
void scsi_bus_free(scsi_t *bus);  // NULL is ignored
// The save function of a SCSI bus part.
void scsi_checkpoint(scsi_t *bus, checkpoint_t *stream);

// An empty CD-ROM drive of that model at id; ignored for a NULL bus or model.
void scsi_attach_cdrom_drive(scsi_t *bus, int id, const scsi_cdrom_model_t *model);
bool scsi_slot_is_cdrom(const scsi_t *bus, int id);
const scsi_cdrom_model_t *scsi_cdrom_model_at(const scsi_t *bus, int id);
// Installs a device with a medium (type 1 hard disk, 2 CD-ROM) and emits the
// "media" event.
void scsi_attach_device(scsi_t *bus, int id, const char *vendor, const char *product,
                        const char *revision, image_t *image, int type, uint32_t block_size,
                        bool removable);
image_t *scsi_device_image(const scsi_t *bus, int id);  // ids 0..7
// -1 bad id, 0 nothing there, -2 locked by the guest, 1 removed (the image
// leaves the machine's image table, which closes it).
int scsi_eject(scsi_t *bus, int id);
// The guest's PREVENT ALLOW MEDIUM REMOVAL.
void scsi_set_medium_locked(scsi_t *bus, int id, bool locked);
