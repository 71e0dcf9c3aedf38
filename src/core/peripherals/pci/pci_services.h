// What the machine layer asks of the PCI bus beyond pci.h: the cards in the
// slots (for the SCSI buses of SCSI cards) and the catalogue's "proms"
// object.
//
// Stand-ins until the PCI bus exists (pci_services_pending.cpp): no slot
// holds a card yet (so no card shows a display), and the "proms" node has
// nothing to show.
#pragma once

#include <cstdint>

struct memory_ops_t;
struct pci_card_desc_t;
struct pci_device_t;
struct pci_t;
typedef struct obj_node_t obj_node_t;

// The card device in PCI slot 0-15; NULL when empty or out of range.
void *pci_card_at(pci_t *pci, int slot);
// The catalogue entry of the card in the slot; NULL when empty or out of range.
const pci_card_desc_t *pci_card_desc_at(pci_t *pci, int slot);
// The framebuffer node of the PCI card whose display the host shows, or NULL.
obj_node_t *pci_display_video_node(void);
// Once per process: the node "proms" (label "PCI expansion ROMs", order 21,
// advanced) under the catalog node.
void proms_node_create(obj_node_t *catalog);

// What a seated card asks of its bus. Stand-ins until the bus exists: no
// BAR decodes, the interrupt line reaches nothing and the byte lanes are
// straight.
// The BAR's decoded window (BAR 0 to 6) calls ops with the offset within it.
void pci_map_bar(pci_device_t *card, int bar, const memory_ops_t *ops, void *user);
// The BAR's base while it decodes, else 0.
uint32_t pci_bar_decoded_base(pci_device_t *card, int bar);
void pci_irq_assert(pci_device_t *card);
void pci_irq_deassert(pci_device_t *card);
// True when the bus runs with reversed byte lanes (DMA addresses XOR 7).
bool pci_byte_lanes_reversed(pci_t *bus);
