// The SCSI bus as the machine layer meets it: created by the board (see
// scsi_bus.h), reset with the machine and freed at shutdown.
#pragma once

#include "core/peripherals/scsi/scsi_bus.h"

// Machine reset: a bus reset, through the 5380's chip reset when the bus has
// one (which then leaves its interrupt low).
void scsi_reset(scsi_t *bus);
// Frees the bus, its 5380, its events and its nodes; NULL is ignored.
void scsi_delete(scsi_t *bus);
