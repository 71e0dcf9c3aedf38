// The configuration record a machine is created from, and the build that
// makes it: the model's defaults, then the configuration document of
// machine.boot section by section, then the request's shorthand arguments
// where the document is silent, every value checked against the model.
//
// The storage entries and slot records are kept in checkpoints by the
// running machine and its buses, so their byte layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/slot_config.h"
#include "core/object/value.h"

struct machine_model_t;
struct model_option_t;
struct machine_boot_request_t;

enum {
    CONFIG_SLOTS = 16,    // slot records
    CONFIG_OPTIONS = 8,   // model options
    CONFIG_STORAGE = 24,  // disks and CD-ROM drives
    CONFIG_NVRAM_BYTES = 4096,
};

// Storage device types (drive_config_t.type, startup_config_t.type).
enum : int32_t {
    CONFIG_DRIVE_HD = 1,
    CONFIG_DRIVE_CD = 2,
};

// One disk or CD-ROM drive (44 bytes).
struct drive_config_t {
    char bus[12];    // a bus id of the model, or "pci_N" for a SCSI card in PCI slot N
    int32_t unit;    // SCSI id, ATA 0 master / 1 slave, ProFile 0
    int32_t type;    // CONFIG_DRIVE_*
    char model[24];  // CD-ROM drive model id; empty for the default and for hard disks
};
static_assert(sizeof(drive_config_t) == 44);

// The startup device (28 bytes).
struct startup_config_t {
    uint8_t none;  // 1: no startup device
    char bus[15];
    int32_t unit;
    int32_t type;       // copied from the storage entry
    int32_t partition;  // 0: the default partition, else 1..255
};
static_assert(sizeof(startup_config_t) == 28);

struct config_option_t {
    char name[24];
    char value[24];
};

struct machine_config_t {
    uint32_t ram_kb;
    struct {
        const uint8_t *data;  // the caller's; machine creation copies it
        size_t size;
        const char *path;
    } rom;
    int32_t slot_count;
    slot_config_t slots[CONFIG_SLOTS];
    int32_t option_count;
    config_option_t options[CONFIG_OPTIONS];
    int32_t floppy_count;  // positions present; -1: all of the model's
    uint8_t built;         // storage and startup replace the model's defaults
    int32_t storage_count;
    drive_config_t storage[CONFIG_STORAGE];
    startup_config_t startup;
    uint8_t builtin_sense;           // what the built-in video port reads; 7 = no monitor
    char builtin_monitor[24];        // row id of the built-in video's monitor table, or "none"
    uint8_t builtin_connected;       // the built-in port drives the connected monitor
    uint32_t startup_mode_slot;      // slot whose parameter bytes carry the startup mode; 0 none
    uint8_t startup_mode[8];         // those parameter bytes
    int32_t nvram_count;             // preset Open Firmware variables
    char nvram[CONFIG_NVRAM_BYTES];  // name NUL value NUL pairs
};

// The empty configuration: what a record holds before a build (and what
// machine creation from a checkpoint uses, but for the RAM size).
void machine_config_empty(machine_config_t *config);
// The chosen value of the model option name; NULL when the record holds no
// such option (or for NULL arguments).
const char *machine_config_option(const machine_config_t *config, const char *name);

// Fills config from the model's defaults, the parsed document (a map, or
// NULL / anything else for none) and the request's shorthand. None on
// success; otherwise an error value "machine.boot: ..." and a partly filled
// record the caller discards. The record should start empty.
value_t machine_config_build(const machine_model_t *model, const value_t *document,
                             const machine_boot_request_t *request, machine_config_t *config);

// The model's option descriptors (its own rows, then the shared ones as far
// as 8 go): the count written to list.
int model_options_list(const machine_model_t *model, const model_option_t *list[CONFIG_OPTIONS]);
