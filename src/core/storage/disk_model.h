// The SCSI hard-disk models whose names and capacities users pick from when
// they make a blank disk.
#pragma once

#include <cstddef>
#include <cstdint>

struct scsi_disk_model_t {
    const char *name;  // "HD20SC" ...; two rows may share a name
    const char *vendor;
    const char *product;
    const char *revision;
    uint64_t size;  // capacity in bytes
};

size_t disk_model_count(void);                         // 8
const scsi_disk_model_t *disk_model_at(size_t index);  // NULL past the end
// A size a user gives: a model name (any case), decimal "mb"/"gb" rounded
// up to the smallest model that holds it, or bytes with an optional single
// K or M (binary). 0 for anything else, zero, or more than the largest model
// holds in decimal units.
uint64_t disk_model_size_parse(const char *text);
