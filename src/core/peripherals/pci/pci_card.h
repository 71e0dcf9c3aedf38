// The PCI card catalogue: the card kinds a PCI slot can hold, with what the
// configuration reads of them. The cards' operations, configuration headers
// and constructors join the entries when the cards themselves are built.
#pragma once

#include <cstdint>

#include "core/config/card_registry.h"

struct scsi_t;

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
    const card_option_t *options = {};
    bool (*option_check)(const char *name, const char *value) = {};  // accepts unlisted values
    bool (*available)(void) = {};  // the host supports the kind; NULL: always
    const char *base_id = {};      // a variant's base kind
    const pci_card_option_default_t *option_defaults = {};  // options a variant adds
    // Set on cards that carry a SCSI bus: attaches the bus made for the slot.
    void (*scsi_attach)(void *card, scsi_t *bus) = {};
};

// The catalogue (catalog.pci_cards), NULL-terminated.
card_registry_t pci_card_registry(void);
