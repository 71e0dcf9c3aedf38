// The ATI Mach64 display cards: the Mach64 GX of the Apple Accelerated PCI
// Graphics Card (mach64_gx) and the built-in 3D Rage Pro (ati_rage_pro). One
// model serves both; the catalogue entries take these tables.
#pragma once

#include <cstdint>

#include "core/config/card_registry.h"
#include "core/peripherals/pci/pci_card.h"

struct mach64_t;

extern const pci_card_ops_t mach64_gx_ops;
extern const pci_card_ops_t mach64_ragepro_ops;
extern const pci_id_t mach64_gx_id;
extern const pci_id_t mach64_ragepro_id;
extern const monitor_info_t mach64_monitors[];
extern const card_option_t mach64_gx_options[];

int mach64_gx_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                   const slot_config_t *setting);
int mach64_ragepro_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                        const slot_config_t *setting);

void mach64_destroy(pci_device_t *device, config_t *machine);
void mach64_reset(pci_device_t *device, config_t *machine);
size_t mach64_get_vram(pci_device_t *device, uint8_t **vram);
bool mach64_ragepro_config_read(pci_device_t *device, int reg, uint32_t *value);
uint64_t mach64_fb_address(pci_device_t *device);
void mach64_checkpoint_save(pci_device_t *device, checkpoint_t *stream);
void mach64_checkpoint_load(pci_device_t *device, checkpoint_t *stream);
const char *mach64_name(pci_device_t *device);
// Adds the card's monitor, regs and dac children under its object-tree node.
void mach64_attach_objects(pci_device_t *device, obj_node_t *card_node);

// The card's state, or NULL for a device that is not a Mach64.
mach64_t *mach64_from_device(pci_device_t *device);
