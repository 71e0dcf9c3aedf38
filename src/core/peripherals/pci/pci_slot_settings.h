// The settings of one PCI slot record checked against a model's PCI slots
// and the card catalogue.
#pragma once

#include <cstddef>

struct model_pci_slot_t;
struct slot_config_t;

// Checks one slot record against the model's PCI slots (ending with slot 0).
// With final set, a card chosen for an open slot that cannot work without
// its expansion ROM must have one at hand. False refuses the record with the
// message in buf.
bool pci_configure_slots(const model_pci_slot_t *slots, const char *model_id, slot_config_t *record,
                         int final, char *buf, size_t size);
