// The machine's PCI object: the model's slot declarations, the buses the
// host bridges made (pci_bus.h), the cards built into the slots with their
// expansion ROMs and checkpoint parts, and the card work the machine runs
// (reset, cold start, frame tick, the display on screen).
//
// A PCI board builds it in this order: pci_create and pci_set_slot_table
// with the model's table; its host bridges (pci_add_bus, their own devices
// seated with pci_seat_device and saved with pci_board_device_part); then
// pci_init, which builds and seats the slot cards; its windows; and last
// pci_redecode_all, so that restored configuration registers take effect.
// The machine runtime calls pci_reset, pci_cold_start, pci_display and
// pci_free; the board's frame hook calls pci_frame_tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config/slot_config.h"
#include "core/peripherals/pci/pci_bus.h"

struct checkpoint_t;
struct config_t;
struct display_t;
struct model_pci_slot_t;
struct pci_card_desc_t;

constexpr int PCI_SLOTS = 16;  // slot numbers 1..15; index 0 unused

struct pci_t {
    config_t *machine;
    const model_pci_slot_t *decls;  // ends with slot 0
    pci_bus_t *buses[PCI_MAX_BUSES];
    int32_t bus_count;
    pci_device_t *cards[PCI_SLOTS];
    const pci_card_desc_t *descs[PCI_SLOTS];  // the entry each card was built from
    slot_config_t slots[PCI_SLOTS];           // the checkpoint block "pci"
};

pci_t *pci_create(config_t *machine);
void pci_set_slot_table(pci_t *pci, const model_pci_slot_t *decls);
const model_pci_slot_t *pci_find_slot_decl(const pci_t *pci, int slot);
// Builds and seats the slot cards; stream is the checkpoint being restored,
// NULL on a fresh boot.
void pci_init(pci_t *pci, checkpoint_t *stream);
// The checkpoint part of a board's own PCI function (a host bridge, the I/O
// controller), read back when restoring.
void pci_board_device_part(config_t *machine, checkpoint_t *stream, pci_device_t *device,
                           const char *part_name);

// Checks one slot setting against the model's declarations; false with the
// message in buf.
bool pci_check_slot_setting(const model_pci_slot_t *decls, const char *model_id,
                            slot_config_t *setting, int check_rom, char *buf, size_t size);

void pci_reset(pci_t *pci);
void pci_cold_start(pci_t *pci);
void pci_frame_tick(pci_t *pci);
void pci_free(pci_t *pci);

// Publishes the slots and cards in the object tree when the machine becomes
// the current one (NULL: a machine without PCI).
void pci_objects_build(pci_t *pci);

// The card whose display the host shows, and that display.
pci_device_t *pci_first_display_card(pci_t *pci);
display_t *pci_display(pci_t *pci);
