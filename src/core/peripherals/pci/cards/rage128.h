// The ATI Rage 128 GL display card (rage128, and its rage128_webgpu variant):
// the catalogue entry's tables and the card's life as a PCI device.
#pragma once

#include <cstdint>

#include "core/config/card_registry.h"
#include "core/peripherals/pci/pci_card.h"

struct obj_node_t;
struct rage128_t;

extern const pci_card_ops_t rage128_ops;
extern const pci_id_t rage128_id;
extern const monitor_info_t rage128_monitors[];
extern const card_option_t rage128_options[];
extern const size_t rage128_state_size;

int rage128_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                 const slot_config_t *setting);
bool rage128_option_check(const char *name, const char *value);
bool rage128_raster_available(const char *value);
// The card's monitor and regs objects under its node.
void rage128_attach_objects(pci_device_t *device, obj_node_t *card_node);

// The card's state, or NULL for a device that is not a Rage 128.
rage128_t *rage128_from_device(pci_device_t *device);
