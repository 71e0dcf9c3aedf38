// The configuration's settings written into a PCI board's 8 KB NVRAM store
// (ofnvram.h): the startup device in the XPRAM image, and the preset Open
// Firmware variables.
#pragma once

#include <cstdint>

struct config_t;
struct ofnvram_defaults_t;

// A configured startup device on bus "scsi" becomes the startup-device
// record's SCSI ID; any other device (or none) clears it; unit -2 leaves it.
void machine_apply_boot_config(uint8_t *store, config_t *machine,
                               const ofnvram_defaults_t *defaults);
// The configuration's nvram pairs; the first failure is logged.
void machine_apply_nvram_config(uint8_t *store, config_t *machine);
