// SCSI buses of a machine as the board families build them: the machine's
// own buses with the CD-ROM drives its storage catalogue names, and the buses
// of SCSI cards in PCI slots.
#pragma once

struct checkpoint_t;
struct config_t;
struct scsi_t;

// A SCSI bus named bus_id over the machine's image table, restored from
// stream when given. A fresh bus gets an empty CD-ROM drive for every CD-ROM
// entry of the machine's storage on that bus, of the model the entry names
// (else the model row's default); an unknown model gets no drive.
scsi_t *machine_scsi_bus_create(config_t *machine, checkpoint_t *stream, const char *bus_id);
// For every open PCI slot (1-15) whose card carries a SCSI bus: the part
// "pci_<slot>" with the bus "pci_<slot>", kept as the machine's card bus of
// that slot and handed to the card.
void machine_pci_scsi_buses(config_t *machine, checkpoint_t *stream);
