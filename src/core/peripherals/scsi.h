// The SCSI bus as the machine layer meets it. Stand-in until the SCSI bus
// exists: the bus record is scsi_bus.h's slot table, with no phases to reset.
#pragma once

struct scsi_t;

// Machine reset of a SCSI bus.
void scsi_reset(scsi_t *bus);
// Frees the bus and its slots; NULL is ignored.
void scsi_delete(scsi_t *bus);
