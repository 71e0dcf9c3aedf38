// Control's face as the built-in PCI card "tnt_control": its identity, its
// monitors, its register and VRAM BARs and the display it hands the host.
#pragma once

#include <cstdint>

struct config_t;
struct monitor_info_t;
struct pci_card_ops_t;
struct pci_device_t;
struct pci_id_t;
struct pci_rom_t;
struct slot_config_t;

extern const pci_card_ops_t control_card_ops;
extern const pci_id_t control_card_id;
extern const monitor_info_t control_monitors[];

// The card's constructor: the state, the buffers, the BARs and the video
// node; -1 when the buffers cannot be had.
int control_init(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                 const slot_config_t *setting);
// Guest address of the first shown byte; 0 when nothing shows or BAR 2 does
// not decode.
uint64_t control_fb_address(pci_device_t *device);
