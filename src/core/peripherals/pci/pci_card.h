// The PCI card catalogue: the card kinds a PCI slot can hold, with what the
// configuration reads of them. The cards' operations, configuration headers
// and constructors join the entries when the cards themselves are built.
#pragma once

#include <cstdint>

#include "core/config/card_registry.h"

struct checkpoint_t;
struct config_t;
struct display_t;
struct pci_card_desc_t;
struct scsi_t;

// A card seated in a slot: the slot, its catalogue entry and the card's own
// state.
struct pci_device_t {
    int32_t slot;
    const pci_card_desc_t *desc;
    void *state;
};

// The operations of a seated card; any may be NULL.
struct pci_card_ops_t {
    void (*destroy)(pci_device_t *card);
    void (*reset)(pci_device_t *card);
    bool (*config_read)(pci_device_t *card, int dword, uint32_t *value);
    bool (*config_write)(pci_device_t *card, int dword, int lane, uint8_t byte);
    void (*frame)(pci_device_t *card);
    display_t *(*display)(pci_device_t *card);
    void (*save)(pci_device_t *card, checkpoint_t *stream);
    void (*load)(pci_device_t *card, checkpoint_t *stream);
    const char *(*name)(pci_device_t *card);
};

// BAR kinds; index 6 is the expansion ROM.
enum : uint8_t {
    PCI_BAR_NONE = 0,
    PCI_BAR_MEMORY = 1,
    PCI_BAR_PREFETCHABLE = 2,
    PCI_BAR_IO = 3,
};

struct pci_bar_desc_t {
    uint32_t size;
    uint8_t kind;
};

// A card's configuration header.
struct pci_id_t {
    uint16_t vendor;
    uint16_t device;
    uint8_t revision;
    uint32_t class_code;
    uint8_t header_type;
    uint8_t interrupt_pin;
    uint16_t writable_command;
    uint16_t fixed_command;
    uint16_t status;
    uint8_t capabilities;
    pci_bar_desc_t bars[7];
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
    const card_option_t *options = {};
    bool (*option_check)(const char *name, const char *value) = {};  // accepts unlisted values
    bool (*available)(void) = {};  // the host supports the kind; NULL: always
    const char *base_id = {};      // a variant's base kind
    const pci_card_option_default_t *option_defaults = {};  // options a variant adds
    // Set on cards that carry a SCSI bus: attaches the bus made for the slot.
    void (*scsi_attach)(void *card, scsi_t *bus) = {};
    const pci_card_ops_t *ops = {};
    const pci_id_t *id = {};
    // Called by the PCI layer when it seats the card; 0 or -1.
    int (*seat)(pci_device_t *card, config_t *machine) = {};
};

// The catalogue (catalog.pci_cards), NULL-terminated.
card_registry_t pci_card_registry(void);
