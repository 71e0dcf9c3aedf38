// Stand-ins for the calls of drive_services.h and floppy.h. Whoever builds a
// controller removes its lines here.
#include "core/peripherals/drive_services.h"

// The floppy checkpoint sections do not exist yet: nothing is saved.
void floppy_checkpoint(floppy_t *, checkpoint_t *) {}

void scsi_53c96_checkpoint(scsi_53c96_t *, checkpoint_t *) {}
void dbdma_checkpoint(dbdma_t *, checkpoint_t *) {}
void mesh_checkpoint(mesh_t *, checkpoint_t *) {}

void scsi_5380_init(scsi_t *, checkpoint_t *) {}
const memory_ops_t *scsi_5380_mmio_ops(scsi_t *)
{
    return nullptr;
}
void scsi_5380_set_irq_callback(scsi_t *, scsi_5380_irq_fn, void *) {}
int scsi_5380_irq(scsi_t *)
{
    return 0;
}
