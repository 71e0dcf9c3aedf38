// The storage, startup and nvram sections of the configuration document:
// the disks and CD-ROM drives and where they sit, the device the machine
// starts from, and the Open Firmware variables preset on models that have
// them; also the host adapter's drive list and the check that storage on a
// PCI SCSI card has such a card in its slot.
//
// Each step answers true, or false with *result set to the build's error
// value ("machine.boot: ...").
#pragma once

#include "core/config/config_work.h"

struct machine_model_t;

// Replaces the working storage list with the section's list.
bool config_parse_storage(value_t *result, const machine_model_t *model, const value_t *list,
                          config_work_t *work);
// The startup record from the storage list: its first hard disk when that
// disk's bus can be named by the startup record, else no startup device.
void config_default_startup(const machine_model_t *model, config_work_t *work);
// Adds the host adapter's drive list ("bus:unit:type[@model];...") to the
// storage list, checks the whole list again and derives the startup device.
bool config_parse_drive_list(value_t *result, const machine_model_t *model, const char *text,
                             config_work_t *work);
// The startup section (an object, or null for no startup device).
bool config_parse_startup(value_t *result, const machine_model_t *model, const value_t *value,
                          config_work_t *work);
// Every storage entry on the SCSI bus of a card in PCI slot N needs a card
// in slot N that carries a SCSI bus.
bool config_check_scsi_cards(value_t *result, const machine_model_t *model,
                             const machine_config_t *config, int storage_count,
                             const drive_config_t *entries);
// The nvram section, checked by the model's Open Firmware NVRAM check and
// stored in the record.
bool config_apply_nvram(value_t *result, const machine_model_t *model, const value_t *value,
                        machine_config_t *config);
