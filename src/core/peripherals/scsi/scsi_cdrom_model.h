// The CD-ROM drive models a machine can be configured with: the identity a
// drive reports and the mechanism whose answers it gives.
#pragma once

#include <cstdint>

struct scsi_t;

struct scsi_cdrom_mechanism_t {
    const char *name;
    uint8_t ansi_version;     // INQUIRY byte 2
    uint8_t response_format;  // INQUIRY byte 3
    uint8_t inquiry_flags;    // INQUIRY byte 7
    uint8_t not_ready_asc;
    uint8_t not_ready_ascq;
    uint8_t removal_prevented_asc;
    uint8_t removal_prevented_ascq;
};

struct scsi_cdrom_model_t {
    const char *id;
    const char *name;  // display name
    const char *vendor;
    const char *product;
    const char *revision;
    uint32_t block_size;
    const scsi_cdrom_mechanism_t *mechanism;
};

// Indices into scsi_cdrom_models, in table order.
enum {
    SCSI_CDROM_APPLECD,
    SCSI_CDROM_APPLECD300I,
    SCSI_CDROM_APPLECD300IPLUS,
    SCSI_CDROM_APPLECD600I,
    SCSI_CDROM_APPLECD600I_SONY,
    SCSI_CDROM_APPLECD1200I,
    SCSI_CDROM_APPLECD1600I,
    SCSI_CDROM_APPLECD24X,
    SCSI_CDROM_MODEL_COUNT,
};

extern const scsi_cdrom_model_t scsi_cdrom_models[SCSI_CDROM_MODEL_COUNT];

// Exact id match; NULL for a missing or unknown id.
const scsi_cdrom_model_t *scsi_cdrom_model_find(const char *id);
// The first row whose vendor, product and revision equal the texts, trailing
// spaces ignored on both sides; NULL when any text is missing or none match.
const scsi_cdrom_model_t *scsi_cdrom_model_lookup(const char *vendor, const char *product,
                                                  const char *revision);
// The mechanism of the drive at id: "sony-scsi1" for anything but a CD-ROM
// slot with a model row.
const scsi_cdrom_mechanism_t *scsi_cdrom_mechanism(const scsi_t *bus, int id);
