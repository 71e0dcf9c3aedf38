// Stand-ins for the calls of drive_services.h and floppy.h. Whoever builds a
// controller removes its lines here.
#include "core/peripherals/drive_services.h"

void scsi_53c96_checkpoint(scsi_53c96_t *, checkpoint_t *) {}
