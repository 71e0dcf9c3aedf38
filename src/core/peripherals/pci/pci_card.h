// The PCI card catalogue (catalog.pci_cards): the card kinds a PCI slot can
// hold, with what the configuration reads of them and how the slot code
// builds them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/card_registry.h"
#include "core/peripherals/pci/pci_bus.h"

struct config_t;
struct obj_node_t;
struct scsi_t;
struct slot_config_t;

// An expansion-ROM image handed to a card's constructor; the bytes stay the
// PCI layer's (a card keeps what it needs by copying).
struct pci_rom_t {
    const uint8_t *data;
    uint64_t size;
};

struct pci_card_option_default_t {
    const char *name;  // NULL ends the list
    const char *value;
};

struct pci_card_desc_t {
    card_info_t info;             // id and display name; first, so the catalogue can hold &info
    uint32_t pluggable = {};      // fits an open slot
    uint32_t needs_rom = {};      // cannot work without its own expansion ROM
    const char *class_name = {};  // "display", "3d", "scsi" or "other"
    const monitor_info_t *monitors = {};  // NULL for cards without a monitor
    const pci_card_ops_t *ops = {};
    const pci_id_t *pci_id = {};
    size_t priv_size = {};  // private state the PCI layer allocates zeroed (0: none)
    // The constructor: 0 on success. The device arrives with ops, id, slot
    // and bus set and its configuration registers reset.
    int (*init)(pci_device_t *device, config_t *machine, const pci_rom_t *rom,
                const slot_config_t *setting) = {};
    // The alternative constructor, used when init is not set.
    pci_device_t *(*factory)(int slot, config_t *machine, const pci_rom_t *rom) = {};
    const card_option_t *options = {};
    bool (*option_check)(const char *name, const char *value) = {};  // accepts unlisted values
    // Adds the card's own members under its object-tree node.
    void (*attach)(pci_device_t *device, obj_node_t *card_node) = {};
    bool (*available)(void) = {};  // the host supports the kind; NULL: always
    const char *base_id = {};      // a variant's base kind
    const pci_card_option_default_t *option_defaults = {};  // options a variant adds
    // Set on cards that carry a SCSI bus: attaches the bus made for the slot.
    void (*scsi_attach)(void *device, scsi_t *bus) = {};
};

// The catalogue, NULL-terminated.
card_registry_t pci_card_registry(void);
