// What the machine layer asks of the PCI object beyond pci.h: the cards in
// the slots (for the SCSI buses of SCSI cards), the framebuffer node of the
// card on screen and the catalogue's "proms" object.
#pragma once

struct obj_node_t;
struct pci_card_desc_t;
struct pci_device_t;
struct pci_t;

// The card in PCI slot 0-15; NULL when empty or out of range.
pci_device_t *pci_card_at(pci_t *pci, int slot);
// The catalogue entry of the card in the slot; NULL when empty or out of range.
const pci_card_desc_t *pci_card_desc_at(pci_t *pci, int slot);
// The framebuffer node of the PCI card whose display the host shows, or NULL.
obj_node_t *pci_display_video_node(void);
// Once per process: the node "proms" (label "PCI expansion ROMs", order 21,
// advanced) under the catalog node.
void proms_node_create(obj_node_t *catalog);
// Called by pci_free: forgets the object-tree records of the machine's PCI.
void pci_objects_unbind(pci_t *pci);
