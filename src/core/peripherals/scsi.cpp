/*
 * Reset does nothing; delete passes the bus to scsi_bus_free.
 */
#include "core/peripherals/scsi.h"

#include "core/peripherals/scsi_bus.h"

void scsi_reset(scsi_t *) {}
void scsi_delete(scsi_t *bus)
{
    scsi_bus_free(bus);
}
